#pragma once

// The co-op session's duel reads and choices, as the qmcoop_ duel entries
// call them (the trade entries call the trade unit). Until the session's
// duels are built, duel_trade_session_pending.cpp holds their least forms:
// the state they read is what the setters below last stored (nothing at
// start: no duel, no banner, no candidate).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Core::Quillmoor::Coop {

struct DuelState {
    std::uint8_t phase = 0;
    bool may_propose = false;
    bool in_duel = false;
    std::uint32_t phase_ms = 0;
    std::uint32_t duelists = 0;
    bool countdown_shown = false;
    std::uint32_t countdown = 0;
    bool fighting = false;
    float countdown_bar = 0.0f;
    bool team_duel = false;
    std::uint8_t own_team = 0;
};
struct DuelBanner {
    std::uint8_t kind = 0;
    std::int32_t team = 0;
    std::uint32_t serial = 0;
};
struct DuelCandidate {
    std::string key;
    std::string name;
    bool self = false;
};

DuelState ReadDuel();
DuelBanner ReadDuelBanner();
std::vector<DuelCandidate> DuelCandidates();
/// Proposes a duel; an empty list is a duel without teams.
void ProposeDuel(std::vector<std::pair<std::string, std::int32_t>> teams);
void CancelDuel();

struct DuelAsk {
    std::uint32_t id = 0;
    std::string challenger;
};
struct DuelNotice {
    std::int32_t kind = 0;
    std::int32_t team = 0;
    std::string name;
};
/// The duel question waiting for the local player's answer, none when none waits.
std::optional<DuelAsk> DuelAskNow();
/// The team split of a duel question: the asked player's team and the names per team 1..3.
struct DuelAskTeams {
    std::uint32_t own_team = 0;
    std::vector<std::string> teams[3];
};
std::optional<DuelAskTeams> DuelAskTeamsOf(std::uint32_t id);
/// Answers the waiting question; ignored unless the id is its.
void AnswerDuel(std::uint32_t id, bool accept);
/// Pops the oldest duel notice.
std::optional<DuelNotice> NextDuelNotice();

/// The session's setters (used by the co-op layer and its tests).
void SetDuel(DuelState state);
void SetDuelBanner(DuelBanner banner);
void SetDuelCandidates(std::vector<DuelCandidate> candidates);
void SetDuelAsk(std::optional<DuelAsk> ask, std::optional<DuelAskTeams> teams);
void PostDuelNotice(DuelNotice notice);
/// The last answer given (id, accept), none before the first.
std::optional<std::pair<std::uint32_t, bool>> LastDuelAnswer();
/// The last proposal, none before the first.
std::optional<std::vector<std::pair<std::string, std::int32_t>>> LastDuelProposal();

} // namespace Core::Quillmoor::Coop
