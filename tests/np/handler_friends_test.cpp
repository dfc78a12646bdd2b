// NpHandler's friend state, friend and block requests and web-API push events,
// signed in to the online service's fake on 127.0.0.1: the login reply seeds
// the state, the fake's pushed notifications keep it, the requests reach the
// fake. Then the start-up probe of a named service that no link can reach.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/settings.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_web_api_push.h"
#include "gpu/shim/net_glue.h"
#include "larknet/client_support.h"
#include "larknet/fake_service.h"
#include "np/np_rig.h"
#include "support/scoped_env.h"

namespace {

using Libraries::Np::NpHandler;
using LarkNetTest::Bytes;
using LarkNetTest::FakeScript;
using LarkNetTest::FakeService;
using Snapshot = NpHandler::FriendListSnapshot;

// What the friend requests return for a user who is not signed in, whether the client still waits
// for its login reply or there is no client.
constexpr s32 kSignedOut = static_cast<s32>(0x80550006);

// A shown notice cut down to what the cases compare. The kinds used here are 0 for friend
// requests, 1 for a new friend, 2 for a lost one, 3 for a friend coming online and 4 for a version
// mismatch.
struct Notice {
    u32 kind;
    std::string text;
    bool operator==(const Notice&) const = default;
};

// Keeps the order of the history, oldest first; the notification case relies on this when it drops
// the last one.
std::vector<Notice> Notices() {
    std::vector<Notice> notices;
    for (const auto& entry : ImGui::LarkNetNotify::GetHistory()) {
        notices.push_back({entry.kind, entry.text});
    }
    return notices;
}

// The friends as "id:1" / "id:0" texts, for comparison.
std::vector<std::string> FriendsOf(const Snapshot& snapshot) {
    std::vector<std::string> out;
    for (const auto& entry : snapshot.friends) {
        out.push_back(entry.onlineId + (entry.online ? ":1" : ":0"));
    }
    return out;
}

// Order counts in all four lists, so a state with the same names in another order is different. Of
// a friend, only the id and the online flag are compared.
bool Same(const Snapshot& a, const Snapshot& b) {
    return FriendsOf(a) == FriendsOf(b) && a.requestsReceived == b.requestsReceived &&
           a.requestsSent == b.requestsSent && a.blocked == b.blocked;
}

std::string Describe(const Snapshot& s) {
    return fmt::format("friends [{}] received [{}] sent [{}] blocked [{}]", fmt::join(FriendsOf(s), ","),
                       fmt::join(s.requestsReceived, ","), fmt::join(s.requestsSent, ","),
                       fmt::join(s.blocked, ","));
}

/// The login of these cases: friends ally (online) and bob, three received
/// requests, one sent, one block.
FakeScript FriendScript(std::vector<std::string> received = {"rita", "ravi", "rosa"}) {
    // Starts from the ordinary login script and replaces only the reply to command 0, the login.
    FakeScript script = LarkNetTest::LoginScript();
    larknet::LoginReply login;
    login.set_user_id(4242);
    auto* ally = login.add_friends();
    ally->set_npid("ally");
    ally->set_online(true);
    // No online flag is set, and an unset protobuf bool reads as false, so bob starts offline.
    login.add_friends()->set_npid("bob");
    for (const std::string& id : received) {
        login.add_friend_requests_received(id);
    }
    login.add_friend_requests_sent("sam");
    login.add_blocked("troll");
    script.replies[0] = LarkNetTest::ReplyBody(0, login);
    return script;
}

// Must match FriendScript with its default argument; SignInSeeded waits until the handler shows
// just this state.
Snapshot Seeded() {
    return {{{"ally", true}, {"bob", false}}, {"rita", "ravi", "rosa"}, {"sam"}, {"troll"}};
}

template <typename Message>
Bytes Blob(const Message& message) {
    return LarkNet::MakeProtoPayload(message);
}

// Holds one fake service and one handler signed in to it as user 1. Settings, notices, push events
// and the fake transport belong to the process, so each case starts by putting them into a known
// state.
class Friends : public testing::Test {
protected:
    void SetUp() override {
        EmulatorSettingsImpl::GetInstance().online_disabled = false;
        NpTest::FakeTransport().transport_ok = true;
        ImGui::LarkNetNotify::ClearHistory();
        // Taking the events empties the queue, so those left by an earlier case cannot be counted
        // in this one.
        Libraries::Np::NpWebApi::TakePushEvents();
    }
    void TearDown() override {
        // The handler goes while the service it talks to still exists.
        handler.reset();
        EmulatorSettingsImpl::GetInstance().online_disabled = false;
    }

    // The order matters: the service must exist before its port can be given to the transport, and
    // the net calls and the pacing must be set before Initialize connects. A case that signs in
    // more than once resets the handler first, since this replaces the service under it.
    void SignIn(FakeScript script) {
        service = std::make_unique<FakeService>(std::move(script));
        NpTest::FakeTransport().bridge_port = service->Port();
        handler = std::make_unique<NpHandler>();
        handler->SetNetCalls(NpTest::FakeNetCalls());
        handler->SetPacing(NpTest::FastPacing(false));
        handler->Initialize();
        ASSERT_TRUE(handler->IsPsnSignedIn(1));
    }

    /// Signed in with the friend script, the state seeded.
    void SignInSeeded() {
        SignIn(FriendScript());
        // Polled because the handler may take in the friend lists on another thread.
        ASSERT_TRUE(NpTest::Eventually([&] { return Same(handler->GetFriendList(1), Seeded()); }))
            << Describe(handler->GetFriendList(1));
        // Drops the notice about the three pending requests, so that a case finds only its own.
        ImGui::LarkNetNotify::ClearHistory();
    }

    // The types used here are 5 for a friend request, 6 for a new friend, 7 for a lost one, 8 for
    // a status change and 17 for a web-API push event.
    void Notify(u16 type, const Bytes& body) { service->Push(2, type, 0, body); }

    /// The friend commands (8 to 11) the fake received: command and online id.
    std::vector<std::pair<u16, std::string>> FriendCommands(std::size_t count) {
        std::vector<std::pair<u16, std::string>> out;
        NpTest::Eventually([&] {
            // Each poll looks at the whole list of requests again, so what the poll before
            // collected has to go or it would be counted twice.
            out.clear();
            for (const auto& packet : service->WaitForRequests(0)) {
                if (packet.command >= 8 && packet.command <= 11) {
                    larknet::FriendCommandRequest request;
                    // The message starts four bytes into the body.
                    EXPECT_TRUE(request.ParseFromArray(packet.body.data() + 4,
                                                       static_cast<int>(packet.body.size()) - 4));
                    out.emplace_back(packet.command, request.npid());
                }
            }
            return out.size() >= count;
        });
        // Returned even when the time ran out with fewer than count, so the caller's comparison
        // prints what did arrive.
        return out;
    }

    std::unique_ptr<FakeService> service;
    // Declared after service and so destroyed before it.
    std::unique_ptr<NpHandler> handler;
};

TEST_F(Friends, TheLoginSeedsTheStateAndCountsReceivedRequestsInOneNotice) {
    struct Case {
        std::vector<std::string> received;
        std::vector<Notice> notices;
    };
    // Three requests make one notice with their number, not three notices, and no request makes
    // none at all.
    const Case cases[] = {
        {{"rita", "ravi", "rosa"}, {{0, "3 pending friend request(s)"}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received.size());
        ImGui::LarkNetNotify::ClearHistory();
        SignIn(FriendScript(c.received));
        Snapshot expected = Seeded();
        expected.requestsReceived = c.received;
        ASSERT_TRUE(NpTest::Eventually([&] { return Same(handler->GetFriendList(1), expected); }))
            << Describe(handler->GetFriendList(1));
        EXPECT_EQ(Notices(), c.notices);
        EXPECT_EQ(handler->GetNumFriends(1), 2);
        EXPECT_EQ(handler->GetFriendNpid(1, 1), "bob");
        // Two friends fill the indexes 0 and 1, so 2 is the first one past the end. The next check
        // asks for a user who has no client. Both give no value rather than an empty name.
        EXPECT_EQ(handler->GetFriendNpid(1, 2), std::nullopt);
        EXPECT_EQ(handler->GetFriendNpid(2, 0), std::nullopt);
        handler.reset();
    }
}

TEST_F(Friends, AFailedLoginResultKeepsTheEarlierSnapshotWithoutANotice) {
    SignInSeeded();
    // The failed result carries friends and requests of its own. If any were taken over, the state
    // would change, and the two requests would also raise a notice.
    LarkNet::LoginResult failed;
    failed.error = 5;
    failed.friends = {{"mallory", true}};
    failed.friend_requests_received = {"a", "b"};
    // Called directly on this thread, so the state can be checked at once without polling.
    handler->OnLoginResult(1, failed);
    EXPECT_TRUE(Same(handler->GetFriendList(1), Seeded())) << Describe(handler->GetFriendList(1));
    EXPECT_TRUE(Notices().empty());
}

TEST_F(Friends, EachPushedNotificationChangesTheStateAndPushesItsNotice) {
    struct Case {
        const char* name;
        u16 type;
        Bytes body;
        std::vector<Notice> notices;
        Snapshot expected;
    };
    larknet::NotifyFriendQuery query_new;
    query_new.set_from_npid("carol");
    larknet::NotifyFriendQuery query_again;
    query_again.set_from_npid("rita");
    larknet::NotifyFriendNew new_from_request;
    new_from_request.set_npid("ravi");
    new_from_request.set_online(true);
    larknet::NotifyFriendNew new_known;
    new_known.set_npid("bob");
    new_known.set_online(true);
    larknet::NotifyFriendLost lost;
    lost.set_npid("ally");
    larknet::NotifyFriendStatus online;
    online.set_npid("bob");
    online.set_online(true);
    larknet::NotifyFriendStatus offline;
    // The online flag stays unset and so reads as false: ally goes offline.
    offline.set_npid("ally");
    larknet::NotifyFriendStatus stranger;
    stranger.set_npid("dave");
    stranger.set_online(true);

    const Snapshot seeded = Seeded();
    // Builds an expected state as the seeded one plus a single change, so that each case spells
    // out only what its notification alters.
    auto with = [&](auto change) {
        Snapshot s = seeded;
        change(s);
        return s;
    };
    // The less obvious rules: a repeated request raises its notice again but is listed once; a new
    // friend who had asked leaves the received requests; a friend already known is updated in
    // place, not added twice; going offline is silent; and an online status for somebody unknown
    // adds them as a friend.
    const Case cases[] = {
        {"query", 5, Blob(query_new), {{0, "Friend request from carol"}},
         with([](Snapshot& s) { s.requestsReceived.push_back("carol"); })},
        {"repeated query", 5, Blob(query_again), {{0, "Friend request from rita"}}, seeded},
        {"new friend who asked", 6, Blob(new_from_request), {{1, "ravi is now your friend"}},
         with([](Snapshot& s) {
             s.friends.push_back({"ravi", true});
             s.requestsReceived = {"rita", "rosa"};
         })},
        {"new friend known", 6, Blob(new_known), {{1, "bob is now your friend"}},
         with([](Snapshot& s) { s.friends[1].online = true; })},
        {"lost", 7, Blob(lost), {{2, "ally removed you as a friend"}},
         with([](Snapshot& s) { s.friends.erase(s.friends.begin()); })},
        {"online", 8, Blob(online), {{3, "bob is online"}}, with([](Snapshot& s) { s.friends[1].online = true; })},
        {"offline", 8, Blob(offline), {}, with([](Snapshot& s) { s.friends[0].online = false; })},
        {"status of a stranger", 8, Blob(stranger), {{3, "dave is online"}},
         with([](Snapshot& s) { s.friends.push_back({"dave", true}); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInSeeded();
        Notify(c.type, c.body);
        ASSERT_TRUE(NpTest::Eventually([&] {
            // At least the expected notices, as the state alone may be right before the notice is
            // there. For the repeated query it is right from the start. Surplus notices are caught
            // by the exact count after the marker.
            return Same(handler->GetFriendList(1), c.expected) && Notices().size() >= c.notices.size();
        })) << Describe(handler->GetFriendList(1));
        // A marker behind it: the notification was handled once it is.
        larknet::NotifyFriendLost marker;
        // Nobody has this name in any list, so the marker adds a notice but leaves the friend
        // state alone. Without it, a case that expects no notice, such as going offline, could
        // pass before a wrong one arrived.
        marker.set_npid("nobody");
        Notify(7, Blob(marker));
        ASSERT_TRUE(NpTest::Eventually([&] { return Notices().size() == c.notices.size() + 1; }));
        std::vector<Notice> notices = Notices();
        // Takes the marker's own notice off the end again.
        notices.pop_back();
        EXPECT_EQ(notices, c.notices);
        EXPECT_TRUE(Same(handler->GetFriendList(1), c.expected)) << Describe(handler->GetFriendList(1));
        handler.reset();
    }
}

TEST_F(Friends, RequestsReachTheServiceAndChangeTheStateAtOnce) {
    SignInSeeded();
    // A request to somebody who already asked: sent, nothing changes.
    EXPECT_EQ(handler->SendFriendRequest(1, "rita"), 0);
    // Checked without polling: the state has to be right by the time the call returns, not when
    // the service answers.
    EXPECT_TRUE(Same(handler->GetFriendList(1), Seeded()));
    EXPECT_EQ(handler->SendFriendRequest(1, "sam"), 0);
    EXPECT_TRUE(Same(handler->GetFriendList(1), Seeded()));
    EXPECT_EQ(handler->SendFriendRequest(1, "erin"), 0);
    // Blocking a friend twice: one block, no friend and no request left.
    EXPECT_EQ(handler->BlockUser(1, "bob"), 0);
    // The second block is still sent, which is why 10 with bob appears twice in the list below.
    EXPECT_EQ(handler->BlockUser(1, "bob"), 0);
    // rosa was no friend but had asked to be one; blocking her removes that request.
    EXPECT_EQ(handler->BlockUser(1, "rosa"), 0);
    EXPECT_EQ(handler->RemoveFriend(1, "ally"), 0);
    EXPECT_EQ(handler->UnblockUser(1, "troll"), 0);

    // From the seeded state: bob is blocked and ally removed, which leaves no friends; rosa's
    // request is gone; erin joins sam; and troll is unblocked while bob and rosa take his place.
    const Snapshot expected{{}, {"rita", "ravi"}, {"sam", "erin"}, {"bob", "rosa"}};
    EXPECT_TRUE(Same(handler->GetFriendList(1), expected)) << Describe(handler->GetFriendList(1));
    // Eight calls make eight packets in call order, including the three that changed nothing here:
    // rita, sam and the second block of bob.
    const std::vector<std::pair<u16, std::string>> sent{{8, "rita"},  {8, "sam"},  {8, "erin"},  {10, "bob"},
                                                        {10, "bob"}, {10, "rosa"}, {9, "ally"}, {11, "troll"}};
    EXPECT_EQ(FriendCommands(sent.size()), sent);
}

TEST_F(Friends, AClientNotSignedInAndAUserWithoutOneSendNothing) {
    FakeScript script = LarkNetTest::LoginScript();
    script.replies.erase(0);  // the login is never answered
    service = std::make_unique<FakeService>(std::move(script));
    handler = std::make_unique<NpHandler>();
    auto client = std::make_shared<LarkNet::LarkNetClient>();
    // Gives user 1 a client that is connected but not signed in. User 2 gets none, so the loop
    // below covers both ways of being signed out.
    handler->AdoptClient(1, client);
    LarkNetTest::StartClient(*client, service->Port());
    // Waiting for the login packet first makes the later count of 1 mean that nothing else was
    // sent.
    ASSERT_EQ(service->WaitForRequests(1).size(), 1u);  // the login

    for (const s32 user : {1, 2}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(handler->SendFriendRequest(user, "erin"), kSignedOut);
        EXPECT_EQ(handler->RemoveFriend(user, "ally"), kSignedOut);
        EXPECT_EQ(handler->BlockUser(user, "bob"), kSignedOut);
        EXPECT_EQ(handler->UnblockUser(user, "troll"), kSignedOut);
        EXPECT_TRUE(Same(handler->GetFriendList(user), {}));
    }
    // A packet that must not come cannot be waited for, so a stray one is given a little time to
    // arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(service->WaitForRequests(0).size(), 1u) << "only the login";
    client->Stop();
}

TEST_F(Friends, NotificationsForUnknownOrSignedOutUsersChangeNothing) {
    SignInSeeded();
    // User 7 has no client. The callbacks are called directly, as the service would have no
    // connection on which to send them.
    handler->OnFriendQuery(7, {"carol"});
    handler->OnFriendNew(7, {"carol", true});
    handler->OnFriendStatus(7, {"carol", true, 0});
    handler->OnWebApiPushEvent(7, {"sessionInvitation", 0, "", "", "x", "", {{"sessionId", "s"}}});
    EXPECT_TRUE(Same(handler->GetFriendList(7), {}));
    EXPECT_TRUE(handler->GetPendingInvitations(7).empty());

    handler->Shutdown();
    // Shutdown drops the friend state along with the client, so the seeded lists must be gone.
    EXPECT_TRUE(Same(handler->GetFriendList(1), {})) << "erased with the client";
    // A callback that arrives after the shutdown must not bring the user's state back.
    handler->OnFriendNew(1, {"carol", true});
    handler->OnLoginResult(1, {});
    EXPECT_TRUE(Same(handler->GetFriendList(1), {}));
    // Covers both halves: neither the unknown user nor the one who was shut down may raise a
    // notice or queue an event.
    EXPECT_TRUE(Notices().empty());
    EXPECT_TRUE(Libraries::Np::NpWebApi::TakePushEvents().empty());
}

TEST_F(Friends, PushEventsAreQueuedAndSessionInvitationsAlsoRecorded) {
    SignInSeeded();
    // Longer than the 16 characters an online id holds, to tell the two uses apart: the queued
    // event carries the cut id, the pending invitation the full text.
    const std::string sender = "sender_of_20_chars__";
    ASSERT_EQ(sender.size(), 20u);
    LarkNetTest::PushEventWriter invitation;
    // The fields go in this order: service name, label, data type, data, sender, receiver, then
    // the number of pairs and the pairs themselves. The NUL inside the data must survive, so its
    // length is given explicitly.
    invitation.Text("sessionInvitation").U32(3).Text("type:x").Text(std::string("da\0ta", 5)).Text(sender)
        .Text("")
        .U32(2).Text("invitationId").Text("inv-7").Text("sessionId").Text("sess-7");
    LarkNetTest::PushEventWriter other;
    other.Text("np:other").U32(9).Text("").Text("").Text("").Text("to_me").U32(0);
    Notify(17, invitation.bytes);
    Notify(17, other.bytes);

    std::vector<Libraries::Np::NpWebApi::PushEventInput> events;
    ASSERT_TRUE(NpTest::Eventually([&] {
        // Taking removes the events from the queue, so they are gathered across polls; the two may
        // arrive in different ones.
        for (auto& event : Libraries::Np::NpWebApi::TakePushEvents()) {
            events.push_back(std::move(event));
        }
        return events.size() >= 2;
    }));
    ASSERT_EQ(events.size(), 2u);
    const auto& first = events[0];
    EXPECT_EQ(first.user_id, 1);
    EXPECT_EQ(first.service_name, "sessionInvitation");
    EXPECT_EQ(first.service_label, 3u);
    EXPECT_EQ(first.data_type, "type:x");
    EXPECT_EQ(first.data, std::string("da\0ta", 5));
    ASSERT_TRUE(first.from.has_value());
    // Sixteen characters fill data without a zero byte, so the length has to be given. The
    // terminator is the separate term.
    EXPECT_EQ(std::string(first.from->data, 16), sender.substr(0, 16));
    EXPECT_EQ(first.from->term, 0);
    // The receiver was sent as an empty text, which becomes no id rather than an empty one. In the
    // second event the same holds for the sender.
    EXPECT_FALSE(first.to.has_value());
    const std::vector<std::pair<std::string, std::string>> pairs{{"invitationId", "inv-7"},
                                                                 {"sessionId", "sess-7"}};
    EXPECT_EQ(first.extended_data, pairs);
    const auto& second = events[1];
    EXPECT_EQ(second.service_name, "np:other");
    EXPECT_FALSE(second.from.has_value());
    ASSERT_TRUE(second.to.has_value());
    EXPECT_STREQ(second.to->data, "to_me");

    const auto pending = handler->GetPendingInvitations(1);
    ASSERT_EQ(pending.size(), 1u) << "only the session invitation";
    EXPECT_EQ(pending[0].invitationId, "inv-7");
    EXPECT_EQ(pending[0].sessionId, "sess-7");
    EXPECT_EQ(pending[0].fromOnlineId, sender);
    // The pairs in the event hold only the two ids, and validUntil stays 0.
    EXPECT_EQ(pending[0].validUntil, 0);
}

// A UDP port held by a socket of its own (no address reuse), so the peer
// transport cannot bind it.
class HeldUdpPort {
public:
    // Binds with port 0, so the system picks a free port, and getsockname then tells which one.
    // Binding to the wildcard address makes the port taken for the host's other IPv4 addresses as
    // well.
    HeldUdpPort() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    // Frees the port again, so the object must live until the handler under test has tried to bind
    // it.
    ~HeldUdpPort() { close(fd_); }
    u16 Port() const { return port_; }

private:
    int fd_ = -1;
    u16 port_ = 0;
};

TEST_F(Friends, StartUpProbesTheNamedServiceOnlyWhenNoLinkCanBeMade) {
    // The process's own transport, its port taken: the probe finds version 2.
    {
        FakeScript script = LarkNetTest::LoginScript();
        // The version as four bytes, lowest first: 2, where the emulator speaks 1.
        script.server_info_body = {2, 0, 0, 0};
        FakeService named(std::move(script));
        HeldUdpPort held;
        const std::string port_text = std::to_string(held.Port());
        const std::string server = fmt::format("127.0.0.1:{}", named.Port());
        QmTest::ScopedEnv p2p_port("LARKSPUR_P2P_PORT", port_text.c_str());
        QmTest::ScopedEnv address("QM_LARKNET_SERVER", server.c_str());
        // Gets no fake net calls, so it uses the real transport and fails on the held port. Being
        // declared last, it is destroyed before the port, the settings and the service it depends
        // on.
        NpHandler own;
        own.SetPacing(NpTest::FastPacing(false));
        testing::internal::CaptureStderr();
        own.Initialize();
        const std::string log = testing::internal::GetCapturedStderr();
        // The mismatch switches online features off for the whole process, which is why the flag
        // is put back before the second half.
        EXPECT_TRUE(EmulatorSettingsImpl::GetInstance().online_disabled.load());
        EXPECT_NE(log.find("no server link to 127.0.0.1"), std::string::npos) << log;
        EXPECT_NE(log.find("larkNet protocol version mismatch (server v2, emulator v1); disabling larkNet for "
                           "this run (saved setting unchanged)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(named.Connections(), 1) << "the probe";
        EXPECT_EQ(Notices(), (std::vector<Notice>{{4, "larkNet protocol version mismatch (server v2, emulator v1). "
                                                      "Please update Larkspur. Online features are disabled for "
                                                      "this session."}}));
        EXPECT_FALSE(own.IsPsnSignedIn(1));
    }
    // If this stayed set, the sign-in of the second half would start with online features off.
    EmulatorSettingsImpl::GetInstance().online_disabled = false;
    // With the link configured the named service is not probed.
    {
        FakeService named(LarkNetTest::LoginScript());
        const std::string server = fmt::format("127.0.0.1:{}", named.Port());
        QmTest::ScopedEnv address("QM_LARKNET_SERVER", server.c_str());
        // The fake transport leads to the fixture's own service, while the setting names the other
        // one. A connection to named could therefore only be a probe, and the counts below tell
        // the two apart.
        SignIn(LarkNetTest::LoginScript());
        EXPECT_FALSE(EmulatorSettingsImpl::GetInstance().online_disabled.load());
        EXPECT_EQ(service->Connections(), 1);
        EXPECT_EQ(named.Connections(), 0);
    }
}

} // namespace
