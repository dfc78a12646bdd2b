// Board, vitals, enemy and resume messages against the rules' records: golden
// bytes of the edge cases against protoc, and what the readers make of what a
// message lacks or holds too much of.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden.h"
#include "model/convert/board_messages.h"

namespace {
namespace board_messages_test {

using namespace QuillmoorCoop;
using namespace Core::Quillmoor;
using CoopConvertTest::Golden;
using CoopConvertTest::GoldenCase;

// Serves both the golden case and the board reader below. The fields marked as not posted hold
// values that would be noticed if ToMessage wrote them, as the golden text of PostedVitals has no
// place for them.
MemberVitals PostedRow() {
    MemberVitals row;
    row.member = "c0ffee";        // the board's, not posted
    row.map = 0x18020000;
    row.vital = Vital::Down;
    // Below zero on purpose: vitals carry it as it is, unlike the enemy hit in the table below.
    row.hp = -1;
    row.max_hp = 1500;
    row.down_number = 3;
    row.revive_done = 40;
    row.revive_needed = 300;
    row.position = {-12.25f, 3.0f, 0.5f};
    row.revive_received = 99;     // the board's, not posted
    row.vials = 20;
    row.bullets = 5;
    row.level = 999;
    row.boss_fight = true;
    row.death_resets = true;
    row.hostile = true;           // the board's, not posted
    row.boss_claims = {1, 300};
    return row;
}

// Each row holds a protoc text and a lambda building the same message in code. The texts leave out
// numbers that are zero, flags that are false and empty strings, because proto3 writes no bytes
// for them. A sub-message is different: once present it is written even when empty, hence
// "position { }" for the origin. Negative zero counts as a value and is written too.
// EnemyHitWithNoHpLeft has no hp in its text although the report says -40, so hp below zero is
// sent as zero.
const GoldenCase kGoldenCases[] = {
    {"RestAtNoLamp", "qmcoop.Rest", "", [] { return ToRest(0, std::nullopt).SerializeAsString(); }},
    {"RestAtNoLampWithPositionAtOrigin", "qmcoop.Rest", "position { }",
     [] { return ToRest(0, std::array<float, 3>{0, 0, 0}).SerializeAsString(); }},
    {"RestAtLamp", "qmcoop.Rest", "lamp: -2100000 position { x: 1.5 y: -0.0 z: 7 }",
     [] { return ToRest(-2100000, std::array<float, 3>{1.5f, -0.0f, 7}).SerializeAsString(); }},
    {"EnemyHitWithNoHpLeft", "qmcoop.EnemyHit", "map: 167772160 enemy: 4660 max_hp: 300",
     [] { return ToMessage(EnemyHitReport{0x0A000000, 0x1234, -40, 300, "aa"}).SerializeAsString(); }},
    {"EnemyOwnerWithoutEpoch", "qmcoop.EnemyOwners",
     "owners { map: 352321536 member: \"0a0b\" } owners { map: 1 epoch: 2 }",
     [] {
         qmcoop::EnemyOwners owners;
         auto* first = owners.add_owners();
         first->set_map(0x15000000);
         first->set_member("0a0b");
         // Setting zero is the same as not setting it: no bytes come out, and the text has no
         // epoch for this owner.
         first->set_epoch(0);
         auto* second = owners.add_owners();
         second->set_map(1);
         second->set_epoch(2);
         return owners.SerializeAsString();
     }},
    {"OfferNumberedZero", "qmcoop.TradeOffer", "to: \"0b0c\" from_name: \"Hunter\" given { kind: 1 count: 5 }",
     [] {
         qmcoop::TradeOffer offer;
         // Leaves no bytes, so an offer numbered zero can't be told from one without a number.
         offer.set_offer(0);
         offer.set_to("0b0c");
         offer.set_from_name("Hunter");
         auto* item = offer.add_given();
         item->set_kind(1);
         item->set_count(5);
         return offer.SerializeAsString();
     }},
    {"Echoes", "qmcoop.Echoes", "kills { amount: -5 map: 352321536 } kills { amount: 120 }",
     [] {
         // Map 0 disappears from the bytes, while the negative amount is kept.
         const std::vector<KillEchoes> kills{{-5, 0x15000000}, {120, 0}};
         return ToMessage(kills).SerializeAsString();
     }},
    {"Trophies", "qmcoop.Trophies", "ids: 3 ids: -1 ids: 0",
     [] { return ToTrophies(std::vector<s32>{3, -1, 0}).SerializeAsString(); }},
    {"PostedVitals", "qmcoop.Vitals",
     "map: 402784256 vital: 2 hp: -1 max_hp: 1500 down_number: 3 revive_done: 40 revive_needed: 300 "
     "position { x: -12.25 y: 3 z: 0.5 } revive_hits { target: \"beef\" down_number: 2 amount: 77 } "
     "vials: 20 bullets: 5 level: 999 boss_fight: true death_resets: true boss_claims: [1, 300]",
     [] {
         const std::vector<ReviveHitTotal> hits{{"beef", 2, 77}};
         return ToMessage(PostedRow(), hits).SerializeAsString();
     }},
    {"EnemyPlaces", "qmcoop.EnemyPlaces",
     "map: 1 places { enemy: 7 position { x: 1 y: 2 z: 3 } facing: -1.25 fighting: true } "
     "places { enemy: 8 position { } }",
     [] {
         // The second place is at the origin, so its position is written empty, and its facing of
         // 0 and false flag are left out.
         const std::vector<EnemyPlace> places{{7, {1, 2, 3}, -1.25f, true}, {8, {0, 0, 0}, 0, false}};
         return ToMessage(1, places).SerializeAsString();
     }},
};

// The test body is in golden.cpp and runs once for each row here. GoldenName turns the row's name
// into the test's name, so names must be unique in the table and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Boards, Golden, testing::ValuesIn(kGoldenCases), CoopConvertTest::GoldenName);

TEST(BoardMessages, RestBoardTellsAPresentOriginFromNone) {
    qmcoop::RestBoard board;
    auto* at_origin = board.add_entries();
    at_origin->set_member("aa");
    at_origin->set_lamp(2100000);
    // Touching the mutable position makes it present with zero coordinates. The reader then gives
    // "aa" and "bb" equal coordinates, and just the final flag tells them apart.
    at_origin->mutable_position();
    auto* no_place = board.add_entries();
    no_place->set_member("bb");
    no_place->set_lamp(2100000);
    board.add_entries()->set_member("cc"); // does not rest
    const std::vector<LampRest> expected{{"aa", 2100000, {0, 0, 0}, true},
                                         {"bb", 2100000, {0, 0, 0}, false},
                                         {"cc", 0, {0, 0, 0}, false}};
    EXPECT_EQ(RestBoardOf(board), expected);

    qmcoop::MapBoard maps;
    auto* row = maps.add_entries();
    row->set_member("aa");
    row->set_map(0x15000000);
    maps.add_entries()->set_member("bb");
    EXPECT_EQ(MapBoardOf(maps), (std::vector<MemberMap>{{"aa", 0x15000000}, {"bb", 0}}));

    qmcoop::Echoes echoes;
    echoes.add_kills()->set_amount(300); // map 0: matches a kill on any map
    EXPECT_EQ(EchoesOf(echoes), (std::vector<KillEchoes>{{300, 0}}));
    // A list of ids, not a set: repeats and order survive both directions.
    EXPECT_EQ(TrophiesOf(ToTrophies(std::vector<s32>{5, 5, -2})), (std::vector<s32>{5, 5, -2}));
}

TEST(BoardMessages, VitalsBoardClampsKeepsHostileRowsAndFindsTheFirstWipe) {
    qmcoop::VitalsBoard board;
    auto* own = board.add_members();
    own->set_member("c0ffee");
    *own->mutable_vitals() = ToMessage(PostedRow(), std::vector<ReviveHitTotal>{{"beef", 2, 77}});
    // Replaces the 99 of PostedRow, which never reaches the message; the reader must take this
    // number from the board's entry.
    own->set_revive_received(12);
    auto* invader = board.add_members();
    invader->set_member("dd");
    // Past the last known vital, to be read as Spectate, which is 4.
    invader->mutable_vitals()->set_vital(7);
    invader->set_hostile(true);
    board.add_members()->set_member("ee"); // no vitals at all
    for (u32 number : {4u, 5u}) {
        auto* wipe = board.add_wipes();
        wipe->set_number(number);
        wipe->set_tag(0xDEADBEEF);
        wipe->add_members("c0ffee");
        // Both wipes list "c0ffee" but the second alone lists "dd". That lets the lookups below
        // tell the first match, number 4, from a later one, number 5.
        wipe->add_members(number == 4 ? "xx" : "dd");
    }

    const VitalsBoard read = VitalsBoardOf(board);
    ASSERT_EQ(read.rows.size(), 3u);
    MemberVitals expected = PostedRow();
    expected.revive_received = 12;
    // The posted row said true, but hostile is read from the board's entry, where it was not set.
    expected.hostile = false;
    EXPECT_EQ(read.rows[0], expected);
    EXPECT_EQ(read.rows[1].member, "dd");
    EXPECT_EQ(read.rows[1].vital, Vital::Spectate);
    EXPECT_TRUE(read.rows[1].hostile);
    // An entry without vitals still yields a row, with everything but the name at its default.
    EXPECT_EQ(read.rows[2], (MemberVitals{.member = "ee"}));
    ASSERT_EQ(read.wipes.size(), 2u);
    EXPECT_EQ(read.wipes[1], (PartyWipe{5, 0xDEADBEEF, {"c0ffee", "dd"}}));

    // Stops the test on a null result before the next line dereferences it.
    ASSERT_NE(WipeOf(read, "c0ffee"), nullptr);
    EXPECT_EQ(WipeOf(read, "c0ffee")->number, 4u);
    EXPECT_EQ(WipeOf(read, "dd")->number, 5u);
    EXPECT_EQ(WipeOf(read, "c0ffe"), nullptr); // exact names only
    EXPECT_EQ(WipeOf(read, ""), nullptr);

    // Every vital from 0 up reads as itself, and everything above 4 as 4.
    for (u32 value : {0u, 1u, 2u, 3u, 4u, 5u, 0xFFFFFFFFu}) {
        qmcoop::Vitals vitals;
        vitals.set_vital(value);
        EXPECT_EQ(static_cast<u32>(VitalsOf(vitals, "x").vital), std::min(value, 4u));
    }
}

TEST(BoardMessages, EnemyMessagesReadWhatTheyCarry) {
    qmcoop::EnemyOwners owners;
    // Rows with epoch 0 or an empty member are kept, not skipped, and stay in message order.
    for (u64 epoch : {0u, 1u, 2u}) {
        auto* owner = owners.add_owners();
        owner->set_map(static_cast<u32>(epoch + 1));
        owner->set_member(epoch == 1 ? "" : "aa");
        owner->set_epoch(epoch);
    }
    EXPECT_EQ(EnemyOwnersOf(owners),
              (std::vector<EnemyOwnerEntry>{{1, "aa", 0}, {2, "", 1}, {3, "aa", 2}}));

    // ToMessage drops the member, so "ignored" must not appear. The reader takes whatever name is
    // set on the message afterwards.
    qmcoop::EnemyHit hit = ToMessage(EnemyHitReport{3, 4, 0, 9, "ignored"});
    EXPECT_TRUE(hit.member().empty());
    hit.set_member("bb");
    EXPECT_EQ(EnemyHitOf(hit), (EnemyHitReport{3, 4, 0, 9, "bb"}));

    std::vector<EnemyPlace> places;
    // Six more than the 64 places a message may carry. The writer drops the excess without
    // failing.
    for (u32 i = 0; i < 70; ++i) {
        places.push_back({i, {float(i), 0, 0}, 0.5f, i % 2 == 0});
    }
    const qmcoop::EnemyPlaces sent = ToMessage(5, places);
    EXPECT_EQ(sent.places_size(), 64);

    // Filled by hand because ToMessage would already have cut the list. With 70 places on the
    // message, the reader has to apply the limit itself and keep the first 64 in order.
    qmcoop::EnemyPlaces heard;
    heard.set_map(5);
    heard.set_member("cc");
    for (const EnemyPlace& place : places) {
        auto* out = heard.add_places();
        out->set_enemy(place.enemy);
        SetPosition(out->mutable_position(), place.position);
        out->set_facing(place.facing);
        out->set_fighting(place.fighting);
    }
    const EnemyPlacesReport read = EnemyPlacesOf(heard);
    EXPECT_EQ(read.map, 5u);
    EXPECT_EQ(read.member, "cc");
    EXPECT_EQ(read.places, std::vector<EnemyPlace>(places.begin(), places.begin() + 64));

    qmcoop::ResumeAt resume;
    resume.set_map(0x18010000);
    SetPosition(resume.mutable_position(), {-199.74f, -50.76f, 179.42f});
    // The last value is not set on the message and reads as 0.
    EXPECT_EQ(ResumeAtOf(resume), (ResumePoint{0x18010000, -199.74f, -50.76f, 179.42f, 0}));
    EXPECT_EQ(ResumeAtOf(qmcoop::ResumeAt{}), ResumePoint{});
}

} // namespace board_messages_test
} // namespace
