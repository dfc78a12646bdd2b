#pragma once

// A party member's side of trading: the user's offers, answers and cancels
// become trade envelopes for the arbiter (the co-op server, whose rules are
// `TradeDesk`'s); the arbiter's replies become the items to add to the game,
// the acknowledgements to send back and the notices to show. The caller takes
// the items out of the game before an offer or an accepting answer, and adds
// the granted ones. No clock; nothing is sent by the client itself.
//
// Grants are applied once: the arbiter sends a grant again until it is
// acknowledged, and the ids of the grants taken are remembered. Those ids are
// what makes a resent grant harmless, so they must outlive the program: the
// game side keeps `TakenGrants()` with the save slot whenever it adds granted
// items, and hands them back with `KeepTakenGrants` before the first envelope
// of the next run.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/party/trade_items.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace QuillmoorCoop {

class TradeClient {
public:
    struct Outgoing {
        std::string to_name;
        std::vector<TradeItem> items; ///< what this member gave
        u64 trade_id = 0;             ///< 0 until the arbiter opened the trade

        bool operator==(const Outgoing&) const = default;
    };

    using Notice = TradeNotice;

    struct Taken {
        std::vector<std::vector<TradeItem>> grants; ///< items to add, one list per grant applied
        std::vector<qmcoop::Envelope> replies;      ///< to the arbiter
    };

    qmcoop::Envelope Offer(std::string_view to, std::string_view to_name, std::string_view from_name,
                           const std::vector<TradeItem>& give, const std::vector<TradeItem>& ask);
    qmcoop::Envelope Answer(u64 trade_id, bool accept, const std::vector<TradeItem>& items);
    /// Only while the offer's trade id is known; a second cancel makes nothing.
    std::optional<qmcoop::Envelope> Cancel(u32 offer);
    Taken Take(const qmcoop::Envelope& envelope);
    std::vector<Notice> TakeNotices();

    /// The ids of every grant applied, for the game side to keep.
    const std::set<u64>& TakenGrants() const { return grants_taken; }
    /// Adds ids kept from an earlier run; grants with them are acknowledged
    /// but not applied again.
    void KeepTakenGrants(const std::set<u64>& ids);

    u32 next_offer = 0;
    std::map<u32, Outgoing> outgoing;
    std::vector<qmcoop::TradeAsk> asks;
    std::set<u64> grants_taken;
    std::vector<Notice> notices;
};

} // namespace QuillmoorCoop
