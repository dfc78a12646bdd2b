#pragma once

// The master timeline semaphore of a scheduler: one Vulkan timeline semaphore
// and its host counters. Every submission signals the next tick; whatever a
// batch used is stamped with the tick open while it was recorded and counts
// as free once the GPU tick has reached that value. A watch beside it ends the
// process when the device stops finishing the submitted ticks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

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

    /// The highest tick handed to the queue: the owner notes each one just
    /// before its submission call, under the submission lock.
    u64 SubmittedTick() const { return submitted_tick.load(std::memory_order_acquire); }
    void NoteSubmitted(u64 tick) { submitted_tick.store(tick, std::memory_order_release); }

    /// Whether the GPU is known to have reached the tick (no device call).
    bool IsFree(u64 tick) const { return KnownGpuTick() >= tick; }

    /// Reads the counter from the device into the known GPU tick; a lower
    /// reading than a value already stored leaves it. Fatal on failure
    /// (device loss reported first).
    void Refresh();

    /// Completes the tick from the host (vkSignalSemaphore) and knows it
    /// reached: for a tick whose batch holds no work, once the GPU has
    /// reached the tick before it (no signal of the device is pending then).
    /// Fatal on failure.
    void SignalFromHost(u64 tick);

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
    std::atomic<u64> submitted_tick{0};
};

/// The device's time-out for one semaphore's submissions, which a driver
/// without a watchdog of its own (lavapipe) lacks: on its own thread it reads
/// the counter about four times a second, and when a submitted tick is
/// outstanding and the GPU tick has not moved for the limit it prints one
/// line, reports device loss ("waiting for the GPU") and ends the process in
/// the fatal stop of a failed wait ("Failed to wait for the GPU:
/// ErrorDeviceLost"). It takes no lock, so threads blocked in the driver
/// under the queue lock do not hold it up. Only the first watch of the
/// process to fire reports. A limit of 0 watches nothing (no thread).
class SubmissionWatch {
public:
    SubmissionWatch(const Instance& instance, Semaphore& semaphore, std::chrono::seconds limit);
    /// Stops and joins the thread.
    ~SubmissionWatch();
    SubmissionWatch(const SubmissionWatch&) = delete;
    SubmissionWatch& operator=(const SubmissionWatch&) = delete;

private:
    void Watch();

    const Instance& instance;
    Semaphore& semaphore;
    std::chrono::seconds limit;
    std::mutex stop_mutex;
    std::condition_variable stop_wake;
    bool stopping = false;  ///< under stop_mutex
    std::thread thread;
};

} // namespace Vulkan
