#include "video_core/amdgpu/liverpool.h"

#include "common/assert.h"
#include "common/thread.h"

std::unique_ptr<AmdGpu::Liverpool> liverpool;

namespace AmdGpu {

Liverpool::Liverpool() {
    cp_thread = std::jthread([this](std::stop_token stop) { Process(stop); });
}

Liverpool::~Liverpool() {
    cp_thread.request_stop();
    if (cp_thread.joinable()) {
        cp_thread.join();
    }
}

bool Liverpool::IsCommandProcessorThread() const {
    return cp_thread_id.load() == std::this_thread::get_id();
}

void Liverpool::Send(std::function<void()> func, bool wait) {
    if (!wait) {
        {
            std::scoped_lock lock(wake_mutex);
            host_calls.push_back(std::move(func));
            ++pending_calls;
        }
        wake_cv.notify_one();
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
            std::unique_lock lock(wake_mutex);
            wake_cv.wait(lock, stop, [this] { return pending_calls.load() != 0; });
        }
        if (stop.stop_requested()) {
            return;
        }
        ProcessCommands();
    }
}

void Liverpool::ProcessCommands() {
    while (pending_calls.load() != 0) {
        std::function<void()> func;
        {
            std::scoped_lock lock(wake_mutex);
            func = std::move(host_calls.front());
            host_calls.pop_front();
            --pending_calls;
        }
        func();
    }
}

} // namespace AmdGpu
