#include "shader_recompiler/frontend/decode.h"

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"

namespace Shader::Gcn {
namespace {

constexpr u32 Bits(u64 value, u32 first, u32 count) {
    return static_cast<u32>((value >> first) & ((u64{1} << count) - 1));
}

constexpr bool Bit(u64 value, u32 bit) {
    return ((value >> bit) & 1) != 0;
}

// Eight-bit scalar source: the 9-bit rule without the vector range.
InstOperand ScalarSource(u32 code) {
    InstOperand op{};
    op.field = GcnDecodeContext::getOperandField(code);
    op.code = code;
    return op;
}

InstOperand Source9(u32 code) {
    InstOperand op{};
    op.field = GcnDecodeContext::getOperandField(code);
    op.code = op.field == OperandField::VectorGPR ? code - 256 : code;
    return op;
}

InstOperand ScalarDest(u32 code) {
    InstOperand op{};
    op.field = code > 103 ? static_cast<OperandField>(code) : OperandField::ScalarGPR;
    op.code = code;
    return op;
}

InstOperand Vgpr(u32 code) {
    InstOperand op{};
    op.field = OperandField::VectorGPR;
    op.code = code;
    return op;
}

InstOperand Sgpr(u32 code) {
    InstOperand op{};
    op.field = OperandField::ScalarGPR;
    op.code = code;
    return op;
}

// VADDR, VDATA, SRSRC (in groups of four registers) and SOFFSET of MUBUF and MTBUF.
void DecodeBufferOperands(GcnInst& inst, u64 value) {
    inst.src[0] = Vgpr(Bits(value, 32, 8));
    inst.src[1] = Vgpr(Bits(value, 40, 8));
    inst.src[2] = Sgpr(Bits(value, 48, 5));
    inst.src[3] = ScalarSource(Bits(value, 56, 8));
    inst.dst_count = 0;
    inst.control.raw = value;
}

InstOperand VccCarry() {
    InstOperand op{};
    op.field = OperandField::VccLo;
    op.code = 106;
    op.type = ScalarType::Uint64;
    return op;
}

constexpr float OutputMultiplier(u32 omod) {
    constexpr float kMultipliers[] = {0.0f, 2.0f, 4.0f, 0.5f};
    return kMultipliers[omod & 3];
}

} // namespace

u32 GcnCodeSlice::peekU32() const {
    if (atEnd()) {
        throw UndecodableShader("incomplete instruction at the end of the code");
    }
    return *cursor;
}

u32 GcnCodeSlice::readU32() {
    const u32 word = peekU32();
    ++cursor;
    return word;
}

u64 GcnCodeSlice::readU64() {
    if (remaining() < 2) {
        throw UndecodableShader("incomplete instruction at the end of the code");
    }
    const u64 low = cursor[0];
    const u64 high = cursor[1];
    cursor += 2;
    return low | (high << 32);
}

InstEncoding GetInstructionEncoding(u32 word) {
    switch (word & 0xFF800000) {
    case 0xBE800000:
        return InstEncoding::SOP1;
    case 0xBF000000:
        return InstEncoding::SOPC;
    case 0xBF800000:
        return InstEncoding::SOPP;
    }
    switch (word & 0xFE000000) {
    case 0x7C000000:
        return InstEncoding::VOPC;
    case 0x7E000000:
        return InstEncoding::VOP1;
    }
    switch (word & 0xFC000000) {
    case 0xC8000000:
        return InstEncoding::VINTRP;
    case 0xCC000000:
        return InstEncoding::VOP3P;
    case 0xD0000000:
        return InstEncoding::VOP3;
    case 0xD8000000:
        return InstEncoding::DS;
    case 0xE0000000:
        return InstEncoding::MUBUF;
    case 0xE8000000:
        return InstEncoding::MTBUF;
    case 0xF0000000:
        return InstEncoding::MIMG;
    case 0xF8000000:
        return InstEncoding::EXP;
    }
    if ((word & 0xF8000000) == 0xC0000000) {
        return InstEncoding::SMRD;
    }
    if ((word & 0xF0000000) == 0xB0000000) {
        return InstEncoding::SOPK;
    }
    if (word >= 0x80000000 && word <= 0xBFFFFFFF) {
        return InstEncoding::SOP2;
    }
    if ((word & 0x80000000) == 0) {
        return InstEncoding::VOP2;
    }
    return InstEncoding::ILLEGAL;
}

bool HasAdditionalLiteral(InstEncoding encoding, Opcode opcode) {
    switch (encoding) {
    case InstEncoding::SOPK:
        return opcode == Opcode::S_SETREG_IMM32_B32;
    case InstEncoding::VOP2:
        return opcode == Opcode::V_MADMK_F32 || opcode == Opcode::V_MADAK_F32;
    default:
        return false;
    }
}

bool IsVop3BEncoding(Opcode opcode) {
    switch (opcode) {
    case Opcode::V_ADD_I32:
    case Opcode::V_SUB_I32:
    case Opcode::V_SUBREV_I32:
    case Opcode::V_ADDC_U32:
    case Opcode::V_SUBB_U32:
    case Opcode::V_SUBBREV_U32:
    case Opcode::V_DIV_SCALE_F32:
    case Opcode::V_DIV_SCALE_F64:
    case Opcode::V_MAD_U64_U32:
    case Opcode::V_MAD_I64_I32:
    // The later generation's carry-out subtract writes its carry to SDST too.
    case Opcode::V_SUB_CO_U32:
        return true;
    default:
        return false;
    }
}

u32 GcnDecodeContext::getEncodingLength(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOP2:
    case InstEncoding::SOPK:
    case InstEncoding::SOP1:
    case InstEncoding::SOPC:
    case InstEncoding::SOPP:
    case InstEncoding::SMRD:
    case InstEncoding::VINTRP:
    case InstEncoding::VOP2:
    case InstEncoding::VOPC:
    case InstEncoding::VOP1:
        return 4;
    case InstEncoding::VOP3P:
    case InstEncoding::VOP3:
    case InstEncoding::DS:
    case InstEncoding::MUBUF:
    case InstEncoding::MTBUF:
    case InstEncoding::MIMG:
    case InstEncoding::EXP:
        return 8;
    case InstEncoding::ILLEGAL:
        break;
    }
    return 0;
}

u32 GcnDecodeContext::getOpMapOffset(InstEncoding encoding) {
    switch (encoding) {
    case InstEncoding::SOP2: return OpBase_SOP2;
    case InstEncoding::SOPK: return OpBase_SOPK;
    case InstEncoding::SOP1: return OpBase_SOP1;
    case InstEncoding::SOPC: return OpBase_SOPC;
    case InstEncoding::SOPP: return OpBase_SOPP;
    case InstEncoding::VOPC: return OpBase_VOPC;
    case InstEncoding::VOP2: return OpBase_VOP2;
    case InstEncoding::VOP1: return OpBase_VOP1;
    case InstEncoding::VOP3: return OpBase_VOP3;
    case InstEncoding::VINTRP: return OpBase_VINTRP;
    case InstEncoding::SMRD: return OpBase_SMRD;
    case InstEncoding::DS: return OpBase_DS;
    case InstEncoding::MUBUF: return OpBase_MUBUF;
    case InstEncoding::MTBUF: return OpBase_MTBUF;
    case InstEncoding::MIMG: return OpBase_MIMG;
    case InstEncoding::EXP: return OpBase_EXP;
    case InstEncoding::VOP3P: return OpBase_VOP3P;
    case InstEncoding::ILLEGAL: break;
    }
    return 0;
}

// VOP3 forms of compares, VOP2 and VOP1 operations share the one-word operation's Opcode.
static Opcode Vop3Opcode(u32 raw) {
    if (raw < 248) {
        return static_cast<Opcode>(OpBase_VOPC + raw);
    }
    if (raw >= 256 && raw <= 315) {
        return static_cast<Opcode>(raw + 157);
    }
    if (raw >= 384 && raw <= 469) {
        return static_cast<Opcode>(raw + 89);
    }
    return static_cast<Opcode>(OpBase_VOP3 + raw);
}

u32 GcnDecodeContext::mapEncodingOp(InstEncoding encoding, Opcode opcode) {
    const u32 op = static_cast<u32>(opcode);
    if (encoding == InstEncoding::VOP3) {
        if (op >= 165 && op <= 412) {
            return op - 165;
        }
        if (op >= 413 && op <= 472) {
            return op - 157;
        }
        if (op >= 473 && op <= 558) {
            return op - 89;
        }
        return op - OpBase_VOP3;
    }
    return op - getOpMapOffset(encoding);
}

OperandField GcnDecodeContext::getOperandField(u32 code) {
    if (code <= 103) {
        return OperandField::ScalarGPR;
    }
    if (code >= 129 && code <= 192) {
        return OperandField::SignedConstIntPos;
    }
    if (code >= 193 && code <= 208) {
        return OperandField::SignedConstIntNeg;
    }
    if (code >= 256 && code <= 511) {
        return OperandField::VectorGPR;
    }
    return static_cast<OperandField>(code);
}

namespace {

// The sampling modifiers an image opcode's suffixes name.
constexpr u32 ModifiersOfName(std::string_view name) {
    for (std::string_view stem : {"IMAGE_SAMPLE", "IMAGE_GATHER4", "IMAGE_GET_LOD"}) {
        if (name.substr(0, stem.size()) == stem) {
            name.remove_prefix(stem.size());
            break;
        }
    }
    u32 mods = 0;
    while (!name.empty()) {
        name.remove_prefix(1); // the '_' before each suffix
        const std::size_t end = name.find('_');
        const std::string_view token = name.substr(0, end);
        if (token == "L") mods |= MimgLod;
        else if (token == "B") mods |= MimgBias;
        else if (token == "CL") mods |= MimgLodClamp;
        else if (token == "D") mods |= MimgDerivative;
        else if (token == "CD") mods |= MimgCoarseDerivative;
        else if (token == "LZ") mods |= MimgLevel0;
        else if (token == "C") mods |= MimgPcf;
        else if (token == "O") mods |= MimgOffsets;
        name = end == std::string_view::npos ? std::string_view{} : name.substr(end);
    }
    return mods;
}

} // namespace

u32 GcnDecodeContext::getMimgModifier(Opcode opcode) {
    if (opcode < Opcode::IMAGE_SAMPLE_CL || opcode > Opcode::IMAGE_SAMPLE_C_CD_CL_O) {
        return 0;
    }
    return ModifiersOfName(OpcodeName(opcode));
}

bool InstControlVOP3P::get_op_sel_hi(int idx) const {
    switch (idx) {
    case 0:
        return (op_sel_hi_01 & 1) != 0;
    case 1:
        return (op_sel_hi_01 & 2) != 0;
    case 2:
        return op_sel_hi_2 != 0;
    default:
        UNREACHABLE_MSG("get_op_sel_hi: {}", idx);
    }
}

std::string_view NameOf(DppCtrl ctrl) {
    return ctrl == DppCtrl::DppQuadPerm ? "DppQuadPerm" : "";
}

DppOperation Dpp::GetOperation() const {
    const u32 dpp_ctrl = Bits(raw, 8, 9);
    DppOperation op{};
    if (dpp_ctrl < 0x100) {
        op.ctrl = DppCtrl::DppQuadPerm;
        op.value = static_cast<u16>(dpp_ctrl);
    } else if (dpp_ctrl >= 0x101 && dpp_ctrl <= 0x10F) {
        op.ctrl = DppCtrl::DppRowShl;
        op.value = static_cast<u16>(dpp_ctrl & 0xF);
    } else if (dpp_ctrl >= 0x111 && dpp_ctrl <= 0x11F) {
        op.ctrl = DppCtrl::DppRowShr;
        op.value = static_cast<u16>(dpp_ctrl & 0xF);
    } else if (dpp_ctrl >= 0x121 && dpp_ctrl <= 0x12F) {
        op.ctrl = DppCtrl::DppRowRor;
        op.value = static_cast<u16>(dpp_ctrl & 0xF);
    } else if (dpp_ctrl == 0x140) {
        op.ctrl = DppCtrl::DppRowMirror;
    } else if (dpp_ctrl == 0x141) {
        op.ctrl = DppCtrl::DppRowHalfMirror;
    } else {
        // Guest code can hold any control: the shader is refused, with the
        // one line its caller gives the refusal.
        throw UndecodableShader(fmt::format("malformed dpp_ctrl: {:#x}", dpp_ctrl));
    }
    op.bound_ctrl = Bit(raw, 19);
    op.bank_mask = static_cast<u8>(Bits(raw, 24, 4));
    op.row_mask = static_cast<u8>(Bits(raw, 28, 4));
    return op;
}

GcnInst GcnDecodeContext::decodeInstruction(GcnCodeSlice& code) {
    GcnInst inst;
    decodeInstruction(code, inst);
    return inst;
}

void GcnDecodeContext::decodeInstruction(GcnCodeSlice& code, GcnInst& out) {
    const u32 word = code.peekU32();
    const InstEncoding encoding = GetInstructionEncoding(word);
    if (encoding == InstEncoding::ILLEGAL) {
        throw UndecodableShader(fmt::format("illegal encoding: {:#x}", word));
    }
    out = GcnInst{};
    m_out = &out;
    if (getEncodingLength(encoding) == 4) {
        decodeInstruction32(encoding, code);
        updateInstructionMeta(encoding);
        const bool literal = decodeLiteralConstant(encoding, code);
        decodeSubDwordAddressing(encoding, code);
        decodeDataParallelPrimitive(encoding, code);
        checkSourceCodes(literal, static_cast<u32>(out.src.size()));
    } else {
        decodeInstruction64(encoding, code);
        updateInstructionMeta(encoding);
        checkSourceCodes(false, out.src_count);
    }
    repairOperandType();
    m_out = nullptr;
}

void GcnDecodeContext::updateInstructionMeta(InstEncoding encoding) {
    GcnInst& inst = *m_out;
    const InstFormat format = InstructionFormat(encoding, mapEncodingOp(encoding, inst.opcode));
    if (format.src_type == ScalarType::Undefined || format.dst_type == ScalarType::Undefined) {
        throw UndecodableShader(fmt::format(
            "Instruction format table incomplete for opcode {} ({}, encoding = 0x{:x})",
            OpcodeName(inst.opcode), static_cast<u32>(inst.opcode), static_cast<u32>(encoding)));
    }
    inst.inst_class = format.inst_class;
    inst.category = format.category;
    inst.encoding = encoding;
    inst.src_count = format.src_count;
    inst.length = getEncodingLength(encoding);
    for (u32 i = 0; i < inst.src_count && i < inst.src.size(); ++i) {
        if (inst.src[i].type == ScalarType::Undefined) {
            inst.src[i].type = format.src_type;
        }
    }
    if (inst.dst_count == 2 && inst.dst[1].type == ScalarType::Undefined) {
        inst.dst[1].type = ScalarType::Uint64;
    }
    if ((inst.dst_count == 1 || inst.dst_count == 2) && inst.dst[0].type == ScalarType::Undefined) {
        inst.dst[0].type = format.dst_type;
    }
}

void GcnDecodeContext::repairOperandType() {
    GcnInst& inst = *m_out;
    switch (inst.opcode) {
    case Opcode::V_ADDC_U32:
    case Opcode::V_MAD_U64_U32:
        inst.src[2].type = ScalarType::Uint64;
        break;
    case Opcode::V_MAD_I64_I32:
        inst.src[2].type = ScalarType::Sint64;
        break;
    case Opcode::IMAGE_GATHER4_C:
    case Opcode::IMAGE_GATHER4_C_O:
        inst.src[0].type = ScalarType::Any;
        break;
    default:
        break;
    }
}

void GcnDecodeContext::decodeInstruction32(InstEncoding encoding, GcnCodeSlice& code) {
    const u32 word = code.readU32();
    switch (encoding) {
    case InstEncoding::SOP1: decodeInstructionSOP1(word); break;
    case InstEncoding::SOP2: decodeInstructionSOP2(word); break;
    case InstEncoding::SOPC: decodeInstructionSOPC(word); break;
    case InstEncoding::SOPK: decodeInstructionSOPK(word); break;
    case InstEncoding::SOPP: decodeInstructionSOPP(word); break;
    case InstEncoding::SMRD: decodeInstructionSMRD(word); break;
    case InstEncoding::VINTRP: decodeInstructionVINTRP(word); break;
    case InstEncoding::VOP1: decodeInstructionVOP1(word); break;
    case InstEncoding::VOP2: decodeInstructionVOP2(word); break;
    case InstEncoding::VOPC: decodeInstructionVOPC(word); break;
    default: UNREACHABLE();
    }
}

void GcnDecodeContext::decodeInstruction64(InstEncoding encoding, GcnCodeSlice& code) {
    const u64 value = code.readU64();
    switch (encoding) {
    case InstEncoding::VOP3: decodeInstructionVOP3(value); break;
    case InstEncoding::VOP3P: decodeInstructionVOP3P(value); break;
    case InstEncoding::DS: decodeInstructionDS(value); break;
    case InstEncoding::MUBUF: decodeInstructionMUBUF(value); break;
    case InstEncoding::MTBUF: decodeInstructionMTBUF(value); break;
    case InstEncoding::MIMG: decodeInstructionMIMG(value); break;
    case InstEncoding::EXP: decodeInstructionEXP(value); break;
    default: UNREACHABLE();
    }
}

bool GcnDecodeContext::decodeLiteralConstant(InstEncoding encoding, GcnCodeSlice& code) {
    GcnInst& inst = *m_out;
    const bool appended = HasAdditionalLiteral(encoding, inst.opcode);
    bool wanted = appended;
    for (const InstOperand& src : inst.src) {
        wanted |= src.field == OperandField::LiteralConst;
    }
    if (!wanted) {
        return false;
    }
    // The SDWA or DPP word takes the place after the instruction word that a
    // literal would take: no encoding carries both.
    if (inst.src[0].field == OperandField::Sdwa || inst.src[0].field == OperandField::Dpp) {
        throw UndecodableShader("illegal instruction: a literal constant with an SDWA or DPP word");
    }
    // One literal word per instruction; every source that names it reads it.
    const u32 word = code.readU32();
    inst.length += 4;
    for (InstOperand& src : inst.src) {
        if (src.field == OperandField::LiteralConst) {
            src.code = word;
        }
    }
    if (appended) {
        const ScalarType type =
            InstructionFormat(encoding, mapEncodingOp(encoding, inst.opcode)).src_type;
        InstOperand& literal = inst.src[inst.src_count];
        literal.field = OperandField::LiteralConst;
        literal.type = type;
        literal.code = word;
        ++inst.src_count;
    }
    return true;
}

namespace {

constexpr bool HasExtensionWords(InstEncoding encoding) {
    return encoding == InstEncoding::VOP1 || encoding == InstEncoding::VOP2 ||
           encoding == InstEncoding::VOPC;
}

} // namespace

void GcnDecodeContext::checkSourceCodes(bool literal_read, u32 count) const {
    const GcnInst& inst = *m_out;
    for (u32 i = 0; i < count && i < inst.src.size(); ++i) {
        const OperandField field = inst.src[i].field;
        const bool without_word = field == OperandField::Sdwa || field == OperandField::Dpp ||
                                  (field == OperandField::LiteralConst && !literal_read);
        if (without_word) {
            throw UndecodableShader(fmt::format(
                "illegal operand: source {} of {} ({}) has code {}, whose extension word this "
                "encoding does not carry",
                i, OpcodeName(inst.opcode), NameOf(inst.encoding), static_cast<u32>(field)));
        }
    }
}

void GcnDecodeContext::decodeSubDwordAddressing(InstEncoding encoding, GcnCodeSlice& code) {
    GcnInst& inst = *m_out;
    if (inst.src[0].field != OperandField::Sdwa) {
        return;
    }
    if (!HasExtensionWords(encoding)) {
        throw UndecodableShader("illegal instruction: SDWA used outside VOP1/VOP2/VOPC");
    }
    const u32 sdwa = code.readU32();
    inst.length += 4;
    InstOperand& src0 = inst.src[0];
    src0.code = Bits(sdwa, 0, 8);
    src0.field = Bit(sdwa, 23) ? getOperandField(src0.code) : OperandField::VectorGPR;
    src0.sdwa_sel = static_cast<u8>(Bits(sdwa, 16, 3));
    src0.input_modifier.sext = Bit(sdwa, 19);
    src0.input_modifier.neg = Bit(sdwa, 20);
    src0.input_modifier.abs = Bit(sdwa, 21);
    InstOperand& src1 = inst.src[1];
    src1.field = Bit(sdwa, 31) ? getOperandField(src1.code) : OperandField::VectorGPR;
    src1.sdwa_sel = static_cast<u8>(Bits(sdwa, 24, 3));
    src1.input_modifier.sext = Bit(sdwa, 27);
    src1.input_modifier.neg = Bit(sdwa, 28);
    src1.input_modifier.abs = Bit(sdwa, 29);
    // A scalar source of the SDWA word cannot name a further extension word.
    for (const InstOperand* src : {&src0, &src1}) {
        if (src->field == OperandField::Sdwa || src->field == OperandField::Dpp) {
            throw UndecodableShader("illegal instruction: an SDWA source names an SDWA or DPP word");
        }
    }
    InstOperand& dst0 = inst.dst[0];
    if (encoding == InstEncoding::VOPC) {
        dst0.field = Bit(sdwa, 15) ? OperandField::ScalarGPR : OperandField::VccLo;
        dst0.code = Bits(sdwa, 8, 7);
        return;
    }
    dst0.sdwa_sel = static_cast<u8>(Bits(sdwa, 8, 3));
    dst0.sdwa_dst_unused = static_cast<u8>(Bits(sdwa, 11, 2));
    dst0.output_modifier.clamp = Bit(sdwa, 13);
    dst0.output_modifier.multiplier = OutputMultiplier(Bits(sdwa, 14, 2));
}

void GcnDecodeContext::decodeDataParallelPrimitive(InstEncoding encoding, GcnCodeSlice& code) {
    GcnInst& inst = *m_out;
    if (inst.src[0].field != OperandField::Dpp) {
        return;
    }
    if (!HasExtensionWords(encoding)) {
        throw UndecodableShader("illegal instruction: DPP used outside VOP1/VOP2/VOPC");
    }
    const u32 word = code.readU32();
    inst.length += 4;
    InstOperand& src0 = inst.src[0];
    src0.field = OperandField::VectorGPR;
    src0.code = Bits(word, 0, 8);
    src0.input_modifier.neg = Bit(word, 20);
    src0.input_modifier.abs = Bit(word, 21);
    inst.src[1].input_modifier.neg = Bit(word, 22);
    inst.src[1].input_modifier.abs = Bit(word, 23);
    const DppOperation op = Dpp{word}.GetOperation();
    LOG_ERROR("Render.Recompiler",
              "unhandled DPP operation: {} ({:#x}), value {}, bc {}, row_mask {:#b}, bank_mask {:#b}",
              NameOf(op.ctrl), static_cast<u32>(op.ctrl), op.value, op.bound_ctrl, op.row_mask,
              op.bank_mask);
    src0.dpp = op;
}

void GcnDecodeContext::decodeInstructionSOP1(u32 word) {
    GcnInst& inst = *m_out;
    inst.opcode = static_cast<Opcode>(OpBase_SOP1 + Bits(word, 8, 8));
    inst.src[0] = ScalarSource(Bits(word, 0, 8));
    inst.dst[0] = ScalarDest(Bits(word, 16, 7));
    inst.dst_count = 1;
}

void GcnDecodeContext::decodeInstructionSOP2(u32 word) {
    GcnInst& inst = *m_out;
    inst.opcode = static_cast<Opcode>(OpBase_SOP2 + Bits(word, 23, 7));
    inst.src[0] = ScalarSource(Bits(word, 0, 8));
    inst.src[1] = ScalarSource(Bits(word, 8, 8));
    inst.dst[0] = ScalarDest(Bits(word, 16, 7));
    inst.dst_count = 1;
}

void GcnDecodeContext::decodeInstructionSOPC(u32 word) {
    GcnInst& inst = *m_out;
    inst.opcode = static_cast<Opcode>(OpBase_SOPC + Bits(word, 16, 7));
    inst.src[0] = ScalarSource(Bits(word, 0, 8));
    inst.src[1] = ScalarSource(Bits(word, 8, 8));
    inst.dst_count = 0;
}

void GcnDecodeContext::decodeInstructionSOPK(u32 word) {
    GcnInst& inst = *m_out;
    inst.opcode = static_cast<Opcode>(OpBase_SOPK + Bits(word, 23, 5));
    inst.dst[0] = ScalarDest(Bits(word, 16, 7));
    inst.dst_count = 1;
    inst.control.raw = Bits(word, 0, 16);
}

void GcnDecodeContext::decodeInstructionSOPP(u32 word) {
    GcnInst& inst = *m_out;
    inst.opcode = static_cast<Opcode>(OpBase_SOPP + Bits(word, 16, 7));
    inst.dst_count = 0;
    inst.control.raw = Bits(word, 0, 16);
}

void GcnDecodeContext::decodeInstructionSMRD(u32 word) {
    GcnInst& inst = *m_out;
    const u32 op = Bits(word, 22, 5);
    inst.opcode = static_cast<Opcode>(OpBase_SMRD + op);
    inst.src[0] = Sgpr(Bits(word, 9, 6));
    if (!Bit(word, 8)) {
        inst.src[1] = ScalarSource(Bits(word, 0, 8));
        inst.src[1].type = ScalarType::Uint32;
    }
    inst.dst[0] = Sgpr(Bits(word, 15, 7));
    inst.dst_count = 1;
    inst.control.raw = word;
    if (op <= 4 || (op >= 8 && op <= 12)) {
        inst.control.smrd.count = 1u << (op & 7);
    }
    if (inst.opcode == Opcode::S_DCACHE_INV) { // no operands
        inst.src[0] = {};
        inst.src[1] = {};
        inst.dst[0] = {};
        inst.dst_count = 0;
    }
}

void GcnDecodeContext::decodeInstructionVINTRP(u32 word) {
    GcnInst& inst = *m_out;
    inst.opcode = static_cast<Opcode>(OpBase_VINTRP + Bits(word, 16, 2));
    inst.src[0] = Vgpr(Bits(word, 0, 8));
    inst.dst[0] = Vgpr(Bits(word, 18, 8));
    inst.dst_count = 1;
    inst.control.raw = word;
}

void GcnDecodeContext::decodeInstructionVOP1(u32 word) {
    GcnInst& inst = *m_out;
    const u32 op = Bits(word, 9, 8);
    inst.opcode = static_cast<Opcode>(OpBase_VOP1 + op);
    inst.src[0] = Source9(Bits(word, 0, 9));
    inst.dst[0] = Vgpr(Bits(word, 17, 8));
    inst.dst_count = 1;
    if (op == 2) { // V_READFIRSTLANE_B32 writes a scalar
        inst.dst[0] = ScalarSource(Bits(word, 17, 8));
        inst.dst[0].type = ScalarType::Uint32;
    }
}

void GcnDecodeContext::decodeInstructionVOP2(u32 word) {
    GcnInst& inst = *m_out;
    const u32 op = Bits(word, 25, 6);
    inst.opcode = static_cast<Opcode>(OpBase_VOP2 + op);
    inst.src[0] = Source9(Bits(word, 0, 9));
    inst.src[1] = Vgpr(Bits(word, 9, 8));
    inst.dst[0] = Vgpr(Bits(word, 17, 8));
    inst.dst_count = 1;
    if (op == 1 || op == 2) { // V_READLANE_B32, V_WRITELANE_B32: the lane select is a scalar
        inst.src[1] = ScalarSource(Bits(word, 9, 8));
    }
    if (op == 1) {
        inst.dst[0] = ScalarSource(Bits(word, 17, 8));
        inst.dst[0].type = ScalarType::Uint32;
    }
    if (op >= 37 && op <= 42) { // the implicit carry out
        inst.dst[1] = VccCarry();
    }
}

void GcnDecodeContext::decodeInstructionVOPC(u32 word) {
    GcnInst& inst = *m_out;
    inst.opcode = static_cast<Opcode>(OpBase_VOPC + Bits(word, 17, 8));
    inst.src[0] = Source9(Bits(word, 0, 9));
    inst.src[1] = Vgpr(Bits(word, 9, 8));
    inst.dst[1] = VccCarry();
    inst.dst_count = 0;
}

void GcnDecodeContext::decodeInstructionVOP3(u64 value) {
    GcnInst& inst = *m_out;
    const u32 raw = Bits(value, 17, 9) | (Bits(value, 16, 1) << 9);
    inst.opcode = Vop3Opcode(raw);
    for (u32 i = 0; i < 3; ++i) {
        inst.src[i] = Source9(Bits(value, 32 + 9 * i, 9));
    }
    inst.dst[0] = Vgpr(Bits(value, 0, 8));
    const bool vop3b = IsVop3BEncoding(inst.opcode);
    if (vop3b) {
        inst.dst[1] = ScalarDest(Bits(value, 8, 7));
        inst.dst[1].type = ScalarType::Uint64;
    } else if (raw < 248) {
        inst.dst[1] = ScalarSource(Bits(value, 0, 8));
        inst.dst[1].type = ScalarType::Uint64;
    } else if (raw == 257 || raw == 386) {
        inst.dst[0] = ScalarSource(Bits(value, 0, 8));
        inst.dst[0].type = ScalarType::Uint32;
    }
    inst.dst_count = raw >= 293 && raw <= 366 ? 2 : 1;
    if (!vop3b) {
        for (u32 i = 0; i < 3; ++i) {
            inst.src[i].input_modifier.abs = Bit(value, 8 + i);
        }
        inst.dst[0].output_modifier.clamp = Bit(value, 11);
    }
    for (u32 i = 0; i < 3; ++i) {
        inst.src[i].input_modifier.neg = Bit(value, 61 + i);
        inst.src[i].op_sel = Bit(value, 12 + i);
    }
    inst.dst[0].op_sel = Bit(value, 15);
    inst.dst[0].output_modifier.multiplier = OutputMultiplier(Bits(value, 59, 2));
    inst.control.raw = value;
}

void GcnDecodeContext::decodeInstructionVOP3P(u64 value) {
    GcnInst& inst = *m_out;
    inst.opcode = static_cast<Opcode>(OpBase_VOP3P + Bits(value, 16, 7));
    inst.control.raw = value;
    for (u32 i = 0; i < 3; ++i) {
        InstOperand& src = inst.src[i];
        src = Source9(Bits(value, 32 + 9 * i, 9));
        src.input_modifier.neg = Bit(value, 61 + i);
        src.input_modifier.neg_hi = Bit(value, 8 + i);
        src.op_sel = Bit(value, 11 + i);
        src.op_sel_hi = inst.control.vop3p.get_op_sel_hi(static_cast<int>(i));
    }
    inst.dst[0] = Vgpr(Bits(value, 0, 8));
    inst.dst[0].output_modifier.clamp = Bit(value, 15);
    inst.dst_count = 0;
}

void GcnDecodeContext::decodeInstructionDS(u64 value) {
    GcnInst& inst = *m_out;
    const u32 op = Bits(value, 18, 8);
    inst.opcode = static_cast<Opcode>(OpBase_DS + op);
    inst.src[0] = Vgpr(Bits(value, 32, 8));
    inst.src[1] = Vgpr(Bits(value, 40, 8));
    inst.src[2] = Vgpr(Bits(value, 48, 8));
    inst.dst[0] = Vgpr(Bits(value, 56, 8));
    inst.dst_count = 1;

    inst.control.raw = value & ~(u64{0xFF} << 18);
    InstControlDS& ds = inst.control.ds;
    const ScalarType type = InstructionFormat(InstEncoding::DS, op).src_type;
    switch (inst.opcode) {
    case Opcode::DS_WRITE2_B32:
    case Opcode::DS_WRXCHG2_RTN_B32:
    case Opcode::DS_READ2_B32:
    case Opcode::DS_WRITE2_B64:
    case Opcode::DS_WRXCHG2_RTN_B64:
    case Opcode::DS_READ2_B64:
        ds.dual = 1;
        break;
    case Opcode::DS_WRITE2ST64_B32:
    case Opcode::DS_WRXCHG2ST64_RTN_B32:
    case Opcode::DS_READ2ST64_B32:
    case Opcode::DS_WRITE2ST64_B64:
    case Opcode::DS_WRXCHG2ST64_RTN_B64:
    case Opcode::DS_READ2ST64_B64:
        ds.stride64 = 1;
        break;
    default:
        break;
    }
    ds.relative = op >= 128 && op <= 211;
    ds.sign = type == ScalarType::Sint32;
    switch (inst.opcode) {
    case Opcode::DS_WRITE_B8:
    case Opcode::DS_READ_I8:
    case Opcode::DS_READ_U8:
        ds.byte = 1;
        break;
    case Opcode::DS_WRITE_B16:
    case Opcode::DS_READ_I16:
    case Opcode::DS_READ_U16:
        ds.short_ = 1;
        break;
    default:
        ds.dword = type == ScalarType::Uint32 || type == ScalarType::Sint32;
        ds.qword = type == ScalarType::Uint64 || type == ScalarType::Sint64;
        break;
    }
}

void GcnDecodeContext::decodeInstructionMUBUF(u64 value) {
    GcnInst& inst = *m_out;
    const u32 op = Bits(value, 18, 7);
    inst.opcode = static_cast<Opcode>(OpBase_MUBUF + op);
    DecodeBufferOperands(inst, value);

    u32 count = 0;
    u32 size = 0;
    u32 num_dwords = 0;
    if (op <= 3) {
        count = num_dwords = op + 1;
    } else if (op <= 7) {
        count = num_dwords = op - 3;
    } else if ((op >= 12 && op <= 15) || (op >= 28 && op <= 31)) {
        static constexpr u32 kDwords[] = {1, 2, 4, 3};
        count = num_dwords = kDwords[op & 3];
    } else if (op == 8 || op == 9 || op == 24) {
        count = 1;
        size = 1;
    } else if (op == 10 || op == 11 || op == 25 || op == 26) {
        count = 1;
        size = 2;
    } else if (op >= 48 && op <= 64) {
        count = num_dwords = 1;
    } else if (op >= 80 && op <= 96) {
        count = num_dwords = 2;
    } else {
        return; // the SOFFSET byte stays as it is
    }
    inst.control.mubuf.count = count;
    inst.control.mubuf.size = size;
    inst.control.mubuf.num_dwords = num_dwords;
}

void GcnDecodeContext::decodeInstructionMTBUF(u64 value) {
    GcnInst& inst = *m_out;
    const u32 op = Bits(value, 16, 3);
    inst.opcode = static_cast<Opcode>(OpBase_MTBUF + op);
    DecodeBufferOperands(inst, value);
    inst.control.mtbuf.count = op <= 3 ? op + 1 : op - 3;
}

void GcnDecodeContext::decodeInstructionMIMG(u64 value) {
    GcnInst& inst = *m_out;
    inst.opcode = static_cast<Opcode>(OpBase_MIMG + Bits(value, 18, 7));
    inst.src[0] = Vgpr(Bits(value, 32, 8));
    inst.src[2] = Sgpr(Bits(value, 48, 5));
    inst.src[3] = Sgpr(Bits(value, 53, 5));
    inst.dst[0] = Vgpr(Bits(value, 40, 8));
    inst.dst_count = 0;
    constexpr u64 kKept = ((u64{1} << 26) - 1) | (u64{0x3F} << 58);
    inst.control.raw = (value & kKept) | (u64{getMimgModifier(inst.opcode)} << 26);
}

void GcnDecodeContext::decodeInstructionEXP(u64 value) {
    GcnInst& inst = *m_out;
    inst.opcode = Opcode::EXP;
    for (u32 i = 0; i < 4; ++i) {
        inst.src[i] = Vgpr(Bits(value, 32 + 8 * i, 8));
    }
    inst.dst_count = 0;
    inst.control.raw = value;
}

} // namespace Shader::Gcn
