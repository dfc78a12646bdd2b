#pragma once

// GPU time per labelled piece of work on one scheduler, measured with
// timestamp queries and printed as a ranked summary every five seconds. It
// exists only with QM_GPU_PROFILE beginning with '1'; callers skip every
// profiler call while `instance_ptr` is null.
//
// The query pool holds four frame slots of 4096 queries; a frame's stamps are
// read back when its slot comes round again, four frames later. A labelled
// timestamp opens an interval that the next stamp closes; the frame's last
// query is kept for its closing stamp.
//
// No lock: WriteTimestamp, BeginFrame and the callers' use of `names` and
// `last_label` come from the thread that records for the profiled scheduler.

#include <array>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;

class GpuProfiler {
public:
    using Clock = std::chrono::steady_clock::time_point (*)();

    static constexpr u32 SLOT_COUNT = 4;
    static constexpr u32 SLOT_QUERIES = 4096;
    static constexpr u32 QUERY_COUNT = SLOT_COUNT * SLOT_QUERIES;
    /// Steady-clock nanoseconds between two prints.
    static constexpr u64 PRINT_INTERVAL_NS = 5'000'000'000;
    static constexpr size_t PRINT_LINES = 30;
    /// The label of the stamp each submission writes.
    static constexpr u64 SUBMISSION_LABEL = 373527;

    struct Total {
        double ms = 0.0;
        u64 count = 0;
    };

    /// The one profiler, or null when profiling is off.
    static inline GpuProfiler* instance_ptr = nullptr;

    /// Makes the process-wide profiler on the scheduler when QM_GPU_PROFILE
    /// asks for it and none exists yet.
    static void Init(const Instance& instance, Scheduler& scheduler);
    /// Whether a QM_GPU_PROFILE value switches profiling on (its first
    /// character is '1').
    static bool Wanted(const char* value);
    /// The submission's stamp, when the process-wide profiler profiles this
    /// scheduler (the submission calls it).
    static void MarkSubmission(Scheduler& scheduler);
    /// Destroys the process-wide profiler with the device it lives on, once
    /// the GPU is idle (its query pool must go before the device).
    static void Shutdown();

    /// Creates and resets the query pool, reads the timestamp period and says
    /// "GPU profile: on (timestamp period %.2f ns)". `clock` paces the prints.
    GpuProfiler(const Instance& instance, Scheduler& scheduler, Clock clock = &SteadyNow);
    /// The process-wide profiler lives until the device goes (`Shutdown`);
    /// others (tests) are destroyed once the GPU is done with their queries.
    ~GpuProfiler();
    GpuProfiler(const GpuProfiler&) = delete;
    GpuProfiler& operator=(const GpuProfiler&) = delete;

    /// Starts an interval of the label. A full slot ignores it.
    void WriteTimestamp(u64 label);
    /// Closes the frame, moves to the next slot, collects the frame recorded
    /// four frames ago there and prints when it is time.
    void BeginFrame();

    double TimestampPeriod() const { return timestamp_period; }
    u64 FramesCollected() const { return frames; }
    const std::unordered_map<u64, Total>& Totals() const { return totals; }

    vk::Device device;
    Scheduler& scheduler;
    std::unordered_map<u64, std::string> names;
    u64 last_label = 0;

private:
    static std::chrono::steady_clock::time_point SteadyNow() {
        return std::chrono::steady_clock::now();
    }
    void Collect(u32 slot_index);
    void Print();
    /// Ends the rendering scope and records a timestamp into the query.
    void Stamp(u32 query);

    vk::QueryPool query_pool;
    double timestamp_period = 1.0;
    u32 slot = 0;
    std::array<std::vector<u64>, SLOT_COUNT> labels;
    std::array<u32, SLOT_COUNT> counts{};
    std::array<bool, SLOT_COUNT> pending{};
    std::unordered_map<u64, Total> totals;
    u64 frames = 0;
    Clock clock;
    std::chrono::steady_clock::time_point last_print;
    std::vector<u64> results;
};

} // namespace Vulkan
