// The co-op camera through the production install: the "camera manager
// result" hook fired through its installed trampoline with the camera owner
// in r13, the owner's camera record in guest memory, the other player of the
// synthetic world as the spectated member, and the pad, mouse and settings
// through the qmcoop_ entries.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_camera.h"
#include "model/party/pings.h"
#include "model/party/spectate.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/pad/coop_pad.h"

namespace {
namespace camera_test {

namespace Coop = Core::Quillmoor::Coop;
namespace PadButton = Core::Quillmoor::PadButton;
using Core::Quillmoor::PingCamera;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

// Checks which camera, pad and mouse input the game is left with while a player flies the free
// camera or watches another member. A test writes a camera into the guest record, calls Step to
// run the hook, and reads the record back through Camera. Movement and turning need elapsed time,
// so tests advance the hand-driven clock before the step they measure. The free-camera and
// spectate settings live outside the fixture, which is why TearDown switches both off.
constexpr u32 kAnnsId = 0x10044;
// The toggle needs both bits in one read; L3 alone is ordinary input and reaches the game.
constexpr u32 kHotkey = PadButton::kL3 | PadButton::kSquare;

// A valid baseline: unit axes at right angles and finite projection values. Tests that need a
// rejected camera copy it and spoil one field.
PingCamera GameCamera() {
    PingCamera camera;
    camera.right = {1, 0, 0, 0};
    camera.up = {0, 1, 0, 0};
    camera.forward = {0, 0, 1, 0};
    camera.position = {10, 2, 5, 1};
    camera.fov_y = 1.0f;
    camera.aspect = 16.0f / 9.0f;
    camera.near_z = 0.1f;
    camera.far_z = 1000.0f;
    return camera;
}

// Compares x, y and z only; the fourth component is left out of the length.
float Distance(const std::array<float, 4>& a, const std::array<float, 4>& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

class CoopCamera : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        // Without this check the tests that expect an untouched camera would also pass when the
        // hook was never installed.
        bool on = false;
        for (const auto& result : Coop::coop_features.Results()) {
            on = on || (result.name == "co-op camera" && !result.skipped);
        }
        ASSERT_TRUE(on) << Coop::coop_features.Summary();
        // The hook reaches the camera in two steps, from the owner to its record pointer and from
        // there to the camera inside the record, so both blocks have to exist before the first
        // Step.
        owner = world->Allocate(0x200);
        record = world->Allocate(0x100);
        world->Put(owner + Coop::kCameraRecordField, record);
        PutCamera(GameCamera());
        // Gives the second character the id that the spectate target is looked up by; its position
        // is set by the tests that need it.
        world->Put<u32>(world->characters().at(1) + 0x8, kAnnsId);
    }
    void TearDown() override {
        qmcoop_set_free_camera(0);
        Coop::SetSpectateCamera(0, {});
        InstalledGame::TearDown();
    }
    void PutCamera(const PingCamera& camera) { world->Put(record + Coop::kCameraInRecord, camera); }
    PingCamera Camera() const { return world->Get<PingCamera>(record + Coop::kCameraInRecord); }
    /// The game updates its camera: the hooked site runs with the owner in r13.
    std::string Step() {
        ::testing::internal::CaptureStderr();
        CoopGame::SiteRegisters registers;
        // Only the owner is handed over; the other registers keep the defaults of SiteRegisters.
        registers.r13 = owner;
        CoopGame::CallSite(game->base() + Coop::kCoopCameraSite, registers);
        return ::testing::internal::GetCapturedStderr();
    }
    /// One pad read through the entry; the buttons the game is handed.
    u32 Pad(u32 buttons, std::array<std::uint8_t, 4> sticks = {0x80, 0x80, 0x80, 0x80}) {
        // Both triggers are at rest here. The sticks are a by-value copy, so what the entry writes
        // to them does not come back to the caller.
        std::uint8_t l2 = 0;
        std::uint8_t r2 = 0;
        qmcoop_free_camera_pad(&buttons, sticks.data(), &l2, &r2);
        return buttons;
    }

    u64 owner = 0;
    u64 record = 0;
};

// One pad read serves all four steps, so the held stick keeps moving the camera. At 6 units a
// second, 2000 ms is cut to 0.1 s and gives 0.6, 50 ms gives 0.3, and a step with no time passed
// gives 0.
TEST_F(CoopCamera, TheFirstStepTakesNoTimeAndALateOneAtMostATenthOfASecond) {
    qmcoop_set_free_camera(1);
    ASSERT_EQ(qmcoop_free_camera_toggle(), 1);
    // Full left stick forward: 6 units a second at the normal speed.
    Pad(0, {0x80, 0x00, 0x80, 0x80});
    struct Case {
        const char* name;
        std::int64_t after_ms;
        float moved;
    };
    const Case cases[] = {
        {"the first step", 0, 0.0f},
        {"two seconds later: a tenth of a second", 2000, 0.6f},
        {"50 ms later", 50, 0.3f},
        {"the same moment again", 0, 0.0f},
    };
    // The game's camera is not written again between steps, so each distance is measured from what
    // the previous step left in the record.
    std::array<float, 4> before = Camera().position;
    for (const Case& c : cases) {
        clock->Advance(c.after_ms);
        const std::string log = Step();
        const std::array<float, 4> now = Camera().position;
        EXPECT_NEAR(Distance(now, before), c.moved, 1e-3f) << c.name << "\n" << log;
        before = now;
    }
}

// The rows run in order on one toggle state, so each result depends on the reads before it. The
// toggle acts on the change to both buttons held, not on their being held.
TEST_F(CoopCamera, TheHotkeyTogglesOnceAndTheGameNeverSeesItsTwoButtons) {
    qmcoop_set_free_camera(1);
    struct Read {
        const char* name;
        u32 buttons;
        bool on_after;
        // The value the entry leaves in the buttons argument, which is what the game goes on to
        // use.
        u32 game_sees;
    };
    const Read reads[] = {
        {"L3 alone", PadButton::kL3 | PadButton::kCross, false, PadButton::kL3 | PadButton::kCross},
        {"Square while L3 is held: on, a neutral pad", kHotkey | PadButton::kCross, true, 0},
        {"both held: no second toggle", kHotkey | PadButton::kCross, true, 0},
        {"released", PadButton::kCross, true, 0},
        {"pressed again: off, the two bits taken", kHotkey | PadButton::kCross, false, PadButton::kCross},
        {"held after it went off", kHotkey | PadButton::kCross, false, kHotkey | PadButton::kCross},
    };
    for (const Read& read : reads) {
        EXPECT_EQ(Pad(read.buttons), read.game_sees) << read.name;
        EXPECT_EQ(qmcoop_free_camera_on(), read.on_after ? 1 : 0) << read.name;
    }
}

TEST_F(CoopCamera, WhileFlyingTheGameGetsANeutralPadAndTheCameraTheRealOne) {
    qmcoop_set_free_camera(1);
    ASSERT_EQ(qmcoop_free_camera_toggle(), 1);
    // Every input starts away from its neutral value, so each one has to be overwritten for the
    // checks below to pass.
    u32 buttons = PadButton::kR1 | PadButton::kCross;
    std::array<std::uint8_t, 4> sticks{0x10, 0x20, 0x30, 0x40};
    std::uint8_t l2 = 200;
    std::uint8_t r2 = 100;
    // Called directly because Pad would hide the rewritten sticks and triggers.
    qmcoop_free_camera_pad(&buttons, sticks.data(), &l2, &r2);
    EXPECT_EQ(buttons, 0u);
    // 0x80 is the centre of a stick axis, so a neutral stick is not zero.
    EXPECT_EQ(sticks, (std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(l2, 0);
    EXPECT_EQ(r2, 0);
    // The camera flies with what the player held: R1 rises.
    Step();
    // The first step after the toggle takes no time, so this height is the baseline and the rise
    // comes wholly from the 100 ms that follow.
    const float start = Camera().position[1];
    clock->Advance(100);
    Step();
    EXPECT_GT(Camera().position[1], start + 0.5f);
}

TEST_F(CoopCamera, TheSettingsGateTheHotkeyButTurningOffAlwaysWorks) {
    struct Action {
        const char* name;
        int action; ///< 0 allow, 1 forbid, 2 hotkey press, 3 toggle, 4 forced toggle
        bool on_after;
    };
    // The steps share one state and their order matters. The last two show the exception: with the
    // permission still withdrawn, a forced toggle switches the camera on and a plain toggle can
    // still switch it off.
    const Action steps[] = {
        {"hotkey while forbidden", 2, false},    {"toggle while forbidden", 3, false},
        {"allowed, hotkey", 0, false},           {"hotkey", 2, true},
        {"forbidding turns it off", 1, false},   {"hotkey does nothing again", 2, false},
        {"forced on while forbidden", 4, true},  {"the toggle turns it off", 3, false},
    };
    for (const Action& step : steps) {
        switch (step.action) {
        case 0:
            qmcoop_set_free_camera(1);
            break;
        case 1:
            qmcoop_set_free_camera(0);
            break;
        case 2:
            // An empty read first releases the buttons, so the next read counts as a new press
            // even when the step before also ended with the hotkey held.
            Pad(0);
            Pad(kHotkey);
            break;
        case 3:
            qmcoop_free_camera_toggle();
            break;
        default:
            // The true argument bypasses the permission that the hotkey and the plain toggle must
            // have to switch on.
            Coop::ToggleFreeCameraNow(true);
            break;
        }
        EXPECT_EQ(qmcoop_free_camera_on(), step.on_after ? 1 : 0) << step.name;
    }
}

TEST_F(CoopCamera, ASpectatedMemberIsWatchedOverTheShoulderThroughTheHook) {
    const std::array<float, 3> ann = {30.0f, 4.0f, -6.0f};
    // Follows the character through +0x3B0 and +0x68 to the block whose position at +0x1E0 the
    // camera reads.
    const u64 physics = world->Get<u64>(world->Get<u64>(world->characters().at(1) + 0x3B0) + 0x68);
    world->Put(physics + 0x1E0, ann);
    // Party death's choice reaches the camera.
    Coop::PublishSpectateTarget(kAnnsId, "Ann");
    std::string log = Step();
    const PingCamera game_camera = GameCamera();
    // Built with SpectateCamera from the game camera's own heading, so the exact comparison pins
    // the inputs the hook passes on, not the formula.
    const PingCamera expected =
        Core::Quillmoor::SpectateCamera(game_camera, ann, Core::Quillmoor::CameraHeadingOf(game_camera), 0.3f);
    EXPECT_EQ(Camera(), expected);
    EXPECT_EQ(Occurrences(log, "Quillmoor camera: over Ann's shoulder (0x10044 at (30.0, 4.0, -6.0))"), 1) << log;

    // The pad turns the orbit; the next steps log nothing new.
    Coop::CoopCameraTurn(1.0f, 0.0f);
    // The turn is a rate, so the orbit only moves once time has passed.
    clock->Advance(100);
    // Stands in for the game writing its own camera at each update, before the hook replaces it.
    PutCamera(GameCamera());
    log = Step();
    EXPECT_NE(Camera(), expected) << "turned";
    // The watched member is the same, so the line announcing the target is not repeated.
    EXPECT_EQ(Occurrences(log, "shoulder"), 0) << log;

    // Stopping zeroes the turn rates at once and gives the camera back at the next update.
    Coop::SetSpectateCamera(0, {});
    EXPECT_EQ(Coop::CameraTurn(), (std::array<float, 2>{0.0f, 0.0f}));
    PutCamera(GameCamera());
    log = Step();
    EXPECT_EQ(Camera(), GameCamera());
    EXPECT_EQ(Occurrences(log, "Quillmoor camera: the game's camera is its own again"), 1) << log;
    // Handing the camera back is logged on the change only, not on each later update.
    log = Step();
    EXPECT_EQ(Occurrences(log, "its own again"), 0) << log;

    // A member who is not in the world leaves the camera alone.
    Coop::SetSpectateCamera(0xBAD, "Nobody");
    // The id matches no character, so there is no position to look from and the game's camera
    // stays as written.
    log = Step();
    EXPECT_EQ(Camera(), GameCamera()) << log;
}

TEST_F(CoopCamera, MouseMotionCountsOnlyWhileSpectatingOrFlying) {
    struct Case {
        const char* name;
        bool spectating;
        bool flying;
        float x;
        // The entry's return value: 1 when the motion was added to the sum, 0 when it was ignored.
        int taken;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"neither", false, false, 3.0f, 0},
        {"spectating", true, false, 3.0f, 1},
        {"flying", false, true, 3.0f, 1},
        {"both", true, true, 3.0f, 1},
        {"not finite", true, true, nan, 0},
    };
    for (const Case& c : cases) {
        // Empties the sum, so motion left over from an earlier case cannot count in this one.
        Core::Quillmoor::TakeCameraMouse();
        // Id 0 means nobody is watched, whatever name comes with it.
        Coop::SetSpectateCamera(c.spectating ? kAnnsId : 0, "Ann");
        qmcoop_set_free_camera(0); // off again after the case before
        qmcoop_set_free_camera(c.flying ? 1 : 0);
        if (c.flying) {
            ASSERT_EQ(qmcoop_free_camera_toggle(), 1) << c.name;
        }
        EXPECT_EQ(qmcoop_camera_mouse(c.x, 2.0f), c.taken) << c.name;
        const std::array<float, 2> sum = Core::Quillmoor::TakeCameraMouse();
        // Only y is compared. In the last case x is NaN and y a good 2.0, and the sum must stay 0:
        // one bad axis discards the whole motion.
        EXPECT_EQ(sum[1], c.taken != 0 ? 2.0f : 0.0f) << c.name << ": nothing gathered when ignored";
    }
}

TEST_F(CoopCamera, ARecordThatIsNotACameraOrNotFiniteIsNeverTouched) {
    const std::array<float, 3> ann = {30.0f, 4.0f, -6.0f};
    const u64 physics = world->Get<u64>(world->Get<u64>(world->characters().at(1) + 0x3B0) + 0x68);
    world->Put(physics + 0x1E0, ann);
    // A valid target is being watched in every case, so the hook would replace the camera if it
    // accepted the input.
    Coop::SetSpectateCamera(kAnnsId, "Ann");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        PingCamera camera;
        std::array<float, 2> turn;
    };
    PingCamera nan_position = GameCamera();
    nan_position.position[0] = nan;
    PingCamera inf_far = GameCamera();
    inf_far.far_z = inf;
    PingCamera skewed = GameCamera();
    // Forward now equals up, so the axes are no longer at right angles although each value is
    // finite.
    skewed.forward = {0, 1, 0, 0};
    const Case cases[] = {
        {"a position not finite", nan_position, {0, 0}},
        {"a projection not finite", inf_far, {0, 0}},
        {"axes that are no camera", skewed, {0, 0}},
        {"a turn rate not finite", GameCamera(), {nan, 0}},
        {"an infinite turn rate", GameCamera(), {0, inf}},
    };
    for (const Case& c : cases) {
        Coop::CoopCameraTurn(c.turn[0], c.turn[1]);
        PutCamera(c.camera);
        // Lets some time pass, so that a bad turn rate would have an effect if it were used.
        clock->Advance(16);
        const std::string log = Step();
        const PingCamera after = Camera();
        // Compares bytes because NaN is unequal to itself; an untouched NaN camera would fail a
        // comparison by value.
        EXPECT_EQ(std::memcmp(&after, &c.camera, sizeof(PingCamera)), 0) << c.name << "\n" << log;
    }
    // With good rates the same member is watched again.
    Coop::CoopCameraTurn(0, 0);
    PutCamera(GameCamera());
    Step();
    // Shows that the cases above were held back by their bad values, and that a rejected update
    // does not stop spectating for good.
    EXPECT_NE(Camera(), GameCamera());
    // An owner whose record pointer is low is left alone.
    world->Put<u64>(owner + Coop::kCameraRecordField, 0x100);
    // The step only has to return; following 0x100 as a record pointer would read outside the
    // synthetic world's memory.
    Step();
}

} // namespace camera_test
} // namespace
