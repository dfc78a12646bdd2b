#pragma once

// The GPU command processor. This first form runs host calls in order on its
// thread ("Larkspur:GpuCommandProcessor") and knows the video-out port whose
// display-buffer labels the command stream waits on; graphics and compute
// submissions come with the command stream.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/types.h"

namespace Libraries::VideoOut {
struct VideoOutPort;
}

namespace AmdGpu {

class Liverpool {
public:
    Liverpool();
    ~Liverpool();
    Liverpool(const Liverpool&) = delete;
    Liverpool& operator=(const Liverpool&) = delete;

    /// Queues a host call on the command processor's thread; calls run in the
    /// order they were sent. With wait the caller blocks until the call has
    /// run, which must never be asked from the command processor's thread.
    template <bool wait = false>
    void SendCommand(std::function<void()> func) {
        Send(std::move(func), wait);
    }

    /// True on the command processor's thread.
    bool IsCommandProcessorThread() const;

    /// The video-out port, set when the game opens it.
    std::atomic<Libraries::VideoOut::VideoOutPort*> display_port{nullptr};

private:
    void Send(std::function<void()> func, bool wait);
    void Process(std::stop_token stop);
    void ProcessCommands();

    std::atomic<u32> pending_calls{0};
    std::mutex wake_mutex;
    std::condition_variable_any wake_cv;
    std::deque<std::function<void()>> host_calls;
    std::atomic<std::thread::id> cp_thread_id{};
    std::jthread cp_thread;
};

} // namespace AmdGpu

/// The one command processor, made by the GnmDriver registration.
extern std::unique_ptr<AmdGpu::Liverpool> liverpool;
