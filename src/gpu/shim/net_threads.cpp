// pthread-style mutexes, conditions and threads that the network libraries
// keep behind console handles: each object is allocated by its init and
// handed out as a pointer in the caller's handle.

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "gpu/shim/net_glue.h"
#include "runtime/thread/thread.h"

namespace Libraries::Kernel {

namespace {
// Carries pthread-style calls over to the C++ library and the runtime's threads. Init functions
// allocate an object into the caller's handle and destroy functions free it, while a thread's
// object is freed by a successful join. A mutex pairs a recursive host mutex with its own depth
// count, which CondWait must keep in step when it releases and retakes the mutex around a sleep.
// Thread attributes only carry a stack size to posix_pthread_create_name_np.
constexpr int kInvalid = 22;   // EINVAL
constexpr int kDeadlock = 11;  // EDEADLK on the console
constexpr int kBusy = 16;      // EBUSY
constexpr int kTimedOut = 60;  // ETIMEDOUT on the console
constexpr s32 kRecursiveType = 2;
} // namespace

// The host mutex is recursive even for a plain one, since relocking a std::mutex one already holds
// is undefined; here the relock succeeds and depth reveals it. depth may change only while host is
// held.
struct QmNetMutex {
    std::recursive_mutex host;
    bool recursive = false;
    s32 depth = 0;
};

struct QmNetCond {
    std::condition_variable cv;
    // Shared so that a waiter's own copy keeps the lock alive for its unlock, even if the
    // condition is freed once it has woken.
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

struct QmNetThread {
    RuntimeThread* thread = nullptr;
};

template <typename T>
int Allocate(T** handle) {
    if (handle == nullptr) return kInvalid;
    *handle = new T{};
    return 0;
}

// Nulling the handle makes a second destroy return 22 instead of freeing twice.
template <typename T>
int Free(T** handle) {
    if (handle == nullptr || *handle == nullptr) return kInvalid;
    delete *handle;
    *handle = nullptr;
    return 0;
}

int posix_pthread_mutexattr_init(QmNetMutexAttr** attr) {
    return Allocate(attr);
}
int posix_pthread_mutexattr_settype(QmNetMutexAttr** attr, int type) {
    if (attr == nullptr || *attr == nullptr) return kInvalid;
    (*attr)->type = type;
    return 0;
}
int posix_pthread_mutexattr_destroy(QmNetMutexAttr** attr) {
    return Free(attr);
}

int scePthreadMutexInit(QmNetMutex** mutex, QmNetMutexAttr* const* attr, const char*) {
    if (mutex == nullptr) return kInvalid;
    auto* m = new QmNetMutex;
    // Read once, so the attribute may be changed or destroyed afterwards. Without an attribute, or
    // with any type but 2, the mutex is not recursive.
    m->recursive = attr != nullptr && *attr != nullptr && (*attr)->type == kRecursiveType;
    *mutex = m;
    return 0;
}
int posix_pthread_mutex_destroy(QmNetMutex** mutex) {
    return Free(mutex);
}

int posix_pthread_mutex_lock(QmNetMutex** mutex) {
    if (mutex == nullptr || *mutex == nullptr) return kInvalid;
    QmNetMutex& m = **mutex;
    m.host.lock();
    // Only the holder gets here while depth is above 0.
    if (m.depth++ >= 1 && !m.recursive) {
        // Takes back only the second lock: depth goes 1, 2, 1 and the caller still holds its first
        // one.
        --m.depth;
        m.host.unlock();
        return kDeadlock;
    }
    return 0;
}

int posix_pthread_mutex_trylock(QmNetMutex** mutex) {
    if (mutex == nullptr || *mutex == nullptr) return kInvalid;
    QmNetMutex& m = **mutex;
    if (!m.host.try_lock()) return kBusy;
    // try_lock also succeeds for the thread that already holds the mutex, so a non-recursive one
    // is caught here by its depth.
    if (m.depth++ >= 1 && !m.recursive) {
        --m.depth;
        m.host.unlock();
        return kBusy;
    }
    return 0;
}

int posix_pthread_mutex_unlock(QmNetMutex** mutex) {
    if (mutex == nullptr || *mutex == nullptr) return kInvalid;
    QmNetMutex& m = **mutex;
    --m.depth;
    m.host.unlock();
    return 0;
}

int posix_pthread_condattr_init(QmNetCondAttr** attr) {
    return Allocate(attr);
}
int posix_pthread_condattr_destroy(QmNetCondAttr** attr) {
    return Free(attr);
}

int scePthreadCondInit(QmNetCond** cond, QmNetCondAttr* const*, const char*) {
    return Allocate(cond);
}
int posix_pthread_cond_destroy(QmNetCond** cond) {
    return Free(cond);
}

int posix_pthread_cond_signal(QmNetCond** cond) {
    if (cond == nullptr || *cond == nullptr) return kInvalid;
    QmNetCond& c = **cond;
    {
        // A waiter holds this lock from before it releases its own mutex
        // until it sleeps, so this signal cannot fall between the two.
        const std::lock_guard guard(*c.lock);
    }
    c.cv.notify_one();
    return 0;
}

namespace {

template <typename Wait>
int CondWait(QmNetCond** cond, QmNetMutex** mutex, Wait wait) {
    if (cond == nullptr || *cond == nullptr || mutex == nullptr || *mutex == nullptr) return kInvalid;
    QmNetCond& c = **cond;
    const std::shared_ptr<std::mutex> keep = c.lock;
    std::unique_lock lock(*keep);
    posix_pthread_mutex_unlock(mutex);
    const bool woken = wait(c.cv, lock);
    // Let go before taking the caller's mutex again: a signaller that holds that mutex and waits
    // for this lock would otherwise deadlock with this thread.
    lock.unlock();
    QmNetMutex& m = **mutex;
    // Locks the host directly and raises depth by one to undo the unlock above, without the relock
    // check of posix_pthread_mutex_lock.
    m.host.lock();
    ++m.depth;
    return woken ? 0 : kTimedOut;
}

} // namespace

int posix_pthread_cond_wait(QmNetCond** cond, QmNetMutex** mutex) {
    return CondWait(cond, mutex, [](std::condition_variable& cv, std::unique_lock<std::mutex>& lock) {
        // No predicate here, so a spurious wake-up also returns 0; callers must test their own
        // condition again.
        cv.wait(lock);
        return true;
    });
}

int posix_pthread_cond_reltimedwait_np(QmNetCond** cond, QmNetMutex** mutex, u32 usec) {
    // Fixed before any lock is taken, so time spent getting the condition's lock counts towards
    // the wait. Changes of the wall clock do not move it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(usec);
    return CondWait(cond, mutex, [deadline](std::condition_variable& cv, std::unique_lock<std::mutex>& lock) {
        return cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
    });
}

int posix_pthread_attr_init(QmNetThreadAttr** attr) {
    return Allocate(attr);
}
int posix_pthread_attr_destroy(QmNetThreadAttr** attr) {
    return Free(attr);
}
int posix_pthread_attr_setstacksize(QmNetThreadAttr** attr, u64 size) {
    if (attr == nullptr || *attr == nullptr) return kInvalid;
    (*attr)->stack_size = size;
    return 0;
}
// This setter and the three after it store nothing and return 0 even for a null handle.
int posix_pthread_attr_setinheritsched(QmNetThreadAttr**, int) {
    return 0;
}
int posix_pthread_attr_setschedpolicy(QmNetThreadAttr**, int) {
    return 0;
}
int posix_pthread_attr_setschedparam(QmNetThreadAttr**, const void*) {
    return 0;
}
int scePthreadAttrSetaffinity(QmNetThreadAttr**, u64) {
    return 0;
}

int posix_pthread_create_name_np(QmNetThread** thread, QmNetThreadAttr* const* attr, void* (*entry)(void*),
                                 void* argument, const char* name) {
    if (thread == nullptr || entry == nullptr) return kInvalid;
    const u64 stack = attr != nullptr && *attr != nullptr ? (*attr)->stack_size : 0;
    auto* t = new QmNetThread;
    // The entry takes one pointer and returns one, in the game's calling
    // convention, which on this host is the same as the spawner's; the
    // spawner calls it by its address, as the guest's own thread start does.
    const auto start = reinterpret_cast<uint64_t (*)(uint64_t)>(reinterpret_cast<std::uintptr_t>(entry));
    const int result = runtime_thread_spawn(&t->thread, start,
                                            reinterpret_cast<uint64_t>(argument), stack,
                                            name != nullptr ? name : "np");
    if (result != 0) {
        delete t;
        return result;
    }
    *thread = t;
    return 0;
}

int posix_pthread_join(QmNetThread* thread, void** value) {
    if (thread == nullptr) return kInvalid;
    uint64_t result = 0;
    // The object is freed only on success, after which the handle must not be used again; on an
    // error it stays allocated.
    const int code = runtime_thread_join_spawned(thread->thread, &result);
    if (code == 0) {
        if (value != nullptr) *value = reinterpret_cast<void*>(result);
        delete thread;
    }
    return code;
}

} // namespace Libraries::Kernel
