#pragma once

// The co-op worker: one thread that takes work off the game thread (the flag
// store comparison, the guest world-file writes). Jobs run in the order they
// were posted; a job may leave a result for the game thread, which the co-op
// tick runs at its start. At most eight jobs wait; a refused job is the
// caller's to do. Besides jobs the thread runs a periodic function once per
// period, from its first job on.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "common/types.h"

namespace Core::Quillmoor {

class CoopWorker {
public:
    static constexpr std::size_t kMaxQueued = 8;

    /// Keeps the functions (either may be empty) and the period; starts nothing.
    CoopWorker(std::function<void()> start = {}, std::function<void()> periodic = {}, s64 period_ms = 2000);
    /// Stops and joins the thread (the process's worker is never destroyed:
    /// an exit handler stops it).
    ~CoopWorker();
    CoopWorker(const CoopWorker&) = delete;
    CoopWorker& operator=(const CoopWorker&) = delete;

    /// Queues a job; false (the job dropped) when eight jobs already wait or
    /// the worker was stopped. Starts the thread with the first accepted job.
    bool Post(std::function<void()> job);
    /// Stops the thread: the job it runs finishes, those still waiting are
    /// dropped, and later posts are refused. Joins it, except from the
    /// thread itself or in a process forked from the one that started it
    /// (which does not have the thread).
    void Stop();
    /// From a job: a result for the game thread (not bounded by the queue).
    void AddFinished(std::function<void()> result);
    /// Game thread: runs the results queued so far, in order; results queued
    /// while they run wait for the next call.
    void ApplyPending();
    /// Waits until no job is queued or running (tests).
    void WaitIdle();

private:
    void Run();

    std::function<void()> start_;
    std::function<void()> periodic_;
    s64 period_ms_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> pending_;
    bool running_job_ = false;
    bool stop_ = false;
    std::thread thread_;
    int thread_process_ = 0; ///< the process that started thread_
};

/// Sets the calling thread's priority below normal (a higher nice value).
void LowerThisThreadPriority();

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// The process's co-op worker, made on first use: its thread is named
/// "CoopWorker" and runs below normal priority, and it re-reads the off-main
/// switches file every 2000 ms. The process's exit stops it before the
/// statics that file's reading uses are destroyed.
CoopWorker& CoopOffMain();

} // namespace Core::Quillmoor::Coop
