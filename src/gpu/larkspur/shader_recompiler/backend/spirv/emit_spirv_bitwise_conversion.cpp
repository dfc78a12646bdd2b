// Bit casts and the packed number formats. The integer packs carry their
// components as the bits of f32 vectors, as the IR does; the formats without
// a GLSL.std.450 instruction are assembled from bit fields.

#include <array>
#include <initializer_list>

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

/// A bit field: offset and width in bits.
struct R {
    // Counted from the least significant bit, as the SPIR-V bit field instructions count it.
    // Offset plus width must not exceed 32 for the u32 values used here.
    u32 offset;
    u32 width;
};

namespace {

/// The first value, with each further value inserted at its field in order.
/// The first field is not used: the later ones overwrite every bit above it.
Id InsertBitFields(EmitContext& ctx, std::initializer_list<Id> values,
                   std::initializer_list<R> fields) {
    // Both lists are walked in step, but the loop ends by `values` alone, so `fields` needs at
    // least as many entries and `values` at least one. Three values emit two inserts, for the
    // second and third field.
    const Id* value = values.begin();
    const R* field = fields.begin();
    Id result = *value;
    // Ascending, adjoining fields are what removes stray high bits: a first value of 0x1FF in the
    // 8-bit layout leaves bit 8 set until the insert at offset 8 replaces it. The last field has
    // to reach bit 31, or leftovers of the first value would stay.
    for (++value, ++field; value != values.end(); ++value, ++field) {
        result = ctx.OpBitFieldInsert(ctx.U32[1], result, *value, ctx.ConstU32(field->offset),
                                      ctx.ConstU32(field->width));
    }
    return result;
}

// The signed form repeats a field's top bit up to bit 31: an 8-bit 0xFF becomes 0xFFFFFFFF, where
// the unsigned form gives 0x000000FF. The result type is u32 in both cases, so a caller that wants
// signed numbers must read the bits as such, as OpConvertSToF does.
template <bool is_signed>
std::array<Id, 4> ExtractBitFields(EmitContext& ctx, Id value, std::array<R, 4> fields) {
    std::array<Id, 4> result;
    for (size_t i = 0; i < 4; ++i) {
        const Id offset = ctx.ConstU32(fields[i].offset);
        const Id width = ctx.ConstU32(fields[i].width);
        result[i] = is_signed ? ctx.OpBitFieldSExtract(ctx.U32[1], value, offset, width)
                              : ctx.OpBitFieldUExtract(ctx.U32[1], value, offset, width);
    }
    return result;
}

// The clamp and the float arithmetic take operands of the same type as their result, so bounds and
// scales have to be whole vectors, even where the components are equal.
Id ConstF32x4(EmitContext& ctx, f32 x, f32 y, f32 z, f32 w) {
    return ctx.OpConstantComposite(ctx.F32[4], {ctx.ConstF32(x), ctx.ConstF32(y), ctx.ConstF32(z),
                                                ctx.ConstF32(w)});
}

// Component 0 takes the lowest bits, so 1, 2, 3, 4 pack to 0x04030201.
constexpr std::array<R, 4> kFields8{{{0, 8}, {8, 8}, {16, 8}, {24, 8}}};
// Component 3 gets the two top bits: 1, 2, 3, 1 pack to 1 | 2 << 10 | 3 << 20 | 1 << 30 =
// 0x40300801.
constexpr std::array<R, 4> kFields2_10{{{0, 10}, {10, 10}, {20, 10}, {30, 2}}};

/// Four u32 components, from the bits of an f32x4, into the fields.
Id PackFields(EmitContext& ctx, Id value, const std::array<R, 4>& f) {
    // The f32 type is only a carrier, so a bitcast and not a conversion recovers the integers. A
    // component too wide for its field loses the high bits and is not clamped: 0x101 in an 8-bit
    // field is stored as 0x01.
    const Id vector = ctx.OpBitcast(ctx.U32[4], value);
    std::array<Id, 4> c;
    for (u32 i = 0; i < 4; ++i) {
        c[i] = ctx.OpCompositeExtract(ctx.U32[1], vector, {i});
    }
    return InsertBitFields(ctx, {c[0], c[1], c[2], c[3]}, {f[0], f[1], f[2], f[3]});
}

/// The four fields as a u32x4, sign-extended or not.
template <bool is_signed>
Id UnpackFields(EmitContext& ctx, Id value, const std::array<R, 4>& fields) {
    const auto c = ExtractBitFields<is_signed>(ctx, value, fields);
    return ctx.OpCompositeConstruct(ctx.U32[4], {c[0], c[1], c[2], c[3]});
}

// The word 0xFFFF0001 gives the components 0x00000001 and 0x0000FFFF unsigned, but 0x00000001 and
// 0xFFFFFFFF signed.
template <bool is_signed>
Id Unpack2x16(EmitContext& ctx, Id value) {
    const Id low = is_signed ? ctx.OpBitFieldSExtract(ctx.U32[1], value, ctx.ConstU32(0u),
                                                      ctx.ConstU32(16u))
                             : ctx.OpBitFieldUExtract(ctx.U32[1], value, ctx.ConstU32(0u),
                                                      ctx.ConstU32(16u));
    const Id high = is_signed ? ctx.OpBitFieldSExtract(ctx.U32[1], value, ctx.ConstU32(16u),
                                                       ctx.ConstU32(16u))
                              : ctx.OpBitFieldUExtract(ctx.U32[1], value, ctx.ConstU32(16u),
                                                       ctx.ConstU32(16u));
    return ctx.OpBitcast(ctx.F32[2], ctx.OpCompositeConstruct(ctx.U32[2], {low, high}));
}

Id Pack2x16(EmitContext& ctx, Id value) {
    const Id vector = ctx.OpBitcast(ctx.U32[2], value);
    const Id low = ctx.OpCompositeExtract(ctx.U32[1], vector, {0});
    const Id high = ctx.OpCompositeExtract(ctx.U32[1], vector, {1});
    // The insert overwrites bits 16 to 31 of `low`, so only the lower 16 bits of either component
    // survive. This lets one function serve signed and unsigned input: -1 and 0xFFFF both pack as
    // 0xFFFF.
    return ctx.OpBitFieldInsert(ctx.U32[1], low, high, ctx.ConstU32(16u), ctx.ConstU32(16u));
}

} // namespace

// The casts change the type and keep the bits: the u32 0x3F800000 read as f32 is 1.0. OpBitcast
// demands that source and result are equally wide.
Id EmitBitCastU16F16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U16, value);
}
Id EmitBitCastU32F32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[1], value);
}
Id EmitBitCastF16U16(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F16[1], value);
}
Id EmitBitCastF32U32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[1], value);
}
// A bitcast from a vector to a wider scalar puts component 0 in the low-order bits, so {1, 2}
// becomes 0x0000000200000001. The unpack splits it in the same order.
Id EmitPackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U64, value);
}
Id EmitUnpackUint2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[2], value);
}
Id EmitPackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F64[1], value);
}
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.U32[2], value);
}
// The GLSL.std.450 instruction clamps, scales and rounds by itself: 1.0 becomes 0xFFFF here and
// 0x7FFF in the snorm form.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm2x16(ctx.U32[1], value);
}
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm2x16(ctx.F32[2], value);
}
Id EmitPackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm2x16(ctx.U32[1], value);
}
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm2x16(ctx.F32[2], value);
}
Id EmitPackUint2x16(EmitContext& ctx, Id value) {
    return Pack2x16(ctx, value);
}
Id EmitUnpackUint2x16(EmitContext& ctx, Id value) {
    return Unpack2x16<false>(ctx, value);
}
// Cutting to 16 bits is the same for both signs; only the unpack has to know which one is meant.
Id EmitPackSint2x16(EmitContext& ctx, Id value) {
    return Pack2x16(ctx, value);
}
Id EmitUnpackSint2x16(EmitContext& ctx, Id value) {
    return Unpack2x16<true>(ctx, value);
}
Id EmitPackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpPackHalf2x16(ctx.U32[1], value);
}
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value) {
    return ctx.OpUnpackHalf2x16(ctx.F32[2], value);
}
Id EmitPackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackUnorm4x8(ctx.U32[1], value);
}
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackUnorm4x8(ctx.F32[4], value);
}
Id EmitPackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpPackSnorm4x8(ctx.U32[1], value);
}
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value) {
    return ctx.OpUnpackSnorm4x8(ctx.F32[4], value);
}
Id EmitPackUint4x8(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, kFields8);
}
Id EmitUnpackUint4x8(EmitContext& ctx, Id value) {
    // No numeric conversion: a field of 5 comes back as the float whose bits are 0x00000005.
    return ctx.OpBitcast(ctx.F32[4], UnpackFields<false>(ctx, value, kFields8));
}
Id EmitPackSint4x8(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, kFields8);
}
Id EmitUnpackSint4x8(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[4], UnpackFields<true>(ctx, value, kFields8));
}
Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value) {
    const Id x = ctx.OpCompositeExtract(ctx.F32[1], value, {0});
    const Id y = ctx.OpCompositeExtract(ctx.F32[1], value, {1});
    const Id z = ctx.OpCompositeExtract(ctx.F32[1], value, {2});
    // The helper functions of the context return the small float's bits in a u32. z has one bit
    // less than x and y, which is why it needs a helper of its own; 11 + 11 + 10 fills the word.
    const Id cx = ctx.OpFunctionCall(ctx.U32[1], ctx.f32_to_uf11, {x});
    const Id cy = ctx.OpFunctionCall(ctx.U32[1], ctx.f32_to_uf11, {y});
    const Id cz = ctx.OpFunctionCall(ctx.U32[1], ctx.f32_to_uf10, {z});
    return InsertBitFields(ctx, {cx, cy, cz}, {{0, 11}, {11, 11}, {22, 10}});
}
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value) {
    // Unsigned extracts, since these small float formats have no sign bit to extend.
    const auto field = [&](u32 offset, u32 width) {
        return ctx.OpBitFieldUExtract(ctx.U32[1], value, ctx.ConstU32(offset), ctx.ConstU32(width));
    };
    const Id x = field(0, 11);
    const Id y = field(11, 11);
    const Id z = field(22, 10);
    const Id fx = ctx.OpFunctionCall(ctx.F32[1], ctx.uf11_to_f32, {x});
    const Id fy = ctx.OpFunctionCall(ctx.F32[1], ctx.uf11_to_f32, {y});
    const Id fz = ctx.OpFunctionCall(ctx.F32[1], ctx.uf10_to_f32, {z});
    return ctx.OpCompositeConstruct(ctx.F32[3], {fx, fy, fz});
}
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    // Clamping has to come before the conversion: OpConvertFToU is undefined for values that do
    // not fit, and an integer above 1023 would lose its high bits in the pack.
    const Id clamped = ctx.OpFClamp(ctx.F32[4], value, ConstF32x4(ctx, 0, 0, 0, 0),
                                    ConstF32x4(ctx, 1, 1, 1, 1));
    // x, y and z have ten bits and w two, hence the maxima 1023 and 3. An x of 0.5 scales to 511.5
    // and rounds to the even 512.
    const Id scaled = ctx.OpFMul(ctx.F32[4], clamped, ConstF32x4(ctx, 1023, 1023, 1023, 3));
    const Id rounded = ctx.OpRoundEven(ctx.F32[4], scaled);
    const Id integers = ctx.OpConvertFToU(ctx.U32[4], rounded);
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(ctx.F32[4], integers));
}
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id fields = UnpackFields<false>(ctx, value, kFields2_10);
    // Reverses the scale of the pack: an x field of 1023 maps back to 1.0, a w field of 1 to one
    // third.
    return ctx.OpFDiv(ctx.F32[4], ctx.OpConvertUToF(ctx.F32[4], fields),
                      ConstF32x4(ctx, 1023, 1023, 1023, 3));
}
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id clamped = ctx.OpFClamp(ctx.F32[4], value, ConstF32x4(ctx, -1, -1, -1, -1),
                                    ConstF32x4(ctx, 1, 1, 1, 1));
    // The scale is symmetric about zero, so -1.0 becomes -511, whose low ten bits are 0x201.
    const Id scaled = ctx.OpFMul(ctx.F32[4], clamped, ConstF32x4(ctx, 511, 511, 511, 1));
    const Id rounded = ctx.OpRoundEven(ctx.F32[4], scaled);
    // The result keeps its two's complement bits in a u32, so the unsigned pack can cut it to the
    // field width.
    const Id integers = ctx.OpConvertFToS(ctx.U32[4], rounded);
    return EmitPackUint2_10_10_10(ctx, ctx.OpBitcast(ctx.F32[4], integers));
}
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value) {
    const Id fields = UnpackFields<true>(ctx, value, kFields2_10);
    return ctx.OpFDiv(ctx.F32[4], ctx.OpConvertSToF(ctx.F32[4], fields),
                      ConstF32x4(ctx, 511, 511, 511, 1));
}
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, kFields2_10);
}
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value) {
    return ctx.OpBitcast(ctx.F32[4], UnpackFields<false>(ctx, value, kFields2_10));
}
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value) {
    return PackFields(ctx, value, kFields2_10);
}
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value) {
    // The sign comes from the top bit of each field: an x of 0x3FF gives 0xFFFFFFFF, and a w of
    // 0b10 gives 0xFFFFFFFE, that is -2.
    return ctx.OpBitcast(ctx.F32[4], UnpackFields<true>(ctx, value, kFields2_10));
}

} // namespace Shader::Backend::SPIRV
