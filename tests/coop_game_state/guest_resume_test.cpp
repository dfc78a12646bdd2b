// Guest resume and the guest lamp trip through the production tick: the
// per-frame routine that the co-op install hooked runs the players-on-this-map
// driver, whose steps keep the guest's place in the slot's resume file of a
// temporary user folder and put the guest back after a load.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/fs/path_util.h"
#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_resume.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/coop_types.h"
#include "model/rules/lamps.h"
#include "model/rules/party_controller.h"
#include "model/rules/resume_point.h"
#include "support/temp_dir.h"

namespace {
namespace guest_resume_test {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::ResumePoint;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::kFirstMap;
using CoopInstallTest::Occurrences;
using u64 = std::uint64_t;
using s32 = std::int32_t;

constexpr u64 kStageTransition = 0x13CDE30;
constexpr u64 kLampLookup = 0x154AFC0;
constexpr u64 kAnimationRequest = 0x132E290;
constexpr std::uint32_t kOtherMap = 0x0B010000;
constexpr s32 kOwnLamp = 20;
constexpr std::int64_t kFrameMs = 16;

// Filled by ResumeWarp, which gets no pointer to the running test, so the state is global and
// SetUp clears it before each test.
std::array<float, 4> placed{};
int placements = 0;

// Installed in the warp slot of the character vtables. It copies the four floats at once because
// the pointer is only known to be good during the call, and counts calls so that a test can demand
// exactly one move.
void QM_GAME_CALL ResumeWarp(u64, const float* position, const float*, s32) {
    ++placements;
    std::memcpy(placed.data(), position, 16);
}
void QM_GAME_CALL ResumeSetPosition(u64, const float*) {}
void QM_GAME_CALL ResumeFinish(u64, s32) {}
// Writes both output vectors and reports success for every lamp, at one fixed place. The line goes
// to stderr, where the production messages are captured too, so its position in the log shows when
// the lookup happened.
bool QM_GAME_CALL ResumeLampLookup(u64, float* position, float* rotation, s32 lamp) {
    std::fprintf(stderr, "[lamp lookup %d]\n", lamp);
    const float at[4] = {10.0f, 2.0f, -3.0f, 1.0f};
    const float turn[4] = {0.0f, 0.5f, 0.0f, 0.0f};
    std::memcpy(position, at, 16);
    std::memcpy(rotation, turn, 16);
    return true;
}
void QM_GAME_CALL ResumeAnimation(u64 zero, s32 entity, s32 animation) {
    std::fprintf(stderr, "[animation %llu %d %d]\n", static_cast<unsigned long long>(zero), entity, animation);
}

/// Drops the calling thread's right to pass over file permissions (root's
/// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH) while it lives, so that a folder
/// without write permission refuses this thread's writes as it refuses a
/// user's. The game's tick runs on this thread.
class WithoutFileOverride {
public:
    // Capability version 3 needs two data elements, and a pid of 0 means the calling thread. Both
    // capabilities have numbers below 32, so only element 0 changes. Only the effective set is
    // cleared: the permitted set keeps the bits, which is what lets the destructor raise them
    // again. If either call fails, dropped_ stays false and nothing is restored.
    WithoutFileOverride() {
        if (::syscall(SYS_capget, &header_, kept_) != 0) {
            return;
        }
        __user_cap_data_struct dropped[2] = {kept_[0], kept_[1]};
        dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }
    ~WithoutFileOverride() {
        if (dropped_) {
            ::syscall(SYS_capset, &header_, kept_);
        }
    }
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct kept_[2]{};
    bool dropped_ = false;
};

class GuestResume : public InstalledGame {
protected:
    // Turns the installed game into a guest in save slot 0 with its own temporary user folder. The
    // base SetUp must run first, since the game, the world and the party controller are all used
    // here.
    void SetUp() override {
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        Coop::party_controller->waiting = false;
        Coop::party_controller->mode = static_cast<std::uint32_t>(Core::Quillmoor::PartyRole::Guest);
        Coop::character_slot = 0;
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        placed = {};
        placements = 0;
        // Every character vtable gets the stub, so the warp is caught whichever of them the local
        // player's object carries.
        for (const u64 vtable : Core::Quillmoor::CharacterVtables) {
            CoopGame::SetGlobal(*game, vtable + Coop::kWarpSlot, reinterpret_cast<u64>(&ResumeWarp));
        }
        CoopGame::WriteRoutineStub(*game, Coop::kSetPositionRoutine, reinterpret_cast<const void*>(&ResumeSetPosition));
        CoopGame::WriteRoutineStub(*game, Coop::kFinishPlacementRoutine, reinterpret_cast<const void*>(&ResumeFinish));
        CoopGame::WriteRoutineStub(*game, kLampLookup, reinterpret_cast<const void*>(&ResumeLampLookup));
        CoopGame::WriteRoutineStub(*game, kAnimationRequest, reinterpret_cast<const void*>(&ResumeAnimation));
        world->Put<s32>(world->global() + 0x1528, kOwnLamp);
        MoveTo({0.0f, 0.0f, 0.0f});
    }

    // Moves the local player by writing the position in its physics record, reached through two
    // pointers, without calling a game routine. The placements counter therefore rises only for
    // moves made by the code under test.
    void MoveTo(const std::array<float, 3>& at) {
        const u64 physics = world->Get<u64>(world->Get<u64>(world->local() + 0x3B0) + 0x68);
        world->Put(physics + 0x1E0, at);
    }
    void Loading(bool on) { world->Put<std::uint8_t>(world->global() + 0x8, on ? 1 : 0); }
    std::filesystem::path File(s32 slot = 0) const { return Coop::ResumeFile(slot); }
    void WriteResume(const ResumePoint& point, s32 slot = 0) {
        QmTest::WriteFile(File(slot), Core::Quillmoor::EncodeResumePoint(point) + "\n");
    }
    // A slot without a file reads as "(none)", which no encoded point equals, so
    // FramesUntilRewritten also notices a file that appears or is deleted.
    std::string Resume(s32 slot = 0) const {
        return std::filesystem::exists(File(slot)) ? QmTest::ReadFile(File(slot)) : std::string("(none)");
    }
    static std::string Line(const ResumePoint& point) { return Core::Quillmoor::EncodeResumePoint(point) + "\n"; }
    /// Frames until the resume file differs from `before`; the ms it took,
    /// none within `most_ms`.
    std::optional<std::int64_t> FramesUntilRewritten(const std::string& before, std::int64_t most_ms) {
        // The answer includes the frame that made the change, hence the added kFrameMs. The bound
        // is tested before the frame, so the last one may end just past most_ms: 5100 allows 319
        // frames, which is 5104 ms.
        for (std::int64_t waited = 0; waited <= most_ms; waited += kFrameMs) {
            Frames(1, kFrameMs);
            if (Resume() != before) {
                return waited + kFrameMs;
            }
        }
        return std::nullopt;
    }
    /// Frames for a stable guest to decide and keep its first place (3.2 s).
    std::string Settle() { return Frames(200, kFrameMs); }

    QmTest::TempDir user;
};

TEST_F(GuestResume, AGuestSentHomeOnceResumesAtItsSavedPoint) {
    SetSessionType(6);
    MoveTo({20.0f, 0.0f, 0.0f});
    Settle();
    ASSERT_EQ(Resume(), Line({kFirstMap, 20.0f, 0.0f, 0.0f, 0})) << "the place is kept while in the session";

    // The game ends the session and loads the guest's own world.
    SetSessionType(0);
    // The guest counts as sent home when it loads while out of the session. The message must come
    // once although the load lasts 100 frames, and the placement waits until the load is over.
    Loading(true);
    std::string log = Frames(100, kFrameMs);
    EXPECT_EQ(Occurrences(log, "Quillmoor party: guest sent home; it will resume at its last point"), 1) << log;

    Loading(false);
    // After the load the player stands 20 m from the saved point, so only the resume can bring it
    // back there. The saved line holds three coordinates; the fourth component of 1 is added for
    // the warp.
    MoveTo({0.0f, 0.0f, 0.0f});
    log = Frames(200, kFrameMs);
    EXPECT_EQ(Occurrences(log, "Quillmoor party: guest resumed at (20, 0, 0) on map 0xa000000"), 1) << log;
    EXPECT_EQ(placements, 1);
    EXPECT_EQ(placed, (std::array<float, 4>{20.0f, 0.0f, 0.0f, 1.0f}));
}

TEST_F(GuestResume, ALoadOfAPartyTripIsNotSentHomeUntilTheTripIsNinetySecondsOld) {
    SetSessionType(6);
    Frames(2);
    ::testing::internal::CaptureStderr();
    // Calls the hooked stage transition, which marks the start of a party trip. The load that
    // follows then belongs to the trip, not to the end of the session.
    CoopGame::CallSite(game->base() + kStageTransition);
    const std::string trip = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(trip.find("Quillmoor party trip started"), std::string::npos) << trip;
    SetSessionType(0);
    Loading(true);
    std::string log = Frames(100, kFrameMs);
    EXPECT_EQ(Occurrences(log, "guest sent home"), 0) << log;
    // The clock jumps without frames in between, which takes the trip past 90 s while the same
    // load still runs. From then on the trip no longer explains the load, and the guest counts as
    // sent home.
    clock->Advance(90'000);
    log = Frames(2, kFrameMs);
    EXPECT_EQ(Occurrences(log, "guest sent home"), 1) << log;
}

TEST_F(GuestResume, AFileOfFarMoreProgressIsAnotherCharactersOutOfTheSession) {
    struct Case {
        s32 slot;
        s32 set_flags;
        bool other_character;
    };
    // 250 + max(400 / 4, 20) < 400; 300 + 100 is not.
    const Case cases[] = {{0, 250, true}, {1, 300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set_flags);
        CoopGame::FakeFlagManager flags(*game, *world, 1000, 128, {{50, {std::vector<std::uint8_t>(128)}}});
        for (s32 i = 0; i < c.set_flags; ++i) {
            flags.Set(50'000 + i, true);
        }
        ASSERT_EQ(Coop::CountSetFlags(), std::optional<std::uint32_t>(c.set_flags));
        Coop::character_slot = c.slot;
        WriteResume({kFirstMap, 20.0f, 0.0f, 0.0f, 400}, c.slot);
        MoveTo({0.0f, 0.0f, 0.0f});
        const std::string log = Settle();
        if (c.other_character) {
            // Deleted; the guest's own place since then is kept in its stead.
            EXPECT_EQ(Resume(c.slot), Line({kFirstMap, 0.0f, 0.0f, 0.0f, c.set_flags}));
            EXPECT_EQ(Occurrences(log, fmt::format("Quillmoor party: another character in save slot {}; no resume",
                                                   c.slot)),
                      1)
                << log;
            EXPECT_EQ(Occurrences(log, "guest resumed at"), 0) << log;
        } else {
            EXPECT_EQ(Occurrences(log, "Quillmoor party: guest resumed at (20, 0, 0) on map 0xa000000"), 1) << log;
        }
    }
}

TEST_F(GuestResume, TheKeptPointIsRewrittenAfterFiveMetresOrAnotherMapAtMostEveryFiveSeconds) {
    SetSessionType(6);
    MoveTo({20.0f, 0.0f, 0.0f});
    Settle();
    const std::string first = Resume();
    ASSERT_EQ(first, Line({kFirstMap, 20.0f, 0.0f, 0.0f, 0}));

    // 11 s is more than two of the five-second write periods, so the file stays unchanged because
    // of the distance and not because the period has yet to pass.
    MoveTo({24.0f, 0.0f, 0.0f});
    EXPECT_EQ(FramesUntilRewritten(first, 11'000), std::nullopt) << "4 m from the kept point";

    MoveTo({26.0f, 0.0f, 0.0f});
    // The distance is taken from the kept point at 20, not from the last position at 24: 6 m
    // counts although the last move was only 2 m.
    const std::optional<std::int64_t> moved = FramesUntilRewritten(first, 5'100);
    ASSERT_TRUE(moved.has_value()) << "6 m from the kept point";
    const std::string second = Resume();
    EXPECT_EQ(second, Line({kFirstMap, 26.0f, 0.0f, 0.0f, 0}));

    // Moved on at once: not before the next five seconds.
    MoveTo({40.0f, 0.0f, 0.0f});
    const std::optional<std::int64_t> again = FramesUntilRewritten(second, 6'000);
    ASSERT_TRUE(again.has_value());
    // In frames of 16 ms, the first one at or after 5000 ms is the 313th, at 5008 ms. The bounds
    // leave a little room on both sides of it.
    EXPECT_GE(*again, 4'990);
    EXPECT_LE(*again, 5'100);

    world->SetMaps({kOtherMap}, 0);
    const std::string third = Resume();
    ASSERT_TRUE(FramesUntilRewritten(third, 5'100).has_value()) << "another map";
    EXPECT_EQ(Resume(), Line({kOtherMap, 40.0f, 0.0f, 0.0f, 0}));
}

TEST_F(GuestResume, OutOfTheSessionTheKeptPointFollowsAFarLowerFlagCount) {
    CoopGame::FakeFlagManager flags(*game, *world, 1000, 128, {{50, {std::vector<std::uint8_t>(128)}}});
    for (s32 i = 0; i < 400; ++i) {
        flags.Set(50'000 + i, true);
    }
    Settle();
    const std::string first = Resume();
    ASSERT_EQ(first, Line({kFirstMap, 0.0f, 0.0f, 0.0f, 400}));
    // Clearing 100 flags leaves 300, and 300 + 400 / 4 is 400, not below the kept 400. At 250 the
    // sum is 350, and the file is rewritten with the lower count. The player never moves, so
    // distance plays no part.
    for (s32 i = 300; i < 400; ++i) {
        flags.Set(50'000 + i, false);
    }
    EXPECT_EQ(FramesUntilRewritten(first, 6'000), std::nullopt) << "300 is not far below 400";
    for (s32 i = 250; i < 300; ++i) {
        flags.Set(50'000 + i, false);
    }
    ASSERT_TRUE(FramesUntilRewritten(first, 5'100).has_value());
    EXPECT_EQ(Resume(), Line({kFirstMap, 0.0f, 0.0f, 0.0f, 250}));
}

TEST_F(GuestResume, AReadOnlySlotFolderKeepsThePointUnsavedAndRetries) {
    const ResumePoint old{kFirstMap, 5.0f, 6.0f, 7.0f, 0};
    WriteResume(old);
    const std::string before = Resume();
    SetSessionType(6);
    MoveTo({20.0f, 0.0f, 0.0f});
    const std::string failed = fmt::format("could not write {}", File().string());
    {
        std::filesystem::permissions(user.path(), std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::owner_exec);
        // Taking write permission from the folder does not stop a process run as root, so the
        // capability has to go as well. The object ends with this block, which gives the right
        // back before the retry that must succeed.
        const WithoutFileOverride no_override;
        ASSERT_EQ(std::fopen((user.path() / "probe").c_str(), "w"), nullptr) << "the folder takes writes";
        // 520 frames are 8.32 s: the first attempt falls within Settle and the retry 5 s later,
        // while a third would need more than 10 s.
        const std::string log = Settle() + Frames(320, kFrameMs);
        EXPECT_EQ(Occurrences(log, failed), 2) << "tried again 5 s later\n" << log;
        EXPECT_EQ(Resume(), before) << "the old file stays whole";
    }
    std::filesystem::permissions(user.path(), std::filesystem::perms::owner_all);
    // 5.12 s covers one more retry period. The point was kept in memory through the failures, so
    // it is saved now although the player has not moved since.
    const std::string log = Frames(320, kFrameMs);
    EXPECT_EQ(Occurrences(log, failed), 0) << log;
    EXPECT_EQ(Resume(), Line({kFirstMap, 20.0f, 0.0f, 0.0f, 0}));
}

TEST_F(GuestResume, BadOwnFilesAndBadServicePlacesAreNoPoint) {
    struct Case {
        const char* what;
        std::string file;
        std::optional<ResumePoint> service;
    };
    static std::optional<ResumePoint> service_place;
    Coop::team_resume_seams.take_server_resume_point = [] { return service_place; };
    const float inf = std::numeric_limits<float>::infinity();
    // 167772160 is 0x0A000000, the first map, so the lines that start with it fail for the named
    // reason and not for their map. An empty file field means that no file is written for that
    // slot.
    const Case cases[] = {
        {"a missing file", "", std::nullopt},
        {"a cut line", "167772160 20 0", std::nullopt},
        {"a malformed line", "167772160 20 zero 0 0\n", std::nullopt},
        {"a coordinate that is not finite", "167772160 20 nan 0 0\n", std::nullopt},
        {"map 0xFFFFFFFF", "4294967295 20 0 0 0\n", std::nullopt},
        {"the service's place on map 0", "", ResumePoint{0, 20.0f, 0.0f, 0.0f, 0}},
        {"the service's place off every axis", "", ResumePoint{kFirstMap, inf, 0.0f, 0.0f, 0}},
    };
    s32 slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Coop::character_slot = slot;
        if (!c.file.empty()) {
            QmTest::WriteFile(File(slot), c.file);
        }
        service_place = c.service;
        SetSessionType(c.service ? 6 : 0);
        const std::string log = Settle();
        EXPECT_EQ(Occurrences(log, "guest resumed"), 0) << log;
        EXPECT_EQ(Occurrences(log, "travelling to"), 0) << log;
        EXPECT_EQ(placements, 0);
        ++slot;
    }
    Coop::team_resume_seams.take_server_resume_point = nullptr;
}

struct TeamLoad {
    bool due = true;
    int ended = 0;
};
// Global because the seams are lambdas without captures. The end_team_resume seam clears due as
// well as counting, so a load that has been decided is no longer reported as due.
TeamLoad team_load;

TEST_F(GuestResume, ATeamLoadWaitsForTheSessionAndTheHostsPlace) {
    struct Case {
        const char* what;
        s32 slot;
        bool in_session;
        bool host_known;
        std::int64_t no_decision_by_ms;
        std::int64_t decided_by_ms;
        const char* place_line;
        const char* resumed_line;
    };
    // Each case has a time up to which nothing may be decided and one by which it must be: about
    // 60 s when the guest is in no session, about 23 s when it is in one but the host's place
    // stays unknown. The places differ, x = 30 for the host and x = 20 in the guest's file, so the
    // log tells which was used.
    const Case cases[] = {
        {"no session, the host's place known", 0, false, true, 59'500, 60'500,
         "Quillmoor party: team load: the host's place is map 0xa000000 (30, 0, 0)",
         "Quillmoor party: guest resumed at (30, 0, 0) on map 0xa000000"},
        {"in the session, the host's place not known", 1, true, false, 22'500, 23'500,
         "Quillmoor party: team load: the host's place is not known; the guest's own last place",
         "Quillmoor party: guest resumed at (20, 0, 0) on map 0xa000000"},
    };
    team_load = {};
    Coop::team_resume_seams.team_resume_due = [] { return team_load.due; };
    Coop::team_resume_seams.team_start_host = [] { return std::string("the host"); };
    Coop::team_resume_seams.end_team_resume = [] {
        ++team_load.ended;
        team_load.due = false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        team_load.due = true;
        team_load.ended = 0;
        {
            // The board is guarded by this mutex and emptied for each case, so the host's row from
            // the first cannot answer in the second. The row's member must equal the name that
            // team_start_host returns.
            const std::lock_guard lock(Coop::vitals_mutex);
            Coop::vitals_board.rows.clear();
            if (c.host_known) {
                Core::Quillmoor::MemberVitals host;
                host.member = "the host";
                host.map = kFirstMap;
                host.vital = Core::Quillmoor::Vital::Up;
                host.position = {30.0f, 0.0f, 0.0f};
                Coop::vitals_board.rows.push_back(host);
            }
        }
        Coop::character_slot = c.slot;
        WriteResume({kFirstMap, 20.0f, 0.0f, 0.0f, 0}, c.slot);
        SetSessionType(c.in_session ? 6 : 0);
        MoveTo({0.0f, 0.0f, 0.0f});
        constexpr std::int64_t kStep = 100;
        std::string log = Frames(static_cast<int>(c.no_decision_by_ms / kStep), kStep);
        EXPECT_EQ(Occurrences(log, "team load"), 0) << log;
        EXPECT_EQ(team_load.ended, 0);
        log = Frames(static_cast<int>((c.decided_by_ms - c.no_decision_by_ms) / kStep), kStep);
        EXPECT_EQ(Occurrences(log, c.place_line), 1) << log;
        EXPECT_EQ(Occurrences(log, c.resumed_line), 1) << log;
        EXPECT_EQ(team_load.ended, 1);
    }
    Coop::team_resume_seams = {};
}

TEST_F(GuestResume, AResumeTripThatNeverArrivesEndsAfterTwoMinutes) {
    WriteResume({kOtherMap, 5.0f, 5.0f, 5.0f, 0});
    std::string log = Settle();
    const s32 lamp = Core::Quillmoor::MapWarpPoint(kOtherMap);
    EXPECT_EQ(Occurrences(log, fmt::format("Quillmoor party: guest resumes on map 0xb010000; travelling to {}", lamp)),
              1)
        << log;
    EXPECT_EQ(Occurrences(log, fmt::format("Quillmoor party guest warps to {}", lamp)), 1) << "the trip starts";
    EXPECT_TRUE(Coop::guest_trip_in_flight);
    const char* warning = "Quillmoor party: the resume's trip to map 0xb010000 never arrived";
    // Frames run after the trip began count toward its two minutes, so its age here is 119 s plus
    // what was left of Settle. A noticeably longer Settle could push this first check past the
    // limit.
    clock->Advance(119'000);
    log = Frames(1, kFrameMs);
    EXPECT_EQ(Occurrences(log, warning), 0) << log;
    clock->Advance(1'000);
    log = Frames(20, kFrameMs);
    EXPECT_EQ(Occurrences(log, warning), 1) << log;
}

TEST_F(GuestResume, TheLampTripFixesUpTheArrivalThenTouchesTheLampThenTravels) {
    // All three times are set to now, so the steps fall due in the same frame and only the tick's
    // own order decides which runs first. The fix-up time is in nanoseconds, the other two in
    // milliseconds.
    Coop::guest_trip_point = kOwnLamp;
    Coop::guest_trip_planned.reset();
    Coop::guest_trip_fixup_at = Coop::SteadyNanoseconds();
    Coop::guest_lamp_touch_at = Coop::SteadyMilliseconds();
    Coop::guest_lamp_trip_at = Coop::SteadyMilliseconds();
    const std::string log = Frames(1, kFrameMs);
    const std::size_t fixup = log.find("Quillmoor party guest trip: position after arrival known=true (0, 0, 0) "
                                       "planned at the lamp=false");
    const std::size_t move = log.find(fmt::format("[lamp lookup {}]", kOwnLamp));
    const std::size_t touch = log.find("[animation 0 10000 101160]");
    const std::size_t trip = log.find(fmt::format("Quillmoor party guest warps to {}", kOwnLamp));
    // These are ASSERTs because npos is the largest value: a message that never came would
    // otherwise pass as being later than the one before it.
    ASSERT_NE(fixup, std::string::npos) << log;
    ASSERT_NE(move, std::string::npos) << "no planned lamp: moved to the respawn point\n" << log;
    ASSERT_NE(touch, std::string::npos) << log;
    ASSERT_NE(trip, std::string::npos) << log;
    EXPECT_LT(fixup, move);
    EXPECT_LT(move, touch);
    EXPECT_LT(touch, trip);
    EXPECT_FALSE(Coop::guest_trip_fixup_at || Coop::guest_lamp_touch_at || Coop::guest_lamp_trip_at);
    EXPECT_TRUE(Coop::guest_trip_in_flight);
}

TEST_F(GuestResume, AnArrivalAtThePlannedLampClearsTheSummonWarpByteWithoutAMove) {
    // The lamp is sqrt(1 + 1), about 1.41 m, from the player at the origin, and so within the 3 m
    // that count as arrived. The fix-up then only clears the byte and uses up the planned lamp.
    Coop::guest_trip_planned = Core::Quillmoor::LampPoint{kOwnLamp, kFirstMap, 1.0f, 0.0f, 1.0f, 0.0f};
    world->Put<std::uint8_t>(world->global() + 0x1520, 1);
    Coop::guest_trip_fixup_at = Coop::SteadyNanoseconds();
    const std::string log = Frames(1, kFrameMs);
    EXPECT_EQ(Occurrences(log, "[lamp lookup"), 0) << "within 3 m of the lamp\n" << log;
    EXPECT_EQ(Occurrences(log, "Quillmoor party guest trip: summon warp byte still set; cleared"), 1) << log;
    EXPECT_EQ(world->Get<std::uint8_t>(world->global() + 0x1520), 0);
    EXPECT_FALSE(Coop::guest_trip_planned);
}

} // namespace guest_resume_test
} // namespace
