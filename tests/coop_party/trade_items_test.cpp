// Trade items: the validity rules, the wire form and every trade text.

#include <gtest/gtest.h>

#include "model/party/trade_items.h"
#include "party_messages.h"

namespace {

using namespace QuillmoorCoop;

TradeItem Echoes(u32 count) {
    return {TradeItemKind::Echoes, 0, count, "", ""};
}
// Name and data can be set so that the cases for repeated items can vary one at a time.
TradeItem Vials(u32 count, std::string name = "", std::string data = "") {
    return {TradeItemKind::Goods, 1000, count, std::move(name), std::move(data)};
}
TradeItem Gear(u32 id, std::string name = "N", std::string data = "") {
    return {TradeItemKind::Equipment, id, 1, std::move(name), std::move(data)};
}

TEST(TradeItems, ProblemsOfAList) {
    struct Case {
        std::vector<TradeItem> items;
        bool allow_empty;
        // Holds no value when the list is valid.
        std::optional<std::string> problem;
    };
    // Limits are tried from both sides: 999,999,999 echoes pass and one more fails, goods ids end
    // at 8388607, and a name may have 96 characters and data 1024. Two items are the same when
    // kind, id and data agree, so a different name or count does not separate them, but different
    // data does.
    const std::vector<Case> cases = {
        {{}, false, "nothing offered"},
        {{}, true, std::nullopt},
        {{Echoes(1)}, false, std::nullopt},
        {{Echoes(999999999)}, false, std::nullopt},
        {{Echoes(1000000000)}, false, "too many or none"},
        {{Echoes(0)}, false, "too many or none"},
        {{{TradeItemKind::Echoes, 1, 5, "", ""}}, false, "not an item the game has"},
        {{{TradeItemKind::Goods, 0, 1, "", ""}}, false, "not an item the game has"},
        {{{TradeItemKind::Goods, 8388608, 1, "", ""}}, false, "not an item the game has"},
        {{{TradeItemKind::Goods, 8388607, 99, "", ""}}, false, std::nullopt},
        {{Vials(100)}, false, "too many or none"},
        {{Gear(0x0FFFFFFF)}, false, "not an item the game has"},
        {{Gear(0x30000000)}, false, "not an item the game has"},
        {{Gear(0x2FFFFFFE)}, false, std::nullopt},
        {{Gear(0x2FFFFFFF)}, false, "not an item the game has"},
        {{Gear(0x80000000)}, false, std::nullopt},
        {{Gear(0x8FFFFFFE)}, false, std::nullopt},
        {{Gear(0x8FFFFFFF)}, false, "not an item the game has"},
        {{Gear(0x90000000)}, false, "not an item the game has"},
        {{{TradeItemKind::Equipment, 5, 2, "", ""}}, false, "too many or none"},
        {{{static_cast<TradeItemKind>(4), 1, 1, "", ""}}, false, "not an item the game has"},
        {{Gear(5, std::string(97, 'n'))}, false, "an item too long to say"},
        {{Gear(5, std::string(96, 'n'), std::string(1024, 'd'))}, false, std::nullopt},
        {{Gear(5, "N", std::string(1025, 'd'))}, false, "an item too long to say"},
        {{Vials(1), Vials(1)}, false, "an item twice"},
        {{Vials(1, "a", "x"), Vials(3, "b", "x")}, false, "an item twice"},
        {{Vials(1, "a", "x"), Vials(1, "a", "y")}, false, std::nullopt},
        // The first failing item decides, and within an item the id comes first.
        {{Vials(100), {TradeItemKind::Goods, 0, 0, "", ""}}, false, "too many or none"},
        {{{TradeItemKind::Goods, 0, 0, "", ""}}, false, "not an item the game has"},
    };
    // Many cases share a problem text, so the index is needed to find the one that failed.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(TradeItemsProblem(cases[i].items, cases[i].allow_empty), cases[i].problem) << "case " << i;
    }
}

TEST(TradeItems, WireFormKeepsEveryField) {
    // The length 3 is given explicitly because the data begins with a zero byte, where a plain
    // literal would end. It shows that data is carried as raw bytes.
    const std::vector<TradeItem> items = {Echoes(7), Gear(0x80000001, "Saw", std::string("\0\x01\xFF", 3))};
    qmcoop::TradeOffer offer;
    *offer.add_given() = ToMessage(Vials(3));
    // The list already holds vials, and the result must not contain them: PutTradeItems replaces
    // what is there instead of adding to it.
    PutTradeItems(items, offer.mutable_given());
    EXPECT_EQ(TradeItemsOf(offer.given()), items);

    qmcoop::Envelope envelope;
    *envelope.mutable_trade_offer() = offer;
    // Fields with default values are not written, so the echoes show neither id 0 nor empty
    // strings. The equipment id 0x80000001 must come out as 2147483649, not as a negative number.
    EXPECT_EQ(PartyTest::ProtocText(envelope),
              "trade_offer {\n  given {\n    kind: 1\n    count: 7\n  }\n  given {\n    kind: 3\n    id: 2147483649\n"
              "    count: 1\n    name: \"Saw\"\n    data: \"\\000\\001\\377\"\n  }\n}\n");
}

TEST(TradeItems, Texts) {
    // Blood Echoes keep their plural even for 1, while vials and bullets follow the count. Those
    // goods get their wording from the id, even with an empty name; other goods use the name, or
    // "an item" without one, and add "x" and the count above 1.
    const std::vector<std::pair<std::vector<TradeItem>, std::string>> lists = {
        {{}, ""},
        {{Echoes(1234567), Vials(1), Gear(5)}, "1,234,567 Blood Echoes, 1 Blood Vial, N"},
        {{Echoes(1)}, "1 Blood Echoes"},
        {{Echoes(999)}, "999 Blood Echoes"},
        {{Echoes(1000)}, "1,000 Blood Echoes"},
        {{Echoes(999999999)}, "999,999,999 Blood Echoes"},
        {{Vials(3), {TradeItemKind::Goods, 900, 1, "", ""}, {TradeItemKind::Goods, 900, 20, "", ""}},
         "3 Blood Vials, 1 Quicksilver Bullet, 20 Quicksilver Bullets"},
        {{{TradeItemKind::Goods, 77, 12, "N", ""}}, "N x12"},
        {{{TradeItemKind::Goods, 77, 1200, "", ""}}, "an item x1,200"},
        {{{TradeItemKind::Goods, 77, 1, "", ""}}, "an item"},
    };
    for (const auto& [items, text] : lists) {
        EXPECT_EQ(TradeItemsText(items), text);
    }

    // With nothing asked in return, the whole "for" line is left out.
    EXPECT_EQ(TradeAskText("Ana", {Vials(2)}, {}), "Ana offers you 2 Blood Vials.\nAccept?");
    EXPECT_EQ(TradeAskText("Ana", {Gear(5, "Saw")}, {Echoes(1500)}),
              "Ana offers you Saw\nfor 1,500 Blood Echoes.\nAccept?");

    // The question uses the plural although the item's count is 1, because the quantity is still
    // to be chosen.
    EXPECT_EQ(TradeGiveQuestion(Vials(1), "Bo"), "Select quantity of Blood Vials to give to Bo.");
    EXPECT_EQ(TradeGiveQuestion({TradeItemKind::Goods, 77, 1, "Pebble", ""}, "Bo"),
              "Select quantity of Pebble to give to Bo.");
    EXPECT_EQ(TradeGiveQuestion({TradeItemKind::Goods, 77, 1, "", ""}, "Bo"),
              "Select quantity of items to give to Bo.");

    // Holding 12,345 falls in the range with the steps 1,000 and 10,000, and the text names the
    // smaller one.
    EXPECT_EQ(TradeGiveEchoesQuestion(12345, "Bo"),
              "Give Blood Echoes to Bo (you hold 12,345).\nUp/Down: 1,000 at a time, up to all of them.");
}

TEST(TradeItems, EchoesPickerSteps) {
    // The larger step is the highest power of ten not above the amount held, and the smaller is a
    // tenth of it: 999 gives 100 and 10, 1000 gives 1000 and 100. Below 100 the pair stays at 1
    // and 10, and above it stops at 10,000,000 and 100,000,000 even for the largest u32.
    const std::vector<std::pair<u32, TradeEchoesPicker>> cases = {
        {0, {1, 10}},          {99, {1, 10}},         {100, {10, 100}},
        {999, {10, 100}},      {1000, {100, 1000}},   {9999, {100, 1000}},
        {10000, {1000, 10000}}, {999999999, {10000000, 100000000}}, {4294967295u, {10000000, 100000000}},
    };
    for (const auto& [held, picker] : cases) {
        EXPECT_EQ(TradeEchoesPickerFor(held), picker) << held;
    }
}

TEST(TradeItems, NoticeTexts) {
    struct Case {
        TradeNotice notice;
        std::string text;
    };
    // "It" is used for a single piece or a count of 1, "They" for several items, a larger count or
    // echoes. A Received notice mentions only the echoes and is empty without them. GivenBack and
    // the unknown kind 9 also give an empty text.
    const std::vector<Case> cases = {
        {{TradeNotice::Accepted, "Bo", {Vials(2)}, ""}, "Bo accepted your 2 Blood Vials."},
        {{TradeNotice::Declined, "Bo", {Vials(2)}, ""}, "Bo declined your 2 Blood Vials.\nThey were returned to you."},
        {{TradeNotice::Declined, "Bo", {Gear(5, "Saw")}, ""}, "Bo declined your Saw.\nIt was returned to you."},
        {{TradeNotice::Declined, "Bo", {Gear(5, "Saw"), Gear(6, "Axe")}, ""},
         "Bo declined your Saw, Axe.\nThey were returned to you."},
        {{TradeNotice::Expired, "Bo", {Vials(1)}, ""},
         "Bo did not answer your offer of 1 Blood Vial.\nIt was returned to you."},
        {{TradeNotice::Refused, "Bo", {Echoes(5000)}, "the other member is not online"},
         "Could not offer Bo 5,000 Blood Echoes: the other member is not online.\nThey were returned to you."},
        {{TradeNotice::Received, "Bo", {Vials(2), Echoes(1000), Gear(5)}, ""},
         "Received 1,000 Blood Echoes from Bo."},
        {{TradeNotice::Received, "Bo", {Vials(2)}, ""}, ""},
        {{TradeNotice::GivenBack, "Bo", {Echoes(10)}, ""}, ""},
        {{9, "Bo", {Echoes(10)}, ""}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TradeNoticeText(c.notice), c.text);
    }
}

TEST(TradeItems, TradeBodies) {
    // The bodies share one oneof, so each mutable call replaces the one before. That lets a single
    // envelope switch from trade messages to others, and its first state, with no body at all,
    // must not count as a trade.
    qmcoop::Envelope envelope;
    EXPECT_FALSE(IsTradeMessage(envelope));
    envelope.mutable_trade_offer();
    EXPECT_TRUE(IsTradeMessage(envelope));
    envelope.mutable_trade_granted();
    EXPECT_TRUE(IsTradeMessage(envelope));
    envelope.mutable_portrait();
    EXPECT_FALSE(IsTradeMessage(envelope));
    envelope.mutable_team_request();
    EXPECT_FALSE(IsTradeMessage(envelope));
}

} // namespace
