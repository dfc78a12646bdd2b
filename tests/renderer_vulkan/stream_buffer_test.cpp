// Stream buffers on the installed driver: the ring's wrap, its waits for the
// GPU's use of the previous lap (refused without waiting, continued with it),
// device-local rings without a host pointer, copies that land, rounding on
// non-coherent memory, one watch per scheduler tick, and the debug names.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/transfer_test_support.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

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

// The lavapipe memory is coherent: this ring takes its memory as
// non-coherent with a 64-byte atom, as a discrete device's may be.
class FakedAtomRing : public StreamBuffer {
public:
    FakedAtomRing(const Instance& instance, Scheduler& scheduler, u64 size)
        : StreamBuffer{instance, scheduler, MemoryType::HostUncached, size} {
        coherent = false;
        atom_size = 64;
    }
};

TEST_F(StreamBuffers, NonCoherentRoomsAreRoundedToTheAtom) {
    FakedAtomRing ring{*instance, *scheduler, 0x10000};
    ASSERT_FALSE(ring.MappedData().empty());
    EXPECT_EQ(ring.Reserve(10).value_or(~0ull), 0u);
    EXPECT_EQ(ring.Offset(), 64u) << "10 bytes take one atom";
    // 100 bytes aligned to 48: 128 bytes at a multiple of lcm(48, 64) = 192.
    const auto [pointer, offset] = ring.Map(100, 48);
    EXPECT_EQ(offset, 192u);
    EXPECT_EQ(pointer, ring.MappedData().data() + 192);
    ring.Commit();
    EXPECT_EQ(ring.Offset(), 320u);
    // Alignment 0 becomes the atom.
    EXPECT_EQ(ring.Reserve(1, 0).value_or(~0ull), 320u);
    EXPECT_EQ(ring.Reserve(1, 0).value_or(~0ull), 384u);
}

TEST_F(StreamBuffers, CommitsOfOneTickShareOneWatch) {
    StreamBuffer ring{*instance, *scheduler, MemoryType::HostUncached, 0x10000};
    EXPECT_TRUE(ring.CurrentWatches().empty());
    ring.Map(0x100, 0);
    ring.Commit();
    ring.Map(0x80, 0x40);
    ring.Commit();
    const u64 tick = scheduler->GetMasterSemaphore()->CurrentTick();
    ASSERT_EQ(ring.CurrentWatches().size(), 1u);
    EXPECT_EQ(ring.CurrentWatches()[0].tick, tick);
    EXPECT_EQ(ring.CurrentWatches()[0].upper_bound, ring.Offset()) << "the later offset";
    scheduler->Flush();
    ASSERT_GT(scheduler->GetMasterSemaphore()->CurrentTick(), tick);
    EXPECT_TRUE(ring.Reserve(0x40).has_value());
    ASSERT_EQ(ring.CurrentWatches().size(), 2u);
    EXPECT_EQ(ring.CurrentWatches()[0].upper_bound, 0x180u);
    EXPECT_EQ(ring.CurrentWatches()[1].upper_bound, 0x1C0u);
    EXPECT_EQ(ring.CurrentWatches()[1].tick, ring.LastTick());
}

TEST_F(StreamBuffers, MoreTicksThanWatchEntriesGrowTheList) {
    StreamBuffer ring{*instance, *scheduler, MemoryType::HostUncached, 0x100000};
    for (u64 i = 0; i < 300; ++i) {
        ASSERT_EQ(ring.Reserve(0x10).value_or(~0ull), i * 0x10);
        scheduler->Flush();
    }
    ASSERT_EQ(ring.CurrentWatches().size(), 300u);
    EXPECT_EQ(ring.CurrentWatches()[299].upper_bound, 300u * 0x10);
}

// Records the debug names the program gives its objects, passing each on.
class NameRecorder {
public:
    NameRecorder() {
        auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
        forward = dispatcher.vkSetDebugUtilsObjectNameEXT;
        if (forward != nullptr) {
            dispatcher.vkSetDebugUtilsObjectNameEXT = &Record;
        }
    }
    ~NameRecorder() {
        if (forward != nullptr) {
            VULKAN_HPP_DEFAULT_DISPATCHER.vkSetDebugUtilsObjectNameEXT = forward;
        }
        names.clear();
    }
    bool Active() const { return forward != nullptr && DebugUtilsEnabled(); }

    template <typename Handle>
    static std::string NameOf(Handle handle) {
        const auto found =
            names.find(reinterpret_cast<u64>(static_cast<typename Handle::CType>(handle)));
        return found == names.end() ? std::string{"(none)"} : found->second;
    }

private:
    static VKAPI_ATTR VkResult VKAPI_CALL Record(VkDevice device,
                                                 const VkDebugUtilsObjectNameInfoEXT* info) {
        names[info->objectHandle] = info->pObjectName != nullptr ? info->pObjectName : "";
        return forward(device, info);
    }

    static inline PFN_vkSetDebugUtilsObjectNameEXT forward = nullptr;
    static inline std::map<u64, std::string> names;
};

TEST_F(StreamBuffers, BuffersAndRingsCarryTheirDebugNames) {
    NameRecorder recorder;
    if (!recorder.Active()) {
        GTEST_SKIP() << "the instance has no debug names";
    }
    const Buffer unnamed{*instance, 0x1000, 0x2000, MemoryType::DeviceLocal, {}};
    EXPECT_EQ(NameRecorder::NameOf(unnamed.Handle()), "Buffer 0x1000:0x2000");
    const Buffer named{*instance, 0x1000, 0x2000, MemoryType::HostCached, "Fault buffer"};
    EXPECT_EQ(NameRecorder::NameOf(named.Handle()), "Fault buffer");
    const StreamBuffer ring{*instance, *scheduler, MemoryType::Stream, 0x4000000};
    EXPECT_EQ(NameRecorder::NameOf(ring.Handle()), "StreamBuffer(Stream):0x4000000");
    // The allocations: the given name, or "Buffer" (the ring's too).
    const std::string stats = allocator->BuildStatsString(true);
    EXPECT_NE(stats.find("\"Fault buffer\""), std::string::npos) << stats;
    EXPECT_NE(stats.find("\"Buffer\""), std::string::npos) << stats;
}

} // namespace
} // namespace Vulkan
