/*
 * Turns the party's owner list into this game's role on a map, and that role into decisions about
 * ownership words, HP, packets and send intervals. The role is looked up first and passed to the
 * rules, which keep no state and leave the writing to the caller; an empty optional means there is
 * nothing to change. The role log is the exception: it remembers its last text to report changes.
 * Wake-group merging, the jump test and the rates text work without a role.
 */
#include "model/rules/enemy_roles.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

namespace {

constexpr u16 kOwnershipBit = 0x8000;
constexpr u16 kRunHereWord = 0;
// Has bit 15 set, so a word written for a follower tests as followed afterwards; the other two
// words have it clear.
constexpr u16 kFollowedWord = 0xFFFF;
constexpr u16 kKeepsRunningWord = 1;
constexpr s32 kSyncOwner = 3;
constexpr s32 kSyncFollower = 6;

bool Followed(u16 word) {
    return (word & kOwnershipBit) != 0;
}

bool Awake(s32 state1, s32 state2) {
    return state1 == 4 && state2 == 4;
}

bool Set(std::span<const u32> words, u32 value) {
    return std::all_of(words.begin(), words.end(), [&](u32 w) { return w == value; });
}

// Only the first and third sets are tested, so a record with an empty middle set can still be
// valid.
bool ValidGroups(const WakeGroups& groups) {
    const std::span<const u32> words(groups.words);
    const auto usable = [](std::span<const u32> set) { return !Set(set, 0) && !Set(set, 0xFFFFFFFF); };
    return usable(words.subspan(0, 8)) && usable(words.subspan(16, 8));
}

} // namespace

const EnemyOwnerEntry* EnemyOwnerOf(std::span<const EnemyOwnerEntry> list, u32 map) {
    // Map 0 is refused before the search, so even an entry stored with map 0 is not found.
    if (map == 0) {
        return nullptr;
    }
    const auto found = std::find_if(list.begin(), list.end(), [&](const EnemyOwnerEntry& e) { return e.map == map; });
    return found == list.end() ? nullptr : &*found;
}

EnemyRole EnemyRoleOn(std::span<const EnemyOwnerEntry> list, std::string_view own_name, u32 map) {
    const EnemyOwnerEntry* entry = EnemyOwnerOf(list, map);
    // The name tests matter as much as the null test: without them an empty own name would equal
    // an empty owner and make this game the owner.
    if (entry == nullptr || own_name.empty() || entry->owner.empty()) {
        return EnemyRole::None;
    }
    return entry->owner == own_name ? EnemyRole::Owner : EnemyRole::Follower;
}

std::optional<u16> EnemyOwnershipWord(EnemyRole role) {
    switch (role) {
    case EnemyRole::Owner:
        return kRunHereWord;
    case EnemyRole::Follower:
        return kFollowedWord;
    default:
        return std::nullopt;
    }
}

std::optional<u16> AwakeEnemyWord(EnemyRole role, s32 state1, s32 state2, u16 word, bool excluded, bool handed_out) {
    // The answer has bit 15 clear, so once it is written the same test gives nothing and the enemy
    // can meet the word condition of OwnerSendsPositionOf.
    if (role == EnemyRole::Owner && Awake(state1, state2) && Followed(word) && !excluded && !handed_out) {
        return kKeepsRunningWord;
    }
    return std::nullopt;
}

std::optional<u16> HostFollowerWord(EnemyRole role, bool applies, u16 word) {
    if (role == EnemyRole::Follower && applies && !Followed(word)) {
        return kFollowedWord;
    }
    return std::nullopt;
}

std::optional<u16> KeptLocalWord(EnemyRole role, s32 character, u16 word) {
    if (role != EnemyRole::None && character == kKeptLocalCharacter && Followed(word)) {
        return kKeepsRunningWord;
    }
    return std::nullopt;
}

bool ChangesHandsWithTheMap(s32 character) {
    return character != kKeptLocalCharacter;
}

bool OwnerSendsPositionOf(EnemyRole role, s32 state1, s32 state2, u16 word, bool excluded) {
    return role == EnemyRole::Owner && Awake(state1, state2) && !Followed(word) && !excluded;
}

bool SendsFullPositionPacket(EnemyRole role, s32 elapsed, s32 period, s32 index, s32 count, u32 sent) {
    // The index is widened before adding 1, so the largest s32 cannot overflow. The last index
    // never qualifies: with a count of 4, only indices up to 2 do.
    return role != EnemyRole::None && period > 0 && elapsed >= period && s64{index} + 1 < s64{count} && sent < 15;
}

bool WakesAroundOthers(EnemyRole role, bool followers_too) {
    return role == EnemyRole::Owner || (role == EnemyRole::Follower && followers_too);
}

bool LoneGuestSwitchesOff(bool lone_guest, bool hidden, bool disabled, s32 state1, s32 state2) {
    return lone_guest && hidden && !disabled && state1 == 0 && state2 > 0;
}

bool LoneGuestSwitchesBackOn(bool lone_guest, bool hidden) {
    // Either condition ending is enough to switch back on; unlike switching off, the character's
    // states play no part.
    return !(lone_guest && hidden);
}

std::optional<s32> EnemySyncState(EnemyRole role, s32 hp_sync) {
    if (hp_sync != kSyncOwner && hp_sync != kSyncFollower) {
        return std::nullopt;
    }
    // Without a role the wanted state is the present one, so nothing is written.
    const s32 wanted = role == EnemyRole::Owner ? kSyncOwner : role == EnemyRole::Follower ? kSyncFollower : hp_sync;
    return wanted != hp_sync ? std::optional<s32>(wanted) : std::nullopt;
}

std::optional<s32> EnemyHitState(EnemyRole role, s32 hp_sync) {
    // Works in one direction only: a follower's 3 becomes 6, and any other pair is left alone.
    return role == EnemyRole::Follower && hp_sync == kSyncOwner ? std::optional<s32>(kSyncFollower) : std::nullopt;
}

std::optional<s32> HeldOwnHitHp(s32 before, s32 after, s64 age_ms) {
    return before > 0 && after < before && age_ms < 1500 ? std::optional<s32>(after) : std::nullopt;
}

std::optional<s32> HitNewsHp(EnemyRole role, s32 hp, s32 max_hp, s32 owner_hp, s32 owner_max_hp) {
    // Ruling out a zero owner maximum protects the division below. An owner HP of 0 is let through
    // so that a death reaches the copy, while a copy already at 0 or less is left alone.
    if (role != EnemyRole::Follower || owner_hp < 0 || hp <= 0 || max_hp <= 0 || owner_max_hp <= 0) {
        return std::nullopt;
    }
    // Rounds up so that an enemy alive for its owner does not reach 0 here: 1 of 300 scaled to a
    // maximum of 100 gives 399 / 300 = 1. The product is taken in 64 bits because two s32 values
    // can overflow 32.
    const s64 scaled = (s64{max_hp} * owner_hp + owner_max_hp - 1) / owner_max_hp;
    const s32 v = static_cast<s32>(std::min<s64>(scaled, max_hp));
    // News can only lower the HP, so an older, higher value does not undo damage the copy already
    // shows.
    return v < hp ? std::optional<s32>(v) : std::nullopt;
}

bool TakesOverEnemyHp(const EnemyOwnerEntry& entry) {
    return entry.epoch >= 2;
}

EnemyPacketWay EnemyPacketOut(u32 packet_type, EnemyRole role) {
    using enum EnemyPacketWay;
    struct Row {
        EnemyPacketWay owner, follower, none;
    };
    // Packet types without a case below keep this row and go out the game's own way for every
    // role.
    Row row{Own, Own, Own};
    switch (packet_type) {
    case 5:
    case 41:
    case 54:
        row = {Own, ToOwner, Own};
        break;
    case 21:
        // A follower's packet goes to the owner, while the owner itself sends none; only a game
        // without a role sends this type its own way.
        row = {Held, ToOwner, Own};
        break;
    case 22:
        row = {Held, ToOwner, Held};
        break;
    case 23:
        row = {Own, Held, Held};
        break;
    default:
        break;
    }
    switch (role) {
    case EnemyRole::Owner:
        return row.owner;
    case EnemyRole::Follower:
        return row.follower;
    default:
        return row.none;
    }
}

double PositionRoundSeconds(EnemyRole role) {
    return role == EnemyRole::None ? 0.25 : 0.1;
}

double HandOutSeconds(EnemyRole role) {
    return role == EnemyRole::None ? 3.0 : 0.25;
}

double NearListSeconds(EnemyRole role) {
    return role == EnemyRole::None ? 5.0 : 0.25;
}

std::optional<std::string> EnemyRoleLog::Change(EnemyRole role, u32 map, const EnemyOwnerEntry* entry) {
    const u64 epoch = entry != nullptr ? entry->epoch : 0;
    std::string text;
    switch (role) {
    case EnemyRole::Owner:
        text = fmt::format("enemy owner: this game runs map {:#x}'s enemies (epoch {})", map, epoch);
        break;
    case EnemyRole::Follower:
        text = fmt::format("enemy owner: this game follows {} on map {:#x} (epoch {})",
                           entry != nullptr ? std::string_view(entry->owner) : std::string_view("?"), map, epoch);
        break;
    default:
        text = "enemy owner: none (the game's own way)";
        break;
    }
    // A first text without a role is stored but not returned, so a later role still counts as a
    // change, and so does going back to none.
    if (!last) {
        last = text;
        return role == EnemyRole::Owner || role == EnemyRole::Follower ? last : std::nullopt;
    }
    if (*last == text) {
        return std::nullopt;
    }
    last = text;
    return last;
}

WakeGroups WithOthersGroups(const WakeGroups& own, const WakeGroups& owner, std::span<const WakeGroups> others) {
    bool shares = false;
    // One common bit in any of the 24 words is enough, the middle set included.
    for (std::size_t i = 0; i < own.words.size(); ++i) {
        shares = shares || (own.words[i] & owner.words[i]) != 0;
    }
    if (!shares) {
        return own;
    }
    WakeGroups out = own;
    for (const WakeGroups& other : others) {
        // Skipping these matters because OR-ing in a set of all ones would turn on every group in
        // it.
        if (!ValidGroups(other)) {
            continue;
        }
        for (std::size_t i = 0; i < out.words.size(); ++i) {
            out.words[i] |= other.words[i];
        }
    }
    return out;
}

bool EnemyJumped(const std::array<float, 3>& from, const std::array<float, 3>& to) {
    // 0.5625 is 0.75 squared, and a move of exactly 0.75 m is not a jump.
    return SquaredDistance(from, to) > 0.5625f;
}

std::string PositionRatesText(const std::map<u32, u32>& counts, std::span<const std::pair<u32, u32>> items,
                              double seconds) {
    // Written as a negated comparison so that a NaN time also ends here, along with zero and
    // negative times.
    if (!(seconds > 0) || items.empty()) {
        return "none";
    }
    std::vector<std::pair<u32, u32>> rates;
    rates.reserve(items.size());
    for (const auto& [id, key] : items) {
        const auto found = counts.find(key);
        // The count is looked up by key but shown under the id; a key without a count is listed
        // with 0 rather than left out.
        rates.emplace_back(id, found != counts.end() ? found->second : 0);
    }
    std::stable_sort(rates.begin(), rates.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out;
    for (const auto& [id, count] : rates) {
        // An id of 0x1f with 5 counts over 2 seconds prints as "1f 2.5".
        fmt::format_to(std::back_inserter(out), "{}{:x} {:.1f}", out.empty() ? "" : ", ", id, count / seconds);
    }
    return out;
}

} // namespace Core::Quillmoor
