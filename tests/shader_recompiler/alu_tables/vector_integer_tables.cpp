// The vector integer tables: 32-bit and 64-bit integer operations, shifts
// (their amounts taken modulo the width), bit fields, the 24-bit multiplies,
// sums of absolute differences and the lane counts.

#include "../alu_table.h"

namespace QmTest {

namespace {

// Builds a row for an instruction with two register sources. Operand order follows the instruction
// line, so the reversed shifts take the amount first: v_lshlrev_b32 with a = 33 and b = 3 shifts 3
// by 33 & 31 = 1 and gives 6, while v_lshl_b32 needs a = 3 and b = 33 for the same result.
AluCase Binary(std::string_view name, std::string_view line, u32 a, u32 b, u32 expected) {
    // The list order is the source order. Swapping a and b would go unnoticed in v_and_b32 or
    // v_mul_lo_u32 but would break the shifts and v_bfm_b32, where 4 and 8 mean four ones moved up
    // by eight, 0xF00.
    return VectorCase(name, line, {a, b}, expected);
}
// Builds a row for three register sources, where c is the third one: the addend of a multiply-add,
// the running total of a difference sum, the width of a bit field or the amount of an align. For
// v_mad_i32_i24, a = 0x00FFFFFF is -1 in 24 bits, so -1 * 5 + 7 gives 2.
AluCase Ternary(std::string_view name, std::string_view line, u32 a, u32 b, u32 c,
                u32 expected) {
    // For v_alignbit_b32, a is the high word and b the low word of a 64-bit value:
    // 0x1122334455667788 moved right by 8 leaves 0x44556677 in the low word. An amount of 40 gives
    // the same, since 40 & 31 = 8.
    return VectorCase(name, line, {a, b, c}, expected);
}
// Builds a row for a single register source. The bit searches return all ones when there is no bit
// to find; for v_ffbh_i32, which looks for the first bit that differs from the sign, that covers
// both 0 and 0xFFFFFFFF. 0xFFFF0000 gives 16, the count of leading sign bits.
AluCase Unary(std::string_view name, std::string_view line, u32 a, u32 expected) {
    return VectorCase(name, line, {a}, expected);
}
// v[0:1] = op(v[2:3], v4).
AluCase Shift64(std::string_view name, std::string_view line, u64 a, u32 amount, u64 expected) {
    // The amount is one 32-bit register while value and result are register pairs, so this row
    // names its registers itself. They must match the instruction line, which reads v[2:3] and v4
    // and writes v[0:1]. The value 0x80000001 shifted left by 1 gives 0x100000002, which holds
    // only if the top bit of the low word crosses into the high word.
    return {name, line, {Is(V64(2), a), Is(V(4), amount)}, {Is(V64(0), expected)}};
}

} // namespace

// Returns a view of one table that is built on the first call and kept until the program ends, so
// callers may hold the span but don't own the rows. Rows whose operands are immediates, or which
// need chosen lanes or an old value in v0, are written out in full instead of going through the
// helpers. Their members are positional: name, line, inputs, expected outputs, then lanes where
// given.
std::span<const AluCase> VectorIntegerCases() {
    // Many rows come in pairs that differ in one property. 0xFFFFFFFF against 1 is -1 to the
    // signed forms and the largest value to the unsigned ones, so the expected minimum flips. The
    // lane counts add v2 to the mask bits below the lane: lane 7 under a full low mask gives 7 + 1
    // = 8, and lane 40 in the high half gives 8 + 3 = 11. The byte sum of 0x01FF0080 and
    // 0x02000180 is 1 + 255 + 1 + 0, plus 5, or 262; the masked form drops the 255 and gives 7.
    static const std::vector<AluCase> cases = {
        Binary("v_min_i32 is signed", "v_min_i32 v0, v1, v2", 0xFFFFFFFF, 1, 0xFFFFFFFF),
        Binary("v_min_u32 is unsigned", "v_min_u32 v0, v1, v2", 0xFFFFFFFF, 1, 1),
        Binary("v_max_i32 is signed", "v_max_i32 v0, v1, v2", 0xFFFFFFFF, 1, 1),
        Binary("v_max_u32 is unsigned", "v_max_u32 v0, v1, v2", 0xFFFFFFFF, 1, 0xFFFFFFFF),
        Ternary("v_min3_i32", "v_min3_i32 v0, v1, v2, v3", 3, 0xFFFFFFFF, 2, 0xFFFFFFFF),
        Ternary("v_min3_u32", "v_min3_u32 v0, v1, v2, v3", 3, 0xFFFFFFFF, 2, 2),
        Ternary("v_max3_i32", "v_max3_i32 v0, v1, v2, v3", 3, 0xFFFFFFFF, 2, 3),
        Ternary("v_max3_u32", "v_max3_u32 v0, v1, v2, v3", 3, 0xFFFFFFFF, 2, 0xFFFFFFFF),
        Ternary("v_med3_i32", "v_med3_i32 v0, v1, v2, v3", 3, 0xFFFFFFFF, 2, 2),
        Ternary("v_med3_u32", "v_med3_u32 v0, v1, v2, v3", 3, 0xFFFFFFFF, 2, 3),
        // Shifts by the low five bits of the amount.
        Binary("v_lshlrev_b32 by 33 shifts by 1", "v_lshlrev_b32 v0, v1, v2", 33, 3, 6),
        Binary("v_lshl_b32 by 33 shifts by 1", "v_lshl_b32 v0, v1, v2", 3, 33, 6),
        Binary("v_lshr_b32 by 63", "v_lshr_b32 v0, v1, v2", 0x80000000, 63, 1),
        Binary("v_lshrrev_b32 by 32 shifts by 0", "v_lshrrev_b32 v0, v1, v2", 32, 0x80000000,
               0x80000000),
        Binary("v_ashr_i32", "v_ashr_i32 v0, v1, v2", 0x80000000, 4, 0xF8000000),
        Binary("v_ashrrev_i32 by 36", "v_ashrrev_i32 v0, v1, v2", 36, 0x80000000, 0xF8000000),
        Binary("v_and_b32", "v_and_b32 v0, v1, v2", 0xF0F0, 0xFF00, 0xF000),
        Binary("v_or_b32", "v_or_b32 v0, v1, v2", 0xF0F0, 0xFF00, 0xFFF0),
        Binary("v_xor_b32", "v_xor_b32 v0, v1, v2", 0xF0F0, 0xFF00, 0x0FF0),
        Unary("v_not_b32", "v_not_b32 v0, v1", 0xF0F0, 0xFFFF0F0F),
        Unary("v_bfrev_b32", "v_bfrev_b32 v0, v1", 0x12345678, 0x1E6A2C48),
        Binary("v_bcnt_u32_b32", "v_bcnt_u32_b32 v0, v1, v2", 0xF0F0, 5, 13),
        // The lanes below this one, counted in one half of the wave.
        {"v_mbcnt_lo_u32_b32 at lane 7", "v_mbcnt_lo_u32_b32 v0, v1, v2",
         {Is(V(1), 0xFFFFFFFF), Is(V(2), 1)}, {Is(V(0), 8)}, {7}},
        {"v_mbcnt_lo_u32_b32 at lane 40", "v_mbcnt_lo_u32_b32 v0, v1, v2",
         {Is(V(1), 0xFFFFFFFF), Is(V(2), 0)}, {Is(V(0), 32)}, {40}},
        {"v_mbcnt_lo_u32_b32 of a sparse mask", "v_mbcnt_lo_u32_b32 v0, v1, v2",
         {Is(V(1), 0x00000055), Is(V(2), 0)}, {Is(V(0), 3)}, {5}},
        {"v_mbcnt_hi_u32_b32 at lane 40", "v_mbcnt_hi_u32_b32 v0, v1, v2",
         {Is(V(1), 0xFFFFFFFF), Is(V(2), 3)}, {Is(V(0), 11)}, {40}},
        {"v_mbcnt_hi_u32_b32 at lane 7", "v_mbcnt_hi_u32_b32 v0, v1, v2",
         {Is(V(1), 0xFFFFFFFF), Is(V(2), 3)}, {Is(V(0), 3)}, {7}},
        Unary("v_ffbl_b32", "v_ffbl_b32 v0, v1", 0x100, 8),
        Unary("v_ffbl_b32 of 0", "v_ffbl_b32 v0, v1", 0, 0xFFFFFFFF),
        Unary("v_ffbh_u32 of 0", "v_ffbh_u32 v0, v1", 0, 0xFFFFFFFF),
        Unary("v_ffbh_u32 of 1", "v_ffbh_u32 v0, v1", 1, 31),
        Unary("v_ffbh_u32 of the top bit", "v_ffbh_u32 v0, v1", 0x80000000, 0),
        Unary("v_ffbh_i32 of 0", "v_ffbh_i32 v0, v1", 0, 0xFFFFFFFF),
        Unary("v_ffbh_i32 of -1", "v_ffbh_i32 v0, v1", 0xFFFFFFFF, 0xFFFFFFFF),
        Unary("v_ffbh_i32 of 1", "v_ffbh_i32 v0, v1", 1, 31),
        Unary("v_ffbh_i32 of a negative value", "v_ffbh_i32 v0, v1", 0xFFFF0000, 16),
        Unary("v_ffbh_i32 of 0x40000000", "v_ffbh_i32 v0, v1", 0x40000000, 1),
        // Bit fields.
        Binary("v_bfm_b32 of 4 and 8", "v_bfm_b32 v0, v1, v2", 4, 8, 0xF00),
        Binary("v_bfm_b32 of width 0", "v_bfm_b32 v0, v1, v2", 0, 9, 0),
        Binary("v_bfm_b32 takes five bits", "v_bfm_b32 v0, v1, v2", 36, 40, 0xF00),
        Ternary("v_bfe_u32 with a register offset of 40", "v_bfe_u32 v0, v1, v2, v3", 0x12345678,
                40, 8, 0x56),
        {"v_bfe_u32 with an immediate offset of 40", "v_bfe_u32 v0, v1, 40, 8",
         {Is(V(1), 0x12345678)}, {Is(V(0), 0x56)}},
        {"v_bfe_u32 with an immediate count of 40", "v_bfe_u32 v0, v1, 4, 40",
         {Is(V(1), 0x12345678)}, {Is(V(0), 0x67)}},
        Ternary("v_bfe_i32 sign-extends", "v_bfe_i32 v0, v1, v2, v3", 0x0000F000, 12, 4,
                0xFFFFFFFF),
        Ternary("v_bfe_i32 of a positive field", "v_bfe_i32 v0, v1, v2, v3", 0x00007000, 12, 4,
                7),
        Ternary("v_bfe_u32 of width 0", "v_bfe_u32 v0, v1, v2, v3", 0xFFFFFFFF, 3, 0, 0),
        Ternary("v_bfi_b32", "v_bfi_b32 v0, v1, v2, v3", 0xFF00FF00, 0x12345678, 0x9ABCDEF0,
                0x12BC56F0),
        Ternary("v_alignbit_b32", "v_alignbit_b32 v0, v1, v2, v3", 0x11223344, 0x55667788, 8,
                0x44556677),
        Ternary("v_alignbit_b32 by 0", "v_alignbit_b32 v0, v1, v2, v3", 0x11223344, 0x55667788, 0,
                0x55667788),
        Ternary("v_alignbit_b32 by 40", "v_alignbit_b32 v0, v1, v2, v3", 0x11223344, 0x55667788,
                40, 0x44556677),
        {"v_alignbyte_b32 by 1", "v_alignbyte_b32 v0, v1, v2, 1",
         {Is(V(1), 0x11223344), Is(V(2), 0x55667788)}, {Is(V(0), 0x44556677)}},
        Ternary("v_alignbyte_b32 by 0", "v_alignbyte_b32 v0, v1, v2, v3", 0x11223344, 0x55667788,
                0, 0x55667788),
        Ternary("v_alignbyte_b32 by 7", "v_alignbyte_b32 v0, v1, v2, v3", 0x11223344, 0x55667788,
                7, 0x22334455),
        // Products.
        Binary("v_mul_lo_u32", "v_mul_lo_u32 v0, v1, v2", 0x10001, 0x10001, 0x00020001),
        Binary("v_mul_lo_i32", "v_mul_lo_i32 v0, v1, v2", 0xFFFFFFFD, 7, 0xFFFFFFEB),
        Binary("v_mul_hi_u32", "v_mul_hi_u32 v0, v1, v2", 0xFFFFFFFF, 2, 1),
        Binary("v_mul_hi_i32", "v_mul_hi_i32 v0, v1, v2", 0xFFFFFFFF, 2, 0xFFFFFFFF),
        Binary("v_mul_u32_u24 ignores the top bytes", "v_mul_u32_u24 v0, v1, v2", 0xFF000002,
               0xAA000003, 6),
        Binary("v_mul_i32_i24 sign-extends bit 23", "v_mul_i32_i24 v0, v1, v2", 0x00800000, 2,
               0xFF000000),
        Ternary("v_mad_u32_u24", "v_mad_u32_u24 v0, v1, v2, v3", 0xFF000002, 0x03, 10, 16),
        Ternary("v_mad_i32_i24", "v_mad_i32_i24 v0, v1, v2, v3", 0x00FFFFFF, 5, 7, 2),
        // Sums of absolute differences.
        Ternary("v_sad_u32 of 3 and 10", "v_sad_u32 v0, v1, v2, v3", 3, 10, 1, 8),
        Ternary("v_sad_u32 of 10 and 3", "v_sad_u32 v0, v1, v2, v3", 10, 3, 1, 8),
        {"v_sad_u32 of the constant 0", "v_sad_u32 v0, 0, v2, v3", {Is(V(2), 10), Is(V(3), 5)},
         {Is(V(0), 15)}},
        {"v_sad_u32 of a register holding 0", "v_sad_u32 v0, v1, v2, v3",
         {Is(V(1), 0), Is(V(2), 10), Is(V(3), 5)}, {Is(V(0), 15)}},
        // 64-bit shifts by the low six bits of a 32-bit amount.
        Shift64("v_lshl_b64 by 65 shifts by 1", "v_lshl_b64 v[0:1], v[2:3], v4", 1, 65, 2),
        Shift64("v_lshl_b64 across the words", "v_lshl_b64 v[0:1], v[2:3], v4", 0x80000001, 1,
                0x100000002),
        Shift64("v_lshr_b64 by 63", "v_lshr_b64 v[0:1], v[2:3], v4", 0x8000000000000000, 63, 1),
        Shift64("v_ashr_i64 by 63", "v_ashr_i64 v[0:1], v[2:3], v4", 0x8000000000000000, 63,
                ~u64{0}),
        Shift64("v_ashr_i64 by 64 shifts by 0", "v_ashr_i64 v[0:1], v[2:3], v4",
                0x8000000000000000, 64, 0x8000000000000000),
        // A 16-bit shift in the VOP3 extension layout, with op_sel: the amount from
        // v1's low half, the value from v2's high half, the result to v0's high half.
        {"v_lshlrev_b16 with op_sel",
         ".long 0xd229a000, 0x00020501 // v_lshlrev_b16 v0, v1, v2 op_sel:[0,1,1]",
         {Is(V(0), 0x0000BEEF), Is(V(1), 0xFFFF0011), Is(V(2), 0x00050000)},
         {Is(V(0), 0x000ABEEF)}},
        // Byte and half sums: each field's difference on its own, no borrow
        // from the field above; the masked form skips a zero byte of b.
        Ternary("v_sad_u8 by bytes", "v_sad_u8 v0, v1, v2, v3", 0x01FF0080, 0x02000180, 5, 262),
        Ternary("v_sad_hi_u8 by bytes", "v_sad_hi_u8 v0, v1, v2, v3", 0x01FF0080, 0x02000180, 5,
                0x01010005),
        Ternary("v_sad_u16 by halves", "v_sad_u16 v0, v1, v2, v3", 0x0001FFFF, 0x00020000, 1,
                65537),
        Ternary("v_msad_u8 skips a zero byte of b", "v_msad_u8 v0, v1, v2, v3", 0x01FF0080,
                0x02000180, 5, 7),
    };
    // The vector is const and never grows after it is built, so the span's pointer and length stay
    // valid. A vector that was not static would be destroyed here and leave the caller with a
    // dangling view.
    return cases;
}

} // namespace QmTest
