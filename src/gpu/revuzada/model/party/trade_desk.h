#pragma once

// The arbiter of trades between party members: it holds what an offer gives
// in escrow, asks the other member, and hands the items out as grants only
// when the answer matches; everything it held goes back to its owner
// otherwise. Grants stay pending until their receiver acknowledges them and
// are sent again whenever that member comes back. In play the co-op server is
// this arbiter; the desk is the same rule set as a plain value, driven by
// whoever arbitrates: no clock, no thread, times are the caller's steady
// milliseconds. An arbiter begins with `Restore` (or sets `next_id` to 1),
// since members take trade id 0 for no trade.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/party/trade_items.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace QuillmoorCoop {

enum class TradeState : u32 {
    None = 0,
    Open = 1,
    Accepted = 2,
    Declined = 3,
    Expired = 4,
    Refused = 5,
    Withdrawn = 6,
};
/// The name the desk logs: "open" .. "withdrawn"; empty for any other value.
std::string_view TradeStateName(u32 state);

enum class TradeGrantReason : u32 {
    Trade = 0,    ///< a trade's items
    GivenBack = 1, ///< items given back
};

/// How long an asked member has to answer.
inline constexpr s64 kTradeAnswerMs = 60000;
/// Most open offers of one member.
inline constexpr std::size_t kTradeOpenOffersMax = 4;

class TradeDesk {
public:
    struct Open {
        std::string from;
        std::string from_name;
        std::string to;
        std::string to_name;
        u32 offer_id = 0;
        std::vector<TradeItem> give; ///< held in escrow
        std::vector<TradeItem> ask;
        s64 expires_at = 0;

        bool operator==(const Open&) const = default;
    };

    struct Send {
        std::string to;
        qmcoop::Envelope envelope;
    };

    struct Result {
        std::vector<Send> sends; ///< in the order made
        std::vector<std::string> log;
        bool changed = false; ///< a store made before is out of date
    };

    Result Offer(std::string_view from, const qmcoop::TradeOffer& offer, const std::set<std::string>& online,
                 s64 now);
    Result Answer(std::string_view from, const qmcoop::TradeAnswer& answer);
    Result Cancel(std::string_view from, u64 trade_id);
    Result Granted(std::string_view member, u64 grant_id);
    Result Expire(s64 now);
    /// The member's pending grants again, then the asks of open trades to it.
    Result Resume(std::string_view member, s64 now);

    u64 PendingGrants() const;
    qmcoop::StoredTrades Stored() const;
    /// Reopened trades get a fresh minute from `now`.
    void Restore(const qmcoop::StoredTrades& stored, s64 now);

    u64 next_id = 0; ///< the next trade id and grant id (one counter)
    std::map<u64, Open> opens;
    std::map<std::string, std::map<u64, qmcoop::TradeGrant>, std::less<>> pending;

private:
    void Grant(Result& result, std::string_view to, u64 trade_id, std::string_view from_id,
               std::string_view from_name, const std::vector<TradeItem>& items, TradeGrantReason reason);
    void Status(Result& result, const Open& open, u64 trade_id, TradeState state, std::string_view text) const;
    qmcoop::Envelope AskOf(u64 trade_id, const Open& open, s64 now) const;
    void Close(Result& result, u64 trade_id, TradeState state);
};

} // namespace QuillmoorCoop
