// Capabilities, the stack guard, static guards, memory primitives, module TLS,
// the process parameters, the heap API and the time of day.

#include "runtime/libc/libc_runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

#include "platform/random.h"
#include "platform/sleep.h"
#include "runtime/compat.h"
#include "runtime/libc/libc_counters.h"

namespace Runtime::Libc {
// Supplies the guest's C runtime services: the stack guard, guards for static initialisation,
// counted memory calls, thread-local storage per module and the time of day. The runtime_ setters
// store the state that the guest's calls later read. A module's TLS must be registered before the
// first guest_tls_get_addr for it, which then builds one block per thread on first access.
// Conditions that cannot be served end the process with a message on stderr rather than an error
// return.
Counters counters;
} // namespace Runtime::Libc

namespace {

using Runtime::Libc::counters;

struct TlsModule {
    const std::uint8_t* tls_template = nullptr;
    std::uint64_t initialised_size = 0;
    std::uint64_t total_size = 0;
};

constexpr std::uint64_t kFirstModuleId = 2;
constexpr std::uint64_t kLastModuleId = 7;

std::uint64_t capabilities = 0;
// Indexed directly by module id, so slots 0 and 1 stay unused.
TlsModule tls_modules[8];
thread_local std::uint8_t* tls_blocks[8] = {};
const void* process_param = nullptr;
void* application_heap_api = nullptr;

// Numbering starts at 1 because 0 in guard_owner means that the thread has no number yet, and
// because a claimed guard word must differ from an unclaimed zero one.
std::atomic<std::uint32_t> next_guard_owner{1};
thread_local std::uint32_t guard_owner = 0;

[[noreturn]] void Stop(int code, const char* line) {
    // Flushed first so that earlier output comes out ahead of the message.
    std::fflush(stdout);
    std::fputs(line, stderr);
    std::fflush(stderr);
    std::exit(code);
}

} // namespace

extern "C" {

uint64_t stack_canary = 0;
int32_t need_libc_internal = 1;

void runtime_start(uint64_t caps) {
    capabilities = caps;
    // Without bit 0 no guard is drawn and stack_canary keeps its value of 0.
    if ((caps & 1) == 0) {
        return;
    }
    std::uint32_t halves[2];
    if (!Platform::RandomBytes(halves, sizeof(halves))) {
        Stop(1, "Cannot initialize stack canary\n");
    }
    // The low byte stays zero so that a string overrun stops at the guard.
    stack_canary = ((static_cast<std::uint64_t>(halves[0]) << 32) | halves[1]) & ~0xFFull;
}

uint64_t runtime_capabilities(void) {
    return capabilities;
}

void runtime_set_module_tls(uint64_t module_id, const void* tls_template, uint64_t initialised_size,
                            uint64_t total_size) {
    if (module_id < kFirstModuleId || module_id > kLastModuleId) {
        Stop(21, "STOP: unsupported TLS module id\n");
    }
    tls_modules[module_id] = {static_cast<const std::uint8_t*>(tls_template), initialised_size, total_size};
}

void runtime_set_libc_tls(const void* tls_template, uint64_t initialised_size, uint64_t total_size) {
    // The same slot that runtime_set_module_tls fills for module id 2, so the later of the two
    // calls wins.
    tls_modules[2] = {static_cast<const std::uint8_t*>(tls_template), initialised_size, total_size};
}

void runtime_set_procparam(const void* address) {
    process_param = address;
}

void* runtime_application_heap_api(void) {
    return application_heap_api;
}

void init_env(void) {
    ++counters.calls_init;
    std::puts("Runtime: _init_env returned (verified libc implementation: RET)");
}

// Bit 0 of the guard word means initialised, and the upper half holds the number of the claiming
// thread: thread 3 writes 0x0000000300000000. On 1 the caller must run the initialiser and then
// call guard_release or guard_abort, or other threads keep waiting; on 0 the object is ready.
int guard_acquire(uint64_t* guard) {
    if (guard_owner == 0) {
        guard_owner = next_guard_owner.fetch_add(1, std::memory_order_relaxed);
    }
    std::uint64_t seen = __atomic_load_n(guard, __ATOMIC_ACQUIRE);
    if ((seen & 1) != 0) {
        return 0;
    }
    const std::uint64_t mine = static_cast<std::uint64_t>(guard_owner) << 32;
    for (;;) {
        // Reset in each round, because a failed exchange overwrites it with the word it found, and
        // only a zero word may be claimed.
        std::uint64_t expected = 0;
        if (__atomic_compare_exchange_n(guard, &expected, mine, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            counters.guards_acquired.fetch_add(1, std::memory_order_relaxed);
            return 1;
        }
        if ((expected & 1) != 0) {
            return 0;
        }
        // The claim is this thread's own, so its initialiser has come back to the same guard and
        // waiting would never end.
        if ((expected >> 32) == guard_owner) {
            Stop(21, "STOP: recursive/concurrent static initialization is not supported yet\n");
        }
        Platform::YieldThread();
        if ((__atomic_load_n(guard, __ATOMIC_ACQUIRE) & 1) != 0) {
            return 0;
        }
    }
}

void guard_release(uint64_t* guard) {
    // Storing the whole word sets bit 0 and drops the owner in one step. Release order makes the
    // finished object visible to threads whose acquire load sees the bit.
    __atomic_store_n(guard, 1, __ATOMIC_RELEASE);
    counters.guards_released.fetch_add(1, std::memory_order_relaxed);
}

void guard_abort(uint64_t* guard) {
    // Clears the owner half. The claim left the lower half zero, so the word returns to 0 and a
    // waiting or later guard_acquire can claim it and retry the initialiser.
    __atomic_and_fetch(guard, 0xFFFFFFFFull, __ATOMIC_ACQ_REL);
}

void stack_fail(void) {
    Stop(22, "STOP: guest stack protector detected corruption\n");
}

void* guest_memset(void* destination, int value, size_t size) {
    counters.memory_calls.fetch_add(1, std::memory_order_relaxed);
    return std::memset(destination, value, size);
}

void* guest_memcpy(void* destination, const void* source, size_t size) {
    counters.memory_calls.fetch_add(1, std::memory_order_relaxed);
    return std::memcpy(destination, source, size);
}

void* guest_memmove(void* destination, const void* source, size_t size) {
    counters.memory_calls.fetch_add(1, std::memory_order_relaxed);
    return std::memmove(destination, source, size);
}

int guest_memcmp(const void* left, const void* right, size_t size) {
    counters.memory_calls.fetch_add(1, std::memory_order_relaxed);
    return std::memcmp(left, right, size);
}

size_t guest_strlen(const char* text) {
    return std::strlen(text);
}

void* guest_tls_get_addr(const uint64_t* index) {
    constexpr const char* kBad = "STOP: unsupported TLS module/offset\n";
    if (index == nullptr || index[0] < kFirstModuleId || index[0] > kLastModuleId) {
        Stop(21, kBad);
    }
    const std::uint64_t id = index[0];
    const TlsModule& module = tls_modules[id];
    // index[1] is the byte offset into the block. Requiring it to be below the total size also
    // rules out a module of size 0, so the allocation below is never empty.
    if (module.tls_template == nullptr || index[1] >= module.total_size) {
        Stop(21, kBad);
    }
    std::uint8_t*& block = tls_blocks[id];
    if (block == nullptr) {
        // Kept for the life of the process, like the thread's other TLS.
        block = static_cast<std::uint8_t*>(std::calloc(1, module.total_size));
        if (block == nullptr) {
            Stop(1, "Cannot allocate module TLS\n");
        }
        // With 64 initialised bytes out of 256, 64 are copied and the other 192 keep calloc's
        // zeros. Taking the smaller size keeps the copy inside the block.
        std::memcpy(block, module.tls_template,
                    module.initialised_size < module.total_size ? module.initialised_size : module.total_size);
    }
    return block + index[1];
}

void* guest_procparam(void) {
    return const_cast<void*>(process_param);
}

void guest_set_heap_api(void* api) {
    application_heap_api = api;
    std::puts("Runtime: application heap API registered");
}

int guest_gettimeofday(void* time, void* zone) {
    timeval now{};
    if (::gettimeofday(&now, nullptr) != 0) {
        // Saved at once, since the flush that follows may change errno.
        const int error = errno;
        std::fflush(stdout);
        std::fprintf(stderr, "STOP: host gettimeofday failed: %s\n", std::strerror(error));
        std::exit(21);
    }
    if (zone != nullptr) {
        // Minutes with the sign turned: an offset of 7200 is stored as -120. The second field is
        // always 0.
        const std::int32_t fields[2] = {-(compat_utc_offset(now.tv_sec) / 60), 0};
        std::memcpy(zone, fields, sizeof(fields));
    }
    if (time != nullptr) {
        const std::int64_t fields[2] = {now.tv_sec, now.tv_usec};
        std::memcpy(time, fields, sizeof(fields));
    }
    return 0;
}

// Each counter is read on its own, so while other threads run the figures need not belong to one
// moment.
LibcCounters runtime_libc_counters(void) {
    LibcCounters c{};
    c.calls_init = counters.calls_init;
    c.calls_atexit = counters.calls_atexit;
    c.calls_cxa = counters.calls_cxa;
    // Takes the handler lock. Handlers that have already run still count, because their records
    // are marked inactive and not removed.
    c.handler_count = Runtime::Libc::HandlerCount();
    c.guards_acquired = counters.guards_acquired.load(std::memory_order_relaxed);
    c.guards_released = counters.guards_released.load(std::memory_order_relaxed);
    c.memory_calls = counters.memory_calls.load(std::memory_order_relaxed);
    return c;
}

} // extern "C"
