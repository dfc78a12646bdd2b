/*
 * Turns traded items into wire messages and back, tests whether a list may be traded, and words
 * the texts shown about it. Conversion checks nothing, so a list from the wire must pass
 * TradeItemsProblem before its kinds, ids and counts can be relied on. The texts are built on
 * ItemText, which prefers the names in TradeGoods to the one the item brings. Nothing here keeps
 * state between calls.
 */
#include "model/party/trade_items.h"

#include <algorithm>

namespace QuillmoorCoop {

namespace {

// The kind may be any number cast from a message; one outside the enum matches no case and ends at
// the false below.
bool ValidId(const TradeItem& item) {
    switch (item.kind) {
    case TradeItemKind::Echoes:
        return item.id == 0;
    case TradeItemKind::Goods:
        return item.id >= 1 && item.id <= 0x7FFFFF;
    case TradeItemKind::Equipment:
        // The top four bits may be 0, 1, 2 or 8, and the other 28 may not all be set. So
        // 0x10000005 passes, while 0x30000000 and 0x0FFFFFFF fail.
        return (item.id < 0x30000000 || (item.id >= 0x80000000 && item.id <= 0x8FFFFFFF)) &&
               (item.id & 0x0FFFFFFF) != 0x0FFFFFFF;
    }
    return false;
}

bool ValidCount(const TradeItem& item) {
    switch (item.kind) {
    case TradeItemKind::Echoes:
        // The upper limit is also the cap in TradeEchoesPickerFor; change them together.
        return item.count >= 1 && item.count <= 999999999;
    case TradeItemKind::Goods:
        return item.count >= 1 && item.count <= 99;
    case TradeItemKind::Equipment:
        return item.count == 1;
    }
    return false;
}

// A known good reads "12 Blood Vials". Any other item uses its own name with the count behind it,
// and leaves the count out when it is 1.
std::string ItemText(const TradeItem& item) {
    if (const TradeGood* good = FindTradeGood(item.kind, item.id)) {
        return TradeCount(item.count) + " " + std::string(item.count == 1 ? good->singular : good->plural);
    }
    std::string text = item.name.empty() ? std::string("an item") : item.name;
    if (item.count != 1) {
        text += " x" + TradeCount(item.count);
    }
    return text;
}

} // namespace

// The pointer leads into a constant table, so it stays valid; null means the good is not known.
const TradeGood* FindTradeGood(TradeItemKind kind, u32 id) {
    const auto it = std::find_if(TradeGoods.begin(), TradeGoods.end(),
                                 [&](const TradeGood& good) { return good.kind == kind && good.id == id; });
    return it == TradeGoods.end() ? nullptr : &*it;
}

qmcoop::TradeItem ToMessage(const TradeItem& item) {
    qmcoop::TradeItem message;
    message.set_kind(static_cast<u32>(item.kind));
    message.set_id(item.id);
    message.set_count(item.count);
    message.set_name(item.name);
    message.set_data(item.data);
    return message;
}

// The kind is cast unchecked, and an unknown number is kept until ValidId turns it down.
TradeItem TradeItemOf(const qmcoop::TradeItem& message) {
    return {static_cast<TradeItemKind>(message.kind()), message.id(), message.count(), message.name(), message.data()};
}

std::vector<TradeItem> TradeItemsOf(const google::protobuf::RepeatedPtrField<qmcoop::TradeItem>& messages) {
    std::vector<TradeItem> items;
    items.reserve(messages.size());
    for (const qmcoop::TradeItem& message : messages) {
        items.push_back(TradeItemOf(message));
    }
    return items;
}

// Replaces what the field held, so filling the same message twice does not double the list.
void PutTradeItems(const std::vector<TradeItem>& items, google::protobuf::RepeatedPtrField<qmcoop::TradeItem>* messages) {
    messages->Clear();
    for (const TradeItem& item : items) {
        *messages->Add() = ToMessage(item);
    }
}

std::optional<std::string> TradeItemsProblem(const std::vector<TradeItem>& items, bool allow_empty) {
    if (items.empty()) {
        return allow_empty ? std::nullopt : std::optional<std::string>("nothing offered");
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TradeItem& item = items[i];
        if (!ValidId(item)) {
            return "not an item the game has";
        }
        if (!ValidCount(item)) {
            return "too many or none";
        }
        if (item.name.size() > kTradeItemNameMax || item.data.size() > kTradeItemDataMax) {
            return "an item too long to say";
        }
        // Looks only at earlier items, which tests each pair once. Count and name are left out:
        // two stacks of the same good are a repeat even with different counts, while two pieces of
        // equipment with the same id but different data are not.
        for (std::size_t j = 0; j < i; ++j) {
            if (items[j].kind == item.kind && items[j].id == item.id && items[j].data == item.data) {
                return "an item twice";
            }
        }
    }
    return std::nullopt;
}

std::string TradeCount(u64 count) {
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, itself included, are a multiple of
        // three: 1234567 gets one at 6 and at 3 left, giving 1,234,567. The test for 0 keeps
        // 123456 from starting with a comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

std::string TradeItemsText(const std::vector<TradeItem>& items) {
    std::string text;
    for (const TradeItem& item : items) {
        if (!text.empty()) {
            text += ", ";
        }
        text += ItemText(item);
    }
    return text;
}

std::string TradeAskText(std::string_view from_name, const std::vector<TradeItem>& give,
                         const std::vector<TradeItem>& ask) {
    std::string text = std::string(from_name) + " offers you " + TradeItemsText(give);
    if (!ask.empty()) {
        text += "\nfor " + TradeItemsText(ask);
    }
    return text + ".\nAccept?";
}

std::string TradeGiveQuestion(const TradeItem& item, std::string_view to_name) {
    std::string plural;
    if (const TradeGood* good = FindTradeGood(item.kind, item.id)) {
        plural = good->plural;
    } else {
        plural = item.name.empty() ? std::string("items") : item.name;
    }
    return "Select quantity of " + plural + " to give to " + std::string(to_name) + ".";
}

// Below 100 the step is 1. Above, it grows tenfold until at most 99 whole steps fit: for 12345,
// steps of 10 and 100 give 1234 and 123, and 1000 gives 12, so the steps are 1000 and 10000. The
// cap holds the step to 10000000, so the big step still fits 32 bits.
TradeEchoesPicker TradeEchoesPickerFor(u32 held) {
    u32 step = 1;
    if (held >= 100) {
        const u32 capped = std::min<u32>(held, 999999999);
        step = 10;
        while (capped / step > 99) {
            step *= 10;
        }
    }
    return {step, step * 10};
}

std::string TradeGiveEchoesQuestion(u32 held, std::string_view to_name) {
    return "Give Blood Echoes to " + std::string(to_name) + " (you hold " + TradeCount(held) + ").\nUp/Down: " +
           TradeCount(TradeEchoesPickerFor(held).step) + " at a time, up to all of them.";
}

std::string TradeNoticeText(const TradeNotice& notice) {
    const std::string items = TradeItemsText(notice.items);
    // "It" only for a single item with a count of 1; several items or a larger count take "They".
    const std::string back = notice.items.size() == 1 && notice.items[0].count == 1 ? "It was returned to you."
                                                                                      : "They were returned to you.";
    switch (notice.kind) {
    case TradeNotice::Accepted:
        return notice.name + " accepted your " + items + ".";
    case TradeNotice::Declined:
        return notice.name + " declined your " + items + ".\n" + back;
    case TradeNotice::Expired:
        return notice.name + " did not answer your offer of " + items + ".\n" + back;
    case TradeNotice::Refused:
        return "Could not offer " + notice.name + " " + items + ": " + notice.text + ".\n" + back;
    // Only the Echoes in the list are named. A trade that brought none gives an empty text, which
    // means no notice is shown.
    case TradeNotice::Received: {
        std::vector<TradeItem> echoes;
        std::copy_if(notice.items.begin(), notice.items.end(), std::back_inserter(echoes),
                     [](const TradeItem& item) { return item.kind == TradeItemKind::Echoes; });
        if (echoes.empty()) {
            return {};
        }
        return "Received " + TradeItemsText(echoes) + " from " + notice.name + ".";
    }
    // GivenBack ends here, as does any number outside the enum, since `kind` is a plain u32.
    default:
        return {};
    }
}

// Relies on the trade bodies having consecutive numbers from offer to granted. A trade body added
// outside that range would not be recognised; an envelope with no body has case 0 and is not one.
bool IsTradeMessage(const qmcoop::Envelope& envelope) {
    const int body = static_cast<int>(envelope.body_case());
    return body >= qmcoop::Envelope::kTradeOffer && body <= qmcoop::Envelope::kTradeGranted;
}

} // namespace QuillmoorCoop
