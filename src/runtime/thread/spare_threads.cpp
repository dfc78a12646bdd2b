// The pool of spare host threads and the refill thread that keeps it full.

#include "runtime/thread/spare_threads.h"

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <linux/futex.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/guest_tls.h"
#include "platform/thread.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread_internal.h"

namespace Runtime::Thread {
namespace {

constexpr std::size_t kSpares = 2;
constexpr std::size_t kRefillStack = 256 * 1024;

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
    static const bool enabled = [] {
        const char* setting = std::getenv("QM_SPARE_THREADS");
        return setting == nullptr || setting[0] != '0';
    }();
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
    return pool.kept_size != 0 && !pool.start_failed && pool.ready_count + pool.starting < kSpares;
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
    runtime_fault_attach_new_thread();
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
    {
        std::unique_lock guard(pool.lock);
        pool.start_failed = false;
        if (pool.refill_running) {
            const bool needed = NeedsRefillLocked(pool);
            guard.unlock();
            if (needed && pool.refill_state.exchange(kWaiting, std::memory_order_acq_rel) == kAsleep) {
                FutexWake(pool.refill_state);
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
    for (;;) {
        if (pool.kept_size != host_stack_size || pool.start_failed || !pool.refill_running) {
            return false;
        }
        if (AsleepLocked(pool, host_stack_size) != kNone) {
            return true;
        }
        pool.spare_ready.wait(guard);
    }
}

} // namespace Runtime::Thread
