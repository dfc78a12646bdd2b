#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gpu/shim/settings/qm_settings.h"

namespace {

using Values = QmSettings::Values;

const char* const kEnv[] = {"QM_CONFIG", "QM_FPS", "QM_FPS_LIMIT", "QM_UPSCALER",
                            "QM_SHARED_GRAPHICS_CONFIG", "QM_FSR411_BACKEND",
                            "QM_FSR411_NATIVE", "QM_OBJECT_MOTION_CACHE", "QM_RENDER_RES"};

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kEnv) {
            ::unsetenv(name);
        }
        char folder[] = "/tmp/qm-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
        path = dir + "/qmport.ini";
        ::setenv("QM_CONFIG", path.c_str(), 1);
        QmSettings::Reset(QmSettings::Get());
    }
    void TearDown() override {
        std::system(("rm -rf " + dir).c_str());
        for (const char* name : kEnv) {
            ::unsetenv(name);
        }
        QmSettings::Reset(QmSettings::Get());
    }
    void Write(const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string Read() {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string dir;
    std::string path;
};

struct SetCase {
    const char* key;
    const char* value;
    const char* field;  // printed by Format as "field=..."
    const char* expect; // the line Format then writes
};

std::string LineOf(const Values& v, const std::string& key) {
    std::istringstream text(QmSettings::Format(v));
    std::string line;
    while (std::getline(text, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            return line;
        }
    }
    return "<none>";
}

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
    };
    for (const SetCase& c : cases) {
        Values v;
        QmSettings::Set(v, c.key, c.value);
        EXPECT_EQ(LineOf(v, c.field), c.expect) << c.key << "=" << c.value;
    }
}

TEST(SettingsSet, ReportsWhatItIgnored) {
    Values v;
    EXPECT_EQ(QmSettings::Set(v, "no_such_key", "1"), QmSettings::SetResult::UnknownKey);
    EXPECT_EQ(QmSettings::Set(v, "upscaler", "fsr9"), QmSettings::SetResult::UnknownValue);
    EXPECT_EQ(QmSettings::Set(v, "sharpness", "nan"), QmSettings::SetResult::UnknownValue);
    EXPECT_EQ(QmSettings::Set(v, "fov", "60"), QmSettings::SetResult::Applied);
}

TEST(SettingsParse, OverlongLineIsIgnoredWhole) {
    Values v;
    // Without the rule, the tail after 255 characters would read as "fov=60".
    const std::string line = "# " + std::string(253, 'x') + "fov=60\r\nfov=50\r\n";
    ::testing::internal::CaptureStdout();
    QmSettings::Parse(v, line, "test.ini");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(v.fov.load(), 50);
    EXPECT_NE(out.find("Settings: test.ini:1: line longer than 255"), std::string::npos) << out;
}

TEST(SettingsParse, EachIgnoredLineIsLoggedWithItsNumber) {
    Values v;
    ::testing::internal::CaptureStdout();
    QmSettings::Parse(v, "# comment\n\nno equals\nbogus=1\nupscaler=xyz\r\nfov=44 \t\r\n",
                      "f.ini");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Settings: f.ini:3: line without \"=\" ignored\n"
                   "Settings: f.ini:4: unknown key \"bogus\" ignored\n"
                   "Settings: f.ini:5: unusable value for \"upscaler\" ignored\n");
    EXPECT_EQ(v.fov.load(), 44);
    EXPECT_EQ(v.upscaler.load(), 1);
}

TEST_F(Settings, EnvironmentAndFilePrecedence) {
    Write("fps_mode=uncap\nupscaler=fsr4\nfsr41_version=fsr412\n");
    ::setenv("QM_FPS", "60", 1);
    ::setenv("QM_UPSCALER", "bogus", 1);
    ::testing::internal::CaptureStdout();
    QmSettings::Load();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Settings: " + path + "\n");
    const Values& v = QmSettings::Get();
    EXPECT_EQ(v.fps_mode.load(), 3);
    EXPECT_EQ(v.upscaler.load(), 0);
    EXPECT_EQ(v.startup_upscaler.load(), 0);
}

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
    QmSettings::Load();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(QmSettings::Get().fsr411_backend.load(), 1);
    EXPECT_EQ(QmSettings::Get().fsr411_backend_active.load(), 1);
}

TEST_F(Settings, ResolutionRestart) {
    struct Case {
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
        if (c.fixed) {
            ::setenv("QM_RENDER_RES", "1280x720", 1);
        } else {
            ::unsetenv("QM_RENDER_RES");
        }
        v.startup_output_res.store(c.from);
        v.output_res.store(c.to);
        EXPECT_EQ(QmSettings::ResolutionNeedsRestart(), c.restart) << c.from << "->" << c.to;
    }
    QmSettings::Reset(QmSettings::Get());
    Values& v = QmSettings::Get();
    ::setenv("QM_RENDER_RES", "", 1);
    v.preset.store(2);
    EXPECT_FALSE(QmSettings::ResolutionNeedsRestart());
    EXPECT_EQ(QmSettings::RenderPreset(), 2);
    ::setenv("QM_RENDER_RES", "1280x720", 1);
    EXPECT_TRUE(QmSettings::ResolutionNeedsRestart());
    EXPECT_EQ(QmSettings::RenderPreset(), 0);
    v.preset.store(0);
    v.upscaler.store(4);
    EXPECT_TRUE(QmSettings::ResolutionNeedsRestart());
    v.upscaler.store(2);
    EXPECT_FALSE(QmSettings::ResolutionNeedsRestart());
    // Wide output: moving the HUD needs a restart even without a fixed size.
    ::unsetenv("QM_RENDER_RES");
    v.output_res.store(4);
    v.startup_output_res.store(4);
    v.hud_position.store(50);
    EXPECT_TRUE(QmSettings::ResolutionNeedsRestart());
}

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
        v.object_motion_cache.store(c.cache);
        v.startup_object_motion_cache.store(c.startup_cache);
        v.upscaler.store(c.upscaler);
        v.object_motion.store(c.motion);
        EXPECT_EQ(QmSettings::FsrSettingsNeedRestart(), c.restart) << c.upscaler;
    }
}

TEST_F(Settings, ConfigureCallsPrintAndFallBack) {
    Values& v = QmSettings::Get();
    v.upscaler.store(3);
    ::testing::internal::CaptureStdout();
    QmSettings::ConfigureUpscalerSupport(true, false, "no cooperative matrix");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Upscaler: fsr411 unavailable: no cooperative matrix; falling back to FSR 3.1 "
              "before the first frame\n");
    EXPECT_EQ(v.upscaler.load(), 1);
    EXPECT_STREQ(v.upscaler_fallback_note.load(), "no cooperative matrix; using FSR 3.1");
    EXPECT_STREQ(v.fsr411_problem.load(), "no cooperative matrix");

    v.upscaler.store(2);
    ::testing::internal::CaptureStdout();
    QmSettings::ConfigureUpscalerSupport(false, true, "ignored");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Upscaler: fsr4 unavailable: GPU/driver does not support the selected FSR 4 "
              "shaders; falling back to FSR 3.1 before the first frame\n");
    EXPECT_EQ(v.fsr411_problem.load(), nullptr);

    v.upscaler.store(5);
    ::testing::internal::CaptureStdout();
    QmSettings::ConfigureDlssSupport(false, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Upscaler: DLSS unavailable (qmport_dlss.dll or nvngx_dlss.dll missing); falling "
              "back to FSR 3.1\n");
    EXPECT_EQ(v.upscaler.load(), 1);
    EXPECT_EQ(v.dlss_problem.load(), nullptr);
}

TEST_F(Settings, FrameGenerationFailures) {
    Values& v = QmSettings::Get();
    v.frame_gen.store(3);
    QmSettings::FrameGenFailure(3, "device lost");
    EXPECT_EQ(v.fg_fallback.load(), 1);
    EXPECT_EQ(v.fg_failed_kind.load(), 3);
    EXPECT_EQ(v.frame_gen.load(), 3);
    EXPECT_STREQ(v.mlfg401_problem.load(), "device lost");
    EXPECT_STREQ(v.fg_failure_text.load(), "ML-FG failed; FSR 3.1 FG active.");

    QmSettings::FrameGenFailure(1, nullptr);
    EXPECT_EQ(v.fg_fallback.load(), 0);
    EXPECT_STREQ(v.fg_failure_text.load(), "Frame generation unavailable; FG off.");

    QmSettings::SelectFrameGen(2);
    EXPECT_EQ(v.fg_fallback.load(), -1);
    EXPECT_EQ(v.fg_failure_text.load(), nullptr);
    QmSettings::FrameGenFailure(2, nullptr);
    EXPECT_EQ(v.frame_gen.load(), 1);
    EXPECT_STREQ(v.fg_failure_text.load(), "Frame generation failed.");
}

TEST_F(Settings, GoldenRoundTrip) {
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
    if (std::getenv("QM_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(source + "/tests/settings/data/saved.ini", std::ios::binary) << first;
    }
    EXPECT_EQ(first, expect.str());
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 65);
    QmSettings::Reset(QmSettings::Get());
    ::testing::internal::CaptureStdout();
    QmSettings::Load();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(QmSettings::Save());
    EXPECT_EQ(Read(), first);
}

TEST_F(Settings, SaveReplacesAPlantedLinkInsteadOfFollowingIt) {
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep me\n";
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(QmSettings::Save());
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    std::ifstream kept(victim);
    std::string line;
    std::getline(kept, line);
    EXPECT_EQ(line, "keep me");
}

TEST_F(Settings, FailedWriteKeepsTheOldFile) {
    Write("fov=60\n");
    const pid_t child = ::fork();
    if (child == 0) {
        // Writes past 64 bytes fail with EFBIG: the new text cannot be written.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::freopen((dir + "/out").c_str(), "w", stdout);
        ::_exit(QmSettings::Save() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(), "fov=60\n");
    std::ifstream out(dir + "/out");
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "Settings: cannot write " + path);
}

TEST_F(Settings, KilledDuringSavesLeavesOldOrNewFile) {
    const std::string old_text = QmSettings::Format(QmSettings::Get());
    Write(old_text);
    QmSettings::Get().fov.store(77);
    const std::string new_text = QmSettings::Format(QmSettings::Get());
    for (int round = 0; round < 20; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (;;) {
                QmSettings::Save();
            }
        }
        ::usleep(1000 + 500 * round);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = Read();
        EXPECT_TRUE(now == old_text || now == new_text) << round;
    }
}

TEST_F(Settings, ConcurrentSavesLeaveAWholeFile) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                QmSettings::Get().fov.store(30 + t * 10 + i % 10);
                QmSettings::Save();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    Values read;
    const std::string text = Read();
    QmSettings::Parse(read, text, "saved");
    EXPECT_EQ(QmSettings::Format(read), text);
}

} // namespace
