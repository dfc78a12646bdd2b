// Image reads of recompiled pixel programs against GLSL references: the
// guest programs sample (plain and with offsets), gather and load a 4 x 4 texture at the pixel
// centre's coordinate through the texture cache and the rasterizer's
// binding; a GLSL compute shader reads the same texels, in an image of its
// own with the equivalent sampler, at the same coordinates. Both run on the
// device and their pictures are compared.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_shaders/image_reads_comp.h"
#include "host_shaders/srgb_decode_comp.h"
#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded_frame.h"
#include "shader_recompiler/backend/bindings.h"

namespace {
namespace image_read_draw_test {

using Vulkan::DeviceTest::FrameState;

// Offsets of the programs in shaded/pixel_checks.s.
constexpr u64 kFetchQuad = 0x000;
constexpr u64 kVsQuad = 0x100;
constexpr u64 kPsImageSample = 0xE00;
constexpr u64 kPsImageGather = 0xF00;
constexpr u64 kPsImageLoad = 0x1000;
constexpr u64 kPsImageSampleO = 0x1100;
constexpr u64 kPsImageGatherG = 0x1200;
constexpr u64 kPsImageGatherB = 0x1300;
constexpr u64 kPsImageGatherA = 0x1400;

constexpr u64 kTexture = 0x24000;
constexpr u32 kTexturePitch = 64;  // texels a row: the linear-aligned pitch

/// The texel (x, y) of the test texture: every channel differs between
/// neighbours.
u32 Texel(u32 x, u32 y) {
    return (0x10 + 0x45 * x) | (0xF0 - 0x3C * y) << 8 | (0x20 + 0x30 * x + 0x0C * y) << 16 |
           (0xFF - 0x11 * (x + 4 * y)) << 24;
}

class ImageReadDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    ImageReadDraw() : ShadedFrame("QM_PIXEL_CHECK_PROGRAMS") {}

    void SetUp() override {
        ShadedFrame::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::memset(Guest(kTexture), 0, 4 * kTexturePitch * 4);
        for (u32 y = 0; y < 4; ++y) {
            for (u32 x = 0; x < 4; ++x) {
                const u32 texel = Texel(x, y);
                std::memcpy(Guest(kTexture + 4 * (kTexturePitch * y + x)), &texel, 4);
            }
        }
    }

    /// The guest draw of the program: T# of the 4 x 4 linear 8_8_8_8 unorm
    /// texture, an S# of bilinear filtering clamped to the edge.
    std::vector<u8> GuestPicture(u64 ps) {
        const u64 address = At(kTexture);
        FrameState s;
        s.vs = kVsQuad;
        s.fetch = kFetchQuad;
        s.ps = ps;
        s.ps_user_data = {static_cast<u32>(address >> 8),
                          static_cast<u32>(address >> 40) | 10u << 20,
                          3u | 3u << 14,
                          kSelectXyzw | 8u << 20 | 9u << 28,
                          (kTexturePitch - 1) << 13,
                          0,
                          0,
                          0,
                          2u | 2u << 3 | 2u << 6,
                          0xFFFu << 12,          // levels 0 to the maximum
                          1u << 20 | 1u << 22,   // bilinear magnification and minification
                          0,
                          0};                    // m0
        Run(s);
        return Picture();
    }

    /// The reference: the GLSL shader's reads in `mode` over an image of
    /// the same texels, run on the command processor's thread (the queue is
    /// that thread's).
    std::vector<u32> Reference(u32 mode) {
        std::vector<u32> result;
        OnGpuThread([&] { result = ReferenceHere(mode); });
        return result;
    }

    std::vector<u32> ReferenceHere(u32 mode) {
        using namespace Vulkan::ComputeTest;
        ComputeRunner runner{*instance};
        ImageShape shape;
        shape.extent = vk::Extent3D{4, 4, 1};
        shape.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
        DeviceImage image{*instance, runner, shape};
        std::vector<u32> texels;
        for (u32 y = 0; y < 4; ++y) {
            for (u32 x = 0; x < 4; ++x) {
                texels.push_back(Texel(x, y));
            }
        }
        image.Upload(0, 0, texels);
        vk::SamplerCreateInfo info = NearestSampler();
        info.magFilter = vk::Filter::eLinear;
        info.minFilter = vk::Filter::eLinear;
        TestSampler sampler{*instance, info};
        HostBuffer out{*instance, kSize * kSize * 4};
        const std::array<Binding, 3> bindings{SampledImages(0, {image.View(vk::ImageViewType::e2D)}),
                                              SamplerBinding(1, sampler.Handle()),
                                              StorageBuffer(2, out)};
        Shader::PushData push{};
        std::memcpy(static_cast<void*>(&push), &mode, 4);
        runner.Dispatch(IMAGE_READS_COMP, bindings, push, {kSize / 8, kSize / 8, 1});
        const auto words = out.As<u32>();
        return {words.begin(), words.end()};
    }
};

/// The first pixel whose channels differ by more than `bound`, as text.
std::string FirstDifference(const std::vector<u8>& picture, const std::vector<u32>& reference,
                            u32 bound) {
    for (u32 i = 0; i < reference.size(); ++i) {
        u32 got;
        std::memcpy(&got, picture.data() + 4 * i, 4);
        for (u32 shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>((got >> shift) & 0xFF) -
                          static_cast<int>((reference[i] >> shift) & 0xFF);
            if (static_cast<u32>(std::abs(d)) > bound) {
                return fmt::format("({}, {}): {:#010x}, the reference {:#010x}", i % 64, i / 64, got,
                                   reference[i]);
            }
        }
    }
    return {};
}

// The samples (plain and at a texel offset), the gathers of each component
// and the load equal the GLSL reads of the same texels; the coordinates come interpolated on one side
// and computed on the other, so a filtered channel may differ by one step.
TEST_F(ImageReadDraw, ReadsEqualTheGlslReference) {
    const struct {
        const char* name;
        u64 ps;
        u32 mode;
        u32 bound;
    } cases[] = {
        {"IMAGE_SAMPLE, bilinear", kPsImageSample, 0, 1},
        {"IMAGE_GATHER4 of red", kPsImageGather, 1, 0},
        {"IMAGE_LOAD at (4u, 4v)", kPsImageLoad, 2, 0},
        {"IMAGE_SAMPLE_O, offsets 0x3F3F", kPsImageSampleO, 3, 1},
        {"IMAGE_GATHER4 of green", kPsImageGatherG, 4, 0},
        {"IMAGE_GATHER4 of blue", kPsImageGatherB, 5, 0},
        {"IMAGE_GATHER4 of alpha", kPsImageGatherA, 6, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u32> reference = Reference(c.mode);
        ASSERT_NE(reference.front(), reference.back()) << "a reference that varies";
        const std::vector<u8> picture = GuestPicture(c.ps);
        EXPECT_EQ(FirstDifference(picture, reference, c.bound), "");
    }
}

// Forced degamma: every byte value 0-255 sampled through an S# with
// FORCE_DEGAMMA from a unorm texture equals the device's own sRGB decode of
// the same bytes (a GLSL fetch from an sRGB view) within 2e-3: the
// recompiled curve is the exact one, lavapipe's decode an approximation
// about 1.2e-3 off at worst (234 decodes to 0.82178, the curve gives
// 0.82279); alpha stays linear.
TEST_F(ImageReadDraw, ForcedDegammaFollowsTheDevicesSrgbDecode) {
    constexpr u32 kSide = 16;
    const auto texel = [](u32 i) {
        return i | (255 - i) << 8 | (i ^ 0x5A) << 16 | i << 24;
    };
    for (u32 y = 0; y < kSide; ++y) {
        for (u32 x = 0; x < kSide; ++x) {
            const u32 value = texel(y * kSide + x);
            std::memcpy(Guest(kTexture + 4 * (kTexturePitch * y + x)), &value, 4);
        }
    }
    // The reference: the same bytes in an sRGB image, decoded on the command
    // processor's thread.
    std::vector<float> reference;
    OnGpuThread([&] {
        using namespace Vulkan::ComputeTest;
        ComputeRunner runner{*instance};
        ImageShape shape;
        shape.format = vk::Format::eR8G8B8A8Srgb;
        shape.extent = vk::Extent3D{kSide, kSide, 1};
        shape.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
        DeviceImage image{*instance, runner, shape};
        std::vector<u32> texels;
        for (u32 i = 0; i < kSide * kSide; ++i) {
            texels.push_back(texel(i));
        }
        image.Upload(0, 0, texels);
        TestSampler sampler{*instance, NearestSampler()};
        HostBuffer out{*instance, kSize * kSize * 16};
        const std::array<Binding, 3> bindings{SampledImages(0, {image.View(vk::ImageViewType::e2D)}),
                                              SamplerBinding(1, sampler.Handle()),
                                              StorageBuffer(2, out)};
        runner.Dispatch(SRGB_DECODE_COMP, bindings, Shader::PushData{}, {kSize / 8, kSize / 8, 1});
        const auto floats = out.As<float>();
        reference.assign(floats.begin(), floats.end());
    });
    const u64 address = At(kTexture);
    FrameState s;
    s.vs = kVsQuad;
    s.fetch = kFetchQuad;
    s.ps = kPsImageSample;
    s.col_format = 9;                // 32_ABGR
    s.cb_info = 14u << 2 | 7u << 8;  // 32_32_32_32 float
    s.ps_user_data = {static_cast<u32>(address >> 8),
                      static_cast<u32>(address >> 40) | 10u << 20,
                      (kSide - 1) | (kSide - 1) << 14,
                      kSelectXyzw | 8u << 20 | 9u << 28,
                      (kTexturePitch - 1) << 13,
                      0,
                      0,
                      0,
                      2u | 2u << 3 | 2u << 6 | 1u << 20,  // clamped, forced degamma
                      0,
                      0,  // point sampling
                      0,
                      0};  // m0
    Run(s);
    const std::vector<u8> picture = Picture(16);
    float largest = 0.0f;
    for (u32 i = 0; i < kSize * kSize; ++i) {
        for (u32 c = 0; c < 4; ++c) {
            float got;
            std::memcpy(&got, picture.data() + 16 * i + 4 * c, 4);
            const float want = reference[4 * i + c];
            ASSERT_NEAR(got, want, 2e-3f) << "pixel " << i % kSize << ", " << i / kSize << " channel " << c;
            largest = std::max(largest, std::fabs(got - want));
        }
    }
    // Alpha is the byte over 255 on both sides.
    float alpha;
    std::memcpy(&alpha, picture.data() + 16 * (kSize * 63 + 63) + 12, 4);
    EXPECT_FLOAT_EQ(alpha, 1.0f);
    RecordProperty("largest_difference", std::to_string(largest));
    std::printf("largest difference from the device's decode: %g\n", largest);
}

// The draws again in a child under the validation layer: not one message.
TEST(ImageReadDrawValidation, DrawsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("ImageReadDraw.*", 2);
}

} // namespace image_read_draw_test
} // namespace
