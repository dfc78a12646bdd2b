// The party on the game's HUD and around the bodies: boss runners, claims,
// gauges and the bullet tally; downed bodies, their teams, death marks,
// vouching members and packet takers; the party panel with its list entries,
// prompts, nameplates and the game's string records (UTF-16 made by iconv);
// the tag and prompt records byte for byte against their templates.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_rules/vitals_rows.h"
#include "model/rules/boss_runner.h"
#include "model/rules/downed_bodies.h"
#include "model/rules/hud_records.h"
#include "model/rules/map_boards.h"
#include "model/rules/party_panel.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
namespace party_hud_test {

using namespace Core::Quillmoor;
using QmTest::Row;
using Point = std::array<float, 3>;

// The row is taken by value and handed back, so a case table can add claims to a fresh Row inside
// an initializer list.
MemberVitals Claiming(MemberVitals row, std::vector<u32> claims) {
    row.boss_claims = std::move(claims);
    return row;
}

// Cases use kMap + 1 for a member that is elsewhere and map 0 for no map at all.
constexpr u32 kMap = 0x18010000;
constexpr u32 kBoss = 0x1234;

// ---- boss runner ----------------------------------------------------------------

struct RunnerCase {
    // Printed with a failed check, since the cases share one loop.
    const char* what;
    std::vector<MemberVitals> rows;
    // The name of this game's own member. It may be empty or match no row.
    std::string own;
    // An empty name covers two outcomes: this game runs the boss itself, or nobody is picked.
    std::string runner;
};

// The rules apply in order. Claims by members on the map who are up or down come first. Then this
// game takes the boss when its own member is within 45 m, even with another member nearer. Last
// comes the nearest member who is up within 25 m. Distances less than half a metre apart count as
// equal: 10.0 against 10.4 goes to the smaller name, 10.0 against 10.6 to the nearer member.
TEST(BossRunnerPick, ClaimsThenThisGameNearThenTheNearestMemberUp) {
    const Point boss{0, 0, 0};
    const RunnerCase cases[] = {
        {"two claimants, the smaller name runs",
         {Claiming(Row("kim", kMap, Vital::Up), {kBoss}), Claiming(Row("ada", kMap, Vital::Up), {kBoss})},
         "me",
         "ada"},
        {"this game claims too",
         {Claiming(Row("kim", kMap, Vital::Up), {kBoss}), Claiming(Row("ada", kMap, Vital::Up), {kBoss}),
          Claiming(Row("me", kMap, Vital::Up, {500, 0, 0}), {kBoss})},
         "me",
         ""},
        {"a prefix sorts first", {Claiming(Row("adam", kMap, Vital::Up), {kBoss}), Claiming(Row("ad", kMap, Vital::Down), {kBoss})}, "", "ad"},
        {"a claim on another map or by a dead member does not count",
         {Claiming(Row("kim", kMap + 1, Vital::Up), {kBoss}), Claiming(Row("bo", kMap, Vital::Dead), {kBoss}),
          Row("zed", kMap, Vital::Up, {5, 0, 0})},
         "me",
         "zed"},
        {"this game 44 m away", {Row("me", kMap, Vital::Up, {44, 0, 0}), Row("bo", kMap, Vital::Up, {20, 0, 0})}, "me", ""},
        {"this game 46 m away", {Row("me", kMap, Vital::Up, {46, 0, 0}), Row("bo", kMap, Vital::Up, {20, 0, 0})}, "me", "bo"},
        {"this game down within 45 m", {Row("me", kMap, Vital::Down, {0, 30, 0}), Row("bo", kMap, Vital::Up, {1, 0, 0})}, "me", ""},
        {"within half a metre the smaller name",
         {Row("me", kMap, Vital::Up, {900, 0, 0}), Row("x", kMap, Vital::Up, {10.0f, 0, 0}),
          Row("a", kMap, Vital::Up, {0, 10.4f, 0})},
         "me",
         "a"},
        {"past half a metre the nearer",
         {Row("me", kMap, Vital::Up, {900, 0, 0}), Row("x", kMap, Vital::Up, {10.0f, 0, 0}),
          Row("a", kMap, Vital::Up, {0, 10.6f, 0})},
         "me",
         "x"},
        {"a downed member is never picked by distance", {Row("d", kMap, Vital::Down, {1, 0, 0})}, "me", ""},
        {"nobody within 25 m", {Row("far", kMap, Vital::Up, {25.1f, 0, 0})}, "me", ""},
        {"no rows", {}, "me", ""},
    };
    for (const RunnerCase& c : cases) {
        BossRunnerPick pick;
        // A leftover name shows that Tick overwrites the stored runner even when its answer is
        // empty.
        pick.runner = "stale";
        EXPECT_EQ(pick.Tick(kMap, kBoss, boss, c.rows, c.own), c.runner) << c.what;
        EXPECT_EQ(pick.runner, c.runner) << c.what;
    }
}

TEST(BossRunnerPick, ClaimsBossAndClaimsLast2000Ms) {
    // The first argument is the picked runner and the second this game's member. A named runner
    // settles it: this member claims whatever the flags say, and another name refuses even at
    // distance 0.
    EXPECT_TRUE(ClaimsBoss("me", "me", false, false, 100));
    EXPECT_FALSE(ClaimsBoss("bo", "me", true, true, 0));
    EXPECT_FALSE(ClaimsBoss("bo", "", true, true, 0));
    // With no runner the first flag is required. The distance must then be within the limit, which
    // 45 meets and 60 does not, unless the second flag lifts it.
    EXPECT_FALSE(ClaimsBoss("", "me", true, false, 60));
    EXPECT_TRUE(ClaimsBoss("", "me", true, true, 60));
    EXPECT_TRUE(ClaimsBoss("", "me", true, false, 45));
    EXPECT_FALSE(ClaimsBoss("", "me", false, true, 10));

    BossClaims claims;
    claims.Ran(9, 0);
    claims.Ran(3, 500);
    // Boss 9 is exactly 2000 ms old here and still counts; one millisecond later it is gone. The
    // list is in ascending order, not in the order of the runs.
    EXPECT_EQ(claims.Current(2000), (std::vector<u32>{3, 9}));
    EXPECT_EQ(claims.Current(2001), (std::vector<u32>{3}));
    claims.Ran(3, 2400); // a new run renews the claim
    EXPECT_EQ(claims.Current(4400), (std::vector<u32>{3}));
    EXPECT_TRUE(claims.Current(4401).empty());

    // A given number decides alone: 1 hands out the boss and 2 does not, whatever the flag says.
    // Without a number the flag decides.
    EXPECT_TRUE(HandsOutBoss(1, false));
    EXPECT_FALSE(HandsOutBoss(2, true));
    EXPECT_TRUE(HandsOutBoss(std::nullopt, true));
    EXPECT_FALSE(HandsOutBoss(std::nullopt, false));
}

// Builds gauge slots of 20 bytes with the handle at offset 4 of each slot.
std::vector<u8> GaugeRecord(std::size_t size, std::vector<s32> handles) {
    std::vector<u8> record(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte gets its own value, so a byte that was wrongly cleared or moved shows up in a
        // comparison.
        record[i] = static_cast<u8>(0x40 + i);
    }
    // Only the first 8 bytes of a slot have to fit for its handle to be written. In a 39-byte
    // record slot 1 therefore gets a handle (20 + 8 = 28) although the slot itself is cut short.
    for (std::size_t slot = 0; slot < handles.size() && slot * 20 + 8 <= size; ++slot) {
        std::memcpy(record.data() + slot * 20 + 4, &handles[slot], 4);
    }
    return record;
}

TEST(BossGauges, WholeSlotsOnly) {
    std::vector<u8> short_record = GaugeRecord(39, {0x111, 0x222});
    const std::vector<u8> before = short_record;
    // Two slots need 40 bytes. At 39 the second one is neither reported nor cleared, although its
    // handle 0x222 is in the record.
    EXPECT_EQ(ClearBossGauges(short_record), (std::vector<u32>{0x111}));
    for (std::size_t i = 0; i < 39; ++i) {
        // Clearing sets bytes 0 to 7 of a slot to 0xFF, which turns the handle at 4 to 7 into -1,
        // and zeroes bytes 8 to 16.
        const u8 want = i < 8 ? 0xFF : i <= 16 ? 0 : before[i];
        EXPECT_EQ(short_record[i], want) << i;
    }

    // Only -1 marks a free slot. 0x80000001 is negative as a signed number too, but it is a real
    // handle and comes back unsigned.
    std::vector<u8> full = GaugeRecord(60, {-1, 0x222, static_cast<s32>(0x80000001)});
    EXPECT_EQ(ClearBossGauges(full), (std::vector<u32>{0x222, 0x80000001u}));
    EXPECT_TRUE(BossGaugesUp(full).empty());
    EXPECT_EQ(full[57], 0x40 + 57); // bytes 17..19 of a slot are not touched

    std::vector<u8> four = GaugeRecord(80, {1, 2, -1, 4});
    // Reading covers the fourth slot, while clearing stops after three, so the two calls can
    // disagree on an 80-byte record.
    EXPECT_EQ(BossGaugesUp(four), (std::vector<u32>{1, 2, 4}));
    std::vector<u8> longer = GaugeRecord(80, {1, 2, 3, 4});
    EXPECT_EQ(ClearBossGauges(longer), (std::vector<u32>{1, 2, 3})); // no fourth slot cleared
    EXPECT_EQ(BossGaugesUp(longer), (std::vector<u32>{4}));
}

TEST(BulletTally, MostCountedFirstThenTheMoreClause) {
    BulletTally tally;
    EXPECT_EQ(tally.TakeSummary(8), "none");
    for (u32 key = 0; key < 10; ++key) {
        // Owner 0x100 + key gets key + 1 bullets, so the ten counts run from 1 to 10 and none are
        // equal.
        for (u32 n = 0; n <= key; ++n) {
            tally.Add(0x100 + key, static_cast<s32>(key) - 5);
        }
    }
    // The closing clause counts kinds left out, not bullets: owners 0x101 and 0x100 are two kinds
    // with three bullets between them.
    EXPECT_EQ(tally.TakeSummary(8), "4 x10 from 0x109, 3 x9 from 0x108, 2 x8 from 0x107, 1 x7 from 0x106, "
                                    "0 x6 from 0x105, -1 x5 from 0x104, -2 x4 from 0x103, -3 x3 from 0x102, and 2 more");
    EXPECT_EQ(tally.TakeSummary(8), "none"); // the summary empties it

    // Equal counts keep key order: owner unsigned, then bullet signed.
    tally.Add(0x80000000u, 1);
    tally.Add(1, 5);
    tally.Add(1, -2);
    EXPECT_EQ(tally.TakeSummary(3), "-2 x1 from 0x1, 5 x1 from 0x1, 1 x1 from 0x80000000");
    tally.Add(7, 7);
    // With a limit of 0 nothing comes before the clause, so the text begins with its comma.
    EXPECT_EQ(tally.TakeSummary(0), ", and 1 more");
}

// ---- downed bodies ---------------------------------------------------------------

MemberVitals Down(std::string member, Point position, u32 down_number) {
    return Row(std::move(member), kMap, Vital::Down, position, down_number);
}

// The picker remembers its picks between calls, so the order of the Pick calls here matters: each
// one starts from what the previous one stored.
TEST(DownedBodyPicker, KeepsABodyWithin4AndRedoesThePickPastIt) {
    DownedBodyPicker picker;
    const std::vector<MemberVitals> rows{Down("d", {0, 0, 0}, 3), Row("s", kMap, Vital::Up, {6, 0, 0}),
                                         Row("me", kMap, Vital::Up, {0, 0, 0})};
    // A pick holds the member, its down number and the body. Body 7 is 1 from d and 5 from s, so d
    // gets it; the own member's row takes no part.
    EXPECT_EQ(picker.Pick(rows, "me", kMap, std::vector<BodyPosition>{{7, {1, 0, 0}}}),
              (std::vector<DownedBodyPick>{{"d", 3, 7}}));

    // The body moved 3.9 from the reported position: the pick stays, even with
    // the standing member nearer to it now.
    EXPECT_EQ(picker.Pick(rows, "me", kMap, std::vector<BodyPosition>{{7, {3.9f, 0, 0}}}),
              (std::vector<DownedBodyPick>{{"d", 3, 7}}));
    // At 4.1 the pick is redone: the standing member 1.9 away claims the body.
    const auto redone = picker.Pick(rows, "me", kMap, std::vector<BodyPosition>{{7, {4.1f, 0, 0}}});
    // Nothing is left for d, and the stored pick goes as well, so the next call starts afresh.
    EXPECT_TRUE(redone.empty());
    EXPECT_TRUE(picker.picks.empty());

    // A new down number starts a new pick.
    std::vector<MemberVitals> again = rows;
    again[0].down_number = 4;
    // Sets a stored pick by hand that belongs to down 3, while the row now says 4.
    picker.picks = {{"d", 3, 7}};
    // Body 7 is chosen anew because it is 1 away and body 9 is 3 away. The result carries the new
    // down number.
    EXPECT_EQ(picker.Pick(again, "me", kMap, std::vector<BodyPosition>{{9, {0, 0, 3}}, {7, {0, 0, 1}}}),
              (std::vector<DownedBodyPick>{{"d", 4, 7}}));
}

TEST(DownedBodyPicker, NearestClaimsAndMapZeroGathersNothing) {
    DownedBodyPicker picker;
    const std::vector<BodyPosition> one{{5, {0, 0, 0}}};
    // Both downed members want the only body. The one 2 away wins over the one 3 away, who gets no
    // entry at all.
    EXPECT_EQ(picker.Pick(std::vector<MemberVitals>{Down("far", {3, 0, 0}, 1), Down("near", {0, 2, 0}, 1)}, "me", kMap,
                          one),
              (std::vector<DownedBodyPick>{{"near", 1, 5}}));
    // A standing member nearer than the downed one claims the body; one farther does not.
    EXPECT_TRUE(picker.Pick(std::vector<MemberVitals>{Down("d", {3, 0, 0}, 1), Row("s", kMap, Vital::Spectate, {0, 2, 0})},
                            "me", kMap, one)
                    .empty());
    EXPECT_EQ(picker.Pick(std::vector<MemberVitals>{Down("d", {3, 0, 0}, 1), Row("s", kMap, Vital::Spectate, {10, 0, 0})},
                          "me", kMap, one),
              (std::vector<DownedBodyPick>{{"d", 1, 5}}));
    // Two bodies: the standing member takes the nearer, the downed one the other.
    EXPECT_EQ(picker.Pick(std::vector<MemberVitals>{Down("d", {0, 0, 0}, 1), Row("s", kMap, Vital::Dead, {0, 0, 1})},
                          "me", kMap, std::vector<BodyPosition>{{1, {0, 0, 0.9f}}, {2, {0, 0, -0.5f}}}),
              (std::vector<DownedBodyPick>{{"d", 1, 2}}));
    // Rows of vital 0, other maps and this member are skipped; map 0 gathers nothing.
    MemberVitals off = Down("off", {0, 0, 0}, 1);
    // This member stands exactly on the body, so only its vital keeps it from being picked.
    off.vital = Vital::Off;
    EXPECT_TRUE(picker.Pick(std::vector<MemberVitals>{off, Down("me", {0, 0, 0}, 1)}, "me", kMap, one).empty());
    EXPECT_TRUE(picker.Pick(std::vector<MemberVitals>{Down("d", {0, 0, 0}, 1)}, "me", 0, one).empty());
    EXPECT_TRUE(picker.Pick(std::vector<MemberVitals>{Down("d", {0, 0, 0}, 1)}, "me", kMap + 1, one).empty());
}

// Tick gets the downed bodies with their teams, all bodies with their teams, the bodies to force
// and whether members are elsewhere. It returns only the changes to make.
TEST(DownedTeams, MovesDownedBodiesAndRestoresThemOnlyFromTeam21) {
    DownedTeams teams;
    // Body 1 moves from 4 to 21. Body 2 stays because team 6 is left alone, body 3 already has 21,
    // and body 9 is not down.
    EXPECT_EQ(teams.Tick({{1, 4}, {2, 6}, {3, 21}}, {{1, 4}, {2, 6}, {3, 21}, {9, 4}}, std::vector<u32>{}, false),
              (std::vector<CopyTeam>{{1, 21}}));
    // Body 3 is saved although it needed no change, and body 2 is not saved because it was not
    // moved.
    EXPECT_EQ(teams.saved, (std::vector<CopyTeam>{{1, 4}, {3, 21}}));
    // Both got up; 1 still has team 21 and is restored, 3 was changed by
    // something else in the meantime and is only forgotten.
    EXPECT_EQ(teams.Tick({}, {{1, 21}, {3, 5}}, std::vector<u32>{}, false), (std::vector<CopyTeam>{{1, 4}}));
    EXPECT_TRUE(teams.saved.empty());

    // Members elsewhere: their saved bodies are dropped, and forced ones move.
    teams.Tick({{4, 2}}, {{4, 2}}, std::vector<u32>{}, false);
    // Of the forced bodies only 5 changes: 4 and 7 already have team 21, and 6 is on team 6.
    EXPECT_EQ(teams.Tick({{4, 21}}, {{4, 21}, {5, 3}, {6, 6}, {7, 21}}, std::vector<u32>{4, 5, 6, 7}, true),
              (std::vector<CopyTeam>{{5, 21}}));
    // Forced moves are not saved, so there is no old team to go back to for them.
    EXPECT_TRUE(teams.saved.empty());
}

TEST(StaleDeathMarks, ClearedAfter3000MsOfStandingWithTheMark) {
    StaleDeathMarks marks;
    const StaleDeathMarks::Body up{7, true, false, false, false};
    StaleDeathMarks::Body dying = up;
    dying.dying = true;
    EXPECT_TRUE(marks.Tick(std::vector{up}, 1000).empty());
    // 2999 ms after the first sight is too early. At 4000 the full 3000 ms have passed, and the
    // limit itself counts.
    EXPECT_TRUE(marks.Tick(std::vector{up}, 3999).empty());
    EXPECT_EQ(marks.Tick(std::vector{up}, 4000), (std::vector<u32>{7}));

    StaleDeathMarks restarted;
    restarted.Tick(std::vector{up}, 0);
    restarted.Tick(std::vector{dying}, 1500); // dying in between: the timer starts over
    // Without the restart the body would be due now, 3000 ms after its first sight. The timer
    // instead runs from this call, so the body is due at 6000.
    EXPECT_TRUE(restarted.Tick(std::vector{up}, 3000).empty());
    EXPECT_TRUE(restarted.Tick(std::vector{up}, 5999).empty());
    EXPECT_EQ(restarted.Tick(std::vector{up}, 6000), (std::vector<u32>{7}));

    // Each of these bodies differs from the one above in a single flag, and that alone keeps it
    // off the list even after 10000 ms.
    for (StaleDeathMarks::Body kept : {StaleDeathMarks::Body{8, false, false, false, false},
                                       StaleDeathMarks::Body{8, true, false, true, false},
                                       StaleDeathMarks::Body{8, true, false, false, true}}) {
        // A new object for each body, because all three share the id 8 and would otherwise share a
        // timer.
        StaleDeathMarks m;
        m.Tick(std::vector{kept}, 0);
        EXPECT_TRUE(m.Tick(std::vector{kept}, 10000).empty());
    }
}

TEST(ShownOtherPlayers, EachMemberVouchesForItsNearestCopyWithin25) {
    using Copy = std::optional<Point>;
    // The order matters: a voucher is an index into these rows, so a is 0 and c is 3.
    const std::vector<MemberVitals> rows{Row("a", kMap, Vital::Up, {0, 0, 0}), Row("me", kMap, Vital::Up, {0, 0, 0}),
                                         Row("b", kMap + 1, Vital::Up, {0, 0, 0}),
                                         Row("c", kMap, Vital::Dead, {40, 0, 0})};
    // The copy without a value stands for one whose position is not known.
    const std::vector<Copy> copies{Point{3, 0, 0}, Point{1, 0, 0}, std::nullopt, Point{40, 25, 0},
                                   Point{40, 24.9f, 0}};
    const auto vouchers = VouchingMembers(copies, rows, "me", kMap);
    // Stops the test here if the size is wrong, because the lines below index the result.
    ASSERT_EQ(vouchers.size(), 5u);
    EXPECT_EQ(vouchers[0], std::nullopt); // a vouches for the nearer copy only
    EXPECT_EQ(vouchers[1], 0u);
    EXPECT_EQ(vouchers[2], std::nullopt);
    EXPECT_EQ(vouchers[3], std::nullopt);
    // A dead member vouches as well. c takes this copy at 24.9 rather than the one before it at
    // 25.
    EXPECT_EQ(vouchers[4], 3u);
    // The copy without a position is shown although nobody vouches for it.
    EXPECT_EQ(ShownOtherPlayers(copies, rows, "me", kMap), (std::vector<bool>{false, true, true, false, true}));
    // On map 0 nobody vouches, which leaves only the copy without a position.
    EXPECT_EQ(ShownOtherPlayers(copies, rows, "me", 0), (std::vector<bool>{false, false, true, false, false}));
    const std::vector<Copy> exactly_25{Point{25, 0, 0}};
    // 25 itself is still in reach, so the copy at 25 from c was hidden above because c had a
    // nearer one, not because of the distance.
    EXPECT_EQ(ShownOtherPlayers(exactly_25, rows, "me", kMap), (std::vector<bool>{true}));
}

TEST(StaleDuplicatePlayers, OnlyTheLatestCopyOfAMemberStays) {
    // Member 5 has copies at indexes 0, 1 and 5. Index 0 is older, and of the two with time 30 the
    // later index stays. Member 0 means no member, so its two copies are not duplicates of each
    // other.
    EXPECT_EQ(StaleDuplicatePlayers(std::vector<u64>{5, 5, 0, 0, 6, 5}, std::vector<s64>{10, 30, 1, 1, 7, 30}),
              (std::vector<bool>{true, true, false, false, false, false}));
}

// Takes gets the object, the member it reads and the time in ms. Of several objects reading one
// member, the one first seen last takes the packets.
TEST(MemberPacketTakers, TheNewerObjectTakesAMembersPackets) {
    MemberPacketTakers takers;
    EXPECT_TRUE(takers.Takes(0x1000, 42, 100));
    EXPECT_TRUE(takers.Takes(0x2000, 42, 500)); // newer
    EXPECT_FALSE(takers.Takes(0x1000, 42, 600));
    EXPECT_TRUE(takers.Takes(0x3000, 0, 600)); // no member: always takes

    MemberPacketTakers tie;
    EXPECT_TRUE(tie.Takes(0x2000, 7, 50));
    EXPECT_FALSE(tie.Takes(0x1000, 7, 50)); // seen first at the same ms, the larger address takes
    EXPECT_TRUE(tie.Takes(0x2000, 7, 50));

    // Another object unseen for more than 2000 ms is forgotten; an object
    // unseen that long, or reading another member, starts over.
    MemberPacketTakers gone;
    gone.Takes(0x1000, 9, 0);
    gone.Takes(0x2000, 9, 10);
    // 0x2000 was last seen 1990 ms ago, so it is still known and still the newer object.
    EXPECT_FALSE(gone.Takes(0x1000, 9, 2000));
    EXPECT_TRUE(gone.Takes(0x1000, 9, 2011)); // 0x2000 last seen 2001 ms ago
    ASSERT_EQ(gone.takers.size(), 1u);
    // The refused call at 2000 counted as a sight of 0x1000. Without it the gap since 0 would be
    // 2011 ms and the object would have started over.
    EXPECT_EQ(gone.takers[0].first_seen, 0);
    EXPECT_TRUE(gone.Takes(0x1000, 9, 4012));
    // 4012 is 2001 ms after the last call at 2011, so the first sight is set anew.
    EXPECT_EQ(gone.takers[0].first_seen, 4012);
    gone.Takes(0x1000, 10, 4013);
    EXPECT_EQ(gone.takers[0], (MemberPacketTakers::Taker{0x1000, 10, 4013, 4013}));
}

// ---- party panel -----------------------------------------------------------------

std::string Board(std::string_view online_id) {
    return BoardMemberOfOnlineId(online_id);
}

MemberVitals PanelRow(std::string online_id, Vital vital, s32 hp, s32 max_hp, u32 done = 0, u32 needed = 0,
                      u32 map = kMap) {
    // Every panel row stands at the same point, so reach depends on the vital, the map and the
    // position given to the panel.
    MemberVitals row = Row(Board(online_id), map, vital, {1, 2, 3});
    row.hp = hp;
    row.max_hp = max_hp;
    row.revive_done = done;
    row.revive_needed = needed;
    // Two different numbers, so that a swap of vials and bullets would show in the supply texts.
    row.vials = 3;
    row.bullets = 17;
    return row;
}

TEST(PartyPanel, MembersFromTheBoardWithTheMemberInReach) {
    MemberVitals off = PanelRow("Off", Vital::Off, 1, 1);
    MemberVitals far_down = PanelRow("Far", Vital::Down, 0, 100, 0, 0, kMap + 1);
    const std::vector<MemberVitals> rows{PanelRow("Me", Vital::Up, 5, 9), PanelRow("Ann", Vital::Up, 1, 1), off,
                                         PanelRow("Spec", Vital::Spectate, 0, 1), far_down,
                                         PanelRow("Bo", Vital::Dead, 0, 1), PanelRow("Dee", Vital::Down, 0, 1)};
    // The panel leaves out this game's own member and those who are off, which takes seven rows to
    // five: Ann, Spec, Far, Bo and Dee. The given point is 1 m from the rows.
    const PartyPanel panel = BuildPartyPanel(rows, Board("Me"), kMap, Point{1, 2, 4});
    ASSERT_EQ(panel.members.size(), 5u);
    EXPECT_EQ(panel.members[0].online_id, "Ann");
    EXPECT_EQ(panel.members[0].member, Board("Ann"));
    EXPECT_TRUE(panel.members[0].has_position);
    EXPECT_FALSE(panel.members[1].has_position); // spectating
    EXPECT_FALSE(panel.members[2].same_map);
    EXPECT_FALSE(panel.members[2].has_position);
    // Far is also down and comes earlier, but on another map, so the member in reach is Dee at
    // index 4.
    EXPECT_EQ(panel.reach, 4); // the fifth member keeps its index
    EXPECT_TRUE(PanelHasDowned(panel));
    EXPECT_EQ(PartyListEntries(panel)[3].member, Board("Bo"));

    // Without a position of its own this game has nobody in reach, which is -1 and not index 0.
    EXPECT_EQ(BuildPartyPanel(rows, Board("Me"), kMap, std::nullopt).reach, -1);
    MemberVitals bad = PanelRow("x", Vital::Up, 1, 1);
    bad.member = "2a";
    // A member text that cannot be turned back into an online id keeps its place in the panel with
    // an empty online id.
    EXPECT_EQ(BuildPartyPanel(std::vector{bad}, "", kMap, std::nullopt).members[0].online_id, "");
}

struct EntryCase {
    const char* what;
    Vital vital;
    s32 hp;
    s32 max_hp;
    u32 done;
    u32 needed;
    u32 map;
    // The expected results: the gauge value, its maximum and the style number.
    u32 value;
    u32 maximum;
    s32 style;
};

// For a downed member the gauge shows the revive percentage instead of hp, at least 1 and at most
// 100, on any map. 473 of 500 is 94.6 %, shown as 95. The style follows that number: 2 gives 5, 94
// gives 14 and 95 gives 15. For the others hp is held between 0 and the maximum, and a maximum of
// 0 becomes 1, so hp 3 shows as 1 of 1.
TEST(PartyPanel, ListEntryValuesAndStyles) {
    const EntryCase cases[] = {
        {"max 0", Vital::Up, 3, 0, 0, 0, kMap, 1, 1, 2},
        {"negative hp", Vital::Up, -5, 100, 0, 0, kMap, 0, 100, 2},
        {"hp above max", Vital::Up, 250, 200, 0, 0, kMap, 200, 200, 2},
        {"elsewhere", Vital::Up, 50, 200, 0, 0, kMap + 1, 50, 200, 3},
        {"dead", Vital::Dead, 50, 200, 0, 0, kMap, 0, 200, 4},
        {"spectating", Vital::Spectate, 50, 200, 0, 0, kMap + 1, 0, 200, 4},
        {"downed at 0 %", Vital::Down, 0, 200, 0, 400, kMap, 1, 100, 5},
        {"downed, nothing needed", Vital::Down, 0, 200, 9, 0, kMap, 1, 100, 5},
        {"downed at 2 %", Vital::Down, 0, 200, 2, 100, kMap, 2, 100, 5},
        {"downed at 94 %", Vital::Down, 0, 200, 94, 100, kMap, 94, 100, 14},
        {"downed at 94.6 %", Vital::Down, 0, 200, 473, 500, kMap, 95, 100, 15},
        {"downed at 95 %", Vital::Down, 0, 200, 95, 100, kMap, 95, 100, 15},
        {"downed past 100 %", Vital::Down, 0, 200, 900, 100, kMap + 1, 100, 100, 15},
    };
    for (const EntryCase& c : cases) {
        // The empty own name matches no row, so the single member is in the panel and entry 0 is
        // the one to check.
        const PartyPanel panel = BuildPartyPanel(
            std::vector{PanelRow("Ann", c.vital, c.hp, c.max_hp, c.done, c.needed, c.map)}, "", kMap, std::nullopt);
        const PartyListEntry entry = PartyListEntries(panel)[0];
        EXPECT_TRUE(entry.shown) << c.what;
        EXPECT_EQ(entry.value, c.value) << c.what;
        EXPECT_EQ(entry.maximum, c.maximum) << c.what;
        EXPECT_EQ(entry.style, c.style) << c.what;
    }
}

TEST(PartyPanel, EntriesNamesAndSupplies) {
    std::vector<MemberVitals> rows;
    // One member more than the list has entries for.
    for (const char* id : {"A1", "B2", "C3", "D4", "E5"}) {
        rows.push_back(PanelRow(id, Vital::Up, 1, 1));
    }
    PartyPanel panel = BuildPartyPanel(rows, "", kMap, std::nullopt);
    panel.members[1].name = "a<b&c>";
    const auto entries = PartyListEntries(panel);
    EXPECT_EQ(entries[0].name, "Hunter");
    EXPECT_EQ(entries[0].name_markup, "<font color=\"#ece8df\">Hunter</font>");
    // The name is escaped before it goes between the font tags, so its own < and & cannot be read
    // as markup.
    EXPECT_EQ(entries[1].name_markup, "<font color=\"#ece8df\">a&lt;b&amp;c&gt;</font>");
    EXPECT_EQ(entries[3].member, Board("D4")); // the fifth member has no entry
    EXPECT_EQ(SupplyTexts(entries[2]), (std::pair<std::string, std::string>{"3", "17"}));
    // An entry that is not shown gives empty texts, not zeros.
    EXPECT_EQ(SupplyTexts(PartyListEntry{}), (std::pair<std::string, std::string>{"", ""}));
    EXPECT_EQ(PartyListEntries(PartyPanel{})[0], PartyListEntry{});
    EXPECT_EQ(PartyListEntry{}.maximum, 1u);
    EXPECT_EQ(PartyListEntry{}.style, 1);
    EXPECT_EQ(HtmlText("a<b&c"), "a&lt;b&amp;c");
}

TEST(PartyPanel, SupplyFrameFollowsTheNameWidth) {
    EXPECT_EQ(SupplyNameWidth("Hunter"), 64.0f);
    EXPECT_EQ(SupplyNameWidth("mW I1 Z"), 17 + 17 + 7 + 7 + 7 + 7 + 14);
    EXPECT_EQ(SupplyNameWidth("\xC3\xA9"), 12.0f); // a continuation byte adds nothing
    const auto frame = [](std::string name) {
        PartyListEntry entry;
        entry.shown = true;
        entry.name = std::move(name);
        return SupplyFrame(entry);
    };
    EXPECT_EQ(frame("Hunter"), 2u);   // 64
    EXPECT_EQ(frame("Hunter!"), 2u);  // 71
    EXPECT_EQ(frame("Hunters"), 3u);  // 76
    EXPECT_EQ(frame("Hunterr!"), 4u); // 78
    EXPECT_EQ(frame(std::string(20, 'x')), 31u); // 240
    EXPECT_EQ(frame(std::string(21, 'x')), 33u); // 252
    // 40 wide letters come to 680, yet the frame stays at 33, the same as for 252.
    EXPECT_EQ(frame(std::string(40, 'M')), 33u);
    // Frame 1 belongs to an entry that is not shown; shown entries start at 2.
    EXPECT_EQ(SupplyFrame(PartyListEntry{}), 1u);
}

TEST(PartyPanel, PromptsAndNameplates) {
    PartyPanel panel = BuildPartyPanel(std::vector{PanelRow("Ann", Vital::Down, 0, 1, 1, 3), PanelRow("Bo", Vital::Up, 1, 1)},
                                       "", kMap, Point{1, 2, 3});
    ASSERT_EQ(panel.reach, 0);
    // Ann is down at the very point given to the panel, so she is in reach at index 0.
    EXPECT_EQ(PartyPromptFor(panel), (PartyPrompt{true, "Strike to revive Hunter", 5}));
    panel.members[0].name = "Ann the Bold";
    EXPECT_EQ(PartyPromptFor(panel).text, "Strike to revive Ann the Bold");
    panel.own_vital = Vital::Spectate;
    EXPECT_EQ(PartyPromptFor(panel), PartyPrompt{});
    panel.own_vital = Vital::Down;
    // Being down goes before the member in reach: reach is still 0, but the prompt is about this
    // game's own member.
    EXPECT_EQ(PartyPromptFor(panel), (PartyPrompt{true, "Hold to give up", 1}));
    panel.own_vital = Vital::Up;
    // An index past the two members gives no prompt instead of a read outside the list.
    panel.reach = 7;
    EXPECT_EQ(PartyPromptFor(panel), PartyPrompt{});

    panel.members[1].name = "B<o>";
    EXPECT_EQ(NameplateNameLine(panel, "Bo"), "B&lt;o&gt;");
    EXPECT_EQ(NameplateNameLine(panel, ""), std::nullopt);
    EXPECT_EQ(NameplateNameLine(panel, "Cy"), std::nullopt);
    EXPECT_EQ(NameplateRoleLine(panel, "Ann"), "<font color=\"#e74141\">Downed 33%</font>");
    // The role line finds a member by the shown name as well as by the online id.
    EXPECT_EQ(NameplateRoleLine(panel, "Ann the Bold"), "<font color=\"#e74141\">Downed 33%</font>");
    EXPECT_EQ(NameplateRoleLine(panel, "Bo"), std::nullopt); // not down
    EXPECT_EQ(NameplateRoleLine(panel, ""), std::nullopt);
    panel.members[0].online_id.clear();
    panel.members[0].revive_needed = 0;
    // With the online id gone the member text still finds Ann. Nothing needed counts as 0 % and is
    // not divided by.
    EXPECT_EQ(NameplateRoleLine(panel, Board("Ann")), "<font color=\"#e74141\">Downed 0%</font>");
}

// ---- the game's string records ---------------------------------------------------

/// The UTF-16LE units of a UTF-8 text as iconv writes them.
std::vector<char16_t> IconvUtf16(const std::string& utf8) {
    QmTest::TempDir dir;
    QmTest::WriteFile(dir / "in.txt", utf8);
    // iconv gives expected units that do not come from the code under test. Naming the byte order
    // LE keeps a byte order mark out of the output, and the paths go in as $0 and $1, so the shell
    // does not split them.
    const auto result = QmTest::RunProcess({"/bin/sh", "-c", "iconv -f UTF-8 -t UTF-16LE \"$0\" > \"$1\"",
                                            (dir / "in.txt").string(), (dir / "out.bin").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const std::string bytes = QmTest::ReadFile(dir / "out.bin");
    std::vector<char16_t> units(bytes.size() / 2);
    // The bytes are copied as they are, which gives the right units on a little-endian machine.
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    return units;
}

std::array<u8, 40> StringRecord(std::span<const char16_t> inline_units, u64 address, u64 length, u64 capacity) {
    std::array<u8, 40> record{};
    // Filler instead of zeros, so a decoder that reads a part of the record not set below gets
    // wrong data.
    record.fill(0xCC);
    // The capacity tells the two forms apart: up to 7 the text itself is at offset 8, above that
    // its address is.
    if (capacity > 7) {
        std::memcpy(record.data() + 8, &address, 8);
    } else {
        std::memset(record.data() + 8, 0, 16);
        // At most 8 units go in, 16 bytes in all, so a long text cannot run into the length at
        // offset 24.
        std::memcpy(record.data() + 8, inline_units.data(), std::min<std::size_t>(inline_units.size(), 8) * 2);
    }
    std::memcpy(record.data() + 24, &length, 8);
    std::memcpy(record.data() + 32, &capacity, 8);
    return record;
}

/// Game memory holding one text at one address; records every read.
struct FakeMemory {
    u64 address = 0x9000;
    std::vector<char16_t> units;
    std::vector<std::pair<u64, u64>> reads;

    // The callable holds a pointer to this object, so the object has to outlive it.
    GameUnitsRead Reader() {
        return [this](u64 at, u64 count) {
            reads.emplace_back(at, count);
            if (at != address) {
                return std::vector<char16_t>{};
            }
            // Like a short read: a text with fewer units than asked for gives only what is there.
            return std::vector<char16_t>(units.begin(), units.begin() + std::min<u64>(count, units.size()));
        };
    }
};

TEST(GameStrings, InlineAndReadThroughTheCallable) {
    const std::vector<char16_t> hunter = IconvUtf16("Hunter");
    ASSERT_EQ(hunter.size(), 6u);
    const auto inline_record = StringRecord(hunter, 0, 6, 7);
    FakeMemory memory;
    EXPECT_EQ(GameHudString(inline_record, memory.Reader()), "Hunter");
    EXPECT_EQ(GameStringUtf8(inline_record, memory.Reader()), "Hunter");
    // Neither function reads game memory for a text kept inside the record.
    EXPECT_TRUE(memory.reads.empty());
    // Eight inline units without a 0 unit: the HUD text takes them, the name none.
    const std::vector<char16_t> eight = IconvUtf16("Eightchr");
    EXPECT_EQ(GameHudString(StringRecord(eight, 0, 8, 7), memory.Reader()), "Eightchr");
    EXPECT_EQ(GameStringUtf8(StringRecord(eight, 0, 8, 7), memory.Reader()), "");

    // A name of 16 units (a surrogate pair among them) and a 0 unit.
    const std::string name = "\xC3\x85sa-Lindqvist-\xF0\x9F\xA6\x89";
    memory.units = IconvUtf16(name);
    ASSERT_EQ(memory.units.size(), 16u);
    memory.units.push_back(0);
    const auto far_record = StringRecord({}, memory.address, 16, 31);
    EXPECT_EQ(GameStringUtf8(far_record, memory.Reader()), name);
    // The name is read as 17 units, room for 16 and the closing 0, whatever the capacity of 31
    // says.
    EXPECT_EQ(memory.reads.back(), (std::pair<u64, u64>{memory.address, 17}));
    // A unit outside ASCII becomes one question mark, so the surrogate pair gives two.
    EXPECT_EQ(GameHudString(far_record, memory.Reader()), "?sa-Lindqvist-??");
    EXPECT_EQ(memory.reads.back(), (std::pair<u64, u64>{memory.address, 31}));

    // 17 units without a 0 unit give no name.
    memory.units = IconvUtf16(name + "x");
    ASSERT_EQ(memory.units.size(), 17u);
    EXPECT_EQ(GameStringUtf8(far_record, memory.Reader()), "");

    // An unreadable address gives empty texts.
    const auto lost = StringRecord({}, 0x1, 4, 8);
    EXPECT_EQ(GameStringUtf8(lost, memory.Reader()), "");
    EXPECT_EQ(GameHudString(lost, memory.Reader()), "");
    // An empty callable is allowed and gives an empty text too.
    EXPECT_EQ(GameHudString(lost, nullptr), "");
}

TEST(GameStrings, HudTextsStopAt64AndNamesKeepLoneSurrogates) {
    FakeMemory memory;
    memory.units = IconvUtf16(std::string(70, 'k'));
    EXPECT_EQ(GameHudString(StringRecord({}, memory.address, 70, 100), memory.Reader()), std::string(64, 'k'));
    // The read is cut to 64 units although the capacity is 100. In the test above a capacity of 31
    // was asked for in full.
    EXPECT_EQ(memory.reads.back().second, 64u);

    memory.units = IconvUtf16("caf\xC3\xA9");
    EXPECT_EQ(GameHudString(StringRecord(memory.units, 0, 4, 4), nullptr), "caf?");

    // Each half of a pair standing alone is written as three bytes. 0x7FF and 0x800 are the last
    // two-byte and the first three-byte value.
    const std::vector<char16_t> lone{0xD800, u'a', 0xDC00, 0x7FF, 0x800, 0};
    // The literal is split before the a, which would otherwise be read as one more digit of the
    // hex escape.
    EXPECT_EQ(GameStringUtf8(StringRecord(lone, 0, 5, 6), nullptr), "\xED\xA0\x80" "a\xED\xB0\x80\xDF\xBF\xE0\xA0\x80");
}

// ---- HUD records ------------------------------------------------------------------

template <std::size_t N>
std::array<u8, N> Pattern(u8 seed) {
    std::array<u8, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        // A step of 7 does not repeat within 256 bytes, so bytes copied from the wrong offset do
        // not match.
        bytes[i] = static_cast<u8>(seed + 7 * i);
    }
    return bytes;
}

// Callers name the type because it sets how many bytes are written. The copy works at any offset,
// aligned or not.
template <typename T>
void Place(std::vector<u8>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(value));
}

TEST(HudRecords, TagDataByteForByteAgainstItsTemplate) {
    const auto tmpl = Pattern<168>(0x31);
    PartyListEntry entry;
    entry.shown = true;
    entry.value = 77;
    entry.maximum = 100;
    entry.first_line = std::string(70, 'f');
    entry.name = "Ann";
    std::array<u8, 168> out{};
    // The expected record starts from zeros, so any byte the writer leaves alone stays 0xEE and
    // fails the comparison.
    out.fill(0xEE);
    WriteTagData(out, tmpl, entry, -12, 425, 0x1111222233334444ull, 0x5555666677778888ull);

    std::vector<u8> want(168, 0);
    want[0] = 1;
    want[1] = 1;
    Place<s32>(want, 4, -12);
    Place<s32>(want, 8, 425);
    Place<u32>(want, 12, 77);
    Place<u32>(want, 20, 100);
    // These eight-byte parts come from the template at the same offset. Everything not listed here
    // or placed by hand must be zero.
    for (const std::size_t at : {40, 56, 80, 88, 96, 112, 136, 144}) {
        std::memcpy(want.data() + at, tmpl.data() + at, 8);
    }
    Place<u64>(want, 48, 0x1111222233334444ull);
    Place<u64>(want, 64, 63); // 70 bytes written as 63
    Place<u64>(want, 72, 63);
    Place<u64>(want, 104, 0x5555666677778888ull);
    // The length of "Ann", followed by a 63 that does not depend on the text.
    Place<u64>(want, 120, 3);
    Place<u64>(want, 128, 63);
    EXPECT_EQ(std::vector<u8>(out.begin(), out.end()), want);

    entry.shown = false;
    // The same buffer is used again, so the first byte must be cleared and not just left unset.
    WriteTagData(out, tmpl, entry, 0, 0, 0, 0);
    EXPECT_EQ(out[0], 0);
}

TEST(HudRecords, PromptDataByteForByteAgainstItsTemplate) {
    const auto tmpl = Pattern<56>(0x90);
    std::array<u8, 64> out{};
    out.fill(0xEE);
    WritePromptData(out, tmpl, PartyPrompt{true, "Hold to give up", 1}, 0xABCDEF0012345678ull, 15);
    std::vector<u8> want(64, 0);
    want[0] = 1;
    // The template is 8 bytes shorter than the record, so its offsets lie 8 lower: 0 goes to 8, 16
    // to 24 and 40 to 48.
    std::memcpy(want.data() + 8, tmpl.data(), 8);
    Place<u64>(want, 16, 0xABCDEF0012345678ull);
    std::memcpy(want.data() + 24, tmpl.data() + 16, 8);
    // 15 is the length of "Hold to give up", passed in by the caller.
    Place<u64>(want, 32, 15);
    Place<u64>(want, 40, 63);
    std::memcpy(want.data() + 48, tmpl.data() + 40, 16);
    EXPECT_EQ(std::vector<u8>(out.begin(), out.end()), want);

    WritePromptData(out, tmpl, PartyPrompt{}, 1, 500);
    EXPECT_EQ(out[0], 0);
    // A length of 500 is cut to 63.
    EXPECT_EQ(out[32], 63);
}

TEST(HudRecords, TextUnitsPositionsTagsAndValues) {
    const std::vector<char16_t> units = HudTextUnits(std::string(70, 'x'));
    // 63 units of text and a closing 0, which matches the 63 in the records above.
    ASSERT_EQ(units.size(), 64u);
    EXPECT_EQ(units[62], u'x');
    EXPECT_EQ(units[63], u'\0');
    // Each byte becomes one unit without decoding, so a two-byte letter gives two units.
    EXPECT_EQ(HudTextUnits("\xC3\xA9"), (std::vector<char16_t>{0xC3, 0xA9, 0}));

    EXPECT_EQ(PartyListPosition(0), (std::pair<s32, s32>{204, 330}));
    SetHudEdgeShift(10.5f, -4.4f);
    // The shift is rounded, halves away from zero, and then subtracted; entries are 95 apart. x is
    // 204 - 11 = 193, and y is 330 + 2 * 95 + 4 = 524.
    EXPECT_EQ(PartyListPosition(2), (std::pair<s32, s32>{193, 524}));
    SetHudEdgeShift(-2.5f, 0.5f);
    // -2.5 rounds to -3 and 0.5 to 1, so x is 204 + 3 = 207 and y is 330 + 3 * 95 - 1 = 614.
    EXPECT_EQ(PartyListPosition(3), (std::pair<s32, s32>{207, 614}));
    // The shift is kept between calls, so it is put back to zero for whatever asks for a position
    // next.
    SetHudEdgeShift(0.0f, 0.0f);

    const u64 hud = 0x7000000;
    EXPECT_EQ(RemoteTagIndex(hud + 2984, hud), 0u);
    // Tags are 168 bytes apart, so 1008 is tag 6. 1176 would be tag 7, which is past the end.
    EXPECT_EQ(RemoteTagIndex(hud + 2984 + 1008, hud), 6u);
    EXPECT_EQ(RemoteTagIndex(hud + 2984 + 1176, hud), std::nullopt);
    EXPECT_EQ(RemoteTagIndex(hud + 2984 + 100, hud), std::nullopt);
    EXPECT_EQ(RemoteTagIndex(hud + 2983, hud), std::nullopt);
    // Adding 2984 to this base wraps around zero; the small address must still not pass for a tag.
    EXPECT_EQ(RemoteTagIndex(5, ~u64{0} - 10), std::nullopt);

    EXPECT_EQ(HudValueFate(0x40, true), 2u);
    EXPECT_EQ(HudValueFate(0xC1, false), 1u);
    // Below 0x40 the result is 0 even with the flag set.
    EXPECT_EQ(HudValueFate(0x3F, true), 0u);
    EXPECT_FALSE(PartyListOutdated(1, 2, 1, 2));
    // The first two numbers are compared with the last two, and a difference in either one is
    // enough.
    EXPECT_TRUE(PartyListOutdated(1, 3, 1, 2));
    EXPECT_TRUE(PartyListOutdated(4, 2, 1, 2));
}

} // namespace party_hud_test
} // namespace
