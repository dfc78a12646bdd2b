/*
 * Writes the party's world changes into the running game through its event flags.
 * SetPartyWorldChanges is the entry point: it returns owed chalices, applies the altar records
 * taken from TakeAltarRecords, reloads altars whose delay has passed, and then drains
 * flags_to_set. An altar record is compared with the one already in the flags before a write, a
 * dungeon clear or a reload follows. Separately, SnapshotHostMapState packs the host's current map
 * flags for the log, and ApplyHostMapState unpacks such a state with the same bit order. Lists
 * shared with other code are swapped out under their mutex and worked through after it is
 * released.
 */
#include "emulator/core/world/quillmoor_world_changes.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/rules/flag_table.h"
#include "model/rules/host_place.h"
#include "model/rules/lamps.h"

namespace Core::Quillmoor::Coop {

std::atomic<s64> altar_written_ms{-1000000000};
std::mutex altar_chalices_mutex;
std::vector<s32> altar_chalices_owed;
std::map<s32, s64> altar_reloads;
std::mutex chalice_altar_mutex;
ChaliceAltarPick chalice_altar_pick;
AltarRemovals altar_removals;

// Tied to a new character only, so joining or leaving a party does not trigger this reset.
const bool chalice_altar_reset_registered =
    RegisterLifecycleReset("chalice altar pick", {Lifecycle::NewCharacter}, [] {
        const std::lock_guard lock(chalice_altar_mutex);
        chalice_altar_pick.Reset();
    });
const bool altar_removals_reset_registered =
    RegisterLifecycleReset("altar removals", {Lifecycle::NewCharacter}, [] {
        const std::lock_guard lock(chalice_altar_mutex);
        altar_removals.Reset();
    });

std::mutex map_state_mutex;
LocalMapState local_map_state;

QuillmoorCoop::TradeItem ChaliceItem(s32 goods) {
    return {QuillmoorCoop::TradeItemKind::Goods, static_cast<u32>(goods), 1, {}, {}};
}

bool HoldsAChalice() {
    const std::vector<HeldGoods> held = HeldKeyGoods();
    return std::any_of(held.begin(), held.end(),
                       [](const HeldGoods& goods) { return IsChaliceGoods(goods.goods) && goods.count > 0; });
}

bool GiveChalice(s32 goods) {
    const QuillmoorCoop::TradeItem chalice = ChaliceItem(goods);
    if (TradeHeld(chalice) != 0) {
        return false;
    }
    AddTradeItems(std::span(&chalice, 1), ItemPopup::Show);
    return true;
}

namespace {

constexpr s64 kAltarReloadAfterNs = 3'000'000'000;
constexpr s64 kMapStateEveryNs = 3'000'000'000;
constexpr s32 kDungeonRunFlags = 10000;
constexpr std::array<s32, 2> kDungeonRuns{14000000, 54000000};

// Empty means no snapshot has been tried yet, so the next one is not held back by the interval.
std::optional<s64> map_state_last_ns;

/// "{:02X} {:02X} {:02X} {:02X}, channel {}" of a record's first eight bytes.
std::string WorldChangesRecordHead(std::span<const u8> record) {
    // Zero-filled, so a record shorter than eight bytes prints zeros for the rest instead of
    // reading past its end.
    std::array<u8, 8> head{};
    std::copy_n(record.begin(), std::min<std::size_t>(record.size(), head.size()), head.begin());
    // Bytes four to seven are big-endian: 00 00 01 02 gives channel 258.
    const u32 channel = (u32{head[4]} << 24) | (u32{head[5]} << 16) | (u32{head[6]} << 8) | head[7];
    return fmt::format("{:02X} {:02X} {:02X} {:02X}, channel {}", head[0], head[1], head[2], head[3], channel);
}

/// The whole record of the altar, none when the flag manager fails at any byte.
std::optional<AltarRecord> ReadWholeAltarRecord(s32 first) {
    AltarRecord record{};
    for (std::size_t i = 0; i < record.size(); ++i) {
        // Byte i covers the eight flags from first + 8 * i. One failed read drops the whole
        // record, since a zero put in its place would pass for real flags in the comparison with
        // the team's record.
        const std::optional<u32> byte = EventFlagBits(first + static_cast<s32>(8 * i), 8);
        if (!byte) {
            return std::nullopt;
        }
        record[i] = static_cast<u8>(*byte);
    }
    return record;
}

void GiveBackAltarChalices() {
    std::vector<s32> owed;
    {
        const std::lock_guard lock(altar_chalices_mutex);
        // While the items cannot be read or added to, the debt stays in the list and the next call
        // tries again.
        if (altar_chalices_owed.empty() || !PlayerItemsReadable() || !TradeItemsCanBeAdded()) {
            return;
        }
        // Taking the list whole lets the lock go before the item routines run, and leaves nothing
        // behind to be given twice.
        owed.swap(altar_chalices_owed);
    }
    for (const s32 chalice : owed) {
        if (GiveChalice(chalice)) {
            LOG_INFO("Debug", "Quillmoor team altar: chalice {} of a cleared altar given back", chalice);
        } else {
            LOG_INFO("Debug", "Quillmoor team altar: chalice {} of a cleared altar is held already", chalice);
        }
    }
}

void LeaveOutAltarRecord(const AltarRecordNews& news) {
    LOG_WARNING("Debug", "Quillmoor team altar: {}'s record for altar {} names no dungeon ({}); left out", news.member,
                news.altar, WorldChangesRecordHead(news.record));
}

// Decides by comparing the record in this game's flags with the team's. Decision 0 leaves the
// record out, 1 means both are equal, 3 means the chalice was taken off and the altar is emptied
// here too, and any other value writes the record and schedules a reload. A bad altar number, a
// wrong record size or an unreadable own record is left out before anything is written.
void ApplyAltarRecord(const AltarRecordNews& news, s64 now_ns) {
    if (news.altar < 0 || news.altar >= kAltars || news.record.size() != kAltarRecordBytes) {
        LeaveOutAltarRecord(news);
        return;
    }
    const s32 first = AltarFirstFlag(news.altar);
    const std::optional<AltarRecord> own = ReadWholeAltarRecord(first);
    if (!own) {
        LeaveOutAltarRecord(news);
        return;
    }
    const u8 decision = TakeTeamAltarRecord(*own, news.record);
    if (decision == 0) {
        LeaveOutAltarRecord(news);
        return;
    }
    if (decision == 1) {
        LOG_INFO("Debug", "Quillmoor team altar: {}'s record for altar {} is this one's", news.member, news.altar);
        return;
    }
    WriteAltarFlags(first, news.record);
    if (decision == 3) {
        // The chalice comes from the copy read before WriteAltarFlags, because the flags no longer
        // hold it. It is paid out by GiveBackAltarChalices on a later SetPartyWorldChanges, as
        // that step runs ahead of the records.
        if (const std::optional<u32> chalice = AltarRecordChalice(*own)) {
            const std::lock_guard lock(altar_chalices_mutex);
            altar_chalices_owed.push_back(static_cast<s32>(*chalice));
        }
        const u32 cleared = ClearAltarDungeon(news.altar);
        LOG_INFO("Debug", "Quillmoor team altar: {} took the chalice off altar {}: emptied here too, its dungeon's {} "
                 "flags cleared",
                 news.member, news.altar, cleared);
        EmptyRitualAltar(news.altar);
        return;
    }
    // Overwrites an earlier due time, so a second record for the same altar within the 3 s starts
    // the wait anew and leads to one reload.
    altar_reloads[news.altar] = now_ns + kAltarReloadAfterNs;
    LOG_INFO("Debug", "Quillmoor team altar: altar {} has {}'s record ({})", news.altar, news.member,
             WorldChangesRecordHead(news.record));
}

void SetSharedFlags(bool shares) {
    std::vector<std::pair<s32, bool>> taken;
    {
        const std::lock_guard lock(flag_board_mutex);
        // The swap keeps the lock short: the flag writes below run without it, and pairs that
        // arrive meanwhile collect in the emptied list.
        taken.swap(flags_to_set);
    }
    if (taken.empty()) {
        return;
    }
    if (!shares) {
        // Put back ahead of what arrived meanwhile; a later arrival of a flag
        // still replaces its older entry.
        const std::lock_guard lock(flag_board_mutex);
        const std::vector<std::pair<s32, bool>> arrived = std::exchange(flags_to_set, std::move(taken));
        KeepFlagsToSet(arrived);
        return;
    }
    u64 writes = 0;
    for (const auto& [flag, on] : taken) {
        // Flags that SharesClearsWithParty names are written even when the game already has the
        // value; others only when it differs. The log line below can therefore report fewer writes
        // than pairs.
        if (SharesClearsWithParty(flag) || EventFlagOn(flag) != on) {
            SetEventFlag(flag, on);
            ++writes;
        }
    }
    LOG_INFO("Debug", "Quillmoor party: set {} of {} shared flags from the party", writes, taken.size());
    // A flag is already being traced, so no watch on lamp flags is added.
    if (traced_flag.has_value()) {
        return;
    }
    const bool lamps = std::any_of(taken.begin(), taken.end(), [](const std::pair<s32, bool>& pair) {
        return pair.second && LampOfActiveFlag(pair.first).has_value();
    });
    if (!lamps) {
        return;
    }
    // Read once, after the writes, and only when a lamp flag was switched on; each watch below
    // shares this store.
    const FlagStore store = ReadFlagStore();
    for (const auto& [flag, on] : taken) {
        if (on && LampOfActiveFlag(flag).has_value()) {
            WatchFlagWrites(flag, store);
        }
    }
}

} // namespace

// Bits go highest first: with record[1] = 0x41 the set bits are positions 1 and 7, so flags first
// + 9 and first + 15 go on and the other six of that byte go off.
void WriteAltarFlags(s32 first, std::span<const u8> record) {
    // Stamped before and after the loop, so the time is recent both while the flags are changing
    // and once the last one is written.
    altar_written_ms.store(SteadyMilliseconds());
    for (std::size_t i = 0; i < record.size(); ++i) {
        for (u32 position = 0; position < 8; ++position) {
            const bool on = (record[i] & (0x80u >> position)) != 0;
            SetEventFlag(first + static_cast<s32>(8 * i + position), on);
        }
    }
    altar_written_ms.store(SteadyMilliseconds());
}

u32 ClearAltarDungeon(s32 altar) {
    u32 cleared = 0;
    for (const s32 run : kDungeonRuns) {
        // For altar 2 the runs start at 14200000 and 54200000, each 10000 flags long.
        const s32 base = run + 100000 * altar;
        for (s32 offset = 0; offset < kDungeonRunFlags; offset += 8) {
            const std::optional<u32> byte = EventFlagBits(base + offset, 8);
            // A byte that cannot be read is skipped like an empty one, so the count covers only
            // flags seen as set.
            if (!byte || *byte == 0) {
                continue;
            }
            for (u32 position = 0; position < 8; ++position) {
                if ((*byte & (0x80u >> position)) != 0) {
                    SetEventFlag(base + offset + static_cast<s32>(position), false);
                    ++cleared;
                }
            }
        }
    }
    return cleared;
}

// Owed chalices are handled whether or not the world is shared. Altar records and due reloads wait
// until it is, and SetSharedFlags runs last in both cases.
void SetPartyWorldChanges(bool shares) {
    GiveBackAltarChalices();
    if (shares) {
        const s64 now_ns = SteadyNanoseconds();
        for (const AltarRecordNews& news : TakeAltarRecords()) {
            ApplyAltarRecord(news, now_ns);
        }
        for (auto it = altar_reloads.begin(); it != altar_reloads.end();) {
            if (it->second > now_ns) {
                ++it;
                continue;
            }
            const s32 altar = it->first;
            // Erased before the reload, which moves the iterator on and makes each scheduled entry
            // fire once.
            it = altar_reloads.erase(it);
            ReloadRitualAltar(altar);
            GiveAltarChalice(altar);
        }
    }
    SetSharedFlags(shares);
}

// ---- Host map state ----------------------------------------------------------------

void ResetHostMapStateClock() {
    map_state_last_ns.reset();
}

void SnapshotHostMapState(bool shares) {
    if (!shares || IsPartyGuestRole()) {
        return;
    }
    const s64 now = SteadyNanoseconds();
    if (map_state_last_ns && now - *map_state_last_ns < kMapStateEveryNs) {
        return;
    }
    // Set before the checks below, so an attempt without a usable map or flag store also waits out
    // the full interval.
    map_state_last_ns = now;
    const u32 map = PlayingMap();
    if (!IsUsablePackedMap(map)) {
        return;
    }
    const FlagStore store = ReadFlagStore();
    if (store.flags_per_block == 0) {
        return;
    }
    std::vector<u8> bytes(kMapStateBytes, 0);
    const s32 base = MapFlagBase(map);
    const FlagBlock* block = nullptr;
    for (std::size_t i = 0; i < kMapStateFlags; ++i) {
        // A flag without a location keeps its 0 bit, so the receiver sees it as off.
        const std::optional<FlagBit> at = FlagBitLocation(base + static_cast<s32>(i), store.flags_per_block);
        if (!at) {
            continue;
        }
        if (block == nullptr || block->id != at->group) {
            // The block is kept while consecutive flags stay in one group, which saves a search
            // per flag. The binary search needs store.blocks sorted by id.
            const auto found = std::lower_bound(store.blocks.begin(), store.blocks.end(), at->group,
                                                [](const FlagBlock& b, s64 id) { return s64{b.id} < id; });
            block = found != store.blocks.end() && s64{found->id} == at->group ? &*found : nullptr;
            if (block == nullptr) {
                continue;
            }
        }
        if (at->byte < block->bytes.size() && (block->bytes[at->byte] & at->mask) != 0) {
            // Flag base + 10 lands in byte 1 with mask 0x20, the order ApplyHostMapState reads.
            bytes[i / 8] |= static_cast<u8>(0x80u >> (i % 8));
        }
    }
    // Must come before the move below, which empties bytes.
    MapStateOnTheLog(map, bytes);
    const std::lock_guard lock(map_state_mutex);
    local_map_state = {map, std::move(bytes)};
}

u64 ApplyHostMapState() {
    const std::optional<MemberMapState> state = HostMapStateNow();
    const u32 map = GetCurrentPackedMap();
    // The state must be for the map loaded now, since flag numbers derive from it, and must hold
    // at least 1250 bytes, so the loop cannot read past the payload.
    if (!state || state->map != map || state->payload.size() * 8 < kMapStateFlags) {
        return 0;
    }
    const s32 base = MapFlagBase(map);
    u64 changed = 0;
    for (std::size_t i = 0; i < kMapStateFlags; ++i) {
        const s32 flag = base + static_cast<s32>(i);
        if (!TakesHostMapFlag(flag)) {
            continue;
        }
        const bool want = (state->payload[i / 8] & (0x80u >> (i % 8))) != 0;
        if (EventFlagOn(flag) != want) {
            NoteTeamFlagWrite(flag, want);
            SetEventFlag(flag, want);
            ++changed;
        }
    }
    return changed;
}

} // namespace Core::Quillmoor::Coop
