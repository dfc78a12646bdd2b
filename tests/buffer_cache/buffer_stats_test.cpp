// Buffer statistics without a device: region keys, reuse-distance buckets of
// the hot window's pages, and when and what the report prints.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "video_core/buffer_cache/buffer_stats.h"

namespace {

using VideoCore::BufferStats;

// The times handed to BufferStats are nanoseconds, so 5 * kSecond of them print as "5.0 s" in the
// report.
constexpr u64 kSecond = 1'000'000'000ull;

TEST(BufferStats, RegionKeysAreCoarseOutsideTheHotWindowAndFineInside) {
    struct Case {
        VAddr address;
        u64 key;
        VAddr start;
    };
    const u64 fine = BufferStats::kFineKeyFlag;
    // Outside the window a key is the address shifted right by 28, inside it is shifted by 20:
    // 0x10'4ABC'DEF0 gives 0x1'04AB plus the flag. The flag keeps a fine key from colliding with
    // the coarse key of a much higher address, and tells RegionStart which shift to undo.
    for (const Case& c : {
             Case{0x0, 0x0, 0x0},
             Case{0x10'3FFF'FFFFull, 0x103, 0x10'3000'0000ull},
             Case{0x10'4000'0000ull, 0x1'0400 | fine, 0x10'4000'0000ull},
             Case{0x10'4ABC'DEF0ull, 0x1'04AB | fine, 0x10'4AB0'0000ull},
             Case{0x10'4FFF'FFFFull, 0x1'04FF | fine, 0x10'4FF0'0000ull},
             Case{0x10'5000'0000ull, 0x105, 0x10'5000'0000ull},
         }) {
        EXPECT_EQ(BufferStats::RegionKey(c.address), c.key) << std::hex << c.address;
        EXPECT_EQ(BufferStats::RegionStart(c.key), c.start) << std::hex << c.address;
    }
}

TEST(BufferStats, ReuseDistancesFallIntoSevenBuckets) {
    struct Case {
        u64 distance;
        u32 bucket;
    };
    // Distances 1 to 4 have a bucket each, and the cases then probe both ends of the doubling
    // ranges: 5 to 8, 9 to 16, and 17 upwards.
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{4, 3}, Case{5, 4}, Case{8, 4}, Case{9, 5},
                          Case{16, 5}, Case{17, 6}, Case{100000, 6}}) {
        EXPECT_EQ(BufferStats::Bucket(c.distance), c.bucket) << c.distance;
    }
}

TEST(BufferStats, HotWindowPagesCountTheFramesBetweenUses) {
    BufferStats stats{true, 0};
    const VAddr hot = BufferStats::kWindowStart + 0x30000;
    stats.NoteLookup(hot, 0x20000, 1, 0);  // two new pages
    stats.NoteLookup(hot, 0x20000, 1, 0);  // same frame: nothing
    EXPECT_EQ(stats.Histogram(), (std::array<u64, 7>{}));
    // Pages are 64 KiB, so the lookup covers two. Both were last used in frame 1, and 3 - 1 = 2
    // adds two to bucket 1.
    stats.NoteLookup(hot, 0x20000, 3, 0);
    EXPECT_EQ(stats.Histogram(), (std::array<u64, 7>{0, 2, 0, 0, 0, 0, 0}));
    // The distance runs from the latest use, frame 3, not from the first: 20 - 3 = 17 lands in the
    // last bucket.
    stats.NoteLookup(hot + 0x10000, 1, 20, 0);  // one page, 17 frames later
    stats.NoteLookup(0x10'3000'0000ull, 0x20000, 40, 0);  // outside the window
    EXPECT_EQ(stats.Histogram(), (std::array<u64, 7>{0, 2, 0, 0, 0, 0, 1}));
}

TEST(BufferStats, OffCountsNothing) {
    BufferStats stats{false, 0};
    stats.NoteLookup(BufferStats::kWindowStart, 0x20000, 1, 0);
    stats.NoteLookup(BufferStats::kWindowStart, 0x20000, 9, 0);
    stats.NoteStreamCopy(0x1000, 64);
    stats.NoteArenaBinding(0x1000, 64, 64);
    EXPECT_EQ(stats.Histogram(), (std::array<u64, 7>{}));
    EXPECT_TRUE(stats.Regions().empty());
}

TEST(BufferStats, TheReportComesOnEvery4096thCallOnceFiveSecondsPassedAndStartsAPeriod) {
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    ASSERT_NE(out, nullptr);
    BufferStats stats{true, 10 * kSecond, out};
    const VAddr hot = BufferStats::kWindowStart;
    // This region moves only 2,001,000 bytes, yet the report lists it: the floor of 1 MB a second
    // hides regions inside the hot window only.
    stats.NoteStreamCopy(0x2'1000'0000ull, 1000);
    stats.NoteArenaBinding(0x2'1000'0000ull, 4'000'000, 2'000'000);
    stats.NoteStreamCopy(hot + 0x100000, 5'000'000);  // 1 MB a second: shown
    stats.NoteStreamCopy(hot + 0x200000, 2'000'000);
    // 2,000,000 copied and 2,999,999 uploaded make 4,999,999 bytes in five seconds. The 64 bound
    // bytes do not count, or the region would pass the floor.
    stats.NoteArenaBinding(hot + 0x200000, 64, 2'999'999);  // just under: hidden
    stats.NoteLookup(hot, 1, 1, 10 * kSecond);
    stats.NoteLookup(hot, 1, 3, 10 * kSecond);
    for (u64 call = 3; call < 4096; ++call) {
        stats.NoteLookup(0x1000, 1, 3, 14 * kSecond);
    }
    stats.NoteLookup(0x1000, 1, 3, 14 * kSecond + kSecond / 2);  // 4096th, 4.5 s
    // A memory stream updates text and length only on a flush or close, so without this the zero
    // below would prove nothing.
    std::fflush(out);
    EXPECT_EQ(length, 0u);
    for (u64 call = 4097; call < 8192; ++call) {
        stats.NoteLookup(0x1000, 1, 3, 15 * kSecond);
    }
    stats.NoteLookup(0x1000, 1, 3, 15 * kSecond);  // 8192nd, 5 s
    std::fclose(out);
    const std::string report{text, length};
    std::free(text);
    EXPECT_EQ(report,
              "Buffer stats (5.0 s, per second): region, stream copies/bytes, arena bindings, "
              "re-uploaded bytes\n"
              "  hot window reuse distance in frames (1,2,3,4,5-8,9-16,17+): 0 1 0 0 0 0 0\n"
              "  0x0210000000:        0 copies     0.00 MB,        0 arena     0.80 MB bound,"
              "     0.40 MB uploads\n"
              "  0x1040100000:        0 copies     1.00 MB,        0 arena     0.00 MB bound,"
              "     0.00 MB uploads\n");
    EXPECT_EQ(stats.Histogram(), (std::array<u64, 7>{}));
    EXPECT_TRUE(stats.Regions().empty());
}

} // namespace
