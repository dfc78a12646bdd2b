#pragma once

// How long a progress value has not moved, as a watch that looks at it now
// and then counts it. A look that comes late (the process was stopped, the
// machine starved) counts at most the longest look: nothing was seen
// meanwhile, so the time is not taken as a stall.

#include <algorithm>
#include <chrono>

#include "common/types.h"

namespace Common {

/// A GPU wait that lasts this long is said once, with what it waits for.
inline constexpr std::chrono::seconds kWaitNotice{2};

class StallClock {
public:
    using Clock = std::chrono::steady_clock;

    /// The longest time one look counts.
    static constexpr Clock::duration kLongestLook = std::chrono::seconds{1};

    explicit StallClock(u64 progress = 0, Clock::time_point now = Clock::now())
        : value{progress}, last{now} {}

    /// Starts over from the value: nothing waited yet.
    void Restart(u64 progress, Clock::time_point now = Clock::now()) {
        value = progress;
        stalled = {};
        last = now;
    }

    /// One look at the value: how long it has not moved.
    Clock::duration Look(u64 progress, Clock::time_point now = Clock::now()) {
        const Clock::duration awake = std::min<Clock::duration>(now - last, kLongestLook);
        last = now;
        if (progress != value) {
            value = progress;
            stalled = {};
        } else {
            stalled += awake;
        }
        return stalled;
    }

private:
    u64 value;
    Clock::time_point last;
    Clock::duration stalled{};
};

} // namespace Common
