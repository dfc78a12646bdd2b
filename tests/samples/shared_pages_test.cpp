// The shared pages sample end to end: qm-runner runs a guest whose threads
// write words of pages that every frame's indexed draw reads other ranges of,
// and whose textures share their page with data the CPU writes each frame
// before it writes every texel, a draw samples them, the GPU side writes
// them (a DMA copy, a compute store) and a second draw samples them again.
// With the draw pipe off and on the run ends without a fault report, every
// thread's last word lands, and the flipped picture holds each of the
// frames' squares as the guest drew it.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "samples/sample_logs.h"
#include "samples/sample_run.h"

namespace {
namespace shared_pages_test {

constexpr int kWidth = 1920;
constexpr int kFrames = 40;
constexpr int kCases = 6;
constexpr int kSlots = 2 * kCases + 1;

using Rgb = QmSampleTest::DumpRgb;
using QmSampleTest::DumpPixel;

bool Near(const Rgb& got, const Rgb& want) {
    return std::abs(got.r - want.r) <= 8 && std::abs(got.g - want.g) <= 8 &&
           std::abs(got.b - want.b) <= 8;
}

std::string Text(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kYellow{255, 255, 0};

/// Square s's top left pixel: 32 x 32 pixels in cells of 40.
int SquareX(int s) {
    return 40 * (s % 48) + 4;
}
int SquareY(int s) {
    return 40 * (s / 48) + 4;
}

/// What texel (tx, ty) of case k's texture shows at the draw: red at the
/// first; at the second, a DMA case's copied first micro tile (the top left
/// 8 x 8 texels) green, a compute case all yellow.
Rgb TexelWanted(int k, bool second, int tx, int ty) {
    if (!second) {
        return kRed;
    }
    const bool dma = k < 2 || k >= 4;
    if (!dma) {
        return kYellow;
    }
    return tx < 8 && ty < 8 ? kGreen : kRed;
}

/// Every square of every frame: each texel (2 x 2 pixels) of the textured
/// ones, the middle and two corners of the indexed draw's, whose colour bits
/// are 1 + frame % 7. Reports the first wrong pixel of each square.
void ExpectSquares(const std::string& display, int writers) {
    ASSERT_EQ(display.size(), size_t{kWidth} * 1080 * 4) << "no display dump of the flip";
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int slot = 0; slot < kSlots; ++slot) {
            const int s = frame * kSlots + slot;
            const int x0 = SquareX(s);
            const int y0 = SquareY(s);
            const std::string what = "frame " + std::to_string(frame) + ", slot " +
                                     std::to_string(slot);
            if (slot == 2 * kCases) {
                const int bits = 1 + frame % 7;
                const Rgb want{bits & 1 ? 255 : 0, bits & 2 ? 255 : 0, bits & 4 ? 255 : 0};
                for (const auto& [dx, dy] : {std::pair{16, 16}, std::pair{2, 2}, std::pair{29, 29}}) {
                    const Rgb got = DumpPixel(display, x0 + dx, y0 + dy);
                    EXPECT_TRUE(Near(got, want))
                        << what << " (the indexed draw, " << writers << " writers) is "
                        << Text(got) << ", not " << Text(want);
                }
                continue;
            }
            const int k = slot / 2;
            const bool second = slot % 2 == 1;
            bool reported = false;
            for (int ty = 0; ty < 16 && !reported; ++ty) {
                for (int tx = 0; tx < 16 && !reported; ++tx) {
                    const Rgb want = TexelWanted(k, second, tx, ty);
                    const Rgb got = DumpPixel(display, x0 + 2 * tx + 1, y0 + 2 * ty + 1);
                    if (!Near(got, want)) {
                        ADD_FAILURE() << what << " (case " << k
                                      << (second ? ", after the GPU side's write" : ", first draw")
                                      << "): texel " << tx << "," << ty << " is " << Text(got)
                                      << ", not " << Text(want);
                        reported = true;
                    }
                }
            }
        }
    }
}

struct SharedCase {
    const char* name;
    const char* boot;
    const char* pipe;
    int writers;
};

class SharedPagesSample : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedPagesSample, EveryWriteLandsAndEveryDrawShowsIt) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const SharedCase& c = GetParam();
    const QmSampleTest::DumpedRun run = QmSampleTest::RunDumpingFirstFlip(
        c.boot, QM_SHARED_PAGES_APP0, {{"QM_DRAW_PIPE", c.pipe}, {"QM_TEXTURE_HELPER", "0"}});
    ASSERT_EQ(run.result.exit_code, 0) << QmSampleTest::Tail(run.all);
    EXPECT_NE(run.all.find("Shared pages: " + std::to_string(kFrames) + " frames, " +
                           std::to_string(c.writers) + " writers, every word landed\n"),
              std::string::npos)
        << QmSampleTest::Tail(run.all);
    for (const std::string& line : QmSampleTest::FaultLines(run.all)) {
        ADD_FAILURE() << line;
    }
    for (const std::string& line : QmSampleTest::ValidationLines(run.all)) {
        ADD_FAILURE() << line;
    }
    ExpectSquares(run.display, c.writers);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SharedPagesSample,
    testing::Values(SharedCase{"WritersPipeOff", QM_SHARED_PAGES_BOOT, "0", 2},
                    SharedCase{"WritersPipeOn", QM_SHARED_PAGES_BOOT, "1", 2},
                    SharedCase{"TexturesPipeOn", QM_SHARED_PAGES_TEXTURES_BOOT, "1", 0}),
    [](const testing::TestParamInfo<SharedCase>& info) { return info.param.name; });

} // namespace shared_pages_test
} // namespace
