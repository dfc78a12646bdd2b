/*
 * Sends one exported component to an IR attribute, with the stage's outputs table choosing the
 * target. ExportPosition settles the cases in turn and returns at the first match: the position
 * itself, outputs dropped under tessellation emulation, the single-slot outputs, then the two
 * distance arrays.
 */
#pragma once

// The position exports of a vertex-type stage: Position0 is the position
// itself; the components of Position1 to Position3 carry what the
// vertex-output control maps them to (point size, layer, viewport, clip and
// cull distances). Outputs with no host form fail the shader.

#include <string_view>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::IR {

template <typename StageRuntimeInfo>
void ExportPosition(IREmitter& ir, const StageRuntimeInfo& stage, bool tess_emulated,
                    Attribute attribute, unsigned component, const F32& value) {
    // Must be handled first: Position0 has no row in the outputs table, and the unsigned
    // subtraction below would wrap for it.
    if (attribute == Attribute::Position0) {
        ir.SetAttribute(Attribute::Position0, value, component);
        return;
    }
    // Position1 gives row 0 and Position2 row 1; the mask keeps the column within 0 to 3.
    const auto row = static_cast<size_t>(attribute) - static_cast<size_t>(Attribute::Position1);
    const Output output = stage.outputs[row][component & 3];
    // These three are dropped with a warning and the shader still translates; clip and cull
    // distances go on to the code below.
    if (tess_emulated && (output == Output::PointSize || output == Output::RenderTargetIndex ||
                          output == Output::ViewportIndex)) {
        LOG_WARNING("Render",
                    "{} is exported in vertex shader but tessellation-based primitive emulation "
                    "is active. Not implemented yet.",
                    NameOf(output));
        return;
    }
    const auto out = static_cast<u32>(output);
    const auto cull0 = static_cast<u32>(Output::CullDist0);
    const auto clip0 = static_cast<u32>(Output::ClipDist0);
    switch (output) {
    case Output::None:
        LOG_WARNING("Render.Recompiler", "The {} component of {} isn't mapped, skipping",
                    "xyzw"[component & 3], NameOf(attribute));
        return;
    case Output::PointSize:
        ir.SetAttribute(Attribute::PointSize, value, 0);
        return;
    case Output::RenderTargetIndex:
        ir.SetAttribute(Attribute::RenderTargetIndex, value, 0);
        return;
    case Output::ViewportIndex:
        ir.SetAttribute(Attribute::ViewportIndex, value, 0);
        return;
    default:
        break;
    }
    // Relies on eight consecutive enumerators per array: CullDist0 + 5 writes component 5 of
    // CullDistance.
    if (out >= cull0 && out < cull0 + 8) {
        ir.SetAttribute(Attribute::CullDistance, value, out - cull0);
    } else if (out >= clip0 && out < clip0 + 8) {
        ir.SetAttribute(Attribute::ClipDistance, value, out - clip0);
    } else {
        throw Gcn::UntranslatableShader("Unhandled output {} on attribute {}", NameOf(output),
                                        NameOf(attribute));
    }
}

} // namespace Shader::IR
