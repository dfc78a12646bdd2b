// Small off-screen draws of emitted vertex, geometry and fragment programs
// on the test device: demotion to helper invocations (conditional, and
// inside a selection), implicit-lod samples in the fragment stage, geometry
// emission of vertices and primitives, and the motion epilogue writing and
// reading vertex positions at device addresses the test sets.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_device.h"
#include "renderer_vulkan/render_runner.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/motion_vectors.h"

namespace {
namespace render_device_test {

using namespace Shader;
using IR::Attribute;
using IR::IREmitter;
using QmTest::BackendDevice;
using QmTest::ProgramBuilder;
using Vulkan::ComputeTest::Binding;
using Vulkan::ComputeTest::DeviceImage;
using Vulkan::ComputeTest::DrawInfo;
using Vulkan::ComputeTest::HostBuffer;
using Vulkan::ComputeTest::ImageShape;
using Vulkan::ComputeTest::StorageBuffer;

constexpr u32 kSize = 8;
using Pixel = std::array<f32, 4>;

IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}
IR::F32 ImmF(f32 value) {
    return IREmitter::Imm32(value);
}

/// A one-block program of the stage: Prologue, `body`, Epilogue, Return.
template <typename Body>
std::vector<u32> OneBlock(ProgramBuilder& b, const Profile& profile, Body&& body) {
    IR::Block* const block = b.NewBlock();
    IR::IREmitter ir = ProgramBuilder::At(block);
    ir.Prologue();
    body(ir);
    ir.Epilogue();
    b.Block(block);
    b.Return();
    const std::vector<u32> code = b.Emit(profile);
    QmTest::ValidText(code);
    return code;
}

void SetPosition(IREmitter& ir, const IR::F32& x, const IR::F32& y, const IR::F32& z,
                 const IR::F32& w) {
    ir.SetAttribute(Attribute::Position0, x, 0);
    ir.SetAttribute(Attribute::Position0, y, 1);
    ir.SetAttribute(Attribute::Position0, z, 2);
    ir.SetAttribute(Attribute::Position0, w, 3);
}

/// The corners of one triangle that covers the target, (-1, -1), (3, -1)
/// and (-1, 3), from the vertex index, at depth `z`.
void SetCoveringPosition(IREmitter& ir, f32 z) {
    const IR::U32 id{ir.GetAttributeU32(Attribute::VertexId)};
    const IR::F32 x{ir.FPSub(ir.ConvertUToF(32, 32, ir.IMul(ir.BitwiseAnd(id, Imm(1)), Imm(4))), ImmF(1.0f))};
    const IR::F32 y{ir.FPSub(ir.ConvertUToF(32, 32, ir.IMul(ir.ShiftRightLogical(id, Imm(1)), Imm(4))), ImmF(1.0f))};
    SetPosition(ir, x, y, ImmF(z), ImmF(1.0f));
}

/// A vertex program of that triangle.
std::vector<u32> CoveringTriangle(const Profile& profile, f32 z = 0.5f) {
    ProgramBuilder b{HwStage::Vs, SwStage::Vertex};
    return OneBlock(b, profile, [&](IREmitter& ir) { SetCoveringPosition(ir, z); });
}

void SetColor(IREmitter& ir, const IR::F32& r, const IR::F32& g, const IR::F32& b, const IR::F32& a,
              Attribute target = Attribute::RenderTarget0) {
    const IR::F32 c[] = {r, g, b, a};
    for (u32 k = 0; k < 4; ++k) {
        ir.SetAttribute(target, c[k], k);
    }
}

class RenderDevice : public BackendDevice {
protected:
    /// A cleared RGBA32 float target of kSize x kSize.
    std::unique_ptr<DeviceImage> Target(f32 clear = -1.0f) {
        ImageShape shape{vk::ImageType::e2D, vk::Format::eR32G32B32A32Sfloat, 16, {kSize, kSize, 1}};
        shape.usage = vk::ImageUsageFlagBits::eColorAttachment;
        auto image = std::make_unique<DeviceImage>(*instance, *runner, shape);
        image->Clear(vk::ClearColorValue{std::array<f32, 4>{clear, clear, clear, clear}});
        return image;
    }
    static std::vector<Pixel> Pixels(DeviceImage& image) {
        const std::vector<u8> bytes = image.Download(0, 0);
        std::vector<Pixel> pixels(kSize * kSize);
        std::memcpy(pixels.data(), bytes.data(), bytes.size());
        return pixels;
    }
};

// Demotion: the left half demotes through the conditional form, the bottom
// rows through the plain form inside a selection; a demoted invocation goes
// on as a helper, but its outputs are dropped.

TEST_F(RenderDevice, DemotedInvocationsWriteNothing) {
    ProgramBuilder b{HwStage::Fs, SwStage::Fragment};
    b.info.has_discard = true;
    IR::Block* const head = b.NewBlock();
    IR::Block* const body = b.NewBlock();
    IR::Block* const merge = b.NewBlock();
    IR::IREmitter ir = ProgramBuilder::At(head);
    ir.Prologue();
    const IR::F32 x = ir.GetAttribute(Attribute::FragCoord, 0);
    const IR::F32 y = ir.GetAttribute(Attribute::FragCoord, 1);
    ir.Discard(ir.FPLessThan(x, ImmF(4.0f)));
    const IR::U1 bottom = ir.FPGreaterThanEqual(y, ImmF(6.0f));
    ProgramBuilder::At(body).Discard();
    IR::IREmitter tail = ProgramBuilder::At(merge);
    SetColor(tail, x, y, ImmF(7.0f), ImmF(1.0f));
    tail.Epilogue();
    b.Block(head);
    b.If(bottom, body, merge);
    b.Block(body);
    b.EndIf(merge);
    b.Block(merge);
    b.Return();
    const std::vector<u32> fragment = b.Emit(profile);
    const std::string text = QmTest::ValidText(fragment);
    EXPECT_NE(text.find("OpDemoteToHelperInvocation"), std::string::npos);
    EXPECT_EQ(text.find("OpKill"), std::string::npos);

    const auto target = Target();
    const std::vector<u32> vertex = CoveringTriangle(profile);
    DrawInfo draw{vertex, {}, fragment};
    draw.targets = {{0, vk::Format::eR32G32B32A32Sfloat, target->View(vk::ImageViewType::e2D)}};
    Vulkan::ComputeTest::Draw(*instance, *runner, draw);
    const std::vector<Pixel> pixels = Pixels(*target);
    for (u32 py = 0; py < kSize; ++py) {
        for (u32 px = 0; px < kSize; ++px) {
            const Pixel& p = pixels[px + py * kSize];
            const bool written = px >= 4 && py < 6;
            const Pixel want = written ? Pixel{px + 0.5f, py + 0.5f, 7.0f, 1.0f} : Pixel{-1, -1, -1, -1};
            EXPECT_EQ(p, want) << px << "," << py;
        }
    }
}

// Implicit level of detail, only in fragment programs: an 8x8 image with
// four levels drawn 1:1 selects level 0; a bias of 2 selects level 2. The
// level-of-detail query answers 0 for the 1:1 mapping.

TEST_F(RenderDevice, ImplicitLodSamplesAndTheLevelOfDetailQuery) {
    constexpr u32 kLevels = 4;
    ImageShape shape{vk::ImageType::e2D, vk::Format::eR32Sfloat, 4, {kSize, kSize, 1}, kLevels};
    DeviceImage image{*instance, *runner, shape};
    for (u32 level = 0; level < kLevels; ++level) {
        const u32 size = kSize >> level;
        std::vector<f32> texels;
        for (u32 t = 0; t < size * size; ++t) {
            texels.push_back(static_cast<f32>(level * 100 + t));
        }
        image.Upload(level, 0, texels);
    }
    const Vulkan::ComputeTest::TestSampler sampler{*instance, Vulkan::ComputeTest::NearestSampler()};
    ProgramBuilder b{HwStage::Fs, SwStage::Fragment};
    b.info.images.push_back(QmTest::InlineImage(AmdGpu::ImageType::Color2D, AmdGpu::DataFormat::Format32,
                                                AmdGpu::NumberFormat::Float, kLevels - 1));
    b.info.samplers.emplace_back();
    const std::vector<u32> fragment = OneBlock(b, profile, [&](IREmitter& ir) {
        const IR::F32 u{ir.FPMul(ir.GetAttribute(Attribute::FragCoord, 0), ImmF(1.0f / kSize))};
        const IR::F32 v{ir.FPMul(ir.GetAttribute(Attribute::FragCoord, 1), ImmF(1.0f / kSize))};
        const IR::Value coords = ir.CompositeConstruct(u, v);
        const IR::Value plain = ir.ImageSampleImplicitLod(Imm(0), coords, {}, {}, {});
        const IR::Value biased = ir.ImageSampleImplicitLod(Imm(0), coords, ImmF(2.0f), {}, {});
        const IR::Value lod = ir.ImageQueryLod(Imm(0), coords, {}, {});
        SetColor(ir, IR::F32{ir.CompositeExtract(plain, 0)}, IR::F32{ir.CompositeExtract(biased, 0)},
                 IR::F32{ir.CompositeExtract(lod, 0)}, IR::F32{ir.CompositeExtract(lod, 1)});
    });
    const auto target = Target();
    const std::vector<u32> vertex = CoveringTriangle(profile);
    const Binding bindings[] = {
        Vulkan::ComputeTest::SampledImages(0, {image.View(vk::ImageViewType::e2D, 0, kLevels)}),
        Vulkan::ComputeTest::SamplerBinding(1, sampler.Handle())};
    DrawInfo draw{vertex, {}, fragment};
    draw.bindings = bindings;
    draw.targets = {{0, vk::Format::eR32G32B32A32Sfloat, target->View(vk::ImageViewType::e2D)}};
    Vulkan::ComputeTest::Draw(*instance, *runner, draw);
    const std::vector<Pixel> pixels = Pixels(*target);
    for (u32 py = 0; py < kSize; ++py) {
        for (u32 px = 0; px < kSize; ++px) {
            const Pixel& p = pixels[px + py * kSize];
            EXPECT_EQ(p[0], static_cast<f32>(px + py * kSize)) << px << "," << py;
            EXPECT_EQ(p[1], static_cast<f32>(200 + (px >> 2) + (py >> 2) * 2)) << px << "," << py;
            EXPECT_NEAR(p[2], 0.0f, 1.0e-4f);
            EXPECT_NEAR(p[3], 0.0f, 1.0e-4f);
        }
    }
}

// Geometry emission: three points in, a quad of four emitted vertices and
// one primitive out for each; the quad covers the 3x3 pixels around its
// point.

TEST_F(RenderDevice, GeometryProgramsEmitVerticesAndPrimitives) {
    const std::array<std::array<u32, 2>, 3> centres{{{1, 1}, {5, 2}, {3, 6}}};
    ProgramBuilder vs{HwStage::Vs, SwStage::Vertex};
    const std::vector<u32> vertex = OneBlock(vs, profile, [&](IREmitter& ir) {
        const IR::U32 id{ir.GetAttributeU32(Attribute::VertexId)};
        // Pixel centre (cx + 0.5, cy + 0.5) in normalised device coordinates.
        const auto pick = [&](u32 axis) {
            IR::F32 value = ImmF((centres[2][axis] + 0.5f) / 4.0f - 1.0f);
            for (u32 k = 0; k < 2; ++k) {
                value = IR::F32{ir.Select(ir.IEqual(id, Imm(k)), ImmF((centres[k][axis] + 0.5f) / 4.0f - 1.0f), value)};
            }
            return value;
        };
        SetPosition(ir, pick(0), pick(1), ImmF(0.25f), ImmF(1.0f));
    });
    ProgramBuilder gs{HwStage::Gs, SwStage::Geometry};
    auto& gs_info = gs.runtime_info.hw_info.gs_info;
    gs_info.in_primitive = 1;
    gs_info.out_primitive[0] = 2;
    gs_info.output_vertices = 4;
    gs_info.num_invocations = 1;
    const std::vector<u32> geometry = OneBlock(gs, profile, [&](IREmitter& ir) {
        const IR::F32 cx = ir.GetAttribute(Attribute::Position0, 0, 0);
        const IR::F32 cy = ir.GetAttribute(Attribute::Position0, 1, 0);
        // 1.25 pixels each way: a quarter of NDC is one pixel here.
        constexpr f32 kHalf = 1.25f / 4.0f;
        for (const auto& [dx, dy] : std::array<std::array<f32, 2>, 4>{
                 {{-kHalf, -kHalf}, {kHalf, -kHalf}, {-kHalf, kHalf}, {kHalf, kHalf}}}) {
            SetPosition(ir, IR::F32{ir.FPAdd(cx, ImmF(dx))}, IR::F32{ir.FPAdd(cy, ImmF(dy))}, ImmF(0.25f),
                        ImmF(1.0f));
            ir.EmitVertex();
        }
        ir.EmitPrimitive();
    });
    const std::string gs_text = QmTest::ValidText(geometry);
    EXPECT_NE(gs_text.find("OpEmitVertex"), std::string::npos);
    EXPECT_NE(gs_text.find("OpEndPrimitive"), std::string::npos);
    ProgramBuilder fs{HwStage::Fs, SwStage::Fragment};
    const std::vector<u32> fragment = OneBlock(fs, profile, [&](IREmitter& ir) {
        SetColor(ir, ImmF(1.0f), ir.GetAttribute(Attribute::FragCoord, 2), ImmF(0.0f), ImmF(1.0f));
    });
    const auto target = Target(0.0f);
    DrawInfo draw{vertex, geometry, fragment};
    draw.topology = vk::PrimitiveTopology::ePointList;
    draw.vertex_count = 3;
    draw.targets = {{0, vk::Format::eR32G32B32A32Sfloat, target->View(vk::ImageViewType::e2D)}};
    Vulkan::ComputeTest::Draw(*instance, *runner, draw);
    const std::vector<Pixel> pixels = Pixels(*target);
    for (u32 py = 0; py < kSize; ++py) {
        for (u32 px = 0; px < kSize; ++px) {
            bool covered = false;
            for (const auto& c : centres) {
                covered |= (px + 1 >= c[0] && px <= c[0] + 1 && py + 1 >= c[1] && py <= c[1] + 1);
            }
            const Pixel want = covered ? Pixel{1.0f, 0.25f, 0.0f, 1.0f} : Pixel{0, 0, 0, 0};
            EXPECT_EQ(pixels[px + py * kSize], want) << px << "," << py;
        }
    }
}

// The motion epilogue. Record 1 writes the three positions of the draw to
// slots 0 to 2 and reads the previous ones from slots 8 to 10; record 2
// starts the draw's vertex range at 1, so vertex 0 is out of range.

struct MotionRecord {
    u32 write_slot, read_slot, vertices, flags, first_vertex, first_instance, instances, reserved;
};
static_assert(sizeof(MotionRecord) == 32);

class MotionDevice : public RenderDevice {
protected:
    void TearDown() override {
        MotionVectors::params_address = 0;
        MotionVectors::positions_address = 0;
        RenderDevice::TearDown();
    }
};

TEST_F(MotionDevice, VertexPositionsAreRecordedAndTheFragmentMotionVectorFollows) {
    HostBuffer params{*instance, 4 * sizeof(MotionRecord), true};
    HostBuffer positions{*instance, 32 * 16, true};
    ASSERT_NE(params.Address(), 0u);
    const MotionRecord records[] = {
        {},
        {0, 8, 3, 3, 0, 0, 1, 0},
        {16, 24, 3, 1, 1, 0, 1, 0},
    };
    std::memcpy(params.Data(), records, sizeof(records));
    // Previous positions: the current ones moved by (0.25, -0.5).
    const std::array<std::array<f32, 4>, 3> current{{{-1, -1, 0.5f, 1}, {3, -1, 0.5f, 1}, {-1, 3, 0.5f, 1}}};
    for (u32 v = 0; v < 3; ++v) {
        const std::array<f32, 4> previous{current[v][0] + 0.25f, current[v][1] - 0.5f, 0.75f, 1.0f};
        std::memcpy(positions.Data() + (8 + v) * 16, previous.data(), 16);
    }
    MotionVectors::params_address = params.Address();
    MotionVectors::positions_address = positions.Address();

    ProgramBuilder vs{HwStage::Vs, SwStage::Vertex};
    vs.runtime_info.hw_info.vs_info.motion_output = 1;
    IR::Block* const block = vs.NewBlock();
    {
        IR::IREmitter ir = ProgramBuilder::At(block);
        ir.Prologue();
        SetCoveringPosition(ir, 0.5f);
        ir.Epilogue();
    }
    vs.Block(block);
    vs.Return();
    const std::vector<u32> vertex = vs.Emit(profile);
    const std::string vs_text = QmTest::ValidText(vertex);
    EXPECT_NE(vs_text.find("OpMemoryModel PhysicalStorageBuffer64"), std::string::npos);
    EXPECT_NE(vs_text.find("%motion_cur"), std::string::npos);

    ProgramBuilder fs{HwStage::Fs, SwStage::Fragment};
    fs.runtime_info.hw_info.fs_info.motion_output = 1;
    const std::vector<u32> fragment = OneBlock(fs, profile, [&](IREmitter& ir) {
        SetColor(ir, ImmF(1.0f), ImmF(2.0f), ImmF(3.0f), ImmF(4.0f));
    });
    const std::string fs_text = QmTest::ValidText(fragment);
    EXPECT_NE(fs_text.find("OpDecorate %motion_vector Location 7"), std::string::npos);

    for (const u32 param : {1u, 0u, 2u}) {
        SCOPED_TRACE("motion record " + std::to_string(param));
        const auto color = Target();
        const auto motion = Target();
        DrawInfo draw{vertex, {}, fragment};
        draw.push.motion_param = param;
        draw.push.xscale = 2.0f;
        draw.push.yscale = -3.0f;
        draw.targets = {{0, vk::Format::eR32G32B32A32Sfloat, color->View(vk::ImageViewType::e2D)},
                        {7, vk::Format::eR32G32B32A32Sfloat, motion->View(vk::ImageViewType::e2D)}};
        Vulkan::ComputeTest::Draw(*instance, *runner, draw);
        const std::vector<Pixel> mv = Pixels(*motion);
        const std::vector<Pixel> colors = Pixels(*color);
        const bool read = param == 1;
        for (u32 p = 0; p < kSize * kSize; ++p) {
            EXPECT_NEAR(mv[p][0], read ? 2.0f * 0.25f : 0.0f, 1.0e-5f) << p;
            EXPECT_NEAR(mv[p][1], read ? -3.0f * -0.5f : 0.0f, 1.0e-5f) << p;
            EXPECT_EQ(mv[p][2], read ? 1.0f : 0.0f) << "the read flag " << p;
            EXPECT_FLOAT_EQ(mv[p][3], 0.5f) << "fragment depth " << p;
            EXPECT_EQ(colors[p][3], 4.0f);
        }
    }
    // Record 1 wrote the positions before any fix-up at slots 0 to 2;
    // record 2 only those of vertices 1 and 2, at slots 16 and 17.
    const auto slots = positions.As<std::array<f32, 4>>();
    for (u32 v = 0; v < 3; ++v) {
        EXPECT_EQ(slots[v], current[v]) << "slot " << v;
    }
    EXPECT_EQ(slots[16], current[1]);
    EXPECT_EQ(slots[17], current[2]);
    EXPECT_EQ(slots[18], (std::array<f32, 4>{0, 0, 0, 0})) << "nothing past the draw's range";
    EXPECT_EQ(slots[3], (std::array<f32, 4>{0, 0, 0, 0}));
}

// The vertex stage's fix-ups of its position output. A rectangle (a strip
// of four vertices) goes through the depth-range emulation, then either the
// conversion of window coordinates to clip space or the draw's clip-space
// offset; the fragment program writes its window position and depth. The
// covered pixels and the depth follow from the fix-ups' definitions, the
// viewport transform of the draw (the whole target, depth 0 to 1) and
// clipping to 0 <= z <= w.

struct FixUpCase {
    const char* name;
    bool emulate_depth;
    bool clip_disable;
    f32 xoffset, yoffset, xscale, yscale;
    std::array<f32, 2> xs, ys;  ///< the rectangle's corners as the program writes them
    f32 z, w;
};

/// The position the vertex stage hands on, by the definitions of the fix-ups.
std::array<f32, 4> FixedUp(const FixUpCase& c, f32 x, f32 y, const Profile& profile) {
    f32 z = c.z;
    if (c.emulate_depth) {
        z = (z + c.w) * 0.5f;
    }
    if (c.clip_disable) {
        const f32 hw = static_cast<f32>(std::min<u32>(profile.max_viewport_width / 2, 8192));
        const f32 hh = static_cast<f32>(std::min<u32>(profile.max_viewport_height / 2, 8192));
        return {(x * c.xscale + c.xoffset) / hw - 1.0f, (y * c.yscale + c.yoffset) / hh - 1.0f, z, c.w};
    }
    return {x + c.xoffset * c.w, y + c.yoffset * c.w, z, c.w};
}

TEST_F(RenderDevice, VertexPositionFixUpsOfDepthRangeAndClipSpace) {
    const std::vector<FixUpCase> cases{
        {"clip-space offset", false, false, 0.25f, -0.5f, 1.0f, 1.0f,
         {-1.875f, 0.375f}, {0.125f, 2.875f}, 0.5f, 2.0f},
        {"depth range and clip-space offset", true, false, 0.0f, 0.0625f, 1.0f, 1.0f,
         {-3.0f, 1.0f}, {-2.0f, 3.0f}, -2.0f, 4.0f},
        {"without the depth-range emulation it is clipped", false, false, 0.0f, 0.0625f, 1.0f, 1.0f,
         {-3.0f, 1.0f}, {-2.0f, 3.0f}, -2.0f, 4.0f},
        {"window to clip space", false, true, 512.0f, 16384.0f, 2.0f, -2.0f,
         {512.0f, 4096.0f}, {4864.0f, 0.0f}, 0.75f, 1.0f},
        {"depth range and window to clip space", true, true, 4096.0f, 0.0f, 0.5f, 1.0f,
         {-6144.0f, 30720.0f}, {-8192.0f, -1024.0f}, -1.0f, 2.0f},
    };
    const std::vector<u32> fragment = [&] {
        ProgramBuilder fs{HwStage::Fs, SwStage::Fragment};
        return OneBlock(fs, profile, [&](IREmitter& ir) {
            SetColor(ir, ir.GetAttribute(Attribute::FragCoord, 0), ir.GetAttribute(Attribute::FragCoord, 1),
                     ir.GetAttribute(Attribute::FragCoord, 2), ImmF(1.0f));
        });
    }();
    for (const FixUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramBuilder vs{HwStage::Vs, SwStage::Vertex};
        vs.runtime_info.hw_info.vs_info.emulate_depth_negative_one_to_one = c.emulate_depth ? 1 : 0;
        vs.runtime_info.hw_info.vs_info.clip_disable = c.clip_disable ? 1 : 0;
        const std::vector<u32> vertex = OneBlock(vs, profile, [&](IREmitter& ir) {
            const IR::U32 id{ir.GetAttributeU32(Attribute::VertexId)};
            const IR::U1 right{ir.INotEqual(ir.BitwiseAnd(id, Imm(1)), Imm(0))};
            const IR::U1 far{ir.INotEqual(ir.BitwiseAnd(id, Imm(2)), Imm(0))};
            SetPosition(ir, IR::F32{ir.Select(right, ImmF(c.xs[1]), ImmF(c.xs[0]))},
                        IR::F32{ir.Select(far, ImmF(c.ys[1]), ImmF(c.ys[0]))}, ImmF(c.z), ImmF(c.w));
        });
        const auto target = Target();
        DrawInfo draw{vertex, {}, fragment};
        draw.topology = vk::PrimitiveTopology::eTriangleStrip;
        draw.vertex_count = 4;
        draw.push.xoffset = c.xoffset;
        draw.push.yoffset = c.yoffset;
        draw.push.xscale = c.xscale;
        draw.push.yscale = c.yscale;
        draw.targets = {{0, vk::Format::eR32G32B32A32Sfloat, target->View(vk::ImageViewType::e2D)}};
        Vulkan::ComputeTest::Draw(*instance, *runner, draw);

        // Window rectangle and depth of the fixed-up corners.
        const auto low = FixedUp(c, c.xs[0], c.ys[0], profile);
        const auto high = FixedUp(c, c.xs[1], c.ys[1], profile);
        const auto window = [](f32 clip, f32 w) { return (clip / w + 1.0f) * 0.5f * kSize; };
        const f32 x0 = std::min(window(low[0], c.w), window(high[0], c.w));
        const f32 x1 = std::max(window(low[0], c.w), window(high[0], c.w));
        const f32 y0 = std::min(window(low[1], c.w), window(high[1], c.w));
        const f32 y1 = std::max(window(low[1], c.w), window(high[1], c.w));
        const f32 depth = low[2] / c.w;
        const bool clipped = depth < 0.0f || depth > 1.0f;
        u32 covered = 0;
        const std::vector<Pixel> pixels = Pixels(*target);
        for (u32 py = 0; py < kSize; ++py) {
            for (u32 px = 0; px < kSize; ++px) {
                const f32 cx = px + 0.5f;
                const f32 cy = py + 0.5f;
                // No pixel centre lies within an eighth of a pixel of an edge.
                for (const f32 edge : {x0, x1}) {
                    ASSERT_GT(std::fabs(cx - edge), 0.125f);
                }
                for (const f32 edge : {y0, y1}) {
                    ASSERT_GT(std::fabs(cy - edge), 0.125f);
                }
                const bool inside = !clipped && cx > x0 && cx < x1 && cy > y0 && cy < y1;
                covered += inside ? 1 : 0;
                const Pixel& p = pixels[px + py * kSize];
                if (!inside) {
                    EXPECT_EQ(p, (Pixel{-1, -1, -1, -1})) << px << "," << py;
                    continue;
                }
                EXPECT_EQ(p[0], cx) << px << "," << py;
                EXPECT_EQ(p[1], cy) << px << "," << py;
                EXPECT_NEAR(p[2], depth, 1.0e-6f) << px << "," << py;
            }
        }
        if (!clipped) {
            EXPECT_GE(covered, 8u) << "the rectangle is on the target";
        }
    }
}

// The image, atomic and draw tests once more under the validation layer.
// The storage reads of the mip fall-back and multisampled tests are left
// out: their images are declared without a format, and the device reads no
// storage image without one.
TEST_F(RenderDevice, ValidationLayerStaysSilent) {
    if (std::getenv("QM_VK_VALIDATION") != nullptr) {
        GTEST_SKIP() << "already the child run";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "ImageDevice.*:MultisampledImage.*:AtomicDevice.*:RenderDevice.*:MotionDevice.*-"
        "*ValidationLayerStaysSilent:*StorageImagesOfSeveralLevels*:*StorageReadsPerSample*",
        16);
}

} // namespace render_device_test
} // namespace
