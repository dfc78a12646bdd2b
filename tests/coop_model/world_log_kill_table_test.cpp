// The member's flat kill table against std::set, which it stands in for: the
// same handles in the same order after any mix of single inserts in any order,
// repeats, ranges and removals, on its own and through the member's batches
// and snapshots.

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/coop/world_log_kill_table.h"
#include "model/coop/world_log_member.h"
#include "world_log_text.h"

namespace {

using namespace QuillmoorCoop;
using QuillmoorCoopTest::Text;

// Copied out in iteration order, so comparing two results checks the order of the handles as well
// as which ones are held.
std::vector<u32> Items(const WorldLogHandleSet& set) {
    return {set.begin(), set.end()};
}

std::vector<u32> Items(const std::set<u32>& set) {
    return {set.begin(), set.end()};
}

/// One step: insert, erase or insert a range of handles.
struct Op {
    // Another letter would match no case in the test's switch, and the step would pass without
    // doing anything.
    char what; // 'i' insert each, 'e' erase each, 'r' insert as one range
    std::vector<u32> handles;
};

// The steps run one after another on the same two sets, so a later step meets what the earlier
// ones left. The name becomes part of the test's name, so it must be unique and hold just letters,
// digits or underscores.
struct SetCase {
    const char* name;
    std::vector<Op> ops;
};

class HandleSetTable : public ::testing::TestWithParam<SetCase> {};

TEST_P(HandleSetTable, MatchesStdSet) {
    WorldLogHandleSet flat;
    std::set<u32> reference;
    for (const Op& op : GetParam().ops) {
        switch (op.what) {
        case 'i':
            for (const u32 h : op.handles) {
                // std::set returns an iterator and a bool, the flat table the bool alone.
                // Inserting 3, 7, 5, 7 must answer true, true, true, false.
                EXPECT_EQ(flat.insert(h), reference.insert(h).second) << "insert " << h;
            }
            break;
        case 'e':
            for (const u32 h : op.handles) {
                // The number removed, 0 or 1, has to agree, which covers handles that are not
                // held.
                EXPECT_EQ(flat.erase(h), reference.erase(h)) << "erase " << h;
            }
            break;
        case 'r':
            flat.insert(op.handles.begin(), op.handles.end());
            reference.insert(op.handles.begin(), op.handles.end());
            break;
        }
        // Ends the test at the first step that differs, since the later steps build on its result.
        ASSERT_EQ(Items(flat), Items(reference));
    }
    // The contents are known to be equal by now; this checks the table's own comparison with a
    // std::set.
    EXPECT_TRUE(flat == reference);
    EXPECT_EQ(flat.empty(), reference.empty());
    // The two ends of the u32 range, and small handles that some cases hold and others do not.
    for (const u32 h : {0u, 1u, 5u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(flat.contains(h), reference.contains(h)) << h;
    }
}

// Each case aims at one position or overlap. ExtremeHandles must end as 0, 0x80000000, 0xFFFFFFFF,
// an order that a signed comparison would break. RangeInterleaved puts 7, 5, 3, 1, 4 into 2, 4, 6
// and must end as 1 to 7 with a single 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandleSetTable,
    ::testing::Values(
        SetCase{"Ascending", {{'i', {1, 2, 5, 9}}}},
        SetCase{"Descending", {{'i', {9, 5, 2, 1}}}},
        SetCase{"RepeatsOfLastFirstAndMiddle", {{'i', {3, 7, 5, 7, 3, 5, 5}}}},
        SetCase{"ExtremeHandles", {{'i', {0xFFFFFFFF, 0, 0x80000000, 0, 0xFFFFFFFF}}}},
        SetCase{"EraseAbsentFromEmptyAndFull", {{'e', {4}}, {'i', {1, 3}}, {'e', {2, 0, 4}}}},
        SetCase{"EraseFirstLastAndAll", {{'i', {1, 2, 3, 4}}, {'e', {1, 4}}, {'e', {2, 3}}, {'i', {2}}}},
        SetCase{"RangeIntoEmptyUnsortedWithRepeats", {{'r', {8, 1, 8, 3, 1}}}},
        SetCase{"RangeAfterTheEnd", {{'i', {1, 2}}, {'r', {3, 4}}}},
        SetCase{"RangeStartingAtTheLast", {{'i', {1, 2}}, {'r', {2, 3}}}},
        SetCase{"RangeInterleaved", {{'i', {2, 4, 6}}, {'r', {7, 5, 3, 1, 4}}}},
        SetCase{"RangeAllHeld", {{'i', {2, 4}}, {'r', {4, 2}}}},
        SetCase{"EmptyRange", {{'i', {2}}, {'r', {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandleSet, RandomMixMatchesStdSet) {
    // A fixed seed gives the same steps on each run, so a failure can be repeated.
    std::mt19937 random(89);
    WorldLogHandleSet flat;
    std::set<u32> reference;
    for (int step = 0; step < 5000; ++step) {
        // A narrow range of handles, so that repeats and removals hit.
        const u32 h = random() % 300;
        // Two in five steps insert, and one in five each erases, inserts a range or looks a handle
        // up.
        switch (random() % 5) {
        case 0:
        case 1:
            ASSERT_EQ(flat.insert(h), reference.insert(h).second);
            break;
        case 2:
            ASSERT_EQ(flat.erase(h), reference.erase(h));
            break;
        case 3: {
            // Unsorted and with a repeat: for h = 100 it is 100, 50, 103, 100. For h = 0 three of
            // the four are the same handle.
            const std::vector<u32> range{h, h / 2, h + 3, h};
            flat.insert(range.begin(), range.end());
            reference.insert(range.begin(), range.end());
            break;
        }
        default:
            ASSERT_EQ(flat.contains(h), reference.contains(h));
            break;
        }
    }
    // Range inserts have no result to compare inside the loop, so a handle lost there shows in a
    // later lookup or here.
    EXPECT_EQ(Items(flat), Items(reference));
}

TEST(KillTable, ReadsAsTheKillsItStandsFor) {
    // Maps and handles are given out of order on purpose; the table has to sort both to read like
    // the kills below.
    const WorldLogKillTable table{{0x20, {9, 3}}, {0x10, {1}}};
    const WorldLogKills kills{{0x10, {1}}, {0x20, {3, 9}}};
    EXPECT_TRUE(table == kills);
    EXPECT_EQ(static_cast<WorldLogKills>(table), kills);
    EXPECT_EQ(Text(table), "10:{1} 20:{3,9}");
    EXPECT_EQ(WorldLogKillCount(table), 3u);
    // The handles of all maps in one set, without the map they belong to.
    EXPECT_EQ(WorldLogHandles(table), (std::unordered_set<u32>{1, 3, 9}));

    struct Differs {
        const char* what;
        WorldLogKills kills;
    };
    // Each one is a near miss. "another map" has the same number of maps and the same handles, so
    // the comparison must look at the map ids too.
    for (const auto& [what, other] : std::vector<Differs>{{"a handle less", {{0x10, {1}}, {0x20, {3}}}},
                                                          {"a handle more", {{0x10, {1}}, {0x20, {3, 9, 10}}}},
                                                          {"another map", {{0x11, {1}}, {0x20, {3, 9}}}},
                                                          {"a map more", {{0x10, {1}}, {0x20, {3, 9}}, {0x30, {1}}}},
                                                          {"empty", {}}}) {
        EXPECT_FALSE(table == other) << what;
    }
}

constexpr u64 kEpoch = 0x0000000700000001;

WorldLogEntry Entry(u64 sequence, WorldLogKind kind, u32 map, u32 a) {
    return {sequence, kEpoch, map, kind, a, 0};
}

TEST(KillTable, MemberAppliesKillsInAnyOrderAsASetWould) {
    // Kills out of order, repeated, taken back and the map started over, in
    // batches of several sizes, beside a std::set model of the same entries.
    std::mt19937 random(1089);
    WorldLogMember member;
    std::map<u32, std::set<u32>> model;
    u64 sequence = 0;
    for (int batch_number = 0; batch_number < 60; ++batch_number) {
        WorldLogBatch batch{"host", kEpoch, 0, {}};
        const int size = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < size; ++i) {
            const u32 map = 0x0A000000 + random() % 3;
            const u32 handle = random() % 120;
            const unsigned pick = random() % 20;
            // Of 20 picks, 13 kill, 6 take back and 1 starts the map over, so the maps fill up
            // faster than they empty.
            const WorldLogKind kind = pick < 13   ? WorldLogKind::Kill
                                      : pick < 19 ? WorldLogKind::Unkill
                                                  : WorldLogKind::Start;
            batch.entries.push_back(Entry(++sequence, kind, map, handle));
            if (kind == WorldLogKind::Kill) {
                model[map].insert(handle);
            } else if (kind == WorldLogKind::Unkill) {
                // Taking back a handle that is not held changes nothing. When the last handle goes
                // the map goes with it, because the member's table keeps no map without kills and
                // the comparison would fail on an empty one.
                if (const auto it = model.find(map); it != model.end() && it->second.erase(handle) &&
                                                     it->second.empty()) {
                    model.erase(it);
                }
            } else {
                model.erase(map);
            }
        }
        // Sequences run on from batch to batch without a gap, so the member applies each batch at
        // once and the step returns as many entries as were sent.
        batch.last = sequence;
        const auto step = member.Take(batch, 0);
        ASSERT_EQ(step.entries.size(), static_cast<std::size_t>(size));
        ASSERT_TRUE(member.kills == model) << "after batch " << batch_number << ": " << Text(member.kills);
    }
}

TEST(KillTable, SnapshotMergesOverlappingPartsAndReplacesEarlierKills) {
    WorldLogMember member;
    // Kills held before the snapshot are replaced by the snapshot's.
    member.Take(WorldLogBatch{"host", kEpoch, 1, {Entry(1, WorldLogKind::Kill, 0x30, 0x77)}}, 0);
    ASSERT_EQ(Text(member.kills), "30:{77}");

    const u64 at = 10;
    // Part 1 of 2 comes before part 0, and both carry map 0x10. Merged, 9, 4 and 4, 2, 12 give 2,
    // 4, 9, 12, which Text writes in hex as c.
    member.Take(WorldLogSnapshot{"host", kEpoch, at, 1, 2, {{0x10, {9, 4}}, {0x20, {1}}}}, 0);
    // Map 0x40 has no kills in the snapshot and must not appear in the table.
    member.Take(WorldLogSnapshot{"host", kEpoch, at, 0, 2, {{0x10, {4, 2, 12}}, {0x40, {}}}}, 0);
    member.Take(WorldLogShownSnapshot{"host", kEpoch, at, 0, 1, {}}, 0);
    member.Take(WorldLogMapStateSnapshot{"host", kEpoch, at, 0, std::vector<u8>(kMapStateBytes)}, 0);
    member.Take(WorldLogHpSnapshot{"host", kEpoch, at, 0, 1, {}}, 0);
    // The last of the frames that make up this snapshot, all at sequence 10. Its step reports the
    // snapshot as taken, and map 0x30 from before is gone.
    const auto step = member.Take(WorldLogFlagsSnapshot{"host", kEpoch, at, {}}, 0);
    ASSERT_TRUE(step.snapshot_taken);
    EXPECT_EQ(Text(member.kills), "10:{2,4,9,c} 20:{1}");
}

} // namespace
