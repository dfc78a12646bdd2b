/*
 * Keeps one duel as a single state message and answers a request either with that whole state for
 * everybody or with a copy that carries a refusal text for the asker alone. Take moves the state
 * from asking to the countdown or the end and handles defeats and cancels, while the fight starts
 * only in Tick, so the owner has to keep calling it. Both get the time from the caller and must
 * share one clock, since Take stores the countdown's end that Tick compares. A finished duel stays
 * in place with its number until a valid proposal replaces it.
 */
#include "coop_session/duel_desk.h"

#include <algorithm>
#include <set>

namespace SessionTest {

bool DuelDesk::Running() const {
    return state_.stage() != qmcoop::DuelState::STAGE_NONE && state_.stage() != qmcoop::DuelState::OVER;
}

DuelDesk::Out DuelDesk::Refuse(const std::string& to, const std::string& text) const {
    // The text is set on a copy of the state, so state_ never holds a refusal and the next
    // Changed() does not repeat it.
    Out out{state_, to};
    out.state.set_refused(text);
    return out;
}

std::vector<DuelDesk::Out> DuelDesk::Changed() {
    return {Out{state_, std::nullopt}};
}

std::vector<DuelDesk::Out> DuelDesk::Take(const std::string& from, const qmcoop::DuelRequest& request,
                                          std::int64_t now) {
    qmcoop::Duelist* mine = nullptr;
    // Stays null when the sender is not in the duel; accept, decline and defeated are then
    // refused.
    for (qmcoop::Duelist& duelist : *state_.mutable_duelists()) {
        if (duelist.member() == from) {
            mine = &duelist;
            break;
        }
    }
    switch (request.action()) {
    case qmcoop::DuelRequest::PROPOSE: {
        if (Running()) {
            return {Refuse(from, "a duel is under way")};
        }
        // Built aside and moved in only after the size check, so a refused proposal leaves the
        // last state and the next number untouched.
        qmcoop::DuelState next;
        next.set_duel(next_duel_);
        next.set_stage(qmcoop::DuelState::ASKING);
        next.set_proposer(from);
        next.set_map(request.map());
        next.set_countdown_ms(countdown_ms);
        if (request.picks().empty()) {
            // Counts up before use: the first two members on the map, in name order, get teams 101
            // and 102.
            std::uint32_t team = 100;
            for (const auto& [member, map] : maps) {
                if (map == request.map()) {
                    qmcoop::Duelist* d = next.add_duelists();
                    d->set_member(member);
                    d->set_team(++team);
                    d->set_answer(member == from ? 1 : 0);
                }
            }
        } else {
            next.set_teams(true);
            for (const qmcoop::DuelPick& pick : request.picks()) {
                qmcoop::Duelist* d = next.add_duelists();
                d->set_member(pick.member());
                d->set_team(pick.team());
                d->set_answer(pick.member() == from ? 1 : 0);
            }
        }
        if (next.duelists_size() < 2) {
            return {Refuse(from, "nobody to duel here")};
        }
        ++next_duel_;
        state_ = std::move(next);
        return Changed();
    }
    case qmcoop::DuelRequest::ACCEPT:
    case qmcoop::DuelRequest::DECLINE:
        if (request.duel() != state_.duel() || state_.stage() != qmcoop::DuelState::ASKING || mine == nullptr) {
            return {Refuse(from, "no such question")};
        }
        // Answer codes: 0 still open, 1 accepted, 2 declined. The answer must be stored before
        // AllAnswered reads the list.
        mine->set_answer(request.action() == qmcoop::DuelRequest::ACCEPT ? 1 : 2);
        AllAnswered(now);
        return Changed();
    case qmcoop::DuelRequest::CANCEL:
        if (request.duel() != state_.duel() || !Running()) {
            return {Refuse(from, "no duel to cancel")};
        }
        state_.set_stage(qmcoop::DuelState::OVER);
        state_.set_end(qmcoop::DuelState::CANCELLED);
        state_.set_ended_by(from);
        return Changed();
    case qmcoop::DuelRequest::DEFEATED:
        if (request.duel() != state_.duel() || state_.stage() != qmcoop::DuelState::FIGHTING || mine == nullptr) {
            return {Refuse(from, "not fighting")};
        }
        mine->set_out(true);
        OneSideLeft();
        return Changed();
    default:
        return {};
    }
}

std::vector<DuelDesk::Out> DuelDesk::Tick(std::int64_t now) {
    if (state_.stage() == qmcoop::DuelState::COUNTDOWN && now >= countdown_end_) {
        state_.set_stage(qmcoop::DuelState::FIGHTING);
        return Changed();
    }
    return {};
}

void DuelDesk::AllAnswered(std::int64_t now) {
    std::set<std::uint32_t> sides;
    for (const qmcoop::Duelist& duelist : state_.duelists()) {
        if (duelist.answer() != 1 && duelist.answer() != 2) {
            return;
        }
        if (duelist.answer() == 1) {
            sides.insert(duelist.team());
        }
    }
    // Counts sides, not members: with team 101 accepting and 102 declining, one side is left and
    // the duel is over before it began.
    if (sides.size() >= 2) {
        state_.set_stage(qmcoop::DuelState::COUNTDOWN);
        // Answered at 5000 with a 10000 ms countdown, the fight starts at the first Tick at 15000
        // or later.
        countdown_end_ = now + countdown_ms;
        return;
    }
    state_.set_stage(qmcoop::DuelState::OVER);
    state_.set_end(state_.teams() ? qmcoop::DuelState::ONE_TEAM : qmcoop::DuelState::DECLINED);
}

void DuelDesk::OneSideLeft() {
    std::set<std::uint32_t> sides;
    std::string standing;
    for (const qmcoop::Duelist& duelist : state_.duelists()) {
        if (duelist.answer() == 1 && !duelist.out()) {
            sides.insert(duelist.team());
            // Keeps the last fighter listed, so in a team duel the winner is one member who stands
            // for the team.
            standing = duelist.member();
        }
    }
    if (sides.size() <= 1) {
        state_.set_stage(qmcoop::DuelState::OVER);
        state_.set_end(qmcoop::DuelState::WON);
        state_.set_winner(standing);
    }
}

} // namespace SessionTest
