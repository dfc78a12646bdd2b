// qm-runner on the synthetic boot file, and the game's own site table, whose
// rows without known bytes never match.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_features/feature_install.h"
#include "coop_game/synthetic_game.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "model/rules/coop_sites.h"
#include "qmcoop/guest_hooks.h"
#include "qmcoop/qmcoop.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(CoopRunner, StartLinesAndTheSummaryOfTheSyntheticGame) {
    const QmTest::TempDir dir;
    const auto boot = dir / "quillmoor.bin";
    CoopGame::WriteBootFile(boot);
    struct stat file {};
    ASSERT_EQ(::stat(boot.c_str(), &file), 0);
    EXPECT_GT(static_cast<std::uint64_t>(file.st_size), CoopGame::kImageSize);
    // st_blocks counts units of 512 bytes, so the file may take up less than 4 MiB on disk, or
    // 8192 blocks, although its length exceeds the whole image.
    EXPECT_LT(static_cast<std::uint64_t>(file.st_blocks) * 512, 4u << 20) << "the boot file is sparse";
    CoopGame::WriteParamSfo(dir / "app0", "CUSA99901", "01.09");

    QmTest::ProcessOptions options;
    options.set_env["LARKSPUR_QUILLMOOR_REVUZADA_COOP"] = "1";
    // The start line expected below says "FPS preset ?" and "extra patches none", which holds only
    // if the caller's environment does not pass these variables on.
    options.unset_env = {"QM_FPS_PRESET", "QM_PATCHES", "QM_PATCHES_FILE"};
    // The install runs in a process of its own, so its state does not reach the other tests. The
    // user folder lies in the temporary directory and goes away with it.
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), boot.string(), "--cpu-only", "--app0", (dir / "app0").string(),
         "--user", (dir / "user").string()},
        options);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Run: Revision ziri100-p198")) << run.err;
    EXPECT_TRUE(Contains(run.err, " UTC, build ziri100-p198, FPS preset ?, extra patches none, event files unread"));
    // Every feature with rows whose bytes the game's table does not know lists
    // exactly those rows, once; no other feature is named.
    std::size_t listed_rows = 0;
    std::size_t rows_without_bytes = 0;
    for (const Core::Quillmoor::CoopFeature& feature : Core::Quillmoor::CoopFeatures()) {
        // Collected in table order, because the runner's line is compared as a whole and lists the
        // rows in that order.
        std::vector<std::string> names;
        for (const Core::Quillmoor::CoopSite& row : Core::Quillmoor::CoopSites()) {
            if (row.feature == feature.name && row.original.empty()) {
                names.emplace_back(row.name);
            }
        }
        rows_without_bytes += names.size();
        // The opening parenthesis ends the name, so a feature whose name begins with another
        // feature's name is not taken for it.
        const std::string head = fmt::format("Co-op sites without known bytes: {} (", feature.name);
        if (names.empty()) {
            EXPECT_FALSE(Contains(run.err, head)) << feature.name;
            continue;
        }
        // For a feature with two such rows, a and b, this gives the head followed by "2): a, b"
        // and a line break.
        const std::string line = fmt::format("{}{}): {}\n", head, names.size(), fmt::join(names, ", "));
        // The count catches a line that is printed twice, which the search for its text alone
        // would let through.
        EXPECT_EQ(Count(run.err, head), 1) << feature.name;
        EXPECT_TRUE(Contains(run.err, line)) << line << run.err;
        listed_rows += names.size();
    }
    EXPECT_EQ(listed_rows, rows_without_bytes);
    // The loop above looks only for names in the feature table. Comparing the total number of
    // lines with the number of features that have such rows also catches a line under some other
    // name.
    EXPECT_EQ(Count(run.err, "Co-op sites without known bytes: "),
              static_cast<int>(std::count_if(Core::Quillmoor::CoopFeatures().begin(),
                                             Core::Quillmoor::CoopFeatures().end(),
                                             [](const Core::Quillmoor::CoopFeature& f) {
                                                 return std::any_of(Core::Quillmoor::CoopSites().begin(),
                                                                    Core::Quillmoor::CoopSites().end(),
                                                                    [&](const Core::Quillmoor::CoopSite& r) {
                                                                        return r.feature == f.name &&
                                                                               r.original.empty();
                                                                    });
                                             })));
    // The second core row is the first without bytes: the core stays out
    // without writing anything, and so does every feature behind it.
    EXPECT_TRUE(Contains(run.err, "Co-op features: 0/1 on (skipped: revuzada core [no known bytes (22 rows)])"))
        << run.err;
    // A row without bytes has its own reason in the report and must not show up as a mismatch,
    // which would blame the image for what the table lacks.
    EXPECT_FALSE(Contains(run.err, "signature mismatch"));
    EXPECT_FALSE(Contains(run.err, "patches enabled"));
    EXPECT_FALSE(Contains(run.err, "Failed to install"));
    EXPECT_TRUE(Contains(run.out, "Runtime: guest requested exit(0)")) << run.out;
}

TEST(CoopRunner, AFaultAfterTheInstallLeavesOneCrashReportInTheLogFolder) {
    const QmTest::TempDir dir;
    const auto boot = dir / "quillmoor.bin";
    // The same boot file, but its entry runs a routine that reads from a bad address, so the fault
    // comes once the install is done.
    CoopGame::WriteBootFile(boot, CoopGame::GameSites(), CoopGame::BootEntry::ReadFault);
    CoopGame::WriteParamSfo(dir / "app0", "CUSA99901", "01.09");

    QmTest::ProcessOptions options;
    options.set_env["LARKSPUR_QUILLMOOR_REVUZADA_COOP"] = "1";
    options.unset_env = {"QM_FPS_PRESET", "QM_PATCHES", "QM_PATCHES_FILE", "QM_GPU_USER_DIR"};
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), boot.string(), "--cpu-only", "--app0", (dir / "app0").string(),
         "--user", (dir / "user").string()},
        options);
    // A crash has its own exit code, 3, while the run that ends with the guest's exit(0) returns
    // 0.
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;

    std::vector<std::filesystem::path> reports;
    // Searches the whole temporary directory and not just the log folder, so a second report or
    // one in the wrong place is found as well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("crash-") || name.starts_with("freeze-")) {
            reports.push_back(entry.path());
        }
    }
    // Has to stop the test on failure, since front() below must not be called on an empty vector.
    ASSERT_EQ(reports.size(), 1u) << run.err;
    const std::filesystem::path report = reports.front();
    EXPECT_TRUE(std::regex_match(report.filename().string(), std::regex(R"(crash-\d+\.txt)")));
    EXPECT_EQ(report.parent_path().filename(), "log");
    struct stat file {};
    ASSERT_EQ(::stat(report.c_str(), &file), 0);
    // The mask drops the file type and keeps the permission bits; 0600 lets only the owner read
    // and write the report.
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    std::ifstream in(report);
    std::string first, registers, high_registers, stack, rest;
    std::getline(in, first);
    std::getline(in, registers);
    std::getline(in, high_registers);
    std::getline(in, stack);
    // The report has exactly four lines, so a fifth read must fail; even an empty extra line would
    // make it succeed.
    EXPECT_FALSE(std::getline(in, rest));
    const std::string place = fmt::format("(eboot+{:#x})", CoopGame::kFaultRoutine);
    // The place holds parentheses and a plus sign, which mean something else in a pattern. The
    // replacement puts a backslash before each, so "(eboot+0x10)" becomes "\(eboot\+0x10\)" and is
    // matched literally. The thread's name and the address vary and are matched loosely.
    EXPECT_TRUE(std::regex_match(first, std::regex(R"(crash: exception 0xc0000005 at 0x[0-9a-f]+ )" +
                                                   std::regex_replace(place, std::regex(R"([()+])"), R"(\$&)") +
                                                   R"( thread \S.* \(read from 0x18\))")))
        << first;
    EXPECT_TRUE(std::regex_match(registers, std::regex(R"(rax=0x[0-9a-f]+ rbx=0x[0-9a-f]+ rcx=0x[0-9a-f]+ )"
                                                       R"(rdx=0x[0-9a-f]+ rsi=0x[0-9a-f]+ rdi=0x[0-9a-f]+ )"
                                                       R"(rbp=0x[0-9a-f]+ rsp=0x[0-9a-f]+)")))
        << registers;
    EXPECT_TRUE(std::regex_match(high_registers, std::regex(R"(r8=0x[0-9a-f]+ r9=0x[0-9a-f]+ r10=0x[0-9a-f]+ )"
                                                            R"(r11=0x[0-9a-f]+ r12=0x[0-9a-f]+ r13=0x[0-9a-f]+ )"
                                                            R"(r14=0x[0-9a-f]+ r15=0x[0-9a-f]+)")))
        << high_registers;
    // Only the label is checked, as the stack's contents differ from run to run.
    EXPECT_TRUE(stack.starts_with("stack:")) << stack;
}

TEST(CoopRunner, TheImageBaseIsExported) {
    // -D lists the dynamic symbol table, and --defined-only leaves out symbols the program merely
    // imports. The name looked for is the mangled form of MemoryPatcher::g_eboot_address.
    const QmTest::ProcessResult nm =
        QmTest::RunProcess({"/usr/bin/llvm-nm-14", "-D", "--defined-only", QmTest::BuiltProgram("qm-runner")});
    EXPECT_TRUE(Contains(nm.out, "_ZN13MemoryPatcher15g_eboot_addressE")) << nm.err;
}

TEST(CoopRunner, TheInstallOverTheGamesTableWritesNoHookAndNoPatch) {
    const QmTest::TempDir dir;
    // These tests have no fixture, so each one that installs in this process clears the shared
    // state itself, before and after.
    CoopGame::ClearCoopState();
    CoopGame::WriteParamSfo(dir / "app0", "CUSA99901", "01.09");
    CoopGame::MappedGame game;
    const std::vector<CoopGame::Site> sites = CoopGame::GameSites();
    ::setenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP", "1", 1);
    ::testing::internal::CaptureStderr();
    qmcoop_install(game.image(), CoopGame::kImageSize, game.code_area(), CoopGame::kCodeAreaSize,
                   (dir / "app0").c_str());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
    EXPECT_EQ(Core::PatchModuleUsage(game.base()).value_or(Core::PatchModuleUse{}).hooks, 0u) << log;
    // Compares every site with the bytes the synthetic image was given, so a patch written before
    // the core gave up would show here.
    for (const CoopGame::Site& site : sites) {
        EXPECT_EQ(game.Bytes(site.offset, site.bytes.size()), site.bytes) << site.name;
    }
    EXPECT_FALSE(Core::Quillmoor::Coop::deferred_summon_reload_hook_installed);
    EXPECT_FALSE(Core::Quillmoor::Coop::cross_map_guest_handoff_hook_installed);
    // Summary() returns the text without the line break that the log adds.
    EXPECT_EQ(Core::Quillmoor::Coop::coop_features.Summary(),
              "Co-op features: 0/1 on (skipped: revuzada core [no known bytes (22 rows)])");
    CoopGame::ClearCoopState();
}

TEST(CoopRunner, WithTheGamesTableTheRevivesAreLeftOutForRowsWithoutBytes) {
    // The feature installer itself over the game's table, past the core's own
    // check: the revive features have rows whose bytes the table does not know.
    CoopGame::ClearCoopState();
    CoopGame::MappedGame game;
    const std::vector<CoopGame::Site> sites = CoopGame::GameSites();
    CoopFeatureTest::PrepareImage(game);
    // Set by hand because the core and its world teardown hook are not installed here. Otherwise
    // host death would be skipped for "needs world teardown" before its rows came into question.
    Core::Quillmoor::Coop::world_teardown_hook_installed = true;
    Core::Quillmoor::Coop::party_controller = Core::Quillmoor::PartyController{};
    const std::string log = CoopFeatureTest::InstallFeatures(game);
    for (const char* feature : {"ghost death", "host death"}) {
        // Counts the rows from the table instead of fixing a number, so the expected text follows
        // when bytes become known for some of them.
        const auto rows = std::count_if(Core::Quillmoor::CoopSites().begin(), Core::Quillmoor::CoopSites().end(),
                                        [&](const Core::Quillmoor::CoopSite& row) {
                                            return row.feature == feature && row.original.empty();
                                        });
        // Once a feature has bytes for all its rows this stops the test, which would otherwise
        // expect a reason with 0 rows.
        ASSERT_GT(rows, 0) << feature;
        EXPECT_EQ(CoopFeatureTest::Entry(feature), fmt::format("no known bytes ({} rows)", rows)) << log;
    }
    EXPECT_FALSE(Core::Quillmoor::Coop::ghost_death_revive_hook_installed);
    EXPECT_FALSE(Core::Quillmoor::Coop::host_death_respawn_hook_installed);
    for (const CoopGame::Site& site : sites) {
        if (site.offset == 0x1382354 || site.offset == 0x1381DE0) {
            EXPECT_EQ(game.Bytes(site.offset, site.bytes.size()), site.bytes) << site.name << " is never patched";
        }
    }
    CoopGame::ClearCoopState();
}

TEST(CoopRunner, AHookRowWithoutKnownBytesNeverMatches) {
    // "player state send count" is a hook row of the game's table without bytes.
    const std::vector<std::uint8_t> image(16);
    const auto base = reinterpret_cast<std::uint64_t>(image.data());
    // The row has no bytes to compare, and an empty comparison would succeed on any image. The
    // result must be a mismatch and not "hook failed", which is what a matching row or an offset
    // without a row gives.
    EXPECT_EQ(Core::Quillmoor::Coop::SiteFailure(base, image.size(), 0), "signature mismatch at 0x0");
}

} // namespace
