/*
 * Carries a trade from offer to settlement: Offer files it in `opens` or refuses it, and Answer,
 * Cancel or Expire takes it out again. The calls that act on trades return a Result whose sends
 * the caller must deliver, and whose `changed` tells that a fresh Stored is due. Items leave the
 * desk only through Grant, which also files them in `pending` until Granted names their id. One
 * counter, `next_id`, numbers trades and grants alike, so an id is not used for both. Restore
 * rebuilds both tables and moves the counter past the ids it loads.
 */
#include "model/party/trade_desk.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace QuillmoorCoop {

namespace {

// Indexed by the number of a TradeState, so the order must follow that enum; the empty first entry
// stands for None.
constexpr std::array<std::string_view, 7> kStateNames{"", "open", "accepted", "declined", "expired", "refused",
                                                      "withdrawn"};

qmcoop::Envelope ClosedEnvelope(u64 trade_id) {
    qmcoop::Envelope envelope;
    envelope.mutable_trade_closed()->set_trade(trade_id);
    return envelope;
}

} // namespace

std::string_view TradeStateName(u32 state) {
    return state < kStateNames.size() ? kStateNames[state] : std::string_view{};
}

// The envelope goes out now and a copy stays under the receiver's name, which is what Resume sends
// again. An empty list uses no id and makes no message. A gift relies on this: its empty ask makes
// the second Grant in Answer do nothing.
void TradeDesk::Grant(Result& result, std::string_view to, u64 trade_id, std::string_view from_id,
                      std::string_view from_name, const std::vector<TradeItem>& items, TradeGrantReason reason) {
    if (items.empty()) {
        return;
    }
    qmcoop::TradeGrant grant;
    grant.set_grant(next_id++);
    grant.set_trade(trade_id);
    grant.set_from(std::string(from_id));
    grant.set_from_name(std::string(from_name));
    PutTradeItems(items, grant.mutable_items());
    grant.set_reason(static_cast<u32>(reason));

    qmcoop::Envelope envelope;
    *envelope.mutable_trade_grant() = grant;
    // The envelope has its own copy by now. std::move is only a cast, and the id in the index is
    // read before the assignment empties the grant.
    pending[std::string(to)][grant.grant()] = std::move(grant);
    result.sends.push_back({std::string(to), std::move(envelope)});
    result.log.push_back("trade " + std::to_string(trade_id) + ": " + TradeItemsText(items) +
                         (reason == TradeGrantReason::GivenBack ? " back to " : " to ") + std::string(to));
    result.changed = true;
}

// Goes to the member who made the offer. It carries that member's own offer number beside the
// desk's trade id, so that the two can be matched.
void TradeDesk::Status(Result& result, const Open& open, u64 trade_id, TradeState state,
                       std::string_view text) const {
    qmcoop::Envelope envelope;
    qmcoop::TradeStatus* status = envelope.mutable_trade_status();
    status->set_offer(open.offer_id);
    status->set_trade(trade_id);
    status->set_state(static_cast<u32>(state));
    status->set_text(std::string(text));
    result.sends.push_back({open.from, std::move(envelope)});
}

qmcoop::Envelope TradeDesk::AskOf(u64 trade_id, const Open& open, s64 now) const {
    qmcoop::Envelope envelope;
    qmcoop::TradeAsk* ask = envelope.mutable_trade_ask();
    ask->set_trade(trade_id);
    ask->set_from(open.from);
    ask->set_from_name(open.from_name);
    PutTradeItems(open.give, ask->mutable_given());
    PutTradeItems(open.ask, ask->mutable_wanted());
    // Sends the time left instead of the deadline, so the receiver needs no shared clock. With a
    // deadline of 60000 and `now` at 45000 it is 15000; a trade past its deadline that Expire has
    // not yet closed gives 0, not a huge unsigned number.
    ask->set_time_left_ms(static_cast<u32>(std::clamp<s64>(open.expires_at - now, 0, UINT32_MAX)));
    return envelope;
}

// The way out for a trade that is not exchanged: declined, expired or withdrawn. Both members are
// told and the escrow goes back to the giver. An id that is no longer open does nothing, so a
// trade can't be paid back twice.
void TradeDesk::Close(Result& result, u64 trade_id, TradeState state) {
    const auto it = opens.find(trade_id);
    if (it == opens.end()) {
        return;
    }
    // Moved out before the erase, because the messages and the grant below still need its names
    // and items.
    const Open open = std::move(it->second);
    opens.erase(it);
    Status(result, open, trade_id, state, {});
    result.sends.push_back({open.to, ClosedEnvelope(trade_id)});
    result.log.push_back("trade " + std::to_string(trade_id) + " from " + open.from + " to " + open.to + ": " +
                         std::string(TradeStateName(static_cast<u32>(state))));
    Grant(result, open.from, trade_id, open.to, open.to_name, open.give, TradeGrantReason::GivenBack);
    result.changed = true;
}

// Opens a trade or refuses it with the first problem found. Both ways use up a trade id and set
// `changed`. The later tests run only while there is no problem yet, so their order decides which
// reason the giver reads.
TradeDesk::Result TradeDesk::Offer(std::string_view from, const qmcoop::TradeOffer& offer,
                                   const std::set<std::string>& online, s64 now) {
    Result result;
    Open open{std::string(from),     offer.from_name(),         offer.to(),     offer.to_name(), offer.offer(),
              TradeItemsOf(offer.given()), TradeItemsOf(offer.wanted()), now + kTradeAnswerMs};

    std::optional<std::string> problem = TradeItemsProblem(open.give, false);
    if (!problem) {
        // The ask may be empty, which makes the offer a gift; the given list may not.
        problem = TradeItemsProblem(open.ask, true);
    }
    // Equipment can be given but not asked for in return.
    if (!problem && std::any_of(open.ask.begin(), open.ask.end(),
                                [](const TradeItem& item) { return item.kind == TradeItemKind::Equipment; })) {
        problem = "an item asked for";
    }
    if (!problem && open.to == open.from) {
        problem = "an offer to oneself";
    }
    if (!problem && !online.contains(open.to)) {
        problem = "the other member is not online";
    }
    // Counts the giver's trades still open: with four of them a fifth offer is refused, and a
    // place is free again once one is closed or accepted.
    if (!problem && std::count_if(opens.begin(), opens.end(), [&](const auto& entry) {
                        return entry.second.from == open.from;
                    }) >= static_cast<std::ptrdiff_t>(kTradeOpenOffersMax)) {
        problem = "too many open offers";
    }

    // Taken before the outcome is known, since a refusal also names a trade in its status and its
    // grant.
    const u64 id = next_id++;
    if (problem) {
        Status(result, open, id, TradeState::Refused, *problem);
        result.log.push_back("trade " + std::to_string(id) + " from " + open.from + " refused: " + *problem);
        // The desk was handed these items with the offer, so a refusal must return them. If
        // nothing was offered, no grant is made.
        Grant(result, open.from, id, open.to, open.to_name, open.give, TradeGrantReason::GivenBack);
        result.changed = true;
        return result;
    }

    Status(result, open, id, TradeState::Open, {});
    // The ask is built from `open` here because the entry is moved into `opens` further down.
    result.sends.push_back({open.to, AskOf(id, open, now)});
    std::string line = "trade " + std::to_string(id) + ": " + open.from + " offers " + open.to + " " +
                       TradeItemsText(open.give);
    if (!open.ask.empty()) {
        line += " for " + TradeItemsText(open.ask);
    }
    result.log.push_back(std::move(line));
    opens[id] = std::move(open);
    result.changed = true;
    return result;
}

// Only the member who was asked can settle an open trade. An answer from anyone else, or to a
// trade already gone, falls through to the end and leaves `opens` untouched.
TradeDesk::Result TradeDesk::Answer(std::string_view from, const qmcoop::TradeAnswer& answer) {
    Result result;
    const std::vector<TradeItem> items = TradeItemsOf(answer.items());
    const u64 id = answer.trade();
    const auto it = opens.find(id);
    if (it != opens.end() && it->second.to == from) {
        if (!answer.accept()) {
            // The match is exact: order, counts, names and data bytes must equal the ask. If 3
            // vials were asked for and 2 come, the 2 go back to the sender and the trade closes as
            // declined.
            Close(result, id, TradeState::Declined);
        } else if (items == it->second.ask) {
            // Erasing ends the life of `it`, so the trade is moved out first and everything below
            // uses the copy.
            const Open open = std::move(it->second);
            opens.erase(it);
            Status(result, open, id, TradeState::Accepted, {});
            result.log.push_back("trade " + std::to_string(id) + " from " + open.from + " to " + open.to +
                                 ": accepted");
            Grant(result, open.to, id, open.from, open.from_name, open.give, TradeGrantReason::Trade);
            Grant(result, open.from, id, open.to, open.to_name, open.ask, TradeGrantReason::Trade);
            result.changed = true;
        } else {
            Grant(result, from, id, {}, {}, items, TradeGrantReason::GivenBack);
            Close(result, id, TradeState::Declined);
        }
        return result;
    }
    // An accepting answer brings items with it, and it may arrive after the trade expired or was
    // withdrawn. They are granted back to the sender, who is then told that the trade is closed.
    if (answer.accept()) {
        Grant(result, from, id, {}, {}, items, TradeGrantReason::GivenBack);
    }
    result.sends.push_back({std::string(from), ClosedEnvelope(id)});
    return result;
}

// Only the giver can withdraw. A cancel that arrives after the trade was settled gives an empty
// result.
TradeDesk::Result TradeDesk::Cancel(std::string_view from, u64 trade_id) {
    Result result;
    const auto it = opens.find(trade_id);
    if (it != opens.end() && it->second.from == from) {
        Close(result, trade_id, TradeState::Withdrawn);
    }
    return result;
}

// Ends the resending of one grant. A repeated or unknown acknowledgement changes nothing, and a
// member's entry is dropped along with its last grant.
TradeDesk::Result TradeDesk::Granted(std::string_view member, u64 grant_id) {
    Result result;
    const auto it = pending.find(member);
    if (it != pending.end() && it->second.erase(grant_id) != 0) {
        if (it->second.empty()) {
            pending.erase(it);
        }
        result.changed = true;
    }
    return result;
}

TradeDesk::Result TradeDesk::Expire(s64 now) {
    Result result;
    // The ids are collected first because Close erases from `opens`, which would break a loop
    // still walking it. A trade is due at its deadline, not after it: one offered at 0 closes at
    // 60000.
    std::vector<u64> due;
    for (const auto& [id, open] : opens) {
        if (now >= open.expires_at) {
            due.push_back(id);
        }
    }
    for (const u64 id : due) {
        Close(result, id, TradeState::Expired);
    }
    return result;
}

// Changes nothing in the desk, so `changed` stays false. Grants keep their first ids, by which the
// receiver can tell one it has already applied.
TradeDesk::Result TradeDesk::Resume(std::string_view member, s64 now) {
    Result result;
    if (const auto it = pending.find(member); it != pending.end()) {
        for (const auto& [id, grant] : it->second) {
            qmcoop::Envelope envelope;
            *envelope.mutable_trade_grant() = grant;
            result.sends.push_back({std::string(member), std::move(envelope)});
        }
    }
    for (const auto& [id, open] : opens) {
        if (open.to == member) {
            result.sends.push_back({std::string(member), AskOf(id, open, now)});
        }
    }
    return result;
}

u64 TradeDesk::PendingGrants() const {
    u64 count = 0;
    for (const auto& [member, grants] : pending) {
        count += grants.size();
    }
    return count;
}

qmcoop::StoredTrades TradeDesk::Stored() const {
    qmcoop::StoredTrades stored;
    stored.set_next_id(next_id);
    for (const auto& [id, open] : opens) {
        qmcoop::StoredTrade* trade = stored.add_trades();
        trade->set_id(id);
        trade->set_from(open.from);
        trade->set_from_name(open.from_name);
        trade->set_to(open.to);
        trade->set_offer(open.offer_id);
        PutTradeItems(open.give, trade->mutable_given());
        PutTradeItems(open.ask, trade->mutable_wanted());
        trade->set_deadline(open.expires_at);
        trade->set_to_name(open.to_name);
    }
    for (const auto& [member, grants] : pending) {
        for (const auto& [id, grant] : grants) {
            qmcoop::StoredGrant* kept = stored.add_grants();
            kept->set_member(member);
            *kept->mutable_grant() = grant;
        }
    }
    return stored;
}

void TradeDesk::Restore(const qmcoop::StoredTrades& stored, s64 now) {
    // Id 0 means no trade to the members, so an empty store starts the counter at 1.
    next_id = stored.next_id() == 0 ? 1 : stored.next_id();
    opens.clear();
    pending.clear();
    for (const qmcoop::StoredTrade& trade : stored.trades()) {
        opens[trade.id()] = Open{trade.from(),
                                 trade.from_name(),
                                 trade.to(),
                                 trade.to_name(),
                                 trade.offer(),
                                 TradeItemsOf(trade.given()),
                                 TradeItemsOf(trade.wanted()),
                                 now + kTradeAnswerMs};
        // Keeps new ids clear of loaded ones even if the stored counter lags: with a counter of 5
        // and a trade 9, the next id is 10. The grants below do the same.
        next_id = std::max(next_id, trade.id() + 1);
    }
    for (const qmcoop::StoredGrant& kept : stored.grants()) {
        pending[kept.member()][kept.grant().grant()] = kept.grant();
        next_id = std::max(next_id, kept.grant().grant() + 1);
    }
}

} // namespace QuillmoorCoop
