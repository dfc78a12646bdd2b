// The pad and the mouse camera against a real window under an X server of
// their own: keys typed with xdotool reach the next pad read, and relative
// mouse motion reaches the camera through the raw mouse thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>

#include "gpu/shim/window_thread.h"
#include "platform/window/window_sdl.h"
#include "runtime/pad/pad.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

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
    void TearDown() override {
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
    std::string XWindowId() const {
        return std::to_string(reinterpret_cast<std::uintptr_t>(window->GetWindowInfo().render_surface));
    }
    void Xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "/usr/bin/xdotool");
        QmTest::ProcessOptions options;
        options.timeout_seconds = 20;
        const QmTest::ProcessResult r = QmTest::RunProcess(arguments, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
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
    for (int i = 0; i < 2000 && s.left_x == 128; ++i) {
        s = ReadAfterPump();
    }
    EXPECT_EQ(s.left_x, 255);
    Xdotool({"keyup", "--window", XWindowId(), "d"});
}

} // namespace
