// The scripted-play script, its words and the movement and attack utilities,
// as tables of their documented cases.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/autoplay.h"

namespace {

using namespace Core::Quillmoor;

TEST(AutoplayScript, ReadsCommandsAndWords) {
    // A # ends the line's text, lines left without words give no command, and spaces, tabs and the
    // \r of a CRLF ending separate words. The last line counts without a newline.
    const auto commands = ParseAutoplayScript(
        "press cross # confirm\n# only a comment\n   \t \nwalk\tto  0x1a2b\r\n\nchapter boss 2.5\nwait 3");
    EXPECT_EQ(commands, (std::vector<AutoplayCommand>{{"press", {"cross"}},
                                                      {"walk", {"to", "0x1a2b"}},
                                                      {"chapter", {"boss", "2.5"}},
                                                      {"wait", {"3"}}}));
    EXPECT_TRUE(ParseAutoplayScript("").empty());
    // A vertical tab does not separate words, so this is one command name of three characters.
    EXPECT_EQ(ParseAutoplayScript("a\vb"), (std::vector<AutoplayCommand>{{"a\vb", {}}}));

    EXPECT_EQ(AutoplayButton("cross"), 0x4000u);
    EXPECT_EQ(AutoplayButton("r3"), 0x4u);
    EXPECT_EQ(AutoplayButton("options"), 0x8u);
    // Names are matched with their case, and an unknown or empty name gives 0, which is no button
    // bit.
    EXPECT_EQ(AutoplayButton("Cross"), 0u);
    EXPECT_EQ(AutoplayButton(""), 0u);

    EXPECT_EQ(AutoplayMenuKeys({"up", "enter"}), "up enter\n");
    // One unknown word refuses the whole list, so no part of a mistyped key sequence is sent; an
    // empty list is refused too.
    EXPECT_EQ(AutoplayMenuKeys({"up", "jump"}), std::nullopt);
    EXPECT_EQ(AutoplayMenuKeys({}), std::nullopt);

    struct Target {
        const char* text;
        std::optional<u32> handle;
    };
    // The named targets take the three highest handles and 0. Other words are hex with at most one
    // 0x, and the limit is the value, not the digit count: 12 digits with leading zeros fit in 32
    // bits, while 123456789 does not.
    for (const Target& t : {Target{"self", 0xFFFFFFFF}, Target{"marked", 0xFFFFFFFE}, Target{"player", 0xFFFFFFFD},
                            Target{"nearest", 0}, Target{"0x1A2b", 0x1A2B}, Target{"1a2b", 0x1A2B},
                            Target{"0x", std::nullopt}, Target{"123456789", std::nullopt},
                            Target{"0000ffffffff", 0xFFFFFFFF}, Target{"", std::nullopt}, Target{"0x0x1", std::nullopt},
                            Target{"g", std::nullopt}, Target{"0", 0}, Target{"Self", std::nullopt}}) {
        EXPECT_EQ(ParseAutoplayTarget(t.text), t.handle) << t.text;
    }

    EXPECT_EQ(CompareAutoplay(1, "<=", 1), true);
    EXPECT_EQ(CompareAutoplay(-1, "<", 0), true);
    EXPECT_EQ(CompareAutoplay(2, "!=", 2), false);
    EXPECT_EQ(CompareAutoplay(3, ">=", 4), false);
    EXPECT_EQ(CompareAutoplay(3, "==", 3), true);
    EXPECT_EQ(CompareAutoplay(3, ">", 2), true);
    // An unknown operator gives nullopt, which keeps a script mistake apart from a comparison that
    // is false.
    EXPECT_EQ(CompareAutoplay(1, "=<", 1), std::nullopt);
}

TEST(AutoplayScript, Chapters) {
    const std::vector<AutoplayCommand> commands{
        {"chapter", {"a"}}, {"press", {}}, {"chapter", {"b", "0"}}, {"chapter", {"c", "2.5"}}};
    // The search starts after the given index, so from chapter a at 0 it passes the press at 1 and
    // finds b at 2.
    EXPECT_EQ(NextAutoplayChapter(commands, 0), 2u);
    EXPECT_EQ(NextAutoplayChapter(commands, 2), 3u);
    EXPECT_EQ(NextAutoplayChapter(commands, 3), std::nullopt);
    // Adding 1 to the largest index would wrap to 0 and find chapter a again.
    EXPECT_EQ(NextAutoplayChapter(commands, ~u64{0}), std::nullopt);
    EXPECT_EQ(AutoplayChapterBudget(commands[0]), std::nullopt);
    // A budget of 0 counts as no budget, the same as a missing word.
    EXPECT_EQ(AutoplayChapterBudget(commands[2]), std::nullopt);
    EXPECT_EQ(AutoplayChapterBudget(commands[3]), 2.5);
    for (const char* budget : {"1e2", "0.001"}) {
        EXPECT_TRUE(AutoplayChapterBudget({"chapter", {"x", budget}})) << budget;
    }
    // The whole word must be a finite number above zero: a trailing unit or a leading blank
    // refuses it.
    for (const char* budget : {"-1", "2.5s", "inf", "nan", "", " 2"}) {
        EXPECT_FALSE(AutoplayChapterBudget({"chapter", {"x", budget}})) << budget;
    }
    EXPECT_FALSE(AutoplayChapterBudget({"press", {"x", "2"}}));

    // The button is held from 2000 up to but not including 2150, a press of 150 ms, and again at
    // 4000. Time 0 is no press, although it is a multiple of 2000 too.
    EXPECT_FALSE(TitlePressesCross(1999));
    EXPECT_TRUE(TitlePressesCross(2000));
    EXPECT_TRUE(TitlePressesCross(2149));
    EXPECT_FALSE(TitlePressesCross(2150));
    EXPECT_TRUE(TitlePressesCross(4000));
    EXPECT_FALSE(TitlePressesCross(0));
}

TEST(PositionTrail, NotesAndFormats) {
    PositionTrail trail;
    trail.Note(0, {0, 0, 0});
    // 499 ms after the last noted point is too soon and 500 is enough, so {1, 1, 1} is dropped.
    trail.Note(499, {1, 1, 1});
    trail.Note(500, {2, 2, 2});
    EXPECT_EQ(trail.points, (std::vector<TrailPoint>{{0, 0, 0}, {2, 2, 2}}));
    // These are 19 more points after the two already there. The trail holds 20, so the 21st pushes
    // out {0, 0, 0} and {2, 2, 2} becomes the front.
    for (u64 i = 2; i <= 20; ++i) {
        trail.Note(i * 500, {float(i), 0, 0});
    }
    ASSERT_EQ(trail.points.size(), 20u);
    EXPECT_EQ(trail.points.front(), (TrailPoint{2, 2, 2}));
    trail.Note(100, {9, 9, 9}); // a clock that went back notes nothing
    EXPECT_EQ(trail.points.back(), (TrailPoint{20, 0, 0}));

    EXPECT_EQ(FormatTrail({}), "");
    // One decimal per number: 1.25 is exact in binary and rounds to the even 1.2, and -0.04 keeps
    // its sign as -0.0.
    EXPECT_EQ(FormatTrail({{1.25f, -0.04f, 100}, {2, 3, 4}}), "1.2 -0.0 100.0 2.0 3.0 4.0");
}

TEST(PositionTrail, GlidesAndPickups) {
    const std::vector<TrailPoint> two{{0, 0, 0}, {0, 0, 4}};
    // The glide covers 4 units of length per unit of time: 0.5 gives 2 of the 4 units, and at 1
    // the end is reached, which gives nullopt.
    EXPECT_EQ(GlidePoint(two, 0.5), (TrailPoint{0, 0, 2}));
    EXPECT_EQ(GlidePoint(two, 0), (TrailPoint{0, 0, 0}));
    EXPECT_EQ(GlidePoint(two, 1), std::nullopt);
    EXPECT_EQ(GlidePoint({{1, 1, 1}}, 0), std::nullopt);
    const std::vector<TrailPoint> bend{{0, 0, 0}, {3, 4, 0}, {3, 4, 10}};
    // 1.5 is 6 units along: 5 use up the first leg (a 3-4-5 triangle) and 1 is left for the
    // second.
    EXPECT_EQ(GlidePoint(bend, 1.5), (TrailPoint{3, 4, 1}));
    // The leg is 6e38 long, more than a float holds, so the length must be worked out in a wider
    // type.
    const std::vector<TrailPoint> far{{-3e38f, 0, 0}, {3e38f, 0, 0}};
    const auto middle = GlidePoint(far, 1e37);
    ASSERT_TRUE(middle); // lengths past the float range still glide
    EXPECT_TRUE(std::isfinite((*middle)[0]));

    // Sideways distance and height have limits of their own: 0.7 passes and 0.76 does not, 2.0 up
    // passes and 2.1 does not. Being 3 lower does not count as off the item.
    EXPECT_FALSE(PickupPlayerOffTheItem({0, 0, 0}, {0.7f, 2.0f, 0}));
    EXPECT_TRUE(PickupPlayerOffTheItem({0, 0, 0}, {0.76f, 0, 0}));
    EXPECT_TRUE(PickupPlayerOffTheItem({0, 0, 0}, {0, 2.1f, 0}));
    EXPECT_FALSE(PickupPlayerOffTheItem({0, 0, 0}, {0, -3, 0}));
}

TEST(AutoplayPaths, ShotsAndSyncFiles) {
    EXPECT_EQ(AutoplayShotPath("/scripts/boss.txt", "boss_1"), "/scripts/shots/boss_1.png");
    EXPECT_EQ(AutoplaySyncPath("/scripts/boss.txt", "host-ready"), "/scripts/sync/host-ready");
    EXPECT_EQ(AutoplayShotPath("boss.txt", "a"), "shots/a.png");
    EXPECT_EQ(AutoplayShotPath("/s/boss.txt", std::string(40, 'a')), "/s/shots/" + std::string(40, 'a') + ".png");
    // A name has 1 to 40 characters; letters, digits, _ and - pass in the cases above. Dots and
    // slashes are refused, so a name cannot lead out of the shots or sync folder.
    for (const std::string& name : {std::string("boss 1"), std::string(41, 'a'), std::string(), std::string("../x"),
                                   std::string("a/b"), std::string("\xc3\xa9")}) {
        EXPECT_EQ(AutoplayShotPath("/s/boss.txt", name), std::nullopt) << name;
        EXPECT_EQ(AutoplaySyncPath("/s/boss.txt", name), std::nullopt) << name;
    }
    EXPECT_EQ(AutoplayShotPath("", "a"), std::nullopt);
}

TEST(AutoplayAttacks, EffectsStancesAndCycles) {
    // Effects that went come first with a minus, then the new ones with a plus; 100 is in both
    // lists and is left out.
    EXPECT_EQ(DescribeEffectChanges({9000, 100}, {100, 9005}), "-9000 +9005");
    // The lists are compared as sets, so order and repeats make no change. The next case shows
    // ascending ids, with a negative id keeping its own sign after the plus.
    EXPECT_EQ(DescribeEffectChanges({1, 1, 2}, {2, 1}), "");
    EXPECT_EQ(DescribeEffectChanges({}, {3, -4, 3}), "+-4 +3");

    // The stance is 1.2 from the target on one of four sides, taken in the order +z, +x, -z, -x.
    // The index wraps, so 7 is side 3: x = 1 - 1.2.
    EXPECT_EQ(AttackStanceFor(1, 2, 0), (std::pair<float, float>{1, 3.2f}));
    EXPECT_EQ(AttackStanceFor(1, 2, 1), (std::pair<float, float>{2.2f, 2}));
    EXPECT_EQ(AttackStanceFor(1, 2, 2), (std::pair<float, float>{1, 2 - 1.2f}));
    EXPECT_EQ(AttackStanceFor(1, 2, 7), (std::pair<float, float>{1 - 1.2f, 2}));
    EXPECT_FLOAT_EQ(HeadingTowards(0, 0, 0, 1), 0.0f);
    EXPECT_FLOAT_EQ(HeadingTowards(0, 0, 1, 0), -static_cast<float>(M_PI) / 2);

    EXPECT_EQ(AttackCycleAt(-1), 0u);
    EXPECT_EQ(AttackCycleAt(1.49), 0u);
    EXPECT_EQ(AttackCycleAt(1.5), 1u);
    // A cycle lasts 1.5 seconds. A time whose cycle number does not fit in 32 bits gives the
    // largest one, as casting such a double directly is undefined.
    EXPECT_EQ(AttackCycleAt(1e300), 0xFFFFFFFFu);
    // 1.8 is 0.3 into the second cycle, where the hold begins; 2.0 is 0.5 into it, where the
    // button is up again.
    EXPECT_TRUE(AttackHoldsR1(1.8));
    EXPECT_FALSE(AttackHoldsR1(2.0));
    EXPECT_TRUE(AttackHoldsR1(0.3));
    EXPECT_FALSE(AttackHoldsR1(0.29));
    EXPECT_FALSE(AttackHoldsR1(-5));
}

} // namespace
