#pragma once

// The co-op layer's clocks. Co-op times are steady-clock milliseconds; the
// capture stamps its lines with the system clock. Both sources can be replaced
// (a test drives time by hand); by default they are the process's clocks.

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

} // namespace Core::Quillmoor::Coop
