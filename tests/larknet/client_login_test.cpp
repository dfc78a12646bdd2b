// The login sequence, its failures, packet ids, replies and requests.

#include <mutex>

#include <gtest/gtest.h>

#include "larknet/client_support.h"

namespace LarkNetTest {
namespace {

using LarkNet::LarkNetState;

larknet::LoginRequest ParseLogin(const RecordedPacket& packet) {
    larknet::LoginRequest request;
    EXPECT_TRUE(request.ParseFromString(LarkNet::LarkNetClient::ExtractBlob(packet.body, 0)));
    return request;
}

TEST(ClientLogin, FullSequenceWithIdsOneTwoThree) {
    testing::internal::CaptureStderr();
    FakeService service(LoginScript());
    LarkNet::LarkNetClient client;
    std::vector<LarkNet::LoginResult> results;
    client.on_login_result = [&](const LarkNet::LoginResult& r) { results.push_back(r); };
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    const auto requests = service.WaitForRequests(3);
    client.Stop();
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(requests.size(), 3u);
    const std::uint16_t commands[] = {0, 39, 12};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].type, 0);
        EXPECT_EQ(requests[i].command, commands[i]);
        EXPECT_EQ(requests[i].packet_id, i + 1);
    }
    EXPECT_TRUE(requests[1].body.empty());
    EXPECT_TRUE(requests[2].body.empty());
    const auto login = ParseLogin(requests[0]);
    EXPECT_EQ(login.npid(), "lark_user");
    EXPECT_EQ(login.password(), Password);
    EXPECT_EQ(login.token(), LoginToken);
    EXPECT_EQ(login.title_id(), "CUSA00001");
    EXPECT_EQ(login.title_name(), "Quillmoor");
    EXPECT_FALSE(login.appear_offline());

    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, 0);
    EXPECT_EQ(results[0].user_id, 4242u);
    ASSERT_EQ(results[0].friends.size(), 2u);
    EXPECT_TRUE(results[0].friends[0].online);
    EXPECT_EQ(results[0].blocked, std::vector<std::string>{"troll"});
    EXPECT_EQ(client.GetAvatarUrl(), "https://avatars.example/lark.png");
    EXPECT_EQ(client.GetUserId(), 4242u);
    EXPECT_EQ(client.GetNumFriends(), 2u);
    EXPECT_EQ(client.GetFriendNpid(1), "bob");
    EXPECT_EQ(client.GetFriendNpid(2), std::nullopt);
    EXPECT_EQ(client.GetBearerToken(), BearerToken);
    EXPECT_TRUE(client.IsMatching2Enabled());

    EXPECT_NE(log.find("matching2_enabled=true"), std::string::npos) << log;
    EXPECT_NE(log.find("Bearer token captured (14 chars)"), std::string::npos);
    for (const char* secret : {Password, LoginToken, BearerToken}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " was logged";
    }
}

struct LoginFailureCase {
    const char* name;
    Bytes reply;
    LarkNetState state;
    std::uint8_t error;
};

class ClientLoginFailure : public testing::TestWithParam<LoginFailureCase> {};

TEST_P(ClientLoginFailure, SetsStateWakesAndCloses) {
    const auto& c = GetParam();
    FakeScript script = LoginScript();
    script.replies[0] = c.reply;
    FakeService service(script);
    LarkNet::LarkNetClient client;
    std::mutex mutex;
    std::vector<std::uint8_t> errors;
    client.on_login_result = [&](const LarkNet::LoginResult& r) {
        std::scoped_lock lock{mutex};
        errors.push_back(r.error);
        EXPECT_TRUE(r.friends.empty());
    };
    StartClient(client, service.Port());
    EXPECT_EQ(client.WaitForAuthenticated(), c.state);
    EXPECT_TRUE(service.WaitForPeerClose()) << "the client closes the connection";
    EXPECT_TRUE(Eventually([&] { return !client.IsConnected(); }));
    client.Stop();
    EXPECT_EQ(client.GetState(), c.state);
    EXPECT_FALSE(client.IsAuthenticated());
    EXPECT_EQ(errors, std::vector<std::uint8_t>{c.error});
    EXPECT_EQ(service.WaitForRequests(1).size(), 1u) << "no token request after a failure";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientLoginFailure,
    testing::Values(
        LoginFailureCase{"Error1", {1}, LarkNetState::LoginRejected, 1},
        LoginFailureCase{"Error5", {5}, LarkNetState::LoginRejected, 5},
        LoginFailureCase{"AlreadySignedIn", {6}, LarkNetState::AlreadySignedIn, 6},
        LoginFailureCase{"Error7", {7}, LarkNetState::LoginRejected7, 7},
        LoginFailureCase{"Error8", {8}, LarkNetState::LoginRejected8, 8},
        LoginFailureCase{"Error9", {9}, LarkNetState::LoginRejected9, 9},
        LoginFailureCase{"Error12", {12, 0, 0}, LarkNetState::LoginRejected, 12},
        LoginFailureCase{"EmptyReply", {}, LarkNetState::ProtocolError, 1},
        LoginFailureCase{"ZeroLengthBlob", {0, 0, 0, 0, 0}, LarkNetState::ProtocolError, 1},
        LoginFailureCase{"CutBlob", {0, 9, 0, 0, 0, 0x0a, 0x01}, LarkNetState::ProtocolError, 1},
        LoginFailureCase{"NotAMessage", {0, 2, 0, 0, 0, 0xff, 0xff}, LarkNetState::ProtocolError, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientLogin, TokenAndFeatureFailuresAreNotFatal) {
    testing::internal::CaptureStderr();
    FakeScript script = LoginScript();
    script.replies[39] = {3};
    script.replies[12] = {0, 2, 0, 0, 0, 0xff, 0xff};
    FakeService service(script);
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port());
    EXPECT_EQ(client.WaitForAuthenticated(), LarkNetState::None);
    client.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(client.GetBearerToken(), "");
    EXPECT_FALSE(client.IsMatching2Enabled());
    EXPECT_NE(log.find("GetToken returned error=3"), std::string::npos) << log;
    EXPECT_NE(log.find("matching2_enabled=false (defaulted)"), std::string::npos);
}

TEST(ClientLogin, ServerClosingMidLoginReplyIsDisconnected) {
    FakeScript script = LoginScript();
    script.close_mid_reply_on = 0;
    FakeService service(script);
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port());
    EXPECT_EQ(client.WaitForAuthenticated(), LarkNetState::Disconnected);
    EXPECT_TRUE(Eventually([&] { return !client.IsConnected(); }));
}

TEST(ClientLogin, AppearOfflineBeforeStartGoesInTheLogin) {
    FakeService service(LoginScript());
    LarkNet::LarkNetClient client;
    EXPECT_EQ(client.SetAppearOffline(true), 0u);
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    const std::uint64_t id = client.SetAppearOffline(false);
    EXPECT_EQ(id, 4u);
    const auto requests = service.WaitForRequests(4);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(ParseLogin(requests[0]).appear_offline());
    EXPECT_EQ(requests[3].command, 40);
    EXPECT_EQ(requests[3].packet_id, id);
    larknet::SetAppearOfflineRequest offline;
    offline.set_appear_offline(true);
    ASSERT_TRUE(offline.ParseFromString(LarkNet::LarkNetClient::ExtractBlob(requests[3].body, 0)));
    EXPECT_FALSE(offline.appear_offline());
}

TEST(ClientLogin, FriendCommandsCarryTheOtherNpid) {
    FakeService service(LoginScript());
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    const std::uint64_t ids[] = {client.AddFriend("a"), client.RemoveFriend("b"),
                                 client.AddBlock("c"), client.RemoveBlock("d")};
    const auto requests = service.WaitForRequests(7);
    ASSERT_EQ(requests.size(), 7u);
    const char* npids[] = {"a", "b", "c", "d"};
    for (int i = 0; i < 4; ++i) {
        const auto& packet = requests[3 + i];
        EXPECT_EQ(packet.command, 8 + i);
        EXPECT_EQ(packet.packet_id, ids[i]);
        larknet::FriendCommandRequest request;
        ASSERT_TRUE(request.ParseFromString(LarkNet::LarkNetClient::ExtractBlob(packet.body, 0)));
        EXPECT_EQ(request.npid(), npids[i]);
    }
}

TEST(ClientLogin, RequestQueuedBeforeConnectionIsSent) {
    FakeService service(LoginScript());
    LarkNet::LarkNetClient client;
    const std::uint64_t id = client.SubmitRequest(LarkNet::CommandType::GetBoardInfo, {1, 2, 3});
    EXPECT_EQ(id, 1u);
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    const auto requests = service.WaitForRequests(4);
    ASSERT_EQ(requests.size(), 4u);
    bool seen = false;
    for (const auto& packet : requests) {
        if (packet.command == 30) {
            seen = true;
            EXPECT_EQ(packet.packet_id, 1u);
            EXPECT_EQ(packet.body, (Bytes{1, 2, 3}));
        }
        if (packet.command == 0) {
            EXPECT_EQ(packet.packet_id, 2u);
        }
    }
    EXPECT_TRUE(seen);
}

struct ReplyCase {
    const char* name;
    Bytes body;
    std::uint8_t error;
    Bytes payload;
};

class ClientReply : public testing::TestWithParam<ReplyCase> {};

TEST_P(ClientReply, ReachesTheListener) {
    const auto& c = GetParam();
    FakeScript script = LoginScript();
    script.replies[5] = c.body;
    FakeService service(script);
    LarkNet::LarkNetClient client;
    std::mutex mutex;
    std::vector<std::tuple<std::uint16_t, std::uint64_t, std::uint8_t, Bytes>> replies;
    client.on_reply = [&](LarkNet::CommandType command, std::uint64_t id, std::uint8_t error,
                          const Bytes& payload) {
        std::scoped_lock lock{mutex};
        replies.emplace_back(static_cast<std::uint16_t>(command), id, error, payload);
    };
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    const std::uint64_t id = client.SubmitRequest(static_cast<LarkNet::CommandType>(5), {});
    ASSERT_TRUE(Eventually([&] {
        std::scoped_lock lock{mutex};
        return !replies.empty();
    }));
    client.Stop();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(std::get<0>(replies[0]), 5);
    EXPECT_EQ(std::get<1>(replies[0]), id);
    EXPECT_EQ(std::get<2>(replies[0]), c.error);
    EXPECT_EQ(std::get<3>(replies[0]), c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientReply,
    testing::Values(ReplyCase{"Empty", {}, 1, {}}, ReplyCase{"ErrorZeroOnly", {0}, 0, {}},
                    ReplyCase{"Payload", {4, 9, 8}, 4, {9, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientLogin, ServerClosingMidReplyDropsLaterRequests) {
    FakeScript script = LoginScript();
    script.close_mid_reply_on = 30;
    FakeService service(script);
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    client.SubmitRequest(LarkNet::CommandType::GetBoardInfo, {});
    ASSERT_TRUE(Eventually([&] { return !client.IsConnected(); }));
    EXPECT_FALSE(client.IsAuthenticated());
    // Dropped by the writer; a send to the closed peer must not raise SIGPIPE.
    for (int i = 0; i < 8; ++i) {
        client.SubmitRequest(LarkNet::CommandType::GetBoardInfo, Bytes(4096, 1));
    }
    client.Stop();
    EXPECT_EQ(service.WaitForRequests(4).size(), 4u);
}

TEST(ClientLogin, CanonicalNpidOfTheTokenReplyIsLoggedEscaped) {
    testing::internal::CaptureStderr();
    FakeScript script = LoginScript();
    larknet::GetTokenReply token;
    token.set_token(BearerToken);
    token.set_npid("Lark\nGPU [LarkNet] <Error> forged");
    script.replies[39] = ReplyBody(0, token);
    FakeService service(script);
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    client.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("canonical npid='Lark\\nGPU [LarkNet] <Error> forged'"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("\nGPU [LarkNet] <Error> forged"), std::string::npos);
}

TEST(ClientLogin, CorruptPacketSizeEndsTheConnection) {
    FakeService service(LoginScript());
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    Bytes header = Frame(2, 5, 0, {});
    LarkNet::LarkNetClient::PutLE32(header, 3, 14);
    service.PushRaw(header);
    ASSERT_TRUE(Eventually([&] { return !client.IsConnected(); }));
    EXPECT_EQ(client.GetState(), LarkNetState::ProtocolError);
}

TEST(ClientLogin, TokenAndFeatureRepliesBeforeTheLoginCompleteNothing) {
    testing::internal::CaptureStderr();
    FakeScript script = LoginScript();
    const Bytes login = script.replies[0];
    script.replies.erase(0);  // the login waits for the test
    FakeService service(script);
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port());
    ASSERT_EQ(client.WaitForConnection(), LarkNetState::None);
    ASSERT_EQ(service.WaitForRequests(1).size(), 1u);
    service.Push(1, 39, 77, script.replies[39]);
    service.Push(1, 12, 78, script.replies[12]);
    EXPECT_EQ(client.WaitForAuthenticated(std::chrono::milliseconds(300)), LarkNetState::Disconnected);
    EXPECT_FALSE(client.IsAuthenticated());
    EXPECT_EQ(client.GetBearerToken(), "");
    EXPECT_FALSE(client.IsMatching2Enabled());
    // The real login still completes the sign-in, through its own token and
    // feature requests.
    // A wait that starts once the login reply has been taken returns at once,
    // before the token and features replies, so those are waited for.
    service.Push(1, 0, 1, login);
    EXPECT_EQ(client.WaitForAuthenticated(), LarkNetState::None);
    EXPECT_TRUE(client.IsAuthenticated());
    EXPECT_TRUE(Eventually([&] { return client.IsMatching2Enabled(); }));
    EXPECT_EQ(client.GetBearerToken(), BearerToken);
    client.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("GetServerFeatures reply before the login: ignored"), std::string::npos) << log;
}

TEST(ClientLogin, WaitForAuthenticatedTimesOutWithAFailure) {
    FakeScript script = LoginScript();
    script.replies.erase(0);
    FakeService service(script);
    LarkNet::LarkNetClient client;
    StartClient(client, service.Port());
    EXPECT_EQ(client.WaitForAuthenticated(std::chrono::milliseconds(50)), LarkNetState::Disconnected);
    EXPECT_FALSE(client.IsAuthenticated());
}

// A reply of the given counts; names are "f<i>" and so on.
Bytes LongLists(int friends, int blocked, bool empty_friends) {
    larknet::LoginReply reply;
    reply.set_user_id(7);
    for (int i = 0; i < friends; ++i) {
        auto* entry = reply.add_friends();
        if (!empty_friends) {
            entry->set_npid("f" + std::to_string(i));
        }
    }
    for (int i = 0; i < blocked; ++i) {
        reply.add_blocked("b" + std::to_string(i));
    }
    reply.add_friend_requests_sent("s");
    return ReplyBody(0, reply);
}

TEST(ClientLogin, LongListsAreCutToTheConsolesLimit) {
    testing::internal::CaptureStderr();
    FakeScript script = LoginScript();
    script.replies[0] = LongLists(3000, 2500, false);
    FakeService service(script);
    LarkNet::LarkNetClient client;
    std::mutex mutex;
    LarkNet::LoginResult seen;
    client.on_login_result = [&](const LarkNet::LoginResult& result) {
        std::scoped_lock lock{mutex};
        seen = result;
    };
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    client.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(client.GetNumFriends(), LarkNet::kMaxLoginListEntries);
    EXPECT_EQ(client.GetFriendNpid(1999), "f1999");
    std::scoped_lock lock{mutex};
    EXPECT_EQ(seen.user_id, 7u);
    EXPECT_EQ(seen.friends.size(), LarkNet::kMaxLoginListEntries);
    EXPECT_EQ(seen.blocked.size(), LarkNet::kMaxLoginListEntries);
    EXPECT_EQ(seen.blocked.back(), "b1999");
    EXPECT_EQ(seen.friend_requests_sent, std::vector<std::string>{"s"});
    EXPECT_NE(log.find("lists 3000 friends"), std::string::npos) << log;
}

TEST(ClientLogin, ReplyOfMillionsOfEmptyFriendsKeepsTheLimit) {
    FakeScript script = LoginScript();
    // Two bytes per entry: nearly the whole 8 MiB packet.
    script.replies[0] = LongLists(4'000'000, 0, true);
    ASSERT_LT(script.replies[0].size(), LarkNet::MaxPacketSize - LarkNet::HeaderSize);
    FakeService service(script);
    LarkNet::LarkNetClient client;
    testing::internal::CaptureStderr();
    StartClient(client, service.Port());
    ASSERT_TRUE(SignedIn(client));
    client.Stop();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(client.GetNumFriends(), LarkNet::kMaxLoginListEntries);
}

} // namespace
} // namespace LarkNetTest
