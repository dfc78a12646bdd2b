// The boards client as the program starts it: the co-op install over the
// synthetic game image (QM_ONLINE on for this program) starts its thread,
// the per-frame co-op tick posts this player's row from game memory, and the
// thread's vitals, map and character sheet (with the character's fields from
// the game data) reach the fake online service; the hand-driven clock moves
// the thread's timers.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/fake_service.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "qmcoop/qmcoop.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/fault/fault.h"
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
        CoopGame::ClearCoopState();
        ::setenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1", 1);
        CoopGame::WriteParamSfo(app0.path(), "CUSA99901", "01.09");
        game = std::make_unique<CoopGame::MappedGame>();
        clock = std::make_unique<CoopGame::FakeClock>();
        ASSERT_TRUE(NpTest::SignInAs("Qm-1"));
        // The test runs the stream ticks itself, against the fake service.
        Coop::HoldStreamThread();
        Coop::ResetServerWorldForTest();
        {
            const std::lock_guard lock(Coop::team_mutex);
            Coop::team_party = "party-1";
        }
        // The lamp-rest hooks in place: the rest board client starts too.
        Coop::lamp_rest_hooks_installed.store(true);
        ::testing::internal::CaptureStderr();
        qmcoop_install(game->image(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize,
                       app0.path().c_str());
        installed_log = ::testing::internal::GetCapturedStderr();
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

} // namespace boards_install_test
} // namespace
} // namespace SessionTest
