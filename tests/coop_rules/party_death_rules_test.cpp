// The party-death hooks' decisions: the death-flag sites against llvm-mc, the
// death-immunity callers, the downed pad, lock-on release, presence and the
// bloodstain record.

#include <bit>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/party_death_rules.h"
#include "x86_disassembly.h"

namespace {

using namespace Core::Quillmoor;

TEST(PartyDeathRules, DeathFlagSitesSetBitZeroOfTheDeathByte) {
    const auto sites = DeathFlagSites();
    ASSERT_EQ(sites.size(), 3u);
    // Every call must return a view of the same table, so a caller can keep a pointer or index
    // into it.
    EXPECT_EQ(sites.data(), DeathFlagSites().data()); // built once
    // In this AT&T form the instruction ors 1 into the byte at register + 0x1e3, which sets bit 0
    // and keeps the other seven. The group captures the base register.
    const std::regex sets_death_bit(R"(orb \$0x1, 0x1e3\(%(r[a-z0-9]+)\))");
    // In the order of the sites, as the loop compares by index.
    const std::vector<std::string> registers{"rbx", "rcx", "r15"};
    std::set<u64> offsets;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const DeathFlagSite& site = sites[i];
        EXPECT_EQ(site.number, i);
        offsets.insert(site.offset);
        const auto instructions = CoopRulesTest::DisassembleOne(site.bytes);
        // Bytes left over after the instruction, or a cut one, would show here before
        // instructions[0] is read.
        ASSERT_EQ(instructions.size(), 1u) << CoopRulesTest::HexText(site.bytes);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(instructions[0], match, sets_death_bit)) << instructions[0];
        EXPECT_EQ(match[1].str(), registers[i]) << site.what;
    }
    // The set also catches a repeated offset, which would leave fewer than three.
    EXPECT_EQ(offsets, (std::set<u64>{0x18BF941, 0x18CE6C5, 0x18BFAD3}));
    EXPECT_EQ(sites[0].what, "death");
    EXPECT_EQ(sites[1].what, "death in the character update");
    EXPECT_EQ(sites[2].what, "the game's kill");
    EXPECT_FALSE(TracesDeathOf(1499));
    EXPECT_TRUE(TracesDeathOf(1500));
}

TEST(PartyDeathRules, DeathImmunityCallers) {
    const std::vector<std::pair<u64, NoDeadCheck>> listed{
        {0x1A2BF7D, NoDeadCheck::KeepsAlive}, {0x1A2C05F, NoDeadCheck::AliveAtZeroHp},
        {0x1A2FB4A, NoDeadCheck::KeepsAlive}, {0x1A2FBE6, NoDeadCheck::KeepsAlive},
        {0x1A2FDD4, NoDeadCheck::KeepsAlive}, {0x1A35E10, NoDeadCheck::KeepsAlive},
        {0x1A35E7E, NoDeadCheck::KeepsAlive}, {0x18BF9EE, NoDeadCheck::Dying},
        {0x18BF86C, NoDeadCheck::Dying},      {0x18CE5EE, NoDeadCheck::Dying},
        {0x18BCD9C, NoDeadCheck::Dying},      {0x18BC5C5, NoDeadCheck::Dying},
    };
    const auto table = NoDeadCallers();
    // Compares the order as well, so a new caller has to be added at the same place in both lists.
    EXPECT_EQ(std::vector(table.begin(), table.end()), listed);
    for (const auto& [offset, kind] : listed) {
        EXPECT_EQ(ClassifyNoDeadCheck(offset), kind) << std::hex << offset;
        // An offset must match exactly; one byte to either side is no known caller.
        EXPECT_EQ(ClassifyNoDeadCheck(offset - 1), NoDeadCheck::None) << std::hex << offset;
        EXPECT_EQ(ClassifyNoDeadCheck(offset + 1), NoDeadCheck::None) << std::hex << offset;
    }
    EXPECT_EQ(ClassifyNoDeadCheck(0), NoDeadCheck::None);

    // AliveAtZeroHp is settled by the HP: at 0 or below it becomes KeepsAlive, above that None.
    // The other kinds pass through whatever the HP.
    EXPECT_EQ(NoDeadCheckAt(NoDeadCheck::AliveAtZeroHp, 0), NoDeadCheck::KeepsAlive);
    EXPECT_EQ(NoDeadCheckAt(NoDeadCheck::AliveAtZeroHp, -4), NoDeadCheck::KeepsAlive);
    EXPECT_EQ(NoDeadCheckAt(NoDeadCheck::AliveAtZeroHp, 1), NoDeadCheck::None);
    EXPECT_EQ(NoDeadCheckAt(NoDeadCheck::Dying, 0), NoDeadCheck::Dying);
    EXPECT_EQ(NoDeadCheckAt(NoDeadCheck::KeepsAlive, 50), NoDeadCheck::KeepsAlive);

    struct Case {
        NoDeadCheck kind;
        bool stands, down, forced, alive;
    };
    // KeepsAlive holds if the player stands or is down, and fails if neither is true. Dying gives
    // false even with both set. forced is enough by itself, even for a caller of kind None.
    for (const Case& c : {Case{NoDeadCheck::KeepsAlive, true, false, false, true},
                          Case{NoDeadCheck::KeepsAlive, false, true, false, true},
                          Case{NoDeadCheck::KeepsAlive, false, false, false, false},
                          Case{NoDeadCheck::Dying, true, true, false, false},
                          Case{NoDeadCheck::None, false, false, true, true}}) {
        EXPECT_EQ(KeepsPlayerAlive(c.kind, c.stands, c.down, c.forced), c.alive)
            << static_cast<u32>(c.kind) << c.stands << c.down << c.forced;
    }
}

TEST(PartyDeathRules, Watches) {
    EXPECT_TRUE(PartyDeathWatches(false, Vital::Spectate));
    EXPECT_TRUE(PartyDeathWatches(false, Vital::Down));
    EXPECT_FALSE(PartyDeathWatches(false, Vital::Up));
    // The first argument adds Up to the states that are watched, but Dead stays out even then.
    EXPECT_TRUE(PartyDeathWatches(true, Vital::Up));
    EXPECT_FALSE(PartyDeathWatches(true, Vital::Dead));
    EXPECT_TRUE(DeathResetsMap(false, false));
    EXPECT_FALSE(DeathResetsMap(false, true));
    EXPECT_TRUE(DeathResetsMap(true, true));
    EXPECT_TRUE(SkipsHitReaction(true, 0x5000, 0x5000));
    // Two zeros are equal but must not count as a match, or unset values would skip the reaction.
    EXPECT_FALSE(SkipsHitReaction(true, 0, 0));
    EXPECT_FALSE(SkipsHitReaction(false, 0x5000, 0x5000));
    EXPECT_FALSE(SkipsHitReaction(true, 0x5000, 0x6000));
}

TEST(PartyDeathRules, DownedPadAndLockOn) {
    struct Case {
        PadInput in;
        PadInput out;
    };
    // A downed player can still look around: the buttons and the last two values go to 0, the
    // first stick is centred at 0x80, and the second stick passes through unchanged. The last case
    // shows that a stick at 0 is centred as well.
    for (const Case& c : {
             Case{{0xFFFF, 1, 2, 10, 250, 200, 255}, {0, 0x80, 0x80, 10, 250, 0, 0}},
             Case{{PadButton::kR1 | PadButton::kCircle, 0x80, 0x80, 0x80, 0x80, 0, 0}, {0, 0x80, 0x80, 0x80, 0x80, 0, 0}},
             Case{{0, 0, 0, 0, 0, 0, 0}, {0, 0x80, 0x80, 0, 0, 0, 0}},
         }) {
        EXPECT_EQ(DownedPad(c.in), c.out);
    }
    // Without an earlier time the release comes at once; otherwise 600 must have passed, so from
    // 1000 it is refused at 1599 and allowed at 1600. A nonzero first argument prevents it.
    EXPECT_TRUE(ReleasesLockOn(0, 100, std::nullopt));
    EXPECT_FALSE(ReleasesLockOn(1, 100, std::nullopt));
    EXPECT_FALSE(ReleasesLockOn(0, 1599, 1000));
    EXPECT_TRUE(ReleasesLockOn(0, 1600, 1000));

    struct Press {
        u32 before, now;
        bool attack, heavy;
    };
    // An attack is R1 or R2 going from up to down, so a held button does not count again. It is
    // heavy when R2 is newly pressed and R1 is not down: adding R2 to a held R1, or pressing both
    // together, stays a light attack.
    for (const Press& p : {Press{0, PadButton::kR1, true, false}, Press{0, PadButton::kR2, true, true},
                           Press{PadButton::kR2, PadButton::kR2, false, false},
                           Press{PadButton::kR1, PadButton::kR1 | PadButton::kR2, true, false},
                           Press{0, PadButton::kR1 | PadButton::kR2, true, false},
                           Press{PadButton::kR1, 0, false, false}, Press{0, PadButton::kL1, false, false}}) {
        EXPECT_EQ(AttackPressed(p.before, p.now), p.attack) << std::hex << p.before << " " << p.now;
        EXPECT_EQ(HeavyAttackPressed(p.before, p.now), p.heavy) << std::hex << p.before << " " << p.now;
    }
}

TEST(PartyDeathRules, PresenceAndPlaces) {
    EXPECT_FALSE(PresenceHides(100000, 0, 97001)); // shown under 3000 ms ago, however silent
    EXPECT_TRUE(PresenceHides(100000, 85000, 97000));
    EXPECT_FALSE(PresenceHides(100000, 85001, 0));
    EXPECT_TRUE(ShowsHiddenCopies(true, true, false));
    EXPECT_FALSE(ShowsHiddenCopies(true, true, true));
    EXPECT_FALSE(ShowsHiddenCopies(false, false, false));
    EXPECT_FALSE(PostsShownState(7999, 0));
    EXPECT_TRUE(PostsShownState(8000, 0));

    // Varies the new state, the two maps and the cause; the old state is Loading throughout.
    const auto change = [](PlaceState state, u32 from, u32 to, PlaceCause cause) {
        return PlaceChange{{PlaceState::Loading, from, 0, 0}, {state, to, 1, 0}, cause};
    };
    // A new world needs a different map, Playing as the new state, and Load or Lamp as the cause.
    // Each refusal below breaks one of these.
    EXPECT_TRUE(StartsNewWorld(change(PlaceState::Playing, 1, 2, PlaceCause::Load)));
    EXPECT_TRUE(StartsNewWorld(change(PlaceState::Playing, 1, 2, PlaceCause::Lamp)));
    EXPECT_FALSE(StartsNewWorld(change(PlaceState::Playing, 1, 2, PlaceCause::Border)));
    EXPECT_FALSE(StartsNewWorld(change(PlaceState::Playing, 1, 2, PlaceCause::Teleport)));
    EXPECT_FALSE(StartsNewWorld(change(PlaceState::Playing, 2, 2, PlaceCause::Load)));
    EXPECT_FALSE(StartsNewWorld(change(PlaceState::Cutscene, 1, 2, PlaceCause::Load)));

    EXPECT_TRUE(InGameImage(0x1000, 0x1000, 1));
    // The end is exclusive: an image of size 1 at 0x1000 holds that one address.
    EXPECT_FALSE(InGameImage(0x1001, 0x1000, 1));
    EXPECT_FALSE(InGameImage(0xFFF, 0x1000, 1));
    // Base + size would wrap round to 6 here, so the distance from the base, 1, has to be compared
    // with the size, 8.
    EXPECT_TRUE(InGameImage(~u64{0}, ~u64{0} - 1, 8)); // an image whose end is past 64 bits
    EXPECT_TRUE(SkipsLeaveLimit(1, 5));
    // A nonzero first value with a zero second one is the combination that keeps the limit.
    EXPECT_FALSE(SkipsLeaveLimit(1, 0));
    EXPECT_TRUE(SkipsLeaveLimit(0, 0));
}

// Position floats stand at 0, 4 and 8, echoes at 56 and the map at 60, little-endian. Unset bytes
// are 0xCD, so a read at a wrong offset gives a visibly wrong value instead of zero.
std::vector<u8> BloodstainRecord(std::array<float, 3> position, s32 echoes, u32 map, std::size_t size = 64) {
    std::vector<u8> record(size, 0xCD);
    const auto put = [&](std::size_t at, u32 value) {
        // The size check lets a test ask for 63 bytes, where the map's last byte is dropped
        // instead of written past the end.
        for (std::size_t i = 0; i < 4 && at + i < record.size(); ++i) {
            record[at + i] = static_cast<u8>(value >> (8 * i));
        }
    };
    for (std::size_t axis = 0; axis < 3; ++axis) {
        put(axis * 4, std::bit_cast<u32>(position[axis]));
    }
    put(56, static_cast<u32>(echoes));
    put(60, map);
    return record;
}

TEST(PartyDeathRules, Bloodstains) {
    const std::array<float, 3> p{1.5f, -2.0f, 30.25f};
    EXPECT_EQ(BloodstainOf(true, 7, p, 5), (Bloodstain{7, p, 5}));
    // Neither 0 nor 0xFFFFFFFF counts as a map, and a stain without echoes is not made.
    EXPECT_EQ(BloodstainOf(true, 0xFFFFFFFF, p, 5), std::nullopt);
    EXPECT_EQ(BloodstainOf(true, 0, p, 5), std::nullopt);
    EXPECT_EQ(BloodstainOf(true, 7, p, 0), std::nullopt);
    EXPECT_EQ(BloodstainOf(false, 7, p, 5), std::nullopt);

    struct Case {
        std::vector<u8> record;
        bool on;
        std::optional<Bloodstain> stain;
    };
    // 64 bytes are the least a record needs and extra ones are ignored, so 80 passes and 63 does
    // not. Negative echoes are refused like zero ones, and an empty record must give nothing
    // without being read.
    for (const Case& c : {
             Case{BloodstainRecord(p, 900, 0x18010000), true, Bloodstain{0x18010000, p, 900}},
             Case{BloodstainRecord(p, 900, 0x18010000, 80), true, Bloodstain{0x18010000, p, 900}},
             Case{BloodstainRecord(p, 900, 0x18010000, 63), true, std::nullopt},
             Case{BloodstainRecord(p, 900, 0x18010000), false, std::nullopt},
             Case{BloodstainRecord(p, -1, 0x18010000), true, std::nullopt},
             Case{BloodstainRecord(p, 900, 0xFFFFFFFF), true, std::nullopt},
             Case{BloodstainRecord(p, 900, 0), true, std::nullopt},
             Case{{}, true, std::nullopt},
         }) {
        EXPECT_EQ(BloodstainOfRecord(c.on, c.record), c.stain) << c.record.size();
    }
}

} // namespace
