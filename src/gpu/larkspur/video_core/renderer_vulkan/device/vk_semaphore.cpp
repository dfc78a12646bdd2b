/*
 * Follows the GPU through one timeline semaphore and a cached copy of its counter, gpu_tick, which
 * the code here only raises. A wait tries the cache, then one counter read, and blocks in the
 * driver only after both fall short. The watch runs on its own thread and compares the cache with
 * the last submitted tick. Where a device call fails, a lost device is reported first and the
 * process then stops in the assertion.
 */
#include "video_core/renderer_vulkan/device/vk_semaphore.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>

#include "common/assert.h"
#include "common/stall_clock.h"
#include "common/thread.h"
#include "runtime/fault/fault.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace Vulkan {

namespace {
/// The slice of a stoppable wait: short enough that a stop ends it promptly.
constexpr u64 STOP_SLICE_NS = 5'000'000;

/// How often a watch reads the counter.
constexpr std::chrono::milliseconds WATCH_PERIOD{250};

/// Set by the first watch that fires; the others then stay quiet.
constinit std::atomic<bool> watch_fired{false};
} // namespace

Semaphore::Semaphore(const Instance& instance_) : instance{instance_} {
    // The start value of 0 agrees with gpu_tick, and current_tick starts at 1 because a timeline
    // signal must be greater than the current value.
    vk::SemaphoreTypeCreateInfo type_info{vk::SemaphoreType::eTimeline, 0};
    const vk::SemaphoreCreateInfo info{{}, &type_info};
    const auto [result, handle] = instance.GetDevice().createSemaphore(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create master semaphore: {}",
               ResultName(result));
    semaphore = handle;
}

Semaphore::~Semaphore() {
    if (semaphore) {
        instance.GetDevice().destroySemaphore(semaphore);
    }
}

void Semaphore::Refresh() {
    for (;;) {
        // Loaded before the device is read, so the exchange below can tell whether another thread
        // stored a value in between.
        u64 seen = gpu_tick.load(std::memory_order_acquire);
        const auto [result, counter] = instance.GetDevice().getSemaphoreCounterValue(semaphore);
        if (result != vk::Result::eSuccess) [[unlikely]] {
            if (result == vk::Result::eErrorDeviceLost) {
                instance.ReportDeviceLost("reading the GPU tick");
            }
            ASSERT_MSG(false, "Failed to get master semaphore value: {}", ResultName(result));
        }
        if (counter < seen) {
            return;
        }
        // A failed exchange means gpu_tick changed meanwhile: with 5 seen, 6 read and 7 stored by
        // another thread, writing 6 would move it back, so the loop starts over. An equal reading
        // stores the same value and ends the loop.
        if (gpu_tick.compare_exchange_strong(seen, counter, std::memory_order_acq_rel)) {
            return;
        }
    }
}

void Semaphore::SignalFromHost(u64 tick) {
    const vk::Result result = instance.GetDevice().signalSemaphore({semaphore, tick});
    if (result != vk::Result::eSuccess) [[unlikely]] {
        if (result == vk::Result::eErrorDeviceLost) {
            instance.ReportDeviceLost("completing a tick on the host");
        }
        ASSERT_MSG(false, "Failed to signal the master semaphore: {}", ResultName(result));
    }
    // Raises the cache without a counter read. A failed exchange reloads `seen`, so the loop also
    // ends when another thread has stored this tick or a later one.
    u64 seen = gpu_tick.load(std::memory_order_acquire);
    while (seen < tick &&
           !gpu_tick.compare_exchange_weak(seen, tick, std::memory_order_acq_rel)) {
    }
}

void Semaphore::Wait(u64 tick) {
    // A default stop token can never request a stop, so the false result cannot occur and is
    // dropped.
    Wait(tick, std::stop_token{}, std::numeric_limits<u64>::max());
}

bool Semaphore::Wait(u64 tick, std::stop_token stop) {
    return Wait(tick, stop, STOP_SLICE_NS);
}

bool Semaphore::Wait(u64 tick, const std::stop_token& stop, u64 slice) {
    if (IsFree(tick)) {
        return true;
    }
    Refresh();
    if (IsFree(tick)) {
        return true;
    }
    const vk::SemaphoreWaitInfo info{{}, 1, &semaphore, &tick};
    for (;;) {
        // Tested before each slice, so a stop is noticed at most about one slice late. A tick
        // reached during that slice still returns true.
        if (stop.stop_requested()) {
            return false;
        }
        const vk::Result result = instance.GetDevice().waitSemaphores(info, slice);
        if (result == vk::Result::eSuccess) {
            // Brings the cache up to date, so later IsFree calls for this tick need no device
            // call.
            Refresh();
            return true;
        }
        if (result == vk::Result::eTimeout) {
            continue;
        }
        if (result == vk::Result::eErrorDeviceLost) {
            instance.ReportDeviceLost("waiting for the GPU");
        }
        ASSERT_MSG(false, "Failed to wait for the GPU: {}", ResultName(result));
    }
}

SubmissionWatch::SubmissionWatch(const Instance& instance_, Semaphore& semaphore_,
                                 std::chrono::seconds limit_)
    : instance{instance_}, semaphore{semaphore_}, limit{limit_} {
    // Started in the body, once the mutex, condition variable and flag that Watch uses exist.
    // Without a thread, joinable() is false and the destructor has nothing to stop.
    if (limit.count() > 0) {
        thread = std::thread([this] { Watch(); });
    }
}

SubmissionWatch::~SubmissionWatch() {
    if (thread.joinable()) {
        {
            // Setting the flag under the mutex keeps Watch from missing the wake between its test
            // and its sleep.
            std::scoped_lock lock{stop_mutex};
            stopping = true;
        }
        stop_wake.notify_all();
        thread.join();
    }
}

void SubmissionWatch::Watch() {
    Common::SetCurrentThreadName("Larkspur:GpuWatch");
    runtime_fault_attach_thread();
    Common::StallClock clock;
    bool noticed = false;  ///< the wait was said
    for (;;) {
        {
            std::unique_lock lock{stop_mutex};
            // Serves as both timer and stop signal: it gives false after a full period and true
            // once stopping is set. The lock is released before the device is asked.
            if (stop_wake.wait_for(lock, WATCH_PERIOD, [this] { return stopping; })) {
                return;
            }
        }
        const u64 submitted = semaphore.SubmittedTick();
        if (semaphore.KnownGpuTick() < submitted) {
            // Only outstanding work costs a device call.
            semaphore.Refresh();
        }
        const u64 reached = semaphore.KnownGpuTick();
        if (reached >= submitted) {
            // Idle time must not count as a stall, so the clock restarts while nothing is
            // outstanding.
            clock.Restart(reached);
            noticed = false;
            continue;
        }
        const auto stalled = clock.Look(reached);
        if (stalled == Common::StallClock::Clock::duration::zero()) {
            // The GPU moved on since the last look.
            noticed = false;
            continue;
        }
        // Said once per stall, and only when the limit leaves time between this notice and the
        // fatal line.
        if (!noticed && stalled >= Common::kWaitNotice && limit > Common::kWaitNotice) {
            noticed = true;
            // With tick 41 reached and 44 submitted, this names 42, the first unfinished tick.
            std::printf("GPU: waiting %lld s for the device to finish tick %llu (tick %llu "
                        "submitted)\n",
                        static_cast<long long>(Common::kWaitNotice.count()),
                        static_cast<unsigned long long>(reached + 1),
                        static_cast<unsigned long long>(submitted));
            std::fflush(stdout);
        }
        if (stalled < limit) {
            continue;
        }
        // exchange returns the old value: the first watch gets false and reports, a later one gets
        // true and ends its thread.
        if (watch_fired.exchange(true)) {
            return;
        }
        std::printf("GPU: the device has not finished a submission for %lld s (tick %llu "
                    "submitted, %llu reached): taken as device loss\n",
                    static_cast<long long>(limit.count()),
                    static_cast<unsigned long long>(submitted),
                    static_cast<unsigned long long>(reached));
        std::fflush(stdout);
        instance.ReportDeviceLost("waiting for the GPU");
        ASSERT_MSG(false, "Failed to wait for the GPU: {}",
                   ResultName(vk::Result::eErrorDeviceLost));
    }
}

} // namespace Vulkan
