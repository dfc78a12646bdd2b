#pragma once

// Party death: a member whose HP would drop to zero goes down instead, lies on
// the ground with a small HP, and the others revive it by striking it. How
// much revive damage a down takes, how the progress decays, which HP a downed
// or revived member shows and why a down ends, as plain values. The game side
// keeps one `DownedState` for the local member, feeds it the clock and the
// revive damage the others report, and writes the results into the game.

#include <optional>
#include <string>
#include <utility>

#include "common/types.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

/// Standing this long between two downs clears the downs in a row.
inline constexpr s64 kDownsInARowResetMs = 180000;
/// Revive progress starts to decay this long after the last revive damage.
inline constexpr s64 kReviveDecayDelayMs = 3500;
/// How long the give-up prompt must be held.
inline constexpr s64 kGiveUpHoldMs = 3000;

/// The local member's party-death state. It starts up and never holds `Off`
/// (what the game side posts while party death does not run for the member).
struct DownedState {
    Vital vital = Vital::Up;
    u32 downs = 1;          ///< downs since the state was made, counted from its first number
    u32 down_number = 0;    ///< the current or last down (the value of `downs` before it)
    u32 downs_in_a_row = 0; ///< since the member last stood 180000 ms, or `Alive`, or `ClearPenalty`
    u32 damage_needed = 0;  ///< revive damage that ends the current down
    u32 damage_done = 0;    ///< progress of the current down, never above the need
    u32 damage_seen = 0;    ///< the last cumulative revive total taken during this down
    u32 decay_step = 1;     ///< progress lost per second once it decays
    s64 decay_at = 0;       ///< steady ms of the next decay step
    std::optional<s64> up_since;

    /// A member up, whose first down is numbered 1 + (`random` mod 2^30): the
    /// game side passes a word of the platform's random source, so that revive
    /// damage counted for a down of an earlier run never counts for a new one.
    static DownedState Made(u32 random);

    /// Goes down; the result is the new down's number.
    u32 GoDown(s64 now_ms, s32 max_hp);
    /// Takes the cumulative revive damage the others report for this down; true
    /// once it reaches the need (the member is revived). Nothing unless down and
    /// the total rose.
    bool Damage(u32 total, s64 now_ms);
    /// Decays the progress: 3500 ms after the last damage, then each second.
    void Tick(s64 now_ms);
    void GetUp(s64 now_ms);
    void Died();
    void Spectate();
    /// Up again after a respawn; the downs in a row start over.
    void Alive(s64 now_ms);
    void ClearPenalty();
};

/// The unit (`max_hp`, 1 when below 2) times 1, 2 or 4 for the first, second
/// and third or later down in a row; at most 4294967295.
u32 ReviveDamageNeeded(u32 downs_in_a_row, s32 unit);
/// One swing of a reviver whose attack rating is `unit`: the rating (1 when
/// below 2), or half as much again for a strong (heavy) swing.
u32 ReviveHitDamage(s32 unit, bool strong);
u32 RealReviveHitDamage(u32 dealt, s32 unit, bool strong);

/// Scales landed revive hits: a hit counts as the attack rating times its
/// damage over the weakest light hit seen with that rating, never less than
/// its swing value.
struct ReviveHitScale {
    u32 lowest = 0; ///< the lowest damage of a light hit seen; 0 while none
    s32 unit = 0;   ///< the attack rating those hits were measured against

    u32 Count(u32 dealt, s32 attack_rating, bool strong);
};

/// done / needed in 0..1; 0 when nothing is needed.
float ReviveShare(u32 done, u32 needed);
/// The HP a revived member gets up with: half the maximum, at least 1.
s32 RevivedHp(s32 max_hp);
/// The downed member's HP, filling from 1 to max_hp - 1 with the progress.
s32 DownedHp(s32 max_hp, u32 done, u32 needed);

/// Why a down ends; every end but `Revived` kills the downed member.
enum class DownEnd : u8 {
    GoesOn = 0,
    Wiped = 1,
    GaveUp = 2,
    Revived = 3,
    BoardSilent = 4, ///< the vitals board has been silent for 10000 ms
    PartyEnded = 5,  ///< no longer in a party
};

inline constexpr s64 kVitalsBoardSilenceMs = 10000;

/// The first that holds of: wiped, gave up, revived, out of the party, the
/// board silent for 10000 ms or more.
DownEnd EndOfDown(bool wiped, bool gave_up, bool revived, s64 board_silence_ms, bool in_party);

/// The downed pose is asked for 400 ms into a down, once the player exists.
bool KneelsNow(bool rule_on, s64 ms_down, bool player_present);
/// `LARKSPUR_QUILLMOOR_DOWNED_ANIMATION`: the decimal number at the start of
/// the text (a "-" allowed, the rest ignored); 0 for null, no number or one
/// past 32 bits.
s32 DownedAnimation(const char* text);
/// The party-death switch: `fallback` for null or ""; one character is on
/// unless it is "0"; any longer text is on.
bool PartyDeathEnabled(const char* text, bool fallback);

/// A lethal hit is turned into a down once per hit identity, and only while
/// the member is off or up.
struct LethalCatches {
    u32 last = 0;

    bool Take(u32 hit, Vital vital);
};

/// A prompt confirmed by holding a button: fires once per press.
struct HoldToConfirm {
    s64 hold_ms = kGiveUpHoldMs;
    s64 since = 0;
    bool holding = false;
    bool fired = false;

    bool Tick(bool pressed, s64 now_ms);
    /// With `require_release`, a press already held must be let go first.
    void Restart(bool require_release);
    float Progress(s64 now_ms) const;
};

/// A shown player copy that faded out (as after a fall into the void) fades
/// back in once its member is up again.
struct FadeBack {
    bool armed = false;

    /// True once when the copy should be shown whole again.
    bool Tick(float fade, bool start, std::optional<Vital> vital);
};

/// The log line of a vitals post, only when the vital or map changed.
struct VitalsPostLog {
    std::optional<std::pair<Vital, u32>> last;

    /// "posting {vital} (map {:#x})", then ", was {vital} (map {:#x})" after the first.
    std::optional<std::string> Next(Vital vital, u32 map);
};

} // namespace Core::Quillmoor
