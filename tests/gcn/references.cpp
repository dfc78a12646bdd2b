// The reference of every corpus program that names one: each lane's output
// words, written from the instruction set's description of the program's
// instructions (never from the recompiler's IR), in the order of the
// program's outputs.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "gcn/corpus.h"
#include "support/host_half.h"

namespace GcnHarness {
namespace {

// Outputs are bit patterns, so a float is passed on without conversion: 1.0f becomes 0x3F800000.
u32 W(f32 value) {
    return std::bit_cast<u32>(value);
}
f32 F(u32 word) {
    return std::bit_cast<f32>(word);
}
s32 S(u32 word) {
    return static_cast<s32>(word);
}

/// Bits [offset, offset + width) of value, zero- or sign-extended; width 0 gives 0.
u32 BitField(u32 value, u32 offset, u32 width, bool is_signed) {
    // Offset and width each use five bits only, so a width of 32 counts as 0 and gives 0.
    offset &= 31;
    width &= 31;
    if (width == 0) {
        return 0;
    }
    // The mask is built only when the field ends below bit 31. A field that reaches or passes the
    // top is cut off there: offset 28 and width 8 give just the upper four bits, and the shift
    // alone yields them, with the sign if asked for.
    if (offset + width < 32) {
        const u32 field = (value >> offset) & ((1u << width) - 1);
        const u32 sign = 1u << (width - 1);
        // Flipping the sign bit and subtracting it extends the field: width 3 and field 6 give (6
        // ^ 4) - 4 = -2, while field 3 gives (3 ^ 4) - 4 = 3.
        return is_signed ? (field ^ sign) - sign : field;
    }
    return is_signed ? static_cast<u32>(S(value) >> offset) : value >> offset;
}

u32 BitReverse(u32 value) {
    u32 out = 0;
    for (u32 i = 0; i < 32; ++i) {
        // Bit i moves to bit 31 - i, so 1 becomes 0x80000000.
        out |= ((value >> i) & 1) << (31 - i);
    }
    return out;
}

// The outputs come from user data alone, so every lane gets the same words. As in each function
// here, the order of the pushes is the order of the program's outputs, and a moved line would
// compare the wrong registers.
std::vector<u32> ScalarAlu(const Invocation& inv) {
    const u32 s0 = inv.user_data[0], s1 = inv.user_data[1], s2 = inv.user_data[2],
              s3 = inv.user_data[3];
    std::vector<u32> out;
    // Added in 64 bits so that the carry shows in bit 32: 0xFFFFFFFF + 1 leaves 0 in the low word
    // and a carry of 1 for the next output.
    const u64 sum = u64{s0} + s1;
    out.push_back(static_cast<u32>(sum));                     // s_add_u32
    out.push_back(s1 + 0 + static_cast<u32>(sum >> 32));      // s_addc_u32: the carry in
    out.push_back(s1 - s0);                                   // s_sub_u32, borrow out: s1 < s0
    // The borrow comes from the subtraction before it: s1 = 2 and s0 = 3 borrow, which gives 2 - 0
    // - 1 = 1.
    out.push_back(s1 - 0 - (s1 < s0 ? 1u : 0u));              // s_subb_u32
    out.push_back(s2 << 4);                                   // s_lshl_b32
    out.push_back(static_cast<u32>(S(s2) >> 4));              // s_ashr_i32
    out.push_back(BitField(s3, 4, 8, false));                 // s_bfe_u32 offset 4, width 8
    out.push_back(BitField(s3, 4, 3, true));                  // s_bfe_i32 offset 4, width 3
    out.push_back(static_cast<u32>(std::min(S(s0), S(s1))));  // s_min_i32
    out.push_back(std::max(s0, s1));                          // s_max_u32
    out.push_back(S(s0) > S(s1) ? s2 : s3);                   // s_cmp_gt_i32, s_cselect_b32
    out.push_back(BitReverse(s3));                            // s_brev_b32
    out.push_back(static_cast<u32>(std::popcount(s3)));       // s_bcnt1_i32_b32
    // Zero has no set bit and must give all ones, where std::countr_zero would return 32. The
    // leading zero count below has the same special case.
    out.push_back(s1 == 0 ? ~0u : static_cast<u32>(std::countr_zero(s1)));  // s_ff1_i32_b32
    out.push_back(s3 == 0 ? ~0u : static_cast<u32>(std::countl_zero(s3)));  // s_flbit_i32_b32
    out.push_back(static_cast<u32>(S(s0) * S(s1)));           // s_mul_i32: the low word
    out.push_back(s2 ^ s3);                                   // s_xor_b32
    out.push_back(s0 != s1 ? 1u : 0u);                        // SCC of s_cmp_lg_u32
    return out;
}

// Derives two operands from the lane, a = lane * s0 and b = s1 ^ a, and applies one operation per
// output to them. Unsigned arithmetic wraps at 32 bits as the registers do.
std::vector<u32> VectorInteger(const Invocation& inv) {
    const u32 lane = inv.local_index;
    const u32 s0 = inv.user_data[0], s1 = inv.user_data[1];
    const u32 a = lane * s0;
    const u32 b = s1 ^ a;
    // The carry out of a + b, found in 64 bits; it feeds the add with carry two outputs further
    // on.
    const bool carry = u64{a} + b > 0xFFFFFFFFull;
    // The 24-bit operations ignore the top byte of each operand, but keep the low 32 bits of the
    // product.
    const u32 a24 = a & 0xFFFFFF, b24 = b & 0xFFFFFF;
    std::vector<u32> out{a, b};
    out.push_back(a + b);                                                // v_add_i32
    out.push_back(0 + lane + (carry ? 1u : 0u));                         // v_addc_u32
    out.push_back(a - b);                                                // v_sub_i32
    out.push_back(static_cast<u32>((u64{a} * b) >> 32));                 // v_mul_hi_u32
    out.push_back(a24 * b24);                                            // v_mul_u32_u24
    out.push_back(a24 * b24 + lane);                                     // v_mad_u32_u24
    out.push_back(BitField(a, 5, 11, false));                            // v_bfe_u32
    out.push_back(BitField(b, 3, 9, true));                              // v_bfe_i32
    // a is the mask: where its bit is set the result takes b, elsewhere s1.
    out.push_back((a & b) | (~a & s1));                                  // v_bfi_b32
    // Shifts the 64-bit value a:b right by 7 and keeps the low word: the low 7 bits of a end up
    // above the upper 25 bits of b.
    out.push_back(static_cast<u32>(((u64{a} << 32) | b) >> 7));          // v_alignbit_b32
    out.push_back(a << (lane & 31));                                     // v_lshlrev_b32
    out.push_back(static_cast<u32>(S(b) >> (lane & 31)));                // v_ashrrev_i32
    out.push_back(static_cast<u32>(std::min(S(a), S(b))));               // v_min_i32
    out.push_back(std::max(a, b));                                       // v_max_u32
    const s32 x = S(a), y = S(b), z = static_cast<s32>(lane);
    // The median as the larger of min(x, y) and min(max(x, y), z): for 5, -2 and 3 that is max(-2,
    // min(5, 3)) = 3.
    out.push_back(static_cast<u32>(std::max(std::min(x, y), std::min(std::max(x, y), z))));  // v_med3_i32
    out.push_back(a == 0 ? ~0u : static_cast<u32>(std::countl_zero(a)));  // v_ffbh_u32
    out.push_back(b == 0 ? ~0u : static_cast<u32>(std::countr_zero(b)));  // v_ffbl_b32
    out.push_back(static_cast<u32>(std::popcount(a)) + lane);            // v_bcnt_u32_b32
    out.push_back(a > b ? a : lane);                                     // v_cmp_gt_u32, v_cndmask_b32
    out.push_back(BitReverse(a));                                        // v_bfrev_b32
    // The product is signed and 64 bits wide before its high word is taken; the unsigned form
    // above differs when an operand is negative.
    out.push_back(static_cast<u32>(static_cast<u64>(s64{x} * y) >> 32)); // v_mul_hi_i32
    // Subtracts the smaller from the larger, so the unsigned difference cannot wrap before the
    // lane is added.
    out.push_back((a > b ? a - b : b - a) + lane);                       // v_sad_u32
    out.push_back(~b);                                                   // v_not_b32
    return out;
}

// Single roundings, one operation at a time: nothing may contract a
// multiply and an add into one rounding.
f32 Mul(f32 a, f32 b) {
    // Storing through a volatile rounds the product to f32 and keeps the compiler from fusing it
    // with a later addition.
    volatile f32 product = a * b;
    return product;
}
f32 Add(f32 a, f32 b) {
    volatile f32 sum = a + b;
    return sum;
}

// Works on l, the lane as a float, and x = s1 + s0 * l. Mul and Add give each step its own
// rounding, as the separate instructions have.
std::vector<u32> VectorFloat(const Invocation& inv) {
    const f32 l = static_cast<f32>(inv.local_index);
    const f32 s0 = F(inv.user_data[0]), s1 = F(inv.user_data[1]);
    const f32 v2 = Mul(s0, l);
    const f32 x = Add(s1, v2);
    const f32 v4 = Add(x, -l);
    std::vector<u32> out{W(l), W(v2), W(x), W(v4)};
    out.push_back(W(Add(Mul(x, v2), l)));  // v_mad_f32: the product rounded first
    out.push_back(W(std::fmin(std::fmin(x, l), v4)));  // v_min3_f32
    out.push_back(W(std::fmin(x, l)));
    out.push_back(W(std::fmax(x, v4)));
    out.push_back(W(std::floor(x)));
    out.push_back(W(x - std::floor(x)));   // v_fract_f32 (exact here: |x| < 2^23)
    out.push_back(W(std::trunc(x)));
    out.push_back(W(std::ceil(x)));
    // std::nearbyint follows the host's rounding mode, which is to nearest even by default: 2.5
    // gives 2 and 3.5 gives 4.
    out.push_back(W(std::nearbyint(x)));   // v_rndne_f32: ties to even
    // A plain cast without saturation, so the user data must keep x within the range of s32;
    // ToInteger below handles values outside it.
    const s32 as_int = static_cast<s32>(std::trunc(x));  // v_cvt_i32_f32: toward zero
    out.push_back(static_cast<u32>(as_int));
    out.push_back(x <= 0.0f ? 0u : static_cast<u32>(std::trunc(x)));  // v_cvt_u32_f32: negatives clamp to 0
    out.push_back(W(1.0f / x));                                  // v_rcp_f32, within 1 ULP
    out.push_back(W(std::sqrt(l)));                              // v_sqrt_f32, within 1 ULP
    // Computed in f64 and narrowed at the end, which keeps the error of the reference small. Lane
    // 0 divides by zero and gives +inf.
    out.push_back(W(static_cast<f32>(1.0 / std::sqrt(static_cast<f64>(l)))));  // v_rsq_f32: +inf at 0
    out.push_back(W(static_cast<f32>(std::exp2(static_cast<f64>(x)))));         // v_exp_f32: 2^x
    out.push_back(W(static_cast<f32>(std::log2(static_cast<f64>(l)))));         // v_log_f32: -inf at 0
    out.push_back(W(std::ldexp(x, static_cast<int>(inv.local_index))));         // v_ldexp_f32
    // The test for zero comes first because an ordinary product of 0 and an infinity or NaN would
    // be NaN, and one with a negative factor would be -0.
    out.push_back(W(l == 0.0f || x == 0.0f ? 0.0f : Mul(x, l)));  // v_mul_legacy_f32: 0 times anything is +0
    const f32 lo = std::fmin(x, l), hi = std::fmax(x, l);
    out.push_back(W(std::fmax(lo, std::fmin(hi, v4))));          // v_med3_f32
    out.push_back(W(static_cast<f32>(as_int)));                  // v_cvt_f32_i32
    out.push_back(W(Add(v2, -x)));                               // v_subrev_f32: v2 - x
    out.push_back(W(0.0f > x ? x : l));                          // v_cmp_gt_f32 0, x; v_cndmask_b32
    int exponent = 0;
    // 6.0 splits into 0.75 and the exponent 3, since 0.75 * 2^3 = 6; zero gives 0 for both.
    const f32 mantissa = std::frexp(x, &exponent);
    out.push_back(W(mantissa));                                  // v_frexp_mant_f32: [0.5, 1) with the sign
    out.push_back(static_cast<u32>(exponent));                   // v_frexp_exp_i32_f32
    return out;
}

/// v_cvt_u32_f32 and v_cvt_i32_f32: toward zero, saturated, NaN to 0.
u32 ToInteger(f32 value, bool is_signed) {
    // Tested before the clamp, since a NaN would pass through std::clamp and casting it to an
    // integer is undefined.
    if (std::isnan(value)) {
        return 0;
    }
    // f64 holds both limits exactly, while f32 cannot represent 2147483647. After the clamp the
    // cast is in range: 3e9 signed becomes 2147483647, and -5 unsigned becomes 0.
    const f64 truncated = std::trunc(static_cast<f64>(value));
    if (is_signed) {
        return static_cast<u32>(static_cast<s32>(std::clamp(truncated, -2147483648.0, 2147483647.0)));
    }
    return static_cast<u32>(std::clamp(truncated, 0.0, 4294967295.0));
}

// Lanes below 32 give the factor a negative sign and lanes above it a positive one, so both signs
// are converted: lane 0 multiplies by -32, lane 32 by 0. The user words that follow are the same
// for every lane.
std::vector<u32> FloatToInteger(const Invocation& inv) {
    const f32 value = Mul(F(inv.user_data[0]), static_cast<f32>(static_cast<s32>(inv.local_index) - 32));
    std::vector<u32> out{W(value), ToInteger(value, false), ToInteger(value, true)};
    for (const u32 word : {inv.user_data[1], inv.user_data[2]}) {
        out.push_back(ToInteger(F(word), false));
        out.push_back(ToInteger(F(word), true));
    }
    // The signed result comes first for this word and second for the next one, following the order
    // of the program's outputs.
    out.push_back(ToInteger(F(inv.user_data[3]), true));
    out.push_back(ToInteger(F(inv.user_data[3]), false));
    out.push_back(ToInteger(F(inv.user_data[4]), false));
    out.push_back(ToInteger(F(inv.user_data[4]), true));
    return out;
}

/// v_cvt_flr_i32_f32 and v_cvt_rpi_i32_f32: floor(x) and floor(x + 0.5),
/// then the plain signed conversion.
std::vector<u32> FloatRoundToInteger(const Invocation& inv) {
    const f32 product = Mul(F(inv.user_data[0]), static_cast<f32>(static_cast<s32>(inv.local_index) - 32));
    const f32 value = Add(0.5f, product);
    std::vector<u32> out{W(value)};
    // The lane's own value goes first, then five words that are the same for all lanes; each
    // yields two results. For 1.5 they are 1 and 2, for -1.5 they are -2 and -1.
    for (const f32 x : {value, F(inv.user_data[1]), F(inv.user_data[2]), F(inv.user_data[3]),
                        F(inv.user_data[4]), F(inv.user_data[5])}) {
        // std::floor leaves infinities and NaN as they are, and ToInteger then saturates the first
        // and turns the second into 0.
        out.push_back(ToInteger(std::floor(x), true));
        out.push_back(ToInteger(std::floor(Add(x, 0.5f)), true));
    }
    return out;
}

// Lanes below s0 take the first side. With s0 = 5, lane 3 gets user_data[1] + 3 and a v3 of 1,
// while lane 5 gets user_data[2] + 5 and a v3 of 2.
std::vector<u32> IfElse(const Invocation& inv) {
    const u32 lane = inv.local_index;
    const bool then_side = inv.user_data[0] > lane;
    const u32 v1 = (then_side ? inv.user_data[1] : inv.user_data[2]) + lane;
    const u32 v3 = then_side ? 1 : 2;
    return {v1, v1 + v3, v3, 1};
}

std::vector<u32> OrRestore(const Invocation& inv) {
    const u32 lane = inv.local_index;
    // Lanes that do not take the branch keep 7: with s0 = 2, only lanes 0 and 1 get user_data[1] +
    // lane.
    const u32 v1 = inv.user_data[0] > lane ? inv.user_data[1] + lane : 7;
    return {v1, v1 + 1, 1};
}

// The two low bits of the lane choose the result: lanes 0 and 2 skip the outer scope, lane 1 gets
// 0xBB and lane 3 gets 0xAA, and the pattern repeats every four lanes.
std::vector<u32> NestedScopes(const Invocation& inv) {
    const u32 lane = inv.local_index;
    if ((lane & 1) == 0) {
        return {0, 0, 1};
    }
    return (lane & 2) != 0 ? std::vector<u32>{2, 0xAA, 1} : std::vector<u32>{1, 0xBB, 1};
}

// The product stands for adding the lane once per round, and both wrap alike at 32 bits: 5 rounds
// in lane 3 give 15, and 0 rounds give 0.
std::vector<u32> ScalarLoop(const Invocation& inv) {
    const u32 rounds = inv.user_data[0];
    return {inv.local_index * rounds, 0, inv.user_data[1] * rounds, 0};
}

std::vector<u32> DivergentLoop(const Invocation& inv) {
    // Between 1 and 4 rounds, differing between neighbouring lanes: lane 6 has (6 & 3) + 1 = 3.
    const u32 rounds = (inv.local_index & 3) + 1;
    return {inv.user_data[0] * rounds, 0, 1};
}

std::vector<u32> ComputedJump(const Invocation& inv) {
    return {1, 0x600 + inv.local_index};
}

std::vector<u32> WorkgroupIds(const Invocation& inv) {
    // The shift binds tighter than the OR, so only group[1] moves up by 20 bits. It stays apart
    // from the sum as long as the sum is below 2^20.
    const u32 v3 = (inv.local[0] + inv.user_data[0] * inv.local[1] + inv.user_data[1] * inv.group[0]) |
                   inv.group[1] << 20;
    return {inv.local[0], inv.local[1], inv.group[0], inv.group[1], v3};
}

std::vector<u32> VectorCompare(const Invocation& inv) {
    const u32 lane = inv.local_index;
    const u32 a = lane * inv.user_data[0];
    const u32 b = inv.user_data[1] ^ a;
    // Lanes 7, 15, 23 and so on compare user_data[2] instead; the others use lane - 32, so lane 0
    // has -32 and lane 35 has 3.
    const f32 f = (lane & 7) == 7 ? F(inv.user_data[2]) : static_cast<f32>(static_cast<s32>(lane) - 32);
    const f32 three = F(inv.user_data[3]);
    const auto bit = [](bool value) { return value ? 1u : 0u; };
    // v_cmp_class_f32 with the mask 0x1F8: negative and positive normals,
    // denormals and zeros, that is every finite value.
    const bool in_class = std::isfinite(f);
    // The negated float comparisons must stay negated. For a NaN, f < three is false while !(f >=
    // three) is true, and likewise f < three || f > three is false while !(f == three) is true.
    return {bit(S(a) < S(b)),
            bit(a >= b),
            bit((lane & 7) == 3),
            bit(f < three),
            bit(!(f >= three)),
            bit(std::isnan(f)),
            bit(f < three || f > three),
            bit(!(f == three)),
            bit(in_class),
            0 > S(W(f)) ? lane : lane & 7,  // the integer comparison of f's bits
            lane < 40 ? 0x77u : 0u,
            bit(lane < 40)};
}

std::vector<u32> VectorWide(const Invocation& inv) {
    const u32 lane = inv.local_index;
    const u32 a = lane * inv.user_data[0];
    const u32 b = inv.user_data[1] ^ a;
    // b is the high word and a the low one, as in a register pair; halves below pushes the low
    // word first in the same way.
    const u64 pair = u64{b} << 32 | a;
    // A 64-bit shift uses six bits of the amount, so lanes from 32 on move bits across the word
    // boundary.
    const u32 shift = lane & 63;
    const auto halves = [](u64 value, std::vector<u32>& out) {
        out.push_back(static_cast<u32>(value));
        out.push_back(static_cast<u32>(value >> 32));
    };
    std::vector<u32> out;
    halves(pair << shift, out);
    halves(pair >> shift, out);
    halves(static_cast<u64>(static_cast<s64>(pair) >> shift), out);
    // The 64-bit sum wraps modulo 2^64; the carry out is not among the outputs.
    halves(u64{a} * b + pair, out);  // v_mad_u64_u32
    // Lane 3 gives 3.5, its square 12.25 and the integer 12.
    const f64 d = static_cast<f64>(lane) + 0.5;
    const f64 square = d * d;
    halves(std::bit_cast<u64>(square), out);
    out.push_back(static_cast<u32>(static_cast<s32>(std::trunc(square))));  // v_cvt_i32_f64
    out.push_back(W(static_cast<f32>(square)));                             // v_cvt_f32_f64
    const f32 f = Mul(F(inv.user_data[2]), static_cast<f32>(static_cast<s32>(lane) - 32));
    const u16 half = QmTest::HostHalf(f);             // to nearest, ties to even
    out.push_back(half);                              // v_cvt_f16_f32: the upper half is 0
    out.push_back(W(QmTest::HostHalfValue(half)));    // v_cvt_f32_f16
    for (u32 k = 0; k < 4; ++k) {
        // Byte k as an unsigned number: for 0x01020304, k = 0 gives 4.0 and k = 3 gives 1.0.
        out.push_back(W(static_cast<f32>((a >> (8 * k)) & 0xFF)));  // v_cvt_f32_ubyte<k>
    }
    // Cast without saturation, so user_data[2] must keep f within the range of s32.
    out.push_back(static_cast<u32>(static_cast<s32>(std::floor(f))));            // v_cvt_flr_i32_f32
    out.push_back(static_cast<u32>(static_cast<s32>(std::floor(Add(f, 0.5f)))));  // v_cvt_rpi_i32_f32
    // 13 read as a signed four-bit number is -3, so the result is -0.1875.
    out.push_back(W(static_cast<f32>(13 - 16) / 16.0f));  // v_cvt_off_f32_i4 13: the signed nibble / 16
    // Three bytes are 24 bits: the low 24 bits of a end up above the top byte of b.
    out.push_back(static_cast<u32>((u64{a} << 32 | b) >> 24));                      // v_alignbyte_b32 by 3
    // Lane 5 makes five ones, 0x1F, and shifts them by 5 >> 1 = 2, which gives 0x7C; a width of 0
    // gives 0.
    out.push_back(((1u << (lane & 31)) - 1) << ((lane >> 1) & 31));                 // v_bfm_b32
    return out;
}

std::vector<u32> ScalarWide(const Invocation& inv) {
    const u32 s0 = inv.user_data[0], s1 = inv.user_data[1], s2 = inv.user_data[2],
              s3 = inv.user_data[3];
    const u64 pair = u64{s1} << 32 | s0;
    std::vector<u32> out;
    const u64 left = pair << (s2 & 63);
    // The cast to s64 makes the shift copy the sign bit of s1 down from the top.
    const u64 right = static_cast<u64>(static_cast<s64>(pair) >> (s2 & 63));
    out.insert(out.end(), {static_cast<u32>(left), static_cast<u32>(left >> 32),
                           static_cast<u32>(right), static_cast<u32>(right >> 32)});
    // Kept in 64 bits so that the next output can see the overflow: s3 = 0x7FFFFFF0 gives
    // 0x80000010, which is past the largest s32, so the flag is 1.
    const s64 sum = s64{S(s3)} + 0x20;
    out.push_back(static_cast<u32>(sum));                                  // s_add_i32
    out.push_back(sum > 0x7FFFFFFF || sum < -0x80000000ll ? 1u : 0u);      // its overflow, through s_cselect
    out.push_back(static_cast<u32>(s64{S(s2)} - S(s3)));                  // s_sub_i32
    // Taken in 64 bits because the absolute value of the smallest s32 does not fit in 32;
    // 0x80000000 comes back as 0x80000000.
    out.push_back(static_cast<u32>(std::abs(s64{S(s1)})));                // s_abs_i32
    out.push_back(static_cast<u32>(std::abs(s64{S(s2)} - S(s3))));        // s_absdiff_i32
    // Five ones moved up by the low five bits of s2: with s2 = 4 that is 0x1F0.
    out.push_back(((1u << 5) - 1) << (s2 & 31));                          // s_bfm_b32
    // Sets bit 20, then clears bit 0: s2 = 3 becomes 0x100002.
    out.push_back((s2 | 1u << 20) & ~1u);                                 // s_bitset1, s_bitset0
    out.push_back(0xFFFF8001);                                            // s_movk_i32: sign-extended
    out.push_back(s2 + 0x7FF0);                                           // s_addk_i32
    // The 16-bit constant 0xFFFD is sign-extended, which makes it -3.
    out.push_back(static_cast<u32>(S(s2) * -3));                          // s_mulk_i32 0xFFFD
    out.push_back(static_cast<u32>(std::popcount(pair)));                 // s_bcnt1_i32_b64
    // A pair of zero gives a single word of all ones, although the source is 64 bits wide.
    out.push_back(pair == 0 ? ~0u : static_cast<u32>(std::countr_zero(pair)));  // s_ff1_i32_b64
    out.push_back(pair == 0 ? ~0u : static_cast<u32>(std::countl_zero(pair)));  // s_flbit_i32_b64
    out.push_back(S(s2) > 12 ? 0x55u : 0u);                               // s_cmpk_gt_i32, s_cmovk_i32
    out.push_back(~s3);                                                   // s_not_b32
    out.push_back(s3 < 0x10 ? 1u : 0u);                                   // SCC of s_cmpk_lt_u32
    return out;
}

// buffer_add_tid: lane l loads word l of the source, 3 * l + 7.
std::vector<u32> AddThreadId(const Invocation& inv) {
    // The index starts again every 64 lanes, so lane 65 expects the word of lane 1, which is 10.
    return {3 * (inv.local_index % 64) + 7};
}

// buffer_atomics: v1 is compared as a permutation; the add without GLC leaves
// v2 at 1; the CMPSWAP without GLC leaves v8 at lane + 100.
std::vector<u32> BufferAtomics(const Invocation& inv) {
    return {0, 1, inv.local_index + 100};
}

} // namespace

// A name listed here wins; any other goes on to FindAluFamilyReference. A new function above has
// to be entered under the program's name, or it is never used. The map is built at the first call.
Reference FindReference(const std::string& name) {
    static const std::map<std::string, Reference> references{
        {"ScalarAlu", ScalarAlu},         {"VectorInteger", VectorInteger},
        {"VectorFloat", VectorFloat},     {"IfElse", IfElse},
        {"NestedScopes", NestedScopes},   {"ScalarLoop", ScalarLoop},
        {"DivergentLoop", DivergentLoop}, {"ComputedJump", ComputedJump},
        {"WorkgroupIds", WorkgroupIds},   {"FloatToInteger", FloatToInteger},
        {"FloatRoundToInteger", FloatRoundToInteger},
        {"VectorCompare", VectorCompare}, {"VectorWide", VectorWide},
        {"ScalarWide", ScalarWide},       {"AddThreadId", AddThreadId},
        {"BufferAtomics", BufferAtomics}, {"OrRestore", OrRestore},
    };
    const auto it = references.find(name);
    return it != references.end() ? it->second : FindAluFamilyReference(name);
}

} // namespace GcnHarness
