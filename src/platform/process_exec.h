#pragma once

// Starting programs from an argument vector (never through a shell) and
// waiting for them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

struct SpawnOptions {
    /// The child is killed when this process ends, however it ends.
    bool die_with_parent = false;
    /// The child keeps only standard input, output and error; every other
    /// descriptor of this process is closed in it.
    bool only_standard_streams = false;
    /// Look the program up in PATH when it has no slash.
    bool search_path = false;
    /// The child's working folder; empty keeps this process's. A folder the
    /// child cannot enter fails the start like a program that cannot run.
    std::string working_folder;
};

/// Starts `program` with `argv` (argv[0] included) and this process's
/// environment. Signals this program ignores since its start (SIGPIPE and
/// SIGXFSZ, see IgnoreWriteSignals) are at their default in the child. The
/// id of the running child, or nullopt (errno set) when it could not be
/// started, including when the program could not be executed.
/// A relative program path is taken from the working folder when one is set.
std::optional<int> SpawnProgram(const std::string& program, const std::vector<std::string>& argv,
                                const SpawnOptions& options);

/// Waits for the child to end: its exit code, 128 + the signal number when a
/// signal ended it, or nullopt when its status cannot be read.
std::optional<int> WaitForExit(int pid);

/// This process's own command line, argv[0] included; empty when unreadable.
std::vector<std::string> OwnCommandLine();

/// The environment this program was started with ("NAME=value" entries), as
/// the system handed it over: changes the program made since are not in it.
/// Nullopt when it cannot be read.
std::optional<std::vector<std::string>> OwnStartEnvironment();

/// Replaces this process's program by `program`, keeping the process id (and
/// so its parent, its terminal and its process group): the new program gets
/// `argv` (argv[0] included), `environment` ("NAME=value" entries), the
/// standard streams and the descriptors in `keep`; every other descriptor is
/// closed for it. The signal mask and the ignored signals are set back to
/// what this program started with (the exec itself sets handled signals back
/// to their default), so that the new program starts as this one did. Other
/// threads end with the exec. Returns only when the exec failed (errno set),
/// with the mask and `keep` as they were.
void ExecInPlace(const std::string& program, const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment, const std::vector<int>& keep);

/// The running program's file, for starting a copy of it.
inline constexpr const char* kOwnProgram = "/proc/self/exe";

/// Splits a command line into arguments without any expansion: blanks separate
/// arguments; single quotes keep everything up to the next single quote;
/// double quotes group and allow \" and \\ inside; outside quotes a backslash
/// keeps the next character. Nullopt for an unterminated quote.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line);

} // namespace Platform
