/*
 * Runs copy work on a small pool of threads, or directly in the caller when the pool is off.
 * QueueCopy gathers items in a per-thread batch, FlushBatch turns the batch into one task, and
 * Async puts tasks on a queue served by workers and by threads in WaitAsync. Tasks are counted in
 * epochs; AfterCopies closes the current epoch, and its callback runs once that epoch and those
 * before it have finished. ParallelFor bypasses the queue and publishes a job whose indices the
 * caller and free workers claim. One mutex guards the queue, the epochs and the current job.
 */
#include "core/copy/copy_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/disabled_optimizations.h"
#include "common/thread.h"
#include "platform/environment.h"
#include "platform/fault.h"

namespace QmCopy {

// Ties the constant to the bit that Off tests, so changing one alone fails to compile.
static_assert(kDisableBit == std::uint64_t{1} << Common::DisabledOptimizations::CopyPool);

namespace {

constexpr std::size_t kBatchItems = 256;
// The test against this is "greater than", so a batch goes out on reaching 524,288 bytes: two
// items of 262,144 bytes are enough.
constexpr std::uint64_t kBatchBytes = 0x7FFFF;

// Set while this thread runs a task or a share of a job. ParallelFor then loops inline instead of
// publishing another job.
thread_local bool in_copy_thread = false;
/// AfterCopies callbacks the calling thread is running (they may nest).
thread_local unsigned in_callback = 0;

/// Runs an AfterCopies callback, marked as one for the waits inside it.
void RunCallback(std::function<void()>& callback) {
    ++in_callback;
    callback();
    --in_callback;
}

void RunItems(const std::vector<Item>& items) {
    for (const Item& item : items) {
        item.run(item);
    }
}

struct Batch {
    std::vector<Item> items;
    std::uint64_t bytes = 0;

    Batch() { items.reserve(kBatchItems); }
    // A thread that ends with items still queued runs them rather than
    // dropping them.
    ~Batch() { RunItems(items); }
};

thread_local Batch batch;

class Pool {
public:
    // Held by shared pointer, because a worker may still touch the counters after Parallel has
    // returned. fn points at the caller's function and is used only for an index below n, all of
    // which finish before Parallel returns.
    struct Job {
        const std::function<void(std::uint64_t)>* fn = nullptr;
        std::uint64_t n = 0;
        std::atomic<std::uint64_t> next{0};
        std::atomic<std::uint64_t> finished{0};
    };

    Pool() {
        // There is always at least one epoch: the last, which is open and takes new tasks. Submit
        // and After rely on it.
        epochs.emplace_back();
        const char* setting = std::getenv("QM_COPY_THREADS");
        const unsigned count = WorkerCountFor(setting, QmThreads::Available());
        Platform::Environment::SayUnlessWhole("QM_COPY_THREADS", setting, 0, 16,
                                              "a whole number of threads from 0 to 16",
                                              std::to_string(count));
        for (unsigned i = 0; i < count; ++i) {
            // Threads start in the constructor's body, when the mutex and queue they use at once
            // already exist.
            workers.emplace_back([this, i] { WorkerLoop(i); });
        }
    }

    ~Pool() {
        {
            std::scoped_lock lock(mutex);
            stop = true;
        }
        work.notify_all();
        for (std::thread& t : workers) {
            t.join();
        }
    }

    unsigned Workers() const { return static_cast<unsigned>(workers.size()); }

    void Submit(std::function<void()> fn) {
        {
            std::scoped_lock lock(mutex);
            ++epochs.back().unfinished;
            ++pending;
            // Epochs are numbered for the life of the pool, so the number stays valid while older
            // ones are popped from the front.
            tasks.push_back(Task{std::move(fn), first_epoch + epochs.size() - 1});
        }
        work.notify_one();
    }

    void After(std::function<void()> callback) {
        std::unique_lock lock(mutex);
        // Nothing is outstanding, so the callback runs here, with the lock released because it may
        // call back into the pool. During a drain it is queued instead, so that it cannot overtake
        // callbacks already collected.
        if (epochs.size() == 1 && epochs.back().unfinished == 0 && !draining) {
            lock.unlock();
            RunCallback(callback);
            return;
        }
        epochs.back().callbacks.push_back(std::move(callback));
        // Opening a new epoch closes the previous one: tasks submitted from now on do not delay
        // this callback.
        epochs.emplace_back();
    }

    // Must not be called from inside a task: that task still counts in pending, so the wait would
    // never end.
    void Wait() {
        // Inside a callback, the callbacks behind it (and the drain that runs
        // it) wait for it to return: only the tasks are waited for.
        const bool nested = in_callback != 0;
        std::unique_lock lock(mutex);
        for (;;) {
            if (pending == 0 && (nested || (epochs.size() == 1 && !draining))) {
                return;
            }
            // The waiting thread works through the queue itself and yields only when the remaining
            // tasks are running elsewhere.
            if (!RunQueued(lock)) {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
        }
    }

    void Parallel(std::uint64_t n, const std::function<void(std::uint64_t)>& fn) {
        auto job = std::make_shared<Job>();
        job->fn = &fn;
        job->n = n;
        {
            std::scoped_lock lock(mutex);
            current_job = job;
            ++job_generation;
        }
        work.notify_all();
        // The caller claims indices too, so the job completes even if no worker is free.
        Help(*job);
        // The caller can run out of indices while workers are still inside theirs. The acquire
        // load pairs with the release in Help, making their writes visible here.
        while (job->finished.load(std::memory_order_acquire) < n) {
            std::this_thread::yield();
        }
        std::scoped_lock lock(mutex);
        // An overlapping call may have published its own job meanwhile, which must stay.
        if (current_job == job) {
            current_job.reset();
        }
    }

private:
    struct Task {
        std::function<void()> fn;
        std::uint64_t epoch = 0;
    };
    struct Epoch {
        std::uint64_t unfinished = 0;
        std::vector<std::function<void()>> callbacks;
    };

    static void Help(Job& job) {
        const bool was = in_copy_thread;
        in_copy_thread = true;
        // fetch_add gives each index to one thread. A latecomer gets a value of n or more and
        // leaves without touching fn.
        for (std::uint64_t i = job.next.fetch_add(1); i < job.n; i = job.next.fetch_add(1)) {
            (*job.fn)(i);
            job.finished.fetch_add(1, std::memory_order_release);
        }
        in_copy_thread = was;
    }

    void WorkerLoop(unsigned index) {
        Common::SetCurrentThreadName("qm:Copy" + std::to_string(index));
        Platform::AttachFaultStack();
        std::uint64_t helped = 0;
        std::unique_lock lock(mutex);
        for (;;) {
            work.wait(lock, [&] {
                // Comparing generations keeps a worker from rejoining a job it has already helped,
                // which would make it spin until the job is cleared.
                return stop || !tasks.empty() || (current_job && job_generation != helped);
            });
            if (stop) {
                return;
            }
            // Queued tasks come before the parallel job.
            if (RunQueued(lock)) {
                continue;
            }
            std::shared_ptr<Job> job = current_job;
            helped = job_generation;
            lock.unlock();
            Help(*job);
            job.reset();
            lock.lock();
        }
    }

    // Runs the front task outside the lock; false when none is queued.
    bool RunQueued(std::unique_lock<std::mutex>& lock) {
        if (tasks.empty()) {
            return false;
        }
        Task task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        RunAsync(task);
        lock.lock();
        return true;
    }

    void RunAsync(Task& task) {
        const bool was = in_copy_thread;
        in_copy_thread = true;
        task.fn();
        in_copy_thread = was;
        std::unique_lock lock(mutex);
        // With first_epoch at 5, a task of epoch 7 is counted at index 2. Its epoch cannot have
        // been popped, since this task was still unfinished.
        --epochs[task.epoch - first_epoch].unfinished;
        --pending;
        // One thread drains at a time, which keeps callbacks in order. The draining thread
        // rechecks the epochs under the lock before it stops, so it also picks up what this task
        // completed.
        if (draining) {
            return;
        }
        draining = true;
        std::vector<std::function<void()>> ready;
        for (;;) {
            // Stops at the first epoch with unfinished tasks, even if later ones are done, and
            // leaves the open epoch in place.
            while (epochs.size() >= 2 && epochs.front().unfinished == 0) {
                for (auto& callback : epochs.front().callbacks) {
                    ready.push_back(std::move(callback));
                }
                epochs.pop_front();
                ++first_epoch;
            }
            if (ready.empty()) {
                break;
            }
            // Callbacks run unlocked, as they may submit tasks, add callbacks or wait. The loop
            // then looks again for epochs that became ready meanwhile.
            lock.unlock();
            for (auto& callback : ready) {
                RunCallback(callback);
            }
            ready.clear();
            lock.lock();
        }
        draining = false;
    }

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable work;
    std::shared_ptr<Job> current_job;
    std::uint64_t job_generation = 0;
    bool stop = false;
    std::deque<Task> tasks;
    std::deque<Epoch> epochs;
    std::uint64_t first_epoch = 0;
    std::uint64_t pending = 0;
    bool draining = false;
};

Pool& GetPool() {
    static Pool pool;
    return pool;
}

bool Off() {
    return GetPool().Workers() == 0 ||
           Common::DisabledOptimizations::IsSet(Common::DisabledOptimizations::CopyPool);
}

} // namespace

unsigned WorkerCountFor(const char* setting, unsigned processors) {
    if (setting != nullptr) {
        char* end = nullptr;
        const long value = std::strtol(setting, &end, 10);
        if (end == setting || value < 0) {
            // Text without a leading number, or a negative one, turns the pool off; 40 is cut to
            // 16.
            return 0;
        }
        return static_cast<unsigned>(std::min(value, 16l));
    }
    // A quarter of the processors: 2 still give one worker, 12 give three and 64 give four.
    return std::clamp(processors / 4, 1u, 4u);
}

unsigned WorkerCount() {
    return GetPool().Workers();
}

bool Enabled() {
    return !Off();
}

void QueueCopy(const Item& item) {
    if (Off()) {
        item.run(item);
        return;
    }
    batch.items.push_back(item);
    batch.bytes += item.bytes;
    if (batch.bytes > kBatchBytes || batch.items.size() >= kBatchItems) {
        FlushBatch();
    }
}

void FlushBatch() {
    if (batch.items.empty()) {
        return;
    }
    // Behind a shared pointer, copying the std::function does not copy the items.
    auto items = std::make_shared<std::vector<Item>>(std::move(batch.items));
    batch.items = {};
    batch.items.reserve(kBatchItems);
    batch.bytes = 0;
    Async([items] { RunItems(*items); });
}

void Async(std::function<void()> task) {
    if (Off()) {
        task();
        return;
    }
    GetPool().Submit(std::move(task));
}

void AfterCopies(std::function<void()> callback) {
    // Puts the caller's batched items into the epoch being closed. Items in other threads' batches
    // are not covered until those threads flush them.
    FlushBatch();
    GetPool().After(std::move(callback));
}

bool InCallback() {
    return in_callback != 0;
}

void WaitAsync() {
    // Taken out before running, so an item that queues another copy does not alter the vector
    // being walked.
    std::vector<Item> own = std::move(batch.items);
    batch.items = {};
    batch.items.reserve(kBatchItems);
    batch.bytes = 0;
    RunItems(own);
    GetPool().Wait();
}

void ParallelFor(std::uint64_t n, const std::function<void(std::uint64_t)>& fn) {
    if (n < 2 || in_copy_thread || Off()) {
        for (std::uint64_t i = 0; i < n; ++i) {
            fn(i);
        }
        return;
    }
    GetPool().Parallel(n, fn);
}

} // namespace QmCopy
