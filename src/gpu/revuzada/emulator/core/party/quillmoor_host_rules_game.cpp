/*
 * Keeps two co-op rules going from TickHostRules: rot penalties that grow with real deaths and end
 * through cures, and the question or vote about travelling as a team. The Note functions leave
 * hits and kills in atomics, and TickRot finds events by comparing those, the game's memory and
 * flags with what it saw on its last pass. Travel messages wait in a queue until TickTeamTravel
 * applies them, settles the vote and publishes the result for the overlay. Rot state belongs to
 * rot_mutex and travel state to travel_mutex. The map board's mutex may be taken while
 * travel_mutex is held, so never take them the other way round.
 */
#include "emulator/core/party/quillmoor_host_rules_game.h"

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string_view>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_map_screen.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_team_menu.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/coop_types.h"
#include "model/rules/flag_fixes.h"
#include "platform/random.h"

namespace Core::Quillmoor::Coop {

std::mutex rot_mutex;
Rot rot;
// Zero means no known attacker. NoteHitOnMe ignores an attacker of zero, so a hit without a source
// leaves the earlier attacker and time in place.
std::atomic<u32> rot_hit_by{0};
std::atomic<s64> rot_hit_at_ms{0};
std::atomic<u32> rot_own_kill{0};
// A count, not a flag: TickRot compares it with the last count it saw, so killing the same id
// twice still registers as a new kill.
std::atomic<u32> rot_kills{0};

namespace {

// ---- Rot --------------------------------------------------------------------------

constexpr s64 kRotEveryMs = 250;
// Measured from the last noted hit to the pass that detects the death, limit included: a hit at
// 1,000 ms still names the killer at 11,000 ms, but no longer at 11,001 ms.
constexpr s64 kKillerWithinMs = 10'000;
// A bloodstain that disappears within this time after a death cures nothing.
constexpr s64 kStainCuresAfterMs = 5000;
constexpr s64 kBossCheckEveryMs = 1000;
// Marks that no sum has been taken yet. LevelSum returns only sums that fit a non-negative s64, so
// a real sum can't equal it.
constexpr u64 kNoLevelSum = ~u64{0};
constexpr u64 kStatsFirst = 0x40;
// Covers the stats LevelSum reads: 11 entries, 8 bytes apart, make 88 bytes (0x58). Change it
// together with kStatCount.
constexpr u64 kStatsBytes = 0x58;
constexpr int kStatCount = 11;
constexpr u64 kRotAddEffect = 0x18C6DB0;
constexpr u64 kRotAddEffectSlot = 0x3F0;
// Counted afresh in each ApplyRotEffects call, so it limits the warnings of one pass, not of the
// session.
constexpr int kMostRowWarnings = 5;

using RotAddEffectRoutine = void(QM_GAME_CALL*)(u64, u32, u64, u32, u32, u32, float, float, float, float, float,
                                                u32);

// The values index kRotCureNames, so both must keep the same order.
enum class RotCureReason : u8 { Lamp = 0, LevelUp = 1, BossKill = 2, Killer = 3, Bloodstain = 4 };

constexpr std::array<std::string_view, 5> kRotCureNames{"a lamp", "a level up", "a boss kill", "killing its killer",
                                                       "its own bloodstain"};
// Indexed by the number rot.Die returns; TickRot logs a number above 5 as entry 0.
constexpr std::array<std::string_view, 6> kRotKindNames{"nothing",           "max HP -10%", "max stamina -10%",
                                                       "stamina use +10%", "rally -15%",  "Item Discovery -10"};

// What the last pass saw. TickRot acts on changes against these fields, so a field without a
// baseline must not look like an event.
struct RotTick {
    s64 next_ms = 0;
    // Set once TakeKeptRot returns a list, even an empty one; until then each pass asks again.
    bool adopted = false;
    bool was_alive = false;
    s64 died_at_ms = 0;
    // False until the first pass has taken the current lamp count as its baseline, so earlier lamp
    // uses cure nothing.
    bool lamp_seen_taken = false;
    s32 lamp_uses_seen = 0;
    bool stain_present = false;
    bool stain_read = false;
    // An encounter without an entry has not been read yet; its first reading only sets the
    // baseline.
    std::map<s32, bool> boss_flags;
    s64 next_boss_ms = 0;
    // Passes in a row that read 0 HP.
    int zero_count = 0;
    std::optional<std::mt19937> random;
    u64 level_sum_seen = kNoLevelSum;
    int slot_seen = -1;
    u32 kills_seen = 0;
};
RotTick rot_tick; // rot_mutex

// Remembers which values went into the effect table, so unchanged rows are not rewritten on each
// pass. Index i in values is index i of RotRows, so the array must be at least as long as that
// list.
struct RotWriter {
    u64 table = 0;
    bool written = false;
    std::array<float, 5> values{};
};
RotWriter rot_writer; // rot_mutex

// The caller holds rot_mutex, and calls this after a change so that the report carries the new
// numbers.
void ReportRotNow() {
    const std::vector<u32> numbers = rot.Numbers();
    ReportRot(numbers);
}

// Every reason passed here applies the same RotCure::Lamp; the reason only picks the log text. A
// kill of the killer is handled in TickRot through rot.Killed instead. When Cure returns false,
// nothing is logged or reported.
void CureRot(RotCureReason reason) {
    if (rot.Cure(RotCure::Lamp)) {
        LOG_INFO("Debug", "Co-op rot: cured by {}", kRotCureNames[static_cast<u8>(reason)]);
        ReportRotNow();
    }
}

// Seeds the generator on first use and keeps it in rot_tick, so ResetRotTick leads to a new seed.
// If the platform gives no random bytes, the low 32 bits of the steady clock serve as the seed.
u32 RotRandom() {
    if (!rot_tick.random) {
        u32 seed = 0;
        if (!Platform::RandomBytes(&seed, sizeof(seed))) {
            seed = static_cast<u32>(SteadyNanoseconds());
        }
        rot_tick.random.emplace(seed);
    }
    return (*rot_tick.random)();
}

// True means the game's routine was called, not that the effect was seen on the player afterwards.
bool AddRotEffect(u64 player, u32 effect) {
    if (image_base == 0 || !HasVirtual(player, kRotAddEffectSlot, kRotAddEffect, "rot AddSpEffect")) {
        return false;
    }
    reinterpret_cast<RotAddEffectRoutine>(image_base + kRotAddEffect)(player, effect, player, 0, 1, 0, 1.0f, 1.0f,
                                                                      1.0f, 1.0f, 1.0f, 0);
    return true;
}

// Brings the player's effects in line with rot.kinds: rows of kinds not held are ended, rows of
// held kinds get their value and are then applied. With no kinds held it only ends effects, which
// is how TickRot clears them when the rule is off. The caller holds rot_mutex.
void ApplyRotEffects(u64 player) {
    const TickStepTimer timer("ApplyRotEffects");
    const u64 table = FindLoadedParam("SP_EFFECT_PARAM_ST");
    if (table == 0) {
        return;
    }
    // Indexed by the kind's number, so a RotKind of 6 or more would need a larger array.
    std::array<bool, 6> held{};
    for (const RotKind kind : rot.kinds) {
        held[static_cast<u8>(kind)] = true;
    }
    // Taken once before the loop, so has() doesn't see effects added or ended further down.
    const std::vector<u32> effects = EffectsOf(player);
    const auto has = [&](u32 id) { return std::find(effects.begin(), effects.end(), id) != effects.end(); };
    const RotEffect effect = rot.Effect();
    int warnings = 0;
    for (std::size_t i = 0; i < RotRows.size(); ++i) {
        const RotRow& row = RotRows[i];
        const float value = RotRowValue(effect, row.kind);
        if (!held[row.kind]) {
            if (has(row.row)) {
                EndPlayerEffect(player, row.row);
            }
            continue;
        }
        // The row already holds this value, so only an effect the player has lost is put back.
        if (rot_writer.written && rot_writer.table == table && rot_writer.values[i] == value) {
            if (!has(row.row)) {
                AddRotEffect(player, row.row);
            }
            continue;
        }
        const std::optional<std::span<u8>> bytes = WritableSpEffects(table);
        if (bytes && WriteRotRow(*bytes, row, value)) {
            rot_writer.table = table;
            rot_writer.written = true;
            rot_writer.values[i] = value;
            // A running effect began before the row was changed, so it is ended first and then
            // added anew.
            if (has(row.row)) {
                EndPlayerEffect(player, row.row);
            }
            AddRotEffect(player, row.row);
        } else {
            // With the flag down, the next held row is written even if its remembered value
            // matches.
            rot_writer.written = false;
            if (warnings++ < kMostRowWarnings) {
                LOG_WARNING("Debug", "Co-op rot: SpEffect {} could not be written", row.row);
            }
        }
    }
}

std::optional<u64> LevelSum() {
    const u64 data = OwnGameData();
    if (data == 0 || !HasMemoryAccess(data + kStatsFirst, kStatsBytes, MemoryProt::Read)) {
        return std::nullopt;
    }
    s64 sum = 0;
    for (int i = 0; i < kStatCount; ++i) {
        sum += ReadGame<s32>(data + kStatsFirst + 8 * static_cast<u64>(i)).value_or(0);
    }
    // A negative sum would turn into a huge unsigned one; -1 would even equal kNoLevelSum.
    if (sum < 0) {
        return std::nullopt;
    }
    return static_cast<u64>(sum);
}

// The numbers go out even while the rule is off; shown tells the reader whether to display them.
void PublishRotView(const HostRules& rules) {
    RotView view;
    view.shown = rules.rot;
    for (const u32 number : rot.Numbers()) {
        view.values.push_back(static_cast<s32>(number));
    }
    SetRotView(std::move(view));
}

// Does its work at most every 250 ms. Deaths are handled before cures, and the effects are applied
// near the end, so they match the rot this pass leaves. Each way out after the time check
// publishes the view.
void TickRot(s64 now) {
    if (now < rot_tick.next_ms) {
        return;
    }
    rot_tick.next_ms = now + kRotEveryMs;
    const std::lock_guard lock(rot_mutex);
    if (!rot_tick.adopted) {
        if (const std::optional<std::vector<u32>> kept = TakeKeptRot()) {
            rot_tick.adopted = true;
            if (!kept->empty()) {
                rot.Set(*kept);
                LOG_INFO("Debug", "Co-op rot: the team's server kept {} penalties for this player", rot.kinds.size());
            }
        }
    }
    const HostRules rules = ActiveHostRules();
    const u64 player = GetLocalPlayer();
    if (!rot_tick.lamp_seen_taken) {
        rot_tick.lamp_seen_taken = true;
        rot_tick.lamp_uses_seen = lamp_uses.load();
    }
    // Without a character the baselines for death, bloodstain and bosses are dropped. Otherwise
    // the first pass after a load could take a difference from before it for a death or a cure.
    if (player < kPointerFloor) {
        rot_tick.was_alive = false;
        rot_tick.stain_read = false;
        rot_tick.boss_flags.clear();
        PublishRotView(rules);
        return;
    }
    if (!rules.rot) {
        if (!rot.kinds.empty()) {
            rot.Cure(RotCure::Lamp);
            LOG_INFO("Debug", "Co-op rot: the rule is off; the rot is gone");
            ReportRotNow();
        }
        ApplyRotEffects(player);
        // The baselines move on while the rule is off, so a lamp used or a level gained meanwhile
        // cures nothing once it is on again.
        rot_tick.lamp_uses_seen = lamp_uses.load();
        rot_tick.level_sum_seen = kNoLevelSum;
        PublishRotView(rules);
        return;
    }
    // A death needs two passes in a row at 0 HP. A single zero followed by a positive reading sets
    // the count back to 0 and costs nothing.
    rot_tick.zero_count = CharacterHp(player) == 0 ? rot_tick.zero_count + 1 : 0;
    if (rot_tick.was_alive && rot_tick.zero_count > 1) {
        const u32 hit_by = rot_hit_by.load();
        const s64 hit_at = rot_hit_at_ms.load();
        const u32 killer = hit_by != 0 && now - hit_at <= kKillerWithinMs ? hit_by : 0;
        const u8 kind = rot.Die(RotRandom(), killer);
        rot_tick.died_at_ms = now;
        LOG_INFO("Debug", "Co-op rot: died for real: {} ({} of {}; killer {:#x})", kRotKindNames[kind <= 5 ? kind : 0],
                 rot.kinds.size(), kRotKindsMost, killer);
        ReportRotNow();
    }
    // Still true at a count of 1, so that the next zero can count as the death. At 2 it turns
    // false, which keeps a third zero from counting the same death again.
    rot_tick.was_alive = rot_tick.zero_count < 2;
    const s32 lamps = lamp_uses.load();
    // Several lamp uses between two passes amount to one cure.
    if (lamps != rot_tick.lamp_uses_seen) {
        rot_tick.lamp_uses_seen = lamps;
        CureRot(RotCureReason::Lamp);
    }
    const int slot = character_slot.load();
    // Another character may have higher stats; dropping the sum keeps the switch from looking like
    // a level up.
    if (slot != rot_tick.slot_seen) {
        rot_tick.slot_seen = slot;
        rot_tick.level_sum_seen = kNoLevelSum;
    }
    if (const std::optional<u64> sum = LevelSum()) {
        // Going from 100 to 101 cures; going from 100 to 99 only makes 99 the new baseline.
        if (rot_tick.level_sum_seen != kNoLevelSum && rot_tick.level_sum_seen < *sum) {
            CureRot(RotCureReason::LevelUp);
        }
        rot_tick.level_sum_seen = *sum;
    }
    const u32 kills = rot_kills.load();
    if (kills != rot_tick.kills_seen) {
        rot_tick.kills_seen = kills;
        if (rot.Killed(rot_own_kill.load())) {
            LOG_INFO("Debug", "Co-op rot: cured by {}", kRotCureNames[static_cast<u8>(RotCureReason::Killer)]);
            ReportRotNow();
        }
    }
    if (rot_tick.was_alive) {
        const bool stain = ReadOwnBloodstain().has_value();
        // The stain must have been there on the last pass and be gone now, with the latest death
        // more than 5 seconds back.
        if (rot_tick.stain_read && rot_tick.stain_present && !stain &&
            now - rot_tick.died_at_ms > kStainCuresAfterMs) {
            CureRot(RotCureReason::Bloodstain);
        }
        rot_tick.stain_read = true;
        rot_tick.stain_present = stain;
        if (now >= rot_tick.next_boss_ms) {
            rot_tick.next_boss_ms = now + kBossCheckEveryMs;
            for (const EncounterInsight& boss : EncounterInsights()) {
                const bool on = EventFlagOn(boss.encounter);
                const auto seen = rot_tick.boss_flags.find(boss.encounter);
                // Only a change from off to on cures, so a boss whose flag was already set at the
                // first reading doesn't count.
                if (seen != rot_tick.boss_flags.end() && !seen->second && on) {
                    CureRot(RotCureReason::BossKill);
                }
                rot_tick.boss_flags[boss.encounter] = on;
            }
        }
        ApplyRotEffects(player);
    }
    PublishRotView(rules);
}

// ---- Team travel vote ---------------------------------------------------------------

constexpr s64 kBoardFreshNs = 5'000'000'000;
// Longer than kAskedShownMs on purpose of the checks below: at 22 seconds the view shows 0 seconds
// left, yet an answer is still taken until the question is dropped after 25.
constexpr s64 kAskedLivesMs = 25'000;
constexpr s64 kAskedShownMs = 20'000;
constexpr s64 kNoticeMs = 4000;

struct OwnQuestion {
    s32 point = 0;
    bool pending = false;
};
// Another member's question. There is room for one; a newer ASK replaces it.
struct AskedQuestion {
    u32 trip = 0;
    s32 point = 0;
    std::string asker;
    s64 asked_ms = 0;
    bool active = false;
};

std::mutex travel_mutex;
std::vector<qmcoop::TeamTravel> travel_news; // travel_mutex
OwnQuestion own_question;                     // travel_mutex
AskedQuestion asked;                          // travel_mutex
TravelVote vote;                              // travel_mutex
// Where the running vote leads; the vote itself is started without the point.
s32 vote_point = 0;                           // travel_mutex
// Counted by each player alone, so a trip is only identified together with its asker.
// ResetTeamTravel leaves it running, so late answers to an old trip don't match a new one.
u32 trip_ids = 0;                             // travel_mutex
// 0 is no notice, 1 this player's vote was refused, 2 another member's trip was stopped. It shows
// only until notice_until_ms.
u8 notice = 0;                                // travel_mutex
std::string notice_from;                      // travel_mutex
s64 notice_until_ms = 0;                      // travel_mutex
/// The question this tick last put into the overlay's view.
bool travel_view_open = false; // travel_mutex

// Names on the map board without this player, blanks and repeats. A board older than 5 seconds
// counts as having nobody else on it.
std::vector<std::string> OtherMembers() {
    std::vector<std::string> names;
    const std::lock_guard lock(map_board_mutex);
    if (SteadyNanoseconds() - map_board_time > kBoardFreshNs) {
        return names;
    }
    for (const MemberMap& row : map_board) {
        if (row.name != map_board_member && !row.name.empty() &&
            std::find(names.begin(), names.end(), row.name) == names.end()) {
            names.push_back(row.name);
        }
    }
    return names;
}

std::string OwnBoardName() {
    const std::lock_guard lock(map_board_mutex);
    return map_board_member;
}

void SendTravel(qmcoop::TeamTravel::Step step, u32 trip, s32 point, bool yes, const std::string& asker) {
    qmcoop::TeamTravel travel;
    travel.set_step(step);
    travel.set_trip(trip);
    travel.set_lamp(point);
    travel.set_yes(yes);
    travel.set_asker(asker);
    SendTeamTravel(travel);
}

// The caller holds travel_mutex. One answer settles one question, and this player's own comes
// before another member's. For the own question, no means travelling alone; yes starts a vote, or
// sends the team off at once when the vote rule is off. With no question open, nothing happens.
void AnswerLocked(bool yes) {
    if (own_question.pending) {
        const s32 point = own_question.point;
        own_question = {};
        if (!yes) {
            LOG_INFO("Debug", "Co-op team trip: this player travels alone to {}", point);
            RequestTeamTrip(point);
            return;
        }
        const u32 trip = ++trip_ids;
        if (ActiveHostRules().vote) {
            std::vector<std::string> members = OtherMembers();
            // Taken before the list is moved into the vote, since the log line needs it
            // afterwards.
            const std::size_t count = members.size();
            vote.Start(trip, std::move(members), SteadyMilliseconds());
            vote_point = point;
            SendTravel(qmcoop::TeamTravel::ASK, trip, point, false, {});
            LOG_INFO("Debug", "Co-op team trip {}: the team votes on {} ({} asked)", trip, point, count);
        } else {
            SendTravel(qmcoop::TeamTravel::GO, trip, point, false, {});
            LOG_INFO("Debug", "Co-op team trip {}: the team travels to {}", trip, point);
            RequestTeamTrip(point);
        }
        return;
    }
    if (asked.active) {
        // The asker's name goes along so that other members who receive this can ignore it.
        SendTravel(qmcoop::TeamTravel::ANSWER, asked.trip, asked.point, yes, asked.asker);
        LOG_INFO("Debug", "Co-op team trip {}: this player says {}", asked.trip, yes ? "yes" : "no");
        asked = {};
    }
}

// Shows one thing at a time: the own question, then another member's, then a running vote. A
// notice can accompany each of them or stand alone, in which case kind stays 0. The caller holds
// travel_mutex.
std::optional<TeamTravelVoteView> ViewLocked(s64 now) {
    TeamTravelVoteView view;
    if (own_question.pending) {
        view.kind = 1;
        view.point = own_question.point;
    } else if (asked.active) {
        view.kind = 2;
        view.point = asked.point;
        view.asker = asked.asker;
        view.seconds_left = static_cast<float>(std::max<s64>(0, asked.asked_ms + kAskedShownMs - now)) / 1000.0f;
    } else if (vote.At(now) == TravelVote::Waiting) {
        view.voting = true;
        view.point = vote_point;
        view.seconds_left = static_cast<float>(vote.LeftMs(now)) / 1000.0f;
    }
    if (now < notice_until_ms) {
        view.notice = notice;
        view.notice_member = notice_from;
    }
    if (view.kind == 0 && !view.voting && view.notice == 0) {
        return std::nullopt;
    }
    return view;
}

/// The overlay answers through the views' record: a question this tick showed
/// that is gone from it now was answered there.
void TakeOverlayAnswerLocked() {
    if (!travel_view_open || ReadTeamTravel().has_value()) {
        return;
    }
    travel_view_open = false;
    if (own_question.pending || asked.active) {
        // If the record vanished without an answer, the question stays open and the next
        // publishing shows it again.
        if (const std::optional<bool> answer = LastTeamTravelAnswer()) {
            AnswerLocked(*answer);
        }
    }
}

void PublishTravelViewLocked(s64 now) {
    const std::optional<TeamTravelVoteView> view = ViewLocked(now);
    if (!view) {
        if (travel_view_open || ReadTeamTravel().has_value()) {
            SetTeamTravel(std::nullopt);
        }
        travel_view_open = false;
        return;
    }
    TeamTravelQuestion question;
    question.kind = static_cast<s32>(view->kind);
    question.lamp = view->point;
    // For another member's question this is who asks; otherwise it is the name belonging to the
    // notice. The asker field below carries the notice's name in both cases.
    question.member = view->kind == 2 ? view->asker : view->notice_member;
    question.asker = view->notice_member;
    question.time_value = view->seconds_left;
    question.flag = view->notice;
    question.answer = view->voting ? 1 : 0;
    SetTeamTravel(std::move(question));
    // Only questions expect an answer. A vote or a lone notice must not count as open, or its
    // removal would be read as one.
    travel_view_open = view->kind != 0;
}

// Moves the kept messages out under kept_mutex and files them after releasing it, so that mutex is
// never held here together with travel_mutex.
void FileTravelNews() {
    std::vector<qmcoop::TeamTravel> filed;
    {
        const std::lock_guard lock(kept_mutex);
        filed.swap(kept_for_later.travels);
    }
    for (const qmcoop::TeamTravel& travel : filed) {
        TakeTeamTravelNews(travel);
    }
}

} // namespace

void NoteHitOnMe(u32 attacker) {
    if (attacker == 0) {
        return;
    }
    rot_hit_by.store(attacker);
    rot_hit_at_ms.store(SteadyMilliseconds());
}

void NoteOwnKill(u32 killed) {
    // The id is stored before the count rises, so a tick that sees the new count also finds this
    // kill's id or a later one.
    rot_own_kill.store(killed);
    rot_kills.fetch_add(1);
}

// This also clears adopted, so the next pass asks TakeKeptRot again.
void ResetRotTick() {
    const std::lock_guard lock(rot_mutex);
    rot_tick = {};
    rot_writer = {};
    rot = {};
}

// False means the team rules don't take up this travel. True also comes back while a question is
// pending or a vote is waiting; the new point is then dropped and the earlier one stands.
bool OfferTeamTravel(s32 point) {
    const HostRules rules = ActiveHostRules();
    if (!rules.travel) {
        return false;
    }
    const u32 others = static_cast<u32>(OtherMembers().size());
    if (!OffersTeamTravel(rules, InPartySession(), others, EventFlagOn(kTeamTravelLeaveFlag))) {
        return false;
    }
    const std::lock_guard lock(travel_mutex);
    if (!own_question.pending && vote.At(SteadyMilliseconds()) != TravelVote::Waiting) {
        own_question = {point, true};
        LOG_INFO("Debug", "Co-op team trip: asks this player about travelling to {} with the team", point);
    }
    return true;
}

void AnswerTravelQuestion(bool yes) {
    const std::lock_guard lock(travel_mutex);
    AnswerLocked(yes);
}

void TakeTeamTravelNews(const qmcoop::TeamTravel& travel) {
    const std::lock_guard lock(travel_mutex);
    // Once the queue is full, further messages are dropped until the next tick empties it.
    if (travel_news.size() < kMostTravelNews) {
        travel_news.push_back(travel);
    }
}

// The overlay's answer is taken before the news, because an ASK in the news could replace the
// question the player was answering. The vote is judged after the news, so answers that arrived
// for this tick count, and the view is published last.
void TickTeamTravel() {
    FileTravelNews();
    const std::lock_guard lock(travel_mutex);
    TakeOverlayAnswerLocked();
    std::vector<qmcoop::TeamTravel> news;
    news.swap(travel_news);
    const s64 now = SteadyMilliseconds();
    const std::string own = OwnBoardName();
    for (const qmcoop::TeamTravel& m : news) {
        switch (m.step()) {
        case qmcoop::TeamTravel::ASK:
            asked = {m.trip(), m.lamp(), m.member(), now, true};
            LOG_INFO("Debug", "Co-op team trip {}: {} asks the team to travel to {}", m.trip(), m.member(), m.lamp());
            break;
        case qmcoop::TeamTravel::ANSWER:
            // Answers meant for another asker are skipped; while the own name is unknown, so are
            // all of them.
            if (m.asker() != own || own.empty()) {
                break;
            }
            // Only the name is noted here. The notice itself goes up below, once the vote reports
            // Refused.
            if (!m.yes() && m.trip() == vote.trip) {
                notice_from = m.member();
            }
            vote.Answer(m.trip(), m.member(), m.yes());
            LOG_INFO("Debug", "Co-op team trip {}: {} says {}", m.trip(), m.member(), m.yes() ? "yes" : "no");
            break;
        case qmcoop::TeamTravel::GO:
            // Both trip and member must match, because two members can use the same trip number.
            if (asked.active && asked.trip == m.trip() && asked.asker == m.member()) {
                asked = {};
            }
            LOG_INFO("Debug", "Co-op team trip {}: {} takes the team to {}", m.trip(), m.member(), m.lamp());
            // The trip is requested whether or not this player answered, or said yes.
            RequestTeamTrip(m.lamp());
            break;
        case qmcoop::TeamTravel::STOPPED:
            if (asked.active && asked.trip == m.trip() && asked.asker == m.member()) {
                asked = {};
            }
            notice = 2;
            notice_from = m.member();
            notice_until_ms = now + kNoticeMs;
            LOG_INFO("Debug", "Co-op team trip {}: {}'s trip is off", m.trip(), m.member());
            break;
        default:
            break;
        }
    }
    // The question lapses without an answer being sent to the asker.
    if (asked.active && now - asked.asked_ms > kAskedLivesMs) {
        asked = {};
    }
    switch (vote.At(now)) {
    case TravelVote::Refused:
        SendTravel(qmcoop::TeamTravel::STOPPED, vote.trip, vote_point, false, {});
        LOG_INFO("Debug", "Co-op team trip {}: {} said no; nobody travels", vote.trip, notice_from);
        notice = 1;
        notice_until_ms = now + kNoticeMs;
        // Clearing ends the vote, so the next tick doesn't send STOPPED again.
        vote.Clear();
        break;
    case TravelVote::Go:
        SendTravel(qmcoop::TeamTravel::GO, vote.trip, vote_point, false, {});
        LOG_INFO("Debug", "Co-op team trip {}: the vote goes; the team travels to {}", vote.trip, vote_point);
        RequestTeamTrip(vote_point);
        vote.Clear();
        break;
    default:
        break;
    }
    PublishTravelViewLocked(now);
}

// Built from the state at the time of the call, so the seconds left don't wait for the next tick.
std::optional<TeamTravelVoteView> ReadTravelVote() {
    const std::lock_guard lock(travel_mutex);
    return ViewLocked(SteadyMilliseconds());
}

void ResetTeamTravel() {
    const std::lock_guard lock(travel_mutex);
    travel_news.clear();
    own_question = {};
    asked = {};
    vote.Clear();
    vote_point = 0;
    notice = 0;
    notice_from.clear();
    notice_until_ms = 0;
    travel_view_open = false;
}

// Team travel is handled on each call, while TickRot holds itself to its own interval.
void TickHostRules() {
    MakeEnemiesHarder();
    TickBossTempo();
    TickTeamTravel();
    TickRot(SteadyMilliseconds());
}

} // namespace Core::Quillmoor::Coop
