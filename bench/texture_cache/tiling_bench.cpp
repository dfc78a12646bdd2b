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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "texture_cache/cpu_tiling.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile_manager.h"
#include "video_core/texture_cache/host_tiling.h"
#include "support/report_main.h"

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

// 2D thin 32-bit images of the sizes games draw into and sample, most of
// them not whole macro tiles (128 x 64 texels) or not even whole tiles,
// detiled by the tile manager on the host (the call alone), beside memcpy
// of their bytes:
// the same image each call, and (turn 1) a different one each call, its
// bytes read from memory instead of the caches (images in turn over 64 MiB
// at least, the copies' targets in turn as well).
struct Size {
    u32 width;
    u32 height;
    /// Laid out as a colour target's registers describe it: pitch the width,
    /// the level's bytes just its texels' (no padding to whole macro tiles).
    bool target = false;
};
constexpr Size kSizes[] = {{256, 256},        {300, 200},        {640, 360},
                           {1000, 1100},      {1280, 720},       {1920, 1080},
                           {2048, 2048},      {3840, 2160},      {1280, 720, true},
                           {1920, 1080, true}, {1000, 1100, true}};

const ImageInfo& SizedShape(int index) {
    static const std::vector<ImageInfo> shapes = [] {
        std::vector<ImageInfo> made;
        for (const Size size : kSizes) {
            ImageInfo info = Image(AmdGpu::TileMode::Thin2DThin, 32, size.width, size.height);
            if (size.target) {
                info.pitch = size.width;
                info.guest_size = size.width * size.height * 4;
                info.mips_layout[0] = {info.guest_size, size.width, size.height, 0};
            }
            made.push_back(info);
        }
        return made;
    }();
    return shapes[index];
}

/// How many images are taken in turn: over 64 MiB at least, or one.
size_t InTurnCount(const ImageInfo& info, bool turn) {
    return turn ? std::max<size_t>(2, (size_t{64} << 20) / info.guest_size + 1) : 1;
}

/// The tiled bytes of the images in turn, each of its own random bytes.
const std::vector<std::vector<u8>>& Sources(int index, size_t count) {
    static std::vector<std::vector<std::vector<u8>>> made(std::size(kSizes));
    std::vector<std::vector<u8>>& sources = made[index];
    const ImageInfo& info = SizedShape(index);
    std::mt19937 random{static_cast<u32>(index)};
    while (sources.size() < count) {
        std::vector<u8>& bytes = sources.emplace_back(info.guest_size);
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            const u32 word = random();
            std::memcpy(bytes.data() + i, &word, 4);
        }
    }
    return sources;
}

void SizeLabel(benchmark::State& state, const ImageInfo& info, const char* what) {
    state.SetLabel(fmt::format("{} {}x{} pitch {} height {} {:.2f} MiB{}", what, info.width,
                               info.height, info.mips_layout[0].pitch, info.mips_layout[0].height,
                               info.guest_size / 1048576.0, state.range(1) != 0 ? " in turn" : ""));
}

/// The tile manager's call of an image of the size, timed alone or (with
/// `completed`) with the GPU's completion that lets the staging ring go
/// round (an empty submission's wait where the host did the work).
void HostDetileSize(benchmark::State& state, bool completed) {
    Device& device = GetDevice();
    const int index = static_cast<int>(state.range(0));
    const ImageInfo& info = SizedShape(index);
    const size_t count = InTurnCount(info, state.range(1) != 0);
    const auto& sources = Sources(index, count);
    VideoCore::Buffer input{*device.instance, 0, info.guest_size,
                            VideoCore::MemoryType::HostUncached, "tiling bench input"};
    device.tiles->DetileImage(&input, 0, info, sources[0]);
    device.scheduler->Finish();
    size_t k = 0;
    for (auto _ : state) {
        // On the host the linear bytes are all written when the call
        // returns.
        const auto start = Clock::now();
        benchmark::DoNotOptimize(device.tiles->DetileImage(&input, 0, info, sources[k]));
        if (completed) {
            device.scheduler->Finish();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!completed) {
            device.scheduler->Finish();
        }
        k = k + 1 == count ? 0 : k + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.guest_size));
    SizeLabel(state, info, device.tiles->DetilesOnHost(info) ? "host" : "shaders");
}

void BM_HostDetileSize(benchmark::State& state) {
    HostDetileSize(state, false);
}
void BM_HostDetileSizeDone(benchmark::State& state) {
    HostDetileSize(state, true);
}

/// The GPU's completion alone: a submission with nothing recorded and its wait.
void BM_EmptyCompletion(benchmark::State& state) {
    Device& device = GetDevice();
    device.scheduler->Finish();
    for (auto _ : state) {
        device.scheduler->Finish();
    }
}
BENCHMARK(BM_EmptyCompletion)->UseRealTime();

void BM_MemcpySize(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    const ImageInfo& info = SizedShape(index);
    const size_t count = InTurnCount(info, state.range(1) != 0);
    const auto& sources = Sources(index, count);
    std::vector<std::vector<u8>> targets(count, std::vector<u8>(info.guest_size));
    size_t k = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(targets[k].data(), sources[k].data(), info.guest_size);
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        k = k + 1 == count ? 0 : k + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.guest_size));
    SizeLabel(state, info, "memcpy");
}

/// The host detiler alone (HostTiling::Detile), into targets of its own as
/// memcpy writes them: the same as the tile manager's call without the
/// staging range it writes into (cold in every call, even for the same image).
void BM_HostTilingSize(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    const ImageInfo& info = SizedShape(index);
    const size_t count = InTurnCount(info, state.range(1) != 0);
    const auto& sources = Sources(index, count);
    std::vector<std::vector<u8>> targets(count, std::vector<u8>(info.guest_size));
    const VideoCore::TilingInfo tiling = VideoCore::MakeTilingInfo(info, 1);
    const VideoCore::TilingParameters params = VideoCore::MakeTilingParameters(info, false);
    size_t k = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        VideoCore::HostTiling::Detile(tiling, params, info.num_bits, sources[k], targets[k]);
        benchmark::ClobberMemory();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        k = k + 1 == count ? 0 : k + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.guest_size));
    SizeLabel(state, info, "host tiling");
}

void SizeArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"size", "turn"});
    for (int turn = 0; turn < 2; ++turn) {
        for (int i = 0; i < static_cast<int>(std::size(kSizes)); ++i) {
            b->Args({i, turn});
        }
    }
}
BENCHMARK(BM_HostDetileSize)->Apply(SizeArgs)->UseManualTime();
BENCHMARK(BM_HostDetileSizeDone)->Apply(SizeArgs)->UseManualTime();
BENCHMARK(BM_HostTilingSize)->Apply(SizeArgs)->UseManualTime();
BENCHMARK(BM_MemcpySize)->Apply(SizeArgs)->UseManualTime();

} // namespace

QM_BENCHMARK_MAIN();
