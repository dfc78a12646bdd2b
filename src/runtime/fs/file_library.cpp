// The kernel file library as the game sees it: every operation has a console
// entry (failures as 0x80020000 | console errno, negative) and a POSIX entry
// (failures set the guest errno and return -1) over one shared body.

#include <cstdint>

#include "runtime/console_errno.h"
#include "runtime/fs/file_system.h"
#include "runtime/fs/fs_state.h"
#include "runtime/guest_errno.h"
#include "runtime/fs/file_exports.h"
#include "runtime/library_table.h"

using namespace Runtime::Fs;

namespace {

// Turns a body's result into the answer of the sceKernel entries. The bodies report a failure as a
// negated host errno, so -ENOENT, which is -2, reaches runtime_guest_errno as 2, and KernelError
// builds the console code from the translated number. T is the entry's own return type, int or
// int64_t.
template <typename T>
T ConsoleForm(T result) {
    // Zero and positive results are data, such as a byte count or a file position, and pass
    // through unchanged.
    if (result >= 0) {
        return result;
    }
    // The sign has to come off first, since the translation takes a positive host errno.
    return static_cast<T>(Runtime::ConsoleErrno::KernelError(
        runtime_guest_errno(static_cast<int>(-result))));
}

// Turns the same result into the POSIX answer. Here the return value only says that the call
// failed, so the reason goes to the guest errno. A success does not touch that errno, which keeps
// whatever an earlier failure left there.
template <typename T>
T PosixForm(T result) {
    if (result >= 0) {
        return result;
    }
    *runtime_errno() = runtime_guest_errno(static_cast<int>(-result));
    // This is the same -1 for every failure and both widths of T, so callers must read the guest
    // errno to tell failures apart.
    return -1;
}

// The game's entries; reached only through the export table.
int kernel_open(const char* path, int flags, int) { return ConsoleForm(DoOpen(path, flags)); }
// The unnamed third argument is accepted to match the game's call, but DoOpen is given only the
// path and the flags.
int posix_open(const char* path, int flags, int) { return PosixForm(DoOpen(path, flags)); }
int kernel_close(uint32_t fd) { return ConsoleForm(DoClose(fd)); }
int posix_close(uint32_t fd) { return PosixForm(DoClose(fd)); }

// Reads and writes return int64_t, so a count above 2^31 - 1 is not cut off on its way through
// ConsoleForm or PosixForm.
int64_t kernel_read(uint32_t fd, void* buffer, uint64_t size) {
    return ConsoleForm(DoRead(fd, buffer, size));
}
int64_t posix_read(uint32_t fd, void* buffer, uint64_t size) {
    return PosixForm(DoRead(fd, buffer, size));
}
// The positioned forms pass the offset through unchecked; DoPread itself refuses a negative one
// with -EINVAL for descriptors from the table.
int64_t kernel_pread(uint32_t fd, void* buffer, uint64_t size, int64_t offset) {
    return ConsoleForm(DoPread(fd, buffer, size, offset));
}
int64_t posix_pread(uint32_t fd, void* buffer, uint64_t size, int64_t offset) {
    return PosixForm(DoPread(fd, buffer, size, offset));
}
int64_t kernel_write(uint32_t fd, const void* buffer, uint64_t size) {
    return ConsoleForm(DoWrite(fd, buffer, size));
}
int64_t posix_write(uint32_t fd, const void* buffer, uint64_t size) {
    return PosixForm(DoWrite(fd, buffer, size));
}
int64_t kernel_pwrite(uint32_t fd, const void* buffer, uint64_t size, int64_t offset) {
    return ConsoleForm(DoPwrite(fd, buffer, size, offset));
}
int64_t posix_pwrite(uint32_t fd, const void* buffer, uint64_t size, int64_t offset) {
    return PosixForm(DoPwrite(fd, buffer, size, offset));
}
// The result is the new position, which needs 64 bits for files of 2 GiB and more.
int64_t kernel_lseek(uint32_t fd, int64_t offset, int whence) {
    return ConsoleForm(DoLseek(fd, offset, whence));
}
int64_t posix_lseek(uint32_t fd, int64_t offset, int whence) {
    return PosixForm(DoLseek(fd, offset, whence));
}
// The record must have room for the 120 bytes that FillStat copies out; no size is passed that
// could be checked.
int kernel_fstat(uint32_t fd, void* record) { return ConsoleForm(DoFstat(fd, record)); }
int posix_fstat(uint32_t fd, void* record) { return PosixForm(DoFstat(fd, record)); }
int kernel_stat(const char* path, void* record) { return ConsoleForm(DoStat(path, record)); }
int posix_stat(const char* path, void* record) { return PosixForm(DoStat(path, record)); }
// base may be null. Otherwise it receives the entry position from before the call, not the one
// after it.
int kernel_getdirentries(uint32_t fd, char* buffer, int size, int64_t* base) {
    return ConsoleForm(DoGetdents(fd, buffer, size, base));
}
int posix_getdirentries(uint32_t fd, char* buffer, int size, int64_t* base) {
    return PosixForm(DoGetdents(fd, buffer, size, base));
}
int kernel_rename(const char* from, const char* to) { return ConsoleForm(DoRename(from, to)); }
int posix_rename(const char* from, const char* to) { return PosixForm(DoRename(from, to)); }
int kernel_ftruncate(uint32_t fd, int64_t length) { return ConsoleForm(DoFtruncate(fd, length)); }
int posix_ftruncate(uint32_t fd, int64_t length) { return PosixForm(DoFtruncate(fd, length)); }
int kernel_truncate(const char* path, int64_t length) {
    return ConsoleForm(DoTruncate(path, length));
}
int posix_truncate(const char* path, int64_t length) {
    return PosixForm(DoTruncate(path, length));
}
int kernel_fsync(uint32_t fd) { return ConsoleForm(DoFsync(fd)); }
int posix_fsync(uint32_t fd) { return PosixForm(DoFsync(fd)); }
// DoAccess is reached through the POSIX form only, so its failures arrive as -1 and the guest
// errno.
int posix_access(const char* path, int mode) { return PosixForm(DoAccess(path, mode)); }
// Answers whether a path exists by running a full DoStat and discarding the record. The scratch
// buffer must be at least kStatSize (120) bytes, because FillStat copies that many, and it cannot
// be replaced by null, which DoStat answers with -EFAULT.
int32_t kernel_check_reachability(const char* path) {
    unsigned char scratch[120];
    return ConsoleForm(DoStat(path, scratch));
}
// The mode argument is dropped; DoPathOp creates each folder with 0755, reduced by the host's
// umask.
int kernel_mkdir(const char* path, int) { return ConsoleForm(DoPathOp(path, PathOp::MakeFolder)); }
int posix_mkdir(const char* path, int) { return PosixForm(DoPathOp(path, PathOp::MakeFolder)); }
int kernel_rmdir(const char* path) { return ConsoleForm(DoPathOp(path, PathOp::RemoveFolder)); }
int posix_rmdir(const char* path) { return PosixForm(DoPathOp(path, PathOp::RemoveFolder)); }
int kernel_unlink(const char* path) { return ConsoleForm(DoPathOp(path, PathOp::RemoveFile)); }
int posix_unlink(const char* path) { return PosixForm(DoPathOp(path, PathOp::RemoveFile)); }

} // namespace

extern "C" {

// These entries skip both result forms: the caller gets the body's own value, a negated host errno
// on failure, and the guest errno is left alone.
int runtime_file_open(const char* path, int flags, int) { return DoOpen(path, flags); }
// A negative fd turns into a very large unsigned number, for example -1 into 0xFFFFFFFF, so a
// single upper bound check such as the one in Check also catches negative descriptors.
int runtime_file_close(int fd) { return DoClose(static_cast<uint32_t>(fd)); }
int64_t runtime_file_read(int fd, void* buffer, size_t size) {
    return DoRead(static_cast<uint32_t>(fd), buffer, size);
}
int64_t runtime_file_pread(int fd, void* buffer, size_t size, int64_t offset) {
    return DoPread(static_cast<uint32_t>(fd), buffer, size, offset);
}
int64_t runtime_file_write(int fd, const void* buffer, size_t size) {
    return DoWrite(static_cast<uint32_t>(fd), buffer, size);
}
int64_t runtime_file_lseek(int fd, int64_t offset, int whence) {
    return DoLseek(static_cast<uint32_t>(fd), offset, whence);
}
int runtime_file_stat(const char* path, void* record) { return DoStat(path, record); }
int runtime_file_fstat(int fd, void* record) { return DoFstat(static_cast<uint32_t>(fd), record); }
int runtime_file_getdents(int fd, char* buffer, int size, int64_t* base) {
    return DoGetdents(static_cast<uint32_t>(fd), buffer, size, base);
}

} // extern "C"

namespace Runtime::Fs {

/// The console names of the file library and their entries.
extern const runtime_export kFileExports[] = {
    RUNTIME_EXPORT("sceKernelOpen", kernel_open),
    RUNTIME_EXPORT("open", posix_open),
    RUNTIME_EXPORT("_open", posix_open),
    RUNTIME_EXPORT("sceKernelClose", kernel_close),
    RUNTIME_EXPORT("close", posix_close),
    RUNTIME_EXPORT("_close", posix_close),
    RUNTIME_EXPORT("sceKernelRead", kernel_read),
    RUNTIME_EXPORT("read", posix_read),
    RUNTIME_EXPORT("_read", posix_read),
    RUNTIME_EXPORT("sceKernelPread", kernel_pread),
    RUNTIME_EXPORT("pread", posix_pread),
    RUNTIME_EXPORT("sceKernelWrite", kernel_write),
    RUNTIME_EXPORT("write", posix_write),
    RUNTIME_EXPORT("_write", posix_write),
    RUNTIME_EXPORT("sceKernelPwrite", kernel_pwrite),
    RUNTIME_EXPORT("pwrite", posix_pwrite),
    RUNTIME_EXPORT("sceKernelLseek", kernel_lseek),
    RUNTIME_EXPORT("lseek", posix_lseek),
    RUNTIME_EXPORT("sceKernelFstat", kernel_fstat),
    RUNTIME_EXPORT("fstat", posix_fstat),
    RUNTIME_EXPORT("sceKernelStat", kernel_stat),
    RUNTIME_EXPORT("stat", posix_stat),
    RUNTIME_EXPORT("sceKernelGetdirentries", kernel_getdirentries),
    RUNTIME_EXPORT("getdirentries", posix_getdirentries),
    RUNTIME_EXPORT("sceKernelRename", kernel_rename),
    RUNTIME_EXPORT("rename", posix_rename),
    RUNTIME_EXPORT("sceKernelFtruncate", kernel_ftruncate),
    RUNTIME_EXPORT("ftruncate", posix_ftruncate),
    RUNTIME_EXPORT("sceKernelTruncate", kernel_truncate),
    RUNTIME_EXPORT("truncate", posix_truncate),
    RUNTIME_EXPORT("sceKernelFsync", kernel_fsync),
    RUNTIME_EXPORT("fsync", posix_fsync),
    RUNTIME_EXPORT("access", posix_access),
    RUNTIME_EXPORT("sceKernelCheckReachability", kernel_check_reachability),
    RUNTIME_EXPORT("sceKernelMkdir", kernel_mkdir),
    RUNTIME_EXPORT("mkdir", posix_mkdir),
    RUNTIME_EXPORT("sceKernelRmdir", kernel_rmdir),
    RUNTIME_EXPORT("rmdir", posix_rmdir),
    RUNTIME_EXPORT("sceKernelUnlink", kernel_unlink),
    RUNTIME_EXPORT("unlink", posix_unlink),
};
// The array size is known only here, as the header declares kFileExports without a bound; users of
// the table need this count to know where it ends.
extern const size_t kFileExportCount = sizeof(kFileExports) / sizeof(kFileExports[0]);
// Adding or removing an entry breaks the build until this number is changed too; the header's
// comment states the same count.
static_assert(sizeof(kFileExports) / sizeof(kFileExports[0]) == 40);

} // namespace Runtime::Fs
