// Every sender queues exactly one envelope of its body kind, read back by
// protoc from the bytes the session queued, and the senders with a repeat
// rule hold back what the rule says.

#include <cstdlib>

#include <fmt/format.h>

#include "coop_session/session_test_base.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "model/wire/envelope.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace senders_test {

// Sends the envelope through the session's own encoder and lets protoc read the bytes by the
// schema, so a test sees the wire form and not the object it came from. Fields at their default,
// such as a 0 or an empty string, are not written and so have no line in the text. Each call
// reuses the same two file names in dir, so only the returned string lasts past the next call.
std::string Decode(const QmTest::TempDir& dir, const qmcoop::Envelope& envelope) {
    const std::vector<u8> bytes = QuillmoorCoop::EncodeEnvelope(envelope);
    const std::filesystem::path in = dir / "envelope.bin";
    const std::filesystem::path out = dir / "envelope.txt";
    QmTest::WriteFile(in, std::string(bytes.begin(), bytes.end()));
    const std::string command = fmt::format("protoc --decode=qmcoop.Envelope --proto_path={} qmcoop.proto < {} > {}",
                                            QM_QMCOOP_SCHEMA_DIR, in.string(), out.string());
    // Non-zero both when protoc cannot run and when the bytes do not parse. For an envelope
    // without a body this is the check that tells a failed run from a rightly empty text.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return QmTest::ReadFile(out);
}

class Senders : public SessionBase {};

TEST_F(Senders, EachQueuesOneEnvelopeOfItsKind) {
    struct Case {
        const char* name;
        std::function<void()> send;
        // The envelope's body case. BODY_NOT_SET means that an envelope is still queued, but with
        // no body in it.
        int kind;
        // Matched as plain substrings, so a number that could be the start of a longer one needs
        // the closing newline, as in the case of 70 places.
        std::vector<std::string> lines;   ///< in the decoded text
        std::vector<std::string> absent;  ///< never in it
    };
    // The second place is all defaults but for its handle, so only "enemy: 42" can be looked for
    // in the text.
    const std::vector<Core::Quillmoor::EnemyPlace> places{{41, {1.5f, 2.0f, -3.0f}, 0.25f, true}, {42, {}, 0, false}};
    std::vector<Core::Quillmoor::EnemyPlace> seventy;
    // Handles 100 to 169. The case below expects the first 64 to go out: 100 + 63 = 163 is the
    // last one present, and 164 is already cut.
    for (u32 i = 0; i < 70; ++i) {
        seventy.push_back({100 + i, {1.0f, 0.0f, 0.0f}, 0, false});
    }
    const std::vector<std::pair<std::string, u32>> picks{{"aa11", 1}, {"bb22", 2}};
    const std::vector<Core::Quillmoor::KillEchoes> echoes{{-7, 0x2000}};
    const std::vector<s32> trophies{3, 9};
    const std::vector<u8> image{1, 2, 3};
    qmcoop::TeamTravel travel;
    travel.set_step(qmcoop::TeamTravel::ASK);
    travel.set_lamp(-2);
    // Maps are given in hex and read back in decimal: 0x2000 is 8192 and 0x3000 is 12288. The
    // lambdas that capture hold references to the locals above, which outlive the loop that runs
    // them.
    const std::vector<Case> cases{
        {"lifecycle", [] { Coop::SendLifecycle(qmcoop::Lifecycle::NEW_CHARACTER, 0x2000); },
         qmcoop::Envelope::kLifecycle, {"event: NEW_CHARACTER", "host: true", "map: 8192"}, {}},
        {"map wipe", [] { Coop::TellServerMapWipe(0x3000); }, qmcoop::Envelope::kLifecycle,
         {"event: WIPE", "map: 12288"}, {}},
        {"enemy places", [&] { Coop::SendEnemyPlaces(0x2000, places); }, qmcoop::Envelope::kEnemyPlaces,
         {"map: 8192", "enemy: 41", "x: 1.5", "z: -3", "facing: 0.25", "fighting: true", "enemy: 42"}, {"member"}},
        {"enemy hit", [] { Coop::SendEnemyHit(0x2000, 77, 5, 900); }, qmcoop::Envelope::kEnemyHit,
         {"enemy: 77", "hp_left: 5", "max_hp: 900"}, {"member"}},
        // HP below 0 goes as 0, which is not written.
        {"enemy hit below 0", [] { Coop::SendEnemyHit(0x2000, 77, -4, 900); }, qmcoop::Envelope::kEnemyHit,
         {"enemy: 77", "max_hp: 900"}, {"member", "hp_left"}},
        {"enemy places of 70", [&] { Coop::SendEnemyPlaces(0x2000, seventy); }, qmcoop::Envelope::kEnemyPlaces,
         {"enemy: 100\n", "enemy: 163\n"}, {"enemy: 164\n", "enemy: 169\n"}},
        {"ping", [] { Coop::SendTeamPing({"zz99", 0x2000, {1, 2, 3}, 5, 6, true}); }, qmcoop::Envelope::kPing,
         {"map: 8192", "enemy: 5", "seq: 6", "from_map: true"}, {"zz99"}},
        {"team travel", [&] { Coop::SendTeamTravel(travel); }, qmcoop::Envelope::kTeamTravel,
         {"step: ASK", "lamp: -2"}, {}},
        {"duel request", [&] { Coop::SendDuelRequest(qmcoop::DuelRequest::ACCEPT, 12, 0x2000, picks); },
         qmcoop::Envelope::kDuelRequest, {"action: ACCEPT", "duel: 12", "member: \"aa11\"", "team: 2"}, {}},
        {"altar record", [] { Coop::SendAltarRecord(4, std::vector<u8>(750, 'r')); }, qmcoop::Envelope::kAltarRecord,
         {"altar: 4", "record: \"rrrr"}, {"member"}},
        {"server map", [] { Coop::SendServerMap(0); }, qmcoop::Envelope::kMap, {"map {"}, {"8192"}},
        {"rest without a place", [] { Coop::SendServerRest(0, std::nullopt); }, qmcoop::Envelope::kRest,
         {"rest {"}, {"position"}},
        {"trophies", [&] { Coop::SendServerTrophies(trophies); }, qmcoop::Envelope::kTrophies,
         {"ids: 3", "ids: 9"}, {}},
        {"no trophies", [] { Coop::SendServerTrophies({}); }, qmcoop::Envelope::BODY_NOT_SET, {}, {"trophies"}},
        {"echoes", [&] { Coop::SendServerEchoes(echoes); }, qmcoop::Envelope::kEchoes,
         {"amount: -7", "map: 8192"}, {}},
        {"no echoes", [] { Coop::SendServerEchoes({}); }, qmcoop::Envelope::BODY_NOT_SET, {}, {"echoes"}},
        {"portrait", [&] { Coop::SendServerPortrait(31, image); }, qmcoop::Envelope::kPortrait,
         {"id: 31", "picture: \"\\001\\002\\003\""}, {"member"}},
    };
    QmTest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the outbox, so that the exact comparison below sees this case's envelope and
        // none from the case before.
        Coop::ResetServerWorldForTest();
        c.send();
        // Compares the whole list, so a sender that queues nothing or queues twice fails here as
        // well as one with the wrong kind. It has to be an ASSERT, because at(0) below would throw
        // on an empty list.
        ASSERT_EQ(OutboxKinds(), std::vector<int>{c.kind});
        const std::string text = Decode(dir, Outbox(c.kind).at(0));
        for (const std::string& line : c.lines) {
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
        for (const std::string& word : c.absent) {
            EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << text;
        }
        // The absent words name just one field. An empty text also rules out anything written
        // beside the body.
        if (c.kind == qmcoop::Envelope::BODY_NOT_SET) {
            EXPECT_EQ(text, "");
        }
    }
}

// Follows one question through the trip code: the news is taken, a tick runs, the vote becomes
// readable and the answer is queued. The member who asked comes back in the answer's asker field,
// while trip and lamp are carried over unchanged.
TEST_F(Senders, AnAnsweredTeamTripQuestionReachesTheServiceAddressedToItsAsker) {
    Coop::ResetServerWorldForTest();
    // The trip has its own reset, so a question left open earlier cannot be the one answered here.
    Coop::ResetTeamTravel();
    qmcoop::TeamTravel ask;
    ask.set_step(qmcoop::TeamTravel::ASK);
    ask.set_trip(6);
    ask.set_lamp(1200);
    ask.set_member("ann");
    Coop::TakeTeamTravelNews(ask);
    Coop::TickTeamTravel();
    ASSERT_TRUE(Coop::ReadTravelVote().has_value());
    Coop::AnswerTravelQuestion(true);
    // A count of exactly one also shows that taking the question and ticking queued no travel
    // envelope of their own, so at(0) is the answer.
    ASSERT_EQ(Outbox(qmcoop::Envelope::kTeamTravel).size(), 1u);
    QmTest::TempDir dir;
    const std::string text = Decode(dir, Outbox(qmcoop::Envelope::kTeamTravel).at(0));
    for (const char* line : {"step: ANSWER", "trip: 6", "lamp: 1200", "yes: true", "asker: \"ann\""}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_FALSE(Coop::ReadTravelVote().has_value()) << "answered once";
}

// The three senders share one rule: an unchanged value is held back until 5000 ms have passed, and
// a changed one goes at once. Variants 0 and 1 stand for two different values of the same report.
TEST_F(Senders, TheRepeatRulesEachKeepTheirOwnLastValue) {
    struct Case {
        const char* name;
        std::function<void(int variant)> send;
        int kind;
    };
    const std::vector<Case> cases{
        {"shown",
         [](int v) {
             const std::vector<QuillmoorCoop::CharacterShown> shown{{10, v == 1, false, false, false, false}};
             Coop::ShowToServer(0x2000, shown);
         },
         qmcoop::Envelope::kShown},
        {"map state", [](int v) { Coop::MapStateToServer(0x2000, std::vector<u8>(1250, static_cast<u8>(v))); },
         qmcoop::Envelope::kMapState},
        {"return point", [](int v) { Coop::SendReturnPointToServer(5 + v, 0x2000); },
         qmcoop::Envelope::kReturnPoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coop::ResetServerWorldForTest();
        c.send(0);
        // One millisecond short of the limit, so the second send is held and the count stays at 1.
        // The limit itself is inclusive: after the later step of exactly 5000 ms the same value
        // goes out again.
        Advance(4999);
        c.send(0);
        EXPECT_EQ(Outbox(c.kind).size(), 1u);
        c.send(1); // changed: at once
        EXPECT_EQ(Outbox(c.kind).size(), 2u);
        c.send(0); // back to the first: another than the last
        EXPECT_EQ(Outbox(c.kind).size(), 3u);
        Advance(5000);
        c.send(0); // the same, 5000 ms later
        EXPECT_EQ(Outbox(c.kind).size(), 4u);
    }
    // One rule's last value does not hold another's back.
    Coop::ResetServerWorldForTest();
    // The loop has just sent this same return point at this same clock time, so without the reset
    // above even the first call would be held. The third call repeats the first with a map state
    // in between: if the rules shared one last value, the map state would have replaced it and a
    // second return point would be queued.
    Coop::SendReturnPointToServer(5, 0x2000);
    Coop::MapStateToServer(0x2000, std::vector<u8>(1250, 0));
    Coop::SendReturnPointToServer(5, 0x2000);
    EXPECT_EQ(OutboxKinds(), (std::vector<int>{qmcoop::Envelope::kReturnPoint, qmcoop::Envelope::kMapState}));
}

} // namespace senders_test
} // namespace
} // namespace SessionTest
