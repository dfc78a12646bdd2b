// The GPU profiler on the installed driver (lavapipe gives timestamps with
// host query reset and a period of 1.0 ns): intervals per label read back
// four frames later, the five-second summary on an injected clock, full
// frames, and the switch that creates the one process-wide profiler.

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/recorded_calls.h"
#include "renderer_vulkan/transfer_test_support.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"

namespace Vulkan {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

/// The profiler's clock in these tests.
struct TestClock {
    static inline std::chrono::steady_clock::time_point now{};
    static std::chrono::steady_clock::time_point Now() { return now; }
};

TEST(GpuProfilerSwitch, OnlyALeadingOne) {
    EXPECT_FALSE(GpuProfiler::Wanted(nullptr));
    EXPECT_FALSE(GpuProfiler::Wanted(""));
    EXPECT_FALSE(GpuProfiler::Wanted("0"));
    EXPECT_FALSE(GpuProfiler::Wanted("true"));
    EXPECT_TRUE(GpuProfiler::Wanted("1"));
    EXPECT_TRUE(GpuProfiler::Wanted("1x"));
}

class Profiler : public TransferTest::TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        TestClock::now = std::chrono::steady_clock::time_point{} + 100s;
        ::testing::internal::CaptureStdout();
        profiler = std::make_unique<GpuProfiler>(*instance, *scheduler, &TestClock::Now);
        created = ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        if (scheduler) {
            scheduler->Finish();
        }
        profiler.reset();
        TransferFixture::TearDown();
    }
    /// One frame of labelled stamps, submitted, and the three frames after it
    /// that bring its slot round again.
    void Frame(std::initializer_list<u64> frame_labels) {
        for (const u64 label : frame_labels) {
            profiler->WriteTimestamp(label);
        }
        profiler->BeginFrame();
        scheduler->Finish();
        for (int i = 0; i < 3; ++i) {
            profiler->BeginFrame();
        }
    }
    /// The output of one more frame start at the clock's time.
    std::string PrintAt(std::chrono::nanoseconds since_start) {
        TestClock::now = std::chrono::steady_clock::time_point{} + 100s + since_start;
        ::testing::internal::CaptureStdout();
        profiler->BeginFrame();
        return ::testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<GpuProfiler> profiler;
    std::string created;
};

TEST_F(Profiler, LabelsABAGiveATwoIntervalsAndBOne) {
    if (instance->GetDriverId() == vk::DriverId::eMesaLlvmpipe) {
        EXPECT_EQ(created, "GPU profile: on (timestamp period 1.00 ns)\n");
        EXPECT_EQ(profiler->TimestampPeriod(), 1.0);
    }
    profiler->names.emplace(0xA, "label A");
    profiler->names.emplace(0xB, "label B");
    RecordedCalls::Scope calls;
    Frame({0xA, 0xB, 0xA});
    // Three labelled stamps and the closing one.
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), 4u);
    EXPECT_EQ(profiler->last_label, 0xAu);
    EXPECT_EQ(profiler->FramesCollected(), 1u);
    ASSERT_EQ(profiler->Totals().size(), 2u);
    EXPECT_EQ(profiler->Totals().at(0xA).count, 2u);
    EXPECT_EQ(profiler->Totals().at(0xB).count, 1u);
    EXPECT_GE(profiler->Totals().at(0xA).ms, 0.0);

    // Not before five seconds of the clock; then the summary, and a new start.
    EXPECT_EQ(PrintAt(1s), "");
    const std::string printed = PrintAt(5s);
    EXPECT_THAT(printed, ::testing::StartsWith("GPU profile: "));
    EXPECT_THAT(printed, HasSubstr(" ms/frame over 1 frames, 2 labels\n"));
    EXPECT_TRUE(std::regex_search(
        printed, std::regex{"\n  +[0-9]+\\.[0-9]{3} ms/frame   2\\.0/frame  label A\n"}))
        << printed;
    EXPECT_TRUE(std::regex_search(
        printed, std::regex{"\n  +[0-9]+\\.[0-9]{3} ms/frame   1\\.0/frame  label B\n"}))
        << printed;
    EXPECT_EQ(profiler->FramesCollected(), 0u);
    EXPECT_TRUE(profiler->Totals().empty());
    EXPECT_EQ(profiler->names.size(), 2u);
    // Nothing collected since: nothing printed, however late.
    EXPECT_EQ(PrintAt(60s), "");
}

TEST_F(Profiler, AFrameWithoutLabelsAddsNothing) {
    RecordedCalls::Scope calls;
    Frame({});
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), 0u);
    EXPECT_EQ(profiler->FramesCollected(), 0u);
    EXPECT_EQ(PrintAt(10s), "");
}

TEST_F(Profiler, TheSummaryListsThirtyLabels) {
    std::vector<u64> labels;
    for (u64 label = 1; label <= 40; ++label) {
        profiler->names.emplace(label, "work " + std::to_string(label));
        labels.push_back(label);
    }
    for (const u64 label : labels) {
        profiler->WriteTimestamp(label);
    }
    Frame({});
    EXPECT_EQ(profiler->Totals().size(), 40u);
    const std::string printed = PrintAt(5s);
    EXPECT_THAT(printed, HasSubstr(" ms/frame over 1 frames, 40 labels\n"));
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 31);
}

TEST_F(Profiler, AFullFrameKeepsItsLastQueryForTheClosingStamp) {
    RecordedCalls::Scope calls;
    calls.ForwardCommands(true);
    for (u64 i = 0; i < 5000; ++i) {
        profiler->WriteTimestamp(1 + i % 3);
    }
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), GpuProfiler::SLOT_QUERIES - 1);
    Frame({});
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), GpuProfiler::SLOT_QUERIES);
    u64 intervals = 0;
    for (const auto& [label, total] : profiler->Totals()) {
        intervals += total.count;
    }
    EXPECT_EQ(intervals, GpuProfiler::SLOT_QUERIES - 1);
    // The slot is reset for its next frame.
    Frame({7});
    EXPECT_EQ(profiler->Totals().at(7).count, 1u);
}

// Run by the child processes below, with QM_GPU_PROFILE set to each value.
TEST_F(Profiler, TheSwitchMakesOneProcessWideProfiler) {
    const char* value = std::getenv("QM_GPU_PROFILE");
    if (std::getenv("QM_PROFILE_CHILD") == nullptr) {
        GTEST_SKIP() << "for the child runs with QM_GPU_PROFILE set";
    }
    ::testing::internal::CaptureStdout();
    GpuProfiler::Init(*instance, *scheduler);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(GpuProfiler::instance_ptr != nullptr, GpuProfiler::Wanted(value)) << value;
    if (GpuProfiler::instance_ptr == nullptr) {
        EXPECT_EQ(printed, "");
        return;
    }
    EXPECT_THAT(printed, HasSubstr("GPU profile: on (timestamp period "));
    GpuProfiler* const first = GpuProfiler::instance_ptr;
    Scheduler other{*instance};
    GpuProfiler::Init(*instance, other);
    EXPECT_EQ(GpuProfiler::instance_ptr, first);
    EXPECT_EQ(&first->scheduler, scheduler.get());
    // Each submission of the profiled scheduler leaves its stamp; others none.
    RecordedCalls::Scope calls;
    other.Flush();
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), 0u);
    scheduler->Flush();
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), 1u);
    EXPECT_EQ(first->names.at(GpuProfiler::SUBMISSION_LABEL), "(between submissions: GPU idle)");
    EXPECT_EQ(first->last_label, GpuProfiler::SUBMISSION_LABEL);
    scheduler->Finish();
    other.Finish();
    GpuProfiler::Shutdown();
    EXPECT_EQ(GpuProfiler::instance_ptr, nullptr);
}

TEST(GpuProfilerValidation, ProfilingShowsNoValidationMessage) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    DeviceTest::ExpectCleanValidationRun("Profiler.*-*TheSwitch*", 4);
    for (const char* value : {"1", "1x", "0", "true", ""}) {
        DeviceTest::ExpectCleanValidationRun(
            "Profiler.TheSwitch*", 1, {{"QM_GPU_PROFILE", value}, {"QM_PROFILE_CHILD", "1"}});
    }
}

} // namespace
} // namespace Vulkan
