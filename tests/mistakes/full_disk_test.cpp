// A full disk, a small tmpfs in a mount namespace of the test's own:
// the hello sample's user folder on it, full before the start or only after
// a first run wrote the save. Each case names what could not be written, at
// the write, with the system's reason.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct FullDisk {
    const char* name;
    /// A run on the empty disk writes the save before the disk is filled.
    bool first_run;
    int exit_code;
    std::vector<std::string> said;  ///< on standard error
};

void PrintTo(const FullDisk& c, std::ostream* os) {
    *os << c.name;
}

class FullDisks : public testing::TestWithParam<FullDisk> {};

TEST_P(FullDisks, SayWhatCouldNotBeWrittenAndWhy) {
    const FullDisk& c = GetParam();
    QmTest::TempDir dir;
    const fs::path disk_folder = dir / "disk";
    fs::create_directories(disk_folder);
    QmTest::ProcessOptions options;
    options.working_dir = disk_folder.string();
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT", "QM_CONFIG"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    const std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner"), QM_SAMPLE_BOOT,
                                           "--cpu-only", "--user", "u"};
    QmTest::ProcessResult second;
    const QmTest::SmallDiskRun run =
        QmTest::RunOnSmallDisk(disk_folder, 256 * 1024, [&](QmTest::SmallDisk& disk) {
            if (c.first_run && QmTest::RunProcess(argv, options).exit_code != 0) {
                return 78;
            }
            if (!disk.Fill()) {
                return 79;
            }
            const QmTest::ProcessResult r = QmTest::RunProcess(argv, options);
            std::fputs(r.err.c_str(), stderr);
            return r.exit_code;
        });
    if (!run.setup_error.empty()) {
        GTEST_SKIP() << "no small disk of the test's own here: " << run.setup_error;
    }
    ASSERT_NE(run.exit_code, 78) << "the first run on the empty disk failed";
    ASSERT_NE(run.exit_code, 79) << "the disk could not be filled";
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    for (const std::string& line : c.said) {
        EXPECT_NE(run.err.find(line), std::string::npos) << "not said: " << line << "\n" << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullDisks,
    testing::Values(
        // Nothing fits: the lock file stays empty and the save folder gets no record.
        FullDisk{"from_the_start", false, 9,
                 {"Runtime: the lock file u/.qm-runner.lock could not be written (No space left on "
                  "device); the folder is locked all the same, but a second qm-runner on it cannot "
                  "name this process\n",
                  "Runtime: save data 'SAMPLE0001' cannot be created: its param.bin cannot be "
                  "written (No space left on device)\n"}},
        // The sample never closes the file whose write failed: said at the write.
        FullDisk{"at_the_save", true, 10,
                 {"Runtime: save file /savedata0/sample.txt cannot be written (No space left on "
                  "device); the old one is kept\n"}}),
    [](const testing::TestParamInfo<FullDisk>& info) { return std::string(info.param.name); });

} // namespace
