#pragma once

// The GPU fault buffer and its parser. Recompiled shaders that reach a page
// the buffer cache does not mirror yet set the page's bit in the fault
// buffer; after the submission, a compute dispatch packs the set bits into a
// list of page addresses in one of eight host-readable slots and clears
// them, and once the GPU has passed that submission the list is merged into
// ranges that the buffer cache brings in.

#include <array>

#include <boost/icl/interval_set.hpp>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

/// What the fault manager asks of the buffer cache for each faulted range.
class FaultedRangeCalls {
public:
    virtual ~FaultedRangeCalls() = default;
    /// Mirrors the range on the GPU (a read, not a texel buffer).
    virtual void ObtainBuffer(VAddr address, u32 size, bool is_written, bool is_texel) = 0;
    /// Keeps the faulted range resident.
    virtual void KeepFaultedRange(VAddr address, u64 size) = 0;
};

class FaultManager {
public:
    static constexpr u32 kSlots = 8;
    static constexpr u64 kSlotSize = 8192;
    static constexpr u32 kMaxPageFaults = 1024;

    /// `page_bits` is log2 of the caching page size (at most 21); `num_pages`
    /// the caching pages the arenas cover (a multiple of 32).
    FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                 FaultedRangeCalls& buffer_cache, u32 page_bits, u64 num_pages);
    ~FaultManager();
    FaultManager(const FaultManager&) = delete;
    FaultManager& operator=(const FaultManager&) = delete;

    /// Records the parser into the current command buffer and queues the
    /// read-back of its slot. On the command processor thread only.
    void ProcessFaultBuffer();

    const Buffer& GetFaultBuffer() const { return fault_buffer; }
    Buffer& GetFaultBuffer() { return fault_buffer; }
    /// The tick a slot's read-back waits for; 0 when the slot is free.
    u64 SlotTick(u32 slot) const { return slot_ticks[slot]; }
    u32 CurrentSlot() const { return current_slot; }
    /// Groups of 64 invocations the parser dispatches.
    u32 DispatchGroups() const;

private:
    void ReadBack(u32 slot);

    Vulkan::Scheduler& scheduler;
    FaultedRangeCalls& buffer_cache;
    boost::icl::interval_set<VAddr> fault_ranges;
    u64 caching_pagesize;
    u64 caching_pages;
    u64 fault_buffer_size;
    Buffer fault_buffer;
    Buffer download_buffer;
    std::array<u64, kSlots> slot_ticks{};
    u32 current_slot = 0;
    vk::Device device;
    vk::DescriptorSetLayout set_layout;
    vk::Pipeline pipeline;
    vk::PipelineLayout pipeline_layout;
};

} // namespace VideoCore
