/*
 * Runs posted jobs and a periodic function on one thread that starts with the first accepted job.
 * The queue, the results and the flags are guarded by mutex_, which is released whenever foreign
 * code runs, so jobs and results may call back into the worker. Results travel the other way:
 * AddFinished stores them and ApplyPending runs them on its caller's thread. Once Stop has set
 * stop_, nothing clears it.
 */
#include "emulator/core/install/quillmoor_coop_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <unistd.h>

#include "emulator/core/install/quillmoor_coop_tick.h"
#include "platform/thread.h"

namespace Core::Quillmoor {

namespace {

constexpr int kBelowNormalStep = 5;
constexpr int kMostNice = 19;
constexpr s64 kOffMainPeriodMs = 2000;

} // namespace

CoopWorker::CoopWorker(std::function<void()> start, std::function<void()> periodic, s64 period_ms)
    : start_(std::move(start)), periodic_(std::move(periodic)), period_ms_(period_ms) {}

CoopWorker::~CoopWorker() {
    Stop();
}

void CoopWorker::Stop() {
    std::thread thread;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        if (thread_process_ == ::getpid()) {
            // Moved out so that the join happens without the lock, which Run needs to see stop_
            // and return.
            thread = std::move(thread_);
        }
    }
    wake_.notify_all();
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach(); // an exit from one of its jobs
    } else {
        thread.join();
    }
}

bool CoopWorker::Post(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        if (stop_ || jobs_.size() >= kMaxQueued) {
            return false;
        }
        jobs_.push_back(std::move(job));
        if (!thread_.joinable()) {
            // The new thread may reach its wait only after this lock is released, and it finds the
            // job already queued.
            thread_ = std::thread([this] { Run(); });
            thread_process_ = ::getpid();
        }
    }
    wake_.notify_one();
    return true;
}

void CoopWorker::AddFinished(std::function<void()> result) {
    const std::lock_guard lock(mutex_);
    pending_.push_back(std::move(result));
}

void CoopWorker::ApplyPending() {
    std::deque<std::function<void()>> results;
    {
        const std::lock_guard lock(mutex_);
        // Swapping empties the list at once, so the results run unlocked.
        results.swap(pending_);
    }
    for (auto& result : results) {
        result();
    }
}

void CoopWorker::WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !running_job_; });
}

void CoopWorker::Run() {
    if (start_) {
        start_();
    }
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(period_ms_);
    auto deadline = Clock::now() + period;
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait_until(lock, deadline, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) {
            return;
        }
        if (Clock::now() >= deadline) {
            // Counted from now, so missed periods are not made up: with 2000 ms, a job ending 5000
            // ms in gives one periodic call and a next deadline about 2000 ms later.
            deadline = Clock::now() + period;
            if (periodic_) {
                lock.unlock();
                periodic_();
                lock.lock();
            }
        }
        if (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            running_job_ = true;
            lock.unlock();
            job();
            // Destroys the job's captures while unlocked and before running_job_ clears, so
            // WaitIdle returns only after they are gone.
            job = nullptr;
            lock.lock();
            running_job_ = false;
        }
        if (jobs_.empty()) {
            idle_.notify_all();
        }
    }
}

void LowerThisThreadPriority() {
    // A nice value of 16 would become 21 and is capped at 19.
    Platform::SetCurrentThreadNice(std::min(Platform::CurrentThreadNice() + kBelowNormalStep, kMostNice));
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

CoopWorker& CoopOffMain() {
    // Never destroyed. What its periodic read uses is made first and the exit
    // stop registered after it, so that the exit stops the thread before those
    // statics go: the read must not find the user folders already torn down.
    static CoopWorker& worker = [] () -> CoopWorker& {
        PrepareReadOffMainFile();
        CoopWorker* const made = new CoopWorker(
            [] {
                Platform::SetCurrentThreadName("CoopWorker");
                LowerThisThreadPriority();
            },
            ReadOffMainFile, kOffMainPeriodMs);
        std::atexit([] { CoopOffMain().Stop(); });
        return *made;
    }();
    return worker;
}

} // namespace Core::Quillmoor::Coop
