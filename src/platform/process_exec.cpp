#include "platform/process_exec.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <linux/close_range.h>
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

} // namespace

std::optional<int> SpawnProgram(const std::string& program, const std::vector<std::string>& argv,
                                const SpawnOptions& options) {
    if (argv.empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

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
    std::vector<std::string> out;
    std::FILE* file = std::fopen("/proc/self/cmdline", "re");
    if (file == nullptr) {
        return out;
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
