// Item lots for a party guest: the search of the game's loaded parameter
// tables, the item-lot flag of a lot, NPC gifts held 2 s after the talk that
// triggered them, the drops of NPCs whose death flag turned on, and a guest's
// boss reward held 8 s off the game's boss-clear award, each given through
// the game's own award routine.

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "model/party/trade_items.h"
#include "model/rules/coop_sites.h"
#include "model/rules/flag_table.h"
#include "model/rules/param_edits.h"
#include "model/rules/search_caches.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

namespace {

// ---- Parameter tables ----

constexpr u64 kParamLinkOffset = 0x70;
// Ends right after the pointer at kParamLinkOffset: 0x70 + 8 = 120, so one readability check
// covers the link that is read next.
constexpr u64 kParamLinkBytes = 120;
constexpr u64 kParamHeaderBytes = 64;
constexpr u64 kParamEntryBytes = 24;
constexpr u64 kItemLotFlagField = 128;
// Ends right after the flag field (128 + 4 = 132), so only the part of a row up to its flag has to
// be readable.
constexpr u64 kItemLotRowBytes = 132;
constexpr std::string_view kItemLotParam = "ITEMLOT_PARAM_ST";

// Held through a whole search in FindLoadedParam, so the slot lookup, the scan and the update of
// the cache are one step.
std::mutex loaded_param_slots_mutex;
LoadedParamSlots loaded_param_slots; // loaded_param_slots_mutex

/// The table behind the slot at this offset when it is of the type and its
/// header and row entries can be read, else 0.
u64 ParamTableAtSlot(u64 repository, u64 offset, std::string_view type_name) {
    // The table lies three pointers away: the slot leads to a record, the record's link to a
    // holder, the holder's link to the table. Each stage is checked before the next is read,
    // because the search also tries slots that may hold something else.
    const u64 record = ReadPointer(repository + offset);
    if (record == 0 || !HasMemoryAccess(record, kParamLinkBytes, MemoryProt::Read)) {
        return 0;
    }
    const u64 holder = ReadPointer(record + kParamLinkOffset);
    if (holder == 0 || !HasMemoryAccess(holder, kParamLinkBytes, MemoryProt::Read)) {
        return 0;
    }
    const u64 table = ReadPointer(holder + kParamLinkOffset);
    std::array<u8, kParamHeaderBytes> header{};
    if (table == 0 || !ReadGameBytes(table, header.data(), header.size())) {
        return 0;
    }
    if (!IsParamOfType(header, type_name)) {
        return 0;
    }
    // A row count that runs past what can be read is no table to search.
    u16 rows = 0;
    // The row count is 16 bits wide and is widened before the product. With 100 rows, 64 + 24 *
    // 100 = 2464 bytes must be readable.
    std::memcpy(&rows, header.data() + 0x0A, sizeof(rows));
    return HasMemoryAccess(table, kParamHeaderBytes + kParamEntryBytes * u64{rows}, MemoryProt::Read) ? table : 0;
}

/// The table's header and row entries; none when its row count runs past what is readable.
std::optional<std::vector<u8>> ParamTableHead(u64 table) {
    // The count is read afresh here, since time may have passed since the table was found. Being
    // 16 bits, it bounds the copy at 64 + 24 * 65535 bytes.
    const std::optional<u16> rows = ReadGame<u16>(table + 0x0A);
    if (!rows) {
        return std::nullopt;
    }
    std::vector<u8> head(kParamHeaderBytes + kParamEntryBytes * u64{*rows});
    if (!ReadGameBytes(table, head.data(), head.size())) {
        return std::nullopt;
    }
    return head;
}

// ---- Held items ----

struct HeldNpcGift {
    NpcGift gift;
    // On the SteadyNanoseconds clock, as is the due time of a held boss item; comparing it with
    // wall time would be meaningless.
    s64 due_ns = 0;
};
struct HeldBossItem {
    s32 item_lot = 0;
    s64 due_ns = 0;
};

// Guards both lists. It is not recursive, so the givers move the due entries out and release it
// before they award anything or call each other.
std::mutex deferred_item_lots_mutex;
std::vector<HeldNpcGift> held_npc_gifts;        // deferred_item_lots_mutex
std::vector<HeldBossItem> deferred_item_lots;   // deferred_item_lots_mutex

/// Set for exactly the length of an award call made here.
thread_local bool awarding_item_lot = false;

// Turned on only after the hook went in. From then on CheckedAwardRoutine accepts a start that
// differs from the game's bytes, because the hook has changed them.
bool boss_items_hook_in = false;

// Death drops (game thread).
std::vector<s32> death_drops_given;
// ResetItemLots puts the same -2 back, so the next pass that sees another slot starts with an
// empty list.
s32 death_drops_slot = -2;
// Empty until a pass has found the player's items readable; an empty value means the next pass
// need not wait.
std::optional<s64> death_drops_checked_ms;

constexpr std::array<u8, 10> kAwardRoutineStart{0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56, 0x41, 0x55};
constexpr u64 kBossItemsReach = 10;

/// The item man when it has the game's class, else 0.
u64 UsableItemMan(std::string_view caller) {
    const u64 base = MemoryPatcher::g_eboot_address;
    // The 8 is the width of the pointer read below, which must lie wholly inside the image.
    if (base == 0 || MemoryPatcher::g_eboot_image_size < kItemManagerPlace + 8) {
        return 0;
    }
    const u64 man = ReadPointer(base + kItemManagerPlace);
    return man != 0 && HasVtable(man, kItemManagerVtable, caller) ? man : 0;
}

/// The award routine when it begins as the game's does (or behind our own hook).
AwardItemLotRoutine CheckedAwardRoutine() {
    const u64 base = MemoryPatcher::g_eboot_address;
    if (base == 0 || MemoryPatcher::g_eboot_image_size < kAwardItemLotRoutine + kAwardRoutineStart.size()) {
        return nullptr;
    }
    std::array<u8, kAwardRoutineStart.size()> start{};
    // Bytes that cannot be read refuse the routine even with our hook in; only a mismatch is
    // excused by the hook.
    if (!ReadGameBytes(base + kAwardItemLotRoutine, start.data(), start.size()) ||
        (start != kAwardRoutineStart && !boss_items_hook_in)) {
        return nullptr;
    }
    return reinterpret_cast<AwardItemLotRoutine>(base + kAwardItemLotRoutine);
}

/// The item man and the award routine, both checked; none (an Error line
/// naming the lot) when either is not the game's.
struct ItemLotAward {
    u64 man = 0;
    AwardItemLotRoutine routine = nullptr;
};
std::optional<ItemLotAward> ReadyItemLotAward(std::string_view what, s32 item_lot) {
    // The man is checked before the routine, so a refused award logs one cause: the first that
    // failed.
    const u64 man = UsableItemMan(what);
    if (man == 0) {
        LOG_ERROR("Debug", "Quillmoor party: no item man for {} {}", what, item_lot);
        return std::nullopt;
    }
    const AwardItemLotRoutine routine = CheckedAwardRoutine();
    if (routine == nullptr) {
        LOG_ERROR("Debug", "Quillmoor party: the item-lot award routine is not the game's; {} {} not given", what,
                  item_lot);
        return std::nullopt;
    }
    return ItemLotAward{man, routine};
}

/// Awards the lot with the marker set, so that the hook lets the call through.
void AwardItemLot(const ItemLotAward& award, s32 item_lot) {
    // The hook runs on this thread inside the call below and reads the marker there. Without it,
    // HoldGuestBossItem would judge our own award as if the game had made it.
    awarding_item_lot = true;
    award.routine(award.man, item_lot, 0);
    awarding_item_lot = false;
}

/// The game word at the address minus the image base; 0 when it cannot be read.
u64 GameWordMinusBase(u64 address) {
    const std::optional<u64> value = ReadGame<u64>(address);
    // The subtraction is unsigned: a word below the image base wraps to a huge offset instead of
    // going negative.
    return value ? *value - MemoryPatcher::g_eboot_address : 0;
}

} // namespace

// ---- Parameter tables --------------------------------------------------------------

u64 FindLoadedParam(std::string_view type_name) {
    const TickStepTimer timer("FindLoadedParam");
    const u64 base = MemoryPatcher::g_eboot_address;
    if (base == 0 || MemoryPatcher::g_eboot_image_size < kParamRepositoryPlace + 8) {
        return 0;
    }
    const u64 repository = ReadPointer(base + kParamRepositoryPlace);
    if (repository == 0 || !HasMemoryAccess(repository, kParamRepositoryBytes, MemoryProt::Read)) {
        return 0;
    }
    const std::lock_guard lock(loaded_param_slots_mutex);
    // The remembered slot only saves time. The table behind it is read and checked again on every
    // call, so a table that has moved or gone is noticed, and the full scan below takes over.
    if (const std::optional<u64> slot = loaded_param_slots.Slot(type_name)) {
        if (const u64 table = ParamTableAtSlot(repository, *slot, type_name)) {
            return table;
        }
    }
    // Slots are pointer sized, hence steps of 8. The first table of the type wins and its offset
    // is remembered for the next call.
    for (u64 offset = 0; offset < kParamRepositoryBytes; offset += 8) {
        if (const u64 table = ParamTableAtSlot(repository, offset, type_name)) {
            loaded_param_slots.Found(type_name, offset);
            return table;
        }
    }
    // Nothing is recorded for a miss, so asking for a type that is not loaded costs the full scan
    // each time.
    return 0;
}

// The lot's event flag, found through the loaded table's row for the lot. Zero covers both a row
// without a flag and any step that could not be read, so callers test for 1 or more before they
// ask about the flag.
s32 ItemLotFlag(s32 item_lot) {
    if (item_lot <= 0) {
        return 0;
    }
    const u64 table = FindLoadedParam(kItemLotParam);
    if (table < kPointerFloor) {
        return 0;
    }
    const std::optional<std::vector<u8>> head = ParamTableHead(table);
    if (!head) {
        return 0;
    }
    const std::optional<u64> row = FindParamRow(*head, item_lot);
    // The row offset comes from game memory; a sum smaller than the table address means that the
    // addition wrapped around.
    if (!row || table + *row < table) {
        return 0;
    }
    std::array<u8, kItemLotRowBytes> data{};
    if (!ReadGameBytes(table + *row, data.data(), data.size())) {
        return 0;
    }
    u32 flag = 0;
    std::memcpy(&flag, data.data() + kItemLotFlagField, sizeof(flag));
    // A stored value above 0x7FFFFFFF turns negative here and so fails the callers' test for 1 or
    // more.
    return static_cast<s32>(flag);
}

// ---- NPC gifts --------------------------------------------------------------------------

void QueueGuestNpcGift(const NpcGift& gift) {
    {
        const std::lock_guard lock(deferred_item_lots_mutex);
        // One gift per trigger is held at a time. A repeat while the first still waits is ignored
        // and does not move its due time; once the first has been taken out, the same trigger can
        // be queued again.
        const bool held = std::any_of(held_npc_gifts.begin(), held_npc_gifts.end(),
                                      [&](const HeldNpcGift& h) { return h.gift.trigger == gift.trigger; });
        if (held) {
            return;
        }
        held_npc_gifts.push_back({gift, SteadyNanoseconds() + kNpcGiftDelayNs});
    }
    LOG_INFO("Debug", "Quillmoor party: the guest's talk set NPC gift trigger {}: item lot {} next", gift.trigger,
             gift.item_lot);
}

// Works in two phases: due gifts leave the list under the lock, then each is awarded without it.
// Gifts come out in the order they were queued, not by due time.
void GiveDueNpcGifts(s64 now_ns) {
    std::vector<NpcGift> due;
    {
        const std::lock_guard lock(deferred_item_lots_mutex);
        auto keep = held_npc_gifts.begin();
        // Compacts in place, with keep trailing it. For due times 5, 9, 7 and now 7, the first and
        // third go to due, 9 slides to the front and the erase cuts the two left-over places.
        for (auto it = held_npc_gifts.begin(); it != held_npc_gifts.end(); ++it) {
            if (it->due_ns <= now_ns) {
                due.push_back(it->gift);
            } else {
                *keep++ = *it;
            }
        }
        held_npc_gifts.erase(keep, held_npc_gifts.end());
    }
    for (const NpcGift& gift : due) {
        const std::optional<ItemLotAward> award = ReadyItemLotAward("NPC gift item lot", gift.item_lot);
        if (!award) {
            // The gift has already left the list, so it is not tried again.
            continue; // dropped
        }
        const s32 lot_flag = ItemLotFlag(gift.item_lot);
        // A lot without a flag counts as off, without asking the flag store.
        const bool on = lot_flag >= 1 && EventFlagOn(lot_flag);
        // This comes before the award, so that the game's routine runs with the lot's flag already
        // off.
        if (ClearsNpcGiftLotFlag(lot_flag, on)) {
            SetEventFlag(lot_flag, false);
            LOG_INFO("Debug", "Quillmoor party: NPC gift item lot {}: its flag {} was the host's; cleared for the "
                              "guest's own",
                     gift.item_lot, lot_flag);
        }
        AwardItemLot(*award, gift.item_lot);
        // Done after the award. Kind 0 turns its trigger off again, kind 2 turns on a further
        // flag, and other kinds leave the flags as they are.
        if (gift.kind == 0) {
            SetEventFlag(gift.trigger, false);
        } else if (gift.kind == 2) {
            SetEventFlag(gift.extra, true);
        }
        LOG_INFO("Debug", "Quillmoor party: gave the guest its NPC gift, item lot {} (trigger {})", gift.item_lot,
                 gift.trigger);
    }
}

// ---- NPC death drops ------------------------------------------------------------------------

void GiveNpcDeathDrops(bool active, u32 packed_map) {
    const s32 slot = character_slot.load();
    // This stands before the role check, so an inactive call or a change of character empties the
    // list whatever the role. Going from slot 0 to slot 1, the new character can get drops the old
    // one already had.
    if (!active || slot != death_drops_slot) {
        death_drops_slot = slot;
        death_drops_given.clear();
    }
    if (!active || !IsPartyGuestRole()) {
        return;
    }
    const s64 now = SteadyMilliseconds();
    if (death_drops_checked_ms && now - *death_drops_checked_ms < kDeathDropEveryMs) {
        return;
    }
    if (GetLocalPlayer() < kPointerFloor || !PlayerItemsReadable()) {
        return;
    }
    // Stamped only after the items proved readable; a pass that returned above is tried again at
    // the next call instead of after the whole interval.
    death_drops_checked_ms = now;
    for (const NpcDeathDrop& drop : NpcDeathDrops()) {
        if (drop.map != packed_map) {
            continue;
        }
        const s32 lot_flag = ItemLotFlag(drop.item_lot);
        bool lot_on = false;
        bool hosts = false;
        if (lot_flag >= 1) {
            lot_on = EventFlagOn(lot_flag);
            // Asked as though the flag were on; the answer is acted on below only together with
            // lot_on.
            hosts = ClearsNpcGiftLotFlag(lot_flag, true);
        }
        // An item of 0 means there is nothing to look for among the player's goods, so it counts
        // as not held.
        const bool held =
            drop.item != 0 &&
            TradeHeld({QuillmoorCoop::TradeItemKind::Goods, static_cast<u32>(drop.item), 0, {}, {}}) >= 1;
        const bool dead = EventFlagOn(drop.death_flag);
        const bool done = std::find(death_drops_given.begin(), death_drops_given.end(), drop.death_flag) !=
                          death_drops_given.end();
        if (!GivesNpcDeathDrop(drop, true, packed_map, dead, lot_on, hosts, held, done)) {
            continue;
        }
        // The same two checks as ReadyItemLotAward but without its Error lines, because a failure
        // here would come round again at each pass.
        const u64 man = UsableItemMan("NPC death drop item lot");
        const AwardItemLotRoutine routine = man == 0 ? nullptr : CheckedAwardRoutine();
        if (routine == nullptr) {
            return; // the rest wait for the next pass
        }
        // Noted before the award, so later passes see this death flag as done until the list is
        // cleared. The flag is the key, not the lot.
        death_drops_given.push_back(drop.death_flag);
        if (lot_on && hosts) {
            SetEventFlag(lot_flag, false);
        }
        AwardItemLot({man, routine}, drop.item_lot);
        LOG_INFO("Debug", "Quillmoor party: NPC death flag {} on (map {:#x}); gave the guest its drop, item lot {} "
                          "(its flag {} {})",
                 drop.death_flag, packed_map, drop.item_lot, lot_flag,
                 !lot_on ? "off" : (hosts ? "was the host's" : "on"));
    }
}

// ---- Held boss items --------------------------------------------------------------------------

void GiveDeferredBossItems() {
    // Takes out the due boss items, gives the due NPC gifts, then awards the boss items.
    std::vector<s32> due;
    {
        const std::lock_guard lock(deferred_item_lots_mutex);
        const s64 now = SteadyNanoseconds();
        auto keep = deferred_item_lots.begin();
        for (auto it = deferred_item_lots.begin(); it != deferred_item_lots.end(); ++it) {
            if (it->due_ns <= now) {
                due.push_back(it->item_lot);
            } else {
                *keep++ = *it;
            }
        }
        deferred_item_lots.erase(keep, deferred_item_lots.end());
    }
    // Must stay outside the block above: GiveDueNpcGifts locks the same mutex, and locking it
    // twice on one thread would hang.
    GiveDueNpcGifts(SteadyNanoseconds());
    for (const s32 lot : due) {
        const std::optional<ItemLotAward> award = ReadyItemLotAward("held boss item lot", lot);
        if (!award) {
            continue; // dropped
        }
        AwardItemLot(*award, lot);
        LOG_INFO("Debug", "Quillmoor party: gave the guest's held boss item lot {}", lot);
    }
}

void InstallDeferredBossItems(u64 image_base, u64 image_size) {
    // Without a party controller no hook is placed, and CheckedAwardRoutine goes on demanding the
    // game's own bytes.
    if (!party_controller.has_value()) {
        return;
    }
    const CoopSite* row = FindCoopSite("award item lot");
    bool in = false;
    // The site row must name the very offset used here; otherwise its expected bytes would
    // describe another place than the one being hooked.
    if (row != nullptr && row->offset == kAwardItemLotRoutine && image_size >= kAwardItemLotRoutine + kBossItemsReach) {
        const std::vector<u8> expected = HexBytes(row->original);
        in = InstallCoopHook(image_base + kAwardItemLotRoutine, expected, 0, HoldGuestBossItem);
    }
    if (!in) {
        LOG_ERROR("Debug", "Quillmoor boss item hook unavailable; a guest's boss item dialog may leave it stuck");
        coop_features.Skipped("boss items", SiteFailure(image_base, image_size, kAwardItemLotRoutine));
        return;
    }
    boss_items_hook_in = true;
    coop_features.On("boss items");
}

// Runs at the entry of the award routine. False lets the award go ahead; true means the lot was
// queued here, and GiveDeferredBossItems gives it later.
bool HoldGuestBossItem(u64, const GuestRegisterSnapshot* snapshot) {
    // Our own awards, and a member kill's drop, go through as they are.
    if (awarding_item_lot || giving_deferred_item_lot || snapshot == nullptr) {
        return false;
    }
    // At a routine's entry the stack pointer is at the return address, so this offset tells which
    // place in the game asked for the award. The decision to hold rests on it.
    const u64 caller_offset = GameWordMinusBase(snapshot->rsp);
    // The second argument arrives in rsi, of which only the low 32 bits count: 0xFFFFFFFF becomes
    // -1, for which ItemLotFlag gives 0.
    const s32 lot = static_cast<s32>(static_cast<u32>(snapshot->rsi));
    const s32 lot_flag = ItemLotFlag(lot);
    // The flag lookup and the two further stack words serve this line alone; they have no part in
    // the decision below.
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        const bool on = lot_flag > 0 && EventFlagOn(lot_flag);
        LOG_INFO("Debug",
                 "Quillmoor party: item lot {} awarded from eboot+{:#x} (callers eboot+{:#x} eboot+{:#x}), its flag {} {}",
                 lot, caller_offset, GameWordMinusBase(snapshot->rsp + 8), GameWordMinusBase(snapshot->rsp + 16),
                 lot_flag, on ? "on" : "off");
    }
    if (!DefersItemLotAward(party_controller.has_value(), IsPartyGuestRole(), caller_offset)) {
        return false;
    }
    {
        const std::lock_guard lock(deferred_item_lots_mutex);
        // No test for duplicates, unlike the NPC gifts: a lot held twice is given twice.
        deferred_item_lots.push_back({lot, SteadyNanoseconds() + kBossItemDelayNs});
    }
    LOG_INFO("Debug", "Quillmoor party: guest's boss item lot {} held until the boss clear ends", lot);
    return true;
}

// Counts gifts that are due but not yet taken out as well.
std::size_t HeldNpcGifts() {
    const std::lock_guard lock(deferred_item_lots_mutex);
    return held_npc_gifts.size();
}

std::size_t HeldBossItems() {
    const std::lock_guard lock(deferred_item_lots_mutex);
    return deferred_item_lots.size();
}

// Drops what is held without giving it. The remembered table slots stay, since each use checks
// them again. The death-drop state has no lock and belongs to the game thread.
void ResetItemLots() {
    {
        const std::lock_guard lock(deferred_item_lots_mutex);
        held_npc_gifts.clear();
        deferred_item_lots.clear();
    }
    death_drops_given.clear();
    death_drops_slot = -2;
    death_drops_checked_ms.reset();
}

} // namespace Core::Quillmoor::Coop
