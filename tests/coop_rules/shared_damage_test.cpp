// The shared enemy HP rules on small fixtures: one copy, one or two reporters.

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "model/coop/world_log_payloads.h"
#include "model/rules/shared_damage.h"

namespace {

using namespace Core::Quillmoor;
using QuillmoorCoop::EnemyHp;
using QuillmoorCoop::EnemyHpReport;

// The keys differ above their low 32 bits, which end in the same 3. Adding 1 to the visit or to
// the reporter, as some tests do, is enough to make it a different visit or reporter.
constexpr u64 kVisit = 0x1800000000000003;
constexpr u64 kReporter = 0x1234567800000003;
constexpr u64 kOther = 0x2222222200000003;
constexpr u32 kHandle = 0x4001;

// Builds a report that names one enemy. The middle number is the damage done in total so far, not
// since the last report, so a test repeats or raises it between calls. In reports carrying
// kOneWorldReportBit the same place holds remaining HP instead.
EnemyHpReport Report(u64 key, s32 damage, s32 max_hp, u32 handle = kHandle) {
    return {key, {{handle, damage, max_hp}}};
}

// Runs one update for a single copy and keeps just the writes; tests that check the outgoing
// report call Update themselves. SharedDamage remembers between calls, so the order of calls in a
// test matters, and the copy passed in must show what the game would hold by then.
std::vector<EnemyWrite> Writes(SharedDamage& shared, const EnemyCopy& copy, const std::vector<EnemyHpReport>& reports,
                               s64 now = 1000, bool apart = true, PartyRole role = PartyRole::Guest) {
    return shared.Update(kVisit, apart, std::vector<EnemyCopy>{copy}, reports, now, role).writes;
}

TEST(SharedDamage, ScalesReportedDamageToTheCopyOnce) {
    SharedDamage shared;
    const EnemyCopy copy{kHandle, 100, 100, 0};
    // 30 of 200 is 15 percent, so a copy with a maximum of 100 loses 15 and goes from 100 to 85.
    EXPECT_EQ(Writes(shared, copy, {Report(kReporter, 30, 200)}), (std::vector<EnemyWrite>{{kHandle, 85}}));
    // The copy is read back at 85, the value just written. The same total of 30 is already applied
    // in full, so nothing is left to write.
    EXPECT_TRUE(Writes(shared, {kHandle, 85, 100, 0}, {Report(kReporter, 30, 200)}).empty());
    // Cumulative: 50 of 200 is 25 in all, so 10 more.
    EXPECT_EQ(Writes(shared, {kHandle, 85, 100, 0}, {Report(kReporter, 50, 200)}),
              (std::vector<EnemyWrite>{{kHandle, 75}}));
}

TEST(SharedDamage, NeverWritesBelowOne) {
    SharedDamage low;
    // 5 - 20 would be -15, and the write stops at 1: a report from elsewhere can bring a copy down
    // but not kill it.
    EXPECT_EQ(Writes(low, {kHandle, 5, 100, 0}, {Report(kReporter, 20, 100)}), (std::vector<EnemyWrite>{{kHandle, 1}}));
    // A new instance, so that the damage already applied to the same handle above plays no part. A
    // copy standing at 1 has nothing left to lose and gets no write at all, rather than a write of
    // 1.
    SharedDamage one;
    EXPECT_TRUE(Writes(one, {kHandle, 1, 100, 0}, {Report(kReporter, 20, 100)}).empty());
}

TEST(SharedDamage, DeadOrEmptyCopiesGetNothing) {
    SharedDamage shared;
    // One copy is dead with 0 of 100, the other has a maximum of 0. Both carry an own damage of 10
    // and are named in the report, so the empty results come from the state of the copies and not
    // from missing input.
    const std::vector<EnemyCopy> copies{{kHandle, 0, 100, 10}, {kHandle + 1, 50, 0, 10}};
    const std::vector<EnemyHpReport> reports{{kReporter, {{kHandle, 10, 100}, {kHandle + 1, 10, 100}}}};
    const auto step = shared.Update(kVisit, true, copies, reports, 1000, PartyRole::Guest);
    EXPECT_TRUE(step.report.empty());
    EXPECT_TRUE(step.writes.empty());
}

TEST(SharedDamage, ReportsOwnProgressAndHeldUntrackedLoss) {
    SharedDamage shared;
    // The first update sets the starting point for each copy. An own total of 40 that is already
    // there is not reported; what counts later is the growth from it, 47 - 40 = 7. A copy with
    // nullopt has no own total, so its loss has to be read from its HP.
    shared.Update(kVisit, true, std::vector<EnemyCopy>{{kHandle, 100, 100, 40}, {kHandle + 1, 100, 100, std::nullopt}},
                  {}, 1000, PartyRole::Guest);
    // 7 own damage booked; the untracked copy lost 9 that nothing explains.
    auto step = shared.Update(kVisit, true,
                              std::vector<EnemyCopy>{{kHandle, 93, 100, 47}, {kHandle + 1, 91, 100, std::nullopt}}, {},
                              1100, PartyRole::Guest);
    // The 9 are left out here because a loss seen in a single update could still find an
    // explanation; the own damage of 7 needs no such wait.
    EXPECT_EQ(step.report, (std::vector<EnemyHp>{{kHandle, 7, 100}}));
    // The untracked loss is reported once it held over two updates.
    step = shared.Update(kVisit, true,
                         std::vector<EnemyCopy>{{kHandle, 93, 100, 47}, {kHandle + 1, 91, 100, std::nullopt}}, {},
                         1200, PartyRole::Guest);
    EXPECT_EQ(step.report, (std::vector<EnemyHp>{{kHandle, 7, 100}, {kHandle + 1, 9, 100}}));
}

TEST(SharedDamage, OneWorldReportsAreIgnored) {
    SharedDamage shared;
    // While the games are apart a report with the one-world bit must not be taken as damage.
    // Without the bit the same 30 of 100 would be written as 70.
    EXPECT_TRUE(Writes(shared, {kHandle, 100, 100, 0}, {Report(kReporter | kOneWorldReportBit, 30, 100)}).empty());
}

TEST(SharedDamage, ForgottenKeysStayForgottenAcrossVisits) {
    SharedDamage shared;
    // The key is forgotten as a whole, not just up to the damage it named: the later report of 30
    // gives nothing, where subtracting the forgotten 10 would still have applied 20.
    shared.ForgetDamageBefore(std::vector<EnemyHpReport>{Report(kReporter, 10, 100)});
    EXPECT_TRUE(Writes(shared, {kHandle, 100, 100, 0}, {Report(kReporter, 30, 100)}).empty());
    // A new visit clears the per-visit tables, not the forgotten keys.
    const auto step = shared.Update(kVisit + 1, true, std::vector<EnemyCopy>{{kHandle, 100, 100, 0}},
                                    std::vector<EnemyHpReport>{Report(kReporter, 30, 100), Report(kReporter + 1, 12, 100)},
                                    2000, PartyRole::Guest);
    // Just the 12 of the second key arrive, 100 - 12 = 88. Had the visit change brought the
    // forgotten key back, its 30 would have been taken off too.
    EXPECT_EQ(step.writes, (std::vector<EnemyWrite>{{kHandle, 88}}));
}

TEST(SharedDamage, ANewVisitCountsReportsAfresh) {
    SharedDamage shared;
    EXPECT_EQ(Writes(shared, {kHandle, 100, 100, 0}, {Report(kReporter, 10, 100)}),
              (std::vector<EnemyWrite>{{kHandle, 90}}));
    const auto step = shared.Update(kVisit + 1, true, std::vector<EnemyCopy>{{kHandle, 100, 100, 0}},
                                    std::vector<EnemyHpReport>{Report(kReporter, 10, 100)}, 2000, PartyRole::Guest);
    // The report is the same 10 as before, yet it is applied again: what was already applied is
    // remembered per visit, and the new visit starts with a fresh copy at 100.
    EXPECT_EQ(step.writes, (std::vector<EnemyWrite>{{kHandle, 90}}));
}

// Follows damage that reaches the copy twice, once by a report and once by the game itself. What
// is given back is limited to what reports had applied, here 6 of the loose 10, and the remaining
// 4 are remembered to be set against later reports.
TEST(SharedDamage, LossSeenTwiceIsGivenBackAndTheReporterHeld) {
    SharedDamage shared;
    // Reporter's 6 applied: 100 -> 94.
    EXPECT_EQ(Writes(shared, {kHandle, 100, 100, 0}, {Report(kReporter, 6, 100)}, 1000),
              (std::vector<EnemyWrite>{{kHandle, 94}}));
    // The game then delivers the same 6 itself, and 4 more nobody reported: loose 10,
    // applied 6 -> raised by 6.
    EXPECT_EQ(Writes(shared, {kHandle, 84, 100, 0}, {Report(kReporter, 6, 100)}, 1100),
              (std::vector<EnemyWrite>{{kHandle, 90}}));
    // The reporter now echoes: its new damage waits 250 ms before it is applied.
    EXPECT_TRUE(Writes(shared, {kHandle, 90, 100, 0}, {Report(kReporter, 20, 100)}, 2000).empty());
    // The wait runs from 2000, when the total of 20 was first seen. Repeating the same report does
    // not restart it, so 249 ms is still too early and 250 ms is enough.
    EXPECT_TRUE(Writes(shared, {kHandle, 90, 100, 0}, {Report(kReporter, 20, 100)}, 2249).empty());
    // Of the 14 new, 4 match the loss nobody reported; 10 are applied.
    EXPECT_EQ(Writes(shared, {kHandle, 90, 100, 0}, {Report(kReporter, 20, 100)}, 2250),
              (std::vector<EnemyWrite>{{kHandle, 80}}));
}

TEST(SharedDamage, GiveBackNeverRaisesAboveTheMaximum) {
    SharedDamage shared;
    // Applies 6 first, because there must be something to give back before the limit can matter.
    EXPECT_EQ(Writes(shared, {kHandle, 100, 100, 0}, {Report(kReporter, 6, 100)}, 1000),
              (std::vector<EnemyWrite>{{kHandle, 94}}));
    // The copy's maximum fell to 50 and it reads 48: the 6 given back stop at 50.
    EXPECT_EQ(Writes(shared, {kHandle, 48, 50, 0}, {Report(kReporter, 6, 100)}, 1100),
              (std::vector<EnemyWrite>{{kHandle, 50}}));
}

TEST(SharedDamage, AGuestDropsItsRecordsOnAFlipTheHostKeepsThem) {
    // Each role gets its own instance and the same four updates, so the role is the sole cause of
    // the different reports at the end.
    for (const PartyRole role : {PartyRole::Host, PartyRole::Guest}) {
        SharedDamage shared;
        shared.Update(kVisit, true, std::vector<EnemyCopy>{{kHandle, 100, 100, 0}}, {}, 1000, role);
        // In one world another member's 10 arrive by the game: loss held as carried.
        shared.Update(kVisit, false, std::vector<EnemyCopy>{{kHandle, 90, 100, 0}}, {}, 1100, role);
        // The same 90 is shown a second time because an unexplained loss has to hold over two
        // updates before it counts.
        shared.Update(kVisit, false, std::vector<EnemyCopy>{{kHandle, 90, 100, 0}}, {}, 1200, role);
        // Back apart: the host's record carries the one-world loss into its report.
        const auto step = shared.Update(kVisit, true, std::vector<EnemyCopy>{{kHandle, 90, 100, 0}}, {}, 1300, role);
        if (role == PartyRole::Host) {
            EXPECT_EQ(step.report, (std::vector<EnemyHp>{{kHandle, 10, 100}}));
        } else {
            // The guest starts again from the 90 it finds on return, so it sees no loss and
            // reports nothing.
            EXPECT_TRUE(step.report.empty());
        }
    }
}

TEST(LowerToHostHp, UsesOnlyOneWorldReportsAndNeverGoesBelowOne) {
    const std::vector<EnemyCopy> copies{{kHandle, 100, 100, {}}, {kHandle + 1, 80, 100, {}}, {kHandle + 2, 0, 100, {}}};
    // The lowest usable value wins: for the first handle 150 of 200 would be 75, so 51 is taken.
    // The middle report has no one-world bit, and its 1, which would lower the copy to 1, is
    // passed over. A reported -1 is no HP value and does not undo the 0 from the other member.
    const std::vector<EnemyHpReport> reports{
        {kReporter | kOneWorldReportBit, {{kHandle, 101, 200}, {kHandle + 1, 0, 100}, {kHandle + 2, 5, 100}}},
        {kOther, {{kHandle, 1, 200}}},
        {kOther | kOneWorldReportBit, {{kHandle, 150, 200}, {kHandle + 1, -1, 100}}}};
    // ceil(101 x 100 / 200) = 51; a reported 0 lowers to 1; a dead copy stays.
    EXPECT_EQ(LowerToHostHp(copies, reports), (std::vector<EnemyWrite>{{kHandle, 51}, {kHandle + 1, 1}}));
}

struct SharedHpCase {
    s32 hp, max_hp, reported_hp, reported_max;
    // nullopt means that the copy is left as it is.
    std::optional<s32> result;
};

TEST(SharedEnemyHp, Table) {
    // The first three rows lower the copy: to the same share, rounded up from 50.5, and to 1 in
    // place of 0. The others change nothing: equal HP, a copy already at 1, a negative report, a
    // dead copy, and a maximum of 0 on either side.
    const std::vector<SharedHpCase> cases{
        {100, 100, 50, 100, 50}, {100, 100, 101, 200, 51}, {100, 100, 0, 100, 1}, {100, 100, 100, 100, std::nullopt},
        {1, 100, 0, 100, std::nullopt}, {100, 100, -1, 100, std::nullopt}, {0, 100, 0, 100, std::nullopt},
        {100, 0, 0, 100, std::nullopt}, {100, 100, 0, 0, std::nullopt}};
    for (const auto& c : cases) {
        EXPECT_EQ(SharedEnemyHp(c.hp, c.max_hp, c.reported_hp, c.reported_max), c.result)
            << c.hp << " " << c.max_hp << " " << c.reported_hp << " " << c.reported_max;
    }
}

TEST(LowestSharedHp, TakesTheLowestOfTheArea) {
    // The first two maps lie in the area asked for and give 60 and 40 x 100 / 200 = 20, with or
    // without the one-world bit. The third lies in another area, or its 1 would win. The last
    // holds bytes that yield no report and must not spoil the others.
    const std::vector<MemberMapState> states{
        {0x18010000, QuillmoorCoop::EncodeEnemyHp(kReporter | kOneWorldReportBit, std::vector<EnemyHp>{{kHandle, 60, 100}})},
        {0x18020000, QuillmoorCoop::EncodeEnemyHp(kOther, std::vector<EnemyHp>{{kHandle, 40, 200}})},
        {0x19000000, QuillmoorCoop::EncodeEnemyHp(kOther, std::vector<EnemyHp>{{kHandle, 1, 100}})},
        {0x18000000, {1, 2, 3}}};
    EXPECT_EQ(LowestSharedHp(kHandle, 100, 100, 0x18000000, states), 20);
    // The copy's 15 is already below the shared 20, and the rule never raises HP.
    EXPECT_EQ(LowestSharedHp(kHandle, 15, 100, 0x18000000, states), std::nullopt);
    EXPECT_EQ(LowestSharedHp(kHandle + 1, 100, 100, 0x18000000, states), std::nullopt);
}

// Hits from an unknown source and effects follow whoever hit the enemy last, so the order of these
// calls decides what is booked. For handle 1 that is 10 + 5 + 3 = 18, and everything from the
// other character's hit on is left out.
TEST(OwnDamage, BooksOnlyThisPlayersHits) {
    OwnDamage own;
    own.Hit(1, HitBy::ThisPlayer, 10);
    own.Hit(1, HitBy::Unknown, 5); // last hit was own: booked
    own.Effect(1, 3);
    own.Hit(1, HitBy::Other, 50);
    own.Hit(1, HitBy::Unknown, 7); // after another character's hit: not booked
    own.Effect(1, 9);
    EXPECT_EQ(own.Total(1), 18u);
    own.Hit(2, HitBy::Unknown, 4); // no earlier hit: booked
    own.Hit(3, HitBy::Unknown, 0);
    // An effect with no earlier hit is not booked, unlike the unknown hit on handle 2 above.
    own.Effect(4, 5);
    EXPECT_EQ(own.Total(2), 4u);
    // A hit of 0 leaves no total behind, so the answer is nullopt and not 0.
    EXPECT_EQ(own.Total(3), std::nullopt);
    EXPECT_EQ(own.Total(4), std::nullopt);
    // The hit left 0 HP, so its time is kept; the next one leaves 5 and clears the time again.
    own.HitLeft(1, 0, 1234);
    EXPECT_EQ(own.ZeroHitMs(1), 1234);
    own.HitLeft(1, 5, 1300);
    EXPECT_EQ(own.ZeroHitMs(1), std::nullopt);
    EXPECT_EQ(HpBoardWait(true), 0);
    EXPECT_EQ(HpBoardWait(false), 100);
}

} // namespace
