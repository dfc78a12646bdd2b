#pragma once

// The game's event flags for the co-op layer. The readers call the game's own
// flag routine after checking its flag manager; the store copies every flag
// block of the manager's tree out of game memory, and the change watch compares
// one copy with the next every 3 s while the party shares its world, acting on
// what turned on or off in play. Beside them: the guest's per-slot world and
// pickup lists, and the step that keeps a guest's pickups and world changes
// for its own world and sets them there once it is back home.

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/flag_changes.h"
#include "model/rules/flag_texts.h"

namespace Core::Quillmoor::Coop {

// Game places, offsets from the image base.
inline constexpr u64 kFlagManagerPlace = 0x553B100;
inline constexpr u64 kFlagManagerVtable = 0x5320B60;
inline constexpr u64 kFlagReadRoutine = 0x13CFD80;
inline constexpr u64 kFlagWriteRoutine = 0x132E5A0;

/// The game's flag-read routine: (manager, flag, count) -> the run of count
/// flags from flag, the first one the most significant of the count bits.
using FlagReadRoutine = u32 (*)(u64 manager, s32 flag, u32 count);
/// The game's flag-write routine: (0, flag, value 0 or 1).
using FlagWriteRoutine = void (*)(u64 zero, s32 flag, u32 value);

/// The flag is on; false when the game's flag manager cannot be used.
bool EventFlagOn(s32 flag);
/// The run of count flags from flag (count 1 to 32), none when the manager
/// cannot be used.
std::optional<u32> EventFlagBits(s32 flag, u32 count);
/// Writes a flag through the game's routine (game thread); false when the
/// routine lies outside the image.
bool SetEventFlag(s32 flag, bool on);

/// Notes a flag the co-op layer just wrote on the team's behalf, so that the
/// next comparison does not take it for this player's own change.
void NoteTeamFlagWrite(s32 flag, bool on);
extern std::mutex team_flag_writes_mutex;
extern TeamFlagWrites team_flag_writes;

// ---- The flag store -------------------------------------------------------

struct FlagBlock {
    u32 id = 0;
    std::vector<u8> bytes;
    u64 address = 0;
};

struct FlagStore {
    u32 flags_per_block = 0;
    std::vector<FlagBlock> blocks; ///< ascending block id
    bool complete = false;
};

/// Bounds of one copy: the tree's stack, the blocks, and all bytes copied.
inline constexpr std::size_t kFlagTreeStackDepth = 64;
inline constexpr std::size_t kMaxFlagBlocks = 20000;
inline constexpr std::size_t kMaxFlagStoreBytes = 4u << 20;

/// Copies the manager's blocks; never fails (an unusable manager gives an
/// empty store, a malformed tree or the bounds an incomplete one).
FlagStore ReadFlagStore();
/// The flags that differ between the blocks both stores hold.
FlagChanges ChangedFlagsBetween(std::span<const FlagBlock> before, std::span<const FlagBlock> after,
                                u32 flags_per_block);
/// Set bits of a fresh, complete store; none otherwise.
std::optional<u32> CountSetFlags();

// ---- The change watch -----------------------------------------------------

/// The watch compares the manager's flags with its baseline this often: a
/// change waits up to this long before it is posted to the party.
inline constexpr s64 kFlagWatchEveryMs = 3000;

/// Once a frame from the tick, with whether the party shares this world.
void LogFlagChangesInSession(bool shares);
/// Swaps the store in as the baseline; the changes against the previous one
/// when both have the same flags per block and something changed.
std::optional<std::pair<FlagChanges, std::shared_ptr<const FlagStore>>> CompareFlagStore(FlagStore store);
/// Game thread: logs, lights lamps, shares altar records, keeps a guest's
/// world changes and posts the changes to the party.
void ActOnFlagChanges(const std::vector<s32>& on, const std::vector<s32>& off, const FlagStore& store);
/// Drops the baseline and restarts the 3 s clock (a new world, or tests).
void ResetFlagWatch();

extern std::atomic<bool> flags_shared_now;
extern std::atomic<s64> world_changed_ms;
/// Steady ms at which the guest's world last kept a change of the flag;
/// guarded by guest_world_mutex.
extern std::map<s32, s64> guest_world_kept_ms;
extern std::optional<s32> traced_flag;

// ---- Per-slot guest files -------------------------------------------------

extern std::mutex guest_world_mutex;
extern std::mutex guest_picked_mutex;

/// The whole file with every "\r\n" read as "\n"; empty when it cannot be read.
std::string ReadGuestFile(const std::string& path);
/// Full paths in the user folder for the current save slot.
std::string GuestOwnerFile();
std::string GuestConfirmedFile();
std::string GuestWorldFile();
std::string GuestProgressFile();

/// The loaded slot's world changes, reloaded when the slot changed (caller
/// holds guest_world_mutex).
WorldChanges& GuestWorldChanges();
/// Writes the world changes (caller holds guest_world_mutex): on the worker
/// when file writes run off the game thread, at once when it refuses.
void SaveGuestWorldChanges();
/// The loaded slot's picked-up flags (caller holds guest_picked_mutex).
std::vector<s32>& GuestPickedFlags();
void SaveGuestProgress(std::span<const s32> flags);
/// Replaces the file with the text unless a later save of the same path was
/// begun after `generation` was taken; the writes of one path never go back.
u64 BeginGuestFileWrite(const std::string& path);
bool FinishGuestFileWrite(const std::string& path, u64 generation, const std::string& text);

// ---- Guest progress -------------------------------------------------------

void KeepGuestProgress(bool in_session);
/// Sets the kept world changes in the game; the number that now hold.
u32 SetGuestWorldChanges(bool keep);
/// Sets the picked-up flags that are not set yet; the number read back set.
u32 SetGuestPickedFlags();
/// Forgets the pickup watch's state (tests).
void ResetGuestProgressWatch();

// ---- Write watches ----------------------------------------------------------
//
// A hardware watch on one byte (an event flag's, or an enemy's) in every
// thread: each write is recorded by the signal handler on the writing thread,
// with the writing instruction, the bit's value, the aligned word that holds
// the byte and up to 8 return addresses into the game found on its stack.
// The first 64 writes are kept; later ones are only counted. Every arming
// runs on a one-shot thread of its own, which arms all threads but itself.

struct WatchedWrite {
    u64 writer = 0; ///< the instruction after the write
    bool on = false;
    u32 dword = 0;
    std::array<u64, 8> stack{};
    std::atomic<bool> ready{false}; ///< the record is whole
};
inline constexpr u64 kMostWatchedWrites = 64;

struct WriteWatchState {
    std::atomic<u64> watched_flag_byte{0};
    std::atomic<u8> watched_flag_mask{0};
    std::atomic<s32> watched_flag{0};
    std::atomic<s32> watched_last_value{-1};
    std::atomic<u64> last_rip{0};
    std::atomic<u64> watched_write_count{0};
    std::array<WatchedWrite, kMostWatchedWrites> watched_writes;
    /// Game thread: records logged, and the steady ns of the last re-arming.
    u64 logged = 0;
    s64 last_arm = 0;
    /// The arming threads started and ended.
    std::atomic<u32> armings_started{0};
    std::atomic<u32> armings_ended{0};
};
extern WriteWatchState write_watch;
/// A byte of this program's own that nothing writes: where a watch is parked.
extern unsigned char parked_watch_byte;

/// Start-up: the flag tracer's and the enemy tracer's switches
/// (`LARKSPUR_QUILLMOOR_TRACE_FLAG`, `LARKSPUR_QUILLMOOR_TRACE_ENEMY_HP`), the
/// runtime's memory map for the watch's stack reads, and the park on a party
/// trip.
void InstallWriteWatches();
/// The enemy tracer's switch as start-up read it; none when unset.
const std::optional<std::string>& TraceEnemyHpSwitch();
/// Watches writes of the flag's byte in the store's blocks.
void WatchFlagWrites(s32 flag, const FlagStore& store);
/// The watch's observer: records one write (any thread, inside the handler).
void RecordWatchedWrite(u64 rip, u64 rsp);
/// Game thread, every frame: logs the records not logged yet, and re-arms
/// the watched byte every 10 s for threads created since.
void LogWatchedWrites();
/// Starts the one-shot thread that arms the watch on the byte; `log` runs on
/// it with whether any thread was armed (null logs nothing).
void StartWriteWatchArming(u64 address, void (*log)(u64 address, u64 tag, bool armed), u64 tag);
/// Forgets the watch and its records (tests).
void ResetWriteWatch();

// ---- What later parts of the co-op layer provide --------------------------

/// Lights the lamps in this game through the game's lamp routine.
void ListLamps(std::span<const s32> lamps);
/// Shares the current ritual altar's record after changes of its flags.
void ShareRitualAltarRecord(u64 changes);
void ForgetRelitLamps();
void LeaveOutRelitLamps(FlagChanges& changes);
/// Blocks of the team's world that a guest's kept changes yield to.
std::vector<u32> TeamWorldBlocksForGuest();
/// The loaded param table of this type name, 0 when none.
u64 FindLoadedParam(std::string_view type_name);
/// Sends this player's shareable flag changes to the party: the shared ones,
/// and a lone guest's one-visit steps of its own map while it owns the
/// enemies or the host is away.
void PostWorldChanges(const FlagChanges& changes);
/// What the log did not take, for the flag board (under `flag_board_mutex`).
extern std::vector<std::pair<s32, bool>> flags_to_post;

} // namespace Core::Quillmoor::Coop
