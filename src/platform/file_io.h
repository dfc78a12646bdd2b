#pragma once

// Single transfers at an explicit file offset. Short transfers are returned as
// they come; EINTR is retried.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace Platform {

/// Bytes read (0 at end of file) or -1 with errno set.
ssize_t ReadAt(int fd, void* buffer, std::size_t length, std::int64_t offset);
/// Bytes written or -1 with errno set.
ssize_t WriteAt(int fd, const void* buffer, std::size_t length, std::int64_t offset);

/// The descriptor's file position, or -1 with errno set.
std::int64_t FilePosition(int fd);
/// Moves the descriptor's file position; false with errno set on failure.
bool SetFilePosition(int fd, std::int64_t position);

/// Writes the file's data and metadata to disk.
bool SyncFile(int fd);
/// Makes a rename or creation inside the folder durable.
bool SyncFolder(const char* path);

} // namespace Platform
