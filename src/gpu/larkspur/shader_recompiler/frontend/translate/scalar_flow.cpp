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
        return S_SENDMSG(inst);
    case Opcode::S_TRAP:
        LOG_WARNING("Render.Vulkan", "S_TRAP instruction!");
        return;
    default:
        // Hardware registers, sleeps, halting messages and cache invalidation
        // have no meaning in the translated shader: it fails.
        return LogMissingOpcode(inst);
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
