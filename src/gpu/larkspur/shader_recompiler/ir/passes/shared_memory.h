/*
 * Sorts the shared-memory opcodes by access width and by kind for the passes that rewrite them or
 * place barriers. The switch in SharedAccessWidth is the single list of opcodes, and its Void
 * answer doubles as the test for "not a shared-memory opcode". Widths come back as IR::Type flags,
 * so a caller can OR them over a program to learn which widths it mixes. All functions are
 * constexpr and hold no state.
 */
#pragma once

// What the shared-memory passes know of the shared-memory opcodes.

#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::Optimization {

/// The access width of a shared-memory opcode, Void for every other opcode.
constexpr IR::Type SharedAccessWidth(IR::Opcode op) {
    using enum IR::Opcode;
    switch (op) {
    case LoadSharedU16:
    case WriteSharedU16:
        return IR::Type::U16;
    case LoadSharedU32:
    case WriteSharedU32:
    case SharedAtomicIAdd32:
    case SharedAtomicISub32:
    case SharedAtomicSMin32:
    case SharedAtomicUMin32:
    case SharedAtomicSMax32:
    case SharedAtomicUMax32:
    case SharedAtomicInc32:
    case SharedAtomicDec32:
    case SharedAtomicAnd32:
    case SharedAtomicOr32:
    case SharedAtomicXor32:
    case SharedAtomicSwap32:
    case SharedAtomicRSub32:
    case SharedAtomicMskOr32:
    case SharedAtomicCmpSwap32:
        return IR::Type::U32;
    case LoadSharedU64:
    case WriteSharedU64:
    case SharedAtomicIAdd64:
    case SharedAtomicISub64:
    case SharedAtomicSMin64:
    case SharedAtomicUMin64:
    case SharedAtomicSMax64:
    case SharedAtomicUMax64:
    case SharedAtomicInc64:
    case SharedAtomicDec64:
    case SharedAtomicAnd64:
    case SharedAtomicOr64:
    case SharedAtomicXor64:
    case SharedAtomicSwap64:
    case SharedAtomicRSub64:
    case SharedAtomicMskOr64:
    case SharedAtomicCmpSwap64:
        return IR::Type::U64;
    default:
        return IR::Type::Void;
    }
}

constexpr bool IsSharedLoad(IR::Opcode op) {
    return op == IR::Opcode::LoadSharedU16 || op == IR::Opcode::LoadSharedU32 ||
           op == IR::Opcode::LoadSharedU64;
}

constexpr bool IsSharedWrite(IR::Opcode op) {
    return op == IR::Opcode::WriteSharedU16 || op == IR::Opcode::WriteSharedU32 ||
           op == IR::Opcode::WriteSharedU64;
}

// Atomics are found by exclusion: an opcode added to the width switch counts as an atomic unless
// IsSharedLoad or IsSharedWrite names it too.
constexpr bool IsSharedAtomic(IR::Opcode op) {
    return SharedAccessWidth(op) != IR::Type::Void && !IsSharedLoad(op) && !IsSharedWrite(op);
}

} // namespace Shader::Optimization
