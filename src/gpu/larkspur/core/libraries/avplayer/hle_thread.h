#pragma once

// The thread wrapper of the class-based libraries whose threads call into the
// game (the movie player's controller, demuxer and decoders). Each thread is
// made by the thread host, which in the program is the runtime's guest thread
// support: the thread has its own guest thread record and thread-local
// storage, so the game's callbacks can run on it.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace Libraries::Kernel {

/// Where the library's threads come from.
struct ThreadHost {
    /// Starts entry(argument) on a new thread that can run game code; the
    /// thread's handle, or null when none could be made.
    void* (*start)(void (*entry)(void*), void* argument) = nullptr;
    /// Waits for a started thread to end and releases it: 0, or an errno number.
    int (*join)(void* handle) = nullptr;
    /// Lets a started thread release itself when it ends: 0, or an errno number.
    int (*detach)(void* handle) = nullptr;
};

/// Installs the thread host; start-up (or a test) does this before any
/// thread is run.
void SetThreadHost(const ThreadHost& host);
const ThreadHost& GetThreadHost();

/// A joinable thread with a stop request and a done flag that the running
/// function and the wrapper share.
class Thread {
public:
    using Function = std::function<void(std::stop_token)>;

    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// Asks a previous thread that is still joinable to stop and joins it,
    /// then runs the function on a new thread whose host name is name. False
    /// (and nothing runs) when the host cannot make the thread.
    bool Run(Function function, std::string_view name);
    void RequestStop();
    /// Started and not yet joined, whether or not its function has returned.
    bool Joinable() const;
    /// Nothing when not joinable; on the thread itself, detaches it; else
    /// waits for the thread to end.
    void Join();
    /// Blocks until the function of the running thread has returned; at once
    /// when none was run. For a thread that waits for another one it does not
    /// own.
    void WaitDone() const;

private:
    struct Shared;
    static void Entry(void* argument);

    std::shared_ptr<Shared> shared_;
    void* handle_ = nullptr;
};

} // namespace Libraries::Kernel
