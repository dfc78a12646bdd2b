/*
 * Carries out the guest's file operations on host descriptors and paths, returning zero or more on
 * success and a negated host errno on failure. Table descriptors pass through Check, which copies
 * the entry under the state lock and counts the descriptor in use until its Handle dies;
 * DoGetdents instead keeps the state lock throughout. Operations that use a file's byte position
 * then take its position lock and ask StillOpen again. This fixes the lock order: position lock
 * first, state lock inside it. Path operations work on the translated host path.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/compat.h"
#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"
#include "runtime/memory/memory_services.h"

namespace Runtime::Fs {

namespace {

// This is the most that Linux moves in one read or write call; larger requests on the standard
// descriptors are shortened to it.
constexpr size_t kStdTransferCap = 0x7FFFF000;
// FillStat writes exactly this many bytes, so every caller's record must be this large.
constexpr size_t kStatSize = 120;
constexpr size_t kPage = 4096;

/// What a descriptor operation needs of its entry, copied under lock. While
/// it lives the descriptor counts as in use: close waits for it before closing
/// the host descriptor.
struct Handle {
    // Stays negative for a folder, which has no host descriptor.
    int host_fd = -1;
    bool folder = false;
    bool append = false;
    // True only for the operation that changed the entry's written flag from false to true.
    bool first_write = false;
    std::string guest_path;
    uint32_t in_use = kDescriptors;  ///< the descriptor counted in users, or none

    Handle() = default;
    // A copy would lower the use count a second time when it is destroyed.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        // After a failed Check in_use still equals kDescriptors, so nothing that was not counted
        // is given back.
        if (in_use < kDescriptors) {
            state().users[in_use].fetch_sub(1, std::memory_order_release);
        }
    }
};

/// The descriptor check: 0, or -EBADF for a bad descriptor. Folders pass only
/// when allow_folder is set. On success the handle holds the descriptor in use.
int Check(uint32_t fd, bool allow_folder, Handle& out, bool mark_written = false) {
    // The range test comes before any indexing. The low descriptors have no entry here; operations
    // that support them handle them before calling Check.
    if (fd >= kDescriptors || fd < kFirstDescriptor) {
        return -EBADF;
    }
    State& s = state();
    std::lock_guard guard(s.lock);
    FileEntry& file = s.files[fd];
    if (!file.in_use) {
        return -EBADF;
    }
    out.host_fd = file.host_fd;
    out.folder = file.host_fd < 0;
    out.append = file.append;
    out.guest_path = file.guest_path;
    // The flag changes under the state lock, so of several threads starting to write at once just
    // one gets first_write. It is set before the write is tried and stays set if that write fails.
    if (mark_written && !out.folder) {
        out.first_write = !file.written;
        file.written = true;
    }
    if (out.folder && !allow_folder) {
        return -EBADF;
    }
    // Counting happens while the lock is still held and the entry is known to be open; every
    // earlier return leaves the count as it was.
    s.users[fd].fetch_add(1, std::memory_order_relaxed);
    out.in_use = fd;
    return 0;
}

/// Under the descriptor's position lock: the entry checked earlier is still
/// the same open file. Its host descriptor stays open while the caller's
/// handle holds it in use, so an entry that a new open refilled in between has
/// another host descriptor. Close needs the position lock to clear the entry,
/// so it stays the same for as long as the caller holds that lock.
bool StillOpen(uint32_t fd, int host_fd) {
    // Callers already hold the position lock here, so code that holds the state lock must not wait
    // for a position lock.
    std::lock_guard guard(state().lock);
    const FileEntry& file = state().files[fd];
    return file.in_use && file.host_fd == host_fd;
}

/// Readies the destination for a write by the kernel, which answers a
/// write-protected page with EFAULT rather than a fault: the GPU side first
/// gives up its watch on the range, then every page is touched so that a
/// guarded guest page is handled before the host read writes into it.
void TouchPages(void* buffer, size_t size) {
    // A size of zero must stop here, as start + size - 1 would lie before the buffer.
    if (size == 0 || buffer == nullptr) {
        return;
    }
    runtime_memory_invalidate(reinterpret_cast<uint64_t>(buffer), size);
    auto* first = static_cast<volatile unsigned char*>(buffer);
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    // With start 0x1FF0 and size 0x20 the last byte is 0x200F and last_page is 0x2000: the first
    // byte is touched at 0x1FF0, then the loop touches 0x2000 once. Each touched byte lies inside
    // the buffer and is written back with the value just read.
    const uintptr_t last_page = (start + size - 1) & ~(kPage - 1);
    *first = *first;
    for (uintptr_t page = (start & ~(kPage - 1)) + kPage; page <= last_page; page += kPage) {
        auto* p = reinterpret_cast<volatile unsigned char*>(page);
        *p = *p;
    }
}

// Called by seeks and sequential reads while a pread may be running on the same descriptor. Each
// such meeting is counted, but the message is printed only when the counter was still zero.
void NoteRace(uint32_t fd, const std::string& guest_path) {
    State& s = state();
    if (s.preads[fd].load() == 0) {
        return;
    }
    if (s.raced.fetch_add(1) == 0) {
        std::printf("Runtime: %s is read with pread and with seek + read at once (each read has "
                    "its own place)\n",
                    guest_path.c_str());
    }
}

/// After a write to a file that wrote only `put` of `size` bytes (a disk
/// that filled up on the way): the rest is tried once more, so that the
/// reason is known. A failure then is noted as the write's error (a save's
/// copy is not made the save at its close) and the short count returned.
/// A whole write, or a failed one (put < 0, errno untouched), is returned
/// as it is.
ssize_t WriteTheRest(uint32_t fd, int host_fd, const void* buffer, size_t size, int64_t offset,
                     ssize_t put, ssize_t (*write)(int, const void*, size_t, int64_t)) {
    // Testing put <= 0 first also keeps a negative value from being cast to a huge size.
    if (put <= 0 || static_cast<size_t>(put) >= size) {
        return put;
    }
    // With size 1000 and put 600 this tries 400 bytes at offset + 600. If 100 of them go through,
    // ENOSPC is noted and 700 returned; if the call fails, its errno is noted and 600 returned.
    const ssize_t more = write(host_fd, static_cast<const unsigned char*>(buffer) + put,
                               size - static_cast<size_t>(put), offset + put);
    if (more < 0 || static_cast<size_t>(more) < size - static_cast<size_t>(put)) {
        NoteSaveWriteError(fd, host_fd, more < 0 ? errno : ENOSPC);
    }
    return more < 0 ? put : put + more;
}

// Needs a handle from Check with mark_written set; otherwise first_write is false and nothing is
// printed.
void TraceFirstWrite(uint32_t fd, const Handle& handle) {
    if (handle.first_write && SaveTrace() && IsSaveGuestPath(handle.guest_path.c_str())) {
        std::printf("Save trace: first write to fd %u (%s)\n", fd, handle.guest_path.c_str());
    }
}

// Returns the length or a negated errno, so callers must test the sign before using it as an
// offset.
int64_t HostLength(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return -errno;
    }
    return st.st_size;
}

// Builds the guest's record in a zeroed local array and copies it out in one piece, so fields that
// are not set read as zero.
void FillStat(const struct stat& st, void* record) {
    unsigned char out[kStatSize] = {};
    auto put = [&](size_t offset, auto value) { std::memcpy(out + offset, &value, sizeof(value)); };
    put(0, static_cast<uint32_t>(st.st_dev));
    put(4, static_cast<uint32_t>(st.st_ino));
    // The host's permission bits are not passed on: a folder reports octal 040755, and anything
    // else a regular file with 0100644.
    put(8, static_cast<uint16_t>(S_ISDIR(st.st_mode) ? 0x41ED : 0x81A4));
    put(10, static_cast<uint16_t>(st.st_nlink));
    put(24, static_cast<int64_t>(st.st_atime));
    put(40, static_cast<int64_t>(st.st_mtime));
    put(56, static_cast<int64_t>(st.st_ctime));
    put(72, static_cast<int64_t>(st.st_size));
    // Size in 512-byte blocks, rounded up: 1000 bytes give 2. It comes from the length, not from
    // the host's own block count.
    put(80, static_cast<int64_t>((st.st_size + 511) / 512));
    put(88, static_cast<uint32_t>(4096));
    put(104, static_cast<int64_t>(st.st_ctime));
    std::memcpy(record, out, sizeof(out));
}

/// The host path that a path operation works on: the open replacement copy of
/// a save file when there is one.
int TranslateForQuery(const char* path, std::string& host) {
    char buffer[PATH_MAX];
    if (const int error = runtime_file_translate(path, buffer, sizeof(buffer)); error != 0) {
        return -error;
    }
    host = buffer;
    // While a save file is being replaced, its new contents are in the copy, so stat and access
    // must look there rather than at the target.
    if (IsSaveGuestPath(path)) {
        if (std::string copy = ReplacementCopy(host); !copy.empty()) {
            host = std::move(copy);
        }
    }
    return 0;
}

// The plain translation, without the swap to a replacement copy. runtime_file_translate answers
// with a positive errno, which is negated here.
int Translate(const char* path, std::string& host) {
    char buffer[PATH_MAX];
    if (const int error = runtime_file_translate(path, buffer, sizeof(buffer)); error != 0) {
        return -error;
    }
    host = buffer;
    return 0;
}

// Null and empty paths pass, so that the translation that follows decides their error instead of
// -EROFS. A relative path such as "a.txt" is refused.
bool WritablePath(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return true;
    }
    return path[0] == '/' && !InReadOnlyArea(path);
}

} // namespace

// Reads at the entry's own position and moves it on by the bytes received. The host descriptor's
// file offset plays no part for table descriptors.
int64_t DoRead(uint32_t fd, void* buffer, size_t size) {
    if (fd < kFirstDescriptor) {
        TouchPages(buffer, size);
        const ssize_t got = ::read(static_cast<int>(fd), buffer, std::min(size, kStdTransferCap));
        return got < 0 ? -errno : got;
    }
    Handle handle;
    if (const int error = Check(fd, false, handle); error != 0) {
        return error;
    }
    // Done before the position lock is taken, so faults raised by the touching are handled without
    // it.
    TouchPages(buffer, size);
    State& s = state();
    ssize_t got;
    int error = 0;
    {
        // Held over both the read and the advance; otherwise two threads could read the same bytes
        // and then move the position twice.
        std::lock_guard position(s.position_locks[fd]);
        FileEntry& file = s.files[fd];
        if (!StillOpen(fd, handle.host_fd)) {
            return -EBADF;
        }
        NoteRace(fd, handle.guest_path);
        got = compat_read_at(handle.host_fd, buffer, size, file.position);
        // Saved at once, because later calls, the trace's printf among them, may change errno.
        error = errno;
        if (got > 0) {
            file.position += got;
        }
    }
    if (got < 0) {
        if (AudioTrace()) {
            std::printf("Audio trace: read(fd %u, %llu) failed, errno %d\n", fd,
                        static_cast<unsigned long long>(size), error);
        }
        return -error;
    }
    s.reads.fetch_add(1);
    s.bytes_read.fetch_add(static_cast<uint64_t>(got));
    return got;
}

// Reads at a given offset without using or moving the entry's position, so it takes no position
// lock and can overlap other reads.
int64_t DoPread(uint32_t fd, void* buffer, size_t size, int64_t offset) {
    if (fd < kFirstDescriptor) {
        TouchPages(buffer, size);
        const ssize_t got = compat_pread(static_cast<int>(fd), buffer, size, offset);
        return got < 0 ? -errno : got;
    }
    State& s = state();
    Handle handle;
    if (const int error = Check(fd, false, handle); error != 0) {
        return error;
    }
    if (offset < 0) {
        return -EINVAL;
    }
    // Raised only after the last early return, so each increment meets its decrement below; a
    // missed one would make NoteRace report races for good.
    s.preads[fd].fetch_add(1);
    TouchPages(buffer, size);
    const ssize_t got = compat_pread(handle.host_fd, buffer, size, offset);
    const int error = errno;
    s.preads[fd].fetch_sub(1);
    if (got < 0) {
        if (AudioTrace()) {
            std::printf("Audio trace: pread(fd %u, %llu @%lld) failed, errno %d\n", fd,
                        static_cast<unsigned long long>(size), static_cast<long long>(offset),
                        error);
        }
        return -error;
    }
    s.reads.fetch_add(1);
    s.bytes_read.fetch_add(static_cast<uint64_t>(got));
    return got;
}

int64_t DoWrite(uint32_t fd, const void* buffer, size_t size) {
    if (fd < kFirstDescriptor) {
        const ssize_t put = ::write(static_cast<int>(fd), buffer, std::min(size, kStdTransferCap));
        return put < 0 ? -errno : put;
    }
    Handle handle;
    if (const int error = Check(fd, false, handle, true); error != 0) {
        return error;
    }
    TraceFirstWrite(fd, handle);
    State& s = state();
    ssize_t put;
    {
        // Covers finding the offset, writing and advancing, so writes through one descriptor
        // cannot land on the same place.
        std::lock_guard position(s.position_locks[fd]);
        FileEntry& file = s.files[fd];
        if (!StillOpen(fd, handle.host_fd)) {
            return -EBADF;
        }
        int64_t offset = file.position;
        // An append ignores the stored position: with a 100-byte file, 20 bytes go to offset 100
        // and the position becomes 120.
        if (handle.append) {
            offset = HostLength(handle.host_fd);
            if (offset < 0) {
                return offset;
            }
        }
        put = compat_write_at(handle.host_fd, buffer, size, offset);
        put = WriteTheRest(fd, handle.host_fd, buffer, size, offset, put, compat_write_at);
        if (put < 0) {
            // errno still belongs to the failed write, as WriteTheRest returns at once for a
            // negative put. It is read before NoteSaveWriteError can change it.
            const int error = errno;
            NoteSaveWriteError(fd, handle.host_fd, error);
            return -error;
        }
        if (put > 0) {
            file.position = offset + put;
        }
    }
    s.writes.fetch_add(1);
    return put;
}

// Takes no position lock, as the entry's position is neither read nor moved; the handle's use
// count alone keeps the host descriptor open.
int64_t DoPwrite(uint32_t fd, const void* buffer, size_t size, int64_t offset) {
    if (fd < kFirstDescriptor) {
        const ssize_t put = compat_pwrite(static_cast<int>(fd), buffer, size, offset);
        return put < 0 ? -errno : put;
    }
    Handle handle;
    if (const int error = Check(fd, false, handle, true); error != 0) {
        return error;
    }
    TraceFirstWrite(fd, handle);
    ssize_t put = compat_pwrite(handle.host_fd, buffer, size, offset);
    put = WriteTheRest(fd, handle.host_fd, buffer, size, offset, put, compat_pwrite);
    if (put < 0) {
        const int error = errno;
        NoteSaveWriteError(fd, handle.host_fd, error);
        return -error;
    }
    return put;
}

// Works purely on the stored positions and never seeks the host descriptor. Standard descriptors
// get -EBADF from Check.
int64_t DoLseek(uint32_t fd, int64_t offset, int whence) {
    Handle handle;
    if (const int error = Check(fd, true, handle); error != 0) {
        return error;
    }
    if (whence < 0 || whence > 2) {
        return -EINVAL;
    }
    State& s = state();
    if (handle.folder) {
        // A folder's position is an entry index, not a byte offset: seeking to 3 makes the next
        // listing start at the fourth entry. Only absolute seeks are accepted.
        if (whence != 0 || offset < 0) {
            return -EINVAL;
        }
        std::lock_guard guard(s.lock);
        // Check released the state lock, so the entry may have been closed since.
        if (!s.files[fd].in_use) {
            return -EBADF;
        }
        s.files[fd].dir_position = static_cast<uint64_t>(offset);
        return offset;
    }
    std::lock_guard position(s.position_locks[fd]);
    FileEntry& file = s.files[fd];
    if (!StillOpen(fd, handle.host_fd)) {
        return -EBADF;
    }
    NoteRace(fd, handle.guest_path);
    int64_t base = 0;
    if (whence == 1) {
        base = file.position;
    } else if (whence == 2) {
        base = HostLength(handle.host_fd);
        if (base < 0) {
            return base;
        }
    }
    // The overflow test runs first, so the sum is only formed when it fits. From position 100, an
    // offset of -100 gives 0 and -101 gives -EINVAL; positions past the end are allowed.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        return -EINVAL;
    }
    file.position = base + offset;
    return file.position;
}

int DoStat(const char* path, void* record) {
    std::string host;
    if (const int error = TranslateForQuery(path, host); error != 0) {
        return error;
    }
    if (record == nullptr) {
        return -EFAULT;
    }
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        return -errno;
    }
    FillStat(st, record);
    return 0;
}

int DoFstat(uint32_t fd, void* record) {
    struct stat st;
    if (fd < kFirstDescriptor) {
        if (record == nullptr) return -EFAULT;
        if (::fstat(static_cast<int>(fd), &st) != 0) return -errno;
        FillStat(st, record);
        return 0;
    }
    Handle handle;
    if (const int error = Check(fd, true, handle); error != 0) {
        return error;
    }
    // With no host descriptor to ask, the folder is looked up again by its guest path; if it has
    // since gone, the answer is -EBADF.
    if (handle.folder) {
        std::string host;
        if (Translate(handle.guest_path.c_str(), host) != 0 || ::stat(host.c_str(), &st) != 0) {
            return -EBADF;
        }
        if (record == nullptr) return -EFAULT;
        FillStat(st, record);
        return 0;
    }
    if (record == nullptr) return -EFAULT;
    if (::fstat(handle.host_fd, &st) != 0) return -errno;
    FillStat(st, record);
    return 0;
}

// Fills the buffer with as many whole directory records as fit and remembers where to go on. The
// state lock is held throughout, so the entry and its listing cannot change.
int DoGetdents(uint32_t fd, char* buffer, int size, int64_t* base_out) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (fd < kFirstDescriptor || fd >= kDescriptors || !s.files[fd].in_use) {
        return -EBADF;
    }
    FileEntry& file = s.files[fd];
    if (!file.listing) return -EINVAL;
    if (buffer == nullptr) return -EFAULT;
    // The largest record is 264 bytes, so at least one always fits and a result of 0 can only mean
    // the end of the listing.
    if (size < 512) return -EINVAL;
    if (base_out != nullptr) {
        *base_out = static_cast<int64_t>(file.dir_position);
    }
    const Listing& listing = *file.listing;
    size_t filled = 0;
    while (file.dir_position < listing.count()) {
        const size_t index = file.dir_position;
        const char* name = listing.name(index);
        const size_t length = std::min<size_t>(std::strlen(name), 255);
        // Eight header bytes, the name and its terminator, rounded up to a multiple of 8: a 5-byte
        // name takes 16 bytes, an 8-byte name 24 and a 255-byte name 264.
        const size_t record = std::min<size_t>((length + 16) & ~size_t{7}, 264);
        // The entry that does not fit is left for the next call, as dir_position has not moved
        // past it.
        if (filled + record > static_cast<size_t>(size)) {
            break;
        }
        char* out = buffer + filled;
        // Also supplies the name's terminator and the padding, which are not written separately.
        std::memset(out, 0, record);
        const uint32_t number = static_cast<uint32_t>(index + 1);
        const uint16_t record_length = static_cast<uint16_t>(record);
        // Copied with memcpy because the guest's buffer need not be aligned.
        std::memcpy(out, &number, 4);
        std::memcpy(out + 4, &record_length, 2);
        out[6] = static_cast<char>(listing.types[index]);
        out[7] = static_cast<char>(length);
        std::memcpy(out + 8, name, length);
        filled += record;
        ++file.dir_position;
    }
    return static_cast<int>(filled);
}

// Both paths are checked and translated before the host is asked, so a refusal of either leaves
// both files untouched.
int DoRename(const char* old_path, const char* new_path) {
    if (!WritablePath(old_path) || !WritablePath(new_path)) {
        return -EROFS;
    }
    std::string from;
    std::string to;
    if (const int error = Translate(old_path, from); error != 0) return error;
    if (const int error = Translate(new_path, to); error != 0) return error;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : -errno;
}

int DoTruncate(const char* path, int64_t length) {
    if (!WritablePath(path)) {
        return -EROFS;
    }
    std::string host;
    if (const int error = Translate(path, host); error != 0) {
        return error;
    }
    // A save that is open for replacement must be cut in its copy, since the copy takes the
    // target's place later.
    if (IsSaveGuestPath(path)) {
        State& s = state();
        std::lock_guard guard(s.lock);
        for (uint32_t fd = kFirstDescriptor; fd < kDescriptors; ++fd) {
            FileEntry& file = s.files[fd];
            if (file.in_use && !file.replace_copy.empty() && file.replace_target == host) {
                host = file.replace_copy;
                file.written = true;  // its close commits the new length
                break;
            }
        }
    }
    const int fd = ::open(host.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    // The errno is taken before close, which could overwrite it.
    const int result = ::ftruncate(fd, length) == 0 ? 0 : -errno;
    ::close(fd);
    return result;
}

// Counts as a write, so the entry is marked written. The position stays put and may then lie past
// the new end.
int DoFtruncate(uint32_t fd, int64_t length) {
    if (fd < kFirstDescriptor) {
        return ::ftruncate(static_cast<int>(fd), length) == 0 ? 0 : -errno;
    }
    Handle handle;
    if (const int error = Check(fd, false, handle, true); error != 0) {
        return error;
    }
    TraceFirstWrite(fd, handle);
    return ::ftruncate(handle.host_fd, length) == 0 ? 0 : -errno;
}

int DoFsync(uint32_t fd) {
    if (fd < kFirstDescriptor) {
        return ::fsync(static_cast<int>(fd)) == 0 ? 0 : -errno;
    }
    Handle handle;
    if (const int error = Check(fd, false, handle); error != 0) {
        return error;
    }
    // No lock is held during this possibly long call; the handle keeps the descriptor from being
    // closed meanwhile.
    return ::fsync(handle.host_fd) == 0 ? 0 : -errno;
}

int DoPathOp(const char* path, PathOp kind) {
    if (!WritablePath(path)) {
        return -EROFS;
    }
    std::string host;
    if (const int error = Translate(path, host); error != 0) {
        return error;
    }
    int result = 0;
    switch (kind) {
    case PathOp::MakeFolder: result = ::mkdir(host.c_str(), 0755); break;
    case PathOp::RemoveFolder: result = ::rmdir(host.c_str()); break;
    case PathOp::RemoveFile: result = ::unlink(host.c_str()); break;
    }
    return result == 0 ? 0 : -errno;
}

int DoAccess(const char* path, int mode) {
    std::string host;
    if (const int error = TranslateForQuery(path, host); error != 0) {
        return error;
    }
    // Bit 4 asks for reading and bit 2 for writing: 6 tests both, while 0 or 1 only tests that the
    // path exists.
    const int host_mode = (mode & 4 ? R_OK : 0) | (mode & 2 ? W_OK : 0);
    return ::access(host.c_str(), host_mode == 0 ? F_OK : host_mode) == 0 ? 0 : -errno;
}

} // namespace Runtime::Fs
