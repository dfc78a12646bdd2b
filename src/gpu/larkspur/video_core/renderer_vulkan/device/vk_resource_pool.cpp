/*
 * Hands out command buffers and descriptor sets for recording and reclaims them by comparing
 * ticks, so callers have no release call to make. CommandPool leaves the choice of a slot to
 * ResourcePool, which calls back into Allocate when none is free; the base's tick list and the
 * derived buffer list therefore grow together and share indices. DescriptorHeap tracks whole pools
 * rather than single sets: it serves spares first, then allocates a batch, and retires the pool
 * when that is exhausted. No lock is taken here, so calls on one object must not overlap.
 */
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_semaphore.h"

namespace Vulkan {

namespace {
constexpr u64 COMMAND_BUFFER_GROW_STEP = 4;
} // namespace

ResourcePool::ResourcePool(Semaphore* master_semaphore_, u64 grow_step_)
    : master_semaphore{master_semaphore_}, grow_step{grow_step_} {}

ResourcePool::~ResourcePool() = default;

std::optional<u64> ResourcePool::SearchFree(u64 begin, u64 end, u64 gpu_tick) const {
    for (u64 i = begin; i < end; ++i) {
        // A new slot carries tick 0 and therefore passes for any GPU tick; a slot stamped 7 passes
        // once the GPU tick is 7 or more.
        if (ticks[i] <= gpu_tick) {
            return i;
        }
    }
    return std::nullopt;
}

u64 ResourcePool::CommitResource() {
    const u64 size = ticks.size();
    // This first pass looks from the hint to the end. Slots before the hint are tried only after a
    // refresh, so one that is already free can be passed over until then.
    std::optional<u64> found = SearchFree(hint, size, master_semaphore->KnownGpuTick());
    if (!found) {
        master_semaphore->Refresh();
        const u64 gpu_tick = master_semaphore->KnownGpuTick();
        found = SearchFree(hint, size, gpu_tick);
        if (!found) {
            found = SearchFree(0, hint, gpu_tick);
        }
    }
    const u64 index = found ? *found : ManageOverflow();
    ticks[index] = master_semaphore->CurrentTick();
    // The size is read again because growth may have changed it: on the first call the old size is
    // 0, and a remainder by 0 is undefined. After growing from 4 to 8 slots, index 4 gives hint 5;
    // index 7 wraps to 0.
    hint = (index + 1) % ticks.size();
    last = index;
    return index;
}

void ResourcePool::RestampLast() {
    // False only while the pool is empty, when last is still 0 and there is no slot to stamp.
    if (last < ticks.size()) {
        ticks[last] = master_semaphore->CurrentTick();
    }
}

u64 ResourcePool::ManageOverflow() {
    const u64 old_size = ticks.size();
    ticks.resize(old_size + grow_step, 0);
    // Growth happens on a commit, not in the constructor, so this virtual call reaches the derived
    // class.
    Allocate(old_size, old_size + grow_step);
    return old_size;
}

CommandPool::CommandPool(const Instance& instance_, Semaphore* master_semaphore)
    : ResourcePool{master_semaphore, COMMAND_BUFFER_GROW_STEP}, instance{instance_} {
    // The reset flag lets begin reset a recycled buffer implicitly; no code here resets buffers
    // itself.
    const vk::CommandPoolCreateInfo info{vk::CommandPoolCreateFlagBits::eTransient |
                                             vk::CommandPoolCreateFlagBits::eResetCommandBuffer,
                                         instance.GetQueueFamilyIndex()};
    const auto [result, pool] = instance.GetDevice().createCommandPool(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create command pool: {}",
               ResultName(result));
    cmd_pool = pool;
    SetObjectName(instance.GetDevice(), cmd_pool, std::string_view{"CommandPool"});
}

CommandPool::~CommandPool() {
    // Destroying the pool frees its buffers.
    instance.GetDevice().destroyCommandPool(cmd_pool);
}

void CommandPool::Allocate(u64 begin, u64 end) {
    cmd_buffers.resize(end);
    const vk::CommandBufferAllocateInfo info{cmd_pool, vk::CommandBufferLevel::ePrimary,
                                             static_cast<u32>(end - begin)};
    const vk::Result result =
        instance.GetDevice().allocateCommandBuffers(&info, cmd_buffers.data() + begin);
    ASSERT(result == vk::Result::eSuccess);
    for (u64 i = begin; i < end; ++i) {
        SetObjectName(instance.GetDevice(), cmd_buffers[i], "CommandPool: Command Buffer {}", i);
    }
}

vk::CommandBuffer CommandPool::Commit() {
    return cmd_buffers[CommitResource()];
}

DescriptorHeap::DescriptorHeap(const Instance& instance, Semaphore* master_semaphore_,
                               std::span<const vk::DescriptorPoolSize> pool_sizes_,
                               u32 descriptor_heap_count_)
    : device{instance.GetDevice()}, master_semaphore{master_semaphore_},
      descriptor_heap_count{descriptor_heap_count_}, pool_sizes{pool_sizes_} {
    CreateDescriptorPool();
}

DescriptorHeap::~DescriptorHeap() {
    device.destroyDescriptorPool(curr_pool);
    for (const auto& [pool, tick] : pending_pools) {
        // A pool retired during the open tick was never submitted: nothing
        // on the GPU uses it, and waiting for that tick would never end.
        if (tick < master_semaphore->CurrentTick()) {
            master_semaphore->Wait(tick);
        }
        device.destroyDescriptorPool(pool);
    }
}

void DescriptorHeap::CreateDescriptorPool() {
    // The count caps the sets of one pool, and sets leave it in batches of 32, so a count of 64
    // allows at most two batches.
    const vk::DescriptorPoolCreateInfo info{vk::DescriptorPoolCreateFlagBits::eUpdateAfterBind,
                                            descriptor_heap_count,
                                            static_cast<u32>(pool_sizes.size()),
                                            pool_sizes.data()};
    const auto [result, pool] = device.createDescriptorPool(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create descriptor pool: {}",
               ResultName(result));
    curr_pool = pool;
}

vk::Result DescriptorHeap::AllocateBatch(vk::DescriptorSetLayout set_layout,
                                         std::array<vk::DescriptorSet, SETS_PER_BATCH>& out) {
    std::array<vk::DescriptorSetLayout, SETS_PER_BATCH> layouts;
    layouts.fill(set_layout);
    const vk::DescriptorSetAllocateInfo info{curr_pool, SETS_PER_BATCH, layouts.data()};
    return device.allocateDescriptorSets(&info, out.data());
}

vk::DescriptorSet DescriptorHeap::Commit(vk::DescriptorSetLayout set_layout) {
    const u64 key = reinterpret_cast<u64>(static_cast<VkDescriptorSetLayout>(set_layout));
    SetList* list = &descriptor_sets[key];
    if (list->count > 0) {
        return list->sets[--list->count];
    }
    vk::Result result = AllocateBatch(set_layout, list->sets);
    if (result == vk::Result::eErrorOutOfPoolMemory || result == vk::Result::eErrorFragmentedPool) {
        pending_pools.emplace_back(curr_pool, master_semaphore->CurrentTick());
        // The pair is copied, not referenced, so both values outlive pop_front. The deque is in
        // order of retirement and holds at least the pool just added, so front exists and is the
        // oldest.
        const auto [oldest, tick] = pending_pools.front();
        if (master_semaphore->IsFree(tick)) {
            pending_pools.pop_front();
            const auto reset = static_cast<vk::Result>(
                VULKAN_HPP_DEFAULT_DISPATCHER.vkResetDescriptorPool(device, oldest, 0));
            ASSERT_MSG(reset == vk::Result::eSuccess,
                       "Unexpected error resetting descriptor pool: {}", ResultName(reset));
            curr_pool = oldest;
        } else {
            CreateDescriptorPool();
        }
        // Every cached set came from a retired pool.
        descriptor_sets.clear();
        // Clearing the map destroyed the list the pointer referred to, so it is looked up again.
        list = &descriptor_sets[key];
        result = AllocateBatch(set_layout, list->sets);
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Unexpected error during descriptor set allocation {}", ResultName(result));
    } else {
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Unexpected error during descriptor set allocation: {}", ResultName(result));
    }
    // The last of the 32 sets goes out now, leaving 31 spares that later calls take from index 30
    // down to 0.
    list->count = SETS_PER_BATCH - 1;
    return list->sets[SETS_PER_BATCH - 1];
}

size_t DescriptorHeap::SpareSets(vk::DescriptorSetLayout set_layout) const {
    const auto it =
        descriptor_sets.find(reinterpret_cast<u64>(static_cast<VkDescriptorSetLayout>(set_layout)));
    return it == descriptor_sets.end() ? 0 : it->second.count;
}

} // namespace Vulkan
