#pragma once

// The co-op layer's clocks. Co-op times are steady-clock milliseconds; the
// capture stamps its lines with the system clock. Both sources can be replaced
// (a test drives time by hand); by default they are the process's clocks.

#include <algorithm>

#include "common/types.h"

namespace Core::Quillmoor::Coop {

using ClockSource = s64 (*)();

/// Steady-clock nanoseconds and milliseconds.
s64 SteadyNanoseconds();
s64 SteadyMilliseconds();
/// System-clock milliseconds since the epoch.
s64 SystemMilliseconds();

/// Replaces the sources (null puts back the process's own clock).
void SetCoopClocks(ClockSource steady_ns, ClockSource system_ms);

/// The gap before a repeat that backs off: `first` after a change
/// (`restart`), else twice the last gap, at most `most`.
inline s64 NextResendGap(bool restart, s64 gap, s64 first, s64 most) {
    return restart ? first : std::min(gap * 2, most);
}

} // namespace Core::Quillmoor::Coop
