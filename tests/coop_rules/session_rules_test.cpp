// Session, travel and housekeeping rules: the re-create plan, join tasks and
// their watches, trip and role rules, world reloads and the party setting,
// the name cache's back-off and the param slots, per-slot file names, story
// removals, vtable checks and refused calls, and the tick meters, spike lines
// and crash lines.

#include <chrono>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/rules/join_tasks.h"
#include "model/rules/object_checks.h"
#include "model/rules/search_caches.h"
#include "model/rules/session_rules.h"
#include "model/rules/slot_files.h"
#include "model/rules/story_removals.h"
#include "model/rules/tick_meter.h"
#include "model/rules/trip_rules.h"

namespace {

using namespace Core::Quillmoor;
using Names = std::vector<std::optional<std::string>>;

// ---- re-create plan and join tasks ---------------------------------------------------

TEST(PlanRecreate, NamedSlotsUnnamedSlotsAndDuplicates) {
    const u32 map = 0x18010000;
    // One other member is on the map and one is elsewhere. The plan lists the slots to re-create
    // by index and says whether it is complete.
    const std::vector<MemberMap> board{{"me", map}, {"a", map}, {"b", map + 1}};
    EXPECT_EQ(PlanRecreate({}, board, "me", map, {}), (RecreatePlan{{}, true}));
    // The member b is elsewhere but named in the last argument, so the plan is complete without
    // slot 1. With an empty last argument, b is unaccounted for and the same slot list comes back
    // as incomplete.
    EXPECT_EQ(PlanRecreate(Names{"a", "b"}, board, "me", map, {"b"}), (RecreatePlan{{0}, true}));
    EXPECT_EQ(PlanRecreate(Names{"a", "b"}, board, "me", map, {}), (RecreatePlan{{0}, false}));
    const std::vector<MemberMap> both_here{{"a", map}, {"b", map}};
    EXPECT_EQ(PlanRecreate(Names{"a", "b"}, both_here, "me", map, {"a", "b"}), (RecreatePlan{{}, true}));
    // When everyone in the slots is named in the last argument there is nothing to do. As soon as
    // one is missing from it, the slot of a is listed too, although a is named there.
    EXPECT_EQ(PlanRecreate(Names{"a", "b"}, both_here, "me", map, {"a"}), (RecreatePlan{{0, 1}, true}));

    // For a slot without a name it is unknown who belongs there. It is taken only when every other
    // member on the board is on this map, and a board with nobody but oneself does not count as
    // that.
    const std::vector<MemberMap> self_and_c{{"me", map}, {"c", map}};
    EXPECT_EQ(PlanRecreate(Names{std::nullopt}, self_and_c, "me", map, {}), (RecreatePlan{{0}, true}));
    EXPECT_EQ(PlanRecreate(Names{std::nullopt}, std::vector<MemberMap>{{"me", map}, {"c", map + 1}}, "me", map, {}),
              (RecreatePlan{{}, false}));
    EXPECT_EQ(PlanRecreate(Names{std::nullopt}, std::vector<MemberMap>{{"me", map}}, "me", map, {}),
              (RecreatePlan{{}, false}));
    // A name in two slots counts as unnamed in both: then every other member must be here.
    EXPECT_EQ(PlanRecreate(Names{"a", "a"}, board, "me", map, {}), (RecreatePlan{{}, false}));
    EXPECT_EQ(PlanRecreate(Names{"c", "c"}, std::vector<MemberMap>{{"c", map}, {"d", map}}, "me", map, {}),
              (RecreatePlan{{0, 1}, true}));
}

TEST(UnnamedRecreateHold, Holds3000MsAndFiresOnce) {
    // The tick answers 1 while the hold runs, 2 on the one tick where it is due and 0 otherwise.
    // After firing it stays quiet until a false tick resets it, so the hold started at 6000 fires
    // again at 9000.
    UnnamedRecreateHold hold;
    EXPECT_EQ(hold.Tick(true, 0), 1);
    EXPECT_EQ(hold.Tick(true, 2999), 1);
    EXPECT_EQ(hold.Tick(true, 3000), 2);
    EXPECT_EQ(hold.Tick(true, 4000), 0);
    EXPECT_EQ(hold.Tick(false, 5000), 0);
    EXPECT_EQ(hold.Tick(true, 6000), 1);
    EXPECT_EQ(hold.Tick(true, 9000), 2);
}

TEST(SavedJoinTasks, PickMergeAndRebuild) {
    // The fields are kind, id, flags and a last value that decides how the task is rebuilt: with 5
    // it is rebuilt from the save, with 1 it is not.
    const std::vector<SavedJoinTask> tasks{{0, 5, 0, 1}, {1, 6, 0, 5}, {0, 7, 0, 3}, {2, 8, 0, 0}};
    // The result is an index into the list. A match of kind and id wins; without one, a task is
    // taken only if it is the single one of its kind, since any other choice would be a guess.
    EXPECT_EQ(PickSavedJoinTask(tasks, 0, 7), 2u);
    EXPECT_EQ(PickSavedJoinTask(tasks, 0, 99), std::nullopt); // two of the kind, no id match
    EXPECT_EQ(PickSavedJoinTask(tasks, 1, 99), 1u);           // the only one of the kind
    EXPECT_EQ(PickSavedJoinTask(tasks, 3, 5), std::nullopt);

    EXPECT_FALSE(RebuildsFromSave(tasks[0]));
    EXPECT_TRUE(RebuildsFromSave(tasks[1]));
    // Both sides matter: the task with last value 1 waits at 1 but not at 2 or -1, and the one
    // with 5 does not wait. Having no task means no wait.
    EXPECT_TRUE(RebuiltTaskWaits(&tasks[0], 1));
    EXPECT_FALSE(RebuiltTaskWaits(&tasks[1], 0));
    EXPECT_FALSE(RebuiltTaskWaits(&tasks[0], 2));
    EXPECT_FALSE(RebuiltTaskWaits(&tasks[0], -1));
    EXPECT_FALSE(RebuiltTaskWaits(nullptr, 0));

    // The second list wins and comes first. The old task with id 7 is dropped because its id is
    // there again, although the kind differs; the others follow in their old order.
    const std::vector<SavedJoinTask> second{{1, 7, 0, 9}, {0, 1, 0, 0}};
    EXPECT_EQ(MergeSavedJoinTasks(tasks, second),
              (std::vector<SavedJoinTask>{{1, 7, 0, 9}, {0, 1, 0, 0}, {0, 5, 0, 1}, {1, 6, 0, 5}, {2, 8, 0, 0}}));

    // In these cases kind 0 goes to the given id unless the first argument is true or another id
    // already holds a task of kind 0, in the current or the saved list. Otherwise the result is 1.
    EXPECT_EQ(RebuiltTaskKind(false, {}, {}, 3), 0);
    EXPECT_EQ(RebuiltTaskKind(true, {}, {}, 3), 1);
    const std::vector<SavedJoinTask> current_zero{{0, 9, 0, 0}};
    EXPECT_EQ(RebuiltTaskKind(false, {}, current_zero, 3), 1);
    // The id 3 has tasks here, but kind 0 belongs to id 4, so 3 gets kind 1. In the next list 3
    // holds kind 0 itself and keeps it.
    const std::vector<SavedJoinTask> current_match{{2, 3, 0, 0}, {1, 3, 0, 0}, {0, 4, 0, 0}};
    EXPECT_EQ(RebuiltTaskKind(false, {}, current_match, 3), 1);
    const std::vector<SavedJoinTask> current_match_zero{{0, 3, 0, 0}};
    EXPECT_EQ(RebuiltTaskKind(false, {}, current_match_zero, 3), 0);
    const std::vector<SavedJoinTask> saved{{1, 4, 0, 0}, {0, 3, 0, 0}};
    const std::vector<SavedJoinTask> current_other{{1, 9, 0, 0}};
    EXPECT_EQ(RebuiltTaskKind(false, saved, current_other, 3), 0);
    EXPECT_EQ(RebuiltTaskKind(false, saved, current_other, 5), 1); // a saved task of kind 0
    EXPECT_EQ(RebuiltTaskKind(false, std::vector<SavedJoinTask>{{1, 4, 0, 0}}, current_other, 5), 0);

    // Without a saved task the low six bits of the first argument remain: 0xFF gives 0x3F. With
    // one, the results match bits 8 to 13 of its flags moved down, with bit 0 set: 0xC3FF gives
    // 0xC3, cut to 0x03, and 0x0A00 gives 0x0A and then 0x0B.
    const SavedJoinTask flagged{0, 1, 0xFFFFC3FF, 0};
    EXPECT_EQ(RebuiltTaskFlags(0xFF, nullptr, false), 0x3F);
    EXPECT_EQ(RebuiltTaskFlags(0xFF, &flagged, true), 0x03);
    EXPECT_EQ(RebuiltTaskFlags(0x00, &flagged, false), 0x03);
    const SavedJoinTask plain{0, 1, 0x00000A00, 0};
    EXPECT_EQ(RebuiltTaskFlags(0, &plain, false), 0x0B);
}

TEST(MemberDataWait, AsksAfter1000MsThenEvery5000Ms) {
    // The tick answers 1 to ask for the data, 2 when it has arrived and 0 for nothing to do. The
    // first request comes 1000 ms after the wait begins and the next 5000 ms after that, here at
    // 1000 and 6000.
    MemberDataWait wait;
    EXPECT_EQ(wait.Tick(0, true, 0), 0);
    EXPECT_EQ(wait.Tick(999, true, 0x1E), 0);
    EXPECT_EQ(wait.Tick(1000, true, 0), 1);
    EXPECT_EQ(wait.Tick(5999, true, 0x0E), 0);
    EXPECT_EQ(wait.Tick(6000, true, 0x0E), 1);
    EXPECT_EQ(wait.asks, 2);
    // Finishing takes bit 0 as well as bits 1 to 4. HasAllMemberData is content with 0x1E, but
    // with that mask the tick goes on asking, as at 8000 below.
    EXPECT_EQ(wait.Tick(6001, true, 0x1F), 2);
    // A false second argument ends the wait even with a full mask, so the next true tick starts
    // the timing afresh.
    EXPECT_EQ(wait.Tick(6002, false, 0x1F), 0);
    EXPECT_EQ(wait.Tick(7000, true, 0x1E), 0); // a new wait
    EXPECT_EQ(wait.Tick(8000, true, 0x1E), 1);
    EXPECT_TRUE(HasAllMemberData(0x1E));
    EXPECT_FALSE(HasAllMemberData(0xEF));
}

TEST(OwnDataWatch, AChangeCountsOnceItHeld2000Ms) {
    OwnDataWatch watch;
    // The first value is taken over silently, as there is nothing it could have changed from.
    EXPECT_FALSE(watch.Observe(10, 0));
    EXPECT_FALSE(watch.Observe(11, 100));
    EXPECT_FALSE(watch.Observe(12, 1000)); // another candidate restarts
    EXPECT_FALSE(watch.Observe(12, 2999));
    // Counted from 1000, when 12 first appeared, not from 100, when the value first left 10.
    EXPECT_TRUE(watch.Observe(12, 3000));
    EXPECT_EQ(watch.value, 12u);
    EXPECT_FALSE(watch.Observe(13, 3100));
    EXPECT_FALSE(watch.Observe(12, 3200)); // back to the held value drops the candidate
    // Had the candidate from 3100 survived the return to 12, this would be 2100 ms later and count
    // as a change.
    EXPECT_FALSE(watch.Observe(13, 5200));
    // A missing value drops what was held, so the next value is a first one again.
    EXPECT_FALSE(watch.Observe(std::nullopt, 9000));
    EXPECT_FALSE(watch.Observe(14, 9100)); // nothing held: held at once, no change
    EXPECT_EQ(watch.value, 14u);
}

TEST(SummonJoinWatch, StallsOnce8SecondsAfterTheFirstDelivery) {
    using std::chrono::milliseconds;
    const auto at = [](s64 ms) { return SteadyTime(milliseconds(ms)); };
    SummonJoinWatch watch;
    EXPECT_FALSE(watch.Stalled(false, at(0)));
    watch.Delivered(at(1000));
    // A second delivery does not move the deadline: 8 seconds after the first is 9000, not 12000.
    watch.Delivered(at(4000));
    EXPECT_FALSE(watch.Stalled(false, at(8999)));
    EXPECT_TRUE(watch.Stalled(false, SteadyTime(std::chrono::nanoseconds(9'000'000'000))));
    // A stall is reported once. Later calls stay false until a new watch begins.
    EXPECT_FALSE(watch.Stalled(false, at(12000)));
    watch.Delivered(at(12000)); // 8000 ms after the previous delivery: restarts
    // This comes 6 seconds after the previous delivery, but the running watch has not reported
    // yet, so it does not restart and the stall still falls due at 12000 + 8000.
    watch.Delivered(at(18000));
    EXPECT_FALSE(watch.Stalled(false, at(19999)));
    EXPECT_TRUE(watch.Stalled(false, at(20000)));
    watch.Delivered(at(21000)); // within 5 s of the previous: no restart
    EXPECT_FALSE(watch.Stalled(false, at(40000)));
    // A true first argument ends the watch, so the next delivery starts a new one whatever came
    // before.
    EXPECT_FALSE(watch.Stalled(true, at(40001)));
    EXPECT_FALSE(watch.started);
    watch.Delivered(at(50000));
    EXPECT_TRUE(watch.Stalled(false, at(58000)));
}

// ---- trip and role rules -----------------------------------------------------------

TEST(TripRules, EffectsBonusesAndTasks) {
    // A guest outside a session who still has the effect 9001 loses it. The neighbouring 9000 does
    // not count, and a host or a true second argument prevents it.
    EXPECT_TRUE(EndsStaleSessionEffect(PartyRole::Guest, false, std::vector<s32>{5, 9001}));
    EXPECT_FALSE(EndsStaleSessionEffect(PartyRole::Host, false, std::vector<s32>{9001}));
    EXPECT_FALSE(EndsStaleSessionEffect(PartyRole::Guest, true, std::vector<s32>{9001}));
    EXPECT_FALSE(EndsStaleSessionEffect(PartyRole::Guest, false, std::vector<s32>{9000}));
    // Compares the effects from before the trip with those after it. 9005 is still there and 7 is
    // not an effect this rule restores, so 9000 remains.
    EXPECT_EQ(EffectsToRestoreAfterTrip(std::vector<s32>{9000, 7, 9005}, std::vector<s32>{9005}),
              (std::vector<s32>{9000}));
    // Order and repeats are kept. 9001 is left out, the same effect that the rule above ends as
    // stale.
    EXPECT_EQ(EffectsToRestoreAfterTrip(std::vector<s32>{9006, 9003, 9006, 9001}, std::vector<s32>{}),
              (std::vector<s32>{9006, 9003, 9006}));

    // The bonus is added when the first argument is true and 6142 is present without 180040. Once
    // 180040 is there it is not added twice.
    EXPECT_EQ(ImpurityBonusChange(true, std::vector<s32>{6142}, false), ImpurityBonus::Add);
    EXPECT_EQ(ImpurityBonusChange(true, std::vector<s32>{6142, 180040}, true), ImpurityBonus::Keep);
    EXPECT_EQ(ImpurityBonusChange(false, std::vector<s32>{180040}, true), ImpurityBonus::Remove);
    // The last argument records that this rule added the bonus. When it is false the bonus came
    // from elsewhere and must not be removed.
    EXPECT_EQ(ImpurityBonusChange(false, std::vector<s32>{180040}, false), ImpurityBonus::Keep);
    // Taken off the rune, the bonus this rule added goes again.
    EXPECT_EQ(ImpurityBonusChange(true, std::vector<s32>{180040}, true), ImpurityBonus::Remove);
    EXPECT_EQ(ImpurityBonusChange(true, std::vector<s32>{}, false), ImpurityBonus::Keep);
    EXPECT_TRUE(GetsImpurityBonus(true));
    EXPECT_FALSE(GetsImpurityBonus(false));

    // Local and remote tasks use separate kinds, 2 and 3 against 0 and 1, so the number alone
    // tells them apart.
    EXPECT_EQ(LocalTaskKind(true), 3);
    EXPECT_EQ(LocalTaskKind(false), 2);
    EXPECT_EQ(RemoteTaskKind(true), 1);
    EXPECT_EQ(RemoteTaskKind(false), 0);
    EXPECT_TRUE(ShouldRestoreSearchAfterTrip(true, false));
    EXPECT_FALSE(ShouldRestoreSearchAfterTrip(true, true));
    EXPECT_TRUE(ReopensClosedSession(true, 3, true));
    EXPECT_FALSE(ReopensClosedSession(true, 2, true));
    EXPECT_FALSE(ReopensClosedSession(false, 3, true));
    EXPECT_TRUE(RecreateIsForAJoin(false, false));
    EXPECT_TRUE(RecreateIsForAJoin(true, true));
    // Of the three combinations checked, this alone is not a join: the first argument is true and
    // the second does not confirm it.
    EXPECT_FALSE(RecreateIsForAJoin(true, false));
}

TEST(TripRules, GuestActsLikeTheHost) {
    EXPECT_TRUE(SettingIsOn("1"));
    // Nothing but the exact text "1" turns a setting on; it is not trimmed or read as a number. A
    // null pointer, as getenv returns for an unset variable, means off.
    for (const char* off : {"1 ", "01", "true", "", "0"}) {
        EXPECT_FALSE(SettingIsOn(off)) << off;
    }
    EXPECT_FALSE(SettingIsOn(nullptr));
    EXPECT_TRUE(TalksAsHost(true, PartyRole::Guest));
    EXPECT_FALSE(TalksAsHost(true, PartyRole::Host));
    EXPECT_FALSE(TalksAsHost(false, PartyRole::Guest));
    EXPECT_TRUE(ShouldPlayGuestAsHost(true, true, 1));
    EXPECT_FALSE(ShouldPlayGuestAsHost(true, true, 0));
    EXPECT_FALSE(ShouldPlayGuestAsHost(false, true, 1));
    EXPECT_TRUE(LevelSyncsGuest(false, true));
    EXPECT_FALSE(LevelSyncsGuest(true, true));
    EXPECT_TRUE(NpcTurnsIntoWanderGhost(false, true));
    EXPECT_FALSE(NpcTurnsIntoWanderGhost(false, false));

    // Fixes the arguments that would allow a bloodstain, so each call below varies one thing: the
    // second map, the deaths or the second exclusion.
    const auto stain = [](u32 map_b, s32 deaths, bool excluded2 = false) {
        return ShowsGuestBloodstain(true, true, false, true, 10, 0x18000000, map_b, excluded2, deaths);
    };
    // Only the upper 16 bits of the maps are compared: 0x1800FFFF matches 0x18000000, while
    // 0x18010000 does not.
    EXPECT_TRUE(stain(0x1800FFFF, 0));
    EXPECT_FALSE(stain(0x18010000, 0));
    EXPECT_FALSE(stain(0x1800FFFF, 3));
    EXPECT_FALSE(stain(0x1800FFFF, 0, true));
    EXPECT_FALSE(ShowsGuestBloodstain(true, true, false, true, 0, 0x18000000, 0x18000000, false, 0));
    // Both maps are 0 and so equal, but 0 is no map and nothing is shown.
    EXPECT_FALSE(ShowsGuestBloodstain(true, true, false, true, 5, 0, 0, false, 0));
    EXPECT_FALSE(ShowsGuestBloodstain(true, true, true, true, 5, 1, 1, false, 0));
    EXPECT_TRUE(RestoresBloodstainMark(true, true, false, 1, 0xFFFFFFFE));
    // All bits set is refused although 0xFFFFFFFE passes, so this one value is treated as no mark.
    EXPECT_FALSE(RestoresBloodstainMark(true, true, false, 1, 0xFFFFFFFF));
    EXPECT_FALSE(RestoresBloodstainMark(true, true, false, 0, 1));
    EXPECT_FALSE(RestoresBloodstainMark(true, false, false, 1, 1));
}

// ---- world reloads and the session --------------------------------------------------

TEST(SessionRules, WorldReloadsBySite) {
    // The reload rules tell callers apart by exact address. A changed address makes them answer
    // false without any error.
    EXPECT_TRUE(IsWorldReloadStopRequest(0x193C65C));
    EXPECT_FALSE(IsWorldReloadStopRequest(0x193C68E));
    EXPECT_TRUE(StartsTripOnWorldReload(0x193C65C, false, true));
    EXPECT_FALSE(StartsTripOnWorldReload(0x193C65C, true, true));
    EXPECT_FALSE(StartsTripOnWorldReload(0x193C65C, false, false));
    EXPECT_TRUE(IsWorldReloadLeaveSession(0x193C68E));
    // Two call sites keep the session, for less than 45000 ms. The stop request's site does not,
    // even right after the wipe.
    EXPECT_TRUE(KeepsSessionAfterWipe(0x1393323, true, 44999));
    EXPECT_TRUE(KeepsSessionAfterWipe(0x1380A6A, true, 0));
    EXPECT_FALSE(KeepsSessionAfterWipe(0x1393323, true, 45000));
    EXPECT_FALSE(KeepsSessionAfterWipe(0x1393323, false, 1));
    EXPECT_FALSE(KeepsSessionAfterWipe(0x193C65C, true, 1));
    EXPECT_TRUE(ShouldEndSessionOnWorldTeardown(3, 0, false));
    EXPECT_TRUE(ShouldEndSessionOnWorldTeardown(6, 2, false));
    // In state 6 the second argument makes the difference, 2 ends the session and 3 does not. A
    // true last argument prevents the end in either case, and state 4 does not lead to one.
    EXPECT_FALSE(ShouldEndSessionOnWorldTeardown(6, 3, false));
    EXPECT_FALSE(ShouldEndSessionOnWorldTeardown(6, 2, true));
    EXPECT_FALSE(ShouldEndSessionOnWorldTeardown(4, 2, false));
}

TEST(SessionRules, JoiningAndTheGameThread) {
    EXPECT_TRUE(RoomForMore(true, 2, 4));
    // One place is held back, so 3 of 4 is already full and a size of 1 never has room.
    EXPECT_FALSE(RoomForMore(true, 3, 4));
    EXPECT_FALSE(RoomForMore(true, 1, 1));
    EXPECT_FALSE(RoomForMore(false, 0, 4));
    EXPECT_TRUE(WaitsForMemberData(1, 3));
    EXPECT_FALSE(WaitsForMemberData(1, 4));
    // A negative number on either side means there is nothing to wait for.
    EXPECT_FALSE(WaitsForMemberData(-1, 0));
    EXPECT_FALSE(WaitsForMemberData(0, -1));
    EXPECT_TRUE(ShouldRecreateAfterTrip(0, 6));
    EXPECT_FALSE(ShouldRecreateAfterTrip(2, 6));
    EXPECT_FALSE(ShouldRecreateAfterTrip(1, 5));
    EXPECT_TRUE(TakenOverSyncStalled(true, 3, false));
    EXPECT_FALSE(TakenOverSyncStalled(true, 3, true));
    EXPECT_FALSE(TakenOverSyncStalled(true, 2, false));
    EXPECT_TRUE(GameThreadStalled(6000, 1000));
    // Stalled means at least 5000 ms since the last sign of life. A last time of 0 means there has
    // been none yet, so even 99999 is no stall.
    EXPECT_FALSE(GameThreadStalled(5999, 1000));
    EXPECT_FALSE(GameThreadStalled(99999, 0));
}

TEST(PartySetting, TrimmedAndCheckedAndNeverFormatted) {
    // Stops the build as soon as somebody makes the type formattable, before the secret can end up
    // in a log line.
    static_assert(!fmt::is_formattable<PartySetting>::value, "the party's secret has no text form for a log line");
    const auto setting = ParsePartySetting(" \t a:b\r\n");
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->Text(), "a:b");
    EXPECT_EQ(setting->Name(), "a");
    // The first colon ends the name; later ones belong to the rest of the text.
    EXPECT_EQ(ParsePartySetting("team:se:cret")->Name(), "team");
    EXPECT_EQ(ParsePartySetting("team:se:cret")->Text(), "team:se:cret");
    // Both sides of the colon must be non-empty, and control characters inside are refused. The
    // zero byte needs the explicit length 4 to be part of the string. The long entry has 129
    // characters.
    for (const std::string& bad : std::vector<std::string>{":b", "a:", "ab", "a\tb:c", "a:b\x7f", std::string("a:\0b", 4), "",
                                  "a" + std::string(126, 'x') + ":b", " "}) {
        // Prints the length and not the text, as some of these hold bytes that would garble the
        // output.
        EXPECT_EQ(ParsePartySetting(bad), std::nullopt) << bad.size();
    }
    const std::string longest = std::string(64, 'n') + ":" + std::string(63, 's');
    ASSERT_EQ(longest.size(), 128u);
    // Trimming comes before the length check: with its blanks and line end this has 131
    // characters, of which the allowed 128 remain.
    EXPECT_TRUE(ParsePartySetting("  " + longest + "\n"));
}

// ---- caches and per-slot files ----------------------------------------------------

TEST(SessionNameCache, BackOffAfterMisses) {
    using Answer = SessionNameCache::Answer;
    SessionNameCache cache;
    const std::vector<std::string> names{"Ann_1", "Bob"};
    EXPECT_EQ(cache.Lookup(7, names, 0, false).kind, Answer::Search);
    // The first miss blocks searches for 10 seconds, until 11000. A true last argument in the
    // lookup gets past the wait.
    cache.Missed(7, names, 1000);
    EXPECT_EQ(cache.Lookup(7, names, 10999, false).kind, Answer::Wait);
    EXPECT_EQ(cache.Lookup(7, names, 10999, true).kind, Answer::Search);
    EXPECT_EQ(cache.Lookup(7, names, 11000, false).kind, Answer::Search);
    // The wait doubles with each further miss up to 60 seconds; the fourth would be 80000 without
    // that cap.
    const s64 waits[] = {20000, 40000, 60000, 60000};
    s64 now = 11000;
    for (const s64 wait : waits) {
        cache.Missed(7, names, now);
        EXPECT_EQ(cache.Lookup(7, names, now + wait - 1, false).kind, Answer::Wait) << wait;
        EXPECT_EQ(cache.Lookup(7, names, now + wait, false).kind, Answer::Search) << wait;
        // The next miss happens when the wait has just run out, as it would with a caller that
        // searches at once. One miss before the loop and four in it give the count of 5.
        now += wait;
    }
    EXPECT_EQ(cache.Entries().back().misses, 5);

    // Other names, another order or one name more: search now; a miss with
    // them starts a new count.
    EXPECT_EQ(cache.Lookup(7, std::vector<std::string>{"Bob", "Ann_1"}, now, false).kind, Answer::Search);
    EXPECT_EQ(cache.Lookup(7, std::vector<std::string>{"Ann_1", "Bob", "Cy"}, now, false).kind, Answer::Search);
    cache.Missed(7, std::vector<std::string>{"Bob"}, now);
    EXPECT_EQ(cache.Entries().back().misses, 1);
    // The miss with other names replaced the entry of key 7 instead of adding a second one.
    EXPECT_EQ(cache.Entries().size(), 1u);

    cache.Found(7, names, {0x1000, 64});
    const auto found = cache.Lookup(7, names, 0, false);
    EXPECT_EQ(found.kind, Answer::Found);
    EXPECT_EQ(found.block, (SessionNameCache::Block{0x1000, 64}));
    cache.Forget(7);
    EXPECT_EQ(cache.Lookup(7, names, 0, false), SessionNameCache::LookupResult{});
}

TEST(SessionNameCache, ASeventeenthKeyPushesOutTheOldest) {
    SessionNameCache cache;
    const std::vector<std::string> names{"x"};
    for (u64 key = 1; key <= 16; ++key) {
        cache.Found(key, names, {key, 1});
    }
    // The order is now 1, 2, 4 to 16, 3. Key 17 therefore pushes out 1, and the entry kept below
    // pushes out 2, which leaves 4 at the front.
    cache.Found(3, names, {33, 1}); // renewing a key moves it to the end
    cache.Missed(17, names, 0);
    ASSERT_EQ(cache.Entries().size(), 16u);
    EXPECT_EQ(cache.Entries().front().key, 2u);
    EXPECT_EQ(cache.Lookup(1, names, 0, false).kind, SessionNameCache::Answer::Search);
    EXPECT_EQ(cache.Lookup(3, names, 0, false).block.address, 33u);
    SessionNameCache::Entry kept{18, names, {5, 5}, true, 0, 0};
    cache.Keep(kept);
    EXPECT_EQ(cache.Entries().back(), kept);
    EXPECT_EQ(cache.Entries().front().key, 4u);
}

// Builds a table as ParamTableSize reads it: a header of 64 bytes, then entries of 24 bytes with a
// 64-bit offset at byte 8. Everything else stays zero. memcpy avoids writing a u64 through a byte
// pointer.
std::vector<u8> ParamTable(std::vector<u64> offsets) {
    std::vector<u8> table(64 + 24 * offsets.size(), 0);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        std::memcpy(table.data() + 64 + 24 * i + 8, &offsets[i], 8);
    }
    return table;
}

TEST(LoadedParamSlots, SlotsAndTableSizes) {
    LoadedParamSlots slots;
    EXPECT_EQ(slots.Slot("NPC_PARAM_ST"), std::nullopt);
    slots.Found("NPC_PARAM_ST", 0x1000);
    slots.Found("SP_EFFECT_PARAM_ST", 0x2000);
    slots.Found("NPC_PARAM_ST", 0x3000);
    EXPECT_EQ(slots.Slot("NPC_PARAM_ST"), 0x3000u);
    EXPECT_EQ(slots.Slot("SP_EFFECT_PARAM_ST"), 0x2000u);

    EXPECT_EQ(ParamTableSize(ParamTable({}), 0, 50), 64u);
    // The size is the last offset plus the size of one row, 400 + 50. It is never less than header
    // and entries: in the next case 20 + 8 is below 64 + 48, so 112 is the result.
    EXPECT_EQ(ParamTableSize(ParamTable({112, 400}), 2, 50), 450u);
    EXPECT_EQ(ParamTableSize(ParamTable({10, 20}), 2, 8), 112u);
    // Adding 50 would wrap round to a small number, so the sum stops at the largest u64.
    EXPECT_EQ(ParamTableSize(ParamTable({~u64{0} - 4}), 1, 50), ~u64{0});
    // A span shorter than its entries: only whole entries are read.
    const std::vector<u8> table = ParamTable({112, 4000});
    // The span ends 15 bytes into the second entry, one byte short of the end of its offset. The
    // 4000 is not read and the result is 112 + 50.
    EXPECT_EQ(ParamTableSize(std::span(table).first(64 + 24 + 15), 2, 50), 162u);
}

TEST(SlotFiles, NamesBackupsAndSavePaths) {
    EXPECT_EQ(SlotFileName("world", 3), "quillmoor_party_world_slot3.txt");
    EXPECT_EQ(SlotBackupName("f", "20240101-120000"), "f.bak-20240101-120000");
    const std::vector<std::string> names{"f.bak-1", "f.bak-3", "f.bak-2", "g.bak-1", "f.bak-", "f.bak", "ff.bak-1"};
    // The newest by name are kept and the rest come back oldest first, whatever order the folder
    // listing had. Names of other files and a backup name without a stamp are ignored.
    EXPECT_EQ(SlotBackupsToRemove("f", names, 1), (std::vector<std::string>{"f.bak-1", "f.bak-2"}));
    EXPECT_TRUE(SlotBackupsToRemove("f", names, 3).empty());
    EXPECT_EQ(SlotBackupsToRemove("f", names, 0), (std::vector<std::string>{"f.bak-1", "f.bak-2", "f.bak-3"}));

    EXPECT_EQ(CharacterSlotOfSavePath("/savedata0/userdata0005"), 5);
    // Slot 0 is a real slot, so a path that does not match gives an empty result and not 0.
    EXPECT_EQ(CharacterSlotOfSavePath("/savedata0/userdata0000"), 0);
    EXPECT_EQ(CharacterSlotOfSavePath("/savedata0/userdata00005"), std::nullopt);
    EXPECT_EQ(CharacterSlotOfSavePath("/savedata0/userdata000x"), std::nullopt);
    EXPECT_EQ(CharacterSlotOfSavePath("/savedata1/userdata0005"), std::nullopt);
}

TEST(SlotFiles, AnotherCharacterByItsFlagCount) {
    // The allowed difference is 20 or a third of the saved count, whichever is larger: 50 allows
    // 20, so 71 is another character, and 1000 allows 333.
    EXPECT_TRUE(IsOtherCharacter(50, 71));
    EXPECT_FALSE(IsOtherCharacter(50, 70));
    EXPECT_TRUE(IsOtherCharacter(1000, 1334));
    EXPECT_FALSE(IsOtherCharacter(1000, 1333));
    // Counts of 0 or below are unknown and prove nothing about the character.
    EXPECT_FALSE(IsOtherCharacter(0, 500));
    EXPECT_FALSE(IsOtherCharacter(50, -1));
    // At the top of the range, adding the margin to a 32-bit count would overflow, so this guards
    // how the limit is worked out.
    EXPECT_FALSE(IsOtherCharacter(2147483647, 2147483647));
    EXPECT_TRUE(ForgetsSlotLists(50, 10, true));
    EXPECT_TRUE(ForgetsSlotLists(50, 71, false));
    EXPECT_FALSE(ForgetsSlotLists(50, 70, false));
    // Without a saved count there is nothing to compare with, so the lists stay even when the last
    // argument is true.
    EXPECT_FALSE(ForgetsSlotLists(0, 71, true));
    EXPECT_FALSE(ForgetsSlotLists(std::nullopt, 71, true));
    EXPECT_TRUE(IsNewCharacterInSlot(std::vector<s32>{5}, 0));
    EXPECT_FALSE(IsNewCharacterInSlot(std::vector<s32>{5}, 1));
    EXPECT_FALSE(IsNewCharacterInSlot(std::vector<s32>{}, 0));
    // Two readings that lie close together settle on the larger one, in either order. 3000 and
    // 3031 are too far apart, and a count of 0 or a missing one settles nothing.
    EXPECT_EQ(SettledFlagCount(3000, 3025), 3025);
    EXPECT_EQ(SettledFlagCount(3030, 3000), 3030);
    EXPECT_EQ(SettledFlagCount(3000, 3031), std::nullopt);
    EXPECT_EQ(SettledFlagCount(10, 25), 25);
    EXPECT_EQ(SettledFlagCount(0, 5), std::nullopt);
    EXPECT_EQ(SettledFlagCount(5, std::nullopt), std::nullopt);
}

// ---- story removals --------------------------------------------------------------------

StoryCharacter Npc(u32 id, bool removed = false, bool disabled = false) {
    StoryCharacter c;
    c.id = id;
    c.removed = removed;
    c.disabled = disabled;
    return c;
}

TEST(StoryRemovals, HeldAfterALoadUntilTheStoryRuns) {
    const u32 map = 0x18010000;
    StoryRemovals story;
    EXPECT_EQ(story.RememberedOn(map), 0u);
    // Late in a visit the story's removals are remembered, others forgotten.
    EXPECT_EQ(story.Step(map, 0, 25000, std::vector{Npc(1, true), Npc(2), Npc(3, true)}), StoryHoldStep{});
    EXPECT_EQ(story.RememberedOn(map), 2u);
    EXPECT_TRUE(story.Remembers(map, 3));

    // After a load: 1 and 3 stand there again; 3 is disabled anyway.
    const auto step = story.Step(map, 100000, 105000, std::vector{Npc(1), Npc(2), Npc(3, false, true)});
    // The step lists whom to switch off, whom to switch on again and whose hold to drop without a
    // change. Character 3 is remembered too but is disabled already, so it is not listed.
    EXPECT_EQ(step, (StoryHoldStep{{1}, {}, {}}));
    // The caller reports back once it has switched the character off. The 20 seconds of a hold
    // count from this time, not from the load.
    story.Held(1, 105000);
    EXPECT_EQ(story.Step(map, 100000, 106000, std::vector{Npc(1, false, true)}), StoryHoldStep{});
    // Now the removal is the story's own, so the hold has done its work and ends early.
    EXPECT_EQ(story.Step(map, 100000, 107000, std::vector{Npc(1, true, true)}), (StoryHoldStep{{}, {1}, {}}));
    EXPECT_TRUE(story.Remembers(map, 1)); // the story did remove it

    // The story never removes it: released 20 s after the hold began, forgotten.
    const auto again = story.Step(map, 200000, 201000, std::vector{Npc(1), Npc(3)});
    EXPECT_EQ(again.off, (std::vector<u32>{1, 3}));
    story.Held(1, 201000);
    story.Held(3, 201000);
    // One millisecond before 201000 + 20000, nothing is released yet.
    EXPECT_EQ(story.Step(map, 200000, 220999, std::vector{Npc(1, false, true), Npc(3, false, true)}),
              StoryHoldStep{});
    EXPECT_EQ(story.Step(map, 200000, 221000, std::vector{Npc(1, false, true), Npc(3, false, true)}).on,
              (std::vector<u32>{1, 3}));
    EXPECT_EQ(story.RememberedOn(map), 0u);
}

TEST(StoryRemovals, DeadOwnAndHandedOverCharactersAndLostHolds) {
    const u32 map = 0x15000000;
    StoryRemovals story;
    // Late in this visit four characters are removed by the story, which is what makes the step
    // after the next load switch them off.
    story.Step(map, 0, 30000, std::vector{Npc(1, true), Npc(2, true), Npc(3, true), Npc(4, true)});
    const auto off = story.Step(map, 50000, 51000, std::vector{Npc(1), Npc(2), Npc(3), Npc(4)});
    ASSERT_EQ(off.off, (std::vector<u32>{1, 2, 3, 4}));
    for (const u32 id : off.off) {
        story.Held(id, 51000);
    }
    StoryCharacter dead = Npc(1);
    dead.dead = true;
    StoryCharacter own = Npc(2);
    own.own = true;
    StoryCharacter handed = Npc(3);
    handed.handed_over = true;
    // The dead one is released and forgotten. Own and handed-over characters come in the third
    // list and stay remembered, as 2 shows below.
    EXPECT_EQ(story.Step(map, 50000, 52000, std::vector{dead, own, handed}), (StoryHoldStep{{}, {1}, {2, 3}}));
    EXPECT_FALSE(story.Remembers(map, 1));
    EXPECT_TRUE(story.Remembers(map, 2));
    // 4 was not in the list: its hold ended silently.
    EXPECT_EQ(story.Step(map, 50000, 80000, std::vector{Npc(4, false, true)}), StoryHoldStep{});
    // At 30 seconds into the visit the story has not removed 4, so it is forgotten like any other
    // that is still there.
    EXPECT_FALSE(story.Remembers(map, 4));

    // An own character removed late in a visit is remembered; dead ones forgotten.
    StoryCharacter own_removed = Npc(7, true);
    own_removed.own = true;
    story.Step(map, 0, 20000, std::vector{own_removed});
    EXPECT_TRUE(story.Remembers(map, 7));
    story.Forget();
    EXPECT_EQ(story.RememberedOn(map), 0u);

    EXPECT_EQ(RestoresOwnCharacters(std::vector<u32>{1, 2, 3}, {1, 3}, {3}), (OwnRestore{{1, 3}, {3}}));
    EXPECT_FALSE(FollowsTheHostsShown(2100215));
    EXPECT_FALSE(FollowsTheHostsShown(2100231));
    EXPECT_TRUE(FollowsTheHostsShown(2100217));
}

// ---- object checks --------------------------------------------------------------------

TEST(ObjectChecks, VtablesAndRefusals) {
    const std::vector<u64> offsets{0x100, 0x2000};
    EXPECT_TRUE(IsGameVtable(0x800000100, 0x800000000, offsets));
    EXPECT_FALSE(IsGameVtable(0x800000101, 0x800000000, offsets));
    // With a base of 0 the image is not known, so nothing matches, although 0x100 is in the list.
    EXPECT_FALSE(IsGameVtable(0x100, 0, offsets));
    EXPECT_FALSE(IsGameVtable(0x7FFFFFFFF, 0x800000000, std::vector<u64>{~u64{0}})); // would wrap onto it
    EXPECT_EQ(DescribeVtable(0x800012345, 0x800000000, 0x100000), "eboot+0x12345");
    // The end of the image is exclusive: 0xFFFF is the last offset inside a size of 0x10000. From
    // 0x10000 on the plain address is printed.
    EXPECT_EQ(DescribeVtable(0x80000FFFF, 0x800000000, 0x10000), "eboot+0xffff");
    EXPECT_EQ(DescribeVtable(0x800012345, 0x800000000, 0x10000), "0x800012345");
    EXPECT_EQ(DescribeVtable(0x800010000, 0x800000000, 0x10000), "0x800010000");
    EXPECT_EQ(DescribeVtable(0x10, 0, 0x10000), "0x10");

    RefusedCallLog log;
    EXPECT_TRUE(log.FirstTime("Warp", 0x10));
    EXPECT_FALSE(log.FirstTime("Warp", 0x10));
    EXPECT_TRUE(log.FirstTime("Warp", 0x11));
    // A method and its caller make up one entry. With the two for Warp these thirty fill the log's
    // 32 places, and from then on even a new pair gives false, which bounds the lines a broken
    // caller can cause.
    for (u64 caller = 0; caller < 30; ++caller) {
        EXPECT_TRUE(log.FirstTime("Place", caller));
    }
    EXPECT_FALSE(log.FirstTime("Rotate", 1)); // 32 held
    EXPECT_FALSE(log.FirstTime("Rotate", 1));
    EXPECT_FALSE(log.FirstTime("Warp", 0x10));
}

// ---- tick meters, spikes and crash lines ----------------------------------------------

TEST(CoopTimeMeter, ReportsEvery30SecondsAndStartsOver) {
    CoopTimeMeter meter;
    EXPECT_EQ(meter.Report(100000, ~u64{0}), std::nullopt);
    // Durations are in nanoseconds and times in milliseconds. The period starts with this first
    // entry at 1000 and not with the earlier report, so the report is due at 31000.
    meter.Add("flags", 1'500'000, 1000);
    meter.Add("enemies", 250'000, 2000);
    meter.Add("flags", 4'500'000, 3000);
    EXPECT_EQ(meter.Report(30999, ~u64{0}), std::nullopt);
    // The two entries for flags give 1.5 ms + 4.5 ms over two calls, 3.00 on average.
    EXPECT_EQ(meter.Report(31000, ~u64{0}),
              "flags avg 3.00 ms max 4.50 ms (2 calls), enemies avg 0.25 ms max 0.25 ms (1 calls) over 30 s");
    // Reporting cleared everything, and without entries no new period begins. The next one starts
    // at 70000 with the following entry.
    EXPECT_EQ(meter.Report(62000, ~u64{0}), std::nullopt);
    meter.Add("late", 1, 70000);
    EXPECT_EQ(meter.Report(99999, 4), std::nullopt);
    EXPECT_EQ(meter.Report(100500, 4), "late avg 0.00 ms max 0.00 ms (1 calls) over 30 s");
}

TEST(CoopTimeMeter, TheSlowestPartsFirst) {
    CoopTimeMeter meter;
    meter.Add("a", 2'000'000, 0);
    meter.Add("a", 3'000'000, 0);
    meter.Add("b", 9'000'000, 0);
    meter.Add("c", 1'000'000, 0);
    meter.Add("d", 5'000'000, 0);
    meter.Add("e", 1'000'000, 0);
    // The order is by total time, not by average: a has 2 + 3 = 5 ms and so stands level with d.
    // Equal totals keep the order in which they were added, so c stays and e falls to the limit of
    // 4.
    EXPECT_EQ(meter.Report(30000, 4), "b avg 9.00 ms max 9.00 ms (1 calls), a avg 2.50 ms max 3.00 ms (2 calls), "
                                      "d avg 5.00 ms max 5.00 ms (1 calls), c avg 1.00 ms max 1.00 ms (1 calls) "
                                      "over 30 s");
}

TEST(TickSpikeLog, ThresholdLimitAndTheLastLine) {
    EXPECT_EQ(TickSpikeLog::ThresholdOf(nullptr), 8'000'000);
    // The text is whole milliseconds and the result nanoseconds. Null, zero, negative numbers and
    // trailing letters give the default of 8 ms.
    EXPECT_EQ(TickSpikeLog::ThresholdOf("12"), 12'000'000);
    EXPECT_EQ(TickSpikeLog::ThresholdOf("0"), 8'000'000);
    EXPECT_EQ(TickSpikeLog::ThresholdOf("-5"), 8'000'000);
    EXPECT_EQ(TickSpikeLog::ThresholdOf("5ms"), 8'000'000);
    // A million times this number does not fit an s64, so the threshold stops at the maximum
    // instead of wrapping to a small or negative one.
    EXPECT_EQ(TickSpikeLog::ThresholdOf("99999999999999"), std::numeric_limits<s64>::max());

    TickSpikeLog log;
    // The threshold itself is no spike; one nanosecond more is.
    EXPECT_EQ(log.Note("flags", 8'000'000, 1, "owner", 0), std::nullopt);
    EXPECT_EQ(log.Note("flags", 8'000'001, 65007, "owner", 12),
              "Co-op tick spike: flags 8.00 ms t=65.007 s role owner, 12 memory checks");
    // The line above was the first and these bring the count to 199. The next is the 200th, which
    // says that it is the last, and after it nothing is logged however long a tick takes.
    for (int line = 2; line < 200; ++line) {
        ASSERT_TRUE(log.Note("x", 9'000'000, 1000 * line, "none", 0)) << line;
    }
    EXPECT_EQ(log.Note("enemies", 12'345'678, 5, "follower", 3),
              "Co-op tick spike: enemies 12.35 ms t=0.005 s role follower, 3 memory checks (the last spike line)");
    EXPECT_EQ(log.Note("enemies", 99'000'000, 6, "follower", 3), std::nullopt);
}

TEST(CrashLines, PlacesRelativeToTheImage) {
    const u64 base = 0x800000000;
    EXPECT_EQ(FormatCrashLine(0xC0000005, base + 0x10, base, 0x1000, ""),
              "crash: exception 0xc0000005 at 0x800000010 (eboot+0x10) thread ?");
    // One byte before the image and, below, the first byte after it both count as the emulator's.
    // An empty thread name is shown as a question mark.
    EXPECT_EQ(FormatCrashLine(0x80000003, base - 1, base, 0x1000, "qm:window"),
              "crash: exception 0x80000003 at 0x7ffffffff (emulator) thread qm:window");
    EXPECT_EQ(FormatCrashLine(1, base + 0x1000, base, 0x1000, "t"), "crash: exception 0x1 at 0x800001000 (emulator) thread t");
    // The 5 lies outside the image and does not use up one of the two places, so base + 0x20 still
    // gets in. Each address brings its own leading blank, so an empty result can be appended to a
    // line without a trace.
    EXPECT_EQ(FormatGameAddresses(std::vector<u64>{base + 8, 5, base + 0x20, base + 0x30}, base, 0x1000, 2),
              " eboot+0x8 eboot+0x20");
    EXPECT_EQ(FormatGameAddresses(std::vector<u64>{5}, base, 0x1000, 8), "");
}

} // namespace
