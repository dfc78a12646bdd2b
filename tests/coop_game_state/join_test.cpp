// Joining in place over the synthetic image with the core hooks in place: the
// local placement, the host rewrite at "SummonBuild.Entry", the guest handoff
// at "CSMultiPlayerIns.CrossMapGuestHandoff" driving the game's warp routines,
// the reload at "Warp.StageDescriptor.Finalize", the placement steps of the
// hooked per-frame routine, and the placement header beside them on a second
// thread.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/diagnostics/quillmoor_re_capture.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/libraries/network/http/summon_placement.h"
#include "emulator/core/libraries/np_matching2/np_matching2_entries.h"
#include "emulator/core/party/quillmoor_join.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
namespace join_test {

namespace Coop = Core::Quillmoor::Coop;
using Coop::SummonPlacementDescriptor;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Offsets into the game image, not addresses. The call helpers add game->base(), and
// kSetForcedPosition is reached through game->at().
constexpr u64 kSummonBuildEntry = 0x1874710;
constexpr u64 kGuestHandoff = 0x1E4FF3A;
constexpr u64 kStageDescriptor = 0x1944F23;
constexpr u64 kPerFrameRoutine = 0x1872360;
constexpr u64 kSetForcedPosition = 0x156CF20;
// The two maps of these tests. They go to SetMaps in this order, so index 0 is kHere and index 1
// is kThere; in header text they read 0b010000 and 0c020000.
constexpr u32 kHere = 0x0B010000;
constexpr u32 kThere = 0x0C020000;

// Time in nanoseconds. Tests move it by hand between frames on their own thread; the threaded test
// leaves it alone, so the plain type sees no write from beside.
std::int64_t fake_ns = 0;
std::int64_t FakeSteady() {
    return fake_ns;
}

// The arguments follow the order of the header fields after the leading 1. The area is unsigned
// here although the header writes it signed, so a negative one needs a cast.
SummonPlacementDescriptor Placement(u32 map, float x, float y, float z, float heading, u32 area) {
    SummonPlacementDescriptor d;
    d.map = map;
    d.x = x;
    d.y = y;
    d.z = z;
    d.heading = heading;
    d.area = area;
    return d;
}

// Compares the bytes, not the values: 0.0 and -0.0 differ, and a NaN equals the same NaN. A field
// added to the descriptor is covered without a change here.
bool Same(const SummonPlacementDescriptor& a, const SummonPlacementDescriptor& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// These are process globals that outlive a fixture, so the fixture resets them at both ends and
// the plain header tests do it themselves. The outcome records, such as guest_placement_handoff,
// are not reset here; read them only after the step that fills them has run.
void ResetJoinState() {
    const std::lock_guard lock(Coop::revuzada_placement_mutex);
    Coop::revuzada_host_placement = {};
    Coop::revuzada_received_host_placement = {};
    Coop::revuzada_received_host_placement_life = false;
    Coop::revuzada_received_host_placement_consumed = false;
    Coop::pending_summon_reload_map = 0;
    Coop::pending_summon_reload_state_map = 0;
    Coop::pending_responder_resume = {};
}

// Each test starts with freshly installed hooks and a synthetic world: host role, map kHere, area
// 7, position (1, 2, 3), heading 0.5. A test changes that state, enters the hooks through Frame,
// HostHook, GuestHook or DescriptorHook, then reads the outcome from the Coop globals and the
// native calls from fake.
class Join : public ::testing::Test {
public:
    // Needed before any test: some cases hand the hooks an unmapped page, a read-only page or the
    // address 0x100 and expect a named result, not a crash.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        // The hooks run on the test's own thread, which takes the part of the game's thread.
        runtime_thread_attach_host("game");
        CoopGame::ClearCoopState();
        ResetJoinState();
        ::setenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1", 1);
        // The install is given this directory, so the title and version must be in it before
        // qmcoop_install runs.
        CoopGame::WriteParamSfo(app0.path(), "CUSA99901", "01.09");
        game = std::make_unique<CoopGame::MappedGame>();
        // 1000 seconds. Set again for each test because some of them advance it.
        fake_ns = 1'000'000'000'000;
        // Set before the install, so no step of the layer gets to see the real clock in between.
        Coop::SetCoopClocks(FakeSteady, nullptr);
        ::testing::internal::CaptureStderr();
        qmcoop_install(game->image(), CoopGame::kImageSize, game->code_area(), CoopGame::kCodeAreaSize,
                       app0.path().c_str());
        ::testing::internal::GetCapturedStderr();
        // A fatal failure in SetUp keeps the test body from running, so no test calls a site whose
        // hook is absent. TearDown still runs then, with fake possibly null.
        ASSERT_TRUE(Coop::summon_build_host_placement_hook_installed);
        ASSERT_TRUE(Coop::cross_map_guest_handoff_hook_installed);
        ASSERT_TRUE(Coop::summon_reload_state_hook_installed);
        ASSERT_TRUE(Coop::deferred_summon_reload_hook_installed);
        // BeHost and BeGuest dereference this optional, and BeHost is called at the end of this
        // function.
        ASSERT_TRUE(Coop::party_controller.has_value());
        // Two characters: the local player, and the one that the foreign class test takes from
        // characters().at(1).
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        fake = std::make_unique<CoopGame::FakeJoinGame>(*game, *world);
        world->SetMaps({kHere, kThere}, 0);
        fake->SetArea(7);
        fake->SetTransform(1.0f, 2.0f, 3.0f, 0.5f);
        BeHost();
    }
    void TearDown() override {
        // The fake was built on game and world, so it goes first. Those two are destroyed after
        // this function, in reverse order of declaration.
        fake.reset();
        Coop::SetCoopClocks(nullptr, nullptr);
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
        ResetJoinState();
    }

    // Writes the role straight into the controller; no session is joined. Tests that need signs of
    // a session put them into the matching object themselves.
    void BeGuest() {
        Coop::party_controller->mode = static_cast<u32>(Core::Quillmoor::PartyRole::Guest);
        Coop::character_slot = 0;
    }
    void BeHost() { Coop::party_controller->mode = static_cast<u32>(Core::Quillmoor::PartyRole::Host); }
    // Moves the player without any warp; OnMap(1) stands for the arrival on kThere.
    void OnMap(int index) { world->SetMaps({kHere, kThere}, index); }

    // Repeats the values that SetUp gives to the world and the fake, so it holds only while the
    // player is on index 0 and has not been moved. Change both together.
    SummonPlacementDescriptor Local() const { return Placement(kHere, 1.0f, 2.0f, 3.0f, 0.5f, 7); }
    u64 global() const { return world->global(); }

    // One call is one game frame and runs all the placement steps: refresh, warp, deferred reload,
    // responder resume.
    void Frame() { CoopGame::CallSite(game->base() + kPerFrameRoutine); }
    // The host hook finds the prepared summon in rsi, and the descriptor starts 4 bytes into it.
    void HostHook(u64 prepared) {
        CoopGame::SiteRegisters r;
        r.rsi = prepared;
        CoopGame::CallSite(game->base() + kSummonBuildEntry, r);
    }
    // The handoff site has the client record in rbx.
    void GuestHook(u64 object) {
        CoopGame::SiteRegisters r;
        r.rbx = object;
        CoopGame::CallSite(game->base() + kGuestHandoff, r);
    }
    // The stage descriptor is in r9 at this site.
    void DescriptorHook(u64 descriptor) {
        CoopGame::SiteRegisters r;
        r.r9 = descriptor;
        CoopGame::CallSite(game->base() + kStageDescriptor, r);
    }
    // Only the map at offset 8 is filled in; the tests vary nothing else in it.
    u64 Descriptor(u32 map) {
        const u64 d = world->Allocate(0x10);
        world->Put(d + 8, map);
        return d;
    }

    /// The guest's summoned-client record and the game's ready byte.
    u64 SummonedClient() {
        // Large enough for the u32 at 0xE8 that tells whose record it is. The ready byte is set as
        // a side effect, so a case that wants it clear must clear it after this call.
        const u64 client = world->Allocate(0xF0);
        world->Put<u8>(global() + 0x1648, 1);
        return client;
    }
    // Stores the descriptor as given. The header path is different: on a guest that can read its
    // own placement it stores that one instead.
    void Receive(const SummonPlacementDescriptor& d) { Coop::ReceiveRevuzadaPlacement(d); }
    /// The transported placement the game holds, as written there.
    void ExpectTransported(const SummonPlacementDescriptor& d) {
        // Three separate places: the map word, the position with a fourth component of 1, and the
        // rotation with the heading as its second component, at 0x14E4.
        EXPECT_EQ(world->Get<u32>(global() + 0x14C4), d.map);
        EXPECT_EQ((world->Get<std::array<float, 4>>(global() + 0x14D0)), (std::array<float, 4>{d.x, d.y, d.z, 1}));
        EXPECT_EQ((world->Get<std::array<float, 4>>(global() + 0x14E0)),
                  (std::array<float, 4>{0, d.heading, 0, 0}));
    }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeJoinGame> fake;
};

TEST_F(Join, ReadingTheLocalPlacement) {
    // The spoil function breaks one thing in a world that is otherwise whole; result is the name
    // the reader must then report.
    struct Case {
        const char* name;
        void (*spoil)(Join&);
        const char* result;
    };
    const Case cases[] = {
        {"no summon manager", [](Join& t) { CoopGame::SetGlobal(*t.game, 0x553B120, 0); }, "invalid_manager"},
        {"a summon manager too short",
         [](Join& t) { CoopGame::SetGlobal(*t.game, 0x553B120, CoopGame::GuestPage::Unmapped()); },
         "invalid_manager"},
        {"no current map", [](Join& t) { t.world->SetMaps({0xFFFFFFFF}, 0); }, "invalid_map"},
        {"a cut transform chain", [](Join& t) { t.fake->CutTransformChain(); }, "invalid_transform"},
        {"a NaN heading",
         [](Join& t) { t.fake->SetTransform(1, 2, 3, std::numeric_limits<float>::quiet_NaN()); },
         "non_finite_transform"},
        {"an infinite x",
         [](Join& t) { t.fake->SetTransform(std::numeric_limits<float>::infinity(), 2, 3, 0.5f); },
         "non_finite_transform"},
        {"all there", [](Join&) {}, "captured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset first: a plain assignment would build the new fake while the old one is alive, and
        // the old destructor would run after the new setup.
        fake.reset();
        fake = std::make_unique<CoopGame::FakeJoinGame>(*game, *world);
        fake->SetArea(7);
        fake->SetTransform(1.0f, 2.0f, 3.0f, 0.5f);
        // Undoes the case that replaces the map list with 0xFFFFFFFF.
        OnMap(0);
        c.spoil(*this);
        SummonPlacementDescriptor d;
        std::string_view result;
        // The return value and the result name must agree: true goes with "captured" and with no
        // other name.
        EXPECT_EQ(Coop::ReadLocalSummonPlacement(d, result), std::string_view(c.result) == "captured");
        EXPECT_EQ(result, c.result);
        if (result == "captured") {
            EXPECT_TRUE(Same(d, Local()));
        }
        // The per-frame refresh stores only a captured placement.
        Coop::revuzada_host_placement = {};
        // The store was emptied just before, so a header found after this call can only come from
        // this frame.
        Frame();
        EXPECT_EQ(Coop::GetRevuzadaHostPlacementHeader().has_value(), result == "captured");
    }
    // The last case leaves a good placement in the store. Floats travel as their bits in hex: 1.0
    // is 3f800000, 2.0 is 40000000, 3.0 is 40400000 and 0.5 is 3f000000; the area is decimal.
    EXPECT_EQ(Coop::GetRevuzadaHostPlacementHeader(), "1,0b010000,3f800000,40000000,40400000,3f000000,7");
}

TEST_F(Join, TheHostRewritesASummonForAnotherMap) {
    // Declared outside the loop so that the page outlives the case that uses it.
    CoopGame::GuestPage read_only;
    struct Case {
        const char* name;
        u32 prepared_map;
        bool read_only;
        const char* result;
        bool replaced;
    };
    // Only "applied" may change the record. The other results must leave it byte for byte as it
    // was.
    const Case cases[] = {
        {"same map", kHere, false, "same_map", false},
        {"another map", kThere, false, "applied", true},
        {"another map on a read-only page", kThere, true, "write_rejected", false},
        {"no map", 0, false, "invalid_map", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u64 prepared = c.read_only ? read_only.address() : world->Allocate(0x20);
        // Position, heading and area all differ from the local placement, so a rewrite of only
        // some fields would show in the comparison.
        const SummonPlacementDescriptor theirs = Placement(c.prepared_map, 9, 8, 7, 6, 5);
        std::memcpy(reinterpret_cast<void*>(prepared + 4), &theirs, sizeof(theirs));
        // Sealed only after the descriptor is in place, because the copy above would fault on a
        // read-only page.
        if (c.read_only) {
            read_only.MakeReadOnly();
        }
        Frame(); // the refresh makes the host store valid
        ASSERT_TRUE(Coop::GetRevuzadaHostPlacementHeader().has_value());
        HostHook(prepared);
        EXPECT_EQ(Coop::host_placement_rewrite.result, c.result);
        // The outcome names the record it looked at even when it refused to write.
        EXPECT_EQ(Coop::host_placement_rewrite.prepared, prepared);
        SummonPlacementDescriptor now;
        std::memcpy(&now, reinterpret_cast<const void*>(prepared + 4), sizeof(now));
        EXPECT_TRUE(Same(now, c.replaced ? Local() : theirs));
        // Cleared at each hit, set again only by a rewrite.
        EXPECT_EQ(Coop::GetRevuzadaHostPlacementHeader().has_value(), c.replaced);
    }
    // The address itself is bad here, which has a name apart from a record with a bad map.
    HostHook(0x100);
    EXPECT_EQ(Coop::host_placement_rewrite.result, "invalid_prepared");
}

TEST_F(Join, TheGuestHandoffAndTheWarpRoutines) {
    const SummonPlacementDescriptor there = Placement(kThere, 40, 50, 60, 1.5f, 3);
    // set_up runs after the placement is received and the client record made, so it can override
    // either. calls lists the native routines expected, in order; marks is the value expected in
    // both pending reload maps, 0 for not armed.
    struct Case {
        const char* name;
        void (*set_up)(Join&, u64 client);
        const char* result;
        std::vector<std::string> calls;
        u32 marks;
    };
    // The full order of native calls. A select that ends on the wrong map stops after the fifth,
    // so the transition is not started.
    const std::vector<std::string> warp = {"position", "rotation", "map", "warp", "select", "transition"};
    // Besides the case that succeeds, only a failed select and a failed transition get as far as
    // calling the game. The other refusals must come before the first native call.
    const Case cases[] = {
        {"a record of another player",
         [](Join& t, u64 client) { t.world->Put<u32>(client + 0xE8, 2); }, "not_summoned_client", {}, 0},
        {"the game has not taken the placement",
         [](Join& t, u64) { t.world->Put<u8>(t.global() + 0x1648, 0); }, "received_placement_not_ready", {}, 0},
        {"no received placement, the team join's copy not there yet",
         [](Join& t, u64) {
             // Without a received placement the hook falls back on the one the game holds. It
             // waits while the map words at 0x14C4 and 0x1644 differ, as kThere and kHere do here.
             Coop::ClearRevuzadaHostPlacementHeader();
             t.world->Put<u32>(t.global() + 0x14C4, kThere);
             t.world->Put<u32>(t.global() + 0x1644, kHere);
         },
         "placement_copy_pending", {}, 0},
        {"the received placement on this map",
         [](Join& t, u64) { t.Receive(Placement(kHere, 4, 5, 6, 0.25f, 7)); }, "same_map", {}, 0},
        {"the transition does not start",
         [](Join& t, u64) { t.fake->transition_answer = 0; }, "stage_transition_failed", warp, 0},
        {"a routine that is not the game's",
         [](Join& t, u64) { *t.game->at(kSetForcedPosition) = 0xC3; }, "native_routine_changed", {}, 0},
        {"the select leaves another map",
         [](Join& t, u64) { t.fake->select_map = kHere; }, "native_select_failed",
         {"position", "rotation", "map", "warp", "select"}, 0},
        {"a transition already pending", [](Join& t, u64) { t.world->Put<u8>(t.global() + 0x8, 1); },
         "stage_transition_pending", {}, 0},
        {"a forced warp already pending", [](Join& t, u64) { t.world->Put<u8>(t.global() + 0x1520, 1); },
         "native_forced_warp_pending", {}, 0},
        {"the game's own transported placement is not finite",
         [](Join& t, u64) {
             Coop::ClearRevuzadaHostPlacementHeader();
             t.world->Put<u32>(t.global() + 0x14C4, kThere);
             // Both map words agree this time, so the copy counts as arrived and the check goes on
             // to the floats.
             t.world->Put<u32>(t.global() + 0x1644, kThere);
             // 0x14E4 is the heading, the second float of the rotation at 0x14E0.
             t.world->Put(t.global() + 0x14E4, std::numeric_limits<float>::quiet_NaN());
         },
         "non_finite_placement", {}, 0},
        {"all there", [](Join&, u64) {}, "applied", warp, kThere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        fake = std::make_unique<CoopGame::FakeJoinGame>(*game, *world);
        fake->SetArea(7);
        fake->SetTransform(1.0f, 2.0f, 3.0f, 0.5f);
        // Two cases leave one of these pending bytes at 1, which would stop each later case early.
        world->Put<u8>(global() + 0x8, 0);
        world->Put<u8>(global() + 0x1520, 0);
        // Covers 0x14C4 up to 0x1503: map, position and rotation, but not the forced warp byte at
        // 0x1520, which is cleared on its own.
        world->Put(global() + 0x14C4, std::array<u8, 0x40>{});
        Coop::pending_summon_reload_map = 0;
        Coop::pending_summon_reload_state_map = 0;
        BeGuest();
        // Must come before set_up: three cases clear or replace this placement.
        Receive(there);
        const u64 client = SummonedClient();
        c.set_up(*this, client);
        GuestHook(client);
        EXPECT_EQ(Coop::guest_placement_handoff.result, c.result);
        EXPECT_EQ(fake->Names(), c.calls);
        // The two marks are armed and dropped together; the descriptor step and the per-frame
        // reload both depend on them.
        EXPECT_EQ(Coop::pending_summon_reload_map.load(), c.marks);
        EXPECT_EQ(Coop::pending_summon_reload_state_map.load(), c.marks);
        if (std::string_view(c.result) == "applied") {
            ExpectTransported(there);
            // The setters get pointers into the game's own memory, so the placement has to be
            // written there before they are called.
            EXPECT_EQ(fake->calls[0].argument, global() + 0x14D0);
            EXPECT_EQ(fake->calls[1].argument, global() + 0x14E0);
            EXPECT_EQ(fake->calls[2].argument, global() + 0x14C4);
            // Index 4 follows position, rotation, map and warp.
            EXPECT_EQ(fake->calls[4], (CoopGame::JoinCall{"select", 0, 0xFFFFFFFF}));
            EXPECT_EQ(fake->marks_at_transition, kThere) << "armed before the transition";
            EXPECT_TRUE(Coop::guest_placement_handoff.reload_armed);
            EXPECT_EQ(Coop::guest_placement_handoff.requested_map, kThere);
        }
        // The marks were armed while the transition ran and are gone after it failed, since
        // c.marks is 0. Left armed, they would keep a reload waiting for a map change that never
        // began.
        if (std::string_view(c.result) == "stage_transition_failed") {
            EXPECT_EQ(fake->marks_at_transition, kThere);
            EXPECT_FALSE(Coop::guest_placement_handoff.reload_armed);
        }
        // The changed routine is noticed before the first call, so there is no transition answer
        // to record.
        if (std::string_view(c.result) == "native_routine_changed") {
            EXPECT_EQ(Coop::guest_placement_handoff.transition_result, 0);
        }
        // Put the routine back for the next case.
        *game->at(kSetForcedPosition) = CoopGame::kFunctionEntry[0];
    }
    GuestHook(0x100);
    EXPECT_EQ(Coop::guest_placement_handoff.result, "invalid_object");
}

TEST_F(Join, OnItsOwnMapOnlyAGuestWritesTheReceivedPlacement) {
    // The local map but other coordinates, so a write of this placement cannot be mistaken for the
    // local one.
    const SummonPlacementDescriptor here = Placement(kHere, 4, 5, 6, 0.25f, 7);
    for (const bool guest : {false, true}) {
        SCOPED_TRACE(guest ? "guest" : "host");
        // Cleared for each role, so that the 0 expected for the host means nothing was written.
        world->Put(global() + 0x14C4, std::array<u8, 0x40>{});
        guest ? BeGuest() : BeHost();
        Receive(here);
        GuestHook(SummonedClient());
        EXPECT_EQ(Coop::guest_placement_handoff.result, "same_map");
        EXPECT_EQ(Coop::guest_placement_handoff.placement_written, guest);
        EXPECT_EQ(world->Get<u32>(global() + 0x14C4), guest ? kHere : 0u);
        // No warp is needed on the same map, whichever role it is.
        EXPECT_TRUE(fake->calls.empty());
    }
}

TEST(JoinHeader, Values) {
    struct Case {
        const char* text;
        bool accepted;
        // The area is kept as u32: the text -12 is stored as 0xFFFFFFF4 and sent back as -12.
        SummonPlacementDescriptor descriptor;
        // Null for refused texts, and read only for accepted ones.
        const char* canonical; ///< what this game sends back for it
    };
    // The rules at work: exactly seven fields, the first being 1; map and floats in hex of either
    // case that fits 32 bits, without sign or prefix; the area a signed 32-bit decimal without a
    // plus. Map 0, map ffffffff, NaN and both infinities are refused. Nine digits with a leading
    // zero still pass, 100000001 is too large, and the very long runs of zeros are refused.
    const Case cases[] = {
        {"1,00000001,3f800000,00000000,00000000,00000000,0", true, Placement(1, 1.0f, 0, 0, 0, 0),
         "1,00000001,3f800000,00000000,00000000,00000000,0"},
        {"1,0b010000,c2c80000,41200000,bf800000,40490fdb,-12", true,
         Placement(kHere, -100.0f, 10.0f, -1.0f, std::bit_cast<float>(0x40490fdbu), static_cast<u32>(-12)),
         "1,0b010000,c2c80000,41200000,bf800000,40490fdb,-12"},
        {"1,1,3f800000,0,0,0,5", true, Placement(1, 1.0f, 0, 0, 0, 5),
         "1,00000001,3f800000,00000000,00000000,00000000,5"},
        {"1,000000001,0,0,0,0,5", true, Placement(1, 0, 0, 0, 0, 5),
         "1,00000001,00000000,00000000,00000000,00000000,5"},
        {"1,0B010000,3F800000,0,0,0,2147483647", true, Placement(kHere, 1.0f, 0, 0, 0, 0x7FFFFFFF),
         "1,0b010000,3f800000,00000000,00000000,00000000,2147483647"},
        {"1,0b010000,0,0,0,0,-2147483648", true, Placement(kHere, 0, 0, 0, 0, 0x80000000u),
         "1,0b010000,00000000,00000000,00000000,00000000,-2147483648"},
        {"1,1,0,0,0,0,5,6", false, {}, nullptr},
        {"1,1,0,0,0,0", false, {}, nullptr},
        {"1,1,,0,0,0,5", false, {}, nullptr},
        {"1,1,0,0,0,0,", false, {}, nullptr},
        {"2,1,0,0,0,0,5", false, {}, nullptr},
        {"01,1,0,0,0,0,5", false, {}, nullptr},
        {"1,100000001,0,0,0,0,5", false, {}, nullptr},
        {"1,1,0,0,0,0x0,5", false, {}, nullptr},
        {"1,1,0,0,0,-1,5", false, {}, nullptr},
        {"1,1,0,0,0,0,+5", false, {}, nullptr},
        {"1,1,0,0,0,0,2147483648", false, {}, nullptr},
        {"1,1,0,0,0,0,5 ", false, {}, nullptr},
        {"1,00000000,0,0,0,0,5", false, {}, nullptr},
        {"1,ffffffff,0,0,0,0,5", false, {}, nullptr},
        {"1,1,7fc00000,0,0,0,5", false, {}, nullptr},
        {"1,1,0,0,0,7f800000,5", false, {}, nullptr},
        {"1,1,0,0,ff800000,0,5", false, {}, nullptr},
        {"1,0000000000000000001,0,0,0,0,0000000000000000000000000000000000005", false, {}, nullptr},
        {"", false, {}, nullptr},
    };
    ResetJoinState();
    // Stored again before each case. It is valid and unlike every accepted descriptor, so a
    // refused text must leave exactly this behind.
    const SummonPlacementDescriptor kept = Placement(kThere, 1, 2, 3, 4, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Coop::ReceiveRevuzadaPlacement(kept);
        EXPECT_EQ(Coop::SetRevuzadaHostPlacementHeader(c.text), c.accepted);
        const Coop::StoredPlacement received = Coop::revuzada_received_host_placement;
        EXPECT_TRUE(received.valid);
        EXPECT_TRUE(Same(received.descriptor, c.accepted ? c.descriptor : kept)) << "nothing stored when refused";
        if (c.accepted) {
            // The value this game sends for the same placement.
            Coop::revuzada_host_placement = received;
            // What is sent has a fixed width whatever came in: the map text 1 goes back as
            // 00000001 and a float 0 as eight zeros.
            EXPECT_EQ(Coop::GetRevuzadaHostPlacementHeader(), std::string(c.canonical));
            // The sent form must be readable by the same parser, so that a placement survives the
            // trip between two games.
            EXPECT_EQ(Coop::SetRevuzadaHostPlacementHeader(c.canonical), true);
        }
    }
    // An empty store gives no header at all, not one filled with zeros.
    Coop::revuzada_host_placement = {};
    EXPECT_FALSE(Coop::GetRevuzadaHostPlacementHeader().has_value());
    ResetJoinState();
}

TEST(JoinHeader, TheSameValueKeepsTheLifeAndConsumedBitsAnotherClearsThem) {
    ResetJoinState();
    const char* value = "1,0b010000,3f800000,0,0,0,7";
    ASSERT_TRUE(Coop::SetRevuzadaHostPlacementHeader(value));
    // Set by hand in place of the per-frame steps, which set them as a join goes on.
    Coop::revuzada_received_host_placement_life = true;
    Coop::revuzada_received_host_placement_consumed = true;
    // Receiving the same value again must not restart a join: with the consumed bit lost, a
    // placement already used would warp the guest a second time.
    ASSERT_TRUE(Coop::SetRevuzadaHostPlacementHeader(value));
    EXPECT_TRUE(Coop::revuzada_received_host_placement_life);
    EXPECT_TRUE(Coop::revuzada_received_host_placement_consumed);
    // Only the area differs, 8 for 7, and that is enough to count as a new placement.
    ASSERT_TRUE(Coop::SetRevuzadaHostPlacementHeader("1,0b010000,3f800000,0,0,0,8"));
    EXPECT_FALSE(Coop::revuzada_received_host_placement_life);
    EXPECT_FALSE(Coop::revuzada_received_host_placement_consumed);
    // The clear keeps the life bit and the descriptor, drops valid and consumed.
    Coop::revuzada_received_host_placement_life = true;
    Coop::revuzada_received_host_placement_consumed = true;
    Coop::ClearRevuzadaHostPlacementHeader();
    EXPECT_FALSE(Coop::revuzada_received_host_placement.valid);
    EXPECT_FALSE(Coop::revuzada_received_host_placement_consumed);
    EXPECT_TRUE(Coop::revuzada_received_host_placement_life);
    // Area 8 shows that the descriptor of the second header is still there, though no longer
    // valid.
    EXPECT_EQ(Coop::revuzada_received_host_placement.descriptor.area, 8u);
    ResetJoinState();
}

TEST_F(Join, AGuestThatCanReadItsPlacementStoresItsOwn) {
    BeGuest();
    ASSERT_TRUE(Coop::SetRevuzadaHostPlacementHeader("1,0c020000,42c80000,0,0,0,3"));
    // The text names kThere and x = 100 (42c80000), yet the store holds kHere and (1, 2, 3): a
    // guest's accepted header is replaced by its own placement.
    EXPECT_TRUE(Same(Coop::revuzada_received_host_placement.descriptor, Local()));
    BeHost();
    ASSERT_TRUE(Coop::SetRevuzadaHostPlacementHeader("1,0c020000,42c80000,0,0,0,3"));
    // The same text on a host is stored as it was sent.
    EXPECT_TRUE(Same(Coop::revuzada_received_host_placement.descriptor, Placement(kThere, 100.0f, 0, 0, 0, 3)));
}

TEST_F(Join, TheHeaderOnAnotherThreadBesideThePlacementSteps) {
    BeGuest();
    // Captured by reference, so the thread has to be joined before this goes out of scope.
    std::atomic<bool> done{false};
    std::thread http([&] {
        int i = 0;
        while (!done.load()) {
            // The area runs through 0 to 4, so each text differs from the one before it.
            const std::string value = "1,0c020000,42c80000,0,0,0," + std::to_string(i++ % 5);
            EXPECT_TRUE(Coop::SetRevuzadaHostPlacementHeader(value));
            (void)Coop::GetRevuzadaHostPlacementHeader();
            // i has already been counted up here. Since 7 and 5 share no factor, the clears fall
            // after different areas over time.
            if (i % 7 == 0) {
                Coop::ClearRevuzadaHostPlacementHeader();
            }
            Coop::NoteSummonSearchPosted();
        }
    });
    const u64 prepared = world->Allocate(0x20);
    for (int i = 0; i < 10'000; ++i) {
        // The steps are called directly, in the order of a frame, which gives many more rounds
        // than going through the hooked site.
        Coop::RefreshRevuzadaLocalPlacement();
        Coop::ApplyPreMatchCrossMapGuestWarp();
        Coop::ApplyDeferredSummonReload();
        Coop::ResumePreMatchCrossMapResponder();
        // The rewrite below may have put the host placement here in the last round, so the other
        // map is written again.
        world->Put(prepared + 4, Placement(kThere, 0, 0, 0, 0, 0));
        // A register snapshot made by hand; rsi is the one register filled in, as in HostHook.
        Core::GuestRegisterSnapshot s{};
        s.rsi = prepared;
        Coop::ApplyCrossMapSummonHostPlacement(&s);
        (void)Coop::LastSummonSearchPost();
    }
    // Must be set before the join, or the loop in the thread would not end.
    done = true;
    http.join();
    // The host store ends up valid in spite of the other thread's clears, because those concern
    // the received placement only.
    EXPECT_TRUE(Coop::GetRevuzadaHostPlacementHeader().has_value());
}

// ---- the hooked per-frame routine ------------------------------------------

TEST_F(Join, PerFrameStepsRunWarpThenReloadThenResponder) {
    BeGuest();
    Receive(Placement(kThere, 40, 50, 60, 1.5f, 3));
    // Marks armed on this map: the warp waits for the reload, which the
    // reload step after it starts in the same frame.
    Coop::pending_summon_reload_map = kHere;
    // Both marks name the map the player is on, so the reload step can act at once without waiting
    // for an arrival.
    Coop::pending_summon_reload_state_map = kHere;
    Frame();
    EXPECT_EQ(Coop::pre_match_guest_warp.result, "summon_reload_pending");
    EXPECT_EQ(Coop::deferred_summon_reload.result, "applied");
    EXPECT_EQ(fake->Names(), (std::vector<std::string>{"reload"}));
    // The next frame warps; the responder resume, armed by it, runs after it
    // in the same frame and waits for the map.
    fake->calls.clear();
    Frame();
    EXPECT_EQ(Coop::pre_match_guest_warp.result, "applied");
    EXPECT_EQ(Coop::deferred_summon_reload.result, "not_pending");
    EXPECT_EQ(Coop::responder_resume.result, "waiting_for_target_map");
    EXPECT_EQ(fake->Names(), (std::vector<std::string>{"position", "rotation", "map", "warp", "select",
                                                       "transition"}));
    // The map is still kHere and the placement still names kThere, so it is this bit that stops
    // the next frame from warping again.
    EXPECT_TRUE(Coop::revuzada_received_host_placement_consumed);
    fake->calls.clear();
    Frame();
    EXPECT_EQ(Coop::pre_match_guest_warp.result, "placement_consumed");
    EXPECT_TRUE(fake->calls.empty());
}

TEST_F(Join, TheDescriptorStepTakesItsMarkOnce) {
    // The player is already on the target map; what the step still waits for is the stage
    // descriptor of that map.
    OnMap(1);
    Coop::pending_summon_reload_map = kThere;
    Coop::pending_summon_reload_state_map = kThere;
    // A descriptor of another map must leave the marks as they are.
    DescriptorHook(Descriptor(kHere));
    EXPECT_EQ(Coop::summon_reload_state.result, "waiting_for_target_descriptor");
    // The step counts as done only when the phase ends at 3. Staying at 2 after both the reload
    // and the setter is the failure case.
    fake->phase_after_reload = 2;
    fake->phase_after_setter = 2;
    DescriptorHook(Descriptor(kThere));
    EXPECT_EQ(Coop::summon_reload_state.result, "state_transition_failed");
    EXPECT_EQ(Coop::pending_summon_reload_map.load(), kThere) << "marks put back";
    // With the marks kept, the next descriptor of this map tries again, which the second half
    // relies on.
    EXPECT_EQ(Coop::pending_summon_reload_state_map.load(), kThere);
    fake->phase_after_setter = 3;
    // Drops the calls of the failed attempt, so the lists and counts below cover the second one
    // only.
    fake->calls.clear();
    // The received placement of that map is written again and handed to the
    // three setters of the warp routines (no warp, select or transition).
    const SummonPlacementDescriptor there = Placement(kThere, 40, 50, 60, 1.5f, 3);
    Receive(there);
    DescriptorHook(Descriptor(kThere));
    EXPECT_EQ(Coop::summon_reload_state.result, "applied");
    EXPECT_EQ(fake->Names(), (std::vector<std::string>{"reload", "setter", "position", "rotation", "map"}));
    // The setter is given the game's reload state object.
    EXPECT_EQ(fake->calls[1].argument, fake->reload_state());
    EXPECT_TRUE(Coop::summon_reload_state.placement_refreshed);
    EXPECT_EQ(Coop::summon_reload_state.state_before, 2);
    EXPECT_EQ(Coop::summon_reload_state.state_after, 3);
    ExpectTransported(there);
    EXPECT_EQ(Coop::pending_summon_reload_map.load(), 0u);
    // The mark was taken by the attempt that succeeded, so the same descriptor now finds nothing
    // to do.
    DescriptorHook(Descriptor(kThere));
    EXPECT_EQ(Coop::summon_reload_state.result, "not_pending");
    // The per-frame reload step shares the mark with the descriptor step, so it must not reload a
    // second time either.
    Frame();
    EXPECT_EQ(Coop::deferred_summon_reload.result, "not_pending");
    EXPECT_EQ(fake->Count("reload"), 1u) << "one reload per arming";
}

TEST_F(Join, TheResponderResumeRingsAtMostTwice) {
    BeGuest();
    // Area 7 is where SetUp puts the player, so after the arrival both map and area agree with the
    // placement.
    const SummonPlacementDescriptor there = Placement(kThere, 40, 50, 60, 1.5f, 7);
    Receive(there);
    Frame();
    ASSERT_EQ(Coop::pre_match_guest_warp.result, "applied");
    OnMap(1); // arrived
    fake->calls.clear();
    // Nineteen ready frames still wait; the twentieth, just after the loop, sends the effect.
    for (int i = 1; i < 20; ++i) {
        Frame();
        EXPECT_EQ(Coop::responder_resume.result, "waiting_for_destination_stability");
    }
    Frame();
    EXPECT_EQ(Coop::responder_resume.result, "native_dispatched");
    EXPECT_EQ(fake->calls, (std::vector<CoopGame::JoinCall>{{"add effect", world->local(), 9005}}));
    // One nanosecond short of 15 seconds the step still waits. The limit counts as reached at
    // exactly 15 seconds.
    fake_ns += 15'000'000'000 - 1;
    Frame();
    EXPECT_EQ(Coop::responder_resume.result, "waiting_for_effect");
    fake_ns += 1;
    Frame();
    EXPECT_EQ(Coop::responder_resume.result, "waiting_for_destination_stability");
    // The frame that gives up on the first attempt is already the first ready one of the new
    // count.
    EXPECT_EQ(Coop::responder_resume.ready_observations, 1u);
    // An unready frame starts the count again.
    world->Put<u8>(global() + 0x1520, 1);
    // The pending forced warp makes this frame unready, so the one observation collected so far is
    // lost.
    Frame();
    EXPECT_EQ(Coop::responder_resume.result, "waiting_for_stage_transition");
    world->Put<u8>(global() + 0x1520, 0);
    // After the break the full twenty frames are needed again: nineteen here send nothing, the
    // next one does.
    for (int i = 0; i < 19; ++i) {
        Frame();
    }
    EXPECT_EQ(fake->Count("add effect"), 1u);
    Frame();
    EXPECT_EQ(Coop::responder_resume.result, "native_dispatched");
    EXPECT_EQ(fake->Count("add effect"), 2u);
    fake_ns += 15'000'000'000;
    // Twice the stability count, so a third attempt would have had time to happen. The timeout is
    // final for sending.
    for (int i = 0; i < 40; ++i) {
        Frame();
        EXPECT_EQ(Coop::responder_resume.result, "effect_timeout");
    }
    EXPECT_EQ(fake->Count("add effect"), 2u);
    // The bell on the player completes the resume.
    world->AddEffect(world->local(), 9005);
    // An effect that shows up after the timeout still ends the resume, and map 0 marks that
    // nothing is pending.
    Frame();
    EXPECT_EQ(Coop::responder_resume.result, "completed");
    EXPECT_EQ(Coop::pending_responder_resume.map, 0u);
}

TEST_F(Join, APlayerOfAForeignClassStartsNoSearch) {
    EXPECT_TRUE(Coop::StartPlayerSummonSearch(world->local(), 9000));
    EXPECT_EQ(fake->calls, (std::vector<CoopGame::JoinCall>{{"add effect", world->local(), 9000}}));
    fake->calls.clear();
    // The second character's class table holds no add-effect in the slot.
    EXPECT_FALSE(Coop::StartPlayerSummonSearch(world->characters().at(1), 9005));
    // A null player is refused rather than followed.
    EXPECT_FALSE(Coop::StartPlayerSummonSearch(0, 9005));
    EXPECT_TRUE(fake->calls.empty());

    // Through the per-frame routine: the responder resume of an arrived guest
    // whose class table holds another function in the slot is refused.
    BeGuest();
    Receive(Placement(kThere, 40, 50, 60, 1.5f, 7));
    Frame();
    ASSERT_EQ(Coop::pre_match_guest_warp.result, "applied");
    OnMap(1);
    // The slot still holds an address inside the image, only of another function, so the check
    // must compare the function itself. Done after the warp and the arrival, so that only the
    // resume meets it.
    CoopGame::SetGlobal(*game, Core::Quillmoor::CharacterVtables[0] + 0x3F0, game->base() + 0x18C6DC0);
    fake->calls.clear();
    ::testing::internal::CaptureStderr();
    // Twenty frames are just what the stability count needs, so the attempt is made on the last
    // one.
    for (int i = 0; i < 20; ++i) {
        Frame();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Coop::responder_resume.result, "native_rejected");
    // The refusal counts as an attempt even though no native call was made.
    EXPECT_EQ(Coop::responder_resume.attempts, 1u);
    EXPECT_TRUE(fake->calls.empty());
    // With warnings switched off nothing is written, so the text can be checked only at this
    // level.
    if (Common::Log::ShouldLog(Common::Log::Level::Warning)) {
        EXPECT_NE(log.find(fmt::format("Quillmoor summon search skipped: player {:#x} has no 01.09 add-effect virtual",
                                       world->local())),
                  std::string::npos)
            << log;
    }
}

} // namespace join_test
} // namespace

namespace {
namespace join_test {

TEST_F(Join, TheCaptureCopiesTheOutcomesAndTheLeaveRoomTrace) {
    const QmTest::TempDir dir;
    const auto capture = dir / "capture.jsonl";
    ASSERT_TRUE(Coop::OpenCapture(capture.string()));
    BeGuest();
    Receive(Placement(kThere, 40, 50, 60, 1.5f, 3));
    GuestHook(SummonedClient());
    // Overwrites the mark armed by the handoff, so the value on the leave-room line can be told
    // from the handoff's 0xc020000.
    Coop::pending_summon_reload_state_map = 0x0D030000;
    // The return address lies 0x1234 into the image, which must come out as caller_offset 0x1234.
    Core::Quillmoor::TraceMatching2LeaveRoom(game->base() + 0x1234, 77);
    // Closed before anything reads it, so that all lines are in the file.
    Coop::CloseCapture();
    // Python's json module reads every line; the handoff line holds what the
    // hook did, the leave-room line its keys in order.
    const char* script = R"(
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
handoff = [l for l in lines if l.get("site") == "CSMultiPlayerIns.CrossMapGuestHandoff"][0]
h = handoff["cross_map_guest_handoff"]
print(h["result"], h["received_map"], h["summon_reload_armed"], "responder_resume" in handoff)
leave = [l for l in lines if l.get("type") == "matching2_leave_room"][0]
print(",".join(leave.keys()))
print(leave["caller_offset"], leave["room_id"], leave["reload_phase"], leave["pending_state_map"])
)";
    // The path is passed as an argument, so nothing in it needs quoting in the script. A line that
    // is not valid JSON ends Python with an error, shown through python.err.
    const auto python = QmTest::RunProcess({"/usr/bin/python3", "-c", script, capture.string()});
    EXPECT_EQ(python.exit_code, 0) << python.err;
    // Python keeps JSON keys in the order read, so the joined key list checks the order written as
    // well as the names. The False says the handoff line has no responder_resume member.
    EXPECT_EQ(python.out, "applied 0xc020000 True False\n"
                          "type,seq,time_ms,return_address,caller_offset,room_id,reload_state,reload_phase,"
                          "global_state,current_map,requested_map,pending_reload_map,pending_state_map\n"
                          "0x1234 77 0 0xd030000\n");
}

} // namespace join_test
} // namespace

namespace {
namespace join_test {

TEST_F(Join, TheGamesLeaveRoomCallReachesTheCapture) {
    namespace Matching = Libraries::Np::NpMatching2;
    const QmTest::TempDir dir;
    const auto capture = dir / "capture.jsonl";
    ASSERT_TRUE(Coop::OpenCapture(capture.string()));
    std::array<u64, 6> init{};
    init[4] = 0x28;
    ASSERT_EQ(Matching::sceNpMatching2Initialize(init.data()), 0);
    // The room id is the first word of the request; 91 is looked for in the trace below.
    const std::array<u64, 2> leave{91, 0};
    u32 request_id = 0;
    // No such context: the request is refused, but the call is on the trace.
    EXPECT_NE(Matching::sceNpMatching2LeaveRoom(1, leave.data(), nullptr, &request_id), 0);
    // Ends the library again, so the tests that follow do not find it initialized.
    Matching::sceNpMatching2Terminate();
    Coop::CloseCapture();
    const std::string text = QmTest::ReadFile(capture);
    EXPECT_NE(text.find("\"type\":\"matching2_leave_room\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"room_id\":91"), std::string::npos) << text;
}

TEST_F(Join, TheSummonRouteUsesThePlacementOfTheCoopLayer) {
    // The install handed the HTTP library's placement functions over.
    Frame();
    // These calls go through the HTTP library's names, not Coop's, so they answer only if the
    // install connected the two.
    EXPECT_EQ(Core::Quillmoor::GetRevuzadaHostPlacementHeader(),
              "1,0b010000,3f800000,40000000,40400000,3f000000,7");
    // The fixture starts as host, so the placement is stored as sent.
    EXPECT_TRUE(Core::Quillmoor::SetRevuzadaHostPlacementHeader("1,0c020000,42c80000,0,0,0,3"));
    EXPECT_TRUE(Same(Coop::revuzada_received_host_placement.descriptor, Placement(kThere, 100.0f, 0, 0, 0, 3)));
    // The trailing comma makes an empty eighth field, and the refusal must come back through the
    // handed-over function.
    EXPECT_FALSE(Core::Quillmoor::SetRevuzadaHostPlacementHeader("1,0c020000,42c80000,0,0,0,3,"));
    Core::Quillmoor::ClearRevuzadaHostPlacementHeader();
    EXPECT_FALSE(Coop::revuzada_received_host_placement.valid);
    EXPECT_FALSE(Coop::LastSummonSearchPost().has_value());
    Core::Quillmoor::NoteSummonSearchPosted();
    // The post is stamped by the fake clock, so it equals fake_ns exactly.
    EXPECT_EQ(Coop::LastSummonSearchPost(), Core::Quillmoor::SteadyTime{std::chrono::nanoseconds(fake_ns)});
    Core::Quillmoor::NoteSummonDelivered();
    EXPECT_TRUE(Coop::TakeSummonDelivered());
    // Taking the delivery clears it, so one delivery is reported once.
    EXPECT_FALSE(Coop::TakeSummonDelivered());
}

} // namespace join_test
} // namespace

namespace {
namespace join_test {

TEST_F(Join, AReceivedPlacementIsSpentOnlyAfterAGuestSessionWasSeen) {
    BeGuest();
    // The placement is on the player's current map, so the join needs no warp and the lifetime of
    // the placement can be watched alone.
    Receive(Placement(kHere, 4, 5, 6, 0.25f, 7));
    Frame();
    EXPECT_EQ(Coop::pre_match_guest_warp.result, "destination_reached") << "already where it joins";
    EXPECT_TRUE(fake->calls.empty());
    EXPECT_EQ(Coop::pending_responder_resume.map, 0u) << "no responder resume without a warp";
    EXPECT_TRUE(Coop::revuzada_received_host_placement.valid) << "idle, but no guest session seen yet";
    // A guest session now shows in the matching object; the next frame notes it in the life bit,
    // without which an idle state does not spend the placement.
    world->Put<std::int32_t>(world->matching() + 0x124, 6);
    Frame();
    EXPECT_TRUE(Coop::revuzada_received_host_placement_life);
    // Still in a session's matching: not spent.
    world->Put<std::int32_t>(world->matching() + 0x124, 0);
    // The state word is back at 0 but this word is not, and both must be clear before the session
    // counts as over.
    world->Put<u64>(world->matching() + 0x18, 0x1234);
    Frame();
    EXPECT_TRUE(Coop::revuzada_received_host_placement.valid);
    world->Put<u64>(world->matching() + 0x18, 0);
    ::testing::internal::CaptureStderr();
    Frame();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The warp step finds nothing already in this frame, so the placement was dropped before it
    // looked.
    EXPECT_EQ(Coop::pre_match_guest_warp.result, "no_placement");
    EXPECT_FALSE(Coop::revuzada_received_host_placement.valid);
    // The life bit goes too, so the next placement has to see a guest session of its own before it
    // can be spent.
    EXPECT_FALSE(Coop::revuzada_received_host_placement_life);
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        EXPECT_NE(log.find("Quillmoor party: the join's placement on map 0xb010000 is spent"), std::string::npos)
            << log;
    }
}

} // namespace join_test
} // namespace
