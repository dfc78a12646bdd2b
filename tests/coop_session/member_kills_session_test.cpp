// The party's kills and the host's shown state end to end: the synthetic
// game with its characters and a recording stub of the game's kill routine,
// the seams of the feature install, the players-on-this-map tick as the co-op
// tick runs it, and the session's stream against the fake online service,
// whose party log is the model's host log.

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "coop_enemies/enemy_world.h"
#include "coop_game/game_fixture.h"
#include "coop_session/session_test_base.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace member_kills_session_test {

// Everything here plays on this one map, and the decoded report prints the id in decimal:
// 0x0A0B0000 is 168493056, the number the host test looks for.
constexpr u32 kPlayed = 0x0A0B0000;
constexpr u64 kKillAt = 0x18BF9A0;
constexpr u8 kKillPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
constexpr u8 kKillUndo[] = {0x41, 0x5F, 0x5D};

// Holds the character addresses passed to the kill routine, in call order. It is global because
// the stub jumps to a plain function that can carry no fixture pointer, so SetUp has to clear it
// between tests.
std::vector<u64> killed;
void RecordKill(u64 character) {
    killed.push_back(character);
}

class MemberKillsSession : public SessionBase {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    void SetUp() override {
        SessionBase::SetUp();
        runtime_thread_attach_host("game");
        killed.clear();
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        enemies = std::make_unique<EnemyTest::EnemyWorld>(*game, *world);
        {
            // The inner braces release the lock before the rest of the setup runs.
            const std::lock_guard lock(Coop::place_mutex);
            Coop::place_tracker.Move(Core::Quillmoor::PlaceState::Playing, kPlayed, true,
                                     Core::Quillmoor::PlaceCause::Load, Coop::SteadyMilliseconds());
        }
        world->Put<u8>(world->global() + 0x8, 0);
        world->Put<s32>(world->matching() + 0x124, 3);
        Coop::character_slot = 0;
        enemies->AddExisting(world->local());
        enemies->MoveTo(world->local(), {0, 0, 0});
        // The stub has to stand at the kill routine's place before any tick, so that a kill is
        // recorded as an address in the killed list.
        CoopGame::WriteRoutineStub(*game, kKillAt, reinterpret_cast<const void*>(&RecordKill), kKillPrologue,
                                   kKillUndo);
        // The feature install's part of the member kills.
        Coop::InstallMemberKills();
    }
    // Empties the seams first, while the mapped game still exists, then frees in reverse order of
    // construction: enemies was built on world and game, and world on game.
    void TearDown() override {
        Coop::enemy_seams = {};
        enemies.reset();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
        Coop::party_controller.reset();
        SessionBase::TearDown();
    }
    // Mode 1 makes this player a guest and 0 the host. Each test sets it before joining.
    void Role(bool guest) {
        Core::Quillmoor::PartyController controller;
        controller.mode = guest ? 1 : 0;
        Coop::party_controller = controller;
    }
    // Returns once the service holds exactly one hello. A failed assertion leaves only this
    // helper, so the calling test runs on.
    void Join(const std::string& member) {
        Identity("party-1", member);
        Tick({}, false);
        ASSERT_TRUE(StepUntil([&] { return service.Got(qmcoop::Envelope::kHello).size() == 1; }));
        Step();
    }
    // The clock moves first, then the game side ticks, and the service steps last with the
    // advanced time, so it handles what the tick produced within the same round.
    void GameTick() {
        Advance(100);
        Coop::TickPlayersOnThisMap();
        service.Step(now);
    }
    // Checks before each tick and once more at the end, so a condition that already holds costs no
    // tick and one met by the last tick still counts. The predicate can run twice in the same
    // state and must not change anything.
    bool TickUntil(const std::function<bool()>& predicate, int ticks = 60) {
        for (int i = 0; i < ticks && !predicate(); ++i) {
            GameTick();
        }
        return predicate();
    }
    // Has protoc read the raw bytes against the schema, so field names and numbers are checked
    // apart from the program's own decoding. It needs protoc on the path, and each call overwrites
    // the two files.
    std::string Decode(const std::vector<u8>& bytes) {
        const std::filesystem::path in = dir / "body.bin";
        const std::filesystem::path out = dir / "body.txt";
        QmTest::WriteFile(in, std::string(bytes.begin(), bytes.end()));
        const std::string command =
            fmt::format("protoc --decode=qmcoop.Envelope --proto_path={} qmcoop.proto < {} > {}", QM_QMCOOP_SCHEMA_DIR,
                        in.string(), out.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return QmTest::ReadFile(out);
    }

    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<EnemyTest::EnemyWorld> enemies;
    QmTest::TempDir dir;
};

TEST_F(MemberKillsSession, AMembersKillThroughTheServiceKillsTheEnemyInThisGuestsGame) {
    Role(true);
    const u64 enemy = enemies->AddCharacter(0x10, 0x110, 500, {10, 0, 0});
    // A second living enemy at the same spot: only its handle tells it apart, so a kill chosen by
    // position would show up in the list.
    const u64 other = enemies->AddCharacter(0x11, 0x111, 500, {10, 0, 0});
    Join("aa11");
    for (int i = 0; i < 21; ++i) {
        GameTick(); // the enemies are no fresh copies any more
    }
    service.MemberKills("bb22", kPlayed, {0x10}, now);
    ASSERT_TRUE(TickUntil([&] { return !killed.empty(); }));
    // The service names the handle 0x10, while the routine receives the character's address.
    // Comparing the whole list also rules out a second call.
    EXPECT_EQ(killed, std::vector<u64>{enemy});
    EXPECT_TRUE(Coop::died_for_others.contains(0x10));
    (void)other;
    // Further ticks would expose a kill that is applied again.
    for (int i = 0; i < 5; ++i) {
        GameTick();
    }
    EXPECT_EQ(killed.size(), 1u);
    EXPECT_FALSE(service.log.Kills().empty());
}

TEST_F(MemberKillsSession, TheHostsShownReportReachesTheServiceWithItsDeadEnemy) {
    Role(false);
    const u64 enemy = enemies->AddCharacter(0x10, 0x110, 500, {10, 0, 0});
    enemies->AddCharacter(0x11, 0x111, 500, {80, 0, 0});
    Join("aa11");
    // Dates the world change 9000 ms back, so that the time measured since then is already long
    // when the first tick runs.
    Coop::world_changed_ms = Coop::SteadyMilliseconds() - 9000;
    // One tick with the enemy still alive, so its death comes as a change during play.
    GameTick();
    enemies->SetHp(enemy, 0);
    enemies->SetDeathFlags(enemy, 0x01);
    // The handle may be missing from early reports, so the iterator is compared with the end
    // before it is read.
    ASSERT_TRUE(TickUntil([&] {
        const auto it = service.log.shown.shown.find(0x10);
        return service.log.shown.map == kPlayed && it != service.log.shown.shown.end() &&
               (it->second & QuillmoorCoop::kShownDeadBit) != 0;
    }));
    EXPECT_EQ(service.log.shown.shown.at(0x11), 0x04) << "far from the host";
    // Takes the newest report, since earlier ones may predate the death.
    const std::string text = Decode(service.GotBytes(qmcoop::Envelope::kShown).back());
    for (const char* line : {"shown {", "map: 168493056", "handle: 16", "bits: 8", "handle: 17", "bits: 4"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_TRUE(killed.empty()) << "the host's own kill is the game's";
}

TEST_F(MemberKillsSession, AGuestFollowsTheHostsShownCharactersFromTheService) {
    Role(true);
    const u64 hidden_by_host = enemies->AddCharacter(0x10, 0x110, 500, {10, 0, 0});
    const u64 elsewhere = enemies->AddCharacter(0x11, 0x111, 500, {10, 0, 0});
    Join("aa11");
    GameTick();
    // A report of another map first: nothing follows it.
    service.HostShows(0x0C0D0000, {{0x10, true}, {0x11, true}}, now);
    // Gives the other map's report time to arrive, so the zero checked next means it was ignored
    // and not merely late.
    for (int i = 0; i < 5; ++i) {
        GameTick();
    }
    EXPECT_EQ(world->Get<u8>(hidden_by_host + 0x28), 0);
    service.HostShows(kPlayed, {{0x10, true}, {0x11, false}}, now);
    ASSERT_TRUE(TickUntil([&] { return world->Get<u8>(hidden_by_host + 0x28) == 1; }));
    // Read only after 0x10 has changed, when the report is known to have been applied; its false
    // entry leaves this byte at 0.
    EXPECT_EQ(world->Get<u8>(elsewhere + 0x28), 0);
    EXPECT_TRUE(Coop::ChangedLikeTheHost(0x10));
    EXPECT_TRUE(service.Got(qmcoop::Envelope::kShown).empty()) << "a guest posts no shown report";
}

} // namespace member_kills_session_test
} // namespace
} // namespace SessionTest
