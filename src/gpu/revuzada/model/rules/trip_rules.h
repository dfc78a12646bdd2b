#pragma once

// Small decisions of party travel, joining and the per-frame player step:
// effects to end or put back after a trip, the party's HP bonus for a worn
// rune, the kinds of re-created join tasks, reopening a closed session, and
// the switches that let a guest act like the host.

#include <span>
#include <vector>

#include "common/types.h"
#include "model/rules/coop_types.h"
#include "model/rules/join_tasks.h"

namespace Core::Quillmoor {

/// A guest out of its session still has the session effect 9001.
bool EndsStaleSessionEffect(PartyRole role, bool in_session, std::span<const s32> effects);
/// The saved effects among 9000, 9003, 9005 and 9006 not in force, in saved order.
std::vector<s32> EffectsToRestoreAfterTrip(std::span<const s32> saved, std::span<const s32> effects);
bool GetsImpurityBonus(bool in_session);

enum class ImpurityBonus : u8 {
    Keep = 0,
    Add = 1,    ///< add effect 180040
    Remove = 2, ///< remove the 180040 this rule added
};
/// Add while wanted with the rune (effect 6142) worn; remove the bonus this
/// rule added once it is no longer earned.
ImpurityBonus ImpurityBonusChange(bool wanted, std::span<const s32> effects, bool added_by_rule);

bool ShouldRestoreSearchAfterTrip(bool a, bool b);
/// 2, or 3 for the host.
s32 LocalTaskKind(bool host);
/// 1 for the host, else 0.
s32 RemoteTaskKind(bool host);
/// The game closed its session to joiners (state 3).
bool ReopensClosedSession(bool a, s32 session_state, bool c);
bool RecreateIsForAJoin(bool recreated_before, bool was_for_join);
/// The flags of a rebuilt task, from the saved task's flags byte when there is one.
u8 RebuiltTaskFlags(u8 flags, const SavedJoinTask* saved, bool b);
/// The kind (0 or 1) of a rebuilt join task.
s32 RebuiltTaskKind(bool forced, std::span<const SavedJoinTask> saved, std::span<const SavedJoinTask> current,
                    u64 id);

bool TalksAsHost(bool on, PartyRole role);
/// The setting's text is exactly "1" (null is off).
bool SettingIsOn(const char* text);
bool ShouldPlayGuestAsHost(bool setting, bool requested, s32 kind);
bool ShowsGuestBloodstain(bool on, bool coop, bool excluded, bool dead, s32 echoes, u32 map_a, u32 map_b,
                          bool excluded2, s32 deaths);
bool RestoresBloodstainMark(bool on, bool b, bool excluded, s32 echoes, u32 map);
bool LevelSyncsGuest(bool host, bool on);
bool NpcTurnsIntoWanderGhost(bool host, bool on);

} // namespace Core::Quillmoor
