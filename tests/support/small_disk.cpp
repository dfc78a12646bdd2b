/*
 * Forks a child that sends its output to files, mounts a tmpfs visible only to itself, runs the
 * body on it and leaves with the body's value. The parent waits, then reads the output files. A
 * setup failure travels through a file of its own, because the exit code alone could also be a
 * value of the body.
 */
#include "support/small_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace QmTest {
namespace {

// Writes the text with a single call, as the kernel requires for the uid and gid maps; a short
// write counts as failure.
bool WriteText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

/// In the child: a mount namespace of its own and the tmpfs on folder; the
/// reason when that could not be done.
std::string MountSmallDisk(const std::filesystem::path& folder, std::size_t bytes) {
    // Read before unshare: in a new user namespace without maps, these calls give the overflow id
    // instead.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        }
    } else {
        // Creating both together gives the child the rights to mount in the new mount namespace,
        // which an ordinary user lacks.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
        }
        // Without privileges, gid_map can be written only after setgroups is denied. For uid 1000
        // the map is "0 1000 1": id 0 inside stands for 1000 outside, for one id.
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return std::string("the user namespace's maps: ") + std::strerror(errno);
        }
    }
    // Must precede the tmpfs mount: where the mounts are shared, it would otherwise spread to the
    // parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making the mounts private: ") + std::strerror(errno);
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return "mounting a tmpfs on " + folder.string() + ": " + std::strerror(errno);
    }
    return {};
}

} // namespace

bool SmallDisk::Fill() {
    const std::filesystem::path filler = folder_ / ".filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    static const char block[4096] = {};
    for (;;) {
        const ssize_t n = ::write(fd, block, sizeof(block));
        if (n > 0) {
            continue;
        }
        // The error is saved before close can change errno. Only a full disk is success, and the
        // filler file stays, so the space remains taken.
        const int error = n < 0 ? errno : ENOSPC;
        if (error == EINTR) {
            continue;
        }
        ::close(fd);
        return error == ENOSPC;
    }
}

bool SmallDisk::MakeReadOnly() {
    // The kernel refuses this while a file on the disk is open for writing.
    return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

SmallDiskRun RunOnSmallDisk(const std::filesystem::path& folder, std::size_t bytes,
                            const std::function<int(SmallDisk&)>& body) {
    TempDir captured;
    const std::filesystem::path out = captured / "out";
    const std::filesystem::path err = captured / "err";
    const std::filesystem::path setup = captured / "setup";
    // Text still buffered at the fork would exist in both processes, and the child's own flush
    // would write it a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    SmallDiskRun run;
    if (child < 0) {
        run.setup_error = std::string("fork: ") + std::strerror(errno);
        return run;
    }
    if (child == 0) {
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // dup2 leaves close-on-exec off on 1 and 2, so programs started by the body are captured
        // too.
        if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
            ::_exit(125);
        }
        const std::string why = MountSmallDisk(folder, bytes);
        if (!why.empty()) {
            WriteFile(setup, why);
            ::_exit(126);
        }
        SmallDisk disk(folder);
        const int code = body(disk);
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Only the low 8 bits of the body's value arrive: 256 is seen as 0.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    if (std::filesystem::exists(setup)) {
        run.setup_error = ReadFile(setup);
    }
    return run;
}

} // namespace QmTest
