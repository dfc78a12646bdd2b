#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/loader/boot_file.h"

namespace {

// Overlapping segments, a gap at [0x3000, 0x4000) and one executable segment.
const BootSegment kSegments[] = {
    {0x2000, 0x1000, 4},
    {0x0000, 0x1800, 5},
    {0x1000, 0x0100, 6},
    {0x4000, 0x0010, 4},
};

struct Query {
    std::uint64_t offset;
    std::uint64_t length;
    bool any;
    bool executable;
};

class SegmentIndexTest : public testing::TestWithParam<Query> {};

TEST_P(SegmentIndexTest, FindsOneSegmentHoldingTheRange) {
    const Query q = GetParam();
    const SegmentIndex any(kSegments, 4);
    const SegmentIndex executable(kSegments, 4, kSegmentExecute);
    EXPECT_EQ(any.Contains(q.offset, q.length), q.any);
    EXPECT_EQ(executable.Contains(q.offset, q.length), q.executable);
}

// The span Covering gives holds the query, and every range inside the span
// is contained, so a caller may answer from it without asking again.
TEST_P(SegmentIndexTest, CoveringGivesASpanOfContainedRanges) {
    const Query q = GetParam();
    for (const bool executable_only : {false, true}) {
        const SegmentIndex index(kSegments, 4, executable_only ? kSegmentExecute : 0);
        const bool expected = executable_only ? q.executable : q.any;
        std::uint64_t from = 7;
        std::uint64_t to = 3;
        ASSERT_EQ(index.Covering(q.offset, q.length, from, to), expected);
        if (!expected) {
            EXPECT_EQ(from, 7u);
            EXPECT_EQ(to, 3u);
            continue;
        }
        EXPECT_LE(from, q.offset);
        EXPECT_LE(q.offset, to);
        EXPECT_LE(q.length, to - q.offset);
        EXPECT_TRUE(index.Contains(from, to - from));
        for (std::uint64_t at = from; at < to; at += 0x80) {
            EXPECT_TRUE(index.Contains(at, std::min<std::uint64_t>(8, to - at))) << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SegmentIndexTest,
    testing::Values(Query{0x0000, 8, true, true}, Query{0x17F8, 8, true, true},
                    Query{0x17FC, 8, false, false},  // straddles the end of the first segment
                    Query{0x1800, 8, false, false},  // between segments
                    Query{0x10F8, 8, true, true},    // inside both overlapping segments
                    Query{0x2FF8, 8, true, false}, Query{0x3000, 1, false, false},
                    Query{0x3000, 0, true, false},  // an empty range at a segment's end
                    Query{0x4008, 8, true, false}, Query{0x4009, 8, false, false},
                    Query{~0ull - 4, 8, false, false}),
    [](const testing::TestParamInfo<Query>& info) {
        return "at_" + std::to_string(info.param.offset) + "_length_" + std::to_string(info.param.length);
    });

TEST(SegmentIndexPadding, ExtendsExecutableSegmentsToTheNextPage) {
    const SegmentIndex padded(kSegments, 4, kSegmentExecute, 4096);
    EXPECT_TRUE(padded.Contains(0x1F00, 0x100));
    EXPECT_FALSE(padded.Contains(0x1F00, 0x101));
}

} // namespace
