// The image emitters on the test device: samples, gathers, gradients, texel
// fetches, storage reads and writes and the size queries on mipped, arrayed
// and integer images the test makes and fills; storage images of several
// levels through the mip fall-back arrays (the device has no level-of-detail
// access to storage images); and the pack and unpack emitters against the
// device's own format conversion of the same bytes in images.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_device.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace {
namespace image_device_test {

using namespace Shader;
using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using IR::IREmitter;
using QmTest::BackendDevice;
using QmTest::InlineImage;
using QmTest::ProgramBuilder;
using Vulkan::ComputeTest::Binding;
using Vulkan::ComputeTest::DeviceImage;
using Vulkan::ComputeTest::HostBuffer;
using Vulkan::ComputeTest::ImageShape;
using Vulkan::ComputeTest::SampledImages;
using Vulkan::ComputeTest::SamplerBinding;
using Vulkan::ComputeTest::StorageBuffer;
using Vulkan::ComputeTest::StorageImages;
using Vulkan::ComputeTest::TestSampler;
using ImageT = AmdGpu::ImageType;

// Imm32 is overloaded on its argument type, so two names make it plain at each call whether an
// integer or a float immediate goes into the program. Texel coordinates and fetch levels need Imm,
// sample coordinates and sample levels need ImmF.
IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}
IR::F32 ImmF(f32 value) {
    return IREmitter::Imm32(value);
}
// B and F move bits and do not convert values, so signed zeros and the class of a NaN survive the
// trip through the u32 result buffers.
u32 B(f32 value) {
    return std::bit_cast<u32>(value);
}
f32 F(u32 bits) {
    return std::bit_cast<f32>(bits);
}

/// Distance in representable floats (0 for equal values, either zero).
u32 UlpDistance(f32 a, f32 b) {
    // Equality is tested first because +0.0 and -0.0 compare equal although their bit patterns lie
    // far apart.
    if (a == b) {
        return 0;
    }
    // Float bits are sign and magnitude, so negative floats count downwards as integers.
    // Subtracting them from the smallest s32 puts both signs on one rising line: -0.0 maps to 0,
    // the smallest negative denormal to -1 and the smallest positive one to 1, which makes the
    // last two 2 steps apart. The result is s64 because the distance between a large negative and
    // a large positive float does not fit in s32.
    const auto ordered = [](f32 v) {
        const s32 bits = std::bit_cast<s32>(v);
        return bits < 0 ? static_cast<s64>(std::numeric_limits<s32>::min()) - bits : s64{bits};
    };
    const s64 d = ordered(a) - ordered(b);
    return static_cast<u32>(std::min<s64>(d < 0 ? -d : d, 0xFFFFFFFF));
}

/// One result of a program: four words, compared as bits or as floats.
struct Expected {
    // The words hold raw bits for both kinds of result. `is_float` selects the comparison in
    // ExpectResult, and `ulps` counts only for floats.
    std::array<u32, 4> words;
    bool is_float = true;
    u32 ulps = 1;
};
// The default of one step allows for rounding in the division by the device and the one on the
// host.
Expected Floats(f32 x, f32 y, f32 z, f32 w, u32 ulps = 1) {
    return {{B(x), B(y), B(z), B(w)}, true, ulps};
}
Expected Words(u32 x, u32 y, u32 z, u32 w) {
    return {{x, y, z, w}, false, 0};
}

// `build` runs while the program is being emitted, after the loop that made the case has moved on,
// so case lambdas must capture by value. `is_uint` and `expected.is_float` are independent: the
// first is the type of the IR vector, the second the way of comparing. An integer image read gives
// a float vector (`is_uint` false) whose bits are compared as words.
struct ImageCase {
    std::string name;
    /// The f32x4 or u32x4 the case makes; `is_uint` says which.
    std::function<IR::Value(IREmitter&)> build;
    Expected expected;
    bool is_uint = false;
};

/// Stores the four components of `vector` at words 4 * slot to 4 * slot + 3.
void StoreVector(IREmitter& ir, u32 out, u32 slot, const IR::Value& vector, bool is_uint) {
    for (u32 c = 0; c < 4; ++c) {
        const IR::Value component = ir.CompositeExtract(vector, c);
        // The result buffer is typed as words, so a float component is stored as its bits and not
        // converted. An integer 7 carried as float bits therefore arrives as the word 7.
        const IR::U32 word = is_uint ? IR::U32{component}
                                     : ir.BitCast<IR::U32, IR::F32>(IR::F32{component});
        ir.StoreBufferU32(1, Imm(out), Imm(4 * slot + c), word, {});
    }
}

// Uses EXPECT throughout, so one wrong component does not hide the others, and `what` names the
// case in each message.
void ExpectResult(const std::string& what, std::span<const u32> got, const Expected& want) {
    for (u32 c = 0; c < 4; ++c) {
        if (!want.is_float) {
            EXPECT_EQ(got[c], want.words[c]) << what << " component " << c;
            continue;
        }
        const f32 g = F(got[c]);
        const f32 w = F(want.words[c]);
        // A wanted NaN accepts every NaN. Its sign and payload may differ between devices, and
        // UlpDistance would count such a difference as steps.
        if (std::isnan(w)) {
            EXPECT_TRUE(std::isnan(g)) << what << " component " << c << ": got " << g;
            continue;
        }
        EXPECT_LE(UlpDistance(g, w), want.ulps)
            << what << " component " << c << ": got " << g << ", want " << w;
    }
}

IR::Value Coords2(IREmitter& ir, f32 u, f32 v) {
    return ir.CompositeConstruct(ImmF(u), ImmF(v));
}
IR::Value Coords3(IREmitter& ir, f32 u, f32 v, f32 w) {
    return ir.CompositeConstruct(ImmF(u), ImmF(v), ImmF(w));
}
IR::Value Texel2(IREmitter& ir, u32 x, u32 y) {
    return ir.CompositeConstruct(Imm(x), Imm(y));
}

// Fixture for tests that are a table of small expressions. All cases of a table become one
// program, and the index of a case in the vector is also its slot in the result buffer. One
// dispatch therefore answers the whole table, and a case that makes the module invalid fails all
// of it.
class ImageDevice : public BackendDevice {
protected:
    /// A one-invocation program of every case over the images and samplers
    /// that `setup` declares; checked by spirv-val, run with `bindings` after
    /// the output buffer at binding 0, and compared.
    void RunCases(const std::function<void(ProgramBuilder&)>& setup,
                  const std::vector<ImageCase>& cases, std::vector<Binding> bindings,
                  const Profile& use_profile) {
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        // The output buffer is declared before `setup` runs, so that it takes binding 0. The
        // images and samplers of `setup` follow from binding 1, in the order they are declared
        // with the images first, and the caller's `bindings` must use those numbers.
        const u32 out = b.AddBuffer(IR::Type::U32, true);
        setup(b);
        QmTest::BuildCompute(
            b,
            [&](IREmitter& ir) {
                // The loop runs on the host while the program is built: the shader has no loop,
                // only the code of every case in a row.
                for (u32 k = 0; k < cases.size(); ++k) {
                    StoreVector(ir, out, k, cases[k].build(ir), cases[k].is_uint);
                }
            },
            {1, 1, 1});
        // Sixteen bytes for each case, the four words that StoreVector writes.
        HostBuffer result{*instance, cases.size() * 16};
        // Fills the buffer with a pattern, so that a store which does not happen leaves 0xCDCDCDCD
        // behind and cannot pass for an expected zero.
        std::memset(result.Data(), 0xCD, result.Size());
        bindings.insert(bindings.begin(), StorageBuffer(0, result));
        const std::vector<u32> code = b.Emit(use_profile);
        const auto valid = SpirvTest::Validate(code);
        // A module that fails validation must not reach the driver, so this ends RunCases before
        // the dispatch.
        ASSERT_EQ(valid.exit_code, 0) << valid.output;
        runner->Dispatch(code, bindings, PushData{}, {1, 1, 1});
        const auto words = result.As<u32>();
        for (u32 k = 0; k < cases.size(); ++k) {
            ExpectResult(cases[k].name, words.subspan(4 * k, 4), cases[k].expected);
        }
    }
    // The usual form, which emits for the fixture's own profile. The form above takes a profile
    // for callers that want other emitter choices.
    void RunCases(const std::function<void(ProgramBuilder&)>& setup,
                  const std::vector<ImageCase>& cases, std::vector<Binding> bindings) {
        RunCases(setup, cases, std::move(bindings), profile);
    }
};

// Sampled images. The RGBA8 image is 8x8 with four levels (and three layers
// in its array form); every texel of every level and layer differs.

constexpr u32 kSize = 8;
// A full chain for a size of 8: the levels are 8, 4, 2 and 1 texels wide. Code that needs the size
// of a level takes it as kSize >> level.
constexpr u32 kLevels = 4;
constexpr u32 kLayers = 3;

// Red and green follow x and y, while blue alone tells level and layer apart, so a wrong level,
// layer or coordinate changes the result. Texel (3, 2) of level 1 in layer 2 is 90 + 7 + 6 = 103,
// 60 + 5 = 65, 40 + 20 + 5 = 65 and 255 - 5 = 250. No sum passes 255 for coordinates inside a
// level, so the casts lose nothing. Larger kSize, kLevels or kLayers could break that.
std::array<u8, 4> TexelBytes(u32 x, u32 y, u32 level, u32 layer) {
    return {static_cast<u8>(x * 30 + level * 7 + layer * 3), static_cast<u8>(y * 30 + level * 5),
            static_cast<u8>(40 * level + 10 * layer + 5), static_cast<u8>(255 - x - y)};
}
Expected Unorm(const std::array<u8, 4>& t) {
    return Floats(t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, t[3] / 255.0f);
}
Expected UnormTexel(u32 x, u32 y, u32 level, u32 layer = 0) {
    return Unorm(TexelBytes(x, y, level, layer));
}

// Works only for images whose base level is kSize square, since the size of a level comes from the
// constant and not from the shape. The texels go up tightly packed, row by row with x fastest, one
// upload for each level and layer.
void FillLevels(DeviceImage& image, u32 layers) {
    for (u32 layer = 0; layer < layers; ++layer) {
        for (u32 level = 0; level < image.Shape().levels; ++level) {
            const u32 size = kSize >> level;
            std::vector<u8> bytes;
            for (u32 y = 0; y < size; ++y) {
                for (u32 x = 0; x < size; ++x) {
                    const auto t = TexelBytes(x, y, level, layer);
                    bytes.insert(bytes.end(), t.begin(), t.end());
                }
            }
            image.Upload(level, layer, bytes);
        }
    }
}

/// The centre of texel (x, y) of a level, in normalised coordinates.
f32 Centre(u32 i, u32 level) {
    // Sampling at the centre keeps the nearest filter away from the border between two texels,
    // where rounding would decide. Texel 3 of level 1 is at 3.5 / 4 = 0.875, while the same index
    // in level 0 is at 3.5 / 8 = 0.4375, so the level must match the one being sampled.
    return (static_cast<f32>(i) + 0.5f) / static_cast<f32>(kSize >> level);
}

// One program covers all the sampled-image emitters. The cases name their image by its index in
// `setup`, so the order of the descriptors there, the order of `bindings` and the handles in the
// cases must change together.
TEST_F(ImageDevice, SamplesGathersFetchesAndQueriesOfSampledImages) {
    using Usage = vk::ImageUsageFlagBits;
    ImageShape shape{vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, 4, {kSize, kSize, 1},
                     kLevels, kLayers};
    shape.usage = Usage::eSampled;
    DeviceImage rgba{*instance, *runner, shape};
    FillLevels(rgba, kLayers);
    ImageShape uint_shape{vk::ImageType::e2D, vk::Format::eR8G8B8A8Uint, 4, {4, 4, 1}};
    DeviceImage uints{*instance, *runner, uint_shape};
    std::vector<u32> uint_texels;
    for (u32 i = 0; i < 16; ++i) {
        // Gives four different bytes in each texel: texel 0 is 0x01020384 and texel 6 is
        // 0x070E159C. Adding 0x80 sets the top bit of the low byte without a carry, because that
        // byte is at most 4 * 16 = 64 before. A read that sign-extended the first component would
        // thus give another word.
        uint_texels.push_back(0x01020304u * (i + 1) + 0x80);
    }
    uints.Upload(0, 0, uint_texels);
    const TestSampler sampler{*instance, Vulkan::ComputeTest::NearestSampler()};

    // Images: 0 the mipped 2D view of layer 0, 1 the array view, 2 the
    // array descriptor without the array flag (its first layer), 3 the
    // integer image. Sampler 0.
    const auto setup = [](ProgramBuilder& b) {
        // The last argument is the number of the last level, hence kLevels - 1 for four levels.
        b.info.images.push_back(InlineImage(ImageT::Color2D, DataFormat::Format8_8_8_8,
                                            NumberFormat::Unorm, kLevels - 1));
        ImageResource array = InlineImage(ImageT::Color2DArray, DataFormat::Format8_8_8_8,
                                          NumberFormat::Unorm, kLevels - 1);
        // The flag, and not the descriptor's type, makes the emitter treat the image as an array.
        // The next image has the same type without the flag and is bound to a plain 2D view for
        // that reason.
        array.is_array = true;
        b.info.images.push_back(array);
        b.info.images.push_back(InlineImage(ImageT::Color2DArray, DataFormat::Format8_8_8_8,
                                            NumberFormat::Unorm, kLevels - 1));
        b.info.images.push_back(
            InlineImage(ImageT::Color2D, DataFormat::Format8_8_8_8, NumberFormat::Uint));
        // A default descriptor is enough here: the filtering comes from the nearest sampler bound
        // at binding 5.
        b.info.samplers.emplace_back();
    };
    // Numbered from 1, since RunCases puts its output buffer at 0. The view types must match what
    // the emitter declares: a 2D array view for image 1 only, and one-layer 2D views for images 0,
    // 2 and 3.
    const std::vector<Binding> bindings{
        SampledImages(1, {rgba.View(vk::ImageViewType::e2D, 0, kLevels, 0, 1)}),
        SampledImages(2, {rgba.View(vk::ImageViewType::e2DArray, 0, kLevels, 0, kLayers)}),
        SampledImages(3, {rgba.View(vk::ImageViewType::e2D, 0, kLevels, 0, 1)}),
        SampledImages(4, {uints.View(vk::ImageViewType::e2D)}),
        SamplerBinding(5, sampler.Handle()),
    };
    // A handle carries the image index in its low 16 bits and the sampler index above them. With
    // sampler 0 the upper part is zero, so the cases below can pass the image index alone.
    const u32 with_sampler = 0u << 16;
    std::vector<ImageCase> cases;
    // Explicit level of detail at texel centres of each level.
    for (const std::array<u32, 3>& at : std::vector<std::array<u32, 3>>{
             {0, 0, 0}, {5, 3, 0}, {7, 7, 0}, {1, 2, 1}, {3, 3, 1}, {1, 0, 2}, {0, 0, 3}}) {
        const u32 x = at[0];
        const u32 y = at[1];
        const u32 level = at[2];
        cases.push_back({"explicit lod " + std::to_string(level) + " at " + std::to_string(x) +
                             "," + std::to_string(y),
                         [=](IREmitter& ir) {
                             // The level is used twice, to place the coordinate and to select the
                             // mip. Texel (1, 2) of level 1 is sampled at (1.5 / 4, 2.5 / 4) =
                             // (0.375, 0.625) with an explicit level of 1.0.
                             return ir.ImageSampleExplicitLod(
                                 Imm(0 | with_sampler), Coords2(ir, Centre(x, level), Centre(y, level)),
                                 ImmF(static_cast<f32>(level)), {}, {});
                         },
                         UnormTexel(x, y, level)});
    }
    // A constant offset built of immediates is (1, -1) texels.
    cases.push_back({"explicit lod with the constant offset (1, -1)",
                     [](IREmitter& ir) {
                         // 0xFFFFFFFF is -1 in two's complement. The sample aims at texel (2, 4)
                         // and the offset moves it to (3, 3), the texel expected below.
                         const IR::Value offset = ir.CompositeConstruct(Imm(1), Imm(0xFFFFFFFFu));
                         return ir.ImageSampleExplicitLod(Imm(0), Coords2(ir, Centre(2, 0), Centre(4, 0)),
                                                          ImmF(0.0f), offset, {});
                     },
                     UnormTexel(3, 3, 0)});
    // Gathers at the corner shared by texels (x, y) to (x + 1, y + 1):
    // (x, y+1), (x+1, y+1), (x+1, y), (x, y) of the chosen component.
    for (u32 component = 0; component < 4; ++component) {
        const u32 x = 2;
        const u32 y = 5;
        IR::TextureInstInfo info{};
        info.gather_component = component;
        // Runs on the host to make the expected values while `component` is still in scope. The
        // build lambda does not use it, so the capture by reference does not outlive the loop
        // step.
        const auto c = [&](u32 tx, u32 ty) { return TexelBytes(tx, ty, 0, 0)[component] / 255.0f; };
        cases.push_back({"gather of component " + std::to_string(component),
                         [=](IREmitter& ir) {
                             // For x = 2 and y = 5 the coordinate is (3 / 8, 6 / 8), exactly the
                             // corner where texels 2 and 3 meet columnwise and 5 and 6 rowwise.
                             // The four gathered texels are thus the ones listed, with the same
                             // margin on every side.
                             return ir.ImageGather(Imm(0), Coords2(ir, (x + 1.0f) / kSize, (y + 1.0f) / kSize),
                                                   {}, info);
                         },
                         Floats(c(x, y + 1), c(x + 1, y + 1), c(x + 1, y), c(x, y))});
    }
    // A run-time offset of a gather: (-2, 1) made from a value the program
    // computes.
    cases.push_back({"gather with a run-time offset",
                     [](IREmitter& ir) {
                         // The group has one invocation, so the index is 0, but the emitter cannot
                         // know that and has to take the offset as a run-time value. 0 - 2 wraps
                         // to 0xFFFFFFFE, which is -2 as a signed offset.
                         const IR::U32 lane{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)};
                         const IR::Value offset = ir.CompositeConstruct(
                             IR::U32{ir.ISub(lane, Imm(2))}, IR::U32{ir.IAdd(lane, Imm(1))});
                         // The point (0.5, 0.5) is the corner between texels 3 and 4 on both axes.
                         // The offset (-2, 1) moves the footprint to columns 1 and 2 and rows 4
                         // and 5. The default info gathers component 0, so the expected values use
                         // byte 0.
                         return ir.ImageGather(Imm(0), Coords2(ir, 4.0f / kSize, 4.0f / kSize), offset, {});
                     },
                     Floats(TexelBytes(1, 5, 0, 0)[0] / 255.0f, TexelBytes(2, 5, 0, 0)[0] / 255.0f,
                            TexelBytes(2, 4, 0, 0)[0] / 255.0f, TexelBytes(1, 4, 0, 0)[0] / 255.0f)});
    // Gradients of four texels per unit select level 2.
    cases.push_back({"gradient selecting level 2",
                     [](IREmitter& ir) {
                         // The derivatives are in normalised units: 4 / 8 of the image is four
                         // texels of level 0 for each step, and log2(4) = 2 selects level 2. The
                         // coordinate must then be the centre of a texel of that level, here
                         // (0.75, 0.25).
                         const IR::Value dx = Coords2(ir, 4.0f / kSize, 0.0f);
                         const IR::Value dy = Coords2(ir, 0.0f, 4.0f / kSize);
                         return ir.ImageGradient(Imm(0), Coords2(ir, Centre(1, 2), Centre(0, 2)), dx, dy,
                                                 {}, ImmF(0.0f), {});
                     },
                     UnormTexel(1, 0, 2)});
    cases.push_back({"zero gradients select level 0",
                     [](IREmitter& ir) {
                         // With no change across the pixel the computed level is far below zero
                         // and is clamped to the base level, so the result is a texel of level 0.
                         const IR::Value zero = Coords2(ir, 0.0f, 0.0f);
                         return ir.ImageGradient(Imm(0), Coords2(ir, Centre(6, 0), Centre(1, 0)), zero,
                                                 zero, {}, ImmF(0.0f), {});
                     },
                     UnormTexel(6, 1, 0)});
    // Texel fetches at a level.
    for (const std::array<u32, 3>& at : std::vector<std::array<u32, 3>>{{4, 6, 0}, {3, 1, 1}, {1, 1, 2}}) {
        const u32 x = at[0];
        const u32 y = at[1];
        const u32 level = at[2];
        cases.push_back({"fetch at level " + std::to_string(level),
                         [=](IREmitter& ir) {
                             // A fetch takes integer texel coordinates and an integer level, and
                             // no filtering takes part. The coordinates count texels of the chosen
                             // level, so (3, 1) is valid at level 1, which is 4 texels wide.
                             return ir.ImageRead(Imm(0), Texel2(ir, x, y), Imm(level), {}, {});
                         },
                         UnormTexel(x, y, level)});
    }
    // Size queries: level sizes and the level count when asked for.
    for (u32 level = 0; level < kLevels; ++level) {
        cases.push_back({"size of level " + std::to_string(level),
                         [=](IREmitter& ir) {
                             // The answer is always four words: width, height, layers and levels.
                             // The third is 0 for an image that is not an array, and the fourth is
                             // 0 unless the flag asks for the level count.
                             return ir.ImageQueryDimension(Imm(0), Imm(level), IREmitter::Imm1(true), {});
                         },
                         Words(kSize >> level, kSize >> level, 0, kLevels), true});
    }
    cases.push_back({"size without the level count",
                     [](IREmitter& ir) {
                         return ir.ImageQueryDimension(Imm(0), Imm(1), IREmitter::Imm1(false), {});
                     },
                     Words(kSize / 2, kSize / 2, 0, 0), true});
    // The array view: the layer is the third coordinate.
    for (u32 layer = 0; layer < kLayers; ++layer) {
        cases.push_back({"array layer " + std::to_string(layer),
                         [=](IREmitter& ir) {
                             // The third coordinate is the layer as a plain float, not normalised
                             // as the first two are. Blue grows by 10 from layer to layer, so a
                             // wrong layer shows up in the result.
                             return ir.ImageSampleExplicitLod(
                                 Imm(1), Coords3(ir, Centre(3, 1), Centre(2, 1), static_cast<f32>(layer)),
                                 ImmF(1.0f), {}, {});
                         },
                         UnormTexel(3, 2, 1, layer)});
    }
    cases.push_back({"array fetch",
                     [](IREmitter& ir) {
                         return ir.ImageRead(Imm(1), ir.CompositeConstruct(Imm(5), Imm(6), Imm(2)),
                                             Imm(0), {}, {});
                     },
                     UnormTexel(5, 6, 0, 2)});
    // Level 2 is 2 by 2, but the layer count stays 3: layers do not shrink with the level.
    cases.push_back({"array size",
                     [](IREmitter& ir) {
                         return ir.ImageQueryDimension(Imm(1), Imm(2), IREmitter::Imm1(true), {});
                     },
                     Words(kSize / 4, kSize / 4, kLayers, kLevels), true});
    // Without the array flag the array descriptor is a 2D image.
    cases.push_back({"array descriptor without the array flag",
                     [](IREmitter& ir) {
                         // The handle is 2, yet only two coordinates are given, because without
                         // the flag the image is declared as plain 2D. The layer comes from the
                         // bound view, which holds layer 0 alone.
                         return ir.ImageSampleExplicitLod(Imm(2), Coords2(ir, Centre(7, 0), Centre(0, 0)),
                                                          ImmF(0.0f), {}, {});
                     },
                     UnormTexel(7, 0, 0)});
    cases.push_back({"its size",
                     [](IREmitter& ir) {
                         return ir.ImageQueryDimension(Imm(2), Imm(0), IREmitter::Imm1(true), {});
                     },
                     Words(kSize, kSize, 0, kLevels), true});
    // An integer image hands its components back as the bits of floats.
    for (const u32 i : {0u, 6u, 15u}) {
        // Copied into a local so that the lambda and the expected words do not depend on
        // `uint_texels`. Texel 6 lies at (6 % 4, 6 / 4) = (2, 1), and its value 0x070E159C is
        // expected as 0x9C, 0x15, 0x0E and 0x07, lowest byte first.
        const u32 t = uint_texels[i];
        cases.push_back({"integer fetch " + std::to_string(i),
                         [=](IREmitter& ir) {
                             return ir.ImageRead(Imm(3), Texel2(ir, i % 4, i / 4), Imm(0), {}, {});
                         },
                         Words(t & 0xFF, (t >> 8) & 0xFF, (t >> 16) & 0xFF, t >> 24)});
    }
    // The same texel through the sampler: (2.5 / 4, 1.5 / 4) is the centre of texel (2, 1), number
    // 6. The nearest filter matters here, as integer formats cannot be filtered linearly.
    cases.push_back({"integer sample",
                     [](IREmitter& ir) {
                         return ir.ImageSampleExplicitLod(Imm(3), Coords2(ir, 2.5f / 4, 1.5f / 4),
                                                          ImmF(0.0f), {}, {});
                     },
                     Words(uint_texels[6] & 0xFF, (uint_texels[6] >> 8) & 0xFF,
                           (uint_texels[6] >> 16) & 0xFF, uint_texels[6] >> 24)});
    RunCases(setup, cases, bindings);
}

// Storage images. A three-level R32 UINT image in mip fall-back mode is an
// array of one storage image per level: writes and reads at a level reach
// that element, and the size of each level and the level count come from it.

TEST_F(ImageDevice, StorageImagesOfSeveralLevelsThroughTheMipFallBackArrays) {
    // The fall-back is for a profile without level operands on storage images. With a profile that
    // has them the test would not check what it is meant to, so it stops here.
    ASSERT_EQ(profile.support_image_load_store_lod, 0);
    constexpr u32 kStorageLevels = 3;
    ImageShape shape{vk::ImageType::e2D, vk::Format::eR32Uint, 4, {kSize, kSize, 1}, kStorageLevels};
    shape.usage = vk::ImageUsageFlagBits::eStorage;
    DeviceImage image{*instance, *runner, shape};
    // A marker no write can produce: the largest value written is below 3000. A texel that was
    // missed therefore fails the host's check at the end.
    image.Clear(vk::ClearColorValue{std::array<u32, 4>{0xEEEEEEEEu, 0, 0, 0}});

    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    // The descriptor spans three levels in one entry, and `mip_fallback` makes the emitter declare
    // it as an array, so the handle stays 0 for every level and the level operand becomes the
    // array index.
    ImageResource storage = InlineImage(ImageT::Color2D, DataFormat::Format32, NumberFormat::Uint,
                                        kStorageLevels - 1);
    storage.is_written = true;
    storage.mip_fallback = 1;
    b.info.images.push_back(storage);
    // Every invocation of the 8x8 group writes the texel over it at every
    // level (the same value from each invocation that shares it), then reads
    // the texel of its neighbour at every level.
    constexpr u32 kSlots = 2 * kStorageLevels + 4 * kStorageLevels;
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            const IR::U32 x{ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 0)};
            const IR::U32 y{ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 1)};
            // Every invocation owns kSlots = 6 + 12 = 18 words. The first six are pairs for each
            // level, the value read and the x it was read at; the other twelve are the four size
            // words of each level. Invocation (3, 2) starts at word (3 + 2 * 8) * 18 = 342. The
            // host's `at` repeats this formula, so the two must stay the same.
            const IR::U32 slot0{ir.IMul(ir.IAdd(x, ir.IMul(y, Imm(kSize))), Imm(kSlots))};
            const auto store = [&](u32 slot, const IR::U32& value) {
                ir.StoreBufferU32(1, Imm(out), IR::U32{ir.IAdd(slot0, Imm(slot))}, value, {});
            };
            for (u32 level = 0; level < kStorageLevels; ++level) {
                // Shifting the invocation id gives the texel of the smaller level that covers it.
                // At level 1 the invocations (2, 0), (3, 0), (2, 1) and (3, 1) all write texel (1,
                // 0). Their value is made from the shifted coordinates, so the order of those
                // writes does not matter.
                const IR::U32 lx{ir.ShiftRightLogical(x, Imm(level))};
                const IR::U32 ly{ir.ShiftRightLogical(y, Imm(level))};
                // Level, x and y stay readable in the decimal value, since coordinates are below
                // 10: texel (3, 2) of level 1 holds 1032.
                const IR::U32 value{ir.IAdd(Imm(level * 1000), ir.IAdd(ir.IMul(lx, Imm(10)), ly))};
                const IR::Value color = ir.CompositeConstruct(
                    ir.BitCast<IR::F32, IR::U32>(value), ImmF(0.0f), ImmF(0.0f), ImmF(0.0f));
                ir.ImageWrite(Imm(0), ir.CompositeConstruct(lx, ly), Imm(level), {}, color, {});
            }
            // The reads below go to texels that other invocations wrote. Without the barriers a
            // read could run before its neighbour's write and still find the clear value.
            ir.WorkgroupMemoryBarrier();
            ir.Barrier();
            for (u32 level = 0; level < kStorageLevels; ++level) {
                // Level sizes are powers of two, so the mask wraps the neighbour back into the
                // level: x = 7 at level 0 gives 8 & 7 = 0. Even the 2-texel level has a mask of 1,
                // so the neighbour is another texel at every level.
                const u32 mask = (kSize >> level) - 1;
                const IR::U32 nx{ir.BitwiseAnd(ir.IAdd(ir.ShiftRightLogical(x, Imm(level)), Imm(1)), Imm(mask))};
                const IR::U32 ly{ir.ShiftRightLogical(y, Imm(level))};
                const IR::Value texel = ir.ImageRead(Imm(0), ir.CompositeConstruct(nx, ly), Imm(level), {}, {});
                store(2 * level, ir.BitCast<IR::U32, IR::F32>(IR::F32{ir.CompositeExtract(texel, 0)}));
                // The host gets the coordinate the shader used and builds the expected value from
                // it.
                store(2 * level + 1, nx);
                const IR::Value size = ir.ImageQueryDimension(Imm(0), Imm(level), IREmitter::Imm1(true), {});
                for (u32 c = 0; c < 4; ++c) {
                    store(2 * kStorageLevels + 4 * level + c, IR::U32{ir.CompositeExtract(size, c)});
                }
            }
        },
        {kSize, kSize, 1});
    const std::vector<u32> code = b.Emit(profile);
    const std::string text = QmTest::ValidText(code);
    // The text of the module must not contain a Lod operand or a query that takes a level. This
    // fails if the emitter leaves the array path, even where the driver would accept the result.
    EXPECT_EQ(text.find("Lod"), std::string::npos) << "no level-of-detail operand on storage";
    HostBuffer result{*instance, kSize * kSize * kSlots * 4};
    // One single-level view for each mip, in level order, all at one binding. The position in the
    // vector is the array element, and so the level the shader asks for.
    std::vector<vk::ImageView> levels;
    for (u32 level = 0; level < kStorageLevels; ++level) {
        levels.push_back(image.View(vk::ImageViewType::e2D, level, 1));
    }
    const Binding bindings[] = {StorageBuffer(0, result), StorageImages(1, levels)};
    runner->Dispatch(code, bindings, PushData{}, {1, 1, 1});

    const auto r = result.As<u32>();
    for (u32 y = 0; y < kSize; ++y) {
        for (u32 x = 0; x < kSize; ++x) {
            const auto at = [&](u32 slot) { return r[(x + y * kSize) * kSlots + slot]; };
            for (u32 level = 0; level < kStorageLevels; ++level) {
                const u32 nx = at(2 * level + 1);
                // For invocation (7, 5) at level 1 the shifted x is 3, its neighbour wraps to 0
                // and y is 2, so 1000 + 0 + 2 = 1002 is expected.
                EXPECT_EQ(at(2 * level), level * 1000 + nx * 10 + (y >> level))
                    << x << "," << y << " level " << level;
                const u32 size = kSize >> level;
                EXPECT_EQ(at(2 * kStorageLevels + 4 * level), size);
                EXPECT_EQ(at(2 * kStorageLevels + 4 * level + 1), size);
                EXPECT_EQ(at(2 * kStorageLevels + 4 * level + 2), 0u);
                // Each bound view has one level, so a count of 3 cannot come from a query on a
                // view. It has to be the length of the array.
                EXPECT_EQ(at(2 * kStorageLevels + 4 * level + 3), kStorageLevels)
                    << "the level count of the array";
            }
        }
    }
    // What landed in each level, read back by the host.
    for (u32 level = 0; level < kStorageLevels; ++level) {
        // The check above would still pass if writes and reads went to the same wrong element.
        // Reading each mip on the host shows where the values landed.
        const std::vector<u8> bytes = image.Download(level, 0);
        const u32 size = kSize >> level;
        for (u32 y = 0; y < size; ++y) {
            for (u32 x = 0; x < size; ++x) {
                u32 word;
                std::memcpy(&word, bytes.data() + 4 * (x + y * size), 4);
                EXPECT_EQ(word, level * 1000 + x * 10 + y) << x << "," << y << " level " << level;
            }
        }
    }
}

// Multisampled images. A 4-sample R32 UINT image gets a value per sample
// through its storage view; then its sampled view is fetched per sample
// (an index past the sample count wraps) and both are sized: a multisampled
// image, like a storage image outside the mip fall-back mode, answers the
// one level it is viewed with. Its storage view is read per sample too.

constexpr u32 kMsTexels = 4;
// Must agree with the e4 sample count of the image in SetUp. It is also the modulus for sample
// indices past the end.
constexpr u32 kSamples = 4;

// Different for every texel and sample, and at least 1, so a read that returns zero cannot match.
// It is linear in x and y, which lets WriteSamples take the part that depends on the sample as an
// immediate and add 10 * x + y in the shader.
u32 SampleValue(u32 x, u32 y, u32 sample) {
    return 1000 * sample + 10 * x + y + 1;
}

// Gives each test a multisampled image whose samples already hold SampleValue. Samples cannot be
// uploaded as plain bytes, so SetUp runs a program that writes them, and every test of this
// fixture depends on those storage writes.
class MultisampledImage : public ImageDevice {
protected:
    void SetUp() override {
        ImageDevice::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function. Without this
        // test the code below would go on with a device that may not be there.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!instance->GetPhysicalDevice().getFeatures().shaderStorageImageMultisample) {
            GTEST_SKIP() << "the device has no multisampled storage images";
        }
        ImageShape shape{vk::ImageType::e2D, vk::Format::eR32Uint, 4, {kMsTexels, kMsTexels, 1}};
        shape.samples = vk::SampleCountFlagBits::e4;
        shape.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage;
        msaa = std::make_unique<DeviceImage>(*instance, *runner, shape);
        // Puts a marker in every sample before the shader writes, so a sample that was missed
        // differs from every SampleValue.
        msaa->Clear(vk::ClearColorValue{std::array<u32, 4>{0xEEEEEEEEu, 0, 0, 0}});
        view = msaa->View(vk::ImageViewType::e2D);
        WriteSamples();
    }
    void TearDown() override {
        // The image was made from the fixture's instance and runner, so it goes before the base
        // class tears down. The pointer is null when SetUp skipped, and reset accepts that.
        msaa.reset();
        ImageDevice::TearDown();
    }

    // Static, so that the `setup` lambdas can call it without capturing the fixture.
    static ImageResource Storage() {
        ImageResource storage =
            InlineImage(ImageT::Color2DMsaa, DataFormat::Format32, NumberFormat::Uint);
        storage.is_written = true;
        return storage;
    }

    std::unique_ptr<DeviceImage> msaa;
    vk::ImageView view;

private:
    /// One invocation per texel writes every sample.
    void WriteSamples() {
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        b.info.images.push_back(Storage());
        QmTest::BuildCompute(
            b,
            [&](IREmitter& ir) {
                const IR::U32 x{ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 0)};
                const IR::U32 y{ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 1)};
                // Unrolled while building, so each invocation issues four writes, one for each
                // sample of its texel. No two invocations touch the same texel, and no barrier is
                // needed.
                for (u32 sample = 0; sample < kSamples; ++sample) {
                    const IR::U32 v{ir.IAdd(Imm(SampleValue(0, 0, sample)),
                                            ir.IAdd(ir.IMul(x, Imm(10)), y))};
                    const IR::Value color = ir.CompositeConstruct(
                        ir.BitCast<IR::F32, IR::U32>(v), ImmF(0.0f), ImmF(0.0f), ImmF(0.0f));
                    // The level is left empty, since a multisampled image has no mips, and the
                    // sample index goes in its own operand.
                    ir.ImageWrite(Imm(0), ir.CompositeConstruct(x, y), {}, Imm(sample), color, {});
                }
            },
            {kMsTexels, kMsTexels, 1});
        const std::vector<u32> code = b.Emit(profile);
        // Checks the module before it runs: storage access to a multisampled image needs its own
        // capability, and the write must name its sample.
        QmTest::ExpectText(QmTest::ValidText(code),
                           std::array<const char*, 2>{"OpCapability StorageImageMultisample",
                                                      "Sample %"});
        // This program declares no buffer, so the image is at binding 0. The tests built with
        // RunCases have theirs from 1.
        const Binding bindings[] = {StorageImages(0, {view})};
        runner->Dispatch(code, bindings, PushData{}, {1, 1, 1});
    }
};

/// Texels and samples read back, with indices past the sample count.
const std::vector<std::array<u32, 3>> kSampleReads{
    {0, 0, 0}, {0, 0, 3}, {3, 1, 1}, {2, 3, 2}, {1, 2, 5}, {3, 3, 7}};

TEST_F(MultisampledImage, FetchesPerSampleAndOneLevel) {
    constexpr u32 kTexels = kMsTexels;
    const auto value = SampleValue;
    // The reads and the queries. Images: 0 the sampled view, 1 the storage
    // view, 2 a single-sample storage image whose descriptor has three
    // levels, bound at its first.
    ImageShape plain_shape{vk::ImageType::e2D, vk::Format::eR32Uint, 4, {kSize, kSize, 1}, 3};
    plain_shape.usage = vk::ImageUsageFlagBits::eStorage;
    // Neither filled nor cleared, because the program only asks for its size.
    DeviceImage plain{*instance, *runner, plain_shape};
    const auto setup = [](ProgramBuilder& b) {
        b.info.images.push_back(
            InlineImage(ImageT::Color2DMsaa, DataFormat::Format32, NumberFormat::Uint));
        b.info.images.push_back(Storage());
        // Last level 2 but `mip_fallback` not set: the descriptor names three levels while the
        // shader sees one image. The expected level count is therefore 1, in contrast to the
        // fall-back test.
        ImageResource levels =
            InlineImage(ImageT::Color2D, DataFormat::Format32, NumberFormat::Uint, 2);
        levels.is_written = true;
        b.info.images.push_back(levels);
    };
    std::vector<ImageCase> cases;
    for (const std::array<u32, 3>& at : kSampleReads) {
        const u32 x = at[0];
        const u32 y = at[1];
        const u32 sample = at[2];
        // Indices past the count wrap: sample 5 of texel (1, 2) reads sample 1, so 1000 + 10 + 2 +
        // 1 = 1013 is expected. The format has one channel, and the device fills the others with
        // 0, 0 and 1. As the image is an integer one, the last word is the integer 1 and not the
        // bits of 1.0f.
        cases.push_back({"sample " + std::to_string(sample) + " of " + std::to_string(x) + "," +
                             std::to_string(y),
                         [=](IREmitter& ir) {
                             return ir.ImageRead(Imm(0), Texel2(ir, x, y), {}, Imm(sample), {});
                         },
                         Words(value(x, y, sample % kSamples), 0, 0, 1)});
    }
    cases.push_back({"multisampled size and level count",
                     [](IREmitter& ir) {
                         return ir.ImageQueryDimension(Imm(0), Imm(0), IREmitter::Imm1(true), {});
                     },
                     Words(kTexels, kTexels, 0, 1), true});
    cases.push_back({"multisampled size without the level count",
                     [](IREmitter& ir) {
                         return ir.ImageQueryDimension(Imm(0), Imm(0), IREmitter::Imm1(false), {});
                     },
                     Words(kTexels, kTexels, 0, 0), true});
    // The same query through the storage view. The sampled and storage images are declared
    // differently, so both have to be covered.
    cases.push_back({"multisampled storage size and level count",
                     [](IREmitter& ir) {
                         return ir.ImageQueryDimension(Imm(1), Imm(0), IREmitter::Imm1(true), {});
                     },
                     Words(kTexels, kTexels, 0, 1), true});
    cases.push_back({"storage size and level count outside the fall-back mode",
                     [](IREmitter& ir) {
                         return ir.ImageQueryDimension(Imm(2), Imm(0), IREmitter::Imm1(true), {});
                     },
                     Words(kSize, kSize, 0, 1), true});
    RunCases(setup, cases,
             {SampledImages(1, {view}), StorageImages(2, {view}),
              StorageImages(3, {plain.View(vk::ImageViewType::e2D)})});
}

// Storage reads need the sample as well. The device reads storage images
// only with a declared format, which these have not: left out of the
// validation-layer run.
TEST_F(MultisampledImage, StorageReadsPerSample) {
    const auto setup = [](ProgramBuilder& b) {
        b.info.images.push_back(Storage());
        b.info.has_storage_images = true;
    };
    std::vector<ImageCase> cases;
    for (const std::array<u32, 3>& at : kSampleReads) {
        const u32 x = at[0];
        const u32 y = at[1];
        const u32 sample = at[2];
        // The same texels and samples as the sampled fetches, with the same expected words, so
        // that only the way of access differs.
        cases.push_back({"storage sample " + std::to_string(sample) + " of " + std::to_string(x) +
                             "," + std::to_string(y),
                         [=](IREmitter& ir) {
                             return ir.ImageRead(Imm(0), Texel2(ir, x, y), {}, Imm(sample), {});
                         },
                         Words(SampleValue(x, y, sample % kSamples), 0, 0, 1)});
    }
    RunCases(setup, cases, {StorageImages(1, {view})});
}

// Packed formats. The same words go into an image of the format, which the
// device converts when the program fetches a texel, and through the unpack
// emitter; floats go through the pack emitter and into a storage image of
// the format, which the device converts when it stores them.

struct FormatCase {
    const char* name;
    // `format` is what the host creates the image with, `data` and `number` are what the shader's
    // descriptor says. They have to describe the same layout, or the two sides of the comparison
    // read different fields.
    vk::Format format;
    DataFormat data;
    NumberFormat number;
    /// The unpack of the word to an f32x4, and its components that the
    /// format has.
    std::function<IR::Value(IREmitter&, const IR::U32&)> unpack;
    // How many leading components are compared. Those past it are filler from the helpers or from
    // the device.
    u32 components;
    /// The pack of an f32x4; none for formats packed only through others.
    std::function<IR::U32(IREmitter&, const IR::Value&)> pack;
    /// Words the unpack leaves to the device (the device clamps where the
    /// emitter does not).
    std::function<bool(u32)> unpack_defined = [](u32) { return true; };
    /// The device's conversion of sRGB, applied to the unpack's colour.
    bool srgb = false;
};

// The standard sRGB curve, linear near zero and a power above. It applies to colour only, as alpha
// is stored linearly, so the caller leaves component 3 out.
f32 SrgbToLinear(f32 c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::vector<FormatCase> FormatCases() {
    using Ir = IREmitter&;
    using W = const IR::U32&;
    using V = const IR::Value&;
    // Fills a two-component unpack up to the four components that the result layout expects, with
    // the 0 and 1 a fetch gives for missing channels.
    const auto widen2 = [](Ir ir, V pair) {
        return ir.CompositeConstruct(IR::F32{ir.CompositeExtract(pair, 0)},
                                     IR::F32{ir.CompositeExtract(pair, 1)}, ImmF(0.0f), ImmF(1.0f));
    };
    const auto first2 = [](Ir ir, V v) {
        return ir.CompositeConstruct(IR::F32{ir.CompositeExtract(v, 0)}, IR::F32{ir.CompositeExtract(v, 1)});
    };
    const auto first3 = [](Ir ir, V v) {
        return ir.CompositeConstruct(IR::F32{ir.CompositeExtract(v, 0)}, IR::F32{ir.CompositeExtract(v, 1)},
                                     IR::F32{ir.CompositeExtract(v, 2)});
    };
    // The lambdas that use the helpers capture by value, because the std::functions outlive this
    // function. The sRGB entry unpacks as UNORM, has its curve applied on the host and has an
    // empty `pack`, which leaves it out of the pack test. It spells out the default filter only to
    // reach the last field.
    return {
        {"R8G8B8A8 UNORM", vk::Format::eR8G8B8A8Unorm, DataFormat::Format8_8_8_8, NumberFormat::Unorm,
         [](Ir ir, W w) { return ir.Unpack4x8(NumberFormat::Unorm, w); }, 4,
         [](Ir ir, V v) { return IR::U32{ir.Pack4x8(NumberFormat::Unorm, v)}; }},
        {"R8G8B8A8 SNORM", vk::Format::eR8G8B8A8Snorm, DataFormat::Format8_8_8_8, NumberFormat::Snorm,
         [](Ir ir, W w) { return ir.Unpack4x8(NumberFormat::Snorm, w); }, 4,
         [](Ir ir, V v) { return IR::U32{ir.Pack4x8(NumberFormat::Snorm, v)}; }},
        {"R8G8B8A8 SRGB", vk::Format::eR8G8B8A8Srgb, DataFormat::Format8_8_8_8, NumberFormat::Srgb,
         [](Ir ir, W w) { return ir.Unpack4x8(NumberFormat::Unorm, w); }, 4, {},
         [](u32) { return true; }, true},
        {"A2B10G10R10 UNORM", vk::Format::eA2B10G10R10UnormPack32, DataFormat::Format2_10_10_10,
         NumberFormat::Unorm, [](Ir ir, W w) { return ir.Unpack2_10_10_10(NumberFormat::Unorm, w); }, 4,
         [](Ir ir, V v) { return IR::U32{ir.Pack2_10_10_10(NumberFormat::Unorm, v)}; }},
        {"A2B10G10R10 SNORM", vk::Format::eA2B10G10R10SnormPack32, DataFormat::Format2_10_10_10,
         NumberFormat::Snorm, [](Ir ir, W w) { return ir.Unpack2_10_10_10(NumberFormat::Snorm, w); }, 4,
         [](Ir ir, V v) { return IR::U32{ir.Pack2_10_10_10(NumberFormat::Snorm, v)}; },
         [](u32 w) {
             // The emitter does not clamp the most negative codes to -1.
             for (u32 k = 0; k < 3; ++k) {
                 // 0x200 is -512 as a signed 10-bit code, and -512 / 511 lies just below -1. The
                 // word 0x20080200 has it in all three fields and is skipped. The 8-bit and 16-bit
                 // SNORM formats have no such filter, so their lowest codes are compared.
                 if (((w >> (10 * k)) & 0x3FF) == 0x200) {
                     return false;
                 }
             }
             // The same for the two-bit alpha: code 2 is -2, with a scale of 1.
             return (w >> 30) != 2;
         }},
        {"B10G11R11 UFLOAT", vk::Format::eB10G11R11UfloatPack32, DataFormat::Format11_11_10,
         NumberFormat::Float,
         [](Ir ir, W w) {
             const IR::Value v = ir.Unpack10_11_11(NumberFormat::Float, w);
             return ir.CompositeConstruct(IR::F32{ir.CompositeExtract(v, 0)}, IR::F32{ir.CompositeExtract(v, 1)},
                                          IR::F32{ir.CompositeExtract(v, 2)}, ImmF(1.0f));
         },
         3, [=](Ir ir, V v) { return IR::U32{ir.Pack10_11_11(NumberFormat::Float, first3(ir, v))}; }},
        {"R16G16 SNORM", vk::Format::eR16G16Snorm, DataFormat::Format16_16, NumberFormat::Snorm,
         [=](Ir ir, W w) { return widen2(ir, ir.Unpack2x16(NumberFormat::Snorm, w)); }, 2,
         [=](Ir ir, V v) { return IR::U32{ir.Pack2x16(NumberFormat::Snorm, first2(ir, v))}; }},
        {"R16G16 UNORM", vk::Format::eR16G16Unorm, DataFormat::Format16_16, NumberFormat::Unorm,
         [=](Ir ir, W w) { return widen2(ir, ir.Unpack2x16(NumberFormat::Unorm, w)); }, 2,
         [=](Ir ir, V v) { return IR::U32{ir.Pack2x16(NumberFormat::Unorm, first2(ir, v))}; }},
        {"R16G16 SFLOAT", vk::Format::eR16G16Sfloat, DataFormat::Format16_16, NumberFormat::Float,
         [=](Ir ir, W w) { return widen2(ir, ir.Unpack2x16(NumberFormat::Float, w)); }, 2,
         [=](Ir ir, V v) { return IR::U32{ir.Pack2x16(NumberFormat::Float, first2(ir, v))}; }},
    };
}

/// Words that reach every code class of the formats: zeros, ones, the
/// extremes of each field, sign bits, the float fields' denormals, Inf and
/// NaN codes, and mixed patterns.
std::vector<u32> PackedWords() {
    return {0x00000000u, 0xFFFFFFFFu, 0x80808080u, 0x7F7F7F7Fu, 0x81018101u, 0x12345678u,
            0xC00003FFu, 0x3FF003FFu, 0x20080200u, 0x7C0003E0u, 0xF800001Fu, 0x000007C0u,
            0x7BFF3C00u, 0x7C00FC00u, 0x7E00FE00u, 0x000103FFu, 0xAAAA5555u, 0x80008000u,
            0x7FFF7FFFu, 0x55AA33CCu, 0x00400001u, 0xFFC00000u, 0x003FF800u, 0x9ABCDEF0u};
}

TEST_F(ImageDevice, UnpacksMatchTheDevicesFormatConversion) {
    const std::vector<u32> words = PackedWords();
    // Sets the image width, the workgroup size and the buffer sizes, so a word added to the list
    // needs no other change.
    const u32 n = static_cast<u32>(words.size());
    const TestSampler sampler{*instance, Vulkan::ComputeTest::NearestSampler()};
    for (const FormatCase& c : FormatCases()) {
        SCOPED_TRACE(c.name);
        ImageShape shape{vk::ImageType::e2D, c.format, 4, {n, 1, 1}};
        DeviceImage image{*instance, *runner, shape};
        // The words go in as raw bytes. Every listed format has 4-byte texels, so word i becomes
        // texel (i, 0) whatever the format.
        image.Upload(0, 0, words);
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        const u32 in = b.AddBuffer(IR::Type::U32, false);
        const u32 out = b.AddBuffer(IR::Type::U32, true);
        b.info.images.push_back(InlineImage(ImageT::Color2D, c.data, c.number));
        b.info.samplers.emplace_back();
        QmTest::BuildCompute(
            b,
            [&](IREmitter& ir) {
                const IR::U32 i{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)};
                const IR::U32 word{ir.LoadBufferU32(1, Imm(in), i, {})};
                // The fetch and a sample at the texel centre: both convert.
                const IR::Value fetched = ir.ImageRead(Imm(0), ir.CompositeConstruct(i, Imm(0)), Imm(0), {}, {});
                // The centre of texel i in normalised units: with 24 words, texel 5 is sampled at
                // 5.5 / 24. The image is one texel high, so v is 0.5.
                const IR::F32 u{ir.FPMul(ir.FPAdd(ir.ConvertUToF(32, 32, i), ImmF(0.5f)), ImmF(1.0f / n))};
                const IR::Value sampled =
                    ir.ImageSampleExplicitLod(Imm(0), ir.CompositeConstruct(u, ImmF(0.5f)), ImmF(0.0f), {}, {});
                const IR::Value unpacked = c.unpack(ir, word);
                // Twelve words for each invocation: the fetch at 0, the sample at 4 and the unpack
                // at 8. The host code below relies on this order and on the stride of 12.
                const IR::Value results[] = {fetched, sampled, unpacked};
                for (u32 k = 0; k < 3; ++k) {
                    for (u32 j = 0; j < 4; ++j) {
                        const IR::U32 bits = ir.BitCast<IR::U32, IR::F32>(IR::F32{ir.CompositeExtract(results[k], j)});
                        ir.StoreBufferU32(1, Imm(out), IR::U32{ir.IAdd(ir.IMul(i, Imm(12)), Imm(4 * k + j))}, bits, {});
                    }
                }
            },
            {n, 1, 1});
        HostBuffer input{*instance, n * 4};
        std::memcpy(input.Data(), words.data(), n * 4);
        HostBuffer result{*instance, n * 48};
        const Binding bindings[] = {StorageBuffer(0, input), StorageBuffer(1, result),
                                    SampledImages(2, {image.View(vk::ImageViewType::e2D)}),
                                    SamplerBinding(3, sampler.Handle())};
        Run(b, bindings, PushData{});
        const auto r = result.As<u32>();
        for (u32 i = 0; i < n; ++i) {
            // The filter drops the whole word, including those of its fields that are well
            // defined.
            if (!c.unpack_defined(words[i])) {
                continue;
            }
            for (u32 j = 0; j < c.components; ++j) {
                // The emitter's own unpack. Both conversions by the device are held against it.
                f32 emitter = F(r[i * 12 + 8 + j]);
                if (c.srgb && j < 3) {
                    emitter = SrgbToLinear(emitter);
                }
                for (const u32 k : {0u, 1u}) {
                    const f32 device = F(r[i * 12 + 4 * k + j]);
                    const std::string what = std::string(k == 0 ? "fetch" : "sample") + " of word " +
                                             std::to_string(i) + " component " + std::to_string(j);
                    // Only the class counts here, as the payload of a NaN may change when a small
                    // float is widened.
                    if (std::isnan(device)) {
                        EXPECT_TRUE(std::isnan(emitter)) << what;
                    } else if (c.srgb && j < 3) {
                        // The tolerance is much wider than one step, since devices may approximate
                        // the sRGB curve and std::pow rounds too.
                        EXPECT_NEAR(emitter, device, 2.0e-3f) << what;
                    } else {
                        EXPECT_LE(UlpDistance(emitter, device), 1u)
                            << what << ": emitter " << emitter << ", device " << device << std::hex
                            << " word " << words[i];
                    }
                }
            }
        }
    }
}

/// Floats whose conversion to each format is exact: codes times the
/// format's steps, the ends of the range, signed zeros, infinities and
/// values outside the range (clamped), and NaN. No value lands on a tie of
/// any format's rounding (0.5 does for every normalised one).
std::vector<std::array<f32, 4>> PackInputs() {
    constexpr f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // Each row is the colour of one invocation, and a column only meets the field of the same
    // number. The place of a value therefore matters: 65024 in column 0 is the largest 11-bit
    // float, and 2^-19 in column 2 is the smallest denormal of the 10-bit one. ExactIn sorts out
    // the pairs that do not fit, so a row need not suit every format.
    return {
        {0.0f, -0.0f, 1.0f, -1.0f},
        {inf, -inf, 2.0f, -2.0f},
        {0.375f, 0.25f, 0.125f, 1.0f / 3.0f},
        {64.0f / 255.0f, 200.0f / 255.0f, 3.0f / 255.0f, 254.0f / 255.0f},
        {-64.0f / 127.0f, 100.0f / 127.0f, -1.0f / 127.0f, 2.0f / 3.0f},
        {300.0f / 1023.0f, 1000.0f / 1023.0f, -200.0f / 511.0f, 100.0f / 511.0f},
        {1.0f / 65535.0f, 40000.0f / 65535.0f, -12345.0f / 32767.0f, 32766.0f / 32767.0f},
        {65024.0f, 1.0f / 16384.0f, 1.0f / 524288.0f, 3.0f / 4096.0f},
        {1.0e6f, 1.5f, 0.75f, 96.0f},
        {nan, 0.75f, nan, 1.0f},
    };
}

/// One field of a packed format: a normalised code of `scale` steps, or a
/// small float with `mantissa` bits (and a sign bit when signed).
struct PackField {
    // Offset and width are in bits of the packed word. `scale` is zero for float fields and
    // `mantissa` is zero for normalised ones; ExactIn reads only the one that applies.
    u32 offset;
    u32 width;
    bool is_float;
    bool is_signed;
    f32 scale;
    u32 mantissa;
};

// Lists the fields from the lowest bits up, so field j takes component j of the input. A signed
// scale is 2^(width - 1) - 1, which gives 511 for 10 bits and 1 for 2 bits. An unsigned scale is
// 2^width - 1.
std::vector<PackField> PackFields(vk::Format format) {
    const auto norm = [](u32 offset, u32 width, f32 scale, bool is_signed) {
        return PackField{offset, width, false, is_signed, scale, 0};
    };
    const auto small_float = [](u32 offset, u32 width, u32 mantissa, bool is_signed) {
        return PackField{offset, width, true, is_signed, 0.0f, mantissa};
    };
    switch (format) {
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eR8G8B8A8Snorm: {
        const bool s = format == vk::Format::eR8G8B8A8Snorm;
        const f32 scale = s ? 127.0f : 255.0f;
        return {norm(0, 8, scale, s), norm(8, 8, scale, s), norm(16, 8, scale, s), norm(24, 8, scale, s)};
    }
    case vk::Format::eA2B10G10R10UnormPack32:
        return {norm(0, 10, 1023, false), norm(10, 10, 1023, false), norm(20, 10, 1023, false),
                norm(30, 2, 3, false)};
    case vk::Format::eA2B10G10R10SnormPack32:
        return {norm(0, 10, 511, true), norm(10, 10, 511, true), norm(20, 10, 511, true),
                norm(30, 2, 1, true)};
    case vk::Format::eB10G11R11UfloatPack32:
        return {small_float(0, 11, 6, false), small_float(11, 11, 6, false), small_float(22, 10, 5, false)};
    case vk::Format::eR16G16Snorm:
        return {norm(0, 16, 32767, true), norm(16, 16, 32767, true)};
    case vk::Format::eR16G16Unorm:
        return {norm(0, 16, 65535, false), norm(16, 16, 65535, false)};
    case vk::Format::eR16G16Sfloat:
        return {small_float(0, 16, 10, true), small_float(16, 16, 10, true)};
    default:
        // An empty list stands for an unknown format. The pack test asserts against it, so a new
        // format case needs its layout here.
        return {};
    }
}

/// Whether the conversion of `v` into the field has one right answer: a
/// normalised value (clamped) that lands on a code, or a float the field
/// represents exactly (zeros and +Inf included). NaN is left to the
/// caller; the device's NaN for normalised codes is its own.
bool ExactIn(const PackField& f, f32 v) {
    // For a float field NaN goes on to the comparison, which then looks only for a NaN code.
    if (std::isnan(v)) {
        return f.is_float;
    }
    if (!f.is_float) {
        const f32 low = f.is_signed ? -1.0f : 0.0f;
        // Clamping comes first, so infinities and values such as 2.0 count as the end of the range
        // and are compared. 64 / 255 scales to 64 in an 8-bit UNORM field and is taken; 0.25
        // scales to 63.75 and is left out. The small tolerance covers rounding in the division and
        // the product.
        const f32 scaled = std::clamp(v, low, 1.0f) * f.scale;
        return std::fabs(scaled - std::nearbyint(scaled)) < 1.0e-3f;
    }
    // -0.0 is not less than zero, so it passes this test and is compared as a zero.
    if (v < 0.0f && !f.is_signed) {
        return false;
    }
    const f32 a = std::fabs(v);
    if (a == 0.0f || std::isinf(a)) {
        return true;
    }
    // What remains after mantissa and sign: 16 - 10 - 1 = 5 for a half and 11 - 6 = 5 for an
    // 11-bit float. That gives a bias of 15.
    const u32 exponent_bits = f.width - f.mantissa - (f.is_signed ? 1 : 0);
    const int bias = (1 << (exponent_bits - 1)) - 1;
    // The largest finite value, (2 - 2^-mantissa) * 2^bias: 65504 for a half, 65024 for 11 bits
    // and 64512 for 10 bits. A finite value above it may become the maximum or infinity depending
    // on the rounding, so it is not compared.
    const f32 max = std::ldexp(2.0f - std::ldexp(1.0f, -static_cast<int>(f.mantissa)), bias);
    if (a > max) {
        return false;
    }
    // Below the smallest normal exponent, here -14, the denormals share one step, so the exponent
    // is held there. For 2^-19 in the 10-bit field the step is 2^(-14 - 5) = 2^-19, and the value
    // is exact. With its own exponent the step would come out too fine and accept values the field
    // cannot hold.
    const int e = std::max(std::ilogb(a), 1 - bias);
    const f32 step = std::ldexp(1.0f, e - static_cast<int>(f.mantissa));
    return std::fmod(a, step) == 0.0f;
}

// `code` must already be shifted down to bit 0. An exponent of all ones with a nonzero mantissa is
// a NaN; with a zero mantissa it is an infinity. The masks leave the sign bit out, so a NaN of
// either sign counts.
bool IsNanCode(const PackField& f, u32 code) {
    const u32 exponent_bits = f.width - f.mantissa - (f.is_signed ? 1 : 0);
    const u32 exponent = (code >> f.mantissa) & ((1u << exponent_bits) - 1);
    return exponent == (1u << exponent_bits) - 1 && (code & ((1u << f.mantissa) - 1)) != 0;
}

TEST_F(ImageDevice, PacksMatchTheDevicesFormatConversion) {
    const std::vector<std::array<f32, 4>> inputs = PackInputs();
    const u32 n = static_cast<u32>(inputs.size());
    for (const FormatCase& c : FormatCases()) {
        // An empty function marks a format with no pack emitter of its own.
        if (!c.pack) {
            continue;
        }
        SCOPED_TRACE(c.name);
        // The shader declares no format for the image it writes, so the device has to support
        // storage use and also writes without a format. A format lacking either is logged and
        // passed over, and the others are still tested.
        if (!instance->IsFormatSupported(c.format, vk::FormatFeatureFlagBits2::eStorageImage |
                                                       vk::FormatFeatureFlagBits2::eStorageWriteWithoutFormat)) {
            GTEST_LOG_(INFO) << c.name << " has no storage images on this device";
            continue;
        }
        ImageShape shape{vk::ImageType::e2D, c.format, 4, {n, 1, 1}};
        shape.usage = vk::ImageUsageFlagBits::eStorage;
        DeviceImage image{*instance, *runner, shape};
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        const u32 in = b.AddBuffer(IR::Type::U32, false);
        const u32 out = b.AddBuffer(IR::Type::U32, true);
        ImageResource storage = InlineImage(ImageT::Color2D, c.data, c.number);
        storage.is_written = true;
        b.info.images.push_back(storage);
        QmTest::BuildCompute(
            b,
            [&](IREmitter& ir) {
                const IR::U32 i{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)};
                std::array<IR::F32, 4> v;
                for (u32 j = 0; j < 4; ++j) {
                    // Inputs are loaded as words and cast, so NaN and -0.0 reach the emitter with
                    // their bits unchanged.
                    v[j] = ir.BitCast<IR::F32, IR::U32>(
                        IR::U32{ir.LoadBufferU32(1, Imm(in), IR::U32{ir.IAdd(ir.IMul(i, Imm(4)), Imm(j))}, {})});
                }
                const IR::Value color = ir.CompositeConstruct(v[0], v[1], v[2], v[3]);
                // The same vector goes down both ways, into texel i by the device's conversion and
                // into word i by the emitter's, so a difference can come only from the conversion.
                ir.ImageWrite(Imm(0), ir.CompositeConstruct(i, Imm(0)), {}, {}, color, {});
                ir.StoreBufferU32(1, Imm(out), i, c.pack(ir, color), {});
            },
            {n, 1, 1});
        HostBuffer input{*instance, n * 16};
        // The vector of four-float arrays is contiguous, 16 bytes for each row, which is the
        // layout the shader indexes as 4 * i + j.
        std::memcpy(input.Data(), inputs.data(), n * 16);
        HostBuffer result{*instance, n * 4};
        const Binding bindings[] = {StorageBuffer(0, input), StorageBuffer(1, result),
                                    StorageImages(2, {image.View(vk::ImageViewType::e2D)})};
        Run(b, bindings, PushData{});
        const std::vector<u8> bytes = image.Download(0, 0);
        const auto packed = result.As<u32>();
        const std::vector<PackField> fields = PackFields(c.format);
        ASSERT_FALSE(fields.empty());
        // Counts the comparisons made, because most failures to match a format's needs show up
        // only as skipped pairs.
        u32 compared = 0;
        for (u32 i = 0; i < n; ++i) {
            u32 device;
            std::memcpy(&device, bytes.data() + 4 * i, 4);
            for (u32 j = 0; j < fields.size(); ++j) {
                const PackField& f = fields[j];
                const f32 v = inputs[i][j];
                if (!ExactIn(f, v)) {
                    continue;
                }
                ++compared;
                // Shifting a u32 by 32 is undefined, so a full-width field gets its mask
                // separately.
                const u32 mask = f.width == 32 ? ~0u : (1u << f.width) - 1;
                const u32 ours = (packed[i] >> f.offset) & mask;
                const u32 theirs = (device >> f.offset) & mask;
                // Emitter and device may choose different NaN codes, so each only has to be some
                // NaN of the field.
                if (std::isnan(v)) {
                    EXPECT_TRUE(IsNanCode(f, ours) && IsNanCode(f, theirs))
                        << "row " << i << " field " << j << std::hex << ": emitter " << ours
                        << ", device " << theirs;
                    continue;
                }
                EXPECT_EQ(ours, theirs) << "row " << i << " field " << j << " of " << v << std::hex
                                        << ": emitter " << ours << ", device " << theirs;
            }
        }
        // Guards against a test that passes because ExactIn turned nearly everything away. With
        // ten rows at least five fields must have been compared.
        EXPECT_GE(compared, n / 2) << "the inputs reach the format";
    }
}

} // namespace image_device_test
} // namespace
