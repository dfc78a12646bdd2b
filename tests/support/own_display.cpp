#include "support/own_display.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstring>

namespace QmTest {

namespace {

/// Starts Xvfb on display `number` with one screen; its pid once it
/// listens there and has said so, else -1 (the number is taken: its lock or
/// its sockets are another server's).
pid_t StartXvfb(int number, const char* screen) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string display = ":" + std::to_string(number);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
                 screen, "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char text[32] = {};
    std::size_t got = 0;
    while (pid > 0 && got < sizeof(text) - 1) {
        const ssize_t n = ::read(fds[0], text + got, sizeof(text) - 1 - got);
        if (n <= 0 || std::memchr(text, '\n', got + static_cast<std::size_t>(n)) != nullptr) {
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    if (pid > 0 && (got == 0 || std::atoi(text) != number)) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

} // namespace

// Each server takes a display number of its own, from a range apart from the
// low numbers that other X servers and xvfb-run take, spread by the process
// and counted on within it: a number is never taken again while a server
// that had it may still be ending (its sockets go before its lock, so a
// server that scans from 0 could find the number free and then fail to lock
// it, after the test had read it).
OwnDisplay::OwnDisplay(const char* screen) {
    if (const char* old = std::getenv("DISPLAY")) {
        previous_ = old;
    }
    static std::atomic<int> made{0};
    constexpr int kFirst = 1000;
    constexpr int kNumbers = 50000;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int spread = static_cast<int>(::getpid() % 1000) * 50 + made.fetch_add(1);
        const int number = kFirst + spread % kNumbers;
        if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
            continue;
        }
        pid_ = StartXvfb(number, screen);
        if (pid_ > 0) {
            name_ = ":" + std::to_string(number);
            ::setenv("DISPLAY", name_.c_str(), 1);
            return;
        }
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
