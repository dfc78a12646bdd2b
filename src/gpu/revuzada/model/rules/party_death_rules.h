#pragma once

// The small decisions the party-death and member-presence hooks take at the
// game's death-immunity queries, death-flag writes, pad input while down, hit
// reactions, bloodstain record, packet receive and place changes. Pure; game
// offsets are offsets into the game's image as the console loads it, times
// steady milliseconds.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/place_tracker.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

/// The kind of a caller of the game's death-immunity query.
enum class NoDeadCheck : u32 {
    None = 0,          ///< not a known caller: left alone
    KeepsAlive = 1,    ///< the query that keeps the player alive
    Dying = 2,         ///< a query on the game's death paths
    AliveAtZeroHp = 3, ///< counts as `KeepsAlive` only while the HP is 0 or less
};

/// A place where the game marks a character dead: the instruction there sets
/// bit 0 of the byte at 0x1e3 of the character record a register holds.
struct DeathFlagSite {
    u64 offset = 0;
    std::vector<u8> bytes; ///< the instruction expected at the offset
    u32 number = 0;
    std::string what;
};

struct Bloodstain {
    u32 map = 0;
    std::array<float, 3> position{};
    s32 echoes = 0; ///< the echoes lost there

    bool operator==(const Bloodstain&) const = default;
};

/// Button bits of the game's pad record.
namespace PadButton {
inline constexpr u32 kL3 = 0x2;
inline constexpr u32 kR3 = 0x4;
inline constexpr u32 kOptions = 0x8;
inline constexpr u32 kUp = 0x10;
inline constexpr u32 kRight = 0x20;
inline constexpr u32 kDown = 0x40;
inline constexpr u32 kLeft = 0x80;
inline constexpr u32 kL2 = 0x100;
inline constexpr u32 kR2 = 0x200;
inline constexpr u32 kL1 = 0x400;
inline constexpr u32 kR1 = 0x800;
inline constexpr u32 kTriangle = 0x1000;
inline constexpr u32 kCircle = 0x2000;
inline constexpr u32 kCross = 0x4000;
inline constexpr u32 kSquare = 0x8000;
} // namespace PadButton

/// The game's pad record; a stick byte of 0x80 is centred.
struct PadInput {
    u32 buttons = 0;
    u8 left_x = 0x80;
    u8 left_y = 0x80;
    u8 right_x = 0x80;
    u8 right_y = 0x80;
    u8 l2 = 0; ///< analog triggers
    u8 r2 = 0;

    bool operator==(const PadInput&) const = default;
};

/// The three death-flag sites, built once.
std::span<const DeathFlagSite> DeathFlagSites();
/// Deaths of characters with ids from 1500 on are traced.
bool TracesDeathOf(s32 id);

/// The 12 known callers of the death-immunity query, as (game offset, kind).
std::span<const std::pair<u64, NoDeadCheck>> NoDeadCallers();
/// The caller's kind; `None` for any other offset.
NoDeadCheck ClassifyNoDeadCheck(u64 offset);
/// `AliveAtZeroHp` becomes `KeepsAlive` at 0 HP or less and `None` above;
/// every other kind stays.
NoDeadCheck NoDeadCheckAt(NoDeadCheck kind, s32 hp);
/// `forced`, or a `KeepsAlive` query while another member stands (`a`) or
/// the player is down (`b`).
bool KeepsPlayerAlive(NoDeadCheck kind, bool a, bool b, bool forced);

/// Whether the death-immunity hook watches the local player: never while
/// dead; in a party, or while down or spectating.
bool PartyDeathWatches(bool in_party, Vital vital);
/// A death reloads the map when forced or when no other member stands on it.
bool DeathResetsMap(bool forced, bool someone_else_stands);
/// The downed body skips its hit reactions.
bool SkipsHitReaction(bool rule_on, u64 hit, u64 downed_body);
/// The pad a downed player keeps: the camera stick only.
PadInput DownedPad(const PadInput& pad);
/// Whether to inject an R3 press to let go of a lock-on: only with the lock-on
/// word 0, at most every 600 ms.
bool ReleasesLockOn(s32 lock_word, s64 now, std::optional<s64> last_release);
/// R1 or R2 newly pressed.
bool AttackPressed(u32 before, u32 now_buttons);
/// R2 newly pressed while R1 is not held.
bool HeavyAttackPressed(u32 before, u32 now_buttons);
/// A member's copy is hidden once shown 3000 ms and its member silent 15000 ms.
bool PresenceHides(s64 now, s64 last_news, s64 shown_at);
bool ShowsHiddenCopies(bool party_session, bool a, bool b);
/// Shown-state posts at least 8000 ms apart.
bool PostsShownState(s64 now, s64 last_post);
/// Playing on another map, and not by crossing a border or a teleport.
bool StartsNewWorld(const PlaceChange& change);
bool InGameImage(u64 address, u64 base, u64 size);
/// The game's leave limit is skipped when a reason is given or the member is no guest.
bool SkipsLeaveLimit(s32 role, u64 reason);

std::optional<Bloodstain> BloodstainOf(bool on, u32 map, const std::array<float, 3>& position, s32 echoes);
/// From the game's 64-byte bloodstain record (little-endian): the position at
/// bytes 0..11, the echoes at 56..59 and the map at 60..63.
std::optional<Bloodstain> BloodstainOfRecord(bool on, std::span<const u8> record);

} // namespace Core::Quillmoor
