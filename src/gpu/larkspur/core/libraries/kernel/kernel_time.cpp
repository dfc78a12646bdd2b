/*
 * Answers time, sleep, SDK version and errno queries, taking the clocks and errno from the runtime
 * layer.
 */
#include "core/libraries/kernel/kernel_time.h"

#include <chrono>
#include <thread>
#include <x86intrin.h>

#include "runtime/guest_errno.h"
#include "runtime/kernel_time/kernel_time.h"

namespace Libraries::Kernel {

u32 g_sdk_version = 0;

u64 sceKernelGetTscFrequency() {
    return runtime_tsc_frequency();
}

u64 sceKernelReadTsc() {
    // The fences keep neighbouring instructions from drifting across the counter read, which would
    // blur the interval being measured.
    _mm_lfence();
    const u64 tsc = __rdtsc();
    _mm_lfence();
    return tsc;
}

u64 sceKernelGetProcessTime() {
    return runtime_process_time_us();
}

u64 sceKernelGetProcessTimeCounter() {
    return runtime_process_time_counter();
}

u64 sceKernelGetProcessTimeCounterFrequency() {
    return 1000000000;
}

s32 sceKernelIsNeoMode() {
    return 0;
}

s32 sceKernelGetCompiledSdkVersion(s32* version) {
    if (version == nullptr) {
        return static_cast<s32>(0x80020016);
    }
    *version = static_cast<s32>(g_sdk_version);
    return 0;
}

s32 sceKernelUsleep(u32 microseconds) {
    if (microseconds != 0) {
        // Widened before the multiplication: 5,000,000 microseconds is 5,000,000,000 nanoseconds,
        // more than a u32 holds.
        std::this_thread::sleep_for(std::chrono::nanoseconds(u64{microseconds} * 1000));
    }
    return 0;
}

int* __Error() {
    return runtime_errno();
}

} // namespace Libraries::Kernel
