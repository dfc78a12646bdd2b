#pragma once

// Duels between party members on game memory. The online service runs each
// duel; once a frame `TickDuel` feeds the states that arrived to the one
// `DuelFollower`, sends this player's answers, proposals and cancels, keeps a
// defeated fighter alive (a duel owns no party death), turns foes' bodies
// hostile, gives back HP, used-up goods and ailments when the duel ends, and
// publishes the records the overlay and the menus read through the entries
// below (the qmcoop_duel_ C entries).
//
// The entries run on any thread and touch the published records only under
// one mutex, the counters only atomically. `TickDuel` and the follower run on
// the game thread only. Lock order: the duel mutex, then the lobby lock (the
// character names); nothing else is called under the duel mutex.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/party/duels.h"

namespace Core::Quillmoor::Coop {

/// Game memory of a duel (the game's own layout).
inline constexpr u64 kDuelInstanceField = 0x3B0; ///< character: pointer; that + 0x20 is the game data
inline constexpr u64 kDuelGameDataField = 0x20;
inline constexpr u64 kDuelGameDataBytes = 0x204;
inline constexpr u64 kDuelHpField = 0xF8;
inline constexpr u64 kDuelMaxHpField = 0xFC;
inline constexpr u64 kDuelFlagsField = 0x200;
/// The flag bits set while this player is out of a fight.
inline constexpr u8 kDuelOutBits = 0x0A;
inline constexpr u64 kDuelHandleField = 0x08;
inline constexpr u64 kDuelSessionField = 0x60;
inline constexpr u64 kDuelMemberField = 0xD0;
inline constexpr u64 kDuelTeamField = 0x88;
/// A foe's body gets this team type; bodies of type 6 or 21 are never changed.
inline constexpr s32 kDuelFoeTeam = 21;
inline constexpr s32 kDuelKeptTeam = 6;
/// Off the duel's map this long ends the duel for this player alone.
inline constexpr s64 kDuelOffMapMs = 10000;
/// Notices waiting at most; a new one pushes the oldest out.
inline constexpr std::size_t kDuelNoticesMost = 8;

struct DuelView {
    u32 role = 0;
    u32 stage = 0;
    float countdown_seconds = 0.0f; ///< the state's countdown length
    bool someone_here = false;
    bool busy = false;
    u32 fighters_left = 0;
    DuelCountdown countdown;
    bool team_duel = false;
    u32 my_team = 0;
};

struct DuelBannerRecord {
    u8 kind = 0; ///< 1 this player won, 2 this player lost, 3 a team won
    u32 team = 0;
    u32 serial = 0;
};

struct DuelQuestion {
    u32 duel = 0;
    std::string proposer; ///< the proposer's character name
};

struct DuelAskTeams {
    u32 my_team = 0;
    std::array<std::vector<std::string>, 3> teams; ///< character names of teams 1, 2 and 3
};

struct DuelCandidate {
    std::string member; ///< board name
    std::string name;   ///< character name
    bool self = false;
};

enum class DuelNoticeKind : u32 {
    Refused = 0,
    NobodyToDuel = 1,
    NobodyAccepted = 2,
    Cancelled = 3,
    Gone = 4,
    LeftArea = 5,
    OneTeam = 6,
    TeamWon = 7,
};

struct DuelNotice {
    DuelNoticeKind kind = DuelNoticeKind::Refused;
    std::string text; ///< a character name or empty
    u32 team = 0;
};

struct DuelAnswer {
    u32 duel = 0;
    bool accept = false;
};

// ---- Entries (any thread) ----

DuelView ReadDuel();
DuelBannerRecord ReadDuelBanner();
/// Picks of (board name, team 1 to 3); empty for a free-for-all with everyone
/// on the map. Several calls before the next tick send only the last picks.
void ProposeDuel(std::vector<std::pair<std::string, u32>> picks);
void CancelDuel();
std::vector<DuelCandidate> DuelCandidates();
std::optional<DuelQuestion> DuelAsk();
bool DuelAskOpen(u32 duel_id);
std::optional<DuelAskTeams> DuelAskTeamsOf(u32 duel_id);
/// Only while a question with that id is pending: drops it and queues the answer.
void AnswerDuel(u32 duel_id, bool accept);
std::optional<DuelNotice> NextDuelNotice();
/// The party-death hook: a lethal hit on this player belongs to the duel.
bool DuelCatchesLethal();
void NoteDuelCatch();
/// This player counts down, fights or is out of a running duel (as the last
/// tick saw it); party death downs no duelist meanwhile.
bool DuelUnderWay();

// ---- The published records, as the tick sets them ----

void SetDuelView(const DuelView& view);
/// Raises a banner of the kind and team (the serial counts up).
void RaiseDuelBanner(u8 kind, u32 team);
void SetDuelCandidates(std::vector<DuelCandidate> candidates);
/// The pending question with its split into teams (none drops both).
void SetDuelQuestion(std::optional<DuelQuestion> question, std::optional<DuelAskTeams> teams);
/// Queues a notice; with `kDuelNoticesMost` waiting the oldest goes.
void PostDuelNotice(DuelNotice notice);
/// What the tick will send: the queued answers and the last proposal's picks
/// (none while no proposal waits).
std::vector<DuelAnswer> QueuedDuelAnswers();
std::optional<std::vector<std::pair<std::string, u32>>> QueuedDuelProposal();

// ---- The game thread ----

/// Once per frame from the co-op tick.
void TickDuel();
/// The duel's lethal-hit rule, which the party-death tick runs before its own
/// steps: a lethal hit the hook handed to the duel puts this player out (HP 1,
/// the out bits, DEFEATED), and a duelist out keeps at least 1 HP.
void KeepDuelistUp();
/// Puts the driver and its records back to their start (a new run of the tests).
void ResetDuelState();

} // namespace Core::Quillmoor::Coop
