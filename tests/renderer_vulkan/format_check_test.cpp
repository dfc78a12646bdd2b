// Vertex formats through the whole road against the device's own vertex
// fetch: a guest fetch shader loads one attribute per instance through a V#
// of a data and number format, the recompiled vertex program passes it to a
// pixel program that writes it to a float target; a GLSL vertex shader reads
// the same bytes through a Vulkan vertex attribute of the matching format
// (USCALED, SSCALED, UNORM, SNORM) and its fragment shader writes them the
// same way. The two pictures must hold the same floats. The 16-bit
// compressed exports of packed pairs reach 16_16_16_16 targets.

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host_shaders/vertex_format_frag.h"
#include "host_shaders/vertex_format_vert.h"
#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/render_runner.h"
#include "renderer_vulkan/shaded_frame.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace {
namespace format_check_test {

using Vulkan::DeviceTest::FrameState;

// Offsets of the programs in shaded/format_checks.s.
constexpr u64 kFetchAttribute = 0x000;
constexpr u64 kVsAttribute = 0x100;
constexpr u64 kPsParameter = 0x200;

constexpr u64 kAttributes = 0x24000;
constexpr u32 kInstances = 8;
constexpr u32 kStride = 8;  ///< bytes an instance: the widest format tested

// The attribute bytes, one row an instance: every 8- and 16-bit component
// position meets 0, 1, the largest and smallest signed values, their
// neighbours and all ones.
constexpr std::array<u8, kInstances * kStride> kBytes{
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x01, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x80, 0x00,  //
    0x7F, 0x7F, 0x80, 0x80, 0xFF, 0x7F, 0x00, 0x80,  //
    0x80, 0xFF, 0x01, 0x7F, 0x01, 0x80, 0xFF, 0xFF,  //
    0xFF, 0x81, 0x7E, 0x02, 0x34, 0x12, 0xCD, 0xAB,  //
    0xFE, 0x01, 0x40, 0xC0, 0x00, 0x80, 0xFF, 0x7F,  //
    0x81, 0x80, 0x7F, 0x01, 0xFF, 0xFF, 0x00, 0x00,  //
    0x55, 0xAA, 0x33, 0xCC, 0x01, 0x80, 0xFE, 0xFF,  //
};

constexpr u32 CbInfo(u32 format, u32 number_type) {
    return format << 2 | number_type << 8;
}
constexpr u32 kFlat = 1u << 10;  ///< SPI_PS_INPUT_CNTL_0: flat shading

class VertexFormatDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    VertexFormatDraw() : ShadedFrame("QM_FORMAT_CHECK_PROGRAMS") {}

    /// The guest draw: one pixel-wide quad an instance along row 0, the
    /// attribute through a V# of the formats with the selects (x, y, z, w).
    /// The floats of row 0's first kInstances texels.
    std::vector<u32> GuestValues(u32 data_format, u32 number_format) {
        constexpr float kPixel = 1.0f / 32.0f;
        PutVertices({{-1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                     {-1.0f + kPixel, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                     {-1.0f, 1.0f - kPixel, 0.0f, 1.0f, 0.0f, 0.0f},
                     {-1.0f + kPixel, 1.0f - kPixel, 0.0f, 1.0f, 0.0f, 0.0f}},
                    {0, 1, 2, 2, 1, 3});
        Put(kAttributes, kBytes);
        const u64 address = At(kAttributes);
        const std::array<u32, 4> attribute{static_cast<u32>(address),
                                           static_cast<u32>(address >> 32) | kStride << 16, kInstances,
                                           kSelectXyzw | number_format << 12 | data_format << 15};
        Put(kTable + 16, attribute);
        FrameState s;
        s.vs = kVsAttribute;
        s.fetch = kFetchAttribute;
        s.ps = kPsParameter;
        s.ps_user_data = {0};   // m0
        s.vs_rsrc1 = 3u << 24;  // v0 to v3: vertex, the step-rate instances, instance
        s.num_instances = kInstances;
        s.col_format = 9;                // 32_ABGR
        s.cb_info = CbInfo(14, 7);       // 32_32_32_32 float
        s.input_cntl0 = kFlat;
        Run(s);
        const std::vector<u8> picture = Picture(16);
        std::vector<u32> words(kInstances * 4);
        std::memcpy(words.data(), picture.data(), words.size() * 4);
        return words;
    }

    /// The reference: the GLSL draw of the same bytes through a vertex
    /// attribute of `format`, on the command processor's thread.
    std::vector<u32> ReferenceValues(vk::Format format) {
        std::vector<u32> words;
        OnGpuThread([&] { words = ReferenceHere(format); });
        return words;
    }

    std::vector<u32> ReferenceHere(vk::Format format) {
        using namespace Vulkan::ComputeTest;
        const vk::FormatProperties properties =
            instance->GetPhysicalDevice().getFormatProperties(format);
        EXPECT_TRUE(properties.bufferFeatures & vk::FormatFeatureFlagBits::eVertexBuffer)
            << vk::to_string(format) << " as a vertex format";
        ComputeRunner runner{*instance};
        HostBuffer data{*instance, kBytes.size(), false, vk::BufferUsageFlagBits::eVertexBuffer};
        data.Fill(std::span<const u8>{kBytes});
        ImageShape shape;
        shape.format = vk::Format::eR32G32B32A32Sfloat;
        shape.texel_bytes = 16;
        shape.extent = vk::Extent3D{kInstances, 1, 1};
        shape.usage = vk::ImageUsageFlagBits::eColorAttachment;
        DeviceImage target{*instance, runner, shape};
        target.Clear(vk::ClearColorValue{std::array<float, 4>{-7.0f, -7.0f, -7.0f, -7.0f}});
        DrawInfo draw;
        draw.vertex = VERTEX_FORMAT_VERT;
        draw.fragment = VERTEX_FORMAT_FRAG;
        draw.vertex_count = 6;
        draw.instance_count = kInstances;
        draw.extent = vk::Extent2D{kInstances, 1};
        draw.targets = {{0, shape.format, target.View(vk::ImageViewType::e2D)}};
        draw.vertex_bindings = {{0, kStride, vk::VertexInputRate::eInstance}};
        draw.vertex_attributes = {{0, 0, format, 0}};
        draw.vertex_buffers = {data.Handle()};
        Draw(*instance, runner, draw);
        const std::vector<u8> texels = target.Download(0, 0);
        std::vector<u32> words(kInstances * 4);
        std::memcpy(words.data(), texels.data(), words.size() * 4);
        return words;
    }
};

// Every 8- and 16-bit layout in each of the four number formats that the
// fetch converts or lets the device convert. A one-component format's w
// select reads its x (the hardware's rule for single-component formats);
// missing components read 0 for y and z and 1 for w, as on the device.
TEST_F(VertexFormatDraw, FetchedValuesEqualTheDevicesVertexFormats) {
    constexpr u32 kUnorm = 0, kSnorm = 1, kUscaled = 2, kSscaled = 3;
    const struct {
        const char* name;
        u32 data_format, number_format;
        vk::Format format;
        bool single = false;  ///< one component: w reads x
    } cases[] = {
        {"8 uscaled", 1, kUscaled, vk::Format::eR8Uscaled, true},
        {"8_8 uscaled", 3, kUscaled, vk::Format::eR8G8Uscaled},
        {"8_8_8_8 uscaled", 10, kUscaled, vk::Format::eR8G8B8A8Uscaled},
        {"16 uscaled", 2, kUscaled, vk::Format::eR16Uscaled, true},
        {"16_16 uscaled", 5, kUscaled, vk::Format::eR16G16Uscaled},
        {"16_16_16_16 uscaled", 12, kUscaled, vk::Format::eR16G16B16A16Uscaled},
        {"8 sscaled", 1, kSscaled, vk::Format::eR8Sscaled, true},
        {"8_8 sscaled", 3, kSscaled, vk::Format::eR8G8Sscaled},
        {"8_8_8_8 sscaled", 10, kSscaled, vk::Format::eR8G8B8A8Sscaled},
        {"16 sscaled", 2, kSscaled, vk::Format::eR16Sscaled, true},
        {"16_16 sscaled", 5, kSscaled, vk::Format::eR16G16Sscaled},
        {"16_16_16_16 sscaled", 12, kSscaled, vk::Format::eR16G16B16A16Sscaled},
        {"8 unorm", 1, kUnorm, vk::Format::eR8Unorm, true},
        {"8_8_8_8 unorm", 10, kUnorm, vk::Format::eR8G8B8A8Unorm},
        {"16_16 unorm", 5, kUnorm, vk::Format::eR16G16Unorm},
        {"16_16_16_16 unorm", 12, kUnorm, vk::Format::eR16G16B16A16Unorm},
        {"8_8 snorm", 3, kSnorm, vk::Format::eR8G8Snorm},
        {"8_8_8_8 snorm", 10, kSnorm, vk::Format::eR8G8B8A8Snorm},
        {"16 snorm", 2, kSnorm, vk::Format::eR16Snorm, true},
        {"16_16_16_16 snorm", 12, kSnorm, vk::Format::eR16G16B16A16Snorm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u32> guest = GuestValues(c.data_format, c.number_format);
        std::vector<u32> reference = ReferenceValues(c.format);
        ASSERT_EQ(guest.size(), reference.size());
        for (u32 i = 0; i < kInstances; ++i) {
            if (c.single) {
                reference[4 * i + 3] = reference[4 * i];
            }
            for (u32 k = 0; k < 4; ++k) {
                float got, want;
                std::memcpy(&got, &guest[4 * i + k], 4);
                std::memcpy(&want, &reference[4 * i + k], 4);
                EXPECT_EQ(guest[4 * i + k], reference[4 * i + k])
                    << fmt::format("instance {} component {}: {} ({:#x}), the device's {} ({:#x})", i, k,
                                   got, guest[4 * i + k], want, reference[4 * i + k]);
            }
        }
    }
}

// Offsets of the compressed-export programs in shaded/format_checks.s.
constexpr u64 kPsPknormU16 = 0x300;
constexpr u64 kPsPknormI16 = 0x400;
constexpr u64 kPsPkU16 = 0x500;
constexpr u64 kPsPkI16 = 0x600;

class CompressedExportDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    CompressedExportDraw() : ShadedFrame("QM_FORMAT_CHECK_PROGRAMS") {}
};

/// The float of a user-data word.
u32 Bits(float value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

/// The two words of a 16_16_16_16 texel.
std::vector<u32> Texel(u32 r, u32 g, u32 b, u32 a) {
    return {(r & 0xFFFF) | (g & 0xFFFF) << 16, (b & 0xFFFF) | (a & 0xFFFF) << 16};
}

// The 16-bit compressed export formats into 16_16_16_16 targets of the
// matching number type: the packed halves of the program reach the target
// as the packing instructions made them (normalised by 65535 or 32767 and
// rounded to nearest; integers in their low 16 bits).
TEST_F(CompressedExportDraw, SixteenBitFormatsFillTheirTargets) {
    constexpr u32 kUnormType = 0, kSnormType = 1, kUintType = 4, kSintType = 5;
    const struct {
        const char* name;
        u64 ps;
        u32 col_format;  ///< SPI_SHADER_COL_FORMAT of target 0
        u32 number_type;
        std::vector<u32> user_data;
        std::vector<u32> expected;
    } cases[] = {
        {"UNORM16 by v_cvt_pknorm_u16_f32", kPsPknormU16, 5, kUnormType,
         {Bits(0.2f), Bits(0.6f), Bits(1.0f), Bits(0.0f)}, Texel(13107, 39321, 65535, 0)},
        {"SNORM16 by v_cvt_pknorm_i16_f32", kPsPknormI16, 6, kSnormType,
         {Bits(-1.0f), Bits(1.0f), Bits(0.0f), Bits(-0.2f)},
         Texel(static_cast<u32>(-32767), 32767, 0, static_cast<u32>(-6553))},
        {"UINT16 by v_cvt_pk_u16_u32", kPsPkU16, 7, kUintType, {1, 0x1234, 0xFFFF, 0x8000},
         Texel(1, 0x1234, 0xFFFF, 0x8000)},
        {"SINT16 by v_cvt_pk_i16_i32", kPsPkI16, 8, kSintType,
         {static_cast<u32>(-1), 0x7FFF, static_cast<u32>(-0x8000), 5},
         Texel(static_cast<u32>(-1), 0x7FFF, static_cast<u32>(-0x8000), 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameState s;
        s.vs = kVsAttribute;
        s.fetch = kFetchAttribute;
        s.ps = c.ps;
        s.ps_user_data = c.user_data;
        s.vs_rsrc1 = 3u << 24;
        s.col_format = c.col_format;
        s.cb_info = CbInfo(12, c.number_type);
        Run(s);
        const std::vector<u8> picture = Picture(8);
        std::string difference;
        for (u32 y = 0; y < kSize && difference.empty(); ++y) {
            for (u32 x = 0; x < kSize && difference.empty(); ++x) {
                for (u32 k = 0; k < 2; ++k) {
                    const u32 got = Read(picture, x, y, 8, k);
                    if (got != c.expected[k]) {
                        difference = fmt::format("({}, {}) word {}: {:#010x}, not {:#010x}", x, y, k, got,
                                                 c.expected[k]);
                        break;
                    }
                }
            }
        }
        EXPECT_EQ(difference, "");
    }
}

// The draws again in a child under the validation layer: not one message.
TEST(VertexFormatDrawValidation, DrawsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("VertexFormatDraw.*:CompressedExportDraw.*", 2);
}

} // namespace format_check_test
} // namespace
