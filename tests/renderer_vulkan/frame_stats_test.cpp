// The frame statistics report over flips at times of the test's own: the
// five-second window, the summary line from the counters, the pacing line's
// order of percentiles, and short or backward windows.

#include <cctype>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/presenter/vk_frame_stats.h"

namespace {

using Vulkan::FrameStats;
using Vulkan::FrameStatsCounters;

// Checks the text that FrameStats::Flip returns for made-up flip times and counters, without a
// display or a real clock. Flip gives an empty string inside a window and the report on the flip
// that closes one, and it asks the callback for the counters when it reports. The text is matched
// word for word or parsed back, so a change of its format has to be made here too.
constexpr s64 kStart = 7'000'000'000;

TEST(FrameStatsReport, SixtyFlipsASecondReportOnceAWindow) {
    FrameStats stats;
    int takes = 0;
    const auto take = [&takes] {
        ++takes;
        FrameStatsCounters c;
        c.compiles = 3;
        c.compile_ns = 12'500'000;
        // Draws are reported as growth since the last take: in the second window 1200 - 600 = 600
        // draws over 300 frames, 2 a frame. Idle time is used as it stands, 2.5 s of 5 s being
        // 50.0%.
        c.draws = 600 * static_cast<u64>(takes);
        c.gpu_us = 1200 * static_cast<u64>(takes);
        c.idle_ns = 2'500'000'000;
        return c;
    };
    std::string report;
    int reports = 0;
    for (int i = 0; i <= 660; ++i) {
        // Each time is computed from i, so rounding does not add up and flip 300 falls exactly on
        // 5 s. The 11 s of flips close two windows, at 300 and 600.
        const std::string lines = stats.Flip(kStart + i * 1'000'000'000ll / 60, 60, take);
        if (!lines.empty()) {
            ++reports;
            report = lines;
            EXPECT_EQ(i % 300, 0) << i;
        }
    }
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(takes, 2);
    EXPECT_EQ(report.rfind("Frame stats: 60.0 FPS, worst frame 16.7 ms (vblank 60 Hz); 3 "
                           "shader/pipeline compiles, 12.5 ms; 0 recorder syncs; 0 write "
                           "faults/s, 0 hot pages; GPU thread 2.00 us/draw, 2 draws/frame, idle "
                           "50.0%; ",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("\nFrame pacing: median 16.67 ms, stddev 0.00 ms, min 16.67 ms, p1 "
                          "16.67 ms, p99 16.67 ms, 0 frames over 1.5x median\n"),
              std::string::npos)
        << report;
}

TEST(FrameStatsReport, PercentilesAreOrderedAndSlowFramesCounted) {
    FrameStats stats;
    s64 now = kStart;
    std::string report;
    for (int i = 0; report.empty(); ++i) {
        // Nine frames of ten take 10 to 16 ms and the tenth 40 ms. The median is at most 16, so 40
        // exceeds 1.5 times it.
        now += (i % 10 == 9 ? 40 : 10 + i % 7) * 1'000'000ll;
        report = stats.Flip(now, 60, [] { return FrameStatsCounters{}; });
    }
    const size_t at = report.find("Frame pacing:");
    ASSERT_NE(at, std::string::npos) << report;
    double median, stddev, min, p1, p99;
    unsigned over;
    ASSERT_EQ(std::sscanf(report.c_str() + at,
                          "Frame pacing: median %lf ms, stddev %lf ms, min %lf ms, p1 %lf ms, p99 "
                          "%lf ms, %u frames over 1.5x median",
                          &median, &stddev, &min, &p1, &p99, &over),
              6);
    EXPECT_LE(min, p1);
    EXPECT_LE(p1, median);
    EXPECT_LE(median, p99);
    EXPECT_GT(stddev, 0.0);
    EXPECT_GT(over, 0u);
    EXPECT_NE(report.find("us/draw"), std::string::npos);
    EXPECT_NE(report.find("GPU thread 0.00 us/draw"), std::string::npos) << report;
}

TEST(FrameStatsReport, ShortAndBackwardWindows) {
    FrameStats stats;
    const auto none = [] { return FrameStatsCounters{}; };
    EXPECT_TRUE(stats.Flip(kStart, 60, none).empty());
    // Two intervals only: the summary alone.
    const std::string two = stats.Flip(kStart + 6'000'000'000, 60, none);
    EXPECT_EQ(two.find("Frame pacing"), std::string::npos);
    EXPECT_EQ(two.rfind("Frame stats: ", 0), 0u) << two;
    // A clock stepping back counts as no time passing.
    EXPECT_TRUE(stats.Flip(kStart + 1'000'000'000, 60, none).empty());
    std::string lines;
    for (int i = 1; lines.empty() && i < 1000; ++i) {
        lines = stats.Flip(kStart + 6'000'000'000 + i * 100'000'000ll, 60, none);
    }
    ASSERT_FALSE(lines.empty());
    // A dash before a digit would be a negative number. For a dash at the very end, index at + 1
    // reads the terminator, which is no digit.
    for (size_t at = lines.find('-'); at != std::string::npos; at = lines.find('-', at + 1)) {
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(lines[at + 1]))) << lines;
    }
}

} // namespace
