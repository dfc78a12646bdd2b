// The pad and the mouse camera against a real window under an X server of
// their own: keys typed with xdotool reach the next pad read, and relative
// mouse motion reaches the camera through the raw mouse thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include <sys/mman.h>

#include "gpu/shim/mouse_camera.h"
#include "gpu/shim/window_thread.h"
#include "platform/window/window_sdl.h"
#include "runtime/memory/memory_services.h"
#include "runtime/pad/pad.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Fixture that gives each test its own window, published through g_window, and an input config
// path inside a temporary directory. That file does not exist until a test writes it. Pad state
// outlives a single test, so it is reset in both SetUp and TearDown.
class PadWindow : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        ::unsetenv("QM_WINDOW_MODE");
        ::unsetenv("QM_FULLSCREEN");
        ::setenv("QM_INPUT_CONFIG", (dir / "input.ini").c_str(), 1);
        Runtime::Pad::ResetForTest();
        window = std::make_unique<Frontend::WindowSDL>(1280, 720, "Quillmoor");
        ASSERT_EQ(window->GetFailure(), Frontend::WindowSDL::Failure::Ok) << window->Error();
        QmGpu::g_window.store(window.get());
        Pump(5);
        Xdotool({"windowfocus", "--sync", XWindowId()});
        Pump(5);
    }
    // Runs even when SetUp skipped or failed, so window may still be null here; resetting a null
    // unique_ptr does nothing.
    void TearDown() override {
        // Clear the shared pointer before the window is destroyed, so nobody can load a dangling
        // one.
        QmGpu::g_window.store(nullptr);
        Runtime::Pad::ResetForTest();
        window.reset();
        ::unsetenv("QM_INPUT_CONFIG");
    }
    void Pump(int times) {
        for (int i = 0; i < times; ++i) {
            window->PollEvents();
            SDL_Delay(1);
        }
    }
    // The X window id travels in a pointer-typed field; the cast turns it back into a number,
    // printed in decimal for xdotool, e.g. 0x2a00003 becomes "44040195".
    std::string XWindowId() const {
        return std::to_string(reinterpret_cast<std::uintptr_t>(window->GetWindowInfo().render_surface));
    }
    // Callers pass only the subcommand and its arguments. A non-zero exit is recorded with stderr
    // as the message, but the test carries on.
    void Xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/xdotool");
        QmTest::ProcessOptions options;
        const QmTest::ProcessResult r = QmTest::RunProcess(arguments, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // Polls first so that waiting window events are handled before the read. It reads handle 1, so
    // the test must have opened the pad already.
    PadState ReadAfterPump() {
        Pump(1);
        PadState s{};
        EXPECT_EQ(scePadReadState(1, &s), 0);
        return s;
    }

    QmTest::TempDir dir;
    std::unique_ptr<Frontend::WindowSDL> window;
};

TEST_F(PadWindow, AKeyPressedThroughTheXServerAppearsInTheNextRead) {
    ASSERT_EQ(scePadInit(), 0);
    ASSERT_EQ(scePadOpen(1, 0, 0, nullptr), 1);
    EXPECT_EQ(ReadAfterPump().buttons, 0u);  // loads the default file
    Xdotool({"keydown", "--window", XWindowId(), "space"});
    PadState s{};
    // Key delivery is asynchronous, so poll until it shows. Each turn sleeps at least 1 ms, giving
    // 2000 turns two seconds or more; a timeout is reported by the check after the loop.
    for (int i = 0; i < 2000 && s.buttons == 0; ++i) {
        s = ReadAfterPump();
    }
    EXPECT_EQ(s.buttons, PAD_CROSS);
    Xdotool({"keyup", "--window", XWindowId(), "space"});
    for (int i = 0; i < 2000 && s.buttons != 0; ++i) {
        s = ReadAfterPump();
    }
    EXPECT_EQ(s.buttons, 0u);
    Xdotool({"keydown", "--window", XWindowId(), "d"});
    // s still holds the last read of the release loop, with the stick resting at 128; full right
    // is 255.
    for (int i = 0; i < 2000 && s.left_x == 128; ++i) {
        s = ReadAfterPump();
    }
    EXPECT_EQ(s.left_x, 255);
    Xdotool({"keyup", "--window", XWindowId(), "d"});
}

TEST_F(PadWindow, F8ReloadsTheFileAndTheNewBindingsTakeTheNextRead) {
    QmTest::WriteFile(dir / "input.ini", "cross = space\n");
    ASSERT_EQ(scePadInit(), 0);
    ASSERT_EQ(scePadOpen(1, 0, 0, nullptr), 1);
    EXPECT_EQ(ReadAfterPump().buttons, 0u);  // loads the file
    QmTest::WriteFile(dir / "input.ini", "cross = j\n");
    // Start capturing before the key is sent, or the reload message could be printed unseen.
    testing::internal::CaptureStdout();
    Xdotool({"key", "--window", XWindowId(), "F8"});
    std::string printed;
    for (int i = 0; i < 2000 && printed.find(" reloaded") == std::string::npos; ++i) {
        ReadAfterPump();
        // Fetching the captured text also ends the capture, so each turn opens a new one and
        // printed holds only the latest turn's output.
        printed = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
    }
    // Close the capture the loop left open; gtest allows only one stdout capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Input config: " + (dir / "input.ini").string() + " reloaded\n"), std::string::npos)
        << printed;
    // The old key no longer presses cross; the new one does.
    Xdotool({"keydown", "--window", XWindowId(), "space"});
    PadState s{};
    // There is no event to wait for when nothing should happen, so read a fixed 50 times without
    // an early exit.
    for (int i = 0; i < 50; ++i) {
        s = ReadAfterPump();
    }
    EXPECT_EQ(s.buttons, 0u);
    Xdotool({"keyup", "--window", XWindowId(), "space"});
    Xdotool({"keydown", "--window", XWindowId(), "j"});
    for (int i = 0; i < 2000 && s.buttons == 0; ++i) {
        s = ReadAfterPump();
    }
    EXPECT_EQ(s.buttons, PAD_CROSS);
    Xdotool({"keyup", "--window", XWindowId(), "j"});
}

TEST_F(PadWindow, RelativeMotionReachesTheCameraThroughTheRawMouseThread) {
    // An image with the camera code's signature in a noted code segment.
    constexpr std::uint64_t kSize = 72ull << 20;
    auto* image = static_cast<std::uint8_t*>(
        ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(image, MAP_FAILED);
    // Copy the signature while the pages are still writable; the mprotect below removes write
    // access from the first 1 MiB, which contains offset 0x4000.
    std::memcpy(image + 0x4000, Core::QuillmoorCam::kSignature, 18);
    ASSERT_EQ(::mprotect(image, 1 << 20, PROT_READ | PROT_EXEC), 0);
    Core::NoteImageSegment(reinterpret_cast<std::uint64_t>(image), 1 << 20, 5);

    window->ConfigureInput(true, SDL_SCANCODE_F7, SDL_SCANCODE_F8);
    Pump(5);
    ASSERT_TRUE(window->IsMouseCaptured());
    Core::QuillmoorCam& camera = Core::QuillmoorCam::Instance();
    camera.Configure(true, 1.0f, 1.0f, 1.0f, true);
    ASSERT_TRUE(camera.SetEnabled(true));
    QmMouse::Start();
    QmMouse::SetPadInUse(false);
    QmMouse::SetActive(true);
    Pump(20);
    // The "--" ends option parsing, so offsets could also be negative. This moves 40 to the right
    // and 0 vertically.
    Xdotool({"mousemove_relative", "--", "40", "0"});
    float moved = 0.0f;
    for (int i = 0; i < 2000 && moved == 0.0f; ++i) {
        Pump(1);
        moved = camera.Pending().first;
    }
    // Only the direction is checked, not the scaled amount.
    EXPECT_GT(moved, 0.0f);
    QmMouse::SetActive(false);
    QmMouse::Stop();
    EXPECT_FALSE(QmMouse::IsRunning());
    camera.SetEnabled(false);
    // With the camera disabled again, the code bytes must equal the signature copied in at the
    // start.
    EXPECT_EQ(std::memcmp(image + 0x4000, Core::QuillmoorCam::kSignature, 18), 0);
}

} // namespace
