// The draw's dynamic state from the registers (viewports and scissors,
// depth and stencil, primitive, rasterization and blending state), its
// commit through the scheduler, and the debug markers.

#include "video_core/renderer_vulkan/rasterizer/vk_dynamic_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include <boost/container/static_vector.hpp>

#include "common/logging/log.h"
#include "common/logging/log_once.h"
#include "common/settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_registers.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

namespace Vulkan {

// Takes a getter instead of a scheduler so that a call with nothing dirty returns without fetching
// one. Otherwise CommitTo decides which commands are needed and hands each to the lambda, which
// records it on the scheduler.
void DynamicState::CommitWith(bool depth_bounds, bool color_write_mask, bool feedback_loop,
                              const std::function<Scheduler&()>& get_scheduler) {
    if (dirty == 0) {
        return;
    }
    Scheduler& scheduler = get_scheduler();
    // Stays null unless the device supports the feedback loop state and that state is dirty, so
    // the entry point is looked up only when a command may need it.
    Compat::PFN_CmdSetAttachmentFeedbackLoopEnable entry = nullptr;
    if (feedback_loop && IsDirty(FeedbackLoopEnabled)) {
        entry = DynamicStateSupport::Of(scheduler.GetInstance()).set_feedback_loop;
    }
    CommitTo(depth_bounds, color_write_mask, entry,
             [&scheduler](const auto& command) { scheduler.Record(command); });
}

namespace {

using namespace DrawReg;

// Reinterprets the register's bits instead of converting its number: 0x3F800000 gives 1.0.
float F32(const AmdGpu::Regs& regs, u32 index) {
    return std::bit_cast<float>(regs[index]);
}

/// A register's two 16-bit halves as signed coordinates.
struct Point {
    s32 x;
    s32 y;
};

// The low half is x and the high half y, each sign-extended by the cast: 0xFFFF0010 gives x = 16,
// y = -1.
Point Signed16(u32 value) {
    return {static_cast<s16>(value & 0xFFFF), static_cast<s16>(value >> 16)};
}

/// The 15-bit coordinates of a window, generic or viewport scissor.
Point Masked15(u32 value) {
    // The top bit of each half is dropped. In the window scissor's top-left word bit 31 is the
    // switch that turns the window offset off, and it would otherwise end up in y.
    return {static_cast<s32>(value & 0x7FFF), static_cast<s32>((value >> 16) & 0x7FFF)};
}

/// A coordinate plus the window offset, wrapping at 16 bits.
s32 Offset16(s32 coordinate, s32 offset) {
    // The result may be negative, as with 100 + -120 = -20; the scissor code clamps that to 0 only
    // after all rectangles have been intersected.
    return static_cast<s16>(static_cast<u16>(coordinate + offset));
}

// Vulkan allows primitive restart on these topologies only with the list restart feature. A patch
// list gives false here, so the caller has to test for one first.
bool IsListTopology(vk::PrimitiveTopology topology) {
    switch (topology) {
    case vk::PrimitiveTopology::ePointList:
    case vk::PrimitiveTopology::eLineList:
    case vk::PrimitiveTopology::eTriangleList:
    case vk::PrimitiveTopology::eLineListWithAdjacency:
    case vk::PrimitiveTopology::eTriangleListWithAdjacency:
        return true;
    default:
        return false;
    }
}

// Works on the raw register value. These types depend on the separate patch-list restart feature.
bool IsPatchListType(u32 type) {
    return type == 9 || type == 17 || type == 19;
}

// Masks the code itself, so callers pass a whole register shifted to the field. A code without a
// translation leaves the stencil value as it is.
vk::StencilOp StencilOpOf(u32 code) {
    return LiverpoolToVK::StencilOp(static_cast<AmdGpu::StencilFunc>(code & 0xF))
        .value_or(vk::StencilOp::eKeep);
}

// Uses only the low three bits of what it is given; a code without a translation lets every sample
// pass.
vk::CompareOp CompareOpOf(u32 code) {
    return LiverpoolToVK::CompareOp(static_cast<AmdGpu::CompareFunc>(code & 0x7))
        .value_or(vk::CompareOp::eAlways);
}

/// The viewport inside what Vulkan takes on this device, whatever the guest's
/// scales and offsets hold (a flipped bit, a NaN, a scale past the limits):
/// a positive width and a height of either sign within the maximum
/// dimensions, both ends inside the bounds range, and depths that are
/// numbers (inside 0-1 unless the depth range is unrestricted). A viewport
/// that was already valid stays as it was.
vk::Viewport BoundedViewport(vk::Viewport v, float max_width, float max_height, float low,
                             float high, bool unrestricted_depth) {
    const auto finite = [](float value, float otherwise) {
        return std::isfinite(value) ? value : otherwise;
    };
    // This has to come before the clamps: comparisons with a NaN are false, so std::clamp would
    // hand a NaN straight through.
    v.x = finite(v.x, 0.0f);
    v.y = finite(v.y, 0.0f);
    v.width = finite(v.width, 1.0f);
    v.height = finite(v.height, 1.0f);
    if (v.width < 0.0f) {
        // The same span from its other end: Vulkan has no mirrored X.
        v.x += v.width;
        // For example x = 100 with width -40 becomes x = 60 with width 40, the same pixels.
        v.width = -v.width;
    }
    // Width is settled before x because the upper limit of x depends on it. Capping it at high -
    // low also keeps that limit from falling below low, which std::clamp requires.
    v.width = std::clamp(v.width, 1.0f / 256.0f, std::min(max_width, high - low));
    v.x = std::clamp(v.x, low, high - v.width);
    // Only the magnitude is clamped and the sign is put back after, since a negative height is how
    // Vulkan flips Y.
    const float extent = std::clamp(std::fabs(v.height), 1.0f / 256.0f,
                                    std::min(max_height, high - low));
    v.height = v.height < 0.0f ? -extent : extent;
    if (v.height < 0.0f) {
        // With a negative height the viewport reaches from y - extent up to y, so it is the lower
        // limit that has to leave room for the extent.
        v.y = std::clamp(v.y, low + extent, high);
    } else {
        v.y = std::clamp(v.y, low, high - extent);
    }
    // The two depths are not put in order: Vulkan accepts a minDepth above maxDepth, which
    // reverses the depth mapping.
    v.minDepth = finite(v.minDepth, 0.0f);
    v.maxDepth = finite(v.maxDepth, 1.0f);
    if (!unrestricted_depth) {
        v.minDepth = std::clamp(v.minDepth, 0.0f, 1.0f);
        v.maxDepth = std::clamp(v.maxDepth, 0.0f, 1.0f);
    }
    return v;
}

/// Whether a CB_BLENDi_CONTROL word reads the blend constants: a constant
/// colour or alpha factor among its colour factors, or among its alpha
/// factors when those are separate.
bool UsesBlendConstants(u32 control) {
    using F = AmdGpu::BlendControl::BlendFactor;
    const auto constant = [](F f) {
        return f == F::ConstantColor || f == F::OneMinusConstantColor || f == F::ConstantAlpha ||
               f == F::OneMinusConstantAlpha;
    };
    const AmdGpu::BlendControl blend{control};
    return constant(blend.ColorSrcFactor()) || constant(blend.ColorDstFactor()) ||
           (blend.SeparateAlphaBlend() &&
            (constant(blend.AlphaSrcFactor()) || constant(blend.AlphaDstFactor())));
}

/// CB_BLEND_RED..ALPHA, which the hardware applies to the exported
/// components, in the attachment's component order: attachment component c
/// holds the exported component its mapping byte selects (4 to 7: R to A),
/// as the write masks are placed; a constant select keeps the component's
/// own.
std::array<float, 4> ConstantsInAttachmentOrder(const std::array<float, 4>& exported,
                                                u32 mapping) {
    // For example, a mapping that selects 6, 5, 4, 7 turns {0.1, 0.2, 0.3, 1.0} into {0.3, 0.2,
    // 0.1, 1.0}.
    std::array<float, 4> placed{};
    for (u32 c = 0; c < 4; ++c) {
        placed[c] = exported[Shader::ExportedComponentAt(mapping, c)];
    }
    return placed;
}

} // namespace

// The five update steps only store values in the scheduler's DynamicState; commands are recorded
// by the commit, which therefore has to come last. A null pipeline is accepted and leaves all
// colour write masks empty.
void Rasterizer::UpdateDynamicState(const GraphicsPipeline* pipeline, bool is_indexed) const {
    UpdateViewportScissorState();
    UpdateDepthStencilState();
    UpdatePrimitiveState(is_indexed);
    UpdateRasterizationState();
    UpdateColorBlendingState(pipeline);
    DynamicState& state = scheduler.GetDynamicState();
    state.SetAttachmentFeedbackLoopEnabled(feedback_loop ? vk::ImageAspectFlagBits::eColor
                                                         : vk::ImageAspectFlags{});
    const DeviceFlags& flags = instance.Flags();
    const ReportedFeatures& reported = instance.Reported();
    const bool depth_bounds = reported.features.depthBounds == VK_TRUE;
    // Needs both the extension flag and the feature bit, because a device can offer the extension
    // without this one state.
    const bool color_write_mask = flags.extended_dynamic_state3 &&
                                  reported.dynamic_state3.extendedDynamicState3ColorWriteMask;
    state.CommitWith(depth_bounds, color_write_mask, flags.attachment_feedback_loop,
                     [this]() -> Scheduler& { return scheduler; });
}

// Intersects the screen, window and generic scissors once, then builds one viewport and one
// scissor for each viewport in use. Both lists grow in the same iteration, so that entry n of one
// belongs to entry n of the other.
void Rasterizer::UpdateViewportScissorState() const {
    const AmdGpu::Regs& regs = Regs();
    const u32 mode_cntl = regs[PaSuScModeCntl];
    const u32 window_offset = regs[PaScWindowOffset];
    if ((mode_cntl >> 16) & 1 && window_offset != 0) {
        LOG_ERROR("Render.Vulkan",
                  "PA_SU_SC_MODE_CNTL.VTX_WINDOW_OFFSET_ENABLE support is not yet implemented.");
    }
    const u32 window_tl = regs[PaScWindowScissorTl];
    // The one bit in the window scissor's word decides for the generic scissor too, as both are
    // moved by this offset. The screen scissor is never moved.
    const Point offset = (window_tl >> 31) & 1 ? Point{0, 0} : Signed16(window_offset);
    const Point screen_tl = Signed16(regs[PaScScreenScissorTl]);
    const Point screen_br = Signed16(regs[PaScScreenScissorBr]);
    const Point win_tl = Masked15(window_tl);
    const Point win_br = Masked15(regs[PaScWindowScissorBr]);
    const Point gen_tl = Masked15(regs[PaScGenericScissorTl]);
    const Point gen_br = Masked15(regs[PaScGenericScissorBr]);
    // The intersection takes the largest top-left and the smallest bottom-right. With an x offset
    // of -10, a window of 0 to 100 becomes -10 to 90, and a screen starting at 0 cuts it to 0 to
    // 90. Rectangles that don't overlap give a bottom-right before the top-left, which is turned
    // into an empty extent further down.
    const Point tl{std::max({screen_tl.x, Offset16(win_tl.x, offset.x), Offset16(gen_tl.x, offset.x)}),
                   std::max({screen_tl.y, Offset16(win_tl.y, offset.y), Offset16(gen_tl.y, offset.y)})};
    const Point br{std::min({screen_br.x, Offset16(win_br.x, offset.x), Offset16(gen_br.x, offset.x)}),
                   std::min({screen_br.y, Offset16(win_br.y, offset.y), Offset16(gen_br.y, offset.y)})};

    const u32 clip_cntl = regs[PaClClipCntl];
    const u32 vte = regs[PaClVteCntl];
    const bool clip_disable = (clip_cntl >> 16) & 1;
    const bool dx_clip_space = (clip_cntl >> 19) & 1;
    const bool full_viewport = clip_disable || regs[VgtPrimitiveType] == 17;
    const bool unrestricted_depth = instance.Flags().depth_range_unrestricted;
    const bool vport_scissor = (regs[PaScModeCntl0] >> 1) & 1;
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    // This limit is both the size of a full viewport and the bound that BoundedViewport applies to
    // all others.
    const float max_width = static_cast<float>(std::min(limits.maxViewportDimensions[0], 16384u));
    const float max_height = static_cast<float>(std::min(limits.maxViewportDimensions[1], 16384u));
    const float sx = ui_transform.x;
    const float sy = ui_transform.y;
    const bool unscaled = sx == 1.0f && sy == 1.0f;

    boost::container::static_vector<vk::Viewport, DynamicState::MAX_VIEWPORTS> viewports;
    boost::container::static_vector<vk::Rect2D, DynamicState::MAX_VIEWPORTS> scissors;
    for (u32 i = 0; i < DynamicState::MAX_VIEWPORTS; ++i) {
        const u32 base = PaClVportXscale + 6 * i;
        // A zero XSCALE marks a viewport as not in use. The raw register is tested, whether or not
        // PA_CL_VTE_CNTL enables the scale.
        if (F32(regs, base) == 0.0f) {
            continue;
        }
        // Bits 0 to 5 of PA_CL_VTE_CNTL enable the six viewport registers in their own order. A
        // disabled one is replaced by the value that changes nothing, 1 for a scale and 0 for an
        // offset.
        const auto pick = [&](u32 bit, u32 index, float otherwise) {
            return (vte >> bit) & 1 ? F32(regs, base + index) : otherwise;
        };
        const float xscale = pick(0, 0, 1.0f);
        const float xoffset = pick(1, 1, 0.0f);
        const float yscale = pick(2, 2, 1.0f);
        const float yoffset = pick(3, 3, 0.0f);
        const float zscale = pick(4, 4, 1.0f);
        const float zoffset = pick(5, 5, 0.0f);

        vk::Viewport viewport{};
        // Clip-space depth starts at 0 in the DX convention and at -1 otherwise, so the near end
        // is zoffset or zoffset - zscale. A scale and offset of 0.5 each give 0 to 1 in the second
        // case; DX needs scale 1 and offset 0 for that.
        viewport.minDepth = dx_clip_space ? zoffset : zoffset - zscale;
        viewport.maxDepth = zoffset + zscale;
        if (!unrestricted_depth) {
            viewport.minDepth = std::max(viewport.minDepth, 0.0f);
            viewport.maxDepth = std::min(viewport.maxDepth, 1.0f);
        }
        // The origin stays at 0, 0 from the initialization and the UI scale is not applied, since
        // the size is already the maximum.
        if (full_viewport) {
            viewport.width = max_width;
            viewport.height = max_height;
        } else {
            // The registers hold the centre and the half size. An xscale and xoffset of 960 give x
            // = 0 and width 1920; a yscale of -540 with yoffset 540 gives y = 1080 and height
            // -1080, an image flipped in Y.
            viewport.x = (xoffset - xscale) * sx;
            viewport.y = (yoffset - yscale) * sy;
            viewport.width = 2.0f * xscale * sx;
            viewport.height = 2.0f * yscale * sy;
        }
        viewports.push_back(BoundedViewport(viewport, max_width, max_height,
                                            limits.viewportBoundsRange[0],
                                            limits.viewportBoundsRange[1], unrestricted_depth));

        Point tl_i = tl;
        Point br_i = br;
        // The viewport's own scissor can only shrink the shared rectangle, never widen it.
        if (vport_scissor) {
            const Point vtl = Masked15(regs[PaScVportScissor0Tl + 2 * i]);
            const Point vbr = Masked15(regs[PaScVportScissor0Tl + 2 * i + 1]);
            tl_i = {std::max(vtl.x, tl.x), std::max(vtl.y, tl.y)};
            br_i = {std::min(vbr.x, std::max(br.x, 0)), std::min(vbr.y, std::max(br.y, 0))};
        }
        // A scissor left of or above the screen starts at 0, and one whose
        // bottom-right lies before its top-left is empty: Vulkan takes
        // neither a negative offset nor a wrapped extent.
        const s32 x = std::max(tl_i.x, 0);
        const s32 y = std::max(tl_i.y, 0);
        const s32 w = std::max(br_i.x, 0) - x;
        const s32 h = std::max(br_i.y, 0) - y;
        vk::Rect2D scissor{};
        // Without a UI scale the integers are used directly and skip the round trip through float.
        if (unscaled) {
            scissor.offset = vk::Offset2D{x, y};
            scissor.extent = vk::Extent2D{static_cast<u32>(std::max(w, 0)),
                                          static_cast<u32>(std::max(h, 0))};
        } else {
            // The edges are rounded, not the sizes, so neighbouring scissors still meet without
            // gap or overlap. At a scale of 1.5 the span 1 to 2 becomes 2 to 3, and the span
            // starting at 2 also starts at 3.
            const s32 x0 = static_cast<s32>(std::lround(static_cast<float>(x) * sx));
            const s32 y0 = static_cast<s32>(std::lround(static_cast<float>(y) * sy));
            const s32 x1 = static_cast<s32>(std::lround(static_cast<float>(x + w) * sx));
            const s32 y1 = static_cast<s32>(std::lround(static_cast<float>(y + h) * sy));
            scissor.offset = vk::Offset2D{x0, y0};
            scissor.extent = vk::Extent2D{static_cast<u32>(std::max(x1 - x0, 0)),
                                          static_cast<u32>(std::max(y1 - y0, 0))};
        }
        scissors.push_back(scissor);
    }
    if (viewports.empty()) {
        viewports.push_back(vk::Viewport{-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f});
        scissors.push_back(vk::Rect2D{{0, 0}, {1, 1}});
    }
    DynamicState& state = scheduler.GetDynamicState();
    state.SetViewports(std::span{viewports.data(), viewports.size()});
    state.SetScissors(std::span{scissors.data(), scissors.size()});
}

// Each test's enable is set on every call, but its parameters only while the test is on. With a
// test off they keep their earlier values, which then have no effect.
void Rasterizer::UpdateDepthStencilState() const {
    const AmdGpu::Regs& regs = Regs();
    DynamicState& state = scheduler.GetDynamicState();
    const u32 control = regs[DbDepthControl];
    const u32 render_control = regs[DbRenderControl];
    // Depth counts as bound only with a read address and a nonzero format; without either the test
    // is off, whatever DB_DEPTH_CONTROL asks for.
    const bool depth_valid = regs[DbZReadBase] != 0 && (regs[DbZInfo] & 3) != 0;
    const bool depth_test = (control >> 1) & 1 && depth_valid;
    state.SetDepthTestEnabled(depth_test);
    if (depth_test) {
        // Can be skipped when the test is off, because Vulkan writes no depth then. With it on,
        // bit 0 of DB_RENDER_CONTROL still holds writes back.
        state.SetDepthWriteEnabled((control >> 2) & 1 && !(render_control & 1));
        state.SetDepthCompareOp(CompareOpOf(control >> 4));
    }

    const bool bounds_test = (control >> 3) & 1;
    if (bounds_test && instance.Reported().features.depthBounds != VK_TRUE) {
        // The commit leaves the test out on such a device; said once a run.
        LOG_WARNING_ONCE("Render.Vulkan",
                         "Depth bounds test requested (DB_DEPTH_CONTROL.DEPTH_BOUNDS_ENABLE), "
                         "but the device lacks the depthBounds feature: draws run without it");
    }
    state.SetDepthBoundsTestEnabled(bounds_test);
    if (bounds_test) {
        state.SetDepthBounds(F32(regs, DbDepthBoundsMin), F32(regs, DbDepthBoundsMax));
    }

    const u32 mode_cntl = regs[PaSuScModeCntl];
    const bool front_offset = (mode_cntl >> 11) & 1;
    const bool bias = front_offset || (mode_cntl >> 12) & 1 || (mode_cntl >> 13) & 1;
    state.SetDepthBiasEnabled(bias);
    if (bias) {
        // Vulkan has one bias for both faces, so the front pair wins when its bit is set. The back
        // pair serves when only bit 12 or 13 is.
        const u32 scale = front_offset ? PaSuPolyOffsetFrontScale : PaSuPolyOffsetBackScale;
        const u32 offset = front_offset ? PaSuPolyOffsetFrontOffset : PaSuPolyOffsetBackOffset;
        // The slope scale register counts in sixteenths: 32.0 gives a slope factor of 2.0. The
        // constant offset goes through unscaled.
        state.SetDepthBias(F32(regs, offset), F32(regs, PaSuPolyOffsetClamp),
                           F32(regs, scale) * 0.0625f);
    }

    const bool stencil_valid = (regs[DbStencilInfo] & 1) != 0 && regs[DbStencilReadBase] != 0;
    const bool stencil_test = (control & 1) && stencil_valid;
    state.SetStencilTestEnabled(stencil_test);
    if (!stencil_test) {
        return;
    }
    // With this bit clear the back face takes the front's function, operations, reference and
    // masks, so both faces behave alike.
    const bool backface = (control >> 7) & 1;
    const u32 stencil_control = regs[DbStencilControl];
    const u32 front_func = (control >> 8) & 7;
    const u32 back_func = backface ? (control >> 20) & 7 : front_func;
    // The back face's operations sit twelve bits above the front's. Shifting them down gives both
    // words the same layout, so the lambdas below can read either.
    const u32 back_ops_bits = backface ? stencil_control >> 12 : stencil_control;
    const auto ops_of = [](u32 bits, u32 func) {
        return DynamicState::StencilOps{StencilOpOf(bits), StencilOpOf(bits >> 4),
                                        StencilOpOf(bits >> 8), CompareOpOf(func)};
    };
    state.SetStencilOps(ops_of(stencil_control, front_func), ops_of(back_ops_bits, back_func));

    const u32 front_refmask = regs[DbStencilRefMask];
    const u32 back_refmask = backface ? regs[DbStencilRefMaskBf] : front_refmask;
    // Looks for the replace code, 4, in any of the three operation fields: 0x040 has it in the
    // second.
    const auto uses_replace = [](u32 bits) {
        return (bits & 0xF) == 4 || ((bits >> 4) & 0xF) == 4 || ((bits >> 8) & 0xF) == 4;
    };
    const bool front_replace = uses_replace(stencil_control);
    const bool back_replace = uses_replace(back_ops_bits);
    // From the low byte up, the word holds the test value, compare mask, write mask and operation
    // value. 0x05FFFF01 tests against 1 and replaces with 5, both masks being 0xFF.
    const auto test_val = [](u32 refmask) { return refmask & 0xFF; };
    const auto op_val = [](u32 refmask) { return refmask >> 24; };
    // The hardware keeps separate values for comparing and replacing, but Vulkan has one reference
    // per face. The operation value is used whenever the face can replace.
    state.SetStencilReferences(front_replace ? op_val(front_refmask) : test_val(front_refmask),
                               back_replace ? op_val(back_refmask) : test_val(back_refmask));
    // Functions 0 and 7, never and always, ignore the reference, so sharing it does no harm there.
    // With any other function 0x05FFFF01 conflicts: the test would compare with 5 instead of 1.
    const auto conflicts = [&](bool replace, u32 func, u32 refmask) {
        return replace && func != 0 && func != 7 && op_val(refmask) != test_val(refmask);
    };
    if (conflicts(front_replace, front_func, front_refmask) ||
        (backface && conflicts(back_replace, back_func, back_refmask))) {
        LOG_WARNING("Render.Vulkan", "Stencil test requires test_val while ReplaceOp requires "
                                     "op_val; the stencil test will use op_val");
    }
    const bool stencil_clear = (render_control >> 1) & 1;
    const auto write_mask = [](u32 refmask) { return (refmask >> 16) & 0xFF; };
    // While the stencil clear bit is set the masks are 0, so the draw's own operations change no
    // stencil bits.
    state.SetStencilWriteMasks(stencil_clear ? 0 : write_mask(front_refmask),
                               stencil_clear ? 0 : write_mask(back_refmask));
    state.SetStencilCompareMasks((front_refmask >> 8) & 0xFF, (back_refmask >> 8) & 0xFF);
}

// Restart is decided in two steps, first by what the device allows for the topology and then by
// the restart index. Cull mode and front face follow from the primitive type and
// PA_SU_SC_MODE_CNTL.
void Rasterizer::UpdatePrimitiveState(bool is_indexed) const {
    const AmdGpu::Regs& regs = Regs();
    DynamicState& state = scheduler.GetDynamicState();
    const u32 type = regs[VgtPrimitiveType];
    const auto prim = static_cast<AmdGpu::PrimitiveType>(type);
    bool restart = false;
    if (regs[VgtMultiPrimIbResetEn] & 1) {
        const DeviceFlags& flags = instance.Flags();
        const auto& list_restart = instance.Reported().list_restart;
        const bool list_ok = flags.list_restart && list_restart.primitiveTopologyListRestart;
        const bool patch_ok = flags.list_restart && list_restart.primitiveTopologyPatchListRestart;
        const std::optional<vk::PrimitiveTopology> topology = LiverpoolToVK::PrimitiveType(prim);
        // Strips and fans can restart without an extra feature, so this is the default; a type
        // with no known topology keeps it too.
        restart = true;
        if (IsPatchListType(type)) {
            restart = patch_ok;
        } else if (topology && IsListTopology(*topology)) {
            restart = list_ok;
        }
    }
    // A draw without indices never reads the restart index, so its value doesn't matter there.
    if (restart && is_indexed) {
        // Vulkan restarts only at the all-ones index; at any other the
        // strip would be cut in the wrong places.
        const u32 index = regs[VgtMultiPrimIbResetIndx];
        // 0xFFFF is all ones for 16-bit indices and 0xFFFFFFFF for 32-bit ones.
        if (index != 0xFFFF && index != 0xFFFFFFFF) {
            LOG_WARNING_ONCE("Render.Vulkan",
                             "Primitive restart index {:#x} is not the all-ones index; "
                             "primitive restart is turned off",
                             index);
            restart = false;
        }
    }
    state.SetPrimitiveRestartEnabled(restart);
    const u32 clip_cntl = regs[PaClClipCntl];
    state.SetRasterizerDiscardEnabled((clip_cntl >> 22) & 1);
    const u32 mode_cntl = regs[PaSuScModeCntl];
    vk::CullModeFlags cull{};
    // Only types that the translation reports as culled take the register's cull mode; for others,
    // and for unknown types, the mode stays empty and nothing is culled.
    if (LiverpoolToVK::IsPrimitiveCulled(prim).value_or(false)) {
        cull = LiverpoolToVK::CullMode(static_cast<AmdGpu::CullMode>(mode_cntl & 3))
                   .value_or(vk::CullModeFlagBits::eNone);
    }
    state.SetCullMode(cull);
    state.SetFrontFace(LiverpoolToVK::FrontFace(static_cast<AmdGpu::FrontFace>((mode_cntl >> 2) & 1))
                           .value_or(vk::FrontFace::eCounterClockwise));
}

void Rasterizer::UpdateRasterizationState() const {
    // This register is an integer in eighths, so it is converted by value and not read through
    // F32: 8 gives a width of 1.0.
    scheduler.GetDynamicState().SetLineWidth(static_cast<float>(Regs()[PaSuLineCntl]) *
                                             0.125f);
}

// Write masks come from the pipeline's key, not from the registers, so they match the pipeline
// that is bound. Without a pipeline the constants keep the register order.
void Rasterizer::UpdateColorBlendingState(const GraphicsPipeline* pipeline) const {
    const AmdGpu::Regs& regs = Regs();
    DynamicState& state = scheduler.GetDynamicState();
    std::array<float, 4> constants{F32(regs, CbBlendRed), F32(regs, CbBlendRed + 1),
                                   F32(regs, CbBlendRed + 2), F32(regs, CbBlendRed + 3)};
    std::array<vk::ColorComponentFlags, 8> masks{};
    if (pipeline != nullptr) {
        const GraphicsPipelineKey& key = pipeline->GetKey();
        for (u32 i = 0; i < masks.size(); ++i) {
            masks[i] = vk::ColorComponentFlags{key.write_masks[i]};
        }
        // The constants go in the component order of the lowest target whose
        // blend reads them. Vulkan has one set for all attachments: another
        // target reading them through another order gets this one's.
        const u32 count = std::min<u32>(key.num_color_attachments, 8);
        std::optional<u32> mapping;
        for (u32 i = 0; i < count; ++i) {
            if (!UsesBlendConstants(key.blend_controls[i])) {
                continue;
            }
            const u32 target_mapping = key.color_buffers[i].comp_mapping;
            if (!mapping) {
                mapping = target_mapping;
            } else if (ConstantsInAttachmentOrder(constants, *mapping) !=
                       ConstantsInAttachmentOrder(constants, target_mapping)) {
                LOG_WARNING_ONCE("Render.Vulkan",
                                 "Blend constants read by colour targets of different component "
                                 "orders; target {} blends with the order of the first",
                                 i);
                break;
            }
        }
        if (mapping) {
            constants = ConstantsInAttachmentOrder(constants, *mapping);
        }
    }
    state.SetBlendConstants(constants);
    state.SetColorWriteMasks(masks);
}

// Markers.

bool Rasterizer::HostMarkersEnabled() const {
    return EmulatorSettingsImpl::IsVkHostMarkersEnabled();
}

bool Rasterizer::GuestMarkersEnabled() const {
    return EmulatorSettingsImpl::IsVkGuestMarkersEnabled();
}

namespace {

/// The label with 0xAARRGGBB spread over red, green, blue and alpha.
vk::DebugUtilsLabelEXT Label(std::string_view text, u32 color) {
    // Vulkan reads the name as a C string and the view's length is not passed on, so the text must
    // end in a null character.
    vk::DebugUtilsLabelEXT label{text.data()};
    // For example, 0x80FF0000 gives red 1.0, green and blue 0.0 and alpha of about 0.5.
    label.color = std::array<float, 4>{static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                                       static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                                       static_cast<float>(color & 0xFF) / 255.0f,
                                       static_cast<float>(color >> 24) / 255.0f};
    return label;
}

} // namespace

// The drain comes before the early return, so it runs even with markers turned off. The matching
// ScopeMarkerEnd needs the same `from_guest`: with only one of the two settings on, a mixed pair
// would record just one half.
void Rasterizer::ScopeMarkerBegin(std::string_view text, bool from_guest) {
    DrainDrawPipe(261, __LINE__, "ScopeMarkerBegin");
    if (!(from_guest ? GuestMarkersEnabled() : HostMarkersEnabled()) || !DebugUtilsEnabled()) {
        return;
    }
    // Vulkan ignores a label colour whose components are all 0, so this label has none.
    scheduler.CommandBuffer().beginDebugUtilsLabelEXT(Label(text, 0));
}

// Tests the same conditions as ScopeMarkerBegin, so that an end is recorded where its begin was.
void Rasterizer::ScopeMarkerEnd(bool from_guest) {
    DrainDrawPipe(261, __LINE__, "ScopeMarkerEnd");
    if (!(from_guest ? GuestMarkersEnabled() : HostMarkersEnabled()) || !DebugUtilsEnabled()) {
        return;
    }
    scheduler.CommandBuffer().endDebugUtilsLabelEXT();
}

// Marks a single point in the command buffer and needs no matching end.
void Rasterizer::ScopedMarkerInsert(std::string_view text, bool from_guest) {
    DrainDrawPipe(261, __LINE__, "ScopedMarkerInsert");
    if (!(from_guest ? GuestMarkersEnabled() : HostMarkersEnabled()) || !DebugUtilsEnabled()) {
        return;
    }
    scheduler.CommandBuffer().insertDebugUtilsLabelEXT(Label(text, 0));
}

// Here the caller's colour is packed as 0xAARRGGBB; passing 0 gives the same label as
// ScopedMarkerInsert.
void Rasterizer::ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) {
    DrainDrawPipe(261, __LINE__, "ScopedMarkerInsertColor");
    if (!(from_guest ? GuestMarkersEnabled() : HostMarkersEnabled()) || !DebugUtilsEnabled()) {
        return;
    }
    scheduler.CommandBuffer().insertDebugUtilsLabelEXT(Label(text, color));
}

} // namespace Vulkan
