/*
 * Reads and edits the join tasks that the running game keeps in its own memory, so that party
 * members get their characters back after a map trip or a join. Saved forms of the tasks are
 * merged into one shared list, and later passes either restart a member's live task or build a new
 * one from its saved form. Members whose join was unfinished go into a shared map of waits, which
 * is worked off tick by tick until their data is there. Pending flags shared with the trip code
 * decide when a re-create runs, and an unfinished one is tried again at the next call.
 */
#include "emulator/core/party/quillmoor_join_tasks.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/lifecycle.h"
#include "model/rules/coop_sites.h"
#include "model/rules/map_boards.h"
#include "model/rules/session_members.h"
#include "model/rules/session_rules.h"
#include "model/rules/trip_rules.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

// Grows by merging at each save and is emptied on install and whenever the player is out of a
// session, so a form from one session is not used in the next.
std::vector<SavedJoinTask> saved_join_tasks;
// Keyed by the first 8 bytes of the member's record, the same value that FinishWaitingJoins reads
// from a task's member field.
std::map<u64, MemberDataWait> joins_waiting_for_data;

namespace {

// Just covers the two pointers read from the list, at 0x10 and 0x18: the second ends at 0x20,
// which is 32.
constexpr u64 kTaskListBytes = 32;
constexpr u64 kTaskBytes = 0xF0;
constexpr u64 kTaskStep = 0x50;
constexpr u64 kTaskNextStep = 0x54;
constexpr u64 kTaskMember = 0xC8;
constexpr u64 kTaskKind = 0xE8;
constexpr u64 kTaskSlot = 0xEC;
constexpr u64 kTaskFlags = 0xED;
// Size asked of the game's allocator for a new task. It is larger than kTaskBytes, which is only
// the part that must be readable before a task is used.
constexpr u64 kTaskMemoryBytes = 0x100;
constexpr u64 kTaskAlignment = 8;

// Ends right after the 4-byte kind field at 0x124, so one readability check of this length covers
// every field read below.
constexpr u64 kJoinMatchingBytes = 0x128;
constexpr u64 kJoinClosingField = 0x118;
constexpr u64 kJoinKindField = 0x124;
constexpr u64 kJoinLocalMember = 0xD0;
constexpr u64 kJoinMembersFirst = 0xF8;
constexpr u64 kJoinMembersEnd = 0x100;
constexpr u64 kJoinMemberBytes = 32;
// Limit on the whole member array: 0x100 bytes at 32 each is 8 records. A longer span is taken as
// invalid and not walked.
constexpr u64 kJoinMostMemberBytes = 0x100;
constexpr s32 kJoinHosting = 3;

constexpr s32 kRestartedStep = 4;
constexpr s32 kSummonStallSeconds = 8;

// The unshared-character log.
constexpr s64 kUnsharedEveryMs = 1000;
// These two limits bound the walk when a count read from game memory is nonsense.
constexpr u64 kMostBlockEntries = 64;
constexpr u64 kMostBlockCharacters = 1024;
constexpr u64 kUnsharedCharacterBytes = 0x3B8;
// Compared with a squared distance, so no root is needed; it stands for a distance of 20.
constexpr float kUnsharedNearSquared = 400.0f;
constexpr u32 kMostUnsharedLogs = 300;

// The re-create step.
constexpr s64 kJoinFireFromMs = 5001;
// Both ends of the window count: a re-create may start from 5001 ms up to and including 60000 ms
// after the join.
constexpr s64 kJoinFireUntilMs = 60000;
constexpr s64 kFreshBoardNs = 3'000'000'000;
constexpr s64 kUnnamedHoldMs = 3000;

// Set once from the environment by InstallJoinTaskSeams; PlayGuestAsHost does nothing for the
// guest unless ShouldPlayGuestAsHost accepts it.
bool guest_as_host = false;
SummonJoinWatch summon_join_watch;
// Each logger below keeps its own last text and writes only when the new text differs, so they can
// run often without filling the log.
std::string last_task_text;
std::string last_saved_form_text;
std::string last_unshared_text;
s64 unshared_checked_ms = 0;
u32 unshared_changes = 0;

// One session's progress: `set` says that join_ms holds the time of arrival, `done` that the
// re-create has fired. Both fall back to false outside a session, so the next session starts anew.
struct RecreateAfterJoinState {
    s64 join_ms = 0;
    bool set = false;
    bool done = false;
};
RecreateAfterJoinState recreate_after_join;
RecreateAfterRejoin recreate_after_rejoin;
UnnamedRecreateHold unnamed_hold;

// The floor test comes first, so null and other small values are refused without asking for their
// memory protection.
bool TaskReadable(u64 address, u64 length) {
    return address >= kPointerFloor && HasMemoryAccess(address, length, MemoryProt::Read);
}

// Gives 0 when the image is not loaded, when the 8 bytes would run past its end or when the read
// fails. Callers therefore need a single test of the result.
u64 TaskImagePointer(u64 place) {
    if (image_base == 0 || MemoryPatcher::g_eboot_image_size < place + 8) {
        return 0;
    }
    return ReadGame<u64>(image_base + place).value_or(0);
}

bool InGameImage(u64 address) {
    // The lower bound is tested before the subtraction, which would otherwise wrap to a huge
    // unsigned number for an address below the image.
    return image_base != 0 && address >= image_base && address - image_base < MemoryPatcher::g_eboot_image_size;
}

/// The function in the object's class table at the slot, when the table and
/// the function both lie in the game image; else 0.
u64 ImageVirtual(u64 object, u64 slot) {
    // An object below the floor gives table 0, which the image test on the next step refuses, so
    // null needs no branch of its own.
    const u64 table = object >= kPointerFloor ? ReadGame<u64>(object).value_or(0) : 0;
    if (!InGameImage(table) || !InGameImage(table + slot)) {
        return 0;
    }
    const u64 function = ReadGame<u64>(table + slot).value_or(0);
    return InGameImage(function) ? function : 0;
}

// Game routines are entered only from a thread that has guest thread-local storage; on other
// threads callers fall back to plain memory reads or give up.
bool CanCallGame() {
    return runtime_thread_has_guest_tls() != 0;
}

/// The usable task pointers of the game's join-task list, in order.
std::vector<u64> UsableJoinTasks() {
    std::vector<u64> tasks;
    const u64 list = TaskImagePointer(kJoinTaskListPlace);
    if (!TaskReadable(list, kTaskListBytes)) {
        return tasks;
    }
    const u64 first = ReadGame<u64>(list + 0x10).value_or(0);
    const u64 end = ReadGame<u64>(list + 0x18).value_or(0);
    // The order matters: `end <= first` rules out an empty or reversed span before the unsigned
    // subtraction, and the size limit holds before the whole span is checked for access.
    if (first < kPointerFloor || end <= first || end - first > kMostJoinTaskBytes ||
        !TaskReadable(first, end - first)) {
        return tasks;
    }
    // Comparing the remaining bytes keeps a short tail from being read: a span of 20 bytes yields
    // two pointers and its last 4 bytes are ignored.
    for (u64 at = first; end - at >= 8; at += 8) {
        const u64 task = ReadGame<u64>(at).value_or(0);
        // Unreadable tasks are left out, so a position in the result need not be the position in
        // the game's list.
        if (TaskReadable(task, kTaskBytes)) {
            tasks.push_back(task);
        }
    }
    return tasks;
}

// Takes a snapshot that outlives the task itself. A field that cannot be read becomes 0 rather
// than failing the whole form.
SavedJoinTask ReadSavedForm(u64 task) {
    SavedJoinTask saved;
    saved.kind = static_cast<s32>(ReadGame<u32>(task + kTaskKind).value_or(0));
    saved.id = ReadGame<u64>(task + kTaskMember).value_or(0);
    const u32 slot = ReadGame<u8>(task + kTaskSlot).value_or(0);
    const u32 flags = ReadGame<u8>(task + kTaskFlags).value_or(0);
    // The slot goes in the low byte and the flags in the next one: slot 2 with flags 0x11 gives
    // 0x1102, which SavedSlot and SavedFlags split again.
    saved.flags_word = slot | (flags << 8);
    saved.step = ReadGame<s32>(task + kTaskStep).value_or(0);
    return saved;
}

u8 SavedSlot(const SavedJoinTask& task) {
    return static_cast<u8>(task.flags_word & 0xFF);
}

u8 SavedFlags(const SavedJoinTask& task) {
    return static_cast<u8>((task.flags_word >> 8) & 0xFF);
}

/// Two member records denote one member: the game's comparison once its
/// routine can be checked, else the same identity value in their first 8 bytes.
bool SameJoinMember(u64 a, u64 b) {
    // Both arguments are addresses of member records, not identities. The game's routine is called
    // only when its bytes are as expected and this thread may run game code.
    if (GameRoutineIntact(kSameMemberRoutine) && CanCallGame()) {
        return reinterpret_cast<bool(QM_GAME_CALL*)(u64, u64)>(image_base + kSameMemberRoutine)(a, b);
    }
    const std::optional<u64> first = ReadGame<u64>(a);
    const std::optional<u64> second = ReadGame<u64>(b);
    // A failed read on either side means different members, so two unreadable records do not match
    // each other.
    return first && second && *first == *second;
}

/// Sets a task's step through its own virtual; false when it cannot be called.
bool SetTaskStep(u64 task, s32 step) {
    // The setter is looked up at each call in the task's own class table. A result of 0 covers
    // both a missing table and one outside the image.
    const u64 setter = ImageVirtual(task, kSetStepSlot);
    if (setter == 0 || !CanCallGame()) {
        return false;
    }
    reinterpret_cast<void(QM_GAME_CALL*)(u64, s32)>(setter)(task, step);
    return true;
}

/// Names a routine that failed its check once per run.
bool JoinRoutineIntact(u64 offset) {
    static std::set<u64> said;
    if (GameRoutineIntact(offset)) {
        return true;
    }
    // The bytes are checked again on each call; only the warning is limited, and separately for
    // each offset.
    if (said.insert(offset).second) {
        LOG_WARNING("Debug", "Quillmoor RebuildJoinTask: the game's routine at {:#x} is not the expected one; not "
                             "called",
                    offset);
    }
    return false;
}

/// Builds a join task for the member with the game's allocator and
/// constructor and links it into the list once every field was written.
void RebuildJoinTask(u64 list, u64 member, s32 kind, const SavedJoinTask* saved) {
    const u64 allocator = TaskImagePointer(kTaskAllocatorPlace);
    if (allocator < kPointerFloor || !CanCallGame()) {
        return;
    }
    // Routines and allocator are checked before any memory is taken, so a refusal here leaves the
    // game untouched.
    if (!JoinRoutineIntact(kJoinTaskConstructor) || !JoinRoutineIntact(kJoinTaskAppend)) {
        return;
    }
    const u64 allocate = ImageVirtual(allocator, kAllocateSlot);
    if (allocate == 0) {
        return;
    }
    const u64 task =
        reinterpret_cast<u64(QM_GAME_CALL*)(u64, u64, u64)>(allocate)(allocator, kTaskMemoryBytes, kTaskAlignment);
    if (task < kPointerFloor) {
        return;
    }
    reinterpret_cast<void(QM_GAME_CALL*)(u64, u64, s32)>(image_base + kJoinTaskConstructor)(task, member, kind);
    // When this is true, the code below reads saved->step, so it relies on RebuiltTaskWaits
    // answering true only when a saved form was given.
    const bool waits = RebuiltTaskWaits(saved, kind);
    // A task reaches the game's list only whole: every field written.
    bool written = true;
    if (saved != nullptr) {
        written = WriteGame<u8>(task + kTaskSlot, SavedSlot(*saved));
    }
    // Read after the constructor ran, so the bits it set are handed to RebuiltTaskFlags together
    // with the saved ones.
    const std::optional<u8> own_flags = ReadGame<u8>(task + kTaskFlags);
    const u8 flags = RebuiltTaskFlags(own_flags.value_or(0), saved, waits);
    // A failed read of the flags also counts as not written, although a 0 stood in for them in the
    // calculation above.
    written = written && own_flags && WriteGame<u8>(task + kTaskFlags, flags);
    if (!written) {
        static bool said = false;
        if (!said) {
            said = true;
            LOG_WARNING("Debug", "Quillmoor RebuildJoinTask: the new task {:#x} could not be written; it is not "
                                 "linked",
                        task);
        }
        return;
    }
    // The append routine takes the address of a variable that holds the task pointer, not the
    // pointer itself, hence this local.
    u64 held = task;
    reinterpret_cast<void(QM_GAME_CALL*)(u64, u64*)>(image_base + kJoinTaskAppend)(list + 8, &held);
    const u64 identity = ReadGame<u64>(member).value_or(0);
    // The step is set only once the task is linked. A member that was still joining goes back to
    // its saved step with a fresh wait for its data; any other goes straight to step 4.
    if (waits) {
        SetTaskStep(task, saved->step);
        joins_waiting_for_data[identity] = MemberDataWait{};
    } else {
        SetTaskStep(task, kRestartedStep);
    }
    LOG_INFO("Debug",
             "Quillmoor party trip: rebuilt the join task of a member kind={} task={:#x} slot known={} flags={:#x}{}",
             kind, task, saved != nullptr, ReadGame<u8>(task + kTaskFlags).value_or(0),
             waits ? fmt::format(" (it was still joining at step {}: waits for its data)", saved->step)
                   : std::string());
}

/// The task of the member: the first usable one whose member record is the same member.
std::optional<u64> TaskOfMember(std::span<const u64> tasks, u64 member) {
    for (const u64 task : tasks) {
        if (SameJoinMember(task + kTaskMember, member)) {
            return task;
        }
    }
    return std::nullopt;
}

// Each number carries a leading space, as does the word for an empty list, so the result can
// follow a label directly in a log line.
std::string EffectList(u64 player) {
    std::string text;
    for (const u32 effect : EffectsOf(player)) {
        text += fmt::format(" {}", effect);
    }
    return text.empty() ? " none" : text;
}

/// Board names that two members share count as none.
void DropSharedNames(std::vector<std::optional<std::string>>& names) {
    // Counting must finish before any name is dropped, or the first of a pair would be kept: a, a,
    // b becomes none, none, b.
    std::map<std::string, int> uses;
    for (const auto& name : names) {
        if (name) {
            ++uses[*name];
        }
    }
    for (auto& name : names) {
        if (name && uses[*name] > 1) {
            name.reset();
        }
    }
}

} // namespace

std::vector<SavedJoinTask> CurrentJoinTasks() {
    std::vector<SavedJoinTask> current;
    const u32 guest_kind = static_cast<u32>(LocalTaskKind(false));
    for (const u64 task : UsableJoinTasks()) {
        const u32 kind = ReadGame<u32>(task + kTaskKind).value_or(0);
        // The kind is compared as unsigned, so a negative value turns into a large one and is
        // dropped. Kinds 0 and 1 pass, and of the others only the one LocalTaskKind(false) gives.
        if (kind > 1 && kind != guest_kind) {
            continue;
        }
        current.push_back(ReadSavedForm(task));
    }
    return current;
}

void SaveRemoteJoinTasks() {
    const std::vector<SavedJoinTask> current = CurrentJoinTasks();
    // Earlier forms go into the merge with the new ones, so the saved count and the found count in
    // the log line can differ.
    saved_join_tasks = MergeSavedJoinTasks(saved_join_tasks, current);
    std::string text;
    for (const SavedJoinTask& task : saved_join_tasks) {
        text += fmt::format(" [kind={} slot={} flags={:#x} step={}]", task.kind, SavedSlot(task), SavedFlags(task),
                            task.step);
    }
    LOG_INFO("Debug", "Quillmoor party trip: {} remote join tasks saved ({} found):{}", saved_join_tasks.size(),
             current.size(), text);
}

// Each call first takes up a newly delivered summon and then checks the running watch; with no
// watch started it ends early.
void WatchSummonJoin() {
    const SteadyTime now{std::chrono::nanoseconds(SteadyNanoseconds())};
    if (TakeSummonDelivered()) {
        summon_join_watch.Delivered(now);
    }
    if (!summon_join_watch.started) {
        return;
    }
    // A usable join task already counts as joined, even while the session still shows a single
    // player.
    const bool joined = SessionPlayers() > 1 || !UsableJoinTasks().empty();
    if (!summon_join_watch.Stalled(joined, now)) {
        return;
    }
    const u64 matching = GetMatchingState();
    const bool readable = TaskReadable(matching, kJoinMatchingBytes);
    // The values -1 here and 255 for the closing byte mark a matching state that could not be
    // read, so the log line is written all the same.
    const s32 kind = readable ? ReadValue<int>(matching, kJoinKindField) : -1;
    const u32 closing = readable ? ReadValue<unsigned char>(matching, kJoinClosingField) : 255;
    const u64 player = GetLocalPlayer();
    const u64 player_flags = player >= kPointerFloor ? ReadGame<u64>(player + 0x1E0).value_or(0) : 0;
    LOG_WARNING("Debug",
                "Quillmoor party: a summon came {} s ago and the game has not joined: map {:#x} matching state {} "
                "session state {} closing {} players {} player flags {:#x} effects{}",
                kSummonStallSeconds, CurrentPlace().map, kind, kind, closing, SessionPlayers(), player_flags,
                EffectList(player));
}

void ReopenClosedPartySession() {
    const u64 matching = GetMatchingState();
    if (!TaskReadable(matching, kJoinMatchingBytes)) {
        return;
    }
    const s32 kind = ReadValue<int>(matching, kJoinKindField);
    const u8 closing = ReadValue<unsigned char>(matching, kJoinClosingField);
    // The closing byte is only read up to here. ReopensClosedSession weighs it against the session
    // kind and the presence of a party controller, and the byte is cleared only if it agrees.
    if (!ReopensClosedSession(party_controller.has_value(), kind, closing != 0)) {
        return;
    }
    if (WriteGame<u8>(matching + kJoinClosingField, 0)) {
        LOG_INFO("Debug", "Quillmoor party: reopened the session the game had closed to joiners");
    }
}

// Covers the usable tasks of every kind, with their next step, while LogJoinTasksOnChange keeps to
// the kinds CurrentJoinTasks accepts and adds the identity.
void LogJoinTaskChanges() {
    std::string text;
    for (const u64 task : UsableJoinTasks()) {
        text += fmt::format("[kind={} step={} next={} flags={:#x}] ", ReadGame<u32>(task + kTaskKind).value_or(0),
                            ReadGame<s32>(task + kTaskStep).value_or(0), ReadGame<u32>(task + kTaskNextStep).value_or(0),
                            ReadGame<u8>(task + kTaskFlags).value_or(0));
    }
    // The remembered text starts out empty, so an empty list is not reported at the start but is
    // reported once when the last task goes away.
    if (text == last_task_text) {
        return;
    }
    last_task_text = text;
    LOG_INFO("Debug", "Quillmoor join tasks: {}", text.empty() ? "none" : text);
}

void LogJoinTasksOnChange() {
    std::string text;
    for (const SavedJoinTask& task : CurrentJoinTasks()) {
        text += fmt::format(" [kind={} slot={} flags={:#x} step={} identity={:#x}]", task.kind, SavedSlot(task),
                            SavedFlags(task), task.step, task.id);
    }
    if (text == last_saved_form_text) {
        return;
    }
    last_saved_form_text = text;
    LOG_INFO("Debug", "Quillmoor join tasks:{}", text.empty() ? " none" : text);
}

void LogUnsharedNearbyCharacters() {
    const s64 now = SteadyMilliseconds();
    // A stored time of 0 means no check was made yet, which lets the first call through at once;
    // after that at least a second passes between two walks.
    if (unshared_checked_ms != 0 && now - unshared_checked_ms < kUnsharedEveryMs) {
        return;
    }
    unshared_checked_ms = now;
    const u64 manager = TaskImagePointer(kPlayerManagerPlace);
    const std::optional<Position> here = LocalPlayerPosition();
    if (!TaskReadable(manager, 0x280) || !here) {
        return;
    }
    // The local player and the other players are left out of the report by their character
    // address.
    std::set<u64> players{GetLocalPlayer()};
    for (const OtherPlayer& other : OtherPlayers()) {
        players.insert(other.character);
    }
    const u32 loaded = ReadValue<unsigned int>(manager, 0x20);
    const s32 entries = ReadValue<int>(manager, 0x278);
    // A negative count becomes 0 and a large one is cut to 64 before it is used as an unsigned
    // loop limit.
    const u64 count = std::min<u64>(entries < 0 ? 0 : static_cast<u64>(entries), kMostBlockEntries);
    std::string text;
    for (u64 e = 0; e < count; ++e) {
        const u64 entry = manager + 0x280 + 24 * e;
        if (!TaskReadable(entry, 24)) {
            // Entries lie one after another at 24 bytes each, so an unreadable one ends the walk,
            // while an unreadable block further down only skips its own entry.
            break;
        }
        const u64 block = ReadGame<u64>(entry).value_or(0);
        const u32 index = ReadGame<u32>(entry + 8).value_or(0);
        if (!TaskReadable(block, 16)) {
            continue;
        }
        const u64 characters = std::min<u64>(ReadGame<u32>(block).value_or(0), kMostBlockCharacters);
        const u64 array = ReadGame<u64>(block + 8).value_or(0);
        // The count is already limited here, so at most 1024 * 8 = 8192 bytes are checked for the
        // array.
        if (characters == 0 || !TaskReadable(array, characters * 8)) {
            continue;
        }
        for (u64 c = 0; c < characters; ++c) {
            const u64 character = ReadGame<u64>(array + 8 * c).value_or(0);
            if (character == 0 || players.contains(character) || !TaskReadable(character, kUnsharedCharacterBytes)) {
                continue;
            }
            const u32 hp = CharacterHp(character);
            const std::optional<Position> at = CharacterPosition(character);
            if (hp == 0 || !at) {
                continue;
            }
            const float dx = (*at)[0] - (*here)[0];
            const float dy = (*at)[1] - (*here)[1];
            const float dz = (*at)[2] - (*here)[2];
            // The edge counts as near: offsets of 12, 0 and 16 give 144 + 256 = 400, which is not
            // greater than the limit.
            if (dx * dx + dy * dy + dz * dz > kUnsharedNearSquared) {
                continue;
            }
            const bool hidden = ReadValue<unsigned char>(character, 0x28) != 0;
            const bool off = IsCharacterDisabled(character);
            // One reason is enough to report a character: hidden, disabled, or a block index at or
            // past the loaded count. With 5 loaded, index 5 is reported even if the character is
            // shown and enabled.
            if (!hidden && !off && index < loaded) {
                continue;
            }
            text += fmt::format(" [{:#x} set {} type {} hp {}{}{} flags {:#x}]",
                                ReadValue<unsigned int>(character, 0x8), index,
                                ReadValue<unsigned int>(character, 0x78), hp, off ? " off" : "",
                                hidden ? " hidden" : "", ReadValue<unsigned int>(character, 0x1E0));
        }
    }
    // Health and flags are part of the text, so a nearby character that merely loses health makes
    // a new entry.
    if (text == last_unshared_text) {
        return;
    }
    last_unshared_text = text;
    // After 300 changes both the log line and the trace stop for good, because nothing in this
    // code sets the counter back.
    if (unshared_changes >= kMostUnsharedLogs) {
        return;
    }
    ++unshared_changes;
    LOG_INFO("Debug", "Quillmoor party: living characters near the player the party may not see:{}",
             text.empty() ? " none" : text);
    std::string near = text.empty() ? "none" : text;
    // Spaces become underscores so the traced value is one unbroken word.
    std::replace(near.begin(), near.end(), ' ', '_');
    Trace("unshared", {{"near", near}});
}

// An empty `members` means everyone but the local player. Otherwise it holds addresses of records
// in the game's member array, compared by address, so they must be taken from the array as it
// stands now. With `create_missing` false, a member without a task is left alone.
void RecreateRemotePlayers(std::span<const u64> members, bool create_missing) {
    const u64 matching = GetMatchingState();
    const u64 list = TaskImagePointer(kJoinTaskListPlace);
    if (matching < kPointerFloor || list < kPointerFloor || !TaskReadable(matching, kJoinMatchingBytes)) {
        return;
    }
    const bool hosting = ReadValue<int>(matching, kJoinKindField) == kJoinHosting;
    const u64 first = ReadGame<u64>(matching + kJoinMembersFirst).value_or(0);
    const u64 end = ReadGame<u64>(matching + kJoinMembersEnd).value_or(0);
    LOG_INFO("Debug", "Quillmoor party trip: {} session members, hosting={}",
             end > first ? (end - first) / kJoinMemberBytes : 0, hosting);
    if (first < kPointerFloor || end <= first || end - first > kJoinMostMemberBytes ||
        !TaskReadable(first, end - first)) {
        return;
    }
    const u64 local = matching + kJoinLocalMember;
    // Taken once for the loop: each member is looked up in the list as it was before any task was
    // built here.
    const std::vector<u64> tasks = UsableJoinTasks();
    for (u64 member = first; end - member >= kJoinMemberBytes; member += kJoinMemberBytes) {
        if (SameJoinMember(member, local)) {
            continue;
        }
        if (!members.empty() && std::find(members.begin(), members.end(), member) == members.end()) {
            continue;
        }
        const std::optional<u64> task = TaskOfMember(tasks, member);
        const u64 identity = ReadGame<u64>(member).value_or(0);
        if (!task && !create_missing) {
            LOG_INFO("Debug", "Quillmoor party: a member with no join task yet is left to the game's own join");
            continue;
        }
        if (!task) {
            // Read again for each missing member, so that tasks built for earlier members in this
            // loop can be taken into account when the kind is chosen.
            const std::vector<SavedJoinTask> current = CurrentJoinTasks();
            const s32 kind = RebuiltTaskKind(hosting, saved_join_tasks, current, identity);
            const auto picked = PickSavedJoinTask(saved_join_tasks, kind, identity);
            // A copy of the saved form, which must live until RebuildJoinTask returns because only
            // its address is passed on.
            const std::optional<SavedJoinTask> saved =
                picked ? std::optional<SavedJoinTask>(saved_join_tasks[*picked]) : std::nullopt;
            RebuildJoinTask(list, member, kind, saved ? &*saved : nullptr);
            continue;
        }
        const s32 kind = static_cast<s32>(ReadGame<u32>(*task + kTaskKind).value_or(0));
        const s32 step = ReadGame<s32>(*task + kTaskStep).value_or(0);
        // A live task is not replaced. It is restarted at step 4 when the rule for its kind and
        // step allows it, or else it may be put on the waiting list.
        if (ShouldRecreateAfterTrip(kind, step)) {
            if (SetTaskStep(*task, kRestartedStep)) {
                LOG_INFO("Debug", "Quillmoor party trip: re-creating remote player kind={}", kind);
            }
        } else if (WaitsForMemberData(kind, step)) {
            // An entry already there is kept, so a second pass does not throw away the progress of
            // a running wait.
            joins_waiting_for_data.try_emplace(identity);
            LOG_INFO("Debug", "Quillmoor party: a remote player kind={} still joining at step {}: its data is asked for",
                     kind, step);
        }
    }
    // What follows is for a guest only: the guest's own task is put back too, provided missing
    // tasks may be created at all.
    if (!create_missing || hosting) {
        return;
    }
    // The list is read afresh because the loop above may have added to it.
    if (TaskOfMember(UsableJoinTasks(), local)) {
        return;
    }
    const s32 own_kind = LocalTaskKind(false);
    // The local player's form is found by its kind alone, unlike those of remote members, where
    // the identity is also passed to the choice.
    const auto own = std::find_if(saved_join_tasks.begin(), saved_join_tasks.end(),
                                  [&](const SavedJoinTask& t) { return t.kind == own_kind; });
    const std::optional<SavedJoinTask> saved =
        own == saved_join_tasks.end() ? std::nullopt : std::optional<SavedJoinTask>(*own);
    RebuildJoinTask(list, local, own_kind, saved ? &*saved : nullptr);
}

void RestoreSearchAfterTrip(bool in_session) {
    if (!restore_search_pending || !party_controller.has_value()) {
        return;
    }
    // Cleared before the session is looked at, so the restore gets one attempt per trip. Without a
    // party controller the flag stays set and a later call tries again.
    restore_search_pending = false;
    const u64 player = GetLocalPlayer();
    if (!in_session || player < kPointerFloor) {
        return;
    }
    // Both lists are brought to signed numbers, the type in which EffectsToRestoreAfterTrip
    // compares them.
    const std::vector<s32> before(effects_before_trip.begin(), effects_before_trip.end());
    const std::vector<u32> now = EffectsOf(player);
    const std::vector<s32> active(now.begin(), now.end());
    std::set<s32> put_back;
    for (const s32 effect : EffectsToRestoreAfterTrip(before, active)) {
        // A saved list may name an effect twice; it goes back once.
        if (!put_back.insert(effect).second) {
            continue;
        }
        const bool result = StartPlayerSummonSearch(player, static_cast<u32>(effect));
        LOG_INFO("Debug", "Quillmoor party trip: put effect {} back result={}", effect, result);
    }
}

void PlayGuestAsHost(bool in_session) {
    const u64 player = GetLocalPlayer();
    // The length ends right after the 4-byte type at 0x78, the only field read from the player
    // here.
    if (!TaskReadable(player, 0x7C)) {
        return;
    }
    const s32 type = static_cast<s32>(ReadValue<unsigned int>(player, 0x78));
    // The routine check stands last, so its warning appears only when the experiment would really
    // make the call.
    if (!ShouldPlayGuestAsHost(guest_as_host, in_session, type) || !CanCallGame() ||
        !JoinRoutineIntact(kCharacterTypeSetter)) {
        return;
    }
    reinterpret_cast<void(QM_GAME_CALL*)(u64, u32, u32)>(image_base + kCharacterTypeSetter)(0, 10000, 0);
    LOG_INFO("Debug", "Quillmoor guest-as-host experiment: the guest is a live player now");
}

// Runs in stages: it notes the join, decides whether a re-create is due, waits for a fresh board
// and for names, then carries the plan out. Each early return with the pending flag still set
// means another try at the next call.
void RecreateMembersAfterJoin(bool in_session, u32 playing_map) {
    const bool guest = IsPartyGuestRole();
    const s64 now = SteadyMilliseconds();
    if (in_session) {
        const std::size_t others = OtherSessionMembers().size();
        if (!recreate_after_join.set) {
            // The clock starts only once the session's world is there, not when the session
            // begins.
            if (InSessionWorld()) {
                recreate_after_join.set = true;
                recreate_after_join.join_ms = now;
            }
        } else {
            const s64 since = now - recreate_after_join.join_ms;
            // Joined at 100000 ms, a guest fires no sooner than 105001 and no later than 160000,
            // and only with at least two others present. If no second other shows up by then, this
            // path stays quiet for the rest of the session.
            if (guest && others >= 2 && !recreate_after_join.done && since >= kJoinFireFromMs &&
                since <= kJoinFireUntilMs) {
                recreate_after_join.done = true;
                LOG_INFO("Debug", "Quillmoor party: joined where another guest is; re-creating the others");
                // Must come before the pending flag is raised, because the rule needs to know
                // whether a re-create was already pending.
                recreate_pending_after_join = RecreateIsForAJoin(recreate_players_pending, recreate_pending_after_join);
                recreate_players_pending = true;
                // Forgetting the names already handled lets the new plan consider every member
                // again.
                recreated_since_trip.clear();
            }
        }
    } else {
        recreate_after_join.set = false;
        recreate_after_join.done = false;
    }
    const u64 count = in_session ? OtherSessionMembers().size() : 0;
    // Reading and zeroing go together, so each leave is counted in one tick only, including those
    // seen outside a session.
    const s32 leaves = member_leaves_seen.exchange(0);
    if (recreate_after_rejoin.Tick(in_session, count, leaves != 0, now)) {
        LOG_INFO("Debug", "Quillmoor party: {}", kRecreateAfterRejoinText);
        recreate_players_pending = true;
        // With this false, the call to RecreateRemotePlayers below may also build tasks for
        // members that have none.
        recreate_pending_after_join = false;
        recreated_since_trip.clear();
    }
    // Placed after the rejoin tick, so that one also learns that the session is over before
    // everything is cleared.
    if (!in_session) {
        recreate_players_pending = false;
        recreate_pending_after_join = false;
        recreated_since_trip.clear();
        saved_join_tasks.clear();
        return;
    }
    if (!recreate_players_pending) {
        return;
    }
    std::vector<MemberMap> board;
    std::string own;
    {
        const s64 now_ns = SteadyNanoseconds();
        // The lock is held only while the board is copied; the slower naming and the game calls
        // work on the copies.
        const std::lock_guard lock(map_board_mutex);
        // A board never written or older than 3 seconds is not used. A stamp later than now_ns
        // also waits for the next call, since now_ns is read before the lock is taken.
        if (map_board_time == 0 || now_ns - map_board_time > kFreshBoardNs || now_ns < map_board_time) {
            return;
        }
        board = map_board;
        own = map_board_member;
    }
    if (guest_trip_fixup_at || !LocalPlayerPosition()) {
        return;
    }
    std::vector<std::string> ids;
    for (const MemberMap& entry : board) {
        // The player's own entry is left out, so the own id is no candidate for naming another
        // member.
        if (entry.name == own) {
            continue;
        }
        if (auto id = OnlineIdOfBoardMember(entry.name)) {
            ids.push_back(std::move(*id));
        }
    }
    const std::vector<u64> members = OtherSessionMembers();
    // Runs in step with `members`: the plan's slots are indexes into both, so neither may be
    // reordered or filtered on its own.
    std::vector<std::optional<std::string>> names;
    for (const u64 member : members) {
        names.push_back(SessionMemberBoardName(member, ids, false));
    }
    DropSharedNames(names);
    RecreatePlan plan = PlanRecreate(names, board, own, playing_map, recreated_since_trip);
    const auto unnamed_in = [&](const RecreatePlan& p) {
        return std::any_of(p.slots.begin(), p.slots.end(), [&](u64 slot) { return !names[slot]; });
    };
    // Second attempt at naming, with the last argument true, only for members that the plan would
    // re-create without a name.
    if (unnamed_in(plan)) {
        for (const u64 slot : plan.slots) {
            if (!names[slot]) {
                names[slot] = SessionMemberBoardName(members[slot], ids, true);
            }
        }
        // New names can collide with earlier ones, so shared names are dropped again before the
        // plan is made anew.
        DropSharedNames(names);
        plan = PlanRecreate(names, board, own, playing_map, recreated_since_trip);
    }
    // Ticked even when nobody is unnamed, so the hold sees that case too. An answer of 1 puts off
    // the whole plan, named members included; 2 goes on with the unnamed ones as unknown.
    const s32 hold = unnamed_hold.Tick(unnamed_in(plan), now);
    if (hold == 1) {
        return;
    }
    if (hold == 2) {
        LOG_WARNING("Debug", "Quillmoor party trip: a member still has no name {} ms after the trip's re-create was "
                             "due: re-created as unknown",
                    kUnnamedHoldMs);
    }
    if (!plan.slots.empty()) {
        std::vector<u64> handles;
        std::string text;
        for (const u64 slot : plan.slots) {
            handles.push_back(members[slot]);
            if (names[slot]) {
                // The names go back into PlanRecreate at the next call, which matters while the
                // plan is incomplete. A member without a name leaves no such mark.
                recreated_since_trip.insert(*names[slot]);
                text += " " + OnlineIdOfBoardMember(*names[slot]).value_or(*names[slot]);
            } else {
                text += " ?";
            }
        }
        LOG_INFO("Debug", "Quillmoor party trip: re-creating{} on map {:#x} ({} of {} members)", text, playing_map,
                 handles.size(), members.size());
        // When the re-create comes from a join, members without a task are left to the game's own
        // join; in the other cases their tasks are built.
        RecreateRemotePlayers(handles, !recreate_pending_after_join);
    }
    // An incomplete plan keeps the flag set, so the next call plans again for the rest.
    if (plan.complete) {
        recreate_players_pending = false;
    }
}

void InstallJoinTaskSeams() {
    guest_as_host = SettingIsOn(std::getenv("LARKSPUR_QUILLMOOR_GUEST_AS_HOST"));
    // Starts from empty state, then registers the save function, through which the trip code can
    // reach it.
    saved_join_tasks.clear();
    joins_waiting_for_data.clear();
    party_trip_seams.save_remote_join_tasks = SaveRemoteJoinTasks;
}


namespace {

constexpr u64 kWaitSessionManagerPlace = 0x553D6D0;
constexpr u64 kWaitSessionManagerBytes = 0x88;
constexpr u64 kWaitMemberListField = 0x68;
constexpr u64 kWaitEntryMember = 0x10;
constexpr u64 kWaitEntrySlot = 0x30;
// Ends right after the 4-byte slot at 0x30, so one check covers a whole list entry.
constexpr u64 kWaitEntryBytes = 0x34;
// Keeps the walk finite even if the links never lead back to the head.
constexpr int kWaitMostEntries = 16;
constexpr u64 kWaitDataFlagsField = 0x18;
constexpr u64 kWaitDataManagerPlace = 0x553B130;
constexpr s32 kWaitMemberSlots = 4;
// Mask that clears bits 1 to 4 of a member's data byte and keeps the rest: 0x1F becomes 0x01.
constexpr u8 kWaitDataBitsKept = 0xE1;
constexpr s32 kWaitDoneStep = 5;
constexpr s32 kWaitCreateStep = 4;
constexpr s32 kWaitRequestKind = 10;
constexpr s64 kWaitFreshBoardMs = 3000;
/// Sends a request to a session member: (session manager, member id, kind, zeroed byte, 1).
using MemberRequestRoutine = void(QM_GAME_CALL*)(u64, u64, s32, u8*, s32);

/// The member request routine may be called: it starts with the bytes of its
/// site row, or the channel table's hook stands over those bytes.
bool MemberRequestCallable() {
    for (const CoopSite& row : CoopSites()) {
        if (row.offset != kMemberRequestRoutine || row.name != std::string_view("packet send")) {
            continue;
        }
        const std::vector<u8> expected = HexBytes(row.original);
        // A row without bytes cannot vouch for the routine and counts as a refusal, as does a
        // routine that would run past the image.
        if (expected.empty() || MemoryPatcher::g_eboot_image_size < kMemberRequestRoutine + expected.size()) {
            return false;
        }
        std::vector<u8> bytes(expected.size());
        if (!ReadGameBytes(image_base + kMemberRequestRoutine, bytes.data(), bytes.size())) {
            return false;
        }
        // With the channel table installed, the bytes at the routine may differ from the row, so a
        // mismatch alone does not forbid the call.
        return MatchesCoopSite(bytes, row) || channel_table_installed;
    }
    return false;
}

/// The session member entry's slot for the member whose id lies at
/// `id_address`; none when no entry names it or its slot is outside 0..3.
std::optional<s32> WaitingMemberSlot(u64 manager, u64 id_address, u64 id) {
    // A manager of 0 leads to a head of 0, which the next test refuses, so callers may pass 0 for
    // an unreadable manager.
    const u64 head = manager == 0 ? 0 : ReadGame<u64>(manager + kWaitMemberListField).value_or(0);
    if (!TaskReadable(head, 8)) {
        return std::nullopt;
    }
    // Decided once for the whole walk. The game's routine compares records and needs id_address;
    // the fallback compares the first 8 bytes with `id`.
    const bool compare = GameRoutineIntact(kSameMemberRoutine) && CanCallGame();
    u64 entry = ReadGame<u64>(head).value_or(0);
    // The list is a ring: it ends on returning to the head, at an unreadable entry or after 16
    // entries.
    for (int walked = 0; walked < kWaitMostEntries && entry != head && TaskReadable(entry, kWaitEntryBytes);
         ++walked) {
        const bool same =
            compare ? reinterpret_cast<bool(QM_GAME_CALL*)(u64, u64)>(image_base + kSameMemberRoutine)(
                          entry + kWaitEntryMember, id_address)
                    : ReadGame<u64>(entry + kWaitEntryMember).value_or(0) == id;
        if (same) {
            const s32 slot = ReadGame<s32>(entry + kWaitEntrySlot).value_or(-1);
            if (slot < 0 || slot >= kWaitMemberSlots) {
                static std::set<u64> said;
                // Warned once for each member id, since a waiting join brings the walk here again
                // and again.
                if (said.insert(id).second) {
                    LOG_WARNING("Debug", "Quillmoor party trip: a member still joining has session slot {} (only 0 "
                                         "to 3 hold member data): its data is never complete",
                                slot);
                }
                return std::nullopt;
            }
            return slot;
        }
        // The first 8 bytes of an entry link to the next one; a failed read gives 0, which ends
        // the loop.
        entry = ReadGame<u64>(entry).value_or(0);
    }
    return std::nullopt;
}

} // namespace

void FinishWaitingJoins(bool in_session) {
    if (joins_waiting_for_data.empty()) {
        return;
    }
    if (!in_session) {
        joins_waiting_for_data.clear();
        return;
    }
    bool stands = false;
    const VitalsView view = ReadVitalsBoard();
    // An old board or one without the player's own name leaves `stands` false, so nobody is taken
    // to be standing on outdated rows.
    if (view.age <= kWaitFreshBoardMs && !view.member.empty()) {
        stands = SomeoneElseStands(view.board.rows, view.member, PlayingMap());
    }
    const s64 now = SteadyMilliseconds();
    u64 manager = TaskImagePointer(kWaitSessionManagerPlace);
    // Marked as 0 rather than ending the function: the waits must still be ticked, only without a
    // slot and without a request.
    if (!TaskReadable(manager, kWaitSessionManagerBytes)) {
        manager = 0;
    }
    const u64 data_manager = TaskImagePointer(kWaitDataManagerPlace);
    const u64 data_flags = TaskReadable(data_manager, kWaitDataFlagsField + 8)
                               ? ReadGame<u64>(data_manager + kWaitDataFlagsField).value_or(0)
                               : 0;
    // Finished ids are gathered and erased after the loop, so two tasks with the same id both
    // still find their wait. A repeated id does no harm, as the second erase finds nothing.
    std::vector<u64> done;
    for (const u64 task : UsableJoinTasks()) {
        const u64 id = ReadGame<u64>(task + kTaskMember).value_or(0);
        const auto waiting = joins_waiting_for_data.find(id);
        if (waiting == joins_waiting_for_data.end()) {
            continue;
        }
        const s32 step = ReadGame<s32>(task + kTaskStep).value_or(0);
        const u8 flags = ReadGame<u8>(task + kTaskFlags).value_or(0);
        // At step 5 or beyond there is nothing left to ask for, so the wait simply ends.
        if (step >= kWaitDoneStep) {
            done.push_back(id);
            continue;
        }
        const std::optional<s32> slot = WaitingMemberSlot(manager, task + kTaskMember, id);
        std::optional<u64> flags_byte;
        // Write access is required as well, because the same byte is cleared when a request goes
        // out.
        if (slot && data_flags >= kPointerFloor &&
            HasMemoryAccess(data_flags + static_cast<u64>(*slot), 1, MemoryProt::Read | MemoryProt::Write)) {
            flags_byte = data_flags + static_cast<u64>(*slot);
        }
        const u8 bits = flags_byte ? ReadGame<u8>(*flags_byte).value_or(0) : 0;
        // An answer of 2 means create the character now, 1 means ask for the data, and any other
        // value leaves the task alone in this tick.
        const s32 answer = waiting->second.Tick(now, stands, bits);
        if (answer == 2) {
            // The flag bit is set before the step moves on, so the task enters step 4 with it in
            // place. A task at step 2 with flags 0x10 gets 0x11 and step 4; one already at step 4
            // gets only the flag.
            WriteGame<u8>(task + kTaskFlags, static_cast<u8>(flags | 1u));
            if (step <= 3) {
                SetTaskStep(task, kWaitCreateStep);
            }
            done.push_back(id);
            LOG_INFO("Debug",
                     "Quillmoor party trip: a member that was still joining sent its data; creating its character "
                     "(task {:#x} step={} flags={:#x} slot={})",
                     task, step, flags, slot.value_or(-1));
        } else if (answer == 1) {
            // Cleared before the request is sent, so that bits from earlier data are not taken for
            // the answer and the answer itself is not wiped.
            if (flags_byte) {
                WriteGame<u8>(*flags_byte, static_cast<u8>(bits & kWaitDataBitsKept));
            }
            if (manager != 0 && CanCallGame() && MemberRequestCallable()) {
                // The routine gets the address of this byte, so it has to be a variable that lives
                // through the call.
                u8 zero = 0;
                reinterpret_cast<MemberRequestRoutine>(image_base + kMemberRequestRoutine)(
                    manager, task + kTaskMember, kWaitRequestKind, &zero, 1);
            } else {
                static bool said = false;
                if (!said) {
                    said = true;
                    LOG_WARNING("Debug", "Quillmoor party trip: the game's member request routine at {:#x} cannot be "
                                         "called; a member still joining is not asked for its data",
                                kMemberRequestRoutine);
                }
            }
            LOG_INFO("Debug",
                     "Quillmoor party trip: asked a member still joining for its data (request {}, task {:#x} "
                     "step={} flags={:#x} slot={})",
                     waiting->second.asks, task, step, flags, slot ? fmt::format("{}", *slot) : std::string("none"));
        }
    }
    for (const u64 id : done) {
        joins_waiting_for_data.erase(id);
    }
}

} // namespace Core::Quillmoor::Coop
