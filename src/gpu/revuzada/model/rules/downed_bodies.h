#pragma once

// The other members' player copies while party death is on: which body lies
// where a downed member reported itself, the character teams of downed
// bodies (kept out of the enemies' way), death marks a standing body kept,
// which member vouches for a shown copy, duplicate copies of one member, and
// which game object takes a member's packets. Positions in metres.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

struct BodyPosition {
    u32 handle = 0; ///< a player copy's character handle
    std::array<float, 3> position{};
};

struct DownedBodyPick {
    std::string member; ///< board name
    u32 down_number = 0;
    u32 body = 0; ///< the handle of the body shown as that member's downed body

    bool operator==(const DownedBodyPick&) const = default;
};

/// Bodies lie within 4.0 of where their member reported itself.
inline constexpr float kDownedBodyReach = 4.0f;

struct DownedBodyPicker {
    std::vector<DownedBodyPick> picks; ///< of the previous call

    /// Keeps last call's picks whose bodies stayed near, then hands out the
    /// other bodies by distance: to a downed member within 4.0, or to a member
    /// standing at any distance, which thereby keeps that body from being
    /// taken for a downed member.
    std::vector<DownedBodyPick> Pick(std::span<const MemberVitals> rows, std::string_view self, u32 map,
                                     std::span<const BodyPosition> bodies);
};

struct CopyTeam {
    u32 handle = 0;
    u32 team = 0; ///< the character-team value of the copy

    bool operator==(const CopyTeam&) const = default;
};

/// A downed body's team; copies of team 6 are never changed.
inline constexpr u32 kDownedTeam = 21;
inline constexpr u32 kUntouchedTeam = 6;

struct DownedTeams {
    std::vector<CopyTeam> saved; ///< bodies moved to team 21, with their earlier team

    /// The team changes to write: downed bodies to team 21 (bodies of members
    /// elsewhere too when forced), and bodies no longer downed back to their
    /// saved team while they still have team 21.
    std::vector<CopyTeam> Tick(const std::vector<CopyTeam>& downed, const std::vector<CopyTeam>& copies,
                               std::span<const u32> elsewhere, bool force_elsewhere);
};

/// Standing bodies that kept the game's death mark for 3000 ms.
struct StaleDeathMarks {
    struct Body {
        u32 handle = 0;
        bool death_mark = false;
        bool dying = false;       ///< its state word has bit 0x1 or 0x4
        bool downed_team = false; ///< in team 21
        bool listed = false;      ///< one of the downed members' bodies
    };

    std::vector<std::pair<u32, s64>> marks; ///< (handle, since)

    /// The handles whose death mark is to be cleared.
    std::vector<u32> Tick(std::span<const Body> bodies, s64 now_ms);
};

/// Per copy the row (index) of the member vouching for it: the nearest other
/// member on this map within 25, each member vouching for one copy at most.
std::vector<std::optional<std::size_t>> VouchingMembers(std::span<const std::optional<std::array<float, 3>>> copies,
                                                        std::span<const MemberVitals> rows, std::string_view self,
                                                        u32 map);
/// Per copy: false for a copy with a position that nobody vouches for.
std::vector<bool> ShownOtherPlayers(std::span<const std::optional<std::array<float, 3>>> copies,
                                    std::span<const MemberVitals> rows, std::string_view self, u32 map);

/// Per copy: another copy of the same member (0 is none) is newer.
std::vector<bool> StaleDuplicatePlayers(std::span<const u64> members, std::span<const s64> times);

/// The game objects that receive members' packets, by address.
struct MemberPacketTakers {
    struct Taker {
        u64 taker = 0;
        u64 member = 0;
        s64 first_seen = 0;
        s64 last_seen = 0;

        bool operator==(const Taker&) const = default;
    };

    std::vector<Taker> takers;

    /// False when a newer object takes this member's packets (takers unseen
    /// for over 2000 ms are forgotten).
    bool Takes(u64 taker, u64 member, s64 now_ms);
};

} // namespace Core::Quillmoor
