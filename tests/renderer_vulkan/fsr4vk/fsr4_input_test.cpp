// The FSR 4 providers' input pass on the test device: colour copied to
// RGBA16F (re-encoded to sRGB for an sRGB image of an SDR frame) and depth
// inverted, read back from the copies.

#include <array>
#include <cmath>
#include <utility>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "../compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4_input.h"

namespace Vulkan {
namespace {

// Decodes a 16-bit half by hand. Exponent 0 covers zero and the subnormals as mantissa * 2^-24.
// The other exponents add the implicit bit 1024, and 25 is the bias of 15 plus the 10 mantissa
// bits: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 = 1. Exponent 31 has no case of its
// own, which is enough for the values expected here, all within 0 to 1.
float HalfToFloat(u16 h) {
    const u32 sign = (h >> 15) & 1;
    const u32 exponent = (h >> 10) & 31;
    const u32 mantissa = h & 1023;
    float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                : std::ldexp(static_cast<float>(mantissa | 1024),
                                             static_cast<int>(exponent) - 25);
    return sign != 0 ? -value : value;
}

// The sRGB decoding curve, for one colour component in 0 to 1: a straight line near black, a power
// curve above it. 0.5 gives (0.555 / 1.055)^2.4, about 0.214. Alpha is stored linearly and must
// not go through it.
float SrgbToLinear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// The format is used both to create the colour image and to describe it in the frame, so the two
// cannot disagree. The name becomes the test's suffix and may hold only letters, digits and
// underscores.
struct InputCase {
    const char* name;
    vk::Format format;
    bool hdr;
};

// WithParamInterface adds the parameter to a fixture that is already a test; TestWithParam would
// bring in a second testing::Test base.
class Fsr4Input : public DeviceTest::DeviceFixture,
                  public testing::WithParamInterface<InputCase> {};

TEST_P(Fsr4Input, CopiesColourAndInvertsDepth) {
    const InputCase& c = GetParam();
    // 9 x 3 covers two workgroups across, the second only partly.
    constexpr u32 kWidth = 9;
    constexpr u32 kHeight = 3;
    ComputeTest::ComputeRunner runner{*instance};
    ComputeTest::ImageShape color_shape;
    color_shape.format = c.format;
    color_shape.extent = vk::Extent3D{kWidth, kHeight, 1};
    ComputeTest::DeviceImage color{*instance, runner, color_shape};
    ComputeTest::ImageShape depth_shape = color_shape;
    // Depth is a single-channel colour format here, which is why the frame and the copy regions
    // below name the colour aspect for it.
    depth_shape.format = vk::Format::eR32Sfloat;
    ComputeTest::DeviceImage depth{*instance, runner, depth_shape};
    std::vector<u8> texels(kWidth * kHeight * 4);
    std::vector<float> depths(kWidth * kHeight);
    for (size_t i = 0; i < texels.size(); ++i) {
        // 37 is odd, so the 108 bytes written are all different (11, 48, 85, 122, ...) and a
        // swapped channel or pixel shows up.
        texels[i] = static_cast<u8>((i * 37 + 11) & 0xFF);
    }
    for (size_t i = 0; i < depths.size(); ++i) {
        // A ramp of 27 values from exactly 0 to exactly 1; pixel 13 is 0.5.
        depths[i] = static_cast<float>(i) / static_cast<float>(depths.size() - 1);
    }
    color.Upload(0, 0, texels);
    depth.Upload(0, 0, depths);

    Scheduler scheduler{*instance};
    Fsr4InputPass pass{*instance, scheduler};
    Fsr4Frame frame;
    frame.command_buffer = static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
    frame.color = {static_cast<VkImage>(color.Handle()),
                   static_cast<VkImageView>(color.View(vk::ImageViewType::e2D)), kWidth, kHeight,
                   static_cast<VkFormat>(c.format), VK_IMAGE_ASPECT_COLOR_BIT};
    frame.depth = {static_cast<VkImage>(depth.Handle()),
                   static_cast<VkImageView>(depth.View(vk::ImageViewType::e2D)), kWidth, kHeight,
                   VK_FORMAT_R32_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT};
    // An invented handle that is only compared: Prepare has to pass the motion image through
    // without using it.
    frame.motion.image = reinterpret_cast<VkImage>(std::uintptr_t{0x77});
    frame.render_width = kWidth;
    frame.render_height = kHeight;
    frame.hdr = c.hdr;
    // Prepare only records work. The frame it returns names the copies in place of the colour and
    // depth images, and their texels exist only once the command buffer has run.
    const Fsr4Frame prepared = pass.Prepare(frame);
    EXPECT_EQ(prepared.command_buffer, frame.command_buffer);
    EXPECT_EQ(prepared.motion.image, frame.motion.image);
    EXPECT_EQ(prepared.color.width, kWidth);
    EXPECT_EQ(prepared.color.format, VK_FORMAT_UNDEFINED);
    EXPECT_EQ(pass.Width(), kWidth);

    // RGBA16F takes 8 bytes a pixel, so 216 bytes; the depth copy takes 4, so 108.
    ComputeTest::HostBuffer color_out{*instance, kWidth * kHeight * 8};
    ComputeTest::HostBuffer depth_out{*instance, kWidth * kHeight * 4};
    const vk::CommandBuffer cmd{prepared.command_buffer};
    // Without this barrier the copies could read the images before the compute shader's writes are
    // finished and visible. It is a plain memory barrier and changes no layout, so the copies
    // below read from the general layout.
    const vk::MemoryBarrier2 written{vk::PipelineStageFlagBits2::eComputeShader,
                                     vk::AccessFlagBits2::eShaderStorageWrite,
                                     vk::PipelineStageFlagBits2::eCopy,
                                     vk::AccessFlagBits2::eTransferRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, written, {}, {}});
    // Row length and image height of 0 mean tightly packed rows, so the read-back has the same
    // order as the uploaded arrays.
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                     {kWidth, kHeight, 1}};
    cmd.copyImageToBuffer(vk::Image{prepared.color.image}, vk::ImageLayout::eGeneral,
                          color_out.Handle(), region);
    cmd.copyImageToBuffer(vk::Image{prepared.depth.image}, vk::ImageLayout::eGeneral,
                          depth_out.Handle(), region);
    // Waiting for the submission does not by itself make the copied bytes visible to the host;
    // this barrier does.
    const vk::MemoryBarrier2 copied{vk::PipelineStageFlagBits2::eCopy,
                                    vk::AccessFlagBits2::eTransferWrite,
                                    vk::PipelineStageFlagBits2::eHost,
                                    vk::AccessFlagBits2::eHostRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, copied, {}, {}});
    scheduler.Finish();

    const bool srgb = c.format == vk::Format::eR8G8B8A8Srgb;
    const auto halves = color_out.As<u16>();
    const auto inverted = depth_out.As<float>();
    // Four halves per pixel match four bytes per pixel, so one index serves both arrays.
    for (size_t i = 0; i < texels.size(); ++i) {
        const float stored = texels[i] / 255.0f;
        const bool alpha = i % 4 == 3;
        // Sampling an sRGB image decodes it; the pass encodes it again only
        // for SDR frames.
        const float expected = srgb && c.hdr && !alpha ? SrgbToLinear(stored) : stored;
        // The tolerance is about half an 8-bit step (1/255 is 0.0039), so a value one step off
        // fails. In the HDR sRGB case byte 11 (0.043) is expected as 0.0033, while byte 122 in the
        // alpha channel stays 0.478.
        EXPECT_NEAR(HalfToFloat(halves[i]), expected, 2e-3f) << "component " << i;
    }
    for (size_t i = 0; i < depths.size(); ++i) {
        EXPECT_FLOAT_EQ(inverted[i], 1.0f - depths[i]) << "pixel " << i;
    }
    EXPECT_FLOAT_EQ(inverted[0], 1.0f);
    EXPECT_FLOAT_EQ(inverted[depths.size() - 1], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fsr4Input,
    testing::Values(InputCase{"srgb_sdr_reencoded", vk::Format::eR8G8B8A8Srgb, false},
                    InputCase{"srgb_hdr_copied", vk::Format::eR8G8B8A8Srgb, true},
                    InputCase{"unorm_copied", vk::Format::eR8G8B8A8Unorm, false}),
    [](const auto& info) { return std::string{info.param.name}; });

// The copies follow the render size, down to one pixel of one workgroup.
class Fsr4InputSize : public DeviceTest::DeviceFixture {};

// The same size twice, then a smaller one: the second turn repeats a size the pass already has,
// the third makes it change while the source images stay 16 x 8.
TEST_F(Fsr4InputSize, CopiesAreRemadeWhenTheRenderSizeChanges) {
    ComputeTest::ComputeRunner runner{*instance};
    ComputeTest::ImageShape shape;
    shape.extent = vk::Extent3D{16, 8, 1};
    ComputeTest::DeviceImage color{*instance, runner, shape};
    shape.format = vk::Format::eR32Sfloat;
    ComputeTest::DeviceImage depth{*instance, runner, shape};
    depth.Clear(vk::ClearColorValue{std::array<float, 4>{0.25f, 0, 0, 0}});
    Scheduler scheduler{*instance};
    Fsr4InputPass pass{*instance, scheduler};
    Fsr4Frame frame;
    frame.color = {static_cast<VkImage>(color.Handle()),
                   static_cast<VkImageView>(color.View(vk::ImageViewType::e2D)), 16, 8,
                   VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT};
    frame.depth = {static_cast<VkImage>(depth.Handle()),
                   static_cast<VkImageView>(depth.View(vk::ImageViewType::e2D)), 16, 8,
                   VK_FORMAT_R32_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT};
    ComputeTest::HostBuffer out{*instance, 4};
    for (const auto& [w, h] : {std::pair<u32, u32>{16, 8}, std::pair<u32, u32>{16, 8},
                               std::pair<u32, u32>{1, 1}}) {
        // Fetched again on each turn, because Finish at the end of the turn submits the previous
        // one.
        frame.command_buffer = static_cast<VkCommandBuffer>(scheduler.CommandBuffer());
        frame.render_width = w;
        frame.render_height = h;
        const Fsr4Frame prepared = pass.Prepare(frame);
        EXPECT_EQ(pass.Width(), w);
        EXPECT_EQ(pass.Height(), h);
        EXPECT_EQ(prepared.depth.width, w);
        const vk::CommandBuffer cmd{prepared.command_buffer};
        const vk::MemoryBarrier2 written{vk::PipelineStageFlagBits2::eComputeShader,
                                         vk::AccessFlagBits2::eShaderStorageWrite,
                                         vk::PipelineStageFlagBits2::eCopy,
                                         vk::AccessFlagBits2::eTransferRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, written, {}, {}});
        // Only the first pixel is read, as it is the one that exists at every size tried, 1 x 1
        // included.
        const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                         {}, {1, 1, 1}};
        cmd.copyImageToBuffer(vk::Image{prepared.depth.image}, vk::ImageLayout::eGeneral,
                              out.Handle(), region);
        scheduler.Finish();
        // The cleared depth of 0.25 inverted.
        EXPECT_FLOAT_EQ(out.As<float>()[0], 0.75f) << w << "x" << h;
    }
}

} // namespace
} // namespace Vulkan
