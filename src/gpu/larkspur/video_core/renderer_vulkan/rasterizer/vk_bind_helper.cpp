/*
 * Runs one task at a time on a second thread, handed over by Fork and awaited by Join. `request`
 * counts the tasks handed over and `done` holds the number of the last one finished, so Join waits
 * until the two are equal. Each Fork needs its Join before the next.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_bind_helper.h"

#include <chrono>

#include <x86intrin.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "platform/thread.h"

namespace Vulkan {

namespace {

constexpr std::chrono::nanoseconds kSpinBeforeSleep{100'000};

} // namespace

BindHelper::~BindHelper() {
    Stop();
}

void BindHelper::Start() {
    if (thread.joinable()) {
        return;
    }
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    enabled = 1;
}

void BindHelper::Stop() {
    if (!thread.joinable()) {
        return;
    }
    // The stop is requested before the count is raised, so a woken helper sees it and leaves
    // without taking the raised count for a task. Join any forked task first, as the helper may
    // leave without running it.
    thread.request_stop();
    request.fetch_add(1);
    request.notify_one();
    thread.join();
    enabled = 0;
    LOG_INFO("Render.Vulkan", "Texture helper: {} tasks run", done.load(std::memory_order_acquire));
}

void BindHelper::Run(std::stop_token stop) {
    Platform::SetCurrentThreadName("qm:TexBind");
    on_helper = true;
    u64 last = 0;
    while (true) {
        if (stop.stop_requested()) {
            return;
        }
        u64 seen = request.load();
        if (seen == last) {
            const auto deadline = std::chrono::steady_clock::now() + kSpinBeforeSleep;
            u32 rounds = 0;
            while ((seen = request.load()) == last) {
                _mm_pause();
                // The clock is read once every 256 pauses, to keep the spin cheap.
                if ((++rounds & 255) != 0 || std::chrono::steady_clock::now() < deadline) {
                    continue;
                }
                // `sleeping` is set before the wait compares `request` with `last`, while Fork
                // raises `request` before it reads `sleeping`. Whichever comes first, either Fork
                // notifies or the wait returns at once, so no wake-up is lost.
                sleeping.exchange(1);
                request.wait(last);
                sleeping.store(0);
            }
        }
        if (stop.stop_requested()) {
            return;
        }
        const u64 start = __rdtsc();
        task_function(task_argument);
        task_cycles.fetch_add(__rdtsc() - start, std::memory_order_relaxed);
        // The release makes the task's writes visible to Join, which reads `done` with acquire.
        done.store(seen, std::memory_order_release);
        last = seen;
    }
}

void BindHelper::Fork(TaskFunction function, void* argument) {
    ASSERT_MSG(pending.load(std::memory_order_relaxed) == 0, "A texture task is forked while one is pending");
    // Both plain fields must be written before `request` is raised, as that publishes them to the
    // helper.
    task_function = function;
    task_argument = argument;
    pending.store(1, std::memory_order_relaxed);
    request.fetch_add(1);
    if (sleeping.load() != 0) {
        request.notify_one();
    }
}

void BindHelper::Join() {
    if (pending.load(std::memory_order_acquire) == 0) {
        return;
    }
    const u64 wanted = request.load();
    if (done.load(std::memory_order_acquire) != wanted) {
        const u64 start = __rdtsc();
        while (done.load(std::memory_order_acquire) != wanted) {
            _mm_pause();
        }
        join_wait_cycles += __rdtsc() - start;
    }
    pending.store(0, std::memory_order_release);
}

} // namespace Vulkan
