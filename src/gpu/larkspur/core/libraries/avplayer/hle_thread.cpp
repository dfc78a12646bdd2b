/*
 * Runs a function on a thread obtained from the installed host, with a stop source, a done flag
 * and the thread's id shared between wrapper and thread. Run builds this state, sends one
 * reference through the host to Entry and keeps another, so either side may let go first. Join
 * gives up the handle but keeps the state, so WaitDone still works afterwards. The host must be
 * installed before Run, which fails without a start function.
 */
#include "core/libraries/avplayer/hle_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "common/logging/log.h"
#include "common/thread.h"

namespace Libraries::Kernel {

namespace {

ThreadHost& Host() {
    static ThreadHost host;
    return host;
}

} // namespace

void SetThreadHost(const ThreadHost& host) {
    Host() = host;
}

const ThreadHost& GetThreadHost() {
    return Host();
}

// Made anew for each Run, because a stop request cannot be withdrawn: a reused source would hand
// the next function a token that is already stopped.
struct Thread::Shared {
    Function function;
    std::string name;
    std::stop_source stop;
    mutable std::mutex mutex;
    mutable std::condition_variable done_cv;
    bool done = false;
    /// The host thread running the function, set before it starts.
    std::thread::id id;
};

Thread::Thread() = default;

Thread::~Thread() {
    if (Joinable()) {
        RequestStop();
        Join();
    }
}

void Thread::Entry(void* argument) {
    // The thread holds its own reference: the wrapper may drop its state
    // while a detached thread still runs.
    std::shared_ptr<Shared> shared(std::move(*static_cast<std::shared_ptr<Shared>*>(argument)));
    delete static_cast<std::shared_ptr<Shared>*>(argument);
    {
        std::lock_guard lock(shared->mutex);
        shared->id = std::this_thread::get_id();
    }
    Common::SetCurrentThreadName(shared->name);
    shared->function(shared->stop.get_token());
    // Destroys whatever the function captured before done is set, so a thread woken by WaitDone
    // finds the captures already released.
    shared->function = nullptr;
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->done_cv.notify_all();
}

bool Thread::Run(Function function, std::string_view name) {
    if (Joinable()) {
        RequestStop();
        Join();
    }
    const ThreadHost& host = Host();
    auto shared = std::make_shared<Shared>();
    shared->function = std::move(function);
    shared->name = std::string(name);
    if (host.start == nullptr) {
        LOG_ERROR("Lib.AvPlayer", "No thread host to start {}", name);
        return false;
    }
    auto* argument = new std::shared_ptr<Shared>(shared);
    void* handle = host.start(&Thread::Entry, argument);
    if (handle == nullptr) {
        // Entry takes over the argument only on a started thread, so after a failed start it still
        // has to be freed here.
        delete argument;
        LOG_ERROR("Lib.AvPlayer", "Could not start thread {}", name);
        return false;
    }
    shared_ = std::move(shared);
    handle_ = handle;
    return true;
}

void Thread::RequestStop() {
    if (shared_ != nullptr) {
        shared_->stop.request_stop();
    }
}

bool Thread::Joinable() const {
    return handle_ != nullptr;
}

void Thread::Join() {
    if (handle_ == nullptr) {
        return;
    }
    const ThreadHost& host = Host();
    // Cleared before any waiting, so every path below leaves the object not joinable and the
    // handle is released once.
    void* const handle = std::exchange(handle_, nullptr);
    bool self = false;
    {
        std::lock_guard lock(shared_->mutex);
        // Until Entry stores its id, the field holds the default value, which equals no running
        // thread's id, so a thread that has barely started is joined normally.
        self = shared_->id == std::this_thread::get_id();
    }
    if (self) {
        if (host.detach != nullptr) {
            host.detach(handle);
        }
        return;
    }
    const int error = host.join != nullptr ? host.join(handle) : 0;
    if (error == 0) {
        return;
    }
    std::fprintf(stderr, "HLE thread: join failed (%s); waiting for it to finish\n",
                 std::strerror(error));
    {
        std::unique_lock lock(shared_->mutex);
        // Bounded, so a function that never returns delays the caller by five seconds at most; the
        // detached thread can go on using its own reference to the state.
        shared_->done_cv.wait_for(lock, std::chrono::milliseconds(5000),
                                  [&] { return shared_->done; });
    }
    if (host.detach != nullptr) {
        host.detach(handle);
    }
}

void Thread::WaitDone() const {
    // The local reference keeps the mutex and condition variable alive for the whole wait.
    const std::shared_ptr<Shared> shared = shared_;
    if (shared == nullptr) {
        return;
    }
    std::unique_lock lock(shared->mutex);
    shared->done_cv.wait(lock, [&] { return shared->done; });
}

} // namespace Libraries::Kernel
