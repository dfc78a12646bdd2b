#pragma once

// Invasions on the game's side: the menu's ask and leave, the team leader's
// invaders setting, the service's invasion messages filed into the invader's
// trip and the invaded team, and the per-frame tick that keeps the own world
// aside in the slot's invasion home file, travels to the target's map, joins
// its session, places the invader, takes it home again and puts its own
// world back. The overlay's invasion banner reads the view the tick sets.
// The trip's and the team's types are those of model/party/invasion.h.

#include <array>
#include <cstddef>
#include <span>

#include "common/types.h"

namespace qmcoop {
class Envelope;
}

namespace Core::Quillmoor {
class InvaderTrip;
class InvadedTeam;
} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// This game as the invader, and its team as the invaded one (team_mutex).
extern InvaderTrip invader_trip;
extern InvadedTeam invaded_team;

/// The most join data the game's join record holds.
inline constexpr std::size_t kMostInvasionJoinData = 512;

/// Files an invasion message of the service (notice, start, joined, end)
/// under team_mutex; true when a start was taken (its enemy owners apply
/// then). A start without join data is ignored.
bool FileInvasionMessage(const qmcoop::Envelope& envelope, s64 now);

/// The invader's trip is not idle (a visit may be under way).
bool InvasionTripUnderWay();

/// The menu's invade (false) and leave-the-invasion (true) choices.
void AskOrLeaveInvasion(bool leave);
/// The team leader's invaders setting, sent to the service.
void AllowInvadersToTeam(bool allow);
/// The team's setting as the lobby state says it; false without a team.
bool TeamAllowsInvaders();

/// Once per frame on the game thread (the party controller's tick).
void TickInvasion();

/// The game calls of the trip: the game's own routines unless a test names
/// others (a fixture that records them).
struct InvasionGameCalls {
    /// The party session runs (`InPartySession`).
    bool (*in_session)() = nullptr;
    /// Joins the session with the join data, kind and sign; the game's result, 0 when not joined.
    int (*join)(std::span<const u8> data, u32 kind, u32 sign) = nullptr;
    /// The game's multiplayer stop request.
    void (*leave)() = nullptr;
    /// Places the local player at the position with the heading.
    void (*place)(const std::array<float, 3>& position, float heading) = nullptr;
};
/// Nulls take the game's own routine back.
void SetInvasionGameCallsForTest(InvasionGameCalls calls);

/// Routes the overlay's invasion entries to the two calls above.
void InstallInvasionSeams();

/// The trip, the invaded team and the tick's own state back to their start.
void ResetInvasionForTest();

} // namespace Core::Quillmoor::Coop
