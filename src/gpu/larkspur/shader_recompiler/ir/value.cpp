/*
 * Holds the parts of Value that need the full Inst or a switch over the kind. The kind is tested
 * before the payload is read, and Hash and operator== use the same payload width, so equal values
 * of a hashable kind hash alike.
 */
#include "shader_recompiler/ir/value.h"

#include <cstring>

#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::IR {

bool Value::IsPhi() const noexcept {
    return type == Type::Opaque && inst->GetOpcode() == Opcode::Phi;
}

IR::Type Value::Type() const noexcept {
    if (type == IR::Type::Opaque) {
        return inst->Type();
    }
    return type;
}

u64 Value::Hash() const {
    constexpr u64 k = 0x9E3779B9ull;
    const u64 t = static_cast<u64>(type);
    const u64 h = t ^ ((t << 12) + (t >> 4) + k);
    u64 p = 0;
    switch (type) {
    case IR::Type::Void:
        return h;
    case IR::Type::Opaque:
        // An instruction is identified by its address, not by what it computes.
        return reinterpret_cast<u64>(inst);
    case IR::Type::U1:
    case IR::Type::U8:
        p = imm_u8;
        break;
    case IR::Type::U16:
    case IR::Type::F16:
        p = imm_u16;
        break;
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    case IR::Type::F32:
        p = imm_u32;
        break;
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        p = imm_u64;
        break;
    // VirtualReg, Patch and StringLiteral values end here, so they cannot be keys of a hash map.
    default:
        UNREACHABLE_MSG("Invalid type {}", NameOf(type));
    }
    // The kind is mixed in through h, so a U32 and an F32 with the same bits normally hash apart.
    return p ^ ((p << 12) + (p >> 4) + h + k);
}

bool Value::operator==(const Value& other) const {
    if (type != other.type) {
        return false;
    }
    switch (type) {
    case IR::Type::Void:
        return true;
    case IR::Type::Opaque:
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        // Floats compare by bit pattern: 0.0 and -0.0 differ, and a NaN equals itself.
        return imm_u64 == other.imm_u64;
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    case IR::Type::F32:
        return imm_u32 == other.imm_u32;
    case IR::Type::U16:
    case IR::Type::F16:
        return imm_u16 == other.imm_u16;
    case IR::Type::U1:
    case IR::Type::U8:
        return imm_u8 == other.imm_u8;
    case IR::Type::StringLiteral:
        return std::strcmp(string_literal, other.string_literal) == 0;
    default:
        UNREACHABLE_MSG("Invalid type {}", NameOf(type));
    }
}

} // namespace Shader::IR
