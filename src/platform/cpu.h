#pragma once

// Processor hints for spin loops and streaming writes, and the return address
// of the calling function.

namespace Platform {

/// Tells the processor that the thread spins (the x86 pause instruction).
inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/// Asks for the cache line holding the address ahead of a write.
inline void PrefetchForWrite(const void* address) {
    __builtin_prefetch(address, 1, 3);
}

} // namespace Platform

/// The address the current function returns to, for diagnostics that tally
/// their callers. Used in the function whose caller is wanted.
#define PLATFORM_RETURN_ADDRESS() __builtin_return_address(0)
