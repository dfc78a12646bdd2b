/*
 * Decides which dead characters come back, from values read by the caller. For copies the host has
 * revived, BroughtBackByTheHost picks the handles, Filter removes those that keep dying, and
 * Brought must then be told which ones were revived, since Filter does not record them. The
 * guard's maps are the only state kept between calls.
 */
#include "model/rules/respawn_rules.h"

#include <algorithm>

namespace Core::Quillmoor {

namespace {

constexpr u8 kDeathFlagBits = 0x27;
constexpr u64 kKeptScriptFlags = 0x40024000;
constexpr s64 kBroughtBackAfterMs = 3000;
constexpr s64 kDiedAgainWithinMs = 4999;
constexpr s64 kHostMovedHoldMs = 15000;

bool ShownAlive(const QuillmoorCoop::CharacterShown& shown) {
    return !shown.status_set && !shown.disabled && !shown.far && !shown.dead;
}

} // namespace

bool LeftDeadByItsSave(const RespawnCandidate& c) {
    // The mask 0x27 covers bits 0, 1, 2 and 5, so flags of 0x08 still pass while 0x01 does not. A
    // character changed to match the host passes even when disabled or when its byte 40 is set.
    return c.hp <= 0 && c.max_hp > 0 && (c.death_flags & kDeathFlagBits) == 0 &&
           ((!c.disabled && !c.byte_40_set) || c.changed_like_host);
}

bool RespawnsInWorldRespawn(WorldRespawnKind kind, const RespawnCandidate& c, bool respawning) {
    switch (kind) {
    case WorldRespawnKind::Respawning:
        return respawning && c.hp <= 0;
    case WorldRespawnKind::LeftBySave:
        return LeftDeadByItsSave(c);
    case WorldRespawnKind::Remembered:
        return c.hp <= 0 && c.remembered;
    default:
        return false;
    }
}

u64 RestoreScriptFlagsAfterRespawn(u64 saved, u64 current, s32 hp) {
    if (hp <= 0) {
        return current;
    }
    // Only the masked bits come from before. Saved 0x40000001 and current 0x00024002 give
    // 0x40000002: bit 30 is restored, bits 14 and 17 are cleared, and the low bits stay current.
    return (current & ~kKeptScriptFlags) | (saved & kKeptScriptFlags);
}

bool RespawnsAtPartyRest(s32 hp, bool rule_on) {
    return hp <= 0 && rule_on;
}

bool KeepDisabledAfterRespawn(bool rule_on, s32 hp) {
    return rule_on && hp > 0;
}

std::vector<u32> BroughtBackByTheHost(std::span<const QuillmoorCoop::CharacterShown> host_shown,
                                      std::span<const DeadCopy> dead, const std::unordered_set<u32>& skip,
                                      s64 now_ms) {
    std::unordered_set<u32> alive;
    for (const auto& shown : host_shown) {
        if (ShownAlive(shown)) {
            alive.insert(shown.handle);
        }
    }
    std::vector<u32> handles;
    for (const DeadCopy& copy : dead) {
        if (!copy.boss_sized && alive.contains(copy.handle) && !skip.contains(copy.handle) &&
            now_ms - copy.died_at >= kBroughtBackAfterMs) {
            handles.push_back(copy.handle);
        }
    }
    std::sort(handles.begin(), handles.end());
    return handles;
}

std::vector<u32> BringBackGuard::Filter(u64 place_key, std::span<const u32> handles,
                                        std::span<const QuillmoorCoop::CharacterShown> host_shown,
                                        std::span<const DeadCopy> dead) {
    if (place_key != place) {
        brought.clear();
        held.clear();
        place = place_key;
    }
    // Runs before the handles are judged, so an enemy the host shows dead loses its hold and its
    // old bring-back time in this same call.
    for (const auto& shown : host_shown) {
        if (shown.dead) {
            brought.erase(shown.handle);
            held.erase(shown.handle);
        }
    }
    std::vector<u32> passed;
    for (const u32 handle : handles) {
        if (held.contains(handle)) {
            continue;
        }
        const auto b = brought.find(handle);
        const auto d = std::find_if(dead.begin(), dead.end(), [&](const DeadCopy& c) { return c.handle == handle; });
        // Brought back at 10000 and dead at 14999 is held, while dead at 15000 passes. A handle
        // with no recorded bring-back or no dead copy also passes.
        if (b == brought.end() || d == dead.end() || d->died_at - b->second > kDiedAgainWithinMs) {
            passed.push_back(handle);
        } else {
            held.insert(handle);
            brought.erase(b);
        }
    }
    return passed;
}

void BringBackGuard::Brought(std::span<const u32> handles, s64 now_ms) {
    for (const u32 handle : handles) {
        brought[handle] = now_ms;
    }
}

bool HoldsBringBacks(s64 now_ms, std::optional<s64> host_moved_at) {
    // With no recorded move nothing is held, and the hold ends at exactly 15000 ms.
    return host_moved_at && now_ms - *host_moved_at < kHostMovedHoldMs;
}

} // namespace Core::Quillmoor
