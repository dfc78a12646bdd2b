// The image side of the transfer layer: transitions, uploads, downloads and
// their profiler marks, image copies, resolves and clears, and the switch
// between backings of different sample counts.

#include <algorithm>
#include <numeric>

#include <boost/container/small_vector.hpp>
#include <fmt/format.h>
#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime_record.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_targets.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Vulkan {

namespace {

using VideoCore::Image;
using VideoCore::ImageFlagBits;
using VideoCore::ImageInfo;
using A = vk::AccessFlagBits2;
using S = vk::PipelineStageFlagBits2;
using L = vk::ImageLayout;

// Drops the stencil bit from an image's aspect mask. A Vulkan copy between a buffer and an image
// takes one aspect per region, so the paths that use this mask move only the depth of a
// depth-stencil image.
constexpr vk::ImageAspectFlags WITHOUT_STENCIL =
    ~vk::ImageAspectFlags{vk::ImageAspectFlagBits::eStencil};
// The address of these names goes into the profiler label, not their text, so an equal string
// stored elsewhere would give the same image another label.
constexpr const char* UPLOAD_NAME = "image upload";
constexpr const char* DOWNLOAD_NAME = "image download";
constexpr u64 CONVERSION_BUFFER_STEP = 0x100000;

u32 CeilDiv(u32 value, u32 divisor) {
    return (value + divisor - 1) / divisor;
}

/// The sample count the backing's Vulkan image was made with.
u32 VulkanSamples(const Image::BackingImage& backing) {
    return static_cast<u32>(backing.image.CreateInfo().samples);
}

/// The alignment of a buffer offset that copies of both formats accept: 4
/// and each format's texel block size.
u64 CopyOffsetAlignment(vk::Format a, vk::Format b) {
    // Starts at 4, which Vulkan requires for the buffer offset of depth and stencil copies, and
    // takes the least common multiple with both block sizes. Sizes 1 and 2 stay at 4, sizes 4 and
    // 8 give 8, and a 12-byte texel gives 12.
    u64 alignment = 4;
    for (const vk::Format format : {a, b}) {
        const u64 block = vk::blockSize(format);
        // A block size of 0 must be skipped, because the least common multiple with 0 is 0 and
        // would wipe out the alignment gathered so far.
        if (block != 0) {
            alignment = std::lcm(alignment, block);
        }
    }
    return alignment;
}

} // namespace

// Counts the bytes from the region's buffer offset to the end of its last block, leaving out the
// padding after the last row. With 4-byte texels, a 100x50 region of two layers and a row length
// of 128 takes 4 * (100 + 128 * (49 + 50)) = 51088 bytes, where two full slices would be 51200.
u32 BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format) {
    const u32 block_size = vk::blockSize(format);
    if (block_size == 0) {
        return 0;
    }
    const std::array<u8, 3> extent = vk::blockExtent(format);
    const u32 bw = extent[0];
    const u32 bh = extent[1];
    const vk::Extent3D& size = region.imageExtent;
    // In Vulkan a row length or image height of 0 means tightly packed, so the region's own extent
    // stands in for it.
    const u32 row_length = region.bufferRowLength != 0 ? region.bufferRowLength : size.width;
    const u32 image_height = region.bufferImageHeight != 0 ? region.bufferImageHeight : size.height;
    const u32 slices = region.imageSubresource.layerCount * size.depth;
    return block_size * (CeilDiv(size.width, bw) +
                         CeilDiv(row_length, bw) * (CeilDiv(size.height, bh) - 1 +
                                                    CeilDiv(image_height, bh) * (slices - 1)));
}

// Returns the layer counts for the source and destination halves of a copy region. A 3D image must
// use exactly one layer, images of the same type must agree on the count, and between 2D and 3D
// the slices of one side pair with the layers of the other. `depth` is the slice count of the 3D
// side at the level being copied. Other pairings keep their own counts.
std::pair<u32, u32> SanitizeCopyLayers(const ImageInfo& src, const ImageInfo& dst, u32 depth) {
    u32 s = src.layers;
    u32 d = dst.layers;
    const vk::ImageType src_type = ConvertImageType(src.type);
    const vk::ImageType dst_type = ConvertImageType(dst.type);
    if (src_type == vk::ImageType::e3D && s != 1) {
        LOG_WARNING("Render.Vulkan", "Coercing copy 3D source layers {} to 1.", s);
        s = 1;
    }
    if (dst_type == vk::ImageType::e3D && d != 1) {
        LOG_WARNING("Render.Vulkan", "Coercing copy 3D destination layers {} to 1.", d);
        d = 1;
    }
    if (src_type == dst_type) {
        if (s != d) {
            LOG_WARNING("Render.Vulkan",
                        "Coercing copy source layers {} and destination layers {} to minimum.", s,
                        d);
            s = d = std::min(s, d);
        }
        return {s, d};
    }
    if (src_type == vk::ImageType::e3D && dst_type == vk::ImageType::e2D) {
        if (depth != d) {
            LOG_WARNING("Render.Vulkan",
                        "Coercing copy 2D destination layers {} to 3D source depth {}", d, depth);
            d = depth;
        }
        return {s, d};
    }
    // The depth is returned even when the 2D source has fewer layers, and here the warning changes
    // nothing in `s`. CopyImage therefore takes the minimum with the layers the source really has.
    if (src_type == vk::ImageType::e2D && dst_type == vk::ImageType::e3D) {
        if (depth != s) {
            LOG_WARNING("Render.Vulkan",
                        "Coercing copy 2D source layers {} to 3D destination depth {}", s, depth);
        }
        return {depth, d};
    }
    return {s, d};
}

// Transfer marks.

u64 Runtime::TransferMark::LabelOf(const char* name, const ImageInfo& info) {
    // The key mixes the name's address with the format, width and height, so images that agree in
    // all of these share one label and one stored name.
    const u64 identity = reinterpret_cast<u64>(name);
    return ((identity << 20) | 0x7A5F) ^ (static_cast<u64>(info.pixel_format) << 40) ^
           (u64{info.width} << 16) ^ u64{info.height};
}

Runtime::TransferMark::TransferMark(Runtime& runtime, const char* name, const Image& image) {
    GpuProfiler* const active = GpuProfiler::instance_ptr;
    // With no profiler, or with one that belongs to another scheduler, `profiler` stays null and
    // the destructor writes nothing either. The timestamps have to go into the same command stream
    // as the transfer they measure.
    if (active == nullptr || &active->scheduler != &runtime.scheduler) {
        return;
    }
    profiler = active;
    // Read before this mark's own timestamp is written, so that the destructor can return to the
    // label that was current when the transfer began.
    resume_label = active->last_label;
    const u64 key = LabelOf(name, image.info);
    // The text is formatted once per key; later transfers with the same key pay only for the
    // lookup.
    if (!active->names.contains(key)) {
        active->names.emplace(key, fmt::format("{} {} {}x{}", name,
                                               vk::to_string(image.info.pixel_format),
                                               image.info.width, image.info.height));
    }
    active->WriteTimestamp(key);
}

Runtime::TransferMark::~TransferMark() {
    // Writing the earlier label again ends the transfer's span and gives the time that follows
    // back to the work it interrupted. A label of 0 means there is nothing to go back to.
    if (profiler != nullptr && resume_label != 0) {
        profiler->WriteTimestamp(resume_label);
    }
}

// Transitions and transfers.

void Runtime::NativeAccess(Image& image, vk::AccessFlags2 access) {
    if (scene_targets != nullptr) {
        scene_targets->NativeAccess(image, access);
    }
}

// Queues the barriers that bring the image, or just `range` of it, into the wanted layout and
// access. Nothing is flushed here: the result tells the caller whether barriers were added, and
// they must be flushed before the command that relies on them is recorded.
bool Runtime::Transit(Image& image, vk::ImageLayout layout, vk::PipelineStageFlags2 stages,
                      vk::AccessFlags2 access, std::optional<VideoCore::SubresourceRange> range) {
    CallBarrierHook();
    NativeAccess(image, access);
    const size_t before = image_barriers.size();
    image.GetBarriers(image_barriers, layout, access, stages, range);
    return image_barriers.size() != before;
}

// The transfer form of Transit, for the whole image: `source` selects both the layout and the
// access, so the two cannot disagree. `stage` has to name the kind of command that follows, such
// as copy or resolve.
bool Runtime::PrepareTransfer(Image& image, bool source, vk::PipelineStageFlags2 stage) {
    CallBarrierHook();
    const vk::AccessFlags2 access = source ? A::eTransferRead : A::eTransferWrite;
    NativeAccess(image, access);
    const size_t before = image_barriers.size();
    image.GetBarriers(image_barriers, source ? L::eTransferSrcOptimal : L::eTransferDstOptimal,
                      access, stage);
    return image_barriers.size() != before;
}

void Runtime::PrepareCopy(Image& src, Image& dst, vk::PipelineStageFlags2 stage) {
    // Both results are stored before they are tested. Written as one `||` expression, a barrier
    // queued for the source would skip the preparation of the destination. A single flush then
    // serves both images.
    const bool source_queued = PrepareTransfer(src, true, stage);
    const bool dest_queued = PrepareTransfer(dst, false, stage);
    if (source_queued || dest_queued) {
        FlushBarriers();
    }
}

void Runtime::MarkClean(Image& dst, const Image& src) {
    // The destination takes over the source's GpuModified bit and keeps its own. If the source is
    // GpuModified and the destination is only Dirty, the destination ends up GpuModified and no
    // longer Dirty.
    const u32 written = (dst.flags | src.flags) & ImageFlagBits::GpuModified;
    dst.flags = (dst.flags & ~u32{ImageFlagBits::Dirty}) | written;
}

void Runtime::MarkCleanAndWritten(Image& image) {
    image.flags = (image.flags & ~u32{ImageFlagBits::Dirty}) | ImageFlagBits::GpuModified;
}

void Runtime::UploadImage(Image& image, const VideoCore::Buffer& buffer,
                          std::span<const vk::BufferImageCopy> regions) {
    TransferImage(image, buffer, regions, true);
}

void Runtime::DownloadImage(Image& image, const VideoCore::Buffer& buffer,
                            std::span<const vk::BufferImageCopy> regions) {
    TransferImage(image, buffer, regions, false);
}

// Shared body of uploads and downloads. It selects the backing, queues image barriers, checks the
// buffer ranges for conflicts, records the copy and finally notes the buffer accesses. The backing
// comes first because the barriers and the image handle are taken from the current one.
void Runtime::TransferImage(Image& image, const VideoCore::Buffer& buffer,
                            std::span<const vk::BufferImageCopy> regions, bool upload) {
    if (regions.empty()) {
        return;
    }
    // An upload overwrites a multisampled backing; a download draws it back
    // into the image's own first.
    SetBackingSamples(image, image.info.num_samples, !upload);
    // Vulkan does not allow buffer and image copies inside a render pass. Rendering ends after the
    // backing switch, which may itself have drawn.
    scheduler.EndRendering();
    // Lives until the function returns, so the timestamp of its destructor lands after the
    // recorded copies.
    const TransferMark mark{*this, upload ? UPLOAD_NAME : DOWNLOAD_NAME, image};
    const bool queued = PrepareTransfer(image, !upload, S::eCopy);
    const vk::Format format = image.GetFormat();
    // An upload reads the buffer (after pending writes); a download writes it
    // (after pending writes and reads).
    const bool conflict =
        std::any_of(regions.begin(), regions.end(), [&](const vk::BufferImageCopy& region) {
            return IsBufferAccessed(buffer, region.bufferOffset,
                                    BufferImageCopySize(region, format), !upload);
        });
    // One flush covers both reasons: the image changes layout or access, or an earlier command
    // touched a byte range that one of the regions uses.
    if (queued || conflict) {
        FlushBarriers();
    }
    // Each slice becomes a command of its own. The array is moved into the command because it may
    // own its storage, and moving a unique_ptr leaves `array.data` pointing at the same elements.
    RecordSliced(regions, [&](RecordArray<vk::BufferImageCopy>&& array) {
        scheduler.Record([handle = buffer.Handle(), target = image.GetImage(), upload,
                          array = std::move(array)](vk::CommandBuffer cmdbuf) {
            if (upload) {
                cmdbuf.copyBufferToImage(handle, target, L::eTransferDstOptimal, array.count,
                                         array.data);
            } else {
                cmdbuf.copyImageToBuffer(target, L::eTransferSrcOptimal, handle, array.count,
                                         array.data);
            }
        });
    });
    const vk::AccessFlags2 access = upload ? A::eTransferRead : A::eTransferWrite;
    // Noted only after the conflict check and the copy; done earlier, the check would find this
    // transfer's own accesses. Later commands on the same ranges can now detect the overlap.
    for (const vk::BufferImageCopy& region : regions) {
        AccessBuffer(buffer, region.bufferOffset, BufferImageCopySize(region, format), S::eCopy,
                     access);
    }
    // After an upload the image holds the buffer's contents, so Dirty goes. A download only reads
    // the image and leaves its flags alone.
    if (upload) {
        image.flags &= ~u32{ImageFlagBits::Dirty};
    }
}

// Copies, resolves and clears.

void Runtime::CopyImage(Image& src, Image& dst) {
    const ImageInfo& si = src.info;
    const ImageInfo& di = dst.info;
    const u32 levels = std::min(si.levels, di.levels);
    if (si.pixel_format != di.pixel_format) {
        LOG_DEBUG("Render.Vulkan",
                  "Copy between different formats: src={}, dst={}. Result may be undefined.",
                  vk::to_string(si.pixel_format), vk::to_string(di.pixel_format));
    }
    const bool src_3d = ConvertImageType(si.type) == vk::ImageType::e3D;
    const bool dst_3d = ConvertImageType(di.type) == vk::ImageType::e3D;
    const u32 width = si.width;
    const u32 height = si.height;
    // A 3D destination decides how many slices are copied; otherwise the source's depth does,
    // which is the slice count when a 3D source is spread over layers.
    const u32 depth = di.type == AmdGpu::ImageType::Color3D ? di.depth : si.depth;

    // The destination changes backing without keeping its contents, since the copy writes over it,
    // while the source must bring its contents along.
    SetBackingSamples(dst, di.num_samples, false);
    SetBackingSamples(src, si.num_samples, true);

    const vk::ImageAspectFlags src_aspect = src.aspect_mask & WITHOUT_STENCIL;
    const vk::ImageAspectFlags dst_aspect = dst.aspect_mask & WITHOUT_STENCIL;
    boost::container::small_vector<vk::ImageCopy, 8> regions;
    // Builds one region for each level that both images have. Sizes halve per level and stop at 1:
    // a 256x64 image is 2x1 at level 7, where the plain shift would give a height of 0.
    for (u32 mip = 0; mip < levels; ++mip) {
        const u32 mip_width = std::max(width >> mip, 1u);
        const u32 mip_height = std::max(height >> mip, 1u);
        const u32 mip_depth = std::max(depth >> mip, 1u);
        const auto [ls, ld] = SanitizeCopyLayers(si, di, mip_depth);
        u32 src_layers = 0;
        u32 dst_layers = 0;
        u32 extent_depth = 1;
        // A 3D source of depth 8 and a 2D destination of 6 layers copy min(8, 6) = 6 slices at
        // level 0 and min(4, 6) = 4 at level 1. Vulkan wants the slice count in the extent's depth
        // and a layer count of 1 on the 3D side.
        if (src_3d && !dst_3d) {
            // The slices go into layers, as many as the 2D side has.
            dst_layers = std::min(ld, di.layers);
            src_layers = 1;
            extent_depth = dst_layers;
        } else if (!src_3d && dst_3d) {
            src_layers = std::min(ls, si.layers);
            dst_layers = 1;
            extent_depth = src_layers;
        } else if (src_3d) {
            src_layers = dst_layers = 1;
            extent_depth = mip_depth;
        } else {
            // Between two images that are not 3D the layers carry the whole count, and the extent
            // depth stays at 1.
            src_layers = dst_layers = std::min(ls, ld);
        }
        regions.push_back(vk::ImageCopy{{src_aspect, mip, 0, src_layers},
                                        {0, 0, 0},
                                        {dst_aspect, mip, 0, dst_layers},
                                        {0, 0, 0},
                                        {mip_width, mip_height, extent_depth}});
    }

    scheduler.EndRendering();
    PrepareCopy(src, dst, S::eCopy);
    RecordSliced(std::span<const vk::ImageCopy>{regions.data(), regions.size()},
                 [&](RecordArray<vk::ImageCopy>&& array) {
                     scheduler.Record([source = src.GetImage(), target = dst.GetImage(),
                                       array = std::move(array)](vk::CommandBuffer cmdbuf) {
                         cmdbuf.copyImage(source, L::eTransferSrcOptimal, target,
                                          L::eTransferDstOptimal, array.count, array.data);
                     });
                 });
    MarkClean(dst, src);
}

// Copies level 0 of `src` into level `mip` of `dst`, starting at `layer`. The two may differ in
// block coding as long as the level measures the same in blocks.
void Runtime::CopyMip(Image& src, Image& dst, u32 mip, u32 layer) {
    const ImageInfo& si = src.info;
    const ImageInfo& di = dst.info;
    const u32 src_shift = si.IsBlockCoded() ? 2 : 0;
    const u32 dst_shift = di.IsBlockCoded() ? 2 : 0;
    // Sizes in blocks; a level smaller than a block is one block.
    const auto blocks = [](u32 value, u32 shift) { return std::max(value >> shift, 1u); };
    // A block is 4 texels wide, hence the shift of 2. A block-coded destination 1024 wide at level
    // 3 gives 1024 >> 5 = 32 blocks, which matches a plain source 32 wide or a block-coded one 128
    // wide.
    ASSERT(blocks(di.width, mip + dst_shift) == blocks(si.width, src_shift));
    ASSERT(blocks(di.height, mip + dst_shift) == blocks(si.height, src_shift));
    // The bound on `mip` must be tested first, because the second half indexes `mips_layout` with
    // it.
    ASSERT(mip < ImageInfo::MAX_LEVELS &&
           blocks(di.mips_layout[mip].pitch, dst_shift) == blocks(si.pitch, src_shift));
    const auto [ls, ld] = SanitizeCopyLayers(si, di, si.depth);

    // The copy replaces only one level of the destination, so its existing contents have to follow
    // it into the new backing.
    SetBackingSamples(dst, di.num_samples, true);
    SetBackingSamples(src, si.num_samples, true);
    scheduler.EndRendering();
    PrepareCopy(src, dst, S::eCopy);
    // Vulkan measures the extent in texels of the source, so the source's size is used unscaled
    // even when only the destination is block coded.
    const vk::ImageCopy region{{src.aspect_mask, 0, 0, ls},
                               {0, 0, 0},
                               {src.aspect_mask, mip, layer, ld},
                               {0, 0, 0},
                               {si.width, si.height, si.depth}};
    scheduler.Record(
        [source = src.GetImage(), target = dst.GetImage(), region](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyImage(source, L::eTransferSrcOptimal, target, L::eTransferDstOptimal,
                             region);
        });
    MarkClean(dst, src);
}

void Runtime::CopyColorAndDepth(Image& src, Image& dst) {
    const ImageInfo& si = src.info;
    const ImageInfo& di = dst.info;
    if (si.num_samples == 1 && di.num_samples == 1) {
        // Vulkan allows a direct copy between a color and a depth format only with maintenance8.
        // Two color or two depth images do not need it; a mixed pair without it goes through a
        // buffer.
        if (instance.Flags().maintenance8 || si.IsDepth() == di.IsDepth()) {
            CopyImage(src, dst);
            return;
        }
        const u64 largest = std::max(src.backing_image->image.AllocationSize(),
                                     dst.backing_image->image.AllocationSize());
        // Rounds the larger of the two allocations up to a whole MiB: 5000000 bytes become
        // 5242880. Nearby sizes thus ask the staging pool for the same amount.
        const u64 size = (largest + CONVERSION_BUFFER_STEP - 1) / CONVERSION_BUFFER_STEP *
                         CONVERSION_BUFFER_STEP;
        const StagingBufferRef conversion =
            staging->Request(size, VideoCore::MemoryType::DeviceLocal,
                             CopyOffsetAlignment(src.GetFormat(), dst.GetFormat()));
        CopyImageWithBuffer(src, dst, *conversion.buffer, conversion.offset);
        return;
    }
    // An image copy cannot change the sample count, so the source is sampled in a fragment shader
    // and a draw writes the depth of the destination.
    if (si.num_samples == 1 && di.num_samples > 1 && di.IsDepth()) {
        CallBarrierHook();
        NativeAccess(src, A::eShaderRead);
        const size_t before = image_barriers.size();
        src.GetBarriers(image_barriers, L::eShaderReadOnlyOptimal, A::eShaderRead,
                        S::eFragmentShader);
        CallBarrierHook();
        NativeAccess(dst, A::eDepthStencilAttachmentWrite);
        // Depth can be tested and written before or after the fragment shader, so the barrier
        // names both test stages.
        dst.GetBarriers(image_barriers, L::eDepthStencilAttachmentOptimal,
                        A::eDepthStencilAttachmentWrite,
                        S::eEarlyFragmentTests | S::eLateFragmentTests);
        // `before` was taken ahead of the source's barriers, so this one comparison covers both
        // images.
        if (image_barriers.size() != before) {
            FlushBarriers();
        }
        blit_helper->ReinterpretColorAsMsDepth(di.width, di.height,
                                               VulkanSamples(*dst.backing_image), src.GetFormat(),
                                               dst.GetFormat(), src.GetImage(), dst.GetImage());
        return;
    }
    LOG_WARNING("Render.Vulkan", "Unimplemented depth overlap copy");
}

// Copies `src` into the buffer at `offset` and from there into `dst`, which lets the texel bytes
// change between color and depth. It handles a single level, and both images must have the same
// number of layers.
void Runtime::CopyImageWithBuffer(Image& src, Image& dst, const VideoCore::Buffer& buffer,
                                  u64 offset) {
    const ImageInfo& si = src.info;
    const ImageInfo& di = dst.info;
    ASSERT(si.layers == di.layers && std::min(si.levels, di.levels) == 1);
    SetBackingSamples(dst, di.num_samples, false);
    SetBackingSamples(src, si.num_samples, true);

    // Zero row length and image height pack the texels tightly. The second region is a copy with
    // only the aspect replaced, so both commands agree on where each texel lies in the buffer.
    const vk::BufferImageCopy to_buffer{offset,
                                        0,
                                        0,
                                        {src.aspect_mask & WITHOUT_STENCIL, 0, 0, si.layers},
                                        {0, 0, 0},
                                        {si.width, si.height, si.depth}};
    vk::BufferImageCopy to_image = to_buffer;
    to_image.imageSubresource.aspectMask = dst.aspect_mask & WITHOUT_STENCIL;
    const u32 size = BufferImageCopySize(to_buffer, src.GetFormat());

    scheduler.EndRendering();
    const bool source_queued = PrepareTransfer(src, true, S::eCopy);
    const bool dest_queued = PrepareTransfer(dst, false, S::eCopy);
    if (source_queued || dest_queued || IsBufferAccessed(buffer, offset, size, false)) {
        FlushBarriers();
    }
    scheduler.Record([source = src.GetImage(), target = dst.GetImage(),
                      staging_buffer = buffer.Handle(), to_buffer,
                      to_image](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyImageToBuffer(source, L::eTransferSrcOptimal, staging_buffer, to_buffer);
        // Without this barrier the second copy could read the buffer before the first has written
        // it. Both copies and the barrier sit in one recorded command, so nothing can come between
        // them.
        const vk::MemoryBarrier2 written{S::eCopy, A::eTransferWrite, S::eCopy, A::eTransferRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, written, {}, {}});
        cmdbuf.copyBufferToImage(staging_buffer, target, L::eTransferDstOptimal, to_image);
    });
    MarkClean(dst, src);
}

void Runtime::CopyDepthStencil(Image& src, Image& dst, const VideoCore::SubresourceRange& range) {
    scheduler.EndRendering();
    PrepareCopy(src, dst, S::eCopy);
    // Only aspects that both images have can be copied: a depth-stencil source and a depth-only
    // destination leave just the depth.
    const vk::ImageAspectFlags aspect = src.aspect_mask & dst.aspect_mask;
    const vk::ImageCopy region{{aspect, 0, range.base_layer, range.layers},
                               {0, 0, 0},
                               {aspect, 0, range.base_layer, range.layers},
                               {0, 0, 0},
                               {dst.info.width, dst.info.height, 1}};
    scheduler.Record(
        [source = src.GetImage(), target = dst.GetImage(), region](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyImage(source, L::eTransferSrcOptimal, target, L::eTransferDstOptimal,
                             region);
        });
    MarkCleanAndWritten(dst);
}

void Runtime::ResolveImage(Image& src, Image& dst, const VideoCore::SubresourceRange& src_range,
                           const VideoCore::SubresourceRange& dst_range) {
    // The resolve overwrites the destination, so it moves to its single-sample backing without
    // carrying old contents over.
    SetBackingSamples(dst, 1, false);
    scheduler.EndRendering();
    // The copy follows the samples the source's Vulkan image has.
    const bool resolve = VulkanSamples(*src.backing_image) > 1;
    // The barriers must name the stage of the command recorded below, and Vulkan has separate
    // stages for resolves and copies.
    const vk::PipelineStageFlags2 stage = resolve ? S::eResolve : S::eCopy;
    PrepareCopy(src, dst, stage);
    const auto [ls, ld] = SanitizeCopyLayers(src.info, dst.info, 1);
    const vk::ImageSubresourceLayers source{vk::ImageAspectFlagBits::eColor, 0,
                                            src_range.base_layer, ls};
    const vk::ImageSubresourceLayers target{vk::ImageAspectFlagBits::eColor, 0,
                                            dst_range.base_layer, ld};
    const vk::Extent3D extent{src.info.width, src.info.height, 1};
    scheduler.Record([from = src.GetImage(), to = dst.GetImage(), source, target, extent,
                      resolve](vk::CommandBuffer cmdbuf) {
        // resolveImage requires a multisampled source, so a source whose Vulkan image has one
        // sample is copied instead.
        if (resolve) {
            cmdbuf.resolveImage(from, L::eTransferSrcOptimal, to, L::eTransferDstOptimal,
                                vk::ImageResolve{source, {0, 0, 0}, target, {0, 0, 0}, extent});
        } else {
            cmdbuf.copyImage(from, L::eTransferSrcOptimal, to, L::eTransferDstOptimal,
                             vk::ImageCopy{source, {0, 0, 0}, target, {0, 0, 0}, extent});
        }
    });
    MarkCleanAndWritten(dst);
}

// Clears only the color aspect within `range`. The barriers are limited to the same range, so the
// other subresources keep their layout and contents.
void Runtime::ClearImage(Image& image, const VideoCore::SubresourceRange& range,
                         const vk::ClearValue& value) {
    scheduler.EndRendering();
    CallBarrierHook();
    NativeAccess(image, A::eTransferWrite);
    const size_t before = image_barriers.size();
    image.GetBarriers(image_barriers, L::eTransferDstOptimal, A::eTransferWrite, S::eClear, range);
    if (image_barriers.size() != before) {
        FlushBarriers();
    }
    const vk::ImageSubresourceRange subresources{vk::ImageAspectFlagBits::eColor, range.base_level,
                                                 range.levels, range.base_layer, range.layers};
    scheduler.Record([target = image.GetImage(), color = value.color,
                      subresources](vk::CommandBuffer cmdbuf) {
        cmdbuf.clearColorImage(target, L::eTransferDstOptimal, color, subresources);
    });
    MarkCleanAndWritten(image);
}

// Multisample backings.

void Runtime::SetBackingSamples(Image& image, u32 num_samples, bool copy) {
    CallBarrierHook();
    // Nothing to do for an image without a backing or one already at this count. The comparison
    // uses the backing's own `num_samples`, while the draw below asks the Vulkan image for its
    // real count through VulkanSamples.
    if (image.backing_image == nullptr || image.backing_image->num_samples == num_samples) {
        return;
    }
    ASSERT_MSG(!image.info.IsDepth(), "Swapping samples is only valid for color images");
    Image::BackingImage* target = nullptr;
    // An image keeps its earlier backings, so going back to a former sample count reuses one
    // instead of allocating again.
    for (Image::BackingImage& backing : image.backing_images) {
        if (backing.num_samples == num_samples) {
            target = &backing;
            break;
        }
    }
    if (target == nullptr) {
        target = &image.AddBackingImage(num_samples);
        if (!target->image) {
            StopOutOfVideoMemory("image", fmt::format("a {}x{} image of {} samples",
                                                      image.info.width, image.info.height,
                                                      num_samples));
        }
        const ImageInfo& info = image.info;
        SetObjectName(instance.GetDevice(), target->image.Handle(),
                      "Image {}x{}x{} {} {} {:#x}:{:#x} L:{} M:{} S:{} (backing)", info.width,
                      info.height, info.depth, AmdGpu::NameOf(info.tile_mode),
                      vk::to_string(info.pixel_format), info.guest_address, info.guest_size,
                      info.layers, info.levels, num_samples);
    }
    // Only the current backing changes here. The new one holds whatever it held before, so this
    // suits callers that are about to overwrite it.
    if (!copy) {
        image.SetCurrentBacking(*target);
        return;
    }
    scheduler.EndRendering();
    // The draw covers one level and one layer; a larger image would lose the rest.
    ASSERT(image.info.levels == 1 && image.info.layers == 1);
    CallBarrierHook();
    NativeAccess(image, A::eShaderRead);
    // Must run while the old backing is still current, because it is the one the draw samples.
    image.GetBarriers(image_barriers, L::eShaderReadOnlyOptimal, A::eShaderRead,
                      S::eFragmentShader);
    // The target is not current yet, so its barrier is written by hand. The undefined old layout
    // lets the driver discard the old contents, which the draw replaces anyway.
    image_barriers.push_back(vk::ImageMemoryBarrier2{
        S::eAllCommands, A::eMemoryRead | A::eMemoryWrite, S::eColorAttachmentOutput,
        A::eColorAttachmentRead | A::eColorAttachmentWrite, L::eUndefined,
        L::eColorAttachmentOptimal, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
        target->image.Handle(), vk::ImageSubresourceRange{image.aspect_mask, 0, 1, 0,
                                                          image.info.layers}});
    FlushBarriers();
    const Image::BackingImage& current = *image.backing_image;
    blit_helper->CopyBetweenMsImages(image.info.width, image.info.height, VulkanSamples(*target),
                                     image.GetFormat(), VulkanSamples(current) >= 2,
                                     current.image.Handle(), target->image.Handle());
    // The handwritten barrier bypassed the image's tracking, so the state it left is stored here.
    // The next GetBarriers then starts from the real layout, and clearing the per-subresource
    // states keeps stale ones from contradicting it.
    target->state = Image::State{S::eColorAttachmentOutput,
                                 A::eColorAttachmentRead | A::eColorAttachmentWrite,
                                 L::eColorAttachmentOptimal};
    target->subresource_states.clear();
    // Comes last, since the barriers and the draw above needed the old backing as the source.
    image.SetCurrentBacking(*target);
}

} // namespace Vulkan
