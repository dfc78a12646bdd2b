#pragma once

// The delay simulation: with LARKSPUR_P2P_DELAY_MS set to "N" or "MIN-MAX"
// (milliseconds, MAX from 1 to 10000), every datagram the peer transport sends
// is held for a random time in that range, never overtaking an earlier one.

#include <optional>
#include <random>
#include <string_view>

#include "common/types.h"

namespace Libraries::Net {

struct DelayRange {
    u32 min_ms = 0;
    u32 max_ms = 0;

    bool operator==(const DelayRange&) const = default;
};

/// "50" is 50 to 50 ms, "0-20" 0 to 20 ms; empty for anything else.
std::optional<DelayRange> ParseDelayRange(std::string_view text);

/// The due times of held datagrams.
class DelayLine {
public:
    /// The engine is seeded with max(seed, 1).
    DelayLine(DelayRange range, u32 seed);

    /// A delay drawn uniformly from the range, in microseconds.
    u64 DrawMicroseconds();
    /// The due time (steady ns) of a datagram held at now_ns for delay_us:
    /// never before the due time of the datagram held before it.
    s64 DueAfter(s64 now_ns, u64 delay_us);
    /// DueAfter with a drawn delay.
    s64 Due(s64 now_ns) {
        return DueAfter(now_ns, DrawMicroseconds());
    }

    DelayRange Range() const {
        return range;
    }

private:
    DelayRange range;
    std::minstd_rand engine;
    s64 last_due_ns = 0;
};

} // namespace Libraries::Net
