// The event flag table and its predicates, the flag change finder (against a
// bit-by-bit reference), the sharing filters and the flag texts.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/flag_changes.h"
#include "model/rules/flag_table.h"
#include "model/rules/flag_texts.h"

namespace {

using namespace Core::Quillmoor;
using namespace Core::Quillmoor::FlagCategory;

// Tail rows are addressed relative to FirstTailFlagRow(), so a test can name row k of the tail
// without counting the door rows before it. With the tail starting at 465, TailRow(28) is table
// row 493, the last of the 494.
const FlagRow& TailRow(std::size_t k) {
    return FlagTable()[FirstTailFlagRow() + k];
}

// The index is a pointer distance, which holds only while RowFor returns a pointer into the same
// array that FlagTable() views; a copied row would make the subtraction meaningless. A flag that
// matches no row gives nullopt, so it stays distinct from row 0.
std::optional<std::size_t> RowIndex(s32 flag) {
    const FlagRow* row = RowFor(flag);
    if (row == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(row - FlagTable().data());
}

TEST(FlagTable, Shape) {
    const auto table = FlagTable();
    // The rows keep their numbers however many doors are known.
    EXPECT_EQ(table.size(), 494u);
    // 75 range rows and 390 door places come before the tail, 75 + 390 = 465, which leaves 29 tail
    // rows up to 494.
    EXPECT_EQ(FirstTailFlagRow(), 465u);
    // Door places without a known door are counted, not dropped, which is what keeps the tail at
    // 465 when the door list is shorter.
    EXPECT_EQ(UnknownDoorFlags(), 390u - DoorFlags().size());
    // The range rows: the 22 boss fog pairs end them.
    EXPECT_EQ(table[31].first, 12104800);
    EXPECT_EQ(table[74].first, 13604809);
    int fogs = 0;
    for (std::size_t i = 0; i < kRangeFlagRows; ++i) {
        EXPECT_EQ(table[i].step, 0) << i;
        // A fog entry row must be followed by a Local row for the next flag number: 12104800 is in
        // row 31 and 12104801 in row 32. Rows 31 to 74 are 44 rows, hence the 22 pairs. Reading
        // row i + 1 stays inside the table because more rows follow the range rows.
        if (table[i].rule.Has(kBossFogEntry)) {
            ++fogs;
            EXPECT_EQ(table[i + 1].first, table[i].first + 1);
            EXPECT_EQ(table[i + 1].rule, (FlagRule{FlagPolicy::Local, 0}));
        }
    }
    EXPECT_EQ(fogs, 22);
    // Door rows follow in door order; the door list is sorted and known at both ends.
    const auto doors = DoorFlags();
    EXPECT_EQ(doors.front(), 12110000);
    EXPECT_EQ(doors.back(), 13604201);
    for (std::size_t k = 0; k < doors.size(); ++k) {
        EXPECT_EQ(table[kRangeFlagRows + k].first, doors[k]);
        EXPECT_EQ(table[kRangeFlagRows + k].rule, (FlagRule{FlagPolicy::Shared, kCarriesToGuestWorld | kFromHostMap}));
        // The strict comparison refuses a duplicate door as well as a wrong order; the first door
        // has no predecessor to compare with.
        if (k > 0) {
            EXPECT_LT(doors[k - 1], doors[k]);
        }
    }
    EXPECT_EQ(TailRow(0).first, 12900000);
    EXPECT_EQ(TailRow(28).first, 94000000);
    // A door row whose door is not known matches nothing.
    for (std::size_t row = kRangeFlagRows + doors.size(); row < FirstTailFlagRow(); ++row) {
        // Flags 0 and 1 would catch an unfilled row that matches on leftover zeros; 12110001 and
        // 13604200 sit right beside the first and last known doors.
        for (const s32 flag : {0, 1, 12110001, 13604200}) {
            EXPECT_FALSE(table[row].Matches(flag)) << row;
        }
    }
}

TEST(FlagTable, AWholeDoorListKeepsTheRowNumbers) {
    // The game's 390 door flags: the known ends, and made-up ones between them.
    std::vector<s32> doors(DoorFlags().begin(), DoorFlags().begin() + 5);
    // Five known doors from each end leave 380 to make up: k runs from 0 to 379, so these flags go
    // from 12300000 to 12679000. They must fall between the two known groups, or the sorted check
    // below fails.
    for (s32 k = 0; doors.size() < 385; ++k) {
        doors.push_back(12300000 + 1000 * k);
    }
    doors.insert(doors.end(), DoorFlags().end() - 5, DoorFlags().end());
    ASSERT_EQ(doors.size(), 390u);
    ASSERT_TRUE(std::is_sorted(doors.begin(), doors.end()));
    // This table is separate from the one behind FlagTable(), so its row pointers have to be
    // measured against table.Rows(), as the lambda below does, and not with RowIndex.
    const FlagRows table(doors);
    ASSERT_EQ(table.Rows().size(), 494u);
    const auto index = [&](s32 flag) -> std::optional<std::size_t> {
        const FlagRow* row = table.RowFor(flag);
        return row == nullptr ? std::nullopt : std::optional(static_cast<std::size_t>(row - table.Rows().data()));
    };
    for (std::size_t k = 0; k < doors.size(); ++k) {
        // Door k takes row 75 + k, so a full list fills rows 75 to 464 with no gap before the
        // tail.
        EXPECT_EQ(index(doors[k]), 75 + k) << doors[k];
    }
    // A door wins over the maps' row, a map flag beside it falls to that row (470).
    EXPECT_EQ(table.RowFor(12300000)->rule, (FlagRule{FlagPolicy::Shared, kCarriesToGuestWorld | kFromHostMap}));
    EXPECT_EQ(index(12300001), 471u);
    // 468 is 465 + 3, the same tail row that RowsOfTheCases expects for this flag in the built-in
    // table.
    EXPECT_EQ(index(12107810), 468u);
    EXPECT_EQ(index(94000000), 493u);
    EXPECT_EQ(index(4047), 1u);
    // The built-in list falls to the maps' row for a door it does not know.
    EXPECT_EQ(RowIndex(12300000), 471u);
    // More than 390 doors: the rest are left out and the tail keeps its rows.
    std::vector<s32> more = doors;
    // This door is greater than the others, so the list stays sorted and the entry left out is
    // this 391st one. 13604201 keeps the last door row, 75 + 389 = 464.
    more.push_back(13700000);
    const FlagRows longer(more);
    EXPECT_EQ(longer.Rows().size(), 494u);
    EXPECT_EQ(longer.RowFor(13604201) - longer.Rows().data(), 464);
}

TEST(FlagTable, RowsOfTheCases) {
    const std::size_t tail = FirstTailFlagRow();
    // A case with no row still has a policy and categories: for a flag that no row matches, such
    // as 60000000, RuleFor falls back to HostWorld with kCarriesToGuestWorld.
    struct Case {
        s32 flag;
        std::optional<std::size_t> row;
        FlagPolicy policy;
        u32 categories;
    };
    // Many cases sit on the edge of a row. 12107830 and 12107831 are 20 and 21 past 12107810 and
    // share its row, while 12107832 falls to tail row 6. 12105999 and 12106000 part two rows, and
    // 94105999 is the last flag before the fallback takes over at 94106000. Zero and negative
    // flags, down to INT32_MIN, belong to row 0.
    const std::vector<Case> cases{
        {0, 0, FlagPolicy::Local, 0},
        {-5, 0, FlagPolicy::Local, 0},
        {INT32_MIN, 0, FlagPolicy::Local, 0},
        {4047, 1, FlagPolicy::Local, 0},
        {5510, 3, FlagPolicy::OwnPlayer, kCarriesToGuestWorld},
        {9401, 18, FlagPolicy::HostWorld, kCarriesToGuestWorld | kGuestSetsItself},
        {12101003, 21, FlagPolicy::OwnPlayer, kCarriesToGuestWorld | kShopLine},
        {12204003, 27, FlagPolicy::Shared, kCarriesToGuestWorld | kFromHostMap},
        {12104800, 31, FlagPolicy::Shared, kBossFogEntry | kOneVisit},
        {12104801, 32, FlagPolicy::Local, 0},
        {13604808, 73, FlagPolicy::Shared, kBossFogEntry | kOneVisit},
        {13604809, 74, FlagPolicy::Local, 0},
        {12200100, kRangeFlagRows + 2, FlagPolicy::Shared, kCarriesToGuestWorld | kFromHostMap},
        {13604201, kRangeFlagRows + DoorFlags().size() - 1, FlagPolicy::Shared, kCarriesToGuestWorld | kFromHostMap},
        {12107810, tail + 3, FlagPolicy::Shared, kCarriesToGuestWorld | kFromHostMap},
        {12107830, tail + 3, FlagPolicy::Shared, kCarriesToGuestWorld | kFromHostMap},
        {12107831, tail + 3, FlagPolicy::Shared, kCarriesToGuestWorld | kFromHostMap},
        {12107832, tail + 6, FlagPolicy::HostWorld, kCarriesToGuestWorld | kFromHostMap},
        {12108191, tail + 3, FlagPolicy::Shared, kCarriesToGuestWorld | kFromHostMap}, // after lamp 19's flag
        {12108192, tail + 6, FlagPolicy::HostWorld, kCarriesToGuestWorld | kFromHostMap},
        {14007810, tail + 2, FlagPolicy::Shared, kCarriesToGuestWorld},
        {14107831, tail + 2, FlagPolicy::Shared, kCarriesToGuestWorld},
        {12104047, tail + 5, FlagPolicy::HostWorld, kOneVisit},
        {12105999, tail + 5, FlagPolicy::HostWorld, kOneVisit},
        {12106000, tail + 6, FlagPolicy::HostWorld, kCarriesToGuestWorld | kFromHostMap},
        {12905000, tail + 0, FlagPolicy::Local, 0},
        {50000001, tail + 7, FlagPolicy::HostWorld, kMapPickup},
        {52905000, tail + 1, FlagPolicy::Local, 0},
        {52950000, tail + 8, FlagPolicy::HostWorld, kCarriesToGuestWorld},
        {72102101, tail + 15, FlagPolicy::Local, kHeadstoneTravel},
        {72410311, tail + 24, FlagPolicy::OwnPlayer, kCarriesToGuestWorld},
        {72400205, tail + 25, FlagPolicy::OwnPlayer, kCarriesToGuestWorld},
        {72400150, tail + 26, FlagPolicy::Local, kLampTravel},
        {92900001, tail + 27, FlagPolicy::Local, 0},
        {94105999, tail + 28, FlagPolicy::HostWorld, kCarriesToGuestWorld},
        {94106000, std::nullopt, FlagPolicy::HostWorld, kCarriesToGuestWorld},
        {60000000, std::nullopt, FlagPolicy::HostWorld, kCarriesToGuestWorld},
        {INT32_MAX, std::nullopt, FlagPolicy::HostWorld, kCarriesToGuestWorld},
    };
    for (const Case& c : cases) {
        // The index is checked beside the rule because different rows can hold equal rules: rows 0
        // and 1 are both Local with no categories, so the rule alone would not show which one
        // matched.
        EXPECT_EQ(RowIndex(c.flag), c.row) << c.flag;
        EXPECT_EQ(RuleFor(c.flag), (FlagRule{c.policy, c.categories})) << c.flag;
    }
}

TEST(FlagTable, Predicates) {
    // The cases fill this struct by position, so the order of the bools must stay in step with the
    // columns below; a swapped pair would still compile.
    struct Case {
        s32 flag;
        bool carries, pickup, lamp_travel, fog, shared, shares_clears, keeps_local, clears_gift_lot;
    };
    // keeps_local is asked with on = true, clears_gift_lot with gift = true.
    const std::vector<Case> cases{
        {60000000, true, false, false, false, false, false, false, true},
        {0, false, false, false, false, false, false, false, false},
        {4047, false, false, false, false, false, false, false, false},
        {5000, true, false, false, false, false, false, true, false},
        {12104800, false, false, false, true, true, false, false, false},
        {12200100, true, false, false, false, true, false, false, false},
        {50000001, false, true, false, false, false, false, false, false},
        {72400150, false, false, true, false, false, false, false, false},
        {12104047, false, false, false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CarriesToGuestWorld(c.flag), c.carries) << c.flag;
        EXPECT_EQ(IsMapPickupFlag(c.flag), c.pickup) << c.flag;
        EXPECT_EQ(IsLampTravelFlag(c.flag), c.lamp_travel) << c.flag;
        EXPECT_EQ(IsBossFogEntryFlag(c.flag), c.fog) << c.flag;
        EXPECT_EQ(SharedWithParty(c.flag), c.shared) << c.flag;
        EXPECT_EQ(SharesClearsWithParty(c.flag), c.shares_clears) << c.flag;
        EXPECT_EQ(KeepsLocalFlag(true, c.flag), c.keeps_local) << c.flag;
        // Turning a flag off is not kept local in any of the cases, not even for 5000, which is
        // kept when it is turned on.
        EXPECT_FALSE(KeepsLocalFlag(false, c.flag));
        // The answer is true for 60000000 and 12104047, but false for 50000001, which is HostWorld
        // like them and is also a map pickup.
        EXPECT_EQ(ClearsNpcGiftLotFlag(c.flag, true), c.clears_gift_lot) << c.flag;
        EXPECT_FALSE(ClearsNpcGiftLotFlag(c.flag, false));
    }
    // No row of the table shares clears today: a shared flag turned off stays home.
    for (const FlagRow& row : FlagTable()) {
        EXPECT_FALSE(row.rule.Has(kSharesClears)) << row.first;
    }
}

TEST(FlagTable, BitsMapsAndSettings) {
    // A flag splits into group, byte and mask, counting bits from the high end. For 12107831 in
    // groups of 1000 the group is 12107 and the remainder 831 = 103 * 8 + 7, so the byte is 103
    // and the mask 0x80 >> 7 = 0x01.
    EXPECT_EQ(FlagBitLocation(1000, 1000), (FlagBit{1, 0, 0x80}));
    EXPECT_EQ(FlagBitLocation(2007, 1000), (FlagBit{2, 0, 0x01}));
    EXPECT_EQ(FlagBitLocation(12107831, 1000), (FlagBit{12107, 103, 0x01}));
    // A group size of 0 cannot be divided by and a negative flag has no place in the blocks, so
    // both give nullopt.
    EXPECT_EQ(FlagBitLocation(5, 0), std::nullopt);
    EXPECT_EQ(FlagBitLocation(-1, 1000), std::nullopt);

    // The top byte counts steps of 100000 and the next byte steps of 10000 above 10000000:
    // 0x18010000 holds 24 and 1, giving 10000000 + 2400000 + 10000 = 12410000. The last case puts
    // 255 in both bytes, so neither is limited to one decimal digit.
    EXPECT_EQ(MapFlagBase(0x15000000), 12100000);
    EXPECT_EQ(MapFlagBase(0x18010000), 12410000);
    EXPECT_EQ(MapFlagBase(0), 10000000);
    EXPECT_EQ(MapFlagBase(0xFFFF0000), 38050000);

    // The limit is inclusive: 64 changes are still ordinary and 65 is the first bulk count.
    EXPECT_FALSE(IsBulkFlagChange(64));
    EXPECT_TRUE(IsBulkFlagChange(65));
    EXPECT_TRUE(IsCurrentAltarFlag(92900000));
    EXPECT_TRUE(IsCurrentAltarFlag(92905999));
    EXPECT_FALSE(IsCurrentAltarFlag(92906000));

    EXPECT_EQ(TracedFlagSetting("12107810"), 12107810);
    // The whole text has to be a positive decimal number. Signs, blanks, trailing letters and zero
    // are refused, and 99999999999 does not fit in 32 bits.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "0", "-3", "12x", " 12", "+12", "99999999999"}) {
        EXPECT_EQ(TracedFlagSetting(bad), std::nullopt) << (bad ? bad : "null");
    }
}

/// The plain reading of the rule: every bit of every common byte.
FlagChanges ReferenceChanges(u32 block, u32 group_size, const std::vector<u8>& before, const std::vector<u8>& after) {
    FlagChanges out;
    // Bytes past the end of the shorter block are ignored, so a block that grew or shrank reports
    // nothing for its extra part.
    for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        for (int j = 0; j < 8; ++j) {
            // Bit 0 is the high bit, so the flags come out in ascending order. The finder has to
            // produce the same order, because the seeded test compares whole lists.
            const u8 mask = static_cast<u8>(0x80 >> j);
            if ((before[i] & mask) != (after[i] & mask)) {
                // For block 2 in groups of 1000, byte 0 with j = 7 is flag 2007.
                const s32 flag = static_cast<s32>(block * group_size + 8 * i + j);
                ((after[i] & mask) != 0 ? out.on : out.off).push_back(flag);
            }
        }
    }
    return out;
}

TEST(FlagChanges, FindsTheChangedBits) {
    const std::vector<u8> zero{0x00};
    const std::vector<u8> set{0x81};
    // 0x81 has the first and last bits of the byte set, so offsets 0 and 7 are reported and the
    // six between them are not.
    EXPECT_EQ(ChangedFlags(2, 1000, zero, set), (FlagChanges{{2000, 2007}, {}}));
    EXPECT_EQ(ChangedFlags(2, 1000, set, zero), (FlagChanges{{}, {2000, 2007}}));
    // The blocks have no byte in common, so the set bits of the second one are not changes.
    EXPECT_EQ(ChangedFlags(2, 1000, {}, set), FlagChanges{});
}

TEST(FlagChanges, AgreesWithBitByBitOnSeededBlocks) {
    const u32 seed = 6901;
    std::printf("seed %u\n", seed);
    // The seed in the trace lets a failing run be replayed. Values are reduced with % because
    // std::mt19937 gives the same sequence with every standard library, while the standard
    // distributions may not.
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int round = 0; round < 300; ++round) {
        const std::size_t a_size = rng() % 300;
        // Every third round gives both blocks the same size; the other rounds draw the sizes
        // separately, from 0 to 299, so either block can be the shorter one or empty.
        const std::size_t b_size = round % 3 == 0 ? a_size : rng() % 300;
        std::vector<u8> before(a_size);
        for (u8& b : before) {
            b = static_cast<u8>(rng());
        }
        std::vector<u8> after(b_size);
        for (std::size_t i = 0; i < b_size; ++i) {
            // Mostly equal bytes, some with a few bits changed, some wholly new.
            const u32 pick = rng() % 16;
            const u8 old = i < a_size ? before[i] : static_cast<u8>(rng());
            // Picks 0 to 11 keep the byte, 12 to 14 flip one bit, and 15 draws a new byte, which
            // may happen to equal the old one.
            after[i] = pick < 12 ? old : pick < 15 ? static_cast<u8>(old ^ (1u << (rng() % 8))) : static_cast<u8>(rng());
        }
        const u32 block = rng() % 20;
        // Groups hold 1000 to 4000 flags, while 299 bytes reach offset 2391. A block can therefore
        // run past its group, and the finder must keep counting as the reference does instead of
        // stopping at the group size.
        const u32 group = 1000 * (1 + rng() % 4);
        ASSERT_EQ(ChangedFlags(block, group, before, after), ReferenceChanges(block, group, before, after))
            << "round " << round;
    }
}

TEST(FlagChanges, SharedFlags) {
    // Shared on: ambush slot, boss fog entry, a door, a lamp; shared off is not sent
    // (no row shares clears); host-world and own flags stay home.
    const FlagChanges changes{{4047, 12204003, 12104800, 12200100, 12107810, 60000000, 5000}, {12204004, 12104850}};
    // The updates keep the order of the on list, so 12104800 follows 12204003 although its number
    // is smaller.
    EXPECT_EQ(FlagsToShare(changes),
              (std::vector<FlagUpdate>{{12204003, true}, {12104800, true}, {12200100, true}, {12107810, true}}));
}

TEST(FlagChanges, LoneGuestFlagsOfItsMap) {
    // Map 0x18010000's block is 12410000..12419999; its 4xxx and 5xxx flags are one-visit.
    const FlagChanges changes{{12414100, 12424100, 12415999, 12416000, 12414800}, {12414050, 12414100}};
    // Off updates come before on updates: 12414100 is in both lists and is sent as false, then as
    // true. 12424100 lies outside the map's block, and 12416000 is just past the one-visit flags.
    EXPECT_EQ(LoneGuestFlagsToShare(changes, 0x18010000),
              (std::vector<FlagUpdate>{{12414050, false}, {12414100, false}, {12414100, true}, {12415999, true}}));
    // The fog entry (shared, not host-world) is the party's share, not the lone guest's.
    EXPECT_TRUE(LoneGuestFlagsToShare(FlagChanges{{12414800}, {}}, 0x18010000).empty());
    EXPECT_EQ(FlagsToShare(FlagChanges{{12414800, 12414100}, {}}), (std::vector<FlagUpdate>{{12414800, true}}));
    EXPECT_TRUE(LoneGuestFlagsToShare(changes, 0).empty());
}

TEST(FlagChanges, LoneGuestSharesWaitOutTheLoad) {
    constexpr u32 kMap = 0x18000000; // block 12400000..12409999
    LoneGuestShares shares;
    const FlagChanges load{{12404001, 12404002}, {}};
    // 7999 still counts as loading. The flags seen here are remembered, so the same changes give
    // nothing at 9000 either.
    EXPECT_TRUE(shares.Take(load, kMap, 7999).empty());
    EXPECT_TRUE(shares.Take(load, kMap, 9000).empty());
    const FlagChanges later{{12404001, 12404003}, {12404002}};
    // Flags remembered from the load stay held back in both directions: 12404001 is on again and
    // 12404002 now goes off, yet 12404003 alone is shared.
    EXPECT_EQ(shares.Take(later, kMap, 9000), (std::vector<FlagUpdate>{{12404003, true}}));
    // Another map keeps its own set.
    EXPECT_EQ(shares.Take(FlagChanges{{12414001}, {}}, 0x18010000, 8000), (std::vector<FlagUpdate>{{12414001, true}}));
}

TEST(FlagChanges, TeamWritesAreLeftOutOnce) {
    struct Case {
        const char* what;
        s64 noted_at;
        bool noted_on;
        s64 now;
        u64 removed;
    };
    const std::vector<Case> cases{
        {"fresh note", 0, true, 30000, 1},
        {"note too old", 0, true, 30001, 0},
        {"opposite value", 0, false, 1000, 0},
    };
    for (const Case& c : cases) {
        // A new object for each case keeps an unused note from one case out of the next.
        TeamFlagWrites writes;
        writes.Note(12204003, c.noted_on, c.noted_at);
        FlagChanges changes{{4047, 12204003}, {}};
        // LeaveOut edits the changes in place and returns how many it removed. A note counts up to
        // an age of 30000 inclusive, and only against a change to the same value.
        EXPECT_EQ(writes.LeaveOut(changes, c.now), c.removed) << c.what;
        EXPECT_EQ(changes.on.size(), 2 - c.removed) << c.what;
        // 4047 was never noted, so it must survive whatever happens to the flag behind it.
        EXPECT_EQ(changes.on.front(), 4047) << c.what;
    }
    // Consumed once: the same change again is kept.
    TeamFlagWrites writes;
    writes.Note(12204003, true, 100);
    writes.Note(12204004, false, 100);
    FlagChanges first{{12204003}, {12204004}};
    EXPECT_EQ(writes.LeaveOut(first, 200), 2u);
    EXPECT_EQ(first, FlagChanges{});
    FlagChanges second{{12204003}, {12204004}};
    EXPECT_EQ(writes.LeaveOut(second, 300), 0u);
    EXPECT_EQ(second, (FlagChanges{{12204003}, {12204004}}));
    // An opposite note stays until it ages out: a later Note drops notes past 30000 ms.
    writes.Note(7, false, 1000);
    FlagChanges on{{7}, {}};
    // The note says off and the change says on, so nothing is removed and the note is not used up,
    // as the size shows.
    EXPECT_EQ(writes.LeaveOut(on, 1500), 0u);
    EXPECT_EQ(writes.Size(), 1u);
    // At 31001 the note from 1000 is 30001 old and is dropped, so the size of 1 is the new note
    // for flag 8.
    writes.Note(8, true, 31001);
    EXPECT_EQ(writes.Size(), 1u);
}

TEST(FlagTexts, WorldChanges) {
    WorldChanges world;
    // The off list is applied after the on list, so 9401, present in both, ends as false. The
    // Local flag 4047 and the map pickup 50000001 are not recorded.
    RecordWorldChanges(world, FlagChanges{{12204003, 9401, 4047, 12204004}, {9401, 50000001}});
    EXPECT_EQ(world, (WorldChanges{{9401, false}, {12204003, true}, {12204004, true}}));
    EXPECT_EQ(FormatWorldChanges(WorldChanges{{12204003, true}, {9401, false}}), "9401 0\n12204003 1\n");

    // A bad line is skipped without losing the rest: a value of 2, a trailing or leading space, a
    // carriage return, a non-number or a number too large. 4047 is well formed but Local, so it is
    // dropped too. For a repeated flag the later line wins, which leaves 12204004 false, and the
    // last line needs no newline.
    const std::string text = "4047 1\n12204003 2\n12204003 1 \nx 1\n12204003 1\n60000000 0\n9401 1\r\n"
                             "12204004 1\n\n12204004 0\n-5 1\n99999999999 1\n 12204005 1\n9403 1";
    EXPECT_EQ(ParseWorldChanges(text), (WorldChanges{{9403, true}, {12204003, true}, {12204004, false}, {60000000, false}}));
    const WorldChanges back{{9401, false}, {12204003, true}, {60000000, true}};
    EXPECT_EQ(ParseWorldChanges(FormatWorldChanges(back)), back);
    EXPECT_TRUE(ParseWorldChanges("").empty());
}

TEST(FlagTexts, FlagLists) {
    // Unlike world changes, a flag list is not filtered by the flag rules: negative numbers and
    // zero are kept, as is the given order.
    EXPECT_EQ(ParseFlagList("5\n\n-3\nx\n7"), (std::vector<s32>{5, -3, 7}));
    EXPECT_EQ(ParseFlagList("1 \n+2\n3\r\n4"), (std::vector<s32>{4}));
    const std::vector<s32> flags{12107810, -1, 0, 9401};
    EXPECT_EQ(FormatFlagList(flags), "12107810\n-1\n0\n9401\n");
    EXPECT_EQ(ParseFlagList(FormatFlagList(flags)), flags);
    EXPECT_EQ(FormatFlagList({}), "");
}

TEST(FlagTexts, FlagBoard) {
    const std::vector<FlagUpdate> updates{{12204000, true}, {4047, false}};
    EXPECT_EQ(EncodeFlagUpdate("m", 7, updates), "m 7 12204000:1 4047:0");
    // With no updates the text ends after the number, with no trailing space.
    EXPECT_EQ(EncodeFlagUpdate("m", -1, {}), "m -1");

    EXPECT_EQ(ParseFlagBoard("42\n12204000 1\n\n4047 0"), (FlagBoard{42, updates}));
    EXPECT_EQ(ParseFlagBoard("42"), (FlagBoard{42, {}}));
    EXPECT_EQ(ParseFlagBoard("-9223372036854775808\n"), (FlagBoard{INT64_MIN, {}}));
    // One bad line refuses the whole board, where the world changes text merely skips it. The
    // colon form that EncodeFlagUpdate writes is not accepted here, and 9223372036854775808 is one
    // past the largest 64-bit signed value.
    for (const char* bad : {"", "x", "\n12204000 1", "42\n12204000 1 ", "42\n12204000 2", "42\n12204000:1",
                            "42 \n12204000 1", "9223372036854775808", "42\n12204000 1\n4047 0\r"}) {
        EXPECT_EQ(ParseFlagBoard(bad), std::nullopt) << bad;
    }
}

} // namespace
