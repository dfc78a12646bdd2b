#pragma once

// Draw preparation: looks ahead of the command processor. Each graphics
// submission is copied here before it runs; a scanner thread ("qm:DrawScan")
// replays its register packets on a private register file to learn which
// register blocks it changes, and worker threads ("qm:DrawPrep N") replay
// each submission from the right starting state and, at every direct draw
// packet, select the graphics pipeline and read the draw's descriptors into
// a `PreparedDraw`. When the command processor reaches that draw it hands
// the prepared draw on; the pipeline cache and the binding code use it only
// when it still matches the live state, so a missing, late or stale
// prediction only costs time.
//
// Threads: the submitting thread builds and queues submissions, the command
// processor begins, walks and ends them, the scanner and the workers run at
// idle priority. Queue and base-state changes happen under the queue mutex;
// a worker writes a submission's prepared draws unlocked and publishes each
// with a release store of its state word.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/types.h"
#include "video_core/amdgpu/rasterizer_calls.h"
#include "video_core/amdgpu/registers.h"

namespace AmdGpu {
struct Image;
}
namespace Shader {
struct ImageResource;
}

namespace Vulkan {

class PipelineCache;
struct PipelineSelection;
struct PreparedDraw;

/// The image key hash of a T# under key flags (written + 2 x depth + 4 x
/// array): the image-descriptor cache and the texture sets key on it.
u64 ImageKeyHash(const AmdGpu::Image& sharp, u32 key_flags);
u32 ImageKeyFlags(const Shader::ImageResource& resource);

/// One graphics submission as draw preparation sees it.
struct PreparedSubmission {
    PreparedSubmission();
    ~PreparedSubmission();

    u64 sequence = 0;
    std::vector<u32> commands;
    std::unique_ptr<PreparedDraw[]> draws;
    u32 draw_count = 0;
    /// The storage the prepared draws point into.
    std::vector<std::unique_ptr<u32[]>> arena_chunks;
    u64 start_hash = 0;
    u64 end_hash = 0;
    u8 registers_reset = 0;
    std::vector<u16> changed_blocks;  ///< 32-register blocks, ascending
    std::vector<u32> changed_data;    ///< 32 words per changed block
    // Written under the queue mutex.
    u8 scanned = 0;
    u8 claimed = 0;
    u8 ended = 0;
    u8 prepared = 0;  ///< the worker that claimed it is done with it
};

class DrawPreparation final : public AmdGpu::DrawPreparationCalls {
public:
    using Submission = PreparedSubmission;

    /// How far the look-ahead may fall behind before it is rebased.
    static constexpr u64 kRebaseDistance = 64;

    /// What a worker runs at each draw: the pipeline selection over the
    /// selection's registers (`PipelineCache::PrepareGraphicsPipeline`);
    /// true when the draw's pipeline and programs were found.
    using SelectFunction = bool (*)(void* context, PipelineSelection& selection);

    /// Starts the scanner and the workers: QM_PREP_WORKERS, else a count
    /// from the logical processors (a given count stands in for both).
    explicit DrawPreparation(PipelineCache& pipeline_cache,
                             std::optional<u32> workers = std::nullopt);
    /// The same over another selection.
    DrawPreparation(SelectFunction select, void* select_context,
                    std::optional<u32> workers = std::nullopt);
    ~DrawPreparation() override;
    DrawPreparation(const DrawPreparation&) = delete;
    DrawPreparation& operator=(const DrawPreparation&) = delete;

    /// Workers for QM_PREP_WORKERS (null: unset) and P logical processors.
    static u32 WorkerCount(const char* env_value, u32 processors);
    /// The direct draw packets (DRAW_INDEX_2, DRAW_INDEX_AUTO,
    /// DRAW_INDEX_OFFSET_2) of a command buffer, up to the first packet that
    /// would pass its end or a word that is no packet header.
    static u32 CountDraws(std::span<const u32> commands);

    std::shared_ptr<Submission> Build(std::span<const u32> commands) override;
    void Enqueue(u64 sequence, std::shared_ptr<Submission> submission) override;
    void BeginSubmission(u64 sequence, const AmdGpu::Regs& registers, u64 state_hash) override;
    const PreparedDraw* NextDraw() override;
    void EndSubmission() override;
    /// A draw used its prepared pipeline (hit) or did not; with
    /// QM_FRAME_STATS set, the statistics line every 1024 draws at most
    /// every 5 s.
    void Count(bool hit);
    /// Counts as Count and gives the statistics line when one is due, the
    /// window measured by `clock` (steady nanoseconds, read every 1024 draws).
    std::string CountStats(bool hit, s64 (*clock)());

    u32 Workers() const { return worker_count; }
    u64 Hits() const { return hits.load(std::memory_order_relaxed); }
    u64 Misses() const { return misses.load(std::memory_order_relaxed); }
    u64 Rebases() const;
    /// The submission the command processor is executing (may be empty).
    std::shared_ptr<Submission> Current() const { return current; }
    /// Waits until the submission was scanned and a worker finished it, or
    /// was dropped; false when the time ran out first. For tests.
    bool WaitPrepared(const Submission& submission, std::chrono::milliseconds timeout);
    /// The queued submission with the sequence, or empty. For tests.
    std::shared_ptr<Submission> Queued(u64 sequence) const;
    /// Holds the scanner before its next submission (or lets it go). For tests.
    void PauseScanning(bool paused);

private:
    void Collect();
    void ApplyChanges(AmdGpu::Regs& registers, const Submission& submission) const;
    void ScannerLoop(std::stop_token stop);
    void WorkerLoop(std::stop_token stop, u32 index);

    SelectFunction select;
    void* select_context;
    std::unique_ptr<AmdGpu::Regs> scanner_base;
    u64 scanner_hash = 0;
    u64 scanner_sequence = 0;
    std::unique_ptr<AmdGpu::Regs> worker_base;
    u64 worker_hash = 0;
    u64 worker_sequence = 0;
    bool primed = false;
    bool scanning_paused = false;

    mutable std::mutex queue_mutex;
    std::condition_variable_any queue_cv;
    std::deque<std::shared_ptr<Submission>> queue;
    std::atomic<u64> executing{0};
    std::shared_ptr<Submission> current;
    u32 next_draw = 0;

    std::atomic<u64> hits{0};
    std::atomic<u64> misses{0};
    u64 rebases = 0;  ///< under the queue mutex
    bool window_started = false;
    s64 window_start = 0;
    u32 worker_count = 0;
    u32 processors = 0;
    std::jthread scanner;
    std::vector<std::jthread> workers;
};

} // namespace Vulkan
