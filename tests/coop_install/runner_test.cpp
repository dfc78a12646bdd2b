// qm-runner on the synthetic boot file, and the game's own site table, whose
// rows without known bytes never match.

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "coop_game/synthetic_game.h"
#include "emulator/core/quillmoor_site_checks.h"
#include "support/process.h"
#include "support/temp_dir.h"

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
