// The server world against the fake online service: the hello and the
// outbox, welcome and refusal, restarts, filing by body kind with its limits,
// the game thread's proposals and snapshot requests, and the invader's reports.

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "coop_session/session_test_base.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/convert/world_log_messages.h"
#include "model/coop/world_log_payloads.h"
#include "model/wire/envelope.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {

// These are the numbers that body_case returns, kept as plain ints so that they compare directly
// with the int vectors that Kinds and OutboxKinds give back.
constexpr int kHello = qmcoop::Envelope::kHello;
constexpr int kKills = qmcoop::Envelope::kKills;
constexpr int kFlags = qmcoop::Envelope::kFlags;
constexpr int kMap = qmcoop::Envelope::kMap;
constexpr int kRest = qmcoop::Envelope::kRest;
constexpr int kVitals = qmcoop::Envelope::kVitals;
constexpr int kLobbyHello = qmcoop::Envelope::kLobbyHello;
constexpr int kTeamRequest = qmcoop::Envelope::kTeamRequest;
constexpr int kSnapshotRequest = qmcoop::Envelope::kSnapshotRequest;

/// What protoc reads in an envelope's bytes.
std::string Decode(const QmTest::TempDir& dir, const std::vector<u8>& bytes) {
    // Both file names are fixed, so a second call with the same folder overwrites the first one's
    // files. That is harmless because the text is returned as a string before the next call.
    const std::filesystem::path in = dir / "body.bin";
    const std::filesystem::path out = dir / "body.txt";
    QmTest::WriteFile(in, std::string(bytes.begin(), bytes.end()));
    // The command goes through the shell, which does the redirection, and it needs protoc on the
    // path. Reading the bytes with a separate program checks them against the schema file itself
    // and not only against the code that wrote them.
    const std::string command = fmt::format("protoc --decode=qmcoop.Envelope --proto_path={} qmcoop.proto < {} > {}",
                                            QM_QMCOOP_SCHEMA_DIR, in.string(), out.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return QmTest::ReadFile(out);
}

// Most tests here start from Join, after which the member has been welcomed and follows the
// service's log. Tests that leave it out rely on reports staying in the outbox, where they can be
// counted without a service.
class ServerStream : public SessionBase {
protected:
    /// Says hello with a party and member and waits for the welcome.
    void Join() {
        // The hello needs both the identity and a tick that picks it up; steps alone send nothing.
        // The tick passes false so that it queues no proposal that a test would later count.
        Identity("party-1", "aa11");
        Tick({}, false);
        ASSERT_TRUE(StepUntil([&] { return service.Got(kHello).size() == 1; }));
        // One hello at the service does not mean that the answer is back. The two steps bring the
        // welcome in, and the tick after them takes it up on the game thread, which is where it
        // gets logged and the log followed.
        Step();
        Step();
        Tick({}, false);
    }
};

TEST_F(ServerStream, TheOutboxWaitsForTheHelloThenGoesInOrder) {
    Coop::SendServerMap(0x1001);
    Coop::SendServerRest(7, std::array<float, 3>{1, 2, 3});
    // With no identity given, these steps must leave both reports queued. They are what makes the
    // empty list below mean something, since a report sent too early would have had time to
    // arrive.
    for (int i = 0; i < 5; ++i) {
        Step();
    }
    EXPECT_TRUE(service.Kinds().empty());
    EXPECT_EQ(OutboxKinds(), (std::vector<int>{kMap, kRest}));

    Identity("party-1", "aa11");
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Kinds().size() >= 3; }));
    // The hello overtakes the two reports that were queued before it, and those keep their own
    // order behind it.
    EXPECT_EQ(service.Kinds(), (std::vector<int>{kHello, kMap, kRest}));
    const qmcoop::Hello hello = service.Got(kHello)[0].hello();
    EXPECT_EQ(hello.protocol(), 8u);
    EXPECT_EQ(hello.party(), "party-1");
    EXPECT_EQ(hello.member(), "aa11");
    EXPECT_EQ(hello.run(), Coop::run);
    // The lowest bit of a run number is set, so a run is odd and can never be 0.
    EXPECT_EQ(hello.run() & 1u, 1u);
    EXPECT_TRUE(hello.host());
    EXPECT_TRUE(hello.trades());
    EXPECT_TRUE(OutboxKinds().empty());
}

TEST_F(ServerStream, TheWelcomeIsLoggedAndTheLogFollowed) {
    Identity("party-1", "aa11");
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(kHello).size() == 1; }));
    Step();
    Step();
    // The welcome is logged by the tick and not by the steps that received it, so the capture has
    // to surround this tick.
    const std::string logged = TickLogged({}, false);
    EXPECT_NE(logged.find(fmt::format("Co-op server world: LarkNet took this member (log {:#x} at seq 1)",
                                      service.log.epoch)),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find(fmt::format("Co-op server world: following the party's log {:#x}", service.log.epoch)),
              std::string::npos)
        << logged;
    // The member's view carries the epoch of the log it follows. The same field reads 0 when it
    // follows none, as the tests of a refusal and of a service without a log check.
    EXPECT_EQ(Coop::ServerMemberView(now).log, service.log.epoch);
    EXPECT_TRUE(Coop::ServerWorldKeepsLog());
}

TEST_F(ServerStream, AWelcomeWithoutALogSaysTheServiceKeepsNoWorldLog) {
    service.keeps_log = false;
    Identity("party-1", "aa11");
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(kHello).size() == 1; }));
    // Until a welcome says otherwise the answer is yes. Only the welcome taken up by the tick
    // below turns it to no, so code that asks early must expect the answer to change.
    EXPECT_TRUE(Coop::ServerWorldKeepsLog()) << "before the welcome";
    Step();
    Step();
    const std::string logged = TickLogged({}, false);
    EXPECT_NE(logged.find("Co-op server world: LarkNet took this member and keeps no world log for the party: its "
                          "kills, flags and HP go through the party host's log"),
              std::string::npos)
        << logged;
    EXPECT_FALSE(Coop::ServerWorldKeepsLog());
    EXPECT_EQ(Coop::ServerMemberView(now).log, 0u);
}

TEST_F(ServerStream, ARefusalIsLoggedAndTheHelloNotRepeated) {
    service.refusal = "this build is too old";
    Identity("party-1", "aa11");
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(kHello).size() == 1; }));
    Step();
    Step();
    const std::string logged = TickLogged({}, false);
    EXPECT_NE(logged.find("Co-op server world: LarkNet refused this member: this build is too old"),
              std::string::npos)
        << logged;
    // Twenty more steps give a repeated hello every chance to go out. The count must still be 1,
    // because a refusal is final for this identity.
    for (int i = 0; i < 20; ++i) {
        Step();
    }
    EXPECT_EQ(service.Got(kHello).size(), 1u);
    EXPECT_EQ(Coop::ServerMemberView(now).log, 0u);
}

TEST_F(ServerStream, ARestartAfterALobbyStateFilesItThenSendsBothHellos) {
    {
        // The lobby identity is shared with the stream, so it is written under team_mutex, and
        // before Join, so that the lobby hello can go out as well.
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_member = "lobby-aa";
        Coop::lobby_name = "Knight";
    }
    Join();
    ASSERT_TRUE(StepUntil([&] { return service.Got(kLobbyHello).size() >= 1; }));
    for (int i = 0; i < 5; ++i) {
        Step();
    }
    // The counts are taken after a few idle steps and serve as the base for the comparisons at the
    // end, which expect exactly one more hello of each kind after the restart.
    const std::size_t hellos = service.Got(kHello).size();
    const std::size_t lobby_hellos = service.Got(kLobbyHello).size();
    // Each lobby hello is accompanied by one team request, and the first of these tells the
    // service the rules.
    EXPECT_EQ(service.Got(kTeamRequest).size(), lobby_hellos);
    EXPECT_EQ(service.Got(kTeamRequest)[0].team_request().action(), qmcoop::TeamRequest::RULES);
    EXPECT_EQ(service.Got(kLobbyHello)[0].lobby_hello().name(), "Knight");

    service.Restart();
    qmcoop::Envelope state;
    // The state is pushed after the restart but before the member has said hello again, so it is
    // among the first things the restarted service sends.
    state.mutable_lobby_state()->set_notice("the team is full");
    service.Push(state, now);
    ::testing::internal::CaptureStderr();
    const bool filed = StepUntil([&] {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::team_gate.has_value();
    });
    // The filing can be seen before the restart has been logged. One more step inside the capture
    // lets that line get into the text too.
    Step();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(filed) << logged;
    const auto refused = logged.find("Co-op team lobby: the server refused: the team is full");
    const auto restarted =
        logged.find("Co-op server world: LarkNet started over (or lost this game): saying hello again");
    ASSERT_NE(refused, std::string::npos) << logged;
    ASSERT_NE(restarted, std::string::npos) << logged;
    // The order matters: the lobby state that came with the restart is filed first and the new
    // hellos follow. Handling the restart first could lose the notice, which must still be in
    // team_gate below.
    EXPECT_LT(refused, restarted);
    {
        const std::lock_guard lock(Coop::team_mutex);
        ASSERT_TRUE(Coop::team_gate.has_value());
        EXPECT_EQ(Coop::team_gate->notice(), "the team is full");
    }
    ASSERT_TRUE(StepUntil([&] { return service.Got(kHello).size() == hellos + 1; }));
    EXPECT_EQ(service.Got(kLobbyHello).size(), lobby_hellos + 1);
}

TEST_F(ServerStream, EveryKindReachesItsTakerWithinItsLimit) {
    Join();
    // One more than the 256 hits that are kept. Enemies run from 100 to 356, and since the last
    // one kept is 355 = 100 + 255, it is the newest hit that is dropped when the list is full.
    for (int i = 0; i < 257; ++i) {
        qmcoop::Envelope hit;
        hit.mutable_enemy_hit()->set_map(0x2000);
        hit.mutable_enemy_hit()->set_enemy(100 + i);
        hit.mutable_enemy_hit()->set_hp_left(-5);
        hit.mutable_enemy_hit()->set_member("bb22");
        service.Push(hit, now);
    }
    // Pings and duel states are pushed in turn, 65 of each. Each list keeps 64, so the kinds do
    // not use up each other's room.
    for (int i = 0; i < 65; ++i) {
        qmcoop::Envelope ping;
        ping.mutable_ping()->set_map(0x2000);
        ping.mutable_ping()->set_seq(i + 1);
        service.Push(ping, now);
        qmcoop::Envelope duel;
        duel.mutable_duel_state()->set_duel(i + 1);
        service.Push(duel, now);
    }
    // One byte too short, the exact size and one byte too long. Only the record of 750 bytes is
    // taken, so the size is matched exactly and is not just an upper limit.
    for (const std::size_t size : {749u, 750u, 751u}) {
        qmcoop::Envelope altar;
        altar.mutable_altar_record()->set_altar(3);
        altar.mutable_altar_record()->set_record(std::string(size, 'r'));
        altar.mutable_altar_record()->set_member("bb22");
        service.Push(altar, now);
    }
    qmcoop::Envelope places;
    places.mutable_enemy_places()->set_map(0x2000);
    // Here the limit applies inside one message: of the 70 places in it, 64 are kept and the
    // message is not refused as a whole.
    for (int i = 0; i < 70; ++i) {
        places.mutable_enemy_places()->add_places()->set_enemy(500 + i);
    }
    service.Push(places, now);
    qmcoop::Envelope trade;
    trade.mutable_trade_offer();
    service.Push(trade, now);
    qmcoop::Envelope board;
    auto* entry = board.mutable_map_board()->add_entries();
    entry->set_member("bb22");
    entry->set_map(0x2000);
    service.Push(board, now);
    qmcoop::Envelope owners;
    auto* owner = owners.mutable_enemy_owners()->add_owners();
    owner->set_map(0x2000);
    owner->set_member("bb22");
    owner->set_epoch(3);
    service.Push(owners, now);
    qmcoop::Envelope lifecycle;
    lifecycle.mutable_lifecycle()->set_event(qmcoop::Lifecycle::WIPE);
    service.Push(lifecycle, now);

    // The flag is cleared first, so that finding it set further down shows that this filing raised
    // it.
    Coop::inbox_news.store(false);
    // The trade and the owners are pushed near the end, so their arrival serves as the sign that
    // the kinds pushed before them have been filed.
    ASSERT_TRUE(StepUntil([&] {
        const std::lock_guard lock(Coop::kept_mutex);
        return Coop::TradeInboxSize() != 0 && !Coop::HeardEnemyOwners(now).empty();
    }));
    const std::vector<Coop::EnemyHitNews> hits = Coop::TakeEnemyHits();
    ASSERT_EQ(hits.size(), 256u);
    // The negative HP comes through unchanged. The 0 after it is a field that the message left
    // unset.
    EXPECT_EQ(hits.front(), (Coop::EnemyHitNews{0x2000, 100, -5, 0, "bb22"}));
    EXPECT_EQ(hits.back().enemy, 355u);
    EXPECT_TRUE(Coop::inbox_news.load());
    EXPECT_EQ(Coop::TakeTeamPings().size(), 64u);
    EXPECT_EQ(Coop::TakeDuelStates().size(), 64u);
    const std::vector<Coop::AltarRecordNews> altars = Coop::TakeAltarRecords();
    ASSERT_EQ(altars.size(), 1u);
    EXPECT_EQ(altars[0].record.size(), 750u);
    EXPECT_EQ(Coop::HeardEnemyPlaces(0x2000).size(), 64u);
    {
        const std::lock_guard lock(Coop::map_board_mutex);
        ASSERT_EQ(Coop::map_board.size(), 1u);
        EXPECT_EQ(Coop::map_board[0], (Core::Quillmoor::MemberMap{"bb22", 0x2000}));
        // The board also records whose session received it, which is this member and not the bb22
        // named in the entry.
        EXPECT_EQ(Coop::map_board_member, "aa11");
    }
    EXPECT_EQ(Coop::HeardEnemyOwners(now), (std::vector<Core::Quillmoor::EnemyOwnerEntry>{{0x2000, "bb22", 3}}));
    // A trade never reaches the inbox; a lifecycle does, and the tick drops it.
    {
        const std::lock_guard lock(Coop::stream_mutex);
        ASSERT_EQ(Coop::inbox.size(), 1u);
        EXPECT_EQ(Coop::inbox[0].body_case(), qmcoop::Envelope::kLifecycle);
    }
    Tick({}, false);
    {
        const std::lock_guard lock(Coop::stream_mutex);
        EXPECT_TRUE(Coop::inbox.empty());
    }
    // The owners age out after 3000 ms unless this game is away invading.
    Advance(3001);
    EXPECT_TRUE(Coop::HeardEnemyOwners(now).empty());
    // The same entry comes back without a new message, so age only hides the owners when they are
    // read and does not erase them.
    Coop::invader_away.store(true);
    EXPECT_EQ(Coop::HeardEnemyOwners(now).size(), 1u);
}

TEST_F(ServerStream, TheProgramsServerWorldIsTheSession) {
    Join();
    // The co-op tick's entry reaches the session unless a test installs another.
    Coop::TickServerWorld({{0x2000, {5}}}, true, now);
    ASSERT_EQ(Outbox(kKills).size(), 1u);
    // Nothing steps between these calls, so Outbox still holds what each of them queued and the
    // counts belong to the calls alone.
    Coop::ReturnPointToServer(9, 0x2000);
    EXPECT_EQ(Outbox(qmcoop::Envelope::kReturnPoint).size(), 1u);
    Coop::TellServerMapWipe(0x2000);
    const std::vector<qmcoop::Envelope> wipes = Outbox(qmcoop::Envelope::kLifecycle);
    ASSERT_EQ(wipes.size(), 1u);
    EXPECT_EQ(wipes[0].lifecycle().event(), qmcoop::Lifecycle::WIPE);
    EXPECT_EQ(wipes[0].lifecycle().map(), 0x2000u);
}

TEST_F(ServerStream, ALifecycleJoinTellsTheServiceAndResetsTheMember) {
    Join();
    const std::map<u32, std::set<u32>> kills{{0x2000, {5}}};
    Tick(kills);
    ASSERT_EQ(Outbox(kKills).size(), 1u);
    ASSERT_NE(Coop::ServerMemberView(now).log, 0u);
    ::testing::internal::CaptureStderr();
    // This call only queues the message to the service. The member's own state stays as it is
    // until the next tick, which does the reset.
    Coop::OnLifecycle(Core::Quillmoor::Lifecycle::Join);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Co-op server world: told LarkNet this member's JOIN (the host)"), std::string::npos)
        << logged;
    const std::vector<qmcoop::Envelope> told = Outbox(qmcoop::Envelope::kLifecycle);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].lifecycle().event(), qmcoop::Lifecycle::JOIN);
    // The next tick resets the member and proposes the same kills at once.
    Advance(10);
    Tick(kills);
    // Only 10 ms have passed and the kills are the same, so the 2000 ms repeat rule would have
    // held this back. The reset also forgets what was proposed last, which is why a second
    // proposal goes out.
    EXPECT_EQ(Outbox(kKills).size(), 2u);
    EXPECT_EQ(Coop::ServerMemberView(now).log, 0u);
}

TEST_F(ServerStream, TheTeamsRulesComeFromItsLobbyState) {
    Join();
    EXPECT_EQ(Coop::ActiveHostRules(), Core::Quillmoor::HostRules{});
    qmcoop::Envelope state;
    qmcoop::TeamRules* rules = state.mutable_lobby_state()->mutable_team()->mutable_rules();
    rules->set_travel(true);
    rules->set_vote(true);
    // The value 2 is the tempo that the rules below call Relentless and the log line prints as
    // relentless.
    rules->set_boss_tempo(static_cast<qmcoop::BossTempo>(2));
    rules->set_no_revive(true);
    qmcoop::TeamMember* own = state.mutable_lobby_state()->mutable_team()->add_members();
    // The id is the same as the lobby_member set below, before the state is pushed. This marks the
    // entry as the member's own, and its rot value 3 is what ends up in kept_rot.
    own->set_member("lobby-aa");
    own->add_rot(3);
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_member = "lobby-aa";
    }
    service.Push(state, now);
    ::testing::internal::CaptureStderr();
    const bool filed = StepUntil([&] {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::in_team;
    });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(filed);
    // The log line joins the names of the rules that are on with commas, and names the tempo by
    // its word instead of its number.
    EXPECT_NE(logged.find("Co-op host rules: the team's rules are travel,vote,relentless,norevive"), std::string::npos)
        << logged;
    Core::Quillmoor::HostRules expected;
    expected.travel = true;
    expected.vote = true;
    expected.tempo = Core::Quillmoor::BossTempo::Relentless;
    expected.no_revive = true;
    EXPECT_EQ(Coop::ActiveHostRules(), expected);
    const std::lock_guard lock(Coop::kept_rot_mutex);
    EXPECT_EQ(Coop::kept_rot, std::optional<std::vector<u32>>(std::vector<u32>{3}));
}

TEST_F(ServerStream, ATeamTripQuestionComesFromTheServiceAndTheAnswerReachesIt) {
    Join();
    // Travel votes live in shared state outside the session, so a question left by an earlier test
    // is cleared first.
    Coop::ResetTeamTravel();
    // Another member's questions as the service hands them on, naming it; 33
    // of them before the game's next tick.
    for (std::uint32_t trip = 1; trip <= 33; ++trip) {
        qmcoop::Envelope news;
        qmcoop::TeamTravel* ask = news.mutable_team_travel();
        ask->set_step(qmcoop::TeamTravel::ASK);
        ask->set_trip(trip);
        // Each question gets its own lamp, 1200 plus the trip, so the lamp alone tells later which
        // question won: trip 32 gives 1232 and trip 33 would give 1233.
        ask->set_lamp(1200 + static_cast<std::int32_t>(trip));
        ask->set_member("ann");
        service.Push(news, now);
    }
    // All 33 are kept at this stage. The limit of 32 belongs to the travel tick that takes them
    // over, not to the filing.
    ASSERT_TRUE(StepUntil([&] {
        const std::lock_guard lock(Coop::kept_mutex);
        return Coop::kept_for_later.travels.size() == 33;
    }));
    ::testing::internal::CaptureStderr();
    Coop::TickTeamTravel();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    std::size_t asks = 0;
    // The log is one long string, so the questions are counted by searching on from one character
    // past the last match.
    for (std::size_t at = logged.find("asks the team to travel to"); at != std::string::npos;
         at = logged.find("asks the team to travel to", at + 1)) {
        ++asks;
    }
    EXPECT_EQ(asks, 32u) << "the 33rd between two ticks is dropped\n" << logged;
    const std::optional<Coop::TeamTravelVoteView> asked = Coop::ReadTravelVote();
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->kind, 2u);
    // Each new question replaces the one before, so the vote shows the last one taken, trip 32,
    // and not the first or the dropped one.
    EXPECT_EQ(asked->point, 1232);
    EXPECT_EQ(asked->asker, "ann");

    Coop::AnswerTravelQuestion(true);
    ASSERT_TRUE(StepUntil([&] { return !service.Got(qmcoop::Envelope::kTeamTravel).empty(); }));
    QmTest::TempDir dir;
    // The answer repeats the trip, lamp and asker of the question, which is how the service can
    // tell which question it belongs to.
    const std::string text = Decode(dir, service.GotBytes(qmcoop::Envelope::kTeamTravel).at(0));
    for (const char* line : {"step: ANSWER", "trip: 32", "lamp: 1232", "yes: true", "asker: \"ann\""}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_FALSE(Coop::ReadTravelVote().has_value()) << "answered once";
}

TEST_F(ServerStream, ATeamStartWritesTheHintOfItsSlotOnly) {
    QmTest::TempDir dir;
    const std::filesystem::path user = dir / "user";
    std::filesystem::create_directories(user);
    ::setenv("QM_GPU_USER_DIR", user.c_str(), 1);
    Join();
    // The two slots that must be passed over go first and the good one last. Once a start has been
    // kept, the others have already had their turn, so the checks below need no further steps.
    for (const u32 slot : {0xFFFFFFFFu, 10u, 3u}) {
        qmcoop::Envelope start;
        start.mutable_team_start()->set_team("t1");
        start.mutable_team_start()->set_slot(slot);
        start.mutable_team_start()->set_world("world-9");
        service.Push(start, now);
    }
    ASSERT_TRUE(StepUntil([&] {
        const std::lock_guard lock(Coop::kept_mutex);
        return !Coop::kept_for_later.team_starts.empty();
    }));
    EXPECT_EQ(QmTest::ReadFile(Coop::TeamWorldHintFile(3)), "world-9\n");
    EXPECT_EQ(Coop::TeamWorldHintFile(3).parent_path(), user);
    // Files are counted by the start of their name, so a hint written for one of the other two
    // slots would show up whatever number it carried.
    std::size_t files = 0;
    for (const auto& file : std::filesystem::directory_iterator(user)) {
        files += file.path().filename().string().starts_with("quillmoor_party_team_world") ? 1 : 0;
    }
    EXPECT_EQ(files, 1u);
    const std::lock_guard lock(Coop::kept_mutex);
    EXPECT_EQ(Coop::kept_for_later.team_starts.size(), 1u);
}

TEST_F(ServerStream, KillProposalsRepeatEvery2000MsAndAChangeGoesAtOnce) {
    Join();
    const std::map<u32, std::set<u32>> kills{{0x2000, {5, 6}}};
    Tick(kills);
    // The first proposal needs no waiting time. Nothing steps during the timing checks, so the
    // outbox keeps growing and its size is the number of proposals so far.
    ASSERT_EQ(Outbox(kKills).size(), 1u);
    EXPECT_EQ(Outbox(kKills)[0].kills().number(), 1u);
    EXPECT_EQ(Outbox(kKills)[0].kills().run(), Coop::run);
    EXPECT_EQ(Outbox(kKills)[0].kills().epoch(), service.log.epoch);
    // The wait is counted from the last proposal: at 1999 ms nothing goes, and one more
    // millisecond makes 2000 and brings the repeat. A repeat gets a number of its own, 2, although
    // its kills are the same.
    Advance(1999);
    Tick(kills);
    EXPECT_EQ(Outbox(kKills).size(), 1u);
    Advance(1);
    Tick(kills);
    ASSERT_EQ(Outbox(kKills).size(), 2u);
    EXPECT_EQ(Outbox(kKills)[1].kills().number(), 2u);
    // 16 ms is far below the repeat time, so the third proposal can only come from the added kill
    // 7.
    Advance(16);
    Tick({{0x2000, {5, 6, 7}}});
    ASSERT_EQ(Outbox(kKills).size(), 3u);
    EXPECT_EQ(Outbox(kKills)[2].kills().number(), 3u);
    // propose = false queues nothing.
    Advance(5000);
    // Both reasons to propose are present, a changed set and a long wait, and still the count
    // stays at 3.
    Tick({{0x2000, {8}}}, false);
    EXPECT_EQ(Outbox(kKills).size(), 3u);

    // The service takes them into the party's log, which comes back.
    ASSERT_TRUE(StepUntil([&] { return service.Got(kKills).size() == 3; }));
    // The two steps carry the service's log entries back. The result of the next tick is then
    // built from the party's log.
    Step();
    Step();
    const Coop::ServerWorldKills result = Tick({{0x2000, {5, 6, 7}}});
    EXPECT_EQ(result.kills, (std::unordered_set<u32>{5, 6, 7}));
}

TEST_F(ServerStream, FlagsAreLookedAtEvery500MsAndAtOnceWhenNew) {
    Join();
    const std::vector<std::pair<s32, bool>> flags{{4000, true}};
    Coop::FlagsToServer(flags);
    Tick();
    ASSERT_EQ(Outbox(kFlags).size(), 1u);
    EXPECT_EQ(Outbox(kFlags)[0].flags().changes_size(), 1);
    EXPECT_EQ(Outbox(kFlags)[0].flags().changes(0).flag(), 4000);
    // The same flag is still posted, so at 499 ms the tick leaves it alone and at 500 ms it sends
    // it again.
    Advance(499);
    Tick();
    EXPECT_EQ(Outbox(kFlags).size(), 1u);
    Advance(1);
    Tick();
    EXPECT_EQ(Outbox(kFlags).size(), 2u); // the repeat
    // Only 10 ms after the repeat a different flag is posted, and it goes out without waiting for
    // the rest of the 500 ms.
    Advance(10);
    Coop::FlagsToServer(std::vector<std::pair<s32, bool>>{{4001, false}});
    Tick();
    EXPECT_EQ(Outbox(kFlags).size(), 3u);
}

TEST_F(ServerStream, ABehindMemberAsksForASnapshotAndTakesIt) {
    Join();
    // Entries the member never saw: the next batch arrives with a gap.
    const auto first = service.log.Propose({"bb22", service.log.epoch, 9, 1, {{0x2000, {41}}}}, "bb22");
    // This second proposal adds kill 42 to 41. Only its own entries are pushed below, so the batch
    // starts past what the member has seen, and that is the gap.
    const auto second = service.log.Propose({"bb22", service.log.epoch, 9, 2, {{0x2000, {41, 42}}}}, "bb22");
    ASSERT_FALSE(first.refused);
    ASSERT_FALSE(second.refused);
    qmcoop::Envelope batch;
    *batch.mutable_entries() = QuillmoorCoop::ToMessage(service.log.epoch, service.log.sequence, second.entries);
    service.Push(batch, now);
    Step();
    Step();
    // The time is moved on before the tick that is expected to ask for the snapshot.
    Advance(1000);
    const std::string logged = TickLogged({}, false);
    EXPECT_NE(logged.find("Co-op server world: asked LarkNet for the party's world"), std::string::npos) << logged;
    ASSERT_EQ(Outbox(kSnapshotRequest).size(), 1u);
    EXPECT_EQ(Outbox(kSnapshotRequest)[0].snapshot_request().epoch(), service.log.epoch);
    ASSERT_TRUE(StepUntil([&] { return service.Got(kSnapshotRequest).size() == 1; }));
    Step();
    Step();
    const Coop::ServerWorldKills result = Tick({}, false);
    // Kill 41 was never pushed as an entry, so finding it here proves that the snapshot was taken.
    // The sequence must match as well, or the member would still count as behind.
    EXPECT_EQ(result.kills, (std::unordered_set<u32>{41, 42}));
    EXPECT_EQ(Coop::ServerMemberView(now).seq, service.log.sequence);
}

TEST_F(ServerStream, TheRepeatRulesHoldSameReportsBack) {
    using QuillmoorCoop::CharacterShown;
    // There is no Join in this test, so nothing leaves the outbox and the totals can be read as
    // counts of the reports that were let through.
    std::vector<CharacterShown> shown{{10, true, false, false, false, false}, {11, false, true, false, false, false}};
    Coop::ShowToServer(0x2000, shown);
    Advance(100);
    Coop::ShowToServer(0x2000, shown);
    EXPECT_EQ(Outbox(qmcoop::Envelope::kShown).size(), 1u);
    // One changed mark on one character makes the list a different one, so it is sent without any
    // waiting time.
    shown[1].far = true;
    Coop::ShowToServer(0x2000, shown);
    EXPECT_EQ(Outbox(qmcoop::Envelope::kShown).size(), 2u);

    const std::vector<u8> state(1250, 0x5A);
    Coop::MapStateToServer(0x2000, state);
    // For an unchanged map state the wait is 5000 ms: 4999 still holds it back and the next
    // millisecond lets it go.
    Advance(4999);
    Coop::MapStateToServer(0x2000, state);
    EXPECT_EQ(Outbox(qmcoop::Envelope::kMapState).size(), 1u);
    Advance(1);
    Coop::MapStateToServer(0x2000, state);
    EXPECT_EQ(Outbox(qmcoop::Envelope::kMapState).size(), 2u);

    // Zero and negative points are refused before they reach the outbox. A valid point is queued
    // once, and the same one straight after it is held back.
    Coop::SendReturnPointToServer(0, 0x2000);
    Coop::SendReturnPointToServer(-4, 0x2000);
    EXPECT_TRUE(Outbox(qmcoop::Envelope::kReturnPoint).empty());
    Coop::SendReturnPointToServer(12, 0x2000);
    Coop::SendReturnPointToServer(12, 0x2000);
    EXPECT_EQ(Outbox(qmcoop::Envelope::kReturnPoint).size(), 1u);

    ::setenv("QM_PATCH_OTHER", "Restore Debug Camera;Restore Debug Menu", 1);
    Coop::SendServerCharacterSheet();
    // The sheet is held back for 30,000 ms, and 29,999 is still too early.
    Advance(29'999);
    Coop::SendServerCharacterSheet();
    ASSERT_EQ(Outbox(qmcoop::Envelope::kCharacterSheet).size(), 1u);
    Advance(1);
    Coop::SendServerCharacterSheet();
    const std::vector<qmcoop::Envelope> sheets = Outbox(qmcoop::Envelope::kCharacterSheet);
    ASSERT_EQ(sheets.size(), 2u);
    // The menu comes first although the variable names the camera first, so the order is fixed by
    // the sheet and not by the setting.
    EXPECT_EQ(sheets[0].character_sheet().dev_tools(), "debug menu, debug camera");
    EXPECT_EQ(sheets[0].character_sheet().cheats(), "none");
    EXPECT_TRUE(sheets[0].character_sheet().mark_a());
    EXPECT_EQ(sheets[0].character_sheet().level(), 0u); // no character loaded
    ::unsetenv("QM_PATCH_OTHER");
}

TEST_F(ServerStream, ForcedHpGoesAndUnforcedWaits500Ms) {
    const QuillmoorCoop::EnemyHpReport report{0x77, {{100, 40, 90}}};
    // Forced reports ignore the waiting time: two of them 100 ms apart both go out, each with a
    // number of its own.
    Coop::HpToServer(0x2000, report, true);
    Advance(100);
    Coop::HpToServer(0x2000, report, true);
    std::vector<qmcoop::Envelope> hp = Outbox(qmcoop::Envelope::kHp);
    ASSERT_EQ(hp.size(), 2u);
    EXPECT_EQ(hp[1].hp().number(), hp[0].hp().number() + 1);
    EXPECT_EQ(hp[0].hp().key(), 0x77u);
    // The 500 ms for an unforced report count from the last one sent, forced or not. It is held
    // back at 499 and goes at 500.
    Advance(499);
    Coop::HpToServer(0x2000, report, false);
    EXPECT_EQ(Outbox(qmcoop::Envelope::kHp).size(), 2u);
    Advance(1);
    Coop::HpToServer(0x2000, report, false);
    EXPECT_EQ(Outbox(qmcoop::Envelope::kHp).size(), 3u);
}

TEST_F(ServerStream, ALinkedInvaderWithoutHelloSendsItsNewestReportsAndKeepsTheRest) {
    // The link flag lets some reports leave before any hello. No identity is set until later in
    // the test, so what arrives first is due to this flag alone.
    Coop::invader_link.store(true);
    Core::Quillmoor::MemberVitals vitals;
    // Three maps and two vitals are queued, but one of each arrives: the last map, 0x1003, and the
    // last vitals with 20 HP. For these kinds a newer report makes the older ones pointless.
    for (u32 i = 1; i <= 3; ++i) {
        Coop::SendServerMap(0x1000 + i);
        if (i <= 2) {
            vitals.hp = static_cast<s32>(i * 10);
            Coop::SendServerVitals(vitals, {});
        }
    }
    Coop::SendEnemyHit(0x2000, 7, 5, 9);
    Coop::SendAltarRecord(2, std::vector<u8>(750, 1));
    ASSERT_TRUE(StepUntil([&] { return service.Kinds().size() >= 2; }));
    // The extra steps would show anything else that leaked out, so the list below is complete and
    // not merely its beginning.
    for (int i = 0; i < 5; ++i) {
        Step();
    }
    EXPECT_EQ(service.Kinds(), (std::vector<int>{kMap, kVitals}));
    EXPECT_EQ(service.Got(kMap)[0].map().map(), 0x1003u);
    EXPECT_EQ(service.Got(kVitals)[0].vitals().hp(), 20);
    // The trade-like reports whose items already left wait for the hello, in order.
    EXPECT_EQ(OutboxKinds(), (std::vector<int>{qmcoop::Envelope::kEnemyHit, qmcoop::Envelope::kAltarRecord}));
    Identity("party-1", "aa11");
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Kinds().size() >= 5; }));
    // The hello comes after the early map and vitals, and the two reports that waited follow it in
    // the order they were queued.
    EXPECT_EQ(service.Kinds(), (std::vector<int>{kMap, kVitals, kHello, qmcoop::Envelope::kEnemyHit,
                                                 qmcoop::Envelope::kAltarRecord}));
}

TEST_F(ServerStream, AnEmptyTeamPartyHoldsTheOutbox) {
    Join();
    Coop::SendServerMap(0x1001);
    ASSERT_TRUE(StepUntil([&] { return service.Got(kMap).size() == 1; }));
    // An empty party differs from the start of the session, because the member was already
    // welcomed. It must stop the sending again, and no hello may be due either.
    Identity("", "aa11");
    Tick({}, false);
    {
        const std::lock_guard lock(Coop::stream_mutex);
        EXPECT_FALSE(Coop::hello_due);
    }
    Coop::SendServerMap(0x1002);
    for (int i = 0; i < 10; ++i) {
        Step();
    }
    // The second map stays queued and is not thrown away. It goes out once party-2 is set and a
    // new hello has named it.
    EXPECT_EQ(service.Got(kMap).size(), 1u);
    EXPECT_EQ(OutboxKinds(), (std::vector<int>{kMap}));
    Identity("party-2", "aa11");
    Tick({}, false);
    ASSERT_TRUE(StepUntil([&] { return service.Got(kMap).size() == 2; }));
    EXPECT_EQ(service.Got(kHello).back().hello().party(), "party-2");
}

TEST_F(ServerStream, WithoutAHelloTheOldestReportsGiveWayAtTheOutboxCap) {
    // Two reports more than the cap, numbered from 0. Reports 0 and 1 are dropped, so the queue
    // starts at 2 and ends at the cap plus 1.
    for (u32 i = 0; i < Coop::kMostOutbox + 2; ++i) {
        Coop::SendServerMap(i);
    }
    const std::vector<qmcoop::Envelope> maps = Outbox(kMap);
    ASSERT_EQ(maps.size(), Coop::kMostOutbox);
    EXPECT_EQ(maps.front().map().map(), 2u);
    EXPECT_EQ(maps.back().map().map(), Coop::kMostOutbox + 1);
}

TEST_F(ServerStream, OversizeDatagramsAndUndecodableEnvelopesArePassedOver) {
    Join();
    service.PushRaw(std::vector<u8>(4097, 0xEE));
    service.PushRaw({});
    // A message that is no envelope (field 1 with a wire type it cannot have).
    service.PushMessage({0x0F, 0xFF, 0xFF}, now);
    // A good message after the bad ones must still be filed, which shows that they are skipped and
    // do not stop the stream.
    qmcoop::Envelope hit;
    hit.mutable_enemy_hit()->set_enemy(9);
    service.Push(hit, now);
    ASSERT_TRUE(StepUntil([&] { return !Coop::TakeEnemyHits().empty(); }));
}

TEST_F(ServerStream, ProtocReadsTheRecordedBodies) {
    Join();
    Core::Quillmoor::MemberVitals vitals;
    // Most fields get a value of their own, so that two fields written in each other's place would
    // show up in the decoded text.
    vitals.map = 0x2000;
    vitals.vital = Core::Quillmoor::Vital::Down;
    vitals.hp = -1;
    vitals.max_hp = 900;
    vitals.down_number = 2;
    vitals.revive_done = 3;
    vitals.revive_needed = 4;
    vitals.position = {1.5f, 2.5f, 3.5f};
    vitals.revive_received = 99; // never sent
    vitals.board_a = 10;
    vitals.vials = 11;
    vitals.bullets = 12;
    vitals.level = 14;
    vitals.boss_fight = true;
    vitals.death_resets = true;
    vitals.hostile = true; // never sent
    vitals.board_b = 17;
    vitals.boss_claims = {18, 19};
    // These totals are passed beside the vitals but travel in the same message, where the target
    // cc33 is looked up.
    const std::vector<Core::Quillmoor::ReviveHitTotal> hits{{"cc33", 2, 50}};
    Coop::SendServerVitals(vitals, hits);
    ::setenv("QM_PATCH_GAMEPLAY", "god mode", 1);
    Coop::SendServerCharacterSheet();
    ::unsetenv("QM_PATCH_GAMEPLAY");
    ASSERT_TRUE(StepUntil([&] { return !service.Got(qmcoop::Envelope::kCharacterSheet).empty(); }));

    QmTest::TempDir dir;
    const auto decode = [&](const std::vector<u8>& bytes) { return Decode(dir, bytes); };
    const std::string vitals_text = decode(service.GotBytes(kVitals).at(0));
    for (const char* line : {"map: 8192", "vital: 2", "hp: -1", "max_hp: 900", "down_number: 2", "revive_done: 3",
                             "revive_needed: 4", "target: \"cc33\"", "board_a: 10", "vials: 11", "bullets: 12",
                             "level: 14", "boss_fight: true", "death_resets: true", "board_b: 17", "boss_claims: 18",
                             "boss_claims: 19"}) {
        EXPECT_NE(vitals_text.find(line), std::string::npos) << line << "\n" << vitals_text;
    }
    // This finds 99 anywhere in the text, so it only works while no value that is sent contains
    // those two digits.
    EXPECT_EQ(vitals_text.find("99"), std::string::npos) << vitals_text;
    const std::string sheet_text = decode(service.GotBytes(qmcoop::Envelope::kCharacterSheet).at(0));
    for (const char* line : {"mark_a: true", "cheats: \"god mode\""}) {
        EXPECT_NE(sheet_text.find(line), std::string::npos) << line << "\n" << sheet_text;
    }
    // With no character loaded the field is left out of the message altogether and is not sent
    // empty.
    EXPECT_EQ(sheet_text.find("character:"), std::string::npos) << sheet_text;
}

TEST_F(ServerStream, EnemyHpTravelsThePartysLogBothWaysAndProtocReadsTheHpAndHitBodies) {
    Join();
    // Only the top bit is set. The report is posted with it and OthersEnemyHp is asked without it,
    // so the game must recognise its own report even though the two keys differ in that bit.
    constexpr u64 kOneWorld = u64{1} << 63;
    const u64 own = Coop::EnemyHpReportKey(0x1234);
    Coop::PostHpToServer(0x2000, {own | kOneWorld, {{0x10, 420, 1000}}}, true);
    Coop::PostEnemyHitToServer(0x2000, 0x10, 420, 1000);
    ASSERT_TRUE(StepUntil([&] {
        return !service.Got(qmcoop::Envelope::kHp).empty() && !service.Got(qmcoop::Envelope::kEnemyHit).empty();
    }));
    service.MemberHp("bb22", 0x2000, 0x99, {{0x11, 300, 900}}, now);
    // The tick is inside the condition because the reports are read from the party's log, and it
    // is ticks that take new entries from it. Two reports are expected: this game's own and the
    // one from bb22.
    ASSERT_TRUE(StepUntil([&] {
        Tick({}, false);
        return Coop::PartyHpReports().size() == 2;
    }));
    // This game's own report came back on the log; only the other member's is among the others.
    const std::vector<Core::Quillmoor::MemberMapState> others = Coop::OthersEnemyHp(own);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].map, 0x2000u);
    EXPECT_EQ(QuillmoorCoop::DecodeEnemyHp(others[0].payload),
              (QuillmoorCoop::EnemyHpReport{0x99, {{0x11, 300, 900}}}));

    QmTest::TempDir dir;
    const auto decode = [&](const std::vector<u8>& bytes) { return Decode(dir, bytes); };
    const std::string hp_text = decode(service.GotBytes(qmcoop::Envelope::kHp).at(0));
    // protoc prints numbers in decimal, so 0x2000 appears as 8192 and handle 0x10 as 16. The key
    // is formatted from the same value that was posted, top bit included.
    for (const std::string& line : {std::string("map: 8192"), fmt::format("key: {}", own | kOneWorld),
                                   std::string("handle: 16"), std::string("hp: 420"), std::string("max_hp: 1000")}) {
        EXPECT_NE(hp_text.find(line), std::string::npos) << line << "\n" << hp_text;
    }
    const std::string hit_text = decode(service.GotBytes(qmcoop::Envelope::kEnemyHit).at(0));
    for (const char* line : {"map: 8192", "enemy: 16", "hp_left: 420", "max_hp: 1000"}) {
        EXPECT_NE(hit_text.find(line), std::string::npos) << line << "\n" << hit_text;
    }
}

} // namespace
} // namespace SessionTest
