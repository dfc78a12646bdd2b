/*
 * Turns decoded vector ALU instructions into IR: each handler reads its operands through the
 * GetSrc family, builds nodes with the translator's `ir` emitter and writes the result through the
 * SetDst family. The arithmetic is thus emitted here and carried out when the shader runs; just
 * tests on immediates and on the bool or width arguments are settled during translation. Reads and
 * writes come in matching kinds (32-bit, 64-bit, 16-bit, packed, mixed), and a handler has to use
 * the kind its instruction works in. Packed handlers hand a lambda to shared templates, while the
 * mixed-precision ones share one product helper and differ in how they store it.
 */
#include "shader_recompiler/frontend/translate/translate.h"

// The vector ALU's integer, bit-field, 16-bit, packed and mixed-precision
// operations. Shift amounts and bit fields are masked to the width the
// instruction reads, so the IR never shifts by the width or more.

namespace Shader::Gcn {

namespace {

using IR::IREmitter;

// Calls Imm32 without an emitter object, so the free helpers below can make constants even where
// they hold no `ir` of their own.
IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}

// The mask has to be the operand width minus one, a run of low ones, so that the AND acts as a
// modulo: an amount of 35 with mask 31 becomes 3.
IR::U32 Masked(IREmitter& ir, const IR::U32& value, u32 mask) {
    return IR::U32{ir.BitwiseAnd(value, Imm(mask))};
}

// A bit-field offset or width: the low five bits, as the instruction reads them.
IR::U32 FieldBits(IREmitter& ir, const IR::U32& value) {
    // A constant is reduced during translation, so the caller gets an immediate back and not an
    // AND node; 37 becomes 5 on either path.
    if (value.IsImmediate()) {
        return Imm(value.U32() & 31);
    }
    return Masked(ir, value, 31);
}

} // namespace

// 32-bit integer operations

void Translator::V_MIN_I32(const GcnInst& inst) {
    // SMin compares as signed, unlike the IMin call with `false` in V_MIN_U32. For 0xFFFFFFFF and
    // 1 the signed minimum is 0xFFFFFFFF (-1), the unsigned one is 1.
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], ir.SMin(a, b));
}

void Translator::V_MIN_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], ir.IMin(a, b, false));
}

// Serves signed and unsigned maxima alike: `is_signed` decides the comparison, not the U32 in the
// name. The three-operand handlers below follow the same pattern.
void Translator::V_MAX_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], ir.IMax(a, b, is_signed));
}

void Translator::V_MIN3_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], ir.IMinTri(a, b, c, is_signed));
}

void Translator::V_MAX3_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], ir.IMaxTri(a, b, c, is_signed));
}

// Yields the middle value of the three, so 7, 2 and 5 give 5. With two operands as bounds this
// clamps the third, whichever order they come in.
void Translator::V_MED3_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], ir.IMedTri(a, b, c, is_signed));
}

// The value is src0 and the amount src1; the REV handlers further down take them the other way
// round.
void Translator::V_LSHR_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{ir.ShiftRightLogical(a, Masked(ir, b, 31))});
}

void Translator::V_ASHR_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // An arithmetic shift fills with copies of bit 31: 0x80000000 shifted by 4 gives 0xF8000000,
    // where V_LSHR_B32 would give 0x08000000.
    SetDst(inst.dst[0], IR::U32{ir.ShiftRightArithmetic(a, Masked(ir, b, 31))});
}

void Translator::V_LSHL_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{ir.ShiftLeftLogical(a, Masked(ir, b, 31))});
}

// In the REV forms src0 is the amount and src1 the value. The mask must therefore go on `a`;
// masking `b` would cut the value down to five bits.
void Translator::V_LSHRREV_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{ir.ShiftRightLogical(b, Masked(ir, a, 31))});
}

void Translator::V_ASHRREV_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{ir.ShiftRightArithmetic(b, Masked(ir, a, 31))});
}

void Translator::V_LSHLREV_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{ir.ShiftLeftLogical(b, Masked(ir, a, 31))});
}

void Translator::V_AND_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{ir.BitwiseAnd(a, b)});
}

// One handler for two operations: the caller's `is_xor` picks the node during translation, so no
// run-time choice is emitted.
void Translator::V_OR_B32(bool is_xor, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{is_xor ? ir.BitwiseXor(a, b) : ir.BitwiseOr(a, b)});
}

void Translator::V_NOT_B32(const GcnInst& inst) {
    SetDst(inst.dst[0], IR::U32{ir.BitwiseNot(GetSrc(inst.src[0]))});
}

void Translator::V_BFREV_B32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.BitReverse(GetSrc(inst.src[0])));
}

void Translator::V_BCNT_U32_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // src1 is a running total added to the population count: a = 0xF0 and b = 3 give 7. Chaining
    // two of these counts the bits of a 64-bit value.
    SetDst(inst.dst[0], IR::U32{ir.IAdd(ir.BitCount(a), b)});
}

void Translator::V_MBCNT_U32_B32(bool is_high, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // Here `b` goes into the IR operation itself, not through a separate IAdd as in
    // V_BCNT_U32_B32.
    SetDst(inst.dst[0], ir.MaskedBitCount(a, b, is_high));
}

void Translator::V_FFBL_B32(const GcnInst& inst) {
    // An index counted from the bottom is already the wanted answer, so there is no subtraction
    // from 31 as in the FFBH handlers, and no separate select for a zero input.
    SetDst(inst.dst[0], ir.FindILsb(GetSrc(inst.src[0])));
}

void Translator::V_FFBH_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    // FindUMsb numbers bits from the bottom, while the instruction counts from the top, hence 31
    // minus the index: 0x00010000 has its top bit at 16 and gives 15.
    const IR::U32 from_top{ir.ISub(Imm(31), ir.FindUMsb(a))};
    // Zero has no set bit, so the subtraction means nothing for it; the select puts all ones (-1)
    // in its place.
    SetDst(inst.dst[0], IR::U32{ir.Select(ir.INotEqual(a, Imm(0)), from_top, Imm(0xFFFFFFFFu))});
}

void Translator::V_FFBH_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    // The signed search looks for the highest bit that differs from the sign bit. For 0xFFFF0000
    // that is the zero at bit 15, so the result is 16.
    const IR::U32 from_top{ir.ISub(Imm(31), ir.FindSMsb(a))};
    // In 0 and in 0xFFFFFFFF every bit equals the sign, so neither has a bit to find. Both need
    // the -1 result, whereas the unsigned handler excludes just zero.
    const IR::U1 has_bit =
        ir.LogicalAnd(ir.INotEqual(a, Imm(0)), ir.INotEqual(a, Imm(0xFFFFFFFFu)));
    SetDst(inst.dst[0], IR::U32{ir.Select(has_bit, from_top, Imm(0xFFFFFFFFu))});
}

// Builds a run of `width` ones moved up by `offset`: width 4 and offset 8 give 0xF, then 0xF00.
// Width 0 gives an empty mask, and so does 32, because its low five bits are zero; a full 32-bit
// mask can't be made this way.
void Translator::V_BFM_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 width = ir.BitFieldExtract(a, Imm(0), Imm(5));
    const IR::U32 offset = ir.BitFieldExtract(b, Imm(0), Imm(5));
    const IR::U32 mask{ir.ISub(ir.ShiftLeftLogical(Imm(1), width), Imm(1))};
    SetDst(inst.dst[0], IR::U32{ir.ShiftLeftLogical(mask, offset)});
}

void Translator::V_BFE_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 base{GetSrc(inst.src[0])};
    // The instruction reads five bits of the offset and of the width, from a
    // constant as from a register.
    const IR::U32 offset = FieldBits(ir, IR::U32{GetSrc(inst.src[1])});
    // Offset and count are masked apart, so each is below 32 but their sum may pass it: 28 and 8
    // reach bit 36. FieldExtract is called with such pairs too.
    const IR::U32 count = FieldBits(ir, IR::U32{GetSrc(inst.src[2])});
    SetDst(inst.dst[0], FieldExtract(base, offset, count, is_signed));
}

void Translator::V_BFI_B32(const GcnInst& inst) {
    const IR::U32 mask{GetSrc(inst.src[0])};
    const IR::U32 insert{GetSrc(inst.src[1])};
    const IR::U32 base{GetSrc(inst.src[2])};
    // Picks bit by bit: `insert` where the mask has a one, `base` where it has a zero. Mask 0xFF,
    // insert 0x12 and base 0xABCDEF00 give 0xABCDEF12. The insert value is not shifted, so it must
    // already sit under the mask.
    const IR::U32 result{
        ir.BitwiseOr(ir.BitwiseAnd(mask, insert), ir.BitwiseAnd(ir.BitwiseNot(mask), base))};
    SetDst(inst.dst[0], result);
}

namespace {

// Bits shift to shift + 31 of the 64-bit value high:low, shift below 32.
IR::U32 Align(IREmitter& ir, const IR::U32& high, const IR::U32& low, const IR::U32& shift) {
    // The left shift by 32 - shift is split into 1 and 31 - shift, because a shift of 0 would
    // otherwise need a shift by 32. Split, the upper part becomes 0 and the result is `low`. With
    // high 0x11223344, low 0x55667788 and shift 8, the parts 0x44000000 and 0x00556677 join to
    // 0x44556677.
    const IR::U32 upper{ir.ShiftLeftLogical(ir.ShiftLeftLogical(high, Imm(1)),
                                            IR::U32{ir.ISub(Imm(31), shift)})};
    return IR::U32{ir.BitwiseOr(ir.ShiftRightLogical(low, shift), upper)};
}

} // namespace

void Translator::V_ALIGNBIT_B32(const GcnInst& inst) {
    const IR::U32 high{GetSrc(inst.src[0])};
    const IR::U32 low{GetSrc(inst.src[1])};
    const IR::U32 shift = Masked(ir, IR::U32{GetSrc(inst.src[2])}, 31);
    SetDst(inst.dst[0], Align(ir, high, low, shift));
}

void Translator::V_ALIGNBYTE_B32(const GcnInst& inst) {
    const IR::U32 high{GetSrc(inst.src[0])};
    const IR::U32 low{GetSrc(inst.src[1])};
    // The low two bits of src2 count bytes, and times eight they give 0, 8, 16 or 24, which keeps
    // within Align's limit. A count of 5 becomes 1, a shift of 8 bits.
    const IR::U32 shift{
        ir.ShiftLeftLogical(Masked(ir, IR::U32{GetSrc(inst.src[2])}, 3), Imm(3))};
    SetDst(inst.dst[0], Align(ir, high, low, shift));
}

// The low 32 bits of a product are the same for signed and unsigned operands, so no flag is needed
// here; the high half in V_MUL_HI_U32 does differ and takes one.
void Translator::V_MUL_LO_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{ir.IMul(a, b)});
}

void Translator::V_MUL_HI_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], ir.IMulHi(a, b, is_signed));
}

void Translator::V_MUL_I32_I24(const GcnInst& inst, bool is_signed) {
    // Just the low 24 bits of each operand count, and `is_signed` decides how they widen:
    // 0x00FFFFFF is -1 when signed and 16777215 when not. Times 2, that gives 0xFFFFFFFE or
    // 0x01FFFFFE.
    const IR::U32 a = ir.BitFieldExtract(GetSrc(inst.src[0]), Imm(0), Imm(24), is_signed);
    const IR::U32 b = ir.BitFieldExtract(GetSrc(inst.src[1]), Imm(0), Imm(24), is_signed);
    SetDst(inst.dst[0], IR::U32{ir.IMul(a, b)});
}

void Translator::V_MAD_I32_I24(const GcnInst& inst, bool is_signed) {
    const IR::U32 a = ir.BitFieldExtract(GetSrc(inst.src[0]), Imm(0), Imm(24), is_signed);
    const IR::U32 b = ir.BitFieldExtract(GetSrc(inst.src[1]), Imm(0), Imm(24), is_signed);
    const IR::U32 c{GetSrc(inst.src[2])};
    // The addend keeps its full 32 bits; only the factors are cut to 24. The sum wraps modulo
    // 2^32.
    SetDst(inst.dst[0], IR::U32{ir.IAdd(ir.IMul(a, b), c)});
}

void Translator::V_ADD3_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], IR::U32{ir.IAdd(a, ir.IAdd(b, c))});
}

void Translator::V_LSHL_ADD_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    // Shift first, then add: 3, 2 and 1 give (3 << 2) + 1 = 13. V_ADD_LSHL_U32 adds first, so the
    // same operands give (3 + 2) << 1 = 10.
    SetDst(inst.dst[0], IR::U32{ir.IAdd(ir.ShiftLeftLogical(a, Masked(ir, b, 31)), c)});
}

void Translator::V_ADD_LSHL_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], IR::U32{ir.ShiftLeftLogical(ir.IAdd(a, b), Masked(ir, c, 31))});
}

void Translator::V_LSHL_OR_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], IR::U32{ir.BitwiseOr(ir.ShiftLeftLogical(a, Masked(ir, b, 31)), c)});
}

void Translator::V_AND_OR_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], IR::U32{ir.BitwiseOr(ir.BitwiseAnd(a, b), c)});
}

void Translator::V_OR3_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], IR::U32{ir.BitwiseOr(ir.BitwiseOr(a, b), c)});
}

void Translator::V_SAD_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    // True just for a zero known during translation. A register that happens to hold zero takes
    // the general path below, with the same result, since max(0, b) - min(0, b) is b.
    const auto is_zero = [](const IR::U32& value) {
        return value.IsImmediate() && value.U32() == 0;
    };
    IR::U32 difference;
    if (is_zero(a)) {
        difference = b;
    } else if (is_zero(b)) {
        difference = a;
    } else {
        // Taking the smaller from the larger avoids a borrow: 3 and 10 give 10 - 3 = 7, where 3 -
        // 10 would wrap. Both comparisons must be unsigned for this to hold.
        difference = IR::U32{ir.ISub(ir.IMax(a, b, false), ir.IMin(a, b, false))};
    }
    SetDst(inst.dst[0], IR::U32{ir.IAdd(difference, c)});
}

// The packed sums of absolute differences: fields of `width` bits of a and b
// (unsigned), their absolute differences summed; a field is skipped when
// `masked` and b's field is zero (V_MSAD_U8).
IR::U32 Translator::PackedAbsoluteDifferences(const IR::U32& a, const IR::U32& b, u32 width,
                                              bool masked) {
    IR::U32 sum{ir.Imm32(0)};
    // The loop runs during translation and emits one set of nodes per field: four for width 8, two
    // for width 16. The width must divide 32, and zero would never end the loop.
    for (u32 offset = 0; offset < 32; offset += width) {
        const IR::U32 field_a{ir.BitFieldExtract(a, ir.Imm32(offset), ir.Imm32(width))};
        const IR::U32 field_b{ir.BitFieldExtract(b, ir.Imm32(offset), ir.Imm32(width))};
        IR::U32 difference{
            ir.ISub(ir.IMax(field_a, field_b, false), ir.IMin(field_a, field_b, false))};
        // `masked` is settled during translation, but the test on b's field is emitted, as its
        // value is known only at run time. Fields of 5 in a and 0 in b add nothing when masked and
        // 5 otherwise; a zero in a's field does not skip it.
        if (masked) {
            difference = IR::U32{
                ir.Select(ir.IEqual(field_b, ir.Imm32(0)), ir.Imm32(0), difference)};
        }
        sum = IR::U32{ir.IAdd(sum, difference)};
    }
    return sum;
}

void Translator::V_SAD_U8(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    // For a = 0x01020304 and b = 0x04030201 the byte differences 3, 1, 1 and 3 sum to 8, which is
    // then added to the accumulator c.
    SetDst(inst.dst[0], IR::U32{ir.IAdd(PackedAbsoluteDifferences(a, b, 8, false), c)});
}

void Translator::V_SAD_HI_U8(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    const IR::U32 sum{PackedAbsoluteDifferences(a, b, 8, false)};
    // Only the sum is moved to the high half; c is added unshifted. Four byte differences reach at
    // most 1020, so the shift by 16 loses no bits of the sum.
    SetDst(inst.dst[0], IR::U32{ir.IAdd(ir.ShiftLeftLogical(sum, ir.Imm32(16)), c)});
}

void Translator::V_SAD_U16(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], IR::U32{ir.IAdd(PackedAbsoluteDifferences(a, b, 16, false), c)});
}

void Translator::V_MSAD_U8(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 c{GetSrc(inst.src[2])};
    SetDst(inst.dst[0], IR::U32{ir.IAdd(PackedAbsoluteDifferences(a, b, 8, true), c)});
}

// 64-bit shifts: the count is the low six bits of a 32-bit operand.

void Translator::V_LSHL_B64(const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // The 64-bit shifts need mask 63: an amount of 40 has to stay 40, while mask 31 would turn it
    // into 8.
    SetDst64(inst.dst[0], IR::U64{ir.ShiftLeftLogical(a, Masked(ir, b, 63))});
}

void Translator::V_LSHR_B64(const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst64(inst.dst[0], IR::U64{ir.ShiftRightLogical(a, Masked(ir, b, 63))});
}

void Translator::V_ASHR_I64(const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst64(inst.dst[0], IR::U64{ir.ShiftRightArithmetic(a, Masked(ir, b, 63))});
}

// 16-bit operations

void Translator::V_LSHRREV_B16(const GcnInst& inst) {
    // Halves are worked on as 32-bit values, with the amount in src0 as in the other REV handlers,
    // and masked to 15 to suit a 16-bit value.
    const IR::U32 a{GetSrc16(inst.src[0])};
    const IR::U32 b{GetSrc16(inst.src[1])};
    SetDst16(inst.dst[0], IR::U32{ir.ShiftRightLogical(b, Masked(ir, a, 15))});
}

void Translator::V_ASHRREV_I16(const GcnInst& inst) {
    // The `true` asks for sign-extended reads, so that the 32-bit arithmetic shift brings in
    // copies of bit 15: 0x8000 becomes 0xFFFF8000, and shifted by 4 its low half is 0xF800. The
    // amount is widened the same way, which the mask undoes.
    const IR::U32 a{GetSrc16<IR::U32, true>(inst.src[0])};
    const IR::U32 b{GetSrc16<IR::U32, true>(inst.src[1])};
    SetDst16<true>(inst.dst[0], IR::U32{ir.ShiftRightArithmetic(b, Masked(ir, a, 15))});
}

void Translator::V_LSHLREV_B16(const GcnInst& inst) {
    const IR::U32 a{GetSrc16(inst.src[0])};
    const IR::U32 b{GetSrc16(inst.src[1])};
    // The 32-bit result can have bits above 15: 0x8001 shifted by 1 is 0x10002. It is passed on
    // without a mask, and SetDst16 takes it from there.
    SetDst16(inst.dst[0], IR::U32{ir.ShiftLeftLogical(b, Masked(ir, a, 15))});
}

void Translator::V_ADD_F16(const GcnInst& inst) {
    // Half operands are handled as F32, so the node emitted is a 32-bit addition; going back to 16
    // bits is left to SetDst16. The F16 handlers below work alike.
    const IR::F32 a{GetSrc16<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc16<IR::F32>(inst.src[1])};
    SetDst16(inst.dst[0], IR::F32{ir.FPAdd(a, b)});
}

void Translator::V_SUB_F16(const GcnInst& inst) {
    const IR::F32 a{GetSrc16<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc16<IR::F32>(inst.src[1])};
    SetDst16(inst.dst[0], IR::F32{ir.FPSub(a, b)});
}

void Translator::V_MUL_F16(const GcnInst& inst) {
    const IR::F32 a{GetSrc16<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc16<IR::F32>(inst.src[1])};
    SetDst16(inst.dst[0], IR::F32{ir.FPMul(a, b)});
}

void Translator::V_MAX_F16(const GcnInst& inst) {
    const IR::F32 a{GetSrc16<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc16<IR::F32>(inst.src[1])};
    SetDst16(inst.dst[0], IR::F32{ir.FPMax(a, b)});
}

void Translator::V_MIN_F16(const GcnInst& inst) {
    const IR::F32 a{GetSrc16<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc16<IR::F32>(inst.src[1])};
    SetDst16(inst.dst[0], IR::F32{ir.FPMin(a, b)});
}

void Translator::V_MIN3_F16(const GcnInst& inst) {
    const IR::F32 a{GetSrc16<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc16<IR::F32>(inst.src[1])};
    const IR::F32 c{GetSrc16<IR::F32>(inst.src[2])};
    SetDst16(inst.dst[0], ir.FPMinTri(a, b, c));
}

void Translator::V_MAX3_F16(const GcnInst& inst) {
    const IR::F32 a{GetSrc16<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc16<IR::F32>(inst.src[1])};
    const IR::F32 c{GetSrc16<IR::F32>(inst.src[2])};
    SetDst16(inst.dst[0], ir.FPMaxTri(a, b, c));
}

void Translator::V_MED3_F16(const GcnInst& inst) {
    const IR::F32 a{GetSrc16<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc16<IR::F32>(inst.src[1])};
    const IR::F32 c{GetSrc16<IR::F32>(inst.src[2])};
    SetDst16(inst.dst[0], ir.FPMedTri(a, b, c));
}

// Packed operations: the low halves, then the high halves.

namespace {

// `op` runs twice during translation, once per half, and so emits its nodes twice. Both sources
// are read before the single write, so a destination that is also a source is read with its old
// value. Adding 0x00020001 and 0x00040003 gives 4 and 6, packed as 0x00060004.
template <typename T, bool is_signed, typename Op>
void PackedBinary(Translator& t, const GcnInst& inst, Op&& op) {
    const auto [a_lo, a_hi] = t.GetSrcPk<T, is_signed>(inst.src[0]);
    const auto [b_lo, b_hi] = t.GetSrcPk<T, is_signed>(inst.src[1]);
    const T lo = op(a_lo, b_lo);
    const T hi = op(a_hi, b_hi);
    t.SetDstPk<T, is_signed>(inst.dst[0], {lo, hi});
}

// The three-source counterpart, with the same order: all reads, then low, high and one joint
// write.
template <typename T, bool is_signed, typename Op>
void PackedTernary(Translator& t, const GcnInst& inst, Op&& op) {
    const auto [a_lo, a_hi] = t.GetSrcPk<T, is_signed>(inst.src[0]);
    const auto [b_lo, b_hi] = t.GetSrcPk<T, is_signed>(inst.src[1]);
    const auto [c_lo, c_hi] = t.GetSrcPk<T, is_signed>(inst.src[2]);
    const T lo = op(a_lo, b_lo, c_lo);
    const T hi = op(a_hi, b_hi, c_hi);
    t.SetDstPk<T, is_signed>(inst.dst[0], {lo, hi});
}

} // namespace

void Translator::V_PK_ADD_I16(const GcnInst& inst) {
    // The low 16 bits of a sum do not depend on signedness; the `true` affects how the halves are
    // read and written, and must be the same for both, which the template ensures.
    PackedBinary<IR::U32, true>(*this, inst, [&](const IR::U32& a, const IR::U32& b) {
        return IR::U32{ir.IAdd(a, b)};
    });
}

void Translator::V_PK_SUB_I16(const GcnInst& inst) {
    PackedBinary<IR::U32, true>(*this, inst, [&](const IR::U32& a, const IR::U32& b) {
        return IR::U32{ir.ISub(a, b)};
    });
}

void Translator::V_PK_ADD_U16(const GcnInst& inst) {
    PackedBinary<IR::U32, false>(*this, inst, [&](const IR::U32& a, const IR::U32& b) {
        return IR::U32{ir.IAdd(a, b)};
    });
}

void Translator::V_PK_SUB_U16(const GcnInst& inst) {
    PackedBinary<IR::U32, false>(*this, inst, [&](const IR::U32& a, const IR::U32& b) {
        // A difference below zero wraps in 32 bits: 1 - 2 is 0xFFFFFFFF, whose low half 0xFFFF is
        // the 16-bit answer.
        return IR::U32{ir.ISub(a, b)};
    });
}

void Translator::V_PK_MUL_LO_U16(const GcnInst& inst) {
    PackedBinary<IR::U32, false>(*this, inst, [&](const IR::U32& a, const IR::U32& b) {
        // A product can need all 32 bits: 0x100 times 0x100 is 0x10000, whose low half is 0.
        return IR::U32{ir.IMul(a, b)};
    });
}

void Translator::V_PK_MAD_U16(const GcnInst& inst) {
    PackedTernary<IR::U32, false>(
        *this, inst, [&](const IR::U32& a, const IR::U32& b, const IR::U32& c) {
            // With unsigned halves this can't overflow 32 bits: 65535 * 65535 + 65535 is
            // 4294901760.
            return IR::U32{ir.IAdd(ir.IMul(a, b), c)};
        });
}

void Translator::V_PK_MAX_U16(const GcnInst& inst) {
    PackedBinary<IR::U32, false>(*this, inst,
                                 [&](const IR::U32& a, const IR::U32& b) { return ir.UMax(a, b); });
}

void Translator::V_PK_MIN_U16(const GcnInst& inst) {
    PackedBinary<IR::U32, false>(*this, inst,
                                 [&](const IR::U32& a, const IR::U32& b) { return ir.UMin(a, b); });
}

// src1 shifted by src0; each half's amount is its low four bits, as the
// instruction reads it.
void Translator::V_PK_LSHLREV_B16(const GcnInst& inst) {
    PackedBinary<IR::U32, false>(*this, inst, [&](const IR::U32& a, const IR::U32& b) {
        return IR::U32{ir.ShiftLeftLogical(b, Masked(ir, a, 15))};
    });
}

void Translator::V_PK_LSHRREV_B16(const GcnInst& inst) {
    PackedBinary<IR::U32, false>(*this, inst, [&](const IR::U32& a, const IR::U32& b) {
        // The logical shift relies on the unsigned read: 0x8000 shifted by 4 gives 0x0800, whereas
        // a sign-extended half would leave ones in the upper bits.
        return IR::U32{ir.ShiftRightLogical(b, Masked(ir, a, 15))};
    });
}

void Translator::V_PK_ADD_F16(const GcnInst& inst) {
    PackedBinary<IR::F32, false>(*this, inst, [&](const IR::F32& a, const IR::F32& b) {
        return IR::F32{ir.FPAdd(a, b)};
    });
}

void Translator::V_PK_MUL_F16(const GcnInst& inst) {
    PackedBinary<IR::F32, false>(*this, inst, [&](const IR::F32& a, const IR::F32& b) {
        return IR::F32{ir.FPMul(a, b)};
    });
}

void Translator::V_PK_MIN_F16(const GcnInst& inst) {
    PackedBinary<IR::F32, false>(*this, inst, [&](const IR::F32& a, const IR::F32& b) {
        return IR::F32{ir.FPMin(a, b)};
    });
}

void Translator::V_PK_MAX_F16(const GcnInst& inst) {
    PackedBinary<IR::F32, false>(*this, inst, [&](const IR::F32& a, const IR::F32& b) {
        return IR::F32{ir.FPMax(a, b)};
    });
}

void Translator::V_PK_FMA_F16(const GcnInst& inst) {
    PackedTernary<IR::F32, false>(
        *this, inst, [&](const IR::F32& a, const IR::F32& b, const IR::F32& c) {
            // One fused node, unlike the separate multiply and add in MixProduct.
            return IR::F32{ir.FPFma(a, b, c)};
        });
}

// Mixed precision: each source a float or one widened half; not fused.

namespace {

// Multiply and add stay two nodes, each rounding its own result; a single FPFma could differ in
// the last bits.
IR::F32 MixProduct(Translator& t, const GcnInst& inst) {
    const IR::F32 a = t.GetSrcMix(inst.src[0]);
    const IR::F32 b = t.GetSrcMix(inst.src[1]);
    const IR::F32 c = t.GetSrcMix(inst.src[2]);
    return IR::F32{t.ir.FPAdd(t.ir.FPMul(a, b), c)};
}

// The result as a half in one half of the destination, the other half kept.
void WriteMixHalf(Translator& t, const GcnInst& inst, const IR::F32& result, u32 offset) {
    // The float is first narrowed to a half, then its bits are reinterpreted and widened to a
    // 32-bit integer so they can be inserted; 1.0 becomes 0x3C00.
    const IR::F16 half{t.ir.FPConvert(16, result)};
    const IR::U32 bits{t.ir.UConvert(32, t.ir.BitCast<IR::U16>(half))};
    // The destination is read as a source because the insert needs its old bits. With old
    // 0xAAAABBBB and bits 0x3C00, offset 0 gives 0xAAAA3C00 and offset 16 gives 0x3C00BBBB.
    const IR::U32 old{t.GetSrc(inst.dst[0])};
    t.SetDst(inst.dst[0], IR::U32{t.ir.BitFieldInsert(old, bits, Imm(offset), Imm(16))});
}

} // namespace

void Translator::V_MAD_MIX_F32(const GcnInst& inst) {
    // Stores the full 32-bit float, so nothing of the old destination is kept and no narrowing
    // takes place.
    SetDst(inst.dst[0], MixProduct(*this, inst));
}

void Translator::V_MAD_MIXLO_F16(const GcnInst& inst) {
    // MixProduct is evaluated as an argument, so the sources are read before WriteMixHalf changes
    // the destination, even when it is one of them.
    WriteMixHalf(*this, inst, MixProduct(*this, inst), 0);
}

void Translator::V_MAD_MIXHI_F16(const GcnInst& inst) {
    WriteMixHalf(*this, inst, MixProduct(*this, inst), 16);
}

} // namespace Shader::Gcn
