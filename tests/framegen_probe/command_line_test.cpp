// qm-framegen-probe run as a child process: its command line, its one JSON
// line (read back by jq) and its exit codes.

#include <ostream>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

struct CommandCase {
    std::vector<std::string> args;
    const char* provider;  // nullptr: a bad command line
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << "args:";
    for (const std::string& a : c.args) {
        *os << " [" << a << "]";
    }
}

class ProbeCommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ProbeCommandLine, PrintsTheLineOrRefuses) {
    const CommandCase& c = GetParam();
    std::vector<std::string> argv{QmTest::BuiltProgram("qm-framegen-probe")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const QmTest::ProcessResult run = QmTest::RunProcess(argv);
    if (c.provider == nullptr) {
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Usage: qm-framegen-probe [--provider 4.0.1|4.0.2]\n"), std::string::npos)
            << run.err;
        return;
    }
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string provider{c.provider};
    EXPECT_EQ(run.out, "{\"supported\":false,\"reason\":\"windows11\",\"detail\":\"\",\"provider\":\"" +
                           provider + "\"}\n");

    QmTest::TempDir dir;
    QmTest::WriteFile(dir / "line.json", run.out);
    const QmTest::ProcessResult jq = QmTest::RunProcess(
        {"/usr/bin/jq", "-c", "[keys_unsorted, .supported, .reason, .detail, .provider]",
         (dir / "line.json").string()});
    ASSERT_EQ(jq.exit_code, 0) << jq.err;
    EXPECT_EQ(jq.out, "[[\"supported\",\"reason\",\"detail\",\"provider\"],false,\"windows11\",\"\",\"" +
                          provider + "\"]\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeCommandLine,
    ::testing::Values(CommandCase{{}, "4.0.1"}, CommandCase{{"--provider", "4.0.1"}, "4.0.1"},
                      CommandCase{{"--provider", "4.0.2"}, "4.0.2"},
                      CommandCase{{"--provider"}, nullptr},
                      CommandCase{{"--provider", "4.0.3"}, nullptr},
                      CommandCase{{"--provider", "4.0.10"}, nullptr},
                      CommandCase{{"--provider", ""}, nullptr},
                      CommandCase{{"--provider", "4.0.1", "x"}, nullptr},
                      CommandCase{{"--PROVIDER", "4.0.1"}, nullptr},
                      CommandCase{{"--provider=4.0.1"}, nullptr},
                      CommandCase{{"4.0.1"}, nullptr},
                      CommandCase{{"4.0.2", "--provider"}, nullptr},
                      CommandCase{{"--help"}, nullptr}, CommandCase{{"-h"}, nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A line that cannot be written is not reported as printed.
TEST(ProbeOutput, UnwritableOutputIsAFailure) {
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {"/bin/sh", "-c", "exec \"$0\" > /dev/full", QmTest::BuiltProgram("qm-framegen-probe")});
    EXPECT_EQ(run.exit_code, 1);
}

} // namespace
