#include "platform/file_io.h"

#include <cerrno>
#include <fcntl.h>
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

} // namespace Platform
