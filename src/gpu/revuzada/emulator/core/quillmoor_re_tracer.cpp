/*
 * Counts trace-site hits in relaxed atomics: concurrent increments are not lost, but a count
 * orders no other memory.
 */
#include "emulator/core/quillmoor_re_tracer.h"

namespace Core::Quillmoor::Coop {

std::array<std::atomic<u64>, kTraceSiteCount> site_hits{};

void TraceEntry(u64 site, const GuestRegisterSnapshot* snapshot) {
    if (site >= kTraceSiteCount || snapshot == nullptr) {
        return;
    }
    site_hits[site].fetch_add(1, std::memory_order_relaxed);
}

} // namespace Core::Quillmoor::Coop
