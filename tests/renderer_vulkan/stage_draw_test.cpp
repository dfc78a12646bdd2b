// Draws through the stages past the vertex program, each checked against the
// picture of the plain vertex-program draw of the same vertices: an export,
// geometry and copy program; a local, pass-through hull and domain program
// with every tessellation factor 1; and the fourth clip distance discarded by
// the fragment stage, as on a driver that needs that emulation.

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded_frame.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

namespace {

using Vulkan::DeviceTest::FloatBits;
using Vulkan::DeviceTest::FrameState;

// Offsets of the programs in shaded/stage_draws.s.
constexpr u64 kFetch = 0x000;
constexpr u64 kVsQuad = 0x100;
constexpr u64 kPsUv = 0x200;
constexpr u64 kEsQuad = 0x300;
constexpr u64 kGsTriangle = 0x400;
constexpr u64 kCopyQuad = 0x600;
constexpr u64 kLsQuad = 0x700;
constexpr u64 kHsPass = 0x800;
constexpr u64 kDsTriangle = 0x900;
constexpr u64 kVsClip = 0xA00;
constexpr u64 kPsConstant = 0xB00;

// The tessellation constants in guest memory.
constexpr u64 kTessConstants = 0x24000;

// The SH blocks of the program registers (address low and high, resource
// words 1 and 2, then the user data) by hardware stage.
constexpr u32 kVsBlock = 0x2C48;
constexpr u32 kGsBlock = 0x2C88;
constexpr u32 kEsBlock = 0x2CC8;
constexpr u32 kHsBlock = 0x2D08;
constexpr u32 kLsBlock = 0x2D48;

// Context registers of the stages.
constexpr u32 kVgtGsMode = 0xA290;
constexpr u32 kVgtGsOutPrimType = 0xA29B;
constexpr u32 kVgtEsgsRingItemsize = 0xA2AB;
constexpr u32 kVgtGsMaxVertOut = 0xA2CE;
constexpr u32 kVgtShaderStagesEn = 0xA2D5;
constexpr u32 kVgtLsHsConfig = 0xA2D6;
constexpr u32 kVgtGsVertItemsize = 0xA2D7;
constexpr u32 kVgtTfParam = 0xA2DB;

// The colour the target holds before each checked draw: blue at half alpha,
// which no draw of (u, v, 0, 1) gives.
constexpr u32 kBackground = 0x80FF0000u;
constexpr u32 kClipped = 0xFF00FF00u;

class StageDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    StageDraw() : ShadedFrame("QM_STAGE_DRAW_PROGRAMS") {}

    /// The frame of a vertex program at `block` over the current vertices,
    /// with the pixel program of (u, v, 0, 1).
    FrameState Base(u64 vertex_program, u32 block = kVsBlock) {
        FrameState s;
        s.vs = vertex_program;
        s.vertex_stage = block;
        s.fetch = kFetch;
        s.ps = kPsUv;
        s.ps_user_data = {0};  // m0
        return s;
    }

    /// The program at `program` for the stage of SH block `block`, with
    /// `user_data` from s0 on.
    void AddProgram(FrameState& s, u32 block, u64 program, const std::vector<u32>& user_data = {}) {
        const u64 address = At(kPrograms + program);
        s.registers.emplace_back(block, static_cast<u32>(address >> 8));
        s.registers.emplace_back(block + 1, static_cast<u32>(address >> 40));
        s.registers.emplace_back(block + 2, 0u);
        s.registers.emplace_back(block + 3, static_cast<u32>(user_data.size()) << 1);
        for (u32 i = 0; i < user_data.size(); ++i) {
            s.registers.emplace_back(block + 4 + i, user_data[i]);
        }
    }

    /// Paints the whole target in `rgba` (bytes r, g, b, a from the low one).
    void Paint(u32 rgba) {
        PutQuad();
        FrameState s = Base(kVsQuad);
        s.ps = kPsConstant;
        s.ps_user_data.clear();
        for (u32 i = 0; i < 4; ++i) {
            s.ps_user_data.push_back(FloatBits(static_cast<float>((rgba >> (8 * i)) & 0xFF) / 255.0f));
        }
        Run(s);
        ASSERT_TRUE(AllPixels(Picture(), rgba)) << "the painted background";
    }

    /// The first pixel where the pictures differ by more than `tolerance` in
    /// a channel, or "".
    static std::string FirstDifference(const std::vector<u8>& got, const std::vector<u8>& want,
                                       u32 tolerance = 0) {
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                const u32 a = Read(got, x, y);
                const u32 b = Read(want, x, y);
                for (u32 c = 0; c < 4; ++c) {
                    const int da = static_cast<int>((a >> (8 * c)) & 0xFF);
                    const int db = static_cast<int>((b >> (8 * c)) & 0xFF);
                    if (std::abs(da - db) > static_cast<int>(tolerance)) {
                        return std::to_string(x) + ", " + std::to_string(y) + ": " +
                               std::to_string(a) + " for " + std::to_string(b);
                    }
                }
            }
        }
        return "";
    }

    /// The plain vertex-program draw over the background of the vertices
    /// `put` writes, and its picture.
    template <typename Put>
    std::vector<u8> PlainPicture(Put&& put, u32 index_count) {
        Paint(kBackground);
        put();
        FrameState s = Base(kVsQuad);
        s.index_count = index_count;
        Run(s);
        return Picture();
    }

    /// The picture is the (u, v) gradient of the quad: red from u and green from
    /// v, at the left and right and the top and bottom.
    static void ExpectGradient(const std::vector<u8>& picture) {
        const auto channel = [&](u32 x, u32 y, u32 c) {
            return (Read(picture, x, y) >> (8 * c)) & 0xFF;
        };
        constexpr u32 kLast = 63;
        EXPECT_LT(channel(0, 0, 0), 8u);
        EXPECT_GT(channel(kLast, 0, 0), 248u);
        EXPECT_LT(channel(0, 0, 1), 8u);
        EXPECT_GT(channel(0, kLast, 1), 248u);
        EXPECT_EQ(channel(kLast / 2, kLast / 2, 3), 0xFFu);
    }
};

// The quad through an export program (the fetched vertex into the export
// ring), a geometry program that passes each triangle on (reading the ring
// by vertex and component, writing the output ring) and the copy program
// whose ring layout maps those writes to the position and parameter 0.
TEST_F(StageDraw, ExportGeometryAndCopyProgramsDrawThePlainPicture) {
    const std::vector<u8> plain = PlainPicture([this] { PutQuad(); }, 6);
    ExpectGradient(plain);

    Paint(kBackground);
    FrameState s = Base(kEsQuad, kEsBlock);
    AddProgram(s, kGsBlock, kGsTriangle);
    AddProgram(s, kVsBlock, kCopyQuad);
    s.registers.insert(s.registers.end(), {
                                              {kVgtShaderStagesEn, 0xB0},  // ES, GS, copy VS
                                              {kVgtGsMode, 3},
                                              {kVgtGsOutPrimType, 2},      // triangle strip
                                              {kVgtEsgsRingItemsize, 8},  // the position and parameter 0
                                              {kVgtGsMaxVertOut, 3},
                                              {kVgtGsVertItemsize, 6},
                                          });
    Run(s);
    const Vulkan::GraphicsPipeline* pipeline = rasterizer->GetPipelineCache().GetGraphicsPipeline();
    ASSERT_NE(pipeline, nullptr) << "the geometry pipeline";
    EXPECT_EQ(FirstDifference(Picture(), plain), "");
}

// A triangle through a local program (the fetched vertex into LDS), a
// pass-through hull program that stores one factor (read from the
// tessellation constants) for the three edges and the inside, and a domain
// program that weighs the three control points by the domain coordinate.
// With factors 1, and subdivided with factors 3, the pixels and colours of
// the plain draw of the triangle; factors 0 drop the patch.
TEST_F(StageDraw, TessellatedTriangleCoversThePlainPixels) {
    // Edges off the pixel centres, so that the subdivided triangle covers
    // the same centres.
    const auto triangle = [this] {
        PutVertices({{-0.7f, 0.7f, 0.0f, 1.0f, 0.0f, 0.0f},
                     {0.75f, 0.7f, 0.0f, 1.0f, 1.0f, 0.0f},
                     {-0.7f, -0.8f, 0.0f, 1.0f, 0.0f, 1.0f}},
                    {0, 1, 2});
    };
    const std::vector<u8> plain = PlainPicture(triangle, 3);
    ASSERT_EQ(Read(plain, 2, 2), kBackground) << "outside the triangle";
    ASSERT_NE(Read(plain, 16, 16), kBackground) << "inside the triangle";
    std::vector<u8> dropped(plain.size());
    for (size_t i = 0; i < dropped.size(); i += 4) {
        std::memcpy(dropped.data() + i, &kBackground, 4);
    }

    // Control points of 32 bytes (the position, then the coordinate) in and
    // out, the outputs over the inputs (output base 0); word 4, which the
    // hull program reads as it runs, the factor.
    const u64 at = At(kTessConstants);
    const struct {
        float factor;
        const std::vector<u8>& picture;
    } cases[] = {{1.0f, plain}, {3.0f, plain}, {0.0f, dropped}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        Paint(kBackground);
        triangle();
        FrameState s = Base(kLsQuad, kLsBlock);
        s.prim = 9;  // patches
        s.index_count = 3;
        const std::vector<u32> sharp{static_cast<u32>(at), static_cast<u32>(at >> 32), 64,
                                     kSelectXyzw | 7u << 12 | 4u << 15};
        const std::array<u32, 9> constants{32, 32, 0, 0, FloatBits(c.factor), 0, 0, 0, 0};
        Put(kTessConstants, constants);
        AddProgram(s, kHsBlock, kHsPass, sharp);
        AddProgram(s, kVsBlock, kDsTriangle, sharp);
        s.registers.insert(s.registers.end(), {
                                                  {kVgtShaderStagesEn, 0x45},  // LS, HS, domain VS
                                                  // one patch of three points in, one out
                                                  {kVgtLsHsConfig, 1 | 3u << 8 | 1u << 14},
                                                  // triangles, integer spacing, clockwise
                                                  {kVgtTfParam, 1 | 0u << 2 | 2u << 5},
                                              });
        Run(s);
        Vulkan::PipelineCache& cache = rasterizer->GetPipelineCache();
        ASSERT_NE(cache.GetGraphicsPipeline(), nullptr) << "the tessellation pipeline";
        // The local program's control-point stride is word 0 of the
        // constants the hull program located: its outputs are the hull's two
        // inputs.
        EXPECT_EQ(cache.Selection()
                      .runtime_infos[static_cast<size_t>(Shader::SwStage::Vertex)]
                      .hw_info.ls_info.ls_stride,
                  32u);
        // The domain program's weighing may round the coordinate's last bit.
        EXPECT_EQ(FirstDifference(Picture(), c.picture, 1), "");
    }
}

// On a driver that needs it, the vertex program writes no clip distance and
// the fragment stage discards where the distance is negative: the fourth
// distance u - 0.5 keeps the left half of the background.
TEST_F(StageDraw, FragmentClipDistanceEmulationDiscardsTheNegativeSide) {
    Vulkan::PipelineCache& cache = rasterizer->GetPipelineCache();
    Shader::Profile profile = cache.GetProfile();
    profile.needs_clip_distance_emulation = 1;
    cache.OverrideProfile(profile);

    Paint(kBackground);
    FrameState s = Base(kVsClip);
    s.ps = kPsConstant;
    s.ps_user_data = {FloatBits(0.0f), FloatBits(1.0f), FloatBits(0.0f), FloatBits(1.0f)};
    s.vs_out_cntl = 1u << 3 | 1u << 22;  // clip distance 3, the first distance vector
    Run(s);
    // The fragment program was built to discard (the vertex program then
    // writes the distance as a parameter, not as a clip distance).
    EXPECT_TRUE(cache.Selection()
                    .runtime_infos[static_cast<size_t>(Shader::SwStage::Fragment)]
                    .hw_info.fs_info.clip_plane_discard);
    const std::vector<u8> picture = Picture();
    for (u32 y = 0; y < kSize; ++y) {
        for (u32 x = 0; x < kSize; ++x) {
            ASSERT_EQ(Read(picture, x, y), x < kSize / 2 ? kBackground : kClipped) << x << ", " << y;
        }
    }
}

// The draws again in a child under the validation layer: not one message.
TEST(StageDrawValidation, DrawsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("StageDraw.*", 3);
}

} // namespace
