/*
 * Looks up lamp points and converts between the numbers that belong to one lamp: its light
 * request, its active flag and its id. A lamp's numbers are built from a map code and an index
 * from 0 to 19, so the conversions are plain arithmetic. The functions that build lists read the
 * game's state only through the FlagTest they are given and change no flags themselves.
 * WithoutRelitLamps is the one that alters a set of its caller.
 */
#include "model/rules/lamps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "model/rules/flag_table.h"

namespace Core::Quillmoor {

namespace {

constexpr u32 kDream = 0x15000000;

// Rows sorted by id. The game has 74; the rows not known here drop in by id.
constexpr std::array<LampPoint, 15> kLampPoints{{
    {2102950, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102951, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102952, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102953, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102954, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102955, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102956, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102957, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102958, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102959, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102960, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102961, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2102962, kDream, -9.2f, -6.77f, -19.4f, -2.356f},
    {2112950, 0x15010000, 129.8f, -19.96f, 140.89f, 0.0f},
    {3602952, 0x24000000, -695.2f, 1577.28f, -943.2f, 0.0f},
}};

// The test is `>=`, so a duplicate id stops the build just like a misplaced row.
constexpr bool LampPointsSorted() {
    for (std::size_t i = 1; i < kLampPoints.size(); ++i) {
        if (kLampPoints[i - 1].id >= kLampPoints[i].id) {
            return false;
        }
    }
    return true;
}
static_assert(LampPointsSorted(), "lamp points must be sorted by id for the binary search");

constexpr std::array<DreamHeadstone, 5> kHeadstones{{
    {12105030,
     {12417810, 12417830, 12417850, 12417870, 12407810, 12407830, 12427810, 12427830, 12427850, 12307810, 12307830,
      12307850}},
    {12105031, {12207810, 12207830, 12707810, 12707830, 13207810, 13207850}},
    {12105032, {12807810, 12807830, 12807850, 12807870, 12507810, 12507830, 12507850, 12117810}},
    {12105033, {13207830, 13207870, 13307810, 13307830, 12607810, 12607830, 12607850, 12607870}},
    {12105034, {13407810, 13407830, 13407850, 13407870, 13507810, 13507830, 13507850, 13607810, 13607830, 13607850}},
}};

// With an empty test every flag counts as off, and the test is not called.
bool IsOn(const FlagTest& is_on, s32 flag) {
    return is_on && is_on(flag);
}

// Joins the top two bytes as decimal: 0x15010000 has 21 and 1, giving 211.
u32 MapCode(u32 packed_map) {
    return (packed_map >> 24) * 10 + ((packed_map >> 16) & 0xFF);
}

} // namespace

std::span<const LampPoint> LampPoints() {
    return kLampPoints;
}

const LampPoint* FindLampPoint(s32 id) {
    const auto it = std::lower_bound(kLampPoints.begin(), kLampPoints.end(), id,
                                     [](const LampPoint& point, s32 value) { return point.id < value; });
    // lower_bound gives the first row not below `id`, which may be the next higher one, hence the
    // comparison.
    return it != kLampPoints.end() && it->id == id ? &*it : nullptr;
}

// An unknown point or position counts as needing the move. The limit is 3 units, compared as its
// square, 9.
bool ArrivalNeedsMove(const LampPoint* point, const std::optional<std::array<float, 3>>& position) {
    if (point == nullptr || !position) {
        return true;
    }
    const float dx = (*position)[0] - point->x;
    const float dy = (*position)[1] - point->y;
    const float dz = (*position)[2] - point->z;
    return dx * dx + dy * dy + dz * dz > 9.0f;
}

// 0x15010000 gives 2100000 + 10000 + 2950 = 2112950. The first map is a special case, as the
// formula would give 2102950 for it.
s32 MapWarpPoint(u32 packed_map) {
    if (packed_map == kDream) {
        return 2102962;
    }
    return static_cast<s32>((packed_map >> 24) * 100000u + ((packed_map >> 16) & 0xFFu) * 10000u + 2950u);
}

std::span<const DreamHeadstone> DreamHeadstones() {
    return kHeadstones;
}

bool IsLampActiveFlag(s32 flag) {
    // The bounds are 10007810 plus 10000 times the map code, for codes 210 to 399. Within a map
    // the 20 lamps lie 20 apart, so 12417830 is map 241, index 1.
    if (flag < 12107810 || flag >= 14007810) {
        return false;
    }
    const s32 r = (flag - 10007810) % 10000;
    return r < 400 && r % 20 == 0;
}

std::optional<s32> LampOfActiveFlag(s32 flag) {
    if (!IsLampActiveFlag(flag)) {
        return std::nullopt;
    }
    const s32 r = (flag - 10007810) % 10000;
    // Takes off the offset in steps of 20 and adds the index instead: 12417830 has r = 20, so
    // 12417830 - 20 + 1 - 10005860 = 2411951.
    return flag - r + r / 20 - 10005860;
}

std::optional<LightRequestLamp> LampOfLightRequest(s32 flag) {
    if (flag < 72110000 || flag > 73999999) {
        return std::nullopt;
    }
    const s32 e = (flag - 70000000) % 10000;
    if (e < 200 || e > 219) {
        return std::nullopt;
    }
    // Requests lie 1 apart and active flags 20 apart, so the second value adds another 19 for each
    // step of `e`. For 72410201, `e` is 201 and the result is 72410201 + 3819 - 59996190 =
    // 12417830, the active flag of map 241, index 1.
    return LightRequestLamp{flag - 69999250, flag + 19 * e - 59996190};
}

// A lamp whose state is unknown is not refused.
bool RefusesLampLight(s32 flag, std::optional<bool> lamp_disabled) {
    return LampOfLightRequest(flag).has_value() && lamp_disabled.value_or(false);
}

std::vector<s32> LightRequestsToClear(u32 packed_map, const FlagTest& is_on) {
    std::vector<s32> out;
    const u32 m = MapCode(packed_map);
    // The same map range LampOfLightRequest accepts. Code 210 is left out here, although
    // IsLampActiveFlag takes its flags.
    if (m < 211 || m > 399) {
        return out;
    }
    for (s32 lamp = 0; lamp < 20; ++lamp) {
        const s32 request = static_cast<s32>(70000200 + 10000 * m) + lamp;
        const s32 active = static_cast<s32>(10007810 + 10000 * m) + 20 * lamp;
        // The lamp is already active, so its request has done its work. For map 241 and index 1
        // the pair is 72410201 and 12417830.
        if (IsOn(is_on, request) && IsOn(is_on, active)) {
            out.push_back(request);
        }
    }
    return out;
}

std::vector<s32> LightRequestsThatLitNothing(u32 packed_map, const FlagTest& is_on) {
    std::vector<s32> out;
    const u32 m = MapCode(packed_map);
    if (m < 211 || m > 399) {
        return out;
    }
    for (s32 lamp = 0; lamp < 20; ++lamp) {
        const s32 request = static_cast<s32>(70000200 + 10000 * m) + lamp;
        const s32 active = static_cast<s32>(10007810 + 10000 * m) + 20 * lamp;
        // The opposite case to LightRequestsToClear: the request is on but its lamp is still off.
        // A request is therefore in one of the two lists at most for the same flag state.
        if (IsOn(is_on, request) && !IsOn(is_on, active)) {
            out.push_back(request);
        }
    }
    return out;
}

// None means the headstone is not in the table; false means it is known but none of its lamps is
// lit.
std::optional<bool> HeadstoneLampsLit(s32 headstone_flag, const FlagTest& is_on) {
    for (const DreamHeadstone& stone : kHeadstones) {
        if (stone.flag != headstone_flag) {
            continue;
        }
        return std::any_of(stone.lamps.begin(), stone.lamps.end(),
                           [&](s32 lamp) { return lamp != 0 && IsOn(is_on, lamp); });
    }
    return std::nullopt;
}

std::vector<s32> LitHeadstoneLamps(const FlagTest& is_on) {
    // The set gives each lamp once and in ascending order.
    std::set<s32> lit;
    for (const DreamHeadstone& stone : kHeadstones) {
        for (const s32 lamp : stone.lamps) {
            if (lamp != 0 && IsOn(is_on, lamp)) {
                lit.insert(lamp);
            }
        }
    }
    return {lit.begin(), lit.end()};
}

std::vector<s32> LampsToRelight(const std::set<s32>& lit_by_team, std::span<const s32> changed, const FlagTest& is_on) {
    std::set<s32> out;
    const auto consider = [&](s32 flag) {
        // Filters both sources alike: a flag must be a lamp's active flag, be shared with the
        // party and be off here now. A flag found in both sources comes out once.
        if (IsLampActiveFlag(flag) && SharedWithParty(flag) && !IsOn(is_on, flag)) {
            out.insert(flag);
        }
    };
    for (const s32 flag : lit_by_team) {
        consider(flag);
    }
    for (const s32 flag : changed) {
        consider(flag);
    }
    return {out.begin(), out.end()};
}

FlagChanges WithoutRelitLamps(FlagChanges changes, std::set<s32>& relit) {
    // The predicate also uses up the mark in `relit`, so a relit lamp is held back once and a
    // later change of the same flag gets through. Marks without a matching change stay for the
    // next call.
    std::erase_if(changes.on, [&](s32 flag) { return relit.erase(flag) != 0; });
    return changes;
}

std::vector<s32> LampFlagsKeptAtRegistration(bool on, s32 first, u16 mask) {
    std::vector<s32> out;
    if (!on || first < 0) {
        return out;
    }
    for (s32 bit = 0; bit < 12; ++bit) {
        // Adds in 64 bits because `first + bit` could overflow s32; flags past the limit are left
        // out. With `first` 100 and mask 0x005 the result is 100 and 102, and mask bits 12 to 15
        // are ignored.
        if ((mask & (1u << bit)) != 0 && s64{first} + bit <= s64{INT32_MAX}) {
            out.push_back(first + bit);
        }
    }
    return out;
}

LampBytes LampBytesToClear(bool first, bool second, bool effect, bool party) {
    // The first byte is cleared for the effect or the party, the second for the party only.
    return {first && (effect || party), second && party};
}

bool LampRestsEnabled(const char* setting) {
    // Only the exact text "1" turns it on; null, "01" and "true" all leave it off.
    return setting != nullptr && std::strcmp(setting, "1") == 0;
}

} // namespace Core::Quillmoor
