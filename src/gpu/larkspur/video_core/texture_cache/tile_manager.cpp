/*
 * Converts guest images between their tiled order and linear order, normally with a Vulkan compute
 * dispatch and, on a CPU device that asks for it, directly in host memory. Both directions
 * describe the surface twice: fixed traits become specialization constants of a cached pipeline,
 * while the layout of the mips goes into a uniform buffer for each dispatch. DetileImage hands
 * back the buffer and offset where linear texels can be read; TileImage downloads an image to
 * linear staging and then writes tiled bytes to the caller's buffer. Work is recorded through the
 * scheduler, and its ticks decide when the host staging buffer may be reused.
 */
#include "video_core/texture_cache/tile_manager.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include <boost/container_hash/hash.hpp>
#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/host_tiling.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_info.h"

namespace VideoCore {

namespace {
namespace Shaders {
#include "host_shaders/tiling_macro_128_comp.h"
#include "host_shaders/tiling_macro_16_comp.h"
#include "host_shaders/tiling_macro_32_comp.h"
#include "host_shaders/tiling_macro_64_comp.h"
#include "host_shaders/tiling_macro_8_comp.h"
#include "host_shaders/tiling_macro_96_comp.h"
#include "host_shaders/tiling_micro_128_comp.h"
#include "host_shaders/tiling_micro_16_comp.h"
#include "host_shaders/tiling_micro_32_comp.h"
#include "host_shaders/tiling_micro_64_comp.h"
#include "host_shaders/tiling_micro_8_comp.h"
#include "host_shaders/tiling_micro_96_comp.h"
} // namespace Shaders

// Count of leading u32 values of TilingParameters handed to the micro shaders. The macro shaders
// take the longer prefix below, so both counts have to agree with the struct's field order and the
// constant ids in the shaders.
constexpr u32 MICRO_SPEC_ENTRIES = 4;
constexpr u32 MACRO_SPEC_ENTRIES = 12;

// Picks the SPIR-V by texel width and by macro or micro tiling. The tiling direction plays no part
// here: one module serves both, told apart by the is_tiler constant.
std::span<const u32> ShaderOf(u32 bits, bool macro) {
    switch (bits) {
    case 8:
        return macro ? std::span<const u32>{Shaders::TILING_MACRO_8_COMP}
                     : std::span<const u32>{Shaders::TILING_MICRO_8_COMP};
    case 16:
        return macro ? std::span<const u32>{Shaders::TILING_MACRO_16_COMP}
                     : std::span<const u32>{Shaders::TILING_MICRO_16_COMP};
    case 32:
        return macro ? std::span<const u32>{Shaders::TILING_MACRO_32_COMP}
                     : std::span<const u32>{Shaders::TILING_MICRO_32_COMP};
    case 64:
        return macro ? std::span<const u32>{Shaders::TILING_MACRO_64_COMP}
                     : std::span<const u32>{Shaders::TILING_MICRO_64_COMP};
    case 96:
        return macro ? std::span<const u32>{Shaders::TILING_MACRO_96_COMP}
                     : std::span<const u32>{Shaders::TILING_MICRO_96_COMP};
    case 128:
        return macro ? std::span<const u32>{Shaders::TILING_MACRO_128_COMP}
                     : std::span<const u32>{Shaders::TILING_MICRO_128_COMP};
    default:
        UNREACHABLE_MSG("Unsupported tiling pixel width {}", bits);
    }
}

// Rounds up to 4-texel blocks and never yields zero, so small mips keep one block: 5 gives 2, 1
// gives 1, and 0 gives 1 through the max.
u32 ToBlocks(u32 value) {
    return std::max(1u, (value + 3) / 4);
}

// Levels past MAX_MIPS have no entry in TilingInfo, so they are left out of the description and of
// the dispatch size.
u32 DescribedMips(const ImageInfo& info) {
    return std::min(info.levels, TilingInfo::MAX_MIPS);
}

/// One invocation per micro tile of each slice of each described mip, as
/// the shaders walk them.
u32 GroupCount(const TilingInfo& tiling, u32 bits, u32 num_samples) {
    const u32 bytes_per_texel = bits / 8;
    u64 tiles = 0;
    for (u32 mip = 0; mip < tiling.num_mips; ++mip) {
        const TilingInfo::MipInfo& entry = tiling.mips[mip];
        const u64 texels = entry.size / bytes_per_texel;
        // Samples are part of a slice here, so a multisampled surface does not count as extra
        // slices. The max treats a sample count of 0 as 1.
        const u64 slice_texels = u64{entry.pitch} * entry.height * std::max(num_samples, 1u);
        // A mip with no pitch or height adds no tiles, and skipping it avoids dividing by zero
        // below.
        if (slice_texels == 0) {
            continue;
        }
        // The slice count comes from the mip's byte size instead of num_slices, rounded up so that
        // a partly filled last slice is still covered.
        const u64 slices = (texels + slice_texels - 1) / slice_texels;
        tiles += u64{(entry.pitch + 7) / 8} * ((entry.height + 7) / 8) * slices;
    }
    // Rounds up to groups of 256 invocations. For one 256x256 mip at 32 bits and 262144 bytes:
    // 65536 texels make 1 slice, 32 * 32 = 1024 tiles, hence 4 groups.
    return static_cast<u32>((tiles + 255) / 256);
}

} // namespace

// Builds the values that are baked into a pipeline as specialization constants. They must depend
// only on what TilingKey tells apart, since a cached pipeline is reused for later images with an
// equal key.
TilingParameters MakeTilingParameters(const ImageInfo& info, bool is_tiler) {
    using namespace AmdGpu;
    TilingParameters params{};
    params.num_samples = info.num_samples;
    params.micro_tile_mode = static_cast<u32>(GetMicroTileMode(info.tile_mode));
    params.micro_tile_thickness = GetMicroTileThickness(info.array_mode);
    params.is_tiler = is_tiler ? 1 : 0;
    // The bank and pipe fields stay zero for surfaces that are not macro tiled; their pipelines
    // map only the first MICRO_SPEC_ENTRIES values.
    if (!IsMacroTiled(info.array_mode)) {
        return params;
    }
    const MacroTileMode macro_mode =
        CalculateMacrotileMode(info.tile_mode, info.num_bits, info.num_samples);
    params.array_mode = static_cast<u32>(info.array_mode);
    params.pipe_config = static_cast<u32>(GetPipeConfig(info.tile_mode));
    params.bank_width = GetBankWidth(macro_mode);
    params.bank_height = GetBankHeight(macro_mode);
    params.num_banks = GetNumBanks(macro_mode);
    // Base-2 logarithm of the bank count, which holds because the count is a power of two: 16
    // banks give 4 bits.
    params.num_bank_bits = static_cast<u32>(std::countr_zero(params.num_banks));
    params.tile_split_bytes =
        CalculateTileSplit(info.tile_mode, info.array_mode, GetMicroTileMode(info.tile_mode),
                           info.num_bits);
    params.macro_tile_aspect = GetMacrotileAspect(macro_mode);
    return params;
}

// Builds the per-dispatch description that the shaders read as a uniform buffer and that
// HostTiling::Detile takes directly. num_mips may be lower than the image's level count, and
// entries past it stay zero.
TilingInfo MakeTilingInfo(const ImageInfo& info, u32 num_mips) {
    TilingInfo tiling{};
    tiling.bank_swizzle = info.bank_swizzle;
    // The slices of a volume image are its depth; other images use their array layers.
    tiling.num_slices = info.IsVolumeImage() ? info.depth : info.layers;
    tiling.num_mips = std::min(num_mips, TilingInfo::MAX_MIPS);
    for (u32 mip = 0; mip < tiling.num_mips; ++mip) {
        const ImageInfo::MipInfo& layout = info.mips_layout[mip];
        TilingInfo::MipInfo& entry = tiling.mips[mip];
        entry.size = layout.size;
        entry.pitch = layout.pitch;
        entry.height = layout.height;
        entry.offset = layout.offset;
        // Tiling treats a compressed block as one element, so pitch and height are turned from
        // texels into blocks. Size and offset are byte values and stay as they are.
        if (info.IsBlockCoded()) {
            entry.pitch = ToBlocks(entry.pitch);
            entry.height = ToBlocks(entry.height);
        }
    }
    return tiling;
}

// Bytes from the start of the surface to the end of the last described mip. This relies on that
// mip ending last: with an offset of 65536 and a size of 16384 the result is 81920.
u32 DescribedMipsSize(const ImageInfo& info, u32 num_mips) {
    const u32 count = std::min(num_mips, TilingInfo::MAX_MIPS);
    // Without this check, a count of zero would index mips_layout at count - 1, which wraps
    // around.
    if (count == 0) {
        return 0;
    }
    const ImageInfo::MipInfo& last = info.mips_layout[count - 1];
    return last.offset + last.size;
}

// Mixes the same four values that GetTilingPipeline puts in a key. Keys that compare equal must
// hash equally, so only members that take part in the comparison belong here.
size_t TileManager::TilingKeyHash::operator()(const TilingKey& key) const {
    size_t seed = 0;
    boost::hash_combine(seed, static_cast<u32>(key.tile_mode));
    boost::hash_combine(seed, key.bits_per_texel);
    boost::hash_combine(seed, key.num_samples);
    boost::hash_combine(seed, key.is_tiler);
    return seed;
}

// Label for debug objects and the log only; lookups go through the key. The sample count is not in
// it, so pipelines that differ only there share a name.
std::string TileManager::PipelineName(const TilingKey& key) {
    return fmt::format("{}_{} {}", AmdGpu::NameOf(key.tile_mode), key.bits_per_texel,
                       key.is_tiler ? "tiler" : "detiler");
}

// Creates the one descriptor set layout and pipeline layout that all tiling pipelines share. Host
// detiling takes both the caller's request and a device of type eCpu; on other devices the request
// is ignored.
TileManager::TileManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, StreamBuffer& stream_buffer_,
                         bool host_detiling_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      stream_buffer{stream_buffer_}, device{instance_.GetDevice()},
      host_detiling{host_detiling_ &&
                    instance_.GetProperties().deviceType == vk::PhysicalDeviceType::eCpu} {
    // Binding 0 holds tiled bytes, 1 linear bytes and 2 the TilingInfo, in both directions.
    // RecordTilingDispatch writes them in the same order, so the two lists and the shaders must
    // change together.
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eUniformBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    // With push descriptors the bindings are written straight into the command buffer, so no
    // descriptor pool or set has to be kept alive per dispatch.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
    auto [set_result, set] = device.createDescriptorSetLayout(set_info);
    ASSERT_MSG(set_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               Vulkan::ResultName(set_result));
    set_layout = set;
    const vk::PipelineLayoutCreateInfo layout_info{{}, set_layout};
    auto [layout_result, layout] = device.createPipelineLayout(layout_info);
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "Failed to create pipeline layout: {}",
               Vulkan::ResultName(layout_result));
    pipeline_layout = layout;
}

TileManager::~TileManager() {
    // A range of the host staging buffer taken in the open tick was never
    // submitted; an earlier one may still be read.
    if (host_staging != nullptr && host_staging_tick < scheduler.GetMasterSemaphore()->CurrentTick()) {
        // The wait has to happen in the destructor body, because host_staging is released only
        // after it, when the members are destroyed.
        scheduler.GetMasterSemaphore()->Wait(host_staging_tick);
    }
    for (const auto& [key, pipeline] : tiling_pipelines) {
        device.destroyPipeline(pipeline);
    }
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyDescriptorSetLayout(set_layout);
}

// Returns the cached pipeline for the image's traits and direction, or builds and stores it on
// first use. The map owns the handle until the destructor, so callers must not destroy it.
vk::Pipeline TileManager::GetTilingPipeline(const ImageInfo& info, bool is_tiler) {
    const TilingKey key{info.tile_mode, info.num_bits, info.num_samples, is_tiler};
    if (const auto it = tiling_pipelines.find(key); it != tiling_pipelines.end()) {
        return it->second;
    }
    const TilingParameters params = MakeTilingParameters(info, is_tiler);
    const bool macro = AmdGpu::IsMacroTiled(info.array_mode);
    const std::span<const u32> code = ShaderOf(info.num_bits, macro);
    const auto micro_mode = AmdGpu::GetMicroTileMode(info.tile_mode);
    if (info.num_bits == 96 && (micro_mode == AmdGpu::MicroTileMode::Display ||
                                micro_mode == AmdGpu::MicroTileMode::Thick)) {
        // Shared by all calls, so the warning appears once per process however many 96-bit
        // pipelines are built.
        static std::atomic_flag logged;
        if (!logged.test_and_set()) {
            LOG_WARNING("Render.Vulkan",
                        "96-bit texels in display and thick micro tiles are laid out in the "
                        "thin order (unconfirmed)");
        }
    }

    const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
    const std::string name = PipelineName(key);
    Vulkan::SetObjectName(device, module, std::string_view{name});
    LOG_INFO("Render.Vulkan", "Creating tiling pipeline {}", name);

    std::array<vk::SpecializationMapEntry, MACRO_SPEC_ENTRIES> entries;
    for (u32 id = 0; id < MACRO_SPEC_ENTRIES; ++id) {
        // Constant id n reads the u32 at byte 4 * n of TilingParameters: id 3 reads bytes 12 to
        // 15. Reordering or inserting a field in that struct therefore shifts what the shaders
        // receive.
        entries[id] = vk::SpecializationMapEntry{id, id * 4, sizeof(u32)};
    }
    // All 12 entries are filled, but a micro pipeline passes just the first 4, which is 16 bytes
    // of params instead of 48.
    const u32 entry_count = macro ? MACRO_SPEC_ENTRIES : MICRO_SPEC_ENTRIES;
    const vk::SpecializationInfo specialization{entry_count, entries.data(),
                                                entry_count * sizeof(u32), &params};
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eCompute, module, "main", &specialization};
    const vk::ComputePipelineCreateInfo pipeline_info{{}, stage, pipeline_layout};
    auto [result, pipeline] = device.createComputePipeline({}, pipeline_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Detiler pipeline creation failed {}",
               Vulkan::ResultName(result));
    Vulkan::SetObjectName(device, pipeline, std::string_view{name});
    tiling_pipelines.emplace(key, pipeline);
    // Vulkan needs the shader module only while the pipeline is being created, so it can go once
    // that call has returned.
    device.destroyShaderModule(module);
    return pipeline;
}

// Records one dispatch with its bindings for either direction. Ending rendering, flushing barriers
// beforehand and noting the accesses are left to the callers.
void TileManager::RecordTilingDispatch(vk::Pipeline pipeline,
                                       const vk::DescriptorBufferInfo& tiled,
                                       const vk::DescriptorBufferInfo& linear,
                                       const vk::DescriptorBufferInfo& params, u32 groups) {
    // Everything is captured by value, including the layout, so the closure needs neither the
    // caller's locals nor this object when it runs. The descriptor writes point at the captured
    // copies, which outlive the push call.
    scheduler.Record([pipeline, layout = pipeline_layout, tiled, linear, params,
                      groups](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                                   &tiled},
            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                                   &linear},
            vk::WriteDescriptorSet{{}, 2, 0, 1, vk::DescriptorType::eUniformBuffer, nullptr,
                                   &params},
        };
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmdbuf.dispatch(groups, 1, 1);
    });
}

bool TileManager::FitsStorageRange(u64 size, const ImageInfo& info) const {
    const u64 limit = instance.GetProperties().limits.maxStorageBufferRange;
    if (size <= limit) {
        return true;
    }
    // The guest's registers chose the surface: a tiling pass over more bytes
    // than a storage buffer may span on this device is skipped (the texels
    // keep their tiled order) instead of binding a range the device refuses.
    static std::atomic<u32> reported{0};
    // The counter is shared by all images and limits the log to the first eight refusals, as the
    // same surface may come back repeatedly.
    if (reported.fetch_add(1, std::memory_order_relaxed) < 8) {
        LOG_ERROR("Render.Vulkan",
                  "Tiled image {}x{} at {:#x} spans {} MiB, past this device's {} MiB storage "
                  "buffer range: its tiling pass is skipped",
                  info.width, info.height, info.guest_address, size >> 20, limit >> 20);
    }
    return false;
}

// Returns a mapped range for host detiling. The manager's own buffer serves one request per tick
// from offset 0; a second request in that tick, an oversized one, or one made while the GPU may
// still read the buffer goes to the runtime's staging pool.
Vulkan::StagingBufferRef TileManager::HostStaging(u64 size) {
    Vulkan::Semaphore& semaphore = *scheduler.GetMasterSemaphore();
    const u64 tick = semaphore.CurrentTick();
    // The buffer is reusable only if it was last taken in an earlier tick that has completed. The
    // semaphore is refreshed only when its known state does not already show that, which spares a
    // query in the usual case.
    const auto free = [&] {
        if (host_staging_tick < tick && !semaphore.IsFree(host_staging_tick)) {
            semaphore.Refresh();
        }
        return host_staging_tick < tick && semaphore.IsFree(host_staging_tick);
    };
    // The null test comes first because there is no earlier use to wait for. Passing this
    // condition is also what allows the old buffer to be replaced below.
    if (size <= kHostStagingBytes && (host_staging == nullptr || free())) {
        // A request for 1500000 bytes allocates 2097152, so slightly larger ones later fit without
        // a new allocation.
        if (host_staging == nullptr || host_staging->SizeBytes() < size) {
            // Grown to the size asked for, in steps of 1 MiB (the one it
            // replaces is no longer read).
            host_staging = std::make_unique<Buffer>(instance, 0, (size + 0xFFFFF) & ~u64{0xFFFFF},
                                                    MemoryType::HostUncached,
                                                    "TileManager:HostStaging");
        }
        // Taking the buffer marks it as used in this tick, so free() refuses it until a later tick
        // begins and this one completes.
        host_staging_tick = tick;
        const std::span<u8> mapped = host_staging->MappedData();
        if (!mapped.empty()) {
            return {host_staging.get(), 0, size, mapped.data(), MemoryType::HostUncached};
        }
    }
    return runtime.Staging().Request(size, MemoryType::HostUncached, StorageAlignment());
}

// Offsets of storage buffer bindings must be multiples of this, so the staging requests that end
// up bound to a shader pass it along.
u64 TileManager::StorageAlignment() const {
    return instance.GetProperties().limits.minStorageBufferOffsetAlignment;
}

// Copies the description into the stream buffer, using the uniform buffer alignment, which the
// device reports separately from the storage one.
vk::DescriptorBufferInfo TileManager::UploadInfo(const TilingInfo& info) {
    const u64 alignment = instance.GetProperties().limits.minUniformBufferOffsetAlignment;
    const u64 offset = stream_buffer.Copy(&info, sizeof(info), alignment);
    return vk::DescriptorBufferInfo{stream_buffer.Handle(), offset, sizeof(info)};
}

// Tells whether DetileImage would take the host path, given enough host bytes. The size limit
// matches that of the shader path, so an oversized image is skipped in the same way on both.
bool TileManager::DetilesOnHost(const ImageInfo& info) const {
    return host_detiling && info.IsTiled() &&
           u64{info.guest_size} <= instance.GetProperties().limits.maxStorageBufferRange &&
           HostTiling::Handles(MakeTilingParameters(info, false), info.num_bits);
}

// Returns where the linear texels are: the input itself for an untiled image, host staging, or
// device-local staging. in_buffer may be null only when the host path is taken or the image is
// untiled. An image too large for a storage binding also gets its input back, still tiled.
std::pair<const Buffer*, u64> TileManager::DetileImage(const Buffer* in_buffer, u64 in_offset,
                                                       const ImageInfo& info,
                                                       std::span<const u8> host_tiled) {
    if (!info.IsTiled()) {
        return {in_buffer, in_offset};
    }
    const u32 size = info.guest_size;
    // Too few host bytes lead to the shader path even on a CPU device, and that path needs
    // in_buffer.
    if (host_tiled.size() >= size && DetilesOnHost(info)) {
        static std::atomic_flag said;
        if (!said.test_and_set()) {
            LOG_INFO("Render.Vulkan", "Tile manager: CPU device, detiling on the host");
        }
        const Vulkan::StagingBufferRef staging = HostStaging(size);
        ASSERT_MSG(staging.mapped_data != nullptr, "Host detiling without a mapped staging range");
        HostTiling::Detile(MakeTilingInfo(info, DescribedMips(info)),
                           MakeTilingParameters(info, false), info.num_bits,
                           host_tiled.first(size), std::span<u8>{staging.mapped_data, size});
        // Must follow the detiling: the flush makes the host's writes available to the device
        // where the memory is not coherent.
        staging.buffer->Flush(staging.offset, size);
        return {staging.buffer, staging.offset};
    }
    ASSERT_MSG(in_buffer != nullptr, "Shader detiling without the guest bytes' buffer");
    if (!FitsStorageRange(size, info)) {
        return {in_buffer, in_offset};
    }
    const TilingInfo tiling = MakeTilingInfo(info, DescribedMips(info));
    const vk::DescriptorBufferInfo params = UploadInfo(tiling);
    const Vulkan::StagingBufferRef staging =
        runtime.Staging().Request(size, MemoryType::DeviceLocal, StorageAlignment());
    // Vulkan does not allow a dispatch inside a render pass, so rendering ends first. Pending
    // barriers are then emitted ahead of the dispatch, so that it sees earlier writes to the guest
    // bytes.
    scheduler.EndRendering();
    runtime.FlushBarriers();
    const vk::DescriptorBufferInfo tiled{in_buffer->Handle(), in_offset, size};
    const vk::DescriptorBufferInfo linear{staging.buffer->Handle(), staging.offset, size};
    RecordTilingDispatch(GetTilingPipeline(info, false), tiled, linear, params,
                         GroupCount(tiling, info.num_bits, info.num_samples));
    // The read is noted too, so that a later write of the guest bytes waits
    // for the dispatch.
    runtime.AccessBuffer(*in_buffer, in_offset, size, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderRead);
    // Noting the write lets a later copy out of the staging range wait until the shader has filled
    // it.
    runtime.AccessBuffer(*staging.buffer, staging.offset, size,
                         vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
    return {staging.buffer, staging.offset};
}

// Writes the image into out_buffer in its guest layout. The buffer offsets in copies are changed
// in place, so the caller must not reuse them as if they were still relative to the image. If the
// tiling pass does not fit the device, nothing is downloaded and out_buffer keeps its contents.
void TileManager::TileImage(Image& image, std::span<vk::BufferImageCopy> copies,
                            const Buffer* out_buffer, u64 out_offset) {
    const ImageInfo& info = image.info;
    if (!info.IsTiled()) {
        for (vk::BufferImageCopy& copy : copies) {
            copy.bufferOffset += out_offset;
        }
        runtime.DownloadImage(image, *out_buffer, copies);
        return;
    }
    // Only the mips that copies are given for are described, and the
    // dispatch covers only them: a texel past them would have no entry.
    const u32 num_mips = std::min<u32>(static_cast<u32>(copies.size()), DescribedMips(info));
    const u32 size = DescribedMipsSize(info, num_mips);
    // The check takes the larger of the two because size bounds the bound ranges, while the
    // staging buffer is requested with guest_size.
    if (!FitsStorageRange(std::max(size, info.guest_size), info)) {
        return;
    }
    const TilingInfo tiling = MakeTilingInfo(info, num_mips);
    const vk::DescriptorBufferInfo params = UploadInfo(tiling);
    const Vulkan::StagingBufferRef staging =
        runtime.Staging().Request(info.guest_size, MemoryType::DeviceLocal, StorageAlignment());
    // Copies arrive with offsets relative to the image, while the staging range begins somewhere
    // inside a shared buffer.
    for (vk::BufferImageCopy& copy : copies) {
        copy.bufferOffset += staging.offset;
    }
    runtime.DownloadImage(image, *staging.buffer, copies);
    // Has to come between the download and the dispatch, because the shader reads the linear bytes
    // that the copy has just written.
    runtime.FlushBarriers();
    const vk::DescriptorBufferInfo tiled{out_buffer->Handle(), out_offset, size};
    const vk::DescriptorBufferInfo linear{staging.buffer->Handle(), staging.offset, size};
    // The bindings keep the order used for detiling; the true flag selects a pipeline that reads
    // linear and writes tiled.
    RecordTilingDispatch(GetTilingPipeline(info, true), tiled, linear, params,
                         GroupCount(tiling, info.num_bits, info.num_samples));
    // Later uses of the guest range must wait for the shader's writes, so they are noted once the
    // dispatch has been recorded.
    runtime.AccessBuffer(*out_buffer, out_offset, size, vk::PipelineStageFlagBits2::eComputeShader,
                         vk::AccessFlagBits2::eShaderWrite);
}

} // namespace VideoCore
