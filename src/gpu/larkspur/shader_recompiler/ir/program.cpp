#include "shader_recompiler/ir/program.h"

namespace Shader::IR {

void DumpProgram(const Program&, const Info&, std::string_view) {
    // The text dumps are not part of this build yet: nothing is written.
}

} // namespace Shader::IR
