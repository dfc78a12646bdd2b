// Setting calls, SSL option masks, the resolve time-out rule and the request
// header lists.

#include <gtest/gtest.h>

#include "core/libraries/kernel/kernel_time.h"
#include "network_http/http_fixture.h"
#include "network_http/log_capture.h"

namespace Libraries::Http {
namespace {

using HttpSettingsCalls = HttpLibraryTest;

HttpSettings SettingsOf(int id) {
    std::scoped_lock lock{g_state.mutex};
    const char* kind = "";
    return *ResolveSettings(id, kind);
}

HeaderList HeadersOf(int id) {
    std::scoped_lock lock{g_state.mutex};
    const char* kind = "";
    return *ResolveHeaders(id, kind);
}

TEST_F(HttpSettingsCalls, BooleanSetters) {
    const int tmpl = Template();
    for (int value : {2, -1}) {
        ASSERT_EQ(sceHttpSetInflateGZIPEnabled(tmpl, 0), 0);
        EXPECT_EQ(sceHttpSetInflateGZIPEnabled(tmpl, value), kInvalidValue);
        EXPECT_FALSE(SettingsOf(tmpl).inflate_gzip);
        ASSERT_EQ(sceHttpSetAutoRedirect(tmpl, 0), 0);
        ASSERT_EQ(sceHttpSetAutoRedirect(tmpl, value), 0);
        EXPECT_TRUE(SettingsOf(tmpl).auto_redirect);
        ASSERT_EQ(sceHttpSetNonblock(tmpl, value), 0);
        EXPECT_TRUE(SettingsOf(tmpl).nonblock);
        ASSERT_EQ(sceHttpSetNonblock(tmpl, 0), 0);
        ASSERT_EQ(sceHttpSetAcceptEncodingGZIPEnabled(tmpl, 0), 0);
        ASSERT_EQ(sceHttpSetAcceptEncodingGZIPEnabled(tmpl, value), 0);
        EXPECT_TRUE(SettingsOf(tmpl).accept_encoding_gzip);
    }
    int flag = 7;
    ASSERT_EQ(sceHttpSetAutoRedirect(tmpl, 0), 0);
    ASSERT_EQ(sceHttpGetAutoRedirect(tmpl, &flag), 0);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(sceHttpTrySetNonblock(tmpl, 5), 0);
    ASSERT_EQ(sceHttpTryGetNonblock(tmpl, &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(sceHttpGetAcceptEncodingGZIPEnabled(tmpl, &flag), 0);
    EXPECT_EQ(flag, 1);
}

TEST_F(HttpSettingsCalls, DefaultAcceptEncodingReachesNewTemplates) {
    const int before = Template();
    ASSERT_EQ(sceHttpSetDefaultAcceptEncodingGZIPEnabled(12345, 0), 0);
    const int after = Template();
    ASSERT_EQ(sceHttpSetDefaultAcceptEncodingGZIPEnabled(0, 1), 0);
    EXPECT_TRUE(SettingsOf(before).accept_encoding_gzip);
    EXPECT_FALSE(SettingsOf(after).accept_encoding_gzip);
}

TEST_F(HttpSettingsCalls, ResolveTimeoutFollowsTheCompiledSdkVersion) {
    const int tmpl = Template();
    const u32 saved = Libraries::Kernel::g_sdk_version;
    Libraries::Kernel::g_sdk_version = 0x01700000;
    EXPECT_EQ(sceHttpSetResolveTimeOut(tmpl, 999999), kInvalidValue);
    EXPECT_EQ(sceHttpSetResolveTimeOut(tmpl, 1000000), 0);
    EXPECT_EQ(SettingsOf(tmpl).resolve_timeout_us, 1000000u);
    // The version check comes before the lookup.
    EXPECT_EQ(sceHttpSetResolveTimeOut(99999, 0), kInvalidValue);
    Libraries::Kernel::g_sdk_version = 0x016FFFFF;
    EXPECT_EQ(sceHttpSetResolveTimeOut(tmpl, 0), 0);
    EXPECT_EQ(SettingsOf(tmpl).resolve_timeout_us, 0u);
    EXPECT_EQ(sceHttpSetResolveTimeOut(99999, 0), kInvalidId);
    Libraries::Kernel::g_sdk_version = saved;

    EXPECT_EQ(sceHttpSetResolveRetry(tmpl, -1), kInvalidValue);
    EXPECT_EQ(sceHttpSetResolveRetry(tmpl, 0), 0);
    EXPECT_EQ(sceHttpSetResolveRetry(99999, -1), kInvalidValue);
}

TEST_F(HttpSettingsCalls, NumbersAndProxy) {
    const int req = Request();
    ASSERT_EQ(sceHttpSetRecvBlockSize(req, 4096), 0);
    ASSERT_EQ(sceHttpSetResponseHeaderMaxSize(req, 1ull << 40), 0);
    ASSERT_EQ(sceHttpSetProxy(req, 1, 2, "proxy.example", 3128), 0);
    const HttpSettings s = SettingsOf(req);
    EXPECT_EQ(s.recv_block_size, 4096u);
    EXPECT_EQ(s.response_header_max, 1ull << 40);
    EXPECT_EQ(s.proxy_host, "proxy.example");
    EXPECT_EQ(s.proxy_port, 3128);
    EXPECT_EQ(s.http_conf, 1);
    EXPECT_EQ(s.wlan_conf, 2);
}

TEST_F(HttpSettingsCalls, SslOptionMasks) {
    const int tmpl = Template();
    EXPECT_EQ(SettingsOf(tmpl).ssl_flags, 0xA5u);
    LogCapture log;
    EXPECT_EQ(sceHttpsEnableOption(tmpl, 0x100), kInvalidValue);
    EXPECT_NE(log.Take().find("sslFlags=0x100 contains unknown bits 0x100"), std::string::npos);
    EXPECT_EQ(SettingsOf(tmpl).ssl_flags, 0xA5u);
    EXPECT_EQ(sceHttpsEnableOptionPrivate(tmpl, 0x100), 0);
    EXPECT_EQ(SettingsOf(tmpl).ssl_flags, 0x1A5u);
    EXPECT_EQ(sceHttpsDisableOptionPrivate(tmpl, 0x100), 0);
    using Call = int (*)(int, u32);
    for (Call call : {Call{sceHttpsEnableOption}, Call{sceHttpsDisableOption},
                      Call{sceHttpsEnableOptionPrivate}, Call{sceHttpsDisableOptionPrivate}}) {
        EXPECT_EQ(call(tmpl, 0x2000), 0);
        EXPECT_EQ(call(tmpl, 0x1000), kInvalidValue);
        EXPECT_EQ(call(tmpl, 0), 0);
    }
    EXPECT_EQ(SettingsOf(tmpl).ssl_flags, 0xA5u);
    EXPECT_EQ(sceHttpsDisableOption(tmpl, 0x01), 0);
    EXPECT_EQ(SettingsOf(tmpl).ssl_flags, 0xA4u);
    EXPECT_EQ(sceHttpsEnableOptionPrivate(tmpl, 0x400 | 0x800), 0);
    EXPECT_EQ(SettingsOf(tmpl).ssl_flags, 0xCA4u);
}

TEST_F(HttpSettingsCalls, ChecksBeforeTheLookupWin) {
    int out = 0;
    const int unknown = 424242;
    EXPECT_EQ(sceHttpsEnableOption(unknown, 0x100), kInvalidValue);
    EXPECT_EQ(sceHttpsEnableOption(unknown, 0x1), kInvalidId);
    EXPECT_EQ(sceHttpSetProxy(unknown, 0, 0, nullptr, 0), kInvalidValue);
    EXPECT_EQ(sceHttpSetInflateGZIPEnabled(unknown, 2), kInvalidValue);
    EXPECT_EQ(sceHttpGetAutoRedirect(unknown, nullptr), kInvalidValue);
    EXPECT_EQ(sceHttpGetNonblock(unknown, nullptr), kInvalidValue);
    EXPECT_EQ(sceHttpGetAcceptEncodingGZIPEnabled(unknown, nullptr), kInvalidValue);
    EXPECT_EQ(sceHttpGetAutoRedirect(unknown, &out), kInvalidId);
    EXPECT_EQ(sceHttpAddRequestHeader(unknown, "X", "1", 2), kInvalidValue);
    EXPECT_EQ(sceHttpAddRequestHeader(unknown, nullptr, "1", 0), kInvalidValue);
    EXPECT_EQ(sceHttpAddRequestHeader(unknown, "X", "1", 0), kInvalidId);
    EXPECT_EQ(sceHttpRemoveRequestHeader(unknown, nullptr), kHeaderNotFound);
    EXPECT_EQ(sceHttpRemoveRequestHeader(unknown, "X"), kInvalidId);
    // A library context id names no object.
    EXPECT_EQ(sceHttpSetConnectTimeOut(ctx_ + 1000, 1), kInvalidId);
}

TEST_F(HttpSettingsCalls, OverwriteAndAddLists) {
    const int tmpl = Template();
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "Content-Type", "x", kHeaderAdd), 0);
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "Host", "h", kHeaderAdd), 0);
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "CONTENT-TYPE", "y", kHeaderAdd), 0);
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "content-type", "a", kHeaderOverwrite), 0);
    EXPECT_EQ(HeadersOf(tmpl), (HeaderList{{"Host", "h"}, {"content-type", "a"}}));
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "Host", "g", kHeaderAdd), 0);
    EXPECT_EQ(HeadersOf(tmpl), (HeaderList{{"Host", "h"}, {"content-type", "a"}, {"Host", "g"}}));
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "Content-Typ", "b", kHeaderOverwrite), 0);
    EXPECT_EQ(HeadersOf(tmpl).size(), 4u);
    // Values are kept as given, blanks included.
    ASSERT_EQ(sceHttpAddRequestHeader(tmpl, "V", "  spaced\tvalue ", kHeaderAdd), 0);
    EXPECT_EQ(HeadersOf(tmpl).back().second, "  spaced\tvalue ");
}

TEST_F(HttpSettingsCalls, RemovalCounts) {
    const int conn = Connection(Template());
    for (auto [name, value] : {std::pair{"Host", "h"}, {"X", "1"}, {"HOST", "g"}}) {
        ASSERT_EQ(sceHttpAddRequestHeader(conn, name, value, kHeaderAdd), 0);
    }
    LogCapture log;
    ASSERT_EQ(sceHttpRemoveRequestHeader(conn, "host"), 0);
    EXPECT_NE(log.Take().find("removed 2 occurrence(s) of 'host' from connection id=" +
                              std::to_string(conn) + " (total now 1)"),
              std::string::npos);
    EXPECT_EQ(HeadersOf(conn), (HeaderList{{"X", "1"}}));
    LogCapture missing;
    EXPECT_EQ(sceHttpRemoveRequestHeader(conn, "Y"), kHeaderNotFound);
    const std::string text = missing.Take();
    EXPECT_NE(text.find("<Info>"), std::string::npos);
    EXPECT_NE(text.find("no header 'Y' found at connection id="), std::string::npos);
    EXPECT_EQ(HeadersOf(conn), (HeaderList{{"X", "1"}}));
}

TEST_F(HttpSettingsCalls, HeaderNamesAndValuesCannotBreakTheRequest) {
    const int req = Request();
    for (const char* name : {"", "Bad Name", "X:Y", "X\r\nY", "(x)", "\xC3\xA9", "a/b", "a=b"}) {
        EXPECT_EQ(sceHttpAddRequestHeader(req, name, "v", kHeaderAdd), kInvalidValue) << name;
    }
    for (const char* value : {"a\r\nInjected: 1", "a\nb", "a\rb"}) {
        EXPECT_EQ(sceHttpAddRequestHeader(req, "X", value, kHeaderAdd), kInvalidValue);
    }
    for (const char* name : {"X-Custom_1", "!#$%&'*+-.^_`|~", "a1"}) {
        EXPECT_EQ(sceHttpAddRequestHeader(req, name, "v", kHeaderAdd), 0) << name;
    }
    EXPECT_EQ(HeadersOf(req).size(), 3u);
}

TEST_F(HttpSettingsCalls, CredentialValuesNeverReachTheLog) {
    const int req = Request();
    const std::string secret = "s3cr3t-value-xyz";
    LogCapture log;
    for (const char* name : {"Authorization", "proxy-authorization", "Cookie", "SET-COOKIE",
                             "X-Larkspur-Quillmoor-Party", "X-Session-Token", "x-api-token"}) {
        ASSERT_EQ(sceHttpAddRequestHeader(req, name, secret.c_str(), kHeaderAdd), 0);
    }
    ASSERT_EQ(sceHttpAddRequestHeader(req, "X-Tokens", "visible", kHeaderAdd), 0);
    const std::string text = log.Take();
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find("<redacted, 16 bytes>"), std::string::npos);
    EXPECT_NE(text.find("visible"), std::string::npos);
    EXPECT_EQ(LoggedHeaderValue("Authorization", "Bearer abc"), "<redacted, 10 bytes>");
    EXPECT_EQ(LoggedHeaderValue("Accept", "Bearer abc"), "Bearer abc");
    // The list keeps the real value.
    EXPECT_EQ(HeadersOf(req).front().second, secret);
}

TEST_F(HttpSettingsCalls, ContentLengthAndLastErrno) {
    const int conn = Connection(Template());
    EXPECT_EQ(sceHttpSetRequestContentLength(conn, 5), kInvalidId);
    const int req = sceHttpCreateRequest(conn, 1, "/", 0);
    int err = -1;
    ASSERT_EQ(sceHttpGetLastErrno(req, &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(sceHttpGetLastErrno(req, nullptr), kInvalidValue);
    EXPECT_EQ(sceHttpSetRequestContentLength(req, 5), 0);
    Fail(req, kOffline);
    EXPECT_EQ(sceHttpSetRequestContentLength(req, 6), kRequestAlreadySent);
    ASSERT_EQ(sceHttpGetLastErrno(req, &err), 0);
    EXPECT_EQ(err, kOffline);

    const int aborted = sceHttpCreateRequest(conn, 1, "/", 0);
    ASSERT_EQ(sceHttpAbortRequest(aborted), 0);
    EXPECT_EQ(sceHttpSetRequestContentLength(aborted, 6), kRequestAlreadySent);
    const int in_flight = sceHttpCreateRequest(conn, 1, "/", 0);
    const auto held = Send(in_flight);
    EXPECT_EQ(sceHttpSetRequestContentLength(in_flight, 6), kRequestAlreadySent);
}

TEST_F(HttpSettingsCalls, EverythingFailsAfterTheLastTerm) {
    const int tmpl = Template();
    ASSERT_EQ(sceHttpTerm(ctx_), 0);
    int out = 0;
    EXPECT_EQ(sceHttpSetConnectTimeOut(tmpl, 1), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpSetDefaultAcceptEncodingGZIPEnabled(0, 1), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpGetNonblock(tmpl, &out), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpsEnableOption(tmpl, 0x100), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpAddRequestHeader(tmpl, "X", "1", 0), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpGetLastErrno(tmpl, &out), kLibraryNotInitialized);
}

} // namespace
} // namespace Libraries::Http
