#pragma once

// Lamps: the game's rest and travel points. Each has an active (lit) flag;
// talking to one sets one-shot requests (light it, travel to the Dream); the
// Dream's five headstones list the lamps one can travel to from them. In a party
// lit lamps are shared, so this game relights the lamps the team lit, does not
// echo back its own relights, clears stale light requests and refuses to light
// a lamp whose boss still lives. Pure: game state comes in as flag values or as
// a flag test. M below is a map code (area byte x 10 + block byte), L a lamp 0..19:
//   active flag 10007810 + 10000 M + 20 L, lamp id 10000 M + 1950 + L,
//   lamp character 10000 M + 950 + L, light request 70000200 + 10000 M + L.

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "common/types.h"
#include "model/rules/flag_changes.h"

namespace Core::Quillmoor {

/// Whether a flag is on in the game; an empty test reads every flag as off.
using FlagTest = std::function<bool(s32)>;

/// Where a player stands at a lamp after arriving.
struct LampPoint {
    s32 id = 0; ///< warp point id
    u32 map = 0; ///< packed map id
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float yaw = 0.0f; ///< heading in radians

    bool operator==(const LampPoint&) const = default;
};

/// The lamp points sorted by id.
std::span<const LampPoint> LampPoints();
/// Null for an id without a row.
const LampPoint* FindLampPoint(s32 id);
/// No point, no position, or more than 3 units away.
bool ArrivalNeedsMove(const LampPoint* point, const std::optional<std::array<float, 3>>& position);
/// 2102962 for the Dream, else the map's warp point 10000 M + 2950.
s32 MapWarpPoint(u32 packed_map);

/// A Dream headstone's flag ("a lamp of mine is lit") and its lamps' active flags, 0 for none.
struct DreamHeadstone {
    s32 flag = 0;
    std::array<s32, 12> lamps{};
};
std::span<const DreamHeadstone> DreamHeadstones();

std::optional<s32> LampOfActiveFlag(s32 flag);
/// True for a lamp's active flag (not the one after it).
bool IsLampActiveFlag(s32 flag);

struct LightRequestLamp {
    s32 character = 0;   ///< the lamp as a game character
    s32 active_flag = 0; ///< its active flag

    bool operator==(const LightRequestLamp&) const = default;
};
/// The lamp of a light request; the Dream's own requests are not light requests.
std::optional<LightRequestLamp> LampOfLightRequest(s32 flag);
/// A light request for a lamp whose character is still disabled (its boss lives).
bool RefusesLampLight(s32 flag, std::optional<bool> lamp_disabled);
/// The map's light requests that are on while their lamp is already lit.
std::vector<s32> LightRequestsToClear(u32 packed_map, const FlagTest& is_on);
/// The map's light requests that are on while their lamp is still unlit: the
/// requests that lit nothing (empty unless 211 <= M <= 399).
std::vector<s32> LightRequestsThatLitNothing(u32 packed_map, const FlagTest& is_on);

/// None for a flag that is no headstone's; else whether one of its lamps is lit.
std::optional<bool> HeadstoneLampsLit(s32 headstone_flag, const FlagTest& is_on);
/// Every lit lamp of the headstones, ascending, once each.
std::vector<s32> LitHeadstoneLamps(const FlagTest& is_on);

/// The shared lamp active flags (of the team's and of `changed`) that are off here, ascending.
std::vector<s32> LampsToRelight(const std::set<s32>& lit_by_team, std::span<const s32> changed, const FlagTest& is_on);
/// The changes without the lamps this game relit itself; each relight is forgotten once seen.
FlagChanges WithoutRelitLamps(FlagChanges changes, std::set<s32>& relit);

/// first + i for each set bit i of the low 12 bits of mask, when on and first >= 0.
std::vector<s32> LampFlagsKeptAtRegistration(bool on, s32 first, u16 mask);

struct LampBytes {
    bool clear_first = false;
    bool clear_second = false;

    bool operator==(const LampBytes&) const = default;
};
/// The healing fountain's two recorded lamp bytes to clear.
LampBytes LampBytesToClear(bool first, bool second, bool effect, bool party);

/// `LARKSPUR_QUILLMOOR_LAMP_REST`: on only for "1".
bool LampRestsEnabled(const char* setting);

} // namespace Core::Quillmoor
