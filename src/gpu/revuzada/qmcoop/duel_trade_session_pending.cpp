// Least forms of the session's duel and trade state: what the setters last
// stored, under one lock. The session's duels and trades replace this file.

#include <deque>
#include <mutex>

#include "qmcoop/duel_trade_session.h"

namespace Core::Quillmoor::Coop {
namespace {
struct DuelTradeStandIn {
    std::mutex mutex;
    DuelState duel;
    DuelBanner banner;
    std::vector<DuelCandidate> candidates;
    std::optional<std::vector<std::pair<std::string, std::int32_t>>> proposal;
    bool trades_on = false;
    std::vector<std::pair<std::string, std::string>> partners;
    bool can_add = false;
    std::pair<std::uint32_t, std::uint32_t> added{0, 0};
    std::uint32_t offers = 0;
    std::optional<DuelAsk> ask;
    std::optional<DuelAskTeams> ask_teams;
    std::deque<DuelNotice> notices;
    std::optional<std::pair<std::uint32_t, bool>> answer;
};
DuelTradeStandIn& DuelTrade() {
    static DuelTradeStandIn state;
    return state;
}
} // namespace

DuelState ReadDuel() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().duel;
}
DuelBanner ReadDuelBanner() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().banner;
}
std::vector<DuelCandidate> DuelCandidates() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().candidates;
}
void ProposeDuel(std::vector<std::pair<std::string, std::int32_t>> teams) {
    std::scoped_lock lock{DuelTrade().mutex};
    DuelTrade().proposal = std::move(teams);
}
void CancelDuel() {}
std::optional<DuelAsk> DuelAskNow() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().ask;
}
std::optional<DuelAskTeams> DuelAskTeamsOf(std::uint32_t id) {
    std::scoped_lock lock{DuelTrade().mutex};
    if (!DuelTrade().ask || DuelTrade().ask->id != id) {
        return std::nullopt;
    }
    return DuelTrade().ask_teams;
}
void AnswerDuel(std::uint32_t id, bool accept) {
    std::scoped_lock lock{DuelTrade().mutex};
    if (DuelTrade().ask && DuelTrade().ask->id == id) {
        DuelTrade().answer = std::make_pair(id, accept);
        DuelTrade().ask.reset();
    }
}
std::optional<DuelNotice> NextDuelNotice() {
    std::scoped_lock lock{DuelTrade().mutex};
    if (DuelTrade().notices.empty()) {
        return std::nullopt;
    }
    DuelNotice notice = std::move(DuelTrade().notices.front());
    DuelTrade().notices.pop_front();
    return notice;
}
void SetDuelAsk(std::optional<DuelAsk> ask, std::optional<DuelAskTeams> teams) {
    std::scoped_lock lock{DuelTrade().mutex};
    DuelTrade().ask = std::move(ask);
    DuelTrade().ask_teams = std::move(teams);
}
void PostDuelNotice(DuelNotice notice) {
    std::scoped_lock lock{DuelTrade().mutex};
    DuelTrade().notices.push_back(std::move(notice));
}
std::optional<std::pair<std::uint32_t, bool>> LastDuelAnswer() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().answer;
}
bool TradesOn() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().trades_on;
}
std::vector<std::string> TradePartners() {
    std::scoped_lock lock{DuelTrade().mutex};
    std::vector<std::string> keys;
    for (const auto& partner : DuelTrade().partners) {
        keys.push_back(partner.first);
    }
    return keys;
}
std::string TradeName(const std::string& key) {
    std::scoped_lock lock{DuelTrade().mutex};
    for (const auto& partner : DuelTrade().partners) {
        if (partner.first == key) {
            return partner.second;
        }
    }
    return {};
}
bool TradeItemsCanBeAdded() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().can_add;
}
void AddTradeItems(std::uint32_t code, std::uint32_t copies, std::int32_t) {
    std::scoped_lock lock{DuelTrade().mutex};
    DuelTrade().added = {code, copies};
}
std::int32_t OfferTrade(const std::string& partner, std::int32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    std::scoped_lock lock{DuelTrade().mutex};
    if (!DuelTrade().trades_on) {
        return 1;
    }
    for (const auto& known : DuelTrade().partners) {
        if (known.first == partner) {
            ++DuelTrade().offers;
            return 0;
        }
    }
    return 1;
}
std::uint32_t TradeOffersMade() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().offers;
}
void SetDuel(DuelState state) {
    std::scoped_lock lock{DuelTrade().mutex};
    DuelTrade().duel = state;
}
void SetDuelBanner(DuelBanner banner) {
    std::scoped_lock lock{DuelTrade().mutex};
    DuelTrade().banner = banner;
}
void SetDuelCandidates(std::vector<DuelCandidate> candidates) {
    std::scoped_lock lock{DuelTrade().mutex};
    DuelTrade().candidates = std::move(candidates);
}
void SetTrades(bool on, std::vector<std::pair<std::string, std::string>> partners, bool items_can_be_added) {
    std::scoped_lock lock{DuelTrade().mutex};
    DuelTrade().trades_on = on;
    DuelTrade().partners = std::move(partners);
    DuelTrade().can_add = items_can_be_added;
}
std::optional<std::vector<std::pair<std::string, std::int32_t>>> LastDuelProposal() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().proposal;
}
std::pair<std::uint32_t, std::uint32_t> LastTradeItemsAdded() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().added;
}
} // namespace Core::Quillmoor::Coop
