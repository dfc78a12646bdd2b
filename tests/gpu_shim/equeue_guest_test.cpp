// The event queues as the game reaches them: a boot file whose imports are
// bound through qmgpu_resolve.

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// Runs the event-queue boot file in a separate qm-runner process and judges it by exit code,
// output and log. An exit code of 0 is not enough: stdout must also hold the closing success line
// and no "FAIL", and stderr must show that the queue code really logged.
TEST(EqueueGuest, RunsTheQueueCasesThroughBoundImports) {
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}, {"QM_GPU_LOG", "debug"}};
    options.unset_env = {"QM_STRICT_HANDLES", "ZIRI_DISCORD_STATUS"};
    // Lives until the test ends, so the child's user directory exists for its whole run.
    const QmTest::TempDir dir;
    const QmTest::ProcessResult r =
        QmTest::RunProcess({QmTest::BuiltProgram("qm-runner"), QM_EQUEUE_BOOT, "--cpu-only", "--user",
                            (dir / "user").string()},
                           options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("event queues: all checks passed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("> equeue.cpp:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Timer cancelled"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GPU [Kernel.Event] <Info> equeue_functions.cpp:"), std::string::npos);
}

} // namespace
