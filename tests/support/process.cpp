/*
 * Runs a program as a child process for a test and collects its output and exit code. RunProcess
 * is the way in: it reads standard output and error through separate channels, or hands over to
 * RunAtTerminal, where both arrive mixed in one string through a pseudo-terminal. Both paths build
 * the environment and argument arrays before fork, kill the child at GiveUpTime and finish in
 * SetExitCode. Where the setup or the fork fails, the caller gets the result as it was
 * default-constructed. Two small helpers turn names into paths below directories named by
 * environment variables.
 */
#include "support/process.h"

#include "support/test_time.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace QmTest {

namespace {

// Layers are applied in order and the later one wins: this process's environment, the give-up
// time, unset_env, then set_env. A name in both lists therefore ends up set, and a test can remove
// or replace QM_TEST_GIVE_UP too.
std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // The first '=' splits the entry, so "A=b=c" gives the name A and the value "b=c".
        const auto eq = entry.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The child gives up before this process does, however it was started.
    if (TestLimitKnown()) {
        // The count is of the steady clock, which on Linux has the same epoch in parent and child,
        // so the number means the same moment in both.
        const auto give_up = std::chrono::duration_cast<std::chrono::nanoseconds>(
            GiveUpTime().time_since_epoch());
        env["QM_TEST_GIVE_UP"] = std::to_string(give_up.count());
    }
    for (const auto& name : options.unset_env) {
        env.erase(name);
    }
    for (const auto& [name, value] : options.set_env) {
        env[name] = value;
    }
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [name, value] : env) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The pointers borrow from words, which must outlive the result and stay unchanged. The closing
// null is how execve finds the end of the array.
std::vector<char*> Pointers(const std::vector<std::string>& words) {
    std::vector<char*> out;
    for (const auto& s : words) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Follows the shell's convention: exit(3) gives 3, death by SIGSEGV (11) gives 139. A status that
// is neither gives -1.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

/// The child's exit code, or 137 with a line on its error output where this
/// process killed it at the test's give-up time.
void SetExitCode(ProcessResult& result, const std::string& program, int status, bool killed,
                 TestClock::time_point started) {
    // The flag decides, not the status: a child that ended by itself just before the kill is still
    // reported as killed.
    if (!killed) {
        result.exit_code = ExitCodeOf(status);
        return;
    }
    result.exit_code = 128 + SIGKILL;
    const auto ran = std::chrono::duration_cast<std::chrono::seconds>(TestClock::now() - started);
    result.err += "\n[test support] " + program + " was killed after " + std::to_string(ran.count()) +
                  " s: the test's time limit was near\n";
}

ProcessResult RunAtTerminal(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    // O_NOCTTY keeps the terminal from becoming this process's controlling one. O_CLOEXEC keeps
    // the started program from holding the master, which would prevent a hang-up when this side
    // closes it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) {
            close(master);
        }
        return result;
    }
    // ptsname returns a static buffer, so the name is copied at once.
    const std::string slave = ptsname(master);
    const std::vector<std::string> env_strings = BuildEnvironment(options);
    const std::vector<char*> env_ptrs = Pointers(env_strings);
    const std::vector<char*> arg_ptrs = Pointers(argv);
    const pid_t pid = fork();
    if (pid == 0) {
        // As an interactive shell starts a program: every signal at its
        // default, none blocked, whatever this process ignores or blocks.
        for (int signal = 1; signal < NSIG; ++signal) {
            // These two signals cannot be given another action.
            if (signal != SIGKILL && signal != SIGSTOP) {
                std::signal(signal, SIG_DFL);
            }
        }
        // The signal mask survives execve, so it has to be emptied here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The session's first terminal becomes its controlling one.
        setsid();
        const int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0) {
            // _exit skips the exit handlers and the stdio buffers that fork copied from the
            // parent.
            _exit(126);
        }
        dup2(tty, STDIN_FILENO);
        dup2(tty, STDOUT_FILENO);
        dup2(tty, STDERR_FILENO);
        // tty can itself be 0, 1 or 2 if the parent had that descriptor closed; closing it then
        // would take away a standard stream.
        if (tty > STDERR_FILENO) {
            close(tty);
        }
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) {
            _exit(126);
        }
        // execve does not search PATH, so argv[0] must be a path. It returns only on failure.
        execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        _exit(127);
    }
    if (pid < 0) {
        close(master);
        return result;
    }
    if (options.started_pid != nullptr) {
        options.started_pid->store(pid);
    }
    if (options.terminal_fd != nullptr) {
        // The descriptor is only lent: this function still closes it.
        options.terminal_fd->store(master);
    }
    const auto started = TestClock::now();
    const auto deadline = GiveUpTime();
    int status = 0;
    bool ended = false;
    bool killed = false;
    int terminal = master;
    // Reads what the terminal shows until the child ends; then what is left.
    // Once the terminal is hung up, only waits.
    const auto drain = [&](int wait_ms) {
        if (terminal < 0) {
            // With no descriptors poll is a plain sleep, which keeps the waiting loop from
            // spinning.
            poll(nullptr, 0, wait_ms);
            return;
        }
        pollfd fd{terminal, POLLIN, 0};
        while (poll(&fd, 1, wait_ms) > 0 && (fd.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t n = read(terminal, buffer, sizeof(buffer));
            if (n <= 0) {
                return;
            }
            result.out.append(buffer, static_cast<size_t>(n));
            // Only the first poll waits; after that the loop takes what is already there and
            // returns.
            wait_ms = 0;
        }
    };
    const auto close_terminal = [&] {
        if (terminal < 0) {
            return;
        }
        // Withdrawn before the close, so that a later load does not yield a number the system may
        // have reused.
        if (options.terminal_fd != nullptr) {
            options.terminal_fd->store(-1);
        }
        close(terminal);
        terminal = -1;
    };
    while (!ended) {
        if (options.hang_up != nullptr && options.hang_up->load()) {
            close_terminal();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        drain(100);
        // After SIGKILL the wait may block, since the child is about to end; before that it must
        // return at once so that output keeps being read.
        const pid_t got = waitpid(pid, &status, killed ? 0 : WNOHANG);
        // A result of 0 means the child still runs. An error other than EINTR also ends the loop,
        // which would otherwise never finish.
        ended = got == pid || (got < 0 && errno != EINTR);
    }
    // Picks up what the child wrote between the last drain and its end.
    drain(0);
    close_terminal();
    SetExitCode(result, argv[0], status, killed, started);
    return result;
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (argv.empty()) {
        return result;
    }
    if (options.terminal) {
        return RunAtTerminal(argv, options);
    }
    int out_pipe[2];
    int err_pipe[2];
    // SOCK_SEQPACKET keeps the boundaries between writes, which a pipe would merge.
    const bool out_made = options.out_writes
                              ? socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, out_pipe) == 0
                              : pipe2(out_pipe, O_CLOEXEC) == 0;
    if (!out_made || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    const std::vector<std::string> env_strings = BuildEnvironment(options);
    const std::vector<char*> env_ptrs = Pointers(env_strings);
    const std::vector<char*> arg_ptrs = Pointers(argv);

    // With no reader left, the child's writes to standard output meet SIGPIPE or EPIPE.
    if (options.out_closed) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.file_size_limit != 0) {
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The copies made by dup2 lack close-on-exec, so they outlast execve while the originals
        // close.
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
        }
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) {
            _exit(126);
        }
        execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        _exit(127);
    }
    // While the parent held a write end, the reads below would never see the end of the stream.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid > 0 && options.started_pid != nullptr) {
        options.started_pid->store(pid);
    }
    if (pid < 0) {
        if (out_pipe[0] >= 0) {
            close(out_pipe[0]);
        }
        close(err_pipe[0]);
        return result;
    }

    const auto started = TestClock::now();
    const auto deadline = GiveUpTime();
    // poll skips negative descriptors, so a finished slot is set to -1 and stays in the array.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = out_pipe[0] >= 0 ? 2 : 1;
    bool killed = false;
    // A write larger than the socket's send buffer fails in the writer, so
    // this holds any message whole.
    std::vector<char> message(options.out_writes ? std::size_t{1} << 18 : 0);
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error also leads to a read, because the read's result is what closes
            // the slot.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            if (i == 0 && options.out_writes) {
                // One write a message. An empty one reads as 0 too: the end
                // is a 0 once the writers are gone and nothing is queued.
                const ssize_t n = recv(fds[i].fd, message.data(), message.size(), 0);
                if (n > 0) {
                    result.out_writes.emplace_back(message.data(), static_cast<size_t>(n));
                    result.out.append(message.data(), static_cast<size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                int queued = 0;
                // Without POLLHUP a 0 is an empty write. With POLLHUP and 12 bytes queued,
                // messages remain and reading goes on; with 0 queued, the stream is over.
                const bool ended =
                    n < 0 || ((fds[i].revents & POLLHUP) != 0 &&
                              (ioctl(fds[i].fd, FIONREAD, &queued) != 0 || queued == 0));
                if (!ended) {
                    continue; // an empty write
                }
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    // Descriptors are still open here only if the loop was left by a break.
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    SetExitCode(result, argv[0], status, killed, started);
    return result;
}

// With QM_BUILD_DIR set to /b, "tool" gives /b/bin/tool; unset, it gives ./bin/tool, relative to
// the working directory.
std::string BuiltProgram(const std::string& name) {
    const char* dir = std::getenv("QM_BUILD_DIR");
    return std::string(dir ? dir : ".") + "/bin/" + name;
}

std::string SourcePath(const std::string& relative) {
    const char* dir = std::getenv("QM_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/" + relative;
}

} // namespace QmTest
