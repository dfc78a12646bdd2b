// The start-up readers' neighbours in their fuzz targets: fail() throws
// instead of ending the process, and the input lives in a memory file.

#include "loader_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "runtime/fail.h"

extern "C" void fail(const char* message) {
    throw LoaderFuzz::Refused{message};
}

extern "C" void fail_because(const char*, const char* message) {
    throw LoaderFuzz::Refused{message};
}

// The line naming the file is the process's; in process there is nothing to name.
extern "C" void fail_name_file(const char*, const char*, const char*) {}

namespace LoaderFuzz {

MemoryFile::MemoryFile(const char* name) {
    fd_ = memfd_create(name, MFD_CLOEXEC);
    if (fd_ < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

const std::string& MemoryFile::Fill(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0) {
        std::abort();
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) {
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
    return path_;
}

int LowestFreeDescriptor() {
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    close(fd);
    return fd;
}

void QuietStdout() {
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
}

} // namespace LoaderFuzz
