#pragma once

// The host's optional rules of a co-op world and what they do: their text form
// (`LARKSPUR_QUILLMOOR_HOST_RULES`), rot (each real death leaves a lasting
// penalty, written into the game's special-effect rows, until it is cured or
// its killer is killed), the team travel vote, enemies scaled by team size,
// the hunters on a map, and the boss tempo (`LARKSPUR_QUILLMOOR_BOSS_TEMPO`)
// that shortens bosses' pauses. Pure but for the byte span `WriteRotRow`
// writes.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/board_records.h"
#include "model/rules/param_edits.h"

namespace Core::Quillmoor {

enum class BossTempo : u8 {
    Vanilla = 0,
    Aggressive = 1,
    Relentless = 2,
};

struct HostRules {
    bool rot = false;
    bool travel = false;
    bool vote = false; ///< only with travel
    bool scale = false;
    BossTempo tempo = BossTempo::Vanilla;
    bool no_revive = false;

    bool operator==(const HostRules&) const = default;
};

/// Comma-separated words ("rot", "travel", "vote", "scale", "aggressive",
/// "relentless", "norevive"); unknown words and empty pieces are ignored.
HostRules ParseHostRules(std::string_view text);
/// The words of the rules that are on, joined by ","; "off" for none.
std::string HostRulesText(const HostRules& rules);

enum class RotKind : u8 {
    Hp = 1,
    Stamina = 2,
    StaminaUse = 3,
    Rally = 4,
    Discovery = 5,
};

/// The kind of cure applied; every cure does the same.
enum class RotCure : u8 {
    Item = 0,
    Lamp = 1,
};

struct RotEffect {
    float hp = 1.0f;
    float stamina = 1.0f;
    float stamina_use = 1.0f;
    float rally = 1.0f;
    s32 discovery = 0;

    bool operator==(const RotEffect&) const = default;
};

inline constexpr std::size_t kRotKindsMost = 5;

class Rot {
public:
    /// Stores the killer; adds kind (roll mod 5) + 1 unless 5 are held (then 0).
    u8 Die(u32 roll, u32 killer);
    bool Cure(RotCure cure);
    /// Killing the killer of the last death cures.
    bool Killed(u32 handle);
    void Set(std::span<const u32> values);
    std::vector<u32> Numbers() const;
    RotEffect Effect() const;
    /// "HP-20% Disc-10"; empty without rot.
    std::string HudText() const;

    std::vector<RotKind> kinds;
    u32 killer = 0;
};

struct RotRow {
    u32 kind = 0;
    u32 row = 0;    ///< special-effect row id
    u64 offset = 0; ///< of the 32-bit float within the 528-byte row
};
inline constexpr std::array<RotRow, 5> RotRows{{
    {1, 5509, 0x10},
    {2, 5514, 0x18},
    {3, 5529, 0x1B8},
    {4, 5701, 0x1F4},
    {5, 5528, 0x1FC},
}};
inline constexpr s32 kRotTemplateRow = 4730;
inline constexpr u64 kSpEffectRowBytes = 528;

float RotRowValue(const RotEffect& effect, u32 kind);
/// The template row copied over `row`'s own, then `value` at the row's
/// offset. False, writing nothing, for a table of another type, a missing or
/// short row, the template row itself, or a row sharing its bytes with another id.
bool WriteRotRow(std::span<u8> table, const RotRow& row, float value);

/// The game's event flag that is on while the player is leaving the session.
inline constexpr s32 kTeamTravelLeaveFlag = 4000;
bool OffersTeamTravel(const HostRules& rules, bool in_session, u32 others, bool leave_flag);

inline constexpr s64 kTravelVoteMs = 20000;

class TravelVote {
public:
    enum State : u32 {
        NoVote = 0,
        Waiting = 1,
        Go = 2,
        Refused = 3,
    };
    void Start(u32 trip, std::vector<std::string> members, s64 now);
    void Answer(u32 trip, std::string_view member, bool yes);
    void Drop(std::string_view member);
    State At(s64 now) const;
    s64 LeftMs(s64 now) const;
    void Clear();

    u32 trip = 0;
    s64 started_ms = 0;
    bool open = false;
    bool refused = false;
    std::vector<std::string> waiting;
};

/// None for a team of 0 or 1; grows to hp 3, poise 1.5, damage 3 at five.
std::optional<HarderEnemies> TeamScaledEnemies(u32 team_size);

/// Members on `map` counting this one: the map board's rows (`MemberMap`).
u32 HuntersOnMap(std::span<const MemberMap> maps, std::string_view own_name, u32 map);

struct BossTempoTuning {
    float gap = 1.0f;            ///< factor on a pause goal's life, 0 < gap <= 1
    float breathers_kept = 1.0f; ///< fraction of breather goals kept
    float turn = 1.0f;           ///< turn-speed factor, 0.5..4
    float animations = 1.0f;     ///< 0.5..4; carried, used by nothing

    bool operator==(const BossTempoTuning&) const = default;
};
inline constexpr BossTempoTuning kAggressiveTuning{0.5f, 0.5f, 1.3f, 1.0f};
inline constexpr BossTempoTuning kRelentlessTuning{0.25f, 0.25f, 1.6f, 1.0f};

/// "gap,breathers_kept,turn,animations", each in range; none for anything else.
std::optional<BossTempoTuning> ParseBossTempoTuning(std::string_view text);
BossTempoTuning BossTempoTuningFor(BossTempo tempo, const std::optional<BossTempoTuning>& tuning);
std::string_view BossTempoName(BossTempo tempo);
/// The AI goals of a boss's pauses: wait, turn, leave target, sideways move.
bool IsBossTempoGoal(s32 goal);
float BossGoalLife(s32 goal, float life, const BossTempoTuning& tuning, u32 roll);

} // namespace Core::Quillmoor
