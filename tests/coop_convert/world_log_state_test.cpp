// The keeper's whole state and its snapshot, on the hosts that seeded runs of
// the world-log simulation make: a state stored as a `StoredHost` and read
// back is the same state, and the snapshot message gives a member the host's
// world.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_model/world_log_simulation.h"
#include "model/convert/world_log_messages.h"
#include "model/coop/world_log_member.h"

namespace {
namespace world_log_state_test {

using namespace QuillmoorCoop;

template <typename Message>
Message Reparsed(const Message& message) {
    Message copy;
    EXPECT_TRUE(copy.ParseFromString(message.SerializeAsString()));
    return copy;
}

std::vector<u64> Seeds() {
    if (const char* seed = std::getenv("QM_WORLD_LOG_SEED"); seed && *seed) {
        return {std::strtoull(seed, nullptr, 0)};
    }
    return {1, 7, 0x5EED};
}

/// What of the member's world differs from the host's; empty when none.
std::string Differences(const WorldLogMember& member, const WorldLogHost& host) {
    std::string out;
    const auto check = [&](bool same, const char* what) {
        if (!same) {
            out += out.empty() ? what : std::string(", ") + what;
        }
    };
    check(member.epoch == host.epoch && member.applied == host.sequence && member.based, "sequence");
    check(member.kills == host.Kills(), "kills");
    check(member.shown_map == host.shown.map && member.shown_table == host.shown.shown, "shown");
    check(member.map_state_map == host.map_state_map && member.map_state_bytes == host.map_state_bits,
          "map state");
    check(member.return_point == host.return_point, "return point");
    check(member.hp_reports == host.hp_reports, "HP");
    return out;
}

/// Takes the five parts in the order a member's stream thread files them.
WorldLogMember::Step TakeParts(WorldLogMember& member, const SnapshotParts& parts, s64 now) {
    WorldLogMember::Step last;
    for (auto step : {member.Take(parts.kills, now), member.Take(parts.shown, now),
                      member.Take(parts.map_state, now), member.Take(parts.hp, now),
                      member.Take(parts.flags, now)}) {
        last.entries.insert(last.entries.end(), step.entries.begin(), step.entries.end());
        last.snapshot_taken |= step.snapshot_taken;
        last.after_wipe |= step.after_wipe;
    }
    return last;
}

class SimulatedHosts : public testing::TestWithParam<u64> {};

TEST_P(SimulatedHosts, StoredStateReadsBackAndSnapshotGivesTheWorld) {
    const u64 seed = GetParam();
    std::cout << "world log simulation seed " << seed << " (rerun with QM_WORLD_LOG_SEED=" << seed
              << ")\n";
    QuillmoorCoopTest::Simulation sim{seed};
    u64 states = 0;
    u64 snapshots = 0;
    u64 flag_catch_ups = 0;
    sim.observe = [&](const QuillmoorCoopTest::Simulation& s) {
        if (s.tick % 7 != 0 || testing::Test::HasFailure()) {
            return;
        }
        const WorldLogHost& host = s.host;

        // The whole state through its stored record, bytes included.
        const WorldLogHost::State state = host.Save();
        const WorldLogHost::State read = StateOf(Reparsed(ToMessage(state)));
        ++states;
        ASSERT_TRUE(read == state) << "state of tick " << s.tick << " did not read back";

        if (host.sequence < 2) {
            return;
        }
        const SnapshotParts parts = PartsOf(Reparsed(SnapshotOf(host)));

        // A member that follows no log takes the whole world.
        WorldLogMember fresh;
        const auto step = TakeParts(fresh, parts, 0);
        ++snapshots;
        ASSERT_TRUE(step.snapshot_taken) << "tick " << s.tick;
        EXPECT_EQ(Differences(fresh, host), "") << "tick " << s.tick;
        EXPECT_EQ(fresh.host_id, "larknet");
        EXPECT_EQ(step.after_wipe, host.after_wipe);

        // A member that holds only the start of the log catches up on the kept
        // flag entries too.
        WorldLogMember based;
        const WorldLogEntry start{1, host.epoch, 0, WorldLogKind::Start, host.after_wipe ? 1u : 0u, 0};
        based.Take(BatchOf(ToMessage(host.epoch, host.sequence, std::vector{start})), 0);
        const auto caught_up = TakeParts(based, parts, 0);
        EXPECT_EQ(Differences(based, host), "") << "tick " << s.tick;
        EXPECT_EQ(caught_up.entries, host.recent_flags) << "tick " << s.tick;
        flag_catch_ups += host.recent_flags.empty() ? 0 : 1;
    };
    sim.Run();
    ASSERT_FALSE(HasFailure());
    std::cout << "  " << states << " states stored and read back, " << snapshots << " snapshots taken, "
              << flag_catch_ups << " with flag entries\n";
    EXPECT_GT(states, 100u);
    EXPECT_GT(flag_catch_ups, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SimulatedHosts, testing::ValuesIn(Seeds()));

TEST(StoredHost, AfterAStartKeepsRunsButNoKills) {
    WorldLogHost host;
    host.Start(WorldLogEpoch(3, 1), false);
    host.ReturnPoint(2100000, 0x15000000);
    host.Propose({"m1", 0, 5, 1, {{0x0A000000, {1, 2}}}}, "m1");
    host.ProposeHp({"m1", 0, 5, 1, 0x0A000000, 9, {{1, 10, 20}}}, "m1");
    host.ProposeFlags({"m1", 0, 5, {{1, 100, true}}}, "m1", 0);
    host.Start(WorldLogEpoch(3, 2), true);

    const qmcoop::StoredHost stored = Reparsed(ToMessage(host.Save()));
    EXPECT_EQ(stored.epoch(), WorldLogEpoch(3, 2));
    EXPECT_EQ(stored.sequence(), 2u); // the start and the return point it restates
    EXPECT_TRUE(stored.wiped());
    EXPECT_EQ(stored.return_lamp(), 2100000);
    EXPECT_EQ(stored.return_map(), 0x15000000u);
    ASSERT_EQ(stored.members_size(), 1);
    EXPECT_EQ(stored.members(0).run(), 5u);
    EXPECT_EQ(stored.members(0).counter(), 1u);
    EXPECT_EQ(stored.members(0).kills_size(), 0);
    EXPECT_EQ(stored.standings_size(), 0);
    EXPECT_EQ(stored.hp_size(), 0);
    EXPECT_EQ(stored.recent_flags_size(), 0);
}

TEST(StoredHost, RestoredHostRefusesStaleProposals) {
    WorldLogHost host;
    host.Start(WorldLogEpoch(3, 1), false);
    ASSERT_FALSE(host.Propose({"m1", 0, 5, 4, {{0x0A000000, {1}}}}, "m1").refused);
    ASSERT_FALSE(host.ProposeFlags({"m1", 0, 5, {{1, 100, true}}}, "m1", 50'000).refused);

    WorldLogHost restored;
    restored.Restore(StateOf(Reparsed(ToMessage(host.Save()))));

    struct Case {
        const char* name;
        u32 run;
        u32 number;
        bool refused;
    };
    for (const Case& c : {Case{"same run, same counter", 5, 4, true}, Case{"same run, lower", 5, 3, true},
                          Case{"same run, higher", 5, 5, false}, Case{"another run", 6, 1, false}}) {
        WorldLogHost copy = restored;
        EXPECT_EQ(copy.Propose({"m1", 0, c.run, c.number, {{0x0A000000, {1, 2}}}}, "m1").refused, c.refused)
            << c.name;
    }

    // The flag change taken at 50000 ms is remembered for 10000 ms of host time.
    for (const auto& [now, taken] : {std::pair{59'999, false}, std::pair{60'000, true}}) {
        WorldLogHost copy = restored;
        const auto result = copy.ProposeFlags({"m2", 0, 1, {{1, 100, true}}}, "m2", now);
        EXPECT_EQ(!result.entries.empty(), taken) << "at " << now;
    }
}

} // namespace world_log_state_test
} // namespace
