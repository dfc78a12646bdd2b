#pragma once

// The game side of enemy ownership and of enemy deaths kept in step across
// the party. One process-wide state (built before the game starts, with the
// lifecycle resets of wipes and new characters); the owner tick, which takes
// this game's role on the map from the party's owner list and writes the
// game's per-character ownership words; the game's enemy sync periods and the
// traffic counters the packet hooks feed; the jump watch; the hand-out
// shaping of the game's own hand-out packets; the host-away test; and the
// enemy step that watches kills, reports them to the party and takes the
// party's kills back.
//
// Everything runs on the game's thread except the hook handlers and counters,
// which any game thread may reach; the values they share with the tick are
// atomics or lie under the named mutexes.

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/types.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/coop/world_log.h"
#include "model/rules/enemy_hand_out.h"
#include "model/rules/enemy_places.h"
#include "model/rules/enemy_records.h"
#include "model/rules/enemy_targets.h"
#include "model/rules/kill_rules.h"
#include "model/rules/seen_character.h"
#include "model/rules/shared_damage.h"

namespace Core {
struct GuestRegisterSnapshot;
}

namespace Core::Quillmoor::Coop {

// ---- Unit state and lifecycle resets ---------------------------------------

/// The tag of this game's enemy HP reports: one draw of the system's random
/// source with bit 0 set, so odd and never 0.
extern const u32 enemy_hp_source;

extern std::atomic<bool> party_hp_reset;
extern std::atomic<bool> party_kills_reset;
extern std::atomic<bool> story_removals_reset;

struct WipeHpHold {
    u64 trips = 0;
    s64 at = 0;
    bool active = false;
};
extern std::mutex wipe_hp_hold_mutex;
extern WipeHpHold wipe_hp_hold;

/// Party trips started so far (the travel part counts them).
extern std::atomic<u64> party_trips_started;

/// The results of the six lifecycle registrations, in their order.
extern const bool enemy_places_reset_registered;
extern const bool party_hp_reset_registered;
extern const bool shown_wipe_registered;
extern const bool wipe_hp_hold_registered;
extern const bool party_kills_reset_registered;
extern const bool story_removals_registered;

/// This player's hits on enemies, shared with the hit hooks.
extern std::mutex own_hits_mutex;
extern OwnDamage own_damage;
extern std::atomic<bool> hit_hooks_installed;

// ---- Own hits and hit news -------------------------------------------------

/// A hit whose start was seen and whose result is not yet booked.
struct HitInFlight {
    u64 attacker = 0;
    s32 hp_before = 0;
};
/// An HP to hold against the owner's older updates.
struct HeldHit {
    u32 handle = 0;
    s32 hp = 0;
    s64 noted_ms = 0;
};
/// Both under `own_hits_mutex`.
extern std::unordered_map<u64, HitInFlight> hits_in_flight;
extern std::unordered_map<u64, HeldHit> held_own_hits;

/// The three hit hooks; skipped for an image shorter than the hit sites.
void InstallOwnHitCount(u64 image_base, u64 image_size);
/// Points the enemy step and the owner tick at the shared enemy HP and the
/// held hits.
void InstallSharedEnemyHp();
void NoteHitStart(u64 site, const GuestRegisterSnapshot* regs);
void NoteHitApplied(u64 site, const GuestRegisterSnapshot* regs);
void NoteEffectHpChange(u64 site, const GuestRegisterSnapshot* regs);
/// Writes back held hits that a late update raised; first in every owner tick.
void HoldOwnHits();
/// Holds an HP just written from another member's hit news.
void HoldHitNews(u64 data_module, u32 handle, s32 hp, s64 now_ms);

// ---- Shared enemy HP -------------------------------------------------------

/// The report this game last posted, under `enemy_hp_mutex`.
extern std::mutex enemy_hp_mutex;
extern MemberMapState local_enemy_hp;

/// This member's report to the party's log and the room's peers.
void SendEnemyHp(const MemberMapState& report, bool force);
/// The other members' reports: the fresh direct-damage frames, then the
/// party's log (this game's own reports left out).
std::vector<MemberMapState> OthersEnemyHp(u64 own_key);
/// The report key of this game for the visit.
u64 EnemyHpReportKey(u64 visit);
/// The reports that decode and whose every entry is sound (HP from 0 to its
/// maximum, a maximum above 0); the others are left out. With `exact_map`
/// only reports of that map, else of its area (the top 8 bits).
std::vector<QuillmoorCoop::EnemyHpReport> UsableEnemyHpReports(std::span<const MemberMapState> states, u32 map,
                                                              bool exact_map);
/// Reads the living characters' HP, exchanges the reports and writes lowered
/// HP into the game; once per enemy step.
void ShareEnemyHp(u32 map, u64 visit, std::span<const u64> characters);

// ---- The character walk ----------------------------------------------------

/// The game's character manager, 0 when absent.
u64 CharacterManager();
/// The character records of the manager's table in block and slot order (at
/// most 64 blocks of 1024 slots; a record counts when 0x3B8 bytes of it are
/// readable).
std::vector<u64> CharacterRecords(u64 manager);
/// The character is a boss: the u32 at + 0x14 of the record at + 0x18 is 4.
bool IsBossCharacter(u64 character);

// ---- Host away -------------------------------------------------------------

/// This game plays a usable map in a party session, the members' map board
/// is at most 3 s old, and the host is not on the map.
bool HostAwayFromThisMap();

// ---- Enemy owner tick ------------------------------------------------------

inline constexpr u64 kCharacterManagerPlace = 0x553E878;
/// The doll, the one character that never changes hands.
inline constexpr u32 kDollEntityId = 2100700;

void TickEnemyOwner(bool in_party, u32 map);
EnemyRole CurrentEnemyRole();
std::string CurrentEnemyOwner();
/// Starts the fights of a take-over (re-given once a second for 15 s).
void StartTakeoverFights(std::vector<u32> handles, s64 now_ms);
/// The address of the character's ownership word, 0 when it has none.
u64 OwnershipWordAddress(u64 manager, u64 character);
/// The doll's character, 0 when none; looked up again at most once a second
/// per character manager.
u64 DollCharacter();
/// Character address to entity id for every entry of the loaded map pieces.
std::unordered_map<u64, u32> CharacterEntityIds(u64 manager);

extern std::atomic<u8> enemy_role;
extern std::atomic<u64> enemy_frame_serial;
extern std::atomic<u32> enemy_frames;
extern std::atomic<s64> became_owner_ms;
/// When the owner tick last rewrote each character's ownership word.
extern std::unordered_map<u64, s64> enemy_owner_changed_ms;

// ---- Sync periods and traffic ----------------------------------------------

void SetSyncPeriods(EnemyRole role);
void CountEnemyPacketSent(u32 kind);
void CountPositionPacketIn();
u64 EnemyFrameSerial();
/// Observing hook at "position receive entry": a follower counts the handle
/// at r12 - 4.
void CountPositionTaken(u64 site, const GuestRegisterSnapshot* regs);

// ---- Jump watch --------------------------------------------------------------

void WatchEnemyJumps(EnemyRole role);

// ---- Hand-out ------------------------------------------------------------------

/// The game's received hand-out packet.
inline constexpr u64 kReceivedHandOutPlace = 0x5570090;

struct HandOutRecord {
    std::vector<u32> handles;
    s64 at_ms = 0;
};
extern std::mutex hand_out_mutex;
extern std::map<std::string, HandOutRecord> handed_by_me;
extern HandOutRecord handed_to_me;

struct BossIndex {
    std::string member;
    s64 at_ms = 0;
};
extern std::mutex boss_indices_mutex;
extern std::map<u32, BossIndex> boss_indices;
/// Notes which member runs the boss fight of a boss (its u32 at + 0x90).
void NoteBossIndex(u32 boss, std::string member, s64 now_ms);

/// Shapes an outgoing hand-out (when writable and well formed) in place and
/// records what goes to the recipient.
void NoteHandOutSent(const std::string& recipient, std::span<u8> packet, bool writable);
/// Observing hook at "hand-out received": a follower records the hand-out.
void TakeHandOut(u64 site, const GuestRegisterSnapshot* regs);
void LogHandOut(const std::string& label, const std::vector<u32>& handles);
/// The handles handed out within the last second: for a follower those the
/// owner handed it, for an owner those it handed to every member.
std::unordered_set<u32> FreshHandOut(EnemyRole role, s64 now_ms);

// ---- Enemy deaths kept in step ---------------------------------------------

void KeepEnemyDeathsInStep(bool shares);

extern std::atomic<bool> enemy_step_due;
/// Steps still forced to watch; counted down by the enemy step.
extern std::atomic<s32> enemy_steps_forced;
/// Forces the next six enemy steps to watch the kills (the owner received
/// a member's hit on its enemies).
void ForceEnemySteps();
/// Characters hidden because a member killed them (address to handle), and
/// those this game killed on another member's behalf; both per visit.
extern std::map<u64, u32> hidden;
extern std::unordered_set<u32> died_for_others;

/// A seen character with its record's address, as the later steps get it.
struct SeenAt {
    SeenCharacter seen;
    u64 address = 0;
    u8 death_flags = 0;
};

/// What the enemy step hands the member kills it applies to this game.
struct MemberKillsInput {
    u32 map = 0;
    u64 visit = 0;
    std::span<const SeenAt> seen;
    /// When each walked character was first seen.
    const std::map<u64, s64>* seen_since = nullptr;
    const PartyKillsNow* party = nullptr;
    /// A guest's decoded report of the host for this map.
    const std::optional<QuillmoorCoop::WorldLogShown>* host = nullptr;
    s64 now_ms = 0;
};

// ---- Member kills applied, shown characters, story removals ----------------

/// Kills this game made for a member's kill, whose rewards are not announced.
extern std::mutex quiet_kills_mutex;
extern QuietKills quiet_kills;
/// When the session host last moved: another member became the team
/// session's host, or the host's posted map changed (steady ms, 0: never).
/// Defined with the stream (session/quillmoor_server_stream.h).
extern std::atomic<s64> session_host_moved_ms;
/// The host's last posted shown report (map and encoded list).
extern std::mutex shown_board_mutex;
extern MemberMapState local_shown;
/// What this guest hid or switched off to match the host, until the map changes.
extern std::unordered_set<u32> guest_hidden_here;
extern std::unordered_set<u32> guest_switched_off;

/// Kills, hides, finishes, shows again and brings back as the party has it.
void ApplyMemberKills(const MemberKillsInput& input);
/// Switches the character off (true) or on through the game's routine; true
/// when the routine was called.
bool SetCharacterDisabled(u64 character, bool disabled);
/// The story removals kept so far belong to another save.
void ForgetStoryRemovals();
bool ChangedLikeTheHost(u32 handle);
void HoldStoryRemovals(u32 map, std::span<const u64> characters, std::span<const u32> hidden_for_kills);
void SwitchOffWhatALoneGuestKeepsLoaded(u32 map, std::span<const u64> characters);
/// On a new map, shows and switches on what this guest changed to match the host.
void UndoGuestChangesOnMapChange(u32 map, std::span<const u64> characters);
/// The host posts its characters' shown state; a guest follows the host's.
void KeepShownState(u32 map, std::span<const SeenAt> seen, const std::unordered_set<u32>& kills);
bool DeadInItsWorld(u64 character);
/// The NPC type of the character's parameter row, absent when unreadable.
std::optional<u8> NpcTypeOf(u64 character);
/// The same answer as `HostAwayFromThisMap`.
bool HostAwayFromMyMap();
/// Points the enemy step at the member kills, the story removals, the lone
/// guest's switch-off, the undo on a map change and the shown state.
void InstallMemberKills();

/// The host's shown characters to the party's log (nothing on a guest, for
/// map 0 or outside a party session).
void ShowOnTheLog(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown);
/// The host's shown report the party's log holds (map and encoded list).
std::optional<MemberMapState> HostShownNow();

// ---- What kills and bosses give this game -----------------------------------

/// Set on the game's thread while a member kill's item lot is given, so that
/// the item-lot hooks take the award as a co-op drop.
extern thread_local bool giving_deferred_item_lot;
/// Gives this game the item drop of an enemy another member killed, or that
/// this guest killed (`this_guest_killed`); game thread.
void GiveMemberKillDrop(u64 character, u32 handle, bool this_guest_killed);
/// Raises a co-op boss's HP by its co-op HP effect's rate once per visit and
/// logs the boss-sized characters' HP; at most every 500 ms (co-op tick).
void KeepBossHpInStep();
/// Points the kill watch at the member kill drops.
void InstallKillDrops();

// ---- Enemy targets and fights ----------------------------------------------

/// The game's routine that gives an enemy's targeting record a target.
inline constexpr u64 kGiveTargetRoutine = 0x12B2960;
/// The two classes of targeting record handled here.
inline constexpr u64 kTargetingTables[] = {0x531B9F0, 0x5366280};

/// The enemy's targeting record (c + 0x3B8, + 0xB0, + 0x560) when every link
/// reads and its class is one of the two; else 0.
u64 EnemyTargeting(u64 character);
/// The target list (at most 64 nodes; an unreadable node ends it).
std::vector<TargetNodeView> TargetNodesOf(u64 targeting);
/// The live player copies' handles (live, enabled, vouched for), then this player's.
std::vector<u32> LivePlayerHandles();
bool HasCharacterTarget(u64 targeting, bool memories);
/// A player an enemy may be given here, with its character.
struct FightSpot {
    PlayerSpot spot;
    u64 character = 0;
};
/// Only this player: its place, standing while its party death state is below down.
std::vector<FightSpot> PlayersToFight();
/// Calls the game's targeting routine for a standing player within 30 m of
/// `place`, only when the enemy holds no live target; true when it then holds one.
bool GiveFightOn(u64 character, const std::array<float, 3>& place, bool memories);

// ---- Enemy places ----------------------------------------------------------

struct EnemyPlaceAt {
    u64 character = 0;
    EnemyPlace place;
};
/// The live enemies of the map with their places (players and the doll left out).
std::vector<EnemyPlaceAt> EnemyPlacesNow();
/// Sends the owner's moved or fighting enemies once a second; gives a boss
/// fighting here with no target this player (event flag 4000 on).
void SendMovedEnemyPlaces(u32 map, s64 now_ms, bool owner);
/// Puts the last owner's heard places back and gives their fights on; true once done.
bool PutBackOwnersEnemyPlaces(u32 map);
/// The character's maximum HP reads and is 1500 or more.
bool IsBossSized(u64 character);

// ---- Boss runner and boss index --------------------------------------------

/// The member that runs the boss's fight; empty for the game's own runner.
std::string BossRunnerOf(u64 character);
/// The name is this game's own board name (never for an empty one).
bool IsMe(const std::string& member);
/// The boss claims this game holds now (claims 2001 ms old or older lapse).
std::vector<u32> OwnBossClaims();

/// Points the owner tick at the targets, places, boss runner and the enemies
/// near this player; the feature install calls it.
void InstallEnemyRunners();

// ---- Wake groups and enemies kept awake -------------------------------------

/// The activation pass's start and end hooks, as a pair or neither (feature
/// "whole-map owner"); true when both went in.
bool InstallWakeGroups(u64 image_base, u64 image_size);
/// The ownership step's hook (feature "whole-map runs").
void InstallKeepAwake(u64 image_base, u64 image_size);
void WakeAroundOthers(u64 site_id, const GuestRegisterSnapshot* snapshot);
void PutBackWokenRecords(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// Puts every record still widened back (a pass whose end hook never ran);
/// only records the manager still lists are written. The number restored.
std::size_t RestoreWokenRecords(u64 manager);
/// Records widened in the current pass.
std::size_t WokenRecordCount();
/// The number of other players whose groups the latest pass used.
int WokenFor();
/// The wake state line of the co-op trace.
void LogWakeGroups();
void KeepAwakeEnemies(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// Up to 8 (handle, entity handle) pairs of the characters near this player.
std::vector<std::pair<u32, u32>> EnemiesByMe();

// ---- Enemy diagnostics while the co-op trace runs --------------------------

/// Points the write watch at one byte of an enemy (a new address only): one
/// arming thread, which logs the handle, the address and whether it armed.
void WatchEnemyHp(u64 address, u32 id);
/// With the enemy tracer's switch set, moves a watch that is on an enemy's
/// byte to the parking byte before the enemy's memory can go away.
void ParkEnemyWatch();
/// Every 2 s: the control state of the four nearest live characters within
/// 40 m, logged when it changed; arms the enemy tracer on the nearest within
/// 6 m as its switch says.
void LogNearbyEnemyControl();
/// Once a second: whether each player can be targeted and whom the enemies
/// within 30 units target or remember, logged when it changed.
void LogEnemyTargets();
/// The target log's line as logged ("Quillmoor enemy targets ...", " none"
/// for an empty line); none when the line is the one logged last.
std::optional<std::string> EnemyTargetsLogText(u32 map, std::size_t in_ai_list, std::string line);
/// Forgets both logs' clocks and last lines (tests).
void ResetEnemyTraceLogs();

// ---- Where the later enemy parts connect -----------------------------------

/// Each empty entry makes its call do nothing or answer "none".
struct EnemySeams {
    // The owner tick.
    void (*hold_own_hits)() = nullptr;
    void (*log_wake_groups)() = nullptr;
    /// Puts the last owner's enemy places back; true when done.
    bool (*put_back_owners_places)(u32 map) = nullptr;
    void (*send_moved_places)(u32 map, s64 now_ms, bool owner) = nullptr;
    std::vector<EnemyPlace> (*enemy_places_now)() = nullptr;
    /// Gives the enemy's fight to this player; true when given. `memory`: the
    /// enemy only remembered a live player.
    bool (*give_fight_on)(const EnemyPlace& place, bool& memory) = nullptr;
    /// The member that runs this boss's fight; empty when none.
    std::string (*boss_runner_of)(u64 character) = nullptr;
    /// The enemies this game runs, for the traffic report.
    std::vector<std::pair<u32, u32>> (*enemies_by_me)() = nullptr;
    // The enemy step.
    bool (*party_trip_active)() = nullptr;
    void (*hold_story_removals)(u32 map, std::span<const u64> characters, std::span<const u32> hidden) = nullptr;
    void (*switch_off_lone_guest)(u32 map, std::span<const u64> characters) = nullptr;
    bool (*is_boss_sized)(u64 character) = nullptr;
    void (*share_enemy_hp)(u32 map, u64 visit, std::span<const u64> characters) = nullptr;
    void (*give_member_kill_drop)(u64 character, u32 handle, bool own) = nullptr;
    std::optional<QuillmoorCoop::WorldLogShown> (*host_shown_now)() = nullptr;
    void (*apply_member_kills)(const MemberKillsInput& input) = nullptr;
    void (*undo_on_map_change)(u32 map, std::span<const u64> characters) = nullptr;
    /// Brings back the dead copies the host brought back; true when done.
    bool (*bring_back)(std::span<const u32> handles) = nullptr;
    void (*shown_state)(u32 map, std::span<const SeenAt> seen, const std::unordered_set<u32>& kills) = nullptr;
    // The hit hooks' news for the host rules.
    /// Another character hurt this player (its character handle).
    void (*note_hit_on_me)(u32 attacker) = nullptr;
    /// This player's hit killed the enemy.
    void (*note_own_kill)(u32 handle) = nullptr;
};
extern EnemySeams enemy_seams;

} // namespace Core::Quillmoor::Coop
