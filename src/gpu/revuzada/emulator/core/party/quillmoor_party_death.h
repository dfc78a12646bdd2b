#pragma once

// Party death on the game side. A member of a co-op party whose HP runs out
// goes down instead of dying while a teammate stands on its map; teammates
// strike it back up, or it gives up, is wiped, is left alone or loses the
// party's vitals, and then dies for real and respawns where the party's rules
// say. This unit holds the party's vitals view (the service's board joined
// with the peers' direct records), the per-frame state machine
// `TickPartyDeath`, the respawn `MoveToRespawnPoint` with the watched alive
// state, and the enemy targets of downed members with the invader facts.
// Everything runs on the game's thread unless a member says otherwise.

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "model/party/spectate.h"
#include "model/rules/direct_inbox.h"
#include "model/rules/downed_bodies.h"
#include "model/rules/downed_state.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/placement.h"
#include "model/rules/revive_hits.h"
#include "model/rules/vitals.h"
#include "model/rules/vitals_text.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor {

/// How the coming respawn treats the map: bit 7 is set once a death was
/// recorded; the low seven bits are the level (0 keeps the map, 1 resets it
/// while another member stands somewhere, 2 resets it with nobody standing).
class DeathResetCall {
public:
    static constexpr u8 kRecorded = 0x80;

    u8 Load() const { return byte_.load(); }
    void Store(u8 value) { byte_.store(value); }
    u8 Take() { return byte_.exchange(0); }
    /// 0x80 + (1 when others stand anywhere, else 2) with `reset`, else 0x80.
    void Record(bool reset, bool others_stand);
    /// Still dead with nobody standing here: raises the level to what the
    /// death now needs; true when this call raised it.
    bool StillDead(bool someone_stands_here, bool others_stand_anywhere);

private:
    std::atomic<u8> byte_{0};
};

/// Steady milliseconds of the last party wipe handled by the respawn; 0 until the first.
extern std::atomic<s64> last_party_wipe_ms;

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

// ---- The party's vitals view ----

/// One read of the party's vitals.
struct VitalsView {
    VitalsBoard board;
    std::string member; ///< this game's own board name; empty until known
    s64 age = 0;        ///< ms since the board arrived; 0 with fresh direct records

    VitalsView() = default;
    VitalsView(VitalsView&&) = default;
    VitalsView& operator=(VitalsView&&) = default;
    VitalsView(const VitalsView&) = delete;
    VitalsView& operator=(const VitalsView&) = delete;
};

/// The age of a view without any board.
inline constexpr s64 kNeverHeardAge = 9223372036854775807;
/// A view older than this counts as no board for the party death tick.
inline constexpr s64 kFreshViewMs = 3000;

/// The last board from the service (hostile rows taken out), those rows, and
/// when it arrived (steady ns); under `vitals_mutex` with `vitals_member`.
extern VitalsBoard vitals_board;
extern std::vector<MemberVitals> hostile_vitals;
extern std::optional<s64> vitals_heard_at;
/// The latest direct vitals record of each room peer, under `direct_boards_mutex`.
extern DirectInbox<DirectVitals> direct_vitals_inbox;

/// Files a board from the service: hostile rows aside, the rest with its
/// wipes, and the time.
void TakeServerVitals(VitalsBoard board);
/// The board joined with the fresh direct records, less an invader's row and
/// the rows of players outside the game's session. Any thread; the session
/// names are refreshed (at most once a second) only on the game's thread,
/// other threads read the last answer.
VitalsView ReadVitalsBoard();
/// Marks the calling thread as the game's thread (the co-op tick does).
void NoteGameThread();
bool OnGameThread();

// ---- The party death state machine ----

struct PartyDeathRun {
    PartyDeathRun();

    DownedState down_state;
    HoldToConfirm give_up_hold;
    ReviveHits revive_hits;
    LethalCatches lethal_catches;
    u32 seen_boss_catches = 0;
    u32 seen_attack_presses = 0;
    s32 seen_lamp_uses = 0;
    s32 last_wipe = 0;
    u8 set_flag_bits = 0;
    std::array<u8, 2> saved_switches{};
    s32 forgotten_targets = 0;
    DownedTeams downed_teams;
    DownedBodyPicker body_picker;
    RevivePressFallback press_fallback;
    s64 flag_clear_at = 0;
    bool flag_clear_pending = false;
    u8 flag_clear_bits = 0;
    u32 real_hit_logs = 0;
    ReviveHitScale hit_scale;
    bool pose_pending = false;
    s64 down_since = 0;
    s64 alone_since = 0;
    bool alone = false;
    std::optional<std::string> watched;
    u32 watched_handle = 0;
    LampUseWatch lamp_watch;
    BossDownWatch boss_watch;
    s64 insights_at = 0;
    s64 nobody_since = 0;
    bool nobody = false;
    float saved_fade = 0.0f;
    SpectateFollow follow;
    bool boss_spectate = false;
    bool boss_follow_logged = false;
    u32 follow_moves = 0;
};

/// What one tick of party death sees.
struct DeathTick {
    u64 player = 0;
    u64 stats = 0;
    s64 now = 0;
    bool in_world = false;
    u32 map = 0;
    VitalsView view;
    std::span<const MemberVitals> fresh; ///< the view's rows while it is fresh
    bool armed = false;
    bool alive = false;
    bool lethal = false;
    bool lamp_used = false; ///< a teammate rested at a lamp since the last tick
};

extern PartyDeathRun party_death_run;

// Shared with the hooks and the pad filter.
extern std::atomic<bool> party_death_hook_installed;
extern std::atomic<u64> party_death_data;
extern std::atomic<bool> party_death_others_stand;
extern std::atomic<bool> party_death_armed;
extern std::atomic<bool> party_death_boss_fight;
extern std::atomic<u32> party_death_catches;
extern std::atomic<u32> party_death_boss_catches;
extern std::atomic<bool> party_death_boss_void;
extern std::atomic<bool> party_death_own_kill;
extern std::atomic<bool> party_death_void_fall;
extern DeathResetCall party_death_reset;
extern std::atomic<bool> party_death_down;
extern std::atomic<bool> party_spectating;
extern std::atomic<bool> died_to_invader;
extern std::atomic<bool> kill_hook_installed;
extern std::atomic<s64> downed_banner_ms;
/// The raw buttons of the last pad read; bit 13 (0x2000) is Circle.
extern std::atomic<u32> party_pad_buttons;
extern std::atomic<u32> party_attack_presses;
/// The last counted attack press was a heavy one.
extern std::atomic<bool> party_attack_heavy;
/// The buttons the down has kept from the game since it began.
extern std::atomic<u32> party_down_dropped;
/// Steady ms of the last R3 the down added to let go of a lock-on; -1 none.
extern std::atomic<s64> party_lock_release_ms;
/// The spectator's steps through the party (L1 -1, R1 +1), summed.
extern std::atomic<s32> spectate_steps;
/// The downed pose: `LARKSPUR_QUILLMOOR_DOWNED_ANIMATION` read at start-up, 0 for none.
extern std::atomic<s32> downed_animation;
/// The lamp this player rested at while standing, under `own_point_mutex`.
extern std::mutex own_point_mutex;
extern ReturnPointBeforeDeath own_point_before_death;

/// One tick of party death (the co-op tick part "TickPartyDeath").
void TickPartyDeath();
/// Ends the down's hold on the game: state bits and switches back.
void EndDown(PartyDeathRun& run, u64 stats);
/// The downed member dies for real.
void DieFromDown(PartyDeathRun& run, u64 player, u64 stats, bool reset, std::string_view why);
void NoteVoidFallDeath(u64 player);
bool CharacterInTheVoid(u64 character);
/// The byte or u64 (length 1 or 8) at the address, 0 when refused or low.
u64 ReadGuest(u64 address, u64 length);

// ---- Steps shared by the down, spectating and the hooks ----

/// Records a real death the game made: dead, and the reset the respawn owes.
void RecordPartyDeath(PartyDeathRun& run, const DeathTick& tick);
/// Party death's own kill of the local player (the game's kill routine behind
/// its guards, else HP 0); true when the game's routine ran.
bool KillLocalPlayer(u64 player, u64 stats);
/// Adds the missing down bits (0x02, 0x08) to the state byte and to the run's set bits.
void KeepDownBits(PartyDeathRun& run, u64 stats);
/// The two game switches of a down, read (0 when unreadable) and written.
std::array<u8, 2> ReadDownSwitches();
void WriteDownSwitches(u8 a, u8 b);
/// The down bits stay set for 2000 ms after standing up or waking.
void StartGraceBits(PartyDeathRun& run, u64 stats, s64 now);
/// A member's revive total from the board; a negative one counts as 0.
u32 ReviveTotalOf(const MemberVitals& row);

// ---- Hooks ----

/// Puts the party death hooks in and reports each as a co-op feature; sets
/// the gate `party_death_hook_installed` and the tick's steps.
void InstallPartyDeath(u64 image_base, u64 image_size);
/// The tick's steps of spectating, revive strikes, downed bodies and the
/// vitals post (the strikes on downed bodies only with real revive hits in).
void SetPartyDeathSteps();
/// At the exit of the game's no-dead check: the low byte of r14 becomes the
/// answer, non-zero keeping the character alive.
void KeepPartyMemberUp(u64 site_id, GuestRegisterSnapshot* snapshot);
bool SkipDownedHitReaction(u64 site_id, const GuestRegisterSnapshot* snapshot);
bool SkipBossFightKill(u64 site_id, const GuestRegisterSnapshot* snapshot);
bool SkipDownedPlayerInArea(u64 site_id, const GuestRegisterSnapshot* snapshot);
bool SkipDownedBodyBarDamage(u64 site_id, const GuestRegisterSnapshot* snapshot);
void RecordReviveHit(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// Logs a caller of the no-dead check that party death leaves alone, once
/// per caller, 64 callers at most.
void NoteOtherNoDeadCheck(u64 caller);

extern std::atomic<bool> real_hits_installed;
/// One hit of the local player on a downed body, as the game stored it.
struct RealHit {
    u32 handle = 0;
    u32 damage = 0;

    bool operator==(const RealHit&) const = default;
};
/// At most this many real hits and caller offsets are kept between ticks.
inline constexpr std::size_t kRealHitsPerFrame = 64;
/// The hits since the last tick, and the bodies they count on; under `real_hits_mutex`.
extern std::mutex real_hits_mutex;
extern std::vector<RealHit> real_hits;
extern std::vector<u32> real_hit_bodies;
/// The downed bodies whose HP bar shows no damage number; under `bar_bodies_mutex`.
extern std::mutex bar_bodies_mutex;
extern std::vector<u32> bar_bodies;

// ---- Spectating ----

void StartSpectating(PartyDeathRun& run, DeathTick& tick, bool boss);
/// Keeps the spectator's body unseen with its down bits, switches and 1 HP.
void KeepSpectating(PartyDeathRun& run, u64 player, u64 stats);
void WatchTeammate(PartyDeathRun& run, DeathTick& tick, s32 step);
/// The handle of the copy nearest to the member's board position within
/// `reach` metres; 0 when none.
u32 MemberCharacterHandle(std::span<const MemberVitals> rows, std::string_view name,
                          std::span<const OtherPlayer> players, float reach);
void EndSpectating(PartyDeathRun& run, u64 player, u64 stats);
/// The spectating branch of the tick.
void TickSpectating(PartyDeathRun& run, DeathTick& tick);

/// The teammate the co-op camera follows while this member spectates.
struct SpectateTarget {
    u32 handle = 0; ///< its copy's character handle; 0 when not spectating
    std::string name;

    bool operator==(const SpectateTarget&) const = default;
};
/// Sets (handle not 0) or clears the spectated member for the camera hook.
void PublishSpectateTarget(u32 handle, std::string name);
/// Any thread.
SpectateTarget SpectateTargetNow();

// ---- Revive strikes and downed bodies ----

/// The local player's attack ratings; every value 0xFFFFFFFF when unread.
struct AttackRatings {
    std::array<u32, 4> ratings{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    u32 right_hand = 0xFFFFFFFF;
    std::array<u32, 4> weapons{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

    /// ratings[1] with the right hand 0, ratings[3] with 1, else 0.
    s32 Rating() const;
};
AttackRatings ReadAttackRatings(u64 character);

/// A downed member's copy in this world.
struct DownedBody {
    std::string name;
    u32 down_id = 0;
    u64 character = 0;
    u32 handle = 0;
};
std::vector<DownedBody> DownedBodies(DownedBodyPicker& picker, std::span<const MemberVitals> rows,
                                     std::string_view own, u32 map, std::span<const OtherPlayer> players);
/// The press branch of the standing tick.
void ReviveStrikes(PartyDeathRun& run, DeathTick& tick);
/// Enemies drop the downed members (and this one while down) as targets.
void ForgetTargetsOnDowned(PartyDeathRun& run, DeathTick& tick);
/// Downed bodies' teams and bar list, then the real hits on them.
void StrikeDownedBodies(PartyDeathRun& run, DeathTick& tick);
/// The co-op tick part "ClearStaleDeathMarks".
void ClearStaleDeathMarks();
/// This member's row with its revive totals, posted to the party.
void PostOwnVitals(PartyDeathRun& run, DeathTick& tick);

// ---- The party panel, the party in the game's HUD, guest bloodstains ----

/// The step "TickPartyDeath: PostVitalsAndPanel": this member's vitals row
/// with its revive totals, then the party panel and the compass.
void PostVitalsAndPanel(PartyDeathRun& run, DeathTick& tick);
/// Stores an empty panel (and a compass with "no party session here").
void ClearPartyPanel();
/// A text from the service as valid UTF-8: malformed runs become U+FFFD.
std::string SafeMemberText(const std::string& text);

/// The player's own bloodstain, when it has one (map, position, echoes).
std::optional<Bloodstain> ReadOwnBloodstain();
/// Tick parts: a guest's lost-echoes mark the game clears is put back; a
/// guest's own stain is shown in the host's world (three tries a visit);
/// the stain state is traced on each change (only while the trace runs).
void KeepGuestBloodstainMark();
void ShowGuestBloodstain();
void LogBloodstainStateChanges();

/// Puts the nameplate hook in, then the HUD constructor's and the party
/// list's; reports "party nameplates" and "party list in the HUD". False
/// when the nameplate hook could not go in (nothing else is placed then).
bool InstallPartyHud(u64 image_base, u64 image_size);
/// HUD constructions seen (the party list is rebuilt when it changes).
extern std::atomic<u64> hud_generation;
void CountHudMade(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// Each time the game finishes its HUD tags (r15: the HUD, rbp - 0x6C8: the frame value).
void UpdatePartyList(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// At the end of the game's tag update (r13: the tag record, r14: its elements).
void WriteNameplateRoleLine(u64 site_id, const GuestRegisterSnapshot* snapshot);
/// Sets a HUD text element (80 bytes: owner at +0x38, flags at +0x40, data
/// at +0x48) through its owner's class table, as marked-up text.
void SetElementText(u64 element, const std::string& text);
/// Puts a member's portrait into a row's face slot; null (or false): none shown.
extern bool (*party_hud_portrait)(s32 row, const std::string& member);

// ---- Respawn and alive state ----

struct AliveState {
    u64 flags = 0;
    u32 action = 0;
    u32 sub_action = 0;

    bool operator==(const AliveState&) const = default;
};

/// The travel part's trip to a lamp: the lamp, when the trip starts (steady
/// ms) and whether its arrival respawns after a wipe.
extern std::atomic<s32> guest_trip_point;
extern std::optional<s64> guest_lamp_trip_at;
extern std::atomic<bool> wipe_trip_respawn_pending;
/// This player's lamp rests, counted by the lamp part.
extern std::atomic<s32> lamp_uses;
/// The lamp of a death trip away from the own point, until its arrival.
extern std::optional<s32> party_death_trip_point;
extern std::optional<AliveState> local_alive_state;
extern bool own_point_registered;

/// A death respawn (`arrived` false) or the move after a trip's arrival.
void MoveToRespawnPoint(bool arrived);
s64 LastPartyWipeMs();
/// The co-op tick part "ObserveLocalAliveState".
void ObserveLocalAliveState();
std::optional<AliveState> ReadLocalAliveState(u64 character, bool& alive);
/// The game's lamp lookup, when the image reaches the routine and this
/// thread runs with the game's TLS; false (not known) otherwise.
bool LookUpLamp(u64 table, s32 lamp, std::array<float, 4>& position, std::array<float, 4>& rotation);
/// The host's return point from the world log, when known.
std::optional<s32> HostReturnPointNow();
/// Places the local character; every call is recorded (see `party_death_seams`).
bool PlaceLocalPlayer(const std::array<float, 4>& position, const std::array<float, 4>& rotation,
                      std::string_view reason);

// ---- Enemy targets of downed members and invaders ----

/// Makes the enemies forget their current targets at the handles; the
/// enemies that had one go into `out` once each. Returns the nodes changed.
int ForgetDownedTargets(std::span<const u32> handles, bool gone, std::vector<u32>* out);
/// The enemies drop characters that left (`ForgetDownedTargets` with `gone`);
/// returns the target entries changed.
int ForgetCharacterTargets(std::span<const u32> handles);
/// The kill hook is in, or the game's kill routine still has its own prologue.
bool KillCharacterCallable();
void SetInvaderHandles(std::vector<u32> handles);
std::vector<u32> InvaderHandles();
bool IsInvaderHandle(u32 handle);
void NoteInvaderHit();
/// An invader hit the local player less than 1000 ms ago.
bool InvaderHitFresh();
extern std::atomic<s64> invader_hit_ms;

// ---- Where later parts connect ----

/// One placement of the local character asked for.
struct LocalPlacement {
    std::array<float, 4> position{};
    std::array<float, 4> rotation{};
    std::string reason;
};

struct PartyDeathSeams {
    /// The other members of the game's session (an id each); null: not known,
    /// so no row is left out for session reasons.
    std::vector<u64> (*other_session_members)() = nullptr;
    /// A session member's board name among the ids; none when not found.
    std::optional<std::string> (*session_member_board_name)(u64 member, std::span<const std::string> ids,
                                                            bool log) = nullptr;
    /// Places the local character; null: not placed.
    bool (*place_local_player)(const LocalPlacement& placement) = nullptr;
    // The steps of spectating, revive strikes, downed bodies and the vitals post.
    void (*start_spectating)(PartyDeathRun& run, DeathTick& tick, bool boss) = nullptr;
    void (*tick_spectating)(PartyDeathRun& run, DeathTick& tick) = nullptr;
    void (*revive_strikes)(PartyDeathRun& run, DeathTick& tick) = nullptr;
    void (*forget_targets_on_downed)(PartyDeathRun& run, DeathTick& tick) = nullptr;
    /// Set only while real revive hits are installed.
    void (*strike_downed_bodies)(PartyDeathRun& run, DeathTick& tick) = nullptr;
    void (*post_vitals_and_panel)(PartyDeathRun& run, DeathTick& tick) = nullptr;
    /// Stores an empty party panel.
    void (*clear_party_panel)() = nullptr;
};
extern PartyDeathSeams party_death_seams;
/// The placements asked for so far (game thread).
extern std::vector<LocalPlacement> local_placements;

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {
/// At every pad read: counts attack presses, and while the player is down or
/// spectating rewrites the pad state the game will see (sticks four bytes).
void FilterPartyDeathPad(u32& buttons, std::span<u8, 4> sticks, u8& left_trigger, u8& right_trigger);
} // namespace Core::Quillmoor
