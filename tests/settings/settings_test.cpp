/*
 * Checks the settings record from its text form to its file on disk. The first tests read keys and
 * values into local records and compare what Format writes back or what Parse logs. The rest use
 * the one shared record behind QmSettings::Get, with a fixture that points QM_CONFIG at a new
 * folder and resets the record before and after each test. They cover the order of file and
 * environment, the restart questions, the fallbacks when a graphics feature is missing, and
 * saving. The saving tests fork children that are limited, paused or killed in the middle of a
 * write, and pipes keep parent and child in step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <atomic>
#include <filesystem>
#include <vector>

#include <csignal>
#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gpu/shim/settings/qm_settings.h"
#include "platform/file_io.h"

namespace {

using Values = QmSettings::Values;

// The fixture removes these before and after each test, so values from the shell that runs the
// tests do not reach the record. A test that sets a variable not listed here has to remove it
// itself, as PrecedenceCases does for QM_FSR_SHARPNESS, QM_UPSCALE_PRESET and QM_FRAME_GEN.
const char* const kEnv[] = {"QM_CONFIG", "QM_FPS", "QM_FPS_LIMIT", "QM_UPSCALER",
                            "QM_SHARED_GRAPHICS_CONFIG", "QM_FSR411_BACKEND",
                            "QM_FSR411_NATIVE", "QM_OBJECT_MOTION_CACHE", "QM_RENDER_RES"};

// Gives each test its own folder and a settings file path that does not exist yet. The record is
// one object for the whole process, so tests of this fixture cannot run side by side in threads of
// one process.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kEnv) {
            ::unsetenv(name);
        }
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char folder[] = "/tmp/qm-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
        path = dir + "/qmport.ini";
        ::setenv("QM_CONFIG", path.c_str(), 1);
        QmSettings::Reset(QmSettings::Get());
    }
    void TearDown() override {
        // Removes the whole folder, including temporaries that a killed save left behind.
        std::system(("rm -rf " + dir).c_str());
        for (const char* name : kEnv) {
            ::unsetenv(name);
        }
        QmSettings::Reset(QmSettings::Get());
    }
    // Writes straight to the file, past the code under test. The stream is a temporary object that
    // closes at the end of the statement, so the text is complete on disk when this returns.
    void Write(const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A missing file reads as the empty text, the same as an empty file. Binary mode keeps line
    // endings as they are, so texts can be compared byte for byte.
    std::string Read() {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string dir;
    std::string path;
};

// key and field are separate because a case may try a key that should not match: "upscaler " with
// a trailing blank is set, and the line for "upscaler" must be unchanged.
struct SetCase {
    const char* key;
    const char* value;
    const char* field;  // printed by Format as "field=..."
    const char* expect; // the line Format then writes
};

// Goes through Format, so a case checks the stored value and its written form at once. The "="
// belongs to the prefix: looking for "frame_gen" must not stop at "frame_gen_multiplier=2".
std::string LineOf(const Values& v, const std::string& key) {
    std::istringstream text(QmSettings::Format(v));
    std::string line;
    while (std::getline(text, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            return line;
        }
    }
    // No expected line has this form, so a key missing from the output fails the comparison and
    // shows up plainly in the message.
    return "<none>";
}

// Whole numbers are read from the leading digits and then held to the range, without wrapping: fov
// "1e99" reads as 1 and becomes 30, and frame_gen_multiplier "4294967299", which is 2 to the 32nd
// plus 3, becomes 4 and not 3. For fractions nan and infinity give 0.30, 0.20 or 0.90 by key,
// while finite 1e99 goes to the upper bound. Switches differ by key: show_fps is on for anything
// but exactly "0", while effect_ssr "abc" reads as 0.
TEST(SettingsSet, EdgeCases) {
    const SetCase cases[] = {
        {"upscaler ", "fsr4", "upscaler", "upscaler=fsr3"},
        {"upscaler", " fsr4", "upscaler", "upscaler=fsr3"},
        {"upscaler", "fsr4", "upscaler", "upscaler=fsr4"},
        {"preset", "7", "preset", "preset=4"},
        {"preset", "-3", "preset", "preset=0"},
        {"preset", "1.5", "preset", "preset=1"},
        {"fov", "10", "fov", "fov=30"},
        {"fov", "12345678901", "fov", "fov=90"},
        {"fov", "-12345678901", "fov", "fov=30"},
        {"fov", "1e99", "fov", "fov=30"},
        {"model_lod", "-9", "model_lod", "model_lod=-2"},
        {"frame_gen_multiplier", "1", "frame_gen_multiplier", "frame_gen_multiplier=2"},
        {"show_fps", "", "show_fps", "show_fps=1"},
        {"show_fps", "0", "show_fps", "show_fps=0"},
        {"show_fps", "00", "show_fps", "show_fps=1"},
        {"frame_cap", "", "frame_cap", "frame_cap="},
        {"frame_cap", "-5", "frame_cap", "frame_cap=0"},
        {"frame_cap", "99999999999", "frame_cap", "frame_cap=2147483647"},
        {"sharpness", "nan", "sharpness", "sharpness=0.30"},
        {"sharpness", "inf", "sharpness", "sharpness=0.30"},
        {"sharpness", "-inf", "sharpness", "sharpness=0.30"},
        {"sharpness", "1e99", "sharpness", "sharpness=2.00"},
        {"sharpness", "-1", "sharpness", "sharpness=0.00"},
        {"reactive_scale", "1e99", "reactive_scale", "reactive_scale=16.00"},
        {"reactive_max", "0.456", "reactive_max", "reactive_max=0.46"},
        {"fps_mode", "45", "fps_mode", "fps_mode=uncap"},
        {"fps_mode", "60", "fps_mode", "fps_mode=60"},
        {"output_res", "2560x1080", "output_res", "output_res=2560x1080"},
        {"output_res", "2560X1080", "output_res", "output_res=1920x1080"},
        {"live_resolution", "auto", "live_resolution", "live_resolution=auto"},
        {"live_resolution", "7", "live_resolution", "live_resolution=1"},
        {"button_prompts", "xbox", "button_prompts", "button_prompts=xbox"},
        {"button_prompts", "Xbox", "button_prompts", "button_prompts=auto"},
        {"fsr411_backend", "dx12", "fsr411_backend", "fsr411_backend=dx12"},
        {"fsr41_version", "fsr411", "fsr41_version", "fsr41_version=fsr411"},
        {"object_motion_cache", "2", "object_motion_cache", "object_motion_cache=0"},
        {"effect_ssr", "abc", "effect_ssr", "effect_ssr=0"},
        {"cheat_stealth", "3", "cheat_stealth", "cheat_stealth=1"},
        {"reactive_threshold", "infinity", "reactive_threshold", "reactive_threshold=0.20"},
        {"reactive_max", "-nan", "reactive_max", "reactive_max=0.90"},
        {"reactive_scale", "-1e99", "reactive_scale", "reactive_scale=0.00"},
        {"sharpness", "0x1p0", "sharpness", "sharpness=1.00"},
        {"hud_position", "-99999999999", "hud_position", "hud_position=0"},
        {"model_lod", "  +2", "model_lod", "model_lod=2"},
        {"frame_gen_multiplier", "4294967299", "frame_gen_multiplier", "frame_gen_multiplier=4"},
        {"frame_cap", "-99999999999", "frame_cap", "frame_cap=0"},
        {"frame_cap", "144fps", "frame_cap", "frame_cap=144"},
        {"live_resolution", "99999999999", "live_resolution", "live_resolution=1"},
        {"live_resolution", "-1", "live_resolution", "live_resolution=0"},
        {"sharpness", "1e999", "sharpness", "sharpness=0.30"}, // reads as infinity
    };
    for (const SetCase& c : cases) {
        // A new record each time, so the expected line for a refused value is the default and not
        // what an earlier case left.
        Values v;
        QmSettings::Set(v, c.key, c.value);
        EXPECT_EQ(LineOf(v, c.field), c.expect) << c.key << "=" << c.value;
    }
}

// The result tells three outcomes apart: no such key, a key whose value was not usable, and a
// value taken.
TEST(SettingsSet, ReportsWhatItIgnored) {
    Values v;
    EXPECT_EQ(QmSettings::Set(v, "no_such_key", "1"), QmSettings::SetResult::UnknownKey);
    EXPECT_EQ(QmSettings::Set(v, "upscaler", "fsr9"), QmSettings::SetResult::UnknownValue);
    // Nan compares with neither bound, so it cannot be brought into the range the way an oversized
    // number can.
    EXPECT_EQ(QmSettings::Set(v, "sharpness", "nan"), QmSettings::SetResult::UnknownValue);
    EXPECT_EQ(QmSettings::Set(v, "fov", "60"), QmSettings::SetResult::Applied);
}

TEST(SettingsParse, OverlongLineIsIgnoredWhole) {
    Values v;
    // Without the rule, the tail after 255 characters would read as "fov=60".
    const std::string line = "# " + std::string(253, 'x') + "fov=60\r\nfov=50\r\n";
    ::testing::internal::CaptureStdout();
    // The first line is 2 + 253 + 6 = 261 characters. A reader that cut it at 255 would treat the
    // last 6 as a line of their own, but only the second line may set fov.
    QmSettings::Parse(v, line, "test.ini");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.fov.load(), 50);
    EXPECT_NE(out.find("Settings: test.ini:1: line longer than 255"), std::string::npos) << out;
}

// The limit counts the line without its ending, so 255 characters pass with "\n" and with "\r\n"
// alike, although the second form takes 257 bytes.
TEST(SettingsParse, LineLengthLimitIsTheSameForCrlfAndLf) {
    struct Case {
        std::size_t length; // of the line without its ending
        const char* ending;
        bool applied;
    } const cases[] = {
        {255, "\n", true},  {255, "\r\n", true},  {256, "\n", false},
        {256, "\r\n", false}, {254, "\r\n", true}, {1000, "\r\n", false},
    };
    for (const Case& c : cases) {
        // "fov=60" padded with trailing blanks, which are stripped once the line is read.
        std::string line = "fov=60";
        // Pads to the exact length and ends in a tab, so both kinds of blank have to be stripped:
        // for length 255 the tab is at index 254.
        line.resize(c.length, ' ');
        line[c.length - 1] = '\t';
        Values v;
        ::testing::internal::CaptureStdout();
        QmSettings::Parse(v, line + c.ending + "preset=3" + c.ending, "len.ini");
        const std::string out = ::testing::internal::GetCapturedStdout();
        // 43 is the default, which shows that an overlong line changed nothing.
        EXPECT_EQ(v.fov.load(), c.applied ? 60 : 43) << c.length << " " << std::strlen(c.ending);
        // The next line must still be read, so the parser has to skip to the end of an overlong
        // line and carry on from there.
        EXPECT_EQ(v.preset.load(), 3) << c.length;
        // The log is empty exactly when the line was applied: dropping a line is always said.
        EXPECT_EQ(out.empty(), c.applied) << out;
    }
}

TEST(SettingsParse, EachIgnoredLineIsLoggedWithItsNumber) {
    Values v;
    ::testing::internal::CaptureStdout();
    QmSettings::Parse(v, "# comment\n\nno equals\nbogus=1\nupscaler=xyz\r\nfov=44 \t\r\n",
                      "f.ini");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Settings: f.ini:3: line without \"=\" ignored\n"
                   "Settings: f.ini:4: unknown key \"bogus\" ignored\n"
                   "Settings: f.ini:5: upscaler=xyz is not one of off, fsr3, fsr4, fsr411, taa, "
                   "dlss or fsr412; using fsr3\n");
    EXPECT_EQ(v.fov.load(), 44);
    // An unknown word for the upscaler is replaced by fsr3, stored as 1, which is what the message
    // announces.
    EXPECT_EQ(v.upscaler.load(), 1);
}

// A value a key cannot take as it stands is said with the key, the value and
// what the record holds instead (as the file would be written), and read as
// the table says all the same.
TEST(SettingsParse, AnUnusableValueIsSaidWithWhatIsUsedInstead) {
    // The lines hold one setting each. What follows "using" is the value in its saved form, so
    // "sharpness=0.5x" is reported as 0.50, and a value may be both complained about and partly
    // used.
    struct Case {
        const char* line;
        const char* said;  ///< after "Settings: f.ini:1: "; empty: nothing said
    } const cases[] = {
        {"sharpness=abc", "sharpness=abc is not a number from 0 to 2; using 0.00"},
        {"sharpness=0.5x", "sharpness=0.5x is not a number from 0 to 2; using 0.50"},
        {"sharpness=nan", "sharpness=nan is not a number from 0 to 2; using 0.30"},
        {"sharpness=3", "sharpness=3 is not a number from 0 to 2; using 2.00"},
        {"reactive_scale=-1", "reactive_scale=-1 is not a number from 0 to 16; using 0.00"},
        {"fov=9999", "fov=9999 is not a whole number from 30 to 90; using 90"},
        {"preset=7", "preset=7 is not a whole number from 0 to 4; using 4"},
        {"model_lod=1.5", "model_lod=1.5 is not a whole number from -2 to 2; using 1"},
        {"button_prompts=psx",
         "button_prompts=psx is not one of auto, playstation, keyboard, xbox or switch; using auto"},
        {"fps_mode=45", "fps_mode=45 is not one of 30, 60, 90 or uncap; using uncap"},
        {"output_res=1920X1080", "output_res=1920X1080 is not one of 1280x720, 1920x1080, "
                                 "2560x1440, 3840x2160, 2560x1080, 3440x1440, 3840x1600, "
                                 "5120x2160, 3840x1080 or 5120x1440; using 1920x1080"},
        {"frame_gen=on", "frame_gen=on is not one of off, fsr3, dlss, fsr401 or fsr402; using off"},
        {"show_fps=yes", "show_fps=yes is not 0 or 1; using 1"},
        {"jitter=off", "jitter=off is not 0 or 1; using 0"},
        {"skip_intro=true", "skip_intro=true is not 0 or 1; using 0"},
        {"fsr411_backend=vulkan", "fsr411_backend=vulkan is not vk or dx12; using vk"},
        {"fsr41_version=4.1.1", "fsr41_version=4.1.1 is not fsr411 or fsr412; using fsr412"},
        {"object_motion_cache=2", "object_motion_cache=2 is not 0 or 1; using 0"},
        // A switch stores any other whole number as on, and says so.
        {"sharpen=2", "sharpen=2 is not 0 or 1; using 1"},
        {"effect_dof=-1", "effect_dof=-1 is not 0 or 1; using 1"},
        {"live_resolution=7", "live_resolution=7 is not auto, 0 or 1; using 1"},
        {"frame_cap=-5", "frame_cap=-5 is not a whole number of frames per second from 0 up, or "
                         "nothing for no cap; using 0"},
        {"frame_cap=144fps", "frame_cap=144fps is not a whole number of frames per second from 0 "
                             "up, or nothing for no cap; using 144"},
        // What the table takes as it stands is said by nobody.
        {"sharpness=1.25", ""},
        {"fov= 60", ""},
        {"show_fps=", ""},
        {"frame_cap=", ""},
        {"show_vram = 1", ""},
        {"live_resolution=auto", ""},
        {"button_prompts=switch", ""},
    };
    for (const Case& c : cases) {
        Values v;
        ::testing::internal::CaptureStdout();
        QmSettings::Parse(v, std::string(c.line) + "\n", "f.ini");
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The whole output is compared, so a case with an empty text fails if anything at all is
        // logged, and a second message for the same line fails too.
        EXPECT_EQ(out, *c.said == '\0' ? std::string{} : "Settings: f.ini:1: " + std::string(c.said) + "\n")
            << c.line;
    }
}

// Every key the file holds says a value it cannot take: none falls back
// without a word.
TEST(SettingsParse, EveryKeySaysAValueItCannotTake) {
    // The list of keys is taken from Format itself, so a new key is covered without touching this
    // test.
    const std::string saved = QmSettings::Format(Values{});
    std::size_t keys = 0;
    // Starts after the first line, which holds no key. The loop relies on the text ending in a
    // line break: the last step then lands on the size and stops, while a missing break would make
    // find return npos, and npos + 1 is 0.
    for (std::size_t at = saved.find('\n') + 1; at < saved.size(); at = saved.find('\n', at) + 1) {
        const std::string key = saved.substr(at, saved.find('=', at) - at);
        Values v;
        ::testing::internal::CaptureStdout();
        // "@?" is neither a number nor one of the words, so it is unusable for numbers, switches
        // and word lists alike.
        QmSettings::Parse(v, key + "=@?\n", "f.ini");
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("Settings: f.ini:1: " + key + "=@? is not ", 0), 0u) << out;
        const std::size_t using_at = out.find("; using ");
        ASSERT_NE(using_at, std::string::npos) << out;
        // Cuts out the part between "; using ", which is 8 characters, and the final line break.
        // For "; using 0\n" the output is using_at + 10 long, so the length comes to 1.
        const std::string used = out.substr(using_at + 8, out.size() - using_at - 9);
        const std::string written = QmSettings::SavedValue(v, key);
        // An empty saved value is how the absence of a frame cap is written, and the log puts
        // words in its place.
        EXPECT_EQ(used, written.empty() ? "nothing (no cap)" : written) << key;
        ++keys;
    }
    // Has to grow with each new key. GoldenRoundTrip expects 65 lines for the same reason: these
    // 64 and the first line.
    EXPECT_EQ(keys, 64u);
}

// The two variables act on different sides of the file: QM_FPS gives way to fps_mode in the file,
// while QM_UPSCALER is applied after it.
TEST_F(Settings, EnvironmentAndFilePrecedence) {
    Write("fps_mode=uncap\nupscaler=fsr4\nfsr41_version=fsr412\n");
    ::setenv("QM_FPS", "60", 1);
    ::setenv("QM_UPSCALER", "bogus", 1);
    ::testing::internal::CaptureStdout();
    QmSettings::Load();
    // The whole output is one line, so the unknown word in QM_UPSCALER is not reported, unlike a
    // bad value in the file.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Settings: " + path + "\n");
    const Values& v = QmSettings::Get();
    EXPECT_EQ(v.fps_mode.load(), 3);
    EXPECT_EQ(v.upscaler.load(), 0);
    // The start-up copy holds the value after the environment was applied, not the fsr4 of the
    // file.
    EXPECT_EQ(v.startup_upscaler.load(), 0);
}

TEST_F(Settings, PrecedenceCases) {
    struct Case {
        const char* file;
        // The variables of one case. They are set together before Load, so a pair such as the
        // shared configuration and the backend can be tried in combination.
        std::vector<std::pair<const char*, const char*>> env;
        const char* key;    // the saved line checked
        const char* expect; // as Format writes it
    };
    const Case cases[] = {
        // QM_FPS and QM_FPS_LIMIT are starting values the file overrides.
        {"fps_mode=uncap\n", {{"QM_FPS", "60"}}, "fps_mode", "fps_mode=uncap"},
        {"fov=50\n", {{"QM_FPS", "60"}}, "fps_mode", "fps_mode=60"},
        {"frame_cap=90\n", {{"QM_FPS_LIMIT", "144"}}, "frame_cap", "frame_cap=90"},
        {"", {{"QM_FPS_LIMIT", "144"}}, "frame_cap", "frame_cap=144"},
        // QM_UPSCALER comes after the file; an unknown word turns the upscaler off.
        {"upscaler=fsr4\n", {{"QM_UPSCALER", "bogus"}}, "upscaler", "upscaler=off"},
        {"upscaler=fsr4\n", {{"QM_UPSCALER", "FSR3"}}, "upscaler", "upscaler=off"},
        {"upscaler=fsr4\n", {{"QM_UPSCALER", "taa"}}, "upscaler", "upscaler=taa"},
        {"upscaler=fsr4\n", {{"QM_UPSCALER", ""}}, "upscaler", "upscaler=off"},
        // The later overrides beat the file too.
        {"sharpness=1.5\n", {{"QM_FSR_SHARPNESS", "0.25"}}, "sharpness", "sharpness=0.25"},
        {"preset=1\n", {{"QM_UPSCALE_PRESET", "9"}}, "preset", "preset=4"},
        {"frame_gen=fsr3\n", {{"QM_FRAME_GEN", "nope"}}, "frame_gen", "frame_gen=fsr3"},
        // The FSR 4.1.x route unless the shared graphics configuration is on.
        {"fsr411_backend=vk\n", {{"QM_FSR411_BACKEND", "dx12"}}, "fsr411_backend",
         "fsr411_backend=dx12"},
        {"fsr411_backend=vk\n",
         {{"QM_SHARED_GRAPHICS_CONFIG", "1"}, {"QM_FSR411_BACKEND", "dx12"}},
         "fsr411_backend", "fsr411_backend=vk"},
        {"fsr411_backend=vk\n",
         {{"QM_SHARED_GRAPHICS_CONFIG", "1 "}, {"QM_FSR411_BACKEND", "dx12"}},
         "fsr411_backend", "fsr411_backend=dx12"},
        {"fsr411_backend=dx12\n", {{"QM_FSR411_NATIVE", "0"}}, "fsr411_backend",
         "fsr411_backend=vk"},
        {"", {{"QM_FSR411_NATIVE", "1"}, {"QM_FSR411_BACKEND", "vk"}}, "fsr411_backend",
         "fsr411_backend=vk"},
        {"object_motion_cache=0\n", {{"QM_OBJECT_MOTION_CACHE", "1"}}, "object_motion_cache",
         "object_motion_cache=1"},
        // "fsr411" as the upscaler forces version 3 whatever the file says.
        {"upscaler=fsr411\nfsr41_version=fsr412\n", {}, "fsr41_version",
         "fsr41_version=fsr411"},
        {"upscaler=fsr412\nfsr41_version=fsr411\n", {}, "fsr41_version",
         "fsr41_version=fsr412"},
        {"upscaler=fsr4\nfsr41_version=fsr411\n", {{"QM_UPSCALER", "fsr412"}},
         "fsr41_version", "fsr41_version=fsr412"},
    };
    // QM_CONFIG is left out on purpose: it must keep pointing at the fixture's file, or Load would
    // not read what Write wrote.
    const char* const names[] = {"QM_FPS", "QM_FPS_LIMIT", "QM_UPSCALER", "QM_FSR_SHARPNESS",
                                 "QM_UPSCALE_PRESET", "QM_FRAME_GEN",
                                 "QM_SHARED_GRAPHICS_CONFIG", "QM_FSR411_BACKEND",
                                 "QM_FSR411_NATIVE", "QM_OBJECT_MOTION_CACHE"};
    for (const Case& c : cases) {
        // Each case begins without the variables of the one before, since the cases name only
        // those they need.
        for (const char* name : names) {
            ::unsetenv(name);
        }
        std::string what = std::string(c.file);
        for (const auto& [name, value] : c.env) {
            ::setenv(name, value, 1);
            what += std::string(" ") + name + "=" + value;
        }
        // A file of a case holds just one or two keys, and the record is shared, so values from
        // the last case have to be cleared before Load.
        QmSettings::Reset(QmSettings::Get());
        Write(c.file);
        ::testing::internal::CaptureStdout();
        QmSettings::Load();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(LineOf(QmSettings::Get(), c.key), c.expect) << what;
    }
    for (const char* name : names) {
        ::unsetenv(name);
    }
}

// Backend 0 is vk and 1 is dx12. With the shared configuration on, the backend variable is
// ignored; the version becomes fsr411, stored as 3, although the file asks for fsr412.
TEST_F(Settings, SharedConfigMasksBackendAndFsr411ForcesVersion) {
    Write("upscaler=fsr411\nfsr41_version=fsr412\n");
    ::setenv("QM_SHARED_GRAPHICS_CONFIG", "1", 1);
    ::setenv("QM_FSR411_BACKEND", "dx12", 1);
    ::testing::internal::CaptureStdout();
    QmSettings::Load();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(QmSettings::Get().fsr411_backend.load(), 0);
    EXPECT_EQ(QmSettings::Get().fsr41_version.load(), 3);

    ::setenv("QM_SHARED_GRAPHICS_CONFIG", "0", 1);
    ::testing::internal::CaptureStdout();
    // A second Load on the same record, without a Reset between, has to pick up the changed
    // variable. Both the setting and the active backend follow.
    QmSettings::Load();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(QmSettings::Get().fsr411_backend.load(), 1);
    EXPECT_EQ(QmSettings::Get().fsr411_backend_active.load(), 1);
}

TEST_F(Settings, ResolutionRestart) {
    struct Case {
        // Positions in the list of output sizes as the parser names them: 1 is 1920x1080, 2 is
        // 2560x1440, and 4 and 8 are the wide sizes 2560x1080 and 3840x1080.
        int from, to;
        bool fixed;
        bool restart;
    } const cases[] = {
        {1, 2, false, false}, // 1920x1080 -> 2560x1440
        {1, 4, false, true},  // -> 2560x1080, wide
        {4, 8, false, false}, // wide to wide
        {1, 2, true, true},   // fixed render size: any output change
    };
    for (const Case& c : cases) {
        QmSettings::Reset(QmSettings::Get());
        Values& v = QmSettings::Get();
        // The variable is set after the Reset and no Load follows, so the restart question has to
        // look at the environment when it is asked.
        if (c.fixed) {
            ::setenv("QM_RENDER_RES", "1280x720", 1);
        } else {
            ::unsetenv("QM_RENDER_RES");
        }
        // The restart answer comes from comparing the start-up copy with the current value, so the
        // test writes both sides itself.
        v.startup_output_res.store(c.from);
        v.output_res.store(c.to);
        EXPECT_EQ(QmSettings::ResolutionNeedsRestart(), c.restart) << c.from << "->" << c.to;
    }
    QmSettings::Reset(QmSettings::Get());
    Values& v = QmSettings::Get();
    ::setenv("QM_RENDER_RES", "", 1);
    v.preset.store(2);
    // An empty QM_RENDER_RES counts as no fixed size, so a change of preset alone is handled
    // without a restart and the preset is used as chosen.
    EXPECT_FALSE(QmSettings::ResolutionNeedsRestart());
    EXPECT_EQ(QmSettings::RenderPreset(), 2);
    ::setenv("QM_RENDER_RES", "1280x720", 1);
    EXPECT_TRUE(QmSettings::ResolutionNeedsRestart());
    // A fixed render size takes the place of the preset: 0 is reported although the record still
    // holds 2.
    EXPECT_EQ(QmSettings::RenderPreset(), 0);
    v.preset.store(0);
    v.upscaler.store(4);
    // After the Reset the start-up upscaler is fsr3. With a fixed size, a change to taa (4) needs
    // a restart, while a change to fsr4 (2) does not.
    EXPECT_TRUE(QmSettings::ResolutionNeedsRestart());
    v.upscaler.store(2);
    EXPECT_FALSE(QmSettings::ResolutionNeedsRestart());
    // Wide output: moving the HUD needs a restart even without a fixed size.
    ::unsetenv("QM_RENDER_RES");
    v.output_res.store(4);
    // Start-up and current output are the same here, so the answer below can only come from the
    // HUD position.
    v.startup_output_res.store(4);
    v.hud_position.store(50);
    EXPECT_TRUE(QmSettings::ResolutionNeedsRestart());
}

// The second row sets both the upscaler and motion to off, yet needs no restart, because the cache
// was off at start-up and still is. With the cache on from the start, leaving FSR or switching
// motion off is enough to need one.
TEST_F(Settings, FsrRestart) {
    struct Case {
        bool cache, startup_cache;
        int upscaler;
        bool motion;
        bool restart;
    } const cases[] = {
        {true, false, 1, true, true},
        {false, false, 0, false, false},
        {true, true, 1, true, false},
        {true, true, 4, true, true},  // FSR with motion at start-up, TAA now
        {true, true, 6, false, true}, // motion switched off
    };
    for (const Case& c : cases) {
        QmSettings::Reset(QmSettings::Get());
        Values& v = QmSettings::Get();
        // Reset first puts back the start-up copies that no row lists, such as the upscaler; each
        // row then gives only what it changes.
        v.object_motion_cache.store(c.cache);
        v.startup_object_motion_cache.store(c.startup_cache);
        v.upscaler.store(c.upscaler);
        v.object_motion.store(c.motion);
        EXPECT_EQ(QmSettings::FsrSettingsNeedRestart(), c.restart) << c.upscaler;
    }
}

// Runs the support calls one after another on the same record, so it also shows that a later call
// replaces what an earlier one published.
TEST_F(Settings, ConfigureCallsPrintAndFallBack) {
    Values& v = QmSettings::Get();
    v.upscaler.store(3);
    ::testing::internal::CaptureStdout();
    QmSettings::ConfigureUpscalerSupport(true, false, "no cooperative matrix");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Upscaler: fsr411 unavailable: no cooperative matrix; falling back to FSR 3.1 "
              "before the first frame\n");
    // The fallback changes the choice itself to fsr3, and the note keeps the reason with the
    // substitute named, for display.
    EXPECT_EQ(v.upscaler.load(), 1);
    EXPECT_STREQ(v.upscaler_fallback_note.load(), "no cooperative matrix; using FSR 3.1");
    EXPECT_STREQ(v.fsr411_problem.load(), "no cooperative matrix");

    v.upscaler.store(2);
    ::testing::internal::CaptureStdout();
    // The text given here describes fsr411, which is supported this time. The failing one is fsr4,
    // so the log uses its own wording.
    QmSettings::ConfigureUpscalerSupport(false, true, "ignored");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Upscaler: fsr4 unavailable: GPU/driver does not support the selected FSR 4 "
              "shaders; falling back to FSR 3.1 before the first frame\n");
    // Support for fsr411 clears the problem that the first call had stored.
    EXPECT_EQ(v.fsr411_problem.load(), nullptr);

    v.upscaler.store(5);
    ::testing::internal::CaptureStdout();
    QmSettings::ConfigureDlssSupport(false, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Upscaler: DLSS unavailable (qmport_dlss.dll or nvngx_dlss.dll missing); falling "
              "back to FSR 3.1\n");
    EXPECT_EQ(v.upscaler.load(), 1);
    // Without a reason from the caller the log names the missing libraries, but the record stays
    // at null, so the wording exists in the log only.
    EXPECT_EQ(v.dlss_problem.load(), nullptr);
}

// Kinds 3 and 4 are the ML generators, 2 is dlss and 1 is fsr3. A failing ML generator leaves the
// choice alone and records a substitute in fg_fallback, where -1 means none; a failure of the
// others steps the choice itself down.
TEST_F(Settings, FrameGenerationFailures) {
    Values& v = QmSettings::Get();
    v.frame_gen.store(3);
    QmSettings::FrameGenFailure(3, "device lost");
    EXPECT_EQ(v.fg_fallback.load(), 1);
    EXPECT_EQ(v.fg_failed_kind.load(), 3);
    // The user's choice survives, so only fg_fallback says what is really running.
    EXPECT_EQ(v.frame_gen.load(), 3);
    EXPECT_STREQ(v.mlfg401_problem.load(), "device lost");
    EXPECT_STREQ(v.fg_failure_text.load(), "ML-FG failed; FSR 3.1 FG active.");

    QmSettings::FrameGenFailure(1, nullptr);
    // The substitute has failed as well, so 0 is recorded: nothing is left below fsr3.
    EXPECT_EQ(v.fg_fallback.load(), 0);
    EXPECT_STREQ(v.fg_failure_text.load(), "Frame generation unavailable; FG off.");

    QmSettings::SelectFrameGen(2);
    EXPECT_EQ(v.fg_fallback.load(), -1);
    EXPECT_EQ(v.fg_failure_text.load(), nullptr);
    QmSettings::FrameGenFailure(2, nullptr);
    // Dlss drops to fsr3 in the choice itself, and with no text given a general one is published.
    EXPECT_EQ(v.frame_gen.load(), 1);
    EXPECT_STREQ(v.fg_failure_text.load(), "Frame generation failed.");
}

// Keeps null apart from the empty text, since the empty one comes out as two quotation marks. Two
// results compare by content, so expected literals need not share an address with the record's
// texts.
std::string OrNull(const char* text) {
    return text != nullptr ? std::string("\"") + text + "\"" : "null";
}

// Two questions are separate here: whether the chosen upscaler has to fall back, and what is
// remembered about fsr411. In the fifth row fsr4 is chosen and works, so nothing is logged, yet
// the fsr411 problem is stored for later.
TEST_F(Settings, UpscalerSupportCases) {
    const std::string fallback = " falling back to FSR 3.1 before the first frame\n";
    const std::string shaders = "GPU/driver does not support the selected FSR 4 shaders";
    const std::string method = "GPU/driver does not support the selected FSR 4.1.1 method";
    struct Case {
        int upscaler;
        bool fsr4_ok, fsr411_ok;
        const char* problem;
        std::string out;
        int upscaler_after;
        // Null where no fallback took place.
        const char* note;
        // When the caller gives no reason, this gets the wording about the method, while the log
        // and the note use the wording about shaders. Both local strings outlive the table, so the
        // pointers stay valid.
        const char* fsr411_problem;
    } const cases[] = {
        {3, true, true, "unused", "", 3, nullptr, nullptr},
        {3, true, false, nullptr, "Upscaler: fsr411 unavailable: " + shaders + ";" + fallback, 1,
         "GPU/driver does not support the selected FSR 4 shaders; using FSR 3.1", method.c_str()},
        {3, false, false, "no matrix cores",
         "Upscaler: fsr411 unavailable: no matrix cores;" + fallback, 1,
         "no matrix cores; using FSR 3.1", "no matrix cores"},
        {2, false, true, "unused", "Upscaler: fsr4 unavailable: " + shaders + ";" + fallback, 1,
         "GPU/driver does not support the selected FSR 4 shaders; using FSR 3.1", nullptr},
        {2, true, false, "old driver", "", 2, nullptr, "old driver"},
        {6, false, false, "old driver", "", 6, nullptr, "old driver"},
        {1, false, false, nullptr, "", 1, nullptr, method.c_str()},
        {0, false, true, nullptr, "", 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        QmSettings::Reset(QmSettings::Get());
        Values& v = QmSettings::Get();
        v.upscaler.store(c.upscaler);
        ::testing::internal::CaptureStdout();
        QmSettings::ConfigureUpscalerSupport(c.fsr4_ok, c.fsr411_ok, c.problem);
        const std::string what = std::to_string(c.upscaler) + " " + std::to_string(c.fsr4_ok) +
                                 std::to_string(c.fsr411_ok) + " " + OrNull(c.problem);
        // The captured text has to be fetched for every case, also when nothing is expected,
        // because it ends the capture that the next case starts again.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << what;
        EXPECT_EQ(v.upscaler.load(), c.upscaler_after) << what;
        EXPECT_EQ(v.startup_upscaler.load(), 1) << what; // the record only, not the snapshot
        EXPECT_EQ(v.fsr4_supported.load(), c.fsr4_ok) << what;
        EXPECT_EQ(v.fsr411_supported.load(), c.fsr411_ok) << what;
        EXPECT_EQ(OrNull(v.upscaler_fallback_note.load()), OrNull(c.note)) << what;
        EXPECT_EQ(OrNull(v.fsr411_problem.load()), OrNull(c.fsr411_problem)) << what;
    }
}

// An empty reason is treated like a missing one: the log uses the default wording and the record
// holds null. A real reason is stored even when another upscaler is chosen, but only a choice of 5
// is changed and logged.
TEST_F(Settings, DlssSupportCases) {
    struct Case {
        int upscaler;
        bool ok;
        const char* problem;
        const char* out;
        int upscaler_after;
        const char* dlss_problem;
    } const cases[] = {
        {5, true, "unused", "", 5, nullptr},
        {5, false, "no NVIDIA GPU",
         "Upscaler: DLSS unavailable (no NVIDIA GPU); falling back to FSR 3.1\n", 1,
         "no NVIDIA GPU"},
        {5, false, "",
         "Upscaler: DLSS unavailable (qmport_dlss.dll or nvngx_dlss.dll missing); falling back "
         "to FSR 3.1\n",
         1, nullptr},
        {2, false, "no NVIDIA GPU", "", 2, "no NVIDIA GPU"},
        {0, false, nullptr, "", 0, nullptr},
    };
    for (const Case& c : cases) {
        QmSettings::Reset(QmSettings::Get());
        Values& v = QmSettings::Get();
        v.upscaler.store(c.upscaler);
        ::testing::internal::CaptureStdout();
        QmSettings::ConfigureDlssSupport(c.ok, c.problem);
        const std::string what = std::to_string(c.upscaler) + " " + OrNull(c.problem);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out) << what;
        EXPECT_EQ(v.upscaler.load(), c.upscaler_after) << what;
        EXPECT_EQ(v.dlss_available.load(), c.ok) << what;
        EXPECT_EQ(OrNull(v.dlss_problem.load()), OrNull(c.dlss_problem)) << what;
    }
}

// Kind 4 fills the 402 pair and kind 3 the 401 pair, and kind 0 lands on 401 as well. A reason
// given together with success is dropped, and an empty one is stored as null.
TEST_F(Settings, FrameGenerationSupportCases) {
    struct Case {
        bool ok;
        const char* problem;
        int kind;
        bool ok401;
        const char* problem401;
        bool ok402;
        const char* problem402;
    } const cases[] = {
        {false, "no optical flow", 3, false, "no optical flow", false, nullptr},
        {false, "no optical flow", 4, false, nullptr, false, "no optical flow"},
        {true, "unused", 4, false, nullptr, true, nullptr},
        {true, nullptr, 0, true, nullptr, false, nullptr},
        {false, nullptr, 7, false, nullptr, false, nullptr},
        {false, "", 3, false, nullptr, false, nullptr},
    };
    for (const Case& c : cases) {
        QmSettings::Reset(QmSettings::Get());
        Values& v = QmSettings::Get();
        ::testing::internal::CaptureStdout();
        QmSettings::ConfigureFg401Support(c.ok, c.problem, c.kind);
        const std::string what = std::to_string(c.kind) + " " + OrNull(c.problem);
        // These calls change the record only; no case may print.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << what;
        EXPECT_EQ(v.mlfg401_available.load(), c.ok401) << what;
        EXPECT_EQ(OrNull(v.mlfg401_problem.load()), OrNull(c.problem401)) << what;
        // The pair that was not addressed is checked too, so a result written to the wrong
        // generator fails its row.
        EXPECT_EQ(v.mlfg402_available.load(), c.ok402) << what;
        EXPECT_EQ(OrNull(v.mlfg402_problem.load()), OrNull(c.problem402)) << what;
    }
}

// With an ML choice or an ML kind, the choice stays and fg_failure_text gets one of two fixed
// sentences. Otherwise the choice drops one step from the failed kind, 2 to 1 and 1 to 0, and the
// caller's text is published as it is. Only null is replaced by a general text; an empty one stays
// empty.
TEST_F(Settings, FrameGenerationFailureCases) {
    struct Case {
        int frame_gen;
        int kind;
        const char* text;
        // failed_kind names the chosen generator and not always the reported one: with 4 chosen
        // and kind 1 failing, it is 4.
        int fallback, failed_kind, frame_gen_after;
        const char* failure;
        const char* problem401;
        const char* problem402;
    } const cases[] = {
        {0, 4, "device lost", 1, 4, 0, "ML-FG failed; FSR 3.1 FG active.", nullptr, "device lost"},
        {3, 3, nullptr, 1, 3, 3, "ML-FG failed; FSR 3.1 FG active.", nullptr, nullptr},
        {4, 1, "fsr3 broke", 0, 4, 4, "Frame generation unavailable; FG off.", nullptr, nullptr},
        {3, 0, nullptr, 0, 3, 3, "Frame generation unavailable; FG off.", nullptr, nullptr},
        {2, 2, nullptr, -1, -1, 1, "Frame generation failed.", nullptr, nullptr},
        {1, 1, "fsr3 broke", -1, -1, 0, "fsr3 broke", nullptr, nullptr},
        {2, 1, "", -1, -1, 0, "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        QmSettings::Reset(QmSettings::Get());
        Values& v = QmSettings::Get();
        v.frame_gen.store(c.frame_gen);
        ::testing::internal::CaptureStdout();
        QmSettings::FrameGenFailure(c.kind, c.text);
        const std::string what = std::to_string(c.frame_gen) + " kind " +
                                 std::to_string(c.kind) + " " + OrNull(c.text);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << what;
        EXPECT_EQ(v.fg_fallback.load(), c.fallback) << what;
        // Stays at -1 for the plain step down, since no substitute is in use there.
        EXPECT_EQ(v.fg_failed_kind.load(), c.failed_kind) << what;
        EXPECT_EQ(v.frame_gen.load(), c.frame_gen_after) << what;
        EXPECT_EQ(OrNull(v.fg_failure_text.load()), OrNull(c.failure)) << what;
        EXPECT_EQ(OrNull(v.mlfg401_problem.load()), OrNull(c.problem401)) << what;
        EXPECT_EQ(OrNull(v.mlfg402_problem.load()), OrNull(c.problem402)) << what;
        // A new choice clears the failure state.
        QmSettings::SelectFrameGen(c.frame_gen);
        EXPECT_EQ(v.fg_fallback.load(), -1) << what;
        EXPECT_EQ(v.fg_failed_kind.load(), -1) << what;
        // Null and not the empty text, which is a possible failure text of its own.
        EXPECT_EQ(v.fg_failure_text.load(), nullptr) << what;
        EXPECT_EQ(v.frame_gen.load(), c.frame_gen) << what;
    }
}

// The record hands out bare pointers to its texts, and a reader may hold one across a later
// failure. A new text must therefore get storage of its own; neither reusing nor freeing the old
// one is allowed.
TEST_F(Settings, PublishedTextsOutliveTheNextCall) {
    Values& v = QmSettings::Get();
    // Far longer than the first texts, so writing over them in place would show in the pointers
    // taken earlier.
    const std::string longer(300, 'x');
    QmSettings::FrameGenFailure(1, "first failure");
    const char* failure = v.fg_failure_text.load();
    QmSettings::ConfigureUpscalerSupport(false, false, "first problem");
    const char* method = v.fsr411_problem.load();
    QmSettings::ConfigureDlssSupport(false, "first dlss");
    const char* dlss = v.dlss_problem.load();
    QmSettings::ConfigureFg401Support(false, "first fg", 3);
    const char* fg = v.mlfg401_problem.load();

    QmSettings::FrameGenFailure(1, longer.c_str());
    QmSettings::ConfigureUpscalerSupport(false, false, longer.c_str());
    QmSettings::ConfigureDlssSupport(false, longer.c_str());
    QmSettings::ConfigureFg401Support(false, longer.c_str(), 3);
    // A reader that took the old pointers still reads the old texts.
    EXPECT_STREQ(failure, "first failure");
    EXPECT_STREQ(method, "first problem");
    EXPECT_STREQ(dlss, "first dlss");
    EXPECT_STREQ(fg, "first fg");
    // Comparing with a std::string checks the content, which also proves that 300 characters are
    // kept without being cut.
    EXPECT_EQ(v.fg_failure_text.load(), longer);
    EXPECT_EQ(v.fsr411_problem.load(), longer);
    EXPECT_EQ(v.dlss_problem.load(), longer);
    EXPECT_EQ(v.mlfg401_problem.load(), longer);
}

// The same promise under load: a thread may copy the text while another publishes 20000 new ones.
// The two texts differ in length and filler, so a mixture of both equals neither.
TEST_F(Settings, AReaderBesideFailingFrameGenerationSeesWholeTexts) {
    Values& v = QmSettings::Get();
    const std::string a = "frame generation failed: " + std::string(100, 'a');
    const std::string b = "frame generation failed: " + std::string(180, 'b');
    // Publishes one text before the writer starts, because the reader builds a std::string from
    // the pointer and that must not be null.
    QmSettings::FrameGenFailure(1, a.c_str());
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            QmSettings::FrameGenFailure(1, (i % 2 != 0 ? b : a).c_str());
        }
        writing.store(false);
    });
    int bad = 0;
    int seen = 0;
    // The second condition guarantees one read even if the writer finishes before the loop is
    // reached.
    while (writing.load() || seen == 0) {
        const std::string copy = v.fg_failure_text.load();
        bad += copy == a || copy == b ? 0 : 1;
        ++seen;
    }
    writer.join();
    EXPECT_EQ(bad, 0) << "of " << seen;
}

// Loads an untidy file, saves it and compares with the stored result, then loads the saved text
// and saves again: the second round must change nothing.
TEST_F(Settings, GoldenRoundTrip) {
    // The variable has to be set for this test, as a std::string cannot be built from null.
    const std::string source = std::getenv("QM_SOURCE_DIR");
    std::ifstream messy(source + "/tests/settings/data/messy.ini", std::ios::binary);
    std::ostringstream text;
    text << messy.rdbuf();
    Write(text.str());
    ::testing::internal::CaptureStdout();
    QmSettings::Load();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(QmSettings::Save());
    std::ifstream golden(source + "/tests/settings/data/saved.ini", std::ios::binary);
    std::ostringstream expect;
    expect << golden.rdbuf();
    const std::string first = Read();
    // The stored file was already read into expect, so a run that rewrites it still compares with
    // the old text and the next run uses the new one.
    if (std::getenv("QM_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(source + "/tests/settings/data/saved.ini", std::ios::binary) << first;
    }
    EXPECT_EQ(first, expect.str());
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 65);
    // Clears the record, so the second save can only repeat what the file itself carried.
    QmSettings::Reset(QmSettings::Get());
    ::testing::internal::CaptureStdout();
    QmSettings::Load();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(QmSettings::Save());
    EXPECT_EQ(Read(), first);
}

// Opening the path for writing would follow the link and overwrite its target. Save has to put a
// new file in the place of the link instead.
TEST_F(Settings, SaveReplacesAPlantedLinkInsteadOfFollowingIt) {
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep me\n";
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(QmSettings::Save());
    struct stat st {};
    // lstat describes the path itself. stat would follow a link and report a regular file in
    // either case.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::ifstream kept(victim);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep me");
}

TEST_F(Settings, FailedWriteKeepsTheOldFile) {
    Write("fov=60\n");
    // The child's lines go through a pipe, which the file size limit spares.
    int lines[2];
    // Made before the fork, so both processes hold its ends.
    ASSERT_EQ(::pipe(lines), 0);
    const pid_t child = ::fork();
    // The limit and the ignored signal apply to the child only and end with it. Without ignoring
    // SIGXFSZ the child would be killed by the first write past the limit, and Save would have no
    // error to report.
    if (child == 0) {
        // Writes past 64 bytes fail with EFBIG: the new text cannot be written.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::dup2(lines[1], STDOUT_FILENO);
        const bool saved = QmSettings::Save();
        std::printf("problem: %s\n", QmSettings::SaveProblem().c_str());
        // _exit does not flush the C streams, so text still in the buffer would be lost without
        // this. The child leaves with 0 when the save failed, as it should here.
        std::fflush(stdout);
        ::_exit(saved ? 1 : 0);
    }
    ::close(lines[1]);
    std::string said;
    char buffer[512];
    // Reads until every write end is closed, which is why the parent closes its own first. Reading
    // before waiting also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(lines[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(lines[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The failure came before the old file was touched, so its text is intact.
    EXPECT_EQ(Read(), "fov=60\n");
    std::istringstream out(said);
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "Settings: cannot write " + path);
    // The reason and the way out, and the same for the menu to show.
    std::getline(out, line);
    EXPECT_EQ(line, "Settings: " + path + ": File too large; the changes last only until the game "
                    "ends. Set QM_CONFIG to a file in a folder that can be written");
    std::getline(out, line);
    // SaveProblem gives the path and the reason without the log's prefix and advice.
    EXPECT_EQ(line, "problem: " + path + ": File too large");
}

// The kill comes at an uncontrolled moment, so this is repeated for 20 rounds. The file must hold
// one of two known texts in full, whatever the save was doing.
TEST_F(Settings, KilledDuringSavesLeavesOldOrNewFile) {
    Values& v = QmSettings::Get();
    const std::string old_text = QmSettings::Format(v);
    Write(old_text);
    v.fov.store(77);
    const std::string new_text = QmSettings::Format(v);
    // The second text was made with 77; this returns the record to the value of the file as
    // written.
    v.fov.store(43);
    for (int round = 0; round < 20; ++round) {
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // Every save changes the file between the two texts; a byte on
            // the pipe follows each finished save.
            ::close(done[0]);
            for (int i = 1;; ++i) {
                // The file starts with 43 and the first save writes 77, so each save really
                // changes the text.
                QmSettings::Get().fov.store(i % 2 != 0 ? 77 : 43);
                QmSettings::Save();
                const char one = 1;
                if (::write(done[1], &one, 1) != 1) {
                    ::_exit(3);
                }
            }
        }
        ::close(done[1]);
        // Let a growing number of saves finish, so the kill lands in a later
        // one at a different point each round.
        int finished = 0;
        char byte = 0;
        // Waits for 1, 4, 7 and so on up to 58 finished saves. If the child ends early, read
        // returns 0, because the parent has closed its own write end, and the count falls short.
        while (finished < 1 + round * 3 && ::read(done[0], &byte, 1) == 1) {
            ++finished;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(done[0]);
        EXPECT_EQ(finished, 1 + round * 3);
        const std::string now = Read();
        // An empty or partly written file equals neither text.
        EXPECT_TRUE(now == old_text || now == new_text) << round << ":\n" << now;
    }
}

// The names in the folder other than the settings file.
std::vector<std::string> OthersIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename() != "qmport.ini") {
            names.push_back(entry.path().filename().string());
        }
    }
    // A folder is listed in no fixed order, and callers compare whole lists, so the names are
    // sorted here.
    std::sort(names.begin(), names.end());
    return names;
}

// A save killed at each step of its write leaves the old file or the new
// one; the steps before the move leave its temporary file, which the next
// save removes, and so does the next start's reading of the settings. Names
// that are not this writer's temporaries of this file stay.
TEST_F(Settings, ASaveKilledAtEachStepLeavesATemporaryTheNextSaveOrStartRemoves) {
    using Platform::ReplaceStep;
    struct Case {
        const char* what;
        ReplaceStep step;
        // Tells whether the step lies after the move. From there on the new text is in place and
        // no temporary is left.
        bool moved;
    };
    const Case cases[] = {
        {"created", ReplaceStep::Created, false},
        {"filled", ReplaceStep::Filled, false},
        {"flushed", ReplaceStep::Flushed, false},
        {"moved", ReplaceStep::Moved, true},
        {"folder flushed", ReplaceStep::FolderFlushed, true},
    };
    // A temporary's name is the file's name, ".tmp" and six letters or digits. The short, long and
    // hyphenated names break that pattern; the last two fit it and must be spared because they are
    // not regular files.
    const std::vector<std::string> strangers = {
        "other.ini.tmpAbC123",   // another file's temporary
        "qmport.ini.tmp",        // not a name the writer makes
        "qmport.ini.tmpAbC12",
        "qmport.ini.tmpAbC1234",
        "qmport.ini.tmpAb-123",
        "qmport.ini.tmpFOLDER",  // a folder
        "qmport.ini.tmpL1NK00",  // a link to a file of the user's
    };
    // Static, so the probe below can read it without a capture.
    static ReplaceStep die_at;
    Values& v = QmSettings::Get();
    v.fov.store(61);
    const std::string old_text = QmSettings::Format(v);
    v.fov.store(77);
    const std::string new_text = QmSettings::Format(v);
    // Runs each step twice, since both the next save and the next start have to clear up.
    for (const bool by_start : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (by_start ? ", then a start" : ", then a save"));
            std::system(("rm -rf " + dir + "/*").c_str());
            Write(old_text);
            for (const std::string& name : strangers) {
                if (name.ends_with("FOLDER")) {
                    std::filesystem::create_directory(dir + "/" + name);
                } else if (name.ends_with("L1NK00")) {
                    // The link points at a real file, so clearing up that followed links would be
                    // seen in the content of that file.
                    std::ofstream(dir + "/kept") << "the user's\n";
                    std::filesystem::create_symlink(dir + "/kept", dir + "/" + name);
                } else {
                    std::ofstream(dir + "/" + name) << "not ours\n";
                }
            }
            std::vector<std::string> expected = strangers;
            // The link's target is one more name that has to stay. The list is sorted to match
            // what OthersIn returns.
            expected.push_back("kept");
            std::sort(expected.begin(), expected.end());
            // Set before the fork, so the child inherits the step at which to die.
            die_at = c.step;
            v.fov.store(77);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Installed in the child only. The parent's own save and load further down run
                // without it.
                Platform::SetReplaceProbe([](ReplaceStep step) {
                    if (step == die_at) {
                        ::kill(::getpid(), SIGKILL);
                    }
                });
                QmSettings::Save();
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // If the probe did not fire at the step, the child would leave by itself with 0 and
            // the rest of the case would prove nothing.
            ASSERT_TRUE(WIFSIGNALED(status)) << "the save went past its step";
            EXPECT_EQ(Read(), c.moved ? new_text : old_text);
            // Whatever is in the folder beyond the expected names is the killed save's own
            // temporary.
            std::vector<std::string> left;
            for (const std::string& name : OthersIn(dir)) {
                if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
                    left.push_back(name);
                }
            }
            ASSERT_EQ(left.size(), c.moved ? 0u : 1u);
            if (!c.moved) {
                // "qmport.ini.tmp" has 14 characters and the random part 6, which makes 20.
                EXPECT_TRUE(left[0].starts_with("qmport.ini.tmp") && left[0].size() == 20) << left[0];
            }
            // Together with the list above this shows that no stranger has gone: a lost name would
            // make the total too small.
            EXPECT_EQ(OthersIn(dir).size(), expected.size() + left.size());

            if (by_start) {
                QmSettings::Load();
                // The start must read a usable file as well as clear up: 61 from the old text or
                // 77 from the new one.
                EXPECT_EQ(QmSettings::Get().fov.load(), c.moved ? 77 : 61);
            } else {
                v.fov.store(43);
                ASSERT_TRUE(QmSettings::Save());
            }
            EXPECT_EQ(OthersIn(dir), expected) << "only the killed save's temporary went";
            std::ifstream kept(dir + "/kept");
            std::string line;
            std::getline(kept, line);
            EXPECT_EQ(line, "the user's");
        }
    }
}

// The temporary of a save still at work, in another process or in another
// thread of this one, is not taken for a killed save's: a save or a start
// beside it leaves it, and the save beside it ends with its own text.
TEST_F(Settings, ASaveAtWorkKeepsItsTemporaryBesideAnotherSaveOrStart) {
    using Platform::ReplaceStep;
    Values& v = QmSettings::Get();
    v.fov.store(61);
    Write(QmSettings::Format(v));
    static int held[2];
    static int go[2];
    static std::atomic<std::thread::id> paused_thread;
    const auto pause_when_filled = [](ReplaceStep step) {
        // Only the marked thread stops. Saves by other threads pass through the probe, so they
        // cannot hang on the pipe.
        if (step == ReplaceStep::Filled && std::this_thread::get_id() == paused_thread.load()) {
            const char one = 1;
            char byte = 0;
            // Blocks inside the save, with its temporary filled but not yet moved, until the test
            // sends a byte.
            if (::write(held[1], &one, 1) != 1 || ::read(go[0], &byte, 1) != 1) {
                ::_exit(3);
            }
        }
    };
    // Nothing else is put in this folder, so each name besides the settings file is a temporary.
    const auto temporaries = [&] { return OthersIn(dir).size(); };

    // Another process: paused after filling its temporary.
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(go), 0);
    v.fov.store(70);
    // Made before the fork from the same record the child saves, so it is what the child must
    // write.
    const std::string child_text = QmSettings::Format(v);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child works on its own copy of memory, so neither this mark nor the probe reaches
        // the parent.
        paused_thread = std::this_thread::get_id();
        Platform::SetReplaceProbe(pause_when_filled);
        ::_exit(QmSettings::Save() ? 0 : 1);
    }
    char byte = 0;
    // Returns once the child is paused, so the temporary is known to exist when it is counted.
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    EXPECT_EQ(temporaries(), 1u);
    v.fov.store(50);
    // This save finishes while the other is paused. It must leave the other's temporary alone and
    // still put its own text, with 50, in place.
    ASSERT_TRUE(QmSettings::Save());
    QmSettings::Load();
    EXPECT_EQ(QmSettings::Get().fov.load(), 50);
    EXPECT_EQ(temporaries(), 1u) << "the live save's temporary was removed";
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save beside the others failed";
    // The paused save moves its file last, so its 70 replaces the 50 saved meanwhile.
    EXPECT_EQ(Read(), child_text);
    EXPECT_EQ(temporaries(), 0u);

    // Another thread of this process.
    Platform::SetReplaceProbe(pause_when_filled);
    v.fov.store(80);
    const std::string thread_text = QmSettings::Format(v);
    // The thread marks itself before saving, so the probe holds this save and no other.
    std::thread saver([&] {
        paused_thread = std::this_thread::get_id();
        EXPECT_TRUE(QmSettings::Save());
    });
    ASSERT_EQ(::read(held[0], &byte, 1), 1);
    EXPECT_EQ(temporaries(), 1u);
    // Load puts the file's values back into the shared record while the save is paused. The save
    // had already filled its temporary, so the text with 80 is still what arrives.
    QmSettings::Load();
    EXPECT_EQ(temporaries(), 1u) << "the live save's temporary was removed";
    // Asks for the clean-up directly: a temporary of a live thread in this very process does not
    // count as stale either.
    EXPECT_EQ(Platform::RemoveStaleTemporaries(path), 0);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    saver.join();
    // The probe is shared by the whole process and is removed after the thread has ended, so later
    // tests are not held by it.
    Platform::SetReplaceProbe(nullptr);
    paused_thread = std::thread::id{};
    EXPECT_EQ(Read(), thread_text);
    EXPECT_EQ(temporaries(), 0u);
    for (int fd : {held[0], held[1], go[0], go[1]}) {
        ::close(fd);
    }
}

TEST_F(Settings, ConcurrentSavesLeaveAWholeFile) {
    // Puts a whole file in place before the reader starts, which would otherwise read a missing
    // file as an empty text.
    Write(QmSettings::Format(QmSettings::Get()));
    std::atomic<bool> saving{true};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    // A reader beside the savers only ever sees a whole file.
    std::thread reader([&] {
        // Also demands one read at least, so the test cannot pass without having looked.
        while (saving.load() || reads.load() == 0) {
            const std::string text = Read();
            Values read;
            QmSettings::Parse(read, text, "saved");
            // Format writes every key, so a text that is cut short or mixed does not come back
            // equal after being read and written again.
            if (QmSettings::Format(read) != text) {
                ++torn;
            }
            ++reads;
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                // Values run from 30 to 69 (t = 3, i = 9), inside fov's range of 30 to 90, so the
                // parser does not alter them. The record is shared, so a save may write another
                // thread's value; hence only wholeness is checked, not which number won.
                QmSettings::Get().fov.store(30 + t * 10 + i % 10);
                QmSettings::Save();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Cleared only after every saver has finished, so the reader runs beside all of the saves.
    saving.store(false);
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    Values read;
    const std::string text = Read();
    QmSettings::Parse(read, text, "saved");
    EXPECT_EQ(QmSettings::Format(read), text);
    // No temporary file is left behind.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        ++entries;
    }
    // The settings file alone is left in the folder.
    EXPECT_EQ(entries, 1);
}

} // namespace
