#pragma once

// What guest memory changes and guest faults tell the rasterizer: the
// rasterizer of the GPU command processor (`Vulkan::Rasterizer`) implements
// these, and this is its whole surface as the memory glue and the page
// manager see it.

#include "common/types.h"

namespace Vulkan {

class RasterizerHooks {
public:
    virtual ~RasterizerHooks() = default;
    /// Drains the draw pipe and invalidates a mapped range in the caches;
    /// false when the range is not mapped.
    virtual bool InvalidateMemory(VAddr address, u64 length, bool from_guest) = 0;
    /// Adds the range to the rasterizer's set of mapped guest ranges.
    virtual void MapMemory(VAddr address, u64 length) = 0;
    /// The page manager's notice that a guest range became mapped.
    virtual void RegisterMemory(VAddr address, u64 length) = 0;
    /// Drains, invalidates and forgets the range.
    virtual void UnmapMemory(VAddr address, u64 length) = 0;

    // Asked by the page manager, the last three from inside its fault handler
    // on the faulting thread.

    /// True when the whole non-empty range lies in GPU-mapped memory.
    virtual bool IsMapped(VAddr address, u64 length) = 0;
    /// True on the command processor thread and threads flagged GPU-side.
    virtual bool IsGpuSideThread() = 0;
    /// A CPU write hit a watched page: the caches take the page as
    /// CPU-modified and open the write window around it. False when the
    /// address is not GPU-mapped.
    virtual bool OnWriteFault(VAddr address, bool on_gpu_thread) = 0;
    /// A CPU read hit a read-watched page: the GPU data is read back first.
    /// False when the range is not GPU-mapped.
    virtual bool ReadMemory(VAddr address, u64 length, bool on_gpu_thread) = 0;
};

} // namespace Vulkan
