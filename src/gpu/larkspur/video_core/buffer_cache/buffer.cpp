/*
 * Creates Vulkan buffers with memory suited to their use, and runs a ring allocator on top of
 * them. A memory type becomes an allocator request, UniqueBuffer makes and frees the handle with
 * it, and Buffer adds the usage flags, debug name, mapping and coherence. StreamBuffer hands out
 * room in two steps: PrepareMap finds a place and waits for older GPU use of it, then
 * AdvanceAndWatch takes the room and notes the scheduler tick. The ring keeps two watch lists, one
 * for the current lap and one for the previous lap, and swaps them when it wraps.
 */
#include "video_core/buffer_cache/buffer.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include <fmt/format.h>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace VideoCore {

namespace {

namespace AllocationFlag = Vulkan::AllocationFlag;
using Vulkan::MemoryUsage;

// Both the starting length of the two watch lists and the amount they grow by.
constexpr u64 WATCHES_STEP = 256;

// Divides rather than masks, so the alignment need not be a power of two, which matters for the
// least common multiples PrepareMap passes: AlignUp(100, 48) is 144. It must not be zero.
u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

std::string_view BufferTypeName(MemoryType type) {
    switch (type) {
    case MemoryType::DeviceLocal:
        return "DeviceLocal";
    case MemoryType::HostUncached:
        return "HostUncached";
    case MemoryType::HostCached:
        return "HostCached";
    case MemoryType::Stream:
        return "Stream";
    case MemoryType::Sparse:
        return "Sparse";
    }
    return "Invalid";
}

// Coherence is asked for but not relied on: Buffer reads the flags of the memory it really got,
// and Flush, Invalidate and Commit act on those.
Vulkan::AllocationCreateInfo MemoryRequestOf(MemoryType type) {
    constexpr VkMemoryPropertyFlags COHERENT = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    switch (type) {
    case MemoryType::DeviceLocal:
        return {0, MemoryUsage::AutoPreferDevice};
    case MemoryType::HostUncached:
        return {AllocationFlag::HostSequentialWrite | AllocationFlag::Mapped,
                MemoryUsage::AutoPreferHost, 0, COHERENT};
    case MemoryType::HostCached:
        return {AllocationFlag::HostRandomAccess | AllocationFlag::Mapped,
                MemoryUsage::AutoPreferHost, 0, COHERENT};
    case MemoryType::Stream:
        return {AllocationFlag::HostSequentialWrite | AllocationFlag::Mapped,
                MemoryUsage::AutoPreferDevice, 0, COHERENT};
    case MemoryType::Sparse:
        break;
    }
    return {};
}

UniqueBuffer::UniqueBuffer(vk::Device device_, Vulkan::MemoryAllocator* allocator_)
    : device{device_}, allocator{allocator_} {}

UniqueBuffer::~UniqueBuffer() {
    Destroy();
}

void UniqueBuffer::Destroy() {
    // An allocation means the allocator made the buffer and must release it together with its
    // memory. A sparse buffer has a handle but no allocation, so the device destroys it directly.
    // Resetting the members afterwards makes a second call harmless, such as the destructor after
    // an explicit Destroy.
    if (allocation != nullptr) {
        allocator->DestroyBuffer(static_cast<VkBuffer>(buffer), allocation);
    } else if (buffer) {
        device.destroyBuffer(buffer);
    }
    allocation = nullptr;
    buffer = vk::Buffer{};
    device_address = 0;
}

// Expects an empty object: the handle, allocation and address are overwritten without releasing
// earlier ones.
void UniqueBuffer::Create(vk::BufferCreateInfo& info, MemoryType type,
                          Vulkan::AllocationInfo* out, Vulkan::AllocationFlags extra_flags) {
    const bool with_address =
        static_cast<bool>(info.usage & vk::BufferUsageFlagBits::eShaderDeviceAddress);
    if (type == MemoryType::Sparse) {
        info.flags |= vk::BufferCreateFlagBits::eSparseBinding |
                      vk::BufferCreateFlagBits::eSparseResidency;
        const auto [result, made] = device.createBuffer(info);
        ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", Vulkan::ResultName(result));
        buffer = made;
    } else {
        Vulkan::AllocationCreateInfo request = MemoryRequestOf(type);
        request.flags |= AllocationFlag::WithinBudget | extra_flags;
        if (with_address) {
            request.flags |= AllocationFlag::Dedicated;
        }
        const VkBufferCreateInfo& create_info = info;
        VkBuffer made = VK_NULL_HANDLE;
        const auto attempt = [&] {
            return static_cast<vk::Result>(
                allocator->CreateBuffer(create_info, request, &made, &allocation, out));
        };
        vk::Result result = attempt();
        // Running out of device memory is the one error that gets a second attempt, now without
        // the budget limit. Other errors go straight to the assertion below.
        if (result == vk::Result::eErrorOutOfDeviceMemory) {
            Vulkan::NoteOverBudget("buffer");
            request.flags &= ~AllocationFlag::WithinBudget;
            result = attempt();
        }
        if (result == vk::Result::eErrorOutOfDeviceMemory) {
            // The size is rounded up to whole MiB for the message, so a buffer of one byte is
            // reported as 1 MiB.
            Vulkan::StopOutOfVideoMemory(
                "buffer", fmt::format("a {} MiB buffer", (u64{info.size} + (1ull << 20) - 1) >> 20));
        }
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed allocating buffer with error {}",
                   Vulkan::ResultName(result));
        buffer = vk::Buffer{made};
    }
    // Comes last because Vulkan wants a non-sparse buffer bound to memory before its address is
    // queried, and the usage flag must have been set at creation.
    if (with_address) {
        device_address = device.getBufferAddress(vk::BufferDeviceAddressInfo{buffer});
        ASSERT_MSG(device_address != 0, "Failed to get buffer device address");
    }
}

Buffer::Buffer(const Vulkan::Instance& instance_, u64 cpu_addr_, u64 size, MemoryType type,
               std::string_view name, Vulkan::AllocationFlags extra_flags)
    : instance{&instance_}, cpu_addr{cpu_addr_}, size_bytes{size}, memory_type{type},
      buffer{instance_.GetDevice(), instance_.GetAllocator()} {
    using U = vk::BufferUsageFlagBits;
    vk::BufferUsageFlags usage = U::eTransferSrc | U::eTransferDst | U::eUniformBuffer |
                                 U::eStorageBuffer | U::eIndexBuffer | U::eVertexBuffer |
                                 U::eIndirectBuffer;
    // Device addresses need the feature; every device this renderer runs on
    // reports it, and without it the buffer simply has none.
    if (instance->Reported().vk12.bufferDeviceAddress) {
        usage |= U::eShaderDeviceAddress;
    }
    vk::BufferCreateInfo info{{}, size, usage, vk::SharingMode::eExclusive};
    // Stays at its defaults for a sparse buffer, since that path of Create never fills it in.
    Vulkan::AllocationInfo placed{};
    buffer.Create(info, type, &placed, extra_flags);
    starts_zeroed = placed.zeroed;
    const vk::Device device = instance->GetDevice();
    if (name.empty()) {
        Vulkan::SetObjectName(device, buffer.Handle(), "Buffer {:#x}:{:#x}", cpu_addr, size);
    } else {
        Vulkan::SetObjectName(device, buffer.Handle(), name);
    }
    // Sparse buffers skip this block, so they keep an empty mapping and coherent false. Flush and
    // Invalidate test the mapping first and therefore do nothing for them.
    if (Vulkan::Allocation* allocation = buffer.GetAllocation()) {
        Vulkan::MemoryAllocator& allocator = *instance->GetAllocator();
        allocator.SetAllocationName(allocation, name.empty() ? std::string_view{"Buffer"} : name);
        coherent = (allocator.GetAllocationMemoryProperties(allocation) &
                    VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
        if (placed.mapped != nullptr) {
            mapped_data = std::span<u8>{static_cast<u8*>(placed.mapped), size};
        }
    }
}

// The UniqueBuffer member releases the handle and memory. Nothing here waits for the GPU, so the
// owner must let work that uses the buffer finish first.
Buffer::~Buffer() = default;

void Buffer::Flush(u64 offset, u64 size) {
    if (!mapped_data.empty() && !coherent) {
        instance->GetAllocator()->Flush(buffer.GetAllocation(), offset, size);
    }
}

void Buffer::Invalidate(u64 offset, u64 size) {
    if (!mapped_data.empty() && !coherent) {
        instance->GetAllocator()->Invalidate(buffer.GetAllocation(), offset, size);
    }
}

u64 Buffer::BufferDeviceAddress() const {
    ASSERT_MSG(buffer.DeviceAddress() != 0, "Can't get BDA from a non BDA buffer");
    return buffer.DeviceAddress();
}

StreamBuffer::StreamBuffer(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                           MemoryType type, u64 size)
    : Buffer{instance_, 0, size, type, {}}, scheduler{&scheduler_} {
    // Kept at 1 or more because PrepareMap divides by it.
    atom_size = std::max<u64>(instance_.GetProperties().limits.nonCoherentAtomSize, 1);
    current_watches.resize(WATCHES_STEP);
    previous_watches.resize(WATCHES_STEP);
    // The base constructor was given no name and set a generic one from the address and size; this
    // replaces it.
    Vulkan::SetObjectName(instance_.GetDevice(), Handle(), "StreamBuffer({}):{:#x}",
                          BufferTypeName(type), size);
}

// Finds room but does not take it: the offset moves past it in Commit. A second Map before that
// can return the same bytes.
std::pair<u8*, u64> StreamBuffer::Map(u64 size, u64 alignment, bool allow_wait) {
    if (!PrepareMap(size, alignment, allow_wait)) {
        return {nullptr, 0};
    }
    u8* const pointer = mapped_data.empty() ? nullptr : mapped_data.data() + offset;
    return {pointer, offset};
}

std::optional<u64> StreamBuffer::Reserve(u64 size, u64 alignment, bool allow_wait) {
    if (!PrepareMap(size, alignment, allow_wait)) {
        return std::nullopt;
    }
    // Read before AdvanceAndWatch, which moves offset to the end of the room.
    const u64 start = offset;
    AdvanceAndWatch();
    return start;
}

// The cache maintenance has to run first, while offset still marks the start of the mapped range.
// PrepareMap has rounded start and size to the atom size on non-coherent memory, as Vulkan
// requires for such ranges.
void StreamBuffer::Commit() {
    if (!mapped_data.empty() && !coherent) {
        if (memory_type == MemoryType::HostCached) {
            Invalidate(offset, mapped_size);
        } else {
            Flush(offset, mapped_size);
        }
    }
    AdvanceAndWatch();
}

u64 StreamBuffer::CopyBytes(const void* data, u64 size, u64 alignment) {
    const auto [pointer, at] = Map(size, alignment, true);
    // The pointer is also null for a ring the host cannot map, so this stops there as well as on a
    // room larger than the ring.
    ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", size);
    std::memcpy(pointer, data, size);
    Commit();
    return at;
}

bool StreamBuffer::PrepareMap(u64 size, u64 alignment, bool allow_wait) {
    if (!mapped_data.empty() && !coherent) {
        size = AlignUp(size, atom_size);
        // The least common multiple keeps both the caller's alignment and the atom size: 48 with
        // an atom of 64 gives 192.
        alignment = alignment == 0 ? atom_size : std::lcm(alignment, atom_size);
    }
    if (size > size_bytes) {
        return false;
    }
    if (alignment != 0) {
        offset = AlignUp(offset, alignment);
    }
    u64 end = offset + size;
    // The room does not fit before the end, so a new lap starts and the tail stays unused. In a
    // ring of 1024, 200 bytes at offset 900 would end at 1100 and go to 0 to 200 instead. wait_end
    // must be saved before the count is cleared, because it tells how many entries of the swapped
    // list are live.
    if (end > size_bytes) {
        wait_end = current_watch_count;
        wrapped = true;
        current_watch_count = 0;
        offset = 0;
        std::swap(current_watches, previous_watches);
        wait_cursor = 0;
        wait_bound = 0;
        end = size;
    } else if (!wrapped) {
        mapped_size = size;
        return true;
    }
    // A refusal leaves the new lap in place, with offset at the candidate start and the wait
    // progress kept. A later call carries on from there rather than wrapping again for the same
    // request.
    if (!WaitFor(end, allow_wait)) {
        return false;
    }
    mapped_size = size;
    return true;
}

// Walks the previous lap's watches in ring order until the room below end is free, and keeps its
// place between calls. With bounds 300 and 700 and end 400, it waits for both, since the first
// frees just 300 bytes; a later request up to 700 then returns at once.
bool StreamBuffer::WaitFor(u64 end, bool allow_wait) {
    Vulkan::Semaphore& semaphore = *scheduler->GetMasterSemaphore();
    while (end > wait_bound && wait_cursor < wait_end) {
        const Watch& watch = previous_watches[wait_cursor];
        if (!semaphore.IsFree(watch.tick)) {
            // The known GPU progress may be out of date, so it is refreshed and tested again
            // before refusing or blocking.
            semaphore.Refresh();
            if (!semaphore.IsFree(watch.tick)) {
                if (!allow_wait) {
                    return false;
                }
                scheduler->Wait(watch.tick);
            }
        }
        wait_bound = watch.upper_bound;
        ++wait_cursor;
    }
    return true;
}

// Must run once per successful PrepareMap: mapped_size is not cleared, so a second call would take
// the same amount again.
void StreamBuffer::AdvanceAndWatch() {
    offset += mapped_size;
    const u64 tick = scheduler->GetMasterSemaphore()->CurrentTick();
    last_tick = tick;
    // Ranges taken under one tick share a watch whose bound grows, so the list gets an entry per
    // tick and not per range.
    if (current_watch_count > 0 && current_watches[current_watch_count - 1].tick == tick) {
        current_watches[current_watch_count - 1].upper_bound = offset;
        return;
    }
    // Grows while one slot is still free, so the write below stays inside the vector.
    if (current_watch_count + 1 >= current_watches.size()) {
        ReserveWatches(current_watches, WATCHES_STEP);
    }
    current_watches[current_watch_count++] = Watch{tick, offset};
}

// Lets a caller wait for room without mapping it. It returns at once on the first lap, or when
// earlier waits already reached the bound.
bool StreamBuffer::WaitPendingOperations(u64 upper_bound, bool allow_wait) {
    if (!wrapped || wait_bound >= upper_bound) {
        return true;
    }
    return WaitFor(upper_bound, allow_wait);
}

// The added entries are zeroed and not yet live; current_watch_count and wait_end, not the vector
// size, say how many count.
void StreamBuffer::ReserveWatches(std::vector<Watch>& watches, u64 count) {
    watches.resize(watches.size() + count);
}

} // namespace VideoCore
