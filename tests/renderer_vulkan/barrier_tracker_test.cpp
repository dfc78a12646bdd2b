// The barrier tracker against an interval model written here on its own:
// per buffer and kind a map of disjoint ranges, where an insertion takes in
// every range it overlaps. Random reads (widened to pages as the runtime
// widens them), writes, merges, removals and clears, with fixed seeds; after
// every step both answer the same and each tree is a correct search tree.

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/transfers/vk_barrier_tracker.h"

namespace Vulkan {
namespace {

/// Disjoint ranges per (buffer, kind); inserting merges every range it overlaps.
class IntervalModel {
public:
    void Insert(const AddressRange& range, Access kind) {
        auto& ranges = sets[{range.buffer, kind}];
        u64 lo = range.begin;
        u64 hi = range.end;
        auto it = ranges.upper_bound(range.end);
        while (it != ranges.begin()) {
            auto prev = std::prev(it);
            if (prev->second < range.begin) {
                break;
            }
            lo = std::min(lo, prev->first);
            hi = std::max(hi, prev->second);
            ranges.erase(prev);
        }
        ranges[lo] = hi;
    }
    bool Find(const AddressRange& range, Access kind) const {
        const auto found = sets.find({range.buffer, kind});
        if (found == sets.end()) {
            return false;
        }
        auto it = found->second.upper_bound(range.end);
        return it != found->second.begin() && std::prev(it)->second >= range.begin;
    }
    /// The ranges of one tree, in the tracker's order.
    std::vector<AddressRange> Tree(u32 tree) const {
        std::vector<AddressRange> out;
        for (const auto& [key, ranges] : sets) {
            if (BarrierTracker::TreeOf(key.first, key.second) != tree) {
                continue;
            }
            for (const auto& [begin, end] : ranges) {
                out.push_back({key.first, begin, end});
            }
        }
        std::sort(out.begin(), out.end(), [](const AddressRange& a, const AddressRange& b) {
            return a.buffer != b.buffer ? a.buffer < b.buffer : a.begin < b.begin;
        });
        return out;
    }
    void Clear() { sets.clear(); }

private:
    std::map<std::pair<u64, Access>, std::map<u64, u64>> sets;
};

/// Buffer identities, the first `same_bucket` of which share one tree.
std::vector<u64> Buffers(size_t count, size_t same_bucket) {
    std::vector<u64> buffers;
    const u32 tree = BarrierTracker::TreeOf(0x1000, Access::Read);
    for (u64 id = 0x1000; buffers.size() < same_bucket; id += 0x40) {
        if (BarrierTracker::TreeOf(id, Access::Read) == tree) {
            buffers.push_back(id);
        }
    }
    for (u64 id = 0x7F0000000000; buffers.size() < count; id += 0x1230) {
        buffers.push_back(id);
    }
    return buffers;
}

void ExpectTreesAgree(const BarrierTracker& tracker, const IntervalModel& model, int step) {
    for (u32 tree = 0; tree < BarrierTracker::TREE_COUNT; ++tree) {
        const char* fault = "";
        ASSERT_TRUE(tracker.CheckTree(tree, &fault)) << "tree " << tree << " step " << step << ": "
                                                     << fault;
        ASSERT_EQ(tracker.Ranges(tree), model.Tree(tree)) << "tree " << tree << " step " << step;
    }
}

struct Mix {
    const char* name;
    u32 seed;
    u64 space;      ///< bytes per buffer the ranges fall in
    u64 max_size;   ///< largest range
    u32 clear_every;
};

class TrackerAgainstModel : public ::testing::TestWithParam<Mix> {};

TEST_P(TrackerAgainstModel, EveryStepAgrees) {
    const Mix mix = GetParam();
    std::mt19937_64 random{mix.seed};
    const std::vector<u64> buffers = Buffers(6, 3);
    BarrierTracker tracker;
    IntervalModel model;
    const auto pick = [&](u64 bound) {
        return std::uniform_int_distribution<u64>{0, bound - 1}(random);
    };
    u32 inserts = 0;
    for (int step = 0; step < 6000; ++step) {
        const u64 buffer = buffers[pick(buffers.size())];
        const u64 begin = pick(mix.space);
        AddressRange range{buffer, begin, begin + pick(mix.max_size)};
        const Access kind = pick(3) == 0 ? Access::Write : Access::Read;
        const u64 action = pick(16);
        if (action < 9) {
            if (kind == Access::Read && pick(2) == 0) {
                // Reads widen to whole pages, as the runtime inserts them.
                range.begin &= ~u64{4095};
                range.end |= 4095;
            }
            tracker.InsertRange(range, kind);
            model.Insert(range, kind);
            ++inserts;
        } else if (action == 15 && inserts % mix.clear_every == 0) {
            tracker.Clear();
            model.Clear();
        } else {
            ASSERT_EQ(tracker.FindRange(range, kind), model.Find(range, kind)) << "step " << step;
        }
        if (step % 7 == 0 || action == 15) {
            ExpectTreesAgree(tracker, model, step);
        }
    }
    ExpectTreesAgree(tracker, model, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, TrackerAgainstModel,
    ::testing::Values(Mix{"SparseSmall", 1, 1 << 20, 64, 997},     // few merges, deep trees
                      Mix{"DenseMerging", 2, 1 << 14, 512, 1499},  // many merges and removals
                      Mix{"PageSized", 3, 1 << 16, 8192, 211},     // wide ranges, frequent clears
                      Mix{"Crowded", 4, 1 << 12, 16, 100000}),     // one tree, never cleared
    [](const auto& info) { return std::string{info.param.name}; });

TEST(BarrierTracker, MergesOnlyOnOverlap) {
    BarrierTracker tracker;
    const u64 buffer = 0x5000;
    const u32 tree = BarrierTracker::TreeOf(buffer, Access::Write);
    // Touching without overlapping stays two nodes.
    tracker.InsertRange({buffer, 0, 99}, Access::Write);
    tracker.InsertRange({buffer, 100, 199}, Access::Write);
    EXPECT_EQ(tracker.Ranges(tree),
              (std::vector<AddressRange>{{buffer, 0, 99}, {buffer, 100, 199}}));
    // A write over three pending writes leaves one node spanning all four.
    tracker.InsertRange({buffer, 300, 399}, Access::Write);
    tracker.InsertRange({buffer, 50, 350}, Access::Write);
    EXPECT_EQ(tracker.Ranges(tree), (std::vector<AddressRange>{{buffer, 0, 399}}));
    // Growing in place at either end when nothing else is reached.
    tracker.InsertRange({buffer, 390, 500}, Access::Write);
    tracker.InsertRange({buffer, 1000, 1000}, Access::Write);
    tracker.InsertRange({buffer, 995, 1010}, Access::Write);
    EXPECT_EQ(tracker.Ranges(tree),
              (std::vector<AddressRange>{{buffer, 0, 500}, {buffer, 995, 1010}}));
    // The kinds are apart.
    EXPECT_TRUE(tracker.FindRange({buffer, 400, 400}, Access::Write));
    EXPECT_FALSE(tracker.FindRange({buffer, 400, 400}, Access::Read));
    EXPECT_FALSE(tracker.FindRange({buffer, 501, 994}, Access::Write));
}

TEST(BarrierTracker, BuffersOfOneBucketStayApart) {
    const std::vector<u64> buffers = Buffers(2, 2);
    ASSERT_EQ(BarrierTracker::TreeOf(buffers[0], Access::Read),
              BarrierTracker::TreeOf(buffers[1], Access::Read));
    BarrierTracker tracker;
    tracker.InsertRange({buffers[0], 0, 4095}, Access::Read);
    EXPECT_TRUE(tracker.FindRange({buffers[0], 10, 10}, Access::Read));
    EXPECT_FALSE(tracker.FindRange({buffers[1], 10, 10}, Access::Read));
    tracker.InsertRange({buffers[1], 0, 4095}, Access::Read);
    EXPECT_EQ(tracker.Ranges(BarrierTracker::TreeOf(buffers[0], Access::Read)).size(), 2u);
}

TEST(BarrierTracker, ClearReleasesSubtreesForLazyReuse) {
    BarrierTracker tracker;
    const u64 buffer = 0x9000;
    for (u64 i = 0; i < 1000; ++i) {
        tracker.InsertRange({buffer, i * 16, i * 16 + 7}, Access::Write);
    }
    const u32 grown_to = tracker.NodeCount();
    EXPECT_EQ(grown_to, 65u + 999u);
    tracker.Clear();
    EXPECT_FALSE(tracker.FindRange({buffer, 0, ~u64{0}}, Access::Write));
    // Only the root's two subtrees are on the stack; the rest follow on reuse.
    EXPECT_EQ(tracker.FreeCount(), 2u);
    for (u64 i = 0; i < 1000; ++i) {
        tracker.InsertRange({buffer, i * 16, i * 16 + 7}, Access::Write);
    }
    EXPECT_EQ(tracker.NodeCount(), grown_to);
    const char* fault = "";
    EXPECT_TRUE(tracker.CheckTree(BarrierTracker::TreeOf(buffer, Access::Write), &fault)) << fault;
}

TEST(BarrierTracker, FullBeforeTheIndexLimit) {
    // A tracker with room for 64 roots and 100 further nodes.
    BarrierTracker tracker{164};
    const u64 buffer = 0xA000;
    u64 inserted = 0;
    while (!tracker.Full()) {
        tracker.InsertRange({buffer, inserted * 16, inserted * 16 + 7}, Access::Write);
        ++inserted;
    }
    EXPECT_EQ(tracker.NodeCount(), 165u);
    EXPECT_EQ(inserted, 101u);
    // Past the limit an insertion would corrupt the links: it stops instead.
    EXPECT_EXIT(tracker.InsertRange({buffer, 1u << 20, (1u << 20) + 1}, Access::Write),
                ::testing::ExitedWithCode(23), "node pool exhausted");
    // A merge needs no new node, and after a clear the nodes come back.
    tracker.InsertRange({buffer, 0, 40}, Access::Write);
    tracker.Clear();
    EXPECT_FALSE(tracker.Full());
    tracker.InsertRange({buffer, 0, 7}, Access::Write);
    tracker.InsertRange({buffer, 16, 23}, Access::Write);
    EXPECT_TRUE(tracker.FindRange({buffer, 20, 20}, Access::Write));
}

} // namespace
} // namespace Vulkan
