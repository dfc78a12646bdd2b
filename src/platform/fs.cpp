#include "platform/fs.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Empties the folder open as dir_fd (taken over and closed here).
bool EmptyFolder(int dir_fd) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (::unlinkat(dir_fd, entry->d_name, 0) != 0) {
                ok = false;
            }
            continue;
        }
        if ((st.st_mode & S_IRWXU) != S_IRWXU) {
            ::fchmodat(dir_fd, entry->d_name, st.st_mode | S_IRWXU, 0);
        }
        const int child =
            ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            ok = false;
            continue;
        }
        if (!EmptyFolder(child)) {
            ok = false;
        }
        if (::unlinkat(dir_fd, entry->d_name, AT_REMOVEDIR) != 0) {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

} // namespace

bool RemoveTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlink(path.c_str()) == 0;
    }
    if ((st.st_mode & S_IRWXU) != S_IRWXU) {
        ::chmod(path.c_str(), st.st_mode | S_IRWXU);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0 && EmptyFolder(fd);
    if (::rmdir(path.c_str()) != 0) {
        ok = false;
    }
    return ok;
}

} // namespace Platform
