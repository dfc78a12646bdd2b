#pragma once

// The on-disk pipeline cache of one game: one file per record in a folder
// named after the game serial below the cache base (QM_CACHE_DIR, else
// "cache" in the user folder). Saves are copied into a job and written on
// the store's own thread ("qm:CacheIO") in submission order, each through a
// ".tmp" file renamed over the record; loads run on the caller's thread.
//
// Everything on disk is outside input: the serial must be one folder name of
// letters and digits (or "UNKNOWN-" and 16 hexadecimal digits), record files are opened without following links and
// only as regular files of bounded size, and Clear and pruning delete only
// the folder's own regular files with the store's extensions.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/types.h"

namespace Storage {

enum class BlobType : u32 {
    ShaderMeta = 0,
    ShaderBinary = 1,
    PipelineKey = 2,
    Misc = 3,
};

/// "meta", "spv", "key" or "bin".
std::string_view GetBlobFileExtension(BlobType type);

/// QM_CACHE_MAX_MB as a byte cap: unset or empty 2048 MiB; 0, negative or
/// not a number 0 (no cap); else that many MiB. Read once.
u64 CacheMaxBytes();
/// The rule above for one value (null for unset).
u64 ParseCacheMaxBytes(const char* text);

/// One non-empty folder name of ASCII letters and digits, or the serial of a
/// boot file without a title: "UNKNOWN-" and 16 lowercase hexadecimal digits.
bool IsValidSerial(std::string_view serial);

/// The largest record file Load and ForEachBlob read.
inline constexpr u64 kMaxRecordBytes = u64{64} << 20;

class DataBase {
public:
    /// The process-wide store, made on first use.
    static DataBase& Instance();

    DataBase() = default;
    /// Writes what is queued, then stops the IO thread.
    ~DataBase();
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;

    /// Opens the folder `serial` below the base: QM_CACHE_DIR when set and
    /// not empty, else the user folder's cache folder. A second call does
    /// nothing. False (with a warning) when the serial is not a folder name
    /// or the folder can't be made; the store then stays closed.
    bool Open(std::string_view serial);
    /// The same below a given base and with a given cap (0: none).
    bool Open(std::string_view serial, const std::filesystem::path& base, u64 cap_bytes);
    bool IsOpen() const { return open; }
    const std::filesystem::path& Folder() const { return folder; }

    /// Queues a write; false when the store is not open.
    bool Save(BlobType type, const std::string& name, std::vector<u8>&& data);
    bool Save(BlobType type, const std::string& name, std::vector<u32>&& words);
    /// Reads a record whole; `out` stays untouched when it is missing,
    /// unreadable, a link, not a regular file or over kMaxRecordBytes.
    void Load(BlobType type, const std::string& name, std::vector<u8>& out) const;
    /// The words of a record; a trailing partial word is dropped.
    void Load(BlobType type, const std::string& name, std::vector<u32>& out) const;
    /// Calls fn with the content of every record of the kind in the folder.
    void ForEachBlob(BlobType type, const std::function<void(std::vector<u8>&&)>& fn) const;
    /// The same with the record's name (its file name less the extension).
    void ForEachBlob(BlobType type,
                     const std::function<void(const std::string&, std::vector<u8>&&)>& fn) const;
    /// The folder's "driver.vkcache".
    std::filesystem::path DriverCachePath() const;
    /// Deletes the records, temporary files included; keeps the driver cache.
    void Clear();
    /// Marks the end of the start-up reading.
    void FinishPreload() {}
    /// Waits until every queued write is done.
    void WaitIdle();

    /// Deletes the oldest of the folder's files while its regular files
    /// total more than the cap, down to 90 % of it. Run by Open.
    void PruneCache(u64 cap_bytes);

private:
    struct Job {
        std::filesystem::path path;  ///< without extension
        BlobType type;
        std::vector<u8> data;
    };

    void Submit(Job&& job);
    void ProcessIO(std::stop_token stop);

    std::jthread io_thread;
    std::filesystem::path folder;
    bool open = false;

    std::mutex m_request;
    std::deque<Job> req_queue;
    std::mutex submit_mutex;
    u32 num_requests = 0;
    std::condition_variable_any request_cv;
    std::condition_variable_any idle_cv;
};

/// Reads a regular file (no link) whole when it is at most max_bytes long.
bool ReadFileBounded(const std::filesystem::path& path, u64 max_bytes, std::vector<u8>& out);
/// Whether the extension (with its dot) is one the store or the driver
/// cache writes.
bool IsStoreExtension(std::string_view extension);

} // namespace Storage
