// The sample forms whose level comes from the coordinates' derivatives
// (plain, with a bias, with a depth comparison) and the level-of-detail
// query, in recompiled pixel programs drawn through the command processor,
// the pipeline cache and the rasterizer's bindings, against a GLSL fragment
// shader drawing the same quad with the same interpolated coordinate over an
// image of the same texels with the texture cache's sampler of the same S#.
// The texture is minified (256 x 256 on a 64 x 64 target, from level 2
// at the near side of a quad in perspective to level 4 at the far side) and
// every level has its own colour, so the level chosen shows in the picture.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_shaders/sample_compare_draw_frag.h"
#include "host_shaders/sample_draw_frag.h"
#include "host_shaders/sample_draw_vert.h"
#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/render_runner.h"
#include "renderer_vulkan/shaded_frame.h"
#include "shader_recompiler/info.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/sampler.h"

namespace {

using Vulkan::DeviceTest::FloatBits;
using Vulkan::DeviceTest::FrameState;

// Offsets of the programs in images/sample_draws.s.
constexpr u64 kFetchQuad = 0x000;
constexpr u64 kVsQuad = 0x100;
constexpr u64 kPsSample = 0x200;
constexpr u64 kPsSampleB = 0x300;
constexpr u64 kPsSampleC = 0x400;
constexpr u64 kPsGetLod = 0x500;

// The colour and the depth texture apart: neither image is a view of the other.
constexpr u64 kTexture = 0x300000;
constexpr u64 kDepthTexture = 0x500000;
constexpr u32 kSide = 256;   ///< the texture's level 0
constexpr u32 kLevels = 9;   ///< down to 1 x 1
constexpr float kWLeft = 1.0f;
constexpr float kWRight = 4.0f;

/// The texel (x, y) of level `level` of a level `side` texels wide: red and
/// alpha name the level, green and blue run with x and y.
u32 ColourTexel(u32 level, u32 side, u32 x, u32 y) {
    const u32 red = 0x10 + 0x1C * level;
    const u32 green = side == 1 ? 0x80 : 0x20 + 0xC0 * x / (side - 1);
    const u32 blue = side == 1 ? 0x80 : 0xE0 - 0xC0 * y / (side - 1);
    const u32 alpha = 0xF0 - 0x1A * level;
    return red | green << 8 | blue << 16 | alpha << 24;
}

/// The depth of texel (x, y) of level `level`: a ninth a level, rising with
/// x across it.
float DepthTexel(u32 level, u32 side, u32 x) {
    return (static_cast<float>(level) + static_cast<float>(x) / static_cast<float>(side)) / 9.0f;
}

/// The words of an S# clamped to the edge, bilinear with linear levels,
/// over every level, with `extra_word0` (a depth comparison) in word 0.
std::array<u32, 4> SamplerWords(u32 extra_word0 = 0) {
    return {2u | 2u << 3 | 2u << 6 | extra_word0, 0xFFFu << 12, 1u << 20 | 1u << 22 | 2u << 26, 0};
}

/// The depth comparison LESS: a texel passes when the reference is below it.
constexpr u32 kCompareLess = 1u << 12;
/// The depth comparisons' reference: between the texels of level 2.
constexpr float kReference = 0.3f;

struct DrawCase {
    const char* name;
    u64 ps;
    u32 mode;         ///< the reference's mode; 3 the depth comparison
    float value;      ///< the bias or the depth reference
    float bound;      ///< the largest difference a channel may have
};

class ImageSampleDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    ImageSampleDraw() : ShadedFrame("QM_IMAGE_SAMPLE_DRAW_PROGRAMS") {}

    void SetUp() override {
        ShadedFrame::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        PutQuad(kWLeft, kWRight);
    }

    /// The T# of the texture: 8_8_8_8 unorm at kTexture, or 32 float at
    /// kDepthTexture; linear aligned.
    AmdGpu::Image Sharp(bool depth) const {
        const u64 address = At(depth ? kDepthTexture : kTexture);
        const u32 format = depth ? 4u << 20 | 7u << 26 : 10u << 20;
        AmdGpu::Image sharp{};
        sharp.words = {static_cast<u32>(address >> 8),
                       static_cast<u32>(address >> 40) | format,
                       (kSide - 1) | (kSide - 1) << 14,
                       kSelectXyzw | (kLevels - 1) << 16 | 8u << 20 | 9u << 28,
                       (kSide - 1) << 13,
                       0,
                       0,
                       0};
        return sharp;
    }

    /// Puts the texels of every level where the texture cache reads them
    /// (the layout of the T#'s levels in guest memory).
    void PutTexture(bool depth) {
        Shader::ImageResource resource{};
        resource.is_depth = depth;
        const VideoCore::ImageInfo info{Sharp(depth), resource};
        ASSERT_TRUE(info.IsSupported());
        ASSERT_EQ(info.levels, kLevels);
        for (u32 level = 0; level < kLevels; ++level) {
            const VideoCore::ImageInfo::MipInfo& mip = info.mips_layout[level];
            const u32 side = kSide >> level;
            ASSERT_GE(mip.pitch, side) << "level " << level;
            const u64 texture = depth ? kDepthTexture : kTexture;
            ASSERT_LE(texture + mip.offset + u64{mip.pitch} * side * 4, depth ? kGuestSize : kDepthTexture)
                << "level " << level;
            for (u32 y = 0; y < side; ++y) {
                for (u32 x = 0; x < side; ++x) {
                    const u32 word = depth ? FloatBits(DepthTexel(level, side, x))
                                           : ColourTexel(level, side, x, y);
                    std::memcpy(Guest(texture + mip.offset + 4 * (u64{mip.pitch} * y + x)), &word, 4);
                }
            }
        }
    }

    /// The guest draw of the pixel program into a 32_32_32_32 float target.
    std::vector<float> GuestPicture(const DrawCase& c, bool depth) {
        PutTexture(depth);
        const AmdGpu::Image sharp = Sharp(depth);
        const std::array<u32, 4> sampler = SamplerWords(depth ? kCompareLess : 0);
        FrameState s;
        s.vs = kVsQuad;
        s.fetch = kFetchQuad;
        s.ps = c.ps;
        s.col_format = 9;                // 32_ABGR
        s.cb_info = 14u << 2 | 7u << 8;  // 32_32_32_32 float
        s.ps_user_data.assign(sharp.words.begin(), sharp.words.end());
        s.ps_user_data.insert(s.ps_user_data.end(), sampler.begin(), sampler.end());
        s.ps_user_data.push_back(0);                 // m0
        s.ps_user_data.push_back(FloatBits(c.value));  // the bias or the reference
        Run(s);
        const std::vector<u8> picture = Picture(16);
        std::vector<float> floats(kSize * kSize * 4);
        std::memcpy(floats.data(), picture.data(), std::min(picture.size(), floats.size() * 4));
        return floats;
    }

    /// The reference: the GLSL draw of the same quad over a device image of
    /// the same texels with the texture cache's sampler of the same S#, on
    /// the command processor's thread.
    std::vector<float> Reference(const DrawCase& c, bool depth) {
        std::vector<float> result;
        OnGpuThread([&] { result = ReferenceHere(c, depth); });
        return result;
    }

    std::vector<float> ReferenceHere(const DrawCase& c, bool depth) {
        using namespace Vulkan::ComputeTest;
        ComputeRunner runner{*instance};
        ImageShape shape;
        shape.format = depth ? vk::Format::eD32Sfloat : vk::Format::eR8G8B8A8Unorm;
        shape.extent = vk::Extent3D{kSide, kSide, 1};
        shape.levels = kLevels;
        shape.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
        DeviceImage image{*instance, runner, shape};
        for (u32 level = 0; level < kLevels; ++level) {
            const u32 side = kSide >> level;
            std::vector<u32> texels;
            for (u32 y = 0; y < side; ++y) {
                for (u32 x = 0; x < side; ++x) {
                    texels.push_back(depth ? FloatBits(DepthTexel(level, side, x))
                                           : ColourTexel(level, side, x, y));
                }
            }
            image.Upload(level, 0, texels);
        }
        AmdGpu::Sampler sharp{};
        sharp.words = SamplerWords(depth ? kCompareLess : 0);
        const VideoCore::Sampler sampler{*instance, sharp, AmdGpu::BorderColorBuffer{}, depth, 0.0f};
        EXPECT_TRUE(sampler.IsSupported());

        ImageShape target_shape;
        target_shape.format = vk::Format::eR32G32B32A32Sfloat;
        target_shape.texel_bytes = 16;
        target_shape.extent = vk::Extent3D{kSize, kSize, 1};
        target_shape.usage = vk::ImageUsageFlagBits::eColorAttachment;
        DeviceImage target{*instance, runner, target_shape};
        target.Clear(vk::ClearColorValue{std::array<float, 4>{-7.0f, -7.0f, -7.0f, -7.0f}});

        const std::array<Binding, 2> bindings{
            SampledImages(0, {image.View(vk::ImageViewType::e2D, 0, kLevels)}),
            SamplerBinding(1, sampler.Handle())};
        DrawInfo draw;
        draw.vertex = SAMPLE_DRAW_VERT;
        draw.fragment = depth ? std::span<const u32>{SAMPLE_COMPARE_DRAW_FRAG}
                              : std::span<const u32>{SAMPLE_DRAW_FRAG};
        draw.vertex_count = 6;
        draw.extent = vk::Extent2D{kSize, kSize};
        draw.targets = {{0, target_shape.format, target.View(vk::ImageViewType::e2D)}};
        draw.bindings = bindings;
        const std::array<u32, 4> push{c.mode, FloatBits(c.value), FloatBits(kWLeft), FloatBits(kWRight)};
        std::memcpy(static_cast<void*>(&draw.push), push.data(), sizeof(push));
        Draw(*instance, runner, draw);
        const std::vector<u8> texels = target.Download(0, 0);
        std::vector<float> floats(kSize * kSize * 4);
        std::memcpy(floats.data(), texels.data(), std::min(texels.size(), floats.size() * 4));
        return floats;
    }
};

/// The first channel further than `bound` from the reference, as text, and
/// the largest difference.
std::string FirstDifference(const std::vector<float>& picture, const std::vector<float>& reference,
                            float bound, float& largest) {
    largest = 0.0f;
    for (size_t i = 0; i < reference.size(); ++i) {
        const float d = std::fabs(picture[i] - reference[i]);
        largest = std::max(largest, d);
        if (!(d <= bound)) {
            const size_t pixel = i / 4;
            return fmt::format("({}, {}) channel {}: {}, the reference {}", pixel % 64, pixel / 64, i % 4,
                               picture[i], reference[i]);
        }
    }
    return {};
}

/// The distinct values channel `c` takes over the picture, rounded to
/// 1/256: a reference that reads more than one level varies.
size_t DistinctValues(const std::vector<float>& picture, u32 c) {
    std::vector<int> values;
    for (size_t i = c; i < picture.size(); i += 4) {
        values.push_back(static_cast<int>(std::lround(picture[i] * 256.0f)));
    }
    std::sort(values.begin(), values.end());
    return static_cast<size_t>(std::unique(values.begin(), values.end()) - values.begin());
}

// Each form equals the GLSL read at the same interpolated coordinate over
// the whole quad: the level (and the blend between two levels) from the
// derivatives, moved by a bias of -1.5 and of +0.75, the depth comparison
// of the filtered levels with 1.0 in w, and the level of detail (clamped,
// unclamped) as textureQueryLod gives it.
TEST_F(ImageSampleDraw, ImplicitLevelFormsEqualTheGlslFragmentReads) {
    const DrawCase cases[] = {
        {"IMAGE_SAMPLE", kPsSample, 0, 0.0f, 2e-3f},
        {"IMAGE_SAMPLE_B, bias -1.5", kPsSampleB, 1, -1.5f, 2e-3f},
        {"IMAGE_SAMPLE_B, bias 0.75", kPsSampleB, 1, 0.75f, 2e-3f},
        {"IMAGE_SAMPLE_C, reference 0.3", kPsSampleC, 3, kReference, 2e-3f},
        {"IMAGE_GET_LOD", kPsGetLod, 2, 0.0f, 2e-3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool depth = c.mode == 3;
        const std::vector<float> reference = Reference(c, depth);
        ASSERT_GT(DistinctValues(reference, 0), 2u) << "a reference that reads several levels";
        const std::vector<float> picture = GuestPicture(c, depth);
        float largest = 0.0f;
        EXPECT_EQ(FirstDifference(picture, reference, c.bound, largest), "");
        std::printf("%s: largest difference %g\n", c.name, largest);
        if (depth) {
            for (size_t i = 3; i < picture.size(); i += 4) {
                ASSERT_EQ(picture[i], 1.0f) << "w of pixel " << i / 4;
            }
        }
    }
}

// The draws again in a child under the validation layer: not one message.
TEST(ImageSampleDrawValidation, DrawsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    if (std::getenv("QM_VK_VALIDATION") != nullptr) {
        GTEST_SKIP() << "already the child run";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("ImageSampleDraw.*", 1);
}

} // namespace
