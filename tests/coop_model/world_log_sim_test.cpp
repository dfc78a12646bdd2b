// One host and two members over an in-memory channel that drops, duplicates
// and reorders frames. The host's game changes kills, shown characters, map
// state, HP reports and the return point, resets maps and starts new logs
// (some after a party wipe); the host's process restarts with a new run word,
// and so does each member's. The members propose kills, flags and HP, and hold
// them back after a wipe. After a quiet phase every member's world, its flags
// included, must equal the host's, the host must hold every member's kills and
// HP report, and every entry a member applied must be the host's.
//
// Seeded: the seed is printed, and QM_WORLD_LOG_SEED=<n> reruns one seed.

#include <cstdlib>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include "world_log_simulation.h"

namespace {

using namespace QuillmoorCoopTest;

std::vector<u64> SimulationSeeds() {
    if (const char* seed = std::getenv("QM_WORLD_LOG_SEED"); seed && *seed) {
        return {std::strtoull(seed, nullptr, 0)};
    }
    return {1, 2, 3, 0x5EED, 20261215};
}

class WorldLogSimulation : public testing::TestWithParam<u64> {};

TEST_P(WorldLogSimulation, MembersConvergeOnTheHostsWorld) {
    const u64 seed = GetParam();
    std::cout << "world log simulation seed " << seed << " (rerun with QM_WORLD_LOG_SEED=" << seed
              << ")\n";
    Simulation sim{seed};
    const int quiet = sim.Run();
    ASSERT_FALSE(HasFailure());
    ASSERT_GE(quiet, 0) << "members did not converge within " << kMostQuietTicks << " quiet ticks: "
                        << sim.AllDifferences(sim.members[0]) << " / " << sim.AllDifferences(sim.members[1]);
    std::cout << "  " << sim.channel.Sent() << " frames, " << sim.applied_entries << " entries applied ("
              << sim.flag_entries_applied << " flags), " << sim.snapshots_taken << " snapshots, "
              << sim.in_step_checks << " in-step checks, " << sim.flag_checks << " flag checks, "
              << sim.host_restarts << " host and " << sim.member_restarts << " member restarts, "
              << sim.wipes_seen << " wipes seen, " << sim.held_ticks << " held ticks, converged after "
              << quiet << " quiet ticks; " << sim.host.Kills().size() << " kill maps, "
              << sim.host.hp_reports.size() << " HP sources, epoch " << std::hex << sim.host.epoch << std::dec
              << "\n";
    // The run must have gone through every road and held something to compare.
    EXPECT_GT(sim.snapshots_taken, 0u);
    EXPECT_GT(sim.applied_entries, 0u);
    EXPECT_GT(sim.in_step_checks, 0u);
    EXPECT_GT(sim.flag_entries_applied, 0u);
    EXPECT_GT(sim.flag_checks, 0u);
    EXPECT_GT(sim.host_restarts, 0u);
    EXPECT_GT(sim.member_restarts, 0u);
    EXPECT_GT(sim.wipes_seen, 0u);
    EXPECT_GT(sim.held_ticks, 0u);

    Simulation again{seed};
    EXPECT_EQ(again.Run(), quiet);
    EXPECT_EQ(again.channel.Digest(), sim.channel.Digest()) << "the same seed gave another run";
}

INSTANTIATE_TEST_SUITE_P(Seeds, WorldLogSimulation, testing::ValuesIn(SimulationSeeds()));

} // namespace
