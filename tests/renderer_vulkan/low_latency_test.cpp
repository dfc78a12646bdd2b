// Low-latency pacing and its per-frame accounting over a clock of the
// test's own: the frame limit held at the game's submit-and-flip, the
// deadline after a stall, the queue of submitted frames, the latency line
// and the overlay's average, and the mode chosen for what the device offers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/presenter/vk_low_latency.h"

namespace {

using namespace Vulkan::LowLatency;

// Time moves only when the test moves it or the pacer sleeps.
class FakeClock final : public Clock {
public:
    s64 NowNs() override { return now; }
    void SleepUntilNs(s64 deadline) override {
        sleeps.push_back(deadline - now);
        now = std::max(now, deadline);
    }
    s64 now = 1'000'000'000;
    std::vector<s64> sleeps;
};

constexpr u64 kInterval60 = 1'000'000'000 / 60;

TEST(LowLatencyPacing, HoldsAFastGameToTheLimit) {
    FakeClock clock;
    Pacer pacer{clock};
    pacer.Configure(Mode::PacingOnly, kInterval60, false);
    ASSERT_TRUE(pacer.Paces());
    std::vector<s64> returns;
    for (int i = 0; i < 30; ++i) {
        clock.now += 10'000'000; // the game needs 10 ms per frame
        pacer.FrameSubmitted();
        returns.push_back(clock.now);
    }
    for (size_t i = 5; i < returns.size(); ++i) {
        EXPECT_EQ(returns[i] - returns[i - 1], static_cast<s64>(kInterval60)) << i;
    }
    EXPECT_GE(clock.sleeps.size(), 28u);
}

TEST(LowLatencyPacing, AStallResumesNoEarlierThanFifteenSixteenths) {
    FakeClock clock;
    Pacer pacer{clock};
    pacer.Configure(Mode::PacingOnly, kInterval60, false);
    pacer.FrameSubmitted();
    clock.now += 100'000'000;
    pacer.FrameSubmitted();
    EXPECT_EQ(pacer.NextDeadlineNs(), clock.now + 15'625'000);
    const s64 before = clock.now;
    pacer.FrameSubmitted();
    EXPECT_EQ(clock.now - before, 15'625'000);
}

TEST(LowLatencyPacing, NoPacingWithoutALimitOrAMode) {
    for (const auto& [mode, interval] : {std::pair{Mode::Off, kInterval60},
                                         std::pair{Mode::PacingOnly, u64{0}}}) {
        FakeClock clock;
        Pacer pacer{clock};
        pacer.Configure(mode, interval, false);
        EXPECT_FALSE(pacer.Paces());
        for (int i = 0; i < 5; ++i) {
            pacer.FrameSubmitted();
        }
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

TEST(LowLatencyPacing, OnlyTheNewestEightSubmittedFramesWait) {
    FakeClock clock;
    Pacer pacer{clock};
    for (int i = 0; i < 9; ++i) {
        pacer.FrameSubmitted();
    }
    const std::deque<u64> waiting = pacer.Submitted();
    ASSERT_EQ(waiting.size(), 8u);
    EXPECT_EQ(waiting.front(), 2u);
    EXPECT_EQ(waiting.back(), 9u);
    EXPECT_EQ(pacer.RenderSubmitEnd(), 2u);
}

// Submits frame 1 (which no start was recorded for) and opens the report
// window; frame 2 starts now.
void Start(Pacer& pacer) {
    pacer.FrameSubmitted();
    EXPECT_EQ(pacer.RenderSubmitEnd(), 1u);
    EXPECT_FALSE(pacer.PresentEnd(0).has_value());
}

// One frame through its stages: the game 4 ms, the GPU thread 3 ms, waiting
// 2 ms, the present `present_ms`.
void RunFrame(Pacer& pacer, FakeClock& clock, s64 present_ms) {
    clock.now += 4'000'000;
    pacer.FrameSubmitted();
    clock.now += 3'000'000;
    const u64 id = pacer.RenderSubmitEnd();
    clock.now += 2'000'000;
    pacer.PresentStart(id);
    clock.now += present_ms * 1'000'000;
    std::optional<std::string> line = pacer.PresentEnd(id);
    EXPECT_FALSE(line.has_value());
}

TEST(LowLatencyAccounting, TheLineSumsTheStagesOverFiveSeconds) {
    FakeClock clock;
    Pacer pacer{clock};
    pacer.Configure(Mode::PacingOnly, 0, true);
    Start(pacer);
    for (int i = 0; i < 3; ++i) {
        RunFrame(pacer, clock, 1);
    }
    // The slow one counts fully in the line.
    RunFrame(pacer, clock, 300);
    pacer.GpuFinished(5);
    clock.now += 5'000'000'000;
    const std::optional<std::string> line = pacer.PresentEnd(0);
    ASSERT_TRUE(line.has_value());
    // A frame starts at the submit before its own, so its game time holds
    // the previous frame's later stages.
    EXPECT_NE(line->find("Latency: 89.2 ms from the game starting a frame to its present (worst "
                         "315.0 ms, 4 frames, low latency pacing): game 8.5, GPU thread 3.0, "
                         "waiting to present 2.0, present 75.8 ms; GPU finished it at 315.0 ms"),
              std::string::npos)
        << *line;
    EXPECT_EQ(line->find('-'), std::string::npos) << *line;
    // The overlay average moved toward 250, not 315.
    double average = 10.0;
    for (const double latency : {16.0, 16.0, 250.0}) {
        average += 0.02 * (latency - average);
    }
    EXPECT_NEAR(pacer.AverageMs(), average, 1e-9);
    // The next window starts empty.
    clock.now += 5'000'000'000;
    EXPECT_FALSE(pacer.PresentEnd(0).has_value());
}

TEST(LowLatencyAccounting, NoLineWithTheLogOffAndNoNegativeTimes) {
    FakeClock clock;
    Pacer pacer{clock};
    pacer.Configure(Mode::Off, 0, false);
    Start(pacer);
    RunFrame(pacer, clock, 1);
    clock.now += 6'000'000'000;
    EXPECT_FALSE(pacer.PresentEnd(0).has_value());
    EXPECT_NEAR(pacer.AverageMs(), 10.0, 1e-9);

    // A clock that steps back between the stages.
    Pacer logged{clock};
    logged.Configure(Mode::PacingOnly, 0, true);
    Start(logged);
    logged.FrameSubmitted();
    const u64 id = logged.RenderSubmitEnd();
    clock.now -= 50'000'000;
    logged.PresentStart(id);
    EXPECT_FALSE(logged.PresentEnd(id).has_value());
    clock.now += 5'100'000'000;
    const std::optional<std::string> line = logged.PresentEnd(0);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->find('-'), std::string::npos) << *line;
}

TEST(LowLatencyMode, FollowsWhatTheDeviceOffers) {
    struct Case {
        bool wanted, boost, nv, amd, vrr;
        u64 interval;
        Mode mode;
        s32 indicator;
        const char* line;
    };
    const Case cases[] = {
        {true, false, false, false, false, 0, Mode::PacingOnly, 4,
         "Low latency: frame pacing only (this GPU or driver has neither NVIDIA Reflex, "
         "VK_NV_low_latency2, nor AMD Anti-Lag 2, VK_AMD_anti_lag)\n"},
        {true, false, true, false, false, kInterval60, Mode::Reflex, 1,
         "Low latency: NVIDIA Reflex\n"},
        {true, true, true, true, false, 0, Mode::Reflex, 2, "Low latency: NVIDIA Reflex + Boost\n"},
        {true, true, false, true, false, 0, Mode::AntiLag, 3, "Low latency: AMD Anti-Lag 2\n"},
        {false, false, false, false, true, kInterval60, Mode::PacingOnly, 4, ""},
        {false, false, false, false, true, 0, Mode::Off, 0, ""},
        {false, true, true, true, false, kInterval60, Mode::Off, 0, ""},
    };
    for (const Case& c : cases) {
        const Choice choice = ChooseMode(c.wanted, c.boost, c.nv, c.amd, c.vrr, c.interval);
        EXPECT_EQ(choice.mode, c.mode) << c.line;
        EXPECT_EQ(choice.indicator, c.indicator) << c.line;
        EXPECT_EQ(choice.set_indicator, c.mode != Mode::Off) << c.line;
        EXPECT_EQ(choice.line, c.line);
    }
    EXPECT_TRUE(WantedFor("on", 0x1002));
    EXPECT_FALSE(WantedFor("ON", 0x1002));
    EXPECT_FALSE(WantedFor("auto", 0x1002));
    EXPECT_TRUE(WantedFor("auto", 0x10DE));
    EXPECT_EQ(Resolve("auto", 0x10DE), "boost");
    EXPECT_EQ(Resolve("auto", 0x1002), "off");
    EXPECT_EQ(Resolve(nullptr, 0x10DE), "");
}

} // namespace
