#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

// The message kinds of s_sendmsg (bits 0-3 of its immediate) and the
// geometry-shader operations (bits 4-5).
constexpr u32 kMessageGs = 2;
constexpr u32 kMessageGsDone = 3;
constexpr u32 kGsOpCut = 1;
constexpr u32 kGsOpEmit = 2;
constexpr u32 kGsOpEmitCut = 3;

// The hardware register MODE and its fields.
constexpr u32 kHwRegMode = 1;
constexpr u32 kModeRound32Shift = 0;
constexpr u32 kModeRound64Shift = 2;
constexpr u32 kModeDenorm32Shift = 4;
constexpr u32 kModeDenorm64Shift = 6;

// The register, first bit and bit count of an s_getreg/s_setreg immediate.
struct HwRegField {
    u32 id;
    u32 offset;
    u32 size;
};

HwRegField HwRegFieldOf(const GcnInst& inst) {
    const u32 simm = static_cast<u32>(inst.control.sopk.simm) & 0xFFFFu;
    return {simm & 0x3Fu, (simm >> 6) & 0x1Fu, ((simm >> 11) & 0x1Fu) + 1};
}

} // namespace

void Translator::EmitFlowControl(const GcnInst& inst) {
    // The control-flow graph has consumed branches and program ends: a block's
    // condition reaches the IR through the block, never through the branch.
    if (inst.IsUnconditionalBranch() || inst.IsConditionalBranch()) {
        return;
    }
    switch (inst.opcode) {
    case Opcode::S_GETPC_B64:
        return S_GETPC_B64(inst);
    case Opcode::S_SETPC_B64:
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_WAITCNT:
        return;
    case Opcode::S_BARRIER:
        return S_BARRIER();
    case Opcode::S_SETPRIO:
        LOG_WARNING("Render.Vulkan", "S_SETPRIO instruction!");
        return;
    case Opcode::S_SENDMSG:
    case Opcode::S_SENDMSGHALT:
        // The halting form's end of program is the block's exit.
        return S_SENDMSG(inst);
    case Opcode::S_SLEEP:
    case Opcode::S_ICACHE_INV:
        return;
    case Opcode::S_GETREG_B32:
        return S_GETREG_B32(inst);
    case Opcode::S_SETREG_B32:
    case Opcode::S_SETREG_IMM32_B32:
        return S_SETREG_B32(inst);
    case Opcode::S_TRAP:
        LOG_WARNING("Render.Vulkan", "S_TRAP instruction!");
        return;
    default:
        return LogMissingOpcode(inst);
    }
}

u32 Translator::CompiledMode() const {
    return (runtime_info.fp_round_mode32 & 3) << kModeRound32Shift |
           (runtime_info.fp_round_mode64 & 3) << kModeRound64Shift |
           (runtime_info.fp_denorm_mode32 & 3) << kModeDenorm32Shift |
           (runtime_info.fp_denorm_mode64 & 3) << kModeDenorm64Shift;
}

void Translator::S_GETREG_B32(const GcnInst& inst) {
    const HwRegField field = HwRegFieldOf(inst);
    u32 value = 0;
    if (field.id == kHwRegMode) {
        // The mode the program is compiled with: the host cannot change it per instruction.
        value = CompiledMode() >> field.offset;
    } else if (!logged_hwreg_read) {
        logged_hwreg_read = true;
        LOG_WARNING("Render.Recompiler", "s_getreg_b32 of hardware register {} reads 0", field.id);
    }
    if (field.size < 32) {
        value &= (1u << field.size) - 1;
    }
    SetDst(inst.dst[0], IR::IREmitter::Imm32(value));
}

void Translator::S_SETREG_B32(const GcnInst& inst) {
    if (!logged_hwreg_write) {
        logged_hwreg_write = true;
        const HwRegField field = HwRegFieldOf(inst);
        LOG_WARNING("Render.Recompiler",
                    "{} of hardware register {} (bits {}-{}) is dropped: the shader keeps its "
                    "compiled mode",
                    OpcodeName(inst.opcode), field.id, field.offset,
                    field.offset + field.size - 1);
    }
}

void Translator::S_BARRIER() {
    ir.Barrier();
}

void Translator::S_GETPC_B64(const GcnInst& inst) {
    // The pair must lie below s104: the high register is checked before anything is written.
    const IR::ScalarReg lo = static_cast<IR::ScalarReg>(inst.dst[0].code);
    const IR::ScalarReg hi = lo + 1;
    ir.SetScalarReg(lo, ir.GetPcLo(IR::IREmitter::Imm32(pc)));
    ir.SetScalarReg(hi, IR::IREmitter::Imm32(0u));
}

void Translator::S_SENDMSG(const GcnInst& inst) {
    const u32 simm = static_cast<u32>(inst.control.sopp.simm) & 0xFFFF;
    const u32 message = simm & 0xF;
    if (message == kMessageGsDone) {
        return;
    }
    if (message != kMessageGs) {
        LOG_ERROR("Render.Recompiler", "s_sendmsg message {} ({:#x}) is not supported", message,
                  simm);
        return LogMissingOpcode(inst);
    }
    switch ((simm >> 4) & 3) {
    case kGsOpCut:
        ir.EmitPrimitive();
        break;
    case kGsOpEmit:
        ir.EmitVertex();
        break;
    case kGsOpEmitCut:
        ir.EmitVertex();
        ir.EmitPrimitive();
        break;
    default:
        break;
    }
}

} // namespace Shader::Gcn
