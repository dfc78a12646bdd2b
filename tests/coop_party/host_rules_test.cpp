// Host rules: their text, rot and its special-effect rows, the travel vote,
// enemy scaling, hunters and the boss tempo.

#include <cstring>

#include <gtest/gtest.h>

#include "model/party/host_rules.h"

namespace {

using namespace Core::Quillmoor;

TEST(HostRules, TextBothWays) {
    // The braces fill HostRules by position, and its first four members are all bool, so swapping
    // two of them there would still compile and quietly change what the tables below mean.
    const auto rules = [](bool rot, bool travel, bool vote, bool scale, BossTempo tempo, bool no_revive) {
        return HostRules{rot, travel, vote, scale, tempo, no_revive};
    };
    // Words are split at commas alone, with blanks and tabs trimmed around them, so "rot travel"
    // is one unknown word. Unknown, empty and wrongly cased words are skipped without spoiling the
    // rest. A vote counts just when travel is also named, in either order, and the last tempo word
    // wins.
    const std::vector<std::pair<std::string, HostRules>> parsed = {
        {"off", {}},
        {"", {}},
        {" travel , vote,\trot ", rules(true, true, true, false, BossTempo::Vanilla, false)},
        {"vote", {}},
        {" vote ,\tscale ", rules(false, false, false, true, BossTempo::Vanilla, false)},
        {"vote,travel", rules(false, true, true, false, BossTempo::Vanilla, false)},
        {"Rot", {}},
        {"rot,,bogus,scale", rules(true, false, false, true, BossTempo::Vanilla, false)},
        {"relentless,aggressive", rules(false, false, false, false, BossTempo::Aggressive, false)},
        {"aggressive,relentless,norevive", rules(false, false, false, false, BossTempo::Relentless, true)},
        {"rot travel", {}},
    };
    for (const auto& [text, expected] : parsed) {
        EXPECT_EQ(ParseHostRules(text), expected) << text;
    }
    // Text comes out in a fixed order, whatever order was parsed. A vote without travel and a
    // tempo outside the enum have no word, and rules that leave no word at all become "off".
    const std::vector<std::pair<HostRules, std::string>> texts = {
        {{}, "off"},
        {rules(false, false, true, false, BossTempo::Vanilla, false), "off"},
        {rules(false, true, true, true, BossTempo::Relentless, true), "travel,vote,scale,relentless,norevive"},
        {rules(true, true, false, false, BossTempo::Aggressive, false), "rot,travel,aggressive"},
        {rules(false, false, false, false, static_cast<BossTempo>(7), false), "off"},
    };
    for (const auto& [value, text] : texts) {
        EXPECT_EQ(HostRulesText(value), text);
        // These two kinds of value print as "off", which parses back to the defaults, so a round
        // trip would not return the same rules.
        if (value.tempo != static_cast<BossTempo>(7) && !(value.vote && !value.travel)) {
            EXPECT_EQ(ParseHostRules(text), value) << text;
        }
    }
}

TEST(HostRules, RotKindsEffectsAndHud) {
    // Die takes a roll and the killer's id, appends kind roll mod 5 + 1 and returns it. Five kinds
    // are the limit.
    Rot rot;
    EXPECT_EQ(rot.Die(7, 0x100), 3); // 7 mod 5 + 1
    EXPECT_EQ(rot.Die(0, 0x101), 1);
    EXPECT_EQ(rot.Die(5, 0x102), 1);
    EXPECT_EQ(rot.Die(9, 0x103), 5);
    EXPECT_EQ(rot.Die(3, 0x104), 4);
    EXPECT_EQ(rot.Die(1, 0x105), 0); // a sixth death adds nothing
    // The sixth death is full on kinds, yet it still replaces the remembered killer.
    EXPECT_EQ(rot.killer, 0x105u);
    EXPECT_EQ(rot.Numbers(), (std::vector<u32>{3, 1, 1, 5, 4}));
    // Kinds are summed and listed in order of kind, not of death. Two deaths of kind 1 cost 10%
    // each, so health is 1 - 0.2 = 0.8; multiplying would give 0.81.
    EXPECT_EQ(rot.HudText(), "HP-20% Stam use+10% Rally-15% Disc-10");
    const RotEffect effect = rot.Effect();
    EXPECT_FLOAT_EQ(effect.hp, 0.8f);
    EXPECT_FLOAT_EQ(effect.stamina, 1.0f);
    EXPECT_FLOAT_EQ(effect.stamina_use, 1.1f);
    EXPECT_FLOAT_EQ(effect.rally, 0.85f);
    EXPECT_EQ(effect.discovery, -10);
    // Each kind picks its own field of the effect. Kinds outside 1 to 5 give 0.
    const std::vector<std::pair<u32, float>> values = {{1, 0.8f}, {2, 1.0f}, {3, 1.1f}, {4, 0.85f}, {5, -10.0f},
                                                       {0, 0.0f}, {6, 0.0f}};
    for (const auto& [kind, value] : values) {
        EXPECT_FLOAT_EQ(RotRowValue(effect, kind), value) << kind;
    }

    // Rot is won back from the last killer alone: 0x104 caused the fifth death, but 0x105 came
    // after it. The matching kill clears all kinds and the killer together.
    EXPECT_FALSE(rot.Killed(0x104));
    EXPECT_EQ(rot.kinds.size(), 5u);
    EXPECT_TRUE(rot.Killed(0x105));
    EXPECT_TRUE(rot.kinds.empty());
    EXPECT_EQ(rot.killer, 0u);
    // 0 also stands for "no killer", so a plain comparison would match here.
    EXPECT_FALSE(rot.Killed(0)); // never, even with no killer
    EXPECT_EQ(rot.HudText(), "");
    EXPECT_EQ(rot.Effect(), RotEffect{});

    // Set filters first and then caps: 0 and 6 are no kinds, and of the six valid values left the
    // first five stay, so the final 3 is dropped.
    const std::vector<u32> restored{0, 6, 2, 2, 1, 5, 4, 3};
    rot.Set(restored);
    EXPECT_EQ(rot.Numbers(), (std::vector<u32>{2, 2, 1, 5, 4}));
    EXPECT_EQ(rot.HudText(), "HP-10% Stam-20% Rally-15% Disc-10");
    // A cure forgets the killer as well as reporting success; asking again right after it returns
    // false.
    rot.killer = 9;
    EXPECT_TRUE(rot.Cure(RotCure::Lamp));
    EXPECT_EQ(rot.killer, 0u);
    EXPECT_FALSE(rot.Cure(RotCure::Item));
    // Repeats of one kind add up too: four times 10% is 40%, where multiplying 0.9 four times
    // would take about 34%.
    rot.Set(std::vector<u32>{2, 2, 2, 2});
    EXPECT_EQ(rot.HudText(), "Stam-40%");

    // The order is part of the contract: kind k sits at index k - 1, and the row test below picks
    // the health and discovery rows by index.
    const std::vector<std::tuple<u32, u32, u64>> rows = {
        {1, 5509, 0x10}, {2, 5514, 0x18}, {3, 5529, 0x1B8}, {4, 5701, 0x1F4}, {5, 5528, 0x1FC}};
    // An ASSERT, because the loop would index past the end of RotRows if it were shorter.
    ASSERT_EQ(RotRows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(std::tuple(RotRows[i].kind, RotRows[i].row, RotRows[i].offset), rows[i]);
    }
}

// A special-effect table: the header, the directory from 64, then the rows.
struct EffectTable {
    std::vector<u8> bytes;

    // (id, row index); rows sharing an index share their bytes.
    EffectTable(std::string_view type, const std::vector<std::pair<s32, u32>>& entries, u32 rows) {
        // The directory has 24 bytes per entry and each row 528. With three entries the rows begin
        // at 64 + 72 = 136, so row 1 begins at 664. Entries and rows are counted apart because two
        // ids may point at one row.
        const u64 data = 64 + 24 * entries.size();
        bytes.assign(data + 528 * rows, 0);
        // The entry count is a single byte here, so a table built this way holds at most 255
        // entries. RowsCount reads it back.
        bytes[10] = static_cast<u8>(entries.size());
        // No terminator is copied; the zero fill above supplies it.
        std::memcpy(&bytes[12], type.data(), type.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Offsets count from the start of the table, not from the start of the rows.
            const u64 offset = data + 528 * entries[i].second;
            std::memcpy(&bytes[64 + 24 * i], &entries[i].first, 4);
            std::memcpy(&bytes[64 + 24 * i + 8], &offset, 8);
        }
        for (u32 r = 0; r < rows; ++r) {
            for (u32 b = 0; b < 528; ++b) {
                // The pattern wraps at 256 and differs between rows at every byte position, so a
                // row that was copied, or left alone by mistake, shows up in a comparison.
                bytes[data + 528 * r + b] = static_cast<u8>(r * 31 + b);
            }
        }
    }
    // Counts back from the end, so the index must be below RowsCount() and the table must be
    // whole. The pointer goes stale when bytes is resized.
    u8* Row(u32 index) { return &bytes[bytes.size() - 528 * (RowsCount() - index)]; }
    u32 RowsCount() const { return static_cast<u32>((bytes.size() - 64 - 24 * bytes[10]) / 528); }
};

TEST(HostRules, WriteRotRow) {
    const RotRow hp = RotRows[0];
    EffectTable table("SP_EFFECT_PARAM_ST", {{4730, 0}, {5509, 1}, {5514, 2}}, 3);
    // The target is expected to become a copy of template row 4730, so the expectation starts from
    // row 0, not from the target's old bytes.
    std::vector<u8> expected(table.Row(0), table.Row(0) + 528);
    const float one = 1.0f;
    const float value = 0.7f;
    const u32 zero = 0;
    // The order matters: health's offset 0x10 is byte 16, so the value has to be written after
    // this 1.0 or it would be lost.
    std::memcpy(&expected[16], &one, 4);
    std::memcpy(&expected[508], &zero, 4);
    std::memcpy(&expected[hp.offset], &value, 4);
    // Taken before the write, to prove that the neighbouring row keeps its bytes.
    const std::vector<u8> other(table.Row(2), table.Row(2) + 528);
    ASSERT_TRUE(WriteRotRow(table.bytes, hp, value));
    EXPECT_EQ(std::vector<u8>(table.Row(1), table.Row(1) + 528), expected);
    EXPECT_EQ(std::vector<u8>(table.Row(2), table.Row(2) + 528), other);
    // Discovery writes its value where the template's zeroed word is.
    const RotRow discovery = RotRows[4];
    EffectTable disc("SP_EFFECT_PARAM_ST", {{4730, 0}, {5528, 1}}, 2);
    // 0x1FC is byte 508, the word that is zeroed in the copy, so the zero has to be written before
    // the value.
    ASSERT_TRUE(WriteRotRow(disc.bytes, discovery, -20.0f));
    float written = 0;
    std::memcpy(&written, disc.Row(1) + 0x1FC, 4);
    EXPECT_EQ(written, -20.0f);

    struct Refused {
        std::string name;
        EffectTable table;
        RotRow row;
    };
    // Each table breaks one condition of the write. The last one matters for other effects: 5600
    // points at the same bytes as 5509, so writing the one would change the other.
    const std::vector<Refused> refused = {
        {"another type", EffectTable("NPC_PARAM_ST", {{4730, 0}, {5509, 1}}, 2), hp},
        {"no template", EffectTable("SP_EFFECT_PARAM_ST", {{4731, 0}, {5509, 1}}, 2), hp},
        {"no target", EffectTable("SP_EFFECT_PARAM_ST", {{4730, 0}, {5510, 1}}, 2), hp},
        {"the template itself", EffectTable("SP_EFFECT_PARAM_ST", {{4730, 0}, {5509, 1}}, 2), {1, 4730, 0x10}},
        {"target shares the template's bytes", EffectTable("SP_EFFECT_PARAM_ST", {{4730, 0}, {5509, 0}}, 1), hp},
        {"target shares bytes with another row", EffectTable("SP_EFFECT_PARAM_ST", {{4730, 0}, {5509, 1}, {5600, 1}}, 2),
         hp},
    };
    for (const Refused& r : refused) {
        // WriteRotRow edits in place, so it gets a copy. Comparing all bytes afterwards means that
        // a refusal must come before the first write.
        EffectTable copy = r.table;
        EXPECT_FALSE(WriteRotRow(copy.bytes, r.row, value)) << r.name;
        EXPECT_EQ(copy.bytes, r.table.bytes) << r.name;
    }
    // A row that runs past the end of the table.
    EffectTable cut("SP_EFFECT_PARAM_ST", {{4730, 0}, {5509, 1}}, 2);
    // One byte less leaves the directory intact, but row 5509 is the last one and now ends one
    // byte past the table. Row() must not be used from here on, since RowsCount() would round down
    // to 1.
    cut.bytes.resize(cut.bytes.size() - 1);
    const std::vector<u8> before = cut.bytes;
    EXPECT_FALSE(WriteRotRow(cut.bytes, hp, value));
    EXPECT_EQ(cut.bytes, before);
}

TEST(HostRules, TeamTravelAndVote) {
    HostRules travel;
    travel.travel = true;
    // The offer needs the travel rule, a true second argument, a count of at least 1 and a false
    // last argument. Each refusal below breaks exactly one of these.
    EXPECT_TRUE(OffersTeamTravel(travel, true, 1, false));
    EXPECT_FALSE(OffersTeamTravel(travel, true, 0, false));
    EXPECT_FALSE(OffersTeamTravel(travel, false, 2, false));
    EXPECT_FALSE(OffersTeamTravel(travel, true, 2, true));
    EXPECT_FALSE(OffersTeamTravel({}, true, 2, false));

    TravelVote vote;
    EXPECT_EQ(vote.At(0), TravelVote::NoVote);
    EXPECT_EQ(vote.LeftMs(0), 0);
    // The vote is for trip 4 and runs 20000 ms from 1000. The name "a" is listed twice on purpose,
    // and duplicates stay separate entries.
    vote.Start(4, {"a", "b", "a"}, 1000);
    EXPECT_EQ(vote.At(1000 + 19999), TravelVote::Waiting);
    // Silence is consent: when the time is up the trip goes ahead although nobody has answered.
    EXPECT_EQ(vote.At(1000 + 20000), TravelVote::Go);
    EXPECT_EQ(vote.LeftMs(1000 + 5000), 15000);
    // 21000 - 26000 would be negative; the time left stops at 0.
    EXPECT_EQ(vote.LeftMs(1000 + 25000), 0);
    vote.Answer(5, "a", false); // another trip
    vote.Answer(4, "z", false); // not asked
    EXPECT_EQ(vote.At(2000), TravelVote::Waiting);
    vote.Answer(4, "a", true);
    // One yes strikes one entry, the first "a", and the second still waits.
    EXPECT_EQ(vote.waiting, (std::vector<std::string>{"b", "a"}));
    vote.Drop("a");
    EXPECT_EQ(vote.waiting, (std::vector<std::string>{"b"}));
    vote.Answer(4, "b", true);
    // With nobody left to wait for, the vote passes well before its deadline at 21000.
    EXPECT_EQ(vote.At(2000), TravelVote::Go);

    vote.Start(6, {"a", "b"}, 3000);
    // A single no decides the vote at once, whoever has yet to answer.
    vote.Answer(6, "a", false);
    EXPECT_EQ(vote.At(3000), TravelVote::Refused);
    vote.Answer(6, "b", true); // refused: no more answers
    EXPECT_TRUE(vote.refused);
    EXPECT_EQ(vote.waiting.size(), 1u);
    vote.Clear();
    EXPECT_EQ(vote.At(3000), TravelVote::NoVote);
    EXPECT_TRUE(vote.waiting.empty());
}

TEST(HostRules, ScalingAndHunters) {
    // No scaling for a team of one or none: the result is empty rather than a set of factors of 1.
    EXPECT_FALSE(TeamScaledEnemies(0));
    EXPECT_FALSE(TeamScaledEnemies(1));
    // Each member beyond the first adds 0.5 to health and damage and 0.125 to poise, so three give
    // 1 + 2 * 0.5 = 2.0 and 1.25. Growth stops at five members. These factors are exact in binary,
    // so plain equality works.
    const std::vector<std::pair<u32, HarderEnemies>> cases = {
        {2, {.hp = 1.5f, .damage = 1.5f, .poise = 1.125f}},
        {3, {.hp = 2.0f, .damage = 2.0f, .poise = 1.25f}},
        {4, {.hp = 2.5f, .damage = 2.5f, .poise = 1.375f}},
        {5, {.hp = 3.0f, .damage = 3.0f, .poise = 1.5f}},
        {12, {.hp = 3.0f, .damage = 3.0f, .poise = 1.5f}},
    };
    for (const auto& [size, harder] : cases) {
        EXPECT_EQ(TeamScaledEnemies(size), harder) << size;
    }

    // The player counts as one hunter whatever the list says, and the own row is not counted
    // again: on map 7 that is 1 plus "a" and "c". Map 0 means no map, so "d" does not match it.
    const std::vector<MemberMap> maps = {{"me", 7}, {"a", 7}, {"b", 8}, {"c", 7}, {"d", 0}};
    EXPECT_EQ(HuntersOnMap(maps, "me", 7), 3u);
    EXPECT_EQ(HuntersOnMap(maps, "me", 8), 2u);
    EXPECT_EQ(HuntersOnMap(maps, "me", 0), 1u);
    EXPECT_EQ(HuntersOnMap({}, "me", 7), 1u);
}

TEST(HostRules, BossTempo) {
    // Exactly four decimal numbers, with blanks allowed around each; one bad field refuses the
    // whole text. The first must be above 0 and at most 1, the second from 0 to 1, and 0.5 and 4
    // are accepted for the last two. NaN needs a refusal of its own kind, since every ordered
    // comparison with it is false.
    const std::vector<std::pair<std::string, std::optional<BossTempoTuning>>> texts = {
        {"0.5,0.5,1.3,1", BossTempoTuning{0.5f, 0.5f, 1.3f, 1.0f}},
        {" 1 ,\t0, 4 ,0.5 ", BossTempoTuning{1.0f, 0.0f, 4.0f, 0.5f}},
        {"2.5e-1,1e0,5E-1,4", BossTempoTuning{0.25f, 1.0f, 0.5f, 4.0f}},
        {"0,0.5,1.3,1", std::nullopt},
        {"1.01,0.5,1.3,1", std::nullopt},
        {"0.5,1.5,1.3,1", std::nullopt},
        {"0.5,0.5,0.4,1", std::nullopt},
        {"0.5,0.5,1.3,4.5", std::nullopt},
        {"0.5,0.5,1.3", std::nullopt},
        {"0.5,0.5,1.3,1,1", std::nullopt},
        {"0.5,,1.3,1", std::nullopt},
        {"0.5x,0.5,1.3,1", std::nullopt},
        {"0.5,0.5,1.3,1 2", std::nullopt},
        {"nan,0.5,1.3,1", std::nullopt},
        {"0x0.8p0,0.5,1.3,1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, tuning] : texts) {
        EXPECT_EQ(ParseBossTempoTuning(text), tuning) << text;
    }

    // Custom numbers replace the preset of a faster tempo, but they do not switch one on: Vanilla
    // and unknown values stay at all ones, which changes nothing.
    const BossTempoTuning mine{0.75f, 0.1f, 2.0f, 1.0f};
    EXPECT_EQ(BossTempoTuningFor(BossTempo::Aggressive, std::nullopt), (BossTempoTuning{0.5f, 0.5f, 1.3f, 1.0f}));
    EXPECT_EQ(BossTempoTuningFor(BossTempo::Relentless, std::nullopt), (BossTempoTuning{0.25f, 0.25f, 1.6f, 1.0f}));
    EXPECT_EQ(BossTempoTuningFor(BossTempo::Aggressive, mine), mine);
    EXPECT_EQ(BossTempoTuningFor(BossTempo::Vanilla, mine), (BossTempoTuning{1, 1, 1, 1}));
    EXPECT_EQ(BossTempoTuningFor(static_cast<BossTempo>(3), mine), (BossTempoTuning{1, 1, 1, 1}));
    EXPECT_EQ(BossTempoName(BossTempo::Aggressive), "Aggressive");
    EXPECT_EQ(BossTempoName(BossTempo::Relentless), "Relentless");
    EXPECT_EQ(BossTempoName(BossTempo::Vanilla), "Vanilla");
    EXPECT_EQ(BossTempoName(static_cast<BossTempo>(9)), "Vanilla");

    for (const s32 goal : {1999, 2000, 2001, 2002, 2015, 2016, 2017, 2018}) {
        EXPECT_EQ(IsBossTempoGoal(goal), goal == 2000 || goal == 2001 || goal == 2016 || goal == 2017) << goal;
    }
    const BossTempoTuning relentless = BossTempoTuningFor(BossTempo::Relentless, std::nullopt);
    const BossTempoTuning no_breathers{0.5f, 0.0f, 1.0f, 1.0f};
    struct Case {
        s32 goal;
        float life;
        BossTempoTuning tuning;
        u32 roll;
        float result;
    };
    // The first number of the tuning scales the goal's life, and the second is the share of
    // breathers kept. For relentless, a roll mod 100 below 25 keeps the breather at 4.0 * 0.25 =
    // 1.0, and any other roll cuts it to 0.05. A goal already shorter than the cut is not
    // lengthened, and goal 2001 ignores the roll.
    const std::vector<Case> cases = {
        {2000, 4.0f, {1, 1, 1, 1}, 99, 4.0f},
        {2001, 4.0f, {1, 1, 1, 1}, 0, 4.0f},
        {2001, 4.0f, relentless, 99, 1.0f},     // turn: always the gap
        {2000, 4.0f, relentless, 24, 1.0f},     // kept breather: the gap
        {2000, 4.0f, relentless, 25, 0.05f},    // cut breather
        {2016, 4.0f, relentless, 124, 1.0f},    // roll mod 100
        {2017, 0.02f, no_breathers, 0, 0.02f},  // shorter than the cut
        {2017, 4.0f, no_breathers, 0, 0.05f},
        {2000, 0.0f, relentless, 99, 0.0f},     // not positive
        {2000, -1.0f, relentless, 99, -1.0f},
        {3000, 4.0f, relentless, 99, 4.0f},     // not a tempo goal
        {2001, 4.0f, {1.0f, 0.0f, 1.0f, 1.0f}, 99, 4.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(BossGoalLife(c.goal, c.life, c.tuning, c.roll), c.result) << c.goal << " " << c.roll;
    }
}

} // namespace
