// The bind helper's hand-off on its own: what the forking thread wrote
// before a fork is what the task reads, and what the task wrote is what the
// joining thread reads after the join, over many rounds, whether the helper
// is spinning or asleep when the fork comes; a helper stopped while asleep
// runs no task. Every hand-off is the helper's own counters, so the program
// also runs under the thread sanitizer.

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/rasterizer/vk_bind_helper.h"
#include "support/test_time.h"

namespace {

using Vulkan::BindHelper;

/// Plain data shared without a lock: the fork and the join order it.
struct Exchange {
    std::array<u64, 16> input{};
    std::array<u64, 16> output{};
    bool on_helper = true;
    u32 runs = 0;

    static void Task(void* argument) {
        auto& self = *static_cast<Exchange*>(argument);
        for (size_t i = 0; i < self.input.size(); ++i) {
            self.output[i] = self.input[i] * 3 + 1;
        }
        self.on_helper = self.on_helper && BindHelper::on_helper;
        ++self.runs;
    }
};

/// Waits (yielding, with a generous deadline) until the helper sleeps.
bool WaitAsleep(const BindHelper& helper) {
    const auto deadline = QmTest::GiveUpTime();
    while (!helper.Sleeping()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(BindHelperHandOff, ForkAndJoinOrderThePlainData) {
    const struct {
        const char* name;
        u32 rounds;
        bool asleep;  ///< fork only once the helper sleeps
    } cases[] = {
        {"back to back", 2000, false},
        {"each fork wakes a sleeping helper", 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange exchange;
        BindHelper helper;
        helper.Start();
        for (u32 round = 0; round < c.rounds; ++round) {
            for (size_t i = 0; i < exchange.input.size(); ++i) {
                exchange.input[i] = u64{round} * 100 + i;
            }
            if (c.asleep) {
                ASSERT_TRUE(WaitAsleep(helper)) << "round " << round;
            }
            helper.Fork(&Exchange::Task, &exchange);
            helper.Join();
            ASSERT_FALSE(helper.Pending());
            for (size_t i = 0; i < exchange.output.size(); ++i) {
                ASSERT_EQ(exchange.output[i], (u64{round} * 100 + i) * 3 + 1)
                    << "round " << round << " word " << i;
            }
            ASSERT_EQ(exchange.runs, round + 1);
        }
        EXPECT_TRUE(exchange.on_helper);
        EXPECT_EQ(helper.Done(), c.rounds);
    }
}

// Stopping a sleeping helper wakes it and it returns without a task; a
// helper stopped twice, or never started, stops at once.
TEST(BindHelperHandOff, StopWakesASleepingHelper) {
    Exchange exchange;
    {
        BindHelper helper;
        helper.Start();
        helper.Fork(&Exchange::Task, &exchange);
        helper.Join();
        ASSERT_TRUE(WaitAsleep(helper));
        helper.Stop();
        EXPECT_FALSE(helper.Enabled());
        helper.Stop();
    }
    EXPECT_EQ(exchange.runs, 1u);
    BindHelper never_started;
    never_started.Stop();
    EXPECT_FALSE(never_started.Enabled());
}

} // namespace
