/*
 * Turns a death into either a chain of routine calls or a plain decision value. The chains take
 * their routines from a caller's record and report whether they ran, while the decisions look at
 * nothing but their arguments. The two revive chains share the flag reset and the middle steps
 * around which their own steps are placed. Only the return point tracker keeps state between
 * calls, and its result depends on being sampled over time.
 */
#include "model/rules/placement.h"

#include <algorithm>

namespace Core::Quillmoor {

namespace {
constexpr s32 kBossFightFlag = 4000;
constexpr s32 kGhostFlag = 10000;
constexpr s64 kReturnPointSettleMs = 10000;

bool HasMiddleSteps(const GhostDeathCalls& calls) {
    // RunMiddleSteps calls these pointers without a test, so both revives must ask this first.
    return std::all_of(std::begin(calls.steps), std::end(calls.steps), [](auto step) { return step != nullptr; });
}

void RunMiddleSteps(const GhostDeathCalls& calls) {
    for (const auto step : calls.steps) {
        step();
    }
}
} // namespace

bool PlaceCharacter(const PlacementCalls& calls, u64 character, const float (&position)[4],
                    const float (&heading)[4]) {
    if (calls.warp == nullptr || calls.place == nullptr || calls.rotate == nullptr || calls.update == nullptr ||
        calls.settle == nullptr) {
        return false;
    }
    calls.warp(character, position, heading, 1);
    calls.place(character, position);
    calls.rotate(character, heading);
    calls.update(character, 1);
    calls.settle();
    return true;
}

bool ReviveDeadPartyGuest(const GhostDeathCalls& calls) {
    if (calls.step0 == nullptr || calls.set_flag == nullptr || !HasMiddleSteps(calls) || calls.step9 == nullptr ||
        calls.step10 == nullptr || calls.step11 == nullptr) {
        return false;
    }
    // Asked before the flag is touched, so a refusal leaves the game state as it was.
    if (!calls.step0()) {
        return false;
    }
    calls.set_flag(0, kBossFightFlag, 0);
    RunMiddleSteps(calls);
    calls.step9(0, kGhostFlag, 1);
    calls.step10(0, kGhostFlag);
    calls.step11();
    return true;
}

bool ReviveDeadPartyHost(const GhostDeathCalls& calls) {
    if (calls.set_flag == nullptr || !HasMiddleSteps(calls) || calls.step10 == nullptr || calls.step11 == nullptr) {
        return false;
    }
    calls.set_flag(0, kBossFightFlag, 0);
    RunMiddleSteps(calls);
    calls.step10(0, kGhostFlag);
    calls.step11();
    return true;
}

bool ShouldReviveHostInPlace(s32 death_kind) {
    return death_kind == 3 || death_kind == 6;
}

bool StartSummonSearch(u64 game_object, s32 mode, SummonSearchRoutine routine) {
    if (game_object == 0 || routine == nullptr) {
        return false;
    }
    routine(game_object, mode, game_object, 0, 1, 0, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0);
    return true;
}

// The order of the tests decides. With lamp 3 on this map and reset set, the result is
// TravelThere, but keep suppresses that branch and gives LampHere. A lamp of 0 or less ends in
// Stay whatever the other arguments say.
DeathRespawn ChooseDeathRespawn(s32 lamp, bool lamp_here, bool keep, bool reset, bool void_fall) {
    if (lamp <= 0) {
        return DeathRespawn::Stay;
    }
    if (!keep && (reset || void_fall)) {
        return DeathRespawn::TravelThere;
    }
    if (lamp_here) {
        return DeathRespawn::LampHere;
    }
    return keep ? DeathRespawn::Stay : DeathRespawn::TravelThere;
}

bool WipeTripRespawnsOnArrival(bool reset, DeathRespawn respawn) {
    return reset && respawn == DeathRespawn::TravelThere;
}

bool DeathWasAVoidFall(bool in_void, float value) {
    return in_void || value < 1.0f;
}

s32 PartyRespawnPoint(bool on, s32 own, std::optional<s32> before_death, std::optional<s32> party) {
    if (on && party && *party > 0 && before_death && *before_death == own) {
        return *party;
    }
    return own;
}

// The first sample is taken at once. With current 5, point 7 sampled at 1000 becomes the
// candidate, is still waiting at 10999 and becomes current at 11000. A sample of 5 in between
// drops the candidate, and a third point restarts the wait.
void ReturnPointBeforeDeath::Sample(s32 point, s64 now_ms) {
    if (!has_current || point == current) {
        current = point;
        has_current = true;
        has_candidate = false;
        return;
    }
    if (!has_candidate || candidate != point) {
        candidate = point;
        candidate_since = now_ms;
        has_candidate = true;
    }
    if (now_ms - candidate_since >= kReturnPointSettleMs) {
        current = candidate;
        has_candidate = false;
    }
}

} // namespace Core::Quillmoor
