/*
 * Reads and writes the host's rule words and carries out the rules behind them: rot, travel votes,
 * team-scaled enemies and boss tempo. Rot collects kinds on deaths, sums them into an effect, and
 * WriteRotRow puts one value of such an effect into a parameter table. A TravelVote is started,
 * fed answers and departures, and asked for its state with the current time, as it has no clock of
 * its own. The tempo functions pick a tuning and apply it to the life of a boss goal.
 */
#include "model/party/host_rules.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace Core::Quillmoor {

namespace {

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string_view> Pieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // A text without commas gives one piece, even when empty, and "a,,b" gives three.
    // ParseBossTempoTuning relies on this, as a missing number still counts as a piece.
    while (true) {
        const std::size_t comma = text.find(',', start);
        pieces.push_back(Trimmed(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
        if (comma == std::string_view::npos) {
            return pieces;
        }
        start = comma + 1;
    }
}

u32 ReadU32(std::span<const u8> bytes, u64 at) {
    u32 value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

u64 ReadU64(std::span<const u8> bytes, u64 at) {
    u64 value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof(value));
    return value;
}

constexpr std::array<std::string_view, 5> kRotWords{"HP-", "Stam-", "Stam use+", "Rally-", "Disc-"};
// The HUD percentages must match the factors in Rot::Effect: 10 stands for 0.1 there, 15 for 0.15,
// and the last is the flat 10 of discovery.
constexpr std::array<u32, 5> kRotSteps{10, 10, 10, 15, 10};

} // namespace

HostRules ParseHostRules(std::string_view text) {
    HostRules rules;
    bool vote = false;
    // Unknown words are passed over, among them the "off" that HostRulesText writes. If both tempo
    // words occur, the later one wins.
    for (const std::string_view word : Pieces(text)) {
        if (word == "rot") {
            rules.rot = true;
        } else if (word == "travel") {
            rules.travel = true;
        } else if (word == "vote") {
            vote = true;
        } else if (word == "scale") {
            rules.scale = true;
        } else if (word == "norevive") {
            rules.no_revive = true;
        } else if (word == "aggressive") {
            rules.tempo = BossTempo::Aggressive;
        } else if (word == "relentless") {
            rules.tempo = BossTempo::Relentless;
        }
    }
    // Settled after the loop so that word order doesn't matter: "vote,travel" turns voting on,
    // "vote" alone doesn't.
    rules.vote = vote && rules.travel;
    return rules;
}

std::string HostRulesText(const HostRules& rules) {
    std::vector<std::string_view> words;
    if (rules.rot) {
        words.push_back("rot");
    }
    if (rules.travel) {
        words.push_back("travel");
        if (rules.vote) {
            words.push_back("vote");
        }
    }
    if (rules.scale) {
        words.push_back("scale");
    }
    if (rules.tempo == BossTempo::Aggressive) {
        words.push_back("aggressive");
    } else if (rules.tempo == BossTempo::Relentless) {
        words.push_back("relentless");
    }
    if (rules.no_revive) {
        words.push_back("norevive");
    }
    if (words.empty()) {
        return "off";
    }
    std::string text;
    for (const std::string_view word : words) {
        if (!text.empty()) {
            text += ',';
        }
        text += word;
    }
    return text;
}

u8 Rot::Die(u32 roll, u32 handle) {
    // Set before the limit is checked, so even a death that adds no further kind makes its killer
    // the one to take revenge on.
    killer = handle;
    if (kinds.size() >= kRotKindsMost) {
        return 0;
    }
    // Maps any roll to 1 to 5; a roll of 7 gives 7 % 5 + 1 = 3.
    const auto kind = static_cast<RotKind>(roll % 5 + 1);
    kinds.push_back(kind);
    return static_cast<u8>(kind);
}

bool Rot::Cure(RotCure) {
    killer = 0;
    const bool had = !kinds.empty();
    kinds.clear();
    return had;
}

bool Rot::Killed(u32 handle) {
    // Zero means no killer, which is also what Cure leaves behind, so a handle of 0 must not match
    // it.
    if (handle == 0 || handle != killer) {
        return false;
    }
    return Cure(RotCure::Item);
}

void Rot::Set(std::span<const u32> values) {
    kinds.clear();
    for (const u32 value : values) {
        if (value >= 1 && value <= 5 && kinds.size() < kRotKindsMost) {
            kinds.push_back(static_cast<RotKind>(value));
        }
    }
}

std::vector<u32> Rot::Numbers() const {
    std::vector<u32> numbers;
    for (const RotKind kind : kinds) {
        numbers.push_back(static_cast<u32>(kind));
    }
    return numbers;
}

RotEffect Rot::Effect() const {
    // Indexed by the kind's own number, 1 to 5, so element 0 stays unused.
    std::array<s32, 6> n{};
    for (const RotKind kind : kinds) {
        ++n[static_cast<std::size_t>(kind)];
    }
    // Repeats add up instead of multiplying: two of kind 1 give 0.8, not 0.81. Kind 5 is a flat
    // amount, -10 for each.
    return {1.0f - 0.1f * static_cast<float>(n[1]), 1.0f - 0.1f * static_cast<float>(n[2]),
            1.0f + 0.1f * static_cast<float>(n[3]), 1.0f - 0.15f * static_cast<float>(n[4]), -10 * n[5]};
}

std::string Rot::HudText() const {
    std::string text;
    for (u32 kind = 1; kind <= 5; ++kind) {
        const auto n = static_cast<u32>(std::count(kinds.begin(), kinds.end(), static_cast<RotKind>(kind)));
        if (n == 0) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += kRotWords[kind - 1];
        text += std::to_string(n * kRotSteps[kind - 1]);
        // Discovery is a plain number, the other kinds are percentages: kinds 1, 1 and 5 read
        // "HP-20% Disc-10".
        if (kind <= 4) {
            text += '%';
        }
    }
    return text;
}

float RotRowValue(const RotEffect& effect, u32 kind) {
    switch (kind) {
    case 1:
        return effect.hp;
    case 2:
        return effect.stamina;
    case 3:
        return effect.stamina_use;
    case 4:
        return effect.rally;
    case 5:
        return static_cast<float>(effect.discovery);
    default:
        return 0.0f;
    }
}

bool WriteRotRow(std::span<u8> table, const RotRow& row, float value) {
    // The value takes four bytes, so the last offset allowed is four below the row size.
    if (!IsParamOfType(table, "SP_EFFECT_PARAM_ST") || row.offset > kSpEffectRowBytes - 4) {
        return false;
    }
    const std::optional<u64> target = FindParamRow(table, static_cast<s32>(row.row));
    const std::optional<u64> source = FindParamRow(table, kRotTemplateRow);
    // Each offset is compared with the table size before it is subtracted, because the unsigned
    // difference would otherwise wrap and pass as plenty of room.
    if (!target || !source || *target == *source || *target > table.size() ||
        table.size() - *target < kSpEffectRowBytes || *source > table.size() ||
        table.size() - *source < kSpEffectRowBytes) {
        return false;
    }
    const u64 rows = table[10] | (u64{table[11]} << 8);
    for (u64 i = 0; i < rows; ++i) {
        const u64 entry = 0x40 + i * 24;
        // Row entries may share one block of data. If another id points at the target's block,
        // writing there would change that row too, so nothing is written.
        if (ReadU32(table, entry) != row.row && ReadU64(table, entry + 8) == *target) {
            return false;
        }
    }
    // The template copy has to come first, as it overwrites the whole row. The rot value goes in
    // last, so it also wins where its offset is one of the two fields set just before.
    std::memmove(table.data() + *target, table.data() + *source, kSpEffectRowBytes);
    u8* out = table.data() + *target;
    const float one = 1.0f;
    const u32 zero = 0;
    std::memcpy(out + 16, &one, sizeof(one));
    std::memcpy(out + 508, &zero, sizeof(zero));
    std::memcpy(out + row.offset, &value, sizeof(value));
    return true;
}

bool OffersTeamTravel(const HostRules& rules, bool in_session, u32 others, bool leave_flag) {
    return rules.travel && in_session && others > 0 && !leave_flag;
}

void TravelVote::Start(u32 number, std::vector<std::string> members, s64 now) {
    trip = number;
    started_ms = now;
    open = true;
    refused = false;
    waiting = std::move(members);
}

void TravelVote::Answer(u32 number, std::string_view member, bool yes) {
    // Answers to another trip are ignored, and once someone has refused, no later answer can
    // change that.
    if (!open || number != trip || refused) {
        return;
    }
    const auto it = std::find(waiting.begin(), waiting.end(), member);
    // Only a member still waited for can answer, so each name in the list counts once and a second
    // answer has no effect.
    if (it != waiting.end()) {
        waiting.erase(it);
        refused = !yes;
    }
}

void TravelVote::Drop(std::string_view member) {
    // Someone who leaves no longer holds up the trip: if they were the last one waited for, At
    // gives Go. A refusal already made stays.
    std::erase(waiting, member);
}

TravelVote::State TravelVote::At(s64 now) const {
    if (!open) {
        return NoVote;
    }
    if (refused) {
        return Refused;
    }
    // Running out of time counts as consent, so silent members can't block the trip. The refusal
    // is tested earlier and wins over the timeout.
    if (waiting.empty() || now - started_ms >= kTravelVoteMs) {
        return Go;
    }
    return Waiting;
}

s64 TravelVote::LeftMs(s64 now) const {
    return open ? std::max<s64>(0, started_ms + kTravelVoteMs - now) : 0;
}

void TravelVote::Clear() {
    *this = TravelVote{};
}

std::optional<HarderEnemies> TeamScaledEnemies(u32 team_size) {
    if (team_size <= 1) {
        return std::nullopt;
    }
    // Grows by a quarter for each member beyond the first, up to a team of five. Three members
    // give s = 0.5, so HP and damage are doubled and poise is 1.25.
    const float s = static_cast<float>(std::min<u32>(team_size, 5) - 1) * 0.25f;
    return HarderEnemies{.hp = 1.0f + 2.0f * s, .damage = 1.0f + 2.0f * s, .poise = 1.0f + 0.5f * s};
}

u32 HuntersOnMap(std::span<const MemberMap> maps, std::string_view own_name, u32 map) {
    // Starts at 1 for this player, whose own row is therefore skipped. Map 0 matches nobody, so
    // members without a place aren't counted together.
    u32 hunters = 1;
    for (const MemberMap& row : maps) {
        hunters += row.name != own_name && map != 0 && row.map == map ? 1 : 0;
    }
    return hunters;
}

std::optional<BossTempoTuning> ParseBossTempoTuning(std::string_view text) {
    const std::vector<std::string_view> pieces = Pieces(text);
    if (pieces.size() != 4) {
        return std::nullopt;
    }
    std::array<float, 4> values{};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string_view piece = pieces[i];
        const char* end = piece.data() + piece.size();
        const auto [ptr, error] = std::from_chars(piece.data(), end, values[i], std::chars_format::general);
        // The number must fill its piece, so "0.5x" is refused even though its start parses.
        if (piece.empty() || error != std::errc{} || ptr != end) {
            return std::nullopt;
        }
    }
    const BossTempoTuning tuning{values[0], values[1], values[2], values[3]};
    // Written as negated ranges because from_chars accepts "nan", for which each comparison is
    // false; this way it is refused.
    if (!(tuning.gap > 0.0f && tuning.gap <= 1.0f) ||
        !(tuning.breathers_kept >= 0.0f && tuning.breathers_kept <= 1.0f) ||
        !(tuning.turn >= 0.5f && tuning.turn <= 4.0f) || !(tuning.animations >= 0.5f && tuning.animations <= 4.0f)) {
        return std::nullopt;
    }
    return tuning;
}

BossTempoTuning BossTempoTuningFor(BossTempo tempo, const std::optional<BossTempoTuning>& tuning) {
    switch (tempo) {
    case BossTempo::Aggressive:
        // A custom tuning replaces the preset of either tempo, but the default case ignores it, so
        // tuning alone doesn't speed up bosses.
        return tuning.value_or(kAggressiveTuning);
    case BossTempo::Relentless:
        return tuning.value_or(kRelentlessTuning);
    default:
        return {};
    }
}

std::string_view BossTempoName(BossTempo tempo) {
    switch (tempo) {
    case BossTempo::Aggressive:
        return "Aggressive";
    case BossTempo::Relentless:
        return "Relentless";
    default:
        return "Vanilla";
    }
}

bool IsBossTempoGoal(s32 goal) {
    return goal == 2000 || goal == 2001 || goal == 2016 || goal == 2017;
}

float BossGoalLife(s32 goal, float life, const BossTempoTuning& tuning, u32 roll) {
    // The negated test turns away NaN as well as zero and negative lives, which go back unchanged.
    if (!(life > 0.0f) || !IsBossTempoGoal(goal) || tuning == BossTempoTuning{}) {
        return life;
    }
    // Goal 2001 is never cut short here. For the other three, a `breathers_kept` of 0.25 lets
    // rolls 0 to 24 go on to the gap rule, while 25 to 99 shrink the life to 0.05 or keep it if
    // already shorter.
    if (goal != 2001 && static_cast<float>(roll % 100) >= tuning.breathers_kept * 100.0f) {
        return std::min(0.05f, life);
    }
    // A gap of 0.5 turns a life of 4 into 2; the minimum makes sure that no tuning can lengthen a
    // goal.
    return std::min(tuning.gap * life, life);
}

} // namespace Core::Quillmoor
