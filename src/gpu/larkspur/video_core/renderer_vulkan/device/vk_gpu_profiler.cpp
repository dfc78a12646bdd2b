/*
 * Measures GPU time by writing timestamps into a ring of frame slots and charging the gap between
 * two neighbouring stamps to the label of the first. WriteTimestamp and MarkSubmission append to
 * the current slot, BeginFrame closes it and moves on, Collect turns the oldest slot's ticks into
 * totals, and Print ranks and clears them. The per-slot `counts`, `labels` and `pending` describe
 * the same queries and have to change together.
 */
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/environment.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {

bool GpuProfiler::Wanted(const char* value) {
    return Platform::Environment::Bit("QM_GPU_PROFILE", value, false);
}

void GpuProfiler::Init(const Instance& instance, Scheduler& scheduler) {
    if (instance_ptr != nullptr || !Wanted(std::getenv("QM_GPU_PROFILE"))) {
        return;
    }
    instance_ptr = new GpuProfiler(instance, scheduler);
}

void GpuProfiler::Shutdown() {
    // The pointer is null before the destructor runs, and a second call deletes null, which does
    // nothing.
    delete std::exchange(instance_ptr, nullptr);
}

void GpuProfiler::MarkSubmission(Scheduler& scheduler) {
    GpuProfiler* const profiler = instance_ptr;
    // A submission of another scheduler must not stamp here, as it would cut this scheduler's
    // intervals short.
    if (profiler == nullptr || &profiler->scheduler != &scheduler) {
        return;
    }
    profiler->names.try_emplace(SUBMISSION_LABEL, "(between submissions: GPU idle)");
    profiler->WriteTimestamp(SUBMISSION_LABEL);
}

GpuProfiler::GpuProfiler(const Instance& instance, Scheduler& scheduler_, Clock clock_)
    : device{instance.GetDevice()}, scheduler{scheduler_}, clock{clock_}, last_print{clock_()} {
    const vk::QueryPoolCreateInfo info{{}, vk::QueryType::eTimestamp, QUERY_COUNT};
    auto [result, pool] = device.createQueryPool(info);
    Check<"Failed to create timestamp query pool">(result);
    query_pool = pool;
    device.resetQueryPool(query_pool, 0, QUERY_COUNT);
    timestamp_period = instance.GetProperties().limits.timestampPeriod;
    for (std::vector<u64>& list : labels) {
        list.reserve(SLOT_QUERIES);
    }
    results.reserve(SLOT_QUERIES);
    std::printf("GPU profile: on (timestamp period %.2f ns)\n", timestamp_period);
    std::fflush(stdout);
}

GpuProfiler::~GpuProfiler() {
    device.destroyQueryPool(query_pool);
}

void GpuProfiler::Stamp(u32 query) {
    scheduler.EndRendering();
    scheduler.Record([pool = query_pool, query](vk::CommandBuffer cmdbuf) {
        // With eAllCommands the stamp is written once all earlier commands have finished, so an
        // interval includes the completion of its work.
        cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, pool, query);
    });
}

void GpuProfiler::WriteTimestamp(u64 label) {
    u32& count = counts[slot];
    // Labels may use queries 0 to 4094 of a slot; 4095 stays free for the closing stamp in
    // BeginFrame.
    if (count >= SLOT_QUERIES - 1) {
        return;
    }
    const u32 query = slot * SLOT_QUERIES + count;
    ++count;
    labels[slot].push_back(label);
    last_label = label;
    Stamp(query);
}

void GpuProfiler::BeginFrame() {
    // A frame without labels gets no closing stamp and stays not pending, so Collect is skipped
    // for it.
    if (counts[slot] >= 1 && counts[slot] <= SLOT_QUERIES - 1) {
        Stamp(slot * SLOT_QUERIES + counts[slot]);
        ++counts[slot];
        pending[slot] = true;
    }
    slot = (slot + 1) % SLOT_COUNT;
    if (pending[slot]) {
        Collect(slot);
    }
    // Used queries must be reset before they are written again, and only after Collect has read
    // them.
    if (counts[slot] != 0) {
        device.resetQueryPool(query_pool, slot * SLOT_QUERIES, counts[slot]);
    }
    counts[slot] = 0;
    labels[slot].clear();
    pending[slot] = false;
    Print();
}

void GpuProfiler::Collect(u32 slot_index) {
    const u32 count = counts[slot_index];
    results.resize(count);
    // eWait blocks until all `count` stamps are available, so they must have been submitted by
    // now.
    const vk::Result result = device.getQueryPoolResults(
        query_pool, slot_index * SLOT_QUERIES, count, count * sizeof(u64), results.data(),
        sizeof(u64), vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait);
    if (result != vk::Result::eSuccess) {
        return;
    }
    const std::vector<u64>& slot_labels = labels[slot_index];
    // The closing stamp has no label: three stamps carry two labels and give two intervals.
    for (u32 i = 0; i + 1 < count && i < slot_labels.size(); ++i) {
        Total& total = totals[slot_labels[i]];
        // The period is nanoseconds per tick: 250000 ticks at 10 ns are 2.5 ms.
        total.ms += timestamp_period * static_cast<double>(results[i + 1] - results[i]) / 1e6;
        ++total.count;
    }
    ++frames;
}

void GpuProfiler::Print() {
    const auto now = clock();
    // With no frame collected the averages below would divide by zero. `last_print` stays as it
    // is, so the summary comes with the first collected frame.
    if (now - last_print < std::chrono::nanoseconds{PRINT_INTERVAL_NS} || frames == 0) {
        return;
    }
    last_print = now;
    std::vector<std::pair<u64, Total>> sorted(totals.begin(), totals.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
    double sum = 0.0;
    for (const auto& [label, total] : sorted) {
        sum += total.ms;
    }
    const double frame_count = static_cast<double>(frames);
    // The sum covers all labels, also those beyond the PRINT_LINES cut below.
    std::printf("GPU profile: %.2f ms/frame over %llu frames, %zu labels\n", sum / frame_count,
                static_cast<unsigned long long>(frames), sorted.size());
    const size_t lines = std::min(sorted.size(), PRINT_LINES);
    for (size_t i = 0; i < lines; ++i) {
        const auto& [label, total] = sorted[i];
        const auto name = names.find(label);
        std::printf("  %6.3f ms/frame %5.1f/frame  %s\n", total.ms / frame_count,
                    static_cast<double>(total.count) / frame_count,
                    name != names.end() ? name->second.c_str() : "");
    }
    std::fflush(stdout);
    // Each summary covers only the frames since the previous one; `names` is kept for the next.
    totals.clear();
    frames = 0;
}

} // namespace Vulkan
