/*
 * Runs the built qm-runner as a child process with chosen words, environment and files, and
 * compares its exit code and output with exact texts. Wrong command lines, unusable folders,
 * failing starts and content profiles are tables of cases, each table run by one parameterized
 * test; the single tests cover whole runs of the sample. Most runs go through Runner, often with
 * words from Sample, while the StartFailure cases build their own command line because they may
 * need a prefix that drops root's capabilities. Tests that need files make their own temporary
 * folder, so runs share no saves or user data.
 */
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/own_display.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// The sample with its application folder and a fresh user folder in dir (it
// writes a save file there), followed by the extra arguments.
std::vector<std::string> Sample(const QmTest::TempDir& dir, std::vector<std::string> extra) {
    // --cpu-only is left to the caller: without it among the extra words, the run also goes
    // through the window and Vulkan start-up.
    std::vector<std::string> arguments = {QM_SAMPLE_BOOT, "--app0", QM_SAMPLE_APP0, "--user",
                                          (dir / "user").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// The environment is taken by value because a default is added to it below.
QmTest::ProcessResult Runner(const std::vector<std::string>& arguments,
                             std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    QmTest::ProcessOptions options;
    // StrictHandlesReportsAMissingPolicy sets a variable that is also in this list, so it relies
    // on set_env winning over unset_env in RunProcess.
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT"};
    // emplace leaves an existing entry alone, so a test that passes its own value for this
    // variable keeps it.
    env.emplace("QM_SKIP_CPU_CHECK", "1");
    options.set_env = std::move(env);
    return QmTest::RunProcess(argv, options);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The usage line and the hint at --help after it, as a wrong command line
// shows them.
std::string Usage() {
    // Tests compare this text whole, so a change to the runner's usage or hint has to be made here
    // too. The program is named by the path from BuiltProgram, the same string Runner passes as
    // the first word.
    return "Usage: " + QmTest::BuiltProgram("qm-runner") +
           " boot.bin [--cpu-only] [--strict-imports] [--content-profile file] [--app0 dir] "
           "[--user dir] [--patches file] [--timeout seconds] | --vulkan-only\nRun " +
           QmTest::BuiltProgram("qm-runner") + " --help for what each option does\n";
}

TEST(CommandLine, NoArgumentPrintsTheUsage) {
    const QmTest::ProcessResult r = Runner({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, Usage());
}

// One wrong command line. The extra words follow the boot file, and the expected line is written
// without its newline, which the test adds.
struct Unknown {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in its suite; the same holds for the names in the other case tables.
    const char* name;
    std::vector<std::string> extra;
    const char* said;  ///< the line before the usage
};

class UnknownOption : public testing::TestWithParam<Unknown> {};

// Standard error must hold the one line and the usage and nothing more, and standard output must
// be empty, so the command line has to be refused before start-up prints anything.
TEST_P(UnknownOption, IsNamedWithTheUsageAndEndsWithCodeOne) {
    std::vector<std::string> arguments = {QM_SAMPLE_BOOT};
    arguments.insert(arguments.end(), GetParam().extra.begin(), GetParam().extra.end());
    const QmTest::ProcessResult r = Runner(arguments);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string(GetParam().said) + "\n" + Usage());
    EXPECT_EQ(r.out, "");
}

// An option's value can be missing in two ways: the option is the last word, or the next word is
// itself an option. For --app0 --user u the runner must not take --user as the folder, so it
// complains about --app0 and never gets to u. A second boot file is refused even when it is the
// same path as the first.
INSTANTIATE_TEST_SUITE_P(
    Words, UnknownOption,
    testing::Values(Unknown{"app0_without_folder", {"--app0"}, "--app0 needs a folder"},
                    Unknown{"user_without_folder", {"--cpu-only", "--user"}, "--user needs a folder"},
                    Unknown{"patches_without_file", {"--patches"}, "--patches needs a file"},
                    Unknown{"profile_without_file", {"--content-profile"}, "--content-profile needs a file"},
                    Unknown{"timeout_without_seconds", {"--timeout"}, "--timeout needs a number of seconds"},
                    Unknown{"app0_followed_by_an_option", {"--app0", "--user", "u"}, "--app0 needs a folder"},
                    Unknown{"user_followed_by_an_option", {"--user", "--cpu-only"}, "--user needs a folder"},
                    Unknown{"vulkan_only_after_boot_file", {"--vulkan-only"},
                            "--vulkan-only is used alone, without a boot file or other words"},
                    Unknown{"stray_word", {"--cpu-only", "fast"}, "Unknown option: fast"},
                    Unknown{"second_boot_file", {"--cpu-only", QM_SAMPLE_BOOT},
                            "A second boot file: " QM_SAMPLE_BOOT "; qm-runner runs one, the first "
                            "word (" QM_SAMPLE_BOOT ")"}),
    [](const testing::TestParamInfo<Unknown>& info) { return std::string(info.param.name); });

struct BadFolder {
    const char* name;
    std::vector<std::string> arguments;  ///< after the boot file; '@' stands for the test's folder
    // Written without the leading ERROR: and the newline; '@' stands for the test's folder here as
    // well.
    const char* error;
};

class UnusableFolder : public testing::TestWithParam<BadFolder> {};

// An application or user folder that cannot hold the mounts stops start-up
// before anything is mounted on it; an empty one would stand for the host's root.
TEST_P(UnusableFolder, StopsStartUp) {
    QmTest::TempDir dir;
    std::vector<std::string> arguments = {QM_SAMPLE_BOOT, "--cpu-only"};
    // The word is copied, since the parameter is const and its '@' is replaced in place. With a
    // folder /tmp/x, the word @/none becomes /tmp/x/none; one '@' in a word is replaced.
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
    // The whole of standard error is compared, so a warning printed before the error would fail
    // the case too.
    EXPECT_EQ(r.err, "ERROR: " + error + "\n");
    EXPECT_FALSE(Has(r.out, "Entering original x86-64 code")) << r.out;
}

// The cases for --user pass a good application folder, so the user folder is the one thing wrong.
// A path below the sample boot file fails with Not a directory whoever runs the test, as no
// permission is involved. The case without a parent shows that the runner makes the last folder of
// the path but not the ones above it.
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
                              "the user folder " QM_SAMPLE_BOOT
                              "/user (--user) cannot be created: Not a directory"},
                    BadFolder{"user_without_its_parent",
                              {"--app0", QM_SAMPLE_APP0, "--user", "@/none/user"},
                              "the user folder @/none/user (--user) cannot be created: No such file "
                              "or directory (the folder it would be made in does not exist; make "
                              "that first)"},
                    BadFolder{"user_is_a_file",
                              {"--app0", QM_SAMPLE_APP0, "--user", QM_SAMPLE_BOOT},
                              "the user folder " QM_SAMPLE_BOOT
                              " (--user) cannot be created: a file of that name is there, not a "
                              "folder"}),
    [](const testing::TestParamInfo<BadFolder>& info) { return std::string(info.param.name); });

// What a new user meets when a start cannot go on: each case's exit code and
// the reason named in its own words. Files and folders without permission are
// made so for root too, by running it without the capabilities that pass over
// permissions.
struct StartCase {
    const char* name;
    std::vector<std::string> arguments;  ///< '@' stands for the test's folder, '#' for the sample
    // A DISPLAY entry works as a switch: its value is replaced by an unused display before the
    // run, so a case can leave it empty.
    std::map<std::string, std::string> env;
    // 0 marks a case that only warns and must still run to its end.
    int exit_code;
    // These are pieces to be found, not the whole output, so other text may stand between them. In
    // a case with DISPLAY, ':N' stands for the display used.
    std::vector<std::string> said;  ///< on standard error, in this order; '@' as above
    const char* unwritable;         ///< a path below the folder made read-only, or null
    const char* unreadable;         ///< a copy of the sample boot file made unreadable, or null
    // The default lets the cases that need no such folder end their list earlier.
    const char* closed_folder = nullptr;  ///< a folder made that nobody may list or enter, or null
};

// googletest finds this function by the argument's namespace and uses it to show the parameter;
// without it, it would print the bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

// Replaces each '@' by the test's folder and the first '#' by the sample boot file. The search
// goes on after the inserted path, so an '@' inside the folder's own name is not expanded again,
// which would never end.
std::string Expand(std::string text, const QmTest::TempDir& dir) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, dir.path().string());
        at += dir.path().string().size();
    }
    if (const size_t at = text.find('#'); at != std::string::npos) {
        text.replace(at, 1, QM_SAMPLE_BOOT);
    }
    return text;
}

class StartFailure : public testing::TestWithParam<StartCase> {};

// The files and folders are prepared before the run, and their modes are set last, once what they
// apply to exists. The expected pieces are then looked for in standard error in their order.
TEST_P(StartFailure, GivesItsCodeAndNamesItsReason) {
    const StartCase& c = GetParam();
    QmTest::TempDir dir;
    std::vector<std::string> argv;
    // On exec, a root process gets back what its inheritable and bounding sets allow, so the two
    // capabilities are taken from both. Otherwise root would read and write past the modes set
    // below, and the permission cases would not fail as expected. The closing -- ends setpriv's
    // own options, so the runner's words are not read as its own.
    if (::geteuid() == 0) {
        argv = {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                "--bounding-set=-dac_override,-dac_read_search", "--"};
    }
    argv.push_back(QmTest::BuiltProgram("qm-runner"));
    for (const std::string& word : c.arguments) {
        argv.push_back(Expand(word, dir));
    }
    if (c.unwritable != nullptr) {
        const std::filesystem::path folder = Expand(c.unwritable, dir);
        std::filesystem::create_directories(folder);
        // The given bits replace the whole mode, making it 0550: the folder can be listed and
        // entered, but nothing can be created in it.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::owner_exec |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec);
    }
    if (c.closed_folder != nullptr) {
        const std::filesystem::path folder = Expand(c.closed_folder, dir);
        std::filesystem::create_directories(folder);
        // With no bits left the folder still exists, so the runner meets Permission denied here
        // and not a missing folder.
        std::filesystem::permissions(folder, std::filesystem::perms::none);
    }
    // The mode is taken from a copy, since other tests start from the sample file itself.
    if (c.unreadable != nullptr) {
        const std::filesystem::path copy = Expand(c.unreadable, dir);
        std::filesystem::copy_file(QM_SAMPLE_BOOT, copy);
        std::filesystem::permissions(copy, std::filesystem::perms::none);
    }
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT", "QM_GPU_LOG"};
    options.set_env = c.env;
    // As in Runner, the default gives way to a value the case sets itself.
    options.set_env.emplace("QM_SKIP_CPU_CHECK", "1");
    // WAYLAND_DISPLAY is removed as well, so that no Wayland session of the host is offered in
    // place of the unused X display.
    if (c.env.contains("DISPLAY")) {
        // Assigned with the index operator because emplace would keep the empty value from the
        // case.
        options.set_env["DISPLAY"] = QmTest::UnusedDisplay();
        options.unset_env.push_back("WAYLAND_DISPLAY");
    }
    const QmTest::ProcessResult r = QmTest::RunProcess(argv, options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // Where the next search begins. It moves past each piece found, so the pieces must come in
    // order and one stretch of output cannot answer for two of them.
    size_t from = 0;
    for (const std::string& line : c.said) {
        std::string want = Expand(line, dir);
        if (c.env.contains("DISPLAY")) {
            // Were the unused display :99, the piece "(cannot open display :N)" would be looked
            // for as "(cannot open display :99)".
            const size_t at = want.find(":N");
            if (at != std::string::npos) want.replace(at, 2, options.set_env["DISPLAY"]);
        }
        const size_t at = r.err.find(want, from);
        EXPECT_NE(at, std::string::npos) << "not said: " << want << "\n" << r.err;
        // After a piece that is not found the position stays, so the later pieces are still
        // checked and reported on their own.
        if (at != std::string::npos) from = at + want.size();
    }
    if (c.exit_code != 0) {
        EXPECT_FALSE(Has(r.out, "Entering original x86-64 code")) << r.out;
    }
}

// The end of the warning, after the variable's name and the quoted value; the table below and
// AnUnknownLogLevelIsSaidOnce both build their line with it.
const std::string kLevels =
    "is not one of trace, debug, info, warning, error or critical; using warning\n";

// The three boot file cases end in the same ERROR line and differ in the system's reason before
// it. The display case has its own exit code, 23, and leaves the text between its two pieces open.
// The unknown log level is the case that goes on: it ends with 0 after its warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    testing::Values(
        StartCase{"boot_file_is_a_folder", {"@", "--cpu-only", "--user", "@/user"}, {}, 1,
                  {"Runtime: boot file @: Is a directory; boot files are made by prepare.py, an outside tool that is not part of this system\n",
                   "ERROR: cannot open boot file; run prepare.py first\n"}, nullptr, nullptr},
        StartCase{"boot_file_missing", {"@/hello.bin", "--cpu-only", "--user", "@/user"}, {}, 1,
                  {"Runtime: boot file @/hello.bin: No such file or directory; boot files are made by prepare.py, an outside tool that is not part of this system\n",
                   "ERROR: cannot open boot file; run prepare.py first\n"}, nullptr, nullptr},
        StartCase{"boot_file_unreadable", {"@/hello.bin", "--cpu-only", "--user", "@/user"}, {}, 1,
                  {"Runtime: boot file @/hello.bin: Permission denied; boot files are made by prepare.py, an outside tool that is not part of this system\n",
                   "ERROR: cannot open boot file; run prepare.py first\n"}, nullptr, "@/hello.bin"},
        StartCase{"no_display", {"#", "--app0", QM_SAMPLE_APP0, "--user", "@/user"},
                  {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}}, 23,
                  {"Failed to initialize SDL video: ", "(cannot open display :N)"}, nullptr, nullptr},
        StartCase{"unknown_log_level", {"#", "--cpu-only", "--app0", QM_SAMPLE_APP0, "--user", "@/user"},
                  {{"QM_GPU_LOG", "loud"}}, 0,
                  {"QM_GPU_LOG: \"loud\" " + kLevels}, nullptr, nullptr},
        // The game could read nothing of it: said at the start, before the
        // user folder is made.
        StartCase{"app0_unreadable", {"#", "--cpu-only", "--app0", "@/app0", "--user", "@/user"},
                  {}, 1,
                  {"ERROR: the application folder @/app0 (--app0) cannot be read: Permission denied\n"},
                  nullptr, nullptr, "@/app0"},
        StartCase{"user_folder_read_only", {"#", "--cpu-only", "--app0", QM_SAMPLE_APP0, "--user", "@/user"},
                  {}, 1,
                  {"ERROR: the user folder @/user (--user) cannot be written: Permission denied\n"},
                  "@/user", nullptr}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// An unknown level is said once, however much is logged.
TEST(CommandLine, AnUnknownLogLevelIsSaidOnce) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = Runner(Sample(dir, {}), {{"QM_GPU_LOG", "verbose"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string line = "QM_GPU_LOG: \"verbose\" " + kLevels;
    const size_t first = r.err.find(line);
    // The test has to stop here when the line is absent: npos + 1 wraps to 0, the second search
    // would find nothing again, and its check would pass.
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << r.err;
}

// A whole run with the GPU, checked first for single lines and then for their order. The symbol
// count stands in both places, so a change to the number of registered functions has to be entered
// twice.
TEST(CommandLine, SampleRunsWithTheStartupLines) {
    QmTest::TempDir dir;
    // The word after --timeout is not a number, yet it is accepted as the option's value and the
    // run must still end with 0.
    const QmTest::ProcessResult r = Runner(Sample(dir, {"--timeout", "soon"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 17 event-queue functions, AvPlayer's 26, Net's 219, NetCtl's 98,
    // Http's 115, Ssl's 208, Ssl2's 56, NpAuth's 15, NpCommon's 55,
    // NpManager's 58, NpPartner's 4, NpParty's 32, NpTus's 186 and
    // NpSignaling's 24 records, NpScore's 62, GnmDriver's 254 and VideoOut's 30.
    EXPECT_TRUE(Has(r.out, "GPU: window and Vulkan presenter ready; SDK 0x04508101, 1726 HLE symbols\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Guest TCB loads redirected to the TEB TLS slot: 2\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Entering original x86-64 code at guest offset 0x"));
    EXPECT_TRUE(Has(r.out, "Runtime: process finalizer callback reached\n"));
    EXPECT_TRUE(Has(r.out, "Hello: slept 20 ms by the kernel's clock\n"));
    EXPECT_TRUE(Has(r.out, "Hello: two threads started and joined\n"));
    EXPECT_TRUE(Has(r.out, "Runtime: guest threads created=2, exited=2, joined=2\n"));
    EXPECT_TRUE(Has(r.out, "Hello: save file written and read back\n")) << r.out;
    // Reading the file from the host shows that the guest's save landed below the folder given
    // with --user, under the title ID and the save's own folder.
    EXPECT_EQ(QmTest::ReadFile(dir / "user" / "savedata" / "1" / "CUSA99901" / "SAMPLE0001" /
                               "sample.txt"),
              "Quillmoor sample save\n");
    EXPECT_TRUE(Has(r.out, "Runtime: guest requested exit(0)\n"));
    // The start-up's own lines in their order, as the start-up prescribes
    // them, then the runtime's report at the exit.
    const std::string in_order[] = {
        "GPU: window and Vulkan presenter ready; SDK 0x04508101, 1726 HLE symbols\n",
        "Guest TCB loads redirected to the TEB TLS slot: 2\n",
        "Mapped 16384 bytes, 4 segments; applied 12 relocations\n",
        "Starting linked module 0 at image offset 0x1320; native bindings=0\nModule 0 initializer "
        "returned 0\n",
        "Entering original x86-64 code at guest offset 0x1330\n",
        "Hello from the guest: entry reached\n",
        "Runtime: guest requested exit(0)\n",
        "Runtime: _init_env=0, atexit=0, __cxa_atexit=0, registered handlers=0\n",
        "Runtime: guest threads created=2, exited=2, joined=2\n",
        "Runtime: memory operations=",
    };
    // Each search starts after the previous match, so a line that appears too early does not
    // count. An entry with two lines, such as the module's start and its initializer, also
    // requires that nothing stands between them.
    std::size_t at = 0;
    for (const std::string& line : in_order) {
        const std::size_t found = r.out.find(line, at);
        // Stops at the first gap, because a position computed from npos would make the later
        // searches start at a meaningless place.
        ASSERT_NE(found, std::string::npos) << "not in order: " << line << "\n" << r.out;
        at = found + line.size();
    }
    EXPECT_FALSE(Has(r.out + r.err, "STOP: ")) << r.out << r.err;
}

// The GPU step makes the profiler of the first scheduler when asked for.
TEST(CommandLine, GpuProfileSwitch) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = Runner(Sample(dir, {}), {{"QM_GPU_PROFILE", "1"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The check ends before the number, as the timestamp period differs from one GPU to another.
    EXPECT_TRUE(Has(r.out, "GPU profile: on (timestamp period ")) << r.out;
    EXPECT_TRUE(Has(r.out, "Runtime: guest requested exit(0)\n")) << r.out;
}

TEST(CommandLine, CpuOnlySkipsTheGpu) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = Runner(Sample(dir, {"--cpu-only"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The presenter line that SampleRunsWithTheStartupLines expects begins with this text, so its
    // absence shows that the GPU step did not run.
    EXPECT_FALSE(Has(r.out, "GPU: "));
}

TEST(CommandLine, StrictHandlesReportsAMissingPolicy) {
    QmTest::TempDir dir;
    const QmTest::ProcessResult r = Runner(Sample(dir, {"--cpu-only"}), {{"QM_STRICT_HANDLES", "1"}});
    // A missing policy is reported but does not stop the run.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Has(r.err, "QM_STRICT_HANDLES: policy not set (")) << r.err;
}

// One content profile file and what the runner says of it: reason goes into the line that names
// the file, error into the ERROR line after it.
struct Profile {
    const char* name;
    std::string bytes;  ///< empty: no file
    const char* error;  ///< empty: accepted
    const char* reason = "";  ///< in the line naming the file
};

class ContentProfile : public testing::TestWithParam<Profile> {};

// Refused profiles must give exactly two lines on standard error and code 1. An accepted one lets
// the sample run to its end with 0.
TEST_P(ContentProfile, IsCheckedBeforeTheBootFile) {
    QmTest::TempDir dir;
    const std::string path = (dir / "content.bin").string();
    // With no bytes the file is not written, so the path passed to the runner does not exist.
    if (!GetParam().bytes.empty()) {
        QmTest::WriteFile(path, GetParam().bytes);
    }
    const QmTest::ProcessResult r = Runner(Sample(dir, {"--cpu-only", "--content-profile", path}));
    if (*GetParam().error == '\0') {
        EXPECT_EQ(r.exit_code, 0) << r.err;
    } else {
        EXPECT_EQ(r.exit_code, 1);
        const std::string fix = "; check the --content-profile path, or leave the option out\n";
        EXPECT_EQ(r.err, "Runtime: content profile " + path + ": " + GetParam().reason + fix +
                             "ERROR: " + GetParam().error + "\n");
    }
}

// The 28 bytes are the 8 of QMCONT01 and five values of 4 bytes each.
constexpr const char* kNotAProfile = "not a content profile (28 bytes: QMCONT01 and five 32-bit values)";

// Five little-endian values; the first (the content kind) must be 1 or 3.
const std::string kProfile = std::string("QMCONT01") + std::string("\x01\0\0\0", 4) +
                             std::string(16, '\x01');

// The valid profile has 8 + 4 + 16 = 28 bytes; the cases around it have 29 and 27. The case with
// content kind 2 has the right length and magic, so it gets past those checks and is refused with
// another error and reason. Byte strings with zeros are built with an explicit length, since they
// would otherwise end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Files, ContentProfile,
    testing::Values(Profile{"valid", kProfile, ""},
                    Profile{"missing", "", "cannot open content profile", "No such file or directory"},
                    Profile{"one_byte_more", kProfile + "x", "invalid content profile", kNotAProfile},
                    Profile{"one_byte_less", kProfile.substr(0, 27), "invalid content profile", kNotAProfile},
                    Profile{"other_magic", "QMCONT02" + std::string(20, '\x01'), "invalid content profile",
                            kNotAProfile},
                    Profile{"content_kind_2", "QMCONT01" + std::string("\x02\0\0\0", 4) + std::string(16, '\x01'),
                            "invalid or late content profile",
                            "its content kind, the first value after QMCONT01, is neither 1 nor 3"}),
    [](const testing::TestParamInfo<Profile>& info) { return std::string(info.param.name); });

} // namespace
