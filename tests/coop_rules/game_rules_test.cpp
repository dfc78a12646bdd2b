// Per-player flag fixes and the small game rules, lamps and headstones, map
// items, NPC gifts, warps and walls; the retargeted RIP-relative loads are read
// back by llvm-mc.

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/flag_fixes.h"
#include "model/rules/flag_table.h"
#include "model/rules/lamps.h"
#include "model/rules/map_items.h"
#include "x86_disassembly.h"

namespace {

using namespace Core::Quillmoor;

// The set is moved into the returned function, so the predicate owns its flags and stays valid
// after the temporary passed by a test is gone.
FlagTest OnlyOn(std::set<s32> on) {
    return [on = std::move(on)](s32 flag) { return on.contains(flag); };
}

TEST(FlagFixes, Table) {
    struct Case {
        const char* what;
        FlagFix fix;
        FlagFix want;
    };
    // The first value of a FlagFix is the state the flag should have and the second says whether
    // it must be written. A held item that agrees with its flag gives {true, false}, and one that
    // was lost gives {false, true}. Gesture and gift talk fixes only ever clear in these cases.
    // For weapons, setting the flag needs no recheck, but clearing it does.
    const std::vector<Case> cases{
        {"held: not set, holds", HeldItemFlagFix(true, false, true), {true, true}},
        {"held: set, lost", HeldItemFlagFix(true, true, false), {false, true}},
        {"held: agrees", HeldItemFlagFix(true, true, true), {true, false}},
        {"held: off", HeldItemFlagFix(false, false, true), {true, false}},
        {"gesture: not learned", GestureFlagFix(true, true, false), {false, true}},
        {"gesture: learned", GestureFlagFix(true, true, true), {false, false}},
        {"gesture: flag off", GestureFlagFix(true, false, false), {false, false}},
        {"gift talk: not held", GiftTalkFlagFix(true, true, false), {false, true}},
        {"gift talk: held", GiftTalkFlagFix(true, true, true), {false, false}},
        {"weapon: set, gone, no recheck", OwnedWeaponFlagFix(true, true, false, false), {false, false}},
        {"weapon: set, gone, recheck", OwnedWeaponFlagFix(true, true, false, true), {false, true}},
        {"weapon: not set, held", OwnedWeaponFlagFix(true, false, true, false), {true, true}},
        {"weapon: off", OwnedWeaponFlagFix(false, false, true, true), {true, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.fix, c.want) << c.what;
    }
    // 5521 is the last flag of this range; 5522 already needs the ordinary recheck condition.
    EXPECT_TRUE(RechecksOwnedWeaponFlagAlways(5500));
    EXPECT_TRUE(RechecksOwnedWeaponFlagAlways(5521));
    EXPECT_FALSE(RechecksOwnedWeaponFlagAlways(5522));

    const std::vector<u32> held300{6000300};
    // A held id matches at a multiple of 100 above the weapon's id, up to 1000: 6000300 and
    // 6001000 count, while 6001100 is too far, 6000050 is between steps and 5999900 is below.
    EXPECT_TRUE(HoldsWeapon(6000000, held300));
    EXPECT_TRUE(HoldsWeapon(6000000, std::vector<u32>{1, 6001000}));
    EXPECT_FALSE(HoldsWeapon(6000000, std::vector<u32>{6001100, 6000050, 5999900}));
    // 0xFFFFFF00 + 1000 does not fit in 32 bits, so a check that computed the upper end in u32
    // would wrap and miss this id, which is exactly 100 above the base.
    EXPECT_TRUE(HoldsWeapon(0xFFFFFF00u, std::vector<u32>{0xFFFFFF64u}));

    struct Gesture {
        u32 word;
        std::optional<GestureSlot> slot;
    };
    // The lowest bit is the bool, and the bits above it hold the slot number plus one: 0x0005 is 2
    // * 2 + 1, so slot 1 with true. 0x003C gives slot 29, the last one, and 0x003E would be slot
    // 30. The upper half of 0x12340005 makes no difference, yet 0xFFFF0002 gives no slot.
    const std::vector<Gesture> gestures{
        {0, std::nullopt},      {0x0005, GestureSlot{1, true}}, {0x0004, GestureSlot{1, false}},
        {0x0002, GestureSlot{0, false}}, {0x003C, GestureSlot{29, false}}, {0x003E, std::nullopt},
        {0xFFFF, std::nullopt}, {0xFFFE, std::nullopt},  {0xFFFF0002, std::nullopt},
        {0x8004, std::nullopt}, {0x12340005, GestureSlot{1, true}},
    };
    for (const Gesture& g : gestures) {
        EXPECT_EQ(DecodeGestureSlot(g.word), g.slot) << std::hex << g.word;
    }
}

TEST(FlagFixes, ShopLinesProgressAndAltars) {
    EXPECT_EQ(ShopLineFlags().size(), 10u);
    EXPECT_EQ(ShopLineFlags().front(), 12101000);
    EXPECT_EQ(ShopLineFlags().back(), 12101009);
    // The list and the flag table are kept separately, so this loop ties them together: a flag
    // listed here without the kShopLine category in its rule fails.
    for (const s32 flag : ShopLineFlags()) {
        EXPECT_TRUE(RuleFor(flag).Has(FlagCategory::kShopLine)) << flag;
    }
    // This call passes, and each refusal below changes exactly one of its arguments, so every one
    // of those conditions is enough to stop the recheck.
    EXPECT_TRUE(RechecksShopLines(true, 0, false, 0x18000000));
    EXPECT_FALSE(RechecksShopLines(true, -1, false, 0x18000000));
    EXPECT_FALSE(RechecksShopLines(true, 0, true, 0x18000000));
    EXPECT_FALSE(RechecksShopLines(true, 0, false, 0x15000000));
    EXPECT_FALSE(RechecksShopLines(true, 0, false, 0));

    // The last argument adds 9403 and the one before it adds 9401, with 9401 first when both
    // apply. Another map, map 0 or a false first argument gives an empty list whatever those two
    // say.
    EXPECT_EQ(GuestProgressFlags(true, true, 0x18000000, false, true), (std::vector<s32>{9403}));
    EXPECT_EQ(GuestProgressFlags(true, true, 0x18000000, true, true), (std::vector<s32>{9401, 9403}));
    EXPECT_EQ(GuestProgressFlags(true, true, 0x18000000, true, false), (std::vector<s32>{9401}));
    EXPECT_TRUE(GuestProgressFlags(true, true, 0x15000000, true, true).empty());
    EXPECT_TRUE(GuestProgressFlags(false, true, 0x18000000, true, true).empty());
    EXPECT_TRUE(GuestProgressFlags(true, true, 0, true, true).empty());

    EXPECT_TRUE(SetsGuestWorldChangesOnLoad(false, false));
    EXPECT_TRUE(SetsGuestWorldChangesOnLoad(true, true));
    // This is the one refused combination among the three: a true first argument needs the second
    // to be true as well.
    EXPECT_FALSE(SetsGuestWorldChangesOnLoad(true, false));

    const std::map<u32, s32> altars{{10, 6109}, {20, 6209}, {21, 6219}, {30, 6309}, {31, 6319},
                                    {40, 6409}, {42, 6429}, {50, 6509}, {52, 6529}, {53, 6539}};
    // Going through 0 to 99 also proves that the numbers between have no goods. The listed values
    // follow 6009 + 10 * altar, 6219 for altar 21, but altar 11 must give nothing, so the formula
    // alone is not enough.
    for (u32 altar = 0; altar < 100; ++altar) {
        const auto it = altars.find(altar);
        EXPECT_EQ(AltarChaliceGoods(altar), it != altars.end() ? std::optional<s32>(it->second) : std::nullopt) << altar;
    }

    const auto encounters = EncounterInsights();
    ASSERT_EQ(encounters.size(), 20u);
    EXPECT_EQ(encounters.front(), (EncounterInsight{12101800, 9343, 1}));
    EXPECT_EQ(encounters[13], (EncounterInsight{13201800, 9303, 2}));
    EXPECT_EQ(encounters.back(), (EncounterInsight{13601800, 9347, 5}));
    // The sum guards the amounts in the rows that are not compared one by one above; a changed
    // amount in any single row shifts the total away from 37.
    s32 insight = 0;
    for (const EncounterInsight& e : encounters) {
        insight += e.insight;
        // Every found flag is this player's own and carries home.
        EXPECT_EQ(RuleFor(e.found).policy, FlagPolicy::OwnPlayer) << e.found;
    }
    EXPECT_EQ(insight, 37);

    EXPECT_TRUE(TakesDollBlessingStep(72100101, false, false));
    // For 72100102 with a true second argument the third one decides; 72100101 passes with both
    // false, and 72100100 is refused.
    EXPECT_TRUE(TakesDollBlessingStep(72100102, true, true));
    EXPECT_FALSE(TakesDollBlessingStep(72100102, true, false));
    EXPECT_FALSE(TakesDollBlessingStep(72100100, false, true));
    EXPECT_TRUE(SkipsOthersAltarWarp(72100425, true));
    EXPECT_TRUE(SkipsOthersAltarWarp(72100300, true));
    EXPECT_FALSE(SkipsOthersAltarWarp(72100425, false));
    // 72100410 lies between the two accepted flags, so the test is not a plain range from 72100300
    // to 72100425.
    EXPECT_FALSE(SkipsOthersAltarWarp(72100410, true));
}

TEST(FlagFixes, CoopHpScale) {
    struct Case {
        s32 base_max, max, hp;
        std::vector<s32> effects;
        std::optional<ScaledHp> want;
    };
    // Effects 7500, 7501 and 7502 scale by 1.5, 2 and 2.5, and the first one found in the list
    // decides: {1, 7500, 7502} turns 1000 into 1500. Scaling applies while the maximum still
    // equals its base, so a maximum already raised to 2000 is not raised twice. Zero health or a
    // zero base gives nothing. 800000000 * 2.5 = 2000000000 still fits in 32 bits.
    const std::vector<Case> cases{
        {1000, 1000, 800, {7501}, ScaledHp{2000, 1600}},
        {1000, 2000, 800, {7501}, std::nullopt},
        {1000, 1000, 800, {1, 7500, 7502}, ScaledHp{1500, 1200}},
        {1001, 1001, 1, {7500}, ScaledHp{1502, 2}},       // 1501.5 and 1.5 round away from zero
        {999, 999, 333, {7502}, ScaledHp{2498, 833}},     // 2497.5 and 832.5
        {1000, 1000, 0, {7501}, std::nullopt},
        {0, 0, 10, {7501}, std::nullopt},
        {1000, 1000, 800, {7499, 7503}, std::nullopt},
        {1000, 1000, 800, {}, std::nullopt},
        {1000000000, 1000000000, 1000000000, {7502}, std::nullopt}, // past 32 bits: left as it is
        {800000000, 800000000, 700000000, {7502}, ScaledHp{2000000000, 1750000000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CoopHpScale(c.base_max, c.max, c.hp, c.effects), c.want) << c.base_max << " " << c.hp;
    }
}

TEST(Lamps, PointsAndWarps) {
    const auto points = LampPoints();
    for (std::size_t i = 1; i < points.size(); ++i) {
        // The strict order rules out two points with the same id, so a lookup by id has one
        // answer.
        EXPECT_LT(points[i - 1].id, points[i].id);
    }
    for (const LampPoint& p : points) {
        // Comparing addresses requires FindLampPoint to return the table's own element, not a
        // copy, and LampPoints() to view that same table on both calls.
        EXPECT_EQ(FindLampPoint(p.id), &p);
        // The stored map repeats what the id already says: 2412950 starts with 24 and 1, which is
        // 0x18010000. The check catches a row where the two drift apart.
        EXPECT_EQ(p.map, PackedMapOfWarpPoint(p.id)) << p.id;
    }
    const LampPoint* dream = FindLampPoint(2102955);
    // The test stops here on null, because the pointer is dereferenced on the next line and passed
    // on further down.
    ASSERT_NE(dream, nullptr);
    EXPECT_EQ(*dream, (LampPoint{2102955, 0x15000000, -9.2f, -6.77f, -19.4f, -2.356f}));
    EXPECT_EQ(*FindLampPoint(3602952), (LampPoint{3602952, 0x24000000, -695.2f, 1577.28f, -943.2f, 0.0f}));
    EXPECT_EQ(FindLampPoint(2112950)->map, 0x15010000u);
    EXPECT_EQ(FindLampPoint(2102963), nullptr);
    EXPECT_EQ(FindLampPoint(0), nullptr);

    // An unknown lamp point or an unknown position counts as a move being needed; the distance
    // matters only when both are known.
    EXPECT_TRUE(ArrivalNeedsMove(nullptr, std::array<float, 3>{0, 0, 0}));
    EXPECT_TRUE(ArrivalNeedsMove(dream, std::nullopt));
    EXPECT_FALSE(ArrivalNeedsMove(dream, std::array<float, 3>{-9.2f, -6.77f, -19.4f}));
    // -19.4f + 3 is exact in float: the point is exactly 3 units away.
    EXPECT_FALSE(ArrivalNeedsMove(dream, std::array<float, 3>{-9.2f, -6.77f, -19.4f + 3.0f}));
    EXPECT_TRUE(ArrivalNeedsMove(dream, std::array<float, 3>{-9.2f, -6.77f, -19.4f + 3.01f}));

    // The other two maps follow 10000 * M + 2950, as with M 241 giving 2412950. Map 0x15000000
    // does not: the formula would give 2102950, and the expected point is 2102962.
    EXPECT_EQ(MapWarpPoint(0x15000000), 2102962);
    EXPECT_EQ(MapWarpPoint(0x18010000), 2412950);
    EXPECT_EQ(MapWarpPoint(0x24000000), 3602950);
}

TEST(Lamps, FlagFormulas) {
    struct Active {
        s32 flag;
        std::optional<s32> lamp;
    };
    // With M and L taken from 10007810 + 10000 * M + 20 * L, 12108190 is M 210 and L 19. 12108210
    // would be L 20 and 12107790 L -1, 12107820 falls between two steps, and 14007810 would be M
    // 400, so none of them is a lamp.
    for (const Active& c : std::vector<Active>{{12107810, 2101950}, {12107830, 2101951}, {12108190, 2101969},
                                               {13997810, 3991950}, {12107820, std::nullopt},
                                               {12108210, std::nullopt}, {12107811, std::nullopt},
                                               {12107790, std::nullopt}, {14007810, std::nullopt}}) {
        EXPECT_EQ(LampOfActiveFlag(c.flag), c.lamp) << c.flag;
    }
    // Every lamp of every map: its active flag gives back its id, its light request both.
    for (s32 m = 211; m <= 399; m += 7) {
        for (s32 l = 0; l < 20; ++l) {
            // For m = 211 and l = 1 the active flag is 12117830, the lamp 2111951 and the light
            // request 72110201. The request gives the lamp as 10000 * m + 950 + l, here 2110951,
            // which is 1000 less than the id from the active flag.
            const s32 active = 10007810 + 10000 * m + 20 * l;
            EXPECT_EQ(LampOfActiveFlag(active), 10000 * m + 1950 + l);
            EXPECT_TRUE(SharedWithParty(active)) << active;
            const auto request = LampOfLightRequest(70000200 + 10000 * m + l);
            // The optional is dereferenced next, so an empty one has to end the test here.
            ASSERT_TRUE(request.has_value());
            EXPECT_EQ(*request, (LightRequestLamp{10000 * m + 950 + l, active}));
        }
    }
    EXPECT_EQ(LampOfLightRequest(72400205), (LightRequestLamp{2400955, 12407910}));
    EXPECT_EQ(LampOfLightRequest(72100205), std::nullopt);
    // 72400220 would be lamp 20 and 72400199 lamp -1; a map has lamps 0 to 19.
    EXPECT_EQ(LampOfLightRequest(72400220), std::nullopt);
    EXPECT_EQ(LampOfLightRequest(72400199), std::nullopt);

    // Refusal needs a lamp known to be lit. An unknown or false state lets the request through,
    // and 72100205 is no lamp request at all, so even true does not refuse it.
    EXPECT_FALSE(RefusesLampLight(72400205, std::nullopt));
    EXPECT_FALSE(RefusesLampLight(72400205, false));
    EXPECT_TRUE(RefusesLampLight(72400205, true));
    EXPECT_FALSE(RefusesLampLight(72100205, true));
}

TEST(Lamps, LightRequestsAndHeadstones) {
    // Map 0x18000000 (M 240): requests 72400200 + L, lamps 12407810 + 20 L.
    // Request 3 without its lamp lit stays; lamp 2 lit without a request lists nothing.
    const FlagTest on = OnlyOn({72400200, 12407810, 72400203, 72400205, 12407910, 12407850});
    // A request is listed when both it and its lamp are on: request 5 goes with 12407810 + 20 * 5
    // = 12407910. LightRequestsThatLitNothing takes the other half of the same requests, so
    // 72400203 appears there and nowhere in this list.
    EXPECT_EQ(LightRequestsToClear(0x18000000, on), (std::vector<s32>{72400200, 72400205}));
    EXPECT_TRUE(LightRequestsToClear(0x15000000, OnlyOn({72100200, 12107810})).empty()); // M 210
    EXPECT_TRUE(LightRequestsToClear(0x28000000, OnlyOn({74000200})).empty());           // M 400
    // A FlagTest made without a function gives an empty list, so callers may pass one.
    EXPECT_TRUE(LightRequestsToClear(0x18000000, FlagTest{}).empty());
    // The same map's requests that lit nothing: on while their lamp is still unlit.
    EXPECT_EQ(LightRequestsThatLitNothing(0x18000000, on), (std::vector<s32>{72400203}));
    EXPECT_EQ(LightRequestsThatLitNothing(0x15010000, OnlyOn({72110200, 72110219})),
              (std::vector<s32>{72110200, 72110219})); // M 211, its first and last lamp
    EXPECT_TRUE(LightRequestsThatLitNothing(0x15000000, OnlyOn({72100200})).empty()); // M 210
    // The map's request is on, but its lamp 13997810 is on too, so the request did light
    // something.
    EXPECT_TRUE(LightRequestsThatLitNothing(0x27090000, OnlyOn({73990200, 13997810})).empty()); // M 399, lit
    EXPECT_TRUE(LightRequestsThatLitNothing(0x28000000, OnlyOn({74000200})).empty());            // M 400

    ASSERT_EQ(DreamHeadstones().size(), 5u);
    // The result has three states: true or false for a headstone, and nullopt for a flag that is
    // none. 12105029 and 12105035, on either side of the headstone flags, give nullopt, which a
    // caller must not read as unlit.
    EXPECT_EQ(HeadstoneLampsLit(12105031, OnlyOn({13207850})), true);
    EXPECT_EQ(HeadstoneLampsLit(12105031, OnlyOn({13207830})), false);
    EXPECT_EQ(HeadstoneLampsLit(12105033, OnlyOn({13207830})), true);
    EXPECT_EQ(HeadstoneLampsLit(12105035, OnlyOn({13207850})), std::nullopt);
    EXPECT_EQ(HeadstoneLampsLit(12105029, OnlyOn({})), std::nullopt);
    EXPECT_EQ(HeadstoneLampsLit(12105030, OnlyOn({0})), false); // unused places are no lamps

    // The result comes out in ascending order whatever headstone a lamp belongs to, and flags that
    // are on without being a headstone lamp, here 5 and 0, are left out.
    EXPECT_EQ(LitHeadstoneLamps(OnlyOn({13607850, 12117810, 12417810, 5, 0})),
              (std::vector<s32>{12117810, 12417810, 13607850}));
    std::set<s32> all;
    for (const DreamHeadstone& stone : DreamHeadstones()) {
        for (const s32 lamp : stone.lamps) {
            // Zero fills the unused places of a headstone's lamp list, so it has to be skipped
            // before the number is checked as a lamp flag.
            if (lamp != 0) {
                EXPECT_TRUE(LampOfActiveFlag(lamp).has_value()) << lamp;
                all.insert(lamp);
            }
        }
    }
    EXPECT_EQ(all.size(), 44u);
    // This predicate is true for 0 as well, so the comparison with the set shows that unused
    // places are dropped and that the list is sorted and free of duplicates.
    EXPECT_EQ(LitHeadstoneLamps([](s32) { return true; }), std::vector<s32>(all.begin(), all.end()));
}

TEST(Lamps, RelightsAndRegistration) {
    const std::set<s32> team{12407830, 12407810, 4047};
    const std::vector<s32> changed{12107811, 12407850, 12407810, 14007810, 12107810};
    // The team's lamps and the changed flags are merged, then flags already on and flags that are
    // no lamp's active flag fall out: 12407830 is lit, and 12107811 and 14007810 are no lamps.
    // 12407810 is in both inputs but is listed once.
    EXPECT_EQ(LampsToRelight(team, changed, OnlyOn({12407830})),
              (std::vector<s32>{12107810, 12407810, 12407850}));

    std::set<s32> relit{12107810};
    // Removing a relit lamp from the on list also takes it out of the set, so a later change of
    // the same lamp is kept. The off entry for the same flag stays, since relighting accounts for
    // turning on alone.
    const FlagChanges kept = WithoutRelitLamps(FlagChanges{{12107810, 4047}, {12107810}}, relit);
    EXPECT_EQ(kept, (FlagChanges{{4047}, {12107810}}));
    EXPECT_TRUE(relit.empty());
    std::set<s32> other{12407810};
    // The set names another lamp, so the change passes through and the entry keeps waiting for its
    // own.
    EXPECT_EQ(WithoutRelitLamps(FlagChanges{{12107810}, {}}, other), (FlagChanges{{12107810}, {}}));
    EXPECT_EQ(other, (std::set<s32>{12407810}));

    // Bit n of the last argument stands for flag base + n, and 12 bits are read: 0xF805 has bits
    // 0, 2 and 11 to 15 set, but the list ends at 100 + 11 = 111.
    EXPECT_EQ(LampFlagsKeptAtRegistration(true, 100, 0xF805), (std::vector<s32>{100, 102, 111}));
    EXPECT_TRUE(LampFlagsKeptAtRegistration(false, 100, 0xFFFF).empty());
    EXPECT_TRUE(LampFlagsKeptAtRegistration(true, -1, 0xFFFF).empty());
    // Bit 2 would mean a flag past INT32_MAX, so it is dropped instead of overflowing.
    EXPECT_EQ(LampFlagsKeptAtRegistration(true, INT32_MAX - 1, 0x7), (std::vector<s32>{INT32_MAX - 1, INT32_MAX}));

    // In these cases the second byte follows the last argument, and the first byte is cleared when
    // the first argument is true together with either of the last two.
    EXPECT_EQ(LampBytesToClear(true, true, false, false), (LampBytes{false, false}));
    EXPECT_EQ(LampBytesToClear(true, true, true, false), (LampBytes{true, false}));
    EXPECT_EQ(LampBytesToClear(true, true, false, true), (LampBytes{true, true}));
    EXPECT_EQ(LampBytesToClear(false, true, true, true), (LampBytes{false, true}));

    EXPECT_TRUE(LampRestsEnabled("1"));
    // Nothing but the exact text 1 turns this on; a trailing space, a longer number or a word
    // leaves it off.
    for (const char* off : {static_cast<const char*>(nullptr), "", "1 ", "11", "0", "on"}) {
        EXPECT_FALSE(LampRestsEnabled(off)) << (off ? off : "null");
    }
}

TEST(MapItems, GiftsDropsAndSmallRules) {
    const auto gifts = NpcGifts();
    ASSERT_EQ(gifts.size(), 49u);
    EXPECT_EQ(NpcGiftFor(72410359), gifts[0]);
    EXPECT_EQ(NpcGiftFor(72700330), gifts[48]);
    EXPECT_EQ(NpcGiftFor(72100112), (NpcGift{72100112, 14000, 2, 12100123}));
    EXPECT_EQ(NpcGiftFor(73500320), (NpcGift{73500320, 43000, 0, 0}));
    EXPECT_EQ(NpcGiftFor(9065), std::nullopt);
    EXPECT_EQ(NpcGiftLot(9077), 39010);
    EXPECT_EQ(NpcGiftLot(0), std::nullopt);
    // Gifts are looked up by trigger, so two rows with the same trigger would hide one of them;
    // the set must end up as large as the table.
    std::set<s32> triggers;
    for (const NpcGift& g : gifts) {
        triggers.insert(g.trigger);
        EXPECT_TRUE(g.kind >= 0 && g.kind <= 2) << g.trigger;
        // The extra number is present exactly when the kind is 2, in both directions, so a kind 2
        // gift without one fails as well.
        EXPECT_EQ(g.extra != 0, g.kind == 2) << g.trigger;
    }
    EXPECT_EQ(triggers.size(), 49u);
    EXPECT_TRUE(GivesGuestNpcGift(true, true, 9042));
    EXPECT_FALSE(GivesGuestNpcGift(true, false, 9042));
    EXPECT_FALSE(GivesGuestNpcGift(false, true, 9042));
    EXPECT_FALSE(GivesGuestNpcGift(true, true, 9044));

    // The first drop belongs to one map and names no item; the traded one has map 0 and names item
    // 1234, which lets it be given on 0x12000000 below.
    const NpcDeathDrop drop{12401800, 5000, 0x18000000, 0};
    const NpcDeathDrop traded{12401800, 5000, 0, 1234};
    struct Case {
        const char* what;
        bool got;
        bool want;
    };
    // The bools after the map are, in order, dead, lot flag on, host's lot, item held and already
    // given. Normally a set lot flag blocks the drop. When the lot was the host's and the item is
    // known, holding the item decides instead, so the traded drop is given with its lot flag on
    // and refused when the item is held.
    const std::vector<Case> cases{
        {"dead on its map", GivesNpcDeathDrop(drop, true, 0x18000000, true, false, false, false, false), true},
        {"on the twin map", GivesNpcDeathDrop(drop, true, 0x18010000, true, false, false, false, false), false},
        {"already given", GivesNpcDeathDrop(drop, true, 0x18000000, true, false, false, false, true), false},
        {"not dead", GivesNpcDeathDrop(drop, true, 0x18000000, false, false, false, false, false), false},
        {"off", GivesNpcDeathDrop(drop, false, 0x18000000, true, false, false, false, false), false},
        {"lot flag on", GivesNpcDeathDrop(drop, true, 0x18000000, true, true, false, false, false), false},
        {"host's lot, no item: lot flag", GivesNpcDeathDrop(drop, true, 0x18000000, true, true, true, false, false), false},
        {"host's lot, item traded away", GivesNpcDeathDrop(traded, true, 0x12000000, true, true, true, false, false), true},
        {"host's lot, item held", GivesNpcDeathDrop(traded, true, 0x12000000, true, false, true, true, false), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }

    EXPECT_TRUE(GuestHandlesMapItemsAlone(true));
    EXPECT_EQ(MapItemPacketHeaderSeen(0x1234, false), 0x1234u);
    EXPECT_EQ(MapItemPacketHeaderSeen(0x1234, true), 0u);
    // The match is on this exact value; the neighbouring 0x132E4B6 does not defer the award.
    EXPECT_TRUE(DefersItemLotAward(true, true, 0x132E4B5));
    EXPECT_FALSE(DefersItemLotAward(true, true, 0x132E4B6));
    EXPECT_FALSE(DefersItemLotAward(true, false, 0x132E4B5));
    EXPECT_TRUE(MenuSeesAClient(false, true));
    EXPECT_FALSE(MenuSeesAClient(true, true));
    EXPECT_TRUE(GuestMakesItsOwnLampTrip(true, PartyRole::Guest));
    EXPECT_FALSE(GuestMakesItsOwnLampTrip(true, PartyRole::Host));
    // A role outside the named values must be treated as not a guest, so a stray number cannot
    // start a trip.
    EXPECT_FALSE(GuestMakesItsOwnLampTrip(true, static_cast<PartyRole>(7)));

    const auto record = SoloMapItemStandIn();
    ASSERT_EQ(record.size(), 5530u);
    // Both calls must view the same memory: the record is one lasting buffer, not rebuilt for each
    // caller.
    EXPECT_EQ(record.data(), SoloMapItemStandIn().data());
    s32 at152 = 0;
    // memcpy reads the four bytes without needing an aligned address or a typed pointer into the
    // byte record.
    std::memcpy(&at152, record.data() + 152, 4);
    EXPECT_EQ(at152, -1);
    std::size_t non_zero = 0;
    for (const u8 b : record) {
        non_zero += b != 0;
    }
    // The five are the four 0xFF bytes of the -1 at offset 152 and the single 1 at offset 5522;
    // everything else in the 5530 bytes must be zero.
    EXPECT_EQ(non_zero, 5u);
    EXPECT_EQ(record[5522], 1);
}

TEST(MapItems, WarpsHeadstonesAndWalls) {
    struct Warp {
        s32 id;
        u32 map;
    };
    // The digits above 100000 become the top byte and the next digit the second byte: 2412345
    // gives 24 and 1, so 0x18010000. The last five digits below that have no effect on the map,
    // and a short id such as 99999 yields 0 and 9.
    for (const Warp& w : std::vector<Warp>{{2102951, 0x15000000}, {2412345, 0x18010000}, {3602952, 0x24000000},
                                          {0, 0}, {99999, 0x00090000}, {2192950, 0x15090000}}) {
        EXPECT_EQ(PackedMapOfWarpPoint(w.id), w.map) << w.id;
    }
    // After 72100000 is taken away, the last two digits are the offset and the rest is the map
    // number: 2101 is map 210 without its final part 1, so the point is 2100000 + 2950 + 1 =
    // 2102951.
    EXPECT_EQ(HeadstoneWarpPoint(72102101), 2102951);
    EXPECT_EQ(HeadstoneWarpPoint(72102400), 2402950);
    EXPECT_TRUE(IsHeadstoneTravelFlag(72102101));
    EXPECT_TRUE(IsHeadstoneTravelFlag(72103999));
    EXPECT_FALSE(IsHeadstoneTravelFlag(72104000));
    EXPECT_FALSE(IsHeadstoneTravelFlag(60000000));

    const auto walls = MultiplayerWalls();
    ASSERT_EQ(walls.size(), 18u);
    EXPECT_EQ(walls.front(), (std::pair<s32, s32>{2201999, 2203999}));
    EXPECT_EQ(walls[5], (std::pair<s32, s32>{2401996, 2403996}));
    EXPECT_EQ(walls.back(), (std::pair<s32, s32>{3501990, 3503990}));
    // The table stores both numbers, so this loop holds each pair to the fixed distance of 2000,
    // not just the three rows named above.
    for (const auto& [wall, pair] : walls) {
        EXPECT_EQ(pair, wall + 2000);
    }
}

TEST(MapItems, RetargetedLoadsReachTheirTargets) {
    const std::array<u8, 8> movss{0xF3, 0x0F, 0x10, 0x05, 0, 0, 0, 0};
    // The displacement counts from the end of the 8-byte load: 0x2000 - (0x1000 + 8) = 0xFF8,
    // stored low byte first as F8 0F 00 00.
    const auto one = RetargetRipLoad(movss, 0x1000, 0x2000);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, (std::array<u8, 8>{0xF3, 0x0F, 0x10, 0x05, 0xF8, 0x0F, 0x00, 0x00}));
    // Out of a 32-bit displacement's reach: nothing to write.
    EXPECT_EQ(RetargetRipLoad(movss, 0x1000, 0x1000 + 8 + 0x80000000ull), std::nullopt);
    EXPECT_TRUE(RetargetRipLoad(movss, 0x1000, 0x1000 + 8 + 0x7FFFFFFFull).has_value());
    // This is the lower limit: from the end of the load, 0x80001008, down to 0x1008 is exactly
    // -0x80000000, which a signed 32-bit displacement can still hold.
    EXPECT_TRUE(RetargetRipLoad(movss, 0x80001000, 0x1008).has_value());

    // Seeded places and targets of three 8-byte loads, read back by llvm-mc: each
    // displacement, taken from the end of the load at its place, is the target.
    const u32 seed = 6902;
    std::printf("seed %u\n", seed);
    std::mt19937_64 rng(seed);
    // The first load starts with a filled displacement, so the test would notice if the old value
    // were added to the new one instead of being replaced.
    const std::vector<std::array<u8, 8>> loads{
        {0xF3, 0x0F, 0x10, 0x05, 0x11, 0x22, 0x33, 0x44},  // movss xmm0, [rip + d]
        {0xF2, 0x0F, 0x10, 0x0D, 0, 0, 0, 0},              // movsd xmm1, [rip + d]
    };
    std::vector<u8> bytes;
    std::vector<std::pair<u64, u64>> rows;
    for (int i = 0; i < 300; ++i) {
        const auto& load = loads[i % 2];
        const u64 place = 0x800000000ull + (rng() % 0x40000000ull);
        // Offsets run from -0x7FFFFFF0 to 0x7FFFFFFF, so every one fits the displacement and a
        // missing result is always an error. The places start at 0x800000000, far enough up that a
        // negative offset cannot take the target below zero.
        const s64 offset = static_cast<s64>(rng() % 0xFFFFFFF0ull) - 0x7FFFFFF0ll;
        const u64 target = place + 8 + static_cast<u64>(offset);
        const auto out = RetargetRipLoad(load, place, target);
        ASSERT_TRUE(out.has_value()) << i;
        // The first four bytes, which choose the instruction and its register, must come through
        // untouched.
        EXPECT_TRUE(std::equal(out->begin(), out->begin() + 4, load.begin()));
        bytes.insert(bytes.end(), out->begin(), out->end());
        rows.emplace_back(place, target);
    }
    // All loads are decoded in one call, and results are matched to rows by position. The size
    // check after it keeps a load that was split or lost from shifting the pairs that follow.
    const auto decoded = CoopRulesTest::DisassembleOne(bytes);
    ASSERT_EQ(decoded.size(), rows.size());
    // The disassembly is in AT&T form, with the sign in front of the hexadecimal number, so sign
    // and magnitude are captured separately and joined again below.
    const std::regex rip(R"(^(movss|movsd) (-?)(0x[0-9a-f]+)\(%rip\), %(xmm0|xmm1)$)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(decoded[i], m, rip)) << decoded[i];
        // The same i % 2 that chose the load when the bytes were built tells which instruction and
        // register to expect here.
        EXPECT_EQ(m[1].str() + " " + m[4].str(), i % 2 == 0 ? "movss xmm0" : "movsd xmm1");
        const s64 magnitude = static_cast<s64>(std::stoull(m[3].str(), nullptr, 16));
        const s64 displacement = m[2].str() == "-" ? -magnitude : magnitude;
        // Converting a negative displacement to u64 wraps, and the unsigned sum wraps back, so
        // backward targets come out exactly as well.
        EXPECT_EQ(rows[i].first + 8 + static_cast<u64>(displacement), rows[i].second) << decoded[i];
    }
}

} // namespace
