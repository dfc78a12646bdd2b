#pragma once

// Runs a child program for tests that check exit codes and printed lines.

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace QmTest {

/// A child runs until it ends by itself; one still running when the test
/// gives up (QmTest::GiveUpTime(), shortly before the test runner would end
/// the test) is killed, its exit code 128 + 9 and `err` saying so.
struct ProcessResult {
    int exit_code = -1;  ///< exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
    /// With ProcessOptions::out_writes: each write to stdout, in order (their
    /// text joined is `out`).
    std::vector<std::string> out_writes;
};

struct ProcessOptions {
    std::map<std::string, std::string> set_env;  ///< added to (or replacing in) the environment
    std::vector<std::string> unset_env;
    std::string working_dir;
    /// stdout is a socket that keeps each write apart (SOCK_SEQPACKET), so
    /// that a check can tell a line written whole from one written in pieces
    /// that other threads' lines may come between.
    bool out_writes = false;
    /// stdout is a pipe whose reader is gone before the child starts, as
    /// `| head -n 1` leaves it once head has its line: every write to it
    /// fails (EPIPE, and SIGPIPE where the child does not ignore it).
    bool out_closed = false;
    /// When not 0, the child's file-size limit (ulimit -f) in bytes, soft and
    /// hard: a write past it fails (EFBIG, and SIGXFSZ where the child does
    /// not ignore it).
    unsigned long long file_size_limit = 0;
    /// When set, receives the child's process id as soon as it is started,
    /// for a test that signals it while another thread waits for its end.
    std::atomic<int>* started_pid = nullptr;
    /// The child runs at a pseudo-terminal of its own, as a shell runs a
    /// program: a session of its own with the terminal as its controlling
    /// one and its process group in the foreground, standard input, output
    /// and error the terminal. `out` gets all it writes there, as the
    /// terminal shows it (lines end in CR LF); the run ends when the child
    /// ends, as a shell's wait sees it.
    bool terminal = false;
    /// With `terminal`: receives the terminal's own side while the child
    /// runs, for a test that types into it (Ctrl-C is "\x03"); -1 after.
    std::atomic<int>* terminal_fd = nullptr;
    /// With `terminal`: once set, the terminal's own side is closed, as
    /// closing a terminal window does: the kernel hangs the terminal up (its
    /// session's leader gets SIGHUP) and `out` gets nothing more. The run
    /// still ends when the child ends.
    std::atomic<bool>* hang_up = nullptr;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// The built program of the given name (build/bin/NAME), from QM_BUILD_DIR.
std::string BuiltProgram(const std::string& name);

/// A path below the source tree, from QM_SOURCE_DIR.
std::string SourcePath(const std::string& relative);

} // namespace QmTest
