// The bad programs sample end to end: qm-runner runs the triangle's frame
// with what a game may get wrong in its programs or in an address it touches,
// under the validation layer. A vertex program without its trailer at the end
// of its mapping, a draw without a vertex program and a program that does
// not decode (a DPP word of a control this GPU lacks) skip the draw with
// their line and every frame flips; a program whose first instruction names
// its trailer's place far past its mapping is drawn from the trailer behind
// its code, and one whose trailer gives a length running past its mapping is
// translated up to its trailer and drawn; a guest access past every guest
// address ends with the fault report and its exit code, not with a second
// fault inside the handler.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samples/sample_logs.h"
#include "samples/sample_run.h"
#include "support/process.h"

namespace {
namespace bad_programs_test {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using SampleRun = QmSampleTest::DumpedRun;

SampleRun RunSample(const std::string& boot, const char* draw_pipe = "0") {
    return QmSampleTest::RunDumpingFirstFlip(boot, QM_TRIANGLE_APP0, {{"QM_DRAW_PIPE", draw_pipe}});
}

using Rgb = QmSampleTest::DumpRgb;

/// The pixel in the triangle's middle (the screen's centre), where the
/// triangle's red, green and blue vertices all leave some colour.
Rgb Centre(const std::string& display) {
    return QmSampleTest::DumpPixel(display, kWidth / 2, kHeight / 2);
}

// The programs a game may get wrong, whichever thread records the draws: each
// run flips all its frames and exits 0 with no host fault and no validation
// message; the draws that cannot be made are skipped with one line each and
// nothing else is reported, and the one that can is drawn.
TEST(BadProgramsSample, ProgramsAGameGetsWrongSkipTheirDrawOrAreFoundAndTheRunGoesOn) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    struct Case {
        const char* what;
        const char* variant;
        const char* line;  ///< the one error line of each skipped draw, or null
        bool drawn;
        const char* first = nullptr;  ///< what the first skipped draw's line holds
    };
    const Case cases[] = {
        {"a vertex program without its trailer at the end of its mapping", "cut_trailer",
         "Draw skipped: Shader binary info not found.", false},
        {"a vertex program naming its trailer 16 GiB past its mapping", "far_literal", nullptr,
         true},
        {"a draw without a vertex program", "no_vertex",
         "Draw skipped: the draw has no vertex program", false},
        {"a vertex program whose trailer gives 12 MiB of code at the end of its mapping",
         "long_length", nullptr, true},
        // Refused with its reason in the skip's line, and nothing before it
        // that reads as a stop.
        {"a vertex program with a DPP word of a control this GPU lacks", "malformed_dpp",
         "Draw skipped: its shader does not decode (", false,
         "Draw skipped: its shader does not decode (malformed dpp_ctrl: 0x130)"},
    };
    for (const Case& c : cases) {
        for (const char* draw_pipe : {"0", "1"}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(draw_pipe[0] == '0' ? "recorded on the command processor's thread"
                                             : "recorded on the draw-record thread");
            const SampleRun run = RunSample(
                std::string(QM_SAMPLES_DIR) + "/bad_programs_" + c.variant + ".bin", draw_pipe);
            if (run.result.exit_code != 0) {
                ADD_FAILURE() << "exit code " << run.result.exit_code << "\n" << QmSampleTest::Tail(run.all);
                continue;
            }
            EXPECT_NE(run.all.find("Bad programs: 12 frames flipped"), std::string::npos);
            for (const std::string& line : QmSampleTest::FaultLines(run.all)) {
                ADD_FAILURE() << line;
            }
            // The only errors are the skipped draws' lines, one for each frame's.
            const std::vector<std::string> errors = QmSampleTest::ValidationLines(run.all);
            size_t skipped = 0;
            for (const std::string& line : errors) {
                if (c.line != nullptr && line.find(c.line) != std::string::npos) {
                    ++skipped;
                } else {
                    ADD_FAILURE() << line;
                }
            }
            EXPECT_EQ(skipped, c.line != nullptr ? 12u : 0u);
            if (c.first != nullptr) {
                EXPECT_TRUE(!errors.empty() && errors.front().find(c.first) != std::string::npos)
                    << (errors.empty() ? std::string{"no error line"} : errors.front());
            }
            if (run.display.size() != size_t{kWidth} * kHeight * 4) {
                ADD_FAILURE() << "no first-flip display dump";
                continue;
            }
            // Without its draw the frame holds no red or green (its clear, or
            // the buffer as mapped).
            const Rgb centre = Centre(run.display);
            if (c.drawn) {
                EXPECT_GT(centre.r, 64) << "the triangle is not drawn";
                EXPECT_GT(centre.g, 32) << "the triangle is not drawn";
            } else {
                EXPECT_LE(centre.r, 2) << "the skipped draw left colour";
                EXPECT_LE(centre.g, 2) << "the skipped draw left colour";
            }
        }
    }
}

// A guest write or read past every guest address (and past the page
// tracker's table): the page tracker declines it, so the fault report tells
// the access and its address and the run ends with the report's exit code 3,
// not killed by a second fault inside the handler.
TEST(BadProgramsSample, AnAccessPastGuestMemoryEndsWithTheFaultReport) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const struct {
        const char* variant;
        const char* line;
    } cases[] = {
        {"far_write", "Fault: write access to 0x400000000000"},
        {"far_read", "Fault: read access to 0x400000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        const SampleRun run =
            RunSample(std::string(QM_SAMPLES_DIR) + "/bad_programs_" + c.variant + ".bin");
        EXPECT_EQ(run.result.exit_code, 3) << QmSampleTest::Tail(run.all);
        EXPECT_NE(run.all.find("Bad programs: touching an address past guest memory"),
                  std::string::npos);
        const std::vector<std::string> faults = QmSampleTest::LinesWith(run.all, {"Fault: "});
        ASSERT_EQ(faults.size(), 1u) << QmSampleTest::Tail(run.all);
        EXPECT_NE(faults[0].find(c.line), std::string::npos) << faults[0];
        EXPECT_NE(run.all.find("Crash report written to"), std::string::npos) << QmSampleTest::Tail(run.all);
        EXPECT_EQ(run.all.find("access past guest memory came back"), std::string::npos);
        for (const std::string& line :
             QmSampleTest::LinesWith(run.all, {"VUID-", "UNASSIGNED-", "Segmentation fault"})) {
            ADD_FAILURE() << line;
        }
    }
}

} // namespace bad_programs_test
} // namespace
