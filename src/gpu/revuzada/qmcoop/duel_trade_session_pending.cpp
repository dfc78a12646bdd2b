// Least forms of the session's duel state: what the setters last stored,
// under one lock. The session's duels replace this file.

#include <deque>
#include <mutex>

#include "qmcoop/duel_trade_session.h"

namespace Core::Quillmoor::Coop {
namespace {
// Keeps one process-wide record of the duel state behind a single mutex. The setters overwrite a
// field and the readers hand out copies, so a caller never holds a reference into shared state.
// Notices are the exception: they queue up and each read takes one out. A question links three
// calls: SetDuelAsk stores it, DuelAskTeamsOf and AnswerDuel accept only its id, and an accepted
// answer clears it and becomes what LastDuelAnswer returns.
struct DuelTradeStandIn {
    std::mutex mutex;
    DuelState duel;
    DuelBanner banner;
    std::vector<DuelCandidate> candidates;
    std::optional<std::vector<std::pair<std::string, std::int32_t>>> proposal;
    std::optional<DuelAsk> ask;
    std::optional<DuelAskTeams> ask_teams;
    std::deque<DuelNotice> notices;
    std::optional<std::pair<std::uint32_t, bool>> answer;
};
// The function-local static is built on the first call, and the language makes that construction
// thread-safe, so no start-up order is needed.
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
    // AnswerDuel clears the question but leaves its teams stored; this test keeps those old teams
    // from being returned.
    if (!DuelTrade().ask || DuelTrade().ask->id != id) {
        return std::nullopt;
    }
    return DuelTrade().ask_teams;
}
void AnswerDuel(std::uint32_t id, bool accept) {
    std::scoped_lock lock{DuelTrade().mutex};
    if (DuelTrade().ask && DuelTrade().ask->id == id) {
        DuelTrade().answer = std::make_pair(id, accept);
        // With the question gone, a second answer with the same id is ignored: after (7, true), a
        // call with (7, false) leaves (7, true) recorded.
        DuelTrade().ask.reset();
    }
}
std::optional<DuelNotice> NextDuelNotice() {
    std::scoped_lock lock{DuelTrade().mutex};
    if (DuelTrade().notices.empty()) {
        return std::nullopt;
    }
    // Moved out first, because pop_front destroys the element.
    DuelNotice notice = std::move(DuelTrade().notices.front());
    DuelTrade().notices.pop_front();
    return notice;
}
void SetDuelAsk(std::optional<DuelAsk> ask, std::optional<DuelAskTeams> teams) {
    // Question and teams change under one lock, so no reader can pair a new id with the previous
    // teams.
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
std::optional<std::vector<std::pair<std::string, std::int32_t>>> LastDuelProposal() {
    std::scoped_lock lock{DuelTrade().mutex};
    return DuelTrade().proposal;
}
} // namespace Core::Quillmoor::Coop
