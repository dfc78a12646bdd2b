// The Net library as the game reaches it: a boot file whose program binds
// its libSceNet and libSceNetCtl imports (and one data import) by NID and
// sends itself a UDP datagram on 127.0.0.1.

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

TEST(NetGuest, SendsAndReceivesADatagramThroughBoundImports) {
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}, {"QM_ONLINE", "1"}};
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS"};
    const QmTest::TempDir dir;
    const QmTest::ProcessResult r = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_NET_BOOT, "--cpu-only", "--user", (dir / "user").string()},
        options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok: received the datagram\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ok: http context ended\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("net: all checks passed\n"), std::string::npos) << r.out << r.err;
}

} // namespace
