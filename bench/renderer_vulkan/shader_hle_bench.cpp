// The copy-shader HLE's two ways of recording one group, on the installed
// driver, in one run: the multi-copy dispatch (region list through the
// stream buffer) and one vkCmdCopyBuffer with the same regions, each until
// the GPU is done, beside a host memcpy of the same bytes. The argument is
// the number of copies in the group (256 bytes each, scattered over 1 MiB).

#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "support/report_main.h"

namespace {

using namespace Vulkan;
using Clock = std::chrono::steady_clock;

// A buffer divides into kRegion / kCopySize = 4096 slots. That is also the largest argument
// registered below: Group indexes its slot lists by copy number, so a larger count would read past
// their end.
constexpr u64 kRegion = 1ull << 20;
constexpr u64 kCopySize = 256;

// Members are built in declaration order and the later ones take references to the earlier ones,
// so the instance must stay first and the scheduler ahead of the runtime and the stream buffer.
// Destruction runs the other way round.
struct Device {
    Device()
        : instance{std::make_unique<Instance>(Frontend::WindowSystemInfo{}, -1, false, false,
                                              FormatLists::Renderer())},
          scheduler{std::make_unique<Scheduler>(*instance)},
          runtime{std::make_unique<Runtime>(*instance, *scheduler)},
          stream{std::make_unique<VideoCore::StreamBuffer>(*instance, *scheduler,
                                                           VideoCore::MemoryType::Stream, 8ull << 20)},
          src{std::make_unique<VideoCore::Buffer>(*instance, 0, kRegion,
                                                  VideoCore::MemoryType::DeviceLocal, "bench src")},
          dst{std::make_unique<VideoCore::Buffer>(*instance, 0, kRegion,
                                                  VideoCore::MemoryType::DeviceLocal, "bench dst")} {}

    ShaderHle::Target Target() {
        return ShaderHle::Target{*instance, *scheduler, *runtime, *stream, nullptr, nullptr};
    }

    std::unique_ptr<Instance> instance;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<VideoCore::StreamBuffer> stream;
    std::unique_ptr<VideoCore::Buffer> src;
    std::unique_ptr<VideoCore::Buffer> dst;
};

/// Lives for the process (the multi-copy pipeline made on its device too).
Device& TheDevice() {
    // Made on the first call and never deleted, so no destructor runs at exit. The memcpy
    // benchmark doesn't call this and needs no device.
    static Device* device = new Device;
    return *device;
}

/// `count` copies of 256 bytes from shuffled source slots to shuffled
/// destination slots of the 1 MiB buffers.
std::vector<vk::BufferCopy> Group(u32 count) {
    // Seeded with the count, so the benchmarks given the same argument copy the same regions in
    // the same order and their rows compare.
    std::mt19937 random{count};
    std::vector<u64> src_slots(kRegion / kCopySize);
    std::vector<u64> dst_slots(kRegion / kCopySize);
    std::iota(src_slots.begin(), src_slots.end(), 0);
    std::iota(dst_slots.begin(), dst_slots.end(), 0);
    // Each list stays a permutation of the slots, so no two copies share a source or a destination
    // slot. vkCmdCopyBuffer needs regions that don't overlap, and the result doesn't depend on the
    // order of the copies.
    std::shuffle(src_slots.begin(), src_slots.end(), random);
    std::shuffle(dst_slots.begin(), dst_slots.end(), random);
    std::vector<vk::BufferCopy> copies;
    for (u32 i = 0; i < count; ++i) {
        // Slots become byte offsets: slot 3 starts at 3 * 256 = 768, and the last one, 4095, ends
        // exactly at 1 MiB.
        copies.push_back({src_slots[i] * kCopySize, dst_slots[i] * kCopySize, kCopySize});
    }
    return copies;
}

template <typename F>
void TimedRounds(benchmark::State& state, F&& record) {
    Device& device = TheDevice();
    // One untimed round, finished before the loop, keeps first-use costs out of the measured
    // iterations.
    record(device);
    device.scheduler->Finish();
    for (auto _ : state) {
        const auto start = Clock::now();
        record(device);
        device.scheduler->Finish();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    // Counts payload bytes: with argument 64, an iteration adds 64 * 256 = 16384.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * kCopySize));
}

void BM_MultiCopyDispatch(benchmark::State& state) {
    const std::vector<vk::BufferCopy> copies = Group(static_cast<u32>(state.range(0)));
    TimedRounds(state, [&](Device& device) {
        ShaderHle::Target target = device.Target();
        // A failure already shows in the untimed round; the error is then set before the loop
        // starts, which therefore runs no iterations.
        if (!ShaderHle::MultiCopy(target, *device.src, *device.dst, copies)) {
            state.SkipWithError("the region list does not fit");
        }
    });
}
// UseManualTime makes the report use the times given to SetIterationTime. The arguments span 2 KiB
// up to the whole 1 MiB buffer.
BENCHMARK(BM_MultiCopyDispatch)->Arg(8)->Arg(64)->Arg(512)->Arg(4096)->UseManualTime();

void BM_BufferCopyRegions(benchmark::State& state) {
    const std::vector<vk::BufferCopy> copies = Group(static_cast<u32>(state.range(0)));
    TimedRounds(state, [&](Device& device) { device.runtime->CopyBuffer(*device.src, *device.dst, copies); });
}
BENCHMARK(BM_BufferCopyRegions)->Arg(8)->Arg(64)->Arg(512)->Arg(4096)->UseManualTime();

void BM_HostMemcpySameBytes(benchmark::State& state) {
    const std::vector<vk::BufferCopy> copies = Group(static_cast<u32>(state.range(0)));
    // Both vectors are written when constructed, so their pages are in place before the first
    // timed copy.
    std::vector<u8> from(kRegion, 0x5A);
    std::vector<u8> to(kRegion);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (const vk::BufferCopy& c : copies) {
            std::memcpy(to.data() + c.dstOffset, from.data() + c.srcOffset, c.size);
        }
        // A compiler barrier ahead of the second clock reading, so that the copies' writes count
        // as observed within the timed span.
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * kCopySize));
}
BENCHMARK(BM_HostMemcpySameBytes)->Arg(8)->Arg(64)->Arg(512)->Arg(4096)->UseManualTime();

} // namespace

QM_BENCHMARK_MAIN();
