/*
 * Checks how log lines are laid out, which levels are written and how a failed assertion ends the
 * process. Layout and names are tested by direct calls. Threshold and assertion tests run
 * qm-common-probe as a child, so that its environment can be set for one run and its exit code,
 * stdout and stderr examined afterwards.
 */
#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "support/process.h"

namespace {

using Common::Log::Level;

TEST(LogFormat, LineLayout) {
    EXPECT_EQ(Common::Log::FormatLine("Lib.Net", Level::Error, "/src/a/b/socket.cpp", 42, "Bind",
                                      "bad port"),
              "GPU [Lib.Net] <Error> socket.cpp:42 Bind: bad port\n");
    // No '/' prints the whole text; backslashes are not separators.
    EXPECT_EQ(Common::Log::FileName("plain.cpp"), "plain.cpp");
    // Only '/' separates, so a Windows path stays whole and "a/b\\c.h" loses just "a/".
    EXPECT_EQ(Common::Log::FileName("C:\\src\\win.cpp"), "C:\\src\\win.cpp");
    EXPECT_EQ(Common::Log::FileName("a/b\\c.h"), "b\\c.h");
}

TEST(LogFormat, LevelNames) {
    EXPECT_STREQ(Common::Log::LevelName(Level::Trace), "Trace");
    EXPECT_STREQ(Common::Log::LevelName(Level::Warning), "Warning");
    EXPECT_STREQ(Common::Log::LevelName(Level::Critical), "Critical");
}

struct ThresholdCase {
    const char* env;  // nullptr: unset
    // Numeric level from 0 (Trace) to 5 (Critical); this one and those above it are expected in
    // the output.
    int lowest_written;
};

class LogThreshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(LogThreshold, WritesLevelsFromThreshold) {
    const ThresholdCase& c = GetParam();
    QmTest::ProcessOptions options;
    if (c.env) {
        options.set_env["QM_GPU_LOG"] = c.env;
    } else {
        options.unset_env.push_back("QM_GPU_LOG");
    }
    const auto result = QmTest::RunProcess({QmTest::BuiltProgram("qm-common-probe")}, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (int level = 0; level <= 5; ++level) {
        // The prefix stops before the line number, so the probe's log calls may move without
        // breaking this test.
        const std::string line = std::string("GPU [Render.Vulkan] <") +
                                 Common::Log::LevelName(static_cast<Level>(level)) +
                                 "> common_probe.cpp:";
        const bool written = result.err.find(line) != std::string::npos;
        // Checks absence as well as presence: with "error" (4), levels 0 to 3 must be missing and
        // 4 and 5 present.
        EXPECT_EQ(written, level >= c.lowest_written) << "level " << level << " env "
                                                      << (c.env ? c.env : "(unset)");
    }
}

// Names match in lower case only: "Trace", the empty text and the unknown "verbose" give the same
// threshold as an unset variable, 3 (Warning).
INSTANTIATE_TEST_SUITE_P(Table, LogThreshold,
                         ::testing::Values(ThresholdCase{nullptr, 3}, ThresholdCase{"trace", 0},
                                           ThresholdCase{"debug", 1}, ThresholdCase{"info", 2},
                                           ThresholdCase{"warning", 3}, ThresholdCase{"error", 4},
                                           ThresholdCase{"critical", 5},
                                           ThresholdCase{"Trace", 3}, ThresholdCase{"", 3},
                                           ThresholdCase{"verbose", 3}));

TEST(Assertion, StopsWithCode23AfterTheAssertionLine) {
    QmTest::ProcessOptions options;
    // Even the strictest threshold has to let the assertion's own line through.
    options.set_env["QM_GPU_LOG"] = "critical";
    const auto result =
        QmTest::RunProcess({QmTest::BuiltProgram("qm-common-probe"), "assert"}, options);
    EXPECT_EQ(result.exit_code, 23);
    // Stdout is normally fully buffered when it is not a terminal, so this also shows that the
    // text is flushed before the process stops.
    EXPECT_EQ(result.out, "before assert\n");
    const auto assertion = result.err.find(
        "<Critical> common_probe.cpp:35 main: Assertion Failed!\nSlotVector: reserving address "
        "space failed\n");
    const auto stop = result.err.find("STOP: GPU library assertion failed (see GPU log above)\n");
    // Both positions must be real before they are compared, since npos is the largest value and
    // would make the order meaningless.
    ASSERT_NE(assertion, std::string::npos) << result.err;
    ASSERT_NE(stop, std::string::npos) << result.err;
    EXPECT_LT(assertion, stop);
    EXPECT_NE(result.err.find("GPU [Debug] <Critical>"), std::string::npos);
}

// Without a message the assertion line ends after its fixed text, while the unreachable form puts
// its formatted message on a second line. Both stop with the same code, 23.
TEST(Assertion, PlainAndUnreachableForms) {
    const auto plain = QmTest::RunProcess({QmTest::BuiltProgram("qm-common-probe"), "assert-plain"});
    EXPECT_EQ(plain.exit_code, 23);
    EXPECT_NE(plain.err.find("main: Assertion Failed!\n"), std::string::npos) << plain.err;

    const auto unreachable =
        QmTest::RunProcess({QmTest::BuiltProgram("qm-common-probe"), "unreachable"});
    EXPECT_EQ(unreachable.exit_code, 23);
    EXPECT_NE(unreachable.err.find("Unreachable code!\nImpossible SeekOrigin 7\n"),
              std::string::npos)
        << unreachable.err;
    EXPECT_NE(unreachable.err.find("STOP: GPU library assertion failed"), std::string::npos);
}

} // namespace
