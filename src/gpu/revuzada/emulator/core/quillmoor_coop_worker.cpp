/*
 * Runs posted jobs one at a time, in posting order, on a single lazily started thread. Jobs run
 * with the mutex released, and what they leave through AddFinished waits until ApplyPending runs
 * it on the calling thread.
 */
#include "emulator/core/quillmoor_coop_worker.h"

namespace Core::Quillmoor {

CoopWorker::~CoopWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Run leaves only once the queue is empty, so join waits for jobs already queued; a worker
    // never posted to has no thread to join.
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool CoopWorker::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= kMaxQueued) {
            return false;
        }
        jobs_.push_back(std::move(job));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
    }
    wake_.notify_one();
    return true;
}

void CoopWorker::AddFinished(std::function<void()> follow_up) {
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(follow_up));
}

void CoopWorker::ApplyPending() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        // Swapping frees the lock before the calls, so a follow-up may itself call AddFinished;
        // its entry runs at the next ApplyPending.
        work.swap(finished_);
    }
    for (auto& follow_up : work) {
        follow_up();
    }
}

void CoopWorker::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !running_job_; });
}

void CoopWorker::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // With the job popped, jobs_ may be empty while it runs; this flag keeps WaitIdle waiting.
        running_job_ = true;
        lock.unlock();
        job();
        lock.lock();
        running_job_ = false;
        if (jobs_.empty()) {
            idle_.notify_all();
        }
    }
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

CoopWorker& CoopOffMain() {
    static CoopWorker worker;
    return worker;
}

} // namespace Core::Quillmoor::Coop
