// The vector float tables: arithmetic, conversions and cube maps, computed on
// the host in IEEE single and double precision. Halves come from the host
// processor's own conversion instructions (F16C: to nearest, and toward zero
// for v_cvt_pkrtz_f16_f32); this file is built with -mf16c.

#include <bit>
#include <cmath>
#include <limits>

#include <immintrin.h>

#include "../alu_table.h"

namespace QmTest {

namespace {

u64 F(f32 value) {
    return std::bit_cast<u32>(value);
}
// D(1.0) is 0x3FF0000000000000, which SetInput splits into a low word of 0 and a high word of
// 0x3FF00000. It therefore belongs in a V64 pair; in a single V register only the low word would
// be kept.
u64 D(f64 value) {
    return std::bit_cast<u64>(value);
}
// The half nearest to value (ties to even), and the half toward zero.
u64 H(f32 value) {
    // The result is widened to u64, so two halves can be packed with a shift: H(1.0f) | H(-2.0f)
    // << 16 is 0x3C00 | 0xC0000000 = 0xC0003C00. As a plain 16-bit value, 0xC000 would be promoted
    // to int and its shifted sign would spread into the upper 32 bits. A value past the largest
    // half, such as 70000, becomes infinity, 0x7C00.
    return _cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT);
}
u64 HalfTowardZero(f32 value) {
    // The two roundings differ in more than the last bit of ordinary values. 70000 is cut to the
    // largest finite half, 65504 or 0x7BFF, where H gives infinity, while an infinite input stays
    // 0x7C00. Expected values of v_cvt_pkrtz_f16_f32 have to use this function, those of
    // v_cvt_f16_f32 use H.
    return _cvtss_sh(value, _MM_FROUND_TO_ZERO);
}

// Kept as a float, so it can be passed to Binary and Unary through the same conversion as other
// operands.
const f32 kInf = std::numeric_limits<f32>::infinity();
// Kept as bits, so the cases that feed it to a two-operand instruction write their inputs out with
// Is instead of using Binary, which takes floats. Where it is expected, as in v_min_legacy_f32 of
// 1 and NaN, the operand's exact bits must come through. F is not constexpr, so this value may be
// set during static initialization; VectorFloatCases should not be called from another file's
// static initializer.
const u64 kNaN = F(std::numeric_limits<f32>::quiet_NaN());

// dst v0 = op(v1, v2) (and v3), every value a float.
AluCase Binary(std::string_view name, std::string_view line, f32 a, f32 b, u64 expected) {
    // The line must read its operands from v1 and v2 and write v0. The expected value is given as
    // bits because it need not be a float: v_cvt_pknorm_u16_f32 of 0.25 and 2 packs 0.25 * 65535 =
    // 16383.75, rounded to 0x4000, below 2.0 clamped to 0xFFFF, which gives 0xFFFF4000.
    // v_madmk_f32 also fits here, since its factor 0x40400000 (3.0f) is in the line: 2 * 3 + 1 =
    // 7.
    return VectorCase(name, line, {F(a), F(b)}, expected);
}
// The third operand goes to v3. Instructions that accumulate into their destination, such as
// v_mac_f32, cannot use these helpers, because v0 would not be set before the run; their cases
// list v0 among the inputs.
AluCase Ternary(std::string_view name, std::string_view line, f32 a, f32 b, f32 c,
                u64 expected) {
    return VectorCase(name, line, {F(a), F(b), F(c)}, expected);
}
// The source is taken as bits, unlike in Binary, so integer and packed inputs work as well: byte 0
// of 0x11223344 is 0x44, so v_cvt_f32_ubyte0 gives 68. Float sources have to be wrapped in F; a
// bare 8.0f would be converted to the integer 8.
AluCase Unary(std::string_view name, std::string_view line, u64 a, u64 expected) {
    return VectorCase(name, line, {a}, expected);
}
// dst v[0:1] = op(v[2:3], v[4:5]) in doubles.
AluCase Binary64(std::string_view name, std::string_view line, f64 a, f64 b, u64 expected) {
    // VectorCase hands out single registers in sequence, so doubles need their own form. The pairs
    // do not overlap: v[2:3] and v[4:5] are read and v[0:1] is written. Conversions between a
    // double and a 32-bit value are written out as full cases, since one side is a single
    // register.
    return {name, line, {Is(V64(2), D(a)), Is(V64(4), D(b))}, {Is(V64(0), expected)}};
}

// Cube coordinates in v1, v2, v3.
AluCase Cube(std::string_view name, std::string_view line, f32 x, f32 y, f32 z, f32 expected) {
    // All results are floats, the face number included: +x, -x, +y, -y, +z and -z are 0.0 to 5.0.
    // For (-2, 1, 1) x has the largest magnitude and is negative, so the face is 1. v_cubema_f32
    // gives twice the major coordinate with its sign, so (0, 0, -3) gives -6.
    return Ternary(name, line, x, y, z, F(expected));
}

} // namespace

// Builds the cases on the first call and returns a view of them. The name of a case shows up in
// failure messages and as a comment in the assembler source, so it must stay on one line. Adding,
// removing or reordering cases, or editing a line, changes the assembled code, and the committed
// .bin has to be made again to match.
std::span<const AluCase> VectorFloatCases() {
    // A product that only a fused multiply-add keeps: (1 + 2^-12)^2 - (1 + 2^-11) = 2^-24.
    const f32 near_one = 1.0f + std::ldexp(1.0f, -12);
    // The same test in double precision: the square is 1 + 2^-26 + 2^-54. Doubles just above 1 are
    // 2^-52 apart, so rounding the product first would lose the last term and leave 0 instead of
    // 2^-54 after the subtraction.
    const f64 near_one_64 = 1.0 + std::ldexp(1.0, -27);
    // A half that rounds up to nearest and down toward zero.
    const f32 between_halves = 1.0f + 3 * std::ldexp(1.0f, -12);
    // Braced entries give name, lines, inputs, expected, lanes and failure in that order. Most
    // operands are chosen so that the exact result fits the format, because the comparison allows
    // no tolerance. Some cases check which bits count: v_cvt_off_f32_i4 of 0x17 uses only the low
    // four bits, 7, and gives 7 / 16 = 0.4375; v_cvt_pk_u8_f32 with selector 5 writes byte 5 & 3 =
    // 1, where 2.5 rounds to 2, so 0x11223344 becomes 0x11220244.
    static const std::vector<AluCase> cases = {
        Binary("v_add_f32", "v_add_f32 v0, v1, v2", 1.5f, 2.25f, F(3.75f)),
        Binary("v_sub_f32", "v_sub_f32 v0, v1, v2", 1.5f, 2.25f, F(-0.75f)),
        Binary("v_subrev_f32", "v_subrev_f32 v0, v1, v2", 1.5f, 2.25f, F(0.75f)),
        Binary("v_mul_f32", "v_mul_f32 v0, v1, v2", 1.5f, -4.0f, F(-6.0f)),
        {"v_mul_f32 of an inline constant", "v_mul_f32 v0, 0.5, v1", {Is(V(1), F(3.0f))},
         {Is(V(0), F(1.5f))}},
        Binary("v_add_f32 clamped", "v_add_f32_e64 v0, v1, v2 clamp", 0.75f, 0.5f, F(1.0f)),
        Binary("v_add_f32 clamped below", "v_add_f32_e64 v0, v1, v2 clamp", -0.75f, 0.5f,
               F(0.0f)),
        Binary("v_add_f32 times 2", "v_add_f32_e64 v0, v1, v2 mul:2", 0.75f, 0.5f, F(2.5f)),
        Binary("v_mul_f32 divided by 2", "v_mul_f32_e64 v0, v1, v2 div:2", 3.0f, 3.0f, F(4.5f)),
        Binary("v_add_f32 of negated absolute values", "v_add_f32_e64 v0, -|v1|, v2", -2.0f,
               0.5f, F(-1.5f)),
        // Legacy multiply: zero when either factor is zero.
        Binary("v_mul_legacy_f32 of 0 and infinity", "v_mul_legacy_f32 v0, v1, v2", 0.0f, kInf,
               F(0.0f)),
        Binary("v_mul_legacy_f32 of -0 and 5", "v_mul_legacy_f32 v0, v1, v2", -0.0f, 5.0f,
               F(0.0f)),
        {"v_mul_legacy_f32 of NaN and 0", "v_mul_legacy_f32 v0, v1, v2",
         {Is(V(1), kNaN), Is(V(2), F(0.0f))}, {Is(V(0), F(0.0f))}},
        Binary("v_mul_legacy_f32", "v_mul_legacy_f32 v0, v1, v2", 2.0f, 3.0f, F(6.0f)),
        {"v_mac_f32 adds to its destination", "v_mac_f32 v0, v1, v2",
         {Is(V(0), F(1.0f)), Is(V(1), F(2.0f)), Is(V(2), F(3.0f))}, {Is(V(0), F(7.0f))}},
        {"v_mac_legacy_f32", "v_mac_legacy_f32 v0, v1, v2",
         {Is(V(0), F(0.5f)), Is(V(1), F(2.0f)), Is(V(2), F(3.0f))}, {Is(V(0), F(6.5f))}},
        Ternary("v_mad_f32", "v_mad_f32 v0, v1, v2, v3", 2.0f, 3.0f, 1.0f, F(7.0f)),
        Ternary("v_mad_legacy_f32", "v_mad_legacy_f32 v0, v1, v2, v3", 2.0f, -3.0f, 1.0f,
                F(-5.0f)),
        // The legacy multiply-adds are translated as the plain forms.
        {"v_mac_legacy_f32 accumulates as v_mac_f32", "v_mac_legacy_f32 v0, v1, v2",
         {Is(V(0), F(0.5f)), Is(V(1), F(0.0f)), Is(V(2), F(2.0f))}, {Is(V(0), F(0.5f))}},
        Ternary("v_mad_legacy_f32 with a zero factor", "v_mad_legacy_f32 v0, v1, v2, v3", 0.0f,
                3.0f, 1.0f, F(1.0f)),
        Binary("v_madmk_f32 multiplies by the literal", "v_madmk_f32 v0, v1, 0x40400000, v2",
               2.0f, 1.0f, F(7.0f)),
        Binary("v_madak_f32 adds the literal", "v_madak_f32 v0, v1, v2, 0x40400000", 2.0f, 2.0f,
               F(7.0f)),
        Ternary("v_fma_f32 rounds once", "v_fma_f32 v0, v1, v2, v3", near_one, near_one,
                -(1.0f + std::ldexp(1.0f, -11)), F(std::ldexp(1.0f, -24))),
        // Minima and maxima; the legacy forms give src1 whenever either is NaN.
        {"v_min_legacy_f32 of NaN and 1", "v_min_legacy_f32 v0, v1, v2",
         {Is(V(1), kNaN), Is(V(2), F(1.0f))}, {Is(V(0), F(1.0f))}},
        {"v_min_legacy_f32 of 1 and NaN", "v_min_legacy_f32 v0, v1, v2",
         {Is(V(1), F(1.0f)), Is(V(2), kNaN)}, {Is(V(0), kNaN)}},
        Binary("v_min_legacy_f32", "v_min_legacy_f32 v0, v1, v2", 1.0f, 2.0f, F(1.0f)),
        {"v_max_legacy_f32 of NaN and 1", "v_max_legacy_f32 v0, v1, v2",
         {Is(V(1), kNaN), Is(V(2), F(1.0f))}, {Is(V(0), F(1.0f))}},
        Binary("v_max_legacy_f32", "v_max_legacy_f32 v0, v1, v2", 3.0f, 2.0f, F(3.0f)),
        Binary("v_min_f32", "v_min_f32 v0, v1, v2", 2.0f, -1.0f, F(-1.0f)),
        Binary("v_max_f32", "v_max_f32 v0, v1, v2", 2.0f, -1.0f, F(2.0f)),
        Ternary("v_min3_f32", "v_min3_f32 v0, v1, v2, v3", 3.0f, 1.0f, 2.0f, F(1.0f)),
        Ternary("v_max3_f32", "v_max3_f32 v0, v1, v2, v3", 3.0f, 1.0f, 2.0f, F(3.0f)),
        Ternary("v_med3_f32", "v_med3_f32 v0, v1, v2, v3", 3.0f, 1.0f, 2.0f, F(2.0f)),
        Ternary("v_med3_f32 with equal operands", "v_med3_f32 v0, v1, v2, v3", 1.0f, 1.0f, 5.0f,
                F(1.0f)),
        // Scaling, rounding and the transcendental operations at exact points.
        {"v_ldexp_f32", "v_ldexp_f32 v0, v1, v2", {Is(V(1), F(1.5f)), Is(V(2), 3)},
         {Is(V(0), F(12.0f))}},
        {"v_ldexp_f32 by -1", "v_ldexp_f32 v0, v1, v2", {Is(V(1), F(1.5f)), Is(V(2), 0xFFFFFFFF)},
         {Is(V(0), F(0.75f))}},
        Unary("v_fract_f32", "v_fract_f32 v0, v1", F(2.75f), F(0.75f)),
        Unary("v_fract_f32 of a negative value", "v_fract_f32 v0, v1", F(-0.25f), F(0.75f)),
        Unary("v_trunc_f32", "v_trunc_f32 v0, v1", F(-2.7f), F(-2.0f)),
        Unary("v_ceil_f32", "v_ceil_f32 v0, v1", F(2.1f), F(3.0f)),
        Unary("v_rndne_f32 rounds a tie to even", "v_rndne_f32 v0, v1", F(2.5f), F(2.0f)),
        Unary("v_rndne_f32 rounds another tie to even", "v_rndne_f32 v0, v1", F(3.5f), F(4.0f)),
        Unary("v_floor_f32", "v_floor_f32 v0, v1", F(-2.5f), F(-3.0f)),
        Unary("v_exp_f32", "v_exp_f32 v0, v1", F(3.0f), F(8.0f)),
        Unary("v_log_f32", "v_log_f32 v0, v1", F(8.0f), F(3.0f)),
        Unary("v_log_clamp_f32", "v_log_clamp_f32 v0, v1", F(0.25f), F(-2.0f)),
        Unary("v_rcp_f32", "v_rcp_f32 v0, v1", F(4.0f), F(0.25f)),
        Unary("v_rcp_f32 of 0", "v_rcp_f32 v0, v1", F(0.0f), F(kInf)),
        Unary("v_rcp_iflag_f32", "v_rcp_iflag_f32 v0, v1", F(-2.0f), F(-0.5f)),
        Unary("v_rcp_clamp_f32", "v_rcp_clamp_f32 v0, v1", F(8.0f), F(0.125f)),
        // The legacy reciprocal makes an infinite result a zero of its sign.
        Unary("v_rcp_legacy_f32 of +0", "v_rcp_legacy_f32 v0, v1", F(0.0f), F(0.0f)),
        Unary("v_rcp_legacy_f32 of -0", "v_rcp_legacy_f32 v0, v1", F(-0.0f), F(-0.0f)),
        Unary("v_rcp_legacy_f32 of 2", "v_rcp_legacy_f32 v0, v1", F(2.0f), F(0.5f)),
        Unary("v_rsq_f32", "v_rsq_f32 v0, v1", F(4.0f), F(0.5f)),
        Unary("v_rsq_legacy_f32", "v_rsq_legacy_f32 v0, v1", F(16.0f), F(0.25f)),
        Unary("v_rsq_clamp_f32", "v_rsq_clamp_f32 v0, v1", F(0.25f), F(2.0f)),
        Unary("v_sqrt_f32", "v_sqrt_f32 v0, v1", F(9.0f), F(3.0f)),
        // The angles are in revolutions.
        Unary("v_sin_f32 of a quarter turn", "v_sin_f32 v0, v1", F(0.25f), F(1.0f)),
        Unary("v_cos_f32 of a half turn", "v_cos_f32 v0, v1", F(0.5f), F(-1.0f)),
        Unary("v_frexp_mant_f32", "v_frexp_mant_f32 v0, v1", F(8.0f), F(0.5f)),
        Unary("v_frexp_exp_i32_f32", "v_frexp_exp_i32_f32 v0, v1", F(8.0f), 4),
        Unary("v_frexp_exp_i32_f32 of a quarter", "v_frexp_exp_i32_f32 v0, v1", F(0.25f),
              0xFFFFFFFF),
        // Doubles.
        Binary64("v_add_f64", "v_add_f64 v[0:1], v[2:3], v[4:5]", 1.5, 2.25, D(3.75)),
        Binary64("v_add_f64 of tenths", "v_add_f64 v[0:1], v[2:3], v[4:5]", 0.1, 0.2, D(0.1 + 0.2)),
        Binary64("v_mul_f64", "v_mul_f64 v[0:1], v[2:3], v[4:5]", 0.1, 3.0, D(0.1 * 3.0)),
        Binary64("v_max_f64", "v_max_f64 v[0:1], v[2:3], v[4:5]", -1.0, 2.0, D(2.0)),
        {"v_fma_f64 rounds once", "v_fma_f64 v[0:1], v[2:3], v[4:5], v[6:7]",
         {Is(V64(2), D(near_one_64)), Is(V64(4), D(near_one_64)),
          Is(V64(6), D(-(1.0 + std::ldexp(1.0, -26))))},
         {Is(V64(0), D(std::ldexp(1.0, -54)))}},
        {"v_rcp_f64", "v_rcp_f64 v[0:1], v[2:3]", {Is(V64(2), D(4.0))}, {Is(V64(0), D(0.25))}},
        {"v_floor_f64", "v_floor_f64 v[0:1], v[2:3]", {Is(V64(2), D(-1.5))},
         {Is(V64(0), D(-2.0))}},
        {"v_fract_f64", "v_fract_f64 v[0:1], v[2:3]", {Is(V64(2), D(2.75))},
         {Is(V64(0), D(0.75))}},
        {"v_frexp_mant_f64", "v_frexp_mant_f64 v[0:1], v[2:3]", {Is(V64(2), D(8.0))},
         {Is(V64(0), D(0.5))}},
        {"v_frexp_exp_i32_f64", "v_frexp_exp_i32_f64 v0, v[2:3]", {Is(V64(2), D(0.125))},
         {Is(V(0), 0xFFFFFFFE)}},
        // Conversions.
        Unary("v_cvt_f32_i32", "v_cvt_f32_i32 v0, v1", 0xFFFFFFFD, F(-3.0f)),
        Unary("v_cvt_f32_u32", "v_cvt_f32_u32 v0, v1", 0xFFFFFFFF, F(4294967296.0f)),
        Unary("v_cvt_i32_f32 truncates", "v_cvt_i32_f32 v0, v1", F(-2.7f), 0xFFFFFFFE),
        Unary("v_cvt_u32_f32 truncates", "v_cvt_u32_f32 v0, v1", F(3.9f), 3),
        Unary("v_cvt_flr_i32_f32", "v_cvt_flr_i32_f32 v0, v1", F(-2.5f), 0xFFFFFFFD),
        Unary("v_cvt_rpi_i32_f32 of -2.5", "v_cvt_rpi_i32_f32 v0, v1", F(-2.5f), 0xFFFFFFFE),
        Unary("v_cvt_rpi_i32_f32 of 2.5", "v_cvt_rpi_i32_f32 v0, v1", F(2.5f), 3),
        {"v_cvt_i32_f64", "v_cvt_i32_f64 v0, v[2:3]", {Is(V64(2), D(-2.7))},
         {Is(V(0), 0xFFFFFFFE)}},
        {"v_cvt_f64_i32", "v_cvt_f64_i32 v[0:1], v2", {Is(V(2), 0xFFFFFFFB)},
         {Is(V64(0), D(-5.0))}},
        {"v_cvt_f64_u32", "v_cvt_f64_u32 v[0:1], v2", {Is(V(2), 0xFFFFFFFF)},
         {Is(V64(0), D(4294967295.0))}},
        {"v_cvt_f32_f64 rounds to nearest", "v_cvt_f32_f64 v0, v[2:3]",
         {Is(V64(2), D(1.0 + std::ldexp(1.0, -30)))}, {Is(V(0), F(1.0f))}},
        {"v_cvt_f64_f32", "v_cvt_f64_f32 v[0:1], v2", {Is(V(2), F(0.1f))},
         {Is(V64(0), D(static_cast<f64>(0.1f)))}},
        Unary("v_cvt_f32_ubyte0", "v_cvt_f32_ubyte0 v0, v1", 0x11223344, F(68.0f)),
        Unary("v_cvt_f32_ubyte1", "v_cvt_f32_ubyte1 v0, v1", 0x11223344, F(51.0f)),
        Unary("v_cvt_f32_ubyte2", "v_cvt_f32_ubyte2 v0, v1", 0x11223344, F(34.0f)),
        Unary("v_cvt_f32_ubyte3", "v_cvt_f32_ubyte3 v0, v1", 0x11223344, F(17.0f)),
        Binary("v_cvt_pknorm_u16_f32", "v_cvt_pknorm_u16_f32 v0, v1, v2", 0.25f, 2.0f,
               0xFFFF4000),
        Binary("v_cvt_pknorm_i16_f32", "v_cvt_pknorm_i16_f32 v0, v1, v2", -1.0f, 0.25f,
               0x20008001),
        Binary("v_cvt_pkrtz_f16_f32 of exact halves", "v_cvt_pkrtz_f16_f32 v0, v1, v2", 1.0f,
               -2.0f, H(1.0f) | H(-2.0f) << 16),
        Binary("v_cvt_pkrtz_f16_f32 rounds toward zero", "v_cvt_pkrtz_f16_f32 v0, v1, v2",
               between_halves, -between_halves,
               HalfTowardZero(between_halves) | HalfTowardZero(-between_halves) << 16),
        Binary("v_cvt_pkrtz_f16_f32 of values past the halves", "v_cvt_pkrtz_f16_f32 v0, v1, v2",
               70000.0f, -70000.0f, HalfTowardZero(70000.0f) | HalfTowardZero(-70000.0f) << 16),
        Binary("v_cvt_pkrtz_f16_f32 of infinities", "v_cvt_pkrtz_f16_f32 v0, v1, v2", kInf, -kInf,
               HalfTowardZero(kInf) | HalfTowardZero(-kInf) << 16),
        {"v_cvt_pk_u16_u32", "v_cvt_pk_u16_u32 v0, v1, v2", {Is(V(1), 0x1234), Is(V(2), 0xABCD)},
         {Is(V(0), 0xABCD1234)}},
        {"v_cvt_pk_i16_i32", "v_cvt_pk_i16_i32 v0, v1, v2", {Is(V(1), 0xFFFFFFFF), Is(V(2), 5)},
         {Is(V(0), 0x0005FFFF)}},
        // Words beyond 16 bits saturate.
        {"v_cvt_pk_u16_u32 saturates", "v_cvt_pk_u16_u32 v0, v1, v2",
         {Is(V(1), 0x10000), Is(V(2), 0xFFFFFFFF)}, {Is(V(0), 0xFFFFFFFF)}},
        {"v_cvt_pk_i16_i32 saturates", "v_cvt_pk_i16_i32 v0, v1, v2",
         {Is(V(1), 0x8000), Is(V(2), 0xFFFF7FFF)}, {Is(V(0), 0x80007FFF)}},
        Unary("v_cvt_f16_f32", "v_cvt_f16_f32 v0, v1", F(1.0f), H(1.0f)),
        Unary("v_cvt_f16_f32 rounds to nearest", "v_cvt_f16_f32 v0, v1", F(0.1f), H(0.1f)),
        Unary("v_cvt_f16_f32 of a value past the halves", "v_cvt_f16_f32 v0, v1", F(70000.0f),
              H(70000.0f)),
        Unary("v_cvt_f16_f32 of a tie", "v_cvt_f16_f32 v0, v1", F(1.0f + std::ldexp(1.0f, -11)),
              H(1.0f + std::ldexp(1.0f, -11))),
        Unary("v_cvt_f32_f16", "v_cvt_f32_f16 v0, v1", 0x3C00, F(1.0f)),
        Unary("v_cvt_f32_f16 reads the low half", "v_cvt_f32_f16 v0, v1", 0xFFFFC000, F(-2.0f)),
        Unary("v_cvt_f32_f16 of a small half", "v_cvt_f32_f16 v0, v1", 0x0001,
              F(_cvtsh_ss(0x0001))),
        // The offset table of a 4-bit signed integer: only the low four bits count.
        {"v_cvt_off_f32_i4 of 8", "v_cvt_off_f32_i4 v0, 8", {}, {Is(V(0), F(-0.5f))}},
        {"v_cvt_off_f32_i4 of 15", "v_cvt_off_f32_i4 v0, 15", {}, {Is(V(0), F(-0.0625f))}},
        {"v_cvt_off_f32_i4 of 0x17", "v_cvt_off_f32_i4 v0, 0x17", {}, {Is(V(0), F(0.4375f))}},
        {"v_cvt_off_f32_i4 of a register fails", "v_cvt_off_f32_i4 v0, v1", {}, {}, {},
         "not a constant"},
        {"v_cvt_pk_u8_f32 saturates into byte 2", "v_cvt_pk_u8_f32 v0, v1, v2, v3",
         {Is(V(1), F(300.0f)), Is(V(2), 2), Is(V(3), 0x11223344)}, {Is(V(0), 0x11FF3344)}},
        {"v_cvt_pk_u8_f32 of NaN", "v_cvt_pk_u8_f32 v0, v1, v2, v3",
         {Is(V(1), kNaN), Is(V(2), 2), Is(V(3), 0x11223344)}, {Is(V(0), 0x11003344)}},
        {"v_cvt_pk_u8_f32 rounds to even into byte 1", "v_cvt_pk_u8_f32 v0, v1, v2, v3",
         {Is(V(1), F(2.5f)), Is(V(2), 5), Is(V(3), 0x11223344)}, {Is(V(0), 0x11220244)}},
        // Cube maps: ties go to Z, then Y.
        Cube("v_cubeid_f32 of (1, 1, 1)", "v_cubeid_f32 v0, v1, v2, v3", 1.0f, 1.0f, 1.0f, 4.0f),
        Cube("v_cubeid_f32 of (-2, 1, 1)", "v_cubeid_f32 v0, v1, v2, v3", -2.0f, 1.0f, 1.0f,
             1.0f),
        Cube("v_cubeid_f32 of (2, 2, 1)", "v_cubeid_f32 v0, v1, v2, v3", 2.0f, 2.0f, 1.0f, 2.0f),
        Cube("v_cubeid_f32 of (1, -3, 2)", "v_cubeid_f32 v0, v1, v2, v3", 1.0f, -3.0f, 2.0f,
             3.0f),
        Cube("v_cubeid_f32 of (0, 0, -3)", "v_cubeid_f32 v0, v1, v2, v3", 0.0f, 0.0f, -3.0f,
             5.0f),
        Cube("v_cubema_f32 keeps the sign", "v_cubema_f32 v0, v1, v2, v3", 0.0f, 0.0f, -3.0f,
             -6.0f),
        Cube("v_cubema_f32 of an x-major vector", "v_cubema_f32 v0, v1, v2, v3", 5.0f, 1.0f, 2.0f,
             10.0f),
        Cube("v_cubesc_f32 of -x", "v_cubesc_f32 v0, v1, v2, v3", -4.0f, 1.0f, 2.0f, 2.0f),
        Cube("v_cubesc_f32 of +x", "v_cubesc_f32 v0, v1, v2, v3", 4.0f, 1.0f, 2.0f, -2.0f),
        Cube("v_cubesc_f32 of y", "v_cubesc_f32 v0, v1, v2, v3", 1.0f, 5.0f, 2.0f, 1.0f),
        Cube("v_cubesc_f32 of -z", "v_cubesc_f32 v0, v1, v2, v3", 1.0f, 2.0f, -5.0f, -1.0f),
        Cube("v_cubetc_f32 of x", "v_cubetc_f32 v0, v1, v2, v3", 4.0f, 1.0f, 2.0f, -1.0f),
        Cube("v_cubetc_f32 of -y", "v_cubetc_f32 v0, v1, v2, v3", 1.0f, -5.0f, 2.0f, -2.0f),
        Cube("v_cubetc_f32 of z", "v_cubetc_f32 v0, v1, v2, v3", 1.0f, 2.0f, 5.0f, -2.0f),
        // Operations without a handler.
        {"v_div_scale_f32 has no handler", "v_div_scale_f32 v0, vcc, v1, v2, v3", {}, {}, {},
         kMissingHandler},
        {"v_min_f64 has no handler", "v_min_f64 v[0:1], v[2:3], v[4:5]", {}, {}, {},
         kMissingHandler},
        {"v_mullit_f32 has no handler", "v_mullit_f32 v0, v1, v2, v3", {}, {}, {},
         kMissingHandler},
    };
    // The span points into the vector, so the vector must be static; a local one would be gone
    // when the caller reads the cases. The last entries expect the translation to fail and are
    // never run, so they have no inputs or results. Once such an operation gets a handler, its
    // case fails until the failure text is replaced by inputs and expected values.
    return cases;
}

} // namespace QmTest
