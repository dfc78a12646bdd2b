/*
 * Keeps this game's side of item trades: offers it has sent, asks waiting for its answer, grants
 * it has taken and notices to show. Nothing is sent from here; calls return envelopes for the
 * owner to send, and Take works in those that arrive. An offer is known by a local number until an
 * Open status brings its trade id, which Cancel needs; another status ends it. Grant ids are
 * remembered, so a repeated grant hands out its items once.
 */
#include "model/party/trade_client.h"

#include <algorithm>

#include "model/party/trade_desk.h"

namespace QuillmoorCoop {

namespace {

void DropAsks(std::vector<qmcoop::TradeAsk>& asks, u64 trade_id) {
    std::erase_if(asks, [&](const qmcoop::TradeAsk& ask) { return ask.trade() == trade_id; });
}

} // namespace

qmcoop::Envelope TradeClient::Offer(std::string_view to, std::string_view to_name, std::string_view from_name,
                                    const std::vector<TradeItem>& give, const std::vector<TradeItem>& ask) {
    const u32 number = next_offer++;
    qmcoop::Envelope envelope;
    qmcoop::TradeOffer* offer = envelope.mutable_trade_offer();
    offer->set_offer(number);
    offer->set_to(std::string(to));
    offer->set_from_name(std::string(from_name));
    PutTradeItems(give, offer->mutable_given());
    PutTradeItems(ask, offer->mutable_wanted());
    offer->set_to_name(std::string(to_name));
    // The name and items are kept for the notice that the closing status raises; trade id 0 marks
    // an offer that has had no Open status yet.
    outgoing[number] = Outgoing{std::string(to_name), give, 0};
    return envelope;
}

qmcoop::Envelope TradeClient::Answer(u64 trade_id, bool accept, const std::vector<TradeItem>& items) {
    DropAsks(asks, trade_id);
    qmcoop::Envelope envelope;
    qmcoop::TradeAnswer* answer = envelope.mutable_trade_answer();
    answer->set_trade(trade_id);
    answer->set_accept(accept);
    PutTradeItems(items, answer->mutable_items());
    return envelope;
}

std::optional<qmcoop::Envelope> TradeClient::Cancel(u32 offer) {
    const auto it = outgoing.find(offer);
    if (it == outgoing.end() || it->second.trade_id == 0) {
        return std::nullopt;
    }
    qmcoop::Envelope envelope;
    envelope.mutable_trade_cancel()->set_trade(it->second.trade_id);
    // Clearing the id makes a second Cancel return nothing. The entry itself stays, so the final
    // status still finds it and can raise its notice.
    it->second.trade_id = 0;
    return envelope;
}

TradeClient::Taken TradeClient::Take(const qmcoop::Envelope& envelope) {
    Taken taken;
    switch (envelope.body_case()) {
    case qmcoop::Envelope::kTradeStatus: {
        const qmcoop::TradeStatus& status = envelope.trade_status();
        const auto it = outgoing.find(status.offer());
        if (it == outgoing.end()) {
            break;
        }
        if (status.state() == static_cast<u32>(TradeState::Open)) {
            it->second.trade_id = status.trade();
            break;
        }
        // Moved out first, because erase destroys the entry. A state without a case below still
        // ends the offer, but leaves no notice.
        Outgoing offer = std::move(it->second);
        outgoing.erase(it);
        std::optional<u32> kind;
        switch (static_cast<TradeState>(status.state())) {
        case TradeState::Accepted:
            kind = Notice::Accepted;
            break;
        case TradeState::Declined:
            kind = Notice::Declined;
            break;
        case TradeState::Expired:
            kind = Notice::Expired;
            break;
        case TradeState::Refused:
            kind = Notice::Refused;
            break;
        default:
            break;
        }
        if (kind) {
            notices.push_back({*kind, std::move(offer.to_name), std::move(offer.items),
                               *kind == Notice::Refused ? status.text() : std::string()});
        }
        break;
    }
    case qmcoop::Envelope::kTradeAsk: {
        const qmcoop::TradeAsk& ask = envelope.trade_ask();
        // An ask that arrives again while it is still held is not listed twice; the trade id
        // decides.
        if (std::none_of(asks.begin(), asks.end(),
                         [&](const qmcoop::TradeAsk& held) { return held.trade() == ask.trade(); })) {
            asks.push_back(ask);
        }
        break;
    }
    case qmcoop::Envelope::kTradeClosed:
        DropAsks(asks, envelope.trade_closed().trade());
        break;
    case qmcoop::Envelope::kTradeGrant: {
        const qmcoop::TradeGrant& grant = envelope.trade_grant();
        // A grant id seen before adds no items and no notice, yet the reply below still goes out,
        // so a repeated grant is acknowledged too.
        if (grants_taken.insert(grant.grant()).second) {
            std::vector<TradeItem> items = TradeItemsOf(grant.items());
            notices.push_back({grant.reason() == static_cast<u32>(TradeGrantReason::GivenBack) ? Notice::GivenBack
                                                                                                 : Notice::Received,
                               grant.from_name(), items, {}});
            // The notice took a copy, so the items can be moved here.
            taken.grants.push_back(std::move(items));
        }
        qmcoop::Envelope reply;
        reply.mutable_trade_granted()->set_grant(grant.grant());
        taken.replies.push_back(std::move(reply));
        break;
    }
    default:
        break;
    }
    return taken;
}

std::vector<TradeClient::Notice> TradeClient::TakeNotices() {
    return std::exchange(notices, {});
}

void TradeClient::KeepTakenGrants(const std::set<u64>& ids) {
    // Has to run before Take meets these grants, or their items would be handed out again.
    grants_taken.insert(ids.begin(), ids.end());
}

} // namespace QuillmoorCoop
