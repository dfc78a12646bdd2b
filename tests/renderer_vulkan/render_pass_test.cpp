// Render-target lookup and render-pass setup through a real rasterizer on
// the installed driver: guest memory mapped through the runtime, the command
// processor's register file set by the tests, the targets found in the real
// texture cache and the passes opened by the real scheduler. A child run
// repeats the device cases under the validation layer.

#include <bit>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../runtime_memory/test_support.h"
#include "common/disabled_optimizations.h"
#include "core/memory/memory_manager.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/rasterizer_fixture.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/texture_cache.h"

namespace {

using Common::SlotId;
using Vulkan::PassPipeline;
using Vulkan::RenderState;
using VideoCore::ImageFlagBits;
using VideoCore::TextureCache;

// Indices into the register file returned by Regs(), for registers the tests write without a named
// constant from AmdGpu::Reg. They count 32-bit registers, not bytes.
constexpr u32 kDbRenderControl = 0xA000;
constexpr u32 kDbHtileDataBase = 0xA005;
constexpr u32 kDbDepthClear = 0xA00B;
constexpr u32 kCbTargetMask = 0xA08E;
// Both bits together give 0x6. Tests pass 0x2 alone for a depth test without writes, and 0x1 for a
// stencil test with Z off.
constexpr u32 kDepthControlZ = 0x2 | 0x4;  // Z enable, Z write enable

// Builds the part of a pipeline that target setup is given here: which colour outputs the shader
// writes and their sample counts. Outputs(0x3) sets color_samples[0] and [1] to 1; entries outside
// the mask keep their default, and a mask of 0 describes a pass with no colour output.
PassPipeline Outputs(u32 mrt_mask, u32 samples = 1) {
    PassPipeline pipeline;
    pipeline.mrt_mask = mrt_mask;
    pipeline.num_samples = samples;
    for (u32 i = 0; i < 8; ++i) {
        if ((mrt_mask >> i) & 1) {
            pipeline.color_samples[i] = static_cast<u8>(samples);
        }
    }
    return pipeline;
}

/// Restores the switched-off optimisations of the test.
struct DisabledScope {
    // The switch is static state shared by the whole process, so it is tied to a scope: an ASSERT
    // that returns early still turns the optimisation back on. The destructor writes false rather
    // than an earlier value, so scopes for the same bit must not be nested.
    explicit DisabledScope(Common::DisabledOptimizations::Bit bit_) : bit{bit_} {
        Common::DisabledOptimizations::Set(bit, true);
    }
    ~DisabledScope() { Common::DisabledOptimizations::Set(bit, false); }
    Common::DisabledOptimizations::Bit bit;
};

// Gives each test a fresh register file with colour output enabled, plus helpers that program
// targets and run one draw's target steps. Tests address surfaces by offset from base. The highest
// surface offset, 0x1000000 + 72 * 0x10000 = 0x1480000, stays below the 32 MiB (0x2000000) passed
// to the fixture; keep new surfaces under that too.
class RenderPassTest : public Vulkan::DeviceTest::RasterizerFixture {
protected:
    RenderPassTest() : RasterizerFixture(32ull << 20, false) {}

    void SetUp() override {
        RasterizerFixture::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the registers are touched.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Regs().SetDefaults();
        Regs()[AmdGpu::Reg::CbColorControl] = 1u << 4;  // normal mode
        // Four bits per colour target, so this enables all channels of all eight. Target 0 owns
        // the lowest four.
        Regs()[kCbTargetMask] = 0xFFFFFFFF;
    }

    TextureCache& Textures() { return rasterizer->GetTextureCache(); }

    /// Colour target i: a linear 8_8_8_8 unorm surface at the offset.
    void SetColor(u32 i, u64 offset, u32 width, u32 height, u64 cmask_offset = 0) {
        // Each target has its own block of CbColorStride registers, so target i starts i strides
        // after target 0.
        const u32 at = AmdGpu::Reg::CbColor0Base + AmdGpu::Reg::CbColorStride * i;
        // Zeroing the whole block keeps a fast-clear bit, CMASK address or clear colour from an
        // earlier call out of this surface. Anything a test adds to the block, such as the clear
        // words, must therefore be written after SetColor.
        for (u32 r = 0; r < AmdGpu::Reg::CbColorStride; ++r) {
            Regs()[at + r] = 0;
        }
        // The register holds the address in 256-byte units, so base + offset must be a multiple of
        // 256 or its low bits are lost.
        Regs()[at + 0] = static_cast<u32>((base + offset) >> 8);
        // Pitch is stored in 8-pixel tiles minus one: a width of 64 gives 7. The width must be a
        // non-zero multiple of 8 to survive the division.
        Regs()[at + 1] = width / 8 - 1;
        // The slice size is stored in 64-pixel tiles minus one: 64 x 64 gives 4096 / 64 - 1 = 63.
        Regs()[at + 2] = width * height / 64 - 1;
        u32 info = 10u << 2;  // Format8_8_8_8, unorm
        // Offset 0 means no CMASK, so metadata cannot be placed at the very start of the mapping.
        if (cmask_offset != 0) {
            info |= 1u << 13;  // fast clear
            Regs()[at + 7] = static_cast<u32>((base + cmask_offset) >> 8);
        }
        Regs()[at + 4] = info;
        Regs()[at + 5] = static_cast<u32>(AmdGpu::TileMode::DisplayLinearAligned);
    }

    /// A 32-bit float depth target (no stencil) at the offset.
    void SetDepth(u64 offset, u32 width, u32 height, u32 control = kDepthControlZ) {
        // The block written here does not include the render control or the depth clear value, so
        // a clear request set by a test survives this call.
        const u32 at = AmdGpu::Reg::DbDepthInfo;
        const u32 z_base = static_cast<u32>((base + offset) >> 8);
        Regs()[at + 1] = 3;  // Z32Float, tile mode index 0
        // Zero here means no stencil. A test that wants stencil sets this register and the two
        // stencil addresses after calling SetDepth.
        Regs()[at + 2] = 0;
        // Depth has separate read and write addresses, at + 3 and at + 5; both get the same
        // surface. The registers at + 4 and at + 6 are the matching stencil pair.
        Regs()[at + 3] = z_base;
        Regs()[at + 4] = 0;
        Regs()[at + 5] = z_base;
        Regs()[at + 6] = 0;
        // Pitch and height in 8-pixel tiles minus one share a register, with height from bit 11:
        // 64 x 64 gives 7 | 7 << 11 = 0x3807.
        Regs()[at + 7] = (width / 8 - 1) | (height / 8 - 1) << 11;
        Regs()[at + 8] = width * height / 64 - 1;
        Regs()[AmdGpu::Reg::DbDepthView] = 0;
        Regs()[AmdGpu::Reg::DbDepthControl] = control;
    }

    // Valid once PrepareRenderState has looked the targets up. BeginRendering may replace the id
    // when a target is marked for rebinding, so read it again after that call.
    SlotId ColorId(u32 i) const { return rasterizer->GetRenderTarget(i).image_id; }
    SlotId DepthId() const { return rasterizer->GetRenderTarget(Vulkan::kDepthTarget).image_id; }

    /// One draw's target steps, as the draw recorder runs them, with the pass opened.
    RenderState Draw(const PassPipeline& pipeline) {
        // Looks up and binds the images the registers and the output mask ask for. It must come
        // first, because BeginRendering builds its state from these targets.
        rasterizer->PrepareRenderState(pipeline);
        RenderState state = rasterizer->BeginRendering(pipeline);
        // Layout transitions gathered while building the state have to be recorded before the pass
        // opens, as Vulkan restricts barriers inside a render pass.
        if (rasterizer->PendingBarriers()) {
            runtime->FlushBarriers();
            rasterizer->ClearPendingBarriers();
        }
        scheduler->BeginRendering(state);
        // Empties the bound list and clears the images' binding bits, so the next draw does not
        // inherit them. The pass itself stays open, which lets a test inspect the scheduler after
        // Draw returns.
        rasterizer->ReleaseBoundImages();
        return state;
    }

};

// Starts from a state in which target 0 is wanted and breaks one condition per row; any single
// broken condition must leave the target without an image.
TEST_F(RenderPassTest, ColourTargetsAreWantedOnlyWhenEveryRegisterAgrees) {
    // The spoil function may change the registers or the pipeline's output mask. The lambdas
    // capture nothing, so they convert to plain function pointers.
    struct Case {
        const char* name;
        void (*spoil)(AmdGpu::Regs& regs, u32& mask);
    };
    // The target mask row clears only target 0's four bits (0xFFFFFFF0), and the last row moves
    // the shader output to target 1 (0x2), so both leave other targets enabled.
    const Case cases[] = {
        {"wanted", [](AmdGpu::Regs&, u32&) {}},
        {"mode disabled", [](AmdGpu::Regs& r, u32&) { r[AmdGpu::Reg::CbColorControl] = 0; }},
        {"target mask zero", [](AmdGpu::Regs& r, u32&) { r[kCbTargetMask] = 0xFFFFFFF0; }},
        {"base zero", [](AmdGpu::Regs& r, u32&) { r[AmdGpu::Reg::CbColor0Base] = 0; }},
        {"format invalid",
         [](AmdGpu::Regs& r, u32&) { r[AmdGpu::Reg::CbColor0Base + 4] &= ~(0x1Fu << 2); }},
        {"mask bit clear", [](AmdGpu::Regs&, u32& mask) { mask = 0x2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous row's damage to the two shared registers; SetColor below rewrites
        // the target's own base and format.
        Regs()[AmdGpu::Reg::CbColorControl] = 1u << 4;
        Regs()[kCbTargetMask] = 0xFFFFFFFF;
        SetColor(0, 0, 64, 64);
        u32 mask = 0x1;
        c.spoil(Regs(), mask);
        rasterizer->PrepareRenderState(Outputs(mask));
        // The expected result hangs on the name of the first row, so renaming that row changes the
        // test.
        EXPECT_EQ(static_cast<bool>(ColorId(0)), std::string{c.name} == "wanted");
        rasterizer->ReleaseBoundImages();
    }
}

TEST_F(RenderPassTest, LookupsStayRightAcrossRegistrationChanges) {
    // Two targets drawn in turn on target 0: the slot answers repeats, the
    // cache answers the alternation; unmapping an image must make both miss.
    SetColor(0, 0x100000, 64, 64);
    rasterizer->PrepareRenderState(Outputs(0x1));
    const SlotId a = ColorId(0);
    ASSERT_TRUE(a);
    rasterizer->ReleaseBoundImages();
    // Same registers as the call before, so the lookup must give the same image.
    rasterizer->PrepareRenderState(Outputs(0x1));
    EXPECT_EQ(ColorId(0), a);
    rasterizer->ReleaseBoundImages();

    SetColor(0, 0x200000, 64, 64);
    rasterizer->PrepareRenderState(Outputs(0x1));
    const SlotId b = ColorId(0);
    ASSERT_TRUE(b);
    EXPECT_NE(b, a);
    EXPECT_EQ(Textures().GetImage(b).info.guest_address, base + 0x200000);
    rasterizer->ReleaseBoundImages();

    // Back to the first surface after another one used the slot; the image must be found again,
    // not created anew.
    SetColor(0, 0x100000, 64, 64);
    rasterizer->PrepareRenderState(Outputs(0x1));
    EXPECT_EQ(ColorId(0), a);
    rasterizer->ReleaseBoundImages();

    scheduler->Finish();
    const u64 before = Textures().MemoEpoch();
    // 64 * 64 pixels of 4 bytes, the full 16384 bytes of the first surface.
    Textures().UnmapMemory(base + 0x100000, 64 * 64 * 4);
    // Remembered lookups are tied to this epoch. If it did not move, the checks below would say
    // nothing about invalidation.
    ASSERT_NE(Textures().MemoEpoch(), before);
    // Through the slot (same registers as the last draw) and through the
    // cache (target B first), the answer is a registered image at A.
    for (const u64 offset : {0x100000ull, 0x200000ull, 0x100000ull}) {
        // The id is not compared with the old one, since a slot may be reused. What counts is that
        // the image is registered and lies at the right address.
        SetColor(0, offset, 64, 64);
        rasterizer->PrepareRenderState(Outputs(0x1));
        const SlotId id = ColorId(0);
        ASSERT_TRUE(id);
        const VideoCore::Image& image = Textures().GetImage(id);
        EXPECT_TRUE(image.flags & ImageFlagBits::Registered);
        EXPECT_EQ(image.info.guest_address, base + offset);
        rasterizer->ReleaseBoundImages();
    }
}

TEST_F(RenderPassTest, MoreTargetsThanCacheEntriesAllFindTheirImages) {
    // 80 surfaces in rotation through eight targets: entries are replaced and
    // colour and depth share the cache, yet every answer is the surface's own.
    constexpr u32 kSurfaces = 80;
    // Each round asks for 80 colour and 10 depth surfaces. The second round returns to all of them
    // after other surfaces have passed through the cache.
    for (u32 round = 0; round < 2; ++round) {
        for (u32 s = 0; s < kSurfaces; s += 8) {
            for (u32 i = 0; i < 8; ++i) {
                // A 32 x 32 surface takes 4096 bytes, so a spacing of 0x10000 keeps neighbours
                // apart. The last colour surface, at 0x4F0000, ends well before the depth range at
                // 0x1000000.
                SetColor(i, u64{s + i} * 0x10000, 32, 32);
            }
            SetDepth(0x1000000 + u64{s} * 0x10000, 32, 32);
            rasterizer->PrepareRenderState(Outputs(0xFF));
            for (u32 i = 0; i < 8; ++i) {
                ASSERT_TRUE(ColorId(i));
                EXPECT_EQ(Textures().GetImage(ColorId(i)).info.guest_address,
                          base + u64{s + i} * 0x10000);
            }
            ASSERT_TRUE(DepthId());
            EXPECT_EQ(Textures().GetImage(DepthId()).info.guest_address,
                      base + 0x1000000 + u64{s} * 0x10000);
            // Eight colour targets and one depth target.
            EXPECT_EQ(rasterizer->BoundImages().size(), 9u);
            rasterizer->ReleaseBoundImages();
        }
    }
}

TEST_F(RenderPassTest, ADrawPastSixtyFourBoundImagesIsSkippedWithALine) {
    SetColor(0, 0, 64, 64);
    // Left bound on purpose: this image is the first entry of the list that the loop below fills
    // up.
    rasterizer->PrepareRenderState(Outputs(0x1));
    const SlotId id = ColorId(0);
    ASSERT_TRUE(id);
    EXPECT_TRUE(rasterizer->TargetsUsable());
    // Starts at 1 because the target already takes one place, so the list ends exactly full and
    // every append still succeeds.
    for (u32 i = 1; i < Vulkan::kMaxBoundImages; ++i) {
        ASSERT_TRUE(rasterizer->AppendBoundImage(id));
    }
    // Both streams are captured and searched together, so the test does not depend on which one
    // the log uses.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Needs one place more than the list has. The target is refused, the list keeps its size and
    // the draw is flagged unusable.
    rasterizer->PrepareRenderState(Outputs(0x1));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(rasterizer->TargetsUsable());
    EXPECT_EQ(rasterizer->BoundImages().size(), Vulkan::kMaxBoundImages);
    EXPECT_NE((err + out).find("A draw binds more than 64 images; it is skipped"),
              std::string::npos)
        << err << out;
    // Releasing also resets the unusable flag, so one oversized draw does not stop the following
    // ones.
    rasterizer->ReleaseBoundImages();
    EXPECT_TRUE(rasterizer->TargetsUsable());
    EXPECT_TRUE(rasterizer->BoundImages().empty());
    EXPECT_EQ(Textures().GetImage(id).binding, 0u);
}

// Follows the hit and miss counters through a fixed series of draws. The counts are running
// totals, so adding or removing a Draw shifts every later expectation.
TEST_F(RenderPassTest, EqualDrawsAreAnsweredByTheMemo) {
    SetColor(0, 0, 64, 64);
    const RenderState first = Draw(Outputs(0x1));
    EXPECT_EQ(rasterizer->MemoMisses(), 1u);
    EXPECT_EQ(rasterizer->MemoHits(), 0u);
    EXPECT_EQ(first.num_color_attachments, 1);
    EXPECT_TRUE(first.color_attachments[0].image_view);
    EXPECT_EQ(first.color_attachments[0].image_layout, vk::ImageLayout::eColorAttachmentOptimal);
    EXPECT_EQ(first.width, 64);
    EXPECT_EQ(first.height, 64);
    EXPECT_EQ(first.num_layers, 1);
    EXPECT_EQ(rasterizer->GetUiTransform(), (Vulkan::UiComposition::Transform{1.0f, 1.0f}));

    const RenderState second = Draw(Outputs(0x1));
    // Registers and pipeline are unchanged, so the state comes from the memo and must equal the
    // one built in full.
    EXPECT_EQ(rasterizer->MemoHits(), 1u);
    EXPECT_TRUE(second == first);

    // Another output mask is another signature.
    SetColor(1, 0x100000, 64, 64);
    const RenderState third = Draw(Outputs(0x3));
    EXPECT_EQ(rasterizer->MemoMisses(), 2u);
    EXPECT_EQ(third.num_color_attachments, 2);

    // With the memo switched off neither counter moves.
    {
        // The inner block ends the scope before the next draw, which needs the memo switched on
        // again.
        DisabledScope off{Common::DisabledOptimizations::Bit::BeginMemo};
        const RenderState fourth = Draw(Outputs(0x3));
        EXPECT_TRUE(fourth == third);
        EXPECT_EQ(rasterizer->MemoHits(), 1u);
        EXPECT_EQ(rasterizer->MemoMisses(), 2u);
    }
    // The disabled call left the memo invalid: the next equal draw misses.
    Draw(Outputs(0x3));
    // Had the memo kept the third draw's state, this would have been a hit and the misses would
    // have stayed at 2.
    EXPECT_EQ(rasterizer->MemoMisses(), 3u);
    Draw(Outputs(0x3));
    EXPECT_EQ(rasterizer->MemoHits(), 2u);
}

TEST_F(RenderPassTest, AFastClearLoadsWithTheClearColourOnceAndIsNotMemoized) {
    SetColor(0, 0, 64, 64, /*cmask_offset=*/0x800000);
    const u32 at = AmdGpu::Reg::CbColor0Base;
    // Written after SetColor, which zeroes the block. The lowest byte is red: 0xFF gives 1.0, the
    // two zero bytes give green and blue 0.0, and the top byte 0xFF gives alpha 1.0.
    Regs()[at + 11] = 0xFF0000FF;  // CLEAR_WORD0: red and alpha 1 (ABGR order)
    Regs()[at + 12] = 0;

    const RenderState first = Draw(Outputs(0x1));
    // Asserted because the clear value read next has meaning only when the attachment clears.
    ASSERT_EQ(first.color_attachments[0].clear, 1u);
    const auto& colour = first.color_attachments[0].clear_value.color.float32;
    EXPECT_FLOAT_EQ(colour[0], 1.0f);
    EXPECT_FLOAT_EQ(colour[1], 0.0f);
    EXPECT_FLOAT_EQ(colour[2], 0.0f);
    EXPECT_FLOAT_EQ(colour[3], 1.0f);

    // The first pass used up the pending clear, so this one loads the contents instead. Memoizing
    // the first state would have replayed the clear and wiped what was drawn.
    const RenderState second = Draw(Outputs(0x1));
    EXPECT_EQ(second.color_attachments[0].clear, 0u);
    EXPECT_EQ(rasterizer->MemoMisses(), 2u) << "a clearing pass is not memoized";
    // The second pass did not clear, so it was memoized and this draw is the first hit.
    Draw(Outputs(0x1));
    EXPECT_EQ(rasterizer->MemoHits(), 1u);
}

// Pending clears are kept as one bit per slice in a 32-bit mask, and consuming a slice clears its
// bit. Slices from 32 up have no bit and must report no clear.
TEST_F(RenderPassTest, MetadataClearBitsStopAtSliceThirtyTwo) {
    SetColor(0, 0, 64, 64, /*cmask_offset=*/0x800000);
    Draw(Outputs(0x1));  // records the CMASK address with every slice cleared
    const u64 cmask = base + 0x800000;
    EXPECT_TRUE(Textures().ConsumeMetaClear(cmask, 31, 31));
    // The call above took the clear for slice 31, so asking again finds nothing.
    EXPECT_FALSE(Textures().ConsumeMetaClear(cmask, 31, 31));
    // A shift by 32 or more is undefined for a 32-bit value. If the count wrapped at 32, slice 33
    // would hit bit 1 and slice 100 bit 4, both still set, and report a clear that does not exist.
    for (const u32 slice : {32u, 33u, 63u, 100u}) {
        EXPECT_FALSE(Textures().ConsumeMetaClear(cmask, slice, slice)) << slice;
    }
    TextureCache::MetaDataInfo meta;
    ASSERT_TRUE(Textures().HasMeta(cmask, &meta));
    // Slice 0 went in the first pass, slice 31 above; the others are untouched.
    EXPECT_EQ(meta.clear_mask, 0x7FFFFFFEu);
    EXPECT_FALSE(Textures().ConsumeMetaClear(base + 0x900000, 0, 0)) << "no entry, no clear";
}

TEST_F(RenderPassTest, DepthClearsThroughRenderControl) {
    SetDepth(0x400000, 64, 64);
    // The register holds the raw bits of the float, so the value is copied bit for bit rather than
    // converted to an integer.
    Regs()[kDbDepthClear] = std::bit_cast<u32>(0.25f);
    Regs()[kDbRenderControl] = 1;  // depth clear enable
    // Output mask 0 makes this a depth-only pass.
    const RenderState first = Draw(Outputs(0x0));
    ASSERT_TRUE(DepthId());
    EXPECT_TRUE(first.depth_image_view);
    EXPECT_TRUE(first.has_depth);
    EXPECT_TRUE(first.depth_clear);
    EXPECT_FLOAT_EQ(first.depth_clear_value, 0.25f);
    EXPECT_FALSE(first.has_stencil);
    // Draw leaves the pass open, so the state the scheduler really uses can be compared with the
    // one returned.
    ASSERT_TRUE(scheduler->IsRendering());
    EXPECT_TRUE(scheduler->GetRenderState().depth_clear) << "the pass opened clears depth";
    EXPECT_EQ(first.depth_image_layout, vk::ImageLayout::eDepthAttachmentOptimal);
    EXPECT_EQ(first.num_color_attachments, 0);
    EXPECT_EQ(first.width, 64);

    // While the register asks for it, every pass clears and none is a hit.
    const RenderState second = Draw(Outputs(0x0));
    // Unlike the colour fast clear, which is used up by one pass, this request lasts as long as
    // the register bit is set.
    EXPECT_TRUE(second.depth_clear);
    EXPECT_EQ(rasterizer->MemoHits(), 0u);

    // Without Z writes the register does not clear, and the view is read-only.
    Regs()[AmdGpu::Reg::DbDepthControl] = 0x2;
    const RenderState third = Draw(Outputs(0x0));
    EXPECT_FALSE(third.depth_clear);
    // Without a clear the value falls back to 0 rather than keeping the register's 0.25.
    EXPECT_FLOAT_EQ(third.depth_clear_value, 0.0f);
    EXPECT_EQ(third.depth_image_layout, vk::ImageLayout::eDepthReadOnlyOptimal);

    Regs()[kDbRenderControl] = 0;
    Regs()[AmdGpu::Reg::DbDepthControl] = kDepthControlZ;
    const RenderState fourth = Draw(Outputs(0x0));
    EXPECT_FALSE(fourth.depth_clear);
    // The fourth draw was set up without a clear and memoized, so its repeat gives the first hit
    // of this test.
    Draw(Outputs(0x0));
    EXPECT_EQ(rasterizer->MemoHits(), 1u);
}

TEST_F(RenderPassTest, ASampledTargetIsAFeedbackLoopAndNotMemoized) {
    SetColor(0, 0, 64, 64);
    // One miss and one hit show that this target is normally memoized, so the missing hits below
    // come from the sampling mark alone.
    Draw(Outputs(0x1));
    Draw(Outputs(0x1));
    ASSERT_EQ(rasterizer->MemoHits(), 1u);

    // Texture binding marks the target as sampled by the same draw.
    for (u32 round = 0; round < 2; ++round) {
        rasterizer->PrepareRenderState(Outputs(0x1));
        // Has to be set between the two calls: the lookup supplies the image, and BeginRendering
        // reads its binding bits. ReleaseBoundImages clears them, so each round sets the mark
        // again.
        Textures().GetImage(ColorId(0)).binding |= Vulkan::TargetBinding::Texture;
        const RenderState state = rasterizer->BeginRendering(Outputs(0x1));
        EXPECT_TRUE(rasterizer->FeedbackLoop());
        // The dedicated layout needs the feedback loop feature; without it the general layout
        // serves both sampling and rendering.
        const vk::ImageLayout expected = instance->Flags().attachment_feedback_loop
                                             ? vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT
                                             : vk::ImageLayout::eGeneral;
        EXPECT_EQ(state.color_attachments[0].image_layout, expected);
        runtime->FlushBarriers();
        scheduler->BeginRendering(state);
        rasterizer->ReleaseBoundImages();
    }
    EXPECT_EQ(rasterizer->MemoHits(), 1u) << "a sampled target is never a hit";
    // One miss from the first draw and one from each of the two sampled rounds.
    EXPECT_EQ(rasterizer->MemoMisses(), 3u);

    // The next plain draw leaves the loop and is set up in full once more.
    const RenderState plain = Draw(Outputs(0x1));
    EXPECT_FALSE(rasterizer->FeedbackLoop());
    EXPECT_EQ(plain.color_attachments[0].image_layout, vk::ImageLayout::eColorAttachmentOptimal);
    EXPECT_EQ(rasterizer->MemoMisses(), 4u);
}

TEST_F(RenderPassTest, ATargetMarkedForRebindingIsLookedUpAgain) {
    SetColor(0, 0, 64, 64);
    rasterizer->PrepareRenderState(Outputs(0x1));
    const SlotId id = ColorId(0);
    ASSERT_TRUE(id);
    // Marks the image after the lookup, so BeginRendering can no longer use the stored answer and
    // must find the target again.
    Textures().GetImage(id).binding |= Vulkan::TargetBinding::Rebind;
    const RenderState state = rasterizer->BeginRendering(Outputs(0x1));
    EXPECT_TRUE(state.color_attachments[0].image_view);
    // The first entry is the image bound by PrepareRenderState, the second the one found again.
    // Both stay listed so that the release clears the bits of each, even if they are the same
    // image.
    ASSERT_EQ(rasterizer->BoundImages().size(), 2u) << "the image found again is bound too";
    EXPECT_EQ(rasterizer->BoundImages()[1], ColorId(0));
    EXPECT_EQ(Textures().GetImage(ColorId(0)).info.guest_address, base);
    runtime->FlushBarriers();
    scheduler->BeginRendering(state);
    rasterizer->ReleaseBoundImages();
    EXPECT_EQ(Textures().GetImage(id).binding, 0u);
}

TEST_F(RenderPassTest, AStencilOnlyPassKeepsItsDepthTarget) {
    // Z test off, stencil test on: the target is still found, and the depth
    // aspect stays read-only while stencil is written.
    SetDepth(0x400000, 64, 64, /*control=*/0x1);
    // In 256-byte units, like the depth address. These writes follow SetDepth because it zeroes
    // the stencil registers.
    const u32 stencil_base = static_cast<u32>((base + 0x600000) >> 8);
    Regs()[AmdGpu::Reg::DbDepthInfo + 2] = 1;  // DB_STENCIL_INFO: Stencil8
    Regs()[AmdGpu::Reg::DbDepthInfo + 4] = stencil_base;
    Regs()[AmdGpu::Reg::DbDepthInfo + 6] = stencil_base;
    Regs()[0xA00A] = 0x5A;                     // DB_STENCIL_CLEAR
    // Bit 1 asks for a stencil clear and bit 0 for a depth clear, so the depth contents must be
    // kept.
    Regs()[kDbRenderControl] = 0x2;            // stencil clear enable
    const RenderState state = Draw(Outputs(0x0));
    ASSERT_TRUE(DepthId());
    EXPECT_TRUE(state.depth_image_view);
    EXPECT_TRUE(state.has_depth);
    EXPECT_FALSE(state.depth_clear);
    EXPECT_TRUE(state.has_stencil);
    EXPECT_TRUE(state.stencil_clear);
    EXPECT_EQ(state.stencil_clear_value, 0x5Au);
    // Depth may only be read while stencil is written, which takes the mixed layout.
    EXPECT_EQ(state.depth_image_layout, vk::ImageLayout::eDepthReadOnlyStencilAttachmentOptimal);
}

// The minimum is taken for each axis on its own: width min(128, 64, 96) = 64 and height min(64,
// 128, 96) = 64, although no attachment is 64 x 64.
TEST_F(RenderPassTest, RenderAreaIsTheSmallestAttachment) {
    SetColor(0, 0, 128, 64);
    SetColor(1, 0x100000, 64, 128);
    SetDepth(0x400000, 96, 96);
    const RenderState state = Draw(Outputs(0x3));
    EXPECT_EQ(state.width, 64);
    EXPECT_EQ(state.height, 64);
    EXPECT_EQ(state.num_layers, 1);
    EXPECT_EQ(state.num_color_attachments, 2);
}

TEST_F(RenderPassTest, APassWithoutAttachmentsHasOneLayer) {
    const RenderState state = Draw(Outputs(0x0));
    // Vulkan does not accept a layer count of zero for an ordinary pass, so an empty pass still
    // needs one.
    EXPECT_EQ(state.num_layers, 1);
    EXPECT_EQ(state.num_color_attachments, 0);
    EXPECT_FALSE(state.depth_image_view);
    const vk::PhysicalDeviceLimits& limits = instance->GetProperties().limits;
    // With no attachment to bound the area, it falls back to the device's framebuffer limits.
    EXPECT_EQ(state.width, static_cast<u16>(limits.maxFramebufferWidth));
    EXPECT_EQ(state.height, static_cast<u16>(limits.maxFramebufferHeight));
}

TEST_F(RenderPassTest, ARenderTargetAtALowerLevelRendersAtThatLevelsSize) {
    // A 1024 x 1024 texture with three levels; the game renders into its level 2.
    VideoCore::ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    // The levels halve from here: 1000, 500, 250. Level 2 is therefore 250 x 250, the size
    // expected at the end.
    info.width = 1000;
    info.height = 1000;
    info.pitch = 1000;
    info.levels = 3;
    info.num_bits = 32;
    info.tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    info.array_mode = AmdGpu::GetArrayMode(info.tile_mode);
    info.guest_address = base + 0x400000;
    // Called after the fields above are filled in, since the sizes and level layout depend on
    // them.
    info.UpdateSize();
    TextureCache::ImageDesc desc;
    desc.info = info;
    desc.view_info.format = info.pixel_format;
    desc.view_info.range.levels = info.levels;
    const SlotId texture = Textures().FindImage(desc);
    ASSERT_TRUE(texture);
    const VideoCore::ImageInfo::MipInfo& mip = Textures().GetImage(texture).info.mips_layout[2];

    // Points the target at the memory of level 2 inside the texture, using the level's pitch as
    // width because the register stores a pitch.
    SetColor(0, 0x400000 + mip.offset, mip.pitch, mip.height);
    // The pitch register counts in steps of 8 and cannot express 250 (250 / 8 - 1 = 30 would mean
    // 248). The hint carries the exact size, width in the low half and height in the high half.
    liverpool->cb_extent_hints[0].raw = 250u | 250u << 16;
    const RenderState state = Draw(Outputs(0x1));
    ASSERT_TRUE(ColorId(0));
    // The level is checked only if the cache resolved the address to the texture itself; a
    // separate image would have no level 2 to select.
    if (ColorId(0) != texture) {
        GTEST_SKIP() << "the cache made a separate image for the level";
    }
    EXPECT_EQ(rasterizer->GetRenderTarget(0).desc.view_info.range.base_level, 2u);
    EXPECT_EQ(state.width, 250);
    EXPECT_EQ(state.height, 250);
}

TEST_F(RenderPassTest, MemoStatisticsEvery262144Calls) {
    // Statistics must be enabled for the whole process, so the test runs only in the child started
    // by TheMemoLinePrintsWithFrameStatistics.
    if (std::getenv("QM_RENDER_PASS_STATS_CHILD") == nullptr) {
        GTEST_SKIP() << "runs in a child with frame statistics on";
    }
    SetColor(0, 0, 64, 64);
    Draw(Outputs(0x1));  // the miss that memoizes
    // One lookup serves all the calls below; only BeginRendering is repeated, and it alone moves
    // the counters.
    rasterizer->PrepareRenderState(Outputs(0x1));
    testing::internal::CaptureStdout();
    // Runs 0x3FFFF - 1 = 262142 times. With the miss above that makes 262143 calls, one short of
    // the 262144 that trigger the line.
    for (u32 i = 1; i < 0x3FFFF; ++i) {
        rasterizer->BeginRendering(Outputs(0x1));
    }
    const std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(quiet.find("Render state memo:"), std::string::npos);
    testing::internal::CaptureStdout();
    rasterizer->BeginRendering(Outputs(0x1));
    const std::string out = testing::internal::GetCapturedStdout();
    // The line shows 262142 hits and 1 miss, 262143 in all: it is printed before the current call
    // is counted. That call then becomes the single hit after the reset.
    EXPECT_NE(out.find("Render state memo: 262142 hits, 1 misses; texture sets: 0 hits, 0 "
                       "misses\n  texture set misses: other key 0, generation 0, image check 0, "
                       "other 0\n  scene proxies sampled directly: 0 bindings\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(rasterizer->MemoHits(), 1u) << "the counters start again after the line";
    EXPECT_EQ(rasterizer->MemoMisses(), 0u);
    rasterizer->ReleaseBoundImages();
}

TEST(RenderPassStatistics, TheMemoLinePrintsWithFrameStatistics) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // Keeps a process that already has the variable set from starting another child.
    if (std::getenv("QM_RENDER_PASS_STATS_CHILD") != nullptr) {
        GTEST_SKIP() << "the child run itself";
    }
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_FRAME_STATS", "1"}, {"QM_RENDER_PASS_STATS_CHILD", "1"}};
    // Runs this same test binary again through its /proc link, limited to the one statistics test.
    const auto result = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=RenderPassTest.MemoStatisticsEvery262144Calls"},
        options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // A zero exit code is not enough, because GoogleTest also returns zero when the test was
    // skipped or the filter matched nothing.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("[  SKIPPED ]"), std::string::npos) << result.out;
}

// Needs no device, as the layout depends on three flags alone.
TEST(RenderPassLayouts, DepthLayoutFollowsStencilAndWrites) {
    using L = vk::ImageLayout;
    struct Case {
        bool has_stencil, stencil_test, depth_write;
        L layout;
    };
    // Covers all eight combinations. Without a stencil aspect the stencil test makes no
    // difference; with one, it matters only when depth is not written, where it picks the mixed
    // layout over the fully read-only one.
    const Case cases[] = {
        {false, false, true, L::eDepthAttachmentOptimal},
        {false, true, true, L::eDepthAttachmentOptimal},
        {false, false, false, L::eDepthReadOnlyOptimal},
        {false, true, false, L::eDepthReadOnlyOptimal},
        {true, false, true, L::eDepthStencilAttachmentOptimal},
        {true, false, false, L::eDepthStencilReadOnlyOptimal},
        {true, true, true, L::eDepthStencilAttachmentOptimal},
        {true, true, false, L::eDepthReadOnlyStencilAttachmentOptimal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::DepthAttachmentLayout(c.has_stencil, c.stencil_test, c.depth_write),
                  c.layout)
            << c.has_stencil << c.stencil_test << c.depth_write;
    }
}

TEST(RenderPassValidation, TheDeviceCasesPassUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // Uses its own variable, separate from the statistics child, so the two child runs do not
    // affect each other's skips.
    if (std::getenv("QM_RENDER_PASS_CHILD") != nullptr) {
        GTEST_SKIP() << "the child run itself";
    }
    // Each of the six patterns matches one test, in line with the count of 6 passed along. Change
    // the two together, and keep the patterns in step when a test is renamed.
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "RenderPassTest.EqualDraws*:RenderPassTest.AFastClear*:RenderPassTest.DepthClears*:"
        "RenderPassTest.RenderAreaIs*:RenderPassTest.ASampledTarget*:RenderPassTest.ATargetMarked*",
        6, {{"QM_RENDER_PASS_CHILD", "1"}});
}

} // namespace
