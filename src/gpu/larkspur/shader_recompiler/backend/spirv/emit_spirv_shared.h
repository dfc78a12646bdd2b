#pragma once

// What several emitter units have in common: the shared-memory element of
// the loads, stores and atomics, the three-operand minimum, maximum and
// median of the float and integer units, and the test of an increment's or
// decrement's limit.

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

/// The element of a shared-memory view at a byte offset: the offset shifted
/// right by `shift` (1, 2 or 3 for the 16-, 32- and 64-bit views).
Id SharedPointer(EmitContext& ctx, Id variable, Id element_pointer, u32 shift, Id offset);

using BinaryOp = Id (Spirv::Module::*)(Id, Id, Id);
using TrinaryOp = Id (Spirv::Module::*)(Id, Id, Id, Id);

/// The minimum or maximum of three: the SPV_AMD_shader_trinary_minmax
/// instruction where the device has it, else op(a, op(b, c)).
Id MinMaxTri(EmitContext& ctx, Id type, TrinaryOp amd, BinaryOp op, Id a, Id b, Id c);

/// The median of three: the AMD instruction where the device has it, else
/// max(min(a, b), min(max(a, b), c)).
Id MedTri(EmitContext& ctx, Id type, TrinaryOp amd, BinaryOp min, BinaryOp max, Id a, Id b, Id c);

/// Whether the limit of a wrapping increment or decrement (the instruction's
/// last argument) is the largest value of its width: the steps are then the
/// plain atomic increment and decrement, else a compare-exchange loop.
inline bool LimitIsWholeRange(const IR::Inst& inst) {
    const IR::Value limit = inst.Arg(inst.NumArgs() - 1);
    if (!limit.IsImmediate()) {
        return false;
    }
    return limit.Type() == IR::Type::U64 ? limit.U64() == ~u64{0} : limit.U32() == ~u32{0};
}

} // namespace Shader::Backend::SPIRV
