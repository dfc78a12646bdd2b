#pragma once

// Conversion between the console GPU's tiled image layouts and linear
// buffers, on the GPU with compute shaders: detiling of guest bytes before an
// image upload, tiling of an image's contents back into guest memory. One
// compute pipeline per tiling key, made on first use and kept; descriptors are
// pushed and the per-dispatch parameters travel through the stream buffer.
// On a CPU device (lavapipe) the shaders run on the host's cores anyway, and
// far slower than a plain host loop: there, detiling the layouts that
// host_tiling.h converts happens on the host, from guest bytes the host can
// read, into the staging range that the upload copies from.
// No lock: one thread at a time (the one recording through the runtime).

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "common/settings.h"
#include "common/types.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
struct StagingBufferRef;
} // namespace Vulkan

namespace VideoCore {

class Buffer;
class Image;
class StreamBuffer;
struct ImageInfo;

/// The parameters of one dispatch, read by the shaders as a uniform buffer
/// in scalar layout: a GPU interface, 268 bytes, little-endian.
struct TilingInfo {
    struct MipInfo {
        u32 size;    ///< bytes of the mip in the tiled layout, all slices
        u32 pitch;   ///< texels (blocks) per padded row
        u32 height;  ///< padded rows
        u32 offset;  ///< bytes from the image's start in the tiled layout
    };
    static constexpr u32 MAX_MIPS = 16;

    u32 bank_swizzle;
    u32 num_slices;  ///< the depth of a volume image, else the layer count
    u32 num_mips;    ///< valid entries of `mips`; the rest are zero
    std::array<MipInfo, MAX_MIPS> mips;
};
static_assert(sizeof(TilingInfo::MipInfo) == 16);
static_assert(offsetof(TilingInfo, bank_swizzle) == 0);
static_assert(offsetof(TilingInfo, num_slices) == 4);
static_assert(offsetof(TilingInfo, num_mips) == 8);
static_assert(offsetof(TilingInfo, mips) == 12);
static_assert(sizeof(TilingInfo) == 268);
static_assert(std::is_trivially_copyable_v<TilingInfo>);

/// The specialisation constants of a tiling pipeline, ids 0 to 11 at byte
/// 4 * id. Ids 4 to 11 are given to macro-tiled shaders only.
struct TilingParameters {
    u32 num_samples = 0;
    u32 micro_tile_mode = 0;
    u32 micro_tile_thickness = 0;
    u32 is_tiler = 0;
    u32 array_mode = 0;
    u32 pipe_config = 0;
    u32 bank_width = 0;
    u32 bank_height = 0;
    u32 num_banks = 0;
    u32 num_bank_bits = 0;
    u32 tile_split_bytes = 0;
    u32 macro_tile_aspect = 0;
};
static_assert(sizeof(TilingParameters) == 48);

/// The tiling parameters of an image and direction.
TilingParameters MakeTilingParameters(const ImageInfo& info, bool is_tiler);

/// The TilingInfo of an image describing its first `num_mips` mips (block
/// counts for a block-compressed image).
TilingInfo MakeTilingInfo(const ImageInfo& info, u32 num_mips);

/// The tiled bytes that the first `num_mips` mips of the image span, the
/// linear side's size of a conversion over them.
u32 DescribedMipsSize(const ImageInfo& info, u32 num_mips);

class TileManager {
public:
    struct TilingKey {
        AmdGpu::TileMode tile_mode{};
        u32 bits_per_texel = 0;
        u32 num_samples = 0;
        bool is_tiler = false;

        bool operator==(const TilingKey&) const = default;
    };
    struct TilingKeyHash {
        size_t operator()(const TilingKey& key) const;
    };

    /// `host_detiling`: whether a CPU device may detile on the host (the
    /// QM_HOST_DETILE setting unless given); other devices never do.
    TileManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, StreamBuffer& stream_buffer,
                bool host_detiling = EmulatorSettingsImpl::IsHostDetilingEnabled());
    ~TileManager();
    TileManager(const TileManager&) = delete;
    TileManager& operator=(const TileManager&) = delete;

    /// The pipeline of the image's key and direction (true: tiler), made on
    /// a miss.
    vk::Pipeline GetTilingPipeline(const ImageInfo& info, bool is_tiler);

    /// Records one dispatch of `groups` x 1 x 1 with the tiled-side range at
    /// binding 0, the linear side at binding 1 and the parameters at 2.
    void RecordTilingDispatch(vk::Pipeline pipeline, const vk::DescriptorBufferInfo& tiled,
                              const vk::DescriptorBufferInfo& linear,
                              const vk::DescriptorBufferInfo& params, u32 groups);

    /// Where the linear data of the image will be once the recorded work
    /// has run: a device-local staging range, or the input itself for an
    /// image that is not tiled. `host_tiled`, when given, holds the same
    /// guest bytes where the host can read them now (all `guest_size` of
    /// them): an image that DetilesOnHost accepts is then detiled from it on
    /// the host into a host-visible staging range, and `in_buffer` may be
    /// null. Anything else takes the shader over `in_buffer`.
    std::pair<const Buffer*, u64> DetileImage(const Buffer* in_buffer, u64 in_offset,
                                              const ImageInfo& info,
                                              std::span<const u8> host_tiled = {});

    /// True when DetileImage converts the image on the host given its bytes
    /// there: a CPU device, host detiling allowed, a tiled layout that the
    /// host detiler handles, within the size that the shaders could bind.
    bool DetilesOnHost(const ImageInfo& info) const;

    /// Writes the image into the output buffer at the offset, tiled when the
    /// image is; the copies (one per described mip) get the offset of the
    /// buffer they are downloaded into.
    void TileImage(Image& image, std::span<vk::BufferImageCopy> copies, const Buffer* out_buffer,
                   u64 out_offset);

    /// The pipelines made so far.
    size_t PipelineCount() const { return tiling_pipelines.size(); }

    /// "<tile mode name>_<bits> tiler" or "... detiler".
    static std::string PipelineName(const TilingKey& key);

private:
    /// Stream-buffer copy of the parameters: {stream buffer, offset, 268}.
    vk::DescriptorBufferInfo UploadInfo(const TilingInfo& info);
    /// False (said in one line, the first few times) when a tiling pass over
    /// `size` bytes of the image would bind more than a storage buffer may span.
    bool FitsStorageRange(u64 size, const ImageInfo& info) const;
    u64 StorageAlignment() const;
    /// Where the host detiles `size` bytes to: the tile manager's own host
    /// buffer when the GPU has passed the tick of its last use (the bytes an
    /// upload copied out of it before), so that a detile writes memory the
    /// caches may hold still, else a range of the staging ring.
    Vulkan::StagingBufferRef HostStaging(u64 size);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    Vulkan::Runtime& runtime;
    StreamBuffer& stream_buffer;
    vk::Device device;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout pipeline_layout;
    std::unordered_map<TilingKey, vk::Pipeline, TilingKeyHash> tiling_pipelines;
    /// A CPU device with host detiling allowed.
    bool host_detiling = false;
    /// HostStaging's buffer (at most kHostStagingBytes) and the scheduler
    /// tick of its last use.
    static constexpr u64 kHostStagingBytes = 16ull << 20;
    std::unique_ptr<Buffer> host_staging;
    u64 host_staging_tick = 0;
};

} // namespace VideoCore
