// Place and visit tracking, lifecycle resets and the member counters.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/rules/lifecycle.h"
#include "model/rules/place_tracker.h"

namespace {

using namespace Core::Quillmoor;

// The two ids share their top byte and differ below it, yet moving from one to the other counts as
// a map change for the tracker.
constexpr u32 kMapA = 0x18000000;
constexpr u32 kMapB = 0x18010000;
constexpr u64 kPlayer = 0x20000000;

// The position moves along x alone, so the difference between two x values is the whole jump
// distance. Flags such as dead, trip and cutscene stay at the defaults of PlaceReading until a
// test sets them.
PlaceReading Playing(s64 now, u32 map, float x = 0.0f) {
    PlaceReading r;
    r.now = now;
    r.map = map;
    r.player = kPlayer;
    r.position = {x, 0.0f, 0.0f};
    r.has_position = true;
    return r;
}

// Leaves the map and position unset, so the tracker has to carry the map over from its last known
// place.
PlaceReading Loading(s64 now, bool trip = false) {
    PlaceReading r;
    r.now = now;
    r.loading = true;
    r.player = kPlayer;
    r.trip = trip;
    return r;
}

TEST(PlaceTracker, FirstArrivalCauses) {
    struct Case {
        bool trip;
        bool dead;
        PlaceCause cause;
    };
    for (const Case c : {Case{false, false, PlaceCause::Load}, Case{true, false, PlaceCause::Lamp},
                         Case{true, true, PlaceCause::DeathReload}}) {
        PlaceTracker tracker;
        // Map 0xFFFFFFFF is unusable, so this reading yields no change, but its dead and trip
        // flags must survive until the first real map at 10. When both are set, the death wins
        // over the lamp.
        PlaceReading dying = Playing(0, 0xFFFFFFFF);
        dying.dead = c.dead;
        dying.trip = c.trip;
        EXPECT_FALSE(tracker.Update(dying));
        const auto change = tracker.Update(Playing(10, kMapA));
        ASSERT_TRUE(change);
        EXPECT_EQ(change->cause, c.cause);
        EXPECT_EQ(change->from, (Place{PlaceState::Unknown, 0, 0, 0}));
        // The last two values are the visit number, which starts at 1, and the time of the reading
        // that caused the change.
        EXPECT_EQ(change->to, (Place{PlaceState::Playing, kMapA, 1, 10}));
    }
}

TEST(PlaceTracker, LoadingThenArrivalOnATrip) {
    PlaceTracker tracker;
    tracker.Update(Playing(0, kMapA));
    const auto loading = tracker.Update(Loading(100, true));
    ASSERT_TRUE(loading);
    // Loading keeps the map and visit being left; the visit number rises on arrival, not on
    // departure.
    EXPECT_EQ(loading->to, (Place{PlaceState::Loading, kMapA, 1, 100}));
    EXPECT_EQ(loading->cause, PlaceCause::Lamp);
    EXPECT_FALSE(tracker.Update(Loading(200)));
    // Neither the reading at 200 nor this one carries the trip flag. The cause is still Lamp
    // because the flag seen at 100 is remembered through the whole loading phase.
    const auto arrival = tracker.Update(Playing(300, kMapB));
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->cause, PlaceCause::Lamp);
    EXPECT_EQ(FormatPlaceChange(*arrival), "Co-op place: Loading -> Playing map 0x18010000 visit 2 (Lamp)");
}

TEST(PlaceTracker, ABorderMustHoldFor1500Ms) {
    PlaceTracker tracker;
    tracker.Update(Playing(0, kMapA));
    // A flicker under 1500 ms and back changes nothing.
    EXPECT_FALSE(tracker.Update(Playing(100, kMapB)));
    // kMapB has been seen for 1400 ms here, and the return to kMapA at 1550 cancels it.
    EXPECT_FALSE(tracker.Update(Playing(1500, kMapB)));
    EXPECT_FALSE(tracker.Update(Playing(1550, kMapA)));
    // This is exactly 1500 ms after the first sight of kMapB at 100, so a hold that survived the
    // flicker would end here. Instead a new one starts at 1600: 3099 is 1499 ms in and 3100
    // completes it.
    EXPECT_FALSE(tracker.Update(Playing(1600, kMapB)));
    EXPECT_FALSE(tracker.Update(Playing(3099, kMapB)));
    const auto change = tracker.Update(Playing(3100, kMapB));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->cause, PlaceCause::Border);
    EXPECT_EQ(change->to, (Place{PlaceState::Playing, kMapB, 2, 3100}));
}

TEST(PlaceTracker, AJumpOver50ThenANewMapWithin1000MsIsATeleport) {
    struct Case {
        float jump;
        s64 after;
        std::optional<PlaceCause> cause;
    };
    // The jump must be strictly more than 50, while the time limit is inclusive: 50.5 followed by
    // a new map after 1000 ms is a teleport, after 1001 ms it is not, and exactly 50 does not
    // count even 10 ms later.
    for (const Case c : {Case{50.5f, 1000, PlaceCause::Teleport}, Case{50.5f, 1001, std::nullopt},
                         Case{50.0f, 10, std::nullopt}}) {
        PlaceTracker tracker;
        tracker.Update(Playing(0, kMapA, 0.0f));
        EXPECT_FALSE(tracker.Update(Playing(100, kMapA, c.jump)));
        // The x value stays at the jump's end, so the map change adds no second jump and the time
        // since the reading at 100 decides.
        const auto change = tracker.Update(Playing(100 + c.after, kMapB, c.jump));
        EXPECT_EQ(change ? std::optional(change->cause) : std::nullopt, c.cause) << c.jump << " " << c.after;
        if (!c.cause) {
            // Without the teleport the new map is a border crossing that must hold.
            EXPECT_FALSE(tracker.Update(Playing(100 + c.after + 1499, kMapB, c.jump)));
            const auto border = tracker.Update(Playing(100 + c.after + 1500, kMapB, c.jump));
            ASSERT_TRUE(border);
            EXPECT_EQ(border->cause, PlaceCause::Border);
        }
    }
}

TEST(PlaceTracker, UnusableMapsStillMoveThePosition) {
    PlaceTracker tracker;
    // x goes 0, 100, 200 under maps that cannot change the place. The reading at 300 stays at 200,
    // so the jump that makes it a teleport can come only from those unusable readings.
    tracker.Update(Playing(0, kMapA, 0.0f));
    EXPECT_FALSE(tracker.Update(Playing(100, 0, 100.0f)));
    EXPECT_FALSE(tracker.Update(Playing(200, 0xFFFFFFFF, 200.0f)));
    // The last jump (100 units) counted: a new map now is a teleport.
    const auto change = tracker.Update(Playing(300, kMapB, 200.0f));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->cause, PlaceCause::Teleport);
}

// A cutscene changes the state and back again within one visit, and repeated cutscene readings
// report nothing. A different player object counts as a new arrival even on the same map and with
// no loading reading between.
TEST(PlaceTracker, CutsceneAndANewPlayerObject) {
    PlaceTracker tracker;
    tracker.Update(Playing(0, kMapA));
    PlaceReading cutscene = Playing(100, kMapA);
    cutscene.cutscene = true;
    EXPECT_EQ(tracker.Update(cutscene)->cause, PlaceCause::Cutscene);
    cutscene.now = 200;
    EXPECT_FALSE(tracker.Update(cutscene));
    const auto end = tracker.Update(Playing(300, kMapA));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->cause, PlaceCause::CutsceneEnd);
    EXPECT_EQ(end->to.visit, 1u);
    PlaceReading other = Playing(400, kMapA);
    other.player = kPlayer + 0x1000;
    const auto arrival = tracker.Update(other);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->to.visit, 2u);
    // A value outside the enum gives a placeholder name, so a log line can be built from it.
    EXPECT_EQ(PlaceStateName(static_cast<PlaceState>(9)), "?");
    EXPECT_EQ(PlaceCauseName(static_cast<PlaceCause>(7)), "?");
}

// Update takes the map, the player object, whether a session is running and a load count. The key
// holds the map in its upper 32 bits and a running visit number in the lower 32. It is built when
// the visit starts, so walking to 0x18010000 still returns the key with 0x18000000.
TEST(VisitTracker, KeysAndNewVisits) {
    VisitTracker visits;
    EXPECT_EQ(visits.Update(0x18000000, kPlayer, true, 1), 0x1800000000000001u);
    // In a session a new player object on the same map and load keeps the visit.
    EXPECT_EQ(visits.Update(0x18000000, kPlayer + 1, true, 1), 0x1800000000000001u);
    // Walking to another map keeps it too; a new load starts one.
    EXPECT_EQ(visits.Update(0x18010000, kPlayer + 1, true, 1), 0x1800000000000001u);
    // The load count going from 1 to 2 starts visit 2, although the player object is unchanged.
    EXPECT_EQ(visits.Update(0x18000000, kPlayer + 1, true, 2), 0x1800000000000002u);
    // Outside a session a new player object starts one.
    EXPECT_EQ(visits.Update(0x18000000, kPlayer + 2, false, 2), 0x1800000000000003u);
    // In a session, a new player object on another map.
    EXPECT_EQ(visits.Update(0x1C000000, kPlayer + 3, true, 2), 0x1C00000000000004u);
}

TEST(LifecycleResets, DispatchCountsAndRunsInOrder) {
    LifecycleResets resets;
    std::vector<std::string> ran;
    // Wipe is listed twice, yet one wipe must run the callback once and name it once.
    EXPECT_TRUE(resets.Register("kills", {Lifecycle::Wipe, Lifecycle::Leave, Lifecycle::Wipe},
                                [&] { ran.push_back("kills"); }));
    EXPECT_TRUE(resets.Register("trip", {Lifecycle::Trip}, [&] { ran.push_back("trip"); }));
    // An empty callback is refused and leaves no entry, so a dispatch has no empty function to
    // call.
    EXPECT_FALSE(resets.Register("empty", {Lifecycle::Join}, {}));
    EXPECT_EQ(resets.Entries().size(), 2u);

    EXPECT_EQ(resets.Dispatch(Lifecycle::Wipe), (std::vector<std::string>{"kills"}));
    EXPECT_EQ(resets.Dispatch(Lifecycle::Trip), (std::vector<std::string>{"trip"}));
    EXPECT_EQ(resets.Dispatch(Lifecycle::MemberLeft), (std::vector<std::string>{}));
    // Wipe, Trip and MemberLeft have been dispatched, but the count is 1: it is not a plain tally
    // of dispatches. Leave and Join then take it to 3, although Join has no callback registered.
    EXPECT_EQ(resets.Count(), 1u);
    EXPECT_EQ(resets.Dispatch(Lifecycle::Leave), (std::vector<std::string>{"kills"}));
    EXPECT_EQ(resets.Dispatch(Lifecycle::Join), (std::vector<std::string>{}));
    EXPECT_EQ(resets.Count(), 3u);
    EXPECT_EQ(ran, (std::vector<std::string>{"kills", "trip", "kills"}));

    const std::vector<std::string> names{"kills", "trip"};
    EXPECT_EQ(FormatLifecycleDispatch(Lifecycle::Wipe, 4, names),
              "Co-op lifecycle: wipe, session epoch 4 (reset: kills, trip)");
    EXPECT_EQ(FormatLifecycleDispatch(Lifecycle::NewCharacter, 5, {}),
              "Co-op lifecycle: new character, session epoch 5 (reset: nothing)");
    EXPECT_EQ(LifecycleName(static_cast<Lifecycle>(6)), "?");
    EXPECT_EQ(LifecycleName(Lifecycle::MemberLeft), "member left");
}

// Tick takes whether the count is known, whether the game is steady, the member count and the
// time. It returns the departures to count now, so a drop is reported in one tick and then becomes
// the new baseline.
TEST(MemberDepartures, ADropCountsAfterHolding1000MsWhileSteady) {
    MemberDepartures d;
    EXPECT_EQ(d.Tick(true, true, 3, 0), 0u);
    EXPECT_EQ(d.Tick(true, true, 2, 100), 0u);
    EXPECT_EQ(d.Tick(true, true, 2, 1099), 0u);
    // The drop seen at 100 would complete its 1000 ms here, but the count is back at 3. The next
    // drop, at 2000, needs its own full hold until 3000.
    EXPECT_EQ(d.Tick(true, true, 3, 1100), 0u); // back: no departure
    EXPECT_EQ(d.Tick(true, true, 2, 2000), 0u);
    EXPECT_EQ(d.Tick(true, true, 2, 3000), 1u);
    EXPECT_EQ(d.Tick(true, true, 2, 5000), 0u);
    // Seen while loading: not counted, the old count stays.
    EXPECT_EQ(d.Tick(true, false, 1, 6000), 0u);
    EXPECT_EQ(d.Tick(true, false, 1, 8000), 0u);
    // The 2000 ms spent at 1 while loading do not count towards the hold. It starts with this
    // first steady reading, so the departure comes at 9100.
    EXPECT_EQ(d.Tick(true, true, 1, 8100), 0u);
    EXPECT_EQ(d.Tick(true, true, 1, 9100), 1u);
    // Not known: forgets the count.
    EXPECT_EQ(d.Tick(false, true, 0, 9200), 0u);
    EXPECT_EQ(d.Tick(true, true, 0, 9300), 0u);
}

// Tick takes whether the session runs, the member count, whether a rejoin just happened and the
// time. True is returned once, after the target count has held for 2000 ms.
TEST(RecreateAfterRejoin, WaitsForTheCountThenHolds2000Ms) {
    // 2 members before, 1 at the rejoin: the target is 2.
    RecreateAfterRejoin r;
    EXPECT_FALSE(r.Tick(true, 2, false, 0));
    EXPECT_FALSE(r.Tick(true, 1, true, 100));
    EXPECT_FALSE(r.Tick(true, 2, false, 1000)); // reached
    EXPECT_FALSE(r.Tick(true, 2, false, 2999));
    EXPECT_TRUE(r.Tick(true, 2, false, 3000));
    EXPECT_FALSE(r.Tick(true, 2, false, 3100));

    // Not back within 3000 ms of the rejoin: the wait ends without a re-creation.
    RecreateAfterRejoin late;
    EXPECT_FALSE(late.Tick(true, 2, false, 0));
    EXPECT_FALSE(late.Tick(true, 1, true, 100));
    // This is 3001 ms after the rejoin at 100, so the wait is over and a later return to 2 members
    // no longer matters.
    EXPECT_FALSE(late.Tick(true, 1, false, 3101));
    EXPECT_FALSE(late.Tick(true, 2, false, 3200));
    EXPECT_FALSE(late.Tick(true, 2, false, 6000));

    // Reached, lost again, reached: the 2000 ms start over.
    RecreateAfterRejoin flicker;
    EXPECT_FALSE(flicker.Tick(true, 2, false, 0));
    EXPECT_FALSE(flicker.Tick(true, 1, true, 100));
    EXPECT_FALSE(flicker.Tick(true, 2, false, 500));
    EXPECT_FALSE(flicker.Tick(true, 1, false, 1000));
    EXPECT_FALSE(flicker.Tick(true, 2, false, 1500));
    EXPECT_FALSE(flicker.Tick(true, 2, false, 3499));
    // The hold started again at 1500 and ends here, 3400 ms after the rejoin. The 3000 ms limit
    // therefore applies to reaching the count, not to finishing the hold.
    EXPECT_TRUE(flicker.Tick(true, 2, false, 3500));
    // Out of the session everything starts over.
    EXPECT_FALSE(flicker.Tick(false, 2, true, 4000));
}

} // namespace
