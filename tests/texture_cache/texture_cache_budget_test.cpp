// The texture cache's budget rules as values: marks, settings, the warning's
// latch and texts, sampler marks and keys, the memo index.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "video_core/texture_cache/lru_cache.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {
namespace {

constexpr u64 kMiB = 1ull << 20;
constexpr u64 kGiB = 1ull << 30;

// Usable memory of a device and the marks expected for it, all in MiB. The marks are shifted down
// by 20 bits before the comparison, so a fraction of a MiB is dropped: 60% of 7168 is 4300.8 and
// is listed as 4300.
struct MarkCase {
    u64 device_mib;
    u64 collect_mib;
    u64 pressure_mib;
    u64 critical_mib;
};

class DeviceMarkCases : public ::testing::TestWithParam<MarkCase> {};

TEST_P(DeviceMarkCases, FollowTheUsableFigure) {
    const MarkCase& c = GetParam();
    const MemoryMarks marks = DeviceMarks(static_cast<s64>(c.device_mib * kMiB), 60);
    EXPECT_EQ(marks.collect >> 20, c.collect_mib);
    EXPECT_EQ(marks.pressure >> 20, c.pressure_mib);
    EXPECT_EQ(marks.critical >> 20, c.critical_mib);
}

// At 7168 MiB pressure is the 60% passed in and critical is 80%. At 16384 MiB collect becomes
// 4096, and pressure and critical are 70% and 90% (11468 and 14745) although 60 is still passed.
// At 2048 MiB the percentages would give 1228 and 1638, so the floors win, and critical then lies
// above the card's usable memory.
INSTANTIATE_TEST_SUITE_P(Budgets, DeviceMarkCases,
                         ::testing::Values(MarkCase{7168, 0, 4300, 5734},
                                           MarkCase{16384, 4096, 11468, 14745},
                                           // Small cards keep the floors of 1.5 and 3 GiB.
                                           MarkCase{2048, 0, 1536, 3072}));

// A forced budget of 8192 MiB gives marks at 70, 85 and 95 percent of it.
TEST(Marks, FixedAndForcedBudgets) {
    EXPECT_EQ(FixedMarks(), (MemoryMarks{0, 1536 * kMiB, 3 * kGiB}));
    const MemoryMarks forced = BudgetMarks(8192 * kMiB);
    EXPECT_EQ(forced.collect >> 20, 5734u);
    EXPECT_EQ(forced.pressure >> 20, 6963u);
    EXPECT_EQ(forced.critical >> 20, 7782u);
}

using Env = std::map<std::string, std::string>;
// The map FakeGet reads. Parse takes a plain function pointer, which cannot capture, so the map is
// handed over through this global.
const Env* g_env = nullptr;
const char* FakeGet(const char* name) {
    const auto it = g_env->find(name);
    return it != g_env->end() ? it->second.c_str() : nullptr;
}
// Callers pass a temporary map that dies with their statement, so FakeGet may only be called while
// Parse runs.
GcSettings ParseOf(const Env& env) {
    g_env = &env;
    return GcSettings::Parse(&FakeGet);
}

TEST(GcSettings, DefaultsAndClamps) {
    const GcSettings defaults = ParseOf({});
    EXPECT_EQ(defaults.percent, 60);
    EXPECT_EQ(defaults.forced_budget, 0u);
    EXPECT_EQ(defaults.warn_mb, 1536u);
    EXPECT_EQ(defaults.idle_seconds, 20u);
    EXPECT_EQ(defaults.pressure_idle_seconds, 5u);
    EXPECT_FALSE(defaults.drop_old);
    EXPECT_TRUE(defaults.vma_dump.empty());

    // The percentage is held within 10 to 75, and a negative value goes to the lower bound instead
    // of wrapping to a huge one.
    EXPECT_EQ(ParseOf({{"QM_GC_PRESSURE_PERCENT", "5"}}).percent, 10);
    EXPECT_EQ(ParseOf({{"QM_GC_PRESSURE_PERCENT", "90"}}).percent, 75);
    EXPECT_EQ(ParseOf({{"QM_GC_PRESSURE_PERCENT", "-4"}}).percent, 10);
    EXPECT_EQ(ParseOf({{"QM_GC_IDLE_SECONDS", "0"}}).idle_seconds, 1u);
    EXPECT_EQ(ParseOf({{"QM_GC_IDLE_SECONDS", "100"}}).idle_seconds, 63u);
    // Text that is no number counts as 0, which is then raised to the minimum of 1; it does not
    // bring back the default of 20.
    EXPECT_EQ(ParseOf({{"QM_GC_IDLE_SECONDS", "junk"}}).idle_seconds, 1u);
    // Unlike the ordinary idle time, this one may be 0; both stop at 63.
    EXPECT_EQ(ParseOf({{"QM_GC_PRESSURE_IDLE_SECONDS", "0"}}).pressure_idle_seconds, 0u);
    EXPECT_EQ(ParseOf({{"QM_GC_PRESSURE_IDLE_SECONDS", "99"}}).pressure_idle_seconds, 63u);
    EXPECT_EQ(ParseOf({{"QM_GC_BUDGET_MB", "8192"}}).forced_budget, 8192 * kMiB);
    EXPECT_EQ(ParseOf({{"QM_VRAM_WARN_MB", "0"}}).warn_mb, 0u);
    EXPECT_TRUE(ParseOf({{"QM_GC_DROP_OLD", "1"}}).drop_old);
    EXPECT_FALSE(ParseOf({{"QM_GC_DROP_OLD", "yes"}}).drop_old);
    EXPECT_EQ(ParseOf({{"QM_VMA_DUMP", "/tmp/stats.json"}}).vma_dump, "/tmp/stats.json");
}

TEST(VramWarning, WarnsEvery256MiBAndReArms) {
    // E - critical of 2 GiB under the default cap of 1536 MiB.
    const u64 threshold = VramWarning::Threshold(10 * kGiB, 8 * kGiB, 1536);
    ASSERT_EQ(threshold, 1536 * kMiB);
    VramWarning warning;
    // 1400 is under the threshold of 1536 and warns. 1300 is only 100 lower and stays silent
    // without moving the latch, so 1100 is measured from 1400, a drop of 300, and warns again.
    // 1800 is above the threshold and resets the latch to its highest value, after which 1500
    // warns like a first time.
    EXPECT_TRUE(warning.Check(1400 * kMiB, threshold));
    EXPECT_FALSE(warning.Check(1300 * kMiB, threshold));
    EXPECT_TRUE(warning.Check(1100 * kMiB, threshold));
    EXPECT_FALSE(warning.Check(1800 * kMiB, threshold));
    EXPECT_EQ(warning.Latch(), ~u64{0});
    EXPECT_TRUE(warning.Check(1500 * kMiB, threshold));
    // The threshold is never below 256 MiB.
    EXPECT_EQ(VramWarning::Threshold(4 * kGiB, 5 * kGiB, 1536), 256 * kMiB);
}

// Sizes below 1 GiB are written as whole MB, and from exactly 1 GiB on as GB with one decimal;
// both units are powers of 1024.
TEST(VramWarning, ByteTexts) {
    EXPECT_EQ(FormatBytes(900 * kMiB), "900 MB");
    EXPECT_EQ(FormatBytes(8 * kGiB), "8.0 GB");
    EXPECT_EQ(FormatBytes(1536 * kMiB), "1.5 GB");
    EXPECT_EQ(FormatBytes(kGiB), "1.0 GB");
}

// The marks are 3/4, 7/8 and 15/16 of the limit. With 28 as the driver they are the same fractions
// of 1024, however large the limit passed in.
TEST(Samplers, MarksAndDriver28) {
    EXPECT_EQ(SamplerMarks(4000, 1), (std::array<u64, 3>{3000, 3500, 3750}));
    EXPECT_EQ(SamplerMarks(4000000, 28), (std::array<u64, 3>{768, 896, 960}));
}

TEST(Samplers, KeyHoldsCompareBiasAndCustomBorderBytes) {
    AmdGpu::Sampler desc;
    desc.words = {0x12, 0x34, 0x56, 0xC0000000u};
    const u64 base = SamplerKey(desc, false, 0.0f, nullptr);
    EXPECT_EQ(base, SamplerKey(desc, false, 0.0f, nullptr));
    EXPECT_NE(base, SamplerKey(desc, true, 0.0f, nullptr));
    EXPECT_NE(base, SamplerKey(desc, false, 0.5f, nullptr));
    std::array<u8, 16> red{};
    std::array<u8, 16> green{};
    red[3] = 0x3F;
    green[7] = 0x3F;
    // The two colours hold the same byte value at different positions, so the key must depend on
    // where a byte stands, not just on which values occur.
    EXPECT_NE(SamplerKey(desc, false, 0.0f, red.data()), SamplerKey(desc, false, 0.0f, green.data()));
    EXPECT_EQ(SamplerKey(desc, false, 0.0f, red.data()), SamplerKey(desc, false, 0.0f, red.data()));
}

TEST(Memo, IndexSpreadsAndStaysInRange) {
    std::array<u32, TextureCache::kMemoSize> hits{};
    for (u32 i = 0; i < 4096; ++i) {
        const u32 index = MemoIndex(0x10000000ull + u64{i} * 0x10000, 0x40000, 37, 256, 256, 0, false);
        // Checked before the index is used to write into hits, which has exactly kMemoSize
        // entries.
        ASSERT_LT(index, TextureCache::kMemoSize);
        ++hits[index];
    }
    // 4096 lookups over 1024 entries: no entry takes a large share.
    EXPECT_LT(*std::max_element(hits.begin(), hits.end()), 24u);
    // Only the last argument differs, so the flag alone must move the entry.
    EXPECT_NE(MemoIndex(0x1000, 64, 37, 8, 8, 0, false), MemoIndex(0x1000, 64, 37, 8, 8, 0, true));
}

TEST(Lru, OrderTouchAndFreeReuse) {
    Common::LeastRecentlyUsedCache<u64, u64> lru;
    const u64 a = lru.Insert(1, 0);
    const u64 b = lru.Insert(2, 0);
    const u64 c = lru.Insert(3, 0);
    // Touching a puts it behind the untouched b, and c then goes behind a, which gives 2, 1, 3
    // even though a and c share tick 5.
    lru.Touch(a, 5);
    lru.Touch(c, 5);
    std::vector<u64> order;
    // Returning true lets the walk go on; all three keys are collected this way.
    lru.ForEachItemBelow(100, [&](u64, u64 key, u64) {
        order.push_back(key);
        return true;
    });
    EXPECT_EQ(order, (std::vector<u64>{2, 1, 3}));
    std::vector<u64> old;
    // The limit is inclusive: the item still at tick 0 is visited with a limit of 0, while those
    // at tick 5 are left out.
    lru.ForEachItemBelow(0, [&](u64, u64 key, u64) {
        old.push_back(key);
        return true;
    });
    EXPECT_EQ(old, (std::vector<u64>{2}));
    lru.Free(b);
    EXPECT_EQ(lru.Build(), b);  // freed first, reused first
}

} // namespace
} // namespace VideoCore
