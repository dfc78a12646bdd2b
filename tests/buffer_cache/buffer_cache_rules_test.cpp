// The buffer cache's pure rules: arena geometry from the driver's buffer
// limit, the write-fault window setting, the game-memory window setting, the
// interval list of backings, the map of backed blocks and the memory-type
// search.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/block_map.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/interval_list.h"
#include "video_core/buffer_cache/residency.h"

namespace VideoCore {
namespace {

TEST(ArenaGeometry, PagesAreTheLargestPowerOfTwoOfWhichTwoFitTheDriverLimit) {
    struct Case {
        u64 limit;
        u32 bits;
    };
    // A 4 GiB limit holds two 2 GiB pages exactly; lavapipe's 0xFFFFFFFF
    // falls one byte short of that and gets 1 GiB pages.
    for (const Case c : {Case{16ull << 30, 32}, Case{8ull << 30, 32}, Case{4ull << 30, 31},
                         Case{0xFFFFFFFFull, 30}, Case{2ull << 30, 30}, Case{1ull << 20, 30}}) {
        EXPECT_EQ(ArenaBitsFor(c.limit), c.bits) << std::hex << c.limit;
    }
}

TEST(FaultWindow, SettingGivesAPowerOfTwoKibibytesCappedAtOneMebibyte) {
    struct Case {
        const char* text;
        u64 bytes;
    };
    for (const Case c : {Case{nullptr, 256 << 10}, Case{"5", 8 << 10}, Case{"1024", 1 << 20},
                         Case{"2000", 1 << 20}, Case{"3", 4 << 10}, Case{"4", 4 << 10},
                         Case{"300", 512 << 10}, Case{"junk", 4 << 10}, Case{"0", 4 << 10}}) {
        EXPECT_EQ(FaultWindowFor(c.text), c.bytes) << (c.text != nullptr ? c.text : "unset");
    }
}

TEST(GuestWindowSetting, BaseAndMebibytesWithDefaultsCapAndAlignment) {
    struct Case {
        const char* text;
        VAddr base;
        u64 size;
    };
    const VAddr def = GuestWindow::kDefaultBase;
    for (const Case c : {Case{nullptr, def, 512ull << 20}, Case{"", def, 512ull << 20},
                         Case{"0x2000000000", 0x2000000000, 512ull << 20},
                         Case{"0x2000000000,1024", 0x2000000000, 1ull << 30},
                         Case{"0x2000000000,4096", 0x2000000000, 1ull << 30},
                         Case{"0x2000123456,64", 0x2000000000, 64ull << 20},
                         Case{"0x2000000000,0", def, 512ull << 20},
                         Case{"0x2000000000,", def, 512ull << 20},
                         Case{"window", def, 512ull << 20},
                         Case{"0x2000000000 MiB", def, 512ull << 20}}) {
        const GuestWindow window = GuestWindow::FromSetting(c.text);
        EXPECT_EQ(window.base, c.base) << (c.text != nullptr ? c.text : "unset");
        EXPECT_EQ(window.size, c.size) << (c.text != nullptr ? c.text : "unset");
    }
}

std::vector<Interval> All(const IntervalList<Interval>& list) {
    return {list.begin(), list.end()};
}

TEST(IntervalListRules, AddReplacesOverlapsAndMergesTouchingNeighbours) {
    IntervalList<Interval> list;
    list.Add({10, 20});
    list.Add({30, 40});
    list.Add({20, 30});  // touches both: one interval
    EXPECT_EQ(All(list), (std::vector<Interval>{{10, 40}}));
    list.Subtract(15, 25);
    EXPECT_EQ(All(list), (std::vector<Interval>{{10, 15}, {25, 40}}));
    list.Add({0, 12});
    EXPECT_EQ(All(list), (std::vector<Interval>{{0, 15}, {25, 40}}));
    list.Subtract(0, 100);
    EXPECT_TRUE(list.Empty());
}

TEST(IntervalListRules, BackingsKeepTheirOffsetsAcrossCutsAndMergeOnlyWhenContiguous) {
    using Backing = BufferCache::Backing;
    const vk::DeviceMemory a{reinterpret_cast<VkDeviceMemory>(uptr{1})};
    const vk::DeviceMemory b{reinterpret_cast<VkDeviceMemory>(uptr{2})};
    IntervalList<Backing> list;
    list.Add(Backing{100, 200, a, 0});
    // A cut in the middle: the right part's offset advances by the cut.
    list.Add(Backing{120, 130, b, 7});
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(list[0].end, 120u);
    EXPECT_EQ(list[1].memory, b);
    EXPECT_EQ(list[2].start, 130u);
    EXPECT_EQ(list[2].offset, 30u);
    // The same memory at the matching offset joins again.
    list.Add(Backing{120, 130, a, 20});
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list[0].offset, 0u);
    EXPECT_EQ(list[0].end, 200u);
    // Touching but not contiguous in memory: stays apart.
    list.Add(Backing{200, 210, a, 500});
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.FirstEndingAfter(199)->start, 100u);
    EXPECT_EQ(list.FirstEndingAfter(200)->start, 200u);
    EXPECT_EQ(list.FirstEndingAfter(210), list.end());
}

// The map of backed blocks against a plain bit per block: ranges set and
// cleared at word ends, across the 64-word summaries and at the map's
// ends, then random ones; every range asked answers as the plain bits do.
TEST(BlockMapRules, AllSetAnswersAsABitPerBlockThroughSetsAndClears) {
    constexpr u64 kBlocks = 3 * 4096 + 100;
    BlockMap map{kBlocks};
    std::vector<bool> plain(kBlocks, false);
    const auto change = [&](u64 first, u64 end, bool set) {
        set ? map.Set(first, end) : map.Clear(first, end);
        for (u64 b = first; b < end; ++b) {
            plain[b] = set;
        }
    };
    const auto all_set = [&](u64 first, u64 last) {
        for (u64 b = first; b <= last; ++b) {
            if (!plain[b]) {
                return false;
            }
        }
        return true;
    };
    // Ranges asked: single blocks and word ends, whole words, whole
    // summaries and more, the last block.
    const std::vector<std::pair<u64, u64>> asked{
        {0, 0},       {0, 63},      {1, 62},        {63, 64},      {60, 130},
        {64, 127},    {0, 4095},    {1, 4096},      {4095, 4096},  {100, 8300},
        {4096, 8191}, {0, kBlocks - 1}, {kBlocks - 1, kBlocks - 1}, {8000, kBlocks - 1},
        {5000, 5000}, {64 * 70, 64 * 70 + 63}};
    const auto check = [&](const char* what) {
        for (const auto& [first, last] : asked) {
            ASSERT_EQ(map.AllSet(first, last), all_set(first, last))
                << what << ": " << first << "-" << last;
        }
    };
    check("empty");
    change(0, kBlocks, true);
    check("all");
    EXPECT_FALSE(map.AllSet(0, kBlocks)) << "past the end";
    EXPECT_FALSE(map.AllSet(5, 4)) << "an empty range";
    change(64 * 70 + 5, 64 * 70 + 6, false);
    check("one block of a whole summary");
    change(64 * 70 + 5, 64 * 70 + 6, true);
    check("set again");
    change(4096, 8192, false);
    check("a whole summary cleared");
    change(4097, 8191, true);
    check("all but its first");
    change(0, kBlocks, false);
    change(63, 65, true);
    check("across a word end");
    std::mt19937_64 random{14};
    for (u32 op = 0; op < 3000; ++op) {
        const u64 first = random() % kBlocks;
        const u64 end = std::min<u64>(kBlocks, first + 1 + random() % (op % 3 == 0 ? 9000 : 200));
        change(first, end, random() % 3 != 0);
        const u64 a = random() % kBlocks;
        const u64 b = std::min<u64>(kBlocks - 1, a + random() % 5000);
        ASSERT_EQ(map.AllSet(a, b), all_set(a, b)) << op << ": " << a << "-" << b;
        if (op % 100 == 0) {
            check("random");
        }
    }
}

TEST(MemoryTypes, FirstAllowedTypeHoldingEveryWantedFlag) {
    vk::PhysicalDeviceMemoryProperties properties{};
    properties.memoryTypeCount = 3;
    properties.memoryTypes[0].propertyFlags = vk::MemoryPropertyFlagBits::eHostVisible;
    properties.memoryTypes[1].propertyFlags = vk::MemoryPropertyFlagBits::eDeviceLocal;
    properties.memoryTypes[2].propertyFlags =
        vk::MemoryPropertyFlagBits::eDeviceLocal | vk::MemoryPropertyFlagBits::eHostVisible;
    using F = vk::MemoryPropertyFlagBits;
    EXPECT_EQ(FindMemoryType(properties, F::eDeviceLocal, 0b111), std::optional<u32>{1});
    EXPECT_EQ(FindMemoryType(properties, F::eDeviceLocal, 0b101), std::optional<u32>{2});
    EXPECT_EQ(FindMemoryType(properties, F::eDeviceLocal | F::eHostVisible, 0b111),
              std::optional<u32>{2});
    EXPECT_EQ(FindMemoryType(properties, F::eDeviceLocal, 0b001), std::nullopt);
}

} // namespace
} // namespace VideoCore
