// DS_APPEND and DS_CONSUME through the rasterizer's dispatch: the counters
// live in the buffer cache's GDS buffer, which the command processor's GDS
// fill sets and its GDS read returns. Two 64-thread groups share one
// counter: every lane gets a slot of its own and the counter moves by the
// number of lanes.

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded_frame.h"
#include "video_core/buffer_cache/buffer_cache.h"

namespace {

// Offsets of the programs in shaded/gds_counters.s.
constexpr u64 kCsAppend = 0x000;
constexpr u64 kCsConsume = 0x100;

constexpr u64 kResults = 0x50000;
constexpr u32 kGroups = 2;
constexpr u32 kLanes = 64 * kGroups;

class GdsCounters : public Vulkan::DeviceTest::ShadedFrame {
protected:
    GdsCounters() : ShadedFrame("QM_GDS_COUNTER_PROGRAMS") {}

    /// Runs the program over kGroups groups with the counters at GDS byte
    /// `base` (the counter itself 16 bytes further) and returns each
    /// thread's slot.
    std::vector<u32> Dispatch(u64 program_offset, u32 base) {
        std::memset(Guest(kResults), 0xFF, kLanes * 4);
        AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
        const u64 program = At(kPrograms + program_offset);
        cs.regs = {};
        cs.regs[0] = 1;
        cs.regs[1] = kGroups;
        cs.regs[2] = 1;
        cs.regs[3] = 1;
        cs.regs[7] = 64;
        cs.regs[8] = 1;
        cs.regs[9] = 1;
        cs.regs[12] = static_cast<u32>(program >> 8);
        cs.regs[13] = static_cast<u32>(program >> 40);
        cs.regs[19] = 5u << 1 | 1u << 7;  // five user-data registers, the group id x
        const u64 results = At(kResults);
        const std::array<u32, 5> user_data{static_cast<u32>(results),
                                           static_cast<u32>(results >> 32), kLanes * 4,
                                           4u << 15 | 4u << 12 | kSelectXyzw, base << 16 | 0xFFFF};
        std::copy(user_data.begin(), user_data.end(), &cs.regs[64]);
        OnGpuThread([&] {
            rasterizer->DispatchDirect();
            Complete();
            rasterizer->GetBufferCache().ReadMemory(results, kLanes * 4, false, true);
            Complete();
        });
        std::vector<u32> slots(kLanes);
        std::memcpy(slots.data(), Guest(kResults), kLanes * 4);
        return slots;
    }

    void SetCounter(u32 address, u32 value) {
        OnGpuThread([&] {
            rasterizer->FillBuffer(address, 4, value, true);
            Complete();
        });
    }

    u32 Counter(u32 address) {
        u32 value = 0;
        OnGpuThread([&] { value = rasterizer->ReadDataFromGds(address); });
        return value;
    }
};

TEST_F(GdsCounters, EveryLaneTakesASlotOfItsOwn) {
    const struct {
        const char* name;
        u64 program;
        u32 base;   ///< the counters' GDS byte base
        u32 start;  ///< the counter before the dispatch
        u32 first;  ///< the lowest slot
        u32 end;    ///< the counter after it
    } cases[] = {
        {"append", kCsAppend, 0x100, 5, 5, 5 + kLanes},
        {"consume", kCsConsume, 0x200, 1000, 1000 - kLanes, 1000 - kLanes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 counter = c.base + 16;
        SetCounter(counter, c.start);
        SetCounter(counter + 4, 0x5A5A5A5A);  // the neighbour stays
        std::vector<u32> slots = Dispatch(c.program, c.base);
        std::sort(slots.begin(), slots.end());
        std::vector<u32> expected(kLanes);
        std::iota(expected.begin(), expected.end(), c.first);
        EXPECT_EQ(slots, expected);
        EXPECT_EQ(Counter(counter), c.end);
        EXPECT_EQ(Counter(counter + 4), 0x5A5A5A5Au);
    }
}

// The dispatches again in a child under the validation layer: not one message.
TEST(GdsCountersValidation, DispatchesAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("GdsCounters.*", 1);
}

} // namespace
