/*
 * Turns the probe guest program into a boot model and runs qm-runner on it as a child process.
 * Probe supplies the model, Run serializes it into the test's folder and builds the command line,
 * and RunRunner fixes the environment, starts the process and filters its standard error. The exit
 * code and standard output reach the test as RunProcess gives them.
 */
#include "probe_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace LoaderTest {

namespace {

/// The runtime's own lines: the class-based side's log lines (the co-op
/// install's start lines among them) are left out.
std::string RuntimeLines(const std::string& err) {
    std::istringstream lines(err);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // Searching backwards from position 0 can match at the line's start alone, so a line with
        // this text further in is kept.
        if (line.rfind("GPU [", 0) != 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

} // namespace

BootTool::ElfProgram Probe(unsigned version, std::uint64_t capabilities,
                           const std::string& entry_symbol) {
    BootTool::ElfOptions options;
    options.version = version;
    options.capabilities = capabilities;
    options.entry_symbol = entry_symbol;
    options.data_symbols = {"probe_data_a", "probe_data_b"};
    std::string error;
    auto program = BootTool::ReadElfProgram(QmTest::ReadFile(QM_PROBE_SO), options, &error);
    EXPECT_TRUE(program.has_value()) << error;
    // EXPECT_TRUE does not leave the function, so after a failed read the caller goes on with an
    // empty program in a test already marked failed.
    return program.value_or(BootTool::ElfProgram{});
}

QmTest::ProcessResult Run(const QmTest::TempDir& dir, const BootTool::BootModel& model,
                          const std::vector<std::string>& extra) {
    const std::string boot = (dir / "probe.bin").string();
    QmTest::WriteFile(boot, BootTool::Serialize(model));
    std::vector<std::string> arguments = {boot, "--cpu-only", "--user", (dir / "user").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return RunRunner(arguments);
}

QmTest::ProcessResult RunRunner(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    QmTest::ProcessResult result = QmTest::RunProcess(argv, options);
    result.err = RuntimeLines(result.err);
    return result;
}

} // namespace LoaderTest
