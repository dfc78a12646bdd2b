/*
 * Turns co-op events into trace records on the calling thread and hands them through a queue to
 * one writer thread that owns the files. The free functions forward to a single process-wide
 * CoopTraceLog, which StartCoopTrace switches on from the environment; until then Trace drops what
 * it is given. TraceFrame and TraceBoard shape their input into fields and end in Trace. The
 * writer publishes its file count after each step, and TraceBoard reads it to know when full
 * bodies are due again.
 */
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "model/rules/coop_frame.h"
#include "model/rules/save_backups.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace Core::Quillmoor::Coop {

namespace {

s64 NowMilliseconds() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return micros / 1000;
}

/// Made during static initialisation and never destroyed, so no producer
/// finds it missing and the detached writer outlives every caller.
CoopTraceLog& ProcessTrace() {
    static CoopTraceLog* const log = new CoopTraceLog;
    return *log;
}
// Forces the construction during static initialisation instead of at the first trace call; the
// reference itself is not used.
[[maybe_unused]] CoopTraceLog& process_trace_made_early = ProcessTrace();

} // namespace

CoopTraceLog::~CoopTraceLog() {
    // The writer reads the flag only between steps, so the join lasts until the current step
    // returns. A log that was never started, or whose writer is detached, has nothing to join.
    stop_.store(true);
    if (writer_.joinable()) {
        writer_.join();
    }
}

void CoopTraceLog::Trace(std::string kind, TraceFields fields) {
    if (!On()) {
        return;
    }
    // The time is taken here, so a record carries the moment of the event and not that of the disk
    // write.
    queue_.Push(EncodeTraceRecord({NowMilliseconds(), std::move(kind), std::move(fields)}));
}

void CoopTraceLog::TraceFrame(const char* kind, std::span<const u8> frame, u32 peer, u16 port,
                              std::optional<bool> from_peer) {
    if (!On()) {
        return;
    }
    // A frame that does not decode leaves no record. For a decoded one, type 7 is written as "07",
    // and peer 0x1f with port 9000 as "0000001f:9000".
    const auto decoded = DecodeCoopFrame(frame);
    if (!decoded) {
        return;
    }
    TraceFields fields;
    fields.emplace_back("type", fmt::format("{:02x}", decoded->type));
    fields.emplace_back("peer", fmt::format("{:08x}:{}", peer, port));
    if (from_peer) {
        fields.emplace_back("from-peer", *from_peer ? "1" : "0");
    }
    fields.emplace_back("payload", TraceHex(decoded->payload));
    Trace(kind, std::move(fields));
}

void CoopTraceLog::TraceBoard(const char* kind, const std::string& endpoint, std::optional<int> status,
                              std::string_view body) {
    // Only the hash of each last body is kept, not the body, so equal hashes count as equal
    // bodies.
    const u64 hash = std::hash<std::string_view>{}(body);
    bool same = false;
    {
        std::lock_guard lock{board_mutex_};
        // Each trace file starts with full bodies.
        const u32 file = FilesOpened();
        if (file != last_file_) {
            last_body_.clear();
            last_file_ = file;
        }
        // Only the latest body per kind and endpoint is remembered: bodies A, A, B, A give full,
        // same=1, full, full. The status is not part of the comparison and is written either way.
        const auto [it, inserted] = last_body_.try_emplace(fmt::format("{} {}", kind, endpoint), hash);
        same = !inserted && it->second == hash;
        it->second = hash;
    }
    TraceRecord record;
    record.fields.emplace_back("endpoint", endpoint);
    if (status) {
        record.fields.emplace_back("status", std::to_string(*status));
    }
    if (same) {
        record.fields.emplace_back("same", "1");
    } else {
        AddTraceBody(record, body, kTraceBoardBodyBytes);
    }
    Trace(kind, std::move(record.fields));
}

bool CoopTraceLog::Start(WriterSetup setup) {
    // Switched on before the thread exists, so records made while it starts are already queued.
    on_.exchange(true);
    // Copied out first, because setup is moved into the thread's lambda below.
    const bool detach = setup.detach;
    try {
        writer_ = std::thread([this, setup = std::move(setup)]() mutable { RunWriter(std::move(setup)); });
    } catch (const std::system_error&) {
        return false;
    }
    if (detach) {
        // A detached writer keeps using this object, so the log must never be destroyed;
        // ProcessTrace meets that by leaking its instance.
        writer_.detach();
    }
    return true;
}

void CoopTraceLog::RunWriter(WriterSetup setup) {
    CoopTraceWriter::Settings settings;
    settings.folder = setup.folder;
    settings.process = setup.process;
    settings.role = setup.role;
    // One byte below the setup's size: the default 52428800 becomes 52428799. file_bytes must be
    // at least 1, since 0 would wrap to the largest u64.
    settings.most_bytes = setup.file_bytes - 1;
    settings.keep = kTraceFilesKept;
    settings.now_ms = &NowMilliseconds;
    settings.local_seconds = &LocalTimeNow;
    CoopTraceWriter writer{std::move(settings)};
    writer.Open();
    files_opened_.store(writer.Generation(), std::memory_order_relaxed);
    while (!stop_.load()) {
        if (setup.before_take) {
            setup.before_take();
        }
        writer.Step(queue_, setup.wait);
        // A step can move on to a new file; the new count makes TraceBoard forget its hashes.
        files_opened_.store(writer.Generation(), std::memory_order_relaxed);
    }
}

bool CoopTraceOn() {
    return ProcessTrace().On();
}

void Trace(std::string kind, std::vector<std::pair<std::string, std::string>> fields) {
    ProcessTrace().Trace(std::move(kind), std::move(fields));
}

void TraceLife(const char* event, std::vector<std::pair<std::string, std::string>> fields) {
    fields.insert(fields.begin(), {"event", event});
    Trace("life", std::move(fields));
}

void TraceFrame(const char* kind, std::span<const uint8_t> frame, uint32_t peer, uint16_t port,
                std::optional<bool> from_peer) {
    ProcessTrace().TraceFrame(kind, frame, peer, port, from_peer);
}

void TraceBoard(const char* kind, const std::string& endpoint, std::optional<int> status,
                std::string_view body) {
    ProcessTrace().TraceBoard(kind, endpoint, status, body);
}

s64 LocalTimeNow() {
    const s64 now = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return LocalClockSeconds(now);
}

void StartCoopTrace() {
    if (CoopTraceOn()) {
        return; // one writer per process
    }
    const char* trace = std::getenv("QM_COOP_TRACE");
    // Unset, empty, "0" and "off" mean off without a complaint; another unusable value, such as
    // "yes", is reported and then also counts as off.
    if (trace != nullptr && trace[0] != '\0' && !CoopTraceEnabled(trace) &&
        std::strcmp(trace, "0") != 0 && std::strcmp(trace, "off") != 0) {
        Platform::Environment::SayUnusable("QM_COOP_TRACE", trace, "1 or on (0 or off)", "off");
    }
    if (!CoopTraceEnabled(trace)) {
        LOG_INFO("Debug", "Quillmoor co-op trace is off (QM_COOP_TRACE=1 turns it on)");
        return;
    }
    const std::filesystem::path folder = Common::FS::GetUserPath(Common::FS::PathType::LogDir);
    const char* role = std::getenv("LARKSPUR_QUILLMOOR_PARTY_ROLE");
    CoopTraceLog::WriterSetup setup;
    setup.folder = folder;
    setup.process = Platform::CurrentProcessId();
    // An unset variable is a null pointer, from which a std::string must not be built.
    setup.role = role != nullptr ? role : "";
    setup.detach = true;
    if (!ProcessTrace().Start(std::move(setup))) {
        LOG_ERROR("Debug", "Quillmoor co-op trace writer did not start; trace lines are dropped");
        return;
    }
    // Joining an empty name adds the trailing separator, so the file prefix follows the folder
    // directly.
    LOG_INFO("Debug", "Quillmoor co-op trace: {}{}*.txt (the newest {} kept)",
             Common::FS::PathToUTF8String(folder / ""), kTraceFilePrefix, kTraceFilesKept);
}

} // namespace Core::Quillmoor::Coop
