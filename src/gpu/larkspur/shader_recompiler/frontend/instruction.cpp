/*
 * Classifies a decoded instruction by its opcode and computes where a relative branch lands;
 * IsTerminateInstruction joins the branch, fork and program-end tests, so an opcode added to one
 * of them becomes a terminator too.
 */
#include "shader_recompiler/frontend/instruction.h"

#include "common/assert.h"
#include "common/logging/log.h"

namespace Shader::Gcn {

bool GcnInst::IsTerminateInstruction() const {
    return IsUnconditionalBranch() || IsConditionalBranch() || IsFork() || EndsProgram();
}

bool GcnInst::EndsProgram() const {
    return opcode == Opcode::S_ENDPGM || opcode == Opcode::S_SENDMSGHALT;
}

bool GcnInst::IsUnconditionalBranch() const {
    // S_SETPC_B64 takes its target from a register, so BranchTarget does not apply to it.
    return opcode == Opcode::S_SETPC_B64 || opcode == Opcode::S_BRANCH;
}

bool GcnInst::IsConditionalBranch() const {
    switch (opcode) {
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
        return true;
    case Opcode::S_CBRANCH_CDBGSYS:
    case Opcode::S_CBRANCH_CDBGUSER:
    case Opcode::S_CBRANCH_CDBGSYS_OR_USER:
    case Opcode::S_CBRANCH_CDBGSYS_AND_USER:
        // Debug branches are reported; their category keeps them from being translated.
        LOG_CRITICAL("Debug", "Assertion Failed!\nUnimplemented code!");
        return false;
    default:
        return false;
    }
}

bool GcnInst::IsFork() const {
    return opcode == Opcode::S_CBRANCH_G_FORK || opcode == Opcode::S_CBRANCH_I_FORK ||
           opcode == Opcode::S_CBRANCH_JOIN;
}

bool GcnInst::IsCmpx() const {
    const u32 op = static_cast<u32>(opcode);
    const auto in = [op](u32 first, u32 last) { return op >= first && op <= last; };
    // Ranges of VOPC Opcode values, tied to its base of 165: 181 to 196 are raw opcodes 16 to 31.
    return in(181, 196) || in(213, 228) || in(245, 260) || in(277, 292) || in(309, 317) ||
           in(341, 349) || in(373, 380) || in(405, 412);
}

u32 GcnInst::BranchTarget(u32 pc) const {
    // The offset counts dwords from the following instruction: pc 0x100 with simm -2 gives 0x104 -
    // 8 = 0xFC.
    return pc + 4 + static_cast<u32>(static_cast<s32>(control.sopp.simm) * 4);
}

} // namespace Shader::Gcn
