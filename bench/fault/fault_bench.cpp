// Write-fault round trips: protect a page, write to it, let a handler open the
// page and resume. Once through the runtime's handler and the registry, once
// with a bare SIGSEGV handler, and the two protection changes alone.

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdint>
#include <sys/mman.h>

#include "core/signal_dispatch/signal_dispatch.h"
#include "runtime/fault/fault.h"
#include "support/report_main.h"

namespace {

// All three benchmarks share one lazily mapped page. Two of them run the same loop, which makes
// the page read-only and writes to it, and differ only in who handles the fault; the third changes
// the protection back itself and never faults. Subtracting the third from the others leaves
// roughly the cost of fault delivery and dispatch.
constexpr std::size_t kPage = 4096;
std::uint8_t* g_page = nullptr;

std::uint8_t* Page() {
    if (g_page == nullptr) {
        g_page = static_cast<std::uint8_t*>(::mmap(nullptr, kPage, PROT_READ | PROT_WRITE,
                                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    return g_page;
}

// Claims a fault only if it lies in the half-open range of the test page and the page could be
// reopened. For other addresses it returns false, so they are not reported as handled.
bool UnprotectHandler(void*, void* fault) {
    const auto address = reinterpret_cast<VAddr>(fault);
    const auto page = reinterpret_cast<VAddr>(g_page);
    if (address < page || address >= page + kPage) {
        return false;
    }
    return ::mprotect(g_page, kPage, PROT_READ | PROT_WRITE) == 0;
}

// Clears the low 12 bits to find the page start, as mprotect needs an aligned address: 0x5123
// becomes 0x5000.
void BareHandler(int, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    ::mprotect(reinterpret_cast<void*>(address & ~(kPage - 1)), kPage, PROT_READ | PROT_WRITE);
}

void RoundTrips(benchmark::State& state) {
    // Volatile keeps the store in each iteration, and with it the fault.
    volatile std::uint8_t* page = Page();
    std::uint8_t value = 0;
    for (auto _ : state) {
        ::mprotect(g_page, kPage, PROT_READ);
        // The store faults, the handler reopens the page, and the same instruction then runs again
        // and succeeds.
        page[0] = ++value;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RegistryWriteFault(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count, so
    // the static makes the setup run once. Page() comes first because the handler compares against
    // g_page.
    static const bool ready = [] {
        Page();
        runtime_fault_install();
        runtime_fault_set_gpu_enabled(1);
        return Core::SignalDispatch::Instance().RegisterAccessViolationHandler(UnprotectHandler,
                                                                               0);
    }();
    if (!ready) {
        state.SkipWithError("registration failed");
        return;
    }
    RoundTrips(state);
}

void BM_BareSigsegvWriteFault(benchmark::State& state) {
    struct sigaction bare {};
    struct sigaction saved {};
    bare.sa_sigaction = BareHandler;
    // Needed for the three-argument handler, which reads the fault address from siginfo_t.
    bare.sa_flags = SA_SIGINFO;
    sigemptyset(&bare.sa_mask);
    ::sigaction(SIGSEGV, &bare, &saved);
    // Runs between the two sigaction calls, so the earlier handler is back before another
    // benchmark starts.
    RoundTrips(state);
    ::sigaction(SIGSEGV, &saved, nullptr);
}

void BM_ProtectionChangesOnly(benchmark::State& state) {
    volatile std::uint8_t* page = Page();
    for (auto _ : state) {
        ::mprotect(g_page, kPage, PROT_READ);
        ::mprotect(g_page, kPage, PROT_READ | PROT_WRITE);
        // The page is writable again by now, so this store does not fault.
        page[0] = 1;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_BareSigsegvWriteFault);
BENCHMARK(BM_RegistryWriteFault);
BENCHMARK(BM_ProtectionChangesOnly);

QM_BENCHMARK_MAIN();
