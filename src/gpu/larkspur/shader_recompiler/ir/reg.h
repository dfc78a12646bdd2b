#pragma once

#include <string>

#include "common/types.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

/// Scalar register number; register access accepts 0 to 103.
enum class ScalarReg : u32 {};
/// Vector register number, 0 to 255.
enum class VectorReg : u32 {};

inline constexpr u32 NumScalarRegs = 104;
inline constexpr u32 NumVectorRegs = 256;

/// A register that exists only in the IR.
struct VirtualReg {
    u32 index;
    Type type;

    friend constexpr bool operator==(const VirtualReg&, const VirtualReg&) = default;
};
static_assert(sizeof(VirtualReg) == 8);

/// Variables of the SSA construction. A type's value is also the first slot of
/// its kind in a block's table of current definitions (slot = type + index).
enum class RegType : u32 {
    ScalarReg = 0,
    VectorReg = 104,
    Scc = 360,
    Exec = 361,
    VccLo = 362,
    VccHi = 363,
    M0 = 364,
    GotoVariable = 366,
    VirtualReg = 367,
    Invalid = 368,
};

/// Slots of a block's table of current definitions (0 to 364).
inline constexpr u32 NumRegSlots = 365;

struct RegTag {
    RegType type = RegType::Invalid;
    u32 index = 0;
    Type value_type = Type::Void;  ///< meaningful for virtual registers only

    friend constexpr bool operator==(const RegTag&, const RegTag&) = default;
};

/// "SGPR3", "VCC_LO", "REG2_U32" and the like; empty for Invalid.
std::string NameOf(const RegTag& tag);

} // namespace Shader::IR
