/*
 * Replaces machine code in place while other threads may be executing it. WriteCodeStopped opens
 * the affected pages once, repeats rounds of StopAndWrite until one succeeds or the tries run out,
 * then puts the page access back. Each round has its own number in g_epoch: OnStop reports the
 * thread's position under that number and spins until g_released reaches it. g_switch_mutex lets
 * one caller in at a time, so rounds do not overlap.
 */
#include "gpu/shim/code_switch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <ucontext.h>

#include "platform/address_space.h"
#include "platform/memory.h"
#include "platform/page_access.h"
#include "runtime/memory/memory_map.h"
#include "runtime/memory/memory_services.h"
#include "runtime/thread/running_threads.h"

namespace QmGpu {
namespace {

constexpr std::size_t kMaxThreads = 1024;
// A round can wait up to 500 ms for its reports, so 100 failed tries can take about 50 seconds.
constexpr int kTries = 100;

// One stopped thread's report. The epoch is stored last, so a record whose
// epoch is the current round's has its rip and thread from this round; a
// handler that runs late (its signal was pending past an earlier round's time
// limit) writes the epoch it saw, and the round ignores it.
struct StopRecord {
    std::atomic<std::uint64_t> epoch{0};
    std::atomic<std::uint64_t> rip{0};
    std::atomic<std::uint64_t> thread{0};
};

std::mutex g_switch_mutex;
// The first round is number 1, so the zeroed records match no round.
std::atomic<std::uint64_t> g_epoch{0};
std::atomic<std::uint64_t> g_released{0};
// Only ever grows; the record is this number modulo kMaxThreads, so slot 1030 uses record 6.
std::atomic<std::uint64_t> g_next_slot{0};
StopRecord g_records[kMaxThreads];
std::size_t g_last_stopped = 0;

// SIGRTMIN is worked out at run time by the C library, so this cannot be a constant. The signal
// must have no other use in the process, since the handler replaces whatever was set for it.
int StopSignal() {
    return SIGRTMIN + 7;
}

// Runs on each stopped thread: notes where it stands and waits for release.
void OnStop(int, siginfo_t*, void* context) {
    // The thread may have been interrupted between a failed call and its look at errno, which the
    // calls below could change.
    const int saved_errno = errno;
    const std::uint64_t epoch = g_epoch.load(std::memory_order_acquire);
    const auto* uc = static_cast<const ucontext_t*>(context);
    StopRecord& record = g_records[g_next_slot.fetch_add(1, std::memory_order_relaxed) % kMaxThreads];
    record.rip.store(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]), std::memory_order_relaxed);
    record.thread.store(static_cast<std::uint64_t>(pthread_self()), std::memory_order_relaxed);
    record.epoch.store(epoch, std::memory_order_release);
    // In round 5 the thread spins while g_released is 4 and leaves at 5. A handler that read an
    // epoch already released passes straight through.
    while (g_released.load(std::memory_order_acquire) < epoch) {
        sched_yield();
    }
    errno = saved_errno;
}

void InstallHandler() {
    static std::once_flag once;
    // Must happen before the first signal is sent, because the default action of a real-time
    // signal ends the process.
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnStop;
        // SA_RESTART lets many interrupted system calls carry on instead of failing with EINTR.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(StopSignal(), &action, nullptr);
    });
}

unsigned HostAccess(std::uint32_t protection) {
    using namespace Runtime::Memory;
    unsigned access = 0;
    access |= (protection & kProtCpuRead) != 0 ? Platform::kAccessRead : 0;
    access |= (protection & kProtCpuWrite) != 0 ? Platform::kAccessWrite : 0;
    // Execute access brings read access with it, so an execute-only page comes back as readable
    // and executable.
    access |= (protection & kProtCpuExec) != 0 ? Platform::kAccessExecute | Platform::kAccessRead : 0;
    return access;
}

struct PageRestore {
    std::uint64_t page;
    unsigned access;
};

struct StopRound {
    std::span<CodeWrite> writes;
    bool done = false;
};

bool Inside(std::span<const CodeWrite> writes, std::uint64_t rip) {
    for (const CodeWrite& w : writes) {
        // Here written means that the range's pages were opened. Both ends are allowed: for
        // address 0x1000 and size 5, only 0x1001 to 0x1004 count as inside, since a thread at
        // 0x1000 has yet to run the first new byte and one at 0x1005 is past them.
        if (w.written && rip > w.address && rip < w.address + w.size) {
            return true;
        }
    }
    return false;
}

/// Where a signalled thread stood in this round, once its record is in.
bool FindStop(std::uint64_t epoch, std::uint64_t first_slot, pthread_t thread, std::uint64_t* rip) {
    const std::uint64_t end = g_next_slot.load(std::memory_order_relaxed);
    // Looks only at slots handed out since the round began. With first_slot 1020 and end 1026, it
    // checks records 1020 to 1023 and then 0 and 1.
    const std::uint64_t count = std::min<std::uint64_t>(end - first_slot, kMaxThreads);
    for (std::uint64_t i = 0; i < count; ++i) {
        const StopRecord& record = g_records[(first_slot + i) % kMaxThreads];
        if (record.epoch.load(std::memory_order_acquire) == epoch &&
            record.thread.load(std::memory_order_relaxed) == static_cast<std::uint64_t>(thread)) {
            *rip = record.rip.load(std::memory_order_relaxed);
            // The record may have been overwritten between the loads.
            return record.epoch.load(std::memory_order_acquire) == epoch;
        }
    }
    return false;
}

// Under the thread list's lock: stop, look, write when clear, release. The
// bytes are written only when every signalled thread has reported from
// inside its handler in this round, so each one is held there.
void StopAndWrite(const pthread_t* threads, std::size_t count, void* context) {
    auto& round = *static_cast<StopRound*>(context);
    count = std::min(count, kMaxThreads);
    const std::uint64_t epoch = g_epoch.load() + 1;
    // Read before any signal goes out, so this round's reports all land at or after this slot.
    const std::uint64_t first_slot = g_next_slot.load(std::memory_order_relaxed);
    g_epoch.store(epoch, std::memory_order_seq_cst);
    // Nothing is allocated once the signals are out: a stopped thread may
    // hold the allocator's lock.
    std::vector<pthread_t> signalled;
    // Reserved in full so that push_back, which runs while threads are already stopping, does not
    // allocate.
    signalled.reserve(count);
    std::vector<std::uint64_t> rips(count, 0);
    std::vector<char> found(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // A thread that could not be signalled, for example because it has ended, is not waited
        // for.
        if (pthread_kill(threads[i], StopSignal()) == 0) {
            signalled.push_back(threads[i]);
        }
    }
    std::size_t stopped = 0;
    // A thread may not take the signal in time. Without a limit, the threads already stopped would
    // spin for as long as it stays away.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (stopped < signalled.size()) {
        for (std::size_t i = 0; i < signalled.size(); ++i) {
            if (!found[i] && FindStop(epoch, first_slot, signalled[i], &rips[i])) {
                found[i] = 1;
                ++stopped;
            }
        }
        if (stopped == signalled.size() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        sched_yield();
    }
    // One missing report is enough to forbid the write. With no thread signalled, 0 equals 0 and
    // the write goes ahead.
    bool clear = stopped == signalled.size();
    for (std::size_t i = 0; clear && i < signalled.size(); ++i) {
        clear = !Inside(round.writes, rips[i]);
    }
    if (clear) {
        for (const CodeWrite& w : round.writes) {
            if (w.written) {
                std::memcpy(reinterpret_cast<void*>(w.address), w.bytes, w.size);
            }
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
        round.done = true;
    }
    g_last_stopped = stopped;
    // Runs whether or not the bytes were written, or the stopped threads would never leave OnStop.
    // It must follow the copying, because it lets them run again.
    g_released.store(epoch, std::memory_order_release);
}

} // namespace

// A count of the threads that reported in the latest round, including a round that timed out.
std::size_t LastStoppedThreads() {
    return g_last_stopped;
}

bool WriteCodeStopped(std::span<CodeWrite> writes) {
    const std::lock_guard lock(g_switch_mutex);
    InstallHandler();
    const std::uint64_t page = Platform::PageSize();
    const unsigned everything = Platform::kAccessRead | Platform::kAccessWrite | Platform::kAccessExecute;
    std::vector<PageRestore> restore;
    bool any = false;
    for (CodeWrite& w : writes) {
        w.written = false;
        // Empty ranges and ranges that wrap past the end of the address space are skipped and stay
        // marked as not written.
        if (w.size == 0 || w.address + w.size < w.address) {
            continue;
        }
        const std::uint64_t first = w.address & ~(page - 1);
        // Rounds up to a page boundary. With 4096-byte pages, address 0x1FFE and size 5 give first
        // 0x1000 and end 0x3000, two pages.
        const std::uint64_t end = (w.address + w.size + page - 1) & ~(page - 1);
        std::vector<PageRestore> pages;
        bool ok = true;
        for (std::uint64_t at = first; ok && at < end; at += page) {
            std::uint32_t protection = 0;
            ok = Runtime::Memory::QueryProtection(at, nullptr, nullptr, &protection, nullptr) == 0;
            if (ok) {
                pages.push_back({at, HostAccess(protection)});
            }
        }
        if (!ok || !Platform::ProtectRange(first, end - first, everything)) {
            for (const PageRestore& p : pages) {
                Platform::ProtectRange(p.page, page, p.access);
            }
            continue;
        }
        restore.insert(restore.end(), pages.begin(), pages.end());
        w.written = true;
        any = true;
    }
    bool done = false;
    if (any) {
        StopRound round{writes};
        for (int attempt = 0; attempt < kTries && !round.done; ++attempt) {
            if (attempt != 0) {
                // The last round released its threads; the pause gives them time to run out of the
                // ranges before they are stopped again.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            runtime_thread_with_running(StopAndWrite, &round);
        }
        done = round.done;
    }
    for (const PageRestore& p : restore) {
        if (p.access != everything) {
            Platform::ProtectRange(p.page, page, p.access);
        }
    }
    for (CodeWrite& w : writes) {
        if (w.written) {
            Platform::FlushInstructionCache(reinterpret_cast<void*>(w.address), w.size);
        }
        // The ranges are written together or not at all, so the mark changes here from pages
        // opened to bytes written.
        w.written = w.written && done;
    }
    return done;
}

} // namespace QmGpu
