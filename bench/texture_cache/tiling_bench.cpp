// Detiled bytes per second, in one run, for two 16 MiB images (2D thin of
// 32-bit texels, 2048 x 2048; 1D thin of 8-bit texels, 4096 x 4096):
// - BM_GpuDetile: the tile manager's detiling as the texture cache calls it
//   (the guest bytes on the host beside the buffer that holds them), from
//   the call to the GPU's completion: on a CPU device (lavapipe) the host
//   path, elsewhere the shaders;
// - BM_ShaderDetile: the same call with host detiling off, the shaders'
//   dispatch on the installed driver;
// - the tests' reference detiler on the CPU;
// - memcpy of the same bytes.
// On lavapipe the GPU is the CPU too: compare the figures with each other,
// not with a real GPU's.

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "texture_cache/cpu_tiling.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile_manager.h"

namespace {

using Clock = std::chrono::steady_clock;
using VideoCore::ImageInfo;

ImageInfo Image(AmdGpu::TileMode mode, u32 bits, u32 width, u32 height = 0,
                bool block_coded = false) {
    ImageInfo info;
    info.pixel_format = block_coded ? vk::Format::eBc1RgbaUnormBlock : vk::Format::eR8G8B8A8Unorm;
    info.tile_mode = mode;
    info.array_mode = AmdGpu::GetArrayMode(mode);
    info.num_bits = bits;
    info.width = width;
    info.height = height == 0 ? width : height;
    info.pitch = width;
    info.props = ImageInfo::Props::Tiled;
    if (block_coded) {
        info.props |= ImageInfo::Props::BlockCoded;
    }
    info.UpdateSize();
    return info;
}

/// 16 MiB each: 0 and 1 the first two, then (BM_*Layout) 1D thin 16- and
/// 32-bit texels, 8-byte blocks (BC1, 4096 x 8192 texels) and 16-byte
/// blocks (BC7, 4096 x 4096 texels), all in 1D thin tiling.
const ImageInfo& Shape(int index) {
    using AmdGpu::TileMode;
    static const ImageInfo shapes[] = {
        Image(TileMode::Thin2DThin, 32, 2048),          Image(TileMode::Thin1DThin, 8, 4096),
        Image(TileMode::Thin1DThin, 16, 4096, 2048),    Image(TileMode::Thin1DThin, 32, 2048),
        Image(TileMode::Thin1DThin, 64, 4096, 8192, true),
        Image(TileMode::Thin1DThin, 128, 4096, 4096, true),
    };
    return shapes[index];
}

std::vector<u8> RandomBytes(size_t size) {
    std::mt19937 random{3};
    std::vector<u8> bytes(size);
    for (u8& byte : bytes) {
        byte = static_cast<u8>(random());
    }
    return bytes;
}

struct Device {
    Device()
        : instance{std::make_unique<Vulkan::Instance>(Frontend::WindowSystemInfo{}, -1, false,
                                                      false, Vulkan::FormatLists::Renderer())},
          scheduler{std::make_unique<Vulkan::Scheduler>(*instance)},
          runtime{std::make_unique<Vulkan::Runtime>(*instance, *scheduler)},
          stream{std::make_unique<VideoCore::StreamBuffer>(
              *instance, *scheduler, VideoCore::MemoryType::Stream, 1024 * 1024)},
          tiles{std::make_unique<VideoCore::TileManager>(*instance, *scheduler, *runtime,
                                                         *stream)},
          shader_tiles{std::make_unique<VideoCore::TileManager>(*instance, *scheduler, *runtime,
                                                                *stream, false)} {}

    std::unique_ptr<Vulkan::Instance> instance;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::StreamBuffer> stream;
    std::unique_ptr<VideoCore::TileManager> tiles;
    std::unique_ptr<VideoCore::TileManager> shader_tiles;
};

/// Made on first use and never destroyed: the benchmark library may run
/// after the statics of this file are gone.
Device& GetDevice() {
    static Device* const device = new Device;
    return *device;
}

/// The tiled bytes in guest-like host memory and in the buffer that the
/// shaders read, detiled by `tiles` as the texture cache asks.
void Detile(benchmark::State& state, VideoCore::TileManager& tiles, int shape) {
    Device& device = GetDevice();
    const ImageInfo& info = Shape(shape);
    VideoCore::Buffer input{*device.instance, 0, info.guest_size,
                            VideoCore::MemoryType::HostUncached, "tiling bench input"};
    const std::vector<u8> bytes = RandomBytes(info.guest_size);
    std::memcpy(input.MappedData().data(), bytes.data(), bytes.size());
    // A pipeline is made, and the staging ring grown, outside the timed runs.
    tiles.DetileImage(&input, 0, info, bytes);
    device.scheduler->Finish();
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(tiles.DetileImage(&input, 0, info, bytes));
        device.scheduler->Finish();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.guest_size));
    state.SetLabel(tiles.DetilesOnHost(info) ? "host" : "shaders");
}

void BM_GpuDetile(benchmark::State& state) {
    Detile(state, *GetDevice().tiles, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_GpuDetile)->Arg(0)->Arg(1)->ArgName("2d32_1d8")->UseManualTime();

void BM_ShaderDetile(benchmark::State& state) {
    Detile(state, *GetDevice().shader_tiles, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_ShaderDetile)->Arg(0)->Arg(1)->ArgName("2d32_1d8")->UseManualTime();

// The other layouts games upload, beside the same memcpy of 16 MiB.
void BM_GpuDetileLayout(benchmark::State& state, int shape) {
    Detile(state, *GetDevice().tiles, shape);
}
void BM_ShaderDetileLayout(benchmark::State& state, int shape) {
    Detile(state, *GetDevice().shader_tiles, shape);
}
BENCHMARK_CAPTURE(BM_GpuDetileLayout, 1d16, 2)->UseManualTime();
BENCHMARK_CAPTURE(BM_GpuDetileLayout, 1d32, 3)->UseManualTime();
BENCHMARK_CAPTURE(BM_GpuDetileLayout, bc1, 4)->UseManualTime();
BENCHMARK_CAPTURE(BM_GpuDetileLayout, bc7, 5)->UseManualTime();
BENCHMARK_CAPTURE(BM_ShaderDetileLayout, 1d16, 2)->UseManualTime();
BENCHMARK_CAPTURE(BM_ShaderDetileLayout, 1d32, 3)->UseManualTime();
BENCHMARK_CAPTURE(BM_ShaderDetileLayout, bc1, 4)->UseManualTime();
BENCHMARK_CAPTURE(BM_ShaderDetileLayout, bc7, 5)->UseManualTime();

void BM_CpuDetile(benchmark::State& state) {
    const ImageInfo& info = Shape(static_cast<int>(state.range(0)));
    const std::vector<u8> bytes = RandomBytes(info.guest_size);
    const CpuTiling::Surface surface{static_cast<u32>(info.tile_mode), info.num_bits, 1, 0};
    const std::vector<CpuTiling::Mip> mips{{info.mips_layout[0].size, info.mips_layout[0].pitch,
                                            info.mips_layout[0].height, 0}};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(CpuTiling::Detile(surface, mips, bytes));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.guest_size));
}
BENCHMARK(BM_CpuDetile)->Arg(0)->Arg(1)->ArgName("2d32_1d8")->UseManualTime();

void BM_MemcpySameBytes(benchmark::State& state) {
    const ImageInfo& info = Shape(static_cast<int>(state.range(0)));
    const std::vector<u8> bytes = RandomBytes(info.guest_size);
    std::vector<u8> target(bytes.size());
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.guest_size));
}
BENCHMARK(BM_MemcpySameBytes)->Arg(0)->Arg(1)->ArgName("2d32_1d8")->UseManualTime();

} // namespace

BENCHMARK_MAIN();
