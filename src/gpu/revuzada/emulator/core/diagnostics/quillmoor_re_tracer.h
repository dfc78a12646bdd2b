#pragma once

// The common handler of every trace-site hook. It runs the co-op actions of
// the few sites that carry one (at "SosStatus.Update" the placement steps and
// the whole per-frame co-op tick), then offers the hit to the capture: site
// filters, a bound per site (the first 64 hits, 2048 at the two busy sites,
// then every 300th), and one JSON line with the registers and the details of
// the site's group while the capture stream is open. The installer hooks the
// sites and opens the capture.

#include <array>
#include <atomic>

#include "common/types.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

/// Hits per site id that passed the site's filter; only ever incremented.
extern std::array<std::atomic<u64>, kTraceSiteCount> site_hits;
/// Capture entries numbered so far.
extern std::atomic<u64> event_sequence;
/// The last value seen at site 2.
extern std::atomic<u32> observed_sos_area;

/// Called by the trampoline of a trace-site hook on the thread that reached the
/// site. A site id of 149 or more, or a null snapshot, does nothing.
void TraceEntry(u64 site, const GuestRegisterSnapshot* snapshot);

/// Every one of the 149 sites is covered by a hook (the trace's own or the
/// co-op layer's).
bool ReverseEngineeringTraceInstalled();

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {

/// With LARKSPUR_QUILLMOOR_RE_TRACE on, for CUSA99901 01.09 whose trace sites
/// all hold their bytes: opens the capture file in the captures folder
/// ("quillmoor-re/cusa99901-109-p<pid>-<ms>.jsonl"), writes its header and
/// hooks every site that the co-op layer has not hooked itself. Each stop is
/// one log line; the game always goes on. Runs once the co-op patches are in.
void InstallReverseEngineeringTrace();

} // namespace Core::Quillmoor
