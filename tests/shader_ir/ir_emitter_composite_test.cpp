// The emitter's composites, packing, conversions, images and the remaining
// operations.

#include <array>
#include <bit>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/emitter_harness.h"
#include "video_core/amdgpu/pixel_format.h"

namespace {
namespace ir_emitter_composite_test {

using namespace Shader::IR;
using AmdGpu::NumberFormat;
using QmTest::E;
using QmTest::EmitCase;
using QmTest::EmitTable;
using QmTest::EmitterHarness;
using QmTest::Empty;
using QmTest::I;
using QmTest::Method;
using QmTest::MethodWith;
using QmTest::One;
using QmTest::S;
using H = EmitterHarness;

// An empty Value, returned by rows whose method returns nothing, so that their lambdas still have
// the return type the table expects.
const Value None{};

// The parameter type fixes the immediate as a U32. Indices held as size_t have to be cast on the
// way in, as the callers do.
Value Imm(u32 v) {
    return Value{v};
}

// Covers building vectors from elements, reading and replacing an element, and shuffling two
// vectors. The opcode depends on both the element type and the number of elements, so the rows go
// through U32 and F32 at several sizes.
std::vector<EmitCase> CompositeCases() {
    std::vector<EmitCase> cases = {
        One(
            "CompositeConstruct3_U32",
            [](H& h) { return h.ir.CompositeConstruct(h.u32(0), h.u32(1), h.u32(2)); },
            Opcode::CompositeConstructU32x3, {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)},
            Type::U32x3),
        One(
            "CompositeConstruct3_F32",
            [](H& h) { return h.ir.CompositeConstruct(h.f32(0), h.f32(1), h.f32(2)); },
            Opcode::CompositeConstructF32x3, {S(Type::F32, 0), S(Type::F32, 1), S(Type::F32, 2)},
            Type::F32x3),
        One(
            "CompositeConstruct4_U32",
            [](H& h) { return h.ir.CompositeConstruct(h.u32(0), h.u32(1), h.u32(2), h.u32(3)); },
            Opcode::CompositeConstructU32x4,
            {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2), S(Type::U32, 3)}, Type::U32x4),
        One(
            "CompositeConstruct4_F32",
            [](H& h) { return h.ir.CompositeConstruct(h.f32(0), h.f32(1), h.f32(2), h.f32(3)); },
            Opcode::CompositeConstructF32x4,
            {S(Type::F32, 0), S(Type::F32, 1), S(Type::F32, 2), S(Type::F32, 3)}, Type::F32x4),
        One(
            "CompositeConstructSpan_2",
            [](H& h) {
                // The elements are passed as one array instead of separate arguments. Its length
                // picks the x2 opcode and the type of its elements the F32 family.
                const std::array<Value, 2> v = {h.f32(0), h.f32(1)};
                return h.ir.CompositeConstruct(v);
            },
            Opcode::CompositeConstructF32x2, {S(Type::F32, 0), S(Type::F32, 1)}, Type::F32x2),
        One(
            "CompositeConstructSpan_3",
            [](H& h) {
                // Three elements through the array form must give the same instruction as the
                // three-argument call in CompositeConstruct3_U32.
                const std::array<Value, 3> v = {h.u32(0), h.u32(1), h.u32(2)};
                return h.ir.CompositeConstruct(v);
            },
            Opcode::CompositeConstructU32x3, {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)},
            Type::U32x3),
        One(
            "CompositeConstructSpan_4",
            [](H& h) {
                // The array is a local of the lambda and needs to live only until the emitter call
                // returns.
                const std::array<Value, 4> v = {h.u32(0), h.u32(1), h.u32(2), h.u32(3)};
                return h.ir.CompositeConstruct(v);
            },
            Opcode::CompositeConstructU32x4,
            {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2), S(Type::U32, 3)}, Type::U32x4),
    };
    const struct {
        const char* name;
        Type vector;
        Type element;
        // The number of elements, from which the loop below derives the index it uses. It has to
        // agree with the vector type in the same row.
        size_t size;
        Opcode extract;
        Opcode insert;
    } vectors[] = {
        {"U32x2", Type::U32x2, Type::U32, 2, Opcode::CompositeExtractU32x2,
         Opcode::CompositeInsertU32x2},
        {"U32x3", Type::U32x3, Type::U32, 3, Opcode::CompositeExtractU32x3,
         Opcode::CompositeInsertU32x3},
        {"U32x4", Type::U32x4, Type::U32, 4, Opcode::CompositeExtractU32x4,
         Opcode::CompositeInsertU32x4},
        {"F32x2", Type::F32x2, Type::F32, 2, Opcode::CompositeExtractF32x2,
         Opcode::CompositeInsertF32x2},
        {"F32x3", Type::F32x3, Type::F32, 3, Opcode::CompositeExtractF32x3,
         Opcode::CompositeInsertF32x3},
        {"F32x4", Type::F32x4, Type::F32, 4, Opcode::CompositeExtractF32x4,
         Opcode::CompositeInsertF32x4},
    };
    // Each entry yields an extract row and an insert row, named after the vector type, such as
    // CompositeExtract_U32x2.
    for (const auto& v : vectors) {
        const Type vt = v.vector;
        const Type et = v.element;
        // The highest valid index, for example 2 for U32x3. Using the last element makes the
        // expected index differ between the sizes, which a fixed 0 would not.
        const size_t last = v.size - 1;
        // The lambda captures copies of vt and last, not the entry v, because the vectors table is
        // a local that is gone when the test calls the lambda. The result has the element's type.
        cases.push_back(One(
            std::string("CompositeExtract_") + v.name,
            [vt, last](H& h) { return h.ir.CompositeExtract(h.Src(vt), last); }, v.extract,
            {S(vt), I(Imm(static_cast<u32>(last)))}, et));
        // The arguments are the vector, the new element and then the index. The result is a whole
        // vector again, so its type is vt and not the element's type.
        cases.push_back(One(
            std::string("CompositeInsert_") + v.name,
            [vt, et, last](H& h) { return h.ir.CompositeInsert(h.Src(vt), h.Src(et), last); },
            v.insert, {S(vt), S(et), I(Imm(static_cast<u32>(last)))}, vt));
    }
    // Makes one row from a vector type and a list of indices. The list serves twice, as the
    // arguments of the call and as the expected immediates, so the two cannot drift apart.
    const auto shuffle = [](const char* name, Type t, std::vector<size_t> idx, Opcode op) {
        // Both vectors come first and the indices follow as U32 immediates. For {3, 0} the
        // expected arguments are source 0, source 1, #3 and #0.
        std::vector<QmTest::Operand> args = {S(t, 0), S(t, 1)};
        for (const size_t i : idx) {
            args.push_back(I(Imm(static_cast<u32>(i))));
        }
        return One(
            name,
            [t, idx](H& h) {
                // Two different sources of one type, so that an exchange of the vectors would show
                // up in the arguments.
                const Value a = h.Src(t, 0);
                const Value b = h.Src(t, 1);
                // The overloads differ in the number of indices, which is known only at run time
                // here, so the size selects the call. The default branch reads four indices, so a
                // list must have two, three or four entries.
                switch (idx.size()) {
                case 2:
                    return h.ir.CompositeShuffle(a, b, idx[0], idx[1]);
                case 3:
                    return h.ir.CompositeShuffle(a, b, idx[0], idx[1], idx[2]);
                default:
                    return h.ir.CompositeShuffle(a, b, idx[0], idx[1], idx[2], idx[3]);
                }
            },
            op, args, t);
    };
    // An index at or above the element count takes the element of the second vector.
    cases.push_back(
        shuffle("CompositeShuffle_U32x2", Type::U32x2, {3, 0}, Opcode::CompositeShuffleU32x2));
    // With two elements per vector, index 1 is the last element of the first vector and index 2 is
    // element 2 - 2 = 0 of the second.
    cases.push_back(
        shuffle("CompositeShuffle_F32x2", Type::F32x2, {1, 2}, Opcode::CompositeShuffleF32x2));
    // Index 5 is element 5 - 3 = 2 of the second vector; 0 and 1 stay in the first.
    cases.push_back(
        shuffle("CompositeShuffle_U32x3", Type::U32x3, {5, 0, 1}, Opcode::CompositeShuffleU32x3));
    // The run 2, 3, 4 crosses from the first vector into the second: its last element, then
    // elements 0 and 1 of the other.
    cases.push_back(
        shuffle("CompositeShuffle_F32x3", Type::F32x3, {2, 3, 4}, Opcode::CompositeShuffleF32x3));
    // All four indices are 4 or more, so the result is the second vector unchanged. The emitter is
    // still expected to make the instruction.
    cases.push_back(shuffle("CompositeShuffle_U32x4", Type::U32x4, {4, 5, 6, 7},
                            Opcode::CompositeShuffleU32x4));
    // Index 7 takes element 3 of the second vector and puts it in front of elements 0 to 2 of the
    // first.
    cases.push_back(shuffle("CompositeShuffle_F32x4", Type::F32x4, {7, 0, 1, 2},
                            Opcode::CompositeShuffleF32x4));
    return cases;
}

// Starts with conversions between a 64-bit value and a pair of words, which take no number format,
// and then adds a pack and an unpack row for each layout and format in the table.
std::vector<EmitCase> PackingCases() {
    std::vector<EmitCase> cases = {
        One(
            "UnpackUint2x32", [](H& h) { return h.ir.UnpackUint2x32(h.u64()); },
            Opcode::UnpackUint2x32, {S(Type::U64)}, Type::U32x2),
        One(
            "PackDouble2x32", [](H& h) { return Value{h.ir.PackDouble2x32(h.Src(Type::U32x2))}; },
            Opcode::PackDouble2x32, {S(Type::U32x2)}, Type::F64),
        One(
            "UnpackDouble2x32", [](H& h) { return h.ir.UnpackDouble2x32(h.f64()); },
            Opcode::UnpackDouble2x32, {S(Type::F64)}, Type::U32x2),
    };
    using Pack = U32 (IREmitter::*)(NumberFormat, const Value&);
    using Unpack = Value (IREmitter::*)(NumberFormat, const U32&);
    // One entry describes both directions. The method follows from the layout alone and the number
    // format chooses the opcode, so the 2x16 pair of methods appears five times with five
    // different opcodes.
    const struct {
        const char* layout;
        Pack pack;
        Unpack unpack;
        // The type that pack takes and unpack returns. It is a float vector even for the Uint and
        // Sint formats, with as many elements as the layout has fields.
        Type vector;
        NumberFormat format;
        // Used in the row name only; the method itself gets the enum value above.
        const char* format_name;
        Opcode pack_op;
        Opcode unpack_op;
    } rows[] = {
        {"2x16", &IREmitter::Pack2x16, &IREmitter::Unpack2x16, Type::F32x2, NumberFormat::Unorm,
         "Unorm", Opcode::PackUnorm2x16, Opcode::UnpackUnorm2x16},
        {"2x16", &IREmitter::Pack2x16, &IREmitter::Unpack2x16, Type::F32x2, NumberFormat::Snorm,
         "Snorm", Opcode::PackSnorm2x16, Opcode::UnpackSnorm2x16},
        {"2x16", &IREmitter::Pack2x16, &IREmitter::Unpack2x16, Type::F32x2, NumberFormat::Uint,
         "Uint", Opcode::PackUint2x16, Opcode::UnpackUint2x16},
        {"2x16", &IREmitter::Pack2x16, &IREmitter::Unpack2x16, Type::F32x2, NumberFormat::Sint,
         "Sint", Opcode::PackSint2x16, Opcode::UnpackSint2x16},
        {"2x16", &IREmitter::Pack2x16, &IREmitter::Unpack2x16, Type::F32x2, NumberFormat::Float,
         "Float", Opcode::PackHalf2x16, Opcode::UnpackHalf2x16},
        {"4x8", &IREmitter::Pack4x8, &IREmitter::Unpack4x8, Type::F32x4, NumberFormat::Unorm,
         "Unorm", Opcode::PackUnorm4x8, Opcode::UnpackUnorm4x8},
        {"4x8", &IREmitter::Pack4x8, &IREmitter::Unpack4x8, Type::F32x4, NumberFormat::Snorm,
         "Snorm", Opcode::PackSnorm4x8, Opcode::UnpackSnorm4x8},
        {"4x8", &IREmitter::Pack4x8, &IREmitter::Unpack4x8, Type::F32x4, NumberFormat::Uint, "Uint",
         Opcode::PackUint4x8, Opcode::UnpackUint4x8},
        {"4x8", &IREmitter::Pack4x8, &IREmitter::Unpack4x8, Type::F32x4, NumberFormat::Sint, "Sint",
         Opcode::PackSint4x8, Opcode::UnpackSint4x8},
        {"10_11_11", &IREmitter::Pack10_11_11, &IREmitter::Unpack10_11_11, Type::F32x3,
         NumberFormat::Float, "Float", Opcode::PackUfloat10_11_11, Opcode::UnpackUfloat10_11_11},
        {"2_10_10_10", &IREmitter::Pack2_10_10_10, &IREmitter::Unpack2_10_10_10, Type::F32x4,
         NumberFormat::Unorm, "Unorm", Opcode::PackUnorm2_10_10_10, Opcode::UnpackUnorm2_10_10_10},
        {"2_10_10_10", &IREmitter::Pack2_10_10_10, &IREmitter::Unpack2_10_10_10, Type::F32x4,
         NumberFormat::Snorm, "Snorm", Opcode::PackSnorm2_10_10_10, Opcode::UnpackSnorm2_10_10_10},
        {"2_10_10_10", &IREmitter::Pack2_10_10_10, &IREmitter::Unpack2_10_10_10, Type::F32x4,
         NumberFormat::Uint, "Uint", Opcode::PackUint2_10_10_10, Opcode::UnpackUint2_10_10_10},
        {"2_10_10_10", &IREmitter::Pack2_10_10_10, &IREmitter::Unpack2_10_10_10, Type::F32x4,
         NumberFormat::Sint, "Sint", Opcode::PackSint2_10_10_10, Opcode::UnpackSint2_10_10_10},
    };
    // The fields are copied into locals so that the lambdas can capture them by value. Capturing r
    // would leave a reference into rows, which ends with this function.
    for (const auto& r : rows) {
        const Pack pack = r.pack;
        const Unpack unpack = r.unpack;
        const NumberFormat format = r.format;
        const Type vt = r.vector;
        // Layout and format together make the name unique: "2x16" and "Unorm" become
        // Pack2x16_Unorm and Unpack2x16_Unorm.
        const std::string suffix = std::string(r.layout) + "_" + r.format_name;
        // The parentheses around h.ir.*pack are required, since a call binds tighter than the
        // member pointer operator. Whatever the layout, the packed result is one U32.
        cases.push_back(One(
            "Pack" + suffix,
            [pack, format, vt](H& h) { return Value{(h.ir.*pack)(format, h.Src(vt))}; }, r.pack_op,
            {S(vt)}, Type::U32));
        // The reverse direction: a U32 goes in and the vector type of the entry comes out. This
        // method returns a Value already, so unlike the pack result it needs no wrapping.
        cases.push_back(One(
            "Unpack" + suffix, [unpack, format](H& h) { return (h.ir.*unpack)(format, h.u32()); },
            r.unpack_op, {S(Type::U32)}, vt));
    }
    return cases;
}

// The integer arguments of these methods are bit widths, the result's first. Conversions from
// integer to float also take the source width, so ConvertSToF(64, 32, x) reads a 32-bit integer
// and gives an F64.
std::vector<EmitCase> ConversionCases() {
    // There is no signed value type, so ConvertS32F32 is expected to return a U32 and
    // ConvertF64S32 to take one; the signedness is in the opcode alone. The ConvertFToI and
    // ConvertIToF rows pass a signedness flag and must arrive at the same opcodes as the S and U
    // methods. ConvertFToI(32, true, f64), for example, expects ConvertS32F64, just as
    // ConvertFToS(32, f64) does. In the FPConvert rows the source width is taken from the
    // operand's own type.
    return {
        One(
            "ConvertFToS_F32", [](H& h) { return Value{h.ir.ConvertFToS(32, h.f32())}; },
            Opcode::ConvertS32F32, {S(Type::F32)}, Type::U32),
        One(
            "ConvertFToS_F64", [](H& h) { return Value{h.ir.ConvertFToS(32, h.f64())}; },
            Opcode::ConvertS32F64, {S(Type::F64)}, Type::U32),
        One(
            "ConvertFToU_F32", [](H& h) { return Value{h.ir.ConvertFToU(32, h.f32())}; },
            Opcode::ConvertU32F32, {S(Type::F32)}, Type::U32),
        One(
            "ConvertFToI_signed", [](H& h) { return Value{h.ir.ConvertFToI(32, true, h.f64())}; },
            Opcode::ConvertS32F64, {S(Type::F64)}, Type::U32),
        One(
            "ConvertFToI_unsigned",
            [](H& h) { return Value{h.ir.ConvertFToI(32, false, h.f32())}; }, Opcode::ConvertU32F32,
            {S(Type::F32)}, Type::U32),
        One(
            "ConvertSToF_64_32", [](H& h) { return Value{h.ir.ConvertSToF(64, 32, h.u32())}; },
            Opcode::ConvertF64S32, {S(Type::U32)}, Type::F64),
        One(
            "ConvertSToF_32_32", [](H& h) { return Value{h.ir.ConvertSToF(32, 32, h.u32())}; },
            Opcode::ConvertF32S32, {S(Type::U32)}, Type::F32),
        One(
            "ConvertUToF_64_32", [](H& h) { return Value{h.ir.ConvertUToF(64, 32, h.u32())}; },
            Opcode::ConvertF64U32, {S(Type::U32)}, Type::F64),
        One(
            "ConvertUToF_32_32", [](H& h) { return Value{h.ir.ConvertUToF(32, 32, h.u32())}; },
            Opcode::ConvertF32U32, {S(Type::U32)}, Type::F32),
        One(
            "ConvertUToF_32_16", [](H& h) { return Value{h.ir.ConvertUToF(32, 16, h.u16())}; },
            Opcode::ConvertF32U16, {S(Type::U16)}, Type::F32),
        One(
            "ConvertIToF_signed",
            [](H& h) { return Value{h.ir.ConvertIToF(64, 32, true, h.u32())}; },
            Opcode::ConvertF64S32, {S(Type::U32)}, Type::F64),
        One(
            "ConvertIToF_unsigned",
            [](H& h) { return Value{h.ir.ConvertIToF(32, 16, false, h.u16())}; },
            Opcode::ConvertF32U16, {S(Type::U16)}, Type::F32),
        One(
            "UConvert_8_U32", [](H& h) { return Value{h.ir.UConvert(8, h.u32())}; },
            Opcode::ConvertU8U32, {S(Type::U32)}, Type::U8),
        One(
            "UConvert_16_U32", [](H& h) { return Value{h.ir.UConvert(16, h.u32())}; },
            Opcode::ConvertU16U32, {S(Type::U32)}, Type::U16),
        One(
            "UConvert_32_U16", [](H& h) { return Value{h.ir.UConvert(32, h.u16())}; },
            Opcode::ConvertU32U16, {S(Type::U16)}, Type::U32),
        One(
            "UConvert_32_U8", [](H& h) { return Value{h.ir.UConvert(32, h.u8())}; },
            Opcode::ConvertU32U8, {S(Type::U8)}, Type::U32),
        One(
            "UConvert_64_U32", [](H& h) { return Value{h.ir.UConvert(64, h.u32())}; },
            Opcode::ConvertU64U32, {S(Type::U32)}, Type::U64),
        One(
            "SConvert_32_U16", [](H& h) { return Value{h.ir.SConvert(32, h.u16())}; },
            Opcode::ConvertS32S16, {S(Type::U16)}, Type::U32),
        One(
            "SConvert_32_U8", [](H& h) { return Value{h.ir.SConvert(32, h.u8())}; },
            Opcode::ConvertS32S8, {S(Type::U8)}, Type::U32),
        One(
            "FPConvert_16_F32", [](H& h) { return Value{h.ir.FPConvert(16, h.f32())}; },
            Opcode::ConvertF16F32, {S(Type::F32)}, Type::F16),
        One(
            "FPConvert_32_F64", [](H& h) { return Value{h.ir.FPConvert(32, h.f64())}; },
            Opcode::ConvertF32F64, {S(Type::F64)}, Type::F32),
        One(
            "FPConvert_32_F16", [](H& h) { return Value{h.ir.FPConvert(32, h.f16())}; },
            Opcode::ConvertF32F16, {S(Type::F16)}, Type::F32),
        One(
            "FPConvert_64_F32", [](H& h) { return Value{h.ir.FPConvert(64, h.f32())}; },
            Opcode::ConvertF64F32, {S(Type::F32)}, Type::F64),
    };
}

// A texture info with fields in both halves of the word.
constexpr TextureInstInfo kTex{
    .depth_compare = 1, .gather_component = 2, .arrayed = 1, .inst_pc = 0xBEEF};
// The info's bits as a number, which is how the rows state them. The bit_cast compiles only while
// TextureInstInfo is exactly 32 bits wide; the value is then widened to u64.
const u64 kTexBits = std::bit_cast<u32>(kTex);

// The image operand that comes first in the rows below, apart from the ImageHandle rows, which
// produce a handle instead of taking one.
const auto kHandle = S(Type::Opaque);

// In these rows the texture info is passed to the method as its last argument but is not expected
// among the instruction's arguments. It is checked separately, through kTexBits.
std::vector<EmitCase> ImageCases() {
    // Wrapped in a tuple because MethodWith takes the arguments that are not operands in that
    // form. The atomics with a signedness flag need a longer tuple.
    const auto tex = std::tuple{kTex};
    const std::vector handle_coords = {kHandle, S(Type::U32x4)};
    // Puts the handle and the coordinates in front of the operands given. It works on a copy, so
    // the shared list stays at two entries for the next row. The reference capture is fine because
    // the lambda is used only inside this function.
    const auto with = [&handle_coords](std::vector<QmTest::Operand> more) {
        std::vector<QmTest::Operand> all = handle_coords;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // ImageHandle takes no info, so its rows expect 0 where the others expect kTexBits. Its short
    // form passes an empty second operand, which stays in the argument list as an empty value.
    // ImageWrite returns nothing, hence Void. The atomics return the type of their operand: F32
    // for FMin and FMax, U32 for the rest. ImageAtomicCmpSwap takes two values after the
    // coordinates and keeps them in the order of the call.
    std::vector<EmitCase> cases = {
        Method("ImageHandle", &IREmitter::ImageHandle, {S(Type::U32x4, 0), S(Type::U32x4, 1)},
               Opcode::ImageHandle, Type::Opaque, 0),
        Method("ImageHandle_short", &IREmitter::ImageHandle, {S(Type::U32x4), Empty()},
               Opcode::ImageHandle, Type::Opaque, 0),
        MethodWith("ImageSampleRaw", &IREmitter::ImageSampleRaw,
                   {kHandle, S(Type::U32x4), S(Type::F32x4, 0), S(Type::F32x4, 1),
                    S(Type::F32x4, 2), S(Type::F32)},
                   tex, Opcode::ImageSampleRaw, Type::F32x4, kTexBits),
        MethodWith("ImageSampleImplicitLod", &IREmitter::ImageSampleImplicitLod,
                   {kHandle, S(Type::F32x4), S(Type::F32), S(Type::U32x2)}, tex,
                   Opcode::ImageSampleImplicitLod, Type::F32x4, kTexBits),
        MethodWith("ImageSampleExplicitLod", &IREmitter::ImageSampleExplicitLod,
                   {kHandle, S(Type::F32x4), S(Type::F32), S(Type::U32x2)}, tex,
                   Opcode::ImageSampleExplicitLod, Type::F32x4, kTexBits),
        MethodWith("ImageSampleDrefImplicitLod", &IREmitter::ImageSampleDrefImplicitLod,
                   {kHandle, S(Type::F32x4), S(Type::F32, 0), S(Type::F32, 1), S(Type::U32x2)}, tex,
                   Opcode::ImageSampleDrefImplicitLod, Type::F32x4, kTexBits),
        MethodWith("ImageSampleDrefExplicitLod", &IREmitter::ImageSampleDrefExplicitLod,
                   {kHandle, S(Type::F32x4), S(Type::F32, 0), S(Type::F32, 1), S(Type::U32x2)}, tex,
                   Opcode::ImageSampleDrefExplicitLod, Type::F32x4, kTexBits),
        One(
            "ImageSampleImplicitLod_unused_operands",
            [](H& h) {
                // Operands that are left out are passed as default-made values. The instruction
                // must still have all four arguments, with the last two empty, so that later code
                // can find each operand at its usual position.
                return h.ir.ImageSampleImplicitLod(h.Src(Type::Opaque), h.Src(Type::F32x4), F32{},
                                                   Value{}, kTex);
            },
            Opcode::ImageSampleImplicitLod, {kHandle, S(Type::F32x4), Empty(), Empty()},
            Type::F32x4, kTexBits),
        MethodWith("ImageGather", &IREmitter::ImageGather,
                   {kHandle, S(Type::F32x4), S(Type::U32x2)}, tex, Opcode::ImageGather, Type::F32x4,
                   kTexBits),
        MethodWith("ImageGatherDref", &IREmitter::ImageGatherDref,
                   {kHandle, S(Type::F32x4), S(Type::U32x2), S(Type::F32)}, tex,
                   Opcode::ImageGatherDref, Type::F32x4, kTexBits),
        MethodWith("ImageGradient", &IREmitter::ImageGradient,
                   {kHandle, S(Type::F32x4), S(Type::F32x2, 0), S(Type::F32x2, 1), S(Type::U32x2),
                    S(Type::F32)},
                   tex, Opcode::ImageGradient, Type::F32x4, kTexBits),
        MethodWith("ImageQueryDimension", &IREmitter::ImageQueryDimension,
                   {kHandle, S(Type::U32), S(Type::U1)}, tex, Opcode::ImageQueryDimensions,
                   Type::U32x4, kTexBits),
        MethodWith("ImageQueryLod", &IREmitter::ImageQueryLod,
                   {kHandle, S(Type::F32x4), S(Type::U32x4)}, tex,
                   Opcode::ImageQueryLod, Type::F32x4, kTexBits),
        MethodWith("ImageRead", &IREmitter::ImageRead, with({S(Type::U32, 0), S(Type::U32, 1)}),
                   tex, Opcode::ImageRead, Type::F32x4, kTexBits),
        One(
            "ImageRead_unpatched",
            [](H& h) {
                // The two U32 operands after the coordinates are empty here, while the ImageRead
                // row fills them. Opcode, result type and info must be the same in both.
                return h.ir.ImageRead(h.Src(Type::Opaque), h.Src(Type::U32x4), U32{}, U32{}, kTex);
            },
            Opcode::ImageRead, with({Empty(), Empty()}), Type::F32x4, kTexBits),
        MethodWith("ImageWrite", &IREmitter::ImageWrite,
                   with({S(Type::U32, 0), S(Type::U32, 1), S(Type::F32x4)}), tex,
                   Opcode::ImageWrite, Type::Void, kTexBits),
        MethodWith("ImageAtomicIAdd", &IREmitter::ImageAtomicIAdd, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicIAdd32, Type::U32, kTexBits),
        MethodWith("ImageAtomicSMin", &IREmitter::ImageAtomicSMin, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicSMin32, Type::U32, kTexBits),
        MethodWith("ImageAtomicUMin", &IREmitter::ImageAtomicUMin, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicUMin32, Type::U32, kTexBits),
        MethodWith("ImageAtomicSMax", &IREmitter::ImageAtomicSMax, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicSMax32, Type::U32, kTexBits),
        MethodWith("ImageAtomicUMax", &IREmitter::ImageAtomicUMax, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicUMax32, Type::U32, kTexBits),
        MethodWith("ImageAtomicFMin", &IREmitter::ImageAtomicFMin, with({S(Type::F32)}), tex,
                   Opcode::ImageAtomicFMin32, Type::F32, kTexBits),
        MethodWith("ImageAtomicFMax", &IREmitter::ImageAtomicFMax, with({S(Type::F32)}), tex,
                   Opcode::ImageAtomicFMax32, Type::F32, kTexBits),
        MethodWith("ImageAtomicInc", &IREmitter::ImageAtomicInc, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicInc32, Type::U32, kTexBits),
        MethodWith("ImageAtomicDec", &IREmitter::ImageAtomicDec, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicDec32, Type::U32, kTexBits),
        MethodWith("ImageAtomicAnd", &IREmitter::ImageAtomicAnd, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicAnd32, Type::U32, kTexBits),
        MethodWith("ImageAtomicOr", &IREmitter::ImageAtomicOr, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicOr32, Type::U32, kTexBits),
        MethodWith("ImageAtomicXor", &IREmitter::ImageAtomicXor, with({S(Type::U32)}), tex,
                   Opcode::ImageAtomicXor32, Type::U32, kTexBits),
        MethodWith("ImageAtomicExchange", &IREmitter::ImageAtomicExchange, with({S(Type::U32)}),
                   tex, Opcode::ImageAtomicExchange32, Type::U32, kTexBits),
        MethodWith("ImageAtomicCmpSwap", &IREmitter::ImageAtomicCmpSwap,
                   with({S(Type::U32, 0), S(Type::U32, 1)}), tex, Opcode::ImageAtomicCmpSwap32,
                   Type::U32, kTexBits),
    };
    // The signedness flag comes before the info.
    for (const bool is_signed : {true, false}) {
        // The suffix keeps the two passes of the loop from producing the same row name.
        const std::string suffix = is_signed ? "_signed" : "_unsigned";
        // A true flag has to lead to the opcode that ImageAtomicSMin emits and a false one to that
        // of ImageAtomicUMin. The flag picks the opcode and is not expected as an argument, so the
        // operand list matches the rows of those two methods.
        cases.push_back(
            MethodWith("ImageAtomicIMin" + suffix, &IREmitter::ImageAtomicIMin,
                       with({S(Type::U32)}), std::tuple{is_signed, kTex},
                       is_signed ? Opcode::ImageAtomicSMin32 : Opcode::ImageAtomicUMin32, Type::U32,
                       kTexBits));
        // The same check for the maximum. The order inside the tuple is the order of the method's
        // trailing parameters, so flag and info cannot be exchanged.
        cases.push_back(
            MethodWith("ImageAtomicIMax" + suffix, &IREmitter::ImageAtomicIMax,
                       with({S(Type::U32)}), std::tuple{is_signed, kTex},
                       is_signed ? Opcode::ImageAtomicSMax32 : Opcode::ImageAtomicUMax32, Type::U32,
                       kTexBits));
    }
    return cases;
}

// A named array, so that the call and the expected operand are given the same pointer. Two
// separate literals with equal text would not have to share an address.
const char kFormat[] = "lane {} value {}";

// Methods that fit none of the other tables. EmitVertex, EmitPrimitive and Memtime take no
// operands, so their input lists are empty.
std::vector<EmitCase> RemainingCases() {
    // A DebugPrint instruction has five arguments however many values are given: the format and
    // four value slots. Slots without a value refer to Void instructions, which have to exist
    // before the print can use them and therefore come first in the list. The number after the
    // arguments is the count of values really given, which tells a filled slot from a padded one.
    return {
        Method("CubeFaceIndex", &IREmitter::CubeFaceIndex, {S(Type::F32x3)}, Opcode::CubeFaceIndex,
               Type::F32),
        Method("EmitVertex", &IREmitter::EmitVertex, {}, Opcode::EmitVertex, Type::Void),
        Method("EmitPrimitive", &IREmitter::EmitPrimitive, {}, Opcode::EmitPrimitive, Type::Void),
        Method("Memtime", &IREmitter::Memtime, {}, Opcode::Memtime, Type::U64),
        // Missing values are Void instructions, made before the print.
        {"DebugPrint_none",
         [](H& h) {
             // No values, so four Void instructions are made and E(0) to E(3) fill the slots; the
             // count is 0.
             h.ir.DebugPrint(kFormat, {});
             return None;
         },
         {{Opcode::Void, {}},
          {Opcode::Void, {}},
          {Opcode::Void, {}},
          {Opcode::Void, {}},
          {Opcode::DebugPrint, {I(Value{kFormat}), E(0), E(1), E(2), E(3)}, 0}},
         Type::Void},
        {"DebugPrint_two",
         [](H& h) {
             // Two values leave two slots, so only two Void instructions are made. The given
             // values take the first slots and E(0) and E(1) the last two. The values may differ
             // in type.
             h.ir.DebugPrint(kFormat, {h.u32(), h.f32()});
             return None;
         },
         {{Opcode::Void, {}},
          {Opcode::Void, {}},
          {Opcode::DebugPrint, {I(Value{kFormat}), S(Type::U32), S(Type::F32), E(0), E(1)}, 2}},
         Type::Void},
        {"DebugPrint_four",
         [](H& h) {
             // Four values fill all the slots, so no Void instruction is made and the print is the
             // only one expected.
             h.ir.DebugPrint(kFormat, {h.u32(0), h.u32(1), h.f32(0), h.f32(1)});
             return None;
         },
         {{Opcode::DebugPrint,
           {I(Value{kFormat}), S(Type::U32, 0), S(Type::U32, 1), S(Type::F32, 0), S(Type::F32, 1)},
           4}},
         Type::Void},
    };
}

// The prefix becomes the first part of the test names. It must differ from the other prefixes used
// with EmitTable in this file, because they all instantiate the same fixture.
INSTANTIATE_TEST_SUITE_P(Composites, EmitTable, ::testing::ValuesIn(CompositeCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Packing, EmitTable, ::testing::ValuesIn(PackingCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Conversions, EmitTable, ::testing::ValuesIn(ConversionCases()),
                         QmTest::CaseName{});
// The rows are built when GoogleTest asks for the parameters. Their lambdas run later, inside the
// tests, which is why they hold copies and not references to locals of the functions that made
// them.
INSTANTIATE_TEST_SUITE_P(Images, EmitTable, ::testing::ValuesIn(ImageCases()), QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Remaining, EmitTable, ::testing::ValuesIn(RemainingCases()),
                         QmTest::CaseName{});

} // namespace ir_emitter_composite_test
} // namespace
