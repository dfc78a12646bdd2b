#pragma once

// Shaders without a guest program behind them, which the graphics pipeline
// adds where the console's GPU has no Vulkan counterpart: tessellation stages
// that draw rectangle lists (three corners) and quad lists (four vertices) as
// two triangles each, and a fragment stage that only discards where a clip
// distance of the vertex stage is negative.

#include <array>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Backend::SPIRV {

enum class AuxShaderType : u32 {
    RectListTCS = 0,   ///< control shader: a rectangle's three corners become four
    QuadListTCS = 1,   ///< control shader: a quad's four vertices in strip order
    PassthroughTES = 2,///< evaluation shader: the control points at the quad's corners
};

/// The words of the auxiliary tessellation shader of that type. Every fragment
/// input that is not filled by a default value is passed through at location =
/// its parameter index.
std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info);

/// The words of a fragment shader that demotes every fragment for which a
/// clip distance of the vertex stage's exports is below 0; export vector i is
/// read at input location i. More than two vectors with clip distances is a
/// failed assertion.
std::vector<u32> EmitDiscardFragmentShader(std::array<OutputMap, 3> outputs);

} // namespace Shader::Backend::SPIRV
