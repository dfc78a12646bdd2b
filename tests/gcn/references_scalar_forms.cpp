// References of the corpus programs for the scalar forms of bits and signs,
// pair fields, save-exec masks, M0-relative scalar moves and the hint
// instructions, for the ordered, signalling and class comparisons and for
// the packed sums of absolute differences: each lane's output words, written
// from the instruction set's description, over the same tables of inputs the
// programs hold.

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "gcn/corpus.h"

namespace GcnHarness {
namespace {
namespace references_scalar_forms {

u32 Bit(bool value) {
    return value ? 1u : 0u;
}

void PushPair(std::vector<u32>& out, u64 value) {
    out.push_back(static_cast<u32>(value));
    out.push_back(static_cast<u32>(value >> 32));
}

u32 Sext8(u32 x) {
    return static_cast<u32>(static_cast<s32>(static_cast<s8>(static_cast<u8>(x))));
}
u32 Sext16(u32 x) {
    return static_cast<u32>(static_cast<s32>(static_cast<s16>(static_cast<u16>(x))));
}
// The first zero bit from the bottom, -1 when none.
u32 Ff0(u64 x, u32 bits) {
    for (u32 i = 0; i < bits; ++i) {
        if (((x >> i) & 1) == 0) {
            return i;
        }
    }
    return 0xFFFFFFFFu;
}
// The bits from the top that equal the sign bit, the sign bit counted; -1
// when every bit does.
u32 FlbitSigned(u64 x, u32 bits) {
    const u64 sign = (x >> (bits - 1)) & 1;
    for (u32 i = 1; i < bits; ++i) {
        if (((x >> (bits - 1 - i)) & 1) != sign) {
            return i;
        }
    }
    return 0xFFFFFFFFu;
}
u32 Bcnt0(u64 x, u32 bits) {
    return bits - static_cast<u32>(std::popcount(bits == 32 ? static_cast<u32>(x) : x));
}
// Every bit of a quad set when any is.
u32 Wqm32(u32 x) {
    u32 r = 0;
    for (u32 q = 0; q < 8; ++q) {
        if ((x >> (4 * q)) & 0xF) {
            r |= 0xFu << (4 * q);
        }
    }
    return r;
}
// Bit q set when quad q has any bit set.
u64 QuadMask(u64 x, u32 quads) {
    u64 r = 0;
    for (u32 q = 0; q < quads; ++q) {
        if ((x >> (4 * q)) & 0xF) {
            r |= u64{1} << q;
        }
    }
    return r;
}
u64 Brev64(u64 x) {
    u64 r = 0;
    for (u32 i = 0; i < 64; ++i) {
        r |= ((x >> i) & 1) << (63 - i);
    }
    return r;
}
// (x >> offset) & ((1 << width) - 1), sign-extended from the field's top bit
// for the signed form; widths past 64 take every remaining bit.
u64 Bfe64(u64 x, u32 offset, u32 width, bool is_signed) {
    width = std::min(width, 64u);
    if (width == 0) {
        return 0;
    }
    const u64 mask = width == 64 ? ~u64{0} : (u64{1} << width) - 1;
    u64 field = (x >> offset) & mask;
    if (is_signed && width < 64 && ((field >> (width - 1)) & 1)) {
        field |= ~mask;
    }
    return field;
}
u64 Bfm64(u32 width, u32 offset) {
    width &= 63;
    offset &= 63;
    const u64 mask = width == 0 ? 0 : (u64{1} << width) - 1;
    return mask << offset;
}

constexpr u32 kBitsInputs[] = {0,          0xFFFFFFFFu, 0x80,        0x8000,      0x80000000u,
                               0x7F,       0x00012345,  0x40000000u, 0xFFFFFFFEu, 0x0000FF7F};

std::vector<u32> ScalarBits(const Invocation& inv) {
    const std::span<const u32> s = inv.user_data;
    std::vector<u32> out;
    for (const u32 x : kBitsInputs) {
        out.push_back(Sext8(x));
        out.push_back(Sext16(x));
        out.push_back(Ff0(x, 32));
        out.push_back(FlbitSigned(x, 32));
        out.push_back(Bcnt0(x, 32));
        out.push_back(Wqm32(x));
        out.push_back(static_cast<u32>(QuadMask(x, 8)));
    }
    const u32 orn2 = s[0] | ~s[1];
    const u32 nor = ~(s[0] | s[1]);
    const u32 nor_ones = ~(s[3] | s[0]);
    const u32 xnor = ~(s[0] ^ s[1]);
    out.insert(out.end(), {orn2, Bit(orn2 != 0), nor, Bit(nor != 0), nor_ones, Bit(nor_ones != 0),
                           xnor, Bit(xnor != 0), ~(s[0] ^ s[0]),
                           s[2] == 0 ? s[0] : 7u,  // s_cmov_b32 with SCC set
                           s[2] != 0 ? s[0] : 7u,  // and clear
                           Wqm32(0), Bit(Wqm32(0) != 0),
                           static_cast<u32>(QuadMask(0x10000, 8)), Bit(QuadMask(0x10000, 8) != 0)});
    return out;
}

constexpr u64 kWideBitsInputs[] = {0,
                                   ~u64{0},
                                   0x80,
                                   0x8000000000000000ull,
                                   0x80000000ull,
                                   0x100000000ull,
                                   0x7FFFFFFFFFFFFFFFull,
                                   0xFFFFFFFFFFFFFFFEull,
                                   0x123456789ABCDEF0ull};

std::vector<u32> ScalarWideBits(const Invocation&) {
    std::vector<u32> out;
    for (const u64 x : kWideBitsInputs) {
        out.push_back(Ff0(x, 64));
        out.push_back(FlbitSigned(x, 64));
        out.push_back(Bcnt0(x, 64));
        PushPair(out, Brev64(x));
        PushPair(out, QuadMask(x, 16));
    }
    for (const u64 x : kWideBitsInputs) {
        // The lowest set bit of all 64 and the set bits from the top, -1 for
        // none; the count and its SCC.
        const u32 count = static_cast<u32>(std::popcount(x));
        out.push_back(x == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countr_zero(x)));
        out.push_back(x == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countl_zero(x)));
        out.push_back(count);
        out.push_back(Bit(count != 0));
    }
    return out;
}

struct FieldCase {
    u64 value;
    u32 offset;
    u32 width;
};
constexpr FieldCase kFieldCases[] = {
    {0x8000000000000000ull, 63, 1}, {0x80000000ull, 0, 32},          {0x80000000ull, 31, 2},
    {0x123456789ABCDEF0ull, 8, 0},  {0x8000000000000001ull, 0, 64},  {0x123456789ABCDEF0ull, 4, 40},
    {0x8000000000000000ull, 56, 8}, {0x00000000000080FFull, 8, 8},   {0xFFFFFFFF00000000ull, 16, 100},
};
constexpr std::pair<u32, u32> kMaskCases[] = {{0, 0}, {32, 16}, {63, 1}, {1, 63}, {64 + 5, 2}};
constexpr std::pair<u64, u32> kShiftCases[] = {
    {0x8000000000000000ull, 63}, {0x123456789ABCDEF0ull, 4}, {0x123456789ABCDEF0ull, 64 + 32}, {1, 1}};

std::vector<u32> ScalarWideFields(const Invocation&) {
    std::vector<u32> out;
    for (const FieldCase& c : kFieldCases) {
        PushPair(out, Bfe64(c.value, c.offset, c.width, false));
        PushPair(out, Bfe64(c.value, c.offset, c.width, true));
    }
    for (const auto& [width, offset] : kMaskCases) {
        PushPair(out, Bfm64(width, offset));
    }
    for (const auto& [value, count] : kShiftCases) {
        PushPair(out, value >> (count & 63));
    }
    const u64 signed_field = Bfe64(0x8000000000000000ull, 63, 16, true);
    out.push_back(Bit((u64{0} >> 3) != 0));  // SCC of s_lshr_b64 of zero
    out.push_back(Bit(signed_field != 0));   // SCC of s_bfe_i64
    PushPair(out, 0x8000000000000000ull);    // s_cmov_b64 with SCC set
    PushPair(out, 5);                        // and clear
    return out;
}

enum class Combine { And, Or, Xor };
struct SaveExecForm {
    Combine combine;
    bool negate_exec;
    bool negate_result;
};
// and, or, xor, andn2, orn2, nand, nor, xnor: the new EXEC from the source
// S0 and the old mask.
constexpr SaveExecForm kSaveExecForms[] = {
    {Combine::And, false, false}, {Combine::Or, false, false}, {Combine::Xor, false, false},
    {Combine::And, true, false},  {Combine::Or, true, false},  {Combine::And, false, true},
    {Combine::Or, false, true},   {Combine::Xor, false, true},
};
constexpr u64 kSaveExecSources[] = {0, ~u64{0}, u64{1} << 3, 0xF};
constexpr u64 kPartialExec = 0x3C;

std::vector<u32> ScalarSaveExec(const Invocation& inv) {
    std::vector<u32> out;
    for (const SaveExecForm& form : kSaveExecForms) {
        for (const u64 source : kSaveExecSources) {
            const u64 exec = form.negate_exec ? ~kPartialExec : kPartialExec;
            u64 result = form.combine == Combine::And  ? source & exec
                         : form.combine == Combine::Or ? source | exec
                                                       : source ^ exec;
            if (form.negate_result) {
                result = ~result;
            }
            out.push_back(static_cast<u32>((result >> inv.local_index) & 1));
        }
    }
    PushPair(out, kPartialExec);
    return out;
}

std::vector<u32> ScalarMovRel(const Invocation& inv) {
    const std::span<const u32> s = inv.user_data;
    std::map<u32, u32> regs;
    for (u32 i = 20; i <= 25; ++i) {
        regs[i] = 0x120 + (i - 20);
    }
    for (u32 i = 100; i <= 103; ++i) {
        regs[i] = 0x1100 + (i - 100);
    }
    // An index past s103 reads 0 and writes nothing.
    const auto read = [&](u32 reg) { return reg < 104 ? regs[reg] : 0u; };
    const auto write = [&](u32 reg, u32 value) {
        if (reg < 104) {
            regs[reg] = value;
        }
    };
    const u32 s10 = read(20);
    const u32 s12 = read(22);
    const u32 s13 = read(23);
    const u32 s11 = read(20 + 83);
    const u32 s14 = read(20 + 84);
    const u32 s16 = read(20 + 82);
    const u32 s17 = read(21 + 82);
    write(24, s[0]);
    write(23, s[2]);
    write(24, s[3]);
    write(20 + 83, s[1]);
    write(20 + 80, s[0]);
    write(21 + 80, s[1]);
    write(20 + 84, s[3]);
    write(20 + 0x10000, s[3]);
    const u32 s15 = read(20 + 0x10000);
    std::vector<u32> out{s10, s11, s12, s13, s14, s15, s16, s17};
    for (const u32 reg : {20u, 21u, 22u, 23u, 24u, 25u, 100u, 101u, 102u, 103u}) {
        out.push_back(regs[reg]);
    }
    return out;
}

std::vector<u32> ScalarHints(const Invocation& inv) {
    const std::span<const u32> s = inv.user_data;
    const u32 s4 = s[0] + 5;
    const u32 v2 = s4 + 3 * inv.local_index;
    return {v2, v2 ^ s[1], s4 << 2, 0x77, s4, s[1], s4 << 2, 0x77};
}

// The float comparisons by condition code (F, LT, EQ, LE, GT, LG, GE, O, U,
// NGE, NLG, NGT, NLE, NEQ, NLT, TRU); the signalling forms give the same.
template <typename T>
u32 CompareFloat(u32 code, T a, T b) {
    const bool unordered = std::isnan(a) || std::isnan(b);
    switch (code) {
    case 0: return 0;
    case 1: return Bit(a < b);
    case 2: return Bit(a == b);
    case 3: return Bit(a <= b);
    case 4: return Bit(a > b);
    case 5: return Bit(!unordered && a != b);
    case 6: return Bit(a >= b);
    case 7: return Bit(!unordered);
    case 8: return Bit(unordered);
    case 9: return Bit(!(a >= b));
    case 10: return Bit(!(!unordered && a != b));
    case 11: return Bit(!(a > b));
    case 12: return Bit(!(a <= b));
    case 13: return Bit(!(a == b));
    case 14: return Bit(!(a < b));
    default: return 1;
    }
}

constexpr u32 kCompareTable[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000,
                                 0x7FC00000, 0x3F800000, 0xC0200000, 0xBF000000};

std::vector<u32> VectorCompareOrdered(const Invocation& inv) {
    const f32 a = std::bit_cast<f32>(kCompareTable[inv.local_index & 7]);
    const f32 b = std::bit_cast<f32>(kCompareTable[inv.local_index >> 3]);
    const f64 c = a;
    const f64 d = b;
    // v_cmp_o, nlg, tru (f32); o, nlg (f64); v_cmps_lt, o, u, neq (f32);
    // eq, nge, o (f64); the VOP3 o; then v_cmpx_o, u, v_cmpsx_le, nlt (f32);
    // v_cmpx_gt, o, v_cmpsx_lg, tru (f64).
    return {CompareFloat(7, a, b),  CompareFloat(10, a, b), CompareFloat(15, a, b),
            CompareFloat(7, c, d),  CompareFloat(10, c, d), CompareFloat(1, a, b),
            CompareFloat(7, a, b),  CompareFloat(8, a, b),  CompareFloat(13, a, b),
            CompareFloat(2, c, d),  CompareFloat(9, c, d),  CompareFloat(7, c, d),
            CompareFloat(7, a, b),  CompareFloat(7, a, b),  CompareFloat(8, a, b),
            CompareFloat(3, a, b),  CompareFloat(14, a, b), CompareFloat(4, c, d),
            CompareFloat(7, c, d),  CompareFloat(5, c, d),  CompareFloat(15, c, d)};
}

// The class index of a value from its bits: 0 signalling NaN, 1 quiet NaN,
// 2 -inf, 3 -normal, 4 -denormal, 5 -0, 6 +0, 7 +denormal, 8 +normal, 9 +inf.
u32 ClassOf(u64 bits, u32 exponent_bits, u32 fraction_bits) {
    const u64 fraction = bits & ((u64{1} << fraction_bits) - 1);
    const u64 exponent = (bits >> fraction_bits) & ((u64{1} << exponent_bits) - 1);
    const bool negative = ((bits >> (fraction_bits + exponent_bits)) & 1) != 0;
    const u64 top = (u64{1} << exponent_bits) - 1;
    if (exponent == top && fraction != 0) {
        return ((fraction >> (fraction_bits - 1)) & 1) ? 1 : 0;
    }
    if (exponent == top) {
        return negative ? 2 : 9;
    }
    if (exponent == 0) {
        if (fraction == 0) {
            return negative ? 5 : 6;
        }
        return negative ? 4 : 7;
    }
    return negative ? 3 : 8;
}

constexpr u64 kClassDoubles[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
    0x7FF8000000000000ull, 0x7FF0000000000001ull, 0xFFF8000000000005ull, 0x3FF0000000000000ull,
    0xC004000000000000ull, 0x0000000000000001ull, 0x8000000000000001ull, 0x000FFFFFFFFFFFFFull,
    0x0010000000000000ull, 0xFFEFFFFFFFFFFFFFull, 0x7FF7FFFFFFFFFFFFull, 0x8008000000000000ull};
constexpr u32 kClassFloats[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000,
                                0x7FC00000, 0x7F800001, 0xFFC00005, 0x3F800000,
                                0xC0200000, 0x00800000, 0x80800000, 0x7F7FFFFF,
                                0xFF7FFFFF, 0x7FBFFFFF, 0x40490FDB, 0xBF000000};

std::vector<u32> VectorCompareClass(const Invocation& inv) {
    const u32 class64 = ClassOf(kClassDoubles[inv.local_index & 15], 11, 52);
    const u32 class32 = ClassOf(kClassFloats[inv.local_index & 15], 8, 23);
    const auto in = [](u32 cls, u32 mask) { return Bit(((mask >> cls) & 1) != 0); };
    std::vector<u32> out;
    for (u32 k = 0; k < 10; ++k) {
        out.push_back(in(class64, 1u << k));
    }
    for (const u32 mask : {0x3FFu, 0x0A5u, 0u, 3u, 64u}) {
        out.push_back(in(class64, mask));
    }
    for (const u32 mask : {1u, 2u, 0x003u, 0x204u, 0x060u, 0x108u}) {
        out.push_back(in(class32, mask));
    }
    for (const u32 mask : {0x003u, 0x204u, 0x090u, 0x3FFu}) {
        out.push_back(in(class64, mask));
    }
    return out;
}

// The sum of the absolute differences of a's and b's fields of `width` bits;
// with `masked`, fields where b's is zero count nothing.
u32 PackedSad(u32 a, u32 b, u32 width, bool masked) {
    const u32 field = (1u << width) - 1;
    u32 sum = 0;
    for (u32 offset = 0; offset < 32; offset += width) {
        const u32 x = (a >> offset) & field;
        const u32 y = (b >> offset) & field;
        if (masked && y == 0) {
            continue;
        }
        sum += x > y ? x - y : y - x;
    }
    return sum;
}

std::vector<u32> VectorSad(const Invocation& inv) {
    const u32 lane = inv.local_index;
    const u32 a = lane * inv.user_data[0];
    const u32 b = lane * inv.user_data[1];
    const u32 bm = b & (~0u << (8 * (lane & 3)));
    const u32 s2 = inv.user_data[2];
    const u32 s3 = inv.user_data[3];
    return {
        PackedSad(a, b, 8, false) + lane,
        (PackedSad(a, b, 8, false) << 16) + lane,
        PackedSad(a, b, 16, false) + lane,
        PackedSad(a, b, 8, true) + lane,
        PackedSad(a, bm, 8, true) + lane,
        PackedSad(bm, a, 8, true) + lane,
        PackedSad(s2, s3, 8, false) + 0xFFFFFFFFu,
        (PackedSad(s2, s3, 8, false) << 16) + a,
        PackedSad(s2, s3, 16, false) + 0xFFFFFFFFu,
        PackedSad(s2, s3, 8, true) + lane,
        lane,
    };
}

// The permutation word is not compared; VDATA without GLC keeps the lane id.
std::vector<u32> BufferAtomicSub(const Invocation& inv) {
    return {0, inv.local_index};
}

// The returned steps are permutations (not compared); the final words are
// exact: the signed minimum -32, the signed maximum 31, 64 steps up from 0
// and down from 64.
std::vector<u32> LdsSignedAtomics(const Invocation&) {
    return {0, 0, 0xFFFFFFE0u, 31, 64, 0};
}

// The LDS words of lds_bytes.s as bytes: lane n's word at 4n, the edge words
// at 256.
u32 LdsByteAt(u32 address) {
    const u32 word = address / 4;
    const u32 value = word < 64 ? word * 0x9E3779B9u : (word == 64 ? 0x7F80FF00u : 0x80007FFFu);
    return (value >> (8 * (address & 3))) & 0xFF;
}
u32 LdsHalfAt(u32 address) {
    return LdsByteAt(address) | LdsByteAt(address + 1) << 8;
}

std::vector<u32> LdsBytes(const Invocation& inv) {
    const u32 n = inv.local_index;
    const u32 byte = LdsByteAt((5 * n) & 0xFF);
    const u32 edge = LdsByteAt(256 + (n & 7));
    return {byte,
            Sext8(byte),
            Sext16(LdsHalfAt((6 * n) & 0xFE)),
            edge,
            Sext8(edge),
            Sext16(LdsHalfAt(256 + 2 * (n & 3))),
            Sext8(LdsByteAt(258)),
            LdsByteAt(261)};
}

// Bytes 0..63 hold the low byte of n * 0x12345625 and bytes 64..127 the
// byte (b ^ 3) | 0x80 of byte b; words 32..63 (bytes 128..255) stay all ones.
std::vector<u32> LdsByteWrites(const Invocation& inv) {
    const auto byte_at = [](u32 b) -> u32 {
        return b < 64 ? (b * 0x12345625u) & 0xFF : ((b - 64) ^ 3) | 0x80;
    };
    const u32 word = inv.local_index & 31;
    u32 value = 0;
    for (u32 i = 0; i < 4; ++i) {
        value |= byte_at(4 * word + i) << (8 * i);
    }
    return {value, 0xFFFFFFFFu};
}

// Without GLC the data pairs stay: (2^32 - 1) + n and 2^32 + n.
std::vector<u32> BufferAtomicAddSubX2(const Invocation& inv) {
    const u32 n = inv.local_index;
    return {n - 1, Bit(n != 0), n, 1};
}

// Each lane got back 5 or 2 (the counts are in the array); lane 0's VDATA
// without GLC is kept.
std::vector<u32> BufferAtomicRsub(const Invocation&) {
    return {1, 9};
}

// Lane n's bit of the pair and its complement, kept in VDATA.
std::vector<u32> BufferAtomicX2Forms(const Invocation& inv) {
    const u32 n = inv.local_index;
    const u32 lo = n < 32 ? 1u << n : 0;
    const u32 hi = n >= 32 ? 1u << (n - 32) : 0;
    return {lo, hi, ~lo, ~hi};
}

// The exchanged words are permutations (not compared); then the contended
// words' ends and lane n's own words.
std::vector<u32> LdsExchangeForms(const Invocation& inv) {
    const u32 n = inv.local_index;
    return {1,           0,           0,           5,           n,           n + 100,
            n,           n + 100,     32,          0xAAAAAAAAu, 0xAAAAAAAAu, 1000 - 3 * n,
            (0xFFFF0000u & ~0x00FF00FFu) | n, 200 + n, 300 + n, 200 + n,   300 + n};
}

// 64-bit exchanges: the permutations are not compared; the flags, the
// contended qwords' ends and lane n's own qwords.
std::vector<u32> LdsExchangeFormsX2(const Invocation& inv) {
    const u32 n = inv.local_index;
    std::vector<u32> out{1, 0, 0, 0xFFFFFFFFu, 5, 5, 0xAAAAAAAAu, 0xAAAAAAAAu, 32};
    PushPair(out, ((u64{1} << 32) | 0x10) - (3 * n + 0x20));
    const u64 mask = 0xFF00FF00'00FF00FFull;
    PushPair(out, (0x0000FFFF'FFFF0000ull & ~mask) | (u64{n} << 56) | n);
    for (int copy = 0; copy < 2; ++copy) {
        PushPair(out, (u64{0x30000u + n} << 32) | (200 + n));
        PushPair(out, (u64{0x40000u + n} << 32) | (300 + n));
    }
    // The exchanges give back the pairs written before.
    for (int copy = 0; copy < 2; ++copy) {
        PushPair(out, (u64{0x10000u + n} << 32) | n);
        PushPair(out, (u64{0x20000u + n} << 32) | (100 + n));
    }
    return out;
}

std::vector<u32> LdsExchangeWideOnly(const Invocation&) {
    return {1, 0, 0, 0xFFFFFFFFu, 5, 5, 0xAAAAAAAAu, 0xAAAAAAAAu, 32, 0};
}

std::vector<u32> BufferAtomicX2Glc(const Invocation&) {
    return {0, 0, 0, 0xFFFFFFFFu, 1};
}

// The doubles of the minimum and maximum program, as bits.
constexpr u64 kDoubleTable[8] = {
    0xFFF80000'00000001ull, 0xFFF00000'00000000ull, 0xBFF00000'00000001ull,
    0x80000000'00000000ull, 0x00000000'00000000ull, 0x3FF00000'00000001ull,
    0x7FF00000'00000000ull, 0x7FF80000'00000001ull,
};

// The ordering of the atomic minimum and maximum: numbers by value with -0.0
// below +0.0; a NaN with its sign clear above every number, with its sign set
// below every number; NaNs of one sign by their payload, away from zero.
bool OrderedBelow(u64 a, u64 b) {
    const f64 x = std::bit_cast<f64>(a);
    const f64 y = std::bit_cast<f64>(b);
    const auto rank = [](f64 v) { return std::isnan(v) ? (std::signbit(v) ? -1 : 1) : 0; };
    if (rank(x) != rank(y)) {
        return rank(x) < rank(y);
    }
    const u64 payload_mask = (u64{1} << 63) - 1;
    if (rank(x) != 0) {
        return rank(x) > 0 ? (a & payload_mask) < (b & payload_mask)
                           : (a & payload_mask) > (b & payload_mask);
    }
    if (x != y) {
        return x < y;
    }
    return std::signbit(x) && !std::signbit(y);
}

// Both atomics give back a; then the minimum and the maximum of a and b.
std::vector<u32> BufferAtomicFMinMaxX2(const Invocation& inv) {
    const u64 a = kDoubleTable[inv.local_index & 7];
    const u64 b = kDoubleTable[inv.local_index >> 3];
    std::vector<u32> out;
    PushPair(out, a);
    PushPair(out, OrderedBelow(b, a) ? b : a);
    PushPair(out, a);
    PushPair(out, OrderedBelow(a, b) ? b : a);
    return out;
}

} // namespace references_scalar_forms
using namespace references_scalar_forms;
} // namespace

Reference FindScalarFormReference(const std::string& name) {
    static const std::map<std::string, Reference> references{
        {"ScalarBits", ScalarBits},         {"ScalarWideBits", ScalarWideBits},
        {"ScalarWideFields", ScalarWideFields}, {"ScalarSaveExec", ScalarSaveExec},
        {"ScalarMovRel", ScalarMovRel},     {"ScalarHints", ScalarHints},
        {"VectorCompareOrdered", VectorCompareOrdered},
        {"VectorCompareClass", VectorCompareClass},
        {"VectorSad", VectorSad},           {"BufferAtomicSub", BufferAtomicSub},
        {"LdsSignedAtomics", LdsSignedAtomics}, {"LdsBytes", LdsBytes},
        {"LdsByteWrites", LdsByteWrites},
        {"BufferAtomicAddSubX2", BufferAtomicAddSubX2},
        {"BufferAtomicRsub", BufferAtomicRsub},
        {"BufferAtomicX2Forms", BufferAtomicX2Forms},
        {"LdsExchangeForms", LdsExchangeForms},
        {"LdsExchangeFormsX2", LdsExchangeFormsX2},
        {"LdsExchangeWideOnly", LdsExchangeWideOnly},
        {"BufferAtomicX2Glc", BufferAtomicX2Glc},
        {"BufferAtomicFMinMaxX2", BufferAtomicFMinMaxX2},
    };
    const auto it = references.find(name);
    return it != references.end() ? it->second : FindEdgeCaseReference(name);
}

} // namespace GcnHarness
