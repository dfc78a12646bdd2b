#include "platform/standard_output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/signal_safe.h"

namespace Platform {

namespace {

std::atomic<bool> g_said{false};

void SayFailure(int error) {
    if (g_said.exchange(true)) {
        return;
    }
    SafeText line;
    line.Str("Runtime: standard output cannot be written (")
        .Str(ErrorText(error))
        .Str("); the run goes on without what it writes there\n");
    line.WriteTo(STDERR_FILENO);
}

// The stream's write: all of it to descriptor 1, or the count written before
// the failure (a short count marks the stream's error, as a failed write(2)
// does on a plain stream).
ssize_t WriteOut(void*, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&out, 1, -1);
            continue;
        }
        const int error = n < 0 ? errno : EIO;
        SayFailure(error);
        errno = error;
        break;
    }
    return static_cast<ssize_t>(done);
}

} // namespace

void GuardStandardOutput() {
    std::fflush(stdout);
    cookie_io_functions_t functions{};
    functions.write = WriteOut;
    std::FILE* const guarded = ::fopencookie(nullptr, "w", functions);
    if (guarded == nullptr) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        return;
    }
    std::setvbuf(guarded, nullptr, _IONBF, 0);
    stdout = guarded;
}

} // namespace Platform
