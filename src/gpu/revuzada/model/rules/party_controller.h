#pragma once

// The party controller: a party keeps its session alive through the game's
// own multiplayer machinery, where the host rings a bell that lets the game's
// matching find it and a member that dropped out of its session rings again.
// Once a frame the controller says whether this game rings (1), rings again
// for a bell that went stale (2), or waits (0).

#include <optional>

#include "common/types.h"
#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

/// One frame as the co-op tick reads it from the game.
struct PartyObservation {
    bool player = false;     ///< the local player exists
    bool playing = false;    ///< this member plays on a map
    bool transition = false; ///< a load or transition is under way
    bool idle = false;       ///< the game's matching holds no session
    bool bell = false;       ///< the player has the bell effect (9000, or 9005 outside mode 0)
    bool phantom = false;    ///< the player is a phantom in another world
    bool room = false;       ///< mode 0 only: the game hosts and has room for more players
    bool boss = false;       ///< event flag 4000 or 4047 is on
    std::optional<SteadyTime> last_search; ///< when this game last posted a summon search
};

struct PartyController {
    /// Quiet frames before a ring, and the waits of the bell.
    static constexpr u32 kQuietTicks = 20;
    static constexpr std::chrono::nanoseconds kStaleBell{12'000'000'000};
    static constexpr std::chrono::nanoseconds kRingGap{15'000'000'000};

    u32 mode = 0; ///< 0 rings the host's bell
    bool waiting = false;
    u32 quiet_ticks = 0;
    std::optional<SteadyTime> last_ring;
    std::optional<SteadyTime> bell_since;
    SteadyTime last_ring_again{};
    bool ringing_again = false;

    /// 0, 1 (ring) or 2 (ring again).
    s32 Tick(const PartyObservation& o, SteadyTime now);
    /// The host's bell check alone: none when it reaches no decision.
    std::optional<s32> RingAgain(const PartyObservation& o, SteadyTime now);
};

/// The game's session kind is one of a party session (3 or 6).
bool IsPartySession(bool on, s32 kind);

} // namespace Core::Quillmoor
