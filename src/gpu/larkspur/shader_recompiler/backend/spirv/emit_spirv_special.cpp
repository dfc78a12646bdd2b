// The stage prologue and epilogue of every program.

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

void EmitPrologue(EmitContext& ctx) {
    if (ctx.stage == HwStage::Fs) {
        ctx.DefineAmdPerVertexAttribs();
    }
    if (ctx.info.loads[static_cast<size_t>(IR::Attribute::WorkgroupIndex)] != 0) {
        ctx.DefineWorkgroupIndex();
    }
    ctx.DefineBufferProperties();
}

void EmitEpilogue(EmitContext& ctx) {
    // The stage fix-ups: object motion of vertex and fragment programs, and
    // the position conversions of the vertex hardware stage. A program that
    // needs none of them ends as it stands.
    if (ctx.motion_cur.IsValid() || ctx.motion_vector.IsValid() || ctx.stage == HwStage::Vs) {
        EmitterNotBuilt(__func__);
    }
}

} // namespace Shader::Backend::SPIRV
