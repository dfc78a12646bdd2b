// The page manager over guest pages mapped through the runtime: watcher
// counts and their batched protection calls, the fault handler on real
// faults from several threads, its refusals, and the stop on a refused
// protection change.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "common/range_lock.h"
#include "runtime/fs/fs_state.h"
#include "platform/fault.h"
#include "tracking_fixture.h"
#include "watch_stand_in.h"

namespace PageTrackingTest {
namespace {

using VideoCore::RegionBits;

/// Protection calls and pages made since construction.
struct ProtectDelta {
    u64 calls0 = QmStats::Protects().protect_calls.load();
    u64 pages0 = QmStats::Protects().protect_pages.load();
    u64 Calls() const { return QmStats::Protects().protect_calls.load() - calls0; }
    u64 Pages() const { return QmStats::Protects().protect_pages.load() - pages0; }
};

RegionBits Bits(std::initializer_list<std::size_t> bits) {
    RegionBits out;
    for (const std::size_t bit : bits) {
        out.Set(bit);
    }
    return out;
}

class PageWatchers : public TrackingFixture {};

// The sequence the batching check below runs under strace; when
// QM_BATCH_BASE_FILE is set it writes the page address there first.
TEST_F(PageWatchers, BatchesProtectionPerRunOfCrossingPages) {
    if (const char* file = std::getenv("QM_BATCH_BASE_FILE")) {
        std::ofstream(file) << base << "\n";
    }
    {
        ProtectDelta d;
        pages->UpdatePageWatchers<true>(base, 3 * kHostPage);
        EXPECT_EQ(d.Calls(), 1u);
        EXPECT_EQ(d.Pages(), 3u);
    }
    {
        ProtectDelta d;
        pages->UpdatePageWatchers<true>(base, 3 * kHostPage);
        EXPECT_EQ(d.Calls(), 0u) << "pages already watched cause no call";
        pages->UpdatePageWatchers<false>(base, 3 * kHostPage);
        pages->UpdatePageWatchers<true>(base + kHostPage, 1);
        EXPECT_EQ(d.Calls(), 0u);
    }
    EXPECT_EQ(State(kHostPage), 2);
    {
        ProtectDelta d;
        pages->UpdatePageWatchers<false>(base, 3 * kHostPage);
        EXPECT_EQ(d.Calls(), 2u) << "page 1 keeps its watcher and splits the run";
        EXPECT_EQ(d.Pages(), 2u);
    }
    EXPECT_EQ(State(0), 0);
    EXPECT_EQ(State(kHostPage), 1);
    EXPECT_EQ(State(2 * kHostPage), 0);
    pages->UpdatePageWatchers<false>(base + kHostPage, kHostPage);
}

TEST(PageWatchersUnderStrace, MakeExactlyTheBatchedMprotectCalls) {
    if (std::system("command -v strace >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is not installed";
    }
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
    const std::string dir = testing::TempDir();
    const std::string base_file = dir + "/batch_base_" + std::to_string(::getpid());
    const std::string trace_file = dir + "/batch_trace_" + std::to_string(::getpid());
    const std::string command = "QM_BATCH_BASE_FILE=" + base_file + " strace -f -qq -e trace=mprotect -o " +
                                trace_file + " " + exe +
                                " --gtest_filter=PageWatchers.BatchesProtectionPerRunOfCrossingPages"
                                " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        std::ifstream trace(trace_file);
        std::string first;
        std::getline(trace, first);
        if (first.find("PTRACE") != std::string::npos || first.empty()) {
            GTEST_SKIP() << "ptrace is not allowed here";
        }
    }
    ASSERT_EQ(status, 0) << command;
    u64 page_base = 0;
    std::ifstream(base_file) >> page_base;
    ASSERT_NE(page_base, 0u);

    // Calls whose range begins within the three pages, in order.
    const std::regex call(R"(mprotect\(0x([0-9a-f]+), (\d+), ([A-Z_|]+)\) = 0)");
    std::vector<std::string> seen;
    std::ifstream trace(trace_file);
    for (std::string line; std::getline(trace, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, call)) {
            continue;
        }
        const u64 at = std::stoull(m[1], nullptr, 16);
        // (The fixture's own restore of the whole block afterwards is not one.)
        const u64 length = std::stoull(m[2]);
        if (at >= page_base && at < page_base + 3 * kHostPage && length <= 3 * kHostPage) {
            seen.push_back(std::to_string((at - page_base) / kHostPage) + " " + m[2].str() + " " +
                           m[3].str());
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0 12288 PROT_READ",
                                              "0 4096 PROT_READ|PROT_WRITE",
                                              "2 4096 PROT_READ|PROT_WRITE",
                                              "1 4096 PROT_READ|PROT_WRITE"}));
    std::remove(base_file.c_str());
    std::remove(trace_file.c_str());
}

TEST_F(PageWatchers, ARegionMaskWithOneRunIsAByteRangeUpdate) {
    // Bits 5-9 of a region one page off the alignment: no alignment needed.
    ProtectDelta d;
    pages->UpdatePageWatchersForRegion<true, false>(base + kHostPage, Bits({5, 6, 7, 8, 9}));
    EXPECT_EQ(d.Calls(), 1u);
    EXPECT_EQ(d.Pages(), 5u);
    for (u64 page = 0; page < 12; ++page) {
        EXPECT_EQ(State(page * kHostPage), page >= 6 && page <= 10 ? 1 : 0) << page;
    }
    pages->UpdatePageWatchers<false>(base + 6 * kHostPage, 5 * kHostPage);
}

TEST_F(PageWatchers, ARegionRemovalSpansAnUnwatchedGap) {
    pages->UpdatePageWatchers<true>(base + kHostPage, kHostPage);
    pages->UpdatePageWatchers<true>(base + 3 * kHostPage, kHostPage);
    ProtectDelta d;
    pages->UpdatePageWatchersForRegion<false, false>(base, Bits({1, 3}));
    EXPECT_EQ(d.Calls(), 1u) << "page 2 is writable already and joins the run";
    EXPECT_EQ(d.Pages(), 3u);
    EXPECT_EQ(State(kHostPage), 0);
    EXPECT_EQ(State(3 * kHostPage), 0);
}

TEST_F(PageWatchers, ReadWatchersMakePagesInaccessibleAndBack) {
    pages->UpdatePageWatchers<true>(base, 2 * kHostPage);
    ProtectDelta d;
    pages->UpdatePageWatchersForRegion<true, true>(base, Bits({0, 1}));
    EXPECT_EQ(State(0), 0x81);
    pages->UpdatePageWatchersForRegion<false, true>(base, Bits({0, 1}));
    EXPECT_EQ(State(0), 0x01);
    EXPECT_EQ(d.Calls(), 2u);
    pages->UpdatePageWatchers<false>(base, 2 * kHostPage);
}

TEST_F(PageWatchers, UnmappedRangesAreWatchedAndOnlyLogged) {
    // Far past the block: not mapped; the update still counts.
    const VAddr far = base + kBlock + (64ull << 20);
    pages->UpdatePageWatchers<true>(far, kHostPage);
    EXPECT_EQ(pages->PageStateOf(far), 1);
    pages->UpdatePageWatchers<false>(far, kHostPage);
    EXPECT_EQ(pages->PageStateOf(far), 0);
}

using PageWatchersDeath = PageWatchers;

TEST_F(PageWatchersDeath, RemovingAMissingWatcherStops) {
    EXPECT_EXIT(pages->UpdatePageWatchers<false>(base, kHostPage), testing::ExitedWithCode(23),
                "Not enough watchers");
}

TEST_F(PageWatchersDeath, AWriteOnlyProtectionStops) {
    // A read watcher alone would leave the page write-only.
    const auto read_only_watch = [this] {
        pages->UpdatePageWatchersForRegion<true, true>(base, Bits({0}));
    };
    EXPECT_EXIT(read_only_watch(), testing::ExitedWithCode(23), "write-only which is not a valid permission");
}

TEST_F(PageWatchersDeath, ARefusedProtectionIsReportedOnceAndStops) {
    pages->UpdatePageWatchers<true>(base, kHostPage);
    pages->UpdatePageWatchers<false>(base, kHostPage);
    const auto fail = [this] {
        Core::AddressSpace::InjectProtectError(ENOMEM);
        pages->UpdatePageWatchers<true>(base + 4 * kHostPage, kHostPage);
    };
    EXPECT_EXIT(fail(), testing::ExitedWithCode(23),
        "failed with ENOMEM at protection run 3: the process reached the kernel's limit of "
        "[0-9]+ mappings \\(vm.max_map_count\\)");
}

class FaultHandling : public TrackingFixture {};

TEST_F(FaultHandling, WritesFromSeveralThreadsLandAndOpenTheWindow) {
    // Clean and write-protected: one upload scan over the first region.
    ASSERT_EQ(Scan(0, 4ull << 20).size(), 1u);
    EXPECT_EQ(State(0), 1);
    constexpr int kThreads = 4;
    constexpr u64 kStride = 1ull << 20;  // each thread in a window of its own
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            runtime_fault_attach_thread();
            for (u32 i = 0; i < 16; ++i) {
                *Word(t * kStride + i * kHostPage + 4) = 0xC0DE0000u | (t << 8) | i;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // One fault per thread: the first opened the 256 KiB window its other
    // writes fell in.
    EXPECT_EQ(rasterizer.write_faults.load(), static_cast<u32>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        for (u32 i = 0; i < 16; ++i) {
            EXPECT_EQ(*Word(t * kStride + i * kHostPage + 4), 0xC0DE0000u | (t << 8) | i);
        }
        const u64 window = t * kStride;
        EXPECT_EQ(State(window), 0);
        EXPECT_EQ(State(window + kWindow - kHostPage), 0);
        EXPECT_EQ(State(window + kWindow), 1) << "past the window stays watched";
        EXPECT_TRUE(tracker->IsRegionCpuModified(base + window, kWindow));
    }
    // The next scan uploads exactly the windows.
    const auto uploads = Scan(0, 4ull << 20);
    ASSERT_EQ(uploads.size(), static_cast<size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(uploads[t], (std::pair<u64, u64>{t * kStride, kWindow}));
    }
}

TEST_F(FaultHandling, AGpuThreadReadFaultOutsideMappedMemoryIsCountedAndDeclined) {
    Platform::FaultContext context;
    context.kind = Platform::FaultKind::Access;
    context.access = Platform::FaultAccess::Read;
    context.has_address = true;
    const u64 gpu0 = QmStats::gpu_signal_faults.load();
    const u64 reads0 = QmStats::read_faults.load();
    t_gpu_side = true;
    EXPECT_FALSE(PageManager::GuestFaultSignalHandler(&context, reinterpret_cast<void*>(0x1000)));
    t_gpu_side = false;
    EXPECT_EQ(QmStats::gpu_signal_faults.load() - gpu0, 1u);
    EXPECT_EQ(QmStats::read_faults.load() - reads0, 1u);
    EXPECT_EQ(rasterizer.read_backs.load(), 0u);
}

// Addresses past the page table (40 bits) are never watched: their state
// reads as unwatched and a fault there, read or write, on a guest or a GPU
// thread, is declined to the fault report instead of faulting again inside
// the handler.
TEST_F(FaultHandling, AddressesPastTheTableAreNotWatched) {
    const u64 past[] = {u64{1} << 40, (u64{1} << 40) + 0x123456, u64{0x7FFF'FFFF'F000},
                        ~u64{0xFFF}};
    for (const u64 address : past) {
        EXPECT_EQ(pages->PageStateOf(address), 0) << std::hex << address;
        for (const bool write : {false, true}) {
            for (const bool gpu_side : {false, true}) {
                Platform::FaultContext context;
                context.kind = Platform::FaultKind::Access;
                context.access = write ? Platform::FaultAccess::Write : Platform::FaultAccess::Read;
                context.has_address = true;
                t_gpu_side = gpu_side;
                EXPECT_FALSE(PageManager::GuestFaultSignalHandler(
                    &context, reinterpret_cast<void*>(address)))
                    << std::hex << address << (write ? " write" : " read");
                t_gpu_side = false;
            }
        }
    }
    // A region update that starts past the table changes nothing.
    VideoCore::RegionBits mask;
    mask.Set(0);
    mask.Set(5);
    pages->UpdatePageWatchersForRegion<true, false>(u64{1} << 40, mask);
    EXPECT_EQ(pages->PageStateOf(u64{1} << 40), 0);
    EXPECT_EQ(rasterizer.write_faults.load(), 0u);
    EXPECT_EQ(rasterizer.read_backs.load(), 0u);
}

TEST_F(FaultHandling, AThreadWithARecoveryPointIsDeclinedBeforeAnyService) {
    Platform::FaultContext context;
    context.kind = Platform::FaultKind::Access;
    context.access = Platform::FaultAccess::Write;
    context.has_address = true;
    qm_jmp_buf point;
    runtime_fault_recover = &point;
    EXPECT_FALSE(PageManager::GuestFaultSignalHandler(&context, reinterpret_cast<void*>(base)));
    runtime_fault_recover = nullptr;
    EXPECT_EQ(rasterizer.write_faults.load(), 0u);
    // The same fault on a GPU-side thread is serviced.
    t_gpu_side = true;
    runtime_fault_recover = &point;
    EXPECT_TRUE(PageManager::GuestFaultSignalHandler(&context, reinterpret_cast<void*>(base)));
    runtime_fault_recover = nullptr;
    t_gpu_side = false;
    EXPECT_EQ(rasterizer.write_faults.load(), 1u);
}

TEST_F(FaultHandling, AGonePageManagerLeavesNoRasterizerToTheHandler) {
    Platform::FaultContext context;
    context.kind = Platform::FaultKind::Access;
    context.access = Platform::FaultAccess::Write;
    context.has_address = true;
    // The handler stays registered with the registry for the process; once
    // the page manager is gone it must not call into its rasterizer.
    TrackingRasterizer other;
    other.tracker = tracker.get();
    auto second = std::make_unique<PageManager>(&other);
    second.reset();
    EXPECT_FALSE(PageManager::GuestFaultSignalHandler(&context, reinterpret_cast<void*>(base)));
    EXPECT_EQ(other.write_faults.load(), 0u);
    EXPECT_EQ(other.mapped_checks.load(), 0u);
}

TEST_F(FaultHandling, AGuestFileReadIntoWatchedPagesLands) {
    ASSERT_EQ(Scan(0, 64 * kHostPage).size(), 1u);
    EXPECT_EQ(State(8 * kHostPage), 1);
    // The kernel writes the bytes: into a watched destination that would be
    // EFAULT, so the runtime's read gives the watch up first. The pipe
    // stands in for the standard input the read takes.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const char text[] = "read into a watched page";
    ASSERT_EQ(::write(fds[1], text, sizeof(text)), static_cast<ssize_t>(sizeof(text)));
    const int saved_stdin = ::dup(0);
    ASSERT_EQ(::dup2(fds[0], 0), 0);
    const u64 faults0 = rasterizer.write_faults.load();
    const int64_t got =
        Runtime::Fs::DoRead(0, reinterpret_cast<void*>(base + 8 * kHostPage), sizeof(text));
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(got, static_cast<int64_t>(sizeof(text)));
    EXPECT_STREQ(reinterpret_cast<const char*>(base + 8 * kHostPage), text);
    EXPECT_EQ(State(8 * kHostPage), 0);
    EXPECT_EQ(rasterizer.write_faults.load(), faults0) << "invalidated, not faulted";
}

// The texture cache's way with one watched image over guest memory mapped
// through the runtime: the GPU side watches and unwatches the image, as its
// uploads and CPU-write invalidations do.
class ImageWatchRasterizer final : public WatchStandIn {
public:
    bool IsMapped(VAddr address, u64 length) override {
        return length != 0 && runtime_memory_is_mapped(address, length);
    }
};

class WatchRaces : public TrackingFixture {
protected:
    /// The fixture's page manager gives way to one over `image`.
    void UseImageWatch() {
        rasterizer.tracker = nullptr;
        tracker.reset();
        pages.reset();
        pages = std::make_unique<PageManager>(&image);
        image.pages = pages.get();
        image.range_start = base;
        image.range_size = kBlock;
        Core::MemoryManager::Instance().SetRasterizer(&image);
    }

    /// `cycles` watch and unwatch cycles of the whole block on a GPU-side
    /// thread while `writers` guest threads write words of its first page
    /// (each its own) as long as they go on.
    void Race(u32 cycles, int writers) {
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < writers; ++t) {
            threads.emplace_back([this, t, &done] {
                runtime_fault_attach_thread();
                u32 value = 0;
                while (!done.load(std::memory_order_relaxed)) {
                    *Word(64 * t) = ++value;
                }
                *Word(64 * t) = 0xD0E0u + t;
            });
        }
        std::thread gpu{[this, cycles, &done] {
            WatchStandIn::gpu_side = true;
            for (u32 i = 0; i < cycles; ++i) {
                image.WatchRange(true);
                image.WatchRange(false);
            }
            done.store(true);
        }};
        gpu.join();
        for (auto& thread : threads) {
            thread.join();
        }
    }

    ImageWatchRasterizer image;
};

using WatchRacesDeath = WatchRaces;

// Two threads write their own words of a page whose watch the GPU side keeps
// taking away and putting back: the watch lowers the page's count before it
// lifts the protection, and a write that faults in between, or whose fault is
// handled after the lift, is the thread's own write to its own read-write
// memory. The run ends without a fault report, every last write landed.
TEST_F(WatchRacesDeath, WritersOfAPageWhoseWatchComesAndGoesNeverEndInAFaultReport) {
    UseImageWatch();
    const auto race = [this] {
        Race(3000, 2);
        const bool landed = *Word(0) == 0xD0E0u && *Word(64) == 0xD0E1u;
        std::fprintf(stderr, "services %u\n", image.services.load());
        std::exit(landed ? 0 : 5);
    };
    EXPECT_EXIT(race(), testing::ExitedWithCode(0), "services [0-9]+");
}

// A write the guest's own protection refuses still ends in the fault report,
// also while the GPU side keeps changing the watch of other pages of its
// granule: it is retried at most until one retry meets no update in between.
TEST_F(WatchRacesDeath, AWriteToAReadOnlyGuestPageStillEndsInTheFaultReport) {
    UseImageWatch();
    image.range_start = base + 16 * kHostPage;
    image.range_size = kBlock / 2 - 16 * kHostPage;
    ASSERT_EQ(Runtime::Memory::kernel_mprotect(reinterpret_cast<void*>(base + 4 * kHostPage),
                                               kHostPage, 0x01),
              0);
    for (const bool churn : {false, true}) {
        SCOPED_TRACE(churn ? "while the watch of its granule changes" : "alone");
        const auto write = [this, churn] {
            std::atomic<bool> done{false};
            std::thread gpu;
            if (churn) {
                gpu = std::thread{[this, &done] {
                    WatchStandIn::gpu_side = true;
                    while (!done.load(std::memory_order_relaxed)) {
                        image.WatchRange(true);
                        image.WatchRange(false);
                    }
                }};
            }
            *Word(4 * kHostPage + 8) = 1;
            done.store(true);
            if (gpu.joinable()) {
                gpu.join();
            }
            std::exit(0);
        };
        EXPECT_EXIT(write(), testing::ExitedWithCode(3),
                    "Fault: write access to 0x[0-9a-f]+");
    }
}

TEST(RangeLocks, OverlappingRunsFromManyThreadsNeverDeadlock) {
    std::vector<Common::SpinLock> locks(64);
    std::atomic<u64> inside{0};
    std::vector<u64> counters(64, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const std::size_t first = (t * 7 + i * 13) % 48;
                const std::size_t last = first + 1 + (i + t) % 16;
                Common::LockRange(locks.data(), first, last);
                for (std::size_t k = first; k < last; ++k) {
                    ++counters[k];  // a data race if the locks did not exclude
                }
                inside.fetch_add(1);
                Common::UnlockRange(locks.data(), first, last);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(inside.load(), 6u * 2000u);
    u64 total = 0;
    for (const u64 c : counters) {
        total += c;
    }
    u64 expected = 0;
    for (int t = 0; t < 6; ++t) {
        for (int i = 0; i < 2000; ++i) {
            expected += 1 + (i + t) % 16;
        }
    }
    EXPECT_EQ(total, expected);
    for (auto& lock : locks) {
        EXPECT_TRUE(lock.try_lock()) << "every lock released";
    }
}

} // namespace
} // namespace PageTrackingTest
