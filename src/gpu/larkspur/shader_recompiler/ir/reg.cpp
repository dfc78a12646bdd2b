/*
 * Does bounded arithmetic on register numbers and gives SSA variables readable names.
 */
#include "shader_recompiler/ir/reg.h"

#include <fmt/format.h>

#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::IR {

u32 OffsetRegister(u32 base, s64 offset, u32 bound) {
    // The sum is signed and 64 bits wide, so a negative result shows instead of wrapping: base 2
    // with offset -3 gives -1 and underflows, while 103 plus 1 with bound 104 overflows.
    const s64 result = static_cast<s64>(base) + offset;
    if (result < 0) {
        throw Gcn::UntranslatableShader("Underflow on register arithmetic");
    }
    if (result >= static_cast<s64>(bound)) {
        throw Gcn::UntranslatableShader("Overflow on register arithmetic");
    }
    return static_cast<u32>(result);
}

std::string NameOf(const RegTag& tag) {
    switch (tag.type) {
    case RegType::ScalarReg:
        return fmt::format("SGPR{}", tag.index);
    case RegType::VectorReg:
        return fmt::format("VGPR{}", tag.index);
    case RegType::Scc:
        return "SCC";
    case RegType::Exec:
        return "EXEC";
    case RegType::VccLo:
        return "VCC_LO";
    case RegType::VccHi:
        return "VCC_HI";
    case RegType::M0:
        return "M0";
    case RegType::GotoVariable:
        return fmt::format("GOTO{}", tag.index);
    case RegType::VirtualReg:
        return fmt::format("REG{}_{}", tag.index, NameOf(tag.value_type));
    // Leaves the switch for the empty string, as does a value that matches no enumerator.
    case RegType::Invalid:
        break;
    }
    return {};
}

} // namespace Shader::IR
