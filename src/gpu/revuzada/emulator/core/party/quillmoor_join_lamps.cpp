/*
 * Turns lamps into places where a party rests together and runs the world respawn that follows a
 * rest. Register-edit hooks in the game's talk code decide whether a flag request becomes a rest,
 * a trip or nothing; TickLampRest then carries the rest forward against the shared rest board and,
 * when the coordinator agrees, heals, restocks and respawns. The respawn is the game's own,
 * started by writing 1 to a state word of the character manager; other hooks filter who comes
 * back, and the tick watches the word return to 0 to restore script flags and hide characters.
 * InstallLampsAsCampfires has to succeed first, because the tick does nothing until it sets
 * lamp_rest_hooks_installed.
 */
#include "emulator/core/party/quillmoor_join_lamps.h"

#include <array>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_resume.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "emulator/core/world/quillmoor_world_changes.h"
#include "model/party/altar_records.h"
#include "model/rules/coop_sites.h"
#include "model/rules/flag_fixes.h"
#include "model/rules/flag_table.h"
#include "model/rules/lamps.h"
#include "model/rules/map_items.h"
#include "model/rules/respawn_rules.h"
#include "model/rules/trip_rules.h"

namespace Core::Quillmoor::Coop {

namespace {

// Offsets from the start of the game image; GameRoutine adds image_base to them before a call.
constexpr u64 kRestockItemClamp = 0x14DBB70;
constexpr u64 kRestockFromStorage = 0x14DACE0;
constexpr u64 kBonfireRegene = 0x18FAC80;
constexpr u64 kHealRoutine = 0x1337550;
constexpr u64 kLampTouchAnimation = 0x132E290;
constexpr u64 kHideCharacterRoutine = 0x18C6390;
// An image smaller than this is refused before any hook goes in. It ends nine bytes after
// 0x204232E, the offset reported for that refusal.
constexpr u64 kSmallestLampImage = 0x2042337;
// Where the character manager keeps its respawn state word. 0 counts as idle here, writing 1
// starts a respawn, and SkipEventRestartForPartyRest replaces 3 with 4.
constexpr u64 kRespawnStateOffset = 0xA6C;
// Ends right after the 8-byte pointer at +0x3B0, the highest character offset read in this code,
// so one access check covers the other fields too.
constexpr u64 kCharacterReadBytes = 0x3B8;
constexpr s32 kLampTripPoint = 2102962;
constexpr s32 kLampTouchAnimationId = 101160;
// These spans are steady nanoseconds. guest_lamp_touch_at and guest_lamp_trip_at hold
// milliseconds, which is why their stores divide by 1'000'000.
constexpr s64 kTouchDelayNs = 500'000'000;
constexpr s64 kGuestTripDelayNs = 3'000'000'000;
constexpr s64 kStaleBoardNs = 3'000'000'000;
constexpr s64 kBringBackGapNs = 2'000'000'000;
constexpr s64 kRespawnStallNs = 10'000'000'000;
constexpr s64 kSampleGapNs = 1'000'000'000;
constexpr u32 kMostOtherAltarLogs = 20;
constexpr u32 kMostBringBackLogs = 200;
constexpr u64 kScriptFlagsOffset = 0x1E0;

// Records of the program's own that the game is pointed at.
alignas(16) std::array<u8, 256> no_talk_flag_range{};
// Stays zeroed, so a type read at +0x78 gives 0 instead of the 1 that RoleOfType takes for a
// guest. Static storage matters for these records, as the game reads through their addresses after
// the hook has returned.
alignas(16) std::array<u8, 256> host_like_talker{};
// Takes the place of a talk object; its +0x18 is pointed at host_like_talker during installation.
alignas(16) std::array<u8, 64> host_like_talk{};
alignas(16) std::array<u8, 0x150> no_respawn_param{};
// Leads the game to no_respawn_param through the pointer at +0x8.
alignas(16) std::array<u8, 16> no_respawn_param_holder{};

std::atomic<u32> other_altar_logged{0};
std::atomic<u64> multiplayer_asked{0};
std::atomic<bool> replaced_answer_logged{false};
// The lamp reported on the previous tick, kept so that arriving and leaving are logged once per
// change.
std::optional<s32> last_resting;

// What a character looked like at one moment. The handle is kept beside the address because a
// record can be reused: a different handle at the same address means a different character.
struct CharacterState {
    u64 address = 0;
    u32 handle = 0;
    u8 control_kind = 0;
    s32 control_value = 0;
    u64 script_flags = 0;
    u32 hp = 0;
};

// Filled just before a respawn is requested and emptied when it ends; a copy moves to
// characters_at_rest for the later activation log.
std::vector<CharacterState> characters_before_rest;
std::vector<CharacterState> characters_at_rest;
std::optional<s64> compare_activation_at;
constexpr s64 kActivationLogDelayNs = 5'000'000'000;
constexpr u32 kMostChangeLines = 60;
constexpr u32 kMostActivationLines = 30;
// The map hidden_characters was gathered on; on another map the list is started afresh.
u32 hidden_characters_map = 0;
u64 seen_alive_visit = 0;
std::optional<s64> next_living_sample;
// Handles to bring back in a Remembered respawn. ReadRespawnCandidate looks them up while the
// respawn runs, so they may be cleared only after it ends.
std::set<u32> brought_back_handles;
std::optional<s64> last_bring_back;
u32 bring_back_logged = 0;
// The state word as the last tick saw it; a change to 0 from anything else is what ends a respawn.
u32 last_respawn_state = 0;
/// When a requested respawn last moved on (steady ns); none while idle.
std::optional<s64> respawn_progress_at;

u64 LampBase() {
    return image_base;
}

u64 Address(const void* record) {
    return reinterpret_cast<u64>(record);
}

/// The routine's first bytes are those of its row of the site table.
bool RoutineMatches(std::string_view row_name) {
    const CoopSite* row = FindCoopSite(row_name);
    if (row == nullptr || LampBase() == 0) {
        return false;
    }
    const std::vector<u8> expected = HexBytes(row->original);
    std::vector<u8> found(expected.size());
    // The test for empty comes first because a row without usable bytes would otherwise compare
    // two empty vectors and pass as a match.
    return !expected.empty() && ReadGameBytes(LampBase() + row->offset, found.data(), found.size()) &&
           found == expected;
}

// The template argument must spell out the routine's full signature and calling convention;
// nothing here checks it or the bytes at the offset.
template <typename Routine>
Routine GameRoutine(u64 offset) {
    return reinterpret_cast<Routine>(LampBase() + offset);
}

// Callers turn none into 0, so a world that has gone away reads as idle, and a respawn that was
// under way gets its closing steps.
std::optional<u32> ReadRespawnState(u64 manager) {
    if (manager < kPointerFloor) {
        return std::nullopt;
    }
    return ReadGame<u32>(manager + kRespawnStateOffset);
}

bool RolesIsGuest() {
    return party_controller.has_value() && IsPartyGuestRole();
}

// Type 1 alone means guest; the 0 and -1 that CharacterType gives for unreadable data both come
// out as host.
PartyRole RoleOfType(s32 type) {
    return type == 1 ? PartyRole::Guest : PartyRole::Host;
}

/// The multiplayer type of a character: -1 when the record cannot be read,
/// 0 when only the type cannot.
s32 CharacterType(u64 character) {
    // 0x7C is the end of the four-byte type at +0x78.
    if (character < kPointerFloor || !HasMemoryAccess(character, 0x7C, MemoryProt::Read)) {
        return -1;
    }
    return ReadGame<s32>(character + 0x78).value_or(0);
}

void CountAnswer(s32 function, s32 answer) {
    const std::lock_guard lock(esd_answers_mutex);
    ++esd_answers[{function, answer}];
}

// Swaps the record in rax for an all-zero one. The callers use this to drop the flag the talk was
// about to set; returning from the hook without it leaves the game to set the flag itself.
void SkipTalkFlag(GuestRegisterSnapshot* snapshot) {
    snapshot->rax = Address(no_talk_flag_range.data());
}

// An entry without a position stays usable. One with a NaN or infinite coordinate is dropped,
// since comparing distances against it gives no useful answer.
bool UsableRest(const LampRest& rest) {
    if (rest.lamp < 0) {
        return false;
    }
    return !rest.has_position ||
           (std::isfinite(rest.position[0]) && std::isfinite(rest.position[1]) && std::isfinite(rest.position[2]));
}

/// The board as the tick may use it: empty when older than 3 s, without
/// entries whose lamp id or position is unusable.
std::vector<LampRest> FreshRestBoard(s64 now) {
    std::vector<LampRest> board;
    {
        // Held only for the age test and the copy; the filtering works on the copy.
        const std::lock_guard lock(rest_board_mutex);
        // Time 0 means no board has arrived yet. A board exactly 3 s old is still used, one
        // nanosecond more and it counts as empty.
        if (rest_board_time == 0 || now - rest_board_time > kStaleBoardNs) {
            return board;
        }
        board = rest_board;
    }
    std::erase_if(board, [](const LampRest& rest) { return !UsableRest(rest); });
    return board;
}

// ---- The world respawn -----------------------------------------------------

CharacterState ReadCharacterState(u64 character) {
    CharacterState state;
    state.address = character;
    state.handle = ReadGame<u32>(character + 0x8).value_or(0);
    const u64 control = ReadGame<u64>(character + 0x18).value_or(0);
    if (control < kPointerFloor) {
        // 255 is odd, so Active answers false for a character without a control record.
        state.control_kind = 255;
        state.control_value = -1;
    } else {
        state.control_kind = ReadGame<u8>(control + 0x20).value_or(0);
        state.control_value = ReadGame<s32>(control + 0x10).value_or(0);
    }
    state.script_flags = ReadGame<u64>(character + kScriptFlagsOffset).value_or(0);
    state.hp = CharacterHp(character);
    return state;
}

// Gathers the facts the respawn rules decide on, for both the check after a wipe and the hook that
// filters a running respawn. Fields that cannot be read count as zero. The remembered mark goes by
// handle, not address, because the list to match comes from the host's game.
RespawnCandidate ReadRespawnCandidate(u64 character) {
    RespawnCandidate candidate;
    const u64 parameters = ReadPointer(ReadPointer(character + 0x3B0) + 0x20);
    if (parameters != 0) {
        candidate.hp = ReadGame<s32>(parameters + 0xF8).value_or(0);
        candidate.max_hp = ReadGame<s32>(parameters + 0xFC).value_or(0);
    }
    candidate.death_flags = ReadGame<u8>(character + 0x1E3).value_or(0);
    candidate.disabled = IsCharacterDisabled(character);
    candidate.byte_40_set = ReadGame<u8>(character + 0x28).value_or(0) != 0;
    const u32 handle = ReadGame<u32>(character + 0x8).value_or(0);
    candidate.changed_like_host = ChangedLikeTheHost(handle);
    candidate.remembered = brought_back_handles.contains(handle);
    return candidate;
}

// Has to run before the respawn starts, since it records the state that EndWorldRespawn later
// restores and compares with. Hidden characters add up over several rests on the same map, while
// the full snapshot is replaced at each request.
void RememberHiddenCharacters(u64 manager) {
    const u32 map = CurrentPlace().map;
    if (map != hidden_characters_map) {
        hidden_characters.clear();
        hidden_characters_map = map;
    }
    const std::vector<u64> world = CharacterRecords(manager);
    characters_before_rest.clear();
    for (const u64 character : world) {
        characters_before_rest.push_back(ReadCharacterState(character));
    }
    u32 disabled_count = 0;
    for (const u64 character : world) {
        const bool disabled = IsCharacterDisabled(character);
        disabled_count += disabled ? 1 : 0;
        // The respawn would enable these characters again, so they are kept for
        // HideCharactersAgain. The search keeps a character from entering the list twice on a
        // second rest.
        if (KeepDisabledAfterRespawn(disabled, static_cast<s32>(CharacterHp(character))) &&
            std::find(hidden_characters.begin(), hidden_characters.end(), character) == hidden_characters.end()) {
            hidden_characters.push_back(character);
        }
    }
    LOG_INFO("Debug", "Quillmoor party rest: {} characters disabled, {} of them hidden alive", disabled_count,
             hidden_characters.size());
}

// Expects a valid manager whose state word is 0; the callers check both. The kind, the snapshot
// and the two flags are set before the word becomes 1, because the hooks consult them as soon as
// the game begins to work through the respawn.
void StartWorldRespawn(u64 manager, WorldRespawnKind kind) {
    world_respawn_kind.store(static_cast<u8>(kind));
    RememberHiddenCharacters(manager);
    party_rest_respawn_pending.store(true);
    party_rest_respawn_running.store(true);
    respawn_progress_at = SteadyNanoseconds();
    WriteGame<u32>(manager + kRespawnStateOffset, 1);
}

// Leaves the state word alone. With both flags false the two respawn hooks step aside and the game
// goes on by its own rules.
void ClearRespawnRequest() {
    party_rest_respawn_pending.store(false);
    party_rest_respawn_running.store(false);
    respawn_progress_at.reset();
}

void RespawnWhatTheSaveLeftDead() {
    if (!wipe_respawn_at || *wipe_respawn_at > SteadyNanoseconds()) {
        return;
    }
    // Cleared before the checks, so the check runs once per wipe and is not tried again when the
    // world or the session is missing.
    wipe_respawn_at.reset();
    const u64 manager = CharacterManager();
    const bool in_session = InPartySession();
    if (manager < kPointerFloor || !in_session) {
        LOG_INFO("Debug", "Quillmoor party wipe: no respawn check (party session={}, world={})", in_session,
                 manager >= kPointerFloor);
        return;
    }
    u32 count = 0;
    std::string handles;
    for (const u64 character : CharacterRecords(manager)) {
        if (LeftDeadByItsSave(ReadRespawnCandidate(character))) {
            ++count;
            handles += fmt::format(" {:#x}", ReadGame<u32>(character + 0x8).value_or(0));
        }
    }
    const u32 state = ReadRespawnState(manager).value_or(0);
    // The count is logged either way, but a respawn already under way is not restarted.
    const bool respawning = count > 0 && state == 0;
    LOG_INFO("Debug",
             "Quillmoor party wipe: {} characters left dead by this member's save on map {:#x}:{} (world respawn "
             "state {}, respawning={})",
             count, CurrentPlace().map, handles, state, respawning);
    if (respawning) {
        StartWorldRespawn(manager, WorldRespawnKind::LeftBySave);
    }
}

// Undoes the respawn's enabling of characters that were disabled yet alive before it. The list is
// kept afterwards and serves the next rest on this map.
void HideCharactersAgain(u64 manager) {
    if (hidden_characters.empty()) {
        return;
    }
    const std::vector<u64> world = CharacterRecords(manager);
    u32 hidden = 0;
    for (const u64 character : hidden_characters) {
        // The addresses date from before the respawn, so each must still be in the world's list
        // and still be a character before the game routine may be given it. Those still disabled
        // need no call.
        if (std::find(world.begin(), world.end(), character) == world.end() ||
            !IsCharacter(character, "HideCharactersAgain") || IsCharacterDisabled(character)) {
            continue;
        }
        GameRoutine<void(QM_GAME_CALL*)(u64, u64)>(kHideCharacterRoutine)(character, 1);
        ++hidden;
    }
    LOG_INFO("Debug", "Quillmoor party rest: hid {} of {} characters the respawn re-enabled", hidden,
             hidden_characters.size());
}

// For example, kind 0x10 with value 4 and 30 hp is active, while kind 0x11 with the same value and
// hp is not, because bit 0 is set.
bool Active(const CharacterState& state) {
    return (state.control_kind & 1) == 0 && state.control_value == 4 && state.hp > 0;
}

/// The diagnostic comparison of the world before the respawn with the world now.
void LogRespawnChangedCharacters(u64 manager) {
    u32 changes = 0;
    bool stopped = false;
    for (const CharacterState& recorded : characters_before_rest) {
        if (stopped || !HasMemoryAccess(recorded.address, kCharacterReadBytes, MemoryProt::Read)) {
            continue;
        }
        const CharacterState now = ReadCharacterState(recorded.address);
        // For hp only the step between living and dead counts: 120 to 80 is no change, 80 to 0 is
        // one.
        const bool changed = now.handle != recorded.handle || now.control_kind != recorded.control_kind ||
                             now.control_value != recorded.control_value ||
                             now.script_flags != recorded.script_flags || (now.hp > 0) != (recorded.hp > 0);
        if (!changed) {
            continue;
        }
        // The line that would be number 61 ends the comparison, so a logged total of 61 means more
        // than 60 changes, not an exact count.
        if (++changes > kMostChangeLines) {
            stopped = true;
            continue;
        }
        LOG_INFO("Debug",
                 "Quillmoor rest changed character {:#x} handle {:#x}: control {:#x}/{} -> {:#x}/{} flags {:#x} -> "
                 "{:#x} hp {} -> {}",
                 recorded.address, recorded.handle, recorded.control_kind, recorded.control_value, now.control_kind,
                 now.control_value, recorded.script_flags, now.script_flags, recorded.hp, now.hp);
    }
    u32 added = 0;
    for (const u64 character : CharacterRecords(manager)) {
        const bool known = std::any_of(characters_before_rest.begin(), characters_before_rest.end(),
                                       [&](const CharacterState& s) { return s.address == character; });
        if (known) {
            continue;
        }
        ++added;
        const CharacterState now = ReadCharacterState(character);
        LOG_INFO("Debug", "Quillmoor rest added character {:#x} handle {:#x} control {:#x}/{} flags {:#x} hp {}",
                 character, now.handle, now.control_kind, now.control_value, now.script_flags, now.hp);
    }
    const u64 marked = ReadPointer(manager + 0xA40);
    // Widened to s64 so that -1, for no record, cannot be mistaken for a 32-bit handle.
    const s64 marked_handle = marked == 0 ? -1 : static_cast<s64>(ReadGame<u32>(marked + 0x8).value_or(0));
    LOG_INFO("Debug", "Quillmoor rest: {} of {} characters changed, {} added, {} in +0xA40", changes,
             characters_before_rest.size(), added, marked_handle);
}

// Runs once, 5 s after a respawn ended, and reports characters that were alive but inactive before
// the rest and have become active since. The delay gives the game time to set them going.
void LogCharactersActivatedByRest() {
    if (!compare_activation_at || *compare_activation_at > SteadyNanoseconds()) {
        return;
    }
    compare_activation_at.reset();
    u32 activated = 0;
    for (const CharacterState& recorded : characters_at_rest) {
        if (Active(recorded) || recorded.hp == 0 ||
            !HasMemoryAccess(recorded.address, kCharacterReadBytes, MemoryProt::Read)) {
            continue;
        }
        const CharacterState now = ReadCharacterState(recorded.address);
        // A different handle means the record now belongs to another character, which says nothing
        // about the one recorded.
        if (now.handle != recorded.handle || !Active(now)) {
            continue;
        }
        // Past 30 lines the characters are still counted, so the closing total stays exact.
        if (++activated > kMostActivationLines) {
            continue;
        }
        const Position at = CharacterPosition(recorded.address).value_or(Position{});
        std::string words;
        // Prints the 24 words from +0x20 up to +0x7C.
        for (u64 offset = 0x20; offset < 0x80; offset += 4) {
            words += fmt::format(" {:x}", ReadGame<u32>(recorded.address + offset).value_or(0));
        }
        LOG_INFO("Debug",
                 "Quillmoor rest activated character {:#x} handle {:#x}: control {:#x}/{} flags {:#x} hp {} at ({}, "
                 "{}, {}) words{}",
                 recorded.address, recorded.handle, recorded.control_kind, recorded.control_value,
                 recorded.script_flags, recorded.hp, at[0], at[1], at[2], words);
    }
    LOG_INFO("Debug", "Quillmoor rest: {} inactive characters became active", activated);
    characters_at_rest.clear();
}

// Closes a respawn in a fixed order: the snapshot is copied for the activation log, script flags
// are restored, the changes are logged with the restored flags, and only then is the snapshot
// cleared and the hidden characters put away again. A respawn the game began by itself can end
// here too; with an empty snapshot it restores nothing.
void EndWorldRespawn(u64 manager) {
    characters_at_rest = characters_before_rest;
    compare_activation_at = SteadyNanoseconds() + kActivationLogDelayNs;
    u32 restored = 0;
    for (const CharacterState& recorded : characters_before_rest) {
        // Asks for write access because the flags may be written back, and compares the handle so
        // that one character's flags do not land on another.
        if (!HasMemoryAccess(recorded.address, kCharacterReadBytes, MemoryProt::Write) ||
            ReadGame<u32>(recorded.address + 0x8).value_or(0) != recorded.handle) {
            continue;
        }
        const u64 current = ReadGame<u64>(recorded.address + kScriptFlagsOffset).value_or(0);
        const u64 kept =
            RestoreScriptFlagsAfterRespawn(recorded.script_flags, current, static_cast<s32>(recorded.hp));
        // Writes only where the rule's answer differs from the present value, which also makes the
        // logged count the number of real repairs.
        if (kept != current && WriteGame<u64>(recorded.address + kScriptFlagsOffset, kept)) {
            ++restored;
        }
    }
    LOG_INFO("Debug", "Quillmoor party rest: restored script flags on {} characters", restored);
    if (manager >= kPointerFloor) {
        LogRespawnChangedCharacters(manager);
    }
    characters_before_rest.clear();
    HideCharactersAgain(manager);
    brought_back_handles.clear();
}

// Does more than log: it notices each step of the state word, ends the respawn when the word
// returns to 0 and drops a request that has stalled.
void LogWorldRespawnChanges() {
    const u64 manager = CharacterManager();
    const u32 state = ReadRespawnState(manager).value_or(0);
    if (state != last_respawn_state) {
        LOG_INFO("Debug", "Quillmoor world respawn state {} -> {}", last_respawn_state, state);
        // Each step restarts the 10 s stall clock, but only while a request is open; a cleared
        // request must not get its clock back.
        if (respawn_progress_at) {
            respawn_progress_at = SteadyNanoseconds();
        }
        if (state == 0) {
            EndWorldRespawn(manager);
        }
        last_respawn_state = state;
    }
    // A request whose state word never moves would refuse every later rest
    // and bring-back for the rest of the run.
    if (party_rest_respawn_pending.load() && respawn_progress_at &&
        SteadyNanoseconds() - *respawn_progress_at >= kRespawnStallNs) {
        // Only the request is dropped; the state word keeps its value, and later respawns still
        // wait for it to read 0.
        ClearRespawnRequest();
        LOG_WARNING("Debug", "Quillmoor world respawn made no progress for 10 s (state {}); request dropped", state);
    }
}

// Once a second, adds the characters that have hp to a set kept for the current visit.
// RespawnOnlyTheDead asks this set whether a character was seen alive here, and a new visit
// empties it because addresses from the old one no longer identify anyone.
void SampleLivingCharacters() {
    const s64 now = SteadyNanoseconds();
    if (next_living_sample && now < *next_living_sample) {
        return;
    }
    next_living_sample = now + kSampleGapNs;
    const u64 manager = CharacterManager();
    if (manager < kPointerFloor) {
        return;
    }
    const u64 visit = CurrentPlace().visit;
    const std::vector<u64> world = CharacterRecords(manager);
    const std::lock_guard lock(seen_alive_mutex);
    if (visit != seen_alive_visit) {
        seen_alive.clear();
        seen_alive_visit = visit;
    }
    for (const u64 character : world) {
        if (CharacterHp(character) > 0) {
            seen_alive.insert(character);
        }
    }
}

// ---- The refresh at a lamp -------------------------------------------------

s32 respawn_state_before = -1;

// The refresh takes these steps as plain function pointers, so each game call gets a small
// wrapper. The second routine needs a valid player and is left out without one.
void QM_GAME_CALL HealAtLamp() {
    GameRoutine<void(QM_GAME_CALL*)()>(kHealRoutine)();
    const u64 player = GetLocalPlayer();
    if (IsCharacter(player, "BonfireRegene")) {
        GameRoutine<void(QM_GAME_CALL*)(u64, u64)>(kBonfireRegene)(player, 0);
    }
}

void QM_GAME_CALL RestockItemClampAtLamp() {
    GameRoutine<void(QM_GAME_CALL*)()>(kRestockItemClamp)();
}

void QM_GAME_CALL RestockFromStorageAtLamp() {
    GameRoutine<void(QM_GAME_CALL*)()>(kRestockFromStorage)();
}

// The callback returns nothing, so the state found before the request is passed to the log through
// respawn_state_before.
void QM_GAME_CALL RespawnAtLamp() {
    respawn_state_before = StartLampWorldRespawn();
}

void RefreshWorldAtLamp(s32 lamp, u32 players) {
    respawn_state_before = -1;
    const LampRestCalls calls{HealAtLamp, RestockItemClampAtLamp, RestockFromStorageAtLamp, RespawnAtLamp};
    // The checks come before RefreshAtLamp in the chain, so one changed routine keeps the whole
    // refresh, respawn included, from running.
    const bool refreshed = RoutineMatches("RestockItemClamp") && RoutineMatches("RestockFromStorage") &&
                           RoutineMatches("BonfireRegene") && RefreshAtLamp(calls);
    // Before 0 the respawn was started, so 0 -> 1 is logged. Before 2 one was already running and
    // the line reads 2 -> 2; -1 -> -1 means no respawn was asked for or there was no world.
    const s32 after = respawn_state_before == 0 ? 1 : respawn_state_before;
    LOG_INFO("Debug",
             "Quillmoor party of {} rested at lamp {}: refreshed={} (healed, restocked) world respawn state {} -> {}",
             players, lamp, refreshed, respawn_state_before, after);
}

// The constant exists for its initializer, which registers the reset at program start. A request
// left open over a trip or a leave would otherwise filter a respawn in the next world.
const bool respawn_request_reset_registered =
    RegisterLifecycleReset("world respawn request", {Lifecycle::Trip, Lifecycle::Leave}, [] {
        ClearRespawnRequest();
    });

} // namespace

// Written by NoteEsdFunction and read by the hooks that follow it on the same thread, so parallel
// talks on other threads do not mix.
thread_local u64 esd_talker = 0;
thread_local s32 esd_function_asked = 0;

std::atomic<bool> lamp_rests_enabled{false};
// Guards lamp_rest, which both the talk hook and the tick change.
std::mutex lamp_rest_mutex;
LampRestState lamp_rest;
LampRestCoordinator lamp_rest_coordinator;
std::optional<s64> lamp_touch_animation_at;
std::mutex relit_lamps_mutex;
std::set<s32> relit_lamps;
LampSeams lamp_seams;

std::atomic<u8> world_respawn_kind{0};
std::atomic<bool> party_rest_respawn_pending{false};
std::atomic<bool> party_rest_respawn_running{false};
std::vector<u64> hidden_characters;
std::mutex seen_alive_mutex;
std::set<u64> seen_alive;

// ---- Talk hooks ------------------------------------------------------------

void NoteEsdFunction(u64, GuestRegisterSnapshot* snapshot) {
    esd_function_asked = static_cast<s32>(snapshot->rax);
    const u64 talk = snapshot->r15;
    esd_talker = talk >= kPointerFloor && HasMemoryAccess(talk, 0x20, MemoryProt::Read)
                     ? ReadGame<u64>(talk + 0x18).value_or(0)
                     : 0;
}

void NoteEsdAnswer(u64, GuestRegisterSnapshot* snapshot) {
    // The answer is a truth value in the low byte, so only that byte is tested and cleared: 0x1201
    // becomes 0x1200. It happens before the counting below, which therefore records the answer the
    // game will see.
    if (esd_function_asked == 26 && (snapshot->rax & 0xFF) != 0 && lamp_rest_hooks_installed.load() &&
        RolesIsGuest() && InPartySession()) {
        snapshot->rax &= ~u64{0xFF};
        if (!replaced_answer_logged.exchange(true)) {
            LOG_INFO("Debug", "Quillmoor party guest talk: ESD function 26 answered 1; 0 as the host's");
        }
    }
    if (esd_answers_wanted.load()) {
        CountAnswer(esd_function_asked, static_cast<s32>(snapshot->rax));
    }
}

void NoteEsdDialogAnswer(u64, GuestRegisterSnapshot* snapshot) {
    if (esd_answers_wanted.load()) {
        CountAnswer(esd_function_asked, static_cast<s32>(snapshot->rcx));
    }
}

void NoteTalkCommand(u64, GuestRegisterSnapshot* snapshot) {
    if (esd_answers_wanted.load()) {
        // Commands share the counter map with functions; the added 1000 shifts their keys, so
        // command 5 is counted as 1005.
        CountAnswer(1000 + static_cast<s32>(snapshot->rax), 0);
    }
}

// Here rax holds the character whose type the game is about to look at. A party guest is swapped
// for the zeroed record, so the game finds the host's type without the real character being
// altered.
void LetPartyGuestsStartTalksLikeTheHost(u64, GuestRegisterSnapshot* snapshot) {
    const s32 type = CharacterType(snapshot->rax);
    if (lamp_rest_hooks_installed.load() && TalksAsHost(InPartySession(), RoleOfType(type))) {
        snapshot->rax = Address(host_like_talker.data());
    }
}

// The same idea one level higher: the whole talk object in r15 is replaced, and the type is taken
// from the local player because no register offers the character.
void LetPartyGuestsTalkLikeTheHost(u64, GuestRegisterSnapshot* snapshot) {
    const s32 type = CharacterType(GetLocalPlayer());
    if (lamp_rest_hooks_installed.load() && TalksAsHost(InPartySession(), RoleOfType(type))) {
        snapshot->r15 = Address(host_like_talk.data());
    }
}

// ---- Lamp rests ------------------------------------------------------------

void RestInsteadOfLampTravel(u64, GuestRegisterSnapshot* snapshot) {
    const s32 flag = static_cast<s32>(snapshot->r15);
    const bool controller = party_controller.has_value();
    const u64 talker = esd_talker;
    // Another player's talk also runs in this game; its altar warp must not carry the local player
    // away.
    if (controller && talker >= kPointerFloor && talker != GetLocalPlayer()) {
        bool other = false;
        for (const OtherPlayer& player : OtherPlayers()) {
            other = other || player.character == talker;
        }
        if (SkipsOthersAltarWarp(flag, other)) {
            SkipTalkFlag(snapshot);
            if (other_altar_logged.fetch_add(1) < kMostOtherAltarLogs) {
                LOG_INFO("Debug", "Quillmoor party: another player's altar talk sets flag {}; not here", flag);
            }
            return;
        }
    }
    if (controller) {
        if (const std::optional<s32> altar = AltarOfWarpRequest(flag)) {
            NoteAltarWarp(*altar);
        }
    }
    if (controller && InPartySession()) {
        if (const std::optional<LightRequestLamp> request = LampOfLightRequest(flag)) {
            // Stays empty when no character on the map has the entity id, so the rule can tell a
            // missing character from an enabled or disabled one.
            std::optional<bool> disabled;
            for (const auto& [character, entity] : CharacterEntityIds(CharacterManager())) {
                if (static_cast<s32>(entity) == request->character) {
                    disabled = IsCharacterDisabled(character);
                    break;
                }
            }
            if (RefusesLampLight(flag, disabled)) {
                SkipTalkFlag(snapshot);
                LOG_INFO("Debug", "Quillmoor party: lamp {} is not lit yet (its boss lives); request {} refused",
                         request->character, flag);
                return;
            }
        }
    }
    const bool guest = RolesIsGuest();
    if (guest && flag >= 70000000 && flag <= 79999999) {
        LOG_INFO("Debug", "Quillmoor party guest talk sets flag {} (party session={})", flag, InPartySession());
    }
    if (GivesGuestNpcGift(InPartySession(), guest, flag)) {
        if (const std::optional<NpcGift> gift = NpcGiftFor(flag)) {
            QueueGuestNpcGift(*gift);
        }
    }
    if (!lamp_rest_hooks_installed.load()) {
        return;
    }
    const bool lamp_travel = IsLampTravelFlag(flag);
    const bool headstone_travel = IsHeadstoneTravelFlag(flag);
    // A true answer means the team is being asked first, so the flag is dropped now. Only a lamp
    // counts as a lamp use, not a headstone.
    if (lamp_seams.offer_team_travel != nullptr && (lamp_travel || headstone_travel)) {
        const s32 point = lamp_travel ? kLampTripPoint : HeadstoneWarpPoint(flag);
        if (lamp_seams.offer_team_travel(point)) {
            if (lamp_travel) {
                lamp_uses.fetch_add(1);
            }
            LOG_INFO("Debug", "Quillmoor party: trip flag {} waits for the team question", flag);
            SkipTalkFlag(snapshot);
            return;
        }
    }
    const s64 now = SteadyNanoseconds();
    // Plans the guest's own trip and leaves the flag to the game. With the clock at 10 s the touch
    // is due at 10'500 ms and the trip at 13'000 ms.
    if (headstone_travel && InPartySession() && guest) {
        guest_trip_point.store(HeadstoneWarpPoint(flag));
        guest_lamp_touch_at = (now + kTouchDelayNs) / 1'000'000;
        guest_lamp_trip_at = (now + kGuestTripDelayNs) / 1'000'000;
        const u64 player = GetLocalPlayer();
        LOG_INFO("Debug", "Quillmoor party guest travels by headstone {} to {} (type {})", flag,
                 HeadstoneWarpPoint(flag), player == 0 ? -1 : ReadGame<s32>(player + 0x78).value_or(-1));
        return;
    }
    if (!lamp_travel) {
        return;
    }
    lamp_uses.fetch_add(1);
    if (!InPartySession()) {
        LOG_INFO("Debug", "Quillmoor lamp travel {} outside a party session", flag);
        return;
    }
    // Without party rests a lamp keeps its travel: the flag goes through, and a guest for whom the
    // rule allows it gets the same two timers as at a headstone.
    if (!lamp_rests_enabled.load()) {
        LOG_INFO("Debug", "Quillmoor party member travels from lamp {} (party rests off)", flag);
        if (GuestMakesItsOwnLampTrip(true, guest ? PartyRole::Guest : PartyRole::Host)) {
            guest_lamp_touch_at = (now + kTouchDelayNs) / 1'000'000;
            guest_lamp_trip_at = (now + kGuestTripDelayNs) / 1'000'000;
            guest_trip_point.store(kLampTripPoint);
        }
        return;
    }
    const std::optional<Position> position = LocalPlayerPosition();
    bool travels = false;
    {
        // Held for the decision alone. Use answers true for travelling on and false for resting
        // here.
        const std::lock_guard lock(lamp_rest_mutex);
        travels = lamp_rest.Use(flag, position.value_or(Position{}));
    }
    if (travels) {
        LOG_INFO("Debug", "Quillmoor party member travels from lamp {}", flag);
        return;
    }
    // Dropping the flag is what turns the travel into a rest. The animation is left to the tick,
    // half a second later, instead of being started inside the talk.
    SkipTalkFlag(snapshot);
    lamp_touch_animation_at = now + kTouchDelayNs;
    LOG_INFO("Debug", "Quillmoor party member rests at lamp {} (position known={})", flag, position.has_value());
}

// Makes the game's multiplayer question come out as no within a party session, so that its lamp
// talk stays open. The question is asked often, so it is logged the first time and then at 3000,
// 6000 and so on.
void LetPartyUseLamps(u64, GuestRegisterSnapshot* snapshot) {
    const u64 asked = multiplayer_asked.fetch_add(1) + 1;
    const bool in_session = InPartySession();
    if (asked == 1 || asked % 3000 == 0) {
        LOG_INFO("Debug", "Quillmoor lamp talk asked 'in multiplayer' {} times (party session={})", asked,
                 in_session);
    }
    if (lamp_rest_hooks_installed.load() && in_session) {
        snapshot->rax &= ~u64{0xFF};
        snapshot->rcx = 0;
    }
}

void TickLampRest() {
    if (!lamp_rest_hooks_installed.load()) {
        return;
    }
    // The respawn steps come before the lamp_rests_enabled test because wipes and bring-backs also
    // use the respawn when party rests are switched off.
    RespawnWhatTheSaveLeftDead();
    LogWorldRespawnChanges();
    LogCharactersActivatedByRest();
    if (!lamp_rests_enabled.load()) {
        return;
    }
    SampleLivingCharacters();
    const s64 now = SteadyNanoseconds();
    // Reset before the call, so the animation is tried once even when the game declines to play
    // it.
    if (lamp_touch_animation_at && now >= *lamp_touch_animation_at) {
        lamp_touch_animation_at.reset();
        const bool played =
            GameRoutine<bool(QM_GAME_CALL*)(u64, u64, u64)>(kLampTouchAnimation)(0, 10000, kLampTouchAnimationId);
        LOG_INFO("Debug", "Quillmoor lamp touch animation {} played={}", kLampTouchAnimationId, played);
    }
    const bool in_session = InPartySession();
    const std::vector<LampRest> board = FreshRestBoard(now);
    const std::optional<Position> position = LocalPlayerPosition();
    std::optional<s32> resting;
    std::optional<std::array<float, 3>> joinable;
    {
        const std::lock_guard lock(lamp_rest_mutex);
        // Joining comes before Tick, so a rest joined now is already part of the state that Tick
        // and JoinablePosition report from.
        if (in_session && lamp_rest.JoinNearby(board, position)) {
            LOG_INFO("Debug", "Quillmoor party member joined a rest nearby");
        }
        resting = lamp_rest.Tick(position, in_session);
        joinable = lamp_rest.JoinablePosition();
    }
    if (resting != last_resting) {
        if (resting) {
            LOG_INFO("Debug", "Quillmoor party member {} lamp {}", "rests at", *resting);
        } else {
            LOG_INFO("Debug", "Quillmoor party member {} lamp {}", "left the", last_resting.value_or(0));
        }
        last_resting = resting;
    }
    {
        const std::lock_guard lock(rest_board_position_mutex);
        rest_board_position = joinable;
    }
    // On the board lamp 0 stands for not resting.
    rest_board_lamp.store(resting.value_or(0));
    rest_board_active.store(in_session);
    const u32 players = SessionPlayers();
    // The lamp is dereferenced here, so a true answer from the coordinator has to imply that
    // resting holds one.
    if (lamp_rest_coordinator.Tick(resting, static_cast<s32>(players), board)) {
        RefreshWorldAtLamp(*resting, players);
    }
}

// Also handed to the trip code as a seam, so it checks both routines itself instead of relying on
// an earlier check. The clamp runs before the refill, the same order as in the lamp refresh.
bool RestockFromStorage(std::string_view reason) {
    const bool found = RoutineMatches("RestockItemClamp") && RoutineMatches("RestockFromStorage");
    if (found) {
        RestockItemClampAtLamp();
        RestockFromStorageAtLamp();
    }
    LOG_INFO("Debug", "Quillmoor restock from storage after {}: {}", reason, found ? "done" : "functions not found");
    return found;
}

void ForgetRelitLamps() {
    const std::lock_guard lock(relit_lamps_mutex);
    relit_lamps.clear();
}

// The changes are moved out, filtered and put back, so the caller's object ends up without the
// lamps in relit_lamps.
void LeaveOutRelitLamps(FlagChanges& changes) {
    const std::lock_guard lock(relit_lamps_mutex);
    changes = WithoutRelitLamps(std::move(changes), relit_lamps);
}

// ---- Selective world respawn ----------------------------------------------

void RespawnOnlyTheDead(u64, GuestRegisterSnapshot* snapshot) {
    if (!party_rest_respawn_running.load() || snapshot->rax < kPointerFloor) {
        return;
    }
    const u64 character = snapshot->rbx;
    const RespawnCandidate candidate = ReadRespawnCandidate(character);
    bool seen = false;
    {
        const std::lock_guard lock(seen_alive_mutex);
        seen = seen_alive.contains(character);
    }
    if (!RespawnsInWorldRespawn(static_cast<WorldRespawnKind>(world_respawn_kind.load()), candidate, seen)) {
        snapshot->rax = Address(no_respawn_param_holder.data());
    }
}

// Acts only in state 3 of a respawn requested here and moves the word straight to 4, so the step
// that restarts the event scripts is passed over. The request ends at this point, yet the tick
// keeps following the word and still runs the closing steps at 0.
void SkipEventRestartForPartyRest(u64, GuestRegisterSnapshot* snapshot) {
    const u64 holder = snapshot->rax;
    if (!party_rest_respawn_pending.load() || holder < kPointerFloor ||
        ReadGame<u32>(holder + kRespawnStateOffset).value_or(0) != 3) {
        return;
    }
    ClearRespawnRequest();
    WriteGame<u32>(holder + kRespawnStateOffset, 4);
    LOG_INFO("Debug", "Quillmoor party rest: kept the event scripts running (no restart)");
}

// Answers false when nothing was started, so the caller can offer the handles again later. It
// refuses within 2 s of the last start, while a respawn is running and while a request is open.
bool BringBackWhatTheHostBroughtBack(std::span<const u32> handles) {
    if (handles.empty() || !lamp_rest_hooks_installed.load()) {
        return false;
    }
    const s64 now = SteadyNanoseconds();
    if (last_bring_back && now - *last_bring_back < kBringBackGapNs) {
        return false;
    }
    const u64 manager = CharacterManager();
    if (manager < kPointerFloor || ReadRespawnState(manager).value_or(0) != 0 ||
        party_rest_respawn_pending.load()) {
        return false;
    }
    // Set only after all refusals, so a refused call does not lengthen the wait.
    last_bring_back = now;
    // Must be in place before StartWorldRespawn, because the filter hook looks the handles up as
    // the respawn runs. Handles given twice merge in the set.
    brought_back_handles = std::set<u32>(handles.begin(), handles.end());
    if (++bring_back_logged <= kMostBringBackLogs) {
        std::string list;
        for (const u32 handle : handles) {
            list += fmt::format(" {:#x}", handle);
        }
        LOG_INFO("Debug",
                 "Quillmoor party: {} enemies the host's map generator brought back are dead here on map {:#x}; "
                 "bringing them back:{}",
                 handles.size(), CurrentPlace().map, list);
    }
    StartWorldRespawn(manager, WorldRespawnKind::Remembered);
    return true;
}

// Returns -1 without a world and 0 when it started a respawn. Any other value is the state of one
// already running, which is left to finish, so 2 means nothing new was started.
s32 StartLampWorldRespawn() {
    const u64 manager = CharacterManager();
    if (manager < kPointerFloor) {
        return -1;
    }
    const u32 state = ReadRespawnState(manager).value_or(0);
    if (state != 0) {
        return static_cast<s32>(state);
    }
    StartWorldRespawn(manager, WorldRespawnKind::Respawning);
    return 0;
}

// ---- Installation ------------------------------------------------------------

namespace {

/// Installs the register-edit hook of a site row; the failure's reason when it did not go in.
std::optional<std::string> InstallLampHook(u64 base, u64 size, std::string_view row_name,
                                           GuestRegisterEditHandler handler) {
    const CoopSite* row = FindCoopSite(row_name);
    if (row == nullptr) {
        return std::string("not found");
    }
    if (InstallCoopHook(base + row->offset, HexBytes(row->original), 0, handler)) {
        return std::nullopt;
    }
    return SiteFailure(base, size, row->offset);
}

struct LampHook {
    std::string_view row;
    GuestRegisterEditHandler handler;
    std::string_view failure;
};

} // namespace

// Checks routines and image size first, fills the records the hooks hand out, then installs the
// hooks and raises the flag. If a needed hook fails, those already in stay in place, but lamp
// rests remain off because lamp_rest_hooks_installed is not set.
void InstallLampsAsCampfires(u64 base, u64 size) {
    if (!party_controller.has_value()) {
        return;
    }
    // Switches the shared rests alone; the hooks are installed in either case, as wipes and
    // bring-backs depend on them.
    lamp_rests_enabled.store(LampRestsEnabled(std::getenv("LARKSPUR_QUILLMOOR_LAMP_REST")));
    party_trip_seams.restock_from_storage = RestockFromStorage;
    // The enemy step brings back the enemies the host's world shows alive
    // through the world respawn these hooks filter.
    enemy_seams.bring_back = BringBackWhatTheHostBroughtBack;
    if (!RoutineMatches("RestockItemClamp") || !RoutineMatches("RestockFromStorage") ||
        !RoutineMatches("BonfireRegene")) {
        LOG_ERROR("Debug", "Quillmoor rest functions not found; lamps stay locked in a session");
        coop_features.Skipped("lamps", FeatureMismatch(base, size, "lamps"));
        return;
    }
    if (size < kSmallestLampImage) {
        LOG_ERROR("Debug", "Quillmoor lamp rest hook unavailable; lamps stay locked in a session");
        coop_features.Skipped("lamps", SiteFailure(base, size, 0x204232E));
        return;
    }
    // The no-respawn parameter: its byte at +0x148 reads 0x02.
    no_respawn_param.fill(0);
    // Stored little-endian at +0x145 the word becomes the bytes 00 00 00 02, which puts the 02 at
    // +0x148.
    const u32 no_respawn_word = 0x02000000;
    std::memcpy(no_respawn_param.data() + 0x145, &no_respawn_word, sizeof(no_respawn_word));
    const u64 param = Address(no_respawn_param.data());
    std::memcpy(no_respawn_param_holder.data() + 0x8, &param, sizeof(param));
    // These five are needed together: resting without the respawn filter or the script hook would
    // bring back the living or restart the event scripts. The first failure therefore ends the
    // installation.
    const LampHook lamp_hooks[] = {
        {"talk SetEventFlag range", RestInsteadOfLampTravel,
         "Quillmoor lamp rest hook unavailable; lamps stay locked in a session"},
        {"ESD is multiplayer", LetPartyUseLamps, "Quillmoor lamp multiplayer hook unavailable; lamps stay locked in a session"},
        {"event restart state", SkipEventRestartForPartyRest,
         "Quillmoor party rest would restart the event scripts; lamps stay locked in a session"},
        {"respawn param check", RespawnOnlyTheDead,
         "Quillmoor party rest would respawn the living; lamps stay locked in a session"},
        {"respawn param check 2", RespawnOnlyTheDead,
         "Quillmoor party rest would respawn the living; lamps stay locked in a session"},
    };
    for (const LampHook& hook : lamp_hooks) {
        if (const auto failure = InstallLampHook(base, size, hook.row, hook.handler)) {
            LOG_ERROR("Debug", "{}", hook.failure);
            coop_features.Skipped("lamps", *failure);
            return;
        }
    }
    coop_features.On("lamps");

    // Optional, but used for more than counting: they also supply esd_talker and change the answer
    // to function 26. A failure stops the loop, keeps the hooks already in and leaves lamps
    // available.
    const LampHook talk_diagnostics[] = {
        {"ESD function id", NoteEsdFunction, ""},
        {"ESD function result", NoteEsdAnswer, ""},
        {"ESD dialog result", NoteEsdDialogAnswer, ""},
        {"talk command id", NoteTalkCommand, ""},
    };
    std::optional<std::string> diagnostics_failure;
    for (const LampHook& hook : talk_diagnostics) {
        diagnostics_failure = InstallLampHook(base, size, hook.row, hook.handler);
        if (diagnostics_failure) {
            break;
        }
    }
    if (diagnostics_failure) {
        LOG_ERROR("Debug", "Quillmoor talk diagnostics unavailable");
        coop_features.Skipped("talk diagnostics", *diagnostics_failure);
    } else {
        coop_features.On("talk diagnostics");
    }
    // This hook and the talker hook below decide only whether guests can use lamps, so a failure
    // is reported and the installation goes on.
    if (const auto failure = InstallLampHook(base, size, "talk phantom check", LetPartyGuestsStartTalksLikeTheHost)) {
        LOG_ERROR("Debug", "Quillmoor talk phantom hook unavailable; party guests get no lamps");
        coop_features.Skipped("talk phantom", *failure);
    } else {
        coop_features.On("talk phantom");
    }
    host_like_talker.fill(0);
    host_like_talk.fill(0);
    const u64 talker = Address(host_like_talker.data());
    // +0x18 is where a talk object keeps its talker, the same field NoteEsdFunction reads.
    std::memcpy(host_like_talk.data() + 0x18, &talker, sizeof(talker));
    if (const auto failure = InstallLampHook(base, size, "ESD talker type", LetPartyGuestsTalkLikeTheHost)) {
        LOG_ERROR("Debug", "Quillmoor talk hook unavailable; party guests get no lamp prompt");
        coop_features.Skipped("talk host", *failure);
    } else {
        coop_features.On("talk host");
    }
    // Raised last, so no hook or tick acts on a rest before the records and the other hooks are
    // ready.
    lamp_rest_hooks_installed.store(true);
    LOG_INFO("Debug", "Quillmoor lamps as campfires: a party rests at its lamps together");
}

} // namespace Core::Quillmoor::Coop
