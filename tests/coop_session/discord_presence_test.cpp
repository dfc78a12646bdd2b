// The co-op layer's Discord presence against the fake Discord client in a
// temporary XDG_RUNTIME_DIR: the activity built from the published copies,
// the asks and answers, joins that become team lobby requests, the switch,
// reconnections on an injected clock, an answer written while the client
// refuses to read, bad frames and a socket of another user. The payloads
// are checked with nlohmann-json's parser.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "coop_session/fake_discord.h"
#include "coop_session/session_test_base.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "np/room_rig.h"
#include "qmcoop/qmcoop.h"
#include "qmcoop/qmcoop_views.h"
#include "qmcoop/ziri_discord.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace SessionTest {
namespace {
namespace discord_presence_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace Ziri = ZiriIntegration;

// Checks the Discord presence by running its passes by hand, at times given as offsets from a
// fixed start, against a fake client whose socket lies in a temporary folder. What the presence
// writes is recorded by the fake as frames, which the tests filter by command and parse as JSON.
// What the client sends shows up in process-wide state instead: the list of join requests, the
// pending answers and the lobby outbox. That state outlives a test, so it is cleared before use.
// The activity tests need no connection and call the builder directly.
Json Parse(const std::string& text) {
    Json j = Json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j;
}

// Returns the raw payloads of one command in the order the fake recorded them, over all its
// connections. Only op 1 frames count, so handshakes (op 0) and pongs (op 4) are passed over.
std::vector<std::string> Commands(const std::vector<FakeDiscord::Frame>& frames, const std::string& cmd) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        if (f.op != 1) continue;
        const Json j = Parse(f.payload);
        // The object check comes first because value() throws on JSON that is not an object.
        if (j.is_object() && j.value("cmd", "") == cmd) out.push_back(f.payload);
    }
    return out;
}

/// The presence's connection to the fake client with the test's clock.
class DiscordPresence : public SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
        // The join requests and the party panel are globals, so what an earlier test left there
        // would change this test's activity and list.
        Ziri::SetDiscordJoinRequests({});
        Core::Quillmoor::SetPartyPanel(std::nullopt);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        SessionBase::TearDown();
    }
    /// One pass, then waits until the fake has recorded what it got.
    void PassAt(Clock::duration after) { presence.Pass(start + after); }
    // Needs a fake that has recorded no activity yet, as it waits for a count of exactly one. The
    // activity is the last thing written on connecting, so once it is there the handshake and the
    // subscriptions are recorded too. A failed ASSERT leaves only this helper, not the calling
    // test.
    void ConnectTo(FakeDiscord& fake) {
        PassAt(0s);
        ASSERT_TRUE(presence.Connected());
        ASSERT_TRUE(fake.WaitFor([](const auto& f) { return Commands(f, "SET_ACTIVITY").size() == 1; }));
    }
    /// Sends events, then a marker ping whose pong proves the worker read them.
    void Deliver(FakeDiscord& fake, const std::vector<std::pair<std::string, std::string>>& events) {
        for (const auto& [evt, data] : events) {
            fake.Event(evt, data);
        }
        // The counter makes each marker unique within a test, so the pong to an earlier marker
        // cannot end this wait.
        const std::string marker = "{\"mark\":" + std::to_string(++marks) + "}";
        fake.Send(3, marker);
        // The socket keeps order: the pong is written after the events before the marker were
        // read, and it also follows every frame the presence had written earlier. Callers use an
        // empty event list for that second effect, to make a count of frames final. The injected
        // time stays at 0 s while real time passes.
        for (const auto give_up = QmTest::GiveUpTime(); fake.FramesWith(marker).empty() && QmTest::TestClock::now() < give_up;) {
            PassAt(0s);
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(fake.FramesWith(marker).empty()) << "no pong for " << marker;
    }
    // Puts both texts into the JSON as they are, so neither may hold a quote or a backslash.
    static std::string JoinRequest(const std::string& id, const std::string& name) {
        return "{\"user\":{\"id\":\"" + id + "\",\"username\":\"" + name + "\"}}";
    }

    // Declared before the presence, so the folder is removed only after the presence is destroyed.
    QmTest::TempDir folder;
    // Every pass time is an offset from this one reading, so retry waits are tested without really
    // waiting.
    Clock::time_point start = Clock::now();
    // The 20 s is the wait after a failed connection: in the retry test a pass at 19 s does not
    // try and one at 20 s does.
    Ziri::DiscordPresence presence{1700000000, {20s, 2s}};
    int marks = 0;
};

// ---- The activity of the published copies ----

TEST(DiscordActivity, DetailsStateAndSecretsFollowThePublishedCopies) {
    // The flag says whether the activity has a party object at all; an empty secret means the
    // secrets key must be missing, not blank.
    struct Case {
        const char* name;
        Ziri::DiscordInputs in;
        const char* details;
        const char* state;
        bool party;
        std::optional<std::string> secret;
    };
    // 24 in the top byte and 1 in the next give 24 * 100 + 1 * 10 = 2410.
    const u32 central = (24u << 24) | (1u << 16); // key 2410
    // No place name belongs to 99, so the details fall back to The Hunt.
    const u32 unknown = (99u << 24);
    // The base case: 2 of 5 members and a code. The code goes into the secret behind the prefix
    // c:, and join mode 1 reads as ask to join.
    const Ziri::DiscordInputs team{.in_team = true, .team_id = "T7", .team_code = "ABC DEF", .join_mode = 1,
                                   .members = 2, .size_limit = 5};
    // 5 of 5 members: the code is still set, but a full team offers no secret. Its party object
    // stays, with the size [5, 5].
    Ziri::DiscordInputs full = team;
    full.members = 5;
    // Without a code, an open team (mode 2) offers its id behind the prefix t: instead.
    Ziri::DiscordInputs open_no_code = team;
    open_no_code.team_code.clear();
    open_no_code.join_mode = 2;
    // Copied from the open team, so the code is empty here too; with mode 0 nothing is left to
    // offer.
    Ziri::DiscordInputs invite_no_code = open_no_code;
    invite_no_code.join_mode = 0;
    // The rows also fix which state wins: own_state 3 shows as fallen even during a duel, and a
    // busy duel with no fighters left is not shown. The count of others leaves out this player, so
    // 2 others make a party of 3.
    const Case cases[] = {
        {"alone", {}, "Preparing the hunt", "Solo hunter", false, std::nullopt},
        {"party of three", {.others = 2}, "Preparing the hunt", "Party of 3 hunters", false, std::nullopt},
        {"central hollowmere", {.map = central}, "Hunting in Central Hollowmere", "Solo hunter", false, std::nullopt},
        {"unknown key", {.map = unknown}, "Hunting in The Hunt", "Solo hunter", false, std::nullopt},
        {"team asks", team, "In the team lobby", "In a team - ask to join", true, "c:ABC DEF"},
        {"full team", full, "In the team lobby", "In a team - ask to join", true, std::nullopt},
        {"open team, no code", open_no_code, "In the team lobby", "In a team - open to all", true, "t:T7"},
        {"invite only, no code", invite_no_code, "In the team lobby", "In a team", true, std::nullopt},
        {"fallen before duel", {.own_state = 3, .duel_busy = true, .fighters_left = 2}, "Preparing the hunt",
         "Solo hunter - fallen", false, std::nullopt},
        {"downed", {.own_state = 2}, "Preparing the hunt", "Solo hunter - downed", false, std::nullopt},
        {"duel", {.duel_busy = true, .fighters_left = 2}, "Preparing the hunt", "Solo hunter - in a duel", false,
         std::nullopt},
        {"team duel", {.duel_busy = true, .fighters_left = 1, .team_duel = true}, "Preparing the hunt",
         "Solo hunter - in a team duel", false, std::nullopt},
        {"duel over", {.duel_busy = true, .fighters_left = 0}, "Preparing the hunt", "Solo hunter", false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json a = Parse(Ziri::DiscordActivity(c.in, 1234));
        // value() gives an empty text for a missing key, so a lost field fails the comparison
        // instead of throwing.
        EXPECT_EQ(a.value("details", ""), c.details);
        EXPECT_EQ(a.value("state", ""), c.state);
        EXPECT_EQ(a["timestamps"]["start"], 1234);
        EXPECT_EQ(a["assets"]["large_image"], "ziri");
        EXPECT_EQ(a["assets"]["large_text"], "ZIRI: Hollowmere Together");
        EXPECT_EQ(a.contains("party"), c.party);
        if (c.party) {
            EXPECT_EQ(a["party"]["id"], "ziri-T7");
            EXPECT_EQ(a["party"]["size"], Json::array({c.in.members, c.in.size_limit}));
        }
        EXPECT_EQ(a.contains("secrets"), c.secret.has_value());
        if (c.secret) EXPECT_EQ(a["secrets"]["join"], *c.secret);
    }
}

TEST(DiscordActivity, QuotesAreEscapedAndControlBytesBecomeBlanks) {
    // The id holds a quote, a tab and a backslash. JSON allows no raw tab inside a string, so it
    // becomes a blank, while the other two are kept and escaped.
    Ziri::DiscordInputs in{.in_team = true, .team_id = "a\"b\tc\\d", .join_mode = 2, .members = 1};
    const std::string text = Ziri::DiscordActivity(in, 1);
    // Looks at the raw text to fix the escaped form itself; the parse below shows that a reader
    // gets the two characters back.
    EXPECT_NE(text.find("\"ziri-a\\\"b c\\\\d\""), std::string::npos) << text;
    const Json a = Parse(text);
    EXPECT_EQ(a["party"]["id"], "ziri-a\"b c\\d");
}

// ---- The switch ----

TEST_F(DiscordPresence, OnlyZeroAndFalseKeepTheWorkerOff) {
    // The value is compared exactly, case included: False with a capital, no and an empty value
    // all leave the worker on.
    const struct {
        const char* value;
        bool starts;
    } cases[] = {{"0", false}, {"false", false}, {"False", true}, {"no", true}, {"", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("ZIRI_DISCORD_STATUS=\"") + c.value + "\"");
        ::setenv("ZIRI_DISCORD_STATUS", c.value, 1);
        ::testing::internal::CaptureStderr();
        // There is no client socket in the folder, so the enabled line does not depend on a
        // connection.
        Ziri::StartDiscordStatus();
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Ziri::DiscordStatusRunning(), c.starts);
        EXPECT_NE(logged.find(c.starts ? "ZIRI Discord status: enabled"
                                       : "ZIRI Discord status: disabled by ZIRI_DISCORD_STATUS"),
                  std::string::npos)
            << logged;
        // Also called for the values that never started a worker, where it must do nothing; each
        // case thus begins with the worker stopped.
        Ziri::StopDiscordStatus();
        EXPECT_FALSE(Ziri::DiscordStatusRunning());
    }
    ::unsetenv("ZIRI_DISCORD_STATUS");
}

// ---- Connections ----

TEST_F(DiscordPresence, HandshakeSubscriptionsAndOneActivityPerChange) {
    // Published before the connection is made, so the first activity already carries the map.
    Core::Quillmoor::PartyPanelView panel;
    panel.map = (24u << 24) | (1u << 16);
    Core::Quillmoor::SetPartyPanel(panel);
    FakeDiscord fake(folder.path());
    ConnectTo(fake);
    const auto frames = fake.Frames();
    // One handshake, two subscriptions and one activity.
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].op, 0u);
    const Json hello = Parse(frames[0].payload);
    EXPECT_EQ(hello["v"], 1);
    EXPECT_EQ(hello["client_id"].get<std::string>().size(), 19u);
    const auto subscribed = Commands(frames, "SUBSCRIBE");
    ASSERT_EQ(subscribed.size(), 2u);
    EXPECT_EQ(Parse(subscribed[0])["evt"], "ACTIVITY_JOIN");
    // Nonces are decimal texts that count up over the commands: 1 and 2 for the subscriptions, 3
    // for the activity. The handshake uses none.
    EXPECT_EQ(Parse(subscribed[0])["nonce"], "1");
    EXPECT_EQ(Parse(subscribed[1])["evt"], "ACTIVITY_JOIN_REQUEST");
    const Json set = Parse(Commands(frames, "SET_ACTIVITY")[0]);
    EXPECT_EQ(set["args"]["pid"], ::getpid());
    EXPECT_EQ(set["args"]["activity"]["details"], "Hunting in Central Hollowmere");
    EXPECT_EQ(set["nonce"], "3");

    // Unchanged: not sent again; changed: sent once.
    for (int i = 1; i <= 3; ++i) PassAt(i * 2s);
    // With the pong back, everything the three passes wrote has been recorded, so a count of one
    // is final.
    Deliver(fake, {});
    EXPECT_EQ(Commands(fake.Frames(), "SET_ACTIVITY").size(), 1u);
    panel.members.resize(1);
    Core::Quillmoor::SetPartyPanel(panel);
    PassAt(8s);
    // Nothing changed since the pass at 8 s, so this one must add no activity.
    PassAt(10s);
    ASSERT_TRUE(fake.WaitFor([](const auto& f) { return Commands(f, "SET_ACTIVITY").size() == 2; }));
    EXPECT_EQ(Parse(Commands(fake.Frames(), "SET_ACTIVITY")[1])["args"]["activity"]["state"], "Party of 2 hunters");

    // A close frame ends the connection; after the next handshake the same
    // activity is sent once more.
    fake.Send(2, "{\"code\":1000,\"message\":\"bye\"}");
    // Passes repeat until one has read the close frame. The condition is tested before each pass,
    // so the loop ends there and the new connection is left to the pass below, still at 12 s.
    for (const auto give_up = QmTest::GiveUpTime(); presence.Connected() && QmTest::TestClock::now() < give_up;) {
        PassAt(12s);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(presence.Connected());
    PassAt(12s);
    ASSERT_TRUE(presence.Connected()) << "a connection that had worked is tried again at once";
    // The fake counts over both connections: two activities on the first and the repeated one on
    // the second.
    ASSERT_TRUE(fake.WaitFor([](const auto& f) { return Commands(f, "SET_ACTIVITY").size() == 3; }));
    const auto again = fake.Frames();
    EXPECT_EQ(again.back().connection, 2);
    EXPECT_EQ(Commands(again, "SET_ACTIVITY")[2].find("Party of 2 hunters") != std::string::npos, true);
    PassAt(14s);
    Deliver(fake, {});
    EXPECT_EQ(Commands(fake.Frames(), "SET_ACTIVITY").size(), 3u);
}

TEST_F(DiscordPresence, WithNoSocketItRetriesEveryTwentySecondsQuietly) {
    ::testing::internal::CaptureStderr();
    PassAt(0s);
    EXPECT_FALSE(presence.Connected());
    // Optional, so that the socket can appear after the first pass has already failed.
    std::optional<FakeDiscord> fake;
    fake.emplace(folder.path());
    for (const auto at : {2s, 10s, 19s}) {
        PassAt(at);
        EXPECT_FALSE(presence.Connected()) << at.count();
    }
    // The fake was listening during those three passes, so zero connections shows that none was
    // tried, not that one was refused.
    EXPECT_EQ(fake->Connections(), 0);
    PassAt(20s);
    EXPECT_TRUE(presence.Connected());
    EXPECT_EQ(fake->Connections(), 1);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("Warning"), std::string::npos) << logged;
    // The first and the last match are at the same place only if the line was not logged twice.
    EXPECT_EQ(logged.find("ZIRI Discord status: connected"), logged.rfind("ZIRI Discord status: connected"));
}

TEST_F(DiscordPresence, BadFramesEndTheConnectionAndPingsAreAnswered) {
    const struct {
        const char* name;
        uint32_t op;
        std::string payload;
        // The length written in the frame header. It differs from the payload's real size in one
        // case only: 65537 is announced but 2 bytes follow, so the connection must end on the
        // header, without waiting for the rest.
        uint32_t length;
        bool ends;
    } cases[] = {
        {"ping", 3, "{\"p\":1}", 7, false},
        {"malformed JSON", 1, "{\"evt\":", 7, false},
        {"not an object", 1, "[1,2]", 5, false},
        {"unknown op", 9, "{}", 2, true},
        {"longer than 64 KiB", 1, "{}", 64 * 1024 + 1, true},
        {"close", 2, "{}", 2, true},
    };
    FakeDiscord fake(folder.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that ended the connection leaves the next one to reconnect, still at 0 s, since a
        // connection that had worked needs no retry wait.
        if (!presence.Connected()) PassAt(0s);
        ASSERT_TRUE(presence.Connected());
        fake.SendWithLength(c.op, c.payload, c.length);
        // Gives the frame time to arrive, as only one pass follows to read it.
        std::this_thread::sleep_for(20ms);
        PassAt(0s);
        if (c.ends) {
            EXPECT_FALSE(presence.Connected());
            // Waits until the fake has noticed the lost client, so the next case does not send
            // into the old connection.
            for (const auto give_up = QmTest::GiveUpTime(); fake.HasClient() && QmTest::TestClock::now() < give_up;) std::this_thread::sleep_for(5ms);
        } else {
            EXPECT_TRUE(presence.Connected());
        }
    }
    const auto pongs = fake.FramesWith("{\"p\":1}");
    // Exactly one pong, with the ping's own payload: no other case's frame is answered.
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].op, 4u);
}

// ---- Asks and answers ----

TEST_F(DiscordPresence, AsksKeepTheLastEightOncePerUserAndIgnoreBadEvents) {
    FakeDiscord fake(folder.path());
    ConnectTo(fake);
    std::vector<std::pair<std::string, std::string>> events;
    // Users 101 to 109 are one more than the list holds, so the oldest, 101, drops out and 102
    // comes first.
    for (int i = 1; i <= 9; ++i) {
        events.emplace_back("ACTIVITY_JOIN_REQUEST", JoinRequest(std::to_string(100 + i), "user" + std::to_string(i)));
    }
    // A second ask by a listed user changes nothing: 109 keeps the name user9, and 102 is not
    // pushed out.
    events.emplace_back("ACTIVITY_JOIN_REQUEST", JoinRequest("109", "again"));
    // Missing or mistyped fields: ignored.
    events.emplace_back("ACTIVITY_JOIN_REQUEST", "{\"user\":{\"username\":\"no id\"}}");
    // A numeric id is not converted to text; the ask is dropped.
    events.emplace_back("ACTIVITY_JOIN_REQUEST", "{\"user\":{\"id\":42,\"username\":\"number\"}}");
    events.emplace_back("ACTIVITY_JOIN_REQUEST", "{\"user\":\"300\"}");
    events.emplace_back("ERROR", "{\"code\":4000,\"message\":\"bad nonce\"}");
    Deliver(fake, events);
    auto asks = Ziri::DiscordJoinRequests();
    ASSERT_EQ(asks.size(), 8u);
    EXPECT_EQ(asks.front().user_id, "102");
    EXPECT_EQ(asks.back().user_id, "109");
    EXPECT_EQ(asks.back().display_name, "user9");
    EXPECT_TRUE(presence.Connected()) << "an ERROR event keeps the connection";

    // Names prefer global_name, fall back to a friend, and are cut to the
    // overlay's records.
    Ziri::SetDiscordJoinRequests({});
    // Both 60-character texts come out with 39 characters, and global_name wins over the username
    // u. The second user has a null global_name and no username, which leaves the fallback name.
    Deliver(fake, {{"ACTIVITY_JOIN_REQUEST",
                    "{\"user\":{\"id\":\"" + std::string(60, '7') + "\",\"global_name\":\"" + std::string(60, 'n') +
                        "\",\"username\":\"u\"}}"},
                   {"ACTIVITY_JOIN_REQUEST", "{\"user\":{\"id\":\"55\",\"global_name\":null}}"}});
    asks = Ziri::DiscordJoinRequests();
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].user_id, std::string(39, '7'));
    EXPECT_EQ(asks[0].display_name, std::string(39, 'n'));
    EXPECT_EQ(asks[1].display_name, "A Discord friend");
}

TEST_F(DiscordPresence, AnswersAreSentAndAnAcceptOfAnUnlistedUserStillInvites) {
    FakeDiscord fake(folder.path());
    ConnectTo(fake);
    Deliver(fake, {{"ACTIVITY_JOIN_REQUEST", JoinRequest("201", "Ann")},
                   {"ACTIVITY_JOIN_REQUEST", JoinRequest("202", "Bo")}});
    qmcoop_discord_answer("201", 1);
    qmcoop_discord_answer("202", 0);
    qmcoop_discord_answer("999", 1); // not listed
    // The calls above only queue answers; nothing is written until the next pass.
    EXPECT_EQ(Ziri::DiscordJoinRequests().size(), 2u) << "listed until the answers are written";
    PassAt(2s);
    ASSERT_TRUE(fake.WaitFor([](const auto& f) {
        // Two invites and one close. The sum is awaited because the two commands are checked
        // separately below.
        return Commands(f, "SEND_ACTIVITY_JOIN_INVITE").size() + Commands(f, "CLOSE_ACTIVITY_REQUEST").size() == 3;
    }));
    const auto frames = fake.Frames();
    const auto invites = Commands(frames, "SEND_ACTIVITY_JOIN_INVITE");
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_EQ(Parse(invites[0])["args"]["user_id"], "201");
    EXPECT_EQ(Parse(invites[1])["args"]["user_id"], "999");
    EXPECT_EQ(Parse(Commands(frames, "CLOSE_ACTIVITY_REQUEST")[0])["args"]["user_id"], "202");
    // Writing an answer takes the asker off the list whether it was an accept or a refusal.
    EXPECT_TRUE(Ziri::DiscordJoinRequests().empty());
    EXPECT_TRUE(Ziri::PendingDiscordAnswers().empty());
}

TEST_F(DiscordPresence, AnAnswerNotWrittenIsSentOnceAfterTheNextHandshake) {
    FakeDiscord fake(folder.path());
    ConnectTo(fake);
    Deliver(fake, {{"ACTIVITY_JOIN_REQUEST", JoinRequest("301", "Cy")}});
    // From here the presence cannot get a frame out, so the answer's write on the next pass fails.
    fake.RefuseReading();
    qmcoop_discord_answer("301", 1);
    PassAt(2s);
    EXPECT_FALSE(presence.Connected()) << "a frame not written closes the connection";
    // The answer goes back to, or stays in, the queue as an accept, so the player need not answer
    // again.
    EXPECT_EQ(Ziri::PendingDiscordAnswers(), (std::vector<Ziri::DiscordAnswer>{{"301", true}}));
    ASSERT_EQ(Ziri::DiscordJoinRequests().size(), 1u) << "the asker stays listed";
    fake.Drop();
    // The old client must be gone from the fake before the presence connects again.
    for (const auto give_up = QmTest::GiveUpTime(); fake.HasClient() && QmTest::TestClock::now() < give_up;) std::this_thread::sleep_for(5ms);
    // Reconnects 2 s after the failure, well before the 20 s wait would be over.
    PassAt(4s);
    ASSERT_TRUE(presence.Connected());
    PassAt(6s);
    ASSERT_TRUE(fake.WaitFor([](const auto& f) { return Commands(f, "SEND_ACTIVITY_JOIN_INVITE").size() == 1; }));
    // One more pass and a marker round trip, so that a second copy of the invite would have been
    // recorded by now.
    PassAt(8s);
    Deliver(fake, {});
    const auto frames = fake.Frames();
    const auto invites = Commands(frames, "SEND_ACTIVITY_JOIN_INVITE");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(Parse(invites[0])["args"]["user_id"], "301");
    // Written on the second connection, after its handshake.
    size_t handshake = 0;
    // Index 0 is the first connection's handshake, so 0 can stand for not found yet in both
    // variables.
    size_t invite = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Keeps the first handshake of the second connection; the size check above already showed
        // that there is only one invite.
        if (frames[i].connection == 2 && frames[i].op == 0 && handshake == 0) handshake = i;
        if (frames[i].payload.find("SEND_ACTIVITY_JOIN_INVITE") != std::string::npos) invite = i;
    }
    EXPECT_EQ(frames[invite].connection, 2);
    EXPECT_LT(handshake, invite);
    EXPECT_TRUE(Ziri::DiscordJoinRequests().empty());
    EXPECT_TRUE(Ziri::PendingDiscordAnswers().empty());
}

// ---- Joins ----

TEST_F(DiscordPresence, AJoinWithThisGamesSecretQueuesOneLobbyRequest) {
    // The secrets are pasted into a JSON string, so a doubled backslash here is an escape that the
    // presence decodes: it sees a real newline or quote. No action means the secret must be
    // refused. The code limit is tested on both sides, at 64 and 65 bytes.
    const struct {
        const char* name;
        std::string secret;
        std::optional<qmcoop::TeamRequest_Action> action;
        std::string text;
    } cases[] = {
        {"team code", "c:ABC DEF", qmcoop::TeamRequest::JOIN_CODE, "ABC DEF"},
        {"open team", "t:team-42", qmcoop::TeamRequest::ASK_JOIN, "team-42"},
        {"code of 64 bytes", "c:" + std::string(64, 'A'), qmcoop::TeamRequest::JOIN_CODE, std::string(64, 'A')},
        {"code of 65 bytes", "c:" + std::string(65, 'A'), std::nullopt, ""},
        {"newline", "c:ABC\\nDEF", std::nullopt, ""},
        {"outside the alphabet", "c:ABC0EF", std::nullopt, ""},
        {"empty code", "c:", std::nullopt, ""},
        {"another game's", "xyz", std::nullopt, ""},
        {"quote in a team id", "t:a\\\"b", std::nullopt, ""},
    };
    FakeDiscord fake(folder.path());
    ConnectTo(fake);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const std::lock_guard lock(Coop::team_mutex);
            // No stream step runs in this test to send the outbox, so the request of the case
            // before would still be in it.
            Coop::lobby_outbox.clear();
        }
        ::testing::internal::CaptureStderr();
        Deliver(fake, {{"ACTIVITY_JOIN", "{\"secret\":\"" + c.secret + "\"}"}});
        // Fetched before the branch below, because a capture left open by the continue would abort
        // the next case's capture.
        const std::string logged = ::testing::internal::GetCapturedStderr();
        const std::lock_guard lock(Coop::team_mutex);
        if (!c.action) {
            EXPECT_TRUE(Coop::lobby_outbox.empty());
            EXPECT_NE(logged.find("ZIRI Discord: a join secret that is not ZIRI's"), std::string::npos) << logged;
            continue;
        }
        ASSERT_EQ(Coop::lobby_outbox.size(), 1u);
        EXPECT_EQ(Coop::lobby_outbox[0].team_request().action(), *c.action);
        // A secret lets its holder into the team, so an accepted one must not show up in the log.
        EXPECT_EQ(logged.find(c.secret), std::string::npos) << "the secret is not logged: " << logged;
    }
}

TEST_F(DiscordPresence, AJoinCodeFromDiscordReachesTheOnlineService) {
    std::filesystem::remove(Coop::CharacterNameFile(-1));
    bool asked = false;
    ASSERT_TRUE(Coop::SignInToLobby([&] {
        // The callback runs on each wait of the sign-in, but the online id is to be set up only
        // once.
        if (!asked) {
            asked = true;
            ASSERT_TRUE(NpTest::SignInAs("Qm-Discord-1"));
        }
        // Moves the clock by the whole sign-in wait, so the next try is due at once.
        Step(Coop::kLobbySignInWaitMs);
    }));
    FakeDiscord fake(folder.path());
    ConnectTo(fake);
    // One good code and two that must be refused, for length and for a newline, sent together so
    // that a refusal is seen not to disturb the good one.
    Deliver(fake, {{"ACTIVITY_JOIN", "{\"secret\":\"c:KMN PQR\"}"},
                   {"ACTIVITY_JOIN", "{\"secret\":\"c:" + std::string(65, 'K') + "\"}"},
                   {"ACTIVITY_JOIN", "{\"secret\":\"c:KMN\\nPQR\"}"}});
    const auto joins = [&] {
        std::vector<std::string> codes;
        for (const qmcoop::Envelope& e : service.Got(qmcoop::Envelope::kTeamRequest)) {
            if (e.team_request().action() == qmcoop::TeamRequest::JOIN_CODE) codes.push_back(e.team_request().code());
        }
        return codes;
    };
    ASSERT_TRUE(StepUntil([&] { return !joins().empty(); }));
    // The refused codes would have followed the good one, so these extra steps give them the
    // chance to arrive.
    for (int i = 0; i < 20; ++i) Step();
    // The blank inside the code is gone by the time the service gets it.
    EXPECT_EQ(joins(), std::vector<std::string>{"KMNPQR"});
}

// ---- A socket of another user ----

TEST_F(DiscordPresence, ASocketOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a socket of another user needs a second user id, which only root can take here";
    }
    // The child gives up root before it makes its socket, so the folder must be writable for other
    // users.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        {
            // Takes the name discord-ipc-0, which the presence tries before this user's socket at
            // number 1.
            FakeDiscord other(folder.path(), 0);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
            // Keeps the socket open while the parent makes its pass; the parent's signal normally
            // ends the sleep early.
            std::this_thread::sleep_for(3s);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child's socket exists. The parent has closed its own write end, so a child
    // that exits early gives a read of 0 and a failed test, not a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    FakeDiscord own(folder.path(), 1);
    ::testing::internal::CaptureStderr();
    PassAt(0s);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(presence.Connected());
    EXPECT_EQ(own.Connections(), 1) << "the next socket, this user's, is used";
    const std::string warning = "discord-ipc-0 is not used: it runs as user 65534";
    EXPECT_NE(logged.find(warning), std::string::npos) << logged;
    // The warning was found above, so equal positions mean it was logged exactly once.
    EXPECT_EQ(logged.find(warning), logged.rfind(warning));
    ::kill(child, SIGTERM);
    // Waiting for the child after the signal leaves no zombie process behind.
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace discord_presence_test
} // namespace
} // namespace SessionTest
