// Enemy ownership: roles and ownership words, packets, the role log, wake
// groups; hand-out filtering and bosses; enemy places and the owner's hit
// catch-up; enemy targets and the fight take-over.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/enemy_hand_out.h"
#include "model/rules/enemy_places.h"
#include "model/rules/enemy_roles.h"
#include "model/rules/enemy_targets.h"

namespace {

using namespace Core::Quillmoor;

// Short names for the three roles, which keep the case tables below to one line a case.
constexpr EnemyRole kNone = EnemyRole::None;
constexpr EnemyRole kOwner = EnemyRole::Owner;
constexpr EnemyRole kFollower = EnemyRole::Follower;

// ---- roles and ownership ---------------------------------------------------------

TEST(EnemyRoles, RolesFromTheOwnerList) {
    // An entry holds a map, the id of its owner and an epoch. The list contains a map given twice,
    // an owner without an id and an entry for map 0, so that each of these has a fixed answer.
    const std::vector<EnemyOwnerEntry> list{
        {0x18010000, "me", 1}, {0x18010000, "other", 2}, {0x15000000, "other", 3}, {0x16000000, "", 1}, {0, "me", 1}};
    // The first entry for a map wins, so "other" with the higher epoch does not count here.
    EXPECT_EQ(EnemyOwnerOf(list, 0x18010000), &list[0]);
    // Map 0 stands for no map and has no owner, even though the list has an entry for it.
    EXPECT_EQ(EnemyOwnerOf(list, 0), nullptr);
    EXPECT_EQ(EnemyOwnerOf(list, 0x17000000), nullptr);
    struct Case {
        const char* own;
        u32 map;
        EnemyRole role;
    };
    // Ids are compared whole: "m" and "mee" are both followers beside the owner "me". Without an
    // own id, an owner id or an entry for the map there is no role at all.
    for (const Case& c : {Case{"me", 0x18010000, kOwner}, Case{"m", 0x18010000, kFollower},
                          Case{"mee", 0x18010000, kFollower}, Case{"", 0x18010000, kNone},
                          Case{"me", 0x15000000, kFollower}, Case{"me", 0x16000000, kNone},
                          Case{"me", 0x17000000, kNone}, Case{"me", 0, kNone}}) {
        EXPECT_EQ(EnemyRoleOn(list, c.own, c.map), c.role) << c.own << " " << std::hex << c.map;
    }
}

// The functions give a word or no value. No value is a different answer from 0, which is the
// owner's word, so callers must not treat the two alike.
TEST(EnemyRoles, OwnershipWords) {
    using Word = std::optional<u16>;
    struct Case {
        const char* rule;
        Word got;
        Word want;
    };
    // The rule text is printed when a row fails, as the values alone would not tell which row it
    // was.
    for (const Case& c : {
             // For the awake owner and the kept local character the limit lies at the high bit:
             // 0x8000 and 0x8001 give 1, while 0x7FFF counts as run here and gives nothing. A host
             // follower whose word is already 0xFFFF gets no new one.
             Case{"owner word", EnemyOwnershipWord(kOwner), 0},
             Case{"follower word", EnemyOwnershipWord(kFollower), 0xFFFF},
             Case{"no word", EnemyOwnershipWord(kNone), std::nullopt},
             Case{"awake owner", AwakeEnemyWord(kOwner, 4, 4, 0x8000, false, false), 1},
             Case{"awake owner, run here", AwakeEnemyWord(kOwner, 4, 4, 0x7FFF, false, false), std::nullopt},
             Case{"awake owner, not awake", AwakeEnemyWord(kOwner, 4, 3, 0x8000, false, false), std::nullopt},
             Case{"awake owner, excluded", AwakeEnemyWord(kOwner, 4, 4, 0x8000, true, false), std::nullopt},
             Case{"awake owner, handed out", AwakeEnemyWord(kOwner, 4, 4, 0xFFFF, false, true), std::nullopt},
             Case{"awake follower", AwakeEnemyWord(kFollower, 4, 4, 0x8000, false, false), std::nullopt},
             Case{"host follower", HostFollowerWord(kFollower, true, 0), 0xFFFF},
             Case{"host follower, followed", HostFollowerWord(kFollower, true, 0xFFFF), std::nullopt},
             Case{"host follower, not applying", HostFollowerWord(kFollower, false, 0), std::nullopt},
             Case{"host follower, owner", HostFollowerWord(kOwner, true, 0), std::nullopt},
             Case{"kept local", KeptLocalWord(kFollower, 2100700, 0x8001), 1},
             Case{"kept local, owner", KeptLocalWord(kOwner, 2100700, 0xFFFF), 1},
             Case{"kept local, no role", KeptLocalWord(kNone, 2100700, 0xFFFF), std::nullopt},
             Case{"kept local, another character", KeptLocalWord(kOwner, 2100701, 0xFFFF), std::nullopt},
             Case{"kept local, run here", KeptLocalWord(kOwner, 2100700, 0x7FFF), std::nullopt},
         }) {
        EXPECT_EQ(c.got, c.want) << c.rule;
    }
    // The single character that KeptLocalWord answers for is also the one that does not change
    // hands; the next id up follows the usual rule.
    EXPECT_FALSE(ChangesHandsWithTheMap(2100700));
    EXPECT_TRUE(ChangesHandsWithTheMap(2100701));
}

// For most rules a passing call comes first, and the calls after it usually change one argument,
// so a failure points at the condition concerned.
TEST(EnemyRoles, SmallRules) {
    // The position goes out only while the word has its high bit clear. A set last argument or the
    // follower role stops it as well.
    EXPECT_TRUE(OwnerSendsPositionOf(kOwner, 4, 4, 0, false));
    EXPECT_FALSE(OwnerSendsPositionOf(kOwner, 4, 4, 0x8000, false));
    EXPECT_FALSE(OwnerSendsPositionOf(kOwner, 4, 4, 0, true));
    EXPECT_FALSE(OwnerSendsPositionOf(kFollower, 4, 4, 0, false));

    // The last argument may be at most 14. UINT32_MAX is tried as well, since a check that added
    // to it would wrap round to a small number.
    EXPECT_TRUE(SendsFullPositionPacket(kOwner, 10, 10, 0, 2, 14));
    EXPECT_FALSE(SendsFullPositionPacket(kOwner, 10, 10, 0, 2, 15));
    EXPECT_FALSE(SendsFullPositionPacket(kOwner, 10, 10, 0, 2, UINT32_MAX));
    // 9 against 10 is too early, and a zero in the third argument sends nothing at all.
    EXPECT_FALSE(SendsFullPositionPacket(kOwner, 9, 10, 0, 2, 0));
    EXPECT_FALSE(SendsFullPositionPacket(kOwner, 10, 0, 0, 2, 0));
    // 0 and 2 are far enough apart, 1 and 2 are not. For the extreme pair below, the difference
    // does not fit in 32 bits, so a plain int subtraction would overflow.
    EXPECT_FALSE(SendsFullPositionPacket(kOwner, 10, 10, 1, 2, 0));
    EXPECT_FALSE(SendsFullPositionPacket(kOwner, 10, 10, INT32_MAX, INT32_MIN, 0));
    EXPECT_TRUE(SendsFullPositionPacket(kFollower, 10, 10, 0, 2, 0));
    EXPECT_FALSE(SendsFullPositionPacket(kNone, 10, 10, 0, 2, 0));

    // The owner needs no flag and the follower does. Without a role the flag does not help.
    EXPECT_TRUE(WakesAroundOthers(kOwner, false));
    EXPECT_TRUE(WakesAroundOthers(kFollower, true));
    EXPECT_FALSE(WakesAroundOthers(kFollower, false));
    EXPECT_FALSE(WakesAroundOthers(kNone, true));

    // Every refusal below differs from this call in a single argument.
    EXPECT_TRUE(LoneGuestSwitchesOff(true, true, false, 0, 1));
    EXPECT_FALSE(LoneGuestSwitchesOff(true, true, true, 0, 1));
    EXPECT_FALSE(LoneGuestSwitchesOff(true, true, false, 1, 1));
    EXPECT_FALSE(LoneGuestSwitchesOff(true, true, false, 0, 0));
    EXPECT_FALSE(LoneGuestSwitchesOff(false, true, false, 0, 1));
    // With both arguments true the switch stays as it is; one of them turning false is enough to
    // switch back on.
    EXPECT_FALSE(LoneGuestSwitchesBackOn(true, true));
    EXPECT_TRUE(LoneGuestSwitchesBackOn(true, false));
    EXPECT_TRUE(LoneGuestSwitchesBackOn(false, true));

    // The states are mirrored: an owner turns 6 into 3 and a follower 3 into 6. A state that
    // already fits the role, or any other one tried here, gives no value, so nothing needs to be
    // written.
    EXPECT_EQ(EnemySyncState(kOwner, 6), 3);
    EXPECT_EQ(EnemySyncState(kOwner, 3), std::nullopt);
    EXPECT_EQ(EnemySyncState(kOwner, 5), std::nullopt);
    EXPECT_EQ(EnemySyncState(kFollower, 3), 6);
    EXPECT_EQ(EnemySyncState(kNone, 3), std::nullopt);
    // A hit moves only a follower's enemy, and only from 3 to 6.
    EXPECT_EQ(EnemyHitState(kFollower, 3), 6);
    EXPECT_EQ(EnemyHitState(kFollower, 6), std::nullopt);
    EXPECT_EQ(EnemyHitState(kOwner, 3), std::nullopt);

    // The lower health is held up to 1499 and let go at 1500. It has to be below the current
    // health, and an enemy already at 0 gets nothing, even for a value of -5.
    EXPECT_EQ(HeldOwnHitHp(100, 60, 1499), 60);
    EXPECT_EQ(HeldOwnHitHp(100, 60, 1500), std::nullopt);
    EXPECT_EQ(HeldOwnHitHp(100, 100, 0), std::nullopt);
    EXPECT_EQ(HeldOwnHitHp(0, -5, 0), std::nullopt);

    EXPECT_EQ(HitNewsHp(kFollower, 100, 1000, 1, 3), std::nullopt); // 334 is not below 100
    // The news is scaled to the local maximum and rounded up: 1 of 3 on 1000 is 333.3, so 334.
    // Rounding up keeps a living enemy above zero, while a true 0 stays 0 as in the next line.
    EXPECT_EQ(HitNewsHp(kFollower, 500, 1000, 1, 3), 334);
    EXPECT_EQ(HitNewsHp(kFollower, 500, 1000, 0, 3), 0);
    EXPECT_EQ(HitNewsHp(kFollower, 500, 1000, 9, 3), std::nullopt); // capped at the maximum
    // The product of the two numbers needs about 62 bits, so it has to be formed in 64 bits before
    // the division.
    EXPECT_EQ(HitNewsHp(kFollower, INT32_MAX, INT32_MAX, INT32_MAX - 1, INT32_MAX), INT32_MAX - 1);
    // No news comes from a negative health, for an enemy already at 0, from a maximum of 0, which
    // would be a division by zero, or for the owner.
    EXPECT_EQ(HitNewsHp(kFollower, 500, 1000, -1, 3), std::nullopt);
    EXPECT_EQ(HitNewsHp(kFollower, 0, 1000, 1, 3), std::nullopt);
    EXPECT_EQ(HitNewsHp(kFollower, 500, 1000, 1, 0), std::nullopt);
    EXPECT_EQ(HitNewsHp(kOwner, 500, 1000, 1, 3), std::nullopt);

    // The last field is the epoch. At epoch 1 there is no health to take over; at epoch 2 there
    // is.
    EXPECT_FALSE(TakesOverEnemyHp({1, "a", 1}));
    EXPECT_TRUE(TakesOverEnemyHp({1, "a", 2}));

    // The three intervals are shorter with a role than without one: the game's own way gets the
    // slower 0.25, 3 and 5 seconds.
    EXPECT_DOUBLE_EQ(PositionRoundSeconds(kOwner), 0.1);
    EXPECT_DOUBLE_EQ(PositionRoundSeconds(kNone), 0.25);
    EXPECT_DOUBLE_EQ(HandOutSeconds(kFollower), 0.25);
    EXPECT_DOUBLE_EQ(HandOutSeconds(kNone), 3.0);
    EXPECT_DOUBLE_EQ(NearListSeconds(kOwner), 0.25);
    EXPECT_DOUBLE_EQ(NearListSeconds(kNone), 5.0);

    // Exactly 0.75 is still no jump. The value is exact as a float, so the comparison at the limit
    // is reliable.
    EXPECT_FALSE(EnemyJumped({0, 0, 0}, {0.75f, 0, 0}));
    EXPECT_TRUE(EnemyJumped({0, 0, 0}, {0.76f, 0, 0}));
}

// Runs each packet type through all three roles, since one type can go out, be redirected to the
// owner or be held depending on the role.
TEST(EnemyRoles, PacketsGoOutByRole) {
    using enum EnemyPacketWay;
    struct Case {
        u32 type;
        EnemyPacketWay owner, follower, none;
    };
    // Types 5, 41 and 54 differ only for a follower, who sends them to the owner. Types 21, 22 and
    // 23 differ in who is held back: 21 passes without a role where 22 does not, and 23 goes out
    // from the owner alone. Types without a rule, up to the highest number, go out as usual.
    for (const Case& c : {Case{5, Own, ToOwner, Own}, Case{41, Own, ToOwner, Own}, Case{54, Own, ToOwner, Own},
                          Case{21, Held, ToOwner, Own}, Case{22, Held, ToOwner, Held}, Case{23, Own, Held, Held},
                          Case{0, Own, Own, Own}, Case{6, Own, Own, Own}, Case{0xFFFFFFFF, Own, Own, Own}}) {
        EXPECT_EQ(EnemyPacketOut(c.type, kOwner), c.owner) << c.type;
        EXPECT_EQ(EnemyPacketOut(c.type, kFollower), c.follower) << c.type;
        EXPECT_EQ(EnemyPacketOut(c.type, kNone), c.none) << c.type;
    }
}

TEST(EnemyRoles, RoleLog) {
    const EnemyOwnerEntry entry{0x18010000, "a1b2", 3};
    // The log remembers what it last reported and gives a text only when the role, map or epoch is
    // new. It starts without a role, so the first call has nothing to tell.
    EnemyRoleLog log;
    EXPECT_EQ(log.Change(kNone, 0, nullptr), std::nullopt);
    EXPECT_EQ(log.Change(kOwner, 0x18010000, &entry), "enemy owner: this game runs map 0x18010000's enemies (epoch 3)");
    EXPECT_EQ(log.Change(kOwner, 0x18010000, &entry), std::nullopt);
    // Only the epoch differs from the entry above, and that is enough for a new line.
    const EnemyOwnerEntry later{0x18010000, "a1b2", 4};
    EXPECT_EQ(log.Change(kOwner, 0x18010000, &later), "enemy owner: this game runs map 0x18010000's enemies (epoch 4)");
    // The map in the text is the one passed in, not the one in the entry, which still says
    // 0x18010000.
    EXPECT_EQ(log.Change(kFollower, 0x15000000, &entry), "enemy owner: this game follows a1b2 on map 0x15000000 (epoch 3)");
    // Without an entry the owner is shown as a question mark and the epoch as 0.
    EXPECT_EQ(log.Change(kFollower, 0x15000000, nullptr), "enemy owner: this game follows ? on map 0x15000000 (epoch 0)");
    EXPECT_EQ(log.Change(kNone, 0, nullptr), "enemy owner: none (the game's own way)");

    // A fresh log reports an owner at once, also without an entry.
    EnemyRoleLog first_owner;
    EXPECT_EQ(first_owner.Change(kOwner, 0x1, nullptr), "enemy owner: this game runs map 0x1's enemies (epoch 0)");
}

WakeGroups Groups(std::initializer_list<std::pair<std::size_t, u32>> words) {
    // Only the named words are set, so a test states just the bits it cares about. Words 0 to 7, 8
    // to 15 and 16 to 23 form three sets.
    WakeGroups groups;
    for (const auto& [index, value] : words) {
        groups.words[index] = value;
    }
    return groups;
}

TEST(EnemyRoles, WakeGroupsMergeWhenSharedWithTheOwner) {
    // Own and owner share bit 0 of word 0, which is the condition for taking in the groups of
    // others.
    const WakeGroups own = Groups({{0, 0x1}, {16, 0x1}});
    const WakeGroups owner = Groups({{0, 0x3}});
    // Has a bit in each of the three sets, so the merge is seen to reach all of them.
    const WakeGroups valid = Groups({{1, 0x10}, {17, 0x20}, {9, 0x40}});
    // A first set of nothing but ones marks groups that must not be merged; otherwise they would
    // switch on every bit there.
    WakeGroups all_ones_first = Groups({{16, 0x1}, {23, 0x80}});
    for (std::size_t i = 0; i < 8; ++i) {
        all_ones_first.words[i] = 0xFFFFFFFF;
    }
    // Its third set is empty, which also keeps it out of the merge.
    const WakeGroups zero_third = Groups({{0, 0x8}});

    // Only the bits of the valid groups are added. The owner's own extra bit 0x2 is not taken over
    // either: the owner decides whether to merge, not what.
    WakeGroups merged = own;
    merged.words[1] = 0x10;
    merged.words[17] = 0x20;
    merged.words[9] = 0x40;
    EXPECT_EQ(WithOthersGroups(own, owner, std::vector<WakeGroups>{valid, all_ones_first, zero_third}), merged);
    EXPECT_EQ(WithOthersGroups(own, owner, std::vector<WakeGroups>{all_ones_first}), own);
    // The owner has bits in the first and third sets, but none at the same place as an own bit, so
    // even valid groups are ignored.
    EXPECT_EQ(WithOthersGroups(own, Groups({{0, 0x2}, {20, 0x1}}), std::vector<WakeGroups>{valid}), own);
    // A shared bit in the middle set counts too.
    EXPECT_EQ(WithOthersGroups(Groups({{0, 1}, {12, 4}, {16, 1}}), Groups({{12, 4}}), std::vector<WakeGroups>{valid})
                  .words[1],
              0x10u);
}

TEST(EnemyRoles, PositionRates) {
    const std::map<u32, u32> counts{{1, 30}, {2, 5}, {3, 30}};
    // An item pairs the id to print with the key of its count. Key 9 has no count and is shown
    // with a rate of 0.0 instead of being left out.
    const std::vector<std::pair<u32, u32>> items{{0x10, 2}, {0x2a, 1}, {0x3b, 9}, {0x4c, 3}};
    // The highest rate comes first: 30 in 10 seconds is 3.0 and 5 is 0.5.
    EXPECT_EQ(PositionRatesText(counts, items, 10.0), "2a 3.0, 4c 3.0, 10 0.5, 3b 0.0");
    // No elapsed time, or a negative one, gives no rates, which also avoids dividing by zero.
    EXPECT_EQ(PositionRatesText(counts, items, 0.0), "none");
    EXPECT_EQ(PositionRatesText(counts, items, -1.0), "none");
    EXPECT_EQ(PositionRatesText(counts, {}, 10.0), "none");
}

// ---- hand-out filtering -----------------------------------------------------------

std::vector<u8> HandOutPacket(u32 n, std::vector<u32> entries, std::size_t size = SIZE_MAX) {
    // Builds a count followed by the entries, 32 bits each. The count is written as given and not
    // checked against the entries, so tests can make packets that contradict themselves. The size
    // cuts the finished bytes, and SIZE_MAX leaves them alone.
    std::vector<u8> packet;
    const auto put = [&](u32 value) {
        // Lowest byte first.
        for (int i = 0; i < 4; ++i) {
            packet.push_back(static_cast<u8>(value >> (8 * i)));
        }
    };
    put(n);
    for (const u32 entry : entries) {
        put(entry);
    }
    if (size != SIZE_MAX) {
        packet.resize(size);
    }
    return packet;
}

TEST(EnemyHandOut, PacketIds) {
    // Only the low 16 bits are the id, so 0xAAAA0010 is 0x10. An id of 0xFFFF marks an empty entry
    // and is left out.
    EXPECT_EQ(HandOutIds(HandOutPacket(3, {0xAAAA0010, 0x0000FFFF, 0x00000020})), (std::vector<u32>{0x10, 0x20}));
    // 2048 is the largest count accepted. One more is refused altogether and not cut down,
    // although the bytes are present.
    EXPECT_TRUE(HandOutIds(HandOutPacket(2049, std::vector<u32>(2049, 1))).empty());
    EXPECT_EQ(HandOutIds(HandOutPacket(2048, std::vector<u32>(2048, 1))).size(), 2048u);
    // Two entries need 4 + 2 * 4 = 12 bytes. With 11 nothing is read, not even the first entry,
    // which is complete.
    EXPECT_TRUE(HandOutIds(HandOutPacket(2, {1, 2}, 11)).empty());
    EXPECT_EQ(HandOutIds(HandOutPacket(2, {1, 2, 3})), (std::vector<u32>{1, 2})); // bytes past n are not read
    EXPECT_TRUE(HandOutIds(HandOutPacket(0, {})).empty());
    // Three bytes cannot even hold the count.
    EXPECT_TRUE(HandOutIds(HandOutPacket(0, {}, 3)).empty());
    // Worked out in 32 bits, 4 + 4 * 0xFFFFFFFF wraps to 0 and any packet would seem long enough.
    EXPECT_TRUE(HandOutIds(HandOutPacket(0xFFFFFFFF, {1})).empty());
    EXPECT_TRUE(HandedOut(std::vector<u32>{4, 5}, 5));
    EXPECT_FALSE(HandedOut(std::vector<u32>{4, 5}, 6));
}

TEST(EnemyHandOut, Bosses) {
    const std::vector<BossHand> hands{{0x20, "a"}, {0x30, ""}, {0x40, "b"}, {0x50, "a"}};
    // A boss without a member, like 0x30, is kept from everyone.
    EXPECT_EQ(BossesKeptFrom(hands, "a"), (std::vector<u32>{0x30, 0x40}));
    EXPECT_EQ(BossesGivenTo(hands, "a"), (std::vector<u32>{0x20, 0x50}));
    EXPECT_EQ(BossesKeptFrom(hands, ""), (std::vector<u32>{0x20, 0x30, 0x40, 0x50}));
    // An empty member is given nothing, although boss 0x30 has an empty member too; plain string
    // equality would match them.
    EXPECT_TRUE(BossesGivenTo(hands, "").empty());

    struct Case {
        std::vector<u32> entries;
        std::vector<u32> bosses;
        std::vector<u32> placed;
    };
    // Missing bosses fill free entries from the front, then replace other enemies from the back.
    // With {0x10, 0x11} the first boss takes 0x11 and the second takes 0x10. A boss already listed
    // is recognised by its low 16 bits and stays put. The list never grows, so with {0x20} there
    // is no room for 0x30 and it is dropped.
    for (const Case& c : {
             Case{{0xFFFF, 0xFFFF, 0xFFFF}, {0x20, 0x30}, {0x20, 0x30, 0xFFFF}},
             Case{{0x10, 0x20}, {0x20, 0x30}, {0x30, 0x20}},
             Case{{0x20}, {0x20, 0x30}, {0x20}},
             Case{{}, {0x20}, {}},
             Case{{0x10, 0x11}, {0x20, 0x30}, {0x30, 0x20}}, // the second boss walks back over the first
             Case{{0x10, 0x5555FFFF}, {0x20}, {0x10, 0x20}},  // an empty handle with other bytes is no free entry
             Case{{0x12340020, 0x10}, {0x20}, {0x12340020, 0x10}},
         }) {
        EXPECT_EQ(GiveBosses(c.entries, c.bosses), c.placed);
    }
}

// Plays one member's hand-outs along a time line. The steps share one object and build on each
// other, so they cannot be reordered or run alone.
TEST(EnemyHandOut, SettleTimeline) {
    constexpr u32 A = 0x10, B = 0x20, C = 0x30, Boss = 0x40;
    // Stands in for a held entry, which keeps the list's length and the places of the other
    // entries unchanged.
    constexpr u32 H = kHandOutHeldEntry;
    HandOutSettle settle;
    struct Step {
        s64 at;
        std::vector<u32> entries;
        std::vector<u32> sent;
    };
    // A new entry has to be present for 1000 ms before it passes: C appears at 500 and goes out at
    // 1500. Leaving the list forgets it, so B, gone at 2000, starts afresh at 2400. The high bits
    // do not make B a new entry at 2500.
    for (const Step& s : {
             Step{0, {A, B}, {A, B}},             // the first hand-out passes whole
             Step{500, {A, B, C}, {A, B, H}},     // C is new: held
             Step{1000, {A, B, C}, {A, B, H}},    // seen 500 ms ago
             Step{1500, {A, B, C}, {A, B, C}},    // passes
             Step{2000, {A, C}, {A, C}},          // B left
             Step{2400, {A, B, C}, {A, H, C}},    // and is new again
             Step{2500, {A, B | 0x77770000, Boss}, {A, H, H}},
         }) {
        EXPECT_EQ(settle.Filter("m", s.entries, s.at, std::vector<u32>{Boss}), s.sent) << s.at;
    }
    const HandOutSettle::Member& member = settle.Members().at("m");
    // A boss named in the last argument is held without being recorded, so the time it spends in
    // the list does not count towards settling.
    EXPECT_FALSE(member.seen.contains(Boss));
    EXPECT_FALSE(member.passed.contains(Boss));
    // Still the time of its return, not of the later hand-out at 2500; refreshing it would keep
    // the entry held for ever.
    EXPECT_EQ(member.seen.at(B), 2400);

    // After 1001 ms of silence every entry passes at once.
    EXPECT_EQ(settle.Filter("m", std::vector<u32>{A, 0x50, 0x60}, 3501, {}), (std::vector<u32>{A, 0x50, 0x60}));
    // 1000 ms is no gap yet.
    EXPECT_EQ(settle.Filter("m", std::vector<u32>{A, 0x70}, 4501, {}), (std::vector<u32>{A, H}));
    // Each member settles apart; an empty hand-out does not start the settling.
    EXPECT_TRUE(settle.Filter("n", {}, 4501, {}).empty());
    // The empty hand-out 99 ms earlier did not count, so this is the member's first one and passes
    // whole.
    EXPECT_EQ(settle.Filter("n", std::vector<u32>{C}, 4600, {}), (std::vector<u32>{C}));
    // From here on the new entry A is held like any other.
    EXPECT_EQ(settle.Filter("n", std::vector<u32>{C, A}, 4700, {}), (std::vector<u32>{C, H}));
}

// ---- enemy places ------------------------------------------------------------------

TEST(EnemyPlaces, MovedPlaces) {
    // The places where the enemies were first seen, the reference for how far they have moved.
    const std::map<u32, std::array<float, 3>> first{{1, {0, 0, 0}}, {2, {0, 0, 0}}, {3, {5, 0, 0}}, {4, {0, 0, 0}}};
    const std::vector<EnemyPlace> places{
        {1, {1.0f, 0, 0}, 0.5f, false}, // exactly 1 m: not moved
        {2, {0, 0, 0}, 0, true},        // fighting where it was first seen
        {3, {0, 0, 0}, 0, false},       // 5 m
        {4, {0, 2, 0}, 0, false},       // 2 m
        {9, {50, 0, 0}, 0, true},       // never first seen
    };
    const auto moved = MovedEnemyPlaces(places, first);
    std::vector<u32> order;
    for (const EnemyPlace& place : moved) {
        order.push_back(place.enemy);
    }
    // The farthest comes first. Enemy 2 has moved 0 m and is in the list only because it is
    // fighting, so it comes last.
    EXPECT_EQ(order, (std::vector<u32>{3, 4, 2}));

    // 70 moved places give the 64 farthest, equals in their given order.
    std::map<u32, std::array<float, 3>> seen;
    std::vector<EnemyPlace> many;
    // The distances run from 2 to 36 m and each occurs twice, 35 indices apart, so both the limit
    // and the order of equals are tested.
    for (u32 i = 0; i < 70; ++i) {
        seen[i] = {0, 0, 0};
        many.push_back({i, {2.0f + static_cast<float>(i % 35), 0, 0}, 0, false});
    }
    const auto farthest = MovedEnemyPlaces(many, seen);
    ASSERT_EQ(farthest.size(), kMostMovedEnemyPlaces);
    // Enemies 34 and 69 are both 36 m away, and the one given first stays first.
    EXPECT_EQ(farthest[0].enemy, 34u);
    EXPECT_EQ(farthest[1].enemy, 69u);
    for (const EnemyPlace& place : farthest) {
        EXPECT_GE(place.position[0], 5.0f) << place.enemy; // the six nearest (2, 3 and 4 m) are left
    }
}

TEST(EnemyPlaces, NearestStandingPlayer) {
    const std::array<float, 3> spot{0, 0, 0};
    // The range ends just below 30 m: 30 is out and 29.9 is in.
    EXPECT_EQ(NearestStandingPlayer(spot, std::vector<PlayerSpot>{{{30, 0, 0}, true}}), std::nullopt);
    EXPECT_EQ(NearestStandingPlayer(spot, std::vector<PlayerSpot>{{{29.9f, 0, 0}, true}}), 0u);
    // The answer is an index into the list. Players 0 and 3 are nearer but not standing, and of
    // the two at 5 m the first one wins.
    EXPECT_EQ(NearestStandingPlayer(spot, std::vector<PlayerSpot>{{{1, 0, 0}, false}, {{0, 5, 0}, true},
                                                                  {{5, 0, 0}, true}, {{0, 0, 4}, false}}),
              1u);
    EXPECT_EQ(NearestStandingPlayer(spot, {}), std::nullopt);
}

TEST(EnemyPlaces, Book) {
    EnemyPlacesBook book;
    const std::vector<EnemyPlace> places{{1, {1, 2, 3}, 0.5f, true}};
    book.Heard(0x18010000, places, 1000);
    // Places are good for less than 10 seconds after they were heard: an age of 9999 ms still
    // counts, 10000 does not.
    EXPECT_EQ(book.Take(0x18010000, 10999), places);
    EXPECT_TRUE(book.Take(0x18010000, 11000).empty());
    EXPECT_TRUE(book.Take(0x15000000, 1000).empty());
    book.Heard(0x18010000, {}, 11000); // replaced
    EXPECT_TRUE(book.Take(0x18010000, 11000).empty());
    book.Heard(0x18010000, places, 12000);
    book.Heard(0x15000000, places, 12000);
    // Dropping one map leaves the places of the other in the book; Clear empties it for all maps.
    book.Drop(0x18010000);
    EXPECT_TRUE(book.Take(0x18010000, 12000).empty());
    EXPECT_EQ(book.Take(0x15000000, 12000), places);
    book.Clear();
    EXPECT_TRUE(book.Take(0x15000000, 12000).empty());
}

TEST(EnemyPlaces, OwnerHitCatchUp) {
    using Hit = OwnerHitCatchUp::Hit;
    OwnerHitCatchUp catch_up;
    // A hit is held back for 500 ms, counted from the first news about that enemy. The second news
    // replaces the health but not the time, so 80 is due at 500 and not at 900.
    catch_up.Heard(7, 90, 100, 0);
    catch_up.Heard(7, 80, 100, 400); // keeps its time
    catch_up.Heard(3, 50, 60, 100);
    EXPECT_TRUE(catch_up.Take(499).empty());
    EXPECT_EQ(catch_up.Take(500), (std::vector<Hit>{{7, 80, 100}}));
    // Enemy 7 is not given again, as taking a hit removes it. Enemy 3 was heard at 100 and is due
    // at 600.
    EXPECT_TRUE(catch_up.Take(599).empty());
    EXPECT_EQ(catch_up.Take(600), (std::vector<Hit>{{3, 50, 60}}));

    // Fills the store to its limit in descending order, 1000 down to 745, so the ascending order
    // of the result cannot come from the order of insertion.
    for (u32 enemy = 0; enemy < OwnerHitCatchUp::kMostEnemies; ++enemy) {
        catch_up.Heard(1000 - enemy, 1, 2, 1000);
    }
    catch_up.Heard(5000, 1, 2, 1000); // a 257th enemy is dropped
    catch_up.Heard(1000, 0, 2, 1200); // a stored one still takes news
    EXPECT_EQ(catch_up.Size(), 256u);
    // All were first heard at 1000 and are due together. That includes enemy 1000, whose later
    // news at 1200 changed its health but not its time.
    const auto taken = catch_up.Take(1500);
    ASSERT_EQ(taken.size(), 256u);
    EXPECT_EQ(taken.front().enemy, 745u); // ascending enemy order
    EXPECT_EQ(taken.back(), (Hit{1000, 0, 2}));
    catch_up.Heard(1, 1, 1, 0);
    catch_up.Clear();
    EXPECT_EQ(catch_up.Size(), 0u);
}

// ---- targets and the fight take-over ---------------------------------------------------

TEST(EnemyTargets, Nodes) {
    const std::vector<u32> players{0x100, 0x200};
    // A node counts when its second field is 1 and its handle belongs to a player in the list. A
    // node of type 7 counts only when the last argument is true; the cases use 0x87 and 7 to show
    // both sides.
    EXPECT_TRUE(HoldsLiveTarget(std::vector<TargetNodeView>{{0x81, 1, 0x100}}, players, false));
    EXPECT_FALSE(HoldsLiveTarget(std::vector<TargetNodeView>{{7, 1, 0x100}}, players, false));
    EXPECT_TRUE(HoldsLiveTarget(std::vector<TargetNodeView>{{0x87, 1, 0x200}}, players, true));
    // The first node has a wrong second field, the second a handle that is no player's. Neither
    // makes up for the other.
    EXPECT_FALSE(HoldsLiveTarget(std::vector<TargetNodeView>{{1, 2, 0x100}, {1, 1, 0x300}}, players, true));
    EXPECT_FALSE(HoldsLiveTarget({}, players, true));

    // Follows the same limits: type 7, a second field of 0 or a handle outside the list leaves the
    // node alone.
    EXPECT_TRUE(ForgetsTargetNode(0x81, 1, 0x100, players));
    EXPECT_FALSE(ForgetsTargetNode(7, 1, 0x100, players));
    EXPECT_FALSE(ForgetsTargetNode(1, 0, 0x100, players));
    EXPECT_FALSE(ForgetsGoneTargetNode(1, 1, 0x300, players));
    EXPECT_TRUE(ForgetsGoneTargetNode(1, 1, 0x200, players));

    EXPECT_TRUE(LivePlayerHandlesOf(std::nullopt, {}).empty());
    EXPECT_EQ(LivePlayerHandlesOf(5, {}), std::vector<u32>{5});
    // Only copies 1 and 6 qualify. Copy 2 has 0 in the second field, copy 3 has the third set and
    // copy 4 lacks the fourth.
    const std::vector<PlayerCopyView> copies{
        {1, 10, false, true}, {2, 0, false, true}, {3, 10, true, true}, {4, 10, false, false}, {6, 1, false, true}};
    // The copies keep their order and the own handle is added at the end.
    EXPECT_EQ(LivePlayerHandlesOf(5, copies), (std::vector<u32>{1, 6, 5}));
}

TEST(EnemyTargets, TakeoverAndOwnerGap) {
    TakeoverFights fights;
    EXPECT_TRUE(fights.Due(0).empty());
    fights.Start({0x10, 0x2a}, 1000);
    // The take-over lasts less than 15000 ms: one started at 1000 is still due at 15999 and over
    // at 16000. The first request is answered at once.
    EXPECT_EQ(fights.Due(15999), (std::vector<u32>{0x10, 0x2a}));
    // Starting again resets the pace too, or nothing would be due at 1000 after the answer at
    // 15999.
    fights.Start({0x10, 0x2a}, 1000);
    EXPECT_EQ(fights.Due(1000), (std::vector<u32>{0x10, 0x2a}));
    // Answers are at least 1000 ms apart: after 1000 the next one comes at 2000.
    EXPECT_TRUE(fights.Due(1999).empty());
    EXPECT_EQ(fights.Due(2000).size(), 2u);
    EXPECT_TRUE(fights.Due(16000).empty());
    // Starting without enemies leaves nothing to do.
    fights.Start({}, 20000);
    EXPECT_TRUE(fights.Due(20000).empty());

    OwnerGap gap;
    gap.Leave(0x18010000, {1, 2}, 1000);
    // The enemies of a map left behind are kept for less than 5000 ms: an age of 4999 gives them
    // back, 5000 below does not.
    EXPECT_EQ(gap.Back(0x18010000, 5999), (std::vector<u32>{1, 2}));
    EXPECT_TRUE(gap.Back(0x18010000, 6000).empty()); // taken out already
    gap.Leave(0x18010000, {1, 2}, 1000);
    EXPECT_TRUE(gap.Back(0x18010000, 6000).empty());
    gap.Leave(0x18010000, {1, 2}, 1000);
    EXPECT_TRUE(gap.Back(0x15000000, 1001).empty());
    EXPECT_TRUE(gap.Back(0x18010000, 1002).empty()); // forgotten by the other map
}

TEST(EnemyTargets, Texts) {
    EXPECT_EQ(EnemyHandlesText(std::vector<u32>{0x10, 0x2a}), "0x10 0x2a");
    EXPECT_EQ(EnemyHandlesText(std::vector<u32>{0}), "0x0");
    EXPECT_EQ(EnemyHandlesText({}), "none");

    // A candidate that nothing blocks. The cases start from it, so what they change is the only
    // reason for a block.
    const TargetCandidate free{6, true, true, 0, 4, false, 0, 0};
    // Works on a copy, so one case cannot leak into the next.
    const auto with = [&](auto&& change) {
        TargetCandidate c = free;
        change(c);
        return c;
    };
    struct Case {
        TargetCandidate candidate;
        std::string reason;
    };
    // Several cases carry two faults to fix which one is reported: state before built, built
    // before the AI list, the AI list before control, control before wake. In control, bit 0
    // disables and 0x2 is taken out before the rest is printed, so 0x6 reads "control 0x4". The
    // info fields count only when marked valid, and their 0x10 bit is reported before the dead
    // mark.
    for (const Case& c : {
             Case{free, ""},
             Case{with([](auto& c) { c.state = 5; c.built = false; }), "state 5 (not 6)"},
             Case{with([](auto& c) { c.built = false; c.in_ai_list = false; }), "not built"},
             Case{with([](auto& c) { c.in_ai_list = false; c.control = 1; }), "not in the AI list"},
             Case{with([](auto& c) { c.control = 0x7; }), "disabled"},
             Case{with([](auto& c) { c.control = 0x6; }), "control 0x4"},
             Case{with([](auto& c) { c.control = 0x2; c.wake = 3; }), "control 0x2 without info bit 0"},
             Case{with([](auto& c) { c.control = 0x2; c.info_18 = 1; }), "control 0x2 without info bit 0"},
             Case{with([](auto& c) { c.wake = 3; }), "wake 3 (not 4)"},
             Case{with([](auto& c) { c.info_0d = 0x10; }), ""},
             Case{with([](auto& c) { c.info_valid = true; c.info_0d = 0x10; c.info_18 = 1; }), "info 0xd bit 0x10"},
             Case{with([](auto& c) { c.control = 0x2; c.info_valid = true; c.info_18 = 1; }),
                  "marked dead (info 0x18 bit 0)"},
             Case{with([](auto& c) { c.control = 0x2; c.info_valid = true; c.info_18 = 1; c.info_0d = 0x10; }),
                  "info 0xd bit 0x10"},
         }) {
        // An empty text means that the candidate is not blocked.
        EXPECT_EQ(TargetCandidateBlock(c.candidate), c.reason) << c.reason;
    }
}

} // namespace
