#pragma once

// What a party member gets that a lone player would have been given: insight
// for a boss downed on its map, and the starter weapons for a save that joined a team world late without a trick
// weapon.

#include <filesystem>

#include "common/types.h"

namespace Core::Quillmoor::Coop {

/// The slot's marker file: the slot got its starter weapons.
std::filesystem::path StarterWeaponsFile(s32 slot);

/// Driver step: sets the encounter flag and owes the insight of a boss that
/// went down while this guest watched it in a session; pays one point (effect
/// 4680) per call, at most one every 300 ms.
void GiveEncounterInsight(bool in_session);

/// Driver step: gives the starter weapons to a save in a team world past the
/// first Dream visit that has held weapons but no trick weapon for 5000 ms,
/// once per slot; the slot's file is written first, and nothing is given when
/// it cannot be written (the next check tries again).
void GiveStarterWeaponsToLateJoiner(bool in_session);

} // namespace Core::Quillmoor::Coop
