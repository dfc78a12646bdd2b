// The game side of the ritual altars: their records in the event flags, the
// live altar objects and their reload and empty routines, the chalice that
// opens a team altar, the altar a load builds, and the once-a-second watch
// that shares rituals and removals and repairs broken records.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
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
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_world_changes.h"
#include "model/rules/flag_fixes.h"

namespace Core::Quillmoor::Coop {

namespace {

using AltarRoutine = bool (*)(u64 state);

constexpr std::array<u8, 7> kAltarRoutinePrologue{0x55, 0x48, 0x89, 0xE5, 0x41, 0x56, 0x53};
constexpr std::array<u8, 8> kChaliceViewPickBytes{0x31, 0xC9, 0x85, 0xC0, 0x44, 0x8B, 0x75, 0xD4};
// Shortest time between two passes of the altar watch; a call that comes sooner does nothing.
constexpr s64 kAltarCheckEveryMs = 1000;
// The game's own pick bits count only after this long in Playing at the same place. Until then
// ObserveAltarPicks reports the pick as just loaded.
constexpr s64 kPickSettledMs = 5000;

// Read once when the program starts. Any value, even an empty one, turns off only the sharing of
// removals; picks are still observed and broken records still repaired.
const bool no_altar_watch = std::getenv("QM_RIG_NO_ALTAR_WATCH") != nullptr;
// Time of the last pass of the watch; while empty, the next call runs a pass at once.
std::optional<s64> altar_checked_ms;

// Gives 0 both while the image has no base and when the offset lies outside it, so callers test
// that one value before they read or call anything.
u64 AltarImageAddress(u64 offset) {
    const u64 base = MemoryPatcher::g_eboot_address;
    if (base == 0 || offset >= MemoryPatcher::g_eboot_image_size) {
        return 0;
    }
    return base + offset;
}

/// The game routine when the image reaches it and it begins as it should.
AltarRoutine CheckedAltarRoutine(u64 offset) {
    const u64 at = AltarImageAddress(offset);
    std::array<u8, kAltarRoutinePrologue.size()> bytes{};
    // The bytes at the address are compared before the cast, so an image with different code there
    // gives nullptr and the callers log and leave the altar alone, instead of jumping into
    // unrelated code.
    if (at == 0 || !ReadGameBytes(at, bytes.data(), bytes.size()) || bytes != kAltarRoutinePrologue) {
        return nullptr;
    }
    return reinterpret_cast<AltarRoutine>(at);
}

// Log text only. A record shorter than eight bytes is padded with zeros. The channel is the
// big-endian number in bytes 4 to 7: 00 01 E2 40 prints as channel 123456.
std::string AltarRecordHead(std::span<const u8> record) {
    std::array<u8, 8> head{};
    std::copy_n(record.begin(), std::min<std::size_t>(record.size(), head.size()), head.begin());
    const u32 channel = (u32{head[4]} << 24) | (u32{head[5]} << 16) | (u32{head[6]} << 8) | head[7];
    return fmt::format("{:02X} {:02X} {:02X} {:02X}, channel {}", head[0], head[1], head[2], head[3], channel);
}

/// The first `count` bytes of the record from `first`; none when a read fails.
std::optional<std::vector<u8>> ReadAltarBytes(s32 first, std::size_t count) {
    std::vector<u8> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte is a run of eight flags, so byte 3 starts at first + 24. One run that cannot
        // be read drops the whole result, and callers never see a partly filled record.
        const std::optional<u32> byte = EventFlagBits(first + static_cast<s32>(8 * i), 8);
        if (!byte) {
            return std::nullopt;
        }
        bytes[i] = static_cast<u8>(*byte);
    }
    return bytes;
}

// Both ages, the time at this place and the time since this game last wrote an altar, come from
// one clock reading, so SharesAltarRecord judges them at the same instant.
AltarShareFrame AltarFrameNow() {
    const Place place = CurrentPlace();
    const s64 now = SteadyMilliseconds();
    return {place.state == PlaceState::Playing, place.map, now - place.since, now - altar_written_ms.load()};
}

/// The record key: four runs of 8 flags from first, the first in the top byte.
std::optional<u32> AltarKey(s32 first) {
    const std::optional<std::vector<u8>> bytes = ReadAltarBytes(first, 4);
    if (!bytes) {
        return std::nullopt;
    }
    // Bytes 12 34 56 78 give the key 0x12345678.
    return (u32{(*bytes)[0]} << 24) | (u32{(*bytes)[1]} << 16) | (u32{(*bytes)[2]} << 8) | (*bytes)[3];
}

// Feeds the shared pick from two sides, this game's pick bits and the team's flags.
// PickChaliceAltarAtLoad later asks the same object which altar a load should build.
void ObserveAltarPicks() {
    const Place place = CurrentPlace();
    const bool settled =
        place.state == PlaceState::Playing && SteadyMilliseconds() - place.since >= kPickSettledMs;
    std::optional<u32> bits;
    if (settled) {
        bits = EventFlagBits(kAltarPickFirstFlag, 7);
    }
    std::vector<s32> team = TeamWorldFlagsOnForGuest();
    // AltarPickedIn is given the team's flags in ascending order. The flags are fetched and sorted
    // before the mutex is taken, which keeps the locked part short for the load hook that needs
    // the same mutex.
    std::sort(team.begin(), team.end());
    const std::lock_guard lock(chalice_altar_mutex);
    if (settled) {
        // Settled but unreadable bits change nothing on the own side: the pick is neither observed
        // nor marked as loaded, and the next pass tries again.
        if (bits) {
            chalice_altar_pick.ObserveOwn(AltarOfPickBits(*bits));
        }
    } else {
        chalice_altar_pick.Loaded();
    }
    chalice_altar_pick.ObserveTeam(AltarPickedIn(team));
}

// Compares the altars' kinds with what earlier passes saw, then shares each reported removal only
// after a second, complete look at the record.
void ShareAltarRemovals() {
    const AltarShareFrame frame = AltarFrameNow();
    std::array<std::optional<AltarRecordKind>, kAltars> kinds{};
    for (s32 altar = 0; altar < kAltars; ++altar) {
        // Eight bytes are enough to classify a record. An altar whose head cannot be read keeps an
        // empty kind, which is distinct from the kind Empty, so a failed read does not pass for a
        // removed chalice.
        if (const auto head = ReadAltarBytes(AltarFirstFlag(altar), 8)) {
            kinds[altar] = ClassifyAltarRecord(*head);
        }
    }
    std::vector<s32> removed;
    {
        const std::lock_guard lock(chalice_altar_mutex);
        removed = altar_removals.Observe(kinds, SharesAltarRecord(frame));
    }
    for (const s32 altar : removed) {
        // The record is read again in full, outside the lock. If it cannot be read or is no longer
        // empty, for example because a new ritual was performed meanwhile, nothing is sent and no
        // dungeon flags are cleared.
        const auto record = ReadAltarBytes(AltarFirstFlag(altar), kAltarRecordBytes);
        if (!record || ClassifyAltarRecord(*record) != AltarRecordKind::Empty) {
            continue;
        }
        SendAltarRecord(static_cast<u32>(altar), *record);
        const u32 cleared = ClearAltarDungeon(altar);
        LOG_INFO("Debug",
                 "Quillmoor team altar: the chalice was taken off altar {}: the altar goes to the team empty, its "
                 "dungeon's {} flags here cleared",
                 altar, cleared);
    }
}

/// Per record's first flag: the record that stood after a repair the game's
/// flags did not keep. It is not written again while it reads so.
std::map<s32, std::vector<u8>> unkept_repairs;
/// The records whose unkept repair was said, until a repair of theirs holds.
std::set<s32> unkept_said;

// Repairs one record, reads it back, and only then treats the repair as done. The two tables above
// keep a repair that does not hold from being written and logged again on each pass.
void RepairAltarRecordAt(s32 first, const std::string& label) {
    const auto record = ReadAltarBytes(first, kAltarRecordBytes);
    if (!record) {
        return;
    }
    const AltarRepair repair = RepairAltarRecord(*record);
    if (repair.outcome == AltarRepair::Leave) {
        // A record that needs nothing also forgets its failed repair, so the same broken bytes get
        // a new attempt if they return later.
        unkept_repairs.erase(first);
        return;
    }
    // The whole record is compared, not just its head. The same bytes as after the failed attempt
    // mean another write is pointless, while any difference earns a new attempt.
    if (const auto unkept = unkept_repairs.find(first); unkept != unkept_repairs.end() && unkept->second == *record) {
        return;
    }
    WriteAltarFlags(first, repair.record);
    // Reading back is the only proof that the flags took the write; a failed read counts as not
    // kept.
    const auto after = ReadAltarBytes(first, kAltarRecordBytes);
    if (!after || !std::equal(after->begin(), after->end(), repair.record.begin(), repair.record.end())) {
        // The chalice of a record that stays is not owed.
        unkept_repairs[first] = after.value_or(*record);
        // The insert succeeds only the first time, so a record is warned about once until one of
        // its repairs holds, even if the bytes left standing change in between.
        if (unkept_said.insert(first).second) {
            LOG_WARNING("Debug",
                        "Quillmoor team altar: {} ({}) {}, but the game's flags did not keep the repair ({} read "
                        "back): left as it is and not written again while it reads so",
                        label, AltarRecordHead(*record),
                        repair.outcome == AltarRepair::Repaired   ? "had root features"
                        : repair.outcome == AltarRepair::Standard ? "named no dungeon: to be made again"
                                                                  : "named no dungeon: to be cleared",
                        after ? AltarRecordHead(*after) : std::string("nothing"));
        }
        return;
    }
    // The repair held, so both notes go; a later failure on this record is then logged anew.
    unkept_repairs.erase(first);
    unkept_said.erase(first);
    if (repair.outcome == AltarRepair::Repaired) {
        LOG_WARNING("Debug", "Quillmoor team altar: {} ({}) had root features: given its chalice's own", label,
                    AltarRecordHead(*record));
        return;
    }
    LOG_WARNING("Debug", "Quillmoor team altar: {} named no dungeon ({}): {} ({})", label, AltarRecordHead(*record),
                repair.outcome == AltarRepair::Standard ? "made again" : "cleared", AltarRecordHead(repair.record));
    // Reached only when a record that named no dungeon was made again or cleared and the read-back
    // matched, so no chalice is owed for a repair that did not last.
    if (repair.chalice) {
        const std::lock_guard lock(altar_chalices_mutex);
        altar_chalices_owed.push_back(static_cast<s32>(*repair.chalice));
    }
}

bool AltarHeadIsOther(s32 first) {
    // A head that cannot be read answers false, so a failed read alone does not start a repair.
    const auto head = ReadAltarBytes(first, 8);
    return head && ClassifyAltarRecord(*head) == AltarRecordKind::Other;
}

} // namespace

// Walks from a fixed place in the image to a holder, then to an array of 8-byte object pointers:
// altar 2 uses the entry at array + 16. The state lies at a fixed offset inside that object.
std::optional<u64> RitualAltarState(s32 altar) {
    if (altar < 0 || altar >= kAltars) {
        return std::nullopt;
    }
    const u64 place = AltarImageAddress(kAltarObjectsPlace);
    const u64 holder = place == 0 ? 0 : ReadPointer(place);
    // Each failed step becomes 0, which is below kPointerFloor, so the one test that follows
    // covers a missing image, holder or array.
    const u64 array = holder == 0 ? 0 : ReadGame<u64>(holder + 0x8).value_or(0);
    if (array < kPointerFloor) {
        return std::nullopt;
    }
    const u64 object = ReadGame<u64>(array + 8 * static_cast<u64>(altar)).value_or(0);
    if (object < kPointerFloor) {
        return std::nullopt;
    }
    const u64 state = object + kAltarStateOffset;
    // The whole state block must be readable before its address is handed out, because callers
    // read the status from it and pass the address to game routines.
    if (!HasMemoryAccess(state, kAltarStateBytes, MemoryProt::Read)) {
        return std::nullopt;
    }
    return state;
}

std::optional<u32> RitualAltarStatus(s32 altar) {
    const std::optional<u64> state = RitualAltarState(altar);
    if (!state) {
        return std::nullopt;
    }
    // A status that cannot be read counts as 0; none is kept for an altar whose live object was
    // not found.
    return ReadGame<u32>(*state + kAltarStatusOffset).value_or(0);
}

void ReloadRitualAltar(s32 altar) {
    if (altar < 0 || altar >= kAltars) {
        return;
    }
    const std::optional<u64> state = RitualAltarState(altar);
    // State and routine are both looked up before anything is written, so when either is missing
    // the live altar stays as it was.
    const AltarRoutine reload = CheckedAltarRoutine(kAltarReloadRoutine);
    if (!state || reload == nullptr) {
        LOG_WARNING("Debug", "Quillmoor party: ritual altar {} not found; it shows the team's dungeon after the next load",
                    altar);
        return;
    }
    const u64 status_at = *state + kAltarStatusOffset;
    // From status 2 upwards the altar already shows a dungeon and is left alone. A status that
    // cannot be read does not stop the reload.
    if (const std::optional<u32> status = ReadGame<u32>(status_at); status && *status >= 2) {
        LOG_INFO("Debug", "Quillmoor party: ritual altar {} already has a dungeon (status {})", altar, *status);
        return;
    }
    // The routine is started from status 0, so an altar standing at 1 is set back first. Its
    // answer below is only logged as done or busy; there is no retry here.
    WriteGame<u32>(status_at, 0);
    const bool done = reload(*state);
    LOG_INFO("Debug", "Quillmoor party: ritual altar {} loaded the team's record ({}, status {})", altar,
             done ? "done" : "busy", ReadGame<u32>(status_at).value_or(0));
}

void EmptyRitualAltar(s32 altar) {
    if (altar < 0 || altar >= kAltars) {
        return;
    }
    const std::optional<u64> state = RitualAltarState(altar);
    if (!state) {
        LOG_WARNING("Debug", "Quillmoor party: ritual altar {} not found; it shows no chalice after the next load",
                    altar);
        return;
    }
    const u64 status_at = *state + kAltarStatusOffset;
    const std::optional<u32> status = ReadGame<u32>(status_at);
    // Only statuses 2 to 5 are emptied. With 0, 1, 6 or an unreadable status the function returns
    // without a log line.
    if (!status || *status < 2 || *status > 5) {
        return;
    }
    const AltarRoutine empty = CheckedAltarRoutine(kAltarEmptyRoutine);
    if (empty == nullptr) {
        LOG_WARNING("Debug", "Quillmoor party: ritual altar {} keeps its dungeon: code differs", altar);
        return;
    }
    const bool done = empty(*state);
    LOG_INFO("Debug", "Quillmoor party: ritual altar {} emptied ({}, status {} now {})", altar, done ? "done" : "busy",
             *status, ReadGame<u32>(status_at).value_or(0));
}

void GiveAltarChalice(s32 altar) {
    if (altar < 0 || altar >= kAltars) {
        return;
    }
    const s32 first = AltarFirstFlag(altar);
    // The record's second byte, flags first + 8 to first + 15, is the code from which
    // AltarChaliceGoods finds the item.
    const std::optional<u32> code = EventFlagBits(first + 8, 8);
    if (!code) {
        return;
    }
    const std::optional<s32> goods = AltarChaliceGoods(*code);
    if (!goods || !EventFlagOn(first + kAltarOpenFlag)) {
        return;
    }
    // The order matters: GiveChalice is the one call here meant to change the game, so it runs
    // last, after the items proved readable, one can be added and the player holds no chalice. If
    // it fails, no success is logged.
    if (!PlayerItemsReadable() || !TradeItemsCanBeAdded() || HoldsAChalice() || !GiveChalice(*goods)) {
        return;
    }
    LOG_INFO("Debug", "Quillmoor team altar: altar {} has the team's dungeon; given its chalice (goods {}) to open it",
             altar, *goods);
}

void NoteAltarWarp(s32 altar) {
    // The pick is shared with the watch and the load hook, hence the lock. The altar's range is
    // checked where the pick is used, in PickChaliceAltarAtLoad.
    const std::lock_guard lock(chalice_altar_mutex);
    chalice_altar_pick.Warps(altar);
}

void InstallChaliceAltarPick(u64 image_base, u64 image_size) {
    if (!party_controller.has_value()) {
        return;
    }
    // The expected bytes must lie wholly inside the image, or the hook is not attempted and the
    // feature is listed as skipped.
    const bool fits = image_size >= kChaliceViewPickSite + kChaliceViewPickBytes.size();
    if (!fits || !InstallCoopHook(image_base + kChaliceViewPickSite, kChaliceViewPickBytes, 0, PickChaliceAltarAtLoad)) {
        coop_features.Skipped("chalice altar pick", SiteFailure(image_base, image_size, kChaliceViewPickSite));
        return;
    }
    coop_features.On("chalice altar pick");
    LOG_INFO("Debug", "Quillmoor chalice map: a load builds the altar picked last");
}

// Called from the hook with the game's registers. Writing rax in the snapshot is how it changes
// the altar the load builds; each early return leaves the game's own choice in place.
void PickChaliceAltarAtLoad(u64, GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr || !InPartySession()) {
        return;
    }
    // The low seven bits of rax are the save's pick bits, the same width ObserveAltarPicks reads
    // from the flags.
    const std::optional<s32> own = AltarOfPickBits(static_cast<u32>(snapshot->rax) & 0x7F);
    std::optional<s32> altar;
    {
        const std::lock_guard lock(chalice_altar_mutex);
        altar = chalice_altar_pick.ForLoad(own);
    }
    if (!altar || *altar < 0 || *altar >= kAltars) {
        return;
    }
    const u64 routine = AltarImageAddress(kFlagReadRoutine);
    if (routine == 0) {
        return;
    }
    const auto read = reinterpret_cast<FlagReadRoutine>(routine);
    std::array<u8, 4> head{};
    for (std::size_t i = 0; i < head.size(); ++i) {
        // Here the record is read through the game's own flag routine, with r12 from the snapshot
        // as its first argument, and not through EventFlagBits as elsewhere.
        head[i] = static_cast<u8>(read(snapshot->r12, AltarFirstFlag(*altar) + static_cast<s32>(8 * i), 8));
    }
    const std::optional<AltarDungeon> dungeon = AltarRecordDungeon(head);
    if (dungeon && ChaliceDungeonExists(*dungeon)) {
        // The upper half of rax is kept and the lower half becomes a single pick bit, counted down
        // from bit 6: altar 0 gives 0x40, altar 2 gives 0x10 and altar 6 gives 0x01.
        snapshot->rax = (snapshot->rax & ~u64{0xFFFFFFFF}) | (1u << (6 - *altar));
        LOG_INFO("Debug",
                 "Quillmoor chalice map: this load builds altar {}'s dungeon ({:02X} {:02X} {:02X} {:02X}), picked "
                 "last, not the save's altar {}",
                 *altar, head[0], head[1], head[2], head[3], own ? fmt::format("{}", *own) : std::string("(none)"));
        return;
    }
    LOG_WARNING("Debug",
                "Quillmoor chalice map: altar {} was picked last but names no dungeon ({:02X} {:02X} {:02X} {:02X}): "
                "the save's altar {} is built",
                *altar, head[0], head[1], head[2], head[3], own.value_or(-1));
}

void ResetRitualAltarClock() {
    altar_checked_ms.reset();
}

void KeepRitualAltarsWhole() {
    const s64 now = SteadyMilliseconds();
    if (altar_checked_ms && now - *altar_checked_ms < kAltarCheckEveryMs) {
        return;
    }
    // Stamped before the work, so a pass that ends early in a repair also counts towards the
    // interval.
    altar_checked_ms = now;
    ObserveAltarPicks();
    if (!no_altar_watch) {
        ShareAltarRemovals();
    }
    // Only the short heads are read on a normal pass. The first head of kind Other, in the current
    // altar or in any numbered one, starts a repair of all the records and ends the pass.
    if (const auto current = ReadAltarBytes(kCurrentAltarFirstFlag, 8)) {
        if (ClassifyAltarRecord(*current) == AltarRecordKind::Other) {
            RepairRitualAltars();
            return;
        }
    }
    for (s32 altar = 0; altar < kAltars; ++altar) {
        if (AltarHeadIsOther(AltarFirstFlag(altar))) {
            RepairRitualAltars();
            return;
        }
    }
}

void RepairRitualAltars() {
    for (s32 altar = 0; altar < kAltars; ++altar) {
        RepairAltarRecordAt(AltarFirstFlag(altar), fmt::format("altar {}", altar));
    }
    // The current altar's copy is repaired last, by the same rules; records that are in order come
    // back as Leave and are not written.
    RepairAltarRecordAt(kCurrentAltarFirstFlag, "the current altar");
}

// Finds the numbered altar whose record the current altar mirrors, by the four-byte key and then
// the open flag. If several match both, the lowest number wins.
std::optional<s32> CurrentRitualAltar() {
    const std::optional<u32> current = AltarKey(kCurrentAltarFirstFlag);
    // A key with all bits set is taken as no current altar, so it is not matched against altars
    // that read the same.
    if (!current || *current == 0xFFFFFFFFu) {
        return std::nullopt;
    }
    for (s32 altar = 0; altar < kAltars; ++altar) {
        if (AltarKey(AltarFirstFlag(altar)) != current) {
            continue;
        }
        const bool open = EventFlagOn(AltarFirstFlag(altar) + kAltarOpenFlag);
        const std::optional<u32> current_open = EventFlagBits(kCurrentAltarFirstFlag + kAltarOpenFlag, 1);
        // The open flag separates altars with equal keys: if the current record's flag is on, only
        // an altar with its flag on matches. If that flag cannot be read, only an altar whose own
        // flag is off is accepted.
        if (current_open ? ((*current_open & 1u) != 0) == open : !open) {
            return altar;
        }
    }
    return std::nullopt;
}

void ShareRitualAltarRecord(u64 changes) {
    const AltarShareFrame frame = AltarFrameNow();
    if (!SharesAltarRecord(frame)) {
        LOG_INFO("Debug",
                 "Quillmoor team altar: the current altar changed ({} flags) on map {:#x} ({}, {} s there, {} s since "
                 "this game wrote one): no ritual, kept here",
                 changes, frame.map, frame.settled ? "playing" : "not playing", frame.in_place / 1000,
                 frame.since_write / 1000);
        return;
    }
    const std::optional<s32> altar = CurrentRitualAltar();
    // An unknown altar and an unreadable record both end as no record and share the log line
    // below.
    const auto record = altar ? ReadAltarBytes(AltarFirstFlag(*altar), kAltarRecordBytes) : std::nullopt;
    if (!record) {
        LOG_INFO("Debug", "Quillmoor team altar: the current altar changed ({} flags); its altar is not known", changes);
        return;
    }
    // Only a record that names a dungeon is sent from here. An emptied altar reaches the team
    // through ShareAltarRemovals instead.
    if (ClassifyAltarRecord(*record) == AltarRecordKind::Dungeon) {
        SendAltarRecord(static_cast<u32>(*altar), *record);
        LOG_INFO("Debug", "Quillmoor team altar: altar {}'s record ({}) goes to the team whole", *altar,
                 AltarRecordHead(*record));
        return;
    }
    LOG_WARNING("Debug", "Quillmoor team altar: altar {}'s record names no dungeon ({}); not shared", *altar,
                AltarRecordHead(*record));
}

} // namespace Core::Quillmoor::Coop
