#pragma once

// The co-op session's duel and trade reads and choices, as the qmcoop_ duel
// and trade entries call them. Until the session's duels and trades are
// built, duel_trade_session_pending.cpp holds their least forms: the state
// they read is what the setters below last stored (nothing at start: no
// duel, no banner, no candidate, trading off).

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

bool TradesOn();
std::vector<std::string> TradePartners();
std::string TradeName(const std::string& key);
bool TradeItemsCanBeAdded();
/// A one-item offer to a partner with nothing wanted back; 0 when it went out.
std::int32_t OfferTrade(const std::string& partner, std::int32_t kind, std::uint32_t id, std::uint32_t count,
                        std::uint32_t handle);
/// Adds `copies` separate items of `code` (count 1 each) to the inventory.
void AddTradeItems(std::uint32_t code, std::uint32_t copies, std::int32_t popup);

/// The session's setters (used by the co-op layer and its tests).
void SetDuel(DuelState state);
void SetDuelBanner(DuelBanner banner);
void SetDuelCandidates(std::vector<DuelCandidate> candidates);
void SetDuelAsk(std::optional<DuelAsk> ask, std::optional<DuelAskTeams> teams);
void PostDuelNotice(DuelNotice notice);
/// The last answer given (id, accept), none before the first.
std::optional<std::pair<std::uint32_t, bool>> LastDuelAnswer();
void SetTrades(bool on, std::vector<std::pair<std::string, std::string>> partners, bool items_can_be_added);
/// The last proposal, none before the first.
std::optional<std::vector<std::pair<std::string, std::int32_t>>> LastDuelProposal();
/// How many offers went out.
std::uint32_t TradeOffersMade();
/// The last items added: code and copies (0, 0 before the first).
std::pair<std::uint32_t, std::uint32_t> LastTradeItemsAdded();

} // namespace Core::Quillmoor::Coop
