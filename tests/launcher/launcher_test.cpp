// qm-launcher copied into a fresh folder beside a fake game program, a script
// that prints its working folder and its arguments and exits with 3 (or ends
// itself with SIGKILL when its first own argument is "--die").

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFakeGame = R"(#!/bin/sh
pwd -P
for a in "$@"; do printf '<%s>\n' "$a"; done
if [ "$2" = "--die" ]; then kill -KILL $$; fi
exit 3
)";

constexpr const char* kMissingText = "Quillmoor.exe was not found next to this file.";

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::canonical(game_dir_.path());
        launcher_ = (folder_ / "qm-launcher").string();
        fs::copy_file(QmTest::BuiltProgram("qm-launcher"), launcher_);
        game_ = (folder_ / "Quillmoor").string();
        WriteProgram(game_, kFakeGame);
    }

    static void WriteProgram(const fs::path& path, const std::string& text) {
        QmTest::WriteFile(path, text);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }

    /// Runs the launcher from another folder, with no display so that a
    /// failure is reported on standard error.
    QmTest::ProcessResult Run(const std::vector<std::string>& args,
                              QmTest::ProcessOptions options = {}) {
        std::vector<std::string> argv{launcher_};
        argv.insert(argv.end(), args.begin(), args.end());
        if (options.working_dir.empty()) {
            options.working_dir = elsewhere_.path().string();
        }
        options.unset_env.insert(options.unset_env.end(),
                                 {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"});
        return QmTest::RunProcess(argv, options);
    }

    std::string Expected(const std::vector<std::string>& child_args) const {
        std::string out = folder_.string() + "\n";
        for (const std::string& a : child_args) {
            out += "<" + a + ">\n";
        }
        return out;
    }

    QmTest::TempDir game_dir_;
    QmTest::TempDir elsewhere_;
    fs::path folder_;
    std::string launcher_;
    std::string game_;
};

struct ArgumentCase {
    std::vector<std::string> args;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << "args:";
    for (const std::string& a : c.args) {
        *os << " [" << a << "]";
    }
}

class LauncherArguments : public Launcher, public ::testing::WithParamInterface<ArgumentCase> {};

// The game gets "--play" and the launcher's arguments unchanged, runs in the
// launcher's folder although the launcher was started from elsewhere, and its
// exit code becomes the launcher's.
TEST_P(LauncherArguments, PassedOnUnchanged) {
    const std::vector<std::string>& args = GetParam().args;
    const QmTest::ProcessResult run = Run(args);
    EXPECT_EQ(run.exit_code, 3) << run.err;
    std::vector<std::string> child{"--play"};
    child.insert(child.end(), args.begin(), args.end());
    EXPECT_EQ(run.out, Expected(child));
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherArguments,
    ::testing::Values(ArgumentCase{{}}, ArgumentCase{{"-x", "1"}},
                      ArgumentCase{{"two words", "\"quoted\"", "it's", "back\\slash", "", " "}},
                      ArgumentCase{{"$HOME", "`id`", "$(id)", "a;b|c&d", "*", "--play"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(Launcher, SignalEndingTheGameGives128PlusTheSignal) {
    const QmTest::ProcessResult run = Run({"--die"});
    EXPECT_EQ(run.exit_code, 128 + 9);
    EXPECT_EQ(run.out, Expected({"--play", "--die"}));
}

// The game is only ever the file beside the launcher: one that is missing,
// not executable or a folder is reported, and a program of the same name in
// PATH or in the working folder is never used.
TEST_F(Launcher, GameThatCannotStartIsReported) {
    const fs::path stand_in = elsewhere_.path() / "Quillmoor";
    WriteProgram(stand_in, "#!/bin/sh\necho stand-in\nexit 0\n");
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& game);
        std::string said;  ///< '@' stands for the game program's path
    };
    const std::vector<Case> cases{
        {"missing", [](const fs::path& game) { fs::remove(game); },
         std::string(kMissingText) + " On Linux the game program is Quillmoor: put it at @"},
        {"not executable",
         [](const fs::path& game) {
             fs::remove(game);
             QmTest::WriteFile(game, kFakeGame);
             fs::permissions(game, fs::perms::owner_read | fs::perms::owner_write);
         },
         "Quillmoor.exe could not be started: @ (the game program, Quillmoor on Linux) is there but "
         "not executable; make it so with chmod +x @"},
        {"a folder",
         [](const fs::path& game) {
             fs::remove(game);
             fs::create_directory(game);
         },
         "Quillmoor.exe could not be started: @ (the game program, Quillmoor on Linux) is a folder"},
    };
    for (const Case& c : cases) {
        c.prepare(game_);
        QmTest::ProcessOptions options;
        options.set_env["PATH"] = elsewhere_.path().string() + ":/usr/bin:/bin";
        const QmTest::ProcessResult run = Run({"-x"}, options);
        EXPECT_EQ(run.exit_code, 1) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        std::string said = c.said;
        for (std::size_t at = said.find('@'); at != std::string::npos; at = said.find('@', at)) {
            said.replace(at, 1, game_);
            at += game_.size();
        }
        EXPECT_NE(run.err.find("Quillmoor: " + said), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    }
}

// The kernel sees exactly one program start from the launcher: the game, by
// its full path and with its argument vector, with no shell in between.
TEST_F(Launcher, StartsTheGameWithOneExecAndNoShell) {
    const fs::path trace = elsewhere_.path() / "trace.txt";
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {"/usr/bin/strace", "-f", "-qq", "-s", "4096", "-e", "trace=execve", "-o", trace.string(),
         launcher_, "-x", "a b"},
        [] {
            QmTest::ProcessOptions options;
            options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
            return options;
        }());
    ASSERT_EQ(run.exit_code, 3) << run.err;
    std::vector<std::string> execs;
    std::istringstream lines{QmTest::ReadFile(trace)};
    for (std::string line; std::getline(lines, line);) {
        if (line.find("execve(") != std::string::npos) {
            execs.push_back(line);
        }
    }
    ASSERT_EQ(execs.size(), 2u) << QmTest::ReadFile(trace);
    EXPECT_NE(execs[0].find("execve(\"" + launcher_ + "\""), std::string::npos) << execs[0];
    EXPECT_NE(execs[1].find("execve(\"" + game_ + "\", [\"" + game_ +
                            "\", \"--play\", \"-x\", \"a b\"]"),
              std::string::npos)
        << execs[1];
    EXPECT_NE(execs[1].find(") = 0"), std::string::npos) << execs[1];
    for (const std::string& line : execs) {
        EXPECT_EQ(line.find("/bin/sh\""), std::string::npos) << line;
        EXPECT_EQ(line.find("bash"), std::string::npos) << line;
    }
}

} // namespace
