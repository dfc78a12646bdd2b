// Page watching costs. A write-fault round trip on a guest page through the
// runtime's handler, the fault registry and the page manager (watch: protect;
// write; handler; unwatch: unprotect; retry) beside a bare SIGSEGV handler
// doing one mprotect on the same page. And UpdatePageWatchers over 10^6 pages
// in three patterns, each with its protection calls per pass.

#include <benchmark/benchmark.h>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <memory>

#include <sys/mman.h>

#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_map.h"
#include "runtime/memory/memory_services.h"
#include "video_core/page_tracking/page_manager.h"
#include "support/report_main.h"

namespace {

using VideoCore::PageManager;

constexpr u64 kPage = 4096;
constexpr u64 kPages = 1'000'000;
// Guest addresses no mapping holds: the protection entry finds nothing to
// change there, so the walk measures the page manager's own work, and the
// split pattern does not run into the kernel's mapping limit.
constexpr VAddr kUnmappedBase = 0x9000000000ull;

PageManager* g_pages = nullptr;

// Services a write fault the way the caches do: the page's watcher goes.
class UnwatchingRasterizer final : public Vulkan::RasterizerHooks {
public:
    bool InvalidateMemory(VAddr, u64, bool) override { return false; }
    void MapMemory(VAddr, u64) override {}
    void RegisterMemory(VAddr, u64) override {}
    void UnmapMemory(VAddr, u64) override {}
    bool IsMapped(VAddr, u64) override { return true; }
    bool IsGpuSideThread() override { return false; }
    bool OnWriteFault(VAddr address, bool) override {
        if (g_pages->PageStateOf(address) == 0) {
            return false;
        }
        g_pages->UpdatePageWatchers<false>(address & ~(kPage - 1), kPage);
        return true;
    }
    bool ReadMemory(VAddr, u64, bool) override { return false; }
};

UnwatchingRasterizer g_rasterizer;

struct Setup {
    VAddr page = 0;
    bool ready = false;
};

const Setup& Ready() {
    static const Setup setup = [] {
        Setup s;
        if (runtime_fault_install() != 0) {
            return s;
        }
        runtime_fault_set_gpu_enabled(1);
        int64_t offset = -1;
        if (Runtime::Memory::direct_allocate(
                0, static_cast<int64_t>(Runtime::Memory::direct_size()), 64 * 1024, 64 * 1024, 0,
                &offset) != 0) {
            return s;
        }
        void* at = nullptr;
        if (Runtime::Memory::direct_map(&at, 64 * 1024, 0x03, 0, offset, 0) != 0) {
            return s;
        }
        s.page = reinterpret_cast<VAddr>(at);
        g_pages = new PageManager(&g_rasterizer);  // lives for the process
        s.ready = true;
        return s;
    }();
    return setup;
}

void BM_PageManagerWriteFault(benchmark::State& state) {
    const Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("guest memory or the fault handler could not be set up");
        return;
    }
    volatile u8* const page = reinterpret_cast<volatile u8*>(s.page);
    u8 value = 0;
    const u64 calls0 = g_pages->ProtectCalls();
    for (auto _ : state) {
        g_pages->UpdatePageWatchers<true>(s.page, kPage);
        page[0] = ++value;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["protect_calls_per_trip"] = benchmark::Counter(
        static_cast<double>(g_pages->ProtectCalls() - calls0) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}

void BareHandler(int, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    ::mprotect(reinterpret_cast<void*>(address & ~(kPage - 1)), kPage, PROT_READ | PROT_WRITE);
}

void BM_BareSigsegvWriteFault(benchmark::State& state) {
    const Setup& s = Ready();
    if (!s.ready) {
        state.SkipWithError("guest memory could not be set up");
        return;
    }
    struct sigaction bare {};
    struct sigaction saved {};
    bare.sa_sigaction = BareHandler;
    bare.sa_flags = SA_SIGINFO;
    sigemptyset(&bare.sa_mask);
    ::sigaction(SIGSEGV, &bare, &saved);
    volatile u8* const page = reinterpret_cast<volatile u8*>(s.page);
    u8 value = 0;
    for (auto _ : state) {
        ::mprotect(reinterpret_cast<void*>(s.page), kPage, PROT_READ);
        page[0] = ++value;
    }
    ::sigaction(SIGSEGV, &saved, nullptr);
    state.SetItemsProcessed(state.iterations());
}

enum Pattern : int64_t {
    Fresh = 0,        ///< no watchers: every page crosses, one run each way
    Watched = 1,      ///< one watcher everywhere: no page crosses
    EveryOther = 2,   ///< a watcher on every other page: one run added, removal splits
};

void BM_UpdatePageWatchers(benchmark::State& state) {
    if (!Ready().ready) {
        state.SkipWithError("set-up failed");
        return;
    }
    const auto pattern = static_cast<Pattern>(state.range(0));
    const VAddr base = kUnmappedBase + static_cast<VAddr>(pattern) * (kPages + 1024) * kPage;
    if (pattern == Watched) {
        g_pages->UpdatePageWatchers<true>(base, kPages * kPage);
    } else if (pattern == EveryOther) {
        for (u64 p = 0; p < kPages; p += 2) {
            g_pages->UpdatePageWatchers<true>(base + p * kPage, kPage);
        }
    }
    const u64 calls0 = g_pages->ProtectCalls();
    for (auto _ : state) {
        g_pages->UpdatePageWatchers<true>(base, kPages * kPage);
        g_pages->UpdatePageWatchers<false>(base, kPages * kPage);
    }
    const double passes = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["protect_calls_per_add_and_remove"] =
        static_cast<double>(g_pages->ProtectCalls() - calls0) / passes;
    state.SetItemsProcessed(state.iterations() * 2 * static_cast<int64_t>(kPages));
    state.SetLabel(pattern == Fresh ? "fresh" : pattern == Watched ? "watched" : "every other");
}

} // namespace

BENCHMARK(BM_PageManagerWriteFault);
BENCHMARK(BM_BareSigsegvWriteFault);
BENCHMARK(BM_UpdatePageWatchers)->Arg(Fresh)->Arg(Watched)->Arg(EveryOther)->Unit(benchmark::kMillisecond);

QM_BENCHMARK_MAIN();
