/*
 * Translates one decoded vector ALU instruction at a time into shader IR: a switch picks the
 * handler, which reads its operands, emits the operation and stores the result. Values are
 * computed per lane, while conditions and carries travel between instructions as 64-bit masks with
 * one bit per lane; Ballot packs a lane's U1 into such a mask and InverseBallot takes it out
 * again. Comparisons all finish in one helper that writes the mask and, for the V_CMPX forms, EXEC
 * as well. VCC, EXEC and M0 are state that instructions share, so a handler reads what it needs
 * from them before it writes them.
 */
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

// The vector ALU: the dispatch, comparisons and lane masks, the conditional
// select, the carry chains and the relative moves. The float handlers are in
// vector_alu_float.cpp, the integer, 16-bit and packed ones in
// vector_alu_integer.cpp.

namespace Shader::Gcn {

namespace {

using IR::IREmitter;

IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}

} // namespace

// Each case returns the void call itself, so at most one handler runs and no case falls through
// into the next group. Several handlers serve more than one opcode and take a flag for the
// difference; the place of that flag in the argument list varies, so check the signature when
// adding a case.
void Translator::EmitVectorAlu(const GcnInst& inst) {
    using enum ConditionOp;
    // Passed as the `ordered` parameter, so false asks for the comparison that is true on NaN;
    // calls that omit the argument take the default from the declaration. V_CMP_NGE_F32 means not
    // (a >= b): with a = 1 and b = 2 that is a < b, and with a = NaN it must be true too, which is
    // what an unordered LT gives.
    constexpr bool kUnordered = false;
    switch (inst.opcode) {
    // Float comparisons. A negated condition (NGE, NLG, ...) is the unordered
    // comparison of the opposite sense: true where an operand is NaN.
    case Opcode::V_CMP_F_F32:
        // A constant condition still needs its handler, because the destination mask has to be
        // written. Treating it as a no-op would leave the mask of an earlier instruction in place
        // for later readers.
        return V_CMP_F32(F, false, inst);
    case Opcode::V_CMP_LT_F32:
        return V_CMP_F32(LT, false, inst);
    case Opcode::V_CMP_EQ_F32:
        return V_CMP_F32(EQ, false, inst);
    case Opcode::V_CMP_LE_F32:
        return V_CMP_F32(LE, false, inst);
    case Opcode::V_CMP_GT_F32:
        return V_CMP_F32(GT, false, inst);
    case Opcode::V_CMP_LG_F32:
        return V_CMP_F32(LG, false, inst);
    case Opcode::V_CMP_GE_F32:
        return V_CMP_F32(GE, false, inst);
    case Opcode::V_CMP_U_F32:
        return V_CMP_F32(U, false, inst);
    case Opcode::V_CMP_NGE_F32:
        return V_CMP_F32(LT, false, inst, kUnordered);
    case Opcode::V_CMP_NGT_F32:
        return V_CMP_F32(LE, false, inst, kUnordered);
    case Opcode::V_CMP_NLE_F32:
        return V_CMP_F32(GT, false, inst, kUnordered);
    case Opcode::V_CMP_NEQ_F32:
        return V_CMP_F32(LG, false, inst, kUnordered);
    case Opcode::V_CMP_NLT_F32:
        return V_CMP_F32(GE, false, inst, kUnordered);
    case Opcode::V_CMPX_F_F32:
        // The result is false in every lane, so after the AND with EXEC no lane is left active.
        return V_CMP_F32(F, true, inst);
    case Opcode::V_CMPX_LT_F32:
        return V_CMP_F32(LT, true, inst);
    case Opcode::V_CMPX_EQ_F32:
        return V_CMP_F32(EQ, true, inst);
    case Opcode::V_CMPX_LE_F32:
        return V_CMP_F32(LE, true, inst);
    case Opcode::V_CMPX_GT_F32:
        return V_CMP_F32(GT, true, inst);
    case Opcode::V_CMPX_LG_F32:
        return V_CMP_F32(LG, true, inst);
    case Opcode::V_CMPX_GE_F32:
        return V_CMP_F32(GE, true, inst);
    case Opcode::V_CMPX_NGE_F32:
        return V_CMP_F32(LT, true, inst, kUnordered);
    case Opcode::V_CMPX_NLG_F32:
        return V_CMP_F32(EQ, true, inst, kUnordered);
    case Opcode::V_CMPX_NGT_F32:
        return V_CMP_F32(LE, true, inst, kUnordered);
    case Opcode::V_CMPX_NLE_F32:
        return V_CMP_F32(GT, true, inst, kUnordered);
    case Opcode::V_CMPX_NEQ_F32:
        return V_CMP_F32(LG, true, inst, kUnordered);
    case Opcode::V_CMPX_NLT_F32:
        return V_CMP_F32(GE, true, inst, kUnordered);
    case Opcode::V_CMPX_TRU_F32:
        return V_CMP_F32(TRU, true, inst);
    case Opcode::V_CMP_F_F64:
        // Of the f64 comparisons just these quiet, mask-writing ones are named. The forms that
        // also write EXEC have no case here and reach V_CMP_F64 through the default branch and
        // V_CMP_FLOAT.
        return V_CMP_F64(F, false, inst);
    case Opcode::V_CMP_LT_F64:
        return V_CMP_F64(LT, false, inst);
    case Opcode::V_CMP_EQ_F64:
        return V_CMP_F64(EQ, false, inst);
    case Opcode::V_CMP_LE_F64:
        return V_CMP_F64(LE, false, inst);
    case Opcode::V_CMP_GT_F64:
        return V_CMP_F64(GT, false, inst);
    case Opcode::V_CMP_LG_F64:
        return V_CMP_F64(LG, false, inst);
    case Opcode::V_CMP_GE_F64:
        return V_CMP_F64(GE, false, inst);
    case Opcode::V_CMP_U_F64:
        return V_CMP_F64(U, false, inst);
    case Opcode::V_CMP_NGE_F64:
        return V_CMP_F64(LT, false, inst, kUnordered);
    case Opcode::V_CMP_NGT_F64:
        return V_CMP_F64(LE, false, inst, kUnordered);
    case Opcode::V_CMP_NLE_F64:
        return V_CMP_F64(GT, false, inst, kUnordered);
    case Opcode::V_CMP_NEQ_F64:
        return V_CMP_F64(LG, false, inst, kUnordered);
    case Opcode::V_CMP_NLT_F64:
        return V_CMP_F64(GE, false, inst, kUnordered);

    // Integer comparisons.
    case Opcode::V_CMP_LT_I32:
        // The two flags are is_signed and set_exec, in that order; both are plain bools, so
        // swapping them still compiles. V_CMP_LT_I32 passes true, false and V_CMPX_LT_U32 passes
        // false, true. Signedness matters to the ordering conditions: 0xFFFFFFFF is below 1 as a
        // signed word (-1) and above it as an unsigned one. Integer not-equal uses LG, the
        // enumerator that serves less-or-greater for floats.
        return V_CMP_U32(LT, true, false, inst);
    case Opcode::V_CMP_EQ_I32:
        return V_CMP_U32(EQ, true, false, inst);
    case Opcode::V_CMP_LE_I32:
        return V_CMP_U32(LE, true, false, inst);
    case Opcode::V_CMP_GT_I32:
        return V_CMP_U32(GT, true, false, inst);
    case Opcode::V_CMP_NE_I32:
        return V_CMP_U32(LG, true, false, inst);
    case Opcode::V_CMP_GE_I32:
        return V_CMP_U32(GE, true, false, inst);
    case Opcode::V_CMPX_LT_I32:
        return V_CMP_U32(LT, true, true, inst);
    case Opcode::V_CMPX_EQ_I32:
        return V_CMP_U32(EQ, true, true, inst);
    case Opcode::V_CMPX_LE_I32:
        return V_CMP_U32(LE, true, true, inst);
    case Opcode::V_CMPX_GT_I32:
        return V_CMP_U32(GT, true, true, inst);
    case Opcode::V_CMPX_NE_I32:
        return V_CMP_U32(LG, true, true, inst);
    case Opcode::V_CMPX_GE_I32:
        return V_CMP_U32(GE, true, true, inst);
    case Opcode::V_CMP_F_U32:
        return V_CMP_U32(F, false, false, inst);
    case Opcode::V_CMP_LT_U32:
        return V_CMP_U32(LT, false, false, inst);
    case Opcode::V_CMP_EQ_U32:
        return V_CMP_U32(EQ, false, false, inst);
    case Opcode::V_CMP_LE_U32:
        return V_CMP_U32(LE, false, false, inst);
    case Opcode::V_CMP_GT_U32:
        return V_CMP_U32(GT, false, false, inst);
    case Opcode::V_CMP_NE_U32:
        return V_CMP_U32(LG, false, false, inst);
    case Opcode::V_CMP_GE_U32:
        return V_CMP_U32(GE, false, false, inst);
    case Opcode::V_CMP_T_U32:
        return V_CMP_U32(TRU, false, false, inst);
    case Opcode::V_CMPX_F_U32:
        return V_CMP_U32(F, false, true, inst);
    case Opcode::V_CMPX_LT_U32:
        return V_CMP_U32(LT, false, true, inst);
    case Opcode::V_CMPX_EQ_U32:
        return V_CMP_U32(EQ, false, true, inst);
    case Opcode::V_CMPX_LE_U32:
        return V_CMP_U32(LE, false, true, inst);
    case Opcode::V_CMPX_GT_U32:
        return V_CMP_U32(GT, false, true, inst);
    case Opcode::V_CMPX_NE_U32:
        return V_CMP_U32(LG, false, true, inst);
    case Opcode::V_CMPX_GE_U32:
        return V_CMP_U32(GE, false, true, inst);
    case Opcode::V_CMPX_T_U32:
        return V_CMP_U32(TRU, false, true, inst);
    case Opcode::V_CMP_F_I64:
        return V_CMP_U64(F, true, false, inst);
    case Opcode::V_CMP_LT_I64:
        return V_CMP_U64(LT, true, false, inst);
    case Opcode::V_CMP_EQ_I64:
        return V_CMP_U64(EQ, true, false, inst);
    case Opcode::V_CMP_LE_I64:
        return V_CMP_U64(LE, true, false, inst);
    case Opcode::V_CMP_GT_I64:
        return V_CMP_U64(GT, true, false, inst);
    case Opcode::V_CMP_NE_I64:
        return V_CMP_U64(LG, true, false, inst);
    case Opcode::V_CMP_GE_I64:
        return V_CMP_U64(GE, true, false, inst);
    case Opcode::V_CMP_T_I64:
        return V_CMP_U64(TRU, true, false, inst);
    case Opcode::V_CMPX_EQ_I64:
        return V_CMP_U64(EQ, true, true, inst);
    case Opcode::V_CMP_LT_U64:
        return V_CMP_U64(LT, false, false, inst);
    case Opcode::V_CMP_EQ_U64:
        return V_CMP_U64(EQ, false, false, inst);
    case Opcode::V_CMP_GT_U64:
        return V_CMP_U64(GT, false, false, inst);
    case Opcode::V_CMP_NE_U64:
        return V_CMP_U64(LG, false, false, inst);
    case Opcode::V_CMPX_EQ_U64:
        return V_CMP_U64(EQ, false, true, inst);
    case Opcode::V_CMPX_NE_U64:
        return V_CMP_U64(LG, false, true, inst);
    case Opcode::V_CMP_CLASS_F32:
        return V_CMP_CLASS_F32(inst, false);

    // Emits nothing, but needs its own case: without it the opcode would reach the default branch
    // and be logged as missing.
    case Opcode::V_NOP:
        return;

    // Selects, moves, carries.
    case Opcode::V_CNDMASK_B32:
        return V_CNDMASK_B32(inst);
    case Opcode::V_MOV_B32:
        return V_MOV(inst);
    case Opcode::V_MOVRELD_B32:
        return V_MOVRELD_B32(inst);
    case Opcode::V_MOVRELS_B32:
        return V_MOVRELS_B32(inst);
    case Opcode::V_MOVRELSD_B32:
        return V_MOVRELSD_B32(inst);
    case Opcode::V_ADD_I32:
        return V_ADD_I32(inst);
    case Opcode::V_SUB_I32:
        return V_SUB_I32(inst);
    case Opcode::V_SUBREV_I32:
        return V_SUBREV_I32(inst);
    case Opcode::V_ADDC_U32:
        return V_ADDC_U32(inst);
    case Opcode::V_SUBB_U32:
        return V_SUBB_U32(inst);
    case Opcode::V_SUBBREV_U32:
        return V_SUBBREV_U32(inst);
    case Opcode::V_MAD_U64_U32:
        return V_MAD_U64_U32(inst);
    case Opcode::V_MAD_I64_I32:
        return V_MAD_I64_I32(inst);

    // 32-bit float arithmetic.
    case Opcode::V_ADD_F32:
        return V_ADD_F32(inst);
    case Opcode::V_SUB_F32:
        return V_SUB_F32(inst);
    case Opcode::V_SUBREV_F32:
        return V_SUBREV_F32(inst);
    case Opcode::V_MUL_LEGACY_F32:
        return V_MUL_LEGACY_F32(inst);
    case Opcode::V_MUL_F32:
        return V_MUL_F32(inst);
    // Where labels share a call that has no flag, as here, the handler can tell the opcodes apart
    // only by looking at inst.opcode.
    case Opcode::V_MAC_F32:
    case Opcode::V_MAC_LEGACY_F32:
        return V_MAC_F32(inst);
    case Opcode::V_MADMK_F32:
        return V_MADMK_F32(inst);
    case Opcode::V_MADAK_F32:
    case Opcode::V_FMA_F32:
        return V_FMA_F32(inst);
    case Opcode::V_MAD_F32:
    case Opcode::V_MAD_LEGACY_F32:
        return V_MAD_F32(inst);
    case Opcode::V_MIN_LEGACY_F32:
        return V_MIN_F32(inst, true);
    case Opcode::V_MIN_F32:
        return V_MIN_F32(inst, false);
    case Opcode::V_MAX_LEGACY_F32:
        return V_MAX_F32(inst, true);
    case Opcode::V_MAX_F32:
        return V_MAX_F32(inst, false);
    case Opcode::V_MIN3_F32:
        return V_MIN3_F32(inst);
    case Opcode::V_MAX3_F32:
        return V_MAX3_F32(inst);
    case Opcode::V_MED3_F32:
        return V_MED3_F32(inst);
    case Opcode::V_LDEXP_F32:
        return V_LDEXP_F32(inst);
    case Opcode::V_FRACT_F32:
        return V_FRACT_F32(inst);
    case Opcode::V_TRUNC_F32:
        return V_TRUNC_F32(inst);
    case Opcode::V_CEIL_F32:
        return V_CEIL_F32(inst);
    case Opcode::V_RNDNE_F32:
        return V_RNDNE_F32(inst);
    case Opcode::V_FLOOR_F32:
        return V_FLOOR_F32(inst);
    case Opcode::V_EXP_F32:
        return V_EXP_F32(inst);
    case Opcode::V_LOG_F32:
    case Opcode::V_LOG_CLAMP_F32:
        return V_LOG_F32(inst);
    case Opcode::V_RCP_LEGACY_F32:
        return V_RCP_LEGACY_F32(inst);
    case Opcode::V_RCP_F32:
    case Opcode::V_RCP_CLAMP_F32:
    case Opcode::V_RCP_IFLAG_F32:
        return V_RCP_F32(inst);
    case Opcode::V_RSQ_F32:
    case Opcode::V_RSQ_CLAMP_F32:
    case Opcode::V_RSQ_LEGACY_F32:
        return V_RSQ_F32(inst);
    case Opcode::V_SQRT_F32:
        return V_SQRT_F32(inst);
    case Opcode::V_SIN_F32:
        return V_SIN_F32(inst);
    case Opcode::V_COS_F32:
        return V_COS_F32(inst);
    case Opcode::V_FREXP_EXP_I32_F32:
        return V_FREXP_EXP_I32_F32(inst);
    case Opcode::V_FREXP_MANT_F32:
        return V_FREXP_MANT_F32(inst);

    // 64-bit float arithmetic.
    case Opcode::V_ADD_F64:
        return V_ADD_F64(inst);
    case Opcode::V_MUL_F64:
        return V_MUL_F64(inst);
    case Opcode::V_MAX_F64:
        return V_MAX_F64(inst);
    case Opcode::V_FMA_F64:
        return V_FMA_F64(inst);
    case Opcode::V_RCP_F64:
        return V_RCP_F64(inst);
    case Opcode::V_FLOOR_F64:
        return V_FLOOR_F64(inst);
    case Opcode::V_FRACT_F64:
        return V_FRACT_F64(inst);
    case Opcode::V_FREXP_EXP_I32_F64:
        return V_FREXP_EXP_I32_F64(inst);
    case Opcode::V_FREXP_MANT_F64:
        return V_FREXP_MANT_F64(inst);

    // Conversions and packing.
    case Opcode::V_CVT_I32_F64:
        return V_CVT_I32_F64(inst);
    case Opcode::V_CVT_F64_I32:
        return V_CVT_F64_I32(inst);
    case Opcode::V_CVT_F32_I32:
        return V_CVT_F32_I32(inst);
    case Opcode::V_CVT_F32_U32:
        return V_CVT_F32_U32(inst);
    case Opcode::V_CVT_U32_F32:
        return V_CVT_U32_F32(inst);
    case Opcode::V_CVT_I32_F32:
        return V_CVT_I32_F32(inst);
    case Opcode::V_CVT_F16_F32:
        return V_CVT_F16_F32(inst);
    case Opcode::V_CVT_F32_F16:
        return V_CVT_F32_F16(inst);
    case Opcode::V_CVT_RPI_I32_F32:
        return V_CVT_RPI_I32_F32(inst);
    case Opcode::V_CVT_FLR_I32_F32:
        return V_CVT_FLR_I32_F32(inst);
    case Opcode::V_CVT_OFF_F32_I4:
        return V_CVT_OFF_F32_I4(inst);
    case Opcode::V_CVT_F32_F64:
        return V_CVT_F32_F64(inst);
    case Opcode::V_CVT_F64_F32:
        return V_CVT_F64_F32(inst);
    case Opcode::V_CVT_F64_U32:
        return V_CVT_F64_U32(inst);
    case Opcode::V_CVT_F32_UBYTE0:
        return V_CVT_F32_UBYTE(0, inst);
    case Opcode::V_CVT_F32_UBYTE1:
        return V_CVT_F32_UBYTE(1, inst);
    case Opcode::V_CVT_F32_UBYTE2:
        return V_CVT_F32_UBYTE(2, inst);
    case Opcode::V_CVT_F32_UBYTE3:
        return V_CVT_F32_UBYTE(3, inst);
    case Opcode::V_CVT_PKNORM_I16_F32:
        return V_CVT_PKNORM_I16_F32(inst);
    case Opcode::V_CVT_PKNORM_U16_F32:
        return V_CVT_PKNORM_U16_F32(inst);
    case Opcode::V_CVT_PKRTZ_F16_F32:
        return V_CVT_PKRTZ_F16_F32(inst);
    case Opcode::V_CVT_PK_U16_U32:
        return V_CVT_PK_U16_U32(inst);
    case Opcode::V_CVT_PK_I16_I32:
        return V_CVT_PK_I16_I32(inst);
    case Opcode::V_CVT_PK_U8_F32:
        return V_CVT_PK_U8_F32(inst);

    // Cube maps.
    case Opcode::V_CUBEID_F32:
        return V_CUBEID_F32(inst);
    case Opcode::V_CUBESC_F32:
        return V_CUBESC_F32(inst);
    case Opcode::V_CUBETC_F32:
        return V_CUBETC_F32(inst);
    case Opcode::V_CUBEMA_F32:
        return V_CUBEMA_F32(inst);

    // 32-bit integer operations.
    case Opcode::V_MIN_I32:
        return V_MIN_I32(inst);
    case Opcode::V_MIN_U32:
        return V_MIN_U32(inst);
    case Opcode::V_MAX_I32:
        // For the min, max and median handlers named after U32 that take a leading flag, true
        // selects the signed variant. V_MIN_I32 and V_MIN_U32 differ from this pattern and have a
        // handler each.
        return V_MAX_U32(true, inst);
    case Opcode::V_MAX_U32:
        return V_MAX_U32(false, inst);
    case Opcode::V_MIN3_I32:
        return V_MIN3_U32(true, inst);
    case Opcode::V_MIN3_U32:
        return V_MIN3_U32(false, inst);
    case Opcode::V_MAX3_I32:
        return V_MAX3_U32(true, inst);
    case Opcode::V_MAX3_U32:
        return V_MAX3_U32(false, inst);
    case Opcode::V_MED3_I32:
        return V_MED3_U32(true, inst);
    case Opcode::V_MED3_U32:
        return V_MED3_U32(false, inst);
    case Opcode::V_LSHR_B32:
        return V_LSHR_B32(inst);
    case Opcode::V_LSHRREV_B32:
        return V_LSHRREV_B32(inst);
    case Opcode::V_ASHR_I32:
        return V_ASHR_I32(inst);
    case Opcode::V_ASHRREV_I32:
        return V_ASHRREV_I32(inst);
    case Opcode::V_LSHL_B32:
        return V_LSHL_B32(inst);
    case Opcode::V_LSHLREV_B32:
        return V_LSHLREV_B32(inst);
    case Opcode::V_AND_B32:
        return V_AND_B32(inst);
    case Opcode::V_OR_B32:
        return V_OR_B32(false, inst);
    case Opcode::V_XOR_B32:
        // XOR shares the OR handler; here the flag selects the operation and has nothing to do
        // with signedness.
        return V_OR_B32(true, inst);
    case Opcode::V_NOT_B32:
        return V_NOT_B32(inst);
    case Opcode::V_BFREV_B32:
        return V_BFREV_B32(inst);
    case Opcode::V_BCNT_U32_B32:
        return V_BCNT_U32_B32(inst);
    case Opcode::V_MBCNT_LO_U32_B32:
        // The flag tells the halves of the lane mask apart, false for the low word and true for
        // the high one. Shaders commonly chain the two to count mask bits across 64 lanes.
        return V_MBCNT_U32_B32(false, inst);
    case Opcode::V_MBCNT_HI_U32_B32:
        return V_MBCNT_U32_B32(true, inst);
    case Opcode::V_FFBH_U32:
        return V_FFBH_U32(inst);
    case Opcode::V_FFBL_B32:
        return V_FFBL_B32(inst);
    case Opcode::V_FFBH_I32:
        return V_FFBH_I32(inst);
    case Opcode::V_BFM_B32:
        return V_BFM_B32(inst);
    case Opcode::V_BFE_U32:
        return V_BFE_U32(false, inst);
    case Opcode::V_BFE_I32:
        return V_BFE_U32(true, inst);
    case Opcode::V_BFI_B32:
        return V_BFI_B32(inst);
    case Opcode::V_ALIGNBIT_B32:
        return V_ALIGNBIT_B32(inst);
    case Opcode::V_ALIGNBYTE_B32:
        return V_ALIGNBYTE_B32(inst);
    case Opcode::V_MUL_LO_U32:
    case Opcode::V_MUL_LO_I32:
        // One handler is enough, since the low 32 bits of a product do not depend on signedness:
        // 0xFFFFFFFF * 2 ends in 0xFFFFFFFE whether the first factor is -1 or 4294967295. The high
        // word does differ (0xFFFFFFFF signed, 1 unsigned), so V_MUL_HI needs the flag.
        return V_MUL_LO_U32(inst);
    case Opcode::V_MUL_HI_U32:
        return V_MUL_HI_U32(false, inst);
    case Opcode::V_MUL_HI_I32:
        return V_MUL_HI_U32(true, inst);
    case Opcode::V_MUL_I32_I24:
        // In the 24-bit handlers the signedness flag comes after inst, unlike in V_MUL_HI_U32 and
        // V_BFE_U32.
        return V_MUL_I32_I24(inst, true);
    case Opcode::V_MUL_U32_U24:
        return V_MUL_I32_I24(inst, false);
    case Opcode::V_MAD_I32_I24:
        return V_MAD_I32_I24(inst, true);
    case Opcode::V_MAD_U32_U24:
        return V_MAD_I32_I24(inst, false);
    case Opcode::V_ADD3_U32:
        return V_ADD3_U32(inst);
    case Opcode::V_LSHL_ADD_U32:
        return V_LSHL_ADD_U32(inst);
    case Opcode::V_ADD_LSHL_U32:
        return V_ADD_LSHL_U32(inst);
    case Opcode::V_LSHL_OR_B32:
        return V_LSHL_OR_B32(inst);
    case Opcode::V_AND_OR_B32:
        return V_AND_OR_B32(inst);
    case Opcode::V_OR3_B32:
        return V_OR3_B32(inst);
    case Opcode::V_SAD_U32:
        return V_SAD_U32(inst);
    case Opcode::V_SAD_U8:
        return V_SAD_U8(inst);
    case Opcode::V_SAD_HI_U8:
        return V_SAD_HI_U8(inst);
    case Opcode::V_SAD_U16:
        return V_SAD_U16(inst);
    case Opcode::V_MSAD_U8:
        return V_MSAD_U8(inst);
    case Opcode::V_LSHL_B64:
        return V_LSHL_B64(inst);
    case Opcode::V_LSHR_B64:
        return V_LSHR_B64(inst);
    case Opcode::V_ASHR_I64:
        return V_ASHR_I64(inst);

    // 16-bit operations.
    case Opcode::V_LSHRREV_B16:
        return V_LSHRREV_B16(inst);
    case Opcode::V_ASHRREV_I16:
        return V_ASHRREV_I16(inst);
    case Opcode::V_LSHLREV_B16:
        return V_LSHLREV_B16(inst);
    case Opcode::V_ADD_F16:
        return V_ADD_F16(inst);
    case Opcode::V_SUB_F16:
        return V_SUB_F16(inst);
    case Opcode::V_MUL_F16:
        return V_MUL_F16(inst);
    case Opcode::V_MAX_F16:
        return V_MAX_F16(inst);
    case Opcode::V_MIN_F16:
        return V_MIN_F16(inst);
    case Opcode::V_MIN3_F16:
        return V_MIN3_F16(inst);
    case Opcode::V_MAX3_F16:
        return V_MAX3_F16(inst);
    case Opcode::V_MED3_F16:
        return V_MED3_F16(inst);

    // Packed and mixed-precision operations.
    case Opcode::V_PK_MUL_LO_U16:
        return V_PK_MUL_LO_U16(inst);
    case Opcode::V_PK_ADD_I16:
        return V_PK_ADD_I16(inst);
    case Opcode::V_PK_SUB_I16:
        return V_PK_SUB_I16(inst);
    case Opcode::V_PK_LSHLREV_B16:
        return V_PK_LSHLREV_B16(inst);
    case Opcode::V_PK_LSHRREV_B16:
        return V_PK_LSHRREV_B16(inst);
    case Opcode::V_PK_MAD_U16:
        return V_PK_MAD_U16(inst);
    case Opcode::V_PK_ADD_U16:
        return V_PK_ADD_U16(inst);
    case Opcode::V_PK_SUB_U16:
        return V_PK_SUB_U16(inst);
    case Opcode::V_PK_MAX_U16:
        return V_PK_MAX_U16(inst);
    case Opcode::V_PK_MIN_U16:
        return V_PK_MIN_U16(inst);
    case Opcode::V_PK_FMA_F16:
        return V_PK_FMA_F16(inst);
    case Opcode::V_PK_ADD_F16:
        return V_PK_ADD_F16(inst);
    case Opcode::V_PK_MUL_F16:
        return V_PK_MUL_F16(inst);
    case Opcode::V_PK_MIN_F16:
        return V_PK_MIN_F16(inst);
    case Opcode::V_PK_MAX_F16:
        return V_PK_MAX_F16(inst);
    case Opcode::V_MAD_MIX_F32:
        return V_MAD_MIX_F32(inst);
    case Opcode::V_MAD_MIXLO_F16:
        return V_MAD_MIXLO_F16(inst);
    case Opcode::V_MAD_MIXHI_F16:
        return V_MAD_MIXHI_F16(inst);
    case Opcode::V_READFIRSTLANE_B32:
        return V_READFIRSTLANE_B32(inst);
    case Opcode::V_READLANE_B32:
        return V_READLANE_B32(inst);
    case Opcode::V_WRITELANE_B32:
        return V_WRITELANE_B32(inst);

    case Opcode::V_CMPX_CLASS_F32:
        // The f32 class test has a separate handler for each of its two forms, while f64 uses one
        // handler with a set_exec flag. A change to how classes are matched therefore has to
        // consider V_CMP_CLASS_F32 on its own, as it does not go through FloatClassMatches.
        return V_CMPX_CLASS_F32(inst);
    case Opcode::V_CMP_CLASS_F64:
        return V_CMP_CLASS_F64(inst, false);
    case Opcode::V_CMPX_CLASS_F64:
        return V_CMP_CLASS_F64(inst, true);
    default:
        // Reached just by opcodes without a case above, so a named comparison keeps its explicit
        // mapping and this test catches the remaining ones, such as the signalling forms. Anything
        // outside the float range is logged.
        if (IsFloatCompare(inst.opcode)) {
            return V_CMP_FLOAT(inst);
        }
        return LogMissingOpcode(inst);
    }
}

// Both ends are included. The test relies on the enumerators in this range being numbered as the
// hardware numbers them, with nothing but float comparisons between the two ends: V_CMP_FLOAT
// decodes the distance from the first one bit by bit, so an unrelated opcode placed inside would
// be translated as a comparison.
bool Translator::IsFloatCompare(Opcode opcode) {
    return opcode >= Opcode::V_CMP_F_F32 && opcode <= Opcode::V_CMPSX_TRU_F64;
}

// The float comparisons the dispatch does not name, from their number: bits
// 0-3 the condition, bit 4 the EXEC-writing form, bit 5 the f64 operands,
// bit 6 the signalling form, which gives the quiet form's result (the
// translated shader raises no exceptions).
void Translator::V_CMP_FLOAT(const GcnInst& inst) {
    using enum ConditionOp;
    // One entry of the table below, which is indexed by the low four opcode bits, so its order is
    // fixed by the encoding. Entries 9 to 14 are the negated conditions, each stored as the
    // opposite comparison with ordered = false. For F, O, U and TRU the ordered value has no
    // effect, because CompareFloats does not look at it there.
    struct Condition {
        ConditionOp op;
        bool ordered;
    };
    // F, LT, EQ, LE, GT, LG, GE, O, U, NGE, NLG, NGT, NLE, NEQ, NLT, TRU.
    static constexpr Condition kConditions[16] = {
        {F, true},   {LT, true},  {EQ, true},  {LE, true},  {GT, true},  {LG, true},
        {GE, true},  {O, true},   {U, true},   {LT, false}, {EQ, false}, {LE, false},
        {GT, false}, {LG, false}, {GE, false}, {TRU, true},
    };
    // Example: a distance of 61 is 32 + 16 + 13. Entry 13 is LG unordered, bit 4 sets set_exec and
    // bit 5 picks the f64 handler, so this is the EXEC-writing NEQ on doubles. With bit 6 also set
    // the distance is 125, and since that bit is not tested the emitted code is the same.
    const u32 raw = static_cast<u32>(inst.opcode) - static_cast<u32>(Opcode::V_CMP_F_F32);
    const Condition condition = kConditions[raw & 15];
    const bool set_exec = (raw & 16) != 0;
    if ((raw & 32) != 0) {
        return V_CMP_F64(condition.op, set_exec, inst, condition.ordered);
    }
    return V_CMP_F32(condition.op, set_exec, inst, condition.ordered);
}

// Comparisons

IR::U1 Translator::CompareFloats(ConditionOp cond, const IR::F32F64& a, const IR::F32F64& b,
                                 bool ordered) {
    // `ordered` matters to the six relational conditions alone. For a = NaN and b = 1, an ordered
    // LT is false and an unordered LT is true; without a NaN operand the two agree. F and TRU
    // become constants and do not use the operands at all.
    switch (cond) {
    case ConditionOp::F:
        return IREmitter::Imm1(false);
    case ConditionOp::EQ:
        return ir.FPEqual(a, b, ordered);
    case ConditionOp::LG:
        return ir.FPNotEqual(a, b, ordered);
    case ConditionOp::GT:
        return ir.FPGreaterThan(a, b, ordered);
    case ConditionOp::GE:
        return ir.FPGreaterThanEqual(a, b, ordered);
    case ConditionOp::LT:
        return ir.FPLessThan(a, b, ordered);
    case ConditionOp::LE:
        return ir.FPLessThanEqual(a, b, ordered);
    case ConditionOp::TRU:
        return IREmitter::Imm1(true);
    case ConditionOp::U:
        // True when at least one operand is NaN, so it is built from two NaN tests and not from a
        // relational comparison. O below is its exact complement.
        return ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b));
    case ConditionOp::O:
        return ir.LogicalNot(ir.LogicalOr(ir.FPIsNan(a), ir.FPIsNan(b)));
    }
    // Reached when cond holds a value with no case above. Throwing stops the translation, where
    // falling off the end would return no valid U1.
    throw UntranslatableShader("Unknown float comparison {}", static_cast<u32>(cond));
}

namespace {

// The mask a comparison writes: dst1, unless an SDWA word names the
// destination of the one-word form (its dst0).
const InstOperand& CompareDestination(const GcnInst& inst) {
    // Both parts of the test are needed: an instruction in another encoding keeps its mask in
    // dst[1] even if its dst[0] is filled in. The returned reference points into inst and lives as
    // long as inst does.
    if (inst.encoding == InstEncoding::VOPC && inst.dst[0].field != OperandField::Undefined) {
        return inst.dst[0];
    }
    return inst.dst[1];
}

// Writes a comparison's per-lane result as a mask, and with set_exec EXEC as
// well, narrowed to the lanes already active.
void WriteCompareResult(Translator& t, const GcnInst& inst, const IR::U1& result, bool set_exec) {
    const InstOperand& destination = CompareDestination(inst);
    if (!set_exec) {
        t.SetDst64(destination, t.ir.Ballot(result));
        return;
    }
    // The old EXEC is read before SetExec replaces it, and the same narrowed value goes to EXEC
    // and to the mask, so the two agree. With lanes 0-3 active and a result true in lanes 2-5,
    // both end up with lanes 2 and 3. A lane that was inactive cannot be switched on here.
    const IR::U1 exec = t.ir.LogicalAnd(t.ir.GetExec(), result);
    t.ir.SetExec(exec);
    t.SetDst64(destination, t.ir.Ballot(exec));
}

} // namespace

// The operands are read and compared before WriteCompareResult touches EXEC, so the comparison is
// made under the lanes active at the start of the instruction. src[0] is the left side: LT means
// src[0] < src[1]. The other comparison handlers keep the same order.
void Translator::V_CMP_F32(ConditionOp cond, bool set_exec, const GcnInst& inst, bool ordered) {
    const IR::F32 a{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 b{GetSrc<IR::F32>(inst.src[1])};
    WriteCompareResult(*this, inst, CompareFloats(cond, a, b, ordered), set_exec);
}

void Translator::V_CMP_F64(ConditionOp cond, bool set_exec, const GcnInst& inst, bool ordered) {
    const IR::F64 a{GetSrc64<IR::F64>(inst.src[0])};
    const IR::F64 b{GetSrc64<IR::F64>(inst.src[1])};
    WriteCompareResult(*this, inst, CompareFloats(cond, a, b, ordered), set_exec);
}

void Translator::V_CMP_U32(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    WriteCompareResult(*this, inst, CompareIntegers(cond, a, b, is_signed), set_exec);
}

// The operands are 64 bits wide, but the outcome is still one bit per lane, so the result is
// written exactly as for the 32-bit comparisons.
void Translator::V_CMP_U64(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst) {
    const IR::U64 a{GetSrc64(inst.src[0])};
    const IR::U64 b{GetSrc64(inst.src[1])};
    WriteCompareResult(*this, inst, CompareIntegers(cond, a, b, is_signed), set_exec);
}

void Translator::V_CMP_CLASS_F32(const GcnInst& inst, bool set_exec) {
    const IR::F32 x{GetSrc<IR::F32>(inst.src[0])};
    const IR::U32 mask{GetSrc(inst.src[1])};
    IR::U1 result;
    // A mask that comes from a register has no value known during translation, so the class test
    // itself is emitted into the shader and evaluated there.
    if (!mask.IsImmediate()) {
        result = ir.FPCmpClass32(x, mask);
    } else {
        // Bits: 0 signalling NaN, 1 quiet NaN, 2 -inf, 3 -normal, 4 -denormal,
        // 5 -0, 6 +0, 7 +denormal, 8 +normal, 9 +inf.
        const u32 bits = mask.U32();
        const auto has = [bits](u32 wanted) { return (bits & wanted) == wanted; };
        if (has(0x3)) {
            result = ir.FPIsNan(x);
        } else if (has(0x204)) {
            result = ir.FPIsInf(x);
        } else if (has(0x3C)) {
            result = ir.FPLessThanEqual(x, IREmitter::Imm32(-0.0f));
        } else {
            throw UntranslatableShader("Unsupported float class mask: {:#x}", bits);
        }
    }
    WriteCompareResult(*this, inst, result, set_exec);
}

// The class of a float from its fields: bit k of the mask selects class k
// (0 signalling NaN, 1 quiet NaN, 2 -inf, 3 -normal, 4 -denormal, 5 -0,
// 6 +0, 7 +denormal, 8 +normal, 9 +inf). Any mask, from a register or not.
IR::U1 Translator::FloatClassMatches(const FloatFields& x, u32 top_exponent, const IR::U32& mask) {
    // top_exponent is the all-ones exponent of the format, 0xFF for f32 and 0x7FF for f64. An
    // exponent of all ones means NaN or infinity, one of zero means zero or denormal, and the
    // fraction decides within each pair; any other exponent is a normal number. The cases exclude
    // one another, so a value belongs to exactly one class.
    const IR::U1 positive = ir.LogicalNot(x.negative);
    const IR::U1 top = ir.IEqual(x.exponent, Imm(top_exponent));
    const IR::U1 bottom = ir.IEqual(x.exponent, Imm(0));
    const IR::U1 nan = ir.LogicalAnd(top, x.fraction);
    const IR::U1 inf = ir.LogicalAnd(top, ir.LogicalNot(x.fraction));
    const IR::U1 zero = ir.LogicalAnd(bottom, ir.LogicalNot(x.fraction));
    const IR::U1 denormal = ir.LogicalAnd(bottom, x.fraction);
    const IR::U1 normal = ir.LogicalNot(ir.LogicalOr(top, bottom));
    // The position in this array is the mask bit, so the order must not change. Example: 1.0f has
    // exponent 127, so it is neither top nor bottom and counts as normal; being positive it sets
    // classes[8], and a mask matches it if it contains 0x100.
    const IR::U1 classes[10] = {
        ir.LogicalAnd(nan, ir.LogicalNot(x.quiet)), ir.LogicalAnd(nan, x.quiet),
        ir.LogicalAnd(inf, x.negative),             ir.LogicalAnd(normal, x.negative),
        ir.LogicalAnd(denormal, x.negative),        ir.LogicalAnd(zero, x.negative),
        ir.LogicalAnd(zero, positive),              ir.LogicalAnd(denormal, positive),
        ir.LogicalAnd(normal, positive),            ir.LogicalAnd(inf, positive),
    };
    IR::U1 result = IREmitter::Imm1(false);
    // The loop runs during translation and emits a test for each of the ten classes, ORed
    // together. An empty mask gives false for any value, and mask bits above 9 are ignored.
    for (u32 k = 0; k < 10; ++k) {
        const IR::U1 selected = ir.INotEqual(ir.BitwiseAnd(mask, Imm(1u << k)), Imm(0));
        result = ir.LogicalOr(result, ir.LogicalAnd(selected, classes[k]));
    }
    return result;
}

void Translator::V_CMPX_CLASS_F32(const GcnInst& inst) {
    // The value is reinterpreted as raw bits, not converted, so that the fields can be cut out: 23
    // fraction bits, 8 exponent bits, then the sign. 0x7FC00000 has exponent 0xFF and the top
    // fraction bit set, which makes it a quiet NaN (class 1); 0x7F800001 has a non-zero fraction
    // without that bit and is a signalling one (class 0).
    const IR::U32 bits = ir.BitCast<IR::U32>(GetSrc<IR::F32>(inst.src[0]));
    const FloatFields fields{
        .exponent = ir.BitFieldExtract(bits, Imm(23), Imm(8)),
        .fraction = ir.INotEqual(ir.BitwiseAnd(bits, Imm(0x7FFFFFu)), Imm(0)),
        .quiet = ir.INotEqual(ir.BitwiseAnd(bits, Imm(0x400000u)), Imm(0)),
        .negative = ir.INotEqual(ir.ShiftRightLogical(bits, Imm(31)), Imm(0)),
    };
    WriteCompareResult(*this, inst, FloatClassMatches(fields, 0xFF, GetSrc(inst.src[1])), true);
}

void Translator::V_CMP_CLASS_F64(const GcnInst& inst, bool set_exec) {
    // The sign, the 11 exponent bits and the upper 20 fraction bits are in the high word, the
    // other 32 fraction bits in the low word. The fraction test must therefore cover both:
    // 0x7FF0000000000001 has an empty fraction in its high word and would pass for +inf if lo were
    // left out. The quiet bit is the top fraction bit, bit 19 of hi.
    const IR::Value halves = ir.UnpackDouble2x32(GetSrc64<IR::F64>(inst.src[0]));
    const IR::U32 lo{ir.CompositeExtract(halves, 0)};
    const IR::U32 hi{ir.CompositeExtract(halves, 1)};
    const FloatFields fields{
        .exponent = ir.BitFieldExtract(hi, Imm(20), Imm(11)),
        .fraction = ir.LogicalOr(ir.INotEqual(ir.BitwiseAnd(hi, Imm(0xFFFFFu)), Imm(0)),
                                 ir.INotEqual(lo, Imm(0))),
        .quiet = ir.INotEqual(ir.BitwiseAnd(hi, Imm(0x80000u)), Imm(0)),
        .negative = ir.INotEqual(ir.ShiftRightLogical(hi, Imm(31)), Imm(0)),
    };
    WriteCompareResult(*this, inst, FloatClassMatches(fields, 0x7FF, GetSrc(inst.src[1])),
                       set_exec);
}

// Select and moves

void Translator::V_CNDMASK_B32(const GcnInst& inst) {
    const IR::F32 src0{GetSrc<IR::F32>(inst.src[0])};
    const IR::F32 src1{GetSrc<IR::F32>(inst.src[1])};
    IR::U64 mask;
    // The form without a third operand takes its condition from VCC, whose two words are joined
    // into one 64-bit mask. Otherwise src[2] names the mask.
    if (inst.src[2].field == OperandField::Undefined) {
        const IR::U32 lo = ir.GetVccLo();
        mask = ir.PackUint2x32(ir.CompositeConstruct(lo, ir.GetVccHi()));
    } else {
        mask = IR::U64{GetSrc64(inst.src[2])};
    }
    // A set bit selects src1 and a clear one src0, the reverse of the operand order. With mask
    // 0b0101, lanes 0 and 2 get src1 and lanes 1 and 3 get src0.
    SetDst(inst.dst[0], IR::F32{ir.Select(ir.InverseBallot(mask), src1, src0)});
}

void Translator::V_MOV(const GcnInst& inst) {
    SetDst(inst.dst[0], GetSrc<IR::F32>(inst.src[0]));
}

IR::U32 Translator::VMovRelSHelper(u32 src_base, const IR::U32& m0) {
    // Register numbers are fixed when the IR is built, while m0 is known only when the shader
    // runs, so the indexed read becomes a chain of selects over each register from src_base to the
    // last allocated one. The chain starts with v0, which is the result if m0 matches none of
    // them. Example: with src_base 4 and 8 allocated registers, m0 = 2 yields v6 and m0 = 7 yields
    // v0.
    IR::U32 result = ir.GetVectorReg(static_cast<IR::VectorReg>(0));
    for (u32 i = 0; src_base + i < runtime_info.num_allocated_vgprs; ++i) {
        const IR::U32 value = ir.GetVectorReg(static_cast<IR::VectorReg>(src_base + i));
        result = IR::U32{ir.Select(ir.IEqual(m0, Imm(i)), value, result)};
    }
    return result;
}

void Translator::VMovRelDHelper(u32 dst_base, const IR::U32& value, const IR::U32& m0) {
    // The indexed write goes through each register it could hit and stores either the new value or
    // the one already there, so the old content has to be read first. With dst_base 10 and 12
    // allocated registers, m0 = 1 changes v11, while m0 = 5 matches nothing and leaves both
    // registers as they were.
    for (u32 i = 0; dst_base + i < runtime_info.num_allocated_vgprs; ++i) {
        const IR::VectorReg reg = static_cast<IR::VectorReg>(dst_base + i);
        const IR::U32 old = ir.GetVectorReg(reg);
        ir.SetVectorReg(reg, IR::U32{ir.Select(ir.IEqual(m0, Imm(i)), value, old)});
    }
}

void Translator::V_MOVRELS_B32(const GcnInst& inst) {
    const IR::U32 m0 = ir.GetM0();
    SetDst(inst.dst[0], VMovRelSHelper(inst.src[0].code, m0));
}

void Translator::V_MOVRELD_B32(const GcnInst& inst) {
    // Read once, before the helper starts writing. If the source is itself among the candidate
    // registers, the helper's writes cannot change the value being stored.
    const IR::U32 value{GetSrc(inst.src[0])};
    const IR::U32 m0 = ir.GetM0();
    VMovRelDHelper(inst.dst[0].code, value, m0);
}

void Translator::V_MOVRELSD_B32(const GcnInst& inst) {
    const IR::U32 m0 = ir.GetM0();
    // The same M0 offsets both sides: with source base 2, destination base 8 and M0 = 3, v5 is
    // copied to v11. The read must be finished before the writes begin, since the two register
    // ranges may overlap.
    const IR::U32 value = VMovRelSHelper(inst.src[0].code, m0);
    VMovRelDHelper(inst.dst[0].code, value, m0);
}

// Carries

void Translator::SetCarryOut(const GcnInst& inst, const IR::U1& carry) {
    // Callers must have read their carry-in by now, because the mask written here can be the same
    // VCC the carry-in came from.
    const IR::U64 mask = ir.Ballot(carry);
    // With two destinations the second names the scalar pair for the carry; with fewer the carry
    // goes to VCC.
    if (inst.dst_count == 2) {
        SetDst64(inst.dst[1], mask);
        return;
    }
    // VCC is written as two 32-bit words, so the mask is split: the carry of lane 35 lands in bit
    // 3 of the high word. Both words are written, which leaves no stale bits from an earlier
    // carry.
    const IR::Value words = ir.UnpackUint2x32(mask);
    ir.SetVccLo(IR::U32{ir.CompositeExtract(words, 0)});
    ir.SetVccHi(IR::U32{ir.CompositeExtract(words, 1)});
}

IR::U32 Translator::GetCarryIn(const GcnInst& inst) {
    IR::U64 mask;
    // Mirrors SetCarryOut: a third source names the mask, otherwise VCC supplies it.
    if (inst.src_count == 3) {
        mask = IR::U64{GetSrc64(inst.src[2])};
    } else {
        const IR::U32 lo = ir.GetVccLo();
        mask = ir.PackUint2x32(ir.CompositeConstruct(lo, ir.GetVccHi()));
    }
    // Turns the current lane's mask bit into the number 0 or 1, so that callers can add or
    // subtract it directly.
    return IR::U32{ir.Select(ir.InverseBallot(mask), Imm(1), Imm(0))};
}

void Translator::V_ADD_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 sum{ir.IAdd(a, b)};
    SetDst(inst.dst[0], sum);
    // The carry is unsigned despite the I32 in the name: a wrapped sum is smaller than either
    // addend. 0xFFFFFFFF + 2 gives 1, which is below a, so the carry is set; 0x7FFFFFFF + 1 gives
    // 0x80000000 and sets none.
    SetCarryOut(inst, ir.ILessThan(sum, a, false));
}

void Translator::V_SUB_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    SetDst(inst.dst[0], IR::U32{ir.ISub(a, b)});
    // A borrow occurs when the subtrahend is larger as an unsigned number: 3 - 5 gives 0xFFFFFFFE
    // with a borrow, 5 - 5 gives 0 without one.
    SetCarryOut(inst, ir.IGreaterThan(b, a, false));
}

void Translator::V_SUBREV_I32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // The reversed form computes src[1] - src[0], so the operands of the borrow test are swapped
    // to match.
    SetDst(inst.dst[0], IR::U32{ir.ISub(b, a)});
    SetCarryOut(inst, ir.IGreaterThan(a, b, false));
}

void Translator::V_ADDC_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    // The carry-in is taken before SetCarryOut runs. In a multi-word addition both usually are
    // VCC, and reading it later would return this instruction's own carry.
    const IR::U32 carry_in = GetCarryIn(inst);
    const IR::U32 sum{ir.IAdd(a, b)};
    const IR::U32 result{ir.IAdd(sum, carry_in)};
    SetDst(inst.dst[0], result);
    // Each addition is checked for its own wrap. With a = 0xFFFFFFFF, b = 0 and a carry-in of 1,
    // the sum does not wrap but the result becomes 0, so the second test supplies the carry. Both
    // cannot wrap at once: after a wrap the sum is at most 0xFFFFFFFE, which leaves room for the
    // 1. Testing the result against a alone would miss a = b = 0xFFFFFFFF with a carry-in, where
    // the result equals a.
    SetCarryOut(inst, ir.LogicalOr(ir.ILessThan(sum, a, false), ir.ILessThan(result, sum, false)));
}

void Translator::V_SUBB_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 borrow_in = GetCarryIn(inst);
    SetDst(inst.dst[0], IR::U32{ir.ISub(ir.ISub(a, b), borrow_in)});
    // The borrow is tested in two steps, like the subtraction. With a = b = 5 and a borrow-in of
    // 1, b > a is false, but the difference is 0 and 1 > 0, so a borrow goes out and the result is
    // 0xFFFFFFFF.
    const IR::U32 difference{ir.ISub(a, b)};
    SetCarryOut(inst, ir.LogicalOr(ir.IGreaterThan(b, a, false),
                                   ir.IGreaterThan(borrow_in, difference, false)));
}

// Same steps as V_SUBB_U32 with the roles exchanged: src[0] is subtracted from src[1], in the
// result and in both borrow tests.
void Translator::V_SUBBREV_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U32 borrow_in = GetCarryIn(inst);
    SetDst(inst.dst[0], IR::U32{ir.ISub(ir.ISub(b, a), borrow_in)});
    const IR::U32 difference{ir.ISub(b, a)};
    SetCarryOut(inst, ir.LogicalOr(ir.IGreaterThan(a, b, false),
                                   ir.IGreaterThan(borrow_in, difference, false)));
}

void Translator::V_MAD_U64_U32(const GcnInst& inst) {
    const IR::U32 a{GetSrc(inst.src[0])};
    const IR::U32 b{GetSrc(inst.src[1])};
    const IR::U64 c{GetSrc64(inst.src[2])};
    // The factors are zero-extended first, so the product is exact: even 0xFFFFFFFF squared is
    // 0xFFFFFFFE00000001 and fits in 64 bits. The addition of c is thus the one step that can
    // carry out.
    const IR::U64 product{ir.IMul(IR::U64{ir.UConvert(64, a)}, IR::U64{ir.UConvert(64, b)})};
    const IR::U64 result{ir.IAdd(product, c)};
    SetDst64(inst.dst[0], result);
    // The carry goes to the scalar pair the instruction names, like every
    // 64-bit carry-out encoding.
    const IR::U1 carry =
        ir.LogicalOr(ir.ILessThan(result, product, false), ir.ILessThan(result, c, false));
    SetDst64(inst.dst[1], ir.Ballot(carry));
}


void Translator::V_MAD_I64_I32(const GcnInst& inst) {
    // Each word sign-extended to 64 bits: moved to the top and shifted back.
    const auto widen = [this](const IR::U32& word) {
        // Example: 0xFFFFFFFF is zero-extended to 0x00000000FFFFFFFF, shifted up to
        // 0xFFFFFFFF00000000, and the arithmetic shift back fills the top with the sign, giving
        // 64-bit -1. A logical shift here would leave it as 4294967295.
        const IR::U64 wide{ir.UConvert(64, word)};
        return IR::U64{ir.ShiftRightArithmetic(ir.ShiftLeftLogical(wide, Imm(32)), Imm(32))};
    };
    const IR::U64 a = widen(GetSrc(inst.src[0]));
    const IR::U64 b = widen(GetSrc(inst.src[1]));
    const IR::U64 c{GetSrc64(inst.src[2])};
    // The product of two sign-extended words has a magnitude of at most 2^62, so it cannot
    // overflow; just the addition below can.
    const IR::U64 product{ir.IMul(a, b)};
    const IR::U64 result{ir.IAdd(product, c)};
    SetDst64(inst.dst[0], result);
    // The scalar pair takes the signed overflow of the sum: the addends agree
    // in sign and the result does not.
    const IR::U64 sign_bit = IREmitter::Imm64(u64{1} << 63);
    const IR::U64 same{ir.BitwiseNot(ir.BitwiseXor(product, c))};
    const IR::U64 flipped{ir.BitwiseXor(result, c)};
    const IR::U1 overflow = ir.INotEqual(ir.BitwiseAnd(ir.BitwiseAnd(same, flipped), sign_bit),
                                         IREmitter::Imm64(u64{0}));
    SetDst64(inst.dst[1], ir.Ballot(overflow));
}

} // namespace Shader::Gcn
