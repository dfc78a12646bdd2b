// The GPU paths sample end to end: qm-runner runs a guest whose compute ring
// writes the arguments of the indirect draws and of an indirect dispatch, and
// whose graphics ring waits for that ring's label, draws through every
// indirect draw form and dispatches. The first flip's display dump holds each
// draw at its place, the guest's own checks of the read-back results pass and
// the results' checksum is a reference computed here; the recording switches
// change nothing; frames with what a game may get wrong are survived; cube
// maps sampled by cube coordinates match a reference per face, and the
// portrait slots' marker textures take the slot path or the ordinary one; a
// frame that never finishes is dropped and the guest goes on, or exits while
// it is stuck; repeated short runs never use the queue from two threads.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samples/sample_logs.h"
#include "samples/sample_run.h"
#include "support/process.h"

namespace {
namespace gpu_paths_test {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using PathsRun = QmSampleTest::DumpedRun;

PathsRun RunPaths(const char* boot, std::map<std::string, std::string> env) {
    // The guest reads back what the GPU wrote: the read watchers.
    env["QM_READBACKS"] = "2";
    return QmSampleTest::RunDumpingFirstFlip(boot, QM_GPU_PATHS_APP0, std::move(env));
}

using Rgb = QmSampleTest::DumpRgb;

Rgb At(const std::string& display, int x, int y) {
    return QmSampleTest::DumpPixel(display, x, y);
}

Rgb FromBits(uint32_t bits) {
    return {bits & 1 ? 255 : 0, bits & 2 ? 255 : 0, bits & 4 ? 255 : 0};
}

const Rgb kClear{0, 0, 255};

// The sample's eight 128 x 128 places and their flat colours (bits 0-2 red,
// green, blue); place 0 is textured.
constexpr int kPlaceX[8] = {128, 384, 640, 896, 1152, 128, 384, 640};
constexpr int kPlaceY[8] = {128, 128, 128, 128, 128, 512, 512, 512};
constexpr uint32_t kPlaceColour[8] = {7, 1, 2, 3, 5, 6, 7, 0};

/// What each place shows: its colour, the cleared blue, or the texture.
enum class Shows { Colour, Clear, Texture };

void ExpectNear(const Rgb& got, const Rgb& want, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, 8) << what;
    EXPECT_NEAR(got.g, want.g, 8) << what;
    EXPECT_NEAR(got.b, want.b, 8) << what;
}

void ExpectPlaces(const std::string& display, const std::vector<Shows>& shows) {
    ASSERT_EQ(display.size(), size_t{kWidth} * kHeight * 4) << "no first-flip display dump";
    ExpectNear(At(display, 40, 40), kClear, "the cleared corner");
    for (int place = 0; place < 8; ++place) {
        const std::string what = "place " + std::to_string(place);
        if (shows[place] == Shows::Texture) {
            // 64 x 64 texels over 128 x 128 pixels, point sampled: each 8 x 8
            // block of texels covers 16 x 16 pixels; the block (bx, by) has
            // the colour bits (3 bx + 5 by) & 7.
            for (int by = 0; by < 8; ++by) {
                for (int bx = 0; bx < 8; ++bx) {
                    ExpectNear(At(display, kPlaceX[place] + 16 * bx + 8, kPlaceY[place] + 16 * by + 8),
                               FromBits((3 * bx + 5 * by) & 7),
                               what + " block " + std::to_string(bx) + "," + std::to_string(by));
                }
            }
            continue;
        }
        const Rgb want = shows[place] == Shows::Clear ? kClear : FromBits(kPlaceColour[place]);
        for (const auto& [dx, dy] : {std::pair{8, 8}, std::pair{64, 64}, std::pair{119, 119}}) {
            ExpectNear(At(display, kPlaceX[place] + dx, kPlaceY[place] + dy), want, what);
        }
    }
}

/// The FNV-1a checksum of the last frame's results as the guest prints it:
/// result[i] = table[i & 63] * 3 + i with table[i] = 7 i + 1000 frame + 1.
std::string ResultsChecksum(uint32_t frame) {
    uint32_t sum = 2166136261u;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t table = (i & 63) * 7u + frame * 1000u + 1u;
        sum = (sum ^ (table * 3u + i)) * 16777619u;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "GPU paths: last results %08x", sum);
    return text;
}

bool HasDisplay() {
    return std::getenv("DISPLAY") != nullptr;
}

const std::vector<Shows> kAllDrawn = {Shows::Texture, Shows::Colour, Shows::Colour, Shows::Colour,
                                      Shows::Colour,  Shows::Colour, Shows::Colour, Shows::Clear};

/// How many lines of a run hold the text.
size_t CountLines(const std::string& all, const std::string& text) {
    return QmSampleTest::LinesWith(all, {text.c_str()}).size();
}

constexpr const char* kHostDetiling = "Tile manager: CPU device, detiling on the host";

// The plain run (the command processor's thread records, no texture helper)
// and the switched run (the draw-record thread and the texture helper) each
// flip 120 frames under the validation layer with nothing reported, draw
// every place, and agree on the first flip within 1. On a CPU device both
// detile the 1D-tiled texture on the host and say so once; a short run with
// QM_HOST_DETILE=0 detiles it with the shaders, says nothing of the host,
// and flips the same first frame byte for byte.
TEST(GpuPathsSample, DrawsAndDispatchesFromTheComputeRingsArgumentsWhicheverThreadRecords) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    const PathsRun plain = RunPaths(QM_GPU_PATHS_BOOT, {{"QM_DRAW_PIPE", "0"}, {"QM_TEXTURE_HELPER", "0"}});
    const PathsRun switched =
        RunPaths(QM_GPU_PATHS_BOOT, {{"QM_DRAW_PIPE", "1"}, {"QM_TEXTURE_HELPER", "1"}});
    for (const PathsRun* run : {&plain, &switched}) {
        SCOPED_TRACE(run == &plain ? "plain run" : "switched run");
        ASSERT_EQ(run->result.exit_code, 0) << QmSampleTest::Tail(run->all);
        EXPECT_NE(run->all.find("GPU paths: 120 frames flipped, every dispatch checked"),
                  std::string::npos);
        EXPECT_NE(run->all.find(ResultsChecksum(119)), std::string::npos) << run->all;
        EXPECT_NE(run->all.find("Compute ring of vqueue 1: first submission"), std::string::npos);
        for (const std::string& line : QmSampleTest::ValidationLines(run->all)) {
            ADD_FAILURE() << line;
        }
        ExpectPlaces(run->display, kAllDrawn);
    }
    EXPECT_NE(switched.all.find("draws recorded on the draw-record thread"), std::string::npos);
    unsigned tasks = 0;
    const size_t at = switched.all.find("Texture helper: ");
    ASSERT_NE(at, std::string::npos) << "the helper's line";
    std::sscanf(switched.all.c_str() + at, "Texture helper: %u tasks run", &tasks);
    EXPECT_GT(tasks, 0u) << "no texture task was forked";
    EXPECT_NE(plain.all.find("draws recorded on the command processor's thread"), std::string::npos);
    ASSERT_EQ(plain.display.size(), switched.display.size());
    size_t differing = 0;
    for (size_t i = 0; i < plain.display.size(); ++i) {
        const int a = static_cast<unsigned char>(plain.display[i]);
        const int b = static_cast<unsigned char>(switched.display[i]);
        differing += std::abs(a - b) > 1 ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "bytes differing by more than 1";

    // lavapipe, the CPU device, names itself llvmpipe.
    const bool cpu_device = plain.all.find("GPU: llvmpipe") != std::string::npos;
    for (const PathsRun* run : {&plain, &switched}) {
        EXPECT_EQ(CountLines(run->all, kHostDetiling), cpu_device ? 1u : 0u)
            << QmSampleTest::Tail(run->all);
    }
    const PathsRun shaders = RunPaths(QM_GPU_PATHS_SHORT_BOOT, {{"QM_DRAW_PIPE", "0"},
                                                                {"QM_TEXTURE_HELPER", "0"},
                                                                {"QM_HOST_DETILE", "0"}});
    ASSERT_EQ(shaders.result.exit_code, 0) << QmSampleTest::Tail(shaders.all);
    EXPECT_EQ(CountLines(shaders.all, kHostDetiling), 0u);
    EXPECT_NE(shaders.all.find("Creating tiling pipeline Thin1DThin_32 detiler"), std::string::npos)
        << QmSampleTest::Tail(shaders.all);
    if (cpu_device) {
        EXPECT_EQ(plain.all.find("Creating tiling pipeline Thin1DThin_32 detiler"),
                  std::string::npos);
    }
    for (const std::string& line : QmSampleTest::ValidationLines(shaders.all)) {
        ADD_FAILURE() << line;
    }
    EXPECT_TRUE(shaders.display == plain.display)
        << "the first flip differs between the host's and the shaders' detiling";
}

// A dispatch waited on by an end-of-pipe label, a few frames, run again and
// again with the recording threads off and on: the device's queue is used
// from the command processor's thread, the recording threads, the present
// thread and the exit, each use holding the queue's one lock, so the
// validation layer's thread checks (two threads on one VkQueue) never speak.
// Without QM_READBACKS=2 the CPU never sees what the GPU wrote: the sample
// says which setting it needs, in one line, and ends with its own code.
TEST(GpuPathsSample, NamesTheReadBackModeItNeedsInTheDefaultMode) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    options.unset_env = {"QM_READBACKS", "QM_GPU_ID", "QM_GPU_STALL_SECONDS", "QM_GPU_DEVICE_SECONDS"};
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_GPU_PATHS_BOOT, "--app0", QM_GPU_PATHS_APP0, "--user",
         (dir / "user").string()},
        options);
    EXPECT_EQ(run.exit_code, 35) << QmSampleTest::Tail(run.out + run.err);
    EXPECT_NE(run.out.find("GPU paths: the compute ring's copy is untouched: nothing the GPU wrote "
                           "reached the CPU, as without QM_READBACKS=2 it never does; run qm-runner "
                           "with QM_READBACKS=2\n"),
              std::string::npos)
        << QmSampleTest::Tail(run.out);
}

TEST(GpuPathsSample, RepeatedRunsShareTheQueueWithoutAThreadingReport) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const bool threads = i % 2 != 0;
        const PathsRun run = RunPaths(QM_GPU_PATHS_SHORT_BOOT,
                                      {{"QM_DRAW_PIPE", threads ? "1" : "0"},
                                       {"QM_TEXTURE_HELPER", threads ? "1" : "0"}});
        ASSERT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(run.all);
        EXPECT_NE(run.all.find("GPU paths: 12 frames flipped, every dispatch checked"),
                  std::string::npos);
        EXPECT_NE(run.all.find(ResultsChecksum(11)), std::string::npos);
        for (const std::string& line : QmSampleTest::ValidationLines(run.all)) {
            ADD_FAILURE() << line;
        }
    }
}

// Frames carrying what a game may get wrong: each run goes on to its last
// flip and exits 0, with the line that tells what was skipped, the places
// that the bad draw would have drawn left clear, and no host fault.
TEST(GpuPathsSample, BadArgumentsAndDoorbellsSkipTheirWorkAndTheRunGoesOn) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    struct Case {
        const char* what;
        const char* boot;
        const char* line;  ///< an error line the run must print, or null
        std::vector<Shows> shows;
    };
    using S = Shows;
    const Case cases[] = {
        {"a multi draw with records 24 bytes apart", QM_GPU_PATHS_STRIDE24_BOOT,
         "Indirect draw skipped: its stride is not 16",
         {S::Texture, S::Colour, S::Clear, S::Clear, S::Clear, S::Colour, S::Colour, S::Clear}},
        {"a count of 0", QM_GPU_PATHS_COUNT0_BOOT, nullptr,
         {S::Texture, S::Colour, S::Colour, S::Colour, S::Colour, S::Clear, S::Clear, S::Clear}},
        {"a count above the maximum draws the maximum", QM_GPU_PATHS_COUNT_OVER_BOOT, nullptr,
         {S::Texture, S::Colour, S::Colour, S::Colour, S::Colour, S::Colour, S::Colour, S::Colour}},
        {"arguments at an address nothing maps", QM_GPU_PATHS_UNMAPPED_ARGS_BOOT,
         "Indirect indexed draw skipped: its arguments leave mapped memory",
         {S::Texture, S::Clear, S::Colour, S::Colour, S::Colour, S::Colour, S::Colour, S::Clear}},
        {"a doorbell of a queue never mapped", QM_GPU_PATHS_BAD_DOORBELL_BOOT,
         "Doorbell of vqueue 8, which is not mapped", kAllDrawn},
        {"flat quads drawn with a pixel program no module can express",
         QM_GPU_PATHS_BARRIER_PS_BOOT, "Shader translation has failed: s_barrier in a fs program",
         {S::Texture, S::Clear, S::Clear, S::Clear, S::Clear, S::Clear, S::Clear, S::Clear}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PathsRun run = RunPaths(c.boot, {{"QM_DRAW_PIPE", "0"}, {"QM_TEXTURE_HELPER", "0"}});
        EXPECT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(run.all);
        EXPECT_NE(run.all.find("GPU paths: 12 frames flipped, every dispatch checked"),
                  std::string::npos);
        EXPECT_NE(run.all.find(ResultsChecksum(11)), std::string::npos);
        if (c.line != nullptr) {
            EXPECT_NE(run.all.find(c.line), std::string::npos) << run.all;
        }
        for (const std::string& line : QmSampleTest::FaultLines(run.all)) {
            ADD_FAILURE() << line;
        }
        ExpectPlaces(run.display, c.shows);
    }
}

// On a device without sparse binding the game's memory reaches the GPU
// through a window; with the window moved away from where the guest's memory
// lies, every dispatch, copy and upload that wants that memory is skipped
// with a line naming the window and the setting, and the process goes on: the
// guest finds its compute ring's copy untouched and ends with its own code for
// that, not a stop of the host.
TEST(GpuPathsSample, GameMemoryOutsideTheWindowSkipsItsWorkAndTheRunGoesOn) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    const PathsRun run = RunPaths(QM_GPU_PATHS_BOOT, {{"QM_DRAW_PIPE", "0"},
                                                      {"QM_TEXTURE_HELPER", "0"},
                                                      {"QM_ARENA_WINDOW", "0x2000000000,16"}});
    const std::string tail = QmSampleTest::Tail(run.all);
    if (run.all.find("Game memory: sparse arenas bound with vkQueueBindSparse") !=
        std::string::npos) {
        GTEST_SKIP() << "this device binds sparse arenas: no window";
    }
    ASSERT_NE(run.all.find("Game memory: window of 16 MiB at 0x2000000000"), std::string::npos)
        << tail;
    EXPECT_EQ(run.result.exit_code, 35) << tail;
    EXPECT_NE(run.all.find("GPU paths: the compute ring's copy is untouched"), std::string::npos)
        << tail;
    const std::vector<std::string> refusals =
        QmSampleTest::LinesWith(run.all, {"lies outside the GPU window"});
    ASSERT_FALSE(refusals.empty()) << tail;
    EXPECT_LE(refusals.size(), 16u) << "refusals are reported at most 16 times";
    for (const std::string& line : refusals) {
        EXPECT_NE(line.find("lies outside the GPU window 0x2000000000-0x2001000000 (this device "
                            "has no sparse binding; QM_ARENA_WINDOW=BASE,MIB moves the window); "
                            "the draw or copy that uses it is skipped"),
                  std::string::npos)
            << line;
    }
    for (const std::string& line : QmSampleTest::FaultLines(run.all)) {
        ADD_FAILURE() << line;
    }
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

constexpr const char* kDropLine = "GPU queue 0: its command buffer made no progress for";

// Frame 3 a command buffer that never finishes (a wait for a label nothing
// writes, or an indirect buffer of calls of itself, which never suspends):
// with a stall limit of 5 s the GPU drops the rest of it with one line,
// the guest's own flip time-out runs, its next submission is let through and
// the frames after it pass every check; the run exits 0 with no fault and no
// validation message, and the chain's depth warnings stay bounded.
TEST(GpuPathsSample, ACommandBufferThatNeverFinishesIsDroppedAndTheGuestGoesOn) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    const std::pair<const char*, const char*> cases[] = {
        {"a wait for a label nothing writes", QM_GPU_PATHS_HANG_WAIT_BOOT},
        {"an indirect buffer of calls of itself", QM_GPU_PATHS_HANG_LOOP_BOOT},
    };
    for (const auto& [what, boot] : cases) {
        SCOPED_TRACE(what);
        const PathsRun run = RunPaths(
            boot,
            {{"QM_DRAW_PIPE", "0"}, {"QM_TEXTURE_HELPER", "0"}, {"QM_GPU_STALL_SECONDS", "5"}});
        EXPECT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(run.all);
        EXPECT_EQ(Occurrences(run.all, "GPU paths: the stuck frame did not flip; going on"), 1u);
        EXPECT_NE(run.all.find("GPU paths: 12 frames flipped, every dispatch checked"),
                  std::string::npos);
        EXPECT_NE(run.all.find(ResultsChecksum(11)), std::string::npos);
        EXPECT_EQ(Occurrences(run.all, kDropLine), 1u) << run.all;
        EXPECT_LE(Occurrences(run.all, "nested deeper than"), 16u);
        for (const std::string& line : QmSampleTest::ValidationLines(run.all)) {
            if (line.find(kDropLine) == std::string::npos) {  // the drop's own error line
                ADD_FAILURE() << line;
            }
        }
        for (const std::string& line : QmSampleTest::FaultLines(run.all)) {
            ADD_FAILURE() << line;
        }
    }
}

// The same stuck frames with a stall limit far past the run, while the main
// thread waits in the next submission for submissions to be allowed: another
// guest thread's exit(0) ends the process at once with code 0, neither the
// waiting guest thread nor the command processor's stuck task holding it.
TEST(GpuPathsSample, TheProcessExitsWhileTheGpuIsStuck) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    const std::pair<const char*, const char*> cases[] = {
        {"stuck in a wait", QM_GPU_PATHS_EXIT_IN_WAIT_BOOT},
        {"stuck in a chain of indirect buffers", QM_GPU_PATHS_EXIT_IN_LOOP_BOOT},
    };
    for (const auto& [what, boot] : cases) {
        SCOPED_TRACE(what);
        const PathsRun run = RunPaths(
            boot,
            {{"QM_DRAW_PIPE", "0"}, {"QM_TEXTURE_HELPER", "0"}, {"QM_GPU_STALL_SECONDS", "600"}});
        EXPECT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(run.all);
        EXPECT_NE(run.all.find("GPU paths: exiting while the GPU is stuck"), std::string::npos);
        EXPECT_NE(run.all.find("Runtime: guest requested exit(0)"), std::string::npos);
        EXPECT_EQ(run.all.find("GPU paths: a submission went past the stuck frame"),
                  std::string::npos);
        EXPECT_EQ(Occurrences(run.all, kDropLine), 0u);
        for (const std::string& line : QmSampleTest::FaultLines(run.all)) {
            ADD_FAILURE() << line;
        }
    }
}

/// What V_CUBEID_F32, V_CUBESC_F32, V_CUBETC_F32 and V_CUBEMA_F32 give for a
/// direction: the face (0 to 5 for +x -x +y -y +z -z), the face's s and t
/// before the division, and twice the major axis. z is the major axis when
/// |z| is at least |x| and |y|, else y when |y| is at least |x|, else x.
struct CubeCoords {
    float id, sc, tc, ma;
};

CubeCoords Cube(float x, float y, float z) {
    if (std::fabs(z) >= std::fabs(x) && std::fabs(z) >= std::fabs(y)) {
        return {z < 0 ? 5.0f : 4.0f, z < 0 ? -x : x, -y, 2.0f * z};
    }
    if (std::fabs(y) >= std::fabs(x)) {
        return {y < 0 ? 3.0f : 2.0f, x, y < 0 ? -z : z, 2.0f * y};
    }
    return {x < 0 ? 1.0f : 0.0f, x < 0 ? z : -z, -y, 2.0f * x};
}

/// The sample's texel colour of face layer `layer` (0-5 the cube's, 6-17 the
/// array's) in the quarter x + 2 y of its 8 x 8 quarters.
Rgb ShapeColour(int layer, int quarter) {
    return {20 + 12 * layer, 40 + 60 * quarter, layer < 6 ? 90 : 170};
}

/// What pixel (i, j) of the 64 x 64 square of face `face` of cube `cube`
/// shows: the direction the sample gives it (the face's major axis, the
/// other two from -0.9 to 0.9 over the square), coordinates as its pixel
/// program makes them (sc / |ma| + 1.5, the face plus 8 times the cube), and
/// the texel they read in the cube map seen as an array of faces.
Rgb CubeReference(int layers_before, int cube, int face, int i, int j) {
    std::array<float, 3> d{};
    const int major = face / 2;
    d[major] = face % 2 != 0 ? -1.0f : 1.0f;
    d[(major + 1) % 3] = -0.9f + 1.8f * (static_cast<float>(i) + 0.5f) / 64.0f;
    d[(major + 2) % 3] = -0.9f + 1.8f * (static_cast<float>(j) + 0.5f) / 64.0f;
    const CubeCoords c = Cube(d[0], d[1], d[2]);
    const float inverse = 1.0f / std::fabs(c.ma);
    const float s = c.sc * inverse + 1.5f;
    const float t = c.tc * inverse + 1.5f;
    const float z = static_cast<float>(cube) * 8.0f + c.id;
    // A cube map is read as an array of faces: (s - 1, t - 1) on layer
    // 6 x cube + face.
    const int layer = static_cast<int>(z - 2.0f * std::floor(z / 8.0f));
    const int tx = std::clamp(static_cast<int>(std::floor((s - 1.0f) * 16.0f)), 0, 15);
    const int ty = std::clamp(static_cast<int>(std::floor((t - 1.0f) * 16.0f)), 0, 15);
    return ShapeColour(layers_before + layer, tx / 8 + 2 * (ty / 8));
}

void ExpectWithin(const Rgb& got, const Rgb& want, int within, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, within) << what;
    EXPECT_NEAR(got.g, want.g, within) << what;
    EXPECT_NEAR(got.b, want.b, within) << what;
}

// The texture shapes a game samples, through the whole program (guest memory,
// the texture cache's uploads, texture binding, the recompiled pixel
// programs) under the validation layer, whichever thread records: a cube and
// an array of two cubes, every face drawn with cube coordinates a pixel
// program computes by V_CUBE*, match the reference at 64 points a face; a
// 64 x 64 texture of slot 0's marker colour is a portrait slot, filled from
// the co-op views, which hold no picture for it in this run, so it shows
// transparent black; a 64 x 64 one whose first texel is off the marker and a
// 42 x 42 one (slots are 64 or 128 texels) are ordinary textures, drawn as
// they are in guest memory.
TEST(GpuPathsSample, CubeFacesAndPortraitSlotTexturesThroughTheBindingPath) {
    if (!HasDisplay()) {
        GTEST_SKIP() << "no X display";
    }
    const std::map<std::string, std::string> envs[] = {
        {{"QM_DRAW_PIPE", "0"}, {"QM_TEXTURE_HELPER", "0"}},
        {{"QM_DRAW_PIPE", "1"}, {"QM_TEXTURE_HELPER", "1"}},
    };
    for (const auto& env : envs) {
        SCOPED_TRACE(env.at("QM_DRAW_PIPE") == "0" ? "plain run" : "switched run");
        const PathsRun run = RunPaths(QM_GPU_PATHS_TEXTURES_BOOT, env);
        ASSERT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(run.all);
        EXPECT_NE(run.all.find("GPU paths: 12 frames flipped, every dispatch checked"), std::string::npos);
        for (const std::string& line : QmSampleTest::ValidationLines(run.all)) {
            ADD_FAILURE() << line;
        }
        for (const std::string& line : QmSampleTest::FaultLines(run.all)) {
            ADD_FAILURE() << line;
        }
        ExpectPlaces(run.display, kAllDrawn);
        ASSERT_EQ(run.display.size(), size_t{kWidth} * kHeight * 4);

        // The cube's faces at (128 + 96 f, 768), the array's at (128 + 96 i, 896).
        for (int square = 0; square < 18; ++square) {
            const bool array = square >= 6;
            const int index = array ? square - 6 : square;
            const int x0 = 128 + 96 * index;
            const int y0 = array ? 896 : 768;
            for (int j = 4; j < 64; j += 8) {
                for (int i = 4; i < 64; i += 8) {
                    ExpectWithin(At(run.display, x0 + i, y0 + j),
                                 CubeReference(array ? 6 : 0, index / 6, index % 6, i, j), 3,
                                 std::string(array ? "cube array" : "cube") + " face " +
                                     std::to_string(index) + " at " + std::to_string(i) + "," +
                                     std::to_string(j));
                }
            }
        }

        const Rgb marker{0x3D, 0xC0, 0x3D};
        const Rgb black{0, 0, 0};
        const Rgb white{255, 255, 255};
        const struct {
            const char* what;
            int x, y;
            Rgb want;
        } points[] = {
            {"the slot texture", 896 + 1, 512 + 1, black},
            {"the slot texture", 896 + 32, 512 + 32, black},
            {"the slot texture", 896 + 63, 512 + 63, black},
            {"the texture one texel off: that texel", 1024, 512, white},
            {"the texture one texel off", 1024 + 1, 512, marker},
            {"the texture one texel off", 1024 + 32, 512 + 32, marker},
            {"the texture one texel off", 1024 + 63, 512 + 63, marker},
            {"the 42 x 42 texture", 1152, 512, marker},
            {"the 42 x 42 texture", 1152 + 21, 512 + 21, marker},
            {"the 42 x 42 texture", 1152 + 41, 512 + 41, marker},
            {"past the 42 x 42 texture", 1152 + 42, 512 + 42, kClear},
        };
        for (const auto& point : points) {
            ExpectWithin(At(run.display, point.x, point.y), point.want, 2, point.what);
        }
        // The slot texture, and only it, took the slot path.
        const std::vector<std::string> slots = QmSampleTest::LinesWith(run.all, {"Party portraits: "});
        ASSERT_FALSE(slots.empty()) << "the slot texture was not taken as a slot";
        for (const std::string& line : slots) {
            EXPECT_NE(line.find("Party portraits: slot 0 texture 0x"), std::string::npos) << line;
            EXPECT_NE(line.find("(R8G8B8A8Srgb, 64 px, 1 levels) shows nothing (version 0, 42 px on the screen)"),
                      std::string::npos)
                << line;
        }
    }
}

} // namespace gpu_paths_test
} // namespace
