#pragma once

// The bind helper: an optional second thread ("qm:TexBind") that binds a
// draw's textures while the recording thread binds the same draw's buffers
// and resolves its vertex and index buffers. The recording thread forks one
// task, does its own share and joins before it uses the results; at most one
// task is outstanding. The runtime's copy and barrier layer joins too before
// it records anything, since the task may itself record image work; on the
// helper thread that join returns at once.
//
// The request counter is the fork signal (sequentially consistent
// increment); the done counter the completion signal (a release store that
// the spinning joiner reads with acquire). The helper spins 100 us before it
// sleeps on the request counter, so back-to-back draws pay no wake-up.

#include <atomic>
#include <thread>

#include "common/types.h"

namespace Vulkan {

class BindHelper {
public:
    using TaskFunction = void (*)(void* argument);

    BindHelper() = default;
    /// Stops and joins the thread; a sleeping helper is woken and runs no
    /// further task.
    ~BindHelper();
    BindHelper(const BindHelper&) = delete;
    BindHelper& operator=(const BindHelper&) = delete;

    /// Starts the thread.
    void Start();
    /// Stops and joins the thread (also done by the destructor).
    void Stop();
    bool Enabled() const { return enabled != 0; }

    /// Hands one task to the helper (nothing may be pending).
    void Fork(TaskFunction function, void* argument);
    /// Waits for the forked task; nothing when none is pending. The cycles
    /// spent waiting add to the join wait cycles.
    void Join();
    bool Pending() const { return pending.load(std::memory_order_acquire) != 0; }

    /// Cycles of the helper's tasks since the last call (then reset).
    u64 TakeTaskCycles() { return task_cycles.exchange(0, std::memory_order_relaxed); }
    u64 JoinWaitCycles() const { return join_wait_cycles; }
    void ResetJoinWaitCycles() { join_wait_cycles = 0; }
    /// Forks the helper finished.
    u64 Done() const { return done.load(std::memory_order_acquire); }
    /// Whether the helper sleeps on the request counter (or is about to).
    bool Sleeping() const { return sleeping.load() != 0; }

    /// True on the helper thread.
    static inline thread_local bool on_helper = false;

private:
    void Run(std::stop_token stop);

    u8 enabled = 0;
    std::atomic<u8> pending{0};
    u64 join_wait_cycles = 0;
    TaskFunction task_function = nullptr;
    void* task_argument = nullptr;
    alignas(64) std::atomic<u64> task_cycles{0};
    alignas(64) std::atomic<u64> request{0};
    alignas(64) std::atomic<u64> done{0};
    alignas(64) std::atomic<u8> sleeping{0};
    std::jthread thread;
};

} // namespace Vulkan
