#pragma once

// IR opcodes and their signatures, all from the one table in opcodes.inc.

#include <array>
#include <string_view>

#include "common/types.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

enum class Opcode : u32 {
#define OPCODE(name, ...) name,
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

namespace Detail {

struct OpcodeMeta {
    std::string_view name;
    Type type;
    std::array<Type, 6> arg_types;
};

// Pads an argument list to six entries with Void.
template <typename... Args>
consteval std::array<Type, 6> ArgTypes(Args... args) {
    static_assert(sizeof...(Args) <= 6);
    std::array<Type, 6> types{};
    Type given[] = {args..., Type::Void};
    for (size_t i = 0; i < sizeof...(Args); ++i) {
        types[i] = given[i];
    }
    return types;
}

// The table names types without their enumeration; inside this namespace the
// enumerators are found first.
using enum Type;

inline constexpr OpcodeMeta kMeta[] = {
#define OPCODE(name, result, ...) OpcodeMeta{#name, result, ArgTypes(__VA_ARGS__)},
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

consteval std::array<u8, std::size(kMeta)> BuildArity() {
    std::array<u8, std::size(kMeta)> arity{};
    for (size_t op = 0; op < std::size(kMeta); ++op) {
        u8 count = 0;
        while (count < 6 && kMeta[op].arg_types[count] != Type::Void) {
            ++count;
        }
        arity[op] = count;
    }
    return arity;
}

inline constexpr std::array<u8, std::size(kMeta)> kArity = BuildArity();

} // namespace Detail

inline constexpr size_t NumOpcodes = std::size(Detail::kMeta);
static_assert(NumOpcodes == 434);

constexpr std::string_view NameOf(Opcode op) {
    return Detail::kMeta[static_cast<size_t>(op)].name;
}

/// The table's result type (Opaque for phis and virtual-register reads).
constexpr Type TypeOf(Opcode op) {
    return Detail::kMeta[static_cast<size_t>(op)].type;
}

constexpr Type ArgTypeOf(Opcode op, size_t arg) {
    return Detail::kMeta[static_cast<size_t>(op)].arg_types[arg];
}

constexpr size_t NumArgsOf(Opcode op) {
    return Detail::kArity[static_cast<size_t>(op)];
}

/// A buffer atomic on 64-bit words (its result type is U64).
constexpr bool IsBufferAtomic64(Opcode op) {
    return op >= Opcode::BufferAtomicIAdd32 && op <= Opcode::BufferAtomicFCmpSwap32 &&
           TypeOf(op) == Type::U64;
}
static_assert(IsBufferAtomic64(Opcode::BufferAtomicCmpSwap64) &&
              !IsBufferAtomic64(Opcode::BufferAtomicFCmpSwap32));

} // namespace Shader::IR
