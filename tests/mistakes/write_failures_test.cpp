// Writes that fail where a signal used to end the run without a word: the
// hello sample's standard output a pipe whose reader is gone (SIGPIPE), and
// its files past a file-size limit (SIGXFSZ, as `ulimit -f` sets it). Each
// failure is said, the run ends in order, and no file is left half-written
// in place of the old one.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSaveFile = "savedata/1/CUSA99901/SAMPLE0001/sample.txt";

QmTest::ProcessOptions HelloOptions() {
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT", "QM_CONFIG"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    return options;
}

std::vector<std::string> Hello(const fs::path& user) {
    return {QmTest::BuiltProgram("qm-runner"), QM_SAMPLE_BOOT, "--app0", QM_SAMPLE_APP0, "--user",
            user.string(),                     "--cpu-only"};
}

std::size_t Times(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// `qm-runner ... | head -n 1` once head has its line: the run goes on to its
// save and its end, and says once why its lines are not shown.
TEST(WriteFailures, AClosedStandardOutputIsSaidOnceAndTheRunGoesOnToItsSave) {
    QmTest::TempDir dir;
    QmTest::ProcessOptions options = HelloOptions();
    options.out_closed = true;
    const QmTest::ProcessResult r = QmTest::RunProcess(Hello(dir / "user"), options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Times(r.err, "Runtime: standard output cannot be written (Broken pipe); the run goes "
                           "on without what it writes there\n"),
              1u)
        << r.err;
    EXPECT_EQ(Times(r.err, "standard output"), 1u) << r.err;
    ASSERT_TRUE(fs::exists(dir / "user" / kSaveFile)) << r.err;
    EXPECT_EQ(QmTest::ReadFile(dir / "user" / kSaveFile), "Quillmoor sample save\n");
}

struct SizeLimit {
    const char* name;
    /// A run without the limit made the user folder and its save first; the
    /// save then holds older bytes of the player's.
    bool saved_before;
    int exit_code;
    std::vector<std::string> said;  ///< on standard error ('@' the user folder)
};

void PrintTo(const SizeLimit& c, std::ostream* os) {
    *os << c.name;
}

class FileSizeLimits : public testing::TestWithParam<SizeLimit> {};

// A limit of 16 bytes: the lock file's process id fits, the save, its
// record and the trophy folder's notice do not.
TEST_P(FileSizeLimits, SayTheFileAndKeepTheOldOneWhole) {
    const SizeLimit& c = GetParam();
    QmTest::TempDir dir;
    const fs::path user = dir / "user";
    const std::string older = "an older save\n";
    if (c.saved_before) {
        ASSERT_EQ(QmTest::RunProcess(Hello(user), HelloOptions()).exit_code, 0);
        QmTest::WriteFile(user / kSaveFile, older);
    }
    QmTest::ProcessOptions options = HelloOptions();
    options.file_size_limit = 16;
    const QmTest::ProcessResult r = QmTest::RunProcess(Hello(user), options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    for (std::string line : c.said) {
        if (const std::size_t at = line.find('@'); at != std::string::npos) {
            line.replace(at, 1, user.string());
        }
        EXPECT_EQ(Times(r.err, line), 1u) << "not said once: " << line << "\n" << r.err;
    }
    if (c.saved_before) {
        EXPECT_EQ(QmTest::ReadFile(user / kSaveFile), older) << "the old save was not kept";
        EXPECT_EQ(QmTest::ReadFile(user / "custom_trophy" / "Notice.txt").size(), 615u);
    } else {
        EXPECT_FALSE(fs::exists(user / kSaveFile));
        EXPECT_FALSE(fs::exists(user / "custom_trophy" / "Notice.txt")) << "a notice cut short";
    }
    // No temporary file of a replaced whole file left behind. (The copy of
    // a save whose write failed stays while the game may still close it;
    // the next mount removes it.)
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(user)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimits,
    testing::Values(
        SizeLimit{"over_an_older_save", true, 10,
                  {"Runtime: save file /savedata0/sample.txt cannot be written (File too large); "
                   "the old one is kept\n"}},
        SizeLimit{"from_the_start", false, 9,
                  {"Failed to write to the file at path=@/custom_trophy/Notice.txt, "
                   "ec_message=File too large\n",
                   "Runtime: save data 'SAMPLE0001' cannot be created: its param.bin cannot be "
                   "written (File too large)\n"}}),
    [](const testing::TestParamInfo<SizeLimit>& info) { return std::string(info.param.name); });

} // namespace
