/*
 * Builds register names from a fixed prefix and the register's number, and stops the process on a
 * tag that has no text.
 */
#include "shader_recompiler/ir/names.h"

#include <fmt/format.h>

#include "common/assert.h"

namespace Shader::IR {

std::string NameOf(ScalarReg reg) {
    return fmt::format("SGPR{}", static_cast<u32>(reg));
}

std::string NameOf(VectorReg reg) {
    return fmt::format("VGPR{}", static_cast<u32>(reg));
}

std::string NameOf(const VirtualReg& reg) {
    return fmt::format("REG{}_{}", reg.index, NameOf(reg.type));
}

std::string TagText(const RegTag& tag) {
    std::string text = NameOf(tag);
    // NameOf signals a tag without text by an empty string.
    if (text.empty()) {
        UNREACHABLE_MSG("Register tag of type {} has no text", static_cast<u32>(tag.type));
    }
    return text;
}

} // namespace Shader::IR
