// The draw's dynamic state, draw filters, special-draw transfers and markers
// on a real rasterizer over the test device (lavapipe here), with guest
// memory mapped through the runtime and registers the tests set. The commit
// rules are read back through a sink that describes each command; a child
// run repeats the device tests under the validation layer.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../runtime_memory/test_support.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/rasterizer_fixture.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "shader_recompiler/info.h"
#include "support/process.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_filters.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_registers.h"
#include "video_core/renderer_vulkan/rasterizer/vk_dynamic_state.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/texture_cache.h"

namespace {

using namespace Vulkan;
using namespace Vulkan::DrawReg;
using Lines = std::vector<std::string>;

// The equality test has to come first: the front-and-back value also contains the front bit, so
// the mask test below would describe it as "front".
std::string Faces(vk::StencilFaceFlags faces) {
    if (faces == vk::StencilFaceFlagBits::eFrontAndBack) {
        return "both";
    }
    return faces & vk::StencilFaceFlagBits::eFront ? "front" : "back";
}

/// One line per command the commit hands over.
struct Describe {
    // Borrowed from the caller, which must keep the list alive during the commit. Being a pointer,
    // it can be appended to from the const call operator.
    Lines* out;

    // The type of the command picks the branch at compile time. There is no final else, so a
    // command type without a branch adds no line and would go unnoticed by the expectations; a new
    // command needs a branch here.
    template <typename C>
    void operator()(const C& c) const {
        namespace Cmd = DynamicCommands;
        if constexpr (std::is_same_v<C, Cmd::Viewports>) {
            std::string text = fmt::format("viewports {}", c.count);
            for (u32 i = 0; i < c.count; ++i) {
                const vk::Viewport& v = c.list[i];
                text += fmt::format(" ({} {} {} {} {} {})", v.x, v.y, v.width, v.height,
                                    v.minDepth, v.maxDepth);
            }
            out->push_back(text);
        } else if constexpr (std::is_same_v<C, Cmd::Scissors>) {
            std::string text = fmt::format("scissors {}", c.count);
            for (u32 i = 0; i < c.count; ++i) {
                const vk::Rect2D& r = c.list[i];
                text += fmt::format(" ({} {} {} {})", r.offset.x, r.offset.y, r.extent.width,
                                    r.extent.height);
            }
            out->push_back(text);
        } else if constexpr (std::is_same_v<C, Cmd::Enable>) {
            // Indexed by the numeric value of `c.what`, so the order of these strings has to
            // follow the order of that enumeration. A new switch needs its name at the matching
            // place, or the lookup reads past the array.
            static constexpr const char* names[] = {"depth test",   "depth write",
                                                    "bounds test",  "depth bias",
                                                    "stencil test", "restart",
                                                    "discard"};
            out->push_back(fmt::format("{} {}", names[static_cast<int>(c.what)], c.value));
        } else if constexpr (std::is_same_v<C, Cmd::DepthCompareOp>) {
            out->push_back("compare " + vk::to_string(c.op));
        } else if constexpr (std::is_same_v<C, Cmd::DepthBounds>) {
            out->push_back(fmt::format("bounds {} {}", c.min, c.max));
        } else if constexpr (std::is_same_v<C, Cmd::DepthBias>) {
            out->push_back(fmt::format("bias {} {} {}", c.constant, c.clamp, c.slope));
        } else if constexpr (std::is_same_v<C, Cmd::StencilOp>) {
            out->push_back(fmt::format("stencil ops {} {} {} {} {}", Faces(c.faces),
                                       vk::to_string(c.ops.fail_op), vk::to_string(c.ops.pass_op),
                                       vk::to_string(c.ops.depth_fail_op),
                                       vk::to_string(c.ops.compare_op)));
        } else if constexpr (std::is_same_v<C, Cmd::StencilValue>) {
            // Also indexed by the enumeration's value: reference, write mask, compare mask, in
            // that order.
            static constexpr const char* names[] = {"reference", "write mask", "compare mask"};
            out->push_back(fmt::format("stencil {} {} {}", names[static_cast<int>(c.what)],
                                       Faces(c.faces), c.value));
        } else if constexpr (std::is_same_v<C, Cmd::CullMode>) {
            // Printed as the raw flag value, so culling nothing reads "cull 0" and culling back
            // faces "cull 2".
            out->push_back(fmt::format("cull {}", static_cast<u32>(c.mode)));
        } else if constexpr (std::is_same_v<C, Cmd::FrontFace>) {
            out->push_back("front " + vk::to_string(c.face));
        } else if constexpr (std::is_same_v<C, Cmd::BlendConstants>) {
            out->push_back(fmt::format("blend {} {} {} {}", c.constants[0], c.constants[1],
                                       c.constants[2], c.constants[3]));
        } else if constexpr (std::is_same_v<C, Cmd::ColorWriteMasks>) {
            // Prints the mask of colour target 0 alone; a change to another target's mask sends
            // the command but looks the same here.
            out->push_back(fmt::format("write masks {}", static_cast<u32>(c.masks[0])));
        } else if constexpr (std::is_same_v<C, Cmd::LineWidth>) {
            out->push_back(fmt::format("line {}", c.width));
        } else if constexpr (std::is_same_v<C, Cmd::FeedbackLoop>) {
            out->push_back("feedback");
        }
    }
};

/// The commands of one commit that start with `prefix`.
Lines Commit(DynamicState& state, bool depth_bounds, bool color_write_mask,
             bool feedback = false, const std::string& prefix = "") {
    // The whole commit is collected before the prefix is applied. The prefix therefore narrows
    // what a test compares and not what is sent: items whose lines are dropped have lost their
    // dirty bits just the same.
    Lines all;
    // A do-nothing entry point stands for a device with the dynamic feedback loop, null for one
    // without. The unary plus turns the lambda into a plain function pointer, which the
    // conditional needs to find a common type with nullptr.
    const auto entry = feedback ? +[](VkCommandBuffer, VkImageAspectFlags) {} : nullptr;
    state.CommitTo(depth_bounds, color_write_mask, entry, Describe{&all});
    Lines kept;
    for (const std::string& line : all) {
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this is a starts-with test. An empty prefix matches every line.
        if (line.rfind(prefix, 0) == 0) {
            kept.push_back(line);
        }
    }
    return kept;
}

// Compares whole lines, so "bias 1 2 3" is not found by "bias 1".
bool Has(const Lines& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The commit rules over a dynamic state alone.

TEST(DynamicStateCommit, EqualStencilValuesOfBothFacesGoInOneCommand) {
    DynamicState state;
    state.MarkAllDirty();
    state.SetStencilTestEnabled(true);
    state.SetStencilReferences(0x42, 0x42);
    state.SetStencilWriteMasks(0xFF, 0x0F);
    state.SetStencilCompareMasks(0x11, 0x11);
    // The values are printed in decimal: 0x42 is 66, 0xFF is 255, 0x0F is 15 and 0x11 is 17. The
    // write masks differ between the faces and take two commands, while the equal reference and
    // compare masks take one each.
    EXPECT_EQ(Commit(state, false, false, false, "stencil "),
              (Lines{"stencil test true",
                     "stencil ops both Keep Keep Keep Never",
                     "stencil reference both 66",
                     "stencil write mask front 255", "stencil write mask back 15",
                     "stencil compare mask both 17"}));
    // Only the back write mask changed: one command for the back face.
    state.SetStencilWriteMasks(0xFF, 0x0E);
    // No prefix here, so this is the entire commit. It also shows that everything sent by the
    // first commit stays quiet until it changes.
    EXPECT_EQ(Commit(state, false, false), (Lines{"stencil write mask back 14"}));
}

TEST(DynamicStateCommit, StencilValuesWaitForTheTestAndComeWithIt) {
    DynamicState state;
    state.MarkAllDirty();
    (void)Commit(state, false, false);  // the test is off: the stencil values wait
    // Set twice before anything is sent: the commit must carry the last pair, 3 and 4, and no
    // trace of 1 and 2.
    state.SetStencilWriteMasks(1, 2);
    state.SetStencilWriteMasks(3, 4);
    state.SetStencilCompareMasks(5, 6);
    // Not even the test's own switch appears, because the first commit already sent it as off and
    // nothing has changed it since.
    EXPECT_EQ(Commit(state, false, false, false, "stencil"), Lines{});
    state.SetStencilTestEnabled(true);
    const Lines sent = Commit(state, false, false, false, "stencil");
    EXPECT_TRUE(Has(sent, "stencil test true"));
    EXPECT_TRUE(Has(sent, "stencil write mask front 3"));
    EXPECT_TRUE(Has(sent, "stencil write mask back 4"));
    EXPECT_TRUE(Has(sent, "stencil compare mask front 5"));
    EXPECT_TRUE(Has(sent, "stencil compare mask back 6"));
    // The reference was not set in this test. It is sent with its initial 0 because marking
    // everything dirty made it wait along with the masks.
    EXPECT_TRUE(Has(sent, "stencil reference both 0"));
}

TEST(DynamicStateCommit, DepthBoundsNeverReachADeviceWithoutTheFeature) {
    DynamicState state;
    state.MarkAllDirty();
    state.SetDepthBoundsTestEnabled(true);
    state.SetDepthBounds(0.25f, 0.75f);
    // The prefix "bound" covers both the switch ("bounds test ...") and the values ("bounds 0.25
    // 0.75"). The dirty bits checked next must be gone although nothing was sent, or the items
    // would be looked at again in each commit.
    EXPECT_EQ(Commit(state, false, false, false, "bound"), Lines{});
    EXPECT_FALSE(state.IsDirty(DynamicState::DepthBoundsTestEnabled));
    EXPECT_FALSE(state.IsDirty(DynamicState::DepthBounds));
    // A later change raises the bit again, and the next commit has to drop it in the same way.
    state.SetDepthBounds(0.5f, 1.0f);
    EXPECT_EQ(Commit(state, false, false, false, "bound"), Lines{});
    EXPECT_FALSE(state.IsDirty(DynamicState::DepthBounds));

    // With the feature: the bounds wait while the test is off.
    DynamicState capable;
    capable.MarkAllDirty();
    capable.SetDepthBounds(0.5f, 1.0f);
    EXPECT_EQ(Commit(capable, true, false, false, "bound"), (Lines{"bounds test false"}));
    // The difference from a device without the feature: here the values stay dirty while the test
    // is off, so that switching it on can send them.
    EXPECT_TRUE(capable.IsDirty(DynamicState::DepthBounds));
    capable.SetDepthBoundsTestEnabled(true);
    EXPECT_EQ(Commit(capable, true, false, false, "bound"),
              (Lines{"bounds test true", "bounds 0.5 1"}));
}

TEST(DynamicStateCommit, WriteMasksOnlyWithTheirExtensionAndFeedbackLoopWaits) {
    DynamicState state;
    state.MarkAllDirty();
    std::array<vk::ColorComponentFlags, 8> masks{};
    masks[0] = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eA;
    state.SetColorWriteMasks(masks);
    state.SetAttachmentFeedbackLoopEnabled(vk::ImageAspectFlagBits::eColor);
    // The two items behave differently without support: the write masks are consumed unsent, while
    // the feedback loop keeps its dirty bit until a commit is given an entry point.
    EXPECT_EQ(Commit(state, false, false, false, "write masks"), Lines{});
    EXPECT_FALSE(state.IsDirty(DynamicState::ColorWriteMasks));
    EXPECT_TRUE(state.IsDirty(DynamicState::FeedbackLoopEnabled));
    // The masks must really change, since the commit above cleared their dirty bit. Green alone is
    // flag value 2, hence "write masks 2" below.
    masks[0] = vk::ColorComponentFlagBits::eG;
    state.SetColorWriteMasks(masks);
    EXPECT_EQ(Commit(state, false, true, true), (Lines{"write masks 2", "feedback"}));
    EXPECT_FALSE(state.IsDirty(DynamicState::ColorWriteMasks));
    EXPECT_FALSE(state.IsDirty(DynamicState::FeedbackLoopEnabled));
}

TEST(DynamicStateCommit, WaitingItemsAndUnchangedValues) {
    DynamicState state;
    state.MarkAllDirty();
    state.SetDepthCompareOp(vk::CompareOp::eLess);
    state.SetDepthBias(1.0f, 2.0f, 3.0f);
    const Lines first = Commit(state, false, false);
    EXPECT_FALSE(Has(first, "compare Less"));
    EXPECT_TRUE(state.IsDirty(DynamicState::DepthCompareOp));
    EXPECT_TRUE(state.IsDirty(DynamicState::DepthBias));
    state.SetDepthTestEnabled(true);
    state.SetDepthBiasEnabled(true);
    // Each switch comes directly before the value that waited for it. The exact list also proves
    // that no other item was still pending.
    EXPECT_EQ(Commit(state, false, false),
              (Lines{"depth test true", "compare Less", "depth bias true", "bias 1 2 3"}));
    // Setters that store the same value raise nothing; 0 and -0 are equal.
    state.SetLineWidth(0.0f);
    (void)Commit(state, false, false);
    // The commit above has consumed the 0.0 width, so a dirty bit after this call could only come
    // from -0.0. The setter must compare as floats, where the two are equal, and not as bits,
    // where they differ.
    state.SetLineWidth(-0.0f);
    state.SetDepthTestEnabled(true);
    EXPECT_FALSE(state.IsDirty(DynamicState::LineWidth));
    EXPECT_FALSE(state.IsDirty(DynamicState::DepthTestEnabled));
}

// The rasterizer over the test device.

class RasterizerCase : public DeviceTest::RasterizerFixture {
protected:
    // 16 MiB, which has to hold every surface the tests place. The highest is the depth copy's
    // target at 8 MiB, with eight layers of 64 x 64 x 4 bytes, 128 KiB in total.
    static constexpr u64 kGuestSize = 16ull << 20;

    RasterizerCase() : RasterizerFixture(kGuestSize, true) {}

    void SetUp() override {
        RasterizerFixture::SetUp();
        // A skip or a fatal failure in the base SetUp ends that function but not this one. Without
        // the check the registers would be touched although the fixture may not have been built.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Regs().SetDefaults();
    }

    // Registers hold raw 32-bit words. Assigning the float directly would convert it, turning 0.5
    // into 0, so its bit pattern is stored instead.
    void SetF(u32 index, float value) { Regs()[index] = std::bit_cast<u32>(value); }

    /// The dynamic state that the rasterizer's translation left, every item
    /// re-sent (as at the start of a command buffer) on this device's rules.
    Lines State(const std::string& prefix, bool indexed = false) {
        rasterizer->UpdateDynamicState(nullptr, indexed);
        DynamicState& state = scheduler->GetDynamicState();
        // Marking must follow the update, which commits by itself and clears the bits of what it
        // sent. Without this line, State would return almost nothing.
        state.MarkAllDirty();
        // All three capabilities are passed as present whatever the device offers, so that the
        // translated depth bounds, write masks and feedback loop can be read on a device that
        // lacks them.
        return Commit(state, true, true, true, prefix);
    }

    /// Colour target i: a linear 8_8_8_8 unorm surface of 64 x 64 at the offset.
    void ColorTarget(u32 i, u64 offset, u32 log2_samples = 0) {
        // Each colour target has its own block of registers, a fixed stride apart. The address
        // register counts units of 256 bytes, so `base + offset` must be a multiple of 256 or the
        // shift drops its low bits.
        const u32 reg = AmdGpu::Reg::CbColor0Base + AmdGpu::Reg::CbColorStride * i;
        Regs()[reg + 0] = static_cast<u32>((base + offset) >> 8);
        // Pitch counts groups of 8 pixels and slice groups of 64, both minus one: 64 / 8 - 1 = 7
        // here and 64 * 64 / 64 - 1 = 63 on the next line.
        Regs()[reg + 1] = 64 / 8 - 1;         // PITCH
        Regs()[reg + 2] = 64 * 64 / 64 - 1;   // SLICE
        Regs()[reg + 3] = 0;                  // VIEW
        Regs()[reg + 4] = 10u << 2;           // INFO: 8_8_8_8 unorm
        // The sample count is a power of two from bit 15 up: a `log2_samples` of 2 gives four
        // samples.
        Regs()[reg + 5] = 8u | (log2_samples << 15);  // ATTRIB: linear aligned
    }
};

TEST_F(RasterizerCase, ZeroXScalesGiveTheOneUnitViewport) {
    // A viewport takes six consecutive registers, so the step of 6 reaches the X scale of each of
    // the sixteen. With all of them zero the translation still yields one viewport and a 1 x 1
    // scissor, not an empty list.
    for (u32 i = 0; i < 16; ++i) {
        SetF(PaClVportXscale + 6 * i, 0.0f);
    }
    EXPECT_EQ(State("viewports"), (Lines{"viewports 1 (-1 -1 1 1 0 1)"}));
    EXPECT_EQ(State("scissors"), (Lines{"scissors 1 (0 0 1 1)"}));
}

TEST_F(RasterizerCase, ViewportsFromScalesOffsetsAndDepthRanges) {
    const bool unrestricted = instance->Flags().depth_range_unrestricted;
    struct Case {
        u32 vte;
        bool dx_clip;
        float xscale, xoffset, yscale, yoffset, zscale, zoffset;
        std::string clamped;       // without unrestricted depth
        std::string unclamped;     // with it
    };
    // The corner is offset minus scale and the size twice the scale. In the second row x = 32 - 32
    // = 0, width = 64, y = 16 + 16 = 32, height = -32, depth 0.5 - 0.5 = 0 to 1. With `dx_clip`
    // the depth runs from the offset to offset plus scale: 0.5 to 1 in the third row.
    const std::vector<Case> cases{
        // The X enables clear: scale 1 and offset 0 stand in.
        {0x3C, false, 1.0f, 7.0f, 2.0f, 3.0f, 1.0f, 0.0f, "(-1 1 2 4 0 1)", "(-1 1 2 4 -1 1)"},
        {0x3F, false, 32.0f, 32.0f, -16.0f, 16.0f, 0.5f, 0.5f, "(0 32 64 -32 0 1)",
         "(0 32 64 -32 0 1)"},
        {0x3F, true, 32.0f, 32.0f, 16.0f, 16.0f, 0.5f, 0.5f, "(0 0 64 32 0.5 1)",
         "(0 0 64 32 0.5 1)"},
        {0x3F, true, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -0.5f, "(0 0 2 2 0 0.5)",
         "(0 0 2 2 -0.5 0.5)"},
        {0x3F, true, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, "(0 0 2 2 0.5 1)",
         "(0 0 2 2 0.5 1.5)"},
    };
    for (const Case& c : cases) {
        Regs()[PaClVteCntl] = c.vte;
        // Bit 19 selects the depth range that starts at the offset instead of the one centred on
        // it.
        Regs()[PaClClipCntl] = c.dx_clip ? 1u << 19 : 0u;
        // The order must match the registers: scale then offset for X, Y and Z, written from the X
        // scale upwards.
        const float values[] = {c.xscale, c.xoffset, c.yscale, c.yoffset, c.zscale, c.zoffset};
        for (u32 k = 0; k < 6; ++k) {
            SetF(PaClVportXscale + k, values[k]);
        }
        EXPECT_EQ(State("viewports"),
                  (Lines{"viewports 1 " + (unrestricted ? c.unclamped : c.clamped)}))
            << c.xscale << " " << c.zoffset;
    }
    // Clipping off: the device's whole viewport, unscaled.
    Regs()[PaClClipCntl] = 1u << 16;
    // This write of the clip register also cleared bit 19, so a Z scale and offset of 0.5 give 0.5
    // - 0.5 = 0 to 0.5 + 0.5 = 1, the depth range expected below.
    SetF(PaClVportXscale + 4, 0.5f);
    SetF(PaClVportXscale + 5, 0.5f);
    // The expected size is the device's limit, capped at 16384 on each axis.
    const auto& limits = instance->GetProperties().limits;
    EXPECT_EQ(State("viewports"),
              (Lines{fmt::format("viewports 1 (0 0 {} {} 0 1)",
                                 std::min(limits.maxViewportDimensions[0], 16384u),
                                 std::min(limits.maxViewportDimensions[1], 16384u))}));
}

// Scales and offsets a guest's registers may hold (a flipped bit, a NaN, an
// infinity, a scale past the device's limits): every viewport stays inside
// the rules Vulkan sets for this device's limits, and the validation child
// run sees no message.
TEST_F(RasterizerCase, ViewportsOfAnyScaleStayInsideTheDeviceLimits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float xscale, xoffset, yscale, yoffset, zscale, zoffset;
    };
    // The last row multiplies a plausible scale of 960 by 65536, which is what flipping the
    // exponent bit worth 16 does to a float: 62914560, far beyond any cap used below.
    const Case cases[] = {
        {"huge scales", 1e30f, 0.0f, 1e30f, 0.0f, 0.5f, 0.5f},
        {"huge offsets", 32.0f, 1e9f, 16.0f, -1e9f, 0.5f, 0.5f},
        {"negative X scale", -64.0f, 32.0f, 16.0f, 16.0f, 0.5f, 0.5f},
        {"large negative Y scale", 8.0f, 8.0f, -1e7f, 0.0f, 0.5f, 0.5f},
        {"not numbers", nan, nan, nan, nan, nan, nan},
        {"infinities", inf, -inf, -inf, inf, inf, -inf},
        {"a scale past the limit from a flipped exponent bit", 960.0f * 65536.0f, 960.0f,
         540.0f, 540.0f, 0.5f, 0.5f},
    };
    const auto& limits = instance->GetProperties().limits;
    const float max_width = static_cast<float>(std::min(limits.maxViewportDimensions[0], 16384u));
    const float max_height = static_cast<float>(std::min(limits.maxViewportDimensions[1], 16384u));
    // Vulkan requires the viewport's rectangle to lie within this range, a separate rule from the
    // maximum width and height.
    const float low = limits.viewportBoundsRange[0];
    const float high = limits.viewportBoundsRange[1];
    const bool unrestricted = instance->Flags().depth_range_unrestricted;
    Regs()[PaClVteCntl] = 0x3F;
    Regs()[PaClClipCntl] = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float values[] = {c.xscale, c.xoffset, c.yscale, c.yoffset, c.zscale, c.zoffset};
        for (u32 k = 0; k < 6; ++k) {
            SetF(PaClVportXscale + k, values[k]);
        }
        const Lines lines = State("viewports");
        ASSERT_EQ(lines.size(), 1u);
        float x = 0, y = 0, w = 0, h = 0, zmin = 0, zmax = 0;
        // All six fields must parse. A NaN would parse too, but then each comparison below is
        // false and fails, so x, y, width and height need no finiteness check of their own.
        ASSERT_EQ(std::sscanf(lines[0].c_str(), "viewports 1 (%f %f %f %f %f %f)", &x, &y, &w, &h,
                              &zmin, &zmax),
                  6)
            << lines[0];
        EXPECT_GT(w, 0.0f) << lines[0];
        EXPECT_LE(w, max_width) << lines[0];
        EXPECT_LE(std::fabs(h), max_height) << lines[0];
        EXPECT_GE(x, low) << lines[0];
        EXPECT_LE(x + w, high) << lines[0];
        // The height may be negative when the guest flips Y. The rectangle then runs upwards from
        // y, so the lower and upper edges are found with min and max.
        EXPECT_GE(std::min(y, y + h), low) << lines[0];
        EXPECT_LE(std::max(y, y + h), high) << lines[0];
        // With an unrestricted depth range there are no bounds to compare with, and this is the
        // check that rejects a NaN or an infinity.
        EXPECT_TRUE(std::isfinite(zmin) && std::isfinite(zmax)) << lines[0];
        if (!unrestricted) {
            EXPECT_TRUE(zmin >= 0.0f && zmin <= 1.0f && zmax >= 0.0f && zmax <= 1.0f) << lines[0];
        }
    }
}

TEST_F(RasterizerCase, ScissorsFromTheScreenWindowAndViewportRectangles) {
    // A non-zero X scale makes viewport 0 count as used. With all scales zero the result would be
    // the 1 x 1 scissor of the first test.
    SetF(PaClVportXscale, 1.0f);
    // CLEAR_STATE: the screen and window scissors span 16384 x 16384.
    Regs()[PaScScreenScissorTl] = 0;
    // Y sits in the high half and X in the low half, so this is a 640 x 480 screen. The generic
    // corner (20, 10) leaves 640 - 20 = 620 by 480 - 10 = 470.
    Regs()[PaScScreenScissorBr] = (480u << 16) | 640u;
    Regs()[PaScGenericScissorTl] = (10u << 16) | 20u;
    EXPECT_EQ(State("scissors"), (Lines{"scissors 1 (20 10 620 470)"}));
    // With the window offset on, the window and generic rectangles move.
    Regs()[PaScWindowScissorTl] = 0;
    // The offset is x = 5, y = -4. The cast to 16 bits keeps the negative number inside its half
    // of the register. The corner moves to (20 + 5, 10 - 4) = (25, 6), while the screen still ends
    // at (640, 480), leaving 615 x 474.
    Regs()[PaScWindowOffset] = (static_cast<u32>(static_cast<u16>(-4)) << 16) | 5u;
    EXPECT_EQ(State("scissors"), (Lines{"scissors 1 (25 6 615 474)"}));
    // A top-left left of and above the screen starts at 0, and a
    // bottom-right before the top-left leaves nothing, instead of a negative
    // offset and a wrapped extent.
    const u32 minus4 = static_cast<u16>(-4);
    Regs()[PaScWindowOffset] = (minus4 << 16) | minus4;
    Regs()[PaScGenericScissorTl] = 0x80000000u;
    Regs()[PaScScreenScissorTl] = (static_cast<u32>(static_cast<u16>(-8)) << 16) |
                                  static_cast<u16>(-8);
    EXPECT_EQ(State("scissors"), (Lines{"scissors 1 (0 0 640 480)"}));
    Regs()[PaScWindowOffset] = 0;
    Regs()[PaScScreenScissorTl] = (100u << 16) | 100u;
    // Subtracting the corners would give 50 - 100 = -50, which wraps to a huge unsigned extent.
    // The expected result keeps the top-left and an extent of 0.
    Regs()[PaScScreenScissorBr] = (50u << 16) | 50u;
    EXPECT_EQ(State("scissors"), (Lines{"scissors 1 (100 100 0 0)"}));
}

// A UI transform other than (1, 1) scales the scissor's corners, rounding
// halves away from zero, and clamps a negative extent to 0.
TEST_F(RasterizerCase, ScissorsUnderTheUiTransform) {
    SetF(PaClVportXscale, 1.0f);
    // Packs a corner as the scissor registers hold it; both coordinates must stay below 65536.
    const auto point = [](u32 x, u32 y) { return y << 16 | x; };
    // Corners are scaled and rounded before the extent is taken. In the third row 10 and 31 become
    // 5 and 15.5, rounded to 16, so the width is 11; 6 and 19 become 3 and 9.5, rounded to 10, so
    // the height is 7.
    const struct {
        UiComposition::Transform transform;
        u32 tl, br;
        const char* scissor;
    } cases[] = {
        {{1.0f, 1.0f}, point(1, 1), point(3, 3), "scissors 1 (1 1 2 2)"},
        {{0.5f, 0.5f}, point(1, 1), point(3, 3), "scissors 1 (1 1 1 1)"},
        {{0.5f, 0.5f}, point(10, 6), point(31, 19), "scissors 1 (5 3 11 7)"},
        {{2.0f, 0.5f}, point(10, 6), point(31, 19), "scissors 1 (20 3 42 7)"},
        // A bottom-right before the top-left: nothing, scaled or not.
        {{0.5f, 0.5f}, point(100, 100), point(50, 50), "scissors 1 (50 50 0 0)"},
        {{1.0f, 1.0f}, point(100, 100), point(50, 50), "scissors 1 (100 100 0 0)"},
    };
    for (const auto& c : cases) {
        rasterizer->SetUiTransform(c.transform);
        Regs()[PaScScreenScissorTl] = c.tl;
        Regs()[PaScScreenScissorBr] = c.br;
        EXPECT_EQ(State("scissors"), (Lines{c.scissor}))
            << c.transform.x << " x " << c.transform.y << ", " << std::hex << c.tl << " " << c.br;
    }
    rasterizer->SetUiTransform({});
}

TEST_F(RasterizerCase, ViewportScissorsWhenEnabled) {
    SetF(PaClVportXscale, 1.0f);
    // Six registers further on is the X scale of viewport 1. Being non-zero, it makes the second
    // viewport, and with it the second scissor, appear.
    SetF(PaClVportXscale + 6, 2.0f);
    Regs()[PaScModeCntl0] = 2;
    // Each viewport has a top-left and a bottom-right register, so +2 and +3 belong to viewport 1.
    // Its extent is 200 - 3 = 197 by 100 - 4 = 96; viewport 0 keeps its default full rectangle.
    Regs()[PaScVportScissor0Tl + 2] = (4u << 16) | 3u;
    Regs()[PaScVportScissor0Tl + 3] = (100u << 16) | 200u;
    EXPECT_EQ(State("scissors"), (Lines{"scissors 2 (0 0 16384 16384) (3 4 197 96)"}));
}

TEST_F(RasterizerCase, StencilReferenceFollowsReplaceOp) {
    Regs()[DbStencilInfo] = 1;
    Regs()[DbStencilReadBase] = 0x1000;
    Regs()[DbDepthControl] = 1u | (3u << 8);  // stencil on, LESS_EQUAL
    // Front: ZPASS = ReplaceOp; the op value (0x22) is the reference.
    Regs()[DbStencilControl] = 4u << 4;
    // Four byte fields from the top: op value 0x22 (34), write mask 0xF0 (240), compare mask 0x0F
    // (15) and test value 0x11 (17). With the back face's own state off, these serve both faces.
    Regs()[DbStencilRefMask] = 0x22u << 24 | 0xF0u << 16 | 0x0Fu << 8 | 0x11u;
    Lines sent = State("stencil");
    EXPECT_TRUE(Has(sent, "stencil reference both 34"));
    EXPECT_TRUE(Has(sent, "stencil write mask both 240"));
    EXPECT_TRUE(Has(sent, "stencil compare mask both 15"));
    EXPECT_TRUE(Has(sent, "stencil ops both Keep Replace Keep LessOrEqual"));
    // Without ReplaceOp the test value is; a stencil clear writes nothing.
    Regs()[DbStencilControl] = 0;
    // Bit 1 asks for a stencil clear. The write mask must come out as 0 although the register
    // above still holds 0xF0.
    Regs()[DbRenderControl] = 2;
    sent = State("stencil");
    EXPECT_TRUE(Has(sent, "stencil reference both 17"));
    EXPECT_TRUE(Has(sent, "stencil write mask both 0"));
    // A back face of its own.
    Regs()[DbRenderControl] = 0;
    // Bit 7 gives the back face its own state, and bits 20 and up hold its compare function, where
    // 7 is Always.
    Regs()[DbDepthControl] = 1u | (3u << 8) | (1u << 7) | (7u << 20);
    Regs()[DbStencilControl] = 4u << 16;  // back ZPASS = ReplaceOp
    // The back reference becomes the op value 0x33 = 51, not the test value 1, because the back
    // face replaces on pass. The front face no longer does, so it uses its test value, 17.
    Regs()[DbStencilRefMaskBf] = 0x33u << 24 | 0x01u;
    sent = State("stencil");
    EXPECT_TRUE(Has(sent, "stencil reference front 17"));
    EXPECT_TRUE(Has(sent, "stencil reference back 51"));
    EXPECT_TRUE(Has(sent, "stencil ops back Keep Replace Keep Always"));
}

TEST_F(RasterizerCase, DepthStateNeedsAValidSurface) {
    Regs()[DbDepthControl] = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);  // Z, write, bounds, LESS
    SetF(DbDepthBoundsMin, 0.25f);
    SetF(DbDepthBoundsMax, 0.5f);
    // Everything is enabled in the control register, but without a depth format and address the
    // test and the write must stay off. The prefix also picks up the bias switch.
    EXPECT_EQ(State("depth"), (Lines{"depth test false", "depth write false", "depth bias false"}));
    Regs()[DbZReadBase] = 0x2000;
    Regs()[DbZInfo] = 3;
    Lines sent = State("");
    EXPECT_TRUE(Has(sent, "depth test true"));
    EXPECT_TRUE(Has(sent, "depth write true"));
    EXPECT_TRUE(Has(sent, "compare Less"));
    EXPECT_TRUE(Has(sent, "bounds 0.25 0.5"));
    // A depth clear writes nothing else.
    Regs()[DbRenderControl] = 1;
    // Bit 0 of the render control is the depth clear; the write goes off although the control
    // register still enables it.
    EXPECT_TRUE(Has(State("depth write"), "depth write false"));
    // Polygon offset: the front pair, the slope in sixteenths.
    Regs()[PaSuScModeCntl] = 1u << 11;
    SetF(PaSuPolyOffsetFrontScale, 32.0f);
    SetF(PaSuPolyOffsetFrontOffset, 3.0f);
    SetF(PaSuPolyOffsetClamp, 0.5f);
    // The line lists constant, clamp and slope: the offset 3, the clamp 0.5 and the scale 32 / 16
    // = 2.
    EXPECT_TRUE(Has(State("bias"), "bias 3 0.5 2"));
}

TEST_F(RasterizerCase, LavapipeGetsNoDepthBoundsAndItsWriteMasks) {
    ASSERT_FALSE(instance->Reported().features.depthBounds) << "lavapipe has no depth bounds";
    Regs()[DbDepthControl] = 1u << 3;
    SetF(DbDepthBoundsMin, 0.25f);
    SetF(DbDepthBoundsMax, 0.5f);
    // Called directly and not through `State`, which would mark every item dirty again and commit
    // with all capabilities present. The bits read below must be the ones left by the rasterizer's
    // own commit.
    rasterizer->UpdateDynamicState(nullptr, false);
    DynamicState& state = scheduler->GetDynamicState();
    // Consumed unsent; with the dynamic colour write mask the masks went out.
    EXPECT_FALSE(state.IsDirty(DynamicState::DepthBoundsTestEnabled));
    EXPECT_FALSE(state.IsDirty(DynamicState::DepthBounds));
    EXPECT_FALSE(state.IsDirty(DynamicState::ColorWriteMasks));
    // No dynamic feedback loop on lavapipe: the item waits.
    EXPECT_EQ(state.IsDirty(DynamicState::FeedbackLoopEnabled),
              !instance->Flags().attachment_feedback_loop);
    Complete();
}

TEST_F(RasterizerCase, PrimitiveRestartAndRasterizationState) {
    Regs()[VgtPrimitiveType] = 6;  // triangle strip
    Regs()[VgtMultiPrimIbResetEn] = 1;
    Regs()[VgtMultiPrimIbResetIndx] = 0xFFFF;
    Regs()[PaSuScModeCntl] = 2u | 4u;  // cull back, clockwise
    Regs()[PaClClipCntl] = 1u << 22;
    // The register holds half the line width in sixteenths of a pixel: 16 is a half width of 1, so
    // a width of 2.
    Regs()[PaSuLineCntl] = 16;
    // Drawn as indexed, because the reset index matters for such draws alone. 0xFFFF is all ones
    // for 16-bit indices, so restart can stay on.
    Lines sent = State("", true);
    EXPECT_TRUE(Has(sent, "restart true"));
    EXPECT_TRUE(Has(sent, "discard true"));
    EXPECT_TRUE(Has(sent, "cull 2"));
    EXPECT_TRUE(Has(sent, "front Clockwise"));
    EXPECT_TRUE(Has(sent, "line 2"));
    // Vulkan restarts only at the all-ones index: restart goes off.
    Regs()[VgtMultiPrimIbResetIndx] = 0x1234;
    EXPECT_TRUE(Has(State("restart", true), "restart false"));
    // A draw without indices has no index to compare, so the same unsupported reset index leaves
    // restart on.
    EXPECT_TRUE(Has(State("restart", false), "restart true"));
    // Points are never culled.
    Regs()[VgtPrimitiveType] = 1;
    // The mode register still asks for back-face culling; the primitive type overrides it.
    EXPECT_TRUE(Has(State("cull"), "cull 0"));
}

TEST_F(RasterizerCase, BlendConstants) {
    SetF(CbBlendRed, 0.25f);
    // The four constants are consecutive registers, red first, so +3 is alpha. Green and blue keep
    // their default of 0.
    SetF(CbBlendRed + 3, 1.0f);
    EXPECT_EQ(State("blend"), (Lines{"blend 0.25 0 0 1"}));
}

TEST_F(RasterizerCase, MarkersOffRecordNothing) {
    ASSERT_EQ(std::getenv("QM_VK_MARKERS"), nullptr);
    EXPECT_FALSE(rasterizer->HostMarkersEnabled());
    // The counter is static and may already have moved in earlier tests, so it is compared with
    // its value before the calls and not with 0.
    const u64 before = Scheduler::direct_recordings.load();
    rasterizer->ScopeMarkerBegin("scope", true);
    rasterizer->ScopedMarkerInsert("insert", false);
    rasterizer->ScopedMarkerInsertColor("colour", 0xFF00FF00u, true);
    rasterizer->ScopeMarkerEnd(true);
    EXPECT_EQ(Scheduler::direct_recordings.load(), before);
}

// The draw filters.

TEST_F(RasterizerCase, FiltersPassOrdinaryDrawsOnly) {
    struct Case {
        u32 mode;
        u32 prim;
        u32 override_bits;
        u32 z_write;
        u32 stencil_write;
        bool passes;
    };
    // A copy needs both the dirty and the valid bit. The last row sets the dirty bit alone and
    // stays an ordinary draw in spite of its different write base.
    constexpr u32 kZ = ForceZDirty | ForceZValid;
    constexpr u32 kS = ForceStencilDirty | ForceStencilValid;
    const std::vector<Case> cases{
        {1, 4, 0, 0, 0, true},
        {5, 0, 0, 0, 0, false},           // FMask decompression
        {4, 4, 0, 0, 0, true},
        {0, 0, 0, 0, 0, false},           // primitive type none
        {0, 4, kZ, 0x100, 0, true},       // write base equals read base: no copy
        {0, 4, kZ, 0x200, 0, false},      // depth copy
        {1, 4, kZ, 0x200, 0, true},       // colour output on: an ordinary draw
        {0, 4, kS, 0, 0x400, false},      // stencil copy only
        {0, 4, ForceZDirty, 0x200, 0, true},
    };
    // The read bases stay fixed while the rows vary the write bases. A depth write base of 0x100
    // equals the read base and means no copy; 0x200 differs and means one.
    Regs()[DbZReadBase] = 0x100;
    Regs()[DbZInfo] = 3;
    Regs()[DbStencilReadBase] = 0x300;
    Regs()[DbStencilInfo] = 1;
    for (const Case& c : cases) {
        Regs()[CbColorControl] = c.mode << 4;
        Regs()[VgtPrimitiveType] = c.prim;
        Regs()[DbRenderOverride] = c.override_bits;
        Regs()[DbZWriteBase] = c.z_write;
        Regs()[DbStencilWriteBase] = c.stencil_write;
        EXPECT_EQ(rasterizer->FilterDrawPasses(), c.passes) << c.mode << " " << c.override_bits;
        if (c.override_bits == 0) {  // no surface copy (no depth images) to make
            EXPECT_EQ(rasterizer->FilterDraw(), c.passes) << c.mode;
        }
    }
    Complete();
}

TEST_F(RasterizerCase, FastClearEliminationFollowsTheCmask) {
    constexpr u64 kTarget = 0x100000;
    constexpr u64 kCmask = 0x200000;
    ColorTarget(0, kTarget);
    Regs()[AmdGpu::Reg::CbColor0Base + 4] |= 1u << 13;  // fast clear
    // The CMASK address is in units of 256 bytes like the colour address. It is also the key under
    // which the cache keeps the clear bits.
    Regs()[AmdGpu::Reg::CbColor0Base + 7] = static_cast<u32>((base + kCmask) >> 8);
    Regs()[AmdGpu::Reg::CbColor0Base + 11] = 0x80FF4020u;  // CLEAR_WORD0
    Regs()[CbColorControl] = 2u << 4;
    Regs()[VgtPrimitiveType] = 4;
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();

    // Without the fast-clear bit nothing is looked at.
    Regs()[AmdGpu::Reg::CbColor0Base + 4] &= ~(1u << 13);
    // FilterDraw returns false either way, since an elimination is not an ordinary draw. Whether
    // the cache knows the CMASK address is what tells the two situations apart.
    EXPECT_FALSE(rasterizer->FilterDraw());
    EXPECT_FALSE(cache.HasMeta(base + kCmask));
    Regs()[AmdGpu::Reg::CbColor0Base + 4] |= 1u << 13;

    // The first one registers the CMASK entry.
    EXPECT_FALSE(rasterizer->FilterDraw());
    VideoCore::TextureCache::MetaDataInfo meta;
    ASSERT_TRUE(cache.HasMeta(base + kCmask, &meta));
    EXPECT_EQ(meta.clear_mask & 1, 0u);
    // A fill of the CMASK marks every slice cleared; the next one writes the
    // clear colour and takes the bit.
    ASSERT_TRUE(cache.SetMetaClearMask(base + kCmask, ~0u));
    // Changed after the entry was registered, so the pixels below prove that the colour is read
    // when the elimination runs. Its four bytes all differ, so swapped channels would show.
    Regs()[AmdGpu::Reg::CbColor0Base + 11] = 0xFF102030u;
    EXPECT_FALSE(rasterizer->FilterDraw());
    ASSERT_TRUE(cache.HasMeta(base + kCmask, &meta));
    // The target covers slice 0 alone, so just bit 0 is taken and the other 31 slices stay marked
    // as cleared.
    EXPECT_EQ(meta.clear_mask, ~1u);
    EXPECT_TRUE(AllPixels(ReadImage(ColorImage(0), vk::ImageAspectFlagBits::eColor),
                          0xFF102030u));
    // Repeated: the slice is no longer cleared; nothing is written.
    Regs()[AmdGpu::Reg::CbColor0Base + 11] = 0xFF000000u;
    EXPECT_FALSE(rasterizer->FilterDraw());
    // The clear word is now black, yet the old colour must still be there: a second write would
    // have replaced it.
    EXPECT_TRUE(AllPixels(ReadImage(ColorImage(0), vk::ImageAspectFlagBits::eColor),
                          0xFF102030u));
}

TEST_F(RasterizerCase, MetadataClearBitsOfSlices) {
    constexpr u64 kTarget = 0x100000;
    constexpr u64 kCmask = 0x300000;
    ColorTarget(0, kTarget);
    Regs()[AmdGpu::Reg::CbColor0Base + 4] |= 1u << 13;
    Regs()[AmdGpu::Reg::CbColor0Base + 7] = static_cast<u32>((base + kCmask) >> 8);
    Regs()[CbColorControl] = 2u << 4;
    EXPECT_FALSE(rasterizer->FilterDraw());  // registers the entry
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    ASSERT_TRUE(cache.SetMetaClearMask(base + kCmask, 1u << 2));
    // Bit 2 lies inside this range, but the range starts at slice 1, whose bit is clear. The call
    // must return false and leave bit 2 for the next call.
    EXPECT_FALSE(cache.ConsumeMetaClear(base + kCmask, 1, 5));  // slice 1 not cleared
    EXPECT_TRUE(cache.ConsumeMetaClear(base + kCmask, 2, 5));
    VideoCore::TextureCache::MetaDataInfo meta;
    ASSERT_TRUE(cache.HasMeta(base + kCmask, &meta));
    EXPECT_EQ(meta.clear_mask, 0u);
    // Slices from 32 on carry no bit.
    ASSERT_TRUE(cache.SetMetaClearMask(base + kCmask, ~0u));
    EXPECT_FALSE(cache.ConsumeMetaClear(base + kCmask, 32, 40));
    EXPECT_TRUE(cache.ConsumeMetaClear(base + kCmask, 30, 40));
    ASSERT_TRUE(cache.HasMeta(base + kCmask, &meta));
    // Of the range from 30 on, bits 30 and 31 exist and are taken: 0xFFFFFFFF becomes 0x3FFFFFFF.
    EXPECT_EQ(meta.clear_mask, 0x3FFFFFFFu);
    Complete();
}

TEST_F(RasterizerCase, ResolveFourSamplesIntoOne) {
    ColorTarget(0, 0x100000, 2);
    // The destination is a separate surface which this test does not clear, so green pixels in it
    // must come from the resolve.
    ColorTarget(1, 0x200000);
    VideoCore::Image& source = ColorImage(0);
    ASSERT_EQ(source.info.num_samples, 4u);
    runtime->ClearImage(source, VideoCore::SubresourceRange{},
                        vk::ClearValue{vk::ClearColorValue{0.0f, 1.0f, 0.0f, 1.0f}});
    // Mode 3 is the resolve, with target 0 as source and target 1 as destination. All four samples
    // hold the same green, so averaging them leaves exactly 0xFF00FF00.
    Regs()[CbColorControl] = 3u << 4;
    Regs()[VgtPrimitiveType] = 4;
    EXPECT_FALSE(rasterizer->FilterDraw());
    EXPECT_TRUE(AllPixels(ReadImage(ColorImage(1), vk::ImageAspectFlagBits::eColor),
                          0xFF00FF00u));
}

TEST_F(RasterizerCase, DepthStencilCopyOfLayersTwoToSeven) {
    constexpr u32 kDbDepthSize = 0xA016;
    constexpr u32 kDbDepthSlice = 0xA017;
    Regs()[DbZInfo] = 3;  // Z32Float
    Regs()[DbZReadBase] = static_cast<u32>((base + 0x400000) >> 8);
    Regs()[DbZWriteBase] = static_cast<u32>((base + 0x800000) >> 8);
    // Width and height are stored in units of 8 pixels minus one: (7 + 1) * 8 = 64.
    Regs()[kDbDepthSize] = 7u | (7u << 11);  // 64 x 64
    Regs()[kDbDepthSlice] = 64 * 64 / 64 - 1;
    // The view starts at layer 2 and ends at layer 7, in the field from bit 13. The image itself
    // still counts from layer 0, which is why eight layers are expected below.
    Regs()[DbDepthView] = 2u | (7u << 13);
    Regs()[DbRenderOverride] = ForceZDirty | ForceZValid;
    Regs()[CbColorControl] = 0;
    Regs()[VgtPrimitiveType] = 4;

    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    // Finds the cached image that the depth registers describe, at the read addresses or, with
    // `write_bases`, at the write addresses. The reference points into the cache, which owns the
    // image.
    const auto depth_image = [&](bool write_bases) -> VideoCore::Image& {
        const AmdGpu::DepthBuffer buffer = Regs().DepthTarget();
        VideoCore::TextureCache::ImageDesc desc;
        desc.info = VideoCore::ImageInfo(buffer, 8, 0, {}, write_bases);
        desc.view_info = VideoCore::ImageViewInfo(buffer, Regs().GetDepthView(),
                                                  Regs().GetDepthControl());
        desc.type = VideoCore::TextureCache::BindingType::DepthTarget;
        return cache.GetImage(cache.FindImage(desc, false));
    };
    VideoCore::Image& source = depth_image(false);
    ASSERT_EQ(source.info.layers, 8u);
    // The clears below are recorded straight into the command buffer, so the image has to be in
    // the transfer layout first, and the barrier must be flushed before they are recorded.
    runtime->Transit(source, vk::ImageLayout::eTransferDstOptimal,
                     vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite);
    runtime->FlushBarriers();
    // Each layer gets a depth of its own, 0 to 0.875 in steps that a float holds exactly. A copy
    // from the wrong layer is then visible, and the bits can be compared without tolerance.
    for (u32 layer = 0; layer < 8; ++layer) {
        scheduler->CommandBuffer().clearDepthStencilImage(
            source.GetImage(), vk::ImageLayout::eTransferDstOptimal,
            vk::ClearDepthStencilValue{0.125f * static_cast<float>(layer), 0},
            vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, layer, 1});
    }
    EXPECT_FALSE(rasterizer->FilterDraw());
    VideoCore::Image& target = depth_image(true);
    // If both descriptions led to the same image, the comparison below would pass without any
    // copy.
    ASSERT_NE(&target, &source);
    for (u32 layer = 2; layer < 8; ++layer) {
        const std::vector<u8> texels = ReadImage(target, vk::ImageAspectFlagBits::eDepth, layer);
        EXPECT_TRUE(AllPixels(texels, std::bit_cast<u32>(0.125f * static_cast<float>(layer))))
            << layer;
    }
}

TEST_F(RasterizerCase, MarkPassLabelsEachPassOnceForTheProfiler) {
    Shader::Info vs;
    Shader::Info ps;
    vs.pgm_hash = 0x11;
    ps.pgm_hash = 0x22;
    // The pixel stage is at index 0 and the vertex stage at index 3; the other stages are absent.
    const std::array<const Shader::Info*, 6> stages{&ps, nullptr, nullptr, &vs, nullptr, nullptr};
    RenderState state;
    state.width = 64;
    state.height = 32;
    state.num_color_attachments = 2;
    // Off without a profiler.
    rasterizer->MarkPass(stages, state);

    auto profiler = std::make_unique<GpuProfiler>(*instance, *scheduler);
    GpuProfiler::instance_ptr = profiler.get();
    rasterizer->MarkPass(stages, state);
    const u64 first = profiler->last_label;
    ASSERT_EQ(profiler->names.size(), 1u);
    // The attachments have no formats set, so each of the two shows as "-", as does the depth.
    EXPECT_EQ(profiler->names.at(first),
              "pass 64x32 [- - ] depth - vs 0000000000000011 ps 0000000000000022");
    rasterizer->MarkPass(stages, state);
    EXPECT_EQ(profiler->names.size(), 1u);
    EXPECT_EQ(profiler->last_label, first);
    state.height = 16;
    rasterizer->MarkPass(stages, state);
    EXPECT_EQ(profiler->names.size(), 2u);
    EXPECT_NE(profiler->last_label, first);
    // The global is a bare pointer to the local profiler, so it is cleared before the profiler is
    // destroyed at the end of the test.
    GpuProfiler::instance_ptr = nullptr;
    Complete();
}

/// Runs in a child with frame statistics on and QM_SKIP_EMPTY_DRAWS=0.
class OutputlessCase : public RasterizerCase {};

TEST_F(OutputlessCase, ReportedOncePerShaderPair) {
    Shader::Info vs;
    Shader::Info ps;
    vs.pgm_hash = 0x11;
    ps.pgm_hash = 0x22;
    std::array<const Shader::Info*, 6> stages{&ps, nullptr, nullptr, &vs, nullptr, nullptr};
    const char* stats = std::getenv("QM_FRAME_STATS");
    // The same test body runs in both processes. The parent takes this branch, starts the child
    // and returns; the child has the variable set to 1, goes past the branch and so does not start
    // another process.
    if (stats == nullptr || stats[0] != '1') {
        // Without frame statistics an outputless draw goes silently.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(rasterizer->SkipOutputlessDraw(stages, 0b1));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_FRAME_STATS", "1"}, {"QM_SKIP_EMPTY_DRAWS", "0"}};
        // On Linux this link names the running executable, so the child is the same test binary,
        // filtered down to this one test.
        const auto result = QmTest::RunProcess(
            {std::filesystem::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=OutputlessCase.ReportedOncePerShaderPair"},
            options);
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        const std::string line =
            "Empty draw (drawn): vs 0000000000000011 ps 0000000000000022, 6 indices x 1 "
            "instances, mrt_mask 0x1, color mode 1, cb0 unset mask 0xf, depth test 0 (valid 0), "
            "stencil 0 (valid 0)\n";
        // The child submits this pair twice, so the line is counted, not just searched for:
        // exactly one report per pair is allowed.
        size_t count = 0;
        for (size_t at = result.out.find(line); at != std::string::npos;
             at = result.out.find(line, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1u) << result.out;
        EXPECT_NE(result.out.find("Empty draw (drawn): vs 0000000000000033 ps 0000000000000000, "),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(result.out.find("vs 0000000000000044"), std::string::npos) << result.out;
        return;
    }
    Regs()[VgtNumIndices] = 6;
    // Reported as "x 1 instances" in the expected line: a count of 0 is shown as one instance.
    Regs()[VgtNumInstances] = 0;
    Regs()[CbColorControl] = 1u << 4;
    Regs()[CbTargetMask] = 0xF;
    EXPECT_FALSE(rasterizer->SkipOutputlessDraw(stages, 0b1));
    EXPECT_FALSE(rasterizer->SkipOutputlessDraw(stages, 0b1));
    // A new vertex hash with no pixel stage makes a second pair, which must get its own line, with
    // sixteen zeros for the pixel hash.
    vs.pgm_hash = 0x33;
    stages[0] = nullptr;
    EXPECT_FALSE(rasterizer->SkipOutputlessDraw(stages, 0));
    // A stage that writes memory has an output.
    Shader::Info writer;
    writer.pgm_hash = 0x44;
    writer.buffers.push_back(Shader::BufferResource{});
    writer.buffers.back().is_written = true;
    // With no target bound this draw would be reported as 0x44 if the written buffer did not
    // count. The parent checks that this hash does not occur in the output.
    stages[3] = &writer;
    EXPECT_FALSE(rasterizer->SkipOutputlessDraw(stages, 0));
}

// The pure decisions.

TEST(DrawFilterDecisions, OutputlessDraws) {
    // Eight colour slots and a ninth that is looked at whatever the mask is; all ones means that
    // nothing is bound.
    std::array<u32, 9> slots;
    slots.fill(~0u);
    EXPECT_FALSE(DrawFilters::HasBoundTarget(slots, 0b100));
    slots[1] = 7;  // below the mask's highest bit: counts though its bit is clear
    EXPECT_TRUE(DrawFilters::HasBoundTarget(slots, 0b100));
    // The highest bit of this mask is 0, so slot 0 alone is examined and the image in slot 1 is
    // not seen.
    EXPECT_FALSE(DrawFilters::HasBoundTarget(slots, 0b1));
    slots.fill(~0u);
    slots[8] = 3;
    EXPECT_TRUE(DrawFilters::HasBoundTarget(slots, 0));

    Shader::Info vs;
    Shader::Info ps;
    std::array<const Shader::Info*, 6> stages{&ps, nullptr, nullptr, &vs, nullptr, nullptr};
    EXPECT_FALSE(DrawFilters::WritesMemory(stages));
    // An image that is merely read is no output; the atomic flag set below makes it one.
    ps.images.push_back(Shader::ImageResource{});
    EXPECT_FALSE(DrawFilters::WritesMemory(stages));
    ps.images.back().is_atomic = true;
    EXPECT_TRUE(DrawFilters::WritesMemory(stages));
    ps.images.clear();
    vs.uses_dma = true;
    EXPECT_TRUE(DrawFilters::WritesMemory(stages));
}

TEST(DrawFilterDecisions, PassLabelsAndKeys) {
    DrawFilters::PassInfo pass;
    pass.width = 1280;
    pass.height = 720;
    pass.vs_hash = 0x1234;
    pass.ps_hash = 0xABCDEF;
    pass.num_colors = 3;
    pass.colors = {vk::Format::eR8G8B8A8Unorm, vk::Format::eUndefined,
                   vk::Format::eR16G16B16A16Sfloat};
    pass.has_color = {true, false, true};
    pass.has_depth = true;
    pass.depth = vk::Format::eD32Sfloat;
    EXPECT_EQ(DrawFilters::PassLabel(pass),
              "pass 1280x720 [R8G8B8A8Unorm - R16G16B16A16Sfloat ] depth D32Sfloat vs "
              "0000000000001234 ps 0000000000abcdef");
    const std::array<u64, 14> words = DrawFilters::PassKeyWords(pass);
    // Width in the low half and height in the high half, so 1280 x 720 and 720 x 1280 give
    // different words.
    EXPECT_EQ(words[0], 1280u | (720ull << 32));
    EXPECT_EQ(words[3], static_cast<u64>(vk::Format::eD32Sfloat));
    // Colour formats are stored plus one, which leaves 0 to mean no attachment. Word 5 is the
    // unbound second target and word 7 lies past the three in use, so both are 0.
    EXPECT_EQ(words[4], static_cast<u64>(vk::Format::eR8G8B8A8Unorm) + 1);
    EXPECT_EQ(words[5], 0u);
    EXPECT_EQ(words[7], 0u);
    const u64 key = DrawFilters::PassKey(pass);
    pass.colors[2] = vk::Format::eR8G8B8A8Srgb;
    EXPECT_NE(DrawFilters::PassKey(pass), key);
    // A value outside the format enumeration still has to give a printable name, with its number
    // in hex.
    EXPECT_EQ(DrawFilters::FormatName(static_cast<vk::Format>(0x7FFF0001)),
              "invalid ( 7fff0001 )");
    pass.has_depth = false;
    // The format arrays are still filled; the count and the depth flag alone must empty the label.
    pass.num_colors = 0;
    EXPECT_EQ(DrawFilters::PassLabel(pass),
              "pass 1280x720 [] depth - vs 0000000000001234 ps 0000000000abcdef");
}

TEST(DynamicStateValidation, TheDeviceTestsRunCleanUnderTheValidationLayer) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // 18 is the number of RasterizerCase tests above; keep it in step when one is added or
    // removed. The filter leaves out OutputlessCase, which starts a child process of its own.
    DeviceTest::ExpectCleanValidationRun("RasterizerCase.*", 18);
}

} // namespace
