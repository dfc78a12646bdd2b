/*
 * Answers small questions about party travel, joining and the player step from the arguments
 * alone. No function here keeps state or acts on the game; the caller gathers the facts, asks, and
 * carries out the answer. Effects come in as plain lists of ids, and join tasks as saved and
 * current lists in which a current task outranks a saved one.
 */
#include "model/rules/trip_rules.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace Core::Quillmoor {

namespace {

constexpr s32 kSessionEffect = 9001;
// The session effect 9001 is not among these, so a saved 9001 is not put back after a trip.
constexpr std::array<s32, 4> kTripEffects{9000, 9003, 9005, 9006};
constexpr s32 kImpurityRune = 6142;
constexpr s32 kImpurityBonus = 180040;

bool InForce(std::span<const s32> effects, s32 effect) {
    return std::find(effects.begin(), effects.end(), effect) != effects.end();
}

/// The first task of a join-task kind (0 or 1) with the id.
const SavedJoinTask* JoinTaskWithId(std::span<const SavedJoinTask> tasks, u64 id) {
    for (const SavedJoinTask& task : tasks) {
        // Other kinds are passed over even if the id matches, such as the 2 and 3 that
        // LocalTaskKind gives.
        if ((task.kind == 0 || task.kind == 1) && task.id == id) {
            return &task;
        }
    }
    return nullptr;
}

bool AnyOfKindZero(std::span<const SavedJoinTask> tasks) {
    return std::any_of(tasks.begin(), tasks.end(), [](const SavedJoinTask& t) { return t.kind == 0; });
}

} // namespace

bool EndsStaleSessionEffect(PartyRole role, bool in_session, std::span<const s32> effects) {
    return role == PartyRole::Guest && !in_session && InForce(effects, kSessionEffect);
}

// Saved 9003, 9001 and 9005 with 9005 still in force gives just 9003.
std::vector<s32> EffectsToRestoreAfterTrip(std::span<const s32> saved, std::span<const s32> effects) {
    std::vector<s32> restored;
    for (const s32 effect : saved) {
        if (InForce(kTripEffects, effect) && !InForce(effects, effect)) {
            restored.push_back(effect);
        }
    }
    return restored;
}

bool GetsImpurityBonus(bool in_session) {
    return in_session;
}

// Once an Add has taken effect, the same question gives Keep, so asking repeatedly is fine. A
// bonus present without added_by_rule is left alone, earned or not.
ImpurityBonus ImpurityBonusChange(bool wanted, std::span<const s32> effects, bool added_by_rule) {
    const bool has_bonus = InForce(effects, kImpurityBonus);
    const bool earned = wanted && InForce(effects, kImpurityRune);
    if (earned && !has_bonus) {
        return ImpurityBonus::Add;
    }
    // A bonus still earned stays; removing it would only add it back a
    // second later.
    if (has_bonus && added_by_rule && !earned) {
        return ImpurityBonus::Remove;
    }
    return ImpurityBonus::Keep;
}

bool ShouldRestoreSearchAfterTrip(bool a, bool b) {
    return a && !b;
}

s32 LocalTaskKind(bool host) {
    return host ? 3 : 2;
}

s32 RemoteTaskKind(bool host) {
    return host ? 1 : 0;
}

bool ReopensClosedSession(bool a, s32 session_state, bool c) {
    return a && c && session_state == 3;
}

bool RecreateIsForAJoin(bool recreated_before, bool was_for_join) {
    // False only for a repeated re-creation whose earlier one was not for a join.
    return !recreated_before || was_for_join;
}

u8 RebuiltTaskFlags(u8 flags, const SavedJoinTask* saved, bool b) {
    if (saved == nullptr) {
        return flags & 0x3F;
    }
    // The saved flags are bits 8 to 15 of the word. For 0x4200 with b false, 0x42 becomes 0x43 and
    // the mask leaves 0x03; with b true it is 0x02. A true b does not clear a bit 0 that was
    // already saved.
    const auto saved_flags = static_cast<u8>(saved->flags_word >> 8);
    return static_cast<u8>((saved_flags | (b ? 0 : 1)) & 0x3F);
}

s32 RebuiltTaskKind(bool forced, std::span<const SavedJoinTask> saved, std::span<const SavedJoinTask> current,
                    u64 id) {
    if (forced) {
        return 1;
    }
    if (const SavedJoinTask* task = JoinTaskWithId(current, id)) {
        return task->kind;
    }
    // Checked before the saved tasks so that a saved kind 0 does not become a second one. With id
    // 9 current as kind 0 and id 7 saved as kind 0, id 7 gets 1.
    if (AnyOfKindZero(current)) {
        return 1;
    }
    if (const SavedJoinTask* task = JoinTaskWithId(saved, id)) {
        return task->kind;
    }
    // An id found in neither list gets 0 only if neither list holds a kind 0.
    return AnyOfKindZero(saved) ? 1 : 0;
}

bool TalksAsHost(bool on, PartyRole role) {
    return on && role == PartyRole::Guest;
}

bool SettingIsOn(const char* text) {
    // The null test has to come first, since strcmp must not be given a null pointer.
    return text != nullptr && std::strcmp(text, "1") == 0;
}

bool ShouldPlayGuestAsHost(bool setting, bool requested, s32 kind) {
    return setting && requested && kind == 1;
}

bool ShowsGuestBloodstain(bool on, bool coop, bool excluded, bool dead, s32 echoes, u32 map_a, u32 map_b,
                          bool excluded2, s32 deaths) {
    // The xor is below 0x10000 when the upper 16 bits of both maps agree: 0x18000000 and
    // 0x18000005 match, 0x18000000 and 0x18010000 do not.
    return on && coop && dead && echoes > 0 && map_b != 0 && (map_a ^ map_b) < 0x10000 && deaths < 3 && !excluded &&
           !excluded2;
}

bool RestoresBloodstainMark(bool on, bool b, bool excluded, s32 echoes, u32 map) {
    return on && b && !excluded && echoes > 0 && map != 0xFFFFFFFF;
}

bool LevelSyncsGuest(bool host, bool on) {
    return on && !host;
}

bool NpcTurnsIntoWanderGhost(bool host, bool on) {
    return on && !host;
}

} // namespace Core::Quillmoor
