// Reservation of the console range at start-up and the program's restarts.

#include "runtime/memory/address_range.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/address_space.h"
#include "platform/folder_lock.h"
#include "platform/log_text.h"
#include "platform/process_exec.h"
#include "runtime/memory/memory_state.h"

namespace Runtime::Memory {

namespace {

bool restarted = false;

constexpr const char* kReservedVariable = "QM_RANGE_RESERVED";

bool RangeIsOneReservation() {
    for (const auto& m : Platform::ReadHostMappings()) {
        if (m.start == kRangeStart) {
            return m.end == kRangeEnd && m.access == Platform::kAccessNone && m.inode == 0;
        }
    }
    return false;
}

// Nothing names another command: this process becomes the program again, as
// it was started (its executable, arguments and environment), under the same
// process id, so that its terminal, its process group and whoever waits for
// it see one game from start to end. The user folder's lock stays with the
// process across the exec, for the new program to take up.
[[noreturn]] void RestartInPlace() {
    const std::vector<std::string> argv = Platform::OwnCommandLine();
    std::optional<std::vector<std::string>> environment = Platform::OwnStartEnvironment();
    if (argv.empty() || !environment) {
        std::fprintf(stderr, "runtime_restart: this program's %s cannot be read (%s); start it "
                             "again by hand\n",
                     argv.empty() ? "command line" : "environment",
                     argv.empty() ? "/proc/self/cmdline" : "/proc/self/environ");
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // The mark of a copy started with the range reserved belongs to that
    // start: the program starting again reserves the range as a first start.
    const std::string mark = std::string{kReservedVariable} + "=";
    std::erase_if(*environment,
                  [&](const std::string& entry) { return entry.starts_with(mark); });
    std::printf("Runtime: QM_RESTART_COMMAND is not set; %s starts again with the same "
                "arguments\n",
                Platform::LogText(argv.front()).c_str());
    std::fflush(nullptr);
    Platform::ExecInPlace(Platform::kOwnProgram, argv, *environment,
                          Platform::HeldLockDescriptors());
    std::fprintf(stderr, "runtime_restart: this program could not be started again (%s)\n",
                 std::strerror(errno));
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

bool WasRestarted() {
    return restarted;
}

} // namespace Runtime::Memory

using namespace Runtime::Memory;

extern "C" {

void runtime_memory_reserve(void) {
    if (RangeAdopted()) {
        return;
    }
    bool held = false;
    if (const char* mark = std::getenv(kReservedVariable); mark != nullptr && mark[0] == '1') {
        restarted = true;
        ::setenv(kReservedVariable, "", 1);
        if (RangeIsOneReservation()) {
            std::printf("Runtime: the PS4 range was reserved before the program's DLLs loaded\n");
            held = true;
        }
    }
    if (!held && !Platform::ReserveAddressRange(kRangeStart, kRangeSize)) {
        const int error = errno;
        report_range_users();
        restart_with_range();
        errno = error;
        win_fail("reserving the PS4 address range (link with --disable-high-entropy-va)",
                 reinterpret_cast<const void*>(kRangeStart), kRangeSize);
    }
    AdoptRange();
}

void report_range_users(void) {
    const auto mappings = Platform::ReadHostMappings();
    // A file with executable pages is a loaded module; its other pages count
    // as the module too.
    std::set<std::string> modules;
    for (const auto& m : mappings) {
        if (m.inode != 0 && (m.access & Platform::kAccessExecute)) {
            modules.insert(m.path);
        }
    }
    int printed = 0;
    for (const auto& m : mappings) {
        if (m.end <= kRangeStart || m.start >= kRangeEnd) {
            continue;
        }
        if (printed == 16) {
            break;
        }
        const char* kind = "memory";
        const char* name = "";
        if (m.inode != 0) {
            if (modules.count(m.path) != 0) {
                kind = "module ";
                name = m.path.c_str();
            } else {
                kind = "mapped file";
            }
        }
        std::fprintf(stderr, "Runtime: in the PS4 range: %p, %llu KiB, %s%s%s\n",
                     reinterpret_cast<void*>(m.start),
                     static_cast<unsigned long long>((m.end - m.start) / 1024), kind, name,
                     m.access == Platform::kAccessNone ? " (reserved)" : "");
        ++printed;
    }
}

void restart_with_range(void) {
    if (restarted) {
        // This process is the copy: it could not take the range either.
        std::fprintf(stderr,
                     "Runtime: the restarted game could not reserve the PS4 range either "
                     "(error %lu)\n",
                     static_cast<unsigned long>(errno));
        return;
    }
    const std::vector<std::string> argv = Platform::OwnCommandLine();
    if (argv.empty()) {
        return;
    }
    ::setenv(kReservedVariable, "1", 1);
    Platform::SpawnOptions options;
    options.die_with_parent = true;
    const auto child = Platform::SpawnProgram(Platform::kOwnProgram, argv, options);
    ::unsetenv(kReservedVariable);
    if (!child) {
        return;
    }
    std::fprintf(stderr,
                 "Runtime: the PS4 range is taken in this process; the game starts again with it "
                 "reserved first\n");
    std::fflush(stderr);
    const auto code = Platform::WaitForExit(*child);
    std::fflush(nullptr);
    std::_Exit(code.value_or(21));
}

void win_fail(const char* what, const void* address, unsigned long long size) {
    const int error = errno;
    std::fprintf(stderr, "STOP: %s failed at %p (+0x%llx), error %lu\n", what, address, size,
                 static_cast<unsigned long>(error));
    std::fflush(nullptr);
    std::_Exit(21);
}

void runtime_restart(void) {
    std::fflush(nullptr);
    const char* command = std::getenv("QM_RESTART_COMMAND");
    std::printf("Runtime: restarting through run.py\n");
    std::fflush(stdout);
    if (command == nullptr) {
        RestartInPlace();
    }
    const auto words = Platform::SplitCommandLine(command);
    if (!words || words->empty()) {
        const std::string shown = Platform::LogText(command);
        if (*command == '\0') {
            std::fputs("runtime_restart: QM_RESTART_COMMAND is empty; name the command that "
                       "starts the game again, or unset it to start this program again\n",
                       stderr);
        } else if (!words) {
            std::fprintf(stderr,
                         "runtime_restart: QM_RESTART_COMMAND cannot be split into a command: "
                         "a quote in \"%s\" is not closed\n",
                         shown.c_str());
        } else {
            std::fprintf(stderr,
                         "runtime_restart: QM_RESTART_COMMAND holds only blanks (\"%s\"); name "
                         "the command that starts the game again, or unset it to start this "
                         "program again\n",
                         shown.c_str());
        }
        std::fflush(nullptr);
        std::_Exit(1);
    }
    Platform::SpawnOptions options;
    options.only_standard_streams = true;
    options.search_path = true;
    // The program started takes the user folder over: this one is ending.
    Platform::UnlockFolders();
    if (!Platform::SpawnProgram(words->front(), *words, options)) {
        std::fprintf(stderr, "runtime_restart: CreateProcess failed (%lu)\n",
                     static_cast<unsigned long>(errno));
        std::fflush(nullptr);
        std::_Exit(1);
    }
    std::_Exit(0);
}

} // extern "C"
