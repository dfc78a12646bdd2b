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

QM_HOT_TLS std::uint32_t cond_wait_pending = 0;
QM_HOT_TLS std::uint32_t cond_wait_until_pending = 0;
QM_HOT_TLS std::uint32_t cond_signal_pending = 0;
QM_HOT_TLS std::uint32_t cond_broadcast_pending = 0;

/// The host condition variable with the number of threads inside a wait on
/// it. The host's destroy blocks for as long as a thread waits, so destroy
/// refuses with busy instead while the count is not 0.
struct HostCond {
    pthread_cond_t cond;
    std::atomic<std::uint32_t> waiters{0};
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

/// The host condition behind a word, creating a statically initialised one.
std::int32_t EnsureCond(std::uint64_t* word, HostCond*& host) {
    if (word == nullptr) {
        return kInvalid;
    }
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
    return 0;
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

/// Waits on the host condition, until the deadline when one is given.
int HostWait(HostCond* cond, pthread_mutex_t* mutex, const timespec* deadline) {
    cond->waiters.fetch_add(1, std::memory_order_relaxed);
    const int error = deadline == nullptr ? ::pthread_cond_wait(&cond->cond, mutex)
                                          : ::pthread_cond_timedwait(&cond->cond, mutex, deadline);
    cond->waiters.fetch_sub(1, std::memory_order_release);
    return error;
}

/// Wait, until the deadline when one is given.
std::int32_t Wait(uint64_t* condition, uint64_t* mutex, const timespec* deadline) {
    HostCond* cond = nullptr;
    if (const std::int32_t result = EnsureCond(condition, cond); result != 0) {
        return result;
    }
    pthread_mutex_t* host_mutex = nullptr;
    if (const std::int32_t result = LockedMutexOf(mutex, host_mutex); result != 0) {
        return result;
    }
    CountHot(deadline == nullptr ? cond_wait_pending : cond_wait_until_pending, waits);
    const int error = HostWait(cond, host_mutex, deadline);
    if (error == ETIMEDOUT) {
        return kTimedOut;
    }
    return TranslateHostError(error, kStopFormat);
}

/// Signal or broadcast, counted in the given tally.
std::int32_t WakeWith(std::uint64_t* condition, int (*host_wake)(pthread_cond_t*), std::uint32_t& pending) {
    HostCond* cond = nullptr;
    if (const std::int32_t result = EnsureCond(condition, cond); result != 0) {
        return result;
    }
    CountHot(pending, wakeups);
    return TranslateHostError(host_wake(&cond->cond), kStopFormat);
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
    const std::uint64_t value = LoadWord(condition);
    if (IsStatic(value)) {
        return 0;
    }
    auto* host = reinterpret_cast<HostCond*>(value);
    if (host->waiters.load(std::memory_order_acquire) != 0) {
        return CE::KernelError(CE::kEBUSY);
    }
    if (const std::int32_t result = TranslateHostError(::pthread_cond_destroy(&host->cond), kStopFormat);
        result != 0) {
        return result;
    }
    delete host;
    // 0, not a destroyed marker: a later use creates a new condition.
    StoreWord(condition, 0);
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
