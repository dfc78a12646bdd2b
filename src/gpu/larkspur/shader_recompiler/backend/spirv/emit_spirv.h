#pragma once

// The back end's one entry for guest programs: an IR program becomes the
// words of one SPIR-V module. The pipeline cache calls it once per shader
// permutation it compiles and hands the words to Vulkan::CompileSPV.

#include <vector>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"

namespace Shader {
struct Profile;
struct RuntimeInfo;
namespace IR {
struct Program;
}
} // namespace Shader

namespace Shader::Backend::SPIRV {

/// The module of `program` for the device `profile` and the pipeline state
/// `runtime_info`. Advances `bindings` past this stage's resources and user
/// data. A program the back end cannot express throws
/// Gcn::UntranslatableShader (this shader fails, the process goes on).
/// Programs compile in parallel on different threads.
std::vector<u32> EmitSPIRV(const Profile& profile, const RuntimeInfo& runtime_info,
                           const IR::Program& program, Bindings& bindings);

} // namespace Shader::Backend::SPIRV
