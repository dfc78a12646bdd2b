// Trading through the fake online service, whose trade desk is the model's
// `TradeDesk`: this game's inventory lies in the synthetic game's memory and
// changes only through the fakes of the game's inventory routines; the other
// member ("bb22") is the model's `TradeClient` over an inventory of counts.

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/fake_inventory.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/session_test_base.h"
#include "coop_wire/protoc_tool.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "model/party/trade_client.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"

namespace {
namespace trade_session_test {

namespace Coop = Core::Quillmoor::Coop;
using SessionTest::SessionBase;
using QuillmoorCoop::TradeItem;
using QuillmoorCoop::TradeItemKind;
using SessionTest::u32;
using SessionTest::u64;

constexpr u32 kVials = 1000;
constexpr u32 kBullets = 900;
constexpr int kHello = qmcoop::Envelope::kHello;
constexpr int kOffer = qmcoop::Envelope::kTradeOffer;
constexpr int kGranted = qmcoop::Envelope::kTradeGranted;

TradeItem Goods(u32 id, u32 count) {
    return {TradeItemKind::Goods, id, count, {}, {}};
}

/// The other member: its trade client and what it holds.
struct OtherMember {
    // The count is unsigned and `OtherTakes` subtracts wanted items without looking at it, so a
    // test that asks for goods stocks them first: six bullets with three asked for leave three.
    QuillmoorCoop::TradeClient client;
    std::map<u32, u32> goods;
};

// An offer leaves this game through the fake service to the desk, the desk asks "bb22" through
// `to_others`, and `OtherTakes` carries the answer and the acknowledgements back. Grants for this
// game return through the service and reach the fake inventory when the game ticks.
class TradeSession : public SessionBase {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        runtime_thread_attach_host("game");
        SessionBase::SetUp();
        Identity("party-1", "aa11");
        // Each of the three is built over the one before it: the world in the game's memory, the
        // inventory in both. `TearDown` resets them in the opposite order for that reason.
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        Coop::EnableTrading();
        service.others = {"bb22"};
        b.client.next_offer = 1;
        // The hello and the welcome, which allows trades.
        Tick({}, false);
        // Waiting for exactly one hello makes the steps after it start from a known point.
        // `TradesOn` is then asserted, so a failed welcome stops the test here and not inside a
        // trade.
        ASSERT_TRUE(StepUntil([&] { return service.Got(kHello).size() == 1; }));
        Step();
        Step();
        Tick({}, false);
        ASSERT_TRUE(Coop::TradesOn());
    }
    void TearDown() override {
        inventory.reset();
        world.reset();
        game.reset();
        SessionBase::TearDown();
    }

    /// The other member takes what the desk sent it, answering asks with
    /// `accept` (its wanted items leave its inventory first) and
    /// acknowledging grants.
    void OtherTakes(bool accept) {
        // The queue is taken over before the loop, since the replies below can make the service
        // queue more for the other member. Those wait for the next call and do not change the list
        // being walked. A moved-from vector has no promised contents, hence the clear.
        std::vector<QuillmoorCoop::TradeDesk::Send> sends = std::move(service.to_others);
        service.to_others.clear();
        for (const QuillmoorCoop::TradeDesk::Send& send : sends) {
            const QuillmoorCoop::TradeClient::Taken taken = b.client.Take(send.envelope);
            for (const std::vector<TradeItem>& items : taken.grants) {
                for (const TradeItem& item : items) {
                    b.goods[item.id] += item.count;
                }
            }
            for (const qmcoop::Envelope& reply : taken.replies) {
                service.Deliver(service.desk.Granted("bb22", reply.trade_granted().grant()), now);
            }
        }
        while (!b.client.asks.empty()) {
            // The ask is copied, not referenced, because `Answer` works on the queue it came from.
            // The loop ends once each ask has been answered and has left the queue.
            const qmcoop::TradeAsk ask = b.client.asks.front();
            std::vector<TradeItem> items = QuillmoorCoop::TradeItemsOf(ask.wanted());
            for (const TradeItem& item : items) {
                b.goods[item.id] -= item.count;
            }
            const qmcoop::Envelope answer = b.client.Answer(ask.trade(), accept, items);
            service.Deliver(service.desk.Answer("bb22", answer.trade_answer()), now);
        }
    }
    /// Exchanges with the service and game frames until nothing moves.
    void Settle(bool accept = true) {
        // A fixed six rounds stand in for detecting quiet. The first step carries the game's
        // messages to the desk, the other member replies, and the second step brings the results
        // back for the game's trade tick.
        for (int i = 0; i < 6; ++i) {
            Step();
            OtherTakes(accept);
            Step();
            Coop::TickTrades();
        }
    }

    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeInventory> inventory;
    OtherMember b;
};

TEST_F(TradeSession, GoodsForGoodsEndInBothInventories) {
    inventory->AddGoods(kVials, 5);
    b.goods[kBullets] = 6;
    ASSERT_EQ(Coop::OfferTrade("bb22", {Goods(kVials, 2)}, {Goods(kBullets, 3)}, 0), Coop::kTradeOffered);
    // Read before any exchange with the service: 5 - 2 = 3 vials. Taking them at the offer keeps
    // the player from spending goods that are already promised.
    EXPECT_EQ(inventory->GoodsCount(kVials), 3u) << "the offered vials left at once";
    Settle();
    // The offer as protoc reads the bytes the service received.
    const std::vector<std::vector<SessionTest::u8>> offers = service.GotBytes(kOffer);
    ASSERT_EQ(offers.size(), 1u);
    const std::optional<std::string> text =
        CoopWireTest::ProtocDecode("qmcoop.Envelope", std::string(offers[0].begin(), offers[0].end()));
    ASSERT_TRUE(text.has_value());
    for (const char* part : {"trade_offer {", "offer: 1", "to: \"bb22\"", "to_name: \"Hunter\"", "id: 1000",
                             "count: 2", "id: 900", "count: 3"}) {
        EXPECT_NE(text->find(part), std::string::npos) << part << " in " << *text;
    }
    EXPECT_EQ(inventory->GoodsCount(kVials), 3u);
    EXPECT_EQ(inventory->GoodsCount(kBullets), 3u);
    EXPECT_EQ(b.goods[kVials], 2u);
    EXPECT_EQ(b.goods[kBullets], 3u);
    EXPECT_EQ(service.desk.PendingGrants(), 0u) << "both grants acknowledged";
    EXPECT_EQ(Coop::TradeNoticesSeen(QuillmoorCoop::TradeNotice::Accepted), 1u);
    // The five vials put in by `AddGoods` are not recorded here, so the one entry is the grant of
    // the three bullets.
    ASSERT_EQ(inventory->gives.size(), 1u);
    EXPECT_FALSE(inventory->gives[0].silent) << "granted items come with the game's pop-up";
}

TEST_F(TradeSession, ADeclineGivesTheOfferBack) {
    inventory->AddGoods(kVials, 5);
    // Nothing is wanted in return, so the other member's counts stay out of it. The two vials
    // leave with the offer and come back with the decline: 5 - 2 + 2 = 5.
    ASSERT_EQ(Coop::OfferTrade("bb22", {Goods(kVials, 2)}, {}, 0), Coop::kTradeOffered);
    Settle(false);
    EXPECT_EQ(inventory->GoodsCount(kVials), 5u);
    EXPECT_EQ(b.goods[kVials], 0u);
    EXPECT_EQ(Coop::TradeNoticesSeen(QuillmoorCoop::TradeNotice::Declined), 1u);
}

TEST_F(TradeSession, ARefusedQueueReturnsTheItems) {
    inventory->AddGoods(kVials, 5);
    // Fills the outgoing queue to its limit, so that the offer finds no room. The count below must
    // still be five, whatever was removed on the way to that refusal.
    for (std::size_t i = 0; i < Coop::kMostOutbox; ++i) {
        qmcoop::Envelope filler;
        filler.mutable_lifecycle();
        Coop::QueueServerWorld(filler);
    }
    EXPECT_EQ(Coop::OfferTrade("bb22", {Goods(kVials, 2)}, {}, 0), Coop::kTradeItemsNotTaken);
    EXPECT_EQ(inventory->GoodsCount(kVials), 5u);
    Settle();
    EXPECT_TRUE(service.Got(kOffer).empty()) << "no offer went out";
    EXPECT_EQ(inventory->GoodsCount(kVials), 5u);
}

TEST_F(TradeSession, ADuplicatedGrantGivesOnce) {
    inventory->AddGoods(kVials, 5);
    b.goods[kBullets] = 6;
    ASSERT_EQ(Coop::OfferTrade("bb22", {Goods(kVials, 2)}, {Goods(kBullets, 3)}, 0), Coop::kTradeOffered);
    // The service's grants to this game are pushed twice: a resent chunk.
    service.answers = true;
    // One step and one answer, not `Settle`: the grant has to be still pending at the desk when
    // the test looks it up, or there would be nothing to repeat.
    Step();
    OtherTakes(true);
    const auto pending = service.desk.pending.find(service.member());
    ASSERT_NE(pending, service.desk.pending.end());
    // The copy carries the same grant as the desk's own delivery, and that is what lets the client
    // recognise it. Given twice, the bullets would count six and not three.
    for (const auto& [id, grant] : pending->second) {
        qmcoop::Envelope envelope;
        *envelope.mutable_trade_grant() = grant;
        service.Push(envelope, now);
    }
    Settle();
    EXPECT_EQ(inventory->GoodsCount(kBullets), 3u);
    // The repeat is acknowledged as well although it gives nothing. A sender whose first
    // acknowledgement was lost could otherwise not stop resending.
    EXPECT_EQ(service.Got(kGranted).size(), 2u) << "each delivery acknowledged";
    EXPECT_EQ(service.desk.PendingGrants(), 0u);
}

} // namespace trade_session_test
} // namespace
