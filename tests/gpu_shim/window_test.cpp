// The window's pure rules, and the real window thread in a process of its
// own (qm-window-probe): quitting, the text-entry bridge, a display that
// cannot open.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/window/window_sdl.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

TEST(WindowFit, ScalesDownToTheDesktopKeepingTheAspect) {
    const struct {
        int w, h, uw, uh, fw, fh;
    } cases[] = {
        {1920, 1080, 1280, 720, 1208, 680},   // height limits, 40 left for a task bar
        {1920, 1080, 2560, 1440, 1920, 1080}, // never grown
        {5120, 1440, 1920, 1080, 1920, 540},  // width limits
        {1920, 1080, 800, 400, 640, 360},     // never below 640 x 360
        {1920, 1080, 0, 0, 1920, 1080},       // no usable area known
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Frontend::FitToDesktop(c.w, c.h, c.uw, c.uh), std::pair(c.fw, c.fh))
            << c.w << "x" << c.h << " on " << c.uw << "x" << c.uh;
    }
}

TEST(WindowText, BackspaceDropsOneUtf8Character) {
    const struct {
        const char* before;
        const char* after;
    } cases[] = {{"a\xC3\xA9", "a"}, {"a\xE2\x80\x94", "a"}, {"ab", "a"}, {"", ""},
                 {"\xF0\x9F\x99\x82", ""}};
    for (const auto& c : cases) {
        std::string text = c.before;
        Frontend::EraseLastCharacter(text);
        EXPECT_EQ(text, c.after) << c.before;
    }
}

} // namespace

namespace {

QmTest::ProcessResult Probe(const std::string& scenario,
                            std::map<std::string, std::string> env = {},
                            std::vector<std::string> unset = {}) {
    QmTest::ProcessOptions options;
    env.emplace("QM_GPU_LOG", "info");
    options.set_env = std::move(env);
    unset.push_back("QM_WINDOW_MODE");
    unset.push_back("QM_FULLSCREEN");
    options.unset_env = std::move(unset);
    const std::string probe = QmTest::BuiltProgram("qm-window-probe");
    if (std::find(options.unset_env.begin(), options.unset_env.end(), "DISPLAY") !=
        options.unset_env.end()) {
        return QmTest::RunProcess({probe, scenario}, options);
    }
    // Windows of tests running beside this one would take the focus and the
    // pointer on a shared X server: the probe gets a server of its own.
    return QmTest::RunProcess({QM_XVFB_RUN, "-a", "-s", "-screen 0 1280x720x24 -noreset", probe,
                               scenario},
                              options);
}

TEST(WindowThread, AQuitEventEndsTheProcessWithCodeZeroAfterTheCoopHook) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const QmTest::ProcessResult r = Probe("quit");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto closed = r.err.find("<Info> window_thread.cpp:");
    const auto hook = r.err.find("Window closing: no co-op layer to report on");
    ASSERT_NE(closed, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Window closed by user"), std::string::npos);
    ASSERT_NE(hook, std::string::npos) << r.err;
    EXPECT_LT(r.err.find("Window closed by user"), hook);
    EXPECT_NE(r.err.find("GPU [Frontend] <Info> window_sdl.cpp:"), std::string::npos);
}

TEST(WindowThread, TheBridgeRunsATextEntryOnTheWindowThread) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const QmTest::ProcessResult r = Probe("text");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("text: state=1 text=h\xC3\xA9\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("size 1 gives 0, size 0 leaves x\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("mouse captured=0 ready=7\n"), std::string::npos) << r.out;
}

// Typed on the X server's keyboard: the overlay's text-entry box opens with
// the dialog, the text and Return come through the window's text input,
// and the box closes with the dialog.
TEST(WindowThread, KeysTypedIntoTheTextEntryBoxReachTheGame) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const QmTest::ProcessResult r = Probe("typed");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("box: open=1 visible=1\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("typed: xdotool=0 state=1 text=qm run box open=0\n"), std::string::npos)
        << r.out << r.err;
}

// The ping key and F7 typed on the X server's keyboard act in the co-op layer.
TEST(WindowThread, CoopKeysTypedOnTheWindowActInTheCoopLayer) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const QmTest::ProcessResult r = Probe("coopkeys", {{"QM_COOP_FREE_CAMERA", "on"}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("coopkeys: ready=1 xdotool=0 pings=1 camera=1\n"), std::string::npos) << r.out << r.err;
}

// The team menu through real X keys: F2 opens it and it hands the game a
// neutral pad; Escape closes it; F2 closes it as well.
TEST(WindowThread, TeamScreenOpensOnF2HoldsTheGameAndClosesOnEscapeAndF2) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const QmTest::ProcessResult r = Probe("teamscreen");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("teamscreen: xdotool=0/0/0 game=1 open=1 escape=1 game=1 f2=1/1\n"), std::string::npos)
        << r.out << r.err;
}

// Held keys typed on the X server's keyboard, read through the runtime pad:
// the joining cover and a co-op screen hand the game a neutral pad; on the
// team-trip question a key waiting for its first frame is ignored and
// Escape refuses the trip.
TEST(WindowThread, CoopScreensHandTheGameANeutralPadAndEscapeRefusesATrip) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = Probe("cooppad", {{"QM_INPUT_CONFIG", (dir / "input.ini").string()}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("cooppad: xdotool=0 game=1 covered=1 back=1 screen=1\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("trip: xdotool=0 held=1 first frame ignored=1 answer=false\n"), std::string::npos)
        << r.out << r.err;
}

TEST(WindowThread, StartUpFixesTheCoopOptionsAndMenuLanguage) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const QmTest::ProcessResult r =
        Probe("coop", {{"QM_LANGUAGE", "5"}, {"QM_COOP_COMPASS", "off"}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("menu: S\xC3\xAC compass=0\n"), std::string::npos) << r.out;
}

TEST(WindowThread, StartUpReadsTheSettingsFileBeforeTheWindow) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    const std::string path = (dir / "qmport.ini").string();
    QmTest::WriteFile(path, "output_res=2560x1080\r\nbogus=1\r\nfov=60\r\n");
    const QmTest::ProcessResult r = Probe("settings", {{"QM_CONFIG", path}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const auto ignored = r.out.find("Settings: " + path + ":2: unknown key \"bogus\" ignored\n");
    const auto read = r.out.find("Settings: " + path + "\n");
    const auto up = r.out.find("window up\n");
    ASSERT_NE(ignored, std::string::npos) << r.out;
    ASSERT_NE(read, std::string::npos) << r.out;
    ASSERT_NE(up, std::string::npos) << r.out;
    EXPECT_LT(ignored, read);
    EXPECT_LT(read, up);
    int w = 0;
    int h = 0;
    const auto line = r.out.find("settings: output_res=4 fov=60 startup_fov=60 window=");
    ASSERT_NE(line, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + line, "settings: output_res=4 fov=60 startup_fov=60 "
                                                "window=%dx%d", &w, &h),
              2)
        << r.out;
    // 2560 x 1080 fitted to the probe's desktop keeps its 64:27 shape; the
    // caller's 1920 x 1080 would give 16:9.
    EXPECT_GT(9 * w, 16 * h) << w << "x" << h;
    EXPECT_NEAR(static_cast<double>(w) / h, 2560.0 / 1080.0, 0.02) << w << "x" << h;
}

TEST(WindowThread, StartUpMakesTheGpuCachesThatGuestWritesReach) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const QmTest::ProcessResult r = Probe("caches");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("GPU caches: page watching on, 128 MiB stream buffer ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("caches: uploads=1 clean=1 written=5eed modified=1\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.err.find("Game memory: window of 512 MiB at 0x1000000000 (no sparse binding on "
                         "this device; QM_ARENA_WINDOW=BASE,MIB moves it)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("cache: window arena=1 gpu=1/0 written=7 kept=11\n"), std::string::npos)
        << r.out << r.err;
}

TEST(WindowThread, AWindowThatCannotOpenEndsWithCode23) {
    const QmTest::ProcessResult r =
        Probe("quit", {{"SDL_VIDEODRIVER", "x11"}}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(r.exit_code, 23) << r.out << r.err;
    EXPECT_NE(r.err.find("Failed to initialize SDL video: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("STOP: GPU library assertion failed"), std::string::npos);
    EXPECT_EQ(r.out.find("window up"), std::string::npos);
}

} // namespace
