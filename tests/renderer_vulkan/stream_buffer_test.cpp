// Stream buffers on the installed driver: the ring's wrap, its waits for the
// GPU's use of the previous lap (refused without waiting, continued with it),
// device-local rings without a host pointer, and copies that land.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/transfer_test_support.h"

namespace Vulkan {
namespace {

using namespace TransferTest;
using VideoCore::StreamBuffer;

class StreamBuffers : public TransferFixture {};

TEST_F(StreamBuffers, TheRingWrapsAndWaitsOnlyWhenItMay) {
    StreamBuffer ring{*instance, *scheduler, MemoryType::HostUncached, 0x10000};
    if (!ring.IsCoherent()) {
        GTEST_SKIP() << "the offsets below assume coherent memory (no atom rounding)";
    }
    EXPECT_EQ(ring.LastTick(), 0u);
    EXPECT_EQ(ring.Reserve(0x8000).value_or(~0ull), 0u);
    const u64 first_tick = ring.LastTick();
    EXPECT_EQ(first_tick, scheduler->GetMasterSemaphore()->CurrentTick());
    // Alignment 0 leaves the offset; exactly the room left does not wrap.
    EXPECT_EQ(ring.Reserve(0x100, 0).value_or(~0ull), 0x8000u);
    EXPECT_EQ(ring.Reserve(0x7F00, 0).value_or(~0ull), 0x8100u);
    EXPECT_EQ(ring.Offset(), 0x10000u);
    // One byte more wraps to the start, which the open tick still uses.
    EXPECT_FALSE(ring.Reserve(1, 0, false).has_value());
    EXPECT_EQ(ring.Offset(), 0u);
    EXPECT_FALSE(ring.Reserve(1, 0, false).has_value());
    // Waiting allowed: the open tick is submitted and waited for.
    EXPECT_EQ(ring.Reserve(1, 0, true).value_or(~0ull), 0u);
    EXPECT_GE(scheduler->GetMasterSemaphore()->KnownGpuTick(), first_tick);
    // The rest of the lap was waited for with it.
    EXPECT_EQ(ring.Reserve(0xF000, 16, false).value_or(~0ull), 0x10u);
    EXPECT_FALSE(ring.Reserve(0x10001).has_value());  // larger than the ring

    // Copy maps, writes and commits.
    const u32 words[4] = {1, 2, 3, 4};
    const u64 at = ring.Copy(words, sizeof(words), 4);
    EXPECT_EQ(std::memcmp(ring.MappedData().data() + at, words, sizeof(words)), 0);
}

TEST_F(StreamBuffers, ADeviceLocalRingHasOffsetsWithoutPointers) {
    StreamBuffer ring{*instance, *scheduler, MemoryType::DeviceLocal, 0x4000};
    EXPECT_TRUE(ring.MappedData().empty());
    const auto [pointer, offset] = ring.Map(0x100, 0x40);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(offset, 0u);
    ring.Commit();
    EXPECT_EQ(ring.Reserve(0x100, 0x40).value_or(~0ull), 0x100u);
    EXPECT_NE(ring.BufferDeviceAddress(), 0u);
    EXPECT_EQ(VideoCore::BufferTypeName(ring.GetMemoryType()), "DeviceLocal");
    EXPECT_EQ(VideoCore::BufferTypeName(static_cast<MemoryType>(9)), "Invalid");
}

} // namespace
} // namespace Vulkan
