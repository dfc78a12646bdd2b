/*
 * Translates scalar integer and mask instructions into IR operations. EmitScalarAlu sends the
 * compare and immediate encodings to their own switches and picks a handler for the rest by
 * opcode; an opcode without a handler is logged. A handler reads its sources, computes a result,
 * stores it through SetDst or SetDst64 and, where the instruction defines one, sets SCC. SCC and
 * EXEC are the state that instructions share: add-with-carry, selects and conditional moves read
 * the SCC an earlier instruction left, so a handler that leaves SCC alone does so as part of its
 * result.
 */
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

// The scalar ALU: SOP2, SOP1, SOPC and SOPK. Every IR value is one lane's
// value: SCC and EXEC are that lane's booleans. A 64-bit result written to
// EXEC gives each lane its own bit (InverseBallot); the SCC of a 64-bit
// result is the whole value compared with zero, the same in every lane.

namespace Shader::Gcn {

namespace {

using IR::IREmitter;

IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}

// The SOPK immediate, sign-extended to 32 bits.
IR::U32 SignedImm16(const GcnInst& inst) {
    return IREmitter::Imm32(static_cast<s32>(inst.control.sopk.simm));
}

// The SOPK immediate of the unsigned compares, zero-extended.
IR::U32 UnsignedImm16(const GcnInst& inst) {
    return IREmitter::Imm32(static_cast<u32>(inst.control.sopk.simm) & 0xFFFFu);
}

// The sign bit of a word, as a word (logical shift by 31).
IR::U32 SignOf(IREmitter& ir, const IR::U32& value) {
    return IR::U32{ir.ShiftRightLogical(value, Imm(31))};
}

// Signed overflow of r = a + b: the operands agree in sign and the result does not.
IR::U1 AddOverflows(IREmitter& ir, const IR::U32& a, const IR::U32& b, const IR::U32& r) {
    const IR::U32 sign_a = SignOf(ir, a);
    const IR::U32 sign_b = SignOf(ir, b);
    const IR::U32 sign_r = SignOf(ir, r);
    return ir.LogicalAnd(ir.IEqual(sign_a, sign_b), ir.INotEqual(sign_a, sign_r));
}

// A range test: it holds only while the six unsigned SOPK compares stay adjacent in Opcode, from
// S_CMPK_EQ_U32 to S_CMPK_LE_U32.
bool IsUnsignedCompareK(Opcode opcode) {
    return opcode >= Opcode::S_CMPK_EQ_U32 && opcode <= Opcode::S_CMPK_LE_U32;
}

IR::U1 NotZero(IREmitter& ir, const IR::U32& value) {
    return ir.INotEqual(value, Imm(0));
}

// A 64-bit value not zero as a whole, one answer for the wave (a lane mask's
// bits of other lanes count too), not the lane's bit: the SCC of every 64-bit
// result, and the searches' test for a value with no bit to find.
IR::U1 WholeNotZero(IREmitter& ir, const IR::U64& value) {
    return ir.INotEqual(value, IREmitter::Imm64(u64{0}));
}

} // namespace

void Translator::EmitScalarAlu(const GcnInst& inst) {
    switch (inst.encoding) {
    // SOPK and SOPC have switches of their own; SOP1 and SOP2 share the one below.
    case InstEncoding::SOPK:
        return EmitSOPK(inst);
    case InstEncoding::SOPC:
        return EmitSOPC(inst);
    default:
        break;
    }
    switch (inst.opcode) {
    case Opcode::S_ADD_U32:
        return S_ADD_U32(inst);
    case Opcode::S_SUB_U32:
        return S_SUB_U32(inst);
    case Opcode::S_ADD_I32:
        return S_ADD_I32(inst);
    case Opcode::S_SUB_I32:
        return S_SUB_I32(inst);
    case Opcode::S_ADDC_U32:
        return S_ADDC_U32(inst);
    case Opcode::S_SUBB_U32:
        return S_SUBB_U32(inst);
    // A handler often serves several opcodes and takes the variant as arguments. S_MIN_U32 and
    // S_MAX_U32 do the signed forms as well, with true as the first argument.
    case Opcode::S_MIN_I32:
        return S_MIN_U32(true, inst);
    case Opcode::S_MIN_U32:
        return S_MIN_U32(false, inst);
    case Opcode::S_MAX_I32:
        return S_MAX_U32(true, inst);
    case Opcode::S_MAX_U32:
        return S_MAX_U32(false, inst);
    case Opcode::S_CSELECT_B32:
        return S_CSELECT_B32(inst);
    case Opcode::S_CSELECT_B64:
        return S_CSELECT_B64(inst);
    // NegateMode selects the member of a logic family: None is the plain operation, Src1
    // complements the second operand (ANDN2, ORN2), and Result complements the outcome (NAND, NOR,
    // XNOR).
    case Opcode::S_AND_B32:
        return S_AND_B32(NegateMode::None, inst);
    case Opcode::S_ANDN2_B32:
        return S_AND_B32(NegateMode::Src1, inst);
    case Opcode::S_NAND_B32:
        return S_AND_B32(NegateMode::Result, inst);
    case Opcode::S_AND_B64:
        return S_AND_B64(NegateMode::None, inst);
    case Opcode::S_ANDN2_B64:
        return S_AND_B64(NegateMode::Src1, inst);
    case Opcode::S_NAND_B64:
        return S_AND_B64(NegateMode::Result, inst);
    case Opcode::S_OR_B32:
        return S_OR_B32(inst);
    case Opcode::S_XOR_B32:
        return S_XOR_B32(inst);
    case Opcode::S_ORN2_B32:
        return S_LOGIC_B32(NegateMode::Src1, false, inst);
    case Opcode::S_NOR_B32:
        return S_LOGIC_B32(NegateMode::Result, false, inst);
    case Opcode::S_XNOR_B32:
        return S_LOGIC_B32(NegateMode::Result, true, inst);
    case Opcode::S_OR_B64:
        return S_OR_B64(NegateMode::None, false, inst);
    case Opcode::S_XOR_B64:
        return S_OR_B64(NegateMode::None, true, inst);
    case Opcode::S_ORN2_B64:
        return S_OR_B64(NegateMode::Src1, false, inst);
    case Opcode::S_NOR_B64:
        return S_OR_B64(NegateMode::Result, false, inst);
    case Opcode::S_XNOR_B64:
        return S_OR_B64(NegateMode::Result, true, inst);
    case Opcode::S_LSHL_B32:
        return S_LSHL_B32(inst);
    case Opcode::S_LSHL_B64:
        return S_LSHL_B64(inst);
    case Opcode::S_LSHR_B32:
        return S_LSHR_B32(inst);
    case Opcode::S_LSHR_B64:
        return S_LSHR_B64(inst);
    case Opcode::S_ASHR_I32:
        return S_ASHR_I32(inst);
    case Opcode::S_ASHR_I64:
        return S_ASHR_I64(inst);
    case Opcode::S_BFM_B32:
        return S_BFM_B32(inst);
    case Opcode::S_BFM_B64:
        return S_BFM_B64(inst);
    case Opcode::S_MUL_I32:
        return S_MUL_I32(inst);
    case Opcode::S_ABSDIFF_I32:
        return S_ABSDIFF_I32(inst);
    case Opcode::S_BFE_U32:
        return S_BFE(inst, false);
    case Opcode::S_BFE_I32:
        return S_BFE(inst, true);
    case Opcode::S_BFE_U64:
        return S_BFE_64(inst, false);
    case Opcode::S_BFE_I64:
        return S_BFE_64(inst, true);
    case Opcode::S_CMOV_B32:
        return S_CMOV_B32(inst);
    case Opcode::S_CMOV_B64:
        return S_CMOV_B64(inst);
    case Opcode::S_WQM_B32:
        return S_WQM_B32(inst);
    case Opcode::S_BREV_B64:
        return S_BREV_B64(inst);
    case Opcode::S_BCNT0_I32_B32:
        return S_BCNT0_I32_B32(inst);
    case Opcode::S_BCNT0_I32_B64:
        return S_BCNT0_I32_B64(inst);
    case Opcode::S_FF0_I32_B32:
        return S_FF0_I32_B32(inst);
    case Opcode::S_FF0_I32_B64:
        return S_FF0_I32_B64(inst);
    case Opcode::S_FLBIT_I32:
        return S_FLBIT_I32(inst);
    case Opcode::S_FLBIT_I32_I64:
        return S_FLBIT_I32_I64(inst);
    case Opcode::S_SEXT_I32_I8:
        return S_SEXT_I32(8, inst);
    case Opcode::S_SEXT_I32_I16:
        return S_SEXT_I32(16, inst);
    case Opcode::S_QUADMASK_B32:
        return S_QUADMASK_B32(inst);
    case Opcode::S_QUADMASK_B64:
        return S_QUADMASK_B64(inst);
    case Opcode::S_MOVRELS_B32:
        return S_MOVRELS(1, inst);
    case Opcode::S_MOVRELS_B64:
        return S_MOVRELS(2, inst);
    case Opcode::S_MOVRELD_B32:
        return S_MOVRELD(1, inst);
    case Opcode::S_MOVRELD_B64:
        return S_MOVRELD(2, inst);
    case Opcode::S_MOV_B32:
        return S_MOV(inst);
    case Opcode::S_MOV_B64:
        return S_MOV_B64(inst);
    case Opcode::S_NOT_B32:
        return S_NOT_B32(inst);
    case Opcode::S_NOT_B64:
        return S_NOT_B64(inst);
    case Opcode::S_BREV_B32:
        return S_BREV_B32(inst);
    case Opcode::S_BCNT1_I32_B32:
        return S_BCNT1_I32_B32(inst);
    case Opcode::S_BCNT1_I32_B64:
        return S_BCNT1_I32_B64(inst);
    case Opcode::S_FF1_I32_B32:
        return S_FF1_I32_B32(inst);
    case Opcode::S_FF1_I32_B64:
        return S_FF1_I32_B64(inst);
    case Opcode::S_FLBIT_I32_B32:
        return S_FLBIT_I32_B32(inst);
    case Opcode::S_FLBIT_I32_B64:
        return S_FLBIT_I32_B64(inst);
    case Opcode::S_ABS_I32:
        return S_ABS_I32(inst);
    case Opcode::S_WQM_B64:
        // Whole quad mode does not exist per lane: the destination keeps its value.
        return;
    case Opcode::S_BITSET0_B32:
        return S_BITSET_B32(inst, 0);
    case Opcode::S_BITSET1_B32:
        return S_BITSET_B32(inst, 1);
    case Opcode::S_BITSET0_B64:
        return S_BITSET_B64(inst, 0);
    case Opcode::S_BITSET1_B64:
        return S_BITSET_B64(inst, 1);
    // The save-and-replace instructions are split over two handlers with the same order of steps:
    // S_SAVEEXEC_B64 takes AND and ORN2, and S_SAVEEXEC takes the other six.
    case Opcode::S_AND_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::None, false, inst);
    case Opcode::S_OR_SAVEEXEC_B64:
        return S_SAVEEXEC(SaveExecOp::Or, NegateMode::None, inst);
    case Opcode::S_XOR_SAVEEXEC_B64:
        return S_SAVEEXEC(SaveExecOp::Xor, NegateMode::None, inst);
    case Opcode::S_ANDN2_SAVEEXEC_B64:
        return S_SAVEEXEC(SaveExecOp::And, NegateMode::Src1, inst);
    case Opcode::S_ORN2_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Src1, true, inst);
    case Opcode::S_NAND_SAVEEXEC_B64:
        return S_SAVEEXEC(SaveExecOp::And, NegateMode::Result, inst);
    case Opcode::S_NOR_SAVEEXEC_B64:
        return S_SAVEEXEC(SaveExecOp::Or, NegateMode::Result, inst);
    case Opcode::S_XNOR_SAVEEXEC_B64:
        return S_SAVEEXEC(SaveExecOp::Xor, NegateMode::Result, inst);
    default:
        return LogMissingOpcode(inst);
    }
}

void Translator::EmitSOPC(const GcnInst& inst) {
    switch (inst.opcode) {
    // Equality does not depend on the sign, so both kinds share one call. The ordered compares
    // below must pass it: 0xFFFFFFFF is less than 0 as signed and greater as unsigned.
    case Opcode::S_CMP_EQ_I32:
    case Opcode::S_CMP_EQ_U32:
        return S_CMP(ConditionOp::EQ, false, inst);
    case Opcode::S_CMP_LG_I32:
    case Opcode::S_CMP_LG_U32:
        return S_CMP(ConditionOp::LG, false, inst);
    case Opcode::S_CMP_GT_I32:
        return S_CMP(ConditionOp::GT, true, inst);
    case Opcode::S_CMP_GE_I32:
        return S_CMP(ConditionOp::GE, true, inst);
    case Opcode::S_CMP_LT_I32:
        return S_CMP(ConditionOp::LT, true, inst);
    case Opcode::S_CMP_LE_I32:
        return S_CMP(ConditionOp::LE, true, inst);
    case Opcode::S_CMP_GT_U32:
        return S_CMP(ConditionOp::GT, false, inst);
    case Opcode::S_CMP_GE_U32:
        return S_CMP(ConditionOp::GE, false, inst);
    case Opcode::S_CMP_LT_U32:
        return S_CMP(ConditionOp::LT, false, inst);
    case Opcode::S_CMP_LE_U32:
        return S_CMP(ConditionOp::LE, false, inst);
    // The first argument is the bit value that sets SCC, the second the width of the tested
    // operand.
    case Opcode::S_BITCMP0_B32:
        return S_BITCMP(false, 32, inst);
    case Opcode::S_BITCMP1_B32:
        return S_BITCMP(true, 32, inst);
    case Opcode::S_BITCMP0_B64:
        return S_BITCMP(false, 64, inst);
    case Opcode::S_BITCMP1_B64:
        return S_BITCMP(true, 64, inst);
    default:
        return LogMissingOpcode(inst);
    }
}

void Translator::EmitSOPK(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_MOVK_I32:
        return S_MOVK(inst, false);
    case Opcode::S_CMOVK_I32:
        return S_MOVK(inst, true);
    // Both kinds share the comparison but not the immediate: S_CMPK looks at the opcode again to
    // choose between sign and zero extension.
    case Opcode::S_CMPK_EQ_I32:
    case Opcode::S_CMPK_EQ_U32:
        return S_CMPK(ConditionOp::EQ, false, inst);
    case Opcode::S_CMPK_LG_I32:
    case Opcode::S_CMPK_LG_U32:
        return S_CMPK(ConditionOp::LG, false, inst);
    case Opcode::S_CMPK_GT_I32:
        return S_CMPK(ConditionOp::GT, true, inst);
    case Opcode::S_CMPK_GE_I32:
        return S_CMPK(ConditionOp::GE, true, inst);
    case Opcode::S_CMPK_LT_I32:
        return S_CMPK(ConditionOp::LT, true, inst);
    case Opcode::S_CMPK_LE_I32:
        return S_CMPK(ConditionOp::LE, true, inst);
    case Opcode::S_CMPK_GT_U32:
        return S_CMPK(ConditionOp::GT, false, inst);
    case Opcode::S_CMPK_GE_U32:
        return S_CMPK(ConditionOp::GE, false, inst);
    case Opcode::S_CMPK_LT_U32:
        return S_CMPK(ConditionOp::LT, false, inst);
    case Opcode::S_CMPK_LE_U32:
        return S_CMPK(ConditionOp::LE, false, inst);
    case Opcode::S_ADDK_I32:
        return S_ADDK_I32(inst);
    case Opcode::S_MULK_I32:
        return S_MULK_I32(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// Turns a condition into an IR boolean for S_CMP and S_CMPK. F and TRU give constants without
// looking at the operands; is_signed matters only to the four ordered conditions. A condition
// outside the list fails the shader.
IR::U1 Translator::CompareIntegers(ConditionOp cond, const IR::U32U64& a, const IR::U32U64& b,
                                   bool is_signed) {
    switch (cond) {
    case ConditionOp::F:
        return IREmitter::Imm1(false);
    case ConditionOp::EQ:
        return ir.IEqual(a, b);
    case ConditionOp::LG:
        return ir.INotEqual(a, b);
    case ConditionOp::GT:
        return ir.IGreaterThan(a, b, is_signed);
    case ConditionOp::GE:
        return ir.IGreaterThanEqual(a, b, is_signed);
    case ConditionOp::LT:
        return ir.ILessThan(a, b, is_signed);
    case ConditionOp::LE:
        return ir.ILessThanEqual(a, b, is_signed);
    case ConditionOp::TRU:
        return IREmitter::Imm1(true);
    default:
        throw UntranslatableShader("Unknown integer comparison {}", static_cast<u32>(cond));
    }
}

IR::U32 Translator::FieldExtract(const IR::U32& base, const IR::U32& offset, const IR::U32& width,
                                 bool is_signed) {
    // The IR's extract (SPIR-V's) is defined only for a field inside the word.
    if (offset.IsImmediate() && width.IsImmediate()) {
        // With both numbers known, a zero width is answered at once and a field that fits inside
        // the word uses the IR's extract. Offset 28 with width 8 does not fit and falls through to
        // the shifts.
        if (width.U32() == 0) {
            return Imm(0);
        }
        if (offset.U32() < 32 && width.U32() <= 32 - offset.U32()) {
            return ir.BitFieldExtract(base, offset, width, is_signed);
        }
    }
    // The offset must be below 32, which S_BFE ensures by masking. The signed form shifts
    // arithmetically, so a field running past bit 31 is filled with the sign: 0x80000000 at offset
    // 28 and width 8 gives 0xFFFFFFF8 signed and 8 unsigned.
    const IR::U32 shifted{is_signed ? ir.ShiftRightArithmetic(base, offset)
                                    : ir.ShiftRightLogical(base, offset)};
    // The field's top bit goes to bit 31 and back, which clears (or copies the
    // sign into) the bits above it: a move by 32 - width, none from 32 on.
    const IR::U32 kept = ir.IMin(width, Imm(32), false);
    // Width 8 gives a move of 24, width 32 a move of 0. Width 0 would give 32, a count a 32-bit
    // shift does not define, so it is held at 31 and the select at the end replaces the result by
    // 0.
    const IR::U32 move = ir.IMin(IR::U32{ir.ISub(Imm(32), kept)}, Imm(31), false);
    const IR::U32 up{ir.ShiftLeftLogical(shifted, move)};
    const IR::U32 field{is_signed ? ir.ShiftRightArithmetic(up, move)
                                  : ir.ShiftRightLogical(up, move)};
    return IR::U32{ir.Select(ir.IEqual(kept, Imm(0)), Imm(0), field)};
}

// SOP2

void Translator::S_ADD_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // The sum wraps, and it is below an operand exactly when a carry left bit 31: 0xFFFFFFFF + 2
    // gives 1, which is less than a, so SCC is set.
    const IR::U32 result{ir.IAdd(a, b)};
    SetDst(inst.dst[0], result);
    ir.SetScc(ir.ILessThan(result, a, false));
}

void Translator::S_SUB_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{ir.ISub(a, b)});
    // SCC is the borrow, taken from the operands and not from the wrapped difference: 3 - 5 stores
    // 0xFFFFFFFE and sets it.
    ir.SetScc(ir.IGreaterThan(b, a, false));
}

void Translator::S_ADD_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 result{ir.IAdd(a, b)};
    SetDst(inst.dst[0], result);
    // Here SCC means signed overflow, not carry. 0x7FFFFFFF + 1 sets it, as two positive values
    // give a negative one; 0xFFFFFFFF + 1 does not, though it carries.
    ir.SetScc(AddOverflows(ir, a, b, result));
}

void Translator::S_SUB_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 result{ir.ISub(a, b)};
    SetDst(inst.dst[0], result);
    // Overflow: the operands differ in sign and the result's sign is not a's.
    const IR::U32 sign_a = SignOf(ir, a);
    const IR::U32 sign_b = SignOf(ir, b);
    const IR::U32 sign_r = SignOf(ir, result);
    ir.SetScc(ir.LogicalAnd(ir.INotEqual(sign_a, sign_b), ir.INotEqual(sign_a, sign_r)));
}

void Translator::S_ADDC_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // The carry of the previous step is read from SCC before this instruction replaces it, which
    // is what lets a low-word add and this one form a 64-bit add.
    const IR::U32 carry_in{ir.Select(ir.GetScc(), Imm(1), Imm(0))};
    const IR::U32 sum{ir.IAdd(a, b)};
    const IR::U32 result{ir.IAdd(sum, carry_in)};
    // Either addition may wrap, so both are tested. For a = 0xFFFFFFFF, b = 0 and a carry in, the
    // first sum does not wrap, but adding the carry gives 0, below that sum, and SCC is set.
    const IR::U1 carry =
        ir.LogicalOr(ir.ILessThan(sum, a, false), ir.ILessThan(result, sum, false));
    SetDst(inst.dst[0], result);
    ir.SetScc(carry);
}

void Translator::S_SUBB_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 borrow_in{ir.Select(ir.GetScc(), Imm(1), Imm(0))};
    const IR::U32 difference{ir.ISub(a, b)};
    const IR::U32 result{ir.ISub(difference, borrow_in)};
    SetDst(inst.dst[0], result);
    // A borrow arises from a - b or from taking the incoming borrow off the difference. With a = b
    // = 5 and a borrow in, the difference is 0, the result 0xFFFFFFFF, and the second test sets
    // SCC.
    ir.SetScc(ir.LogicalOr(ir.IGreaterThan(b, a, false),
                           ir.IGreaterThan(borrow_in, difference, false)));
}

void Translator::S_MIN_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 result = ir.IMin(a, b, is_signed);
    SetDst(inst.dst[0], result);
    // Set when src0 is chosen: strictly the smaller, so equal operands clear it.
    ir.SetScc(ir.ILessThan(a, b, is_signed));
}

void Translator::S_MAX_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 result = ir.IMax(a, b, is_signed);
    SetDst(inst.dst[0], result);
    // The counterpart of the minimum: SCC tells that src0 was strictly the larger.
    ir.SetScc(ir.IGreaterThan(a, b, is_signed));
}

void Translator::S_CSELECT_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // SCC chooses the operand and is itself left as it was, so several selects can follow one
    // compare.
    SetDst(inst.dst[0], IR::U32{ir.Select(ir.GetScc(), a, b)});
}

void Translator::S_CSELECT_B64(const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U64 b{GetSrc64(inst.src[1])};
    SetDst64(inst.dst[0], IR::U64{ir.Select(ir.GetScc(), a, b)});
}

void Translator::S_AND_B32(NegateMode negate, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    IR::U32 b{GetSrc(inst.src[1])};
    // Src1 complements the operand before the AND, Result the outcome after it. With a = 0b1100
    // and b = 0b1010 the low four bits are 0b0100 for ANDN2 and 0b0111 for NAND.
    if (negate == NegateMode::Src1) {
        b = IR::U32{ir.BitwiseNot(b)};
    }
    IR::U32 result{ir.BitwiseAnd(a, b)};
    if (negate == NegateMode::Result) {
        result = IR::U32{ir.BitwiseNot(result)};
    }
    SetDst(inst.dst[0], result);
    // Taken from the final value, after any negation: a NAND whose AND is zero stores all ones and
    // sets SCC.
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_AND_B64(NegateMode negate, const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    IR::U64 b{GetSrc64(inst.src[1])};
    if (negate == NegateMode::Src1) {
        b = IR::U64{ir.BitwiseNot(b)};
    }
    IR::U64 result{ir.BitwiseAnd(a, b)};
    if (negate == NegateMode::Result) {
        result = IR::U64{ir.BitwiseNot(result)};
    }
    // The test covers all 64 bits, so for a lane mask every lane gets the same SCC, even one whose
    // own bit is clear. A branch on it then asks whether some lane is left.
    ir.SetScc(WholeNotZero(ir, result));
    SetDst64(inst.dst[0], result);
}

void Translator::S_OR_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 result{ir.BitwiseOr(a, b)};
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_XOR_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 result{ir.BitwiseXor(a, b)};
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    IR::U64 b{GetSrc64(inst.src[1])};
    if (negate == NegateMode::Src1) {
        b = IR::U64{ir.BitwiseNot(b)};
    }
    // One body for the five 64-bit OR and XOR forms. XNOR is the complement of the XOR, so equal
    // operands store all ones and set SCC.
    IR::U64 result{is_xor ? ir.BitwiseXor(a, b) : ir.BitwiseOr(a, b)};
    if (negate == NegateMode::Result) {
        result = IR::U64{ir.BitwiseNot(result)};
    }
    ir.SetScc(WholeNotZero(ir, result));
    SetDst64(inst.dst[0], result);
}

void Translator::S_LSHL_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // The count is cut to five bits because an IR shift by 32 or more would have no defined
    // result. A count of 33 therefore shifts by 1.
    const IR::U32 result{ir.ShiftLeftLogical(a, IR::U32{ir.BitwiseAnd(b, Imm(31))})};
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_LSHR_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 result{ir.ShiftRightLogical(a, IR::U32{ir.BitwiseAnd(b, Imm(31))})};
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_ASHR_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // The sign bit fills the vacated places: 0x80000000 shifted by 4 gives 0xF8000000, where the
    // logical shift gives 0x08000000. A negative value thus never reaches zero and always sets
    // SCC.
    const IR::U32 result{ir.ShiftRightArithmetic(a, IR::U32{ir.BitwiseAnd(b, Imm(31))})};
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

// The 64-bit shifts take their count from the low six bits of a 32-bit
// operand: the shift's count is a 32-bit value in the IR.

void Translator::S_LSHL_B64(const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U64 result{ir.ShiftLeftLogical(a, IR::U32{ir.BitwiseAnd(b, Imm(63))})};
    SetDst64(inst.dst[0], result);
    ir.SetScc(WholeNotZero(ir, result));
}

void Translator::S_ASHR_I64(const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // Copies bit 63 downwards, unlike S_LSHR_B64, which brings in zeros.
    const IR::U64 result{ir.ShiftRightArithmetic(a, IR::U32{ir.BitwiseAnd(b, Imm(63))})};
    SetDst64(inst.dst[0], result);
    ir.SetScc(WholeNotZero(ir, result));
}

void Translator::S_BFM_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // Width and offset each use five bits, so width 32 counts as 0 and gives an empty mask. Width
    // 4 at offset 8 gives (16 - 1) << 8, which is 0xF00. SCC stays untouched.
    const IR::U32 width{ir.BitwiseAnd(a, Imm(31))};
    const IR::U32 offset{ir.BitwiseAnd(b, Imm(31))};
    const IR::U32 mask{ir.ISub(ir.ShiftLeftLogical(Imm(1), width), Imm(1))};
    SetDst(inst.dst[0], IR::U32{ir.ShiftLeftLogical(mask, offset)});
}

void Translator::S_MUL_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // Keeps the low 32 bits of the product, which are the same for signed and unsigned operands,
    // and leaves SCC alone.
    SetDst(inst.dst[0], IR::U32{ir.IMul(a, b)});
}

void Translator::S_BFE(const GcnInst& inst, bool is_signed) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // The second operand packs both numbers: the offset in bits 0 to 4 and the width in bits 16 to
    // 22. 0x00080004 asks for 8 bits from bit 4. The width can reach 127 and may pass the end of
    // the word, which FieldExtract handles.
    const IR::U32 offset{ir.BitwiseAnd(b, Imm(31))};
    const IR::U32 width = ir.BitFieldExtract(b, Imm(16), Imm(7));
    const IR::U32 result = FieldExtract(a, offset, width, is_signed);
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_ABSDIFF_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // The subtraction wraps at 32 bits and its absolute value is taken afterwards: 3 and 10 give
    // -7, then 7. SCC is clear only for equal operands.
    const IR::U32 result = ir.IAbs(IR::U32{ir.ISub(a, b)});
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

// SOP1

void Translator::S_MOV(const GcnInst& inst) {
    SetDst(inst.dst[0], GetSrc(inst.src[0]));
}

void Translator::S_MOV_B64(const GcnInst& inst) {
    // Goes through the 64-bit accessors rather than two word moves, so a lane mask is carried over
    // as one value. SCC is not changed.
    SetDst64(inst.dst[0], GetSrc64(inst.src[0]));
}

void Translator::S_NOT_B32(const GcnInst& inst) {
    const IR::U32 result{ir.BitwiseNot(GetSrc(inst.src[0]))};
    SetDst(inst.dst[0], result);
    // Clear only when the source had every bit set.
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_NOT_B64(const GcnInst& inst) {
    const IR::U64 result{ir.BitwiseNot(GetSrc64(inst.src[0]))};
    ir.SetScc(WholeNotZero(ir, result));
    SetDst64(inst.dst[0], result);
}

void Translator::S_BREV_B32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir.BitReverse(GetSrc(inst.src[0])));
}

void Translator::S_BCNT1_I32_B32(const GcnInst& inst) {
    const IR::U32 result = ir.BitCount(GetSrc(inst.src[0]));
    SetDst(inst.dst[0], result);
    // A count is zero only for a zero source, so SCC also says whether the source had a bit set.
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_BCNT1_I32_B64(const GcnInst& inst) {
    const IR::U32 result = ir.BitCount(GetSrc64(inst.src[0]));
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_FF1_I32_B32(const GcnInst& inst) {
    // The lowest set bit's index, or -1 for zero, comes straight from the IR search, so unlike the
    // 64-bit form this one needs no select. SCC is not changed.
    SetDst(inst.dst[0], ir.FindILsb(GetSrc(inst.src[0])));
}

void Translator::S_FF1_I32_B64(const GcnInst& inst) {
    // The lowest set bit of all 64, -1 for none: a plain bit search, not a
    // ballot's, which sees only the bits of the device subgroup's lanes.
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U1 any = WholeNotZero(ir, a);
    SetDst(inst.dst[0], IR::U32{ir.Select(any, ir.FindILsb(a), Imm(0xFFFFFFFFu))});
}

void Translator::S_FLBIT_I32_B32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    // Counts positions from the top: for 0x00010000 the highest set bit is 16 and the result 15. A
    // zero source finds -1 and would give 32, so the select puts -1 in its place.
    const IR::U32 from_top{ir.ISub(Imm(31), ir.FindUMsb(a))};
    SetDst(inst.dst[0], IR::U32{ir.Select(NotZero(ir, a), from_top, Imm(0xFFFFFFFFu))});
}

void Translator::S_FLBIT_I32_B64(const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    // As in the 32-bit form, but counted from bit 63: a source of 1 gives 63, and zero is again
    // replaced by -1.
    const IR::U32 from_top{ir.ISub(Imm(63), ir.FindUMsb(a))};
    const IR::U1 any = WholeNotZero(ir, a);
    SetDst(inst.dst[0], IR::U32{ir.Select(any, from_top, Imm(0xFFFFFFFFu))});
}

void Translator::S_BITSET_B32(const GcnInst& inst, u32 bit_value) {
    // The destination is an operand too, since the other 31 bits must survive. Only the low five
    // bits of the source choose the position, so 35 addresses bit 3.
    const IR::U32 old{GetSrc(inst.dst[0])};
    const IR::U32 offset = ir.BitFieldExtract(GetSrc(inst.src[0]), Imm(0), Imm(5));
    SetDst(inst.dst[0], IR::U32{ir.BitFieldInsert(old, Imm(bit_value), offset, Imm(1))});
}

void Translator::S_BITSET_B64(const GcnInst& inst, u32 bit_value) {
    // Reads the whole pair, replaces one bit and writes the pair back; the position uses six bits.
    // Neither width of this instruction changes SCC.
    const IR::U64 old{GetSrc64(inst.dst[0])};
    const IR::U32 offset{ir.BitwiseAnd(GetSrc(inst.src[0]), Imm(63))};
    SetDst64(inst.dst[0], IR::U64{ir.BitFieldInsert(old, IREmitter::Imm64(u64{bit_value}),
                                                    offset, Imm(1))});
}

void Translator::S_SAVEEXEC_B64(NegateMode negate, bool use_or, const GcnInst& inst) {
    // Ballot gathers the lanes' EXEC booleans into one 64-bit mask, so the logic works on the
    // wave's mask; InverseBallot below hands each lane its own bit again.
    IR::U64 exec = ir.Ballot(ir.GetExec());
    // Read before the destination is written, so an instruction that names the same register pair
    // for both still uses the old source.
    const IR::U64 src{GetSrc64(inst.src[0])};
    // The old mask is saved before the new one is formed.
    SetDst64(inst.dst[0], exec);
    // Src1 complements the saved EXEC here, not the instruction's source. The destination already
    // holds the mask in its plain form.
    if (negate == NegateMode::Src1) {
        exec = IR::U64{ir.BitwiseNot(exec)};
    }
    IR::U64 result{use_or ? ir.BitwiseOr(exec, src) : ir.BitwiseAnd(exec, src)};
    if (negate == NegateMode::Result) {
        result = IR::U64{ir.BitwiseNot(result)};
    }
    // For AND with EXEC 0b1100 and source 0b0110, the destination receives 0b1100, EXEC becomes
    // 0b0100 and SCC is set. A result of 0 clears SCC, so code can jump over a block that no lane
    // would run.
    ir.SetExec(ir.InverseBallot(result));
    ir.SetScc(WholeNotZero(ir, result));
}

void Translator::S_ABS_I32(const GcnInst& inst) {
    const IR::U32 result = ir.IAbs(GetSrc(inst.src[0]));
    SetDst(inst.dst[0], result);
    // The absolute value is zero only for a zero source.
    ir.SetScc(NotZero(ir, result));
}

// SOPC

void Translator::S_CMP(ConditionOp cond, bool is_signed, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    ir.SetScc(CompareIntegers(cond, a, b, is_signed));
}

void Translator::S_BITCMP(bool compare_mode, u32 bits, const GcnInst& inst) {
    // The width is a power of two, so bits - 1 serves as the mask for the position: 31 or 63.
    // Position 33 tests bit 1 of a word but bit 33 of a pair.
    const IR::U32 position{ir.BitwiseAnd(GetSrc(inst.src[1]), Imm(bits - 1))};
    if (bits == 32) {
        const IR::U32 a{GetSrc(inst.src[0])};
        const IR::U32 bit{ir.BitwiseAnd(ir.ShiftRightLogical(a, position), Imm(1))};
        // SCC is set when the bit equals the wanted value, so the BITCMP0 forms set it for a clear
        // bit.
        ir.SetScc(ir.IEqual(bit, Imm(compare_mode ? 1u : 0u)));
        return;
    }
    // The IR has no 64-to-32-bit conversion: the bit is compared as a 64-bit value.
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U64 bit{ir.BitwiseAnd(ir.ShiftRightLogical(a, position), IREmitter::Imm64(u64{1}))};
    ir.SetScc(ir.IEqual(bit, IREmitter::Imm64(u64{compare_mode ? 1u : 0u})));
}

// SOPK: the register is the destination field, a source as well for the
// compares and the accumulating forms.

void Translator::S_MOVK(const GcnInst& inst, bool is_conditional) {
    const IR::U32 simm = SignedImm16(inst);
    if (!is_conditional) {
        SetDst(inst.dst[0], simm);
        return;
    }
    // The old value is read and written back when SCC is clear. Each lane has its own SCC in the
    // IR, so the move is a select and not a skipped write.
    const IR::U32 old{GetSrc(inst.dst[0])};
    SetDst(inst.dst[0], IR::U32{ir.Select(ir.GetScc(), simm, old)});
}

void Translator::S_CMPK(ConditionOp cond, bool is_signed, const GcnInst& inst) {
    // The unsigned forms (the EQ and LG forms of either kind compare the same
    // way) take the immediate as an unsigned 16-bit value.
    const IR::U32 a{GetSrc(inst.dst[0])};
    // The extension decides the outcome for immediates with bit 15 set: 0xFFFF compares as
    // 0xFFFFFFFF in the signed forms and as 0x0000FFFF in the unsigned ones.
    const IR::U32 b = IsUnsignedCompareK(inst.opcode) ? UnsignedImm16(inst) : SignedImm16(inst);
    ir.SetScc(CompareIntegers(cond, a, b, is_signed));
}

void Translator::S_ADDK_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.dst[0])};
    // The immediate is signed, so 0xFFFF adds -1. It goes into the overflow test in its extended
    // form, as the test looks at bit 31.
    const IR::U32 b = SignedImm16(inst);
    const IR::U32 result{ir.IAdd(a, b)};
    SetDst(inst.dst[0], result);
    ir.SetScc(AddOverflows(ir, a, b, result));
}

void Translator::S_MULK_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.dst[0])};
    // Multiplies the register in place by the sign-extended immediate. Unlike the add above, it
    // does not touch SCC.
    SetDst(inst.dst[0], IR::U32{ir.IMul(a, SignedImm16(inst))});
}

// The scalar forms the first families leave out: the negated word logic,
// 64-bit shifts, masks and field extracts, conditional moves, bit counts and
// searches, sign extension, quad masks and M0-relative moves.

void Translator::S_LOGIC_B32(NegateMode negate, bool is_xor, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    IR::U32 b{GetSrc(inst.src[1])};
    if (negate == NegateMode::Src1) {
        b = IR::U32{ir.BitwiseNot(b)};
    }
    // Three opcodes arrive here: ORN2 and NOR with is_xor false, and XNOR with it true. The plain
    // OR and XOR have their own handlers.
    IR::U32 result{is_xor ? ir.BitwiseXor(a, b) : ir.BitwiseOr(a, b)};
    if (negate == NegateMode::Result) {
        result = IR::U32{ir.BitwiseNot(result)};
    }
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_LSHR_B64(const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // Zeros come in from the top, and the count is masked to six bits: 64 shifts by nothing.
    const IR::U64 result{ir.ShiftRightLogical(a, IR::U32{ir.BitwiseAnd(b, Imm(63))})};
    SetDst64(inst.dst[0], result);
    ir.SetScc(WholeNotZero(ir, result));
}

IR::U64 Translator::LowBitsMask64(const IR::U32& width) {
    // Widths of 64 and more give every bit: the shift by 64 is avoided.
    const IR::U64 ones = IREmitter::Imm64(~u64{0});
    // Width 8 gives a drop of 56 and leaves 0xFF. Width 0 would need a shift by 64; the count is
    // held at 63 and the select returns 0 instead.
    const IR::U32 clamped = ir.IMin(width, Imm(64), false);
    const IR::U32 drop{ir.ISub(Imm(64), clamped)};
    const IR::U64 mask{ir.ShiftRightLogical(ones, ir.IMin(drop, Imm(63), false))};
    return IR::U64{ir.Select(ir.IEqual(clamped, Imm(0)), IREmitter::Imm64(u64{0}), mask)};
}

void Translator::S_BFM_B64(const GcnInst& inst) {
    // Six bits each for width and offset, so the widest mask has 63 bits and a width of 64 counts
    // as 0. Bits pushed past bit 63 by the offset are lost.
    const IR::U32 width{ir.BitwiseAnd(GetSrc(inst.src[0]), Imm(63))};
    const IR::U32 offset{ir.BitwiseAnd(GetSrc(inst.src[1]), Imm(63))};
    SetDst64(inst.dst[0], IR::U64{ir.ShiftLeftLogical(LowBitsMask64(width), offset)});
}

void Translator::S_BFE_64(const GcnInst& inst, bool is_signed) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 offset{ir.BitwiseAnd(b, Imm(63))};
    // The width has seven bits and can reach 127; it is held at 64 so that the subtraction for the
    // sign extension below cannot go negative.
    const IR::U32 width = ir.IMin(ir.BitFieldExtract(b, Imm(16), Imm(7)), Imm(64), false);
    // The IR's bit-field extract is avoided here: shift and mask stay defined for every width from
    // 0 to 64. Offset 4 and width 8 on 0xABC0 give 0xBC.
    const IR::U64 field{ir.BitwiseAnd(ir.ShiftRightLogical(a, offset), LowBitsMask64(width))};
    IR::U64 result = field;
    if (is_signed) {
        // The field's top bit is moved to bit 63 and shifted back arithmetically.
        const IR::U32 up{ir.ISub(Imm(64), ir.IMax(width, Imm(1), false))};
        const IR::U64 extended{
            ir.ShiftRightArithmetic(ir.ShiftLeftLogical(field, up), up)};
        result = IR::U64{ir.Select(ir.IEqual(width, Imm(0)), field, extended)};
    }
    SetDst64(inst.dst[0], result);
    ir.SetScc(WholeNotZero(ir, result));
}

void Translator::S_CMOV_B32(const GcnInst& inst) {
    const IR::U32 value{GetSrc(inst.src[0])};
    // The destination is read as well, because a lane with SCC clear must get its old value back.
    const IR::U32 old{GetSrc(inst.dst[0])};
    SetDst(inst.dst[0], IR::U32{ir.Select(ir.GetScc(), value, old)});
}

void Translator::S_CMOV_B64(const GcnInst& inst) {
    const IR::U64 value{GetSrc64(inst.src[0])};
    const IR::U64 old{GetSrc64(inst.dst[0])};
    SetDst64(inst.dst[0], IR::U64{ir.Select(ir.GetScc(), value, old)});
}

// Every bit of a nibble set when any bit of it is, on a word.
static IR::U32 WholeQuadsOf(IREmitter& ir, IR::U32 value) {
    // Two folds bring all four bits of a nibble down to its lowest: after the shift by 1 it covers
    // two bits, after the shift by 2 all four. Bits that cross from the next nibble land above bit
    // 0 of this one.
    value = IR::U32{ir.BitwiseOr(value, ir.ShiftRightLogical(value, Imm(1)))};
    value = IR::U32{ir.BitwiseOr(value, ir.ShiftRightLogical(value, Imm(2)))};
    // Only bit 0 of each nibble is kept, as a flag: 0x00000480 gives 0x00000110. Callers widen or
    // pack these flags themselves.
    return IR::U32{ir.BitwiseAnd(value, Imm(0x11111111u))};
}

void Translator::S_WQM_B32(const GcnInst& inst) {
    const IR::U32 low = WholeQuadsOf(ir, GetSrc(inst.src[0]));
    // Multiplying by 15 spreads each flag over its own nibble without a carry, as the flags are
    // four bits apart: 0x00000110 becomes 0x00000FF0.
    const IR::U32 result{ir.IMul(low, Imm(0xFu))};
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

// The nibble flags of a word (bit 4i for nibble i) packed into its low byte.
static IR::U32 QuadFlagsOf(IREmitter& ir, const IR::U32& value) {
    // Each step halves the gaps between the flags. For 0x00F00001 the flags are 0x00100001; the
    // pairs give 0x00020001, the groups of four leave 0x00020001, and the last fold gives 0x21,
    // which is bits 0 and 5 for nibbles 0 and 5.
    IR::U32 x = WholeQuadsOf(ir, value);
    x = IR::U32{ir.BitwiseAnd(ir.BitwiseOr(x, ir.ShiftRightLogical(x, Imm(3))), Imm(0x03030303u))};
    x = IR::U32{ir.BitwiseAnd(ir.BitwiseOr(x, ir.ShiftRightLogical(x, Imm(6))), Imm(0x000F000Fu))};
    return IR::U32{ir.BitwiseAnd(ir.BitwiseOr(x, ir.ShiftRightLogical(x, Imm(12))), Imm(0xFFu))};
}

void Translator::S_QUADMASK_B32(const GcnInst& inst) {
    const IR::U32 result = QuadFlagsOf(ir, GetSrc(inst.src[0]));
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_QUADMASK_B64(const GcnInst& inst) {
    const IR::Value halves = ir.UnpackUint2x32(GetSrc64(inst.src[0]));
    const IR::U32 lo = QuadFlagsOf(ir, IR::U32{ir.CompositeExtract(halves, 0)});
    const IR::U32 hi = QuadFlagsOf(ir, IR::U32{ir.CompositeExtract(halves, 1)});
    // Each word yields eight flags, so the upper word's go to bits 8 to 15. The destination is
    // still a full pair, and its high word is written as zero.
    const IR::U32 result{ir.BitwiseOr(lo, ir.ShiftLeftLogical(hi, Imm(8)))};
    SetDst64(inst.dst[0], ir.PackUint2x32(ir.CompositeConstruct(result, Imm(0))));
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_BREV_B64(const GcnInst& inst) {
    const IR::Value halves = ir.UnpackUint2x32(GetSrc64(inst.src[0]));
    const IR::U32 lo = ir.BitReverse(IR::U32{ir.CompositeExtract(halves, 0)});
    const IR::U32 hi = ir.BitReverse(IR::U32{ir.CompositeExtract(halves, 1)});
    // Reversing 64 bits reverses each word and swaps them, so the reversed high word becomes the
    // low one. SCC is not changed.
    SetDst64(inst.dst[0], ir.PackUint2x32(ir.CompositeConstruct(hi, lo)));
}

void Translator::S_BCNT0_I32_B32(const GcnInst& inst) {
    // Zeros are counted as the bits that are not ones. SCC is clear only when the source is all
    // ones.
    const IR::U32 result{ir.ISub(Imm(32), ir.BitCount(GetSrc(inst.src[0])))};
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_BCNT0_I32_B64(const GcnInst& inst) {
    // The same subtraction from 64; the count fits a single register although the source is a
    // pair.
    const IR::U32 result{ir.ISub(Imm(64), ir.BitCount(GetSrc64(inst.src[0])))};
    SetDst(inst.dst[0], result);
    ir.SetScc(NotZero(ir, result));
}

void Translator::S_FF0_I32_B32(const GcnInst& inst) {
    // The search of the complement gives -1 when every bit is set.
    SetDst(inst.dst[0], ir.FindILsb(IR::U32{ir.BitwiseNot(GetSrc(inst.src[0]))}));
}

void Translator::S_FF0_I32_B64(const GcnInst& inst) {
    const IR::U64 zeros{ir.BitwiseNot(GetSrc64(inst.src[0]))};
    // The explicit test supplies -1 when the complement is empty, that is, when all 64 source bits
    // are set.
    const IR::U1 any = WholeNotZero(ir, zeros);
    SetDst(inst.dst[0], IR::U32{ir.Select(any, ir.FindILsb(zeros), Imm(0xFFFFFFFFu))});
}

void Translator::S_FLBIT_I32(const GcnInst& inst) {
    // The bits that differ from the sign bit; none (0 and -1) gives -1.
    const IR::U32 a{GetSrc(inst.src[0])};
    // The arithmetic shift makes a word of copies of the sign, so the XOR clears the leading run
    // of sign bits. 0x0000FFFF and 0xFFFF0000 both give 0x0000FFFF, whose top bit is 15, and the
    // result is 16.
    const IR::U32 differ{ir.BitwiseXor(a, ir.ShiftRightArithmetic(a, Imm(31)))};
    const IR::U32 from_top{ir.ISub(Imm(31), ir.FindUMsb(differ))};
    SetDst(inst.dst[0], IR::U32{ir.Select(NotZero(ir, differ), from_top, Imm(0xFFFFFFFFu))});
}

void Translator::S_FLBIT_I32_I64(const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    // The same method on 64 bits, with the sign copied from bit 63. When nothing differs from the
    // sign, the select gives -1.
    const IR::U64 differ{ir.BitwiseXor(a, ir.ShiftRightArithmetic(a, Imm(63)))};
    const IR::U32 from_top{ir.ISub(Imm(63), ir.FindUMsb(differ))};
    const IR::U1 any = WholeNotZero(ir, differ);
    SetDst(inst.dst[0], IR::U32{ir.Select(any, from_top, Imm(0xFFFFFFFFu))});
}

void Translator::S_SEXT_I32(u32 bits, const GcnInst& inst) {
    // A signed extract of the low 8 or 16 bits: with 8 bits, 0x1280 gives 0xFFFFFF80. The source
    // bits above the field have no effect, and SCC stays as it was.
    SetDst(inst.dst[0], ir.BitFieldExtract(GetSrc(inst.src[0]), Imm(0), Imm(bits), true));
}

void Translator::S_SAVEEXEC(SaveExecOp op, NegateMode negate, const GcnInst& inst) {
    IR::U64 exec = ir.Ballot(ir.GetExec());
    const IR::U64 src{GetSrc64(inst.src[0])};
    // The source has been read and the old mask is stored before EXEC changes, so the destination
    // may be the same pair as the source.
    SetDst64(inst.dst[0], exec);
    if (negate == NegateMode::Src1) {
        exec = IR::U64{ir.BitwiseNot(exec)};
    }
    IR::U64 result;
    switch (op) {
    case SaveExecOp::And:
        // With Src1 the mask has been complemented, so ANDN2 computes the source without the old
        // EXEC: source 0b0110 and EXEC 0b1100 give 0b0010. Code can use this to move on to the
        // lanes an earlier condition left out.
        result = IR::U64{ir.BitwiseAnd(src, exec)};
        break;
    case SaveExecOp::Or:
        result = IR::U64{ir.BitwiseOr(src, exec)};
        break;
    case SaveExecOp::Xor:
        result = IR::U64{ir.BitwiseXor(src, exec)};
        break;
    }
    if (negate == NegateMode::Result) {
        result = IR::U64{ir.BitwiseNot(result)};
    }
    // The new EXEC is handed out lane by lane, while SCC looks at the whole mask: a lane that is
    // now off still sees SCC set if another lane is on.
    ir.SetExec(ir.InverseBallot(result));
    ir.SetScc(WholeNotZero(ir, result));
}

// M0-relative scalar moves: the register is chosen among those of the file
// the window reaches from its base; an M0 past the file reads 0 and writes
// nothing. A window that starts past the file fails the shader.

static u32 ScalarWindowBase(const InstOperand& operand, u32 count) {
    // Both the first register and the last one of the copy must lie in the scalar file, and an
    // operand that is not a general scalar register is refused. The callers rely on this when they
    // cast register numbers.
    if (operand.field != OperandField::ScalarGPR || operand.code + count > IR::NumScalarRegs) {
        throw UntranslatableShader("Out of bounds indirect SGPR copy");
    }
    return operand.code;
}

void Translator::S_MOVRELS(u32 count, const GcnInst& inst) {
    const u32 base = ScalarWindowBase(inst.src[0], count);
    const u32 dst = ScalarWindowBase(inst.dst[0], count);
    // M0 is known only when the shader runs, so the register cannot be picked here. Instead the
    // code compares M0 with every reachable index and selects, which costs one register read and
    // one select per step.
    const IR::U32 m0 = ir.GetM0();
    IR::U32 results[2];
    for (u32 part = 0; part < count; ++part) {
        // This start value remains when no index matches, which gives the read of 0 for an M0 out
        // of range.
        IR::U32 result = Imm(0);
        // The bound includes count, so a pair is read only if both its registers are in the file.
        for (u32 i = 0; base + i + count <= IR::NumScalarRegs; ++i) {
            const IR::U32 value = ir.GetScalarReg(static_cast<IR::ScalarReg>(base + i + part));
            result = IR::U32{ir.Select(ir.IEqual(m0, Imm(i)), value, result)};
        }
        results[part] = result;
    }
    // Written only after all parts were read. A destination pair inside the window would otherwise
    // change the source of the second part.
    for (u32 part = 0; part < count; ++part) {
        ir.SetScalarReg(static_cast<IR::ScalarReg>(dst + part), results[part]);
    }
}

void Translator::S_MOVRELD(u32 count, const GcnInst& inst) {
    const u32 base = ScalarWindowBase(inst.dst[0], count);
    IR::U32 values[2];
    // The source is fetched once, before any register is written, so a source inside the window is
    // read with its old value. Only the destination is relative to M0.
    if (count == 1) {
        values[0] = GetSrc(inst.src[0]);
    } else {
        const IR::Value halves = ir.UnpackUint2x32(GetSrc64(inst.src[0]));
        values[0] = IR::U32{ir.CompositeExtract(halves, 0)};
        values[1] = IR::U32{ir.CompositeExtract(halves, 1)};
    }
    const IR::U32 m0 = ir.GetM0();
    // Every register the window reaches is rewritten, with the new value where M0 matches and its
    // own old value elsewhere; an M0 that matches no index changes nothing.
    for (u32 i = 0; base + i + count <= IR::NumScalarRegs; ++i) {
        const IR::U1 chosen = ir.IEqual(m0, Imm(i));
        for (u32 part = 0; part < count; ++part) {
            const IR::ScalarReg reg = static_cast<IR::ScalarReg>(base + i + part);
            // Must be read inside the loop: for pairs, neighbouring steps share a register, and a
            // value read earlier would undo the write that the previous step made.
            const IR::U32 old = ir.GetScalarReg(reg);
            ir.SetScalarReg(reg, IR::U32{ir.Select(chosen, values[part], old)});
        }
    }
}

} // namespace Shader::Gcn
