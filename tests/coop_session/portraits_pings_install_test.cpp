// Party portraits and team pings on the synthetic game, over the co-op
// install: this player's face and outfit in its game-data record, the game's
// allocator and the status-page model's routines as stubs into fakes, the
// camera record, enemies in the world character manager and the game's ping
// sound routine. The portrait tick builds, reads back and destroys the
// off-screen model on the hand-driven clock, caches the captured face and
// loads it again per outfit; the pings step aims, locks on, follows enemies
// and plays the sound; the per-frame tick of the install runs both.

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/fake_service.h"
#include "coop_session/install_rig.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_pings_game.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_portraits.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/party/pings.h"
#include "model/party/portraits.h"
#include "model/rules/place_tracker.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace portraits_pings_install_test {

namespace Coop = Core::Quillmoor::Coop;
namespace Q = Core::Quillmoor;

// An offset from the game's base; the last test adds the base before it calls the routine.
constexpr std::uint64_t kPerFrameRoutine = 0x1872360;
constexpr std::uint64_t kAllocatorPlace = 0x5540418;
constexpr std::uint64_t kModelInit = 0x1DB1190;
constexpr std::uint64_t kModelSetup = 0x1DB1B90;
constexpr std::uint64_t kModelShow = 0x1DB1960;
constexpr std::uint64_t kModelOwner = 0x207B720;
constexpr std::uint32_t kMap = 0x0A000100;
// The sound routine's stub is written with these two byte runs. The model routines' stubs are
// written without them.
constexpr std::uint8_t kSoundPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56};
constexpr std::uint8_t kSoundUndo[] = {0x41, 0x5E, 0x41, 0x5F, 0x5D};

/// What the fakes of the game's routines were called with.
struct GameCalls {
    // Borrowed from the fixture. TearDown resets the whole struct before the world is destroyed,
    // so no stale pointer stays behind.
    CoopGame::SyntheticWorld* world = nullptr;
    std::uint64_t model_table = 0;
    std::uint64_t owner = 0;
    bool allocation_fails = false;
    // The names of the calls in the order they came, with the number passed where it matters, so
    // one comparison checks both order and arguments.
    std::vector<std::string> calls;
    std::uint64_t last_model = 0;
    std::uint64_t setup_record = 0;
    std::uint64_t sound_argument = 0;
    int sounds = 0;
};
// Global because the game code reaches the fakes through bare addresses and can hand them no
// context.
GameCalls g_calls;

// Notes the call before deciding, so failed attempts are counted too. Any size other than 0x8A0 or
// alignment other than 0x10 gets 0, which makes a wrong request look like a failed allocation.
std::uint64_t FakeAllocate(std::uint64_t, std::uint64_t size, std::uint64_t align) {
    g_calls.calls.push_back("allocate");
    if (g_calls.allocation_fails || size != 0x8A0 || align != 0x10) {
        return 0;
    }
    g_calls.last_model = g_calls.world->Allocate(0x8A0);
    return g_calls.last_model;
}
// Writes the routine table into the model's first word, as a constructor would. Without it the
// later destroy, which goes through that table, would not reach FakeDestroy.
void FakeInit(std::uint64_t model, std::uint32_t kind) {
    g_calls.calls.push_back("init " + std::to_string(kind));
    g_calls.world->Put<std::uint64_t>(model, g_calls.model_table);
}
void FakeSetup(std::uint64_t, std::uint64_t record) {
    g_calls.calls.push_back("setup");
    g_calls.setup_record = record;
}
void FakeShow(std::uint64_t, std::uint32_t one) {
    g_calls.calls.push_back("show " + std::to_string(one));
}
std::uint64_t FakeOwner(std::uint64_t) {
    g_calls.calls.push_back("owner");
    return g_calls.owner;
}
// A wrong model is noted under another name, so the exact list comparison in the capture test
// fails instead of passing on a call for the wrong object.
void FakeDestroy(std::uint64_t model) {
    g_calls.calls.push_back(model == g_calls.last_model ? "destroy" : "destroy other");
}
void FakeRelease(std::uint64_t owner, std::uint64_t model) {
    g_calls.calls.push_back(owner == g_calls.owner && model == g_calls.last_model ? "release" : "release other");
}
// A second argument other than 0 adds 100 instead of 1. Two correct calls give 2, while one
// correct and one wrong call give 101, so a single count checks the argument as well.
void FakeSound(std::uint64_t argument, std::uint32_t second) {
    g_calls.sound_argument = argument;
    g_calls.sounds += second == 0 ? 1 : 100;
}

// Four bytes per pixel with the fourth at 255, so the picture is opaque. The others vary by pixel
// and channel: byte 6 is channel 2 of pixel 1 and gets 13 + 142 = 155. A face cut from the wrong
// place or with swapped channels would then differ.
std::vector<std::uint8_t> DrawnModel() {
    std::vector<std::uint8_t> image(Q::kModelPictureWidth * Q::kModelPictureHeight * 4);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>((i / 4 * 13 + i % 4 * 71) % 251);
    }
    return image;
}

// Puts the co-op install on a mapped synthetic game, with this player's game data, an allocator
// and the model routines behind it. A test sets the look, then calls Tick, which moves the fake
// clock and runs the portrait code on the test's own thread. The model's state goes from 0 (none)
// to 1 (built), 2 (reading back) and 3 (stopped), then back to 0 once it is destroyed.
class PortraitsPingsInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        runtime_thread_attach_host("game");
        // An assertion here ends just this function, so a derived SetUp has to check for the
        // failure itself.
        ASSERT_TRUE(PrepareCoopInstall(app0.path(), game, clock));
        installed_log = InstallCoopCapturingLog(*game, app0.path());
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        world->SetMaps({kMap, kMap + 1}, 0);
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
        // The player's data is reached in two steps: the global holds the manager, and the manager
        // holds the data pointer at 0x8.
        const std::uint64_t manager = world->Allocate(0x20);
        CoopGame::SetGlobal(*game, Coop::kGameDataManagerPlace, manager);
        data = world->Allocate(0x1000);
        world->Put<std::uint64_t>(manager + 0x8, data);
        // A marker value. The capture test looks for it at 0x658 of the built model to see that
        // the byte was carried over.
        world->Put<std::uint8_t>(data + 0xCA, 0x5A);
        MakeModelRoutines();
        // The cache is on disk and outlasts a test. A portrait left there for the same face and
        // outfit would be loaded, and the first tick would not report a missing one.
        std::filesystem::remove_all(Coop::PortraitCacheFolder());
        Coop::ResetPortraitsForTest();
        Coop::ResetPingsForTest();
        // Empties the command queue and drops the result, so a ping asked for in an earlier test
        // is not placed in this one.
        Q::TakeCoopCommands();
    }
    void TearDown() override {
        Coop::ResetPortraitsForTest();
        Coop::ResetPingsForTest();
        // The world is still alive here. Clearing now removes the borrowed pointer before the
        // fixture's members are destroyed.
        g_calls = {};
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
    }

    // Two kinds of routine are replaced. Allocate, destroy and release are called through an
    // object's table, so their addresses go into the slots 0x58, 0x08 and 0x70. Init, setup, show
    // and owner sit at fixed places in the game, so stubs are written over those. The reset comes
    // first because the fakes use the world and table addresses stored afterwards.
    void MakeModelRoutines() {
        g_calls = {};
        g_calls.world = world.get();
        const std::uint64_t allocator = world->Allocate(0x20);
        const std::uint64_t allocator_table = world->Allocate(0x100);
        world->Put<std::uint64_t>(allocator, allocator_table);
        world->Put<std::uint64_t>(allocator_table + 0x58, reinterpret_cast<std::uint64_t>(&FakeAllocate));
        CoopGame::SetGlobal(*game, kAllocatorPlace, allocator);
        g_calls.model_table = world->Allocate(0x100);
        world->Put<std::uint64_t>(g_calls.model_table + 0x08, reinterpret_cast<std::uint64_t>(&FakeDestroy));
        g_calls.owner = world->Allocate(0x20);
        const std::uint64_t owner_table = world->Allocate(0x100);
        world->Put<std::uint64_t>(g_calls.owner, owner_table);
        world->Put<std::uint64_t>(owner_table + 0x70, reinterpret_cast<std::uint64_t>(&FakeRelease));
        CoopGame::WriteRoutineStub(*game, kModelInit, reinterpret_cast<const void*>(&FakeInit));
        CoopGame::WriteRoutineStub(*game, kModelSetup, reinterpret_cast<const void*>(&FakeSetup));
        CoopGame::WriteRoutineStub(*game, kModelShow, reinterpret_cast<const void*>(&FakeShow));
        CoopGame::WriteRoutineStub(*game, kModelOwner, reinterpret_cast<const void*>(&FakeOwner));
    }

    // Fills the 240 face bytes with face, face + 1 and so on; for 9 they run from 9 to 248. Zero
    // is a case of its own because counting up from it would give 0, 1, 2 and not the all-zero
    // face that yields no key.
    void SetLook(std::uint8_t face, std::array<std::uint32_t, 4> outfit) {
        for (std::uint64_t i = 0; i < 240; ++i) {
            world->Put<std::uint8_t>(data + 0x4AC + i, static_cast<std::uint8_t>(face == 0 ? 0 : face + i));
        }
        world->Put(data + 0x2C4, outfit);
    }

    /// The model counts as drawn (step 6, its drawn byte, its renderer ready).
    void DrawModel() {
        const std::uint64_t model = Coop::OffscreenPortraitModel().model;
        // This ends just the helper, not the test that called it.
        ASSERT_NE(model, 0u);
        const std::uint64_t renderer = world->Allocate(0x80);
        world->Put<std::uint8_t>(renderer + 0x58, 1);
        world->Put<std::uint64_t>(model + 0xC8, renderer);
        world->Put<std::uint8_t>(model + 0x662, 1);
        world->Put<std::uint32_t>(model + 0x50, 6);
    }

    /// Moves the clock and runs one portrait tick; what it logged.
    std::string Tick(std::int64_t ms = Coop::kPortraitTickMs) {
        clock->Advance(ms);
        ::testing::internal::CaptureStderr();
        Coop::TickPortraits();
        return ::testing::internal::GetCapturedStderr();
    }

    // Needs a face that is not all zero: the key is dereferenced without a check.
    std::filesystem::path CachePath() const { return Q::PortraitCachePath(Coop::PortraitCacheFolder(), *Coop::OwnPortraitKey()); }

    // The order of these members matters. They are destroyed from the last to the first, so the
    // world goes before the clock and the game it was built on, and the folder goes last.
    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::string installed_log;
    std::uint64_t data = 0;
};

TEST_F(PortraitsPingsInstall, TheKeyComesFromTheFaceAndOutfitOnly) {
    SetLook(0, {1, 2, 3, 4});
    EXPECT_FALSE(Coop::OwnPortraitKey()) << "all-zero face bytes: no key";
    SetLook(9, {1, 2, 3, 4});
    const std::optional<Q::PortraitKey> key = Coop::OwnPortraitKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->outfit, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
    // The cache name is made of the key's numbers only.
    const std::string name = CachePath().filename().string();
    // Allows hex digits, the dash, the dot and a few letters for the extension, so any other text
    // in the name, such as a player's name, would be found here.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef-.rgf"), std::string::npos) << name;
    EXPECT_EQ(CachePath().parent_path(), Coop::PortraitCacheFolder());
}

TEST_F(PortraitsPingsInstall, CaptureCacheAndOutfitChanges) {
    SetLook(9, {1, 2, 3, 4});
    std::string log = Tick();
    EXPECT_NE(log.find("Quillmoor party portraits: outfit 1/2/3/4: no portrait yet (the status page takes it)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("built (RankingBody)"), std::string::npos) << log;
    ASSERT_EQ(Coop::OffscreenPortraitModel().state, 1);
    const std::uint64_t model = Coop::OffscreenPortraitModel().model;
    // One tick does the whole build, in this order: memory, init, setup, show.
    EXPECT_EQ(g_calls.calls, (std::vector<std::string>{"allocate", "init 5", "setup", "show 1"}));
    EXPECT_EQ(g_calls.setup_record, data + 0x240);
    EXPECT_EQ(world->Get<std::uint8_t>(model + 0x568), 9) << "the face bytes copied";
    EXPECT_EQ(world->Get<std::uint8_t>(model + 0x568 + 239), static_cast<std::uint8_t>(9 + 239));
    EXPECT_EQ(world->Get<std::uint8_t>(model + 0x658), 0x5A);
    EXPECT_EQ(world->Get<std::uint8_t>(model + 0x660), 1);
    // The picture is not asked for yet: the model is built but not drawn, and a read at this point
    // would give no face.
    EXPECT_EQ(qmcoop_portrait_offscreen_wanted(), 0);

    DrawModel();
    log = Tick();
    EXPECT_NE(log.find("off-screen model drawn; reading it back"), std::string::npos) << log;
    EXPECT_EQ(qmcoop_portrait_offscreen_wanted(), 1);

    // The GPU side hands the drawn model over; it settles after 1500 ms.
    const std::vector<std::uint8_t> image = DrawnModel();
    qmcoop_portrait_model(image.data(), static_cast<std::int32_t>(Q::kModelPictureWidth),
                          static_cast<std::int32_t>(Q::kModelPictureHeight));
    // The expected face is cut from the same picture by the same function the capture uses, so the
    // test checks the path and the timing, not the cropping itself.
    const std::vector<std::uint8_t> face =
        *Q::FacePortraitFromModel(image, Q::kModelPictureWidth, Q::kModelPictureHeight);
    // Five ticks of 250 ms make 1250 ms since the picture came, short of the 1500 ms it must
    // settle. The sixth tick reaches 1500 and the face is taken.
    for (int n = 0; n < 5; ++n) {
        log += Tick();
    }
    EXPECT_FALSE(Coop::OwnPortrait());
    log = Tick();
    ASSERT_TRUE(Coop::OwnPortrait()) << log;
    EXPECT_EQ(*Coop::OwnPortrait(), face);
    const std::filesystem::path first = CachePath();
    EXPECT_NE(log.find("took the character's portrait from the status page (" +
                       fmt::format("{:08x}; {})", Q::PortraitId(face), first.string())),
              std::string::npos)
        << log;
    EXPECT_EQ(Q::LoadPortrait(first), face);
    std::filesystem::path part = first;
    part += ".part";
    // The picture is complete under its final name and no partial file is left beside it.
    EXPECT_FALSE(std::filesystem::exists(part));
    // Stopping and destroying are two ticks. The model is first marked at 0x661 and is still
    // there; the next tick destroys it.
    EXPECT_EQ(Coop::OffscreenPortraitModel().state, 3) << "stopped once the face came";
    EXPECT_EQ(world->Get<std::uint8_t>(model + 0x661), 1);
    log = Tick();
    EXPECT_NE(log.find(fmt::format("off-screen model {:#x} destroyed", model)), std::string::npos) << log;
    EXPECT_EQ(Coop::OffscreenPortraitModel().state, 0);
    // The owner is fetched first, then the model is destroyed, and then it is released with that
    // owner. Only the last three calls are compared, as the build's calls come before them.
    EXPECT_EQ(std::vector<std::string>(g_calls.calls.end() - 3, g_calls.calls.end()),
              (std::vector<std::string>{"owner", "destroy", "release"}));
    EXPECT_EQ(qmcoop_portrait_offscreen_wanted(), 0);

    // Another outfit: no picture yet, a new capture 15000 ms after the last build.
    struct Step {
        const char* name;
        std::array<std::uint32_t, 4> outfit;
        std::int64_t ms;
        const char* line;
        bool own;
        std::uint8_t state;
    };
    // The first row comes 2250 ms after the build, too early for another, so the state stays 0.
    // The second adds 15000 ms and builds. The third finds the first outfit's picture in the cache
    // at once, while the model built for the other outfit is still there, hence state 1.
    const Step steps[] = {
        {"another outfit", {5, 2, 3, 4}, 250, "outfit 5/2/3/4: no portrait yet", false, 0},
        {"15000 ms after the last build", {5, 2, 3, 4}, 15000, "built (RankingBody)", false, 1},
        {"back to the first", {1, 2, 3, 4}, 250, "outfit 1/2/3/4: the character's portrait from ", true, 1},
    };
    for (const Step& s : steps) {
        SetLook(9, s.outfit);
        log = Tick(s.ms);
        EXPECT_NE(log.find(s.line), std::string::npos) << s.name << ": " << log;
        EXPECT_EQ(Coop::OwnPortrait().has_value(), s.own) << s.name;
        EXPECT_EQ(Coop::OffscreenPortraitModel().state, s.state) << s.name;
    }
    // The picture loaded from the cache is byte for byte the one that was captured.
    EXPECT_EQ(*Coop::OwnPortrait(), face);
}

TEST_F(PortraitsPingsInstall, AModelWithoutAFaceStopsAndWaitsForTheNextBuild) {
    SetLook(9, {1, 2, 3, 4});
    Tick();
    ASSERT_EQ(Coop::OffscreenPortraitModel().state, 1);
    DrawModel();
    Tick(); // reading back from here, no face ever comes
    // Each row adds its ms to the clock. Counted from the build, the rows fall at 2000, 2250,
    // 2500, 2750, 14750 and 15000 ms. Reading back began at 250, so the second row is exactly 2000
    // ms into it and still goes on; the third is past that and stops. The wait for a new build
    // counts from the last build, not from the moment the model was destroyed.
    struct Step {
        const char* name;
        std::int64_t ms;
        std::uint8_t state;
        bool wanted;
    };
    // The reading back began 250 ms after the build.
    const Step steps[] = {
        {"1750 ms reading back", 1750, 2, true},
        {"2000 ms", 250, 2, true},
        {"2250 ms: stopped", 250, 3, false},
        {"250 ms later: destroyed", 250, 0, false},
        {"14750 ms after the build: no new build", 12000, 0, false},
        {"15000 ms after the build: a new one", 250, 1, false},
    };
    for (const Step& s : steps) {
        Tick(s.ms);
        EXPECT_EQ(Coop::OffscreenPortraitModel().state, s.state) << s.name;
        EXPECT_EQ(qmcoop_portrait_offscreen_wanted() != 0, s.wanted) << s.name;
    }
    // Two builds but one destroy: the second model is still standing when the test ends.
    EXPECT_EQ(std::count(g_calls.calls.begin(), g_calls.calls.end(), "allocate"), 2);
    EXPECT_EQ(std::count(g_calls.calls.begin(), g_calls.calls.end(), "destroy"), 1);
    EXPECT_FALSE(Coop::OwnPortrait());
}

TEST_F(PortraitsPingsInstall, AFailedAllocationLeavesNoModel) {
    SetLook(9, {1, 2, 3, 4});
    // Set after SetUp, which clears the whole struct.
    g_calls.allocation_fails = true;
    const std::string log = Tick();
    // The build line is logged even when no memory came, with 0x0 as the model's address.
    EXPECT_NE(log.find("off-screen model 0x0 built (RankingBody)"), std::string::npos) << log;
    EXPECT_EQ(Coop::OffscreenPortraitModel().state, 0);
    // A failed attempt starts the same 15000 ms wait as a successful build. At 14000 there is no
    // second try; 1000 ms later there is.
    Tick(14000);
    EXPECT_EQ(std::count(g_calls.calls.begin(), g_calls.calls.end(), "allocate"), 1) << "retried after 15000 ms";
    Tick(1000);
    EXPECT_EQ(std::count(g_calls.calls.begin(), g_calls.calls.end(), "allocate"), 2);
}

/// The pings step on the game: a camera, the local player at the origin and
/// enemies in the world character manager.
class PingsOnGame : public PortraitsPingsInstall {
protected:
    void SetUp() override {
        PortraitsPingsInstall::SetUp();
        // If the base set-up failed, the world may not exist, and the lines below would use a null
        // pointer.
        if (HasFatalFailure()) {
            return;
        }
        // A character's position is two pointers away: 0x3B0, then 0x68, then the coordinates at
        // 0x1E0. MoveEnemy follows the same path.
        const std::uint64_t physics = world->Get<std::uint64_t>(world->Get<std::uint64_t>(world->local() + 0x3B0) + 0x68);
        world->Put(physics + 0x1E0, std::array<float, 3>{0.0f, 0.0f, 0.0f});
        // The camera record behind the camera root.
        camera = world->camera_manager();
        ASSERT_NE(camera, 0u);
        Q::PingCamera record;
        record.right = {1, 0, 0, 0};
        record.up = {0, 1, 0, 0};
        record.forward = {0, 0, 1, 0};
        // The camera stands 1.5 up and 2 behind the player and looks along positive z, so an enemy
        // at (0, 0, 12) is straight ahead.
        record.position = {0, 1.5f, -2.0f, 1};
        record.fov_y = 1.0f;
        record.aspect = 16.0f / 9.0f;
        record.near_z = 0.1f;
        record.far_z = 1000.0f;
        world->Put(camera + Coop::kPingCameraRecord, record);
        // The world character manager (the player manager's record): one
        // block of entries.
        const std::uint64_t manager = world->player_manager();
        // The manager says there is one block, and the block points to its entries at 0xC0 and
        // counts them at 0xB8. Entries are 0x38 apart with room for eight, so a test may place at
        // most eight enemies.
        blocks = world->Allocate(0x160);
        entries = world->Allocate(0x38 * 8);
        world->Put<std::uint32_t>(manager + 0x20, 1);
        world->Put<std::uint64_t>(manager + 0x28, blocks);
        world->Put<std::uint64_t>(blocks + 0xC0, entries);
        // Starts without a lock. In the cases below, 1 gives an aimed ping and 0 a locked-on one.
        world->Put<std::uint32_t>(Base() + Coop::kPingLockWord, 1);
        {
            // The tracker has to say the player is in play on kMap, as that is the map the pings
            // are compared with. It is shared state, so it is changed under its own mutex.
            const std::lock_guard lock(Coop::place_mutex);
            Coop::place_tracker.Move(Q::PlaceState::Playing, kMap, true, Q::PlaceCause::Load,
                                     Coop::SteadyMilliseconds());
        }
        // The game's ping sound routine and its argument.
        CoopGame::WriteRoutineStub(*game, Coop::kPingSoundRoutine, reinterpret_cast<const void*>(&FakeSound),
                                   kSoundPrologue, kSoundUndo);
        sound_argument = world->Allocate(0x20);
        CoopGame::SetGlobal(*game, Coop::kPingSoundArgument, sound_argument);
    }

    std::uint64_t Base() const { return game->base(); }

    // Appends the character as the next entry, and raises the block's count after the pointer is
    // in place, so the count covers only filled entries.
    std::uint64_t Enemy(std::uint32_t id, std::array<float, 3> at, std::int32_t hp = 100) {
        const std::uint64_t enemy = world->MakeCharacter(at, 0, static_cast<std::uint32_t>(hp));
        world->Put<std::uint32_t>(enemy + 0x8, id);
        world->Put<std::uint64_t>(entries + 0x38 * count, enemy);
        world->Put<std::uint32_t>(blocks + 0xB8, ++count);
        return enemy;
    }
    void MoveEnemy(std::uint64_t enemy, std::array<float, 3> at) {
        const std::uint64_t physics = world->Get<std::uint64_t>(world->Get<std::uint64_t>(enemy + 0x3B0) + 0x68);
        world->Put(physics + 0x1E0, at);
    }
    // Sets the HP to 0 and leaves the entry in the block, so the ping code meets a dead enemy and
    // not a missing one.
    void KillEnemy(std::uint64_t enemy) {
        const std::uint64_t params = world->Get<std::uint64_t>(world->Get<std::uint64_t>(enemy + 0x3B0) + 0x20);
        world->Put<std::int32_t>(params + 0xF8, 0);
    }

    std::string Frame(std::int64_t ms = 16) {
        clock->Advance(ms);
        // Stamped after the clock has moved, so the HUD counts as having ticked in this very
        // frame. A stamp from before would be older by ms.
        Q::game_hud_ticked_ms.store(Coop::SteadyMilliseconds());
        ::testing::internal::CaptureStderr();
        Coop::TickPings();
        return ::testing::internal::GetCapturedStderr();
    }
    // Copies the pings out under the stream mutex and leaves the outbox as it is, so the count
    // grows through a test and checks compare with an earlier count.
    std::vector<qmcoop::Envelope> SentPings() {
        const std::lock_guard lock(Coop::stream_mutex);
        std::vector<qmcoop::Envelope> list;
        for (const qmcoop::Envelope& envelope : Coop::outbox) {
            if (envelope.has_ping()) {
                list.push_back(envelope);
            }
        }
        return list;
    }
    Q::PingsView View() {
        Q::PingsView view;
        Q::ReadPings(view);
        return view;
    }

    std::uint64_t camera = 0;
    std::uint64_t blocks = 0;
    std::uint64_t entries = 0;
    std::uint32_t count = 0;
    std::uint64_t sound_argument = 0;
};

TEST_F(PingsOnGame, AimedAndLockedOnPings) {
    Enemy(0x1001, {0.0f, 0.0f, 12.0f});
    Enemy(0x1002, {40.0f, 0.0f, 60.0f}); // 72 units away: out of reach
    struct Case {
        const char* name;
        std::uint32_t lock_word;
        std::array<std::int32_t, 2> cursor;
        const char* line;
        std::uint32_t enemy;
    };
    const Q::PingCamera record = world->Get<Q::PingCamera>(camera + Coop::kPingCameraRecord);
    // Projects a point 1 above the enemy's feet through the same camera record. Multiplied by 1920
    // and 1080, the result is the pixel where the lock cursor has to be to count as on the enemy.
    const std::optional<Q::PingSpot> spot = Q::PingScreenSpot(record, {0.0f, 1.0f, 12.0f}, 0.0f);
    ASSERT_TRUE(spot);
    const std::array<std::int32_t, 2> on_enemy{static_cast<std::int32_t>(spot->x * 1920.0f),
                                                 static_cast<std::int32_t>(spot->y * 1080.0f)};
    // In the last row there is a lock, but the cursor at (5, 5) is on no enemy. The ping falls
    // back to the camera's aim and still finds 0x1001 straight ahead.
    const Case cases[] = {
        {"aimed along the camera", 1, {0, 0}, "(aimed at an enemy)", 0x1001},
        {"locked on the enemy under the cursor", 0, on_enemy, "(locked on)", 0x1001},
        {"locked on, nothing under the cursor: aimed", 0, {5, 5},
         "Co-op ping: locked on, but no enemy under the lock cursor (5, 5)", 0x1001},
    };
    for (const Case& c : cases) {
        world->Put<std::uint32_t>(Base() + Coop::kPingLockWord, c.lock_word);
        world->Put(Base() + Coop::kPingLockCursor, c.cursor);
        const std::size_t before = SentPings().size();
        Q::RequestAimPing();
        // A full 1000 ms passes before each ask is handled, so none of the three is refused as too
        // soon.
        const std::string log = Frame(1000);
        EXPECT_NE(log.find(c.line), std::string::npos) << c.name << ": " << log;
        ASSERT_EQ(SentPings().size(), before + 1) << c.name << ": " << log;
        EXPECT_EQ(SentPings().back().ping().enemy(), c.enemy) << c.name;
        EXPECT_FALSE(SentPings().back().ping().from_map()) << c.name;
    }
    // Two aimed asks within 1000 ms: the second is too soon.
    Q::RequestAimPing();
    const std::string log = Frame(500);
    EXPECT_NE(log.find("Co-op ping: too soon after the last one (aimed at an enemy), not placed"), std::string::npos)
        << log;
    EXPECT_EQ(SentPings().size(), 3u);
    const Q::PingsView view = View();
    // Three pings were sent but one is shown: a player's new ping takes the place of the one
    // before.
    ASSERT_EQ(view.pings.size(), 1u);
    EXPECT_EQ(view.pings[0].flags[1], 1) << "here";
    // The player is at the origin and the ping is on the enemy at (0, 0, 12), so the distance is
    // 12.
    EXPECT_NEAR(view.pings[0].screen[0], 12.0f, 0.01f) << "the straight-line distance";
    ASSERT_TRUE(view.pings[0].spot) << "the enemy is in view";
}

TEST_F(PingsOnGame, AMarkedEnemyDragsItsPingUntilItDies) {
    const std::uint64_t enemy = Enemy(0x2001, {0.0f, 0.0f, 10.0f});
    Q::RequestAimPing();
    Frame(1000);
    ASSERT_EQ(SentPings().size(), 1u);
    ASSERT_EQ(SentPings()[0].ping().enemy(), 0x2001u);
    struct Step {
        const char* name;
        std::array<float, 3> enemy_at;
        bool dies;
        std::array<float, 3> shown_at;
    };
    const Step steps[] = {
        {"moves", {3.0f, 0.0f, 10.0f}, false, {3.0f, 0.0f, 10.0f}},
        {"moves on", {5.0f, 0.0f, 8.0f}, false, {5.0f, 0.0f, 8.0f}},
        {"dies elsewhere: the ping stays", {9.0f, 0.0f, 9.0f}, true, {5.0f, 0.0f, 8.0f}},
    };
    for (const Step& s : steps) {
        // In the last row the enemy moves and dies within the same frame. The ping must keep the
        // place from the frame before, (5, 0, 8), and not jump to (9, 0, 9).
        MoveEnemy(enemy, s.enemy_at);
        if (s.dies) {
            KillEnemy(enemy);
        }
        Frame();
        const Q::PingsView view = View();
        ASSERT_EQ(view.pings.size(), 1u) << s.name;
        EXPECT_EQ(view.pings[0].position, s.shown_at) << s.name;
    }
    // One long step takes the ping past its lifetime, and the removal is logged with the ping's
    // own number.
    const std::string log = Frame(20000);
    EXPECT_NE(log.find("Co-op ping: this player's ping seq 1 is gone"), std::string::npos) << log;
    EXPECT_TRUE(View().pings.empty());
}

TEST_F(PingsOnGame, TeamPingsPlayTheSoundOnceAndShowWhereTheyAre) {
    FakeService service;
    struct Ping {
        const char* member;
        std::uint32_t map;
        std::uint32_t seq;
    };
    // The second entry repeats the first, member and number alike. The ping of cc33 comes last on
    // purpose for the loop below: once two pings are shown, the repeat has already been handled.
    const Ping pings[] = {{"bb22", kMap, 1}, {"bb22", kMap, 1}, {"cc33", kMap + 1, 4}};
    for (const Ping& p : pings) {
        qmcoop::Envelope envelope;
        envelope.mutable_ping()->set_member(p.member);
        envelope.mutable_ping()->set_map(p.map);
        envelope.mutable_ping()->mutable_position()->set_z(5.0f);
        envelope.mutable_ping()->set_seq(p.seq);
        service.Push(envelope, Coop::SteadyMilliseconds());
    }
    std::string log;
    // Runs at most 50 rounds of 20 ms. Each round lets the service deliver first and then runs the
    // pings step at the same clock time, so a ping can be taken in the round that brings it.
    for (int i = 0; i < 50 && View().pings.size() < 2; ++i) {
        clock->Advance(20);
        service.Step(Coop::SteadyMilliseconds());
        log += Frame(0);
    }
    // One sound for bb22 and one for cc33. A ping on another map is heard too, although it is not
    // drawn in view.
    EXPECT_EQ(g_calls.sounds, 2) << "the ping heard before plays no sound: " << log;
    EXPECT_EQ(g_calls.sound_argument, sound_argument);
    EXPECT_NE(log.find("from bb22 () seq 1 on map 0xa000100 at (0.00, 0.00, 5.00) enemy 0x0, heard before"),
              std::string::npos)
        << log;
    const Q::PingsView view = View();
    ASSERT_EQ(view.pings.size(), 2u);
    for (const Q::PingViewEntry& entry : view.pings) {
        // For bb22 the distance is 5, from the player at the origin to z = 5. The ping of cc33 is
        // on the other map, so it has no distance and no place on the screen.
        const bool here = entry.member == "bb22";
        EXPECT_EQ(entry.flags[1], here ? 1 : 0) << entry.member;
        EXPECT_EQ(entry.screen[0], here ? 5.0f : 0.0f) << entry.member;
        EXPECT_EQ(entry.spot.has_value(), here) << entry.member;
    }
}

TEST_F(PortraitsPingsInstall, ThePerFrameTickRunsThePingsStepAndThePortraitTick) {
    // The install's per-frame routine runs the tick's parts, the pings step
    // among them: a map ping asked for goes to the service.
    Q::RequestMapPing(kMap, {1.0f, 2.0f, 3.0f});
    SetLook(9, {1, 2, 3, 4});
    ::testing::internal::CaptureStderr();
    // Twenty frames of 50 ms make 1000 ms, enough for several portrait ticks of 250 ms. The map
    // ping needs none of the camera or enemies that PingsOnGame sets up, so the base fixture is
    // enough.
    for (int n = 0; n < 20; ++n) {
        clock->Advance(50);
        CoopGame::CallSite(game->base() + kPerFrameRoutine);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Co-op ping: placed seq 1 on map 0xa000100 at (1.00, 2.00, 3.00) enemy 0x0 (on the map)"),
              std::string::npos)
        << log;
    // And the enemy step of the map's driver runs the portrait tick.
    EXPECT_NE(log.find("Quillmoor party portraits: outfit 1/2/3/4: no portrait yet"), std::string::npos) << log;
}

} // namespace portraits_pings_install_test
} // namespace
} // namespace SessionTest
