#pragma once

// What a party guest's world keeps of its own beside the host's: lamps that
// any member lit are lit here too and stay lit when the game registers a
// map's lamps again; flags and event ends that another player's game sends
// keep this world's value where they belong to each player; before the game
// creates a map's items a guest's own pickups, the host's map state and the
// session's world changes are set, and a save slot that now holds another
// character starts with clean lists; NPC gifts, NPC death drops and held boss
// rewards reach a guest through the game's own item-lot award routine. Beside
// them the search of the game's loaded parameter tables by type name.
//
// Everything runs on the game's thread; game routines are called only after
// their class-table check or the comparison of their first bytes.

#include <atomic>
#include <span>
#include <string_view>

#include "common/types.h"
#include "model/rules/map_items.h"

namespace Core {
struct GuestRegisterSnapshot;
}

namespace Core::Quillmoor::Coop {

// ---- Loaded parameter tables ----------------------------------------------------

inline constexpr u64 kParamRepositoryPlace = 0x5540340;
inline constexpr u64 kParamRepositoryBytes = 8192;

// FindLoadedParam (type name -> table, 0 when none) is declared with the flag store.

/// The flag the game sets once the item lot was taken: the u32 at byte 128 of
/// the lot's row of "ITEMLOT_PARAM_ST"; 0 for lot 0 or below, a missing or
/// unreadable table, or no such row.
s32 ItemLotFlag(s32 item_lot);

// ---- Lamps ---------------------------------------------------------------------

inline constexpr u64 kLampLightRoutine = 0x146CE10;
inline constexpr u64 kLampRegistrationStartSite = 0x146DB21;
inline constexpr u64 kLampRegistrationEndSite = 0x146DC0B;
/// The game's lamp routine: (lamp id, 0, 0, 0) lights the lamp.
using LampLightRoutine = void (*)(s32 lamp, u64, u64, u64);

// ListLamps (lights each lamp through the game's routine) is declared with the flag store.

/// Clears the current map's light requests whose lamp is still unlit.
void ClearLightRequestsThatLitNothing();
/// The two register-editing hooks around the game's lamp registration ("lamp registration").
void InstallLampsStayLitAtRegistration(u64 image_base, u64 image_size);
void NoteLampFlagsBeforeRegistration(u64 site_id, GuestRegisterSnapshot* snapshot);
void KeepLampLitAfterRegistration(u64 site_id, GuestRegisterSnapshot* snapshot);

// ---- Local flags against other players -----------------------------------------------

inline constexpr u64 kRemoteSetFlagSite = 0x17C0565;
inline constexpr u64 kRemoteEndEventSite = 0x17C0901;

/// The two register-editing hooks where the game applies another player's
/// flag or event end ("keep local flags").
void InstallKeepLocalFlags(u64 image_base, u64 image_size);
void KeepLocalFlagsFromOthers(u64 site_id, GuestRegisterSnapshot* snapshot);
void KeepLocalEventsFromOthers(u64 site_id, GuestRegisterSnapshot* snapshot);

// ---- NPC gifts, death drops and held boss items ------------------------------------------

inline constexpr u64 kAwardItemLotRoutine = 0x17DDC50;
/// The game's award routine: (item man, item lot, 0).
using AwardItemLotRoutine = void (*)(u64 item_man, s32 item_lot, u32 zero);
inline constexpr s64 kNpcGiftDelayNs = 2'000'000'000;
inline constexpr s64 kBossItemDelayNs = 8'000'000'000;
inline constexpr s64 kDeathDropEveryMs = 2000;

/// Holds the gift for 2 s unless one with the same trigger is held.
void QueueGuestNpcGift(const NpcGift& gift);
/// Gives the held gifts that are due at `now_ns` (steady clock).
void GiveDueNpcGifts(s64 now_ns);
/// Every frame: the drops of NPCs whose death flag is on, once per save slot.
void GiveNpcDeathDrops(bool active, u32 packed_map);
/// Every frame: the due NPC gifts, then the due held boss items.
void GiveDeferredBossItems();
/// The function-override hook at the award routine ("boss items").
void InstallDeferredBossItems(u64 image_base, u64 image_size);
bool HoldGuestBossItem(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// Held gifts and boss items (tests look, the lifecycle may empty them).
std::size_t HeldNpcGifts();
std::size_t HeldBossItems();
/// Forgets the held items, the given drops and their clocks (tests).
void ResetItemLots();

// ---- Guest pickups before map items ---------------------------------------------------

/// Before each creation of a map's items (game thread).
void SetGuestPickupsBeforeMapItems();
/// Forgets the trip load and the 5 s clock of the slot pass (tests).
void ResetMapItemsPass();

/// Where neighbours that land later connect; an empty entry does nothing.
struct MapItemSeams {
    /// This load does not take the server's resume point.
    void (*refuse_server_resume_point)() = nullptr;
};
extern MapItemSeams map_item_seams;

} // namespace Core::Quillmoor::Coop
