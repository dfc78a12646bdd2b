// NpHandler's session invitations against a fake web API on 127.0.0.1 (the
// HTTP tests' recording fake): what arrives there, byte for byte, over http
// and https, and what the handler keeps, with the user signed in to the
// online service's fake; and against the HTTP tests' hostile server.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/settings.h"
#include "emulator/core/libraries/network/http/http_bounds.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "larknet/client_support.h"
#include "larknet/fake_service.h"
#include "network_http/test_certificates.h"
#include "network_http/wire_server.h"
#include "np/np_rig.h"
#include "platform/socket.h"
#include "support/scoped_env.h"

namespace {

using Libraries::Np::NpHandler;
namespace fs = std::filesystem;

std::string TestScript(const char* name) {
    const char* source = std::getenv("QM_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/tests/network_http/" + name;
}

std::string FakeWebApi() {
    return TestScript("fake_webapi.py");
}

s64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

LarkNet::NotifyWebApiPushEvent Invitation(const std::string& invitation_id, const std::string& session_id,
                                          const std::string& valid_until = "") {
    LarkNet::NotifyWebApiPushEvent event;
    event.service = "sessionInvitation";
    event.from_npid = "inviter";
    event.to_npid = "lark_user_abcdefghij";
    event.extd_data = {{"invitationId", invitation_id}, {"sessionId", session_id}};
    if (!valid_until.empty()) {
        event.extd_data.emplace_back("validUntil", valid_until);
    }
    return event;
}

class Invitations : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() / fmt::format("qm_np_invitations_{}", getpid()));
        fs::create_directories(*dir_);
        web_api_ = new Libraries::Http::WireServer;
        ASSERT_TRUE(web_api_->Start(
            {QM_PYTHON3, FakeWebApi(), (*dir_ / "record.jsonl").string(), (*dir_ / "script.json").string()}));
    }
    static void TearDownTestSuite() {
        delete web_api_;
        web_api_ = nullptr;
        fs::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        EmulatorSettingsImpl::GetInstance().online_disabled = false;
        NpTest::FakeTransport().transport_ok = true;
        address_ = fmt::format("http://127.0.0.1:{}", web_api_->port());
        env_ = std::make_unique<QmTest::ScopedEnv>("QM_LARKNET_WEBAPI", address_.c_str());
        service_ = std::make_unique<LarkNetTest::FakeService>(LarkNetTest::LoginScript());
        NpTest::FakeTransport().bridge_port = service_->Port();
        handler_ = std::make_unique<NpHandler>();
        handler_->SetNetCalls(NpTest::FakeNetCalls());
        handler_->SetPacing(NpTest::FastPacing(false));
        handler_->Initialize();
        ASSERT_TRUE(handler_->IsPsnSignedIn(1));
        ASSERT_TRUE(NpTest::Eventually([&] { return handler_->GetBearerToken(1) == LarkNetTest::BearerToken; }));
    }
    void TearDown() override {
        handler_.reset();
        service_.reset();
        env_.reset();
    }

    /// The requests that the web API's fake recorded in `file`.
    static std::vector<nlohmann::json> Records(const char* file = "record.jsonl") {
        std::vector<nlohmann::json> records;
        std::ifstream in(*dir_ / file);
        for (std::string line; std::getline(in, line);) {
            records.push_back(nlohmann::json::parse(line));
        }
        return records;
    }
    static std::vector<std::string> Header(const nlohmann::json& record, const std::string& name) {
        std::vector<std::string> values;
        for (const auto& header : record["headers"]) {
            std::string key = header[0].get<std::string>();
            std::transform(key.begin(), key.end(), key.begin(), ::tolower);
            if (key == name) {
                values.push_back(header[1].get<std::string>());
            }
        }
        return values;
    }
    /// The request that the last call made, after `before` records.
    static nlohmann::json Last(std::size_t before) {
        const std::vector<nlohmann::json> records = Records();
        EXPECT_EQ(records.size(), before + 1);
        return records.empty() ? nlohmann::json::object() : records.back();
    }

    static fs::path* dir_;
    static Libraries::Http::WireServer* web_api_;
    std::string address_;
    std::unique_ptr<QmTest::ScopedEnv> env_;
    std::unique_ptr<LarkNetTest::FakeService> service_;
    std::unique_ptr<NpHandler> handler_;
};

fs::path* Invitations::dir_ = nullptr;
Libraries::Http::WireServer* Invitations::web_api_ = nullptr;

TEST_F(Invitations, ADuplicateIdKeepsOneEntryWithTheLaterSessionAndExpiry) {
    const std::string later = std::to_string(NowMs() + 3'600'000);
    handler_->OnWebApiPushEvent(1, Invitation("inv-1", "sess-a"));
    handler_->OnWebApiPushEvent(1, Invitation("inv-2", "sess-c"));
    handler_->OnWebApiPushEvent(1, Invitation("inv-1", "sess-b", later));
    handler_->OnWebApiPushEvent(1, Invitation("inv-3", ""));  // no session: nothing

    const auto pending = handler_->GetPendingInvitations(1);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].invitationId, "inv-2");
    EXPECT_EQ(pending[1].invitationId, "inv-1");
    EXPECT_EQ(pending[1].sessionId, "sess-b");
    EXPECT_EQ(pending[1].validUntil, std::stoll(later));
    EXPECT_EQ(pending[1].fromOnlineId, "inviter");
    EXPECT_EQ(pending[1].toOnlineId, "lark_user_abcdefghij");
    EXPECT_TRUE(handler_->GetPendingInvitations(2).empty());
}

TEST_F(Invitations, AnExpiredInvitationIsNotListedButCanBeAcceptedAndIsMarkedUsed) {
    handler_->OnWebApiPushEvent(1, Invitation("inv-old", "sess-old", "1000"));
    handler_->OnWebApiPushEvent(1, Invitation("inv-nan", "sess-nan", "soon"));
    const auto listed = handler_->GetPendingInvitations(1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].invitationId, "inv-nan") << "not a number: no expiry";

    const std::size_t before = Records().size();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(handler_->AcceptSessionInvitation(1, "inv-old"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("system service event 0x10000002 not delivered"), std::string::npos) << out;
    const nlohmann::json put = Last(before);
    EXPECT_EQ(put["method"], "PUT");
    EXPECT_EQ(put["path"], "/v1/users/me/invitations/inv-old");
    EXPECT_EQ(put["body"], "{\"usedFlag\":true}");
    EXPECT_EQ(Header(put, "content-type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(Header(put, "authorization"), std::vector<std::string>{"Bearer bearer-XYZ-123"});
    // Gone once accepted; a second accept finds nothing and sends nothing.
    EXPECT_FALSE(handler_->AcceptSessionInvitation(1, "inv-old"));
    EXPECT_EQ(Records().size(), before + 1);
    handler_->DeclineSessionInvitation(1, "inv-none");
    handler_->DeclineSessionInvitation(1, "inv-nan");
    EXPECT_TRUE(handler_->GetPendingInvitations(1).empty());
    EXPECT_EQ(Records().size(), before + 1) << "declining sends nothing";
}

TEST_F(Invitations, SendingPostsTheMultipartBodyWithEscapedTexts) {
    struct Case {
        const char* name;
        std::string session;
        std::vector<std::string> recipients;
        std::string message;
        std::string path;
        std::string json;
    };
    const Case cases[] = {
        {"two recipients, no message", "sess-1", {"alice", "bob"}, "", "/v1/sessions/sess-1/invitations",
         R"({"to":["alice","bob"]})"},
        {"a quote and 0x01 in an id, a message", "sess-1", {std::string("a\"b\x01", 4)}, "come\tnow\n\\ok",
         "/v1/sessions/sess-1/invitations", R"({"to":["a\"b\u0001"],"message":"come\tnow\n\\ok"})"},
        {"a session id that is no path", "../x?y#z\r\n", {"alice"}, "",
         "/v1/sessions/..%2Fx%3Fy%23z%0D%0A/invitations", R"({"to":["alice"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = Records().size();
        EXPECT_TRUE(handler_->SendSessionInvitation(1, c.session, c.recipients, c.message));
        const nlohmann::json post = Last(before);
        EXPECT_EQ(post["method"], "POST");
        EXPECT_EQ(post["path"], c.path);
        EXPECT_EQ(post["body"], "--larkspurinvite1\r\n"
                                "Content-Type: application/json; charset=utf-8\r\n"
                                "Content-Description: invitation-request\r\n\r\n" +
                                    c.json + "\r\n--larkspurinvite1--\r\n");
        EXPECT_EQ(Header(post, "content-type"),
                  std::vector<std::string>{"multipart/mixed; boundary=larkspurinvite1"});
        EXPECT_EQ(Header(post, "authorization"), std::vector<std::string>{"Bearer bearer-XYZ-123"});
    }
}

TEST_F(Invitations, IdsFromPushEventsReachThePathEscaped) {
    handler_->OnWebApiPushEvent(1, Invitation("a/../b?c\r\nX: y", "sess-1"));
    const std::size_t before = Records().size();
    EXPECT_TRUE(handler_->AcceptSessionInvitation(1, "a/../b?c\r\nX: y"));
    const nlohmann::json put = Last(before);
    EXPECT_EQ(put["path"], "/v1/users/me/invitations/a%2F..%2Fb%3Fc%0D%0AX%3A%20y");
    EXPECT_TRUE(Header(put, "x").empty());
}

TEST_F(Invitations, NothingIsSentWithoutTokenSessionOrRecipientsOrToABadAddress) {
    struct Case {
        const char* name;
        s32 user;
        std::string session;
        std::vector<std::string> recipients;
        const char* web_api;
        std::string log;
    };
    const Case cases[] = {
        {"no session", 1, "", {"alice"}, nullptr, "SendSessionInvitation: empty session_id or recipient list"},
        {"no recipients", 1, "s", {}, nullptr, "SendSessionInvitation: empty session_id or recipient list"},
        {"no client", 2, "s", {"alice"}, nullptr, "SendSessionInvitation: no bearer token for user_id=2"},
        {"a path in the address", 1, "s", {"alice"}, "http://127.0.0.1:1/elsewhere",
         "is not a scheme (http or https), a host and a port"},
        {"another scheme", 1, "s", {"alice"}, "ftp://127.0.0.1:1", "is not a scheme (http or https)"},
        {"a port that is no number", 1, "s", {"alice"}, "http://127.0.0.1:80x",
         "is not a scheme (http or https), a host and a port"},
        {"an address of six groups without brackets", 1, "s", {"alice"}, "http://::1:80",
         "is not a scheme (http or https), a host and a port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QmTest::ScopedEnv> web_api;
        if (c.web_api != nullptr) {
            web_api.emplace("QM_LARKNET_WEBAPI", c.web_api);
        }
        const std::size_t before = Records().size();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(handler_->SendSessionInvitation(c.user, c.session, c.recipients, ""));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_EQ(Records().size(), before);
    }
}

TEST_F(Invitations, AcceptingWithTheWebApiDownStillPostsTheEventAndRemovesTheInvitation) {
    // A port that nothing listens on.
    u16 closed_port = 0;
    {
        Platform::LoopbackListener listener;
        ASSERT_TRUE(listener.Listen());
        closed_port = listener.Port();
    }
    const std::string down = fmt::format("http://127.0.0.1:{}", closed_port);
    QmTest::ScopedEnv web_api("QM_LARKNET_WEBAPI", down.c_str());
    handler_->OnWebApiPushEvent(1, Invitation("inv-9", "sess-9"));

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(handler_->AcceptSessionInvitation(1, "inv-9"));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("system service event 0x10000002 not delivered"), std::string::npos) << out;
    EXPECT_NE(log.find("Posted SESSION_INVITATION session='sess-9' flag=1 onlineId='lark_user_abcdefghij'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("AcceptSessionInvitation: PUT /v1/users/me/invitations/inv-9 failed (0)"), std::string::npos)
        << log;
    EXPECT_TRUE(handler_->GetPendingInvitations(1).empty());
    EXPECT_FALSE(handler_->SendSessionInvitation(1, "sess-9", {"alice"}, ""));
}

TEST_F(Invitations, OverHttpsTheRequestArrivesOnlyWhereTheCertificateIsTrusted) {
    Libraries::Http::TestCertificates certs("np_invitations_tls");
    ASSERT_EQ(certs.failed, "");
    Libraries::Http::WireServer tls_web_api;
    ASSERT_TRUE(tls_web_api.Start({QM_PYTHON3, FakeWebApi(), (*dir_ / "record_tls.jsonl").string(),
                                   (*dir_ / "script.json").string(), "--cert",
                                   (certs.dir / "server.pem").string(), "--key",
                                   (certs.dir / "server.key").string()}));
    const std::string base = fmt::format("https://127.0.0.1:{}", tls_web_api.port());
    QmTest::ScopedEnv web_api("QM_LARKNET_WEBAPI", base.c_str());
    {
        // Signed by a CA the system does not trust: refused before a byte of
        // the request goes out.
        QmTest::ScopedEnv trust("SSL_CERT_FILE", (certs.dir / "other.pem").c_str());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(handler_->SendSessionInvitation(1, "sess-t", {"alice"}, ""));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(fmt::format("libcurl failed for POST {}/v1/sessions/sess-t/invitations", base)),
                  std::string::npos)
            << log;
        EXPECT_TRUE(Records("record_tls.jsonl").empty());
    }
    QmTest::ScopedEnv trust("SSL_CERT_FILE", (certs.dir / "ca.pem").c_str());
    EXPECT_TRUE(handler_->SendSessionInvitation(1, "sess-t", {"alice"}, ""));
    const std::vector<nlohmann::json> records = Records("record_tls.jsonl");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["method"], "POST");
    EXPECT_EQ(records[0]["path"], "/v1/sessions/sess-t/invitations");
    EXPECT_EQ(Header(records[0], "authorization"), std::vector<std::string>{"Bearer bearer-XYZ-123"});
}

// A web API that answers as no sane server does: each request ends at the
// HTTP library's bound with one line naming the host and the bound, no token
// in it, and the next request to a sane web API goes through.
TEST_F(Invitations, AHostileWebApiEndsInAFailedRequestAtTheBound) {
    Libraries::Http::TestCertificates certs("np_invitations_hostile");
    ASSERT_EQ(certs.failed, "");
    QmTest::ScopedEnv trust("SSL_CERT_FILE", (certs.dir / "ca.pem").c_str());
    struct Case {
        const char* name;
        const char* route;
        std::string bound;
        bool tls;
    };
    const std::string status_bound =
        fmt::format("status line past {} bytes", Libraries::Http::kMaxStatusLineBytes);
    const std::string head_bound =
        fmt::format("response head past {} bytes", Libraries::Http::kDefaultResponseHeaderMax);
    // 2^60 bytes of header lines: as good as endless.
    const Case cases[] = {
        {"a reason phrase of 40,000 bytes", "/status/40000", status_bound, false},
        {"an endless header block", "/headers/1152921504606846976", head_bound, false},
        {"a reason phrase of 40,000 bytes over https", "/status/40000", status_bound, true},
        {"an endless header block over https", "/headers/1152921504606846976", head_bound, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{QM_PYTHON3, TestScript("hostile_http_server.py"), "--route", c.route};
        if (c.tls) {
            argv.insert(argv.end(), {"--cert", (certs.dir / "server.pem").string(), "--key",
                                     (certs.dir / "server.key").string()});
        }
        Libraries::Http::WireServer hostile;
        ASSERT_TRUE(hostile.Start(argv));
        const std::string base = fmt::format("{}://127.0.0.1:{}", c.tls ? "https" : "http", hostile.port());
        QmTest::ScopedEnv web_api("QM_LARKNET_WEBAPI", base.c_str());
        handler_->OnWebApiPushEvent(1, Invitation("inv-h", "sess-h"));

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(handler_->SendSessionInvitation(1, "sess-h", {"alice"}, ""));
        EXPECT_FALSE(handler_->AcceptSessionInvitation(1, "inv-h"));
        const std::string log = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        const std::pair<std::string, std::string> requests[] = {
            {"POST /v1/sessions/sess-h/invitations",
             "SendSessionInvitation: POST /v1/sessions/sess-h/invitations failed (no response)"},
            {"PUT /v1/users/me/invitations/inv-h",
             "AcceptSessionInvitation: PUT /v1/users/me/invitations/inv-h failed (0)"},
        };
        std::size_t from = 0;
        for (const auto& [request, failed] : requests) {
            const std::size_t space = request.find(' ');
            const std::string line = fmt::format("libcurl failed for {} {}{}: ", request.substr(0, space), base,
                                                 request.substr(space + 1));
            const std::size_t at = log.find(line, from);
            ASSERT_NE(at, std::string::npos) << log;
            const std::size_t end = log.find('\n', at);
            EXPECT_NE(log.substr(at, end - at).find(fmt::format("({})", c.bound)), std::string::npos) << log;
            EXPECT_NE(log.find(failed, end), std::string::npos) << log;
            from = end;
        }
        EXPECT_EQ(Count(log, "libcurl failed"), 2u) << log;
        EXPECT_EQ(log.find(LarkNetTest::BearerToken), std::string::npos) << log;
        EXPECT_TRUE(handler_->GetPendingInvitations(1).empty());
    }
    const std::size_t before = Records().size();
    EXPECT_TRUE(handler_->SendSessionInvitation(1, "sess-1", {"alice"}, ""));
    EXPECT_EQ(Last(before)["path"], "/v1/sessions/sess-1/invitations");
}

} // namespace
