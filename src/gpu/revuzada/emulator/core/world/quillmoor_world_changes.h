#pragma once

// What other party members changed in their worlds, written into this game:
// the shared flags the party's log delivered, the team's ritual altar
// records, the chalices an emptied altar owes this player, and the host's
// map state applied on a guest. Beside them the game side of the ritual
// altars: their records in the event flags, the live altar objects, the
// chalice item and the altar a load builds. Everything runs on the game's
// thread.

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "model/party/trade_items.h"
#include "model/party/altar_records.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

// ---- Party world changes -------------------------------------------------------

/// Gives owed chalices back, applies the team's altar records and reloads the
/// altars whose record changed (while `shares`), and writes the party's
/// shared flags (while `shares`; else they wait in `flags_to_set`).
void SetPartyWorldChanges(bool shares);
/// Writes the 750-byte record into the 6000 flags from `first` (every flag,
/// also those already equal), timing the write in `altar_written_ms`.
void WriteAltarFlags(s32 first, std::span<const u8> record);
/// Clears the set flags of the altar's two dungeon runs; how many it cleared.
u32 ClearAltarDungeon(s32 altar);

/// Steady ms of the latest altar record write; starts long ago.
extern std::atomic<s64> altar_written_ms;
/// Chalice goods ids owed to this player, under `altar_chalices_mutex`.
extern std::mutex altar_chalices_mutex;
extern std::vector<s32> altar_chalices_owed;
/// Due steady ns of the altars to reload (game thread).
extern std::map<s32, s64> altar_reloads;
/// The altar pick and the removal memory, under `chalice_altar_mutex`.
extern std::mutex chalice_altar_mutex;
extern ChaliceAltarPick chalice_altar_pick;
extern AltarRemovals altar_removals;
/// The results of the two "new character" reset registrations.
extern const bool chalice_altar_reset_registered;
extern const bool altar_removals_reset_registered;

/// A chalice as the trade's inventory routines take it: one of the goods.
QuillmoorCoop::TradeItem ChaliceItem(s32 goods);
/// The player holds key goods 6100 to 6599 with a count above 0.
bool HoldsAChalice();
/// Gives the chalice through the trade's item routines, with the game's item
/// popup, when the player holds none of it; false when it held one already.
bool GiveChalice(s32 goods);

// ---- Host map state ----------------------------------------------------------------

inline constexpr std::size_t kMapStateFlags = 10000;
inline constexpr std::size_t kMapStateBytes = kMapStateFlags / 8;

/// The host's side: every 3 s while sharing, its current map's 10000 flags
/// from the flag store to the party's log.
void SnapshotHostMapState(bool shares);
/// The guest's side: the host's state of this map written where the flag's
/// row takes the host's map; the number of flags changed.
u64 ApplyHostMapState();

struct LocalMapState {
    u32 map = 0;
    std::vector<u8> bytes;
};
/// The host's last snapshot, under `map_state_mutex`.
extern std::mutex map_state_mutex;
extern LocalMapState local_map_state;
/// Lets the next snapshot run at once (tests).
void ResetHostMapStateClock();

// ---- Ritual altars -------------------------------------------------------------------

inline constexpr u64 kAltarObjectsPlace = 0x553E9E8;
inline constexpr u64 kAltarReloadRoutine = 0x1AA40E0;
inline constexpr u64 kAltarEmptyRoutine = 0x1AA54D0;
inline constexpr u64 kAltarStateOffset = 0x108;
inline constexpr u64 kAltarStateBytes = 0x270;
inline constexpr u64 kAltarStatusOffset = 0x25C;
inline constexpr u64 kChaliceViewPickSite = 0x13BEB4D;
inline constexpr s32 kCurrentAltarFirstFlag = 92900000;
inline constexpr s32 kAltarPickFirstFlag = 9020;
inline constexpr s32 kAltarOpenFlag = 5001;

/// The first flag of the altar's record.
constexpr s32 AltarFirstFlag(s32 altar) {
    return kAltarFirstFlag + 100000 * altar;
}

/// The altar's live state block, none when it cannot be found.
std::optional<u64> RitualAltarState(s32 altar);
/// The live altar's status word (0 when unreadable); none without an altar.
std::optional<u32> RitualAltarStatus(s32 altar);
void ReloadRitualAltar(s32 altar);
void EmptyRitualAltar(s32 altar);
/// Gives the player the chalice that opens a team altar's dungeon.
void GiveAltarChalice(s32 altar);
void NoteAltarWarp(s32 altar);
/// The register-editing hook at the chalice view's pick read.
void InstallChaliceAltarPick(u64 image_base, u64 image_size);
void PickChaliceAltarAtLoad(u64 site_id, GuestRegisterSnapshot* snapshot);
/// Every frame, at most once a second: picks, removals and repairs.
void KeepRitualAltarsWhole();
void RepairRitualAltars();
/// After changes of the current altar record's flags.
void ShareRitualAltarRecord(u64 changes);
std::optional<s32> CurrentRitualAltar();
/// Puts the once-a-second clock back (tests).
void ResetRitualAltarClock();

} // namespace Core::Quillmoor::Coop
