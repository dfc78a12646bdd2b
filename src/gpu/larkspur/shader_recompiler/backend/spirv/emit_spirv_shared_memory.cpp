// Loads and stores of workgroup shared memory in its 16-, 32- and 64-bit
// views. A byte offset becomes an element index by dropping its low bits.

#include <bit>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_shared.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

Id SharedPointer(EmitContext& ctx, Id variable, Id element_pointer, u32 shift, Id offset) {
    const Id index = ctx.OpShiftRightLogical(ctx.U32[1], offset, ctx.ConstU32(shift));
    if (std::popcount(static_cast<u32>(ctx.info.shared_types)) > 1) {
        // The views overlap as member 0 of aliased blocks.
        return ctx.OpAccessChain(element_pointer, variable, {ctx.u32_zero_value, index});
    }
    return ctx.OpAccessChain(element_pointer, variable, {index});
}

Id EmitLoadSharedU16(EmitContext& ctx, Id offset) {
    return ctx.OpLoad(ctx.U16, SharedPointer(ctx, ctx.shared_memory_u16, ctx.shared_u16, 1, offset));
}
Id EmitLoadSharedU32(EmitContext& ctx, Id offset) {
    return ctx.OpLoad(ctx.U32[1],
                      SharedPointer(ctx, ctx.shared_memory_u32, ctx.shared_u32, 2, offset));
}
Id EmitLoadSharedU64(EmitContext& ctx, Id offset) {
    return ctx.OpLoad(ctx.U64, SharedPointer(ctx, ctx.shared_memory_u64, ctx.shared_u64, 3, offset));
}
void EmitWriteSharedU16(EmitContext& ctx, Id offset, Id value) {
    ctx.OpStore(SharedPointer(ctx, ctx.shared_memory_u16, ctx.shared_u16, 1, offset), value);
}
void EmitWriteSharedU32(EmitContext& ctx, Id offset, Id value) {
    ctx.OpStore(SharedPointer(ctx, ctx.shared_memory_u32, ctx.shared_u32, 2, offset), value);
}
void EmitWriteSharedU64(EmitContext& ctx, Id offset, Id value) {
    ctx.OpStore(SharedPointer(ctx, ctx.shared_memory_u64, ctx.shared_u64, 3, offset), value);
}

} // namespace Shader::Backend::SPIRV
