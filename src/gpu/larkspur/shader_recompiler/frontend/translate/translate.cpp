/*
 * Turns decoded GCN instructions into IR block by block, and gives the instruction emitters their
 * common way to read operands and write results. EmitPrologue fills the registers that a shader
 * finds set at its start, laid out by stage, while Translate walks a block, advances pc and hands
 * each instruction to the emitter of its category. Emitters fetch values through the GetSrc family
 * and store them through the SetDst family, which also deal with modifiers. The insertion point in
 * ir and the address in pc are shared state, so both must be set before an emitter runs. An
 * operand that cannot be handled throws UntranslatableShader, whereas an unknown opcode sets a
 * failure flag and translation goes on.
 */
#include "shader_recompiler/frontend/translate/translate.h"

#include <algorithm>
#include <bit>
#include <type_traits>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/format.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Gcn {

using IR::Attribute;
using IR::ScalarReg;
using IR::VectorReg;

namespace {

// The fragment inputs laid out by bits 0-6 of the input-address register, in order.
struct BarycentricInput {
    // How many consecutive VGPRs the input takes when its address bit is set, whether or not they
    // get a value.
    u32 num_vgprs;
    Attribute attribute;
};
// The index of an entry is its bit number, so the order must not change. With bits 0 and 2 set,
// v0-v1 belong to BaryCoordSmoothSample and v2-v3 to BaryCoordSmoothCentroid.
constexpr BarycentricInput kBarycentricInputs[] = {
    {2, Attribute::BaryCoordSmoothSample},    {2, Attribute::BaryCoordSmooth},
    {2, Attribute::BaryCoordSmoothCentroid},  {3, Attribute::BaryCoordPullModel},
    {2, Attribute::BaryCoordNoPerspSample},   {2, Attribute::BaryCoordNoPersp},
    {2, Attribute::BaryCoordNoPerspCentroid},
};

constexpr bool Bit(u32 value, u32 bit) {
    return ((value >> bit) & 1) != 0;
}

constexpr ScalarReg Sgpr(u32 index) {
    return static_cast<ScalarReg>(index);
}
constexpr VectorReg Vgpr(u32 index) {
    return static_cast<VectorReg>(index);
}

// The value of a float inline constant (ConstFloatPos_0_5 ... ConstFloatNeg_4_0).
constexpr f64 kFloatConstants[] = {0.5, -0.5, 1.0, -1.0, 2.0, -2.0, 4.0, -4.0};

// Finds the value by the distance of the field from ConstFloatPos_0_5, so the eight enumerators
// must be consecutive and in the order of the table. A distance of 3 gives -1.0; any field outside
// the range gives nothing.
std::optional<f64> FloatConstant(OperandField field) {
    const u32 value = static_cast<u32>(field);
    const u32 first = static_cast<u32>(OperandField::ConstFloatPos_0_5);
    if (value >= first && value < first + std::size(kFloatConstants)) {
        return kFloatConstants[value - first];
    }
    return std::nullopt;
}

// The bit pattern of a 32-bit constant operand; nothing for registers.
std::optional<u32> ConstantBits(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::ConstZero:
        return 0u;
    case OperandField::SignedConstIntPos:
        // Code 129 gives 1 and code 192 gives 64.
        return operand.code - 128;
    case OperandField::SignedConstIntNeg:
        // The unsigned subtraction wraps into two's complement: code 193 gives 0xFFFFFFFF, the
        // bits of -1.
        return 192 - operand.code;
    case OperandField::ConstFloatInvTwoPi:
        return 0x3E22F983u;
    case OperandField::LiteralConst:
        return operand.code;
    default:
        break;
    }
    if (const auto value = FloatConstant(operand.field)) {
        // The value is narrowed to a 32-bit float before its bits are taken, so 1.0 gives
        // 0x3F800000 and not half of a double.
        return std::bit_cast<u32>(static_cast<f32>(*value));
    }
    return std::nullopt;
}

// Names the operand for error texts. A field without a case of its own is shown by its number, so
// this never fails on an odd operand.
std::string OperandName(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::ScalarGPR:
        return fmt::format("s{}", operand.code);
    case OperandField::VectorGPR:
        return fmt::format("v{}", operand.code);
    case OperandField::VccLo:
        return "vcc_lo";
    case OperandField::VccHi:
        return "vcc_hi";
    case OperandField::M0:
        return "m0";
    case OperandField::ExecLo:
        return "exec_lo";
    case OperandField::ExecHi:
        return "exec_hi";
    case OperandField::Sdwa:
        return "sdwa";
    case OperandField::Dpp:
        return "dpp";
    case OperandField::VccZ:
        return "vccz";
    case OperandField::ExecZ:
        return "execz";
    case OperandField::Scc:
        return "scc";
    case OperandField::LdsDirect:
        return "lds_direct";
    case OperandField::Undefined:
        return "undefined";
    default:
        return fmt::format("operand code {}", static_cast<u32>(operand.field));
    }
}

// Being noreturn, it can end a switch case or a branch in which the result variable has not been
// set.
[[noreturn]] void UnexpectedOperand(const InstOperand& operand) {
    throw UntranslatableShader("Unexpected operand: {}", OperandName(operand));
}

// Must accept the same fields as ReadRegisterWord has cases for: one accepted here but missing
// there would throw as an unexpected operand.
bool IsRegisterWord(OperandField field) {
    return field == OperandField::ScalarGPR || field == OperandField::VectorGPR ||
           field == OperandField::VccLo;
}

template <typename T>
constexpr bool kIsFloat = std::is_same_v<T, IR::F32> || std::is_same_v<T, IR::F64>;

} // namespace

// Scratch registers are numbered from the first VGPR past the allocated ones, so GetScratchVgpr
// cannot hand out a register counted in num_allocated_vgprs. For a fragment shader the body also
// records which barycentric input each VGPR holds, walking the address bits in the same order as
// EmitFragmentPrologue. With bits 1 and 3 set, entries 0-1 name BaryCoordSmooth and entries 2-4
// BaryCoordPullModel.
Translator::Translator(Info& info_, const RuntimeInfo& runtime_info_, const Profile& profile_)
    : info{info_}, runtime_info{runtime_info_}, profile{profile_},
      next_vgpr_num{runtime_info_.num_allocated_vgprs} {
    if (runtime_info.hw_stage != HwStage::Fs) {
        return;
    }
    const u32 addr_flags = runtime_info.hw_info.fs_info.input_addr;
    u32 vgpr = 0;
    for (u32 bit = 0; bit < std::size(kBarycentricInputs); ++bit) {
        if (!Bit(addr_flags, bit)) {
            continue;
        }
        for (u32 i = 0; i < kBarycentricInputs[bit].num_vgprs; ++i, ++vgpr) {
            // With all seven bits set the inputs take 15 registers; those past the end of the map
            // are counted but not recorded.
            if (vgpr < vgpr_to_interp.size()) {
                vgpr_to_interp[vgpr] = kBarycentricInputs[bit].attribute;
            }
        }
    }
}

// Appends the IR of one basic block. With no instructions it returns before touching ir, pc or the
// block's condition.
void Translator::Translate(IR::Block* block, u32 block_pc, IR::Condition cond,
                           std::span<const GcnInst> insts) {
    if (insts.empty()) {
        return;
    }
    ir = IR::IREmitter{*block, block->end()};
    pc = block_pc;
    for (const GcnInst& inst : insts) {
        // pc moves on before the instruction is translated, because S_GETPC_B64 must yield the
        // address of the next one. For an instruction of length 4 at 0x100, pc is 0x104 while it
        // is translated, so code that reports its own address subtracts inst.length.
        pc += inst.length;
        if (inst.opcode != Opcode::S_SWAPPC_B64) {
            TranslateInstruction(inst);
            continue;
        }
        // The call is taken as a jump to the fetch shader and replaced by EmitFetch, which makes
        // sense for vertex-type stages alone; elsewhere the shader is refused.
        if (info.stage != HwStage::Vs && info.stage != HwStage::Es && info.stage != HwStage::Ls) {
            throw UntranslatableShader("S_SWAPPC_B64 at {:#x} outside a vertex-type stage",
                                       pc - inst.length);
        }
        EmitFetch(inst);
    }
    // The condition is read after the last instruction, so it sees the state that the block leaves
    // behind. For True and False there is nothing to read and block->cond stays as it was.
    if (cond != IR::Condition::False && cond != IR::Condition::True) {
        block->cond = ir.ConditionRef(ir.Condition(cond));
    }
}

void Translator::TranslateInstruction(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::FlowControl:
        EmitFlowControl(inst);
        break;
    case InstCategory::ScalarALU:
        EmitScalarAlu(inst);
        break;
    case InstCategory::VectorALU:
        EmitVectorAlu(inst);
        break;
    case InstCategory::ScalarMemory:
        EmitScalarMemory(inst);
        break;
    case InstCategory::VectorMemory:
        EmitVectorMemory(inst);
        break;
    case InstCategory::DataShare:
        EmitDataShare(inst);
        break;
    case InstCategory::VectorInterpolation:
        EmitVectorInterpolation(inst);
        break;
    case InstCategory::Export:
        EmitExport(inst);
        break;
    // Dropped without a log line or a failure mark, unlike the default case.
    case InstCategory::DebugProfile:
        break;
    default:
        // Operations without a category (debug branches, s_sethalt) come
        // here: the shader fails after every block.
        LogMissingOpcode(inst);
        break;
    }
}

// Does not throw, so later blocks are still translated and their unknown opcodes logged in the
// same run. The caller has to look at info.translation_failed to learn that the IR is incomplete.
void Translator::LogMissingOpcode(const GcnInst& inst) {
    LOG_ERROR("Render.Recompiler", "Unknown opcode {} ({}, category = {})", OpcodeName(inst.opcode),
              static_cast<u32>(inst.opcode), NameOf(inst.category));
    info.translation_failed = true;
    // The first opcode is kept with its own address, found by stepping back from pc, which already
    // points past the instruction. Later ones add to the count alone.
    if (num_missing_opcodes++ == 0) {
        first_missing_opcode.emplace(inst.opcode, pc - inst.length);
    }
}

// Gives a slot a VGPR that lasts: the first request takes the next free number, and further
// requests for the same slot return it again, so a value stored under a slot can be found later.
u32 Translator::GetScratchVgpr(u32 slot) {
    if (const auto it = vgpr_map.find(slot); it != vgpr_map.end()) {
        return it->second;
    }
    // Tested before the number is taken, so the last register handed out is NumVectorRegs - 1.
    if (next_vgpr_num >= IR::NumVectorRegs) {
        throw UntranslatableShader("Out of VGPRs");
    }
    const u32 vgpr = next_vgpr_num++;
    vgpr_map.emplace(slot, vgpr);
    return vgpr;
}

// Converts an SH register offset into the index of a user-data register within its stage. Offset 0
// means that the draw uses no such register and gives 0xFF, which callers must test before using
// the result. For the stage with value 3, offset 0xCE less the base 0xCC gives register 2.
u8 Translator::UdRegFromShOffset(u16 sh_offset, HwStage stage) const {
    if (sh_offset == 0) {
        return 0xFF;
    }
    // The SH register offset of each hardware stage's first user-data register.
    constexpr u16 kIndirectSgprOffsets[] = {0, 0x4C, 0, 0xCC, 0, 0x14C, 0};
    // The value of the stage is the index into the table, so the table depends on the order of
    // HwStage. A stage past its end gets base 0.
    const auto index = static_cast<size_t>(stage);
    const u16 base = index < std::size(kIndirectSgprOffsets) ? kIndirectSgprOffsets[index] : 0;
    // Computed as signed, so an offset below the base becomes negative and fails the range check
    // instead of wrapping to a large number.
    const s32 slot = static_cast<s32>(sh_offset) - static_cast<s32>(base);
    if (slot < 0 || slot >= 16) {
        throw UntranslatableShader("Out of bounds indirect SGPR copy");
    }
    return static_cast<u8>(slot);
}

// The prologue

void Translator::EmitPrologue(IR::Block* first_block) {
    // Inserting at the beginning puts the register setup ahead of whatever the block already
    // holds.
    ir = IR::IREmitter{*first_block, first_block->begin()};
    ir.Prologue();
    // EXEC is kept as one boolean per invocation, and each starts active. Reads and writes of it
    // as a mask go through ballots, in ExecWord, GetSrc64 and SetDst64.
    ir.SetExec(IR::IREmitter::Imm1(true));
    const u32 num_user_data = runtime_info.num_user_data;
    // User data fills s0 upwards. This comes before the stage prologues, since some of them place
    // system values right after it and the vertex prologue overwrites registers inside it.
    for (u32 i = 0; i < num_user_data; ++i) {
        ir.SetScalarReg(Sgpr(i), ir.GetUserData(Sgpr(i)));
    }
    switch (info.l_stage) {
    case SwStage::Fragment:
        EmitFragmentPrologue();
        break;
    case SwStage::TessellationControl:
        EmitTessControlPrologue(num_user_data);
        break;
    case SwStage::TessellationEval:
        EmitTessEvalPrologue();
        break;
    case SwStage::Vertex:
        EmitVertexPrologue();
        break;
    case SwStage::Geometry:
        EmitGeometryPrologue();
        break;
    case SwStage::Compute:
        EmitComputePrologue(num_user_data);
        break;
    default:
        UNREACHABLE_MSG("Unknown shader stage");
    }
}

// The bits of input_addr decide which inputs own a register, and those of input_enable which of
// the inputs from bit 8 on get a real value. Each set address bit must advance the register count
// even if nothing is written, or all later inputs would shift. With address bits 1, 8 and 9 set,
// BaryCoordSmooth owns v0-v1, the x position v2 and the y position v3.
void Translator::EmitFragmentPrologue() {
    const HwFragmentRuntimeInfo& fs = runtime_info.hw_info.fs_info;
    const u32 addr_flags = fs.input_addr;
    const u32 en_flags = fs.input_enable;
    u32 vgpr = 0;
    const auto next = [&vgpr] { return Vgpr(vgpr++); };
    if (runtime_info.hw_stage == HwStage::Fs) {
        const bool reads_barycentrics =
            profile.support_explicit_vertex_parameter || profile.support_fragment_barycentric;
        for (u32 bit = 0; bit < std::size(kBarycentricInputs); ++bit) {
            if (!Bit(addr_flags, bit)) {
                continue;
            }
            const BarycentricInput& input = kBarycentricInputs[bit];
            for (u32 comp = 0; comp < input.num_vgprs; ++comp) {
                const VectorReg reg = next();
                // If the host offers neither way to read barycentrics, the register is still
                // counted but stays unset.
                if (reads_barycentrics) {
                    ir.SetVectorReg(reg, ir.GetAttribute(input.attribute, comp));
                }
            }
        }
        if (Bit(addr_flags, 7)) { // line stipple
            // The register is skipped: the call matters for its count, and its result is dropped.
            next();
        }
    }
    const IR::F32 zero_f = IR::IREmitter::Imm32(0.0f);
    const IR::U32 zero_u = IR::IREmitter::Imm32(0u);
    for (u32 comp = 0; comp < 3; ++comp) {
        // Bits 8, 9 and 10 stand for x, y and z. One that is addressed but not enabled reads as
        // 0.0.
        if (Bit(addr_flags, 8 + comp)) {
            const VectorReg reg = next();
            ir.SetVectorReg(reg, Bit(en_flags, 8 + comp) ? ir.GetAttribute(Attribute::FragCoord, comp)
                                                         : zero_f);
        }
    }
    if (Bit(addr_flags, 11)) {
        const VectorReg reg = next();
        if (Bit(en_flags, 11)) {
            // Vulkan defines the fourth FragCoord component as 1/w, so the reciprocal puts w in
            // the register.
            ir.SetVectorReg(reg, IR::F32{ir.FPRecip(ir.GetAttribute(Attribute::FragCoord, 3))});
        } else {
            ir.SetVectorReg(reg, zero_f);
        }
    }
    if (Bit(addr_flags, 12)) {
        const VectorReg reg = next();
        if (!Bit(en_flags, 12)) {
            // The two encodings differ in type as well as value: integer 1 or 0 here, float 1.0 or
            // -1.0 in the branch below.
            ir.SetVectorReg(reg, zero_u);
        } else if (fs.front_face_all_bits != 0) {
            ir.SetVectorReg(reg, IR::U32{ir.Select(ir.GetAttributeU1(Attribute::IsFrontFace),
                                                   IR::IREmitter::Imm32(1u), zero_u)});
        } else {
            ir.SetVectorReg(reg, IR::F32{ir.Select(ir.GetAttributeU1(Attribute::IsFrontFace),
                                                   IR::IREmitter::Imm32(1.0f),
                                                   IR::IREmitter::Imm32(-1.0f))});
        }
    }
    if (Bit(addr_flags, 13)) {
        const VectorReg reg = next();
        ir.SetVectorReg(reg, Bit(en_flags, 13) ? ir.GetAttributeU32(Attribute::PackedAncillary)
                                               : zero_u);
    }
    if (Bit(addr_flags, 14)) {
        const VectorReg reg = next();
        if (!Bit(en_flags, 14)) {
            ir.SetVectorReg(reg, zero_u);
        } else {
            // The clamp keeps the shift below in range: a count of 0 is treated as 1, and 16 gives
            // the mask 0xFFFF.
            const u32 num_samples = std::clamp<u32>(fs.num_samples, 1, 16);
            IR::U32 coverage = IR::IREmitter::Imm32(1u);
            // With 4 samples the mask is (1 << 4) - 1 = 0xF. A single sample needs no mask read,
            // as its coverage is the constant 1.
            if (num_samples > 1) {
                coverage = IR::U32{ir.BitwiseAnd(ir.GetAttributeU32(Attribute::SampleMask),
                                                 IR::IREmitter::Imm32((1u << num_samples) - 1))};
            }
            // Helper invocations cover no sample, so they get 0 whatever the mask says.
            ir.SetVectorReg(reg, IR::U32{ir.Select(ir.GetAttributeU1(Attribute::IsHelperInvocation),
                                                   zero_u, coverage)});
        }
    }
}

// The system values follow the user data without a gap, so the place of the last depends on the
// optional one. With 6 user registers and off-chip LDS, s6 holds the off-chip base and s7 the
// tessellation factor base; without it the factor base moves down to s6.
void Translator::EmitTessControlPrologue(u32 first_free_sgpr) {
    u32 sgpr = first_free_sgpr;
    ir.SetVectorReg(Vgpr(0), ir.GetAttributeU32(Attribute::PrimitiveId));
    ir.SetVectorReg(Vgpr(1), ir.GetAttributeU32(Attribute::PackedHullInvocationInfo));
    if (runtime_info.sw_info.tcs_info.offchip_lds != 0) {
        ir.SetScalarReg(Sgpr(sgpr++), ir.GetAttributeU32(Attribute::OffChipLdsBase));
    }
    ir.SetScalarReg(Sgpr(sgpr), ir.GetAttributeU32(Attribute::TessFactorsBufferBase));
}

void Translator::EmitTessEvalPrologue() {
    ir.SetVectorReg(Vgpr(0), ir.GetAttribute(Attribute::TessellationEvaluationPointU));
    ir.SetVectorReg(Vgpr(1), ir.GetAttribute(Attribute::TessellationEvaluationPointV));
    ir.SetVectorReg(Vgpr(2), IR::IREmitter::Imm32(0u));
    ir.SetVectorReg(Vgpr(3), ir.GetAttributeU32(Attribute::PrimitiveId));
}

// Runs after the user-data loop, because the base vertex and base instance replace what that loop
// put into their registers. It also reads fetch_data, so a fetch shader has to be known before
// this point to be taken into account.
void Translator::EmitVertexPrologue() {
    const RuntimeInfo::VertexInfo& vs = runtime_info.sw_info.vs_info;
    const u8 base_vertex_reg = UdRegFromShOffset(vs.base_vertex_location, info.stage);
    const u8 base_instance_reg = UdRegFromShOffset(vs.start_instance_location, info.stage);
    if (base_vertex_reg != 0xFF) {
        ir.SetScalarReg(Sgpr(base_vertex_reg), ir.GetAttributeU32(Attribute::BaseVertex));
    }
    if (base_instance_reg != 0xFF) {
        ir.SetScalarReg(Sgpr(base_instance_reg), ir.GetAttributeU32(Attribute::BaseInstance));
    }
    // An index less the draw's base, unless the fetch shader adds that register itself.
    const auto index_less_base = [this](Attribute index, Attribute base, u8 user_reg,
                                        u8 fetch_reg, const char* wrong_register) {
        IR::U32 value = ir.GetAttributeU32(index);
        // Without a register for the base, the index is returned as the host gives it, with
        // nothing subtracted.
        if (user_reg == 0xFF) {
            return value;
        }
        // Leaving the base in the index is tied to the fetch shader adding this very register, so
        // a different one is refused.
        if (fetch_reg != kNoOffsetSgpr && fetch_reg != user_reg) {
            throw UntranslatableShader("{}", wrong_register);
        }
        // With a base register but no fetch offset, index 105 under base 100 becomes 5. If the
        // fetch shader names the same register, 105 stays.
        if (fetch_reg == kNoOffsetSgpr) {
            value = IR::U32{ir.ISub(value, ir.GetAttributeU32(base))};
        }
        return value;
    };
    // No fetch data counts the same as a fetch shader without offset registers.
    const u8 fetch_vertex_reg = fetch_data ? fetch_data->vertex_offset_sgpr : kNoOffsetSgpr;
    const u8 fetch_instance_reg = fetch_data ? fetch_data->instance_offset_sgpr : kNoOffsetSgpr;
    ir.SetVectorReg(Vgpr(0), index_less_base(Attribute::VertexId, Attribute::BaseVertex,
                                             base_vertex_reg, fetch_vertex_reg,
                                             "Fetch shader in indirect draw uses wrong base vertex"));
    const u32 num_input_vgprs = runtime_info.num_input_vgprs;
    // Gives the instance number divided by the step rate: instance 7 at rate 3 gives 2. Rate 0
    // yields the constant 0 and so avoids a division by zero.
    const auto instance_by_rate = [this](u32 step_rate) {
        if (step_rate == 0) {
            return IR::IREmitter::Imm32(0u);
        }
        return ir.IDiv(ir.GetAttributeU32(Attribute::InstanceId), IR::IREmitter::Imm32(step_rate));
    };
    // An Ls stage gets a constant 0 in v1 and nothing in v2. In both branches a register is
    // written when num_input_vgprs covers it, so VGPRs beyond the declared inputs stay untouched.
    if (info.stage != HwStage::Ls) {
        if (num_input_vgprs >= 1) {
            ir.SetVectorReg(Vgpr(1), instance_by_rate(vs.step_rate_0));
        }
        if (num_input_vgprs >= 2) {
            ir.SetVectorReg(Vgpr(2), instance_by_rate(vs.step_rate_1));
        }
    } else if (num_input_vgprs >= 1) {
        ir.SetVectorReg(Vgpr(1), IR::IREmitter::Imm32(0u));
    }
    // v3 carries the instance index undivided, with the same treatment of the base as the vertex
    // index in v0.
    if (num_input_vgprs >= 3) {
        ir.SetVectorReg(Vgpr(3),
                        index_less_base(Attribute::InstanceId, Attribute::BaseInstance,
                                        base_instance_reg, fetch_instance_reg,
                                        "Fetch shader in indirect draw uses wrong base instance"));
    }
}

// Registers receive plain vertex numbers within the input primitive, not addresses. Since v2 is
// taken by the primitive ID, the tables below go from v1 straight to v3.
void Translator::EmitGeometryPrologue() {
    ir.SetVectorReg(Vgpr(0), IR::IREmitter::Imm32(0u));
    ir.SetVectorReg(Vgpr(2), ir.GetAttributeU32(Attribute::PrimitiveId));
    // The VGPRs of the vertex indices past the first, by input primitive type.
    std::span<const u32> index_vgprs;
    switch (runtime_info.hw_info.gs_info.in_primitive) {
    case 2:
    case 3: {
        // Static, because index_vgprs still points at the array after the scope of the case has
        // ended; the same holds for the other tables.
        static constexpr u32 kLines[] = {1};
        index_vgprs = kLines;
        break;
    }
    case 4:
    case 6:
    case 17: {
        static constexpr u32 kTriangles[] = {1, 3};
        index_vgprs = kTriangles;
        break;
    }
    case 10:
    case 11: {
        static constexpr u32 kLinesAdjacency[] = {1, 3, 4};
        index_vgprs = kLinesAdjacency;
        break;
    }
    case 12:
    case 13: {
        static constexpr u32 kTrianglesAdjacency[] = {1, 3, 4, 5, 6};
        index_vgprs = kTrianglesAdjacency;
        break;
    }
    // Any other type is handled as having a single vertex, whose number 0 is already in v0.
    default:
        break;
    }
    for (size_t i = 0; i < index_vgprs.size(); ++i) {
        // The number is the position in the table plus 1: triangles get v1 = 1 and v3 = 2, and
        // triangles with adjacency end at v6 = 5.
        ir.SetVectorReg(Vgpr(index_vgprs[i]), IR::IREmitter::Imm32(static_cast<u32>(i + 1)));
    }
}

void Translator::EmitComputePrologue(u32 first_free_sgpr) {
    for (u32 comp = 0; comp < 3; ++comp) {
        ir.SetVectorReg(Vgpr(comp), ir.GetAttributeU32(Attribute::LocalInvocationId, comp));
    }
    u32 sgpr = first_free_sgpr;
    const auto& tgid_enable = runtime_info.hw_info.cs_info.tgid_enable;
    for (u32 comp = 0; comp < 3; ++comp) {
        // A disabled component takes no register, so the enabled ones stay packed. With 4 user
        // registers and x and z enabled, s4 holds x and s5 holds z.
        if (tgid_enable[comp] != 0) {
            ir.SetScalarReg(Sgpr(sgpr++), ir.GetAttributeU32(Attribute::WorkgroupId, comp));
        }
    }
}

// Operand access

IR::U32 Translator::ExecWord(bool high) {
    // The ballot gathers the boolean of each invocation into a 64-bit mask, of which word 0 covers
    // invocations 0-31 and word 1 invocations 32-63.
    const IR::Value words = ir.UnpackUint2x32(ir.Ballot(ir.GetExec()));
    return IR::U32{ir.CompositeExtract(words, high ? 1 : 0)};
}

// Returns the raw 32 bits for the 16-bit and packed readers, which then pick halves from them. Its
// cases must match IsRegisterWord.
IR::U32 Translator::ReadRegisterWord(const InstOperand& operand) {
    switch (operand.field) {
    case OperandField::ScalarGPR:
        return ir.GetScalarReg(Sgpr(operand.code));
    case OperandField::VectorGPR:
        return ir.GetVectorReg(Vgpr(operand.code));
    case OperandField::VccLo:
        return ir.GetVccLo();
    default:
        UnexpectedOperand(operand);
    }
}

// Reads 32 bits without applying modifiers; that is left to the callers, which differ in what
// their flags mean. Registers read as integers are reinterpreted for a float T, not converted.
template <typename T>
T Translator::ReadSource(const InstOperand& operand) {
    constexpr bool is_float = kIsFloat<T>;
    const auto from_word = [this](const IR::U32& word) -> T {
        if constexpr (is_float) {
            return ir.BitCast<IR::F32>(word);
        } else {
            return word;
        }
    };
    switch (operand.field) {
    case OperandField::ScalarGPR:
        return ir.GetScalarReg<T>(Sgpr(operand.code));
    case OperandField::VectorGPR:
        return ir.GetVectorReg<T>(Vgpr(operand.code));
    case OperandField::VccLo:
        return from_word(ir.GetVccLo());
    case OperandField::VccHi:
        return from_word(ir.GetVccHi());
    case OperandField::M0:
        return from_word(ir.GetM0());
    case OperandField::ExecLo:
    case OperandField::ExecHi:
        return from_word(ExecWord(operand.field == OperandField::ExecHi));
    case OperandField::Scc:
        // SCC is a single truth value, so it can be widened to an integer but has no float form.
        if constexpr (is_float) {
            throw UntranslatableShader("Unexpected operand: scc read as a float");
        } else {
            return ir.BitCast<IR::U32>(ir.GetScc());
        }
    case OperandField::Sdwa:
        throw UntranslatableShader("unhandled SDWA");
    case OperandField::Dpp:
        throw UntranslatableShader("unhandled DPP");
    default:
        break;
    }
    // Reached by fields that are not registers. One that is no constant either, such as an
    // undefined operand, is refused.
    const std::optional<u32> bits = ConstantBits(operand);
    if (!bits) {
        UnexpectedOperand(operand);
    }
    if constexpr (is_float) {
        // The bits are reinterpreted, not converted: the inline integer 1 read as a float is the
        // tiny number with bits 0x00000001, not 1.0.
        return IR::IREmitter::Imm32(std::bit_cast<f32>(*bits));
    } else {
        return IR::IREmitter::Imm32(*bits);
    }
}

// The absolute value comes before the negation, so both flags together give -|x|. Integer-typed
// values are treated as float bits: 0xBF800000 with abs becomes 0x3F800000.
template <typename T>
T Translator::ApplyInputModifiers(const InstOperand& operand, T value) {
    const InputModifiers& mods = operand.input_modifier;
    if constexpr (kIsFloat<T>) {
        if (mods.abs) {
            value = T{ir.FPAbs(value)};
        }
        if (mods.neg) {
            value = T{ir.FPNeg(value)};
        }
    } else {
        // The sign bit of the 32-bit word (of the high word for 64-bit values).
        T sign;
        T magnitude;
        if constexpr (std::is_same_v<T, IR::U64>) {
            sign = IR::IREmitter::Imm64(u64{1} << 63);
            magnitude = IR::IREmitter::Imm64(~(u64{1} << 63));
        } else {
            sign = IR::IREmitter::Imm32(1u << 31);
            magnitude = IR::IREmitter::Imm32(~(1u << 31));
        }
        if (mods.abs) {
            value = T{ir.BitwiseAnd(value, magnitude)};
        }
        if (mods.neg) {
            // This flips the sign bit and is no arithmetic negation: the integer 1 becomes
            // 0x80000001.
            value = T{ir.BitwiseXor(value, sign)};
        }
    }
    return value;
}

// The multiplier comes before the clamp: 0.75 times 2 is 1.5, which then saturates to 1.0. The
// other order would let results above 1.0 through.
template <typename T>
T Translator::ApplyOutputModifiers(const InstOperand& operand, T value) {
    const OutputModifiers& mods = operand.output_modifier;
    // A multiplier of 0.0 means that none is set; applying it would wipe out the result.
    if (mods.multiplier != 0.0f) {
        if constexpr (std::is_same_v<T, IR::F64>) {
            value = T{ir.FPMul(value, IR::IREmitter::Imm64(static_cast<f64>(mods.multiplier)))};
        } else {
            value = T{ir.FPMul(value, IR::IREmitter::Imm32(mods.multiplier))};
        }
    }
    if (mods.clamp) {
        value = T{ir.FPSaturate(value)};
    }
    return value;
}

template <typename T>
T Translator::GetSrc(const InstOperand& operand) {
    return ApplyInputModifiers(operand, ReadSource<T>(operand));
}

// The template bodies live in this source file, so other files can link to just the instantiations
// listed. A new operand type needs its own line here.
template IR::U32 Translator::GetSrc<IR::U32>(const InstOperand&);
template IR::F32 Translator::GetSrc<IR::F32>(const InstOperand&);

// Yields one 16-bit half widened to 32 bits, with op_sel choosing the high half. For the word
// 0x80010002 with op_sel set, the unsigned form gives 0x00008001 and the signed form 0xFFFF8001;
// the float form unpacks the half as a 16-bit float.
template <typename T, bool is_signed>
T Translator::GetSrc16(const InstOperand& operand) {
    constexpr bool is_float = kIsFloat<T>;
    T value;
    if (IsRegisterWord(operand.field)) {
        const IR::U32 word = ReadRegisterWord(operand);
        const size_t half = operand.op_sel ? 1 : 0;
        if constexpr (is_float) {
            value = T{ir.CompositeExtract(ir.Unpack2x16(AmdGpu::NumberFormat::Float, word), half)};
        } else {
            const IR::F32 bits{
                ir.CompositeExtract(ir.Unpack2x16(AmdGpu::NumberFormat::Uint, word), half)};
            // The unpacked half arrives as a float-typed word, so it is cast back to an integer
            // first. Extracting 16 bits then does the sign or zero extension.
            value = ir.BitFieldExtract(ir.BitCast<IR::U32>(bits), IR::IREmitter::Imm32(0u),
                                       IR::IREmitter::Imm32(16u), is_signed);
        }
    } else if (operand.field == OperandField::Sdwa || operand.field == OperandField::Dpp) {
        // Goes on with 0 and skips the modifiers, whereas the 32-bit read in ReadSource throws for
        // the same fields.
        LOG_ERROR("Render.Recompiler", "unhandled {}",
                  operand.field == OperandField::Sdwa ? "SDWA" : "DPP");
        if constexpr (is_float) {
            return IR::IREmitter::Imm32(0.0f);
        } else {
            return IR::IREmitter::Imm32(0u);
        }
    } else if (ConstantBits(operand)) {
        // A constant is taken whole as a 32-bit value and op_sel has no effect on it: 1.0 stays
        // 1.0.
        value = ReadSource<T>(operand);
    } else {
        UnexpectedOperand(operand);
    }
    return ApplyInputModifiers(operand, value);
}

template IR::U32 Translator::GetSrc16<IR::U32, false>(const InstOperand&);
template IR::U32 Translator::GetSrc16<IR::U32, true>(const InstOperand&);
template IR::F32 Translator::GetSrc16<IR::F32, false>(const InstOperand&);

// Reads a 64-bit operand from a register and the one after it, low word first. Constants have to
// be built at full width here, as ConstantBits knows 32-bit patterns.
template <typename T>
T Translator::GetSrc64(const InstOperand& operand) {
    constexpr bool is_float = kIsFloat<T>;
    const auto pack = [this](const IR::U32& lo, const IR::U32& hi) -> T {
        const IR::Value words = ir.CompositeConstruct(lo, hi);
        if constexpr (is_float) {
            return ir.PackDouble2x32(words);
        } else {
            return ir.PackUint2x32(words);
        }
    };
    const auto constant = [](u64 bits) -> T {
        if constexpr (is_float) {
            return IR::IREmitter::Imm64(std::bit_cast<f64>(bits));
        } else {
            return IR::IREmitter::Imm64(bits);
        }
    };
    T value;
    switch (operand.field) {
    case OperandField::ScalarGPR: {
        const ScalarReg reg = Sgpr(operand.code);
        // The low word gets its own statement because C++ does not fix the order in which
        // arguments are evaluated. With both reads inside the call, the order of the IR
        // instructions could vary by compiler.
        const IR::U32 lo = ir.GetScalarReg(reg);
        value = pack(lo, ir.GetScalarReg(reg + 1));
        break;
    }
    case OperandField::VectorGPR: {
        const VectorReg reg = Vgpr(operand.code);
        const IR::U32 lo = ir.GetVectorReg(reg);
        value = pack(lo, ir.GetVectorReg(reg + 1));
        break;
    }
    case OperandField::VccLo: {
        const IR::U32 lo = ir.GetVccLo();
        value = pack(lo, ir.GetVccHi());
        break;
    }
    case OperandField::ExecLo:
        // EXEC is a mask, so it can be read as an integer but not as a double.
        if constexpr (is_float) {
            UnexpectedOperand(operand);
        } else {
            value = ir.Ballot(ir.GetExec());
        }
        break;
    case OperandField::ConstZero:
        value = constant(0);
        break;
    case OperandField::SignedConstIntPos:
    // Code 193 gives the 32-bit pattern 0xFFFFFFFF, which passes through s32 and s64 to become 64
    // one bits.
    case OperandField::SignedConstIntNeg:
        // Sign-extended to 64 bits; for doubles the bits of the double.
        value = constant(static_cast<u64>(static_cast<s64>(static_cast<s32>(*ConstantBits(operand)))));
        break;
    // The literal 0x3FF00000 read as a double is 1.0. For an integer it is zero-extended, so
    // 0xFFFFFFFF stays 4294967295 and does not become -1.
    case OperandField::LiteralConst:
        // A double literal is the high word of the double.
        value = constant(is_float ? u64{operand.code} << 32 : u64{operand.code});
        break;
    default:
        // Inline floats take the bits of the 64-bit double, even when T is an integer type.
        if (const auto number = FloatConstant(operand.field)) {
            value = constant(std::bit_cast<u64>(*number));
            break;
        }
        // Fields such as vcc_hi, exec_hi and m0 end here, as no 64-bit value starts at them.
        UnexpectedOperand(operand);
    }
    return ApplyInputModifiers(operand, value);
}

template IR::U64 Translator::GetSrc64<IR::U64>(const InstOperand&);
template IR::F64 Translator::GetSrc64<IR::F64>(const InstOperand&);

// Returns the operands of the two halves of a packed operation. op_sel picks the source half for
// the low result and op_sel_hi for the high one: from 0x00050003, op_sel 0 with op_sel_hi 1 gives
// 3 and 5, and both at 0 give 3 and 3.
template <typename T, bool is_signed>
std::pair<T, T> Translator::GetSrcPk(const InstOperand& operand) {
    constexpr bool is_float = kIsFloat<T>;
    T lo;
    T hi;
    if (IsRegisterWord(operand.field)) {
        const IR::U32 word = ReadRegisterWord(operand);
        const size_t lo_half = operand.op_sel ? 1 : 0;
        const size_t hi_half = operand.op_sel_hi ? 1 : 0;
        if constexpr (is_float) {
            const IR::Value halves = ir.Unpack2x16(AmdGpu::NumberFormat::Float, word);
            lo = T{ir.CompositeExtract(halves, lo_half)};
            hi = T{ir.CompositeExtract(halves, hi_half)};
        } else {
            const IR::Value halves = ir.Unpack2x16(AmdGpu::NumberFormat::Uint, word);
            const auto extend = [&](size_t half) {
                const IR::F32 bits{ir.CompositeExtract(halves, half)};
                return ir.BitFieldExtract(ir.BitCast<IR::U32>(bits), IR::IREmitter::Imm32(0u),
                                          IR::IREmitter::Imm32(16u), is_signed);
            };
            lo = extend(lo_half);
            hi = extend(hi_half);
        }
    } else {
        // A constant stands in each half that op_sel and op_sel_hi leave at 0.
        const T value = ReadSource<T>(operand);
        T zero;
        if constexpr (is_float) {
            zero = IR::IREmitter::Imm32(0.0f);
        } else {
            zero = IR::IREmitter::Imm32(0u);
        }
        // The constant 1.0 with op_sel 0 and op_sel_hi 1 gives the pair 1.0 and 0.0.
        lo = operand.op_sel ? zero : value;
        hi = operand.op_sel_hi ? zero : value;
    }
    // Integer halves are negated arithmetically here, unlike the sign-bit flip of
    // ApplyInputModifiers. The flag neg acts on the low half and neg_hi on the high half, each on
    // its own.
    const auto negate = [this](const T& value) -> T {
        if constexpr (is_float) {
            return T{ir.FPNeg(value)};
        } else {
            return T{ir.INeg(value)};
        }
    };
    if (operand.input_modifier.neg) {
        lo = negate(lo);
    }
    if (operand.input_modifier.neg_hi) {
        hi = negate(hi);
    }
    return {lo, hi};
}

template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, false>(const InstOperand&);
template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, true>(const InstOperand&);
template std::pair<IR::F32, IR::F32> Translator::GetSrcPk<IR::F32, false>(const InstOperand&);

// Reads an operand that may be a 16-bit or a 32-bit float. op_sel_hi set on a register selects the
// 16-bit form, with op_sel naming the half; otherwise the whole word is read as a 32-bit float.
IR::F32 Translator::GetSrcMix(const InstOperand& operand) {
    IR::F32 value;
    switch (operand.field) {
    case OperandField::VccHi:
    case OperandField::M0:
    case OperandField::Scc:
        // These fields would be accepted by ReadSource, so they are turned away first. The call
        // does not return, hence no break.
        UnexpectedOperand(operand);
    default:
        break;
    }
    if (IsRegisterWord(operand.field) && operand.op_sel_hi) {
        const IR::Value halves =
            ir.Unpack2x16(AmdGpu::NumberFormat::Float, ReadRegisterWord(operand));
        value = IR::F32{ir.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
    } else {
        value = ReadSource<IR::F32>(operand);
    }
    // neg_hi is the absolute value here.
    if (operand.input_modifier.neg_hi) {
        value = IR::F32{ir.FPAbs(value)};
    }
    // Comes after the absolute value, so both flags on 2.0 give -2.0.
    if (operand.input_modifier.neg) {
        value = IR::F32{ir.FPNeg(value)};
    }
    return value;
}

// Stores a 32-bit result. Modifiers are applied by the type the value carries at run time: an F32
// gets multiplier and clamp, while an integer is stored as it is, so an integer clamp must be done
// before the call.
void Translator::SetDst(const InstOperand& operand, const IR::U32F32& value) {
    IR::U32F32 result = value;
    if (value.Type() == IR::Type::F32) {
        result = ApplyOutputModifiers(operand, IR::F32{value});
    }
    switch (operand.field) {
    case OperandField::ScalarGPR:
        ir.SetScalarReg(Sgpr(operand.code), result);
        break;
    case OperandField::VectorGPR:
        ir.SetVectorReg(Vgpr(operand.code), result);
        break;
    case OperandField::VccLo:
        ir.SetVccLo(IR::U32{result});
        break;
    case OperandField::VccHi:
        ir.SetVccHi(IR::U32{result});
        break;
    case OperandField::M0:
        ir.SetM0(IR::U32{result});
        break;
    // EXEC and SCC cannot be written through here; a whole EXEC mask goes through SetDst64.
    default:
        throw UntranslatableShader("Unknown field {}", OperandName(operand));
    }
}

// The first switch settles which destinations are allowed and finishes EXEC by itself, so an
// unsupported field throws before any IR is emitted. The second switch then stores the two words.
void Translator::SetDst64(const InstOperand& operand, const IR::U64F64& value) {
    const bool is_float = value.Type() == IR::Type::F64;
    switch (operand.field) {
    case OperandField::ScalarGPR:
    case OperandField::VectorGPR:
    case OperandField::VccLo:
        break;
    case OperandField::ExecLo:
        if (is_float) {
            UnexpectedOperand(operand);
        }
        // Turns the mask back into one boolean per invocation: after a write of 0b101, invocations
        // 0 and 2 are active.
        ir.SetExec(ir.InverseBallot(IR::U64{value}));
        return;
    default:
        UnexpectedOperand(operand);
    }
    // A double gets its multiplier and clamp while it is still whole, since they have no meaning
    // on the separate words.
    const IR::Value words = is_float
                                ? ir.UnpackDouble2x32(ApplyOutputModifiers(operand, IR::F64{value}))
                                : ir.UnpackUint2x32(IR::U64{value});
    const IR::U32 lo{ir.CompositeExtract(words, 0)};
    const IR::U32 hi{ir.CompositeExtract(words, 1)};
    switch (operand.field) {
    case OperandField::ScalarGPR: {
        const ScalarReg reg = Sgpr(operand.code);
        ir.SetScalarReg(reg + 1, hi);
        ir.SetScalarReg(reg, lo);
        break;
    }
    case OperandField::VectorGPR: {
        const VectorReg reg = Vgpr(operand.code);
        ir.SetVectorReg(reg + 1, hi);
        ir.SetVectorReg(reg, lo);
        break;
    }
    // Just vcc_lo can arrive here, as the first switch has returned or thrown for all other
    // fields.
    default:
        ir.SetVccLo(lo);
        ir.SetVccHi(hi);
        break;
    }
}

// Replaces one half of the destination and keeps the other. Writing 0x1234 with op_sel set over
// 0xAAAA5555 leaves 0x12345555.
template <bool is_signed>
void Translator::SetDst16(const InstOperand& operand, const IR::U32F32& value) {
    if (operand.field != OperandField::ScalarGPR && operand.field != OperandField::VectorGPR) {
        UnexpectedOperand(operand);
    }
    IR::U32 payload;
    if (value.Type() == IR::Type::F32) {
        // Multiplier and clamp work at 32-bit precision, before the result is rounded to a 16-bit
        // float.
        const IR::F32 result = ApplyOutputModifiers(operand, IR::F32{value});
        const IR::F16 half{ir.FPConvert(16, result)};
        payload = IR::U32{ir.UConvert(32, ir.BitCast<IR::U16>(half))};
    } else {
        payload = IR::U32{value};
        // With clamp a signed 40000 becomes 32767. Without it the insert below keeps the low 16
        // bits, so 0x12345 is stored as 0x2345.
        if (operand.output_modifier.clamp) {
            if constexpr (is_signed) {
                payload = ir.SClamp(payload, IR::IREmitter::Imm32(-32768),
                                    IR::IREmitter::Imm32(32767));
            } else {
                payload = ir.UMin(payload, IR::IREmitter::Imm32(0xFFFFu));
            }
        }
    }
    // The destination is also a source here: its old value is needed for the half that stays.
    const IR::U32 old = ReadRegisterWord(operand);
    const IR::U32 merged{ir.BitFieldInsert(old, payload,
                                           IR::IREmitter::Imm32(operand.op_sel ? 16u : 0u),
                                           IR::IREmitter::Imm32(16u))};
    if (operand.field == OperandField::ScalarGPR) {
        ir.SetScalarReg(Sgpr(operand.code), merged);
    } else {
        ir.SetVectorReg(Vgpr(operand.code), merged);
    }
}

template void Translator::SetDst16<false>(const InstOperand&, const IR::U32F32&);
template void Translator::SetDst16<true>(const InstOperand&, const IR::U32F32&);

// Clamps each half separately, packs the two into one word and stores it with SetDst. For integers
// is_signed decides the range of the clamp and nothing else.
template <typename T, bool is_signed>
void Translator::SetDstPk(const InstOperand& operand, const std::pair<T, T>& value) {
    auto [lo, hi] = value;
    if (operand.output_modifier.clamp) {
        const auto saturate = [this](const T& half) -> T {
            if constexpr (kIsFloat<T>) {
                return T{ir.FPSaturate(half)};
            } else if constexpr (is_signed) {
                return ir.SClamp(half, IR::IREmitter::Imm32(-32768), IR::IREmitter::Imm32(32767));
            } else {
                // The minimum alone is enough, as an unsigned value has no lower bound to enforce.
                return ir.UMin(half, IR::IREmitter::Imm32(0xFFFFu));
            }
        };
        lo = saturate(lo);
        hi = saturate(hi);
    }
    IR::U32 packed;
    if constexpr (kIsFloat<T>) {
        packed = ir.Pack2x16(AmdGpu::NumberFormat::Float, ir.CompositeConstruct(lo, hi));
    } else {
        // The integer packing takes its halves as float-typed words.
        const IR::F32 lo_word = ir.BitCast<IR::F32>(lo);
        const IR::F32 hi_word = ir.BitCast<IR::F32>(hi);
        packed = ir.Pack2x16(AmdGpu::NumberFormat::Uint, ir.CompositeConstruct(lo_word, hi_word));
    }
    // The word is typed as an integer, so SetDst does not apply the modifiers again; as an F32 the
    // two halves would be saturated as if they were one number.
    SetDst(operand, packed);
}

template void Translator::SetDstPk<IR::U32, false>(const InstOperand&,
                                                   const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::U32, true>(const InstOperand&,
                                                  const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::F32, false>(const InstOperand&,
                                                   const std::pair<IR::F32, IR::F32>&);

} // namespace Shader::Gcn
