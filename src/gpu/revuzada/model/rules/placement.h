#pragma once

// Game actions that are fixed sequences of game routines: placing a character
// at a position and heading, reviving a dead party member in place instead of
// the game's own death flow, and starting the game's summon search. The game
// side fills the records of routine pointers; a sequence with any routine it
// needs missing calls none of them, so a half-known game never runs part of
// one. Beside them the small decisions of a death: the host revived in place,
// where a dead member respawns, a fall into the void, and the return point
// that counts as the one before the death.

#include <optional>

#include "common/types.h"
#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

/// Positions and headings are four floats, passed by address.
struct PlacementCalls {
    using Warp = void (QM_GAME_CALL*)(u64 character, const float* position, const float* heading, s32 mode);
    using Place = void (QM_GAME_CALL*)(u64 character, const float* position);
    using Rotate = void (QM_GAME_CALL*)(u64 character, const float* heading);
    using Update = void (QM_GAME_CALL*)(u64 character, s32 mode);
    using Settle = void (QM_GAME_CALL*)(); ///< the camera snap, or a routine that does nothing

    Warp warp = nullptr;
    Place place = nullptr;
    Rotate rotate = nullptr;
    Update update = nullptr;
    Settle settle = nullptr;
};

/// warp(c, p, h, 1), place(c, p), rotate(c, h), update(c, 1), settle().
bool PlaceCharacter(const PlacementCalls& calls, u64 character, const float (&position)[4],
                    const float (&heading)[4]);

/// The twelve steps of a revive in place.
struct GhostDeathCalls {
    using Check = bool (QM_GAME_CALL*)();
    using SetFlag = void (QM_GAME_CALL*)(u64 object, s32 flag, s32 value);
    using Step = void (QM_GAME_CALL*)();
    using FlagOf = void (QM_GAME_CALL*)(u64 object, s32 flag);

    Check step0 = nullptr;      ///< whether the revive may run
    SetFlag set_flag = nullptr; ///< step 1, the game's set-flag routine
    Step steps[7] = {};         ///< steps 2 to 8
    SetFlag step9 = nullptr;
    FlagOf step10 = nullptr;
    Step step11 = nullptr;
};

/// Step 0 must answer true; then flag 4000 off, steps 2..8, step 9 (0, 10000,
/// 1), step 10 (0, 10000), step 11.
bool ReviveDeadPartyGuest(const GhostDeathCalls& calls);
/// The same without steps 0 and 9, which it does not need; false (nothing
/// called) when a step it needs is missing.
bool ReviveDeadPartyHost(const GhostDeathCalls& calls);
/// Death kinds 3 and 6.
bool ShouldReviveHostInPlace(s32 death_kind);

using SummonSearchRoutine = void (QM_GAME_CALL*)(u64 object, s32 mode, u64 same_object, s32, s32, s32, float,
                                                 float, float, float, float, s32);
/// routine(object, mode, object, 0, 1, 0, 1, 1, 1, 1, 1, 0); false for a null object or routine.
bool StartSummonSearch(u64 game_object, s32 mode, SummonSearchRoutine routine);

enum class DeathRespawn : u8 {
    Stay = 0,       ///< no usable respawn point: stay where the body is
    LampHere = 1,   ///< move to the respawn lamp on this map
    TravelThere = 2 ///< travel to the respawn point's map
};

DeathRespawn ChooseDeathRespawn(s32 lamp, bool lamp_here, bool keep, bool reset, bool void_fall);
bool WipeTripRespawnsOnArrival(bool reset, DeathRespawn respawn);
bool DeathWasAVoidFall(bool in_void, float value);
/// The party's point when the rule is on, the party has one and this member's
/// point has not moved since before its death; else its own.
s32 PartyRespawnPoint(bool on, s32 own, std::optional<s32> before_death, std::optional<s32> party);

/// The return point before a death: a new point counts once it held 10000 ms.
struct ReturnPointBeforeDeath {
    s32 current = 0;
    bool has_current = false;
    s32 candidate = 0;
    s64 candidate_since = 0;
    bool has_candidate = false;

    void Sample(s32 point, s64 now_ms);
};

} // namespace Core::Quillmoor
