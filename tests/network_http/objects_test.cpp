// Library contexts, templates, connections and requests: ids, creation
// checks, copies of settings, deletion and the last Term.

#include <thread>

#include <gtest/gtest.h>

#include "network_http/http_fixture.h"
#include "network_http/log_capture.h"

namespace Libraries::Http {
namespace {

TEST(HttpIds, CountersStartAtOneAndContinueAfterTheLastTerm) {
    {
        std::scoped_lock lock{g_state.mutex};
        if (g_state.last_ctx_id != 0 || g_state.last_object_id != 0) {
            GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
        }
    }
    ASSERT_EQ(sceHttpInit(0, 0, 1), 1);
    EXPECT_EQ(sceHttpCreateTemplate(1, nullptr, 2, 0), 1);
    EXPECT_EQ(sceHttpCreateConnection(1, "h", "http", 80, 0), 2);
    EXPECT_EQ(sceHttpCreateRequest(2, 0, "/", 0), 3);
    ASSERT_EQ(sceHttpTerm(1), 0);
    EXPECT_EQ(sceHttpCreateTemplate(1, nullptr, 2, 0), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpInit(0, 0, 1), 2);
    EXPECT_EQ(sceHttpCreateTemplate(2, nullptr, 2, 0), 4);
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(2, &eh), 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(eh), 5);
    EXPECT_EQ(sceHttpTerm(2), 0);
}

TEST(HttpContexts, PoolSizeZeroMakesNoContext) {
    std::size_t before = 0;
    {
        std::scoped_lock lock{g_state.mutex};
        before = g_state.contexts.size();
    }
    EXPECT_EQ(sceHttpInit(0, 0, 0), kKernelInvalidArgument);
    std::scoped_lock lock{g_state.mutex};
    EXPECT_EQ(g_state.contexts.size(), before);
}

using HttpObjects = HttpLibraryTest;

TEST_F(HttpObjects, TwoContextsEndOneAtATime) {
    const int second = sceHttpInit(0, 0, 1);
    ASSERT_EQ(second, ctx_ + 1);
    const int tmpl = sceHttpCreateTemplate(second, "ua", 2, 0);
    const int conn = Connection(tmpl);
    ASSERT_EQ(sceHttpTerm(second), 0);
    // Objects of the ended context stay while another context lives.
    EXPECT_GT(sceHttpCreateRequest(conn, 0, "/", 0), 0);
    EXPECT_EQ(sceHttpCreateTemplate(second, "ua", 2, 0), kInvalidId);
    EXPECT_EQ(sceHttpTerm(second), kInvalidId);
    ASSERT_EQ(sceHttpTerm(ctx_), 0);
    EXPECT_EQ(sceHttpTerm(ctx_), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpCreateRequest(conn, 0, "/", 0), kLibraryNotInitialized);
    EXPECT_EQ(sceHttpDeleteConnection(conn), kLibraryNotInitialized);
    std::scoped_lock lock{g_state.mutex};
    EXPECT_TRUE(g_state.connections.empty());
    EXPECT_TRUE(g_state.templates.empty());
    EXPECT_FALSE(g_state.initialized);
}

TEST_F(HttpObjects, ConnectionSchemes) {
    const int tmpl = Template();
    const int conn = Connection(tmpl, "h", "HTTPS", 443);
    ASSERT_GT(conn, 0);
    {
        std::scoped_lock lock{g_state.mutex};
        EXPECT_EQ(g_state.connections.at(conn).scheme, "https");
        EXPECT_TRUE(g_state.connections.at(conn).secure);
        EXPECT_EQ(g_state.connections.at(conn).url, "https://h:443");
    }
    EXPECT_EQ(Connection(tmpl, "h", "ftp"), kUnknownScheme);
    EXPECT_EQ(Connection(tmpl, "h", nullptr), kInvalidValue);
    EXPECT_EQ(Connection(tmpl, nullptr, "http"), kInvalidValue);
    EXPECT_EQ(Connection(tmpl + 1000, "h", "http"), kInvalidId);
}

TEST_F(HttpObjects, ConnectionsFromUrls) {
    const int tmpl = Template();
    struct Case {
        const char* url;
        int rc;  // > 0: a connection
        const char* scheme;
        const char* host;
        u16 port;
    };
    for (const Case& c : {
             Case{"https://api.example/v1", 1, "https", "api.example", 443},
             Case{"HTTP://[::1]:8080/", 1, "http", "::1", 8080},
             Case{"http://h", 1, "http", "h", 80},
             Case{"ftp://h/", kUnknownScheme, "", "", 0},
             Case{"//h/x", kInvalidValue, "", "", 0},
             Case{"http:///x", kInvalidUrl, "", "", 0},
             Case{"http://h:70000/", kInvalidUrl, "", "", 0},
             Case{"http://h/a b", kInvalidValue, "", "", 0},
             Case{"http://h/a\r\nX: y", kInvalidValue, "", "", 0},
             Case{"http://h/\x7F", kInvalidValue, "", "", 0},
             Case{"http://h/\t", kInvalidValue, "", "", 0},
         }) {
        const int id = sceHttpCreateConnectionWithURL(tmpl, c.url, false);
        if (c.rc < 0) {
            EXPECT_EQ(id, c.rc) << c.url;
            continue;
        }
        ASSERT_GT(id, 0) << c.url;
        std::scoped_lock lock{g_state.mutex};
        const HttpConnection& conn = g_state.connections.at(id);
        EXPECT_EQ(conn.scheme, c.scheme) << c.url;
        EXPECT_EQ(conn.host, c.host) << c.url;
        EXPECT_EQ(conn.port, c.port) << c.url;
        EXPECT_EQ(conn.url, c.url);
        EXPECT_EQ(conn.tmpl_id, tmpl);
    }
    EXPECT_EQ(sceHttpCreateConnectionWithURL(tmpl, nullptr, false), kInvalidUrl);
    EXPECT_EQ(sceHttpCreateConnectionWithURL(tmpl + 1000, "http://h/", false), kInvalidId);
}

TEST_F(HttpObjects, MethodCodesAndNames) {
    const int conn = Connection(Template());
    for (int method : {3, 7, 9, -1}) {
        EXPECT_EQ(sceHttpCreateRequest(conn, method, "/", 0), kMethodRefused) << method;
    }
    for (int method : {0, 1, 2, 4, 5, 6, 8}) {
        EXPECT_GT(sceHttpCreateRequest(conn, method, "/", 0), 0) << method;
    }
    struct Case {
        const char* text;
        s32 code;
    };
    for (const Case& c : {Case{"OPTIONS", 8}, Case{"get", 8}, Case{"PATCH", 8}, Case{"GET", 0},
                          Case{"DELETE", 5}}) {
        const int req = sceHttpCreateRequest2(conn, c.text, "/x", 0);
        ASSERT_GT(req, 0) << c.text;
        std::scoped_lock lock{g_state.mutex};
        EXPECT_EQ(g_state.requests.at(req)->method, c.code) << c.text;
        EXPECT_EQ(g_state.requests.at(req)->method_name, c.text);
    }
    const int by_url = sceHttpCreateRequestWithURL2(conn, "CONNECT", "http://other/y", 0);
    ASSERT_GT(by_url, 0);
    {
        std::scoped_lock lock{g_state.mutex};
        EXPECT_EQ(g_state.requests.at(by_url)->url, "http://other/y");
        EXPECT_EQ(g_state.requests.at(by_url)->method, 8);
    }
    EXPECT_EQ(sceHttpCreateRequest2(conn, nullptr, "/x", 0), kInvalidValue);
    EXPECT_EQ(sceHttpCreateRequestWithURL2(conn, "GET", nullptr, 0), kInvalidUrl);
    EXPECT_EQ(sceHttpCreateRequestWithURL2(conn, nullptr, "http://h/", 0), kInvalidValue);
}

TEST_F(HttpObjects, PathsAndRequestUrls) {
    const int conn = Connection(Template(), "h.example", "http", 8080);
    struct Case {
        const char* path;
        const char* url;
    };
    for (const Case& c : {Case{"p?q=1", "http://h.example:8080/p?q=1"},
                          Case{"/p", "http://h.example:8080/p"}, Case{"", "http://h.example:8080"}}) {
        const int req = sceHttpCreateRequest(conn, 0, c.path, 7);
        ASSERT_GT(req, 0) << c.path;
        std::scoped_lock lock{g_state.mutex};
        EXPECT_EQ(g_state.requests.at(req)->url, c.url);
        EXPECT_EQ(g_state.requests.at(req)->content_length, 7u);
        EXPECT_EQ(g_state.requests.at(req)->conn_id, conn);
    }
    for (const char* bad : {"/a\nb", "/a\r", "\r\nHost: evil"}) {
        EXPECT_EQ(sceHttpCreateRequest(conn, 0, bad, 0), kInvalidValue);
        EXPECT_EQ(sceHttpCreateRequest2(conn, "GET", bad, 0), kInvalidValue);
    }
    EXPECT_EQ(sceHttpCreateRequest(conn, 0, nullptr, 0), kInvalidValue);
    // The URL creators refuse what would break the request line.
    for (const char* bad : {"http://h/a\r\nX: 1", "http://h/a b", "http://h/\x01", "http://h/\n"}) {
        EXPECT_EQ(sceHttpCreateRequestWithURL(conn, 0, bad, 0), kInvalidValue) << bad;
        EXPECT_EQ(sceHttpCreateRequestWithURL2(conn, "GET", bad, 0), kInvalidValue) << bad;
    }
    EXPECT_EQ(sceHttpCreateRequestWithURL(conn, 0, nullptr, 0), kInvalidUrl);
    EXPECT_EQ(sceHttpCreateRequest(conn + 1000, 0, "/", 0), kInvalidId);
}

TEST_F(HttpObjects, SettingsAreCopiedDownNeverUp) {
    const int tmpl = Template();
    ASSERT_EQ(sceHttpSetConnectTimeOut(tmpl, 111), 0);
    const int conn = Connection(tmpl);
    ASSERT_EQ(sceHttpSetConnectTimeOut(tmpl, 222), 0);
    ASSERT_EQ(sceHttpSetSendTimeOut(conn, 333), 0);
    const int req = sceHttpCreateRequest(conn, 0, "/", 0);
    ASSERT_EQ(sceHttpSetRecvTimeOut(req, 444), 0);
    std::scoped_lock lock{g_state.mutex};
    const HttpSettings& t = g_state.templates.at(tmpl).settings;
    const HttpSettings& c = g_state.connections.at(conn).settings;
    const HttpSettings& r = g_state.requests.at(req)->settings;
    EXPECT_EQ(t.connect_timeout_us, 222u);
    EXPECT_EQ(c.connect_timeout_us, 111u);
    EXPECT_EQ(r.connect_timeout_us, 111u);
    EXPECT_EQ(t.send_timeout_us, 0u);
    EXPECT_EQ(c.send_timeout_us, 333u);
    EXPECT_EQ(r.send_timeout_us, 333u);
    EXPECT_EQ(c.recv_timeout_us, 0u);
    EXPECT_EQ(r.recv_timeout_us, 444u);
    EXPECT_EQ(t.ssl_flags, 0xA5u);
    EXPECT_TRUE(t.auto_redirect);
    EXPECT_TRUE(t.inflate_gzip);
    EXPECT_FALSE(t.nonblock);
}

TEST_F(HttpObjects, DeletingTemplatesConnectionsAndRequests) {
    const int tmpl = Template();
    const int conn = Connection(tmpl);
    ASSERT_EQ(sceHttpDeleteTemplate(tmpl), 0);
    EXPECT_EQ(sceHttpDeleteTemplate(tmpl), kInvalidId);
    const int req = sceHttpCreateRequest(conn, 0, "/", 5);
    ASSERT_GT(req, 0);
    ASSERT_EQ(sceHttpAddRequestHeader(req, "X", "1", kHeaderAdd), 0);
    ASSERT_EQ(sceHttpDeleteConnection(conn), 0);
    EXPECT_EQ(sceHttpDeleteConnection(conn), kInvalidId);
    EXPECT_EQ(sceHttpSetNonblock(req, 1), 0);
    LogCapture log;
    EXPECT_EQ(sceHttpDeleteRequest(req), 0);
    EXPECT_NE(log.Take().find("reqId=" + std::to_string(req) +
                              " abandoned before sceHttpSendRequest (state=Created); 1 headers, "
                              "content_length=5 were prepared but never transmitted"),
              std::string::npos);
    EXPECT_EQ(sceHttpDeleteRequest(req), kInvalidId);
}

TEST_F(HttpObjects, TermWithRequestsInFlight) {
    const int first = Request();
    const int second = Request();
    const auto held_first = Send(first);
    const auto held_second = Send(second);
    int reader_rc = 0;
    std::thread reader([&] {
        char buffer[8];
        reader_rc = sceHttpReadData(first, buffer, sizeof(buffer));
    });
    while (true) {
        // Wait until the reader sleeps on the request.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::scoped_lock lock{g_state.mutex};
        if (held_first.use_count() >= 3) {
            break;
        }
    }
    LogCapture log;
    ASSERT_EQ(sceHttpTerm(ctx_), 0);
    reader.join();
    EXPECT_EQ(reader_rc, kAborted);
    StoreRequestOutcome(held_first, first, Response(200, "late"), 0, kEventResponse);
    const std::string text = log.Take();
    EXPECT_NE(text.find("Term: 2 request(s) still in flight,results will be abandoned"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("worker finished but request was shutdown before completion; dropping "
                        "result (would have been status=200, errno=0x0)"),
              std::string::npos)
        << text;
    EXPECT_EQ(held_first->state, Aborted);
    EXPECT_TRUE(held_first->deleted);
    EXPECT_TRUE(held_second->deleted);
    EXPECT_EQ(held_first->response.status, 0);
}

TEST_F(HttpObjects, LookupsByKind) {
    const int tmpl = Template();
    const int conn = Connection(tmpl);
    const int req = sceHttpCreateRequest(conn, 0, "/", 0);
    void* eh = nullptr;
    ASSERT_EQ(sceHttpCreateEpoll(ctx_, &eh), 0);
    std::scoped_lock lock{g_state.mutex};
    const char* kind = "unset";
    EXPECT_NE(ResolveSettings(tmpl, kind), nullptr);
    EXPECT_STREQ(kind, "template");
    EXPECT_NE(ResolveSettings(conn, kind), nullptr);
    EXPECT_STREQ(kind, "connection");
    EXPECT_NE(ResolveHeaders(req, kind), nullptr);
    EXPECT_STREQ(kind, "request");
    EXPECT_EQ(ResolveSettings(static_cast<s32>(reinterpret_cast<intptr_t>(eh)), kind), nullptr);
    EXPECT_STREQ(kind, "");
    kind = "kept";
    EXPECT_EQ(ResolveHeaders(9999, kind), nullptr);
    EXPECT_STREQ(kind, "kept");
    EXPECT_EQ(ResolveSettings(ctx_ + 100000, kind), nullptr);
}

} // namespace
} // namespace Libraries::Http
