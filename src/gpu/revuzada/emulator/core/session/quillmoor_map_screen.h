#pragma once

// The game side of the co-op map screen. Once a frame (`TickMapScreen`, a part
// of the co-op tick) it reads the player's state from game memory into the map
// screen's view for the overlay (`SetMapScreen`), records the explored cells
// in the save slot's explored file, checks whether a picked or team trip may
// start, starts it and finishes it on arrival. The overlay's pick
// (`RequestMapTrip`), the team's trip (`RequestTeamTrip`) and whether the
// screen is open arrive in atomics; the explored cells are published per area
// for `ExploredOn` under their own lock. Everything else belongs to the
// game's thread.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "model/party/map_lamps.h"

namespace Core::Quillmoor::Coop {

/// The overlay draws the map screen (set by `ReadMapScreen`).
extern std::atomic<bool> map_screen_open;
/// The lamp picked on the map screen, taken by the next frame (0: none).
extern std::atomic<s32> map_trip_request;
/// The lamp of a team trip, taken by the next frame (0: none).
extern std::atomic<s32> team_trip_request;

/// A team trip to the lamp: the team-travel rules' and scripted play's way in.
void RequestTeamTrip(s32 lamp);
/// The last team trip asked for, taken (none when no trip was asked since).
std::optional<s32> RequestedTeamTrip();

/// The per-frame step.
void TickMapScreen();

/// The local player is down: its hit points are unreadable or at most 0 while
/// its hit-point record can be read, or the party panel shows it down, dead or
/// spectating.
bool LocalPlayerDown();
/// A party guest hands the trip to the party travel; anyone else starts an
/// own map trip to the lamp.
void StartMapTrip(s32 lamp);
/// The own map trip's arrival: at most 180 s, then 1 s of settling once the
/// player stands on the target map with nothing loading.
void TickMapTripArrival(bool loading);
/// The own map trip is under way.
bool MapTripActive();

/// Records the cell of the position on the map for the loaded character's
/// save slot (loading the slot's file first when the slot changed).
void NoteExplored(u32 map, const std::array<float, 3>& position);
/// Writes the loaded slot's cells whole over its explored file.
void SaveExploredNow();
/// The slot's explored file in the user folder.
std::filesystem::path ExploredFile(s32 slot);

/// What an explored file gives: the cells of every whole record with an
/// area's map id, at most the model's 1000000; foreign or short headers give
/// none. `skipped` counts the records left out.
std::vector<ExploredCell> ReadExploredCells(std::span<const u8> bytes, u64& skipped);

/// The whole-file writer of the explored file (the platform's checked one:
/// a temporary name and a rename; a test may name another, null puts it back).
using ExploredFileWriter = std::function<bool(const std::string& path, const void* data, std::size_t size)>;
void SetExploredFileWriter(ExploredFileWriter writer);

} // namespace Core::Quillmoor::Coop
