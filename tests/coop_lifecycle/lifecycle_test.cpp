// The co-op lifecycle and the per-frame place step over the synthetic game
// world: the session epoch, the events of entering and leaving a session and
// of members leaving it, the place listeners, and the character save slot.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "np/room_rig.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::Lifecycle;

// Counts matches that do not overlap, because the search resumes after the end of the last match:
// "aa" is found twice in "aaaa". The part must not be empty, or the search would stay at one place
// and never end.
std::size_t Occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Each test gets a new synthetic world and a fake clock. The tests poke session fields into the
// world's memory, run the place step and count lines in the captured log. The state under Coop
// belongs to the process, not to the fixture, so it is reset both before and after a test.
class CoopLifecycle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    void SetUp() override {
        runtime_thread_attach_host("game");
        // The order matters: the world is built on the mapped game and keeps to it, so the game is
        // made first, and TearDown lets go of the three in reverse.
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        clock = std::make_unique<CoopGame::FakeClock>();
        world->SetMaps({0x0A000000}, 0);
        Coop::ResetPlaceStep();
        // The place step sees a party session only while a controller is present. Without this
        // line the session type set by a test would raise no join or leave.
        Coop::party_controller = Core::Quillmoor::PartyController{};
        ForgetTrip();
        // The same id that SetMembers puts first in the member array, so that entry stands for the
        // local player.
        ASSERT_TRUE(NpTest::SignInAs("self-id"));
    }
    void TearDown() override {
        Coop::party_controller.reset();
        ForgetTrip();
        Coop::ResetPlaceStep();
        clock.reset();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
    }

    // Clears the trip under its own mutex. A trip left active would keep the place step from
    // reading the session, and later ticks would raise no events.
    static void ForgetTrip() {
        const std::lock_guard lock(Coop::party_trip_mutex);
        Coop::party_trip = {};
    }
    // The tests write 3 or 6 for being in a session and 0 for being out of one.
    void SetSessionType(std::int32_t type) { world->Put(world->matching() + 0x124, type); }
    /// The session's member array: the local player and these others.
    void SetMembers(const std::vector<std::string>& others) {
        std::vector<std::string> ids{"self-id"};
        ids.insert(ids.end(), others.begin(), others.end());
        // Entries are 32 bytes apart and begin with a pointer to the member. Two others give three
        // entries, so 96 bytes. Each call builds a new array and then moves the session's pointers
        // to it.
        const std::uint64_t array = world->Allocate(32 * ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::uint64_t member = world->Allocate(0x60);
            // The id is copied with its terminating zero. A member record has 0x60 bytes and the
            // id starts at 0x36, which leaves 42 bytes, so an id may have at most 41 characters.
            std::memcpy(reinterpret_cast<void*>(member + 0x36), ids[i].c_str(), ids[i].size() + 1);
            world->Put(array + 32 * i, member);
        }
        world->Put(world->matching() + 0xF8, array);
        // The end pointer lies one past the last entry; the member count follows from the distance
        // between the two pointers, here 32 bytes for each member.
        world->Put(world->matching() + 0x100, array + 32 * ids.size());
    }
    /// Ticks the place step `frames` times, 100 ms apart; returns the log.
    std::string Tick(int frames = 1) {
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < frames; ++i) {
            // The step runs before the clock moves, so Tick(3) steps at 0, 100 and 200 ms and
            // leaves the clock at 300 ms for the next call.
            Coop::TickPlace();
            clock->Advance(100);
        }
        return ::testing::internal::GetCapturedStderr();
    }

    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeClock> clock;
};

TEST_F(CoopLifecycle, TheEpochCountsEveryEventButTripAndMemberLeft) {
    // Static, so that the reset below can reach it without a capture.
    static std::vector<std::string> ran;
    ASSERT_TRUE(Coop::RegisterLifecycleReset("test reset",
                                             {Lifecycle::Wipe, Lifecycle::Leave, Lifecycle::Join,
                                              Lifecycle::NewCharacter, Lifecycle::MemberLeft},
                                             [] { ran.push_back("ran"); }));
    // A reset without a function is refused at registration, even with a valid event list.
    EXPECT_FALSE(Coop::RegisterLifecycleReset("empty", {Lifecycle::Wipe}, nullptr));
    const struct {
        Lifecycle event;
        const char* name;
        // How far the session epoch should rise for the event: 0 or 1.
        std::uint64_t step;
    } cases[] = {
        {Lifecycle::Wipe, "wipe", 1},      {Lifecycle::Trip, "trip", 0},
        {Lifecycle::Leave, "leave", 1},    {Lifecycle::Join, "join", 1},
        {Lifecycle::NewCharacter, "new character", 1}, {Lifecycle::MemberLeft, "member left", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = Coop::SessionEpoch();
        ran.clear();
        ::testing::internal::CaptureStderr();
        Coop::OnLifecycle(c.event);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Coop::SessionEpoch(), before + c.step);
        // The expected text stops right after "(reset: ", so the names of the resets that ran
        // begin where this match ends.
        const std::string line = fmt::format("Co-op lifecycle: {}, session epoch {} (reset: ", c.name, before + c.step);
        EXPECT_NE(log.find(line), std::string::npos) << log;
        if (c.event == Lifecycle::Trip) {
            // Only the party trips' own visit count and a stalled world
            // respawn request listen to a trip.
            const std::size_t at = log.find(line);
            ASSERT_NE(at, std::string::npos) << log;
            // Cuts out what lies between the end of the matched text and the next closing bracket.
            // The length is the bracket's position less the start and the length of the matched
            // text.
            const std::string names = log.substr(at + line.size(), log.find(')', at) - at - line.size());
            EXPECT_TRUE(names == "kill visit, world respawn request" || names == "world respawn request, kill visit")
                << names;
            EXPECT_TRUE(ran.empty());
        } else {
            // Member left comes through here too: it runs the resets registered for it although
            // the epoch stays the same.
            EXPECT_NE(log.find("test reset"), std::string::npos) << log;
            EXPECT_EQ(ran.size(), 1u);
        }
    }
}

TEST_F(CoopLifecycle, EnteringAndLeavingASessionRaiseJoinAndLeaveOnce) {
    EXPECT_EQ(Occurrences(Tick(3), "Co-op lifecycle: "), 0u) << "out of a session from the start";
    // Three ticks follow each change, so the log shows both that the event comes and that later
    // ticks do not repeat it.
    SetSessionType(3);
    std::string log = Tick(3);
    EXPECT_EQ(Occurrences(log, "Co-op lifecycle: join,"), 1u) << log;
    SetSessionType(0);
    log = Tick(3);
    EXPECT_EQ(Occurrences(log, "Co-op lifecycle: leave,"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Co-op lifecycle: join,"), 0u);

    // During a trip the session is not re-read: a stage transition starts
    // one in the session that the place step has not seen yet.
    SetSessionType(6);
    Coop::RecordPartyTrip(0, nullptr);
    ASSERT_TRUE(Coop::PartyTripActive());
    EXPECT_EQ(Occurrences(Tick(3), "Co-op lifecycle: "), 0u);
    // The type now falls back to 0 while the trip is still on, which must not raise a leave
    // either.
    SetSessionType(0);
    EXPECT_EQ(Occurrences(Tick(3), "Co-op lifecycle: "), 0u);
    // The trip has to end here; otherwise the silence checked next could come from the trip and
    // not from the absent controller.
    ForgetTrip();

    // Without a party controller there is no party session.
    Coop::party_controller.reset();
    SetSessionType(3);
    EXPECT_EQ(Occurrences(Tick(2), "Co-op lifecycle: "), 0u);
}

TEST_F(CoopLifecycle, MembersLeaveOnlyAfterTheirDropHeldASecond) {
    SetSessionType(3);
    SetMembers({"member-a", "member-b"});
    // Lets the place step see the full member list first, since a member can only be missed after
    // having been seen.
    Tick(2);
    // A drop that recovers within 1000 ms raises nothing.
    SetMembers({"member-a"});
    // The drop lasts five ticks, about 500 ms, and so stays under the limit.
    Tick(5);
    SetMembers({"member-a", "member-b"});
    EXPECT_EQ(Occurrences(Tick(20), "member left"), 0u);

    // Both leave at once: two events, once the drop held 1000 ms.
    SetMembers({});
    // These ticks fall 0 to 800 ms after the drop is first seen. The next four fall at 900, 1000,
    // 1100 and 1200 ms, so the limit is reached within them.
    std::string log = Tick(9);
    EXPECT_EQ(Occurrences(log, "member left"), 0u) << log;
    log = Tick(4);
    EXPECT_EQ(Occurrences(log, "Co-op lifecycle: member left,"), 2u) << log;
    EXPECT_EQ(Occurrences(Tick(20), "member left"), 0u) << "reported once";
}

TEST_F(CoopLifecycle, AListenerMayAddAListenerThatHearsOnlyLaterChanges) {
    static std::vector<std::string> heard;
    heard.clear();
    Coop::OnPlaceChange([](const Core::Quillmoor::PlaceChange& change) {
        heard.push_back(fmt::format("first {}", static_cast<int>(change.to.state)));
        // The entry was pushed just above, so the size is 1 on the first change alone and the
        // second listener is added once.
        if (heard.size() == 1) {
            Coop::OnPlaceChange([](const Core::Quillmoor::PlaceChange& later) {
                heard.push_back(fmt::format("second {}", static_cast<int>(later.to.state)));
            });
        }
    });
    const std::string first = Tick(); // to Playing
    // The second listener was added while this change was being handed out, and must not hear it.
    ASSERT_EQ(heard, (std::vector<std::string>{"first 3"})) << first;
    EXPECT_NE(first.find("Co-op place: "), std::string::npos) << "the place log listens too";
    world->Put<std::uint8_t>(world->global() + 8, 1); // loading
    Tick();
    EXPECT_EQ(heard, (std::vector<std::string>{"first 3", "first 1", "second 1"}));
    EXPECT_EQ(Coop::CurrentPlace().state, Core::Quillmoor::PlaceState::Loading);
}

TEST_F(CoopLifecycle, AMapChangeIsLoggedWithTheTrailThatLedThere) {
    ::testing::internal::CaptureStderr();
    Coop::LogMapChanges(); // the first map: nothing to compare with
    for (int i = 0; i < 3; ++i) {
        // Calls 600 ms apart give the trail earlier positions to show when the map changes.
        clock->Advance(600);
        Coop::LogMapChanges();
    }
    world->SetMaps({0x0B010000}, 0);
    Coop::LogMapChanges();
    // The map is the same as in the call before, so this one must add no second line.
    Coop::LogMapChanges();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(log, "Quillmoor map change "), 1u) << log;
    EXPECT_NE(log.find("Quillmoor map change 0xa000000 -> 0xb010000 at (0.0, 1.0, "), std::string::npos) << log;
    EXPECT_NE(log.find(" trip=false; trail: 0.0 1.0 "), std::string::npos) << log;
}

TEST_F(CoopLifecycle, OpeningACharacterSaveRaisesNewCharacterOncePerSlot) {
    const struct {
        const char* path;
        bool raises;
    } cases[] = {
        {"/savedata0/userdata0003", true},
        {"/savedata0/userdata0003", false},
        {"/savedata0/system.dat", false},
        {"/savedata0/userdata0005", true},
        {"/savedata0/userdata0003", true},
    };
    // The rows run in order and share the slot remembered between calls. The last row raises
    // again, though slot 3 was opened before, because slot 5 came in between: a path is compared
    // with the current slot, not with all earlier ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::testing::internal::CaptureStderr();
        Coop::NoteSaveFileOpened(c.path);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Occurrences(log, "Co-op lifecycle: new character,"), c.raises ? 1u : 0u) << log;
        EXPECT_EQ(Occurrences(log, "Quillmoor party: character save slot "), c.raises ? 1u : 0u);
    }
    EXPECT_EQ(Coop::character_slot.load(), 3);
}

} // namespace
