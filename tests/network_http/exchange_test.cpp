// The exchange on the wire against a Python server on 127.0.0.1: redirects
// (chains, 303 after POST and HEAD, relative and malformed Locations, user
// information, ports and IPv6 literals in the authority, the depth limit), credentials across origins, methods, bodies (gzip, the bound,
// slow reads) and the failures of broken servers; and the pure rules beside
// it (time-out rounding, base URLs, Location resolution).

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/core/libraries/network/http/http_curl.h"
#include "emulator/core/libraries/network/http/http_exchange.h"
#include "emulator/core/libraries/network/http/http_send.h"
#include "network_http/log_capture.h"
#include "network_http/wire_server.h"

namespace Libraries::Http {
namespace {
namespace exchange_test {

class Exchange : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        first_ = new WireServer;
        second_ = new WireServer;
        v6_ = new WireServer;
        ASSERT_TRUE(first_->Start({QM_PYTHON3, WireScript()}));
        ASSERT_TRUE(second_->Start({QM_PYTHON3, WireScript()}));
        ASSERT_TRUE(v6_->Start({QM_PYTHON3, WireScript(), "--ipv6"}));
    }
    static void TearDownTestSuite() {
        delete first_;
        delete second_;
        delete v6_;
        first_ = second_ = v6_ = nullptr;
    }

    static SendRequestPlan Plan(const std::string& path, s32 method = 0) {
        SendRequestPlan plan;
        plan.scheme = "http";
        plan.host = "127.0.0.1";
        plan.port = static_cast<u16>(first_->port());
        plan.path = path;
        plan.method = method;
        return plan;
    }

    struct Outcome {
        s32 code = 0;
        u32 bits = 0;
        HttpResponse response;
        std::string log;
        std::string body() const {
            return std::string(response.body.begin(), response.body.end());
        }
        nlohmann::json record() const {
            return nlohmann::json::parse(body(), nullptr, false);
        }
        /// Values of the record's headers of that name, in the order received.
        std::vector<std::string> header(const std::string& name) const {
            std::vector<std::string> values;
            const nlohmann::json r = record();
            if (r.is_object()) {
                for (const auto& h : r["headers"]) {
                    if (HeaderNameEquals(h[0].get<std::string>(), name)) {
                        values.push_back(h[1].get<std::string>());
                    }
                }
            }
            return values;
        }
    };

    static Outcome Run(const SendRequestPlan& plan) {
        Outcome out;
        LogCapture capture;
        out.code = RunRealHttpRequest(plan, out.response, out.bits);
        out.log = capture.Take();
        return out;
    }

    static std::string Quoted(const std::string& location) {
        std::string out;
        for (unsigned char c : location) {
            if (std::isalnum(c) || c == '/' || c == '.' || c == '-') {
                out += static_cast<char>(c);
            } else {
                out += fmt::format("%{:02X}", c);
            }
        }
        return out;
    }

    static inline WireServer* first_ = nullptr;
    static inline WireServer* second_ = nullptr;
    static inline WireServer* v6_ = nullptr;  ///< on ::1
};

// --- libcurl missing ---------------------------------------------------------

// libcurl loads with the first exchange. When it cannot (here a library file
// that does not exist), the request fails as one for which no transfer can
// be made: the game gets the client's failure code with no response, the log
// names the request, one line says why. In a process of its own, since the
// library loads once per process.
TEST_F(Exchange, WithoutLibcurlTheRequestFailsAsOneThatCouldNotBeMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        Curl::SetLibraryFiles({"libcurl-absent.so.4"});
        const Outcome out = Run(Plan("/echo"));
        const bool failed = out.code == static_cast<s32>(0x80431081) &&
                            out.response.status == 0 && out.response.body.empty();
        const bool said =
            out.log.find("libcurl is not available: libcurl-absent.so.4: cannot open shared "
                         "object file") != std::string::npos &&
            out.log.find("; the game's HTTP requests fail") != std::string::npos &&
            out.log.find("/echo: no transfer could be made") != std::string::npos;
        if (!failed || !said) {
            std::fprintf(stderr, "code %#x, log: %s\n", static_cast<unsigned>(out.code),
                         out.log.c_str());
        }
        std::exit(failed && said && !Curl::Loaded() ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// --- redirects ---------------------------------------------------------------

struct RedirectCase {
    const char* name;
    s32 method;
    std::string path;  ///< on the first server
    int status;        ///< of the final response
    const char* final_method;  ///< X-Method of the final response ("" to skip)
    const char* line;          ///< a log line fragment that must appear ("" for none)
    int redirect_lines;        ///< "redirect:" lines written
};

TEST_F(Exchange, RedirectsFollowTheRulesOfStatusMethodAndLocation) {
    const std::string echo_abs = fmt::format("http://127.0.0.1:{}/echo", first_->port());
    // Credentials of the second server's port, then the host of the first.
    const std::string behind_userinfo =
        fmt::format("http://127.0.0.1:{}@127.0.0.1:{}/echo", second_->port(), first_->port());
    const std::string junk_port = fmt::format("http://127.0.0.1:{}junk/echo", first_->port());
    const std::string v6_echo = fmt::format("http://[::1]:{}/echo", v6_->port());
    const RedirectCase cases[] = {
        {"302 to an absolute URL", 0, "/redirect/302?to=" + Quoted(echo_abs), 200, "GET", "", 1},
        {"301 to a path", 0, "/redirect/301?to=/echo", 200, "GET", "", 1},
        {"307 keeps PUT", 4, "/redirect/307?to=/echo", 200, "PUT", "", 1},
        {"303 after POST becomes GET", 1, "/redirect/303?to=/echo", 200, "GET", "", 1},
        {"303 after HEAD stays HEAD", 2, "/redirect/303?to=/echo", 200, "HEAD", "", 1},
        {"301 after POST is returned", 1, "/redirect/301?to=/echo", 301, "POST", "", 0},
        {"302 after POST is returned", 1, "/redirect/302?to=/echo", 302, "POST", "", 0},
        {"304 is never followed", 0, "/redirect/304?to=/echo", 304, "", "", 0},
        {"308 is never followed", 0, "/redirect/308?to=/echo", 308, "GET", "", 0},
        {"relative Location", 0, "/redirect/307?to=echo", 307, "GET",
         "307 response Location='echo' unresolvable (relative or malformed); returning as-is", 0},
        {"'://' in the query of a path", 0,
         "/redirect/302?to=" + Quoted("/echo?next=http://elsewhere/"), 302, "GET",
         "unresolvable (relative or malformed)", 0},
        {"Location of '://' alone", 0, "/redirect/302?to=" + Quoted("://x/echo"), 302, "GET",
         "Location='://x/echo' unresolvable", 0},
        {"port 0", 0, "/redirect/302?to=" + Quoted("http://127.0.0.1:0/echo"), 302, "GET",
         "unresolvable", 0},
        {"user information before the host", 0, "/redirect/302?to=" + Quoted(behind_userinfo), 302,
         "GET", "unresolvable (relative or malformed)", 0},
        {"a port with more than digits", 0, "/redirect/302?to=" + Quoted(junk_port), 302, "GET",
         "unresolvable (relative or malformed)", 0},
        {"an IPv6 literal in brackets", 0, "/redirect/302?to=" + Quoted(v6_echo), 200, "GET",
         "redirect: depth=0 status=302 GET -> GET http://::1:", 1},
        {"no Location", 0, "/redirect/302", 302, "GET",
         "302 response without Location header; returning as-is", 0},
        {"five redirects", 0, "/chain/5", 200, "GET", "", 5},
        {"six redirects", 0, "/chain/6", 302, "GET",
         "redirect depth limit (5) reached; returning final response status=302", 5},
    };
    for (const RedirectCase& c : cases) {
        SCOPED_TRACE(c.name);
        SendRequestPlan plan = Plan(c.path, c.method);
        if (c.method == 1 || c.method == 4) {
            plan.body = {'h', 'i'};
            plan.content_type = "text/plain";
            plan.headers = {{"Content-Type", "text/plain"}, {"X-Keep", "1"}};
        }
        const Outcome out = Run(plan);
        ASSERT_EQ(out.code, 0) << out.log;
        EXPECT_EQ(out.bits, kEventResponse);
        EXPECT_EQ(out.response.status, c.status);
        if (c.final_method[0] != '\0') {
            EXPECT_NE(out.response.header_text.find(fmt::format("X-Method: {}\r\n", c.final_method)),
                      std::string::npos)
                << out.response.header_text;
        }
        if (c.line[0] != '\0') {
            EXPECT_NE(out.log.find(c.line), std::string::npos) << out.log;
        }
        std::size_t lines = 0;
        for (std::size_t at = out.log.find("redirect: depth="); at != std::string::npos;
             at = out.log.find("redirect: depth=", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, static_cast<std::size_t>(c.redirect_lines)) << out.log;
    }
}

TEST_F(Exchange, A303AfterPostDropsTheBodyAndItsHeadersAndKeepsTheRest) {
    SendRequestPlan plan = Plan("/redirect/303?to=/echo", 1);
    plan.body = {'b', 'o', 'd', 'y'};
    plan.content_type = "text/plain";
    plan.headers = {{"Content-Type", "text/plain"}, {"content-length", "4"}, {"X-Keep", "kept"}};
    const Outcome out = Run(plan);
    ASSERT_EQ(out.code, 0) << out.log;
    EXPECT_EQ(out.record()["method"], "GET");
    EXPECT_EQ(out.record()["body"], "");
    EXPECT_TRUE(out.header("Content-Type").empty());
    EXPECT_EQ(out.header("X-Keep"), std::vector<std::string>{"kept"});
    EXPECT_NE(out.log.find("redirect: depth=0 status=303 POST -> GET http://127.0.0.1:"),
              std::string::npos)
        << out.log;
}

TEST_F(Exchange, A307KeepsMethodAndBody) {
    SendRequestPlan plan = Plan("/redirect/307?to=/echo", 4);
    plan.body = {'p', 'u', 't'};
    plan.content_type = "application/octet-stream";
    plan.headers = {{"Content-Type", "application/octet-stream"}};
    const Outcome out = Run(plan);
    ASSERT_EQ(out.code, 0) << out.log;
    EXPECT_EQ(out.record()["method"], "PUT");
    EXPECT_EQ(out.record()["body"], "put");
    EXPECT_EQ(out.header("Content-Type"), std::vector<std::string>{"application/octet-stream"});
}

TEST_F(Exchange, CredentialsStayWithTheirOriginAcrossRedirects) {
    struct Case {
        const char* name;
        std::string location;
        bool kept;
        const char* host;  ///< the Host the final server saw
    };
    const std::string same = fmt::format("127.0.0.1:{}", first_->port());
    const std::string other = fmt::format("localhost:{}", second_->port());
    const Case cases[] = {
        {"same origin by path", "/echo", true, nullptr},
        {"same origin by URL", "http://" + same + "/echo", true, nullptr},
        {"other host and port", "http://" + other + "/echo", false, nullptr},
        {"same host, other port", fmt::format("http://127.0.0.1:{}/echo", second_->port()),
         false, nullptr},
        {"an IPv6 literal", fmt::format("http://[::1]:{}/echo", v6_->port()), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRequestPlan plan = Plan("/redirect/302?to=" + Quoted(c.location));
        plan.headers = {{"Authorization", "Bearer secret"},
                        {"Proxy-Authorization", "Basic c2VjcmV0"},
                        {"Cookie", "session=secret"},
                        {"Host", same},
                        {"X-Keep", "kept"}};
        const Outcome out = Run(plan);
        ASSERT_EQ(out.code, 0) << out.log;
        ASSERT_EQ(out.response.status, 200);
        const std::size_t expected = c.kept ? 1 : 0;
        EXPECT_EQ(out.header("Authorization").size(), expected);
        EXPECT_EQ(out.header("Proxy-Authorization").size(), expected);
        EXPECT_EQ(out.header("Cookie").size(), expected);
        EXPECT_EQ(out.header("X-Keep"), std::vector<std::string>{"kept"});
        // The Host the game set follows the target.
        const std::string expected_host =
            c.kept ? same : c.location.substr(7, c.location.find('/', 7) - 7);
        EXPECT_EQ(out.header("Host"), std::vector<std::string>{expected_host});
        EXPECT_EQ(out.log.find("secret"), std::string::npos) << "a credential was logged";
    }
}

TEST_F(Exchange, WithAutoRedirectOffA302IsTheAnswer) {
    SendRequestPlan plan = Plan("/redirect/302?to=/echo");
    plan.settings.auto_redirect = false;
    const Outcome out = Run(plan);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.response.status, 302);
    EXPECT_EQ(out.body(), "moved");
    EXPECT_EQ(out.log.find("redirect:"), std::string::npos);
}

// --- methods and headers -----------------------------------------------------

TEST_F(Exchange, MethodsGoOutAsTheirNamesWithTheirBodies) {
    struct Case {
        s32 method;
        const char* name;
        const char* sent;
        const char* body;  ///< what the server received
        bool unsupported;
    };
    const Case cases[] = {
        {0, "", "GET", "", false},           {1, "", "POST", "data", false},
        {3, "", "OPTIONS", "", false},       {4, "", "PUT", "data", false},
        {5, "", "DELETE", "data", false},    {8, "PATCH", "PATCH", "data", false},
        {8, "", "GET", "data", false},       {8, "PROPFIND", "PROPFIND", "data", false},
        {6, "", "GET", "", true},            {7, "", "GET", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("method {} {}", c.method, c.name));
        SendRequestPlan plan = Plan("/echo", c.method);
        plan.method_name = c.name;
        plan.body = {'d', 'a', 't', 'a'};
        plan.content_type = "text/plain";
        const Outcome out = Run(plan);
        ASSERT_EQ(out.code, 0) << out.log;
        EXPECT_EQ(out.record()["method"], c.sent);
        EXPECT_EQ(out.record()["body"], c.body);
        EXPECT_EQ(out.log.find(fmt::format("Unsupported method {}; using GET", c.method)) !=
                      std::string::npos,
                  c.unsupported)
            << out.log;
    }
}

TEST_F(Exchange, HeadersGoOutInOrderWithDuplicatesAndOneAcceptEncoding) {
    struct Case {
        const char* name;
        HeaderList headers;
        bool accept_gzip;
        bool inflate;
        std::vector<std::string> accept_encoding;
    };
    const Case cases[] = {
        {"default gzip", {}, true, true, {"gzip"}},
        {"own value kept", {{"accept-encoding", "identity"}}, true, true, {"identity"}},
        {"switched off", {}, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRequestPlan plan = Plan("/echo");
        plan.headers = c.headers;
        plan.headers.insert(plan.headers.end(), {{"X-Order", "template"},
                                                 {"x-order", "connection"},
                                                 {"X-ORDER", "request"}});
        plan.settings.accept_encoding_gzip = c.accept_gzip;
        plan.settings.inflate_gzip = c.inflate;
        const Outcome out = Run(plan);
        ASSERT_EQ(out.code, 0) << out.log;
        EXPECT_EQ(out.header("X-Order"),
                  (std::vector<std::string>{"template", "connection", "request"}));
        EXPECT_EQ(out.header("Accept-Encoding"), c.accept_encoding);
    }
}

TEST_F(Exchange, TheHeaderTextIsTheStatusLineAndEveryResponseHeader) {
    const Outcome out = Run(Plan("/plain/3"));
    ASSERT_EQ(out.code, 0);
    const std::string& text = out.response.header_text;
    EXPECT_EQ(text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nContent-Length: 3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nX-Path: /plain/3\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    EXPECT_EQ(out.response.content_length, 3u);
    EXPECT_EQ(out.response.length_result, 0);
}

// --- bodies --------------------------------------------------------------------

TEST_F(Exchange, BodiesAreInflatedReadWholeAndBounded) {
    struct Case {
        const char* name;
        std::string path;
        bool inflate;
        u64 bound;
        s32 code;
        u64 size;  ///< of the body kept
    };
    const Case cases[] = {
        {"gzip inflated", "/gzip/100000", true, kDefaultMaxBodySize, 0, 100000},
        {"slow pieces", "/slow", true, kDefaultMaxBodySize, 0, 4000},
        {"exactly at the bound", "/plain/4000", true, 4000, 0, 4000},
        {"one byte past the bound", "/plain/4001", true, 4000, static_cast<s32>(0x80431081), 0},
        {"inflated past the bound", "/gzip/100000", true, 50000, static_cast<s32>(0x80431081), 0},
        {"300 MiB gzip past the default bound", "/gzip/314572800", true, kDefaultMaxBodySize,
         static_cast<s32>(0x80431081), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRequestPlan plan = Plan(c.path);
        plan.settings.inflate_gzip = c.inflate;
        plan.max_body_size = c.bound;
        const Outcome out = Run(plan);
        EXPECT_EQ(out.code, c.code) << out.log;
        EXPECT_EQ(out.response.body.size(), c.size);
        EXPECT_EQ(out.response.content_length, c.size);
        if (c.code != 0) {
            EXPECT_EQ(out.response.status, 0);
            EXPECT_EQ(out.response.length_result, static_cast<s32>(0x80431071));
            EXPECT_TRUE(out.response.header_text.empty());
            EXPECT_EQ(out.bits, 0u);
        }
    }
}

TEST_F(Exchange, WithInflationOffTheGzipBytesArrive) {
    SendRequestPlan plan = Plan("/gzip/1000");
    plan.settings.inflate_gzip = false;
    plan.settings.accept_encoding_gzip = true;
    const Outcome out = Run(plan);
    ASSERT_EQ(out.code, 0);
    ASSERT_GE(out.response.body.size(), 2u);
    EXPECT_EQ(out.response.body[0], 0x1F);
    EXPECT_EQ(out.response.body[1], 0x8B);
    EXPECT_LT(out.response.body.size(), 1000u);
}

// --- failures ------------------------------------------------------------------

TEST_F(Exchange, BrokenServersGiveTransportCodes) {
    struct Case {
        const char* name;
        std::string host;
        int port;  ///< 0: the first server
        std::string path;
        u32 recv_timeout_us;
        s32 code;
    };
    // A port that was just free: bound, read, closed.
    WireServer gone;
    ASSERT_TRUE(gone.Start({QM_PYTHON3, WireScript()}));
    const int unused = gone.port();
    gone.Stop();
    const Case cases[] = {
        {"nothing listens", "127.0.0.1", unused, "/echo", 0, static_cast<s32>(0x80436007)},
        {"closed mid-body", "127.0.0.1", 0, "/cut", 0, static_cast<s32>(0x80431085)},
        {"unparsable status line", "127.0.0.1", 0, "/badstatus", 0, static_cast<s32>(0x80431085)},
        {"closed without a reply", "127.0.0.1", 0, "/close", 0, static_cast<s32>(0x80431085)},
        {"a read that times out", "127.0.0.1", 0, "/stall", 1, static_cast<s32>(0x80431068)},
        {"no host", "", 80, "/", 0, static_cast<s32>(0x80436007)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendRequestPlan plan = Plan(c.path);
        plan.host = c.host;
        if (c.port != 0) {
            plan.port = static_cast<u16>(c.port);
        }
        plan.settings.recv_timeout_us = c.recv_timeout_us;
        plan.settings.connect_timeout_us = 2'000'000;
        const Outcome out = Run(plan);
        EXPECT_EQ(out.code, c.code) << out.log;
        EXPECT_EQ(out.bits, 0u);
        EXPECT_EQ(out.response.status, 0);
        EXPECT_TRUE(out.response.body.empty());
        EXPECT_NE(out.log.find("libcurl failed for GET http://"), std::string::npos)
            << out.log;
    }
}

TEST_F(Exchange, AHeaderLineWithoutAColonEndsInACodeOrAResponseNeverAFault) {
    const Outcome out = Run(Plan("/badheader"));
    if (out.code == 0) {
        EXPECT_EQ(out.response.status, 200);
    } else {
        EXPECT_EQ(out.code, static_cast<s32>(0x80431085)) << out.log;
        EXPECT_EQ(out.response.status, 0);
    }
}

// --- pure rules ------------------------------------------------------------------

TEST(ExchangeRules, TimeOutsRoundUpToWholeSeconds) {
    struct Case {
        u32 connect, send, recv;
        ClientTimeouts expected;
    };
    const Case cases[] = {
        {0, 0, 0, {30, 120, 120}},
        {1, 1, 1, {1, 1, 1}},
        {2'500'000, 1'000'000, 1'000'001, {3, 2, 1}},
        {999'999, 0, 4'294'967'295u, {1, 4295, 120}},
    };
    for (const Case& c : cases) {
        HttpSettings s;
        s.connect_timeout_us = c.connect;
        s.send_timeout_us = c.send;
        s.recv_timeout_us = c.recv;
        const ClientTimeouts t = TimeoutsOf(s);
        EXPECT_EQ(t.connect_s, c.expected.connect_s) << c.connect;
        EXPECT_EQ(t.read_s, c.expected.read_s) << c.recv;
        EXPECT_EQ(t.write_s, c.expected.write_s) << c.send;
    }
}

TEST(ExchangeRules, BaseUrlsNameOnlyPortsThatAreNotTheSchemes) {
    EXPECT_EQ(BaseUrl("https", "h", 443), "https://h");
    EXPECT_EQ(BaseUrl("http", "h", 80), "http://h");
    EXPECT_EQ(BaseUrl("http", "h", 443), "http://h:443");
    EXPECT_EQ(BaseUrl("https", "h", 80), "https://h:80");
    EXPECT_EQ(BaseUrl("http", "h", 8080), "http://h:8080");
    EXPECT_EQ(BaseUrl("http", "::1", 8080), "http://[::1]:8080");
    EXPECT_EQ(BaseUrl("https", "::1", 443), "https://[::1]");
}

TEST(ExchangeRules, LocationsResolveOrGiveNothing) {
    struct Case {
        const char* location;
        bool resolves;
        ResolvedRedirect target;
    };
    const Case cases[] = {
        {"/next?q=1", true, {"http", "cur", 8080, "/next?q=1"}},
        {"HTTPS://Other.Example/a/b", true, {"https", "Other.Example", 443, "/a/b"}},
        {"http://h", true, {"http", "h", 80, "/"}},
        {"http://h:81", true, {"http", "h", 81, "/"}},
        {"http://h:0080/x", true, {"http", "h", 80, "/x"}},
        {"http://h: 82/x", false, {}},
        {"http://h:83abc/x", false, {}},
        {"http://h:99999999999999999999/", false, {}},
        {"http://h?q=1", true, {"http", "h", 80, "/?q=1"}},
        {"http://h#top", true, {"http", "h", 80, "/#top"}},
        {"http://h:81?q=1@evil/", true, {"http", "h", 81, "/?q=1@evil/"}},
        {"http://user@h/x", false, {}},
        {"http://h:81@other:82/x", false, {}},
        {"http://@h/", false, {}},
        {"http://[::1]:8443/a", true, {"http", "::1", 8443, "/a"}},
        {"https://[2001:db8::1]", true, {"https", "2001:db8::1", 443, "/"}},
        {"http://[::1]x/", false, {}},
        {"http://[::1/", false, {}},
        {"http://[v1.x]/", false, {}},
        {"http://[127.0.0.1]/", false, {}},
        {"http://::1/", false, {}},
        {"http://:80/", false, {}},
        {"http://h]/", false, {}},
        {"http://h:0/", false, {}},
        {"http://h:65536/", false, {}},
        {"http://h:/", false, {}},
        {"http://h:abc/", false, {}},
        {"http:///path", false, {}},
        {"ftp://h/x", false, {}},
        {"://h/x", false, {}},
        {"/a?b=http://c/", false, {}},
        {"next", false, {}},
        {"h.example/x", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const auto got = ResolveRedirectLocation("http", "cur", 8080, c.location);
        ASSERT_EQ(got.has_value(), c.resolves);
        if (got) {
            EXPECT_EQ(got->scheme, c.target.scheme);
            EXPECT_EQ(got->host, c.target.host);
            EXPECT_EQ(got->port, c.target.port);
            EXPECT_EQ(got->path, c.target.path);
        }
    }
}

} // namespace exchange_test
} // namespace
} // namespace Libraries::Http
