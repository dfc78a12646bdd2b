// Visit kills on scripted and seeded runs, the kill decisions and notes, the
// echo ledger on a seeded stream, the echo and kill boards and party kills.

#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/kill_echoes.h"
#include "model/rules/kill_rules.h"
#include "model/rules/visit_kills.h"

namespace {

using namespace Core::Quillmoor;

// The first two ids count as one place when deciding whether a kill is still held, while the other
// two stand apart from them and from each other. They also differ in value, so lookups by exact id
// still tell the twins apart.
constexpr u32 kNear = 0x18000000;
constexpr u32 kTwin = 0x18010000;
constexpr u32 kDream = 0x15000000;
constexpr u32 kFar = 0x24000000;

// The map fills the high 32 bits and the count the low 32, so a reload of the same map is still a
// new visit: `Visit(0x18000000, 2)` is 0x1800000000000002.
u64 Visit(u32 map, u32 count) {
    return (u64{map} << 32) | count;
}

// The default object of 1 is shared with `Dead`, so `Alive(1, 100)` followed by `Dead(1)` reads as
// one life ending. Pass another object to stand for a rebuilt character.
SeenCharacter Alive(u32 handle, s32 hp, u64 object = 1) {
    return {handle, hp, object, false, false, false};
}

SeenCharacter Dead(u32 handle, u64 object = 1) {
    return {handle, 0, object, false, false, false};
}

/// Drives a `VisitKills` and checks that the changes it reports to the party
/// never repeat a kill already reported nor withdraw one that is not.
class KillRun {
public:
    // Tests should observe through this method so that `reported_` stays in step. Changes taken
    // straight from `kills_` must be passed to `Book` or mirrored by hand, or `CheckStanding`
    // fails.
    std::vector<VisitKillChange> Observe(u64 visit, std::vector<SeenCharacter> seen, std::vector<u32> others,
                                         u32 map = 0) {
        return Book(kills_.Observe(visit, seen, others, map));
    }
    // Applies the changes in their order, so a kill and its withdrawal within one list is judged
    // step by step. The list is handed back for the test to compare.
    std::vector<VisitKillChange> Book(std::vector<VisitKillChange> changes) {
        for (const auto& [handle, killed] : changes) {
            if (killed) {
                ++killed_;
                EXPECT_TRUE(reported_.insert(handle).second) << "reported twice: " << handle;
            } else {
                ++withdrawn_;
                EXPECT_EQ(reported_.erase(handle), 1u) << "withdrawn unreported: " << handle;
            }
        }
        return changes;
    }
    /// Every standing kill is reported, and every reported kill stands.
    void CheckStanding() const {
        // Standing kills are grouped by map, but the party is told of handles only. Flattening
        // into a set makes a handle that stands under two maps count once, as it does in
        // `reported_`.
        std::set<s32> standing;
        for (const auto& [map, handles] : kills_.Standing()) {
            for (const u32 h : handles) {
                standing.insert(static_cast<s32>(h));
            }
        }
        EXPECT_EQ(standing, reported_);
    }

    VisitKills kills_;
    std::set<s32> reported_;
    // These count changes, not handles: a character killed, revived and killed again adds two
    // kills and one withdrawal. Once everything is forgotten, both must be equal.
    int killed_ = 0;
    int withdrawn_ = 0;
};

using Changes = std::vector<VisitKillChange>;

TEST(VisitKills, KillsOfOneVisit) {
    KillRun run;
    const u64 v = Visit(kNear, 1);
    SeenCharacter settling = Alive(6, 30);
    settling.settling = true;
    SeenCharacter marked = Alive(7, 30);
    marked.not_counted = true;
    SeenCharacter by_another = Dead(8);
    by_another.by_another = true;
    // A first sight only sets the starting point, so even the dead character 3 yields no kill here
    // or later.
    EXPECT_TRUE(run.Observe(v, {Alive(1, 100), Alive(2, 50), Dead(3), settling, marked, Alive(8, 10)}, {}).empty());
    // 1 dies; 2 is rebuilt (a new object) at 0 HP; 3 was first seen dead; 6 settles;
    // 7's drop follows a not-counted sight; 8 was judged another member's kill.
    SeenCharacter settled_dead = Dead(6);
    settled_dead.settling = true;
    EXPECT_EQ(run.Observe(v, {Dead(1), Dead(2, 2), Dead(3), settled_dead, Dead(7), by_another}, {}),
              (Changes{{1, true}}));
    // 6 and 7 are now seen alive without their flags, which gives each a plain living sight to
    // fall from. That is why their next deaths count although the earlier ones did not.
    EXPECT_TRUE(run.Observe(v, {Dead(1), Alive(2, 40, 2), Dead(3), Alive(6, 30), Alive(7, 5)}, {}).empty());
    // A rebuilt killed character alive again is no revival, and its next death no
    // second kill; a death and a return of one life are.
    EXPECT_TRUE(run.Observe(v, {Alive(1, 100, 9)}, {}).empty());
    // The changes follow the order of the sights, not of the handles. 1 also dies again here, with
    // the same object 9 as its last living sight, but its kill already stands.
    EXPECT_EQ(run.Observe(v, {Dead(1, 9), Dead(7), Dead(6)}, {}), (Changes{{7, true}, {6, true}}));
    // This time the dead and the living sight share object 9, so it is a true return to life and
    // the kill is withdrawn.
    EXPECT_EQ(run.Observe(v, {Alive(1, 100, 9)}, {}), (Changes{{1, false}}));
    EXPECT_EQ(run.kills_.Kills(), (std::vector<u32>{7, 6}));
    run.CheckStanding();
}

TEST(VisitKills, ScriptedVisitsOverTwinMaps) {
    KillRun run;
    // Visit 1 on 0x18000000 (map 0: the visit's map) while another member is on its twin.
    const u64 v1 = Visit(kNear, 1);
    run.Observe(v1, {Alive(0x101, 100), Alive(0x102, 100)}, {kTwin});
    EXPECT_EQ(run.Observe(v1, {Dead(0x101), Dead(0x102)}, {kTwin}), (Changes{{0x101, true}, {0x102, true}}));
    run.CheckStanding();

    // Visit 2 on the twin: the kills are held under the map they were made on.
    const u64 v2 = Visit(kTwin, 2);
    EXPECT_TRUE(run.Observe(v2, {Alive(0x201, 100)}, {kTwin}, kTwin).empty());
    EXPECT_EQ(run.kills_.Held(kNear), (std::vector<u32>{0x101, 0x102}));
    // `Held` goes by the exact id: the kills kept alive by the twin are still filed under the map
    // where they were made.
    EXPECT_TRUE(run.kills_.Held(kTwin).empty());
    // Only the new kill is reported. The two from visit 1 stay, although the others are listed on
    // 0 and the Dream, while this visit is itself on the twin.
    EXPECT_EQ(run.Observe(v2, {Dead(0x201)}, {0, kDream}, kTwin), (Changes{{0x201, true}}));
    run.CheckStanding();

    // Visit 3 in the Dream, the other member back on 0x18000000: both held.
    const u64 v3 = Visit(kDream, 3);
    // The change of visit moves 0x201 from the current kills to the held ones without a report,
    // since the party already knows it.
    EXPECT_TRUE(run.Observe(v3, {}, {kNear}).empty());
    EXPECT_EQ(run.kills_.Standing(),
              (std::map<u32, std::set<u32>>{{kNear, {0x101, 0x102}}, {kTwin, {0x201}}}));
    run.Observe(v3, {Alive(0x301, 5)}, {kNear});
    EXPECT_EQ(run.Observe(v3, {Dead(0x301)}, {kNear}), (Changes{{0x301, true}}));
    run.CheckStanding();

    // Nobody left on either twin: every held kill is withdrawn, in map order, once.
    EXPECT_EQ(run.Observe(v3, {}, {kFar}), (Changes{{0x101, false}, {0x102, false}, {0x201, false}}));
    // The withdrawn entries are gone, so the same input has nothing left to withdraw. 0x301 still
    // stands because it belongs to the visit in progress, wherever the others are.
    EXPECT_TRUE(run.Observe(v3, {}, {kFar}).empty());
    run.CheckStanding();

    // Leaving the Dream with nobody there withdraws its kill at once.
    const u64 v4 = Visit(kFar, 4);
    EXPECT_EQ(run.Observe(v4, {}, {kFar}), (Changes{{0x301, false}}));
    EXPECT_TRUE(run.reported_.empty());
    run.CheckStanding();
}

TEST(VisitKills, ForgetAndForgetOn) {
    KillRun run;
    const u64 v1 = Visit(kNear, 1);
    run.Observe(v1, {Alive(1, 9), Alive(2, 9)}, {kNear});
    run.Observe(v1, {Dead(1), Dead(2)}, {kNear});
    const u64 v2 = Visit(kNear, 2); // a reload of the same map: held while the other stays
    // Character 1 comes back rebuilt and already dead. Its held kill from visit 1 is neither
    // withdrawn nor reported again.
    run.Observe(v2, {Dead(1, 5), Alive(3, 9)}, {kNear});
    EXPECT_EQ(run.Observe(v2, {Dead(1, 5), Dead(3)}, {kNear}), (Changes{{3, true}}));
    run.kills_.Observe(v2, std::vector<SeenCharacter>{Alive(4, 9)}, std::vector<u32>{kNear}, 0);
    // The map given with the death files the kill under the Dream although the visit is on
    // 0x18000000. `ForgetOn` below relies on that.
    EXPECT_EQ(run.kills_.Observe(v2, std::vector<SeenCharacter>{Dead(4)}, std::vector<u32>{kNear}, kDream),
              (Changes{{4, true}}));
    // The two calls above went around `Book`, so the reported kill is entered by hand. Without it
    // the withdrawal of 4 below would fail as unreported.
    run.reported_.insert(4);

    EXPECT_TRUE(run.Book(run.kills_.ForgetOn(std::vector<u32>{kFar})).empty());
    EXPECT_TRUE(run.Book(run.kills_.ForgetOn(std::vector<u32>{kTwin})).empty()); // exact ids only
    EXPECT_EQ(run.Book(run.kills_.ForgetOn(std::vector<u32>{kDream})), (Changes{{4, false}}));
    run.CheckStanding();
    // The kill of the current visit comes first, then those held from the earlier one.
    EXPECT_EQ(run.Book(run.kills_.Forget()), (Changes{{3, false}, {1, false}, {2, false}}));
    EXPECT_TRUE(run.kills_.Standing().empty());
    EXPECT_TRUE(run.kills_.Forget().empty());
}

// The same handle dies in two visits, yet forgetting must yield one withdrawal. A second one would
// take back a kill the party no longer has.
TEST(VisitKills, AHandleKilledAndHeldIsWithdrawnOnce) {
    VisitKills kills;
    const std::vector<u32> others{kNear};
    kills.Observe(Visit(kNear, 1), std::vector<SeenCharacter>{Alive(1, 9)}, others, 0);
    kills.Observe(Visit(kNear, 1), std::vector<SeenCharacter>{Dead(1)}, others, 0);
    // Back on the map in a new visit, the character is rebuilt and killed again.
    kills.Observe(Visit(kNear, 2), std::vector<SeenCharacter>{Alive(1, 9, 2)}, others, 0);
    EXPECT_EQ(kills.Observe(Visit(kNear, 2), std::vector<SeenCharacter>{Dead(1, 2)}, others, 0), (Changes{{1, true}}));
    EXPECT_EQ(kills.Forget(), (Changes{{1, false}}));
    kills.Observe(Visit(kNear, 3), std::vector<SeenCharacter>{Alive(2, 9)}, others, 0);
    kills.Observe(Visit(kNear, 3), std::vector<SeenCharacter>{Dead(2)}, others, 0);
    kills.Observe(Visit(kNear, 4), std::vector<SeenCharacter>{Alive(2, 9, 2)}, others, 0);
    kills.Observe(Visit(kNear, 4), std::vector<SeenCharacter>{Dead(2, 2)}, others, 0);
    // The same case as for `Forget`, but through the path that picks kills by map, where both
    // visits were on the id given.
    EXPECT_EQ(kills.ForgetOn(std::vector<u32>{kNear}), (Changes{{2, false}}));
}

TEST(VisitKills, SeededVisitsReportEachKillOnce) {
    const u32 seed = 6903;
    std::printf("seed %u\n", seed);
    // The standard fixes this engine's sequence for a given seed. Plain remainders are used rather
    // than the library's distributions, whose results differ between implementations.
    std::mt19937 rng(seed);
    const std::vector<u32> maps{kNear, kTwin, kDream, kFar};
    KillRun run;
    u32 visit_count = 0;
    u32 map = kNear;
    std::map<u32, SeenCharacter> around;
    std::vector<u32> others{kTwin};
    int held_rounds = 0;
    for (int round = 0; round < 3000; ++round) {
        const u32 pick = rng() % 100;
        // Out of 100 draws, 0 to 2 start a visit, 3 to 7 move the other members, 8 and 9 forget a
        // map and the rest do nothing here. Round 0 is forced to start one so there are characters
        // to observe.
        if (pick < 3 || round == 0) {
            // A new visit with characters of its own.
            map = maps[rng() % maps.size()];
            ++visit_count;
            around.clear();
            for (u32 i = 0; i < 6; ++i) {
                // Each visit gets its own block of 256 handles, so visit 3 uses 0x300 to 0x305. No
                // handle recurs in a later visit, which keeps the repeat check in `Book`
                // meaningful.
                const u32 handle = visit_count * 0x100 + i;
                around[handle] = Alive(handle, 1 + static_cast<s32>(rng() % 50), rng() % 3);
            }
        } else if (pick < 8) {
            others.clear();
            for (u32 i = rng() % 3; i > 0; --i) {
                others.push_back(rng() % 5 == 0 ? 0 : maps[rng() % maps.size()]);
            }
        } else if (pick < 10) {
            const u32 forget = maps[rng() % maps.size()];
            run.Book(run.kills_.ForgetOn(std::vector<u32>{forget}));
        }
        // State moves on even for characters left out of the sight below, so a death, a return or
        // a rebuild can happen between two sights, alone or together.
        for (auto& [handle, c] : around) {
            const u32 change = rng() % 10;
            c.settling = rng() % 15 == 0;
            c.by_another = rng() % 12 == 0;
            c.not_counted = rng() % 12 == 0;
            if (change == 0) {
                c.hp = c.hp > 0 ? 0 : 1 + static_cast<s32>(rng() % 50);
            } else if (change == 1) {
                c.object = rng() % 3;
            }
        }
        std::vector<SeenCharacter> seen;
        for (const auto& [handle, c] : around) {
            if (rng() % 8 != 0) {
                seen.push_back(c);
            }
        }
        // A quarter of the calls pass 0 and leave the map to be taken from the visit. Both forms
        // name the same map here, so they must give the same bookkeeping.
        run.Observe(Visit(map, visit_count), seen, others, rng() % 4 == 0 ? 0 : map);
        run.CheckStanding();
        for (const auto& [on, handles] : run.kills_.Standing()) {
            // Adds one for each map apart from the current one that has standing kills, so a
            // single round can add more than one. Kills on the twin of the current map are not
            // counted.
            held_rounds += !SameKillMap(on, map) && !handles.empty();
        }
        // Stops at the first bad round, since one wrong entry would make the checks of later
        // rounds fail as well.
        if (testing::Test::HasFailure()) {
            FAIL() << "round " << round;
        }
    }
    std::printf("kills %d, withdrawals %d, rounds with held kills %d\n", run.killed_, run.withdrawn_, held_rounds);
    // These floors keep the test from passing on a stream that hardly kills or holds anything.
    EXPECT_GT(run.killed_, 100);
    EXPECT_GT(held_rounds, 100);
    run.Book(run.kills_.Forget());
    EXPECT_TRUE(run.reported_.empty());
    EXPECT_EQ(run.killed_, run.withdrawn_);
}

TEST(KillRules, Decisions) {
    EXPECT_TRUE(WatchesKills(true, false, false));
    EXPECT_FALSE(WatchesKills(true, true, false));
    EXPECT_FALSE(WatchesKills(true, false, true));

    // Either of two times can keep a character settling, each for less than 5000 ms: 9000 - 4001 =
    // 4999 still settles, 9000 - 4000 = 5000 does not.
    EXPECT_TRUE(CharacterSettles(4999, 0, std::nullopt));
    EXPECT_FALSE(CharacterSettles(5000, 0, std::nullopt));
    EXPECT_TRUE(CharacterSettles(9000, 0, 4001));
    EXPECT_FALSE(CharacterSettles(9000, 0, 4000));

    // Only a definite true in the second argument lets the death show. An unknown value hides it
    // just as false does.
    EXPECT_TRUE(SettlingHidesDeath(true, std::nullopt));
    EXPECT_TRUE(SettlingHidesDeath(true, false));
    EXPECT_FALSE(SettlingHidesDeath(true, true));
    EXPECT_FALSE(SettlingHidesDeath(false, false));

    struct Seen {
        u8 bits;
        s32 hp;
        std::optional<s64> zero_at;
        s64 now;
        bool dead;
    };
    // Bits 0x01 and 0x04 each mean dead even at 50 HP, while 0x20 wins over 0x01 in the 0x21 row.
    // With no bits set, 0 HP counts only up to and including 5000 ms after `zero_at`, and not at
    // all without that time.
    for (const Seen& c : std::vector<Seen>{{0x01, 50, std::nullopt, 0, true},
                                          {0x04, 50, std::nullopt, 0, true},
                                          {0x21, 0, 0, 0, false},
                                          {0x20, 0, 0, 0, false},
                                          {0, 0, 0, 5000, true},
                                          {0, 0, 0, 5001, false},
                                          {0, 1, 0, 10, false},
                                          {0, 0, std::nullopt, 10, false}}) {
        // The cast makes the byte print as a number; a `u8` would be streamed as a character.
        EXPECT_EQ(SeenDead(c.bits, c.hp, c.zero_at, c.now), c.dead) << int(c.bits) << " " << c.hp << " " << c.now;
    }
    EXPECT_TRUE(IsRealDeath(0x05));
    EXPECT_FALSE(IsRealDeath(0x24));
    EXPECT_FALSE(IsRealDeath(0x02));

    // The wait is inclusive at 3000 ms. Each later line changes one argument of this passing case,
    // so each shows a condition that blocks it alone.
    EXPECT_TRUE(FinishesStuckDeath(true, 0, 0, 0, 3000));
    EXPECT_FALSE(FinishesStuckDeath(true, 0, 0, 0, 2999));
    EXPECT_FALSE(FinishesStuckDeath(true, 0, 0x01, 0, 3000));
    EXPECT_FALSE(FinishesStuckDeath(true, 0, 0x20, 0, 3000));
    EXPECT_FALSE(FinishesStuckDeath(true, 1, 0, 0, 3000));
    EXPECT_FALSE(FinishesStuckDeath(true, 0, 0, std::nullopt, 3000));
    EXPECT_FALSE(FinishesStuckDeath(false, 0, 0, 0, 3000));

    EXPECT_TRUE(AppliesMemberKill(true, 1));
    EXPECT_FALSE(AppliesMemberKill(true, 0));
    EXPECT_TRUE(CopyJustMade(1999, 0));
    EXPECT_FALSE(CopyJustMade(2000, 0));

    // A known second argument decides alone: false gives true here although the third is true.
    // Only when it is absent does the third stand in, again with false leading to true. The first
    // must be set and the last clear in either case.
    EXPECT_TRUE(KilledByAnother(true, false, true, false));
    EXPECT_FALSE(KilledByAnother(true, true, false, false));
    EXPECT_FALSE(KilledByAnother(true, std::nullopt, true, false));
    EXPECT_TRUE(KilledByAnother(true, std::nullopt, false, false));
    EXPECT_FALSE(KilledByAnother(true, false, false, true));
    EXPECT_FALSE(KilledByAnother(false, false, false, false));

    // The number must be above zero: 5 passes, while 0 here and -1 further down do not.
    EXPECT_TRUE(GetsMemberKillDrop(true, true, 5, false));
    EXPECT_FALSE(GetsMemberKillDrop(true, true, 0, false));
    EXPECT_FALSE(GetsMemberKillDrop(true, true, 5, true));
    EXPECT_TRUE(GetsKillDrop(true, false, true, 5, false));
    EXPECT_FALSE(GetsKillDrop(true, false, false, 5, false));
    EXPECT_FALSE(GetsKillDrop(false, true, true, 5, false));
    EXPECT_FALSE(GetsKillDrop(true, true, true, -1, false));
    EXPECT_TRUE(SharesWithParty(true, true));
    EXPECT_FALSE(SharesWithParty(true, false));

    // Without the flag no site shares, not even the two that do with it. 0x1385264 lies one past a
    // sharing value and shows that the match is exact.
    for (const u64 site : {0x1385263ull, 0x18FC99Bull, 0x1385264ull, 0ull}) {
        EXPECT_FALSE(SharesKillEchoes(site, false)) << site;
    }
    EXPECT_TRUE(SharesKillEchoes(0x1385263, true));
    EXPECT_TRUE(SharesKillEchoes(0x18FC99B, true));
    EXPECT_FALSE(SharesKillEchoes(0x1385264, true));
}

TEST(KillRules, Notes) {
    LocalRevives revives;
    revives.See(1, 10);
    EXPECT_FALSE(revives.Dead(1));
    revives.See(1, 0);
    EXPECT_TRUE(revives.Dead(1));
    // Rising from 0 to 5 marks a revival, and the mark outlasts further living sights. The next
    // sight at or below zero, such as -3, clears it.
    revives.See(1, 5);
    EXPECT_TRUE(revives.Revived(1));
    EXPECT_FALSE(revives.Dead(1));
    revives.See(1, 9);
    EXPECT_TRUE(revives.Revived(1));
    revives.See(1, -3);
    EXPECT_FALSE(revives.Revived(1));
    revives.Clear();
    EXPECT_FALSE(revives.Dead(1));

    QuietKills quiet;
    quiet.Killed(0xAB, 0);
    // A successful take uses the note up, so the second call fails at the same time. The note
    // lasts less than 10000 ms, which is why 9999 passes and 10000 fails.
    EXPECT_TRUE(quiet.Takes(0xAB, 9999));
    EXPECT_FALSE(quiet.Takes(0xAB, 9999));
    quiet.Killed(0xCD, 0);
    EXPECT_FALSE(quiet.Takes(0xCD, 10000));
    quiet.Killed(0xEF, 0);
    quiet.Killed(0xEF, 5000); // re-timed
    EXPECT_TRUE(quiet.Takes(0xEF, 14999));

    TakenBackKills taken;
    taken.TakeBack(3, 0);
    taken.TakeBack(1, 0);
    taken.TakeBack(2, 100);
    EXPECT_EQ(taken.Holding({1, 2, 3}, 9999), (std::vector<u32>{1, 2, 3}));
    // 2 was noted at 100, so at 10000 it is 9900 ms old and stays. Asking is destructive: leaving
    // a handle out of the list loses its note for good, as the next call shows for 3.
    EXPECT_EQ(taken.Holding({1, 2}, 10000), (std::vector<u32>{2})); // 3 not asked for, 1 too old: both dropped
    EXPECT_EQ(taken.Holding({1, 2, 3}, 10000), (std::vector<u32>{2}));
    taken.TakeBack(2, 20000);
    // Only the newer time can explain this: 29999 - 20000 = 9999 is within the limit, while the
    // first note from 100 would be long expired.
    EXPECT_EQ(taken.Holding({2}, 29999), (std::vector<u32>{2}));
}

TEST(KillEchoes, LedgerCases) {
    {
        KillEchoLedger ledger;
        ledger.Received({120, kNear}, 10000);
        // The payment comes 1500 ms after the report, inside the 2000 ms the ledger waits before
        // calling echoes due. Each cancels the other, so nothing is due later and no payment is
        // left over.
        ledger.Paid({120, kNear}, 11500);
        EXPECT_TRUE(ledger.Due(12000).empty());
        EXPECT_TRUE(ledger.Due(40000).empty());
        EXPECT_EQ(ledger.PaidCount(), 0u);
    }
    {
        KillEchoLedger ledger;
        ledger.Received({120, kNear}, 10000);
        EXPECT_TRUE(ledger.Due(11999).empty());
        EXPECT_EQ(ledger.Due(12000), (std::vector<KillEchoes>{{120, kNear}}));
        ledger.Paid({120, kNear}, 12500); // too late to match
        EXPECT_TRUE(ledger.Due(12600).empty());
        EXPECT_EQ(ledger.PaidCount(), 1u);
    }
    {
        KillEchoLedger ledger;
        ledger.Paid({35, kFar}, 1000);
        ledger.Received({35, 0}, 21000); // map 0 matches any map, 20000 ms after is the earliest
        ledger.Received({35, kNear}, 21000);
        ledger.Received({36, kFar}, 21000);
        // The payment at 1000 was used up by the report with map 0, so the second 35 has nothing
        // to match and falls due. 36 never matched because its amount differs.
        EXPECT_EQ(ledger.Due(23000), (std::vector<KillEchoes>{{35, kNear}, {36, kFar}}));
    }
    {
        KillEchoLedger ledger;
        ledger.Paid({50, kNear}, 0);
        ledger.Received({50, kNear}, 20001); // 20001 ms before: no match
        // At 22000 the report has waited only 1999 ms and the payment is exactly 22000 ms old, so
        // neither moves. One millisecond later the report is due and the payment is dropped.
        ledger.Due(22000);
        EXPECT_EQ(ledger.PaidCount(), 1u);
        EXPECT_EQ(ledger.Due(22001), (std::vector<KillEchoes>{{50, kNear}}));
        EXPECT_EQ(ledger.PaidCount(), 0u); // payments older than 22000 ms are forgotten
        EXPECT_TRUE(ledger.Due(22001).empty());
    }
}

TEST(KillEchoes, SeededStreamPaysOrMatchesEachKillOnce) {
    const u32 seed = 6904;
    std::printf("seed %u\n", seed);
    std::mt19937 rng(seed);
    struct Event {
        s64 at;
        bool paid;
        KillEchoes echoes;
    };
    std::vector<Event> events;
    std::map<s32, bool> self_paid; // amount -> the game paid it itself
    const std::vector<u32> maps{kNear, kTwin, kDream, 0};
    for (s32 kill = 0; kill < 2000; ++kill) {
        const s32 amount = 1000 + kill; // one amount per kill: every payment names one kill
        const u32 map = maps[rng() % maps.size()];
        // Starting at 30000 keeps payments made up to 20000 ms earlier at positive times.
        const s64 received = 30000 + static_cast<s64>(rng() % 600000);
        events.push_back({received, false, {amount, map}});
        const bool paid = rng() % 2 == 0;
        self_paid[amount] = paid;
        if (paid) {
            // The offset runs from -20000 to +1899 ms around the report. The early end is the last
            // that still matches, and the late end stays clear of the 2000 ms wait, so every such
            // payment must cancel its report.
            const s64 at = received - 20000 + static_cast<s64>(rng() % 21900);
            // A report with map 0 matches any map, so its payment gets one of the three real ids,
            // leaving out the 0 at the end of `maps`.
            events.push_back({at, true, {amount, map == 0 ? maps[rng() % 3] : map}});
        }
        if (rng() % 4 == 0) { // own kills the server world never reports
            // These amounts start at 100000, far from the reported 1000 to 2999, so they can match
            // nothing and must leave the ledger by age.
            events.push_back({static_cast<s64>(rng() % 640000), true, {100000 + kill, map}});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    KillEchoLedger ledger;
    std::map<s32, int> due;
    std::size_t next = 0;
    // Reports end before 630000 and payments before 640000. Running to 700000 leaves time for the
    // 2000 ms wait and the 22000 ms memory to pass, so both counts can be expected to reach zero.
    for (s64 now = 0; now <= 700000; now += 100) {
        // Events are fed before `Due` is asked and carry their own times, not the polling time.
        // Otherwise a payment could reach the ledger after its report had already been handed out.
        for (; next < events.size() && events[next].at <= now; ++next) {
            (events[next].paid ? ledger.Paid(events[next].echoes, events[next].at)
                               : ledger.Received(events[next].echoes, events[next].at));
        }
        for (const KillEchoes& e : ledger.Due(now)) {
            ++due[e.amount];
        }
    }
    EXPECT_EQ(ledger.ReceivedCount(), 0u);
    EXPECT_EQ(ledger.PaidCount(), 0u);
    for (const auto& [amount, paid] : self_paid) {
        // `contains` is asked first because `operator[]` would insert an entry. A paid kill must
        // never fall due and an unpaid one exactly once.
        EXPECT_EQ(due.contains(amount) ? due[amount] : 0, paid ? 0 : 1) << amount;
    }
    EXPECT_EQ(FormatEchoGrant(120), "added 120 echoes from a kill another member made apart");
}

TEST(KillEchoes, EchoBoard) {
    const std::vector<KillEchoes> echoes{{120, 0x18000000}, {35, 0}};
    // The map is written in decimal after a colon, 0x18000000 becoming 402653184, and is left out
    // when it is 0. With no echoes the line ends after the number, without a trailing space.
    EXPECT_EQ(EncodeEchoUpdate("Ann", 7, echoes), "Ann 7 120:402653184 35");
    EXPECT_EQ(EncodeEchoUpdate("Ann", -2, {}), "Ann -2");

    EXPECT_EQ(ParseEchoBoard("5\n"), (EchoBoardAnswer{5, {}}));
    EXPECT_EQ(ParseEchoBoard("5"), (EchoBoardAnswer{5, {}}));
    // Blank lines are skipped, a missing map reads as 0 and leading zeros are allowed. Answers
    // part amount and map with a space, unlike the colon in updates.
    EXPECT_EQ(ParseEchoBoard("-5\n120 402653184\n\n35\n7 0007"),
              (EchoBoardAnswer{-5, {{120, 0x18000000}, {35, 0}, {7, 7}}}));
    EXPECT_EQ(ParseEchoBoard("1\n2147483647 4294967295"), (EchoBoardAnswer{1, {{INT32_MAX, UINT32_MAX}}}));
    // One bad line refuses the whole answer. Amounts must be from 1 to 2147483647, maps are
    // unsigned without any sign and at most 4294967295, and exactly one space may stand between
    // them.
    for (const char* bad : {"", "\n", "x", "5 \n1", "5\n0 7", "5\n12 -1", "5\n12 ", "5\n12 +1", "5\n12 4294967296",
                            "5\n-3", "5\n2147483648", "5\n12  7", "5\n12 7 8", "5\n12:7"}) {
        EXPECT_EQ(ParseEchoBoard(bad), std::nullopt) << bad;
    }
}

TEST(KillEchoes, KillBoard) {
    EXPECT_EQ(ParseKillBoard("42"), (KillBoardAnswer{42, {}}));
    EXPECT_EQ(ParseKillBoard("42\n17 1"), (KillBoardAnswer{42, {{17, true, ""}}}));
    // Everything after the flag and one space is the name, so it may hold spaces itself. A lone
    // trailing space gives the same empty name as none at all.
    EXPECT_EQ(ParseKillBoard("42\n17 1 \n-4 0 Bo Ann\n\n9 1 x"),
              (KillBoardAnswer{42, {{17, true, ""}, {-4, false, "Bo Ann"}, {9, true, "x"}}}));
    // The flag must be 0 or 1 and be followed by the line's end or a space, so `17 1Bo` fails.
    // Handles must fit a signed 32-bit number, which 2147483648 exceeds by one.
    for (const char* bad : {"", "x", "42\n1a 1", "42\n17 2 Bo", "42\n17", "42\n17 ", "42\n17 1Bo", "42\n 17 1",
                            "42\n17  1", "42\n2147483648 1", "4 2\n17 1"}) {
        EXPECT_EQ(ParseKillBoard(bad), std::nullopt) << bad;
    }
}

TEST(KillEchoes, PartyKills) {
    PartyKills kills;
    // 5 is reported by two members and 7 under an empty name, which is kept as a member like the
    // others.
    const std::vector<KillChange> first{{5, true, "ann"}, {6, true, "bo"}, {7, true, ""}, {5, true, "bo"}};
    kills.Apply(first);
    EXPECT_TRUE(kills.Contains(5));
    EXPECT_TRUE(kills.Contains(7));
    EXPECT_FALSE(kills.Contains(8));
    EXPECT_EQ(kills.All(), (std::unordered_set<u32>{5, 6, 7}));
    // 6 drops out because only bo has it, while 5 stays through ann. The name must match whole, so
    // `b` excludes nobody.
    EXPECT_EQ(kills.AllExcept("bo"), (std::unordered_set<u32>{5, 7}));
    EXPECT_EQ(kills.AllExcept("b"), (std::unordered_set<u32>{5, 6, 7}));

    // 5 has to be withdrawn by both of its members before it leaves the union.
    const std::vector<KillChange> second{{5, false, "ann"}, {6, false, "bo"}, {5, false, "bo"}, {7, false, ""},
                                         {9, false, "cy"}};
    kills.Apply(second);
    EXPECT_TRUE(kills.All().empty());
    EXPECT_EQ(kills.Members().size(), 3u); // emptied entries stay; an unknown member is not added
    EXPECT_TRUE(kills.Members().at("ann").empty());
}

} // namespace
