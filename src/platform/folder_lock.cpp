#include "platform/folder_lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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

} // namespace

FolderLock LockFolder(const std::string& folder, const char* name) {
    FolderLock answer;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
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
            } else if (const ssize_t written = ::pwrite(fd, text, static_cast<size_t>(length), 0);
                       written != length) {
                answer.error = written < 0 ? errno : ENOSPC;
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

void UnlockFolders() {
    std::scoped_lock guard(LocksMutex());
    for (const int fd : HeldLocks()) {
        ::close(fd);
    }
    HeldLocks().clear();
}

} // namespace Platform
