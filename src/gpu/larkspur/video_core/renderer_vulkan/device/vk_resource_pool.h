#pragma once

// Recyclers of Vulkan objects whose reuse waits for the GPU. A pool's slots
// are stamped with the tick open when they were handed out and are handed
// out again once the master semaphore has reached that tick.

#include <array>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Instance;
class Semaphore;

class ResourcePool {
public:
    explicit ResourcePool(Semaphore* master_semaphore, u64 grow_step);
    virtual ~ResourcePool();
    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

protected:
    /// A free slot (its tick reached by the GPU), searched from the hint, else
    /// a new one; stamped with the current tick. Refreshes the GPU tick only
    /// when the known one frees nothing.
    u64 CommitResource();

    /// Stamps the slot handed out last with the current tick again: it is
    /// kept in use into the tick opened since.
    void RestampLast();

    /// Makes the objects of slots [begin, end).
    virtual void Allocate(u64 begin, u64 end) = 0;

    /// Number of slots.
    u64 Size() const { return ticks.size(); }

private:
    /// Grows the pool by one step; returns the old slot count.
    u64 ManageOverflow();
    /// The first slot in [begin, end) whose tick is at most `gpu_tick`.
    std::optional<u64> SearchFree(u64 begin, u64 end, u64 gpu_tick) const;

    Semaphore* master_semaphore;
    u64 grow_step;
    u64 hint = 0;
    u64 last = 0;
    std::vector<u64> ticks;
};

/// Primary command buffers, 4 more at a time, never shrinking.
class CommandPool final : public ResourcePool {
public:
    /// Creates the Vulkan pool (transient, resettable buffers) on the
    /// instance's queue family. Fatal on failure.
    CommandPool(const Instance& instance, Semaphore* master_semaphore);
    ~CommandPool() override;

    /// A command buffer whose last batch the GPU has finished, ready to be
    /// begun by the caller.
    vk::CommandBuffer Commit();

    /// Keeps the command buffer handed out last (still being recorded) for
    /// the tick open now: it is not handed out again until the GPU has
    /// reached this tick, though the tick it was taken at is passed.
    void KeepOpen() { RestampLast(); }

    /// Command buffers made so far (for diagnostics and tests).
    u64 BufferCount() const { return cmd_buffers.size(); }

private:
    void Allocate(u64 begin, u64 end) override;

    const Instance& instance;
    vk::CommandPool cmd_pool;
    std::vector<vk::CommandBuffer> cmd_buffers;
};

/// Descriptor sets of any layout, from a chain of descriptor pools that are
/// reset once the GPU has passed them. Sets are allocated 32 at a time per
/// layout; a set stays valid until its pool is retired and the GPU passes the
/// tick open at retirement.
class DescriptorHeap {
public:
    static constexpr u32 SETS_PER_BATCH = 32;

    /// `pool_sizes` must outlive the heap. Creates the first pool; fatal on failure.
    DescriptorHeap(const Instance& instance, Semaphore* master_semaphore,
                   std::span<const vk::DescriptorPoolSize> pool_sizes,
                   u32 descriptor_heap_count);
    /// Destroys the current pool at once and each retired one after the GPU
    /// passed it. The owner makes sure the GPU no longer uses the current one.
    ~DescriptorHeap();
    DescriptorHeap(const DescriptorHeap&) = delete;
    DescriptorHeap& operator=(const DescriptorHeap&) = delete;

    /// A set of that layout for the batch being recorded. Fatal on an
    /// allocation failure other than an exhausted pool.
    vk::DescriptorSet Commit(vk::DescriptorSetLayout set_layout);

    /// Retired pools not yet reused (for diagnostics and tests).
    size_t PendingPools() const { return pending_pools.size(); }
    /// Spare sets cached for a layout (for diagnostics and tests).
    size_t SpareSets(vk::DescriptorSetLayout set_layout) const;

private:
    struct SetList {
        std::array<vk::DescriptorSet, SETS_PER_BATCH> sets{};
        u32 count = 0;
    };

    void CreateDescriptorPool();
    /// Allocates a batch of 32 sets of the layout into `out`.
    vk::Result AllocateBatch(vk::DescriptorSetLayout set_layout,
                             std::array<vk::DescriptorSet, SETS_PER_BATCH>& out);

    vk::Device device;
    Semaphore* master_semaphore;
    u32 descriptor_heap_count;
    std::span<const vk::DescriptorPoolSize> pool_sizes;
    vk::DescriptorPool curr_pool;
    std::deque<std::pair<vk::DescriptorPool, u64>> pending_pools;
    std::unordered_map<u64, SetList> descriptor_sets;
};

} // namespace Vulkan
