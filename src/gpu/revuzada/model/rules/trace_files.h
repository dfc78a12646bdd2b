#pragma once

// Between the co-op trace's producers and its files: the switch, the bounded
// queue of encoded lines that producers push into without waiting on the
// disk, the names and pruning of trace files, and the writer's file rules
// (header record, lost-line record, line ends, rotation and how many files
// stay), as an object that one writer thread drives.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

inline constexpr u64 kTraceQueueLines = 20000;
/// A new file begins once a file holds more than this many bytes.
inline constexpr u64 kTraceFileMostBytes = 52428799;
inline constexpr u64 kTraceFilesKept = 5;
inline constexpr std::chrono::milliseconds kTraceWriterWait{250};
inline constexpr std::string_view kTraceFilePrefix = "coop-trace-";

/// QM_COOP_TRACE's words: exactly "1" or "on".
bool CoopTraceEnabled(const char* text);

/// Lines in push order. Any thread may push; one consumer takes. A full queue
/// drops the new line and counts it.
class TraceQueue {
public:
    explicit TraceQueue(u64 capacity = kTraceQueueLines) : capacity_{capacity} {}

    bool Push(std::string line);
    /// Everything queued, waiting up to `wait` for the first line.
    std::vector<std::string> Take(std::chrono::milliseconds wait);
    /// The lines dropped since the last call.
    u64 TakeDropped();

private:
    const u64 capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::string> lines_;
    u64 dropped_ = 0;
};

/// "coop-trace-" + SaveBackupName(local seconds) + "-" + process + ".txt".
std::string CoopTraceFileName(s64 local_seconds, u32 process);

/// Longer than 26 characters, "coop-trace-", a backup stamp, and ".txt" at the end.
bool IsCoopTraceFileName(std::string_view name);

/// The process id a trace file name carries after its stamp, when it has one.
std::optional<u32> CoopTraceProcessOf(std::string_view name);

/// Removes the oldest trace files of the folder until `keep` remain. The newest
/// file of `own_process` and the newest of every process that `running` says
/// runs (another instance writing into the same folder) are the files being
/// written: they are never removed but count among those kept. Returns how many
/// it removed.
u64 PruneCoopTraces(const std::filesystem::path& folder, u64 keep, u32 own_process,
                    const std::function<bool(u32)>& running);
/// The same for this process, with the platform's liveness test.
u64 PruneCoopTraces(const std::filesystem::path& folder, u64 keep);

/// The rules of one process's trace files. Not locked: one writer thread owns
/// it; only the file generation may be read from any thread.
class CoopTraceWriter {
public:
    struct Settings {
        std::filesystem::path folder; ///< the log folder
        u32 process = 0;
        std::string role; ///< LARKSPUR_QUILLMOOR_PARTY_ROLE, empty when unset
        u64 most_bytes = kTraceFileMostBytes;
        u64 keep = kTraceFilesKept;
        std::function<s64()> now_ms;        ///< system clock, ms since 1970; the real one when empty
        std::function<s64()> local_seconds; ///< local wall clock as seconds; the real one when empty
        std::function<bool(u32)> running;   ///< liveness for pruning; the platform's when empty
    };

    explicit CoopTraceWriter(Settings settings);
    ~CoopTraceWriter();
    CoopTraceWriter(const CoopTraceWriter&) = delete;
    CoopTraceWriter& operator=(const CoopTraceWriter&) = delete;

    /// Closes the current file, creates the folder, opens a new file (truncated),
    /// raises the generation, prunes the folder and writes the header record.
    /// A file that cannot be opened loses its lines until the next rotation.
    void Open();
    /// Writes the lines, each with a line feed, then a "trace-dropped" record
    /// when `dropped` is above 0; flushes after a batch with lines; opens a new
    /// file when the file has grown past the limit.
    void Write(const std::vector<std::string>& lines, u64 dropped);
    /// One round of the writer thread: take, count what was lost, write.
    void Step(TraceQueue& queue, std::chrono::milliseconds wait = kTraceWriterWait);

    /// Raised by one for every file opened; samplers restart their values on a change.
    u32 Generation() const { return generation_.load(std::memory_order_relaxed); }
    const std::filesystem::path& Path() const { return path_; }
    u64 Bytes() const { return bytes_; }

private:
    void WriteLine(std::string_view line);
    std::string Stamped(std::string kind, std::vector<std::pair<std::string, std::string>> fields) const;

    Settings settings_;
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::string last_name_; ///< the plain name of the last opening
    u64 last_number_ = 0;   ///< and the number it ended with (1 for the plain name)
    u64 bytes_ = 0;
    std::atomic<u32> generation_{0};
};

} // namespace Core::Quillmoor
