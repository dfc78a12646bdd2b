#pragma once

// State shared by the parts of the guest file system: the mount table, the
// user folder, the descriptor table, its locks, the counters and the traces.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Runtime::Fs {

inline constexpr int kMaxMounts = 16;
inline constexpr size_t kPrefixSize = 64;
inline constexpr size_t kFolderSize = 512;
inline constexpr size_t kGuestPathSize = 1024;
inline constexpr uint32_t kDescriptors = 1024;
inline constexpr uint32_t kFirstDescriptor = 3;

/// Console open flags.
inline constexpr int kOpenAccessMask = 0x3;
inline constexpr int kOpenAppend = 0x8;
inline constexpr int kOpenCreate = 0x200;
inline constexpr int kOpenTruncate = 0x400;
inline constexpr int kOpenExclusive = 0x800;
inline constexpr int kOpenDirectory = 0x20000;
inline constexpr int kOpenWriteKinds = 0xE0B;

/// Directory entry types of a listing.
inline constexpr uint8_t kTypeFolder = 4;
inline constexpr uint8_t kTypeFile = 8;

struct Mount {
    char prefix[kPrefixSize];
    char folder[kFolderSize];
};

/// Names of a folder, taken once when the folder is opened.
struct Listing {
    std::vector<char> names;
    std::vector<uint64_t> offsets;
    std::vector<uint8_t> types;

    size_t count() const { return offsets.size(); }
    const char* name(size_t i) const { return names.data() + offsets[i]; }
};

struct FileEntry {
    bool in_use = false;
    int host_fd = -1;  ///< -1 for a folder
    bool written = false;
    std::unique_ptr<Listing> listing;
    uint64_t dir_position = 0;
    std::string guest_path;
    std::string replace_target;  ///< host path of the save file being replaced
    std::string replace_copy;    ///< host path of the copy really written
    int64_t position = 0;
    bool append = false;
    /// The error of a write to the replacement copy that failed: its close
    /// keeps the old save.
    int write_error = 0;
};

struct State {
    std::mutex lock;
    std::array<Mount, kMaxMounts> mounts{};
    int mount_count = 0;
    char user_root[kFolderSize] = "user";
    std::array<FileEntry, kDescriptors> files;
    /// Positioned reads running on each descriptor (for the race note).
    std::array<std::atomic<uint32_t>, kDescriptors> preads{};
    /// Operations that copied each descriptor's host descriptor and use it
    /// outside lock; close clears the entry, then waits for 0 before closing
    /// the host descriptor, so its number never names another file meanwhile.
    std::array<std::atomic<uint32_t>, kDescriptors> users{};
    std::array<std::mutex, kDescriptors> position_locks;

    uint64_t opens = 0;  ///< under lock
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> bytes_read{0};
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> missing{0};
    std::atomic<uint64_t> raced{0};
    std::atomic<uint32_t> temp_serial{0};
};

State& state();

/// True for environment switches whose first character is '1', read once.
bool SaveTrace();
bool AudioTrace();

/// The path begins with "/savedata".
bool IsSaveGuestPath(const char* guest_path);

/// Write-type operations are refused here: relative paths, /app0 and /hostapp.
bool InReadOnlyArea(const char* guest_path);

/// The replacement copy of an open descriptor that replaces host_path, or an
/// empty text. Caller holds lock.
std::string ReplacementCopyLocked(const std::string& host_path);
std::string ReplacementCopy(const std::string& host_path);

/// Counts a missing file and prints the open's "not found" line.
void NoteMissing(const char* guest_path);

/// A write to a save replacement's copy failed with error: the close keeps
/// the old save (nothing for other descriptors).
void NoteSaveWriteError(uint32_t fd, int host_fd, int error);

/// Steps of a save replacement, reported to the probe (a seam for crash tests).
enum class SaveStep {
    CopyCreated,
    CopyFilled,
    CopyFlushed,
    CopyClosed,
    Moved,
    FolderFlushed,
    SaveFolderMade,   ///< a new save's folder, before its parameter folder
    ParamFolderMade,  ///< a new save's parameter folder, before its param.bin
};
using SaveProbe = void (*)(SaveStep step);
void SetSaveProbe(SaveProbe probe);
void ReportSaveStep(SaveStep step);

/// The suffix of every temporary copy a save leaves while it is written; the
/// mounts remove such copies that an earlier run left behind.
inline constexpr char kSaveCopySuffix[] = ".qmtmp";

/// Removes the interrupted save copies directly inside folder (not below it).
void RemoveStaleCopiesIn(const std::string& folder);

/// Shared implementations: non-negative results or a negative host errno.
int DoOpen(const char* path, int flags);
int DoClose(uint32_t fd);
int64_t DoRead(uint32_t fd, void* buffer, size_t size);
int64_t DoPread(uint32_t fd, void* buffer, size_t size, int64_t offset);
int64_t DoWrite(uint32_t fd, const void* buffer, size_t size);
int64_t DoPwrite(uint32_t fd, const void* buffer, size_t size, int64_t offset);
int64_t DoLseek(uint32_t fd, int64_t offset, int whence);
int DoStat(const char* path, void* record);
int DoFstat(uint32_t fd, void* record);
int DoGetdents(uint32_t fd, char* buffer, int size, int64_t* base_out);
int DoRename(const char* old_path, const char* new_path);
int DoTruncate(const char* path, int64_t length);
int DoFtruncate(uint32_t fd, int64_t length);
int DoFsync(uint32_t fd);
int DoAccess(const char* path, int mode);

enum class PathOp { MakeFolder, RemoveFolder, RemoveFile };
int DoPathOp(const char* path, PathOp kind);

} // namespace Runtime::Fs
