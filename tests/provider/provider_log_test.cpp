// The provider's log file choice, line format and environment switches.

#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "env_guard.h"
#include "provider_log.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ProviderTest::EnvGuard;

// The tests build the expected name themselves, both to compare it with the resolver's choice and
// to block that name beforehand. The process id keeps parallel test processes apart.
std::string default_name() {
    return "fsr4vk-provider-" + std::to_string(getpid()) + ".log";
}

// lstat describes the entry itself, so a symlink is not mistaken for its target. The mask keeps
// the setuid, setgid and sticky bits in the comparison as well as the permissions.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(ProviderLogTest, SwitchesDecideWhetherThereIsALog) {
    struct Case {
        const char* log;       // FSR4_VK_LOG, null for unset
        const char* log_path;  // FSR4_VK_LOG_PATH, null for unset
        bool logged;
    };
    // Only the exact text "1" switches the log on: "01" and "1 " with a trailing space do not. An
    // empty path alone does not either, but beside "1" it still lets the default name be used.
    const Case cases[] = {
        {nullptr, nullptr, false}, {"true", nullptr, false}, {"01", nullptr, false},
        {"1 ", nullptr, false},    {"0", nullptr, false},    {nullptr, "", false},
        {"1", "", true},  // an empty path counts as unset
    };
    QmTest::TempDir state;
    for (const auto& c : cases) {
        EnvGuard env;
        // Both variables are set or unset in every row, so no row depends on the one before it or
        // on the caller's environment.
        c.log ? env.set("FSR4_VK_LOG", c.log) : env.unset("FSR4_VK_LOG");
        c.log_path ? env.set("FSR4_VK_LOG_PATH", c.log_path) : env.unset("FSR4_VK_LOG_PATH");
        // With no executable folder given, the default log of the last row lands in the temporary
        // state folder.
        const fs::path chosen = fsr4vk::resolve_log_path_in({}, state.path());
        EXPECT_EQ(!chosen.empty(), c.logged) << (c.log ? c.log : "-") << " / "
                                             << (c.log_path ? c.log_path : "-");
    }
}

TEST(ProviderLogTest, ExplicitPathWinsAndIsNotOpenedUntilALineIsWritten) {
    QmTest::TempDir dir;
    EnvGuard env;
    env.set("FSR4_VK_LOG", "1");
    env.set("FSR4_VK_LOG_PATH", (dir / "chosen.log").string());
    // Neither folder exists at this point. The last two checks show that an explicit path leaves
    // both uncreated.
    const fs::path chosen = fsr4vk::resolve_log_path_in(dir / "exe", dir / "state");
    EXPECT_EQ(chosen, dir / "chosen.log");
    EXPECT_FALSE(fs::exists(chosen));
    fsr4vk::append_log_line(chosen, 3, "hello");
    EXPECT_TRUE(fs::exists(chosen));
    EXPECT_FALSE(fs::exists(dir / "exe"));
    EXPECT_FALSE(fs::exists(dir / "state"));
}

TEST(ProviderLogTest, DefaultLogGoesBesideTheExecutable) {
    EnvGuard env;
    env.set("FSR4_VK_LOG", "1");
    env.unset("FSR4_VK_LOG_PATH");
    const fs::path folder = fsr4vk::executable_folder();
    ASSERT_FALSE(folder.empty());
    const char* build = std::getenv("QM_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    // Both sides are made canonical because the build path may run through symlinks or hold dots
    // that the executable's own path lacks.
    EXPECT_EQ(fs::weakly_canonical(folder), fs::weakly_canonical(fs::path{build} / "tests" / "bin"));

    const fs::path chosen = fsr4vk::resolve_log_path();
    EXPECT_EQ(chosen, folder / default_name());
    // Unlike an explicit path, the default file exists as soon as it is chosen, before any line is
    // written. It lies in the build tree, so the test removes it itself.
    EXPECT_TRUE(fs::is_regular_file(chosen));
    EXPECT_EQ(mode_of(chosen), 0600u);
    fs::remove(chosen);
}

TEST(ProviderLogTest, UnusableExecutableFolderFallsBackToThePerUserFolder) {
    QmTest::TempDir dir;
    EnvGuard env;
    env.set("FSR4_VK_LOG", "1");
    env.unset("FSR4_VK_LOG_PATH");
    // The folder is missing, then the name is taken by a folder.
    fs::create_directories(dir / "blocked" / default_name());
    for (const fs::path& exe : {dir / "missing", dir / "blocked"}) {
        // Each round gets its own state folder under a parent that does not exist yet, so the
        // resolver has to create several levels and give the last one mode 0700.
        const fs::path state = dir / "state" / exe.filename() / "nested";
        const fs::path chosen = fsr4vk::resolve_log_path_in(exe, state);
        EXPECT_EQ(chosen, state / default_name()) << exe;
        EXPECT_EQ(mode_of(chosen), 0600u);
        EXPECT_EQ(mode_of(state), 0700u);
    }
    // A read-only folder, where permissions bind this user.
    if (geteuid() != 0) {
        fs::create_directories(dir / "readonly");
        fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
        const fs::path state = dir / "state" / "readonly";
        EXPECT_EQ(fsr4vk::resolve_log_path_in(dir / "readonly", state), state / default_name());
        // While the folder lacks write permission, nothing inside it could be deleted, which would
        // hinder the removal of the temporary folder.
        fs::permissions(dir / "readonly", fs::perms::owner_all);
    }
    // Neither works: no log.
    fs::create_directories(dir / "state2" / default_name());
    // The first candidate is missing and the second has a folder in place of the log file. An
    // empty path is the answer that means no log.
    EXPECT_TRUE(fsr4vk::resolve_log_path_in(dir / "missing", dir / "state2").empty());
}

TEST(ProviderLogTest, PlantedSymlinkIsNotFollowed) {
    QmTest::TempDir dir;
    EnvGuard env;
    env.set("FSR4_VK_LOG", "1");
    env.unset("FSR4_VK_LOG_PATH");
    fs::create_directories(dir / "exe");
    QmTest::WriteFile(dir / "victim", "keep");
    // The link carries exactly the name the resolver would pick, so opening it plainly would reach
    // the victim file. The expected result is the fallback folder.
    fs::create_symlink(dir / "victim", dir / "exe" / default_name());
    const fs::path chosen = fsr4vk::resolve_log_path_in(dir / "exe", dir / "state");
    EXPECT_EQ(chosen, dir / "state" / default_name());

    // A link planted after the choice is not followed either.
    fs::remove(chosen);
    // append_log_line receives only a path, so the check made when the path was chosen does not
    // protect the write. It has to refuse the link again itself.
    fs::create_symlink(dir / "victim", chosen);
    fsr4vk::append_log_line(chosen, 1, "line");
    EXPECT_EQ(QmTest::ReadFile(dir / "victim"), "keep");
}

TEST(ProviderLogTest, FileOfAnotherUserIsRefused) {
    // Giving a file to another owner needs root, so an ordinary user skips the test.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs to hand a file to another user";
    }
    QmTest::TempDir dir;
    EnvGuard env;
    env.set("FSR4_VK_LOG", "1");
    env.unset("FSR4_VK_LOG_PATH");
    fs::create_directories(dir / "exe");
    const fs::path planted = dir / "exe" / default_name();
    QmTest::WriteFile(planted, "");
    ASSERT_EQ(chown(planted.c_str(), 12345, 12345), 0);
    const fs::path chosen = fsr4vk::resolve_log_path_in(dir / "exe", dir / "state");
    EXPECT_EQ(chosen, dir / "state" / default_name());
    // The refusal holds for the write as well as for the choice: the line is dropped and the file
    // stays at zero bytes.
    fsr4vk::append_log_line(planted, 1, "line");
    EXPECT_EQ(fs::file_size(planted), 0u);
}

TEST(ProviderLogTest, PerUserFolderFollowsXdgStateHome) {
    EnvGuard env;
    env.set("HOME", "/home/someone");
    env.set("XDG_STATE_HOME", "/var/state/someone");
    EXPECT_EQ(fsr4vk::user_state_folder(), fs::path{"/var/state/someone"});
    env.set("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
    EXPECT_EQ(fsr4vk::user_state_folder(), fs::path{"/home/someone/.local/state"});
    env.unset("XDG_STATE_HOME");
    EXPECT_EQ(fsr4vk::user_state_folder(), fs::path{"/home/someone/.local/state"});
    // With neither variable set there is no folder to derive, and the result is empty instead of a
    // relative path.
    env.unset("HOME");
    EXPECT_TRUE(fsr4vk::user_state_folder().empty());
}

TEST(ProviderLogTest, LinesCarryTimeAndContextAndAreAppended) {
    QmTest::TempDir dir;
    const fs::path log = dir / "provider.log";
    QmTest::WriteFile(log, "earlier\n");
    fsr4vk::append_log_line(log, 1, "context request flags=8");
    // A newline inside the text is written as it is, so one call can fill two lines and only the
    // first has the prefix.
    fsr4vk::append_log_line(log, 0, "two\nlines");
    // An empty path is what the resolver returns for no log, so callers can pass it on without a
    // check.
    fsr4vk::append_log_line({}, 2, "dropped");
    // regex_match has to cover the whole file, so a lost earlier line or a trace of the dropped
    // one fails the test.
    const std::regex expected(
        "earlier\n\\[time_ms=([0-9]+) context=1\\] context request flags=8\n"
        "\\[time_ms=([0-9]+) context=0\\] two\nlines\n");
    std::smatch match;
    const std::string text = QmTest::ReadFile(log);
    ASSERT_TRUE(std::regex_match(text, match, expected)) << text;
    // Equal times are allowed because both lines may fall in the same millisecond.
    EXPECT_LE(std::stoull(match[1]), std::stoull(match[2]));
}

TEST(ProviderLogTest, ConcurrentLinesNeverInterleave) {
    QmTest::TempDir dir;
    const fs::path log = dir / "provider.log";
    const std::string text(300, 'x');
    std::vector<std::thread> threads;
    // Eight threads write 200 lines each, which gives the 1600 counted below. The captured
    // references stay valid because all threads are joined before the locals go.
    for (uint64_t id = 1; id <= 8; ++id) {
        threads.emplace_back([&, id] {
            for (int i = 0; i < 200; ++i) {
                fsr4vk::append_log_line(log, id, text);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::istringstream lines(QmTest::ReadFile(log));
    // The exact run of 300 characters exposes a line that was split or joined with another, and
    // the count exposes one that was lost.
    const std::regex line_shape("\\[time_ms=[0-9]+ context=[1-8]\\] x{300}");
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, line_shape)) << line.substr(0, 80);
        ++count;
    }
    EXPECT_EQ(count, 1600);
}

// The pattern has the form of __DATE__ and __TIME__: a day below ten is padded with a space, as in
// "Jan  5", and the seconds may reach 60 in a leap second.
TEST(ProviderLogTest, SchemaLineNamesTheBuild) {
    EXPECT_TRUE(std::regex_match(
        fsr4vk::schema_line(),
        std::regex("diagnostics_schema=2 provider_build=(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
                   "Nov|Dec) [ 1-3][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << fsr4vk::schema_line();
}

TEST(ProviderLogTest, MotionFormatOverride) {
    // Zero is VK_FORMAT_UNDEFINED and means no override; 78 is the value of
    // VK_FORMAT_R16G16_SNORM.
    EXPECT_EQ(fsr4vk::motion_format_override(nullptr), 0u);
    EXPECT_EQ(fsr4vk::motion_format_override(""), 0u);
    EXPECT_EQ(fsr4vk::motion_format_override("R16G16_SNORM"), 78u);
    // The name is compared exactly, without trimming or case folding. Even the float format is
    // refused, since leaving the variable unset already selects it.
    for (const char* bad : {"r16g16_snorm", " R16G16_SNORM", "R16G16_SNORM ", "R16G16_SFLOAT"}) {
        try {
            fsr4vk::motion_format_override(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(),
                         "FSR4_VK_MOTION_FORMAT must be R16G16_SNORM and must match the original "
                         "VkImage format; unset to keep strict FLOAT input validation");
        }
    }
}

} // namespace
