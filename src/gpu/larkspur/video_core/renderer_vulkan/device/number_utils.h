#pragma once

// Conversions of the GPU's packed number forms (small unsigned floats, IEEE
// half floats, normalised integers of 2 to 16 bits) to 32-bit floats, exact to
// the bit. The argument is used whole: callers extract the field and
// sign-extend signed fields into the argument type. Nothing is clamped.

#include "common/types.h"

namespace NumberUtils {

/// Unsigned 11-bit float (bits 0-5 mantissa, 6-10 exponent); higher bits ignored.
float Uf11ToF32(u16 value);
/// Unsigned 10-bit float (bits 0-4 mantissa, 5-9 exponent); higher bits ignored.
float Uf10ToF32(u16 value);
/// IEEE 754 binary16, sign included, converted exactly (NaN payloads kept).
float Uf16ToF32(u16 value);

// Normalised integers: the value times the single-precision constant nearest
// to 1/k, one multiplication (k = 2^n - 1 unsigned, 2^(n-1) - 1 signed).
float U2ToUnorm(u8 value);
float S2ToSnorm(s8 value);
float U4ToUnorm(u8 value);
float S4ToSnorm(s8 value);
float U5ToUnorm(u8 value);
float S5ToSnorm(s8 value);
float U6ToUnorm(u8 value);
float S6ToSnorm(s8 value);
float U8ToUnorm(u8 value);
float S8ToSnorm(s8 value);
float U10ToUnorm(u16 value);
float S10ToSnorm(s16 value);
float U16ToUnorm(u16 value);
float S16ToSnorm(s16 value);

} // namespace NumberUtils
