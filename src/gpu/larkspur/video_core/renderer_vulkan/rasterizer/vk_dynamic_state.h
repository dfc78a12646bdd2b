/*
 * Hands the changed parts of the tracked dynamic state to a caller-chosen sink as small
 * self-contained values. Each command type holds copies of its arguments and a call operator that
 * issues one Vulkan call, so a sink may run it at once, keep it for later or inspect its fields.
 * CommitTo walks the state in a fixed order and asks Take for each item; a successful Take
 * consumes the dirty mark, so an item is sent once per change. Items that would have no effect yet
 * are tested before Take and keep their mark until the switch they depend on is on.
 */
#pragma once

// The dynamic-state commands as recorded objects, one kind per Vulkan
// command, and DynamicState::CommitTo, which hands each dirty item to a
// sink as one of them. CommitWith records them through the scheduler; a
// test sink reads them back.

#include <array>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_compat.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan::DynamicCommands {

// The array has a fixed size, so the command owns its values and needs no allocation. Entries from
// count onward are value-initialized filler that the Vulkan call never reads.
struct Viewports {
    u32 count = 0;
    std::array<vk::Viewport, DynamicState::MAX_VIEWPORTS> list{};
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setViewportWithCount(count, list.data()); }
};

struct Scissors {
    u32 count = 0;
    // Shares the viewport bound: Vulkan pairs scissor i with viewport i, and the two counts have
    // to match at a draw.
    std::array<vk::Rect2D, DynamicState::MAX_VIEWPORTS> list{};
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setScissorWithCount(count, list.data()); }
};

/// The single-switch commands.
struct Enable {
    // The switch below has no default, so a value added here without a case would record nothing.
    enum class What : u8 {
        DepthTest,
        DepthWrite,
        DepthBoundsTest,
        DepthBias,
        StencilTest,
        PrimitiveRestart,
        RasterizerDiscard,
    };
    What what;
    bool value;
    void operator()(vk::CommandBuffer cmdbuf) const {
        switch (what) {
        case What::DepthTest:
            cmdbuf.setDepthTestEnable(value);
            break;
        case What::DepthWrite:
            cmdbuf.setDepthWriteEnable(value);
            break;
        case What::DepthBoundsTest:
            cmdbuf.setDepthBoundsTestEnable(value);
            break;
        case What::DepthBias:
            cmdbuf.setDepthBiasEnable(value);
            break;
        case What::StencilTest:
            cmdbuf.setStencilTestEnable(value);
            break;
        case What::PrimitiveRestart:
            cmdbuf.setPrimitiveRestartEnable(value);
            break;
        case What::RasterizerDiscard:
            cmdbuf.setRasterizerDiscardEnable(value);
            break;
        }
    }
};

struct DepthCompareOp {
    vk::CompareOp op;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setDepthCompareOp(op); }
};

struct DepthBounds {
    float min;
    float max;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setDepthBounds(min, max); }
};

// CommitTo fills the fields by position from depth_bias[0] to [2]. All three are floats, so
// reordering them would swap values without a compile error.
struct DepthBias {
    float constant;
    float clamp;
    float slope;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setDepthBias(constant, clamp, slope); }
};

struct StencilOp {
    vk::StencilFaceFlags faces;
    DynamicState::StencilOps ops;
    void operator()(vk::CommandBuffer cmdbuf) const {
        // Vulkan takes the operations as fail, pass, depth fail, compare; the first three share
        // one type, so a swapped pair would still compile.
        cmdbuf.setStencilOp(faces, ops.fail_op, ops.pass_op, ops.depth_fail_op, ops.compare_op);
    }
};

/// The three per-face stencil values.
struct StencilValue {
    enum class What : u8 { Reference, WriteMask, CompareMask };
    What what;
    vk::StencilFaceFlags faces;
    u32 value;
    void operator()(vk::CommandBuffer cmdbuf) const {
        switch (what) {
        case What::Reference:
            cmdbuf.setStencilReference(faces, value);
            break;
        case What::WriteMask:
            cmdbuf.setStencilWriteMask(faces, value);
            break;
        case What::CompareMask:
            cmdbuf.setStencilCompareMask(faces, value);
            break;
        }
    }
};

struct CullMode {
    vk::CullModeFlags mode;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setCullMode(mode); }
};

struct FrontFace {
    vk::FrontFace face;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setFrontFace(face); }
};

struct BlendConstants {
    std::array<float, 4> constants;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setBlendConstants(constants.data()); }
};

struct ColorWriteMasks {
    // One mask per color attachment, sent as a block from attachment 0 to 7 regardless of how many
    // the current pass uses.
    std::array<vk::ColorComponentFlags, 8> masks;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setColorWriteMaskEXT(0, masks); }
};

struct LineWidth {
    float width;
    void operator()(vk::CommandBuffer cmdbuf) const { cmdbuf.setLineWidth(width); }
};

struct FeedbackLoop {
    // An extension function called through a pointer, so the command carries it along. CommitTo
    // creates this command only when the pointer is not null; the call operator does not test it
    // again.
    Compat::PFN_CmdSetAttachmentFeedbackLoopEnable entry;
    vk::ImageAspectFlags aspects;
    void operator()(vk::CommandBuffer cmdbuf) const {
        // The entry has the C signature, hence the casts from the C++ wrapper types to the raw
        // handle and flag types.
        entry(static_cast<VkCommandBuffer>(cmdbuf), static_cast<VkImageAspectFlags>(aspects));
    }
};

} // namespace Vulkan::DynamicCommands

namespace Vulkan {

// The sink is called with a different type for each command, so its call operator has to accept
// all of them, and it must copy what it wants to keep because the arguments are locals or
// temporaries. In the conditions below the order around && matters: a test before Take leaves the
// item dirty when it fails, a test after Take drops the change.
template <typename Sink>
void DynamicState::CommitTo(bool depth_bounds_supported, bool color_write_mask_supported,
                            Compat::PFN_CmdSetAttachmentFeedbackLoopEnable feedback_loop_entry,
                            Sink&& sink) {
    namespace Cmd = DynamicCommands;
    using Switch = Cmd::Enable::What;
    if (Take(Viewports)) {
        // Sets count and zeroes the list, of which only the live part is then filled: with
        // num_viewports 2, entries 0 and 1 are copied.
        Cmd::Viewports command{num_viewports};
        std::copy_n(viewports.begin(), num_viewports, command.list.begin());
        sink(command);
    }
    if (Take(Scissors)) {
        Cmd::Scissors command{num_scissors};
        std::copy_n(scissors.begin(), num_scissors, command.list.begin());
        sink(command);
    }
    if (Take(DepthTestEnabled)) {
        sink(Cmd::Enable{Switch::DepthTest, depth_test_enabled});
    }
    if (Take(DepthWriteEnabled)) {
        sink(Cmd::Enable{Switch::DepthWrite, depth_write_enabled});
    }
    // The compare op waits while the test is off.
    if (depth_test_enabled && Take(DepthCompareOp)) {
        // An op changed while the test is off is skipped by that commit and sent by the first one
        // that finds the test on.
        sink(Cmd::DepthCompareOp{depth_compare_op});
    }
    // Without the feature the switch and the bounds are consumed unsent.
    if (Take(DepthBoundsTestEnabled) && depth_bounds_supported) {
        sink(Cmd::Enable{Switch::DepthBoundsTest, depth_bounds_test_enabled});
    }
    // Both kinds of test meet here. With the switch off, Take is not reached and the bounds stay
    // dirty; with it on but no device support, they are taken and dropped.
    if (depth_bounds_test_enabled && Take(DepthBounds) && depth_bounds_supported) {
        sink(Cmd::DepthBounds{depth_bounds[0], depth_bounds[1]});
    }
    if (Take(DepthBiasEnabled)) {
        sink(Cmd::Enable{Switch::DepthBias, depth_bias_enabled});
    }
    // The factors stay dirty while the bias is off, so switching it on later still sends the
    // latest ones.
    if (depth_bias_enabled && Take(DepthBias)) {
        sink(Cmd::DepthBias{depth_bias[0], depth_bias[1], depth_bias[2]});
    }
    if (Take(StencilTestEnabled)) {
        sink(Cmd::Enable{Switch::StencilTest, stencil_test_enabled});
    }
    // While the test is off none of the eight per-face marks is taken; they pile up and go out
    // together once it is on.
    if (stencil_test_enabled) {
        // One command for both faces when both changed to equal values, else
        // one per changed face.
        const auto pair = [&](Flag front_flag, Flag back_flag, bool equal, auto&& make) {
            // Both marks are taken into locals first. Taking them inside the condition would skip
            // the back one whenever the front is clean.
            const bool front_dirty = Take(front_flag);
            const bool back_dirty = Take(back_flag);
            // Equality alone is not enough. If both references change to 5, one command covers
            // both faces; if only the front changes to 5 and the back already had 5, a single
            // front command goes out; if they change to 5 and 7, there are two.
            if (front_dirty && back_dirty && equal) {
                sink(make(vk::StencilFaceFlagBits::eFrontAndBack, front));
                return;
            }
            if (front_dirty) {
                sink(make(vk::StencilFaceFlagBits::eFront, front));
            }
            if (back_dirty) {
                sink(make(vk::StencilFaceFlagBits::eBack, back));
            }
        };
        using Value = Cmd::StencilValue::What;
        pair(StencilFrontOps, StencilBackOps, front.ops == back.ops,
             [](vk::StencilFaceFlags faces, const StencilFace& face) {
                 return Cmd::StencilOp{faces, face.ops};
             });
        pair(StencilFrontReference, StencilBackReference, front.reference == back.reference,
             [](vk::StencilFaceFlags faces, const StencilFace& face) {
                 return Cmd::StencilValue{Value::Reference, faces, face.reference};
             });
        pair(StencilFrontWriteMask, StencilBackWriteMask, front.write_mask == back.write_mask,
             [](vk::StencilFaceFlags faces, const StencilFace& face) {
                 return Cmd::StencilValue{Value::WriteMask, faces, face.write_mask};
             });
        pair(StencilFrontCompareMask, StencilBackCompareMask,
             front.compare_mask == back.compare_mask,
             [](vk::StencilFaceFlags faces, const StencilFace& face) {
                 return Cmd::StencilValue{Value::CompareMask, faces, face.compare_mask};
             });
    }
    if (Take(PrimitiveRestartEnable)) {
        sink(Cmd::Enable{Switch::PrimitiveRestart, primitive_restart_enable});
    }
    if (Take(RasterizerDiscardEnable)) {
        sink(Cmd::Enable{Switch::RasterizerDiscard, rasterizer_discard_enable});
    }
    if (Take(CullMode)) {
        sink(Cmd::CullMode{cull_mode});
    }
    if (Take(FrontFace)) {
        sink(Cmd::FrontFace{front_face});
    }
    if (Take(BlendConstants)) {
        sink(Cmd::BlendConstants{blend_constants});
    }
    if (Take(ColorWriteMasks) && color_write_mask_supported) {
        sink(Cmd::ColorWriteMasks{color_write_masks});
    }
    if (Take(LineWidth)) {
        sink(Cmd::LineWidth{line_width});
    }
    // Stays dirty on a device without the dynamic feedback loop.
    if (feedback_loop_entry != nullptr && Take(FeedbackLoopEnabled)) {
        // The last value lands in the aspects field, so it acts as a mask rather than a switch; an
        // empty mask turns the feedback loop off.
        sink(Cmd::FeedbackLoop{feedback_loop_entry, feedback_loop_enabled});
    }
}

} // namespace Vulkan
