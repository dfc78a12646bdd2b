// The pool of spare host threads and the refill thread that keeps it full.

#include "runtime/thread/spare_threads.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <linux/futex.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/environment.h"
#include "platform/guest_tls.h"
#include "platform/thread.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread_internal.h"

namespace Runtime::Thread {
namespace {

constexpr std::size_t kSpares = 2;
constexpr std::size_t kRefillStack = 256 * 1024;

// A host thread that Create started and that waited this long between the
// call and its first instruction waited for a processor. On an idle machine
// a start takes tens of microseconds; on one whose processors are all taken
// it waits for the next scheduler tick, milliseconds. A few slow starts in
// a row mark the machine busy (one alone can be another program's burst),
// and spares are refilled from then on. While busy, every kProbeEvery-th
// Create starts a host thread of its own all the same, to see whether
// starts are still slow; a couple of quick ones in a row mark the machine
// idle again. (A spare's own start says nothing: the refill thread, woken
// from its sleep, often gets a processor at once, and its spare with it.)
constexpr std::uint64_t kSlowStartNs = 250'000;
constexpr std::uint32_t kSlowStartsToRefill = 3;
constexpr std::uint32_t kQuickStartsToStop = 2;
constexpr std::uint32_t kProbeEvery = 64;

// The hand-over word: no record yet (the spare may still be setting up), no
// record and the spare asleep on the word, a record, told to end.
constexpr std::uint32_t kWaiting = 0;
constexpr std::uint32_t kAsleep = 1;
constexpr std::uint32_t kHandedOver = 2;
constexpr std::uint32_t kRetired = 3;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
              nullptr, 0);
}

void FutexWake(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

/// Gives the spare its last state and wakes it if it sleeps.
void Tell(SpareThread* spare, std::uint32_t state) {
    if (spare->state.exchange(state, std::memory_order_acq_rel) == kAsleep) {
        FutexWake(spare->state);
    }
}

bool Enabled() {
    static const bool enabled = Platform::Environment::Bit("QM_SPARE_THREADS", true);
    return enabled;
}

/// What the process started with, read while its statics are set up, on its
/// first thread, before anything has changed either.
struct StartState {
    sigset_t mask;
    int nice;
};

const StartState start_state = [] {
    StartState state{};
    pthread_sigmask(SIG_SETMASK, nullptr, &state.mask);
    state.nice = Platform::CurrentThreadNice();
    return state;
}();

struct Pool {
    std::mutex lock;
    /// The refill thread sleeps on this word (kAsleep) when it has no work;
    /// a create that finds work for it sets it awake and wakes it. A word of
    /// its own rather than a condition variable on the lock: the refill
    /// thread never has to take the lock back from the create that woke it.
    std::atomic<std::uint32_t> refill_state{kWaiting};
    /// Signalled when a spare has set up or a start failed.
    std::condition_variable spare_ready;
    /// Spares whose host thread has been created, set up or still setting
    /// up; no more than kSpares together with those being started.
    SpareThread* ready[kSpares] = {};
    std::size_t ready_count = 0;
    /// Spares whose host thread the refill thread is creating.
    std::size_t starting = 0;
    /// The host stack size spares are kept for (0: none yet), and the size
    /// of the latest Create.
    std::uint64_t kept_size = 0;
    std::uint64_t last_size = 0;
    bool refill_running = false;
    /// The last start failed; the next Create lets the refill thread try again.
    bool start_failed = false;
    /// Callers of AwaitSpareThread waiting; spares are refilled for them
    /// whether the machine is busy or not.
    std::size_t awaiting = 0;
    /// Whether the latest host thread starts found the machine busy: only
    /// then are spares refilled (NoteHostThreadStart). Read without the lock.
    std::atomic<bool> busy{false};
    /// Slow starts seen in a row while idle, quick ones while busy.
    std::atomic<std::uint32_t> slow_starts{0};
    std::atomic<std::uint32_t> quick_starts{0};
    /// Creates since the latest one that started its own host thread to
    /// measure a start while busy.
    std::uint32_t since_probe = 0;
};

Pool& ThePool() {
    // Never destroyed: spares and the refill thread wait while the process
    // exits. A forked child has none of them: the lock is held across fork
    // and the child starts with an empty pool and no refill thread (the
    // stacks of the parent's spares stay mapped in it, unused).
    static Pool* const pool = [] {
        auto* const created = new Pool;
        ::pthread_atfork([] { ThePool().lock.lock(); }, [] { ThePool().lock.unlock(); },
                         [] { ::new (&ThePool()) Pool; });
        return created;
    }();
    return *pool;
}

constexpr std::size_t kNone = kSpares;

/// The place in the pool of a spare of the size that has set up and sleeps,
/// or kNone; under the lock.
std::size_t AsleepLocked(const Pool& pool, std::uint64_t size) {
    for (std::size_t i = 0; i < pool.ready_count; ++i) {
        if (pool.ready[i]->stack_size == size &&
            pool.ready[i]->state.load(std::memory_order_relaxed) == kAsleep) {
            return i;
        }
    }
    return kNone;
}

/// The place in the pool of a spare of another size than the kept one, or
/// kNone; under the lock.
std::size_t StaleLocked(const Pool& pool) {
    for (std::size_t i = 0; i < pool.ready_count; ++i) {
        if (pool.ready[i]->stack_size != pool.kept_size) {
            return i;
        }
    }
    return kNone;
}

/// Takes the spare at place i out of the pool; under the lock.
SpareThread* RemoveLocked(Pool& pool, std::size_t i) {
    SpareThread* const spare = pool.ready[i];
    pool.ready[i] = pool.ready[--pool.ready_count];
    return spare;
}

/// A spare of the size that has set up and sleeps, taken out of the pool,
/// or null; under the lock. One still setting up is left alone: on a busy
/// machine it may wait long for a processor, longer than a host thread
/// started by the create.
SpareThread* PopReadyLocked(Pool& pool, std::uint64_t size) {
    const std::size_t i = AsleepLocked(pool, size);
    return i != kNone ? RemoveLocked(pool, i) : nullptr;
}

bool SparesWantedLocked(const Pool& pool) {
    return pool.kept_size != 0 && !pool.start_failed && pool.ready_count + pool.starting < kSpares &&
           (pool.busy.load(std::memory_order_relaxed) || pool.awaiting != 0);
}

/// Whether the refill thread has anything to do: spares to end or start, or
/// record memory to prepare.
bool NeedsRefillLocked(const Pool& pool) {
    return StaleLocked(pool) != kNone || SparesWantedLocked(pool) || RecordMemoryWanted();
}

void* SpareMain(void* argument) {
    auto* const spare = static_cast<SpareThread*>(argument);
    // What HostStart does first on a fresh host thread, done ahead of the
    // record; HostStart then finds both in place. Where either failed,
    // HostStart tries again and stops the process as it would anyway.
    AttachPooledStacksFaultStack(spare->stack_low);
    Platform::PointGsAtThreadSlots();
    std::uint32_t state = kWaiting;
    if (spare->state.compare_exchange_strong(state, kAsleep, std::memory_order_acquire)) {
        state = kAsleep;
        Pool& pool = ThePool();
        const std::lock_guard guard(pool.lock);
        pool.spare_ready.notify_all();
    }
    while (state == kAsleep) {
        FutexWait(spare->state, kAsleep);
        state = spare->state.load(std::memory_order_acquire);
    }
    if (state == kRetired) {
        return nullptr;
    }
    return HostStart(spare->record);
}

/// Starts a spare on a pooled stack of the size and puts it in the pool, or
/// notes that no stack or host thread could be had. The caller holds the
/// lock, which this lets go of while the thread is created.
void StartSpareLocked(Pool& pool, std::unique_lock<std::mutex>& guard, std::uint64_t size) {
    ++pool.starting;
    guard.unlock();
    const std::uint64_t low = TakeStack(size);
    SpareThread* spare = nullptr;
    int result = -1;
    if (low != 0) {
        spare = ::new (reinterpret_cast<void*>(low)) SpareThread;
        spare->stack_low = low;
        spare->stack_size = size;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        result = pthread_attr_setstack(&attr, reinterpret_cast<void*>(low), size);
        if (result == 0) {
            result = pthread_create(&spare->thread, &attr, SpareMain, spare);
        }
        pthread_attr_destroy(&attr);
        if (result != 0) {
            GiveStack(low, size);
        }
    }
    guard.lock();
    --pool.starting;
    if (result == 0) {
        pool.ready[pool.ready_count++] = spare;
    } else {
        pool.start_failed = true;
    }
    pool.spare_ready.notify_all();
}

/// Ends a spare taken out of the pool and takes its stack back.
void Retire(SpareThread* spare) {
    const pthread_t thread = spare->thread;
    const std::uint64_t low = spare->stack_low;
    const std::uint64_t size = spare->stack_size;
    Tell(spare, kRetired);
    pthread_join(thread, nullptr);
    GiveStack(low, size);
}

/// The refill thread: never runs guest code and has no record. The spares
/// it starts begin with its signal mask, priority and affinity, so it sets
/// the first two back to what the process started with.
void* RefillMain(void*) {
    pthread_sigmask(SIG_SETMASK, &start_state.mask, nullptr);
    if (sched_getscheduler(0) != SCHED_OTHER) {
        sched_param param{};
        sched_setscheduler(0, SCHED_OTHER, &param);
    }
    if (Platform::CurrentThreadNice() != start_state.nice) {
        Platform::SetCurrentThreadNice(start_state.nice);
    }
    // A new host thread starts with its creator's GS base, which reaches the
    // creator's slot block; neither this thread nor a spare before it points
    // GS at its own block may reach that.
    if (Platform::GetGsBase().value_or(0) != 0) {
        Platform::SetGsBase(0);
    }
    runtime_fault_attach_new_thread();
    Platform::SetCurrentThreadName("qm-spares");

    Pool& pool = ThePool();
    std::unique_lock guard(pool.lock);
    for (;;) {
        if (const std::size_t i = StaleLocked(pool); i != kNone) {
            SpareThread* const stale = RemoveLocked(pool, i);
            guard.unlock();
            Retire(stale);
            guard.lock();
            continue;
        }
        if (SparesWantedLocked(pool)) {
            StartSpareLocked(pool, guard, pool.kept_size);
            continue;
        }
        if (RecordMemoryWanted()) {
            guard.unlock();
            PrepareRecordMemory();
            guard.lock();
            continue;
        }
        // Marked asleep under the lock: a create that finds work after this
        // finds the mark and wakes the thread; one that found it before has
        // been seen by the checks above.
        pool.refill_state.store(kAsleep, std::memory_order_relaxed);
        guard.unlock();
        FutexWait(pool.refill_state, kAsleep);
        guard.lock();
    }
}

/// Wakes the refill thread if it sleeps; called without the lock.
void WakeRefill(Pool& pool) {
    if (pool.refill_state.exchange(kWaiting, std::memory_order_acq_rel) == kAsleep) {
        FutexWake(pool.refill_state);
    }
}

bool StartRefillThread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kRefillStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int result = pthread_create(&thread, &attr, RefillMain, nullptr);
    pthread_attr_destroy(&attr);
    return result == 0;
}

} // namespace

SpareThread* TakeSpareThread(std::uint64_t host_stack_size) {
    if (!Enabled()) {
        return nullptr;
    }
    Pool& pool = ThePool();
    const std::lock_guard guard(pool.lock);
    // The refill thread learns of a new kept size from RefillSpareThreads,
    // once this Create has taken its own stack.
    const bool newly_kept = host_stack_size == pool.last_size && host_stack_size != pool.kept_size;
    if (newly_kept) {
        pool.kept_size = host_stack_size;
    }
    pool.last_size = host_stack_size;
    if (host_stack_size != pool.kept_size || newly_kept) {
        return nullptr;
    }
    if (pool.busy.load(std::memory_order_relaxed) && ++pool.since_probe >= kProbeEvery) {
        pool.since_probe = 0;
        return nullptr;
    }
    // Without one, Create starts a host thread itself rather than wait for
    // the refill thread, which may not even be running: under load that
    // wait can last far longer than a start.
    return PopReadyLocked(pool, host_stack_size);
}

void StartOnSpareThread(SpareThread* spare, RuntimeThread* record) {
    spare->record = record;
    Tell(spare, kHandedOver);
}

void RefillSpareThreads() {
    if (!Enabled()) {
        return;
    }
    Pool& pool = ThePool();
    // On an idle machine a new host thread starts about as soon as a woken
    // spare would run, and the spare's sleep and wake and the refill
    // thread's cost CPU time for nothing: spares still waiting are handed
    // out, but none are started.
    if (!pool.busy.load(std::memory_order_relaxed)) {
        return;
    }
    {
        std::unique_lock guard(pool.lock);
        pool.start_failed = false;
        if (pool.refill_running) {
            const bool needed = NeedsRefillLocked(pool);
            guard.unlock();
            if (needed) {
                WakeRefill(pool);
            }
            return;
        }
        pool.refill_running = true;
    }
    if (!StartRefillThread()) {
        const std::lock_guard guard(pool.lock);
        pool.refill_running = false;
    }
}

bool AwaitSpareThread(std::uint64_t host_stack_size) {
    if (!Enabled()) {
        return false;
    }
    Pool& pool = ThePool();
    std::unique_lock guard(pool.lock);
    if (pool.kept_size != host_stack_size || pool.start_failed) {
        return false;
    }
    if (AsleepLocked(pool, host_stack_size) != kNone) {
        return true;
    }
    ++pool.awaiting;
    if (!pool.refill_running) {
        pool.refill_running = true;
        guard.unlock();
        const bool started = StartRefillThread();
        guard.lock();
        if (!started) {
            pool.refill_running = false;
            --pool.awaiting;
            return false;
        }
    } else {
        guard.unlock();
        WakeRefill(pool);
        guard.lock();
    }
    bool found = false;
    for (;;) {
        if (pool.kept_size != host_stack_size || pool.start_failed || !pool.refill_running) {
            break;
        }
        if (AsleepLocked(pool, host_stack_size) != kNone) {
            found = true;
            break;
        }
        pool.spare_ready.wait(guard);
    }
    --pool.awaiting;
    return found;
}

std::uint64_t HostStartClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

bool HostStartsFindTheMachineBusy() {
    return ThePool().busy.load(std::memory_order_relaxed);
}

void NoteHostThreadStart(std::uint64_t asked_at) {
    if (asked_at == 0 || !Enabled()) {
        return;
    }
    const std::uint64_t now = HostStartClock();
    Pool& pool = ThePool();
    // Races between starting threads only delay a change of state by a
    // start or two.
    if (now - asked_at >= kSlowStartNs) {
        pool.quick_starts.store(0, std::memory_order_relaxed);
        if (!pool.busy.load(std::memory_order_relaxed) &&
            pool.slow_starts.fetch_add(1, std::memory_order_relaxed) + 1 >= kSlowStartsToRefill) {
            pool.busy.store(true, std::memory_order_relaxed);
            pool.slow_starts.store(0, std::memory_order_relaxed);
        }
    } else {
        if (pool.slow_starts.load(std::memory_order_relaxed) != 0) {
            pool.slow_starts.store(0, std::memory_order_relaxed);
        }
        if (pool.busy.load(std::memory_order_relaxed) &&
            pool.quick_starts.fetch_add(1, std::memory_order_relaxed) + 1 >= kQuickStartsToStop) {
            pool.busy.store(false, std::memory_order_relaxed);
            pool.quick_starts.store(0, std::memory_order_relaxed);
        }
    }
}

} // namespace Runtime::Thread
