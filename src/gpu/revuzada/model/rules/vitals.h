#pragma once

// The party's vitals board as plain values: one row per member (where it is,
// whether it stands, its HP, revive progress, supplies and boss claims), the
// revive damage a member dealt, and the party's wipes. The server world's
// `Vitals` and `VitalsBoard` messages carry the same data.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// A member's vital state. Readers take every value above 4 as Spectate.
enum class Vital : u8 {
    Off = 0,
    Up = 1,
    Down = 2,
    Dead = 3,
    Spectate = 4,
};

/// "off", "up", "down", "dead", "spectate"; "off" for any value outside 1..4.
std::string_view VitalName(Vital vital);
/// Exactly one of the five words (case counts); none for anything else.
std::optional<Vital> ParseVital(std::string_view word);

/// One row of the vitals board.
struct MemberVitals {
    std::string member; ///< board member name
    u32 map = 0;        ///< packed map id, 0 for none
    Vital vital = Vital::Off;
    s32 hp = 0;
    s32 max_hp = 0;
    u32 down_number = 0;
    u32 revive_done = 0;
    u32 revive_needed = 0;
    std::array<float, 3> position{};
    u32 revive_received = 0; ///< filled by the board; 0 in a row the member posts
    u32 board_a = 0;         ///< carried by the board; the member posts 0
    u32 vials = 0;
    u32 bullets = 0;
    u32 level = 0; ///< 1..999, 0 when unknown
    bool boss_fight = false;
    bool death_resets = false;
    bool hostile = false; ///< an invader's row, as the board marks it
    u32 board_b = 0;      ///< carried by the board; the member posts 0
    std::vector<u32> boss_claims;
    s32 lamp_uses = 0; ///< counted up by the member's game at each lamp rest; not on the wire

    bool operator==(const MemberVitals&) const = default;
};

/// Revive damage (or presses) the sender counted on one down of a member.
struct ReviveHitTotal {
    std::string target;
    u32 down_number = 0;
    u32 amount = 0;

    bool operator==(const ReviveHitTotal&) const = default;
};

struct PartyWipe {
    u32 number = 0;
    u32 tag = 0;
    std::vector<std::string> members;

    bool operator==(const PartyWipe&) const = default;
};

struct VitalsBoard {
    std::vector<MemberVitals> rows;
    std::vector<PartyWipe> wipes;

    bool operator==(const VitalsBoard&) const = default;
};

} // namespace Core::Quillmoor
