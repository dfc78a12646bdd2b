// The URI utilities and the raw response parsers on the documented cases.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/http/http_error.h"
#include "emulator/core/libraries/network/http/http_uri.h"

namespace Libraries::Http {
namespace {

struct Parsed {
    int rc = 0;
    u64 require = 0;
    int opaque = 0;
    std::string scheme, username, password, hostname, path, query, fragment;
    u16 port = 0;
};

Parsed Parse(const std::string& text) {
    Parsed p;
    p.rc = sceHttpUriParse(nullptr, text.c_str(), nullptr, &p.require, 0);
    if (p.rc != 0) {
        return p;
    }
    std::vector<char> pool(p.require);
    OrbisHttpUriElement e;
    std::memset(&e, 0xCC, sizeof(e));
    u64 written = 0;
    p.rc = sceHttpUriParse(&e, text.c_str(), pool.data(), &written, pool.size());
    EXPECT_EQ(written, p.require) << text;
    if (p.rc != 0) {
        return p;
    }
    for (u8 b : e.padding) {
        EXPECT_EQ(b, 0);
    }
    for (u8 b : e.reserved) {
        EXPECT_EQ(b, 0);
    }
    p.opaque = e.opaque;
    p.scheme = e.scheme;
    p.username = e.username;
    p.password = e.password;
    p.hostname = e.hostname;
    p.path = e.path;
    p.query = e.query;
    p.fragment = e.fragment;
    p.port = e.port;
    return p;
}

struct ParseCase {
    const char* text;
    int opaque;
    const char* scheme;
    const char* username;
    const char* password;
    const char* hostname;
    u16 port;
    const char* path;
    const char* query;
    const char* fragment;
};

class UriParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UriParseTable, SplitsComponents) {
    const ParseCase& c = GetParam();
    const Parsed p = Parse(c.text);
    ASSERT_EQ(p.rc, 0) << c.text;
    EXPECT_EQ(p.opaque, c.opaque) << c.text;
    EXPECT_EQ(p.scheme, c.scheme) << c.text;
    EXPECT_EQ(p.username, c.username) << c.text;
    EXPECT_EQ(p.password, c.password) << c.text;
    EXPECT_EQ(p.hostname, c.hostname) << c.text;
    EXPECT_EQ(p.port, c.port) << c.text;
    EXPECT_EQ(p.path, c.path) << c.text;
    EXPECT_EQ(p.query, c.query) << c.text;
    EXPECT_EQ(p.fragment, c.fragment) << c.text;
}

const std::string kScheme32(32, 'a');
const std::string kScheme32Text = kScheme32 + ":/x";
const std::string kScheme33Text = std::string(33, 'a') + ":/x";

INSTANTIATE_TEST_SUITE_P(
    Documented, UriParseTable,
    ::testing::Values(
        ParseCase{"http://example.com", 0, "http", "", "", "example.com", 80, "", "", ""},
        ParseCase{"https://user:pw@[::1]:8443/a/./b/../c?x=1#top", 0, "https", "user", "pw", "::1",
                  8443, "/a/c", "?x=1", "#top"},
        ParseCase{"HTTPS://h", 0, "HTTPS", "", "", "h", 443, "", "", ""},
        ParseCase{"httpsx://h", 0, "httpsx", "", "", "h", 443, "", "", ""},
        ParseCase{"Http://h", 0, "Http", "", "", "h", 80, "", "", ""},
        ParseCase{"ttp://h", 0, "ttp", "", "", "h", 80, "", "", ""},
        ParseCase{"ftp://h", 0, "ftp", "", "", "h", 0, "", "", ""},
        ParseCase{"http://h:0", 0, "http", "", "", "h", 0, "", "", ""},
        ParseCase{"http://h:65535", 0, "http", "", "", "h", 65535, "", "", ""},
        ParseCase{"http://h:/x", 0, "http", "", "", "h", 80, "/x", "", ""},
        ParseCase{"http:/x", 1, "http", "", "", "", 80, "/x", "", ""},
        ParseCase{"mailto:user@host", 1, "mailto", "user", "", "host", 0, "", "", ""},
        ParseCase{"/p?q", 1, "", "", "", "", 0, "/p", "?q", ""},
        ParseCase{"//host/x", 0, "", "", "", "host", 0, "/x", "", ""},
        ParseCase{"9p:/x", 1, "", "", "", "9p", 0, "/x", "", ""},
        ParseCase{"http://.x/y", 0, "http", "", "", "", 80, ".x/y", "", ""},
        ParseCase{"http://ho%st/", 0, "http", "", "", "ho", 80, "%st/", "", ""},
        ParseCase{"http://h/a?b#c?d", 0, "http", "", "", "h", 80, "/a", "?b", "#c?d"},
        ParseCase{"http://h#f?g", 0, "http", "", "", "h", 80, "", "", "#f?g"},
        ParseCase{"http://u@h", 0, "http", "u", "", "h", 80, "", "", ""},
        ParseCase{"http:///x", 0, "http", "", "", "", 80, "/x", "", ""}));

TEST(UriParse, SchemeScanStopsAfterThirtyTwoCharacters) {
    const Parsed p32 = Parse(kScheme32Text);
    ASSERT_EQ(p32.rc, 0);
    EXPECT_EQ(p32.scheme, kScheme32);
    EXPECT_EQ(p32.opaque, 1);
    EXPECT_EQ(p32.path, "/x");

    const Parsed p33 = Parse(kScheme33Text);
    ASSERT_EQ(p33.rc, 0);
    EXPECT_EQ(p33.scheme, "");
    EXPECT_EQ(p33.hostname, std::string(33, 'a'));
}

TEST(UriParse, ReportsTheDocumentedPoolSizes) {
    EXPECT_EQ(Parse("http://example.com").require, 22u);
    // The path keeps the room of its unswept 11 bytes.
    EXPECT_EQ(Parse("https://user:pw@[::1]:8443/a/./b/../c?x=1#top").require, 40u);
}

TEST(UriParse, RefusesInvalidUrls) {
    const std::string long_host = "http://" + std::string(255, 'h');
    const std::string long_bracket = "http://[" + std::string(254, 'a') + "]";
    const std::string ok_bracket = "http://[" + std::string(253, 'a') + "]";
    const std::string long_path = "http://h/" + std::string(16383, 'p');
    const std::string ok_path = "http://h/" + std::string(16382, 'p');
    const std::string long_query = "http://h?" + std::string(16383, 'q');
    const std::string long_fragment = "http://h#" + std::string(16383, 'f');
    for (const std::string& bad :
         {std::string{"http://h:65536"}, std::string{"http://h:123456"},
          std::string{"http://h:80?x"}, std::string{"http://h:80#x"}, std::string{"http://h:8x"},
          std::string{"http://[::1"}, std::string{"http://[a b]"}, std::string{"http://[\xC3\xA9]"},
          long_host, long_bracket, long_path, long_query, long_fragment}) {
        u64 require = 0;
        EXPECT_EQ(sceHttpUriParse(nullptr, bad.c_str(), nullptr, &require, 0), kInvalidUrl)
            << bad.substr(0, 40);
    }
    EXPECT_EQ(Parse(ok_bracket).rc, 0);
    EXPECT_EQ(Parse(ok_path).rc, 0);
    EXPECT_EQ(Parse("http://" + std::string(254, 'h')).rc, 0);
}

TEST(UriParse, ArgumentChecksAndRoom) {
    OrbisHttpUriElement e{};
    char pool[64];
    u64 require = 0;
    EXPECT_EQ(sceHttpUriParse(&e, nullptr, pool, &require, sizeof(pool)), kInvalidUrl);
    EXPECT_EQ(sceHttpUriParse(nullptr, "http://h", nullptr, nullptr, 0), kInvalidValue);
    EXPECT_EQ(sceHttpUriParse(&e, "http://h", nullptr, nullptr, 0), kInvalidValue);

    const char* text = "https://user:pw@[::1]:8443/a/./b/../c?x=1#top";
    ASSERT_EQ(sceHttpUriParse(nullptr, text, nullptr, &require, 0), 0);
    for (u64 room = 0; room < require; ++room) {
        EXPECT_EQ(sceHttpUriParse(&e, text, pool, nullptr, room), kOutOfMemory) << room;
    }
    EXPECT_EQ(sceHttpUriParse(&e, text, pool, nullptr, require), 0);

    // Measuring with `out` but no pool leaves `out` as it was.
    OrbisHttpUriElement untouched;
    std::memset(&untouched, 0x5A, sizeof(untouched));
    u64 measured = 0;
    ASSERT_EQ(sceHttpUriParse(&untouched, text, nullptr, &measured, 0), 0);
    EXPECT_EQ(measured, require);
    for (std::size_t i = 0; i < sizeof(untouched); ++i) {
        ASSERT_EQ(reinterpret_cast<const u8*>(&untouched)[i], 0x5A);
    }
}

TEST(UriParse, PoolHoldsTheComponentsInOrderWithoutGaps) {
    const char* text = "https://u:p@h:1/x?q#f";
    u64 require = 0;
    ASSERT_EQ(sceHttpUriParse(nullptr, text, nullptr, &require, 0), 0);
    std::vector<char> pool(require);
    OrbisHttpUriElement e{};
    ASSERT_EQ(sceHttpUriParse(&e, text, pool.data(), nullptr, pool.size()), 0);
    const std::string bytes{pool.data(), pool.size()};
    EXPECT_EQ(bytes, std::string("https\0u\0p\0h\0/x\0?q\0#f\0", require));
    EXPECT_EQ(e.scheme, pool.data());
}

struct SweepCase {
    const char* in;
    const char* out;
};

class UriSweepTable : public ::testing::TestWithParam<SweepCase> {};

TEST_P(UriSweepTable, RemovesDotSegments) {
    const SweepCase& c = GetParam();
    std::vector<char> dst(std::strlen(c.in) + 1, '#');
    ASSERT_EQ(sceHttpUriSweepPath(dst.data(), c.in, dst.size()), 0);
    EXPECT_STREQ(dst.data(), c.out) << c.in;
}

INSTANTIATE_TEST_SUITE_P(
    Documented, UriSweepTable,
    ::testing::Values(SweepCase{"/a/./b/../c/", "/a/c/"}, SweepCase{"/../a", "/a"},
                      SweepCase{"/a/..", "/a/.."}, SweepCase{"a/../b", "a/../b"},
                      SweepCase{"//x", "//x"}, SweepCase{"/", "/"}, SweepCase{"", ""},
                      SweepCase{"/a/b/../../../c", "/c"}, SweepCase{"/./../.", "/."}));

// The examples of RFC 3986 (5.2.4 and the absolute paths of 5.4) on which the
// sweep agrees with remove_dot_segments: it keeps a final "." or ".." segment,
// which the RFC resolves.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986, UriSweepTable,
    ::testing::Values(SweepCase{"/a/b/c/./../../g", "/a/g"}, SweepCase{"/b/c/./g", "/b/c/g"},
                      SweepCase{"/b/c/g/", "/b/c/g/"}, SweepCase{"/b/c/../g", "/b/g"},
                      SweepCase{"/b/c/../../g", "/g"}, SweepCase{"/b/c/../../../g", "/g"},
                      SweepCase{"/b/c/../../../../g", "/g"}, SweepCase{"/./g", "/g"},
                      SweepCase{"/../g", "/g"}, SweepCase{"/b/c/g.", "/b/c/g."},
                      SweepCase{"/b/c/.g", "/b/c/.g"}, SweepCase{"/b/c/g..", "/b/c/g.."},
                      SweepCase{"/b/c/..g", "/b/c/..g"}, SweepCase{"/b/g", "/b/g"},
                      SweepCase{"/b/c/g/./h", "/b/c/g/h"}, SweepCase{"/b/c/g/../h", "/b/c/h"},
                      SweepCase{"/b/c/g;x=1/./y", "/b/c/g;x=1/y"},
                      SweepCase{"/b/c/g;x=1/../y", "/b/c/y"}));

TEST(UriSweep, EdgesOfItsArguments) {
    char dst[8] = "zzzzzzz";
    EXPECT_EQ(sceHttpUriSweepPath(dst, "/a", 0), 0);
    EXPECT_STREQ(dst, "zzzzzzz");
    EXPECT_EQ(sceHttpUriSweepPath(nullptr, "/a", 3), kInvalidValue);
    EXPECT_EQ(sceHttpUriSweepPath(dst, nullptr, 3), kInvalidValue);
    // Only srcSize - 1 bytes of the source count.
    ASSERT_EQ(sceHttpUriSweepPath(dst, "/abcdef", 4), 0);
    EXPECT_STREQ(dst, "/ab");
    ASSERT_EQ(sceHttpUriSweepPath(dst, "abcdef", 3), 0);
    EXPECT_STREQ(dst, "ab");
}

std::string Build(const std::string& text, u32 option) {
    u64 require = 0;
    EXPECT_EQ(sceHttpUriParse(nullptr, text.c_str(), nullptr, &require, 0), 0);
    std::vector<char> pool(require);
    OrbisHttpUriElement e{};
    EXPECT_EQ(sceHttpUriParse(&e, text.c_str(), pool.data(), nullptr, pool.size()), 0);
    u64 size = 0;
    EXPECT_EQ(sceHttpUriBuild(nullptr, &size, 0, &e, option), 0);
    std::vector<char> out(size);
    EXPECT_EQ(sceHttpUriBuild(out.data(), nullptr, out.size(), &e, option), 0);
    EXPECT_EQ(std::strlen(out.data()) + 1, size);
    if (size > 1) {
        EXPECT_EQ(sceHttpUriBuild(out.data(), nullptr, size - 1, &e, option), kOutOfMemory);
    }
    return out.data();
}

TEST(UriBuild, ComposesTheSelectedComponents) {
    EXPECT_EQ(Build("https://u:p@h:443/p?q#f", 0xFF), "https://u:p@h/p?q#f");
    EXPECT_EQ(Build("https://u:p@h:443/p?q#f", 0x08), "///p");
    EXPECT_EQ(Build("http://[::1]:8080/x", 0xFF), "http://::1:8080/x");
    EXPECT_EQ(Build("http://h:80/x", 0xFF), "http://h/x");
    EXPECT_EQ(Build("http://h:0/x", 0xFF), "http://h/x");
    EXPECT_EQ(Build("ftp://h:21/x", 0x07), "ftp://h:21");
    EXPECT_EQ(Build("http://u@h/x", 0x33), "http://u@h");
    EXPECT_EQ(Build("http://u:p@h/x", 0x23), "http://:p@h");
    EXPECT_EQ(Build("mailto:me@host", 0xFF), "mailto:me@host");
}

TEST(UriBuild, NullFieldsAndArguments) {
    OrbisHttpUriElement e{};
    e.opaque = 1;
    e.port = 8080;
    char out[64];
    u64 require = 0;
    ASSERT_EQ(sceHttpUriBuild(out, &require, sizeof(out), &e, 0xFF), 0);
    EXPECT_STREQ(out, ":8080");
    EXPECT_EQ(require, 6u);
    EXPECT_EQ(sceHttpUriBuild(out, &require, sizeof(out), nullptr, 0xFF), kInvalidUrl);
    EXPECT_EQ(sceHttpUriBuild(nullptr, nullptr, 0, &e, 0xFF), kInvalidValue);
    // A scheme over 32 characters has no default port.
    std::string long_scheme(33, 'h');
    long_scheme.replace(0, 5, "https");
    e.scheme = long_scheme.data();
    e.port = 443;
    ASSERT_EQ(sceHttpUriBuild(out, nullptr, sizeof(out), &e, 0x05), 0);
    EXPECT_EQ(std::string{out}, long_scheme + "::443");
}

TEST(UriEscape, DocumentedCases) {
    char out[64];
    u64 require = 0;
    ASSERT_EQ(sceHttpUriEscape(out, &require, sizeof(out), "a b/\xC3\xBC"), 0);
    EXPECT_STREQ(out, "a%20b%2F%C3%BC");
    EXPECT_EQ(require, 15u);
    ASSERT_EQ(sceHttpUriEscape(out, &require, sizeof(out), ""), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(require, 1u);
    EXPECT_EQ(sceHttpUriEscape(out, &require, 14, "a b/\xC3\xBC"), kOutOfMemory);
    EXPECT_EQ(sceHttpUriEscape(nullptr, &require, 0, "a b"), 0);
    EXPECT_EQ(require, 6u);
    EXPECT_EQ(sceHttpUriEscape(out, &require, sizeof(out), nullptr), kInvalidValue);
}

TEST(UriUnescape, DocumentedCases) {
    char out[64];
    u64 require = 0;
    ASSERT_EQ(sceHttpUriUnescape(out, &require, sizeof(out), "%41%4a%zz%4"), 0);
    EXPECT_STREQ(out, "AJ%zz%4");
    EXPECT_EQ(require, 8u);
    std::memset(out, 'z', sizeof(out));
    ASSERT_EQ(sceHttpUriUnescape(out, &require, sizeof(out), "%00x"), 0);
    EXPECT_EQ(require, 3u);
    EXPECT_EQ(std::string(out, 3), std::string("\0x\0", 3));
    EXPECT_EQ(sceHttpUriUnescape(out, &require, 2, "%00x"), kOutOfMemory);
    EXPECT_EQ(sceHttpUriUnescape(out, &require, sizeof(out), "%"), 0);
    EXPECT_STREQ(out, "%");
    EXPECT_EQ(sceHttpUriUnescape(out, &require, sizeof(out), nullptr), kInvalidValue);
}

std::string Merge(const char* base, const char* relative, int* rc_out = nullptr) {
    u64 size = 0;
    int rc = sceHttpUriMerge(nullptr, base, relative, &size, 0, 0);
    if (rc != 0) {
        if (rc_out) {
            *rc_out = rc;
        }
        return {};
    }
    std::vector<char> out(size, '#');
    rc = sceHttpUriMerge(out.data(), base, relative, nullptr, out.size(), 0);
    if (rc_out) {
        *rc_out = rc;
    }
    EXPECT_EQ(sceHttpUriMerge(out.data(), base, relative, nullptr, size - 1, 0), kOutOfMemory);
    return rc == 0 ? std::string{out.data()} : std::string{};
}

TEST(UriMerge, DocumentedCases) {
    EXPECT_EQ(Merge("http://h:8080/a/b?q", "c?d"), "http://h:8080/a/c?d");
    EXPECT_EQ(Merge("http://h/a/b?q", "/x"), "http://h/x");
    EXPECT_EQ(Merge("http://h/a/b?q", "../x"), "http://h/a/../x");
    EXPECT_EQ(Merge("http://h/a/b", "//other/y"), "//other/y");
    EXPECT_EQ(Merge("http://h/a/b", "https://other/y"), "https://other/y");
    EXPECT_EQ(Merge("https://u:p@h/a/b#f", "c"), "https://u:p@h/a/c");
    // A base without a path gains its '/'.
    EXPECT_EQ(Merge("http://h", "c"), "http://h/c");
    int rc = 0;
    char out[256];
    EXPECT_EQ(sceHttpUriMerge(out, "http://h/", "c", nullptr, sizeof(out), 1), kInvalidValue);
    EXPECT_EQ(sceHttpUriMerge(out, nullptr, "c", nullptr, sizeof(out), 0), kInvalidValue);
    Merge("http://h:99999/", "c", &rc);
    EXPECT_EQ(rc, kInvalidUrl);
}

TEST(UriMerge, UnchangedReferenceFillsTheRestWithZeros) {
    u64 size = 0;
    ASSERT_EQ(sceHttpUriMerge(nullptr, "http://h/a", "//o/p", &size, 0, 0), 0);
    std::vector<char> out(size + 4, '#');
    u64 require = 0;
    ASSERT_EQ(sceHttpUriMerge(out.data(), "http://h/a", "//o/p", &require, out.size(), 0), 0);
    EXPECT_EQ(require, 6u);
    for (u64 i = 5; i < size; ++i) {
        EXPECT_EQ(out[i], '\0') << i;
    }
    EXPECT_EQ(out[size], '#');
}

struct StatusCase {
    std::string line;
    int rc;
    int major, minor, code;
    std::string phrase;
};

TEST(ParseStatusLine, DocumentedCases) {
    const std::vector<StatusCase> cases = {
        {"HTTP/1.1 200 OK\r\n", 17, 1, 1, 200, " OK"},
        {"HTTP/1.1 200\r\n", 14, 1, 1, 200, ""},
        {"HTTP/1.0 404 Not Found\n", 23, 1, 0, 404, " Not Found"},
        {"HTTP/2.0 204\n", 13, 2, 0, 204, ""},
        {"HTTP/1.1 200 OK\r\nX: y\r\n", 17, 1, 1, 200, " OK"},
        {"HTTP/1.1  200 OK\r\n", kInvalidResponse, 1, 1, 0, ""},
        {"http/1.1 200 OK\r\n", kInvalidResponse, 0, 0, 0, ""},
        {"HTTP/1.1 200 OK", kInvalidResponse, 1, 1, 200, ""},
        {"HTTP/1.1 20x OK\r\n", kInvalidResponse, 1, 1, 0, ""},
        {"HTTP/1 200 OK\r\n", kInvalidResponse, 1, 0, 0, ""},
        {"HTTP/1.\r\n", kInvalidResponse, 1, 0, 0, ""},
        {"HTTP/1.1", kInvalidResponse, 1, 1, 0, ""},
        {"HTTP/", kInvalidResponse, 0, 0, 0, ""},
    };
    for (const StatusCase& c : cases) {
        int major = -1, minor = -1, code = 0;
        const char* phrase = nullptr;
        u64 phrase_len = 99;
        const int rc = sceHttpParseStatusLine(c.line.data(), c.line.size(), &major, &minor, &code,
                                              &phrase, &phrase_len);
        EXPECT_EQ(rc, c.rc) << c.line;
        if (rc > 0) {
            EXPECT_EQ(major, c.major) << c.line;
            EXPECT_EQ(minor, c.minor) << c.line;
            EXPECT_EQ(code, c.code) << c.line;
            EXPECT_EQ(std::string(phrase, phrase_len), c.phrase) << c.line;
        }
    }
    int v = 0;
    const char* phrase = nullptr;
    u64 len = 0;
    EXPECT_EQ(sceHttpParseStatusLine(nullptr, 17, &v, &v, &v, &phrase, &len), kInvalidResponse);
    EXPECT_EQ(sceHttpParseStatusLine("HTTP/1.1 200 OK\r\n", 17, &v, nullptr, &v, &phrase, &len),
              kResponseInvalidValue);
    // The line feed lies beyond lineLen.
    EXPECT_EQ(sceHttpParseStatusLine("HTTP/1.1 200 OK\r\n", 16, &v, &v, &v, &phrase, &len),
              kInvalidResponse);
}

struct HeaderCase {
    std::string block;
    const char* field;
    int rc;
    const char* value;  // null: no value expected
};

TEST(ParseResponseHeader, DocumentedCases) {
    const std::string two = "Content-Length: 42\r\nX: y\r\n";
    const std::vector<HeaderCase> cases = {
        {two, "content-length", 20, "42"},
        {two, "x", 26, "y"},
        {two, "Length", kResponseNotFound, nullptr},
        {"X: a\r\n Content-Length: 1\r\n", "Content-Length", kResponseNotFound, nullptr},
        {"A:\r\nB: x\r\n", "A", 0, nullptr},
        {"A:   \r\n", "A", 0, nullptr},
        {"A:", "A", 0, nullptr},
        {"X: a\r\n b\r\n", "X", 10, "a\r\n b"},
        {"X: a\n\tb\nY: c\n", "x", 8, "a\n\tb"},
        {"X:v", "X", 3, "v"},
        {"X: v\r", "X", 5, "v\r"},
        {"Xy: 1\r\nX: 2\r\n", "X", 13, "2"},
        {"X : 1\r\n", "X", kResponseNotFound, nullptr},
    };
    for (const HeaderCase& c : cases) {
        const char* value = reinterpret_cast<const char*>(1);
        u64 len = 99;
        const int rc = sceHttpParseResponseHeader(c.block.data(), c.block.size(), c.field, &value,
                                                  &len);
        EXPECT_EQ(rc, c.rc) << c.block << " / " << c.field;
        if (rc == 0) {
            // An empty value is an empty text inside the block, never a null pointer.
            ASSERT_NE(value, nullptr) << c.block;
            EXPECT_GE(value, c.block.data()) << c.block;
            EXPECT_LE(value, c.block.data() + c.block.size()) << c.block;
            EXPECT_EQ(len, 0u);
        } else if (rc > 0) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(std::string(value, len), c.value) << c.block;
        }
    }
    const char* value = nullptr;
    u64 len = 0;
    EXPECT_EQ(sceHttpParseResponseHeader(nullptr, 4, "X", &value, &len), kInvalidResponse);
    EXPECT_EQ(sceHttpParseResponseHeader("X: 1", 4, nullptr, &value, &len),
              kResponseInvalidValue);
    EXPECT_EQ(sceHttpParseResponseHeader("X: 1", 0, "X", &value, &len), kResponseNotFound);
    // The name must leave at least one byte for the ':' inside headerLen.
    EXPECT_EQ(sceHttpParseResponseHeader("X: 1", 1, "X", &value, &len), kResponseNotFound);
}

} // namespace
} // namespace Libraries::Http
