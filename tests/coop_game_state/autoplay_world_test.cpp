// Scripted play's verbs of the party's shared views, trading and files,
// through the script path: the script named by LARKSPUR_QUILLMOOR_AUTOPLAY
// is loaded at the first pad read and its steps run from the co-op tick over
// the synthetic world. The views a step reads are set through the co-op
// layer's setters before every frame (the frame's own party steps, which run
// after scripted play, fill them again). Every case runs in a process of its
// own, so the files' environment settings are read afresh.

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/fake_inventory.h"
#include "coop_game_state/autoplay_fixture.h"
#include "emulator/core/diagnostics/quillmoor_autoplay.h"
#include "emulator/core/diagnostics/quillmoor_autoplay_verbs.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/party/trade_items.h"
#include "support/test_time.h"

namespace {
namespace autoplay_world_test {

using namespace AutoplayTest;
namespace Coop = Core::Quillmoor::Coop;
namespace Quillmoor = Core::Quillmoor;

constexpr float kPi = 3.14159265f;
// The views carry angles in radians, while scripts and log lines use degrees; the cases give
// degrees and convert here.
float Radians(float degrees) {
    return degrees * kPi / 180.0f;
}

bool Has(const std::string& log, const std::string& part) {
    return log.find(part) != std::string::npos;
}

class AutoplayWorld : public Autoplay {
protected:
    /// Like Play, with `before` run before every frame.
    std::string PlayWith(int frames, std::int64_t step_ms, const std::function<void()>& before) {
        ::testing::internal::CaptureStderr();
        // The first pad read loads the script and takes the run into the world; without it the
        // frames would have no steps to run.
        ReadPad();
        for (int i = 0; i < frames; ++i) {
            // The callback comes ahead of Frame because the frame's own party steps overwrite the
            // views once scripted play has read them. The clock moves last, so callback n, counted
            // from 1, runs at (n - 1) * step_ms: at 100 ms a frame the 30th comes at 2.9 s.
            before();
            Frame();
            clock->Advance(step_ms);
        }
        return ::testing::internal::GetCapturedStderr();
    }
};

// ---- The compass ----------------------------------------------------------------

struct Marker {
    const char* name;
    float degrees;
    float metres;
    // The log adds nothing for 1, "down" for 2 and "dead" for 3. The words down and dead in an
    // expect-compass step pick markers by this state.
    std::int32_t state;
};

// names, keys, states and shares run parallel to markers, so each marker adds one entry to all
// four; a shorter list would leave a reader of index i past its end. The fixed heading of 30
// degrees and strip place of 0.25 are what the expected lines show as 30.0 deg and +0.25.
Quillmoor::CompassView Compass(const std::vector<Marker>& markers, std::string reason = {}) {
    Quillmoor::CompassView view;
    view.heading = Radians(30);
    for (std::size_t i = 0; i < markers.size(); ++i) {
        view.markers.push_back({static_cast<std::uint32_t>(i), {0.25f, Radians(markers[i].degrees)},
                                markers[i].metres, 0});
        view.names.push_back(markers[i].name);
        view.keys.push_back(markers[i].name);
        view.states.push_back(markers[i].state);
        view.shares.push_back(0);
    }
    // Stands in the log where the marker list would be when there is no compass to show, both in
    // the compass line and in the text of the failed step.
    view.reason = std::move(reason);
    return view;
}

struct CompassCase {
    const char* name;
    std::vector<Marker> markers;
    const char* reason;
    const char* script;
    std::vector<std::string> lines;
    friend void PrintTo(const CompassCase& c, std::ostream* os) { *os << c.name; }
};

class AutoplayCompass : public AutoplayWorld, public ::testing::WithParamInterface<CompassCase> {};

TEST_P(AutoplayCompass, MarkersMatchWithinTheTolerancesOrTheStepWaitsOutTenSeconds) {
    const CompassCase& c = GetParam();
    UseScript(c.script);
    const Quillmoor::CompassView view = Compass(c.markers, c.reason);
    // 30 frames of 500 ms are 15 s, enough for the step's 10 s wait to run out in the cases that
    // expect a failure.
    const std::string log = PlayWith(30, 500, [&] { Quillmoor::SetCompass(view); });
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    }
}

// Against 90 degrees and 12 m, a marker at 105 degrees and 13.2 m passes by default and one at 14
// m does not; 115 degrees passes with the tolerance given as 30. A bearing of -175 against 180 is
// 5 degrees off, not 355. In the down cases Bors fits the numbers exactly but is not down: he must
// be passed over for Cain, and when he is alone the step has to fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayCompass,
    ::testing::Values(
        CompassCase{"WithinTheDefaultTolerances",
                    {{"Bors", 105, 13.2f, 1}},
                    "",
                    "expect-compass 90 12\n",
                    {"Quillmoor autoplay compass: camera heading 30.0 deg, [Bors at 105.0 deg, 13.2 m, strip +0.25]",
                     "step 1/1 expect-compass 90 12 ok"}},
        CompassCase{"TheDifferenceIsWrapped", {{"Bors", -175, 5, 1}}, "", "expect-compass 180 5\n",
                    {"step 1/1 expect-compass 180 5 ok"}},
        CompassCase{"DownLooksOnlyAtDownedTeammates",
                    {{"Bors", 90, 12, 1}, {"Cain", 100, 12.5f, 2}},
                    "",
                    "expect-compass 90 12 down\n",
                    {"[Cain at 100.0 deg, 12.5 m, strip +0.25 down]", "step 1/1 expect-compass 90 12 down ok"}},
        CompassCase{"DownWithoutADownedOneFails",
                    {{"Bors", 90, 12, 1}},
                    "",
                    "expect-compass 90 12 down\n",
                    {"expect-compass 90 12 down FAILED: no marker at 90 deg, 12.0 m: camera heading 30.0 deg, "
                     "[Bors at 90.0 deg, 12.0 m, strip +0.25]"}},
        CompassCase{"DeadWithABearingToleranceOf30",
                    {{"Dana", 115, 13.4f, 3}},
                    "",
                    "expect-compass 90 12 30 dead\n",
                    {"[Dana at 115.0 deg, 13.4 m, strip +0.25 dead]", "step 1/1 expect-compass 90 12 30 dead ok"}},
        CompassCase{"DistanceOutsideItsTolerance",
                    {{"Bors", 90, 14, 1}},
                    "",
                    "expect-compass 90 12\n",
                    {"FAILED: no marker at 90 deg, 12.0 m: camera heading 30.0 deg, [Bors at 90.0 deg, 14.0 m"}},
        CompassCase{"NoCompassWaitsWithItsReason",
                    {},
                    "nobody else on this map",
                    "expect-compass 90 12\n",
                    {"Quillmoor autoplay compass: nobody else on this map",
                     "expect-compass 90 12 FAILED: no marker at 90 deg, 12.0 m: nobody else on this map"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bloodstains on the compass and the map --------------------------------------

struct StainCase {
    const char* name;
    bool on_compass;
    bool on_map;
    const char* script;
    std::vector<std::string> lines;
    friend void PrintTo(const StainCase& c, std::ostream* os) { *os << c.name; }
};

class AutoplayStains : public AutoplayWorld, public ::testing::WithParamInterface<StainCase> {};

TEST_P(AutoplayStains, CountCompassAndMapMarks) {
    const StainCase& c = GetParam();
    UseScript(c.script);
    // No markers, so the player's own stain is the one thing this compass can show; it stays unset
    // when on_compass is false.
    Quillmoor::CompassView compass = Compass({});
    if (c.on_compass) {
        compass.stain = Quillmoor::CompassViewStain{{0.1f, Radians(45)}, 7.5f, 0};
    }
    Quillmoor::PartyPanelView panel;
    if (c.on_map) {
        // Map, place and echoes, which the expected line repeats as 0xa000000, (1.0, 2.0, 3.0) and
        // 420. When this is not set, the panel's default stain has to count as none.
        panel.stain = {0x0A000000, {1, 2, 3}, 420};
    }
    // 12 frames of 500 ms make 6 s, past the 2 s after which the failing cases give up.
    const std::string log = PlayWith(12, 500, [&] {
        Quillmoor::SetCompass(compass);
        Quillmoor::SetPartyPanel(panel);
    });
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    }
}

// The arguments are the count on the compass, the count on the map and the seconds to wait; with
// no arguments both counts are expected to be 0. The two places are counted apart, so a stain on
// the compass alone satisfies 1 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayStains,
    ::testing::Values(
        StainCase{"NoneExpectsNone", false, false, "expect-stains\n",
                  {"Quillmoor autoplay stains: none", "step 1/1 expect-stains ok"}},
        StainCase{"Both", true, true, "expect-stains 1 1\n",
                  {"Quillmoor autoplay stains: [compass own at 45.0 deg, 7.5 m] [map own on 0xa000000 at (1.0, 2.0, "
                   "3.0), 420 echoes]",
                   "step 1/1 expect-stains 1 1 ok"}},
        StainCase{"AnUnreadableMapCountExpectsNone", true, true, "expect-stains 1 \"\" 2\n",
                  {"FAILED: 1 on the compass, 1 on the map: [compass own at 45.0 deg, 7.5 m] [map own on"}},
        StainCase{"OnlyTheCompassWhenTheMapHasNone", true, false, "expect-stains 1 0 2\n",
                  {"step 1/1 expect-stains 1 0 2 ok"}},
        StainCase{"AStainExpectedButNoneThere", false, false, "expect-stains 0 1 2\n",
                  {"expect-stains 0 1 2 FAILED: 0 on the compass, 0 on the map: none"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pings -----------------------------------------------------------------------

TEST_F(AutoplayWorld, PingVerbsFileTheirCommands) {
    // The third step lacks its z, so it must fail, queue no command and end the run before the
    // last step.
    UseScript("ping-aim\nping-map a000000 1.5 2 -3\nping-map a000000 1 2\nlog never\n");
    ::testing::internal::CaptureStderr();
    ReadPad(); // in the world
    // The tick part alone: the frame's ping step would take the commands.
    (void)Quillmoor::TakeCoopCommands();
    // One step runs per tick, so six ticks are more than this script needs, and the commands of
    // its first two steps stay in the queue for the check below.
    for (int i = 0; i < 6; ++i) {
        Coop::TickAutoplay();
        clock->Advance(16);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    std::vector<Quillmoor::CoopCommand> pings;
    // The two ping kinds are picked out, so another kind of command in the same queue would not
    // upset the count.
    for (const Quillmoor::CoopCommand& command : Quillmoor::TakeCoopCommands()) {
        if (command.kind == Quillmoor::CoopCommand::Kind::AimPing ||
            command.kind == Quillmoor::CoopCommand::Kind::MapPing) {
            pings.push_back(command);
        }
    }
    // ASSERT and not EXPECT, because the checks below index pings[0] and pings[1].
    ASSERT_EQ(pings.size(), 2u) << log;
    EXPECT_EQ(pings[0].kind, Quillmoor::CoopCommand::Kind::AimPing);
    EXPECT_EQ(pings[1].kind, Quillmoor::CoopCommand::Kind::MapPing);
    // Maps are written in hexadecimal without a prefix, so a000000 in the script is 0x0A000000
    // here.
    EXPECT_EQ(pings[1].value, 0x0A000000);
    EXPECT_EQ(pings[1].position, (std::array<float, 3>{1.5f, 2, -3}));
    EXPECT_TRUE(Has(log, "step 2/4 ping-map a000000 1.5 2 -3 ok")) << log;
    EXPECT_TRUE(Has(log, "step 3/4 ping-map a000000 1 2 FAILED: ping-map wants <map> <x> <y> <z>")) << log;
    EXPECT_FALSE(Has(log, "log: never")) << log;
}

Quillmoor::PingViewEntry Ping(std::string label, std::string member, std::uint32_t map,
                              std::array<float, 3> position) {
    Quillmoor::PingViewEntry ping;
    ping.label = std::move(label);
    ping.member = std::move(member);
    ping.map = map;
    ping.position = position;
    // 4.25 is exact in binary and lies halfway between two tenths. Formatting rounds it to the
    // even digit, which is why the expected lines say 4.2 s left.
    ping.fade = 4.25f;
    return ping;
}

struct PingCase {
    const char* name;
    std::vector<Quillmoor::PingViewEntry> pings;
    const char* script;
    std::vector<std::string> lines;
    friend void PrintTo(const PingCase& c, std::ostream* os) { *os << c.name; }
};

class AutoplayPings : public AutoplayWorld, public ::testing::WithParamInterface<PingCase> {};

TEST_P(AutoplayPings, CountMapAndPlace) {
    const PingCase& c = GetParam();
    UseScript(c.script);
    Quillmoor::PingsView view;
    view.pings = c.pings;
    // 6 s of clock in all, so a case that should fail needs a shorter wait in its script: those
    // cases pass 1 s as the second argument.
    const std::string log = PlayWith(12, 500, [&] { Quillmoor::SetPings(view); });
    for (const std::string& line : c.lines) {
        EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    }
}

// A ping on the player's own map with the fields filled that lengthen its log line: enemy, flags,
// distance and bearing, and the place on the screen. An entry made by Ping alone prints none of
// the last three, as the one for Bors shows in the cases below.
Quillmoor::PingViewEntry HerePing() {
    Quillmoor::PingViewEntry ping = Ping("", "", 0x0A000000, {10.5f, 4, 19.5f});
    ping.enemy = 0x1234;
    ping.flags = {1, 1};
    ping.screen = {6.5f, Radians(-20)};
    ping.spot = Quillmoor::PingViewEntry::Spot{{0.25f, 0.75f}, 1, 0};
    return ping;
}

// The arguments are the count, the seconds, the map and a place as x and z. HerePing stands at x
// 10.5 and z 19.5, about 0.7 m from 10 20, and its height of 4 plays no part; from 0 0 it is 22 m
// away and the step fails. The count takes in pings on other maps too: Bors's ping on 0xb000000 is
// one of the 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayPings,
    ::testing::Values(
        PingCase{"NoneExpectedNoneShown", {}, "expect-pings 0\n", {"Quillmoor autoplay pings: 0: none", "ok"}},
        PingCase{"OnTheMapNearThePlace",
                 {Ping("Bors", "b1", 0x0B000000, {0, 0, 0}), HerePing()},
                 "expect-pings 2 10 a000000 10 20\n",
                 {"Quillmoor autoplay pings: 2: [Bors (b1) on map 0xb000000 at (0.0, 0.0, 0.0) enemy 0x0 4.2 s left] "
                  "[? (own) on map 0xa000000 at (10.5, 4.0, 19.5) enemy 0x1234 from the map here 6.5 m at -20.0 deg "
                  "screen (0.25, 0.75) pinned 4.2 s left]",
                  "step 1/1 expect-pings 2 10 a000000 10 20 ok"}},
        PingCase{"OnTheMapButFarFromThePlace",
                 {HerePing()},
                 "expect-pings 1 1 a000000 0 0\n",
                 {"expect-pings 1 1 a000000 0 0 FAILED: pings shown 1: [? (own) on map 0xa000000"}},
        PingCase{"TheMapWithoutAPlace", {HerePing()}, "expect-pings 1 1 a000000\n", {"expect-pings 1 1 a000000 ok"}},
        PingCase{"AMapThatDoesNotParseFindsNone",
                 {HerePing()},
                 "expect-pings 1 1 zz\n",
                 {"FAILED: pings shown 1: [? (own)"}},
        PingCase{"AnotherCount", {HerePing()}, "expect-pings 2 1\n", {"expect-pings 2 1 FAILED: pings shown 1:"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The own bloodstain, lamps and the trip question -----------------------------

constexpr std::uint64_t kStainHolderPlace = 0x553B130;

class AutoplayStain : public AutoplayWorld {
protected:
    /// The game's own-stain holder and record, with the mark set.
    void MakeStain(std::array<float, 3> at, std::int32_t echoes) {
        holder = world->Allocate(64);
        const std::uint64_t record = world->Allocate(64);
        // The game's global holds the holder's address and the holder the record's, so both links
        // are needed before a step can read the stain. The byte at holder + 0x28 says whether
        // there is a stain at all.
        world->Put(game->base() + kStainHolderPlace, holder);
        world->Put(holder + 0x30, record);
        world->Put<std::uint8_t>(holder + 0x28, 1);
        world->Put(record, at);
        world->Put<std::int32_t>(record + 56, echoes);
        world->Put<std::uint32_t>(record + 60, kFirstMap);
    }
    // Kept so that a test can clear the mark at holder + 0x28 in the middle of a run, which stands
    // for the pickup.
    std::uint64_t holder = 0;
};

TEST_F(AutoplayStain, PickupEndsWhenTheStainIsGone) {
    // The stain lies 10 m from the player, so the step cannot be over as it starts. It ends when
    // the mark is cleared, not when the player arrives, as the next test shows from the other
    // side.
    const auto here = world->Get<std::array<float, 3>>(Physics(world->local()) + 0x1E0);
    MakeStain({here[0] + 10, here[1], here[2]}, 300);
    UseScript("pickup-stain\n");
    int frame = 0;
    std::uint32_t pressed = 0;
    const std::string log = PlayWith(40, 100, [&] {
        std::uint32_t held = 0;
        std::array<std::uint8_t, 4> sticks{};
        // What scripted play holds down is visible only through the pad entry, so it is asked once
        // a frame. Cross need not be down in every frame, hence the OR.
        EntryPad(held, sticks);
        pressed |= held;
        // The 30th callback comes at 2.9 s of clock, which is why the log is searched for "after
        // 2." with the tenths left open.
        if (++frame == 30) {
            world->Put<std::uint8_t>(holder + 0x28, 0); // picked up
        }
    });
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: through the bloodstain (300 echoes) at (")) << log;
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: bloodstain picked up after 2.")) << log;
    EXPECT_TRUE(Has(log, "step 1/1 pickup-stain ok")) << log;
    EXPECT_EQ(pressed & kCross, kCross) << "cross pressed on the way";
    std::uint32_t buttons = 0;
    std::array<std::uint8_t, 4> sticks{};
    // Returns 1 because the finished run still owns the pad; a cross left held would go on
    // reaching the game.
    EXPECT_EQ(EntryPad(buttons, sticks), 1);
    EXPECT_EQ(buttons, 0u) << "no button left pressed";
}

TEST_F(AutoplayStain, AStainLeftThereTimesOut) {
    const auto here = world->Get<std::array<float, 3>>(Physics(world->local()) + 0x1E0);
    // 5 cm from the player: being at the stain is not enough, the mark has to go. Here it stays,
    // so the step fails after its 2 s, within the 3 s that the frames cover.
    MakeStain({here[0], here[1], here[2] + 0.05f}, 12);
    UseScript("pickup-stain 2\n");
    const std::string log = PlayWith(30, 100, [] {});
    EXPECT_TRUE(Has(log, "pickup-stain 2 FAILED: the bloodstain (12 echoes) still there")) << log;
}

TEST_F(AutoplayWorld, PickupWithoutAStain) {
    UseScript("pickup-stain\n");
    // Without a stain there is nothing to wait for: the step fails within 4 frames of 16 ms and
    // not after a time limit.
    const std::string log = PlayWith(4, 16, [] {});
    EXPECT_TRUE(Has(log, "pickup-stain FAILED: no bloodstain of this player")) << log;
}

TEST_F(AutoplayWorld, UseLampAndTravelAnswerAnswerTheTripQuestion) {
    struct Case {
        const char* script;
        std::int32_t kind;
        bool answer;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"travel-answer yes\n", 1, true, "travel-answer: yes to the with the team question for 2102962"},
        {"travel-answer Yes\n", 2, false, "travel-answer: Yes to the vote question for 2102962"},
    };
    // The counter belongs to the process, so the check below compares with the value from before
    // the script. use-lamp without an argument goes to 2102962 and is counted; use-lamp 1234
    // travels too but must leave the counter alone.
    const std::int32_t uses = Coop::lamp_uses.load();
    UseScript("use-lamp\nuse-lamp 1234\ntravel-answer yes 3\ntravel-answer Yes\n");
    int frame = 0;
    const std::string log = PlayWith(40, 250, [&] {
        // The question opens after the first answer has waited a while.
        if (++frame == 10) {
            // The two use-lamp steps take a frame each, so travel-answer yes 3 starts at 0.5 s and
            // may wait until 3.5 s. This callback is the tenth at 250 ms a frame and comes at 2.25
            // s, inside that wait.
            Coop::SetTeamTravel(Coop::TeamTravelQuestion{.kind = 1, .lamp = 2102962});
        }
        // The first answer is checked before the second question opens, since the last step's
        // answer will replace it. That step spells its answer Yes; the comparison is exact, so it
        // counts as a no.
        if (frame == 20) {
            EXPECT_EQ(Coop::LastTeamTravelAnswer(), std::optional<bool>(true));
            Coop::SetTeamTravel(Coop::TeamTravelQuestion{.kind = 2, .lamp = 2102962});
        }
    });
    EXPECT_EQ(Coop::lamp_uses.load(), uses + 1) << "only the Dream's lamp is counted";
    EXPECT_TRUE(Has(log, "use-lamp: travels alone to 2102962")) << log;
    EXPECT_TRUE(Has(log, "use-lamp: travels alone to 1234")) << log;
    EXPECT_TRUE(Has(log, "step 3/4 travel-answer yes 3 ok")) << log;
    for (const Case& c : cases) {
        EXPECT_TRUE(Has(log, c.line)) << c.line << "\n" << log;
    }
    EXPECT_EQ(Coop::LastTeamTravelAnswer(), std::optional<bool>(false)) << "\"Yes\" is not \"yes\"";
    EXPECT_TRUE(Has(log, "step 4/4 travel-answer Yes ok")) << log;
}

TEST_F(AutoplayWorld, TravelAnswerTimesOutWithoutAQuestion) {
    // Cleared explicitly so that the step finds no question; 12 frames of 500 ms then outlast its
    // 2 s.
    Coop::SetTeamTravel(std::nullopt);
    UseScript("travel-answer yes 2\n");
    const std::string log = PlayWith(12, 500, [] {});
    EXPECT_TRUE(Has(log, "travel-answer yes 2 FAILED: timed out after 2 s")) << log;
}

// ---- Trading ---------------------------------------------------------------------

using Core::Quillmoor::Autoplay::ParseTradeItem;
using Core::Quillmoor::Autoplay::ScriptItem;

// An equipment code carries its category in the top four bits: armor:12 becomes 12 | 0x10000000,
// gem:0 becomes 0x80000000, and a weapon has none of them set. The script's number has to fit in
// the 28 bits below: 268435455 passes and 268435456 is refused. vials and bullets are short names
// for goods 1000 and 900.
TEST(AutoplayTradeItems, NamesAndCounts) {
    struct Case {
        const char* name;
        const char* count;
        // Kind, code and count. nullopt means that the text must be refused as a whole and not
        // read up to its first bad character.
        std::optional<ScriptItem> item;
    };
    const std::vector<Case> cases = {
        {"armor:12", "2", ScriptItem{3, 12 | 0x10000000, 2}},
        {"gem:0", "1", ScriptItem{3, 0x80000000, 1}},
        {"weapon:14000000", "1", ScriptItem{3, 14000000, 1}},
        {"goods:007", "1", ScriptItem{2, 7, 1}},
        {"goods:268435455", "1", ScriptItem{2, 0x0FFFFFFF, 1}},
        {"vials", "0", ScriptItem{2, 1000, 0}},
        {"echoes", "4294967295", ScriptItem{1, 0, 0xFFFFFFFF}},
        {"bullets", "0005", ScriptItem{2, 900, 5}},
        // Nothing after the prefix, letters, trailing garbage.
        {"goods:", "1", std::nullopt},
        {"goods:007x", "1", std::nullopt},
        {"weapon:x", "1", std::nullopt},
        {"weapon:+5", "1", std::nullopt},
        {"armor:-1", "1", std::nullopt},
        // A code into the category's bits, or past 32 bits.
        {"weapon:268435456", "1", std::nullopt},
        {"gem:4294967295", "1", std::nullopt},
        {"goods:4294967296", "1", std::nullopt},
        // Names are exact.
        {"Vials", "1", std::nullopt},
        {"vials ", "1", std::nullopt},
        {"sword:1", "1", std::nullopt},
        // Counts: whole unsigned 32-bit decimal numbers.
        {"vials", "4294967296", std::nullopt},
        {"vials", "", std::nullopt},
        {"vials", "3x", std::nullopt},
        {"vials", "-1", std::nullopt},
        {"vials", "1e3", std::nullopt},
    };
    for (const Case& c : cases) {
        // The cases share one EXPECT, whose place in the file would not tell them apart; the trace
        // adds the name and count to a failure.
        SCOPED_TRACE(std::string(c.name) + " / " + c.count);
        EXPECT_EQ(ParseTradeItem(c.name, c.count), c.item);
    }
}

constexpr std::uint32_t kSaw = 0x00D59F80; // 14000000, a weapon

/// A weapon's serialised form: three head words and five empty sockets.
std::string PlainWeapon() {
    // Thirteen words, 52 bytes in all: the head words, then for each socket a word of its own
    // (0x100 to 0x104) and 0xFFFFFFFF, which marks it empty. The differing values let a comparison
    // notice a word that moved.
    std::vector<std::uint32_t> words = {0x11, 0x22, 0x33};
    for (int socket = 0; socket < 5; ++socket) {
        words.push_back(0x100 + socket);
        words.push_back(0xFFFFFFFF);
    }
    // The length is passed because the bytes contain zeros; a constructor that stops at the first
    // zero would end the string after the single byte 0x11.
    return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4);
}

class AutoplayTrade : public AutoplayWorld {
protected:
    void SetUp() override {
        AutoplayWorld::SetUp();
        // FakeInventory takes game and world, so the base SetUp has to run first. TearDown goes
        // the other way round and drops the inventory before the base takes its world down.
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        Coop::TakeServerTradeWelcome(true);
    }
    void TearDown() override {
        inventory.reset();
        AutoplayWorld::TearDown();
    }
    std::unique_ptr<CoopGame::FakeInventory> inventory;
};

TEST_F(AutoplayTrade, GiveStockAndHeld) {
    inventory->AddGoods(1000, 7);
    inventory->AddWeapon(kSaw, PlainWeapon());
    inventory->AddWeapon(kSaw, PlainWeapon());
    // trade-give adds to what is held and trade-stock sets it: vials go from 7 to 2 and then to 5,
    // bullets from 0 to 4, and the two weapons to 0. trade-give vials 0 is a valid step that adds
    // nothing. The last step wants 3 where 5 are held and fails after its 1 s.
    UseScript("trade-give bullets 4\ntrade-stock vials 2\ntrade-stock weapon:14000000 0\ntrade-stock vials 5\n"
              "held vials\nexpect-held vials 5\nexpect-held bullets 4\nexpect-held weapon:14000000 0\n"
              "trade-give vials 0\nexpect-held vials 3 1\n");
    const std::string log = PlayWith(40, 100, [] {});
    EXPECT_EQ(inventory->GoodsCount(900), 4u) << log;
    EXPECT_EQ(inventory->GoodsCount(1000), 5u) << log;
    EXPECT_EQ(inventory->EquipmentCount(kSaw), 0u) << log;
    // Each weapon is taken out by a call of its own. Lowering the vials from 7 to 2 does not show
    // in this list, so its size counts the weapons alone.
    EXPECT_EQ(inventory->removed.size(), 2u) << "the two weapons in two calls";
    EXPECT_TRUE(Has(log, "Quillmoor autoplay held vials: 5")) << log;
    EXPECT_TRUE(Has(log, "step 9/10 trade-give vials 0 ok")) << log;
    EXPECT_TRUE(Has(log, "step 10/10 expect-held vials 3 1 FAILED: holds 5, not 3")) << log;
}

struct TradeFailCase {
    const char* name;
    const char* script;
    const char* line;
    friend void PrintTo(const TradeFailCase& c, std::ostream* os) { *os << c.name; }
};

class AutoplayTradeFails : public AutoplayTrade, public ::testing::WithParamInterface<TradeFailCase> {};

TEST_P(AutoplayTradeFails, NothingIsWrittenForAnItemThatIsNot) {
    // Seven vials are held so that a step which misread its text would have something to change.
    // The call lists and the count below would then give it away even if the log line were right.
    inventory->AddGoods(1000, 7);
    UseScript(GetParam().script);
    // 3 s of clock. The cases that wait for something carry a limit of 1 s as their last argument,
    // so they have ended by then.
    const std::string log = PlayWith(30, 100, [] {});
    EXPECT_TRUE(Has(log, GetParam().line)) << GetParam().line << "\n" << log;
    EXPECT_TRUE(inventory->gives.empty());
    EXPECT_TRUE(inventory->removed.empty());
    EXPECT_TRUE(inventory->changes.empty());
    EXPECT_EQ(inventory->GoodsCount(1000), 7u);
}

// One group fails while the text is read: a missing count, letters in a number, a name in the
// wrong case, or an amount past what may be traded. The others parse and then fail for want of a
// weapon, a notice, a question or a partner. In the offer case the final 1 is the time limit and
// not part of the items: 2 vials are offered for 5 bullets.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayTradeFails,
    ::testing::Values(
        TradeFailCase{"GiveWithoutACount", "trade-give vials\n", "trade-give vials FAILED: no such item"},
        TradeFailCase{"GiveTrailingGarbage", "trade-give goods:12x 1\n", "FAILED: no such item"},
        TradeFailCase{"GiveMoreThanTradeable", "trade-give vials 500\n", "trade-give vials 500 FAILED: no such item"},
        TradeFailCase{"GiveGoodsOutsideTheGame", "trade-give goods:9000000 1\n", "FAILED: no such item"},
        TradeFailCase{"StockPastTheTradeableCount", "trade-stock vials 200\n", "FAILED: no such item"},
        TradeFailCase{"StockAName", "trade-stock Vials 2\n", "FAILED: no such item"},
        TradeFailCase{"HeldAName", "held weapon:\n", "held weapon: FAILED: no such item"},
        TradeFailCase{"ExpectHeldACount", "expect-held vials 7x\n", "FAILED: no such item"},
        TradeFailCase{"SocketWithoutASlot", "trade-socket weapon:1 gem:2\n", "FAILED: no such item"},
        TradeFailCase{"SocketASlotWithLetters", "trade-socket weapon:1 gem:2 3a\n", "FAILED: no such item"},
        TradeFailCase{"ExpectSocketedAGem", "expect-socketed weapon:1 gem:x 0\n", "FAILED: no such item"},
        TradeFailCase{"SocketAWeaponNotHeld", "trade-socket weapon:1 gem:20480 77\n",
                      "FAILED: could not put the gem in"},
        TradeFailCase{"ExpectSocketedWaitsItsTime", "expect-socketed weapon:1 gem:20480 77 1\n",
                      "expect-socketed weapon:1 gem:20480 77 1 FAILED: no such gem in the weapon"},
        TradeFailCase{"WaitTradeUnknownNotice", "wait-trade Accepted\n", "FAILED: no such notice"},
        TradeFailCase{"WaitTradeTimesOut", "wait-trade declined 1\n", "wait-trade declined 1 FAILED: timed out after 1 s"},
        TradeFailCase{"AnswerWithoutAQuestion", "trade-answer yes 1\n", "FAILED: timed out after 1 s"},
        TradeFailCase{"OfferWithNobodyToTradeWith", "trade-offer vials 2 for bullets 5 1\n",
                      "trade-offer vials 2 for bullets 5 1 FAILED: timed out after 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first check finds no gem and fails, which ends the run before trade-socket. That is why the
// bytes at the end must still equal the plain weapon; the next test puts the gem in first.
TEST_F(AutoplayTrade, SocketAndExpectSocketed) {
    const std::uint32_t index = inventory->AddWeapon(kSaw, PlainWeapon());
    UseScript("expect-socketed weapon:14000000 gem:20480 77\ntrade-socket weapon:14000000 gem:20480 77\n"
              "expect-socketed weapon:14000000 gem:20480 77\n");
    const std::string log = PlayWith(10, 100, [] {});
    EXPECT_TRUE(Has(log, "step 1/3 expect-socketed weapon:14000000 gem:20480 77 FAILED: no such gem in the weapon"))
        << log;
    EXPECT_EQ(inventory->WeaponBytes(index), PlainWeapon()) << "a check changes nothing";
}

TEST_F(AutoplayTrade, SocketThenExpectSocketed) {
    // The index is what WeaponBytes takes, so the weapon can be compared after the steps. Its
    // bytes must then differ from the plain form, which shows that the gem was written and not
    // just reported.
    const std::uint32_t index = inventory->AddWeapon(kSaw, PlainWeapon());
    UseScript("trade-socket weapon:14000000 gem:20480 77\nexpect-socketed weapon:14000000 gem:20480 77\n");
    const std::string log = PlayWith(10, 100, [] {});
    EXPECT_TRUE(Has(log, "step 1/2 trade-socket weapon:14000000 gem:20480 77 ok")) << log;
    EXPECT_TRUE(Has(log, "step 2/2 expect-socketed weapon:14000000 gem:20480 77 ok")) << log;
    EXPECT_NE(inventory->WeaponBytes(index), PlainWeapon());
}

/// A partner up on this map beside this member, on the vitals board.
void BoardWithPartner() {
    {
        // The braces end the lock before the board is handed over, so TakeServerVitals runs with
        // vitals_mutex free.
        const std::lock_guard lock(Coop::vitals_mutex);
        Coop::vitals_member = "me";
    }
    Quillmoor::VitalsBoard board;
    // "me" is this member, by the name set above, which leaves "them" as the one possible partner.
    // Both are up and on the same map; in OfferWithNobodyToTradeWith, where no such board is set,
    // the offer runs into its time limit.
    for (const char* member : {"me", "them"}) {
        Quillmoor::MemberVitals row;
        row.member = member;
        row.map = kFirstMap;
        row.vital = Quillmoor::Vital::Up;
        board.rows.push_back(row);
    }
    Coop::TakeServerVitals(std::move(board));
}

TEST_F(AutoplayTrade, OfferItemsForItems) {
    Coop::HoldStreamThread();
    BoardWithPartner();
    inventory->AddGoods(1000, 5);
    // The first offer takes its 2 vials at once, so 3 are left when the second tries to give 9;
    // that failure ends the run before the third step. The 30 is the first offer's time limit, so
    // the log names 5 bullets.
    UseScript("trade-offer vials 2 for bullets 5 30\ntrade-offer vials 9 for bullets 1\n"
              "trade-offer for weapon:14000000 1\n");
    const std::string log = PlayWith(10, 100, [] {});
    EXPECT_TRUE(Has(log, "step 1/3 trade-offer vials 2 for bullets 5 30 ok")) << log;
    EXPECT_TRUE(Has(log, "Quillmoor trade: offered Hunter ")) << log;
    EXPECT_TRUE(Has(log, " for 5 Quicksilver Bullets")) << log;
    EXPECT_EQ(inventory->GoodsCount(1000), 3u) << "the two offered vials left";
    EXPECT_TRUE(Has(log, "step 2/3 trade-offer vials 9 for bullets 1 FAILED: not enough to offer")) << log;
}

TEST_F(AutoplayTrade, OfferOfEquipmentAskedIsNotAnOffer) {
    Coop::HoldStreamThread();
    BoardWithPartner();
    inventory->AddGoods(1000, 5);
    // A weapon on the wanted side makes this no valid offer. The refusal has to come before
    // anything is taken: the count stays at 5, where a valid offer would have removed the vial at
    // once.
    UseScript("trade-offer vials 1 for weapon:14000000 1\n");
    const std::string log = PlayWith(10, 100, [] {});
    EXPECT_TRUE(Has(log, "trade-offer vials 1 for weapon:14000000 1 FAILED: not an offer")) << log;
    EXPECT_EQ(inventory->GoodsCount(1000), 5u);
}

TEST_F(AutoplayTrade, AnswersAndNotices) {
    Coop::HoldStreamThread();
    inventory->AddGoods(900, 4);
    // Two equal asks are queued, each giving a vial for 3 bullets, so that one can be declined and
    // the other accepted. Of the 4 bullets held the accepted one costs 3 and leaves 1; paying for
    // both would need 6.
    for (std::uint64_t trade : {30u, 31u}) {
        qmcoop::Envelope envelope;
        auto* ask = envelope.mutable_trade_ask();
        ask->set_trade(trade);
        ask->set_from("them");
        QuillmoorCoop::PutTradeItems({{QuillmoorCoop::TradeItemKind::Goods, 1000, 1, {}, {}}}, ask->mutable_given());
        QuillmoorCoop::PutTradeItems({{QuillmoorCoop::TradeItemKind::Goods, 900, 3, {}, {}}}, ask->mutable_wanted());
        Coop::TakeServerTrade(envelope);
    }
    // A grant taken before the script: its notice has been seen.
    qmcoop::Envelope grant;
    grant.mutable_trade_grant()->set_grant(7);
    grant.mutable_trade_grant()->set_trade(7);
    grant.mutable_trade_grant()->set_from("them");
    QuillmoorCoop::PutTradeItems({{QuillmoorCoop::TradeItemKind::Echoes, 0, 10, {}, {}}},
                                 grant.mutable_trade_grant()->mutable_items());
    Coop::TakeServerTrade(grant);
    Frames(1);
    // The notice must have been seen before the script starts. Otherwise the first step would be
    // tried with a notice that arrives during its wait, which is the easier case.
    ASSERT_EQ(Coop::TradeNoticesSeen(QuillmoorCoop::TradeNotice::Received), 1u);
    UseScript("wait-trade received\ntrade-answer no\ntrade-answer yes\nexpect-held bullets 1\n");
    const std::string log = PlayWith(10, 100, [] {});
    EXPECT_TRUE(Has(log, "step 1/4 wait-trade received ok")) << log;
    EXPECT_TRUE(Has(log, "step 2/4 trade-answer no ok")) << log;
    EXPECT_TRUE(Has(log, "step 3/4 trade-answer yes ok")) << log;
    EXPECT_TRUE(Has(log, "step 4/4 expect-held bullets 1 ok")) << log;
    // Each answer uses up its ask; one left at the front would be taken by the next trade-answer.
    EXPECT_FALSE(Coop::FrontTradeAsk().has_value());
}

TEST_F(AutoplayTrade, AnAcceptThatCannotBeMet) {
    Coop::HoldStreamThread();
    qmcoop::Envelope envelope;
    auto* ask = envelope.mutable_trade_ask();
    ask->set_trade(40);
    ask->set_from("them");
    QuillmoorCoop::PutTradeItems({{QuillmoorCoop::TradeItemKind::Goods, 1000, 1, {}, {}}}, ask->mutable_given());
    // The ask wants 3 bullets and the inventory holds none, so the yes cannot be paid for and the
    // step has to fail.
    QuillmoorCoop::PutTradeItems({{QuillmoorCoop::TradeItemKind::Goods, 900, 3, {}, {}}}, ask->mutable_wanted());
    Coop::TakeServerTrade(envelope);
    Frames(1);
    UseScript("trade-answer yes\n");
    const std::string log = PlayWith(10, 100, [] {});
    EXPECT_TRUE(Has(log, "trade-answer yes FAILED: could not accept")) << log;
}

// ---- Sync points, screenshots, menu keys and chapters -----------------------------

TEST_F(AutoplayWorld, SyncWaitsForTheFileBesideTheScript) {
    UseScript("sync go 30\nsync a.b\n");
    int frame = 0;
    const std::string log = PlayWith(20, 500, [&] {
        // The tenth callback at 500 ms a frame comes at 4.5 s, well before the 30 s limit. The
        // folder is made first because an ofstream creates no directories. The file is empty: that
        // it exists is the signal.
        if (++frame == 10) {
            std::filesystem::create_directories(app0.path() / "sync");
            std::ofstream(app0.path() / "sync" / "go") << "";
        }
    });
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: sync go reached (t=")) << log;
    // The step looks again frame after frame while it waits, so the message is counted to show
    // that it is logged on arrival and not repeated.
    EXPECT_EQ(Occurrences(log, "sync go reached"), 1) << log;
    EXPECT_TRUE(Has(log, "step 1/2 sync go 30 ok")) << log;
    EXPECT_TRUE(Has(log, "step 2/2 sync a.b FAILED: no such sync name")) << log;
}

TEST_F(AutoplayWorld, SyncTimesOutAndRejectsNames) {
    // Each failing step has a chapter of its own with keep-going on, so all three are reached in
    // one run. One name is refused for its 41 characters, and a/b for its slash, which would name
    // a file in a folder further down.
    UseScript("keep-going on\nchapter a\nsync never 2\nchapter b\nsync " + std::string(41, 'x') +
              "\nchapter c\nsync a/b\n");
    // The wait for never ends 2 s after it starts; the 10 s of clock leave time for the two
    // chapters behind it.
    const std::string log = PlayWith(20, 500, [] {});
    EXPECT_TRUE(Has(log, "sync never 2 FAILED: timed out after 2 s")) << log;
    EXPECT_TRUE(Has(log, "sync " + std::string(41, 'x') + " FAILED: no such sync name")) << log;
    EXPECT_TRUE(Has(log, "sync a/b FAILED: no such sync name")) << log;
}

TEST_F(AutoplayWorld, ShotWithoutAPictureTakerIsSkipped) {
    ::unsetenv("QM_SHOT_TRIGGER");
    // With QM_SHOT_TRIGGER unset there is no file to put a request in. The step is skipped and
    // counts as ok, so a script with shots also runs where no pictures are wanted.
    UseScript("shot first\n");
    const std::string log = PlayWith(4, 16, [] {});
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: shot first skipped (nothing takes pictures)")) << log;
    EXPECT_TRUE(Has(log, "step 1/1 shot first ok")) << log;
}

TEST_F(AutoplayWorld, AnUntakenShotWarnsAndCountsAsDone) {
    const std::filesystem::path request = app0.path() / "shot-request";
    ::setenv("QM_SHOT_TRIGGER", request.c_str(), 1);
    UseScript("shot first\nlog after\n");
    // 15 s of clock against the step's wait of 10 s. The picture is not taken here, and the log
    // step behind it must still run: a missing picture is a warning and not a failure.
    const std::string log = PlayWith(30, 500, [] {});
    ::unsetenv("QM_SHOT_TRIGGER");
    const std::string picture = (app0.path() / "shots" / "first.png").string();
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: shot " + picture + " asked for")) << log;
    EXPECT_TRUE(Has(log, "<Warning>")) << log;
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: shot first not taken in 10 s")) << log;
    EXPECT_TRUE(Has(log, "Quillmoor autoplay log: after")) << log;
    std::ifstream in(request, std::ios::binary);
    // Read whole and in binary, so that a line end after the path would show in the comparison. A
    // reader that uses the content as a file name, as PictureTaker does, would take it as part of
    // the name.
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, picture) << "the picture's path without a line end";
    EXPECT_TRUE(std::filesystem::is_directory(app0.path() / "shots"));
    // No file with .tmp in its name may remain beside the request once the step is over.
    for (const auto& entry : std::filesystem::directory_iterator(app0.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

TEST_F(AutoplayWorld, ShotNamesAndAFailedRequest) {
    const std::filesystem::path blocker = app0.path() / "not-a-folder";
    // A plain file where the request's path needs a folder. Opening blocker/shot-request then
    // fails with "Not a directory" whatever rights the user has, so the case also holds for root.
    std::ofstream(blocker) << "x";
    ::setenv("QM_SHOT_TRIGGER", (blocker / "shot-request").c_str(), 1);
    // A name with a space and one of 41 characters are refused with the same message, before the
    // request file matters. fine is an acceptable name and gets as far as that file.
    UseScript("keep-going on\nchapter a\nshot \"two words\"\nchapter b\nshot " + std::string(41, 'a') +
              "\nchapter c\nshot fine\n");
    const std::string log = PlayWith(12, 100, [] {});
    ::unsetenv("QM_SHOT_TRIGGER");
    EXPECT_TRUE(Has(log, "FAILED: no such shot name")) << log;
    EXPECT_EQ(Occurrences(log, "FAILED: no such shot name"), 2) << log;
    EXPECT_TRUE(Has(log, "shot fine FAILED: no shot request: Not a directory")) << log;
}

TEST_F(AutoplayWorld, MenuKeysAreOneLineEndedByALineFeed) {
    const std::filesystem::path file = app0.path() / "menu-keys";
    ::setenv("QM_MENU_KEYS_FILE", file.c_str(), 1);
    // The keys of one step go out together as one line. There is no menu key called jump, and its
    // step must leave the file alone: the content read below is still the first step's line.
    UseScript("keys up enter\nkeys jump\n");
    const std::string log = PlayWith(6, 16, [] {});
    ::unsetenv("QM_MENU_KEYS_FILE");
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "up enter\n");
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: menu keys up enter\n")) << log;
    EXPECT_TRUE(Has(log, "step 2/2 keys jump FAILED: no such menu key")) << log;
}

TEST_F(AutoplayWorld, MenuKeysIntoAMissingFolder) {
    ::setenv("QM_MENU_KEYS_FILE", (app0.path() / "missing" / "menu-keys").c_str(), 1);
    // The step does not create the missing folder, so opening the file fails and the system's own
    // error text ends up in the log.
    UseScript("keys up\n");
    const std::string log = PlayWith(4, 16, [] {});
    ::unsetenv("QM_MENU_KEYS_FILE");
    EXPECT_TRUE(Has(log, "keys up FAILED: no menu keys file: No such file or directory")) << log;
}

TEST_F(AutoplayWorld, MenuKeysWithoutAReader) {
    ::unsetenv("QM_MENU_KEYS_FILE");
    // As with shots, no file named in the environment makes the step a skipped one that counts as
    // ok, so the same script runs on without an overlay.
    UseScript("keys up\n");
    const std::string log = PlayWith(4, 16, [] {});
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: menu keys skipped (no overlay reads them)")) << log;
    EXPECT_TRUE(Has(log, "step 1/1 keys up ok")) << log;
}

struct ChapterCase {
    const char* name;
    const char* script;
    std::vector<std::string> present;
    std::vector<std::string> absent;
    friend void PrintTo(const ChapterCase& c, std::ostream* os) { *os << c.name; }
};

class AutoplayChapters : public AutoplayWorld, public ::testing::WithParamInterface<ChapterCase> {};

TEST_P(AutoplayChapters, BudgetsAndKeepGoing) {
    UseScript(GetParam().script);
    // At 6 s a frame the chapter starts at 0 s, log x runs at 6 s and log y at 12 s. A budget of 5
    // s is over by log x. If 10s were read as 10, log y would be over budget too, so its line
    // shows that nothing was armed.
    const std::string log = PlayWith(10, 6000, [] {});
    for (const std::string& line : GetParam().present) {
        EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    }
    for (const std::string& line : GetParam().absent) {
        EXPECT_FALSE(Has(log, line)) << line << "\n" << log;
    }
}

// A budget of 0, a negative one or one with a letter in it arms nothing, and the chapter runs
// without a limit. keep-going wants exactly "on": with "On" the failure ends the run although
// chapter b follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutoplayChapters,
    ::testing::Values(
        ChapterCase{"BudgetOf5", "chapter a 5\nlog x\nlog y\n", {"log x FAILED: chapter a over its 5 s budget"}, {}},
        ChapterCase{"BudgetOf0ArmsNothing", "chapter a 0\nlog x\nlog y\n", {"Quillmoor autoplay log: y"}, {"budget"}},
        ChapterCase{"NegativeBudgetArmsNothing", "chapter a -5\nlog x\nlog y\n", {"Quillmoor autoplay log: y"},
                    {"budget"}},
        ChapterCase{"BudgetWithALetterArmsNothing", "chapter a 10s\nlog x\nlog y\n", {"Quillmoor autoplay log: y"},
                    {"budget"}},
        ChapterCase{"KeepGoingOnSkipsToTheNextChapter", "keep-going on\nchapter a\nbogus\nchapter b\nlog after\n",
                    {"chapter a given up", "Quillmoor autoplay log: after", "done (failed)"}, {}},
        ChapterCase{"KeepGoingWithACapitalOClearsIt", "keep-going On\nchapter a\nbogus\nchapter b\nlog after\n",
                    {"done (failed)"}, {"log: after", "given up"}}),
    [](const auto& info) { return std::string(info.param.name); });

/// An outside picture taker: once the request file names a picture, the
/// X screen is written there with xwd and the request is deleted.
class PictureTaker {
public:
    // The thread is started in the body, after the initialisers of stop_, done_ and the other
    // members have run, because Run reads them from its first moment.
    explicit PictureTaker(std::filesystem::path request) : request_(std::move(request)) {
        thread_ = std::thread([this] { Run(); });
    }
    // Stop before join: Run may still be polling for a request that does not come. The join is
    // needed because destroying a running std::thread terminates the program.
    ~PictureTaker() {
        stop_.store(true);
        thread_.join();
    }
    bool Done() const { return done_.load(); }
    // picture and status are written by the thread without a lock, so read them only after Done
    // returns true. The store to done_ comes after both writes and makes them visible to the
    // reader.
    std::string picture;
    int status = -1;

private:
    void Run() {
        while (!stop_.load()) {
            // With an error_code a failing file call is reported by value. An exception leaving
            // the thread's function would end the whole test program.
            std::error_code ec;
            if (std::filesystem::exists(request_, ec)) {
                std::ifstream in(request_, std::ios::binary);
                picture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                // -root takes the whole screen without asking for a window, and -silent leaves out
                // the bells. The quotes keep a path with spaces in one piece for the shell.
                const std::string command = "xwd -root -silent -out '" + picture + "'";
                status = std::system(command.c_str());
                std::filesystem::remove(request_, ec);
                done_.store(true);
                // One request is served and the thread ends; a second shot would need another
                // PictureTaker.
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::filesystem::path request_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(AutoplayWorld, AShotTakenByAPictureTakerEndsTheStep) {
    // xwd needs an X server to read from, so without one the case is skipped and does not fail.
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const std::filesystem::path request = app0.path() / "shot-request";
    ::setenv("QM_SHOT_TRIGGER", request.c_str(), 1);
    UseScript("shot taken\nlog after\n");
    ::testing::internal::CaptureStderr();
    std::optional<PictureTaker> taker;
    // Started before the pad read that loads the script, so the thread is already polling when the
    // request appears.
    taker.emplace(request);
    ReadPad();
    // The step's clock stands still while the picture is being taken.
    const auto give_up = QmTest::GiveUpTime();
    int frames_after = 0;
    // Five frames after the picture let the step notice it and the log step run. The limit in real
    // time ends the loop if the picture does not come.
    while (frames_after < 5 && std::chrono::steady_clock::now() < give_up) {
        Frame();
        if (taker->Done()) {
            ++frames_after;
            clock->Advance(100);
        } else {
            // A real sleep leaves the processor to xwd. The step's 10 s are counted on the fake
            // clock, so they cannot run out on a slow machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QM_SHOT_TRIGGER");
    // Has to come before status and picture are read: until Done is true the thread may still be
    // writing them.
    ASSERT_TRUE(taker->Done()) << log;
    EXPECT_EQ(taker->status, 0) << taker->picture;
    const std::string picture = (app0.path() / "shots" / "taken.png").string();
    EXPECT_EQ(taker->picture, picture);
    // An XWD file: its header's version word (big-endian 7) at byte 4.
    std::ifstream in(picture, std::ios::binary);
    // Zeroed first, so a missing or short file leaves byte 7 at 0 and fails the check. A
    // big-endian 7 in bytes 4 to 7 has its value in the last of them.
    std::array<unsigned char, 8> header{};
    in.read(reinterpret_cast<char*>(header.data()), header.size());
    EXPECT_EQ(header[7], 7) << "xwd wrote " << picture;
    EXPECT_TRUE(Has(log, "step 1/2 shot taken ok")) << log;
    EXPECT_FALSE(Has(log, "not taken in")) << log;
    EXPECT_TRUE(Has(log, "Quillmoor autoplay log: after")) << log;
}

TEST_F(AutoplayWorld, TheTitlePhaseWritesMenuKeysAndAsksForShots) {
    const std::filesystem::path keys = app0.path() / "menu-keys";
    ::setenv("QM_MENU_KEYS_FILE", keys.c_str(), 1);
    ::setenv("QM_SHOT_TRIGGER", (app0.path() / "shot-request").c_str(), 1);
    // These steps run from the pad reads alone, as Frame is not called here. The 1 after the
    // shot's name is its wait in seconds, in place of the 10 s seen above.
    UseScript("title-keys toggle down\ntitle-shot title 1\ntitle-keys jump\n");
    world->Put<std::uint8_t>(world->global() + 8, 1); // at the title
    ::testing::internal::CaptureStderr();
    // 20 reads of 200 ms cover 4 s, room for the key step, the shot's wait of 1 s and the failing
    // third step.
    for (int i = 0; i < 20; ++i) {
        ReadPad();
        clock->Advance(200);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::unsetenv("QM_MENU_KEYS_FILE");
    ::unsetenv("QM_SHOT_TRIGGER");
    std::ifstream in(keys, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Still the first step's line: jump is refused before anything is written.
    EXPECT_EQ(content, "toggle down\n");
    EXPECT_TRUE(Has(log, "step 1/3 title-keys toggle down ok")) << log;
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: shot " + (app0.path() / "shots" / "title.png").string() + " asked for"))
        << log;
    EXPECT_TRUE(Has(log, "Quillmoor autoplay: shot title not taken in 1 s")) << log;
    EXPECT_TRUE(Has(log, "step 2/3 title-shot title 1 ok")) << log;
    EXPECT_TRUE(Has(log, "step 3/3 title-keys jump FAILED: no such menu key")) << log;
}

TEST_F(AutoplayWorld, TheTitlePhaseRunsTeamVerbs) {
    {
        // The outbox and the gate are shared state guarded by team_mutex. An empty LobbyState
        // stands for a lobby in which this player has no team yet, the state team-create has to
        // start from.
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_outbox.clear();
        Coop::team_gate = qmcoop::LobbyState{};
    }
    UseScript("team-create\nteam-invite one two\n");
    world->Put<std::uint8_t>(world->global() + 8, 1);
    ::testing::internal::CaptureStderr();
    std::vector<int> actions;
    for (int i = 0; i < 40; ++i) {
        ReadPad();
        clock->Advance(300);
        // After the 26th read the clock stands at 7.8 s, beyond the fifth second, so a repeated
        // request must be in the outbox by now. Setting the team's id then plays the server's
        // answer and lets team-create finish.
        if (i == 25) {
            const std::lock_guard lock(Coop::team_mutex);
            for (const qmcoop::Envelope& envelope : Coop::lobby_outbox) {
                // The actions are copied while the lock is held, as the outbox may change once it
                // is released.
                actions.push_back(envelope.team_request().action());
            }
            Coop::team_gate->mutable_team()->set_id("t1");
        }
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Sent at once, then again on every team step after its fifth second
    // (team steps at most every 0.5 s).
    ASSERT_FALSE(actions.empty()) << log;
    EXPECT_EQ(actions.front(), qmcoop::TeamRequest::CREATE);
    EXPECT_GE(actions.size(), 2u) << log;
    EXPECT_TRUE(Has(log, "step 1/2 team-create ok")) << log;
    EXPECT_TRUE(Has(log, "step 2/2 team-invite one two FAILED: unknown team verb")) << log;
    const std::lock_guard lock(Coop::team_mutex);
    // Drops the lobby state again, so the team made up here does not outlive the test.
    Coop::team_gate.reset();
}

} // namespace autoplay_world_test
} // namespace
