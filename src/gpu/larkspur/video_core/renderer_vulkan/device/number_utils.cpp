/*
 * Turns packed GPU number fields into 32-bit floats with no state and no error result. The
 * small-float readers split a value into fields and reassemble them as a binary32 bit pattern,
 * branching on an exponent of 31 (infinity or NaN), 0 (zero or subnormal) or anything between. The
 * normalised-integer readers scale by a reciprocal given as a bit pattern, so no decimal literal
 * has to be rounded.
 */
#include "video_core/renderer_vulkan/device/number_utils.h"

#include <bit>
#include <cmath>

namespace NumberUtils {

namespace {

constexpr float Bits(u32 pattern) {
    return std::bit_cast<float>(pattern);
}

// Exponent bias 15 of the small floats against 127 of binary32.
constexpr u32 EXPONENT_REBIAS = 127 - 15;

} // namespace

namespace {

// An unsigned float of a 5-bit exponent above a mantissa of the given width.
float UnsignedSmallFloat(u32 value, u32 mantissa_bits) {
    const u32 mantissa = value & ((1u << mantissa_bits) - 1);
    const u32 exponent = (value >> mantissa_bits) & 0x1F;
    if (exponent == 31) {
        // A zero mantissa makes this infinity; any other stays nonzero and so makes a NaN.
        return Bits(0x7F800000u | mantissa);
    }
    if (exponent == 0) {
        // Subnormals have no implicit leading one: with 6 mantissa bits, value 1 is 1 * 2^-20.
        // Zero also lands here and gives 0.
        const int scale = -14 - static_cast<int>(mantissa_bits);
        return static_cast<float>(mantissa) * std::ldexp(1.0f, scale);
    }
    // For example, 11-bit 0x3C0 has exponent 15 and mantissa 0, giving 127 << 23, which is 1.0.
    return Bits(((exponent + EXPONENT_REBIAS) << 23) | (mantissa << (23 - mantissa_bits)));
}

} // namespace

float Uf11ToF32(u16 value) {
    return UnsignedSmallFloat(value, 6);
}

float Uf10ToF32(u16 value) {
    return UnsignedSmallFloat(value, 5);
}

float Uf16ToF32(u16 value) {
    const u32 sign = static_cast<u32>(value & 0x8000) << 16;
    const u32 exponent = (value >> 10) & 0x1F;
    u32 mantissa = value & 0x3FF;
    if (exponent == 31) {
        return Bits(sign | 0x7F800000u | (mantissa << 13));
    }
    if (exponent != 0) {
        return Bits(sign | ((exponent + EXPONENT_REBIAS) << 23) | (mantissa << 13));
    }
    // Zero must leave here, keeping its sign, because the loop below would never find a leading
    // one.
    if (mantissa == 0) {
        return Bits(sign);
    }
    // A subnormal half is a normal single: shift the leading one out of the
    // mantissa and lower the exponent by the same amount.
    u32 rebased = EXPONENT_REBIAS + 1;
    while ((mantissa & 0x400) == 0) {
        mantissa <<= 1;
        --rebased;
    }
    // Mantissa 0x200 takes one shift, so rebased is 112 and the result 2^-15; the mask drops the
    // now implicit one.
    return Bits(sign | (rebased << 23) | ((mantissa & 0x3FF) << 13));
}

float U2ToUnorm(u8 value) {
    return static_cast<float>(value) * Bits(0x3EAAAAABu);
}
// The divisor is 1 here, so no scaling is needed; -2 stays -2.0.
float S2ToSnorm(s8 value) {
    return static_cast<float>(value);
}
float U4ToUnorm(u8 value) {
    return static_cast<float>(value) * Bits(0x3D888889u);
}
float S4ToSnorm(s8 value) {
    return static_cast<float>(value) * Bits(0x3E124925u);
}
float U5ToUnorm(u8 value) {
    return static_cast<float>(value) * Bits(0x3D042108u);
}
float S5ToSnorm(s8 value) {
    return static_cast<float>(value) * Bits(0x3D888889u);
}
float U6ToUnorm(u8 value) {
    return static_cast<float>(value) * Bits(0x3C820821u);
}
float S6ToSnorm(s8 value) {
    return static_cast<float>(value) * Bits(0x3D042108u);
}
float U8ToUnorm(u8 value) {
    return static_cast<float>(value) * Bits(0x3B808081u);
}
// The lowest input goes slightly past -1: -128 gives about -1.0079.
float S8ToSnorm(s8 value) {
    return static_cast<float>(value) * Bits(0x3C010204u);
}
float U10ToUnorm(u16 value) {
    return static_cast<float>(value) * Bits(0x3A802008u);
}
float S10ToSnorm(s16 value) {
    return static_cast<float>(value) * Bits(0x3B004020u);
}
float U16ToUnorm(u16 value) {
    return static_cast<float>(value) * Bits(0x37800080u);
}
float S16ToSnorm(s16 value) {
    return static_cast<float>(value) * Bits(0x38000100u);
}

} // namespace NumberUtils
