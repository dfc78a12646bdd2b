// The game window under an X server of its own (the window must keep the
// focus): its size, text entry, the mouse record, focus, hotkeys and game
// controllers (SDL virtual joysticks). Events are pushed into SDL's queue, or
// typed through the X server with xdotool.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "platform/window/window_sdl.h"
#include "support/process.h"
#include "support/test_time.h"

namespace {

using Frontend::PromptDevice;

// Keeps what the window reports through its hooks so a test can compare it after pumping. The
// fields have no lock, so read them on the thread that pumps the window.
class RecordingHooks : public Frontend::WindowHooks {
public:
    void PromptsOnInput(PromptDevice device) override { inputs.push_back(device); }
    void PromptsOnControllerConnected(PromptDevice device) override { connected.push_back(device); }
    // Only the latest report survives, and the prompt is dropped; the tests check the prompt
    // through the window title instead.
    void OverlaySetTextEntry(bool active, const std::string&, const std::string& text) override {
        entry_active = active;
        entry_text = text;
    }
    // Returning false means this overlay claims no event. Counting key presses lets the text-entry
    // tests prove that the window kept Backspace, Return and Escape to itself.
    bool OverlayHandleEvent(const SDL_Event& event) override {
        if (event.type == SDL_KEYDOWN) {
            ++overlay_keys;
        }
        return false;
    }
    std::vector<PromptDevice> inputs;
    std::vector<PromptDevice> connected;
    bool entry_active = false;
    std::string entry_text;
    int overlay_keys = 0;
};

class Window : public testing::Test {
protected:
    // A skip here also skips the test body, while TearDown still runs and resets an empty pointer.
    // The two variables are removed so that the caller's environment cannot change the window
    // under test.
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        ::unsetenv("QM_WINDOW_MODE");
        ::unsetenv("QM_FULLSCREEN");
        window = std::make_unique<Frontend::WindowSDL>(1920, 1080, "Quillmoor", &hooks);
        ASSERT_EQ(window->GetFailure(), Frontend::WindowSDL::Failure::Ok) << window->Error();
        Pump();
        // Start-up may have recorded input, and tests such as the small-motion one need an empty
        // list. The connected list is not cleared, so the five-pad test counts on no controller
        // being there at start.
        hooks.inputs.clear();
    }
    void TearDown() override { window.reset(); }

    // Runs several turns by default, so that what one turn sets off can be taken in by a later
    // one. The delay gives the X server a moment between turns.
    void Pump(int times = 3) {
        for (int i = 0; i < times; ++i) {
            window->PollEvents();
            SDL_Delay(1);
        }
    }
    // SDL copies the event, so the address of the local is enough. SDL_PushEvent gives 1 only when
    // the event was queued; the assertion leaves this helper on failure but does not stop the
    // calling test.
    void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1); }
    // Only the scancode and repeat flag are filled in; the key symbol and window ID stay 0, so the
    // tests that use this depend on the scancode alone.
    void Key(SDL_Scancode scancode, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = scancode;
        e.key.repeat = repeat ? 1 : 0;
        Push(e);
    }
    void Text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The event was zeroed and the last byte is never written, so the text stays terminated.
        // Longer text would be cut, possibly in the middle of a UTF-8 character.
        std::strncpy(e.text.text, utf8, sizeof(e.text.text) - 1);
        Push(e);
    }
    // Imitates a focus change by event alone: the X server's own focus does not move. The event
    // carries the real window's ID.
    void WindowEvent(Uint8 what) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = what;
        e.window.windowID = SDL_GetWindowID(window->GetSdlWindow());
        Push(e);
    }
    // Turns mouse input on with F9 as the toggle and F10 as the reload key. Capture follows in the
    // pumped turns, so callers start with the mouse already held.
    void Capture() {
        window->ConfigureInput(true, SDL_SCANCODE_F9, SDL_SCANCODE_F10);
        Pump();
        ASSERT_TRUE(window->IsMouseCaptured());
    }
    // The X11 window ID travels in a pointer-typed field; xdotool takes it as a decimal number.
    std::string XWindowId() const {
        return std::to_string(reinterpret_cast<std::uintptr_t>(window->GetWindowInfo().render_surface));
    }
    // Takes the arguments by value because the program's path goes in front of them. The window is
    // not pumped while xdotool runs, so what it sends waits for the next Pump. A failing exit code
    // marks the test failed but the output is still returned.
    std::string Xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/xdotool");
        QmTest::ProcessOptions options;
        const QmTest::ProcessResult r = QmTest::RunProcess(arguments, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }

    // Declared before the window, which holds a pointer to it, so that it is destroyed after the
    // window.
    RecordingHooks hooks;
    std::unique_ptr<Frontend::WindowSDL> window;
};

TEST_F(Window, OpensAtTheFittedSizeTheXServerReports) {
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
    // The expected size depends on the display: a usable area of 1280 x 720 leaves 680 of height,
    // and 1920 * 680 / 1080 gives a width of 1208.
    const auto [w, h] = Frontend::FitToDesktop(1920, 1080, usable.w, usable.h);
    EXPECT_EQ(window->GetWindowInfo().type, Frontend::WindowSystemType::X11);
    EXPECT_NE(window->GetWindowInfo().display_connection, nullptr);
    EXPECT_EQ(window->GetWidth(), w);
    EXPECT_EQ(window->GetHeight(), h);
    const std::string geometry = Xdotool({"getwindowgeometry", "--shell", XWindowId()});
    // The newline makes the whole number match: without it, an expected 120 would also be found in
    // 1208.
    EXPECT_NE(geometry.find("WIDTH=" + std::to_string(w) + "\n"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=" + std::to_string(h) + "\n"), std::string::npos) << geometry;
}

TEST_F(Window, TextEntryTakesUtf8AndBackspaceAndEndsOnReturn) {
    window->BeginTextInput("", "Name");
    Pump();
    EXPECT_TRUE(hooks.entry_active);
    EXPECT_STREQ(SDL_GetWindowTitle(window->GetSdlWindow()),
                 "Quillmoor \xE2\x80\x94 Name: _  (Enter = OK, Esc = cancel)");
    Text("a");
    Text("\xC3\xA9");
    Pump();
    std::string text;
    // The poll gives 0 while the entry is open, 1 once accepted and 2 once cancelled. It replaces
    // the string with the whole text so far, so the same variable can be used again.
    EXPECT_EQ(window->PollTextInput(text), 0);
    EXPECT_EQ(text, "a\xC3\xA9");
    // One Backspace must take both bytes of the last character, leaving "a" and not a broken UTF-8
    // tail.
    Key(SDL_SCANCODE_BACKSPACE);
    Pump();
    EXPECT_EQ(window->PollTextInput(text), 0);
    EXPECT_EQ(text, "a");
    Key(SDL_SCANCODE_RETURN);
    Pump();
    EXPECT_EQ(window->PollTextInput(text), 1);
    EXPECT_EQ(text, "a");
    EXPECT_STREQ(SDL_GetWindowTitle(window->GetSdlWindow()), "Quillmoor");
    EXPECT_EQ(hooks.overlay_keys, 0);  // the keys never reached the overlay
}

// The overlay's frame polls the text entry under the overlay's own lock,
// the lock the overlay takes when the window tells it of the entry: told
// while the window still held the entry, the frame's poll and the window's
// next step waited on each other for good (the frames stopped). Here the
// overlay's side asks the entry from the presenter's thread each time it is
// told, and must get the answer while the window waits.
class PollingHooks : public RecordingHooks {
public:
    void OverlaySetTextEntry(bool active, const std::string& prompt, const std::string& text) override {
        RecordingHooks::OverlaySetTextEntry(active, prompt, text);
        // Shared with the thread because a poll that outlasts the wait still needs somewhere to
        // put its answer after this call has returned.
        auto answer = std::make_shared<std::promise<std::int32_t>>();
        std::future<std::int32_t> polled = answer->get_future();
        // Copies the window pointer instead of capturing this, so the detached thread does not
        // reach into the hooks object.
        std::thread([answer, window = window] {
            std::string now;
            answer->set_value(window->PollTextInput(now));
        }).detach();
        // What fails is the wait for good: given up on when the test's time
        // runs out (the poll then ends once the window lets the entry go).
        if (polled.wait_until(QmTest::GiveUpTime()) != std::future_status::ready) {
            ++held;
            // Matches no real poll state, and keeps one entry in the list for each time the
            // overlay is told.
            states.push_back(-1);
            return;
        }
        states.push_back(polled.get());
    }
    // Filled in after construction, since the window itself is built with these hooks. It must be
    // set before an entry begins, because the polling thread uses it unchecked.
    Frontend::WindowSDL* window = nullptr;
    int held = 0;
    std::vector<std::int32_t> states;
};

TEST_F(Window, TheOverlayIsToldOfTheTextEntryWithTheEntryFree) {
    // The fixture's window goes first, so that the one built on the polling hooks is the only one.
    // That one is declared after its hooks and so is destroyed before them.
    window.reset();
    PollingHooks polling;
    auto own = std::make_unique<Frontend::WindowSDL>(1280, 720, "Quillmoor", &polling);
    ASSERT_EQ(own->GetFailure(), Frontend::WindowSDL::Failure::Ok) << own->Error();
    polling.window = own.get();
    struct Step {
        const char* what;
        std::function<void()> push;
        std::int32_t state;
    };
    // The first step pushes nothing: its report comes from the BeginTextInput call made before the
    // loop.
    const Step steps[] = {
        {"begun", [] {}, 0},
        {"a character typed", [&] { Text("k"); }, 0},
        {"Backspace", [&] { Key(SDL_SCANCODE_BACKSPACE); }, 0},
        {"Return", [&] { Key(SDL_SCANCODE_RETURN); }, 1},
    };
    own->BeginTextInput("", "Code");
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Counted after BeginTextInput, so the first step also proves that the overlay is told
        // during PollEvents and not inside the call that begins the entry.
        const std::size_t before = polling.states.size();
        step.push();
        for (int i = 0; i < 3; ++i) {
            own->PollEvents();
        }
        // Three turns with exactly one new report: a missing one and a repeated one both fail.
        // Stopping here also keeps back() off an empty list.
        ASSERT_EQ(polling.states.size(), before + 1) << "the overlay was told once";
        EXPECT_EQ(polling.states.back(), step.state);
        EXPECT_EQ(polling.held, 0) << "the entry was held while the overlay was told";
    }
    EXPECT_FALSE(polling.entry_active);
}

TEST_F(Window, EscapeCancelsAndGivesThePlainTitleBack) {
    window->BeginTextInput("old", "Name");
    Pump();
    // Both keys are queued before one pump, so they must be handled in order: Backspace makes
    // "old" into "ol", then Escape cancels. The edited text is still returned; the old one is not
    // restored.
    Key(SDL_SCANCODE_BACKSPACE);
    Key(SDL_SCANCODE_ESCAPE);
    Pump();
    std::string text;
    EXPECT_EQ(window->PollTextInput(text), 2);
    EXPECT_EQ(text, "ol");
    EXPECT_FALSE(hooks.entry_active);
    EXPECT_STREQ(SDL_GetWindowTitle(window->GetSdlWindow()), "Quillmoor");
    EXPECT_EQ(hooks.overlay_keys, 0);
}

TEST_F(Window, TypedKeysReachTheTextEntryThroughTheXServer) {
    Xdotool({"windowfocus", "--sync", XWindowId()});
    window->BeginTextInput("", "Name");
    Pump();
    Xdotool({"type", "--window", XWindowId(), "--delay", "20", "ok1"});
    // Backspace removes the 1 from "ok1", and Return then accepts "ok".
    Xdotool({"key", "--window", XWindowId(), "BackSpace", "Return"});
    std::string text;
    std::int32_t state = 0;
    // Keys from the X server arrive in their own time, so this polls until the entry ends. Each
    // turn waits at least a millisecond, which allows two seconds or more.
    for (int i = 0; i < 2000 && state == 0; ++i) {
        Pump(1);
        state = window->PollTextInput(text);
    }
    EXPECT_EQ(state, 1);
    EXPECT_EQ(text, "ok");
}

TEST_F(Window, AWheelStepLastsThirtyThreeMilliseconds) {
    Capture();
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = 1;
    Push(e);
    Pump(1);
    const auto stepped = std::chrono::steady_clock::now();
    Frontend::MouseInput mouse;
    window->TakeMouseInput(mouse);
    // The clock is read after the take, so a pass proves that the take itself came within 30 ms.
    // On a slow machine the check is left out instead of failing. The 3 ms below the step's length
    // cover the delay in Pump before the start time was noted.
    if (std::chrono::steady_clock::now() - stepped < std::chrono::milliseconds(30)) {
        EXPECT_EQ(mouse.wheel, 1u);
    }
    window->TakeMouseInput(mouse);  // taking does not end the step
    if (std::chrono::steady_clock::now() - stepped < std::chrono::milliseconds(30)) {
        EXPECT_EQ(mouse.wheel, 1u);
    }
    // Longer than the step, and oversleeping does no harm, so the next check needs no guard.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    window->TakeMouseInput(mouse);
    EXPECT_EQ(mouse.wheel, 0u);
    EXPECT_TRUE(mouse.captured);
}

TEST_F(Window, LosingFocusFreesTheMouse) {
    Capture();
    EXPECT_TRUE(SDL_GetRelativeMouseMode());
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 5;
    motion.motion.yrel = -2;
    Push(motion);
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_RIGHT;
    Push(press);
    Pump(1);
    Frontend::MouseInput mouse;
    window->TakeMouseInput(mouse);
    EXPECT_EQ(mouse.motion_x, 5.0f);
    EXPECT_EQ(mouse.motion_y, -2.0f);
    // SDL numbers the right button 3 and the record keeps button n in bit n - 1, hence 1 << 2.
    EXPECT_EQ(mouse.buttons, 1u << 2);
    window->TakeMouseInput(mouse);
    EXPECT_EQ(mouse.motion_x, 0.0f);  // motion restarts, buttons persist
    EXPECT_EQ(mouse.buttons, 1u << 2);

    WindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    Pump(1);
    EXPECT_FALSE(window->HasFocus());
    EXPECT_FALSE(window->IsMouseCaptured());
    EXPECT_FALSE(SDL_GetRelativeMouseMode());
    EXPECT_FALSE(window->IsCursorHidden());
    window->TakeMouseInput(mouse);
    // No button release was pushed: losing focus alone must clear the held button, or the game
    // would see it stuck down.
    EXPECT_EQ(mouse.buttons, 0u);
    EXPECT_FALSE(mouse.captured);

    // Capture returns with the focus, without another ConfigureInput call.
    WindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    Pump(1);
    EXPECT_TRUE(window->IsMouseCaptured());
}

TEST_F(Window, SmallMotionDoesNotSwitchThePromptsToTheKeyboard) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 1;
    motion.motion.yrel = 1;
    Push(motion);
    Pump(1);
    EXPECT_TRUE(hooks.inputs.empty());
    // Motion of 1 and 1 left the prompts alone; 2 and 1 is enough to switch them, and must be
    // reported just once.
    motion.motion.xrel = 2;
    Push(motion);
    Pump(1);
    EXPECT_EQ(hooks.inputs, std::vector<PromptDevice>{PromptDevice::KeyboardMouse});
}

TEST_F(Window, TheToggleKeyNeedsMouseInputButTheReloadKeyDoesNot) {
    // Toggle and reload share F9 here, so one press shows both results: with mouse input off the
    // toggle does nothing, while the reload request is recorded.
    window->ConfigureInput(false, SDL_SCANCODE_F9, SDL_SCANCODE_F9);
    Key(SDL_SCANCODE_F9);
    Pump(1);
    EXPECT_FALSE(window->IsMouseCaptured());
    EXPECT_TRUE(window->TakeInputReloadRequested());
    // Taking the request clears it, so one press gives one reload.
    EXPECT_FALSE(window->TakeInputReloadRequested());

    window->ConfigureInput(true, SDL_SCANCODE_F9, SDL_SCANCODE_F10);
    Pump(1);
    EXPECT_TRUE(window->IsMouseCaptured());  // the first enabling turns the mouse on
    Key(SDL_SCANCODE_F9);
    Pump(1);
    EXPECT_FALSE(window->IsMouseCaptured());  // the toggle turns it off
    window->ConfigureInput(true, SDL_SCANCODE_F9, SDL_SCANCODE_F10);
    Pump(1);
    EXPECT_FALSE(window->IsMouseCaptured());  // later configuring keeps the user's choice
}

TEST_F(Window, AFifthPadIsIgnoredUntilASlotIsFree) {
    std::vector<int> devices;
    for (int i = 0; i < 5; ++i) {
        const int index =
            SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
        ASSERT_GE(index, 0) << SDL_GetError();
        devices.push_back(index);
    }
    Pump(5);
    // All five are announced, although only four can have a slot.
    ASSERT_EQ(hooks.connected.size(), 5u);
    std::vector<SDL_Joystick*> sticks;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickIsVirtual(i)) {
            // SDL finds a joystick by instance ID only if it is open, so the null check below also
            // shows that the window opened each pad, the fifth included.
            sticks.push_back(SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(i)));
        }
    }
    ASSERT_EQ(sticks.size(), 5u);
    for (SDL_Joystick* stick : sticks) {
        ASSERT_NE(stick, nullptr);
        // Button A is number 0 and so sets bit 0, which is the value 1 that the slot count looks
        // for. Pumping after each press has the first four pads in their slots before the fifth
        // one's press arrives.
        SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
        Pump(2);
    }
    const auto used = [&] {
        int n = 0;
        for (const auto& pad : window->GetPads().slots) {
            n += pad.id != 0 && pad.buttons == 1u ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(used(), 4);
    const SDL_JoystickID fifth = SDL_JoystickInstanceID(sticks[4]);
    for (const auto& pad : window->GetPads().slots) {
        // A slot stores the instance ID plus one, because SDL's IDs start at 0 and an id of 0
        // marks a free slot.
        EXPECT_NE(pad.id, static_cast<std::uint32_t>(fifth) + 1);
    }
    EXPECT_TRUE(window->GetPads().Active());

    // The first pad goes; the fifth takes its slot on its next event.
    const SDL_JoystickID first = SDL_JoystickInstanceID(sticks[0]);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == first) {
            SDL_JoystickDetachVirtual(i);
        }
    }
    Pump(3);
    // A different button is pressed because A is already down on this pad and pressing it again
    // would be no change.
    SDL_JoystickSetVirtualButton(sticks[4], SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
    Pump(2);
    bool fifth_recorded = false;
    for (const auto& pad : window->GetPads().slots) {
        fifth_recorded = fifth_recorded || pad.id == static_cast<std::uint32_t>(fifth) + 1;
    }
    EXPECT_TRUE(fifth_recorded);
    // Goes backwards because detaching a device moves the later indices down; counting up would
    // pass over some.
    for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
        if (SDL_JoystickIsVirtual(i)) {
            SDL_JoystickDetachVirtual(i);
        }
    }
    Pump(3);
}

TEST_F(Window, PadButtonsEndATextEntry) {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    // The window has to open the new pad first, or the lookup by instance ID gives null.
    Pump(3);
    SDL_Joystick* stick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
    ASSERT_NE(stick, nullptr);
    window->BeginTextInput("pad", "Name");
    Pump(1);
    SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
    Pump(2);
    std::string text;
    // B ends the entry with 2, the same result as Escape.
    EXPECT_EQ(window->PollTextInput(text), 2);
    // The list was emptied in SetUp, so its first entry is the pad press.
    EXPECT_EQ(hooks.inputs.front(), PromptDevice::Xbox);
    SDL_JoystickDetachVirtual(index);
    Pump(2);
}

} // namespace
