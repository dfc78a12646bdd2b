#pragma once

// Map items, NPC gifts and death drops, warp points, the headstones' travel
// flags and the multiplayer walls (fog walls) the co-op layer turns off: pure
// rules and game-data tables for the hooks of map items, item lots, NPC talk,
// lamp travel and walls.

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "common/types.h"
#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

/// An NPC's gift: the talk flag that gives it, the item lot, and what follows
/// the award (kind 0 with the trigger, kind 2 with `extra`).
struct NpcGift {
    s32 trigger = 0;
    s32 item_lot = 0;
    s32 kind = 0;
    s32 extra = 0;

    bool operator==(const NpcGift&) const = default;
};
std::span<const NpcGift> NpcGifts();

/// A drop that an NPC's death gives (the game side's table).
struct NpcDeathDrop {
    s32 death_flag = 0;
    s32 item_lot = 0;
    u32 map = 0;  ///< packed map id, 0 for any map
    s32 item = 0; ///< an item of the drop that a trade may hold, 0 for none
};
/// The 13 NPC death drops a party guest gets itself, in the game side's order.
std::span<const NpcDeathDrop> NpcDeathDrops();

inline constexpr std::size_t kSoloMapItemRecordSize = 5530;
/// The session's map-item record for a guest that handles its map items alone:
/// all zero but the int32 -1 at byte 152 and the byte 1 at 5522. Read-only.
std::span<const u8> SoloMapItemStandIn();

inline bool GuestHandlesMapItemsAlone(bool on) {
    return on;
}

/// 0 makes the game side drop the map item packet.
inline u32 MapItemPacketHeaderSeen(u32 header, bool ignore) {
    return ignore ? 0 : header;
}

/// The game's item-lot award call site (return address minus the image base).
inline constexpr u64 kItemLotAwardSite = 0x132E4B5;
inline bool DefersItemLotAward(bool on, bool guest, u64 site) {
    return on && guest && site == kItemLotAwardSite;
}

inline bool MenuSeesAClient(bool host, bool on) {
    return on && !host;
}

std::optional<NpcGift> NpcGiftFor(s32 flag);
std::optional<s32> NpcGiftLot(s32 flag);
bool GivesGuestNpcGift(bool in_session, bool guest_talk, s32 flag);
/// `was_hosts`: the drop's lot flag is the host's world's; `given`: already given in this slot.
bool GivesNpcDeathDrop(const NpcDeathDrop& drop, bool on, u32 packed_map, bool dead, bool lot_flag_on, bool was_hosts,
                       bool trade_holds, bool given);

/// An 8-byte RIP-relative load (displacement at bytes 4-7) copied to `new_place`
/// so that it reads `target`; none when the target is out of a 32-bit
/// displacement's reach from there.
std::optional<std::array<u8, 8>> RetargetRipLoad(std::span<const u8, 8> bytes, u64 new_place, u64 target);

/// Area (id / 100000) in the top byte, block ((id / 10000) mod 10) in the next.
u32 PackedMapOfWarpPoint(s32 id);
bool IsHeadstoneTravelFlag(s32 flag);
/// The warp point a headstone travel request leads to.
s32 HeadstoneWarpPoint(s32 flag);

inline bool GuestMakesItsOwnLampTrip(bool on, PartyRole role) {
    return on && role == PartyRole::Guest;
}

/// (wall id, wall id + 2000) of the 18 multiplayer walls.
std::span<const std::pair<s32, s32>> MultiplayerWalls();

} // namespace Core::Quillmoor
