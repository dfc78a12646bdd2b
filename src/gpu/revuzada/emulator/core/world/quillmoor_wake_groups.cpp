// Enemies awake around every member (part of the quillmoor_kills_hp unit): the
// activation pass's hooks widen the area's block records with the other
// players' wake groups for the length of the pass and put each record back
// after it; the ownership step's hook keeps the owner's enemies running where
// they belong and lets a following host's go; and the enemies near this
// player for the traffic report.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/coop_sites.h"
#include "model/rules/enemy_roles.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

namespace {
namespace wake_groups {

// Upper limit on entries walked, whatever count the manager's field holds.
constexpr s32 kMostBlockEntries = 62;
constexpr s32 kMostLoggedBlocks = 16;
constexpr u64 kBlockEntries = 0x288;
constexpr u64 kBlockEntryBytes = 24;
constexpr u64 kPlayerGroups = 0x218;
// The 128 bytes run from 0x18 to 0x98 and so cover a at 0x18, b at 0x38 and d at 0x78. The 32
// bytes at 0x58 lie inside the span but are neither read nor written.
constexpr u64 kRecordGroups = 0x18;
constexpr u64 kRecordGroupBytes = 128;
// Top bit of the ownership word; the log counts an awake enemy with this bit set as let go.
constexpr u16 kWordFollowsBit = 0x8000;
constexpr float kNearSquared = 625.0f; // 25 units on the ground
constexpr std::size_t kMostNearPairs = 8;

// Holds the groups as they stood before widening, so that writing them back undoes the pass's
// change.
struct WokenRecord {
    u64 record = 0;
    WakeGroups before;
};

// The activation pass's records: filled at its start, put back at its end.
// The hooks run on the game's thread; the lifecycle resets may run on
// another, hence the lock (never held while the game is called).
std::mutex woken_mutex;
std::vector<WokenRecord> woken_records;
// Number of other players whose groups were gathered by the last pass that got that far. It is
// atomic because the getter and the log read it without woken_mutex.
std::atomic<int> woken_for{0};

double WakeSeconds(s64 ms) {
    return static_cast<double>(ms) / 1000.0;
}

/// b, a and d of eight words each; an unreadable word reads as 0.
WakeGroups ReadWakeGroups(u64 base, u64 b, u64 a, u64 d) {
    WakeGroups groups;
    // The result is laid out as b, a, d whatever the order in memory. Word 3 of d, for example, is
    // words[2 * 8 + 3] = words[19], read from base + d + 12.
    const u64 offsets[] = {b, a, d};
    for (std::size_t set = 0; set < 3; ++set) {
        for (std::size_t i = 0; i < 8; ++i) {
            groups.words[set * 8 + i] = ReadGame<u32>(base + offsets[set] + 4 * i).value_or(0);
        }
    }
    return groups;
}

WakeGroups PlayerGroups(u64 character) {
    return ReadWakeGroups(character, 0x218, 0x238, 0x258);
}

// Three sets of eight 4-byte words make 96 bytes, from 0x218 up to 0x278.
bool PlayerGroupsReadable(u64 character) {
    return character >= kPointerFloor && HasMemoryAccess(character + kPlayerGroups, 96, MemoryProt::Read);
}

// In a record a comes before b, unlike in a character, so the offsets are passed as b, a, d to
// make the two results comparable word by word.
WakeGroups RecordGroups(u64 record) {
    return ReadWakeGroups(record, 0x38, 0x18, 0x78);
}

bool RecordWritable(u64 record) {
    return record >= kPointerFloor &&
           HasMemoryAccess(record + kRecordGroups, kRecordGroupBytes, MemoryProt::Read | MemoryProt::Write);
}

/// Writes b, a and d into a block record, each word only when writable.
void WriteRecordGroups(u64 record, const WakeGroups& groups) {
    // Must match the offsets and order in RecordGroups, or a restore would put one set's words
    // into another.
    const u64 offsets[] = {0x38, 0x18, 0x78};
    for (std::size_t set = 0; set < 3; ++set) {
        for (std::size_t i = 0; i < 8; ++i) {
            const u64 at = record + offsets[set] + 4 * i;
            if (HasMemoryAccess(at, 4, MemoryProt::Write)) {
                WriteGame<u32>(at, groups.words[set * 8 + i]);
            }
        }
    }
}

/// The block records the manager lists, in order (at most `most`).
std::vector<std::pair<u32, u64>> BlockEntries(u64 manager, s32 most) {
    std::vector<std::pair<u32, u64>> entries;
    if (manager < kPointerFloor) {
        return entries;
    }
    // An unreadable count becomes 0 and a negative one ends the loop at once, so both give an
    // empty list.
    const s32 count = std::min(ReadGame<s32>(manager + 0x278).value_or(0), most);
    for (s32 i = 0; i < count; ++i) {
        // Each entry has the block's id at 0 and its record pointer at 8. For i = 2 the entry is
        // at manager + 0x288 + 48 = manager + 0x2B8.
        const u64 entry = manager + kBlockEntries + kBlockEntryBytes * static_cast<u64>(i);
        entries.emplace_back(ReadGame<u32>(entry).value_or(0), ReadPointer(entry + 8));
    }
    return entries;
}

/// Puts the saved groups back into the records the manager still lists;
/// empties the list. Under `woken_mutex`.
std::size_t RestoreListed(u64 manager) {
    std::size_t restored = 0;
    if (!woken_records.empty()) {
        // The manager's present list is asked because this may run long after the pass, when a
        // saved address may no longer be a block record. A null manager lists nothing, so nothing
        // is written.
        const std::vector<std::pair<u32, u64>> listed = BlockEntries(manager, kMostBlockEntries);
        for (const WokenRecord& woken : woken_records) {
            const bool still_listed = std::any_of(listed.begin(), listed.end(),
                                                  [&](const auto& entry) { return entry.second == woken.record; });
            if (still_listed && RecordWritable(woken.record)) {
                WriteRecordGroups(woken.record, woken.before);
                ++restored;
            }
        }
    }
    // Records that were not restored are dropped as well and are not tried again.
    woken_records.clear();
    return restored;
}

std::string MaskText(const WakeGroups& groups, std::size_t set) {
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        text += fmt::format("{:x}{}", groups.words[set * 8 + i], i + 1 < 8 ? "." : "");
    }
    return text;
}

std::string GroupsText(const WakeGroups& groups) {
    return fmt::format("b {} a {} d {}", MaskText(groups, 0), MaskText(groups, 1), MaskText(groups, 2));
}

// On success and on failure alike, offset receives the site's offset, or 0 for a name that is not
// in the table. Callers use it to remove the hook or to report the failure.
bool PlaceHook(u64 base, u64 size, std::string_view name, GuestCodeHookHandler handler, u64* offset) {
    const CoopSite* row = FindCoopSite(name);
    if (row == nullptr) {
        *offset = 0;
        return false;
    }
    *offset = row->offset;
    const std::vector<u8> expected = HexBytes(row->original);
    // Testing the offset first keeps size - offset from wrapping. With size 0x1000, offset 0xFFE
    // and 5 expected bytes, 2 >= 5 fails and no hook is placed.
    return row->offset <= size && size - row->offset >= expected.size() &&
           InstallCoopHook(base + row->offset, expected, 0, handler);
}

/// Ownership word writes of the ownership step (counted even when a write is refused).
void WriteWord(u64 word, u16 value) {
    if (HasMemoryAccess(word, 2, MemoryProt::Write)) {
        WriteGame<u16>(word, value);
    }
}

/// Marks the enemy for the game to send its place: its six floats into the
/// slot's position entry, bit 1 into its send flags.
bool MarkForSending(u64 manager, u64 character) {
    const std::optional<u32> handle = ReadGame<u32>(character + 0x90);
    // A handle with its top bit set names no slot here, so the enemy is not marked.
    if (!handle || (*handle & 0x8000'0000u) != 0) {
        return false;
    }
    const u64 table = ReadPointer(manager + 0xA40);
    const u64 modules = ReadPointer(character + 0x3B0);
    const u64 physics = modules == 0 ? 0 : ReadPointer(modules + 0x68);
    if (table == 0 || physics == 0) {
        return false;
    }
    // Bits 11 to 15 of the handle pick the block and bits 0 to 10 the slot. Handle 0x1805 gives
    // block 3, slot 5, hence the entry at entries + 120 and the flag at flags + 10.
    const u32 index = (*handle >> 11) & 0x1F;
    const s32 blocks = ReadGame<s32>(table + 0x08).value_or(0);
    // The signed count is tested for zero or less before the cast, since a negative one would turn
    // into a huge unsigned limit.
    if (blocks <= 0 || index >= static_cast<u32>(blocks)) {
        return false;
    }
    const u64 block = ReadPointer(table + 0x10 + 8 * u64{index});
    const u32 slot = *handle & 0x7FF;
    // A null block yields 0 slots and so leaves through the same test as an empty one.
    const s32 slots = block == 0 ? 0 : ReadGame<s32>(block + 0x10).value_or(0);
    if (slots <= 0 || slot >= static_cast<u32>(slots)) {
        return false;
    }
    const u64 entries = ReadPointer(block + 0x20);
    const u64 flags = ReadPointer(block + 0x38);
    if (entries == 0 || flags == 0) {
        return false;
    }
    // The first three offsets are the place that PositionRecordOf reads; the three at 0x1D0 follow
    // it in the entry. The order here is the order of the floats in the slot.
    const u64 from[] = {0x1E0, 0x1E4, 0x1E8, 0x1D0, 0x1D4, 0x1D8};
    const u64 entry = entries + 24 * u64{slot};
    for (u64 i = 0; i < 6; ++i) {
        WriteGame<float>(entry + 4 * i, ReadGame<float>(physics + from[i]).value_or(0.0f));
    }
    const u64 flag = flags + 2 * u64{slot};
    // The OR keeps the other flags: 0x0005 becomes 0x0007. It comes after the floats, so the slot
    // is marked once its place has been filled in.
    WriteGame<u16>(flag, static_cast<u16>(ReadGame<u16>(flag).value_or(0) | 2));
    return true;
}

// Follows the same pointer chain as MarkForSending and gives nothing when a link is null or the
// three floats cannot be read.
std::optional<std::array<float, 3>> PositionRecordOf(u64 character) {
    const u64 modules = character < kPointerFloor ? 0 : ReadPointer(character + 0x3B0);
    const u64 physics = modules == 0 ? 0 : ReadPointer(modules + 0x68);
    if (physics == 0 || !HasMemoryAccess(physics + 0x1E0, 12, MemoryProt::Read)) {
        return std::nullopt;
    }
    return std::array<float, 3>{ReadGame<float>(physics + 0x1E0).value_or(0.0f),
                                ReadGame<float>(physics + 0x1E4).value_or(0.0f),
                                ReadGame<float>(physics + 0x1E8).value_or(0.0f)};
}

// Height, element 1, is left out, so an enemy on another floor can still count as near. Offsets of
// 15 and 20 give 225 + 400 = 625, which is just near enough.
bool NearOnTheGround(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float dx = a[0] - b[0];
    const float dz = a[2] - b[2];
    return dx * dx + dz * dz <= kNearSquared;
}

// The initialiser registers the reset before any hook is installed. Each of the five events
// restores through the public function, which takes woken_mutex itself.
const bool woken_records_reset_registered = RegisterLifecycleReset(
    "woken records", {Lifecycle::Wipe, Lifecycle::Leave, Lifecycle::Join, Lifecycle::NewCharacter,
                      Lifecycle::MemberLeft},
    [] { RestoreWokenRecords(CharacterManager()); });

} // namespace wake_groups
} // namespace

// ---- Installation ----------------------------------------------------------

bool InstallWakeGroups(u64 image_base, u64 image_size) {
    (void)wake_groups::woken_records_reset_registered;
    // Receives the site's offset within the image, not an address, which is why the removal below
    // adds image_base.
    u64 start = 0;
    u64 end = 0;
    if (!wake_groups::PlaceHook(image_base, image_size, "activation pass", WakeAroundOthers, &start)) {
        coop_features.Skipped("whole-map owner", SiteFailure(image_base, image_size, start));
        return false;
    }
    if (!wake_groups::PlaceHook(image_base, image_size, "activation pass end", PutBackWokenRecords, &end)) {
        // Without its end the start would leave widened groups in the game's data.
        RemoveGuestCodeHook(image_base + start);
        coop_features.Skipped("whole-map owner", SiteFailure(image_base, image_size, end));
        return false;
    }
    coop_features.On("whole-map owner");
    return true;
}

// Installed and reported apart from the activation pass's pair, so either feature can be on while
// the other is skipped.
void InstallKeepAwake(u64 image_base, u64 image_size) {
    u64 site = 0;
    if (!wake_groups::PlaceHook(image_base, image_size, "ownership step end", KeepAwakeEnemies, &site)) {
        coop_features.Skipped("whole-map runs", SiteFailure(image_base, image_size, 0x19173B0));
        return;
    }
    coop_features.On("whole-map runs");
}

// ---- Wake groups -----------------------------------------------------------

void WakeAroundOthers(u64, const GuestRegisterSnapshot* snapshot) {
    using namespace wake_groups;
    static u32 logged = 0;
    // At this site the manager is in rdi; at the pass's end it is in r14. A missing snapshot gives
    // 0, which BlockEntries treats as an empty list.
    const u64 manager = snapshot == nullptr ? 0 : snapshot->rdi;
    const std::lock_guard lock(woken_mutex);
    // A pass whose end was never reached left its records widened.
    RestoreListed(manager);
    // Comes after the restore, so leftover records are put back even when the role has changed and
    // nothing is to be widened now.
    if (!WakesAroundOthers(CurrentEnemyRole(), !IsPartyGuestRole())) {
        woken_for.store(0);
        return;
    }
    const u64 local = GetLocalPlayer();
    // The local player's groups are an input to the merge, so without them no record is widened.
    if (manager < kPointerFloor || local == 0 || !PlayerGroupsReadable(local)) {
        return;
    }
    std::vector<WakeGroups> others;
    for (const OtherPlayer& other : OtherPlayers()) {
        // The health is compared as a signed number. Dead, disabled or unreadable copies add no
        // groups, so enemies are not woken around them.
        if (static_cast<s32>(CharacterHp(other.character)) > 0 && !IsCharacterDisabled(other.character) &&
            PlayerGroupsReadable(other.character)) {
            others.push_back(PlayerGroups(other.character));
        }
    }
    // Stored before the early return, so having no other players shows up as 0.
    woken_for.store(static_cast<int>(others.size()));
    if (others.empty()) {
        return;
    }
    const WakeGroups own = PlayerGroups(local);
    const std::vector<std::pair<u32, u64>> entries = BlockEntries(manager, kMostBlockEntries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const u64 record = entries[i].second;
        if (record == 0 || !RecordWritable(record)) {
            continue;
        }
        const WakeGroups rec = RecordGroups(record);
        const WakeGroups merged = WithOthersGroups(rec, own, others);
        // Records that already hold the merged groups are neither saved nor written, which leaves
        // the pass's end just the real changes to undo.
        const bool changed = merged != rec;
        if (changed) {
            // Saves rec, the copy read before the write; the record itself no longer holds the old
            // groups after the next line.
            woken_records.push_back({record, rec});
            WriteRecordGroups(record, merged);
        }
        // The first four lines are logged even without a change; after that a change is needed, up
        // to 40 lines in all.
        if (logged < 40 && (changed || logged < 4)) {
            ++logged;
            LOG_INFO("Debug", "Quillmoor enemy owner: block record {} groups {:x} -> {:x} (own {:x}, {} others)", i,
                     rec.words[0], merged.words[0], own.words[0], others.size());
        }
    }
}

void PutBackWokenRecords(u64, const GuestRegisterSnapshot* snapshot) {
    using namespace wake_groups;
    // The last logged pair of widened blocks and woken count; a pass with the same pair writes no
    // line.
    static std::optional<std::pair<std::size_t, u32>> last;
    static u32 logged = 0;
    const u64 manager = snapshot == nullptr ? 0 : snapshot->r14;
    const u32 woke = manager < kPointerFloor ? 0 : ReadGame<u32>(manager + 0x5F74).value_or(0);
    const std::lock_guard lock(woken_mutex);
    const std::pair<std::size_t, u32> now{woken_records.size(), woke};
    if (last != now && logged < 60) {
        last = now;
        ++logged;
        LOG_INFO("Debug",
                 "Quillmoor enemy owner: the activation pass woke {} with the others' groups on {} block(s) "
                 "(t={:.1f})",
                 woke, now.first, WakeSeconds(SteadyMilliseconds()));
    }
    // Runs at the end of the same pass, so it tests just that a record is writable, whereas
    // RestoreListed also asks whether the manager still lists it.
    for (const WokenRecord& woken : woken_records) {
        if (RecordWritable(woken.record)) {
            WriteRecordGroups(woken.record, woken.before);
        }
    }
    // An empty list tells the next start that this pass was closed properly.
    woken_records.clear();
}

// Takes the lock that RestoreListed expects to be held. WakeAroundOthers already holds it and
// therefore calls RestoreListed directly; std::mutex must not be locked twice by one thread.
std::size_t RestoreWokenRecords(u64 manager) {
    const std::lock_guard lock(wake_groups::woken_mutex);
    return wake_groups::RestoreListed(manager);
}

std::size_t WokenRecordCount() {
    const std::lock_guard lock(wake_groups::woken_mutex);
    return wake_groups::woken_records.size();
}

int WokenFor() {
    return wake_groups::woken_for.load();
}

// Builds a text of budgets, block groups and the enemies near each other player, and logs it when
// it differs from the last one.
void LogWakeGroups() {
    using namespace wake_groups;
    static std::optional<s64> checked_ms;
    static std::string last;
    static u32 logged = 0;
    const s64 now = SteadyMilliseconds();
    // At most one look every two seconds and 600 lines in all. With the last look at 3000 ms, a
    // call at 4500 ms returns at once.
    if ((checked_ms && now - *checked_ms < 2000) || logged > 599) {
        return;
    }
    // Set before the manager is checked, so a failed look also waits out the two seconds.
    checked_ms = now;
    const u64 manager = CharacterManager();
    // The 32 bytes end at 0x5F90, right after the last of the four counters, at 0x5F8C.
    if (manager == 0 || !HasMemoryAccess(manager + 0x5F70, 32, MemoryProt::Read)) {
        return;
    }
    const std::vector<u64> characters = CharacterRecords(manager);
    u32 let_go = 0;
    for (const u64 c : characters) {
        const u64 kind = ReadPointer(c + 0x18);
        const u64 word = OwnershipWordAddress(manager, c);
        // Kind 4 is the one this line reports on; KeepAwakeEnemies gives the same kind its boss
        // runner check.
        if (kind != 0 && ReadGame<u32>(kind + 0x14).value_or(0) == 4 && word != 0 &&
            (ReadGame<u16>(word).value_or(0) & kWordFollowsBit) != 0) {
            ++let_go;
        }
    }
    std::string text = fmt::format("budget {} awake {} counted {} {} (awake let go {}, others' groups {})",
                                   ReadGame<u32>(manager + 0x5F70).value_or(0),
                                   ReadGame<u32>(manager + 0x5F74).value_or(0),
                                   ReadGame<u32>(manager + 0x5F88).value_or(0),
                                   ReadGame<u32>(manager + 0x5F8C).value_or(0), let_go, woken_for.load());
    for (const auto& [block, record] : BlockEntries(manager, kMostLoggedBlocks)) {
        // Reading is enough here, unlike in the activation pass, because the log does not write to
        // the record.
        if (record == 0 || !HasMemoryAccess(record + kRecordGroups, kRecordGroupBytes, MemoryProt::Read)) {
            text += fmt::format(" | block {:#x} no record", block);
        } else {
            text += fmt::format(" | block {:#x} {}", block, GroupsText(RecordGroups(record)));
        }
    }
    const std::vector<OtherPlayer> others = OtherPlayers();
    for (const OtherPlayer& other : others) {
        if (!other.has_position) {
            continue;
        }
        std::string near;
        int listed = 0;
        for (const u64 c : characters) {
            // The limit of six counts listed enemies, so characters that are dead or far away do
            // not use it up.
            if (listed >= 6 || c == other.character || static_cast<s32>(CharacterHp(c)) <= 0) {
                continue;
            }
            const std::optional<std::array<float, 3>> at = PositionRecordOf(c);
            if (!at || !NearOnTheGround(*at, other.position)) {
                continue;
            }
            const u64 kind = ReadPointer(c + 0x18);
            const u64 word = OwnershipWordAddress(manager, c);
            // After l come the words at 0x14 and 0x10 of the kind record, after h the bytes at
            // 0x28 and 0x29 of the character. w is the ownership word, or bad without an address
            // for it, and b is the first word of the character's b groups. The place is given as x
            // and z.
            near += fmt::format(" {:x}:l{}/{} h{}{} w{:x} b{:x} at {:.0f},{:.0f}", ReadGame<u32>(c + 8).value_or(0),
                                kind == 0 ? 0 : ReadGame<u32>(kind + 0x14).value_or(0),
                                kind == 0 ? 0 : ReadGame<u32>(kind + 0x10).value_or(0),
                                ReadGame<u8>(c + 0x28).value_or(0), ReadGame<u8>(c + 0x29).value_or(0),
                                word == 0 ? u32{0xBAD} : u32{ReadGame<u16>(word).value_or(0)},
                                ReadGame<u32>(c + 0x218).value_or(0), (*at)[0], (*at)[2]);
            ++listed;
        }
        text += fmt::format(" | by {:x}:{}", ReadGame<u32>(other.character + 8).value_or(0),
                            near.empty() ? std::string(" none") : near);
    }
    const u64 local = GetLocalPlayer();
    text += fmt::format(" | me {}", PlayerGroupsReadable(local) ? GroupsText(PlayerGroups(local)) : "?");
    for (const OtherPlayer& other : others) {
        text += fmt::format(" | player {:#x} {}", ReadGame<u32>(other.character + 8).value_or(0),
                            PlayerGroupsReadable(other.character) ? GroupsText(PlayerGroups(other.character)) : "?");
    }
    // The time is left out of the compared text and added just in the log line; otherwise each
    // text would differ from the last.
    if (text == last) {
        return;
    }
    last = text;
    ++logged;
    LOG_INFO("Debug", "Quillmoor wake groups: {} (t={:.1f})", text, WakeSeconds(now));
}

// ---- Enemies kept awake ------------------------------------------------------

void KeepAwakeEnemies(u64, const GuestRegisterSnapshot* snapshot) {
    using namespace wake_groups;
    // Each kind of line keeps its own last value and its own limit. The optionals start empty, so
    // a first value of 0 is logged too.
    static std::optional<u32> last_let_go;
    static u32 let_go_logged = 0;
    static u32 marked_logged = 0;
    static std::optional<std::size_t> handed_last;
    static u32 handed_logged = 0;
    static std::optional<u32> last;
    static u32 logged = 0;

    const EnemyRole role = CurrentEnemyRole();
    const u64 manager = snapshot == nullptr ? 0 : snapshot->rdi;
    if (role == EnemyRole::None || manager < kPointerFloor) {
        return;
    }
    const s64 now = SteadyMilliseconds();
    const double t = WakeSeconds(now);
    const std::vector<u64> characters = CharacterRecords(manager);
    const u64 doll = DollCharacter();
    // The doll's address is used once the manager's list confirms it, so an address that is no
    // longer listed is not followed.
    if (doll != 0 && std::find(characters.begin(), characters.end(), doll) != characters.end()) {
        const u64 word = OwnershipWordAddress(manager, doll);
        if (word != 0 && HasMemoryAccess(word, 2, MemoryProt::Read | MemoryProt::Write)) {
            // The rule returns a word just when one has to be written; an empty result leaves the
            // game's value alone.
            if (const auto write = KeptLocalWord(role, kDollEntityId, ReadGame<u16>(word).value_or(0))) {
                WriteWord(word, *write);
            }
        }
    }
    // Placed after the doll, so a following guest still keeps its doll's word right but leaves the
    // enemies' words alone.
    if (role == EnemyRole::Follower && IsPartyGuestRole()) {
        return;
    }
    // Player characters and the doll have ownership words too, and the enemy rules below must not
    // rewrite them.
    std::unordered_set<u64> skipped{GetLocalPlayer(), doll};
    for (const OtherPlayer& other : OtherPlayers()) {
        skipped.insert(other.character);
    }
    // Either getter may have put in 0, which is no character.
    skipped.erase(0);

    if (role == EnemyRole::Follower) {
        // A host that follows the owner's game lets its own enemies go.
        u32 let_go = 0;
        for (const u64 c : characters) {
            if (skipped.contains(c)) {
                continue;
            }
            // An enemy whose boss runner is this player is kept even though the rest are let go.
            const u64 word = OwnershipWordAddress(manager, c);
            if (word == 0 || !HasMemoryAccess(word, 2, MemoryProt::Read | MemoryProt::Write) ||
                IsMe(BossRunnerOf(c))) {
                continue;
            }
            if (const auto write = HostFollowerWord(role, true, ReadGame<u16>(word).value_or(0))) {
                WriteWord(word, *write);
                // Counts the words the rule asked to change in this pass, so enemies let go
                // earlier add nothing.
                ++let_go;
            }
        }
        if (last_let_go != let_go && let_go_logged < 60) {
            last_let_go = let_go;
            ++let_go_logged;
            LOG_INFO("Debug",
                     "Quillmoor enemy owner: this host follows the map's owner; let its game's {} enemies go "
                     "(t={:.1f})",
                     let_go, t);
        }
        return;
    }

    // Holds entity ids, matched below against the id at 0x90 of each character.
    const std::unordered_set<u32> handed = FreshHandOut(role, now);
    u32 awake = 0;
    u32 marked = 0;
    for (const u64 c : characters) {
        if (skipped.contains(c)) {
            continue;
        }
        const u64 kind_record = ReadPointer(c + 0x18);
        const u64 word = OwnershipWordAddress(manager, c);
        if (kind_record == 0 || word == 0 || !HasMemoryAccess(word, 2, MemoryProt::Read | MemoryProt::Write)) {
            continue;
        }
        const s32 kind = ReadGame<s32>(kind_record + 0x14).value_or(0);
        const s32 value = ReadGame<s32>(kind_record + 0x10).value_or(0);
        // Out when either byte is set or the character is disabled; the second test is made just
        // when both bytes are 0.
        bool out = ReadGame<u8>(c + 0x28).value_or(0) != 0 || ReadGame<u8>(c + 0x29).value_or(0) != 0;
        if (!out) {
            out = IsCharacterDisabled(c);
        }
        if (kind == 4 && !out) {
            const std::string runner = BossRunnerOf(c);
            if (!runner.empty() && !IsMe(runner)) {
                const std::optional<u16> current = ReadGame<u16>(word);
                // When another member runs this enemy, a word without the top bit is replaced:
                // 0x0003 becomes 0xFFFF, while 0x8001 stays as it is. The continue then keeps the
                // enemy from being claimed or marked for sending by the steps below.
                if (!current || (*current & kWordFollowsBit) == 0) {
                    WriteWord(word, 0xFFFF);
                }
                continue;
            }
        }
        const u32 entity = ReadGame<u32>(c + 0x90).value_or(0);
        const u16 current = ReadGame<u16>(word).value_or(0);
        // The rule gets the current word and whether the game has just handed this enemy out, and
        // returns a word just when the present one must change.
        if (const auto write = AwakeEnemyWord(role, kind, value, current, out, handed.contains(entity))) {
            WriteWord(word, *write);
            ++awake;
        }
        // The word is read again because the step above may have replaced it, and the sending rule
        // has to judge the new value.
        if (OwnerSendsPositionOf(role, kind, value, ReadGame<u16>(word).value_or(0), out) &&
            MarkForSending(manager, c)) {
            ++marked;
        }
    }
    // Logged for the first three passes that mark anything, whatever the number.
    if (marked != 0 && marked_logged < 3) {
        ++marked_logged;
        LOG_INFO("Debug", "Quillmoor enemy owner: marked {} enemies to send (t={:.1f})", marked, t);
    }
    if (handed_last != handed.size() && handed_logged < 60) {
        handed_last = handed.size();
        ++handed_logged;
        LOG_INFO("Debug", "Quillmoor enemy owner: the game handed {} enemies to the others (t={:.1f})",
                 handed.size(), t);
    }
    // The number is of words rewritten in this pass, not of all enemies awake, and a line is
    // written when it changes.
    if (last != awake && logged < 400) {
        last = awake;
        ++logged;
        LOG_INFO("Debug", "Quillmoor enemy owner: runs {} awake enemies the game let go (t={:.1f})", awake, t);
    }
}

// Each pair holds the words at 8 and at 0x90 of a living enemy near the local player. Without a
// manager or a readable place for the player the list is empty.
std::vector<std::pair<u32, u32>> EnemiesByMe() {
    std::vector<std::pair<u32, u32>> pairs;
    const u64 manager = CharacterManager();
    const u64 local = GetLocalPlayer();
    const std::optional<std::array<float, 3>> here = wake_groups::PositionRecordOf(local);
    if (manager == 0 || !here) {
        return pairs;
    }
    std::unordered_set<u64> players{local};
    for (const OtherPlayer& other : OtherPlayers()) {
        players.insert(other.character);
    }
    for (const u64 c : CharacterRecords(manager)) {
        // Stops at eight pairs in the manager's order, so in a crowd these are the first eight
        // found and not the nearest.
        if (pairs.size() >= wake_groups::kMostNearPairs) {
            break;
        }
        if (players.contains(c) || static_cast<s32>(CharacterHp(c)) <= 0) {
            continue;
        }
        const std::optional<std::array<float, 3>> at = wake_groups::PositionRecordOf(c);
        if (at && wake_groups::NearOnTheGround(*at, *here)) {
            pairs.emplace_back(ReadGame<u32>(c + 8).value_or(0), ReadGame<u32>(c + 0x90).value_or(0));
        }
    }
    return pairs;
}

} // namespace Core::Quillmoor::Coop
