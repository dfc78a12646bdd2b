// The trade desk, the trade client and the exchange between them.

#include <array>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "model/party/trade_client.h"
#include "model/party/trade_desk.h"
#include "party_messages.h"

namespace {
namespace trade_exchange_test {

using namespace QuillmoorCoop;

// Echoes carry id 0, the only id TradeItemsProblem is shown to accept for this kind, and leave
// name and data empty. The texts take the wording from the kind instead.
TradeItem Echoes(u32 count) {
    return {TradeItemKind::Echoes, 0, count, "", ""};
}
TradeItem Vials(u32 count) {
    return {TradeItemKind::Goods, 1000, count, "", ""};
}
// The id goes into data as well, so two pieces with different ids also differ in data. Comparisons
// of items then notice when that field gets lost on the way through the desk.
TradeItem Gear(u32 id, std::string name) {
    return {TradeItemKind::Equipment, id, 1, std::move(name), "d" + std::to_string(id)};
}

// An empty ask makes the offer a gift. The number is the offerer's own count and is unrelated to
// the trade id the desk hands out: statuses carry both, so the tests can tell them apart.
qmcoop::TradeOffer OfferOf(u32 number, const std::string& to, const std::vector<TradeItem>& give,
                           const std::vector<TradeItem>& ask = {}) {
    qmcoop::TradeOffer offer;
    offer.set_offer(number);
    offer.set_to(to);
    offer.set_from_name("name-of-offerer");
    offer.set_to_name("name-of-" + to);
    PutTradeItems(give, offer.mutable_given());
    PutTradeItems(ask, offer.mutable_wanted());
    return offer;
}

// The items are what the answering member hands over with an acceptance. They stay empty when
// declining and when accepting a gift.
qmcoop::TradeAnswer AnswerOf(u64 trade, bool accept, const std::vector<TradeItem>& items = {}) {
    qmcoop::TradeAnswer answer;
    answer.set_trade(trade);
    answer.set_accept(accept);
    PutTradeItems(items, answer.mutable_items());
    return answer;
}

// "to: body" for each send, with the fields that tell the sends apart.
std::vector<std::string> Sends(const TradeDesk::Result& result) {
    std::vector<std::string> lines;
    for (const TradeDesk::Send& send : result.sends) {
        const qmcoop::Envelope& e = send.envelope;
        std::string line = send.to + ": ";
        switch (e.body_case()) {
        case qmcoop::Envelope::kTradeStatus:
            line += "status offer=" + std::to_string(e.trade_status().offer()) + " trade=" +
                    std::to_string(e.trade_status().trade()) + " state=" + std::to_string(e.trade_status().state());
            // The text is quoted only when there is one, so an expected line without quotes also
            // asserts that the status came without a reason.
            if (!e.trade_status().text().empty()) {
                line += " '" + e.trade_status().text() + "'";
            }
            break;
        case qmcoop::Envelope::kTradeAsk:
            line += "ask trade=" + std::to_string(e.trade_ask().trade()) + " from=" + e.trade_ask().from() +
                    " left=" + std::to_string(e.trade_ask().time_left_ms());
            break;
        case qmcoop::Envelope::kTradeClosed:
            line += "closed trade=" + std::to_string(e.trade_closed().trade());
            break;
        case qmcoop::Envelope::kTradeGrant:
            line += "grant " + std::to_string(e.trade_grant().grant()) + " trade=" +
                    std::to_string(e.trade_grant().trade()) + " from=" + e.trade_grant().from() + " reason=" +
                    std::to_string(e.trade_grant().reason()) + " " + TradeItemsText(TradeItemsOf(e.trade_grant().items()));
            break;
        // An unexpected body becomes a line of its own instead of being skipped, so a comparison
        // fails on it and shows its number.
        default:
            line += "body " + std::to_string(e.body_case());
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

using Lines = std::vector<std::string>;

// Restoring an empty store at time 0 leaves next_id at 1. The tests count ids from there, so trade
// 1 is the first offer on every fresh desk.
TradeDesk FreshDesk() {
    TradeDesk desk;
    desk.Restore({}, 0);
    return desk;
}

// Member "d" is left out on purpose: the refusal test uses it as a recipient who is not online.
const std::set<std::string> kOnline{"a", "b", "c"};

// Trades and grants draw ids from one counter: the trade takes 1, and the acceptance makes grants
// 2 and 3. The offerer's status precedes both grants, and the order of sends is part of what is
// compared.
TEST(TradeDesk, OfferOpensAndAcceptanceGrantsBothSides) {
    TradeDesk desk = FreshDesk();
    const TradeDesk::Result offered = desk.Offer("a", OfferOf(0, "b", {Gear(5, "Saw")}, {Echoes(1500)}), kOnline, 100);
    EXPECT_EQ(Sends(offered), (Lines{"a: status offer=0 trade=1 state=1", "b: ask trade=1 from=a left=60000"}));
    EXPECT_EQ(offered.log, (Lines{"trade 1: a offers b Saw for 1,500 Blood Echoes"}));
    EXPECT_TRUE(offered.changed);

    // The answer repeats the asked items exactly. The desk then turns both sides into pending
    // grants, which stay with it until each member acknowledges its own.
    const TradeDesk::Result accepted = desk.Answer("b", AnswerOf(1, true, {Echoes(1500)}));
    EXPECT_EQ(Sends(accepted), (Lines{"a: status offer=0 trade=1 state=2",
                                      "b: grant 2 trade=1 from=a reason=0 Saw",
                                      "a: grant 3 trade=1 from=b reason=0 1,500 Blood Echoes"}));
    EXPECT_EQ(accepted.log,
              (Lines{"trade 1 from a to b: accepted", "trade 1: Saw to b", "trade 1: 1,500 Blood Echoes to a"}));
    EXPECT_TRUE(desk.opens.empty());
    EXPECT_EQ(desk.PendingGrants(), 2u);

    EXPECT_FALSE(desk.Granted("b", 3).changed); // b does not hold grant 3
    EXPECT_TRUE(desk.Granted("b", 2).changed);
    // Acknowledging the last grant of a member also removes that member's entry from pending, so
    // no empty map stays behind.
    EXPECT_EQ(desk.pending.count("b"), 0u);
    EXPECT_EQ(desk.PendingGrants(), 1u);
}

// Each case meets a desk where "a" already has four open offers, the most allowed. Getting another
// reason than "too many open offers" therefore proves that the other check runs earlier.
TEST(TradeDesk, RefusalsInOrderCostATradeIdAndGiveTheItemsBack) {
    struct Case {
        std::string to;
        std::vector<TradeItem> give;
        std::vector<TradeItem> ask;
        std::set<std::string> online;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"b", {}, {Gear(9, "X")}, kOnline, "nothing offered"},
        {"b", {Vials(1)}, {Vials(0)}, kOnline, "too many or none"},
        {"b", {Vials(1)}, {Gear(9, "X")}, kOnline, "an item asked for"},
        {"a", {Vials(1)}, {}, kOnline, "an offer to oneself"},
        {"d", {Vials(1)}, {}, kOnline, "the other member is not online"},
        {"c", {Vials(1)}, {}, {"a", "b"}, "the other member is not online"}, // before too many
        {"c", {Vials(1)}, {}, kOnline, "too many open offers"},
    };
    for (const Case& c : cases) {
        TradeDesk desk = FreshDesk();
        // The four offers take trade ids 1 to 4 and make no grants, so next_id is 5 when the case
        // begins.
        for (u32 i = 0; i < 4; ++i) {
            desk.Offer("a", OfferOf(i, "b", {Echoes(10 + i)}), kOnline, 0);
        }
        const u64 id = desk.next_id;
        // With next_id at 5, the refused offer still uses up trade id 5. If it carried items, they
        // come back as grant 6 and next_id ends at 7; with nothing given it ends at 6.
        const TradeDesk::Result refused = desk.Offer("a", OfferOf(9, c.to, c.give, c.ask), c.online, 0);
        Lines expected{"a: status offer=9 trade=" + std::to_string(id) + " state=5 '" + c.problem + "'"};
        // Every case that gives anything gives one vial, so the returned item can be written out
        // here. Reason 1 marks items coming back, and "from" still names the intended recipient.
        if (!c.give.empty()) {
            expected.push_back("a: grant " + std::to_string(id + 1) + " trade=" + std::to_string(id) + " from=" + c.to +
                               " reason=1 1 Blood Vial");
        }
        EXPECT_EQ(Sends(refused), expected) << c.problem;
        EXPECT_EQ(refused.log.front(), "trade " + std::to_string(id) + " from a refused: " + c.problem);
        // A refused offer takes no place among the open ones, so it does not count towards the
        // limit.
        EXPECT_EQ(desk.opens.size(), 4u);
        EXPECT_EQ(desk.next_id, id + (c.give.empty() ? 1 : 2));
    }

    // With one of the four closed, a fifth opens.
    TradeDesk desk = FreshDesk();
    for (u32 i = 0; i < 4; ++i) {
        desk.Offer("a", OfferOf(i, "b", {Echoes(10 + i)}), kOnline, 0);
    }
    // Cancel takes the desk's trade id, not the offer number: trade 2 is the offer numbered 1. Its
    // echoes go back to "a" as a grant.
    desk.Cancel("a", 2);
    EXPECT_EQ(Sends(desk.Offer("a", OfferOf(4, "c", {Vials(1)}), kOnline, 0)).front(),
              "a: status offer=4 trade=6 state=1"); // the cancel's grant took id 5
}

TEST(TradeDesk, AnswersThatDoNotMatch) {
    TradeDesk desk = FreshDesk();
    // Two items are asked for, so that an answer can hold the right items and still differ in
    // their order.
    desk.Offer("a", OfferOf(3, "b", {Gear(5, "Saw")}, {Echoes(100), Vials(2)}), kOnline, 0);

    // Other order: a mismatch; both sides' items go back, declined.
    const TradeDesk::Result mismatch = desk.Answer("b", AnswerOf(1, true, {Vials(2), Echoes(100)}));
    // The answerer's items return first, as grant 2 with an empty "from", because they were never
    // part of the trade. Then the offer closes as declined, and its own items return as grant 3,
    // naming the recipient who did not take them.
    EXPECT_EQ(Sends(mismatch), (Lines{"b: grant 2 trade=1 from= reason=1 2 Blood Vials, 100 Blood Echoes",
                                      "a: status offer=3 trade=1 state=3", "b: closed trade=1",
                                      "a: grant 3 trade=1 from=b reason=1 Saw"}));
    EXPECT_EQ(mismatch.log, (Lines{"trade 1: 2 Blood Vials, 100 Blood Echoes back to b",
                                   "trade 1 from a to b: declined", "trade 1: Saw back to a"}));

    // An answer to no open trade, or from the wrong member.
    desk.Offer("a", OfferOf(4, "b", {Vials(1)}), kOnline, 0);
    // Ids 1 to 3 are used up, so this trade is number 4, the same as its offer number only by
    // coincidence. "c" is not its recipient: the echoes go back and "c" is told to drop the ask,
    // while the trade itself stays open.
    EXPECT_EQ(Sends(desk.Answer("c", AnswerOf(4, true, {Echoes(5)}))),
              (Lines{"c: grant 5 trade=4 from= reason=1 5 Blood Echoes", "c: closed trade=4"}));
    EXPECT_EQ(Sends(desk.Answer("c", AnswerOf(4, false))), (Lines{"c: closed trade=4"}));
    EXPECT_EQ(Sends(desk.Answer("b", AnswerOf(77, true))), (Lines{"b: closed trade=77"})); // nothing to give back
    // Neither answer from "c" may close a trade meant for "b", or a third member could end other
    // people's offers.
    EXPECT_EQ(desk.opens.count(4), 1u);

    // A gift is accepted with no items; only the offered items are granted.
    EXPECT_EQ(Sends(desk.Answer("b", AnswerOf(4, true))),
              (Lines{"a: status offer=4 trade=4 state=2", "b: grant 6 trade=4 from=a reason=0 1 Blood Vial"}));

    // A cancel from anyone but the offerer changes nothing.
    desk.Offer("a", OfferOf(5, "b", {Vials(1)}), kOnline, 0);
    // The acceptance above took id 6 for its grant, so the new offer is trade 7.
    EXPECT_TRUE(desk.Cancel("b", 7).sends.empty());
    EXPECT_EQ(Sends(desk.Cancel("a", 7)), (Lines{"a: status offer=5 trade=7 state=6", "b: closed trade=7",
                                                  "a: grant 8 trade=7 from=b reason=1 1 Blood Vial"}));
    // The first cancel removed the trade, so repeating it must not return the vial a second time.
    EXPECT_TRUE(desk.Cancel("a", 7).sends.empty());
}

TEST(TradeDesk, ExpiryAndResume) {
    TradeDesk desk = FreshDesk();
    desk.Offer("a", OfferOf(0, "b", {Vials(1)}), kOnline, 1000);
    desk.Offer("c", OfferOf(0, "b", {Vials(2)}), kOnline, 2000);
    // The first offer was made at 1000 and runs for 60000 ms, so it is still open one millisecond
    // before 61000.
    EXPECT_TRUE(desk.Expire(60999).sends.empty());

    // Time left is the deadline minus the time passed in: 61000 - 41000 = 20000 for trade 1 and
    // 62000 - 41000 = 21000 for trade 2.
    EXPECT_EQ(Sends(desk.Resume("b", 41000)),
              (Lines{"b: ask trade=1 from=a left=20000", "b: ask trade=2 from=c left=21000"}));
    // Past the deadline the time left stops at 0 instead of going negative. Resume closes nothing
    // itself: both asks are still sent, and ending trades is left to Expire.
    EXPECT_EQ(Sends(desk.Resume("b", 70000)),
              (Lines{"b: ask trade=1 from=a left=0", "b: ask trade=2 from=c left=0"}));

    // The desk keeps no clock and works with the time each call gives it, so an earlier time than
    // in the last Resume is fine here. Trade 2 runs until 62000 and stays open.
    const TradeDesk::Result expired = desk.Expire(61000); // exactly at the deadline
    EXPECT_EQ(Sends(expired), (Lines{"a: status offer=0 trade=1 state=4", "b: closed trade=1",
                                     "a: grant 3 trade=1 from=b reason=1 1 Blood Vial"}));
    EXPECT_EQ(expired.log[0], "trade 1 from a to b: expired");

    // Pending grants come first, by grant id, then the open asks.
    desk.Offer("b", OfferOf(0, "a", {Echoes(9)}), kOnline, 61000);
    EXPECT_EQ(Sends(desk.Resume("a", 62000)),
              (Lines{"a: grant 3 trade=1 from=b reason=1 1 Blood Vial", "a: ask trade=4 from=b left=59000"}));
}

TEST(TradeDesk, StoredAndRestored) {
    TradeDesk desk = FreshDesk();
    // This offer is trade 1 with its deadline at 500 + 60000 = 60500. The refused one after it
    // takes id 2 and its returned vials id 3, so the store holds one trade and one grant.
    desk.Offer("a", OfferOf(7, "b", {Gear(5, "Saw")}, {Echoes(3)}), kOnline, 500);
    desk.Offer("c", OfferOf(1, "c", {Vials(4)}), kOnline, 500); // refused: a grant back to c
    const qmcoop::StoredTrades stored = desk.Stored();
    ASSERT_EQ(stored.trades_size(), 1);
    EXPECT_EQ(stored.trades(0).deadline(), 60500);
    ASSERT_EQ(stored.grants_size(), 1);
    EXPECT_EQ(stored.grants(0).member(), "c");

    TradeDesk restored;
    // The restore comes well after the stored deadline. Keeping 60500 would expire the offer at
    // once, before its recipient had any chance to answer.
    restored.Restore(stored, 100000);
    EXPECT_EQ(restored.next_id, desk.next_id);
    ASSERT_EQ(restored.opens.count(1), 1u);
    // Copying the old entry and changing only the deadline makes the comparison cover all the
    // other fields that the type's equality looks at.
    TradeDesk::Open open = desk.opens.at(1);
    open.expires_at = 160000; // a fresh minute from the restore
    EXPECT_EQ(restored.opens.at(1), open);
    // Storing again must give the same bytes except for the new deadline. The lambda builds that
    // expected message on the spot from a copy, so the first store stays unchanged.
    EXPECT_EQ(restored.Stored().SerializeAsString(), [&] {
        qmcoop::StoredTrades again = stored;
        again.mutable_trades(0)->set_deadline(160000);
        return again.SerializeAsString();
    }());

    // The restored counter is the largest of 1, the stored next_id and one above the highest id in
    // use. With next_id 5, trade 9 and grant 12 it becomes 13; a stored 20 stays 20. A lower value
    // would hand out an id that is already taken.
    struct Case {
        u64 next_id;
        std::vector<u64> trades;
        std::vector<u64> grants;
        u64 expected;
    };
    const std::vector<Case> cases = {
        {0, {}, {}, 1}, {5, {}, {}, 5}, {0, {7}, {9}, 10}, {5, {9}, {}, 10},
        {5, {9}, {12}, 13}, {20, {9}, {12}, 20}, {0, {3, 3}, {}, 4},
    };
    for (const Case& c : cases) {
        qmcoop::StoredTrades s;
        s.set_next_id(c.next_id);
        for (const u64 id : c.trades) {
            s.add_trades()->set_id(id);
        }
        for (const u64 id : c.grants) {
            qmcoop::StoredGrant* grant = s.add_grants();
            grant->set_member("m");
            grant->mutable_grant()->set_grant(id);
        }
        TradeDesk d;
        d.Restore(s, 0);
        EXPECT_EQ(d.next_id, c.expected);
        // Entries with the same id collapse into one: trades 3 and 3 give a single open trade and
        // next_id 4.
        EXPECT_EQ(d.opens.size(), std::set<u64>(c.trades.begin(), c.trades.end()).size());
    }
}

// The client names its offers by its own numbers from 0 until the desk's status supplies the trade
// id. Both numbers matter below: statuses are matched by offer number, while cancels carry the
// trade id.
TEST(TradeClient, OffersStatusesAsksAndGrants) {
    TradeClient client;
    const qmcoop::Envelope first = client.Offer("b", "Bo", "Ana", {Vials(2)}, {});
    // The first offer number is 0, so field 1 is not on the wire.
    EXPECT_EQ(PartyTest::ProtocText(first),
              "trade_offer {\n  to: \"b\"\n  from_name: \"Ana\"\n  given {\n    kind: 2\n    id: 1000\n    count: 2\n"
              "  }\n  to_name: \"Bo\"\n}\n");
    EXPECT_EQ(client.Offer("c", "Cy", "Ana", {Echoes(5)}, {Vials(1)}).trade_offer().offer(), 1u);

    EXPECT_FALSE(client.Cancel(0)); // no trade id yet
    qmcoop::Envelope status;
    // The offer field is left unset and reads as 0, so this status belongs to the first offer.
    status.mutable_trade_status()->set_state(1);
    status.mutable_trade_status()->set_trade(41);
    client.Take(status);
    EXPECT_EQ(client.outgoing.at(0).trade_id, 41u);
    const std::optional<qmcoop::Envelope> cancel = client.Cancel(0);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->trade_cancel().trade(), 41u);
    // A cancel is sent once per offer. The second call yields nothing even though the offer is
    // still listed.
    EXPECT_FALSE(client.Cancel(0));
    EXPECT_EQ(client.outgoing.count(0), 1u); // until the arbiter closes it

    status.mutable_trade_status()->set_state(6);
    client.Take(status);
    EXPECT_EQ(client.outgoing.count(0), 0u);
    EXPECT_TRUE(client.TakeNotices().empty()); // withdrawn: no notice

    // The same envelope is reused, so trade 41 is still in it. The client must match on offer
    // number 1, which never received a trade id of its own.
    status.mutable_trade_status()->set_offer(1);
    status.mutable_trade_status()->set_state(5);
    status.mutable_trade_status()->set_text("the other member is not online");
    client.Take(status);
    client.Take(status); // the offer is gone: nothing
    const std::vector<TradeClient::Notice> notices = client.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    // The status brings only the reason. The name and the items come from what the client
    // remembered when the offer was made.
    EXPECT_EQ(TradeNoticeText(notices[0]),
              "Could not offer Cy 5 Blood Echoes: the other member is not online.\nThey were returned to you.");
    EXPECT_TRUE(client.TakeNotices().empty());

    qmcoop::Envelope ask;
    ask.mutable_trade_ask()->set_trade(8);
    ask.mutable_trade_ask()->set_time_left_ms(60000);
    client.Take(ask);
    // Resume sends asks again, so the client must recognise one it already has by its trade id.
    // The repeat adds no second entry and leaves the first time left, 60000, in place.
    ask.mutable_trade_ask()->set_time_left_ms(3000);
    client.Take(ask);
    ASSERT_EQ(client.asks.size(), 1u);
    EXPECT_EQ(client.asks[0].time_left_ms(), 60000u);
    qmcoop::Envelope closed;
    closed.mutable_trade_closed()->set_trade(8);
    client.Take(closed);
    EXPECT_TRUE(client.asks.empty());
    // After the closing, the same ask counts as new and is listed again. Answering then removes it
    // without waiting for the desk.
    client.Take(ask);
    EXPECT_EQ(client.Answer(8, false, {}).trade_answer().trade(), 8u);
    EXPECT_TRUE(client.asks.empty());

    qmcoop::Envelope grant;
    grant.mutable_trade_grant()->set_grant(12);
    grant.mutable_trade_grant()->set_from_name("Bo");
    PutTradeItems({Echoes(1000)}, grant.mutable_trade_grant()->mutable_items());
    const TradeClient::Taken once = client.Take(grant);
    const TradeClient::Taken twice = client.Take(grant);
    EXPECT_EQ(once.grants, (std::vector<std::vector<TradeItem>>{{Echoes(1000)}}));
    EXPECT_TRUE(twice.grants.empty());
    // The repeated grant yields no items but is still acknowledged. Without that reply the desk
    // would keep the grant pending and send it at each Resume.
    ASSERT_EQ(twice.replies.size(), 1u);
    EXPECT_EQ(PartyTest::ProtocText(twice.replies[0]), "trade_granted {\n  grant: 12\n}\n");
    const std::vector<TradeClient::Notice> received = client.TakeNotices();
    // Two deliveries of one grant make one notice, so the player is not told twice about the same
    // echoes.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(TradeNoticeText(received[0]), "Received 1,000 Blood Echoes from Bo.");

    // A new run that is handed the kept ids applies the grant no more.
    TradeClient restarted;
    // The ids have to be handed over before the first Take, since a new client has no other way to
    // know that grant 12 was applied.
    restarted.KeepTakenGrants(client.TakenGrants());
    const TradeClient::Taken after = restarted.Take(grant);
    EXPECT_TRUE(after.grants.empty());
    EXPECT_EQ(after.replies.size(), 1u);
}

// One desk and three members over a link that drops what goes to an absent
// member: members leave and come back (the desk resends grants and asks, so
// grants arrive twice), a member's game restarts with the taken grant ids
// kept with its save, and the desk is stored and restored mid-run. Items and
// echoes are counted throughout: nothing is made or lost, and every grant is
// applied once.
class TradeSimulation {
public:
    using Key = std::tuple<u32, u32, std::string>; // kind, id, data
    using Inventory = std::map<Key, u64>;

    // The members start with equal amounts, and their equipment ids do not overlap: "a" has
    // 0x80000000 to 0x80000003, "b" starts at 0x80000010 and "c" at 0x80000020. Each piece
    // therefore exists once in the whole simulation.
    explicit TradeSimulation(u32 seed) : random_(seed) {
        desk_.Restore({}, 0);
        const std::vector<std::string> names{"a", "b", "c"};
        for (std::size_t m = 0; m < names.size(); ++m) {
            Member& member = members_[names[m]];
            // KeyOf ignores the count, so the 1 only fills the field; the amount held is the value
            // stored.
            member.inventory[KeyOf(Echoes(1))] = 50000;
            member.inventory[KeyOf(Vials(1))] = 40;
            for (u32 g = 0; g < 4; ++g) {
                const u32 id = 0x80000000u + static_cast<u32>(m) * 16 + g;
                member.inventory[KeyOf(Gear(id, "gear"))] = 1;
            }
        }
        initial_ = Totals();
    }

    void Run(int steps) {
        for (int step = 0; step < steps; ++step) {
            // Time moves about two seconds a step on average, so an unanswered offer lasts for
            // about thirty steps. Expire runs before the action because Answer and Cancel take no
            // time and cannot tell that a trade is overdue.
            now_ += Pick(0, 4000);
            Deliver(desk_.Expire(now_));
            const u32 action = Pick(0, 99);
            const std::string who = std::string(1, static_cast<char>('a' + Pick(0, 2)));
            Member& member = members_[who];
            if (!member.online) {
                if (action < 30) {
                    Return(who);
                }
                continue;
            }
            // Of 100 values, 35 make an offer, 25 answer, 5 cancel, 7 leave, 3 prepare a restart
            // and 2 restore the desk. The remaining 23 only let time pass.
            if (action < 35) {
                MakeOffer(who);
            } else if (action < 60) {
                AnswerAsk(who);
            } else if (action < 65) {
                CancelOffer(who);
            } else if (action < 72) {
                member.online = false;
            } else if (action < 75) {
                member.crash_next = true;
            } else if (action < 77) {
                const qmcoop::StoredTrades stored = desk_.Stored();
                // The desk is replaced before the restore, so whatever the store does not carry is
                // really gone. Online members are then resumed and may get asks and grants they
                // already know, which their clients have to absorb.
                desk_ = TradeDesk{};
                desk_.Restore(stored, now_);
                ++desk_restores;
                for (auto& [name, m] : members_) {
                    if (m.online) {
                        Deliver(desk_.Resume(name, now_));
                    }
                }
            }
            CheckTotals();
        }
        // Everyone comes back, every trade runs out, every grant is delivered.
        for (auto& [name, m] : members_) {
            // A prepared restart must be cleared first, or the closing deliveries could send the
            // member offline again and leave a grant unacknowledged.
            m.crash_next = false;
            if (!m.online) {
                Return(name);
            }
        }
        // One second more than an offer's lifetime puts every open trade past its deadline. All
        // members are online by now, so the returned items arrive and are acknowledged.
        now_ += 61000;
        Deliver(desk_.Expire(now_));
        for (auto& [name, m] : members_) {
            Deliver(desk_.Resume(name, now_));
        }
        CheckTotals();
        EXPECT_TRUE(desk_.opens.empty());
        EXPECT_EQ(desk_.PendingGrants(), 0u);
        for (const auto& [key, count] : initial_) {
            if (std::get<0>(key) != static_cast<u32>(TradeItemKind::Equipment)) {
                continue;
            }
            // With nothing left at the desk, each piece of equipment must be in exactly one
            // inventory. An entry with count 0 remains after giving a piece away and does not make
            // its member a holder.
            int holders = 0;
            for (const auto& [name, m] : members_) {
                const auto it = m.inventory.find(key);
                if (it != m.inventory.end() && it->second != 0) {
                    EXPECT_EQ(it->second, 1u) << name;
                    ++holders;
                }
            }
            EXPECT_EQ(holders, 1);
        }
    }

    // Counted when sent, so a status lost on its way to an absent member is included.
    std::array<u64, 7> states{}; ///< statuses seen, by state
    u64 grants_resent = 0;
    u64 restarts = 0;
    u64 desk_restores = 0;

private:
    struct Member {
        TradeClient client;
        Inventory inventory;
        bool online = true;
        bool crash_next = false;
    };

    // The name is left out because it is only for display. Items that differ in name alone count
    // as the same stock.
    static Key KeyOf(const TradeItem& item) {
        return {static_cast<u32>(item.kind), item.id, item.data};
    }

    // Both ends are included, so Pick(0, 2) has three outcomes.
    u32 Pick(u32 low, u32 high) { return std::uniform_int_distribution<u32>(low, high)(random_); }

    // Items can be in three places: an inventory, the given side of an open trade, or a pending
    // grant. The asked side of an open trade is not counted, because its items are still in the
    // answering member's inventory.
    Inventory Totals() const {
        Inventory totals;
        for (const auto& [name, m] : members_) {
            for (const auto& [key, count] : m.inventory) {
                totals[key] += count;
            }
        }
        const auto add = [&](const std::vector<TradeItem>& items) {
            for (const TradeItem& item : items) {
                totals[KeyOf(item)] += item.count;
            }
        };
        for (const auto& [id, open] : desk_.opens) {
            add(open.give);
        }
        for (const auto& [member, grants] : desk_.pending) {
            for (const auto& [id, grant] : grants) {
                // A grant whose acknowledgement was lost is still pending although its items are
                // already in an inventory. Counting both would show items twice after a member's
                // restart.
                if (!applied_.contains(id)) {
                    add(TradeItemsOf(grant.items()));
                }
            }
        }
        // A count of 0 means the same as a missing key, but comparing two maps would tell them
        // apart.
        std::erase_if(totals, [](const auto& entry) { return entry.second == 0; });
        return totals;
    }

    // The fatal assertion leaves only this function, so Run carries on after a mismatch. The time
    // in the message shows when it was seen.
    void CheckTotals() { ASSERT_EQ(Totals(), initial_) << "at " << now_; }

    // Takes the items out of the member's game; false when it lacks any.
    bool TakeOut(Member& member, const std::vector<TradeItem>& items) {
        // Amounts are summed by key before anything is taken, since a list may name an item twice:
        // 3 and 3 out of 5 must fail. Checking all keys first means that a failure removes
        // nothing.
        Inventory need;
        for (const TradeItem& item : items) {
            need[KeyOf(item)] += item.count;
        }
        for (const auto& [key, count] : need) {
            if (member.inventory[key] < count) {
                return false;
            }
        }
        for (const auto& [key, count] : need) {
            member.inventory[key] -= count;
        }
        return true;
    }

    std::vector<TradeItem> SomeItemsOf(const Member& member, u32 most) {
        std::vector<TradeItem> items;
        for (const auto& [key, count] : member.inventory) {
            // Each stack held has one chance in three. The result can be empty, and MakeOffer then
            // drops the offer.
            if (count == 0 || Pick(0, 2) != 0 || items.size() >= most) {
                continue;
            }
            const auto& [kind, id, data] = key;
            // The caps are the largest counts TradeItemsProblem accepts for each kind. A member
            // with 120 vials offers at most 99, one with 40 at most 40. Taking the minimum before
            // the cast also keeps a large 64-bit count from being cut off.
            const u32 cap = kind == 1 ? 999999999u : kind == 2 ? 99u : 1u;
            const u32 n = Pick(1, static_cast<u32>(std::min<u64>(count, cap)));
            items.push_back({static_cast<TradeItemKind>(kind), id, n, kind == 3 ? "gear" : "", data});
        }
        return items;
    }

    void MakeOffer(const std::string& who) {
        Member& member = members_[who];
        // The recipient may be the offerer or an absent member, which is how the desk's refusals
        // come up during a run.
        const std::string to = std::string(1, static_cast<char>('a' + Pick(0, 2)));
        std::vector<TradeItem> give = SomeItemsOf(member, 3);
        // The list is checked before the items leave the inventory. After that the desk must
        // account for them, and a refusal brings them back as a grant.
        if (TradeItemsProblem(give, false) || !TakeOut(member, give)) {
            return;
        }
        std::vector<TradeItem> ask;
        const u32 wish = Pick(0, 9);
        // Four in ten offers ask for echoes, two for vials and echoes, one for equipment, and
        // three are gifts. The asks with two items are what allows an answer in the wrong order.
        if (wish < 4) {
            ask.push_back(Echoes(Pick(1, 3000)));
        } else if (wish < 6) {
            ask = {Vials(Pick(1, 5)), Echoes(Pick(1, 500))};
        } else if (wish == 6) {
            ask.push_back(Gear(0x80000000u, "gear")); // refused: equipment cannot be asked for
        }
        std::set<std::string> online;
        for (const auto& [name, m] : members_) {
            if (m.online) {
                online.insert(name);
            }
        }
        const qmcoop::Envelope offer = member.client.Offer(to, "name-" + to, "name-" + who, give, ask);
        Deliver(desk_.Offer(who, offer.trade_offer(), online, now_));
    }

    void AnswerAsk(const std::string& who) {
        Member& member = members_[who];
        if (member.client.asks.empty()) {
            return;
        }
        // This is a copy because the client's Answer removes the entry from asks.
        const qmcoop::TradeAsk ask = member.client.asks[Pick(0, static_cast<u32>(member.client.asks.size() - 1))];
        std::vector<TradeItem> items = TradeItemsOf(ask.wanted());
        const u32 choice = Pick(0, 9);
        // Values 0 to 6 accept, with 5 and 6 spoiling the items where possible, and 7 to 9
        // decline. A spoiled answer still takes real items out, so the desk must give exactly
        // those back.
        bool accept = choice < 7;
        if (choice == 5 && items.size() > 1) {
            std::reverse(items.begin(), items.end()); // a mismatch
        } else if (choice == 6 && !items.empty()) {
            items[0].count = items[0].count > 1 ? items[0].count - 1 : items[0].count; // perhaps a mismatch
        }
        // A member who cannot pay declines instead. Nothing was taken in that case, and the answer
        // goes out without items.
        if (accept && !TakeOut(member, items)) {
            accept = false;
        }
        const qmcoop::Envelope answer = member.client.Answer(ask.trade(), accept, accept ? items : std::vector<TradeItem>{});
        Deliver(desk_.Answer(who, answer.trade_answer()));
    }

    void CancelOffer(const std::string& who) {
        Member& member = members_[who];
        for (const auto& [number, outgoing] : member.client.outgoing) {
            if (const std::optional<qmcoop::Envelope> cancel = member.client.Cancel(number)) {
                Deliver(desk_.Cancel(who, cancel->trade_cancel().trade()));
                // Leaving right after the delivery is necessary: the desk's status makes the
                // client erase this entry from outgoing, the map being looped over.
                return;
            }
        }
    }

    void Return(const std::string& who) {
        // The member must count as online before the delivery, or Deliver would drop everything
        // Resume sends.
        members_[who].online = true;
        const TradeDesk::Result result = desk_.Resume(who, now_);
        for (const TradeDesk::Send& send : result.sends) {
            grants_resent += send.envelope.has_trade_grant();
        }
        Deliver(result);
    }

    void Deliver(const TradeDesk::Result& result) {
        for (const TradeDesk::Send& send : result.sends) {
            if (send.envelope.has_trade_status()) {
                ++states[std::min<u32>(send.envelope.trade_status().state(), 6)];
            }
            Member& member = members_[send.to];
            if (!member.online) {
                continue; // lost: the desk resends grants and asks on return
            }
            // Items reach the inventory before the desk hears of it. If the order were reversed, a
            // stop in between would lose them, whereas a repeated grant is caught by its id.
            const TradeClient::Taken taken = member.client.Take(send.envelope);
            for (const std::vector<TradeItem>& items : taken.grants) {
                for (const TradeItem& item : items) {
                    member.inventory[KeyOf(item)] += item.count;
                }
            }
            if (send.envelope.has_trade_grant() && !taken.grants.empty()) {
                const u64 id = send.envelope.trade_grant().grant();
                // The set lives outside the clients, so it also catches a grant applied again
                // after a restart.
                ASSERT_TRUE(applied_.insert(id).second) << "grant " << id << " applied twice";
            }
            if (member.crash_next && !taken.grants.empty()) {
                // The game saved the items and the taken ids with its slot,
                // then stopped before the acknowledgement went out.
                member.crash_next = false;
                member.online = false;
                // The ids are copied out before the client is replaced. Its offers and asks are
                // lost with it, while the inventory stays as saved. Skipping the replies leaves
                // the grant pending, and the desk sends it again on the member's return.
                const std::set<u64> kept = member.client.TakenGrants();
                member.client = TradeClient{};
                member.client.KeepTakenGrants(kept);
                ++restarts;
                continue;
            }
            for (const qmcoop::Envelope& reply : taken.replies) {
                desk_.Granted(send.to, reply.trade_granted().grant());
            }
        }
    }

    // One seed gives the same run each time with the same standard library, so a failing seed can
    // be repeated.
    std::mt19937 random_;
    s64 now_ = 0;
    TradeDesk desk_;
    std::map<std::string, Member> members_;
    // Ids of grants whose items are in an inventory. Totals reads it to skip those still pending
    // at the desk.
    std::set<u64> applied_;
    Inventory initial_;
};

TEST(TradeExchange, SeededSimulationConservesEveryItem) {
    std::array<u64, 7> states{};
    u64 resent = 0;
    u64 restarts = 0;
    u64 restores = 0;
    for (u32 seed = 1; seed <= 24; ++seed) {
        // Names the seed in any failure reported from inside the run, including those in helper
        // functions.
        SCOPED_TRACE("seed " + std::to_string(seed));
        TradeSimulation simulation(seed);
        simulation.Run(600);
        for (std::size_t i = 0; i < states.size(); ++i) {
            states[i] += simulation.states[i];
        }
        resent += simulation.grants_resent;
        restarts += simulation.restarts;
        restores += simulation.desk_restores;
    }
    // The runs went through the paths they are meant to cover: every way a
    // trade ends, grants sent again, restarted members and a restored desk.
    for (const u32 state : {1, 2, 3, 4, 5, 6}) {
        EXPECT_GT(states[state], 5u) << "state " << state;
    }
    EXPECT_GT(resent, 10u);
    EXPECT_GT(restarts, 5u);
    EXPECT_GT(restores, 5u);
}

} // namespace trade_exchange_test
} // namespace
