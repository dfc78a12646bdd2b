#pragma once

// The co-op worker: one thread that takes work off the game thread (the flag
// store comparison, the guest world-file writes). A job may leave a follow-up
// for the game thread in the finished-work list; the co-op tick runs that list
// at its start. At most eight jobs wait; a refused job is the caller's to do.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

class CoopWorker {
public:
    static constexpr std::size_t kMaxQueued = 8;

    CoopWorker() = default;
    ~CoopWorker();
    CoopWorker(const CoopWorker&) = delete;
    CoopWorker& operator=(const CoopWorker&) = delete;

    /// Queues a job; false (nothing queued) when eight jobs already wait.
    /// Starts the thread on first use.
    bool Post(std::function<void()> job);
    /// From a job: a function for the game thread (not bounded by the queue).
    void AddFinished(std::function<void()> follow_up);
    /// Game thread: runs and empties the finished-work list.
    void ApplyPending();
    /// Waits until no job is queued or running (tests and shutdown).
    void WaitIdle();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::function<void()>> finished_;
    bool running_job_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// The process's co-op worker, made on first use.
CoopWorker& CoopOffMain();

} // namespace Core::Quillmoor::Coop
