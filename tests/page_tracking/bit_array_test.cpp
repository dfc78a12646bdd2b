// Span queries of the 1024-bit page arrays, on patterns that cross word bounds.

#include <initializer_list>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/bit_array.h"

namespace {

using Bits = Common::BitArray<1024>;
using Span = std::pair<std::size_t, std::size_t>;

// Each run is half-open: {60, 130} sets bits 60 to 129 and leaves 130 clear.
Bits Of(std::initializer_list<Span> runs) {
    Bits bits;
    for (const auto& [start, end] : runs) {
        bits.SetRange(start, end);
    }
    return bits;
}

// Walks the array's own iterator, so comparing the result with a list checks the iteration's order
// and bounds as well as the bits.
std::vector<Span> Runs(const Bits& bits) {
    std::vector<Span> out;
    for (const auto& range : bits) {
        out.emplace_back(range.start, range.end);
    }
    return out;
}

struct Case {
    // Listed in ascending order with a clear bit between neighbours: touching runs set the same
    // bits as one long run and would not compare equal.
    std::vector<Span> runs;
    // With no bit set, the first run is expected as {1024, 1024} but the last as {0, 0}.
    Span first;
    Span last;
};

TEST(BitArray, FirstLastAndEveryRun) {
    const std::vector<Case> cases = {
        {{}, {1024, 1024}, {0, 0}},
        {{{0, 1}}, {0, 1}, {0, 1}},
        {{{63, 65}}, {63, 65}, {63, 65}},
        {{{0, 1024}}, {0, 1024}, {0, 1024}},
        {{{5, 10}, {64, 200}, {1000, 1024}}, {5, 10}, {1000, 1024}},
        {{{1, 2}, {3, 4}}, {1, 2}, {3, 4}},
        {{{100, 640}}, {100, 640}, {100, 640}},
    };
    for (const Case& c : cases) {
        Bits bits;
        for (const auto& [start, end] : c.runs) {
            bits.SetRange(start, end);
        }
        const auto first = bits.FirstRange();
        const auto last = bits.LastRange();
        EXPECT_EQ(Span(first.start, first.end), c.first);
        EXPECT_EQ(Span(last.start, last.end), c.last);
        EXPECT_EQ(Runs(bits), c.runs);
    }
}

TEST(BitArray, RunsFromAPositionStartThere) {
    const Bits bits = Of({{60, 130}, {500, 501}});
    // Bit 100 lies inside the run 60 to 130, so the result is cut to start at 100, not at 60.
    const auto inside = bits.FirstRangeFrom(100);
    EXPECT_EQ(Span(inside.start, inside.end), Span(100, 130));
    // 130 is the exclusive end of the first run and already clear, so the search moves on to 500.
    const auto after = bits.FirstRangeFrom(130);
    EXPECT_EQ(Span(after.start, after.end), Span(500, 501));
    const auto none = bits.FirstRangeFrom(501);
    EXPECT_EQ(Span(none.start, none.end), Span(1024, 1024));
    // A position beyond the array gives the same empty result as finding no further run.
    const auto past = bits.FirstRangeFrom(4096);
    EXPECT_EQ(Span(past.start, past.end), Span(1024, 1024));
    EXPECT_TRUE(bits.AnyInRange(129, 131));
    EXPECT_FALSE(bits.AnyInRange(130, 500));
    // 70 bits from the first run and 1 from the second.
    EXPECT_EQ(bits.Count(), 71u);
}

// AnyInRange and the word summary against a bit-by-bit reading, for runs
// and ranges that start and end inside, at and across word bounds.
TEST(BitArray, RangeTestsAndWordSummaryAgreeWithTheBits) {
    const std::vector<std::vector<Span>> patterns = {
        {}, {{0, 1}}, {{63, 64}}, {{64, 65}}, {{1023, 1024}}, {{100, 300}}, {{5, 6}, {700, 701}}};
    // {6, 700} is exactly the gap between the two lone bits of the last pattern, so an end taken
    // as inclusive would show there.
    const std::vector<Span> ranges = {{0, 1},     {0, 64},   {0, 1024}, {1, 63},  {63, 65},
                                      {64, 128},  {65, 127}, {6, 700},  {301, 1023},
                                      {1023, 1024}, {128, 640}, {299, 300}};
    for (const auto& pattern : patterns) {
        Bits set;
        for (const auto& [start, end] : pattern) {
            set.SetRange(start, end);
        }
        u64 words = 0;
        for (std::size_t bit = 0; bit < 1024; ++bit) {
            // One summary bit per 64-bit word, 16 in all: bits 5 and 700 fall in words 0 and 10,
            // giving 0x401. The widening to u64 comes before the shift.
            words |= u64{set.Get(bit)} << (bit / 64);
        }
        EXPECT_EQ(set.NonZeroWords(), words);
        for (const auto& [start, end] : ranges) {
            bool any = false;
            u64 touched = 0;
            for (std::size_t bit = start; bit < end; ++bit) {
                any = any || set.Get(bit);
                // Depends on the range alone, not on the pattern: {63, 65} touches words 0 and 1,
                // {64, 128} only word 1.
                touched |= u64{1} << (bit / 64);
            }
            EXPECT_EQ(set.AnyInRange(start, end), any) << start << " " << end;
            EXPECT_EQ(Bits::WordsOf(start, end), touched) << start << " " << end;
        }
        EXPECT_FALSE(set.AnyInRange(10, 10));
    }
}

} // namespace
