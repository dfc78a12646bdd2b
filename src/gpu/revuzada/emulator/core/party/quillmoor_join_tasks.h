#pragma once

// The game's join tasks, one per member being brought into the session, and
// what the party does with them: they are saved before a party trip and put
// back after it (a task that ended the trip in its end state is restarted, a
// member still joining waits for its data, a member without a task gets one
// built by the game's allocator and constructor), a delivered summon that
// leads to no join is reported, a hosted session the game closed to joiners
// is opened again, and while the co-op trace is on the task list and the
// living characters near the player that the party may not see are logged.
// The per-frame re-create of the other members after a trip, a join where
// another guest plays, or a member's rejoin lives here too, beside the bell
// effects put back after a trip and the guest-as-host experiment.
//
// Everything runs on the game's thread. The game's lists are outside input:
// unreadable memory shortens them, and game routines are called only after
// their first bytes match a call row with known bytes (or, for a virtual, when
// its class table and function lie in the game image).

#include <map>
#include <span>
#include <vector>

#include "common/types.h"
#include "model/rules/join_tasks.h"

namespace Core::Quillmoor::Coop {

/// The image place of the pointer to the join-task list.
inline constexpr u64 kJoinTaskListPlace = 0x5540230;
/// The image place of the pointer to the game allocator that tasks come from.
inline constexpr u64 kTaskAllocatorPlace = 0x5540438;
inline constexpr u64 kAllocateSlot = 0x58;
inline constexpr u64 kSetStepSlot = 0x28;
inline constexpr u64 kJoinTaskConstructor = 0x1E4F9F0;
inline constexpr u64 kJoinTaskAppend = 0x1E55A70;
inline constexpr u64 kSameMemberRoutine = 0xCA1C70;
inline constexpr u64 kCharacterTypeSetter = 0x1338DF0;
/// The game's request to a session member (request 10 asks for its data).
inline constexpr u64 kMemberRequestRoutine = 0x17894E0;
/// Join-task arrays longer than this (16 tasks) are ignored whole.
inline constexpr u64 kMostJoinTaskBytes = 128;

/// The join tasks saved at the last trip start (kind, identity, slot in
/// bits 0..7 and flags in bits 8..15 of `flags_word`, step).
extern std::vector<SavedJoinTask> saved_join_tasks;
/// Members whose join waits for their data, by identity value; the member
/// data step works them off.
extern std::map<u64, MemberDataWait> joins_waiting_for_data;

/// The game's current tasks of kinds 0, 1 and 2 (a guest's own), in list order.
std::vector<SavedJoinTask> CurrentJoinTasks();
/// Saves the current tasks ahead of the ones saved before whose member has none now.
void SaveRemoteJoinTasks();

// Tick parts of the co-op tick.
void WatchSummonJoin();
void ReopenClosedPartySession();
void LogJoinTaskChanges();
void LogJoinTasksOnChange();
void LogUnsharedNearbyCharacters();

/// Puts back the join tasks of the other session members (those whose record
/// address is in `members`, or every one for an empty span); builds missing
/// ones only with `create_missing`.
void RecreateRemotePlayers(std::span<const u64> members, bool create_missing);

// Steps of the players-on-this-map driver.
/// Step 19: once after a trip, the bell effects active before it.
void RestoreSearchAfterTrip(bool in_session);
/// Step 16: a guest becomes a live player with the experiment's switch on.
void PlayGuestAsHost(bool in_session);
/// Step 38: the re-create after a trip, a join beside another guest or a rejoin.
void RecreateMembersAfterJoin(bool in_session, u32 playing_map);
/// Step 23: the joins that wait for a member's data: asked for it once
/// another member stands on this map (after 1000 ms, again every 5000 ms),
/// and completed once the member slot's four data bits came; emptied outside
/// a session.
void FinishWaitingJoins(bool in_session);

/// Reads the switch `LARKSPUR_QUILLMOOR_GUEST_AS_HOST` (on for exactly "1"),
/// empties the saved tasks and the waiting members, and hands the trip start
/// `SaveRemoteJoinTasks`. Called by the co-op install.
void InstallJoinTaskSeams();

} // namespace Core::Quillmoor::Coop
