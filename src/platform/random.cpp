/*
 * Fills a buffer with getrandom, looping because a call may be interrupted by a signal or deliver
 * fewer bytes than asked for.
 */
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

namespace Platform {

bool RandomBytes(void* buffer, std::size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::getrandom(out, length, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace Platform
