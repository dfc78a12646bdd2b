// Span queries of the 1024-bit page arrays, on patterns that cross word bounds.

#include <initializer_list>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/bit_array.h"

namespace {

using Bits = Common::BitArray<1024>;
using Span = std::pair<std::size_t, std::size_t>;

Bits Of(std::initializer_list<Span> runs) {
    Bits bits;
    for (const auto& [start, end] : runs) {
        bits.SetRange(start, end);
    }
    return bits;
}

std::vector<Span> Runs(const Bits& bits) {
    std::vector<Span> out;
    for (const auto& range : bits) {
        out.emplace_back(range.start, range.end);
    }
    return out;
}

struct Case {
    std::vector<Span> runs;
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
    const auto inside = bits.FirstRangeFrom(100);
    EXPECT_EQ(Span(inside.start, inside.end), Span(100, 130));
    const auto after = bits.FirstRangeFrom(130);
    EXPECT_EQ(Span(after.start, after.end), Span(500, 501));
    const auto none = bits.FirstRangeFrom(501);
    EXPECT_EQ(Span(none.start, none.end), Span(1024, 1024));
    const auto past = bits.FirstRangeFrom(4096);
    EXPECT_EQ(Span(past.start, past.end), Span(1024, 1024));
    EXPECT_TRUE(bits.AnyInRange(129, 131));
    EXPECT_FALSE(bits.AnyInRange(130, 500));
    EXPECT_EQ(bits.Count(), 71u);
}

} // namespace
