// The number conversions, bit for bit, against references of their own: the
// compiler's half-precision type, the small-float formula in double
// precision, and the nearest single-precision reciprocals.

#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/number_utils.h"

namespace NumberUtils {
namespace {

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

TEST(NumberUtils, SmallFloatEdgeCases) {
    EXPECT_EQ(Uf11ToF32(0x7C0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Bits(Uf11ToF32(0x7C1)), 0x7F800001u);
    EXPECT_EQ(Uf11ToF32(0x001), std::ldexp(1.0f, -20));
    EXPECT_EQ(Uf11ToF32(0x3C0), 1.0f);
    EXPECT_EQ(Uf11ToF32(0x7BF), 65024.0f);
    EXPECT_EQ(Uf11ToF32(0xF800 + 0x3C0), 1.0f);  // bits above the field are ignored
    EXPECT_EQ(Uf11ToF32(0), 0.0f);
    EXPECT_EQ(Uf10ToF32(0x3E0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Uf10ToF32(0x1E0), 1.0f);
    EXPECT_EQ(Uf10ToF32(0x001), std::ldexp(1.0f, -19));
    EXPECT_EQ(Bits(Uf10ToF32(0x3FF)), 0x7F80001Fu);
}

// (1 + m / 2^n) * 2^(e - 15), m * 2^(-14 - n) for e = 0, computed in double.
double SmallFloat(u32 mantissa, u32 exponent, u32 mantissa_bits) {
    const double scale = std::ldexp(1.0, static_cast<int>(mantissa_bits));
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
        if (nan) {
            // Sign kept, payload in the top of the mantissa, no quiet bit added.
            EXPECT_EQ(Bits(ours), ((v & 0x8000u) << 16) | 0x7F800000u | ((v & 0x3FFu) << 13));
        } else {
            const float reference = static_cast<float>(std::bit_cast<_Float16>(h));
            EXPECT_EQ(Bits(ours), Bits(reference)) << std::hex << v;
        }
    }
    EXPECT_EQ(Uf16ToF32(0x3C00), 1.0f);
    EXPECT_EQ(Bits(Uf16ToF32(0x8000)), 0x80000000u);
    EXPECT_EQ(Uf16ToF32(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(Uf16ToF32(0xFC00), -std::numeric_limits<float>::infinity());
}

struct NormCase {
    const char* name;
    float (*convert)(int);
    int k;  // divisor: 2^n - 1 unsigned, 2^(n-1) - 1 signed
    int lowest;
    int highest;
};

template <auto F, typename Arg>
float Call(int v) {
    return F(static_cast<Arg>(v));
}

const NormCase NORM_CASES[] = {
    {"U2", Call<U2ToUnorm, u8>, 3, 0, 3},
    {"U4", Call<U4ToUnorm, u8>, 15, 0, 15},
    {"S4", Call<S4ToSnorm, s8>, 7, -8, 7},
    {"U5", Call<U5ToUnorm, u8>, 31, 0, 31},
    {"S5", Call<S5ToSnorm, s8>, 15, -16, 15},
    {"U6", Call<U6ToUnorm, u8>, 63, 0, 63},
    {"S6", Call<S6ToSnorm, s8>, 31, -32, 31},
    {"U8", Call<U8ToUnorm, u8>, 255, 0, 255},
    {"S8", Call<S8ToSnorm, s8>, 127, -128, 127},
    {"U10", Call<U10ToUnorm, u16>, 1023, 0, 1023},
    {"S10", Call<S10ToSnorm, s16>, 511, -512, 511},
    {"U16", Call<U16ToUnorm, u16>, 65535, 0, 65535},
    {"S16", Call<S16ToSnorm, s16>, 32767, -32768, 32767},
};

TEST(NumberUtils, NormalisedIntegersMultiplyByTheNearestReciprocal) {
    for (const NormCase& c : NORM_CASES) {
        // The constant is what 1 converts to; it is the float nearest 1/k.
        const float constant = c.convert(1);
        const double exact = 1.0 / c.k;
        const float below = std::nextafter(constant, 0.0f);
        const float above = std::nextafter(constant, 1.0f);
        EXPECT_LE(std::abs(constant - exact), std::abs(below - exact)) << c.name;
        EXPECT_LE(std::abs(constant - exact), std::abs(above - exact)) << c.name;
        for (int v = c.lowest; v <= c.highest; ++v) {
            EXPECT_EQ(Bits(c.convert(v)), Bits(static_cast<float>(v) * constant)) << c.name << v;
        }
        EXPECT_EQ(c.convert(c.highest), 1.0f) << c.name;
        EXPECT_EQ(c.convert(0), 0.0f) << c.name;
    }
}

TEST(NumberUtils, ProductDiffersFromTheQuotientWhereThePartSaysAndNothingClamps) {
    int differing = 0;
    for (int v = 0; v < 256; ++v) {
        differing += U8ToUnorm(static_cast<u8>(v)) != static_cast<float>(v) / 255.0f;
    }
    EXPECT_EQ(differing, 126);
    EXPECT_EQ(S8ToSnorm(-127), -1.0f);
    EXPECT_FLOAT_EQ(S8ToSnorm(-128), -1.0078740f);
    EXPECT_FLOAT_EQ(S10ToSnorm(-512), -1.0019569f);
    EXPECT_FLOAT_EQ(S16ToSnorm(-32768), -1.0000305f);
    EXPECT_EQ(S2ToSnorm(-2), -2.0f);
    EXPECT_EQ(S2ToSnorm(1), 1.0f);
    EXPECT_FLOAT_EQ(U2ToUnorm(5), 1.6666667f);  // not a 2-bit value, not masked
}

} // namespace
} // namespace NumberUtils
