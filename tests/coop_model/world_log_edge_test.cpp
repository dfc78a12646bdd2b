// The world log's edge cases for epochs, HP merging, host claims, map resets,
// HP sources and snapshot parting, as one table: each row runs a short scene
// and states, as text, what it must come to.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/coop/world_log_host.h"
#include "model/coop/world_log_member.h"
#include "world_log_sender.h"
#include "world_log_text.h"

namespace {

using namespace QuillmoorCoop;
using QuillmoorCoopTest::Propose;
using QuillmoorCoopTest::ProposeFlags;
using QuillmoorCoopTest::ProposeHp;
using QuillmoorCoopTest::Text;

// Scenes that expect a single Start entry from a map reset use this map, since it has no twin that
// would be reset along with it.
constexpr u32 kMap = 0x0A000000;
// Resetting either of these two maps resets the other as well, so one ResetMap call on them makes
// two Start entries.
constexpr u32 kTwinA = 0x18000000;
constexpr u32 kTwinB = 0x18010000;
// The run that the proposals carry. It is separate from the run inside the log's epoch, which is 1
// for every host made by Started.
constexpr u32 kRun = 7;

// The run sits in the upper 32 bits and the counter in the lower 32, which is why the scenes read
// them back with a shift and a cast: E(9, 1) >> 32 is 9.
u64 E(u32 run, u32 counter) {
    return WorldLogEpoch(run, counter);
}

// A kills proposal states all that the member claims now, not a change: a later one with an empty
// set takes its claims back. Within a run the number has to rise. The default epoch of 0 is
// accepted by the host whatever epoch it is in.
WorldLogProposal Kills(const std::string& member, u32 number, WorldLogKills kills, u64 epoch = 0,
                       u32 run = kRun) {
    return {member, epoch, run, number, std::move(kills)};
}

// As with kills, the list replaces what the member reported before, so an empty one clears its
// report. Rows give the source as a literal such as 0x10, which the entry text prints in hex and
// the to_string helpers print in decimal.
WorldLogHpProposal Hp(const std::string& member, u32 number, u32 map, u64 source,
                      std::vector<EnemyHp> enemies, u64 epoch = 0) {
    return {member, epoch, kRun, number, map, source, std::move(enemies)};
}

// Flag proposals have no number of their own; each event in the list starts with one instead, so
// {1, 10, true} is event 1 switching flag 10 on.
WorldLogFlagProposal Flags(const std::string& member, std::vector<WorldLogFlagEvent> events) {
    return {member, 0, kRun, std::move(events)};
}

// Covers first up to first + count - 1, so Range(1, 1, 561) claims handles 1 to 561. With a count
// of 0 the map is never touched and stays absent from the result.
WorldLogKills Range(u32 map, u32 first, u32 count) {
    WorldLogKills kills;
    for (u32 h = first; h < first + count; ++h) {
        kills[map].insert(h);
    }
    return kills;
}

// Start takes sequence 1 and its entries are thrown away here, so the first entry a scene provokes
// is number 2. A scene that replays the log to a member has to write the Start entry by hand.
WorldLogHost Started(bool wipe = false) {
    WorldLogHost host;
    host.Start(E(1, 1), wipe);
    return host;
}

// The third value is the highest sequence the host says it has reached. It may be ahead of the
// entries in the batch, or come with none at all.
WorldLogBatch Batch(u64 epoch, u64 last, std::vector<WorldLogEntry> entries = {}) {
    return {"host", epoch, last, std::move(entries)};
}

// Prints the source in decimal and keeps the order of the vectors, so a row also pins the order in
// which the merge leaves sources and enemies.
std::string Reports(const std::vector<EnemyHpReport>& reports) {
    std::string out;
    for (const auto& r : reports) {
        std::string enemies;
        for (const auto& e : r.enemies) {
            enemies += (enemies.empty() ? "" : ",") + std::to_string(e.handle) + "=" +
                       std::to_string(e.hp) + "/" + std::to_string(e.max_hp);
        }
        out += (out.empty() ? "" : " ") + std::to_string(r.source) + ":{" + enemies + "}";
    }
    return out;
}

// Part numbers count from 0 while the total is a plain count, so the last of three parts prints as
// 2/3. What follows the colon is left to the caller, since each kind of part holds something
// different.
template <typename Part, typename Count>
std::string Parts(const std::vector<Part>& parts, Count count) {
    std::string out;
    for (const auto& p : parts) {
        out += (out.empty() ? "" : " ") + std::to_string(p.part) + "/" + std::to_string(p.parts) + ":" +
               count(p);
    }
    return out;
}

// Feeds a member the five parts of the host's snapshot in the game side's order;
// returns whether each Take completed it.
std::string FeedSnapshot(WorldLogMember& member, const WorldLogHost& host,
                         WorldLogMember::Step* last = nullptr) {
    std::string out;
    // Generic because the five kinds of part are five different types, each going to its own
    // overload of Take.
    const auto take = [&](const auto& part) {
        const auto step = member.Take(part, 0);
        out += (out.empty() ? "" : " ") + Text(step.snapshot_taken);
        // Overwritten on every call, so the caller ends up with the step of the flags part, the
        // one that completes the snapshot here.
        if (last) {
            *last = step;
        }
    };
    for (const auto& p : host.Snapshot("host")) take(p);
    for (const auto& p : host.ShownSnapshot("host")) take(p);
    take(host.MapStateSnapshot("host"));
    for (const auto& p : host.HpSnapshot("host")) take(p);
    take(host.FlagsSnapshot("host"));
    return out;
}

// Shows both the ends and the count, so a gap is visible: 41..50 has to come with (10). It reads
// only the first and last entry and so relies on the list being in sequence order.
std::string SequenceSpan(const std::vector<WorldLogEntry>& entries) {
    if (entries.empty()) {
        return "-";
    }
    return std::to_string(entries.front().sequence) + ".." + std::to_string(entries.back().sequence) +
           " (" + std::to_string(entries.size()) + ")";
}

using EdgeCase = QuillmoorCoopTest::SceneCase;

// Each scene builds its own host and members, so rows don't depend on each other. Entries print as
// sequence:Kind(map,a,b), the sequence in decimal and the bracketed values in hex, and "-" stands
// for nothing. Hp entries use the map place for the maximum: Hp(9,5,7) is handle 5 with 7 of 9.
const EdgeCase kCases[] = {
    // ---- epochs ----
    {"EpochFollowsOnlyNewerOrOtherRuns",
     [] {
         // In order: a newer counter follows, an older or equal one does not, anything real
         // follows 0, another run follows even though its counter falls from 5 to 1, and 0 itself
         // never follows.
         return Text(WorldLogEpochFollows(E(1, 2), E(1, 1))) + " " +
                Text(WorldLogEpochFollows(E(1, 1), E(1, 2))) + " " +
                Text(WorldLogEpochFollows(E(1, 1), E(1, 1))) + " " +
                Text(WorldLogEpochFollows(E(1, 1), 0)) + " " +
                Text(WorldLogEpochFollows(E(2, 1), E(1, 5))) + " " +
                Text(WorldLogEpochFollows(0, E(1, 1)));
     },
     "true false false true true false"},
    {"MemberIgnoresAnOlderEpochOfTheRun",
     [] {
         WorldLogMember m;
         m.Take(Batch(E(5, 6), 0), 0);
         // The stale batch claims sequence 9, yet host_last has to stay 0: a refused batch must
         // leave no trace in the member.
         const auto step = m.Take(Batch(E(5, 5), 9), 0);
         return Text(step.stale) + " " + std::to_string(static_cast<u32>(m.epoch)) + " " +
                std::to_string(m.host_last);
     },
     "true 6 0"},
    {"MemberResetsOnANewerCounter",
     [] {
         WorldLogMember m;
         m.Take(Batch(E(5, 6), 1, {{1, E(5, 6), 0, WorldLogKind::Start, 0, 0}}), 0);
         // Read before the second Take, because the new epoch clears it. The batch with the Start
         // entry at sequence 1 is what based the member.
         const bool was_based = m.based;
         const auto step = m.Take(Batch(E(5, 7), 0), 0);
         return Text(was_based) + " " + Text(step.new_epoch) + " " + Text(m.based) + " " +
                std::to_string(m.applied) + " " + std::to_string(static_cast<u32>(m.epoch));
     },
     "true true false 0 7"},
    {"MemberResetsOnAnotherRun",
     [] {
         WorldLogMember m;
         m.Take(Batch(E(5, 6), 0), 0);
         // The counter falls from 6 to 1, which within one run would be stale; the different run
         // makes it a new epoch.
         const auto step = m.Take(Batch(E(9, 1), 0), 0);
         return Text(step.new_epoch) + " " + std::to_string(m.epoch >> 32) + " " +
                std::to_string(static_cast<u32>(m.epoch));
     },
     "true 9 1"},
    {"EpochZeroIsAlwaysStale",
     [] {
         // Tried on a member that follows nothing yet as well, where any other epoch would be
         // taken. Its last_heard stays unset, so a stale batch does not count as hearing from the
         // host.
         WorldLogMember fresh;
         WorldLogMember following;
         following.Take(Batch(E(5, 6), 0), 0);
         std::string out = Text(fresh.Take(Batch(0, 0), 0).stale);
         out += " " + Text(following.Take(Batch(0, 0), 0).stale);
         return out + " " + Text(fresh.last_heard.has_value());
     },
     "true true false"},

    // ---- merging of HP reports ----
    {"MergeKeepsTheHighestHp",
     [] {
         // The winner is taken whole: the result is 30/90, not the higher hp joined with the other
         // report's maximum of 100.
         const std::vector<EnemyHpReport> in{{1, {{5, 10, 100}}}, {1, {{5, 30, 90}}}};
         return Reports(MergeEnemyHpReports(in));
     },
     "1:{5=30/90}"},
    {"MergeOfAMarkedSourceKeepsTheLowestHp",
     [] {
         // The top bit of the source turns the rule round, so 10 wins over 30. The expected text
         // starts with 2^63 + 1 in decimal.
         const u64 marked = (u64{1} << 63) | 1;
         const std::vector<EnemyHpReport> in{{marked, {{5, 10, 100}}}, {marked, {{5, 30, 100}}}};
         return Reports(MergeEnemyHpReports(in));
     },
     "9223372036854775809:{5=10/100}"},
    {"MergeKeepsOtherSourcesApart",
     [] {
         const std::vector<EnemyHpReport> in{{1, {{5, 10, 100}}}, {2, {{5, 30, 100}}}};
         return Reports(MergeEnemyHpReports(in));
     },
     "1:{5=10/100} 2:{5=30/100}"},
    {"MergeKeepsFirstOnEqualHpAndFirstOrder",
     [] {
         // Source 2 is seen first and stays ahead of source 1. Handle 7 has 5 hp in both reports,
         // so the first one and its maximum of 50 stay, and handle 3 is added behind it.
         const std::vector<EnemyHpReport> in{
             {2, {{7, 5, 50}}}, {1, {{9, 1, 1}}}, {2, {{7, 5, 60}, {3, 4, 4}}}};
         return Reports(MergeEnemyHpReports(in));
     },
     "2:{7=5/50,3=4/4} 1:{9=1/1}"},

    // ---- host claims ----
    {"TwoClaimsOneKillUntilBothLetGo",
     [] {
         // Claims are counted per member but the log records only the change of the whole: the
         // first claim makes the Kill, the second nothing, and the Unkill waits until nobody
         // claims the handle any more.
         auto h = Started();
         std::string out = Text(Propose(h, Kills("a", 1, {{1, {5}}})).entries);
         out += " | " + Text(Propose(h, Kills("b", 1, {{1, {5}}})).entries);
         out += " | " + Text(Propose(h, Kills("a", 2, {})).entries);
         return out + " | " + Text(Propose(h, Kills("b", 2, {})).entries);
     },
     "2:Kill(1,5,0) | - | - | 3:Unkill(1,5,0)"},
    {"RepeatedNumberIsRefusedSameContentMakesNothing",
     [] {
         // The repeat carries a different handle to show that the number alone decides. Number 2
         // is accepted, but with unchanged content it adds nothing to the log.
         auto h = Started();
         const auto first = Propose(h, Kills("a", 1, {{1, {5}}}));
         const auto repeat = Propose(h, Kills("a", 1, {{1, {6}}}));
         const auto again = Propose(h, Kills("a", 2, {{1, {5}}}));
         return Text(first.refused) + " " + Text(first.entries) + " | " + Text(repeat.refused) + " " +
                Text(repeat.entries) + " | " + Text(again.refused) + " " + Text(again.entries);
     },
     "false 2:Kill(1,5,0) | true - | false -"},
    {"EpochZeroIsTakenAForeignEpochRefused",
     [] {
         // Handle 6 first appears in the refused proposal and still becomes entry 3 later, so the
         // refusal neither recorded the claim nor used up a sequence.
         auto h = Started();
         const auto zero = Propose(h, Kills("a", 1, {{1, {5}}}, 0));
         const auto foreign = Propose(h, Kills("a", 2, {{1, {5, 6}}}, E(1, 2)));
         const auto own = Propose(h, Kills("a", 3, {{1, {5, 6}}}, E(1, 1)));
         return Text(zero.refused) + " " + Text(zero.entries) + " | " + Text(foreign.refused) + " " +
                Text(foreign.entries) + " | " + Text(own.refused) + " " + Text(own.entries);
     },
     "false 2:Kill(1,5,0) | true - | false 3:Kill(1,6,0)"},
    {"AHandleMovingMapKeepsItsFirstMap",
     [] {
         // The member now names map 2 for handle 5, but the kill stays filed under map 1, and the
         // Unkill has to name map 1 too or members would not find it.
         auto h = Started();
         std::string out = Text(Propose(h, Kills("a", 1, {{1, {5}}})).entries);
         out += " | " + Text(Propose(h, Kills("a", 2, {{2, {5}}})).entries);
         out += " | " + Text(h.Kills());
         return out + " | " + Text(Propose(h, Kills("a", 3, {})).entries);
     },
     "2:Kill(1,5,0) | - | 1:{5} | 3:Unkill(1,5,0)"},
    {"DroppingTheLastClaimerTakesTheKillBack",
     [] {
         // Handles 5 and 6 take sequences 2 and 3, and b's claim on 6 makes none. Dropping a
         // therefore gives one Unkill, for 5, at sequence 4, while 6 lives on through b.
         auto h = Started();
         Propose(h, Kills("a", 1, {{1, {5, 6}}}));
         Propose(h, Kills("b", 1, {{1, {6}}}));
         std::string out = Text(h.Drop("a"));
         out += " | " + Text(h.Kills());
         return out + " | " + Text(h.Drop("a"));
     },
     "4:Unkill(1,5,0) | 1:{6} | -"},
    {"ANewRunIsTakenWithALowerNumber",
     [] {
         // Number 1 after 5 would be refused within run 7. Run 9 starts its own numbering, and its
         // empty list takes the old kill back.
         auto h = Started();
         Propose(h, Kills("a", 5, {{1, {5}}}, 0, 7));
         const auto r = Propose(h, Kills("a", 1, {}, 0, 9));
         return Text(r.refused) + " " + Text(r.entries);
     },
     "false 3:Unkill(1,5,0)"},
    {"StartForgetsClaimsAndRestatesTheWorld",
     [] {
         // A new epoch counts from 1 again, and Start restates what outlives it, the shown
         // characters and the return point, as entries 2 to 4. Kills are not restated; a has to
         // claim handle 5 anew, which gives entry 5.
         auto h = Started();
         Propose(h, Kills("a", 1, {{1, {5}}}));
         h.Show(kMap, std::vector<CharacterShown>{ShownFromBits(9, 0x0C)});
         // The lamp comes first here and the map second, while the entry prints the map first:
         // ReturnPoint(3,4,0).
         h.ReturnPoint(4, 3);
         const auto entries = h.Start(E(1, 2), true);
         const std::string out =
             Text(entries) + " | " + Text(h.Kills()) + " | " + Text(StartsAfterAWipe(entries));
         return out + " " + Text(Propose(h, Kills("a", 2, {{1, {5}}})).entries);
     },
     "1:Start(0,1,0) 2:ShownMap(a000000,a000000,0) 3:Shown(a000000,9,4) 4:ReturnPoint(3,4,0) | - | true "
     "5:Kill(1,5,0)"},

    // ---- map resets ----
    {"AResetMapIsNotKilledAgainByStaleReports",
     [] {
         // A member may go on listing a kill from before the reset. Such a claim is ignored until
         // a proposal leaves the handle out, as number 3 does; only then does listing it again, in
         // number 4, count as a new kill.
         auto h = Started();
         std::string out = Text(Propose(h, Kills("a", 1, {{kMap, {5}}})).entries);
         out += " | " + Text(h.ResetMap(kMap));
         out += " | " + Text(Propose(h, Kills("a", 2, {{kMap, {5}}})).entries);
         out += " | " + Text(Propose(h, Kills("a", 3, {})).entries);
         return out + " | " + Text(Propose(h, Kills("a", 4, {{kMap, {5}}})).entries);
     },
     "2:Kill(a000000,5,0) | 3:Start(a000000,0,0) | - | - | 4:Kill(a000000,5,0)"},
    {"TwinMapsResetTogether",
     [] {
         // The map named in the call comes first and its twin second, whichever of the two was
         // asked for.
         auto h = Started();
         std::string out = Text(h.ResetMap(kTwinA));
         out += " | " + Text(h.ResetMap(kTwinB));
         // Resetting map 0 makes no entry. In a Start entry map 0 stands for the whole world, so
         // it must not come out of a reset of one map.
         return out + " | " + Text(h.ResetMap(0));
     },
     "2:Start(18000000,0,0) 3:Start(18010000,0,0) | 4:Start(18010000,0,0) 5:Start(18000000,0,0) | -"},
    {"ResetDropsStandingsAndReportsAndRestatesShownAndState",
     [] {
         auto h = Started();
         h.Show(kMap, std::vector<CharacterShown>{ShownFromBits(9, 0x0C)});
         std::vector<u8> state(kMapStateBytes);
         // Bits count from the high end of the byte: 0x80 is flag 0 and 0x10 is flag 3, hence
         // MapFlagOn(a000000,3,0).
         state[0] = 0x10; // bit 3
         h.MapState(kMap, state);
         Propose(h, Kills("a", 1, {{kMap, {5}}, {2, {6}}}));
         ProposeHp(h, Hp("a", 1, kMap, 0x10, {{5, 5, 9}}));
         // Before this, Start took sequence 1, the shown table 2 and 3, the map state 4 and 5, the
         // kills 6 and 7 and the HP report 8 and 9, so the reset begins at 10. Its Start comes
         // before the restated entries, because a member clears the map on Start and would
         // otherwise lose them.
         const std::string out = Text(h.ResetMap(kMap));
         return out + " | " + Text(h.Kills()) + " | " + Text(h.hp_reports);
     },
     "10:Start(a000000,0,0) 11:HpSourceGone(0,0,10) 12:ShownMap(a000000,a000000,0) "
     "13:Shown(a000000,9,4) 14:MapState(a000000,a000000,0) 15:MapFlagOn(a000000,3,0) | 2:{6} | -"},
    {"MemberResetOfOneMapKeepsTheOthers",
     [] {
         WorldLogMember m;
         // Apply is called directly, without Take's checks on epoch and order, so sequence and
         // epoch are left at 0. The last entry resets map 2 alone: kill 6 and the shown table go,
         // kill 5 and the map state of map 1 stay.
         for (const WorldLogEntry& e : std::vector<WorldLogEntry>{
                  {0, 0, 1, WorldLogKind::Kill, 5, 0},
                  {0, 0, 2, WorldLogKind::Kill, 6, 0},
                  {0, 0, 2, WorldLogKind::ShownMap, 2, 0},
                  {0, 0, 2, WorldLogKind::Shown, 9, 1},
                  {0, 0, 1, WorldLogKind::MapState, 1, 0},
                  {0, 0, 2, WorldLogKind::Start, 0, 0}}) {
             m.Apply(e);
         }
         return Text(m.kills) + " shown " + std::to_string(m.shown_map) + "/" +
                std::to_string(m.shown_table.size()) + " state " + std::to_string(m.map_state_map);
     },
     "1:{5} shown 0/0 state 1"},
    {"MemberStartOverKeepsTheReturnPoint",
     [] {
         WorldLogMember m;
         // The Start for map 0 clears kills and HP reports on every map, but the return point has
         // to survive it.
         for (const WorldLogEntry& e : std::vector<WorldLogEntry>{
                  {0, 0, 1, WorldLogKind::Kill, 5, 0},
                  {0, 0, 3, WorldLogKind::ReturnPoint, 4, 0},
                  {0, 0, 1, WorldLogKind::HpSource, 0, 0x10},
                  {0, 0, 9, WorldLogKind::Hp, 5, 5},
                  {0, 0, 0, WorldLogKind::Start, 1, 0}}) {
             m.Apply(e);
         }
         return Text(m.kills) + " " + Text(m.hp_reports) + " " + std::to_string(m.return_point.lamp) +
                "@" + std::to_string(m.return_point.map);
     },
     "- - 4@3"},

    // ---- HP sources ----
    {"AMovedSourceWithSameValuesIsOneEntry",
     [] {
         // An Hp entry does not name its source; it belongs to the HpSource entry before it. When
         // only the map changes, that one entry says it all and the unchanged enemies are not
         // repeated.
         auto h = Started();
         std::string out = Text(ProposeHp(h, Hp("a", 1, 1, 0x10, {{5, 5, 9}})).entries);
         out += " | " + Text(ProposeHp(h, Hp("a", 2, 2, 0x10, {{5, 5, 9}})).entries);
         return out + " | " + Text(h.hp_reports);
     },
     "2:HpSource(1,0,10) 3:Hp(9,5,5) | 4:HpSource(2,0,10) | 10@2:{5=5/9}"},
    {"AnEmptyListRemovesTheReportWithoutSourceGone",
     [] {
         // The source is named first so that HpGone, which carries only the handle, has something
         // to refer to. No HpSourceGone follows, although the report is gone from the host.
         auto h = Started();
         ProposeHp(h, Hp("a", 1, 1, 0x10, {{5, 5, 9}}));
         const std::string out = Text(ProposeHp(h, Hp("a", 2, 1, 0x10, {})).entries);
         return out + " | " + Text(h.hp_reports);
     },
     "4:HpSource(1,0,10) 5:HpGone(0,5,0) | -"},
    {"ANewSourceDropsTheOldOne",
     [] {
         // A member has one source at a time. The old one is taken out before the new one is
         // announced, and enemies are sent again even with equal values, since they now belong to
         // another source.
         auto h = Started();
         ProposeHp(h, Hp("a", 1, 1, 0x10, {{5, 5, 9}}));
         const std::string out = Text(ProposeHp(h, Hp("a", 2, 1, 0x20, {{5, 5, 9}})).entries);
         return out + " | " + Text(h.hp_reports);
     },
     "4:HpSourceGone(0,0,10) 5:HpSource(1,0,20) 6:Hp(9,5,5) | 20@1:{5=5/9}"},
    {"HpNotNewerOrForeignIsRefused",
     [] {
         // Both refused proposals carry 1 hp, so the 5 still standing shows that neither got
         // through: the first repeats number 1, the second is of another epoch.
         auto h = Started();
         ProposeHp(h, Hp("a", 1, 1, 0x10, {{5, 5, 9}}));
         std::string out = Text(ProposeHp(h, Hp("a", 1, 1, 0x10, {{5, 1, 9}})).refused);
         out += " " + Text(ProposeHp(h, Hp("a", 2, 1, 0x10, {{5, 1, 9}}, E(1, 2))).refused);
         return out + " " + Text(h.hp_reports);
     },
     "true true 10@1:{5=5/9}"},
    {"OnlyChangedEnemiesAndTheLastOfARepeatedHandle",
     [] {
         // Handle 5 is listed twice and only the later value, 7, reaches the log. In the second
         // proposal 5 is unchanged and stays silent, while 6 goes from 1 to 2 and needs its
         // HpSource named again.
         auto h = Started();
         std::string out =
             Text(ProposeHp(h, Hp("a", 1, 1, 0x10, {{5, 5, 9}, {5, 7, 9}, {6, 1, 1}})).entries);
         return out + " | " + Text(ProposeHp(h, Hp("a", 2, 1, 0x10, {{5, 7, 9}, {6, 2, 1}})).entries);
     },
     "2:HpSource(1,0,10) 3:Hp(9,5,7) 4:Hp(1,6,1) | 5:HpSource(1,0,10) 6:Hp(1,6,2)"},
    {"DroppingAMemberDropsItsSource",
     [] {
         auto h = Started();
         ProposeHp(h, Hp("a", 1, 1, 0x10, {{5, 5, 9}}));
         // DropHpSource appends to the list it is given; for a source nobody reports it must leave
         // that list empty.
         WorldLogHost::Entries unknown;
         h.DropHpSource(0x99, unknown);
         std::string out = Text(unknown);
         out += " | " + Text(h.Drop("a"));
         out += " | " + Text(h.Drop("a"));
         return out + " | " + Text(h.hp_reports);
     },
     "- | 4:HpSourceGone(0,0,10) | - | -"},
    {"MemberRebuildsAReportEmptiedBeforeItsNewEnemies",
     [] {
         auto h = Started();
         // Written by hand because Started threw the real one away. Without an entry at sequence 1
         // the member would have no base to apply the rest on.
         std::vector<WorldLogEntry> log{{1, E(1, 1), 0, WorldLogKind::Start, 0, 0}};
         // The second report swaps handle 5 for 6, so the member's copy may run empty midway. It
         // still has to end with the same source and map as the host's.
         for (const auto& p : {Hp("a", 1, 1, 0x10, {{5, 5, 9}}), Hp("a", 2, 1, 0x10, {{6, 1, 1}})}) {
             const auto r = ProposeHp(h, p);
             log.insert(log.end(), r.entries.begin(), r.entries.end());
         }
         WorldLogMember m;
         m.Take(Batch(h.epoch, h.sequence, log), 0);
         return Text(h.hp_reports) + " / " + Text(m.hp_reports);
     },
     "10@1:{6=1/1} / 10@1:{6=1/1}"},

    // ---- snapshot parting ----
    {"KillsOf561HandlesInThreeParts",
     [] {
         // A part holds at most 280 handles, and 561 is 2 * 280 + 1, the smallest count that needs
         // a third part.
         auto h = Started();
         Propose(h, Kills("a", 1, Range(1, 1, 561)));
         return Parts(h.Snapshot("host"), [](const auto& p) { return std::to_string(WorldLogKillCount(p.kills)); });
     },
     "0/3:280 1/3:280 2/3:1"},
    {"NoKillsIsOneEmptyPart",
     [] {
         // An empty world still sends one part. A member waits for each kind of part, so sending
         // none would keep the snapshot from ever completing.
         return Parts(Started().Snapshot("host"),
                      [](const auto& p) { return std::to_string(WorldLogKillCount(p.kills)); });
     },
     "0/1:0"},
    {"AMapSpanningPartsIsInEach",
     [] {
         auto h = Started();
         auto kills = Range(1, 1, 279);
         // Map 2's handles start at 1000 to stay clear of map 1's 1 to 279, as a handle counts for
         // one map only. The first part has room for one more after 279, so map 2 is split into 1
         // and 4.
         kills[2] = Range(2, 1000, 5)[2];
         Propose(h, Kills("a", 1, kills));
         return Parts(h.Snapshot("host"), [](const auto& p) {
             std::string maps;
             for (const auto& [map, handles] : p.kills) {
                 maps += (maps.empty() ? "" : ",") + std::to_string(map) + "=" + std::to_string(handles.size());
             }
             return maps;
         });
     },
     "0/2:1=279,2=1 1/2:2=4"},
    {"Past255PartsTheRestGoIntoTheLast",
     [] {
         auto h = Started();
         // This needs 256 parts of up to 280, but the count stops at 255. The last part takes its
         // own 280 and the 5 left over, so no kill is lost.
         Propose(h, Kills("a", 1, Range(1, 1, 255 * 280 + 5)));
         const auto parts = h.Snapshot("host");
         return std::to_string(parts.size()) + " " + std::to_string(parts.back().parts) + " " +
                std::to_string(WorldLogKillCount(parts.back().kills));
     },
     "255 255 285"},
    {"ShownPartsCarryTheMap",
     [] {
         auto h = Started();
         std::vector<CharacterShown> list;
         // One more than the 240 characters a part holds. The second part must repeat the map, or
         // its single character would belong nowhere.
         for (u32 i = 0; i < 241; ++i) {
             list.push_back(ShownFromBits(100 + i, 1));
         }
         h.Show(7, list);
         return Parts(h.ShownSnapshot("host"), [](const auto& p) {
             return std::to_string(p.shown.size()) + "@" + std::to_string(p.map);
         });
     },
     "0/2:240@7 1/2:1@7"},
    {"AnHpSourceSpanningPartsIsInEachWithItsMap",
     [] {
         auto h = Started();
         std::vector<EnemyHp> many;
         // With a limit of 100 enemies in a part, 99 leave room for one of b's three, so source
         // 0x20 is split 1 and 2. Handles 1 to 3 occur under both sources and are still counted
         // apart.
         for (u32 i = 0; i < 99; ++i) {
             many.push_back({i + 1, 1, 1});
         }
         ProposeHp(h, Hp("a", 1, 1, 0x10, many));
         ProposeHp(h, Hp("b", 1, 2, 0x20, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}}));
         return Parts(h.HpSnapshot("host"), [](const auto& p) {
             std::string out;
             for (const auto& [source, report] : p.reports) {
                 out += (out.empty() ? "" : ",") + std::to_string(source) + "@" + std::to_string(report.map) +
                        "=" + std::to_string(report.enemies.size());
             }
             return out;
         });
     },
     "0/2:16@1=99,32@2=1 1/2:32@2=2"},
    {"ASnapshotCompletesOnlyWithAllFiveParts",
     [] {
         // The kills alone do not base the member; that waits for the fifth part. Then applied
         // jumps to 2, the host's sequence after Start and one Kill.
         auto h = Started();
         Propose(h, Kills("a", 1, {{1, {5}}}));
         WorldLogMember m;
         const std::string taken = FeedSnapshot(m, h);
         return taken + " | " + Text(m.kills) + " " + Text(m.based) + " " + std::to_string(m.applied);
     },
     "false false false false true | 1:{5} true 2"},
    {"KillsPartsMayComeInAnyOrder",
     [] {
         auto h = Started();
         Propose(h, Kills("a", 1, Range(1, 1, 561)));
         const auto kills = h.Snapshot("host");
         WorldLogMember m;
         std::string out;
         const auto take = [&](const auto& part) { out += Text(m.Take(part, 0).snapshot_taken) + " "; };
         // The middle kills part is held back to the end, so the part that completes the snapshot
         // is neither the flags part nor the last by number.
         take(kills[2]);
         take(kills[0]);
         take(h.ShownSnapshot("host")[0]);
         take(h.MapStateSnapshot("host"));
         take(h.HpSnapshot("host")[0]);
         take(h.FlagsSnapshot("host"));
         take(kills[1]);
         return out + std::to_string(WorldLogKillCount(m.kills));
     },
     "false false false false false false true 561"},
    {"APartOfAnotherCountDropsThoseGathered",
     [] {
         auto h = Started();
         auto part = h.Snapshot("host")[0];
         WorldLogMember m;
         // Reuses one real part for its sender, epoch and sequence and changes only the numbering
         // and the content.
         const auto kills_part = [&](u8 index, u8 count, u32 handle) {
             part.part = index;
             part.parts = count;
             part.kills = {{1, {handle}}};
             return m.Take(part, 0).snapshot_taken;
         };
         kills_part(0, 3, 1);
         kills_part(1, 3, 2);
         // A total of 2 instead of 3 means another snapshot, so handles 1 and 2 gathered so far
         // are dropped. Only 10 and 11 may remain, printed as a and b.
         kills_part(0, 2, 10);
         m.Take(h.ShownSnapshot("host")[0], 0);
         m.Take(h.MapStateSnapshot("host"), 0);
         m.Take(h.HpSnapshot("host")[0], 0);
         m.Take(h.FlagsSnapshot("host"), 0);
         // By now the other four kinds have arrived, so only the missing kills part can be holding
         // the member back.
         std::string out = Text(m.based);
         out += " " + Text(kills_part(1, 2, 11));
         return out + " " + Text(m.kills);
     },
     "false true 1:{a,b}"},
    {"ABasedMemberCatchesUpOnTheFlagsItMissed",
     [] {
         auto h = Started();
         std::vector<WorldLogEntry> log{{1, E(1, 1), 0, WorldLogKind::Start, 0, 0}};
         WorldLogFlagProposal flags{"a", 0, kRun, {}};
         for (u32 i = 1; i <= 49; ++i) {
             flags.events.push_back({i, static_cast<s32>(100 + i), true});
         }
         const auto made = ProposeFlags(h, flags, 0).entries;
         // The 49 events become sequences 2 to 50. With the Start entry the member gets 1 to 40,
         // and the last ten must reach it through the snapshot.
         log.insert(log.end(), made.begin(), made.begin() + 39); // sequences 2..40
         WorldLogMember m;
         m.Take(Batch(h.epoch, 40, log), 0);
         const auto applied = m.applied;
         WorldLogMember::Step step;
         // The step hands out only what the member had not applied yet, 41 to 50; giving it
         // earlier flags again would apply them twice.
         FeedSnapshot(m, h, &step);
         return std::to_string(applied) + " " + SequenceSpan(step.entries) + " " + Text(step.after_wipe) +
                " " + std::to_string(m.applied);
     },
     "40 41..50 (10) false 50"},
    {"AnUnbasedMemberGetsItsEarlyFlagsAndTheWipe",
     [] {
         auto h = Started(true);
         WorldLogFlagProposal flags{"a", 0, kRun, {}};
         for (u32 i = 1; i <= 49; ++i) {
             // Odd events switch off flags that nobody had switched on. They make entries all the
             // same, as the span up to sequence 50 needs all 49.
             flags.events.push_back({i, static_cast<s32>(100 + i), i % 2 == 0});
         }
         const auto made = ProposeFlags(h, flags, 0).entries; // sequences 2..50
         WorldLogMember m;
         // Only 45 to 50 arrive. With 1 to 44 missing the member cannot apply them and keeps them
         // pending until the snapshot gives it a base. The batch has no Start entry, so word of
         // the wipe has to come with the snapshot too.
         m.Take(Batch(h.epoch, 50, {made.end() - 6, made.end()}), 0);
         const auto pending = m.pending.size();
         WorldLogMember::Step step;
         FeedSnapshot(m, h, &step);
         return std::to_string(pending) + " " + SequenceSpan(step.entries) + " " + Text(step.after_wipe) +
                " " + std::to_string(m.pending.size());
     },
     "6 45..50 (6) true 0"},
    {"AFlagsPartCarriesOnlyFlagEntriesToTheMember",
     [] {
         auto h = Started();
         WorldLogMember m;
         // Bases the member at sequence 1, so the flag made next, at sequence 2, is the one thing
         // it still lacks when the snapshot arrives.
         m.Take(Batch(h.epoch, 1, {{1, h.epoch, 0, WorldLogKind::Start, 0, 0}}), 0);
         const auto made = ProposeFlags(h, Flags("a", {{1, 10, true}}), 0).entries;
         // The flags part reached the member with a start entry after a wipe in it.
         auto flags = h.FlagsSnapshot("host");
         flags.entries.insert(flags.entries.begin(), {2, h.epoch, 0, WorldLogKind::Start, 0, 1});
         flags.sequence = 2;
         WorldLogMember::Step step;
         for (const auto& p : h.Snapshot("host")) m.Take(p, 0);
         for (const auto& p : h.ShownSnapshot("host")) m.Take(p, 0);
         m.Take(h.MapStateSnapshot("host"), 0);
         for (const auto& p : h.HpSnapshot("host")) m.Take(p, 0);
         step = m.Take(flags, 0);
         return Text(step.snapshot_taken) + " " + Text(step.entries) + " " +
                Text(StartsAfterAWipe(step.entries)) + " " + Text(made);
     },
     "true 2:FlagOn(0,a,0) false 2:FlagOn(0,a,0)"},
    // ---- who speaks for a member ----
    {"AProposalSpeaksOnlyForItsSender",
     [] {
         // The host is called directly from here on, because the sender has to differ from the
         // name in the proposal. The empty name is refused even though it matches its sender. The
         // counts at the end show that refused proposals add nobody to the tables.
         auto h = Started();
         Propose(h, Kills("a", 1, {{1, {5}}}));
         // "b" sends a proposal in a's name: an empty one with a higher number
         // would take a's kill back.
         const auto kills = h.Propose(Kills("a", 2, {}), "b");
         const auto flags = h.ProposeFlags(Flags("a", {{1, 10, true}}), "b", 0);
         const auto hp = h.ProposeHp(Hp("a", 1, 1, 0x10, {{5, 5, 9}}), "b");
         const auto empty = h.Propose(Kills("", 1, {{1, {6}}}), "");
         return Text(kills.refused) + Text(flags.refused) + Text(hp.refused) + Text(empty.refused) + " " +
                Text(h.Kills()) + " " + std::to_string(h.members.size()) + " " +
                std::to_string(h.flag_senders.size()) + " " + std::to_string(h.hp_senders.size());
     },
     "truetruetruetrue 1:{5} 1 0 0"},
    {"ALongSenderSpeaksWithTheTextAPayloadCarries",
     [] {
         auto h = Started();
         const std::string id(300, 'm');
         // The host compares the name with the first 255 characters of the sender, so the cut name
         // is accepted and the full one of 300 is not. The member is still filed under the full
         // sender, hence the size of 300.
         const auto cut = h.Propose(Kills(id.substr(0, 255), 1, {{1, {5}}}), id);
         const auto whole = h.Propose(Kills(id, 2, {{1, {5}}}), id);
         return Text(cut.refused) + " " + Text(whole.refused) + " " +
                std::to_string(h.members.begin()->first.size());
     },
     "false true 300"},
    {"MemberTablesStopAtTheirBound",
     [] {
         auto h = Started();
         std::string out;
         // Runs one round past the bound, so the last id, m16, has to be refused. The || stops at
         // the first refusal, so m16 never sends flags or HP.
         for (std::size_t i = 0; i <= kWorldLogMostMembers; ++i) {
             const std::string id = "m" + std::to_string(i);
             const bool refused = Propose(h, Kills(id, 1, {{1, {static_cast<u32>(i)}}})).refused ||
                                  ProposeFlags(h, Flags(id, {{1, static_cast<s32>(i), true}}), 0).refused ||
                                  ProposeHp(h, Hp(id, 1, 1, 0x100 + i, {{5, 5, 9}})).refused;
             out += refused ? "r" : ".";
         }
         // A known member still proposes; a dropped one makes room.
         const bool known = Propose(h, Kills("m0", 2, {})).refused;
         // Dropping m1 frees a place in all three tables, but m16 then sends only kills: members
         // are back at 16, while flag and HP senders stay at 15. m0 keeps its place even though it
         // now claims nothing.
         h.Drop("m1");
         const bool after_drop = Propose(h, Kills("m16", 2, {{1, {99}}})).refused;
         return out + " " + Text(known) + " " + Text(after_drop) + " " + std::to_string(h.members.size()) +
                " " + std::to_string(h.flag_senders.size()) + " " + std::to_string(h.hp_senders.size());
     },
     "................r false false 16 15 15"},
};

class WorldLogEdge : public testing::TestWithParam<EdgeCase> {};

TEST_P(WorldLogEdge, SceneComesOut) {
    EXPECT_EQ(GetParam().scene(), GetParam().expected);
}

// Uses the row's name as the test's name, so names must be unique and made of letters, digits or
// underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Cases, WorldLogEdge, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
