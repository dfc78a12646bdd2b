// The text utilities on seeded random and mutated inputs that end right at
// a no-access page: a read past a length or a terminator, or a write past the
// room offered, faults at once (and AddressSanitizer names it in the
// sanitized build). Results are also checked to stay inside their inputs.

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/http/http_error.h"
#include "emulator/core/libraries/network/http/http_uri.h"

namespace Libraries::Http {
namespace {

// Bytes placed so that their last one is the last byte before a page that
// cannot be read or written.
class GuardedBytes {
public:
    explicit GuardedBytes(std::size_t size) : size_{size} {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t data_pages = (size + page - 1) / page + 1;
        total_ = (data_pages + 1) * page;
        void* map = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        base_ = static_cast<char*>(map);
        EXPECT_EQ(mprotect(base_ + data_pages * page, page, PROT_NONE), 0);
        data_ = base_ + data_pages * page - size;
        std::memset(data_, 0xEE, size);
    }
    GuardedBytes(const std::string& bytes) : GuardedBytes(bytes.size()) {
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~GuardedBytes() {
        munmap(base_, total_);
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    char* data() const {
        return data_;
    }
    std::size_t size() const {
        return size_;
    }
    bool Contains(const char* p, std::size_t len = 0) const {
        return p >= data_ && p + len <= data_ + size_;
    }

private:
    char* base_ = nullptr;
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t total_ = 0;
};

// A text with its terminator as the last byte before the guard page.
GuardedBytes GuardedText(const std::string& text) {
    return GuardedBytes(text + std::string(1, '\0'));
}

const std::vector<std::string> kUriSeeds = {
    "http://example.com",
    "https://user:pw@[::1]:8443/a/./b/../c?x=1#top",
    "https://u:p@h:443/p?q#f",
    "http://h:65535",
    "http://h:65536",
    "http://h:80?x",
    "http:/x",
    "mailto:user@host",
    "/p?q",
    "//host/x",
    "http://.x/y",
    "http://ho%st/",
    "a%20b%2F%C3%BC",
    "%41%4a%zz%4",
    "%00x",
    "/a/./b/../c/",
    "/../a",
    "/a/..",
    "a/../b",
    "//x",
    "../x",
    "c?d",
    "http://[v1.fe80::a+en1]/",
    std::string(32, 's') + ":" + std::string(40, 'h'),
};

const std::vector<std::string> kReplySeeds = {
    "HTTP/1.1 200 OK\r\n",
    "HTTP/1.1 200\r\n",
    "HTTP/1.1  200 OK\r\n",
    "http/1.1 200 OK\r\n",
    "Content-Length: 42\r\nX: y\r\n",
    "A:\r\nB: x\r\n",
    "X: a\r\n b\r\n",
    "HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\nDate: Tue, 15 Dec 2026 13:00:00 "
    "GMT\r\nContent-type: text/plain\r\nContent-Length: 32\r\nLast-Modified: Tue, 15 Dec 2026 "
    "13:00:00 GMT\r\n\r\n",
    "HTTP/1.0 404 File not found\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\nConnection: "
    "close\r\nContent-Type: text/html;charset=utf-8\r\nContent-Length: 335\r\n\r\n",
    "HTTP/1.0 404 Not Found\nServer: tiny\nX-Trailing: t  \nContent-Length: 0\n\n",
    "HTTP/1.1 503 Busy Now\r\nRetry-After: 5\r\nX-Folded: one\r\n two\r\n\tthree\r\n\r\n",
};

const char kDictionary[] = "%:/?#@[].-_~!$&'()*+,;= \t\r\n0123456789abcdefABCDEFHTTP\x80\xff";

std::string Mutate(std::mt19937& rng, const std::vector<std::string>& seeds) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 5) {
        case 0:
            if (!s.empty() && at < s.size()) {
                s[at] = static_cast<char>(rng() % 256);
            }
            break;
        case 1:
            s.insert(at, 1, kDictionary[rng() % (sizeof(kDictionary) - 1)]);
            break;
        case 2:
            if (at < s.size()) {
                s.erase(at, 1 + rng() % 4);
            }
            break;
        case 3:
            s = s.substr(0, at);
            break;
        default:
            s.insert(at, seeds[rng() % seeds.size()]);
            break;
        }
    }
    return s;
}

std::string Random(std::mt19937& rng) {
    std::string s(rng() % 64, '\0');
    for (char& c : s) {
        c = (rng() % 3 == 0) ? static_cast<char>(rng() % 256)
                             : kDictionary[rng() % (sizeof(kDictionary) - 1)];
    }
    return s;
}

// A text for a C-string argument: no NUL inside.
std::string AsText(std::string s) {
    for (char& c : s) {
        if (c == '\0') {
            c = 'N';
        }
    }
    return s;
}

std::vector<std::string> Inputs(u32 seed, const std::vector<std::string>& seeds, int count) {
    std::mt19937 rng{seed};
    std::vector<std::string> inputs = seeds;
    for (int i = 0; i < count; ++i) {
        inputs.push_back(i % 4 == 0 ? Random(rng) : Mutate(rng, seeds));
    }
    return inputs;
}

constexpr int kRounds = 3000;

void CheckParse(const std::string& text, std::mt19937& rng) {
    const GuardedBytes src = GuardedText(text);
    u64 require = 0;
    const int measured = sceHttpUriParse(nullptr, src.data(), nullptr, &require, 0);
    if (measured != 0) {
        return;
    }
    for (u64 room : {require, require == 0 ? u64{0} : require - 1, u64{rng() % (require + 1)}}) {
        GuardedBytes pool(static_cast<std::size_t>(room));
        OrbisHttpUriElement e{};
        u64 written = 0;
        const int rc = sceHttpUriParse(&e, src.data(), pool.data(), &written, room);
        if (room >= require) {
            ASSERT_EQ(rc, 0) << text;
            ASSERT_EQ(written, require) << text;
            for (const char* field :
                 {e.scheme, e.username, e.password, e.hostname, e.path, e.query, e.fragment}) {
                ASSERT_TRUE(pool.Contains(field, std::strlen(field) + 1)) << text;
            }
            // The record builds back within the room it reports.
            u64 size = 0;
            ASSERT_EQ(sceHttpUriBuild(nullptr, &size, 0, &e, 0xFF), 0);
            GuardedBytes out(static_cast<std::size_t>(size));
            ASSERT_EQ(sceHttpUriBuild(out.data(), nullptr, size, &e, 0xFF), 0);
            GuardedBytes small(static_cast<std::size_t>(size - 1));
            ASSERT_EQ(sceHttpUriBuild(small.data(), nullptr, size - 1, &e, 0xFF), kOutOfMemory);
        } else {
            ASSERT_EQ(rc, kOutOfMemory) << text << " room " << room;
        }
    }
}

TEST(HostileInput, UriParseAndBuild) {
    std::mt19937 rng{8301};
    for (const std::string& input : Inputs(8301, kUriSeeds, kRounds)) {
        CheckParse(AsText(input), rng);
    }
}

TEST(HostileInput, EscapeAndUnescape) {
    std::mt19937 rng{8302};
    using Call = int (*)(char*, u64*, u64, const char*);
    for (const std::string& input : Inputs(8302, kUriSeeds, kRounds)) {
        const GuardedBytes in = GuardedText(AsText(input));
        for (Call call : {Call{sceHttpUriEscape}, Call{sceHttpUriUnescape}}) {
            u64 size = 0;
            ASSERT_EQ(call(nullptr, &size, 0, in.data()), 0);
            const u64 room = rng() % 2 == 0 ? size : rng() % (size + 1);
            GuardedBytes out(static_cast<std::size_t>(room));
            const int rc = call(out.data(), nullptr, room, in.data());
            ASSERT_EQ(rc, room >= size ? 0 : kOutOfMemory);
        }
    }
}

TEST(HostileInput, Merge) {
    std::mt19937 rng{8303};
    const std::vector<std::string> inputs = Inputs(8303, kUriSeeds, kRounds);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const GuardedBytes base = GuardedText(AsText(inputs[i]));
        const GuardedBytes relative = GuardedText(AsText(inputs[rng() % inputs.size()]));
        u64 size = 0;
        if (sceHttpUriMerge(nullptr, base.data(), relative.data(), &size, 0, 0) != 0) {
            continue;
        }
        for (u64 room : {size, size + rng() % 8, u64{rng() % (size + 1)}}) {
            GuardedBytes out(static_cast<std::size_t>(room));
            const int rc = sceHttpUriMerge(out.data(), base.data(), relative.data(), nullptr, room, 0);
            if (room < size) {
                ASSERT_EQ(rc, kOutOfMemory);
            } else if (rc == 0) {
                ASSERT_NE(std::memchr(out.data(), '\0', static_cast<std::size_t>(room)), nullptr);
            }
        }
    }
}

TEST(HostileInput, SweepReadsOnlySrcSize) {
    for (const std::string& input : Inputs(8304, kUriSeeds, kRounds)) {
        // The source's last byte need not be a terminator: only srcSize - 1 bytes count.
        const GuardedBytes src(input + "x");
        GuardedBytes dst(src.size());
        ASSERT_EQ(sceHttpUriSweepPath(dst.data(), src.data(), src.size()), 0);
        ASSERT_LE(std::strlen(dst.data()), input.size());
    }
}

TEST(HostileInput, StatusLineAndHeaders) {
    std::mt19937 rng{8305};
    for (const std::string& input : Inputs(8305, kReplySeeds, kRounds)) {
        const GuardedBytes line(input);
        int major = 0, minor = 0, code = 0;
        const char* phrase = nullptr;
        u64 phrase_len = 0;
        const int consumed = sceHttpParseStatusLine(line.data(), line.size(), &major, &minor, &code,
                                                    &phrase, &phrase_len);
        if (consumed > 0) {
            ASSERT_LE(static_cast<std::size_t>(consumed), line.size());
            ASSERT_TRUE(line.Contains(phrase, static_cast<std::size_t>(phrase_len)));
        } else {
            ASSERT_EQ(consumed, kInvalidResponse);
        }
        for (const char* name : {"content-length", "x", "", "server", "X-Folded", "A"}) {
            const GuardedBytes field = GuardedText(name);
            const char* value = nullptr;
            u64 value_len = 0;
            const int rc =
                sceHttpParseResponseHeader(line.data(), line.size(), field.data(), &value, &value_len);
            if (rc > 0) {
                ASSERT_LE(static_cast<std::size_t>(rc), line.size());
                ASSERT_TRUE(line.Contains(value, static_cast<std::size_t>(value_len)));
            } else if (rc == 0) {
                ASSERT_EQ(value_len, 0u);
                ASSERT_NE(value, nullptr);
                ASSERT_TRUE(line.Contains(value, 0));
            } else {
                ASSERT_EQ(rc, kResponseNotFound);
            }
        }
        // A field name as long as the whole block, ending at a guard page too.
        const GuardedBytes long_name = GuardedText(AsText(input));
        const char* value = nullptr;
        u64 value_len = 0;
        sceHttpParseResponseHeader(line.data(), line.size(), long_name.data(), &value, &value_len);
        (void)rng;
    }
}

} // namespace
} // namespace Libraries::Http
