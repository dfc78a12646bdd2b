// The mistakes a new user makes with qm-runner, qm-framegen-probe and
// qm-launcher, each run through the program itself: the exit code, and the
// words that name the file, option or value at fault and what to do about
// it. A bad file given to qm-runner is said before the game window opens.

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/own_display.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// One row of the table at the end. Rows are filled by position, so a field moved or inserted in
// the middle shifts the values of the rows after it; a new field belongs at the end with a
// default. A row that stops early keeps the defaults: no flag set, nothing forbidden, no size
// limit.
struct Mistake {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    /// A built program's name, or a path ('@': the case's folder).
    std::string program;
    /// '@' the case's folder, '#' the sample's boot file, '%' its application
    /// folder, '^' the drawing sample's boot file.
    std::vector<std::string> arguments;
    /// '@' expanded; ":N" a display nobody serves, ":S" the run's own display
    /// at a screen it does not have.
    std::map<std::string, std::string> env;
    // Added to the names the test takes out for each case. A name may stand both here and in
    // `env`: the row with DISPLAY=:N lists DISPLAY in both and expects the program to see the set
    // value, so setting has to win over unsetting.
    std::vector<std::string> unset_env;
    // Called once, after the folder exists and before the program starts. Left empty when the case
    // needs no files.
    std::function<void(const fs::path&)> prepare;  ///< files of the case, in its folder
    // Compared exactly. A value other than 0 also asks for proof that the game was not entered,
    // unless `enters` is set.
    int exit_code;
    /// Each on standard output or error, in any order ('@' expanded): the
    /// option, file or value named, and the fix.
    std::vector<std::string> said;
    // Without DISPLAY in the environment the case is skipped, not failed. A row that uses ":S"
    // must set this, because the test then reads DISPLAY without checking it for null.
    bool needs_display = false;
    /// qm-runner with its GPU side on: the window never opened.
    bool before_window = false;
    /// The mistake shows only once the game runs: its entry is reached.
    bool enters = false;
    /// Nowhere in the output ('@' expanded).
    std::vector<std::string> not_said = {};
    /// Paths that must not be there after the run ('@' expanded): what a
    /// refused start made all the same.
    std::vector<std::string> absent = {};
    /// When not 0, the file-size limit (ulimit -f) the program runs under, in bytes.
    unsigned long long file_size_limit = 0;
};

// Found by GoogleTest through the argument's type; a failure then shows the row's name where it
// would otherwise dump the bytes of the struct.
void PrintTo(const Mistake& m, std::ostream* os) {
    *os << m.name;
}

// Takes the text by value and edits the copy. '@' is replaced wherever it stands, the other three
// marks only when they are the whole text: with the folder /tmp/a, "@/user" gives /tmp/a/user,
// while "#" gives the boot file's path.
std::string Expand(std::string text, const fs::path& dir) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, dir.string());
        // Continues behind the inserted path. Searching from the same place would find an '@' in
        // the folder's own name again and never end.
        at += dir.string().size();
    }
    // Compared with the whole text on purpose: expected output such as "QBi7HCK03hw#p#J" contains
    // '#' and has to pass through unchanged.
    if (text == "#") {
        return QM_SAMPLE_BOOT;
    }
    if (text == "%") {
        return QM_SAMPLE_APP0;
    }
    if (text == "^") {
        return QM_TRIANGLE_BOOT;
    }
    return text;
}

/// The sample's boot file with `change` applied, written to folder/hello.bin.
std::function<void(const fs::path&)> SampleChanged(std::function<void(std::string&)> change) {
    // Captures `change` by copy, since the returned function is kept in a table row and called
    // long after SampleChanged has returned.
    return [change](const fs::path& folder) {
        // The edit is made on bytes in memory and written to the case's folder, so the sample that
        // the other cases share stays as built.
        std::string bytes = QmTest::ReadFile(QM_SAMPLE_BOOT);
        change(bytes);
        QmTest::WriteFile(folder / "hello.bin", bytes);
    };
}

// Reads eight bytes as a little-endian number, starting at the highest byte so that each step
// shifts the earlier ones up: the bytes 2a 01 and six zeros give 0x12a, or 298. There is no bounds
// check, so `at + 8` must not pass the end of the string.
std::uint64_t Word(const std::string& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
        // otherwise be widened with its sign and set all the bits above it.
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The inverse of Word, lowest byte first, under the same bounds rule. It overwrites eight bytes in
// place and never changes the string's length, so the file keeps its size.
void SetWord(std::string& bytes, std::size_t at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        // The cast keeps the low eight bits of the shifted value; the higher ones are written by
        // the later turns.
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

// In a "QMPROBE5" file: the import count at byte 40, the module count at 96,
// then seven words per module, then the native binding count.
void MoreBindingsThanImports(std::string& bytes) {
    // The offsets below hold for this signature only. A failed ASSERT leaves just this function:
    // the case is marked failed, but the test body goes on with the unchanged bytes.
    ASSERT_EQ(bytes.substr(0, 8), "QMPROBE5");
    const std::uint64_t modules = Word(bytes, 96);
    // 104 is the first byte after the module count (96 + 8), and 56 is seven words of eight bytes.
    // With 2 modules the binding count is at 104 + 112 = 216. One more than the import count is
    // the smallest value that exceeds it, and nothing else in the file changes.
    SetWord(bytes, 104 + 56 * modules, Word(bytes, 40) + 1);
}

// qm-launcher beside a game program made by `game` (nothing: missing).
std::function<void(const fs::path&)> LauncherBeside(std::function<void(const fs::path&)> game) {
    // `game` is copied into the returned function for the same reason as in SampleChanged: the
    // table calls it later.
    return [game](const fs::path& folder) {
        // The launcher looks for the game next to itself, so it is run from a copy in the case's
        // folder, where the test decides what lies beside it. The row names it as "@/qm-launcher"
        // to start this copy and not the built one.
        fs::copy_file(QmTest::BuiltProgram("qm-launcher"), folder / "qm-launcher");
        // Only a path is passed on; nothing exists there until `game` creates it, so a function
        // that does nothing gives the missing-game case.
        game(folder / "Quillmoor");
    };
}

// Makes a file that would be a valid script but for its mode, so that the missing execute
// permission is the one thing wrong with it.
void NotExecutable(const fs::path& game) {
    // The script would end with 3, which differs from the exit code 1 that the case expects from
    // the launcher.
    QmTest::WriteFile(game, "#!/bin/sh\nexit 3\n");
    // fs::permissions replaces the whole mode by default, which leaves 0600. With no execute bit
    // for anyone, Linux refuses to run the file even for root, so the case also holds in a
    // container.
    fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);
}

// The complete usage text, final newline included. The rows with a faulty argument append it to
// their own message, which checks that the usage follows directly after it.
const std::string kProbeUsage = "Usage: qm-framegen-probe [--provider 4.0.1|4.0.2]\n";
// Ending of the message for a boot file that could be opened but whose content is refused. It
// starts with "; " because the rows put it straight after the reason.
const std::string kBootFix =
    "; prepare the boot file again with prepare.py (an outside tool, not part of this system)\n";
// Ending for a boot file that cannot be opened at all; there the advice is where such files come
// from, not to prepare this one again.
const std::string kPrepareNote =
    "; boot files are made by prepare.py, an outside tool that is not part of this system\n";
// Shared by the rows that end with no X display found. Each row writes its own reason in
// parentheses and this text follows, so a change of the advice in the program is made here once.
const std::string kNoDisplayFix =
    "the game window needs one. Run qm-runner under a virtual X server with xvfb-run -a, or, for a "
    "program that draws nothing, add --cpu-only to run without the GPU side and its window\n";
// All three are removed, not DISPLAY alone: SDL could otherwise open its window through Wayland or
// a driver forced by SDL_VIDEODRIVER, and the result would depend on the desktop the tests run on.
const std::vector<std::string> kNoDisplayVariables = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
// Still holds the marks; they are expanded per case in the test body. "--user @/user" keeps what
// the run saves inside the case's own folder.
const std::vector<std::string> kGame = {"#", "--app0", "%", "--user", "@/user"};

// Puts the extra words after the common ones, so the boot file stays the first word, as qm-runner
// demands. Game({"--strict-imports"}) gives the boot file, --app0 and --user with their folders,
// then --strict-imports.
std::vector<std::string> Game(std::vector<std::string> extra) {
    std::vector<std::string> arguments = kGame;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// Has no state or set-up of its own: each case builds its folder, arguments and environment in the
// test body, so cases do not depend on their order.
class Mistakes : public testing::TestWithParam<Mistake> {};

// Runs one row: prepare the files, expand the marks, run the program once, then compare. The
// comparisons are all EXPECT, so one run reports every wrong point, with the program's output
// beside most of them.
TEST_P(Mistakes, AreNamedWithTheirFix) {
    const Mistake& m = GetParam();
    if (m.needs_display && std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir dir;
    // Resolves links in the temporary path. '@' is also expanded in the expected text, and a
    // program that prints a resolved path would otherwise spell the same folder differently.
    const fs::path folder = fs::canonical(dir.path());
    // Calling an empty std::function throws std::bad_function_call, so rows without files have to
    // be passed over.
    if (m.prepare) {
        m.prepare(folder);
    }
    // A program with '@' in it is a path in the case's folder; any other is the bare name of a
    // built program.
    std::vector<std::string> argv = {m.program.find('@') != std::string::npos
                                         ? Expand(m.program, folder)
                                         : QmTest::BuiltProgram(m.program)};
    for (const std::string& word : m.arguments) {
        argv.push_back(Expand(word, folder));
    }
    QmTest::ProcessOptions options;
    // The program starts in the case's folder, so relative names land there: the row without
    // QM_CONFIG relies on this to have its own qmport.ini found, and a user folder made by default
    // would show up as "@/user".
    options.working_dir = folder.string();
    // Variables taken out for every case, so that what the tester has set in the shell does not
    // change the messages. Rows that need QM_CONFIG, QM_GPU_ID or QM_MENU_KEY set them again
    // through `env`.
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT", "QM_GPU_LOG",
                         "QM_GPU_ID",         "QM_CONFIG",           "QM_MENU_KEY"};
    options.unset_env.insert(options.unset_env.end(), m.unset_env.begin(), m.unset_env.end());
    // Assigns the whole map, so it has to come before the loop that adds the row's own variables;
    // a row could still override this value.
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    // Remembers the display chosen for ":N" or ":S", because the expected text has to name the
    // same one. There is one variable for both, so a row can use only one of the two marks.
    std::string display;
    for (const auto& [name, value] : m.env) {
        if (value == ":N") {
            // Asked for while the test runs, not when the table is built, since which display is
            // unused can change in between.
            display = QmTest::UnusedDisplay();
        } else if (value == ":S") {
            // The X server of the run, at a screen it does not have.
            const std::string own = std::getenv("DISPLAY");
            // Cuts off the screen number, if there is one, and adds screen 5. The search for '.'
            // starts at the last ':' so that dots in a host name stay: "localhost:10.0" becomes
            // "localhost:10.5", and ":0", which has no dot, becomes ":0.5". The row's expected
            // text says "screen 5" and must change with this number.
            display = own.substr(0, own.find('.', own.rfind(':'))) + ".5";
        }
        // The two marks count only as the whole value; everything else goes through Expand, which
        // leaves a text without marks as it is.
        options.set_env[name] = value == ":N" || value == ":S" ? display : Expand(value, folder);
    }
    options.file_size_limit = m.file_size_limit;
    const QmTest::ProcessResult r = QmTest::RunProcess(argv, options);
    // Joined so that a row need not say which stream a message comes on. The order between the
    // streams is lost by this, so nothing can be concluded from a text of one standing before a
    // text of the other.
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.exit_code, m.exit_code) << all;
    // Looked for only after the program has ended, so a folder that was made and removed again
    // during the run does not count.
    for (const std::string& path : m.absent) {
        EXPECT_FALSE(fs::exists(Expand(path, folder))) << "made: " << path << "\n" << all;
    }
    // A copy, because the marks are replaced in it while the table's row stays as it is.
    for (std::string line : m.said) {
        line = Expand(line, folder);
        // These are replaced anywhere in the line, but only the first of each. A row that sets no
        // display must not have ":N" or ":S" in its expected text: they would be replaced by
        // nothing and the line would no longer match.
        for (const char* token : {":N", ":S"}) {
            if (const std::size_t at = line.find(token); at != std::string::npos) {
                line.replace(at, 2, display);
            }
        }
        // A plain search for part of the output, so an entry may be a piece of a line or span
        // several. A "\n" at its end also checks that the message stops there.
        EXPECT_NE(all.find(line), std::string::npos) << "not said: " << line << "\n" << all;
    }
    // Here only Expand is applied; ":N" and ":S" are searched for as written.
    for (const std::string& line : m.not_said) {
        EXPECT_EQ(all.find(Expand(line, folder)), std::string::npos) << "said: " << line << "\n" << all;
    }
    // Looks at standard output only, since that is where qm-runner is expected to report its
    // window.
    if (m.before_window) {
        EXPECT_EQ(r.out.find("GPU: window"), std::string::npos) << r.out;
    }
    // A refused start must not have run any of the game. `enters` merely lifts this check; it does
    // not demand the line, so rows that set it prove the entry through what the game prints, or
    // through a message that comes only once it runs.
    if (m.exit_code != 0 && !m.enters) {
        EXPECT_EQ(r.out.find("Entering original x86-64 code"), std::string::npos) << r.out;
    }
}

// Makes one test per row, named like Cases/Mistakes.AreNamedWithTheirFix/help by the function at
// the end. The bare flags after the expected text are, in order, needs_display, before_window and
// enters, so "false, false, true" sets only the last.
INSTANTIATE_TEST_SUITE_P(
    Cases, Mistakes,
    testing::Values(
        // The command line.
        Mistake{"help", "qm-runner", {"--help"}, {}, {}, {}, 0,
                {"Usage: ", " boot.bin [--cpu-only]", "  --app0 dir ", "  --user dir ", "  --patches file "}},
        Mistake{"version", "qm-runner", {"--version"}, {}, {}, {}, 0, {"qm-runner ", " build, "}},
        Mistake{"unknown_option", "qm-runner", {"#", "--fast"}, {}, {}, {}, 1,
                {"Unknown option: --fast\nUsage: "}},
        Mistake{"unknown_option_alone", "qm-runner", {"--fast"}, {}, {}, {}, 1,
                {"Unknown option: --fast\nUsage: "}},
        Mistake{"app0_without_a_folder", "qm-runner", {"#", "--app0"}, {}, {}, {}, 1,
                {"--app0 needs a folder\nUsage: "}},
        Mistake{"patches_without_a_file", "qm-runner", {"#", "--cpu-only", "--patches"}, {}, {}, {}, 1,
                {"--patches needs a file\nUsage: "}},
        Mistake{"app0_followed_by_an_option", "qm-runner", {"#", "--app0", "--user", "u"}, {}, {}, {}, 1,
                {"--app0 needs a folder\nUsage: "}},
        Mistake{"vulkan_only_with_another_word", "qm-runner", {"--vulkan-only", "now"}, {}, {}, {}, 1,
                {"--vulkan-only is used alone, without a boot file or other words: now\nUsage: "}},
        Mistake{"option_before_the_boot_file", "qm-runner", {"--cpu-only", "#"}, {}, {}, {}, 1,
                {"--cpu-only is an option; the boot file comes first\nUsage: "}},
        Mistake{"no_words", "qm-runner", {}, {}, {}, {}, 1,
                {"Usage: ", " | --vulkan-only\nRun ", " --help for what each option does\n"},
                false, false, false, {}, {"@/user"}},
        Mistake{"second_boot_file", "qm-runner", {"#", "--cpu-only", "#"}, {}, {}, {}, 1,
                {"A second boot file: " QM_SAMPLE_BOOT "; qm-runner runs one, the first word (" QM_SAMPLE_BOOT
                 ")\nUsage: "},
                false, false, false, {"Unknown option"}, {"@/user"}},
        // A word typed for an option, taken for the boot file: no user folder
        // is left behind.
        Mistake{"a_word_for_the_boot_file", "qm-runner", {"help"}, {}, {}, {}, 1,
                {"Runtime: boot file help: No such file or directory" + kPrepareNote,
                 "ERROR: cannot open boot file; run prepare.py first\n"},
                false, false, false, {}, {"@/user"}},
        // The boot file.
        Mistake{"boot_file_missing", "qm-runner", {"@/hello.bin", "--cpu-only"}, {}, {}, {}, 1,
                {"Runtime: boot file @/hello.bin: No such file or directory" + kPrepareNote,
                 "ERROR: cannot open boot file; run prepare.py first\n"},
                false, false, false, {}, {"@/user"}},
        Mistake{"boot_file_truncated", "qm-runner", {"@/hello.bin", "--cpu-only"}, {}, {},
                SampleChanged([](std::string& bytes) { bytes.resize(100); }), 1,
                {"Runtime: boot file @/hello.bin: truncated boot file" + kBootFix,
                 "ERROR: truncated boot file\n"}},
        Mistake{"boot_file_signature", "qm-runner", {"@/hello.bin", "--cpu-only"}, {}, {},
                SampleChanged([](std::string& bytes) { bytes[0] = 'X'; }), 1,
                {"Runtime: boot file @/hello.bin: bad boot file signature" + kBootFix,
                 "ERROR: bad boot file signature\n"}},
        Mistake{"boot_file_image_size", "qm-runner", {"@/hello.bin", "--cpu-only"}, {}, {},
                SampleChanged([](std::string& bytes) { bytes += 'x'; }), 1,
                {"Runtime: boot file @/hello.bin: incorrect memory image size" + kBootFix,
                 "ERROR: incorrect memory image size\n"}},
        Mistake{"boot_file_binding_count", "qm-runner", {"@/hello.bin", "--cpu-only"}, {}, {},
                SampleChanged(MoreBindingsThanImports), 1,
                {"Runtime: boot file @/hello.bin: invalid binding count" + kBootFix,
                 "ERROR: invalid binding count\n"}},
        // Runs that stop at the first import nothing binds (exit 20): every
        // import under --strict-imports, the GPU side's under --cpu-only.
        Mistake{"strict_imports", "qm-runner", Game({"--strict-imports", "--cpu-only"}), {}, {}, {}, 20,
                {"Hello: thread-local data found through the TCB\n",
                 "STOP: first unsupported PS4 import: QBi7HCK03hw#p#J (index 1)\nAPI: "
                 "sceKernelClockGettime\n"},
                false, false, true},
        Mistake{"strict_imports_with_the_window", "qm-runner", Game({"--strict-imports"}),
                {{"QM_CONFIG", "@/qmport.ini"}}, {}, {}, 20,
                {"Hello: thread-local data found through the TCB\n",
                 "STOP: first unsupported PS4 import: QBi7HCK03hw#p#J (index 1)\n"},
                true, false, true},
        Mistake{"cpu_only_drawing_sample", "qm-runner", {"^", "--cpu-only", "--user", "@/user"}, {}, {}, {}, 20,
                {"API: sceVideoOutOpen\n",
                 "Original guest entry instructions executed; game initialization is incomplete.\n"
                 "Runtime: sceVideoOutOpen belongs to the GPU side (video out and graphics), which "
                 "--cpu-only leaves out: this program draws and needs it; run it without --cpu-only "
                 "(with xvfb-run -a in front where there is no display)\n"},
                false, false, true},
        // The guest memory is a file in memory: a file-size limit below it
        // is named at the game's first allocation, not met as SIGXFSZ.
        Mistake{"file_size_limit", "qm-runner", {"^", "--user", "@/user"}, {{"QM_CONFIG", "@/qmport.ini"}},
                {}, {}, 3,
                {"Runtime: cannot create ",
                 " MiB of guest memory: File too large (the file-size limit, ulimit -f, is 4096 "
                 "bytes, and the guest memory is a file in memory); raise it with ulimit -f unlimited\n"},
                true, false, true, {}, {}, 4096},
        // The patch file and the content profile, said before the window opens.
        Mistake{"patches_missing", "qm-runner", Game({"--patches", "@/none.bin"}), {{"QM_CONFIG", "@/qmport.ini"}},
                {}, {}, 1,
                {"Runtime: patch file @/none.bin: No such file or directory; check the --patches "
                 "path, or leave the option out\n",
                 "ERROR: invalid patch file\n"},
                false, true},
        Mistake{"patches_not_a_patch_file", "qm-runner", Game({"--patches", "@/patch.bin"}),
                {{"QM_CONFIG", "@/qmport.ini"}}, {},
                [](const fs::path& folder) { QmTest::WriteFile(folder / "patch.bin", "QMPATCH1" + std::string(16, '\0')); },
                1,
                {"Runtime: patch file @/patch.bin: not a patch file (no QMPATCH2 at its start); use "
                 "the patch file made for this boot file, or leave --patches out\n",
                 "ERROR: invalid patch file\n"},
                false, true},
        Mistake{"content_profile_missing", "qm-runner", Game({"--content-profile", "@/none.prof"}),
                {{"QM_CONFIG", "@/qmport.ini"}}, {}, {}, 1,
                {"Runtime: content profile @/none.prof: No such file or directory; check the "
                 "--content-profile path, or leave the option out\n",
                 "ERROR: cannot open content profile\n"},
                false, true},
        Mistake{"content_profile_short", "qm-runner", Game({"--content-profile", "@/c.prof"}),
                {{"QM_CONFIG", "@/qmport.ini"}}, {},
                [](const fs::path& folder) { QmTest::WriteFile(folder / "c.prof", "QMCONT01\x01"); }, 1,
                {"Runtime: content profile @/c.prof: not a content profile (28 bytes: QMCONT01 and "
                 "five 32-bit values); check the --content-profile path, or leave the option out\n",
                 "ERROR: invalid content profile\n"},
                false, true},
        // No display for the window.
        Mistake{"display_unset", "qm-runner", Game({}), {{"QM_CONFIG", "@/qmport.ini"}}, kNoDisplayVariables, {},
                23, {"STOP: no X display was found (DISPLAY is not set): " + kNoDisplayFix}},
        Mistake{"display_without_a_server", "qm-runner", Game({}),
                {{"QM_CONFIG", "@/qmport.ini"}, {"DISPLAY", ":N"}}, kNoDisplayVariables, {}, 23,
                {"STOP: no X display was found (DISPLAY is :N, where no X server answers): " +
                 kNoDisplayFix}},
        // A GPU number that names no device: the devices there are, then the
        // renderer's own assertion.
        Mistake{"gpu_id_past_the_devices", "qm-runner", Game({}),
                {{"QM_CONFIG", "@/qmport.ini"}, {"QM_GPU_ID", "70"}}, {}, {}, 23,
                {"QM_GPU_ID=70 is not a device index here: the Vulkan devices are 0 ",
                 "; unset QM_GPU_ID to let the program choose (the first where there is only one)\n",
                 "Invalid physical device index 70 provided when only "},
                true},
        Mistake{"display_without_the_screen", "qm-runner", Game({}),
                {{"QM_CONFIG", "@/qmport.ini"}, {"DISPLAY", ":S"}}, kNoDisplayVariables, {}, 23,
                {"STOP: no X display was found (DISPLAY is :S, whose X server answers but has no "
                 "screen 5): " + kNoDisplayFix},
                true},
        // Values the settings file and the switches cannot use.
        Mistake{"settings_file_values", "qm-runner", Game({}), {{"QM_CONFIG", "@/qmport.ini"}}, {},
                [](const fs::path& folder) {
                    // The expected messages carry the line numbers of this text, so a line added
                    // in the middle renumbers those after it. Numbers out of range go to the
                    // nearest limit (9999 to 90, 7 to 4, 2 to 1), while a word falls back to
                    // another value (abc to 0.00, psx to auto). The run still ends with 0.
                    QmTest::WriteFile(folder / "qmport.ini",
                                      "sharpness=abc\nfov=9999\npreset=7\nbutton_prompts=psx\n"
                                      "sharpen=2\nshow_vram = 1\neffect_dof=3\n");
                },
                0,
                {"Settings: @/qmport.ini:1: sharpness=abc is not a number from 0 to 2; using 0.00\n",
                 "Settings: @/qmport.ini:2: fov=9999 is not a whole number from 30 to 90; using 90\n",
                 "Settings: @/qmport.ini:3: preset=7 is not a whole number from 0 to 4; using 4\n",
                 "Settings: @/qmport.ini:4: button_prompts=psx is not one of auto, playstation, "
                 "keyboard, xbox or switch; using auto\n",
                 "Settings: @/qmport.ini:5: sharpen=2 is not 0 or 1; using 1\n",
                 "Settings: @/qmport.ini:7: effect_dof=3 is not 0 or 1; using 1\n"},
                true, false, false,
                // Blanks around '=' as input.ini has them: the key is known.
                {"@/qmport.ini:6"}},
        // A binary file's bytes, escaped: a NUL does not cut the value short,
        // a control byte never reaches the terminal as it is.
        Mistake{"settings_file_binary", "qm-runner", Game({}), {{"QM_CONFIG", "@/qmport.ini"}}, {},
                [](const fs::path& folder) {
                    // The length is given because the constructor would otherwise stop at the NUL
                    // and keep only "fov=60". The three lines have 12, 11 and 11 bytes, 34
                    // together; an edit of the text needs a new count, or its end is cut off or
                    // bytes past it are read.
                    QmTest::WriteFile(folder / "qmport.ini",
                                      std::string("fov=60\0junk\nshow\x1b[2J=1\nsharpen=\xff\x07\n", 34));
                },
                0,
                {"Settings: @/qmport.ini:1: fov=60\\x00junk is not a whole number from 30 to 90; using ",
                 "Settings: @/qmport.ini:2: unknown key \"show\\x1b[2J\" ignored\n",
                 "Settings: @/qmport.ini:3: sharpen=\\xff\\x07 is not 0 or 1; using "},
                true, false, false,
                {"fov=60 ", "\x1b", "\x07"}},
        // A settings path that names no settings file: nothing of it is read
        // (a FIFO would wait for a writer, /dev/zero never ends), and the
        // line says what it is and what is used.
        Mistake{"settings_path_a_fifo", "qm-runner", Game({}), {{"QM_CONFIG", "@/qmport.ini"}}, {},
                [](const fs::path& folder) { ASSERT_EQ(::mkfifo((folder / "qmport.ini").c_str(), 0644), 0); },
                0,
                {"QM_CONFIG: \"@/qmport.ini\" is not a settings file (a regular file of at most 1 "
                 "MiB): it is a FIFO (named pipe); using the built-in settings\n"},
                true, false, false, {"Settings: @/qmport.ini\n"}},
        Mistake{"settings_path_a_device", "qm-runner", Game({}), {{"QM_CONFIG", "/dev/zero"}}, {}, {}, 0,
                {"QM_CONFIG: \"/dev/zero\" is not a settings file (a regular file of at most 1 MiB): "
                 "it is a character device; using the built-in settings\n"},
                true, false, false, {"Settings: /dev/zero\n"}},
        // Without QM_CONFIG: qmport.ini in the current folder.
        Mistake{"settings_path_a_folder", "qm-runner", Game({}), {}, {},
                [](const fs::path& folder) { fs::create_directory(folder / "qmport.ini"); }, 0,
                {"Settings: \"qmport.ini\" is not a settings file (a regular file of at most 1 MiB): "
                 "it is a folder; using the built-in settings\n"},
                true, false, false, {"Settings: qmport.ini\n"}},
        Mistake{"settings_file_too_big", "qm-runner", Game({}), {{"QM_CONFIG", "@/qmport.ini"}}, {},
                [](const fs::path& folder) {
                    // 7 bytes for the first line and 2 << 20 = 2097152 for the filling make the
                    // 2097159 bytes that the expected message names. The first line is a valid
                    // setting, so the size alone is the reason to refuse the file.
                    QmTest::WriteFile(folder / "qmport.ini", "fov=60\n" + std::string(2 << 20, '#'));
                },
                0,
                {"QM_CONFIG: \"@/qmport.ini\" is not a settings file (a regular file of at most 1 "
                 "MiB): it is 2097159 bytes; using the built-in settings\n"},
                true, false, false, {"Settings: @/qmport.ini\n"}},
        Mistake{"switch_values", "qm-runner", Game({}),
                {{"QM_CONFIG", "@/qmport.ini"},
                 {"QM_WINDOW_MODE", "big"},
                 {"QM_MENU_KEY", "Insrt"},
                 {"QM_ICONS_SET", "ps"},
                 {"QM_GPU_STALL_SECONDS", "abc"},
                 {"QM_MENU_PAD", "none"},
                 {"QM_UPSCALER", "fsr9"},
                 {"QM_FSR_SHARPNESS", "sharp"},
                 {"QM_HDR", "on"},
                 {"QM_COOP_COMPASS", "no"},
                 {"QM_COOP_COMPASS_POSITION", "left"},
                 {"QM_LANGUAGE", "en"},
                 {"QM_READBACKS", "3"}},
                {}, {}, 0,
                {"QM_WINDOW_MODE: \"big\" is not one of window, borderless or fullscreen; using window\n",
                 "QM_MENU_KEY: \"Insrt\" is not a key name as SDL names keys (Insert, F10, Home, ...) or "
                 "none; using Insert\n",
                 "QM_ICONS_SET: \"ps\" is not one of playstation, xbox, keyboard, switch or auto; using "
                 "auto\n",
                 "QM_GPU_STALL_SECONDS: \"abc\" is not a whole number of seconds from 0 to 86400; using "
                 "20\n",
                 "QM_MENU_PAD: \"none\" is not one of l3+r3, back+start or off; using l3+r3\n",
                 "QM_UPSCALER: \"fsr9\" is not one of off, fsr3, fsr4, fsr411, taa, dlss or fsr412; "
                 "using off\n",
                 "QM_FSR_SHARPNESS: \"sharp\" is not a number from 0 to 2; using 0.00\n",
                 "QM_HDR: \"on\" is not 1 or 0 (or true/false, yes/no); using 0\n",
                 "QM_COOP_COMPASS: \"no\" is not on or off (1 or 0, true or false); using on\n",
                 "QM_COOP_COMPASS_POSITION: \"left\" is not one of top, bottom or reticle; using top\n",
                 "QM_LANGUAGE: \"en\" is not a system-language number from 0 to 29 (1 English, 8 "
                 "Russian, 17 Portuguese (Brazil), ...); using 1 (English)\n",
                 "QM_READBACKS: \"3\" is not 0, 1 or 2; using 1 (no buffer the GPU writes is read "
                 "back; 2 reads them back)\n"},
                true},
        // qm-framegen-probe's command line.
        Mistake{"probe_help", "qm-framegen-probe", {"--help"}, {}, {}, {}, 2, {kProbeUsage}},
        Mistake{"probe_version", "qm-framegen-probe", {"--provider", "4.0.3"}, {}, {}, {}, 2,
                {"qm-framegen-probe: \"4.0.3\" is not a provider version: 4.0.1 or 4.0.2\n" + kProbeUsage}},
        Mistake{"probe_without_a_version", "qm-framegen-probe", {"--provider"}, {}, {}, {}, 2,
                {"qm-framegen-probe: --provider needs a version: 4.0.1 or 4.0.2\n" + kProbeUsage}},
        Mistake{"probe_unknown_argument", "qm-framegen-probe", {"--fast"}, {}, {}, {}, 2,
                {"qm-framegen-probe: unknown argument \"--fast\"; the only option is --provider "
                 "4.0.1 or 4.0.2\n" + kProbeUsage}},
        // qm-launcher's game program.
        Mistake{"launcher_game_missing", "@/qm-launcher", {}, {}, kNoDisplayVariables,
                LauncherBeside([](const fs::path&) {}), 1,
                {"Quillmoor: Quillmoor.exe was not found next to this file. On Linux the game "
                 "program is Quillmoor: put it at @/Quillmoor"}},
        Mistake{"launcher_game_not_executable", "@/qm-launcher", {}, {}, kNoDisplayVariables,
                LauncherBeside(NotExecutable), 1,
                {"Quillmoor: Quillmoor.exe could not be started: @/Quillmoor (the game program, "
                 "Quillmoor on Linux) is there but not executable; make it so with chmod +x "
                 "@/Quillmoor\n"}}),
    [](const testing::TestParamInfo<Mistake>& info) { return std::string(info.param.name); });

} // namespace
