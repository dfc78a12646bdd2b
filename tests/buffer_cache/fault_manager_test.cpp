// The fault manager on the installed driver: a shader of ours sets fault
// bits, the parser packs them, and the read-back hands merged ranges to a
// recording stand-in of the buffer cache. Ranges merge, overflow drops the
// excess but clears every bit, stray bits of fresh memory do not show, and a
// ninth call waits for the first slot's submission.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {
namespace {

namespace Shaders {
#include "host_shaders/set_fault_bits_comp.h"
} // namespace Shaders

using VideoCore::Buffer;
using VideoCore::FaultManager;
using VideoCore::MemoryType;

// One call the read-back made, in a form whose defaulted comparison lets whole call sequences be
// checked with a single EXPECT_EQ.
struct Call {
    char kind;  // 'o' ObtainBuffer, 'k' KeepFaultedRange
    u64 address;
    u64 size;
    bool operator==(const Call&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Call.
// It makes a failed comparison print hexadecimal ranges rather than raw bytes.
void PrintTo(const Call& c, std::ostream* os) {
    *os << c.kind << " 0x" << std::hex << c.address << " 0x" << c.size;
}

class RecordingCache final : public VideoCore::FaultedRangeCalls {
public:
    void ObtainBuffer(VAddr address, u32 size, bool is_written, bool is_texel) override {
        // The read-back may only ask for plain read access, so both flags are checked here and
        // left out of the recorded call.
        EXPECT_FALSE(is_written);
        EXPECT_FALSE(is_texel);
        calls.push_back({'o', address, size});
    }
    void KeepFaultedRange(VAddr address, u64 size) override {
        calls.push_back({'k', address, size});
    }
    // Leaves the list empty, so each Take sees only the calls made since the one before.
    std::vector<Call> Take() { return std::exchange(calls, {}); }
    std::vector<Call> calls;
};

/// The ranges as the two calls each makes.
std::vector<Call> Expected(std::initializer_list<std::pair<u64, u64>> ranges) {
    // The order within a pair matters: the buffer is obtained first and the same range is then
    // kept. Two ranges therefore become four calls: o, k, o, k.
    std::vector<Call> out;
    for (const auto& [address, size] : ranges) {
        out.push_back({'o', address, size});
        out.push_back({'k', address, size});
    }
    return out;
}

class FaultParser : public DeviceTest::DeviceFixture {
protected:
    static constexpr u32 kPageBits = 16;
    // 8187 words of fault bits: the last group of 64 invocations runs 5 past
    // the end.
    static constexpr u64 kPages = (1ull << 18) - 5 * 32;

    void SetUp() override {
        DeviceFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so this one
        // has to stop by itself before it uses an instance that may not exist. TearDown still runs
        // afterwards, which is why it tests the scheduler and the device first.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        scheduler = std::make_unique<Scheduler>(*instance);
        faults = std::make_unique<FaultManager>(*instance, *scheduler, cache, kPageBits, kPages);
        CreateSetter();
    }

    void TearDown() override {
        if (scheduler) {
            // The GPU must be done with the pipeline before it is destroyed, and pending
            // read-backs must run while the fault manager and the cache they call are still alive.
            scheduler->Finish();
            scheduler->PopPendingOperations();
        }
        if (device) {
            device.destroyPipeline(set_pipeline);
            device.destroyPipelineLayout(set_layout);
            device.destroyDescriptorSetLayout(set_set_layout);
        }
        // The fault manager was built on the scheduler, so it goes first, and both go before the
        // base class tears down the device.
        faults.reset();
        scheduler.reset();
        DeviceFixture::TearDown();
    }

    void CreateSetter() {
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eStorageBuffer, 1,
                                                     vk::ShaderStageFlagBits::eCompute};
        // With push descriptors the buffer binding is recorded straight into the command buffer,
        // so the fixture needs no descriptor pool or sets.
        set_set_layout =
            device
                .createDescriptorSetLayout(
                    {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding})
                .value;
        // 12 bytes are the three u32 constants that SetBits pushes: first, count and stride. The
        // two sizes have to change together.
        const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0, 12};
        set_layout = device.createPipelineLayout({{}, set_set_layout, range}).value;
        const vk::ShaderModule module = CompileSPV(Shaders::SET_FAULT_BITS_COMP, device);
        set_pipeline =
            device
                .createComputePipeline(
                    {}, vk::ComputePipelineCreateInfo{
                            {},
                            {{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
                            set_layout})
                .value;
        // Vulkan needs the module only while the pipeline is being created.
        device.destroyShaderModule(module);
    }

    /// Records the setter: `count` pages from `first`, `stride` apart.
    void SetBits(u32 first, u32 count, u32 stride = 1) {
        // This only records. The bits are set when the scheduler submits, so a ProcessFaultBuffer
        // recorded afterwards in the same command buffer comes after them.
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, set_pipeline);
        const vk::DescriptorBufferInfo info{faults->GetFaultBuffer().Handle(), 0, VK_WHOLE_SIZE};
        const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer,
                                           nullptr, &info};
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, set_layout, 0, write);
        const u32 constants[3] = {first, count, stride};
        cmdbuf.pushConstants(set_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(constants),
                             constants);
        // Rounds up to whole groups of 64: one page takes 1 group, 1500 pages take 24.
        cmdbuf.dispatch((count + 63) / 64, 1, 1);
    }

    /// Submits, waits and runs the due read-backs.
    void Complete() {
        // Finish waits for the GPU, and only then can PopPendingOperations run the read-backs that
        // were waiting on that work. The calls reach the cache in the second step.
        scheduler->Finish();
        scheduler->PopPendingOperations();
    }

    /// The fault buffer's words as the host sees them after the work so far.
    std::vector<u32> FaultWords() {
        // One bit per page: 261,984 pages are 32,748 bytes, or 8187 words.
        Buffer copy{*instance, 0, kPages / 8, MemoryType::HostCached, "fault copy"};
        const vk::CommandBuffer cmdbuf = scheduler->CommandBuffer();
        // Makes earlier shader writes to the fault buffer visible to the copy.
        const vk::MemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands,
                                        vk::AccessFlagBits2::eShaderWrite,
                                        vk::PipelineStageFlagBits2::eTransfer,
                                        vk::AccessFlagBits2::eTransferRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
        cmdbuf.copyBuffer(faults->GetFaultBuffer().Handle(), copy.Handle(),
                          vk::BufferCopy{0, 0, kPages / 8});
        // Waiting for the GPU does not by itself make the copied data visible to the host; this
        // barrier does.
        const vk::MemoryBarrier2 after{vk::PipelineStageFlagBits2::eTransfer,
                                       vk::AccessFlagBits2::eTransferWrite,
                                       vk::PipelineStageFlagBits2::eHost,
                                       vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
        // This also runs any read-back still pending, so a test should take the cache's calls
        // before it asks for the words.
        Complete();
        // Cached host memory need not be coherent, so stale cache lines are discarded before the
        // read.
        copy.Invalidate(0, kPages / 8);
        std::vector<u32> words(kPages / 32);
        std::memcpy(words.data(), copy.MappedData().data(), kPages / 8);
        return words;
    }

    // Serves for addresses and sizes alike: Page(2) is 0x20000 bytes. The 64-bit argument matters,
    // as page 200001 shifts to 0x3'0D41'0000.
    static u64 Page(u64 number) { return number << kPageBits; }

    // The fault manager is constructed with this object and calls it from its read-backs, so it is
    // declared first and destroyed last.
    RecordingCache cache;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<FaultManager> faults;
    vk::DescriptorSetLayout set_set_layout;
    vk::PipelineLayout set_layout;
    vk::Pipeline set_pipeline;
};

TEST_F(FaultParser, AnEmptyBufferRunsTheDispatchAndCallsNothing) {
    // Fresh memory is cleared at creation: no stray bit shows up.
    faults->ProcessFaultBuffer();
    // A nonzero tick marks the slot as in use until its read-back has run.
    EXPECT_NE(faults->SlotTick(0), 0u);
    EXPECT_EQ(faults->CurrentSlot(), 1u);
    Complete();
    EXPECT_TRUE(cache.Take().empty());
    EXPECT_EQ(faults->SlotTick(0), 0u) << "the read-back freed the slot";
}

TEST_F(FaultParser, AdjacentPagesMergeAndFarPagesStayApartInAddressOrder) {
    // Page numbers past 2^16 put the addresses above 4 GiB.
    SetBits(200001, 1);
    // Page 31 is the last bit of word 0 and page 32 the first of word 1, yet they must come out as
    // one range of two pages.
    SetBits(31, 2);  // across a word boundary
    SetBits(5000, 1);
    faults->ProcessFaultBuffer();
    Complete();
    EXPECT_EQ(cache.Take(), Expected({{Page(31), Page(2)},
                                      {Page(5000), Page(1)},
                                      {Page(200001), Page(1)}}));
    // A bit set again later is reported by the next call.
    SetBits(5000, 1);
    // Only page 5000 comes back this time, which also shows that the first pass cleared the other
    // bits.
    faults->ProcessFaultBuffer();
    Complete();
    EXPECT_EQ(cache.Take(), Expected({{Page(5000), Page(1)}}));
}

TEST_F(FaultParser, MoreThanASlotHoldsAppliesTheFirstEntriesAndClearsEveryBit) {
    // 1500 pages two apart: none merge.
    SetBits(1000, 1500, 2);
    faults->ProcessFaultBuffer();
    Complete();
    const auto calls = cache.Take();
    // A slot holds 1023 ranges and each makes two calls. The other 477 of the 1500 pages are
    // dropped.
    ASSERT_EQ(calls.size(), 2u * 1023u);
    for (std::size_t i = 0; i < calls.size(); i += 2) {
        EXPECT_EQ(calls[i].size, Page(1));
        const u64 number = calls[i].address >> kPageBits;
        // Accepts any of the pages that were set, 1000, 1002 and so on to 3998, without pinning
        // which 1023 of them came through.
        EXPECT_TRUE(number >= 1000 && number < 4000 && number % 2 == 0) << number;
        if (i > 0) {
            EXPECT_GT(calls[i].address, calls[i - 2].address) << "ascending";
        }
    }
    // Reads the buffer before another parse is recorded, so the zeros are the work of the
    // overflowing pass itself.
    for (const u32 word : FaultWords()) {
        ASSERT_EQ(word, 0u);
    }
    faults->ProcessFaultBuffer();
    Complete();
    EXPECT_TRUE(cache.Take().empty()) << "the dropped pages were cleared too";
}

TEST_F(FaultParser, TheLastPartialGroupTouchesNoWordPastTheBuffer) {
    // The last word's bits; the groups of 64 reach past it.
    ASSERT_EQ(faults->DispatchGroups(), 128u);
    // Pages 261981 to 261983 are bits 29 to 31 of word 8186, the last one. 128 groups of 64 cover
    // 8192 words, 5 more than there are.
    SetBits(kPages - 3, 3);
    faults->ProcessFaultBuffer();
    Complete();
    EXPECT_EQ(cache.Take(), Expected({{Page(kPages - 3), Page(3)}}));
}

TEST_F(FaultParser, TheNinthCallWaitsForTheFirstSlotsSubmission) {
    SetBits(7, 1);
    // Nothing is submitted in this loop, so every slot ends up in use and the index wraps back to
    // 0.
    for (u32 call = 0; call < FaultManager::kSlots; ++call) {
        faults->ProcessFaultBuffer();
    }
    EXPECT_EQ(faults->CurrentSlot(), 0u);
    // Saved now because the ninth call gives slot 0 a new tick.
    const u64 first_tick = faults->SlotTick(0);
    EXPECT_TRUE(cache.calls.empty()) << "nothing submitted yet";
    faults->ProcessFaultBuffer();
    EXPECT_TRUE(scheduler->GetMasterSemaphore()->IsFree(first_tick));
    // Page 7 shows up once although eight parses were recorded after it was set: the first one
    // clears the bit and the later ones find nothing, as the empty Take at the end confirms.
    EXPECT_EQ(cache.Take(), Expected({{Page(7), Page(1)}}))
        << "slot 0's read-back ran before the slot was reused";
    EXPECT_GT(faults->SlotTick(0), first_tick);
    EXPECT_EQ(faults->CurrentSlot(), 1u);
    Complete();
    EXPECT_TRUE(cache.Take().empty());
}

TEST(FaultParserValidation, TheParserRunsCleanUnderTheValidationLayer) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The dot in the pattern keeps this suite, FaultParserValidation, out of the run it starts.
    // The 5 equals the number of FaultParser tests above, so adding or removing one affects it.
    DeviceTest::ExpectCleanValidationRun("FaultParser.*", 5);
}

} // namespace
} // namespace Vulkan
