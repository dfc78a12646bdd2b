// The boards client as the program starts it: the co-op install over the
// synthetic game image (QM_ONLINE on for this program) starts its thread,
// the per-frame co-op tick posts this player's row from game memory, and the
// thread's vitals, map and character sheet (with the character's fields from
// the game data) reach the fake online service; the hand-driven clock moves
// the thread's timers.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/fake_service.h"
#include "coop_session/install_rig.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_menu.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "runtime/pad/coop_pad.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "qmcoop/qmcoop.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/fault/fault.h"
#include "runtime/fs/file_system.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"
#include "np/room_rig.h"

namespace SessionTest {
namespace {
namespace boards_install_test {

namespace Coop = Core::Quillmoor::Coop;

constexpr std::uint64_t kPerFrameRoutine = 0x1872360;
constexpr std::int32_t kLocalHp = 321;
constexpr std::uint32_t kLevel = 42;

class BoardsInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        runtime_thread_attach_host("game");
        // The test runs the stream ticks itself, against the fake service.
        ASSERT_TRUE(PrepareCoopInstall(app0.path(), game, clock));
        // No character file of an earlier case: the lobby thread the install
        // starts would take its name as the one already told.
        std::filesystem::remove(Coop::CharacterNameFile(-1));
        // The lamp-rest hooks in place: the rest board client starts too.
        Coop::lamp_rest_hooks_installed.store(true);
        installed_log = InstallCoopCapturingLog(*game, app0.path());
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 4);
        MakeGameData();
        MakeLocalStats();
    }
    void TearDown() override { ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP"); }

    /// This player's game data: level, six attributes, echoes, insight, HP,
    /// and the name record the game keeps it in.
    void MakeGameData() {
        const std::uint64_t manager = world->Allocate(0x20);
        CoopGame::SetGlobal(*game, Coop::kGameDataManagerPlace, manager);
        data = world->Allocate(0x600);
        world->Put<std::uint64_t>(manager + 0x8, data);
        world->Put<std::uint32_t>(data + 0x90, kLevel);
        const std::uint64_t attributes[] = {0x40, 0x48, 0x58, 0x60, 0x68, 0x70};
        for (std::uint32_t i = 0; i < 6; ++i) {
            world->Put<std::uint32_t>(data + attributes[i], 10 + i);
        }
        world->Put<std::int32_t>(data + 0x94, -5);
        world->Put<std::int32_t>(data + 0x84, 3);
        world->Put<std::int32_t>(data + 0x14, 700);
        world->Put<std::int32_t>(data + 0x18, 800);
        const std::uint64_t holder = world->Allocate(0x10);
        const std::uint64_t record = world->Allocate(0x100);
        world->Put<std::uint64_t>(data + 0x5D0, holder);
        world->Put<std::uint64_t>(holder, record);
        // Kind 0: the name is the string record at +0x18, held inline.
        const char16_t name[] = u"Ada";
        std::memcpy(reinterpret_cast<void*>(record + 0x18 + 8), name, sizeof(name));
        world->Put<std::uint64_t>(record + 0x18 + 32, 7);
    }
    /// The local player's stats record the party-death tick reads its row from.
    void MakeLocalStats() {
        const std::uint64_t holder = world->Allocate(0x40);
        const std::uint64_t stats = world->Allocate(0x210);
        world->Put<std::uint64_t>(world->local() + 0x3B0, holder);
        world->Put<std::uint64_t>(holder + 0x20, stats);
        world->Put<std::int32_t>(stats + 0xF8, kLocalHp);
        world->Put<std::int32_t>(stats + 0xFC, 900);
    }

    void Frame() { CoopGame::CallSite(game->base() + kPerFrameRoutine); }

    /// Moves the clock by 50 ms, runs the server world's tick, lets the thread see the time, and runs one exchange with the
    /// service, until the predicate holds (at most 2000
    /// rounds, 200 s of the test's clock).
    bool RunUntil(const std::function<bool()>& predicate) {
        for (int round = 0; round < 2000; ++round) {
            if (predicate()) {
                return true;
            }
            clock->Advance(50);
            // The enemies-and-kills step ticks the server world only in a
            // party session, which the synthetic world does not hold.
            Coop::TickServerWorld({}, false, CoopGame::FakeClock::now_ns.load() / 1'000'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            service.Step(CoopGame::FakeClock::now_ns.load() / 1'000'000);
        }
        return predicate();
    }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::uint64_t data = 0;
    std::string installed_log;
    FakeService service;
};

TEST_F(BoardsInstall, TheInstallStartsTheBoardsThreadWhichPostsVitalsMapAndSheet) {
    ASSERT_TRUE(Coop::BoardsClientRunning()) << installed_log;
    Coop::character_slot.store(1);
    std::filesystem::remove(Coop::CharacterNameFile(1));
    std::filesystem::remove(Coop::CharacterNameFile(-1));
    // The name from the online id.
    ASSERT_TRUE(RunUntil([] {
        const std::lock_guard lock(Coop::vitals_mutex);
        return !Coop::vitals_member.empty();
    }));
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        EXPECT_EQ(Coop::vitals_member, "516d2d31");
    }
    // The co-op tick posts this player's row from game memory.
    Frame();
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        EXPECT_EQ(Coop::vitals_mine.hp, kLocalHp);
    }
    // Outside a party session that row is off and stays unposted; a row that
    // is up goes to the service (the party-death tick's entry).
    Core::Quillmoor::MemberVitals up;
    up.map = 0x2000;
    up.vital = Core::Quillmoor::Vital::Up;
    up.hp = kLocalHp;
    Coop::PostVitals(up, {});
    ASSERT_TRUE(RunUntil([&] {
        return !service.Got(qmcoop::Envelope::kVitals).empty() && !service.Got(qmcoop::Envelope::kMap).empty() &&
               !service.Got(qmcoop::Envelope::kCharacterSheet).empty();
    }));
    EXPECT_EQ(service.Got(qmcoop::Envelope::kHello).at(0).hello().member(), "516d2d31");
    EXPECT_EQ(service.Got(qmcoop::Envelope::kVitals)[0].vitals().hp(), kLocalHp);
    EXPECT_EQ(service.Got(qmcoop::Envelope::kMap)[0].map().map(), 0u);
    const qmcoop::CharacterSheet sheet = service.Got(qmcoop::Envelope::kCharacterSheet)[0].character_sheet();
    EXPECT_EQ(sheet.character(), "Ada");
    EXPECT_EQ(sheet.level(), kLevel);
    EXPECT_EQ(std::vector<std::int32_t>(sheet.attributes().begin(), sheet.attributes().end()),
              (std::vector<std::int32_t>{10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(sheet.echoes(), -5);
    EXPECT_EQ(sheet.insight(), 3);
    EXPECT_EQ(sheet.hp(), 700);
    EXPECT_EQ(sheet.max_hp(), 800);
    EXPECT_TRUE(sheet.mark_a());

    // The server world's tick noted the character name for the lobby and
    // the character files.
    {
        const std::lock_guard lock(Coop::team_mutex);
        EXPECT_EQ(Coop::lobby_name, "Ada");
    }
    EXPECT_EQ(QmTest::ReadFile(Coop::CharacterNameFile(1)), "Ada\n");
    EXPECT_EQ(QmTest::ReadFile(Coop::CharacterNameFile(-1)), "Ada\n");
}

TEST_F(BoardsInstall, TheGamesTrophyUnlocksReachTheTrophyBoardWhileThePartyShares) {
    Coop::ResetBoardsForTest();
    qmcoop_trophy_unlocked(7); // not sharing: not kept
    Coop::trophy_board_active.store(true);
    qmcoop_trophy_unlocked(8);
    qmcoop_trophy_unlocked(8);
    const std::lock_guard lock(Coop::trophy_mutex);
    EXPECT_EQ(Coop::trophies_earned_in_party, (std::vector<s32>{8}));
}

/// The trophy board's ids as an envelope of the service.
qmcoop::Envelope TrophyBoard(const std::vector<s32>& ids) {
    qmcoop::Envelope envelope;
    for (const s32 id : ids) {
        envelope.mutable_trophies()->add_ids(id);
    }
    return envelope;
}

std::vector<s32> ToUnlock() {
    const std::lock_guard lock(Coop::trophy_mutex);
    return Coop::trophies_to_unlock;
}

std::string DecodeBody(const QmTest::TempDir& dir, const std::vector<u8>& bytes) {
    const std::filesystem::path in = dir.path() / "body.bin";
    const std::filesystem::path out = dir.path() / "body.txt";
    QmTest::WriteFile(in, std::string(bytes.begin(), bytes.end()));
    const std::string command = fmt::format("protoc --decode=qmcoop.Envelope --proto_path={} qmcoop.proto < {} > {}",
                                            QM_QMCOOP_SCHEMA_DIR, in.string(), out.string());
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return QmTest::ReadFile(out);
}

TEST_F(BoardsInstall, TheTeamsTrophyBoardQueuesWhatThisGameHasNotHandled) {
    Coop::ResetBoardsForTest();
    qmcoop_trophy_unlocked(20); // not sharing: neither noted nor posted
    Coop::trophy_board_active.store(true);
    qmcoop_trophy_unlocked(21); // this game's own, while sharing
    {
        const std::lock_guard lock(Coop::trophy_mutex);
        EXPECT_EQ(Coop::trophies_earned_in_party, (std::vector<s32>{21}));
    }
    Coop::ReadTrophyBoard(std::vector<s32>{21, 20, 22, 22, -1, 128});
    EXPECT_EQ(ToUnlock(), (std::vector<s32>{20, 22, 22}))
        << "the own trophy is left out, a repeat is kept, ids that are none of the game's are not";
    Coop::ReadTrophyBoard(std::vector<s32>{20, 22});
    EXPECT_EQ(ToUnlock(), (std::vector<s32>{20, 22, 22})) << "a second equal board queues nothing";
}

TEST_F(BoardsInstall, ThePartysTrophiesReachTheTrophyServiceAFewPerFrame) {
    Coop::ResetBoardsForTest();
    // The runtime's trophy service writes into the test's user folder.
    const QmTest::TempDir user;
    runtime_file_configure(app0.path().c_str(), user.path().c_str());
    // A hostile board of 10,000 ids from the service, through the stream.
    std::vector<s32> hostile;
    for (s32 i = 0; i < 10000; ++i) {
        hostile.push_back(100 + i % 28);
    }
    service.Push(TrophyBoard(hostile), CoopGame::FakeClock::now_ns.load() / 1'000'000);
    ASSERT_TRUE(RunUntil([] { return !ToUnlock().empty(); }));
    EXPECT_EQ(ToUnlock().size(), Coop::kGameTrophyCount) << "at most the game's trophy count of ids";
    ::testing::internal::CaptureStderr();
    Frame();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ToUnlock().size(), Coop::kGameTrophyCount - 4) << "four a frame, the rest wait";
    EXPECT_NE(log.find("Quillmoor party: unlocked the party's trophy 100 result=0x0"), std::string::npos) << log;
    const std::string trophies = QmTest::ReadFile(user.path() / "trophies.log");
    for (const char* line : {"\n100 ", "\n101 ", "\n102 ", "\n103 "}) {
        EXPECT_NE(("\n" + trophies).find(line), std::string::npos) << line << trophies;
    }
    for (int frame = 0; frame < 40 && !ToUnlock().empty(); ++frame) {
        Frame();
    }
    EXPECT_TRUE(ToUnlock().empty());
}

TEST_F(BoardsInstall, OwnTrophiesAndKillEchoesReachTheServiceAsTheirBodies) {
    Coop::ResetBoardsForTest();
    Coop::trophy_board_active.store(true);
    qmcoop_trophy_unlocked(31);
    {
        const std::lock_guard lock(Coop::echo_board_mutex);
        Coop::echoes_to_post.push_back({450, 0x0B010000});
    }
    ASSERT_TRUE(RunUntil([&] {
        return !service.GotBytes(qmcoop::Envelope::kTrophies).empty() &&
               !service.GotBytes(qmcoop::Envelope::kEchoes).empty();
    }));
    const std::string trophies = DecodeBody(app0, service.GotBytes(qmcoop::Envelope::kTrophies).back());
    EXPECT_NE(trophies.find("ids: 31"), std::string::npos) << trophies;
    const std::string echoes = DecodeBody(app0, service.GotBytes(qmcoop::Envelope::kEchoes).back());
    EXPECT_NE(echoes.find("amount: 450"), std::string::npos) << echoes;
    EXPECT_NE(echoes.find("map: 184614912"), std::string::npos) << echoes;
}

TEST_F(BoardsInstall, TheCharacterNameIsLookedAtEveryTwoSecondsOnceItCanBeRead) {
    Coop::character_slot.store(-1);
    const auto name_now = [] {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::lobby_name;
    };
    const auto rename = [&](const char16_t* name, std::size_t bytes) {
        const std::uint64_t record = world->Get<std::uint64_t>(world->Get<std::uint64_t>(data + 0x5D0));
        std::memset(reinterpret_cast<void*>(record + 0x18 + 8), 0, 16);
        std::memcpy(reinterpret_cast<void*>(record + 0x18 + 8), name, bytes);
    };
    s64 at = 500'000;
    Coop::NoteCharacterName(at);
    EXPECT_EQ(name_now(), "Ada");
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_hello_due = true;
    }
    rename(u"Bo", sizeof(u"Bo"));
    Coop::NoteCharacterName(at + 1999);
    EXPECT_EQ(name_now(), "Ada");
    Coop::NoteCharacterName(at + 2000);
    EXPECT_EQ(name_now(), "Bo");
    {
        const std::lock_guard lock(Coop::team_mutex);
        EXPECT_FALSE(Coop::lobby_hello_due); // the lobby hello goes again with the new name
    }
    // While a title load waits for its save file the name is not read; the
    // save opened 3000 ms ago makes it readable.
    at += 10'000;
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::title_load_ms = at;
    }
    rename(u"Cy", sizeof(u"Cy"));
    Coop::NoteCharacterName(at + 100);
    EXPECT_EQ(name_now(), "Bo");
    Coop::NoteSaveOpenedForNameAt(at + 200);
    Coop::NoteCharacterName(at + 2200);
    EXPECT_EQ(name_now(), "Bo");
    Coop::NoteCharacterName(at + 4200);
    EXPECT_EQ(name_now(), "Cy");
    // An empty name changes nothing.
    rename(u"", sizeof(u""));
    Coop::NoteCharacterName(at + 6200);
    EXPECT_EQ(name_now(), "Cy");
}

TEST_F(BoardsInstall, TheLobbyThreadSignsInAndBothHellosReachTheService) {
    // The install's party controller start made the lobby thread; the online
    // id is there already, so its first try signs in.
    ASSERT_TRUE(RunUntil([&] { return !service.Got(qmcoop::Envelope::kLobbyHello).empty(); }));
    const qmcoop::LobbyHello hello = service.Got(qmcoop::Envelope::kLobbyHello)[0].lobby_hello();
    EXPECT_EQ(hello.protocol(), 8u);
    EXPECT_EQ(hello.member(), "516d2d31"); // "Qm-1"
    ASSERT_TRUE(RunUntil([&] { return !service.Got(qmcoop::Envelope::kHello).empty(); }));
    EXPECT_EQ(service.Got(qmcoop::Envelope::kHello)[0].hello().party(), "party-1");
}

/// The lobby as the installed program shows it: the service's lobby state
/// reaches the overlay's lobby view and the character names, the per-frame
/// tick publishes whether the save plays in a team, the host-rules tick takes
/// the rot the service keeps for this member once, and the team menu opened
/// from the game's System menu presses back into it after its close.
TEST_F(BoardsInstall, TheServicesLobbyStateReachesTheViewsTheRotAndTheTeamMenu) {
    ASSERT_TRUE(RunUntil([&] { return !service.Got(qmcoop::Envelope::kLobbyHello).empty(); }));
    const std::string own = "516d2d31"; // "Qm-1"
    qmcoop::Envelope envelope;
    qmcoop::Team* team = envelope.mutable_lobby_state()->mutable_team();
    team->set_id("t1");
    team->set_leader("m2"); // another leads: the team step leaves this game as it is
    team->set_party("party-1");
    team->mutable_rules()->set_rot(true);
    qmcoop::TeamMember* me = team->add_members();
    me->set_member(own);
    me->set_name("Ada");
    me->add_rot(2);
    me->add_rot(4);
    qmcoop::TeamMember* other = team->add_members();
    other->set_member("m2");
    other->set_name("Bors the Unbelievably Long");
    service.Push(envelope, CoopGame::FakeClock::now_ns.load() / 1'000'000);
    ASSERT_TRUE(RunUntil([&] { return Coop::TeamLobbyState().has_value(); }));

    qmcoop_lobby view{};
    ASSERT_EQ(qmcoop_lobby_view(&view), 1);
    EXPECT_EQ(std::string(view.own_member), own);
    EXPECT_EQ(view.in_team, 1);
    EXPECT_EQ(view.host_rules[0], 1) << "the team's rot rule";
    EXPECT_EQ(view.playing, 0) << "at the title";
    EXPECT_EQ(Coop::CharacterNameOf("m2"), "Bors the Unbelie");

    // Playing in the team: the tick publishes it, and the host rules take the kept rot once.
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_playing = true;
    }
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i) {
        Frame();
        clock->Advance(100);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(qmcoop_lobby_view(&view), 1);
    EXPECT_EQ(view.playing, 1);
    EXPECT_EQ(view.playing_out, 1) << "party-1 is the team's party";
    size_t kept = 0;
    for (auto at = log.find("Co-op rot: the team's server kept 2 penalties for this player"); at != std::string::npos;
         at = log.find("Co-op rot: the team's server kept", at + 1)) {
        ++kept;
    }
    EXPECT_EQ(kept, 1u) << log;
    EXPECT_EQ(Coop::TakeKeptRot(), std::nullopt) << "the tick took it";

    qmcoop_team_menu(1);
    EXPECT_EQ(qmcoop_lobby_view(&view), 1);
    EXPECT_EQ(view.team_menu_open, 1);
    qmcoop_team_menu(0);
    clock->Advance(150);
    EXPECT_EQ(qmcoop_team_menu_back(), 1);
    clock->Advance(100);
    EXPECT_EQ(qmcoop_team_menu_back(), 0);
}

} // namespace boards_install_test
} // namespace
} // namespace SessionTest
