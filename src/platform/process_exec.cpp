#include "platform/process_exec.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Platform {

namespace {

// Marks every descriptor from 3 up close-on-exec, so that the program started
// next keeps only the standard streams.
void CloseAllButStandardOnExec() {
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (limit > 0 ? limit : 1024); ++fd) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

// In the child after fork: hands errno to the parent through the report pipe
// and ends the child.
[[noreturn]] void ReportStartFailure(int report) {
    const int error = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &error, sizeof(error));
    ::_exit(127);
}

// The signal state this program started with, taken before main runs.
struct StartSignalState {
    sigset_t mask;
    sigset_t ignored;
};

StartSignalState TakeStartSignals() {
    StartSignalState state;
    pthread_sigmask(SIG_SETMASK, nullptr, &state.mask);
    sigemptyset(&state.ignored);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
            sigaddset(&state.ignored, signal);
        }
    }
    return state;
}

const StartSignalState g_start_signals = TakeStartSignals();

const StartSignalState& StartSignals() {
    return g_start_signals;
}

// The signals this program ignores now and did not ignore when it started
// (SIGPIPE and SIGXFSZ among them): a program it starts gets them back at
// their default, as this one had them.
std::vector<int> IgnoredSinceStart() {
    std::vector<int> ignored_since;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction now {};
        if (signal == SIGKILL || signal == SIGSTOP || ::sigaction(signal, nullptr, &now) != 0) {
            continue;
        }
        if (now.sa_handler == SIG_IGN && sigismember(&StartSignals().ignored, signal) != 1) {
            ignored_since.push_back(signal);
        }
    }
    return ignored_since;
}

// The words of a NUL-separated /proc file (cmdline, environ); nullopt when
// it cannot be read.
std::optional<std::vector<std::string>> ReadWords(const char* path) {
    std::vector<std::string> out;
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string current;
    bool any = false;
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        any = true;
        if (c == '\0') {
            out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    if (any && !current.empty()) {
        out.push_back(std::move(current));
    }
    std::fclose(file);
    return out;
}

// The argument vector of an exec: the texts and a null at the end.
std::vector<char*> Pointers(const std::vector<std::string>& words) {
    std::vector<char*> out;
    out.reserve(words.size() + 1);
    for (const auto& w : words) {
        out.push_back(const_cast<char*>(w.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

std::optional<int> SpawnProgram(const std::string& program, const std::vector<std::string>& argv,
                                const SpawnOptions& options) {
    if (argv.empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    const std::vector<char*> args = Pointers(argv);
    // Taken before the fork: the child may only make async-signal-safe calls.
    const std::vector<int> ignored_since = IgnoredSinceStart();

    // The child reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec) and the parent reads end of file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        if (options.die_with_parent) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
        }
        if (options.only_standard_streams) {
            CloseAllButStandardOnExec();
            ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
        }
        for (const int signal : ignored_since) {
            ::signal(signal, SIG_DFL);
        }
        if (!options.working_folder.empty() && ::chdir(options.working_folder.c_str()) != 0) {
            ReportStartFailure(report[1]);
        }
        if (options.search_path) {
            ::execvp(program.c_str(), args.data());
        } else {
            ::execv(program.c_str(), args.data());
        }
        ReportStartFailure(report[1]);
    }
    ::close(report[1]);
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        errno = error;
        return std::nullopt;
    }
    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &child_error, sizeof(child_error));
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(child_error))) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = child_error;
        return std::nullopt;
    }
    return static_cast<int>(pid);
}

std::optional<int> WaitForExit(int pid) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid) {
        return std::nullopt;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return std::nullopt;
}

std::vector<std::string> OwnCommandLine() {
    return ReadWords("/proc/self/cmdline").value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> OwnStartEnvironment() {
    return ReadWords("/proc/self/environ");
}

void ExecInPlace(const std::string& program, const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment, const std::vector<int>& keep) {
    if (argv.empty()) {
        errno = EINVAL;
        return;
    }
    const std::vector<char*> args = Pointers(argv);
    const std::vector<char*> env = Pointers(environment);

    // What the exec keeps of this process and this program did not start
    // with: the calling thread's mask, signals ignored since, a timer slack
    // of its own, and the descriptors opened since.
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    const std::vector<int> ignored_since = IgnoredSinceStart();
    std::vector<int> kept_flags;
    for (const int fd : keep) {
        kept_flags.push_back(::fcntl(fd, F_GETFD));
    }
    CloseAllButStandardOnExec();
    for (const int fd : keep) {
        ::fcntl(fd, F_SETFD, 0);
    }
    for (const int signal : ignored_since) {
        std::signal(signal, SIG_DFL);
    }
    ::prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
    pthread_sigmask(SIG_SETMASK, &StartSignals().mask, nullptr);

    ::execve(program.c_str(), args.data(), env.data());

    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    for (const int signal : ignored_since) {
        std::signal(signal, SIG_IGN);
    }
    for (std::size_t i = 0; i < keep.size(); ++i) {
        if (kept_flags[i] >= 0) {
            ::fcntl(keep[i], F_SETFD, kept_flags[i]);
        }
    }
    errno = error;
}

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line) {
    std::vector<std::string> out;
    std::string current;
    bool in_argument = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_argument) {
                out.push_back(std::move(current));
                current.clear();
                in_argument = false;
            }
            ++i;
            continue;
        }
        in_argument = true;
        if (c == '\'') {
            const std::size_t close = line.find('\'', i + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            current.append(line.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char d = line[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    current.push_back(line[i + 1]);
                    i += 2;
                    continue;
                }
                current.push_back(d);
                ++i;
            }
            if (!closed) {
                return std::nullopt;
            }
        } else if (c == '\\' && i + 1 < line.size()) {
            current.push_back(line[i + 1]);
            i += 2;
        } else {
            current.push_back(c);
            ++i;
        }
    }
    if (in_argument) {
        out.push_back(std::move(current));
    }
    return out;
}

} // namespace Platform
