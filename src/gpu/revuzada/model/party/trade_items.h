#pragma once

// What both sides of a trade share: the traded thing, its wire message, the
// rules a list of items must pass before it is traded (with the reason texts
// the arbiter sends back), and every text of the trade menu and its notices.
// Pure functions.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace QuillmoorCoop {

enum class TradeItemKind : u32 {
    Echoes = 1,    ///< Blood Echoes; id 0
    Goods = 2,     ///< stackable goods
    Equipment = 3, ///< a single item; the id's top four bits are its category
};

struct TradeItem {
    TradeItemKind kind{};
    u32 id = 0;
    u32 count = 0;
    std::string name; ///< as the giver's game names it
    std::string data; ///< the item's own state bytes; may be empty

    bool operator==(const TradeItem&) const = default;
};

struct TradeGood {
    TradeItemKind kind{};
    u32 id = 0;
    std::string_view singular;
    std::string_view plural;
};

/// The goods whose names this library knows.
inline constexpr std::array<TradeGood, 3> TradeGoods{{
    {TradeItemKind::Echoes, 0, "Blood Echoes", "Blood Echoes"},
    {TradeItemKind::Goods, 1000, "Blood Vial", "Blood Vials"},
    {TradeItemKind::Goods, 900, "Quicksilver Bullet", "Quicksilver Bullets"},
}};

/// Most bytes of an item's name and of its data.
inline constexpr std::size_t kTradeItemNameMax = 96;
inline constexpr std::size_t kTradeItemDataMax = 1024;

const TradeGood* FindTradeGood(TradeItemKind kind, u32 id);

qmcoop::TradeItem ToMessage(const TradeItem& item);
TradeItem TradeItemOf(const qmcoop::TradeItem& message);
std::vector<TradeItem> TradeItemsOf(const google::protobuf::RepeatedPtrField<qmcoop::TradeItem>& messages);
void PutTradeItems(const std::vector<TradeItem>& items, google::protobuf::RepeatedPtrField<qmcoop::TradeItem>* messages);

/// Why the list may not be traded; none when it may. The first failing item
/// and test decide.
std::optional<std::string> TradeItemsProblem(const std::vector<TradeItem>& items, bool allow_empty);

/// Decimal with a comma between groups of three digits (1,000).
std::string TradeCount(u64 count);
/// The items' texts joined by ", " (1,000 Blood Echoes, 1 Blood Vial, N x12).
std::string TradeItemsText(const std::vector<TradeItem>& items);
std::string TradeAskText(std::string_view from_name, const std::vector<TradeItem>& give,
                         const std::vector<TradeItem>& ask);
std::string TradeGiveQuestion(const TradeItem& item, std::string_view to_name);

struct TradeEchoesPicker {
    u32 step = 1;
    u32 big_step = 10;

    bool operator==(const TradeEchoesPicker&) const = default;
};
/// Steps that reach any holding in at most 99 presses of the small step.
TradeEchoesPicker TradeEchoesPickerFor(u32 held);
std::string TradeGiveEchoesQuestion(u32 held, std::string_view to_name);

/// A member's trade notice, as the trade client queues it.
struct TradeNotice {
    enum Kind : u32 {
        Accepted = 0,
        Declined = 1,
        Expired = 2,
        Refused = 3,
        Received = 4,
        GivenBack = 5,
    };
    u32 kind = Accepted;
    std::string name; ///< the partner's display name
    std::vector<TradeItem> items;
    std::string text; ///< the arbiter's reason, for Refused

    bool operator==(const TradeNotice&) const = default;
};
/// The notice's text; empty for a notice that is not shown.
std::string TradeNoticeText(const TradeNotice& notice);

/// The envelope's body is one of the trade bodies 27 to 34.
bool IsTradeMessage(const qmcoop::Envelope& envelope);

} // namespace QuillmoorCoop
