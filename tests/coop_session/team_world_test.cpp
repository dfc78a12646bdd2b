// The team's world in this game's save, on the game's flag manager over the
// synthetic image: a map load takes the team's blocks after keeping the
// save's own state of them aside in the slot's personal world file, a save
// alone again gets it back, the next playthrough drops what was kept; the
// host reports its world only when it changed, a guest follows the team's
// time of day and the host's story steps; the rig team code file is read
// only as far as a code can go.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_world.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/party/invasion.h"
#include "model/party/world_flags.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace team_world_test {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::WorldFlags;
using s32 = std::int32_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s64 = std::int64_t;

// A flag's number divided by this gives its block, and the remainder its place in the block: 11005
// is flag 5 of block 11, and 12107810 is flag 810 of block 12107. The block lists in the tests
// below follow from this.
constexpr u32 kPerBlock = 1000;
// Place of the global that holds the game-data record's address; SetUp points it at a record of
// its own so that ClearCount can change the clear count.
constexpr u64 kGameDataPlace = 0x553B130;
/// Flags of blocks 11 and 12 without a row of the flag table: world and story flags.
constexpr s32 kTeamFlag = 11005;
// Same block as the team flag on purpose: taking block 11 from the team must turn this one off,
// and giving the block back must turn it on again.
constexpr s32 kOwnFlag = 11007;
// Lies in block 12, so a change here shows whether a second block is handled apart from block 11.
constexpr s32 kOtherBlockFlag = 12005;
/// A lamp's active flag (shared with the party).
constexpr s32 kLampFlag = 12107810;

// Counts how often a text occurs in a captured log. The search goes on one character past the last
// match, so overlapping matches count too.
int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Builds the world as the server would send it. The version is always 7, which is the number the
// log lines are checked for; two worlds from here differ in their flags and blocks but never in
// their version. Pass has_world as false for a team that has no world yet, which is not the same
// as no message at all (std::nullopt in InTeam).
qmcoop::TeamWorld World(std::vector<s32> on, std::vector<u32> blocks, bool has_world = true) {
    qmcoop::TeamWorld world;
    world.set_has_world(has_world);
    for (s32 flag : on) {
        world.add_flags(flag);
    }
    for (u32 block : blocks) {
        world.add_blocks(block);
    }
    world.set_version(7);
    return world;
}

// Each test sets up the save's flags and the shared team state, runs one step of the team world
// code, then checks the flags, the kept file and the log. The team state is global to the process,
// so SetUp and TearDown both clear it, and tests that loop over cases reset what the last case
// left behind.
class TeamWorld : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    // The order matters: the synthetic world is built on the mapped game, and the flag manager on
    // both, so they must exist before MakeFlags runs. The user directory is moved to a temporary
    // one so that files written there stay within the test.
    void SetUp() override {
        runtime_thread_attach_host("game");
        CoopGame::ClearCoopState();
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        clock = std::make_unique<CoopGame::FakeClock>();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        Coop::HoldStreamThread();
        Coop::ResetServerWorldForTest();
        Coop::character_slot = 0;
        MakeFlags(125);
        // The game-data record with the save's clear count.
        game_data = world->Allocate(0x100);
        CoopGame::SetGlobal(*game, kGameDataPlace, game_data);
    }
    // Puts back what outlives the fixture: the file writer, the environment variable and the
    // shared team state. A test that stops early at an ASSERT still comes through here, so a
    // failing writer or a script path does not reach the next test.
    void TearDown() override {
        Coop::SetWholeFileWriter({});
        ::unsetenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
        // Reverse order of building: the flag manager was given references to the game and the
        // world, so it goes before them.
        flags.reset();
        clock.reset();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
    }

    // Replaces the flag manager with one whose blocks hold bytes_per_block * 8 flags: 125 bytes
    // hold all 1000 flags of a block, 100 bytes only the first 800. Blocks 9, 11 and 12 are there
    // every time; more_blocks adds to them. Flags set earlier belong to the old manager, so call
    // this before setting any.
    void MakeFlags(u32 bytes_per_block, std::vector<u32> more_blocks = {}) {
        // The old manager goes first; assigning over it would build the new one while the old one
        // still exists, and destroy the old one last.
        flags.reset();
        std::map<u32, CoopGame::FakeBlock> blocks{{9, {}}, {11, {}}, {12, {}}};
        for (u32 block : more_blocks) {
            blocks[block] = {};
        }
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, kPerBlock, bytes_per_block, blocks);
    }
    // Writes the clear count that a load compares with the one it saw before to notice a next
    // playthrough.
    void ClearCount(u32 count) { world->Put<u32>(game_data + 0x68, count); }

    /// This save plays in a team that takes the team's world.
    static void InTeam(bool host, std::optional<qmcoop::TeamWorld> team) {
        // Leaves team_world_taken and team_world_blocks as they are. A second call in a running
        // team therefore only swaps the role and the world, which the story test uses to play the
        // host's next step; for a fresh start call LeaveTeam first.
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_party = "party-1";
        Coop::team_host = host;
        Coop::team_world_due = true;
        Coop::team_world = std::move(team);
    }
    // Clears the taken mark and the taken blocks too, so the next load treats the slot as one that
    // plays alone. The kept file on disk is not touched: a load that follows can still put it
    // back.
    static void LeaveTeam() {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_party.clear();
        Coop::team_world.reset();
        Coop::team_world_due = false;
        Coop::team_world_taken = false;
        Coop::team_world_blocks.clear();
        Coop::team_host = false;
    }
    // Returns a copy made under the lock, so the caller can compare it after the lock is gone.
    static std::set<u32> TakenBlocks() {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::team_world_blocks;
    }
    static bool Taken() {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::team_world_taken;
    }
    /// A party guest in a party session (controller role 1, session type 6).
    void BeSessionGuest() {
        Core::Quillmoor::PartyController controller;
        controller.mode = 1;
        Coop::party_controller = controller;
        // The session type the follow steps need, next to the guest role in the controller.
        world->Put<s32>(world->matching() + 0x124, 6);
        // Zero means the game is not busy; the time of day test writes 1 here to make the step
        // wait.
        world->Put<std::uint8_t>(world->global() + 8, 0);
    }
    // Runs the step of a map load and returns what it logged. GoogleTest allows one stderr capture
    // at a time, so do not call this while another capture is open. after_trip is false for a
    // plain load.
    std::string Load(bool after_trip = false) {
        ::testing::internal::CaptureStderr();
        Coop::ApplyTeamWorldOnLoad(after_trip);
        return ::testing::internal::GetCapturedStderr();
    }
    // Reads the kept file back as flags and blocks. An empty optional equals no WorldFlags value,
    // so a file that does not parse fails the comparisons instead of passing as an empty world.
    std::optional<WorldFlags> Kept() const {
        return Core::Quillmoor::ParseWorldFlags(Coop::ReadWholeFile(Coop::PersonalWorldFile(0)));
    }

    QmTest::TempDir user;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    u64 game_data = 0;
};

// Each case loads twice. The first load takes block 11 in every case; then the flag is turned off
// by hand, so after the second load it is on only if the block was taken again.
TEST_F(TeamWorld, ATripsLoadRetakesTheTeamsBlocksForAGuestOnly) {
    struct Case {
        const char* name;
        bool host;
        bool after_trip;
        bool retaken;
    };
    const Case cases[] = {
        {"a guest's trip", false, true, true},
        {"a host's trip", true, true, false},
        {"a guest's plain reload", false, false, false},
    };
    for (const Case& c : cases) {
        LeaveTeam();
        // The cases share one fixture: without this reset and the removal of the file, a later
        // case would start with the team state and the kept world of the one before.
        Coop::ResetTeamWorldForTest();
        std::filesystem::remove(Coop::PersonalWorldFile(0));
        // Off before the first load, so that exactly one flag changes and the log line says "1
        // flags changed".
        flags->Set(kTeamFlag, false);
        InTeam(c.host, World({kTeamFlag}, {11}));
        const std::string first = Load();
        ASSERT_TRUE(flags->Get(kTeamFlag)) << c.name << first;
        EXPECT_EQ(TakenBlocks(), std::set<u32>{11}) << c.name;
        EXPECT_NE(first.find("Co-op team world: the team's world is in this save: 1 blocks, 1 flags changed (version "
                             "7)"),
                  std::string::npos)
            << c.name << first;
        // The save's own play turns the flag off again; the next load.
        flags->Set(kTeamFlag, false);
        const std::string again = Load(c.after_trip);
        EXPECT_EQ(flags->Get(kTeamFlag), c.retaken) << c.name << again;
        // The log line must appear exactly when the blocks were retaken; the two cases that keep
        // the save's flag must not claim it.
        EXPECT_EQ(again.find("again after a trip's load (map ") != std::string::npos, c.retaken) << c.name << again;
    }
}

// Runs through the life of a kept world: set aside at the first load, left alone at a rejoin, put
// back and removed once the save is out of the team.
TEST_F(TeamWorld, TheFirstKeptStateOfABlockWinsAndComesBackWhenAlone) {
    flags->Set(kOwnFlag, true);
    InTeam(false, World({kTeamFlag}, {11}));
    const std::string first = Load();
    EXPECT_NE(first.find("Co-op team world: slot 0's own world kept aside (1 more blocks, 1 flags on in all)"),
              std::string::npos)
        << first;
    EXPECT_TRUE(flags->Get(kTeamFlag));
    EXPECT_FALSE(flags->Get(kOwnFlag)) << "the team's world covers block 11 and has it off";
    ASSERT_EQ(Kept(), (WorldFlags{{kOwnFlag}, {11}}));

    // Leaving and rejoining: the join's reload takes the blocks again, and
    // the file keeps the state from before the team.
    {
        const std::lock_guard lock(Coop::team_mutex);
        // Only the block set is emptied, so the next load sees block 11 as not taken yet while the
        // save still holds the team's flags in it.
        Coop::team_world_blocks.clear();
    }
    const std::string rejoin = Load();
    EXPECT_EQ(rejoin.find("own world kept aside"), std::string::npos) << rejoin;
    // At this point block 11 in the game has 11005 on and 11007 off. Had the rejoin kept that
    // state, the file would hold 11005 and the save's own world would be lost.
    EXPECT_EQ(Kept(), (WorldFlags{{kOwnFlag}, {11}}));

    // Alone again: the own world comes back and the file goes.
    LeaveTeam();
    const std::string alone = Load();
    // Two flags change because both differ: 11007 goes on and 11005 goes off. "0 blocks to come"
    // means that no kept block is still waiting, which is why the file can go.
    EXPECT_NE(alone.find("Co-op team world: slot 0 plays alone: its own world is back in 1 blocks (2 flags changed, 0 "
                         "blocks to come)"),
              std::string::npos)
        << alone;
    EXPECT_TRUE(flags->Get(kOwnFlag));
    EXPECT_FALSE(flags->Get(kTeamFlag));
    EXPECT_FALSE(std::filesystem::exists(Coop::PersonalWorldFile(0)));
}

// The save is in no team here, so the load tries to put the kept world back. The third line is not
// a flag number, and the whole file is then refused: block 11 is not changed even though its own
// line reads well.
TEST_F(TeamWorld, AnOwnWorldThatDoesNotReadIsLeftAndNoLongerApplied) {
    Coop::WriteWholeFile(Coop::PersonalWorldFile(0), "blocks\n11\nnot a flag\n");
    flags->Set(kTeamFlag, true);
    const std::string first = Load();
    EXPECT_NE(first.find("Co-op team world: slot 0's own world does not read: left"), std::string::npos) << first;
    EXPECT_TRUE(flags->Get(kTeamFlag));
    EXPECT_TRUE(std::filesystem::exists(Coop::PersonalWorldFile(0)));
    EXPECT_EQ(Load().find("does not read"), std::string::npos) << "not tried again";
}

// The clear count going from 3 to 4 marks the next playthrough. The kept world belongs to the old
// one, so it must be dropped and not put back over the new world.
TEST_F(TeamWorld, ANextPlaythroughDropsTheKeptWorld) {
    struct Case {
        const char* name;
        bool in_team;
        const char* whose;
    };
    const Case cases[] = {
        {"a team guest", true, "the team's again at its trips"},
        {"a save alone", false, "no team"},
    };
    for (const Case& c : cases) {
        LeaveTeam();
        Coop::ResetTeamWorldForTest();
        const WorldFlags kept{{kOwnFlag}, {11}};
        ASSERT_TRUE(Coop::WriteWholeFile(Coop::PersonalWorldFile(0), Core::Quillmoor::FormatWorldFlags(kept)));
        // Both flags start off in each case, as the flag manager carries over from the case
        // before.
        flags->Set(kTeamFlag, false);
        flags->Set(kOwnFlag, false);
        if (c.in_team) {
            InTeam(false, World({kTeamFlag}, {11}));
        }
        // The first sight of the slot never counts, whatever its clear count.
        ClearCount(3);
        const std::string seen = Load();
        EXPECT_EQ(seen.find("starts its next playthrough"), std::string::npos) << c.name << seen;
        if (c.in_team) {
            EXPECT_TRUE(std::filesystem::exists(Coop::PersonalWorldFile(0))) << c.name;
        } else {
            // Alone, the first load already put the kept world back.
            EXPECT_TRUE(flags->Get(kOwnFlag)) << c.name;
            // The first load used up the file, so it is written again and the flag turned off.
            // Otherwise the second load would have nothing to drop and the checks below would
            // prove nothing.
            ASSERT_TRUE(Coop::WriteWholeFile(Coop::PersonalWorldFile(0), Core::Quillmoor::FormatWorldFlags(kept)));
            flags->Set(kOwnFlag, false);
        }
        // In the team case the first load turned this flag on. Off again here, it shows at the end
        // that the second load did not bring the team's block in.
        flags->Set(kTeamFlag, false);
        ClearCount(4);
        const std::string next = Load();
        EXPECT_NE(next.find("Co-op team world: slot 0 starts its next playthrough (clear count 4)"), std::string::npos)
            << c.name << next;
        // The three blocks are 9, 11 and 12, all that the store has, and not just block 11 of the
        // kept file or the team's world.
        EXPECT_NE(next.find(fmt::format("Co-op team world: slot 0's next playthrough keeps its new world (3 blocks; {}; "
                                        "its own world kept aside dropped)",
                                        c.whose)),
                  std::string::npos)
            << c.name << next;
        EXPECT_FALSE(std::filesystem::exists(Coop::PersonalWorldFile(0))) << c.name;
        EXPECT_FALSE(flags->Get(kOwnFlag)) << c.name << ": the dropped world is not put back";
        EXPECT_FALSE(flags->Get(kTeamFlag)) << c.name << ": the load ends with the new world";
        // In a team the new world's blocks count as taken even though nothing was copied, so a
        // plain load leaves them alone and only a trip's load takes the team's flags again. A save
        // alone has no taken blocks.
        EXPECT_EQ(TakenBlocks(), c.in_team ? (std::set<u32>{9, 11, 12}) : std::set<u32>{}) << c.name;
        EXPECT_EQ(Taken(), c.in_team) << c.name;
    }
}

// Keeping comes before taking: if the save's own state cannot be written, taking the team's blocks
// would destroy it for good. So the load must change nothing at all, and must stay free to try
// again.
TEST_F(TeamWorld, AFailedKeepLeavesTheSavesFlagsAndTakesNoBlock) {
    // Block 12107 holds a lamp's active flag, shared with the party.
    MakeFlags(125, {12107});
    flags->Set(kOwnFlag, true);
    InTeam(false, World({kTeamFlag, kLampFlag}, {11, 12107}));
    // Fails as a full disk would, with errno set as a failed write leaves it, and without creating
    // the file.
    Coop::SetWholeFileWriter([](const std::string&, const void*, std::size_t) {
        errno = ENOSPC;
        return false;
    });
    const std::string failed = Load();
    EXPECT_EQ(Count(failed, "<Error>"), 1) << failed;
    EXPECT_NE(failed.find("Co-op team world: slot 0's own world could not be kept aside in "), std::string::npos)
        << failed;
    EXPECT_TRUE(flags->Get(kOwnFlag));
    EXPECT_FALSE(flags->Get(kTeamFlag));
    EXPECT_FALSE(flags->Get(kLampFlag));
    EXPECT_TRUE(TakenBlocks().empty());
    // Still not taken, which is what lets the next load try again instead of treating the team's
    // world as already in.
    EXPECT_FALSE(Taken());
    EXPECT_FALSE(std::filesystem::exists(Coop::PersonalWorldFile(0)));

    // The next load that can keep them takes the team's world.
    Coop::SetWholeFileWriter({});
    const std::string kept = Load();
    EXPECT_TRUE(flags->Get(kTeamFlag));
    EXPECT_TRUE(flags->Get(kLampFlag));
    EXPECT_NE(kept.find("Co-op team world: 1 of the team's lamp flags lit again in this load"), std::string::npos)
        << kept;
    // Both blocks are listed but only 11007 was on: the lamp was off in this save when block 12107
    // was kept, so it goes off again when the world is put back.
    EXPECT_EQ(Kept(), (WorldFlags{{kOwnFlag}, {11, 12107}})) << "the team's lamp is not kept as the save's own";
}

// Two reasons to leave a block out: block 99 is not in the store, and block 11 has the team's flag
// 11900, whose place 900 is past the 800 that fit. Block 11 is then left out whole, so its flag
// 11005 is not taken either, although it would fit.
TEST_F(TeamWorld, BlocksOutsideTheStoreOrPastItsBlockSizeAreLeftOut) {
    // Blocks of 100 bytes: 800 flags of each block are in the store.
    MakeFlags(100);
    flags->Set(kOwnFlag, true);
    InTeam(false, World({kTeamFlag, 11900, kOtherBlockFlag, 99005}, {11, 12, 99}));
    const std::string log = Load();
    EXPECT_NE(log.find("Co-op team world: 2 blocks of the team's world left out"), std::string::npos) << log;
    EXPECT_EQ(TakenBlocks(), std::set<u32>{12});
    EXPECT_TRUE(flags->Get(kOtherBlockFlag));
    EXPECT_FALSE(flags->Get(kTeamFlag));
    EXPECT_TRUE(flags->Get(kOwnFlag)) << "block 11 is not the team's here";
    // Block 12 is listed with no flags on. The listing is what matters: it tells that 12005 was
    // off before the team's world turned it on.
    EXPECT_EQ(Kept(), (WorldFlags{{}, {12}}));
}

// Neither role's flags change. The host's whole store becomes the taken set, as its save is the
// team's world from now on; a guest has taken no blocks yet. Both count as done with the load, so
// the message comes once.
TEST_F(TeamWorld, ATeamWithoutAWorldMakesTheHostsBlocksTheTakenOnes) {
    struct Case {
        const char* name;
        bool host;
        std::set<u32> taken;
        const char* line;
    };
    const Case cases[] = {
        {"host", true, {9, 11, 12}, "Co-op team world: the team has no world yet: this save's makes it"},
        {"guest", false, {}, "Co-op team world: the team has no world yet: the host's save makes it"},
    };
    for (const Case& c : cases) {
        LeaveTeam();
        flags->Set(kOwnFlag, true);
        InTeam(c.host, World({}, {}, false));
        const std::string log = Load();
        EXPECT_NE(log.find(c.line), std::string::npos) << c.name << log;
        EXPECT_EQ(TakenBlocks(), c.taken) << c.name;
        EXPECT_TRUE(Taken()) << c.name;
        EXPECT_TRUE(flags->Get(kOwnFlag)) << c.name;
        EXPECT_EQ(log.find("flags set to the world's"), std::string::npos) << c.name;
        EXPECT_EQ(Load().find("no world yet"), std::string::npos) << c.name << ": once";
    }
}

// No message from the server yet, as opposed to one that says the team has no world. The pause
// must be longer than 5000 ms: exactly 5000 after the first warning is silent, 5001 warns again.
TEST_F(TeamWorld, AMapBeforeTheWorldCameWarnsAtMostEvery5000Ms) {
    InTeam(false, std::nullopt);
    const std::string warning = "Co-op team world: the map loads before the server's world came";
    EXPECT_EQ(Count(Load(), warning), 1);
    clock->Advance(5000);
    EXPECT_EQ(Count(Load(), warning), 0);
    clock->Advance(1);
    EXPECT_EQ(Count(Load(), warning), 1);
    // The world that came goes in at the next load.
    InTeam(false, World({kTeamFlag}, {11}));
    Load();
    EXPECT_TRUE(flags->Get(kTeamFlag));
}

// At a load the guest's time of day is made equal to the team's, in both directions: 9801 goes on
// and 9800 goes off. This differs from the step during play, tested next, which is about later
// times only.
TEST_F(TeamWorld, TheTeamsTimeOfDayAtLoadIsTheGuestsExactly) {
    struct Case {
        const char* name;
        bool host;
        bool has_world;
        bool taken;
    };
    const Case cases[] = {
        {"a guest", false, true, true},
        {"the host", true, true, false},
        {"a team without a world", false, false, false},
    };
    for (const Case& c : cases) {
        flags->Set(9800, true);
        flags->Set(9801, false);
        // The third case passes flag 9801 along with has_world false: the flag must be ignored, as
        // has_world decides and not the contents.
        InTeam(c.host, World({9801}, {9}, c.has_world));
        {
            const std::lock_guard lock(Coop::team_mutex);
            Coop::team_world_taken = true;
        }
        ::testing::internal::CaptureStderr();
        Coop::ApplyTeamTimeOfDayOnLoad();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(flags->Get(9801), c.taken) << c.name;
        EXPECT_EQ(flags->Get(9800), !c.taken) << c.name;
        EXPECT_EQ(log.find("Co-op team world: the team's time of day in this load (-off): -9800 9801") !=
                      std::string::npos,
                  c.taken)
            << c.name << log;
    }
}

// The time of day flags are 9800 to 9802. The neighbours 9799 and 9803 are on in the team's world
// to check both ends of that range; 9801 is off there and stays off here. Two flags are taken, so
// two log lines come.
TEST_F(TeamWorld, AGuestTakesOnlyTheTeamsLaterTimesOfDay) {
    BeSessionGuest();
    InTeam(false, World({9799, 9800, 9802, 9803}, {9}));
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_world_taken = true;
    }
    ::testing::internal::CaptureStderr();
    Coop::FollowTeamTimeOfDay(100'000);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(flags->Get(9800));
    EXPECT_FALSE(flags->Get(9801));
    EXPECT_TRUE(flags->Get(9802));
    EXPECT_FALSE(flags->Get(9799));
    EXPECT_FALSE(flags->Get(9803));
    EXPECT_EQ(Count(log, "Co-op team world: the team's time of day is this guest's too (flag "), 2) << log;

    // A busy game waits; so does the step within 2000 ms of its last run.
    flags->Set(9800, false);
    flags->Set(9802, false);
    world->Put<std::uint8_t>(world->global() + 8, 1);
    // The busy call applies nothing but still counts as a run: the next one is due at 102000 +
    // 2000 = 104000. Counted from the run at 100000 instead, the call at 103999 would already have
    // applied the flags.
    Coop::FollowTeamTimeOfDay(102'000);
    EXPECT_FALSE(flags->Get(9800));
    world->Put<std::uint8_t>(world->global() + 8, 0);
    Coop::FollowTeamTimeOfDay(103'999);
    EXPECT_FALSE(flags->Get(9800));
    Coop::FollowTeamTimeOfDay(104'000);
    EXPECT_TRUE(flags->Get(9800));
}

// Following works on differences between two worlds of the team, not between the team and this
// save. The first run has nothing to compare with, so 11020, on here but off for the team, is left
// as it is.
TEST_F(TeamWorld, AGuestFollowsTheHostsStoryStepsAfterRecordingTheFirst) {
    BeSessionGuest();
    flags->Set(kTeamFlag, true);
    flags->Set(11020, true);
    InTeam(false, World({kTeamFlag}, {9, 11}));
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_world_taken = true;
    }
    // The count of writes also catches a write that sets a flag to the value it already has, which
    // reading the flags would miss.
    const u64 writes = flags->writes();
    ::testing::internal::CaptureStderr();
    Coop::FollowTeamStory(100'000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("story steps"), std::string::npos);
    EXPECT_EQ(flags->writes(), writes) << "the first run only records";
    EXPECT_TRUE(flags->Get(11020));

    // The host's steps: 11005 off, 11010 and 11020 on (11020 already is here),
    // and 150 more, past what the log line lists; its time of day and a flag
    // of the flag table are no story steps.
    std::vector<s32> on{9401, 9801, 11010, 11020};
    for (s32 flag = 11100; flag < 11250; ++flag) {
        on.push_back(flag);
    }
    // The version stays 7, so the steps must be found by comparing the flags. Block 9 is among the
    // team's blocks, so 9401 and 9801 are left out for what they are and not for lack of their
    // block.
    InTeam(false, World(on, {9, 11}));
    ::testing::internal::CaptureStderr();
    Coop::FollowTeamStory(102'000);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(flags->Get(kTeamFlag));
    EXPECT_TRUE(flags->Get(11010));
    EXPECT_TRUE(flags->Get(11249)) << "every step is applied";
    EXPECT_FALSE(flags->Get(9401));
    EXPECT_FALSE(flags->Get(9801));
    // Flags turned off carry a minus sign. The line goes from 11010 straight to 11100, as 11020
    // needs no change.
    const std::string head = "Co-op team world: the host's story steps followed here (-off): -11005 11010 11100";
    const auto at = log.find(head);
    ASSERT_NE(at, std::string::npos) << log;
    const std::string text = log.substr(at, log.find('\n', at) - at);
    EXPECT_EQ(text.find("11020"), std::string::npos) << "already set: not listed";
    // The 150 flags from 11100 on take six characters each with the space, 900 in all, so the line
    // ends long before 11249. Only the line is cut; that flag was checked above as applied.
    EXPECT_EQ(text.find("11249"), std::string::npos) << "past 299 characters";

    // The host role, or no party session: following stops and starts again by recording.
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_host = true;
    }
    Coop::FollowTeamStory(104'000);
    const std::lock_guard lock(Coop::team_mutex);
    // An empty record means that the next run as a guest starts by recording again, instead of
    // comparing with a world from before the role changed.
    EXPECT_TRUE(Coop::team_story_followed.blocks.empty());
}

TEST_F(TeamWorld, TheHostReportsItsWorldOnlyWhenItChanged) {
    flags->Set(kTeamFlag, true);
    InTeam(true, World({}, {}, false));
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_world_taken = true;
        Coop::lobby_name = "Ada";
    }
    // Takes the team world messages out of the outbox and empties it, so each call sees only what
    // was queued since the last one.
    const auto reports = [] {
        std::vector<qmcoop::TeamWorld> out;
        const std::lock_guard lock(Coop::stream_mutex);
        for (const qmcoop::Envelope& envelope : Coop::outbox) {
            if (envelope.has_team_world()) {
                out.push_back(envelope.team_world());
            }
        }
        Coop::outbox.clear();
        return out;
    };
    ::testing::internal::CaptureStderr();
    Coop::TickTeamWorld(100'000);
    const std::string first = ::testing::internal::GetCapturedStderr();
    std::vector<qmcoop::TeamWorld> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::vector<s32>(sent[0].flags().begin(), sent[0].flags().end()), std::vector<s32>{kTeamFlag});
    EXPECT_EQ(std::vector<u32>(sent[0].blocks().begin(), sent[0].blocks().end()), (std::vector<u32>{9, 11, 12}));
    EXPECT_EQ(sent[0].character(), "Ada");
    // The host sends flags, blocks and its character's name, and leaves has_world and version at
    // their defaults.
    EXPECT_FALSE(sent[0].has_world());
    EXPECT_EQ(sent[0].version(), 0u);
    EXPECT_NE(first.find("Co-op team world: this host's world to the server (1 flags on)"), std::string::npos);

    // One tick at a given time, with an optional flag turned on just before it and the number of
    // reports expected from it. The steps build on each other and must stay in this order.
    struct Step {
        s64 at;
        std::optional<s32> turn_on;
        std::size_t sent;
    };
    const Step steps[] = {
        {105'000, kOtherBlockFlag, 0}, // within 10000 ms of the last look
        {110'000, std::nullopt, 1},    // the change made before
        {120'000, std::nullopt, 0},    // unchanged: nothing
        {129'999, kOwnFlag, 0},
        {130'000, std::nullopt, 1},
    };
    // The look at 120000 finds nothing to send but still restarts the 10000 ms wait, so the change
    // before 129999 is held back until 130000. The log must stay empty whenever nothing is sent.
    for (const Step& step : steps) {
        if (step.turn_on) {
            flags->Set(*step.turn_on, true);
        }
        ::testing::internal::CaptureStderr();
        Coop::TickTeamWorld(step.at);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(reports().size(), step.sent) << step.at;
        EXPECT_EQ(log.empty(), step.sent == 0) << step.at << log;
    }
}

// The kept world is put back only when no trip is under way. During a visit or on the way home the
// file is still needed, so a load must leave both the file and the flags alone.
TEST_F(TeamWorld, AWorldAnInvasionKeptAsideComesBackAtTheSlotsLoad) {
    struct Case {
        const char* name;
        u32 trip; ///< the invader's trip stage
        const char* file;
        bool back;
        bool kept; ///< the file stays where it is
    };
    const Case cases[] = {
        {"a visit under way", Core::Quillmoor::InvaderTrip::Visiting, "respawn 5\nblocks\n11\non\n11007\nend\n", false,
         true},
        {"on the way home", Core::Quillmoor::InvaderTrip::GoingHome, "respawn 5\nblocks\n11\non\n11007\nend\n", false,
         true},
        {"the game stopped mid-visit", Core::Quillmoor::InvaderTrip::Idle, "respawn 5\nblocks\n11\non\n11007\nend\n",
         true, false},
        // Set aside as ".unreadable", never put back nor removed.
        {"a kept world that does not read", Core::Quillmoor::InvaderTrip::Idle, "respawn x\n", false, false},
    };
    // The respawn value in the game that the file's first line stores: 5 after the world is put
    // back, and 0 in the cases that must not touch it.
    const u64 respawn = world->global() + 0x1528;
    for (const Case& c : cases) {
        world->Put<s32>(respawn, 0);
        flags->Set(kOwnFlag, false);
        flags->Set(kTeamFlag, true);
        std::filesystem::path aside = Coop::InvasionHomeFile(0);
        // Appends to the file's own name, where /= would make a path below it.
        aside += ".unreadable";
        std::filesystem::remove(aside);
        QmTest::WriteFile(Coop::InvasionHomeFile(0), c.file);
        {
            const std::lock_guard lock(Coop::team_mutex);
            Coop::invader_trip.stage = c.trip;
        }
        const std::string log = Load();
        EXPECT_EQ(flags->Get(kOwnFlag), c.back) << c.name;
        // The file lists block 11 with only 11007 on, so putting it back also turns 11005 off; a
        // flag missing from the list is off, not unknown.
        EXPECT_EQ(flags->Get(kTeamFlag), !c.back) << c.name;
        EXPECT_EQ(world->Get<s32>(respawn), c.back ? 5 : 0) << c.name;
        EXPECT_EQ(std::filesystem::exists(Coop::InvasionHomeFile(0)), c.kept) << c.name;
        // Only the world that does not read ends up under this name: it is neither kept in place
        // nor put back.
        EXPECT_EQ(std::filesystem::exists(aside), !c.kept && !c.back) << c.name;
        EXPECT_EQ(log.find("Co-op invasion: slot 0 loaded with its world still kept aside (the game stopped "
                           "mid-visit): put back") != std::string::npos,
                  c.back)
            << c.name << log;
    }
    // The trip stage is shared state, so it goes back to its default after the last case.
    const std::lock_guard lock(Coop::team_mutex);
    Coop::invader_trip = {};
}

// The code file lies one directory above the script's own: for runs/a/script.txt it is
// runs/rig-team-code.txt. The cases cover both line endings, a first line over 64 bytes with and
// without a line break after it, and an empty file, which gives an empty code like a missing one.
TEST_F(TeamWorld, TheRigTeamCodeIsItsFilesFirstLineUpTo64Bytes) {
    const std::filesystem::path script = user.path() / "runs" / "a" / "script.txt";
    std::filesystem::create_directories(script.parent_path());
    EXPECT_EQ(Coop::ReadRigTeamCode(), "") << "no script";
    ::setenv("LARKSPUR_QUILLMOOR_AUTOPLAY", script.c_str(), 1);
    EXPECT_EQ(Coop::ReadRigTeamCode(), "") << "no file";
    const std::pair<std::string, std::string> cases[] = {
        {"TEAM-42\nsecond line\n", "TEAM-42"},
        {"TEAM-42\r\n", "TEAM-42"},
        {std::string(100, 'x'), std::string(64, 'x')},
        {std::string(70, 'y') + "\nz", std::string(64, 'y')},
        {"", ""},
    };
    for (const auto& [text, code] : cases) {
        QmTest::WriteFile(user.path() / "runs" / "rig-team-code.txt", text);
        EXPECT_EQ(Coop::ReadRigTeamCode(), code) << text;
    }
}

} // namespace team_world_test
} // namespace
} // namespace SessionTest
