/*
 * Chooses where the provider writes its text log, appends lines to it, and creates new files that
 * belong to the current user. Paths come from environment variables and from the executable and
 * state folders; a default candidate counts once it has really been opened. Log appends and
 * private files go through one opener that checks the type and owner of what it opened. Failures
 * there end as an empty path, a lost line or -1, so logging cannot stop the caller, while a bad
 * motion format value throws.
 */
#include "provider_log.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsr4vk {

namespace {

std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

// A default log name is predictable, so a file planted under it could be a
// symlink to something the user owns: the last element is never followed,
// only a regular file of our own user is written, and a new file is private.
int open_owned_file(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    // The checks run on the open descriptor, not on the path, so they describe the very file that
    // will be written even if the name changes meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int open_log_file(const std::filesystem::path& path) {
    return open_owned_file(path, O_APPEND);
}

// Succeeds by really opening the file for append, so a chosen candidate already exists, empty when
// new, before the first line is written.
bool try_candidate(const std::filesystem::path& path) {
    const int fd = open_log_file(path);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// A short write is continued: if 60 of 100 bytes go out, data moves on by 60 and left drops to 40.
// An interrupted call is repeated.
bool write_all(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::filesystem::path executable_folder() {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // 0 characters, or a name that may have been cut off, is unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    // readlink adds no terminator, so the string is cut to the returned length.
    buffer.resize(static_cast<std::size_t>(length));
    return std::filesystem::path{buffer}.parent_path();
}

std::filesystem::path user_state_folder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return state;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path{home} / ".local" / "state";
    }
    return {};
}

std::filesystem::path resolve_log_path_in(const std::filesystem::path& executableFolder,
                                          const std::filesystem::path& stateFolder) {
    try {
        const char* explicitPath = std::getenv("FSR4_VK_LOG_PATH");
        // An explicit path is returned without a trial open and whatever FSR4_VK_LOG says; if it
        // cannot be opened, the lines are lost at append time.
        if (explicitPath != nullptr && explicitPath[0] != '\0') {
            return explicitPath;
        }
        const char* enabled = std::getenv("FSR4_VK_LOG");
        if (enabled == nullptr || std::strcmp(enabled, "1") != 0) {
            return {};
        }
        const std::string name = "fsr4vk-provider-" + std::to_string(::getpid()) + ".log";
        if (!executableFolder.empty() && try_candidate(executableFolder / name)) {
            return executableFolder / name;
        }
        if (!stateFolder.empty()) {
            // The state folder may not exist yet on a fresh account; it is
            // the user's own, so it is made private.
            std::error_code ignored;
            // create_directories returns true only when it made the folder, so the mode of an
            // existing state folder is left alone.
            if (!std::filesystem::is_directory(stateFolder, ignored) &&
                std::filesystem::create_directories(stateFolder, ignored)) {
                std::filesystem::permissions(stateFolder, std::filesystem::perms::owner_all,
                                             ignored);
            }
            if (try_candidate(stateFolder / name)) {
                return stateFolder / name;
            }
        }
        return {};
    } catch (...) {
        return {};
    }
}

std::filesystem::path resolve_log_path() {
    try {
        return resolve_log_path_in(executable_folder(), user_state_folder());
    } catch (...) {
        return {};
    }
}

void append_log_line(const std::filesystem::path& logPath, uint64_t contextId,
                     const std::string& text) {
    if (logPath.empty()) {
        return;
    }
    try {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 1000000;
        const std::string line = "[time_ms=" + std::to_string(ms) +
                                 " context=" + std::to_string(contextId) + "] " + text + "\n";
        // The line is built before locking; the lock spans open, write and close, so a line that
        // needs several writes stays whole among this process's threads.
        std::lock_guard lock{log_mutex()};
        const int fd = open_log_file(logPath);
        if (fd < 0) {
            return;
        }
        (void)write_all(fd, line);
        ::close(fd);
    } catch (...) {
    }
}

int create_private_file(const std::filesystem::path& path, std::string& refusal) {
    refusal.clear();
    try {
        // The folder decides who may swap names under us: only one of our own.
        std::filesystem::path folder = path.parent_path();
        // A bare file name has no parent path and would be created in the working directory, so
        // that is the folder to check.
        if (folder.empty()) {
            folder = ".";
        }
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            refusal = "folder " + folder.string() + " does not exist";
            return -1;
        }
        if (info.st_uid != ::geteuid()) {
            refusal = "folder " + folder.string() + " is not owned by this user";
            return -1;
        }
        // O_EXCL together with O_CREAT makes the existence test and the creation one step, so no
        // other process can slip in between.
        const int fd = open_owned_file(path, O_EXCL);
        if (fd < 0) {
            refusal = errno == EEXIST ? path.string() + " already exists"
                                      : path.string() + " cannot be created";
        }
        return fd;
    } catch (...) {
        refusal = "cannot be created";
        return -1;
    }
}

std::string schema_line() {
    return std::string{"diagnostics_schema=2 provider_build="} + __DATE__ + " " + __TIME__;
}

uint32_t motion_format_override(const char* value) {
    if (value == nullptr || value[0] == '\0') {
        return 0;
    }
    // The match is exact and case-sensitive: "r16g16_snorm" throws instead of falling back to 0.
    if (std::strcmp(value, "R16G16_SNORM") == 0) {
        return 78;  // VK_FORMAT_R16G16_SNORM
    }
    throw std::invalid_argument(
        "FSR4_VK_MOTION_FORMAT must be R16G16_SNORM and must match the original VkImage "
        "format; unset to keep strict FLOAT input validation");
}

} // namespace fsr4vk
