/*
 * Opens and closes descriptors, and makes a save file change only as a whole. Opening a regular
 * save for writing fills a copy beside it and puts that copy behind the game's descriptor. The
 * close takes the entry out of the table, waits until no operation uses the host descriptor, and
 * then moves the copy over the save, or deletes it when nothing was written or a write failed.
 * Until that move the old save stays as it was. Opening, copying and flushing run outside the
 * shared lock, which is held only to search or change the table.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/environment.h"
#include "platform/file_io.h"
#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"

// Hooks of other libraries; absent ones are skipped.
extern "C" void runtime_quit_on_open(const char* guest_path) __attribute__((weak));
// Weak, so a program linked without the hook gets a null address here instead of a link error.
// DoOpen tests for that before it calls.
extern "C" void qmcoop_file_opened(const char* guest_path) __attribute__((weak));

namespace Runtime::Fs {

namespace {

// Null means that steps are not reported. Atomic, as a probe may be set while other threads save.
std::atomic<SaveProbe> save_probe{nullptr};
// Counts the mod opens printed so far; TraceModOpen stops at 32.
std::atomic<int> mod_traced{0};

// Example: 0x601 is write-only with create and truncate, and gives O_WRONLY, O_CREAT, O_TRUNC and
// O_CLOEXEC. An access value of 3 is taken as read and write.
int HostFlags(int flags) {
    int host = 0;
    switch (flags & kOpenAccessMask) {
    case 0: host = O_RDONLY; break;
    case 1: host = O_WRONLY; break;
    default: host = O_RDWR; break;
    }
    // Append is the runtime's own: writes find the end of the file themselves,
    // and a host descriptor with O_APPEND would send positioned writes there too.
    if (flags & kOpenCreate) host |= O_CREAT;
    if (flags & kOpenTruncate) host |= O_TRUNC;
    if (flags & kOpenExclusive) host |= O_EXCL;
    return host | O_CLOEXEC;
}

// Repeats an open that a signal interrupted, so callers see real failures only. On -1 errno still
// holds the reason. The permissions 0600 matter only when the file is created.
int OpenHost(const char* path, int host_flags) {
    for (;;) {
        const int fd = ::open(path, host_flags, 0600);
        if (fd >= 0 || errno != EINTR) {
            return fd;
        }
    }
}

// Uses stat, so a link is listed as what it leads to. Anything that is neither folder nor plain
// file, cannot be looked at or has too long a path gets type 0 and still stays in the listing.
uint8_t EntryType(const std::string& folder, const char* name) {
    char path[1100];
    const int n = std::snprintf(path, sizeof(path), "%s/%s", folder.c_str(), name);
    struct stat st;
    if (n < 0 || static_cast<size_t>(n) >= sizeof(path) || ::stat(path, &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? kTypeFolder : S_ISREG(st.st_mode) ? kTypeFile : 0;
}

// Null when the folder cannot be opened. The names are read once, so files made or removed later
// do not shift the positions of a listing in progress.
std::unique_ptr<Listing> ListDirectory(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return nullptr;
    }
    auto listing = std::make_unique<Listing>();
    try {
        listing->offsets.reserve(64);
        listing->types.reserve(64);
        while (const dirent* entry = ::readdir(dir)) {
            const size_t length = std::strlen(entry->d_name);
            // The offset is taken before the name is added, and each name keeps its closing zero.
            // The names ".", ".." and "a.bin" in that order would get the offsets 0, 2 and 5.
            listing->offsets.push_back(listing->names.size());
            listing->names.insert(listing->names.end(), entry->d_name, entry->d_name + length + 1);
            listing->types.push_back(EntryType(folder, entry->d_name));
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Out of memory listing directory\n");
        std::exit(1);
    }
    ::closedir(dir);
    return listing;
}

/// Copies the whole content of source into the open destination.
int CopyContents(const std::string& source, int destination) {
    const int in = OpenHost(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return errno != 0 ? errno : EIO;
    }
    static constexpr size_t kChunk = 65536;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    // Running out of memory becomes a result like the others: the loop is skipped, and the source
    // is still closed at the end.
    int result = buffer ? 0 : ENOMEM;
    while (result == 0) {
        const ssize_t got = ::read(in, buffer.get(), kChunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            result = errno != 0 ? errno : EIO;
            break;
        }
        if (got == 0) break;
        // A write may take less than it was given, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(destination, buffer.get() + done, got - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                result = errno != 0 ? errno : EIO;
                // Leaves the inner loop only; the result, now not 0, ends the outer one.
                break;
            }
            done += put;
        }
    }
    ::close(in);
    return result;
}

// What ReplaceSave hands to DoOpen. An empty copy means that the descriptor is on the file itself
// and the close has nothing to move.
struct Replacement {
    int fd = -1;
    std::string target;
    std::string copy;
};

/// Opens a save file for writing through a copy that replaces it at close.
int ReplaceSave(const char* guest_path, const std::string& target, int flags, Replacement& out) {
    // A save already open for writing has its newest content in that descriptor's copy, not in the
    // target. Starting from the copy lets a second open see what the first has written so far.
    std::string source = ReplacementCopy(target);
    if (source.empty()) {
        source = target;
    }
    int final_flags = HostFlags(flags);
    struct stat st;
    const bool exists = ::stat(source.c_str(), &st) == 0;
    // Only a plain file can be replaced by a rename without changing what it is, so anything else
    // is opened directly.
    if (exists && !S_ISREG(st.st_mode)) {
        const int fd = OpenHost(target.c_str(), final_flags);
        if (fd < 0) return -errno;
        out.fd = fd;
        return 0;
    }
    // The copy's name is new, so the host would not notice that the save exists. The exclusive and
    // must-exist rules are therefore checked here by hand.
    if (exists && (flags & kOpenCreate) && (flags & kOpenExclusive)) {
        return -EEXIST;
    }
    if (!exists && !(flags & kOpenCreate)) {
        NoteMissing(guest_path);
        return -ENOENT;
    }
    char serial[32];
    // fetch_add returns the number before the step, so the first copy of a run for "a.bin" is
    // "a.bin.1.qmtmp". The number keeps copies of the same save apart, and the copy lies in the
    // save's own folder, where a rename can move it over.
    std::snprintf(serial, sizeof(serial), ".%u%s", state().temp_serial.fetch_add(1) + 1,
                  kSaveCopySuffix);
    std::string copy;
    try {
        copy = target + serial;
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    // O_TRUNC clears a file of the same name that an earlier run may have left, as the numbers
    // start again with each run.
    const int created = OpenHost(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (created < 0) {
        return -errno;
    }
    ReportSaveStep(SaveStep::CopyCreated);
    const bool truncate = (flags & kOpenTruncate) != 0;
    int error = 0;
    // With truncate the old content is not wanted, and a new save has none, so the copy then stays
    // empty.
    if (exists && !truncate) {
        error = CopyContents(source, created);
    }
    ::close(created);
    if (error != 0) {
        ::unlink(copy.c_str());
        return -error;
    }
    ReportSaveStep(SaveStep::CopyFilled);
    // Opened again with the access the game asked for and at position 0, as the first descriptor
    // was write-only and stood at the end of the copied data. Create, truncate and exclusive are
    // left out: truncate would empty the filled copy, and the others were dealt with above.
    const int reopened = OpenHost(copy.c_str(), (final_flags & O_ACCMODE) | O_CLOEXEC);
    if (reopened < 0) {
        // Kept before the unlink, which may change errno.
        const int e = errno;
        ::unlink(copy.c_str());
        return -e;
    }
    out.fd = reopened;
    out.target = target;
    out.copy = std::move(copy);
    return 0;
}

void TraceModOpen(const char* guest_path, const char* host_path) {
    const char* mods = std::getenv("QM_MODS_DIR");
    // The count is tested early to spare the path lookups once the limit is reached. The fetch_add
    // below decides for good, so threads that pass here together still print no more than 32
    // lines.
    if (!Platform::Environment::Bit("QM_MOD_TRACE", false) || mods == nullptr ||
        mod_traced.load() >= 32) {
        return;
    }
    char host_abs[PATH_MAX];
    char mods_abs[PATH_MAX];
    if (::realpath(host_path, host_abs) == nullptr || ::realpath(mods, mods_abs) == nullptr ||
        std::strlen(host_abs) > 260 || std::strlen(mods_abs) > 260) {
        return;
    }
    const size_t n = std::strlen(mods_abs);
    // The slash after the folder's text keeps a neighbour such as "/mods2/x" from counting as
    // inside "/mods".
    if (std::strncmp(host_abs, mods_abs, n) == 0 && host_abs[n] == '/' &&
        mod_traced.fetch_add(1) < 32) {
        std::printf("Mods: open %s -> %s\n", guest_path, host_abs);
    }
}

} // namespace

void SetSaveProbe(SaveProbe probe) {
    save_probe.store(probe);
}

void ReportSaveStep(SaveStep step) {
    if (SaveProbe probe = save_probe.load()) {
        probe(step);
    }
}

// Goes through the table from the lowest descriptor and returns the first copy for this target.
// The paths are compared as text, so the caller passes the host path as translation forms it.
std::string ReplacementCopyLocked(const std::string& host_path) {
    for (uint32_t fd = kFirstDescriptor; fd < kDescriptors; ++fd) {
        const FileEntry& file = state().files[fd];
        if (file.in_use && !file.replace_copy.empty() && file.replace_target == host_path) {
            return file.replace_copy;
        }
    }
    return {};
}

// Takes the lock itself. Code that already holds it must call ReplacementCopyLocked, as locking
// this mutex twice in one thread would hang.
std::string ReplacementCopy(const std::string& host_path) {
    std::lock_guard guard(state().lock);
    return ReplacementCopyLocked(host_path);
}

void NoteMissing(const char* guest_path) {
    state().missing.fetch_add(1);
    std::printf("Runtime: open(%s) -> not found\n", guest_path);
}

void NoteSaveWriteError(uint32_t fd, int host_fd, int error) {
    std::string guest_path;
    {
        std::lock_guard guard(state().lock);
        FileEntry& file = state().files[fd];
        // The host descriptor must still be the one that was written to: the number fd may have
        // been closed and given to another file since. Only the first error is kept, as it is the
        // one the close returns.
        if (file.in_use && file.host_fd == host_fd && !file.replace_copy.empty() &&
            file.write_error == 0) {
            file.write_error = error;
            guest_path = file.guest_path;
        }
    }
    // Said at the failed write, once per file, and not again at the close: a
    // game may never close a file whose write failed.
    if (!guest_path.empty() && Platform::FirstFailedWrite(guest_path)) {
        std::fprintf(stderr, "Runtime: save file %s cannot be written (%s); the old one is kept\n",
                     guest_path.c_str(), Platform::ErrorText(error).c_str());
    }
}

// Returns a descriptor from 3 up or a negative errno. The host file is opened first and a table
// entry sought afterwards, so each failure in between has to give back what was opened.
int DoOpen(const char* path, int flags) {
    if (runtime_quit_on_open != nullptr) {
        runtime_quit_on_open(path);
    }
    if (path != nullptr && qmcoop_file_opened != nullptr) {
        qmcoop_file_opened(path);
    }
    // Any write kind counts, so opening "/app0/x" read-only but with create (0x200) is refused as
    // well.
    if ((flags & kOpenWriteKinds) != 0 && InReadOnlyArea(path)) {
        return -EROFS;
    }
    char host[PATH_MAX];
    if (const int error = runtime_file_translate(path, host, sizeof(host)); error != 0) {
        return -error;
    }
    State& s = state();
    const bool save = IsSaveGuestPath(path);
    const int access = flags & kOpenAccessMask;

    std::unique_ptr<Listing> listing;
    Replacement replacement;
    int host_fd = -1;
    struct stat st;
    const int stat_result = ::stat(host, &st);
    // Read at once, before another call can change it; it means something only when stat failed.
    const int stat_error = errno;
    if (stat_result == 0 && S_ISDIR(st.st_mode)) {
        // A folder can be opened for reading only. It gets a listing instead of a host descriptor,
        // so host_fd stays -1.
        if (access != 0) {
            return -EISDIR;
        }
        listing = ListDirectory(host);
        if (!listing) {
            return -EACCES;
        }
    } else {
        if (flags & kOpenDirectory) {
            // The game asked for a folder and there is none: a name that does not exist is
            // reported as missing, and one that belongs to something else as not a folder.
            if (stat_result != 0 && stat_error == ENOENT) {
                NoteMissing(path);
                return -ENOENT;
            }
            return -ENOTDIR;
        }
        if (save && access != 0) {
            if (const int error = ReplaceSave(path, host, flags, replacement); error != 0) {
                // A missing file or an exclusive create of one that exists is
                // the game's answer; anything else is a save the disk refused.
                if (error != -ENOENT && error != -EEXIST && Platform::FirstFailedWrite(path)) {
                    std::fprintf(stderr, "Runtime: save file %s cannot be written (%s)\n", path,
                                 Platform::ErrorText(-error).c_str());
                }
                return error;
            }
            host_fd = replacement.fd;
        } else {
            // A reader of a save that is being written gets the copy, so the game can read back
            // what it wrote before the close has moved it into place.
            std::string source = save ? ReplacementCopy(host) : std::string();
            host_fd = OpenHost(source.empty() ? host : source.c_str(), HostFlags(flags));
        }
        // Kept before the trace below prints, as printing may change errno.
        const int open_error = errno;
        if (save && SaveTrace()) {
            std::printf("Save trace: open(%s, flags 0x%x) -> host %d%s%s\n", path,
                        static_cast<unsigned>(flags), host_fd,
                        replacement.copy.empty() ? "" : ", copy ", replacement.copy.c_str());
        }
        if (host_fd < 0) {
            if (open_error == ENOENT) {
                NoteMissing(path);
            }
            return -open_error;
        }
    }
    // Serves the audio trace only; a folder stays at 0.
    int64_t size = 0;
    if (host_fd >= 0 && ::fstat(host_fd, &st) == 0) {
        size = st.st_size;
    }

    int fd = -1;
    {
        std::lock_guard guard(s.lock);
        // The lowest free number is taken. The search starts at 3, and DoClose accepts 0 to 2
        // without doing anything.
        for (uint32_t i = kFirstDescriptor; i < kDescriptors; ++i) {
            if (!s.files[i].in_use) {
                fd = static_cast<int>(i);
                break;
            }
        }
        if (fd >= 0) {
            FileEntry& file = s.files[fd];
            // Set under the same lock as the other fields, so no other thread that takes the lock
            // sees a half-filled entry. Fields not set here, such as write_error, have their
            // defaults because DoClose resets the entry.
            file.in_use = true;
            file.host_fd = host_fd;
            // Only a write commits the copy: a save opened with truncate or
            // create and closed unwritten leaves the old file, or none.
            file.written = false;
            file.listing = std::move(listing);
            file.dir_position = 0;
            file.guest_path = path;
            file.replace_target = std::move(replacement.target);
            file.replace_copy = replacement.copy;
            file.position = 0;
            file.append = (flags & kOpenAppend) != 0;
            ++s.opens;
        }
    }
    // All 1021 descriptors from 3 to 1023 are in use. The copy is removed as well, so the failed
    // open leaves the old save as it was.
    if (fd < 0) {
        if (host_fd >= 0) ::close(host_fd);
        if (!replacement.copy.empty()) ::unlink(replacement.copy.c_str());
        return -EMFILE;
    }
    if (AudioTrace() && std::strstr(path, "sound/") != nullptr) {
        std::printf("Audio trace: open(%s) -> fd %d, %lld bytes\n", path, fd,
                    static_cast<long long>(size));
    }
    TraceModOpen(path, host);
    return fd;
}

namespace {

// The folder whose entry the rename changed: "/u/s/a.bin" gives "/u/s", "/a" gives "/" and "a"
// gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

/// Makes the written copy the save file: flush, close, move over, flush the
/// folder. A crash at any step leaves the old file or the new one whole.
int CommitSave(const FileEntry& file) {
    auto refuse = [&](int error) {
        std::fprintf(stderr, "Runtime: save file %s not replaced (%s); the old one is kept\n",
                     file.guest_path.c_str(), Platform::ErrorText(error).c_str());
        ::unlink(file.replace_copy.c_str());
        return -error;
    };
    // Must come before the rename: otherwise a power loss could leave the save's name on data that
    // had not reached the disk, with the old content already gone.
    if (!Platform::SyncFile(file.host_fd)) {
        const int error = errno;
        ::close(file.host_fd);
        return refuse(error != 0 ? error : EIO);
    }
    ReportSaveStep(SaveStep::CopyFlushed);
    ::close(file.host_fd);
    ReportSaveStep(SaveStep::CopyClosed);
    // Within one folder, rename swaps the name in a single step, so whoever opens the save finds
    // the old file or the new one, never a missing or half-written one.
    if (::rename(file.replace_copy.c_str(), file.replace_target.c_str()) != 0) {
        const int error = errno;
        return refuse(error != 0 ? error : EIO);
    }
    ReportSaveStep(SaveStep::Moved);
    // The new file is in place whatever the folder flush says: the save
    // succeeded, only its durability across a power loss is in doubt.
    if (!Platform::SyncFolder(FolderOf(file.replace_target).c_str())) {
        const int error = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "Runtime: save file %s replaced, but not yet safe on disk (%s)\n",
                     file.guest_path.c_str(), Platform::ErrorText(error).c_str());
        return 0;
    }
    ReportSaveStep(SaveStep::FolderFlushed);
    return 0;
}

} // namespace

// The descriptor is gone whatever the result: an error tells the game that the save was not
// replaced, not that it may close again.
int DoClose(uint32_t fd) {
    if (fd < kFirstDescriptor) {
        return 0;
    }
    if (fd >= kDescriptors) {
        return -EBADF;
    }
    State& s = state();
    FileEntry file;
    {
        // The position lock keeps reads, writes and seeks from using a cleared entry.
        std::lock_guard position(s.position_locks[fd]);
        // Taken after the position lock; code that needs both must keep this order, or two threads
        // could wait for each other.
        std::lock_guard guard(s.lock);
        FileEntry& entry = s.files[fd];
        if (!entry.in_use) {
            return -EBADF;
        }
        // The move alone would leave in_use and host_fd set, as plain values are only copied. The
        // fresh entry frees the number for the next open and clears the error and position.
        file = std::move(entry);
        entry = FileEntry{};
    }
    // Operations that took the descriptor before the entry was cleared still
    // use its host descriptor.
    while (s.users[fd].load(std::memory_order_acquire) != 0) {
        // The lock is not held while waiting, so the operations being waited for can still take it
        // to finish.
        std::this_thread::yield();
    }
    file.listing.reset();
    int result = 0;
    const char* outcome = "";
    if (!file.replace_copy.empty()) {
        // Replacing a whole old save with one that lacks some of its data would be worse than
        // keeping it, so the copy is dropped and the error of the write is returned.
        if (file.written && file.write_error != 0) {
            // A full disk or a failing one: the copy lacks what the game wrote
            // (said at the write that failed).
            outcome = " failed";
            ::close(file.host_fd);
            ::unlink(file.replace_copy.c_str());
            result = -file.write_error;
        } else if (file.written) {
            outcome = " commit";
            result = CommitSave(file);
        } else {
            outcome = " unwritten";
            ::close(file.host_fd);
            ::unlink(file.replace_copy.c_str());
        }
    } else if (file.host_fd >= 0) {
        ::close(file.host_fd);
    }
    if (SaveTrace() && IsSaveGuestPath(file.guest_path.c_str())) {
        std::printf("Save trace: close(fd %u, %s)%s -> %d\n", fd, file.guest_path.c_str(), outcome,
                    result);
    }
    return result;
}

} // namespace Runtime::Fs
