/*
 * Spells out a type set by testing each bit against a table of names.
 */
#include "shader_recompiler/ir/type.h"

#include <array>

namespace Shader::IR {

namespace {

// Entry i names bit i, so the order must follow the Type enumerators.
constexpr std::array<const char*, 27> kNames = {
    "Opaque", "ScalarReg", "VectorReg", "VirtualReg", "Attribute", "Patch", "U1",
    "U8",     "U16",       "U32",       "U64",        "F16",       "F32",   "F64",
    "U32x2",  "U32x3",     "U32x4",     "F16x2",      "F16x3",     "F16x4", "F32x2",
    "F32x3",  "F32x4",     "F64x2",     "F64x3",      "F64x4",     "StringLiteral",
};

} // namespace

std::string NameOf(Type type) {
    const u32 bits = static_cast<u32>(type);
    if (bits == 0) {
        return "Void";
    }
    std::string result;
    for (size_t i = 0; i < kNames.size(); ++i) {
        // For U32 | U64, bits 9 and 10 are set and the result is "U32|U64"; bits past the table
        // add nothing.
        if ((bits >> i) & 1) {
            if (!result.empty()) {
                result += '|';
            }
            result += kNames[i];
        }
    }
    return result;
}

} // namespace Shader::IR
