// The staging pool on the installed driver: which requests come from a ring
// and which get a dedicated buffer, the sizes of dedicated buffers and when
// they are reused, held buffers and their release, trimming by age and keep
// counts, and a release from another thread while a request is in progress.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/recorded_calls.h"
#include "renderer_vulkan/transfer_test_support.h"
#include "video_core/renderer_vulkan/transfers/vk_staging_buffer_pool.h"

namespace Vulkan {
namespace {

using namespace TransferTest;
using ::testing::ExitedWithCode;

constexpr u64 MiB = 1ull << 20;

class StagingPool : public TransferFixture {
protected:
    void TearDown() override {
        pool.reset();
        unsetenv("QM_STAGING_KEEP_MB");
        unsetenv("QM_STAGING_KEEP_VRAM_MB");
        TransferFixture::TearDown();
    }
    StagingBufferPool& MakePool() {
        pool = std::make_unique<StagingBufferPool>(*instance, *scheduler);
        return *pool;
    }
    void Ticks(StagingBufferPool& staging, u64 count) {
        for (u64 i = 0; i < count; ++i) {
            staging.TickFrame();
        }
    }
    std::unique_ptr<StagingBufferPool> pool;
};

TEST(StagingKeep, MegabytesBecomeWholeBlocks) {
    EXPECT_EQ(StagingKeepBlocks(nullptr, 32), 32u);
    EXPECT_EQ(StagingKeepBlocks("512", 32), 32u);
    EXPECT_EQ(StagingKeepBlocks("0", 32), 0u);
    EXPECT_EQ(StagingKeepBlocks("15", 32), 0u);
    EXPECT_EQ(StagingKeepBlocks("16", 2), 1u);
    EXPECT_EQ(StagingKeepBlocks("47MB", 2), 2u);
    EXPECT_EQ(StagingKeepBlocks("many", 32), 0u);
    EXPECT_EQ(StagingKeepBlocks("", 32), 0u);
}

TEST(StagingZeroFill, OnUnlessTheValueStartsWithZero) {
    EXPECT_TRUE(StagingZeroFill(nullptr));
    EXPECT_TRUE(StagingZeroFill("1"));
    EXPECT_TRUE(StagingZeroFill(""));
    EXPECT_FALSE(StagingZeroFill("0"));
    EXPECT_FALSE(StagingZeroFill("00"));
}

TEST_F(StagingPool, RingsUpToOneBlockThenDedicated) {
    // The pool as the program makes it, with its upload block filled.
    const std::string zero_fill = std::getenv("QM_STAGING_ZERO_FILL") ? std::getenv("QM_STAGING_ZERO_FILL") : "";
    unsetenv("QM_STAGING_ZERO_FILL");
    StagingBufferPool& staging = MakePool();
    if (!zero_fill.empty()) {
        setenv("QM_STAGING_ZERO_FILL", zero_fill.c_str(), 1);
    }
    // One upload block to start with: a 1920 x 1080 frame's upload fits.
    EXPECT_EQ(staging.RingBlocks(MemoryType::HostUncached), 1u);
    EXPECT_EQ(staging.KeepBlocks(), 32u);
    EXPECT_EQ(staging.KeepVramBlocks(), 2u);
    // The upload block starts zero-filled.
    const StagingBufferRef small = staging.Request(256, MemoryType::HostUncached, 64);
    ASSERT_NE(small.mapped_data, nullptr);
    EXPECT_EQ(small.mapped_data[0], 0);
    EXPECT_EQ(small.mapped_data[255], 0);
    EXPECT_EQ(small.offset % 64, 0u);

    const StagingBufferRef exact = staging.Request(0x1000000, MemoryType::HostUncached);
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostUncached), 0u);
    EXPECT_EQ(exact.buffer->SizeBytes(), StagingBufferPool::BLOCK_SIZE);
    EXPECT_EQ(exact.offset, 0u);  // a block other than the one the small request used
    EXPECT_NE(exact.buffer, small.buffer);
    EXPECT_EQ(exact.size, 0x1000000u);
    // That block was made for it, and zero-filled too.
    EXPECT_EQ(staging.RingBlocks(MemoryType::HostUncached), 2u);
    ASSERT_NE(exact.mapped_data, nullptr);
    EXPECT_EQ(exact.mapped_data[0], 0);
    EXPECT_EQ(exact.mapped_data[0xFFFFFF], 0);

    const StagingBufferRef over = staging.Request(0x1000001, MemoryType::HostUncached);
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostUncached), 1u);
    EXPECT_EQ(over.offset, 0u);
    EXPECT_EQ(over.buffer->SizeBytes(), 0x1400000u);  // 4 MiB steps above 16 MiB
    EXPECT_EQ(over.size, 0x1000001u);

    // Device-local and read-back rings start empty and grow on demand.
    const StagingBufferRef local = staging.Request(4096, MemoryType::DeviceLocal, 256);
    EXPECT_EQ(local.mapped_data, nullptr);
    EXPECT_EQ(staging.RingBlocks(MemoryType::DeviceLocal), 1u);
    const StagingBufferRef back = staging.Request(4096, MemoryType::HostCached);
    EXPECT_NE(back.mapped_data, nullptr);
    EXPECT_EQ(back.buffer->GetMemoryType(), MemoryType::HostCached);

    EXPECT_EXIT(staging.Request(16, MemoryType::Stream), ExitedWithCode(23),
                "Staging memory of type Stream is not served");
}

TEST_F(StagingPool, DedicatedSizesAndReuse) {
    StagingBufferPool& staging = MakePool();
    const StagingBufferRef first = staging.Request(100000, MemoryType::HostCached, 0, true);
    EXPECT_EQ(first.buffer->SizeBytes(), 131072u);
    staging.FreeDeferred(first);
    // Released in the open tick: not reused before the GPU has passed it.
    const StagingBufferRef busy = staging.Request(120000, MemoryType::HostCached, 0, true);
    EXPECT_NE(busy.buffer, first.buffer);
    staging.FreeDeferred(busy);
    scheduler->Finish();
    const StagingBufferRef reused = staging.Request(120000, MemoryType::HostCached, 0, true);
    EXPECT_EQ(reused.buffer, first.buffer);
    // 131,072 bytes is above both 1.25 x 40,000 and 40,000 rounded (65,536).
    const StagingBufferRef smaller = staging.Request(40000, MemoryType::HostCached, 0, true);
    EXPECT_NE(smaller.buffer, first.buffer);
    EXPECT_NE(smaller.buffer, busy.buffer);
    EXPECT_EQ(smaller.buffer->SizeBytes(), 65536u);

    const StagingBufferRef large = staging.Request(0x1800000, MemoryType::HostUncached);
    EXPECT_EQ(large.buffer->SizeBytes(), 0x1800000u);
    // Without hold it is reusable once the GPU is done with the request's tick.
    scheduler->Finish();
    EXPECT_EQ(staging.Request(0x1700000, MemoryType::HostUncached).buffer, large.buffer);

    // Of two fitting buffers the smaller one serves.
    staging.FreeDeferred(reused);
    staging.FreeDeferred(smaller);
    scheduler->Finish();
    EXPECT_EQ(staging.Request(60000, MemoryType::HostCached, 0, true).buffer, smaller.buffer);
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostCached), 3u);
}

TEST_F(StagingPool, HeldBuffersAndTheirRelease) {
    StagingBufferPool& staging = MakePool();
    // Whatever its size, a held request gets a buffer of its own.
    const StagingBufferRef held = staging.Request(64, MemoryType::HostUncached, 0, true);
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostUncached), 1u);
    EXPECT_EQ(held.buffer->SizeBytes(), 0x10000u);
    scheduler->Finish();
    // Held: a later request does not take it, however long the GPU is done.
    const StagingBufferRef other = staging.Request(64, MemoryType::HostUncached, 0, true);
    EXPECT_NE(other.buffer, held.buffer);
    staging.FreeDeferred(held);
    EXPECT_EXIT(staging.FreeDeferred(held), ExitedWithCode(23),
                "FreeDeferred on an allocation that is not held");
    const StagingBufferRef ring = staging.Request(64, MemoryType::HostUncached);
    EXPECT_EXIT(staging.FreeDeferred(ring), ExitedWithCode(23),
                "FreeDeferred on an allocation that is not held");
}

TEST_F(StagingPool, TrimmingByAgeAndKeepCounts) {
    StagingBufferPool& staging = MakePool();
    // Three device-local blocks: each request fills most of one.
    for (int i = 0; i < 3; ++i) {
        staging.Request(0xC00000, MemoryType::DeviceLocal);
    }
    EXPECT_EQ(staging.RingBlocks(MemoryType::DeviceLocal), 3u);
    const StagingBufferRef idle = staging.Request(0x1000000 + 1, MemoryType::HostCached);
    const StagingBufferRef held = staging.Request(0x2000000, MemoryType::HostCached, 0, true);
    scheduler->Finish();

    Ticks(staging, 599);
    EXPECT_EQ(staging.RingBlocks(MemoryType::DeviceLocal), 3u);
    Ticks(staging, 1);
    EXPECT_EQ(staging.RingBlocks(MemoryType::DeviceLocal), 2u);  // two are kept
    Ticks(staging, 2399);
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostCached), 2u);
    Ticks(staging, 1);  // idle for 3000 frames: the unheld one goes
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostCached), 1u);
    // The upload block stays: 32 blocks are kept.
    Ticks(staging, 100);
    EXPECT_EQ(staging.RingBlocks(MemoryType::HostUncached), 1u);
    EXPECT_EQ(staging.FrameCount(), 3100u);
    staging.FreeDeferred(held);
    (void)idle;
}

// Requests of ever other sizes leave dedicated buffers behind that no later
// request takes: making a new one lets the least recently used idle ones go
// while they hold more than the keep, so the device's memory (as the
// allocator reads the driver's heaps) stays bounded however many sizes come.
// Held buffers and those the GPU may still read stay.
TEST_F(StagingPool, IdleDedicatedBuffersPastTheKeepGoWhenANewOneIsMade) {
    StagingBufferPool& staging = MakePool();
    u64 usage0 = 0;
    u64 budget = 0;
    instance->GetDeviceMemoryStats(usage0, budget);
    const auto used = [&] {
        u64 usage = 0;
        instance->GetDeviceMemoryStats(usage, budget);
        return usage > usage0 ? usage - usage0 : 0;
    };
    const u64 keep = StagingBufferPool::DEDICATED_IDLE_KEEP;
    // Sizes that are whole steps of the pool's rounding, none of which takes
    // another's request.
    u64 most = 0;
    for (const u64 size : {64 * MiB, 96 * MiB, 160 * MiB, 256 * MiB, 384 * MiB, 64 * MiB}) {
        const StagingBufferRef ref = staging.Request(size, MemoryType::HostUncached);
        ASSERT_EQ(ref.buffer->SizeBytes(), size);
        scheduler->Finish();
        most = std::max(most, used());
    }
    // The second 64 MiB request found nothing to reuse: 96, 160 and 256 MiB
    // went (the first 64 MiB before them, for the 384 MiB one).
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostUncached), 2u);
    EXPECT_LE(used(), 448 * MiB);
    EXPECT_LE(most, keep + 384 * MiB);

    const StagingBufferRef held = staging.Request(640 * MiB, MemoryType::HostUncached, 0, true);
    const StagingBufferRef busy = staging.Request(512 * MiB, MemoryType::HostUncached);
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostUncached), 4u) << "448 MiB idle: all kept";
    const StagingBufferRef last = staging.Request(224 * MiB, MemoryType::HostUncached);
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostUncached), 3u)
        << "the held one, the one the GPU may still read and the new one";
    EXPECT_NE(last.buffer, held.buffer);
    EXPECT_NE(last.buffer, busy.buffer);
    EXPECT_LE(used(), (640 + 512 + 224) * MiB);
    staging.FreeDeferred(held);
}

TEST_F(StagingPool, NoKeptBlocksLetsEvenTheLastUploadBlockGo) {
    setenv("QM_STAGING_KEEP_MB", "0", 1);
    setenv("QM_STAGING_KEEP_VRAM_MB", "16", 1);
    StagingBufferPool& staging = MakePool();
    EXPECT_EQ(staging.KeepBlocks(), 0u);
    EXPECT_EQ(staging.KeepVramBlocks(), 1u);
    Ticks(staging, 10);
    const StagingBufferRef used = staging.Request(64, MemoryType::HostUncached);
    scheduler->Finish();
    Ticks(staging, 2990);
    // The one block was used at frame 10: younger than the age limit.
    EXPECT_EQ(staging.RingBlocks(MemoryType::HostUncached), 1u);
    Ticks(staging, 10);
    EXPECT_EQ(staging.RingBlocks(MemoryType::HostUncached), 0u);
    // A later request makes a block again.
    EXPECT_NE(staging.Request(64, MemoryType::HostUncached).mapped_data, nullptr);
    EXPECT_EQ(staging.RingBlocks(MemoryType::HostUncached), 1u);
    (void)used;
}

TEST_F(StagingPool, ABlockTheGpuStillReadsIsKept) {
    setenv("QM_STAGING_KEEP_MB", "0", 1);
    StagingBufferPool& staging = MakePool();
    // Used in the open tick, which the GPU has not passed.
    staging.Request(64, MemoryType::HostUncached);
    Ticks(staging, 3000);
    EXPECT_EQ(staging.RingBlocks(MemoryType::HostUncached), 1u);
    scheduler->Finish();
    staging.TickFrame();
    EXPECT_EQ(staging.RingBlocks(MemoryType::HostUncached), 0u);
}

// A release from the submitting thread waits while the recording thread is
// inside a request: the request below is held where it makes its buffer.
std::atomic<int> creation_stage{0};

VkDeviceAddress VKAPI_PTR HeldAddressQuery(VkDevice device, const VkBufferDeviceAddressInfo* info) {
    creation_stage = 1;
    while (creation_stage.load() != 2) {
        std::this_thread::yield();
    }
    return RecordedCalls::Hook<&vk::DispatchLoaderDynamic::vkGetBufferDeviceAddress>::original(
        device, info);
}

TEST_F(StagingPool, AReleaseWaitsForARequestInProgress) {
    if (!instance->Reported().vk12.bufferDeviceAddress) {
        GTEST_SKIP() << "buffers ask for no device address here";
    }
    StagingBufferPool& staging = MakePool();
    const StagingBufferRef first = staging.Request(0x10000, MemoryType::HostCached, 0, true);
    RecordedCalls::Scope calls;
    RecordedCalls::Hook<&vk::DispatchLoaderDynamic::vkGetBufferDeviceAddress>::replacement =
        &HeldAddressQuery;
    creation_stage = 0;
    StagingBufferRef second;
    std::thread requester(
        [&] { second = staging.Request(0x40000, MemoryType::HostCached, 0, true); });
    while (creation_stage.load() != 1) {
        std::this_thread::yield();
    }
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        staging.FreeDeferred(first);
        released = true;
    });
    // However long it is given, the release cannot pass the request.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(released.load());
    creation_stage = 2;
    requester.join();
    releaser.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(second.buffer->SizeBytes(), 0x40000u);
    staging.FreeDeferred(second);
    EXPECT_EQ(staging.DedicatedBuffers(MemoryType::HostCached), 2u);
}

} // namespace
} // namespace Vulkan
