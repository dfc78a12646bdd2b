// The scene sample end to end through qm-runner on the validation layer: the
// game's camera block is recognised from the first frame (one camera-log
// line per frame with the camera's positions), blocks that are not the
// camera's or hold unusable numbers are not taken and the run goes on with
// its picture, QM_UPSCALER=none tags nothing and changes nothing, and the
// camera-motion overlay paints the scene area of the display buffer only,
// with a neutral tint where the motion is zero along an axis. The moving
// square, whose constants change every frame, is matched with its previous
// frame's vertices in every frame after its first; the still wall and floor
// record no object motion. With a lighting pass into an HDR target and a
// compute pass after it, the upscaler runs in place before the compute
// program it is told of, and frame generation asked for without its SDK
// fails once and leaves the real frames as they were.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sample_logs.h"
#include "support/own_display.h"
#include "support/process.h"
#include "support/temp_dir.h"

// The compute program of the scene's compute pass, as the sample carries it
// (its trailer holds the program's hash).
#include "scene_mark_cs.h"
#include "support/test_time.h"

namespace {
namespace scene_test {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
/// The HUD strip the display pass draws: clip y 1 to 0.8.
constexpr int kStripRows = 108;

std::string Boot(const char* name) {
    return std::string{QM_SAMPLES_DIR} + "/" + name + ".bin";
}

struct SceneRun {
    QmTest::ProcessResult result;
    std::string all;
    std::string display;  ///< the dumped display buffer, RGBA
    std::string output;   ///< the dumped frame the presenter made of it, 1920 x 1080
    fs::path camera_log;
};

/// The first dumped 1920 x 1080 image of a kind ("display", "output") of a
/// run, or empty.
std::string DisplayDump(const fs::path& dumps, const std::string& kind = "display") {
    std::error_code error;
    const std::string pattern = kind + "_%d_%dx%d.raw";
    for (const auto& entry : fs::directory_iterator(dumps, error)) {
        int index = -1, width = 0, height = 0;
        if (std::sscanf(entry.path().filename().c_str(), pattern.c_str(), &index, &width,
                        &height) == 3 &&
            index == 0 && width == kWidth && height == kHeight) {
            return QmTest::ReadFile(entry.path());
        }
    }
    return {};
}

/// One run of a boot file with its own folders. With `dump_after_lines`, the
/// dump trigger appears only once the camera log holds that many lines;
/// otherwise the first flip is dumped.
SceneRun RunScene(const QmTest::TempDir& dir, const char* boot,
             std::map<std::string, std::string> env = {}, int dump_after_lines = 0) {
    const fs::path dumps = dir / "dumps";
    fs::create_directories(dumps);
    const fs::path trigger = dumps / "trigger";
    if (dump_after_lines == 0) {
        QmTest::WriteFile(trigger, "");
    }
    SceneRun run;
    run.camera_log = dir / "camera.log";
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT", "QM_GPU_ID",
                         "QM_DRAW_PIPE", "QM_TEXTURE_HELPER", "QM_ASYNC_PIPELINES",
                         "QM_PIPELINE_CACHE", "QM_CACHE_MAX_MB", "QM_UPSCALER",
                         "QM_DEBUG_MOTION", "QM_OBJECT_MOTION", "QM_FRAME_GEN",
                         "QM_UPSCALE_BEFORE_CS", "QM_JITTER"};
    options.set_env = {{"QM_VK_VALIDATION", "1"},
                       {"QM_GPU_LOG", "info"},
                       {"QM_SKIP_CPU_CHECK", "1"},
                       {"QM_CACHE_DIR", (dir / "cache").string()},
                       {"QM_DUMP_DIR", dumps.string()},
                       {"QM_FRAME_DUMP_TRIGGER", trigger.string()},
                       {"QM_CAMERA_LOG", run.camera_log.string()}};
    for (const auto& [name, value] : env) {
        options.set_env[name] = value;
    }
    const std::vector<std::string> argv{QmTest::BuiltProgram("qm-runner"), Boot(boot), "--app0",
                                        QM_SCENE_APP0, "--user", (dir / "user").string()};
    if (dump_after_lines == 0) {
        run.result = QmTest::RunProcess(argv, options);
    } else {
        std::thread runner{[&] { run.result = QmTest::RunProcess(argv, options); }};
        // The trigger once the camera has been seen in that many frames (the
        // overlay needs this frame's and the previous frame's camera).
        const auto deadline = QmTest::GiveUpTime();
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in{run.camera_log};
            int lines = 0;
            for (std::string line; std::getline(in, line);) {
                ++lines;
            }
            if (lines >= dump_after_lines) {
                QmTest::WriteFile(trigger, "");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        runner.join();
    }
    run.all = run.result.out + run.result.err;
    run.display = DisplayDump(dumps);
    run.output = DisplayDump(dumps, "output");
    return run;
}

/// How often a line occurs in a run's output.
size_t Count(const std::string& all, const std::string& line) {
    size_t n = 0;
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) {
        ++n;
    }
    return n;
}

std::vector<std::string> ValidationLines(const std::string& all) {
    std::vector<std::string> found;
    std::istringstream lines{all};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("Settings for layer VK_LAYER_KHRONOS_validation not available") !=
            std::string::npos) {
            continue;
        }
        for (const char* mark : {"VUID-", "UNASSIGNED-", "DebugUtilsCallback", "<Error>",
                                 "<Critical>"}) {
            if (line.find(mark) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
    }
    return found;
}

struct Pixel {
    int r, g, b, a;
};

/// A pixel of a display dump, whose bytes are B G R A (the display buffer's
/// A8R8G8B8 words).
Pixel At(const std::string& bgra, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
    return {static_cast<unsigned char>(bgra[i + 2]), static_cast<unsigned char>(bgra[i + 1]),
            static_cast<unsigned char>(bgra[i]), static_cast<unsigned char>(bgra[i + 3])};
}

void ExpectCleanRun(const SceneRun& run, const char* frames) {
    EXPECT_EQ(run.result.exit_code, 0) << run.all;
    EXPECT_NE(run.all.find(frames), std::string::npos) << run.all;
    const auto findings = ValidationLines(run.all);
    EXPECT_TRUE(findings.empty()) << findings.size() << " findings, first: "
                                  << (findings.empty() ? "" : findings.front());
}

void ExpectHudStripPicture(const std::string& display) {
    ASSERT_EQ(display.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    const Pixel strip = At(display, 960, 50);
    EXPECT_EQ(strip.r, 255);
    EXPECT_EQ(strip.g, 204);
    EXPECT_EQ(strip.b, 51);
}

TEST(SceneSample, TheCameraBlockIsRecognisedFromTheFirstFrame) {
    QmTest::TempDir dir;
    const SceneRun run = RunScene(dir, "scene");
    ExpectCleanRun(run, "Scene: 8 frames flipped");
    EXPECT_NE(run.all.find("Camera motion: scene render size 1920x1080"), std::string::npos);
    EXPECT_NE(run.all.find("Object motion: on"), std::string::npos) << run.all;
    std::ifstream in{run.camera_log};
    std::vector<std::array<double, 4>> lines;
    double t, x, y, z;
    while (in >> t >> x >> y >> z) {
        lines.push_back({t, x, y, z});
    }
    ASSERT_EQ(lines.size(), 8u) << "one line per frame";
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NEAR(lines[i][1], 0.1 * static_cast<double>(i), 1e-4) << i;
        EXPECT_NEAR(lines[i][2], 1.5, 1e-4) << i;
        EXPECT_NEAR(lines[i][3], 0.0, 1e-4) << i;
        if (i > 0) {
            EXPECT_GE(lines[i][0], lines[i - 1][0]);
        }
    }
    std::error_code error;
    EXPECT_EQ(fs::status(run.camera_log, error).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ExpectHudStripPicture(run.display);
}

TEST(SceneSample, BlocksThatAreNotTakenLeaveTheRunGoing) {
    QmTest::TempDir plain_dir;
    const SceneRun plain = RunScene(plain_dir, "scene");
    ASSERT_FALSE(plain.display.empty()) << plain.all;
    struct Case {
        const char* boot;
        const char* why;
    } cases[] = {
        {"scene_foreign_block", "float 1 off by 20 percent: not the camera block"},
        {"scene_nan_block", "a NaN in the view matrix"},
        {"scene_singular_block", "a singular projection"},
        {"scene_zero_near_block", "a near plane of 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        QmTest::TempDir dir;
        const SceneRun run = RunScene(dir, c.boot);
        ExpectCleanRun(run, "Scene: 8 frames flipped");
        EXPECT_FALSE(fs::exists(run.camera_log)) << "no block was taken";
        EXPECT_EQ(run.all.find("Camera motion: scene render size"), std::string::npos);
        EXPECT_TRUE(run.display == plain.display) << "the same picture";
    }
}

TEST(SceneSample, WithoutTheUpscalerNothingIsTagged) {
    QmTest::TempDir plain_dir;
    const SceneRun plain = RunScene(plain_dir, "scene");
    QmTest::TempDir dir;
    const SceneRun run = RunScene(dir, "scene", {{"QM_UPSCALER", "none"}});
    ExpectCleanRun(run, "Scene: 8 frames flipped");
    EXPECT_FALSE(fs::exists(run.camera_log));
    EXPECT_EQ(run.all.find("Camera motion:"), std::string::npos) << run.all;
    ASSERT_FALSE(run.display.empty());
    EXPECT_TRUE(run.display == plain.display);
}

// Frame generation requested on a machine without the SDK's effects or the
// Direct3D 12 path: FSR 3.1 frame generation is said to be unavailable at
// the start, with why, and frame generation is off; ML frame generation is
// refused by the probes with their reason and falls back to FSR 3.1, which
// then turns it off the same way, its choice kept. Each is said once, and
// the sample runs its flips to the end with the plain run's real frames.
TEST(SceneSample, RequestedFrameGenerationFallsBackAndKeepsTheFrames) {
    QmTest::TempDir plain_dir;
    const SceneRun plain = RunScene(plain_dir, "scene");
    ASSERT_FALSE(plain.display.empty()) << plain.all;
    struct Case {
        const char* method;
        std::vector<std::string> once;
    };
    const Case cases[] = {
        {"fsr3",
         {"Frame generation: FSR 3.1 frame generation unavailable: the AMD FidelityFX SDK is not "
          "part of this build; active=off, selected=fsr3\n"}},
        {"fsr401",
         {"ML-FG 4.0.1 support: unavailable (windows11)\n",
          "Frame generation: ML-FG requires Windows 11; FSR 3.1 frame generation unavailable: the "
          "AMD FidelityFX SDK is not part of this build; active=off, selected=fsr401\n"}},
        {"fsr402",
         {"ML-FG 4.0.2 support: unavailable (windows11)\n",
          "Frame generation: ML-FG requires Windows 11; FSR 3.1 frame generation unavailable: the "
          "AMD FidelityFX SDK is not part of this build; active=off, selected=fsr402\n"}},
        // What the user chose, and what runs for it, though the setting
        // itself falls back to FSR 3.1.
        {"dlss",
         {"Frame generation: DLSS Frame Generation unavailable (qmport_dlss.dll and nvngx_dlss.dll "
          "are not installed); FSR 3.1 frame generation unavailable: the AMD FidelityFX SDK is not "
          "part of this build; active=off, selected=dlss\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        QmTest::TempDir dir;
        const SceneRun run = RunScene(dir, "scene", {{"QM_FRAME_GEN", c.method}});
        ExpectCleanRun(run, "Scene: 8 frames flipped");
        for (const std::string& line : c.once) {
            EXPECT_NE(run.all.find(line), std::string::npos) << line << run.all;
            EXPECT_EQ(run.all.find(line), run.all.rfind(line)) << line;
        }
        // The choice and its fall-backs are one line, of whole sentences.
        std::size_t told = 0;
        for (std::size_t at = run.all.find("Frame generation: "); at != std::string::npos;
             at = run.all.find("Frame generation: ", at + 1)) {
            told += run.all.find("selected=", at) < run.all.find('\n', at) ? 1 : 0;
        }
        EXPECT_EQ(told, 1u) << run.all;
        EXPECT_EQ(run.all.find(".;"), std::string::npos) << run.all;
        EXPECT_EQ(run.all.find("Frame generation: FSR 3.1, 2x"), std::string::npos) << run.all;
        EXPECT_TRUE(run.display == plain.display) << "the real frames are unchanged";
    }
}

TEST(SceneSample, TheMovingSquareIsMatchedAcrossFrames) {
    QmTest::TempDir dir;
    const SceneRun run = RunScene(dir, "scene_long", {{"QM_FRAME_STATS", "1"}});
    ExpectCleanRun(run, "Scene: 601 frames flipped");
    // Frame 0: every draw is new behind the gate. The display pass of frame
    // 0 is the upscaler's first frame start, which counts as a change of the
    // render configuration: the object-motion history is
    // advanced twice there, so frame 1 starts without history. Frames 2 to
    // 600: the square's constants changed (599 draws, the first without
    // history), the wall and the floor did not (2 a frame, 3 in frame 0);
    // frame 1's square, without history, is counted still.
    EXPECT_NE(run.all.find("Object motion: 599 draws, 599 stored, 598 with history, 1 unmatched, "
                           "0 capacity skips, 0 invalid, 1204 still (600 frames); last frame "
                           "4/4194304 vertices"),
              std::string::npos)
        << run.all;
}

TEST(SceneSample, TheOverlayPaintsTheSceneAreaOnly) {
    QmTest::TempDir plain_dir;
    const SceneRun plain = RunScene(plain_dir, "scene");
    QmTest::TempDir dir;
    const SceneRun run = RunScene(dir, "scene_long", {{"QM_DEBUG_MOTION", "1"}}, 3);
    ExpectCleanRun(run, "Scene: 601 frames flipped");
    EXPECT_NE(run.all.find("GPU: camera motion debug overlay on"), std::string::npos);
    EXPECT_EQ(run.all.find("overlay skipped"), std::string::npos) << run.all;
    ASSERT_EQ(run.display.size(), plain.display.size());
    // The HUD strip is drawn after the overlay: the same as without it.
    for (int y = 0; y < kStripRows; y += 7) {
        for (int x = 0; x < kWidth; x += 13) {
            const Pixel a = At(plain.display, x, y), b = At(run.display, x, y);
            ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << x << "," << y;
        }
    }
    // Below it the scene area is painted: the far wall moves 1.3 pixels to
    // the right and not at all vertically, a neutral grey; the floor at the
    // bottom moves some 38 pixels to the right, red well above green (motion
    // points from the current to the previous position). Nothing moves
    // vertically (blue and green agree).
    int painted = 0, total = 0;
    for (int y = kStripRows + 2; y < kHeight; y += 11) {
        for (int x = 0; x < kWidth; x += 17) {
            const Pixel p = At(run.display, x, y);
            ++total;
            painted += p.g > 40 ? 1 : 0;
            ASSERT_NEAR(p.g, p.b, 3) << x << "," << y;
        }
    }
    EXPECT_EQ(painted, total);
    const Pixel wall = At(run.display, 200, 300);
    EXPECT_NEAR(wall.r, wall.g, 4);
    const Pixel floor = At(run.display, 200, 1075);
    EXPECT_GT(floor.r, floor.g + 40);
}

// The temporal upscaler on the program path: the scene rendered at
// QM_RENDER_RES=1280x720 through the scene-target proxies, the HUD quad
// drawn with the 1920 x 1080 viewport after it composes the UI at native
// size, and the display pass of the next frames goes to the host buffer at
// the output size. FSR 3.1 cannot run without its SDK: its setting runs
// the own TAA at the render size and the FSR 1 pass to the output size,
// which compose the frame; the TAA setting itself refuses a fixed render
// size, and the frames are composed by the UI-only path. FSR 4.1.2 cannot
// run on this device: the first frame falls back to FSR 3.1, which then
// runs as above. The scene-debug trigger (QM_SCENE_DEBUG) is taken
// at the first frame start: the next frame, the one rendered reduced, prints
// its scene passes with their targets and the proxies' fills, once.
TEST(SceneSample, TheUpscalerComposesTheHudAtNativeSize) {
    struct Case {
        const char* upscaler;
        std::vector<std::string> lines;
    };
    const std::string stand_in = "TAA: context 1280x720 -> 1280x720 (tonemapped frame), no FSR "
                                 "model, for FSR 3.1; FSR 1 pass to 1920x1080\n";
    for (const Case& c :
         {Case{"fsr3", {stand_in}},
          Case{"taa", {"TAA: remove QM_RENDER_RES to use native-resolution TAA\n"}},
          Case{"fsr412", {"Upscaler: falling back to FSR 3.1\n", stand_in}}}) {
        SCOPED_TRACE(c.upscaler);
        QmTest::TempDir dir;
        const fs::path present_trigger = dir / "present_trigger";
        QmTest::WriteFile(present_trigger, "");
        const fs::path debug_trigger = dir / "scene_debug";
        QmTest::WriteFile(debug_trigger, "");
        const SceneRun run = RunScene(dir, "scene_hud",
                                      {{"QM_UPSCALER", c.upscaler},
                                       {"QM_RENDER_RES", "1280x720"},
                                       {"QM_PRESENT_DUMP_TRIGGER", present_trigger.string()},
                                       {"QM_SCENE_DEBUG", debug_trigger.string()}});
        ExpectCleanRun(run, "Scene: 8 frames flipped");
        EXPECT_NE(run.all.find("UI: native composition 1920x1080 (scene 1280x720)"),
                  std::string::npos)
            << run.all;
        const size_t first_display = run.all.find("Display: host buffer 1920x1080 (live)");
        EXPECT_NE(first_display, std::string::npos) << run.all;
        for (const std::string& line : c.lines) {
            EXPECT_EQ(Count(run.all, line), 1u) << line << run.all;
        }
        EXPECT_EQ(run.all.find("FSR 3 context creation failed"), std::string::npos) << run.all;
        // The scene debug view of the second frame: the G-buffer pass into
        // five colour targets and the depth, all at the reduced size, and
        // the proxies filled from the game's images.
        EXPECT_FALSE(fs::exists(debug_trigger)) << "the scene-debug trigger was not taken";
        std::string targets;
        for (int i = 0; i < 5; ++i) {
            targets += " [R8G8B8A8Unorm 1920x1080 eligible true bound 0 rebind 0 level 0 layer 0]";
        }
        const size_t pass = run.all.find("Scene pass: reduced 1 pass vs ");
        ASSERT_NE(pass, std::string::npos) << run.all;
        EXPECT_GT(pass, first_display) << "a line before the first frame start";
        const std::string line = run.all.substr(pass, run.all.find('\n', pass) - pass);
        EXPECT_NE(line.find(" mrt 0x9f samples 1 raster_scaling true:" + targets +
                            " depth [D32Sfloat 1920x1080 eligible true]"),
                  std::string::npos)
            << line;
        EXPECT_EQ(Count(run.all, "Scene fill: D32Sfloat 1920x1080 level 0\n"), 1u) << run.all;
        EXPECT_EQ(Count(run.all, "Scene fill: R8G8B8A8Unorm 1920x1080 level 0\n"), 6u) << run.all;
        // The display pass's HUD strip reaches the picture.
        ASSERT_EQ(run.display.size(), size_t{kWidth} * kHeight * 4);
        const Pixel strip = At(run.display, 960, 50);
        EXPECT_GT(strip.r, 200);
        EXPECT_GT(strip.g, 150);
        EXPECT_LT(strip.b, 120);
        // The present dump: the host buffer as it was presented, once.
        EXPECT_FALSE(fs::exists(present_trigger));
        std::string present;
        for (const auto& entry : fs::directory_iterator(dir / "dumps")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("f000_present_1920x1080_", 0) == 0) {
                present = QmTest::ReadFile(entry.path());
            }
            EXPECT_NE(name.rfind("f001_present_", 0), 0u) << name;
        }
        ASSERT_EQ(present.size(), size_t{kWidth} * kHeight * 4);
        const Pixel presented = At(present, 960, 50);
        EXPECT_TRUE(presented.g > 150 && std::max(presented.r, presented.b) > 200 &&
                    std::min(presented.r, presented.b) < 120)
            << int{presented.r} << "," << int{presented.g} << "," << int{presented.b};
    }
}

// ---- The scene with a compute pass ----------------------------------------

/// The hash of the compute pass's program, as QM_UPSCALE_BEFORE_CS takes it:
/// the 64-bit value at byte 16 of the program's trailer.
std::string MarkProgramHash() {
    const unsigned* trailer = scene_mark_cs + scene_mark_cs_DWORDS;
    const unsigned long long hash = trailer[4] | (static_cast<unsigned long long>(trailer[5]) << 32);
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", hash);
    return text;
}

/// The largest difference of one channel between two pictures of one size.
int LargestDifference(const std::string& a, const std::string& b) {
    int largest = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        largest = std::max(largest, std::abs(static_cast<unsigned char>(a[i]) -
                                             static_cast<unsigned char>(b[i])));
    }
    return largest;
}

/// A run of scene_compute with the upscaler's TAA (the setting, or FSR 3.1's
/// stand-in) in place before the compute program of `hash`; the dumps are
/// of a frame after the camera has been seen in six frames (the in-place run
/// starts in the third). Jitter is off: the dumped frame is not a fixed one,
/// and without jitter every frame of the still scene comes out the same.
SceneRun RunCompute(const QmTest::TempDir& dir, const std::string& hash,
                    std::map<std::string, std::string> env = {},
                    const char* upscaler = "taa") {
    env["QM_UPSCALER"] = upscaler;
    env["QM_UPSCALE_BEFORE_CS"] = hash;
    env["QM_JITTER"] = "0";
    return RunScene(dir, "scene_compute", std::move(env), 6);
}

/// The picture of scene_compute: the HDR target's background, and its
/// square (brighter than 1, so at full red in the display buffer) over
/// pixels 480 to 671 across and 432 to 647 down.
void ExpectComputePicture(const std::string& display) {
    ASSERT_EQ(display.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    struct Case {
        int x, y;
        Pixel expect;
    } cases[] = {
        {100, 500, {76, 89, 153, 255}}, {479, 500, {76, 89, 153, 255}},
        {480, 500, {255, 153, 51, 255}}, {671, 640, {255, 153, 51, 255}},
        {672, 500, {76, 89, 153, 255}}, {500, 431, {76, 89, 153, 255}},
        {500, 432, {255, 153, 51, 255}}, {500, 648, {76, 89, 153, 255}},
        {1800, 1000, {76, 89, 153, 255}},
    };
    for (const Case& c : cases) {
        const Pixel p = At(display, c.x, c.y);
        EXPECT_NEAR(p.r, c.expect.r, 1) << c.x << "," << c.y;
        EXPECT_NEAR(p.g, c.expect.g, 1) << c.x << "," << c.y;
        EXPECT_NEAR(p.b, c.expect.b, 1) << c.x << "," << c.y;
    }
}

// Frame generation makes its frames at the window's size from depth and
// motion no larger than that: these runs show on an X server of their own
// whose screen holds the 1920 x 1080 window.
constexpr const char* kFullHdScreen = "1920x1200x24";

// The default upscaler, FSR 3.1, cannot run without its SDK: the start
// says so once, and its stand-in, the upscaler's own TAA, runs in place on
// the HDR scene colour at the compute program QM_UPSCALE_BEFORE_CS names,
// from the third frame on (the first has no previous camera, the second
// follows the first frame start's reset), at the native preset without the
// FSR 1 pass, and the display pass shows its result. With the Performance
// preset in the settings file the scene renders at 960 x 540 and the FSR 1
// pass brings the TAA's result to 1920 x 1080: the same picture, its edges
// resampled. Another hash leaves the scene colour alone, with the same
// picture.
TEST(SceneSample, TheUpscalerRunsInPlaceBeforeTheComputePass) {
    const QmTest::OwnDisplay display{kFullHdScreen};
    ASSERT_FALSE(display.name().empty()) << "no X server of the test's own (Xvfb)";
    const std::string hash = MarkProgramHash();
    QmTest::TempDir dir;
    const SceneRun run = RunCompute(dir, hash, {}, "fsr3");
    ExpectCleanRun(run, "Scene: 24 frames flipped");
    EXPECT_EQ(Count(run.all, "Upscaler: FSR 3.1 unavailable: the AMD FidelityFX SDK is not part "
                             "of this build\n"),
              1u)
        << run.all;
    EXPECT_EQ(Count(run.all, "Upscaler: the own TAA (on) stands in for FSR 3.1, with the FSR 1 "
                             "pass where the preset renders below the output size, on scene "
                             "color before compute shader " + hash + "\n"),
              1u)
        << run.all;
    EXPECT_EQ(run.all.find("FSR 3.1 available"), std::string::npos) << run.all;
    EXPECT_EQ(Count(run.all, "TAA: context 1920x1080 -> 1920x1080 (HDR scene color), no FSR "
                             "model, for FSR 3.1\n"),
              1u)
        << run.all;
    EXPECT_EQ(run.all.find("Frame generation:"), std::string::npos) << run.all;
    ExpectComputePicture(run.display);
    ASSERT_EQ(run.output.size(), run.display.size()) << "the presented frame was dumped";

    QmTest::TempDir reduced_dir;
    QmTest::WriteFile(reduced_dir / "qmport.ini", "preset=3\n");
    const SceneRun reduced = RunCompute(
        reduced_dir, hash, {{"QM_CONFIG", (reduced_dir / "qmport.ini").string()}}, "fsr3");
    ExpectCleanRun(reduced, "Scene: 24 frames flipped");
    EXPECT_EQ(Count(reduced.all, "TAA: context 960x540 -> 960x540 (HDR scene color), no FSR "
                                 "model, for FSR 3.1; FSR 1 pass to 1920x1080\n"),
              1u)
        << reduced.all;
    ASSERT_EQ(reduced.display.size(), run.display.size());
    // Away from the square's edges, the native run's colours.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {100, 500}, {470, 540}, {490, 540}, {575, 540}, {660, 440}, {1800, 1000}}) {
        const Pixel want = At(run.display, x, y);
        const Pixel got = At(reduced.display, x, y);
        EXPECT_NEAR(got.r, want.r, 2) << x << "," << y;
        EXPECT_NEAR(got.g, want.g, 2) << x << "," << y;
        EXPECT_NEAR(got.b, want.b, 2) << x << "," << y;
    }

    QmTest::TempDir other_dir;
    const std::string other = hash.substr(0, 15) + (hash.back() == '0' ? "1" : "0");
    const SceneRun untouched = RunCompute(other_dir, other, {}, "fsr3");
    ExpectCleanRun(untouched, "Scene: 24 frames flipped");
    EXPECT_EQ(untouched.all.find("TAA: context"), std::string::npos) << untouched.all;
    ASSERT_EQ(untouched.display.size(), run.display.size());
    EXPECT_LE(LargestDifference(untouched.display, run.display), 1);
}

// Frame generation asked for where neither the SDK's effects nor the
// Direct3D 12 path exist, on the program path: FSR 3.1 frame generation is
// unavailable from the start, said once with why, and frame generation is
// off before the first frame, no context tried (ML frame generation,
// refused first by the probes with their reason, had fallen back to FSR 3.1
// and ends the same way, its choice kept). The run goes on to its last
// flip, and the real frames, before the presenter and as presented, are
// those of the run without frame generation.
TEST(SceneSample, RequestedFrameGenerationFailsOnceOnTheInPlacePath) {
    const QmTest::OwnDisplay display{kFullHdScreen};
    ASSERT_FALSE(display.name().empty()) << "no X server of the test's own (Xvfb)";
    const std::string hash = MarkProgramHash();
    QmTest::TempDir plain_dir;
    const SceneRun plain = RunCompute(plain_dir, hash);
    ASSERT_EQ(plain.result.exit_code, 0) << plain.all;
    ASSERT_EQ(plain.display.size(), static_cast<size_t>(kWidth) * kHeight * 4) << plain.all;
    ASSERT_EQ(plain.output.size(), plain.display.size()) << plain.all;
    struct Case {
        const char* method;
        std::vector<std::string> once;
    };
    const Case cases[] = {
        {"fsr3",
         {"Frame generation: FSR 3.1 frame generation unavailable: the AMD FidelityFX SDK is not "
          "part of this build; active=off, selected=fsr3\n"}},
        {"fsr401",
         {"ML-FG 4.0.1 support: unavailable (windows11)\n",
          "Frame generation: ML-FG requires Windows 11; FSR 3.1 frame generation unavailable: the "
          "AMD FidelityFX SDK is not part of this build; active=off, selected=fsr401\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        QmTest::TempDir dir;
        const SceneRun run = RunCompute(dir, hash, {{"QM_FRAME_GEN", c.method}});
        ExpectCleanRun(run, "Scene: 24 frames flipped");
        const auto faults = QmSampleTest::FaultLines(run.all);
        EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
        for (const std::string& line : c.once) {
            EXPECT_EQ(Count(run.all, line), 1u) << line << run.all;
        }
        // Nothing was generated, skipped or freed: the one failure ended it.
        const size_t frame_gen_lines = static_cast<size_t>(
            std::count_if(c.once.begin(), c.once.end(), [](const std::string& line) {
                return line.rfind("Frame generation:", 0) == 0;
            }));
        EXPECT_EQ(Count(run.all, "Frame generation:"), frame_gen_lines) << run.all;
        EXPECT_EQ(Count(run.all, "TAA: context 1920x1080 -> 1920x1080"), 1u) << run.all;
        ASSERT_EQ(run.display.size(), plain.display.size());
        EXPECT_LE(LargestDifference(run.display, plain.display), 1) << "the display buffer";
        ASSERT_EQ(run.output.size(), plain.output.size());
        EXPECT_LE(LargestDifference(run.output, plain.output), 1) << "the presented frame";
        ExpectComputePicture(run.display);
    }
}

} // namespace scene_test
} // namespace
