/*
 * Implements counting semaphores for guest threads on one shared mutex and one condition variable
 * per blocked thread. Lookups go through Find, which indexes a vector by id while the mutex is
 * held. A wait that finds too few units puts a stack-allocated Waiter on the semaphore's queue and
 * sleeps; signal, cancel or delete takes it off, stores its result and wakes it. The waker settles
 * the outcome, units included, before the sleeper runs again. A deleted record loses its id at
 * once but stays allocated until the last thread has left its wait.
 */
#include "runtime/kernel/semaphore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <pthread.h>
#include <vector>

#include "runtime/console_errno.h"
#include "runtime/kernel/sync_common.h"
#include "runtime/library_table.h"
#include "runtime/immortal.h"

namespace {

using namespace Runtime::Sync;
namespace CE = Runtime::ConsoleErrno;

constexpr std::int32_t kNoSuchSema = CE::KernelError(CE::kESRCH);
constexpr std::int32_t kInvalid = CE::KernelError(CE::kEINVAL);
constexpr std::int32_t kNoMemory = CE::KernelError(CE::kENOMEM);
constexpr std::int32_t kTimedOut = CE::KernelError(CE::kETIMEDOUT);
constexpr std::int32_t kCancelled = CE::KernelError(CE::kECANCELED);
// Given to threads that were blocked when the semaphore was deleted; a call made afterwards finds
// no record and gets kNoSuchSema.
constexpr std::int32_t kDeleted = CE::KernelError(CE::kEACCES);

/// Lives on the waiting thread's stack; it leaves the queue (by a waker or by
/// its own time-out) before the wait returns.
struct Waiter {
    std::int32_t need = 0;
    // Written under the lock before woken is set: 0, kCancelled, kDeleted or kTimedOut.
    std::int32_t result = 0;
    // The wait loop tests this flag rather than trusting the wait call's return, so a spurious
    // wake-up just sleeps again.
    bool woken = false;
    pthread_cond_t cond;
    Waiter* next = nullptr;
};

struct Sema {
    std::uint32_t id = 0;
    std::uint32_t attributes = 0;
    // Stays between 0 and maximum_count: takers check it before subtracting and signal refuses an
    // excess.
    std::int32_t count = 0;
    std::int32_t initial_count = 0;
    std::int32_t maximum_count = 0;
    // Threads that have queued and not yet left BlockingWait, including those already woken and
    // off the queue.
    std::uint32_t waiters_inside = 0;
    bool deleted = false;
    Waiter* queue = nullptr;
};

struct Library {
    /// Guards everything here and is the mutex of every waiter's condition.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    std::vector<Sema*> by_id;
    std::uint32_t next_id = 1;
    // acquired counts successful waits and polls, signaled counts accepted calls; neither counts
    // units. timed_out includes waits with a zero timeout but not failed polls.
    std::uint64_t created = 0, deleted = 0, acquired = 0, signaled = 0, timed_out = 0;
    bool trace_read = false;
    bool trace = false;
};

Library& TheLibrary() {
    return Runtime::Immortal<Library>();
}

class Guard {
public:
    explicit Guard(pthread_mutex_t& mutex) : mutex_(mutex) { ::pthread_mutex_lock(&mutex_); }
    ~Guard() { ::pthread_mutex_unlock(&mutex_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    pthread_mutex_t& mutex_;
};

void CheckHost(int error) {
    if (error != 0) {
        StopProcess(21, "STOP: semaphore host error %d\n", error);
    }
}

// Realtime, because a condition variable initialised with default attributes measures its
// timed-wait deadlines on that clock.
std::int64_t RealtimeNs() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        StopProcess(1, "clock_gettime: %s\n", std::strerror(errno));
    }
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

/// The semaphore with that id; lock must be held.
Sema* Find(std::uint32_t id) {
    Library& library = TheLibrary();
    return id < library.by_id.size() ? library.by_id[id] : nullptr;
}

/// Runs the body on the semaphore with that id, under lock; no such
/// semaphore gives 0x80020003.
template <typename Body>
std::int32_t WithSema(std::uint32_t id, Body&& body) {
    Library& library = TheLibrary();
    // A body that blocks does so in a condition wait, which releases this mutex while it sleeps,
    // so other calls can proceed and wake it.
    Guard guard(library.lock);
    Sema* sema = Find(id);
    return sema != nullptr ? body(library, *sema) : kNoSuchSema;
}

// A need above the maximum could never be met. With a maximum of 5, needs 1 to 5 pass while 0 and
// 6 fail.
constexpr bool ValidNeed(const Sema& sema, std::int32_t need) {
    return need > 0 && need <= sema.maximum_count;
}

void Unqueue(Sema& sema, Waiter* waiter) {
    for (Waiter** link = &sema.queue; *link != nullptr; link = &(*link)->next) {
        if (*link == waiter) {
            *link = waiter->next;
            return;
        }
    }
}

/// Empties the queue, waking every waiter with the result; lock must be held.
std::int32_t WakeAll(Sema& sema, std::int32_t result) {
    std::int32_t woken = 0;
    while (Waiter* waiter = sema.queue) {
        // The Waiter sits on the sleeper's stack; it stays valid here because the sleeper cannot
        // return without the lock.
        sema.queue = waiter->next;
        waiter->result = result;
        waiter->woken = true;
        CheckHost(::pthread_cond_signal(&waiter->cond));
        ++woken;
    }
    return woken;
}

/// Queues the caller and sleeps until a signal, cancel, delete or its own
/// deadline sets its result; lock is held on entry and on return.
std::int32_t BlockingWait(Library& library, Sema& sema, std::uint32_t id, std::int32_t need, std::uint32_t* timeout) {
    if (library.trace) {
        std::fprintf(stderr, "Runtime: blocking wait on semaphore %u (need %d, count %d)\n", id, need,
                     sema.count);
    }

    Waiter waiter;
    waiter.need = need;
    CheckHost(::pthread_cond_init(&waiter.cond, nullptr));
    Waiter** tail = &sema.queue;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = &waiter;
    ++sema.waiters_inside;

    std::int64_t deadline_ns = 0;
    timespec deadline{};
    if (timeout != nullptr) {
        // Widened before multiplying: the largest timeout, 4294967295 microseconds, is about
        // 4.3e12 nanoseconds. A single absolute deadline also keeps repeated wake-ups from
        // stretching the wait.
        deadline_ns = RealtimeNs() + static_cast<std::int64_t>(*timeout) * 1000;
        deadline.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
        deadline.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
    }
    while (!waiter.woken) {
        const int error = timeout != nullptr ? ::pthread_cond_timedwait(&waiter.cond, &library.lock, &deadline)
                                             : ::pthread_cond_wait(&waiter.cond, &library.lock);
        if (error == ETIMEDOUT) {
            // The limit can pass while a waker holds the lock. If woken is already set, the
            // waker's result stands, since a signal has by then deducted the units; only a waiter
            // still queued times out.
            if (!waiter.woken) {
                Unqueue(sema, &waiter);
                waiter.result = kTimedOut;
                waiter.woken = true;
                ++library.timed_out;
            }
        } else {
            CheckHost(error);
        }
    }
    if (waiter.result == 0) {
        ++library.acquired;
    }
    if (timeout != nullptr) {
        // Success writes back the microseconds left: 5000 allowed and served after 2000 leaves
        // about 3000. Any other result, or a deadline already past, writes 0.
        const std::int64_t now = RealtimeNs();
        *timeout = waiter.result == 0 && deadline_ns > now ? static_cast<uint32_t>((deadline_ns - now) / 1000) : 0;
    }
    CheckHost(::pthread_cond_destroy(&waiter.cond));
    // sema may be gone after this step, so nothing below may touch it; the result comes from this
    // thread's own Waiter.
    if (--sema.waiters_inside == 0 && sema.deleted) {
        delete &sema;
    }
    return waiter.result;
}

const runtime_export kImports[] = {
    {"188x57JYp0g#p#J", reinterpret_cast<void*>(&sceKernelCreateSema)},
    {"Zxa0VhQVTsk#p#J", reinterpret_cast<void*>(&sceKernelWaitSema)},
    {"4czppHBiriw#p#J", reinterpret_cast<void*>(&sceKernelSignalSema)},
    {"12wOHk8ywb0#p#J", reinterpret_cast<void*>(&sceKernelPollSema)},
    {"4DM06U2BNEY#p#J", reinterpret_cast<void*>(&sceKernelCancelSema)},
    {"R1Jvn8bSCW8#p#J", reinterpret_cast<void*>(&sceKernelDeleteSema)},
};

} // namespace

extern "C" {

int32_t sceKernelCreateSema(uint32_t* id_out, const char* name, uint32_t attributes, int32_t initial_count,
                            int32_t maximum_count, const void* options) {
    if (initial_count > maximum_count || id_out == nullptr || name == nullptr || attributes > 2 ||
        initial_count < 0 || maximum_count <= 0) {
        return kInvalid;
    }
    if (options != nullptr) {
        StopProcess(21, "STOP: semaphore options are not implemented\n");
    }
    auto* sema = new (std::nothrow) Sema;
    if (sema == nullptr) {
        return kNoMemory;
    }
    Library& library = TheLibrary();
    Guard guard(library.lock);
    // Refuses the last value, because next_id would then wrap to 0 and ids would start to repeat.
    if (library.next_id == 0xFFFFFFFFu) {
        delete sema;
        return CE::KernelError(CE::kENOSPC);
    }
    const std::uint32_t id = library.next_id;
    if (id >= library.by_id.size()) {
        // Starts at 256 slots and doubles until the id fits: id 256 in a table of 256 grows it to
        // 512. The id is used up only after this succeeds, so a failed resize costs none.
        std::size_t size = library.by_id.empty() ? 256 : library.by_id.size();
        while (size <= id) {
            size *= 2;
        }
        try {
            library.by_id.resize(size, nullptr);
        } catch (const std::bad_alloc&) {
            delete sema;
            return kNoMemory;
        }
    }
    // Read once, by the first create to get this far. No wait can block before a semaphore exists,
    // so trace is settled before BlockingWait looks at it.
    if (!library.trace_read) {
        library.trace_read = true;
        library.trace = std::getenv("QM_TRACE_SEMA") != nullptr;
    }
    ++library.next_id;
    sema->id = id;
    sema->attributes = attributes;
    sema->count = initial_count;
    sema->initial_count = initial_count;
    sema->maximum_count = maximum_count;
    library.by_id[id] = sema;
    *id_out = id;
    ++library.created;
    std::printf("Runtime: semaphore id=%u, attr=%u, initial=%d, max=%d\n", id, attributes, initial_count,
                maximum_count);
    return 0;
}

int32_t sceKernelWaitSema(uint32_t id, int32_t need, uint32_t* timeout) {
    return WithSema(id, [&](Library& library, Sema& sema) -> std::int32_t {
        if (!ValidNeed(sema, need)) {
            return kInvalid;
        }
        // Units go to whoever asks while they suffice, even past queued waiters
        // that need more.
        if (sema.count >= need) {
            sema.count -= need;
            ++library.acquired;
            return 0;
        }
        if (timeout != nullptr && *timeout == 0) {
            ++library.timed_out;
            return kTimedOut;
        }
        return BlockingWait(library, sema, id, need, timeout);
    });
}

int32_t sceKernelSignalSema(uint32_t id, int32_t count) {
    return WithSema(id, [&](Library& library, Sema& sema) -> std::int32_t {
        // Subtracting from the maximum avoids the overflow an addition could cause. With maximum
        // 10 and count 8, a signal of 3 fails because only 2 fit, and nothing changes.
        if (count <= 0 || count > sema.maximum_count - sema.count) {
            return kInvalid;
        }
        sema.count += count;
        ++library.signaled;
        // Waiters whose need is not covered keep their places; later, smaller
        // needs may still be served.
        Waiter** link = &sema.queue;
        // If count rises from 0 to 2 and the queued needs are 3, 1 and 1, the first stays queued
        // and the other two are served, leaving count 0.
        while (Waiter* waiter = *link) {
            if (waiter->need > sema.count) {
                link = &waiter->next;
                continue;
            }
            // The units are taken here on the waiter's behalf, so no other caller can grab them
            // before it wakes.
            sema.count -= waiter->need;
            *link = waiter->next;
            waiter->result = 0;
            waiter->woken = true;
            CheckHost(::pthread_cond_signal(&waiter->cond));
        }
        return 0;
    });
}

int32_t sceKernelPollSema(uint32_t id, int32_t need) {
    return WithSema(id, [&](Library& library, Sema& sema) -> std::int32_t {
        if (!ValidNeed(sema, need)) {
            return kInvalid;
        }
        if (sema.count < need) {
            return CE::KernelError(CE::kEBUSY);
        }
        sema.count -= need;
        ++library.acquired;
        return 0;
    });
}

int32_t sceKernelCancelSema(uint32_t id, int32_t new_count, int32_t* woken_out) {
    return WithSema(id, [&](Library& library, Sema& sema) -> std::int32_t {
        if (new_count > sema.maximum_count) {
            return kInvalid;
        }
        // Waiters leave with kCancelled and take no units; the count set below is for later calls.
        const std::int32_t woken = WakeAll(sema, kCancelled);
        if (woken_out != nullptr) {
            *woken_out = woken;
        }
        sema.count = new_count < 0 ? sema.initial_count : new_count;
        return 0;
    });
}

int32_t sceKernelDeleteSema(uint32_t id) {
    return WithSema(id, [&](Library& library, Sema& sema) -> std::int32_t {
        // Clearing the slot hides the semaphore from new calls, while threads still inside a wait
        // keep their reference to the record.
        library.by_id[id] = nullptr;
        sema.deleted = true;
        ++library.deleted;
        WakeAll(sema, kDeleted);
        // With threads still inside a wait, the last one out frees the record.
        if (sema.waiters_inside == 0) {
            delete &sema;
        }
        return 0;
    });
}

void* runtime_sema_resolve(const char* import_name) {
    return runtime_lookup(kImports, import_name);
}

void runtime_sema_report(void) {
    Library& library = TheLibrary();
    Guard guard(library.lock);
    std::printf("Runtime: semaphores created=%zu, deleted=%zu, acquired=%zu, signals=%zu, timeouts=%zu\n",
                static_cast<size_t>(library.created), static_cast<size_t>(library.deleted),
                static_cast<size_t>(library.acquired), static_cast<size_t>(library.signaled),
                static_cast<size_t>(library.timed_out));
}

// Counts the queue itself, so a thread that has been woken but has not yet returned is no longer
// included.
uint32_t runtime_sema_waiters(uint32_t id) {
    Library& library = TheLibrary();
    Guard guard(library.lock);
    const Sema* sema = Find(id);
    std::uint32_t count = 0;
    for (const Waiter* waiter = sema != nullptr ? sema->queue : nullptr; waiter != nullptr; waiter = waiter->next) {
        ++count;
    }
    return count;
}

} // extern "C"

namespace Runtime::Sync {

int32_t SemaCount(uint32_t id) {
    Library& library = TheLibrary();
    Guard guard(library.lock);
    const Sema* sema = Find(id);
    return sema != nullptr ? sema->count : -1;
}

// With 0xFFFFFFFF here, the next otherwise valid create fails with the ENOSPC code.
void SemaSetNextIdForTest(uint32_t id) {
    Library& library = TheLibrary();
    Guard guard(library.lock);
    library.next_id = id;
}

} // namespace Runtime::Sync
