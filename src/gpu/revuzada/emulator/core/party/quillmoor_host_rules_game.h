#pragma once

// The host rules on game memory: the per-frame host-rules tick (harder
// enemies, boss tempo, the team travel vote, then the rot), the rot's special
// effects written into the game's SpEffect table, the team travel vote's
// state machine, the boss tempo hook on the AI's sub-goal sites, and the
// party's edits of the game's parameter tables and multiplayer texts.

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "model/party/host_rules.h"

namespace qmcoop {
class TeamTravel;
}

namespace Core {
struct GuestRegisterSnapshot;
}

namespace Core::Quillmoor::Coop {

// ---- The tick ---------------------------------------------------------------------

/// Tick part "TickHostRules": MakeEnemiesHarder, TickBossTempo,
/// TickTeamTravel, then the rot (at most every 250 ms).
void TickHostRules();

// ---- Rot ----------------------------------------------------------------------------

extern std::mutex rot_mutex;
extern Rot rot;
/// Notes of the hit hook: who last hit this player and when (steady ms), the
/// last character this player killed and the count of its kills.
extern std::atomic<u32> rot_hit_by;
extern std::atomic<s64> rot_hit_at_ms;
extern std::atomic<u32> rot_own_kill;
extern std::atomic<u32> rot_kills;
void NoteHitOnMe(u32 attacker);
void NoteOwnKill(u32 killed);
/// Forgets the tick's rot state and the rot (a new run of the program).
void ResetRotTick();

// ---- Team travel vote -------------------------------------------------------------

inline constexpr std::size_t kMostTravelNews = 32;

struct TeamTravelVoteView {
    u32 kind = 0; ///< 0 none, 1 this player's own trip, 2 another member asks
    s32 point = 0;
    std::string asker;
    float seconds_left = 0.0f;
    bool voting = false;
    u8 notice = 0; ///< 1 somebody said no to this player's trip, 2 another member's trip is off
    std::string notice_member;
};

/// Offers the team trip to this player (the lamp-travel hook); false: the
/// caller travels alone at once.
bool OfferTeamTravel(s32 point);
/// This player's answer to its own question or to another member's.
void AnswerTravelQuestion(bool yes);
/// Queues a message of another member (at most 32 between two ticks).
void TakeTeamTravelNews(const qmcoop::TeamTravel& travel);
void TickTeamTravel();
std::optional<TeamTravelVoteView> ReadTravelVote();
void ResetTeamTravel();

// ---- Boss tempo ---------------------------------------------------------------------

inline constexpr std::size_t kTempoBossSlots = 16;

/// Hook at the two sub-goal sites (site 0 "AddSubGoal life", 1 "AddSubGoal_Front life").
void BossTempoGoal(u64 site, const GuestRegisterSnapshot* registers);
/// Once a second: the level of the host rules and the bosses of the map.
void TickBossTempo();
BossTempoTuning ActiveBossTempoTuning();
/// The listed bosses (ascending, empty slots 0 at the end).
std::array<u64, kTempoBossSlots> TempoBosses();
u32 BossGoalsSeen();
u32 BossGoalsChanged();
/// Sets the developer tuning (read from LARKSPUR_QUILLMOOR_BOSS_TEMPO at start).
void SetBossTempoDeveloperTuning(std::optional<BossTempoTuning> tuning);
std::optional<BossTempoTuning> BossTempoDeveloperTuning();

// ---- Parameter tables -------------------------------------------------------------

/// The whole SP_EFFECT_PARAM_ST table as writable bytes, or none.
std::optional<std::span<u8>> WritableSpEffects(u64 table);
void KeepGuestFullHp();
void PolishMultiplayerUi();
void TurnOffMultiplayerWalls(bool on);
void MakeEnemiesHarder();
u64 HuntersOnMyMap();
extern std::atomic<bool> enemies_harder_now;
bool EnemiesAreHarder();
/// Sets the factors parsed from LARKSPUR_QUILLMOOR_HARDER_ENEMIES at start.
void SetHarderEnemiesSetting(std::optional<HarderEnemies> harder);
/// Forgets the kept tables, the boss rates and the once-only steps' state.
void ResetParamRules();

} // namespace Core::Quillmoor::Coop
