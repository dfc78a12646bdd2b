#include "support/own_display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>

namespace QmTest {

OwnDisplay::OwnDisplay(const char* screen) {
    if (const char* old = std::getenv("DISPLAY")) {
        previous_ = old;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
                 "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char text[32] = {};
    std::size_t got = 0;
    while (pid_ > 0 && got < sizeof(text) - 1) {
        const ssize_t n = ::read(fds[0], text + got, sizeof(text) - 1 - got);
        if (n <= 0 || std::memchr(text, '\n', got + static_cast<std::size_t>(n)) != nullptr) {
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    const int number = std::atoi(text);
    if (got > 0 && number >= 0 && text[0] >= '0' && text[0] <= '9') {
        name_ = ":" + std::to_string(number);
        ::setenv("DISPLAY", name_.c_str(), 1);
    }
}

OwnDisplay::~OwnDisplay() {
    Stop();
    if (previous_) {
        ::setenv("DISPLAY", previous_->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

void OwnDisplay::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

std::string UnusedDisplay() {
    for (int n = 947;; ++n) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            return ":" + std::to_string(n);
        }
    }
}

} // namespace QmTest
