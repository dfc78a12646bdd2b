// The emitter's float and integer arithmetic, logic and comparisons: the
// opcode follows the operands' width or the flag argument.

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/emitter_harness.h"

namespace {

using namespace Shader::IR;
using QmTest::E;
using QmTest::EmitCase;
using QmTest::EmitTable;
using QmTest::EmitterHarness;
using QmTest::I;
using QmTest::Method;
using QmTest::MethodWith;
using QmTest::S;
using H = EmitterHarness;

// The value type of a width for the float and the integer methods.
Type FloatOf(int width) {
    // Any width but 32 is taken as 64, so callers must pass one of these two.
    return width == 32 ? Type::F32 : Type::F64;
}
// Signed operations use these types as well. Signedness shows in the opcode, not in the value
// type.
Type IntOf(int width) {
    return width == 32 ? Type::U32 : Type::U64;
}

// For "FPAdd" and 32 this gives "FPAdd_32". GoogleTest wants the names in one instantiation to be
// unique, and the width suffix keeps the two rows of a method apart.
std::string Named(const char* method, int width) {
    return std::string(method) + "_" + std::to_string(width);
}

// Two rows per width-dispatched method: the 32-bit and the 64-bit opcode (a
// Void opcode where the method has no 64-bit form). Operands a, b, c are the
// first sources of the width's type; the result type is the opcode's.
template <typename M>
void AddWidths(std::vector<EmitCase>& cases, const char* name, M method, int operands, Opcode op32,
               Opcode op64, Type (*type_of)(int)) {
    // The 32-bit row is added before the 64-bit one, and both call the same method pointer. What
    // differs is the type of the sources, and from it the expected opcode.
    for (const int width : {32, 64}) {
        const Opcode op = width == 32 ? op32 : op64;
        // Void marks a missing form and is not an expectation: FPSub passes it for 64 bits and so
        // yields the row FPSub_32 alone.
        if (op == Opcode::Void) {
            continue;
        }
        const Type t = type_of(width);
        std::vector<QmTest::Operand> inputs;
        for (int i = 0; i < operands; ++i) {
            // The index i gives every operand its own source of the type, so for FPFma the row
            // expects sources 0, 1 and 2 in exactly that order.
            inputs.push_back(S(t, i));
        }
        // Looking the result type up from the opcode lets comparisons share this helper: FPIsNan64
        // takes an F64 and returns a U1, with no extra column for it.
        cases.push_back(Method(Named(name, width), method, inputs, op, TypeOf(op)));
    }
}

// Rows for float methods that are expected to emit one instruction. Methods that emit several, or
// none, are in ComposedFloatCases, and comparisons with a flag are in FloatCompareCases.
std::vector<EmitCase> FloatCases() {
    std::vector<EmitCase> cases;
    // The method parameter is auto because the member pointers have different types for one, two
    // and three operands. Such a parameter can only be deduced from a name that is not overloaded,
    // so an overloaded method would need its pointer type spelled out, as MinMaxCases does.
    const auto add = [&cases](const char* name, auto method, int operands, Opcode op32,
                              Opcode op64) {
        AddWidths(cases, name, method, operands, op32, op64, FloatOf);
    };
    add("FPAdd", &IREmitter::FPAdd, 2, Opcode::FPAdd32, Opcode::FPAdd64);
    // The Void in the 64-bit place leaves this method with a single row. The operand count must
    // still match the method's parameters.
    add("FPSub", &IREmitter::FPSub, 2, Opcode::FPSub32, Opcode::Void);
    add("FPMul", &IREmitter::FPMul, 2, Opcode::FPMul32, Opcode::FPMul64);
    add("FPDiv", &IREmitter::FPDiv, 2, Opcode::FPDiv32, Opcode::FPDiv64);
    add("FPMax", &IREmitter::FPMax, 2, Opcode::FPMax32, Opcode::FPMax64);
    add("FPMin", &IREmitter::FPMin, 2, Opcode::FPMin32, Opcode::FPMin64);
    // For three-operand methods the opcode's arguments are expected in the order of the
    // parameters, with nothing reordered.
    add("FPFma", &IREmitter::FPFma, 3, Opcode::FPFma32, Opcode::FPFma64);
    add("FPClamp", &IREmitter::FPClamp, 3, Opcode::FPClamp32, Opcode::FPClamp64);
    add("FPAbs", &IREmitter::FPAbs, 1, Opcode::FPAbs32, Opcode::FPAbs64);
    add("FPNeg", &IREmitter::FPNeg, 1, Opcode::FPNeg32, Opcode::FPNeg64);
    add("FPRecip", &IREmitter::FPRecip, 1, Opcode::FPRecip32, Opcode::FPRecip64);
    add("FPRecipSqrt", &IREmitter::FPRecipSqrt, 1, Opcode::FPRecipSqrt32, Opcode::FPRecipSqrt64);
    add("FPSaturate", &IREmitter::FPSaturate, 1, Opcode::FPSaturate32, Opcode::FPSaturate64);
    add("FPRoundEven", &IREmitter::FPRoundEven, 1, Opcode::FPRoundEven32, Opcode::FPRoundEven64);
    add("FPFloor", &IREmitter::FPFloor, 1, Opcode::FPFloor32, Opcode::FPFloor64);
    add("FPCeil", &IREmitter::FPCeil, 1, Opcode::FPCeil32, Opcode::FPCeil64);
    add("FPTrunc", &IREmitter::FPTrunc, 1, Opcode::FPTrunc32, Opcode::FPTrunc64);
    add("FPFract", &IREmitter::FPFract, 1, Opcode::FPFract32, Opcode::FPFract64);
    add("FPFrexpSig", &IREmitter::FPFrexpSig, 1, Opcode::FPFrexpSig32, Opcode::FPFrexpSig64);
    // Fraction and exponent are separate opcodes, and each takes its result type from its own
    // entry, so the two need not agree.
    add("FPFrexpExp", &IREmitter::FPFrexpExp, 1, Opcode::FPFrexpExp32, Opcode::FPFrexpExp64);
    add("FPIsNan", &IREmitter::FPIsNan, 1, Opcode::FPIsNan32, Opcode::FPIsNan64);
    add("FPIsInf", &IREmitter::FPIsInf, 1, Opcode::FPIsInf32, Opcode::FPIsInf64);
    // The F32-only operations; the three-operand ones refuse 64-bit operands.
    add("FPMinTri", &IREmitter::FPMinTri, 3, Opcode::FPMinTri32, Opcode::Void);
    add("FPMaxTri", &IREmitter::FPMaxTri, 3, Opcode::FPMaxTri32, Opcode::Void);
    add("FPMedTri", &IREmitter::FPMedTri, 3, Opcode::FPMedTri32, Opcode::Void);
    // These opcodes carry no width, so the rows skip AddWidths, keep the bare method name and
    // state the result type by hand.
    const std::vector one_f32 = {S(Type::F32)};
    cases.push_back(Method("FPSqrt", &IREmitter::FPSqrt, one_f32, Opcode::FPSqrt, Type::F32));
    cases.push_back(Method("FPSin", &IREmitter::FPSin, one_f32, Opcode::FPSin, Type::F32));
    cases.push_back(Method("FPCos", &IREmitter::FPCos, one_f32, Opcode::FPCos, Type::F32));
    cases.push_back(Method("FPExp2", &IREmitter::FPExp2, one_f32, Opcode::FPExp2, Type::F32));
    cases.push_back(Method("FPLog2", &IREmitter::FPLog2, one_f32, Opcode::FPLog2, Type::F32));
    // Two operands of the same type need different indices, or a swap of base and exponent could
    // not be told from the right order.
    cases.push_back(Method("FPPow", &IREmitter::FPPow, {S(Type::F32, 0), S(Type::F32, 1)},
                           Opcode::FPPow, Type::F32));
    // The operands differ in type here, so the types alone tell them apart and no index is given.
    cases.push_back(Method("FPLdexp", &IREmitter::FPLdexp, {S(Type::F32), S(Type::U32)},
                           Opcode::FPLdexp, Type::F32));
    // The method name already ends in 32, so it is used as the row name without a further suffix.
    // The second operand is a U32 and the answer a U1.
    cases.push_back(Method("FPCmpClass32", &IREmitter::FPCmpClass32, {S(Type::F32), S(Type::U32)},
                           Opcode::FPCmpClass32, Type::U1));
    return cases;
}

// Rows for methods that build their result from several instructions. Each row lists the
// instructions in the order they must be emitted, and E(n) stands for the result of entry n of
// that list, counted from 0. Adding or moving an entry therefore means renumbering the E operands
// that follow it.
std::vector<EmitCase> ComposedFloatCases() {
    // The inner lambda captures by value because it is stored in a row and called after abs_neg
    // has returned, when the parameters no longer exist.
    const auto abs_neg = [](bool abs, bool neg, Type t) {
        // F32F64 wraps a source of either width, so one lambda serves the 32-bit and the 64-bit
        // rows.
        return [abs, neg, t](H& h) { return Value{h.ir.FPAbsNeg(F32F64{h.Src(t)}, abs, neg)}; };
    };
    // With neither flag set FPAbsNeg emits nothing and hands its source back, which is why that
    // row names a returned operand. With both set, abs must come first: -2 becomes 2 and then -2,
    // while the other order would end at 2. FPOrdered is "a is not NaN and b is not NaN", so E(1)
    // and E(3) are the two negations. For a = 1 and b = NaN they are true and false, and the
    // result is false; FPUnordered joins the two NaN tests with an or and gives true.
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

// Comparisons with a flag: per method the opcodes for (flag true, 32), (true,
// 64), (false, 32), (false, 64); the operands are two sources of the width.
using FloatCompare = U1 (IREmitter::*)(const F32F64&, const F32F64&, bool);
using IntCompare = U1 (IREmitter::*)(const U32U64&, const U32U64&, bool);

// The position in ops decides which flag and width an opcode is checked against, so the four
// entries must be in the order given above. The on and off strings bring their own underscores:
// "FPEqual", "_ordered_" and 32 make "FPEqual_ordered_32".
template <typename M>
void AddFlagged(std::vector<EmitCase>& cases, const char* name, M method,
                const std::array<Opcode, 4>& ops, const char* on, const char* off,
                Type (*type_of)(int)) {
    for (int k = 0; k < 4; ++k) {
        // k = 0 and 1 are the rows with the flag set, k = 2 and 3 those without it.
        const bool flag = k < 2;
        // Even k means 32 bits and odd k 64, so k = 2 is the 32-bit row with the flag false.
        const int width = k % 2 == 0 ? 32 : 64;
        const Type t = type_of(width);
        // The flag goes to the method through the tuple, after the two operands. It is used up in
        // choosing the opcode, so the expected instruction has just the two sources as arguments.
        // A comparison gives a U1 at either width.
        cases.push_back(MethodWith(std::string(name) + (flag ? on : off) + std::to_string(width),
                                   method, {S(t, 0), S(t, 1)}, std::tuple{flag}, ops[k], Type::U1));
    }
}

// For these methods a true flag means the ordered opcode, so the Ord pair comes first in each
// array. The two forms differ when an operand is NaN: an ordered comparison is then false and an
// unordered one true.
std::vector<EmitCase> FloatCompareCases() {
    std::vector<EmitCase> cases;
    // The parameter has the full member pointer type, so only a method with this signature is
    // accepted.
    const auto add = [&cases](const char* name, FloatCompare method,
                              const std::array<Opcode, 4>& ops) {
        AddFlagged(cases, name, method, ops, "_ordered_", "_unordered_", FloatOf);
    };
    // Read in table order: ordered 32, ordered 64, unordered 32, unordered 64. The arrays below
    // follow the same pattern.
    add("FPEqual", &IREmitter::FPEqual,
        {Opcode::FPOrdEqual32, Opcode::FPOrdEqual64, Opcode::FPUnordEqual32,
         Opcode::FPUnordEqual64});
    // The ordered form of "not equal" is still false when an operand is NaN, so it is not the
    // negation of FPOrdEqual.
    add("FPNotEqual", &IREmitter::FPNotEqual,
        {Opcode::FPOrdNotEqual32, Opcode::FPOrdNotEqual64, Opcode::FPUnordNotEqual32,
         Opcode::FPUnordNotEqual64});
    add("FPLessThan", &IREmitter::FPLessThan,
        {Opcode::FPOrdLessThan32, Opcode::FPOrdLessThan64, Opcode::FPUnordLessThan32,
         Opcode::FPUnordLessThan64});
    add("FPGreaterThan", &IREmitter::FPGreaterThan,
        {Opcode::FPOrdGreaterThan32, Opcode::FPOrdGreaterThan64, Opcode::FPUnordGreaterThan32,
         Opcode::FPUnordGreaterThan64});
    add("FPLessThanEqual", &IREmitter::FPLessThanEqual,
        {Opcode::FPOrdLessThanEqual32, Opcode::FPOrdLessThanEqual64, Opcode::FPUnordLessThanEqual32,
         Opcode::FPUnordLessThanEqual64});
    add("FPGreaterThanEqual", &IREmitter::FPGreaterThanEqual,
        {Opcode::FPOrdGreaterThanEqual32, Opcode::FPOrdGreaterThanEqual64,
         Opcode::FPUnordGreaterThanEqual32, Opcode::FPUnordGreaterThanEqual64});
    return cases;
}

// Booleans have a single width, so the rows need neither a suffix nor a choice of opcode.
std::vector<EmitCase> LogicCases() {
    const std::vector ab = {S(Type::U1, 0), S(Type::U1, 1)};
    return {
        Method("LogicalAnd", &IREmitter::LogicalAnd, ab, Opcode::LogicalAnd, Type::U1),
        Method("LogicalOr", &IREmitter::LogicalOr, ab, Opcode::LogicalOr, Type::U1),
        Method("LogicalXor", &IREmitter::LogicalXor, ab, Opcode::LogicalXor, Type::U1),
    };
}

// Collects width-dispatched methods, methods with a single form, shifts, bit fields and the masked
// bit count. The later groups have rows of their own because their operands mix types or because a
// flag or an immediate changes what is expected.
std::vector<EmitCase> IntegerCases() {
    std::vector<EmitCase> cases;
    // The same helper as for floats, bound to IntOf so that the sources are U32 or U64.
    const auto add = [&cases](const char* name, auto method, int operands, Opcode op32,
                              Opcode op64) {
        AddWidths(cases, name, method, operands, op32, op64, IntOf);
    };
    add("IAdd", &IREmitter::IAdd, 2, Opcode::IAdd32, Opcode::IAdd64);
    add("ISub", &IREmitter::ISub, 2, Opcode::ISub32, Opcode::ISub64);
    add("IMul", &IREmitter::IMul, 2, Opcode::IMul32, Opcode::IMul64);
    add("BitwiseAnd", &IREmitter::BitwiseAnd, 2, Opcode::BitwiseAnd32, Opcode::BitwiseAnd64);
    add("BitwiseOr", &IREmitter::BitwiseOr, 2, Opcode::BitwiseOr32, Opcode::BitwiseOr64);
    add("BitwiseXor", &IREmitter::BitwiseXor, 2, Opcode::BitwiseXor32, Opcode::BitwiseXor64);
    // The operands follow the width while the result is a U1 in both rows, which the lookup by
    // opcode in AddWidths takes care of.
    add("IEqual", &IREmitter::IEqual, 2, Opcode::IEqual32, Opcode::IEqual64);
    add("INotEqual", &IREmitter::INotEqual, 2, Opcode::INotEqual32, Opcode::INotEqual64);
    add("INeg", &IREmitter::INeg, 1, Opcode::INeg32, Opcode::INeg64);
    add("BitwiseNot", &IREmitter::BitwiseNot, 1, Opcode::BitwiseNot32, Opcode::BitwiseNot64);
    add("BitCount", &IREmitter::BitCount, 1, Opcode::BitCount32, Opcode::BitCount64);
    add("FindUMsb", &IREmitter::FindUMsb, 1, Opcode::FindUMsb32, Opcode::FindUMsb64);
    add("FindILsb", &IREmitter::FindILsb, 1, Opcode::FindILsb32, Opcode::FindILsb64);
    // The methods that use this operand list are expected to have a 32-bit opcode only, so they
    // are listed without a width suffix.
    const std::vector one_u32 = {S(Type::U32)};
    cases.push_back(Method("IAbs", &IREmitter::IAbs, one_u32, Opcode::IAbs32, Type::U32));
    cases.push_back(
        Method("BitReverse", &IREmitter::BitReverse, one_u32, Opcode::BitReverse32, Type::U32));
    cases.push_back(
        Method("FindSMsb", &IREmitter::FindSMsb, one_u32, Opcode::FindSMsb32, Type::U32));
    // One instruction returns a pair of words, so the result type is U32x2 and not the type of the
    // operands.
    cases.push_back(Method("IAddCarry", &IREmitter::IAddCarry, {S(Type::U32, 0), S(Type::U32, 1)},
                           Opcode::IAddCarry32, Type::U32x2));

    // Shifts by an instruction's value, by a non-zero immediate, and by the
    // immediate 0, which returns the base and makes nothing.
    const struct {
        const char* name;
        // The shift count is a U32 at both widths, so a 64-bit shift mixes a U64 base with a U32
        // count. AddWidths gives all operands one type and cannot describe that.
        U32U64 (IREmitter::*method)(const U32U64&, const U32&);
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
    // Each method gets three rows per width. For the 32-bit left shift they are
    // ShiftLeftLogical_32, ShiftLeftLogical_32_by_3 and ShiftLeftLogical_32_by_0.
    for (const auto& s : shifts) {
        for (const int width : {32, 64}) {
            const Type t = IntOf(width);
            const Opcode op = width == 32 ? s.op32 : s.op64;
            const std::string name = Named(s.name, width);
            cases.push_back(Method(name, s.method, {S(t), S(Type::U32)}, op, t));
            // A non-zero immediate is passed through as the instruction's second argument and is
            // not folded, even though the count is known.
            cases.push_back(Method(name + "_by_3", s.method, {S(t), I(Value{u32{3}})}, op, t));
            // Starts as an ordinary row so that the call is set up like the others, then has its
            // expectation replaced.
            EmitCase zero = Method(name + "_by_0", s.method, {S(t), I(Value{u32{0}})}, op, t);
            // Without this the row would still expect a shift instruction, though the method
            // returns before making one.
            zero.insts.clear();
            // The method must hand back the very base it was given, at the width of that base.
            zero.returns = S(t);
            cases.push_back(std::move(zero));
        }
    }

    // Base and inserted value come first, then the two U32 operands that place the field. At 32
    // bits all four share a type and need the indices 0 to 3.
    cases.push_back(Method("BitFieldInsert_32", &IREmitter::BitFieldInsert,
                           {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2), S(Type::U32, 3)},
                           Opcode::BitFieldInsert32, Type::U32));
    // Sources are counted per type, so the two U32 operands start again at 0 after the two U64
    // ones.
    cases.push_back(Method("BitFieldInsert_64", &IREmitter::BitFieldInsert,
                           {S(Type::U64, 0), S(Type::U64, 1), S(Type::U32, 0), S(Type::U32, 1)},
                           Opcode::BitFieldInsert64, Type::U64));
    const std::vector abc = {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)};
    // Here the flag selects between two opcodes and leaves no trace in the arguments, which stay
    // the three sources.
    cases.push_back(MethodWith("BitFieldExtract_signed", &IREmitter::BitFieldExtract, abc,
                               std::tuple{true}, Opcode::BitFieldSExtract, Type::U32));
    cases.push_back(MethodWith("BitFieldExtract_unsigned", &IREmitter::BitFieldExtract, abc,
                               std::tuple{false}, Opcode::BitFieldUExtract, Type::U32));
    // Unlike the extracts above, both values of this flag lead to one opcode, so the flag itself
    // has to appear in the instruction.
    for (const bool high : {true, false}) {
        EmitCase masked = MethodWith(high ? "MaskedBitCount_high" : "MaskedBitCount_low",
                                     &IREmitter::MaskedBitCount, {S(Type::U32, 0), S(Type::U32, 1)},
                                     std::tuple{high}, Opcode::MaskedBitCount32, Type::U32);
        // The row was made with the two sources as arguments, and this adds the third at the end.
        // The index 0 relies on the row holding one expected instruction.
        masked.insts[0].args.push_back(I(Value{high})); // the flag as a U1 immediate
        cases.push_back(std::move(masked));
    }
    return cases;
}

// Checks two ways to the same opcodes: methods with the signedness in their name, and methods that
// take it as a flag. SMin and IMin with a true flag both have to emit SMin32.
std::vector<EmitCase> MinMaxCases() {
    using Fixed2 = U32 (IREmitter::*)(const U32&, const U32&);
    using Fixed3 = U32 (IREmitter::*)(const U32&, const U32&, const U32&);
    const std::vector ab = {S(Type::U32, 0), S(Type::U32, 1)};
    const std::vector abc = {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)};
    // Fixed2 and Fixed3 spell out the signature whose address is taken, so each row is tied to the
    // two-operand or the three-operand form. All the rows work on U32 sources, the signed ones
    // included.
    std::vector<EmitCase> cases = {
        Method("SMin", Fixed2{&IREmitter::SMin}, ab, Opcode::SMin32, Type::U32),
        Method("UMin", Fixed2{&IREmitter::UMin}, ab, Opcode::UMin32, Type::U32),
        Method("SMax", Fixed2{&IREmitter::SMax}, ab, Opcode::SMax32, Type::U32),
        Method("UMax", Fixed2{&IREmitter::UMax}, ab, Opcode::UMax32, Type::U32),
        Method("SMinTri", Fixed3{&IREmitter::SMinTri}, abc, Opcode::SMinTri32, Type::U32),
        Method("UMinTri", Fixed3{&IREmitter::UMinTri}, abc, Opcode::UMinTri32, Type::U32),
        Method("SMaxTri", Fixed3{&IREmitter::SMaxTri}, abc, Opcode::SMaxTri32, Type::U32),
        Method("UMaxTri", Fixed3{&IREmitter::UMaxTri}, abc, Opcode::UMaxTri32, Type::U32),
        Method("SMedTri", Fixed3{&IREmitter::SMedTri}, abc, Opcode::SMedTri32, Type::U32),
        Method("UMedTri", Fixed3{&IREmitter::UMedTri}, abc, Opcode::UMedTri32, Type::U32),
        Method("SClamp", Fixed3{&IREmitter::SClamp}, abc, Opcode::SClamp32, Type::U32),
        Method("UClamp", Fixed3{&IREmitter::UClamp}, abc, Opcode::UClamp32, Type::U32),
    };
    // The signedness flag picks the signed or the unsigned opcode.
    const auto flagged = [&cases](const char* name, auto method,
                                  const std::vector<QmTest::Operand>& inputs, Opcode signed_op,
                                  Opcode unsigned_op) {
        // The flag follows the operands in the call, and true stands for signed. It is not
        // expected among the arguments.
        cases.push_back(MethodWith(std::string(name) + "_signed", method, inputs, std::tuple{true},
                                   signed_op, Type::U32));
        cases.push_back(MethodWith(std::string(name) + "_unsigned", method, inputs,
                                   std::tuple{false}, unsigned_op, Type::U32));
    };
    flagged("IMin", &IREmitter::IMin, ab, Opcode::SMin32, Opcode::UMin32);
    flagged("IMax", &IREmitter::IMax, ab, Opcode::SMax32, Opcode::UMax32);
    // These opcode names have no width suffix, but the row still expects a U32 result like its
    // neighbours.
    flagged("IMulHi", &IREmitter::IMulHi, ab, Opcode::SMulHi, Opcode::UMulHi);
    flagged("IDiv", &IREmitter::IDiv, ab, Opcode::SDiv32, Opcode::UDiv32);
    flagged("IMod", &IREmitter::IMod, ab, Opcode::SMod32, Opcode::UMod32);
    // With three operands only the input list changes; the flag still comes last in the call.
    flagged("IMinTri", &IREmitter::IMinTri, abc, Opcode::SMinTri32, Opcode::UMinTri32);
    flagged("IMaxTri", &IREmitter::IMaxTri, abc, Opcode::SMaxTri32, Opcode::UMaxTri32);
    flagged("IMedTri", &IREmitter::IMedTri, abc, Opcode::SMedTri32, Opcode::UMedTri32);
    return cases;
}

// A true flag means signed here, so the S opcodes fill the first two places of each array and the
// U opcodes the last two.
std::vector<EmitCase> IntegerCompareCases() {
    std::vector<EmitCase> cases;
    const auto add = [&cases](const char* name, IntCompare method,
                              const std::array<Opcode, 4>& ops) {
        AddFlagged(cases, name, method, ops, "_signed_", "_unsigned_", IntOf);
    };
    // The choice matters once the top bit is set: 0xFFFFFFFF < 1 holds for the signed opcode,
    // which reads -1, and fails for the unsigned one.
    add("ILessThan", &IREmitter::ILessThan,
        {Opcode::SLessThan32, Opcode::SLessThan64, Opcode::ULessThan32, Opcode::ULessThan64});
    add("ILessThanEqual", &IREmitter::ILessThanEqual,
        {Opcode::SLessThanEqual32, Opcode::SLessThanEqual64, Opcode::ULessThanEqual32,
         Opcode::ULessThanEqual64});
    add("IGreaterThan", &IREmitter::IGreaterThan,
        {Opcode::SGreaterThan32, Opcode::SGreaterThan64, Opcode::UGreaterThan32,
         Opcode::UGreaterThan64});
    add("IGreaterThanEqual", &IREmitter::IGreaterThanEqual,
        {Opcode::SGreaterThanEqual32, Opcode::SGreaterThanEqual64, Opcode::UGreaterThanEqual32,
         Opcode::UGreaterThanEqual64});
    return cases;
}

// ValuesIn turns every row into a test of its own, named through CaseName. The prefix has to be
// unique among the instantiations of EmitTable, since it is what separates the tables from each
// other.
INSTANTIATE_TEST_SUITE_P(Float, EmitTable, ::testing::ValuesIn(FloatCases()), QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(ComposedFloat, EmitTable, ::testing::ValuesIn(ComposedFloatCases()),
                         QmTest::CaseName{});
// Kept apart from the table above, so the flagged comparisons can be selected on their own by the
// prefix in a test filter.
INSTANTIATE_TEST_SUITE_P(FloatCompare, EmitTable, ::testing::ValuesIn(FloatCompareCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Logic, EmitTable, ::testing::ValuesIn(LogicCases()), QmTest::CaseName{});
// A new row goes into the function that feeds the table and needs no change here; a new function
// of rows needs its own instantiation.
INSTANTIATE_TEST_SUITE_P(Integer, EmitTable, ::testing::ValuesIn(IntegerCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(MinMax, EmitTable, ::testing::ValuesIn(MinMaxCases()), QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(IntegerCompare, EmitTable, ::testing::ValuesIn(IntegerCompareCases()),
                         QmTest::CaseName{});

} // namespace
