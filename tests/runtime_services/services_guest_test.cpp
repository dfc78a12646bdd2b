// The services as the game reaches them: boot files whose imports the
// binding chain gives to the services library, run by qm-runner without a
// window, with a temporary user folder and app0.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

QmTest::ProcessResult RunBoot(const char* boot, const QmTest::TempDir& dir) {
    std::filesystem::create_directories(dir / "app0" / "sce_sys");
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS", "QM_USER_NAME", "QM_ONLINE"};
    options.working_dir = dir.path().string();
    return QmTest::RunProcess({QmTest::BuiltProgram("qm-runner"), boot, "--cpu-only", "--app0",
                               (dir / "app0").string(), "--user", (dir / "user").string()},
                              options);
}

TEST(ServicesGuest, QuitToDesktopWithoutAWindowEndsWithCodeZero) {
    const QmTest::TempDir dir;
    const auto r = RunBoot(QM_SERVICES_BOOT, dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Runtime: trophy 5 unlocked\nok: trophy 5\nRuntime: Quit to Desktop\n"), std::string::npos)
        << r.out;
    // Start-up described the game to the network libraries: no npbind.dat.
    EXPECT_NE(r.out.find("Co-op: ?, NP communication id missing\n"), std::string::npos) << r.out;
    std::ifstream log(dir / "user" / "trophies.log");
    std::string line;
    EXPECT_TRUE(std::getline(log, line));
    EXPECT_EQ(line.rfind("5 ", 0), 0u) << line;
}

TEST(ServicesGuest, AnUnknownSystemParameterStopsWith21) {
    const QmTest::TempDir dir;
    const auto r = RunBoot(QM_PARAM6_BOOT, dir);
    EXPECT_EQ(r.exit_code, 21) << r.out << r.err;
    EXPECT_NE(r.err.find("STOP: unsupported system parameter 6\n"), std::string::npos) << r.err;
}

} // namespace
