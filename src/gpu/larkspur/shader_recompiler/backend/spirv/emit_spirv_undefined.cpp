// The IR's undefined values.

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_report.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

// An undefined value is one OpUndef of the matching type taken from the context, so its bits may
// be anything and no user may depend on them.
Id EmitUndefU1(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U1[1]);
}
// Undefined values of 8, 16 and 64 bits have no lowering here: their functions fail the shader, so
// earlier steps must leave none in the IR.
Id EmitUndefU8(EmitContext&) {
    FAIL_SHADER("Unreachable code!\nSPIR-V Instruction");
}
Id EmitUndefU16(EmitContext&) {
    FAIL_SHADER("Unreachable code!\nSPIR-V Instruction");
}
Id EmitUndefU32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[1]);
}
Id EmitUndefU32x2(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[2]);
}
Id EmitUndefU32x3(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[3]);
}
Id EmitUndefU32x4(EmitContext& ctx) {
    return ctx.OpUndef(ctx.U32[4]);
}
Id EmitUndefF32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.F32[1]);
}
Id EmitUndefU64(EmitContext&) {
    FAIL_SHADER("Unreachable code!\nSPIR-V Instruction");
}

} // namespace Shader::Backend::SPIRV
