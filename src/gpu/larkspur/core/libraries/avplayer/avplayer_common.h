#pragma once

// Small pieces the movie player's layers share: the locked queue, the wake-up
// of a waiting playback thread, and the kind of a source from its path.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/libraries/avplayer/avplayer_types.h"

namespace Libraries::AvPlayer {

/// A queue without a size limit; every operation takes its own mutex. A
/// closed queue is empty and drops what is pushed until it is cleared.
template <typename T>
class AvPlayerQueue {
public:
    std::size_t Size() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    bool Empty() const {
        return Size() == 0;
    }
    void Push(T&& value) {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;  // the value stays with the caller, who drops it
        }
        queue_.emplace_back(std::move(value));
    }
    std::optional<T> Pop() {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return std::nullopt;
        }
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }
    /// The front element through f (under the mutex); false when empty.
    template <typename F>
    bool Peek(F&& f) const {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            return false;
        }
        f(queue_.front());
        return true;
    }
    /// Empties the queue and opens it again.
    void Clear() {
        Drain(false);
    }
    /// Empties the queue and drops what is pushed from now on.
    void Close() {
        Drain(true);
    }

private:
    void Drain(bool close) {
        std::deque<T> gone;
        {
            std::lock_guard lock(mutex_);
            gone.swap(queue_);
            closed_ = close;
        }
        // The elements go outside the lock: a frame's buffer goes back to the
        // game's deallocator, which may take locks of its own.
    }

    mutable std::mutex mutex_;
    std::deque<T> queue_;
    bool closed_ = false;
};

/// A wake-up for a playback thread that waits for a queue to change; the
/// wait also ends when the waiting thread is asked to stop.
class EventCV {
public:
    /// Waits until pred holds or a stop is requested; pred is evaluated
    /// under the mutex that Notify takes, so no notification is lost.
    template <typename Pred>
    void Wait(std::stop_token stop, Pred pred) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, stop, pred);
    }
    /// As Wait, for at most the duration.
    template <typename Rep, typename Period, typename Pred>
    void WaitFor(std::stop_token stop, std::chrono::duration<Rep, Period> duration, Pred pred) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, stop, duration, pred);
    }
    void Notify() {
        std::lock_guard lock(mutex_);
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
};

/// Equal length and equal characters after converting each to lower case.
bool iequals(std::string_view a, std::string_view b);

/// The kind of source a path names, from its extension: MP4 files (.mp4,
/// .m4v, .m3d, .m4a, .mov), HTTP live streaming (.m3u8) or unknown.
AvPlayerSourceType GetSourceType(std::string_view path);

} // namespace Libraries::AvPlayer
