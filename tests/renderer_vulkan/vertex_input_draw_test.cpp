// Vertex inputs through the whole road: a fetch shader of two attributes,
// the position per vertex through a V# of a table and a colour per instance
// over step rate 0 through a V# in user data, declared as the pipeline's
// vertex inputs. Four instances of a strip a quarter of the target wide,
// each moved right by a quarter: with step rate 2, instances 0 and 1 take
// colour 0 and instances 2 and 3 colour 1. Under the validation layer also
// on a device made without the dynamic-state extensions.

#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded_frame.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

namespace {

using Vulkan::DeviceTest::FrameState;

// Offsets of the programs in shaded/pixel_checks.s.
constexpr u64 kPsInterpolate = 0x900;
constexpr u64 kFetchInstanced = 0xC00;
constexpr u64 kVsInstanced = 0xD00;

constexpr u64 kColours = 0x23000;

class VertexInputDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    VertexInputDraw() : ShadedFrame("QM_PIXEL_CHECK_PROGRAMS") {}
};

TEST_F(VertexInputDraw, PerVertexAndPerInstanceAttributes) {
    // The strip from x = -1 to -0.5 over the whole height.
    PutVertices({{-1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                 {-0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                 {-1.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                 {-0.5f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f}},
                {0, 1, 2, 2, 1, 3});
    const std::array<float, 16> colours{1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
    Put(kColours, colours);
    const u64 colour_address = At(kColours);
    FrameState s;
    s.vs = kVsInstanced;
    s.fetch = kFetchInstanced;
    s.ps = kPsInterpolate;
    s.ps_user_data = {0};  // m0
    s.vs_rsrc1 = 3u << 24;  // v0 to v3: vertex, the step-rate instances, instance
    // s6-s7 unused, s8-s11 the colour V# (16-byte records, 32_32_32_32 float).
    s.vs_user_data = {0,
                      0,
                      static_cast<u32>(colour_address),
                      static_cast<u32>(colour_address >> 32) | 16u << 16,
                      4,
                      kSelectXyzw | 7u << 12 | 14u << 15};
    s.num_instances = 4;
    s.step_rate_0 = 2;
    Run(s);

    const Vulkan::GraphicsPipeline* pipeline = rasterizer->GetPipelineCache().GetGraphicsPipeline();
    ASSERT_NE(pipeline, nullptr);
    ASSERT_TRUE(pipeline->GetFetchShader().has_value());
    EXPECT_EQ(pipeline->GetFetchShader()->attributes.size(), 2u);
    // The key names the attributes' formats (both four 32-bit floats) only
    // where the vertex inputs are static state.
    std::array<u32, 32> formats{};
    if (!instance->Flags().vertex_input_dynamic_state) {
        formats[0] = formats[1] = static_cast<u32>(vk::Format::eR32G32B32A32Sfloat);
    }
    EXPECT_EQ(pipeline->GetKey().vertex_formats, formats);

    const std::vector<u8> picture = Picture();
    const u32 expected[] = {0xFF0000FFu, 0xFF0000FFu, 0xFF00FF00u, 0xFF00FF00u};
    for (u32 y = 0; y < kSize; ++y) {
        for (u32 x = 0; x < kSize; ++x) {
            ASSERT_EQ(Read(picture, x, y), expected[x / 16]) << x << ", " << y;
        }
    }
}

// The draw again in a child under the validation layer, on the device as
// created and on one made without vertex-input dynamic state and extended
// dynamic state 3, where the pipeline carries the vertex inputs and the write
// masks as static state and binds the buffers with dynamic strides: the same
// picture, and not one message.
TEST(VertexInputDrawValidation, DrawIsClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    const std::map<std::string, std::string> devices[] = {
        {},
        {{"QM_VK_NO_EDS3", "1"}, {"QM_VK_NO_VERTEX_INPUT_DYNAMIC", "1"}},
    };
    for (const auto& env : devices) {
        SCOPED_TRACE(env.empty() ? "as created" : "without the dynamic-state extensions");
        Vulkan::DeviceTest::ExpectCleanValidationRun("VertexInputDraw.*", 1, env);
    }
}

} // namespace
