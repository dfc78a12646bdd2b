// The process's override table as the connection creators load it: from the
// file that LARKSPUR_HTTP_HOST_OVERRIDES_JSON names, or from the user folder.
// One executable per file: the table is read once per process.

#include <string>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/http/host_overrides.h"
#include "emulator/core/libraries/network/http/http.h"
#include "network_http/log_capture.h"

#ifndef QM_OVERRIDES_CASE
#error "QM_OVERRIDES_CASE names the file case of this executable"
#endif

namespace Libraries::Http {
namespace {

constexpr int kNoFile = 0;
constexpr int kCommentedFile = 1;
constexpr int kGoodFile = 2;

struct Connection {
    int rc;
    HttpConnection conn;
};

Connection Connect(const char* url) {
    const int ctx = sceHttpInit(0, 0, 65536);
    const int tmpl = sceHttpCreateTemplate(ctx, "ua", 2, 0);
    const int id = sceHttpCreateConnectionWithURL(tmpl, url, true);
    Connection c{id, {}};
    if (id > 0) {
        std::scoped_lock lock{g_state.mutex};
        c.conn = g_state.connections.at(id);
    }
    sceHttpTerm(ctx);
    return c;
}

TEST(HostOverrideFile, FirstConnectionLoadsTheTable) {
    LogCapture log;
    const Connection c = Connect("https://game.example/x");
    const std::string text = log.Take();
    ASSERT_GT(c.rc, 0);
    switch (QM_OVERRIDES_CASE) {
    case kNoFile:
        EXPECT_EQ(text.find("host override"), std::string::npos) << text;
        EXPECT_EQ(c.conn.host, "game.example");
        break;
    case kCommentedFile:
        EXPECT_NE(text.find("<Error>"), std::string::npos);
        EXPECT_NE(text.find("host overrides JSON parse failed: "), std::string::npos) << text;
        EXPECT_NE(text.find("loaded 0 host override entries from "), std::string::npos) << text;
        EXPECT_EQ(c.conn.host, "game.example");
        break;
    case kGoodFile:
        EXPECT_NE(text.find("loaded 3 host override entries from "), std::string::npos) << text;
        EXPECT_EQ(c.conn.scheme, "http");
        EXPECT_EQ(c.conn.host, "127.0.0.1");
        EXPECT_EQ(c.conn.port, 8080);
        EXPECT_FALSE(c.conn.secure);
        break;
    }
}

TEST(HostOverrideFile, ConnectionCreatorsApplyTheTable) {
    if (QM_OVERRIDES_CASE != kGoodFile) {
        GTEST_SKIP() << "needs the override file";
    }
    // The URL's path reaches the path-prefixed keys.
    Connection c = Connect("https://api.example/v1/items");
    ASSERT_GT(c.rc, 0);
    EXPECT_EQ(c.conn.host, "127.0.0.2");
    EXPECT_EQ(c.conn.port, 443);
    c = Connect("https://api.example/v2");
    EXPECT_EQ(c.conn.host, "api.example");

    // sceHttpCreateConnection passes no path; its log URL shows the target.
    const int ctx = sceHttpInit(0, 0, 65536);
    const int tmpl = sceHttpCreateTemplate(ctx, nullptr, 2, 0);
    const int id = sceHttpCreateConnection(tmpl, "wide.example", "HTTP", 80, 1);
    ASSERT_GT(id, 0);
    {
        std::scoped_lock lock{g_state.mutex};
        const HttpConnection& conn = g_state.connections.at(id);
        EXPECT_EQ(conn.url, "https://127.0.0.3:443");
        EXPECT_TRUE(conn.secure);
    }
    const int api = sceHttpCreateConnection(tmpl, "api.example", "https", 443, 1);
    {
        std::scoped_lock lock{g_state.mutex};
        EXPECT_EQ(g_state.connections.at(api).host, "api.example");
    }
    // The link host replaces the target's host for connections made after it.
    FollowLinkHost("10.20.30.40");
    const int linked = sceHttpCreateConnection(tmpl, "game.example", "https", 443, 1);
    FollowLinkHost("");
    {
        std::scoped_lock lock{g_state.mutex};
        EXPECT_EQ(g_state.connections.at(linked).url, "http://10.20.30.40:8080");
        EXPECT_EQ(g_state.connections.at(id).host, "127.0.0.3");
    }
    sceHttpTerm(ctx);
}

} // namespace
} // namespace Libraries::Http
