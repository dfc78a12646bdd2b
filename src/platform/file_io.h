#pragma once

// Transfers at an explicit file offset: single ones, whose short transfers are
// returned as they come, and full ones, which go on after them; EINTR is
// retried.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace Platform {

/// Bytes read (0 at end of file) or -1 with errno set.
ssize_t ReadAt(int fd, void* buffer, std::size_t length, std::int64_t offset);
/// Bytes written or -1 with errno set.
ssize_t WriteAt(int fd, const void* buffer, std::size_t length, std::int64_t offset);

/// Reads from `offset` on until `length` bytes are in or the file ends: the
/// bytes read, or -1 with errno set when a read fails.
ssize_t ReadFullAt(int fd, void* buffer, std::size_t length, std::int64_t offset);
/// Writes all `length` bytes from `offset` on, going on after short writes.
/// False when a write fails (errno set by it) or takes no byte (errno 0).
bool WriteFullAt(int fd, const void* buffer, std::size_t length, std::int64_t offset);

/// The descriptor's file position, or -1 with errno set.
std::int64_t FilePosition(int fd);
/// Moves the descriptor's file position; false with errno set on failure.
bool SetFilePosition(int fd, std::int64_t position);

/// Writes the file's data and metadata to disk.
bool SyncFile(int fd);
/// Makes a rename or creation inside the folder durable.
bool SyncFolder(const char* path);

/// Replaces the file at `path` with exactly these bytes, or leaves it as it was:
/// the bytes go to a new temporary file beside it, `path` + ".tmp" and six
/// letters or digits (owner read and write only), which is synced and then
/// renamed over the path. The writer holds an exclusive lock (flock) on its
/// temporary file from before its bytes are written until it is renamed or
/// removed, and first removes the temporaries of earlier writers of the path
/// that no one holds (RemoveStaleTemporaries). False, with errno set and the
/// temporary file removed, when any step fails. Only a regular file or a
/// link (which is replaced, not what it points to) is replaced: a folder at
/// the path fails with EISDIR, a FIFO, device or socket with ENOTSUP, each
/// left as it is.
bool ReplaceFile(const std::string& path, const void* data, std::size_t size);

/// Removes what writers of `path` that were killed left behind: its
/// temporary files as ReplaceFile names them, regular files whose lock no
/// live writer holds (the lock goes with the writer's process, so the
/// temporary of a writer still at work, in this process or another, stays).
/// Returns how many were removed.
int RemoveStaleTemporaries(const std::string& path);

/// Steps of ReplaceFile, reported to the probe in this order (a seam for
/// tests that end the process at each step).
enum class ReplaceStep {
    Created,       ///< the temporary file exists and is locked
    Filled,        ///< every byte is written
    Flushed,       ///< the bytes are on the disk
    Moved,         ///< the temporary file is the path
    FolderFlushed, ///< the move is on the disk
};
using ReplaceProbe = void (*)(ReplaceStep step);
void SetReplaceProbe(ReplaceProbe probe);

/// True the first time in this run that it is asked about `path`, false
/// after: the line a failed write of a file says is said once per file.
bool FirstFailedWrite(const std::string& path);

} // namespace Platform
