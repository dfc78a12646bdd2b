/*
 * Recognises one compute shader by its program hash and performs its copies through the renderer's
 * own transfers. ExecuteShaderHLE compares the hash, wraps the rasterizer's objects in a Target
 * and hands over to ExecuteCopyShaderHLE, which checks the descriptors and reads the whole copy
 * table before it records anything, so a refusal can still fall back to the normal dispatch.
 * Consecutive copies are then merged into windows, each window is resolved to one source and one
 * destination buffer, and the group goes to MultiCopy or, failing that, to Runtime::CopyBuffer.
 * The compute pipeline behind MultiCopy is a process-wide object built on first use under a mutex;
 * ReleaseDevice must run before its device is destroyed.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "platform/environment.h"
#include "platform/signal_safe.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"

namespace Vulkan::ShaderHle {

namespace {

namespace Shaders {
#include "host_shaders/buffer_multi_copy_comp.h"
} // namespace Shaders

/// One entry of the copy table: destination index, source index and element
/// count minus one, in elements.
struct Entry {
    // All three fields count elements, not bytes. With 16-byte elements, {dst 4, src 10,
    // count_minus_one 2} copies 48 bytes from offset 160 to offset 64.
    u32 dst;
    u32 src;
    u32 count_minus_one;
};
// Entries are read as raw guest bytes straight into an array of this struct, so its size has to
// equal the table stride of 12.
static_assert(sizeof(Entry) == 12);

/// Entries read from guest memory per safe read.
constexpr size_t kReadChunk = 256;

constexpr u32 kTableStride = 12;

/// The multi-copy pipeline objects of one device.
struct Pipeline {
    // Doubles as the "built" marker: null means that no objects exist, and PipeFor compares it to
    // decide whether to build.
    vk::Device device{};
    vk::DescriptorSetLayout set_layout{};
    vk::PipelineLayout layout{};
    vk::Pipeline pipeline{};

    // Does nothing on an empty record. Otherwise the record is reset afterwards, which clears the
    // device handle, so the next PipeFor call builds a new set instead of returning dead handles.
    void Destroy() {
        if (!device) {
            return;
        }
        device.destroyPipeline(pipeline);
        device.destroyPipelineLayout(layout);
        device.destroyDescriptorSetLayout(set_layout);
        *this = {};
    }
};

// Guards the single record returned by Pipe(); PipeFor and ReleaseDevice both take it before
// touching that record.
std::mutex pipe_mutex;

Pipeline& Pipe() {
    static Pipeline pipe;
    return pipe;
}

void Check(vk::Result result) {
    ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", ResultName(result));
}

// Builds the objects in dependency order: set layout, pipeline layout, then pipeline. Each result
// is checked before the next step uses the handle.
Pipeline CreatePipe(vk::Device device) {
    Pipeline pipe;
    pipe.device = device;
    // Three storage buffers, whose numbers must match the writes in MultiCopy: 0 is the source, 1
    // the destination, 2 the region list.
    std::array<vk::DescriptorSetLayoutBinding, 3> bindings;
    for (u32 i = 0; i < bindings.size(); ++i) {
        bindings[i] = vk::DescriptorSetLayoutBinding{i, vk::DescriptorType::eStorageBuffer, 1,
                                                     vk::ShaderStageFlagBits::eCompute};
    }
    // The push-descriptor flag is required because MultiCopy supplies its buffers with
    // pushDescriptorSetKHR; no descriptor pool or allocated set is involved.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
    auto [set_result, set_layout] = device.createDescriptorSetLayout(set_info);
    Check(set_result);
    pipe.set_layout = set_layout;
    // Four bytes of push constants carry the region count.
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, 4};
    const vk::PipelineLayoutCreateInfo layout_info{{}, pipe.set_layout, push};
    auto [layout_result, layout] = device.createPipelineLayout(layout_info);
    Check(layout_result);
    pipe.layout = layout;
    const vk::ShaderModule module = CompileSPV(Shaders::BUFFER_MULTI_COPY_COMP, device);
    const vk::ComputePipelineCreateInfo create{
        {}, vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        pipe.layout};
    auto [pipeline_result, pipeline] = device.createComputePipeline({}, create);
    // Vulkan needs the module only while the pipeline is being created, so it can go at once, and
    // before the check so that it is released whatever the result was.
    device.destroyShaderModule(module);
    Check(pipeline_result);
    pipe.pipeline = pipeline;
    SetObjectName(device, pipe.pipeline, std::string_view{"copy shader HLE multi-copy"});
    return pipe;
}

/// The pipeline objects for the device, made at first use on it.
const Pipeline& PipeFor(vk::Device device) {
    std::lock_guard lock{pipe_mutex};
    Pipeline& pipe = Pipe();
    // The initial record has a null device, so the first call for a real device also takes this
    // branch.
    if (pipe.device != device) {
        // Objects of an earlier device went with it (see ReleaseDevice).
        pipe = CreatePipe(device);
    }
    return pipe;
}

/// Guest data the HLE refuses: once per process, then silently.
void WarnRefused(std::string_view why) {
    // One flag serves all the reasons: after the first refusal of any kind, a refusal for a
    // different reason is not logged either.
    static std::once_flag once;
    std::call_once(once, [why] {
        LOG_WARNING("Render.Vulkan",
                    "Copy shader HLE: {}; such dispatches run as recompiled", why);
    });
}

/// Reads the table's entries into copies (size-0 copies dropped); false when
/// any entry cannot be read. The X count is re-read for every chunk.
bool ReadTable(VAddr table, u32 element_size, const AmdGpu::ComputeProgram& program,
               std::vector<vk::BufferCopy>& copies) {
    // A fixed local buffer bounds each guest read to 256 entries, or 3072 bytes. A table of 600
    // entries is read as 256, 256 and 88.
    std::array<Entry, kReadChunk> chunk;
    for (u64 i = 0; i < program.DimX();) {
        const u64 count = std::min<u64>(kReadChunk, program.DimX() - i);
        // On failure the copies from earlier chunks are still in the list; the caller clears it.
        if (!Platform::SafeRead(table + i * kTableStride, chunk.data(), count * sizeof(Entry))) {
            return false;
        }
        for (u64 k = 0; k < count; ++k) {
            // The arithmetic wraps at 32 bits before it is widened. A count_minus_one of
            // 0xFFFFFFFF therefore becomes a count of 0, and the entry is dropped below.
            const Entry& e = chunk[k];
            // Products of 32 bits, widened: the guest's own arithmetic.
            const u64 size = static_cast<u32>(element_size * (e.count_minus_one + 1u));
            if (size == 0) {
                // Nothing to copy, and a zero-size region is not a valid copy.
                continue;
            }
            copies.push_back(vk::BufferCopy{static_cast<u32>(element_size * e.src),
                                            static_cast<u32>(element_size * e.dst), size});
        }
        i += count;
    }
    return true;
}

/// The process-wide list of one dispatch's copies; it keeps its storage.
std::vector<vk::BufferCopy>& Copies() {
    static std::vector<vk::BufferCopy> copies;
    return copies;
}

// ORing the three values lets one mask test them all: offsets 16 and 32 with size 6 give 54, whose
// low two bits are 2, so that copy fails. MultiCopy needs this because its region list is in
// 32-bit words.
bool WordAligned(std::span<const vk::BufferCopy> copies) {
    return std::all_of(copies.begin(), copies.end(), [](const vk::BufferCopy& c) {
        return ((c.srcOffset | c.dstOffset | c.size) & 3) == 0;
    });
}

// The context must be the BufferCache that TargetOf stores next to this function's pointer.
Obtained ObtainFromCache(void* context, VAddr address, u32 size, bool written) {
    auto& cache = *static_cast<VideoCore::BufferCache*>(context);
    const auto [buffer, offset] = cache.ObtainBuffer(address, size, written, false);
    return {buffer, offset};
}

} // namespace

u64 MergeLimitFromText(const char* text) {
    if (text == nullptr) {
        return 64ull << 10;
    }
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    // Parsing stops at the first character that is not a digit: "128KB" gives 131072 bytes, while
    // "-4" and an empty text give 0.
    u64 value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<u64>(*text - '0');
    }
    return value * 1024;
}

// The environment is read once, on the first call; later changes to the variable have no effect.
// The upper bound given to the check is the largest KiB count whose byte value still fits a signed
// 64-bit integer.
u64 MaxDistanceForMerge() {
    static const u64 limit = [] {
        const char* setting = std::getenv("QM_COPY_MERGE_KB");
        const u64 bytes = MergeLimitFromText(setting);
        Platform::Environment::SayUnlessWhole("QM_COPY_MERGE_KB", setting, 0, INT64_MAX >> 10,
                                              "a whole number of KiB",
                                              std::to_string(bytes >> 10));
        return bytes;
    }();
    return limit;
}

Target TargetOf(Rasterizer& rasterizer) {
    VideoCore::BufferCache& cache = rasterizer.GetBufferCache();
    return Target{rasterizer.GetInstance(), rasterizer.GetRuntime().GetScheduler(),
                  rasterizer.GetRuntime(), cache.GetStreamBuffer(), &ObtainFromCache, &cache};
}

bool ExecuteCopyShaderHLE(const Shader::Info& info, const AmdGpu::ComputeProgram& program,
                          Target& target) {
    if (info.buffers.size() < 3) {
        WarnRefused("the copy shader has fewer than three buffers");
        return false;
    }
    // The shader's buffer order is fixed: table, source, destination. The equal-stride check below
    // is what lets a single element size scale both source and destination indices.
    const AmdGpu::Buffer table = info.buffers[0].GetSharp(info);
    const AmdGpu::Buffer src_desc = info.buffers[1].GetSharp(info);
    const AmdGpu::Buffer dst_desc = info.buffers[2].GetSharp(info);
    if (src_desc.GetStride() != dst_desc.GetStride()) {
        WarnRefused("source and destination strides differ");
        return false;
    }
    if (table.GetStride() != kTableStride) {
        WarnRefused("the copy table's stride is not 12");
        return false;
    }
    // A stride of 0 makes each size 0, so the list stays empty and the dispatch counts as done
    // with nothing recorded.
    const u32 element_size = src_desc.GetStride();
    std::vector<vk::BufferCopy>& copies = Copies();
    copies.clear();
    if (!ReadTable(table.BaseAddress(), element_size, program, copies)) {
        copies.clear();
        WarnRefused("the copy table cannot be read");
        return false;
    }
    // An obtained range is at most 4 GiB - 1 bytes whatever the setting.
    const u64 limit = std::min<u64>(MaxDistanceForMerge(), 0xFFFFFFFFull);
    const VAddr src_base = src_desc.BaseAddress();
    const VAddr dst_base = dst_desc.BaseAddress();
    const size_t n = copies.size();
    size_t start = 0;
    // Each pass takes the longest run of copies, in table order, whose source span and destination
    // span both stay within the limit. With 64 KiB, 256-byte copies at source offsets 0 and 1024
    // share a span of 1280 bytes, and one at 70000 starts a new group. The first copy is not
    // tested, so a copy larger than the limit forms a group alone; a limit of 0 puts each copy in
    // its own group.
    while (start < n) {
        u64 src_lo = copies[start].srcOffset;
        u64 src_hi = src_lo + copies[start].size;
        u64 dst_lo = copies[start].dstOffset;
        u64 dst_hi = dst_lo + copies[start].size;
        size_t j = start + 1;
        for (; j < n; ++j) {
            const vk::BufferCopy& c = copies[j];
            // The widened bounds are provisional and are stored only after both spans pass, so a
            // rejected copy leaves the group's window unchanged.
            const u64 s_lo = std::min(src_lo, c.srcOffset);
            const u64 s_hi = std::max(src_hi, c.srcOffset + c.size);
            if (s_hi - s_lo > limit) {
                break;
            }
            const u64 d_lo = std::min(dst_lo, c.dstOffset);
            const u64 d_hi = std::max(dst_hi, c.dstOffset + c.size);
            if (d_hi - d_lo > limit) {
                break;
            }
            src_lo = s_lo;
            src_hi = s_hi;
            dst_lo = d_lo;
            dst_hi = d_hi;
        }
        const std::span<vk::BufferCopy> group{copies.data() + start, j - start};
        start = j;
        // A single copy wider than 4 GiB cannot occur: sizes are 32-bit.
        const u32 src_width = static_cast<u32>(std::min<u64>(src_hi - src_lo, 0xFFFFFFFFull));
        const u32 dst_width = static_cast<u32>(std::min<u64>(dst_hi - dst_lo, 0xFFFFFFFFull));
        // One lookup covers the whole window, gaps included, so that a single buffer pair serves
        // all copies of the group.
        const Obtained src = target.obtain(target.context, src_base + src_lo, src_width, false);
        const Obtained dst = target.obtain(target.context, dst_base + dst_lo, dst_width, true);
        if (src.buffer == nullptr || dst.buffer == nullptr) {
            WarnRefused("a copy range has no GPU buffer");
            continue;
        }
        for (vk::BufferCopy& c : group) {
            // Offsets change from table-relative to buffer-relative, in place. With src_lo 0x1000
            // and the window at 0x400 in its buffer, 0x1200 becomes 0x600.
            c.srcOffset = c.srcOffset - src_lo + src.offset;
            c.dstOffset = c.dstOffset - dst_lo + dst.offset;
        }
        LOG_TRACE("Render.Vulkan", "HLE buffer copy: src_size = {}, dst_size = {}", src_hi - src_lo,
                  dst_hi - dst_lo);
        // Alignment is tested after the rebasing above, since the offset inside the GPU buffer
        // counts as well as the guest's own.
        const bool multi = group.size() >= kMultiCopyMinCopies &&
                           !Common::DisabledOptimizations::IsSet(
                               Common::DisabledOptimizations::MultiCopy) &&
                           WordAligned(group);
        // CopyBuffer takes the groups that do not qualify and also those MultiCopy declines for
        // lack of stream space.
        if (!multi || !MultiCopy(target, *src.buffer, *dst.buffer, group)) {
            target.runtime.CopyBuffer(*src.buffer, *dst.buffer, group);
        }
    }
    return true;
}

// Expects at least one copy, with offsets and sizes that are multiples of 4; the caller's minimum
// group size and WordAligned ensure both.
bool MultiCopy(Target& target, const VideoCore::Buffer& src, const VideoCore::Buffer& dst,
               std::span<const vk::BufferCopy> copies) {
    const u32 count = static_cast<u32>(copies.size());
    u64 src_low = ~u64{0}, src_high = 0, dst_low = ~u64{0}, dst_high = 0;
    for (const vk::BufferCopy& c : copies) {
        src_low = std::min(src_low, c.srcOffset);
        src_high = std::max(src_high, c.srcOffset + c.size);
        dst_low = std::min(dst_low, c.dstOffset);
        dst_high = std::max(dst_high, c.dstOffset + c.size);
    }
    const u64 alignment = target.storage_alignment.value_or(
        target.instance.GetProperties().limits.minStorageBufferOffsetAlignment);
    // Descriptor offsets must be multiples of the device's alignment, so the start is rounded down
    // and the range grows by the same amount. With alignment 64, a lowest offset of 100 binds at
    // 64.
    const u64 src_offset = src_low - src_low % alignment;
    const u64 dst_offset = dst_low - dst_low % alignment;
    const u64 src_range = src_high - src_offset;
    const u64 dst_range = dst_high - dst_offset;
    // Each region takes four 32-bit words: source, destination, length and a zero filler.
    const u64 region_bytes = u64{count} * 16;
    // The ring rounds rooms on non-coherent memory up to its atom size and
    // aligns their start: a list that cannot fit is recorded as copies.
    VideoCore::StreamBuffer& stream = target.stream;
    if (region_bytes + alignment + stream.AtomSize() > stream.SizeBytes()) {
        return false;
    }
    const Pipeline& pipe = PipeFor(target.instance.GetDevice());

    thread_local std::vector<u32> regions;
    regions.resize(size_t{count} * 4);
    for (u32 i = 0; i < count; ++i) {
        const vk::BufferCopy& c = copies[i];
        // Positions are words from the bound offset, not from the buffer's start: byte 100 with a
        // binding at 64 becomes word 9.
        regions[4 * i + 0] = static_cast<u32>((c.srcOffset - src_offset) / 4);
        regions[4 * i + 1] = static_cast<u32>((c.dstOffset - dst_offset) / 4);
        regions[4 * i + 2] = static_cast<u32>(c.size / 4);
        regions[4 * i + 3] = 0;
    }
    const u64 regions_offset = stream.Copy(regions.data(), region_bytes, alignment);

    if (GpuProfiler* profiler = GpuProfiler::instance_ptr) {
        // The label's name is registered only once, before its first timestamp is written.
        if (!profiler->names.contains(kProfilerLabel)) {
            profiler->names.emplace(kProfilerLabel, "copy shader HLE: barrier + dispatch");
        }
        profiler->WriteTimestamp(kProfilerLabel);
    }
    Runtime& runtime = target.runtime;
    // Vulkan forbids dispatches inside a rendering instance, so any open one has to end first.
    target.scheduler.EndRendering();
    // Earlier accesses are queried before this dispatch registers its own below; pending barriers
    // are flushed only if one of the two ranges conflicts.
    if (runtime.IsBufferAccessed(src, src_offset, src_range, false) ||
        runtime.IsBufferAccessed(dst, dst_offset, dst_range, true)) {
        runtime.FlushBarriers();
    }
    const vk::Buffer src_handle = src.Handle();
    const vk::Buffer dst_handle = dst.Handle();
    const vk::Buffer stream_handle = stream.Handle();
    const vk::Pipeline pipeline = pipe.pipeline;
    const vk::PipelineLayout layout = pipe.layout;
    // Handles and numbers are captured by value, so the command refers to neither this function's
    // locals nor the shared pipeline record.
    target.scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        // Has to outlive the push below, because the descriptor writes hold pointers into this
        // array.
        const std::array<vk::DescriptorBufferInfo, 3> infos{
            vk::DescriptorBufferInfo{src_handle, src_offset, src_range},
            vk::DescriptorBufferInfo{dst_handle, dst_offset, dst_range},
            vk::DescriptorBufferInfo{stream_handle, regions_offset, region_bytes}};
        std::array<vk::WriteDescriptorSet, 3> writes;
        for (u32 i = 0; i < writes.size(); ++i) {
            writes[i] = vk::WriteDescriptorSet{{}, i, 0, 1, vk::DescriptorType::eStorageBuffer,
                                               nullptr, &infos[i]};
        }
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, 4, &count);
        cmdbuf.dispatch(count, 1, 1);
    });
    // Registers the dispatch's read and write with the runtime, so that later work on these ranges
    // can be ordered after it.
    runtime.AccessBuffer(src, src_offset, src_range, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderRead);
    runtime.AccessBuffer(dst, dst_offset, dst_range, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
    return true;
}

void ReleaseDevice(vk::Device device) {
    // Held through the wait and the destruction, so PipeFor cannot hand out or rebuild the objects
    // meanwhile. A device that does not own the current objects is neither waited for nor changed.
    std::lock_guard lock{pipe_mutex};
    Pipeline& pipe = Pipe();
    if (pipe.device == device) {
        // Command buffers that still run the dispatch must finish first.
        (void)Instance::WaitIdle(device);
        pipe.Destroy();
    }
}

} // namespace Vulkan::ShaderHle

namespace Vulkan {

bool ExecuteShaderHLE(const Shader::Info& info, const AmdGpu::Regs& /*regs*/,
                      const AmdGpu::ComputeProgram& program, Rasterizer& rasterizer) {
    // The hash decides alone and comes first, so any other shader costs one comparison and its
    // descriptors are not examined.
    if (info.pgm_hash != ShaderHle::kCopyShaderHash) {
        return false;
    }
    ShaderHle::Target target = ShaderHle::TargetOf(rasterizer);
    return ShaderHle::ExecuteCopyShaderHLE(info, program, target);
}

} // namespace Vulkan
