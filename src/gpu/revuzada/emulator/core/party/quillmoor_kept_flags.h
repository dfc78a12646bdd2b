#pragma once

// Flags that tell what this player owns or has done, put back to this
// player's own truth after the host's world reached the game: the Dream flags
// a guest out in the world needs, the Messenger shop lines (cleared once per
// save slot), the held-item, gesture, gift-talk and owned-weapon flags (with
// one full recheck per save slot), the lamps of the guest's own and the
// team's world and the Dream headstone flags. Steps of the players-on-this-map
// driver, on the game thread.

#include <filesystem>

#include "common/types.h"

namespace Core::Quillmoor::Coop {

/// The slot's marker files: its shop lines were cleared; its owned-weapon
/// flags were rechecked in full.
std::filesystem::path ShopLinesFile(s32 slot);
std::filesystem::path OwnedWeaponsFile(s32 slot);

/// A guest in session out in the world gets 9401 once its slot reached the
/// Dream, and 9403 while 12410900 is on.
void SetGuestDreamFlags(bool in_session, u32 playing_map);
/// Clears the shop lines 12101000 to 12101009 once per save slot, outside the
/// Dream and map 0.
void RecheckShopLinesOnce(u32 usable_map);
/// Once a second each: the flags follow the player's goods, learned gestures
/// and weapons.
void KeepHeldItemFlagsOwn();
void KeepGestureFlagsOwn();
void KeepGiftTalkFlagsOwn();
void KeepOwnedWeaponFlagsOwn();
/// Once a second: the guest's lamps lit again, then each Dream headstone flag
/// follows its lamps.
void KeepHeadstoneFlagsOwn();
void KeepGuestLampsLit();

} // namespace Core::Quillmoor::Coop
