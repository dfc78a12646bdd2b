#include "video_core/amdgpu/liverpool.h"

#include <cstdlib>

#include "common/assert.h"
#include "common/thread.h"
#include "core/platform/irq_controller.h"

std::unique_ptr<AmdGpu::Liverpool> liverpool;

namespace AmdGpu {

Liverpool::Liverpool() {
    asc_queues.AddChunk();
    cp_thread = std::jthread([this](std::stop_token stop) { Process(stop); });
}

Liverpool::~Liverpool() {
    cp_thread.request_stop();
    if (cp_thread.joinable()) {
        cp_thread.join();
    }
}

bool Liverpool::WorkRetiredTest() {
    static const bool test = [] {
        const char* value = std::getenv("QM_WORK_RETIRED");
        return value == nullptr || value[0] != '0';
    }();
    return test;
}

bool Liverpool::IsCommandProcessorThread() const {
    return cp_thread_id.load() == std::this_thread::get_id();
}

void Liverpool::SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) {
    Queue(Submission{kGfxQueue, dcb, ccb});
}

void Liverpool::SubmitAsc(u32 vqid, std::span<const u32> acb) {
    ASSERT_MSG(vqid >= 1 && vqid <= kNumComputeQueues, "Invalid virtual ASC queue index");
    Queue(Submission{vqid, acb, {}});
}

void Liverpool::Queue(Submission submission) {
    {
        std::scoped_lock lock(submit_mutex);
        submissions.push_back(submission);
        ++num_submits;
        work_retired = false;
    }
    submit_cv.notify_one();
}

void Liverpool::SubmitDone() {
    std::scoped_lock lock(submit_mutex);
    submit_done.exchange(true);
    submit_cv.notify_one();
}

void Liverpool::KeepSubmissions(bool keep) {
    std::scoped_lock lock(record_mutex);
    keep_submissions = keep;
    if (!keep) {
        kept.clear();
    }
}

std::vector<Liverpool::Submission> Liverpool::TakeSubmissions() {
    std::scoped_lock lock(record_mutex);
    return std::exchange(kept, {});
}

void Liverpool::Send(std::function<void()> func, bool wait) {
    if (!wait) {
        {
            std::scoped_lock lock(submit_mutex);
            host_calls.push_back(std::move(func));
            ++pending_calls;
        }
        submit_cv.notify_one();
        return;
    }
    ASSERT_MSG(!IsCommandProcessorThread(),
               "A waiting host call cannot be sent from the command processor's thread");
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    Send(
        [&] {
            func();
            // Notified under the lock: the waiter's stack goes as soon as it sees done.
            std::scoped_lock lock(done_mutex);
            done = true;
            done_cv.notify_one();
        },
        false);
    std::unique_lock lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
}

void Liverpool::Process(std::stop_token stop) {
    cp_thread_id = std::this_thread::get_id();
    Common::SetCurrentThreadName("Larkspur:GpuCommandProcessor");
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(submit_mutex);
            submit_cv.wait(lock, stop, [this] {
                return pending_calls.load() != 0 || num_submits.load() != 0 ||
                       submit_done.load();
            });
        }
        if (stop.stop_requested()) {
            return;
        }
        ProcessCommands();
        ProcessSubmissions();
        if (submit_done.exchange(false)) {
            ++frames_done;
        }
        {
            std::scoped_lock lock(submit_mutex);
            if (num_submits.load() == 0) {
                work_retired = true;
            }
        }
        Platform::IrqController::Instance().Signal(Platform::InterruptId::GpuIdle);
    }
}

void Liverpool::ProcessCommands() {
    while (pending_calls.load() != 0) {
        std::function<void()> func;
        {
            std::scoped_lock lock(submit_mutex);
            func = std::move(host_calls.front());
            host_calls.pop_front();
            --pending_calls;
        }
        func();
    }
}

void Liverpool::ProcessSubmissions() {
    for (;;) {
        Submission submission;
        {
            std::scoped_lock lock(submit_mutex);
            if (submissions.empty()) {
                return;
            }
            submission = submissions.front();
            submissions.pop_front();
        }
        {
            std::scoped_lock lock(record_mutex);
            if (keep_submissions) {
                kept.push_back(submission);
            }
        }
        // Counted down once taken: IsGpuIdle stays false until then.
        --num_submits;
    }
}

} // namespace AmdGpu
