#pragma once

// The shader HLE: a compute shader known to do nothing but copy memory is
// carried out on the host side instead of being dispatched. Its copy table is
// read from guest memory, neighbouring copies are gathered into groups, and
// each group is recorded as buffer copies or as one dispatch of the
// renderer's own multi-copy shader, with the runtime's barrier tracking.

#include <optional>
#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace AmdGpu {
struct ComputeProgram;
struct Regs;
} // namespace AmdGpu

namespace Shader {
struct Info;
}

namespace VideoCore {
class Buffer;
class StreamBuffer;
} // namespace VideoCore

namespace Vulkan {

class Instance;
class Rasterizer;
class Runtime;
class Scheduler;

/// Offered every direct compute dispatch after its pipeline is chosen and
/// before anything is bound. True: the dispatch was carried out here (its
/// copies are recorded), the caller binds and dispatches nothing. False:
/// nothing was read or recorded; the dispatch runs as recompiled. `regs` is
/// not read.
bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs& regs,
                      const AmdGpu::ComputeProgram& program, Rasterizer& rasterizer);

namespace ShaderHle {

/// The program hash of the recognised copy shader, compared as 64 bits.
inline constexpr u64 kCopyShaderHash = 0xFEFEBF9F;
/// Groups of at least this many word-aligned copies become one dispatch.
inline constexpr size_t kMultiCopyMinCopies = 8;
/// The profiler label of the multi-copy dispatch.
inline constexpr u64 kProfilerLabel = 0xC0B1;

/// A guest range in a GPU buffer: the buffer and the range's byte offset.
struct Obtained {
    VideoCore::Buffer* buffer = nullptr;
    u64 offset = 0;
};

/// Where a recognised dispatch records: the device, the scheduler and
/// runtime, the stream buffer that carries region lists, and the lookup of
/// guest ranges (the buffer cache's ObtainBuffer with no pull from images).
struct Target {
    using Obtain = Obtained (*)(void* context, VAddr address, u32 size, bool written);

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    VideoCore::StreamBuffer& stream;
    Obtain obtain;
    void* context;
    /// minStorageBufferOffsetAlignment in use; none: the instance's limit.
    std::optional<u64> storage_alignment{};
};

/// The rasterizer's target: its instance, runtime and buffer cache.
Target TargetOf(Rasterizer& rasterizer);

/// The recognised copy shader carried out on `target`. False (with one
/// warning per process) when the guest's descriptors or table cannot be
/// used: fewer than three buffers, source and destination strides that
/// differ, a table stride other than 12, or a table that cannot be read.
bool ExecuteCopyShaderHLE(const Shader::Info& info, const AmdGpu::ComputeProgram& program,
                          Target& target);

/// The merge limit for a QM_COPY_MERGE_KB text (null: unset): 64 KiB unset,
/// else the leading decimal number (after blanks; none gives 0) times 1024.
u64 MergeLimitFromText(const char* text);

/// The window limit in force, set at the first recognised dispatch.
u64 MaxDistanceForMerge();

/// Records one group as one dispatch of the multi-copy shader. False, with
/// nothing recorded, when the stream buffer cannot hold the region list.
bool MultiCopy(Target& target, const VideoCore::Buffer& src, const VideoCore::Buffer& dst,
               std::span<const vk::BufferCopy> copies);

/// Destroys the multi-copy pipeline objects made on `device`, before the
/// device goes; the next multi-copy makes them again.
void ReleaseDevice(vk::Device device);

} // namespace ShaderHle

} // namespace Vulkan
