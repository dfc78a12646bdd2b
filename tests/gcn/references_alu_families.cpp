// References of the corpus programs for the ALU families of cube maps, moves
// relative to M0, literal and legacy multiply-adds, packing conversions,
// scalar logic and comparisons, and the ordering instructions: each lane's
// output words, written from the instruction set's description of the
// program's instructions, in the order of the program's outputs.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gcn/corpus.h"

namespace GcnHarness {
namespace {
namespace references_alu_families {

u32 W(f32 value) {
    return std::bit_cast<u32>(value);
}
f32 F(u32 word) {
    return std::bit_cast<f32>(word);
}
s32 S(u32 word) {
    return static_cast<s32>(word);
}
u32 Bit(bool value) {
    return value ? 1u : 0u;
}

// One rounding per operation: nothing may contract a multiply and an add.
f32 Mul(f32 a, f32 b) {
    volatile f32 product = a * b;
    return product;
}
f32 Add(f32 a, f32 b) {
    volatile f32 sum = a + b;
    return sum;
}

/// The lane's value (lane - 32) * scale, the product rounded.
f32 Centred(const Invocation& inv, u32 scale) {
    return Mul(F(scale), static_cast<f32>(static_cast<s32>(inv.local_index) - 32));
}

std::vector<u32> VectorMovRel(const Invocation& inv) {
    const u32 l = inv.local_index;
    const u32 s2 = inv.user_data[2];
    // v1..v5 = 3l, 3l + 1, 3l + 2, 3l + 3, s2 ^ l; v10..v13 = 0xA00..0xD00 | l;
    // v14..v19 = 0x140..0x190.
    std::array<u32, 20> v{};
    v[0] = l;
    v[1] = 3 * l;
    v[2] = v[1] + 1;
    v[3] = v[1] + 2;
    v[4] = v[1] + 3;
    v[5] = s2 ^ l;
    for (u32 i = 0; i < 4; ++i) {
        v[10 + i] = (0xA00 + 0x100 * i) | l;
    }
    for (u32 i = 0; i < 6; ++i) {
        v[14 + i] = 0x140 + 0x10 * i;
    }
    u32 m0 = inv.user_data[0];
    v[6] = v[2 + m0];   // v_movrels_b32 v6, v2
    v[10 + m0] = v[1];  // v_movreld_b32 v10, v1
    m0 = inv.user_data[1];
    v[14 + m0] = v[0 + m0];  // v_movrelsd_b32 v14, v0
    v[8] = v[5];                   // M0 = 0
    m0 = inv.user_data[0] - 1;     // s_add_u32 m0, s0, -1
    v[9] = v[2 + m0];
    v[17 + m0] = v[3];
    return {v[6], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19]};
}

/// The major axis of a cube-map direction: z when |z| is at least |x| and
/// |y|, else y when |y| is at least |x|, else x.
enum class Major { X, Y, Z };
Major MajorAxis(f32 x, f32 y, f32 z) {
    if (std::fabs(z) >= std::fabs(x) && std::fabs(z) >= std::fabs(y)) {
        return Major::Z;
    }
    return std::fabs(y) >= std::fabs(x) ? Major::Y : Major::X;
}

/// v_cubeid_f32, v_cubesc_f32, v_cubetc_f32 and v_cubema_f32 of (x, y, z).
std::array<u32, 4> Cube(f32 x, f32 y, f32 z) {
    switch (MajorAxis(x, y, z)) {
    case Major::Z:
        return {W(z < 0 ? 5.0f : 4.0f), W(z < 0 ? -x : x), W(-y), W(2.0f * z)};
    case Major::Y:
        return {W(y < 0 ? 3.0f : 2.0f), W(x), W(y < 0 ? -z : z), W(2.0f * y)};
    case Major::X:
        break;
    }
    return {W(x < 0 ? 1.0f : 0.0f), W(x < 0 ? z : -z), W(-y), W(2.0f * x)};
}

std::vector<u32> VectorCube(const Invocation& inv) {
    const u32 l = inv.local_index;
    const f32 t0 = static_cast<f32>(l & 3) - 1.0f;
    const f32 t1 = static_cast<f32>((l >> 2) & 3) - 1.0f;
    const f32 t2 = static_cast<f32>((l >> 4) & 3) - 1.0f;
    const f32 x = Mul(F(inv.user_data[0]), t0);
    const f32 y = Mul(F(inv.user_data[1]), t1);
    const f32 z = Mul(F(inv.user_data[2]), t2);
    std::vector<u32> out{W(x), W(y), W(z)};
    const auto append = [&](std::array<u32, 4> words) { out.insert(out.end(), words.begin(), words.end()); };
    append(Cube(x, y, z));
    append(Cube(t0, t1, t2));
    // The modifiers: each instruction sees its own operands.
    out.push_back(Cube(-x, y, std::fabs(z))[0]);
    out.push_back(Cube(x, -y, std::fabs(z))[1]);
    out.push_back(Cube(std::fabs(x), -y, -z)[2]);
    out.push_back(Cube(x, std::fabs(y), -z)[3]);
    return out;
}

std::vector<u32> VectorMadLiteral(const Invocation& inv) {
    const f32 x = Centred(inv, inv.user_data[0]);
    const f32 y = Add(Mul(static_cast<f32>(inv.local_index), F(inv.user_data[1])), -4.0f);
    const f32 inf = F(inv.user_data[2]), nan = F(inv.user_data[3]), minus_inf = F(inv.user_data[4]);
    return {W(x),
            W(y),
            W(Add(Mul(x, F(0x3DCCCCCD)), y)),  // v_madmk_f32: x * K + y
            W(Add(Mul(x, y), 10.0f)),          // v_madak_f32: x * y + K
            W(Add(Mul(x, x), y)),              // v_mac_f32 into y
            W(Add(Mul(inf, x), y)),            // v_mac_legacy_f32, as v_mac_f32
            W(Add(Mul(x, minus_inf), y)),
            W(Add(Mul(nan, x), y)),
            W(Add(Mul(nan, x), y)),
            W(Add(Mul(x, y), 0.5f)),
            W(Add(Mul(x, inf), y))};           // v_mad_f32: 0 * inf is NaN
}

/// f32 to f16 toward zero: beyond the largest finite half gives it,
/// infinity stays, NaN stays NaN (quiet), tiny values give half denormals.
u32 HalfTowardZero(f32 value) {
    const u32 word = W(value);
    const u32 sign = (word >> 16) & 0x8000;
    const u32 magnitude = word & 0x7FFFFFFF;
    if (magnitude > 0x7F800000) {
        return sign | 0x7E00 | ((magnitude >> 13) & 0x3FF);
    }
    if (magnitude == 0x7F800000) {
        return sign | 0x7C00;
    }
    if (magnitude >= 0x47800000) {  // 2^16 and above
        return sign | 0x7BFF;
    }
    if (magnitude < 0x38800000) {  // below 2^-14: a denormal half, in units of 2^-24
        return sign | static_cast<u32>(std::ldexp(static_cast<f64>(F(magnitude)), 24));
    }
    return sign | (((magnitude >> 23) - 112) << 10) | ((magnitude >> 13) & 0x3FF);
}
u32 PackRtz(f32 lo, f32 hi) {
    return HalfTowardZero(lo) | HalfTowardZero(hi) << 16;
}

/// v_cvt_pk_u8_f32: the value to nearest (ties to even), clamped to 0..255
/// (NaN gives 0), into byte (selector & 3) of dest.
u32 PackU8(f32 value, u32 selector, u32 dest) {
    const u32 byte = std::isnan(value) ? 0u : static_cast<u32>(std::nearbyint(std::clamp(value, 0.0f, 255.0f)));
    const u32 shift = 8 * (selector & 3);
    return (dest & ~(0xFFu << shift)) | byte << shift;
}

u32 Snorm16(f32 value) {
    return static_cast<u32>(static_cast<s32>(std::nearbyint(Mul(std::clamp(value, -1.0f, 1.0f), 32767.0f)))) &
           0xFFFF;
}
u32 Unorm16(f32 value) {
    return static_cast<u32>(std::nearbyint(Mul(std::clamp(value, 0.0f, 1.0f), 65535.0f)));
}
u32 SaturateU16(u32 value) {
    return std::min(value, 0xFFFFu);
}
u32 SaturateI16(u32 value) {
    return static_cast<u32>(std::clamp(S(value), -32768, 32767)) & 0xFFFF;
}

std::vector<u32> VectorPack(const Invocation& inv) {
    const u32 l = inv.local_index;
    const f32 x = Centred(inv, inv.user_data[0]);
    const f32 y = Mul(F(inv.user_data[1]), x);
    const f32 z = Mul(F(inv.user_data[2]), x);
    const f32 inf = F(inv.user_data[3]), nan = F(inv.user_data[4]);
    const u32 a = l * inv.user_data[5];
    const u32 b = a - inv.user_data[6];
    return {W(x),
            W(y),
            W(z),
            PackRtz(y, x),
            PackRtz(z, inf),
            PackRtz(-z, y),
            PackU8(y, l, 0x11223344),
            PackU8(y, 2, inv.user_data[7]),
            PackU8(nan, l, 0xFFFFFFFF),
            PackU8(-y, 3, 0),
            Snorm16(x) | Snorm16(y) << 16,
            Unorm16(x) | Unorm16(y) << 16,
            Snorm16(inf) | Snorm16(x) << 16,
            a,
            b,
            SaturateU16(a) | SaturateU16(b) << 16,
            SaturateI16(a) | SaturateI16(b) << 16,
            SaturateI16(static_cast<u32>(-16)) | SaturateI16(b) << 16,
            W(Mul(F(inv.user_data[8]), x)),
            PackRtz(Mul(F(inv.user_data[8]), x), -Mul(F(inv.user_data[8]), x))};
}

std::vector<u32> ScalarLogic(const Invocation& inv) {
    const std::span<const u32> s = inv.user_data;
    const u64 p0 = u64{s[1]} << 32 | s[0];
    const u64 p1 = u64{s[3]} << 32 | s[2];
    std::vector<u32> out;
    const auto pair = [&](u64 value) {
        out.push_back(static_cast<u32>(value));
        out.push_back(static_cast<u32>(value >> 32));
    };
    out.push_back(~(s[0] & s[1]));              // s10 s_nand_b32
    out.push_back(Bit(~(s[0] & s[1]) != 0));    // s11 its SCC
    out.push_back(s[1] & ~s[0]);                // s12 s_andn2_b32 the other way
    out.push_back(~(s[0] & ~0u));               // s13 s_nand_b32 with -1
    out.push_back(s[0] & s[1]);                 // s14
    out.push_back(s[0] | s[1]);                 // s15
    out.push_back(s[0] & ~s[1]);                // s16 s_andn2_b32
    out.push_back(Bit((s[0] & ~s[1]) != 0));    // s17 SCC of s_andn2_b32
    pair(~(p0 & p1));                           // s18:19
    pair(~(p0 | p1));                           // s20:21 s_nor_b64
    pair(~(p0 ^ p1));                           // s22:23 s_xnor_b64
    pair(p0 | p1);                              // s24:25
    pair(p0 ^ p1);                              // s26:27
    pair(p0 | ~p1);                             // s28:29 s_orn2_b64
    pair(~p1);                                  // s30:31 s_not_b64
    const auto bit32 = [](u32 word, u32 position) { return (word >> (position & 31)) & 1; };
    const auto bit64 = [](u64 word, u32 position) { return static_cast<u32>((word >> (position & 63)) & 1); };
    out.push_back(Bit(bit32(s[0], s[4]) == 0));  // s32 s_bitcmp0_b32
    out.push_back(Bit(bit32(s[0], s[4]) == 1));  // s33 s_bitcmp1_b32
    out.push_back(Bit(bit32(s[1], 31) == 1));    // s34
    out.push_back(Bit(bit64(p0, s[4]) == 0));    // s35 s_bitcmp0_b64
    out.push_back(Bit(bit64(p1, s[5]) == 1));    // s36 s_bitcmp1_b64
    out.push_back(Bit(bit64(p1, 63) == 1));      // s37
    pair(p0 & ~(u64{1} << (s[4] & 63)));         // s38:39 s_bitset0_b64
    pair(p1 | u64{1} << (s[5] & 63));            // s40:41 s_bitset1_b64
    pair(p1 | u64{1} << 3);                      // s42:43
    pair(s[0] < s[1] ? p0 : p1);                 // s44:45 s_cselect_b64
    pair(s[0] > s[1] ? p0 : p1);                 // s46:47
    const u32 shifted = s[3] >> (s[4] & 31);
    out.push_back(shifted);                      // s48 s_lshr_b32
    out.push_back(Bit(shifted != 0));            // s49
    out.push_back(static_cast<u32>(std::max(S(s[0]), S(s[2]))));  // s50 s_max_i32
    out.push_back(std::min(s[0], s[2]));         // s51 s_min_u32
    out.push_back(~(s[0] & 0u));                 // s52 s_nand_b32 with 0
    out.push_back(Bit(~(s[0] & 0u) != 0));       // s53
    pair(~(p0 ^ p0));                            // s54:55 s_xnor_b64 of equal pairs
    out.push_back(Bit(~(p0 ^ p0) != 0));         // s56
    out.push_back(Bit(~(~u64{0} & ~u64{0}) != 0));  // s57 SCC of s_nand_b64 -1, -1
    pair(~(~u64{0} & ~u64{0}));                  // s58:59
    out.push_back((s[3] >> 0) & 0xFFFF);         // s60 s_bfe_u32 offset 0, width 16
    out.push_back(0);                            // s61 s_bfe_u32 offset 8, width 0
    out.push_back(s[2] >> 16);                   // s62 s_bfe_i32 offset 16, width 16: 0x1234
    out.push_back(static_cast<u32>(static_cast<s32>(s[3]) >> 24));  // s63 offset 24, width 8, sign-extended
    out.push_back(Bit((s[0] & 0) != 0));         // SCC of the last s_and_b32
    return out;
}

std::vector<u32> ScalarCompare(const Invocation& inv) {
    const std::span<const u32> s = inv.user_data;
    // SOPK immediates: sign-extended for the signed forms, zero-extended for the unsigned.
    const auto k = [](u32 imm16) { return static_cast<s32>(static_cast<s16>(static_cast<u16>(imm16))); };
    const auto i = [&](size_t n) { return S(s[n]); };
    return {Bit(i(1) == i(2)), Bit(i(0) != i(1)), Bit(i(1) > i(0)),   Bit(i(1) >= i(2)),
            Bit(i(0) < i(1)),  Bit(i(1) <= i(0)), Bit(s[0] == s[1]),  Bit(s[1] != s[2]),
            Bit(s[0] > s[1]),  Bit(s[1] >= s[0]), Bit(s[0] < s[1]),   Bit(s[1] <= s[2]),
            Bit(i(0) > i(1)),  Bit(s[1] < s[0]),
            Bit(i(4) == k(0x8000)),    // s_cmpk_eq_i32
            Bit(s[3] == 0x8000u),      // s_cmpk_eq_u32
            Bit(s[4] == 0x8000u),
            Bit(i(1) != k(0x25)),      // s_cmpk_lg_i32
            Bit(s[0] != 0xFFF0u),      // s_cmpk_lg_u32
            Bit(i(1) > k(0xFFFF)),     // s_cmpk_gt_i32: -1
            Bit(s[0] > 0xFFFFu),       // s_cmpk_gt_u32
            Bit(i(0) >= k(0xFFF0)),    // s_cmpk_ge_i32: -16
            Bit(s[3] >= 0x8000u),      // s_cmpk_ge_u32
            Bit(i(4) < k(0x8001)),     // s_cmpk_lt_i32: -32767
            Bit(s[1] < 0x26u),         // s_cmpk_lt_u32
            Bit(i(0) <= k(0xFFEF)),    // s_cmpk_le_i32: -17
            Bit(s[3] <= 0x7FFFu),      // s_cmpk_le_u32
            Bit(i(0) >= i(1)),         Bit(i(0) <= i(0)), Bit(s[2] > s[1]), Bit(s[3] >= s[4]),
            Bit(s[4] <= s[3]),         Bit(i(3) == i(4)), Bit(i(4) < i(3)),
            Bit(i(4) > k(0x8000)),     // s_cmpk_gt_i32: -32768
            Bit(s[4] <= 0xFFFFu),      // s_cmpk_le_u32
            Bit(s[0] < 0xFFF1u)};      // SCC of s_cmpk_lt_u32
}

/// One comparison of the program, in its order: the operand type, the
/// operation and whether it is the v_cmpx form.
struct VectorComparison {
    std::string_view type;
    std::string_view op;
    bool exec;
};
constexpr VectorComparison kVectorComparisons[] = {
    {"f32", "F", false}, {"f32", "LT", false}, {"f32", "EQ", false}, {"f32", "LE", false}, {"f32", "GT", false}, {"f32", "LG", false}, {"f32", "GE", false}, {"f32", "U", false}, {"f32", "NGE", false}, {"f32", "NGT", false}, {"f32", "NLE", false}, {"f32", "NEQ", false}, {"f32", "NLT", false}, {"i32", "LT", false}, {"i32", "EQ", false}, {"i32", "LE", false}, {"i32", "GT", false}, {"i32", "NE", false}, {"i32", "GE", false}, {"u32", "F", false}, {"u32", "LT", false}, {"u32", "EQ", false}, {"u32", "LE", false}, {"u32", "GT", false}, {"u32", "NE", false}, {"u32", "GE", false}, {"u32", "T", false}, {"f64", "F", false}, {"f64", "LT", false}, {"f64", "EQ", false}, {"f64", "LE", false}, {"f64", "GT", false}, {"f64", "LG", false}, {"f64", "GE", false}, {"f64", "U", false}, {"f64", "NGE", false}, {"f64", "NGT", false}, {"f64", "NLE", false}, {"f64", "NEQ", false}, {"f64", "NLT", false}, {"i64", "F", false}, {"i64", "LT", false}, {"i64", "EQ", false}, {"i64", "LE", false}, {"i64", "GT", false}, {"i64", "NE", false}, {"i64", "GE", false}, {"i64", "T", false}, {"u64", "LT", false}, {"u64", "EQ", false}, {"u64", "GT", false}, {"u64", "NE", false}, {"f32", "LT", true}, {"f32", "NLG", true}, {"f32", "TRU", true}, {"f32", "NEQ", true}, {"i32", "NE", true}, {"i32", "LE", true}, {"u32", "GT", true}, {"u32", "T", true}, {"u32", "F", true}, {"i64", "EQ", true}, {"u64", "NE", true}, {"u64", "EQ", true},
};

/// op of two floats (either width): the ordered ones are false when either
/// is NaN, the N forms are the negations and so true then.
bool CompareFloat(std::string_view op, f64 a, f64 b) {
    const bool unordered = std::isnan(a) || std::isnan(b);
    if (op == "F") {
        return false;
    }
    if (op == "TRU") {
        return true;
    }
    if (op == "U") {
        return unordered;
    }
    if (op == "LT") {
        return a < b;
    }
    if (op == "EQ") {
        return a == b;
    }
    if (op == "LE") {
        return a <= b;
    }
    if (op == "GT") {
        return a > b;
    }
    if (op == "LG") {
        return a < b || a > b;
    }
    if (op == "GE") {
        return a >= b;
    }
    if (op == "NGE") {
        return !(a >= b);
    }
    if (op == "NLG") {
        return !(a < b || a > b);
    }
    if (op == "NGT") {
        return !(a > b);
    }
    if (op == "NLE") {
        return !(a <= b);
    }
    if (op == "NEQ") {
        return !(a == b);
    }
    if (op == "NLT") {
        return !(a < b);
    }
    std::abort();
}

template <typename T>
bool CompareInteger(std::string_view op, T a, T b) {
    if (op == "F") {
        return false;
    }
    if (op == "T") {
        return true;
    }
    if (op == "LT") {
        return a < b;
    }
    if (op == "EQ") {
        return a == b;
    }
    if (op == "LE") {
        return a <= b;
    }
    if (op == "GT") {
        return a > b;
    }
    if (op == "NE") {
        return a != b;
    }
    if (op == "GE") {
        return a >= b;
    }
    std::abort();
}

std::vector<u32> VectorCompareFamily(const Invocation& inv) {
    const u32 l = inv.local_index;
    const u32 a = l * inv.user_data[0];
    const u32 b = (l & 7) == 5 ? a : inv.user_data[1] ^ a;
    const f32 nan = F(inv.user_data[2]);
    const f32 f = (l & 7) == 7 ? nan : static_cast<f32>(static_cast<s32>(l & 7) - 3);
    const f32 g = (l >> 3) == 7 ? nan : static_cast<f32>(static_cast<s32>(l >> 3) - 4);
    const u64 p = u64{b} << 32 | a;
    const u64 q = u64{a} << 32 | b;
    std::vector<u32> out;
    for (const VectorComparison& c : kVectorComparisons) {
        bool result = false;
        if (c.type == "f32" || c.type == "f64") {
            result = CompareFloat(c.op, f, g);
        } else if (c.type == "i32") {
            result = CompareInteger(c.op, S(a), S(b));
        } else if (c.type == "u32") {
            result = CompareInteger(c.op, a, b);
        } else if (c.type == "i64") {
            result = CompareInteger(c.op, static_cast<s64>(p), static_cast<s64>(q));
        } else {
            result = CompareInteger(c.op, p, q);
        }
        // The v_cmpx forms write 1 in the lanes left in EXEC over a 0.
        out.push_back(Bit(result));
    }
    return out;
}

/// The low 24 bits, sign-extended.
s32 Signed24(u32 value) {
    return static_cast<s32>(value << 8) >> 8;
}

/// v_ffbh_i32: the first bit from the top that differs from the sign bit,
/// counted from bit 31; 0 and -1 give -1.
u32 FirstBitFromSign(u32 value) {
    if (value == 0 || value == ~0u) {
        return ~0u;
    }
    return static_cast<u32>(std::countl_zero(S(value) < 0 ? ~value : value));
}

std::vector<u32> VectorIntegerFamily(const Invocation& inv) {
    const u32 l = inv.local_index;
    const u32 a = l * inv.user_data[0];
    const u32 b = inv.user_data[1] ^ a;
    const u32 s2 = inv.user_data[2];
    const u32 centred = l - 32;
    const auto mul24 = [](u32 x, u32 y) { return static_cast<u32>(s64{Signed24(x)} * Signed24(y)); };
    std::vector<u32> out;
    out.push_back(mul24(a, b));      // v_mul_i32_i24
    out.push_back(mul24(a, b) + l);  // v_mad_i32_i24
    out.push_back(static_cast<u32>(s64{S(a)} * S(b)));  // v_mul_lo_i32: the low word
    // v_subb_u32: a - b - borrow, the borrow in being a > b; the borrow out
    // is whether the subtrahend and borrow exceed the minuend.
    const u32 borrow_in = Bit(a > b);
    const u32 first = a - b - borrow_in;
    const u32 first_borrow = Bit(u64{a} < u64{b} + borrow_in);
    out.push_back(first);
    out.push_back(first_borrow);
    // v_subbrev_u32: b - a - borrow.
    out.push_back(b - a - first_borrow);
    out.push_back(Bit(u64{b} < u64{a} + first_borrow));
    const s32 x = S(a), y = S(b);
    out.push_back(static_cast<u32>(std::min({x, y, S(l)})));        // v_min3_i32
    out.push_back(std::min({a, b, s2}));                            // v_min3_u32
    out.push_back(static_cast<u32>(std::max({x, y, S(s2)})));       // v_max3_i32
    out.push_back(std::max({a, b, l}));                             // v_max3_u32
    out.push_back(std::max(std::min(a, b), std::min(std::max(a, b), s2)));  // v_med3_u32
    out.push_back(static_cast<u32>(std::max(x, y)));                // v_max_i32
    out.push_back(std::min(a, b));                                  // v_min_u32
    out.push_back(a << (l & 31));                                   // v_lshl_b32
    out.push_back(a >> (l & 31));                                   // v_lshr_b32
    out.push_back(static_cast<u32>(y >> (l & 31)));                 // v_ashr_i32
    out.push_back(FirstBitFromSign(b));
    out.push_back(FirstBitFromSign(centred));
    out.push_back(mul24(static_cast<u32>(-5), centred));            // v_mul_i32_i24 -5
    out.push_back(mul24(centred, s2) + b);                          // v_mad_i32_i24
    return out;
}

std::vector<u32> VectorFloatFamily(const Invocation& inv) {
    const u32 l = inv.local_index;
    const f32 nan = F(inv.user_data[1]);
    const f32 f0 = static_cast<f32>(static_cast<s32>(l & 15) - 8);
    const f32 g0 = static_cast<f32>(static_cast<s32>(l >> 4) - 2);
    const f32 f = (l & 15) == 15 ? nan : f0;
    const f32 g = (l >> 4) == 3 ? nan : g0;
    const f32 x = Add(Mul(static_cast<f32>(l), F(inv.user_data[0])), 0.5f);
    const f32 reciprocal = 1.0f / x;
    const f32 root = static_cast<f32>(1.0 / std::sqrt(static_cast<f64>(x)));
    return {W(f),
            W(g),
            W(f < g ? f : g),   // v_min_legacy_f32
            W(f >= g ? f : g),  // v_max_legacy_f32
            W(std::fmax(std::fmax(f0, g0), -1.0f)),
            W(static_cast<f32>(l)),
            W(x),
            W(reciprocal),      // v_rcp_iflag_f32
            W(reciprocal),      // v_rcp_clamp_f32
            W(reciprocal),      // v_rcp_legacy_f32
            W(root),            // v_rsq_clamp_f32
            W(root),            // v_rsq_legacy_f32
            W(static_cast<f32>(std::log2(static_cast<f64>(Add(x, 2.0f)))))};  // v_log_clamp_f32
}

std::vector<u32> VectorDouble(const Invocation& inv) {
    const u32 l = inv.local_index;
    const f64 scale = std::bit_cast<f64>(u64{inv.user_data[1]} << 32 | inv.user_data[0]);
    volatile f64 product = static_cast<f64>(static_cast<s32>(l) - 32) * scale;
    const f64 d = product;
    const f64 e = static_cast<f64>(l) * 0.25 - 7.0;
    std::vector<u32> out;
    const auto pair = [&](f64 value) {
        const u64 bits = std::bit_cast<u64>(value);
        out.push_back(static_cast<u32>(bits));
        out.push_back(static_cast<u32>(bits >> 32));
    };
    pair(d);
    pair(std::floor(d));
    // v_fract_f64: d - floor(d), at most the largest double below 1.
    pair(std::min(d - std::floor(d), std::bit_cast<f64>(u64{0x3FEFFFFFFFFFFFFF})));
    int exponent = 0;
    pair(std::frexp(d, &exponent));  // the mantissa in [0.5, 1) with the sign; 0 gives 0
    out.push_back(static_cast<u32>(exponent));
    pair(std::fmax(d, e));
    pair(static_cast<f64>(l * inv.user_data[2]));  // v_cvt_f64_u32
    const f32 single = Mul(F(0x3EBD70A4), static_cast<f32>(static_cast<s32>(l) - 32));
    pair(static_cast<f64>(single));                // v_cvt_f64_f32
    pair(1.0 / static_cast<f64>(1u << (l & 7)));   // v_rcp_f64 of a power of two
    const f64 mantissa = std::frexp(e, &exponent);
    out.push_back(static_cast<u32>(exponent));
    pair(mantissa);
    pair(std::fmax(e, 0.0));
    return out;
}

std::vector<u32> WorkgroupBarrier(const Invocation& inv) {
    const u32 rounds = inv.user_data[0];
    const u32 v1 = inv.local[0] * rounds;
    return {v1, inv.user_data[1] | v1, 0, rounds, 0};
}

void PushDouble(std::vector<u32>& out, u64 bits) {
    out.push_back(static_cast<u32>(bits));
    out.push_back(static_cast<u32>(bits >> 32));
}

f64 UserDouble(const Invocation& inv, size_t pair) {
    return std::bit_cast<f64>(u64{inv.user_data[2 * pair + 1]} << 32 | inv.user_data[2 * pair]);
}

std::vector<u32> DoubleArith(const Invocation& inv) {
    const f64 x = static_cast<f64>(static_cast<s32>(inv.local_index) - 32);
    const f64 a = UserDouble(inv, 0);
    const f64 b = UserDouble(inv, 1);
    volatile f64 sum = x + a;
    volatile f64 product = x * b;
    const f64 fused = std::fma(x, a, b);
    const f32 single = static_cast<f32>(product);
    std::vector<u32> out;
    PushDouble(out, std::bit_cast<u64>(static_cast<f64>(sum)));
    PushDouble(out, std::bit_cast<u64>(static_cast<f64>(product)));
    PushDouble(out, std::bit_cast<u64>(fused));
    out.push_back(static_cast<u32>(static_cast<s32>(std::trunc(fused))));
    out.push_back(W(single));
    PushDouble(out, std::bit_cast<u64>(static_cast<f64>(single)));
    out.push_back(Bit(x < a));
    PushDouble(out, std::bit_cast<u64>(UserDouble(inv, 2) + 0.0));
    PushDouble(out, std::bit_cast<u64>(UserDouble(inv, 3) * 1.0));
    PushDouble(out, std::bit_cast<u64>(a * 1.0));
    return out;
}

// A device without 64-bit floats carries each double as a float: the bits of
// a double are narrowed (mantissa truncated to 23 bits; exponents below the
// float range give a signed zero, above it a signed infinity; 0 and 2047 map
// to 0 and 255), the float arithmetic runs, and results are widened back.
u32 NarrowModel(u64 bits) {
    const u32 sign = static_cast<u32>(bits >> 63) << 31;
    const s32 exponent = static_cast<s32>((bits >> 52) & 0x7FF);
    const u32 mantissa = static_cast<u32>((bits >> 29) & 0x7FFFFF);
    if (exponent == 0) {
        return sign | mantissa;
    }
    if (exponent == 2047) {
        return sign | 0x7F800000u | mantissa;
    }
    const s32 rebased = exponent - 1023 + 127;
    if (rebased <= 0) {
        return sign;
    }
    if (rebased >= 255) {
        return sign | 0x7F800000u;
    }
    return sign | static_cast<u32>(rebased) << 23 | mantissa;
}

u64 WidenModel(f32 value) {
    const u32 bits = W(value);
    const u64 sign = u64{bits >> 31} << 63;
    const u32 exponent = (bits >> 23) & 0xFF;
    const u64 mantissa = u64{bits & 0x7FFFFF} << 29;
    const u64 exponent64 = exponent == 0 ? 0 : exponent == 255 ? 2047 : exponent - 127 + 1023;
    return sign | exponent64 << 52 | mantissa;
}

std::vector<u32> DoubleArithNarrow(const Invocation& inv) {
    const f32 x = static_cast<f32>(static_cast<s32>(inv.local_index) - 32);
    const auto input = [&](size_t pair) {
        return F(NarrowModel(std::bit_cast<u64>(UserDouble(inv, pair))));
    };
    const f32 a = input(0);
    const f32 b = input(1);
    const f32 product = Mul(x, b);
    const f32 fused = std::fma(x, a, b);
    std::vector<u32> out;
    PushDouble(out, WidenModel(Add(x, a)));
    PushDouble(out, WidenModel(product));
    PushDouble(out, WidenModel(fused));
    out.push_back(static_cast<u32>(static_cast<s32>(std::trunc(fused))));
    out.push_back(W(product));
    PushDouble(out, WidenModel(product));
    out.push_back(Bit(x < a));
    PushDouble(out, WidenModel(Add(input(2), 0.0f)));
    PushDouble(out, WidenModel(Mul(input(3), 1.0f)));
    PushDouble(out, WidenModel(Mul(a, 1.0f)));
    return out;
}

} // namespace references_alu_families
using namespace references_alu_families;
} // namespace

Reference FindAluFamilyReference(const std::string& name) {
    static const std::map<std::string, Reference> references{
        {"VectorMovRel", VectorMovRel},   {"VectorCube", VectorCube},
        {"VectorMadLiteral", VectorMadLiteral}, {"VectorPack", VectorPack},
        {"ScalarLogic", ScalarLogic},     {"ScalarCompare", ScalarCompare},
        {"WorkgroupBarrier", WorkgroupBarrier}, {"VectorCompareFamily", VectorCompareFamily},
        {"VectorIntegerFamily", VectorIntegerFamily}, {"VectorFloatFamily", VectorFloatFamily},
        {"VectorDouble", VectorDouble},
        {"DoubleArith", DoubleArith},
        {"DoubleArithNarrow", DoubleArithNarrow},
    };
    const auto it = references.find(name);
    if (it != references.end()) {
        return it->second;
    }
    const Reference data_share = FindDataShareReference(name);
    return data_share ? data_share : FindScalarFormReference(name);
}

} // namespace GcnHarness
