#include "runtime/compat.h"

#include <cerrno>

#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/sleep.h"
#include "platform/time_zone.h"

namespace Runtime::Compat {

ssize_t Positioned(int fd, void* buffer, size_t length, int64_t offset, bool keep_position,
                   const TransferFn& transfer) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const size_t piece = (length - done) < kMaxTransfer ? (length - done) : kMaxTransfer;
        const ssize_t moved = transfer(fd, bytes + done, piece, offset + static_cast<int64_t>(done));
        if (moved < 0) {
            if (done > 0) {
                break;
            }
            return -1;
        }
        done += static_cast<size_t>(moved);
        if (static_cast<size_t>(moved) < piece) {
            break;
        }
    }
    // Transfers at an explicit offset never move the file position, so keeping
    // it needs nothing; the _at forms leave it where the transfer ended.
    if (!keep_position) {
        Platform::SetFilePosition(fd, offset + static_cast<int64_t>(done));
    }
    return static_cast<ssize_t>(done);
}

} // namespace Runtime::Compat

namespace {

ssize_t ReadTransfer(int fd, void* buffer, size_t length, int64_t offset) {
    return Platform::ReadAt(fd, buffer, length, offset);
}

ssize_t WriteTransfer(int fd, void* buffer, size_t length, int64_t offset) {
    return Platform::WriteAt(fd, buffer, length, offset);
}

} // namespace

extern "C" {

int compat_errno_from_win32(uint32_t win32_error) {
    switch (win32_error) {
    case 0:   // success
    case 38:  // end of file
        return 0;
    case 2:   // file not found
    case 3:   // path not found
    case 15:  // invalid drive
    case 53:  // network path not found
    case 67:  // network name not found
    case 123: // invalid name
        return ENOENT;
    case 4: // too many open files
        return EMFILE;
    case 5:  // access denied
    case 19: // write protected
    case 32: // sharing violation
    case 33: // lock violation
        return EACCES;
    case 6: // invalid handle
        return EBADF;
    case 8:    // not enough memory
    case 14:   // out of memory
    case 1455: // commit limit
        return ENOMEM;
    case 39:  // disk full
    case 112: // disk full
        return ENOSPC;
    case 80:  // file exists
    case 183: // already exists
        return EEXIST;
    case 87:  // invalid parameter
    case 131: // negative seek
        return EINVAL;
    case 111: // buffer overflow
    case 206: // file name too long
        return ENAMETOOLONG;
    case 145: // folder not empty
        return ENOTEMPTY;
    case 267: // not a folder
        return ENOTDIR;
    case 998: // no access to memory
        return EFAULT;
    default:
        return EIO;
    }
}

ssize_t compat_read_at(int fd, void* buffer, size_t length, int64_t offset) {
    return Runtime::Compat::Positioned(fd, buffer, length, offset, false, ReadTransfer);
}

ssize_t compat_write_at(int fd, const void* buffer, size_t length, int64_t offset) {
    return Runtime::Compat::Positioned(fd, const_cast<void*>(buffer), length, offset, false,
                                       WriteTransfer);
}

ssize_t compat_pread(int fd, void* buffer, size_t length, int64_t offset) {
    return Runtime::Compat::Positioned(fd, buffer, length, offset, true, ReadTransfer);
}

ssize_t compat_pwrite(int fd, const void* buffer, size_t length, int64_t offset) {
    return Runtime::Compat::Positioned(fd, const_cast<void*>(buffer), length, offset, true,
                                       WriteTransfer);
}

int32_t compat_utc_offset(int64_t seconds_since_epoch) {
    return Platform::LocalUtcOffset(seconds_since_epoch).value_or(0);
}

int compat_random(void* buffer, size_t length) {
    constexpr size_t kPiece = 0x10000000;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const size_t piece = length < kPiece ? length : kPiece;
        if (!Platform::RandomBytes(bytes, piece)) {
            return -1;
        }
        bytes += piece;
        length -= piece;
    }
    return 0;
}

void compat_sleep_ns(uint64_t nanoseconds) {
    if (nanoseconds == 0) {
        Platform::YieldThread();
        return;
    }
    const uint64_t units = Runtime::Compat::SleepUnits(nanoseconds);
    Platform::SleepNs(static_cast<int64_t>(units * 100));
}

int compat_remove_tree(const char* path) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return Platform::RemoveTree(path) ? 0 : -1;
}

int compat_cpu_times(int thread, uint64_t* user_us, uint64_t* system_us) {
    const auto times = thread == 0 ? Platform::ProcessCpuTimes() : Platform::ThreadCpuTimes();
    if (!times) {
        return -1;
    }
    if (user_us) {
        *user_us = times->user_us;
    }
    if (system_us) {
        *system_us = times->system_us;
    }
    return 0;
}

} // extern "C"
