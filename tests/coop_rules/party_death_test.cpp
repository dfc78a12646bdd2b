// Party death: the downed state and its revive values, the vitals texts and
// their merge, revive hits and the revive target, the session member rules,
// and a scripted party-death scenario that carries revive hits through the
// vitals update texts.

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_rules/vitals_rows.h"
#include "model/rules/downed_state.h"
#include "model/rules/map_boards.h"
#include "model/rules/revive_hits.h"
#include "model/rules/session_members.h"
#include "model/rules/text_fields.h"
#include "model/rules/vitals_text.h"

namespace {
namespace party_death_test {

using namespace Core::Quillmoor;
using QmTest::Row;

// The view borrows the string's bytes and owns nothing, so the string must outlive it. A temporary
// such as Bytes("garbage") lasts until the end of the full expression, which is long enough for a
// call argument.
std::span<const u8> Bytes(const std::string& text) {
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

// ---- the downed state ---------------------------------------------------------

TEST(DownedState, MadeFromARandomWord) {
    // These three results fit the low 30 bits of the word plus one: 0xFFFFFFFF gives 0x3FFFFFFF +
    // 1 = 0x40000000, and 0x40000005 gives 5 + 1 = 6. The first number is therefore never 0, even
    // for a zero word.
    EXPECT_EQ(DownedState::Made(0).downs, 1u);
    EXPECT_EQ(DownedState::Made(0xFFFFFFFF).downs, 0x40000000u);
    EXPECT_EQ(DownedState::Made(0x40000005).downs, 6u);
    const DownedState state = DownedState::Made(7);
    EXPECT_EQ(state.vital, Vital::Up);
    EXPECT_EQ(state.decay_step, 1u);
    // A fresh state has no standing time yet, which is different from having stood since time 0.
    EXPECT_EQ(state.up_since, std::nullopt);
}

// GoDown takes the time and the member's max HP. The need is max HP times 1, 2, then 4 for downs
// in a row, and it stays at 4 from the third on. A stand of at least 180000 ms starts the row
// again at 1.
TEST(DownedState, DownsInARowNeedMoreUntilTheMemberStood180Seconds) {
    DownedState state = DownedState::Made(41);
    // GoDown returns the number of the down that begins, and the downs field then holds the number
    // for the next one. Made(41) starts at 42, so this down is 42 and the following one 43.
    EXPECT_EQ(state.GoDown(0, 200), 42u);
    EXPECT_EQ(state.damage_needed, 200u);
    // A third of the 200 needed, rounded down; the scenario at the end of the tests decays by this
    // step.
    EXPECT_EQ(state.decay_step, 66u);
    state.GetUp(1000);
    EXPECT_EQ(state.GoDown(180999, 200), 43u); // stood 179999 ms
    EXPECT_EQ(state.damage_needed, 400u);
    state.GetUp(181000);
    // Only 9000 ms on her feet, so this is the third down in a row and needs 4 x 200.
    state.GoDown(190000, 200);
    EXPECT_EQ(state.damage_needed, 800u);
    state.GetUp(191000);
    state.GoDown(200000, 200);
    // A fourth down in a row would double to 1600, but the factor is capped at 4, while the count
    // itself goes on to 4.
    EXPECT_EQ(state.damage_needed, 800u);
    EXPECT_EQ(state.downs_in_a_row, 4u);
    state.GetUp(201000);
    state.GoDown(381000, 200); // stood 180000 ms
    EXPECT_EQ(state.damage_needed, 200u);
    // Five downs were started from 42, so the next number is 47. Starting the row again does not
    // touch the numbering, which has to stay unique so that revive hits for an old down are not
    // credited to a new one.
    EXPECT_EQ(state.downs, 47u);

    state.GetUp(382000);
    state.GoDown(383000, 200);
    EXPECT_EQ(state.damage_needed, 400u);
    state.GetUp(384000);
    // Without this call the down at 385000 would be the third in the row and need 800, since the
    // member stood for just 1000 ms.
    state.ClearPenalty();
    state.GoDown(385000, 200);
    EXPECT_EQ(state.damage_needed, 200u);
    // Coming back from death clears the row as well, so the next down is priced as a first one.
    state.Died();
    state.Alive(400000);
    EXPECT_EQ(state.vital, Vital::Up);
    EXPECT_EQ(state.downs_in_a_row, 0u);
}

// Damage receives a running total, not an amount: it adds the rise over the last total seen and
// returns true once the need is met. Repeated updates carrying the same total therefore change
// nothing.
TEST(DownedState, DamageTakesOnlyRisingTotals) {
    DownedState state = DownedState::Made(0);
    EXPECT_FALSE(state.Damage(50, 0)); // not down
    state.GoDown(0, 100);
    EXPECT_FALSE(state.Damage(0, 10));
    EXPECT_FALSE(state.Damage(40, 10));
    EXPECT_EQ(state.damage_done, 40u);
    // A rise puts the start of the decay 3500 ms after it, here 10 + 3500. The repeated and the
    // lower total below must leave this time alone, or resent updates would hold off the decay for
    // ever.
    EXPECT_EQ(state.decay_at, 3510);
    EXPECT_FALSE(state.Damage(40, 20)); // the same total again
    EXPECT_FALSE(state.Damage(10, 30)); // a total that restarted lower
    EXPECT_EQ(state.damage_done, 40u);
    EXPECT_EQ(state.decay_at, 3510);
    EXPECT_TRUE(state.Damage(250, 40));
    EXPECT_EQ(state.damage_done, 100u); // never above the need
    // The raw total is remembered apart from the capped progress. If the capped 100 were kept
    // instead, the next update with 250 would look like a rise of 150.
    EXPECT_EQ(state.damage_seen, 250u);
}

// The first step falls exactly at decay_at and another one each full second after it. 2500 ms late
// makes three steps: 100 - 3 x 30 = 10, and decay_at moves on by 3000, so calling Tick late gives
// the same result as calling it often.
TEST(DownedState, DecaySteps) {
    struct Case {
        u32 done;
        s64 after;
        u32 left;
        s64 moved;
    };
    // Steps stop once the progress is 0: 50 goes to 20 and then 0, so decay_at moves by 2000 and
    // not 3000. For the same reason 30 with a tick a whole minute late moves it by a single
    // second.
    for (const Case& c : {Case{100, 2500, 10, 3000}, Case{50, 2500, 0, 2000}, Case{100, -1, 100, 0},
                          Case{100, 0, 70, 1000}, Case{100, 999, 70, 1000}, Case{30, 60000, 0, 1000}}) {
        DownedState state;
        state.vital = Vital::Down;
        state.damage_done = c.done;
        state.damage_needed = 400;
        state.decay_step = 30;
        state.decay_at = 10000;
        state.Tick(10000 + c.after);
        EXPECT_EQ(state.damage_done, c.left) << c.done << " after " << c.after;
        EXPECT_EQ(state.decay_at, 10000 + c.moved) << c.done << " after " << c.after;
    }
}

TEST(DownedState, ReviveValues) {
    // The arguments are the attack rating and whether the swing is heavy. A heavy swing is worth
    // one and a half times the rating, rounded down (5 gives 7), and the result is at least 1 even
    // for a zero or negative rating.
    EXPECT_EQ(ReviveHitDamage(0, true), 1u);
    EXPECT_EQ(ReviveHitDamage(5, true), 7u);
    EXPECT_EQ(ReviveHitDamage(5, false), 5u);
    EXPECT_EQ(ReviveHitDamage(-9, false), 1u);
    // A landed hit counts for the damage it dealt, but at least for the swing value: 3 is raised
    // to 7, while 30 stands.
    EXPECT_EQ(RealReviveHitDamage(3, 5, true), 7u);
    EXPECT_EQ(RealReviveHitDamage(30, 5, true), 30u);
    EXPECT_EQ(ReviveDamageNeeded(1, 1), 1u);
    // A max HP of 0 is treated as 1, so a third down needs 1 x 4. That keeps the need above zero,
    // where a revive would otherwise be complete without a hit.
    EXPECT_EQ(ReviveDamageNeeded(3, 0), 4u);
    // Four times the largest s32 does not fit in 32 bits, so the need stops at the u32 maximum
    // instead of wrapping round to a small number.
    EXPECT_EQ(ReviveDamageNeeded(9, std::numeric_limits<s32>::max()), std::numeric_limits<u32>::max());

    // The HP shown while down follows the progress but stays between 1 and max HP - 1, so a downed
    // member looks neither dead nor fully healed. Half the need gives 200 x 200 / 400 = 100, and
    // overshooting progress still gives 199.
    EXPECT_EQ(DownedHp(200, 0, 400), 1);
    EXPECT_EQ(DownedHp(200, 400, 400), 199);
    EXPECT_EQ(DownedHp(200, 900, 400), 199);
    EXPECT_EQ(DownedHp(200, 200, 400), 100);
    // With a max HP of 1 the upper bound would be 0, and the lower bound of 1 wins. A need of 0 on
    // the next line must not be divided by and also gives 1.
    EXPECT_EQ(DownedHp(1, 5, 9), 1);
    EXPECT_EQ(DownedHp(200, 5, 0), 1);
    EXPECT_EQ(RevivedHp(200), 100);
    EXPECT_EQ(RevivedHp(3), 1);
    EXPECT_FLOAT_EQ(ReviveShare(100, 400), 0.25f);
    EXPECT_FLOAT_EQ(ReviveShare(500, 400), 1.0f);
    EXPECT_FLOAT_EQ(ReviveShare(5, 0), 0.0f);
}

// Count turns the damage a landed hit dealt into revive damage, as dealt x rating / lowest, where
// lowest is the weakest light hit measured with this rating. The weakest light hit is thus worth
// exactly the rating, and stronger hits proportionally more.
TEST(DownedState, ReviveHitScaleCountsLandedHitsAgainstTheWeakestLightHit) {
    ReviveHitScale scale;
    // A hit that dealt 0 must not become the measure, because later hits are divided by it; it
    // counts as a plain swing value.
    EXPECT_EQ(scale.Count(0, 80, false), 80u); // nothing measured yet
    EXPECT_EQ(scale.Count(60, 80, false), 80u); // 60 x 80 / 60
    EXPECT_EQ(scale.lowest, 60u);
    EXPECT_EQ(scale.Count(90, 80, false), 120u);
    EXPECT_EQ(scale.Count(100, 80, true), 133u); // heavy hits do not lower the measure
    // Scaled, this hit would be 30 x 80 / 60 = 40, which is below the heavy swing value of 80 x
    // 1.5 = 120.
    EXPECT_EQ(scale.Count(30, 80, true), 120u);  // never below the swing value
    EXPECT_EQ(scale.lowest, 60u);
    // A different rating means the old measure of 60 no longer applies: this hit of 50 becomes the
    // new lowest and is worth the full 90.
    EXPECT_EQ(scale.Count(50, 90, false), 90u); // another rating measures again
    EXPECT_EQ(scale.lowest, 50u);
    EXPECT_EQ(scale.unit, 90);
    // The measure is forced down to 1 so that the next product, 0xFFFFFFFF x 90, leaves the 32-bit
    // range and has to be capped.
    scale.lowest = 1;
    EXPECT_EQ(scale.Count(0xFFFFFFFF, 90, true), 0xFFFFFFFFu); // the product is capped
}

TEST(DownedState, EndOfDown) {
    struct Case {
        bool wiped, gave_up, revived;
        s64 silence;
        bool in_party;
        DownEnd end;
    };
    // The cases pin the precedence: a wipe beats giving up, giving up beats a revive, and a revive
    // beats a silent board. Silence counts from 10000 ms on, and the party flag then picks between
    // BoardSilent and PartyEnded.
    for (const Case& c : {
             Case{false, false, false, 9999, true, DownEnd::GoesOn},
             Case{false, false, false, 10000, true, DownEnd::BoardSilent},
             Case{false, false, false, 10000, false, DownEnd::PartyEnded},
             Case{false, false, true, 10000, false, DownEnd::Revived},
             Case{false, true, true, 0, true, DownEnd::GaveUp},
             Case{true, true, true, 0, false, DownEnd::Wiped},
         }) {
        EXPECT_EQ(EndOfDown(c.wiped, c.gave_up, c.revived, c.silence, c.in_party), c.end)
            << c.wiped << c.gave_up << c.revived << " " << c.silence << " " << c.in_party;
    }
    // Fixes the numeric value, so inserting or reordering enumerators ahead of this one is noticed
    // here.
    EXPECT_EQ(static_cast<int>(DownEnd::PartyEnded), 5);
}

TEST(DownedState, VitalWords) {
    for (const auto& [vital, word] : std::vector<std::pair<Vital, std::string_view>>{
             {Vital::Off, "off"}, {Vital::Up, "up"}, {Vital::Down, "down"}, {Vital::Dead, "dead"},
             {Vital::Spectate, "spectate"}}) {
        EXPECT_EQ(VitalName(vital), word);
        EXPECT_EQ(ParseVital(word), vital);
    }
    // A value outside the enum still gets a word, and that word is "off", so it can be written
    // into a text that parses.
    EXPECT_EQ(VitalName(static_cast<Vital>(7)), "off");
    // The whole word has to match: other case, a trailing blank, a longer word or the enum's
    // number yields no value, not Off.
    for (const std::string_view bad : {"Down", "down ", "", "upx", "4"}) {
        EXPECT_EQ(ParseVital(bad), std::nullopt) << bad;
    }
}

TEST(DownedState, Switches) {
    // Both flags must be set and the time between them must have reached 400 ms; 399 is still too
    // early.
    EXPECT_FALSE(KneelsNow(true, 399, true));
    EXPECT_TRUE(KneelsNow(true, 400, true));
    EXPECT_FALSE(KneelsNow(true, 400, false));
    EXPECT_FALSE(KneelsNow(false, 900, true));

    // Leading digits are read and whatever follows them is ignored, so "12abc" is 12. A plus sign,
    // a leading blank or a number beyond s32 gives 0, the same as no text at all.
    for (const auto& [text, value] : std::vector<std::pair<const char*, s32>>{
             {nullptr, 0}, {"", 0}, {"12", 12}, {"12abc", 12}, {"-3", -3}, {"x5", 0}, {"+5", 0}, {" 5", 0},
             {"99999999999", 0}, {"2147483647", 2147483647}}) {
        EXPECT_EQ(DownedAnimation(text), value) << (text ? text : "null");
    }
    // Missing or empty text leaves the decision to the fallback. Otherwise exactly "0" switches
    // the feature off, so "00" and even "off" switch it on.
    for (const auto& [text, fallback, on] : std::vector<std::tuple<const char*, bool, bool>>{
             {nullptr, true, true}, {nullptr, false, false}, {"", true, true}, {"0", true, false},
             {"1", false, true}, {"x", false, true}, {"00", false, true}, {"off", false, true}}) {
        EXPECT_EQ(PartyDeathEnabled(text, fallback), on) << (text ? text : "null") << fallback;
    }
}

// Take gets the hit's id and the member's state. It accepts an id that differs from the last one
// while the member is Up or Off, so the same hit reported twice is caught once.
TEST(DownedState, LethalHitsAreCaughtOncePerHitWhileStanding) {
    LethalCatches catches;
    EXPECT_TRUE(catches.Take(7, Vital::Up));
    EXPECT_FALSE(catches.Take(7, Vital::Up));
    EXPECT_FALSE(catches.Take(8, Vital::Down));
    // The id is remembered although the catch was refused, since the member was already down when
    // hit 8 came.
    EXPECT_EQ(catches.last, 8u);
    EXPECT_TRUE(catches.Take(9, Vital::Off));
    EXPECT_FALSE(catches.Take(10, Vital::Dead));
    EXPECT_FALSE(catches.Take(11, Vital::Spectate));
}

// Tick takes whether the button is held and the time, and returns true on the one tick where the
// hold is complete. The press starts at 1000 and completes at 4000, so 2500 is half way.
TEST(DownedState, HoldToGiveUp) {
    HoldToConfirm hold;
    EXPECT_EQ(hold.hold_ms, kGiveUpHoldMs);
    EXPECT_FALSE(hold.Tick(true, 1000));
    EXPECT_FLOAT_EQ(hold.Progress(2500), 0.5f);
    EXPECT_FALSE(hold.Tick(true, 3999));
    EXPECT_TRUE(hold.Tick(true, 4000));
    EXPECT_FALSE(hold.Tick(true, 9000)); // once per press
    // After confirming, the progress falls back to 0 even though the button is still held; a new
    // hold needs a release first, as the next ticks show.
    EXPECT_FLOAT_EQ(hold.Progress(9000), 0.0f);
    EXPECT_FALSE(hold.Tick(false, 9001));
    EXPECT_FALSE(hold.Tick(true, 9002));
    EXPECT_TRUE(hold.Tick(true, 12002));

    // A press held when the prompt shows must be let go first.
    hold.Restart(true);
    // The button has been down since before the restart, so even ten seconds of holding lead
    // nowhere. Counting starts at 30002, after the release at 30001.
    EXPECT_FALSE(hold.Tick(true, 20000));
    EXPECT_FALSE(hold.Tick(true, 30000));
    EXPECT_FALSE(hold.Tick(false, 30001));
    EXPECT_FALSE(hold.Tick(true, 30002));
    EXPECT_TRUE(hold.Tick(true, 33002));
    hold.Restart(false);
    EXPECT_FALSE(hold.Tick(true, 40000));
    EXPECT_TRUE(hold.Tick(true, 43000));
    // With both numbers zero there is no hold length to divide by, and the progress must come out
    // as 0, not as NaN or infinity.
    EXPECT_FLOAT_EQ((HoldToConfirm{0, 0, true, false}.Progress(5)), 0.0f);
}

// FadeBack fires once, when the picture starts to return for a member who is Up after it was
// armed. VitalsPostLog yields a line only when what is posted changes.
TEST(DownedState, FadeBackAndPostLog) {
    FadeBack fade;
    EXPECT_FALSE(fade.Tick(0.0f, true, Vital::Down)); // armed: faded out, member down
    EXPECT_TRUE(fade.armed);
    // A tick without a known state neither fires nor disarms, so the fade in two lines below can
    // still fire.
    EXPECT_FALSE(fade.Tick(0.0f, false, std::nullopt));
    EXPECT_TRUE(fade.Tick(0.2f, false, Vital::Up));
    EXPECT_FALSE(fade.armed);
    EXPECT_FALSE(fade.Tick(0.2f, false, Vital::Up));
    // Arms it again, this time for a dead member. The full picture on the next line then disarms
    // without firing, because there is no fade left to act on.
    EXPECT_FALSE(fade.Tick(0.0f, true, Vital::Dead));
    EXPECT_FALSE(fade.Tick(1.0f, false, Vital::Up)); // shown whole: disarmed
    EXPECT_FALSE(fade.Tick(0.0f, false, Vital::Up));

    VitalsPostLog log;
    EXPECT_EQ(log.Next(Vital::Up, 0x18010000), "posting up (map 0x18010000)");
    EXPECT_EQ(log.Next(Vital::Up, 0x18010000), std::nullopt);
    EXPECT_EQ(log.Next(Vital::Down, 0x18010000), "posting down (map 0x18010000), was up (map 0x18010000)");
    // The second half names the last posting, so the log reads as a chain of changes; the very
    // first line had no such half.
    EXPECT_EQ(log.Next(Vital::Off, 0), "posting off (map 0x0), was down (map 0x18010000)");
}

// ---- vitals texts ----------------------------------------------------------------

TEST(VitalsTexts, ExampleUpdateBothWays) {
    // The fields are separated by single blanks: member, map in hex without prefix, state, HP, max
    // HP, down number, revive done, revive needed and the position. Each revive hit follows as
    // target:down:amount.
    MemberVitals row = Row("a1b2", 0x2a, Vital::Up, {1.5f, -2.0f, 3.25f});
    row.hp = 180;
    row.max_hp = 200;
    row.vials = 3; // not sent
    const std::string text = EncodeVitalsUpdate(row, {});
    EXPECT_EQ(text, "a1b2 2a up 180 200 0 0 0 1.5 -2 3.25");
    const auto read = ParseVitalsUpdate(text);
    ASSERT_TRUE(read);
    // The update text has no field for the vials, so the reader leaves them at 0. The expected row
    // has to drop its 3 before the two can be compared.
    row.vials = 0;
    EXPECT_EQ(read->row, row);
    EXPECT_TRUE(read->revive_hits.empty());

    const std::vector<ReviveHitTotal> hits{{"c3d4", 7, 120}, {"e5f6", 0, 4294967295u}};
    const std::string with_hits = EncodeVitalsUpdate(row, hits);
    EXPECT_EQ(with_hits, "a1b2 2a up 180 200 0 0 0 1.5 -2 3.25 c3d4:7:120 e5f6:0:4294967295");
    EXPECT_EQ(ParseVitalsUpdate(with_hits), (DirectVitals{row, hits}));

    // Infinity and NaN are written as 0, because the reader refuses such words and one bad
    // coordinate would otherwise cost the whole update.
    row.position = {1e-07f, std::numeric_limits<float>::infinity(), std::nanf("")};
    EXPECT_EQ(EncodeVitalsUpdate(row, {}), "a1b2 2a up 180 200 0 0 0 1e-07 0 0");
}

TEST(VitalsTexts, UpdateFields) {
    struct Case {
        const char* text;
        bool reads;
    };
    // The text is split at every single blank, the first eleven fields are fixed and the rest are
    // revive hits. One field that does not read rejects the entire update, so a receiver never
    // gets a half-filled row.
    for (const Case& c : {
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3", true},
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3 x:1:2", true},
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3 ", true},        // a trailing blank is harmless
             Case{"a1b2 002A up 1 1 0 0 0 1 2 3", true},      // leading zeros, upper case
             Case{"a1b2 2a up -5 -1 0 0 0 1 2 3", true},      // signed HP
             Case{"a1b2 2a up 1 1 0 0 0 1e-07 -0 .5", true},  // exponent and plain forms
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3 x:1", false},   // one colon
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3 :1:2", false},  // empty target
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3 x:1:2:3", false}, // the amount "2:3" is no number
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3 x::2", false},
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3 x:1:", false},
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3 x:-1:2", false},
             Case{"a1b2  2a up 1 1 0 0 0 1 2 3", false},      // two blanks: an empty field
             Case{" a1b2 2a up 1 1 0 0 0 1 2 3", false},      // empty member
             Case{"a1b2 2a up 1 1 0 0 0 1 2", false},         // ten fields
             Case{"a1b2 0x2a up 1 1 0 0 0 1 2 3", false},
             Case{"a1b2 10000002a up 1 1 0 0 0 1 2 3", false}, // nine significant digits
             Case{"a1b2 -2a up 1 1 0 0 0 1 2 3", false},
             Case{"a1b2 2a Up 1 1 0 0 0 1 2 3", false},
             Case{"a1b2 2a up +5 1 0 0 0 1 2 3", false},
             Case{"a1b2 2a up 2147483648 1 0 0 0 1 2 3", false},
             Case{"a1b2 2a up 1 1 -5 0 0 1 2 3", false},
             Case{"a1b2 2a up 1 1 +5 0 0 1 2 3", false},
             Case{"a1b2 2a up 1 1 0 4294967296 0 1 2 3", false},
             Case{"a1b2 2a up 1 1 0 0 0 1e39 2 3", false},    // out of the float range
             Case{"a1b2 2a up 1 1 0 0 0 1 inf 3", false},
             Case{"a1b2 2a up 1 1 0 0 0 1 2 nan", false},
             Case{"a1b2 2a up 1 1 0 0 0 1 2 +3", false},
             Case{"a1b2 2a up 1 1 0 0 0 1 2 3x", false},
             Case{"", false},
         }) {
        EXPECT_EQ(ParseVitalsUpdate(c.text).has_value(), c.reads) << '"' << c.text << '"';
    }
    // The accepted odd forms must also give the right values: leading zeros do not change the map,
    // and negative HP keeps its sign.
    const auto signed_hp = ParseVitalsUpdate("a1b2 002A up -5 -1 0 0 0 1 2 3");
    ASSERT_TRUE(signed_hp);
    EXPECT_EQ(signed_hp->row.map, 0x2au);
    EXPECT_EQ(signed_hp->row.hp, -5);
}

// Rows with arbitrary values are written and read back. The generator is seeded with a fixed
// number, and std::mt19937 yields the same sequence on every platform, so a failure can be
// repeated.
TEST(VitalsTexts, SeededRowsRoundTripExactly) {
    const u32 seed = 7015;
    std::printf("vitals round-trip seed %u\n", seed);
    std::mt19937 engine(seed);
    const auto random = [&] { return static_cast<u32>(engine()); };
    // Any 32-bit pattern is tried as a float, which also reaches very small values. Infinities and
    // NaNs are drawn again, since the writer replaces them by 0 and they could not come back
    // equal.
    const auto any_float = [&] {
        for (;;) {
            const float value = std::bit_cast<float>(random());
            if (std::isfinite(value)) {
                return value;
            }
        }
    };
    for (int i = 0; i < 500; ++i) {
        MemberVitals row;
        // Names travel unescaped, so one with a blank, or a colon in a hit target, would break the
        // split. The test therefore builds them the same way real board names are built.
        row.member = BoardMemberOfOnlineId("m" + std::to_string(random() % 1000));
        row.map = random();
        row.vital = static_cast<Vital>(random() % 5);
        row.hp = static_cast<s32>(random());
        row.max_hp = static_cast<s32>(random());
        row.down_number = random();
        row.revive_done = random();
        row.revive_needed = random();
        // Random bits almost never give a plain zero, so every seventh row gets one on the last
        // axis. Braces evaluate from left to right, which keeps the draws in a fixed order.
        row.position = {any_float(), any_float(), i % 7 == 0 ? 0.0f : any_float()};
        std::vector<ReviveHitTotal> hits(random() % 4);
        for (ReviveHitTotal& hit : hits) {
            hit = {BoardMemberOfOnlineId("t" + std::to_string(random() % 9)), random(), random()};
        }
        const std::string text = EncodeVitalsUpdate(row, hits);
        const auto read = ParseVitalsUpdate(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->row, row) << text;
        EXPECT_EQ(read->revive_hits, hits) << text;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            // The bits are compared because -0.0 == 0.0 holds for floats, and a lost sign would
            // pass the row comparison above.
            EXPECT_EQ(std::bit_cast<u32>(read->row.position[axis]), std::bit_cast<u32>(row.position[axis])) << text;
        }
    }
}

TEST(VitalsTexts, Board) {
    // A board row is an update's eleven fields plus a twelfth, the revive damage received. A wipe
    // line carries its number, the map in hex and at least one member.
    const auto board = ParseVitalsBoard("a1b2 2a down 1 200 0 50 200 1 2 3 60\nwipe 3 2a a1b2 c3d4");
    ASSERT_TRUE(board);
    ASSERT_EQ(board->rows.size(), 1u);
    EXPECT_EQ(board->rows[0].vital, Vital::Down);
    EXPECT_EQ(board->rows[0].revive_done, 50u);
    EXPECT_EQ(board->rows[0].revive_received, 60u);
    EXPECT_EQ(board->wipes, (std::vector<PartyWipe>{{3, 0x2a, {"a1b2", "c3d4"}}}));
    EXPECT_EQ(WipeFor(*board, "c3d4"), 3u);
    // Member names are compared whole, so a mere prefix of "c3d4" finds no wipe.
    EXPECT_EQ(WipeFor(*board, "c3d"), std::nullopt);
    const auto empty_member = ParseVitalsBoard("wipe 5 1 a  b");
    ASSERT_TRUE(empty_member);
    EXPECT_EQ(WipeFor(*empty_member, ""), std::nullopt); // an empty name names nobody
    EXPECT_EQ(WipeFor(*empty_member, "b"), 5u);

    // "wipe" first is a wipe whatever the count; members are taken as they are.
    const auto wipe = ParseVitalsBoard("\nwipe 4 FF a  b c d e f g h i\n\n");
    ASSERT_TRUE(wipe);
    EXPECT_TRUE(wipe->rows.empty());
    EXPECT_EQ(wipe->wipes.at(0).members, (std::vector<std::string>{"a", "", "b", "c", "d", "e", "f", "g", "h", "i"}));
    // An empty text is a valid board with nothing in it, unlike a text that fails to parse and
    // gives no value.
    EXPECT_EQ(ParseVitalsBoard(""), VitalsBoard{});

    // A single bad line rejects the whole board: in the last case the first row is fine and is
    // still not returned.
    for (const char* bad : {
             " a1b2 2a down 1 200 0 50 200 1 2 3 60",       // an empty first field
             "a1b2 2a down 1 200 0 50 200 1 2 3",           // 11 fields
             "a1b2 2a down 1 200 0 50 200 1 2 3 60 7",      // 13 fields
             "a1b2 2a down 1 200 0 50 200 1 2 3 -60",
             "wipe 3 2a",                                   // a wipe of 3 fields
             "wipe x 2a a1b2",
             "wipe 3 0x2a a1b2",
             "a1b2 2a up 1 1 0 0 0 1 2 3 0\nbad line",
         }) {
        EXPECT_EQ(ParseVitalsBoard(bad), std::nullopt) << bad;
    }
}

// The sender's newer row replaces the board's row, except for the values that the update text
// cannot carry and the board alone knows. Revive damage is the larger of the board's count and the
// sum reported for the row's current down.
TEST(VitalsTexts, MergeKeepsTheBoardsOwnValues) {
    MemberVitals board_row = Row("x", 1, Vital::Down, {}, 5);
    board_row.revive_received = 70;
    board_row.board_a = 11;
    board_row.vials = 2;
    board_row.bullets = 9;
    board_row.board_b = 4;
    board_row.boss_claims = {0x100};
    board_row.level = 30;
    const VitalsBoard board{{board_row, Row("y", 1, Vital::Up)}, {{1, 2, {"x"}}}};

    DirectVitals same_down{Row("x", 2, Vital::Down, {1, 2, 3}, 5), {}};
    same_down.row.hp = 17;
    VitalsBoard merged = MergeDirectVitals(board, std::vector<DirectVitals>{same_down});
    MemberVitals expected = same_down.row;
    expected.revive_received = 70;
    expected.board_a = 11;
    expected.vials = 2;
    expected.bullets = 9;
    expected.board_b = 4;
    expected.boss_claims = {0x100};
    expected.level = 0; // from the update
    EXPECT_EQ(merged.rows[0], expected);
    EXPECT_EQ(merged.rows[1], board.rows[1]);
    EXPECT_EQ(merged.wipes, board.wipes);

    // Another down: the count starts again from what the updates report for it.
    const DirectVitals new_down{Row("x", 1, Vital::Down, {}, 6), {}};
    // Just the hit totals for the row's new down 6 are summed: 25 + 30 = 55. The 900 belongs to
    // down 5 and the hit on q has no row to go to, so both are left out, as is the board's 70 from
    // the old down.
    const DirectVitals hits_y{Row("y", 1, Vital::Up), {{"x", 6, 25}, {"x", 5, 900}}};
    const DirectVitals hits_z{Row("z", 1, Vital::Up), {{"x", 6, 30}, {"q", 6, 1}}};
    merged = MergeDirectVitals(board, std::vector<DirectVitals>{new_down, hits_y, hits_z});
    EXPECT_EQ(merged.rows[0].down_number, 6u);
    EXPECT_EQ(merged.rows[0].revive_received, 55u);
    ASSERT_EQ(merged.rows.size(), 3u); // z was appended
    EXPECT_EQ(merged.rows[2].member, "z");
    EXPECT_EQ(merged.rows[2].revive_received, 0u);
    // On the same down the board's count stays when the updates count less.
    merged = MergeDirectVitals(board, std::vector<DirectVitals>{hits_y});
    // Here the board's row is still on down 5, so the 900 counts and beats the board's 70. The
    // hits from z are for down 6 and do not match, which leaves 70.
    EXPECT_EQ(merged.rows[0].revive_received, 900u);
    merged = MergeDirectVitals(board, std::vector<DirectVitals>{hits_z});
    EXPECT_EQ(merged.rows[0].revive_received, 70u);
}

// VitalsUpdateFromPeer takes an update only if its row is named after the online id of the peer
// that sent it. Both a member's state and the revive hits credited to them are thus bound to the
// sender.
TEST(VitalsTexts, AnUpdateSpeaksOnlyForItsSender) {
    const std::string dana = BoardMemberOfOnlineId("dana");
    MemberVitals down = Row(dana, 0x18010000, Vital::Down, {}, 9);
    down.revive_needed = 200;
    const VitalsBoard board{{down, Row(BoardMemberOfOnlineId("rex"), 0x18010000, Vital::Up)}, {}};

    // mallory claims that dana is dead and credits a revive in rex's name.
    MemberVitals forged = Row(dana, 0x18010000, Vital::Dead);
    const std::string forged_text = EncodeVitalsUpdate(forged, {});
    const std::string forged_hits =
        EncodeVitalsUpdate(Row(BoardMemberOfOnlineId("rex"), 0x18010000, Vital::Up), std::vector<ReviveHitTotal>{{dana, 9, 500}});
    EXPECT_EQ(VitalsUpdateFromPeer(Bytes(forged_text), "mallory"), std::nullopt);
    EXPECT_EQ(VitalsUpdateFromPeer(Bytes(forged_hits), "mallory"), std::nullopt);
    // A peer whose id is not known yet is an empty string and has to match no row.
    EXPECT_EQ(VitalsUpdateFromPeer(Bytes(forged_text), ""), std::nullopt);
    EXPECT_EQ(VitalsUpdateFromPeer(Bytes("garbage"), "dana"), std::nullopt);

    std::vector<DirectVitals> taken;
    for (const auto& [text, peer] : std::vector<std::pair<std::string, std::string>>{
             {forged_text, "mallory"}, {forged_hits, "mallory"}, {forged_text, "DANA"}}) {
        if (auto update = VitalsUpdateFromPeer(Bytes(text), peer)) {
            taken.push_back(std::move(*update));
        }
    }
    EXPECT_TRUE(taken.empty());
    // With no update taken the merge must hand back the board as it was, with dana still down.
    EXPECT_EQ(MergeDirectVitals(board, taken), board);

    // dana's own update and rex's real hits are taken.
    const auto own = VitalsUpdateFromPeer(Bytes(forged_text), "dana");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->row.vital, Vital::Dead);
    const auto rex = VitalsUpdateFromPeer(Bytes(forged_hits), "rex");
    ASSERT_TRUE(rex);
    // The merge passes on the full 500 although 200 are needed; the cap is applied later by
    // DownedState::Damage.
    EXPECT_EQ(MergeDirectVitals(board, std::vector<DirectVitals>{*rex}).rows[0].revive_received, 500u);
}

// ---- revive hits --------------------------------------------------------------------

TEST(ReviveHits, TargetInReach) {
    const u32 map = 0x18010000;
    const std::vector<MemberVitals> rows{
        Row("me", map, Vital::Down, {0, 0, 0}),     // this member's own row
        Row("a", map, Vital::Down, {0, 2.0f, 0}, 4),
        Row("b", map, Vital::Down, {2.0f, 0, 0}, 5), // as near as a: the later row wins
        Row("c", map, Vital::Up, {0.1f, 0, 0}),
        Row("d", 0x18000000, Vital::Down, {0.1f, 0, 0}),
    };
    // Row "me" is nearest of all but is the searcher's own, c is standing and d is on another map,
    // which leaves a and b, both 2.0 away.
    EXPECT_EQ(ReviveTarget(rows, "me", map, {0, 0, 0}), (DownedMember{"b", 5}));
    const std::vector<MemberVitals> edge{Row("e", map, Vital::Down, {2.5f, 0, 0}, 1)};
    EXPECT_EQ(ReviveTarget(edge, "me", map, {0, 0, 0}), (DownedMember{"e", 1}));
    // The reach is 2.5 and includes the edge. Stepping back by 0.01 makes the distance 2.51 and
    // loses the target.
    EXPECT_EQ(ReviveTarget(edge, "me", map, {-0.01f, 0, 0}), std::nullopt);
    EXPECT_EQ(ReviveTarget(rows, "me", 0x18020000, {0, 0, 0}), std::nullopt);

    EXPECT_EQ(OthersDownOnMap(rows, "me", map), (std::vector<std::array<float, 3>>{{0, 2.0f, 0}, {2.0f, 0, 0}}));
    // Map 0 means no map, so two rows that both carry 0 do not count as being together.
    EXPECT_TRUE(OthersDownOnMap(std::vector<MemberVitals>{Row("a", 0, Vital::Down)}, "me", 0).empty());
}

// ReviveHits keeps one running total per target. Presses pass a 400 ms gate and report whether
// they counted; landed hits are added without a gate.
TEST(ReviveHits, PressesHitsAndTotals) {
    ReviveHits hits;
    EXPECT_TRUE(hits.Press("x", 2, 10, 1000));
    EXPECT_FALSE(hits.Press("x", 2, 10, 1399));
    EXPECT_TRUE(hits.Press("x", 2, 10, 1400));
    hits.Hit("x", 2, 0);
    hits.Hit("y", 7, 4);
    // Two presses of 10 make 20, and adding 0xFFFFFFFF wraps that to 19.
    hits.Hit("x", 2, 0xFFFFFFFF); // wraps in 32 bits
    EXPECT_EQ(hits.totals, (std::vector<ReviveHitTotal>{{"x", 2, 19}, {"y", 7, 4}}));
    hits.Hit("x", 3, 6); // a new down starts a new count
    EXPECT_EQ(hits.totals.front(), (ReviveHitTotal{"x", 3, 6}));

    const std::vector<MemberVitals> board{Row("x", 1, Vital::Up, {}, 3), Row("y", 1, Vital::Down, {}, 7)};
    // With the flag off all totals are returned. With it on, a total stays only if the board shows
    // its target down with the same down number, so y's total for down 7 is dropped once the board
    // says 8.
    EXPECT_EQ(hits.Totals(board, false).size(), 2u);
    EXPECT_EQ(hits.Totals(board, true), (std::vector<ReviveHitTotal>{{"y", 7, 4}})); // x stands again
    EXPECT_TRUE(hits.Totals(std::vector<MemberVitals>{Row("y", 1, Vital::Down, {}, 8)}, true).empty());
}

// A swing waits 400 ms for its hit. If the hit lands in time, Landed returns false and the caller
// books the hit; otherwise Due hands the swing out to be counted as a press, and Landed returns
// true for the late hit so that it is not booked twice.
TEST(ReviveHits, SwingFallback) {
    const DownedMember x{"x", 3};
    RevivePressFallback fallback;

    // Landed 300 ms after the swing: never a press, the hit is booked once.
    fallback.Swung(x, 80, 0);
    EXPECT_FALSE(fallback.Landed("x", 3, 300));
    EXPECT_TRUE(fallback.Due(400).empty());

    // Landed 500 ms after the swing, counted as a press at 400: not booked again.
    fallback.Swung(x, 80, 1000);
    fallback.Swung({"y", 1}, 120, 1100);
    EXPECT_TRUE(fallback.Due(1399).empty());
    // The swing at 1000 has waited exactly 400 ms; the one at 1100 has 100 ms to go and stays
    // pending.
    EXPECT_EQ(fallback.Due(1400), (std::vector<RevivePressFallback::Swing>{{"x", 3, 80, 1000}}));
    EXPECT_TRUE(fallback.Landed("x", 3, 1500));
    EXPECT_FALSE(fallback.Landed("x", 3, 1501)); // the press answers for one hit only
    EXPECT_EQ(fallback.pending.size(), 1u);

    // Landed 2.5 s after the press was counted: the press is forgotten, the hit booked.
    const auto due = fallback.Due(1500);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].target, "y");
    // The remembered time is when the press was counted, not when the swing began at 1100. The
    // 2000 ms for which a press is kept run from here, so a hit at 4000 is 500 ms too late.
    EXPECT_EQ(fallback.counted.at(0).at, 1500);
    EXPECT_FALSE(fallback.Landed("y", 1, 4000));
    EXPECT_TRUE(fallback.counted.empty());

    // A hit on another down of the target does not match the press.
    fallback.Swung(x, 80, 5000);
    // The returned swings are not needed here, but the call must be made: it is what moves the
    // swing from pending to counted.
    fallback.Due(5400);
    // The mismatch must not use up the press either, as the matching hit on the next line still
    // finds it.
    EXPECT_FALSE(fallback.Landed("x", 4, 5500));
    EXPECT_TRUE(fallback.Landed("x", 3, 7400)); // 2000 ms after counting: still kept
}

// The reader is handed in, so the walk along the links can be checked against a small map in place
// of real memory.
TEST(ReviveHits, AnimationRequestReadsThroughTheGivenReader) {
    constexpr u64 kPlayer = 0x7000000;
    std::map<u64, u64> memory{
        {kPlayer + 944, 0x100000}, {0x100000 + 88, 0x200000}, {0x200000 + 8, 0x300000},
        {0x300000 + 944, 0x400000}, {0x400000 + 48, 0x500000}, {0x500000 + 900, 1},
    };
    std::vector<std::pair<u64, u64>> reads;
    const GameRead read = [&](u64 address, u64 size) -> u64 {
        // Every read is logged with its size, which lets the test check the order of the links and
        // that reading stops at a bad one.
        reads.emplace_back(address, size);
        const auto found = memory.find(address);
        // An address that is not in the map reads as 0, and a one-byte read returns just the low
        // byte, as real memory would on a little-endian machine.
        return found == memory.end() ? 0 : (size == 1 ? found->second & 0xFF : found->second);
    };
    EXPECT_TRUE(TakesAnimationRequest(kPlayer, read));
    EXPECT_EQ(reads, (std::vector<std::pair<u64, u64>>{{kPlayer + 944, 8}, {0x100000 + 88, 8}, {0x200000 + 8, 8},
                                                       {0x300000 + 944, 8}, {0x400000 + 48, 8}, {0x500000 + 900, 1}}));
    memory[0x500000 + 900] = 0x100; // only the low byte is read
    EXPECT_FALSE(TakesAnimationRequest(kPlayer, read));
    memory[0x500000 + 900] = 1;

    reads.clear();
    // The starting address is itself below 0x10000, so not even the first link is read.
    EXPECT_FALSE(TakesAnimationRequest(0xFFFF, read));
    EXPECT_TRUE(reads.empty());
    memory[0x200000 + 8] = 0xFFFF; // a link below 0x10000 ends the chain
    EXPECT_FALSE(TakesAnimationRequest(kPlayer, read));
    EXPECT_EQ(reads.size(), 3u);
}

// ---- session members ------------------------------------------------------------------

TEST(SessionMembers, Standing) {
    const u32 map = 0x18010000;
    const std::vector<MemberVitals> only_me{Row("me", map, Vital::Up)};
    EXPECT_FALSE(SomeoneElseStands(only_me, "me", map));
    EXPECT_FALSE(SomeoneElseStandsAnywhere(only_me, "me"));
    const std::vector<MemberVitals> elsewhere{Row("me", map, Vital::Up), Row("a", 0x18000000, Vital::Up)};
    EXPECT_FALSE(SomeoneElseStands(elsewhere, "me", map));
    EXPECT_TRUE(SomeoneElseStandsAnywhere(elsewhere, "me"));
    // A row with map 0 is not standing anywhere, even when the question is not limited to one map.
    EXPECT_FALSE(SomeoneElseStandsAnywhere(std::vector<MemberVitals>{Row("a", 0, Vital::Up)}, "me"));
    EXPECT_FALSE(SomeoneElseStands(std::vector<MemberVitals>{Row("a", 0, Vital::Up)}, "me", 0));
    // Up is the one state that counts as standing; the loop goes through the other four.
    for (const Vital vital : {Vital::Off, Vital::Down, Vital::Dead, Vital::Spectate}) {
        const std::vector<MemberVitals> rows{Row("a", map, vital)};
        EXPECT_FALSE(SomeoneElseStands(rows, "me", map)) << VitalName(vital);
        EXPECT_FALSE(SomeoneElseStandsAnywhere(rows, "me")) << VitalName(vital);
    }
    EXPECT_TRUE(SomeoneElseStands(std::vector<MemberVitals>{Row("a", map, Vital::Up)}, "me", map));
    // The own name is compared whole: for a player called "m", the row "me" is somebody else.
    EXPECT_TRUE(SomeoneElseStands(std::vector<MemberVitals>{Row("me", map, Vital::Up)}, "m", map));
}

TEST(SessionMembers, SessionRowsAndNames) {
    const std::vector<MemberVitals> rows{Row("a", 1, Vital::Up), Row("me", 1, Vital::Up), Row("b", 1, Vital::Up)};
    // No name list means the session's members are unknown, and all rows are kept. An empty list
    // means the player is alone, and just the own row remains; that row stays although the list
    // does not name it.
    EXPECT_EQ(OnlySessionMembers(rows, "me", std::nullopt), rows);
    EXPECT_EQ(OnlySessionMembers(rows, "me", std::vector<std::string>{}),
              (std::vector<MemberVitals>{rows[1]}));
    EXPECT_EQ(OnlySessionMembers(rows, "me", std::vector<std::string>{"b", "zz"}),
              (std::vector<MemberVitals>{rows[1], rows[2]}));

    EXPECT_EQ(SessionBoardNames({}), std::vector<std::string>{});
    EXPECT_EQ(SessionBoardNames({"a", "b"}), (std::vector<std::string>{"a", "b"}));
    // One unknown name makes the whole list unknown. Passed on to OnlySessionMembers this keeps
    // all rows, whereas a shortened list would silently drop the unnamed member's row.
    EXPECT_EQ(SessionBoardNames({"a", std::nullopt, "b"}), std::nullopt);

    EXPECT_TRUE(SkipsEnemyBarDamage(5, std::vector<u32>{4, 5}));
    EXPECT_FALSE(SkipsEnemyBarDamage(6, std::vector<u32>{4, 5}));
    // It takes all three: an amount of at least 10000, the first flag set and the second one
    // clear.
    EXPECT_TRUE(AreaMissesDownedPlayer(10000, true, false));
    EXPECT_FALSE(AreaMissesDownedPlayer(9999, true, false));
    EXPECT_FALSE(AreaMissesDownedPlayer(10000, false, false));
    EXPECT_FALSE(AreaMissesDownedPlayer(10000, true, true));
}

// An arrival counts at once if the second argument is false on the first tick. Otherwise it waits
// for the visit number to change while playing, or for 30000 ms to pass since the first tick, and
// leaving the session resets everything.
TEST(SessionMembers, Arrival) {
    SessionArrival at_once;
    EXPECT_TRUE(at_once.Tick(true, false, 7, true, 0));
    EXPECT_TRUE(at_once.Tick(true, true, 8, false, 10));

    SessionArrival held;
    EXPECT_FALSE(held.Tick(true, true, 7, true, 1000));
    EXPECT_FALSE(held.Tick(true, true, 8, false, 2000)); // the visit counts only while playing
    // The second argument turning false later does not end the wait. At 30999 it has run 29999 ms,
    // and one more millisecond completes it.
    EXPECT_FALSE(held.Tick(true, false, 7, true, 30999));
    EXPECT_TRUE(held.Tick(true, false, 7, true, 31000));

    SessionArrival by_visit;
    EXPECT_FALSE(by_visit.Tick(true, true, 7, false, 0));
    EXPECT_TRUE(by_visit.Tick(true, true, 8, true, 10));
    EXPECT_FALSE(by_visit.Tick(false, false, 8, true, 20)); // left the session
    // Visit 9 differs from the earlier 8, but after the reset it is just the new starting point
    // and not a change.
    EXPECT_FALSE(by_visit.Tick(true, true, 9, true, 30));   // and starts over
    EXPECT_EQ(by_visit.visit, 9u);
}

// ---- a scripted party death ---------------------------------------------------------

constexpr u32 kMap = 0x18010000;
// With 200 HP the three downs of the scenario need 200, 400 and 800, and the first two decay steps
// are 66 and 66.
constexpr s32 kMaxHp = 200;

// What one reviver's own game keeps between updates. The totals, the waiting swings and the
// measured lowest hit last across dana's downs, so each part has to tell old downs from new ones
// by itself.
struct Reviver {
    std::string online_id;
    s32 rating = 0; ///< attack rating of the weapon in use
    std::array<float, 3> position{};
    ReviveHits hits;
    RevivePressFallback fallback;
    ReviveHitScale scale;

    std::string Name() const { return BoardMemberOfOnlineId(online_id); }
};

// Plays the parts of dana's game, two revivers and the server without a network. A helper acts on
// a reviver, Exchange then carries the totals to dana as texts, and the test moves the clock by
// the times it passes in.
class PartyDeath : public ::testing::Test {
protected:
    // Starts at the highest number Made can give, so the downs run from 0x40000000 upwards and the
    // texts have to carry numbers that large.
    DownedState dana = DownedState::Made(0xFFFFFFFF);
    const std::string dana_name = BoardMemberOfOnlineId("dana");
    // Both stand within the 2.5 reach of dana at the origin, at 1.0 and 2.0. A light swing is
    // worth 80 for rex and 120 for ria, a heavy one 120 and 180.
    Reviver rex{"rex", 80, {1.0f, 0, 0}};
    Reviver ria{"ria", 120, {0, 0, 2.0f}};

    /// The server's board as dana and the revivers posted it.
    VitalsBoard Server() const {
        // The board is built anew from dana's state on each call and dana's row comes first, which
        // Exchange relies on. Revive damage received is not filled in, so what the merge reports
        // comes from the revivers' updates alone.
        MemberVitals own = Row(dana_name, kMap, dana.vital, {}, dana.down_number);
        own.max_hp = kMaxHp;
        own.hp = dana.vital == Vital::Down ? DownedHp(kMaxHp, dana.damage_done, dana.damage_needed) : kMaxHp;
        own.revive_done = dana.damage_done;
        own.revive_needed = dana.damage_needed;
        return {{own, Row(rex.Name(), kMap, Vital::Up, rex.position), Row(ria.Name(), kMap, Vital::Up, ria.position)},
                {}};
    }

    // EXPECT_TRUE records a failure but does not stop the helper, so the empty default target
    // avoids reading a missing value. Dana has to be down when this is called.
    DownedMember TargetOf(const Reviver& reviver) const {
        const VitalsBoard board = Server();
        const auto target = ReviveTarget(board.rows, reviver.Name(), kMap, reviver.position);
        EXPECT_TRUE(target);
        return target.value_or(DownedMember{});
    }

    /// Both revivers send their vitals updates straight to dana's game, which
    /// merges them into the server's board and feeds its revive count.
    bool Exchange(s64 now) {
        const VitalsBoard board = Server();
        std::vector<DirectVitals> inbox;
        for (Reviver* reviver : {&rex, &ria}) {
            // The row is found by board name and is a reference into the local board, which lives
            // until the end of the function. Server always lists both revivers, so the search
            // cannot come up empty.
            const auto& row = *std::find_if(board.rows.begin(), board.rows.end(),
                                            [&](const MemberVitals& r) { return r.member == reviver->Name(); });
            // Sending the totals filtered by the board leaves out what belongs to an earlier down.
            // As they are running totals, sending the same ones twice adds nothing to dana's
            // progress.
            const std::string text = EncodeVitalsUpdate(row, reviver->hits.Totals(board.rows, true));
            // The peer is identified by the online id, while the row inside the text carries the
            // board name made from it.
            auto update = VitalsUpdateFromPeer(Bytes(text), reviver->online_id);
            EXPECT_TRUE(update) << text;
            if (update) {
                inbox.push_back(std::move(*update));
            }
        }
        const VitalsBoard merged = MergeDirectVitals(board, inbox);
        received = merged.rows.at(0).revive_received;
        // True means that this exchange completed the revive; the caller still has to call GetUp.
        return dana.Damage(received, now);
    }

    /// A press in the presses mode: its swing value at once.
    bool Press(Reviver& reviver, bool heavy, s64 now) {
        const DownedMember target = TargetOf(reviver);
        return reviver.hits.Press(target.member, target.down_number, ReviveHitDamage(reviver.rating, heavy), now);
    }

    void Swing(Reviver& reviver, bool heavy, s64 now) {
        // The swing remembers the target and its value at the moment of swinging, so a later
        // change of either does not alter what a missed swing counts for.
        reviver.fallback.Swung(TargetOf(reviver), ReviveHitDamage(reviver.rating, heavy), now);
    }

    /// The swings whose hits did not land in time count as presses.
    void CountDueSwings(Reviver& reviver, s64 now) {
        // Due must be called at least 400 ms after the swing and before a late hit is passed to
        // Land. Otherwise that hit would find no counted press and be booked as a landed one.
        for (const RevivePressFallback::Swing& swing : reviver.fallback.Due(now)) {
            reviver.hits.Press(swing.target, swing.down_number, swing.value, now);
        }
    }

    void Land(Reviver& reviver, u32 dealt, bool heavy, s64 now) {
        const DownedMember target = TargetOf(reviver);
        // A true result means the swing has already been paid out as a press, so this hit adds
        // nothing. Otherwise the dealt damage is scaled by the reviver's own measure before it is
        // booked.
        if (!reviver.fallback.Landed(target.member, target.down_number, now)) {
            reviver.hits.Hit(target.member, target.down_number, reviver.scale.Count(dealt, reviver.rating, heavy));
        }
    }

    // The count from the last exchange, kept so that tests can check the merge apart from dana's
    // capped and decaying progress.
    u32 received = 0;
};

TEST_F(PartyDeath, ThreeDownsInARowAndTheirEnds) {
    // Down 1 needs 1 x 200: rex presses, ria's light hit lands 300 ms after her swing.
    EXPECT_EQ(dana.GoDown(0, kMaxHp), 0x40000000u);
    EXPECT_EQ(dana.damage_needed, 200u);
    EXPECT_TRUE(Press(rex, false, 1000));
    EXPECT_FALSE(Press(rex, false, 1399)); // the 400 ms press gate
    EXPECT_FALSE(Exchange(1399));
    EXPECT_EQ(received, 80u);
    EXPECT_TRUE(Press(rex, false, 1400));
    Swing(ria, false, 2000);
    // This is ria's first measured hit, so 90 becomes her lowest and is worth 90 x 120 / 90 = 120,
    // her rating, not 90.
    Land(ria, 90, false, 2300);
    CountDueSwings(ria, 2400); // nothing left to count
    EXPECT_EQ(ria.hits.totals, (std::vector<ReviveHitTotal>{{dana_name, 0x40000000, 120}}));
    const bool revived = Exchange(2400);
    // Two presses of 80 and the hit of 120. The count is not capped at the 200 needed, and passing
    // that is what makes the exchange return true.
    EXPECT_EQ(received, 280u);
    EXPECT_EQ(EndOfDown(false, false, revived, 0, true), DownEnd::Revived);
    dana.GetUp(2400);
    EXPECT_EQ(RevivedHp(kMaxHp), 100);

    // Down 2 needs 2 x 200. ria's heavy swing counts as a press at 400 ms, its
    // hit landing at 500 ms is not booked again; rex's landed hits are scaled.
    EXPECT_EQ(dana.GoDown(10000, kMaxHp), 0x40000001u);
    EXPECT_EQ(dana.damage_needed, 400u);
    EXPECT_FALSE(Exchange(10000)); // the totals of down 1 count for nothing now
    EXPECT_EQ(received, 0u);
    Swing(ria, true, 10500);
    CountDueSwings(ria, 10900);
    Land(ria, 150, true, 11000);
    Land(rex, 60, false, 11000);
    Land(rex, 100, true, 11100);
    // Just the heavy swing's 120 x 1.5 = 180. The hit of 150 landed 100 ms after it was counted
    // and was swallowed.
    EXPECT_EQ(ria.hits.totals.at(0).amount, 180u);
    // The new down number replaced the 160 of down 1. The light hit of 60 sets the measure and is
    // worth 80, and the heavy one 100 x 80 / 60 = 133.
    EXPECT_EQ(rex.hits.totals.at(0), (ReviveHitTotal{dana_name, 0x40000001, 80 + 133}));
    EXPECT_FALSE(Exchange(11100));
    // 180 + 213 = 393, seven short of the need. The shown HP is 200 x 393 / 400, rounded down to
    // 196.
    EXPECT_EQ(dana.damage_done, 393u);
    EXPECT_EQ(DownedHp(kMaxHp, dana.damage_done, dana.damage_needed), 196);
    // Progress decays from 3.5 s after the last hit, 66 a second.
    dana.Tick(14599);
    EXPECT_EQ(dana.damage_done, 393u);
    dana.Tick(14600);
    EXPECT_EQ(dana.damage_done, 327u);
    dana.Tick(16600);
    EXPECT_EQ(dana.damage_done, 195u);
    EXPECT_TRUE(Press(rex, false, 16700)); // 80 more: 275
    EXPECT_FALSE(Exchange(16700));
    // The received total rises from 393 to 473, and only that rise of 80 is added to the decayed
    // 195. Taking the total itself would undo the decay and end the down early.
    EXPECT_EQ(dana.damage_done, 275u);
    Swing(ria, true, 17000);
    CountDueSwings(ria, 17400); // 180 more: revived
    // 275 + 180 = 455 passes the 400 needed, so the revive completes although 198 had been lost to
    // decay.
    EXPECT_TRUE(Exchange(17400));
    dana.GetUp(17400);

    // Down 3 needs 4 x 200. ria's swing is counted as a press; its hit lands
    // 2.5 s later, finds the press forgotten and is booked as a landed hit.
    EXPECT_EQ(dana.GoDown(20000, kMaxHp), 0x40000002u);
    EXPECT_EQ(dana.damage_needed, 800u);
    Swing(ria, false, 20000);
    CountDueSwings(ria, 20400);
    Land(ria, 90, false, 22900);
    // The press for 120 was counted at 20400, more than 2000 ms before the hit at 22900. The hit
    // is therefore worth another 90 x 120 / 90 = 120, since ria's lowest hit of 90 carried over
    // from down 1.
    EXPECT_EQ(ria.hits.totals.at(0), (ReviveHitTotal{dana_name, 0x40000002, 240}));
    EXPECT_FALSE(Exchange(22900));
    EXPECT_EQ(received, 240u);

    // dana gives up by holding the prompt 3000 ms.
    HoldToConfirm give_up;
    give_up.Restart(false);
    bool gave_up = false;
    // Ticks every 500 ms from 23000; the first starts the hold and the one at 26000 completes it,
    // so the loop ends there with gave_up set.
    for (s64 t = 23000; t <= 26000 && !gave_up; t += 500) {
        gave_up = give_up.Tick(true, t);
        EXPECT_EQ(gave_up, t == 26000) << t;
    }
    EXPECT_EQ(EndOfDown(false, gave_up, false, 0, true), DownEnd::GaveUp);
    dana.Died();
    // The revivers drop their totals because the board no longer shows dana down, and a dead
    // member takes no revive damage in any case.
    EXPECT_FALSE(Exchange(26100));

    // After standing 180000 ms a down needs 1 x 200 again.
    dana.Alive(30000);
    // Down number 0x40000003. It is there to give the member something to get up from at 41000,
    // from where 221000 is exactly 180000 ms away.
    dana.GoDown(40000, kMaxHp);
    dana.GetUp(41000);
    EXPECT_EQ(dana.GoDown(221000, kMaxHp), 0x40000004u);
    EXPECT_EQ(dana.damage_needed, 200u);
    // The board goes quiet, or the party wipes: both end the down in death.
    EXPECT_EQ(EndOfDown(false, false, false, 9999, true), DownEnd::GoesOn);
    EXPECT_EQ(EndOfDown(false, false, false, 10000, true), DownEnd::BoardSilent);
    VitalsBoard wiped = Server();
    // The wipe names dana by board name, which is how WipeFor looks her up; its number 12 is what
    // the last check expects back.
    wiped.wipes.push_back({12, 0x18010000, {dana_name, rex.Name()}});
    EXPECT_EQ(EndOfDown(WipeFor(wiped, dana_name).has_value(), false, false, 0, true), DownEnd::Wiped);
    EXPECT_EQ(WipeFor(wiped, dana_name), 12u);
}

} // namespace party_death_test
} // namespace
