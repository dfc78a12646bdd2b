// The master timeline semaphore, the command pool and the descriptor heap on
// the installed driver. The GPU's progress is played by signalling the
// timeline from the host; the wrapped dispatcher counts the device calls and
// plays failures.

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/recorded_calls.h"
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"
#include "video_core/renderer_vulkan/device/vk_semaphore.h"

namespace Vulkan {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using D = vk::DispatchLoaderDynamic;
using RecordedCalls::Hook;

class Timeline : public DeviceTest::DeviceFixture {
protected:
    /// The GPU reaching the value, played from the host.
    void Reach(const Semaphore& semaphore, u64 value) {
        ASSERT_EQ(device.signalSemaphore({semaphore.Handle(), value}), vk::Result::eSuccess);
    }
};

TEST_F(Timeline, StartsAtTickOneAndKnownTicksNeedNoDeviceCall) {
    Semaphore semaphore{*instance};
    EXPECT_EQ(semaphore.KnownGpuTick(), 0u);
    EXPECT_EQ(semaphore.CurrentTick(), 1u);
    EXPECT_EQ(semaphore.NextTick(), 1u);
    EXPECT_EQ(semaphore.CurrentTick(), 2u);

    RecordedCalls::Scope calls;
    semaphore.Wait(0);
    EXPECT_EQ(calls.Calls().size(), 0u);
    Reach(semaphore, 3);
    semaphore.Refresh();
    EXPECT_EQ(semaphore.KnownGpuTick(), 3u);
    calls.Clear();
    for (const u64 tick : {0u, 2u, 3u}) {
        semaphore.Wait(tick);
    }
    EXPECT_EQ(calls.Calls().size(), 0u);

    // A reading below what is known (another thread stored a newer value first).
    Hook<&D::vkGetSemaphoreCounterValue>::replacement = [](VkDevice, VkSemaphore, uint64_t* value) {
        *value = 1;
        return VK_SUCCESS;
    };
    semaphore.Refresh();
    EXPECT_EQ(semaphore.KnownGpuTick(), 3u);
}

TEST_F(Timeline, ConcurrentRefreshesEndWithTheLargestValue) {
    Semaphore semaphore{*instance};
    constexpr u64 LAST = 300;
    std::atomic<bool> regressed{false};
    const auto refresher = [&] {
        u64 seen = 0;
        while (seen < LAST) {
            semaphore.Refresh();
            const u64 now = semaphore.KnownGpuTick();
            regressed = regressed || now < seen;
            seen = now;
        }
    };
    std::thread a{refresher};
    std::thread b{refresher};
    for (u64 value = 1; value <= LAST; ++value) {
        Reach(semaphore, value);
    }
    a.join();
    b.join();
    EXPECT_FALSE(regressed);
    EXPECT_EQ(semaphore.KnownGpuTick(), LAST);
}

TEST_F(Timeline, WaitBlocksUntilTheTickIsReachedAndAStopEndsAStoppableWait) {
    Semaphore semaphore{*instance};
    std::thread signaller{[&] {
        std::this_thread::sleep_for(20ms);
        Reach(semaphore, 5);
    }};
    semaphore.Wait(5);
    EXPECT_GE(semaphore.KnownGpuTick(), 5u);
    signaller.join();

    std::stop_source stop;
    std::thread stopper{[&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    }};
    EXPECT_FALSE(semaphore.Wait(9, stop.get_token()));
    stopper.join();
    EXPECT_EQ(semaphore.KnownGpuTick(), 5u);
    EXPECT_TRUE(semaphore.Wait(4, stop.get_token()));
}

// Every failure of the timeline is fatal with the result's name; a lost
// device is reported before the stop.
TEST_F(Timeline, FailuresStopWithTheirResult) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto lost_read = [&] {
        DeviceTest::StdoutToStderr();
        Semaphore semaphore{*instance};
        RecordedCalls::Scope calls;
        Hook<&D::vkGetSemaphoreCounterValue>::replacement = [](VkDevice, VkSemaphore,
                                                               uint64_t*) {
            return VK_ERROR_DEVICE_LOST;
        };
        semaphore.Refresh();
    };
    EXPECT_EXIT(
        lost_read(),
        ExitedWithCode(23),
        AllOf(HasSubstr("GPU: device lost (reading the GPU tick)"),
              HasSubstr("vk_semaphore.cpp"), HasSubstr("Refresh: Assertion Failed!\n"
                                                       "Failed to get master semaphore value: "
                                                       "ErrorDeviceLost")));
    const auto failed_wait = [&] {
        Semaphore semaphore{*instance};
        RecordedCalls::Scope calls;
        Hook<&D::vkWaitSemaphores>::replacement = [](VkDevice, const VkSemaphoreWaitInfo*,
                                                     uint64_t) {
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        };
        semaphore.Wait(1);
    };
    EXPECT_EXIT(
        failed_wait(),
        ExitedWithCode(23),
        AllOf(HasSubstr("Wait: Assertion Failed!\nFailed to wait for the GPU: ErrorOutOfHostMemory"),
              ::testing::Not(HasSubstr("device lost"))));
    const auto failed_create = [&] {
        RecordedCalls::Scope calls;
        Hook<&D::vkCreateSemaphore>::replacement =
            [](VkDevice, const VkSemaphoreCreateInfo*, const VkAllocationCallbacks*,
               VkSemaphore*) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; };
        Semaphore semaphore{*instance};
    };
    EXPECT_EXIT(
        failed_create(),
        ExitedWithCode(23),
        HasSubstr("Semaphore: Assertion Failed!\n"
                  "Failed to create master semaphore: ErrorOutOfDeviceMemory"));
}

class Pools : public Timeline {};

TEST_F(Pools, CommandPoolGrowsByFourAndReusesBuffersTheGpuFinished) {
    Semaphore semaphore{*instance};
    CommandPool pool{*instance, &semaphore};
    EXPECT_EQ(pool.BufferCount(), 0u);
    std::vector<vk::CommandBuffer> first;
    for (int i = 0; i < 4; ++i) {
        first.push_back(pool.Commit());
        EXPECT_EQ(pool.BufferCount(), 4u);  // the first commit grew the pool to 4
    }
    for (size_t i = 0; i < first.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(first[i], first[j]);
        }
    }
    // Tick 1 is still open: a fifth commit grows the pool to 8.
    const vk::CommandBuffer fifth = pool.Commit();
    EXPECT_EQ(pool.BufferCount(), 8u);
    EXPECT_THAT(first, ::testing::Not(::testing::Contains(fifth)));

    // Buffers 5 to 7 are free (never used); then buffer 0, whose tick (1)
    // equals the GPU tick, is reused without growing.
    semaphore.NextTick();
    Reach(semaphore, 1);
    for (int i = 0; i < 3; ++i) {
        pool.Commit();
    }
    EXPECT_EQ(pool.Commit(), first[0]);
    EXPECT_EQ(semaphore.KnownGpuTick(), 1u);  // refreshed when the known tick freed nothing
    EXPECT_EQ(pool.BufferCount(), 8u);
}

// A command buffer kept open into the next tick (its own tick completed on
// the host with nothing in it) is stamped with that tick: it is not handed
// out again once the tick it was taken at is passed, only once the tick it
// was kept for is.
TEST_F(Pools, AKeptCommandBufferWaitsForTheTickItWasKeptFor) {
    Semaphore semaphore{*instance};
    CommandPool pool{*instance, &semaphore};
    const vk::CommandBuffer kept = pool.Commit();  // at tick 1
    semaphore.NextTick();                           // tick 1 ends with nothing in it
    Reach(semaphore, 1);
    pool.KeepOpen();                                // kept for tick 2
    std::vector<vk::CommandBuffer> others;
    for (int i = 0; i < 7; ++i) {
        others.push_back(pool.Commit());
    }
    EXPECT_THAT(others, ::testing::Not(::testing::Contains(kept)));
    EXPECT_EQ(pool.BufferCount(), 8u);
    // Once tick 2 is reached it comes round again.
    semaphore.NextTick();
    Reach(semaphore, 2);
    std::vector<vk::CommandBuffer> later;
    for (int i = 0; i < 8; ++i) {
        later.push_back(pool.Commit());
    }
    EXPECT_THAT(later, ::testing::Contains(kept));
    EXPECT_EQ(pool.BufferCount(), 8u);
}

// The driver here takes more sets than a pool's maximum, so the wrapped
// dispatcher keeps each pool to its maximum the way the Vulkan rules allow:
// an allocation past it fails with out-of-pool-memory.
struct PoolLimits {
    static inline std::map<VkDescriptorPool, u32> used;
    static inline u32 max_sets = 0;

    static VKAPI_ATTR VkResult VKAPI_CALL Allocate(VkDevice device,
                                                   const VkDescriptorSetAllocateInfo* info,
                                                   VkDescriptorSet* sets) {
        u32& count = used[info->descriptorPool];
        if (count + info->descriptorSetCount > max_sets) {
            return VK_ERROR_OUT_OF_POOL_MEMORY;
        }
        count += info->descriptorSetCount;
        return Hook<&D::vkAllocateDescriptorSets>::original(device, info, sets);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL Reset(VkDevice device, VkDescriptorPool pool,
                                                VkDescriptorPoolResetFlags flags) {
        used[pool] = 0;
        return Hook<&D::vkResetDescriptorPool>::original(device, pool, flags);
    }
    static void Install(u32 sets) {
        used.clear();
        max_sets = sets;
        Hook<&D::vkAllocateDescriptorSets>::replacement = &Allocate;
        Hook<&D::vkResetDescriptorPool>::replacement = &Reset;
    }
};

class Heap : public Timeline {
protected:
    void SetUp() override {
        Timeline::SetUp();
        if (IsSkipped()) {
            return;
        }
        calls.emplace();
        PoolLimits::Install(POOL_SETS);
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eUniformBuffer, 1,
                                                     vk::ShaderStageFlagBits::eCompute};
        for (vk::DescriptorSetLayout& layout : layouts) {
            layout = device.createDescriptorSetLayout({{}, binding}).value;
        }
    }
    void TearDown() override {
        calls.reset();
        for (vk::DescriptorSetLayout layout : layouts) {
            if (layout) {
                device.destroyDescriptorSetLayout(layout);
            }
        }
        Timeline::TearDown();
    }

    /// Two batches fill a pool.
    static constexpr u32 POOL_SETS = 2 * DescriptorHeap::SETS_PER_BATCH;
    const std::array<vk::DescriptorPoolSize, 1> sizes{
        vk::DescriptorPoolSize{vk::DescriptorType::eUniformBuffer, POOL_SETS}};
    std::array<vk::DescriptorSetLayout, 3> layouts{};
    std::optional<RecordedCalls::Scope> calls;
};

TEST_F(Heap, SetsComeThirtyTwoAtATimeAndAnExhaustedPoolIsRetired) {
    Semaphore semaphore{*instance};
    DescriptorHeap heap{*instance, &semaphore, sizes, POOL_SETS};
    const auto [a, b, c] = layouts;

    std::vector<vk::DescriptorSet> sets{heap.Commit(a)};
    EXPECT_EQ(heap.SpareSets(a), 31u);
    for (int i = 0; i < 31; ++i) {
        sets.push_back(heap.Commit(a));
    }
    EXPECT_EQ(heap.SpareSets(a), 0u);
    EXPECT_EQ(calls->Count("vkAllocateDescriptorSets"), 1u);
    std::sort(sets.begin(), sets.end());
    EXPECT_EQ(std::unique(sets.begin(), sets.end()), sets.end());

    heap.Commit(a);  // second batch: the pool is full now
    heap.Commit(b);  // exhausted: retired at the open tick, which the GPU has not reached
    EXPECT_EQ(heap.PendingPools(), 1u);
    EXPECT_EQ(calls->Count("vkCreateDescriptorPool"), 2u);
    EXPECT_EQ(heap.SpareSets(a), 0u);  // spares of the retired pool were dropped
    EXPECT_EQ(heap.SpareSets(b), 31u);
    calls->Clear();
    heap.Commit(a);  // a fresh batch for the layout that had spares
    EXPECT_EQ(calls->Count("vkAllocateDescriptorSets"), 1u);
    EXPECT_EQ(heap.SpareSets(a), 31u);

    // The oldest retired pool still in use: a second exhaustion makes a new pool.
    heap.Commit(c);
    EXPECT_EQ(heap.PendingPools(), 2u);
    EXPECT_EQ(calls->Count("vkCreateDescriptorPool"), 1u);

    // Once the GPU passed the oldest, the next exhaustion resets and reuses it.
    semaphore.NextTick();
    Reach(semaphore, 1);
    semaphore.Refresh();
    calls->Clear();
    for (int i = 0; i < 31; ++i) {
        heap.Commit(c);
    }
    heap.Commit(b);  // fills the current pool
    heap.Commit(a);  // exhausted
    EXPECT_EQ(calls->Count("vkCreateDescriptorPool"), 0u);
    EXPECT_EQ(calls->Count("vkResetDescriptorPool"), 1u);
    EXPECT_EQ(heap.PendingPools(), 2u);
    EXPECT_LE(heap.SpareSets(a), DescriptorHeap::SETS_PER_BATCH);
}

// A pool retired while its tick is still open was never submitted: the heap
// goes without waiting for a tick nothing will signal.
TEST_F(Heap, DestructionWithAPoolRetiredInTheOpenTickReturns) {
    Semaphore semaphore{*instance};
    {
        DescriptorHeap heap{*instance, &semaphore, sizes, POOL_SETS};
        for (u32 i = 0; i < 3 * DescriptorHeap::SETS_PER_BATCH; ++i) {
            heap.Commit(layouts[0]);
        }
        ASSERT_EQ(heap.PendingPools(), 1u);
    }
    EXPECT_EQ(semaphore.KnownGpuTick(), 0u);
}

TEST_F(Heap, AllocationFailuresStopWithTheirResult) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto failed_batch = [&] {
        Semaphore semaphore{*instance};
        DescriptorHeap heap{*instance, &semaphore, sizes, POOL_SETS};
        Hook<&D::vkAllocateDescriptorSets>::replacement =
            [](VkDevice, const VkDescriptorSetAllocateInfo*, VkDescriptorSet*) {
                return VK_ERROR_OUT_OF_DEVICE_MEMORY;
            };
        heap.Commit(layouts[0]);
    };
    EXPECT_EXIT(
        failed_batch(),
        ExitedWithCode(23),
        HasSubstr("Unexpected error during descriptor set allocation: ErrorOutOfDeviceMemory"));
    const auto failed_second_batch = [&] {
        Semaphore semaphore{*instance};
        DescriptorHeap heap{*instance, &semaphore, sizes, POOL_SETS};
        // Exhausted, and the fresh pool fails too.
        Hook<&D::vkAllocateDescriptorSets>::replacement =
            [](VkDevice, const VkDescriptorSetAllocateInfo*, VkDescriptorSet*) {
                return VK_ERROR_OUT_OF_POOL_MEMORY;
            };
        heap.Commit(layouts[0]);
    };
    EXPECT_EXIT(
        failed_second_batch(),
        ExitedWithCode(23),
        HasSubstr("Unexpected error during descriptor set allocation ErrorOutOfPoolMemory"));
}

} // namespace
} // namespace Vulkan
