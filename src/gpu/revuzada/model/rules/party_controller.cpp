/*
 * Decides frame by frame whether to ring. Tick first handles the states that forbid ringing, then
 * asks RingAgain about the host's bell, and only when that gives no decision counts quiet frames
 * towards a ring. The counters and times persist between calls.
 */
#include "model/rules/party_controller.h"

#include <algorithm>

namespace Core::Quillmoor {

std::optional<s32> PartyController::RingAgain(const PartyObservation& o, SteadyTime now) {
    if (mode != 0 || !o.room || o.phantom) {
        bell_since.reset();
        ringing_again = false;
        return std::nullopt;
    }
    if (ringing_again) {
        if (o.bell) {
            if (now - last_ring_again < kRingGap) {
                return 0;
            }
            last_ring_again = now;
            return 2;
        }
        ringing_again = false;
        bell_since.reset();
        quiet_ticks = 0;
        last_ring = now;
        return 1;
    }
    if (!o.bell) {
        bell_since.reset();
        return std::nullopt;
    }
    if (!bell_since) {
        bell_since = now;
    }
    // A search posted after the bell appeared restarts the wait: bell at 100 s and search at 105 s
    // make it stale at 117 s.
    const SteadyTime since = o.last_search ? std::max(*bell_since, *o.last_search) : *bell_since;
    if (now - since < kStaleBell) {
        return 0;
    }
    ringing_again = true;
    last_ring_again = now;
    return 2;
}

s32 PartyController::Tick(const PartyObservation& o, SteadyTime now) {
    if (waiting) {
        return 0;
    }
    if (!o.player || !o.playing || o.transition || o.boss) {
        quiet_ticks = 0;
        ringing_again = false;
        return 0;
    }
    const bool busy = !o.idle && (mode != 0 || !o.room);
    if (const auto decision = RingAgain(o, now)) {
        return *decision;
    }
    if (busy || o.bell || o.phantom) {
        quiet_ticks = 0;
        last_ring.reset();
        return 0;
    }
    if (++quiet_ticks < kQuietTicks) {
        return 0;
    }
    // While the gap still runs, quiet_ticks is not reset, so the ring comes on the first quiet
    // frame after it.
    if (!last_ring || now - *last_ring >= kRingGap) {
        last_ring = now;
        quiet_ticks = 0;
        return 1;
    }
    return 0;
}

bool IsPartySession(bool on, s32 kind) {
    return on && (kind == 3 || kind == 6);
}

} // namespace Core::Quillmoor
