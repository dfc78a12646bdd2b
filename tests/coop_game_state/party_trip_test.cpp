// Party trips over the synthetic image with the hooks that the co-op install
// placed: the game's stage transition, LeaveSession, StopRequest and member
// leave called as the game calls them (from the return addresses that the
// game's call sites leave on the stack), the arrival seen by the co-op tick,
// and the world teardown's trace site.

#include <array>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/coop_types.h"
#include "qmcoop/guest_hooks.h"

namespace {
namespace party_trip_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using u64 = std::uint64_t;

// Offsets into the synthetic image, to which the helpers add game->base() before a call. The two
// reload caller values are return offsets: they name the byte after a five-byte call, so the call
// itself starts 5 lower.
constexpr u64 kLeaveSession = 0x15BED10;
constexpr u64 kStageTransition = 0x13CDE30;
constexpr u64 kStopRequest = 0x1ED07A0;
constexpr u64 kMemberLeave = 0x1E54DB0;
constexpr u64 kWorldTeardown = 0x194716E;
constexpr u64 kReloadLeaveCaller = 0x193C68E;
constexpr u64 kReloadStopCaller = 0x193C65C;
constexpr u64 kLampLookup = 0x154AFC0;
constexpr std::uint32_t kNextMap = 0x0B010000;

// What the placement stubs below were asked to do. The lamps are kept in call order with repeats,
// so a second lookup for the same lamp would show as a second entry.
struct Placed {
    int warps = 0;
    std::array<float, 4> position{};
    std::vector<std::int32_t> lamps;
};
// One record for the whole process, because the stubs are plain functions entered by address and
// have no object to write to. SetUp clears it, or counts from an earlier test would carry over.
Placed placed;

void QM_GAME_CALL TripWarp(u64, const float* position, const float*, std::int32_t) {
    ++placed.warps;
    // The position is four floats, 16 bytes, so the fourth component is compared along with x, y
    // and z.
    std::memcpy(placed.position.data(), position, 16);
}
void QM_GAME_CALL TripSetPosition(u64, const float*) {}
void QM_GAME_CALL TripFinish(u64, std::int32_t) {}
// Answers each lookup with one fixed place and turn and reports success. The wipe test expects
// exactly this position in the warp, which proves that the arrival used the lookup's result and
// not the player's old place.
bool QM_GAME_CALL TripLampLookup(u64, float* position, float* rotation, std::int32_t lamp) {
    placed.lamps.push_back(lamp);
    const float at[4] = {10.0f, 2.0f, -3.0f, 1.0f};
    const float turn[4] = {0.0f, 0.5f, 0.0f, 0.0f};
    std::memcpy(position, at, 16);
    std::memcpy(rotation, turn, 16);
    return true;
}

class PartyTrips : public InstalledGame {
protected:
    // The base SetUp runs first, since it provides the install that the check and the resets rely
    // on. The three pending flags are process globals which an arrival may raise or take, so each
    // test starts with them down.
    void SetUp() override {
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        placed = {};
        Coop::wipe_trip_respawn_pending = false;
        Coop::recreate_players_pending = false;
        Coop::restore_search_pending = false;
    }

    // A function without a call count reads as the largest u64 and not as 0, so an expectation of
    // "0 calls" cannot pass just because nothing is being counted.
    u64 Calls(u64 function) const { return game->Calls(function).value_or(~u64{0}); }
    /// Runs the hooked function as if called from the game's code: a call at
    /// `return_offset` - 5, which leaves base + `return_offset` on the stack.
    std::string CallFrom(u64 return_offset, u64 function, const CoopGame::SiteRegisters& registers = {}) {
        // A near call is E8 plus a 32-bit distance measured from the following instruction, here
        // return_offset. For the caller 0x193C68E and LeaveSession at 0x15BED10 the call is
        // written at 0x193C689 with the distance -0x37D97E. The C3 after it returns to the test.
        std::uint8_t* at = game->at(return_offset - 5);
        const std::array<std::uint8_t, 6> free{};
        // Six zero bytes mean that the spot is unused in the synthetic image. Writing over a
        // placed site would destroy its hook. The check is not a fatal one, because a fatal
        // assertion needs a function that returns void and this one returns the log.
        EXPECT_EQ(std::memcmp(at, free.data(), free.size()), 0) << "the caller's bytes lie on a site";
        const auto rel = static_cast<std::int32_t>(static_cast<std::int64_t>(function) -
                                                   static_cast<std::int64_t>(return_offset));
        at[0] = 0xE8;
        std::memcpy(at + 1, &rel, 4);
        at[5] = 0xC3;
        ::testing::internal::CaptureStderr();
        CoopGame::CallSite(game->base() + return_offset - 5, registers);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Zeroing restores what the check above demands, so the same caller can be used again, as
        // the table of call sites does.
        std::memset(at, 0, free.size());
        return log;
    }
    /// Runs the hooked function from outside the image.
    std::string Call(u64 function, const CoopGame::SiteRegisters& registers = {}) {
        ::testing::internal::CaptureStderr();
        CoopGame::CallSite(game->base() + function, registers);
        return ::testing::internal::GetCapturedStderr();
    }
    // The two frames let the co-op tick see the new session type before the test calls a hook.
    // Type 0 takes the game out of its session by the same path.
    void InSession(std::int32_t type = 6) {
        SetSessionType(type);
        Frames(2);
    }
    // The byte the arrival and the placement helpers set to 1 when the camera is to jump along
    // with the player. It stays 0 if no placement or arrival touched the camera.
    std::uint8_t CameraSnap() const { return world->Get<std::uint8_t>(world->camera_manager() + 0x80); }
};

TEST_F(PartyTrips, TheInstallReportsTheTripFeatures) {
    EXPECT_TRUE(Coop::revuzada_travel_hooks_installed);
    EXPECT_TRUE(Coop::stop_request_hook_installed);
    for (const char* feature : {"revuzada travel", "stop request", "member leave log"}) {
        bool on = false;
        // A feature counts as on if some result has its name and was not skipped. A missing name
        // therefore fails just like a skipped one, and the summary in the message tells the two
        // apart.
        for (const auto& result : Coop::coop_features.Results()) {
            on = on || (result.name == feature && !result.skipped);
        }
        EXPECT_TRUE(on) << feature << "\n" << Coop::coop_features.Summary();
    }
    EXPECT_NE(install_log.find("Quillmoor revuzada travel: a party member's trip keeps the session"),
              std::string::npos);
    // The enemy code asks about a trip through this seam, so it has to point at the same function
    // that the tests query.
    EXPECT_EQ(Coop::enemy_seams.party_trip_active, &Coop::PartyTripActive);
}

// Follows one trip through its whole life: start, skipped leave and stop, no arrival on the old
// map, arrival on the new one, and the game's own calls running again. The order matters, as each
// stage relies on the state that the previous one left.
TEST_F(PartyTrips, AStageTransitionInSessionKeepsTheSessionUntilItArrivesOnce) {
    InSession();
    // The counter runs on for the life of the process, so the test compares it with its value
    // before the trip instead of with 1.
    const u64 visits = Coop::party_trips_started.load();
    std::string log = Call(kStageTransition);
    EXPECT_EQ(Calls(kStageTransition), 1u) << "the stage transition itself runs";
    EXPECT_TRUE(Coop::PartyTripActive());
    EXPECT_EQ(Coop::party_trips_started.load(), visits + 1);
    EXPECT_NE(log.find("Quillmoor party trip started map=0xa000000"), std::string::npos) << log;

    // One second short of the 90 s at which a trip ends by itself, so the skips below also hold
    // late in a long load.
    clock->Advance(89'000);
    // The operands of + may be evaluated in either order. That is harmless here: each Call starts
    // and ends its own stderr capture, and the checks look for each line without regard to order.
    log = Call(kLeaveSession) + Call(kStopRequest);
    EXPECT_EQ(Calls(kLeaveSession), 0u);
    EXPECT_EQ(Calls(kStopRequest), 0u);
    EXPECT_NE(log.find("Quillmoor party trip: skipped LeaveSession from"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor party trip: skipped StopRequest from"), std::string::npos) << log;

    // Still the old map: no arrival.
    log = Frames(3);
    EXPECT_EQ(Occurrences(log, "arrived"), 0) << log;
    // A bell effect active at the start and gone on arrival.
    Coop::effects_before_trip = {9005};
    // The changed map is what the tick takes for the arrival; the same frames on the old map gave
    // none.
    world->SetMaps({kNextMap}, 0);
    log = Frames(5);
    // Five frames but one line: the first frame that sees the arrival ends the trip, so the
    // restore, the camera jump and the effects are not repeated in later frames.
    EXPECT_EQ(Occurrences(log, "Quillmoor party trip: arrived map=0xb010000 at=(0, 1, -0) lamp=0"), 1) << log;
    EXPECT_EQ(CameraSnap(), 1);
    EXPECT_TRUE(Coop::recreate_players_pending);
    // The arrival's restore request is taken once by the driver's restore step.
    EXPECT_FALSE(Coop::restore_search_pending);
    EXPECT_EQ(Occurrences(log, "Quillmoor party trip: put effect 9005 back result="), 1) << log;
    EXPECT_FALSE(Coop::PartyTripActive());

    // After the arrival the game's own calls run again.
    Call(kLeaveSession);
    Call(kStopRequest);
    EXPECT_EQ(Calls(kLeaveSession), 1u);
    EXPECT_EQ(Calls(kStopRequest), 1u);
}

TEST_F(PartyTrips, ATripOfNinetySecondsEndsWithoutTheArrivalSteps) {
    InSession();
    Call(kStageTransition);
    // The limit itself already counts as over: at 89,000 ms the trip in the test before still
    // held, at 90,000 ms it does not.
    clock->Advance(90'000);
    EXPECT_FALSE(Coop::PartyTripActive());
    Call(kLeaveSession);
    Call(kStopRequest);
    EXPECT_EQ(Calls(kLeaveSession), 1u);
    EXPECT_EQ(Calls(kStopRequest), 1u);
    // The new map shows up after the trip has run out, so the tick must not run the arrival steps
    // late: no log line, no camera jump, no request to recreate the players.
    world->SetMaps({kNextMap}, 0);
    const std::string log = Frames(5);
    EXPECT_EQ(Occurrences(log, "arrived"), 0) << log;
    EXPECT_EQ(CameraSnap(), 0);
    EXPECT_FALSE(Coop::recreate_players_pending);
    // The record is shared state guarded by this mutex, so it is read under the lock. An empty
    // started_at means that the expired trip left nothing behind that a later map change could
    // complete.
    const std::lock_guard lock(Coop::party_trip_mutex);
    EXPECT_FALSE(Coop::party_trip.started_at) << "the arrival cleared the record";
}

// A world reload can end on the map where it began, so the map cannot prove the arrival. The test
// shows what does: after the load the player manager holds a different character.
TEST_F(PartyTrips, AWorldReloadsLeaveSessionIsAReloadTripThatArrivesInAnotherCharacter) {
    InSession(3);
    const u64 visits = Coop::party_trips_started.load();
    std::string log = CallFrom(kReloadLeaveCaller, kLeaveSession);
    EXPECT_EQ(Calls(kLeaveSession), 0u) << "the reload's own leave is skipped";
    EXPECT_NE(log.find("Quillmoor party: a world reload's leave is a trip once it loads"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor party trip: skipped LeaveSession from 0x193c68e map=0xa000000"),
              std::string::npos)
        << log;
    EXPECT_TRUE(Coop::PartyTripActive());
    EXPECT_EQ(Coop::party_trips_started.load(), visits) << "a reload counts its visit on arrival";

    // The same player on the same map after a load: not yet there.
    world->Put<std::uint8_t>(world->global() + 0x8, 1);
    log = Frames(2);
    world->Put<std::uint8_t>(world->global() + 0x8, 0);
    EXPECT_EQ(Occurrences(log, "arrived"), 0) << log;
    // A fresh character at (5, 6, 7) takes the local player's place. The arrival line shows the
    // unchanged map 0xa000000 with this position, so the arrival was read from the new character.
    const u64 reloaded = world->MakeCharacter({5.0f, 6.0f, 7.0f});
    world->Put(world->player_manager() + 0x60, reloaded);
    log = Frames(3);
    EXPECT_EQ(Occurrences(log, "Quillmoor party trip: arrived map=0xa000000 at=(5, 6, 7)"), 1) << log;
    EXPECT_EQ(Occurrences(log, "Co-op lifecycle: trip"), 1) << log;
    EXPECT_EQ(Coop::party_trips_started.load(), visits + 1);
}

// The skipped stop opens a trip before anything is known to load. Four frames of 1000 ms stay
// below the five seconds; two more go past them, and the record is dropped with one line and no
// arrival.
TEST_F(PartyTrips, AWorldReloadThatReloadsNothingIsDroppedAfterFiveSeconds) {
    InSession();
    CallFrom(kReloadStopCaller, kStopRequest);
    EXPECT_EQ(Calls(kStopRequest), 0u);
    EXPECT_TRUE(Coop::PartyTripActive());
    std::string log = Frames(4, 1000);
    EXPECT_EQ(Occurrences(log, "loaded nothing"), 0) << log;
    log = Frames(2, 1000);
    EXPECT_EQ(Occurrences(log, "Quillmoor party: the world reload loaded nothing (map 0xa000000): no trip, the "
                               "session kept"),
              1)
        << log;
    EXPECT_FALSE(Coop::PartyTripActive());
    EXPECT_EQ(Occurrences(log, "arrived"), 0);
    // A reload's stop request outside a session records nothing.
    InSession(0);
    CallFrom(kReloadStopCaller, kStopRequest);
    EXPECT_EQ(Calls(kStopRequest), 1u);
    EXPECT_FALSE(Coop::PartyTripActive());
}

// The seam gets a function without state of its own, so the table's cases pass their answer
// through this variable.
bool took_over = false;
bool TookOver() {
    return took_over;
}

// Whether the game's call runs depends on four things together: the return address, the function
// called, the session type and the age of the last wipe, plus the takeover for the irregular
// leave. Each row changes few of them, so a failing row points at the condition that broke.
TEST_F(PartyTrips, TheGamesCallSitesDecideWhetherItsLeaveRuns) {
    struct Case {
        const char* what;
        u64 caller;
        u64 function;
        std::int32_t session;
        // Empty means no wipe and is stored as time 0, which the handler treats as "never". A
        // value of 0 is different: a wipe at this very moment.
        std::optional<std::int64_t> wipe_ago_ms;
        bool host_took_over;
        bool runs;
    };
    // The first and third rows pin the edge of the wipe window: at 44,999 ms the leave is skipped,
    // at 45,000 ms it runs.
    const Case cases[] = {
        {"LeaveSession from a wipe site just after the wipe", 0x1380A6A, kLeaveSession, 6, 44'999, false, false},
        {"LeaveSession from the other wipe site", 0x1393323, kLeaveSession, 3, 0, false, false},
        {"LeaveSession 45 s after the wipe", 0x1380A6A, kLeaveSession, 6, 45'000, false, true},
        {"LeaveSession after a wipe outside a session", 0x1380A6A, kLeaveSession, 0, 10, false, true},
        {"LeaveSession from a wipe site without a wipe", 0x1380A6A, kLeaveSession, 6, std::nullopt, false, true},
        {"StopRequest from a wipe site just after the wipe", 0x1393323, kStopRequest, 6, 100, false, false},
        {"StopRequest of an irregular leave, the team taken over", 0x178A6C3, kStopRequest, 3, std::nullopt, true,
         false},
        {"StopRequest of an irregular leave otherwise", 0x178A6C3, kStopRequest, 3, std::nullopt, false, true},
        {"the world reload's LeaveSession outside a session", kReloadLeaveCaller, kLeaveSession, 0, std::nullopt,
         false, true},
    };
    Coop::party_trip_seams.team_host_took_over = TookOver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InSession(c.session);
        // Computed after InSession, because its frames move the clock. Taken earlier, the wipe of
        // the first row would already be older than 44,999 ms when the hook looks at it.
        Core::Quillmoor::last_party_wipe_ms = c.wipe_ago_ms ? Coop::SteadyMilliseconds() - *c.wipe_ago_ms : 0;
        took_over = c.host_took_over;
        const u64 ran = Calls(c.function);
        const std::string log = CallFrom(c.caller, c.function);
        EXPECT_EQ(Calls(c.function), c.runs ? ran + 1 : ran) << log;
        // Skipping a leave after a wipe does not open a trip, and neither does the reload's leave
        // outside a session.
        EXPECT_FALSE(Coop::PartyTripActive());
    }
    // Both are process globals. A seam or wipe time left set would change which calls are skipped
    // in later tests.
    Coop::party_trip_seams.team_host_took_over = nullptr;
    Core::Quillmoor::last_party_wipe_ms = 0;
}

// A game that took the team over in play keeps its session when a member
// leaves irregularly: the game's stop request from that leave does not run.
TEST_F(PartyTrips, AGameThatTookTheTeamOverKeepsItsSessionThroughAMembersIrregularLeave) {
    constexpr u64 kIrregularLeave = 0x178A6C3;
    Coop::ResetStreamStateForTest();
    {
        // A team of two whose leader "6d65" is also this game's lobby member, with the party of
        // both set to "p1". Leading the lobby's team is what later lets the game take it over;
        // team_host starts false so that the first leave is an ordinary one.
        qmcoop::LobbyState lobby;
        qmcoop::Team* team = lobby.mutable_team();
        team->set_id("team-1");
        team->set_party("p1");
        team->set_leader("6d65");
        team->add_members()->set_member("6d65");
        team->add_members()->set_member("6f74");
        // The block ends before InSession runs its frames, which releases the mutex for whatever
        // in the tick needs the team state.
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_member = "6d65";
        Coop::lobby_playing = true;
        Coop::team_gate = lobby;
        Coop::team_party = "p1";
        Coop::team_host = false;
    }
    InSession(3);
    u64 ran = Calls(kStopRequest);
    CallFrom(kIrregularLeave, kStopRequest);
    EXPECT_EQ(Calls(kStopRequest), ran + 1) << "not taken over: the game's stop runs";

    // Out of its session the game that leads the lobby's team takes it over.
    SetSessionType(0);
    ::testing::internal::CaptureStderr();
    Coop::TickTeamJoin(false);
    const std::string led = ::testing::internal::GetCapturedStderr();
    // Fatal, because the second half means nothing unless the takeover happened.
    ASSERT_NE(led.find("it hosts the team's session where it stands"), std::string::npos) << led;
    // Same session type and same call site as before, so the takeover is the one difference that
    // can turn the stop from run to skipped.
    InSession(3);
    ran = Calls(kStopRequest);
    const std::string log = CallFrom(kIrregularLeave, kStopRequest);
    EXPECT_EQ(Calls(kStopRequest), ran) << log;
    EXPECT_NE(log.find("kept the team's session this game hosts now"), std::string::npos) << log;
    Coop::ResetStreamStateForTest();
}

TEST_F(PartyTrips, AnUnreadableStackOrGlobalStateFaultsNothing) {
    InSession();
    // The handlers read the caller from the guest rsp: unreadable, no call site matches.
    Core::GuestRegisterSnapshot snapshot{};
    snapshot.rsp = CoopGame::GuestPage::Unmapped();
    // A wipe right now would make a leave from a wipe site skippable. The handlers still return
    // false, so it is the unreadable return address that decides, and no trip is opened either.
    Core::Quillmoor::last_party_wipe_ms = Coop::SteadyMilliseconds();
    EXPECT_FALSE(Coop::KeepSessionAfterTrip(0, &snapshot));
    EXPECT_FALSE(Coop::KeepMatchingDuringTrip(0, &snapshot));
    EXPECT_FALSE(Coop::LogMemberLeave(0, &snapshot));
    EXPECT_FALSE(Coop::PartyTripActive());
    Core::Quillmoor::last_party_wipe_ms = 0;

    // A trip whose arrival the tick cannot see without the global state.
    Call(kStageTransition);
    world->SetMaps({kNextMap}, 0);
    // The pointer is kept so that it can be put back. With 0 in its place the tick cannot read the
    // map; it must neither fault nor report an arrival, and the trip must stay open.
    const u64 global = world->Get<u64>(world->base() + Coop::kGlobalStatePlace);
    CoopGame::SetGlobal(*game, Coop::kGlobalStatePlace, 0);
    ::testing::internal::CaptureStderr();
    Coop::TickPartyTrip();
    EXPECT_EQ(Occurrences(::testing::internal::GetCapturedStderr(), "arrived"), 0);
    EXPECT_TRUE(Coop::PartyTripActive());
    CoopGame::SetGlobal(*game, Coop::kGlobalStatePlace, global);
    // The missed tick did not use up the arrival: once the global state is readable again it is
    // reported, and just once.
    EXPECT_EQ(Occurrences(Frames(2), "Quillmoor party trip: arrived"), 1);
}

TEST_F(PartyTrips, AfterAWipeTheArrivalPlacesThePlayerAtTheLamp) {
    // The warp is reached through a slot of the character's vtable, so the stub goes into each
    // known character vtable. The other three routines sit at fixed offsets and are replaced
    // there.
    for (const u64 vtable : Core::Quillmoor::CharacterVtables) {
        CoopGame::SetGlobal(*game, vtable + Coop::kWarpSlot, reinterpret_cast<u64>(&TripWarp));
    }
    CoopGame::WriteRoutineStub(*game, Coop::kSetPositionRoutine, reinterpret_cast<const void*>(&TripSetPosition));
    CoopGame::WriteRoutineStub(*game, Coop::kFinishPlacementRoutine, reinterpret_cast<const void*>(&TripFinish));
    CoopGame::WriteRoutineStub(*game, kLampLookup, reinterpret_cast<const void*>(&TripLampLookup));
    // The number of the last lamp, read from the global state. It comes back in the lookup and in
    // the "moved to last lamp 20" line.
    world->Put<std::int32_t>(world->global() + 0x1528, 20);

    InSession();
    Call(kStageTransition);
    // Set between the start of the trip and the new map, so the arrival finds it. The arrival
    // takes the flag, which keeps a later trip from moving the player to the lamp.
    Coop::wipe_trip_respawn_pending = true;
    world->SetMaps({kNextMap}, 0);
    const std::string log = Frames(3);
    EXPECT_EQ(Occurrences(log, "Quillmoor party trip: arrived map=0xb010000"), 1) << log;
    EXPECT_FALSE(Coop::wipe_trip_respawn_pending);
    EXPECT_TRUE(Coop::wipe_respawn_at.has_value());
    EXPECT_EQ(placed.lamps, (std::vector<std::int32_t>{20}));
    EXPECT_EQ(placed.warps, 1);
    EXPECT_EQ(placed.position, (std::array<float, 4>{10.0f, 2.0f, -3.0f, 1.0f}));
    // Fatal, since back() on an empty container is undefined.
    ASSERT_FALSE(Coop::local_placements.empty());
    EXPECT_EQ(Coop::local_placements.back().reason, "revive teleport");
    EXPECT_NE(log.find("Quillmoor revive: moved to last lamp 20"), std::string::npos) << log;
}

// The names of the seams in the order they were called. The tests compare the whole list, so a
// missing, repeated or reordered call fails.
struct ArrivalCalls {
    std::vector<std::string> calls;
};
ArrivalCalls arrival;

// Splits the seam calls into those at the start of a trip and those on arrival. The record is
// cleared in between, so a call made at the wrong end shows up in the wrong list.
TEST_F(PartyTrips, AGuestsArrivalTakesTheTeamsWorldAndTheSessionsChanges) {
    Coop::party_controller->mode = static_cast<std::uint32_t>(Core::Quillmoor::PartyRole::Guest);
    Coop::character_slot = 0;
    arrival = {};
    Coop::party_trip_seams.restock_from_storage = [](std::string_view reason) {
        arrival.calls.push_back("restock " + std::string(reason));
        return true;
    };
    Coop::party_trip_seams.apply_team_world_on_load = [](bool after_trip) {
        arrival.calls.push_back(after_trip ? "team world after a trip" : "team world");
    };
    Coop::party_trip_seams.follow_team_time_of_day = [] { arrival.calls.push_back("time of day"); };
    Coop::party_trip_seams.save_remote_join_tasks = [] { arrival.calls.push_back("join tasks saved"); };
    Coop::party_trip_seams.park_enemy_watch = [] { arrival.calls.push_back("enemy watch parked"); };

    InSession();
    Call(kStageTransition);
    EXPECT_EQ(arrival.calls, (std::vector<std::string>{"join tasks saved", "enemy watch parked"}));
    arrival = {};
    Coop::guest_trip_in_flight = true;
    world->SetMaps({kNextMap}, 0);
    const std::string log = Frames(3);
    // The order is part of the check: the storage first, then the team's world with after_trip
    // true, then the time of day.
    EXPECT_EQ(arrival.calls, (std::vector<std::string>{"restock a trip", "team world after a trip", "time of day"}));
    EXPECT_NE(log.find("Quillmoor party trip: set 0 of the session's world changes on arrival"), std::string::npos)
        << log;
    EXPECT_FALSE(Coop::guest_trip_in_flight);
    ASSERT_TRUE(Coop::guest_trip_fixup_at.has_value());
    // Three frames of 16 ms are 48,000,000 ns. A fixup time later than now minus that was set
    // during these frames and is not a leftover.
    EXPECT_GT(*Coop::guest_trip_fixup_at, CoopGame::FakeClock::now_ns.load() - 3 * 16'000'000);
    // The seams are cleared so that later tests do not write into this test's record, and the slot
    // goes back to -1.
    Coop::party_trip_seams = {};
    Coop::character_slot = -1;
}

// The transition is remembered even without a session but does not count as a trip yet. When the
// session forms, the remembered transition turns into one without a second call from the game.
TEST_F(PartyTrips, AStageTransitionOutsideASessionBecomesAPartyTripWhenTheSessionForms) {
    Call(kStageTransition);
    EXPECT_FALSE(Coop::PartyTripActive()) << "recorded outside a session";
    // The session forms: the place step raises the join.
    SetSessionType(6);
    const std::string log = Frames(2);
    EXPECT_NE(log.find("Quillmoor party trip: the session formed during a trip, map=0xa000000"), std::string::npos)
        << log;
    EXPECT_TRUE(Coop::PartyTripActive());
}

TEST_F(PartyTrips, MemberLeavesOfOthersOutsideATripAreCounted) {
    InSession();
    // The hook gets the address of an id in rsi, not the id. Its own id lies at +0xD0 of the
    // matching object, so 0xABCDEF is this game and 0x123456 is someone else.
    const u64 own_id = world->Allocate(8);
    world->Put<u64>(own_id, 0xABCDEF);
    world->Put<u64>(world->matching() + 0xD0, 0xABCDEF);
    const u64 other_id = world->Allocate(8);
    world->Put<u64>(other_id, 0x123456);
    const std::int32_t before = Coop::member_leaves_seen.load();
    struct Case {
        const char* what;
        u64 rsi;
        bool trip;
        std::int32_t counted;
    };
    const Case cases[] = {
        {"another member", other_id, false, 1},
        {"this game itself", own_id, false, 0},
        {"another member during a trip", other_id, true, 0},
        {"an unreadable member", CoopGame::GuestPage::Unmapped(), false, 1},
    };
    // The game's leave runs in all four cases; what differs is the count. A member whose id cannot
    // be read is not known to be this game and is counted as another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.trip) {
            Call(kStageTransition);
        }
        const std::int32_t seen = Coop::member_leaves_seen.load();
        const u64 ran = Calls(kMemberLeave);
        const std::string log = Call(kMemberLeave, {.rsi = c.rsi});
        EXPECT_EQ(Calls(kMemberLeave), ran + 1) << "the game's leave runs";
        EXPECT_EQ(Coop::member_leaves_seen.load() - seen, c.counted);
        EXPECT_NE(log.find(fmt::format("self={} trip={}", c.rsi == own_id, c.trip)), std::string::npos) << log;
        // Clears the trip opened by the third case, or the fourth would run during a trip and not
        // be counted. The lock ends with the loop body, before the next call of the hook.
        const std::lock_guard lock(Coop::party_trip_mutex);
        Coop::party_trip = {};
    }
    // 1 for the other member, 0 for this game, 0 during the trip and 1 for the unreadable member.
    EXPECT_EQ(Coop::member_leaves_seen.load() - before, 2);
}

TEST_F(PartyTrips, TheWorldTeardownEndsTheSessionUnlessATripKeepsIt) {
    // The object's state at +0x84 starts as 0, as the teardown line reports. It is reachable both
    // through the global place and through rax, which the site follows by one more pointer.
    const u64 reload_object = world->Allocate(0x100);
    CoopGame::SetGlobal(*game, Coop::kReloadObjectPlace, reload_object);
    // The site reads [rax] and then +0x84 of it.
    const u64 pointer = world->Allocate(16);
    world->Put<u64>(pointer, reload_object);
    InSession(6);
    std::string log = Call(kWorldTeardown, {.rax = pointer});
    EXPECT_NE(log.find("Quillmoor world teardown: matching state 6 reload state 0 reload pending false trip false"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Quillmoor guest left its world; ended the session result="), std::string::npos) << log;
    EXPECT_EQ(Calls(kStopRequest), 1u) << "the game's StopRequest ran through its hook";

    // The same teardown with a trip open: the stop count stays at 1, the one call from the
    // teardown before.
    Call(kStageTransition);
    log = Call(kWorldTeardown, {.rax = pointer});
    EXPECT_NE(log.find("Quillmoor party trip: kept the session through the world teardown"), std::string::npos)
        << log;
    EXPECT_EQ(Calls(kStopRequest), 1u);

    // A reload in state 3 does not end the session.
    const std::lock_guard lock(Coop::party_trip_mutex);
    // The trip is removed first. Otherwise it would keep the session by itself and the reload
    // state 3 would prove nothing.
    Coop::party_trip = {};
    world->Put<std::int32_t>(reload_object + 0x84, 3);
    log = Call(kWorldTeardown, {.rax = pointer});
    EXPECT_EQ(Occurrences(log, "left its world"), 0) << log;
    EXPECT_EQ(Calls(kStopRequest), 1u);
}

/// The image without the bytes of the game's LeaveSession.
class PartyTripsWithoutTheSites : public InstalledGame {
protected:
    // Changes just the last byte of one site, so the signature check fails there while the site
    // keeps its name, place and length and the other sites still match.
    std::vector<CoopGame::Site> ImageSites() override {
        std::vector<CoopGame::Site> sites = CoopGame::GameSites();
        for (CoopGame::Site& site : sites) {
            if (site.name == "LeaveSession") {
                site.bytes.back() = 0x56; // push r14: another routine
            }
        }
        return sites;
    }
};

// One mismatch turns off the travel hooks and the stop request hook together. A trip is then never
// recorded, and the game's leave runs as if the co-op had no part in it.
TEST_F(PartyTripsWithoutTheSites, TheTravelIsSkippedAndTheGamesLeaveRuns) {
    EXPECT_FALSE(Coop::revuzada_travel_hooks_installed);
    EXPECT_FALSE(Coop::stop_request_hook_installed);
    bool skipped = false;
    for (const auto& result : Coop::coop_features.Results()) {
        if (result.name == "revuzada travel") {
            // The reason is compared in full; its offset is that of LeaveSession, so a mismatch at
            // another site would not pass.
            skipped = result.skipped == std::optional<std::string>("signature mismatch at 0x15bed10");
        }
    }
    EXPECT_TRUE(skipped) << Coop::coop_features.Summary();
    EXPECT_NE(install_log.find("Quillmoor revuzada travel hooks unavailable; a trip ends the session"),
              std::string::npos)
        << install_log;

    SetSessionType(6);
    Frames(2);
    CoopGame::CallSite(game->base() + kStageTransition);
    EXPECT_FALSE(Coop::PartyTripActive());
    CoopGame::CallSite(game->base() + kLeaveSession);
    EXPECT_EQ(game->Calls(kLeaveSession), 1u);
}

} // namespace party_trip_test
} // namespace
