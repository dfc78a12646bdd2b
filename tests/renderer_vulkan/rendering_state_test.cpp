// The rendering scope and the dynamic state, read from the calls that reach
// the wrapped dispatcher, and one real pass on the installed driver that
// clears an image and reads it back.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/memory_test_support.h"
#include "renderer_vulkan/recorded_calls.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace Vulkan {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Call = RecordedCalls::Call;

// Kept as doubles because the tests compare them with recorded call arguments, which are read as
// doubles.
constexpr double FRONT = VK_STENCIL_FACE_FRONT_BIT;
constexpr double BACK = VK_STENCIL_FACE_BACK_BIT;
constexpr double BOTH = VK_STENCIL_FACE_FRONT_AND_BACK;

// The base state of the pass tests: one colour attachment that is cleared. Each test copies it and
// changes the fields it is about.
RenderState ColorPass() {
    RenderState state;
    state.num_color_attachments = 1;
    // A stand-in view: the cases that pass their commands to the driver put
    // a view of their own.
    state.color_attachments[0].image_view = vk::ImageView{reinterpret_cast<VkImageView>(0x1000)};
    // Width and height differ, so an exchange of the two would show in the recorded extents.
    state.width = 16;
    state.height = 8;
    state.color_attachments[0].image_layout = vk::ImageLayout::eColorAttachmentOptimal;
    state.color_attachments[0].clear = 1;
    state.color_attachments[0].clear_value.color = vk::ClearColorValue{0.5f, 0.5f, 0.5f, 1.0f};
    return state;
}

/// The state with every clear flag and value zero: its attachments loaded.
RenderState Loaded(RenderState state) {
    // Walks the whole array, not just the entries in use, so no leftover clear flag or value
    // remains. The state is a by-value copy, and the caller's own is untouched.
    for (RenderState::ColorAttachment& attachment : state.color_attachments) {
        attachment.clear = 0;
        attachment.clear_value = vk::ClearValue{};
    }
    state.depth_clear = false;
    state.stencil_clear = false;
    state.depth_clear_value = 0.0f;
    state.stencil_clear_value = 0;
    return state;
}

class RenderingScope : public DeviceTest::DeviceFixture {};

// States of the same attachments keep one pass: a state that clears again
// (the same value or another) clears inside it. Any other difference,
// an unused entry's clear flag aside, ends the pass and begins another.
TEST_F(RenderingScope, EqualStatesKeepOnePassAndAnyDifferenceRestartsIt) {
    // The command list must be the same whether or not the scheduler is made with a recorder.
    for (const bool recorder : {false, true}) {
        Scheduler scheduler{*instance, recorder};
        RecordedCalls::Scope calls;
        // Commands are noted but kept from the driver, so the test needs no real image behind the
        // view.
        calls.ForwardCommands(false);
        const RenderState state = ColorPass();
        scheduler.BeginRendering(state);
        // The same state asks for its clear once more. The pass stays open and the first
        // vkCmdClearAttachments is recorded.
        scheduler.BeginRendering(state);
        RenderState clear_value = state;
        // Only the green clear value changes, from 0.5 to 0.25. That still counts as the same
        // attachments, so a second clear is recorded in the open pass.
        clear_value.color_attachments[0].clear_value.color.float32[1] = 0.25f;
        scheduler.BeginRendering(clear_value);
        // The clears are removed first, so the layout is the one difference that can end the pass.
        RenderState layout = Loaded(clear_value);
        layout.color_attachments[0].image_layout = vk::ImageLayout::eGeneral;
        scheduler.BeginRendering(layout);
        RenderState unused_entry = layout;  // beyond num_color_attachments
        // Entry 5 lies outside the single attachment in use, so this call must add no command at
        // all.
        unused_entry.color_attachments[5].clear = 1;
        scheduler.BeginRendering(unused_entry);
        // Starts from the layout state, so the width alone differs and causes the third
        // vkCmdBeginRendering.
        RenderState size = layout;
        size.width = 8;
        scheduler.BeginRendering(size);
        EXPECT_TRUE(scheduler.IsRendering());
        scheduler.EndRendering();
        scheduler.EndRendering();  // no pass open: nothing
        EXPECT_FALSE(scheduler.IsRendering());
        // Has to come before the recorded calls are read, so that the list is complete in the
        // recorder case too.
        scheduler.SyncRecording();
        // Three passes: the first holds the two repeated clears, the second starts with the new
        // layout and the third with the new width. The second EndRendering call adds nothing.
        EXPECT_THAT(calls.CommandNames(),
                    ElementsAre("vkCmdBeginRendering", "vkCmdClearAttachments",
                                "vkCmdClearAttachments", "vkCmdEndRendering",
                                "vkCmdBeginRendering", "vkCmdEndRendering", "vkCmdBeginRendering",
                                "vkCmdEndRendering"))
            << "recorder " << recorder;
        // The clears inside the pass: colour attachment 0 over the pass.
        for (const Call& call : calls.Calls("vkCmdClearAttachments")) {
            // After the command buffer come one attachment, its aspect and index 0, then one
            // rectangle of 16 by 8 that starts at layer 0 and spans one layer.
            EXPECT_THAT(call.args, ElementsAre(::testing::_, 1, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1,
                                               16, 8, 0, 1));
        }
    }
}

// A pass that cleared its targets when it began goes on for a state of the
// same targets that loads them: the clear is done. A state of the same
// targets that clears again goes on too, and clears what it asks inside the
// pass; a state that differs in anything else begins a pass of its own.
TEST_F(RenderingScope, APassThatClearedGoesOnForItsTargetsLoaded) {
    // Colour and depth are cleared while stencil is attached but loaded, so the cases can change
    // each aspect separately.
    RenderState with_depth = ColorPass();
    with_depth.has_depth = true;
    with_depth.depth_clear = true;
    with_depth.depth_clear_value = 1.0f;
    with_depth.has_stencil = true;
    // Loaded first, so that the layout is the only thing that can stop the pass from going on.
    RenderState other_layout = Loaded(ColorPass());
    other_layout.color_attachments[0].image_layout = vk::ImageLayout::eGeneral;
    // Colour is loaded and depth is cleared again, so the clear inside the pass must name the
    // depth aspect alone.
    RenderState depth_kept = Loaded(with_depth);
    depth_kept.depth_clear = true;
    depth_kept.depth_clear_value = 1.0f;
    RenderState stencil_cleared = Loaded(with_depth);
    stencil_cleared.stencil_clear = true;
    stencil_cleared.stencil_clear_value = 7;
    constexpr double kColour = VK_IMAGE_ASPECT_COLOR_BIT;
    constexpr double kDepth = VK_IMAGE_ASPECT_DEPTH_BIT;
    constexpr double kStencil = VK_IMAGE_ASPECT_STENCIL_BIT;
    const struct {
        const char* name;
        RenderState open;
        RenderState next;
        bool goes_on;
        // Holds at most one aspect. An empty list means that no vkCmdClearAttachments may be
        // recorded.
        std::vector<double> clear;  ///< the aspect of the clear inside the pass; none
    } cases[] = {
        {"colour loaded", ColorPass(), Loaded(ColorPass()), true, {}},
        {"colour and depth loaded", with_depth, Loaded(with_depth), true, {}},
        {"colour cleared again", Loaded(ColorPass()), ColorPass(), true, {kColour}},
        {"depth still cleared", with_depth, depth_kept, true, {kDepth}},
        {"stencil cleared", Loaded(with_depth), stencil_cleared, true, {kStencil}},
        {"another layout", ColorPass(), other_layout, false, {}},
        {"loaded, then loaded", Loaded(ColorPass()), Loaded(ColorPass()), true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The question is put to the new state, with the open one as argument. The scheduler run
        // below must come to the same answer as this direct check.
        EXPECT_EQ(c.next.ContinuesIn(c.open), c.goes_on);
        Scheduler scheduler{*instance, true};
        RecordedCalls::Scope calls;
        calls.ForwardCommands(false);
        scheduler.BeginRendering(c.open);
        scheduler.BeginRendering(c.next);
        // The scheduler takes over the new state even when the pass goes on, so a later request is
        // compared with the last state asked for and not with the one that opened the pass.
        EXPECT_TRUE(scheduler.GetRenderState() == c.next) << "the state of the pass now";
        scheduler.EndRendering();
        scheduler.SyncRecording();
        // A pass that goes on gives one begin and one end. A restart gives two of each, since the
        // first pass is ended before the second begins.
        EXPECT_EQ(calls.Calls("vkCmdBeginRendering").size(), c.goes_on ? 1u : 2u);
        EXPECT_EQ(calls.Calls("vkCmdEndRendering").size(), c.goes_on ? 1u : 2u);
        const std::vector<Call> clears = calls.Calls("vkCmdClearAttachments");
        // Asserted, not just expected, because the next lines index both lists by the same count.
        ASSERT_EQ(clears.size(), c.clear.size());
        if (!clears.empty()) {
            EXPECT_EQ(clears[0].args[2], c.clear[0]);
        }
    }
}

// Checks the description passed to vkCmdBeginRendering: which attachments are present and with
// what load operation.
TEST_F(RenderingScope, DepthAndStencilAttachmentsFollowTheirFlags) {
    struct Case {
        bool has_depth, depth_clear, has_stencil, stencil_clear;
        // An absent attachment adds no load operation, so the length varies. In the third case the
        // operation after the colour one belongs to stencil, as there is no depth. In the fourth,
        // CLEAR, LOAD, CLEAR stand for colour, depth and stencil.
        std::vector<double> expected;  // counts, extent, then the load ops
    };
    constexpr double LOAD = VK_ATTACHMENT_LOAD_OP_LOAD;
    constexpr double CLEAR = VK_ATTACHMENT_LOAD_OP_CLEAR;
    const Case cases[] = {
        {false, false, false, false, {1, 0, 0, 2, 16, 8, CLEAR}},
        {true, true, false, false, {1, 1, 0, 2, 16, 8, CLEAR, CLEAR}},
        {false, false, true, false, {1, 0, 1, 2, 16, 8, CLEAR, LOAD}},
        {true, false, true, true, {1, 1, 1, 2, 16, 8, CLEAR, LOAD, CLEAR}},
    };
    // One scheduler serves all cases. Neighbouring cases differ in which of depth and stencil they
    // have, so each BeginRendering ends the previous pass and starts a new one.
    Scheduler scheduler{*instance, true};
    RecordedCalls::Scope calls;
    calls.ForwardCommands(false);
    for (const Case& c : cases) {
        RenderState state = ColorPass();
        // Two layers, so that the layer count cannot be mistaken for the attachment count of one.
        state.num_layers = 2;
        state.has_depth = c.has_depth;
        state.depth_clear = c.depth_clear;
        state.has_stencil = c.has_stencil;
        state.stencil_clear = c.stencil_clear;
        scheduler.BeginRendering(state);
    }
    // Closes the last pass; the earlier ones were closed by the state that followed them.
    scheduler.EndRendering();
    scheduler.SyncRecording();
    const std::vector<Call> begins = calls.Calls("vkCmdBeginRendering");
    // The loop below indexes the cases by recorded call, so the counts must agree before it runs.
    ASSERT_EQ(begins.size(), std::size(cases));
    for (size_t i = 0; i < begins.size(); ++i) {
        // Drops the first argument, the command buffer, whose handle changes from run to run.
        const std::vector<double> described(begins[i].args.begin() + 1, begins[i].args.end());
        EXPECT_THAT(described, ElementsAreArray(cases[i].expected)) << "case " << i;
    }
}

// A pass that clears a colour image, on the driver: the clear value and load
// operation of the description reach the image.
TEST_F(RenderingScope, AClearingPassFillsTheImage) {
    VkImage image = VK_NULL_HANDLE;
    Allocation* image_memory = nullptr;
    // The image is first a render target and then the source of the copy, so it needs both usages.
    ASSERT_EQ(allocator->CreateImage(MemoryTest::ImageInfo(16, 8, VK_IMAGE_TILING_OPTIMAL,
                                                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT),
                                     DeviceTest::DeviceLocal(), &image, &image_memory, nullptr),
              VK_SUCCESS);
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::ImageView view =
        device.createImageView({{}, image, vk::ImageViewType::e2D, vk::Format::eR8G8B8A8Unorm, {}, range})
            .value;
    // Room for 16 by 8 texels of four bytes, 512 bytes in all, in memory the host can read.
    DeviceTest::TestBuffer read_back{*allocator, 16 * 8 * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                     DeviceTest::HostMapped()};
    {
        // The inner block ends the scheduler's life before the image and its view are destroyed.
        Scheduler scheduler{*instance, true};
        const auto transition = [image, range](vk::ImageLayout from, vk::ImageLayout to,
                                               vk::AccessFlags src, vk::AccessFlags dst,
                                               vk::PipelineStageFlags src_stage,
                                               vk::PipelineStageFlags dst_stage) {
            // Captures by value, because the scheduler may run the function after the variables of
            // the call that built it are gone.
            return [=](vk::CommandBuffer cmdbuf) {
                const vk::ImageMemoryBarrier barrier{src,   dst,   from, to, VK_QUEUE_FAMILY_IGNORED,
                                                     VK_QUEUE_FAMILY_IGNORED, image, range};
                cmdbuf.pipelineBarrier(src_stage, dst_stage, {}, {}, {}, barrier);
            };
        };
        // Coming from the undefined layout discards the old contents, which does no harm because
        // the pass clears the whole image.
        scheduler.Record(transition(vk::ImageLayout::eUndefined,
                                    vk::ImageLayout::eColorAttachmentOptimal, {},
                                    vk::AccessFlagBits::eColorAttachmentWrite,
                                    vk::PipelineStageFlagBits::eTopOfPipe,
                                    vk::PipelineStageFlagBits::eColorAttachmentOutput));
        RenderState state = ColorPass();
        state.color_attachments[0].image_view = view;
        // Three different levels in red, green and blue, so channels in the wrong order would be
        // noticed when the texels are read.
        state.color_attachments[0].clear_value.color = vk::ClearColorValue{0.0f, 0.5f, 1.0f, 1.0f};
        scheduler.BeginRendering(state);
        // Nothing is drawn between begin and end, so the load operation alone has to fill the
        // image.
        scheduler.EndRendering();
        // Recorded after the pass has ended, since an image layout transition like this is not
        // allowed inside dynamic rendering. It makes the clear visible to the copy.
        scheduler.Record(transition(vk::ImageLayout::eColorAttachmentOptimal,
                                    vk::ImageLayout::eTransferSrcOptimal,
                                    vk::AccessFlagBits::eColorAttachmentWrite,
                                    vk::AccessFlagBits::eTransferRead,
                                    vk::PipelineStageFlagBits::eColorAttachmentOutput,
                                    vk::PipelineStageFlagBits::eTransfer));
        // The plain handle is taken here so that the recorded function holds a copy of it and does
        // not refer to the test buffer.
        const vk::Buffer buffer = read_back.Handle();
        scheduler.Record([image, buffer](vk::CommandBuffer cmdbuf) {
            // A row length and image height of zero mean tightly packed rows, so texel i starts at
            // byte 4 * i, as the check below assumes.
            const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                           {0, 0, 0}, {16, 8, 1}};
            cmdbuf.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, buffer, copy);
            // Without this barrier the host could read the mapped memory before the copied bytes
            // are visible to it.
            const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite,
                                            vk::AccessFlagBits::eHostRead};
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                   vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
        });
        // The mapped bytes are read right after this block, so the copy must have completed by
        // here.
        scheduler.Finish();
    }
    const u8* texels = read_back.Mapped();
    for (int i = 0; i < 16 * 8; ++i) {
        ASSERT_EQ(texels[i * 4 + 0], 0) << i;
        // Green was cleared to 0.5, and 0.5 * 255 is 127.5. A driver may store 127 or 128, and the
        // tolerance of one accepts both.
        ASSERT_NEAR(texels[i * 4 + 1], 128, 1) << i;
        ASSERT_EQ(texels[i * 4 + 2], 255) << i;
        ASSERT_EQ(texels[i * 4 + 3], 255) << i;
    }
    // The view goes first because it refers to the image.
    device.destroyImageView(view);
    allocator->DestroyImage(image, image_memory);
}

// ---------------------------------------------------------------------------
// Dynamic state.

class DynamicStateCommit : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // A skip in the base class does not leave this function by itself. Returning here keeps
        // the scheduler null, which TearDown checks for.
        if (IsSkipped()) {
            return;
        }
        scheduler = std::make_unique<Scheduler>(*instance, false);
        // Taken once and used by all the commits of a test, so nothing in a test may make the
        // scheduler move to another command buffer.
        cmdbuf = scheduler->CommandBuffer();
    }
    void TearDown() override {
        if (scheduler) {
            // The scheduler is finished and then released before the base class tears down,
            // because it was built on the fixture's instance.
            scheduler->Finish();
        }
        scheduler.reset();
        DeviceFixture::TearDown();
    }

    /// Every state set to valid values, with every test enabled.
    static void SetEverything(DynamicState& state) {
        const vk::Viewport viewport{0, 0, 16, 8, 0, 1};
        const vk::Rect2D scissor{{0, 0}, {16, 8}};
        state.SetViewports({&viewport, 1});
        state.SetScissors({&scissor, 1});
        // The tests are on because Commit holds back the state of a disabled test, and a full
        // commit is expected to send everything.
        state.SetDepthTestEnabled(true);
        state.SetDepthWriteEnabled(true);
        state.SetDepthCompareOp(vk::CompareOp::eLess);
        state.SetDepthBoundsTestEnabled(true);
        state.SetDepthBounds(0.0f, 1.0f);
        state.SetDepthBiasEnabled(true);
        state.SetDepthBias(1.0f, 0.0f, 2.0f);
        state.SetStencilTestEnabled(true);
        // Front and back get equal values here and in the three calls below, so each pair can go
        // out as one command for both faces.
        state.SetStencilOps({vk::StencilOp::eKeep, vk::StencilOp::eReplace, vk::StencilOp::eKeep,
                             vk::CompareOp::eAlways},
                            {vk::StencilOp::eKeep, vk::StencilOp::eReplace, vk::StencilOp::eKeep,
                             vk::CompareOp::eAlways});
        state.SetStencilReferences(1, 1);
        state.SetStencilWriteMasks(0xff, 0xff);
        state.SetStencilCompareMasks(0xff, 0xff);
        state.SetPrimitiveRestartEnabled(true);
        state.SetRasterizerDiscardEnabled(false);
        state.SetCullMode(vk::CullModeFlagBits::eBack);
        state.SetFrontFace(vk::FrontFace::eClockwise);
        state.SetBlendConstants({0.25f, 0.5f, 0.75f, 1.0f});
        const vk::ColorComponentFlags rgba =
            vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
        // One mask for each of the eight colour attachments.
        state.SetColorWriteMasks({rgba, rgba, rgba, rgba, rgba, rgba, rgba, rgba});
        state.SetLineWidth(1.0f);
        state.SetAttachmentFeedbackLoopEnabled(vk::ImageAspectFlagBits::eColor);
    }

    // Returns the scheduler's own object by reference, so values and dirty flags carry over from
    // one call in a test to the next.
    DynamicState& State() { return scheduler->GetDynamicState(); }

    // Claims all the optional features, with the recorder's function as the feedback loop entry
    // point. Commits made with it do not depend on what the driver supports.
    const DynamicStateSupport everything{true, true, &RecordedCalls::SetAttachmentFeedbackLoopEnable};
    std::unique_ptr<Scheduler> scheduler;
    vk::CommandBuffer cmdbuf;
};

TEST_F(DynamicStateCommit, ANewCommandBufferSendsEveryStateInItsOrder) {
    EXPECT_EQ(State().DirtyFlags(), DynamicState::ALL_DIRTY);  // marked by the command buffer
    SetEverything(State());
    RecordedCalls::Scope calls;
    calls.ForwardCommands(false);
    State().Commit(everything, cmdbuf);
    // The order is part of what is checked: an enable precedes the values that belong to it. The
    // stencil commands appear once each because both faces are equal.
    EXPECT_THAT(calls.CommandNames(),
                ElementsAre("vkCmdSetViewportWithCount", "vkCmdSetScissorWithCount",
                            "vkCmdSetDepthTestEnable", "vkCmdSetDepthWriteEnable",
                            "vkCmdSetDepthCompareOp", "vkCmdSetDepthBoundsTestEnable",
                            "vkCmdSetDepthBounds", "vkCmdSetDepthBiasEnable", "vkCmdSetDepthBias",
                            "vkCmdSetStencilTestEnable", "vkCmdSetStencilOp",
                            "vkCmdSetStencilReference", "vkCmdSetStencilWriteMask",
                            "vkCmdSetStencilCompareMask", "vkCmdSetPrimitiveRestartEnable",
                            "vkCmdSetRasterizerDiscardEnable", "vkCmdSetCullMode",
                            "vkCmdSetFrontFace", "vkCmdSetBlendConstants",
                            "vkCmdSetColorWriteMaskEXT", "vkCmdSetLineWidth",
                            "vkCmdSetAttachmentFeedbackLoopEnableEXT"));
    EXPECT_EQ(State().DirtyFlags(), 0u);
    EXPECT_THAT(calls.Calls("vkCmdSetBlendConstants")[0].args,
                ElementsAre(::testing::_, 0.25, 0.5, 0.75, 1.0));
    // The argument after the command buffer is the face mask.
    EXPECT_EQ(calls.Calls("vkCmdSetStencilReference")[0].args[1], BOTH);

    // Only what changed goes out; setting an equal value raises nothing.
    calls.Clear();
    // Everything is set again to the values already held, so no flag rises. Only the cull mode,
    // changed from back to front on the next line, is left to send.
    SetEverything(State());
    State().SetCullMode(vk::CullModeFlagBits::eFront);
    // A dirty flag is the bit at the position given by the state's enumerator.
    EXPECT_EQ(State().DirtyFlags(), 1u << DynamicState::CullMode);
    State().Commit(everything, cmdbuf);
    EXPECT_THAT(calls.CommandNames(), ElementsAre("vkCmdSetCullMode"));
}

TEST_F(DynamicStateCommit, StencilFacesGoOutTogetherOnlyWhenBothChangedAlike) {
    SetEverything(State());
    // Lowers the flags raised by the new command buffer, so each later commit shows just what its
    // case changed. It runs before the recording scope and is therefore not in the list.
    State().Commit(everything, cmdbuf);
    RecordedCalls::Scope calls;
    calls.ForwardCommands(false);
    struct Case {
        u32 front, back;
        std::vector<double> faces;  // face mask of each vkCmdSetStencilReference
    };
    // The cases build on one another, starting from references 1 and 1. They go to 2 and 1, 3 and
    // 3, 4 and 5, then 4 and 6, so in the last one the front value stays the same.
    const Case cases[] = {
        {2, 1, {FRONT}},        // the front alone changed
        {3, 3, {BOTH}},         // both changed to equal values
        {4, 5, {FRONT, BACK}},  // both changed, unequal
        {4, 6, {BACK}},         // the back alone
    };
    for (const Case& c : cases) {
        calls.Clear();
        State().SetStencilReferences(c.front, c.back);
        State().Commit(everything, cmdbuf);
        std::vector<double> faces;
        for (const Call& call : calls.Calls("vkCmdSetStencilReference")) {
            faces.push_back(call.args[1]);
        }
        EXPECT_EQ(faces, c.faces) << c.front << " " << c.back;
        // The total also has to match, which shows that no other state was sent along with the
        // references.
        EXPECT_EQ(calls.CommandNames().size(), c.faces.size());
    }
    // Operations compare all four values.
    calls.Clear();
    DynamicState::StencilOps front{vk::StencilOp::eZero, vk::StencilOp::eReplace,
                                   vk::StencilOp::eKeep, vk::CompareOp::eEqual};
    DynamicState::StencilOps back = front;
    // Three of the four values stay equal, so the comparison alone must be enough to split the
    // faces into two commands.
    back.compare_op = vk::CompareOp::eGreater;
    State().SetStencilOps(front, back);
    State().Commit(everything, cmdbuf);
    const auto ops = calls.Calls("vkCmdSetStencilOp");
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].args[1], FRONT);
    // Argument 5 is the compare operation, after the command buffer, the face mask and the three
    // stencil operations.
    EXPECT_EQ(ops[1].args[5], VK_COMPARE_OP_GREATER);
}

TEST_F(DynamicStateCommit, StateOfADisabledTestWaitsUntilTheTestIsOn) {
    SetEverything(State());
    State().SetStencilTestEnabled(false);
    State().SetDepthTestEnabled(false);
    State().SetDepthBiasEnabled(false);
    // Sends the state that does not depend on the three disabled tests. The stencil, depth compare
    // and depth bias values stay dirty.
    State().Commit(everything, cmdbuf);
    RecordedCalls::Scope calls;
    calls.ForwardCommands(false);
    State().SetStencilOps({vk::StencilOp::eZero, vk::StencilOp::eZero, vk::StencilOp::eZero,
                           vk::CompareOp::eNever},
                          {vk::StencilOp::eZero, vk::StencilOp::eZero, vk::StencilOp::eZero,
                           vk::CompareOp::eNever});
    State().SetDepthCompareOp(vk::CompareOp::eGreater);
    State().SetDepthBias(3.0f, 0.0f, 1.0f);
    State().Commit(everything, cmdbuf);
    // The new values belong to disabled tests, so nothing goes out, and the flags checked next
    // must stay raised or the values would be lost.
    EXPECT_TRUE(calls.CommandNames().empty());
    EXPECT_TRUE(State().IsDirty(DynamicState::StencilFrontOps));
    EXPECT_TRUE(State().IsDirty(DynamicState::DepthCompareOp));

    // Turning the tests back on raises the enable flags and also lets the waiting values through
    // in the same commit.
    State().SetStencilTestEnabled(true);
    State().SetDepthTestEnabled(true);
    State().SetDepthBiasEnabled(true);
    State().Commit(everything, cmdbuf);
    EXPECT_THAT(calls.CommandNames(),
                ElementsAre("vkCmdSetDepthTestEnable", "vkCmdSetDepthCompareOp",
                            "vkCmdSetDepthBiasEnable", "vkCmdSetDepthBias",
                            "vkCmdSetStencilTestEnable", "vkCmdSetStencilOp",
                            // still raised by the new command buffer
                            "vkCmdSetStencilReference", "vkCmdSetStencilWriteMask",
                            "vkCmdSetStencilCompareMask"));
    // The waiting operations are equal for front and back, so they still go out as one command
    // after the delay.
    EXPECT_EQ(calls.Calls("vkCmdSetStencilOp")[0].args[1], BOTH);
}

// On this driver: no depth bounds (consumed, never sent), the dynamic colour
// write mask with its feature, no dynamic feedback loop (stays dirty). The
// calls reach the driver's command buffer.
TEST_F(DynamicStateCommit, TheDeviceDecidesWhatIsSent) {
    // The support is worked out from the instance. These first checks compare it with the reported
    // features and so hold on any driver.
    const DynamicStateSupport support = DynamicStateSupport::Of(*instance);
    EXPECT_EQ(support.depth_bounds, instance->Reported().features.depthBounds == VK_TRUE);
    EXPECT_EQ(support.color_write_mask,
              instance->Flags().extended_dynamic_state3 &&
                  instance->Reported().dynamic_state3.extendedDynamicState3ColorWriteMask);
    EXPECT_EQ(support.set_feedback_loop != nullptr, instance->Flags().attachment_feedback_loop);
    if (instance->GetDriverId() != vk::DriverId::eMesaLlvmpipe) {
        GTEST_SKIP() << "the expectations below are lavapipe's";
    }
    // Asserted because the counts below make sense only with exactly this support.
    ASSERT_FALSE(support.depth_bounds);
    ASSERT_TRUE(support.color_write_mask);
    ASSERT_EQ(support.set_feedback_loop, nullptr);

    SetEverything(State());
    RecordedCalls::Scope calls;
    // This overload takes the instance in place of a support structure, so it has to reach the
    // same decisions as the one examined above.
    State().Commit(*instance, cmdbuf);
    EXPECT_EQ(calls.Count("vkCmdSetDepthBoundsTestEnable"), 0u);
    EXPECT_EQ(calls.Count("vkCmdSetDepthBounds"), 0u);
    // The flags are lowered although nothing was sent. Left raised, they would stay dirty through
    // every later commit on a device without depth bounds.
    EXPECT_FALSE(State().IsDirty(DynamicState::DepthBoundsTestEnabled));
    EXPECT_FALSE(State().IsDirty(DynamicState::DepthBounds));
    EXPECT_EQ(calls.Count("vkCmdSetColorWriteMaskEXT"), 1u);
    // Unlike depth bounds, the feedback loop state keeps its flag when there is no function to
    // send it with, and it is the only one left.
    EXPECT_EQ(State().DirtyFlags(), 1u << DynamicState::FeedbackLoopEnabled);

    // Without the colour write mask feature the mask is consumed, not sent.
    calls.Clear();
    // Empty masks differ from the full ones already committed, so the flag rises again and the
    // next commit has something to consume.
    State().SetColorWriteMasks({});
    // A copy with one feature switched off tests the other branch on a device that does have the
    // feature.
    DynamicStateSupport without = support;
    without.color_write_mask = false;
    State().Commit(without, cmdbuf);
    EXPECT_EQ(calls.Count("vkCmdSetColorWriteMaskEXT"), 0u);
    EXPECT_FALSE(State().IsDirty(DynamicState::ColorWriteMasks));
}

TEST_F(DynamicStateCommit, ANullCommandBufferConsumesTheFlagsAndGetsNothing) {
    SetEverything(State());
    RecordedCalls::Scope calls;
    // The flags fall as in a normal commit, so the same values are not sent later unless something
    // raises their flags again.
    State().Commit(everything, vk::CommandBuffer{});
    EXPECT_TRUE(calls.Calls().empty());
    EXPECT_EQ(State().DirtyFlags(), 0u);
}

} // namespace
} // namespace Vulkan
