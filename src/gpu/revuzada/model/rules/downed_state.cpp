/*
 * Holds the rules for a player who goes down, is revived by damage, and gets up or dies. GoDown
 * sets the damage needed and clears the count, Damage adds to it, Tick lets it decay, and GetUp,
 * Died or Spectate ends the down. Reaching the needed damage is only reported by Damage; the vital
 * changes when one of the other methods is called. Free functions supply the amounts, and small
 * helpers handle hits, held buttons, fades and log lines. Times come in as arguments, so no clock
 * is read here.
 */
#include "model/rules/downed_state.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace Core::Quillmoor {

namespace {

constexpr u32 kFirstDownMask = (u32{1} << 30) - 1;

/// An HP or attack rating as a unit of revive damage: 1 when below 2.
u64 ReviveUnit(s32 value) {
    return value < 2 ? 1 : static_cast<u64>(value);
}

u32 Saturated(u64 value) {
    return static_cast<u32>(std::min<u64>(value, std::numeric_limits<u32>::max()));
}

} // namespace

DownedState DownedState::Made(u32 random) {
    DownedState state;
    // The first number lies between 1 and 2^30, so it is never 0 and leaves ample room to count
    // up.
    state.downs = 1 + (random & kFirstDownMask);
    return state;
}

u32 DownedState::GoDown(s64 now_ms, s32 max_hp) {
    // The reset must come before the increment: after a long enough time up, this down counts as
    // the first again and costs one unit.
    if (up_since && now_ms - *up_since >= kDownsInARowResetMs) {
        downs_in_a_row = 0;
    }
    downs_in_a_row += 1;
    vital = Vital::Down;
    down_number = downs;
    downs += 1;
    damage_needed = ReviveDamageNeeded(downs_in_a_row, max_hp);
    const s32 step = max_hp / 3;
    decay_step = step < 2 ? 1 : static_cast<u32>(step);
    damage_done = 0;
    damage_seen = 0;
    return down_number;
}

bool DownedState::Damage(u32 total, s64 now_ms) {
    if (vital != Vital::Down || total <= damage_seen) {
        return false;
    }
    // The total is a running one, so only its growth counts. With 250 of 300 done and 400 seen, a
    // total of 500 gives a sum of 350: 300 is stored and true returned.
    const u64 sum = u64{damage_done} + (total - damage_seen);
    damage_done = static_cast<u32>(std::min<u64>(sum, damage_needed));
    damage_seen = total;
    decay_at = now_ms + kReviveDecayDelayMs;
    return sum >= damage_needed;
}

void DownedState::Tick(s64 now_ms) {
    if (vital != Vital::Down || damage_done == 0 || now_ms < decay_at) {
        return;
    }
    const u64 step = std::max<u32>(decay_step, 1);
    const u64 to_empty = (damage_done + step - 1) / step;
    // Makes up for late calls. With 1000 done, a step of 333 and 2500 ms past decay_at, three
    // steps are due: 999 is lost, 1 remains and decay_at moves on by 3000.
    const u64 steps = std::min<u64>(static_cast<u64>(now_ms - decay_at) / 1000 + 1, to_empty);
    const u64 lost = step * steps;
    damage_done = lost < damage_done ? static_cast<u32>(damage_done - lost) : 0;
    decay_at += static_cast<s64>(steps) * 1000;
}

void DownedState::GetUp(s64 now_ms) {
    vital = Vital::Up;
    damage_done = 0;
    up_since = now_ms;
}

void DownedState::Died() {
    vital = Vital::Dead;
    damage_done = 0;
}

void DownedState::Spectate() {
    vital = Vital::Spectate;
    damage_done = 0;
}

void DownedState::Alive(s64 now_ms) {
    vital = Vital::Up;
    // Unlike GetUp, this ends the run of downs, so the next one is cheap again.
    downs_in_a_row = 0;
    up_since = now_ms;
}

void DownedState::ClearPenalty() {
    downs_in_a_row = 0;
}

u32 ReviveDamageNeeded(u32 downs_in_a_row, s32 unit) {
    // A unit of 500 needs 500, then 1000, then 2000 for the third and later downs in a row.
    const u32 shift = downs_in_a_row <= 1 ? 0 : downs_in_a_row == 2 ? 1 : 2;
    return Saturated(ReviveUnit(unit) << shift);
}

u32 ReviveHitDamage(s32 unit, bool strong) {
    const u64 u = ReviveUnit(unit);
    return Saturated(strong ? 3 * u / 2 : u);
}

u32 RealReviveHitDamage(u32 dealt, s32 unit, bool strong) {
    return std::max(dealt, ReviveHitDamage(unit, strong));
}

u32 ReviveHitScale::Count(u32 dealt, s32 attack_rating, bool strong) {
    if (attack_rating != unit) {
        lowest = 0;
        unit = attack_rating;
    }
    // Updated before the division below, so a normal hit never scales to less than one unit. With
    // rating 100 and a lowest hit of 40, a hit of 80 counts as 200.
    if (dealt != 0 && !strong && (lowest == 0 || dealt < lowest)) {
        lowest = dealt;
    }
    const u32 n = RealReviveHitDamage(dealt, attack_rating, strong);
    if (lowest == 0) {
        return n;
    }
    return std::max(n, Saturated(u64{dealt} * ReviveUnit(attack_rating) / lowest));
}

float ReviveShare(u32 done, u32 needed) {
    if (needed == 0) {
        return 0.0f;
    }
    return std::min(static_cast<float>(done) / static_cast<float>(needed), 1.0f);
}

s32 RevivedHp(s32 max_hp) {
    const s32 half = max_hp / 2;
    return half < 2 ? 1 : half;
}

s32 DownedHp(s32 max_hp, u32 done, u32 needed) {
    if (max_hp < 2 || needed == 0) {
        return 1;
    }
    const u64 d = static_cast<u64>(max_hp) - 1;
    // Rises from 1 but stops one short of the maximum: with max_hp 1000, half done gives 500 and
    // fully done gives 999.
    return static_cast<s32>(std::min(d, u64{std::min(done, needed)} * d / needed + 1));
}

// The order decides when several hold at once: a revive in the same call as the party's end counts
// as Revived.
DownEnd EndOfDown(bool wiped, bool gave_up, bool revived, s64 board_silence_ms, bool in_party) {
    if (wiped) {
        return DownEnd::Wiped;
    }
    if (gave_up) {
        return DownEnd::GaveUp;
    }
    if (revived) {
        return DownEnd::Revived;
    }
    if (!in_party) {
        return DownEnd::PartyEnded;
    }
    if (board_silence_ms >= kVitalsBoardSilenceMs) {
        return DownEnd::BoardSilent;
    }
    return DownEnd::GoesOn;
}

bool KneelsNow(bool rule_on, s64 ms_down, bool player_present) {
    return rule_on && player_present && ms_down >= 400;
}

s32 DownedAnimation(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    s32 value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    // Text after the number is ignored, so "12abc" gives 12; no leading number or one out of range
    // gives 0.
    return ec == std::errc{} ? value : 0;
}

bool PartyDeathEnabled(const char* text, bool fallback) {
    if (text == nullptr || text[0] == '\0') {
        return fallback;
    }
    // Only the exact text "0" turns it off; "00" leaves it on.
    return text[1] != '\0' || text[0] != '0';
}

bool LethalCatches::Take(u32 hit, Vital vital) {
    const bool fresh = hit != last;
    // Remembered even when refused, so a hit first seen while down is not caught after getting up.
    last = hit;
    return fresh && (vital == Vital::Off || vital == Vital::Up);
}

bool HoldToConfirm::Tick(bool pressed, s64 now_ms) {
    if (!pressed) {
        holding = false;
        fired = false;
        return false;
    }
    if (!holding) {
        since = now_ms;
        holding = true;
    }
    if (fired || now_ms - since < hold_ms) {
        return false;
    }
    fired = true;
    return true;
}

void HoldToConfirm::Restart(bool require_release) {
    holding = false;
    // Setting fired blocks a button that is still held until a tick sees it released.
    fired = require_release;
}

float HoldToConfirm::Progress(s64 now_ms) const {
    if (!holding || fired || hold_ms <= 0) {
        return 0.0f;
    }
    return std::clamp(static_cast<float>(now_ms - since) / static_cast<float>(hold_ms), 0.0f, 1.0f);
}

bool FadeBack::Tick(float fade, bool start, std::optional<Vital> vital) {
    if (fade >= 1.0f) {
        armed = false;
        return false;
    }
    // A start that comes before the member is up stays armed, and fires on the first tick that
    // finds it Up.
    const bool a = start || armed;
    const bool up = vital == Vital::Up;
    armed = a && !up;
    return a && up;
}

std::optional<std::string> VitalsPostLog::Next(Vital vital, u32 map) {
    const std::pair<Vital, u32> now{vital, map};
    if (last == now) {
        return std::nullopt;
    }
    std::string text = fmt::format("posting {} (map {:#x})", VitalName(vital), map);
    if (last) {
        text += fmt::format(", was {} (map {:#x})", VitalName(last->first), last->second);
    }
    last = now;
    return text;
}

} // namespace Core::Quillmoor
