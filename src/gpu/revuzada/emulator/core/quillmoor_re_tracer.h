#pragma once

// The common handler of every trace-site hook. For now it counts the hits of
// each site; the sites' co-op actions and the capture come with the per-frame
// co-op tick and the diagnostics trace.

#include <array>
#include <atomic>

#include "common/types.h"
#include "emulator/core/quillmoor_trace_sites.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

/// Hits per site id; only ever incremented.
extern std::array<std::atomic<u64>, kTraceSiteCount> site_hits;

/// Called by the trampoline of a trace-site hook on the thread that reached the
/// site. A site id of 149 or more, or a null snapshot, does nothing.
void TraceEntry(u64 site, const GuestRegisterSnapshot* snapshot);

} // namespace Core::Quillmoor::Coop
