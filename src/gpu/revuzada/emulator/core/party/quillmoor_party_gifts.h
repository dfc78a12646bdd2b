#pragma once

// What a party member gets that a lone player would have been given, or gets
// back of what the game's multiplayer rules hand out wrongly: insight for a
// boss downed on its map, the HP bonus of the Impurity rune, the key items the
// game drops with a phantom's key item list, and the starter weapons for a
// save that joined a team world late without a trick weapon.

#include <filesystem>

#include "common/types.h"

namespace Core::Quillmoor::Coop {

/// The slot's marker file: the slot got its starter weapons.
std::filesystem::path StarterWeaponsFile(s32 slot);

/// Driver step: sets the encounter flag and owes the insight of a boss that
/// went down while this guest watched it in a session; pays one point (effect
/// 4680) per call, at most one every 300 ms.
void GiveEncounterInsight(bool in_session);

/// Driver step, once a second: adds the HP bonus effect 180040 while in
/// session with the Impurity rune's effect 6142 on, and ends it once it is no
/// longer earned, only when this program added it.
void KeepImpurityBonus(bool in_session);

/// Driver step: a phantom gets its own key goods that the game's phantom list
/// lacks; the goods gained as a phantom that the game drops with the list come
/// back when the game's own list returns. Goods 200, 205, 225 and 4312 never
/// move.
void GiveBackPhantomKeyItems();

/// Driver step: gives the starter weapons to a save in a team world past the
/// first Dream visit that has held weapons but no trick weapon for 5000 ms,
/// once per slot; the slot's file is written first, and nothing is given when
/// it cannot be written (the next check tries again).
void GiveStarterWeaponsToLateJoiner(bool in_session);

} // namespace Core::Quillmoor::Coop
