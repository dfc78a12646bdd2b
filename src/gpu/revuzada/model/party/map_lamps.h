#pragma once

// The co-op map screen's rules: the lamps it offers for travel and where they
// stand, a lamp's lit flag and the text ids of lamp and area names, whether a
// trip may start now, the boss-defeat flags of an area, the explored cells the
// screen uncovers (and their "QMFOG1" file), and when a trip has arrived. Map
// ids are packed (area in the top byte, block in the next); lamp ids are the
// game's warp-point ids (area x 100000 + block x 10000 + number).

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "model/rules/lamps.h"

namespace Core::Quillmoor {

struct MapLamp {
    s32 id = 0;
    u32 map = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    bool operator==(const MapLamp&) const = default;
};

struct MapTravelState {
    bool lamp_lit = false;
    bool player_ready = false; ///< the game runs with its HUD up and a local player
    bool down = false;
    bool boss_fight = false;
    bool travelling = false;
};

enum class MapTravelCheckResult : s32 {
    Go = 0,
    NotLit = 1,
    NotNow = 2,
    Down = 3,
    BossFight = 4,
    Travelling = 5,
};

/// An 8 x 8 square of world units in the x-z plane.
struct ExploredCell {
    u32 map = 0; ///< the area's packed map id, low 16 bits zero
    s16 x = 0;
    s16 z = 0;

    auto operator<=>(const ExploredCell&) const = default;
};

struct MapTripProgress {
    u32 target = 0;
    bool loaded = false; ///< a loading screen was seen since the trip began
    double seconds = 0.0;
};

struct AreaBosses {
    u32 area = 0;
    std::array<u32, 3> flags{};
    u32 count = 0;
};
/// The boss-defeat flags of each area.
extern const std::array<AreaBosses, 14> Areas;

/// The one lamp of the Hunter's Dream that the map offers.
inline constexpr s32 kDreamMapLamp = 2102962;

/// The lamps of these lamp points the map offers, sorted by id.
std::vector<MapLamp> MapLampsOf(std::span<const LampPoint> points);
/// `MapLampsOf(LampPoints())`, built once.
const std::vector<MapLamp>& MapLamps();
std::optional<MapLamp> FindMapLamp(s32 id);
std::optional<u32> LampActiveFlag(s32 id);
s32 LampNameId(s32 id);
s32 AreaNameId(u32 map);
MapTravelCheckResult MapTravelCheck(const MapTravelState& state);
std::span<const u32> AreaBossFlags(u32 map);
ExploredCell ExploredCellAt(u32 map, float x, float z);
std::vector<u8> SaveExplored(const std::vector<ExploredCell>& cells);
/// None for a short, foreign or truncated file, or more than 1000000 cells.
std::optional<std::vector<ExploredCell>> LoadExplored(std::span<const u8> bytes);
bool MapTripArrived(const MapTripProgress& progress, u32 current_map, bool busy);

} // namespace Core::Quillmoor
