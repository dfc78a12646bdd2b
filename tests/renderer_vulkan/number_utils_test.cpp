// The number conversions, bit for bit, against references of their own: the
// compiler's half-precision type, Python's struct 'e', the small-float
// formula in double precision, lavapipe's own B10G11R11 decoding, and the
// nearest single-precision reciprocals.

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "support/host_half.h"
#include "support/process.h"
#include "video_core/renderer_vulkan/device/number_utils.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace NumberUtils {
namespace {

// Comparing bit patterns is stricter than comparing floats: 0.0f == -0.0f holds although their
// bits differ, and a NaN never equals itself, so only this form can check a zero's sign or a NaN's
// payload.
u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

TEST(NumberUtils, SmallFloatEdgeCases) {
    // An 11-bit value is five exponent bits above six mantissa bits. 0x7C0 is exponent 31 with
    // mantissa 0, infinity; any other mantissa there is a NaN, whose payload lands unshifted in
    // the low bits of the result, so 0x7C1 gives 0x7F800001.
    EXPECT_EQ(Uf11ToF32(0x7C0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Bits(Uf11ToF32(0x7C1)), 0x7F800001u);
    EXPECT_EQ(Uf11ToF32(0x001), std::ldexp(1.0f, -20));
    EXPECT_EQ(Uf11ToF32(0x3C0), 1.0f);
    // The largest finite value: exponent 30, mantissa 63, so (1 + 63/64) * 2^15 = 65024.
    EXPECT_EQ(Uf11ToF32(0x7BF), 65024.0f);
    EXPECT_EQ(Uf11ToF32(0xF800 + 0x3C0), 1.0f);  // bits above the field are ignored
    EXPECT_EQ(Uf11ToF32(0), 0.0f);
    // The 10-bit form has five mantissa bits, so the exponent starts one bit lower and the
    // smallest subnormal is 1/32 * 2^-14 = 2^-19, twice that of the 11-bit form.
    EXPECT_EQ(Uf10ToF32(0x3E0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Uf10ToF32(0x1E0), 1.0f);
    EXPECT_EQ(Uf10ToF32(0x001), std::ldexp(1.0f, -19));
    EXPECT_EQ(Bits(Uf10ToF32(0x3FF)), 0x7F80001Fu);
}

// (1 + m / 2^n) * 2^(e - 15), m * 2^(-14 - n) for e = 0, computed in double.
double SmallFloat(u32 mantissa, u32 exponent, u32 mantissa_bits) {
    const double scale = std::ldexp(1.0, static_cast<int>(mantissa_bits));
    // Exponent 0 has no implicit leading 1 and keeps the scale 2^-14, which covers zero and the
    // subnormals. Exponent 31 is not handled here, so callers must take infinity and NaN out
    // first.
    if (exponent == 0) {
        return mantissa / scale * std::ldexp(1.0, -14);
    }
    return (1.0 + mantissa / scale) * std::ldexp(1.0, static_cast<int>(exponent) - 15);
}

TEST(NumberUtils, SmallFloatsMatchTheirFormulaForEveryValue) {
    for (u32 v = 0; v < 0x800; ++v) {
        const u32 m = v & 0x3F, e = v >> 6;
        if (e == 31) {
            EXPECT_EQ(Bits(Uf11ToF32(static_cast<u16>(v))), 0x7F800000u | m);
        } else {
            // Widening a float to double is exact, and so is the formula for these few mantissa
            // bits, so plain equality needs no tolerance.
            EXPECT_EQ(static_cast<double>(Uf11ToF32(static_cast<u16>(v))), SmallFloat(m, e, 6))
                << std::hex << v;
        }
    }
    for (u32 v = 0; v < 0x400; ++v) {
        const u32 m = v & 0x1F, e = v >> 5;
        if (e == 31) {
            EXPECT_EQ(Bits(Uf10ToF32(static_cast<u16>(v))), 0x7F800000u | m);
        } else {
            EXPECT_EQ(static_cast<double>(Uf10ToF32(static_cast<u16>(v))), SmallFloat(m, e, 5))
                << std::hex << v;
        }
    }
}

TEST(NumberUtils, HalfFloatMatchesTheCompilersHalfType) {
    for (u32 v = 0; v < 0x10000; ++v) {
        const u16 h = static_cast<u16>(v);
        const float ours = Uf16ToF32(h);
        const bool nan = ((v >> 10) & 0x1F) == 31 && (v & 0x3FF) != 0;
        // For example, 0x7C01 must give 0x7F802000, and 0xFE00 must give 0xFFC00000.
        if (nan) {
            // Sign kept, payload in the top of the mantissa, no quiet bit added.
            EXPECT_EQ(Bits(ours), ((v & 0x8000u) << 16) | 0x7F800000u | ((v & 0x3FFu) << 13));
        } else {
            const float reference = QmTest::HostHalfValue(h);
            EXPECT_EQ(Bits(ours), Bits(reference)) << std::hex << v;
        }
    }
    EXPECT_EQ(Uf16ToF32(0x3C00), 1.0f);
    // Negative zero is compared by bits because a float comparison would also accept +0.
    EXPECT_EQ(Bits(Uf16ToF32(0x8000)), 0x80000000u);
    EXPECT_EQ(Uf16ToF32(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(Uf16ToF32(0xFC00), -std::numeric_limits<float>::infinity());
}

// One row per conversion. The int parameter of convert lets functions with different argument
// types share a table, and lowest to highest is the full range of the n-bit integer, including the
// signed minimum that converts to less than -1.
struct NormCase {
    const char* name;
    float (*convert)(int);
    int k;  // divisor: 2^n - 1 unsigned, 2^(n-1) - 1 signed
    int lowest;
    int highest;
    u32 constant;  // the multiplier's bit pattern
};

// Wraps a conversion taking a narrow integer as a plain float(int) function whose address fits
// NormCase::convert. The cast loses nothing as long as v is within Arg's range, as the table's
// limits are.
template <auto F, typename Arg>
float Call(int v) {
    return F(static_cast<Arg>(v));
}

// Rows with equal divisors share a constant: U4 and S5 both divide by 15, U5 and S6 by 31. S2 has
// no row; the next test checks it directly.
const NormCase NORM_CASES[] = {
    {"U2", Call<U2ToUnorm, u8>, 3, 0, 3, 0x3EAAAAABu},
    {"U4", Call<U4ToUnorm, u8>, 15, 0, 15, 0x3D888889u},
    {"S4", Call<S4ToSnorm, s8>, 7, -8, 7, 0x3E124925u},
    {"U5", Call<U5ToUnorm, u8>, 31, 0, 31, 0x3D042108u},
    {"S5", Call<S5ToSnorm, s8>, 15, -16, 15, 0x3D888889u},
    {"U6", Call<U6ToUnorm, u8>, 63, 0, 63, 0x3C820821u},
    {"S6", Call<S6ToSnorm, s8>, 31, -32, 31, 0x3D042108u},
    {"U8", Call<U8ToUnorm, u8>, 255, 0, 255, 0x3B808081u},
    {"S8", Call<S8ToSnorm, s8>, 127, -128, 127, 0x3C010204u},
    {"U10", Call<U10ToUnorm, u16>, 1023, 0, 1023, 0x3A802008u},
    {"S10", Call<S10ToSnorm, s16>, 511, -512, 511, 0x3B004020u},
    {"U16", Call<U16ToUnorm, u16>, 65535, 0, 65535, 0x37800080u},
    {"S16", Call<S16ToSnorm, s16>, 32767, -32768, 32767, 0x38000100u},
};

TEST(NumberUtils, NormalisedIntegersMultiplyByTheNearestReciprocal) {
    for (const NormCase& c : NORM_CASES) {
        // The constant is the table's, what 1 converts to, and the float nearest 1/k.
        const float constant = std::bit_cast<float>(c.constant);
        // Multiplying by 1 is exact, so converting 1 exposes the multiplier itself.
        EXPECT_EQ(Bits(c.convert(1)), c.constant) << c.name;
        const double exact = 1.0 / c.k;
        // These are the adjacent floats on either side. If neither is closer to 1/k, measured in
        // double, the constant is the nearest float.
        const float below = std::nextafter(constant, 0.0f);
        const float above = std::nextafter(constant, 1.0f);
        EXPECT_LE(std::abs(constant - exact), std::abs(below - exact)) << c.name;
        EXPECT_LE(std::abs(constant - exact), std::abs(above - exact)) << c.name;
        for (int v = c.lowest; v <= c.highest; ++v) {
            // The expected value is the single-precision product, not v / k. The two can round
            // differently, so a conversion that divides would fail here for some inputs.
            EXPECT_EQ(Bits(c.convert(v)), Bits(static_cast<float>(v) * constant)) << c.name << v;
        }
        // Although the constant is a rounded reciprocal, the product for the highest value must
        // round to exactly 1.
        EXPECT_EQ(c.convert(c.highest), 1.0f) << c.name;
        EXPECT_EQ(c.convert(0), 0.0f) << c.name;
    }
}

TEST(NumberUtils, ProductDiffersFromTheQuotientWhereThePartSaysAndNothingClamps) {
    int differing = 0;
    for (int v = 0; v < 256; ++v) {
        // The comparison's bool adds 1 for each byte whose product and quotient differ. A
        // conversion that divided would leave the count at 0.
        differing += U8ToUnorm(static_cast<u8>(v)) != static_cast<float>(v) / 255.0f;
    }
    EXPECT_EQ(differing, 126);
    EXPECT_EQ(S8ToSnorm(-127), -1.0f);
    // -128 / 127 is about -1.00787, so the signed minimum passes below -1 unclamped. The expected
    // values are rounded decimals, hence the comparison with a few units of tolerance.
    EXPECT_FLOAT_EQ(S8ToSnorm(-128), -1.0078740f);
    EXPECT_FLOAT_EQ(S10ToSnorm(-512), -1.0019569f);
    EXPECT_FLOAT_EQ(S16ToSnorm(-32768), -1.0000305f);
    // The two-bit signed divisor is 2^1 - 1 = 1, so values pass through unchanged and the minimum
    // reaches -2.
    EXPECT_EQ(S2ToSnorm(-2), -2.0f);
    EXPECT_EQ(S2ToSnorm(1), 1.0f);
    EXPECT_FLOAT_EQ(U2ToUnorm(5), 1.6666667f);  // not a 2-bit value, not masked
}

// Python's own binary16 decoding (struct 'e'), for every half but the NaNs,
// whose payload Python does not promise to keep.
TEST(NumberUtils, HalfFloatMatchesPythonsStructE) {
    // Prints one line per half in ascending order, so the line number is the input. Each value is
    // repacked as single precision, which holds every half exactly, and printed as eight hex
    // digits of its bits.
    const char* script =
        "import struct, sys\n"
        "out = []\n"
        "for h in range(65536):\n"
        "    v = struct.unpack('<e', struct.pack('<H', h))[0]\n"
        "    out.append('nan' if v != v else '%08x' % struct.unpack('<I', struct.pack('<f', v))[0])\n"
        "sys.stdout.write('\\n'.join(out) + '\\n')\n";
    const auto result = QmTest::RunProcess({"/usr/bin/python3", "-c", script});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines{result.out};
    std::string line;
    u32 h = 0;
    u32 compared = 0;
    // The increment sits in the loop header so that the NaN branch's continue still advances h in
    // step with the lines.
    for (; std::getline(lines, line); ++h) {
        ASSERT_LT(h, 0x10000u);
        if (line == "nan") {
            EXPECT_TRUE(std::isnan(Uf16ToF32(static_cast<u16>(h)))) << std::hex << h;
            continue;
        }
        EXPECT_EQ(Bits(Uf16ToF32(static_cast<u16>(h))), std::stoul(line, nullptr, 16))
            << std::hex << h;
        ++compared;
    }
    EXPECT_EQ(h, 0x10000u);
    // Each sign has 1023 NaNs, one per nonzero mantissa, which leaves 63490 values that must have
    // been compared by bits.
    EXPECT_EQ(compared, 0x10000u - 2 * 1023);
}

// lavapipe decodes an image of B10G11R11_UFLOAT texels, blitted into
// R32G32B32A32_SFLOAT and read back; every 11-bit and 10-bit value but the
// NaNs goes through it once.
namespace DeviceTest = Vulkan::DeviceTest;
using Vulkan::Scheduler;

class SmallFloatsOnTheDevice : public DeviceTest::DeviceFixture {};

// The value must have no bits above its field, or the exponent test fails. With six mantissa bits,
// 0x7C1 is a NaN and 0x7C0, infinity, is not.
bool IsSmallNan(u32 value, u32 mantissa_bits) {
    return (value >> mantissa_bits) == 31 && (value & ((1u << mantissa_bits) - 1)) != 0;
}

TEST_F(SmallFloatsOnTheDevice, AgreeWithTheDriversDecoding) {
    constexpr vk::Format packed = vk::Format::eB10G11R11UfloatPack32;
    constexpr vk::Format wide = vk::Format::eR32G32B32A32Sfloat;
    const auto gpu = instance->GetPhysicalDevice();
    // Blit support depends on the format and tiling, so a driver without it skips the test rather
    // than failing it.
    if (!(gpu.getFormatProperties(packed).optimalTilingFeatures & vk::FormatFeatureFlagBits::eBlitSrc)) {
        GTEST_SKIP() << "the driver cannot blit from B10G11R11";
    }
    // 2^11 texels, so a single row holds every 11-bit value.
    constexpr u32 WIDTH = 2048;
    // Red takes every 11-bit value, green every one in another order, blue
    // every 10-bit value twice; NaNs become 0.
    std::vector<u32> texels(WIDTH);
    std::vector<std::array<u16, 3>> channels(WIDTH);
    for (u32 i = 0; i < WIDTH; ++i) {
        // 7 is odd, so i * 7 + 3 modulo 2048 hits each value exactly once. Red and green then
        // differ in most texels, and swapped channels would show.
        u32 r = i, g = (i * 7 + 3) & 0x7FF, b = i & 0x3FF;
        r = IsSmallNan(r, 6) ? 0 : r;
        g = IsSmallNan(g, 6) ? 0 : g;
        b = IsSmallNan(b, 5) ? 0 : b;
        // Red is in bits 0 to 10, green in 11 to 21, blue in 22 to 31. For i = 960 red is 0x3C0
        // (1.0), green 0x243 and blue 0x3C0 (32768.0).
        texels[i] = r | (g << 11) | (b << 22);
        // Stored after the NaN replacement, so the final comparison uses exactly what was
        // uploaded.
        channels[i] = {static_cast<u16>(r), static_cast<u16>(g), static_cast<u16>(b)};
    }
    const auto image_info = [](vk::Format format, vk::ImageUsageFlags usage) {
        // Fields not set below are zero, which means exclusive sharing and an undefined initial
        // layout, matching the first barriers.
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = static_cast<VkFormat>(format);
        info.extent = {WIDTH, 1, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = static_cast<VkImageUsageFlags>(usage);
        return info;
    };
    using Usage = vk::ImageUsageFlagBits;
    DeviceTest::TestImage source{*allocator, image_info(packed, Usage::eTransferDst | Usage::eTransferSrc),
                                 DeviceTest::DeviceLocal()};
    DeviceTest::TestImage target{*allocator, image_info(wide, Usage::eTransferDst | Usage::eTransferSrc),
                                 DeviceTest::DeviceLocal()};
    DeviceTest::TestBuffer upload{*allocator, WIDTH * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                  DeviceTest::HostMapped()};
    // Sixteen bytes per texel: four 32-bit floats, against four bytes for a packed texel in the
    // upload.
    DeviceTest::TestBuffer readback{*allocator, WIDTH * 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                    DeviceTest::HostMapped()};
    std::memcpy(upload.Mapped(), texels.data(), WIDTH * 4);

    Scheduler scheduler{*instance};
    // The lambda captures by reference, so the images and buffers must outlive its commands. They
    // are declared before the scheduler and are therefore destroyed after it.
    scheduler.Record([&](vk::CommandBuffer cmdbuf) {
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        // One barrier serves every transition because all the work is transfers: it makes earlier
        // transfer writes visible to later transfer reads and writes while changing the layout.
        const auto to = [&](vk::Image image, vk::ImageLayout from, vk::ImageLayout layout) {
            const vk::ImageMemoryBarrier barrier{vk::AccessFlagBits::eTransferWrite,
                                                 vk::AccessFlagBits::eTransferRead |
                                                     vk::AccessFlagBits::eTransferWrite,
                                                 from, layout, VK_QUEUE_FAMILY_IGNORED,
                                                 VK_QUEUE_FAMILY_IGNORED, image, range};
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                   vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, barrier);
        };
        // Starting from eUndefined discards the old contents, which is fine because the copy and
        // the blit each overwrite the whole image.
        to(source.Handle(), vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        to(target.Handle(), vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        // Zero row length and image height mean tightly packed rows. Both images have the same
        // extent, so the readback copy uses this region too.
        const vk::BufferImageCopy region{0, 0, 0, layers, {0, 0, 0}, {WIDTH, 1, 1}};
        cmdbuf.copyBufferToImage(upload.Handle(), source.Handle(),
                                 vk::ImageLayout::eTransferDstOptimal, region);
        to(source.Handle(), vk::ImageLayout::eTransferDstOptimal,
           vk::ImageLayout::eTransferSrcOptimal);
        const std::array<vk::Offset3D, 2> extent{vk::Offset3D{0, 0, 0},
                                                 vk::Offset3D{static_cast<s32>(WIDTH), 1, 1}};
        // Source and target extents are equal, so texels map one to one and nearest filtering
        // blends nothing. The blit is the step that converts the format; a buffer copy moves texel
        // bytes as they are.
        const vk::ImageBlit blit{layers, extent, layers, extent};
        cmdbuf.blitImage(source.Handle(), vk::ImageLayout::eTransferSrcOptimal, target.Handle(),
                         vk::ImageLayout::eTransferDstOptimal, blit, vk::Filter::eNearest);
        to(target.Handle(), vk::ImageLayout::eTransferDstOptimal,
           vk::ImageLayout::eTransferSrcOptimal);
        cmdbuf.copyImageToBuffer(target.Handle(), vk::ImageLayout::eTransferSrcOptimal,
                                 readback.Handle(), region);
        // Makes the copy's writes available to host reads; the barriers above cover transfer
        // accesses only.
        const vk::MemoryBarrier to_host{vk::AccessFlagBits::eTransferWrite,
                                        vk::AccessFlagBits::eHostRead};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                               vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    });
    // The mapped readback may be read only once the recorded work is done, so this must come
    // before the comparison.
    scheduler.Finish();

    const auto* decoded = reinterpret_cast<const float*>(readback.Mapped());
    for (u32 i = 0; i < WIDTH; ++i) {
        // Comparing bits also catches a subnormal flushed to zero. The fourth float of each texel
        // is left unchecked, as the packed format has no alpha.
        EXPECT_EQ(Bits(decoded[i * 4 + 0]), Bits(Uf11ToF32(channels[i][0]))) << "red " << i;
        EXPECT_EQ(Bits(decoded[i * 4 + 1]), Bits(Uf11ToF32(channels[i][1]))) << "green " << i;
        EXPECT_EQ(Bits(decoded[i * 4 + 2]), Bits(Uf10ToF32(channels[i][2]))) << "blue " << i;
    }
}

} // namespace
} // namespace NumberUtils
