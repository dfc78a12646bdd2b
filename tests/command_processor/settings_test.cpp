// The command processor under its environment switches, read once per
// process: QM_WORK_RETIRED=0 and QM_COPY_GPU_BUFFERS=1 (set for this program).

#include <future>

#include <gtest/gtest.h>

#include "core/platform/irq_controller.h"
#include "cp_fixture.h"

namespace CpTest {
namespace {

using Platform::InterruptId;
using Platform::IrqController;

TEST(Settings, WithoutTheRetiredTestIdleFollowsThePendingTasks) {
    ASSERT_FALSE(Liverpool::WorkRetiredTest());
    Liverpool lp;
    // The task is done and the pass still runs: idle already.
    PassHold hold(lp);
    hold.Start();
    EXPECT_TRUE(lp.IsGpuIdle());
    hold.Release();
    EXPECT_TRUE(WaitIdle(lp));
}

TEST(Settings, CopiedBuffersAreNotReadFromTheGamesMemory) {
    Liverpool lp;
    Guest mem;
    // The stream waits first, so that the game can overwrite it meanwhile.
    std::vector<u32> dcb = Pm4::Stream()
                               .WaitMemory(mem.Addr(0x200), 3, 1)
                               .WriteData(mem.Addr(0x100), {1})
                               .Dwords();
    lp.SubmitGfx(dcb, {});
    std::fill(dcb.begin(), dcb.end(), 0x40000000u);  // type-1 headers, were it read
    mem.Set<u32>(0x200, 1);
    ASSERT_TRUE(WaitIdle(lp));
    EXPECT_EQ(mem.Get<u32>(0x100), 1u);
}

} // namespace
} // namespace CpTest
