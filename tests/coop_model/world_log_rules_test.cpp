// The world log's smaller rules: the switch and frame types, kill and shown
// helpers, the flag outbox and once-only events, the host's flags, shown table,
// map state, return point and saved state, the member's sequencing, requests
// and freshness, the path decision and the wipe hold.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/coop/flag_outbox.h"
#include "model/coop/world_log_host.h"
#include "model/coop/world_log_member.h"
#include "world_log_sender.h"
#include "world_log_text.h"

namespace {
namespace world_log_rules_test {

using namespace QuillmoorCoop;
using QuillmoorCoopTest::Propose;
using QuillmoorCoopTest::ProposeFlags;
using QuillmoorCoopTest::ProposeHp;
using QuillmoorCoopTest::Text;

// The hosts below run on E(1, 1), so a proposal that names E(1, 2) belongs to another log.
u64 E(u32 run, u32 counter) {
    return WorldLogEpoch(run, counter);
}

// The map is 1 in each of these entries, so the scenes differ in sequence and handle alone.
WorldLogEntry Kill(u64 sequence, u32 handle, u64 epoch = E(1, 1)) {
    return {sequence, epoch, 1, WorldLogKind::Kill, handle, 0};
}

// last is how far the host's log goes, which may be past the entries in the batch. That is how a
// scene leaves a member behind.
WorldLogBatch Batch(std::vector<WorldLogEntry> entries, u64 last, u64 epoch = E(1, 1)) {
    return {"host", epoch, last, std::move(entries)};
}

// The epoch is 0, which the host accepts although its own is E(1, 1). The run matters for
// numbering: a new run may start again from 1.
WorldLogFlagProposal Flags(const std::string& member, std::vector<WorldLogFlagEvent> events, u32 run = 7) {
    return {member, 0, run, std::move(events)};
}

// Written as first..last(count), so 64 events numbered 7 to 70 read "7..70(64)". The empty case is
// answered first because front() and back() need an element.
std::string Numbers(const std::vector<WorldLogFlagEvent>& events) {
    if (events.empty()) {
        return "-";
    }
    return std::to_string(events.front().number) + ".." + std::to_string(events.back().number) + "(" +
           std::to_string(events.size()) + ")";
}

// Start takes sequence 1, which is why the first entry a scene causes is numbered 2.
WorldLogHost Started() {
    WorldLogHost host;
    host.Start(E(1, 1), false);
    return host;
}

using RuleCase = QuillmoorCoopTest::SceneCase;

// Each row is a name, a scene that returns what happened as text, and the text expected. The
// scenes build their own objects, so their order does not matter.
const RuleCase kCases[] = {
    // ---- records ----
    {"SwitchIsOffOnlyForOffAndZero",
     [] {
         std::string out;
         // The cast gives the list one element type; a bare nullptr would not compile here. "OFF"
         // and "0x" leave the log on, so the match is exact and minds upper and lower case.
         for (const char* v : {static_cast<const char*>(nullptr), "", "OFF", "0x", "yes", "off", "0"}) {
             out += Text(WorldLogEnabled(v)) + " ";
         }
         return out;
     },
     "true true true true true false false "},
    {"FrameTypesAre52To61",
     [] {
         return Text(IsWorldLogFrameType(51)) + " " + Text(IsWorldLogFrameType(52)) + " " +
                Text(IsWorldLogFrameType(61)) + " " + Text(IsWorldLogFrameType(62)) + " " +
                Text(IsWorldLogFrameType(0));
     },
     "false true true false false"},
    {"KillCountAndHandles",
     [] {
         // Handle 5 is killed on maps 1 and 3: it counts twice among the 4 kills but once among
         // the 3 handles.
         const WorldLogKills kills{{1, {5, 6}}, {2, {7}}, {3, {5}}};
         const auto handles = WorldLogHandles(kills);
         return std::to_string(WorldLogKillCount(kills)) + " " + std::to_string(handles.size()) + " " +
                Text(handles.contains(7));
     },
     "4 3 true"},
    {"ShownBitsPackFiveFlags",
     [] {
         // Bits above the fifth flag are dropped, so 0xFF comes back as 31. The last value sets
         // the fourth flag alone, which packs to 8.
         const auto all = ShownFromBits(9, 0xFF);
         const auto far_only = ShownFromBits(9, 0x04);
         return std::to_string(ShownBits(all)) + " " + Text(far_only.far) + " " + Text(far_only.dead) + " " +
                std::to_string(ShownBits(CharacterShown{1, false, false, false, true, false}));
     },
     "31 true false 8"},
    {"HpReportsAndShownCharactersAscend",
     [] {
         // The table is keyed by source and each value names its map: source 0x20 reports on map 2
         // and prints as "2:32". The reports come out by ascending map and the enemies by
         // ascending handle, whatever order they were put in.
         const WorldLogHpTable table{{0x20, {2, {{9, {1, 2}}, {3, {4, 5}}}}}, {0x10, {1, {}}}};
         std::string out;
         for (const auto& [map, report] : WorldLogHpReports(table)) {
             out += std::to_string(map) + ":" + std::to_string(report.source) + ":";
             for (const auto& e : report.enemies) {
                 out += std::to_string(e.handle) + "=" + std::to_string(e.hp) + "/" + std::to_string(e.max_hp) + ",";
             }
             out += " ";
         }
         // The characters are sorted by handle, so 3 with bit 0x10 (hits_off) comes before 9 with
         // bit 0x01 (status_set).
         const auto shown = WorldLogShownCharacters({7, {{9, 0x01}, {3, 0x10}}});
         return out + std::to_string(shown[0].handle) + Text(shown[0].hits_off) + " " +
                std::to_string(shown[1].handle) + Text(shown[1].status_set);
     },
     "1:16: 2:32:3=4/5,9=1/2, 3true 9true"},

    // ---- flag outbox and once-only events ----
    {"OutboxSendsNewThenRepeatsThenForgets",
     [] {
         WorldLogFlagOutbox box;
         const std::vector<std::pair<s32, bool>> three{{1, true}, {2, false}, {3, true}};
         box.Add(three, 0);
         std::string out = Text(box.added) + " " + Numbers(box.Pending(0));
         // With nothing new to send, Pending gives the same three changes again.
         out += " " + std::to_string(box.sent) + " " + Numbers(box.Pending(100));
         // The changes were added at 0 and are now more than 10000 ms old. Pending leaves them out
         // of its answer and also removes them from items, which is empty afterwards.
         out += " " + Numbers(box.Pending(10001));
         return out + " " + std::to_string(box.items.size());
     },
     "true 1..3(3) 3 1..3(3) - 0"},
    {"OutboxSends64NewAtATime",
     [] {
         WorldLogFlagOutbox box;
         std::vector<std::pair<s32, bool>> seventy;
         for (s32 i = 0; i < 70; ++i) {
             seventy.push_back({i, true});
         }
         box.Add(seventy, 0);
         // The first call gives the 64 oldest new changes and the second just the 6 left over,
         // without repeats. The third finds nothing new and repeats the latest 64, so 1 to 6 are
         // not in it.
         std::string out = Numbers(box.Pending(0));
         out += " " + Numbers(box.Pending(1));
         return out + " " + Numbers(box.Pending(2));
     },
     "1..64(64) 65..70(6) 7..70(64)"},
    {"OutboxKeepsAChangeExactly10000Ms",
     [] {
         WorldLogFlagOutbox box;
         const std::vector<std::pair<s32, bool>> one{{1, true}};
         box.Add(one, 0);
         // Adding an empty list neither raises the count nor makes the earlier change any younger.
         box.Add({}, 5);
         std::string out = std::to_string(box.count) + " " + Numbers(box.Pending(10000));
         return out + " " + Numbers(box.Pending(10001));
     },
     "1 1..1(1) -"},
    {"OnceOnlyEventsLast10000MsFromTheFirst",
     [] {
         FlagEventOnce once;
         std::string out = Text(once.First(4, true, 0));
         out += " " + Text(once.First(4, true, 9999));
         // Turning flag 4 off is a separate event from turning it on, so it counts as first
         // although the other is still remembered.
         out += " " + Text(once.First(4, false, 1));
         // Exactly 10000 ms after the first, the event may count again. The outbox differs here:
         // it still holds a change of that age.
         out += " " + Text(once.First(4, true, 10000));
         FlagEventOnce repeat;
         repeat.First(5, true, 0);
         for (s64 t = 1000; t < 10000; t += 1000) {
             // Repeats each second must not extend the time. If one did, the event would still be
             // remembered at 10000 and the last answer would be false.
             if (repeat.First(5, true, t)) {
                 out += " refreshed";
             }
         }
         return out + " " + Text(repeat.First(5, true, 10000));
     },
     "true false true true true"},

    // ---- the host's flags, shown table, map state, return point and state ----
    {"HostFlagsSkipOldNumbersAndRepeatsAcrossMembers",
     [] {
         auto h = Started();
         // The event numbers 1 and 2 belong to the member; the log entries get the host's own
         // numbers, 2 and 3. Flags print in hex, so 10 reads as a.
         std::string out = Text(ProposeFlags(h, Flags("a", {{1, 10, true}, {2, 11, false}}), 0).entries);
         // Number 2 from this member has been taken already, so it is skipped even though it now
         // names another flag. Number 3 goes in as entry 4.
         out += " | " + Text(ProposeFlags(h, Flags("a", {{2, 12, true}, {3, 12, true}}), 0).entries);
         // Member b numbers its own events, so 1 is new, but the same change came from a within
         // the last 10000 ms and is not logged twice.
         out += " | " + Text(ProposeFlags(h, Flags("b", {{1, 10, true}}), 500).entries);
         // Run 9 starts its numbers afresh, so 1 is accepted after run 7 had reached 3.
         out += " | " + Text(ProposeFlags(h, Flags("a", {{1, 13, true}}, 9), 600).entries);
         const auto foreign = ProposeFlags(h, {"a", E(1, 2), 9, {{2, 14, true}}}, 700);
         return out + " | " + Text(foreign.refused);
     },
     "2:FlagOn(0,a,0) 3:FlagOff(0,b,0) | 4:FlagOn(0,c,0) | - | 5:FlagOn(0,d,0) | true"},
    {"HostKeepsTheLast64FlagEntries",
     [] {
         auto h = Started();
         WorldLogFlagProposal p = Flags("a", {});
         // With the start at 1, the 65 flags take sequences 2 to 66. One is over the limit, so
         // entry 2 drops out and the list begins with entry 3, flag 2.
         for (u32 i = 1; i <= 65; ++i) {
             p.events.push_back({i, static_cast<s32>(i), true});
         }
         ProposeFlags(h, p, 0);
         const auto snapshot = h.FlagsSnapshot("me");
         return std::to_string(h.recent_flags.size()) + " " + Text(h.recent_flags.front()) + " " +
                snapshot.host + " " + std::to_string(snapshot.sequence) + " " +
                std::to_string(snapshot.entries.size());
     },
     "64 3:FlagOn(0,2,0) me 66 64"},
    {"HostShowDiffsOnTheSameMapAndRestatesANewOne",
     [] {
         auto h = Started();
         // Works on the same host each time, so each call is compared with what the one before it
         // left shown.
         const auto show = [&](u32 map, std::vector<std::pair<u32, u8>> list) {
             std::vector<CharacterShown> chars;
             for (const auto& [handle, bits] : list) {
                 chars.push_back(ShownFromBits(handle, bits));
             }
             return Text(h.Show(map, chars));
         };
         // Handle 3 is listed twice and the later bits, 5, win. The entries come out by handle,
         // not in the order of the list.
         std::string out = show(7, {{3, 1}, {4, 2}, {3, 5}});
         // Handle 4 is unchanged and gets no entry; 3 has new bits and 6 is new.
         out += " | " + show(7, {{4, 2}, {6, 1}, {3, 4}});
         // Handles missing from the list are no longer shown, so 4 and 6 each get an Unshown
         // entry.
         out += " | " + show(7, {{3, 4}});
         // A new map gets a ShownMap entry and its characters, with no Unshown entry for those of
         // map 7. 0xE0 lies outside the five flags, so handle 9 is shown with bits 0.
         out += " | " + show(8, {{9, 0xE0}});
         return out;
     },
     "2:ShownMap(7,7,0) 3:Shown(7,3,5) 4:Shown(7,4,2) | 5:Shown(7,3,4) 6:Shown(7,6,1) | 7:Unshown(7,4,0) "
     "8:Unshown(7,6,0) | 9:ShownMap(8,8,0) 10:Shown(8,9,0)"},
    {"HostMapStateNeedsAWholeStateAndDiffsBits",
     [] {
         auto h = Started();
         std::vector<u8> state(kMapStateBytes);
         state[0] = 0x81;          // bits 0 and 7
         state[1249] = 0x01;       // bit 9999
         // One byte short of a whole state gives no entries, and neither does map 0 with a whole
         // one.
         std::string out = Text(h.MapState(5, std::vector<u8>(kMapStateBytes - 1)));
         out += " | " + Text(h.MapState(0, state));
         // Bit 0 is the highest bit of byte 0, so 0x81 means bits 0 and 7. The lowest bit of byte
         // 1249 is 1249 * 8 + 7 = 9999, printed as 270f.
         out += " | " + Text(h.MapState(5, state));
         state[0] = 0x41;          // bit 0 cleared, bit 1 set
         std::vector<u8> longer = state;
         longer.push_back(0xFF);   // bytes past bit 9999 do not count
         // Bits 7 and 9999 are still set and get no entry. The extra 0xFF byte causes none either,
         // although the host keeps it, which is why the size at the end is 1251.
         out += " | " + Text(h.MapState(5, longer));
         return out + " | " + std::to_string(h.map_state_bits.size());
     },
     "- | - | 2:MapState(5,5,0) 3:MapFlagOn(5,0,0) 4:MapFlagOn(5,7,0) 5:MapFlagOn(5,270f,0) | "
     "6:MapFlagOff(5,0,0) 7:MapFlagOn(5,1,0) | 1251"},
    {"HostReturnPointNeedsALampAndAChange",
     [] {
         auto h = Started();
         // A lamp of 0 or below is refused. After that an entry needs a different lamp or a
         // different map, so the same pair again gives nothing and map 6 with lamp 4 gives one.
         std::string out = Text(h.ReturnPoint(0, 5));
         out += " | " + Text(h.ReturnPoint(-3, 5));
         out += " | " + Text(h.ReturnPoint(4, 5));
         out += " | " + Text(h.ReturnPoint(4, 5));
         return out + " | " + Text(h.ReturnPoint(4, 6));
     },
     "- | - | 2:ReturnPoint(5,4,0) | - | 3:ReturnPoint(6,4,0)"},
    {"HostSaveAndRestoreMoveTheWholeState",
     [] {
         auto h = Started();
         Propose(h, {"a", 0, 7, 1, {{1, {5}}}});
         ProposeHp(h, {"a", 0, 7, 1, 1, 0x10, {{5, 1, 2}}});
         ProposeFlags(h, Flags("a", {{1, 3, true}}), 0);
         h.Show(7, std::vector<CharacterShown>{ShownFromBits(9, 1)});
         auto state = h.Save();
         WorldLogHost copy;
         copy.Restore(std::move(state));
         // Evaluated after Restore, so each field compares what the copy took over with what h
         // still holds.
         const bool same = copy.Save().members == h.members && copy.owners == h.owners &&
                           copy.hp_reports == h.hp_reports && copy.shown == h.shown &&
                           copy.flag_events.taken == h.flag_events.taken && copy.sequence == h.sequence;
         // Restore has emptied the state it was handed. A proposal without kills then makes the
         // copy take back handle 5 on map 1, which it can do only if it knows that member's
         // earlier kills; the number 8 follows on from the restored sequence.
         return Text(same) + " " + Text(state.members.empty() && state.owners.empty()) + " " +
                Text(Propose(copy, {"a", 0, 7, 2, {}}).entries);
     },
     "true true 8:Unkill(1,5,0)"},
    {"HostForgetsShownWithoutAnEntry",
     [] {
         auto h = Started();
         h.Show(7, std::vector<CharacterShown>{ShownFromBits(9, 1)});
         h.ForgetShown();
         const auto snapshot = h.ShownSnapshot("me");
         // The sequence is still 3, from the start, ShownMap and Shown, so forgetting wrote
         // nothing to the log. The snapshot has one part even with no map and no characters.
         return std::to_string(h.sequence) + " " + std::to_string(snapshot.at(0).map) + " " +
                std::to_string(snapshot.at(0).shown.size());
     },
     "3 0 0"},

    // ---- the member ----
    {"ALogFromOneBasesTheMember",
     [] {
         WorldLogMember m;
         const auto step = m.Take(Batch({Kill(1, 5), Kill(2, 6), Kill(3, 7)}, 3), 0);
         return Text(m.based) + " " + Text(m.shown_known) + " " + Text(step.entries) + " " + Text(step.behind);
     },
     "true true 1:Kill(1,5,0) 2:Kill(1,6,0) 3:Kill(1,7,0) false"},
    {"ALogFromTwoLeavesItBehind",
     [] {
         WorldLogMember m;
         // Entry 1 is missing, so 2 and 3 wait in pending and the member has no base yet.
         const auto step = m.Take(Batch({Kill(2, 6), Kill(3, 7)}, 3), 0);
         return Text(m.based) + " " + std::to_string(m.pending.size()) + " " + Text(step.entries) + " " +
                Text(step.behind);
     },
     "false 2 - true"},
    {"EntriesApplyStrictlyInSequence",
     [] {
         WorldLogMember m;
         m.Take(Batch({Kill(1, 1), Kill(2, 2), Kill(3, 3), Kill(4, 4)}, 4), 0);
         // Entry 5 follows 4 and applies; the second 5, with handle 9, is ignored, so the first to
         // arrive counts. Entry 7 has to wait for 6.
         std::string out = Text(m.Take(Batch({Kill(7, 7), Kill(5, 5), Kill(5, 9)}, 7), 0).entries);
         // Entry 6 fills the gap and releases 7 in the same step. Entry 3 was applied long before
         // and is dropped.
         out += " | " + Text(m.Take(Batch({Kill(6, 6), Kill(3, 3)}, 7), 0).entries);
         return out + " | " + std::to_string(m.applied);
     },
     "5:Kill(1,5,0) | 6:Kill(1,6,0) 7:Kill(1,7,0) | 7"},
    {"AtMost2000EntriesWait",
     [] {
         WorldLogMember m;
         std::vector<WorldLogEntry> entries;
         // Sequences 2 to 2002 are 2001 entries, and none can apply without 1. The last one finds
         // 2000 waiting and is turned away, as 2003 is later: entries already held are not pushed
         // out.
         for (u64 s = 2; s <= 2002; ++s) {
             entries.push_back(Kill(s, static_cast<u32>(s)));
         }
         m.Take(Batch(entries, 2500), 0);
         const auto before = m.pending.size();
         m.Take(Batch({Kill(2003, 1)}, 2500), 0);
         return std::to_string(before) + " " + std::to_string(m.pending.size()) + " " +
                std::to_string(m.pending.rbegin()->first);
     },
     "2000 2000 2001"},
    {"SnapshotRequestsAtMostEachSecondWhileBehind",
     [] {
         WorldLogMember m;
         std::string out = Text(m.SnapshotDue(0)); // never heard from
         m.Take(Batch({Kill(2, 6)}, 2), 0);
         // A request granted at 10 blocks the next for a full 1000 ms, so 1009 is too early and
         // 1010 is not.
         for (const s64 now : {10, 1009, 1010}) {
             out += " " + Text(m.SnapshotDue(now));
         }
         // Entry 1 releases the held 2, the member is no longer behind, and no request is due
         // however much time passes.
         m.Take(Batch({Kill(1, 5)}, 2), 1100);
         return out + " " + Text(m.SnapshotDue(5000));
     },
     "false true false true false"},
    {"FreshFor3000MsAfterTheLastFrame",
     [] {
         WorldLogMember m;
         m.Take(Batch({Kill(1, 5)}, 1), 100);
         // Exactly 3000 ms after the frame at 100 is still fresh; one more is not.
         std::string out = Text(m.Fresh(3100)) + " " + Text(m.Fresh(3101));
         // This frame says the log goes to 2 while the member has applied 1. A frame that has just
         // come does not make a member fresh while it is behind.
         m.Take(Batch({}, 2), 3200);
         return out + " " + Text(m.Fresh(3200));
     },
     "true false false"},
    {"EntriesForOtherMapsAndBitsPast9999AreIgnored",
     [] {
         WorldLogMember m;
         // Apply is called directly, past the sequencing, so sequence and epoch can be 0. The
         // entries for map 5 and for shown map 8 do not match the maps set before them, and bit
         // 10000 is one past the end.
         for (const WorldLogEntry& e : std::vector<WorldLogEntry>{
                  {0, 0, 4, WorldLogKind::MapState, 4, 0},
                  {0, 0, 4, WorldLogKind::MapFlagOn, 0, 0},
                  {0, 0, 4, WorldLogKind::MapFlagOn, 10000, 0},
                  {0, 0, 5, WorldLogKind::MapFlagOn, 1, 0},
                  {0, 0, 4, WorldLogKind::MapFlagOn, 9999, 0},
                  {0, 0, 7, WorldLogKind::ShownMap, 7, 0},
                  {0, 0, 8, WorldLogKind::Shown, 9, 1},
                  {0, 0, 7, WorldLogKind::Shown, 3, 0x102},
                  {0, 0, 8, WorldLogKind::Unshown, 3, 0},
                  {0, 0, 0, static_cast<WorldLogKind>(15), 1, 1}}) {
             m.Apply(e);
         }
         // Flag 0 gives 128 in byte 0 and flag 9999 gives 1 in byte 1249. Of the shown bits 0x102
         // the low byte stays, 2, and Unshown for map 8 leaves handle 3 of map 7 in place.
         return std::to_string(m.map_state_bytes.size()) + " " + std::to_string(m.map_state_bytes[0]) + " " +
                std::to_string(m.map_state_bytes[1249]) + " " + std::to_string(m.shown_table.size()) + " " +
                std::to_string(m.shown_table.at(3)) + " " + Text(m.map_state_known);
     },
     "1250 128 1 1 2 true"},

    // ---- path, wipe hold ----
    {"PathKeepsTheLogThroughAShortGapWithoutPeers",
     [] {
         WorldLogPath path;
         std::string out;
         const auto decide = [&](bool on, u64 peers, s64 now) {
             const bool routed = path.Decide(on, peers, now);
             out += (out.empty() ? "" : " | ") + Text(routed) + " " + path.reason;
         };
         decide(true, 2, 0);
         decide(true, 0, 1000);
         // With no peers the log is still used at 5999, under the old reason "2 peers", and given
         // up at 6000. A peer brings it back at once, and switching off works at once without
         // waiting.
         decide(true, 0, 5999);
         decide(true, 0, 6000);
         decide(true, 1, 6001);
         decide(false, 1, 6002);
         return out;
     },
     "true 2 peers | true 2 peers | true 2 peers | false no peers | true 1 peer | false switched off here"},
    {"PathReportsEachChangeOnce",
     [] {
         WorldLogPath path;
         path.Decide(true, 1, 0);
         std::string out = path.TakeChange().value_or("none");
         // TakeChange hands a change over once. A second call has nothing, and neither does a call
         // after a decision that came out the same.
         out += " | " + path.TakeChange().value_or("none");
         path.Decide(true, 1, 10);
         out += " | " + path.TakeChange().value_or("none");
         path.Decide(true, 3, 20);
         // Nothing is taken between these two decisions; the text that comes out afterwards is
         // that of the switch-off.
         path.Decide(false, 3, 30);
         return out + " | " + path.TakeChange().value_or("none");
     },
     "Co-op world log: on, the kills, shown characters, flags and enemy HP go through the host's log (1 peer) | none | "
     "none | Co-op world log: off, the kills, shown characters, flags and enemy HP go through the boards (switched off "
     "here)"},
    {"WipeHoldLasts15000MsUnlessABoardWasSeen",
     [] {
         WorldLogWipeHold hold;
         std::string out = Text(hold.HoldsProposals(0));
         hold.wipe = 20000;
         // The wipe at 20000 holds proposals for less than 15000 ms, so 34999 is held and 35000 is
         // not.
         out += " " + Text(hold.HoldsProposals(34999)) + " " + Text(hold.HoldsProposals(35000));
         // A board ends the hold if it was seen no more than 15000 ms before the wipe: 5000 is
         // just enough for a wipe at 20000, and 4999 is not.
         hold.board = 4999;
         out += " " + Text(hold.HoldsProposals(21000));
         hold.board = 5000;
         out += " " + Text(hold.HoldsProposals(21000));
         return out;
     },
     "false true false true false"},
    {"BoardStaleAndHpHold",
     [] {
         WorldLogWipeHold hold;
         hold.board = 1000;
         // BoardStale is true while the board's time is less than 15000 ms back, here up to 15999.
         std::string out = Text(hold.BoardStale(15999)) + " " + Text(hold.BoardStale(16000));
         hold.board.reset();
         out += " " + Text(HoldsHpReports(hold, true, false, 0));
         hold.wipe = 100;
         // With the wipe hold running, HP reports are held if at least one of the two flags is
         // true. Before the wipe was set, a true flag alone held nothing.
         out += " " + Text(HoldsHpReports(hold, false, false, 200)) + " " + Text(HoldsHpReports(hold, false, true, 200)) +
                " " + Text(HoldsHpReports(hold, true, false, 200)) + " " + Text(hold.BoardStale(15099));
         return out;
     },
     "true false false false true true true"},
    {"StartsAfterAWipeNeedsTheWholeLogsStart",
     [] {
         // Only a Start for map 0, the whole log, with 1 in its next field counts as one after a
         // wipe. The other two change one of these each: map 5, then 0 in that field.
         const std::vector<WorldLogEntry> wiped{{1, 1, 0, WorldLogKind::Start, 1, 0}};
         const std::vector<WorldLogEntry> reset{{1, 1, 5, WorldLogKind::Start, 1, 0}};
         const std::vector<WorldLogEntry> plain{{1, 1, 0, WorldLogKind::Start, 0, 0}};
         return Text(StartsAfterAWipe(wiped)) + " " + Text(StartsAfterAWipe(reset)) + " " +
                Text(StartsAfterAWipe(plain));
     },
     "true false false"},
};

class WorldLogRule : public testing::TestWithParam<RuleCase> {};

TEST_P(WorldLogRule, SceneComesOut) {
    // The whole text is compared, so a change in how Text writes entries shows up in many rows at
    // once.
    EXPECT_EQ(GetParam().scene(), GetParam().expected);
}

// The row's name becomes the test's name, so it must be unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, WorldLogRule, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace world_log_rules_test
} // namespace
