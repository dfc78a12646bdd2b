// DS_APPEND and DS_CONSUME in compute programs the command processor
// dispatches, as a game sends them: DMA_DATA fills set the counters in the
// GDS, DISPATCH_DIRECT runs two 64-thread groups sharing one counter, and
// EVENT_WRITE_EOS copies the counters from the GDS to memory before the
// end-of-pipe label the test waits for. Every lane gets a slot of its own,
// the counter moves by the number of lanes, and the counters are in guest
// memory when the label is, with the draw pipe on or off.

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded_frame.h"
#include "support/pm4_builder.h"
#include "video_core/buffer_cache/buffer_cache.h"

namespace {

namespace Op = QmTest::Pm4::Op;

// Offsets of the programs in shaded/gds_counters.s.
constexpr u64 kCsAppend = 0x000;
constexpr u64 kCsConsume = 0x100;

constexpr u64 kResults = 0x50000;
constexpr u64 kCounterCopies = 0x51000;  ///< the counter and its neighbour, from the GDS
constexpr u32 kGroups = 2;
constexpr u32 kLanes = 64 * kGroups;

class GdsCounters : public Vulkan::DeviceTest::ShadedFrame {
protected:
    GdsCounters() : ShadedFrame("QM_GDS_COUNTER_PROGRAMS") {}

    struct Outcome {
        std::vector<u32> slots;  ///< each thread's slot
        u32 counter = 0;         ///< the counter after the dispatch
        u32 neighbour = 0;       ///< the GDS word after it
    };

    /// Sets the counter at GDS byte `base` + 16 to `start` (its neighbour to
    /// a pattern), runs the program over kGroups groups and copies both GDS
    /// words to memory, then waits for the end-of-pipe label.
    Outcome Dispatch(u64 program_offset, u32 base, u32 start) {
        std::memset(Guest(kResults), 0xFF, kLanes * 4);
        std::memset(Guest(kCounterCopies), 0, 8);
        const u32 counter = base + 16;
        const u64 program = At(kPrograms + program_offset);
        const u64 results = At(kResults);
        const u64 copies = At(kCounterCopies);
        const auto gds_fill = [](u32 address, u32 value) {
            return std::vector<u32>{QmTest::Pm4::DmaDataSrcSel(2) | QmTest::Pm4::DmaDataDstSel(1),
                                    value, 0, address, 0, 4};
        };
        const auto gds_copy = [](u64 to, u32 address) {
            // EVENT_WRITE_EOS of CS_DONE, command 1: one GDS dword to memory.
            return std::vector<u32>{0x2Fu | 6u << 8, static_cast<u32>(to),
                                    static_cast<u32>(to >> 32) | 1u << 29, address | 1u << 16};
        };
        QmTest::Pm4::Stream stream;
        stream.Packet(Op::DmaData, gds_fill(counter, start))
            .Packet(Op::DmaData, gds_fill(counter + 4, 0x5A5A5A5A))
            .SetSh(0x2E07, {64, 1, 1})  // COMPUTE_NUM_THREAD_X/Y/Z
            .SetSh(0x2E0C, {static_cast<u32>(program >> 8), static_cast<u32>(program >> 40)})
            .SetSh(0x2E12, {0, 5u << 1 | 1u << 7})  // five user-data registers, the group id x
            .SetSh(0x2E40, {static_cast<u32>(results), static_cast<u32>(results >> 32), kLanes * 4,
                            4u << 15 | 4u << 12 | kSelectXyzw, base << 16 | 0xFFFF})
            .Packet(Op::DispatchDirect, {kGroups, 1, 1, 1})
            .Packet(Op::EventWriteEos, gds_copy(copies, counter))
            .Packet(Op::EventWriteEos, gds_copy(copies + 4, counter + 4))
            .Eop(At(kLabel), 1, 0, 0x600D);
        SubmitUntilLabel(stream.Dwords());
        EXPECT_EQ(Word(kLabel), 0x600Du) << "the end-of-pipe label";
        // The GPU's copy of the result buffer (guest memory gets it only in
        // the read-back mode that watches reads).
        OnGpuThread([&] {
            rasterizer->Finish();
            rasterizer->GetBufferCache().ReadMemory(results, kLanes * 4, false, true);
            Complete();
        });
        Outcome out;
        out.slots.resize(kLanes);
        std::memcpy(out.slots.data(), Guest(kResults), kLanes * 4);
        out.counter = Word(kCounterCopies);
        out.neighbour = Word(kCounterCopies + 4);
        return out;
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
        Outcome out = Dispatch(c.program, c.base, c.start);
        std::sort(out.slots.begin(), out.slots.end());
        std::vector<u32> expected(kLanes);
        std::iota(expected.begin(), expected.end(), c.first);
        EXPECT_EQ(out.slots, expected);
        EXPECT_EQ(out.counter, c.end);
        EXPECT_EQ(out.neighbour, 0x5A5A5A5Au) << "the neighbour stays";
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
