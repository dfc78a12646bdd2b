#pragma once

// The master timeline semaphore of a scheduler: one Vulkan timeline semaphore
// and two host counters. Every submission signals the next tick; whatever a
// batch used is stamped with the tick open while it was recorded and counts
// as free once the GPU tick has reached that value.

#include <atomic>
#include <stop_token>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;

class Semaphore {
public:
    /// Creates the timeline semaphore at value 0: tick 0 counts as reached
    /// from the start, and the first submission signals 1. Fatal on failure.
    explicit Semaphore(const Instance& instance);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    /// The timeline semaphore, signalled by every submission.
    vk::Semaphore Handle() const { return semaphore; }

    /// The highest tick known to be reached (no device call). Never decreases.
    u64 KnownGpuTick() const { return gpu_tick.load(std::memory_order_acquire); }

    /// The tick of the batch being recorded, which the next submission
    /// signals. Always above the known GPU tick.
    u64 CurrentTick() const { return current_tick.load(std::memory_order_acquire); }

    /// Takes the open tick for a submission and opens the next one: returns
    /// the value to signal. The owner calls it under the submission lock.
    u64 NextTick() { return current_tick.fetch_add(1, std::memory_order_acq_rel); }

    /// Whether the GPU is known to have reached the tick (no device call).
    bool IsFree(u64 tick) const { return KnownGpuTick() >= tick; }

    /// Reads the counter from the device into the known GPU tick; a lower
    /// reading than a value already stored leaves it. Fatal on failure
    /// (device loss reported first).
    void Refresh();

    /// Blocks until the GPU has reached the tick. Returns at once, without a
    /// device call, for a tick already known to be reached. A tick no
    /// submission will signal blocks forever. Fatal on failure.
    void Wait(u64 tick);

    /// Like Wait, but in bounded slices that look at the stop token: false
    /// when stop was requested before the tick was reached.
    bool Wait(u64 tick, std::stop_token stop);

private:
    /// Device waits of at most `slice` ns each until the tick is reached
    /// (true) or stop is requested (false).
    bool Wait(u64 tick, const std::stop_token& stop, u64 slice);

    const Instance& instance;
    vk::Semaphore semaphore;
    std::atomic<u64> gpu_tick{0};
    std::atomic<u64> current_tick{1};
};

} // namespace Vulkan
