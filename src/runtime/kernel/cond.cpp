#include <cerrno>
#include <new>

#include "runtime/console_errno.h"
#include "runtime/kernel/mutex.h"
#include "runtime/kernel/mutex_internal.h"

namespace {

using namespace Runtime::Sync;
using namespace Runtime::Sync::MutexState;
namespace CE = Runtime::ConsoleErrno;

constexpr std::int32_t kInvalid = CE::KernelError(CE::kEINVAL);
constexpr std::int32_t kTimedOut = CE::KernelError(CE::kETIMEDOUT);

QM_HOT_TLS std::uint8_t cond_wait_pending = 0;
QM_HOT_TLS std::uint8_t cond_wait_until_pending = 0;
QM_HOT_TLS std::uint8_t cond_signal_pending = 0;
QM_HOT_TLS std::uint8_t cond_broadcast_pending = 0;

/// The host condition variable with the number of threads inside a call on
/// it. The host's destroy blocks for as long as a thread waits, so destroy
/// refuses with busy instead while the count is not 0.
struct HostCond {
    pthread_cond_t cond;
    std::atomic<std::uint32_t> users{0};
};

/// Orders taking the object behind a condition word against destroy freeing
/// it: a caller reads the word and counts itself among the object's users
/// under the word's stripe, and destroy checks the count and clears the word
/// under the same stripe. Stripes are picked by the word's address.
struct alignas(64) Stripe {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};
constexpr std::size_t kStripes = 64;
Stripe stripes[kStripes];

pthread_mutex_t& StripeOf(const std::uint64_t* word) {
    return stripes[(reinterpret_cast<std::uintptr_t>(word) >> 3) % kStripes].lock;
}

class StripeGuard {
public:
    explicit StripeGuard(const std::uint64_t* word) : lock_(StripeOf(word)) { ::pthread_mutex_lock(&lock_); }
    ~StripeGuard() { ::pthread_mutex_unlock(&lock_); }
    StripeGuard(const StripeGuard&) = delete;
    StripeGuard& operator=(const StripeGuard&) = delete;

private:
    pthread_mutex_t& lock_;
};

std::int32_t CreateCond(std::uint64_t* word) {
    auto* host = new (std::nothrow) HostCond;
    if (host == nullptr) {
        return CE::KernelError(CE::kENOMEM);
    }
    if (const int error = ::pthread_cond_init(&host->cond, nullptr); error != 0) {
        delete host;
        return TranslateHostError(error, kStopFormat);
    }
    StoreWord(word, reinterpret_cast<std::uint64_t>(host));
    conds.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

/// The host condition behind a word, creating a statically initialised one,
/// counted among its users: destroy refuses with busy until ReleaseCond.
std::int32_t AcquireCond(std::uint64_t* word, HostCond*& host) {
    if (word == nullptr) {
        return kInvalid;
    }
    const StripeGuard stripe(word);
    std::uint64_t value = LoadWord(word);
    if (IsStatic(value)) {
        ::pthread_mutex_lock(&static_init);
        std::int32_t result = 0;
        if (IsStatic(LoadWord(word))) {
            result = CreateCond(word);
        }
        value = LoadWord(word);
        ::pthread_mutex_unlock(&static_init);
        if (result != 0) {
            return result;
        }
    }
    host = reinterpret_cast<HostCond*>(value);
    host->users.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

/// Ends a use taken by AcquireCond; the object may be freed right after.
void ReleaseCond(HostCond* host) {
    host->users.fetch_sub(1, std::memory_order_release);
}

/// A mutex word below 3 is static and never locked, or destroyed.
std::int32_t LockedMutexOf(const std::uint64_t* word, pthread_mutex_t*& host) {
    if (word == nullptr) {
        return kInvalid;
    }
    const std::uint64_t value = LoadWord(word);
    if (value <= kDestroyedMutex) {
        return kInvalid;
    }
    host = reinterpret_cast<pthread_mutex_t*>(value);
    return 0;
}

/// Wait, until the deadline when one is given.
std::int32_t Wait(uint64_t* condition, uint64_t* mutex, const timespec* deadline) {
    HostCond* cond = nullptr;
    if (const std::int32_t result = AcquireCond(condition, cond); result != 0) {
        return result;
    }
    pthread_mutex_t* host_mutex = nullptr;
    if (const std::int32_t result = LockedMutexOf(mutex, host_mutex); result != 0) {
        ReleaseCond(cond);
        return result;
    }
    CountHot(deadline == nullptr ? cond_wait_pending : cond_wait_until_pending, waits);
    const int error = deadline == nullptr ? ::pthread_cond_wait(&cond->cond, host_mutex)
                                          : ::pthread_cond_timedwait(&cond->cond, host_mutex, deadline);
    ReleaseCond(cond);
    if (error == ETIMEDOUT) {
        return kTimedOut;
    }
    return TranslateHostError(error, kStopFormat);
}

/// Signal or broadcast, counted in the given tally.
std::int32_t WakeWith(std::uint64_t* condition, int (*host_wake)(pthread_cond_t*), std::uint8_t& pending) {
    HostCond* cond = nullptr;
    if (const std::int32_t result = AcquireCond(condition, cond); result != 0) {
        return result;
    }
    CountHot(pending, wakeups);
    const int error = host_wake(&cond->cond);
    ReleaseCond(cond);
    return TranslateHostError(error, kStopFormat);
}

} // namespace

extern "C" {

int32_t scePthreadCondInit(uint64_t* condition, const void* attributes, const char* name) {
    if (condition == nullptr) {
        return kInvalid;
    }
    return CreateCond(condition);
}

int32_t scePthreadCondDestroy(uint64_t* condition) {
    if (condition == nullptr) {
        return kInvalid;
    }
    HostCond* host = nullptr;
    {
        const StripeGuard stripe(condition);
        const std::uint64_t value = LoadWord(condition);
        if (IsStatic(value)) {
            return 0;
        }
        host = reinterpret_cast<HostCond*>(value);
        if (host->users.load(std::memory_order_acquire) != 0) {
            return CE::KernelError(CE::kEBUSY);
        }
        if (const std::int32_t result = TranslateHostError(::pthread_cond_destroy(&host->cond), kStopFormat);
            result != 0) {
            return result;
        }
        // 0, not a destroyed marker: a later use creates a new condition.
        StoreWord(condition, 0);
    }
    // No caller can reach the object any more: the word no longer names it.
    delete host;
    return 0;
}

int32_t scePthreadCondWait(uint64_t* condition, uint64_t* mutex) {
    return Wait(condition, mutex, nullptr);
}

int32_t scePthreadCondTimedwait(uint64_t* condition, uint64_t* mutex, uint32_t microseconds) {
    timespec deadline{};
    if (!DeadlineAfterMicros(microseconds, deadline)) {
        return kInvalid;
    }
    return Wait(condition, mutex, &deadline);
}

int32_t scePthreadCondSignal(uint64_t* condition) {
    return WakeWith(condition, ::pthread_cond_signal, cond_signal_pending);
}

int32_t scePthreadCondBroadcast(uint64_t* condition) {
    return WakeWith(condition, ::pthread_cond_broadcast, cond_broadcast_pending);
}

int posix_pthread_cond_init(uint64_t* condition, const void* attributes) {
    return PosixForm(scePthreadCondInit(condition, attributes, nullptr));
}
int posix_pthread_cond_destroy(uint64_t* condition) {
    return PosixForm(scePthreadCondDestroy(condition));
}
int posix_pthread_cond_wait(uint64_t* condition, uint64_t* mutex) {
    return PosixForm(scePthreadCondWait(condition, mutex));
}

int posix_pthread_cond_timedwait(uint64_t* condition, uint64_t* mutex,
                                 const Runtime::Sync::GuestTimespec* deadline) {
    if (deadline == nullptr || deadline->nanoseconds > 999999999) {
        return CE::kEINVAL;
    }
    const timespec host_deadline{static_cast<time_t>(deadline->seconds),
                                 static_cast<long>(deadline->nanoseconds)};
    return PosixForm(Wait(condition, mutex, &host_deadline));
}

int posix_pthread_cond_signal(uint64_t* condition) {
    return PosixForm(scePthreadCondSignal(condition));
}
int posix_pthread_cond_broadcast(uint64_t* condition) {
    return PosixForm(scePthreadCondBroadcast(condition));
}

} // extern "C"
