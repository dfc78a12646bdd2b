#include "platform/folder_lock.h"

#include "platform/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

std::mutex& LocksMutex() {
    static std::mutex mutex;
    return mutex;
}

// The descriptors that hold the locks; never closed while held: closing any
// descriptor of the file would drop a record lock of this process.
std::vector<int>& HeldLocks() {
    static std::vector<int> held;
    return held;
}

struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// A descriptor of `path` open for reading and writing that this process did
// not open close-on-exec: the one its former program kept across an exec in
// place, with the lock still on it. -1 when there is none.
int HandedOver(const std::string& path) {
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) {
        return -1;
    }
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 3 || fd == ::dirfd(folder)) {
            continue;
        }
        struct stat open_file {};
        const int descriptor = static_cast<int>(fd);
        if (::fstat(descriptor, &open_file) == 0 && open_file.st_dev == file.st_dev &&
            open_file.st_ino == file.st_ino && (::fcntl(descriptor, F_GETFL) & O_ACCMODE) == O_RDWR &&
            (::fcntl(descriptor, F_GETFD) & FD_CLOEXEC) == 0) {
            found = descriptor;
            break;
        }
    }
    ::closedir(folder);
    if (found >= 0) {
        ::fcntl(found, F_SETFD, FD_CLOEXEC);
    }
    return found;
}

} // namespace

FolderLock LockFolder(const std::string& folder, const char* name) {
    FolderLock answer;
    const std::string path = folder + "/" + name;
    int fd = HandedOver(path);
    if (fd < 0) {
        // Never through a link in its place: its target would be truncated
        // and written (ELOOP says so to the caller).
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        answer.error = errno;
        return answer;
    }
    // A record lock (fcntl) rather than flock: the kernel tells who holds
    // it. The holder may end between the refusal and the question; then the
    // lock is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct flock lock = WholeFile(F_WRLCK);
        if (::fcntl(fd, F_SETLK, &lock) == 0) {
            char text[32];
            const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
            if (::ftruncate(fd, 0) != 0) {
                answer.error = errno;
            } else if (!WriteFullAt(fd, text, static_cast<std::size_t>(length), 0)) {
                // A write that takes no byte: the disk has no room for it.
                answer.error = errno != 0 ? errno : ENOSPC;
            }
            std::scoped_lock guard(LocksMutex());
            HeldLocks().push_back(fd);
            answer.result = FolderLock::Result::Taken;
            return answer;
        }
        if (errno != EACCES && errno != EAGAIN) {
            answer.error = errno;
            ::close(fd);
            return answer;
        }
        struct flock probe = WholeFile(F_WRLCK);
        if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
            answer.result = FolderLock::Result::Held;
            answer.holder = probe.l_pid > 0 ? static_cast<std::uint32_t>(probe.l_pid) : 0;
            ::close(fd);
            return answer;
        }
    }
    answer.error = EAGAIN;
    ::close(fd);
    return answer;
}

std::vector<int> HeldLockDescriptors() {
    std::scoped_lock guard(LocksMutex());
    return HeldLocks();
}

void UnlockFolders() {
    std::scoped_lock guard(LocksMutex());
    for (const int fd : HeldLocks()) {
        ::close(fd);
    }
    HeldLocks().clear();
}

} // namespace Platform
