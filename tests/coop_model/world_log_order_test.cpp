// A batch that goes on from the last applied entry is applied straight away;
// the member ends in the same state, with the same step, as when the same
// entries arrive out of order and are held first.

#include <gtest/gtest.h>

#include <vector>

#include "model/coop/world_log_member.h"

namespace {
namespace world_log_order_test {

using namespace QuillmoorCoop;

WorldLogEntry Entry(u64 sequence, u64 epoch, WorldLogKind kind, u32 map, u32 a, u32 b = 0) {
    return {sequence, epoch, map, kind, a, b};
}

/// Kills, unkills, a map start and shown-map entries, sequences 1 .. n.
std::vector<WorldLogEntry> Entries(u64 epoch, u64 n) {
    std::vector<WorldLogEntry> entries;
    for (u64 s = 1; s <= n; ++s) {
        const u32 map = 0x0A000000 + static_cast<u32>(s % 3);
        WorldLogKind kind = WorldLogKind::Kill;
        if (s % 7 == 0) {
            kind = WorldLogKind::Unkill;
        } else if (s == 20) {
            kind = WorldLogKind::Start;
        }
        entries.push_back(Entry(s, epoch, kind, map, static_cast<u32>(s % 11)));
    }
    return entries;
}

WorldLogBatch Batch(u64 epoch, u64 last, std::vector<WorldLogEntry> entries) {
    return WorldLogBatch{"host", epoch, last, std::move(entries)};
}

void ExpectSame(const WorldLogMember& a, const WorldLogMember& b) {
    EXPECT_EQ(a.applied, b.applied);
    EXPECT_EQ(a.based, b.based);
    EXPECT_EQ(a.shown_known, b.shown_known);
    EXPECT_EQ(a.host_last, b.host_last);
    EXPECT_EQ(a.kills, b.kills);
    EXPECT_EQ(a.pending.size(), b.pending.size());
}

std::vector<u64> Sequences(const std::vector<WorldLogEntry>& entries) {
    std::vector<u64> out;
    for (const WorldLogEntry& e : entries) {
        out.push_back(e.sequence);
    }
    return out;
}

TEST(WorldLogOrder, AnInOrderBatchEndsAsTheSameEntriesHeldFirst) {
    const u64 epoch = WorldLogEpoch(7, 1);
    const std::vector<WorldLogEntry> entries = Entries(epoch, 60);

    // In order: two batches that each go on from the last applied entry.
    WorldLogMember straight;
    const auto first = straight.Take(Batch(epoch, 60, {entries.begin(), entries.begin() + 30}), 0);
    const auto second = straight.Take(Batch(epoch, 60, {entries.begin() + 30, entries.end()}), 0);

    // Held: the second half first (nothing applies before sequence 1), then
    // the first half, which releases everything in one step.
    WorldLogMember held;
    const auto early = held.Take(Batch(epoch, 60, {entries.begin() + 30, entries.end()}), 0);
    EXPECT_TRUE(early.entries.empty());
    const auto late = held.Take(Batch(epoch, 60, {entries.begin(), entries.begin() + 30}), 0);

    ExpectSame(straight, held);
    EXPECT_EQ(straight.applied, 60u);
    std::vector<u64> straight_steps = Sequences(first.entries);
    const std::vector<u64> rest = Sequences(second.entries);
    straight_steps.insert(straight_steps.end(), rest.begin(), rest.end());
    EXPECT_EQ(straight_steps, Sequences(late.entries));
    EXPECT_EQ(second.behind, late.behind);
}

TEST(WorldLogOrder, BatchesThatDoNotGoOnAreHeldAsBefore) {
    const u64 epoch = WorldLogEpoch(7, 1);
    const std::vector<WorldLogEntry> entries = Entries(epoch, 10);
    struct Case {
        const char* what;
        std::vector<WorldLogEntry> batch;
        u64 applied_after;
        std::size_t pending_after;
    };
    const std::vector<Case> cases = {
        {"a gap after the first", {entries[0], entries[2], entries[3]}, 1, 2},
        {"not from sequence 1", {entries[1], entries[2]}, 0, 2},
        {"backwards", {entries[1], entries[0]}, 2, 0},
        {"a repeat", {entries[0], entries[0], entries[1]}, 2, 0},
    };
    for (const Case& c : cases) {
        WorldLogMember member;
        const auto step = member.Take(Batch(epoch, 10, c.batch), 0);
        EXPECT_EQ(member.applied, c.applied_after) << c.what;
        EXPECT_EQ(member.pending.size(), c.pending_after) << c.what;
        EXPECT_EQ(step.entries.size(), c.applied_after) << c.what;
    }
}


// A batch handed over (an rvalue) gives the member the same state and the
// step the same entries as a batch the caller keeps, which stays as it was.
TEST(WorldLogOrder, AHandedOverBatchTakesAsAKeptOne) {
    const u64 epoch = WorldLogEpoch(7, 1);
    const std::vector<WorldLogEntry> entries = Entries(epoch, 40);
    const std::vector<std::vector<WorldLogEntry>> batches = {
        {entries.begin(), entries.begin() + 10},       // goes on from nothing
        {entries.begin() + 10, entries.begin() + 25},  // goes on from the first
        {entries[30], entries[31]},                    // a gap: held
        {entries[25], entries[26], entries[26]},       // a repeat: held, then drained
        {entries.begin() + 27, entries.end()},         // releases the held ones
    };
    WorldLogMember kept_member;
    WorldLogMember moved_member;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        const WorldLogBatch kept = Batch(epoch, 40, batches[i]);
        const auto kept_step = kept_member.Take(kept, 0);
        const auto moved_step = moved_member.Take(Batch(epoch, 40, batches[i]), 0);
        EXPECT_EQ(kept_step.entries, moved_step.entries) << "batch " << i;
        EXPECT_EQ(kept_step.behind, moved_step.behind) << "batch " << i;
        EXPECT_EQ(kept.entries, batches[i]) << "batch " << i;
        ExpectSame(kept_member, moved_member);
    }
    EXPECT_EQ(moved_member.applied, 40u);
}

} // namespace world_log_order_test
} // namespace
