// Buffer cache costs on the installed driver (lavapipe here). ObtainBuffer
// over clean, resident memory (one unlocked bit test per 4 MiB part) beside a
// bare relaxed load and bit test per part; and guest-to-staging uploads of
// 1.8 MiB (three 600 KiB runs) and 64 MiB (64 runs of 1 MiB) through the copy
// pool beside memcpy of the same bytes on one and on eight threads.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/copy/copy_pool.h"
#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "renderer_vulkan/device_test_support.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "runtime_memory/test_support.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "support/report_main.h"

namespace {

constexpr u64 MiB = 1024 * 1024;
constexpr u64 kGuestSize = 160 * MiB;
constexpr u64 kLookup = 32 * MiB;  // 8 parts of 4 MiB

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

struct Setup {
    std::unique_ptr<Vulkan::DeviceTest::TestInstance> device;
    std::unique_ptr<MemoryTest::DirectBlock> block;
    VAddr base = 0;
    NoRasterizer rasterizer;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::BufferCache> cache;
    bool ready = false;
};

Setup& Ready() {
    static Setup* setup = [] {
        auto* s = new Setup;  // lives for the process
        if (!Vulkan::DeviceTest::VulkanDeviceExists() || runtime_fault_install() != 0) {
            return s;
        }
        s->device = std::make_unique<Vulkan::DeviceTest::TestInstance>();
        const Vulkan::Instance& instance = *s->device->instance;
        s->block = std::make_unique<MemoryTest::DirectBlock>(kGuestSize, 4 * MiB);
        void* at = nullptr;
        if (Runtime::Memory::direct_map(&at, kGuestSize, MemoryTest::kReadWrite, 0,
                                        s->block->offset(), 4 * MiB) != 0) {
            return s;
        }
        s->base = reinterpret_cast<VAddr>(at);
        std::memset(at, 0x5A, kGuestSize);
        s->scheduler = std::make_unique<Vulkan::Scheduler>(instance);
        s->runtime = std::make_unique<Vulkan::Runtime>(instance, *s->scheduler);
        s->pages = std::make_unique<VideoCore::PageManager>(&s->rasterizer);
        s->cache = std::make_unique<VideoCore::BufferCache>(instance, *s->scheduler, *s->runtime,
                                                            nullptr, nullptr, *s->pages);
        s->scheduler->SetSubmitHook([s](Vulkan::SubmitInfo& info) {
            s->runtime->FlushBarriers();
            s->cache->SubmitPendingArenaBinds(info);
        });
        s->ready = true;
        return s;
    }();
    return *setup;
}

void BM_ObtainBufferClean(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("no device or guest memory");
        return;
    }
    // Resident and uploaded once; from then on every part is clean.
    s.cache->ObtainBuffer(s.base, kLookup, false, false);
    QmCopy::WaitAsync();
    s.scheduler->Finish();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.cache->ObtainBuffer(s.base, kLookup, false, false));
    }
    state.SetItemsProcessed(state.iterations() * (kLookup >> 22));
    state.SetLabel("items: 4 MiB parts");
}

void BM_BareRelaxedBitTest(benchmark::State& state) {
    // What the clean scan costs at least: one relaxed load and bit test per part.
    std::vector<u64> words(kLookup >> 22, 0);
    for (auto _ : state) {
        bool any = false;
        for (u64& word : words) {
            any |= (std::atomic_ref<u64>(word).load(std::memory_order_relaxed) & 1) != 0;
        }
        benchmark::DoNotOptimize(any);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
    state.SetLabel("items: 4 MiB parts");
}

/// The ranges of a frame's clean lookups in turn: `count` ranges of `size`
/// bytes, `stride` apart from the start of guest memory.
struct InTurn {
    u64 count;
    u64 size;
    u64 stride;
};

InTurn InTurnOf(const benchmark::State& state) {
    return {static_cast<u64>(state.range(0)), static_cast<u64>(state.range(1)),
            static_cast<u64>(state.range(2))};
}

/// ObtainBuffer over clean, resident memory, a different range each call
/// (range after range, then the first again), as a frame's draws bind theirs.
void BM_ObtainBufferCleanInTurn(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("no device or guest memory");
        return;
    }
    const InTurn turn = InTurnOf(state);
    for (u64 k = 0; k < turn.count; ++k) {
        s.cache->ObtainBuffer(s.base + k * turn.stride, static_cast<u32>(turn.size), false, false);
    }
    QmCopy::WaitAsync();
    s.scheduler->Finish();
    u64 k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.cache->ObtainBuffer(s.base + k * turn.stride,
                                                       static_cast<u32>(turn.size), false, false));
        k = k + 1 == turn.count ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>((turn.size + (4 * MiB) - 1) >> 22));
    state.SetLabel("items: 4 MiB parts");
}

/// The bit test of the same parts in the same order: one relaxed load and
/// bit test per 4 MiB part of each range, over a word per part of guest memory.
void BM_BareRelaxedBitTestInTurn(benchmark::State& state) {
    const InTurn turn = InTurnOf(state);
    std::vector<u64> words(kGuestSize >> 22, 0);
    u64 k = 0;
    for (auto _ : state) {
        const u64 first = (k * turn.stride) >> 22;
        const u64 last = (k * turn.stride + turn.size - 1) >> 22;
        bool any = false;
        for (u64 part = first; part <= last; ++part) {
            any |= (std::atomic_ref<u64>(words[part]).load(std::memory_order_relaxed) & 1) != 0;
        }
        benchmark::DoNotOptimize(any);
        k = k + 1 == turn.count ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>((turn.size + (4 * MiB) - 1) >> 22));
    state.SetLabel("items: 4 MiB parts");
}

/// The copies of one upload: `runs` runs of `run` bytes, a clean page apart.
std::vector<vk::BufferCopy> Runs(VAddr base, u64 runs, u64 run) {
    std::vector<vk::BufferCopy> copies;
    u64 staged = 0;
    for (u64 i = 0; i < runs; ++i) {
        copies.push_back(vk::BufferCopy{staged, base + i * (run + 4096), run});
        staged += run;
    }
    return copies;
}

void BM_GuestToStagingUpload(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("no device or guest memory");
        return;
    }
    const u64 runs = static_cast<u64>(state.range(0));
    const u64 run = static_cast<u64>(state.range(1));
    VideoCore::Buffer* arena = s.cache->GetArena(s.base >> s.cache->BlockBits(),
                                                 s.base >> s.cache->BlockBits());
    for (auto _ : state) {
        std::vector<vk::BufferCopy> copies = Runs(s.base, runs, run);
        s.cache->UploadCopies(arena, copies, runs * run);
        QmCopy::WaitAsync();
        state.PauseTiming();
        s.scheduler->Finish();  // lets the staging space go round again
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(runs * run));
}

void BM_Memcpy(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("no guest memory");
        return;
    }
    const u64 bytes = static_cast<u64>(state.range(0));
    const u32 threads = static_cast<u32>(state.range(1));
    std::vector<u8> destination(bytes);
    const u8* source = reinterpret_cast<const u8*>(s.base);
    for (auto _ : state) {
        if (threads == 1) {
            std::memcpy(destination.data(), source, bytes);
        } else {
            std::vector<std::thread> pool;
            const u64 slice = bytes / threads;
            for (u32 t = 0; t < threads; ++t) {
                pool.emplace_back([&, t] {
                    const u64 size = t + 1 == threads ? bytes - t * slice : slice;
                    std::memcpy(destination.data() + t * slice, source + t * slice, size);
                });
            }
            for (std::thread& thread : pool) {
                thread.join();
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

} // namespace

BENCHMARK(BM_ObtainBufferClean);
BENCHMARK(BM_BareRelaxedBitTest);
// Two 32 MiB ranges (eight parts each) 64 MiB apart; 64 ranges of 1 MiB, 2 MiB apart;
// a game's many small buffers: 256 and 1,024 ranges of 64 KiB, one after the other.
namespace {
void InTurnArgs(benchmark::internal::Benchmark* b) {
    b->Args({2, 32 * 1024 * 1024, 64 * 1024 * 1024})
        ->Args({64, 1024 * 1024, 2 * 1024 * 1024})
        ->Args({256, 64 * 1024, 64 * 1024})
        ->Args({1024, 64 * 1024, 64 * 1024});
}
} // namespace
BENCHMARK(BM_ObtainBufferCleanInTurn)->Apply(InTurnArgs);
BENCHMARK(BM_BareRelaxedBitTestInTurn)->Apply(InTurnArgs);
// 1.8 MiB: three runs of 600 KiB; 64 MiB: 64 runs of 1 MiB.
BENCHMARK(BM_GuestToStagingUpload)->Args({3, 600 * 1024})->Args({64, 1024 * 1024})->UseRealTime();
BENCHMARK(BM_Memcpy)
    ->Args({1843200, 1})
    ->Args({1843200, 8})
    ->Args({64 * 1024 * 1024, 1})
    ->Args({64 * 1024 * 1024, 8})
    ->UseRealTime();
QM_BENCHMARK_MAIN();
