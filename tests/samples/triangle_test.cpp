// The triangle sample end to end: qm-runner runs the boot file, the guest
// clears, draws and flips 300 frames through GnmDriver and VideoOut with the
// validation layer on, and the first flip's dump and a screenshot of the
// window both hold the expected picture.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "samples/sample_frame.h"
#include "samples/sample_logs.h"
#include "samples/sample_run.h"
#include "support/command_processor_stops.h"
#include "support/own_display.h"
#include "support/process.h"
#include "support/screenshot.h"
#include "support/spirv_tools.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using QmTest::Rgb;

/// A picture as the checks read it (a dump or the screen): width x height
/// pixels of RGB.
using Picture = QmTest::Screenshot;

using QmSampleTest::Box;
using QmSampleTest::FaultLines;
using QmSampleTest::FrameOf;
using QmSampleTest::ValidationLines;

// Where to look, in display-buffer pixels of the 1920 x 1080 frame, and what
// the sRGB target holds there: linear colours interpolated across the
// triangle (960, 270) red, (480, 810) green, (1440, 810) blue, encoded.
struct Probe {
    const char* what;
    int x, y;
    Rgb want;
    unsigned tolerance;
    bool clear;  ///< behind the triangle: the frame's clear colour
};
constexpr Probe kProbes[] = {
    {"behind the triangle, top left", 96, 96, {0, 0, 255}, 8, true},
    {"behind the triangle, bottom right", 1824, 984, {0, 0, 255}, 8, true},
    {"behind the triangle, beside the red vertex", 1200, 300, {0, 0, 255}, 8, true},
    {"the centroid", 960, 630, {156, 156, 156}, 16, false},
    {"a tenth of the way from the red vertex", 960, 306, {247, 51, 51}, 16, false},
    {"a tenth of the way from the green vertex", 528, 792, {51, 247, 51}, 16, false},
    {"a tenth of the way from the blue vertex", 1392, 792, {51, 51, 247}, 16, false},
};

/// The clear colour of frame k of the variants that clear each frame to a
/// colour of its own: blue with a red of 16 x (k + 1). The clear word holds
/// the bytes as the sRGB target stores them, so the picture shows that red.
Rgb FrameClear(int k) {
    return {static_cast<unsigned>(16 * (k + 1) & 0xFF), 0, 255};
}

bool Near(const Rgb& a, const Rgb& b, unsigned tolerance) {
    const auto near = [&](unsigned x, unsigned y) { return (x > y ? x - y : y - x) <= tolerance; };
    return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b);
}

/// The probes' colours in a picture, each at the same relative place of the
/// frame found in it.
std::vector<Rgb> Sample(const Picture& picture, const Box& frame) {
    std::vector<Rgb> colours;
    for (const Probe& probe : kProbes) {
        const int x = frame.x0 + (2 * probe.x + 1) * frame.Width() / (2 * 1920);
        const int y = frame.y0 + (2 * probe.y + 1) * frame.Height() / (2 * 1080);
        colours.push_back(picture.At(x, y));
    }
    return colours;
}

/// Whether the picture holds the frame with every probe within tolerance.
bool Matches(const Picture& picture) {
    const std::optional<Box> frame = FrameOf(picture);
    if (!frame) {
        return false;
    }
    const std::vector<Rgb> got = Sample(picture, *frame);
    for (size_t i = 0; i < std::size(kProbes); ++i) {
        const Probe& p = kProbes[i];
        const auto near = [&](unsigned a, unsigned b) {
            return (a > b ? a - b : b - a) <= p.tolerance;
        };
        if (!near(got[i].r, p.want.r) || !near(got[i].g, p.want.g) || !near(got[i].b, p.want.b)) {
            return false;
        }
    }
    return true;
}

/// The triangle over its clear colour, which is the sample's blue unless
/// given.
void ExpectPicture(const Picture& picture, const char* source,
                   std::optional<Rgb> clear = std::nullopt, unsigned clear_tolerance = 3) {
    const std::optional<Box> frame =
        clear ? FrameOf(picture, [&](const Rgb& c) { return Near(c, *clear, clear_tolerance); })
              : FrameOf(picture);
    ASSERT_TRUE(frame.has_value()) << source << " holds no pixel of the clear colour";
    // The whole frame is the game's, in its aspect ratio.
    EXPECT_NEAR(static_cast<double>(frame->Width()) / frame->Height(), 16.0 / 9.0, 0.02)
        << source << " frame " << frame->Width() << "x" << frame->Height();
    const std::vector<Rgb> got = Sample(picture, *frame);
    for (size_t i = 0; i < std::size(kProbes); ++i) {
        const Probe& p = kProbes[i];
        const Rgb want = clear && p.clear ? *clear : p.want;
        const unsigned tolerance = clear && p.clear ? clear_tolerance : p.tolerance;
        EXPECT_NEAR(got[i].r, want.r, tolerance) << source << ", " << p.what << ": " << got[i];
        EXPECT_NEAR(got[i].g, want.g, tolerance) << source << ", " << p.what << ": " << got[i];
        EXPECT_NEAR(got[i].b, want.b, tolerance) << source << ", " << p.what << ": " << got[i];
    }
}

/// The first output dump in dir (output_000_WxH.raw, RGBA) and whether every
/// one of its pixels is opaque.
struct Dump {
    Picture picture;
    bool opaque = true;
    std::string bytes;
};

/// The output dumps in dir, in the order of their index.
std::vector<fs::path> OutputDumps(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("output_", 0) == 0 && entry.path().extension() == ".raw") {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<fs::path> FindDump(const fs::path& dir) {
    for (const fs::path& path : OutputDumps(dir)) {
        if (path.filename().string().rfind("output_000_", 0) == 0) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<Dump> ReadDumpFile(const fs::path& file) {
    Dump dump;
    int index = 0;
    if (std::sscanf(file.filename().c_str(), "output_%d_%dx%d.raw", &index, &dump.picture.width,
                    &dump.picture.height) != 3) {
        return std::nullopt;
    }
    dump.bytes = QmTest::ReadFile(file);
    const size_t pixels = static_cast<size_t>(dump.picture.width) * dump.picture.height;
    if (dump.bytes.size() != pixels * 4) {
        ADD_FAILURE() << file << " holds " << dump.bytes.size() << " bytes";
        return std::nullopt;
    }
    dump.picture.rgb.resize(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            dump.picture.rgb[3 * i + c] = static_cast<unsigned char>(dump.bytes[4 * i + c]);
        }
        dump.opaque = dump.opaque && static_cast<unsigned char>(dump.bytes[4 * i + 3]) == 255;
    }
    return dump;
}

std::optional<Dump> ReadDump(const fs::path& dir) {
    const std::optional<fs::path> path = FindDump(dir);
    if (!path) {
        return std::nullopt;
    }
    return ReadDumpFile(*path);
}

struct SampleRun {
    QmTest::ProcessResult result;
    std::optional<Dump> dump;
    std::optional<Picture> screen;  ///< taken while the frames were shown
    std::vector<fs::path> dumps;    ///< every output dump, in order
};

/// How a run asks for its dumps.
enum class Dumps {
    First,  ///< the first flip's
    Every,  ///< the trigger is written again each time a flip takes it
};

/// Runs the sample with a dump of its first flip; with a screenshot, the
/// screen is taken (again until it shows the frame) while the sample runs.
SampleRun RunSample(const QmTest::TempDir& dir, std::map<std::string, std::string> env,
                    bool screenshot, const char* boot = QM_TRIANGLE_BOOT,
                    Dumps dumping = Dumps::First) {
    const fs::path dumps = dir / "dumps";
    const fs::path shots = dir / "shots";
    fs::create_directories(dumps);
    fs::create_directories(shots);
    // The trigger is there from the start: the first flip is dumped.
    QmTest::WriteFile(dumps / "trigger", "");
    env["QM_DUMP_DIR"] = dumps.string();
    env["QM_FRAME_DUMP_TRIGGER"] = (dumps / "trigger").string();
    env["QM_SKIP_CPU_CHECK"] = "1";
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT", "QM_GPU_ID",
                         "QM_DRAW_PIPE", "QM_TEXTURE_HELPER"};
    options.set_env = std::move(env);
    const std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner"), boot,
                                           "--app0", QM_TRIANGLE_APP0, "--user",
                                           (dir / "user").string()};
    SampleRun run;
    std::atomic<bool> done{false};
    std::thread child([&] {
        run.result = QmTest::RunProcess(argv, options);
        done = true;
    });
    if (dumping == Dumps::Every) {
        // Each flip that finds the trigger takes it and dumps its frame.
        while (!done) {
            if (!fs::exists(dumps / "trigger")) {
                QmTest::WriteFile(dumps / "trigger", "");
            }
            std::this_thread::yield();
        }
    }
    if (screenshot) {
        // The first flip's dump is written when that frame is prepared; the
        // window shows the same picture from then on until the port closes.
        while (!done && !FindDump(dumps)) {
            std::this_thread::yield();
        }
        // Windows of other tests on the same X server may cover it for a
        // while: the screen is taken again until it shows the whole frame,
        // and the last one taken is kept for the checks.
        while (!done) {
            Picture picture = QmTest::Screenshot::Take(shots);
            if (picture.width == 0 || !FrameOf(picture)) {
                continue;
            }
            const bool whole = Matches(picture);
            run.screen = std::move(picture);
            if (whole) {
                break;
            }
        }
    }
    child.join();
    run.dump = ReadDump(dumps);
    run.dumps = OutputDumps(dumps);
    return run;
}

bool HasDisplay() {
    return std::getenv("DISPLAY") != nullptr;
}

// Start-up lines that give a user nothing to do: in the log at Info, on no
// line of a start at the default level.
const char* const kInfoStartLines[] = {
    R"(fsr4vk: package \S+/libneuralsr-provider\.so verified)",
    R"(Game memory: window of \d+ MiB at 0x[0-9a-f]+ \(no sparse binding on this device; QM_ARENA_WINDOW=BASE,MIB moves it\))",
    R"(Texture cache: no device memory budget; heaps \d+ MiB; marks: collect \d+, pressure \d+, critical \d+ MiB)",
    R"(Object motion: target cache off \(QM_OBJECT_MOTION_CACHE=0\|1\))",
};

TEST(TriangleSample, DrawsItsFrameUnderValidationAndExitsAfterItsFlips) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    // Its own screen: another test's window (a storm's frame of the clear
    // colour alone, say) may lie over the window until the run ends.
    const QmTest::OwnDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no X server of the test's own (Xvfb)";
    QmTest::TempDir dir;
    const SampleRun run = RunSample(dir, {{"QM_VK_VALIDATION", "1"}, {"QM_GPU_LOG", "info"}}, true);
    const std::string all = run.result.out + run.result.err;
    ASSERT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(all);
    EXPECT_NE(all.find("Enabled instance layers: VK_LAYER_KHRONOS_validation"), std::string::npos)
        << "the run had no validation layer";
    EXPECT_NE(run.result.out.find("Triangle: 300 frames flipped"), std::string::npos);
    // The provider beside the program prepares the device and, on a device
    // without descriptor buffers, refuses once; the run goes on without it.
    // The line names the first requirement the device lacks; the provider's
    // whole list is in the log at Info.
    const std::string refusal = "Upscaler: FSR 4.1.1 unavailable: Vulkan (fsr4vk): GPU/driver "
                                "lacks ";
    const size_t refused = run.result.out.find(refusal);
    ASSERT_NE(refused, std::string::npos) << run.result.out.substr(0, 4000);
    EXPECT_EQ(run.result.out.find(refusal, refused + 1), std::string::npos);
    const std::string provider = "fsr4vk: the provider refused the device: "
                                 "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: ";
    const size_t full = all.find(provider);
    ASSERT_NE(full, std::string::npos) << QmSampleTest::Tail(all);
    EXPECT_NE(all.substr(full, all.find('\n', full) - full).find("VK_EXT_descriptor_buffer"),
              std::string::npos);
    for (const std::string& line : ValidationLines(run.result.out + run.result.err)) {
        ADD_FAILURE() << line;
    }
    // The start's lines for the log, at Info on stderr.
    for (const char* line : kInfoStartLines) {
        EXPECT_TRUE(std::regex_search(run.result.err, std::regex(std::string{R"((^|\n)GPU \[Render\.Vulkan\] <Info> [^\n]*: )"} + line)))
            << line << "\n" << QmSampleTest::Tail(run.result.err);
    }
    EXPECT_EQ(all.find("before its label was set"), std::string::npos)
        << "a flip reached the display before its label";

    ASSERT_TRUE(run.dump.has_value()) << "no dump of the first flip";
    EXPECT_TRUE(run.dump->opaque) << "the dump holds a pixel whose alpha is not 255";
    ExpectPicture(run.dump->picture, "the first flip's dump");
    ASSERT_TRUE(run.screen.has_value()) << "no screenshot showed the frame";
    ExpectPicture(*run.screen, "the screenshot");
}

// A start as run.sh makes it, at the default log level: what the device does
// without (optional extensions, formats short of features, float modes) is
// one summary line among the start-up lines, and the log says only what a
// user can act on. This sample has no param.sfo (a game folder has one), so
// the co-op layer names the file it looked for and logs its two start lines.
TEST(TriangleSample, AStartAtTheDefaultLevelLogsOnlyWhatAUserCanActOn) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_GPU_LOG", "QM_VK_VALIDATION", "QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS",
                         "QM_CPU_COMPAT", "QM_GPU_ID", "QM_DRAW_PIPE", "QM_TEXTURE_HELPER",
                         "LARKSPUR_QUILLMOOR_REVUZADA_COOP"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_TRIANGLE_BOOT, "--app0", QM_TRIANGLE_APP0, "--user",
         (dir / "user").string()},
        options);
    ASSERT_EQ(run.exit_code, 0) << QmSampleTest::Tail(run.out + run.err);
    const std::vector<std::pair<const char*, std::regex>> allowed = {
        {"the missing param.sfo", std::regex(R"(^GPU \[Loader\] <Warning> \S+ ReadParamSfo: Co-op: no param\.sfo at )"
                                             R"(\S*samples/triangle/app0/sce_sys/param\.sfo$)")},
        {"the co-op revision", std::regex(R"(^GPU \[Loader\] <Warning> \S+ qmcoop_install: Run: Revision \S+$)")},
        {"the co-op start", std::regex(R"(^GPU \[Loader\] <Warning> \S+ qmcoop_install: Co-op: started .* UTC, )")},
    };
    std::istringstream err{run.err};
    std::vector<std::string> lines;
    for (std::string line; std::getline(err, line);) {
        lines.push_back(line);
        const bool known = std::any_of(allowed.begin(), allowed.end(),
                                       [&](const auto& a) { return std::regex_search(line, a.second); });
        EXPECT_TRUE(known) << "a log line at the default level that names nothing a user can do:\n" << line;
    }
    EXPECT_LE(lines.size(), allowed.size()) << run.err;
    EXPECT_EQ(run.out.find("<Warning>"), std::string::npos) << run.out;
    // The device's shortfalls, counted on one line.
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"((^|\n)GPU: \d+ optional extensions? unavailable, \d+ )"
                                                      R"(formats? not fully supported; the renderer does without )"
                                                      R"(them \(QM_GPU_LOG=info lists them\)\n)")))
        << run.out;
    // The upscalers that cannot run here say so once each, in the settings'
    // words: FSR 4.1.1 with the first requirement the device lacks, FSR 3.1
    // without its SDK with what stands in for it. No line reads as an error.
    const std::regex once[] = {
        std::regex(R"((^|\n)Upscaler: FSR 4\.1\.1 unavailable: Vulkan \(fsr4vk\): GPU/driver )"
                   R"(lacks \S+; previous method remains active\n)"),
        std::regex(R"((^|\n)Upscaler: FSR 3\.1 unavailable: the AMD FidelityFX SDK is not part )"
                   R"(of this build\n)"),
        std::regex(R"((^|\n)Upscaler: the own TAA \(on\) stands in for FSR 3\.1, with the FSR 1 )"
                   R"(pass where the preset renders below the output size, on scene color )"
                   R"(before compute shader [0-9a-f]{16}\n)"),
    };
    for (const std::regex& line : once) {
        EXPECT_EQ(std::distance(std::sregex_iterator(run.out.begin(), run.out.end(), line),
                                std::sregex_iterator()),
                  1)
            << run.out;
    }
    EXPECT_EQ(run.out.find("FSR 3.1 available"), std::string::npos) << run.out;
    for (const char* line : kInfoStartLines) {
        EXPECT_FALSE(std::regex_search(run.out + run.err, std::regex(line))) << line << "\n" << run.out;
    }
    EXPECT_EQ((run.out + run.err).find("ERROR"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("Triangle: 300 frames flipped"), std::string::npos) << run.out;
}

// The presenter's own services on the way: the frame limit paced at the
// game's submit-and-flip by the low-latency service, which on this device
// has no vendor mechanism and says so; the frame statistics report and the
// latency line of each five-second window; and a clean exit with the GPU
// watch running.
TEST(TriangleSample, PacedRunReportsItsFramesAndLatency) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    const SampleRun run = RunSample(dir,
                                    {{"QM_FPS_LIMIT", "30"},
                                     {"QM_LOW_LATENCY", "on"},
                                     {"QM_FRAME_STATS", "1"},
                                     {"QM_LATENCY_LOG", "1"}},
                                    false);
    const std::string& out = run.result.out;
    ASSERT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(out);
    EXPECT_NE(out.find("Triangle: 300 frames flipped"), std::string::npos);
    EXPECT_NE(out.find("Low latency: frame pacing only (this GPU or driver has neither NVIDIA "
                       "Reflex, VK_NV_low_latency2, nor AMD Anti-Lag 2, VK_AMD_anti_lag)\n"),
              std::string::npos);
    std::istringstream lines{out};
    std::string line;
    int stats = 0, pacing = 0, latency = 0;
    while (std::getline(lines, line)) {
        double fps = 0, median = 0, stddev = 0, min = 0, p1 = 0, p99 = 0;
        if (std::sscanf(line.c_str(), "Frame stats: %lf FPS", &fps) == 1) {
            ++stats;
            EXPECT_GT(fps, 0.0) << line;
            EXPECT_LE(fps, 33.0) << line;
        } else if (std::sscanf(line.c_str(),
                               "Frame pacing: median %lf ms, stddev %lf ms, min %lf ms, p1 %lf "
                               "ms, p99 %lf ms",
                               &median, &stddev, &min, &p1, &p99) == 5) {
            ++pacing;
            EXPECT_LE(min, p1) << line;
            EXPECT_LE(p1, median) << line;
            EXPECT_LE(median, p99) << line;
        } else if (line.rfind("Latency: ", 0) == 0) {
            ++latency;
            EXPECT_NE(line.find("low latency pacing"), std::string::npos) << line;
        }
    }
    EXPECT_GE(stats, 1);
    EXPECT_EQ(pacing, stats);
    EXPECT_GE(latency, 1);
}

// The vendor low-latency modes, over the tests' recording layer, which
// offers the extensions (the driver has neither) and logs what the program
// asks of them; the loader puts it between the program and the driver.
struct LayerRun {
    SampleRun run;
    std::vector<std::string> log;  ///< the layer's lines
};

LayerRun RunWithLayer(const QmTest::TempDir& dir, std::map<std::string, std::string> env) {
    const fs::path log = dir / "layer.log";
    env["VK_ADD_LAYER_PATH"] = QM_RECORD_LAYER_DIR;
    env["VK_INSTANCE_LAYERS"] = "VK_LAYER_QM_record";
    env["QM_RECORD_LAYER_LOG"] = log.string();
    LayerRun out{RunSample(dir, std::move(env), false), {}};
    std::ifstream in{log};
    for (std::string line; std::getline(in, line);) {
        out.log.push_back(line);
    }
    return out;
}

/// The layer's lines that are `prefix` and a number, with their index.
std::vector<std::pair<size_t, unsigned long long>> Numbered(const std::vector<std::string>& log,
                                                            const std::string& prefix) {
    std::vector<std::pair<size_t, unsigned long long>> found;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind(prefix, 0) == 0 && log[i].size() > prefix.size() &&
            log[i].find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
            found.emplace_back(i, std::stoull(log[i].substr(prefix.size())));
        }
    }
    return found;
}

// NVIDIA Reflex, asked for with boost on a device that offers both vendor
// extensions: the device is made with VK_KHR_present_id and
// VK_NV_low_latency2 only; each swapchain is made with its latency mode and
// then gets the sleep mode with boost (which the driver here refuses: a
// warning, and the run goes on); every presented frame is marked in order
// under the id it is presented with (its start and input after the sleep of
// the frame before, then simulation end, render submission start and end,
// present start, the present itself and present end); the latency line
// names the mode, and the swapchain's end releases the sleep.
TEST(TriangleSample, ReflexMarksEveryFrameUnderItsPresentId) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    const LayerRun r = RunWithLayer(dir, {{"QM_RECORD_LAYER_OFFER", "reflex,antilag"},
                                          {"QM_RECORD_LAYER_SLEEP_MODE_RESULT", "-3"},
                                          {"QM_LOW_LATENCY", "boost"},
                                          {"QM_FPS_LIMIT", "40"},
                                          {"QM_LATENCY_LOG", "1"}});
    const std::string all = r.run.result.out + r.run.result.err;
    ASSERT_EQ(r.run.result.exit_code, 0) << QmSampleTest::Tail(all);
    EXPECT_NE(all.find("Triangle: 300 frames flipped"), std::string::npos);
    EXPECT_NE(r.run.result.out.find("Low latency: NVIDIA Reflex + Boost\n"), std::string::npos);
    EXPECT_NE(all.find("Reflex: the driver did not take the sleep mode (-3)"), std::string::npos);
    EXPECT_NE(r.run.result.out.find("Latency: "), std::string::npos);
    EXPECT_NE(r.run.result.out.find(", NVIDIA Reflex + Boost): game "), std::string::npos);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log[0], "device extensions: VK_KHR_present_id VK_NV_low_latency2; features: "
                        "presentId 1 antiLag -1");
    int swapchains = 0;
    for (size_t i = 0; i < r.log.size(); ++i) {
        if (r.log[i].rfind("swapchain latency", 0) != 0) {
            continue;
        }
        ++swapchains;
        EXPECT_EQ(r.log[i], "swapchain latency 1");
        ASSERT_LT(i + 1, r.log.size());
        EXPECT_EQ(r.log[i + 1], "sleep mode swapchain 1 low latency 1 boost 1 interval 0");
    }
    EXPECT_GE(swapchains, 1);
    // Each frame's events in the order the driver heard them: the markers'
    // numbers, and 'P' for the present carrying its id.
    std::map<unsigned long long, std::string> events;
    for (const std::string& line : r.log) {
        unsigned long long id = 0;
        unsigned marker = 0;
        if (std::sscanf(line.c_str(), "marker %llu %u", &id, &marker) == 2) {
            events[id] += static_cast<char>('0' + marker);
        } else if (std::sscanf(line.c_str(), "present %llu", &id) == 1) {
            events[id] += 'P';
        }
    }
    // A loaded machine may show fewer frames than the game flipped.
    const auto presents = Numbered(r.log, "present ");
    ASSERT_GE(presents.size(), 100u);
    for (size_t i = 1; i < presents.size(); ++i) {
        EXPECT_GT(presents[i].second, presents[i - 1].second) << r.log[presents[i].first];
    }
    for (const auto& [line, id] : presents) {
        EXPECT_EQ(events[id], id == 1 ? "1234P5" : "061234P5") << "frame " << id;
    }
    // One sleep per frame start, with the sleep's own count; the last value
    // is signalled when the swapchain goes.
    const auto sleeps = Numbered(r.log, "sleep ");
    const auto signals = Numbered(r.log, "signal ");
    ASSERT_GE(sleeps.size(), 250u);
    for (size_t i = 1; i < sleeps.size(); ++i) {
        EXPECT_GT(sleeps[i].second, sleeps[i - 1].second);
    }
    ASSERT_FALSE(signals.empty());
    EXPECT_GT(signals.back().second, sleeps.back().second);
    EXPECT_GT(signals.back().first, sleeps.back().first);
    for (const std::string& line : r.log) {
        EXPECT_EQ(line.rfind("anti-lag", 0), std::string::npos) << line;
    }
}

// AMD Anti-Lag 2 on a device that offers only VK_AMD_anti_lag: the device is
// made with it and its feature, the swapchain without a latency record and
// the presents without ids; the driver hears of each frame's start (its
// input) and of its present, each once, the start first.
TEST(TriangleSample, AntiLagHearsEachFramesInputAndPresent) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    const LayerRun r =
        RunWithLayer(dir, {{"QM_RECORD_LAYER_OFFER", "antilag"}, {"QM_LOW_LATENCY", "on"}});
    const std::string all = r.run.result.out + r.run.result.err;
    ASSERT_EQ(r.run.result.exit_code, 0) << QmSampleTest::Tail(all);
    EXPECT_NE(all.find("Triangle: 300 frames flipped"), std::string::npos);
    EXPECT_NE(r.run.result.out.find("Low latency: AMD Anti-Lag 2\n"), std::string::npos);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log[0], "device extensions: VK_AMD_anti_lag; features: presentId -1 antiLag 1");
    const auto inputs = Numbered(r.log, "anti-lag mode 1 fps 0 input ");
    const auto presents = Numbered(r.log, "anti-lag mode 1 fps 0 present ");
    ASSERT_GE(inputs.size(), 250u);
    ASSERT_GE(presents.size(), 100u);
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].second, i + 2) << "a frame start missing or twice";
    }
    std::map<unsigned long long, size_t> started;
    for (const auto& [line, frame] : inputs) {
        started[frame] = line;
    }
    for (size_t i = 0; i < presents.size(); ++i) {
        const auto [line, frame] = presents[i];
        if (i > 0) {
            EXPECT_GT(frame, presents[i - 1].second);
        }
        if (frame > 1) {
            ASSERT_TRUE(started.count(frame)) << frame;
            EXPECT_LT(started[frame], line) << "frame " << frame << " presented before it started";
        }
    }
    for (const std::string& line : r.log) {
        const bool known = line.rfind("device extensions", 0) == 0 ||
                           line == "swapchain latency none" ||
                           line.rfind("anti-lag mode 1 fps 0 ", 0) == 0;
        EXPECT_TRUE(known) << line;
    }
}

// A vendor mode whose driver does not hand out one of its commands cannot
// start: the start says which mode and why, and the frames are paced as on a
// device that has neither (the latency line names the pacing); the driver
// hears no marker, sleep or update.
TEST(TriangleSample, AVendorModeThatCannotStartSaysWhyAndPacesTheFrames) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    const struct {
        const char* offer;
        const char* withheld;
        const char* line;
    } cases[] = {
        {"reflex", ",vkLatencySleepNV,",
         "Low latency: NVIDIA Reflex could not start (the driver hands out no vkLatencySleepNV); "
         "frame pacing only\n"},
        {"antilag", ",vkAntiLagUpdateAMD,",
         "Low latency: AMD Anti-Lag 2 could not start (the driver hands out no "
         "vkAntiLagUpdateAMD); frame pacing only\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offer);
        QmTest::TempDir dir;
        const LayerRun r = RunWithLayer(dir, {{"QM_RECORD_LAYER_OFFER", c.offer},
                                              {"QM_RECORD_LAYER_WITHHOLD", c.withheld},
                                              {"QM_LOW_LATENCY", "on"},
                                              {"QM_FPS_LIMIT", "40"},
                                              {"QM_LATENCY_LOG", "1"}});
        const std::string& out = r.run.result.out;
        ASSERT_EQ(r.run.result.exit_code, 0) << QmSampleTest::Tail(out + r.run.result.err);
        EXPECT_NE(out.find("Triangle: 300 frames flipped"), std::string::npos);
        ASSERT_NE(out.find(c.line), std::string::npos) << QmSampleTest::Tail(out);
        EXPECT_EQ(out.find(c.line), out.rfind(c.line));
        EXPECT_EQ(out.find("Low latency: frame pacing only (this GPU"), std::string::npos);
        EXPECT_NE(out.find(", low latency pacing): game "), std::string::npos)
            << QmSampleTest::Tail(out);
        for (const std::string& line : r.log) {
            for (const char* call : {"marker ", "sleep ", "anti-lag"}) {
                EXPECT_NE(line.rfind(call, 0), 0u) << line;
            }
        }
    }
}

// Two and three display buffers registered with one call, drawn into and
// flipped in turn, each frame cleared to a colour of its own: every flip
// finds its buffer's image (none of the registered images is collected while
// another is shown) and each dump taken along the way holds the whole of a
// later frame than the dump before it, so no flip shows a stale or another
// buffer's picture. The variants whose slice registers give the unpadded
// 1080 rows make render targets smaller than the display images at the same
// addresses; they must find the registered images too.
TEST(TriangleSample, FlipsItsBuffersInTurn) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    struct Case {
        const char* what;
        const char* boot;
        int buffers;
    };
    const Case cases[] = {
        {"two buffers", QM_TRIANGLE2_BOOT, 2},
        {"three buffers", QM_TRIANGLE3_BOOT, 3},
        {"two buffers, slices of 1080 rows", QM_TRIANGLE2_ROWS1080_BOOT, 2},
        {"three buffers, slices of 1080 rows", QM_TRIANGLE3_ROWS1080_BOOT, 3},
    };
    constexpr int kFlips = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QmTest::TempDir dir;
        const SampleRun run =
            RunSample(dir, {{"QM_VK_VALIDATION", "1"}, {"QM_GPU_LOG", "info"}}, false, c.boot, Dumps::Every);
        const std::string all = run.result.out + run.result.err;
        ASSERT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(all);
        EXPECT_NE(run.result.out.find("Triangle: 12 frames flipped"), std::string::npos);
        EXPECT_NE(all.find("Enabled instance layers: VK_LAYER_KHRONOS_validation"),
                  std::string::npos)
            << "the run had no validation layer";
        for (const std::string& line : ValidationLines(all)) {
            ADD_FAILURE() << line;
        }
        ASSERT_FALSE(run.dumps.empty()) << "no flip was dumped";
        int last = -1;
        std::set<int> buffers;
        for (const fs::path& path : run.dumps) {
            const std::optional<Dump> dump = ReadDumpFile(path);
            ASSERT_TRUE(dump.has_value()) << path;
            const Picture& picture = dump->picture;
            const Rgb corner = picture.At(picture.width / 20, picture.height / 10);
            int frame = -1;
            for (int k = 0; k < kFlips && frame < 0; ++k) {
                frame = Near(corner, FrameClear(k), 3) ? k : -1;
            }
            ASSERT_GE(frame, 0) << path.filename() << " holds no frame's clear colour: " << corner;
            EXPECT_GT(frame, last) << path.filename() << " shows frame " << frame << " after frame "
                                   << last;
            last = frame;
            buffers.insert(frame % c.buffers);
            ExpectPicture(picture, path.filename().c_str(), FrameClear(frame));
        }
        EXPECT_EQ(buffers.size(), static_cast<size_t>(c.buffers))
            << "the dumps show frames of only " << buffers.size() << " buffers";
    }
}

// A seeded storm of mutated frames (bits flipped in packet bodies, counts
// past the buffer's end, addresses past every mapping, random registers,
// garbled programs) runs its 60 frames to the end under the validation
// layer: every frame is submitted, no host fault, no stop, no validation
// message, whichever thread records the draws. A stream that makes no
// progress is dropped after the storms' stall limit, eight seconds here
// instead of twenty: short enough for the run to reach its end, and well
// above any frame of the sample on a loaded machine, since the same limit
// takes a submission the device does not finish as a lost device.
constexpr char kStormStallSeconds[] = "8";

TEST(TriangleSample, AStormOfMutatedFramesRunsToItsEnd) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
    };
    const Case cases[] = {
        {"recorded on the command thread", {{"QM_DRAW_PIPE", "0"}, {"QM_TEXTURE_HELPER", "0"}}},
        {"recorded by the draw pipe and the texture helper",
         {{"QM_DRAW_PIPE", "1"}, {"QM_TEXTURE_HELPER", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QmTest::TempDir dir;
        std::map<std::string, std::string> env = c.env;
        env["QM_VK_VALIDATION"] = "1";
        env["QM_GPU_STALL_SECONDS"] = kStormStallSeconds;
        env["QM_GPU_DEVICE_SECONDS"] = kStormStallSeconds;
        const SampleRun run = RunSample(dir, env, false, QM_TRIANGLE_STORM_BOOT);
        const std::string all = run.result.out + run.result.err;
        EXPECT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(all);
        EXPECT_NE(run.result.out.find("Storm: 60 frames submitted, "), std::string::npos)
            << run.result.out;
        for (const std::string& line : FaultLines(run.result.out + run.result.err)) {
            ADD_FAILURE() << line;
        }
    }
}

// Storms of several seeds, each read by the guest from its app0 folder
// (storm.txt: seed and kinds of mutation). Each run exits 0 after its 60
// frames or ends in a stop its rules prescribe (exit code 23, its critical
// line one of support/command_processor_stops.h's), never in another stop, a
// host fault or a hang (the run's time-out). With the kinds that keep every
// opcode (31) that stop is never the command processor's (a thousand seeds
// of them show it below, without draws); with every kind (127: headers,
// opcodes and short counts too) it mostly is.
//
// Some storms make lavapipe run for ever (a garbled program that loops, a
// draw of billions of vertices) while the presenter waits in the driver under
// the queue lock: the scheduler's watch takes the submission that does not
// finish as a lost device, after the stall limit of eight seconds here (well
// above any frame of the sample on a loaded machine), with its line and the
// device-loss report before the stop.
//
// Every SPIR-V module the recompiler makes in a storm is written out
// (QM_DUMP_SHADERS) and must pass spirv-val --target-env vulkan1.3, the
// modules of a run that ends in a stop too: a module handed to the driver
// declares what it uses. A case may storm several seeds in one run.
//
// The cases are split over three tests (every third case each), so that
// the shards of the program share them out.
struct StormCase {
    unsigned seed;
    unsigned kinds;
    /// A line the run must show (the skip of what once stopped or faulted).
    const char* line = nullptr;
    /// Seeds stormed in turn from `seed` on, in the one run.
    unsigned seeds = 1;
};
constexpr unsigned kKeptOpcodes = 31;
constexpr unsigned kEveryKind = 127;
// Seeds 11 and 24 end in the texture cache's stops (an image it cannot
// have memory for, an unresolvable overlap); 12 and 31 of kinds 31 run a program
// that loops for ever, and the next four a draw lavapipe does not finish.
// The last three once stopped or faulted the host: two resolves into a
// colour target without an address (the image lookup's stop, and a fault in
// the copy into an image without memory), and a DMA fill at a GDS offset
// past the GDS buffer (a write outside it, in the driver).
constexpr char kResolveSkipped[] = "Resolve skipped: colour target 1 has no address";
// Seeds 11301 to 11305 in one run: 11301's garbled vertex program reads
// only the high half of the lanes-below mask (v_mbcnt_hi_u32_b32 without
// v_mbcnt_lo), whose module once lacked the capability of that built-in.
// Seeds 10417 and 10418 in one run have an image upload ask for a 4 GiB
// buffer, past all of lavapipe's 2 GiB: video memory's named stop.
constexpr char kNoBufferMemory[] = "GPU: video memory full: no memory for a 4096 MiB buffer\n";
// Seeds 30156 to 30160 in one run: the end-of-pipe label the guest spins on
// lies in the block where it clears its vertex program each frame, under a
// watched image of 262 MiB whose watch the label's write takes away page by
// page before it lifts the protection: the guest's clear, a store into its
// own read-write memory, never ends in a fault report.
constexpr StormCase kStorms[] = {
    {1, kKeptOpcodes},  {2, kKeptOpcodes},  {3, kKeptOpcodes}, {4, kKeptOpcodes},
    {5, kKeptOpcodes},  {6, kKeptOpcodes},  {8, kKeptOpcodes}, {9, kKeptOpcodes},
    {10, kKeptOpcodes}, {11, kKeptOpcodes}, {13, kKeptOpcodes}, {24, kKeptOpcodes},
    {1, kEveryKind},    {3, kEveryKind},    {6, kEveryKind},   {12, kKeptOpcodes},
    {31, kKeptOpcodes}, {18, 15},           {19, 15},          {14, 96},
    {20, 32},
    {178, kKeptOpcodes, kResolveSkipped},
    {97, kKeptOpcodes, kResolveSkipped},
    {269, kEveryKind, "runs past the 64 KiB GDS buffer: "},
    {11301, kKeptOpcodes, nullptr, 5},
    {10417, kKeptOpcodes, kNoBufferMemory, 2},
    {30156, kKeptOpcodes, nullptr, 5},
};
constexpr unsigned kStormShards = 3;

/// spirv-val over every module the run dumped; how many there were.
size_t ExpectValidModules(const fs::path& user) {
    size_t modules = 0;
    std::error_code error;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(user / "shader" / "dumps", error)) {
        if (entry.path().extension() != ".spv") {
            continue;
        }
        ++modules;
        const std::string bytes = QmTest::ReadFile(entry.path());
        std::vector<u32> words(bytes.size() / sizeof(u32));
        std::memcpy(words.data(), bytes.data(), words.size() * sizeof(u32));
        const SpirvTest::ToolResult checked = SpirvTest::Validate(words);
        EXPECT_EQ(checked.exit_code, 0) << entry.path().filename() << ": " << checked.output;
    }
    return modules;
}

/// Runs the case and adds the modules it made to `modules`.
void RunStorm(const StormCase& c, std::atomic<size_t>& modules) {
    const std::string label =
        "seed " + std::to_string(c.seed) + ", kinds " + std::to_string(c.kinds);
    SCOPED_TRACE(c.seeds == 1 ? label : label + ", " + std::to_string(c.seeds) + " seeds");
    QmTest::TempDir dir;
    const fs::path app0 = dir / "app0";
    fs::create_directories(app0);
    fs::copy(QM_TRIANGLE_APP0, app0, fs::copy_options::recursive);
    QmTest::WriteFile(app0 / "storm.txt", std::to_string(c.seed) + " " + std::to_string(c.kinds) +
                                              " " + std::to_string(c.seeds) + "\n");
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT",
                         "QM_GPU_ID", "QM_DRAW_PIPE", "QM_TEXTURE_HELPER"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}, {"QM_GPU_STALL_SECONDS", kStormStallSeconds},
                       {"QM_GPU_DEVICE_SECONDS", kStormStallSeconds}, {"QM_DUMP_SHADERS", "1"}};
    options.out_writes = true;
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_TRIANGLE_STORM_BOOT, "--app0", app0.string(),
         "--user", (dir / "user").string()},
        options);
    const std::string all = result.out + result.err;
    const std::string tail = all.substr(all.size() > 8000 ? all.size() - 8000 : 0);
    const std::size_t entered = result.out.find("Entering original x86-64 code");
    EXPECT_NE(result.out.find("Storm: " + label + "\n"), std::string::npos)
        << "the guest did not take the seed of storm.txt\n"
        << result.out.substr(entered != std::string::npos ? entered : 0, 2000);
    // The guest writes each line whole: the runner's threads print lines of
    // their own meanwhile (the present thread's first line may come late),
    // and one of theirs between two writes of a line would split it.
    EXPECT_TRUE(std::find(result.out_writes.begin(), result.out_writes.end(), "Storm: " + label + "\n") !=
                result.out_writes.end())
        << "the seed's line did not come in one write";
    if (result.exit_code == 23) {
        const std::optional<QmTest::StopLine> stop = QmTest::StopOfRun(result.err);
        ASSERT_TRUE(stop.has_value()) << "exit code 23 without a stop line\n" << tail;
        const std::string told = stop->file + ":" + std::to_string(stop->line) + " " +
                                 stop->function + ": " + stop->message;
        EXPECT_TRUE(QmTest::IsPrescribedFrameStop(*stop)) << "a stop no rule prescribes: " << told;
        if (c.kinds == kKeptOpcodes) {
            EXPECT_FALSE(QmTest::IsPrescribedCommandProcessorStop(*stop))
                << "a storm that keeps the opcodes met a stop of the packets: " << told;
        }
        if (QmTest::IsDeviceTimeOutStop(*stop)) {
            const std::size_t timed_out = result.out.find(
                std::string{"GPU: the device has not finished a submission for "} +
                kStormStallSeconds + " s");
            EXPECT_NE(timed_out, std::string::npos) << "no time-out line\n" << tail;
            EXPECT_NE(result.out.find("GPU: device lost (waiting for the GPU)\n", timed_out),
                      std::string::npos)
                << "no device-loss report after the time-out line\n" << tail;
        }
        if (QmTest::IsSubmitWaitTimeOutStop(*stop)) {
            EXPECT_NE(result.out.find("GPU: a submission has waited "), std::string::npos)
                << "no time-out line\n" << tail;
        }
    } else if (c.seeds == 1) {
        ASSERT_EQ(result.exit_code, 0) << tail;
        EXPECT_NE(result.out.find("Storm: 60 frames submitted, "), std::string::npos)
            << result.out;
        EXPECT_TRUE(std::any_of(result.out_writes.begin(), result.out_writes.end(),
                                [](const std::string& w) {
                                    return w.starts_with("Storm: 60 frames submitted, ") &&
                                           w.ends_with(" flips came\n");
                                }))
            << "the frames' line did not come in one write";
    } else {
        ASSERT_EQ(result.exit_code, 0) << tail;
        EXPECT_NE(result.out.find("Storm: " + std::to_string(60 * c.seeds) + " frames of " +
                                  std::to_string(c.seeds) + " seeds done\n"),
                  std::string::npos)
            << tail;
    }
    modules += ExpectValidModules(dir / "user");
    if (c.line != nullptr) {
        EXPECT_NE(all.find(c.line), std::string::npos) << "no line \"" << c.line << "\"\n"
                                                       << tail;
    }
    // No host fault, signal or validation message; the stop lines only
    // with exit code 23. A draw skipped for a shader that does not decode
    // quotes the recompiler's message: no stop.
    for (const std::string& line : FaultLines(all)) {
        const bool stop_mark = line.find("Assertion Failed!") != std::string::npos ||
                               line.find("Unreachable code!") != std::string::npos;
        if (stop_mark && line.find("<Critical>") == std::string::npos &&
            line.find("Draw skipped: ") != std::string::npos) {
            continue;
        }
        const bool stop_line = (stop_mark && line.find("<Critical>") != std::string::npos) ||
                               line.find("STOP:") != std::string::npos;
        if (!(stop_line && result.exit_code == 23)) {
            ADD_FAILURE() << line;
        }
    }
}

/// Every kStormShards-th case from `first`, two runs at a time. Some storms
/// draw nothing, but a shard's storms between them make modules.
void RunStormShard(unsigned first) {
    std::vector<StormCase> cases;
    for (std::size_t i = first; i < std::size(kStorms); i += kStormShards) {
        cases.push_back(kStorms[i]);
    }
    std::atomic<std::size_t> next{0};
    std::atomic<size_t> modules{0};
    const auto worker = [&] {
        for (std::size_t i = next++; i < cases.size(); i = next++) {
            RunStorm(cases[i], modules);
        }
    };
    std::thread second{worker};
    worker();
    second.join();
    EXPECT_GT(modules.load(), 0u) << "no storm dumped a module";
}

TEST(TriangleSample, SeededStormsEndCleanOrInAPrescribedStop1) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    RunStormShard(0);
}

TEST(TriangleSample, SeededStormsEndCleanOrInAPrescribedStop2) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    RunStormShard(1);
}

TEST(TriangleSample, SeededStormsEndCleanOrInAPrescribedStop3) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    RunStormShard(2);
}

// The kinds that keep the opcodes (31) over a thousand seeds in one run, the
// command processor without a rasterizer (QM_NULL_GPU): every frame is parsed
// and none drawn, and the frames go without flips (each with a label written
// at the end of the pipe, which the guest waits for), so the run takes
// seconds. Without draws every stop left is the command processor's, and
// these kinds never meet one: the run ends with every frame done. The kind
// that flips bits in packet bodies once flipped the type bit of a type-2
// filler too, which made it a packet of opcode 0: seeds 193, 299, 318, 588,
// 611, 634 and 646 ended in the stop for an unknown opcode (318 ends sooner
// with draws, in a program that keeps lavapipe busy).
TEST(TriangleSample, AThousandSeedsThatKeepTheOpcodesMeetNoStopOfThePackets) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    constexpr unsigned kFirstSeed = 1;
    constexpr unsigned kSeeds = 1000;
    QmTest::TempDir dir;
    const fs::path app0 = dir / "app0";
    fs::create_directories(app0);
    fs::copy(QM_TRIANGLE_APP0, app0, fs::copy_options::recursive);
    QmTest::WriteFile(app0 / "storm.txt", std::to_string(kFirstSeed) + " " +
                                              std::to_string(kKeptOpcodes) + " " +
                                              std::to_string(kSeeds) + "\n");
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT",
                         "QM_GPU_ID", "QM_DRAW_PIPE", "QM_TEXTURE_HELPER"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}, {"QM_NULL_GPU", "1"}};
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_TRIANGLE_STORM_BOOT, "--app0", app0.string(),
         "--user", (dir / "user").string()},
        options);
    const std::string all = result.out + result.err;
    // The guest waits for each frame's label before the next, so the seed
    // whose line came last is the one whose frame stopped the run.
    const std::size_t last_seed = result.out.rfind("Storm: seed ");
    const std::string seed =
        last_seed == std::string::npos
            ? std::string{"no seed line"}
            : result.out.substr(last_seed, result.out.find('\n', last_seed) - last_seed);
    const std::optional<QmTest::StopLine> stop = QmTest::StopOfRun(result.err);
    EXPECT_FALSE(stop.has_value())
        << seed << " met a stop: " << stop->file << ":" << stop->line << " " << stop->function
        << ": " << stop->message;
    EXPECT_EQ(result.exit_code, 0) << seed << "\n" << QmSampleTest::Tail(all);
    EXPECT_NE(result.out.find("Storm: " + std::to_string(60 * kSeeds) + " frames of " +
                              std::to_string(kSeeds) + " seeds done\n"),
              std::string::npos)
        << seed << "\n" << QmSampleTest::Tail(all);
    EXPECT_NE(result.out.find("Storm: seed " + std::to_string(kFirstSeed + kSeeds - 1) +
                              ", kinds " + std::to_string(kKeptOpcodes) + "\n"),
              std::string::npos)
        << "the last seed did not run";
    for (const std::string& line : FaultLines(all)) {
        ADD_FAILURE() << line;
    }
}

// A frame whose command buffer waits for a value its display label never
// takes (samples/triangle/label_wait.c). The command processor's wait on a
// display label held its thread for good, so the stall watch never looked at
// it, the idle report never came and the guest's next submission waited for
// ever. Now the wait is said once when it passes 2 s, with what it waits
// for, and so is the submission that waits behind it; the stall watch drops
// the rest of that command buffer at its limit (5 s here), and the run
// submits its 12 frames and exits 0.
TEST(TriangleSample, AFrameWaitingForALabelThatNeverComesIsDroppedAndTheRunGoesOn) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT",
                         "QM_GPU_ID", "QM_DRAW_PIPE", "QM_TEXTURE_HELPER"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}, {"QM_GPU_STALL_SECONDS", "5"}};
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_TRIANGLE_LABEL_WAIT_BOOT, "--user",
         (dir / "user").string()},
        options);
    const std::string all = result.out + result.err;
    ASSERT_EQ(result.exit_code, 0) << QmSampleTest::Tail(all);
    EXPECT_NE(result.out.find("Label wait: 12 frames submitted, "), std::string::npos)
        << QmSampleTest::Tail(all);
    const std::vector<std::string> queue_notices = QmSampleTest::LinesWith(
        all, {"GPU queue 0: its command buffer has waited 2 s for WAIT_REG_MEM: memory at 0x"});
    ASSERT_EQ(queue_notices.size(), 1u) << QmSampleTest::Tail(all);
    EXPECT_TRUE(queue_notices[0].ends_with(" & 0xffffffff == 0x2")) << queue_notices[0];
    const std::vector<std::string> submit_notices = QmSampleTest::LinesWith(
        all, {"A submission has waited 2 s for the command processor to finish its work (queue "
              "0: WAIT_REG_MEM: memory at 0x"});
    EXPECT_EQ(submit_notices.size(), 1u) << QmSampleTest::Tail(all);
    const std::size_t dropped = all.find("GPU queue 0: its command buffer made no progress for ");
    ASSERT_NE(dropped, std::string::npos) << QmSampleTest::Tail(all);
    EXPECT_LT(all.find(queue_notices[0]), dropped) << "the wait was said after it was dropped";
    EXPECT_EQ(QmSampleTest::LinesWith(all, {"its command buffer made no progress for"}).size(),
              1u);
    for (const std::string& line : FaultLines(all)) {
        ADD_FAILURE() << line;
    }
}

// The draw-record and texture-helper switches change which threads record the
// work, never the picture: the first flip's dump is the same within 1.
TEST(TriangleSample, RecordingSwitchesGiveTheSameDump) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    // The first flip's frame takes the game size of the moment it is made:
    // 1920x1080 until a present has seen the window, the window's own size
    // after. On a loaded machine a blank frame may be presented before the
    // first flip in one run and not in the other, so a pair whose dumps
    // differ in size is run again.
    SampleRun plain;
    SampleRun switched;
    for (int attempt = 0; attempt < 3; ++attempt) {
        QmTest::TempDir plain_dir;
        QmTest::TempDir switched_dir;
        // Both switches off explicitly: left unset, the draw pipe comes on by
        // itself from 8 processors and the pair would compare it with itself.
        plain = RunSample(plain_dir, {{"QM_DRAW_PIPE", "0"}, {"QM_TEXTURE_HELPER", "0"}}, false);
        switched =
            RunSample(switched_dir, {{"QM_DRAW_PIPE", "1"}, {"QM_TEXTURE_HELPER", "1"}}, false);
        ASSERT_EQ(plain.result.exit_code, 0) << plain.result.err;
        ASSERT_EQ(switched.result.exit_code, 0) << switched.result.err;
        ASSERT_TRUE(plain.dump.has_value());
        ASSERT_TRUE(switched.dump.has_value());
        if (plain.dump->bytes.size() == switched.dump->bytes.size()) {
            break;
        }
    }
    ASSERT_EQ(plain.dump->bytes.size(), switched.dump->bytes.size())
        << "three pairs of runs dumped their first flips at different sizes";
    size_t differing = 0;
    for (size_t i = 0; i < plain.dump->bytes.size(); ++i) {
        const int a = static_cast<unsigned char>(plain.dump->bytes[i]);
        const int b = static_cast<unsigned char>(switched.dump->bytes[i]);
        differing += std::abs(a - b) > 1 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "bytes differing by more than 1";
    ExpectPicture(switched.dump->picture, "the switched run's dump");
}

// The port overlay over the sample's frames: the FPS readout switched on in
// the settings file and the trophy test hook firing as soon as the overlay
// starts. It queues the trophy four times: the pop-ups follow each other
// for twenty seconds, longer than the sample draws, so that screenshots
// taken slowly on a loaded machine still meet one. Both
// show over the frame (the readout box with text at its top right, the
// pop-up's dark panel at its top left), the run prints the overlay's lines,
// and the validation layer reports nothing.
TEST(TriangleSample, OverlayShowsTheReadoutAndATrophyPopUpOverTheFrame) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    // Its own screen: another test's window over the corner would hide the
    // readout or the pop-up from every screenshot.
    const QmTest::OwnDisplay display;
    ASSERT_FALSE(display.name().empty()) << "no X server of the test's own (Xvfb)";
    QmTest::TempDir dir;
    const fs::path shots = dir / "shots";
    fs::create_directories(shots);
    QmTest::WriteFile(dir / "qmport.ini", "show_fps=1\n");
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "QM_CPU_COMPAT", "QM_GPU_ID", "QM_DRAW_PIPE",
                         "QM_TEXTURE_HELPER", "QM_MENU_KEY", "QM_MENU_PAD", "QM_TROPHY_POPUPS"};
    options.set_env = {{"QM_VK_VALIDATION", "1"},
                       {"QM_GPU_LOG", "info"},
                       {"QM_SKIP_CPU_CHECK", "1"},
                       {"QM_CONFIG", (dir / "qmport.ini").string()},
                       {"QM_TROPHY_TEST", "7 7 7 7"},
                       {"QM_TROPHY_TEST_AT", "0"},
                       {"QM_TROPHY_SOUND", "0"}};
    const std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner"), QM_TRIANGLE_BOOT,
                                           "--app0", QM_TRIANGLE_APP0, "--user",
                                           (dir / "user").string()};
    QmTest::ProcessResult result;
    std::atomic<bool> done{false};
    std::thread child([&] {
        result = QmTest::RunProcess(argv, options);
        done = true;
    });
    bool readout = false;
    bool popup = false;
    while (!done && !(readout && popup)) {
        const Picture picture = QmTest::Screenshot::Take(shots);
        const std::optional<Box> frame = picture.width != 0 ? FrameOf(picture) : std::nullopt;
        if (!frame || frame->Width() < 600) {
            continue;
        }
        const auto count = [&](int x0, int y0, int x1, int y1, auto&& match) {
            int n = 0;
            for (int y = std::max(y0, 0); y <= std::min(y1, picture.height - 1); ++y) {
                for (int x = std::max(x0, 0); x <= std::min(x1, picture.width - 1); ++x) {
                    n += match(picture.At(x, y)) ? 1 : 0;
                }
            }
            return n;
        };
        // The readout box: the frame's blue darkened behind it and light text in it.
        const int box_x0 = frame->x1 - 260, box_y0 = frame->y0 + 4;
        const int box_x1 = frame->x1 - 4, box_y1 = frame->y0 + 44;
        const int dimmed = count(box_x0, box_y0, box_x1, box_y1,
                                 [](const Rgb& c) { return c.b >= 100 && c.b <= 200 && c.r < 60; });
        const int text = count(box_x0, box_y0, box_x1, box_y1,
                               [](const Rgb& c) { return c.r + c.g + c.b > 330; });
        readout = readout || (dimmed > 1000 && text > 30);
        // The pop-up's panel, nearly opaque dark grey over the blue.
        const int panel = count(frame->x0 + 10, frame->y0 + 10, frame->x0 + 440, frame->y0 + 110,
                                [](const Rgb& c) { return c.b < 80 && c.r < 60 && c.g < 60; });
        popup = popup || panel > 10000;
    }
    child.join();
    const std::string all = result.out + result.err;
    ASSERT_EQ(result.exit_code, 0) << QmSampleTest::Tail(all);
    EXPECT_NE(result.out.find("Overlay: menu ready (Insert / L3+R3)\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Overlay: trophy 7 pop-up (Trophy 7)\n"), std::string::npos)
        << result.out;
    for (const std::string& line : ValidationLines(result.out + result.err)) {
        ADD_FAILURE() << line;
    }
    EXPECT_TRUE(readout) << "no screenshot showed the readout box with its text";
    EXPECT_TRUE(popup) << "no screenshot showed the trophy pop-up";
}

/// What the recording layer counted inside one render pass of a run.
struct PassCounts {
    unsigned long long draws, binds, constants, descriptors, vertex_inputs, vertex_buffers;
};

/// The render passes that a run of the many-draws sample (or another of its
/// boot files: `boot` in the samples folder, whose lines start with `tag`)
/// with `draws` draws per frame for 6 frames recorded (QM_DRAW_PIPE `pipe`),
/// in the order the recording layer saw them end.
std::vector<PassCounts> CountedPasses(unsigned draws, const char* pipe,
                                      const char* boot = "triangle_draws.bin",
                                      const std::string& tag = "Triangle draws: ") {
    QmTest::TempDir dir;
    fs::create_directories(dir / "app0");
    QmTest::WriteFile(dir / "app0" / "draws.txt", std::to_string(draws) + " 6\n");
    const fs::path log = dir / "layer.log";
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "QM_CPU_COMPAT", "QM_GPU_ID", "QM_TEXTURE_HELPER"};
    options.set_env = {{"VK_ADD_LAYER_PATH", QM_RECORD_LAYER_DIR},
                       {"VK_INSTANCE_LAYERS", "VK_LAYER_QM_record"},
                       {"QM_RECORD_LAYER_LOG", log.string()},
                       {"QM_RECORD_LAYER_COUNT", "1"},
                       {"QM_SKIP_CPU_CHECK", "1"},
                       {"QM_VBLANK_HZ", "480"},
                       {"QM_DRAW_PIPE", pipe}};
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), std::string{QM_SAMPLES_DIR} + "/" + boot,
         "--app0", (dir / "app0").string(), "--user", (dir / "user").string()},
        options);
    EXPECT_EQ(result.exit_code, 0) << QmSampleTest::Tail(result.out + result.err);
    EXPECT_NE(result.out.find(tag + std::to_string(draws) + " draws per frame\n"),
              std::string::npos);
    EXPECT_NE(result.out.find(tag + "6 frames flipped\n"), std::string::npos);
    std::vector<PassCounts> passes;
    std::ifstream in{log};
    for (std::string line; std::getline(in, line);) {
        PassCounts c{};
        if (std::sscanf(line.c_str(),
                        "pass: draws %llu binds %llu push constants %llu push descriptors %llu "
                        "vertex inputs %llu vertex buffers %llu",
                        &c.draws, &c.binds, &c.constants, &c.descriptors, &c.vertex_inputs,
                        &c.vertex_buffers) == 6) {
            passes.push_back(c);
        }
    }
    return passes;
}

/// Runs `sample` at 50 draws a frame with the draw pipe off and on and checks
/// that each of its six frames is one pass of the 50 draws with `binds`
/// pipeline binds and `constants` push-constant updates, and no descriptors,
/// vertex input state or vertex buffers recorded again.
void ExpectFramesOfFiftyDraws(const char* sample, const char* prefix, unsigned binds,
                              unsigned constants) {
    for (const char* pipe : {"0", "1"}) {
        SCOPED_TRACE(std::string{"QM_DRAW_PIPE="} + pipe);
        const std::vector<PassCounts> passes = CountedPasses(50, pipe, sample, prefix);
        unsigned frames = 0;
        for (const PassCounts& pass : passes) {
            if (pass.draws <= 1) {
                continue;
            }
            ++frames;
            EXPECT_EQ(pass.draws, 50u) << "a frame's draws in more than one pass";
            EXPECT_EQ(pass.binds, binds);
            EXPECT_EQ(pass.constants, constants);
            EXPECT_EQ(pass.descriptors, 0u);
            EXPECT_EQ(pass.vertex_inputs, 0u);
            EXPECT_EQ(pass.vertex_buffers, 0u);
        }
        EXPECT_EQ(frames, 6u);
    }
}

// Each frame's 50 small draws into the display buffer, each of three
// vertices at a vertex offset of its own with nothing else changed, are one
// render pass of the driver's, in which the pipeline is bound once and the
// push data and descriptors are not pushed again, with the draw pipe off
// and on. The recording layer counts what each pass recorded; the present's
// passes draw one triangle each.
TEST(TriangleSample, FiftyDrawsOfAFrameAreOnePassWithOneBind) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    ExpectFramesOfFiftyDraws("triangle_draws.bin", "Triangle draws: ", 1, 0);
}

// The varied frame's draws as the guest wrote them: draw d's pixel program
// (d % 4), blend state (CB_BLEND0_CONTROL) and four user registers, from
// which its 32 x 32 triangle in cell d of the 60 x 33 grid takes its colour
// (samples/triangle/varied.c).
namespace varied {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kCell = 32;
constexpr int kColumns = 60;
constexpr int kCells = 60 * 33;

float UserData(unsigned d, unsigned k) {
    return 0.1f + 0.8f * static_cast<float>((7u * d + 19u * k) % 64u) / 63.0f;
}

/// The 8-bit sRGB encoding of a linear value.
int Encode(double linear) {
    const double c = std::clamp(linear, 0.0, 1.0);
    const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::lround(e * 255.0));
}

/// What draw d leaves over the clear blue: its program's colour through its
/// blend state, encoded.
Rgb Expected(unsigned d) {
    const double u0 = UserData(d, 0), u1 = UserData(d, 1), u2 = UserData(d, 2),
                 u3 = UserData(d, 3);
    double r = 0, g = 0, b = 0;
    switch (d % 4) {
    case 0:  // (u0, u1, u2, 1), no blending
        r = u0, g = u1, b = u2;
        break;
    case 1:  // (u0, u1, u2) x u3, alpha 1, ONE + ONE over blue
        r = u0 * u3, g = u1 * u3, b = u2 * u3 + 1.0;
        break;
    case 2:  // (1 - u0, 1 - u1, u2, u3), SRC_ALPHA, ONE_MINUS_SRC_ALPHA
        r = u3 * (1.0 - u0), g = u3 * (1.0 - u1), b = u3 * u2 + (1.0 - u3);
        break;
    default:  // (u2, u0, u1 u1, u3), ONE, ONE_MINUS_SRC_ALPHA
        r = u2, g = u0, b = u1 * u1 + (1.0 - u3);
        break;
    }
    return {static_cast<unsigned char>(Encode(r)), static_cast<unsigned char>(Encode(g)),
            static_cast<unsigned char>(Encode(b))};
}

/// The pixels of cell `cell` of a B G R A display dump that differ from what
/// belongs there: the triangle's colour inside its edges (a pixel's width
/// in), the clear blue outside, nothing checked on the edges. Draws past
/// `draws` leave their cells blue. Counts the pixels checked.
int WrongPixels(const std::string& display, unsigned cell, unsigned draws, int& checked,
                std::string& first) {
    const Rgb blue{0, 0, 255};
    const Rgb want = cell < draws ? Expected(cell) : blue;
    const int x0 = static_cast<int>(cell % kColumns) * kCell;
    const int y0 = static_cast<int>(cell / kColumns) * kCell;
    int wrong = 0;
    for (int y = 0; y < kCell; ++y) {
        for (int x = 0; x < kCell; ++x) {
            // Pixel centres against the edges from (16, 0) to (0, 32) and (32, 32).
            const double half = (y + 0.5) / 2.0;
            const double off = std::abs(x + 0.5 - 16.0);
            const bool inside = off < half - 1.0 && y >= 1 && y <= kCell - 2;
            const bool outside = off > half + 1.0;
            if (!inside && !outside) {
                continue;
            }
            const Rgb& expect = inside ? want : blue;
            const size_t i = (static_cast<size_t>(y0 + y) * kWidth + (x0 + x)) * 4;
            const int b = static_cast<unsigned char>(display[i]);
            const int g = static_cast<unsigned char>(display[i + 1]);
            const int r = static_cast<unsigned char>(display[i + 2]);
            ++checked;
            if (std::abs(r - static_cast<int>(expect.r)) > 2 ||
                std::abs(g - static_cast<int>(expect.g)) > 2 ||
                std::abs(b - static_cast<int>(expect.b)) > 2) {
                if (wrong++ == 0 && first.empty()) {
                    first = "cell " + std::to_string(cell) + " pixel (" + std::to_string(x0 + x) +
                            ", " + std::to_string(y0 + y) + ") holds " + std::to_string(r) + " " +
                            std::to_string(g) + " " + std::to_string(b) + ", not " +
                            std::to_string(expect.r) + " " + std::to_string(expect.g) + " " +
                            std::to_string(expect.b);
                }
            }
        }
    }
    return wrong;
}

} // namespace varied

// The varied frame of 1000 draws, each with another pixel program than the
// draw before, the blend state of that program and user registers of its
// own: with the draw pipe off and on and the validation layer on, the first
// flip holds every draw's triangle in its own colour (what its program and
// blend state make of its own registers, not a neighbour's) and the clear
// blue around it, the two pictures alike, and nothing is reported.
TEST(TriangleSample, VariedFrameDrawsEveryDrawWithItsOwnProgramBlendAndUserData) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    constexpr unsigned kDraws = 1000;
    QmTest::TempDir dir;
    fs::create_directories(dir / "app0");
    QmTest::WriteFile(dir / "app0" / "draws.txt", std::to_string(kDraws) + " 3\n");
    const std::string app0 = (dir / "app0").string();
    std::string pipe_off;
    for (const char* pipe : {"0", "1"}) {
        SCOPED_TRACE(std::string{"QM_DRAW_PIPE="} + pipe);
        const QmSampleTest::DumpedRun run = QmSampleTest::RunDumpingFirstFlip(
            std::string{QM_SAMPLES_DIR} + "/triangle_varied.bin", app0.c_str(),
            {{"QM_DRAW_PIPE", pipe}, {"QM_VBLANK_HZ", "480"}});
        ASSERT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(run.all);
        EXPECT_NE(run.all.find("Enabled instance layers: VK_LAYER_KHRONOS_validation"),
                  std::string::npos)
            << "the run had no validation layer";
        EXPECT_NE(run.result.out.find("Triangle varied: 1000 draws per frame\n"),
                  std::string::npos);
        EXPECT_NE(run.result.out.find("Triangle varied: 3 frames flipped\n"), std::string::npos);
        for (const std::string& line : ValidationLines(run.all)) {
            ADD_FAILURE() << line;
        }
        ASSERT_EQ(run.display.size(), size_t{varied::kWidth} * varied::kHeight * 4)
            << "no display dump of the first flip";
        int checked = 0;
        int wrong_cells = 0;
        std::string first;
        for (unsigned cell = 0; cell < varied::kCells; ++cell) {
            wrong_cells += varied::WrongPixels(run.display, cell, kDraws, checked, first) > 0;
        }
        EXPECT_EQ(wrong_cells, 0) << first;
        EXPECT_GT(checked, varied::kCells * 600);
        if (pipe_off.empty()) {
            pipe_off = run.display;
        } else {
            EXPECT_TRUE(run.display == pipe_off) << "the picture differs from the pipe-off one";
        }
    }
}

// What the varied frame's 50 draws record inside their pass, with the draw
// pipe off and on: one pipeline bind per draw (each changes the pixel
// program and blend state, so the pipeline), the user registers pushed
// again only where they differ from the draw before, and the descriptors,
// the vertex input state and the vertex buffers not again: the four
// pipelines have the same resources, so one layout, and the vertex input
// does not change.
TEST(TriangleSample, VariedFrameBindsEachPipelineChangeAndPushesNothingThatStays) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    ExpectFramesOfFiftyDraws("triangle_varied.bin", "Triangle varied: ", 50, 49);
}

} // namespace
