// A guest's pickups watched in the party session and set, with its kept world
// changes, once it has been home for 10 s. Runs at the default log level.

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "coop_flags/flags_test_base.h"
#include "emulator/core/install/quillmoor_coop_worker.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "model/party/world_flags.h"
#include "model/rules/flag_table.h"
#include "support/temp_dir.h"

namespace FlagsTest {
namespace {

// A flag number divides into block and index: 50000010 / 1000 is block 50000, index 10. 128 bytes
// hold 1024 bits, enough for all 1000 indexes.
constexpr u32 kPerBlock = 1000;
constexpr u32 kBytes = 128;
constexpr s32 kPickA = 50000010;
constexpr s32 kPickB = 50000020;
constexpr s32 kPickC = 50000030;
constexpr s32 kMapFlag = 12000005;

/// The team's world as the service sent it to this guest: these blocks.
void TeamWorldOf(std::vector<u32> blocks) {
    // The team state is global, so it is replaced as a whole under its lock.
    const std::lock_guard lock(Coop::team_mutex);
    Coop::team_host = false;
    // An empty list means no team world at all, not a world without blocks; TearDown uses this to
    // clear it.
    if (blocks.empty()) {
        Coop::team_world.reset();
        return;
    }
    qmcoop::TeamWorld world;
    world.set_has_world(true);
    for (const u32 block : blocks) {
        world.add_blocks(block);
    }
    Coop::team_world = std::move(world);
}

// Drives KeepGuestProgress and SetGuestWorldChanges by hand on a fake clock, as a guest unless the
// test calls BeHost.
class GuestProgress : public FlagsTestBase {
protected:
    void SetUp() override {
        FlagsTestBase::SetUp();
        // The blocks the tests' flags fall in: 50000 for the pickups, 12000 for the map flag and
        // 16001 for the story flag.
        MakeFlags(kPerBlock, kBytes, {{50000, {{}, 2}}, {12000, {{}, 2}}, {16001, {{}, 1}}});
        // The item-lot table in the game's parameter repository: three rows
        // whose lot flags are map pickups, one repeated.
        params = std::make_unique<CoopGame::FakeParamRepository>(*game, *world);
        std::vector<CoopGame::ParamRow> rows;
        const std::vector<s32> lots = {kPickA, kPickB, kPickA, kPickC};
        for (std::size_t i = 0; i < lots.size(); ++i) {
            std::vector<std::uint8_t> data(0x100, 0);
            // Row 1000 + i carries its lot flag as a 32-bit number at 0x80, so kPickA is found in
            // rows 1000 and 1002.
            std::memcpy(data.data() + 0x80, &lots[i], sizeof(s32));
            rows.push_back({static_cast<s32>(1000 + i), std::move(data)});
        }
        params->AddTable(3, "ITEMLOT_PARAM_ST", std::move(rows));
        // The tests read the world file right after a change without waiting for the worker, so
        // saves must be written in the call.
        Coop::OffMainParts().Apply("worldfile=0");
        BeGuest();
    }
    void TearDown() override {
        // The team's world would otherwise outlive the test and decide entries in the next one.
        TeamWorldOf({});
        // The repository was built on the base fixture's game and world, so it goes before they
        // do.
        params.reset();
        FlagsTestBase::TearDown();
    }
    std::unique_ptr<CoopGame::FakeParamRepository> params;
    // Returns a copy made under the lock, so callers can compare without holding it.
    std::vector<s32> Picked() {
        std::lock_guard lock(Coop::guest_picked_mutex);
        return Coop::GuestPickedFlags();
    }
    // Time passes after the call, not before it: Step(true, 1999) leaves the next call 1 ms short
    // of the 2 s between two looks.
    void Step(bool in_session, s64 then_ms = 2000) {
        Coop::KeepGuestProgress(in_session);
        clock->Advance(then_ms);
    }
};

TEST_F(GuestProgress, FlagsSetAtSessionStartNeverCount) {
    // Set before the first look, so it belongs to the baseline and is not taken for a pickup,
    // unlike kPickB, which turns on between two looks.
    flags->Set(kPickA, true);
    Step(true); // the baseline
    flags->Set(kPickB, true);
    Step(true, 1999);
    EXPECT_EQ(Picked(), std::vector<s32>{kPickB});
    EXPECT_EQ(QmTest::ReadFile(Coop::GuestProgressFile()), fmt::format("{}\n", kPickB));
    flags->Set(kPickC, true);
    Coop::KeepGuestProgress(true); // not 2 s yet
    EXPECT_EQ(Picked(), std::vector<s32>{kPickB});
}

TEST_F(GuestProgress, RejoiningNineSecondsAfterHomeSetsNothing) {
    {
        std::lock_guard lock(Coop::guest_picked_mutex);
        Coop::GuestPickedFlags() = {kPickA};
    }
    // On a clock from 0: home at 0, in a session at 9000, home again at 11000. The call at 20000
    // is 9 s into the second stay and sets nothing; the one at 22000 is 11 s in and sets the flag.
    // A timer left running from 0 would have fired at 20000.
    Step(false, 9000); // home: the timer starts
    Step(true);        // a party session again
    Step(false, 9000); // home again: starts over
    Step(false);
    EXPECT_FALSE(flags->Get(kPickA));
    Step(false);
    EXPECT_TRUE(flags->Get(kPickA)) << "10 s after the second return home";
}

TEST_F(GuestProgress, AtTheDefaultLogLevelTheListsAreSetSilently) {
    // At a more talkative level the empty log expected below would prove nothing.
    ASSERT_FALSE(Common::Log::ShouldLog(Common::Log::Level::Info));
    {
        std::scoped_lock lock(Coop::guest_picked_mutex, Coop::guest_world_mutex);
        Coop::GuestPickedFlags() = {kPickA, kPickB};
        Coop::GuestWorldChanges() = {{kMapFlag, true}};
    }
    // One listed pickup is already on and the other is not, so both cases have to stay silent.
    flags->Set(kPickB, true);
    ::testing::internal::CaptureStderr();
    // The next call comes exactly 10000 ms after coming home, which is already enough.
    Step(false, 10000);
    Step(false);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "");
    EXPECT_TRUE(flags->Get(kPickA));
    EXPECT_TRUE(flags->Get(kMapFlag));
    std::lock_guard lock(Coop::guest_world_mutex);
    EXPECT_TRUE(Coop::GuestWorldChanges().empty());
}

TEST_F(GuestProgress, EntriesThatYieldToTheTeamGo) {
    const s32 story = 16001005;
    // Makes sure the rule itself says the story flag yields when the team's world has block 16001
    // (16001005 / 1000).
    ASSERT_TRUE(Core::Quillmoor::KeptChangeYieldsToTeam(story, std::nullopt, 0, std::vector<u32>{16001}, kPerBlock));
    TeamWorldOf({16001});
    {
        std::lock_guard lock(Coop::guest_world_mutex);
        Coop::GuestWorldChanges() = {{story, true}, {kMapFlag, true}};
        Coop::guest_world_kept_ms[kMapFlag] = 0;
    }
    // The result counts entries that were set, not entries that left: both leave the list, but
    // only kMapFlag was written.
    EXPECT_EQ(Coop::SetGuestWorldChanges(false), 1u);
    EXPECT_FALSE(flags->Get(story)) << "the team's world decides it";
    EXPECT_TRUE(flags->Get(kMapFlag));
    std::lock_guard lock(Coop::guest_world_mutex);
    EXPECT_TRUE(Coop::GuestWorldChanges().empty());
    EXPECT_EQ(QmTest::ReadFile(Coop::GuestWorldFile()), "");
}

TEST_F(GuestProgress, OfOneAppliedAndOneFailedEntryOnlyTheAppliedLeaves) {
    // The store refuses this flag, so its entry must stay in the list and in the file, where a
    // later attempt can find it.
    flags->Refuse(kMapFlag + 1);
    {
        std::lock_guard lock(Coop::guest_world_mutex);
        Coop::GuestWorldChanges() = {{kMapFlag, true}, {kMapFlag + 1, true}};
    }
    EXPECT_EQ(Coop::SetGuestWorldChanges(false), 1u);
    std::lock_guard lock(Coop::guest_world_mutex);
    EXPECT_EQ(Coop::GuestWorldChanges(), (Core::Quillmoor::WorldChanges{{kMapFlag + 1, true}}));
    EXPECT_EQ(QmTest::ReadFile(Coop::GuestWorldFile()), fmt::format("{} 1\n", kMapFlag + 1));
}

TEST_F(GuestProgress, OnlyAGuestWatches) {
    // SetUp made this player a guest. The same steps give a guest kPickB, so the empty list comes
    // from the role alone.
    BeHost();
    Step(true);
    flags->Set(kPickB, true);
    Step(true);
    EXPECT_TRUE(Picked().empty());
}

} // namespace
} // namespace FlagsTest
