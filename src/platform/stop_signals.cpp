#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace Platform {

namespace {

int g_wake[2] = {-1, -1};
std::atomic<bool> g_stopping{false};

// Runs on whatever thread the signal lands on, the game's own among them:
// only a flag, a write and, for a second SIGINT or SIGTERM, the default
// action. A hang-up is one event however many SIGHUPs carry it: a closed
// terminal sends two, the shell's to its jobs and, a moment later, the
// kernel's to the foreground group as the shell exits. Neither asks for
// more than the first did, so neither cuts the orderly end short.
void OnStopSignal(int signal) {
    const int saved_errno = errno;
    if (g_stopping.exchange(true)) {
        if (signal == SIGHUP) {
            errno = saved_errno;
            return;
        }
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    const unsigned char number = static_cast<unsigned char>(signal);
    while (::write(g_wake[1], &number, 1) < 0 && errno == EINTR) {
    }
    errno = saved_errno;
}

void WaitForStop(void (*at_stop)()) {
    unsigned char number = 0;
    ssize_t n;
    do {
        n = ::read(g_wake[0], &number, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        return;
    }
    at_stop();
    const int signal = number;
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
}

} // namespace

void HandleStopSignals(void (*at_stop)()) {
    if (::pipe2(g_wake, O_CLOEXEC) != 0) {
        return;
    }
    std::thread(WaitForStop, at_stop).detach();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // SIGHUP ignored from the start (nohup) stays ignored: whoever started
    // the program asked it to outlive its terminal.
    struct sigaction hangup {};
    if (::sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN) {
        ::sigaction(SIGHUP, &action, nullptr);
    }
}

void IgnoreWriteSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace Platform
