// A game's draw through its bound import: the boot file's call of
// sceGnmDrawIndexAuto lands in the library, which writes the packet.

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

TEST(DrawGuest, WritesTheDrawThroughTheBoundImport) {
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS"};
    const QmTest::TempDir dir;
    const QmTest::ProcessResult r = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_DRAW_BOOT, "--user", (dir / "user").string()}, options);
    // DrawIndexAuto's opcode 0x2D, 3 indices, auto-index initiator 2, a filler
    // Nop with count 2 and its first body dword 0: 45 + 3 + 2 + 2 + 0.
    EXPECT_EQ(r.exit_code, 52) << r.out << r.err;
    EXPECT_NE(r.out.find("0x00000000c0012d00\n0x0000000000000003\n0x0000000000000002\n"
                         "0x00000000c0021000\n0x0000000000000000\n0x00000000ee000005\n"),
              std::string::npos)
        << r.out;
}

} // namespace
