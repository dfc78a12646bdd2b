#pragma once

// GPU buffers of the resource caches and the device layer: a Vulkan buffer
// with its memory from the renderer's allocator in one of five memory types,
// optionally mirroring a guest address range; and the stream buffer, a buffer
// used as a ring whose committed ranges are watched with the scheduler tick
// that last used them, so that a wrapped ring waits only for the GPU work
// that still reads the room it reuses.
//
// None of these classes locks: one thread at a time uses a buffer.

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"

namespace Vulkan {
class Allocation;
class Instance;
class MemoryAllocator;
class Scheduler;
struct AllocationCreateInfo;
struct AllocationInfo;
} // namespace Vulkan

namespace VideoCore {

/// Memory kinds of buffers.
enum class MemoryType : u8 {
    DeviceLocal = 0,
    HostUncached = 1,  ///< uploads: the host writes in order
    HostCached = 2,    ///< read-backs: the host reads at random
    Stream = 3,        ///< device-local where the host can write it, else host memory
    Sparse = 4,        ///< no memory of its own; bound later
};

/// "DeviceLocal", "HostUncached", "HostCached", "Stream", "Sparse"; "Invalid"
/// for any other value.
std::string_view BufferTypeName(MemoryType type);

/// The allocator request of a memory type (without the budget flag, which
/// creation adds); an empty request for Sparse and for values outside the
/// table.
Vulkan::AllocationCreateInfo MemoryRequestOf(MemoryType type);

/// One Vulkan buffer and its memory.
class UniqueBuffer {
public:
    UniqueBuffer(vk::Device device, Vulkan::MemoryAllocator* allocator);
    ~UniqueBuffer();
    UniqueBuffer(const UniqueBuffer&) = delete;
    UniqueBuffer& operator=(const UniqueBuffer&) = delete;

    /// Creates the buffer and its memory: within the budget first, then,
    /// after the one-time notice, past it. Sparse buffers get the sparse
    /// create flags (added to `info`) and no memory. Every failure is fatal.
    /// `extra_flags` are added to the memory type's request.
    void Create(vk::BufferCreateInfo& info, MemoryType type, Vulkan::AllocationInfo* out,
                Vulkan::AllocationFlags extra_flags = 0);
    void Destroy();

    vk::Buffer Handle() const { return buffer; }
    u64 DeviceAddress() const { return device_address; }
    Vulkan::Allocation* GetAllocation() const { return allocation; }

private:
    vk::Device device;
    vk::Buffer buffer;
    u64 device_address = 0;
    Vulkan::MemoryAllocator* allocator = nullptr;
    Vulkan::Allocation* allocation = nullptr;
};

class Buffer {
public:
    /// Transfer source and destination, uniform, storage, index, vertex and
    /// indirect use, and a device address where the device offers them.
    Buffer(const Vulkan::Instance& instance, u64 cpu_addr, u64 size, MemoryType type,
           std::string_view name, Vulkan::AllocationFlags extra_flags = 0);
    virtual ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    /// Makes host writes of the range visible to the device (non-coherent
    /// mapped memory only).
    void Flush(u64 offset, u64 size);
    /// Makes device writes of the range visible to the host (the same case).
    void Invalidate(u64 offset, u64 size);
    /// The device address; a buffer without one is a fatal assertion.
    u64 BufferDeviceAddress() const;

    vk::Buffer Handle() const { return buffer.Handle(); }
    u64 CpuAddr() const { return cpu_addr; }
    u64 SizeBytes() const { return size_bytes; }
    /// The persistent mapping over the whole buffer; empty when the memory is
    /// not host-visible.
    std::span<u8> MappedData() const { return mapped_data; }
    bool IsCoherent() const { return coherent; }
    /// The memory read as zero when it was made (asked for with
    /// AllocationFlag::ZeroFilled and given without writing it).
    bool StartsZeroed() const { return starts_zeroed; }
    MemoryType GetMemoryType() const { return memory_type; }

protected:
    const Vulkan::Instance* instance;
    u64 cpu_addr = 0;
    u64 size_bytes = 0;
    std::span<u8> mapped_data;
    bool coherent = false;
    bool starts_zeroed = false;
    MemoryType memory_type = MemoryType::DeviceLocal;
    UniqueBuffer buffer;
};

/// A ring of one memory type. Map (or Reserve) room, write it, Commit; at
/// most one mapped range is open at a time.
class StreamBuffer : public Buffer {
public:
    /// The GPU work of `tick` may read the ring below `upper_bound`.
    struct Watch {
        u64 tick = 0;
        u64 upper_bound = 0;
    };

    StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, MemoryType type,
                 u64 size);

    /// Prepares room: {host pointer, offset}; the pointer is null on memory
    /// the host cannot reach (the offset is still valid). Both are null and 0
    /// when the room is larger than the ring or would need a wait that
    /// `allow_wait` forbids.
    std::pair<u8*, u64> Map(u64 size, u64 alignment = 0, bool allow_wait = true);
    /// Like Map, then takes the room at once (watched, not flushed): its
    /// offset, or none.
    std::optional<u64> Reserve(u64 size, u64 alignment = 0, bool allow_wait = true);
    /// Publishes the range of the last Map: flushed (or, for a HostCached
    /// ring, invalidated) on non-coherent memory, then taken and watched.
    void Commit();
    /// Map with waiting, copy, Commit; returns the offset. A failed Map is a
    /// fatal assertion.
    template <typename T>
    u64 Copy(const T* data, u64 size, u64 alignment = 0) {
        return CopyBytes(data, size, alignment);
    }

    /// The scheduler tick of the last range taken (0 before any).
    u64 LastTick() const { return last_tick; }
    /// The next free byte of the ring.
    u64 Offset() const { return offset; }
    /// The watches of the current lap, one per scheduler tick.
    std::span<const Watch> CurrentWatches() const {
        return {current_watches.data(), current_watch_count};
    }
    /// The device's nonCoherentAtomSize: sizes and alignments of rooms on
    /// non-coherent memory are rounded to it.
    u64 AtomSize() const { return atom_size; }

    bool PrepareMap(u64 size, u64 alignment, bool allow_wait);
    void AdvanceAndWatch();
    /// Waits for the previous lap's GPU use up to `upper_bound`; false when a
    /// tick is not yet reached and waiting is not allowed.
    bool WaitPendingOperations(u64 upper_bound, bool allow_wait);

protected:
    u64 atom_size = 1;

private:
    u64 CopyBytes(const void* data, u64 size, u64 alignment);
    static void ReserveWatches(std::vector<Watch>& watches, u64 count);
    bool WaitFor(u64 end, bool allow_wait);

    Vulkan::Scheduler* scheduler;
    u64 offset = 0;
    u64 mapped_size = 0;
    std::vector<Watch> current_watches;
    u64 current_watch_count = 0;
    u64 wait_end = 0;
    bool wrapped = false;
    std::vector<Watch> previous_watches;
    u64 wait_cursor = 0;
    u64 wait_bound = 0;
    u64 last_tick = 0;
};

} // namespace VideoCore
