// Altar records: flags, kinds, standard and empty records, repairs, picks,
// team records and removals.

#include <algorithm>

#include <gtest/gtest.h>

#include "model/party/altar_records.h"

namespace {

using namespace Core::Quillmoor;

// Bits count from the top of each byte, so bit 0 is mask 0x80 of byte 0 and bit 5350 is mask 0x02
// of byte 668. There is no bounds check: n must be below eight times the record's size.
bool Bit(std::span<const u8> record, u32 n) {
    return (record[n / 8] >> (7 - n % 8)) & 1;
}

// Both ends are included and the bits come out ascending, so a result can be compared with a
// sorted list. The range 5000 to 5999 used below is bytes 625 to 749, the end of a 750-byte
// record.
std::vector<u32> BitsSet(std::span<const u8> record, u32 first, u32 last) {
    std::vector<u32> bits;
    for (u32 n = first; n <= last; ++n) {
        if (Bit(record, n)) {
            bits.push_back(n);
        }
    }
    return bits;
}

// Reads a big-endian value: the byte at the lowest offset is the highest. The caller must leave
// four bytes from that offset.
u32 Be32(std::span<const u8> record, std::size_t at) {
    return (u32{record[at]} << 24) | (u32{record[at + 1]} << 16) | (u32{record[at + 2]} << 8) | record[at + 3];
}

TEST(AltarRecords, FlagsAndAltars) {
    // Each altar owns 6000 flags from 94000000 + 100000 * altar, for altars 0 to 6. The rows stand
    // on both sides of the block edges: 94005999 is still altar 0, while 94006000 falls in the gap
    // before altar 1. The two extremes of s32 must give no altar either.
    const std::vector<std::pair<s32, std::optional<s32>>> flags = {
        {93999999, std::nullopt}, {94000000, 0}, {94005999, 0}, {94006000, std::nullopt},
        {94099999, std::nullopt}, {94100000, 1}, {94600000, 6}, {94605999, 6},
        {94700000, std::nullopt}, {-2147483647 - 1, std::nullopt}, {2147483647, std::nullopt},
    };
    for (const auto& [flag, altar] : flags) {
        EXPECT_EQ(AltarOfFlag(flag), altar) << flag;
    }

    // 0xA0 sets bits 0 and 2, and 0x01 in the last byte sets bit 5999. The list holds every bit,
    // set or clear, so it has 750 * 8 = 6000 entries, of which three are true.
    AltarRecord record{};
    record[0] = 0xA0;
    record[749] = 0x01;
    const auto changes = AltarRecordChanges(2, record);
    ASSERT_EQ(changes.size(), 6000u);
    EXPECT_EQ(changes[0], (std::pair<s32, bool>{94200000, true}));
    EXPECT_EQ(changes[1], (std::pair<s32, bool>{94200001, false}));
    EXPECT_EQ(changes[2], (std::pair<s32, bool>{94200002, true}));
    EXPECT_EQ(changes[5999], (std::pair<s32, bool>{94205999, true}));
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(), [](const auto& c) { return c.second; }), 3);

    // The bits run against the altar numbers: bit 0 is altar 6 and bit 6 (64) is altar 0. Exactly
    // one bit may be set, so 3 and 65 give no altar, and 128 lies past the seven altars.
    const std::vector<std::pair<u32, std::optional<s32>>> picks = {
        {0, std::nullopt}, {1, 6}, {2, 5}, {64, 0}, {3, std::nullopt}, {128, std::nullopt}, {65, std::nullopt}};
    for (const auto& [bits, altar] : picks) {
        EXPECT_EQ(AltarOfPickBits(bits), altar) << bits;
    }
    // Ids 9020 to 9026 stand for altars 0 to 6 and other ids are ignored. Two picks at once, here
    // 9020 and 9023, are ambiguous and give none; 9019 and 9027 lie just outside, so only 9021
    // counts in the third list.
    EXPECT_EQ(AltarPickedIn(std::vector<s32>{100, 9020, 9023, 20000}), std::nullopt);
    EXPECT_EQ(AltarPickedIn(std::vector<s32>{9026}), 6);
    EXPECT_EQ(AltarPickedIn(std::vector<s32>{9019, 9021, 9027}), 1);
    EXPECT_EQ(AltarPickedIn({}), std::nullopt);
    // Seven requests in a row, 72100420 to 72100426, name altars 0 to 6; the number on either side
    // names none.
    EXPECT_EQ(AltarOfWarpRequest(72100419), std::nullopt);
    EXPECT_EQ(AltarOfWarpRequest(72100420), 0);
    EXPECT_EQ(AltarOfWarpRequest(72100426), 6);
    EXPECT_EQ(AltarOfWarpRequest(72100427), std::nullopt);
}

TEST(AltarRecords, DungeonsAndKinds) {
    struct Folder {
        u8 key;
        std::vector<std::pair<u8, u8>> folders;
    };
    // Each pair is a folder and its greatest depth. Depths run from 0, so {90, 0} allows a single
    // depth and {90, 1} allows two.
    const std::vector<Folder> table = {
        {10, {{0, 99}, {90, 1}}}, {20, {{0, 99}, {90, 1}}}, {21, {{0, 99}, {90, 0}}},
        {30, {{0, 99}, {20, 99}, {90, 1}}}, {31, {{0, 99}, {20, 99}, {90, 0}}},
        {40, {{10, 99}, {11, 99}, {90, 1}}}, {42, {{0, 99}, {1, 99}, {90, 1}}},
        {50, {{0, 99}, {1, 99}, {20, 99}, {21, 99}, {90, 1}}}, {52, {{0, 99}, {1, 99}, {20, 99}, {21, 99}, {90, 1}}},
        {53, {{0, 99}, {1, 99}, {20, 99}, {21, 99}, {90, 1}}},
    };
    // The rows are counted so that a folder added to ChaliceMapFolders without a row here makes
    // the test fail.
    std::size_t rows = 0;
    for (const Folder& key : table) {
        for (const auto& [folder, depth] : key.folders) {
            EXPECT_TRUE(ChaliceDungeonExists({key.key, folder, depth}));
            // One step past the greatest depth must not exist. The cast is needed because depth +
            // 1 is an int, which braces would refuse to narrow.
            EXPECT_FALSE(ChaliceDungeonExists({key.key, folder, static_cast<u8>(depth + 1)}));
            ++rows;
        }
        EXPECT_FALSE(ChaliceDungeonExists({key.key, 2, 0}));
    }
    EXPECT_EQ(rows, ChaliceMapFolders.size());
    EXPECT_FALSE(ChaliceDungeonExists({11, 0, 0}));

    // The first four bytes are 29, key, folder and depth. A dungeon needs both an existing
    // combination and at least eight bytes. Empty needs all four bytes to be 0xFF; a record of
    // zeros is Other, not Empty.
    const std::vector<std::pair<std::vector<u8>, AltarRecordKind>> kinds = {
        {{29, 21, 90, 1, 0, 0, 0, 0}, AltarRecordKind::Other}, // key 21 allows depth 0 in folder 90
        {{29, 21, 90, 0, 0, 0, 0, 0}, AltarRecordKind::Dungeon},
        {{29, 50, 21, 99, 0, 0, 0, 0}, AltarRecordKind::Dungeon},
        {{29, 21, 90, 0, 0, 0, 0}, AltarRecordKind::Other}, // 7 bytes
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, AltarRecordKind::Empty},
        {{0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0}, AltarRecordKind::Other},
        {{0, 0, 0, 0, 0, 0, 0, 0}, AltarRecordKind::Other},
    };
    for (const auto& [record, kind] : kinds) {
        EXPECT_EQ(ClassifyAltarRecord(record), kind);
    }
    // Reading the dungeon takes only four bytes and the leading 29. It does not ask whether the
    // dungeon exists: 1, 2, 3 comes back although the table above has no key 1.
    EXPECT_EQ(AltarRecordDungeon(std::vector<u8>{29, 1, 2}), std::nullopt);
    EXPECT_EQ(AltarRecordDungeon(std::vector<u8>{29, 1, 2, 3}), (AltarDungeon{1, 2, 3}));
    EXPECT_EQ(AltarRecordDungeon(std::vector<u8>{28, 1, 2, 3}), std::nullopt);

    // The channel is 2000000000 plus the key, and the result is 256 plus the key, so 2000000010
    // gives 266. The last row guards against cutting the difference to a byte: 266 would become 10
    // and pass as a key.
    const std::vector<std::pair<u32, u16>> channels = {
        {2000000000, 0}, {2000000010, 266}, {2000000031, 287}, {2000000053, 309}, {2000000011, 0}, {1999999990, 0},
        {2000000266, 0}};
    for (const auto& [channel, key] : channels) {
        // The first four bytes stay zero, so the result can come only from the channel in bytes 4
        // to 7.
        std::vector<u8> record(8, 0);
        record[4] = static_cast<u8>(channel >> 24);
        record[5] = static_cast<u8>(channel >> 16);
        record[6] = static_cast<u8>(channel >> 8);
        record[7] = static_cast<u8>(channel);
        EXPECT_EQ(StandardChannelKey(record), key) << channel;
        EXPECT_EQ(StandardChannelKey(std::span(record).first(7)), 0);
    }
}

TEST(AltarRecords, StandardRecordsOfAllTenKeys) {
    struct Slot {
        u32 slot, item, code, feature;
    };
    struct Key {
        u8 key;
        u32 chalice;
        std::vector<Slot> slots;
    };
    // Only the slots that differ between keys are listed. A slot missing here must be unused,
    // except slot 5, which is the same for all ten keys.
    const std::vector<Key> keys = {
        {10, 6109, {{2, 995010110, 90, 78}}},
        {20, 6209, {{2, 995010110, 90, 78}, {3, 995010120, 91, 0}}},
        {21, 6219, {{2, 995010220, 94, 78}, {3, 991000000, 10, 10}}},
        {30, 6309, {{0, 996100000, 61, 60}, {1, 998500000, 85, 85}, {2, 995010110, 90, 78}, {3, 995010120, 91, 0}}},
        {31, 6319, {{1, 998600000, 86, 86}, {2, 995010220, 94, 78}, {3, 995010230, 95, 0}, {4, 991000000, 10, 10}}},
        {40, 6409,
         {{0, 996200000, 62, 0}, {1, 997000000, 70, 70}, {2, 995010110, 90, 78}, {3, 995010120, 91, 0},
          {4, 995010140, 93, 0}}},
        {42, 6429, {{2, 995010340, 96, 78}}},
        {50, 6509,
         {{0, 996200000, 62, 0}, {1, 998700000, 87, 87}, {2, 995010110, 90, 78}, {3, 995010120, 91, 0},
          {4, 995010140, 93, 0}}},
        {52, 6529, {{1, 998800000, 88, 88}, {2, 995010340, 96, 78}, {3, 995010350, 97, 0}}},
        {53, 6539,
         {{0, 995010110, 90, 78}, {1, 998900000, 89, 89}, {2, 995010450, 98, 78}, {3, 995010120, 91, 0},
          {4, 995010220, 94, 78}}},
    };
    // The 32 characters leave out l and o. A key is written as two digits in base 32: key 53 is 1
    // and 21, so '3' stands at byte 132 and 'p' at byte 139.
    const std::string alphabet = "23456789abcdefghijkmnpqrstuvwxyz";
    for (const Key& k : keys) {
        SCOPED_TRACE("key " + std::to_string(k.key));
        const std::optional<AltarRecord> made = StandardAltarRecord(k.key, {});
        // An assertion that ends the test here keeps the next line from reading an empty optional.
        ASSERT_TRUE(made);
        const AltarRecord& r = *made;
        EXPECT_EQ(std::vector<u8>(r.begin(), r.begin() + 4), (std::vector<u8>{29, k.key, 90, 0}));
        EXPECT_EQ(Be32(r, 4), 2000000000u + k.key);
        EXPECT_EQ(Be32(r, 8), 0u);
        EXPECT_EQ(std::vector<u8>(r.begin() + 12, r.begin() + 16), (std::vector<u8>{29, k.key, 90, 0}));
        EXPECT_EQ(Be32(r, 16), k.chalice);
        std::vector<u32> features;
        // Nine slots of eight bytes fill bytes 20 to 91, item first and code second: slot 3 has
        // its item at 44 and its code at 48. An unused slot has 0xFFFFFFFF in both.
        for (u32 i = 0; i < 9; ++i) {
            Slot expected{i, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
            if (i == 5) {
                expected = {5, 994500000, 45, 45};
            }
            for (const Slot& s : k.slots) {
                if (s.slot == i) {
                    expected = s;
                }
            }
            EXPECT_EQ(Be32(r, 20 + 8 * i), expected.item) << i;
            EXPECT_EQ(Be32(r, 24 + 8 * i), expected.code) << i;
            if (expected.code != 0xFFFFFFFFu) {
                // A used slot sets bit 5300 + feature. Feature 0 gives 5300, which is also among
                // the standard bits, and two slots may share a feature; that is why the list is
                // sorted and made unique before the comparison.
                features.push_back(5300 + expected.feature);
            }
        }
        const std::vector<u8> mark{0x74, 0x6E, 0x75, 0x48, 0x00, 0x00, 0x72, 0x65};
        EXPECT_EQ(std::vector<u8>(r.begin() + 92, r.begin() + 100), mark);
        EXPECT_EQ(std::vector<u8>(r.begin() + 108, r.begin() + 116), mark);
        EXPECT_EQ(std::vector<u8>(r.begin() + 124, r.begin() + 140),
                  (std::vector<u8>{2, 0, 0x30, 0, 0, 0, 0, 6, static_cast<u8>(alphabet[k.key / 32]), 0x73, 0x68, 0x63, 0,
                                   0, 0, static_cast<u8>(alphabet[k.key % 32])}));
        EXPECT_EQ(std::vector<u8>(r.begin() + 164, r.begin() + 172),
                  (std::vector<u8>{0x00, 0x18, 0x37, 0xDF, 0x00, 0x18, 0x37, 0xDF}));
        // These are the first and last bytes of the gaps between the fields. Byte 624 is the last
        // one before the tail that starts at bit 5000.
        for (const std::size_t zero : {100, 107, 116, 123, 140, 163, 172, 624}) {
            EXPECT_EQ(r[zero], 0) << zero;
        }
        // A fresh tail: the standard bits and the chalice's features.
        features.insert(features.end(), {5001, 5002, 5100, 5200, 5300, 5500});
        std::sort(features.begin(), features.end());
        features.erase(std::unique(features.begin(), features.end()), features.end());
        EXPECT_EQ(BitsSet(r, 5000, 5999), features);
        EXPECT_EQ(ClassifyAltarRecord(r), AltarRecordKind::Dungeon);
        EXPECT_EQ(StandardChannelKey(r), 256 + k.key);
        EXPECT_EQ(AltarRecordChalice(r), k.chalice);
        // A freshly made record must need no repair; otherwise each repair would lead to another.
        EXPECT_EQ(RepairAltarRecord(r).outcome, AltarRepair::Leave);
    }
    EXPECT_FALSE(StandardAltarRecord(11, {}));

    // An existing record's tail is kept, but for the features.
    std::vector<u8> existing(750, 0xFF);
    const AltarRecord kept = *StandardAltarRecord(10, existing);
    std::vector<u32> tail = BitsSet(kept, 5000, 5999);
    std::vector<u32> expected;
    // With every old bit set, only bits 5310 to 5399 are rebuilt. Of those, key 10 keeps 5345 from
    // slot 5 and 5378 from slot 2; bits 5300 to 5309 lie outside the rebuilt range and stay.
    for (u32 n = 5000; n <= 5999; ++n) {
        if (n < 5310 || n > 5399 || n == 5345 || n == 5378) {
            expected.push_back(n);
        }
    }
    EXPECT_EQ(tail, expected);
    // One byte short of 750, the existing record is not used at all and the tail is the fresh one.
    EXPECT_EQ(BitsSet(*StandardAltarRecord(10, std::vector<u8>(749, 0xFF)), 5000, 5999),
              (std::vector<u32>{5001, 5002, 5100, 5200, 5300, 5345, 5378, 5500}));
}

TEST(AltarRecords, EmptyRecordAndRepairs) {
    const AltarRecord empty = EmptyAltarRecord();
    // The comparison covers all 750 bytes, so every byte not filled here must be zero, the tail
    // included.
    std::array<u8, 750> expected{};
    std::fill_n(expected.begin(), 4, 0xFF);
    expected[8] = 0x80;
    std::fill(expected.begin() + 12, expected.begin() + 92, 0xFF);
    expected[124] = 2;
    expected[126] = 0x30;
    EXPECT_EQ(empty, expected);
    EXPECT_EQ(ClassifyAltarRecord(empty), AltarRecordKind::Empty);
    EXPECT_EQ(RepairAltarRecord(empty).outcome, AltarRepair::Leave);

    // A standard record of key 20 whose slot 3 code was altered.
    AltarRecord altered = *StandardAltarRecord(20, {});
    // This is byte 51, the low byte of slot 3's code, which changes 91 to 92. The dungeon and
    // channel still agree on key 20, so the record counts as a damaged standard one and is rebuilt
    // around its own tail.
    altered[24 + 8 * 3 + 3] = 92;
    const AltarRepair repaired = RepairAltarRecord(altered);
    EXPECT_EQ(repaired.outcome, AltarRepair::Repaired);
    EXPECT_EQ(repaired.record, *StandardAltarRecord(20, altered));
    // A stray feature bit is repaired too; the rest of the tail stays.
    AltarRecord feature = *StandardAltarRecord(20, {});
    // Bit 5350 lies in the rebuilt range and is no feature of key 20. Byte 700 holds bits 5600 to
    // 5607, outside that range, so its value must survive the repair.
    feature[5350 / 8] |= 0x80 >> (5350 % 8);
    feature[700] = 0x5A;
    const AltarRepair features = RepairAltarRecord(feature);
    EXPECT_EQ(features.outcome, AltarRepair::Repaired);
    EXPECT_FALSE(Bit(features.record, 5350));
    EXPECT_EQ(features.record[700], 0x5A);
    // A known dungeon that is not of its own channel is left alone.
    AltarRecord foreign = *StandardAltarRecord(20, {});
    // The dungeon now says key 10 while the channel still says 20. Byte 30, in slot 1's item, is
    // changed as well, so that Leave shows the mismatch to be the reason and not a lack of
    // differences.
    foreign[1] = 10;
    foreign[30] = 0;
    EXPECT_EQ(RepairAltarRecord(foreign).outcome, AltarRepair::Leave);
    foreign = *StandardAltarRecord(50, {});
    foreign[2] = 21; // folder 21 exists for key 50, but it is no standard record
    foreign[30] = 0;
    EXPECT_EQ(RepairAltarRecord(foreign).outcome, AltarRepair::Leave);
    // Shorter than 750 bytes: left as it is.
    EXPECT_EQ(RepairAltarRecord(std::span(altered).first(749)).outcome, AltarRepair::Leave);

    // An unknown dungeon with a standard channel: the standard record of that key.
    std::vector<u8> unknown(750, 0);
    // Depth 5 does not exist in folder 90 of key 31, which allows depth 0 only. The channel bytes
    // below spell 2000000031, and the key is taken from there.
    unknown[0] = 29, unknown[1] = 31, unknown[2] = 90, unknown[3] = 5;
    unknown[4] = 0x77, unknown[5] = 0x35, unknown[6] = 0x94, unknown[7] = 31;
    const AltarRepair standard = RepairAltarRecord(unknown);
    EXPECT_EQ(standard.outcome, AltarRepair::Standard);
    EXPECT_EQ(standard.record, *StandardAltarRecord(31, unknown));

    struct Case {
        std::vector<u8> record;
        std::optional<u32> chalice;
    };
    // With neither a known dungeon nor a standard channel, the record is emptied, but a chalice in
    // bytes 16 to 19 is still reported. 0x17D4 is 6100 and 0x19C7 is 6599; 6600 is past the range,
    // and 19 bytes are too few to hold the number.
    const std::vector<Case> emptied = {
        {{29, 21, 90}, std::nullopt},
        {{1, 2, 3, 4}, std::nullopt},
        {[] { std::vector<u8> v(20, 0); v[18] = 0x17, v[19] = 0xD4; return v; }(), 6100},
        {[] { std::vector<u8> v(20, 0); v[18] = 0x19, v[19] = 0xC7; return v; }(), 6599},
        {[] { std::vector<u8> v(20, 0); v[18] = 0x19, v[19] = 0xC8; return v; }(), std::nullopt},
        {[] { std::vector<u8> v(19, 0); return v; }(), std::nullopt},
    };
    for (const Case& c : emptied) {
        const AltarRepair repair = RepairAltarRecord(c.record);
        EXPECT_EQ(repair.outcome, AltarRepair::Empty);
        EXPECT_EQ(repair.record, empty);
        EXPECT_EQ(repair.chalice, c.chalice);
    }
}

TEST(AltarRecords, SharingTeamRecordsPicksAndRemovals) {
    // Each of the next four rows spoils one value of this one, so every condition is shown to be
    // needed by itself.
    EXPECT_TRUE(SharesAltarRecord({true, 0x15000000, 10000, 20000}));
    EXPECT_FALSE(SharesAltarRecord({false, 0x15000000, 10000, 20000}));
    EXPECT_FALSE(SharesAltarRecord({true, 0x15010000, 10000, 20000}));
    EXPECT_FALSE(SharesAltarRecord({true, 0x15000000, 9999, 20000}));
    EXPECT_FALSE(SharesAltarRecord({true, 0x15000000, 10000, 19999}));

    const AltarRecord own = *StandardAltarRecord(10, {});
    const AltarRecord team = *StandardAltarRecord(40, {});
    // Results: 1 for the same record, 2 for another dungeon, 3 when the team's record is empty and
    // the own one is not, and 0 when the team's record can't be used. Two empty records are the
    // same, so they give 1 and not 3.
    EXPECT_EQ(TakeTeamAltarRecord(own, own), 1);
    EXPECT_EQ(TakeTeamAltarRecord(own, team), 2);
    EXPECT_EQ(TakeTeamAltarRecord(own, EmptyAltarRecord()), 3);
    EXPECT_EQ(TakeTeamAltarRecord(EmptyAltarRecord(), EmptyAltarRecord()), 1);
    EXPECT_EQ(TakeTeamAltarRecord(own, std::span(team).first(7)), 0);
    // Depth 1 doesn't exist for key 21, so this record is Other and is refused, like the zeros
    // below it. The eight-byte row at the end shows that a full record isn't needed.
    EXPECT_EQ(TakeTeamAltarRecord(own, std::vector<u8>{29, 21, 90, 1, 0, 0, 0, 0}), 0);
    EXPECT_EQ(TakeTeamAltarRecord(own, std::vector<u8>{0, 0, 0, 0, 0, 0, 0, 0}), 0);
    EXPECT_EQ(TakeTeamAltarRecord(std::span(own).first(8), std::span(own).first(8)), 1);

    ChaliceAltarPick pick;
    // The first own altar seen is only a starting point. A pick needs a later change, here from 2
    // to 3.
    pick.ObserveOwn(2);
    EXPECT_FALSE(pick.pick);
    pick.ObserveOwn(2);
    EXPECT_FALSE(pick.pick);
    pick.ObserveOwn(3);
    EXPECT_EQ(pick.pick, 3);
    // A load that already uses the picked altar needs no replacement, so nothing is returned; any
    // other altar, or none, gives the pick.
    EXPECT_EQ(pick.ForLoad(3), std::nullopt);
    EXPECT_EQ(pick.ForLoad(1), 3);
    EXPECT_EQ(pick.ForLoad(std::nullopt), 3);
    // Seeing no altar does not erase the last one. Otherwise the return of 3 below would look new
    // and override the team's 5.
    pick.ObserveOwn(std::nullopt);
    EXPECT_EQ(pick.last_own, 3);
    pick.ObserveTeam(5);
    EXPECT_EQ(pick.pick, 5);
    pick.ObserveOwn(3); // unchanged own: no pick
    EXPECT_EQ(pick.pick, 5);
    pick.Warps(6);
    EXPECT_EQ(pick.pick, 6);
    pick.ObserveTeam(5); // unchanged team
    EXPECT_EQ(pick.pick, 6);
    // Loaded drops the own starting point but keeps the pick. Without it, the step from 3 to 1
    // would count as a choice and replace 6.
    pick.Loaded();
    pick.ObserveOwn(1); // the first sight after a load only records
    EXPECT_EQ(pick.pick, 6);
    pick.Reset();
    EXPECT_EQ(pick.ForLoad(std::nullopt), std::nullopt);
    pick.ObserveTeam(4); // the team's first: a change from nothing
    EXPECT_EQ(pick.pick, 4);

    using Kinds = std::array<std::optional<AltarRecordKind>, 7>;
    const auto D = AltarRecordKind::Dungeon;
    const auto E = AltarRecordKind::Empty;
    const auto O = AltarRecordKind::Other;
    AltarRemovals removals;
    // The first look reports nothing; it records which altars hold a dungeon, to be compared with
    // later looks.
    EXPECT_TRUE(removals.Observe(Kinds{D, D, O, D, std::nullopt, D, D}, false).empty());
    EXPECT_TRUE(removals.Observe(Kinds{D, E, E, std::nullopt, E, D, D}, false).empty()); // not reporting
    // Altars 0, 3 and 5 went from a dungeon to empty. Altar 3 had no value in the look between,
    // which must not erase its dungeon. Altar 6 turned to Other, which is no removal, and its
    // later step from Other to empty isn't one either.
    EXPECT_EQ(removals.Observe(Kinds{E, D, E, E, D, E, O}, true), (std::vector<s32>{0, 3, 5}));
    EXPECT_EQ(removals.Observe(Kinds{E, E, E, E, E, E, E}, true), (std::vector<s32>{1, 4}));
    removals.Reset();
    EXPECT_TRUE(removals.Observe(Kinds{E, E, E, E, E, E, E}, true).empty());
}

} // namespace
