#pragma once

// The team's world in this game's save. At every map load (before the map's
// items are placed, and again after a party trip's load) the save takes the
// blocks of event flags the team's world covers, after its own state of each
// block has been kept aside in the slot's personal world file; a save that
// plays alone again gets its own world back from that file, block by block.
// While the team plays, the host reports its world flags when they change,
// and a guest takes over the team's time of day and follows the host's story
// steps. Game thread only; the team state is read and written under
// `team_mutex`.

#include <optional>

#include "common/types.h"
#include "model/party/world_flags.h"

namespace Core::Quillmoor::Coop {

// ---- Team state of the team world (team_mutex) --------------------------------

/// The host's world flags last sent to the service.
extern WorldFlags team_world_reported;
/// When the host last looked at its flags; none before the first look.
extern std::optional<s64> team_world_reported_ms;
/// The team world the guest last followed; empty when following stopped.
extern WorldFlags team_story_followed;
/// This save plays alone and its own world has to come back.
extern bool personal_world_due;
/// The save started its next playthrough; its next readable load drops the kept world.
extern bool next_playthrough_due;

/// The host reports every 10000 ms at most; a guest step runs every 2000 ms at most.
inline constexpr s64 kTeamWorldReportMs = 10000;
inline constexpr s64 kTeamWorldFollowMs = 2000;
/// The warning that a map loaded before the team's world came, at most this often.
inline constexpr s64 kTeamWorldLateWarningMs = 5000;

/// The save's clear count (the game-data record's +0x68); none when it cannot be read.
std::optional<u32> SaveClearCount();

/// The load-time step: a kept invasion home back, the next playthrough watch,
/// the team's world into the save (`after_trip` for the load that ends a
/// party trip) or the own world back.
void ApplyTeamWorldOnLoad(bool after_trip);

/// The three per-frame steps of the session's tick.
void TickTeamWorld(s64 now);
void FollowTeamTimeOfDay(s64 now);
void FollowTeamStory(s64 now);

/// Connects the load step and the time of day to the flag code's map load and
/// the party trip's arrival (start-up).
void InstallTeamWorldSeams();

/// Puts the team world's state and the guest steps' clocks back (tests).
void ResetTeamWorldForTest();

} // namespace Core::Quillmoor::Coop
