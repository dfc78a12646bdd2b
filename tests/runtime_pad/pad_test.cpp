// The Pad library through its console entries: error codes, the state
// record, keyboard sampling (chords, SOCD, release hold, gate, turn rate),
// SDL2 virtual controllers (triggers, plugging, touchpad gestures with
// injected fingers), the overlay hold, touch identifiers, recording,
// injection and replay, mouse to stick and the prompt texts. The clock is
// the test's; the co-op entries are this file's, so their calls are seen.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <SDL.h>

#include "gpu/shim/prompts/qmport_prompts.h"
#include "runtime/binding/binding.h"
#include "runtime/pad/coop_pad.h"
#include "runtime/pad/pad.h"
#include "runtime/pad/pad_internal.h"
#include "runtime/pad/pad_prompts.h"
#include "support/temp_dir.h"

namespace {
namespace pad_test {

// Links the tests with the co-op functions below: the counters and last_vote_pressed record what
// the Pad library called, and the other fields are the answers a test wants it to get.
// PadTest::SetUp puts a fresh one in place for each of its tests.
struct CoopCalls {
    int pings = 0;
    int maps = 0;
    // -1 means that the vote function has not been called yet, which neither 0 nor 1 could tell.
    int last_vote_pressed = -1;
    int vote_answer = 0;
    bool skip = false;
    bool team_back = false;
};
CoopCalls g_coop;

} // namespace pad_test
using namespace pad_test;
} // namespace

extern "C" {
// The C linkage keeps the plain names the Pad library calls. The co-op functions that these tests
// do not study do nothing or return 0.
int32_t qmcoop_autoplay_pad(uint32_t*, uint8_t*) {
    return 0;
}
void qmcoop_party_death_pad(uint32_t*, uint8_t*, uint8_t*, uint8_t*) {}
void qmcoop_free_camera_pad(uint32_t*, uint8_t*, uint8_t*, uint8_t*) {}
int32_t qmcoop_cutscene_skip(void) {
    return g_coop.skip ? 1 : 0;
}
// Notes what the library passed and gives back the test's answer; with the answer 1 the overlay
// test expects the press to be kept from the game.
int32_t qmcoop_cutscene_vote_pad(int32_t pressed) {
    g_coop.last_vote_pressed = pressed;
    return g_coop.vote_answer;
}
int32_t qmcoop_team_menu_back(void) {
    return g_coop.team_back ? 1 : 0;
}
void qmcoop_ping_aim(void) {
    ++g_coop.pings;
}
void qmcoop_map_from_pad(void) {
    ++g_coop.maps;
}
int32_t qmcoop_camera_mouse(float, float) {
    return 0;
}
} // extern "C"

namespace {
namespace pad_test {

namespace Pad = Runtime::Pad;

// Time in microseconds. It moves only when a test or a fixture helper sets it, so that holds and
// delays can be checked to the millisecond without waiting.
std::uint64_t g_now = 1000000;
std::uint64_t TestClock() {
    return g_now;
}
// Laid out like SDL's keyboard state: indexed by scancode, with 1 for a key that is down. The
// library is given a pointer to it, so a change here is seen at the next read without another
// call.
std::array<std::uint8_t, SDL_NUM_SCANCODES> g_keys{};
bool g_overlay = false;
bool TestOverlay() {
    return g_overlay;
}

// Starts video and the game controller subsystem, which brings SDL's joysticks with it; the
// virtual controllers need the latter.
class SdlSubsystems : public testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("QM_INPUT_WITHOUT_VIDEO") != nullptr) {
            return;  // a child run of the bindings tests without the window
        }
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override { SDL_Quit(); }
};
[[maybe_unused]] testing::Environment* const kSdl = testing::AddGlobalTestEnvironment(new SdlSubsystems);

// Replaces the library's clock, keyboard and overlay question with the test's own, and points it
// to a bindings file in a fresh directory. A test writes the file with Config, calls Open, sets
// keys or a virtual controller, and looks at what Read returns.
class PadTest : public testing::Test {
protected:
    void SetUp() override {
        // Clears what the test before left in the library. Tests also call this halfway to load a
        // second bindings file, and the clock and the keys installed below stay in use after it.
        Pad::ResetForTest();
        g_now = 1000000;
        g_keys.fill(0);
        g_overlay = false;
        g_coop = CoopCalls{};
        Pad::SetClock(TestClock);
        Pad::SetKeyboardState(g_keys.data());
        Pad::SetOverlayQuery(TestOverlay);
        ::setenv("QM_INPUT_CONFIG", (dir / "input.ini").c_str(), 1);
        // Clears what the surrounding environment or an earlier test may have set, so that
        // recording, injection and replay start only in tests that ask for them.
        for (const char* name : {"QM_PAD_RECORD", "QM_PAD_FILE", "QM_PAD_REPLAY", "QM_MENU_KEY"}) {
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        // The controllers go first, while the fixture still has their handles; then the library
        // gives up its pointers to this test's data.
        DetachAll();
        Pad::ResetForTest();
        Pad::SetFingerSource(nullptr);
        Pad::SetKeyboardState(nullptr);
        Pad::SetClock(nullptr);
        Pad::SetOverlayQuery(nullptr);
        ::unsetenv("QM_INPUT_CONFIG");
    }

    // Writes the file and nothing more. The library loads it at the first read after opening, so a
    // test must call this before that read.
    void Config(const std::string& text) { QmTest::WriteFile(dir / "input.ini", text); }
    void Open() {
        ASSERT_EQ(scePadInit(), 0);
        ASSERT_EQ(scePadOpen(1, 0, 0, nullptr), 1);
    }
    // Moves the clock on, by 16 ms unless told otherwise, and then reads, so the time given is the
    // time since the read before. The record is filled with 0xAB first: a field the library
    // forgets to write shows up as a strange value and not as a lucky zero.
    PadState Read(std::uint64_t advance_us = 16000) {
        g_now += advance_us;
        PadState s;
        std::memset(&s, 0xAB, sizeof(s));
        EXPECT_EQ(scePadReadState(1, &s), 0);
        return s;
    }
    void Key(SDL_Scancode key, bool down) { g_keys[key] = down ? 1 : 0; }

    // An SDL2 virtual controller: six axes, 21 buttons (the touchpad click
    // last), no hats; it has no touchpad of its own.
    SDL_Joystick* Attach() {
        // The result is a device index, or negative on failure. The joystick is then opened to get
        // the handle that the axis and button calls need.
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* stick = SDL_JoystickOpen(index);
        EXPECT_NE(stick, nullptr) << SDL_GetError();
        // Kept so that DetachAll can close it.
        opened.push_back(stick);
        // Triggers at rest (a virtual axis starts in the middle).
        SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        return stick;
    }
    void DetachAll() {
        for (SDL_Joystick* stick : opened) {
            SDL_JoystickClose(stick);
        }
        opened.clear();
        // Goes from the last index down, because detaching a device moves the ones after it to
        // lower indices.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
            if (SDL_JoystickIsVirtual(i)) {
                SDL_JoystickDetachVirtual(i);
            }
        }
        // Lets SDL work through the removals now and not in the middle of a later step.
        SDL_GameControllerUpdate();
    }

    QmTest::TempDir dir;
    std::vector<SDL_Joystick*> opened;
};

// The keyboard lines of the default file plus what a test adds; the
// controller block keeps the file from being extended.
std::string WithControllerBlock(const std::string& lines) {
    return lines + std::string(Runtime::Input::ControllerBlock());
}

TEST_F(PadTest, EntriesReturnThePadErrorCodes) {
    EXPECT_EQ(scePadOpen(1, 0, 0, nullptr), PAD_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(scePadInit(), 0);
    // User 1 is the one accepted. The next two lines refuse an index other than 0 and type 1,
    // while types 0 and 2 open the pad.
    EXPECT_EQ(scePadOpen(2, 0, 0, nullptr), PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadOpen(1, 0, 1, nullptr), PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadOpen(1, 1, 0, nullptr), PAD_ERROR_INVALID_ARG);
    PadState s{};
    // Initialized but not yet opened, so handle 1 is not valid.
    EXPECT_EQ(scePadReadState(1, &s), PAD_ERROR_INVALID_HANDLE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(scePadOpen(1, 2, 0, nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: pad opened for user 1 (SDL gamepad or keyboard)\n");
    EXPECT_EQ(scePadOpen(1, 0, 0, nullptr), PAD_ERROR_ALREADY_OPENED);
    EXPECT_EQ(scePadReadState(2, &s), PAD_ERROR_INVALID_HANDLE);
    EXPECT_EQ(scePadReadState(1, nullptr), PAD_ERROR_INVALID_ARG);
    PadState many[64];
    // The count must lie between 1 and 64; 0 and 65 are just outside.
    EXPECT_EQ(scePadRead(1, many, 0), PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadRead(1, many, 65), PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadRead(1, nullptr, 1), PAD_ERROR_INVALID_ARG);
    // A marker in the second record, to show that a read with room for 64 returns 1 and touches
    // nothing after the first.
    many[1].buttons = 0x12345678;
    EXPECT_EQ(scePadRead(1, many, 64), 1);
    EXPECT_EQ(many[0].connected, 1);
    EXPECT_EQ(many[1].buttons, 0x12345678u);  // only the first record is filled
    EXPECT_EQ(scePadSetVibration(1, nullptr), PAD_ERROR_INVALID_ARG);
    const std::uint8_t strengths[2] = {10, 20};
    EXPECT_EQ(scePadSetVibration(1, strengths), 0);
    EXPECT_EQ(scePadGetControllerInformation(1, nullptr), PAD_ERROR_INVALID_ARG);
    EXPECT_EQ(scePadResetOrientation(1), 0);
    EXPECT_EQ(scePadSetMotionSensorState(3, 1), PAD_ERROR_INVALID_HANDLE);
    EXPECT_EQ(scePadClose(1), 0);
    // Closing ends the handle: a second close and the other calls below get the same error as a
    // handle that was never opened.
    EXPECT_EQ(scePadClose(1), PAD_ERROR_INVALID_HANDLE);
    EXPECT_EQ(scePadResetOrientation(1), PAD_ERROR_INVALID_HANDLE);
    EXPECT_EQ(scePadReadState(1, &s), PAD_ERROR_INVALID_HANDLE);
}

TEST_F(PadTest, AnIdleReadIsCentredConnectedAndStamped) {
    Config(WithControllerBlock(""));
    Open();
    const PadState s = Read();
    EXPECT_EQ(s.buttons, 0u);
    EXPECT_EQ(s.left_x, 128);
    EXPECT_EQ(s.left_y, 128);
    EXPECT_EQ(s.right_x, 128);
    EXPECT_EQ(s.right_y, 128);
    EXPECT_EQ(s.l2, 0);
    EXPECT_EQ(s.orientation[0], 0.0f);
    EXPECT_EQ(s.orientation[3], 1.0f);
    EXPECT_EQ(s.acceleration[1], 0.0f);
    EXPECT_EQ(s.touch_count, 0);
    EXPECT_EQ(s.touch_us, 0u);
    EXPECT_EQ(s.connected, 1);
    EXPECT_EQ(s.connection_count, 1);
    // The stamp is the clock's value at this read, after Read has moved it on.
    EXPECT_EQ(s.timestamp, g_now);
    const std::uint8_t zero[16]{};
    // Read filled the record with 0xAB, so zeros here were written by the library. The controller
    // information below is prepared in the same way with 0xCD.
    EXPECT_EQ(std::memcmp(s.reserved3, zero, sizeof(s.reserved3)), 0);
    EXPECT_EQ(std::memcmp(s.reserved4, zero, sizeof(s.reserved4)), 0);

    PadControllerInformation info;
    std::memset(&info, 0xCD, sizeof(info));
    ASSERT_EQ(scePadGetControllerInformation(1, &info), 0);
    EXPECT_FLOAT_EQ(info.touch_pixel_density, 44.86f);
    EXPECT_EQ(info.touch_width, 1920);
    EXPECT_EQ(info.touch_height, 943);
    EXPECT_EQ(info.left_deadzone, 2);
    EXPECT_EQ(info.right_deadzone, 2);
    EXPECT_EQ(info.connection_type, 0);
    EXPECT_EQ(info.connection_count, 1);
    EXPECT_EQ(info.connected, 1);
    EXPECT_EQ(std::memcmp(info.reserved, zero, sizeof(info.reserved)), 0);
}

TEST_F(PadTest, TheFirstReadLoadsTheFileAndReportsIgnoredLines) {
    Config(WithControllerBlock("cross = space\nbogus line\n"));
    Open();
    // The capture covers just the first read, since that is where the file is loaded and reported,
    // not in scePadInit or scePadOpen.
    testing::internal::CaptureStdout();
    Read();
    const std::string out = testing::internal::GetCapturedStdout();
    // "bogus line" has no equals sign and is the one ignored line; the valid line before it still
    // counts.
    EXPECT_EQ(out, "Input config: " + (dir / "input.ini").string() + " loaded, 1 line(s) ignored (see above)\n");
    ASSERT_NE(Pad::ConfigInUse(), nullptr);
    EXPECT_EQ(Pad::ConfigInUse()->ignored_lines, 1u);
}

TEST_F(PadTest, BoundKeysPressButtonsAndTriggers) {
    Config(input_config_default_text());
    Open();
    Key(SDL_SCANCODE_SPACE, true);
    Key(SDL_SCANCODE_R, true);
    Key(SDL_SCANCODE_C, true);
    PadState s = Read();
    EXPECT_EQ(s.buttons, PAD_CROSS | PAD_L2 | PAD_R3);
    // A key has no travel, so R drives the trigger to its full 255 as well as setting the button
    // bit.
    EXPECT_EQ(s.l2, 255);
    EXPECT_EQ(s.r2, 0);
    g_keys.fill(0);
    Key(SDL_SCANCODE_I, true);
    Key(SDL_SCANCODE_ESCAPE, true);
    s = Read();
    // Escape is down too but adds no button with the default bindings.
    EXPECT_EQ(s.buttons, PAD_UP);
}

TEST_F(PadTest, AChordFiresOverItsSingleKeys) {
    Config(WithControllerBlock("cross = lshift, e\ncircle = lshift\nsquare = e\ntriangle = e, q\n"));
    Open();
    Key(SDL_SCANCODE_LSHIFT, true);
    EXPECT_EQ(Read().buttons, PAD_CIRCLE);
    Key(SDL_SCANCODE_E, true);
    // Both keys also have bindings of their own, circle and square. The chord that uses them
    // silences those, so cross comes alone.
    EXPECT_EQ(Read().buttons, PAD_CROSS);
    Key(SDL_SCANCODE_Q, true);  // two chords held: each fires, singles stay quiet
    EXPECT_EQ(Read().buttons, PAD_CROSS | PAD_TRIANGLE);
    Key(SDL_SCANCODE_LSHIFT, false);
    Key(SDL_SCANCODE_Q, false);
    // With shift and Q up neither chord is complete, and E gets its single binding back.
    EXPECT_EQ(Read().buttons, PAD_SQUARE);
}

TEST_F(PadTest, OppositeKeysFollowTheSocdRule) {
    // With the delay and the turn rate at 0 a change shows in the very next read, and the results
    // depend on the rule for opposite keys alone.
    Config(WithControllerBlock(
        "axis_left_x_minus = a\naxis_left_x_plus = d\nstick_release_delay_ms = 0\nstick_turn_rate = 0\n"));
    Open();
    Key(SDL_SCANCODE_A, true);
    // Full left is 1, not 0: the stick goes 127 to either side of 128.
    EXPECT_EQ(Read().left_x, 1);
    Key(SDL_SCANCODE_D, true);
    EXPECT_EQ(Read().left_x, 255);  // the later key wins
    Key(SDL_SCANCODE_D, false);
    // Letting go of the later key gives the stick back to the one still held.
    EXPECT_EQ(Read().left_x, 1);
    Key(SDL_SCANCODE_A, false);
    EXPECT_EQ(Read().left_x, 128);
    Key(SDL_SCANCODE_A, true);
    Key(SDL_SCANCODE_D, true);
    EXPECT_EQ(Read().left_x, 128);  // both at the same read cancel

    // The same keys under the neutral rule, this time with the default release delay.
    Pad::ResetForTest();
    Config(WithControllerBlock("axis_left_x_minus = a\naxis_left_x_plus = d\nstick_socd = neutral\nstick_turn_rate = 0\n"));
    Open();
    g_keys.fill(0);
    Key(SDL_SCANCODE_A, true);
    EXPECT_EQ(Read().left_x, 1);
    Key(SDL_SCANCODE_D, true);
    EXPECT_EQ(Read().left_x, 1);  // the release hold keeps the last direction
    // Both keys are still down. They cancel, and once 61 ms have passed the hold no longer hides
    // it.
    EXPECT_EQ(Read(61000).left_x, 128);
}

TEST_F(PadTest, ReleasedKeysHoldTheLastDirectionForTheReleaseDelay) {
    Config(WithControllerBlock("axis_left_x_plus = d\naxis_left_y_minus = w\nstick_turn_rate = 0\n"));
    Open();
    Key(SDL_SCANCODE_D, true);
    EXPECT_EQ(Read().left_x, 255);
    Key(SDL_SCANCODE_D, false);
    // 59 ms after the last read that saw the key down, still inside the default delay. The 2 ms of
    // the next read carry it past the end.
    EXPECT_EQ(Read(59000).left_x, 255);
    EXPECT_EQ(Read(2000).left_x, 128);  // 61 ms after the last press
    EXPECT_EQ(Read(1000).left_x, 128);

    Pad::ResetForTest();
    // A delay of 0 turns the hold off, so the next read is centred.
    Config(WithControllerBlock("axis_left_x_plus = d\nstick_release_delay_ms = 0\n"));
    Open();
    Key(SDL_SCANCODE_D, true);
    EXPECT_EQ(Read().left_x, 255);
    Key(SDL_SCANCODE_D, false);
    EXPECT_EQ(Read(1000).left_x, 128);
}

TEST_F(PadTest, TheGateShapesADiagonal) {
    Config(WithControllerBlock("axis_left_x_plus = d\naxis_left_y_minus = w\nstick_circular = on\n"));
    Open();
    Key(SDL_SCANCODE_W, true);
    Key(SDL_SCANCODE_D, true);
    PadState s = Read();
    // On the circle each axis gets 127 × 0.707, which is 89 after the fraction is dropped: 128 +
    // 89 = 217, and 128 - 89 = 39 for up.
    EXPECT_EQ(s.left_x, 217);
    EXPECT_EQ(s.left_y, 39);

    Pad::ResetForTest();
    Config(WithControllerBlock("axis_left_x_plus = d\naxis_left_y_minus = w\n"));
    Open();
    // W and D are still down, as the reset does not touch the key array. Without the circular gate
    // both axes reach their full value.
    s = Read();
    EXPECT_EQ(s.left_x, 255);
    EXPECT_EQ(s.left_y, 1);
}

TEST_F(PadTest, TheLeftStickTurnsAtTheTurnRate) {
    Config(WithControllerBlock("axis_left_x_minus = a\naxis_left_x_plus = d\nstick_circular = on\n"));
    Open();
    Key(SDL_SCANCODE_A, true);
    EXPECT_EQ(Read().left_x, 1);
    Key(SDL_SCANCODE_A, false);
    Key(SDL_SCANCODE_D, true);
    // Full left lies at an angle of pi; the turn to full right is measured from there.
    double last = std::atan2(0.0, -127.0);
    int reads = 0;
    PadState s{};
    // The turn is complete when the stick is exactly at full right.
    const auto done = [&s] { return s.left_x == 255 && s.left_y == 128; };
    do {
        s = Read(33000);
        ++reads;
        const double angle = std::atan2(s.left_y - 128.0, s.left_x - 128.0);
        // The remainder brings the difference into the range from -pi to pi. The first step goes
        // from 180 to about -150 degrees, a plain difference of -330, which becomes the 30 degrees
        // really turned.
        const double turned = std::fabs(std::remainder(angle - last, 2 * M_PI));
        // 33 ms at 900 degrees a second are 29.7 degrees, just under pi / 6. The 0.05 allows for
        // stick values being whole numbers.
        EXPECT_LE(turned, M_PI / 6 + 0.05) << reads;
        if (!done()) {
            EXPECT_LT(s.left_y, 128) << "turns through up, read " << reads;
        }
        last = angle;
    } while (!done() && reads < 20);
    // 180 degrees at 900 degrees a second: 200 ms, the seventh read of 33 ms.
    EXPECT_EQ(reads, 7);

    Pad::ResetForTest();
    // A rate of 0 switches the limit off, so the stick jumps to the other side in one read.
    Config(WithControllerBlock("axis_left_x_minus = a\naxis_left_x_plus = d\nstick_turn_rate = 0\n"));
    Open();
    g_keys.fill(0);
    Key(SDL_SCANCODE_A, true);
    EXPECT_EQ(Read().left_x, 1);
    Key(SDL_SCANCODE_A, false);
    Key(SDL_SCANCODE_D, true);
    EXPECT_EQ(Read().left_x, 255);
}

TEST_F(PadTest, HalfModeHalvesTheLeftStick) {
    Config(WithControllerBlock("axis_left_x_plus = d\nleftjoystick_halfmode = lalt\nstick_turn_rate = 0\n"));
    Open();
    Key(SDL_SCANCODE_D, true);
    Key(SDL_SCANCODE_LALT, true);
    // Half of 127 with the fraction dropped is 63.
    EXPECT_EQ(Read().left_x, 128 + 63);
}

TEST_F(PadTest, AVirtualControllersTriggersSticksAndDeadZones) {
    Config(input_config_default_text() + std::string("analog_deadzone = rightjoystick, 20, 100\n"));
    // Attached before the pad is opened; the library finds it and reports it at the first read.
    SDL_Joystick* stick = Attach();
    Open();
    testing::internal::CaptureStdout();
    Read();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Runtime: gamepad connected: "), std::string::npos) << out;
    // SDL returns a controller here only if it has already been opened, so a result that is not
    // null shows that the library opened this one.
    SDL_GameController* controller = SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(stick));
    ASSERT_NE(controller, nullptr);

    // A third of the trigger's travel.
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768 + 2 * 10923);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    // One stick step is 256 axis units, so these two values stand for 19 and -60.
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_RIGHTX, 19 * 256);
    SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_RIGHTY, -60 * 256);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
    PadState s = Read();
    // The expected value is taken from SDL itself, so rounding in its axis mapping cannot upset
    // the comparison. Shifting by 7 turns 0 to 32767 into 0 to 255: 10923 becomes 85.
    const int trigger = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    EXPECT_NEAR(trigger >> 7, 85, 1);
    EXPECT_EQ(s.l2, trigger >> 7);
    // A third of the travel is already enough to set the L2 button bit.
    EXPECT_EQ(s.buttons, PAD_CROSS | PAD_L2);
    EXPECT_EQ(s.left_x, 255);
    EXPECT_EQ(s.right_x, 128);                    // 19: inside the right dead zone's 20
    // The dead zone's edges are stretched to the full range: 40 × 127 / 80 is 63 in whole numbers,
    // so the stick stands at 65 and not at 128 - 60.
    EXPECT_EQ(s.right_y, 128 - (40 * 127 / 80));  // (60 - 20) * 127 / (100 - 20)
}

TEST_F(PadTest, UnpluggingAndPluggingAController) {
    Config(input_config_default_text());
    Open();
    // Plugged in after opening, so the read below has to notice it.
    SDL_Joystick* first = Attach();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Read().connection_count, 1);
    SDL_JoystickSetVirtualButton(first, SDL_CONTROLLER_BUTTON_B, 1);
    EXPECT_EQ(Read().buttons, PAD_CIRCLE);
    DetachAll();
    // The button was still down when the controller went; a lost controller must not leave it
    // pressed.
    EXPECT_EQ(Read().buttons, 0u);
    SDL_Joystick* second = Attach();
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_Y, 1);
    EXPECT_EQ(Read().buttons, PAD_TRIANGLE);
    EXPECT_EQ(Read().connection_count, 2);  // the count of the read before
    const std::string out = testing::internal::GetCapturedStdout();
    std::size_t connected = 0;
    for (std::size_t at = out.find("Runtime: gamepad connected: "); at != std::string::npos;
         at = out.find("Runtime: gamepad connected: ", at + 1)) {
        ++connected;
    }
    EXPECT_EQ(connected, 2u) << out;
    testing::internal::CaptureStdout();
    runtime_pad_report();
    const std::string report = testing::internal::GetCapturedStdout();
    // Five reads were made since the reset, one by each call of Read above. Searching backwards
    // from position 0 finds the text just at the start of the report.
    EXPECT_EQ(report.rfind("Runtime: pad reads=5, gamepad=", 0), 0u) << report;
    EXPECT_EQ(report.find("gamepad=none"), std::string::npos);
}

TEST_F(PadTest, TheOverlayHoldShowsAnIdlePadUntilEverythingIsReleased) {
    Config(input_config_default_text());
    Open();
    Key(SDL_SCANCODE_SPACE, true);
    Key(SDL_SCANCODE_D, true);
    EXPECT_EQ(Read().buttons, PAD_CROSS);
    g_overlay = true;
    // Space and D are still down, but while the overlay is open the game sees neither the button
    // nor the stick.
    PadState s = Read();
    EXPECT_EQ(s.buttons, 0u);
    EXPECT_EQ(s.left_x, 128);
    g_coop.skip = true;
    // A cutscene skip is shown as the options button, and the overlay does not hold it back.
    EXPECT_EQ(Read().buttons, PAD_OPTIONS);
    g_coop.skip = false;
    g_overlay = false;
    s = Read(100000);
    EXPECT_EQ(s.buttons, 0u);  // space still down: held back
    // The vote is asked during the hold as well, but the key that is held back reaches it as not
    // pressed.
    EXPECT_EQ(g_coop.last_vote_pressed, 0);
    Key(SDL_SCANCODE_SPACE, false);
    // D is still down here; a held stick key does not prolong the hold.
    EXPECT_EQ(Read().buttons, 0u);  // all released: the hold ends
    Key(SDL_SCANCODE_SPACE, true);
    EXPECT_EQ(Read().buttons, PAD_CROSS);
    Key(SDL_SCANCODE_SPACE, false);

    Key(SDL_SCANCODE_RETURN, true);
    g_coop.vote_answer = 1;
    // The vote function saw the press and answered 1, so the game does not get it as well.
    EXPECT_EQ(Read().buttons, 0u);
    EXPECT_EQ(g_coop.last_vote_pressed, 1);
    g_coop.vote_answer = 0;
    Key(SDL_SCANCODE_RETURN, false);
    g_coop.team_back = true;
    // No key is down: the team menu's request alone produces the circle press.
    EXPECT_EQ(Read().buttons, PAD_CIRCLE);
}

TEST_F(PadTest, TouchIdentifiersRunFrom1To127) {
    Config(input_config_default_text());
    Open();
    Key(SDL_SCANCODE_TAB, true);
    PadState s = Read();
    ASSERT_EQ(s.touch_count, 1);
    EXPECT_EQ(s.touches[0].id, 1);
    // The left click lies a quarter across the 1920 wide touchpad and half way down its 943 lines,
    // with the fraction dropped. The right click at 1440 is three quarters across.
    EXPECT_EQ(s.touches[0].x, 480);
    EXPECT_EQ(s.touches[0].y, 471);
    EXPECT_EQ(s.buttons & PAD_TOUCHPAD, PAD_TOUCHPAD);
    s = Read(5000);
    EXPECT_EQ(s.touches[0].id, 1);  // a touch that stays keeps its id
    // The time since the touch began, in microseconds; a new touch starts again at 0.
    EXPECT_EQ(s.touch_us, 5000u);
    for (int id = 2; id <= 128; ++id) {
        Key(SDL_SCANCODE_TAB, false);
        // The read between release and press is needed: without it the library would see one touch
        // that goes on, and the identifier would stay.
        EXPECT_EQ(Read().touch_count, 0);
        Key(SDL_SCANCODE_TAB, true);
        s = Read();
        // Identifiers count up to 127 and then start again at 1, so the 128th touch has the first
        // one's number and 0 is not used.
        EXPECT_EQ(s.touches[0].id, id <= 127 ? id : 1);
        EXPECT_EQ(s.touch_us, 0u);
    }
    Key(SDL_SCANCODE_BACKSPACE, true);  // touchpad_right replaces the left click
    s = Read();
    EXPECT_EQ(s.touches[0].x, 1440);
}

// What the false touchpad reports: how many touchpads there are, and one finger with its down flag
// and its place as fractions of the width and height.
struct Fingers {
    int touchpads = 1;
    Runtime::Pad::Finger finger{false, 0, 0};
};
Fingers g_fingers;
// Stands in for SDL's finger calls with the number of touchpads, the fingers each can follow, and
// the state of one finger. Only finger 0 can be down. The lambdas capture nothing, so they convert
// to plain function pointers and read g_fingers instead.
constexpr Runtime::Pad::FingerSource kTestFingers{
    [](void*) { return g_fingers.touchpads; },
    [](void*) { return 2; },
    [](void*, int index) { return index == 0 ? g_fingers.finger : Runtime::Pad::Finger{false, 0, 0}; },
};

// A controller with a touchpad whose click is the back button. SetUp leaves it attached, opened
// and read once, so the tests start with a controller that is already known.
class Touchpad : public PadTest {
protected:
    void SetUp() override {
        PadTest::SetUp();
        g_fingers = Fingers{};
        Pad::SetFingerSource(&kTestFingers);
        // SDL2's virtual controllers map no touchpad button: the back button,
        // which clicks the touchpad of a controller that has one, presses it.
        std::string text = input_config_default_text();
        // 21 is the length of this line with its newline. While the line is there, back would also
        // click the left side directly and hide the gesture. The default text must contain exactly
        // this line, or erase throws.
        text.erase(text.find("touchpad_left = back\n"), 21);
        Config(text);
        stick = Attach();
        Open();
        Read();
    }
    // Moves the button and the finger together, as a real click does; the library sees both at the
    // next read. 0.8 lies on the right side of the touchpad and 0.2 on the left.
    void Press(bool down, float x = 0.8f) {
        SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_BACK, down ? 1 : 0);
        g_fingers.finger = {down, x, 0.5f};
    }
    SDL_Joystick* stick = nullptr;
};

TEST_F(Touchpad, ATapClicksItsSide120MsAfterA250MsWait) {
    Press(true);
    PadState s = Read();
    EXPECT_EQ(s.buttons & PAD_TOUCHPAD, 0u);
    EXPECT_EQ(s.touch_count, 0);
    Press(false);
    EXPECT_EQ(Read().touch_count, 0);  // released at this read
    // The library waits to see whether a second tap follows. 249 ms after the release there is
    // still no click, and the next millisecond brings it.
    EXPECT_EQ(Read(249000).touch_count, 0);
    s = Read(1000);
    ASSERT_EQ(s.touch_count, 1);
    EXPECT_EQ(s.touches[0].x, 1440);
    EXPECT_EQ(s.touches[0].y, 471);
    EXPECT_NE(s.buttons & PAD_TOUCHPAD, 0u);
    // The click is held for 120 ms: still there after 119 and gone one millisecond later.
    EXPECT_EQ(Read(119000).touch_count, 1);
    EXPECT_EQ(Read(1000).touch_count, 0);
    EXPECT_EQ(g_coop.pings, 0);
    EXPECT_EQ(g_coop.maps, 0);
}

TEST_F(Touchpad, ADoubleTapPingsAndALongPressOpensTheMap) {
    Press(true, 0.2f);
    Read();
    Press(false);
    Read();
    Press(true, 0.2f);
    // The second press comes soon after the first release, inside the 250 ms wait, so the two make
    // a double tap.
    Read(100000);
    Press(false);
    // 40 reads of 16 ms are 640 ms, longer than the 250 ms wait and the 120 ms click together. A
    // click that was wrongly left over from the taps would show up here.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(Read(16000).touch_count, 0) << i;
    }
    EXPECT_EQ(g_coop.pings, 1);

    Press(true);
    Read();
    // 449 ms after the press was first seen. The map opens at 450, while the touchpad is still
    // held down.
    Read(449000);
    EXPECT_EQ(g_coop.maps, 0);
    Read(1000);
    EXPECT_EQ(g_coop.maps, 1);
    // Holding on and then letting go neither opens the map again nor counts as a tap.
    Read(50000);
    Press(false);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(Read(16000).touch_count, 0) << i;
    }
    EXPECT_EQ(g_coop.maps, 1);
}

TEST_F(Touchpad, BackWithTheDpadClicksAtOnceOnAControllerWithoutTouchpad) {
    // Drops the bindings SetUp loaded, so that the complete default file is read. The virtual
    // controller stays attached.
    Pad::ResetForTest();
    Config(input_config_default_text());  // back bound to touchpad_left alone
    Open();
    g_fingers.touchpads = 0;
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_BACK, 1);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    PadState s = Read();
    // With no touchpad there is no gesture to wait for, so the d-pad's side is clicked in the same
    // read.
    ASSERT_EQ(s.touch_count, 1);
    EXPECT_EQ(s.touches[0].x, 480);
    EXPECT_EQ(s.buttons & PAD_LEFT, 0u);  // the d-pad is hidden while back is held
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
    s = Read();
    EXPECT_EQ(s.touches[0].x, 1440);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_BACK, 0);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0);
    // 30 reads of 16 ms are 480 ms, well past the 250 ms after which a tap would click.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(Read().touch_count, 0) << "never a tap, read " << i;
    }
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    // With back released the d-pad is itself again.
    EXPECT_EQ(Read().buttons, PAD_LEFT);
}

TEST_F(PadTest, F9RecordsEveryChange) {
    const std::string path = (dir / "pad.rec").string();
    ::setenv("QM_PAD_RECORD", path.c_str(), 1);
    Config(input_config_default_text());
    Open();
    testing::internal::CaptureStdout();
    Key(SDL_SCANCODE_F9, true);
    Read();
    // F9 is held for a second read. Only the press switches the recording, so it is not stopped
    // here.
    Read(1000);
    Key(SDL_SCANCODE_F9, false);
    Read(1000);
    Key(SDL_SCANCODE_SPACE, true);
    Read(10000);
    Read(5000);
    Key(SDL_SCANCODE_F9, true);
    // The second press stops the recording, so the release of space after it leaves no line.
    Read(3000);
    Key(SDL_SCANCODE_SPACE, false);
    Read(3000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Runtime: pad recording started (" + path + ", F9 stops)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Runtime: pad recording stopped (" + path + ")\n"), std::string::npos) << out;
    // A line is written at the start and at each change: the time in milliseconds, the buttons,
    // the sticks and the triggers. Space is seen 1 + 1 + 10 = 12 ms after the start, and 16384 is
    // 0x4000, the cross. The read 5 ms later changed nothing and has no line.
    EXPECT_EQ(QmTest::ReadFile(path), "0 0 128 128 128 128 0 0\n12 16384 128 128 128 128 0 0\n");
}

TEST_F(PadTest, TheInjectionFileForcesButtonsAndClampedSticks) {
    const auto file = dir / "pad.txt";
    ::setenv("QM_PAD_FILE", file.c_str(), 1);
    // The unknown word is passed over, and the two valid ones still work.
    QmTest::WriteFile(file, "cross lx=0 nonsense\n");
    Config(input_config_default_text());
    Open();
    testing::internal::CaptureStdout();
    PadState s = Read();
    EXPECT_EQ(s.buttons, PAD_CROSS);
    EXPECT_EQ(s.left_x, 0);
    EXPECT_EQ(Read(30000).buttons, PAD_CROSS);  // until the file changes
    QmTest::WriteFile(file, "lx=300 ly=-5 r2 touchpad_right\n");
    s = Read(30000);
    // 300 and -5 are brought into the range 0 to 255.
    EXPECT_EQ(s.left_x, 255);
    EXPECT_EQ(s.left_y, 0);
    EXPECT_EQ(s.r2, 255);
    EXPECT_EQ(s.buttons, PAD_R2 | PAD_TOUCHPAD);
    ASSERT_EQ(s.touch_count, 1);
    EXPECT_EQ(s.touches[0].x, 1440);
    // An empty file forces nothing, so the live input is shown again.
    QmTest::WriteFile(file, "");
    s = Read(30000);
    EXPECT_EQ(s.buttons, 0u);
    EXPECT_EQ(s.left_x, 128);
    const std::string out = testing::internal::GetCapturedStdout();
    // A -1 marks a stick value that the file does not force; here lx alone was given.
    EXPECT_NE(out.find("Runtime: pad file: buttons 0x4000 sticks 0 -1 -1 -1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Runtime: pad file: buttons 0x100200 sticks 255 0 -1 -1\n"), std::string::npos) << out;
}

TEST_F(PadTest, AReplayPlaysItsSamplesHoldsTheLastFor500MsAndRestarts) {
    const auto file = dir / "pad.txt";
    const auto recording = dir / "replay.rec";
    // Two samples in the recording's own format: cross at 0 ms, and circle (8192) with the left
    // stick at 0 from 100 ms on.
    QmTest::WriteFile(recording, "0 16384 128 128 128 128 0 0\n100 8192 0 128 128 128 0 0\n");
    ::setenv("QM_PAD_FILE", file.c_str(), 1);
    ::setenv("QM_PAD_REPLAY", recording.c_str(), 1);
    QmTest::WriteFile(file, "replay\n");
    Config(input_config_default_text());
    Open();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Read().buttons, PAD_CROSS);
    // 99 ms into the replay, so the second sample is not due yet; it comes with the next
    // millisecond.
    EXPECT_EQ(Read(99000).buttons, PAD_CROSS);
    PadState s = Read(1000);
    EXPECT_EQ(s.buttons, PAD_CIRCLE);
    EXPECT_EQ(s.left_x, 0);
    // 500 ms after the last sample it is still held. The next read, 1 ms later, ends the replay.
    EXPECT_EQ(Read(500000).buttons, PAD_CIRCLE);
    Key(SDL_SCANCODE_V, true);
    EXPECT_EQ(Read(1000).buttons, PAD_TRIANGLE);  // finished: the live input is back
    // The injection file still says replay, but its text has not changed, so the replay does not
    // begin again.
    EXPECT_EQ(Read(30000).buttons, PAD_TRIANGLE);
    Key(SDL_SCANCODE_V, false);
    // One added blank is enough to count as a change and start the replay again.
    QmTest::WriteFile(file, "replay \n");
    EXPECT_EQ(Read(30000).buttons, PAD_CROSS);  // restarted from the start
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string loaded = "Runtime: pad replay of 2 samples from " + recording.string() + "\n";
    const std::size_t first = out.find(loaded);
    EXPECT_NE(first, std::string::npos) << out;
    // The recording is reported twice, once for each start.
    EXPECT_NE(out.find(loaded, first + 1), std::string::npos) << out;
    EXPECT_NE(out.find("Runtime: pad replay finished\n"), std::string::npos) << out;
}

// Mouse to stick, straight on its state with the default parameters.
class MouseStick : public testing::Test {
protected:
    void SetUp() override {
        input_config_defaults(&config);
        // 2 is the right stick; the test below switches to 1, the left.
        config.mouse_to_stick = 2;
    }
    // One read at now with this motion; returns the right stick values.
    std::pair<int, int> Step(float x, float y, std::uint64_t now, bool locked = false) {
        // The fifth value says that the mouse is captured and the last that a target is locked on.
        QmGpuMouse sample{x, y, 0, 0, 1, locked ? 1u : 0u};
        int sticks[4] = {0, 0, 0, 0};
        g_now = now;
        Runtime::Pad::MouseToStick(mouse, config, sample, sticks, now);
        // The array holds the left stick first and then the right, as distances from the centre of
        // up to 127 either way.
        return {sticks[2], sticks[3]};
    }
    input_config config;
    Runtime::Pad::MouseState mouse;
};

TEST_F(MouseStick, OneCountPer33MsAimsAt17AndFullSpeedAt112) {
    Runtime::Pad::SetClock(TestClock);
    // The first motion counts as 33 ms: 17 × (1 − e^(−33/25)).
    EXPECT_EQ(Step(1, 0, 1000000).first, 12);
    std::uint64_t now = 1000000;
    std::pair<int, int> v;
    // 660 ms are more than 26 times the 25 ms of the smoothing, so the result has settled at its
    // target of 1 + 16 = 17.
    for (int i = 0; i < 20; ++i) {
        now += 33000;
        v = Step(1, 0, now);
    }
    EXPECT_EQ(v.first, 17);
    for (int i = 0; i < 20; ++i) {
        now += 33000;
        v = Step(0, 112, now);
    }
    EXPECT_EQ(v.first, 0);
    // 112 + 16 would be 128 and is limited to 127. The motion to the side has faded to 0
    // meanwhile.
    EXPECT_EQ(v.second, 127);
    // A long pause counts as 100 ms: 112 counts over it are 37 per 33 ms.
    config.mouse_to_stick = 1;
    mouse = {};
    // A read without motion sets the time from which the pause is counted.
    Step(0, 0, now);
    now += 500000;
    QmGpuMouse sample{112, 0, 0, 0, 1, 0};
    int sticks[4] = {0, 0, 0, 0};
    Runtime::Pad::MouseToStick(mouse, config, sample, sticks, now);
    const double speed = 112 * 33.0 / 100.0;
    // The speed of 36.96 plus 16 is 52.96, and 100 ms of smoothing reach 98 percent of it, which
    // rounds to 52.
    EXPECT_EQ(sticks[0], static_cast<int>(std::lround((speed + 16) * (1 - std::exp(-100.0 / 25)))));
    // Released: the smoothing starts again from zero.
    QmGpuMouse released{5, 5, 0, 0, 0, 0};
    Runtime::Pad::MouseToStick(mouse, config, released, sticks, now + 1000);
    EXPECT_EQ(mouse.smoothed_x, 0.0);
    EXPECT_EQ(mouse.last_sample_us, 0u);
    Runtime::Pad::SetClock(nullptr);
}

TEST_F(MouseStick, ALockedOnFlickSwitchesTargetsFor100MsThenPauses350Ms) {
    Runtime::Pad::SetClock(TestClock);
    testing::internal::CaptureStdout();
    std::uint64_t now = 1000000;
    Step(0, 0, now, true);  // the first notice is never printed
    now += 10000;
    // 30 counts are not enough for a switch, and while locked on the stick does not follow the
    // mouse.
    EXPECT_EQ(Step(-30, 0, now, true), std::make_pair(0, 0));
    now += 10000;
    // The counts add up over the reads: 30 and 35 to the left make 65, which starts a switch with
    // the stick fully left.
    EXPECT_EQ(Step(-35, 0, now, true), std::make_pair(-127, 0));
    now += 90000;
    // Still held 90 ms after the flick, without further motion.
    EXPECT_EQ(Step(0, 0, now, true), std::make_pair(-127, 0));
    now += 11000;
    EXPECT_EQ(Step(0, 0, now, true), std::make_pair(0, 0));  // 101 ms after the flick
    now += 100000;
    EXPECT_EQ(Step(0, 500, now, true), std::make_pair(0, 0));  // inside the 350 ms pause
    now += 150000;
    // 351 ms after the flick the pause is over, and 61 counts are enough by themselves. The stick
    // goes up, so the 500 counts downward during the pause were not kept.
    EXPECT_EQ(Step(0, -61, now, true), std::make_pair(0, -127));
    now += 10000;
    Step(3, 0, now, false);
    const std::string out = testing::internal::GetCapturedStdout();
    // 626 is 30 + 35 + 500 + 61: motion in the pause is counted too, but not the 3 counts of the
    // read that ended the lock.
    EXPECT_EQ(out,
              "Mouse: lock-on switch left\nMouse: lock-on switch up\n"
              "Mouse: lock-on ended (626 counts of mouse motion meanwhile)\n");
    Runtime::Pad::SetClock(nullptr);
}

TEST(PadPrompts, SlotsNameTheBoundKeysAndButtons) {
    input_config c;
    input_config_defaults(&c);
    Runtime::Pad::PromptTexts t = Runtime::Pad::BuildPrompts(c);
    EXPECT_STREQ(t.keyboard[0], "space");
    EXPECT_STREQ(t.controller[0], "cross");
    EXPECT_STREQ(t.keyboard[13], "q");
    // A stick's slot joins its four keys in the order up, left, down, right, while the d-pad's
    // slot below goes up, down, left, right.
    EXPECT_STREQ(t.keyboard[4], "w a s d");
    EXPECT_STREQ(t.keyboard[9], "i k j l");
    EXPECT_STREQ(t.keyboard[2], "r");
    EXPECT_STREQ(t.controller[2], "l2");
    EXPECT_STREQ(t.controller[4], "");
    EXPECT_STREQ(t.controller[18], "back");
    EXPECT_STREQ(t.keyboard[11], "3");
    EXPECT_STREQ(t.keyboard[14], "up left down right");

    // Parsing replaces the whole record, so the default bindings are gone and just these four
    // lines count.
    input_config_parse(&c, "cross = lshift, e\nl3 = axis_left_x\nmouse_to_joystick = right\nr1 = lmeta\n");
    t = Runtime::Pad::BuildPrompts(c);
    EXPECT_STREQ(t.keyboard[0], "lshift+e");
    // No controller button is bound to cross any more, so the text is empty and does not fall back
    // to the default name.
    EXPECT_STREQ(t.controller[0], "");
    EXPECT_STREQ(t.keyboard[3], "");
    // The mouse drives the right stick now and takes the place of the arrow keys.
    EXPECT_STREQ(t.keyboard[14], "mouse");
    EXPECT_STREQ(t.keyboard[11], "lmeta");
}

TEST_F(PadTest, TheFirstReadHandsThePromptTextsOn) {
    Config(input_config_default_text());
    Open();
    Read();
    // The texts wait in QmPrompts after the first read, under the same slot numbers as in
    // BuildPrompts.
    const auto texts = QmPrompts::ConfiguredTexts();
    EXPECT_EQ(texts[0], "space");
    EXPECT_EQ(texts[4], "w a s d");
    EXPECT_EQ(QmPrompts::ConfiguredPadNames()[10], "circle");
}

TEST(PadBinding, TheLibraryAnswersItsImportNames) {
    int found = 0;
    // Walks the table of all import names and checks those that begin with scePad, so a Pad name
    // without an answer in this library fails here.
    for (const auto& pair : Runtime::Binding::ImportNames()) {
        if (std::strncmp(pair.symbol, "scePad", 6) != 0) {
            continue;
        }
        ++found;
        void* bound = runtime_pad_resolve(pair.import_name);
        EXPECT_NE(bound, nullptr) << pair.symbol;
        if (std::strcmp(pair.symbol, "scePadReadState") == 0) {
            // Compares the address for one entry, since a result that is not null would not show
            // that the name leads to the right function.
            EXPECT_EQ(bound, reinterpret_cast<void*>(&scePadReadState));
        }
    }
    EXPECT_GE(found, 9);
    std::size_t count = 0;
    runtime_pad_table(&count);
    EXPECT_EQ(count, 11u);
    testing::internal::CaptureStdout();
    runtime_report();
    const std::string out = testing::internal::GetCapturedStdout();
    // The newline in front shows that the pad's line starts a line of its own within the full
    // report.
    EXPECT_NE(out.find("\nRuntime: pad reads="), std::string::npos) << out;
}

} // namespace pad_test
} // namespace
