// The boot-file program that starts four threads through the console's
// thread functions, run by qm-runner.

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs the guest program in its own process and judges it by exit code and output. The "threads:"
// lines come from the guest's own checks, the "Runtime:" lines from the runtime's bookkeeping, so
// both sides must agree on four threads.
TEST(BootThreads, FourThreadsFindTheirControlBlocksRunTheirKeyDestructorsAndAreJoined) {
    QmTest::ProcessOptions options;
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS"};
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
    // Gives the run a user directory of its own; it has to outlive the process started below.
    const QmTest::TempDir dir;
    const QmTest::ProcessResult r = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-runner"), QM_THREADS_BOOT, "--cpu-only", "--user", (dir / "user").string()},
        options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(Has(r.out, "STOP: first unsupported PS4 import")) << r.out;
    EXPECT_TRUE(Has(r.out, "threads: 4 threads found their own control blocks\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "threads: 4 key destructors ran\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Runtime: guest thread 'worker' created (stack=1048576, prio=700)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Runtime: guest threads created=4, exited=4, joined=4\n")) << r.out;
}

} // namespace
