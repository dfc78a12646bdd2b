// The page manager's watch and fault paths under ThreadSanitizer: a GPU-side
// thread puts watchers on guest pages and takes them away again, by byte
// range and by region mask, while guest threads write those pages and the
// fault handler, on each faulting thread, reads the page states and the
// granules' update sequences without a lock and has the stand-in rasterizer
// lift the watch. The page manager is built with the sanitizer; the test
// stands in for the memory services (protection goes straight to mprotect
// over a mapping of its own), as the runtime's memory map cannot live beside
// the sanitizer's shadow. A fault the handler declines ends the program with
// exit code 3, a race the sanitizer sees with its report.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/memory/memory_manager.h"
#include "core/memory/rasterizer_hooks.h"
#include "platform/fault.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "video_core/page_tracking/page_manager.h"
#include "watch_stand_in.h"

// What the page manager takes from the runtime and the memory glue, over the
// test's mapping.

extern "C" thread_local qm_jmp_buf* runtime_fault_recover = nullptr;

namespace {

constexpr VAddr kBase = 0x1000000000ull;  // below 2^40, and in the sanitizer's application range
constexpr u64 kSize = 8ull << 20;         // two granules
constexpr u64 kPage = 4096;

bool InArea(VAddr address) {
    return address >= kBase && address < kBase + kSize;
}

} // namespace

extern "C" bool runtime_memory_guest_allows(uint64_t address, bool) {
    return InArea(address);
}

namespace Core {
int AddressSpace::Protect(VAddr address, u64 length, MemoryPermission permission) {
    const u32 bits = static_cast<u32>(permission);
    const int prot = ((bits & 1) != 0 ? PROT_READ : 0) | ((bits & 2) != 0 ? PROT_WRITE : 0);
    return ::mprotect(reinterpret_cast<void*>(address), length, prot) == 0 ? 0 : errno;
}
} // namespace Core

namespace {

using PageTrackingTest::WatchStandIn;

/// The stand-in over the test's mapping: the byte range over its first
/// granule, the region mask (every other run of 64 pages) over its second.
class Watches final : public WatchStandIn {
public:
    Watches() {
        range_start = kBase;
        range_size = kSize / 2;
        region_base = kBase + kSize / 2;
        for (std::size_t bit = 0; bit < 1024; ++bit) {
            if ((bit / 64) % 2 == 0) {
                region_mask.Set(bit);
            }
        }
    }
    bool IsMapped(VAddr address, u64 length) override {
        return length != 0 && InArea(address) && InArea(address + length - 1);
    }
};

void OnSegv(int signal, siginfo_t* info, void* ucontext) {
    Platform::FaultContext fault = Platform::DescribeSignal(signal, info, ucontext);
    if (VideoCore::PageManager::GuestFaultSignalHandler(&fault, reinterpret_cast<void*>(fault.address))) {
        return;
    }
    char line[96];
    const int length = std::snprintf(line, sizeof(line), "Fault: %s access to %#llx declined\n",
                                     fault.access == Platform::FaultAccess::Write ? "write" : "read",
                                     static_cast<unsigned long long>(fault.address));
    (void)::write(2, line, static_cast<size_t>(length));
    ::_exit(3);
}

class WatchAndFault : public testing::Test {
protected:
    void SetUp() override {
        void* const area = ::mmap(reinterpret_cast<void*>(kBase), kSize, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(area, reinterpret_cast<void*>(kBase));
        struct sigaction action {};
        action.sa_sigaction = OnSegv;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(::sigaction(SIGSEGV, &action, &previous), 0);
        pages = std::make_unique<VideoCore::PageManager>(&watches);
        watches.pages = pages.get();
    }
    void TearDown() override {
        pages.reset();
        ::sigaction(SIGSEGV, &previous, nullptr);
        ::munmap(reinterpret_cast<void*>(kBase), kSize);
    }

    static volatile u32* Word(u64 offset) {
        return reinterpret_cast<volatile u32*>(kBase + offset);
    }

    Watches watches;
    std::unique_ptr<VideoCore::PageManager> pages;
    struct sigaction previous {};
};

// Writers of the first page of the byte range and of the region's first
// watched run, while the GPU side watches and unwatches both, and now and
// then writes a word of its own between its updates: every write lands.
TEST_F(WatchAndFault, WritersAndTheWatchChurnAgreeWithoutARace) {
    constexpr int kWriters = 3;
    constexpr u32 kCycles = 400;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        writers.emplace_back([t, &done] {
            u32 value = 0;
            while (!done.load(std::memory_order_relaxed)) {
                ++value;
                *Word(64 * t) = value;
                *Word(kSize / 2 + 64 * t) = value;
            }
            *Word(64 * t) = 0xD0E0u + t;
            *Word(kSize / 2 + 64 * t) = 0xD0E0u + t;
        });
    }
    std::thread gpu{[this, &done] {
        WatchStandIn::gpu_side = true;
        for (u32 i = 0; i < kCycles; ++i) {
            watches.WatchRange(true);
            watches.WatchRegion(true);
            *Word(kPage + 16) = i;  // a GPU-side thread's own write: faults when watched
            watches.WatchRange(false);
            watches.WatchRegion(false);
        }
        done.store(true);
    }};
    gpu.join();
    for (std::thread& writer : writers) {
        writer.join();
    }
    for (int t = 0; t < kWriters; ++t) {
        EXPECT_EQ(*Word(64 * t), 0xD0E0u + t);
        EXPECT_EQ(*Word(kSize / 2 + 64 * t), 0xD0E0u + t);
    }
    EXPECT_EQ(*Word(kPage + 16), kCycles - 1);
    EXPECT_GT(watches.services.load(), 0u) << "no write met a watch";
}

} // namespace
