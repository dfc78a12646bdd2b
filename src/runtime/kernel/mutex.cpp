#include "runtime/kernel/mutex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <sys/single_threaded.h>
#endif

#include "runtime/console_errno.h"
#include "runtime/kernel/mutex_internal.h"
#include "runtime/library_table.h"

namespace Runtime::Sync::MutexState {
pthread_mutex_t static_init = PTHREAD_MUTEX_INITIALIZER;
// Each total on a cache line of its own: threads add to them from time to
// time, and nothing else should move with them.
alignas(64) std::atomic<std::uint64_t> created{0}, locks{0}, unlocks{0}, conds{0}, waits{0}, wakeups{0};
} // namespace Runtime::Sync::MutexState

namespace {

using namespace Runtime::Sync;
using namespace Runtime::Sync::MutexState;
namespace CE = Runtime::ConsoleErrno;

constexpr std::int32_t kInvalid = CE::KernelError(CE::kEINVAL);
constexpr std::int32_t kNoMemory = CE::KernelError(CE::kENOMEM);
constexpr std::int32_t kTimedOut = CE::KernelError(CE::kETIMEDOUT);

QM_HOT_TLS std::uint8_t mutex_lock_pending = 0;
QM_HOT_TLS std::uint8_t mutex_trylock_pending = 0;
QM_HOT_TLS std::uint8_t mutex_timedlock_pending = 0;
QM_HOT_TLS std::uint8_t mutex_unlock_pending = 0;

/// The attribute block holds the console's mutex type.
struct Attributes {
    std::uint32_t type;
};

constexpr bool ValidType(std::uint32_t type) {
    return type >= 1 && type <= 4;
}

/// Console type 2 is recursive and 3 has no ownership checks; 1 (the
/// default) and 4 report relocking by the owner and unlocking by others.
int HostKind(std::uint32_t type) {
    switch (type) {
    case 2:
        return PTHREAD_MUTEX_RECURSIVE;
    case 3:
        return PTHREAD_MUTEX_NORMAL;
    default:
        return PTHREAD_MUTEX_ERRORCHECK;
    }
}

/// A host mutex on a cache line of its own, so that threads waiting on one
/// lock do not slow down the data next to it, nor the data it is next to.
struct alignas(64) HostMutex {
    pthread_mutex_t mutex;
};

std::int32_t CreateMutex(std::uint64_t* word, std::uint32_t type) {
    auto* block = new (std::nothrow) HostMutex;
    if (block == nullptr) {
        return kNoMemory;
    }
    pthread_mutex_t* host = &block->mutex;
    pthread_mutexattr_t attr;
    int error = ::pthread_mutexattr_init(&attr);
    if (error == 0) {
        error = ::pthread_mutexattr_settype(&attr, HostKind(type));
        if (error == 0) {
            error = ::pthread_mutex_init(host, &attr);
        }
        ::pthread_mutexattr_destroy(&attr);
    }
    if (error != 0) {
        delete block;
        return TranslateHostError(error, kStopFormat);
    }
    StoreWord(word, reinterpret_cast<std::uint64_t>(host));
    created.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

/// The word of a mutex pointer; null pointers and destroyed words are invalid.
std::int32_t ReadWord(const std::uint64_t* mutex, std::uint64_t& value) {
    if (mutex == nullptr) {
        return kInvalid;
    }
    value = LoadWord(mutex);
    return value == kDestroyedMutex ? kInvalid : 0;
}

/// The host mutex behind a word, creating a statically initialised one.
std::int32_t HostMutexOf(std::uint64_t* word, pthread_mutex_t*& host) {
    std::uint64_t value = 0;
    if (const std::int32_t result = ReadWord(word, value); result != 0) {
        return result;
    }
    if (IsStatic(value)) {
        ::pthread_mutex_lock(&static_init);
        value = LoadWord(word);
        std::int32_t result = 0;
        if (IsStatic(value)) {
            result = CreateMutex(word, 1);
            value = LoadWord(word);
        } else if (value == kDestroyedMutex) {
            result = kInvalid;
        }
        ::pthread_mutex_unlock(&static_init);
        if (result != 0) {
            return result;
        }
    }
    host = reinterpret_cast<pthread_mutex_t*>(value);
    return 0;
}

// The error-checking kind taken through its own lock word.
//
// A default guest mutex is the host library's error-checking kind, and the
// library reaches the lock of every kind through one dispatch on the kind.
// glibc publishes the mutex's fields (`__lock`, `__owner`, `__nusers`,
// `__kind`) and keeps one protocol on the lock word for all of its plain
// kinds: 0 free, 1 held, 2 held with waiters, taken by a compare-and-swap
// from 0 to 1 and given back by an exchange with 0 that wakes a waiter when
// it saw 2. The uncontended lock and unlock of that kind follow the same
// protocol here, inline, and leave every other case to the host library: a
// lock already held (it waits), a relock by the owner (it reports the
// deadlock), an unlock by another thread (it refuses) and an unlock with
// waiters (it wakes one). The host's condition variables and trylock keep
// working on the same mutex, since the fields stay as the library writes
// them. Whether this library keeps its fields so is checked once, on a mutex
// of its own; anywhere else every call goes to the library.
#if defined(__GLIBC__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define QM_MUTEX_WORD_PROTOCOL 1
#else
#define QM_MUTEX_WORD_PROTOCOL 0
#endif

#if defined(__GLIBC__)
bool SingleThreaded() {
    return __libc_single_threaded != 0;
}
#else
bool SingleThreaded() {
    return false;
}
#endif

/// The calling thread's kernel id, which the library keeps as the owner of
/// the mutexes it holds; read once per thread, forgotten in a forked child.
QM_HOT_TLS pid_t own_tid = 0;

void ForgetTidInChild() {
    own_tid = 0;
}

[[gnu::noinline, gnu::cold]] pid_t FetchTid() {
    own_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    return own_tid;
}

inline pid_t OwnTid() {
    const pid_t tid = own_tid;
    return tid != 0 ? tid : FetchTid();
}

#if QM_MUTEX_WORD_PROTOCOL
/// Locks and unlocks an error-checking mutex of the host library and looks
/// at the fields on the way: true when they hold what the protocol above
/// expects.
bool LibraryKeepsTheWordProtocol() {
    pthread_mutex_t probe = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
    const auto& d = probe.__data;
    if (d.__kind != PTHREAD_MUTEX_ERRORCHECK_NP || d.__lock != 0 || d.__owner != 0) {
        return false;
    }
    if (::pthread_mutex_lock(&probe) != 0) {
        return false;
    }
    const bool held = d.__lock == 1 && d.__owner == OwnTid() && d.__nusers == 1 &&
                      d.__kind == PTHREAD_MUTEX_ERRORCHECK_NP;
    const bool relock_refused = ::pthread_mutex_lock(&probe) == EDEADLK;
    if (::pthread_mutex_unlock(&probe) != 0) {
        return false;
    }
    const bool released = d.__lock == 0 && d.__owner == 0 && d.__nusers == 0;
    ::pthread_mutex_destroy(&probe);
    return held && relock_refused && released;
}
#else
bool LibraryKeepsTheWordProtocol() {
    return false;
}
#endif

const bool word_protocol = [] {
    if (!LibraryKeepsTheWordProtocol()) {
        return false;
    }
    ::pthread_atfork(nullptr, nullptr, ForgetTidInChild);
    return true;
}();

#if QM_MUTEX_WORD_PROTOCOL
/// The fields of an error-checking host mutex, or null when the host
/// library must take every call (another kind, or a library that keeps its
/// fields otherwise).
inline __pthread_mutex_s* ErrorcheckWords(pthread_mutex_t* host) {
    if (__builtin_expect(!word_protocol, 0) ||
        __builtin_expect(host->__data.__kind != PTHREAD_MUTEX_ERRORCHECK_NP, 0)) {
        return nullptr;
    }
    return &host->__data;
}

/// Takes a free error-checking mutex for the calling thread; false when the
/// host library must do it.
inline bool TakeFree(pthread_mutex_t* host) {
    __pthread_mutex_s* const words = ErrorcheckWords(host);
    if (words == nullptr) {
        return false;
    }
    auto& d = *words;
    const pid_t self = OwnTid();
    if (__builtin_expect(d.__owner == self, 0)) {
        return false;
    }
    if (SingleThreaded()) {
        if (__builtin_expect(d.__lock != 0, 0)) {
            return false;
        }
        d.__lock = 1;
    } else {
        int expected = 0;
        if (__builtin_expect(!__atomic_compare_exchange_n(&d.__lock, &expected, 1, false,
                                                          __ATOMIC_ACQUIRE, __ATOMIC_RELAXED),
                             0)) {
            return false;
        }
    }
    d.__owner = self;
    ++d.__nusers;
    return true;
}

/// Gives back an error-checking mutex the calling thread holds when nobody
/// waits for it; false when the host library must do it (another owner, or
/// waiters to wake), with the mutex as it was.
inline bool GiveBackUnwaited(pthread_mutex_t* host) {
    __pthread_mutex_s* const words = ErrorcheckWords(host);
    if (words == nullptr) {
        return false;
    }
    auto& d = *words;
    const pid_t self = OwnTid();
    if (__builtin_expect(d.__owner != self || d.__lock == 0, 0)) {
        return false;
    }
    d.__owner = 0;
    --d.__nusers;
    if (SingleThreaded()) {
        d.__lock = 0;
        return true;
    }
    int expected = 1;
    if (__builtin_expect(__atomic_compare_exchange_n(&d.__lock, &expected, 0, false,
                                                     __ATOMIC_RELEASE, __ATOMIC_RELAXED),
                         1)) {
        return true;
    }
    // Waiters: nobody else changes the fields while the word is not free.
    d.__owner = self;
    ++d.__nusers;
    return false;
}

#else
inline bool TakeFree(pthread_mutex_t*) {
    return false;
}
inline bool GiveBackUnwaited(pthread_mutex_t*) {
    return false;
}
#endif

/// The console code of a failed host lock or unlock, out of the hot paths.
[[gnu::noinline, gnu::cold]] std::int32_t HostFailure(int error) {
    return TranslateFailure(error, kStopFormat);
}

/// The host's lock of a host mutex, counted on success.
[[gnu::noinline]] std::int32_t LockHost(pthread_mutex_t* host) {
    const int error = ::pthread_mutex_lock(host);
    if (error != 0) [[unlikely]] {
        return HostFailure(error);
    }
    CountHot(mutex_lock_pending, locks);
    return 0;
}

/// The host's unlock of a host mutex, counted on success.
[[gnu::noinline]] std::int32_t UnlockHost(pthread_mutex_t* host) {
    const int error = ::pthread_mutex_unlock(host);
    if (error != 0) [[unlikely]] {
        return HostFailure(error);
    }
    CountHot(mutex_unlock_pending, unlocks);
    return 0;
}

/// Lock or trylock of a guest mutex, counted in the given tally on success.
[[gnu::noinline]] std::int32_t LockWith(std::uint64_t* mutex, int (*host_lock)(pthread_mutex_t*), std::uint8_t& pending) {
    pthread_mutex_t* host = nullptr;
    if (const std::int32_t result = HostMutexOf(mutex, host); result != 0) {
        return result;
    }
    const std::int32_t result = TranslateHostError(host_lock(host), kStopFormat);
    if (result == 0) {
        CountHot(pending, locks);
    }
    return result;
}

/// Unlock of a word that is null, static or destroyed.
[[gnu::noinline, gnu::cold]] std::int32_t UnlockSlow(std::uint64_t* mutex) {
    std::uint64_t value = 0;
    if (const std::int32_t result = ReadWord(mutex, value); result != 0) {
        return result;
    }
    if (IsStatic(value)) {
        return CE::KernelError(CE::kEPERM);
    }
    return UnlockHost(reinterpret_cast<pthread_mutex_t*>(value));
}

const runtime_export kImports[] = {
    RUNTIME_EXPORT("0TyVk4MSLt0#I#J", posix_pthread_cond_init),
    RUNTIME_EXPORT("RXXqi4CtF8w#I#J", posix_pthread_cond_destroy),
    RUNTIME_EXPORT("Op8TBGY5KHg#I#J", posix_pthread_cond_wait),
    RUNTIME_EXPORT("27bAgiJmOh0#I#J", posix_pthread_cond_timedwait),
    RUNTIME_EXPORT("2MOy+rUfuhQ#I#J", posix_pthread_cond_signal),
    RUNTIME_EXPORT("mkx2fVhNMsg#I#J", posix_pthread_cond_broadcast),
    RUNTIME_EXPORT("2Tb92quprl0#p#J", scePthreadCondInit),
    RUNTIME_EXPORT("g+PZd2hiacg#p#J", scePthreadCondDestroy),
    RUNTIME_EXPORT("WKAXJ4XBPQ4#p#J", scePthreadCondWait),
    RUNTIME_EXPORT("BmMjYxmew1w#p#J", scePthreadCondTimedwait),
    RUNTIME_EXPORT("kDh-NfxgMtE#p#J", scePthreadCondSignal),
    RUNTIME_EXPORT("JGgj7Uvrl+A#p#J", scePthreadCondBroadcast),
    RUNTIME_EXPORT("IafI2PxcPnQ#p#J", scePthreadMutexTimedlock),
    RUNTIME_EXPORT("dQHWEsJtoE4#I#J", posix_pthread_mutexattr_init),
    RUNTIME_EXPORT("mDmgMOGVUqg#I#J", posix_pthread_mutexattr_settype),
    RUNTIME_EXPORT("HF7lK46xzjY#I#J", posix_pthread_mutexattr_destroy),
    RUNTIME_EXPORT("ttHNfU+qDBU#I#J", posix_pthread_mutex_init),
    RUNTIME_EXPORT("ltCfaGr2JGE#I#J", posix_pthread_mutex_destroy),
    RUNTIME_EXPORT("7H0iTOciTLo#I#J", posix_pthread_mutex_lock),
    RUNTIME_EXPORT("K-jXhbt2gn4#I#J", posix_pthread_mutex_trylock),
    RUNTIME_EXPORT("2Z+PpY6CaJg#I#J", posix_pthread_mutex_unlock),
    RUNTIME_EXPORT("F8bUHwAG284#p#J", scePthreadMutexattrInit),
    RUNTIME_EXPORT("iMp8QpE+XO4#p#J", scePthreadMutexattrSettype),
    RUNTIME_EXPORT("smWEktiyyG0#p#J", scePthreadMutexattrDestroy),
    RUNTIME_EXPORT("1FGvU0i9saQ#p#J", scePthreadMutexattrSetprotocol),
    RUNTIME_EXPORT("cmo1RIYva9o#p#J", scePthreadMutexInit),
    RUNTIME_EXPORT("9UK1vLZQft4#p#J", scePthreadMutexLock),
    RUNTIME_EXPORT("upoVrzMHFeE#p#J", scePthreadMutexTrylock),
    RUNTIME_EXPORT("tn3VlD0hG60#p#J", scePthreadMutexUnlock),
    RUNTIME_EXPORT("2Of0f+3mhhE#p#J", scePthreadMutexDestroy),
};

} // namespace

extern "C" {

int32_t scePthreadMutexattrInit(uint64_t* attributes) {
    if (attributes == nullptr) {
        return kInvalid;
    }
    auto* block = new (std::nothrow) Attributes{1};
    if (block == nullptr) {
        return kNoMemory;
    }
    *attributes = reinterpret_cast<std::uint64_t>(block);
    return 0;
}

int32_t scePthreadMutexattrSettype(uint64_t* attributes, uint32_t type) {
    if (attributes == nullptr || *attributes == 0 || !ValidType(type)) {
        return kInvalid;
    }
    reinterpret_cast<Attributes*>(*attributes)->type = type;
    return 0;
}

int32_t scePthreadMutexattrDestroy(uint64_t* attributes) {
    if (attributes == nullptr || *attributes == 0) {
        return kInvalid;
    }
    delete reinterpret_cast<Attributes*>(*attributes);
    *attributes = 0;
    return 0;
}

int32_t scePthreadMutexattrSetprotocol(uint64_t* attributes, uint32_t protocol) {
    if (attributes == nullptr || protocol > 2 || *attributes == 0) {
        return kInvalid;
    }
    return 0;
}

int32_t scePthreadMutexInit(uint64_t* mutex, const uint64_t* attributes, const char* name) {
    if (mutex == nullptr) {
        return kInvalid;
    }
    std::uint32_t type = 1;
    if (attributes != nullptr) {
        if (*attributes == 0) {
            return kInvalid;
        }
        type = reinterpret_cast<const Attributes*>(*attributes)->type;
        if (!ValidType(type)) {
            return kInvalid;
        }
    }
    return CreateMutex(mutex, type);
}

int32_t scePthreadMutexLock(uint64_t* mutex) {
    // A word that already holds a host mutex takes it through its lock word
    // when it is a free error-checking one, and through the host's lock
    // otherwise; null, static and destroyed words take the full path. The
    // first path calls nothing and needs no frame.
    if (mutex != nullptr) [[likely]] {
        const std::uint64_t value = LoadWord(mutex);
        if (value > kDestroyedMutex) [[likely]] {
            auto* const host = reinterpret_cast<pthread_mutex_t*>(value);
            if (__builtin_expect(TakeFree(host), 1)) {
                CountHot(mutex_lock_pending, locks);
                return 0;
            }
            return LockHost(host);
        }
    }
    return LockWith(mutex, ::pthread_mutex_lock, mutex_lock_pending);
}

int32_t scePthreadMutexTrylock(uint64_t* mutex) {
    return LockWith(mutex, ::pthread_mutex_trylock, mutex_trylock_pending);
}

int32_t scePthreadMutexTimedlock(uint64_t* mutex, uint32_t microseconds) {
    pthread_mutex_t* host = nullptr;
    if (const std::int32_t result = HostMutexOf(mutex, host); result != 0) {
        return result;
    }
    timespec deadline{};
    if (!DeadlineAfterMicros(microseconds, deadline)) {
        return kInvalid;
    }
    const int error = ::pthread_mutex_timedlock(host, &deadline);
    if (error == ETIMEDOUT) {
        return kTimedOut;
    }
    const std::int32_t result = TranslateHostError(error, kStopFormat);
    if (result == 0) {
        CountHot(mutex_timedlock_pending, locks);
    }
    return result;
}

int32_t scePthreadMutexUnlock(uint64_t* mutex) {
    if (mutex != nullptr) [[likely]] {
        const std::uint64_t value = LoadWord(mutex);
        if (value > kDestroyedMutex) [[likely]] {
            auto* const host = reinterpret_cast<pthread_mutex_t*>(value);
            if (__builtin_expect(GiveBackUnwaited(host), 1)) {
                CountHot(mutex_unlock_pending, unlocks);
                return 0;
            }
            return UnlockHost(host);
        }
    }
    return UnlockSlow(mutex);
}

int32_t scePthreadMutexDestroy(uint64_t* mutex) {
    std::uint64_t value = 0;
    if (const std::int32_t result = ReadWord(mutex, value); result != 0) {
        return result;
    }
    if (IsStatic(value)) {
        return 0;
    }
    auto* host = reinterpret_cast<pthread_mutex_t*>(value);
    const std::int32_t result = TranslateHostError(::pthread_mutex_destroy(host), kStopFormat);
    if (result != 0) {
        return result;
    }
    delete reinterpret_cast<HostMutex*>(host);
    StoreWord(mutex, kDestroyedMutex);
    return 0;
}

int posix_pthread_mutexattr_init(uint64_t* attributes) {
    return PosixForm(scePthreadMutexattrInit(attributes));
}
int posix_pthread_mutexattr_settype(uint64_t* attributes, uint32_t type) {
    return PosixForm(scePthreadMutexattrSettype(attributes, type));
}
int posix_pthread_mutexattr_destroy(uint64_t* attributes) {
    return PosixForm(scePthreadMutexattrDestroy(attributes));
}
int posix_pthread_mutex_init(uint64_t* mutex, const uint64_t* attributes) {
    return PosixForm(scePthreadMutexInit(mutex, attributes, nullptr));
}
int posix_pthread_mutex_lock(uint64_t* mutex) {
    return PosixForm(scePthreadMutexLock(mutex));
}
int posix_pthread_mutex_trylock(uint64_t* mutex) {
    return PosixForm(scePthreadMutexTrylock(mutex));
}
int posix_pthread_mutex_unlock(uint64_t* mutex) {
    return PosixForm(scePthreadMutexUnlock(mutex));
}
int posix_pthread_mutex_destroy(uint64_t* mutex) {
    return PosixForm(scePthreadMutexDestroy(mutex));
}

void* runtime_mutex_resolve(const char* import_name) {
    return runtime_lookup(kImports, import_name);
}

struct RuntimeMutexCounters runtime_mutex_counters(void) {
    constexpr auto order = std::memory_order_relaxed;
    return {created.load(order), locks.load(order), unlocks.load(order),
            conds.load(order),   waits.load(order), wakeups.load(order)};
}

void runtime_mutex_report(void) {
    const RuntimeMutexCounters c = runtime_mutex_counters();
    std::printf("Runtime: mutexes created=%zu, locks=%zu, unlocks=%zu\n", static_cast<size_t>(c.created),
                static_cast<size_t>(c.locks), static_cast<size_t>(c.unlocks));
    std::printf("Runtime: condition variables created=%zu, waits=%zu, wakeups=%zu\n",
                static_cast<size_t>(c.conds), static_cast<size_t>(c.waits),
                static_cast<size_t>(c.wakeups));
}

} // extern "C"
