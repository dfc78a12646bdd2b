// The last stages of the enemy step: the party's kills applied to this game
// (killed near this player, hidden farther, finished when stuck at 0 HP,
// shown again when taken back, brought back as the host brought them back),
// the shown state the host posts and a guest follows, the story removals held
// after a load, a lone guest's loaded characters switched off, and the undo of
// a guest's changes on a map change. Game thread only; the game's kill and
// switch routines are called only behind their checks, with no lock held.

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/coop/world_log_payloads.h"
#include "model/rules/boss_runner.h"
#include "model/rules/enemy_roles.h"
#include "model/rules/map_boards.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/respawn_rules.h"
#include "model/rules/shown_like_host.h"
#include "model/rules/story_removals.h"
#include "model/rules/trace_record.h"
#include "model/rules/trace_samples.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

// Brings this game's characters into line with the party by three means: the game's kill routine,
// its switch routine and the hidden byte in the character. InstallMemberKills hands the steps to
// enemy_seams, and each step works on the characters of the current walk. Game calls and byte
// writes need an address, while party and host state name characters by handle, so steps build
// handle-to-address tables afresh from the walk. What was changed is kept in sets and tables, so
// that a later step can take back these changes and leave alone what the game itself hid or
// switched off.
std::mutex quiet_kills_mutex;
QuietKills quiet_kills;
// Guards local_shown, which a host replaces whole in KeepShownState; the map and its encoded
// characters have to change together.
std::mutex shown_board_mutex;
MemberMapState local_shown;
// Handles whose hidden byte this guest set to match the host. An entry goes once the byte was
// written back to 0, and the whole set goes on a map change.
std::unordered_set<u32> guest_hidden_here;
// Handles this guest keeps switched off to match the host, including those the story hold handed
// over. It is the only record of who switched them off, so a switch back on must erase the entry
// too.
std::unordered_set<u32> guest_switched_off;

namespace {
namespace member_kills {

constexpr u64 kKillRoutineAt = 0x18BF9A0;
constexpr u64 kSwitchRoutineAt = 0x18C6390;
// Compared with the first bytes of the switch routine before each call; on a mismatch
// SetCharacterDisabled returns false and calls nothing.
constexpr std::array<u8, 8> kSwitchPrologue = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56};
// Offset in the character; any value but 0 counts as hidden. Checks use kHiddenByte + 1 bytes, 41
// in all, so that the byte itself lies within the checked range.
constexpr u64 kHiddenByte = 0x28;
constexpr s32 kBossSizedHp = 1500;
constexpr std::size_t kMostHeldLines = 20;
constexpr std::size_t kMostStoryLines = 200;
constexpr std::size_t kMostRememberedLines = 100;
constexpr std::size_t kMostShownLines = 200;
constexpr std::size_t kLongestShownText = 199;
// One nanosecond short of 2 s. RebuildOwn keeps its result while the age is at most this, so an
// age of exactly 2,000,000,000 ns rebuilds.
constexpr s64 kOwnCheckNs = 1'999'999'999;
constexpr u32 kAmbushMap = 0x16000000;

using KillRoutine = void (*)(u64);
using SwitchRoutine = void (*)(u64, bool);

/// This thread may call the game routine at the image offset.
bool CanCallGame(u64 offset) {
    // Needs more than 16 bytes of image after the offset, those 16 readable, and a thread that has
    // guest TLS. This says nothing about which code is at the offset, so callers add a check of
    // the routine itself.
    return image_base != 0 && MemoryPatcher::g_eboot_image_size > offset + 16 &&
           HasMemoryAccess(image_base + offset, 16, MemoryProt::Read) && runtime_thread_has_guest_tls() != 0;
}

bool HiddenByteWritable(u64 character) {
    return HasMemoryAccess(character, kHiddenByte + 1, MemoryProt::Read | MemoryProt::Write);
}

// An unreadable byte counts as shown, so a caller that goes on to write must still ask
// HiddenByteWritable.
bool HiddenNow(u64 character) {
    return ReadGame<u8>(character + kHiddenByte).value_or(0) != 0;
}

// When the seam is set it decides alone. Otherwise the s32 at 0xFC of the character's parameters
// does: 1500 is boss-sized, 1499 is not, and a missing or unreadable value is not.
bool BossSized(u64 character) {
    if (enemy_seams.is_boss_sized) {
        return enemy_seams.is_boss_sized(character);
    }
    const u64 parameters = ReadPointer(ReadPointer(character + 0x3B0) + 0x20);
    return parameters != 0 && ReadGame<s32>(parameters + 0xFC).value_or(0) >= kBossSizedHp;
}

// Checks nothing itself: the caller must have seen KillCallable return true and IsCharacter accept
// this address, since a wrong address would go straight into game code.
void KillInTheGame(u64 character) {
    reinterpret_cast<KillRoutine>(image_base + kKillRoutineAt)(character);
}

bool KillCallable() {
    return KillCharacterCallable() && CanCallGame(kKillRoutineAt);
}

/// Appends while the text is at most 199 characters long.
void AppendShort(std::string& text, std::string_view piece) {
    // The length is tested before the append and pieces are not cut, so the text can end past the
    // limit: at 199 characters a piece of 9 still goes in, giving 208, and the next one is
    // dropped.
    if (text.size() <= kLongestShownText) {
        text += piece;
    }
}

// The first character with a handle wins, because emplace does not replace. Characters whose
// handle cannot be read share key 0.
std::unordered_map<u32, u64> AddressesByHandle(std::span<const u64> characters) {
    std::unordered_map<u32, u64> by_handle;
    for (const u64 c : characters) {
        by_handle.emplace(ReadGame<u32>(c + 0x8).value_or(0), c);
    }
    return by_handle;
}

// Addresses of the other players' characters, which the story hold and the switch and hit passes
// leave out.
std::unordered_set<u64> OtherPlayersCharacters() {
    std::unordered_set<u64> players;
    for (const OtherPlayer& player : OtherPlayers()) {
        players.insert(player.character);
    }
    return players;
}

// ---- Member kills ------------------------------------------------------------

struct KillState {
    // Visit that dead_since belongs to. Handles and addresses may mean other characters on another
    // visit, so each table is emptied when in.visit differs from its own mark; revives_visit and
    // zero_visit do the same for theirs.
    u64 dead_visit = 0;
    // When each handle was first seen dead without a break; it gives the age of a dead copy for
    // the bring-back decision.
    std::unordered_map<u32, s64> dead_since;
    BringBackGuard guard;
    std::size_t held_logged = 0;
    u64 revives_visit = 0;
    LocalRevives revives;
    u64 zero_visit = 0;
    // When each address was first seen at 0 HP, for the stuck deaths. Keyed by address, unlike
    // dead_since, because the kill routine is called on that very copy.
    std::unordered_map<u64, s64> zero_since;
    // Addresses already given the game's kill for a stuck death, so that the routine runs at most
    // once per address and visit.
    std::unordered_set<u64> finished;
    // The last map the host posted. It stays when a post is missing, so map A, then no post, then
    // map B still counts as a move.
    std::optional<u32> host_map;
};

KillState& Kills() {
    static KillState state;
    return state;
}

/// Stamps `session_host_moved_ms` when the host's posted map changes.
void NoteHostMove(s64 now) {
    const std::optional<u32> host = HostMapFromItsPost();
    KillState& state = Kills();
    // The first known map only sets the starting point; a move needs two different known maps.
    if (host && state.host_map && *host != *state.host_map) {
        session_host_moved_ms.store(now);
    }
    if (host) {
        state.host_map = host;
    }
}

// Narrows in stages: the characters the host shows are matched against the dead copies and the
// party's kills, the guard filters the result for this visit, and a recent host move holds back
// the rest. The caller must have checked that in.host is set and holds a value, as it is
// dereferenced twice here.
void BringBack(const MemberKillsInput& in, std::span<const DeadCopy> dead) {
    KillState& state = Kills();
    const std::vector<CharacterShown> host = QuillmoorCoop::WorldLogShownCharacters(**in.host);
    const std::vector<u32> wanted = BroughtBackByTheHost(host, dead, in.party->kills, in.now_ms);
    const std::vector<u32> handles = state.guard.Filter(in.visit, wanted, host, dead);
    if (handles.empty()) {
        return;
    }
    const s64 moved = session_host_moved_ms.load();
    // A stamp of 0 or below means that no move is known, which is passed on as an empty time
    // instead of a very old one.
    const std::optional<s64> moved_at = moved <= 0 ? std::nullopt : std::optional<s64>(moved);
    // Held handles are not reported to the guard, so they are not counted as brought back and can
    // be wanted again on the next pass. With a move at 10,000 ms and now at 12,500 ms the line
    // reads "2500 ms ago".
    if (HoldsBringBacks(in.now_ms, moved_at)) {
        if (state.held_logged < kMostHeldLines) {
            ++state.held_logged;
            LOG_INFO("Debug", "Quillmoor party: {} bring-backs held, the session host moved {} ms ago",
                     handles.size(), in.now_ms - *moved_at);
        }
        return;
    }
    // The guard is told only after the seam reports success; a failed or unset bring-back leaves
    // no mark.
    if (enemy_seams.bring_back && enemy_seams.bring_back(handles)) {
        state.guard.Brought(handles, in.now_ms);
    }
}

/// The member kills about to be applied, to the co-op trace when it changed.
void TraceKillsToApply(const MemberKillsInput& in) {
    // Lives across calls, so that a list equal to the last one writes no trace line.
    static TraceSampler sampler;
    if (!CoopTraceOn()) {
        return;
    }
    std::string cands;
    for (const SeenAt& at : in.seen) {
        // Must run before the kills are applied, because hidden and died_for_others are filled
        // there and would take these same characters out of the list. It is wider than the real
        // test: characters just made or revived here are still listed.
        if (at.seen.hp >= 1 && in.party->kills.contains(at.seen.handle) && !hidden.contains(at.address) &&
            !died_for_others.contains(at.seen.handle) && !HiddenNow(at.address)) {
            // Handle in hex, then HP in decimal: 0x1a with 300 HP and 0x2b with 45 give
            // "1a:300,2b:45".
            cands += fmt::format("{}{:x}:{}", cands.empty() ? "" : ",", at.seen.handle,
                                 static_cast<s32>(CharacterHp(at.address)));
        }
    }
    TraceFields changed = sampler.Changes(0, {{"cands", cands}}, {});
    if (!changed.empty()) {
        Trace("kill-apply", std::move(changed));
    }
}

} // namespace member_kills
} // namespace

void ApplyMemberKills(const MemberKillsInput& in) {
    using namespace member_kills;
    KillState& state = Kills();
    const PartyKillsNow& party = *in.party;

    // 1. Dead copies.
    if (in.visit != state.dead_visit) {
        state.dead_since.clear();
        state.dead_visit = in.visit;
    }
    std::vector<DeadCopy> dead;
    for (const SeenAt& at : in.seen) {
        const u32 handle = at.seen.handle;
        // Above 0 HP, or at 0 without the flags of a real death, the time is dropped, so a later
        // death starts counting anew. Copies at 0 HP without those flags are left to the
        // stuck-death step below.
        if (at.seen.hp > 0 || !IsRealDeath(at.death_flags)) {
            state.dead_since.erase(handle);
            continue;
        }
        // emplace keeps the first time: dead at 1000 ms and seen again at 4000 ms, the copy still
        // counts from 1000.
        const s64 since = state.dead_since.emplace(handle, in.now_ms).first->second;
        dead.push_back({handle, since, BossSized(at.address)});
    }

    // 2. Bring-backs, as the host brought them back.
    NoteHostMove(in.now_ms);
    if (in.host && in.host->has_value()) {
        BringBack(in, dead);
    }

    // 3. What is to be applied, to the trace.
    TraceKillsToApply(in);

    // 4. Preparation.
    const std::optional<Position> me = LocalPlayerPosition();
    // Asked once for the whole pass. When the kill routine cannot be called, kills near the player
    // are not lost: they fall through to hiding.
    const bool callable = KillCallable();
    if (in.visit != state.revives_visit) {
        state.revives.Clear();
        state.revives_visit = in.visit;
    }
    // A loop of its own, so that Revived below already knows this pass's HP for every character.
    for (const SeenAt& at : in.seen) {
        state.revives.See(at.seen.handle, at.seen.hp);
    }
    if (in.visit != state.zero_visit) {
        state.zero_since.clear();
        state.finished.clear();
        state.zero_visit = in.visit;
    }

    // 5. Each seen character, in walk order.
    std::size_t hid = 0;
    std::size_t near_died = 0;
    for (const SeenAt& at : in.seen) {
        const u64 address = at.address;
        const u32 handle = at.seen.handle;
        const bool member_kill = party.kills.contains(handle);
        const auto first_seen = in.seen_since->find(address);
        // A character without an entry in seen_since counts as first seen now, so its age is 0 ms.
        // Copies just made are neither finished nor killed nor hidden in this pass.
        const bool just_made =
            CopyJustMade(in.now_ms, first_seen == in.seen_since->end() ? in.now_ms : first_seen->second);

        // Stuck deaths.
        if (at.seen.hp > 0) {
            state.zero_since.erase(address);
        } else if (!just_made && callable && !state.finished.contains(address)) {
            // The wait starts at the first pass that finds the copy at 0 HP and no longer just
            // made; any pass above 0 HP erases it.
            const s64 since = state.zero_since.emplace(address, in.now_ms).first->second;
            // IsCharacter comes last, directly before the address goes to the game's routine.
            if (FinishesStuckDeath(member_kill, at.seen.hp, at.death_flags, since, in.now_ms) &&
                IsCharacter(address, "stuck death")) {
                KillInTheGame(address);
                state.finished.insert(address);
                LOG_INFO("Debug",
                         "Quillmoor party: {:#x} sat at 0 HP without dying (death flags {:#x}) after a member's "
                         "kill; the game's kill now",
                         handle, at.death_flags);
            }
        }

        // Member kills.
        const s32 current = static_cast<s32>(CharacterHp(address));
        // Needs HP both from the walk and from a fresh read, since a step before this one may have
        // changed it. A character that is already hidden is skipped, so the table hidden holds
        // only what this step hid and the game's own hidden characters are never shown by it.
        if (!just_made && !hidden.contains(address) && at.seen.hp > 0 && AppliesMemberKill(member_kill, current) &&
            !HiddenNow(address) && HiddenByteWritable(address)) {
            const bool logged = party.logged_kills.contains(handle);
            // Decides between dying and hiding. If the kill cannot be called, this handle already
            // died for others, it was revived here, or it is too far from the player, the
            // character is hidden below instead.
            if (callable && !died_for_others.contains(handle) && !state.revives.Revived(handle) &&
                DiesInsteadOfHiding(me, CharacterPosition(address)) &&
                IsCharacter(address, "member kill")) {
                // Only kills in logged_kills give a drop, and it is given before the kill while
                // the character is still alive at this address.
                if (logged && enemy_seams.give_member_kill_drop) {
                    enemy_seams.give_member_kill_drop(address, handle, false);
                }
                {
                    // The kill is noted as quiet before the routine runs, so whatever the routine
                    // sets off can already find the note. The inner block releases the lock before
                    // the game is called.
                    const std::lock_guard lock(quiet_kills_mutex);
                    quiet_kills.Killed(address, in.now_ms);
                }
                KillInTheGame(address);
                died_for_others.insert(handle);
                ++near_died;
                // Skips the showing step, which could do nothing here: this address was just found
                // not to be in hidden.
                continue;
            }
            // Entry and drop follow only a successful write. A failed one leaves no trace and is
            // tried again on the next pass, while a success cannot give the drop twice because the
            // address is then in hidden.
            if (WriteGame<u8>(address + kHiddenByte, 1)) {
                hidden[address] = handle;
                ++hid;
                if (logged && enemy_seams.give_member_kill_drop) {
                    enemy_seams.give_member_kill_drop(address, handle, false);
                }
            }
        }

        // Shown again once the kill no longer stands.
        if (hidden.contains(address) && !member_kill && HiddenByteWritable(address) &&
            WriteGame<u8>(address + kHiddenByte, 0)) {
            hidden.erase(address);
        }
    }

    // 6.
    if (hid > 0 || near_died > 0) {
        LOG_INFO("Debug", "Quillmoor party: hid {} enemies a member killed on map {:#x}, {} near died", hid, in.map,
                 near_died);
    }
}

// ---- The switch ----------------------------------------------------------------

bool SetCharacterDisabled(u64 character, bool disabled) {
    using namespace member_kills;
    // The pointer at 0x18 must not be null for the switch. A true result means the game's routine
    // was called; the new state is not read back.
    if (!IsCharacter(character, "SetCharacterDisabled") || ReadPointer(character + 0x18) == 0) {
        return false;
    }
    std::array<u8, kSwitchPrologue.size()> bytes{};
    if (image_base == 0 || !ReadGameBytes(image_base + kSwitchRoutineAt, bytes.data(), bytes.size()) ||
        bytes != kSwitchPrologue || !CanCallGame(kSwitchRoutineAt)) {
        return false;
    }
    reinterpret_cast<SwitchRoutine>(image_base + kSwitchRoutineAt)(character, disabled);
    return true;
}

// Only raises a flag. HoldStoryRemovals forgets the removals at its next run, so they are not
// changed in the middle of a step.
void ForgetStoryRemovals() {
    story_removals_reset.store(true);
}

// Tells a guest's own changes apart from the story's: without it, a character hidden to match the
// host would look like one the story removed.
bool ChangedLikeTheHost(u32 handle) {
    return guest_hidden_here.contains(handle) || guest_switched_off.contains(handle);
}

// Failed reads lean towards alive: unreadable flags count as 0 and an unreadable HP as 1, so a bad
// pointer does not look like 0 HP.
bool DeadInItsWorld(u64 character) {
    const u8 flags = ReadGame<u8>(character + 0x1E3).value_or(0);
    const u64 parameters = ReadPointer(ReadPointer(character + 0x3B0) + 0x20);
    if (parameters == 0) {
        return IsDeadInItsWorld(flags, 1, 0);
    }
    return IsDeadInItsWorld(flags, ReadGame<s32>(parameters + 0xF8).value_or(1),
                            ReadGame<s32>(parameters + 0xFC).value_or(0));
}

// Asks the character itself through entry 0x168 of its class table. The method must lie inside the
// game image and the thread must have guest TLS; a failed check or read gives an empty result, not
// type 0.
std::optional<u8> NpcTypeOf(u64 character) {
    const u64 vtable = ReadPointer(character);
    const u64 method = vtable == 0 ? 0 : ReadPointer(vtable + 0x168);
    if (method == 0 || image_base == 0 || method < image_base ||
        method >= image_base + MemoryPatcher::g_eboot_image_size || runtime_thread_has_guest_tls() == 0) {
        return std::nullopt;
    }
    const u64 result = reinterpret_cast<u64 (*)(u64)>(method)(character);
    const u64 row = result < kPointerFloor ? 0 : ReadPointer(result + 0x8);
    // The type is the byte at 0x12E, so 0x12F bytes of the row must be readable.
    if (row == 0 || !HasMemoryAccess(row, 0x12F, MemoryProt::Read)) {
        return std::nullopt;
    }
    return ReadGame<u8>(row + 0x12E);
}

// ---- Story removals and a lone guest's characters -------------------------------

namespace {
namespace member_kills {

// State of three separate steps: the story hold with its log counters, the lone guest's switched
// characters, and the last map on which a guest's changes were undone.
struct StoryState {
    StoryRemovals removals;
    std::size_t logged = 0;
    u32 remembered_map = 0;
    std::size_t remembered_count = 0;
    bool remembered_once = false;
    std::size_t remembered_logged = 0;
    // Address to handle of the characters a lone guest switched off, valid only for switched_map.
    // Only these are switched back on, so characters the game disabled stay as they are.
    std::map<u64, u32> switched;
    u32 switched_map = 0;
    // Empty until the first run, so the first map also counts as a change.
    std::optional<u32> changed_map;
};

StoryState& Story() {
    static StoryState state;
    return state;
}

} // namespace member_kills
} // namespace

// Describes every character except other players' to StoryRemovals, which answers with three
// lists: to switch off, to switch on again, and to hand over. Each entry carries whether the guest
// changed it for the host or it was hidden for a kill, so that those are not taken for the story's
// work.
void HoldStoryRemovals(u32 map, std::span<const u64> characters, std::span<const u32> hidden_for_kills) {
    using namespace member_kills;
    StoryState& state = Story();
    // Reads and clears the request in one step, so one request forgets once, and before Step,
    // which would otherwise still work with the other save's removals.
    if (story_removals_reset.exchange(false)) {
        state.removals.Forget();
        LOG_INFO("Debug", "Quillmoor party: story removals forgotten (another save)");
    }
    const std::unordered_set<u64> players = OtherPlayersCharacters();
    const std::unordered_set<u32> for_kills(hidden_for_kills.begin(), hidden_for_kills.end());
    std::vector<StoryCharacter> story;
    std::unordered_map<u32, u64> address_of;
    for (const u64 c : characters) {
        if (players.contains(c)) {
            continue;
        }
        const u32 handle = ReadGame<u32>(c + 0x8).value_or(0);
        address_of.emplace(handle, c);
        story.push_back({handle, HiddenNow(c), IsCharacterDisabled(c), ChangedLikeTheHost(handle),
                         for_kills.contains(handle), DeadInItsWorld(c)});
    }
    const s64 now = SteadyMilliseconds();
    const s64 loaded = world_loaded_ms.load();
    const StoryHoldStep step = state.removals.Step(map, loaded, now, story);
    std::string text;
    for (const u32 handle : step.off) {
        // Held is told only when the switch was called, so a failed one is not counted as held
        // off.
        if (SetCharacterDisabled(address_of[handle], true)) {
            state.removals.Held(handle, now);
            text += fmt::format(" {:#x}", handle);
        }
    }
    for (const u32 handle : step.on) {
        SetCharacterDisabled(address_of[handle], false);
        text += fmt::format(" +{:#x}", handle);
    }
    // The hold ends for these. One that the guest also changed to match the host stays off and
    // moves to guest_switched_off, which then has to undo it; any other is switched on again.
    for (const u32 handle : step.handed_over) {
        if (ChangedLikeTheHost(handle)) {
            guest_switched_off.insert(handle);
        } else {
            SetCharacterDisabled(address_of[handle], false);
        }
        text += fmt::format(" ={:#x}", handle);
    }
    // The text mixes all three lists: " 0x1a +0x2b =0x3c" means 0x1a off, 0x2b on and 0x3c handed
    // over. A load 3500 ms ago prints as 3.5 s.
    if (!text.empty() && state.logged < kMostStoryLines) {
        ++state.logged;
        LOG_INFO("Debug",
                 "Quillmoor party: story removals held on map {:#x} until the story runs (off, +on, =handed "
                 "over):{} ({:.1f} s after the load)",
                 map, text, static_cast<double>(now - loaded) / 1000.0);
    }
    const std::size_t count = state.removals.RememberedOn(map);
    // A line only for a new map or a new count, not for each pass.
    if ((!state.remembered_once || map != state.remembered_map || count != state.remembered_count) &&
        state.remembered_logged < kMostRememberedLines) {
        const bool first = !state.remembered_once;
        state.remembered_once = true;
        state.remembered_map = map;
        state.remembered_count = count;
        // Nothing remembered on a first map is not worth a line.
        if (!(first && count == 0)) {
            ++state.remembered_logged;
            LOG_INFO("Debug", "Quillmoor party: the story removed {} characters on map {:#x}", count, map);
        }
    }
}

// Lone means a guest that has the owner's role for enemies or whose host is on another map.
// Characters are switched off and put back by comparing the hidden byte with the table of what
// this step switched.
void SwitchOffWhatALoneGuestKeepsLoaded(u32 map, std::span<const u64> characters) {
    using namespace member_kills;
    StoryState& state = Story();
    // The old map's addresses are dropped without switching anything, because they may belong to
    // other characters now.
    if (map != state.switched_map) {
        state.switched.clear();
        state.switched_map = map;
    }
    const bool lone = IsPartyGuestRole() && (CurrentEnemyRole() == EnemyRole::Owner || HostAwayFromMyMap());
    // A guest that is no longer lone goes on while entries remain, so that its characters can be
    // switched back on.
    if (!lone && state.switched.empty()) {
        return;
    }
    std::string off;
    std::string on;
    for (const u64 c : characters) {
        const u64 record = ReadPointer(c + 0x18);
        if (record == 0 || !HasMemoryAccess(c, kHiddenByte + 1, MemoryProt::Read)) {
            continue;
        }
        const bool hidden_now = HiddenNow(c);
        const u32 handle = ReadGame<u32>(c + 0x8).value_or(0);
        if (state.switched.contains(c)) {
            // The entry goes only after a successful switch; otherwise the next pass tries again.
            if (LoneGuestSwitchesBackOn(lone, hidden_now) && SetCharacterDisabled(c, false)) {
                state.switched.erase(c);
                on += fmt::format(" {:#x}", handle);
            }
        } else if (LoneGuestSwitchesOff(lone, hidden_now, IsCharacterDisabled(c),
                                        ReadGame<s32>(record + 0x14).value_or(0),
                                        ReadGame<s32>(record + 0x10).value_or(0)) &&
                   SetCharacterDisabled(c, true)) {
            state.switched[c] = handle;
            off += fmt::format(" {:#x}", handle);
        }
    }
    if (!off.empty() || !on.empty()) {
        LOG_INFO("Debug", "Quillmoor party: this lone guest's hidden characters its game kept loaded on map {:#x}: "
                 "off{} | on{}",
                 map, off, on);
    }
}

// Acts once per map and returns at once while the map stays the same. Changes made to match the
// host on the last map would otherwise hide or disable characters here that share a handle.
void UndoGuestChangesOnMapChange(u32 map, std::span<const u64> characters) {
    using namespace member_kills;
    StoryState& state = Story();
    if (state.changed_map && *state.changed_map == map) {
        return;
    }
    state.changed_map = map;
    std::size_t shown = 0;
    std::vector<CharacterSwitch> switches;
    for (const u64 c : characters) {
        const u32 handle = ReadGame<u32>(c + 0x8).value_or(0);
        // Both conditions are needed: the guest set the byte and it is still set, so the count
        // covers real changes only.
        if (guest_hidden_here.contains(handle) && HiddenNow(c) && HiddenByteWritable(c) &&
            WriteGame<u8>(c + kHiddenByte, 0)) {
            ++shown;
        }
        switches.push_back({handle, IsCharacterDisabled(c)});
    }
    const std::unordered_map<u32, u64> address_of = AddressesByHandle(characters);
    std::size_t switched_on = 0;
    for (const CharacterSwitch& change : UndoneOnMapChange(guest_switched_off, switches)) {
        const auto it = address_of.find(change.handle);
        if (it != address_of.end() && SetCharacterDisabled(it->second, false)) {
            ++switched_on;
        }
    }
    if (shown > 0 || switched_on > 0) {
        LOG_INFO("Debug",
                 "Quillmoor party: map {:#x}: showed {} and switched on {} characters this guest had changed to "
                 "match the host",
                 map, shown, switched_on);
    }
    // Cleared after the loops that read them, and whole, so handles not found on this map go too
    // and following the host starts with an empty record.
    guest_hidden_here.clear();
    guest_switched_off.clear();
}

// ---- Shown characters following the host ---------------------------------------

namespace {
namespace member_kills {

// A guest's state while following the host. The set own holds addresses that do not follow the
// host's shown state; the fields after it say when and for what that set was built.
struct ShownState {
    std::unordered_set<u64> own;
    s64 own_checked_ns = 0;
    bool own_once = false;
    u32 own_map = 0;
    std::size_t own_count = 0;
    HostNearStates host_near;
    SwitchOnWait switch_on_wait;
    std::size_t hide_logged = 0;
    std::size_t switch_logged = 0;
    std::size_t hits_logged = 0;
};

ShownState& Shown() {
    static ShownState state;
    return state;
}

// Distance and death are filled in only by a host, for the guests that read its post; a guest's
// own list leaves them at their defaults. A boss-sized character is never posted as dead.
CharacterShown ShownOf(u64 c, bool host, const std::optional<Position>& host_at) {
    CharacterShown shown;
    shown.handle = ReadGame<u32>(c + 0x8).value_or(0);
    shown.status_set = HiddenNow(c);
    shown.disabled = IsCharacterDisabled(c);
    if (host) {
        shown.far = FarFromHost(host_at, CharacterPosition(c));
        shown.dead = DeadInItsWorld(c) && !BossSized(c);
    }
    shown.hits_off = CharacterHitsOff(c);
    return shown;
}

// Finds the characters that are this world's own affair and takes back what was done to them for
// the host. The set is reused while map and number of characters are the same and it is under 2 s
// old; own_once keeps the first call from matching the zero starting values.
void RebuildOwn(u32 map, std::span<const u64> addresses) {
    ShownState& state = Shown();
    const s64 now_ns = SteadyNanoseconds();
    if (state.own_once && map == state.own_map && addresses.size() == state.own_count &&
        now_ns - state.own_checked_ns <= kOwnCheckNs) {
        return;
    }
    state.own_once = true;
    state.own_map = map;
    state.own_count = addresses.size();
    state.own_checked_ns = now_ns;
    state.own.clear();
    for (const auto& [character, id] : CharacterEntityIds(CharacterManager())) {
        if (!FollowsTheHostsShown(static_cast<s32>(id))) {
            state.own.insert(character);
        }
    }
    std::vector<u32> own_handles;
    std::unordered_map<u32, u64> address_of;
    for (const u64 c : addresses) {
        if (state.own.contains(c)) {
            const u32 handle = ReadGame<u32>(c + 0x8).value_or(0);
            own_handles.push_back(handle);
            address_of.emplace(handle, c);
        }
    }
    // A character can have been hidden or switched off before it was known as own. The result's
    // first part is to be shown, its second to be switched on, and each record is erased only
    // after its change worked.
    const OwnRestore restore =
        RestoresOwnCharacters(own_handles, std::set<u32>(guest_hidden_here.begin(), guest_hidden_here.end()),
                              std::set<u32>(guest_switched_off.begin(), guest_switched_off.end()));
    for (const u32 handle : restore.first) {
        const u64 c = address_of[handle];
        if (HiddenByteWritable(c) && WriteGame<u8>(c + kHiddenByte, 0)) {
            guest_hidden_here.erase(handle);
        }
    }
    for (const u32 handle : restore.second) {
        if (SetCharacterDisabled(address_of[handle], false)) {
            guest_switched_off.erase(handle);
        }
    }
}

// Handles that the switch step treats apart on one map; on other maps the set is empty. The walk
// over entity ids and flags is made only if the host has a far character hidden or disabled that
// is switched on here.
std::unordered_set<u32> AmbushHandles(u32 map, std::span<const CharacterShown> host,
                                      std::span<const CharacterSwitch> switches) {
    std::unordered_set<u32> ambush;
    if (map != kAmbushMap) {
        return ambush;
    }
    std::unordered_set<u32> on_here;
    for (const CharacterSwitch& s : switches) {
        if (!s.disabled) {
            on_here.insert(s.handle);
        }
    }
    const bool wanted = std::any_of(host.begin(), host.end(), [&](const CharacterShown& c) {
        return c.far && (c.status_set || c.disabled) && on_here.contains(c.handle);
    });
    if (!wanted) {
        return ambush;
    }
    for (const auto& [character, id] : CharacterEntityIds(CharacterManager())) {
        // Ids without a slot flag are passed over, as are those whose flag is off.
        if (const std::optional<s32> flag = AmbushSlotFlag(static_cast<s32>(id)); flag && EventFlagOn(*flag)) {
            ambush.insert(ReadGame<u32>(character + 0x8).value_or(0));
        }
    }
    return ambush;
}

// Turns the host's last post into changes here in three passes: hidden byte, switch, hits. The
// parameter own is this game's view of the characters passed in, not the set ShownState::own.
// Without a session, or with a post that is absent, unreadable or for another map, no character is
// touched.
void ShowFollowingTheHost(u32 map, std::span<const u64> addresses, std::span<const CharacterShown> own,
                          const std::unordered_set<u32>& kills) {
    ShownState& state = Shown();
    const std::optional<MemberMapState> report = HostShownNow();
    if (!InPartySession()) {
        // What was gathered about the host must not reach into the next session.
        state.host_near = {};
        return;
    }
    if (!report || report->map != map) {
        return;
    }
    const std::optional<std::vector<CharacterShown>> decoded = QuillmoorCoop::DecodeShownCharacters(report->payload);
    if (!decoded) {
        return;
    }
    // Reached only with a decoded post for this very map, so states from another map are not mixed
    // in.
    const std::vector<CharacterShown> host = state.host_near.Fill(map, *decoded);
    std::unordered_map<u32, u64> address_of = AddressesByHandle(addresses);
    if (CoopTraceOn()) {
        static TraceSampler sampler;
        std::vector<u32> kill_list(kills.begin(), kills.end());
        std::vector<u32> here(guest_hidden_here.begin(), guest_hidden_here.end());
        // Sorted because the sets have no fixed order; the same handles in another order would be
        // traced as a change.
        std::sort(kill_list.begin(), kill_list.end());
        std::sort(here.begin(), here.end());
        const std::vector<u8> host_bytes = QuillmoorCoop::EncodeShownCharacters(host);
        const std::vector<u8> own_bytes = QuillmoorCoop::EncodeShownCharacters(own);
        TraceFields changed = sampler.Changes(0,
                                              {{"host", TraceHex(host_bytes)},
                                               {"mine", TraceHex(own_bytes)},
                                               {"kill", TraceHandles(kill_list)},
                                               {"here", TraceHandles(here)}},
                                              {});
        if (!changed.empty()) {
            Trace("shown-in", std::move(changed));
        }
    }

    // Hidden like the host.
    std::size_t hid = 0;
    std::size_t showed = 0;
    std::string text;
    for (const CharacterShown& change : ShownLikeTheHost(host, own, kills, guest_hidden_here)) {
        const auto it = address_of.find(change.handle);
        // The write is the last condition, so the record below changes only when the byte did.
        if (it == address_of.end() || !HiddenByteWritable(it->second) ||
            !WriteGame<u8>(it->second + kHiddenByte, change.status_set ? 1 : 0)) {
            continue;
        }
        // Hiding adds the handle and showing removes it, which keeps guest_hidden_here equal to
        // what this guest still has to undo.
        if (change.status_set) {
            guest_hidden_here.insert(change.handle);
            ++hid;
        } else {
            guest_hidden_here.erase(change.handle);
            ++showed;
        }
        AppendShort(text, fmt::format(" {}{:#x}", change.status_set ? "" : "+", change.handle));
    }
    if (hid + showed > 0 && state.hide_logged < kMostShownLines) {
        ++state.hide_logged;
        LOG_INFO("Debug", "Quillmoor party: characters as the host has them on map {:#x}: hid {}, showed {}:{}", map,
                 hid, showed, text);
    }

    // Switched like the host.
    const std::unordered_set<u64> players = OtherPlayersCharacters();
    std::vector<CharacterSwitch> switches;
    std::vector<u64> remaining;
    for (const u64 c : addresses) {
        if (players.contains(c)) {
            continue;
        }
        // Other players' characters are left out from here on, and the hit pass uses this same
        // list.
        remaining.push_back(c);
        switches.push_back({ReadGame<u32>(c + 0x8).value_or(0), IsCharacterDisabled(c), DeadInItsWorld(c),
                            HandsOutBoss(NpcTypeOf(c), BossSized(c))});
    }
    const std::unordered_set<u32> ambush = AmbushHandles(map, host, switches);
    const std::vector<CharacterSwitch> wanted = SwitchedLikeTheHost(host, switches, guest_switched_off, kills, ambush);
    text.clear();
    // wanted is not applied directly: only what the wait lets through at this time is switched,
    // and the rest can come back on a later pass.
    for (const CharacterSwitch& change : state.switch_on_wait.Due(wanted, guest_switched_off, SteadyMilliseconds())) {
        const auto it = address_of.find(change.handle);
        if (it == address_of.end() || !SetCharacterDisabled(it->second, change.disabled)) {
            continue;
        }
        if (change.disabled) {
            guest_switched_off.insert(change.handle);
        } else {
            guest_switched_off.erase(change.handle);
        }
        AppendShort(text, fmt::format(" {}{:#x}", change.disabled ? "" : "+", change.handle));
    }
    if (!text.empty() && state.switch_logged < kMostShownLines) {
        ++state.switch_logged;
        LOG_INFO("Debug", "Quillmoor party: characters switched like the host has them on map {:#x} (off, +on):{}",
                 map, text);
    }

    // Hits like the host.
    std::vector<CharacterHits> hits;
    // Read after the switches, so the comparison sees the hit state they left behind.
    for (const u64 c : remaining) {
        hits.push_back({ReadGame<u32>(c + 0x8).value_or(0), CharacterHitsOff(c)});
    }
    text.clear();
    // Hits have no record of changes as the other two passes do; each pass compares with the host
    // again.
    for (const CharacterHits& change : HitsLikeTheHost(host, hits, kills)) {
        const auto it = address_of.find(change.handle);
        if (it == address_of.end() || !SetCharacterHitsOff(it->second, change.hits_off)) {
            continue;
        }
        AppendShort(text, fmt::format(" {}{:#x}", change.hits_off ? "" : "+", change.handle));
    }
    if (!text.empty() && state.hits_logged < kMostShownLines) {
        ++state.hits_logged;
        LOG_INFO("Debug", "Quillmoor party: characters' hits like the host has them on map {:#x} (off, +on):{}", map,
                 text);
    }
}

} // namespace member_kills
} // namespace

// Reads every seen character once, then splits by role: a host posts the list, a guest compares it
// with the host's. Only a host needs its own position, to mark what is far from it.
void KeepShownState(u32 map, std::span<const SeenAt> seen, const std::unordered_set<u32>& kills) {
    using namespace member_kills;
    const bool guest = IsPartyGuestRole();
    const std::optional<Position> host_at = guest ? std::nullopt : LocalPlayerPosition();
    std::vector<u64> addresses;
    std::vector<CharacterShown> list;
    for (const SeenAt& at : seen) {
        addresses.push_back(at.address);
        list.push_back(ShownOf(at.address, !guest, host_at));
    }
    if (!guest) {
        if (PostsShownState(SteadyMilliseconds(), world_changed_ms.load())) {
            ShowOnTheLog(map, list);
            // Taken after the world log call, so the lock covers only the replacement of
            // local_shown.
            const std::lock_guard lock(shown_board_mutex);
            local_shown = {map, QuillmoorCoop::EncodeShownCharacters(list)};
        }
        return;
    }
    // May show or switch characters after the list was read. That does not make the list wrong
    // below, because the characters it restores are in own and are left out.
    RebuildOwn(map, addresses);
    const ShownState& state = Shown();
    if (state.own.empty()) {
        ShowFollowingTheHost(map, addresses, list, kills);
        return;
    }
    std::vector<u64> others;
    std::vector<CharacterShown> others_list;
    // Addresses and list match by index, so both must be filtered together.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (!state.own.contains(addresses[i])) {
            others.push_back(addresses[i]);
            others_list.push_back(list[i]);
        }
    }
    ShowFollowingTheHost(map, others, others_list, kills);
}

// ---- Host away, and the install ----------------------------------------------------

bool HostAwayFromMyMap() {
    return HostAwayFromThisMap();
}

// is_boss_sized, bring_back and give_member_kill_drop are used by these steps but not set here.
// While they are empty, boss size is judged by HP, nobody is brought back and no drop is given.
void InstallMemberKills() {
    enemy_seams.hold_story_removals = HoldStoryRemovals;
    enemy_seams.switch_off_lone_guest = SwitchOffWhatALoneGuestKeepsLoaded;
    enemy_seams.host_shown_now = HostShownTableNow;
    enemy_seams.apply_member_kills = ApplyMemberKills;
    enemy_seams.undo_on_map_change = UndoGuestChangesOnMapChange;
    enemy_seams.shown_state = KeepShownState;
}

} // namespace Core::Quillmoor::Coop
