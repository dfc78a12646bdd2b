// The team world's flags: capture, changes, lamps, time of day, story and the
// text form.

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "model/party/world_flags.h"

namespace {

using namespace Core::Quillmoor;
using Values = std::vector<FlagValue>;

// A block's bytes with the given flags set (flags_per_block / 8 bytes, rounded up).
struct Block {
    u32 number = 0;
    std::vector<u8> bytes;

    Block(u32 number, u32 flags_per_block, std::initializer_list<s32> flags)
        : number(number), bytes((flags_per_block + 7) / 8, 0) {
        for (s32 flag : flags) {
            const s64 at = flag - static_cast<s64>(number) * flags_per_block;
            bytes.at(static_cast<std::size_t>(at / 8)) |= static_cast<u8>(0x80u >> (at % 8));
        }
    }
    FlagBlockBits Bits() const { return {number, bytes}; }
};

// The first lamp's active flag and the one after it: shared with the party.
constexpr s32 kLampFlag = 12107810;
constexpr s32 kLamp = 2101950;

TEST(WorldFlags, WhichFlagsMakeTheWorld) {
    struct Case {
        s32 flag;
        bool world;
        bool story;
    };
    const std::vector<Case> cases = {
        {7000, true, true},            // no row: the host's world
        {60000000, true, true},        // no row
        {9800, true, false},           // time of day
        {9802, true, false},
        {5100, false, false},          // each player's own
        {4500, false, false},          // local
        {12004100, false, false},      // per visit
        {50000100, false, false},      // a pickup
        {12000000, true, false},       // the maps' flags: a row, and in 12000000..13999999
        {kLampFlag, true, false},      // shared
        {12104800, false, false},      // a boss fog: shared, per visit
        {53999999, false, false},      // a pickup, and outside the story
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWorldFlag(c.flag), c.world) << c.flag;
        EXPECT_EQ(IsStoryFlag(c.flag), c.story) << c.flag;
    }
}

TEST(WorldFlags, CaptureReadsBitsMostSignificantFirst) {
    const std::vector<u8> first{0x80, 0x00};
    const std::vector<u8> eighth{0x01, 0x00};
    const std::vector<u8> last{0x00, 0x01};
    const std::vector<FlagBlockBits> blocks{{3, first}, {1, eighth}, {2, last}};
    const WorldFlags world = CaptureWorldFlags(16, blocks, true);
    EXPECT_EQ(world.blocks, (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(world.on, (std::vector<s32>{16 + 7, 32 + 15, 48}));

    // Only world flags unless all: 7000..7099 has no rows, 5100..5199 is each player's own.
    const Block mixed_own(51, 100, {5100, 5150});
    const Block story(70, 100, {7000, 7003, 7099});
    const std::vector<FlagBlockBits> save{story.Bits(), mixed_own.Bits()};
    EXPECT_EQ(CaptureWorldFlags(100, save, false).on, (std::vector<s32>{7000, 7003, 7099}));
    EXPECT_EQ(CaptureWorldFlags(100, save, true).on, (std::vector<s32>{5100, 5150, 7000, 7003, 7099}));
    EXPECT_EQ(CaptureWorldFlags(100, save, false).blocks, (std::vector<u32>{51, 70}));

    // A block whose flags would pass the signed 32-bit range keeps only those that fit.
    const std::vector<u8> top{0xFF};
    const std::vector<FlagBlockBits> huge{{0x7FFFFFFF, top}};
    const WorldFlags capped = CaptureWorldFlags(1, huge, true);
    EXPECT_EQ(capped.on, (std::vector<s32>{0x7FFFFFFF}));
}

TEST(WorldFlags, ChangesBringCoveredBlocksToTheStoredState) {
    const WorldFlags stored{{5101, 7002, 7050}, {51, 70}};
    const Block own(51, 100, {5100});
    const Block story(70, 100, {7001, 7050});
    const Block uncovered(71, 100, {7100, 7101});
    const std::vector<FlagBlockBits> blocks{uncovered.Bits(), story.Bits(), own.Bits()};
    EXPECT_EQ(WorldFlagChanges(100, blocks, stored, false), (Values{{7001, false}, {7002, true}}));
    EXPECT_EQ(WorldFlagChanges(100, blocks, stored, true),
              (Values{{5100, false}, {5101, true}, {7001, false}, {7002, true}}));
    EXPECT_TRUE(WorldFlagChanges(0, blocks, stored, true).empty());
    EXPECT_TRUE(WorldFlagChanges(100, {}, stored, true).empty());
    // A stored flag past the block's bytes is not the block's.
    const WorldFlags beyond{{7104}, {70}};
    const Block short_block(70, 100, {});
    const std::vector<FlagBlockBits> shorter{short_block.Bits()};
    EXPECT_TRUE(WorldFlagChanges(100, shorter, beyond, true).empty());
}

TEST(WorldFlags, BlocksTakenAndPlaythroughs) {
    const std::vector<u32> team{3, 5, 9};
    const std::set<u32> taken{5};
    EXPECT_TRUE(TakesTeamWorldBlock(3, taken, team, false));
    EXPECT_FALSE(TakesTeamWorldBlock(5, taken, team, false));
    EXPECT_TRUE(TakesTeamWorldBlock(5, taken, team, true));
    EXPECT_FALSE(TakesTeamWorldBlock(4, taken, team, true));

    PlaythroughWatch watch;
    EXPECT_FALSE(watch.NextPlaythrough(1, 0));
    EXPECT_TRUE(watch.NextPlaythrough(1, 1));
    EXPECT_FALSE(watch.NextPlaythrough(1, 1));
    EXPECT_FALSE(watch.NextPlaythrough(1, 0)) << "a smaller count";
    EXPECT_TRUE(watch.NextPlaythrough(1, 1)) << "the smaller count was recorded";
    EXPECT_FALSE(watch.NextPlaythrough(2, 5)) << "another slot's first sighting";
}

TEST(WorldFlags, TeamLamps) {
    const u32 fpb = 10000;
    const u32 block = kLampFlag / fpb;
    const WorldFlags world{{7000, kLampFlag, kLampFlag + 1, kLampFlag + 2, kLampFlag + 20}, {block, 700}};
    EXPECT_EQ(TeamWorldLamps(fpb, std::vector<u32>{block}, world), (std::vector<s32>{kLamp, kLamp + 1}));
    EXPECT_TRUE(TeamWorldLamps(fpb, std::vector<u32>{block + 1}, world).empty());
    EXPECT_TRUE(TeamWorldLamps(0, std::vector<u32>{block}, world).empty());

    const FlagTest lit_here = [](s32 flag) { return flag == kLampFlag + 20; };
    EXPECT_EQ(TeamLampFlagsToSet(world, lit_here), (std::vector<s32>{kLampFlag, kLampFlag + 1}))
        << "the flag after a lamp's active flag too; not 7000, not a flag two after";
    const WorldFlags lowest{{std::numeric_limits<s32>::min()}, {}};
    EXPECT_TRUE(TeamLampFlagsToSet(lowest, lit_here).empty());
}

TEST(WorldFlags, TextForm) {
    const WorldFlags world{{12000, 12007}, {12, 13}};
    EXPECT_EQ(FormatWorldFlags(world), "blocks\n12\n13\non\n12000\n12007\nend\n");
    EXPECT_EQ(FormatWorldFlags({{-5}, {}}), "blocks\non\n-5\nend\n");
    EXPECT_EQ(ParseWorldFlags("blocks\r\n13\r\n\r\n12\non\n\n12007\n12000\nend"), world)
        << "carriage returns, blank lines, no last line feed; sorted";
    EXPECT_EQ(ParseWorldFlags("on\n-2147483648\nblocks\n4294967\nend\n"), std::nullopt)
        << "end only after on";
    EXPECT_EQ(ParseWorldFlags("blocks\non\n-2147483648\nend\n"), (WorldFlags{{std::numeric_limits<s32>::min()}, {}}));
    EXPECT_EQ(ParseWorldFlags("on\n1\nblocks\n2\non\n3\nend\n"), (WorldFlags{{1, 3}, {2}}));

    const std::vector<std::pair<const char*, std::string>> refused = {
        {"empty", ""},
        {"no end", "blocks\n1\non\n2\n"},
        {"end right after blocks", "blocks\nend\non\nend\n"},
        {"a letter in a number", "blocks\n12a\non\nend\n"},
        {"a plus sign", "blocks\non\n+5\nend\n"},
        {"above the range", "blocks\non\n2147483648\nend\n"},
        {"below the range", "blocks\non\n-2147483649\nend\n"},
        {"a blank before", "blocks\non\n 5\nend\n"},
        {"a blank after", "blocks\non\n5 \nend\n"},
        {"a lone minus", "blocks\non\n-\nend\n"},
        {"two carriage returns", "blocks\non\n5\r\r\nend\n"},
        {"a number first", "5\nblocks\non\nend\n"},
        {"a number after end", "blocks\non\nend\n5\n"},
        {"a word after end", "blocks\non\nend\nmore\n"},
        {"a second end", "blocks\non\nend\nend\n"},
        {"only words", "blocks\non\n"},
    };
    for (const auto& [name, text] : refused) {
        EXPECT_EQ(ParseWorldFlags(text), std::nullopt) << name;
    }
}

TEST(WorldFlags, TextFormRoundTripsRandomCaptures) {
    std::mt19937 random(75);
    std::uniform_int_distribution<s32> any_flag(std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max());
    std::uniform_int_distribution<u32> any_block(0, 2147483647u);
    std::uniform_int_distribution<int> count(0, 40);
    for (int round = 0; round < 300; ++round) {
        WorldFlags world;
        for (int i = count(random); i > 0; --i) {
            world.on.push_back(any_flag(random));
        }
        for (int i = count(random); i > 0; --i) {
            world.blocks.push_back(any_block(random));
        }
        std::sort(world.on.begin(), world.on.end());
        std::sort(world.blocks.begin(), world.blocks.end());
        ASSERT_EQ(ParseWorldFlags(FormatWorldFlags(world)), world) << "round " << round;
    }
}

TEST(WorldFlags, MessageTimeOfDayAndStory) {
    qmcoop::TeamWorld message;
    for (s32 flag : {9802, -3, 7000}) {
        message.add_flags(flag);
    }
    for (u32 block : {98u, 70u}) {
        message.add_blocks(block);
    }
    EXPECT_EQ(WorldFlagsOf(message), (WorldFlags{{-3, 7000, 9802}, {70, 98}}));

    const auto guest_at = [](std::set<s32> on) { return FlagTest([on](s32 flag) { return on.contains(flag); }); };
    const WorldFlags team{{9801, 9802}, {98}};
    struct Case {
        const char* name;
        std::set<s32> guest;
        std::vector<s32> follow;
    };
    const std::vector<Case> cases = {
        {"at 9800", {9800}, {9801, 9802}},
        {"at 9801", {9800, 9801}, {9802}},
        {"at 9802", {9802}, {}},
        {"none yet", {}, {9801, 9802}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeOfDayToFollow(team, guest_at(c.guest)), c.follow) << c.name;
    }

    EXPECT_EQ(TeamTimeOfDayAtLoad(team, 100, guest_at({9800, 9802})), (Values{{9800, false}, {9801, true}}));
    EXPECT_EQ(TeamTimeOfDayAtLoad({{9800}, {98}}, 100, guest_at({9802})), (Values{{9800, true}, {9802, false}}))
        << "at load also backwards";
    EXPECT_TRUE(TeamTimeOfDayAtLoad(team, 1000, guest_at({9800})).empty()) << "block 9 not in the team's world";
    EXPECT_TRUE(TeamTimeOfDayAtLoad(team, 0, guest_at({9800})).empty());

    const WorldFlags own{{5100, 7000, 7001, 9800}, {51, 70, 98}};
    const WorldFlags team_story{{5101, 7001, 7002, 9802, 12000001}, {51, 70, 98}};
    EXPECT_EQ(TeamStoryToFollow(own, team_story), (Values{{7000, false}, {7002, true}}))
        << "only story flags: not the own flags, the time of day or map flags";
    EXPECT_TRUE(TeamStoryToFollow(own, {team_story.on, {51, 70}}).empty()) << "other blocks";
    EXPECT_TRUE(TeamStoryToFollow({{}, {}}, {{7000}, {}}).empty()) << "no blocks";
}

TEST(WorldFlags, KeptChangesYieldToTheTeam) {
    const std::vector<u32> team_blocks{70, 120000};
    struct Case {
        const char* name;
        s32 flag;
        std::optional<s64> changed_at;
        u32 fpb;
        bool yields;
    };
    const s64 now = 100000;
    const std::vector<Case> cases = {
        {"never changed", 7000, std::nullopt, 100, true},
        {"20000 ms ago", 7000, now - 20000, 100, true},
        {"19999 ms ago", 7000, now - 19999, 100, false},
        {"time of day", 9801, std::nullopt, 100, false},
        {"a map flag", 12000050, std::nullopt, 100, false},
        {"not a team block", 7100, std::nullopt, 100, false},
        {"negative", -7000, std::nullopt, 100, false},
        {"no block size", 7000, std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeptChangeYieldsToTeam(c.flag, c.changed_at, now, team_blocks, c.fpb), c.yields) << c.name;
    }
}

} // namespace
