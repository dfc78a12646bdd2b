// The console's housekeeping draws done as transfers: fast-clear
// elimination, multisample resolve and the depth/stencil override copy. With
// the draw pipe they run on the draw-record thread, after the command
// processor has moved on: the registers and the size hints they read are
// the ones staged with the draw (Regs, ColorExtent, DepthExtent).

#include <fmt/format.h>

#include "common/logging/log_once.h"

#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_registers.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

using BindingType = VideoCore::TextureCache::BindingType;
using ImageDesc = VideoCore::TextureCache::ImageDesc;

ImageDesc ColorDesc(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint) {
    ImageDesc desc;
    desc.info = VideoCore::ImageInfo(buffer, hint);
    desc.view_info = VideoCore::ImageViewInfo(buffer);
    desc.type = BindingType::RenderTarget;
    return desc;
}

/// The address the texture cache keys the colour target's image by.
u64 ColorAddress(const AmdGpu::ColorBuffer& buffer) {
    return buffer.BaseAddress() | (buffer.IsLinearGeneral() ? buffer.view & 0xFF : 0);
}

} // namespace

void Rasterizer::EliminateFastClear() {
    const AmdGpu::Regs& regs = Regs();
    const AmdGpu::ColorBuffer buffer = regs.ColorTarget(0);
    if (buffer.base_address == 0 || AmdGpu::ColorBuffer::Fields::Format.Get(buffer.info) == 0 ||
        !buffer.FastClearEnabled()) {
        return;
    }
    ImageDesc desc = ColorDesc(buffer, ColorExtent(0));
    const Common::SlotId id = texture_cache->FindImage(desc, false);
    if (!id) {
        return;
    }
    texture_cache->FindRenderTarget(id, desc);
    const u64 cmask = buffer.CmaskAddress();
    if (!texture_cache->ConsumeMetaClear(cmask, buffer.SliceStart(), buffer.SliceMax())) {
        return;
    }
    VideoCore::Image& image = texture_cache->GetImage(id);
    texture_cache->TouchImage(image);
    const std::optional<vk::ClearValue> clear = LiverpoolToVK::ColorBufferClearValue(buffer);
    if (!clear) {
        return;
    }
    VideoCore::SubresourceRange range = desc.view_info.range;
    range.levels = 1;
    ScopeMarkerBegin(
        fmt::format("EliminateFastClear:MRT={:#x}:M={:#x}", ColorAddress(buffer), cmask), false);
    runtime.ClearImage(image, range, LiverpoolToVK::StoredClearColor(*clear, image.GetFormat()));
    ScopeMarkerEnd(false);
}

void Rasterizer::Resolve() {
    const AmdGpu::Regs& regs = Regs();
    const AmdGpu::ColorBuffer source = regs.ColorTarget(0);
    const AmdGpu::ColorBuffer target = regs.ColorTarget(1);
    // A target without an address has no image (the lookup stops at an
    // address of 0; the view's low bits of a linear target make one that
    // has no memory behind it).
    if (source.base_address == 0 || target.base_address == 0) {
        LOG_ERROR_ONCE("Render.Vulkan", "Resolve skipped: colour target {} has no address",
                       source.base_address == 0 ? 0 : 1);
        return;
    }
    ImageDesc source_desc = ColorDesc(source, ColorExtent(0));
    ImageDesc target_desc = ColorDesc(target, ColorExtent(1));
    const Common::SlotId source_id = texture_cache->FindImage(source_desc, true);
    const Common::SlotId target_id = texture_cache->FindImage(target_desc, true);
    if (!source_id || !target_id) {
        return;
    }
    VideoCore::Image& source_image = texture_cache->GetImage(source_id);
    VideoCore::Image& target_image = texture_cache->GetImage(target_id);
    texture_cache->TouchImage(source_image);
    texture_cache->TouchImage(target_image);
    ScopeMarkerBegin(fmt::format("Resolve:MRT0={:#x}:MRT1={:#x}", ColorAddress(source),
                                 ColorAddress(target)),
                     false);
    runtime.ResolveImage(source_image, target_image, source_desc.view_info.range,
                         target_desc.view_info.range);
    ScopeMarkerEnd(false);
}

void Rasterizer::DepthStencilCopy() {
    const AmdGpu::Regs& regs = Regs();
    const AmdGpu::DepthBuffer buffer = regs.DepthTarget();
    const AmdGpu::DepthView view = regs.GetDepthView();
    const AmdGpu::DepthControl control = regs.GetDepthControl();
    const u64 htile = u64{regs[DrawReg::DbHtileDataBase]} << 8;
    const auto describe = [&](bool write_bases) {
        ImageDesc desc;
        desc.info =
            VideoCore::ImageInfo(buffer, view.SliceMax() + 1, htile, DepthExtent(), write_bases);
        desc.view_info = VideoCore::ImageViewInfo(buffer, view, control);
        desc.type = BindingType::DepthTarget;
        return desc;
    };
    ImageDesc source_desc = describe(false);
    ImageDesc target_desc = describe(true);
    const Common::SlotId source_id = texture_cache->FindImage(source_desc, false);
    if (!source_id) {
        return;
    }
    texture_cache->TouchImage(texture_cache->GetImage(source_id));
    const Common::SlotId target_id = texture_cache->FindImage(target_desc, false);
    if (!target_id) {
        return;
    }
    VideoCore::Image& target_image = texture_cache->GetImage(target_id);
    texture_cache->TouchImage(target_image);
    // Looked up again: the second lookup may have moved the slot vector.
    VideoCore::Image& source_image = texture_cache->GetImage(source_id);
    const u32 first = view.SliceStart();
    if (first > view.SliceMax()) {
        return;  // no layer to copy
    }
    const VideoCore::SubresourceRange range{0, first, 1, view.SliceMax() - first + 1};
    ScopeMarkerBegin(fmt::format("DepthStencilCopy:DR={:#x}:SR={:#x}:DW={:#x}:SW={:#x}",
                                 buffer.ZReadAddress(), buffer.StencilReadAddress(),
                                 buffer.ZWriteAddress(), buffer.StencilWriteAddress()),
                     false);
    runtime.CopyDepthStencil(source_image, target_image, range);
    ScopeMarkerEnd(false);
}

} // namespace Vulkan
