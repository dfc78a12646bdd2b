// The overlay's settings menu over the triangle sample through qm-runner,
// driven with real X key and mouse events (xdotool) and seen in screenshots:
// it opens at its place, a readout switch is saved once when it closes and
// shows at once, closing without a change writes nothing, the quit button
// needs two presses in a row, and "Apply and restart" saves and starts the
// restart command (or, without one, the program itself again). The same run's window
// destroyed from outside ends the program as a close by the user does.

#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "samples/sample_frame.h"
#include "samples/sample_logs.h"
#include "support/own_display.h"
#include "support/process.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace {
namespace settings_menu_run_test {

namespace fs = std::filesystem;
using QmTest::Rgb;
using Picture = QmTest::Screenshot;
using Clock = std::chrono::steady_clock;

using QmSampleTest::Box;
using QmSampleTest::FrameOf;

int Count(const Picture& p, int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& match) {
    int n = 0;
    for (int y = std::max(y0, 0); y <= std::min(y1, p.height - 1); ++y) {
        for (int x = std::max(x0, 0); x <= std::min(x1, p.width - 1); ++x) {
            n += match(p.At(x, y)) ? 1 : 0;
        }
    }
    return n;
}

bool TitleBar(Rgb c) {
    const auto near = [](unsigned v, unsigned want) { return v + 14 >= want && v <= want + 14; };
    return near(c.r, 41) && near(c.g, 74) && near(c.b, 122);
}

bool Bright(Rgb c) {
    return c.r + c.g + c.b > 600;
}

int Xdotool(const std::string& arguments) {
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

// How a run is started: as a test starts a program, at a terminal of its
// own as a shell does, typed into an interactive bash at a terminal of its
// own (the game a job of the shell, in the foreground), or through
// qm-launcher, which waits for the game.
enum class StartedBy { Test, Terminal, Shell, Launcher };

// A shell word that stands for the text as it is.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// One qm-runner run of the long triangle sample, with the screen watched.
class MenuRun {
public:
    explicit MenuRun(std::map<std::string, std::string> env = {},
                     StartedBy started_by = StartedBy::Test) {
        if (display_.name().empty()) {
            ADD_FAILURE() << "no X server of the run's own (Xvfb)";
            done_ = true;
            return;
        }
        fs::create_directories(shots_);
        QmTest::ProcessOptions options;
        options.unset_env = {"QM_STRICT_HANDLES", "QM_CPU_COMPAT", "QM_GPU_ID", "QM_DRAW_PIPE",
                             "QM_TEXTURE_HELPER", "QM_MENU_KEY", "QM_MENU_PAD", "QM_UI_LANGUAGE",
                             "QM_RESTART_COMMAND", "QM_RENDER_RES"};
        options.set_env = {{"QM_GPU_LOG", "info"},
                           {"QM_SKIP_CPU_CHECK", "1"},
                           {"QM_CONFIG", config().string()},
                           {"DISPLAY", display_.name()}};
        for (const auto& [key, value] : env) {
            options.set_env[key] = value;
        }
        std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner"),
                                         QM_TRIANGLE_LONG_BOOT,
                                         "--app0",
                                         QM_TRIANGLE_APP0,
                                         "--user",
                                         (dir_ / "user").string()};
        if (started_by == StartedBy::Launcher) {
            // The launcher starts the game program beside it with "--play"
            // first; here that program hands its process over to qm-runner.
            const fs::path folder = dir_ / "launcher";
            fs::create_directories(folder);
            fs::copy_file(QmTest::BuiltProgram("qm-launcher"), folder / "qm-launcher");
            QmTest::WriteFile(folder / "Quillmoor",
                              "#!/bin/sh\nshift\nexec '" + argv.front() + "' \"$@\"\n");
            fs::permissions(folder / "Quillmoor", fs::perms::owner_all);
            argv.front() = (folder / "qm-launcher").string();
        }
        options.terminal = started_by == StartedBy::Terminal || started_by == StartedBy::Shell;
        options.terminal_fd = &terminal_;
        options.hang_up = &hang_up_;
        options.started_pid = &pid_;
        if (started_by == StartedBy::Shell) {
            // Typed at the shell's prompt; the terminal keeps the line until
            // the shell reads it.
            for (const std::string& word : argv) {
                typed_ += Quoted(word) + " ";
            }
            typed_ += "\n";
            argv = {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"};
        }
        child_ = std::thread([this, argv, options] {
            result_ = QmTest::RunProcess(argv, options);
            done_ = true;
        });
        if (!typed_.empty()) {
            QmTest::PollUntil([this] { return terminal_.load() >= 0 || done_; });
            Type(typed_);
        }
    }
    ~MenuRun() {
        if (child_.joinable()) {
            if (!done_) {
                display_.Stop();  // the program ends with its X server
            }
            child_.join();
        }
    }

    fs::path config() const { return dir_ / "qmport.ini"; }
    /// Sends the running program a signal.
    void Signal(int number) {
        if (pid_.load() > 0) {
            ::kill(pid_.load(), number);
        }
    }
    const QmTest::TempDir& dir() const { return dir_; }
    /// Types into the run's terminal (StartedBy::Terminal).
    void Type(const std::string& text) {
        if (const int fd = terminal_.load(); fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
        }
    }
    int Pid() const { return pid_.load(); }
    bool Done() const { return done_; }
    /// Closes the run's terminal, as its window closed by the user.
    void HangUp() { hang_up_ = true; }

    /// Screenshots until `seen` holds for one (with the game's frame in it).
    bool WaitFor(const std::function<bool(const Picture&, const Box&)>& seen) {
        const auto until = QmTest::GiveUpTime();
        while (!done_ && Clock::now() < until) {
            const Picture picture = Picture::Take(shots_);
            const std::optional<Box> frame =
                picture.width != 0 ? FrameOf(picture) : std::nullopt;
            if (frame && frame->Width() >= 600) {
                frame_ = *frame;
                if (seen(picture, *frame)) {
                    return true;
                }
            }
        }
        return false;
    }
    /// The game's frame is up: the window takes the keyboard, the mouse rests on the frame.
    bool Ready() {
        if (!WaitFor([](const Picture&, const Box&) { return true; })) {
            if (done_) {
                ADD_FAILURE() << "the program ended before its frame showed, exit " << result_.exit_code
                              << "\n" << QmSampleTest::Tail(result_.out + result_.err);
            }
            return false;
        }
        Xdotool("search --sync --onlyvisible --name Quillmoor windowfocus");
        MouseTo(frame_.x0 + 3 * frame_.Width() / 4, frame_.y0 + frame_.Height() / 2);
        std::this_thread::sleep_for(std::chrono::seconds{2});
        return true;
    }
    void MouseTo(int x, int y) {
        Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y));
    }
    /// Keys, 0.6 s apart (several frames each on lavapipe, still two or more
    /// on a loaded machine: a move that scrolls the menu settles over two
    /// frames, and the GUI passes over a move pressed before it has). Each
    /// key goes down and up at once: held across two slow frames (a loaded
    /// machine draws a frame in more than 0.2 s), the menu's keyboard
    /// navigation would take it for a held key and move twice.
    void Keys(const std::string& keys) {
        std::size_t at = 0;
        while (at < keys.size()) {
            const std::size_t end = std::min(keys.find(' ', at), keys.size());
            const std::string key = keys.substr(at, end - at);
            at = end + 1;
            if (key.empty()) {
                continue;
            }
            Xdotool("keydown --delay 0 " + key + " keyup --delay 0 " + key);
            std::this_thread::sleep_for(std::chrono::milliseconds{600});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{600});
    }

    /// The settings window's title bar at (40, 40) x s from the frame's corner:
    /// its colour and the light title text in it, nothing of it further left.
    static bool MenuShown(const Picture& p, const Box& frame) {
        const double s = std::max(0.75, frame.Height() / 1080.0);
        const int x = frame.x0 + static_cast<int>(40 * s);
        const int y = frame.y0 + static_cast<int>(40 * s);
        const int bar = Count(p, x + 2, y + 2, x + static_cast<int>(400 * s), y + 10, TitleBar);
        const int text = Count(p, x + 2, y + 2, x + static_cast<int>(250 * s), y + 14, Bright);
        const int left = Count(p, frame.x0, y + 2, x - 3, y + 10, TitleBar);
        return bar > 1500 && text > 40 && left == 0;
    }
    /// The FPS readout at the frame's top right: a dimmed box with light text.
    static bool ReadoutShown(const Picture& p, const Box& frame) {
        const int dimmed = Count(p, frame.x1 - 260, frame.y0 + 4, frame.x1 - 4, frame.y0 + 44,
                                 [](Rgb c) { return c.b >= 100 && c.b <= 200 && c.r < 60; });
        const int text = Count(p, frame.x1 - 260, frame.y0 + 4, frame.x1 - 4, frame.y0 + 44,
                               [](Rgb c) { return c.r + c.g + c.b > 330; });
        return dimmed > 1000 && text > 30;
    }

    const QmTest::ProcessResult& Finish() {
        if (child_.joinable()) {
            child_.join();
        }
        return result_;
    }
    const Box& frame() const { return frame_; }

private:
    QmTest::OwnDisplay display_;
    QmTest::TempDir dir_;
    fs::path shots_ = dir_ / "shots";
    std::thread child_;
    std::atomic<bool> done_{false};
    std::atomic<int> pid_{0};
    std::atomic<int> terminal_{-1};
    std::atomic<bool> hang_up_{false};
    std::string typed_;
    QmTest::ProcessResult result_;
    Box frame_;
};

// From the top of the menu: the last row's "Close" (End alone stops short of
// scrolling it into view), then up through "Button prompts", the mute switch
// and two counter rows to the first, and left to its first switch, "FPS".
constexpr const char* kToClose = "End Up Down";
constexpr const char* kCloseToFps = "Up Up Up Up Up Left Left Left Left";

std::string Tail(const QmTest::ProcessResult& r) {
    const std::string all = r.out + r.err;
    return all.substr(all.size() > 12000 ? all.size() - 12000 : 0);
}

struct FileStamp {
    ino_t inode = 0;
    timespec mtime{};
    bool operator==(const FileStamp& o) const {
        return inode == o.inode && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};
std::optional<FileStamp> Stamp(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileStamp{st.st_ino, st.st_mtim};
}

bool WaitForFile(const fs::path& path) {
    const auto until = QmTest::GiveUpTime();
    while (Clock::now() < until) {
        if (fs::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
    return false;
}

TEST(SettingsMenuRun, OpensSavesAReadoutOnceShowsItAndQuitsOnTwoPressesInARow) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    MenuRun run;
    ASSERT_TRUE(run.Ready()) << "no frame on the screen";
    EXPECT_FALSE(fs::exists(run.config()));
    bool shown_before = true;
    run.WaitFor([&](const Picture& p, const Box& frame) {
        shown_before = MenuRun::MenuShown(p, frame);
        return true;
    });
    EXPECT_FALSE(shown_before) << "the settings window before Insert";

    run.Keys("Insert");
    ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown)) << "no settings window at (40, 40) x s";
    run.Keys(std::string{kToClose} + " " + kCloseToFps + " Return");
    EXPECT_FALSE(fs::exists(run.config())) << "nothing is written while the menu is open";
    run.Keys("Insert");
    ASSERT_TRUE(WaitForFile(run.config())) << "closing after the change wrote no file";
    const std::string text = QmTest::ReadFile(run.config());
    EXPECT_NE(text.find("show_fps=1\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 65) << "the whole file: " << text;
    const std::optional<FileStamp> saved = Stamp(run.config());
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(run.WaitFor(MenuRun::ReadoutShown)) << "no FPS readout after the menu closed";

    // Open and close without a change: the file stays as it was.
    run.Keys("Insert");
    ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown));
    run.Keys("Insert");
    std::this_thread::sleep_for(std::chrono::seconds{1});
    EXPECT_TRUE(Stamp(run.config()) == saved) << "closing without a change rewrote the file";
    EXPECT_EQ(QmTest::ReadFile(run.config()), text);

    // Quit: pressed, the mouse moved off, pressed again: still running. The
    // readout is switched off first, in the menu that stays open.
    run.Keys("Insert");
    ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown));
    run.Keys(std::string{kToClose} + " " + kCloseToFps + " Return");
    run.Keys(std::string{kToClose} + " Right Return");
    run.MouseTo(run.frame().x0 + run.frame().Width() / 2 + 40, run.frame().y0 + 60);
    std::this_thread::sleep_for(std::chrono::milliseconds{600});
    run.Keys("Return");
    std::this_thread::sleep_for(std::chrono::seconds{2});
    EXPECT_FALSE(run.Done()) << "a press after the mouse moved off quit the game";
    // Twice in a row: the window thread ends the program.
    run.Keys("Return");
    const QmTest::ProcessResult& result = run.Finish();
    EXPECT_EQ(result.exit_code, 0) << Tail(result);
    EXPECT_NE(result.err.find("Window closed by user"), std::string::npos) << Tail(result);
    // The change made in the open menu is kept: the whole file again, the
    // readout off. (Quitting without a change writes nothing, below.)
    std::string changed = text;
    changed.replace(changed.find("show_fps=1\n"), 11, "show_fps=0\n");
    EXPECT_EQ(QmTest::ReadFile(run.config()), changed) << "quitting lost the menu's change";
    // The co-op overlay's art, loaded at the menu's first opening, said once
    // for the three openings: the program's own party icons and co-op art.
    auto times = [&](const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = result.out.find(line); at != std::string::npos; at = result.out.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(times("Overlay: party icons use the program's own art (7 icons of 128x128)\n"), 1u) << Tail(result);
    EXPECT_EQ(times("Overlay: the co-op menus are drawn with the program's own co-op art (cards, seals, runes, "
                    "dividers and icons), plain shapes for the rest (no piece of the game's menu art was found) "
                    "and the built-in fonts\n"),
              1u)
        << Tail(result);
    EXPECT_EQ(times("Overlay: the co-op menus are drawn with"), 1u) << Tail(result);
    EXPECT_EQ(result.out.find("did not decode"), std::string::npos) << Tail(result);
}

// SIGTERM (and SIGINT) end the program in order, and so does SIGHUP, which
// a closed terminal sends: a change made in the menu, still open, is written
// before the process goes, as the signal ends it. A closed terminal sends
// two SIGHUPs about a millisecond apart (the shell's and the kernel's): the
// second does not cut the save short.
TEST(SettingsMenuRun, AChangeInTheOpenMenuIsKeptWhenASignalEndsTheGame) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    struct Sent {
        int signal;
        int times;
    };
    for (const auto [signal, times] : {Sent{SIGTERM, 1}, Sent{SIGHUP, 1}, Sent{SIGHUP, 2}}) {
        SCOPED_TRACE(std::string(strsignal(signal)) + " x" + std::to_string(times));
        MenuRun run;
        ASSERT_TRUE(run.Ready()) << "no frame on the screen";
        run.Keys("Insert");
        ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown)) << "no settings window";
        // Keys() leaves the frames it takes to the switch; the menu is still up
        // (the readout only shows once it closes).
        run.Keys(std::string{kToClose} + " " + kCloseToFps + " Return");
        ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown));
        EXPECT_FALSE(fs::exists(run.config())) << "nothing is written while the menu is open";
        run.Signal(signal);
        if (times == 2) {
            // As the kernel's follows the shell's.
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
            run.Signal(signal);
        }
        const QmTest::ProcessResult& result = run.Finish();
        EXPECT_EQ(result.exit_code, 128 + signal) << Tail(result);
        ASSERT_TRUE(fs::exists(run.config())) << Tail(result);
        const std::string text = QmTest::ReadFile(run.config());
        EXPECT_NE(text.find("show_fps=1\n"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 65) << "the whole file: " << text;
    }
}

// The process id of a child of `parent` that runs `program` (its name as
// /proc gives it), 0 when there is none.
int ChildRunning(int parent, const std::string& program) {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...": the name may hold blanks and brackets.
        const std::string stat = QmTest::ReadFile(entry.path() / "stat");
        const std::size_t close = stat.rfind(')');
        const std::size_t open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) {
            continue;
        }
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent &&
            stat.substr(open + 1, close - open - 1) == program) {
            return std::atoi(name.c_str());
        }
    }
    return 0;
}

// Closing the terminal window a shell runs the game in: the kernel hangs
// the terminal up, the shell passes its SIGHUP on to its job, the game, and
// exits, and as it exits the kernel sends the foreground group a SIGHUP of
// its own. The two are one hang-up: the change made in the menu, still
// open, is written before the game ends by the signal.
TEST(SettingsMenuRun, AChangeInTheOpenMenuIsKeptWhenItsTerminalIsClosed) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    // The game outlives the shell by its save; it becomes this process's
    // child then, so that its end can be waited for and read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct NoLongerReaper {
        ~NoLongerReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } no_longer_reaper;
    MenuRun run({}, StartedBy::Shell);
    ASSERT_TRUE(run.Ready()) << "no frame on the screen";
    const int game = ChildRunning(run.Pid(), "qm-runner");
    ASSERT_GT(game, 0) << "the shell runs no qm-runner";
    run.Keys("Insert");
    ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown)) << "no settings window";
    run.Keys(std::string{kToClose} + " " + kCloseToFps + " Return");
    ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown));
    EXPECT_FALSE(fs::exists(run.config())) << "nothing is written while the menu is open";
    run.HangUp();
    const QmTest::ProcessResult& shell = run.Finish();
    int status = 0;
    const bool ended = QmTest::PollUntil([&] { return ::waitpid(game, &status, WNOHANG) == game; });
    if (!ended) {
        ::kill(game, SIGKILL);
        ::waitpid(game, &status, 0);
    }
    ASSERT_TRUE(ended) << "the game did not end with its terminal\n" << Tail(shell);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP)
        << "the game's end: status " << status << "\n" << Tail(shell);
    ASSERT_TRUE(fs::exists(run.config())) << "the menu's change was lost\n" << Tail(shell);
    const std::string text = QmTest::ReadFile(run.config());
    EXPECT_NE(text.find("show_fps=1\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 65) << "the whole file: " << text;
}

// A settings file that cannot be written (its folder is missing here; a
// read-only one is the same): the save says why and the way out.
TEST(SettingsMenuRun, AChangeThatCannotBeSavedSaysWhyAndNamesQmConfig) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir elsewhere;
    const std::string config = (elsewhere / "none" / "qmport.ini").string();
    MenuRun run({{"QM_CONFIG", config}});
    ASSERT_TRUE(run.Ready()) << "no frame on the screen";
    run.Keys("Insert");
    ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown)) << "no settings window";
    run.Keys(std::string{kToClose} + " " + kCloseToFps + " Return");
    run.Keys("Insert");
    EXPECT_TRUE(run.WaitFor(MenuRun::ReadoutShown)) << "the change holds for this run";
    run.Signal(SIGTERM);
    const QmTest::ProcessResult& result = run.Finish();
    EXPECT_NE(result.out.find("Settings: cannot write " + config + "\nSettings: " + config +
                              ": No such file or directory; the changes last only until the game "
                              "ends. Set QM_CONFIG to a file in a folder that can be written\n"),
              std::string::npos)
        << Tail(result);
    EXPECT_FALSE(fs::exists(config));
}

TEST(SettingsMenuRun, AHandEditedFileIsKeptByteForByteWhenNothingChanges) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    MenuRun run;
    const std::string text = "# by hand\r\nupscaler=99\npreset=-3\nfov=1000\nshow_fps=1\n";
    QmTest::WriteFile(run.config(), text);
    const std::optional<FileStamp> written = Stamp(run.config());
    ASSERT_TRUE(run.Ready()) << "no frame on the screen";
    ASSERT_TRUE(run.WaitFor(MenuRun::ReadoutShown)) << "the file's readout switch";
    run.Keys("Insert");
    ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown));
    run.Keys("Insert");
    std::this_thread::sleep_for(std::chrono::seconds{1});
    EXPECT_TRUE(Stamp(run.config()) == written);
    EXPECT_EQ(QmTest::ReadFile(run.config()), text);
    run.Keys("Insert");
    ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown));
    run.Keys(std::string{kToClose} + " Right Return Return");
    const QmTest::ProcessResult& result = run.Finish();
    EXPECT_EQ(result.exit_code, 0) << Tail(result);
    EXPECT_NE(result.out.find("Settings: "), std::string::npos) << "the skipped lines are named";
    EXPECT_EQ(QmTest::ReadFile(run.config()), text);
}

// From "Close": up to the last game effect, switched (a restart is now
// pending), then down to "Apply and restart" under it and pressed.
constexpr const char* kApplyAndRestart = "End Up Down Up Up Up Up Up Up Return Down Return";

TEST(SettingsMenuRun, ApplyAndRestartSavesAndRunsTheRestartCommand) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    QmTest::TempDir scripts;
    const fs::path script = scripts / "restart.sh";
    const fs::path marker = scripts / "restarted";
    QmTest::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$1\"\n");
    fs::permissions(script, fs::perms::owner_all);
    MenuRun run({{"QM_RESTART_COMMAND", script.string() + " " + marker.string() + " again"}});
    ASSERT_TRUE(run.Ready()) << "no frame on the screen";
    run.Keys("Insert");
    ASSERT_TRUE(run.WaitFor(MenuRun::MenuShown));
    run.Keys(kApplyAndRestart);
    const QmTest::ProcessResult& result = run.Finish();
    EXPECT_EQ(result.exit_code, 0) << Tail(result);
    EXPECT_NE(result.out.find("Runtime: restarting through run.py\n"), std::string::npos)
        << Tail(result);
    ASSERT_TRUE(WaitForFile(marker)) << "the restart command did not run";
    EXPECT_EQ(QmTest::ReadFile(marker), marker.string() + "\nagain\n");
    ASSERT_TRUE(fs::exists(run.config()));
    EXPECT_NE(QmTest::ReadFile(run.config()).find("steady_cloth=0\n"), std::string::npos)
        << QmTest::ReadFile(run.config());
}

// The words of a process's NUL-separated /proc file (cmdline, environ).
std::vector<std::string> ProcWords(int pid, const char* file) {
    const std::string text = QmTest::ReadFile("/proc/" + std::to_string(pid) + "/" + file);
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The lock file's process id, and its stamp: the program writes it when it
// takes the user folder up.
struct LockState {
    int holder = 0;
    std::optional<FileStamp> stamp;
};
LockState ReadLock(const fs::path& lock) {
    return {std::atoi(QmTest::ReadFile(lock).c_str()), Stamp(lock)};
}

// Waits until the program takes the user folder up again (its lock file
// written anew after `before`); false when the run ends first.
bool WaitForLockTakenAgain(MenuRun& run, const fs::path& lock, const LockState& before) {
    const auto until = QmTest::GiveUpTime();
    while (!run.Done() && Clock::now() < until) {
        const LockState now = ReadLock(lock);
        if (now.holder > 0 && !(now.stamp == before.stamp)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
    }
    return false;
}

// "Apply and restart" pressed in the menu, then the wait until the game
// takes its folder up again; false when the menu did not open or the run
// ended first.
bool RestartThroughTheMenu(MenuRun& run, const fs::path& lock, const LockState& before) {
    run.Keys("Insert");
    if (!run.WaitFor(MenuRun::MenuShown)) {
        return false;
    }
    run.Keys(kApplyAndRestart);
    return WaitForLockTakenAgain(run, lock, before);
}

// Without QM_RESTART_COMMAND the game starts again in its own process, at
// its terminal: the same process id (the shell's wait goes on, Ctrl-C still
// reaches it), the same executable, arguments and environment, the user
// folder's lock never free (a second qm-runner is refused with this
// process's id), the settings saved, and Ctrl-C ends the restarted game in
// order, as it would have ended the first.
TEST(SettingsMenuRun, ApplyAndRestartWithoutARestartCommandStartsTheGameAgainInItsOwnProcess) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    MenuRun run({{"QM_RESTART_MARK", "kept"}}, StartedBy::Terminal);
    ASSERT_TRUE(run.Ready()) << "no frame on the screen";
    const int pid = run.Pid();
    const std::vector<std::string> argv = ProcWords(pid, "cmdline");
    const std::vector<std::string> environment = ProcWords(pid, "environ");
    ASSERT_FALSE(argv.empty());
    const fs::path lock = run.dir() / "user" / ".qm-runner.lock";
    const LockState first = ReadLock(lock);
    ASSERT_EQ(first.holder, pid);
    ASSERT_TRUE(RestartThroughTheMenu(run, lock, first))
        << "the game did not take its folder up again; exit " << run.Finish().exit_code << "\n"
        << Tail(run.Finish());
    EXPECT_EQ(ReadLock(lock).holder, pid) << "the folder taken by another process";
    ASSERT_TRUE(run.Ready()) << "no frame after the restart";
    EXPECT_FALSE(run.Done());
    EXPECT_EQ(ProcWords(pid, "cmdline"), argv);
    EXPECT_EQ(ProcWords(pid, "environ"), environment);
    EXPECT_NE(std::find(environment.begin(), environment.end(), "QM_RESTART_MARK=kept"),
              environment.end());
    // A second game on the same folder meets the lock of this one.
    QmTest::ProcessOptions second;
    second.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    const QmTest::ProcessResult refused = QmTest::RunProcess(argv, second);
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.err.find("is in use by qm-runner process " + std::to_string(pid) + ";"),
              std::string::npos)
        << refused.out << refused.err;

    run.Type("\x03");
    const QmTest::ProcessResult& result = run.Finish();
    EXPECT_EQ(result.exit_code, 128 + SIGINT) << Tail(result);
    EXPECT_NE(result.out.find("Runtime: restarting through run.py\r\nRuntime: QM_RESTART_COMMAND "
                              "is not set; " + argv.front() + " starts again with the same "
                              "arguments\r\n"),
              std::string::npos)
        << Tail(result);
    EXPECT_EQ(result.out.find("runtime_restart: "), std::string::npos) << Tail(result);
    ASSERT_TRUE(fs::exists(run.config()));
    EXPECT_NE(QmTest::ReadFile(run.config()).find("steady_cloth=0\n"), std::string::npos);
}

// qm-launcher waits for the game through its restart: it ends when the
// restarted game ends, with that game's exit code.
TEST(SettingsMenuRun, QmLauncherWaitsForTheGameThroughItsRestart) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    MenuRun run({}, StartedBy::Launcher);
    ASSERT_TRUE(run.Ready()) << "no frame on the screen";
    const fs::path lock = run.dir() / "user" / ".qm-runner.lock";
    const LockState first = ReadLock(lock);
    ASSERT_GT(first.holder, 0);
    EXPECT_NE(first.holder, run.Pid()) << "the game is the launcher's child";
    ASSERT_TRUE(RestartThroughTheMenu(run, lock, first))
        << "the launcher ended with the restart, exit " << run.Finish().exit_code << "\n"
        << Tail(run.Finish());
    ASSERT_TRUE(run.Ready()) << "no frame after the restart";
    EXPECT_FALSE(run.Done()) << "the launcher ended with the restart";
    ::kill(first.holder, SIGTERM);
    const QmTest::ProcessResult& result = run.Finish();
    EXPECT_EQ(result.exit_code, 128 + SIGTERM) << Tail(result);
    EXPECT_NE(result.out.find("Runtime: QM_RESTART_COMMAND is not set; "), std::string::npos)
        << Tail(result);
}

// The window destroyed from outside (xdotool's windowclose, as a window
// manager's kill does): the window system answers the next request naming it
// with BadWindow, whose default handling ended the process with exit(1)
// while the renderer's threads still ran (a double free, a fault or a hang
// in the static destructors). The run ends as a close by the user does:
// one line, exit code 0, no fault. The allocator checks its heap on every
// call and fills what it frees, so a use after the destructors shows.
TEST(WindowRun, AWindowDestroyedFromOutsideEndsTheRunCleanly) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    MenuRun run({{"MALLOC_CHECK_", "3"}, {"MALLOC_PERTURB_", "85"}});
    ASSERT_TRUE(run.Ready()) << "no frame on the screen";
    EXPECT_EQ(Xdotool("search --sync --onlyvisible --name Quillmoor windowclose"), 0);
    const QmTest::ProcessResult& result = run.Finish();
    const std::string all = result.out + result.err;
    EXPECT_EQ(result.exit_code, 0) << Tail(result);
    EXPECT_EQ(QmSampleTest::LinesWith(
                  result.out, {"Window: the window was destroyed from outside; closing"})
                  .size(),
              1u)
        << Tail(result);
    EXPECT_NE(result.err.find("Window closed by user"), std::string::npos) << Tail(result);
    EXPECT_EQ(all.find("X Error of failed request"), std::string::npos) << Tail(result);
    for (const std::string& line : QmSampleTest::FaultLines(all)) {
        ADD_FAILURE() << line;
    }
}

} // namespace settings_menu_run_test
} // namespace
