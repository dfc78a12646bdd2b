#pragma once

// Single transfers at an explicit file offset. Short transfers are returned as
// they come; EINTR is retried.

#include <cstddef>
#include <cstdint>
#include <string>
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

/// Replaces the file at `path` with exactly these bytes, or leaves it as it was:
/// the bytes go to a new temporary file beside it (owner read and write only),
/// which is synced and then renamed over the path. False, with the temporary
/// file removed, when any step fails.
bool ReplaceFile(const std::string& path, const void* data, std::size_t size);

} // namespace Platform
