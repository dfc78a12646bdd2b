#pragma once

// Guard hooks that keep the game's own session code from breaking a party,
// and the shared loot and echo hooks: guests keep their level, flag reads over
// missing blocks read zeros, floors and contact objects that are gone are let
// go of, one copy of each member takes its packets, NPCs stay solid, guests
// get full echoes (booked for the party), menus treat guests as hosts and a
// guest keeps, creates and picks up its own map items.

#include "common/types.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

// Installers, called once each by the co-op feature install.
void InstallNoLevelSyncInParty(u64 image_base, u64 image_size);
void InstallFlagBlockGuard(u64 image_base, u64 image_size);
void InstallFloorGuard(u64 image_base, u64 image_size);
void InstallMemberPacketGuard(u64 image_base, u64 image_size);
void InstallSolidNpcsInParty(u64 image_base, u64 image_size);
void InstallSharedLoot(u64 image_base, u64 image_size);

// Handlers of the guard hooks.
void KeepPartyGuestsLevel(u64 site_id, GuestRegisterSnapshot* regs);
void GuardFlagValueFirstBlock(u64 site_id, GuestRegisterSnapshot* regs);
void GuardFlagValueSecondBlock(u64 site_id, GuestRegisterSnapshot* regs);
void ClearFloorThatIsGone(u64 site_id, GuestRegisterSnapshot* regs);
void ClearQueriedFloorThatIsGone(u64 site_id, GuestRegisterSnapshot* regs);
void ClearContactObjectThatIsGone(u64 site_id, GuestRegisterSnapshot* regs);
bool SkipSecondCopyReceive(u64 site_id, GuestRegisterSnapshot* regs);
void KeepNpcsSolidForPartyGuests(u64 site_id, GuestRegisterSnapshot* regs);

// Handlers of the loot and echo hooks.
void NoteAddDevor(u64 site_id, GuestRegisterSnapshot* regs);
void MenusTreatPartyGuestsAsHosts(u64 site_id, GuestRegisterSnapshot* regs);
void IgnorePartyMapItemSync(u64 site_id, GuestRegisterSnapshot* regs);
void CreateMapItemsForPartyGuest(u64 site_id, GuestRegisterSnapshot* regs);
void CreateMapItemsInJoinedSession(u64 site_id, GuestRegisterSnapshot* regs);
void GiveMapItemsAHandleInJoinedSession(u64 site_id, GuestRegisterSnapshot* regs);
void GiveDropsAHandle(u64 site_id, GuestRegisterSnapshot* regs);
void LetPartyGuestPickUpMapItems(u64 site_id, GuestRegisterSnapshot* regs);

/// The block a missing flag block reads as (65536 zero bytes).
u64 MissingFlagBlockAddress();
/// The NPC parameter record given in place of a wandering one.
u64 NoWanderNpcParamAddress();

} // namespace Core::Quillmoor::Coop
