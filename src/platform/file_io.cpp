#include "platform/file_io.h"

#include <cerrno>
#include <cstdlib>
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

bool ReplaceFile(const std::string& path, const void* data, std::size_t size) {
    // A name of its own for every writer, so that two processes replacing the
    // same file never write into one temporary file.
    std::string temporary = path + ".tmpXXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = WriteAt(fd, bytes + done, size - done, static_cast<std::int64_t>(done));
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    const bool ok = done == size && SyncFile(fd);
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    const std::size_t slash = path.rfind('/');
    SyncFolder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash).c_str());
    return true;
}

} // namespace Platform
