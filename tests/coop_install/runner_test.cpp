// qm-runner on the synthetic boot file, and the game's own site table, whose
// rows without known bytes never match.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/synthetic_game.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <fmt/format.h>

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(CoopRunner, StartLinesAndTheSummaryOfTheSyntheticGame) {
    const QmTest::TempDir dir;
    const auto boot = dir / "quillmoor.bin";
    CoopGame::WriteBootFile(boot);
    struct stat file {};
    ASSERT_EQ(::stat(boot.c_str(), &file), 0);
    EXPECT_GT(static_cast<std::uint64_t>(file.st_size), CoopGame::kImageSize);
    EXPECT_LT(static_cast<std::uint64_t>(file.st_blocks) * 512, 4u << 20) << "the boot file is sparse";
    CoopGame::WriteParamSfo(dir / "app0", "CUSA99901", "01.09");

    QmTest::ProcessOptions options;
    options.set_env["LARKSPUR_QUILLMOOR_REVUZADA_COOP"] = "1";
    options.unset_env = {"QM_FPS_PRESET", "QM_PATCHES", "QM_PATCHES_FILE"};
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), boot.string(), "--cpu-only", "--app0", (dir / "app0").string(),
         "--user", (dir / "user").string()},
        options);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Run: Revision ziri100-p198")) << run.err;
    EXPECT_TRUE(Contains(run.err, " UTC, build ziri100-p198, FPS preset ?, extra patches none, event files unread"));
    // The game's table does not know the bytes of the second core row.
    EXPECT_TRUE(Contains(run.err, "Quillmoor revuzada core signature mismatch at 0x0 (Beckoning area flag): "
                                  "expected= actual=; no revuzada co-op"));
    EXPECT_TRUE(Contains(run.err, "Co-op features: 0/1 on (skipped: revuzada core [signature mismatch at 0x0])"));
    EXPECT_TRUE(Contains(run.out, "Runtime: guest requested exit(0)")) << run.out;
}

TEST(CoopRunner, AFaultAfterTheInstallLeavesOneCrashReportInTheLogFolder) {
    const QmTest::TempDir dir;
    const auto boot = dir / "quillmoor.bin";
    CoopGame::WriteBootFile(boot, CoopGame::GameSites(), CoopGame::BootEntry::ReadFault);
    CoopGame::WriteParamSfo(dir / "app0", "CUSA99901", "01.09");

    QmTest::ProcessOptions options;
    options.set_env["LARKSPUR_QUILLMOOR_REVUZADA_COOP"] = "1";
    options.unset_env = {"QM_FPS_PRESET", "QM_PATCHES", "QM_PATCHES_FILE", "QM_GPU_USER_DIR"};
    const QmTest::ProcessResult run = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), boot.string(), "--cpu-only", "--app0", (dir / "app0").string(),
         "--user", (dir / "user").string()},
        options);
    EXPECT_EQ(run.exit_code, 3) << run.out << run.err;

    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("crash-") || name.starts_with("freeze-")) {
            reports.push_back(entry.path());
        }
    }
    ASSERT_EQ(reports.size(), 1u) << run.err;
    const std::filesystem::path report = reports.front();
    EXPECT_TRUE(std::regex_match(report.filename().string(), std::regex(R"(crash-\d+\.txt)")));
    EXPECT_EQ(report.parent_path().filename(), "log");
    struct stat file {};
    ASSERT_EQ(::stat(report.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    std::ifstream in(report);
    std::string first, registers, high_registers, stack, rest;
    std::getline(in, first);
    std::getline(in, registers);
    std::getline(in, high_registers);
    std::getline(in, stack);
    EXPECT_FALSE(std::getline(in, rest));
    const std::string place = fmt::format("(eboot+{:#x})", CoopGame::kFaultRoutine);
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
    EXPECT_TRUE(stack.starts_with("stack:")) << stack;
}

TEST(CoopRunner, TheImageBaseIsExported) {
    const QmTest::ProcessResult nm =
        QmTest::RunProcess({"/usr/bin/llvm-nm-14", "-D", "--defined-only", QmTest::BuiltProgram("qm-runner")});
    EXPECT_TRUE(Contains(nm.out, "_ZN13MemoryPatcher15g_eboot_addressE")) << nm.err;
}

TEST(CoopRunner, AHookRowWithoutKnownBytesNeverMatches) {
    // "player state send count" is a hook row of the game's table without bytes.
    const std::vector<std::uint8_t> image(16);
    const auto base = reinterpret_cast<std::uint64_t>(image.data());
    EXPECT_EQ(Core::Quillmoor::Coop::SiteFailure(base, image.size(), 0), "signature mismatch at 0x0");
}

} // namespace
