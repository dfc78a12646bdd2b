#pragma once

// The console's address range: reserved once at start-up, before anything
// else of the process can settle in it, and the program's restarts.
//
// Guest addresses are host addresses. When the range is already taken in the
// running process, the program starts one copy of itself (marked with
// QM_RANGE_RESERVED=1) that reserves the range first thing, waits for it and
// ends with the copy's exit code; the copy is killed if this process ends.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Reserves the console range as one inaccessible mapping and hands it to the
/// guest memory map. Does nothing once the range is held. On failure lists the
/// range's occupants, restarts the program once (not returning when that
/// works) and otherwise stops with exit code 21.
void runtime_memory_reserve(void);

/// Prints what occupies the console range (stderr), at most 16 regions.
void report_range_users(void);

/// Runs a copy of the program that reserves the range first, then ends this
/// process with the copy's exit code. Returns only when no restart was made
/// (this process is already the restarted copy, or no copy could be started).
void restart_with_range(void);

/// Prints "STOP: <what> failed at <address> (+<size>), error <errno>" on stderr
/// and ends the process with exit code 21.
[[noreturn]] void win_fail(const char* what, const void* address, unsigned long long size);

/// Starts the command line of QM_RESTART_COMMAND as a new program (an argument
/// vector, never a shell) that keeps the standard streams, and ends this
/// process with exit code 0. Without the variable this process becomes the
/// program again in place (the same executable, arguments and start-up
/// environment, the same process id, the user folder's lock kept). Exit code
/// 1, with a line that says why, when the variable is empty, blank or cannot
/// be split into arguments, or the program cannot be started. Never returns.
[[noreturn]] void runtime_restart(void);

#ifdef __cplusplus
}

namespace Runtime::Memory {

inline constexpr uint64_t kRangeStart = 0x1000000000ull;
inline constexpr uint64_t kRangeEnd = 0xFC00000000ull;
inline constexpr uint64_t kRangeSize = kRangeEnd - kRangeStart;

/// True when this process is the restarted copy.
bool WasRestarted();

} // namespace Runtime::Memory
#endif
