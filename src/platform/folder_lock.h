#pragma once

// One process at a time in a folder: an advisory lock on a file inside it,
// held until the process ends, however it ends (the kernel drops the lock
// with the process). A program the process executes loses it (the file is
// opened close-on-exec), except the program that takes the process over in
// place with HeldLockDescriptors kept: the lock then stays with the process
// throughout, and that program's LockFolder takes the kept descriptor up.

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

struct FolderLock {
    enum class Result { Taken, Held, Failed };
    Result result = Result::Failed;
    /// Held: the process that holds it (0 when it could not be told).
    std::uint32_t holder = 0;
    /// Failed: the system's reason (errno). Taken: the reason this process's
    /// id could not be written into the file (a full disk), or 0.
    int error = 0;
};

/// Takes the lock of `folder` (the file `name` inside it, made when missing)
/// for the rest of this process, and writes this process's id into it (a
/// write that fails leaves the lock taken, with the reason in `error`). The
/// folder must exist. A link in the file's place is not followed: Failed,
/// with ELOOP. A second call for the same folder in one process
/// takes it again. A descriptor of the lock file that this process's former
/// program handed over across its exec is taken up (close-on-exec again), so
/// that the lock is never free in between.
FolderLock LockFolder(const std::string& folder, const char* name);

/// The descriptors that hold this process's locks, for an exec in place that
/// keeps them.
std::vector<int> HeldLockDescriptors();

/// Drops every lock this process took, for a program that is about to
/// take the folder over (a restart).
void UnlockFolders();

} // namespace Platform
