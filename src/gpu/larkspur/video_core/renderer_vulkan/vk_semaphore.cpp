/*
 * Tracks GPU progress by pairing a Vulkan timeline semaphore with a cached copy of its counter.
 * The waits answer from the cache when they can, then refresh it, and only then block on the
 * device. Both public waits share one loop and differ in the slice length and in whether a stop
 * token can end them.
 */
#include "video_core/renderer_vulkan/vk_semaphore.h"

#include <limits>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

namespace {
/// The slice of a stoppable wait: short enough that a stop ends it promptly.
constexpr u64 STOP_SLICE_NS = 5'000'000;
} // namespace

Semaphore::Semaphore(const Instance& instance_) : instance{instance_} {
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
        u64 seen = gpu_tick.load(std::memory_order_acquire);
        const auto [result, counter] = instance.GetDevice().getSemaphoreCounterValue(semaphore);
        if (result != vk::Result::eSuccess) [[unlikely]] {
            if (result == vk::Result::eErrorDeviceLost) {
                instance.ReportDeviceLost("reading the GPU tick");
            }
            ASSERT_MSG(false, "Failed to get master semaphore value: {}", ResultName(result));
        }
        // The cache may only rise. If seen is 5 and the device reads 7 while another thread stores
        // 8, the exchange fails and the loop reads again instead of putting 7 over 8.
        if (counter < seen) {
            return;
        }
        if (gpu_tick.compare_exchange_strong(seen, counter, std::memory_order_acq_rel)) {
            return;
        }
    }
}

void Semaphore::Wait(u64 tick) {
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
        // Looked at only between slices, so a stop can go unnoticed for up to one slice, 5 ms. A
        // tick found reached above returns true even if stop was already requested.
        if (stop.stop_requested()) {
            return false;
        }
        const vk::Result result = instance.GetDevice().waitSemaphores(info, slice);
        if (result == vk::Result::eSuccess) {
            Refresh();
            return true;
        }
        // A timeout only means the slice ran out.
        if (result == vk::Result::eTimeout) {
            continue;
        }
        if (result == vk::Result::eErrorDeviceLost) {
            instance.ReportDeviceLost("waiting for the GPU");
        }
        ASSERT_MSG(false, "Failed to wait for the GPU: {}", ResultName(result));
    }
}

} // namespace Vulkan
