/*
 * Collects the pages that shaders missed and has the buffer cache bring them in.
 * ProcessFaultBuffer records a compute pass that reads the fault bitmap and writes page addresses
 * into the current slot of a host-readable ring, then defers ReadBack for that slot. ReadBack
 * merges the addresses into ranges and hands each to the cache. A slot's tick links the two: it is
 * set when the pass is recorded and zeroed once the list has been consumed, so a slot is not
 * reused before then.
 */
#include "video_core/buffer_cache/fault_manager.h"

#include <cstdint>
#include <cstring>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace VideoCore {

namespace {

namespace Shaders {
#include "host_shaders/fault_buffer_process_comp.h"
} // namespace Shaders

// Eight slots of 8192 bytes make 65536 bytes.
constexpr u64 kDownloadSize = FaultManager::kSlots * FaultManager::kSlotSize;

// Unwraps a Vulkan result so that a handle is taken only after its result code has been checked.
template <typename T>
T Check(vk::ResultValue<T> made) {
    ASSERT_MSG(made.result == vk::Result::eSuccess, "vk::Result={}",
               Vulkan::ResultName(made.result));
    return made.value;
}

} // namespace

// The bitmap holds one bit per caching page, so 4128 pages need 516 bytes. Members initialize in
// declaration order, and fault_buffer_size must stay declared before fault_buffer, which is sized
// from it. The constructor also records into the scheduler's current command buffer, so the
// scheduler must be ready to record.
FaultManager::FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_,
                           FaultedRangeCalls& buffer_cache_, u32 page_bits, u64 num_pages)
    : scheduler{scheduler_}, buffer_cache{buffer_cache_}, caching_pagesize{u64{1} << page_bits},
      caching_pages{num_pages}, fault_buffer_size{num_pages / 8},
      fault_buffer{instance, 0, fault_buffer_size, MemoryType::DeviceLocal, "Fault Buffer"},
      download_buffer{instance, 0, kDownloadSize, MemoryType::HostCached, {}},
      device{instance.GetDevice()} {
    // A multiple of 32 pages makes the bitmap a whole number of 32-bit words, which keeps the
    // division in DispatchGroups exact.
    ASSERT_MSG(page_bits <= 21 && num_pages % 32 == 0 && num_pages != 0,
               "Fault buffer of {} pages of {} bits", num_pages, page_bits);
    // Both ProcessFaultBuffer and ReadBack reach the slots through this mapping.
    ASSERT_MSG(!download_buffer.MappedData().empty(), "The fault download buffer is not mapped");
    Vulkan::SetObjectName(device, fault_buffer.Handle(), std::string_view{"Fault Buffer"});

    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    // Push descriptors let each dispatch name its own slot in the command buffer, with no
    // descriptor pool and no set to keep alive until the GPU is done.
    set_layout = Check(device.createDescriptorSetLayout(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));

    const vk::ShaderModule module = Vulkan::CompileSPV(Shaders::FAULT_BUFFER_PROCESS_COMP, device);
    Vulkan::SetObjectName(device, module, std::string_view{"Fault Buffer Parser"});

    pipeline_layout = Check(device.createPipelineLayout({{}, set_layout}));

    // Specialization constant 0 receives the page bits and constant 1 the entry limit. The limit
    // must agree with kSlotSize: 1024 entries of 8 bytes fill exactly 8192 bytes.
    const std::array<u32, 2> constants{page_bits, kMaxPageFaults};
    const std::array entries{vk::SpecializationMapEntry{0, 0, sizeof(u32)},
                             vk::SpecializationMapEntry{1, sizeof(u32), sizeof(u32)}};
    const vk::SpecializationInfo specialization{
        entries, vk::ArrayProxyNoTemporaries<const u32>{constants}};
    const vk::ComputePipelineCreateInfo pipeline_info{
        {},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main",
                                          &specialization},
        pipeline_layout};
    pipeline = Check(device.createComputePipeline({}, pipeline_info));
    Vulkan::SetObjectName(device, pipeline, std::string_view{"Fault Buffer Parser Pipeline"});
    // Vulkan allows the module to be destroyed as soon as the pipeline has been created from it.
    device.destroyShaderModule(module);

    // Fresh device memory holds whatever it held: stray bits would become
    // ranges the cache keeps. Cleared once, before any shader sets a bit.
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    cmdbuf.fillBuffer(fault_buffer.Handle(), 0, VK_WHOLE_SIZE, 0);
    const vk::BufferMemoryBarrier2 cleared{
        vk::PipelineStageFlagBits2::eTransfer,    vk::AccessFlagBits2::eTransferWrite,
        vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite,
        VK_QUEUE_FAMILY_IGNORED,                  VK_QUEUE_FAMILY_IGNORED,
        fault_buffer.Handle(),                    0,
        VK_WHOLE_SIZE};
    // Makes the zeros visible to later shader reads and writes; without it a shader could set a
    // bit before the fill lands and lose it.
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, cleared, {}});
}

// Vulkan requires that no pending command buffer still uses the pipeline. Nothing here waits, so
// the GPU work must have finished before destruction.
FaultManager::~FaultManager() {
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyPipeline(pipeline);
    device.destroyDescriptorSetLayout(set_layout);
}

u32 FaultManager::DispatchGroups() const {
    // Counts 32-bit words of the bitmap, 64 to a group, rounded up: 4128 pages are 129 words and
    // need 3 groups.
    return (static_cast<u32>(caching_pages / 32) + 63) / 64;
}

void FaultManager::ProcessFaultBuffer() {
    const u32 slot = current_slot;
    // A nonzero tick means this slot's list has not been read back yet. Waiting and then running
    // the pending operations lets ReadBack consume it before the memset below would erase it.
    if (slot_ticks[slot] != 0) {
        scheduler.Wait(slot_ticks[slot]);
        scheduler.PopPendingOperations();
    }
    u8* const slot_data = download_buffer.MappedData().data() + slot * kSlotSize;
    std::memset(slot_data, 0, kSlotSize);
    // Host-cached memory need not be coherent, so the zeros are flushed before the GPU writes the
    // slot.
    download_buffer.Flush(slot * kSlotSize, kSlotSize);

    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Fault bits written by any earlier shader stage must be visible before the parser reads them.
    const vk::BufferMemoryBarrier2 before{
        vk::PipelineStageFlagBits2::eAllCommands,  vk::AccessFlagBits2::eShaderWrite,
        vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead,
        VK_QUEUE_FAMILY_IGNORED,                   VK_QUEUE_FAMILY_IGNORED,
        fault_buffer.Handle(),                     0,
        VK_WHOLE_SIZE};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, before, {}});
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    const vk::DescriptorBufferInfo fault_info{fault_buffer.Handle(), 0, VK_WHOLE_SIZE};
    const vk::DescriptorBufferInfo slot_info{download_buffer.Handle(), slot * kSlotSize,
                                             kSlotSize};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &fault_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &slot_info},
    };
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, writes);
    cmdbuf.dispatch(DispatchGroups(), 1, 1);
    const std::array after{
        vk::BufferMemoryBarrier2{vk::PipelineStageFlagBits2::eComputeShader,
                                 vk::AccessFlagBits2::eShaderWrite,
                                 vk::PipelineStageFlagBits2::eAllCommands,
                                 vk::AccessFlagBits2::eShaderWrite, VK_QUEUE_FAMILY_IGNORED,
                                 VK_QUEUE_FAMILY_IGNORED, fault_buffer.Handle(), 0,
                                 VK_WHOLE_SIZE},
        // The slot is read by the host once the tick has passed.
        vk::BufferMemoryBarrier2{vk::PipelineStageFlagBits2::eComputeShader,
                                 vk::AccessFlagBits2::eShaderWrite,
                                 vk::PipelineStageFlagBits2::eHost,
                                 vk::AccessFlagBits2::eHostRead, VK_QUEUE_FAMILY_IGNORED,
                                 VK_QUEUE_FAMILY_IGNORED, download_buffer.Handle(),
                                 slot * kSlotSize, kSlotSize},
    };
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, after, {}});

    // The slot is captured by value because current_slot moves on below. The captured this pointer
    // means the manager must outlive the queued read-back.
    scheduler.DeferOperation([this, slot] { ReadBack(slot); });
    // Taken while the dispatch is still in the command buffer being recorded, so the tick covers
    // this pass.
    slot_ticks[slot] = scheduler.GetMasterSemaphore()->CurrentTick();
    current_slot = (slot + 1) % kSlots;
}

void FaultManager::ReadBack(u32 slot) {
    fault_ranges.clear();
    // Discards stale cached bytes so that the reads below see what the GPU wrote.
    download_buffer.Invalidate(slot * kSlotSize, kSlotSize);
    const u8* const data = download_buffer.MappedData().data() + slot * kSlotSize;
    u32 count = 0;
    std::memcpy(&count, data, sizeof(count));
    // Entry 0 of the slot holds the count, leaving room for 1023 addresses. A count of 2000 is cut
    // to 1023, which keeps the loop inside the slot.
    const u32 valid = std::min(count, kMaxPageFaults - 1);
    const bool log_pages = Common::Log::ShouldLog(Common::Log::Level::Info);
    for (u32 i = 1; i <= valid; ++i) {
        u64 page = 0;
        std::memcpy(&page, data + 8 * i, sizeof(page));
        // The set joins overlapping and touching intervals, so order and duplicates do not matter.
        // With 16 KiB pages, 0x10000 and 0x14000 become one range of 0x8000 bytes.
        fault_ranges.add(boost::icl::interval<VAddr>::right_open(page, page + caching_pagesize));
        if (log_pages) {
            LOG_INFO("Render.Vulkan", "Accessed non-GPU cached memory at {:#x}", page);
        }
    }
    for (const auto& range : fault_ranges) {
        const VAddr start = range.lower();
        const u64 size = range.upper() - start;
        // Guards the narrowing to u32 below. Even 1023 adjacent pages of 2 MiB come to 2046 MiB,
        // under the 4 GiB limit.
        ASSERT_MSG(size < (u64{1} << 32), "Buffer size is too large");
        buffer_cache.ObtainBuffer(start, static_cast<u32>(size), false, false);
        buffer_cache.KeepFaultedRange(start, size);
    }
    fault_ranges.clear();
    // Marks the slot free, so its next use skips the wait.
    slot_ticks[slot] = 0;
}

} // namespace VideoCore
