#pragma once

// The per-frame driver of the players on this map, and the helpers that place
// a player. `TickPlayersOnThisMap` runs a fixed table of 38 named steps once
// per co-op tick on the game thread: each step is an operation of a co-op
// part, handed the facts of the tick that the driver works out once (in
// session and sharing after step 4, the playing map after step 19). A step
// whose part has not landed yet is an entry that does nothing and names the
// part that fills it. Beside it the party's map for other threads and the
// talk-answer log.
//
// The placement helpers move a character of the running game through the
// game's own warp, position and finish routines, turn it, snap the game
// camera behind the local player, read the local player's heading and log
// the game's call chain from a guest stack. All of them touch game memory
// only through the guarded accessors and fail quietly.

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "common/types.h"

namespace Core::Quillmoor::Coop {

// ---- The driver ------------------------------------------------------------

/// What the driver works out once per tick and hands to its steps.
struct MapTickFacts {
    bool in_session = false; ///< read after step 4
    bool sharing = false;    ///< read with in session
    u32 playing_map = 0;     ///< read after step 19
    u32 usable_map = 0;      ///< the playing map when usable, else 0
};

/// One entry of the driver's table.
struct MapStep {
    u8 number = 0;
    /// The step's name: the tick meter's name of a timed step.
    std::string_view name;
    bool timed = false;
    /// Runs only while the co-op trace is on.
    bool trace_only = false;
    /// The step's operation; null for an entry that does nothing yet.
    void (*run)(const MapTickFacts& facts) = nullptr;
    /// For an entry that does nothing yet: the part that fills it.
    std::string_view owner;
};

/// The driver's 38 steps in their order.
std::span<const MapStep> PlayersOnThisMapSteps();

/// The driver (game thread, once per co-op tick, tick part "TickPlayersOnThisMap").
void TickPlayersOnThisMap();

/// The packed map the party plays on now: 0 while the party is off or the
/// playing map is not usable. Written once per tick; any thread reads it.
extern std::atomic<u32> party_map_now;

// ---- The talk-answer log ---------------------------------------------------

/// Talk answers counted by the talk hooks while `esd_answers_wanted` is set:
/// {function, answer} for an answer, {1000 + command, 0} for a talk command.
extern std::mutex esd_answers_mutex;
extern std::map<std::pair<s32, s32>, u64> esd_answers;
extern std::atomic<bool> esd_answers_wanted;

/// The driver's talk-answer step: keeps `esd_answers_wanted` and writes the
/// counted answers out every 5 s.
void LogEsdAnswers(bool in_session);

// ---- Placement helpers -----------------------------------------------------

inline constexpr u64 kWarpSlot = 0x5F8;
inline constexpr u64 kSetPositionRoutine = 0x18C16A0;
inline constexpr u64 kFinishPlacementRoutine = 0x18BCF30;
inline constexpr u64 kPlacementFlagOffset = 0x1E1;

/// Places a character through the game's routines; false when the address is
/// no character, its warp routine cannot be read or a routine is missing.
bool PlaceCharacterAt(u64 character, const std::array<float, 4>& position, const std::array<float, 4>& rotation,
                      std::string_view label, bool snap_camera);
/// Places the local player with the camera following and marks it placed
/// (bit value 2 of the byte at +0x1E1); the placement's result.
bool PlaceLocalPlayerNow(const std::array<float, 4>& position, const std::array<float, 4>& rotation,
                         std::string_view label);
/// Places the local player at {x, y, z, 1} facing the heading.
void TeleportLocalPlayer(const std::array<float, 3>& position, float heading);
/// Snaps the game camera behind the player.
void SnapCamera();
/// The local player's heading; none when its transform cannot be read.
std::optional<float> LocalPlayerHeading();
/// Logs the game addresses found on the guest stack from `stack_address` up.
void LogGameCallChainAt(std::string_view label, u64 stack_address);

} // namespace Core::Quillmoor::Coop
