/*
 * Maps each branch condition to its enumerator's text; the switch has no default, so a value
 * outside the eight named ones falls through to the unreachable report.
 */
#include "shader_recompiler/ir/condition.h"

#include "common/assert.h"

namespace Shader::IR {

std::string NameOf(Condition condition) {
    switch (condition) {
    case Condition::False:
        return "False";
    case Condition::True:
        return "True";
    case Condition::Scc0:
        return "Scc0";
    case Condition::Scc1:
        return "Scc1";
    case Condition::Vccz:
        return "Vccz";
    case Condition::Vccnz:
        return "Vccnz";
    case Condition::Execz:
        return "Execz";
    case Condition::Execnz:
        return "Execnz";
    }
    UNREACHABLE();
}

} // namespace Shader::IR
