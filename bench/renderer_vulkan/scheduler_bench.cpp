// The scheduler's deferred recording against the same Vulkan calls made
// directly, on the installed driver, in one run: 100,000 small commands
// (4-byte buffer fills) recorded into chunks and replayed by the recorder
// thread, the same fills recorded straight into a command buffer, and the
// latency from a kick to the replay of its first command, with the recorder
// still spinning and after it went to sleep. The driver's own threads are
// pinned (LP_NUM_THREADS=1) so that the runs compare on a loaded machine; the
// submission and the GPU's execution of the fills stay outside the timings.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "renderer_vulkan/memory_test_support.h"
#include "support/report_main.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using namespace Vulkan;
using Clock = std::chrono::steady_clock;

constexpr int COMMANDS = 100'000;
constexpr VkDeviceSize BUFFER_BYTES = 64 * 1024;

/// The device and the fills' target, for the process; the buffer goes before
/// the allocator.
struct Device {
    Device()
        : instance{std::make_unique<Instance>(Frontend::WindowSystemInfo{}, -1, false, false,
                                              FormatLists::Renderer())} {
        instance->GetAllocator()->CreateBuffer(
            MemoryTest::BufferInfo(BUFFER_BYTES, VK_BUFFER_USAGE_TRANSFER_DST_BIT),
            {0, MemoryUsage::AutoPreferDevice}, &buffer, &allocation, nullptr);
    }
    ~Device() { instance->GetAllocator()->DestroyBuffer(buffer, allocation); }

    std::unique_ptr<Instance> instance;
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
};

Device& TheDevice() {
    static Device device;
    return device;
}

Instance& TheInstance() {
    return *TheDevice().instance;
}

vk::Buffer TheBuffer() {
    return vk::Buffer{TheDevice().buffer};
}

VkDeviceSize OffsetOf(int i) {
    return (static_cast<VkDeviceSize>(i) * 4) % BUFFER_BYTES;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Records into chunks as the rasterizer does (a kick without force after each
// command) and waits for the replay. "record_ns" is the recording thread's
// cost per command; the iteration time runs until the last command replayed.
void BM_RecordedThroughTheRecorder(benchmark::State& state) {
    Scheduler scheduler{TheInstance(), true};
    const vk::Buffer buffer = TheBuffer();
    double record_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < COMMANDS; ++i) {
            const VkDeviceSize offset = OffsetOf(i);
            scheduler.Record([buffer, offset, i](vk::CommandBuffer cmdbuf) {
                cmdbuf.fillBuffer(buffer, offset, 4, static_cast<u32>(i));
            });
            scheduler.KickRecording(false);
        }
        const auto recorded = Clock::now();
        scheduler.SyncRecording();
        const auto replayed = Clock::now();
        record_seconds += Seconds(recorded - start);
        state.SetIterationTime(Seconds(replayed - start));
        scheduler.Finish();
    }
    state.SetItemsProcessed(state.iterations() * COMMANDS);
    state.counters["record_ns"] =
        benchmark::Counter(record_seconds * 1e9 / (static_cast<double>(state.iterations()) * COMMANDS));
}
BENCHMARK(BM_RecordedThroughTheRecorder)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same fills made directly on the command buffer.
void BM_RecordedDirectly(benchmark::State& state) {
    Scheduler scheduler{TheInstance(), false};
    const vk::Buffer buffer = TheBuffer();
    for (auto _ : state) {
        const auto start = Clock::now();
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        for (int i = 0; i < COMMANDS; ++i) {
            cmdbuf.fillBuffer(buffer, OffsetOf(i), 4, static_cast<u32>(i));
        }
        state.SetIterationTime(Seconds(Clock::now() - start));
        scheduler.Finish();
    }
    state.SetItemsProcessed(state.iterations() * COMMANDS);
}
BENCHMARK(BM_RecordedDirectly)->UseManualTime()->Unit(benchmark::kMillisecond);

// From a forced kick to the replay of the one command it hands over. Argument
// 0 kicks while the recorder still spins after the previous replay; 1 waits
// 2 ms first, so the recorder sleeps and the kick wakes it.
void BM_KickToReplay(benchmark::State& state) {
    Scheduler scheduler{TheInstance(), true};
    const bool asleep = state.range(0) != 0;
    std::atomic<Clock::rep> replayed_at{0};
    for (auto _ : state) {
        replayed_at = 0;
        scheduler.Record([&replayed_at](vk::CommandBuffer) {
            replayed_at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        });
        if (asleep) {
            std::this_thread::sleep_for(std::chrono::milliseconds{2});
        }
        const auto kicked = Clock::now();
        scheduler.KickRecording(true);
        Clock::rep stamp = 0;
        while ((stamp = replayed_at.load(std::memory_order_acquire)) == 0) {
        }
        state.SetIterationTime(Seconds(Clock::time_point{Clock::duration{stamp}} - kicked));
    }
    scheduler.Finish();
}
BENCHMARK(BM_KickToReplay)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("asleep")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    // The driver's rasterizer threads, read when the device is made.
    setenv("LP_NUM_THREADS", "1", 1);
    return QmBench::RunReportingOnStdout(argc, argv);
}
