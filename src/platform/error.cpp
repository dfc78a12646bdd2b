#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace Platform {

std::string ErrorText(int code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = ::strerror_r(code, buffer, sizeof(buffer));
    return text ? std::string(text) : std::string();
}

int LastError() {
    return errno;
}

} // namespace Platform
