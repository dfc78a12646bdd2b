// One-time initialisation and thread-specific keys with their destructors.

#include <mutex>

#include "platform/sleep.h"
#include "runtime/kernel_time/kernel_errors.h"
#include "runtime/kernel_time/kernel_time.h"

namespace {

using Runtime::KernelTime::ConsoleResult;
namespace CE = Runtime::ConsoleErrno;

// Runs one-time initialisers and keeps a process-wide table of thread-specific keys beside a
// per-thread array of values. A once control moves from not run to running to done, and threads
// that lose the race yield until it is done. Key slots change under key_lock, while the values are
// thread_local and are written without it. Destructors run only through
// runtime_thread_keys_cleanup, which must be called on the thread whose values are to go. The
// posix functions return the plain error number, where the kernel ones pass it through
// ConsoleResult.
constexpr std::int32_t kOnceNotRun = 0;
constexpr std::int32_t kOnceDone = 1;
constexpr std::int32_t kOnceRunning = 2;

constexpr std::uint32_t kKeyCount = 256;
constexpr int kCleanupPasses = 4;

struct Key {
    std::uint32_t in_use = 0;
    void (*destructor)(void*) = nullptr;
};

std::mutex key_lock;
Key keys[kKeyCount];
thread_local void* key_values[kKeyCount] = {};

int Once(std::int32_t* once, void (*routine)(void)) {
    if (once == nullptr || routine == nullptr) {
        return CE::kEINVAL;
    }
    for (;;) {
        std::int32_t state = __atomic_load_n(once, __ATOMIC_ACQUIRE);
        if (state == kOnceDone) {
            return 0;
        }
        // A failed exchange means that another thread claimed the control first, so the loop reads
        // it again. A routine must not use its own control: the state would stay at running and
        // the inner call would yield forever.
        if (state == kOnceNotRun &&
            __atomic_compare_exchange_n(once, &state, kOnceRunning, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            routine();
            __atomic_store_n(once, kOnceDone, __ATOMIC_RELEASE);
            return 0;
        }
        Platform::YieldThread();
    }
}

// Slot 0 is never handed out, so a zeroed key is refused; usable keys are 1 to 255.
bool ValidKey(std::uint32_t key) {
    return key >= 1 && key < kKeyCount;
}

int KeyCreate(std::uint32_t* key, void (*destructor)(void*)) {
    if (key == nullptr) {
        return CE::kEINVAL;
    }
    const std::lock_guard lock(key_lock);
    for (std::uint32_t k = 1; k < kKeyCount; ++k) {
        if (keys[k].in_use == 0) {
            keys[k] = {1, destructor};
            *key = k;
            return 0;
        }
    }
    return CE::kEAGAIN;
}

// Frees the slot without running its destructor; deleting the same key twice in a row gives
// kEINVAL the second time.
int KeyDelete(std::uint32_t key) {
    if (!ValidKey(key)) {
        return CE::kEINVAL;
    }
    const std::lock_guard lock(key_lock);
    const bool was_in_use = keys[key].in_use != 0;
    keys[key] = {};
    return was_in_use ? 0 : CE::kEINVAL;
}

int SetSpecific(std::uint32_t key, const void* value) {
    if (!ValidKey(key) || __atomic_load_n(&keys[key].in_use, __ATOMIC_ACQUIRE) == 0) {
        return CE::kEINVAL;
    }
    key_values[key] = const_cast<void*>(value);
    return 0;
}

} // namespace

extern "C" {

int32_t kernel_pthread_once(int32_t* once, void (*routine)(void)) {
    return ConsoleResult(Once(once, routine));
}

int posix_pthread_once(int32_t* once, void (*routine)(void)) {
    return Once(once, routine);
}

int32_t kernel_key_create(uint32_t* key, void (*destructor)(void*)) {
    return ConsoleResult(KeyCreate(key, destructor));
}

int32_t kernel_key_delete(uint32_t key) {
    return ConsoleResult(KeyDelete(key));
}

int32_t kernel_setspecific(uint32_t key, const void* value) {
    return ConsoleResult(SetSpecific(key, value));
}

int posix_key_create(uint32_t* key, void (*destructor)(void*)) {
    return KeyCreate(key, destructor);
}

int posix_key_delete(uint32_t key) {
    return KeyDelete(key);
}

int posix_setspecific(uint32_t key, const void* value) {
    return SetSpecific(key, value);
}

void* kernel_getspecific(uint32_t key) {
    return ValidKey(key) ? key_values[key] : nullptr;
}

void runtime_thread_keys_cleanup(void) {
    // A destructor may store a new value; later passes call it again, but a
    // pass that calls nothing ends the cleanup, and four passes are the most.
    for (int pass = 1; pass <= kCleanupPasses; ++pass) {
        bool called = false;
        for (std::uint32_t k = 1; k < kKeyCount; ++k) {
            // Only this thread writes its values: a key it holds nothing for
            // calls nothing, and needs no look at the key table.
            void* value = key_values[k];
            if (value == nullptr) {
                continue;
            }
            void (*destructor)(void*) = nullptr;
            {
                // The destructor is copied out and the lock released before the call, because a
                // destructor may create or delete keys, which takes the same non-recursive lock.
                const std::lock_guard lock(key_lock);
                if (keys[k].in_use == 0) {
                    continue;
                }
                destructor = keys[k].destructor;
            }
            if (destructor == nullptr) {
                continue;
            }
            // Cleared first so that a value the destructor stores survives for the next pass. A
            // destructor that stores one every time runs four times, and its last value is left in
            // place.
            key_values[k] = nullptr;
            destructor(value);
            called = true;
        }
        if (!called) {
            return;
        }
    }
}

} // extern "C"
