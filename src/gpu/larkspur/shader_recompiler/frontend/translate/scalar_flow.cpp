#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

void Translator::EmitFlowControl(const GcnInst& inst) {
    // The control-flow graph has consumed branches and program ends: a block's
    // condition reaches the IR through the block, never through the branch.
    if (inst.IsUnconditionalBranch() || inst.IsConditionalBranch()) {
        return;
    }
    switch (inst.opcode) {
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_WAITCNT:
        break;
    default:
        LogMissingOpcode(inst);
        break;
    }
}

} // namespace Shader::Gcn
