// Render-pass setup: the target records of a draw become the dynamic-rendering
// state the scheduler opens. Each target's view is found, its image moved to
// an attachment layout, its load operation taken from the fast-clear
// metadata and the clear registers, and the render area bounded by every
// attachment. A one-entry memo answers draws whose targets, pipeline outputs
// and depth registers equal those of the pass still open, without any of it.

#include <bit>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "common/qm_stats.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_registers.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_object_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"

namespace Vulkan {

namespace {

using VideoCore::Image;
using DisabledBit = Common::DisabledOptimizations::Bit;

constexpr u32 kRectList = 17;

/// DB_RENDER_CONTROL.DEPTH_CLEAR_ENABLE and STENCIL_CLEAR_ENABLE.
constexpr u32 kDepthClearBit = 0x1;
constexpr u32 kStencilClearBit = 0x2;

// Stage and access masks passed along with the layout transitions of colour targets. Reads are
// included because blending and loading an attachment read it.
constexpr vk::PipelineStageFlags2 kColorStages = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
constexpr vk::AccessFlags2 kColorAccess =
    vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite;
// Depth may be tested and written before or after the fragment shader, so both test stages are
// named.
constexpr vk::PipelineStageFlags2 kDepthStages =
    vk::PipelineStageFlagBits2::eEarlyFragmentTests | vk::PipelineStageFlagBits2::eLateFragmentTests;
constexpr vk::AccessFlags2 kDepthAccess = vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                                          vk::AccessFlagBits2::eDepthStencilAttachmentWrite;

// Decides from the registers, not from the image, whether a pass has depth. The signature and the
// render state both use this, so a memo hit and a full setup agree.
bool DepthPresent(const AmdGpu::DepthBuffer& depth) {
    return depth.z_read_base != 0 && depth.GetZFormat() != AmdGpu::DepthBuffer::ZFormat::Invalid;
}

bool StencilPresent(const AmdGpu::DepthBuffer& depth) {
    return depth.stencil_read_base != 0 && (depth.stencil_info & 1) != 0;
}

/// The layout the subresource range starts in now.
vk::ImageLayout CurrentLayout(const Image& image, const VideoCore::SubresourceRange& range) {
    const Image::BackingImage& backing = *image.backing_image;
    // An image with per-subresource states is indexed level first: level 2, layer 1 of an image
    // with 6 layers is entry 13. With no such list, or an index past its end, the state of the
    // whole image answers. The first subresource speaks for the entire range.
    if (!backing.subresource_states.empty()) {
        const std::size_t index = std::size_t{range.base_level} * image.info.layers + range.base_layer;
        if (index < backing.subresource_states.size()) {
            return backing.subresource_states[index].layout;
        }
    }
    return backing.state.layout;
}

std::string Describe(const Image* image) {
    if (image == nullptr) {
        return "-";
    }
    return fmt::format("{:#x} {}x{} {}", image->info.guest_address, image->info.width,
                       image->info.height, vk::to_string(image->info.pixel_format));
}

} // namespace

/// The depth layout of a pass: read-only aspects where the pass does not write them.
vk::ImageLayout DepthAttachmentLayout(bool has_stencil, bool stencil_test, bool depth_write) {
    // Without stencil only the depth write matters. With stencil, a depth write makes both aspects
    // writable; with no depth write, the stencil test decides whether stencil stays writable. So a
    // pass that tests stencil and leaves depth alone gets read-only depth beside writable stencil.
    if (!has_stencil) {
        return depth_write ? vk::ImageLayout::eDepthAttachmentOptimal
                           : vk::ImageLayout::eDepthReadOnlyOptimal;
    }
    if (depth_write) {
        return vk::ImageLayout::eDepthStencilAttachmentOptimal;
    }
    return stencil_test ? vk::ImageLayout::eDepthReadOnlyStencilAttachmentOptimal
                        : vk::ImageLayout::eDepthStencilReadOnlyOptimal;
}

// Every field that MakeBeginSignature fills is compared here. A field added there and left out
// here would let the memo answer for a pass that differs in it.
bool Rasterizer::BeginSignature::operator==(const BeginSignature& other) const {
    return image_ids == other.image_ids && views == other.views && mrt_mask == other.mrt_mask &&
           num_samples == other.num_samples && color_samples == other.color_samples &&
           writes_motion == other.writes_motion && scene_pass == other.scene_pass &&
           raster_scaling == other.raster_scaling && redirect_key == other.redirect_key &&
           generation == other.generation && depth_control == other.depth_control &&
           depth_present == other.depth_present && stencil_present == other.stencil_present &&
           meta_clears == other.meta_clears;
}

Rasterizer::BeginSignature Rasterizer::MakeBeginSignature(const GraphicsPipeline* pipeline) const {
    return MakeBeginSignature(PassPipeline::Of(pipeline));
}

Rasterizer::BeginSignature Rasterizer::MakeBeginSignature(const PassPipeline& pipeline) const {
    BeginSignature signature;
    if (pipeline.mrt_mask != 0) {
        // Slots are recorded up to the highest written one, gaps included: a mask of 0b101 has a
        // bit width of 3, so slots 0 to 2 are taken. Later slots keep their defaults, so stale
        // records there cannot cause a miss.
        const u32 highest = std::min<u32>(std::bit_width(pipeline.mrt_mask) - 1, 7);
        for (u32 i = 0; i <= highest; ++i) {
            const RenderTargetRecord& record = render_targets[i];
            signature.image_ids[i] = record.image_id.index;
            if (record.image_id) {
                signature.views[i] = record.desc.view_info;
            }
            signature.color_samples[i] = pipeline.color_samples[i];
        }
    }
    const RenderTargetRecord& depth = render_targets[kDepthTarget];
    // The depth record is taken even when the mask is zero, so depth-only passes differ by their
    // depth image.
    signature.image_ids[kDepthTarget] = depth.image_id.index;
    if (depth.image_id) {
        signature.views[kDepthTarget] = depth.desc.view_info;
    }
    signature.mrt_mask = pipeline.mrt_mask;
    signature.num_samples = pipeline.num_samples;
    signature.writes_motion = pipeline.writes_motion;
    signature.scene_pass = scene_pass;
    signature.raster_scaling = upscaler->RasterScaling();
    // The redirection state is packed into one word: three flags in bits 0 to 2, the colour index
    // from bit 8 and the depth index from bit 36. With ui_active and scene_consumed set, colour
    // index 3 and depth index 0, the key is 0x305.
    signature.redirect_key = u64{upscaler->ui_active} | u64{upscaler->display_redirect} << 1 |
                             u64{upscaler->scene_consumed} << 2 |
                             u64{upscaler->ui_color.index} << 8 |
                             u64{upscaler->ui_depth.index} << 36;
    // The two texture cache epochs stand for changes the other fields cannot show. Once either has
    // moved, a signature taken earlier no longer matches.
    signature.generation = texture_cache->MemoEpoch();
    const AmdGpu::Regs& regs = Regs();
    signature.depth_control = regs[AmdGpu::Reg::DbDepthControl];
    const AmdGpu::DepthBuffer depth_buffer = regs.DepthTarget();
    signature.depth_present = DepthPresent(depth_buffer);
    signature.stencil_present = StencilPresent(depth_buffer);
    signature.meta_clears = texture_cache->MetaClearEpoch();
    return signature;
}

RenderState Rasterizer::BeginRendering(const GraphicsPipeline* pipeline) {
    return BeginRendering(PassPipeline::Of(pipeline));
}

// Says whether the open pass can serve this draw unchanged. The tests that need no image lookup
// come first. The scheduler must still be inside the very state the memo holds, since another pass
// may have been opened in between.
bool Rasterizer::IsMemoHit(const BeginSignature& signature) {
    if (!memo.valid || !scheduler.IsRendering() || !(scheduler.GetRenderState() == memo.state)) {
        return false;
    }
    // A clear happens when a pass is opened, so a draw that asks for one cannot join a pass that
    // is already open.
    if (Regs()[DrawReg::DbRenderControl] & (kDepthClearBit | kStencilClearBit)) {
        return false;
    }
    if (!(signature == memo.signature)) {
        return false;
    }
    // An index of all ones marks a slot without an image. The images are touched here because a
    // hit skips the full setup, which would otherwise do it.
    for (const u32 index : signature.image_ids) {
        if (index == ~0u) {
            continue;
        }
        const Image& image = texture_cache->GetImage(Common::SlotId{index});
        texture_cache->TouchImage(image);
        // A target whose memory was written since is brought up to date first.
        if ((image.binding & (TargetBinding::Texture | TargetBinding::Rebind)) ||
            (image.flags & VideoCore::ImageFlagBits::Dirty)) {
            return false;
        }
    }
    return true;
}

void Rasterizer::PrintMemoStats() {
    std::printf("Render state memo: %llu hits, %llu misses; texture sets: %llu hits, %llu misses\n",
                static_cast<unsigned long long>(memo_hits),
                static_cast<unsigned long long>(memo_misses),
                static_cast<unsigned long long>(texture_set_hits),
                static_cast<unsigned long long>(texture_set_misses));
    std::printf("  texture set misses: other key %llu, generation %llu, image check %llu, other "
                "%llu\n",
                static_cast<unsigned long long>(texture_set_miss_key),
                static_cast<unsigned long long>(texture_set_miss_generation),
                static_cast<unsigned long long>(texture_set_miss_image),
                static_cast<unsigned long long>(texture_set_miss_other));
    std::printf("  scene proxies sampled directly: %llu bindings\n",
                static_cast<unsigned long long>(scene_proxy_bindings));
    std::fflush(stdout);
    // Each report covers the time since the last one. Clearing the hit and miss counts also takes
    // BeginRendering off its trigger value, so the report is not printed again at the next draw.
    memo_hits = memo_misses = 0;
    texture_set_hits = texture_set_misses = 0;
    texture_set_miss_key = texture_set_miss_generation = 0;
    texture_set_miss_image = texture_set_miss_other = 0;
    scene_proxy_bindings = 0;
}

// Answers from the memo when it can and otherwise runs the full setup and decides whether to keep
// its result. Either way feedback_loop and ui_transform describe this draw on return, and callers
// scale their push constants with the latter.
RenderState Rasterizer::BeginRendering(const PassPipeline& pipeline) {
    // The memo is bypassed while a frame capture is active, because the full setup is what reports
    // the pass to the capture.
    const bool fast_path = !Common::DisabledOptimizations::IsSet(DisabledBit::BeginMemo) &&
                           FrameCapture::state.load(std::memory_order_relaxed) == 0;
    // The low 18 bits are all ones once in 262144 lookups, first at 262143.
    if (QmStats::Enabled() && ((memo_hits + memo_misses) & 0x3FFFF) == 0x3FFFF) {
        PrintMemoStats();
    }
    if (!fast_path) {
        memo.valid = false;
        return BeginRenderingFull(pipeline);
    }

    const BeginSignature signature = MakeBeginSignature(pipeline);
    if (IsMemoHit(signature)) {
        ++memo_hits;
        // Passes with a feedback loop are never stored, so false is right for any hit.
        feedback_loop = false;
        ui_transform = memo.ui_transform;
        // The redirect transform depends on viewport registers, which are not in the signature.
        // Draws in one pass may differ in them, so it is worked out again from the current
        // registers.
        if (redirect.redirected && UiComposition::StageScale() > 1.0f) {
            UpdateUiTransform();
        }
        return memo.state;
    }

    ++memo_misses;
    // Dropped before the full setup, so the old entry does not survive if the new result is not
    // kept.
    memo.valid = false;
    RenderState state = BeginRenderingFull(pipeline);
    // A state that clears is not kept. If it were, the next draw with the same targets would be
    // given the clear flags again, and opening a pass with them would wipe what the first draw
    // rendered.
    bool clears = state.depth_clear || state.stencil_clear;
    for (u32 i = 0; i < state.num_color_attachments && i < state.color_attachments.size(); ++i) {
        clears |= state.color_attachments[i].clear != 0;
    }
    if (!feedback_loop && !clears) {
        // The signature is taken anew because the full setup can change what it is made of: it may
        // replace an image id, set scene_pass or consume a fast clear. The one built before would
        // then not match the next draw.
        memo.signature = MakeBeginSignature(pipeline);
        memo.state = state;
        memo.ui_transform = ui_transform;
        memo.valid = true;
    }
    return state;
}

// Works out the scale for a draw into a redirected target from its viewport and the native and
// target sizes. It reads the redirect member, which must be filled in first.
UiComposition::Transform Rasterizer::RedirectTransform(const AmdGpu::Regs& regs) const {
    const float vp_w = 2.0f * std::bit_cast<float>(regs[DrawReg::PaClVportXscale]);
    const float vp_h = 2.0f * std::bit_cast<float>(regs[DrawReg::PaClVportYscale]);
    const u32 vte = regs[DrawReg::PaClVteCntl];
    // Bit 16 of the clip control, or a rectangle list, marks a draw that may give positions in
    // pixels. It counts as screen space only if bits 0 and 2 of the viewport transform control are
    // clear too, so neither x nor y is scaled.
    const bool unscaled = ((regs[DrawReg::PaClClipCntl] >> 16) & 1) != 0 ||
                          regs[DrawReg::VgtPrimitiveType] == kRectList;
    const bool screen_space = unscaled && (vte & 0x1) == 0 && (vte & 0x4) == 0;
    return UiComposition::DrawScale(vp_w, vp_h, screen_space, redirect.upscaler_target,
                                    redirect.native_width, redirect.native_height,
                                    redirect.target_width, redirect.target_height);
}

// Leaves the transform alone unless the pass is redirected and the stage scale is above 1.
void Rasterizer::UpdateUiTransform() {
    if (redirect.redirected && UiComposition::StageScale() > 1.0f) {
        ui_transform = RedirectTransform(Regs());
    }
}

RenderState Rasterizer::BeginRenderingFull(const GraphicsPipeline* pipeline) {
    return BeginRenderingFull(PassPipeline::Of(pipeline));
}

// Builds the state in steps that depend on each other: decide whether the pass renders reduced,
// gather colour targets, then depth, then apply or undo the upscaler's redirection, and last fix
// the render area. It also updates feedback_loop, ui_transform, redirect, pending_barriers and,
// for a replaced target, its record.
RenderState Rasterizer::BeginRenderingFull(const PassPipeline& pipeline) {
    feedback_loop = false;
    const AmdGpu::Regs& regs = Regs();
    SceneTargets* const scene = runtime.scene_targets;
    const u32 mask = pipeline.mrt_mask;
    RenderTargetRecord& depth_record = render_targets[kDepthTarget];

    // Counts colour slots 0 to 6 only: a mask of 0x1F has five and qualifies, 0x8F has four and
    // does not. The flag is set here but not cleared, so later passes count as scene passes until
    // it is reset elsewhere, as DisplayPass does.
    if (std::popcount(mask & 0x7F) >= 5 && depth_record.image_id) {
        const Image& depth = texture_cache->GetImage(depth_record.image_id);
        texture_cache->TouchImage(depth);
        if (scene != nullptr && scene->EligibleScene(depth)) {
            scene_pass = true;
        }
    }
    const bool raster_scaling = upscaler->RasterScaling();
    // Starts as a wish; the checks below can only turn it off. Every attachment has to agree,
    // because one pass has a single render area.
    bool reduce = scene_pass && raster_scaling && pipeline.num_samples == 1;
    // The scene-debug line of a scene pass: its programs, its targets and
    // whether it renders reduced.
    const bool debug = scene_debug && scene_pass;
    std::string debug_text;
    if (debug) {
        debug_text = fmt::format("pass vs {:08x} ps {:08x} mrt {:#x} samples {} raster_scaling {}:",
                                 pipeline.vs_hash, mask == 0 ? 0 : pipeline.ps_hash, mask,
                                 pipeline.num_samples, raster_scaling);
    }

    // Whether every target has a proxy of one size.
    bool have_proxy_size = false;
    SceneTargets::Size proxy_size{};
    // The first size is remembered, and a later one that differs ends the reduction: a 1280x720
    // proxy followed by a 640x360 one keeps the pass native.
    const auto join_size = [&](SceneTargets::Size size) {
        if (!have_proxy_size) {
            proxy_size = size;
            have_proxy_size = true;
        } else if (size.width != proxy_size.width || size.height != proxy_size.height) {
            reduce = false;
        }
    };
    // Normally the scan stops at the highest slot the pipeline writes, so a target left bound
    // beyond it has no say. The switch makes all eight count.
    const u32 scan = Common::DisabledOptimizations::IsSet(DisabledBit::SceneScanAllTargets)
                         ? 8
                         : (mask == 0 ? 0 : std::min<u32>(std::bit_width(mask), 8));
    for (u32 i = 0; i < scan; ++i) {
        const RenderTargetRecord& record = render_targets[i];
        if (!record.image_id) {
            continue;
        }
        const Image& image = texture_cache->GetImage(record.image_id);
        texture_cache->TouchImage(image);
        const bool scene_eligible = scene != nullptr && scene->Eligible(image);
        // An image that the draw also samples, one due for replacement, or a view that starts past
        // layer 0 has no usable proxy and keeps the pass at native size.
        const bool eligible = scene_eligible &&
                              !(image.binding & (TargetBinding::Texture | TargetBinding::Rebind)) &&
                              record.desc.view_info.range.base_layer == 0;
        if (debug) {
            debug_text += fmt::format(
                " [{} {}x{} eligible {} bound {} rebind {} level {} layer {}]",
                vk::to_string(image.info.pixel_format), image.info.width, image.info.height,
                scene_eligible, (image.binding & TargetBinding::Texture) != 0 ? 1 : 0,
                (image.binding & TargetBinding::Rebind) != 0 ? 1 : 0,
                record.desc.view_info.range.base_level, record.desc.view_info.range.base_layer);
        }
        if (eligible) {
            join_size(scene->ProxySize(image, record.desc.view_info.range.base_level));
        } else {
            reduce = false;
        }
    }
    if (depth_record.image_id) {
        const Image& depth = texture_cache->GetImage(depth_record.image_id);
        const bool depth_eligible = scene != nullptr && scene->Eligible(depth);
        if (depth_eligible) {
            join_size(scene->ProxySize(depth, 0));
        } else {
            reduce = false;
        }
        if (debug) {
            debug_text += fmt::format(" depth [{} {}x{} eligible {}]",
                                      vk::to_string(depth.info.pixel_format), depth.info.width,
                                      depth.info.height, depth_eligible);
        }
    }
    if (reduce && scene != nullptr) {
        // A proxy that cannot be allocated leaves the whole pass at native size.
        for (u32 i = 0; i < scan && reduce; ++i) {
            const RenderTargetRecord& record = render_targets[i];
            // An empty slot passes, and the loop ends at the first target that is refused.
            reduce = !record.image_id ||
                     scene->Reserve(record.image_id, record.desc.view_info.range.base_level);
        }
        if (reduce && depth_record.image_id) {
            reduce = scene->Reserve(depth_record.image_id, 0);
        }
    }
    if (debug) {
        std::printf("Scene pass: reduced %d %s\n", reduce ? 1 : 0, debug_text.c_str());
        std::fflush(stdout);
    }
    if (QmStats::Enabled()) {
        QmStats::reduced_draws.fetch_add(reduce ? 1 : 0, std::memory_order_relaxed);
        QmStats::scene_draws.fetch_add(scene_pass ? 1 : 0, std::memory_order_relaxed);
    }

    RenderState state{};
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    // The area starts at the device limit and shrinks to the smallest attachment, so a pass
    // without attachments keeps the limit. The layer count starts at 0xFFFF, which doubles as the
    // sign that no attachment has set it.
    u32 width = static_cast<u16>(limits.maxFramebufferWidth);
    u32 height = static_cast<u16>(limits.maxFramebufferHeight);
    u32 layers = 0xFFFF;
    const u32 count = mask == 0 ? 0 : std::min<u32>(std::bit_width(mask), 8);
    state.num_color_attachments = static_cast<u16>(count);
    TemporalUpscaler::Target target{};
    u32 native_width = 1;
    u32 native_height = 1;
    bool color_redirected = false;
    bool depth_redirected = false;
    // Colour target 0's own view and layout, saved when it is redirected so that they can be put
    // back if the pass cannot be redirected as a whole.
    vk::ImageView own_view{};
    vk::ImageLayout own_layout{};

    for (u32 i = 0; i < count; ++i) {
        RenderTargetRecord& record = render_targets[i];
        if (!record.image_id) {
            continue;
        }
        Image* image = &texture_cache->GetImage(record.image_id);
        texture_cache->TouchImage(*image);
        if (image->binding & TargetBinding::Rebind) {
            // The image was replaced during the draw: look it up again.
            target_slots[i].generation = ~u64{0};
            const Common::SlotId id = texture_cache->FindImage(record.desc, false);
            if (!id) {
                targets_usable = false;
                record.image_id = {};
                continue;
            }
            AppendBoundImage(id);
            record.image_id = id;
            image = &texture_cache->GetImage(id);
            texture_cache->TouchImage(*image);
        }
        const Common::SlotId id = record.image_id;
        texture_cache->UpdateImage(id);
        // A sample count of zero in the pipeline is raised to 1. The backing is settled before the
        // view of it is looked up.
        runtime.SetBackingSamples(*image, std::max<u32>(pipeline.color_samples[i], 1), true);
        const VideoCore::ImageView& view = texture_cache->FindRenderTarget(id, record.desc);

        const AmdGpu::ColorBuffer buffer = regs.ColorTarget(i);
        const u32 layer = view.info.range.base_layer;
        // A pending fast clear is taken once, for the first layer of the view, and this pass then
        // has to carry it out.
        const bool clear = texture_cache->ConsumeMetaClear(buffer.CmaskAddress(), layer, layer);

        // A reduced pass renders into the proxies, which bring their own layout, so the native
        // image is not moved.
        if (!reduce) {
            if (!(image->binding & TargetBinding::Texture)) {
                pending_barriers |= runtime.Transit(*image, vk::ImageLayout::eColorAttachmentOptimal,
                                                    kColorStages, kColorAccess,
                                                    record.desc.view_info.range);
            } else {
                // The draw samples the image it renders to. Barriers gathered so far are flushed
                // first, then the whole image, not just the view's range, moves to a layout that
                // allows both uses. The flag set here keeps the pass out of the memo.
                ASSERT_MSG(!(image->binding & TargetBinding::Storage),
                           "Having image both as storage and render target is unsupported");
                runtime.FlushBarriers();
                const vk::ImageLayout loop_layout =
                    instance.Flags().attachment_feedback_loop
                        ? vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT
                        : vk::ImageLayout::eGeneral;
                pending_barriers |= runtime.Transit(*image, loop_layout, kColorStages, kColorAccess);
                feedback_loop = true;
            }
        }

        // The size is that of the bound mip level and never below 1: a width of 1920 at level 2
        // gives 480, and a width of 4 at level 3 gives 1.
        width = std::min(width, std::max(image->info.width >> view.info.range.base_level, 1u));
        height = std::min(height, std::max(image->info.height >> view.info.range.base_level, 1u));
        layers = std::min(layers, view.info.range.layers);

        RenderState::ColorAttachment& slot = state.color_attachments[i];
        slot.image_view = view.Handle();
        // Read after the transition, so it names the layout the image has when the pass begins.
        slot.image_layout = CurrentLayout(*image, view.info.range);
        if (clear) {
            // If the clear registers give no usable value, the clear falls back to zeros. The
            // colour is then converted to suit the view's format.
            slot.clear_value = LiverpoolToVK::StoredClearColor(
                LiverpoolToVK::ColorBufferClearValue(buffer).value_or(vk::ClearValue{}),
                view.Format());
            slot.clear = 1;
        }
        if (reduce && scene != nullptr) {
            const SceneTargets::ProxyView proxy = scene->Attachment(id, record.desc.view_info);
            slot.image_view = proxy.view;
            slot.image_layout = proxy.layout;
        }
        image->usage |= 0x4;

        // Only slot 0 can be redirected. This follows the proxy step, so the saved view is
        // whichever one the pass would have used otherwise.
        if (i == 0 && upscaler->enabled &&
            upscaler->RedirectColor(id, record.desc.view_info, target)) {
            native_width = image->info.width;
            native_height = image->info.height;
            own_view = slot.image_view;
            own_layout = slot.image_layout;
            slot.image_view = target.view;
            slot.image_layout = target.layout;
            color_redirected = true;
        }
    }

    if (depth_record.image_id) {
        const Common::SlotId id = depth_record.image_id;
        const VideoCore::ImageView& view = texture_cache->FindDepthTarget(id, depth_record.desc);
        Image& image = texture_cache->GetImage(id);
        texture_cache->TouchImage(image);
        // Replacement during a draw is handled for colour targets only; a depth target must arrive
        // without the rebind mark and with a single mip level.
        ASSERT(view.info.range.levels == 1 && !(image.binding & TargetBinding::Rebind));

        const AmdGpu::DepthControl control = regs.GetDepthControl();
        const u32 render_control = regs[DrawReg::DbRenderControl];
        // The register clear counts only if depth testing and depth writes are both on, while a
        // pending fast clear applies regardless.
        const bool register_clear = (render_control & kDepthClearBit) && control.DepthEnabled() &&
                                    control.DepthWriteEnabled();
        const u32 layer = view.info.range.base_layer;
        // Kept in a variable of its own so that the pending clear is consumed even when the
        // registers ask for one too; inside the || it could be skipped and left for a later pass.
        const bool meta_clear =
            texture_cache->ConsumeMetaClear(u64{regs[DrawReg::DbHtileDataBase]} << 8, layer, layer);
        const bool depth_clear = register_clear || meta_clear;

        if (!reduce) {
            // Whether depth is writable follows the view's is_storage flag, not the current depth
            // control register.
            const vk::ImageLayout layout =
                DepthAttachmentLayout(image.info.HasStencilAspect(), control.StencilEnabled(),
                                      depth_record.desc.view_info.is_storage);
            pending_barriers |= runtime.Transit(image, layout, kDepthStages, kDepthAccess,
                                                depth_record.desc.view_info.range);
        }

        width = std::min(width, image.info.width);
        height = std::min(height, image.info.height);
        layers = std::min(layers, view.info.range.layers);

        state.depth_image_view = view.Handle();
        state.depth_image_layout = CurrentLayout(image, view.info.range);
        const AmdGpu::DepthBuffer buffer = regs.DepthTarget();
        // The registers decide which aspects take part, so a combined depth and stencil image may
        // be attached with just one of them in use.
        if (DepthPresent(buffer)) {
            state.has_depth = true;
            state.depth_clear = depth_clear;
            // The register holds the bits of a float: 0x3F800000 clears to 1.0.
            state.depth_clear_value = depth_clear ? std::bit_cast<float>(regs[DrawReg::DbDepthClear]) : 0.0f;
        }
        if (StencilPresent(buffer)) {
            state.has_stencil = true;
            state.stencil_clear = (render_control & kStencilClearBit) != 0;
            state.stencil_clear_value = state.stencil_clear ? regs[DrawReg::DbStencilClear] : 0;
        }
        if (reduce && scene != nullptr) {
            const SceneTargets::ProxyView proxy =
                scene->Attachment(id, depth_record.desc.view_info);
            state.depth_image_view = proxy.view;
            state.depth_image_layout = proxy.layout;
        }
        image.usage |= 0x8;

        if (upscaler->enabled && upscaler->RedirectDepth(id, target)) {
            native_width = image.info.width;
            native_height = image.info.height;
            state.depth_image_view = target.view;
            state.depth_image_layout = target.layout;
            depth_redirected = true;
        }
    }

    // Both are reset first, so a pass that is not redirected does not inherit the transform of the
    // one before.
    ui_transform = {};
    redirect.redirected = false;
    if (color_redirected || depth_redirected) {
        u32 color_views = 0;
        for (const RenderState::ColorAttachment& slot : state.color_attachments) {
            color_views += slot.image_view ? 1 : 0;
        }
        // Redirection is all or nothing, because redirected and native attachments differ in size.
        // Colour 0 with depth passes if both were redirected, and a depth-only pass if its depth
        // was. A second colour target always fails, since only slot 0 can be moved.
        const bool full = (color_redirected || color_views == 0) &&
                          (!depth_record.image_id || depth_redirected) && color_views <= 1;
        if (full) {
            width = target.width;
            height = target.height;
            // Filled before the call below, which reads it. The native size is kept here as well,
            // so a memo hit can compute the transform again for another viewport.
            redirect = {true, target.upscaler_target, native_width, native_height, target.width,
                        target.height};
            ui_transform = RedirectTransform(regs);
        } else {
            static u32 warned = 0;
            // At most eight of these lines are printed per process.
            if (warned < 8) {
                ++warned;
                const Image* color0 = render_targets[0].image_id
                                          ? &texture_cache->GetImage(render_targets[0].image_id)
                                          : nullptr;
                const Image* depth = depth_record.image_id
                                         ? &texture_cache->GetImage(depth_record.image_id)
                                         : nullptr;
                std::printf("Upscaler: pass not redirected (color %s: %s, depth %s: %s, %u "
                            "targets)\n",
                            color_redirected ? "yes" : "no", Describe(color0).c_str(),
                            depth_redirected ? "yes" : "no", Describe(depth).c_str(), count);
                std::fflush(stdout);
            }
            // Puts the native attachments back. Width and height were not changed yet, so they
            // still fit these views. The depth view is looked up again, as only the colour view
            // was saved.
            if (color_redirected) {
                state.color_attachments[0].image_view = own_view;
                state.color_attachments[0].image_layout = own_layout;
            }
            if (depth_redirected) {
                Image& depth_image = texture_cache->GetImage(depth_record.image_id);
                texture_cache->TouchImage(depth_image);
                const VideoCore::ImageView& view =
                    texture_cache->FindDepthTarget(depth_record.image_id, depth_record.desc);
                state.depth_image_view = view.Handle();
                state.depth_image_layout = CurrentLayout(depth_image, view.info.range);
            }
        }
    }

    if (layers == 0xFFFF) {
        layers = 1;
    }
    if (reduce) {
        // The area is the proxies' common size, or the full raster size if no target supplied one.
        // The transform comes from the raster size measured against 1920x1080: a raster of
        // 1280x720 gives about 0.667 on both axes.
        const SceneTargets::Size raster = scene != nullptr ? scene->RasterSize() : SceneTargets::Size{};
        const SceneTargets::Size size = have_proxy_size ? proxy_size : raster;
        width = size.width;
        height = size.height;
        ui_transform = {static_cast<float>(raster.width) / 1920.0f,
                        static_cast<float>(raster.height) / 1080.0f};
        // Cleared so that a memo hit keeps this transform and does not replace it with one worked
        // out from the viewport.
        redirect.redirected = false;
    }
    state.width = static_cast<u16>(width);
    state.height = static_cast<u16>(height);
    state.num_layers = static_cast<u16>(layers);

    if (FrameCapture::state.load(std::memory_order_relaxed) != 0) {
        // The capture is given the images named by the target records, not the proxies or upscaler
        // targets that may stand in the state.
        std::array<const VideoCore::ImageInfo*, 8> colors{};
        for (u32 i = 0; i < count; ++i) {
            if (render_targets[i].image_id) {
                colors[i] = &texture_cache->GetImage(render_targets[i].image_id).info;
            }
        }
        const VideoCore::ImageInfo* depth =
            depth_record.image_id ? &texture_cache->GetImage(depth_record.image_id).info : nullptr;
        FrameCapture::BeginPass(colors.data(), count, depth);
    }
    // Comes last because it needs the final render area, which the redirection and the reduction
    // may both have changed.
    if (pipeline.writes_motion) {
        object_motion->Attach(state, width, height);
    }
    return state;
}

} // namespace Vulkan
