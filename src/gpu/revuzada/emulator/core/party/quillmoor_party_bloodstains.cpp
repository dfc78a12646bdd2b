// A party guest's own bloodstain in the host's world: the lost-echoes mark the
// game clears during a join is put back, the guest's stain is shown when the
// guest walks its map, the own stain is read for the vitals and the host
// rules, and the whole stain state is traced when it changes. Game thread.

#include <array>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "model/rules/coop_types.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/trip_rules.h"

namespace Core::Quillmoor::Coop {

namespace {

// Reads the game's bloodstain data by raw address, asks rule functions what to do, and carries out
// the answer. FindStainPlaces supplies the holder, with the mark, and the record, with echoes and
// map; FindStainObject supplies the object that displays a stain. The four public functions look
// these addresses up afresh on each call. What lasts between calls is the previous mark, the show
// attempts of the current visit and the last trace text, all in function statics with no lock, so
// the calls must stay on one thread.
constexpr u64 kStainHolderPlace = 0x553B130;
// The offsets below have different bases: this one counts from the holder, the record ones from
// the record, kStainMarker, kStainEffect and kStainHidden from the stain object, and
// kStainLoadingByte and the two flags from the global state.
constexpr u64 kStainHasMark = 0x28;
constexpr u64 kStainRecordLink = 0x30;
// The map word at 0x3C is the last one inside these 64 bytes. kStainRecordValid at 0x44 lies
// beyond them, so it is read only by the trace.
constexpr u64 kStainRecordBytes = 64;
constexpr u64 kStainRecordWord = 0x30;
constexpr u64 kStainEchoes = 0x38;
constexpr u64 kStainMap = 0x3C;
constexpr u64 kStainRecordValid = 0x44;
constexpr u64 kStainDeathPosition = 0x18;
constexpr u64 kStainObjectRoot = 0x553B108;
constexpr u64 kStainObjectLinkA = 0x80;
constexpr u64 kStainObjectLinkB = 0x08;
constexpr u64 kStainObjectVtable = 0x532EA40;
constexpr u64 kStainObjectBytes = 200;
constexpr u64 kStainMarker = 0x88;
constexpr u64 kStainEffect = 0x98;
constexpr u64 kStainHidden = 0xC0;
constexpr u64 kStainShownBytes = 152;
constexpr u64 kStainShowRoutine = 0x1868A50;
constexpr u64 kStainLoadingByte = 0x08;
constexpr u64 kStainFlagA = 0x1592;
constexpr u64 kStainFlagB = 0x1770;
constexpr u64 kStainCharacterType = 0x78;
constexpr int kStainShowsPerVisit = 3;

using ShowStainRoutine = void(QM_GAME_CALL*)(u64 stain, u64 one, u64 zero);

// A nonzero record implies a nonzero holder, but a holder can come without a record, so users of
// record data must test the record too.
struct StainPlaces {
    u64 holder = 0;
    u64 record = 0;
};

/// The stain holder (0 when unreadable) and its record (0 when below the floor).
StainPlaces FindStainPlaces() {
    StainPlaces places;
    if (image_base == 0) {
        return places;
    }
    const std::optional<u64> holder = ReadGame<u64>(image_base + kStainHolderPlace);
    if (!holder || *holder < kPointerFloor) {
        return places;
    }
    places.holder = *holder;
    const std::optional<u64> record = ReadGame<u64>(*holder + kStainRecordLink);
    // The holder is kept even when its record is unusable, so the trace can still report the mark.
    places.record = record && *record >= kPointerFloor ? *record : 0;
    return places;
}

/// The stain object through its two links, when it is the game's stain class
/// and its first 200 bytes are readable; 0 otherwise.
u64 FindStainObject(bool checked) {
    if (image_base == 0) {
        return 0;
    }
    const u64 root = ReadPointer(image_base + kStainObjectRoot);
    // Each link is followed only when the one before it is nonzero; otherwise the next read would
    // start from a bare offset such as 0x80.
    const u64 holder = root == 0 ? 0 : ReadPointer(root + kStainObjectLinkA);
    const u64 stain = holder == 0 ? 0 : ReadPointer(holder + kStainObjectLinkB);
    // With checked false the address comes back without the class test. That suits the trace,
    // which reads the object through calls that tolerate failure, but not a call into the game.
    if (stain == 0 || !checked) {
        return stain;
    }
    if (!HasVtable(stain, kStainObjectVtable, "ShowGuestBloodstain") ||
        !HasMemoryAccess(stain, kStainObjectBytes, MemoryProt::Read)) {
        return 0;
    }
    return stain;
}

/// A pointer field that is 0, or points at 152 readable bytes.
bool ShownPointerUsable(u64 pointer) {
    // Zero passes because it means that nothing is attached yet; ShowGuestBloodstain hands that
    // very state of the marker to its rule.
    return pointer == 0 || (pointer >= kPointerFloor && HasMemoryAccess(pointer, kStainShownBytes, MemoryProt::Read));
}

/// A byte for the trace: 255 without its object, 0 when unreadable.
u32 StainTraceByte(u64 object, u64 offset) {
    if (object < kPointerFloor) {
        return 255;
    }
    return ReadGame<u8>(object + offset).value_or(0);
}

// Reads three consecutive floats, so offset 0x18 covers 0x18, 0x1C and 0x20. A part that can't be
// read prints as 0, the same as a real zero.
std::string StainTraceFloats(u64 object, u64 offset) {
    std::array<float, 3> values{};
    if (object >= kPointerFloor) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = ReadGame<float>(object + offset + 4 * i).value_or(0.0f);
        }
    }
    return fmt::format("{}, {}, {}", values[0], values[1], values[2]);
}

u64 StainTracePointer(u64 object, u64 offset) {
    return object < kPointerFloor ? 0 : ReadGame<u64>(object + offset).value_or(0);
}

u32 StainTraceWord(u64 object, u64 offset) {
    return object < kPointerFloor ? 0 : ReadGame<u32>(object + offset).value_or(0);
}

} // namespace

std::optional<Bloodstain> ReadOwnBloodstain() {
    const StainPlaces places = FindStainPlaces();
    if (places.holder == 0 || places.record == 0) {
        return std::nullopt;
    }
    std::array<u8, kStainRecordBytes> bytes{};
    // The record is copied in one read and a failure gives no stain at all, so the caller doesn't
    // get a half-filled record.
    if (!ReadGameBytes(places.record, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    // The mark lives in the holder, not in the copied bytes. An unreadable mark counts as clear.
    const bool has_mark = ReadGame<u8>(places.holder + kStainHasMark).value_or(0) != 0;
    return BloodstainOfRecord(has_mark, bytes);
}

void KeepGuestBloodstainMark() {
    // The mark as last accepted. If it was set and a join clears it, the rule sees before=true and
    // now=false, which is the change it has to judge.
    static bool mark_before = false;
    const StainPlaces places = FindStainPlaces();
    // Leaves mark_before alone, so a stretch with no readable record doesn't wipe out the memory
    // of a set mark.
    if (places.holder == 0 || places.record == 0) {
        return;
    }
    const bool has_mark = ReadGame<u8>(places.holder + kStainHasMark).value_or(0) != 0;
    const u32 echoes = ReadGame<u32>(places.record + kStainEchoes).value_or(0);
    const u32 map = ReadGame<u32>(places.record + kStainMap).value_or(0);
    if (RestoresBloodstainMark(IsPartyGuestRole(), mark_before, has_mark, static_cast<s32>(echoes), map)) {
        // A failed write is tried again at the next tick: the mark stays
        // clear while mark_before stays set.
        WriteGame<u8>(places.holder + kStainHasMark, 1);
        LOG_INFO("Debug", "Quillmoor party: kept the guest's lost echoes ({}) through the join", echoes);
        return;
    }
    // Reached when the rule asks for no restore. A clear mark is then accepted as the new state,
    // and later ticks no longer compare against the old one.
    mark_before = has_mark;
}

void ShowGuestBloodstain() {
    static int tries = 0;
    static u64 tried_visit = 0;
    const StainPlaces places = FindStainPlaces();
    const u64 global = GetGlobalState();
    const u64 player = GetLocalPlayer();
    const Place place = CurrentPlace();
    // Map 0 stands for no current map; an unusable packed map is turned into the same value
    // further down.
    u32 current_map = place.state == PlaceState::Playing ? place.map : 0;
    if (player < kPointerFloor || places.record == 0 || places.holder == 0) {
        return;
    }
    // Attempts are counted per visit, so entering a place again starts from 0. After this the
    // count only grows until the visit number changes.
    if (place.visit != tried_visit) {
        tries = 0;
        tried_visit = place.visit;
    }
    const u64 stain = FindStainObject(true);
    if (stain == 0) {
        return;
    }
    const u64 marker = ReadGame<u64>(stain + kStainMarker).value_or(0);
    const u64 effect = ReadGame<u64>(stain + kStainEffect).value_or(0);
    // The game routine below works on this object, so a bad marker or effect pointer ends the
    // attempt before the call.
    if (!ShownPointerUsable(marker) || !ShownPointerUsable(effect)) {
        return;
    }
    const std::optional<u8> loading_byte =
        global < kPointerFloor ? std::nullopt : ReadGame<u8>(global + kStainLoadingByte);
    // A loading byte that can't be read counts as loading, while a mark, echo count or map that
    // can't be read counts as 0.
    const bool loading = !loading_byte || *loading_byte != 0;
    const bool has_mark = ReadGame<u8>(places.holder + kStainHasMark).value_or(0) != 0;
    const u32 echoes = ReadGame<u32>(places.record + kStainEchoes).value_or(0);
    const u32 stain_map = ReadGame<u32>(places.record + kStainMap).value_or(0);
    if (!IsUsablePackedMap(current_map)) {
        current_map = 0;
    }
    if (!ShowsGuestBloodstain(IsPartyGuestRole(), InPartySession(), loading, has_mark, static_cast<s32>(echoes),
                              stain_map, current_map, marker != 0, tries)) {
        return;
    }
    // Counted before the call and whether or not a marker appears, so the rule sees every attempt
    // of the visit.
    ++tries;
    // Runs game code directly on this thread. image_base can't be 0 here, because FindStainPlaces
    // would then have returned no holder.
    reinterpret_cast<ShowStainRoutine>(image_base + kStainShowRoutine)(stain, 1, 0);
    // The marker is read again for the log because the earlier value predates the call; 0 here
    // means the routine attached none.
    LOG_INFO("Debug",
             "Quillmoor party: showed the guest's own bloodstain ({} echoes) in the host's world on map {:#x}: "
             "marker {:#x}",
             echoes, current_map, ReadGame<u64>(stain + kStainMarker).value_or(0));
}

void LogBloodstainStateChanges() {
    static std::string last;
    const StainPlaces places = FindStainPlaces();
    const u64 record = places.record;
    const u64 stain = FindStainObject(false);
    const u64 global = GetGlobalState();
    const u64 player = GetLocalPlayer();
    // -1 tells a missing player apart from a type of 0, which is also what an unreadable field
    // gives.
    const s32 character_type =
        player < kPointerFloor ? -1 : ReadGame<s32>(player + kStainCharacterType).value_or(0);
    const std::string line = fmt::format(
        "has_mark={} record_valid={} record_30={} record_38={} record_block={:#x} record_pos=({}) death_pos=({}) "
        "stain={:#x} stain_hidden={} shown_marker={:#x} shown_effect={:#x} flag1592={} flag1770={} chr_type={}",
        StainTraceByte(places.holder, kStainHasMark), StainTraceByte(record, kStainRecordValid),
        StainTraceWord(record, kStainRecordWord), StainTraceWord(record, kStainEchoes), StainTraceWord(record, kStainMap),
        StainTraceFloats(record, 0), StainTraceFloats(record, kStainDeathPosition), stain, StainTraceByte(stain, kStainHidden),
        StainTracePointer(stain, kStainMarker), StainTracePointer(stain, kStainEffect), StainTraceByte(global, kStainFlagA),
        StainTraceByte(global, kStainFlagB), character_type);
    // The whole text is the comparison key, so a change in one field is enough for a new line. The
    // map is added only when logging, so a map change alone writes nothing.
    if (line == last) {
        return;
    }
    last = line;
    LOG_INFO("Debug", "Quillmoor bloodstain state map={:#x} {}", CurrentPlace().map, line);
}

} // namespace Core::Quillmoor::Coop
