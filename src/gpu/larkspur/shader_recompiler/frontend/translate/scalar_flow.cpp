#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

void Translator::EmitFlowControl(const GcnInst& inst) {
    switch (inst.opcode) {
    // The control-flow graph has consumed branches and program ends: a block's
    // condition reaches the IR through the block, never through the branch.
    case Opcode::S_SETPC_B64:
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_BRANCH:
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
    case Opcode::S_WAITCNT:
        break;
    default:
        LogMissingOpcode(inst);
        break;
    }
}

} // namespace Shader::Gcn
