/*
 * Judges deaths and kills from the values passed in, and keeps short notes of handles and keys
 * between calls. The free functions hold no state. QuietKills and TakenBackKills have no timer:
 * stale entries go only when Takes or Holding is called.
 */
#include "model/rules/kill_rules.h"

namespace Core::Quillmoor {

bool CharacterSettles(s64 now, s64 loaded_at, std::optional<s64> changed_at) {
    return now - loaded_at < 5000 || (changed_at && now - *changed_at < 5000);
}

// An unknown last hit counts as not this player's own, so the death stays hidden while the
// character settles.
bool SettlingHidesDeath(bool settles, std::optional<bool> last_hit_own) {
    return settles && !last_hit_own.value_or(false);
}

bool IsRealDeath(u8 bits) {
    return (bits & kDeadBits) != 0 && (bits & kNotRealDeathBit) == 0;
}

bool SeenDead(u8 bits, s32 hp, std::optional<s64> zero_at, s64 now) {
    if (IsRealDeath(bits)) {
        return true;
    }
    // The not-real bit wins over a fresh `zero_at`.
    if ((bits & kNotRealDeathBit) != 0 || hp > 0 || !zero_at) {
        return false;
    }
    return now - *zero_at <= 5000;
}

bool FinishesStuckDeath(bool applies, s32 hp, u8 bits, std::optional<s64> since, s64 now) {
    return applies && hp <= 0 && (bits & (kNotRealDeathBit | kDeadBits)) == 0 && since && now - *since >= 3000;
}

bool KilledByAnother(bool on, std::optional<bool> last_hit_own, bool own_when_unknown, bool excluded) {
    return on && !excluded && !last_hit_own.value_or(own_when_unknown);
}

bool SharesKillEchoes(u64 site, bool on) {
    return on && (site == 0x1385263 || site == 0x18FC99B);
}

void LocalRevives::See(u32 handle, s32 hp) {
    // A handle is in one set at most, and positive HP counts as a revival only after the handle
    // was seen at 0 HP.
    if (hp <= 0) {
        dead_.insert(handle);
        revived_.erase(handle);
    } else if (dead_.erase(handle) != 0) {
        revived_.insert(handle);
    }
}

void LocalRevives::Clear() {
    dead_.clear();
    revived_.clear();
}

void QuietKills::Killed(u64 key, s64 now) {
    kills_[key] = now;
}

bool QuietKills::Takes(u64 key, s64 now) {
    // Runs before the lookup so that an entry 10000 ms old can no longer be taken.
    std::erase_if(kills_, [&](const auto& entry) { return now - entry.second >= kKeepMs; });
    return kills_.erase(key) != 0;
}

void TakenBackKills::TakeBack(u32 handle, s64 now) {
    taken_[handle] = now;
}

std::vector<u32> TakenBackKills::Holding(const std::unordered_set<u32>& handles, s64 now) {
    std::vector<u32> holding;
    for (auto it = taken_.begin(); it != taken_.end();) {
        if (handles.contains(it->first) && now - it->second <= kHoldMs) {
            holding.push_back(it->first);
            ++it;
        } else {
            // A handle absent from `handles` is forgotten even within its time, so it does not
            // hold again if it reappears.
            it = taken_.erase(it);
        }
    }
    return holding;
}

} // namespace Core::Quillmoor
