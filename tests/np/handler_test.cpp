// NpHandler's sign-in of the local user against the online service's fake on
// 127.0.0.1, reached through the handler's transport calls: the recorded
// server-link set-up, the bridge port that is the fake's. The environment
// (see CMakeLists.txt) turns QM_ONLINE on and gives the user a 20-character
// online id, a password and a token.

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "common/settings.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "gpu/shim/net_glue.h"
#include "larknet/client_support.h"
#include "larknet/fake_service.h"
#include "np/np_rig.h"
#include "support/process.h"

namespace {

using Libraries::Np::NpHandler;
using Libraries::Np::NpManager::OrbisNpState;
using LarkNetTest::FakeScript;
using LarkNetTest::FakeService;
using namespace std::chrono_literals;

constexpr const char* kOnlineId = "lark_user_abcdefghij";
constexpr const char* kPassword = "Pa55-word-never-logged";
constexpr const char* kToken = "T0ken-never-logged";

struct Event {
    s32 user;
    OrbisNpState state;
};

class SignIn : public testing::Test {
protected:
    void SetUp() override {
        NpTest::FakeTransport().bridge_calls = 0;
        NpTest::FakeTransport().transport_ok = true;
        EmulatorSettingsImpl::GetInstance().online_disabled = false;
    }
    void TearDown() override {
        handler.reset();
        // The flag is never cleared in a run; each case here starts a run of its own.
        EmulatorSettingsImpl::GetInstance().online_disabled = false;
    }

    void Make(FakeScript script, bool manual_clock = false) {
        service = std::make_unique<FakeService>(std::move(script));
        NpTest::FakeTransport().bridge_port = service->Port();
        handler = std::make_unique<NpHandler>();
        handler->SetNetCalls(NpTest::FakeNetCalls());
        handler->SetPacing(NpTest::FastPacing(manual_clock));
        handler->RegisterStateCallback(
            [this](s32 user, OrbisNpState state) {
                std::scoped_lock lock{events_mutex};
                events.push_back({user, state});
            },
            nullptr);
    }

    std::vector<Event> Events() {
        std::scoped_lock lock{events_mutex};
        return events;
    }

    std::unique_ptr<FakeService> service;
    std::unique_ptr<NpHandler> handler;
    std::mutex events_mutex;
    std::vector<Event> events;
};

TEST_F(SignIn, UserOneIsSignedInWhenInitializeReturns) {
    Make(LarkNetTest::LoginScript());
    handler->Initialize();

    EXPECT_TRUE(handler->IsPsnSignedIn(1));
    EXPECT_TRUE(handler->WorkerRunning());
    const Libraries::Np::OrbisNpId np_id = handler->GetNpId(1);
    EXPECT_EQ(std::string(np_id.handle.data, 16), std::string(kOnlineId, 16));
    EXPECT_EQ(np_id.handle.term, 0);
    EXPECT_EQ(std::memcmp(handler->GetOnlineId(1).data, kOnlineId, 16), 0);
    EXPECT_EQ(handler->GetAccountId(1), 4242u);
    EXPECT_EQ(handler->GetUserIdByAccountId(4242), 1);
    EXPECT_EQ(handler->GetUserIdByOnlineId(np_id.handle), 1);
    EXPECT_EQ(handler->GetConnectedUsers(), std::vector<s32>{1});
    ASSERT_EQ(Events().size(), 1u);
    EXPECT_EQ(Events()[0].user, 1);
    EXPECT_EQ(Events()[0].state, OrbisNpState::SignedIn);

    // The server link goes to the configured service as this user.
    {
        NpTest::Transport& t = NpTest::FakeTransport();
        std::scoped_lock lock{t.mutex};
        EXPECT_EQ(t.last.server_ipv4, htonl(0x7F000001));
        EXPECT_EQ(t.last.port, htons(31314));
        EXPECT_EQ(t.last.member_name, kOnlineId);
        EXPECT_EQ(t.last.account_secret, kPassword);
        EXPECT_EQ(t.last.server_key, "");
    }
    const auto requests = service->WaitForRequests(1);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].command, 0);  // login

    handler->Shutdown();
    EXPECT_FALSE(handler->IsPsnSignedIn(1));
    EXPECT_FALSE(handler->WorkerRunning());
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(Events()[1].state, OrbisNpState::SignedOut);
}

TEST_F(SignIn, ADropStaysSignedInAndComesBackAfterTwoSecondsWithoutACallback) {
    Make(LarkNetTest::LoginScript(), true);
    handler->Initialize();
    ASSERT_TRUE(handler->IsPsnSignedIn(1));
    const auto marked_at = NpTest::ManualClock::Now();

    service->DropNewest();
    ASSERT_TRUE(NpTest::Eventually([&] { return handler->GetReconnectState(1).has_value(); }));
    const auto entry = *handler->GetReconnectState(1);
    EXPECT_EQ(entry.nextAttempt, marked_at + 2s);
    EXPECT_EQ(entry.backoffMs, 2000);
    EXPECT_TRUE(entry.keepSignedIn);
    // The game keeps reading signed in, with the same ids.
    EXPECT_TRUE(handler->IsPsnSignedIn(1));
    EXPECT_TRUE(handler->IsAnySignedIn());
    EXPECT_EQ(handler->GetAccountId(1), 4242u);
    EXPECT_EQ(std::memcmp(handler->GetNpId(1).handle.data, kOnlineId, 16), 0);
    EXPECT_EQ(handler->GetClient(1), nullptr);

    NpTest::ManualClock::Advance(2s);
    ASSERT_TRUE(NpTest::Eventually([&] { return handler->GetClient(1) != nullptr; }));
    ASSERT_TRUE(NpTest::Eventually([&] { return !handler->GetReconnectState(1).has_value(); }));
    EXPECT_TRUE(handler->IsPsnSignedIn(1));
    EXPECT_EQ(service->Connections(), 2);
    ASSERT_EQ(Events().size(), 1u) << "the reconnection fires no second signed-in event";
}

TEST_F(SignIn, FailedReconnectionsBackOffFourEightSixteenThenThirtySeconds) {
    Make(LarkNetTest::LoginScript(), true);
    NpTest::FakeTransport().bridge_port = 0;  // every attempt fails at the bridge
    // A worker that never wakes on its own keeps the reconnection allowed.
    NpHandler::Pacing pacing = NpTest::FastPacing(true);
    pacing.worker_period = std::chrono::hours(1);
    handler->SetPacing(pacing);
    handler->StartWorker();

    const auto start = NpTest::ManualClock::Now();
    handler->MarkForReconnect(1, true);
    NpTest::ManualClock::Advance(1999ms);
    handler->TryReconnect();
    EXPECT_EQ(NpTest::FakeTransport().bridge_calls, 0) << "not due before 2 s";

    std::vector<s64> gaps;
    auto at = start + 2s;
    for (int attempt = 1; attempt <= 6; ++attempt) {
        NpTest::ManualClock::Set(at);
        handler->TryReconnect();
        EXPECT_EQ(NpTest::FakeTransport().bridge_calls, attempt);
        const auto entry = handler->GetReconnectState(1);
        ASSERT_TRUE(entry.has_value());
        EXPECT_TRUE(entry->keepSignedIn);
        gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(entry->nextAttempt - at).count());
        at = entry->nextAttempt;
    }
    EXPECT_EQ(gaps, (std::vector<s64>{4000, 8000, 16000, 30000, 30000, 30000}));
    EXPECT_TRUE(handler->IsPsnSignedIn(1));
    EXPECT_TRUE(Events().empty());
}

TEST_F(SignIn, ProtocolErrorDuringReconnectionEndsItWithoutAnAttemptOrCallback) {
    Make(LarkNetTest::LoginScript(), true);
    NpHandler::Pacing pacing = NpTest::FastPacing(true);
    pacing.worker_period = std::chrono::hours(1);
    handler->SetPacing(pacing);
    handler->StartWorker();
    handler->MarkForReconnect(1, true);
    EmulatorSettingsImpl::GetInstance().online_disabled = true;
    NpTest::ManualClock::Advance(3s);
    handler->TryReconnect();
    EXPECT_FALSE(handler->GetReconnectState(1).has_value());
    EXPECT_FALSE(handler->IsPsnSignedIn(1));
    EXPECT_EQ(NpTest::FakeTransport().bridge_calls, 0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(SignIn, LogOutDuringADropFiresNothingAndOfAConnectedUserFiresSignedOutOnce) {
    Make(LarkNetTest::LoginScript());
    ASSERT_TRUE(handler->ConnectUserById(1));
    ASSERT_EQ(Events().size(), 1u);

    // What the worker does on a drop.
    handler->DisconnectUser(1, false);
    handler->MarkForReconnect(1, true);
    ASSERT_TRUE(handler->IsPsnSignedIn(1));
    handler->OnUserLoggedOut(1);
    EXPECT_FALSE(handler->IsPsnSignedIn(1));
    EXPECT_EQ(Events().size(), 1u);

    ASSERT_TRUE(handler->ConnectUserById(1));
    ASSERT_EQ(Events().size(), 2u);
    handler->OnUserLoggedOut(1);
    ASSERT_EQ(Events().size(), 3u);
    EXPECT_EQ(Events()[2].state, OrbisNpState::SignedOut);
    EXPECT_FALSE(handler->IsPsnSignedIn(1));
}

TEST_F(SignIn, SignedInElsewhereFiveTimesEndsAfterFourRetries) {
    FakeScript script = LarkNetTest::LoginScript();
    script.replies[0] = LarkNetTest::ReplyBody(6, larknet::LoginReply{});
    Make(script);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(handler->ConnectUserById(1));
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(service->Connections(), 5);
    for (int retry = 1; retry <= 4; ++retry) {
        EXPECT_EQ(NpTest::Count(log, "already signed in elsewhere; asking again in 5 s (" + std::to_string(retry) + "/4)"), 1)
            << log;
    }
    EXPECT_EQ(NpTest::Count(log, "(5/4)"), 0);
    EXPECT_EQ(NpTest::Count(log, "user_id=1 authentication failed (state=6)"), 1) << log;
    EXPECT_FALSE(handler->IsPsnSignedIn(1));
    EXPECT_TRUE(Events().empty());
    EXPECT_FALSE(EmulatorSettingsImpl::GetInstance().online_disabled.load());
}

TEST_F(SignIn, ServerInfoVersionTwoDisablesOnlineForTheRunWithANotice) {
    FakeScript script = LarkNetTest::LoginScript();
    script.server_info_body = {2, 0, 0, 0};
    Make(script);
    ImGui::LarkNetNotify::ClearHistory();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    handler->Initialize();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(EmulatorSettingsImpl::GetInstance().online_disabled.load());
    EXPECT_FALSE(handler->IsPsnSignedIn(1));
    EXPECT_FALSE(handler->WorkerRunning());
    EXPECT_NE(log.find("larkNet protocol version mismatch (server v2, emulator v1); disabling larkNet for this "
                       "run (saved setting unchanged)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("no users connected to larkNet"), std::string::npos);
    EXPECT_NE(out.find("Co-op: Info: larkNet protocol version mismatch (server v2, emulator v1). Please update "
                       "Larkspur. Online features are disabled for this session.\n"),
              std::string::npos)
        << out;
    // No further sign-in starts in this run.
    EXPECT_FALSE(handler->ConnectUserById(1));
    handler->MarkForReconnect(1, true);
    EXPECT_FALSE(handler->GetReconnectState(1).has_value());
}

TEST_F(SignIn, OnlyTheLocalUserConnectsAndOnlyOnce) {
    Make(LarkNetTest::LoginScript());
    EXPECT_FALSE(handler->ConnectUserById(2));
    EXPECT_FALSE(handler->ConnectUserById(0));
    EXPECT_EQ(NpTest::FakeTransport().bridge_calls, 0);
    ASSERT_TRUE(handler->ConnectUserById(1));
    EXPECT_FALSE(handler->ConnectUserById(1)) << "a connected user is not connected again";
    EXPECT_EQ(service->Connections(), 1);
    EXPECT_FALSE(handler->IsPsnSignedIn(2));
    EXPECT_EQ(handler->GetAccountId(2), 0u);
    EXPECT_EQ(handler->GetNpId(2).handle.data[0], 0);
}

TEST_F(SignIn, NoTransportOrNoBridgeLeavesTheUserSignedOut) {
    Make(LarkNetTest::LoginScript());
    NpTest::FakeTransport().transport_ok = false;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(handler->ConnectUserById(1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("user_id=1 no server link to 127.0.0.1:31314"),
              std::string::npos);
    EXPECT_EQ(NpTest::FakeTransport().bridge_calls, 0);

    NpTest::FakeTransport().transport_ok = true;
    NpTest::FakeTransport().bridge_port = 0;
    EXPECT_FALSE(handler->ConnectUserById(1));
    EXPECT_EQ(service->Connections(), 0);
    handler->Initialize();
    EXPECT_FALSE(handler->WorkerRunning()) << "a failed first sign-in is not retried";
}

TEST_F(SignIn, PasswordAndTokenNeverReachTheLog) {
    Make(LarkNetTest::LoginScript(), true);
    testing::internal::CaptureStderr();
    handler->Initialize();
    service->DropNewest();
    ASSERT_TRUE(NpTest::Eventually([&] { return handler->GetReconnectState(1).has_value(); }));
    NpTest::ManualClock::Advance(2s);
    ASSERT_TRUE(NpTest::Eventually([&] { return handler->GetClient(1) != nullptr; }));
    handler->Shutdown();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(Common::Log::ShouldLog(Common::Log::Level::Trace)) << "every level is written";
    ASSERT_NE(log.find("<Debug>"), std::string::npos);
    ASSERT_NE(log.find("signed in npid='lark_user_abcdefghij' accountId=4242"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos);
}

TEST_F(SignIn, StateCallbackHandlesCountFromOne) {
    NpHandler local;
    int calls = 0;
    EXPECT_EQ(local.RegisterStateCallback([&](s32, OrbisNpState) { ++calls; }, nullptr), 1);
    EXPECT_EQ(local.RegisterStateCallback([&](s32, OrbisNpState) { calls += 10; }, nullptr), 2);
    EXPECT_EQ(local.RegisterStateCallback([&](s32, OrbisNpState) { calls += 100; }, nullptr), 3);
    local.UnregisterStateCallback(7);
    local.FireStateCallback(1, OrbisNpState::SignedIn);
    EXPECT_EQ(calls, 111);
    local.UnregisterStateCallback(2);
    local.FireStateCallback(1, OrbisNpState::SignedIn);
    EXPECT_EQ(calls, 212);
}

// A process that signs in and returns from main meets the handler's
// destructor with the worker running: it must end with 0, not abort.
TEST(SignedInChild, ExitsWithZero) {
    const QmTest::ProcessResult result = QmTest::RunProcess({QmTest::BuiltProgram("qm-np-signed-in-child")});
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("signed in and worker running"), std::string::npos) << result.out;
}

} // namespace

namespace {

TEST_F(SignIn, TheSignedInClientAnswersMatchingsSignalingLookUps) {
    FakeScript script = LarkNetTest::LoginScript();
    larknet::RequestSignalingInfosReply reply;
    reply.set_target_npid("Bob-1");
    reply.set_target_ip("127.0.0.9");
    reply.set_target_port(4000);
    script.replies[static_cast<std::uint16_t>(LarkNet::CommandType::RequestSignalingInfos)] =
        LarkNetTest::ReplyBody(0, reply);
    Make(std::move(script));
    u32 address = 0;
    u16 port = 0;
    EXPECT_FALSE(Libraries::Np::NpMatching2::RequestSignalingInfos("Bob-1", &address, &port)) << "not signed in";
    handler->Initialize();
    ASSERT_TRUE(handler->IsPsnSignedIn(1));
    ASSERT_TRUE(NpTest::Eventually([&] { return handler->GetClient(1) && handler->GetClient(1)->IsMatching2Enabled(); }));
    ASSERT_TRUE(Libraries::Np::NpMatching2::RequestSignalingInfos("Bob-1", &address, &port));
    EXPECT_EQ(address, htonl(0x7F000009));
    EXPECT_EQ(port, htons(4000));
    // A handler that goes takes its clients away from matching.
    handler.reset();
    address = 0;
    EXPECT_FALSE(Libraries::Np::NpMatching2::RequestSignalingInfos("Bob-1", &address, &port));
    EXPECT_EQ(address, 0u);
}

} // namespace
