#pragma once

// Enemy ownership: each map's enemies are run by one game, the map's owner,
// and every other game on the map follows it. The owner list's lookups, the
// small rules that turn this game's role and a few game values into a
// decision or an ownership word to write, the role log, the merge of wake
// groups, the jump test and the position-rate log text.
//
// Ownership words: the game keeps a 16-bit word per enemy; the rules test bit
// 15 only and answer with a word to write (0 run here, 0xFFFF followed, 1 kept
// running here in place of a word with bit 15 set) or nothing (leave it).

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/types.h"
#include "model/rules/enemy_records.h"

namespace Core::Quillmoor {

/// The character that always stays with its own game.
inline constexpr s32 kKeptLocalCharacter = 2100700;

/// The first entry for the map; null for map 0 or none.
const EnemyOwnerEntry* EnemyOwnerOf(std::span<const EnemyOwnerEntry> list, u32 map);
/// `None` for map 0, no entry, an empty own name or an entry without owner;
/// `Owner` when the owner is this game's name exactly; else `Follower`.
EnemyRole EnemyRoleOn(std::span<const EnemyOwnerEntry> list, std::string_view own_name, u32 map);

std::optional<u16> EnemyOwnershipWord(EnemyRole role);
std::optional<u16> AwakeEnemyWord(EnemyRole role, s32 state1, s32 state2, u16 word, bool excluded, bool handed_out);
std::optional<u16> HostFollowerWord(EnemyRole role, bool applies, u16 word);
std::optional<u16> KeptLocalWord(EnemyRole role, s32 character, u16 word);
bool ChangesHandsWithTheMap(s32 character);
bool OwnerSendsPositionOf(EnemyRole role, s32 state1, s32 state2, u16 word, bool excluded);
/// The values of the game's position-send routine; `sent`: full packets
/// already sent in this step of the enemy update (at most 15 go out).
bool SendsFullPositionPacket(EnemyRole role, s32 elapsed, s32 period, s32 index, s32 count, u32 sent);
bool WakesAroundOthers(EnemyRole role, bool followers_too);
/// A guest alone on a map its host is not on switches off a hidden character
/// its game kept loaded.
bool LoneGuestSwitchesOff(bool lone_guest, bool hidden, bool disabled, s32 state1, s32 state2);
bool LoneGuestSwitchesBackOn(bool lone_guest, bool hidden);
/// For a known HP sync state (3 or 6), the one the role wants when it differs.
std::optional<s32> EnemySyncState(EnemyRole role, s32 hp_sync);
std::optional<s32> EnemyHitState(EnemyRole role, s32 hp_sync);
/// The HP after this player's own hit, held while the hit is under 1500 ms old.
std::optional<s32> HeldOwnHitHp(s32 before, s32 after, s64 age_ms);
/// A follower's HP from the owner's hit news, scaled to its maximum, when lower.
std::optional<s32> HitNewsHp(EnemyRole role, s32 hp, s32 max_hp, s32 owner_hp, s32 owner_max_hp);
/// The map changed owner: the new owner takes the HP over.
bool TakesOverEnemyHp(const EnemyOwnerEntry& entry);

/// How one of the game's enemy packets goes out.
enum class EnemyPacketWay : u8 {
    Own = 0,     ///< the game sends it its own way
    Held = 1,    ///< not sent
    ToOwner = 2, ///< sent to the map's owner over the game link instead
};
EnemyPacketWay EnemyPacketOut(u32 packet_type, EnemyRole role);

double PositionRoundSeconds(EnemyRole role);
double HandOutSeconds(EnemyRole role);
double NearListSeconds(EnemyRole role);

/// The role's log text, returned only when it changed (and not for a first `None`).
struct EnemyRoleLog {
    std::optional<std::string> last;

    std::optional<std::string> Change(EnemyRole role, u32 map, const EnemyOwnerEntry* entry);
};

/// The enemy wake groups of one game: three sets of 256 bits (words 0-7,
/// 8-15, 16-23). A record whose first or third set is all zero or all ones
/// carries no valid groups.
struct WakeGroups {
    std::array<u32, 24> words{};

    bool operator==(const WakeGroups&) const = default;
};

/// `own` with the valid groups of every other game OR-ed in, when `own` shares
/// a group bit with the owner's; else `own`.
WakeGroups WithOthersGroups(const WakeGroups& own, const WakeGroups& owner, std::span<const WakeGroups> others);

/// Moved more than 0.75 m.
bool EnemyJumped(const std::array<float, 3>& from, const std::array<float, 3>& to);

/// "{id:x} {count / seconds:.1f}" per (id, key) item, busiest first, ", "
/// between; "none" for no items or no time.
std::string PositionRatesText(const std::map<u32, u32>& counts, std::span<const std::pair<u32, u32>> items,
                              double seconds);

} // namespace Core::Quillmoor
