#pragma once

// The renderer's GPU memory allocator: buffers and images with their memory,
// sub-allocated from large blocks or given memory of their own, mapped on
// request, with per-heap budget and usage figures. The memory type of a
// request is a pure function of the device's memory table
// (`ChooseMemoryTypes`); the allocator tries the candidates in that order.
//
// It speaks Vulkan's C types so that this header stays light; the Vulkan-Hpp
// handles and create infos convert to them. It fetches its own entry points
// through the two address getters it is created with. One mutex inside: any
// thread may allocate and free.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <vulkan/vulkan_core.h>

namespace Vulkan {

/// Where a request would rather live. The candidate types are ordered by it;
/// any type that meets the required flags stays a candidate.
enum class MemoryUsage : std::uint8_t {
    Unknown = 0,       ///< only the required and preferred flags decide
    AutoPreferDevice,  ///< device-local memory first
    AutoPreferHost,    ///< memory that is not device-local first
};

/// Flags of an allocation request.
namespace AllocationFlag {
enum : std::uint32_t {
    /// Memory of its own (never shared with other resources).
    Dedicated = 1u << 0,
    /// Persistently mapped for the allocation's life; the mapped pointer is in
    /// its info (null when the chosen type is not host-visible).
    Mapped = 1u << 1,
    /// Fail with VK_ERROR_OUT_OF_DEVICE_MEMORY rather than go past a heap's
    /// budget: a type whose heap usage plus the request exceeds the budget is
    /// skipped.
    WithinBudget = 1u << 2,
    /// The host writes the memory in order (uploads): host-visible required,
    /// host-cached avoided.
    HostSequentialWrite = 1u << 3,
    /// The host reads and writes at random (read-back): host-visible
    /// required, host-cached preferred.
    HostRandomAccess = 1u << 4,
    /// Buffers: memory that reads as zero from the start, when the allocator
    /// can give it without writing it (fresh host pages imported as device
    /// memory, on a device that enabled VK_EXT_external_memory_host). The
    /// info's `zeroed` says whether it did; otherwise the request is served
    /// as without the flag and the caller clears the memory.
    ZeroFilled = 1u << 5,
};
} // namespace AllocationFlag
using AllocationFlags = std::uint32_t;

struct AllocationCreateInfo {
    AllocationFlags flags = 0;
    MemoryUsage usage = MemoryUsage::Unknown;
    VkMemoryPropertyFlags required_flags = 0;
    VkMemoryPropertyFlags preferred_flags = 0;
    std::uint32_t memory_type_bits = 0;  ///< types allowed; 0 allows every type
};

/// Where an allocation lives. Offset and size are within `memory`.
struct AllocationInfo {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    void* mapped = nullptr;  ///< start of the allocation in host memory, or null
    std::uint32_t memory_type = 0;
    bool zeroed = false;  ///< the memory was zero when it was handed out
};

/// One heap's figures. Budget and usage are the driver's (VK_EXT_memory_budget)
/// when the allocator reads them, else the heap size and the allocator's own
/// bytes in that heap; an injected heap-size limit lowers the budget.
struct HeapBudget {
    std::uint64_t block_bytes = 0;       ///< device memory this allocator holds in the heap
    std::uint64_t allocation_bytes = 0;  ///< bytes of that memory given to allocations
    std::uint32_t block_count = 0;       ///< device memory objects, dedicated ones included
    std::uint32_t allocation_count = 0;
    std::uint64_t usage = 0;
    std::uint64_t budget = 0;
};

/// The memory types that can serve a request, best first, as a pure function
/// of the memory table. `type_bits` are the resource's allowed types.
struct MemoryTypeOrder {
    std::array<std::uint8_t, VK_MAX_MEMORY_TYPES> types{};
    std::uint32_t count = 0;
};
MemoryTypeOrder ChooseMemoryTypes(const VkPhysicalDeviceMemoryProperties& memory,
                                  std::uint32_t type_bits, const AllocationCreateInfo& request);

struct MemoryAllocatorCreateInfo {
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    /// The device enabled bufferDeviceAddress: memory of buffers with
    /// shader-device-address usage is allocated with the device-address flag.
    bool buffer_device_address = false;
    /// The device enabled VK_EXT_memory_budget: budget and usage are the driver's.
    bool memory_budget = false;
    /// The device enabled VK_EXT_external_memory_host: its
    /// minImportedHostPointerAlignment (0: no imports of host pages).
    VkDeviceSize host_import_alignment = 0;
    /// Size of the large blocks; 0 chooses from each heap's size.
    VkDeviceSize preferred_block_size = 0;
    /// Per heap, a lower size that the budget sees (0: none). Allocations
    /// past it still succeed unless they ask to stay within the budget.
    std::array<VkDeviceSize, VK_MAX_MEMORY_HEAPS> heap_size_limit{};
};

class Allocation;

class MemoryAllocator {
public:
    /// VK_ERROR_INITIALIZATION_FAILED when an entry point is missing.
    static VkResult Create(const MemoryAllocatorCreateInfo& info,
                           std::unique_ptr<MemoryAllocator>& out);
    /// Live allocations at destruction are a fatal assertion.
    ~MemoryAllocator();
    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    /// Creates the buffer, allocates its memory and binds it. On failure
    /// nothing is left behind and the outputs stay null. `info` may be null.
    VkResult CreateBuffer(const VkBufferCreateInfo& create_info,
                          const AllocationCreateInfo& request, VkBuffer* buffer,
                          Allocation** allocation, AllocationInfo* info);
    VkResult CreateImage(const VkImageCreateInfo& create_info, const AllocationCreateInfo& request,
                         VkImage* image, Allocation** allocation, AllocationInfo* info);
    /// Either handle may be null.
    void DestroyBuffer(VkBuffer buffer, Allocation* allocation);
    void DestroyImage(VkImage image, Allocation* allocation);

    /// Flushes or invalidates a range of a mapped allocation (VK_WHOLE_SIZE:
    /// to its end), widened to the device's nonCoherentAtomSize; nothing on
    /// coherent memory or for an allocation made without `Mapped`.
    VkResult Flush(const Allocation* allocation, VkDeviceSize offset, VkDeviceSize size) const;
    VkResult Invalidate(const Allocation* allocation, VkDeviceSize offset,
                        VkDeviceSize size) const;

    AllocationInfo GetAllocationInfo(const Allocation* allocation) const;
    /// The property flags of the memory type the allocation got.
    VkMemoryPropertyFlags GetAllocationMemoryProperties(const Allocation* allocation) const;
    void SetAllocationName(Allocation* allocation, std::string_view name);

    const VkPhysicalDeviceMemoryProperties& GetMemoryProperties() const;
    /// Fills one entry per heap of the memory table (`memoryHeapCount`
    /// entries); with the driver's figures, each call asks the driver.
    void GetHeapBudgets(HeapBudget* budgets) const;
    std::uint32_t LiveAllocations() const;

    /// Heaps, types, blocks and, when detailed, every allocation with its name.
    std::string BuildStatsString(bool detailed) const;

    struct Impl;

private:
    explicit MemoryAllocator(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace Vulkan
