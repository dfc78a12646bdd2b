// Texture cache lookups on the installed driver (lavapipe here): FindImage
// answered by the memo and by the page walk (memo off through the
// optimisation mask) with 1,000 and 20,000 registered images, and of a
// different image each call (every registered one in turn, 1,000 to
// 100,000; and in turn with a submission and a collector run after each
// pass, so that every lookup is its image's first since a submission), beside a robin-map lookup over as many keys (its probe alone,
// with the key hashed at every lookup, that under a recursive mutex, the
// keys in the same turn, and those with a word of a record per key read);
// and RunGarbageCollector below the collect mark, in the same run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <tsl/robin_map.h>

#include "common/disabled_optimizations.h"
#include "core/memory/rasterizer_hooks.h"
#include "renderer_vulkan/device_test_support.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/texture_cache.h"
#include "support/report_main.h"

namespace {

constexpr u64 kBase = 0x2'0000'0000ull;
constexpr u64 kStride = 64 * 1024;

class NoRasterizer final : public Vulkan::RasterizerHooks {
public:
    bool InvalidateMemory(VAddr, u64, bool) override { return false; }
    void MapMemory(VAddr, u64) override {}
    void RegisterMemory(VAddr, u64) override {}
    void UnmapMemory(VAddr, u64) override {}
    bool IsMapped(VAddr, u64) override { return false; }
    bool IsGpuSideThread() override { return false; }
    bool OnWriteFault(VAddr, bool) override { return false; }
    bool ReadMemory(VAddr, u64, bool) override { return false; }
};

/// A 16 GiB card with 1 GiB in use: the collect mark (4 GiB) is not reached.
class QuietCard final : public VideoCore::MemoryFigures {
public:
    bool HasBudget() const override { return true; }
    u64 Usable() const override { return 16ull << 30; }
    void Stats(u64& used, u64& budget_now) const override {
        used = 1ull << 30;
        budget_now = 16ull << 30;
    }
    u64 BudgetNow() const override { return 16ull << 30; }
    bool IsIntegrated() const override { return false; }
    u64 ReserveSize() const override { return 0; }
    u64 ReserveUsed() const override { return 0; }
    u64 BoundBytes() const override { return 0; }
    std::string AllocatorStats() const override { return {}; }
};

VideoCore::ImageInfo Small(u64 index) {
    VideoCore::ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.width = 8;
    info.height = 8;
    info.pitch = 8;
    info.num_bits = 32;
    info.guest_address = kBase + index * kStride;
    info.UpdateSize();
    return info;
}

/// The device and the caches below the texture cache, shared; a texture
/// cache of its own for each count of registered images, so that what one
/// benchmark registers or looks up does not change another's (they may run
/// in any order).
struct Setup {
    std::unique_ptr<Vulkan::DeviceTest::TestInstance> device;
    NoRasterizer rasterizer;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::BufferCache> buffers;
    std::map<u64, std::unique_ptr<VideoCore::TextureCache>> textures;
    bool ready = false;

    /// The texture cache of `count` images, made and filled on first use.
    VideoCore::TextureCache& Textures(u64 count) {
        std::unique_ptr<VideoCore::TextureCache>& made = textures[count];
        if (made == nullptr) {
            made = std::make_unique<VideoCore::TextureCache>(
                *device->instance, *scheduler, *runtime, nullptr, *buffers, *pages,
                std::make_unique<QuietCard>());
            for (u64 i = 0; i < count; ++i) {
                VideoCore::TextureCache::ImageDesc desc;
                desc.info = Small(i);
                desc.view_info.format = desc.info.pixel_format;
                made->FindImage(desc);
            }
        }
        return *made;
    }
};

Setup& Ready() {
    static Setup* setup = [] {
        auto* s = new Setup;  // lives for the process
        if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
            return s;
        }
        s->device = std::make_unique<Vulkan::DeviceTest::TestInstance>();
        const Vulkan::Instance& instance = *s->device->instance;
        s->scheduler = std::make_unique<Vulkan::Scheduler>(instance);
        s->runtime = std::make_unique<Vulkan::Runtime>(instance, *s->scheduler);
        s->pages = std::make_unique<VideoCore::PageManager>(&s->rasterizer);
        s->buffers = std::make_unique<VideoCore::BufferCache>(instance, *s->scheduler, *s->runtime,
                                                              nullptr, nullptr, *s->pages);
        s->ready = true;
        return s;
    }();
    return *setup;
}

/// The texture cache of `count` registered images, or none (the benchmark
/// skipped) without a Vulkan device.
VideoCore::TextureCache* CacheOf(benchmark::State& state, u64 count) {
    Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("no Vulkan device");
        return nullptr;
    }
    return &s.Textures(count);
}

void FindImage(benchmark::State& state, bool memo) {
    const u64 count = static_cast<u64>(state.range(0));
    VideoCore::TextureCache* const cache = CacheOf(state, count);
    if (cache == nullptr) {
        return;
    }
    VideoCore::TextureCache& textures = *cache;
    VideoCore::TextureCache::ImageDesc desc;
    desc.info = Small(count / 2);
    desc.view_info.format = desc.info.pixel_format;
    // After the lookups in turn another request answered in this epoch may
    // hold the request's memo slot: the request is then answered beside the
    // memo (the image alone at its address) until a registration moves the
    // epoch. An image made and dropped moves it, and the next lookup takes
    // the slot under the lock: from then on the repeats are the memo's.
    VideoCore::TextureCache::ImageDesc other;
    other.info = Small(count);
    other.view_info.format = other.info.pixel_format;
    textures.FindImage(other);
    textures.UnmapMemory(other.info.guest_address, other.info.guest_size);
    textures.FindImage(desc);
    const u64 mask = Common::DisabledOptimizations::Load();
    Common::DisabledOptimizations::Store(memo ? mask & ~(u64{1} << 7) : mask | (u64{1} << 7));
    for (auto _ : state) {
        benchmark::DoNotOptimize(textures.FindImage(desc));
    }
    Common::DisabledOptimizations::Store(mask);
}

/// The position of the i-th lookup in turn among `count` images: a stride
/// through them that visits every one before any again, far apart in
/// memory from one lookup to the next (as the draws of a frame do).
u64 InTurn(u64 i, u64 count) {
    return (i * 7919) % count;
}

/// A different image each call, every registered one in turn; with
/// `after_submit` each lookup is the image's first since a submission: after
/// every pass over the images a submission moves the GPU's tick and the
/// collector runs, as the rasterizer runs it after each (a frame's first
/// draws find their images so). The submission is not timed; the collector
/// is (work a lookup leaves to it counts).
void FindInTurn(benchmark::State& state, bool after_submit) {
    const u64 count = static_cast<u64>(state.range(0));
    VideoCore::TextureCache* const cache = CacheOf(state, count);
    if (cache == nullptr) {
        return;
    }
    VideoCore::TextureCache& textures = *cache;
    Vulkan::Scheduler& scheduler = *Ready().scheduler;
    VideoCore::TextureCache::ImageDesc desc;
    desc.info = Small(0);
    desc.view_info.format = desc.info.pixel_format;
    const u64 walks = textures.PageWalks();
    u64 i = 0;
    u64 submissions = 0;
    for (auto _ : state) {
        if (after_submit && i % count == 0) {
            state.PauseTiming();
            scheduler.Flush();
            ++submissions;
            state.ResumeTiming();
            textures.RunGarbageCollector();
        }
        desc.info.guest_address = kBase + InTurn(i++ % count, count) * kStride;
        benchmark::DoNotOptimize(textures.FindImage(desc));
    }
    if (after_submit) {
        scheduler.Finish();
        state.counters["submissions"] = static_cast<double>(submissions);
    }
    state.counters["walks"] = benchmark::Counter(
        static_cast<double>(textures.PageWalks() - walks) / static_cast<double>(state.iterations()));
}

void BM_FindImageInTurn(benchmark::State& state) {
    FindInTurn(state, false);
}
void BM_FindImageFirstAfterSubmit(benchmark::State& state) {
    FindInTurn(state, true);
}

void BM_FindImageMemo(benchmark::State& state) {
    FindImage(state, true);
}
void BM_FindImagePageWalk(benchmark::State& state) {
    FindImage(state, false);
}

/// Guest addresses share their low bits; the identity hash of std::hash
/// would put them all in one probe run of a power-of-two table.
struct MixHash {
    size_t operator()(u64 k) const {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        return static_cast<size_t>(k);
    }
};

using Map = tsl::robin_map<u64, u32, MixHash>;

/// As many keys as the images registered, at the images' addresses.
Map MapOf(u64 count) {
    Map map;
    map.max_load_factor(0.5f);
    for (u64 i = 0; i < count; ++i) {
        map.emplace(kBase + i * kStride, static_cast<u32>(i));
    }
    return map;
}

void BM_RobinMapLookup(benchmark::State& state) {
    const u64 count = static_cast<u64>(state.range(0));
    Map map = MapOf(count);
    const u64 key = kBase + (count / 2) * kStride;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(key)->second);
    }
}

/// MixHash with the finaliser's second round: every bit of the address
/// reaches the low bits that pick the bucket. With MixHash alone the
/// addresses of the images fall into long probe runs at 1,000 keys and into
/// neighbouring buckets, lookup after lookup, at 100,000: the map in turn
/// would take 17 ns at 1,000 keys and be served by the prefetcher at 100,000.
struct FullMixHash {
    size_t operator()(u64 k) const {
        k = MixHash{}(k);
        k *= 0xc4ceb9fe1a85ec53ull;
        k ^= k >> 33;
        return static_cast<size_t>(k);
    }
};

/// The lookups of BM_FindImageInTurn in the map: the same keys in the same
/// order, each hashed as it comes.
void BM_RobinMapLookupInTurn(benchmark::State& state) {
    const u64 count = static_cast<u64>(state.range(0));
    tsl::robin_map<u64, u32, FullMixHash> map;
    map.max_load_factor(0.5f);
    for (u64 i = 0; i < count; ++i) {
        map.emplace(kBase + i * kStride, static_cast<u32>(i));
    }
    u64 i = 0;
    for (auto _ : state) {
        const u64 key = kBase + InTurn(i++ % count, count) * kStride;
        benchmark::DoNotOptimize(map.find(key)->second);
    }
}

/// The same, and a word read from the record the value names, records of
/// an image's size (`sizeof(Image)`), one per key: what a lookup that must
/// look at the image it found (its ticks) costs at least.
void BM_RobinMapLookupAndRecordInTurn(benchmark::State& state) {
    const u64 count = static_cast<u64>(state.range(0));
    tsl::robin_map<u64, u32, FullMixHash> map;
    map.max_load_factor(0.5f);
    for (u64 i = 0; i < count; ++i) {
        map.emplace(kBase + i * kStride, static_cast<u32>(i));
    }
    constexpr size_t kRecord = sizeof(VideoCore::Image);
    std::vector<u8> records(count * kRecord, u8{1});
    u64 i = 0;
    for (auto _ : state) {
        const u64 key = kBase + InTurn(i++ % count, count) * kStride;
        u64 word;
        std::memcpy(&word, records.data() + map.find(key)->second * kRecord + 48, sizeof(word));
        benchmark::DoNotOptimize(word);
    }
}

/// The same lookup with the key hashed at every lookup, as FindImage hashes
/// its description: the key passes through an opaque register, so that the
/// compiler cannot compute its hash once before the loop (which it does
/// above, leaving only the probe).
void BM_RobinMapLookupHashed(benchmark::State& state) {
    const u64 count = static_cast<u64>(state.range(0));
    Map map = MapOf(count);
    u64 key = kBase + (count / 2) * kStride;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        benchmark::DoNotOptimize(map.find(key)->second);
    }
}

/// The hashed lookup under an uncontended recursive mutex, the kind the
/// texture cache takes for every lookup (other threads than the command
/// thread look images up and change them).
void BM_RobinMapLookupHashedLocked(benchmark::State& state) {
    const u64 count = static_cast<u64>(state.range(0));
    Map map = MapOf(count);
    std::recursive_mutex mutex;
    u64 key = kBase + (count / 2) * kStride;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        std::scoped_lock lock{mutex};
        benchmark::DoNotOptimize(map.find(key)->second);
    }
}

void BM_GarbageCollectorBelowCollectMark(benchmark::State& state) {
    VideoCore::TextureCache* const cache = CacheOf(state, 1000);
    if (cache == nullptr) {
        return;
    }
    VideoCore::TextureCache& textures = *cache;
    for (auto _ : state) {
        textures.RunGarbageCollector();
    }
}

BENCHMARK(BM_FindImageMemo)->Arg(1000)->Arg(20000);
BENCHMARK(BM_FindImageInTurn)->Arg(1000)->Arg(20000)->Arg(100000);
BENCHMARK(BM_FindImageFirstAfterSubmit)->Arg(1000)->Arg(20000);
BENCHMARK(BM_RobinMapLookupInTurn)->Arg(1000)->Arg(20000)->Arg(100000);
BENCHMARK(BM_RobinMapLookupAndRecordInTurn)->Arg(1000)->Arg(20000)->Arg(100000);
BENCHMARK(BM_FindImagePageWalk)->Arg(1000)->Arg(20000);
BENCHMARK(BM_RobinMapLookup)->Arg(1000)->Arg(20000);
BENCHMARK(BM_RobinMapLookupHashed)->Arg(1000)->Arg(20000);
BENCHMARK(BM_RobinMapLookupHashedLocked)->Arg(1000)->Arg(20000);
BENCHMARK(BM_GarbageCollectorBelowCollectMark);

} // namespace

QM_BENCHMARK_MAIN();
