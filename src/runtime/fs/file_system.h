#pragma once

// The guest file system: the mount table that turns console paths into host
// paths, the descriptor table and the kernel file library.
//
// Host-side entries return a non-negative result or a negative host errno.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/// 0, or -1 when the table is full, a text is too long or the folder is empty.
/// Re-mounting a prefix replaces its folder.
int runtime_file_mount(const char* guest_prefix, const char* host_folder);
void runtime_file_unmount(const char* guest_prefix);

/// The user folder ("user" until configured).
const char* runtime_file_user_dir(void);

/// Start-up of every run: the user folder (null: "user") becomes the one
/// save data, trophies, add-on content and the rebirth ledger live in, made
/// when missing. One that is empty, cannot be created or takes no file stops
/// start-up through fail(). Mounts nothing.
void runtime_file_use_user_dir(const char* user_folder);

/// Start-up with an application folder: the user folder as above, /app0 and
/// /hostapp on the application folder, and /temp0, /download0 and /data in
/// the user folder. An empty or missing application folder stops start-up
/// through fail(), before the user folder is touched.
void runtime_file_configure(const char* app_folder, const char* user_folder);

/// 0, or a host errno (ENOENT, EACCES, ENAMETOOLONG). The host path never
/// leaves the folder of the mount that the guest path names; a mount whose
/// folder cannot be found refuses every path (EACCES).
int runtime_file_translate(const char* guest_path, char* host_path, size_t host_size);

/// Prints the file counters on stdout.
void runtime_file_report(void);

/// The console's errno number for a host errno number.
int runtime_guest_errno(int host_errno);

int runtime_file_open(const char* path, int flags, int mode);
int runtime_file_close(int fd);
int64_t runtime_file_read(int fd, void* buffer, size_t size);
int64_t runtime_file_pread(int fd, void* buffer, size_t size, int64_t offset);
int64_t runtime_file_write(int fd, const void* buffer, size_t size);
int64_t runtime_file_lseek(int fd, int64_t offset, int whence);
int runtime_file_stat(const char* path, void* record);
int runtime_file_fstat(int fd, void* record);
int runtime_file_getdents(int fd, char* buffer, int size, int64_t* base);

/// The kernel file library for import binding (table of 40 console names).
void* runtime_file_resolve(const char* import_name);

#ifdef __cplusplus
}
#endif
