#pragma once

// The co-op trace: producers on any thread stamp and encode their lines and
// push them into a bounded queue; one writer thread alone writes them into
// rotating files in the log folder, so the game thread and the network
// threads never wait on the disk. Off unless QM_COOP_TRACE is "1" or "on".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/trace_files.h"
#include "model/rules/trace_record.h"

namespace Core::Quillmoor::Coop {

/// One trace: its switch, its queue, its writer and the board de-duplication.
/// The process has one (behind the free functions below); tests make their own.
class CoopTraceLog {
public:
    struct WriterSetup {
        std::filesystem::path folder;
        u32 process = 0;
        std::string role;
        /// A file that has reached this many bytes is followed by a new one.
        u64 file_bytes = 52428800;
        std::chrono::milliseconds wait = kTraceWriterWait;
        /// Runs before each take of the writer; tests hold the writer with it.
        std::function<void()> before_take;
        /// The process's writer runs until the process ends; others stop and
        /// are joined when their log goes away.
        bool detach = false;
    };

    explicit CoopTraceLog(u64 queue_lines = kTraceQueueLines) : queue_{queue_lines} {}
    ~CoopTraceLog();
    CoopTraceLog(const CoopTraceLog&) = delete;
    CoopTraceLog& operator=(const CoopTraceLog&) = delete;

    bool On() const { return on_.load(std::memory_order_relaxed); }
    void Trace(std::string kind, TraceFields fields);
    void TraceFrame(const char* kind, std::span<const u8> frame, u32 peer, u16 port,
                    std::optional<bool> from_peer);
    void TraceBoard(const char* kind, const std::string& endpoint, std::optional<int> status,
                    std::string_view body);
    /// Sets the switch, then starts the writer. False when the thread could not start.
    bool Start(WriterSetup setup);
    /// Files the writer has opened.
    u32 FilesOpened() const { return files_opened_.load(std::memory_order_relaxed); }

private:
    void RunWriter(WriterSetup setup);

    std::atomic<bool> on_{false};
    std::atomic<bool> stop_{false};
    TraceQueue queue_;
    std::atomic<u32> files_opened_{0};
    std::thread writer_;

    std::mutex board_mutex_;
    std::map<std::string, u64> last_body_;
    u32 last_file_ = 0;
};

/// Board bodies are traced up to this many bytes.
inline constexpr u64 kTraceBoardBodyBytes = 8192;

bool CoopTraceOn();
void Trace(std::string kind, std::vector<std::pair<std::string, std::string>> fields);
/// Kind "life" with ("event", event) in front of the fields.
void TraceLife(const char* event, std::vector<std::pair<std::string, std::string>> fields);
/// One peer frame: "p2p-out" from the senders (no from-peer), "p2p-in" from the receiver.
void TraceFrame(const char* kind, std::span<const uint8_t> frame, uint32_t peer, uint16_t port,
                std::optional<bool> from_peer);
/// One board exchange; a body equal to the last one under the same kind and
/// endpoint in the same file is written as same=1.
void TraceBoard(const char* kind, const std::string& endpoint, std::optional<int> status,
                std::string_view body);
/// The local wall-clock reading as whole seconds counted as if it were UTC.
s64 LocalTimeNow();
/// Reads QM_COOP_TRACE and, when it is on, starts the writer. Called once by
/// the co-op install.
void StartCoopTrace();

} // namespace Core::Quillmoor::Coop
