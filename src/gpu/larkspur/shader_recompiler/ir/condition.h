#pragma once

#include <string>

#include "common/types.h"

namespace Shader::IR {

/// The branch condition of a block.
enum class Condition : u32 {
    False = 0,
    True = 1,
    Scc0 = 2,
    Scc1 = 3,
    Vccz = 4,
    Vccnz = 5,
    Execz = 6,
    Execnz = 7,
};

std::string NameOf(Condition condition);

} // namespace Shader::IR
