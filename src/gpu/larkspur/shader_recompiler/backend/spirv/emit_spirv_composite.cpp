// Vectors built, taken apart, updated and shuffled, and the selects.

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Backend::SPIRV {

namespace {

using Spirv::IdList;

/// A constant vector when every argument is an immediate (their ids are
/// constants already), else a construct.
Id Construct(EmitContext& ctx, IR::Inst* inst, Id type, IdList elements) {
    // OpConstantComposite accepts constant operands only, so a single run-time argument forces the
    // construct. The test covers the arguments of `inst`, so `elements` must be made from exactly
    // these.
    if (inst->AreAllArgsImmediates()) {
        return ctx.OpConstantComposite(type, elements);
    }
    return ctx.OpCompositeConstruct(type, elements);
}

} // namespace

// `inst` serves only the immediate test in Construct. The elements must already have the vector's
// component type, as neither instruction converts.
Id EmitCompositeConstructU32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.U32[2], {e1, e2});
}
Id EmitCompositeConstructU32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3) {
    return Construct(ctx, inst, ctx.U32[3], {e1, e2, e3});
}
Id EmitCompositeConstructU32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4) {
    return Construct(ctx, inst, ctx.U32[4], {e1, e2, e3, e4});
}
// The result is a vector of four and not a matrix: OpCompositeConstruct lets a vector stand for
// consecutive components, so {a, b} and {c, d} give {a, b, c, d}.
Id EmitCompositeConstructU32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.U32[4], {e1, e2});
}
// `index` becomes a literal of the instruction, so it has to be known during translation and lie
// below the vector's size. An index computed by the shader would need another instruction.
Id EmitCompositeExtractU32x2(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.U32[1], composite, {index});
}
Id EmitCompositeExtractU32x3(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.U32[1], composite, {index});
}
Id EmitCompositeExtractU32x4(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.U32[1], composite, {index});
}
// The instruction takes the object before the composite, the reverse of this function's
// parameters. It yields a new vector and leaves `composite` as it was: 9 inserted at index 1 of
// {4, 5} gives {4, 9}.
Id EmitCompositeInsertU32x2(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.U32[2], object, composite, {index});
}
Id EmitCompositeInsertU32x3(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.U32[3], object, composite, {index});
}
Id EmitCompositeInsertU32x4(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.U32[4], object, composite, {index});
}
// The selectors number the components of both inputs in one row. With inputs of two components, 0
// and 1 name those of composite1, 2 and 3 those of composite2: {a, b} and {c, d} with selectors 1
// and 2 give {b, c}.
Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0,
                             u32 comp1) {
    return ctx.OpVectorShuffle(ctx.U32[2], composite1, composite2, {comp0, comp1});
}
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2) {
    return ctx.OpVectorShuffle(ctx.U32[3], composite1, composite2, {comp0, comp1, comp2});
}
// The numbering follows the size of the inputs and not that of the result: after a composite1 of
// four components, selector 4 is the first component of composite2.
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3) {
    return ctx.OpVectorShuffle(ctx.U32[4], composite1, composite2, {comp0, comp1, comp2, comp3});
}
Id EmitCompositeConstructF32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.F32[2], {e1, e2});
}
Id EmitCompositeConstructF32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3) {
    return Construct(ctx, inst, ctx.F32[3], {e1, e2, e3});
}
Id EmitCompositeConstructF32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4) {
    return Construct(ctx, inst, ctx.F32[4], {e1, e2, e3, e4});
}
// As with the u32 form, two pairs are laid end to end in a vector of four.
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2) {
    return Construct(ctx, inst, ctx.F32[4], {e1, e2});
}
Id EmitCompositeExtractF32x2(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.F32[1], composite, {index});
}
Id EmitCompositeExtractF32x3(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.F32[1], composite, {index});
}
Id EmitCompositeExtractF32x4(EmitContext& ctx, Id composite, u32 index) {
    return ctx.OpCompositeExtract(ctx.F32[1], composite, {index});
}
Id EmitCompositeInsertF32x2(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.F32[2], object, composite, {index});
}
Id EmitCompositeInsertF32x3(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.F32[3], object, composite, {index});
}
Id EmitCompositeInsertF32x4(EmitContext& ctx, Id composite, Id object, u32 index) {
    return ctx.OpCompositeInsert(ctx.F32[4], object, composite, {index});
}
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0,
                             u32 comp1) {
    return ctx.OpVectorShuffle(ctx.F32[2], composite1, composite2, {comp0, comp1});
}
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2) {
    return ctx.OpVectorShuffle(ctx.F32[3], composite1, composite2, {comp0, comp1, comp2});
}
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3) {
    return ctx.OpVectorShuffle(ctx.F32[4], composite1, composite2, {comp0, comp1, comp2, comp3});
}

// OpSelect chooses between two values that both exist already; it does not branch. Work done for
// the value not chosen is still carried out.
Id EmitSelectU1(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.U1[1], cond, true_value, false_value);
}
Id EmitSelectU32(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.U32[1], cond, true_value, false_value);
}
Id EmitSelectF32(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.F32[1], cond, true_value, false_value);
}
// The 64-bit value is one scalar and not a pair of u32, so a single boolean condition is enough.
Id EmitSelectU64(EmitContext& ctx, Id cond, Id true_value, Id false_value) {
    return ctx.OpSelect(ctx.U64, cond, true_value, false_value);
}

} // namespace Shader::Backend::SPIRV
