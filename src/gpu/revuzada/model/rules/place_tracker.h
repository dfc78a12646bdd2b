#pragma once

// Where this player is: a per-frame reading of the game becomes a small state
// machine (unknown, loading, cutscene, playing) whose changes carry their cause,
// and every stay on a map gets a visit key for the enemy rules. No lock: the
// game side keeps one of each and calls it under its own mutex.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"

namespace Core::Quillmoor {

enum class PlaceState : u8 { Unknown = 0, Loading = 1, Cutscene = 2, Playing = 3 };
enum class PlaceCause : u8 {
    Load = 0,
    Border = 1,
    Lamp = 2,
    Teleport = 3,
    DeathReload = 4,
    Cutscene = 5,
    CutsceneEnd = 6,
};

std::string_view PlaceStateName(PlaceState state);
std::string_view PlaceCauseName(PlaceCause cause);

/// What the game side reads every frame.
struct PlaceReading {
    s64 now = 0;       ///< steady ms
    u32 map = 0;       ///< packed map id
    u64 player = 0;    ///< local player's game object, 0 for none
    std::array<float, 3> position{};
    bool has_position = false;
    bool loading = false;  ///< the global state record is missing or busy
    bool trip = false;     ///< a party trip is under way
    bool cutscene = false;
    bool dead = false;     ///< HP 0 or less, or unreadable
};

struct Place {
    PlaceState state = PlaceState::Unknown;
    u32 map = 0;
    u64 visit = 0; ///< counts the arrivals
    s64 since = 0;

    bool operator==(const Place&) const = default;
};

struct PlaceChange {
    Place from;
    Place to;
    PlaceCause cause = PlaceCause::Load;

    bool operator==(const PlaceChange&) const = default;
};

/// "Co-op place: {from} -> {to} map {:#x} visit {} ({cause})".
std::string FormatPlaceChange(const PlaceChange& change);

class PlaceTracker {
public:
    std::optional<PlaceChange> Update(const PlaceReading& reading);
    /// Moves the current place to (state, map, visit + 1 when new_visit) since `now`.
    PlaceChange Move(PlaceState state, u32 map, bool new_visit, PlaceCause cause, s64 now);
    /// DeathReload after a death, else Lamp during a trip, else Load.
    PlaceCause LoadCause() const;

    const Place& Current() const { return place_; }

private:
    Place place_{};
    u64 player_ = 0;
    std::array<float, 3> last_position_{};
    bool has_position_ = false;
    s64 teleport_at_ = 0;
    bool teleported_ = false;
    u32 pending_map_ = 0;
    s64 pending_since_ = 0;
    bool pending_ = false;
    bool player_changed_ = false;
    bool trip_seen_ = false;
    bool death_seen_ = false;
};

/// Numbers the visits of maps. The key is the map the visit began on in the high
/// 32 bits and the visit count in the low 32 bits.
class VisitTracker {
public:
    /// `in_session`: a party session runs; `load`: the game's world-load counter.
    u64 Update(u32 map, u64 player, bool in_session, u64 load);

private:
    u32 visit_map_ = 0;
    u32 last_map_ = 0;
    u64 last_player_ = 0;
    u64 last_load_ = 0;
    u32 count_ = 0;
};

} // namespace Core::Quillmoor
