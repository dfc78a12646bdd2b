// qm-runner over small boot files: exit, exit handlers, an unknown import
// and --strict-imports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_tool/elf_reader.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Runs one named entry of the guest library in a real qm-runner process and judges it by exit code
// and printed text. RunEntry turns the library into a boot file with that entry symbol, writes it
// to a temporary directory and starts the runner with any extra arguments. Two variables are
// removed from the environment so that the caller's settings cannot change the run. If the library
// cannot be read, the failure is recorded and an empty result returned. The tests compare text
// positions to check the order of reports.
QmTest::ProcessResult RunEntry(const std::string& entry, const std::vector<std::string>& extra = {}) {
    BootTool::ElfOptions options;
    options.entry_symbol = entry;
    std::string error;
    const auto program = BootTool::ReadElfProgram(QmTest::ReadFile(QM_EXITS_SO), options, &error);
    EXPECT_TRUE(program.has_value()) << error;
    if (!program) {
        return {};
    }
    const QmTest::TempDir dir;
    const std::string boot = (dir / "exits.bin").string();
    QmTest::WriteFile(boot, BootTool::Serialize(program->model));
    std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner"), boot, "--cpu-only", "--user",
                                     (dir / "user").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    QmTest::ProcessOptions run;
    run.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS"};
    run.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    return QmTest::RunProcess(argv, run);
}

TEST(ExitPaths, ExitEndsWithItsStatusAfterTheReports) {
    const auto r = RunEntry("exit_main");
    EXPECT_EQ(r.exit_code, 42) << r.out << r.err;
    const auto requested = r.out.find("Runtime: guest requested exit(42)\n");
    // The counters are all zero because exit_main registers no handler before it exits.
    const auto counters = r.out.find("Runtime: _init_env=0, atexit=0, __cxa_atexit=0, registered handlers=0\n");
    const auto last = r.out.find("Runtime: memory operations=0\n");
    ASSERT_NE(requested, std::string::npos) << r.out;
    ASSERT_NE(counters, std::string::npos) << r.out;
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_LT(requested, counters);
    EXPECT_LT(counters, last);
}

TEST(ExitPaths, HandlersRunNewestFirstIncludingOnesAddedOnTheWay) {
    const auto r = RunEntry("handlers_main");
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    // A and B are registered first and C last, so C runs first. It registers D while the exit is
    // under way, and D, now the newest, runs before B and A.
    EXPECT_NE(r.out.find("Runtime: guest requested exit(7)\nhandler C\nhandler D\nhandler B\nhandler A\n"),
              std::string::npos)
        << r.out;
    // A, B and D came through atexit and C through __cxa_atexit, which makes 3 + 1 = 4.
    EXPECT_NE(r.out.find("atexit=3, __cxa_atexit=1, registered handlers=4"), std::string::npos) << r.out;
}

TEST(ExitPaths, UnknownImportStopsWithItsNameAfterTheReports) {
    const auto r = RunEntry("unknown_main");
    EXPECT_EQ(r.exit_code, 20) << r.out << r.err;
    const auto stop = r.out.find("STOP: first unsupported PS4 import: ");
    ASSERT_NE(stop, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("API: name not resolved; see analysis.json import_name_hints\n"), std::string::npos);
    // 0x1234 is the argument that unknown_main passes.
    EXPECT_NE(r.out.find("; first argument: 0x1234\n"), std::string::npos) << r.out;
    const auto report = r.out.find("Runtime: memory operations=");
    const auto last = r.out.find("Original guest entry instructions executed; game initialization is incomplete.\n");
    ASSERT_NE(report, std::string::npos);
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_LT(stop, report);
    EXPECT_LT(report, last);
}

TEST(ExitPaths, StrictImportsStopAtTheFirstImportCalled) {
    // atexit is a supported import, as the test above shows, but with this option even its first
    // call ends the run.
    const auto r = RunEntry("handlers_main", {"--strict-imports"});
    EXPECT_EQ(r.exit_code, 20) << r.out << r.err;
    EXPECT_NE(r.out.find("STOP: first unsupported PS4 import: 8G2LB+A3rzg#q#q"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("API: atexit\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("handler A"), std::string::npos) << r.out;
}

} // namespace
