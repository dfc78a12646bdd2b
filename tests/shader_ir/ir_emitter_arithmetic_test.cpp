// The emitter's float and integer arithmetic, logic and comparisons: the
// opcode follows the operands' width or the flag argument.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/emitter_harness.h"

namespace {

using namespace Shader::IR;
using QmTest::E;
using QmTest::EmitCase;
using QmTest::EmitterHarness;
using QmTest::I;
using QmTest::One;
using QmTest::S;
using H = EmitterHarness;

// The value type of a width for the float and the integer methods.
Type FloatOf(int width) {
    return width == 32 ? Type::F32 : Type::F64;
}
Type IntOf(int width) {
    return width == 32 ? Type::U32 : Type::U64;
}

std::string Named(const char* method, int width) {
    return std::string(method) + "_" + std::to_string(width);
}

std::vector<EmitCase> FloatCases() {
    std::vector<EmitCase> cases;
    using Binary = F32F64 (IREmitter::*)(const F32F64&, const F32F64&);
    const struct {
        const char* name;
        Binary method;
        Opcode op32;
        Opcode op64; // Void: no 64-bit form
    } binary[] = {
        {"FPAdd", &IREmitter::FPAdd, Opcode::FPAdd32, Opcode::FPAdd64},
        {"FPSub", &IREmitter::FPSub, Opcode::FPSub32, Opcode::Void},
        {"FPMul", &IREmitter::FPMul, Opcode::FPMul32, Opcode::FPMul64},
        {"FPDiv", &IREmitter::FPDiv, Opcode::FPDiv32, Opcode::FPDiv64},
        {"FPMax", &IREmitter::FPMax, Opcode::FPMax32, Opcode::FPMax64},
        {"FPMin", &IREmitter::FPMin, Opcode::FPMin32, Opcode::FPMin64},
    };
    for (const auto& b : binary) {
        for (const int width : {32, 64}) {
            const Opcode op = width == 32 ? b.op32 : b.op64;
            if (op == Opcode::Void) {
                continue;
            }
            const Type t = FloatOf(width);
            const Binary m = b.method;
            cases.push_back(One(
                Named(b.name, width),
                [m, t](H& h) { return Value{(h.ir.*m)(F32F64{h.Src(t, 0)}, F32F64{h.Src(t, 1)})}; },
                op, {S(t, 0), S(t, 1)}, t));
        }
    }
    using Ternary = F32F64 (IREmitter::*)(const F32F64&, const F32F64&, const F32F64&);
    const struct {
        const char* name;
        Ternary method;
        Opcode op32;
        Opcode op64;
    } ternary[] = {
        {"FPFma", &IREmitter::FPFma, Opcode::FPFma32, Opcode::FPFma64},
        {"FPClamp", &IREmitter::FPClamp, Opcode::FPClamp32, Opcode::FPClamp64},
    };
    for (const auto& t3 : ternary) {
        for (const int width : {32, 64}) {
            const Type t = FloatOf(width);
            const Ternary m = t3.method;
            cases.push_back(One(
                Named(t3.name, width),
                [m, t](H& h) {
                    return Value{
                        (h.ir.*m)(F32F64{h.Src(t, 0)}, F32F64{h.Src(t, 1)}, F32F64{h.Src(t, 2)})};
                },
                width == 32 ? t3.op32 : t3.op64, {S(t, 0), S(t, 1), S(t, 2)}, t));
        }
    }
    // One operand; the result type is the opcode's (a float of the width,
    // U32 for the exponent, U1 for the class tests).
    const auto unary = [&cases](const char* name, auto method, Opcode op32, Opcode op64) {
        for (const int width : {32, 64}) {
            const Type t = FloatOf(width);
            const Opcode op = width == 32 ? op32 : op64;
            cases.push_back(One(
                Named(name, width),
                [method, t](H& h) { return Value{(h.ir.*method)(F32F64{h.Src(t)})}; }, op, {S(t)},
                TypeOf(op)));
        }
    };
    unary("FPAbs", &IREmitter::FPAbs, Opcode::FPAbs32, Opcode::FPAbs64);
    unary("FPNeg", &IREmitter::FPNeg, Opcode::FPNeg32, Opcode::FPNeg64);
    unary("FPRecip", &IREmitter::FPRecip, Opcode::FPRecip32, Opcode::FPRecip64);
    unary("FPRecipSqrt", &IREmitter::FPRecipSqrt, Opcode::FPRecipSqrt32, Opcode::FPRecipSqrt64);
    unary("FPSaturate", &IREmitter::FPSaturate, Opcode::FPSaturate32, Opcode::FPSaturate64);
    unary("FPRoundEven", &IREmitter::FPRoundEven, Opcode::FPRoundEven32, Opcode::FPRoundEven64);
    unary("FPFloor", &IREmitter::FPFloor, Opcode::FPFloor32, Opcode::FPFloor64);
    unary("FPCeil", &IREmitter::FPCeil, Opcode::FPCeil32, Opcode::FPCeil64);
    unary("FPTrunc", &IREmitter::FPTrunc, Opcode::FPTrunc32, Opcode::FPTrunc64);
    unary("FPFract", &IREmitter::FPFract, Opcode::FPFract32, Opcode::FPFract64);
    unary("FPFrexpSig", &IREmitter::FPFrexpSig, Opcode::FPFrexpSig32, Opcode::FPFrexpSig64);
    unary("FPFrexpExp", &IREmitter::FPFrexpExp, Opcode::FPFrexpExp32, Opcode::FPFrexpExp64);
    unary("FPIsNan", &IREmitter::FPIsNan, Opcode::FPIsNan32, Opcode::FPIsNan64);
    unary("FPIsInf", &IREmitter::FPIsInf, Opcode::FPIsInf32, Opcode::FPIsInf64);

    // The F32-only operations.
    using F32Unary = F32 (IREmitter::*)(const F32&);
    const struct {
        const char* name;
        F32Unary method;
        Opcode op;
    } f32_unary[] = {
        {"FPSqrt", &IREmitter::FPSqrt, Opcode::FPSqrt},
        {"FPSin", &IREmitter::FPSin, Opcode::FPSin},
        {"FPCos", &IREmitter::FPCos, Opcode::FPCos},
        {"FPExp2", &IREmitter::FPExp2, Opcode::FPExp2},
        {"FPLog2", &IREmitter::FPLog2, Opcode::FPLog2},
    };
    for (const auto& u : f32_unary) {
        const F32Unary m = u.method;
        cases.push_back(One(
            u.name, [m](H& h) { return Value{(h.ir.*m)(h.f32())}; }, u.op, {S(Type::F32)},
            Type::F32));
    }
    using Tri = F32 (IREmitter::*)(const F32F64&, const F32F64&, const F32F64&);
    const struct {
        const char* name;
        Tri method;
        Opcode op;
    } tri[] = {
        {"FPMinTri", &IREmitter::FPMinTri, Opcode::FPMinTri32},
        {"FPMaxTri", &IREmitter::FPMaxTri, Opcode::FPMaxTri32},
        {"FPMedTri", &IREmitter::FPMedTri, Opcode::FPMedTri32},
    };
    for (const auto& t3 : tri) {
        const Tri m = t3.method;
        cases.push_back(One(
            t3.name, [m](H& h) { return Value{(h.ir.*m)(h.f32(0), h.f32(1), h.f32(2))}; }, t3.op,
            {S(Type::F32, 0), S(Type::F32, 1), S(Type::F32, 2)}, Type::F32));
    }
    cases.push_back(One(
        "FPPow", [](H& h) { return Value{h.ir.FPPow(h.f32(0), h.f32(1))}; }, Opcode::FPPow,
        {S(Type::F32, 0), S(Type::F32, 1)}, Type::F32));
    cases.push_back(One(
        "FPLdexp", [](H& h) { return Value{h.ir.FPLdexp(h.f32(), h.u32())}; }, Opcode::FPLdexp,
        {S(Type::F32), S(Type::U32)}, Type::F32));
    cases.push_back(One(
        "FPCmpClass32", [](H& h) { return Value{h.ir.FPCmpClass32(h.f32(), h.u32())}; },
        Opcode::FPCmpClass32, {S(Type::F32), S(Type::U32)}, Type::U1));
    return cases;
}

std::vector<EmitCase> ComposedFloatCases() {
    const auto abs_neg = [](bool abs, bool neg, Type t) {
        return [abs, neg, t](H& h) { return Value{h.ir.FPAbsNeg(F32F64{h.Src(t)}, abs, neg)}; };
    };
    return {
        {"FPAbsNeg_none", abs_neg(false, false, Type::F32), {}, Type::F32, S(Type::F32)},
        {"FPAbsNeg_abs",
         abs_neg(true, false, Type::F32),
         {{Opcode::FPAbs32, {S(Type::F32)}}},
         Type::F32},
        {"FPAbsNeg_neg",
         abs_neg(false, true, Type::F64),
         {{Opcode::FPNeg64, {S(Type::F64)}}},
         Type::F64},
        {"FPAbsNeg_both_32",
         abs_neg(true, true, Type::F32),
         {{Opcode::FPAbs32, {S(Type::F32)}}, {Opcode::FPNeg32, {E(0)}}},
         Type::F32},
        {"FPAbsNeg_both_64",
         abs_neg(true, true, Type::F64),
         {{Opcode::FPAbs64, {S(Type::F64)}}, {Opcode::FPNeg64, {E(0)}}},
         Type::F64},
        {"FPOrdered_32",
         [](H& h) { return Value{h.ir.FPOrdered(h.f32(0), h.f32(1))}; },
         {{Opcode::FPIsNan32, {S(Type::F32, 0)}},
          {Opcode::LogicalNot, {E(0)}},
          {Opcode::FPIsNan32, {S(Type::F32, 1)}},
          {Opcode::LogicalNot, {E(2)}},
          {Opcode::LogicalAnd, {E(1), E(3)}}},
         Type::U1},
        {"FPOrdered_64",
         [](H& h) { return Value{h.ir.FPOrdered(h.f64(0), h.f64(1))}; },
         {{Opcode::FPIsNan64, {S(Type::F64, 0)}},
          {Opcode::LogicalNot, {E(0)}},
          {Opcode::FPIsNan64, {S(Type::F64, 1)}},
          {Opcode::LogicalNot, {E(2)}},
          {Opcode::LogicalAnd, {E(1), E(3)}}},
         Type::U1},
        {"FPUnordered_32",
         [](H& h) { return Value{h.ir.FPUnordered(h.f32(0), h.f32(1))}; },
         {{Opcode::FPIsNan32, {S(Type::F32, 0)}},
          {Opcode::FPIsNan32, {S(Type::F32, 1)}},
          {Opcode::LogicalOr, {E(0), E(1)}}},
         Type::U1},
    };
}

std::vector<EmitCase> FloatCompareCases() {
    using Compare = U1 (IREmitter::*)(const F32F64&, const F32F64&, bool);
    // Per method: ordered 32, ordered 64, unordered 32, unordered 64.
    const struct {
        const char* name;
        Compare method;
        Opcode ops[4];
    } compares[] = {
        {"FPEqual",
         &IREmitter::FPEqual,
         {Opcode::FPOrdEqual32, Opcode::FPOrdEqual64, Opcode::FPUnordEqual32,
          Opcode::FPUnordEqual64}},
        {"FPNotEqual",
         &IREmitter::FPNotEqual,
         {Opcode::FPOrdNotEqual32, Opcode::FPOrdNotEqual64, Opcode::FPUnordNotEqual32,
          Opcode::FPUnordNotEqual64}},
        {"FPLessThan",
         &IREmitter::FPLessThan,
         {Opcode::FPOrdLessThan32, Opcode::FPOrdLessThan64, Opcode::FPUnordLessThan32,
          Opcode::FPUnordLessThan64}},
        {"FPGreaterThan",
         &IREmitter::FPGreaterThan,
         {Opcode::FPOrdGreaterThan32, Opcode::FPOrdGreaterThan64, Opcode::FPUnordGreaterThan32,
          Opcode::FPUnordGreaterThan64}},
        {"FPLessThanEqual",
         &IREmitter::FPLessThanEqual,
         {Opcode::FPOrdLessThanEqual32, Opcode::FPOrdLessThanEqual64,
          Opcode::FPUnordLessThanEqual32, Opcode::FPUnordLessThanEqual64}},
        {"FPGreaterThanEqual",
         &IREmitter::FPGreaterThanEqual,
         {Opcode::FPOrdGreaterThanEqual32, Opcode::FPOrdGreaterThanEqual64,
          Opcode::FPUnordGreaterThanEqual32, Opcode::FPUnordGreaterThanEqual64}},
    };
    std::vector<EmitCase> cases;
    for (const auto& c : compares) {
        for (int k = 0; k < 4; ++k) {
            const bool ordered = k < 2;
            const int width = k % 2 == 0 ? 32 : 64;
            const Type t = FloatOf(width);
            const Compare m = c.method;
            cases.push_back(One(
                std::string(c.name) + (ordered ? "_ordered_" : "_unordered_") +
                    std::to_string(width),
                [m, t, ordered](H& h) {
                    return Value{(h.ir.*m)(F32F64{h.Src(t, 0)}, F32F64{h.Src(t, 1)}, ordered)};
                },
                c.ops[k], {S(t, 0), S(t, 1)}, Type::U1));
        }
    }
    return cases;
}

std::vector<EmitCase> LogicCases() {
    using Logic = U1 (IREmitter::*)(const U1&, const U1&);
    const struct {
        const char* name;
        Logic method;
        Opcode op;
    } logic[] = {
        {"LogicalAnd", &IREmitter::LogicalAnd, Opcode::LogicalAnd},
        {"LogicalOr", &IREmitter::LogicalOr, Opcode::LogicalOr},
        {"LogicalXor", &IREmitter::LogicalXor, Opcode::LogicalXor},
    };
    std::vector<EmitCase> cases;
    for (const auto& l : logic) {
        const Logic m = l.method;
        cases.push_back(One(
            l.name, [m](H& h) { return Value{(h.ir.*m)(h.u1(0), h.u1(1))}; }, l.op,
            {S(Type::U1, 0), S(Type::U1, 1)}, Type::U1));
    }
    return cases;
}

std::vector<EmitCase> IntegerCases() {
    std::vector<EmitCase> cases;
    using Binary = U32U64 (IREmitter::*)(const U32U64&, const U32U64&);
    const struct {
        const char* name;
        Binary method;
        Opcode op32;
        Opcode op64;
    } binary[] = {
        {"IAdd", &IREmitter::IAdd, Opcode::IAdd32, Opcode::IAdd64},
        {"ISub", &IREmitter::ISub, Opcode::ISub32, Opcode::ISub64},
        {"IMul", &IREmitter::IMul, Opcode::IMul32, Opcode::IMul64},
        {"BitwiseAnd", &IREmitter::BitwiseAnd, Opcode::BitwiseAnd32, Opcode::BitwiseAnd64},
        {"BitwiseOr", &IREmitter::BitwiseOr, Opcode::BitwiseOr32, Opcode::BitwiseOr64},
        {"BitwiseXor", &IREmitter::BitwiseXor, Opcode::BitwiseXor32, Opcode::BitwiseXor64},
    };
    for (const auto& b : binary) {
        for (const int width : {32, 64}) {
            const Type t = IntOf(width);
            const Binary m = b.method;
            cases.push_back(One(
                Named(b.name, width),
                [m, t](H& h) { return Value{(h.ir.*m)(U32U64{h.Src(t, 0)}, U32U64{h.Src(t, 1)})}; },
                width == 32 ? b.op32 : b.op64, {S(t, 0), S(t, 1)}, t));
        }
    }
    const auto unary = [&cases](const char* name, auto method, Opcode op32, Opcode op64) {
        for (const int width : {32, 64}) {
            const Type t = IntOf(width);
            const Opcode op = width == 32 ? op32 : op64;
            cases.push_back(One(
                Named(name, width),
                [method, t](H& h) { return Value{(h.ir.*method)(U32U64{h.Src(t)})}; }, op, {S(t)},
                TypeOf(op)));
        }
    };
    unary("INeg", &IREmitter::INeg, Opcode::INeg32, Opcode::INeg64);
    unary("BitwiseNot", &IREmitter::BitwiseNot, Opcode::BitwiseNot32, Opcode::BitwiseNot64);
    unary("BitCount", &IREmitter::BitCount, Opcode::BitCount32, Opcode::BitCount64);
    unary("FindUMsb", &IREmitter::FindUMsb, Opcode::FindUMsb32, Opcode::FindUMsb64);
    unary("FindILsb", &IREmitter::FindILsb, Opcode::FindILsb32, Opcode::FindILsb64);

    using U32Unary = U32 (IREmitter::*)(const U32&);
    const struct {
        const char* name;
        U32Unary method;
        Opcode op;
    } u32_unary[] = {
        {"IAbs", &IREmitter::IAbs, Opcode::IAbs32},
        {"BitReverse", &IREmitter::BitReverse, Opcode::BitReverse32},
        {"FindSMsb", &IREmitter::FindSMsb, Opcode::FindSMsb32},
    };
    for (const auto& u : u32_unary) {
        const U32Unary m = u.method;
        cases.push_back(One(
            u.name, [m](H& h) { return Value{(h.ir.*m)(h.u32())}; }, u.op, {S(Type::U32)},
            Type::U32));
    }
    cases.push_back(One(
        "IAddCarry", [](H& h) { return h.ir.IAddCarry(h.u32(0), h.u32(1)); }, Opcode::IAddCarry32,
        {S(Type::U32, 0), S(Type::U32, 1)}, Type::U32x2));

    // Shifts by an instruction's value or a non-zero immediate.
    using Shift = U32U64 (IREmitter::*)(const U32U64&, const U32&);
    const struct {
        const char* name;
        Shift method;
        Opcode op32;
        Opcode op64;
    } shifts[] = {
        {"ShiftLeftLogical", &IREmitter::ShiftLeftLogical, Opcode::ShiftLeftLogical32,
         Opcode::ShiftLeftLogical64},
        {"ShiftRightLogical", &IREmitter::ShiftRightLogical, Opcode::ShiftRightLogical32,
         Opcode::ShiftRightLogical64},
        {"ShiftRightArithmetic", &IREmitter::ShiftRightArithmetic, Opcode::ShiftRightArithmetic32,
         Opcode::ShiftRightArithmetic64},
    };
    for (const auto& s : shifts) {
        for (const int width : {32, 64}) {
            const Type t = IntOf(width);
            const Shift m = s.method;
            const Opcode op = width == 32 ? s.op32 : s.op64;
            cases.push_back(One(
                Named(s.name, width),
                [m, t](H& h) { return Value{(h.ir.*m)(U32U64{h.Src(t)}, h.u32())}; }, op,
                {S(t), S(Type::U32)}, t));
            cases.push_back(One(
                Named(s.name, width) + "_by_3",
                [m, t](H& h) { return Value{(h.ir.*m)(U32U64{h.Src(t)}, h.ir.Imm32(3u))}; }, op,
                {S(t), I(Value{u32{3}})}, t));
            cases.push_back(EmitCase{
                Named(s.name, width) + "_by_0",
                [m, t](H& h) { return Value{(h.ir.*m)(U32U64{h.Src(t)}, h.ir.Imm32(0u))}; },
                {},
                t,
                S(t)});
        }
    }

    cases.push_back(One(
        "BitFieldInsert_32",
        [](H& h) { return Value{h.ir.BitFieldInsert(h.u32(0), h.u32(1), h.u32(2), h.u32(3))}; },
        Opcode::BitFieldInsert32,
        {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2), S(Type::U32, 3)}, Type::U32));
    cases.push_back(One(
        "BitFieldInsert_64",
        [](H& h) { return Value{h.ir.BitFieldInsert(h.u64(0), h.u64(1), h.u32(0), h.u32(1))}; },
        Opcode::BitFieldInsert64,
        {S(Type::U64, 0), S(Type::U64, 1), S(Type::U32, 0), S(Type::U32, 1)}, Type::U64));
    for (const bool is_signed : {true, false}) {
        cases.push_back(One(
            is_signed ? "BitFieldExtract_signed" : "BitFieldExtract_unsigned",
            [is_signed](H& h) {
                return Value{h.ir.BitFieldExtract(h.u32(0), h.u32(1), h.u32(2), is_signed)};
            },
            is_signed ? Opcode::BitFieldSExtract : Opcode::BitFieldUExtract,
            {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)}, Type::U32));
        cases.push_back(One(
            is_signed ? "MaskedBitCount_high" : "MaskedBitCount_low",
            [is_signed](H& h) { return Value{h.ir.MaskedBitCount(h.u32(0), h.u32(1), is_signed)}; },
            Opcode::MaskedBitCount32, {S(Type::U32, 0), S(Type::U32, 1), I(Value{is_signed})},
            Type::U32));
    }
    return cases;
}

std::vector<EmitCase> MinMaxCases() {
    std::vector<EmitCase> cases;
    using Fixed2 = U32 (IREmitter::*)(const U32&, const U32&);
    using Flag2 = U32 (IREmitter::*)(const U32&, const U32&, bool);
    const struct {
        const char* name;
        Fixed2 signed_method;
        Fixed2 unsigned_method;
        Flag2 flag_method;
        Opcode signed_op;
        Opcode unsigned_op;
    } two[] = {
        {"Min", &IREmitter::SMin, &IREmitter::UMin, &IREmitter::IMin, Opcode::SMin32,
         Opcode::UMin32},
        {"Max", &IREmitter::SMax, &IREmitter::UMax, &IREmitter::IMax, Opcode::SMax32,
         Opcode::UMax32},
        {"MulHi", nullptr, nullptr, &IREmitter::IMulHi, Opcode::SMulHi, Opcode::UMulHi},
        {"Div", nullptr, nullptr, &IREmitter::IDiv, Opcode::SDiv32, Opcode::UDiv32},
        {"Mod", nullptr, nullptr, &IREmitter::IMod, Opcode::SMod32, Opcode::UMod32},
    };
    const std::vector<QmTest::Operand> ab = {S(Type::U32, 0), S(Type::U32, 1)};
    for (const auto& t : two) {
        if (t.signed_method) {
            const Fixed2 s = t.signed_method;
            const Fixed2 u = t.unsigned_method;
            cases.push_back(One(
                std::string("S") + t.name,
                [s](H& h) { return Value{(h.ir.*s)(h.u32(0), h.u32(1))}; }, t.signed_op, ab,
                Type::U32));
            cases.push_back(One(
                std::string("U") + t.name,
                [u](H& h) { return Value{(h.ir.*u)(h.u32(0), h.u32(1))}; }, t.unsigned_op, ab,
                Type::U32));
        }
        const Flag2 f = t.flag_method;
        for (const bool is_signed : {true, false}) {
            cases.push_back(One(
                std::string("I") + t.name + (is_signed ? "_signed" : "_unsigned"),
                [f, is_signed](H& h) { return Value{(h.ir.*f)(h.u32(0), h.u32(1), is_signed)}; },
                is_signed ? t.signed_op : t.unsigned_op, ab, Type::U32));
        }
    }
    using Fixed3 = U32 (IREmitter::*)(const U32&, const U32&, const U32&);
    using Flag3 = U32 (IREmitter::*)(const U32&, const U32&, const U32&, bool);
    const struct {
        const char* name;
        Fixed3 signed_method;
        Fixed3 unsigned_method;
        Flag3 flag_method;
        Opcode signed_op;
        Opcode unsigned_op;
    } three[] = {
        {"MinTri", &IREmitter::SMinTri, &IREmitter::UMinTri, &IREmitter::IMinTri, Opcode::SMinTri32,
         Opcode::UMinTri32},
        {"MaxTri", &IREmitter::SMaxTri, &IREmitter::UMaxTri, &IREmitter::IMaxTri, Opcode::SMaxTri32,
         Opcode::UMaxTri32},
        {"MedTri", &IREmitter::SMedTri, &IREmitter::UMedTri, &IREmitter::IMedTri, Opcode::SMedTri32,
         Opcode::UMedTri32},
        {"Clamp", &IREmitter::SClamp, &IREmitter::UClamp, nullptr, Opcode::SClamp32,
         Opcode::UClamp32},
    };
    const std::vector<QmTest::Operand> abc = {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)};
    for (const auto& t : three) {
        const Fixed3 s = t.signed_method;
        const Fixed3 u = t.unsigned_method;
        cases.push_back(One(
            std::string("S") + t.name,
            [s](H& h) { return Value{(h.ir.*s)(h.u32(0), h.u32(1), h.u32(2))}; }, t.signed_op, abc,
            Type::U32));
        cases.push_back(One(
            std::string("U") + t.name,
            [u](H& h) { return Value{(h.ir.*u)(h.u32(0), h.u32(1), h.u32(2))}; }, t.unsigned_op,
            abc, Type::U32));
        if (const Flag3 f = t.flag_method) {
            for (const bool is_signed : {true, false}) {
                cases.push_back(One(
                    std::string("I") + t.name + (is_signed ? "_signed" : "_unsigned"),
                    [f, is_signed](H& h) {
                        return Value{(h.ir.*f)(h.u32(0), h.u32(1), h.u32(2), is_signed)};
                    },
                    is_signed ? t.signed_op : t.unsigned_op, abc, Type::U32));
            }
        }
    }
    return cases;
}

std::vector<EmitCase> IntegerCompareCases() {
    using Signed = U1 (IREmitter::*)(const U32U64&, const U32U64&, bool);
    // Per method: signed 32, signed 64, unsigned 32, unsigned 64.
    const struct {
        const char* name;
        Signed method;
        Opcode ops[4];
    } compares[] = {
        {"ILessThan",
         &IREmitter::ILessThan,
         {Opcode::SLessThan32, Opcode::SLessThan64, Opcode::ULessThan32, Opcode::ULessThan64}},
        {"ILessThanEqual",
         &IREmitter::ILessThanEqual,
         {Opcode::SLessThanEqual32, Opcode::SLessThanEqual64, Opcode::ULessThanEqual32,
          Opcode::ULessThanEqual64}},
        {"IGreaterThan",
         &IREmitter::IGreaterThan,
         {Opcode::SGreaterThan32, Opcode::SGreaterThan64, Opcode::UGreaterThan32,
          Opcode::UGreaterThan64}},
        {"IGreaterThanEqual",
         &IREmitter::IGreaterThanEqual,
         {Opcode::SGreaterThanEqual32, Opcode::SGreaterThanEqual64, Opcode::UGreaterThanEqual32,
          Opcode::UGreaterThanEqual64}},
    };
    std::vector<EmitCase> cases;
    for (const auto& c : compares) {
        for (int k = 0; k < 4; ++k) {
            const bool is_signed = k < 2;
            const int width = k % 2 == 0 ? 32 : 64;
            const Type t = IntOf(width);
            const Signed m = c.method;
            cases.push_back(One(
                std::string(c.name) + (is_signed ? "_signed_" : "_unsigned_") +
                    std::to_string(width),
                [m, t, is_signed](H& h) {
                    return Value{(h.ir.*m)(U32U64{h.Src(t, 0)}, U32U64{h.Src(t, 1)}, is_signed)};
                },
                c.ops[k], {S(t, 0), S(t, 1)}, Type::U1));
        }
    }
    using Equality = U1 (IREmitter::*)(const U32U64&, const U32U64&);
    const struct {
        const char* name;
        Equality method;
        Opcode op32;
        Opcode op64;
    } equality[] = {
        {"IEqual", &IREmitter::IEqual, Opcode::IEqual32, Opcode::IEqual64},
        {"INotEqual", &IREmitter::INotEqual, Opcode::INotEqual32, Opcode::INotEqual64},
    };
    for (const auto& e : equality) {
        for (const int width : {32, 64}) {
            const Type t = IntOf(width);
            const Equality m = e.method;
            cases.push_back(One(
                Named(e.name, width),
                [m, t](H& h) { return Value{(h.ir.*m)(U32U64{h.Src(t, 0)}, U32U64{h.Src(t, 1)})}; },
                width == 32 ? e.op32 : e.op64, {S(t, 0), S(t, 1)}, Type::U1));
        }
    }
    return cases;
}

class ArithmeticEmit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(ArithmeticEmit, MakesItsInstructions) {
    QmTest::CheckCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Float, ArithmeticEmit, ::testing::ValuesIn(FloatCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(ComposedFloat, ArithmeticEmit, ::testing::ValuesIn(ComposedFloatCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(FloatCompare, ArithmeticEmit, ::testing::ValuesIn(FloatCompareCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Logic, ArithmeticEmit, ::testing::ValuesIn(LogicCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Integer, ArithmeticEmit, ::testing::ValuesIn(IntegerCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(MinMax, ArithmeticEmit, ::testing::ValuesIn(MinMaxCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(IntegerCompare, ArithmeticEmit, ::testing::ValuesIn(IntegerCompareCases()),
                         QmTest::CaseName{});

} // namespace
