// The emitter's composites, packing, conversions, images and the remaining
// operations.

#include <array>
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/emitter_harness.h"

namespace {

using namespace Shader::IR;
using AmdGpu::NumberFormat;
using QmTest::E;
using QmTest::EmitCase;
using QmTest::EmitterHarness;
using QmTest::Empty;
using QmTest::I;
using QmTest::One;
using QmTest::S;
using H = EmitterHarness;

const Value None{};

Value Imm(u32 v) {
    return Value{v};
}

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
                const std::array<Value, 2> v = {h.f32(0), h.f32(1)};
                return h.ir.CompositeConstruct(v);
            },
            Opcode::CompositeConstructF32x2, {S(Type::F32, 0), S(Type::F32, 1)}, Type::F32x2),
        One(
            "CompositeConstructSpan_3",
            [](H& h) {
                const std::array<Value, 3> v = {h.u32(0), h.u32(1), h.u32(2)};
                return h.ir.CompositeConstruct(v);
            },
            Opcode::CompositeConstructU32x3, {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)},
            Type::U32x3),
        One(
            "CompositeConstructSpan_4",
            [](H& h) {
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
    for (const auto& v : vectors) {
        const Type vt = v.vector;
        const Type et = v.element;
        const size_t last = v.size - 1;
        cases.push_back(One(
            std::string("CompositeExtract_") + v.name,
            [vt, last](H& h) { return h.ir.CompositeExtract(h.Src(vt), last); }, v.extract,
            {S(vt), I(Imm(static_cast<u32>(last)))}, et));
        cases.push_back(One(
            std::string("CompositeInsert_") + v.name,
            [vt, et, last](H& h) { return h.ir.CompositeInsert(h.Src(vt), h.Src(et), last); },
            v.insert, {S(vt), S(et), I(Imm(static_cast<u32>(last)))}, vt));
    }
    const auto shuffle = [](const char* name, Type t, std::vector<size_t> idx, Opcode op) {
        std::vector<QmTest::Operand> args = {S(t, 0), S(t, 1)};
        for (const size_t i : idx) {
            args.push_back(I(Imm(static_cast<u32>(i))));
        }
        return One(
            name,
            [t, idx](H& h) {
                const Value a = h.Src(t, 0);
                const Value b = h.Src(t, 1);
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
    cases.push_back(
        shuffle("CompositeShuffle_F32x2", Type::F32x2, {1, 2}, Opcode::CompositeShuffleF32x2));
    cases.push_back(
        shuffle("CompositeShuffle_U32x3", Type::U32x3, {5, 0, 1}, Opcode::CompositeShuffleU32x3));
    cases.push_back(
        shuffle("CompositeShuffle_F32x3", Type::F32x3, {2, 3, 4}, Opcode::CompositeShuffleF32x3));
    cases.push_back(shuffle("CompositeShuffle_U32x4", Type::U32x4, {4, 5, 6, 7},
                            Opcode::CompositeShuffleU32x4));
    cases.push_back(shuffle("CompositeShuffle_F32x4", Type::F32x4, {7, 0, 1, 2},
                            Opcode::CompositeShuffleF32x4));
    return cases;
}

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
    const struct {
        const char* layout;
        Pack pack;
        Unpack unpack;
        Type vector;
        NumberFormat format;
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
    for (const auto& r : rows) {
        const Pack pack = r.pack;
        const Unpack unpack = r.unpack;
        const NumberFormat format = r.format;
        const Type vt = r.vector;
        const std::string suffix = std::string(r.layout) + "_" + r.format_name;
        cases.push_back(One(
            "Pack" + suffix,
            [pack, format, vt](H& h) { return Value{(h.ir.*pack)(format, h.Src(vt))}; }, r.pack_op,
            {S(vt)}, Type::U32));
        cases.push_back(One(
            "Unpack" + suffix, [unpack, format](H& h) { return (h.ir.*unpack)(format, h.u32()); },
            r.unpack_op, {S(Type::U32)}, vt));
    }
    return cases;
}

std::vector<EmitCase> ConversionCases() {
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
const u64 kTexBits = std::bit_cast<u32>(kTex);

const auto kHandle = S(Type::Opaque);

std::vector<EmitCase> ImageCases() {
    std::vector<EmitCase> cases = {
        One(
            "ImageHandle",
            [](H& h) { return h.ir.ImageHandle(h.Src(Type::U32x4, 0), h.Src(Type::U32x4, 1)); },
            Opcode::ImageHandle, {S(Type::U32x4, 0), S(Type::U32x4, 1)}, Type::Opaque, 0),
        One(
            "ImageHandle_short", [](H& h) { return h.ir.ImageHandle(h.Src(Type::U32x4), Value{}); },
            Opcode::ImageHandle, {S(Type::U32x4), Empty()}, Type::Opaque, 0),
        One(
            "ImageSampleRaw",
            [](H& h) {
                return h.ir.ImageSampleRaw(h.Src(Type::Opaque), h.Src(Type::U32x4),
                                           h.Src(Type::F32x4, 0), h.Src(Type::F32x4, 1),
                                           h.Src(Type::F32x4, 2), h.f32(), kTex);
            },
            Opcode::ImageSampleRaw,
            {kHandle, S(Type::U32x4), S(Type::F32x4, 0), S(Type::F32x4, 1), S(Type::F32x4, 2),
             S(Type::F32)},
            Type::F32x4, kTexBits),
        One(
            "ImageSampleImplicitLod",
            [](H& h) {
                return h.ir.ImageSampleImplicitLod(h.Src(Type::Opaque), h.Src(Type::F32x4), h.f32(),
                                                   h.Src(Type::U32x2), kTex);
            },
            Opcode::ImageSampleImplicitLod, {kHandle, S(Type::F32x4), S(Type::F32), S(Type::U32x2)},
            Type::F32x4, kTexBits),
        One(
            "ImageSampleExplicitLod",
            [](H& h) {
                return h.ir.ImageSampleExplicitLod(h.Src(Type::Opaque), h.Src(Type::F32x4), h.f32(),
                                                   h.Src(Type::U32x2), kTex);
            },
            Opcode::ImageSampleExplicitLod, {kHandle, S(Type::F32x4), S(Type::F32), S(Type::U32x2)},
            Type::F32x4, kTexBits),
        One(
            "ImageSampleDrefImplicitLod",
            [](H& h) {
                return h.ir.ImageSampleDrefImplicitLod(h.Src(Type::Opaque), h.Src(Type::F32x4),
                                                       h.f32(0), h.f32(1), h.Src(Type::U32x2),
                                                       kTex);
            },
            Opcode::ImageSampleDrefImplicitLod,
            {kHandle, S(Type::F32x4), S(Type::F32, 0), S(Type::F32, 1), S(Type::U32x2)},
            Type::F32x4, kTexBits),
        One(
            "ImageSampleDrefExplicitLod",
            [](H& h) {
                return h.ir.ImageSampleDrefExplicitLod(h.Src(Type::Opaque), h.Src(Type::F32x4),
                                                       h.f32(0), h.f32(1), h.Src(Type::U32x2),
                                                       kTex);
            },
            Opcode::ImageSampleDrefExplicitLod,
            {kHandle, S(Type::F32x4), S(Type::F32, 0), S(Type::F32, 1), S(Type::U32x2)},
            Type::F32x4, kTexBits),
        One(
            "ImageSampleImplicitLod_unused_operands",
            [](H& h) {
                return h.ir.ImageSampleImplicitLod(h.Src(Type::Opaque), h.Src(Type::F32x4), F32{},
                                                   Value{}, kTex);
            },
            Opcode::ImageSampleImplicitLod, {kHandle, S(Type::F32x4), Empty(), Empty()},
            Type::F32x4, kTexBits),
        One(
            "ImageGather",
            [](H& h) {
                return h.ir.ImageGather(h.Src(Type::Opaque), h.Src(Type::F32x4), h.Src(Type::U32x2),
                                        kTex);
            },
            Opcode::ImageGather, {kHandle, S(Type::F32x4), S(Type::U32x2)}, Type::F32x4, kTexBits),
        One(
            "ImageGatherDref",
            [](H& h) {
                return h.ir.ImageGatherDref(h.Src(Type::Opaque), h.Src(Type::F32x4),
                                            h.Src(Type::U32x2), h.f32(), kTex);
            },
            Opcode::ImageGatherDref, {kHandle, S(Type::F32x4), S(Type::U32x2), S(Type::F32)},
            Type::F32x4, kTexBits),
        One(
            "ImageGradient",
            [](H& h) {
                return h.ir.ImageGradient(h.Src(Type::Opaque), h.Src(Type::F32x4, 0),
                                          h.Src(Type::F32x2, 0), h.Src(Type::F32x2, 1),
                                          h.Src(Type::U32x2), h.f32(), kTex);
            },
            Opcode::ImageGradient,
            {kHandle, S(Type::F32x4, 0), S(Type::F32x2, 0), S(Type::F32x2, 1), S(Type::U32x2),
             S(Type::F32)},
            Type::F32x4, kTexBits),
        One(
            "ImageQueryDimension",
            [](H& h) {
                return h.ir.ImageQueryDimension(h.Src(Type::Opaque), h.u32(), h.u1(), kTex);
            },
            Opcode::ImageQueryDimensions, {kHandle, S(Type::U32), S(Type::U1)}, Type::U32x4,
            kTexBits),
        One(
            "ImageQueryLod",
            [](H& h) { return h.ir.ImageQueryLod(h.Src(Type::Opaque), h.Src(Type::F32x4), kTex); },
            Opcode::ImageQueryLod, {kHandle, S(Type::F32x4)}, Type::F32x4, kTexBits),
        One(
            "ImageRead",
            [](H& h) {
                return h.ir.ImageRead(h.Src(Type::Opaque), h.Src(Type::U32x4), h.u32(0), h.u32(1),
                                      kTex);
            },
            Opcode::ImageRead, {kHandle, S(Type::U32x4), S(Type::U32, 0), S(Type::U32, 1)},
            Type::F32x4, kTexBits),
        One(
            "ImageRead_unpatched",
            [](H& h) {
                return h.ir.ImageRead(h.Src(Type::Opaque), h.Src(Type::U32x4), U32{}, U32{}, kTex);
            },
            Opcode::ImageRead, {kHandle, S(Type::U32x4), Empty(), Empty()}, Type::F32x4, kTexBits),
        One(
            "ImageWrite",
            [](H& h) {
                h.ir.ImageWrite(h.Src(Type::Opaque), h.Src(Type::U32x4), h.u32(0), h.u32(1),
                                h.Src(Type::F32x4), kTex);
                return None;
            },
            Opcode::ImageWrite,
            {kHandle, S(Type::U32x4), S(Type::U32, 0), S(Type::U32, 1), S(Type::F32x4)}, Type::Void,
            kTexBits),
        One(
            "ImageAtomicCmpSwap",
            [](H& h) {
                return h.ir.ImageAtomicCmpSwap(h.Src(Type::Opaque), h.Src(Type::U32x4), h.u32(0),
                                               h.u32(1), kTex);
            },
            Opcode::ImageAtomicCmpSwap32,
            {kHandle, S(Type::U32x4), S(Type::U32, 0), S(Type::U32, 1)}, Type::U32, kTexBits),
    };
    using Atomic = Value (IREmitter::*)(const Value&, const Value&, const Value&, TextureInstInfo);
    const struct {
        const char* name;
        Atomic method;
        Type value;
        Opcode op;
    } atomics[] = {
        {"IAdd", &IREmitter::ImageAtomicIAdd, Type::U32, Opcode::ImageAtomicIAdd32},
        {"SMin", &IREmitter::ImageAtomicSMin, Type::U32, Opcode::ImageAtomicSMin32},
        {"UMin", &IREmitter::ImageAtomicUMin, Type::U32, Opcode::ImageAtomicUMin32},
        {"SMax", &IREmitter::ImageAtomicSMax, Type::U32, Opcode::ImageAtomicSMax32},
        {"UMax", &IREmitter::ImageAtomicUMax, Type::U32, Opcode::ImageAtomicUMax32},
        {"FMin", &IREmitter::ImageAtomicFMin, Type::F32, Opcode::ImageAtomicFMin32},
        {"FMax", &IREmitter::ImageAtomicFMax, Type::F32, Opcode::ImageAtomicFMax32},
        {"Inc", &IREmitter::ImageAtomicInc, Type::U32, Opcode::ImageAtomicInc32},
        {"Dec", &IREmitter::ImageAtomicDec, Type::U32, Opcode::ImageAtomicDec32},
        {"And", &IREmitter::ImageAtomicAnd, Type::U32, Opcode::ImageAtomicAnd32},
        {"Or", &IREmitter::ImageAtomicOr, Type::U32, Opcode::ImageAtomicOr32},
        {"Xor", &IREmitter::ImageAtomicXor, Type::U32, Opcode::ImageAtomicXor32},
        {"Exchange", &IREmitter::ImageAtomicExchange, Type::U32, Opcode::ImageAtomicExchange32},
    };
    for (const auto& a : atomics) {
        const Atomic m = a.method;
        const Type vt = a.value;
        cases.push_back(One(
            std::string("ImageAtomic") + a.name,
            [m, vt](H& h) {
                return (h.ir.*m)(h.Src(Type::Opaque), h.Src(Type::U32x4), h.Src(vt), kTex);
            },
            a.op, {kHandle, S(Type::U32x4), S(vt)}, vt, kTexBits));
    }
    using SignedAtomic =
        Value (IREmitter::*)(const Value&, const Value&, const Value&, bool, TextureInstInfo);
    const struct {
        const char* name;
        SignedAtomic method;
        bool is_signed;
        Opcode op;
    } signed_atomics[] = {
        {"IMin_signed", &IREmitter::ImageAtomicIMin, true, Opcode::ImageAtomicSMin32},
        {"IMin_unsigned", &IREmitter::ImageAtomicIMin, false, Opcode::ImageAtomicUMin32},
        {"IMax_signed", &IREmitter::ImageAtomicIMax, true, Opcode::ImageAtomicSMax32},
        {"IMax_unsigned", &IREmitter::ImageAtomicIMax, false, Opcode::ImageAtomicUMax32},
    };
    for (const auto& a : signed_atomics) {
        const SignedAtomic m = a.method;
        const bool is_signed = a.is_signed;
        cases.push_back(One(
            std::string("ImageAtomic") + a.name,
            [m, is_signed](H& h) {
                return (h.ir.*m)(h.Src(Type::Opaque), h.Src(Type::U32x4), h.u32(), is_signed, kTex);
            },
            a.op, {kHandle, S(Type::U32x4), S(Type::U32)}, Type::U32, kTexBits));
    }
    return cases;
}

const char kFormat[] = "lane {} value {}";

std::vector<EmitCase> RemainingCases() {
    return {
        One(
            "CubeFaceIndex", [](H& h) { return Value{h.ir.CubeFaceIndex(h.Src(Type::F32x3))}; },
            Opcode::CubeFaceIndex, {S(Type::F32x3)}, Type::F32),
        One(
            "EmitVertex",
            [](H& h) {
                h.ir.EmitVertex();
                return None;
            },
            Opcode::EmitVertex, {}, Type::Void),
        One(
            "EmitPrimitive",
            [](H& h) {
                h.ir.EmitPrimitive();
                return None;
            },
            Opcode::EmitPrimitive, {}, Type::Void),
        One(
            "Memtime", [](H& h) { return Value{h.ir.Memtime()}; }, Opcode::Memtime, {}, Type::U64),
        // Missing values are Void instructions, made before the print.
        {"DebugPrint_none",
         [](H& h) {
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
             h.ir.DebugPrint(kFormat, {h.u32(), h.f32()});
             return None;
         },
         {{Opcode::Void, {}},
          {Opcode::Void, {}},
          {Opcode::DebugPrint, {I(Value{kFormat}), S(Type::U32), S(Type::F32), E(0), E(1)}, 2}},
         Type::Void},
        {"DebugPrint_four",
         [](H& h) {
             h.ir.DebugPrint(kFormat, {h.u32(0), h.u32(1), h.f32(0), h.f32(1)});
             return None;
         },
         {{Opcode::DebugPrint,
           {I(Value{kFormat}), S(Type::U32, 0), S(Type::U32, 1), S(Type::F32, 0), S(Type::F32, 1)},
           4}},
         Type::Void},
    };
}

class CompositeEmit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(CompositeEmit, MakesItsInstructions) {
    QmTest::CheckCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Composites, CompositeEmit, ::testing::ValuesIn(CompositeCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Packing, CompositeEmit, ::testing::ValuesIn(PackingCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Conversions, CompositeEmit, ::testing::ValuesIn(ConversionCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Images, CompositeEmit, ::testing::ValuesIn(ImageCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Remaining, CompositeEmit, ::testing::ValuesIn(RemainingCases()),
                         QmTest::CaseName{});

TEST(NumberFormat, Names) {
    const std::pair<NumberFormat, const char*> names[] = {
        {NumberFormat::Unorm, "Unorm"},       {NumberFormat::Snorm, "Snorm"},
        {NumberFormat::Uscaled, "Uscaled"},   {NumberFormat::Sscaled, "Sscaled"},
        {NumberFormat::Uint, "Uint"},         {NumberFormat::Sint, "Sint"},
        {NumberFormat::SnormNz, "SnormNz"},   {NumberFormat::Float, "Float"},
        {NumberFormat::Srgb, "Srgb"},         {NumberFormat::Ubnorm, "Ubnorm"},
        {NumberFormat::UbnormNz, "UbnormNz"}, {NumberFormat::Ubint, "Ubint"},
        {NumberFormat::Unscaled, "Unscaled"},
    };
    for (const auto& [format, name] : names) {
        EXPECT_EQ(AmdGpu::NameOf(format), name) << static_cast<u32>(format);
    }
    EXPECT_EXIT(AmdGpu::NameOf(static_cast<NumberFormat>(8)), ::testing::ExitedWithCode(23),
                "Unreachable code!");
}

} // namespace
