// Graphics pipelines on the test device, off screen: rectangle and quad lists
// drawn through the auxiliary tessellation stages (coverage and the inferred
// fourth corner's attribute), the discard-only fragment stage removing the
// fragments of negative clip distances, the MIN and MAX blend rewrites and
// the colour write masks, on the device as created and on one created without
// extended dynamic state 3 and vertex-input dynamic state (QM_VK_NO_EDS3,
// QM_VK_NO_VERTEX_INPUT_DYNAMIC), where the pipelines carry those states as
// static state; the blend table; the key's vertex formats; stage set-up from the
// registers (output groups, stage-enable combinations and their lines, the
// required subgroup size per stage); programs with a buffer (permutations by
// stride, motion candidates and the motion-select log with
// QM_MOTION_SELECT_LOG=1, previews); background builds (QM_ASYNC_PIPELINES=1
// for this program) skipping the draw and then serving it; the sample counts
// and vertex formats of the key; draws that the guest's registers and
// programs make impossible, skipped with their line; previews whose reads
// reach a page without access. The stage programs of the draws are GLSL; the
// guest programs come from programs.s.

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "host_shaders/pipeline_attr_frag.h"
#include "host_shaders/pipeline_corners_vert.h"
#include "provider/env_guard.h"
#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/pipelines/pipeline_test_support.h"
#include "runtime/fault/fault.h"
#include "shader_recompiler/motion_vectors.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "support/test_time.h"

namespace {

using namespace Vulkan;
using Shader::SwStage;

constexpr u32 kRectList = 0x11;
constexpr u32 kQuadList = 0x13;
constexpr u32 kTriangleList = 4;
constexpr u32 kSize = 16;

/// The vertex program's push data: corners in pixels.
struct CornerPush {
    std::array<std::array<float, 4>, 4> corners{};
    u32 indexed = 0;
    float alpha = 1.0f;
};

CornerPush Corners(std::initializer_list<std::array<float, 2>> points, bool indexed = false) {
    CornerPush push;
    size_t i = 0;
    for (const auto& p : points) {
        push.corners[i++] = {p[0], p[1], 0.0f, 1.0f};
    }
    push.indexed = indexed ? 1 : 0;
    return push;
}

/// A key for one 8-bit RGBA colour target (or none) and an optional
/// 32-bit float depth target, DirectX clip space, depth clip on, the
/// logic operation copy.
GraphicsPipelineKey DrawKey(u32 primitive, bool colour, bool depth) {
    GraphicsPipelineKey key;
    key.Clear();
    key.raster_state = primitive | 2u << 5 | 1u << 7 | 1u << 9;
    key.num_samples = 1;
    key.depth_samples = 1;
    key.logic_op = 0xCC;  // copy
    if (colour) {
        key.num_color_attachments = 1;
        key.mrt_mask = 1;
        key.color_buffers[0].word0 = 10;  // 8_8_8_8 unorm
        key.color_buffers[0].comp_mapping = 0x07060504;
        key.write_masks[0] = 0xF;
        key.cb_shader_mask = 0xF;
        key.color_samples[0] = 1;
    }
    if (depth) {
        key.depth_state = 3;  // 32-bit float Z
    }
    return key;
}

class GraphicsPipelineDevice : public DeviceTest::DeviceFixture,
                               public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        {
            // The switches are read while the device is made.
            ProviderTest::EnvGuard env;
            if (!GetParam()) {
                env.set("QM_VK_NO_EDS3", "1");
                env.set("QM_VK_NO_VERTEX_INPUT_DYNAMIC", "1");
            }
            DeviceFixture::SetUp();
        }
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!GetParam()) {
            ASSERT_FALSE(instance->Flags().extended_dynamic_state3);
            ASSERT_FALSE(instance->Flags().vertex_input_dynamic_state);
        }
        const auto& features = instance->Reported().features;
        if (!features.tessellationShader) {
            GTEST_SKIP() << "the device has no tessellation stages";
        }
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        scheduler = std::make_unique<Scheduler>(*instance, false);
        cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), 12);
        runner = std::make_unique<ComputeTest::ComputeRunner>(*instance);
        vertex = CompileSPV(PIPELINE_CORNERS_VERT, device);
        fragment = CompileSPV(PIPELINE_ATTR_FRAG, device);
        colour = std::make_unique<ComputeTest::DeviceImage>(
            *instance, *runner,
            ComputeTest::ImageShape{vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, 4,
                                    {kSize, kSize, 1}, 1, 1, vk::SampleCountFlagBits::e1,
                                    vk::ImageUsageFlagBits::eColorAttachment});
        depth_image = std::make_unique<ComputeTest::DeviceImage>(
            *instance, *runner,
            ComputeTest::ImageShape{vk::ImageType::e2D, vk::Format::eD32Sfloat, 4,
                                    {kSize, kSize, 1}, 1, 1, vk::SampleCountFlagBits::e1,
                                    vk::ImageUsageFlagBits::eDepthStencilAttachment});
    }

    void TearDown() override {
        if (device) {
            (void)device.waitIdle();
            device.destroyShaderModule(vertex);
            device.destroyShaderModule(fragment);
        }
        colour.reset();
        depth_image.reset();
        runner.reset();
        cache.reset();
        scheduler.reset();
        liverpool.reset();
        DeviceFixture::TearDown();
    }

    /// A pipeline of the key with the GLSL vertex stage, the attribute
    /// fragment stage when `with_fragment`, and the runtime infos given.
    std::unique_ptr<GraphicsPipeline> Make(const GraphicsPipelineKey& key, bool with_fragment,
                                           std::array<Shader::RuntimeInfo, 6> runtime_infos = {},
                                           bool from_cache = false,
                                           GraphicsPipeline::SerializationSupport* filled = nullptr) {
        std::array<const Shader::Info*, 6> infos{};
        std::array<vk::ShaderModule, 6> modules{};
        modules[static_cast<size_t>(SwStage::Vertex)] = vertex;
        if (with_fragment) {
            modules[static_cast<size_t>(SwStage::Fragment)] = fragment;
            // The fragment stage reads parameter 0.
            auto& fs = runtime_infos[static_cast<size_t>(SwStage::Fragment)].hw_info.fs_info;
            fs.num_inputs = 1;
            fs.inputs[0] = {0, 0, 0, 0};
        }
        GraphicsPipeline::SerializationSupport own;
        GraphicsPipeline::SerializationSupport& sdata = filled != nullptr ? *filled : own;
        return std::make_unique<GraphicsPipeline>(
            *instance, *scheduler, cache->GetDescriptorHeap(), cache->GetProfile(), key,
            cache->DriverCache(), infos, runtime_infos, std::nullopt, modules, sdata, from_cache, false);
    }

    /// Draws `count` vertices into the cleared targets the key has.
    void Render(const GraphicsPipeline& pipeline, const CornerPush& push, u32 count,
                vk::ClearColorValue clear = {}) {
        const GraphicsPipelineKey& key = pipeline.GetKey();
        const bool has_colour = key.num_color_attachments != 0;
        const bool has_depth = key.ZFormat() != 0;
        const vk::ImageView colour_view = has_colour ? colour->View(vk::ImageViewType::e2D) : vk::ImageView{};
        const vk::ImageView depth_view = has_depth ? depth_image->View(vk::ImageViewType::e2D) : vk::ImageView{};
        const DeviceFlags flags = instance->Flags();
        runner->Submit([&](vk::CommandBuffer cmd) {
            const vk::MemoryBarrier before{vk::AccessFlagBits::eMemoryWrite,
                                           vk::AccessFlagBits::eMemoryRead | vk::AccessFlagBits::eMemoryWrite};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                                vk::PipelineStageFlagBits::eAllCommands, {}, before, {}, {});
            const vk::RenderingAttachmentInfo colour_attachment{
                colour_view, vk::ImageLayout::eGeneral, vk::ResolveModeFlagBits::eNone, {},
                vk::ImageLayout::eUndefined, vk::AttachmentLoadOp::eClear,
                vk::AttachmentStoreOp::eStore, vk::ClearValue{clear}};
            const vk::RenderingAttachmentInfo depth_attachment{
                depth_view, vk::ImageLayout::eGeneral, vk::ResolveModeFlagBits::eNone, {},
                vk::ImageLayout::eUndefined, vk::AttachmentLoadOp::eClear,
                vk::AttachmentStoreOp::eStore, vk::ClearValue{vk::ClearDepthStencilValue{1.0f, 0}}};
            const vk::Rect2D area{{0, 0}, {kSize, kSize}};
            vk::RenderingInfo rendering{{}, area, 1, 0};
            if (has_colour) {
                rendering.setColorAttachments(colour_attachment);
            }
            if (has_depth) {
                rendering.pDepthAttachment = &depth_attachment;
            }
            cmd.beginRendering(rendering);
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.Handle());
            const vk::Viewport viewport{0.0f, 0.0f, float{kSize}, float{kSize}, 0.0f, 1.0f};
            cmd.setViewportWithCount(viewport);
            cmd.setScissorWithCount(area);
            cmd.setBlendConstants(std::array<float, 4>{0, 0, 0, 0}.data());
            cmd.setDepthTestEnable(has_depth);
            cmd.setDepthWriteEnable(has_depth);
            cmd.setDepthCompareOp(vk::CompareOp::eAlways);
            cmd.setDepthBiasEnable(false);
            cmd.setDepthBias(0.0f, 0.0f, 0.0f);
            cmd.setStencilTestEnable(false);
            cmd.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, 0);
            cmd.setStencilCompareMask(vk::StencilFaceFlagBits::eFrontAndBack, 0xFF);
            cmd.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, 0xFF);
            cmd.setStencilOp(vk::StencilFaceFlagBits::eFrontAndBack, vk::StencilOp::eKeep,
                             vk::StencilOp::eKeep, vk::StencilOp::eKeep, vk::CompareOp::eAlways);
            cmd.setCullMode(vk::CullModeFlagBits::eNone);
            cmd.setFrontFace(vk::FrontFace::eCounterClockwise);
            cmd.setRasterizerDiscardEnable(false);
            cmd.setLineWidth(1.0f);
            cmd.setPrimitiveRestartEnable(false);
            if (flags.extended_dynamic_state3 &&
                instance->Reported().dynamic_state3.extendedDynamicState3ColorWriteMask) {
                // Set whenever the pipeline has it dynamic, with or without
                // targets, from the key as the rasterizer sets it from the
                // registers.
                const vk::ColorComponentFlags mask{key.write_masks[0]};
                cmd.setColorWriteMaskEXT(0, mask);
            }
            if (flags.vertex_input_dynamic_state) {
                cmd.setVertexInputEXT({}, {});
            }
            cmd.pushConstants(pipeline.GetLayout(), vk::ShaderStageFlagBits::eAllGraphics, 0,
                              sizeof(push), &push);
            cmd.draw(count, 1, 0, 0);
            cmd.endRendering();
            const vk::MemoryBarrier after{vk::AccessFlagBits::eMemoryWrite,
                                          vk::AccessFlagBits::eMemoryRead | vk::AccessFlagBits::eHostRead};
            cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                                vk::PipelineStageFlagBits::eAllCommands | vk::PipelineStageFlagBits::eHost,
                                {}, after, {}, {});
        });
    }

    /// The pixels of the colour target, RGBA.
    std::vector<std::array<u8, 4>> ColourPixels() {
        const std::vector<u8> bytes = colour->Download(0, 0);
        std::vector<std::array<u8, 4>> pixels(kSize * kSize);
        std::memcpy(pixels.data(), bytes.data(), bytes.size());
        return pixels;
    }

    static std::string Dump(const std::vector<std::array<u8, 4>>& pixels) {
        std::string text = "\n";
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                const auto& p = pixels[y * kSize + x];
                text += fmt::format("{:02x}{:02x}{:02x}{:02x} ", p[0], p[1], p[2], p[3]);
            }
            text += "\n";
        }
        return text;
    }

    std::vector<float> DepthPixels() {
        const std::vector<u8> bytes = depth_image->Download(0, 0);
        std::vector<float> depths(kSize * kSize);
        std::memcpy(depths.data(), bytes.data(), bytes.size());
        return depths;
    }

    /// Every pixel of [x0, x1) x [y0, y1) holds the attribute at its centre
    /// (position over 16, within 2 of 255) and every other pixel is clear.
    void ExpectRectangle(u32 x0, u32 y0, u32 x1, u32 y1, const std::string& what) {
        const auto pixels = ColourPixels();
        u32 wrong = 0;
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                const auto& p = pixels[y * kSize + x];
                const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                if (!inside) {
                    wrong += p[3] != 0;
                    continue;
                }
                const auto near = [](u8 value, float expected) {
                    return std::abs(static_cast<float>(value) - expected * 255.0f) <= 2.0f;
                };
                wrong += !near(p[0], (x + 0.5f) / kSize) || !near(p[1], (y + 0.5f) / kSize) ||
                         p[3] != 255;
            }
        }
        EXPECT_EQ(wrong, 0u) << what << Dump(pixels);
    }

    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<PipelineCache> cache;
    std::unique_ptr<ComputeTest::ComputeRunner> runner;
    std::unique_ptr<ComputeTest::DeviceImage> colour;
    std::unique_ptr<ComputeTest::DeviceImage> depth_image;
    vk::ShaderModule vertex;
    vk::ShaderModule fragment;
};

TEST_P(GraphicsPipelineDevice, RectangleListsCoverTheRectangleWhicheverCornerIsTheRightAngle) {
    const auto pipeline = Make(DrawKey(kRectList, true, false), true);
    ASSERT_TRUE(pipeline->Handle());
    // The rectangle [2, 10) x [4, 12) given by three corners; the right
    // angle at vertex 0, 1 or 2, in either winding.
    const struct {
        const char* name;
        CornerPush push;
    } cases[] = {
        {"corner first", Corners({{2, 4}, {10, 4}, {2, 12}})},
        {"corner second", Corners({{10, 4}, {2, 4}, {2, 12}})},
        {"corner last", Corners({{10, 4}, {2, 12}, {2, 4}})},
        {"other winding", Corners({{2, 12}, {10, 12}, {10, 4}})},
    };
    for (const auto& c : cases) {
        Render(*pipeline, c.push, 3);
        ExpectRectangle(2, 4, 10, 12, c.name);
    }
}

TEST_P(GraphicsPipelineDevice, QuadListsCoverTheQuad) {
    const auto pipeline = Make(DrawKey(kQuadList, true, false), true);
    ASSERT_TRUE(pipeline->Handle());
    // A, B, C, D around the quad [4, 14) x [2, 8); the control points are
    // B, C, A, D, whose diagonals are the quad's.
    Render(*pipeline, Corners({{4, 2}, {14, 2}, {14, 8}, {4, 8}}), 4);
    ExpectRectangle(4, 2, 14, 8, "quad");
    // The other winding, starting at another corner.
    Render(*pipeline, Corners({{0, 16}, {16, 16}, {16, 0}, {0, 0}}), 4);
    ExpectRectangle(0, 0, 16, 16, "whole target");
}

TEST_P(GraphicsPipelineDevice, DiscardOnlyFragmentStageRemovesNegativeClipDistances) {
    // A driver whose clip distances are emulated: without a fragment program
    // the vertex stage's clip-distance outputs ask for the discard-only stage.
    Shader::Profile emulating = cache->GetProfile();
    emulating.needs_clip_distance_emulation = 1;
    cache->OverrideProfile(emulating);
    std::array<Shader::RuntimeInfo, 6> runtime{};
    // Export vector 1 carries clip distance 0 (negative left of x = 8).
    auto& vs = runtime[static_cast<size_t>(SwStage::Vertex)].hw_info.vs_info;
    vs.num_outputs = 2;
    vs.outputs[1] = {Shader::Output::ClipDist0, Shader::Output::None, Shader::Output::None,
                     Shader::Output::None};
    // Built fresh, and rebuilt from a cache record, whose support data has
    // no discard-only program: both remove the negative side.
    for (const bool from_cache : {false, true}) {
        SCOPED_TRACE(from_cache ? "rebuilt from its record" : "built fresh");
        const auto pipeline = Make(DrawKey(kTriangleList, false, true), false, runtime, from_cache);
        ASSERT_TRUE(pipeline->Handle());
        Render(*pipeline, Corners({{0, 0}, {16, 0}, {16, 16}, {0, 16}}, true), 6);
        const std::vector<float> depths = DepthPixels();
        u32 wrong = 0;
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                wrong += depths[y * kSize + x] != (x < 8 ? 1.0f : 0.5f);
            }
        }
        EXPECT_EQ(wrong, 0u);
    }

    // Without the flag there is no fragment stage at all: everything is drawn.
    const auto plain = Make(DrawKey(kTriangleList, false, true), false);
    ASSERT_TRUE(plain->Handle());
    Render(*plain, Corners({{0, 0}, {16, 0}, {16, 16}, {0, 16}}, true), 6);
    for (const float d : DepthPixels()) {
        EXPECT_EQ(d, 0.5f);
    }
}

// A pipeline without a fragment program reads nothing of the fragment
// record it is handed, however much an earlier draw left in it (sample-rate
// inputs, a discard request, interpolated inputs): no sample shading, no
// discard-only stage, and helper stages that pass what an empty record
// gives. The depth-only draw covers the whole target.
TEST_P(GraphicsPipelineDevice, WithoutAFragmentProgramTheFragmentRecordIsNotRead) {
    Shader::Profile emulating = cache->GetProfile();
    emulating.needs_clip_distance_emulation = 1;
    cache->OverrideProfile(emulating);
    std::array<Shader::RuntimeInfo, 6> stale{};
    auto& fs = stale[static_cast<size_t>(SwStage::Fragment)];
    fs = Shader::RuntimeInfo{SwStage::Fragment, Shader::HwStage::Fs};
    fs.hw_info.fs_info.input_enable = 0x11;  // perspective and linear sample
    fs.hw_info.fs_info.input_addr = 0x11;
    fs.hw_info.fs_info.clip_plane_discard = 1;
    fs.hw_info.fs_info.num_inputs = 3;
    fs.hw_info.fs_info.inputs[0] = {0, 0, 0, 0};
    fs.hw_info.fs_info.inputs[1] = {1, 0, 1, 0};
    fs.hw_info.fs_info.inputs[2] = {2, 1, 0, 3};
    fs.hw_info.fs_info.num_samples = 4;
    const struct {
        const char* what;
        u32 primitive;
        u32 vertices;
        CornerPush push;
    } cases[] = {
        {"triangle list", kTriangleList, 6, Corners({{0, 0}, {16, 0}, {16, 16}, {0, 16}}, true)},
        {"rectangle list", kRectList, 3, Corners({{0, 0}, {16, 0}, {0, 16}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const GraphicsPipelineKey key = DrawKey(c.primitive, false, true);
        GraphicsPipeline::SerializationSupport clean;
        GraphicsPipeline::SerializationSupport inherited;
        const auto reference = Make(key, false, {}, false, &clean);
        const auto pipeline = Make(key, false, stale, false, &inherited);
        ASSERT_TRUE(reference->Handle());
        ASSERT_TRUE(pipeline->Handle());
        EXPECT_FALSE(inherited.multisample_state.sampleShadingEnable);
        EXPECT_EQ(inherited.multisample_state.rasterizationSamples, vk::SampleCountFlagBits::e1);
        EXPECT_TRUE(inherited.discard_fragment_spirv.empty());
        EXPECT_EQ(inherited.tess_control_spirv, clean.tess_control_spirv);
        EXPECT_EQ(inherited.tess_eval_spirv, clean.tess_eval_spirv);
        EXPECT_EQ(c.primitive == kRectList, !inherited.tess_control_spirv.empty());
        Render(*pipeline, c.push, c.vertices);
        u32 wrong = 0;
        for (const float d : DepthPixels()) {
            wrong += d != 0.5f;
        }
        EXPECT_EQ(wrong, 0u) << "pixels not drawn at depth 0.5";
    }
}

TEST_P(GraphicsPipelineDevice, AlphaMinAndMaxWithOneAndZeroBlendAsTheConsoleDoes) {
    // Colour ADD (ONE, ZERO); separate alpha MAX (ONE, ZERO): the console
    // takes max(src, 0) = src, not max(src, dst).
    GraphicsPipelineKey key = DrawKey(kTriangleList, true, false);
    key.blend_controls[0] = 1u << 30 | 1u << 29 | 1u << 0 | 1u << 16 | 3u << 21;
    const auto max_pipeline = Make(key, true);
    // Separate alpha MIN (ZERO, ONE): min(0, dst) = 0.
    key.blend_controls[0] = 1u << 30 | 1u << 29 | 1u << 0 | 2u << 21 | 1u << 24;
    const auto min_pipeline = Make(key, true);
    ASSERT_TRUE(max_pipeline->Handle());
    ASSERT_TRUE(min_pipeline->Handle());
    CornerPush push = Corners({{0, 0}, {16, 0}, {16, 16}, {0, 16}}, true);
    push.alpha = 0.25f;
    const vk::ClearColorValue clear{std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.75f}};
    Render(*max_pipeline, push, 6, clear);
    EXPECT_EQ(ColourPixels()[5 * kSize + 5][3], 64);
    Render(*min_pipeline, push, 6, clear);
    EXPECT_EQ(ColourPixels()[5 * kSize + 5][3], 0);
}

TEST_P(GraphicsPipelineDevice, ColourWriteMasksKeepTheMaskedComponents) {
    // Drawn over a white target: (88, 88, 0, 64) at pixel (5, 5) where written.
    const struct {
        u32 mask;
        std::array<u8, 4> expected;
    } cases[] = {
        {0xF, {88, 88, 0, 64}},
        {0x5, {88, 255, 0, 255}},
        {0xA, {255, 88, 255, 64}},
        {0x8, {255, 255, 255, 64}},
        {0x0, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("write mask {:#x}", c.mask));
        GraphicsPipelineKey key = DrawKey(kTriangleList, true, false);
        key.write_masks[0] = c.mask;
        const auto pipeline = Make(key, true);
        ASSERT_TRUE(pipeline->Handle());
        CornerPush push = Corners({{0, 0}, {16, 0}, {16, 16}, {0, 16}}, true);
        push.alpha = 0.25f;
        Render(*pipeline, push, 6, vk::ClearColorValue{std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}});
        EXPECT_EQ(ColourPixels()[5 * kSize + 5], c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(DynamicState, GraphicsPipelineDevice, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string{param.param ? "AsCreated" : "WithoutEds3AndVertexInput"};
                         });

TEST(GraphicsPipelineValidation, DrawsShowNoValidationMessage) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    DeviceTest::ExpectCleanValidationRun("DynamicState/GraphicsPipelineDevice.*:ProgramsWithBuffers.*", 15);
}

// --- Blend states ----------------------------------------------------------

using BF = vk::BlendFactor;
using BO = vk::BlendOp;

struct BlendCase {
    const char* name;
    u32 control;
    bool squared;
    u32 shader_mask;
    BF src, dst;
    BO op;
    BF alpha_src, alpha_dst;
    BO alpha_op;
};

constexpr u32 Blend(u32 src, u32 func, u32 dst) {
    return 1u << 30 | src | func << 5 | dst << 8;
}
constexpr u32 Alpha(u32 src, u32 func, u32 dst) {
    return 1u << 29 | src << 16 | func << 21 | dst << 24;
}

TEST(GraphicsPipelineBlend, MinMaxRewritesSquaredOutputsAndDroppedAlpha) {
    // Factors: 0 zero, 1 one, 4 src alpha, 5 one minus src alpha; functions:
    // 0 add, 2 min, 3 max.
    const BlendCase cases[] = {
        {"alpha max one zero", Blend(1, 0, 0) | Alpha(1, 3, 0), false, 0xF, BF::eOne, BF::eZero,
         BO::eAdd, BF::eOne, BF::eZero, BO::eAdd},
        {"alpha min zero one", Blend(1, 0, 0) | Alpha(0, 2, 1), false, 0xF, BF::eOne, BF::eZero,
         BO::eAdd, BF::eZero, BF::eZero, BO::eAdd},
        {"alpha max zero one", Blend(1, 0, 0) | Alpha(0, 3, 1), false, 0xF, BF::eOne, BF::eZero,
         BO::eAdd, BF::eZero, BF::eOne, BO::eAdd},
        {"alpha min one zero", Blend(1, 0, 0) | Alpha(1, 2, 0), false, 0xF, BF::eOne, BF::eZero,
         BO::eAdd, BF::eZero, BF::eZero, BO::eAdd},
        {"colour min src alpha one", Blend(4, 2, 1) | Alpha(1, 0, 0), false, 0xF, BF::eSrcAlpha,
         BF::eOne, BO::eMin, BF::eOne, BF::eZero, BO::eAdd},
        {"squared colour min", Blend(4, 2, 1) | Alpha(1, 0, 0), true, 0xF, BF::eOne, BF::eOne,
         BO::eMin, BF::eOne, BF::eZero, BO::eAdd},
        {"min without separate alpha", Blend(4, 2, 1), false, 0xF, BF::eSrcAlpha, BF::eOne, BO::eMin,
         BF::eSrcAlpha, BF::eOne, BO::eMin},
        {"alpha masked out", Blend(4, 0, 5), false, 0x7, BF::eOne, BF::eZero, BO::eAdd,
         BF::eSrcAlpha, BF::eOneMinusSrcAlpha, BO::eAdd},
        {"alpha masked out overrides squared", Blend(4, 2, 5), true, 0x7, BF::eOne, BF::eZero,
         BO::eMin, BF::eSrcAlpha, BF::eOneMinusSrcAlpha, BO::eMin},
    };
    for (const BlendCase& c : cases) {
        GraphicsPipelineKey key;
        key.Clear();
        key.num_color_attachments = 1;
        key.blend_controls[0] = c.control;
        key.color_buffers[0].word0 = c.squared ? 1u << 17 : 0u;
        key.cb_shader_mask = c.shader_mask;
        key.write_masks[0] = 0x5;
        const vk::PipelineColorBlendAttachmentState state = MakeBlendAttachment(key, 0, false);
        EXPECT_TRUE(state.blendEnable) << c.name;
        EXPECT_EQ(state.srcColorBlendFactor, c.src) << c.name;
        EXPECT_EQ(state.dstColorBlendFactor, c.dst) << c.name;
        EXPECT_EQ(state.colorBlendOp, c.op) << c.name;
        EXPECT_EQ(state.srcAlphaBlendFactor, c.alpha_src) << c.name;
        EXPECT_EQ(state.dstAlphaBlendFactor, c.alpha_dst) << c.name;
        EXPECT_EQ(state.alphaBlendOp, c.alpha_op) << c.name;
        EXPECT_EQ(state.colorWriteMask, vk::ColorComponentFlags{0x5}) << c.name;
        // A dynamic write mask leaves every component on in the pipeline.
        EXPECT_EQ(MakeBlendAttachment(key, 0, true).colorWriteMask, vk::ColorComponentFlags{0xF})
            << c.name;
    }
}

// --- Vertex formats of the key ---------------------------------------------

/// The fourth V# word of data format `data` and number format `number`.
constexpr u32 FormatWord(u32 data, u32 number) {
    return 0xFAC | number << 12 | data << 15;
}

TEST(GraphicsPipelineKeyFormats, VertexFormatsAsAVertexInputTakesThem) {
    // Number formats: 0 unorm, 1 snorm, 2 uscaled, 3 sscaled, 4 uint, 5 sint,
    // 6 snorm without zero, 7 float.
    using F = vk::Format;
    const struct {
        u32 data, number;
        F expected;
    } cases[] = {
        {14, 7, F::eR32G32B32A32Sfloat},
        {14, 0, F::eR32G32B32A32Uint},  // unorm of 32-bit components
        {4, 0, F::eR32Uint},
        {11, 0, F::eR32G32Uint},
        {13, 0, F::eR32G32B32Uint},
        {10, 0, F::eR8G8B8A8Unorm},
        {10, 1, F::eR8G8B8A8Snorm},
        {10, 2, F::eR8G8B8A8Uint},  // uscaled
        {10, 3, F::eR8G8B8A8Sint},  // sscaled
        {10, 6, F::eR8G8B8A8Sint},  // snorm without zero
        {10, 4, F::eR8G8B8A8Uint},
        {1, 7, F::eR8Uint},  // 8-bit float
        {1, 0, F::eR8Unorm},
        {0, 0, F::eUndefined},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyVertexFormat(FormatWord(c.data, c.number)), c.expected)
            << "data format " << c.data << ", number format " << c.number;
    }
    // 11_11_10 is read as 10_11_11 and 10_10_10_2 as 2_10_10_10.
    for (const auto& [read, as] : {std::pair{7u, 6u}, std::pair{8u, 9u}}) {
        for (const u32 number : {0u, 7u}) {
            EXPECT_EQ(KeyVertexFormat(FormatWord(read, number)), KeyVertexFormat(FormatWord(as, number)))
                << read << " as " << as;
        }
    }
    EXPECT_NE(KeyVertexFormat(FormatWord(9, 0)), vk::Format::eUndefined);
}

// --- Stage set-up through the cache ----------------------------------------

constexpr u32 kPgmLoPs = 0x2C08;
constexpr u32 kPgmLoVs = 0x2C48;
constexpr u32 kPaClVsOutCntl = 0xA207;
constexpr u32 kVgtGsMode = 0xA290;
constexpr u32 kVgtShaderStagesEn = 0xA2D5;
constexpr u32 kVgtStrmoutConfig = 0xA2E5;

class PipelineStages : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(programs.Loaded());
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        scheduler = std::make_unique<Scheduler>(*instance, false);
        cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), 12);
        SetPrograms(programs.Address(PipelineTest::kVsEmpty), programs.Address(PipelineTest::kPsEmpty));
    }
    void TearDown() override {
        if (device) {
            (void)device.waitIdle();
        }
        cache.reset();
        scheduler.reset();
        liverpool.reset();
        DeviceFixture::TearDown();
    }

    void SetPrograms(u64 vs, u64 ps) {
        AmdGpu::Regs& regs = liverpool->registers;
        regs[kPgmLoVs] = static_cast<u32>(vs >> 8);
        regs[kPgmLoVs + 1] = static_cast<u32>(vs >> 40);
        regs[kPgmLoPs] = static_cast<u32>(ps >> 8);
        regs[kPgmLoPs + 1] = static_cast<u32>(ps >> 40);
        regs[0xC242] = kTriangleList;
    }

    /// RefreshGraphicsStages with what it logs.
    std::pair<bool, std::string> Stages() {
        ::testing::internal::CaptureStderr();
        const bool result = cache->RefreshGraphicsStages(cache->Selection());
        return {result, ::testing::internal::GetCapturedStderr()};
    }

    PipelineTest::Programs programs;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<PipelineCache> cache;
};

TEST_F(PipelineStages, VertexOutputGroupsFromTheOutputControl) {
    using O = Shader::Output;
    AmdGpu::Regs& regs = liverpool->registers;
    const auto outputs = [&](u32 ctl) {
        regs[kPaClVsOutCntl] = ctl;
        const auto& vs = cache->BuildRuntimeInfo(cache->Selection(), Shader::HwStage::Vs, SwStage::Vertex)
                             .hw_info.vs_info;
        return std::make_pair(vs.num_outputs, vs.outputs);
    };
    // Misc group with point size; distances 0-3 with clip 0 and cull 1.
    auto [count, groups] = outputs(1u << 21 | 1u << 16 | 1u << 22 | 1u << 0 | 1u << 9);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(groups[0], (Shader::OutputMap{O::PointSize, O::None, O::None, O::None}));
    EXPECT_EQ(groups[1], (Shader::OutputMap{O::ClipDist0, static_cast<O>(8), O::None, O::None}));
    // Distances 4-7 alone, clip distance 4 first.
    std::tie(count, groups) = outputs(1u << 23 | 1u << 4);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(static_cast<u32>(groups[0][0]), 19u);
    EXPECT_EQ(groups[0][1], O::None);
    // The misc group's second and third components by their priorities.
    std::tie(count, groups) = outputs(1u << 21 | 1u << 25 | 1u << 18 | 1u << 19);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(groups[0], (Shader::OutputMap{O::None, O::GsCutFlag, O::RenderTargetIndex, O::ViewportIndex}));
    std::tie(count, groups) = outputs(0);
    EXPECT_EQ(count, 0u);
}

TEST_F(PipelineStages, StageEnableCombinations) {
    AmdGpu::Regs& regs = liverpool->registers;
    PipelineSelection& sel = cache->Selection();
    // 0 without a vertex program still forms a key.
    SetPrograms(0, programs.Address(PipelineTest::kPsEmpty));
    auto [ok, log] = Stages();
    EXPECT_TRUE(ok);
    EXPECT_EQ(sel.key.stage_keys[3], 0u);
    EXPECT_EQ(sel.infos[3], nullptr);
    EXPECT_NE(sel.key.stage_keys[0], 0u);
    SetPrograms(programs.Address(PipelineTest::kVsEmpty), programs.Address(PipelineTest::kPsEmpty));

    const struct {
        u32 stages_en;
        u32 gs_mode;
        u32 streamout;
        const char* line;
    } refused[] = {
        {0xB0, 0, 1, "Geometry shader features unsupported, skipping"},
        {0xB0, 1u << 21, 0, "Geometry shader features unsupported, skipping"},
        {0xAD, 0, 1, "Geometry shader features unsupported, skipping"},
        {0x12, 0, 0, "unimplemented shader stage 18"},
        {0x45, 0, 0, nullptr},  // no hull or local program: refused without a line
    };
    for (const auto& c : refused) {
        regs[kVgtShaderStagesEn] = c.stages_en;
        regs[kVgtGsMode] = c.gs_mode;
        regs[kVgtStrmoutConfig] = c.streamout;
        std::tie(ok, log) = Stages();
        EXPECT_FALSE(ok) << c.stages_en;
        if (c.line != nullptr) {
            EXPECT_NE(log.find(c.line), std::string::npos) << c.stages_en << ": " << log;
        } else {
            EXPECT_EQ(log.find("Render.Vulkan"), std::string::npos) << log;
        }
    }
    regs[kVgtGsMode] = 0;
    regs[kVgtStrmoutConfig] = 0;

    // Without the device's tessellation and geometry stages.
    auto& features = const_cast<ReportedFeatures&>(instance->Reported()).features;
    const vk::PhysicalDeviceFeatures saved = features;
    features.tessellationShader = false;
    features.geometryShader = false;
    regs[kVgtShaderStagesEn] = 0x45;
    std::tie(ok, log) = Stages();
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.find("Render.Vulkan"), std::string::npos) << log;
    regs[kVgtShaderStagesEn] = 0xB0;
    std::tie(ok, log) = Stages();
    EXPECT_FALSE(ok);
    EXPECT_NE(log.find("Geometry shader stage unsupported, skipping"), std::string::npos) << log;
    features = saved;
}

TEST_F(PipelineStages, ColourTargetComponentMappingsAndFormats) {
    AmdGpu::Regs& regs = liverpool->registers;
    regs[0xA202] = 1u << 4 | 0xCCu << 16;  // colour on, copy
    regs[0xA08E] = 0xF;                    // target 0 writes
    regs[0xA318] = 0x100;
    const struct {
        u32 format;
        u32 number_type;
        u32 swap;
        u32 mapping;
        u32 data_format;
        u32 number_format;
        u32 conversion;
    } cases[] = {
        {10, 0, 0, 0x07060504, 10, 0, 0},  // R, G, B, A
        {10, 0, 2, 0x04050607, 10, 0, 0},  // A, B, G, R
        {10, 0, 3, 0x06050407, 10, 0, 0},  // A, R, G, B
        {16, 0, 0, 0x00040506, 16, 0, 0},  // 5_6_5: R and B swap
        {1, 7, 3, 0x00000004, 1, 4, 0},    // 8: A reads R; float keyed as uint
        {3, 0, 1, 0x00000704, 3, 0, 0},    // 8_8 swap 1: R, A
        {8, 0, 0, 0x04050607, 9, 0, 0},    // 10_10_10_2: reversed, keyed as 2_10_10_10
        {19, 0, 0, 0x04070605, 19, 0, 0},  // 4_4_4_4: rotated
        {11, 0, 0, 0x00000504, 11, 4, 6},  // 32_32 unorm: uint, conversion 6
        {10, 6, 0, 0x07060504, 10, 9, 0},  // sRGB
        {10, 2, 0, 0x07060504, 10, 4, 1},  // uscaled
        {10, 3, 0, 0x07060504, 10, 5, 2},  // sscaled
        {7, 7, 0, 0x00040506, 6, 7, 0},    // 11_11_10 keyed as 10_11_11
    };
    for (const auto& c : cases) {
        regs[0xA318 + 4] = c.format << 2 | c.number_type << 8 | c.swap << 11;
        ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
        const Shader::PsColorBuffer& cb = cache->Selection().key.color_buffers[0];
        EXPECT_EQ(cb.comp_mapping, c.mapping) << c.format << "/" << c.swap;
        EXPECT_EQ(cb.DataFormat(), c.data_format) << c.format;
        EXPECT_EQ(cb.NumberFormat(), c.number_format) << c.format << "/" << c.number_type;
        EXPECT_EQ(cb.NumberConversion(), c.conversion) << c.format << "/" << c.number_type;
    }
    // Colour output off: no target takes part.
    regs[0xA202] = 0xCCu << 16;
    ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
    EXPECT_EQ(cache->Selection().key.color_buffers[0].word0, 0u);
    EXPECT_EQ(cache->Selection().key.color_buffers[0].comp_mapping, 0u);
}

TEST_F(PipelineStages, GuestCausedStopsSkipTheWorkWithTheirLine) {
    // A dispatch whose program has no binary-info record.
    AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
    const u64 nothing = programs.Address(PipelineTest::kNoRecord);  // zeroed memory past the programs
    cs.regs[12] = static_cast<u32>(nothing >> 8);
    cs.regs[13] = static_cast<u32>(nothing >> 40);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cache->GetComputePipeline(), nullptr);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Dispatch skipped: Shader binary info not found."), std::string::npos) << log;
    // The same for a draw's fragment program.
    SetPrograms(programs.Address(PipelineTest::kVsEmpty), nothing);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cache->GetGraphicsPipeline(), nullptr);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Draw skipped: Shader binary info not found."), std::string::npos) << log;
    // A tessellation topology without a geometry input (VGT_TF_PARAM 5-7).
    liverpool->registers[kVgtShaderStagesEn] = 0xAD;
    liverpool->registers[0xA2DB] = 4u << 5;
    EXPECT_THROW(cache->BuildRuntimeInfo(cache->Selection(), Shader::HwStage::Gs, SwStage::Geometry),
                 GuestStateError);
    liverpool->registers[0xA2DB] = 2u << 5;
    EXPECT_EQ(cache->BuildRuntimeInfo(cache->Selection(), Shader::HwStage::Gs, SwStage::Geometry)
                  .hw_info.gs_info.in_primitive,
              4u);
}

TEST_F(PipelineStages, BackgroundBuildsSkipTheDrawUntilThePipelineIsReady) {
    ASSERT_TRUE(PipelineCache::AsyncPipelines());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(cache->GetGraphicsPipeline(), nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const u32 workers = PipelineCache::BuildWorkers::ThreadCount(std::thread::hardware_concurrency());
    EXPECT_EQ(cache->NumBuildWorkers(), workers);
    EXPECT_NE(out.find("Pipelines: built in the background on " + std::to_string(workers) + " threads"),
              std::string::npos)
        << out;
    EXPECT_EQ(cache->PendingDriverSaves(), 0u);
    // Served once the worker has built it; the key record counts once.
    const auto deadline = QmTest::GiveUpTime();
    const GraphicsPipeline* pipeline = nullptr;
    while (pipeline == nullptr && std::chrono::steady_clock::now() < deadline) {
        pipeline = cache->GetGraphicsPipeline();
        if (pipeline == nullptr) {
            std::this_thread::yield();
        }
    }
    ASSERT_NE(pipeline, nullptr);
    EXPECT_TRUE(pipeline->IsReady());
    EXPECT_TRUE(pipeline->Handle());
    EXPECT_EQ(cache->GetGraphicsPipeline(), pipeline);
    EXPECT_EQ(cache->PendingDriverSaves(), 1u);
    EXPECT_EQ(cache->NumBuildWorkers(), workers);
    // The workers carry their name, cut to the 15 bytes a thread name holds.
    // Each names itself when it starts, so a worker that has not run yet is
    // waited for.
    const auto named_workers = [] {
        u32 named = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            named += name == "qmport:Pipeline";
        }
        return named;
    };
    u32 named = named_workers();
    while (named != workers && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
        named = named_workers();
    }
    EXPECT_EQ(named, workers);
}

// --- Programs with a buffer -------------------------------------------------

/// A V# of `records` records of `stride` bytes at `address`, 32-bit words.
std::array<u32, 4> BufferSharp(u64 address, u32 stride, u32 records) {
    return {static_cast<u32>(address), static_cast<u32>(address >> 32) | stride << 16, records,
            (4u << 15) | (4u << 12) | 0xFAC};
}

class ProgramsWithBuffers : public PipelineStages {
protected:
    AmdGpu::ComputeProgram& Compute() { return liverpool->queues[0].compute_regs; }

    void SetComputeProgram(u64 address, const std::array<u32, 4>& sharp) {
        AmdGpu::ComputeProgram& cs = Compute();
        cs.regs[12] = static_cast<u32>(address >> 8);
        cs.regs[13] = static_cast<u32>(address >> 40);
        cs.regs[7] = 64;
        cs.regs[8] = 1;
        cs.regs[9] = 1;
        cs.regs[19] = 4 << 1;  // four user-data registers
        std::copy(sharp.begin(), sharp.end(), &cs.regs[64]);
    }

    /// The vertex program's V# in its user data (VS user data from 0x2C4C).
    void SetVertexSharp(const std::array<u32, 4>& sharp) {
        liverpool->registers[0x2C4B] = 4 << 1;  // RSRC2: four user-data registers
        std::copy(sharp.begin(), sharp.end(), &liverpool->registers.reg_array[0x2C4C]);
    }
};

TEST_F(ProgramsWithBuffers, PermutationsFollowTheBufferStrideAndAreFoundAgain) {
    const u64 hash = 0xC5703;
    const u64 program = programs.Address(PipelineTest::kCsBuffer);
    const auto key_with_stride = [&](u32 stride) {
        SetComputeProgram(program, BufferSharp(0x10000, stride, 16));
        const ComputePipeline* pipeline = cache->GetComputePipeline();
        return pipeline != nullptr ? pipeline->Key() : 0;
    };
    const ComputePipeline* first = nullptr;
    EXPECT_EQ(key_with_stride(4), PipelineCache::StageKey(hash, 0));
    SetComputeProgram(program, BufferSharp(0x10000, 4, 16));
    first = cache->GetComputePipeline();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->GetStages()[5]->buffers.size(), 1u);
    EXPECT_TRUE(first->GetStages()[5]->buffers[0].is_written);
    // Another stride is another permutation and another pipeline.
    EXPECT_EQ(key_with_stride(8), PipelineCache::StageKey(hash, 1));
    // Back and forth: each is found again, none is compiled a third time.
    EXPECT_EQ(key_with_stride(4), PipelineCache::StageKey(hash, 0));
    EXPECT_EQ(key_with_stride(8), PipelineCache::StageKey(hash, 1));
    EXPECT_EQ(key_with_stride(16), PipelineCache::StageKey(hash, 2));
    EXPECT_EQ(key_with_stride(4), PipelineCache::StageKey(hash, 0));
    SetComputeProgram(program, BufferSharp(0x10000, 4, 16));
    EXPECT_EQ(cache->GetComputePipeline(), first);
    // A different base address or record count keeps the permutation.
    SetComputeProgram(program, BufferSharp(0x20000, 8, 64));
    ASSERT_NE(cache->GetComputePipeline(), nullptr);
    EXPECT_EQ(cache->GetComputePipeline()->Key(), PipelineCache::StageKey(hash, 1));
}

TEST_F(ProgramsWithBuffers, MotionCandidatesByTheVertexBufferSize) {
    AmdGpu::Regs& regs = liverpool->registers;
    SetPrograms(programs.Address(PipelineTest::kVsBuffer), programs.Address(PipelineTest::kPsEmpty));
    // A candidate draw: five targets take part, target 7 unbound, a bound
    // single-sampled depth buffer, clipping on, vertex and fragment only.
    regs[0xA202] = 1u << 4 | 0xCCu << 16;
    regs[0xA08E] = 0xFFFFF;
    for (u32 i = 0; i < 5; ++i) {
        regs[0xA318 + 15 * i] = 0x100;
        regs[0xA318 + 15 * i + 4] = 10u << 2;
    }
    regs[0xA012] = 0x200;  // DB_Z_READ_BASE
    regs[0xA010] = 3;      // 32-bit float Z, one sample
    const u64 saved = Shader::MotionVectors::positions_address.exchange(0x123400000);
    ::testing::internal::CaptureStdout();
    const struct {
        u32 records;
        bool motion;
    } cases[] = {{60, true}, {54, false}, {9, true}, {5, false}, {1024, true}, {1025, false}};
    for (const auto& c : cases) {
        SetVertexSharp(BufferSharp(0x10000, 16, c.records));
        ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection())) << c.records;
        const GraphicsPipelineKey& key = cache->Selection().key;
        EXPECT_EQ(cache->Selection().motion, c.motion) << c.records;
        EXPECT_EQ(key.motion_target, c.motion ? 1u : 0u) << c.records;
        if (c.motion) {
            EXPECT_EQ(key.num_color_attachments, 8u);
            EXPECT_EQ(key.mrt_mask & 0x80, 0x80u);
            EXPECT_EQ(key.color_buffers[7].DataFormat(), 14u);
            EXPECT_EQ(key.color_buffers[7].NumberFormat(), 7u);
            EXPECT_EQ(key.color_buffers[7].comp_mapping, 0x07060504u);
            EXPECT_EQ(key.write_masks[7], 0xFu);
            EXPECT_EQ(key.color_samples[7], 1u);
        }
    }
    // QM_MOTION_SELECT_LOG=1 for this program: one line per distinct
    // program and buffer list, with the decision.
    SetVertexSharp(BufferSharp(0x10000, 16, 60));
    ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
    const std::string out = ::testing::internal::GetCapturedStdout();
    const auto count = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("Motion select: vs 000000000000e502 ON , buffers (size/stride): 960/16\n"), 1u) << out;
    EXPECT_EQ(count("Motion select: vs 000000000000e502 off, buffers (size/stride): 864/16\n"), 1u) << out;
    EXPECT_EQ(count("Motion select: "), 6u) << out;
    // Stride 32: no candidate buffer.
    SetVertexSharp(BufferSharp(0x10000, 32, 60));
    ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
    EXPECT_FALSE(cache->Selection().motion);
    // Target 7 bound: not a candidate whatever the buffer.
    regs[0xA318 + 15 * 7] = 0x100;
    regs[0xA318 + 15 * 7 + 4] = 10u << 2;
    SetVertexSharp(BufferSharp(0x10000, 16, 60));
    ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
    EXPECT_FALSE(cache->Selection().motion);
    Shader::MotionVectors::positions_address.store(saved);
}

TEST_F(ProgramsWithBuffers, PreviewsFindCompiledProgramsOnly) {
    SetPrograms(programs.Address(PipelineTest::kVsBuffer), programs.Address(PipelineTest::kPsEmpty));
    SetVertexSharp(BufferSharp(0x10000, 16, 4));
    AmdGpu::Regs& regs = liverpool->registers;
    const auto preview = [&](PreparedPrograms& record) {
        PipelineSelection sel;
        sel.regs = &regs;
        sel.prepared = &record;
        const bool ready = cache->PrepareGraphicsPipeline(sel);
        return std::make_pair(ready, sel.key);
    };
    // Nothing compiled yet: missing, and nothing is compiled by the preview.
    PreparedPrograms before;
    EXPECT_FALSE(preview(before).first);
    EXPECT_TRUE(before.missing);
    EXPECT_EQ(cache->GetGraphicsPipeline(), nullptr);  // built in the background
    // Compiled on the command thread: the preview finds both programs and
    // forms the same key.
    const GraphicsPipelineKey key = cache->Selection().key;
    PreparedPrograms after;
    const auto [ready, previewed] = preview(after);
    EXPECT_TRUE(ready);
    EXPECT_FALSE(after.missing);
    EXPECT_EQ(after.count, 2u);
    EXPECT_TRUE(previewed == key);
    // Another stride is a permutation not compiled yet.
    SetVertexSharp(BufferSharp(0x10000, 32, 4));
    PreparedPrograms other;
    EXPECT_FALSE(preview(other).first);
    EXPECT_TRUE(other.missing);
    // Tessellated draws are never prepared.
    regs[kVgtShaderStagesEn] = 0x45;
    PreparedPrograms tessellated;
    EXPECT_FALSE(preview(tessellated).first);
}

// --- Sample counts of the key --------------------------------------------

TEST_F(PipelineStages, SampleCountsFollowTheWrittenTargetsAndTheDepthTarget) {
    AmdGpu::Regs& regs = liverpool->registers;
    DeviceFlags& flags = const_cast<DeviceFlags&>(instance->Flags());
    const DeviceFlags saved = flags;
    SetPrograms(programs.Address(PipelineTest::kVsEmpty), programs.Address(PipelineTest::kPsTwoTargets));
    constexpr s32 kNone = -1;
    // Samples as log2 (kNone: the target takes no part, or no depth or
    // stencil target); target 2 lies past the program's written targets.
    const struct {
        const char* name;
        s32 target0, target1, target2;
        s32 depth, stencil;
        bool nv_mixed, amd_mixed;
        std::array<u8, 3> colour;
        u8 raster;
        u8 depth_samples;
    } cases[] = {
        {"one target, no depth", 2, kNone, kNone, kNone, kNone, false, false, {4, 0, 0}, 4, 1},
        {"one target over single-sampled depth", 2, kNone, kNone, 0, kNone, false, false, {1, 1, 1}, 1, 1},
        {"the same with NV mixed samples", 2, kNone, kNone, 0, kNone, true, false, {4, 0, 0}, 4, 1},
        {"the same with AMD mixed samples", 2, kNone, kNone, 0, kNone, false, true, {4, 0, 0}, 4, 1},
        {"target and depth agree", 2, kNone, kNone, 2, kNone, false, false, {4, 0, 0}, 4, 4},
        {"two equal targets over stencil alone", 1, 1, kNone, kNone, 2, false, false, {4, 4, 4}, 4, 4},
        {"two targets that differ, single-sampled depth", 2, 1, kNone, 0, kNone, false, false, {1, 1, 1}, 1, 1},
        {"the same with NV mixed samples only", 2, 1, kNone, 0, kNone, true, false, {1, 1, 1}, 1, 1},
        {"the same with AMD mixed samples", 2, 1, kNone, 0, kNone, false, true, {4, 2, 0}, 4, 1},
        {"two targets that differ, no depth", 2, 1, kNone, kNone, kNone, false, false, {1, 1, 1}, 1, 1},
        {"a target past the written ones counts for nothing", 2, 2, 3, kNone, kNone, false, false, {4, 4, 0}, 4, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flags.nv_framebuffer_mixed_samples = c.nv_mixed;
        flags.amd_mixed_attachment_samples = c.amd_mixed;
        regs[0xA202] = 1u << 4 | 0xCCu << 16;  // colour on, copy
        regs[0xA1C5] = 0x999;                  // every target exported as 16-bit float
        u32 target_mask = 0;
        const s32 targets[] = {c.target0, c.target1, c.target2};
        for (u32 i = 0; i < 3; ++i) {
            const u32 base = 0xA318 + 15 * i;
            regs[base] = targets[i] == kNone ? 0 : 0x100;
            regs[base + 4] = targets[i] == kNone ? 0 : 10u << 2;
            regs[base + 5] = targets[i] == kNone ? 0 : static_cast<u32>(targets[i]) << 15;
            target_mask |= targets[i] == kNone ? 0 : 0xFu << (4 * i);
        }
        regs[0xA08E] = target_mask;
        const s32 depth_log2 = c.depth != kNone ? c.depth : c.stencil;
        regs[0xA012] = c.depth != kNone ? 0x200 : 0;                    // DB_Z_READ_BASE
        regs[0xA010] = (c.depth != kNone ? 3u : 0u) |                  // 32-bit float Z
                       (depth_log2 != kNone ? static_cast<u32>(depth_log2) << 2 : 0u);
        regs[0xA011] = c.stencil != kNone ? 1 : 0;                     // 8-bit stencil
        regs[0xA013] = c.stencil != kNone ? 0x300 : 0;                 // DB_STENCIL_READ_BASE
        ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
        const GraphicsPipelineKey& key = cache->Selection().key;
        EXPECT_EQ(key.mrt_mask, 3u);
        EXPECT_EQ(key.num_color_attachments, 2u);
        for (u32 i = 0; i < 3; ++i) {
            EXPECT_EQ(key.color_samples[i], c.colour[i]) << "target " << i;
        }
        EXPECT_EQ(key.num_samples, c.raster);
        EXPECT_EQ(key.depth_samples, c.depth_samples);
    }
    // Colour output off: no target is handled, the raster count is the depth's.
    regs[0xA202] = 0xCCu << 16;
    regs[0xA012] = 0x200;
    regs[0xA010] = 3u | 2u << 2;
    ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
    EXPECT_EQ(cache->Selection().key.num_samples, 4u);
    EXPECT_EQ(cache->Selection().key.color_samples, (std::array<u8, 8>{}));
    flags = saved;
}

// --- Stops the guest's registers and programs cause --------------------------

/// A page below 2^40, which a V# can address, for tessellation constants.
class LowPage {
public:
    LowPage() {
        void* const page = ::mmap(reinterpret_cast<void*>(u64{0x3F00000000}), 4096,
                                  PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED) {
            memory = static_cast<u32*>(page);
        }
    }
    ~LowPage() {
        if (memory != nullptr) {
            ::munmap(memory, 4096);
        }
    }
    LowPage(const LowPage&) = delete;
    LowPage& operator=(const LowPage&) = delete;

    bool Mapped() const { return memory != nullptr && reinterpret_cast<u64>(memory) < (u64{1} << 40); }
    /// The nine words of the tessellation constants at the page's start.
    std::span<u32, 9> Constants(const std::array<u32, 9>& words) const {
        std::ranges::copy(words, memory);
        return std::span<u32, 9>{memory, 9};
    }

private:
    u32* memory = nullptr;
};

constexpr u32 kPgmLoGs = 0x2C88;
constexpr u32 kPgmLoEs = 0x2CC8;
constexpr u32 kPgmLoHs = 0x2D08;
constexpr u32 kPgmLoLs = 0x2D48;

TEST_F(PipelineStages, StopsCausedByTheGuestSkipTheDrawWithTheirLine) {
    AmdGpu::Regs& regs = liverpool->registers;
    const auto set_program = [&](u32 pgm_lo, u32 offset) {
        const u64 address = programs.Address(offset);
        regs[pgm_lo] = static_cast<u32>(address >> 8);
        regs[pgm_lo + 1] = static_cast<u32>(address >> 40);
    };
    const auto set_user_data = [&](u32 pgm_lo, u32 reg, u64 value) {
        regs[pgm_lo + 4 + reg] = static_cast<u32>(value);
        regs[pgm_lo + 4 + reg + 1] = static_cast<u32>(value >> 32);
    };
    // LS stride and control-point stride 16, the output base 0.
    const LowPage low;
    ASSERT_TRUE(low.Mapped());
    const std::span<u32, 9> tess_constants = low.Constants({16, 16, 0, 0, 0, 0, 0, 0, 0});
    const auto geometry = [&] {
        set_program(kPgmLoEs, PipelineTest::kEsEmpty);
        set_program(kPgmLoGs, PipelineTest::kGsEmpty);
    };
    const struct {
        const char* name;
        std::function<void()> set;
        const char* line;
        /// A program that fails to translate is refused at once from then on;
        /// a register state is looked at again by every draw.
        bool remembered;
    } cases[] = {
        {"a user SGPR count over 16",
         [&] {
             set_program(kPgmLoVs, PipelineTest::kVsUserData17);
             regs[kPgmLoVs + 3] = 18u << 1;  // RSRC2: 18 user-data registers
         },
         "Draw skipped: its shader does not decode (User data register s17 lies past the 16 "
         "user-data registers of a stage)",
         true},
        {"a fetch shader of 33 attributes",
         [&] {
             set_program(kPgmLoVs, PipelineTest::kVsFetch);
             regs[kPgmLoVs + 3] = 12u << 1;
             set_user_data(kPgmLoVs, 4, programs.Address(PipelineTest::kFetch33));
             const std::array<u32, 4> sharp = BufferSharp(0x10000, 4, 16);
             std::copy(sharp.begin(), sharp.end(), &regs.reg_array[kPgmLoVs + 4 + 8]);
         },
         "Draw skipped: its shader does not decode (The fetch shader loads more than 32 attributes)",
         true},
        {"a geometry stream of no primitive type",
         [&] {
             regs[kVgtShaderStagesEn] = 0xB0;
             geometry();
             regs[0xA29B] = 5;  // VGT_GS_OUT_PRIM_TYPE
         },
         "Draw skipped: its shader does not decode (Unknown output primitive type 5)", true},
        {"a tessellation topology without a geometry input",
         [&] {
             regs[kVgtShaderStagesEn] = 0xAD;
             geometry();
             set_program(kPgmLoHs, PipelineTest::kHsConstants);
             set_program(kPgmLoEs, PipelineTest::kDsConstants);
             set_program(kPgmLoLs, PipelineTest::kLsEmpty);
             // The constants' V# of the hull and domain programs.
             const std::array<u32, 4> sharp =
                 BufferSharp(reinterpret_cast<u64>(tess_constants.data()), 0, 36);
             for (const u32 pgm_lo : {kPgmLoHs, kPgmLoEs}) {
                 regs[pgm_lo + 3] = 4u << 1;
                 std::copy(sharp.begin(), sharp.end(), &regs.reg_array[pgm_lo + 4]);
             }
             regs[0xA2D6] = 3u << 8 | 3u << 14;  // VGT_LS_HS_CONFIG: three points in and out
             regs[0xA29B] = 2;         // triangle strips out
             regs[0xA2DB] = 4u << 5;  // VGT_TF_PARAM topology 4
         },
         "Draw skipped: tessellation topology 4 has no geometry input", false},
    };
    const auto count = [](const std::string& log, const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        regs.reg_array.fill(0);
        SetPrograms(programs.Address(PipelineTest::kVsEmpty), programs.Address(PipelineTest::kPsEmpty));
        c.set();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cache->GetGraphicsPipeline(), nullptr);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(log, c.line), 1u) << log;
        EXPECT_EQ(count(log, "Draw skipped: "), 1u) << log;
        // The next draw of the same state is skipped too, with one line.
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cache->GetGraphicsPipeline(), nullptr);
        log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(log, c.remembered ? "Draw skipped: its shader does not decode (a program "
                                            "that did not decode before)"
                                          : c.line),
                  1u)
            << log;
        EXPECT_EQ(count(log, "Draw skipped: "), 1u) << log;
        // The process goes on: a plain draw forms its key.
        regs.reg_array.fill(0);
        SetPrograms(programs.Address(PipelineTest::kVsEmpty), programs.Address(PipelineTest::kPsEmpty));
        EXPECT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
    }
}

TEST_F(PipelineStages, VertexFormatsInTheKeyWithoutVertexInputDynamicState) {
    AmdGpu::Regs& regs = liverpool->registers;
    DeviceFlags& flags = const_cast<DeviceFlags&>(instance->Flags());
    const DeviceFlags saved = flags;
    // Two attributes through the V# of user data 8-11.
    SetPrograms(programs.Address(PipelineTest::kVsFetch), programs.Address(PipelineTest::kPsEmpty));
    regs[kPgmLoVs + 3] = 12u << 1;
    const u64 fetch = programs.Address(PipelineTest::kFetch2);
    regs[kPgmLoVs + 4 + 4] = static_cast<u32>(fetch);
    regs[kPgmLoVs + 4 + 5] = static_cast<u32>(fetch >> 32);
    const struct {
        u32 data_format;
        u32 number_format;
        vk::Format format;
    } cases[] = {
        {4, 7, vk::Format::eR32Sfloat},
        {4, 0, vk::Format::eR32Uint},  // unorm 32-bit reads as uint
        {10, 0, vk::Format::eR8G8B8A8Unorm},
        {10, 2, vk::Format::eR8G8B8A8Uint},  // uscaled reads as uint
        {14, 7, vk::Format::eR32G32B32A32Sfloat},
        {7, 7, vk::Format::eB10G11R11UfloatPack32},  // 11_11_10 keyed as 10_11_11
    };
    for (const bool dynamic : {false, true}) {
        flags.vertex_input_dynamic_state = dynamic;
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.data_format << "/" << c.number_format
                                              << (dynamic ? " dynamic" : ""));
            std::array<u32, 4> sharp = BufferSharp(0x10000, 4, 16);
            sharp[3] = c.data_format << 15 | c.number_format << 12 | 0xFAC;
            std::copy(sharp.begin(), sharp.end(), &regs.reg_array[kPgmLoVs + 4 + 8]);
            ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
            const GraphicsPipelineKey& key = cache->Selection().key;
            const u32 expected = dynamic ? 0u : static_cast<u32>(c.format);
            EXPECT_EQ(key.vertex_formats[0], expected);
            EXPECT_EQ(key.vertex_formats[1], expected);
            EXPECT_EQ(key.vertex_formats[2], 0u);
        }
    }
    flags = saved;
}

TEST_F(PipelineStages, LocalStageTakesItsStrideFromTheHullsConstants) {
    AmdGpu::Regs& regs = liverpool->registers;
    const LowPage low;
    ASSERT_TRUE(low.Mapped());
    // The hull's tessellation constants: LS stride 48, control-point stride 32.
    const std::span<u32, 9> constants = low.Constants({48, 32, 0, 0, 0, 0, 0, 0, 0});
    const u64 hs = programs.Address(PipelineTest::kHsConstants);
    const u64 ds = programs.Address(PipelineTest::kDsConstants);
    const u64 ls = programs.Address(PipelineTest::kLsEmpty);
    SetPrograms(ds, programs.Address(PipelineTest::kPsEmpty));  // the domain runs at vs
    regs[0x2D08] = static_cast<u32>(hs >> 8);
    regs[0x2D09] = static_cast<u32>(hs >> 40);
    regs[0x2D48] = static_cast<u32>(ls >> 8);
    regs[0x2D49] = static_cast<u32>(ls >> 40);
    const std::array<u32, 4> sharp = BufferSharp(reinterpret_cast<u64>(constants.data()), 0, 36);
    for (const u32 pgm_lo : {0x2D08u, kPgmLoVs}) {
        regs[pgm_lo + 3] = 4u << 1;
        std::copy(sharp.begin(), sharp.end(), &regs.reg_array[pgm_lo + 4]);
    }
    regs[kVgtShaderStagesEn] = 0x45;
    regs[0xA2D6] = 3u << 8 | 3u << 14;  // three control points in and out
    regs[0xA2DB] = 1;                    // triangles
    for (const u32 stride : {48u, 64u}) {
        constants[0] = stride;
        ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
        const PipelineSelection& sel = cache->Selection();
        ASSERT_NE(sel.infos[static_cast<size_t>(SwStage::TessellationControl)], nullptr);
        ASSERT_NE(sel.infos[static_cast<size_t>(SwStage::Vertex)], nullptr);
        // The local stage, which writes the hull's inputs, is compiled with
        // the stride the hull's constants give.
        EXPECT_EQ(sel.runtime_infos[static_cast<size_t>(SwStage::Vertex)].hw_info.ls_info.ls_stride,
                  stride);
        EXPECT_EQ(sel.key.patch_control_points, 3u);
    }
}

TEST_F(PipelineStages, UserDataSlotsAfterTheEarlierStagesMakeAPermutation) {
    AmdGpu::Regs& regs = liverpool->registers;
    // Colour target 0 bound and written, so the pixel program's export reads
    // its user data.
    regs[0xA202] = 1u << 4 | 0xCCu << 16;
    regs[0xA08E] = 0xF;
    regs[0xA1C5] = 0x9;
    regs[0xA318] = 0x100;
    regs[0xA318 + 4] = 10u << 2;
    regs[0x2C0B] = 4u << 1;  // PS RSRC2: four user-data registers
    regs[0x2C4B] = 1u << 1;  // VS RSRC2: one
    const u64 vs = programs.Address(PipelineTest::kVsUserData0);
    const u64 hash = 0xE506;
    // The fragment stage's user data take the first push slots; the vertex
    // program's s0 comes after them, so its code differs with their count.
    const struct {
        u32 ps;
        u64 vs_key;
    } draws[] = {
        {PipelineTest::kPsEmpty, PipelineCache::StageKey(hash, 0)},
        {PipelineTest::kPsUserData, PipelineCache::StageKey(hash, 1)},
        {PipelineTest::kPsEmpty, PipelineCache::StageKey(hash, 0)},
    };
    for (const auto& d : draws) {
        SetPrograms(vs, programs.Address(d.ps));
        ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
        EXPECT_EQ(cache->Selection().key.stage_keys[static_cast<size_t>(SwStage::Vertex)], d.vs_key)
            << d.ps;
    }
    // The premise: the pixel program reads its four user-data registers.
    SetPrograms(vs, programs.Address(PipelineTest::kPsUserData));
    ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
    const Shader::Info* fs = cache->Selection().infos[static_cast<size_t>(SwStage::Fragment)];
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->ud_mask, 0xFu);
}

// --- Previews over guest memory that is gone -------------------------------

/// Previews whose reads reach a page without access; the runtime's fault
/// handler resumes them at their recovery point.
class PreviewOverGoneMemory : public ProgramsWithBuffers {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        ProgramsWithBuffers::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // A readable page of zeros, then one without access.
        void* const pages = ::mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(pages, MAP_FAILED);
        memory = static_cast<u8*>(pages);
        ASSERT_EQ(::mprotect(memory + kPage, kPage, PROT_NONE), 0);
    }
    void TearDown() override {
        if (memory != nullptr) {
            ::munmap(memory, 2 * kPage);
        }
        ProgramsWithBuffers::TearDown();
    }

    u64 Readable(u32 offset) const { return reinterpret_cast<u64>(memory) + offset; }
    u64 Gone() const { return reinterpret_cast<u64>(memory) + kPage; }

    void SetVertexUserData(u32 reg, u64 value) {
        liverpool->registers[kPgmLoVs + 4 + reg] = static_cast<u32>(value);
        liverpool->registers[kPgmLoVs + 4 + reg + 1] = static_cast<u32>(value >> 32);
    }

    /// A preview of the registers as they stand, on a selection of its own.
    bool Preview(PreparedPrograms& record) {
        PipelineSelection sel;
        sel.regs = &liverpool->registers;
        sel.prepared = &record;
        return cache->PrepareGraphicsPipeline(sel);
    }

    static constexpr u32 kPage = 4096;
    u8* memory = nullptr;
};

TEST_F(PreviewOverGoneMemory, ReportsMissingAndTheProcessGoesOn) {
    AmdGpu::Regs& regs = liverpool->registers;
    const u64 vs_table = programs.Address(PipelineTest::kVsTable);
    const u64 vs_fetch = programs.Address(PipelineTest::kVsFetch);
    const u64 ps = programs.Address(PipelineTest::kPsEmpty);
    // The V# the table program reads, at the start of the readable page.
    const std::array<u32, 4> sharp = BufferSharp(0x10000, 16, 4);
    std::memcpy(memory, sharp.data(), sizeof(sharp));
    const struct {
        const char* name;
        u64 vs;
        /// User data 0-1 (the V# table) and 4-5 (the fetch shader).
        u64 table;
        u64 fetch;
        u64 ps;
    } cases[] = {
        {"the fragment program on the page", vs_table, Readable(0), 0, Gone()},
        {"the binary-info search running into the page", vs_table, Readable(0), 0,
         Readable(kPage - 64)},
        {"the V# table on the page", vs_table, Gone(), 0, ps},
        // Read by a checked copy: no fault, the preview finds no matching
        // permutation.
        {"the fetch shader on the page", vs_fetch, 0, Gone(), ps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The draw as compiled on the command thread, over readable memory.
        SetPrograms(c.vs, ps);
        regs[0x2C4B] = 12u << 1;  // RSRC2: twelve user-data registers
        std::copy(sharp.begin(), sharp.end(), &regs.reg_array[kPgmLoVs + 4 + 8]);
        SetVertexUserData(0, Readable(0));
        SetVertexUserData(4, programs.Address(PipelineTest::kFetch2));
        ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
        PreparedPrograms compiled;
        ASSERT_TRUE(Preview(compiled));
        // The same draw with its reads on the page without access.
        SetPrograms(c.vs, c.ps);
        SetVertexUserData(0, c.table);
        SetVertexUserData(4, c.fetch != 0 ? c.fetch : programs.Address(PipelineTest::kFetch2));
        PreparedPrograms gone;
        EXPECT_FALSE(Preview(gone));
        EXPECT_TRUE(gone.missing);
        EXPECT_EQ(runtime_fault_recover, nullptr) << "no recovery point is left behind";
        // Back over readable memory the preview finds the draw again, and the
        // command thread still compiles (the program table is not left locked).
        SetPrograms(c.vs, ps);
        SetVertexUserData(0, Readable(0));
        SetVertexUserData(4, programs.Address(PipelineTest::kFetch2));
        PreparedPrograms again;
        EXPECT_TRUE(Preview(again));
        EXPECT_FALSE(again.missing);
    }
    SetPrograms(programs.Address(PipelineTest::kVsEmpty), programs.Address(PipelineTest::kPsTwoTargets));
    EXPECT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
}

TEST_F(PreviewOverGoneMemory, GeometryDrawWhoseCopyProgramIsGone) {
    AmdGpu::Regs& regs = liverpool->registers;
    const u64 es = programs.Address(PipelineTest::kEsEmpty);
    const u64 gs = programs.Address(PipelineTest::kGsEmpty);
    regs[kVgtShaderStagesEn] = 0xB0;
    regs[0x2CC8] = static_cast<u32>(es >> 8);
    regs[0x2CC9] = static_cast<u32>(es >> 40);
    regs[0x2C88] = static_cast<u32>(gs >> 8);
    regs[0x2C89] = static_cast<u32>(gs >> 40);
    regs[0xA29B] = 2;  // triangle strips out
    // The copy program lies at the vertex program's address.
    const u64 ps = programs.Address(PipelineTest::kPsEmpty);
    SetPrograms(programs.Address(PipelineTest::kVsEmpty), ps);
    ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
    PreparedPrograms compiled;
    ASSERT_TRUE(Preview(compiled));
    SetPrograms(Gone(), ps);
    PreparedPrograms gone;
    EXPECT_FALSE(Preview(gone));
    EXPECT_TRUE(gone.missing);
    EXPECT_EQ(runtime_fault_recover, nullptr);
    SetPrograms(programs.Address(PipelineTest::kVsEmpty), ps);
    PreparedPrograms again;
    EXPECT_TRUE(Preview(again));
}

TEST_F(PipelineStages, RequiredSubgroupSizeOnlyForTheDevicesStages) {
    // The device's answers, as a device that lists compute alone would give them.
    auto& props = const_cast<vk::PhysicalDeviceVulkan13Properties&>(instance->GetVk13Properties());
    auto& vk13 = const_cast<ReportedFeatures&>(instance->Reported()).vk13;
    const auto saved_props = props;
    const auto saved_vk13 = vk13;
    vk13.subgroupSizeControl = true;
    props.maxSubgroupSize = 64;
    props.requiredSubgroupSizeStages = vk::ShaderStageFlagBits::eCompute;
    EXPECT_TRUE(WantsSubgroupSize64(*instance, vk::ShaderStageFlagBits::eCompute));
    EXPECT_FALSE(WantsSubgroupSize64(*instance, vk::ShaderStageFlagBits::eVertex));
    EXPECT_FALSE(WantsSubgroupSize64(*instance, vk::ShaderStageFlagBits::eFragment));
    props.requiredSubgroupSizeStages |= vk::ShaderStageFlagBits::eFragment;
    EXPECT_TRUE(WantsSubgroupSize64(*instance, vk::ShaderStageFlagBits::eFragment));
    EXPECT_FALSE(WantsSubgroupSize64(*instance, vk::ShaderStageFlagBits::eTessellationControl));
    // A maximum below 64, or no control at all: never.
    props.maxSubgroupSize = 32;
    EXPECT_FALSE(WantsSubgroupSize64(*instance, vk::ShaderStageFlagBits::eCompute));
    props.maxSubgroupSize = 64;
    vk13.subgroupSizeControl = false;
    EXPECT_FALSE(WantsSubgroupSize64(*instance, vk::ShaderStageFlagBits::eCompute));
    props = saved_props;
    vk13 = saved_vk13;
}

} // namespace
