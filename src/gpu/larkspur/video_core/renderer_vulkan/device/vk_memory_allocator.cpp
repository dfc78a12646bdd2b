/*
 * Hands out Vulkan memory for buffers and images, cut from large shared blocks or as a memory
 * object of its own. A create call makes the resource, ranks the memory types its requirements
 * allow, tries them in turn and binds; a destroy call removes the resource first and gives the
 * memory back after. One mutex guards the blocks, dedicated lists, record pool and per-heap
 * counters these paths share. The counters also correct the driver's last budget answer for what
 * was taken or freed since. Allocations must all be freed before the allocator is destroyed.
 */
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"

#include <algorithm>
#include <bit>
#include <map>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/types.h"
#include "platform/memory.h"
#include "platform/page_access.h"

namespace Vulkan {

namespace {

constexpr VkDeviceSize MiB = 1ull << 20;
constexpr VkDeviceSize LARGE_BLOCK = 256 * MiB;
/// Allocate and free operations after which the driver's budget is read again.
constexpr u32 BUDGET_REFRESH_OPERATIONS = 32;

/// Types that only a request that requires them may use.
constexpr VkMemoryPropertyFlags SPECIAL_TYPES =
    VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT |
    VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD | VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD;

/// What a sub-allocation holds, for bufferImageGranularity: linear resources
/// (buffers, linear images) and optimal-tiling images must not share a page.
enum class ResourceKind : u8 {
    Linear,
    Optimal,
};

// Works for an alignment that is not a power of two as well, since it divides instead of masking:
// 100 aligned to 64 gives 163 / 64 * 64 = 128. An alignment of 0 or 1 leaves the value as it is,
// which also keeps zero out of the division.
VkDeviceSize AlignUp(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

VkDeviceSize AlignDown(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : value / alignment * alignment;
}

std::string FlagNames(VkMemoryPropertyFlags flags) {
    static constexpr std::pair<VkMemoryPropertyFlags, const char*> names[] = {
        {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, "device-local"},
        {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, "host-visible"},
        {VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, "host-coherent"},
        {VK_MEMORY_PROPERTY_HOST_CACHED_BIT, "host-cached"},
        {VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT, "lazily-allocated"},
        {VK_MEMORY_PROPERTY_PROTECTED_BIT, "protected"},
        {VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD, "device-coherent"},
        {VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD, "device-uncached"},
    };
    std::string text;
    for (const auto& [bit, name] : names) {
        if (flags & bit) {
            text += text.empty() ? "" : " ";
            text += name;
        }
    }
    return text.empty() ? "none" : text;
}

struct Functions {
    PFN_vkGetPhysicalDeviceProperties get_properties = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties get_memory_properties = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties2 get_memory_properties2 = nullptr;
    PFN_vkAllocateMemory allocate_memory = nullptr;
    PFN_vkFreeMemory free_memory = nullptr;
    PFN_vkMapMemory map_memory = nullptr;
    PFN_vkUnmapMemory unmap_memory = nullptr;
    PFN_vkFlushMappedMemoryRanges flush_ranges = nullptr;
    PFN_vkInvalidateMappedMemoryRanges invalidate_ranges = nullptr;
    PFN_vkBindBufferMemory bind_buffer = nullptr;
    PFN_vkBindImageMemory bind_image = nullptr;
    PFN_vkGetBufferMemoryRequirements2 buffer_requirements = nullptr;
    PFN_vkGetImageMemoryRequirements2 image_requirements = nullptr;
    PFN_vkCreateBuffer create_buffer = nullptr;
    PFN_vkDestroyBuffer destroy_buffer = nullptr;
    PFN_vkCreateImage create_image = nullptr;
    PFN_vkDestroyImage destroy_image = nullptr;
    /// Only with host-page imports.
    PFN_vkGetMemoryHostPointerPropertiesEXT host_pointer_properties = nullptr;
};

bool LoadFunctions(const MemoryAllocatorCreateInfo& info, Functions& fn) {
    if (info.get_instance_proc_addr == nullptr || info.get_device_proc_addr == nullptr) {
        return false;
    }
    bool complete = true;
    const auto instance_level = [&](auto& slot, const char* name) {
        // The cast target is deduced from the slot, so a name paired with the wrong slot would
        // still compile; each pair below must be matched by hand.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            info.get_instance_proc_addr(info.instance, name));
        complete &= slot != nullptr;
    };
    const auto device_level = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            info.get_device_proc_addr(info.device, name));
        complete &= slot != nullptr;
    };
    instance_level(fn.get_properties, "vkGetPhysicalDeviceProperties");
    instance_level(fn.get_memory_properties, "vkGetPhysicalDeviceMemoryProperties");
    instance_level(fn.get_memory_properties2, "vkGetPhysicalDeviceMemoryProperties2");
    device_level(fn.allocate_memory, "vkAllocateMemory");
    device_level(fn.free_memory, "vkFreeMemory");
    device_level(fn.map_memory, "vkMapMemory");
    device_level(fn.unmap_memory, "vkUnmapMemory");
    device_level(fn.flush_ranges, "vkFlushMappedMemoryRanges");
    device_level(fn.invalidate_ranges, "vkInvalidateMappedMemoryRanges");
    device_level(fn.bind_buffer, "vkBindBufferMemory");
    device_level(fn.bind_image, "vkBindImageMemory");
    device_level(fn.buffer_requirements, "vkGetBufferMemoryRequirements2");
    device_level(fn.image_requirements, "vkGetImageMemoryRequirements2");
    device_level(fn.create_buffer, "vkCreateBuffer");
    device_level(fn.destroy_buffer, "vkDestroyBuffer");
    device_level(fn.create_image, "vkCreateImage");
    device_level(fn.destroy_image, "vkDestroyImage");
    // The import entry point does not count towards completeness: when it is null,
    // CreateImportedBuffer answers an error and buffers take the ordinary path.
    if (info.host_import_alignment != 0) {
        fn.host_pointer_properties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
            info.get_device_proc_addr(info.device, "vkGetMemoryHostPointerPropertiesEXT"));
    }
    return complete;
}

struct Block;

/// Memory for small records (tree nodes, allocation records): one free list
/// per 16-byte size class, filled from 16 KiB chunks that live as long as
/// the pool. Not thread-safe; the allocator's lock guards it.
class NodePool final : public std::pmr::memory_resource {
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

private:
    static constexpr size_t GRAIN = 16;
    static constexpr size_t CLASSES = 16;  // records up to 256 bytes
    static constexpr size_t CHUNK = 16 * 1024;

    // A free record holds the link to the next one in its own bytes, so the list costs no extra
    // memory; the smallest class of 16 bytes has room for it.
    struct FreeNode {
        FreeNode* next;
    };

    // Rounds up to a class: 40 bytes give (40 + 15) / 16 - 1 = 2, the class of 48-byte records.
    // Zero bytes wrap the index round to a huge value, and like records over 256 bytes or with a
    // stricter alignment they go to the global heap.
    void* do_allocate(size_t bytes, size_t alignment) override {
        const size_t index = (bytes + GRAIN - 1) / GRAIN - 1;
        if (index >= CLASSES || alignment > GRAIN) {
            return std::pmr::new_delete_resource()->allocate(bytes, alignment);
        }
        // An empty list is refilled by cutting up a whole chunk: 48-byte records give 341 and
        // leave 16 bytes unused. The last record cut is the first handed out.
        if (free[index] == nullptr) {
            const size_t size = (index + 1) * GRAIN;
            chunks.push_back(std::make_unique<std::byte[]>(CHUNK));
            std::byte* chunk = chunks.back().get();
            for (size_t at = 0; at + size <= CHUNK; at += size) {
                free[index] = new (chunk + at) FreeNode{free[index]};
            }
        }
        FreeNode* node = free[index];
        free[index] = node->next;
        return node;
    }

    void do_deallocate(void* pointer, size_t bytes, size_t alignment) override {
        const size_t index = (bytes + GRAIN - 1) / GRAIN - 1;
        // This test must stay the same as in do_allocate, or a pointer from the global heap would
        // land in a class list, or a chunk's record would be passed to the global heap.
        if (index >= CLASSES || alignment > GRAIN) {
            std::pmr::new_delete_resource()->deallocate(pointer, bytes, alignment);
            return;
        }
        // The record goes to the head of its class list and is reused first; its chunk is not
        // returned before the pool ends.
        free[index] = new (pointer) FreeNode{free[index]};
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::array<FreeNode*, CLASSES> free{};
    std::vector<std::unique_ptr<std::byte[]>> chunks;
};

} // namespace

// The record behind each handle given to callers. With a block, its memory, offset and mapping
// point into shared memory; without one, the memory object is owned and freed with the record.
// Records lie in the node pool, so NewAllocation and DeleteAllocation make and end them, not plain
// new and delete.
class Allocation {
public:
    Block* block = nullptr;  ///< null: the allocation has memory of its own
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    VkDeviceSize memory_size = 0;  ///< size of the whole memory object
    void* mapped = nullptr;
    /// Host pages imported as the memory (returned after it is freed), or null.
    void* host_pages = nullptr;
    u32 type = 0;
    // Lets Free take an entry out of the list without a search; it must be updated whenever the
    // list moves the record.
    u32 dedicated_index = 0;  ///< position in the type's dedicated list
    ResourceKind kind = ResourceKind::Linear;
    std::string name;

    // The last value tells whether the memory is imported host pages, which is how a caller can
    // see that a ZeroFilled request was met by fresh pages.
    AllocationInfo Info() const {
        return {memory, offset, size, mapped, type, host_pages != nullptr};
    }
};

namespace {

/// One large memory object, cut into segments that cover it without gaps.
/// Neighbouring free segments are always merged.
struct Block {
    struct Segment {
        VkDeviceSize size = 0;
        Allocation* owner = nullptr;  ///< null: free
    };

    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    u32 type = 0;
    void* mapped = nullptr;
    // Holds used and free segments alike, so both neighbours of a segment are one step away when
    // it is placed or released.
    std::pmr::map<VkDeviceSize, Segment> segments;                   ///< by offset
    // The same free segments ordered by size, for a best-fit search. Each change of a free
    // segment's size must erase the old pair and add the new one, or the two containers disagree.
    std::pmr::set<std::pair<VkDeviceSize, VkDeviceSize>> free_list;  ///< (size, offset)
    u32 allocations = 0;
    VkDeviceSize used = 0;

    /// The maps' nodes come from `nodes`, which the allocator's lock guards.
    Block(VkDeviceMemory memory_, VkDeviceSize size_, u32 type_, std::pmr::memory_resource* nodes)
        : memory{memory_}, size{size_}, type{type_}, segments{nodes}, free_list{nodes} {
        segments.emplace(0, Segment{size, nullptr});
        free_list.emplace(size, 0);
    }

    /// The offset of a place for `size` bytes, or nothing. `granularity`
    /// keeps linear and optimal neighbours off a shared page.
    std::optional<VkDeviceSize> Find(VkDeviceSize request, VkDeviceSize alignment,
                                     VkDeviceSize granularity, ResourceKind kind) const {
        const auto page = [granularity](VkDeviceSize at) { return at / granularity; };
        // Starts at the smallest free segment that could hold the request, so the first that
        // passes is the tightest. A segment of sufficient size may still fail once the start is
        // aligned, hence the walk on to larger ones.
        for (auto it = free_list.lower_bound({request, 0}); it != free_list.end(); ++it) {
            const auto [free_size, free_offset] = *it;
            const auto segment = segments.find(free_offset);
            VkDeviceSize start = AlignUp(free_offset, alignment);
            if (granularity > 1 && segment != segments.begin()) {
                const auto& [prev_offset, prev] = *std::prev(segment);
                // The segment before a free one is in use, because free neighbours are merged, so
                // its owner is not null. Example with 1024-byte pages: a buffer ends at 1500 and
                // an image would start at 1536; both lie on page 1, so the image moves to 2048.
                if (prev.owner->kind != kind && page(prev_offset + prev.size - 1) == page(start)) {
                    start = AlignUp(start, granularity);
                }
            }
            const VkDeviceSize end = start + request;
            // The padding spent on alignment counts too: a free segment of 1000 bytes at offset
            // 100 does not hold 1000 bytes aligned to 256, since they would end at 1256 and not by
            // 1100.
            if (end > free_offset + free_size) {
                continue;
            }
            if (granularity > 1) {
                const auto next = std::next(segment);
                // At the far end the segment is given up, as moving the start further up would
                // only bring the end closer to the neighbour.
                if (next != segments.end() && next->second.owner->kind != kind &&
                    page(end - 1) == page(next->first)) {
                    continue;
                }
            }
            return start;
        }
        return std::nullopt;
    }

    /// Takes [start, start + request) out of the free segment that holds it.
    void Take(VkDeviceSize start, VkDeviceSize request, Allocation* owner) {
        // The start may lie past the free segment's own offset because of alignment, so the holder
        // is the last segment that begins at or before it.
        auto segment = std::prev(segments.upper_bound(start));
        const VkDeviceSize free_offset = segment->first;
        const VkDeviceSize free_end = free_offset + segment->second.size;
        free_list.erase({segment->second.size, free_offset});
        // Example: a free segment [100, 1100) and 500 bytes at 256 leave [100, 256) and [756,
        // 1100) free around the used part, each entered in both containers.
        if (start > free_offset) {
            segment->second.size = start - free_offset;
            free_list.emplace(segment->second.size, free_offset);
        } else {
            // With no padding the used segment takes this same offset, and emplace would not
            // replace an entry that is already there.
            segments.erase(segment);
        }
        segments.emplace(start, Segment{request, owner});
        if (start + request < free_end) {
            segments.emplace(start + request, Segment{free_end - start - request, nullptr});
            free_list.emplace(free_end - start - request, start + request);
        }
        ++allocations;
        used += request;
    }

    // Frees the used segment that starts at the offset and merges it with free neighbours, the
    // later one first and then the earlier. That keeps two free segments from touching, the rule
    // that Find relies on when it reads a neighbour's owner.
    void Release(VkDeviceSize offset) {
        auto segment = segments.find(offset);
        ASSERT(segment != segments.end() && segment->second.owner != nullptr);
        used -= segment->second.size;
        --allocations;
        segment->second.owner = nullptr;
        const auto next = std::next(segment);
        if (next != segments.end() && next->second.owner == nullptr) {
            free_list.erase({next->second.size, next->first});
            segment->second.size += next->second.size;
            segments.erase(next);
        }
        if (segment != segments.begin()) {
            const auto prev = std::prev(segment);
            if (prev->second.owner == nullptr) {
                free_list.erase({prev->second.size, prev->first});
                prev->second.size += segment->second.size;
                segments.erase(segment);
                // From here the merged segment begins at the earlier offset, so the one free-list
                // entry below covers all merged parts.
                segment = prev;
            }
        }
        free_list.emplace(segment->second.size, segment->first);
    }

    // The list is ordered by size first, so its last entry is the largest. A request of this size
    // may still fail because of alignment or a neighbour on the same page.
    VkDeviceSize LargestFree() const {
        return free_list.empty() ? 0 : free_list.rbegin()->first;
    }
};

/// What a dedicated allocation is for (the driver may place it better).
struct DedicatedTarget {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
};

// One resource's wishes on the way from CreateResource through Allocate to the path that serves
// it. The field order matters: CreateImportedBuffer fills the first two by position.
struct Request {
    VkMemoryRequirements requirements{};
    AllocationCreateInfo create{};
    ResourceKind kind = ResourceKind::Linear;
    bool dedicated = false;
    bool device_address = false;
    DedicatedTarget target;
};

} // namespace

// Keeps the types that the resource allows and that have all required flags, then ranks them by
// cost: one point for each preferred flag missing and each avoided flag present. Example for
// AutoPreferDevice without host access: plain device-local costs 0, device-local and host-visible
// 1, host-visible alone 2. An empty result means that no type fits.
MemoryTypeOrder ChooseMemoryTypes(const VkPhysicalDeviceMemoryProperties& memory, u32 type_bits,
                                  const AllocationCreateInfo& request) {
    using namespace AllocationFlag;
    VkMemoryPropertyFlags required = request.required_flags;
    VkMemoryPropertyFlags preferred = request.preferred_flags;
    VkMemoryPropertyFlags avoided = 0;
    const bool host_access = (request.flags & (HostSequentialWrite | HostRandomAccess)) != 0;
    if (host_access) {
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    }
    // Random access also reads, and uncached memory is slow to read from the host; writes in
    // sequence do not need a cache. With both flags set, random access wins.
    if (request.flags & HostRandomAccess) {
        preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    } else if (request.flags & HostSequentialWrite) {
        avoided |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    }
    switch (request.usage) {
    case MemoryUsage::AutoPreferDevice:
        preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        // Memory the host never touches leaves the host-visible device-local
        // types to those that need them.
        if (!host_access) {
            avoided |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        }
        break;
    case MemoryUsage::AutoPreferHost:
        avoided |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case MemoryUsage::Unknown:
        break;
    }
    // A flag that is wanted must not also count against a type, and required flags are met by each
    // candidate, so they carry no cost.
    avoided &= ~(preferred | required);
    preferred &= ~required;

    struct Candidate {
        u32 cost;
        u32 type;
    };
    std::array<Candidate, VK_MAX_MEMORY_TYPES> candidates{};
    u32 count = 0;
    const u32 types = std::min<u32>(memory.memoryTypeCount, VK_MAX_MEMORY_TYPES);
    for (u32 type = 0; type < types; ++type) {
        const VkMemoryPropertyFlags flags = memory.memoryTypes[type].propertyFlags;
        // A special flag has to be required; naming it as preferred does not let its types in.
        if (!(type_bits & (1u << type)) || (flags & required) != required ||
            (flags & SPECIAL_TYPES & ~required) != 0) {
            continue;
        }
        const u32 cost = static_cast<u32>(std::popcount(preferred & ~flags) +
                                          std::popcount(avoided & flags));
        candidates[count++] = {cost, type};
    }
    // Insertion sort: stable, and no buffer for at most 32 entries.
    for (u32 i = 1; i < count; ++i) {
        const Candidate moving = candidates[i];
        u32 j = i;
        // Strictly greater keeps types of equal cost in the driver's order, which Vulkan arranges
        // so that the earlier of comparable types is the better choice.
        for (; j > 0 && candidates[j - 1].cost > moving.cost; --j) {
            candidates[j] = candidates[j - 1];
        }
        candidates[j] = moving;
    }
    MemoryTypeOrder order;
    for (u32 i = 0; i < count; ++i) {
        order.types[i] = static_cast<u8>(candidates[i].type);
    }
    order.count = count;
    return order;
}

// All state of the allocator. Methods that touch the lists, the pool or the counters expect the
// caller to hold the mutex; Release, CreateImportedBuffer and CreateResource take it themselves.
// It is not recursive, so those three must not be called under it.
struct MemoryAllocator::Impl {
    MemoryAllocatorCreateInfo info;
    Functions fn;
    VkPhysicalDeviceMemoryProperties memory{};
    VkDeviceSize atom_size = 1;
    VkDeviceSize granularity = 1;
    // The full block size per heap, set by Create. Blocks may be smaller, and a request above half
    // of it gets memory of its own.
    std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> block_size{};

    mutable std::mutex mutex;
    /// Allocation records and the blocks' map nodes, under the lock.
    NodePool nodes;
    // Declared after the pool so that the blocks, whose map nodes lie in it, are destroyed first.
    std::array<std::vector<std::unique_ptr<Block>>, VK_MAX_MEMORY_TYPES> blocks;
    std::array<std::vector<Allocation*>, VK_MAX_MEMORY_TYPES> dedicated;
    // Bytes and counts taken through this allocator. block_bytes covers whole memory objects,
    // dedicated ones too; allocation_bytes covers what the resources asked for.
    std::array<HeapBudget, VK_MAX_MEMORY_HEAPS> own{};
    u32 live = 0;

    // The driver's last figures and the allocator's own bytes at that moment.
    mutable std::array<u64, VK_MAX_MEMORY_HEAPS> driver_usage{};
    mutable std::array<u64, VK_MAX_MEMORY_HEAPS> driver_budget{};
    mutable std::array<u64, VK_MAX_MEMORY_HEAPS> own_at_fetch{};
    // Starts at the limit so that the first budget check asks the driver.
    mutable u32 operations_since_fetch = BUDGET_REFRESH_OPERATIONS;

    u32 HeapOf(u32 type) const { return memory.memoryTypes[type].heapIndex; }
    VkMemoryPropertyFlags FlagsOf(u32 type) const { return memory.memoryTypes[type].propertyFlags; }
    u32 HeapCount() const { return std::min<u32>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS); }

    /// Asks the driver for its budget figures when they are due or `fresh`.
    void RefreshDriverFigures(bool fresh) const {
        // Without the budget extension there is nothing to ask. Otherwise an older answer will do
        // for up to 32 operations, because Figures adds this allocator's own changes since then.
        if (!info.memory_budget || (!fresh && operations_since_fetch < BUDGET_REFRESH_OPERATIONS)) {
            return;
        }
        VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT};
        VkPhysicalDeviceMemoryProperties2 properties{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2, &budget};
        fn.get_memory_properties2(info.physical_device, &properties);
        for (u32 heap = 0; heap < VK_MAX_MEMORY_HEAPS; ++heap) {
            driver_usage[heap] = budget.heapUsage[heap];
            driver_budget[heap] = budget.heapBudget[heap];
            own_at_fetch[heap] = own[heap].block_bytes;
        }
        operations_since_fetch = 0;
    }

    /// A heap's figures from the last driver answer (or its size and the
    /// allocator's own bytes), with the injected limit.
    HeapBudget Figures(u32 heap) const {
        HeapBudget figures = own[heap];
        if (info.memory_budget) {
            // What this allocator took or gave back since the driver answered.
            const s64 delta = static_cast<s64>(own[heap].block_bytes) -
                              static_cast<s64>(own_at_fetch[heap]);
            // Signed, since more may have been freed than allocated: if the driver said 1000 MiB
            // when 300 MiB were this allocator's and 200 MiB are now, the usage is 900 MiB. The
            // floor of zero keeps a negative sum from wrapping round.
            figures.usage = static_cast<u64>(
                std::max<s64>(0, static_cast<s64>(driver_usage[heap]) + delta));
            figures.budget = driver_budget[heap];
        } else {
            figures.usage = own[heap].block_bytes;
            figures.budget = memory.memoryHeaps[heap].size;
        }
        // A limit can only lower the budget; zero means no limit.
        if (info.heap_size_limit[heap] != 0) {
            figures.budget = std::min(figures.budget, info.heap_size_limit[heap]);
        }
        return figures;
    }

    void ReadBudgets(std::array<HeapBudget, VK_MAX_MEMORY_HEAPS>& out) const {
        RefreshDriverFigures(true);
        for (u32 heap = 0; heap < HeapCount(); ++heap) {
            out[heap] = Figures(heap);
        }
    }

    Allocation* NewAllocation() {
        return new (nodes.allocate(sizeof(Allocation), alignof(Allocation))) Allocation;
    }

    /// A new allocation with a memory object of its own, listed under its type.
    Allocation* NewDedicated(VkDeviceMemory memory_object, VkDeviceSize size,
                             VkDeviceSize memory_size, void* mapped, u32 type, ResourceKind kind) {
        Allocation* allocation = NewAllocation();
        allocation->memory = memory_object;
        allocation->size = size;
        allocation->memory_size = memory_size;
        allocation->mapped = mapped;
        allocation->type = type;
        allocation->kind = kind;
        allocation->dedicated_index = static_cast<u32>(dedicated[type].size());
        dedicated[type].push_back(allocation);
        return allocation;
    }

    /// Counts a served request in its heap's figures and the live count.
    void CountAllocation(u32 heap, VkDeviceSize size) {
        // Called once the request is served, so failed attempts on earlier types leave no trace
        // here; Free takes the same amounts off.
        HeapBudget& figures = own[heap];
        figures.allocation_bytes += size;
        ++figures.allocation_count;
        ++live;
    }

    void DeleteAllocation(Allocation* allocation) {
        allocation->~Allocation();
        nodes.deallocate(allocation, sizeof(Allocation), alignof(Allocation));
    }

    // The one place where memory objects are requested, for blocks, dedicated memory and imports
    // alike. The counters change only on success, and FreeMemory must later be given the same type
    // and size.
    VkResult AllocateMemory(u32 type, VkDeviceSize size, const void* next, VkDeviceMemory& out) {
        const VkMemoryAllocateInfo allocate_info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, next, size,
                                                 type};
        const VkResult result = fn.allocate_memory(info.device, &allocate_info, nullptr, &out);
        if (result == VK_SUCCESS) {
            HeapBudget& heap = own[HeapOf(type)];
            heap.block_bytes += size;
            ++heap.block_count;
            ++operations_since_fetch;
        }
        return result;
    }

    void FreeMemory(u32 type, VkDeviceMemory memory_object, VkDeviceSize size, void* mapped) {
        // Null says that the object is not mapped, as after a failed map; unmapping it then would
        // be invalid.
        if (mapped != nullptr) {
            fn.unmap_memory(info.device, memory_object);
        }
        fn.free_memory(info.device, memory_object, nullptr);
        HeapBudget& heap = own[HeapOf(type)];
        heap.block_bytes -= size;
        --heap.block_count;
        ++operations_since_fetch;
    }

    VkResult Map(VkDeviceMemory memory_object, void*& mapped) {
        // The whole object is mapped at once, because Vulkan allows just one mapping of a memory
        // object at a time; allocations in a block point into it.
        return fn.map_memory(info.device, memory_object, 0, VK_WHOLE_SIZE, 0, &mapped);
    }

    // Mapped is a wish: on a type that the host cannot see, the allocation succeeds with a null
    // pointer.
    bool WantsMapping(const Request& request, u32 type) const {
        return (request.create.flags & AllocationFlag::Mapped) &&
               (FlagsOf(type) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    }

    VkResult AllocateDedicated(const Request& request, u32 type, Allocation*& out) {
        VkMemoryAllocateFlagsInfo flags_info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
        flags_info.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        VkMemoryDedicatedAllocateInfo dedicated_info{
            VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
        dedicated_info.image = request.target.image;
        dedicated_info.buffer = request.target.buffer;
        const bool for_resource = dedicated_info.image != VK_NULL_HANDLE ||
                                  dedicated_info.buffer != VK_NULL_HANDLE;
        // The allocate flag needs the feature to be enabled on the device, so the resource's wish
        // alone is not enough.
        const bool device_address = request.device_address && info.buffer_device_address;
        const void* next = nullptr;
        if (device_address) {
            flags_info.pNext = next;
            next = &flags_info;
        }
        if (for_resource) {
            dedicated_info.pNext = next;
            next = &dedicated_info;
        }
        const VkDeviceSize size = request.requirements.size;
        VkDeviceMemory memory_object = VK_NULL_HANDLE;
        VkResult result = AllocateMemory(type, size, next, memory_object);
        if (result != VK_SUCCESS) {
            return result;
        }
        void* mapped = nullptr;
        if (WantsMapping(request, type) && (result = Map(memory_object, mapped)) != VK_SUCCESS) {
            FreeMemory(type, memory_object, size, nullptr);
            return result;
        }
        out = NewDedicated(memory_object, size, size, mapped, type, request.kind);
        return VK_SUCCESS;
    }

    void Place(Block& block, VkDeviceSize offset, const Request& request, Allocation*& out) {
        Allocation* allocation = NewAllocation();
        allocation->block = &block;
        allocation->memory = block.memory;
        allocation->offset = offset;
        allocation->size = request.requirements.size;
        allocation->memory_size = block.size;
        // The pointer is given just to requests with the Mapped flag, even if an earlier one has
        // mapped the block. Range reads a null pointer as nothing to flush.
        allocation->mapped =
            block.mapped != nullptr && (request.create.flags & AllocationFlag::Mapped)
                ? static_cast<u8*>(block.mapped) + offset
                : nullptr;
        allocation->type = block.type;
        allocation->kind = request.kind;
        block.Take(offset, request.requirements.size, allocation);
        out = allocation;
    }

    VkResult AllocateInBlocks(const Request& request, u32 type, Allocation*& out) {
        const VkDeviceSize size = request.requirements.size;
        const VkDeviceSize alignment = request.requirements.alignment;
        const bool map = WantsMapping(request, type);
        for (const auto& block : blocks[type]) {
            const auto offset = block->Find(size, alignment, granularity, request.kind);
            if (!offset) {
                continue;
            }
            if (map && block->mapped == nullptr) {
                if (const VkResult result = Map(block->memory, block->mapped); result != VK_SUCCESS) {
                    return result;
                }
            }
            Place(*block, *offset, request, out);
            return VK_SUCCESS;
        }
        // A new block: the first ones of a type are smaller, so that a few
        // small resources do not take a whole large block.
        const VkDeviceSize full = block_size[HeapOf(type)];
        const size_t existing = std::min<size_t>(blocks[type].size(), 3);
        // With a full size of 256 MiB the blocks grow as 32, 64, 128 and then 256 MiB. The count
        // is of blocks now held, so freeing some lets the next one be small again. A request
        // larger than the step sets the size itself.
        VkDeviceSize block_bytes = std::max(full >> (3 - existing), size);
        VkDeviceMemory memory_object = VK_NULL_HANDLE;
        VkResult result;
        // When memory is short the block is halved until it would no longer hold the request: for
        // 20 MiB, sizes of 128, 64 and 32 MiB are tried, as 16 would be too small. Errors other
        // than out of memory end the loop at once.
        while ((result = AllocateMemory(type, block_bytes, nullptr, memory_object)) != VK_SUCCESS) {
            const bool out_of_memory = result == VK_ERROR_OUT_OF_DEVICE_MEMORY ||
                                       result == VK_ERROR_OUT_OF_HOST_MEMORY;
            if (!out_of_memory || block_bytes / 2 < size) {
                return result;
            }
            block_bytes /= 2;
        }
        auto block = std::make_unique<Block>(memory_object, block_bytes, type, &nodes);
        if (map && (result = Map(memory_object, block->mapped)) != VK_SUCCESS) {
            FreeMemory(type, memory_object, block_bytes, nullptr);
            return result;
        }
        // Offset 0 suits any alignment and has no neighbour, so no search is needed. The record
        // keeps the block's address, which stays the same when the unique_ptr moves into the list.
        Place(*block, 0, request, out);
        blocks[type].push_back(std::move(block));
        return VK_SUCCESS;
    }

    VkResult Allocate(const Request& request, Allocation*& out) {
        const u32 allowed =
            request.requirements.memoryTypeBits &
            (request.create.memory_type_bits != 0 ? request.create.memory_type_bits : ~0u);
        const MemoryTypeOrder order = ChooseMemoryTypes(memory, allowed, request.create);
        // No type fits, which is a different answer from full memory: freeing something would not
        // help.
        if (order.count == 0) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        const bool within_budget = (request.create.flags & AllocationFlag::WithinBudget) != 0;
        if (within_budget) {
            RefreshDriverFigures(false);
        }
        VkResult last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
        for (u32 i = 0; i < order.count; ++i) {
            const u32 type = order.types[i];
            const u32 heap = HeapOf(type);
            const VkDeviceSize size = request.requirements.size;
            // The driver may not be asked for more than the heap holds.
            if (size > memory.memoryHeaps[heap].size) {
                last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
                continue;
            }
            if (within_budget) {
                const HeapBudget figures = Figures(heap);
                // Types that would go past the budget are skipped, and the next type, perhaps on
                // another heap, gets its turn. If all are skipped, the answer is out of device
                // memory, so a caller can try again without the flag.
                if (figures.usage + size > figures.budget) {
                    last = VK_ERROR_OUT_OF_DEVICE_MEMORY;
                    continue;
                }
            }
            // Above half a block, such as more than 128 MiB of 256 MiB, a resource gets its own
            // memory, since no second one of its size would fit beside it.
            const bool own_memory = request.dedicated || size > block_size[heap] / 2;
            const VkResult result = own_memory ? AllocateDedicated(request, type, out)
                                               : AllocateInBlocks(request, type, out);
            if (result == VK_SUCCESS) {
                CountAllocation(heap, size);
                return VK_SUCCESS;
            }
            if (result != VK_ERROR_OUT_OF_DEVICE_MEMORY && result != VK_ERROR_OUT_OF_HOST_MEMORY) {
                return result;
            }
            last = result;
        }
        return last;
    }

    // Undoes Allocate with the lock held: counters first, then the memory, then the record, whose
    // fields are read up to that point.
    void Free(Allocation* allocation) {
        const u32 type = allocation->type;
        HeapBudget& figures = own[HeapOf(type)];
        figures.allocation_bytes -= allocation->size;
        --figures.allocation_count;
        --live;
        if (allocation->block == nullptr) {
            auto& list = dedicated[type];
            // The last entry fills the gap and learns its new position: removing index 1 of [A, B,
            // C] gives [A, C] with C at 1. If the record is itself the last entry, this changes
            // nothing before the pop.
            list[allocation->dedicated_index] = list.back();
            list[allocation->dedicated_index]->dedicated_index = allocation->dedicated_index;
            list.pop_back();
            FreeMemory(type, allocation->memory, allocation->memory_size, allocation->mapped);
            // The pages go back only after the memory object that imports them is freed; the
            // driver may use them until then.
            if (allocation->host_pages != nullptr) {
                Platform::ReleasePages(allocation->host_pages, allocation->memory_size);
            }
            DeleteAllocation(allocation);
            return;
        }
        Block* block = allocation->block;
        block->Release(allocation->offset);
        DeleteAllocation(allocation);
        if (block->allocations != 0) {
            return;
        }
        // One empty block per type stays for the next allocation, the smaller
        // of two; the other goes back to the driver.
        auto& list = blocks[type];
        // At most one other empty block can exist, as this step runs each time a block becomes
        // empty.
        const auto other = std::find_if(list.begin(), list.end(), [block](const auto& b) {
            return b->allocations == 0 && b.get() != block;
        });
        if (other == list.end()) {
            return;
        }
        // If a 256 MiB block has just become empty and the other empty one has 32 MiB, the 256 MiB
        // block goes. With equal sizes the one just emptied stays.
        const auto it = (*other)->size < block->size
                            ? std::find_if(list.begin(), list.end(),
                                           [block](const auto& b) { return b.get() == block; })
                            : other;
        FreeMemory(type, (*it)->memory, (*it)->size, (*it)->mapped);
        list.erase(it);
    }

    /// Frees an allocation under the lock; null does nothing.
    void Release(Allocation* allocation) {
        if (allocation != nullptr) {
            std::scoped_lock lock{mutex};
            Free(allocation);
        }
    }

    /// A buffer whose memory is fresh host pages imported as device memory,
    /// so it reads as zero without being written. Any failure leaves nothing
    /// behind and answers an error; the caller then allocates as usual.
    VkResult CreateImportedBuffer(const VkBufferCreateInfo& create_info,
                                  const AllocationCreateInfo& create, VkBuffer* out,
                                  Allocation** allocation, AllocationInfo* out_info) {
        const VkDeviceSize page = Platform::PageSize();
        const VkDeviceSize alignment = info.host_import_alignment;
        // Fresh pages start at a page boundary; a larger import alignment
        // cannot be met that way.
        if (fn.host_pointer_properties == nullptr || alignment == 0 || alignment > page ||
            page % alignment != 0) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        constexpr auto kHostAllocation = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
        const VkDevice device = info.device;
        const VkExternalMemoryBufferCreateInfo external{
            VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO, create_info.pNext,
            kHostAllocation};
        VkBufferCreateInfo with_external = create_info;
        with_external.pNext = &external;
        VkBuffer created = VK_NULL_HANDLE;
        VkResult result = fn.create_buffer(device, &with_external, nullptr, &created);
        if (result != VK_SUCCESS) {
            return result;
        }
        VkMemoryRequirements2 requirements{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
        const VkBufferMemoryRequirementsInfo2 requirements_info{
            VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2, nullptr, created};
        fn.buffer_requirements(device, &requirements_info, &requirements);
        const VkMemoryRequirements& needs = requirements.memoryRequirements;
        // Import sizes have to be a multiple of the import alignment, which divides the page size
        // by the test above. A buffer of 5000 bytes with 4096-byte pages imports 8192.
        const VkDeviceSize bytes = AlignUp(needs.size, page);
        void* const pages = Platform::MapPages(nullptr, bytes, Platform::PageAccess::ReadWrite);
        VkMemoryHostPointerPropertiesEXT host{
            VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT};
        if (pages == nullptr ||
            fn.host_pointer_properties(device, kHostAllocation, pages, &host) != VK_SUCCESS) {
            Platform::ReleasePages(pages, bytes);
            fn.destroy_buffer(device, created, nullptr);
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        // Three masks must agree: what the buffer takes, what the driver can import from these
        // pages and what the caller allows.
        const u32 allowed = needs.memoryTypeBits & host.memoryTypeBits &
                            (create.memory_type_bits != 0 ? create.memory_type_bits : ~0u);
        const MemoryTypeOrder order = ChooseMemoryTypes(memory, allowed, create);

        VkMemoryAllocateFlagsInfo flags_info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
        flags_info.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        VkImportMemoryHostPointerInfoEXT import{
            VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT, nullptr, kHostAllocation, pages};
        if ((create_info.usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0 &&
            info.buffer_device_address) {
            import.pNext = &flags_info;
        }
        const bool within_budget = (create.flags & AllocationFlag::WithinBudget) != 0;
        // Taken only now: creating the buffer and mapping pages touch no shared state here, while
        // the figures, the counters and the dedicated list below do.
        std::scoped_lock lock{mutex};
        if (within_budget) {
            RefreshDriverFigures(false);
        }
        result = VK_ERROR_FEATURE_NOT_PRESENT;
        VkDeviceMemory memory_object = VK_NULL_HANDLE;
        u32 type = 0;
        // If no type is tried, because none fits or all exceed the budget, the error set above
        // stays. A type that fails leaves its error, and the loop goes on to the next.
        for (u32 i = 0; i < order.count && result != VK_SUCCESS; ++i) {
            type = order.types[i];
            const HeapBudget figures = Figures(HeapOf(type));
            if (within_budget && figures.usage + bytes > figures.budget) {
                continue;
            }
            result = AllocateMemory(type, bytes, &import, memory_object);
        }
        void* mapped = nullptr;
        if (result == VK_SUCCESS) {
            result = fn.bind_buffer(device, created, memory_object, 0);
            if (result == VK_SUCCESS && WantsMapping(Request{needs, create}, type)) {
                result = Map(memory_object, mapped);
            }
            if (result != VK_SUCCESS) {
                // The mapping failed or was not reached, so null is passed. The memory object must
                // go before the cleanup below returns its pages.
                FreeMemory(type, memory_object, bytes, nullptr);
            }
        }
        if (result != VK_SUCCESS) {
            Platform::ReleasePages(pages, bytes);
            fn.destroy_buffer(device, created, nullptr);
            return result;
        }
        Allocation* made =
            NewDedicated(memory_object, needs.size, bytes, mapped, type, ResourceKind::Linear);
        made->host_pages = pages;
        // The allocation counts the 5000 bytes of the example above while the memory object counts
        // 8192; Free takes off the same two figures.
        CountAllocation(HeapOf(type), needs.size);
        *out = created;
        *allocation = made;
        if (out_info != nullptr) {
            *out_info = made->Info();
        }
        return VK_SUCCESS;
    }

    /// Creates a buffer or an image, allocates its memory and binds it; on
    /// any failure nothing is left behind.
    template <typename Handle, typename CreateInfo>
    VkResult CreateResource(const CreateInfo& create_info, const AllocationCreateInfo& create,
                            Handle* out, Allocation** allocation, AllocationInfo* out_info) {
        constexpr bool is_buffer = std::is_same_v<Handle, VkBuffer>;
        if (out == nullptr || allocation == nullptr) {
            return VK_ERROR_INITIALIZATION_FAILED;
        }
        *out = VK_NULL_HANDLE;
        *allocation = nullptr;
        if constexpr (is_buffer) {
            // Any failure of the import falls through to the ordinary path below, with nothing to
            // clean up.
            if ((create.flags & AllocationFlag::ZeroFilled) != 0 && info.host_import_alignment != 0 &&
                CreateImportedBuffer(create_info, create, out, allocation, out_info) ==
                    VK_SUCCESS) {
                return VK_SUCCESS;
            }
        }
        const VkDevice device = info.device;
        Handle created = VK_NULL_HANDLE;
        VkMemoryDedicatedRequirements dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS};
        // The second structure is chained in so that the same query also answers whether the
        // driver needs or prefers memory of its own for the resource.
        VkMemoryRequirements2 requirements{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2, &dedicated};
        Request request;
        request.create = create;
        VkResult result;
        if constexpr (is_buffer) {
            result = fn.create_buffer(device, &create_info, nullptr, &created);
            if (result != VK_SUCCESS) {
                return result;
            }
            const VkBufferMemoryRequirementsInfo2 requirements_info{
                VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2, nullptr, created};
            fn.buffer_requirements(device, &requirements_info, &requirements);
            request.kind = ResourceKind::Linear;
            // Buffers with device addresses get memory of their own, allocated
            // with the device-address flag; no block ever carries that flag.
            request.device_address =
                (create_info.usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0;
            request.target.buffer = created;
        } else {
            result = fn.create_image(device, &create_info, nullptr, &created);
            if (result != VK_SUCCESS) {
                return result;
            }
            const VkImageMemoryRequirementsInfo2 requirements_info{
                VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2, nullptr, created};
            fn.image_requirements(device, &requirements_info, &requirements);
            request.kind = create_info.tiling == VK_IMAGE_TILING_LINEAR ? ResourceKind::Linear
                                                                        : ResourceKind::Optimal;
            request.target.image = created;
        }
        request.requirements = requirements.memoryRequirements;
        // Besides the caller's flag, the driver's need and its mere preference both give the
        // resource its own memory. Allocate does the same for large sizes.
        request.dedicated = (create.flags & AllocationFlag::Dedicated) ||
                            dedicated.requiresDedicatedAllocation ||
                            dedicated.prefersDedicatedAllocation || request.device_address;
        Allocation* made = nullptr;
        {
            // The bind reads the memory object that another thread's next
            // allocation in the same block may map for the first time, and a
            // map needs the object to itself: both happen under the lock.
            std::scoped_lock lock{mutex};
            result = Allocate(request, made);
            if (result == VK_SUCCESS) {
                result = is_buffer ? fn.bind_buffer(device, request.target.buffer, made->memory,
                                                    made->offset)
                                   : fn.bind_image(device, request.target.image, made->memory,
                                                   made->offset);
                if (result != VK_SUCCESS) {
                    // Free and not Release, which would lock the mutex that is already held.
                    Free(made);
                }
            }
        }
        if (result != VK_SUCCESS) {
            if constexpr (is_buffer) {
                fn.destroy_buffer(device, created, nullptr);
            } else {
                fn.destroy_image(device, created, nullptr);
            }
            return result;
        }
        *out = created;
        *allocation = made;
        if (out_info != nullptr) {
            *out_info = made->Info();
        }
        return VK_SUCCESS;
    }

    // Flushes or invalidates part of an allocation, given relative to its start. It takes no lock,
    // as the fields it reads are set before the record is handed out.
    VkResult Range(const Allocation* allocation, VkDeviceSize offset, VkDeviceSize size,
                   bool flush) const {
        if (allocation == nullptr) {
            return VK_SUCCESS;
        }
        // Only memory the host reaches through the allocation's own mapping
        // can need it; coherent memory never does.
        const VkMemoryPropertyFlags flags = FlagsOf(allocation->type);
        if ((flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) || allocation->mapped == nullptr ||
            offset >= allocation->size) {
            return VK_SUCCESS;
        }
        const VkDeviceSize begin = allocation->offset + offset;
        // Clipped to the allocation. Comparing the size with what remains after the offset, and
        // not adding the two first, avoids an overflow for huge sizes.
        const VkDeviceSize end = allocation->offset +
                                 (size == VK_WHOLE_SIZE || size > allocation->size - offset
                                      ? allocation->size
                                      : offset + size);
        if (begin >= end) {
            return VK_SUCCESS;
        }
        // Vulkan wants whole atoms of non-coherent memory: with an atom of 64, bytes 100 to 150
        // become 64 to 192. The end is capped at the memory object's size, which Vulkan accepts
        // even when it is not a multiple of the atom.
        const VkDeviceSize range_begin = AlignDown(begin, atom_size);
        const VkDeviceSize range_end = std::min(AlignUp(end, atom_size), allocation->memory_size);
        const VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr,
                                        allocation->memory, range_begin, range_end - range_begin};
        return flush ? fn.flush_ranges(info.device, 1, &range)
                     : fn.invalidate_ranges(info.device, 1, &range);
    }
};

// Fills in the private state before an allocator exists, so a failure leaves the output untouched.
// Both device handles and both loaders have to be given.
VkResult MemoryAllocator::Create(const MemoryAllocatorCreateInfo& info,
                                 std::unique_ptr<MemoryAllocator>& out) {
    auto impl = std::make_unique<Impl>();
    impl->info = info;
    if (info.physical_device == VK_NULL_HANDLE || info.device == VK_NULL_HANDLE ||
        !LoadFunctions(info, impl->fn)) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    VkPhysicalDeviceProperties properties{};
    impl->fn.get_properties(info.physical_device, &properties);
    impl->fn.get_memory_properties(info.physical_device, &impl->memory);
    // A zero limit becomes 1, the value that means no rounding and no page rule.
    impl->atom_size = std::max<VkDeviceSize>(1, properties.limits.nonCoherentAtomSize);
    impl->granularity = std::max<VkDeviceSize>(1, properties.limits.bufferImageGranularity);
    for (u32 heap = 0; heap < impl->HeapCount(); ++heap) {
        const VkDeviceSize heap_size = impl->memory.memoryHeaps[heap].size;
        // A preferred size applies to each heap. Otherwise a heap of up to 2 GiB gets an eighth of
        // its size, so 1 GiB gives 128 MiB, and a larger heap gets 256 MiB.
        impl->block_size[heap] = info.preferred_block_size != 0 ? info.preferred_block_size
                                 : heap_size <= 8 * LARGE_BLOCK ? AlignUp(heap_size / 8, 64)
                                                                : LARGE_BLOCK;
    }
    out.reset(new MemoryAllocator{std::move(impl)});
    return VK_SUCCESS;
}

MemoryAllocator::MemoryAllocator(std::unique_ptr<Impl> impl_) : impl{std::move(impl_)} {}

// Frees the blocks that Free kept although empty. Dedicated memory has no loop, because the check
// expects that no allocation is left. The lock ends with this body, before the state that holds
// the mutex is destroyed.
MemoryAllocator::~MemoryAllocator() {
    std::scoped_lock lock{impl->mutex};
    ASSERT_MSG(impl->live == 0, "{} GPU memory allocations are still live at the allocator's end",
               impl->live);
    for (u32 type = 0; type < VK_MAX_MEMORY_TYPES; ++type) {
        for (const auto& block : impl->blocks[type]) {
            impl->FreeMemory(type, block->memory, block->size, block->mapped);
        }
    }
}

VkResult MemoryAllocator::CreateBuffer(const VkBufferCreateInfo& create_info,
                                       const AllocationCreateInfo& request, VkBuffer* buffer,
                                       Allocation** allocation, AllocationInfo* info) {
    return impl->CreateResource(create_info, request, buffer, allocation, info);
}

VkResult MemoryAllocator::CreateImage(const VkImageCreateInfo& create_info,
                                      const AllocationCreateInfo& request, VkImage* image,
                                      Allocation** allocation, AllocationInfo* info) {
    return impl->CreateResource(create_info, request, image, allocation, info);
}

// The buffer goes before its memory, which might otherwise be handed to another resource while the
// buffer is still bound to it. Either argument may be null. The GPU must be done with the buffer
// by then.
void MemoryAllocator::DestroyBuffer(VkBuffer buffer, Allocation* allocation) {
    if (buffer != VK_NULL_HANDLE) {
        impl->fn.destroy_buffer(impl->info.device, buffer, nullptr);
    }
    impl->Release(allocation);
}

void MemoryAllocator::DestroyImage(VkImage image, Allocation* allocation) {
    if (image != VK_NULL_HANDLE) {
        impl->fn.destroy_image(impl->info.device, image, nullptr);
    }
    impl->Release(allocation);
}

// Needed after host writes to memory that is not coherent, before the GPU reads them. A null
// allocation, coherent memory or an allocation without a mapping gives success without a driver
// call.
VkResult MemoryAllocator::Flush(const Allocation* allocation, VkDeviceSize offset,
                                VkDeviceSize size) const {
    return impl->Range(allocation, offset, size, true);
}

VkResult MemoryAllocator::Invalidate(const Allocation* allocation, VkDeviceSize offset,
                                     VkDeviceSize size) const {
    return impl->Range(allocation, offset, size, false);
}

AllocationInfo MemoryAllocator::GetAllocationInfo(const Allocation* allocation) const {
    return allocation != nullptr ? allocation->Info() : AllocationInfo{};
}

// Null gives no flags. The result describes the type that was chosen, which may lack the preferred
// flags of the request.
VkMemoryPropertyFlags MemoryAllocator::GetAllocationMemoryProperties(
    const Allocation* allocation) const {
    return allocation != nullptr ? impl->FlagsOf(allocation->type) : 0;
}

// The name is copied into the record under the lock, because BuildStatsString may read it on
// another thread.
void MemoryAllocator::SetAllocationName(Allocation* allocation, std::string_view name) {
    if (allocation != nullptr) {
        std::scoped_lock lock{impl->mutex};
        allocation->name = name;
    }
}

const VkPhysicalDeviceMemoryProperties& MemoryAllocator::GetMemoryProperties() const {
    return impl->memory;
}

// Writes one entry per heap of the device, so the array must have room for that many. With the
// budget extension the driver is asked afresh, while the lock is held.
void MemoryAllocator::GetHeapBudgets(HeapBudget* budgets) const {
    std::array<HeapBudget, VK_MAX_MEMORY_HEAPS> figures{};
    {
        std::scoped_lock lock{impl->mutex};
        impl->ReadBudgets(figures);
    }
    std::copy_n(figures.begin(), impl->HeapCount(), budgets);
}

u32 MemoryAllocator::LiveAllocations() const {
    std::scoped_lock lock{impl->mutex};
    return impl->live;
}

// The text is built under one lock from start to end, so counts, blocks and names belong to the
// same moment; allocations on other threads wait for it.
std::string MemoryAllocator::BuildStatsString(bool detailed) const {
    std::scoped_lock lock{impl->mutex};
    std::array<HeapBudget, VK_MAX_MEMORY_HEAPS> figures{};
    impl->ReadBudgets(figures);
    const auto mib = [](u64 bytes) { return static_cast<double>(bytes) / MiB; };
    std::string text = fmt::format("GPU memory: {} live allocations\n", impl->live);
    const VkPhysicalDeviceMemoryProperties& memory = impl->memory;
    for (u32 heap = 0; heap < impl->HeapCount(); ++heap) {
        const HeapBudget& f = figures[heap];
        text += fmt::format(
            "heap {}: {:.1f} MiB{}; budget {:.1f} MiB, usage {:.1f} MiB; {} memory objects "
            "{:.1f} MiB, {} allocations {:.1f} MiB\n",
            heap, mib(memory.memoryHeaps[heap].size),
            memory.memoryHeaps[heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT ? " device-local" : "",
            mib(f.budget), mib(f.usage), f.block_count, mib(f.block_bytes), f.allocation_count,
            mib(f.allocation_bytes));
        for (u32 type = 0; type < std::min<u32>(memory.memoryTypeCount, VK_MAX_MEMORY_TYPES); ++type) {
            if (memory.memoryTypes[type].heapIndex != heap) {
                continue;
            }
            const auto& blocks = impl->blocks[type];
            const auto& dedicated = impl->dedicated[type];
            text += fmt::format("  type {} ({}): {} blocks, {} dedicated\n", type,
                                FlagNames(impl->FlagsOf(type)), blocks.size(), dedicated.size());
            for (size_t i = 0; i < blocks.size(); ++i) {
                const Block& block = *blocks[i];
                text += fmt::format(
                    "    block {}: {:.1f} MiB, {} allocations, {:.1f} MiB used, largest free "
                    "{:.1f} MiB{}\n",
                    i, mib(block.size), block.allocations, mib(block.used),
                    mib(block.LargestFree()), block.mapped != nullptr ? ", mapped" : "");
                if (!detailed) {
                    continue;
                }
                // The map is ordered by offset, so the gaps between the printed lines are the free
                // segments.
                for (const auto& [offset, segment] : block.segments) {
                    if (segment.owner != nullptr) {
                        text += fmt::format("      {:#x} +{:#x} {} \"{}\"\n", offset, segment.size,
                                            segment.owner->kind == ResourceKind::Optimal
                                                ? "optimal"
                                                : "linear",
                                            segment.owner->name);
                    }
                }
            }
            if (detailed) {
                for (const Allocation* allocation : dedicated) {
                    text += fmt::format("    dedicated {:#x}{} \"{}\"\n", allocation->size,
                                        allocation->mapped != nullptr ? " mapped" : "",
                                        allocation->name);
                }
            }
        }
    }
    return text;
}

} // namespace Vulkan
