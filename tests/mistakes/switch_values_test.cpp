// Values the switches cannot use, each set for a run of qm-runner as a user
// sets it: standard error names the switch in one line, with the value
// escaped (a CR or an ESC of it never reaches the terminal as it is) and what
// is used in its place; where the run shows what is used (the language the
// game gets, the pool it has, the gain, the vblank rate), that too. A few runs
// hold all the cases: the drawing-free sample with the GPU side, the triangle
// for the switches read once frames are drawn, and a guest of the test's own
// under --cpu-only for the switches a game reaches only through its calls.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

enum class Batch { Hello, Triangle, Guest, GuestAgain };

struct SwitchValue {
    const char* name;
    std::string value;
    Batch run;
    /// After `NAME: "VALUE" is not ` (the value as the line shows it).
    std::string said;
    /// Shown on standard output as what is used, or empty.
    std::string shows = {};
};

void PrintTo(const SwitchValue& c, std::ostream* os) {
    *os << c.name;
}

// What a line shows of a value: control bytes and the backslash escaped.
std::string Shown(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\x1b') {
            out += "\\x1b";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

const std::string kClear = "\x1b[2J";
const std::string kLanguageSaid =
    "a system-language number from 0 to 29 (1 English, 8 Russian, 17 Portuguese (Brazil), ...); "
    "using 1 (English)\n";
const std::string kPoolSaid = "a whole number of MiB from 5056 to 16384; using 5056\n";
const std::string kGainSaid = "a number above 0 and at most 8; using 1\n";

const std::vector<SwitchValue>& Cases() {
    static const std::vector<SwitchValue> cases = {
        // Read at the start, by the runtime and the GPU side.
        {"QM_GPU_ID", "1" + kClear + "\r", Batch::Hello,
         "a device index (a whole number; below 0: the program's choice); using the program's "
         "choice\n"},
        {"QM_GPU_LOG", "loud" + kClear, Batch::Hello,
         "one of trace, debug, info, warning, error or critical; using warning\n"},
        {"QM_READBACKS", "2 ", Batch::Hello,
         "0, 1 or 2; using 1 (no buffer the GPU writes is read back; 2 reads them back)\n"},
        {"QM_VBLANK_HZ", "abc", Batch::Hello,
         "a whole number of Hz up to 2147483647 (0 or below: vblanks are not waited for); using "
         "60\n",
         "VideoOut: vblank 60 Hz, frame limit 0 FPS\n"},
        {"QM_FPS_LIMIT", "-5", Batch::Hello,
         "a whole number of frames per second from 0 up, or nothing for no cap; using 0\n"},
        {"QM_PRESENT_MODE", "bogus\r", Batch::Hello,
         "one of Immediate, Mailbox or Fifo (as written here); using Mailbox\n"},
        {"QM_OUTPUT_RES", "big", Batch::Hello,
         "a size WIDTHxHEIGHT from 1x1 to 16384x16384; using 1920x1080\n"},
        {"QM_RENDER_RES", "1x", Batch::Hello,
         "a size WIDTHxHEIGHT from 1x1 to 16384x16384; using the preset's render size (not "
         "fixed)\n"},
        {"QM_VK_VALIDATION", "on", Batch::Hello, "1 or 0 (or true/false, yes/no); using 0\n"},
        {"QM_LOW_LATENCY", "max", Batch::Hello, "one of off, on, boost or auto; using off\n"},
        {"QM_UI_LANGUAGE", "klingon", Batch::Hello,
         "a language code (en, de, ru, ar, es, pt, fr, it, pl, tr, zh, ja or ko, also as pt-BR "
         "or pt_BR); using en (English)\n"},
        {"QM_DRAW_PIPE", "yes", Batch::Hello, "1 or 0; using 0\n"},
        {"QM_FRAME_STATS", "yes", Batch::Hello, "1 or 0; using 0\n"},
        {"QM_PREP_WORKERS", "all", Batch::Hello, "a whole number of workers from 0 to 16; using 0\n"},
        {"QM_CACHE_MAX_MB", "2G", Batch::Hello,
         "a whole number of MiB (0: no cap); using 2\n"},
        {"QM_ARENA_WINDOW", "high", Batch::Hello,
         "BASE or BASE,MIB (an address and 1 to 1024 MiB); using 512 MiB at 0x1000000000\n"},
        {"QM_UPSCALE_BEFORE_CS", "shader", Batch::Hello,
         "a hash in up to 16 hexadecimal digits; using 9a9cf8a9\n"},
        {"QM_F64_ROUNDING", "fast", Batch::Hello, "bits or device; using what the probe decides\n"},
        // Read once frames are drawn.
        {"QM_FRAMES_AHEAD", "two", Batch::Triangle,
         "a whole number of frames (0 or less: none); using 0\n"},
        {"QM_UI_RES", "wide", Batch::Triangle, "a size WIDTHxHEIGHT; using 1920x1080\n"},
        {"QM_EARLY_SUBMIT", "on", Batch::Triangle, "1, force or 0; using 0\n"},
        {"QM_DIRECT_PRESENT", "off", Batch::Triangle, "1 or 0; using 1\n"},
        {"QM_FLIP_TIMES", "yes", Batch::Triangle, "1 or 0; using 0\n"},
        // Reached through the game's calls.
        {"QM_LANGUAGE", "xx", Batch::Guest,
         kLanguageSaid,
         "Switches: language 1, "},
        {"QM_LANGUAGE", "99", Batch::GuestAgain,
         kLanguageSaid,
         "Switches: language 1, "},
        {"QM_DMEM_MB", "20000", Batch::Guest, kPoolSaid,
         "direct memory 5056 MiB\n"},
        {"QM_DMEM_MB", "5000", Batch::GuestAgain, kPoolSaid, "direct memory 5056 MiB\n"},
        {"QM_AUDIO_GAIN", "9", Batch::Guest, kGainSaid,
         ", gain 1.00\n"},
        {"QM_AUDIO_GAIN", "0", Batch::GuestAgain, kGainSaid,
         ", gain 1.00\n"},
        {"QM_AUDIO", "nothing", Batch::Guest, "none; using the SDL audio device\n"},
    };
    return cases;
}

struct RunResult {
    QmTest::ProcessResult process;
    std::string settings_path;  ///< the settings file the run was given
};

// Each run once, with the values of all its cases.
const RunResult& RunOf(Batch run) {
    static std::mutex mutex;
    static std::map<Batch, RunResult> done;
    static std::vector<std::unique_ptr<QmTest::TempDir>> folders;
    std::scoped_lock lock(mutex);
    if (const auto found = done.find(run); found != done.end()) {
        return found->second;
    }
    folders.push_back(std::make_unique<QmTest::TempDir>());
    const fs::path folder = folders.back()->path();
    QmTest::ProcessOptions options;
    options.working_dir = folder.string();
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_CPU_COMPAT", "QM_GPU_LOG",
                         "QM_GPU_ID",         "QM_CONFIG",           "QM_MENU_KEY", "QM_LANGUAGE"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
    for (const SwitchValue& c : Cases()) {
        if (c.run == run) {
            options.set_env[c.name] = c.value;
        }
    }
    // The settings file's name with control bytes: its closing line shows
    // it escaped.
    RunResult result;
    result.settings_path = (folder / ("qm" + kClear + "\r.ini")).string();
    QmTest::WriteFile(result.settings_path, "fov=60\n");
    options.set_env["QM_CONFIG"] = result.settings_path;
    std::vector<std::string> argv = {QmTest::BuiltProgram("qm-runner")};
    switch (run) {
    case Batch::Hello:
        argv.insert(argv.end(), {QM_SAMPLE_BOOT, "--app0", QM_SAMPLE_APP0});
        break;
    case Batch::Triangle:
        argv.insert(argv.end(),
                    {QM_TRIANGLE_BOOT, "--app0",
                     (fs::path{QM_SAMPLE_APP0}.parent_path().parent_path() / "triangle" / "app0")
                         .string()});
        break;
    case Batch::Guest:
    case Batch::GuestAgain:
        argv.insert(argv.end(), {QM_SWITCHES_BOOT, "--cpu-only"});
        break;
    }
    argv.insert(argv.end(), {"--user", (folder / "user").string()});
    result.process = QmTest::RunProcess(argv, options);
    return done.emplace(run, std::move(result)).first->second;
}

bool NeedsDisplay(Batch run) {
    return run == Batch::Hello || run == Batch::Triangle;
}

class SwitchValues : public testing::TestWithParam<SwitchValue> {};

TEST_P(SwitchValues, AreSaidOnceEscapedWithWhatIsUsed) {
    const SwitchValue& c = GetParam();
    if (NeedsDisplay(c.run) && std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const RunResult& run = RunOf(c.run);
    const QmTest::ProcessResult& r = run.process;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<std::string> lines;
    const std::string head = std::string{c.name} + ":";
    for (std::size_t at = 0; at < r.err.size();) {
        const std::size_t end = r.err.find('\n', at);
        const std::string line = r.err.substr(at, end == std::string::npos ? end : end - at + 1);
        if (line.starts_with(head)) {
            lines.push_back(line);
        }
        at = end == std::string::npos ? r.err.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines.front(), head + " \"" + Shown(c.value) + "\" is not " + c.said);
    if (!c.shows.empty()) {
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.shows << "\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SwitchValues, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<SwitchValue>& info) {
                             return std::string(info.param.name) + "_" +
                                    std::to_string(info.index);
                         });

// No run lets a byte of a switch's value or of a name drive the terminal:
// the settings file's name and the guest's save folder come out escaped,
// and nothing prints an ESC or a CR as it is.
TEST(SwitchValues, NoLineDrivesTheTerminal) {
    for (const Batch run : {Batch::Hello, Batch::Guest}) {
        if (NeedsDisplay(run) && std::getenv("DISPLAY") == nullptr) {
            continue;
        }
        const RunResult& result = RunOf(run);
        const std::string all = result.process.out + result.process.err;
        EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
        EXPECT_EQ(all.find('\r'), std::string::npos) << all;
    }
    if (std::getenv("DISPLAY") != nullptr) {
        const RunResult& hello = RunOf(Batch::Hello);
        EXPECT_NE(hello.process.out.find("Settings: " + Shown(hello.settings_path) + "\n"),
                  std::string::npos)
            << hello.process.out;
    }
    const std::string out = RunOf(Batch::Guest).process.out;
    EXPECT_NE(out.find("Runtime: save data 'SAVE\\x1b[2J\\rX' mounted at /savedata0 (created)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Switches: done\n"), std::string::npos) << out;
}

} // namespace
