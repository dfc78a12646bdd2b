// The party's rules on the game's parameter tables and multiplayer texts, and
// the boss tempo (the sub-goal hook and its once-a-second tick).

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/coop_types.h"
#include "model/rules/map_items.h"
#include "model/rules/param_edits.h"
#include "model/rules/search_caches.h"
#include "model/rules/text_polish.h"
#include "platform/random.h"
#include "qmcoop/guest_hooks.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

// Changes the running game by writing into its own memory: loaded parameter tables, message texts,
// the role record, and the life of a boss's sub-goal on the stack. MakeEnemiesHarder picks its
// factors from the hunter count or the developer setting, finds the tables and lets EditKeptTable
// restore the untouched rows before it scales them, so factors do not pile up. TickBossTempo
// publishes the tempo level and the bosses on the map through atomics, and BossTempoGoal reads
// those when a boss starts a sub-goal. ResetParamRules drops this state but writes nothing back to
// the game.
std::atomic<bool> enemies_harder_now{false};

namespace {

// ---- Parameter tables -----------------------------------------------------------------

constexpr u64 kParamsRepositoryPlace = 0x5540340;
// The slot search steps through this span 8 bytes at a time, so it looks at 1024 slots.
constexpr u64 kParamsRepositoryBytes = 8192;
// Followed twice: record + 0x70 gives the holder, and holder + 0x70 gives the table.
constexpr u64 kParamsLinkOffset = 0x70;
// 120 is 0x70 + 8, just enough to cover the link pointer that is read from a record or holder.
constexpr u64 kParamsRecordBytes = 120;
constexpr u64 kParamsHeaderBytes = 64;
constexpr u64 kParamsEntryBytes = 24;
constexpr u64 kParamsMostBytes = 0x1000000;
constexpr u64 kNpcRowBytes = 0x184;
constexpr u64 kAttackRowBytes = 0xA4;
constexpr u64 kSpEffectBytes = 0x210;
constexpr s32 kGuestHpEffect = 9006;
constexpr int kSpEffectMissingAttempts = 30;

// This and the places and routines below are offsets from image_base, so they mean nothing while
// image_base is 0.
constexpr u64 kMessageRepositoryPlace = 0x5540300;
constexpr u64 kRoleRecordPlace = 0x553D750;
constexpr u64 kMessageTextRoutine = 0xF6F340;
constexpr u64 kWallRoutineA = 0x132DEF0;
constexpr u64 kWallRoutineB = 0x132DEC0;
constexpr u64 kWallRoutineC = 0x1330870;

using MessageTextRoutine = const char16_t*(QM_GAME_CALL*)(u64, u32, u32, s32);
using WallRoutine = void(QM_GAME_CALL*)(u64, s32, u32);

// Copies the header and the row entries but no row data, which is enough for FindParamRow to turn
// a row id into an offset from the table's start. Empty when either read fails.
std::optional<std::vector<u8>> ParamHead(u64 table) {
    const std::optional<u16> rows = ReadGame<u16>(table + 0x0A);
    if (!rows) {
        return std::nullopt;
    }
    // Ten rows give 64 + 24 x 10 = 304 bytes. The count is 16 bits wide, so the copy stays under
    // 1.6 MB even when the count is garbage.
    const u64 length = kParamsHeaderBytes + kParamsEntryBytes * *rows;
    std::vector<u8> head(length);
    if (!ReadGameBytes(table, head.data(), length)) {
        return std::nullopt;
    }
    return head;
}

/// The table behind a slot of the repository when it is of the type and passes the test.
template <typename Test>
u64 ParamTableBehind(u64 repository, u64 offset, std::string_view type, const Test& test) {
    // Each pointer on the way is checked before it is followed, because the search also passes
    // slots that hold something else. Any failed step gives 0, which callers take as "not this
    // slot".
    const u64 record = ReadPointer(repository + offset);
    if (record == 0 || !HasMemoryAccess(record, kParamsRecordBytes, MemoryProt::Read)) {
        return 0;
    }
    const u64 holder = ReadPointer(record + kParamsLinkOffset);
    if (holder == 0 || !HasMemoryAccess(holder, kParamsRecordBytes, MemoryProt::Read)) {
        return 0;
    }
    const u64 table = ReadPointer(holder + kParamsLinkOffset);
    if (table == 0) {
        return 0;
    }
    std::array<u8, kParamsHeaderBytes> header{};
    if (!ReadGameBytes(table, header.data(), header.size()) || !IsParamOfType(header, type)) {
        return 0;
    }
    // The test comes last, so it only reads memory whose header already matched the type.
    return test(table) ? table : 0;
}

std::mutex attack_slots_mutex;
// Remembers the slot's offset in the repository, not the table's address, so a table loaded again
// elsewhere is still found through the same slot.
LoadedParamSlots attack_slots; // attack_slots_mutex

/// The enemies' attack table: the ATK_PARAM_ST that holds row 271000.
u64 FindEnemyAttackTable() {
    constexpr std::string_view kType = "ATK_PARAM_ST";
    const u64 base = image_base;
    if (base == 0) {
        return 0;
    }
    const u64 repository = ReadPointer(base + kParamsRepositoryPlace);
    if (repository == 0 || !HasMemoryAccess(repository, kParamsRepositoryBytes, MemoryProt::Read)) {
        return 0;
    }
    // The type name alone does not settle which table this is; the marker row decides.
    const auto has_marker = [](u64 table) {
        const std::optional<std::vector<u8>> head = ParamHead(table);
        return head && FindParamRow(*head, kNpcAttackMarkerRow).has_value();
    };
    const std::lock_guard lock(attack_slots_mutex);
    // The remembered slot goes through the same type and marker checks as a new one. If it no
    // longer passes, the full scan below runs and stores the new offset.
    if (const std::optional<u64> slot = attack_slots.Slot(kType)) {
        if (const u64 table = ParamTableBehind(repository, *slot, kType, has_marker)) {
            return table;
        }
    }
    for (u64 offset = 0; offset < kParamsRepositoryBytes; offset += 8) {
        if (const u64 table = ParamTableBehind(repository, offset, kType, has_marker)) {
            attack_slots.Found(kType, offset);
            return table;
        }
    }
    return 0;
}

/// The whole table as writable bytes: its row entries readable, its size
/// (entries and every row's data) at most 16 MiB and writable.
std::optional<std::span<u8>> WritableParam(u64 table, u64 row_size) {
    // Also catches the 0 that the table lookups return when they find nothing, so callers may pass
    // their result straight in.
    if (table < kPointerFloor) {
        return std::nullopt;
    }
    const std::optional<u16> rows = ReadGame<u16>(table + 0x0A);
    if (!rows || *rows == 0) {
        return std::nullopt;
    }
    const std::optional<std::vector<u8>> head = ParamHead(table);
    if (!head) {
        return std::nullopt;
    }
    const u64 size = ParamTableSize(*head, *rows, row_size);
    if (size == 0 || size > kParamsMostBytes || !HasMemoryAccess(table, size, MemoryProt::Read | MemoryProt::Write)) {
        return std::nullopt;
    }
    // The span is the game's live memory and not a copy: writes take effect in the table at once,
    // and the span must not be kept past the current step.
    return std::span<u8>(reinterpret_cast<u8*>(table), size);
}

// ---- Harder enemies -------------------------------------------------------------------

struct Fingerprint {
    // Values of the marker row, used to notice that the game has loaded its own rows again at the
    // same address. The attack table fills only this first one.
    s32 first = 0;
    s32 second = 0;
    s32 third = 0;
    // False when the table has no marker row or is too short for it; the three values then stay 0
    // and are not compared.
    bool found = false;
    bool operator==(const Fingerprint&) const = default;
};

// What is remembered about one game table between passes: where it was, its rows before any edit
// and what was last applied to them.
struct KeptTable {
    u64 address = 0;
    // Empty as long as no edit was wanted for the table at this address.
    std::vector<u8> copy;
    // Taken after the edit, so it describes the table as this code left it.
    Fingerprint fingerprint;
    std::optional<HarderEnemies> applied;
    // Stays 1 for the attack table, which has no turn speed to scale.
    float turn = 1.0f;
};

// Everything MakeEnemiesHarder must remember to undo its edits and to tell a changed request from
// a repeated one.
struct HarderState {
    KeptTable npc;
    KeptTable attack;
    // The co-op boss HP rates as they were before removal. A value here means they still have to
    // be put back once no factors are wanted.
    std::optional<std::vector<EffectRate>> boss_bonus_own;
    s64 last_ms = 0;
    bool ran = false;
    std::optional<HarderEnemies> last_wanted;
    float last_turn = 1.0f;
};

std::mutex harder_enemies_mutex;
HarderState harder; // harder_enemies_mutex

std::optional<HarderEnemies> ParseHarderSetting() {
    const char* text = std::getenv("LARKSPUR_QUILLMOOR_HARDER_ENEMIES");
    return text == nullptr ? std::nullopt : ParseHarderEnemies(text);
}
// Read from the environment once at start-up and replaceable later. It counts only while the host
// rules do not scale by hunters.
std::optional<HarderEnemies> harder_enemies = ParseHarderSetting(); // harder_enemies_mutex

// Copies the bytes because a field need not be aligned for T. It checks no bounds, so the caller
// must know that at + sizeof(T) lies inside the span.
template <typename T>
T ReadSpan(std::span<const u8> bytes, u64 at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

Fingerprint NpcFingerprint(std::span<const u8> table) {
    const std::optional<u64> row = FindParamRow(table, kNpcAttackMarkerRow);
    // 0x11A is the end of the last field read, the 16-bit value at 0x118.
    if (!row || *row + 0x11A > table.size()) {
        return {};
    }
    float turn = ReadSpan<float>(table, *row + 0x0C);
    s32 turn_bits = 0;
    // The turn speed is kept as its raw bits, so the comparison is exact and even a NaN equals
    // itself.
    std::memcpy(&turn_bits, &turn, sizeof(turn_bits));
    return {ReadSpan<s32>(table, *row + 0x20), ReadSpan<s16>(table, *row + 0x118), turn_bits, true};
}

Fingerprint AttackFingerprint(std::span<const u8> table) {
    const std::optional<u64> row = FindParamRow(table, kNpcAttackMarkerRow);
    if (!row || *row + 0x54 > table.size()) {
        return {};
    }
    return {ReadSpan<u16>(table, *row + 0x50), 0, 0, true};
}

std::string FactorText(const std::optional<HarderEnemies>& wanted) {
    if (!wanted) {
        return "the normal game";
    }
    return fmt::format("x{:.2f} HP, x{:.2f} damage, x{:.2f} poise", wanted->hp, wanted->damage, wanted->poise);
}

// Two empty values count as the same. The factors are compared only after both sides are known to
// agree on having a value, so an empty one is not dereferenced.
bool SameFactors(const std::optional<HarderEnemies>& a, const std::optional<HarderEnemies>& b) {
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

/// Keeps the table's untouched copy, restores it and applies the factors.
void EditKeptTable(KeptTable& kept, std::span<u8> table, bool npc, const std::optional<HarderEnemies>& wanted,
                   float turn, bool has_player) {
    const u64 address = reinterpret_cast<u64>(table.data());
    const Fingerprint print = npc ? NpcFingerprint(table) : AttackFingerprint(table);
    const bool same = SameFactors(kept.applied, wanted);
    const bool new_table = address != kept.address;
    const float turn_before = kept.turn;
    // The rows count as fresh from the game when the address is new, the marker row came or went,
    // or its values differ from those left by the last edit. The last case catches a reload in
    // place.
    const bool fresh = new_table || print.found != kept.fingerprint.found ||
                       (print.found && kept.fingerprint.found && print != kept.fingerprint);
    if (fresh) {
        kept.address = address;
        // A fresh table with nothing to apply is only noted. No copy of it is made, and a copy of
        // an earlier table is dropped.
        if (!wanted && (!npc || turn == 1.0f)) {
            kept.copy.clear();
            kept.fingerprint = print;
            kept.applied.reset();
            kept.turn = 1.0f;
            return;
        }
        // A fresh table carries no edits yet, so its present bytes become the untouched copy.
        kept.copy.assign(table.begin(), table.end());
        kept.applied.reset();
        kept.turn = 1.0f;
    } else if (same && kept.turn == turn) {
        // A known table that already has these factors and this turn needs no write, which is the
        // usual outcome of a pass.
        return;
    }
    // Restoring first keeps edits from multiplying. A row of 1000 HP scaled by 1.5 stands at 1500;
    // for a new factor of 2 it goes back to 1000 and then to 2000, not 3000. When no factors are
    // wanted, this restore is the whole undo.
    if (kept.copy.size() == table.size()) {
        std::copy(kept.copy.begin(), kept.copy.end(), table.begin());
    } else if (!kept.applied && kept.turn == 1.0f) {
        // The table was noted earlier without a copy and is still unedited, so its bytes can be
        // taken as the untouched state now that an edit is due.
        kept.copy.assign(table.begin(), table.end());
    }
    u64 rows = 0;
    u64 boss_rows = 0;
    if (npc) {
        if (wanted) {
            rows = MakeNpcParamHarder(table, *wanted);
        }
        if (wanted || turn != 1.0f) {
            boss_rows = ScaleBossTurnSpeed(table, turn);
        }
    } else if (wanted) {
        rows = MakeNpcAttacksHarder(table, wanted->damage);
    }
    kept.applied = wanted;
    kept.turn = npc ? turn : 1.0f;
    // Must be read again after the edit. With the old fingerprint, the next pass would take this
    // code's own changes for a reload, save the edited rows as untouched and scale them a second
    // time.
    kept.fingerprint = npc ? NpcFingerprint(table) : AttackFingerprint(table);
    const std::string_view suffix = has_player ? "; enemies already on this map keep their old stats" : "";
    if (npc) {
        // A change of turn speed alone skips this line; the line below reports it.
        if (!same || new_table) {
            LOG_INFO("Debug", "Quillmoor harder enemies: {} NpcParam rows, {} (HP {}, poise {}){}", rows,
                     FactorText(wanted), kept.fingerprint.found ? kept.fingerprint.first : -1,
                     kept.fingerprint.found ? kept.fingerprint.second : -1, suffix);
        }
        if (turn != turn_before || (turn != 1.0f && new_table)) {
            float degrees = 0.0f;
            // The fingerprint holds the turn speed as bits, so they are turned back into a float
            // for the log.
            std::memcpy(&degrees, &kept.fingerprint.third, sizeof(degrees));
            LOG_INFO("Debug", "Quillmoor boss tempo: {} boss NpcParam rows turn x{:.2f} ({:.0f} degrees a second){}",
                     boss_rows, turn, kept.fingerprint.found ? degrees : 0.0f,
                     has_player ? "; the bosses already on this map turn as before" : "");
        }
    } else {
        LOG_INFO("Debug", "Quillmoor harder enemies: {} AtkParam_Npc rows, x{:.2f} damage (first swing {}){}", rows,
                 wanted ? wanted->damage : 1.0f, kept.fingerprint.found ? kept.fingerprint.first : -1, suffix);
    }
}

// ---- Once-only and per-second steps ------------------------------------------------

struct GuestHpState {
    // Set as soon as the table is found, whether or not the row is in it, so the edit is tried
    // once until ResetParamRules.
    bool done = false;
    s64 last_ms = 0;
    bool ran = false;
    int attempts = 0;
};
GuestHpState guest_hp; // game thread
s64 walls_last_ms = 0;
bool walls_ran = false;
s64 polish_last_ms = 0;
bool polish_ran = false;
// The last count taken on a real map, starting at 1 for the player alone.
std::atomic<u64> hunters_last{1};

/// A game routine whose bytes the site table does not vouch for is called only
/// when it lies in executable memory and does not start with zero fill.
bool RoutineLooksPresent(u64 routine) {
    if (routine < kPointerFloor || !HasMemoryAccess(routine, 8, MemoryProt::Read | MemoryProt::Execute)) {
        return false;
    }
    // A failed read counts as zero fill, so the routine is not called.
    return ReadGame<u64>(routine).value_or(0) != 0;
}

// The first call passes whatever the clock says; later ones need a full second since the last that
// passed. Calls at 0, 600 and 1000 ms give true, false, true. A true result uses up the turn, so
// callers test their other conditions first.
bool DueEverySecond(s64& last, bool& ran, s64 now) {
    if (ran && now - last < 1000) {
        return false;
    }
    last = now;
    ran = true;
    return true;
}

/// The party's enemy factors for this many hunters: none for one or none;
/// else with s = (min(hunters, 5) - 1) x 0.25, HP and poise 1 + 2s, damage
/// 1 + 0.5s (the rules library's `TeamScaledEnemies` weighs damage and poise
/// the other way round).
std::optional<HarderEnemies> PartyScaledEnemies(u64 hunters) {
    // Only asked whether to scale at all. Its early return also keeps the unsigned "hunters - 1"
    // below from wrapping when there are no hunters.
    const std::optional<HarderEnemies> scaled = TeamScaledEnemies(static_cast<u32>(std::min<u64>(hunters, 5)));
    if (!scaled) {
        return std::nullopt;
    }
    // Three hunters give s = 0.5, so HP and poise x2 and damage x1.25. Five or more give s = 1, so
    // x3 and x1.5.
    const float s = static_cast<float>(std::min<u64>(hunters, 5) - 1) * 0.25f;
    return HarderEnemies{.hp = 1.0f + 2.0f * s, .damage = 1.0f + 0.5f * s, .poise = 1.0f + 2.0f * s};
}

bool PartyControllerUp() {
    return party_controller.has_value();
}

// ---- Boss tempo ----------------------------------------------------------------------------

constexpr u64 kCharacterManagerPlace = 0x553E878;
constexpr u64 kManagerEntryCount = 0x20;
constexpr u64 kManagerEntries = 0x28;
constexpr u64 kManagerEntryBytes = 0x160;
constexpr u64 kEntryCharacterCount = 0xB8;
constexpr u64 kEntryCharacterSlots = 0xC0;
constexpr u64 kCharacterSlotBytes = 0x38;
constexpr u64 kCharacterRecordBytes = 0x3B8;
constexpr u64 kBossTestSlot = 0x168;
constexpr u64 kBossBlockFlag = 0x12E;
// This cap and the next bound the walk over the game's lists when a count read from memory is
// wrong.
constexpr u32 kMostEntries = 64;
constexpr u32 kMostCharacters = 1024;
constexpr std::size_t kMostBossCache = 4096;
constexpr u32 kMostQuietGoalLines = 20;

using BossTestRoutine = u64(QM_GAME_CALL*)(u64);

std::optional<BossTempoTuning> ReadTempoSetting() {
    const char* text = std::getenv("LARKSPUR_QUILLMOOR_BOSS_TEMPO");
    return text == nullptr ? std::nullopt : ParseBossTempoTuning(text);
}

std::mutex tempo_tuned_mutex;
std::optional<BossTempoTuning> tempo_tuned = ReadTempoSetting(); // tempo_tuned_mutex
// The level as of the last tick, held as a plain number so that the goal hook can read it without
// a lock.
std::atomic<u8> tempo_level{static_cast<u8>(BossTempo::Vanilla)};
// Addresses of the bosses found by the last tick; 0 marks an unused slot.
std::array<std::atomic<u64>, kTempoBossSlots> tempo_bosses{};
std::atomic<u32> boss_goals_seen{0};
std::atomic<u32> boss_goals_changed{0};
std::atomic<u32> goal_lines{0};

struct TempoTick {
    s64 next_ms = 0;
    bool told = false;
    // The boss test calls into the game, so its answer is kept for each character address.
    std::unordered_map<u64, bool> is_boss;
    u32 map_seen = 0;
    std::array<u64, kTempoBossSlots> last{};
    u8 level_seen = static_cast<u8>(BossTempo::Vanilla);
};
TempoTick tempo_tick; // game thread

// Returns a copy, so callers hold no lock while they use the tuning.
std::optional<BossTempoTuning> TunedNow() {
    const std::lock_guard lock(tempo_tuned_mutex);
    return tempo_tuned;
}

// A multiplicative generator modulo 2^31 - 1 that returns 1 to 2147483646. The state is per thread
// and needs no lock, and the product stays below 2^47, well inside 64 bits.
u32 TempoRandom() {
    thread_local u64 state = 0;
    constexpr u64 kModulus = 2147483647;
    if (state == 0) {
        u32 seed = 0;
        if (!Platform::RandomBytes(&seed, sizeof(seed))) {
            // When no random bytes can be had, the clock serves as the seed; this only varies boss
            // behaviour.
            seed = static_cast<u32>(SteadyNanoseconds());
        }
        state = seed % kModulus;
        // Zero times the multiplier stays zero, so a zero state would repeat for ever.
        if (state == 0) {
            state = 1;
        }
    }
    state = state * 48271 % kModulus;
    return static_cast<u32>(state);
}

std::string_view GoalName(s32 goal) {
    switch (goal) {
    case 2000:
        return "Wait";
    case 2001:
        return "Turn";
    case 2016:
        return "LeaveTarget";
    case 2017:
        return "SidewayMove";
    default:
        return "?";
    }
}

// Calls the character's own virtual routine and then looks for a flag byte of exactly 1 behind the
// record it returns. The routine is game code, so the calling thread must have guest TLS. Any
// failed step means "no boss", and CollectBosses remembers that answer too.
bool IsBossCharacter(u64 character) {
    const u64 vtable = ReadPointer(character);
    if (vtable == 0) {
        return false;
    }
    const u64 routine = ReadPointer(vtable + kBossTestSlot);
    // Only the game's own code is called.
    if (routine == 0 || image_base == 0 || routine < image_base ||
        routine >= image_base + MemoryPatcher::g_eboot_image_size || runtime_thread_has_guest_tls() == 0 ||
        !RoutineLooksPresent(routine)) {
        return false;
    }
    const u64 record = reinterpret_cast<BossTestRoutine>(routine)(character);
    if (record < kPointerFloor) {
        return false;
    }
    const u64 block = ReadPointer(record + 8);
    if (block == 0) {
        return false;
    }
    return ReadGame<u8>(block + kBossBlockFlag).value_or(0) == 1;
}

// Walks the manager's entries and the character slots of each, and returns the bosses sorted, with
// zeros after them. Map 0 or an unreadable manager gives all zeros.
std::array<u64, kTempoBossSlots> CollectBosses(u32 map) {
    std::array<u64, kTempoBossSlots> bosses{};
    std::size_t found = 0;
    if (map == 0 || image_base == 0) {
        return bosses;
    }
    const u64 manager = ReadPointer(image_base + kCharacterManagerPlace);
    if (manager == 0) {
        return bosses;
    }
    const std::optional<u32> count = ReadGame<u32>(manager + kManagerEntryCount);
    const u64 entries = ReadPointer(manager + kManagerEntries);
    if (!count || entries == 0) {
        return bosses;
    }
    for (u32 e = 0; e < std::min(*count, kMostEntries); ++e) {
        const u64 entry = entries + kManagerEntryBytes * e;
        const u32 characters = ReadGame<u32>(entry + kEntryCharacterCount).value_or(0);
        const u64 slots = ReadPointer(entry + kEntryCharacterSlots);
        if (slots == 0) {
            continue;
        }
        for (u32 c = 0; c < std::min(characters, kMostCharacters); ++c) {
            const u64 character = ReadPointer(slots + kCharacterSlotBytes * c);
            if (character == 0 || !HasMemoryAccess(character, kCharacterRecordBytes, MemoryProt::Read)) {
                continue;
            }
            auto known = tempo_tick.is_boss.find(character);
            // Only an address not seen since the cache was last cleared is tested.
            if (known == tempo_tick.is_boss.end()) {
                known = tempo_tick.is_boss.emplace(character, IsBossCharacter(character)).first;
            }
            // Once the slots are full, further bosses are left out in walk order.
            if (known->second && found < kTempoBossSlots) {
                bosses[found++] = character;
            }
        }
    }
    // Only the filled part is sorted, so the zeros stay at the end. The same bosses found in
    // another order then compare equal, and the tick does not report a change.
    std::sort(bosses.begin(), bosses.begin() + static_cast<std::ptrdiff_t>(found));
    return bosses;
}

} // namespace

// ---- Parameter tables ----------------------------------------------------------------------

std::optional<std::span<u8>> WritableSpEffects(u64 table) {
    return WritableParam(table, kSpEffectBytes);
}

// Waits for the party controller and the table, then sets one effect's max HP rate to 1. Until the
// table turns up, it looks again about once a second.
void KeepGuestFullHp() {
    if (guest_hp.done || !PartyControllerUp()) {
        return;
    }
    const s64 now = SteadyMilliseconds();
    if (!DueEverySecond(guest_hp.last_ms, guest_hp.ran, now)) {
        return;
    }
    const u64 table = FindLoadedParam("SP_EFFECT_PARAM_ST");
    if (table == 0) {
        // The count is tested for equality, so the error is logged once, at the 30th miss, while
        // the search goes on.
        if (++guest_hp.attempts == kSpEffectMissingAttempts) {
            LOG_ERROR("Debug", "Quillmoor SpEffectParam not found in SoloParamRepository");
        }
        return;
    }
    guest_hp.done = true;
    const std::optional<std::vector<u8>> head = ParamHead(table);
    const std::optional<u64> row = head ? FindParamRow(*head, kGuestHpEffect) : std::nullopt;
    // 20 bytes reach just past the 4-byte rate at 0x10.
    if (row && HasMemoryAccess(table + *row, 20, MemoryProt::Read | MemoryProt::Write)) {
        const float old_rate = ReadGame<float>(table + *row + 0x10).value_or(0.0f);
        WriteGame<float>(table + *row + 0x10, 1.0f);
        LOG_INFO("Debug", "Quillmoor party guests keep full HP (SpEffect {} max HP rate {} -> 1)", kGuestHpEffect,
                 old_rate);
    } else {
        LOG_ERROR("Debug", "Quillmoor SpEffect {} not found; summoned guests keep 70% HP", kGuestHpEffect);
    }
}

void PolishMultiplayerUi() {
    if (!PartyControllerUp() || !DueEverySecond(polish_last_ms, polish_ran, SteadyMilliseconds())) {
        return;
    }
    const TickStepTimer timer("PolishMultiplayerUi");
    const u64 repository = image_base == 0 ? 0 : ReadPointer(image_base + kMessageRepositoryPlace);
    if (repository != 0 && HasMemoryAccess(repository, 16, MemoryProt::Read) && runtime_thread_has_guest_tls() != 0 &&
        RoutineLooksPresent(image_base + kMessageTextRoutine)) {
        const auto lookup = reinterpret_cast<MessageTextRoutine>(image_base + kMessageTextRoutine);
        u64 written = 0;
        for (const PolishedMessage& message : PolishedMessages()) {
            const char16_t* text = nullptr;
            // Messages of category 30 are looked up in category 101 first; their own category is
            // the fallback.
            if (message.category == 30) {
                text = lookup(repository, 0, 101, message.id);
            }
            if (text == nullptr) {
                text = lookup(repository, 0, message.category, message.id);
            }
            if (text == nullptr) {
                continue;
            }
            const u64 at = reinterpret_cast<u64>(text);
            // The text's length plus its terminator, in 16-bit units: a text of 10 units takes 11,
            // or 22 bytes.
            const std::size_t units = message.game_text.size() + 1;
            if (!HasMemoryAccess(at, units * 2, MemoryProt::Read | MemoryProt::Write) ||
                text[message.game_text.size()] != 0) {
                continue;
            }
            // The text found in memory must itself map to the new wording, so a message that reads
            // differently from what is expected is left alone.
            const std::optional<std::u16string_view> polished =
                PolishedText(message.category, message.id, std::u16string_view(text, message.game_text.size()));
            if (!polished || *polished != message.new_text) {
                continue;
            }
            std::u16string padded(message.new_text);
            // The new text is padded to the old one's exact space. Five units over a text of eight
            // become five plus four zeros, so no old tail remains. This needs new_text to be no
            // longer than game_text.
            padded.resize(units, u'\0');
            std::memcpy(reinterpret_cast<void*>(at), padded.data(), units * 2);
            ++written;
        }
        if (written > 0) {
            LOG_INFO("Debug", "Quillmoor party UI: {} messages now say Host and Guest", written);
        }
    }
    // The base is tested before the offset is added; otherwise the bare offset would pass for an
    // address.
    const u64 roles = image_base == 0 ? 0 : image_base + kRoleRecordPlace;
    if (roles != 0 && HasMemoryAccess(roles, kRoleRecordSize, MemoryProt::Read | MemoryProt::Write) &&
        NameUnnamedGuestRole(std::span<u8, kRoleRecordSize>(reinterpret_cast<u8*>(roles), kRoleRecordSize)) > 0) {
        LOG_INFO("Debug", "Quillmoor party UI: guest role {} is named as role {}", 6, 7);
    }
    if (const std::optional<std::span<u8>> effects = WritableSpEffects(FindLoadedParam("SP_EFFECT_PARAM_ST"))) {
        if (const u64 icons = RemoveBellIcons(*effects)) {
            LOG_INFO("Debug", "Quillmoor party UI: no bell icons ({} SpEffect rows)", icons);
        }
    }
}

// While off, it does nothing: walls already turned off are not turned on again, and the one-second
// turn is not used up.
void TurnOffMultiplayerWalls(bool on) {
    if (!on || !DueEverySecond(walls_last_ms, walls_ran, SteadyMilliseconds())) {
        return;
    }
    // All three routines must be there before the first call, so no wall is left half handled.
    if (image_base == 0 || runtime_thread_has_guest_tls() == 0 || !RoutineLooksPresent(image_base + kWallRoutineA) ||
        !RoutineLooksPresent(image_base + kWallRoutineB) || !RoutineLooksPresent(image_base + kWallRoutineC)) {
        return;
    }
    const auto first = reinterpret_cast<WallRoutine>(image_base + kWallRoutineA);
    const auto second = reinterpret_cast<WallRoutine>(image_base + kWallRoutineB);
    const auto third = reinterpret_cast<WallRoutine>(image_base + kWallRoutineC);
    for (const auto& [wall, paired] : MultiplayerWalls()) {
        (void)paired;
        first(0, wall, 0);
        second(0, wall, 0);
        // The third routine takes the wall's id plus 2000, so wall 100 would be passed as 2100.
        third(0, wall + 2000, 1);
    }
}

// With no map or during a party trip it repeats the last count, so enemy factors do not jump while
// the player is between maps.
u64 HuntersOnMyMap() {
    const u32 map = PlayingMap();
    if (map == 0 || PartyTripActive()) {
        return hunters_last.load();
    }
    u64 hunters = 1;
    {
        const std::lock_guard lock(map_board_mutex);
        // A board older than three seconds is ignored, and the player then counts as alone.
        if (SteadyNanoseconds() - map_board_time <= 3'000'000'000) {
            hunters = HuntersOnMap(map_board, map_board_member, map);
        }
    }
    hunters_last.store(hunters);
    return hunters;
}

// The hunter count and the tuning are fetched before harder_enemies_mutex is taken, because both
// use locks of their own.
void MakeEnemiesHarder() {
    const HostRules rules = ActiveHostRules();
    std::optional<HarderEnemies> wanted;
    u64 hunters = 0;
    if (rules.scale) {
        hunters = HuntersOnMyMap();
        wanted = PartyScaledEnemies(hunters);
    }
    const float turn = ActiveBossTempoTuning().turn;
    const std::lock_guard lock(harder_enemies_mutex);
    if (!rules.scale) {
        wanted = harder_enemies;
    }
    // Nothing wanted and nothing left to undo ends the step here. If a table still carries an edit
    // or the boss rates are still saved, the step goes on so that they are restored.
    const auto untouched = [](const KeptTable& kept) { return !kept.applied && kept.turn == 1.0f; };
    if (!wanted && turn == 1.0f && untouched(harder.npc) && untouched(harder.attack) && !harder.boss_bonus_own) {
        enemies_harder_now.store(false);
        return;
    }
    const s64 now = SteadyMilliseconds();
    // The one-second wait applies only to an unchanged request; new factors or a new turn speed go
    // through at once.
    if (harder.ran && now - harder.last_ms < 1000 && SameFactors(wanted, harder.last_wanted) &&
        turn == harder.last_turn) {
        return;
    }
    harder.ran = true;
    harder.last_ms = now;
    harder.last_turn = turn;
    const TickStepTimer timer("MakeEnemiesHarder");
    if (!SameFactors(wanted, harder.last_wanted) && rules.scale) {
        LOG_INFO("Debug", "Quillmoor enemy scaling: {} hunter(s) on this map: {}", hunters, FactorText(wanted));
    }
    harder.last_wanted = wanted;
    // Tells what is wanted, even when the tables cannot be found yet.
    enemies_harder_now.store(wanted.has_value());
    const bool has_player = GetLocalPlayer() >= kPointerFloor;
    // A table that is not found or not writable is skipped with its kept state unchanged, so a
    // later pass tries again.
    if (const std::optional<std::span<u8>> npc = WritableParam(FindLoadedParam("NPC_PARAM_ST"), kNpcRowBytes)) {
        EditKeptTable(harder.npc, *npc, true, wanted, turn, has_player);
    }
    if (const std::optional<std::span<u8>> attack = WritableParam(FindEnemyAttackTable(), kAttackRowBytes)) {
        EditKeptTable(harder.attack, *attack, false, wanted, 1.0f, has_player);
    }
    if (const std::optional<std::span<u8>> effects = WritableSpEffects(FindLoadedParam("SP_EFFECT_PARAM_ST"))) {
        if (wanted) {
            // The rates are saved before the first removal and not again afterwards, since later
            // passes would only read the rates already removed.
            if (!harder.boss_bonus_own) {
                harder.boss_bonus_own = CoopBossHpRates(*effects);
            }
            if (const u64 n = RemoveCoopBossHpBonus(*effects)) {
                LOG_INFO("Debug",
                         "Quillmoor harder enemies: the co-op boss HP bonus (SpEffect 7500-7503) is off in {} rows; "
                         "bosses get x{:.2f} HP only",
                         n, wanted->hp);
            }
        } else if (harder.boss_bonus_own) {
            // The saved rates are dropped only after they are written back. If the effects table
            // is out of reach, they stay and keep the early return above from hiding the
            // unfinished undo.
            SetCoopBossHpRates(*effects, *harder.boss_bonus_own);
            harder.boss_bonus_own.reset();
            LOG_INFO("Debug", "Quillmoor harder enemies: the co-op boss HP bonus is back");
        }
    }
}

bool EnemiesAreHarder() {
    return enemies_harder_now.load();
}

// Writes no table itself; the next MakeEnemiesHarder pass picks the value up.
void SetHarderEnemiesSetting(std::optional<HarderEnemies> wanted) {
    const std::lock_guard lock(harder_enemies_mutex);
    harder_enemies = wanted;
}

// Meant for when the game's tables will be loaded anew: the untouched copies are dropped, so a
// table still carrying edits would later be taken as untouched. The two developer settings and the
// goal counters survive.
void ResetParamRules() {
    {
        const std::lock_guard lock(harder_enemies_mutex);
        harder = {};
    }
    enemies_harder_now.store(false);
    guest_hp = {};
    walls_ran = false;
    polish_ran = false;
    hunters_last.store(1);
    tempo_tick = {};
    tempo_level.store(static_cast<u8>(BossTempo::Vanilla));
    for (std::atomic<u64>& slot : tempo_bosses) {
        slot.store(0);
    }
}

// ---- Boss tempo ----------------------------------------------------------------------------

BossTempoTuning ActiveBossTempoTuning() {
    return BossTempoTuningFor(ActiveHostRules().tempo, TunedNow());
}

void SetBossTempoDeveloperTuning(std::optional<BossTempoTuning> tuning) {
    const std::lock_guard lock(tempo_tuned_mutex);
    tempo_tuned = tuning;
}

std::optional<BossTempoTuning> BossTempoDeveloperTuning() {
    return TunedNow();
}

// Slots are loaded one by one, so a call during a tick can return a mix of the old and new lists.
std::array<u64, kTempoBossSlots> TempoBosses() {
    std::array<u64, kTempoBossSlots> bosses{};
    for (std::size_t i = 0; i < kTempoBossSlots; ++i) {
        bosses[i] = tempo_bosses[i].load();
    }
    return bosses;
}

u32 BossGoalsSeen() {
    return boss_goals_seen.load();
}

u32 BossGoalsChanged() {
    return boss_goals_changed.load();
}

// Runs on the registers captured at the hook. It drops out early for other goals and for
// characters not in the boss list, then may rewrite the goal's life in the hooked routine's stack
// frame.
void BossTempoGoal(u64 site, const GuestRegisterSnapshot* registers) {
    if (registers == nullptr) {
        return;
    }
    // Only the low 32 bits of rsi hold the goal id.
    const s32 goal = static_cast<s32>(static_cast<u32>(registers->rsi));
    if (!IsBossTempoGoal(goal)) {
        return;
    }
    // rdi points to a place that holds the think pointer, so one more read is needed.
    const u64 think = registers->rdi < kPointerFloor ? 0 : ReadPointer(registers->rdi);
    if (think == 0) {
        return;
    }
    const u64 boss = ReadPointer(think + 0x558);
    if (boss == 0) {
        return;
    }
    bool listed = false;
    for (const std::atomic<u64>& slot : tempo_bosses) {
        // Relaxed order is enough because the address is only compared and no other data depends
        // on it. An empty slot cannot match, since a zero boss has already returned.
        if (slot.load(std::memory_order_relaxed) == boss) {
            listed = true;
            break;
        }
    }
    if (!listed) {
        return;
    }
    // The life sits at a different depth for each hook site: with rbp at 0x1000 it is at 0xF44 for
    // site 0 and at 0xF48 otherwise. These offsets must match the hooked code.
    const u64 life_at = registers->rbp - (site == 0 ? 0xBC : 0xB8);
    const std::optional<float> life = ReadGame<float>(life_at);
    if (!life) {
        return;
    }
    const BossTempo level = static_cast<BossTempo>(tempo_level.load());
    const BossTempoTuning tuning = BossTempoTuningFor(level, TunedNow());
    // A roll from 0 to 99, so BossGoalLife can weigh it against a percentage.
    const u32 roll = TempoRandom() % 100;
    const float new_life = BossGoalLife(goal, *life, tuning, roll);
    if (new_life != *life && WriteGame<float>(life_at, new_life)) {
        boss_goals_changed.fetch_add(1);
    }
    boss_goals_seen.fetch_add(1);
    // With tracing on, each goal is logged and the quota is left alone. Otherwise the log stops
    // after 20 lines, and ResetParamRules does not start that count again.
    if (CoopTraceOn() || goal_lines.load() < kMostQuietGoalLines) {
        if (!CoopTraceOn()) {
            goal_lines.fetch_add(1);
        }
        LOG_INFO("Debug", "Quillmoor boss tempo: boss {:#x} (think {}) goal {} {} life {:.2f} -> {:.2f} ({})",
                 ReadGame<u32>(boss + 8).value_or(0), ReadGame<u32>(think + 0x28).value_or(0), goal, GoalName(goal),
                 *life, new_life, BossTempoName(level));
    }
}

// Refreshes what the goal hook reads: first the level, then the boss list. Both can therefore lag
// behind the game by about a second.
void TickBossTempo() {
    const s64 now = SteadyMilliseconds();
    if (now < tempo_tick.next_ms) {
        return;
    }
    tempo_tick.next_ms = now + 1000;
    const std::optional<BossTempoTuning> tuned = TunedNow();
    if (tuned && !tempo_tick.told) {
        tempo_tick.told = true;
        LOG_INFO("Debug",
                 "Quillmoor boss tempo: the dev setting tunes a level that is on: gap x{:.2f}, breathers kept "
                 "{:.0f}%, turn x{:.2f}, animations x{:.2f} (not used yet)",
                 tuned->gap, tuned->breathers_kept * 100.0f, tuned->turn, tuned->animations);
    }
    const BossTempo level = ActiveHostRules().tempo;
    // The exchange returns the former level, so a change is logged once.
    const u8 before = tempo_level.exchange(static_cast<u8>(level));
    if (before != static_cast<u8>(level)) {
        const BossTempoTuning tuning = BossTempoTuningFor(level, tuned);
        LOG_INFO("Debug", "Quillmoor boss tempo: {}: breathers x{:.2f}, {:.0f}% of them kept, turn x{:.2f}",
                 BossTempoName(level), tuning.gap, tuning.breathers_kept * 100.0f, tuning.turn);
    }
    const u32 map = PlayingMap();
    if (map != tempo_tick.map_seen) {
        // Another map can reuse the same addresses for other characters, so old answers must not
        // carry over.
        tempo_tick.is_boss.clear();
        tempo_tick.map_seen = map;
    } else if (tempo_tick.is_boss.size() > kMostBossCache) {
        // On a long stay the cache is emptied once it passes 4096 addresses, and the characters
        // still present are tested again.
        tempo_tick.is_boss.clear();
    }
    const std::array<u64, kTempoBossSlots> bosses = CollectBosses(map);
    if (bosses != tempo_tick.last) {
        tempo_tick.last = bosses;
        std::string ids;
        std::size_t count = 0;
        for (const u64 boss : bosses) {
            if (boss == 0) {
                continue;
            }
            ids += fmt::format("{}{:#x}", count == 0 ? "" : ", ", ReadGame<u32>(boss + 8).value_or(0));
            ++count;
        }
        LOG_INFO("Debug", "Quillmoor boss tempo: {} boss(es) on map {:#x}{}{} ({} goals seen, {} changed)", count, map,
                 count > 0 ? ": " : "", ids, boss_goals_seen.load(), boss_goals_changed.load());
    }
    for (std::size_t i = 0; i < kTempoBossSlots; ++i) {
        tempo_bosses[i].store(bosses[i]);
    }
}

} // namespace Core::Quillmoor::Coop
