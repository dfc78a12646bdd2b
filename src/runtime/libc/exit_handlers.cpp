// The exit-handler registry and the guest's exit.

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/binding/binding.h"
#include "runtime/libc/libc_counters.h"
#include "runtime/libc/libc_runtime.h"

// Stops presenting and drains the GPU, and the GPU side's part of an orderly
// end (both defined where the graphics libraries are linked in).
extern "C" void qmgpu_stop_presenting(void) __attribute__((weak));
extern "C" void qmgpu_orderly_end(void) __attribute__((weak));

namespace {

struct Handler {
    std::uint64_t function;
    std::uint64_t argument;
    std::uint64_t owner;  ///< the __cxa_atexit DSO handle; 0 for atexit
    std::uint32_t kind;   ///< 0 atexit, 1 __cxa_atexit
    std::uint32_t active;
};
static_assert(sizeof(Handler) == 32);

constexpr std::size_t kFirstCapacity = 64;
constexpr std::size_t kMaxHandlers = 1u << 20;

std::mutex handler_lock;
Handler* handlers = nullptr;
std::size_t handler_count = 0;
std::size_t handler_capacity = 0;

int Append(const Handler& record) {
    const std::lock_guard lock(handler_lock);
    if (handler_count == handler_capacity) {
        const std::size_t grown = handler_capacity == 0 ? kFirstCapacity : handler_capacity * 2;
        if (grown > kMaxHandlers) {
            return -1;
        }
        auto* moved = static_cast<Handler*>(std::realloc(handlers, grown * sizeof(Handler)));
        if (moved == nullptr) {
            return -1;
        }
        handlers = moved;
        handler_capacity = grown;
    }
    handlers[handler_count++] = record;
    return 0;
}

} // namespace

namespace Runtime::Libc {
std::size_t HandlerCount() {
    const std::lock_guard lock(handler_lock);
    return handler_count;
}
} // namespace Runtime::Libc

extern "C" {

int guest_atexit(void (*function)(void)) {
    if (function == nullptr) {
        return -1;
    }
    ++Runtime::Libc::counters.calls_atexit;
    return Append({reinterpret_cast<std::uint64_t>(function), 0, 0, 0, 1});
}

int guest_cxa_atexit(void (*function)(void*), void* argument, void* owner) {
    if (function == nullptr) {
        return -1;
    }
    ++Runtime::Libc::counters.calls_cxa;
    return Append({reinterpret_cast<std::uint64_t>(function), reinterpret_cast<std::uint64_t>(argument),
                   reinterpret_cast<std::uint64_t>(owner), 1, 1});
}

void runtime_finalize(uint64_t owner) {
    for (;;) {
        std::uint64_t function = 0;
        std::uint64_t argument = 0;
        {
            const std::lock_guard lock(handler_lock);
            // Each round rescans from the newest record, so handlers that a
            // handler registers run next.
            std::size_t i = handler_count;
            while (i != 0 && (handlers[i - 1].active == 0 || (owner != 0 && handlers[i - 1].owner != owner))) {
                --i;
            }
            if (i == 0) {
                return;
            }
            Handler& h = handlers[i - 1];
            h.active = 0;
            function = h.function;
            argument = h.argument;
        }
        // An atexit handler takes no parameter; passing 0 is harmless.
        reinterpret_cast<void (*)(std::uint64_t)>(function)(argument);
    }
}

void guest_finalize(void* owner) {
    runtime_finalize(reinterpret_cast<std::uint64_t>(owner));
}

void runtime_orderly_end(void) {
    if (qmgpu_orderly_end != nullptr) {
        qmgpu_orderly_end();
    }
}

void guest_libc_exit(int status) {
    std::printf("Runtime: guest requested exit(%d)\n", status);
    runtime_orderly_end();
    runtime_finalize(0);
    runtime_report();
    // The process's exit handlers include the statics of the graphics
    // driver's libraries, some made late, while the driver's threads run;
    // nothing may still present on the device when they go.
    if (qmgpu_stop_presenting != nullptr) {
        qmgpu_stop_presenting();
    }
    std::exit(status);
}

} // extern "C"
