#pragma once

// What guest memory changes tell the rasterizer. The rasterizer of the GPU
// command processor implements these; until it lands, this is its whole
// surface as the memory glue sees it.

#include "common/types.h"

namespace Vulkan {

class Rasterizer {
public:
    virtual ~Rasterizer() = default;
    /// Drains the draw pipe and invalidates a mapped range in the caches;
    /// false when the range is not mapped.
    virtual bool InvalidateMemory(VAddr address, u64 length, bool from_guest) = 0;
    /// Adds the range to the rasterizer's set of mapped guest ranges.
    virtual void MapMemory(VAddr address, u64 length) = 0;
    /// The page manager's notice that a guest range became mapped.
    virtual void RegisterMemory(VAddr address, u64 length) = 0;
    /// Drains, invalidates and forgets the range.
    virtual void UnmapMemory(VAddr address, u64 length) = 0;
};

} // namespace Vulkan
