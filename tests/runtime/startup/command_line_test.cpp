#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// The sample with its application folder and a fresh user folder in dir (it
// writes a save file there), followed by the extra arguments.
std::vector<std::string> Sample(const QmTest::TempDir& dir, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {QM_SAMPLE_BOOT, "--app0", QM_SAMPLE_APP0, "--user",
                                          (dir / "user").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

QmTest::ProcessResult Runner(const std::vector<std::string>& arguments,
                             std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    QmTest::ProcessOptions options;
    options.timeout_seconds = 20;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT"};
    env.emplace("QM_SKIP_CPU_CHECK", "1");
    options.set_env = std::move(env);
    return QmTest::RunProcess(argv, options);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CommandLine, NoArgumentPrintsTheUsage) {
    const std::string program = QmTest::BuiltProgram("qm-runner");
    const QmTest::ProcessResult r = Runner({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Usage: " + program +
                         " boot.bin [--cpu-only] [--strict-imports] [--content-profile file] [--app0 dir] "
                         "[--user dir] [--patches file] [--timeout seconds] | --vulkan-only\n");
}

struct Unknown {
    const char* name;
    std::vector<std::string> extra;
    const char* word;
};

class UnknownOption : public testing::TestWithParam<Unknown> {};

TEST_P(UnknownOption, IsNamedAndEndsWithCodeOne) {
    std::vector<std::string> arguments = {QM_SAMPLE_BOOT};
    arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
    const QmTest::ProcessResult r = Runner(arguments);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string("Unknown option: ") + GetParam().word + "\n");
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Words, UnknownOption,
                         testing::Values(Unknown{"app0_without_folder", {"--app0"}, "--app0"},
                                         Unknown{"vulkan_only_after_boot_file", {"--vulkan-only"}, "--vulkan-only"},
                                         Unknown{"stray_word", {"--cpu-only", "fast"}, "fast"}),
                         [](const testing::TestParamInfo<Unknown>& info) { return std::string(info.param.name); });

struct BadFolder {
    const char* name;
    std::vector<std::string> arguments;  ///< after the boot file; '@' stands for the test's folder
    const char* error;
};

class UnusableFolder : public testing::TestWithParam<BadFolder> {};

// An application or user folder that cannot hold the mounts stops start-up
// before anything is mounted on it; an empty one would stand for the host's root.
TEST_P(UnusableFolder, StopsStartUp) {
    QmTest::TempDir dir;
    std::vector<std::string> arguments = {QM_SAMPLE_BOOT, "--cpu-only"};
    for (std::string word : GetParam().arguments) {
        if (const size_t at = word.find('@'); at != std::string::npos) {
            word.replace(at, 1, dir.path().string());
        }
        arguments.push_back(word);
    }
    const QmTest::ProcessResult r = Runner(arguments);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    std::string error = GetParam().error;
    if (const size_t at = error.find('@'); at != std::string::npos) {
        error.replace(at, 1, dir.path().string());
    }
    EXPECT_EQ(r.err, "ERROR: " + error + "\n");
    EXPECT_FALSE(Has(r.out, "Entering original x86-64 code")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnusableFolder,
    testing::Values(BadFolder{"empty_app0", {"--app0", ""}, "the application folder (--app0) is empty"},
                    BadFolder{"missing_app0",
                              {"--app0", "@/none"},
                              "the application folder @/none (--app0) is not a folder"},
                    BadFolder{"empty_user",
                              {"--app0", QM_SAMPLE_APP0, "--user", ""},
                              "the user folder (--user) is empty"},
                    BadFolder{"user_below_a_file",
                              {"--app0", QM_SAMPLE_APP0, "--user", QM_SAMPLE_BOOT "/user"},
                              "the user folder " QM_SAMPLE_BOOT "/user (--user) cannot be created"}),
    [](const testing::TestParamInfo<BadFolder>& info) { return std::string(info.param.name); });

TEST(CommandLine, SampleRunsWithTheStartupLines) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = Runner(Sample(dir, {"--timeout", "soon"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 17 event-queue functions, AvPlayer's 26, Net's 219, NetCtl's 98,
    // NpCommon's 55, NpManager's 58 and Http's 110 records, GnmDriver's 254
    // and VideoOut's 30.
    EXPECT_TRUE(Has(r.out, "GPU: window and Vulkan presenter ready; SDK 0x04508101, 867 HLE symbols\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Guest TCB loads redirected to the TEB TLS slot: 2\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Entering original x86-64 code at guest offset 0x"));
    EXPECT_TRUE(Has(r.out, "Runtime: process finalizer callback reached\n"));
    EXPECT_TRUE(Has(r.out, "Hello: slept 20 ms by the kernel's clock\n"));
    EXPECT_TRUE(Has(r.out, "Hello: two threads started and joined\n"));
    EXPECT_TRUE(Has(r.out, "Runtime: guest threads created=2, exited=2, joined=2\n"));
    EXPECT_TRUE(Has(r.out, "Hello: save file written and read back\n")) << r.out;
    EXPECT_EQ(QmTest::ReadFile(dir / "user" / "savedata" / "1" / "CUSA99901" / "SAMPLE0001" /
                               "sample.txt"),
              "Quillmoor sample save\n");
    EXPECT_TRUE(Has(r.out, "Runtime: guest requested exit(0)\n"));
}

// The GPU step makes the profiler of the first scheduler when asked for.
TEST(CommandLine, GpuProfileSwitch) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = Runner(Sample(dir, {}), {{"QM_GPU_PROFILE", "1"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "GPU profile: on (timestamp period ")) << r.out;
    EXPECT_TRUE(Has(r.out, "Runtime: guest requested exit(0)\n")) << r.out;
}

TEST(CommandLine, CpuOnlySkipsTheGpu) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = Runner(Sample(dir, {"--cpu-only"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(Has(r.out, "GPU: "));
}

TEST(CommandLine, StrictHandlesReportsAMissingPolicy) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = Runner(Sample(dir, {"--cpu-only"}), {{"QM_STRICT_HANDLES", "1"}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Has(r.err, "QM_STRICT_HANDLES: policy not set (")) << r.err;
}

struct Profile {
    const char* name;
    std::string bytes;  ///< empty: no file
    const char* error;  ///< empty: accepted
};

class ContentProfile : public testing::TestWithParam<Profile> {};

TEST_P(ContentProfile, IsCheckedBeforeTheBootFile) {
    QmTest::TempDir dir;
    const std::string path = (dir / "content.bin").string();
    if (!GetParam().bytes.empty()) {
        QmTest::WriteFile(path, GetParam().bytes);
    }
    const QmTest::ProcessResult r = Runner(Sample(dir, {"--cpu-only", "--content-profile", path}));
    if (*GetParam().error == '\0') {
        EXPECT_EQ(r.exit_code, 0) << r.err;
    } else {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, std::string("ERROR: ") + GetParam().error + "\n");
    }
}

// Five little-endian values; the first (the content kind) must be 1 or 3.
const std::string kProfile = std::string("QMCONT01") + std::string("\x01\0\0\0", 4) +
                             std::string(16, '\x01');

INSTANTIATE_TEST_SUITE_P(
    Files, ContentProfile,
    testing::Values(Profile{"valid", kProfile, ""}, Profile{"missing", "", "cannot open content profile"},
                    Profile{"one_byte_more", kProfile + "x", "invalid content profile"},
                    Profile{"one_byte_less", kProfile.substr(0, 27), "invalid content profile"},
                    Profile{"other_magic", "QMCONT02" + std::string(20, '\x01'), "invalid content profile"}),
    [](const testing::TestParamInfo<Profile>& info) { return std::string(info.param.name); });

} // namespace
