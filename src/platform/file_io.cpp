#include "platform/file_io.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

ssize_t ReadAt(int fd, void* buffer, std::size_t length, std::int64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

ssize_t WriteAt(int fd, const void* buffer, std::size_t length, std::int64_t offset) {
    for (;;) {
        const ssize_t n = ::pwrite(fd, buffer, length, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

ssize_t ReadFullAt(int fd, void* buffer, std::size_t length, std::int64_t offset) {
    auto* const bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ReadAt(fd, bytes + done, length - done, offset + static_cast<std::int64_t>(done));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool WriteFullAt(int fd, const void* buffer, std::size_t length, std::int64_t offset) {
    const auto* const bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            WriteAt(fd, bytes + done, length - done, offset + static_cast<std::int64_t>(done));
        if (n <= 0) {
            if (n == 0) {
                errno = 0;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t FilePosition(int fd) {
    return static_cast<std::int64_t>(::lseek(fd, 0, SEEK_CUR));
}

bool SetFilePosition(int fd, std::int64_t position) {
    return ::lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool SyncFile(int fd) {
    for (;;) {
        if (::fsync(fd) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool SyncFolder(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = SyncFile(fd);
    ::close(fd);
    return ok;
}

namespace {

std::atomic<ReplaceProbe> replace_probe{nullptr};

void Report(ReplaceStep step) {
    if (const ReplaceProbe probe = replace_probe.load()) {
        probe(step);
    }
}

constexpr char kTemporaryInfix[] = ".tmp";
constexpr std::size_t kTemporaryInfixLength = sizeof(kTemporaryInfix) - 1;
/// mkostemp's six characters.
constexpr std::size_t kTemporaryUnique = 6;

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// A name ReplaceFile gives the temporaries of the file `name`.
bool IsTemporaryOf(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + kTemporaryInfixLength + kTemporaryUnique ||
        !entry.starts_with(name) ||
        entry.substr(name.size(), kTemporaryInfixLength) != kTemporaryInfix) {
        return false;
    }
    for (const char c : entry.substr(name.size() + kTemporaryInfixLength)) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int LockFile(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

/// A new temporary file for path, locked, or -1 with errno set. A remover
/// that took the lock between the file's creation and ours has removed its
/// name: that file is given up and another made.
int CreateLockedTemporary(const std::string& path, std::string& temporary) {
    for (int attempt = 0;; ++attempt) {
        temporary = path + kTemporaryInfix + std::string(kTemporaryUnique, 'X');
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        if (LockFile(fd, LOCK_EX) != 0) {
            // A file system without locks: the file stays unlocked, and so
            // the removers leave it alone.
            return fd;
        }
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd, &mine) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
            SameFile(mine, named)) {
            return fd;
        }
        ::close(fd);
        if (attempt == 3) {
            errno = EAGAIN;
            return -1;
        }
    }
}

} // namespace

void SetReplaceProbe(ReplaceProbe probe) {
    replace_probe.store(probe);
}

int RemoveStaleTemporaries(const std::string& path) {
    const std::string name = NameOf(path);
    if (name.empty()) {
        return 0;
    }
    DIR* const folder = ::opendir(FolderOf(path).c_str());
    if (folder == nullptr) {
        return 0;
    }
    const int folder_fd = ::dirfd(folder);
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat named {};
        // Only regular files are opened: a device or a pipe of that name is
        // no temporary of ours.
        if (!IsTemporaryOf(entry->d_name, name) ||
            ::fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode)) {
            continue;
        }
        const int fd = ::openat(folder_fd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat held {};
        // Unlocked only when its writer is gone; the name must still be the
        // file locked here (a writer that lost its name makes another).
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            LockFile(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder_fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(held, named) && ::unlinkat(folder_fd, entry->d_name, 0) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(folder);
    return removed;
}

bool ReplaceFile(const std::string& path, const void* data, std::size_t size) {
    // The move would put a file in the place of whatever the path names: a
    // FIFO or a device named by mistake (QM_CONFIG=/dev/null, run as root)
    // stays what it is. A link is replaced, not what it points to.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISLNK(existing.st_mode)) {
        errno = S_ISDIR(existing.st_mode) ? EISDIR : ENOTSUP;
        return false;
    }
    RemoveStaleTemporaries(path);
    // A name of its own for every writer, so that two processes replacing the
    // same file never write into one temporary file.
    std::string temporary;
    const int fd = CreateLockedTemporary(path, temporary);
    if (fd < 0) {
        return false;
    }
    Report(ReplaceStep::Created);
    int error = 0;
    if (!WriteFullAt(fd, data, size, 0)) {
        error = errno != 0 ? errno : EIO;
    }
    if (error == 0) {
        Report(ReplaceStep::Filled);
        if (!SyncFile(fd)) {
            error = errno != 0 ? errno : EIO;
        }
    }
    if (error == 0) {
        Report(ReplaceStep::Flushed);
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            error = errno != 0 ? errno : EIO;
        }
    }
    if (error != 0) {
        // Removed while it is still locked, so no remover takes it for stale.
        ::unlink(temporary.c_str());
        ::close(fd);
        errno = error;
        return false;
    }
    Report(ReplaceStep::Moved);
    // The lock goes with the file, which now is the path.
    ::close(fd);
    SyncFolder(FolderOf(path).c_str());
    Report(ReplaceStep::FolderFlushed);
    return true;
}

bool FirstFailedWrite(const std::string& path) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard lock(mutex);
    return said.insert(path).second;
}

} // namespace Platform
