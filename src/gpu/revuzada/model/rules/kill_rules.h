#pragma once

// The small kill rules of the enemy step, the kill-drop hook and the echo-gain
// hook: is a death real or hidden, must a stuck character be finished, does a
// member's kill apply here, are a kill drop and its echoes shared. Beside them
// three notes with time limits: characters that came back to life here, kills
// whose reward is not announced, and kills the party took back.

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// Character state bits: 0x01 or 0x04 dead; 0x20 a death that is not real.
inline constexpr u8 kDeadBits = 0x05;
inline constexpr u8 kNotRealDeathBit = 0x20;

inline bool WatchesKills(bool on, bool trip_active, bool game_busy) {
    return on && !trip_active && !game_busy;
}

/// Within 5000 ms of the load or of the character's last change.
bool CharacterSettles(s64 now, s64 loaded_at, std::optional<s64> changed_at);
bool SettlingHidesDeath(bool settles, std::optional<bool> last_hit_own);
/// `zero_at`: when an own hit left it at zero HP.
bool SeenDead(u8 bits, s32 hp, std::optional<s64> zero_at, s64 now);
bool IsRealDeath(u8 bits);
/// At 0 HP without any death bit for 3000 ms or more.
bool FinishesStuckDeath(bool applies, s32 hp, u8 bits, std::optional<s64> since, s64 now);

inline bool AppliesMemberKill(bool on, s32 hp) {
    return on && hp > 0;
}

inline bool CopyJustMade(s64 now, s64 made_at) {
    return now - made_at < 2000;
}

bool KilledByAnother(bool on, std::optional<bool> last_hit_own, bool own_when_unknown, bool excluded);

inline bool GetsMemberKillDrop(bool a, bool b, s32 flag, bool flag_on) {
    return a && b && flag > 0 && !flag_on;
}

/// `lot_flag`: the item lot's own flag.
inline bool GetsKillDrop(bool in_session, bool member_killed, bool guest_killed, s32 lot_flag, bool flag_on) {
    return in_session && lot_flag > 0 && (member_killed || guest_killed) && !flag_on;
}

inline bool SharesWithParty(bool party_on, bool sharing_on) {
    return party_on && sharing_on;
}

/// The game's two kill-reward call sites (return address minus the image base).
bool SharesKillEchoes(u64 site, bool on);

/// Characters that died in this game and came back to life.
class LocalRevives {
public:
    void See(u32 handle, s32 hp);
    void Clear();
    bool Revived(u32 handle) const { return revived_.contains(handle); }
    bool Dead(u32 handle) const { return dead_.contains(handle); }

private:
    std::unordered_set<u32> dead_;
    std::unordered_set<u32> revived_;
};

/// Kills whose reward must not be announced, taken at most once within 10000 ms.
class QuietKills {
public:
    static constexpr s64 kKeepMs = 10000;

    void Killed(u64 key, s64 now);
    bool Takes(u64 key, s64 now);

private:
    std::unordered_map<u64, s64> kills_;
};

/// Kills the party took back, held for 9999 ms.
class TakenBackKills {
public:
    static constexpr s64 kHoldMs = 9999;

    void TakeBack(u32 handle, s64 now);
    /// The recorded handles among `handles` taken back at most 9999 ms ago,
    /// ascending; every other entry is dropped.
    std::vector<u32> Holding(const std::unordered_set<u32>& handles, s64 now);

private:
    std::map<u32, s64> taken_;
};

} // namespace Core::Quillmoor
