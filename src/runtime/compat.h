#pragma once

// Host helpers of the runtime host: error translation, positioned file
// transfers, the local time-zone offset, random bytes, precise sleeps, tree
// removal and processor times.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/// errno value (host numbering) for a Windows system error code.
int compat_errno_from_win32(uint32_t win32_error);

/// Positioned transfers: bytes moved, or -1 with errno set. The _at forms leave
/// the file position where the transfer ended; pread/pwrite restore it.
ssize_t compat_read_at(int fd, void* buffer, size_t length, int64_t offset);
ssize_t compat_write_at(int fd, const void* buffer, size_t length, int64_t offset);
ssize_t compat_pread(int fd, void* buffer, size_t length, int64_t offset);
ssize_t compat_pwrite(int fd, const void* buffer, size_t length, int64_t offset);

/// Local time minus UTC in seconds at that instant; 0 when unknown.
int32_t compat_utc_offset(int64_t seconds_since_epoch);

/// 0, or -1 when the host's generator fails.
int compat_random(void* buffer, size_t length);

/// Sleeps n nanoseconds, in 100-ns steps rounded up; 0 yields the time slice.
void compat_sleep_ns(uint64_t nanoseconds);

/// 0, or -1 when something was not removed. Links are never followed.
int compat_remove_tree(const char* path);

/// thread 0: the process's times; any other value: the calling thread's.
int compat_cpu_times(int thread, uint64_t* user_us, uint64_t* system_us);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <functional>

namespace Runtime::Compat {

/// Largest piece of one host transfer.
inline constexpr size_t kMaxTransfer = size_t{1} << 30;

/// One host transfer at an explicit offset: bytes moved or -1 with errno set.
using TransferFn = std::function<ssize_t(int fd, void* buffer, size_t length, int64_t offset)>;

/// The positioned transfer loop, with the single transfer supplied.
ssize_t Positioned(int fd, void* buffer, size_t length, int64_t offset, bool keep_position,
                   const TransferFn& transfer);

/// Units of 100 ns that a sleep of n nanoseconds waits.
inline uint64_t SleepUnits(uint64_t nanoseconds) {
    return (nanoseconds + 99) / 100;
}

} // namespace Runtime::Compat
#endif
