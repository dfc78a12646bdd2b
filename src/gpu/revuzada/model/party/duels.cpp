/*
 * Turns duel states into this player's role, timers and one-shot news, and works out what a duel
 * leaves to restore. DuelFollower::Take drops a stale state, otherwise stores and mends it,
 * derives the role, starts the timers and then compares the old role with the new one. The query
 * methods read that kept state and role, so they answer for the last state taken. The free
 * functions keep nothing and work on their arguments alone.
 */
#include "model/party/duels.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Core::Quillmoor {

namespace {

using Stage = qmcoop::DuelState_Stage;

// At these stages no duel is under way, so a new one may be proposed and a state with any duel
// number replaces the kept one.
bool Settled(Stage stage) {
    return stage == qmcoop::DuelState::STAGE_NONE || stage == qmcoop::DuelState::OVER;
}

// Asked and Accepted don't count: a player is in the duel from the countdown on. The `began` and
// `ended` news are the crossings of this line.
bool InDuelRole(DuelRole role) {
    return role == DuelRole::CountingDown || role == DuelRole::Fighting || role == DuelRole::Out;
}

DuelRole RoleIn(const qmcoop::DuelState& state, std::string_view me) {
    const qmcoop::Duelist* mine = FindDuelist(state, me);
    // Answer 2 takes the player out like someone who isn't listed, and 1 means accepted. Any other
    // answer gives a role only while the stage is ASKING.
    if (mine == nullptr || mine->answer() == 2) {
        return DuelRole::None;
    }
    const bool accepted = mine->answer() == 1;
    switch (state.stage()) {
    case qmcoop::DuelState::ASKING:
        return accepted ? DuelRole::Accepted : DuelRole::Asked;
    case qmcoop::DuelState::COUNTDOWN:
        return accepted ? DuelRole::CountingDown : DuelRole::None;
    case qmcoop::DuelState::FIGHTING:
        if (!accepted) {
            return DuelRole::None;
        }
        return mine->out() ? DuelRole::Out : DuelRole::Fighting;
    default:
        return DuelRole::None;
    }
}

/// Clamps what the service may send out of range; the number of values changed.
u32 MendState(qmcoop::DuelState& state) {
    u32 odd = 0;
    // A length of 0x80000000 or more is negative as s32. Left alone, it would put the countdown's
    // end more than 24 days ahead.
    if (static_cast<s32>(state.countdown_ms()) < 0) {
        state.set_countdown_ms(0);
        ++odd;
    }
    // Foes compares team numbers in duels without teams too, so there they are left as sent.
    if (state.teams()) {
        for (qmcoop::Duelist& duelist : *state.mutable_duelists()) {
            if (duelist.team() < 1 || duelist.team() > 3) {
                duelist.set_team(0);
                ++odd;
            }
        }
    }
    return odd;
}

} // namespace

const qmcoop::Duelist* FindDuelist(const qmcoop::DuelState& state, std::string_view member) {
    for (const qmcoop::Duelist& duelist : state.duelists()) {
        if (duelist.member() == member) {
            return &duelist;
        }
    }
    return nullptr;
}

DuelNews DuelFollower::Take(const qmcoop::DuelState& incoming, std::string_view me, s64 now_ms) {
    DuelNews news;
    news.refused = incoming.refused();
    // An equal number passes, since later stages of the same duel carry it. While duel 7 is being
    // fought, a state of duel 6 yields only its refusal.
    if (!Settled(state_.stage()) && incoming.duel() < state_.duel()) {
        return news;
    }
    // Must be read before the role is replaced below, because the news is the difference between
    // the two.
    const DuelRole old = role_;
    me_ = std::string(me);
    state_ = incoming;
    state_.clear_refused();
    news.odd_values = MendState(state_);
    role_ = RoleIn(state_, me_);

    // The timers belong to one duel number and are set once for it, so a repeated state can't push
    // them back: a first COUNTDOWN at 1000 with 5000 ms left ends at 6000, and another at 2000
    // leaves that as it is.
    if (state_.duel() != timers_duel_) {
        timers_duel_ = state_.duel();
        countdown_end_.reset();
        fight_start_.reset();
    }
    if (state_.stage() == qmcoop::DuelState::COUNTDOWN && !countdown_end_) {
        countdown_end_ = now_ms + static_cast<s64>(state_.countdown_ms());
    }
    if (state_.stage() == qmcoop::DuelState::FIGHTING && !fight_start_) {
        fight_start_ = now_ms;
    }

    news.asked = old != DuelRole::Asked && role_ == DuelRole::Asked;
    news.began = InDuelRole(role_) && !InDuelRole(old);
    news.fighting = old != DuelRole::Fighting && role_ == DuelRole::Fighting;
    news.out = old != DuelRole::Out && role_ == DuelRole::Out;
    news.ended = InDuelRole(old) && !InDuelRole(role_);
    // A player who is Out is still in the duel, so a team's win reaches its fallen members too. An
    // ending other than WON reports neither won nor lost.
    if (news.ended && state_.stage() == qmcoop::DuelState::OVER && state_.end() == qmcoop::DuelState::WON) {
        const qmcoop::Duelist* mine = FindDuelist(state_, me_);
        const qmcoop::Duelist* winner = FindDuelist(state_, state_.winner());
        news.won = mine != nullptr && winner != nullptr && mine->team() == winner->team();
        news.lost = !news.won;
    }
    return news;
}

std::optional<u32> DuelFollower::AskedDuel() const {
    if (role_ != DuelRole::Asked) {
        return std::nullopt;
    }
    return state_.duel();
}

std::optional<u32> DuelFollower::InDuel() const {
    if (!InDuelRole(role_)) {
        return std::nullopt;
    }
    return state_.duel();
}

bool DuelFollower::MayPropose() const {
    return Settled(state_.stage());
}

std::vector<std::string> DuelFollower::Foes() const {
    std::vector<std::string> foes;
    const qmcoop::Duelist* mine = FindDuelist(state_, me_);
    if (mine == nullptr || role_ != DuelRole::Fighting) {
        return foes;
    }
    for (const qmcoop::Duelist& duelist : state_.duelists()) {
        // The own name is tested as well as the team, in case this player is listed again under
        // another team.
        if (duelist.answer() == 1 && !duelist.out() && duelist.team() != mine->team() &&
            std::find(foes.begin(), foes.end(), duelist.member()) == foes.end() && duelist.member() != me_) {
            foes.push_back(duelist.member());
        }
    }
    return foes;
}

std::optional<u32> DuelTeamWon(const qmcoop::DuelState& state, std::string_view me) {
    if (!state.teams() || state.stage() != qmcoop::DuelState::OVER || state.end() != qmcoop::DuelState::WON) {
        return std::nullopt;
    }
    const qmcoop::Duelist* mine = FindDuelist(state, me);
    const qmcoop::Duelist* winner = FindDuelist(state, state.winner());
    // There is no earlier role to go by here, so the answer shows whether the player took part;
    // one who never accepted gets no result.
    if (mine == nullptr || mine->answer() != 1 || winner == nullptr) {
        return std::nullopt;
    }
    return winner->team();
}

std::optional<int> DuelHpBack(int kept_hp, int hp_now, int max_hp) {
    // The target is at least 1, so a player kept at 0 HP comes back with 1. Kept 900 with a
    // maximum of 700 gives 700.
    const int target = kept_hp <= 0 ? 1 : std::min(kept_hp, std::max(max_hp, 1));
    if (target == hp_now) {
        return std::nullopt;
    }
    return target;
}

std::vector<HeldGoods> DuelGoodsGiveBack(std::span<const HeldGoods> before, std::span<const HeldGoods> now) {
    const auto total = [](std::span<const HeldGoods> list, s32 goods) {
        s64 sum = 0;
        for (const HeldGoods& entry : list) {
            if (entry.goods == goods && entry.count > 0) {
                sum += entry.count;
            }
        }
        return sum;
    };
    std::vector<HeldGoods> back;
    for (const HeldGoods& entry : before) {
        // The totals cover every entry of an id, so a later entry of the same goods would give the
        // same amount back again.
        if (std::any_of(back.begin(), back.end(), [&](const HeldGoods& b) { return b.goods == entry.goods; })) {
            continue;
        }
        const s64 spent = total(before, entry.goods) - total(now, entry.goods);
        if (spent > 0) {
            back.push_back({entry.goods, static_cast<s32>(std::min<s64>(spent, 0x7FFFFFFF))});
        }
    }
    return back;
}

DuelCountdown DuelCountdownAt(std::optional<s64> countdown_end, std::optional<s64> fight_start, s64 now_ms) {
    if (!countdown_end) {
        return {};
    }
    const s64 left = *countdown_end - now_ms;
    if (left > 0 && !fight_start) {
        DuelCountdown countdown;
        countdown.shown = true;
        // Rounds up, so 2001 ms left shows 3 and the last millisecond still shows 1. Longer
        // countdowns stay at 9 until under nine seconds are left.
        countdown.seconds = static_cast<u32>(std::min<s64>((left + 999) / 1000, 9));
        // Negative while more than 3000 ms are left, which the clamp turns into an empty bar; 1500
        // ms left gives 0.5.
        countdown.bar = std::clamp(1.0f - static_cast<float>(left) / static_cast<float>(kDuelBarMs), 0.0f, 1.0f);
        return countdown;
    }
    // The flash runs from the real fight start when known. Without it the planned end serves, so
    // the banner doesn't wait for the FIGHTING state.
    const s64 reference = fight_start ? *fight_start : *countdown_end;
    if (now_ms - reference < kDuelFightFlashMs) {
        return {true, 0, 1.0f, true};
    }
    return {};
}

std::vector<int> DuelAilmentsToEnd(std::span<const int> effects_before, std::span<const int> effects_now) {
    std::vector<int> end;
    for (const int id : effects_now) {
        // The binary search needs DuelAilmentEffects in ascending order, so a new id has to go in
        // at its sorted place.
        if (std::binary_search(DuelAilmentEffects.begin(), DuelAilmentEffects.end(), id) &&
            std::find(effects_before.begin(), effects_before.end(), id) == effects_before.end() &&
            std::find(end.begin(), end.end(), id) == end.end()) {
            end.push_back(id);
        }
    }
    return end;
}

std::vector<u32> DuelFoeBodies(std::span<const DuelBody> bodies, std::span<const DuelMemberAt> members,
                               std::span<const std::string> foes) {
    std::vector<u32> handles;
    if (foes.empty()) {
        return handles;
    }
    const auto is_foe = [&](const std::string& member) {
        return std::find(foes.begin(), foes.end(), member) != foes.end();
    };
    // Without member positions, or when each listed member is a foe, there is nobody to tell the
    // foes apart from, so the bodies all count.
    if (members.empty() || std::all_of(members.begin(), members.end(),
                                       [&](const DuelMemberAt& m) { return is_foe(m.member); })) {
        for (const DuelBody& body : bodies) {
            handles.push_back(body.handle);
        }
        return handles;
    }
    std::vector<std::tuple<double, std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        for (std::size_t j = 0; j < members.size(); ++j) {
            const double d = std::hypot(static_cast<double>(bodies[i].x) - members[j].x,
                                        static_cast<double>(bodies[i].y) - members[j].y,
                                        static_cast<double>(bodies[i].z) - members[j].z);
            if (d <= 8.0) {
                pairs.emplace_back(d, i, j);
            }
        }
    }
    // The closest pair is settled first, and equal distances go to the lower body index, then the
    // lower member index. Members who aren't foes take part too: a friend at distance 1 claims a
    // body even if a foe stands at distance 3, which keeps that body out of the result.
    std::sort(pairs.begin(), pairs.end());
    std::vector<bool> body_done(bodies.size(), false);
    std::vector<bool> member_done(members.size(), false);
    for (const auto& [d, i, j] : pairs) {
        if (body_done[i] || member_done[j]) {
            continue;
        }
        body_done[i] = true;
        member_done[j] = true;
        if (is_foe(members[j].member)) {
            handles.push_back(bodies[i].handle);
        }
    }
    return handles;
}

} // namespace Core::Quillmoor
