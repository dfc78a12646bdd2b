// Trading over the synthetic game: the inventory in fixture memory, changed
// only through the fakes of the game's inventory routines, with the co-op
// layer installed as start-up installs it ("trading" on, the trade tick run
// by the players-on-this-map driver of the per-frame routine).

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/fake_inventory.h"
#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "qmcoop/qmcoop_duel_trade.h"

namespace {
namespace trade_test {

namespace Coop = Core::Quillmoor::Coop;
using QuillmoorCoop::TradeItem;
using QuillmoorCoop::TradeItemKind;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;

// The category sits in the top four bits of an equipment id: both weapons here have 0 there, while
// 0x10000064 is category 1 and 0x90000064 category 9.
constexpr std::uint32_t kSaw = 0x00D59F80;   // a weapon (category 0)
constexpr std::uint32_t kBlade = 0x00E4E1C0; // another weapon

TradeItem Goods(std::uint32_t id, std::uint32_t count) {
    return {TradeItemKind::Goods, id, count, {}, {}};
}
// Echoes are a plain amount, so the id stays 0. The menu check later in the file accepts kind 1
// with id 0 and turns down kind 1 with id 5.
TradeItem Echoes(std::uint32_t count) {
    return {TradeItemKind::Echoes, 0, count, {}, {}};
}
// The count is fixed at 1 because a weapon trades copy by copy. Two copies are two items in the
// list, each with its own serialised bytes.
TradeItem Equipment(std::uint32_t id) {
    return {TradeItemKind::Equipment, id, 1, {}, {}};
}

/// A weapon's serialised form: three head words and five sockets, socket 2
/// holding a gem when asked.
std::string WeaponBytes(bool gem_in_socket_two = false, std::string trailing = {}) {
    // A plain weapon comes to 3 + 5 * 2 = 13 words, or 52 bytes. A gem adds nine words, which
    // makes 22 words, or 88 bytes. Other tests rely on these lengths.
    std::vector<std::uint32_t> words = {0x11, 0x22, 0x33};
    for (int socket = 0; socket < 5; ++socket) {
        // Each socket opens with a word of its own, different for each socket, so a test can tell
        // that socketing a gem left the word alone.
        words.push_back(0x100 + socket);
        if (gem_in_socket_two && socket == 2) {
            // A filled socket has a gem handle where an empty one has 0xFFFFFFFF, and nine gem
            // words follow. ParseWeaponData exposes them as gem_words, with 0x5000 at index 0 and
            // 77 at index 3.
            words.push_back(0xC0800007);
            for (std::uint32_t w : {0x5000u, 0u, 0u, 77u, 1u, 2u, 3u, 4u, 5u}) {
                words.push_back(w);
            }
        } else {
            words.push_back(0xFFFFFFFF);
        }
    }
    std::string bytes(words.size() * 4, '\0');
    std::memcpy(bytes.data(), words.data(), bytes.size());
    // Trailing bytes go after a complete weapon, which gives data whose start parses but whose
    // length is wrong.
    return bytes + trailing;
}

// Returns the item ids of one give call, not quantities. Each entry is a row of words with the id
// at index 1. Only the first call.count rows are read.
std::vector<std::uint32_t> Counts(const CoopGame::ItemGetCall& call) {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < call.count; ++i) {
        ids.push_back(call.entries[i][1]);
    }
    return ids;
}

class TradeGame : public InstalledGame {
protected:
    void SetUp() override {
        // The base set-up has to run first, because the fake inventory is built on the game and
        // world it creates.
        InstalledGame::SetUp();
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        // Trading needs the server's consent as well as the installed feature. Without this
        // welcome the tests would depend on whatever state the flag had, and a false one makes
        // OfferTrade return kTradingOff.
        Coop::TakeServerTradeWelcome(true);
    }
    void TearDown() override {
        // The reverse of SetUp: the fake goes while the game and world it was built on still
        // exist.
        inventory.reset();
        InstalledGame::TearDown();
    }
    /// The vitals board with this member's own row first.
    void Board(std::vector<Core::Quillmoor::MemberVitals> rows) {
        {
            // vitals_member is shared state guarded by vitals_mutex. The inner scope drops the
            // lock before TakeServerVitals is called, so that call does not run with the mutex
            // held here.
            const std::lock_guard lock(Coop::vitals_mutex);
            Coop::vitals_member = "me";
        }
        Core::Quillmoor::VitalsBoard board;
        board.rows = std::move(rows);
        Coop::TakeServerVitals(std::move(board));
    }
    static Core::Quillmoor::MemberVitals Row(std::string member, std::uint32_t map, Core::Quillmoor::Vital vital,
                                            float x) {
        Core::Quillmoor::MemberVitals row;
        row.member = std::move(member);
        row.map = map;
        row.vital = vital;
        // Only x varies, so with the own row at 0 the x value is the distance from this member.
        row.position = {x, 0.0f, 0.0f};
        return row;
    }
    // Builds a grant message from the member "them". The grant id and the trade id are separate
    // arguments because the duplicate check has to be tested with one changed and the other kept.
    static qmcoop::Envelope Grant(std::uint64_t grant, std::uint64_t trade, std::vector<TradeItem> items) {
        qmcoop::Envelope envelope;
        auto* body = envelope.mutable_trade_grant();
        body->set_grant(grant);
        body->set_trade(trade);
        body->set_from("them");
        body->set_from_name("Eileen");
        QuillmoorCoop::PutTradeItems(items, body->mutable_items());
        return envelope;
    }

    std::unique_ptr<CoopGame::FakeInventory> inventory;
};

TEST_F(TradeGame, TheInstallTurnsTradingOn) {
    const auto& results = Coop::coop_features.Results();
    const auto it = std::find_if(results.begin(), results.end(), [](const auto& r) { return r.name == "trading"; });
    // The assertion stops the test before the iterator is dereferenced below, and prints the
    // install log to show why the feature is absent.
    ASSERT_NE(it, results.end()) << install_log;
    EXPECT_EQ(it->skipped, std::nullopt);
    EXPECT_TRUE(Coop::TradeItemsCanBeAdded());
    EXPECT_TRUE(Coop::TradesOn());
    EXPECT_EQ(qmcoop_trade_on(), 1);
    // Enabling twice must report success, not failure, so a repeated call is harmless to the
    // caller.
    EXPECT_TRUE(Coop::EnableTrading()) << "already on";
}

TEST_F(TradeGame, TheFramesTradeTickTakesBellGoodsOutAtMostEveryThreeSeconds) {
    inventory->AddGoods(205, 1);
    inventory->AddGoods(1000, 5);
    // One frame is enough for the first sweep. It removes bell item 205 and leaves the ordinary
    // goods 1000 alone.
    const std::string log = Frames(1);
    EXPECT_EQ(inventory->GoodsCount(205), 0u) << log;
    EXPECT_EQ(inventory->GoodsCount(1000), 5u);
    EXPECT_EQ(Occurrences(log, "Quillmoor team: bell item 205 out of the inventory (1 -> 0)"), 1) << log;
    // Back within the three seconds: left alone until they have passed.
    inventory->AddGoods(4312, 2);
    // Ten frames of 250 ms make 2,500 ms, still inside the three seconds since the last sweep, so
    // the two new bell items stay.
    Frames(10, 250);
    EXPECT_EQ(inventory->GoodsCount(4312), 2u);
    // Three more frames bring the total to 3,250 ms, past the limit, and the sweep runs again.
    Frames(3, 250);
    EXPECT_EQ(inventory->GoodsCount(4312), 0u);
}

TEST_F(TradeGame, WhatThePlayerHolds) {
    // The echo count is signed in game memory while TradeHeld returns an unsigned number. A
    // negative balance has to read as 0 and not wrap to a huge amount.
    inventory->SetEchoes(-40);
    inventory->AddKeyGoods(300, 1);
    inventory->AddGoods(1000, 7);
    // An entry with a count of 0 checks that an empty stack is reported as not held and is left
    // out of HeldItemGoods.
    inventory->AddGoods(900, 0);
    inventory->AddWeapon(kSaw, WeaponBytes());
    inventory->AddWeapon(kSaw, WeaponBytes());
    // Category 1 equipment is in the inventory too, yet must not show up in HeldWeaponIds below.
    inventory->AddPlainEquipment(0x10000064, 0);
    EXPECT_EQ(Coop::TradeHeld(Echoes(1)), 0u) << "negative echoes count as none";
    inventory->SetEchoes(1234);
    EXPECT_EQ(Coop::TradeHeld(Echoes(1)), 1234u);
    EXPECT_EQ(Coop::TradeHeld(Goods(1000, 1)), 7u);
    EXPECT_EQ(Coop::TradeHeld(Goods(900, 1)), 0u);
    EXPECT_EQ(Coop::TradeHeld(Equipment(kSaw)), 2u);
    // Key goods and item goods come from separate lists: 300 appears only here and 1000 only in
    // the next one.
    EXPECT_EQ(Coop::HeldKeyGoods(), (std::vector<Core::Quillmoor::HeldGoods>{{300, 1}}));
    EXPECT_EQ(Coop::HeldItemGoods(), (std::vector<Core::Quillmoor::HeldGoods>{{1000, 7}}));
    // One id per copy, so two saws give the id twice.
    EXPECT_EQ(Coop::HeldWeaponIds(), (std::vector<std::uint32_t>{kSaw, kSaw}));
    // The C entry point takes the item kind as a number, and 2 stands for goods.
    EXPECT_EQ(qmcoop_trade_held(2, 1000), 7u);
    EXPECT_TRUE(Coop::PlayerItemsReadable());
    std::uint32_t step = 0, big_step = 0;
    qmcoop_trade_echoes_picker(&step, &big_step);
    EXPECT_EQ(step, 100u) << "the steps follow the 1,234 echoes held";
    EXPECT_EQ(big_step, 1000u);
}

// Checks that a list of items is taken whole or not at all. One item that cannot go must leave the
// inventory exactly as it was, including the items that could have gone.
TEST_F(TradeGame, TakingItemsAllOrNothing) {
    struct Case {
        const char* what;
        std::vector<TradeItem> items;
        bool taken;
    };
    // The bell goods are held in threes by the set-up below, so those cases fail because of the id
    // and not for want of stock. In the last case the saw could go, but 9 goods against 7 held
    // must block it too.
    const std::vector<Case> cases = {
        {"two copies of one weapon", {Equipment(kSaw), Equipment(kSaw)}, true},
        {"a third copy with two held", {Equipment(kSaw), Equipment(kSaw), Equipment(kSaw)}, false},
        {"bell goods 200", {Goods(200, 1)}, false},
        {"bell goods 205", {Goods(205, 1)}, false},
        {"bell goods 225", {Goods(225, 1)}, false},
        {"bell goods 4312", {Goods(4312, 1)}, false},
        {"more goods than held", {Goods(1000, 8)}, false},
        {"goods held", {Goods(1000, 7)}, true},
        {"more echoes than held", {Echoes(501)}, false},
        {"a good weapon beside too many goods", {Equipment(kSaw), Goods(1000, 9)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The old fake is destroyed before the new one is built. Assigning the result of
        // make_unique directly would construct the new one first and run the old destructor
        // afterwards, with both alive in between.
        CoopGame::FakeInventory* old = inventory.release();
        delete old;
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        inventory->SetEchoes(500);
        inventory->AddGoods(1000, 7);
        for (std::uint32_t goods : {200u, 205u, 225u, 4312u}) {
            inventory->AddGoods(goods, 3);
        }
        inventory->AddWeapon(kSaw, WeaponBytes());
        inventory->AddWeapon(kBlade, WeaponBytes());
        // The two saws differ in their bytes and have the blade between them, so the copies to be
        // taken are not neighbours.
        inventory->AddWeapon(kSaw, WeaponBytes(true));
        const auto before = inventory->Entries();
        // TakeTradeItems writes each taken weapon's bytes into the items it is given, so it gets a
        // copy and the case table stays const.
        std::vector<TradeItem> items = c.items;
        EXPECT_EQ(Coop::TakeTradeItems(items, 0), c.taken);
        if (!c.taken) {
            const auto after = inventory->Entries();
            EXPECT_EQ(after.size(), before.size());
            // No removal and no count change may have been recorded at all. This also rules out
            // taking items and putting them back, which the totals alone would not show.
            EXPECT_TRUE(inventory->removed.empty());
            EXPECT_TRUE(inventory->changes.empty());
            EXPECT_EQ(inventory->Echoes(), 500);
        }
    }
}

TEST_F(TradeGame, TwoWeaponCopiesLeaveFromTheHighestIndexDownWithTheirBytes) {
    const std::uint32_t first = inventory->AddWeapon(kSaw, WeaponBytes());
    inventory->AddWeapon(kBlade, WeaponBytes());
    const std::uint32_t second = inventory->AddWeapon(kSaw, WeaponBytes(true));
    std::vector<TradeItem> items = {Equipment(kSaw), Equipment(kSaw)};
    ASSERT_TRUE(Coop::TakeTradeItems(items, 0));
    // Removal runs from the higher index to the lower, although the items are matched in ascending
    // order: items[0] carries the bytes of the first copy and items[1] those of the second.
    EXPECT_EQ(inventory->removed, (std::vector<std::uint32_t>{second, first}));
    EXPECT_EQ(items[0].data, WeaponBytes());
    EXPECT_EQ(items[1].data, WeaponBytes(true));
    EXPECT_EQ(inventory->EquipmentCount(kSaw), 0u);
    EXPECT_EQ(inventory->EquipmentCount(kBlade), 1u);
}

TEST_F(TradeGame, AHandlePicksTheOneEntry) {
    inventory->AddWeapon(kSaw, WeaponBytes());
    const std::uint32_t picked = inventory->AddWeapon(kSaw, WeaponBytes(true));
    // The weapon just added is the last entry, so this is the handle of the copy with the gem.
    const std::uint32_t handle = inventory->Entries().back().handle;
    std::vector<TradeItem> items = {Equipment(kSaw)};
    ASSERT_TRUE(Coop::TakeTradeItems(items, handle));
    // A handle narrows the take to one entry. The other tests pass 0, which names no particular
    // entry.
    EXPECT_EQ(inventory->removed, (std::vector<std::uint32_t>{picked}));
    EXPECT_EQ(items[0].data, WeaponBytes(true));
    std::vector<TradeItem> again = {Equipment(kSaw)};
    // A plain saw with the same id is still held, but a stale handle must fail and not fall back
    // to another copy, or the player would lose a weapon they did not pick.
    EXPECT_FALSE(Coop::TakeTradeItems(again, handle)) << "that entry is gone";
}

TEST_F(TradeGame, EchoesNeverGoBelowZeroAndGoodsCountDown) {
    inventory->SetEchoes(300);
    const std::uint32_t vials = inventory->AddGoods(1000, 7);
    // The echoes are taken to exactly 0, the lowest allowed result. The goods go from 7 to 4.
    std::vector<TradeItem> items = {Echoes(300), Goods(1000, 3)};
    ASSERT_TRUE(Coop::TakeTradeItems(items, 0));
    EXPECT_EQ(inventory->Echoes(), 0);
    EXPECT_EQ(inventory->GoodsCount(1000), 4u);
    // A partial take is one change of -3 on the existing entry. The echoes do not appear here,
    // since they are no inventory entry.
    EXPECT_EQ(inventory->changes, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{vials, -3}}));
}

// A weapon whose bytes cannot be stored must stay with the player, because handing it over without
// them would lose its state. The limit is inclusive: 1,024 bytes go and 1,025 do not.
TEST_F(TradeGame, GaitemBytesThatCannotBeCarried) {
    struct Case {
        const char* what;
        std::string bytes;
        bool fails_to_write;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"1024 bytes", std::string(1024, 'w'), false, true},
        {"1025 bytes", std::string(1025, 'w'), false, false},
        {"a serialiser asking for more than bytes", WeaponBytes(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delete inventory.release();
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        inventory->AddWeapon(kSaw, c.bytes);
        inventory->serialiser_fails = c.fails_to_write;
        std::vector<TradeItem> items = {Equipment(kSaw)};
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Coop::TakeTradeItems(items, 0), c.taken);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The handle in the message is 0x80800000 because every case starts with a new fake, whose
        // first weapon gets that handle.
        EXPECT_EQ(Occurrences(log, "Quillmoor trade: could not write item 0xd59f80 (handle 0x80800000)"),
                  c.taken ? 0 : 1)
            << log;
        // The weapon leaves only when its bytes were written, so a refusal costs the player
        // nothing.
        EXPECT_EQ(inventory->EquipmentCount(kSaw), c.taken ? 0u : 1u);
    }
}

// Covers how items are turned into entries for the game's give routine: how they are split over
// calls, what the first word of an entry holds, and which equipment needs a gaitem made first.
TEST_F(TradeGame, GivingGoesThroughTheGamesItemGetLists) {
    struct Case {
        const char* what;
        std::vector<TradeItem> items;
        Coop::ItemPopup popup;
        std::vector<std::vector<std::uint32_t>> lists; ///< the item ids of each give call
        std::vector<std::uint32_t> firsts;              ///< first words of the first list
        // The number of gaitems expected to be made. The same number must be released afterwards.
        std::size_t made;
        const char* line;
    };
    // One call carries at most six entries, so seven goods go as six and one. Goods 1 becomes id
    // 0x40000001 with first word 0xB0000001, and category 2 equipment 0x20001234 gets 0xA0001234.
    // Category 9 uses 0, while categories 0 and 1 use the handle of a newly made gaitem.
    const std::vector<Case> cases = {
        {"seven goods",
         {Goods(1, 1), Goods(2, 1), Goods(3, 1), Goods(4, 1), Goods(5, 1), Goods(6, 1), Goods(7, 2)},
         Coop::ItemPopup::Show,
         {{0x40000001, 0x40000002, 0x40000003, 0x40000004, 0x40000005, 0x40000006}, {0x40000007}},
         {0xB0000001, 0xB0000002, 0xB0000003, 0xB0000004, 0xB0000005, 0xB0000006},
         0,
         "Quillmoor trade: added "},
        {"category 2 equipment without a gaitem",
         {Equipment(0x20001234)},
         Coop::ItemPopup::Silent,
         {{0x20001234}},
         {0xA0001234},
         0,
         " (no popup)"},
        {"category 9 equipment with a fixed handle of 0",
         {Equipment(0x90000064)},
         Coop::ItemPopup::Show,
         {{0x90000064}},
         {0},
         0,
         "Quillmoor trade: added "},
        {"category 1 equipment gets a gaitem",
         {Equipment(0x10000064)},
         Coop::ItemPopup::Show,
         {{0x10000064}},
         {0x80800000},
         1,
         "Quillmoor trade: added "},
        {"a weapon gets a gaitem of its own",
         {Equipment(kSaw)},
         Coop::ItemPopup::Show,
         {{kSaw}},
         {0x80800000},
         1,
         "Quillmoor trade: added "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delete inventory.release();
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        ::testing::internal::CaptureStderr();
        Coop::AddTradeItems(c.items, c.popup);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // This has to be an assertion: the loop below indexes gives by the expected number of
        // lists.
        ASSERT_EQ(inventory->gives.size(), c.lists.size()) << log;
        for (std::size_t i = 0; i < c.lists.size(); ++i) {
            EXPECT_EQ(Counts(inventory->gives[i]), c.lists[i]);
            EXPECT_EQ(inventory->gives[i].silent, c.popup == Coop::ItemPopup::Silent);
            for (std::uint32_t k = 0; k < inventory->gives[i].count; ++k) {
                // Word 3 of an entry holds 0xFFFFFFFF for every kind of item tried here.
                EXPECT_EQ(inventory->gives[i].entries[k][3], 0xFFFFFFFFu);
            }
        }
        for (std::size_t k = 0; k < c.firsts.size(); ++k) {
            EXPECT_EQ(inventory->gives[0].entries[k][0], c.firsts[k]) << k;
        }
        EXPECT_EQ(inventory->made.size(), c.made);
        // A gaitem made for a give call is only borrowed by the caller. Its handle has to be
        // released after the call, and the equal counts show that none is kept.
        EXPECT_EQ(inventory->released.size(), c.made) << "every handle made goes back";
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        const bool silent_line = log.find(" (no popup)") != std::string::npos;
        EXPECT_EQ(silent_line, c.popup == Coop::ItemPopup::Silent) << log;
    }
    // The inventory is still the one from the last case, the single weapon.
    EXPECT_EQ(inventory->EquipmentCount(kSaw), 1u);
}

TEST_F(TradeGame, WeaponBytesThatDoNotFitStillGiveTheWeapon) {
    TradeItem saw = Equipment(kSaw);
    // 88 bytes for a weapon with a gem plus 4 trailing ones gives the 92 in the message.
    saw.data = WeaponBytes(true, "xyz!");
    ::testing::internal::CaptureStderr();
    Coop::AddTradeItems({&saw, 1}, Coop::ItemPopup::Show);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(log, "Quillmoor trade: item 0xd59f80's 92 bytes did not fit"), 1) << log;
    // Unusable bytes cost the weapon its saved state but not its existence: the item has already
    // left the giver, so it is still handed out.
    EXPECT_EQ(inventory->EquipmentCount(kSaw), 1u);
    // Bytes that fit are loaded into the new gaitem.
    saw.data = WeaponBytes(true);
    Coop::AddTradeItems({&saw, 1}, Coop::ItemPopup::Show);
    // The second saw is the last entry now, and its bytes must match what was sent, gem included.
    EXPECT_EQ(inventory->WeaponBytes(inventory->Entries().back().index), WeaponBytes(true));
}

TEST_F(TradeGame, EchoesArriveThroughTheCharactersOwnRoutine) {
    inventory->SetEchoes(10);
    const TradeItem echoes = Echoes(90);
    Coop::AddTradeItems({&echoes, 1}, Coop::ItemPopup::Show);
    // Echoes bypass the item lists. The routine receives the amount to add, 90, and not the new
    // total of 100.
    EXPECT_EQ(inventory->echoes_added, (std::vector<std::uint32_t>{90}));
    EXPECT_EQ(inventory->Echoes(), 100);
    EXPECT_TRUE(inventory->gives.empty());
}

TEST_F(TradeGame, GemsInSockets) {
    struct Case {
        const char* what;
        std::string bytes;
        bool socketed;
    };
    // The parser must use up the bytes exactly. Four extra bytes after the fifth socket fail. So
    // do 30 bytes, which cover the 12-byte head and two 8-byte sockets and stop 2 bytes into the
    // third.
    const std::vector<Case> cases = {
        {"a plain weapon", WeaponBytes(), true},
        {"trailing bytes after the fifth socket", WeaponBytes(false, "ABCD"), false},
        {"bytes ending inside a socket", WeaponBytes().substr(0, 30), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delete inventory.release();
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        const std::uint32_t index = inventory->AddWeapon(kSaw, c.bytes);
        EXPECT_EQ(Coop::SocketTradeGem(kSaw, 0x5000, 77), c.socketed);
        EXPECT_EQ(Coop::HasSocketedGem(kSaw, 0x5000, 77), c.socketed);
        if (c.socketed) {
            const std::string bytes = inventory->WeaponBytes(index);
            const auto parsed =
                Coop::ParseWeaponData(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            ASSERT_TRUE(parsed.has_value());
            // The gem goes into the first socket, which was empty, under a new handle. The two
            // arguments end up in gem words 0 and 3.
            EXPECT_EQ(parsed->sockets[0].gem, 0xC0800000u);
            EXPECT_EQ(parsed->sockets[0].gem_words[0], 0x5000u);
            EXPECT_EQ(parsed->sockets[0].gem_words[3], 77u);
            EXPECT_EQ(parsed->sockets[0].word, 0x100u) << "the socket's word stays";
        } else {
            // A weapon that does not parse must not be written back, since a partial rewrite would
            // damage it.
            EXPECT_EQ(inventory->WeaponBytes(index), c.bytes) << "left as it was";
        }
    }
    // A weapon id that is not held has no gem, and asking about it is no error.
    EXPECT_FALSE(Coop::HasSocketedGem(kBlade, 0x5000, 77));
}

TEST_F(TradeGame, GesturesAreLearnedByTheirSlot) {
    for (int k = 0; k < 30; ++k) {
        // All ones marks a slot without a gesture, so only the two slots set below are reported.
        inventory->SetGestureWord(k, 0xFFFFFFFF);
    }
    // The low byte holds the gesture id plus one, shifted left by one, with bit 0 as the learned
    // flag. Gesture 5 unlearned is (5 + 1) << 1 = 12. The upper bits are filled to show that they
    // are ignored when reading and kept when writing.
    inventory->SetGestureWord(3, 0x00AB0000 | ((5 + 1) << 1));
    // Gesture 9 learned is (9 + 1) << 1 | 1 = 21.
    inventory->SetGestureWord(7, (9 + 1) << 1 | 1);
    EXPECT_EQ(Coop::GestureSlotAddresses().size(), 30u);
    EXPECT_EQ(Coop::PlayerGestures(), (std::vector<Core::Quillmoor::GestureSlot>{{5, false}, {9, true}}));
    EXPECT_TRUE(Coop::LearnGesture(5));
    // Learning turns 12 into 13 in slot 3. The slot is found by the gesture id in the word, not by
    // position.
    EXPECT_EQ(inventory->GestureWord(3), 0x00AB0000u | 13u) << "only bit 0 of the first byte changes";
    // No slot holds gesture 6, so there is nothing to mark and the call reports failure.
    EXPECT_FALSE(Coop::LearnGesture(6));
}

// ---- The flow ----

int ui_ticks = 0;
void CountUiTick() {
    ++ui_ticks;
}

TEST_F(TradeGame, ARefusedWelcomeTurnsTradingOff) {
    Coop::HoldStreamThread();
    inventory->AddGoods(1000, 5);
    Coop::SetTradeUiTick(&CountUiTick);
    ui_ticks = 0;
    Frames(2);
    EXPECT_EQ(ui_ticks, 2) << "the menu ticks while trading is on";
    Coop::TakeServerTradeWelcome(false);
    EXPECT_FALSE(Coop::TradesOn());
    // The goods are held and the stream is up, so the refusal can only come from trading being
    // off. It has its own result code.
    EXPECT_EQ(Coop::OfferTrade("them", {Goods(1000, 1)}, {}, 0), Coop::kTradingOff);
    EXPECT_EQ(inventory->GoodsCount(1000), 5u);
    Frames(2);
    EXPECT_EQ(ui_ticks, 2) << "no menu tick";
    // Takes the hook out again so that frames run after this test do not call it.
    Coop::SetTradeUiTick(nullptr);
}

TEST_F(TradeGame, OffersThatCannotGo) {
    // With the stream held an offer can be queued, which the successful offer at the end needs.
    // The next test leaves this out and sees its offer fail.
    Coop::HoldStreamThread();
    inventory->AddGoods(1000, 5);
    inventory->AddWeapon(kSaw, WeaponBytes());
    struct Case {
        const char* what;
        std::vector<TradeItem> give;
        std::vector<TradeItem> want;
        int result;
    };
    // Two kinds of failure are told apart. Kind "refused" means the offer itself is not allowed,
    // such as an empty give list or a weapon on the wanted side. Kind "not taken" means the items
    // could not leave the inventory.
    const std::vector<Case> cases = {
        {"nothing to give", {}, {Goods(1000, 1)}, Coop::kTradeItemsRefused},
        {"a weapon asked", {Goods(1000, 1)}, {Equipment(kBlade)}, Coop::kTradeItemsRefused},
        {"more goods than held", {Goods(1000, 6)}, {}, Coop::kTradeItemsNotTaken},
        {"a bell good", {Goods(205, 1)}, {}, Coop::kTradeItemsNotTaken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Coop::OfferTrade("them", c.give, c.want, 0), c.result);
        EXPECT_EQ(inventory->GoodsCount(1000), 5u);
        EXPECT_EQ(inventory->EquipmentCount(kSaw), 1u);
        EXPECT_TRUE(inventory->removed.empty());
        EXPECT_TRUE(inventory->changes.empty());
    }
    ::testing::internal::CaptureStderr();
    // The inventory is shared by all the cases above, so this success also shows that none of them
    // left anything behind. Goods 1000 go from 5 to 3.
    EXPECT_EQ(Coop::OfferTrade("them", {Goods(1000, 2), Equipment(kSaw)}, {Goods(900, 3)}, 0), Coop::kTradeOffered);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(inventory->GoodsCount(1000), 3u);
    EXPECT_EQ(inventory->EquipmentCount(kSaw), 0u);
    EXPECT_EQ(Occurrences(log, "Quillmoor trade: offered Hunter "), 1) << log;
    EXPECT_EQ(Occurrences(log, " for 3 Quicksilver Bullets"), 1) << log;
}

TEST_F(TradeGame, ARefusedQueuePutsTheItemsBack) {
    // No stream to the server world: the offer cannot be queued.
    inventory->AddGoods(1000, 5);
    inventory->SetEchoes(800);
    ::testing::internal::CaptureStderr();
    // The items leave the inventory before the offer is queued, so a failed queue has to undo the
    // take. The caller gets the same code as when nothing could be taken.
    EXPECT_EQ(Coop::OfferTrade("them", {Goods(1000, 2), Echoes(300)}, {}, 0), Coop::kTradeItemsNotTaken);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(inventory->GoodsCount(1000), 5u);
    EXPECT_EQ(inventory->Echoes(), 800);
    // One list for the goods only, since echoes return through their own routine.
    ASSERT_EQ(inventory->gives.size(), 1u);
    EXPECT_TRUE(inventory->gives[0].silent) << "no pop-up for items put back";
    EXPECT_EQ(Occurrences(log, "[Debug] <Warning>"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Quillmoor trade: could not offer Hunter 2 Blood Vials, 300 Blood Echoes"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Quillmoor trade: offered"), 0) << log;
}

TEST_F(TradeGame, AGrantIsGivenOncePerTrade) {
    Coop::HoldStreamThread();
    // Receiving a grant only stores it. The items are handed out by the trade tick in the next
    // frame.
    Coop::TakeServerTrade(Grant(5, 40, {Goods(1000, 2)}));
    Frames(1);
    EXPECT_EQ(inventory->GoodsCount(1000), 2u);
    struct Case {
        const char* what;
        std::uint64_t grant;
        std::uint64_t trade;
        std::uint32_t after;
    };
    // The cases build on each other. Trade 40 was paid out above, so neither the old grant id 5
    // nor the new id 9 may pay it again and the count stays at 2. Trade 41 raises it to 4.
    const std::vector<Case> cases = {
        {"the same grant sent again", 5, 40, 2},
        {"the trade's grant under a new grant id", 9, 40, 2},
        {"another trade's grant", 10, 41, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Coop::TakeServerTrade(Grant(c.grant, c.trade, {Goods(1000, 2)}));
        Frames(1);
        EXPECT_EQ(inventory->GoodsCount(1000), c.after);
    }
    // Only the two grants that paid out raise a notice; the repeats are silent.
    EXPECT_EQ(Coop::TradeNoticesSeen(QuillmoorCoop::TradeNotice::Received), 2u);
}

// Each granted item is checked by itself, so a bad one must not cost the player the good ones
// beside it. Here four are refused: an unknown kind, a count of 100, equipment of category 3 and
// data one byte over 1,024.
TEST_F(TradeGame, BadGrantItemsAreRefusedOneByOne) {
    TradeItem unknown = Goods(1000, 1);
    unknown.kind = static_cast<TradeItemKind>(9);
    TradeItem long_data = Equipment(kSaw);
    long_data.data = std::string(1025, 'd');
    Coop::TakeServerTrade(Grant(1, 1, {unknown, Goods(900, 100), Equipment(0x30000000), long_data, Goods(1000, 2)}));
    const std::string log = Frames(1);
    EXPECT_EQ(Occurrences(log, "Quillmoor trade: a granted item refused"), 4) << log;
    EXPECT_EQ(Occurrences(log, "[Debug] <Error>"), 4) << log;
    EXPECT_EQ(inventory->GoodsCount(1000), 2u);
    EXPECT_EQ(inventory->GoodsCount(900), 0u);
    EXPECT_EQ(inventory->EquipmentCount(kSaw), 0u);
    ASSERT_EQ(inventory->gives.size(), 1u);
    EXPECT_FALSE(inventory->gives[0].silent) << "granted items show the game's pop-up";
}

TEST_F(TradeGame, GrantsWaitForALoadedPlayerAndKeepTheirOrder) {
    const std::uint64_t local = world->Get<std::uint64_t>(world->player_manager() + 0x60);
    // Clearing the local player's pointer makes the game look as if no player is loaded. The old
    // value is kept so it can be put back.
    world->Put<std::uint64_t>(world->player_manager() + 0x60, 0);
    Coop::TakeServerTrade(Grant(1, 1, {Goods(1000, 1)}));
    Coop::TakeServerTrade(Grant(2, 2, {Goods(900, 1)}));
    Frames(3);
    // Both grants stay queued over three frames. Giving them now would have no inventory to go to.
    EXPECT_EQ(Coop::TradeInboxSize(), 2u);
    EXPECT_TRUE(inventory->gives.empty());
    world->Put(world->player_manager() + 0x60, local);
    // One frame empties the whole inbox, oldest first: 0x3E8 is goods 1000 and 0x384 is goods 900.
    Frames(1);
    EXPECT_EQ(Coop::TradeInboxSize(), 0u);
    ASSERT_EQ(inventory->gives.size(), 2u);
    EXPECT_EQ(Counts(inventory->gives[0]), (std::vector<std::uint32_t>{0x400003E8}));
    EXPECT_EQ(Counts(inventory->gives[1]), (std::vector<std::uint32_t>{0x40000384}));
}

TEST_F(TradeGame, SeventeenNoticesLeaveTheLastSixteen) {
    for (std::uint64_t i = 1; i <= 17; ++i) {
        // Each notice carries its own number as the echo count, which later shows which one was
        // dropped.
        Coop::TakeServerTrade(Grant(i, i, {Echoes(static_cast<std::uint32_t>(i))}));
    }
    Frames(1);
    // The seen counter counts every notice raised, including the one that no longer fits in the
    // queue.
    EXPECT_EQ(Coop::TradeNoticesSeen(QuillmoorCoop::TradeNotice::Received), 17u);
    std::vector<std::uint32_t> counts;
    // Reading a notice removes it, so the loop ends once the queue is empty.
    while (const auto notice = Coop::NextTradeNotice()) {
        counts.push_back(notice->items.at(0).count);
    }
    ASSERT_EQ(counts.size(), 16u);
    EXPECT_EQ(counts.front(), 2u) << "the oldest went";
    EXPECT_EQ(counts.back(), 17u);
}

TEST_F(TradeGame, AnswersGoToTheOldestAsk) {
    Coop::HoldStreamThread();
    inventory->AddGoods(900, 4);
    for (std::uint64_t trade : {30u, 31u}) {
        qmcoop::Envelope envelope;
        auto* ask = envelope.mutable_trade_ask();
        ask->set_trade(trade);
        ask->set_from("them");
        QuillmoorCoop::PutTradeItems({Goods(1000, 1)}, ask->mutable_given());
        QuillmoorCoop::PutTradeItems({Goods(900, 3)}, ask->mutable_wanted());
        Coop::TakeServerTrade(envelope);
    }
    Frames(1);
    ASSERT_TRUE(Coop::FrontTradeAsk().has_value());
    EXPECT_EQ(Coop::FrontTradeAsk()->trade(), 30u);
    EXPECT_EQ(Coop::TradeAskQuestion(*Coop::FrontTradeAsk()), "Hunter offers you 1 Blood Vial\nfor 3 Quicksilver Bullets.\nAccept?");
    // Answering out of turn is rejected without side effects, so an answer meant for one ask
    // cannot be applied to another.
    EXPECT_FALSE(Coop::AnswerTrade(31, true)) << "not the oldest";
    EXPECT_EQ(Coop::FrontTradeAsk()->trade(), 30u) << "nothing answered";
    EXPECT_EQ(inventory->GoodsCount(900), 4u);
    EXPECT_EQ(qmcoop_trade_ask_open(30), 1);
    std::uint64_t asked = 0;
    // The return value says that no text was delivered, yet the id is filled in. A caller must not
    // take 0 to mean that the id is untouched.
    EXPECT_EQ(qmcoop_trade_ask(&asked, nullptr, 0), 0) << "no usable buffer";
    EXPECT_EQ(asked, 30u) << "the id is still written";
    // Accepting hands over the three wanted goods at once: 4 - 3 = 1 left.
    EXPECT_EQ(qmcoop_trade_answer(30, 1), 1);
    EXPECT_EQ(inventory->GoodsCount(900), 1u) << "the wanted items left";
    // The next ask wants more than is held now: the accept becomes a decline.
    EXPECT_FALSE(Coop::AnswerTrade(31, true));
    EXPECT_EQ(inventory->GoodsCount(900), 1u);
    // The accept that could not be paid still closes the ask; it is not left open for another try.
    EXPECT_FALSE(Coop::FrontTradeAsk().has_value());
}

TEST_F(TradeGame, PartnersAreMembersUpOnThisMapNearestFirst) {
    using Core::Quillmoor::Vital;
    const std::uint32_t map = 0x0A000000;
    const std::vector<Core::Quillmoor::MemberVitals> rows = {
        Row("me", map, Vital::Up, 0),           Row("far", map, Vital::Up, 10),
        Row("near", map, Vital::Up, 1),         Row("away", 0x0B000000, Vital::Up, 1),
        Row("down", map, Vital::Down, 1),       Row("dead", map, Vital::Dead, 1),
        Row("watching", map, Vital::Spectate, 1),
    };
    Board(rows);
    // Own row, other maps and members who are down, dead or spectating drop out. The rest are
    // sorted by distance, 1 before 10.
    EXPECT_EQ(Coop::TradePartners(), (std::vector<std::string>{"near", "far"}));
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        // No row matches this member now, so there is no map or position to compare with. The list
        // falls back to name order on any map, but still holds only members who are up.
        Coop::vitals_member = "someone else";
    }
    EXPECT_EQ(Coop::TradePartners(), (std::vector<std::string>{"away", "far", "me", "near"}))
        << "without an own row: by name, any map";
}

TEST_F(TradeGame, TheMenusEntries) {
    Coop::HoldStreamThread();
    using Core::Quillmoor::Vital;
    Board({Row("me", 0x0A000000, Vital::Up, 0), Row("p1", 0x0A000000, Vital::Up, 1),
           Row("p2", 0x0A000000, Vital::Up, 2)});
    Coop::SetCharacterName("p1", "Alice");
    inventory->AddGoods(1000, 5);
    struct Tradeable {
        int32_t kind;
        uint32_t id;
        int32_t expected;
    };
    // Kind 1 is echoes, 2 goods and 3 equipment. The bell ids are barred only as goods: 4312
    // passes as equipment. Goods 201 shows that the bar applies to single ids and not to the range
    // from 200 to 225.
    for (const Tradeable& t : {Tradeable{2, 4312, 0}, Tradeable{2, 200, 0}, Tradeable{2, 205, 0},
                               Tradeable{2, 225, 0}, Tradeable{2, 201, 1}, Tradeable{3, 4312, 1},
                               Tradeable{1, 0, 1}, Tradeable{1, 5, 0}, Tradeable{4, 1, 0}}) {
        EXPECT_EQ(qmcoop_trade_tradeable(t.kind, t.id), t.expected) << t.kind << " " << t.id;
    }
    EXPECT_EQ(qmcoop_trade_partner_count(), 2);
    char key[8], name[8];
    // With two partners the valid indexes are 0 and 1, so these are the values just outside on
    // both sides.
    for (const int32_t index : {-1, 2}) {
        std::memset(key, 'x', sizeof(key));
        std::memset(name, 'x', sizeof(name));
        EXPECT_EQ(qmcoop_trade_partner(index, key, sizeof(key), name, sizeof(name)), 0) << index;
        EXPECT_EQ(key[0], 'x') << "nothing written for " << index;
        EXPECT_EQ(name[0], 'x');
    }
    // A name size of 4 leaves room for three letters and the terminator.
    EXPECT_EQ(qmcoop_trade_partner(0, key, sizeof(key), name, 4), 1);
    EXPECT_STREQ(key, "p1");
    EXPECT_STREQ(name, "Ali") << "cut at the size - 1";
    // A result of 0 does not mean that nothing was written: the key buffer already holds the
    // second partner.
    EXPECT_EQ(qmcoop_trade_partner(1, key, sizeof(key), nullptr, 0), 0) << "the key copied, no name buffer";
    EXPECT_STREQ(key, "p2");

    EXPECT_EQ(qmcoop_trade_offer_to("p1", 2, 1000, 0, 0), 0) << "count 0";
    EXPECT_EQ(qmcoop_trade_offer(2, 1000, 0, 0), 0);
    EXPECT_EQ(qmcoop_trade_offer_to(nullptr, 2, 1000, 1, 0), 0);
    // Keys must match in full, so a prefix of "p1" and "p2" picks neither.
    EXPECT_EQ(qmcoop_trade_offer_to("p", 2, 1000, 1, 0), 0) << "no partner of that exact key";
    EXPECT_EQ(inventory->GoodsCount(1000), 5u) << "nothing taken";
    // Three to p2 and then two through the call without a key use up all five, which is why the
    // offer after that fails.
    EXPECT_EQ(qmcoop_trade_offer_to("p2", 2, 1000, 3, 0), 1);
    EXPECT_EQ(qmcoop_trade_offer(2, 1000, 2, 0), 1);
    EXPECT_EQ(inventory->GoodsCount(1000), 0u);
    EXPECT_EQ(qmcoop_trade_offer(2, 1000, 1, 0), 0) << "none left";

    // 24 bytes hold 23 characters and the terminator, and both questions below are cut at that
    // length.
    char question[24];
    EXPECT_EQ(qmcoop_trade_give_question(2, 1000, question, sizeof(question)), 1);
    EXPECT_STREQ(question, "Select quantity of Bloo") << "cut to the buffer";
    std::memset(question, 'x', sizeof(question));
    // A prefix, a key with a trailing space, the member's own key and null are all turned away
    // before the buffer is touched.
    for (const char* key : {"p", "p1 ", "me", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(qmcoop_trade_give_question_to(key, 2, 1000, question, sizeof(question)), 0)
            << (key != nullptr ? key : "null") << " is no partner";
    }
    EXPECT_EQ(question[0], 'x') << "nothing written";
    EXPECT_EQ(qmcoop_trade_give_question_to("p2", 1, 0, question, sizeof(question)), 1);
    EXPECT_STREQ(question, "Give Blood Echoes to Hu") << "the echoes question, to p2 (no name known)";

    struct Give {
        uint32_t count;
        std::size_t copies;
    };
    // One call gives at most 20 copies, so 50 is cut to 20 while 3 and 20 pass unchanged.
    for (const Give& g : {Give{50, 20}, Give{3, 3}, Give{20, 20}}) {
        const std::uint32_t before = inventory->EquipmentCount(0x10001234);
        // The number of calls so far is the index of the first call that this round makes.
        const std::size_t gives = inventory->gives.size();
        EXPECT_EQ(qmcoop_give_own_item(0x10001234, g.count), 1);
        EXPECT_EQ(inventory->EquipmentCount(0x10001234), before + g.copies) << g.count;
        EXPECT_TRUE(inventory->gives.at(gives).silent);
    }
    EXPECT_EQ(qmcoop_give_own_item(0x99, 0), 0);

    // Notices: one without a text is skipped; texts are cut to the buffer.
    qmcoop::Envelope status;
    Coop::TakeServerTrade(Grant(3, 3, {Goods(1000, 1)}));
    Coop::TakeServerTrade(Grant(4, 4, {Echoes(1500)}));
    Frames(1);
    std::uint32_t kind = 99;
    char text[16];
    // The goods notice is first in the queue but has no text, so it is passed over and the echoes
    // one is returned. The 16-byte buffer keeps 15 characters, up to the space after the amount.
    EXPECT_EQ(qmcoop_trade_notice(&kind, text, sizeof(text)), 1);
    EXPECT_EQ(kind, QuillmoorCoop::TradeNotice::Received);
    EXPECT_STREQ(text, "Received 1,500 ");
    EXPECT_EQ(qmcoop_trade_notice(&kind, text, sizeof(text)), 0);

    Coop::TakeServerTrade(Grant(5, 5, {Echoes(20)}));
    Coop::TakeServerTrade(Grant(6, 6, {Echoes(30)}));
    Frames(1);
    // The call fails but still removes the notice about 20 echoes, so a caller without a buffer
    // loses it. The next call returns the one about 30.
    EXPECT_EQ(qmcoop_trade_notice(&kind, nullptr, 0), 0) << "no usable buffer";
    EXPECT_EQ(qmcoop_trade_notice(&kind, text, sizeof(text)), 1) << "the first notice was consumed";
    EXPECT_STREQ(text, "Received 30 Blo");
    EXPECT_EQ(qmcoop_trade_notice(&kind, text, sizeof(text)), 0);
}

} // namespace trade_test
} // namespace
