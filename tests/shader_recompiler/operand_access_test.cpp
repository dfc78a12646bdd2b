/*
 * Pins down the IR that the translator emits when it reads or writes instruction operands, and the
 * errors it raises for operands it refuses. Operands come from a decoded test program, or are
 * built by hand where a case needs special fields. Each table case runs against a fresh Harness,
 * whose translator emits into one empty block, and the block is then compared as text. Because the
 * text is compared literally, the order of emitted instructions is part of what is tested.
 * Refusals are compared by exception message, and the last test exercises register arithmetic on
 * its own.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_program.h"
#include "shader_ir/ir_text.h"
#include "shader_ir/signature_check.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader;
using Gcn::InstOperand;
using Gcn::OperandField;
using Gcn::Translator;

// Decoded once, on first use, and kept for the whole run, so the references that Src and Dst
// return stay valid. Instruction indices in the cases are positions in this program; inserting an
// instruction in its middle shifts the later ones.
const std::vector<Gcn::GcnInst>& Operands() {
    static const std::vector<Gcn::GcnInst> insts =
        QmTest::DecodeProgram(QmTest::ProgramWords("operands"));
    return insts;
}

// Operands that the assembler cannot give this generation (op_sel, packed halves).
InstOperand Vgpr(u32 code) {
    // Fields not set here keep the defaults of InstOperand; a case then switches on just the
    // selects or modifiers it tests.
    InstOperand op;
    op.field = OperandField::VectorGPR;
    op.code = code;
    return op;
}

// The caller must pass a field and a code that belong together, such as ConstFloatInvTwoPi with
// 248, since nothing here checks the pair.
InstOperand Constant(OperandField field, u32 code) {
    InstOperand op;
    op.field = field;
    op.code = code;
    return op;
}

// Everything one translation needs. A new one per case starts with an empty block, so value
// numbering begins at %0 and one case cannot affect the text of another.
struct Harness {
    // Members are initialised in declaration order, so pools must stay declared above block, which
    // is created from it, and info, runtime and profile above translator, which is constructed
    // from them.
    Harness() : block{pools.block_pool.Create(pools.inst_pool)} {
        // Points the translator's emitter at the block; this has to happen before a case calls the
        // translator, or its instructions would not land in the block that is compared.
        translator.ir = IR::IREmitter{*block};
    }

    Info info;
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    Profile profile;
    Pools pools;
    // Created through pools.block_pool and not deleted here.
    IR::Block* block;
    Translator translator{info, runtime, profile};
};

// One row of the table. The name also becomes the test's name, so it must be unique and limited to
// letters, digits and underscores.
struct OperandCase {
    std::string name;
    /// Reads or writes through the translator; returns what a reader returned.
    std::function<IR::Value(Translator&)> call;
    // One line per emitted instruction, then a line starting with "-> " that shows the returned
    // value. Writers return an empty IR::Value, which prints as "<empty>".
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be described by the raw bytes of the struct.
void PrintTo(const OperandCase& c, std::ostream* os) {
    *os << c.name;
}

class OperandAccess : public ::testing::TestWithParam<OperandCase> {};

// The call has to run before the block is printed, because it is what fills it. The same block
// must then also pass SignaturesMatch, so matching text alone is not enough.
TEST_P(OperandAccess, EmitsTheRead) {
    Harness h;
    const IR::Value result = GetParam().call(h.translator);
    EXPECT_EQ(QmTest::IrText(*h.block, result), GetParam().expected);
    EXPECT_TRUE(QmTest::SignaturesMatch(*h.block));
}

// The at() call throws if the program has fewer instructions than a case expects, instead of
// reading past the end.
const InstOperand& Src(size_t inst, size_t index = 0) {
    return Operands().at(inst).src[index];
}
const InstOperand& Dst(size_t inst, size_t index = 0) {
    return Operands().at(inst).dst[index];
}

// The lambdas call Src and Dst when a test runs, not when the table is registered, so decoding is
// delayed until then. In the first rows an inline constant is a bit pattern whatever type is asked
// for: integer 64 read as a float is the denormal 64 * 2^-149, printed as 9e-44, and 1.0 read as
// an integer is 0x3f800000. For 64-bit reads a literal becomes the high word of a double, so
// 0x3ff80000 gives 1.5, but the low word of an integer.
INSTANTIATE_TEST_SUITE_P(
    Table, OperandAccess,
    ::testing::Values(
        // Inline constants keep their bit patterns.
        OperandCase{"IntegerConstantAsFloatKeepsItsBits",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::F32>(Src(0))}; },
                    "-> #9e-44f\n"},
        OperandCase{"IntegerConstantAsInteger",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::U32>(Src(0))}; },
                    "-> #64\n"},
        OperandCase{"FloatConstantAsInteger",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::U32>(Src(1))}; },
                    "-> #0x3f800000\n"},
        OperandCase{"HalfAsFloat",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::F32>(Src(18))}; },
                    "-> #0.5f\n"},
        OperandCase{"NegativeIntegerConstant",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::U32>(Src(2))}; },
                    "-> #0xfffffffc\n"},
        OperandCase{"Literal",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::U32>(Src(10))}; },
                    "-> #0x3e22f983\n"},
        OperandCase{"InverseTwoPi",
                    [](Translator& t) {
                        // Built by hand with operand code 248. The value is the float whose bits
                        // are 0x3e22f983, the same bits the Literal case expects.
                        return IR::Value{
                            t.GetSrc<IR::F32>(Constant(OperandField::ConstFloatInvTwoPi, 248))};
                    },
                    "-> #0.15915494f\n"},
        // Absolute value first, then negation.
        OperandCase{"AbsThenNegOfAFloat",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::F32>(Src(3))}; },
                    "%0 = GetVectorRegister v1\n"
                    "%1 = BitCastF32U32 %0\n"
                    "%2 = FPAbs32 %1\n"
                    "%3 = FPNeg32 %2\n"
                    "-> %3\n"},
        OperandCase{"AbsThenNegOfAnInteger",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::U32>(Src(3))}; },
                    "%0 = GetVectorRegister v1\n"
                    "%1 = BitwiseAnd32 %0, #0x7fffffff\n"
                    "%2 = BitwiseXor32 %1, #0x80000000\n"
                    "-> %2\n"},
        OperandCase{"ExecLowWord",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::U32>(Src(9))}; },
                    "%0 = GetExec\n"
                    "%1 = Ballot %0\n"
                    "%2 = UnpackUint2x32 %1\n"
                    "%3 = CompositeExtractU32x2 %2, #0\n"
                    "-> %3\n"},
        OperandCase{"M0AsFloat",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::F32>(Src(13))}; },
                    "%0 = GetM0\n"
                    "%1 = BitCastF32U32 %0\n"
                    "-> %1\n"},
        OperandCase{"SccAsInteger",
                    [](Translator& t) { return IR::Value{t.GetSrc<IR::U32>(Src(16))}; },
                    "%0 = GetScc\n"
                    "%1 = SelectU32 %0, #1, #0\n"
                    "-> %1\n"},
        // 64-bit operands: register pairs, low word first, and constants.
        OperandCase{"ScalarPairAsDouble",
                    [](Translator& t) { return IR::Value{t.GetSrc64<IR::F64>(Src(4))}; },
                    "%0 = GetScalarRegister s2\n"
                    "%1 = GetScalarRegister s3\n"
                    "%2 = CompositeConstructU32x2 %0, %1\n"
                    "%3 = PackDouble2x32 %2\n"
                    "-> %3\n"},
        OperandCase{"DoubleConstant",
                    [](Translator& t) { return IR::Value{t.GetSrc64<IR::F64>(Src(5))}; },
                    "-> #1d\n"},
        OperandCase{"DoubleConstantBits",
                    [](Translator& t) { return IR::Value{t.GetSrc64<IR::U64>(Src(5))}; },
                    "-> #0x3ff0000000000000u64\n"},
        OperandCase{"NegativeIntegerSignExtended",
                    [](Translator& t) { return IR::Value{t.GetSrc64<IR::U64>(Src(6))}; },
                    "-> #0xfffffffffffffffeu64\n"},
        OperandCase{"DoubleLiteralIsTheHighWord",
                    [](Translator& t) { return IR::Value{t.GetSrc64<IR::F64>(Src(7))}; },
                    "-> #1.5d\n"},
        OperandCase{"LiteralAsIntegerIsZeroExtended",
                    [](Translator& t) { return IR::Value{t.GetSrc64<IR::U64>(Src(7))}; },
                    "-> #0x3ff80000u64\n"},
        OperandCase{"ExecAndVccPairs",
                    [](Translator& t) {
                        // The exec mask is unpacked once and its two words go straight to VCC, low
                        // word first. There is no PackUint2x32 in between, unlike the scalar pair
                        // copy below.
                        t.SetDst64(Dst(12), t.GetSrc64<IR::U64>(Src(12)));
                        return IR::Value{};
                    },
                    "%0 = GetExec\n"
                    "%1 = Ballot %0\n"
                    "%2 = UnpackUint2x32 %1\n"
                    "%3 = CompositeExtractU32x2 %2, #0\n"
                    "%4 = CompositeExtractU32x2 %2, #1\n"
                    "SetVccLo %3\n"
                    "SetVccHi %4\n"
                    "-> <empty>\n"},
        OperandCase{"ScalarPairWritesItsHighRegisterFirst",
                    [](Translator& t) {
                        // Copies s6 and s7 to s4 and s5. Both sources are read before either
                        // write, and s5 is written ahead of s4, the opposite order to VCC.
                        t.SetDst64(Dst(11), t.GetSrc64<IR::U64>(Src(11)));
                        return IR::Value{};
                    },
                    "%0 = GetScalarRegister s6\n"
                    "%1 = GetScalarRegister s7\n"
                    "%2 = CompositeConstructU32x2 %0, %1\n"
                    "%3 = PackUint2x32 %2\n"
                    "%4 = UnpackUint2x32 %3\n"
                    "%5 = CompositeExtractU32x2 %4, #0\n"
                    "%6 = CompositeExtractU32x2 %4, #1\n"
                    "SetScalarRegister s5, %6\n"
                    "SetScalarRegister s4, %5\n"
                    "-> <empty>\n"},
        OperandCase{"ExecWrittenFromAMask",
                    [](Translator& t) {
                        // Exec takes a per-lane condition, not two words, so the 64-bit mask from
                        // s2 and s3 has to pass through InverseBallot before SetExec.
                        InstOperand exec;
                        exec.field = OperandField::ExecLo;
                        t.SetDst64(exec, t.GetSrc64<IR::U64>(Src(4)));
                        return IR::Value{};
                    },
                    "%0 = GetScalarRegister s2\n"
                    "%1 = GetScalarRegister s3\n"
                    "%2 = CompositeConstructU32x2 %0, %1\n"
                    "%3 = PackUint2x32 %2\n"
                    "%4 = InverseBallot %3\n"
                    "SetExec %4\n"
                    "-> <empty>\n"},
        // Output modifiers: the multiplier, then clamp.
        OperandCase{"ClampAndMultiplier",
                    [](Translator& t) {
                        // This destination carries both a multiplier of 2 and clamp. The order
                        // matters: 0.75 becomes 1.5 and then saturates to 1.0, whereas clamping
                        // first would leave 1.5 in the register.
                        t.SetDst(Dst(8), t.GetSrc<IR::F32>(Src(8)));
                        return IR::Value{};
                    },
                    "%0 = GetVectorRegister v1\n"
                    "%1 = BitCastF32U32 %0\n"
                    "%2 = FPMul32 %1, #2f\n"
                    "%3 = FPSaturate32 %2\n"
                    "%4 = BitCastU32F32 %3\n"
                    "SetVectorRegister v0, %4\n"
                    "-> <empty>\n"},
        OperandCase{"IntegersPassTheOutputModifiers",
                    [](Translator& t) {
                        // Same destination as the case above, so the multiplier and clamp are set,
                        // yet an integer 7 is stored as it is.
                        t.SetDst(Dst(8), IR::IREmitter::Imm32(7u));
                        return IR::Value{};
                    },
                    "SetVectorRegister v0, #7\n"
                    "-> <empty>\n"},
        // 16-bit halves.
        OperandCase{"HighHalfZeroExtended",
                    [](Translator& t) {
                        // op_sel picks component 1, the high half. The unpack yields float-typed
                        // components, hence the cast back to an integer before the low 16 bits are
                        // extracted. With v1 = 0x80010002 the result is 0x00008001.
                        InstOperand op = Vgpr(1);
                        op.op_sel = true;
                        return IR::Value{t.GetSrc16<IR::U32, false>(op)};
                    },
                    "%0 = GetVectorRegister v1\n"
                    "%1 = UnpackUint2x16 %0\n"
                    "%2 = CompositeExtractF32x2 %1, #1\n"
                    "%3 = BitCastU32F32 %2\n"
                    "%4 = BitFieldUExtract %3, #0, #16\n"
                    "-> %4\n"},
        OperandCase{"LowHalfSignExtendedThenNegated",
                    [](Translator& t) {
                        // The template flag selects sign extension. Negation then flips bit 31 of
                        // the widened integer and is not a two's complement negate: a low half of
                        // 5 becomes 0x80000005.
                        InstOperand op = Vgpr(1);
                        op.input_modifier.neg = true;
                        return IR::Value{t.GetSrc16<IR::U32, true>(op)};
                    },
                    "%0 = GetVectorRegister v1\n"
                    "%1 = UnpackUint2x16 %0\n"
                    "%2 = CompositeExtractF32x2 %1, #0\n"
                    "%3 = BitCastU32F32 %2\n"
                    "%4 = BitFieldSExtract %3, #0, #16\n"
                    "%5 = BitwiseXor32 %4, #0x80000000\n"
                    "-> %5\n"},
        OperandCase{"HalfFloatWidened",
                    [](Translator& t) {
                        // A float read converts the half to 32 bits while unpacking, so no
                        // bit-field extract is needed, and the absolute value is applied to the
                        // widened float.
                        InstOperand op = Vgpr(1);
                        op.op_sel = true;
                        op.input_modifier.abs = true;
                        return IR::Value{t.GetSrc16<IR::F32, false>(op)};
                    },
                    "%0 = GetVectorRegister v1\n"
                    "%1 = UnpackHalf2x16 %0\n"
                    "%2 = CompositeExtractF32x2 %1, #1\n"
                    "%3 = FPAbs32 %2\n"
                    "-> %3\n"},
        OperandCase{"SixteenBitConstantIsTheWholeWord",
                    [](Translator& t) { return IR::Value{t.GetSrc16<IR::U32, false>(Src(1))}; },
                    "-> #0x3f800000\n"},
        OperandCase{"SixteenBitWriteKeepsTheOtherHalf",
                    [](Translator& t) {
                        // On a destination, op_sel moves the insert to bit 16. With v0 =
                        // 0x11112222 and v5 = 0xAAAABBBB, v0 becomes 0xBBBB2222. The old v0 has to
                        // be read because registers are written as whole words.
                        InstOperand op = Vgpr(0);
                        op.op_sel = true;
                        t.SetDst16<false>(op, t.GetSrc<IR::U32>(Vgpr(5)));
                        return IR::Value{};
                    },
                    "%0 = GetVectorRegister v5\n"
                    "%1 = GetVectorRegister v0\n"
                    "%2 = BitFieldInsert32 %1, %0, #16, #16\n"
                    "SetVectorRegister v0, %2\n"
                    "-> <empty>\n"},
        OperandCase{"SixteenBitSignedClamp",
                    [](Translator& t) {
                        // Signed clamp limits the value to -32768..32767 before the insert, so
                        // 40000 is stored as 32767 and does not wrap to a negative half.
                        InstOperand op = Vgpr(0);
                        op.output_modifier.clamp = true;
                        t.SetDst16<true>(op, t.GetSrc<IR::U32>(Vgpr(5)));
                        return IR::Value{};
                    },
                    "%0 = GetVectorRegister v5\n"
                    "%1 = SClamp32 %0, #0xffff8000, #0x7fff\n"
                    "%2 = GetVectorRegister v0\n"
                    "%3 = BitFieldInsert32 %2, %1, #0, #16\n"
                    "SetVectorRegister v0, %3\n"
                    "-> <empty>\n"},
        OperandCase{"SixteenBitUnsignedClamp",
                    [](Translator& t) {
                        // An unsigned value cannot fall below zero, so one minimum against 0xffff
                        // is enough: 0x12345 is stored as 0xffff and not as 0x2345.
                        InstOperand op = Vgpr(0);
                        op.output_modifier.clamp = true;
                        t.SetDst16<false>(op, t.GetSrc<IR::U32>(Vgpr(5)));
                        return IR::Value{};
                    },
                    "%0 = GetVectorRegister v5\n"
                    "%1 = UMin32 %0, #0xffff\n"
                    "%2 = GetVectorRegister v0\n"
                    "%3 = BitFieldInsert32 %2, %1, #0, #16\n"
                    "SetVectorRegister v0, %3\n"
                    "-> <empty>\n"},
        OperandCase{"SixteenBitFloatWrite",
                    [](Translator& t) {
                        // The float is narrowed to half precision first, then its bits are widened
                        // to 32 so they can be inserted: 1.0 becomes 0x3C00 in the high half of
                        // v0.
                        InstOperand op = Vgpr(0);
                        op.op_sel = true;
                        t.SetDst16<false>(op, t.GetSrc<IR::F32>(Vgpr(5)));
                        return IR::Value{};
                    },
                    "%0 = GetVectorRegister v5\n"
                    "%1 = BitCastF32U32 %0\n"
                    "%2 = ConvertF16F32 %1\n"
                    "%3 = BitCastU16F16 %2\n"
                    "%4 = ConvertU32U16 %3\n"
                    "%5 = GetVectorRegister v0\n"
                    "%6 = BitFieldInsert32 %5, %4, #16, #16\n"
                    "SetVectorRegister v0, %6\n"
                    "-> <empty>\n"},
        // Packed pairs and mixed precision.
        OperandCase{"PackedHalvesBySelects",
                    [](Translator& t) {
                        // op_sel chooses the source half for lo and op_sel_hi the one for hi, so
                        // setting just the first swaps them: lo is component 1 and hi is component
                        // 0. neg_hi negates hi alone. The add merely combines both into the single
                        // value a case can return.
                        InstOperand op = Vgpr(1);
                        op.op_sel = true;
                        op.input_modifier.neg_hi = true;
                        const auto [lo, hi] = t.GetSrcPk<IR::F32, false>(op);
                        return IR::Value{t.ir.FPAdd(lo, hi)};
                    },
                    "%0 = GetVectorRegister v1\n"
                    "%1 = UnpackHalf2x16 %0\n"
                    "%2 = CompositeExtractF32x2 %1, #1\n"
                    "%3 = CompositeExtractF32x2 %1, #0\n"
                    "%4 = FPNeg32 %3\n"
                    "%5 = FPAdd32 %2, %4\n"
                    "-> %5\n"},
        OperandCase{"PackedConstantFillsTheUnselectedHalves",
                    [](Translator& t) {
                        // Works on a copy, since the decoded operands are shared by the whole run.
                        // With op_sel_hi set, the expected add receives 1 as lo and 0 as hi.
                        InstOperand op = Src(19);
                        op.op_sel_hi = true;
                        const auto [lo, hi] = t.GetSrcPk<IR::U32, false>(op);
                        return IR::Value{t.ir.IAdd(lo, hi)};
                    },
                    "%0 = IAdd32 #1, #0\n"
                    "-> %0\n"},
        OperandCase{"PackedWriteWithClamp",
                    [](Translator& t) {
                        InstOperand op = Vgpr(0);
                        op.output_modifier.clamp = true;
                        // Elements of a braced list are evaluated left to right, so v5 is read
                        // before v6, as the expected text requires; plain function arguments would
                        // not guarantee that. Each half is saturated before both are packed.
                        t.SetDstPk<IR::F32, false>(
                            op, {t.GetSrc<IR::F32>(Vgpr(5)), t.GetSrc<IR::F32>(Vgpr(6))});
                        return IR::Value{};
                    },
                    "%0 = GetVectorRegister v5\n"
                    "%1 = BitCastF32U32 %0\n"
                    "%2 = GetVectorRegister v6\n"
                    "%3 = BitCastF32U32 %2\n"
                    "%4 = FPSaturate32 %1\n"
                    "%5 = FPSaturate32 %3\n"
                    "%6 = CompositeConstructF32x2 %4, %5\n"
                    "%7 = PackHalf2x16 %6\n"
                    "SetVectorRegister v0, %7\n"
                    "-> <empty>\n"},
        OperandCase{"PackedIntegerWrite",
                    [](Translator& t) {
                        // The signed flag has no visible effect without clamp: the words are
                        // packed by PackUint2x16 as they are. The casts are there because the pack
                        // takes a pair of float-typed components.
                        t.SetDstPk<IR::U32, true>(
                            Vgpr(0), {t.GetSrc<IR::U32>(Vgpr(5)), t.GetSrc<IR::U32>(Vgpr(6))});
                        return IR::Value{};
                    },
                    "%0 = GetVectorRegister v5\n"
                    "%1 = GetVectorRegister v6\n"
                    "%2 = BitCastF32U32 %0\n"
                    "%3 = BitCastF32U32 %1\n"
                    "%4 = CompositeConstructF32x2 %2, %3\n"
                    "%5 = PackUint2x16 %4\n"
                    "SetVectorRegister v0, %5\n"
                    "-> <empty>\n"},
        OperandCase{"MixedPrecisionHalfWithAbsolute",
                    [](Translator& t) {
                        // In a mixed-precision read, op_sel_hi selects a half instead of the full
                        // word, op_sel says which half, and neg_hi means absolute value, not
                        // negation as in packed reads. The case after this one leaves them unset
                        // and gets the whole register.
                        InstOperand op = Vgpr(1);
                        op.op_sel = true;
                        op.op_sel_hi = true;
                        op.input_modifier.neg_hi = true;
                        return IR::Value{t.GetSrcMix(op)};
                    },
                    "%0 = GetVectorRegister v1\n"
                    "%1 = UnpackHalf2x16 %0\n"
                    "%2 = CompositeExtractF32x2 %1, #1\n"
                    "%3 = FPAbs32 %2\n"
                    "-> %3\n"},
        OperandCase{"MixedPrecisionFullWord",
                    [](Translator& t) { return IR::Value{t.GetSrcMix(Vgpr(1))}; },
                    "%0 = GetVectorRegister v1\n"
                    "%1 = BitCastF32U32 %0\n"
                    "-> %1\n"}),
    [](const ::testing::TestParamInfo<OperandCase>& info) { return info.param.name; });

struct RefusedCase {
    const char* name;
    std::function<void(Translator&)> call;
    const char* message;
};

// Operands guest code can hold but the translator does not take fail the
// shader, never the process.
TEST(OperandAccess, RefusedOperandsFailTheShader) {
    // Many of these operands are accepted in another role, so the refusal depends on how they are
    // used: scc and m0 can be read by GetSrc above, and exec can be a 64-bit destination. For the
    // register pairs it is the second register of the pair that overflows: v255 and s103 exist,
    // but the one after each does not.
    const RefusedCase cases[] = {
        {"vector pair past v255",
         [](Translator& t) { t.GetSrc64<IR::F64>(Src(14)); }, "Overflow on register arithmetic"},
        {"scalar pair past s103",
         [](Translator& t) { t.GetSrc64<IR::U64>(Src(15)); }, "Overflow on register arithmetic"},
        {"scc as a float",
         [](Translator& t) { t.GetSrc<IR::F32>(Src(16)); },
         "Unexpected operand: scc read as a float"},
        {"vccz", [](Translator& t) { t.GetSrc<IR::U32>(Src(17)); }, "Unexpected operand: vccz"},
        {"exec as a 32-bit destination",
         [](Translator& t) {
             InstOperand exec;
             exec.field = OperandField::ExecLo;
             t.SetDst(exec, IR::IREmitter::Imm32(0u));
         },
         "Unknown field exec_lo"},
        {"m0 as a 16-bit destination",
         [](Translator& t) {
             InstOperand m0;
             m0.field = OperandField::M0;
             t.SetDst16<false>(m0, IR::IREmitter::Imm32(0u));
         },
         "Unexpected operand: m0"},
        {"1/(2pi) as a double",
         [](Translator& t) {
             // The same operand reads fine as a 32-bit float; the double read has no value for it
             // and names it by its code.
             t.GetSrc64<IR::F64>(Constant(OperandField::ConstFloatInvTwoPi, 248));
         },
         "Unexpected operand: operand code 248"},
        {"sdwa in a 32-bit read",
         [](Translator& t) { t.GetSrc<IR::U32>(Constant(OperandField::Sdwa, 249)); },
         "unhandled SDWA"},
        {"m0 in a mixed-precision read",
         [](Translator& t) { t.GetSrcMix(Src(13)); }, "Unexpected operand: m0"},
    };
    for (const RefusedCase& c : cases) {
        // A call may emit instructions before it throws, so the block is not reused for the next
        // case.
        Harness h;
        try {
            c.call(h.translator);
            // Reached when the call returns normally. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const Gcn::UndecodableShader& error) {
            // Wrapping the message in a std::string compares text; two plain char pointers would
            // be compared by address.
            EXPECT_EQ(std::string{error.what()}, c.message) << c.name;
        }
    }
}

// A 16-bit read of the DPP marker does not throw, unlike the SDWA marker in a 32-bit read: it logs
// a message, emits nothing and yields zero.
TEST(OperandAccess, SixteenBitReadOfAnExtensionWordReadsZero) {
    Harness h;
    IR::Value result;
    // Capture covers just the read. The result is declared outside the lambda so that it can be
    // checked afterwards.
    const std::string log = QmTest::CapturedLog([&] {
        result = IR::Value{h.translator.GetSrc16<IR::U32, false>(Constant(OperandField::Dpp, 250))};
    });
    EXPECT_EQ(QmTest::IrText(*h.block, result), "-> #0\n");
    // Searches for the text within the log and prints the whole log on failure.
    EXPECT_NE(log.find("unhandled DPP"), std::string::npos) << log;
}

// The last valid registers are v255, s103 and Param31. Reaching them by addition works, and one
// step further must throw instead of producing a value outside the file.
TEST(RegisterArithmetic, StaysInsideEachRegisterFile) {
    EXPECT_EQ(IR::VectorReg{254} + 1, IR::VectorReg{255});
    EXPECT_EQ(IR::ScalarReg{102} + 1, IR::ScalarReg{103});
    EXPECT_EQ(IR::Attribute::Param0 + 31, IR::Attribute::Param31);
    const std::function<void()> overflows[] = {
        [] { (void)(IR::VectorReg{255} + 1); },
        [] { (void)(IR::ScalarReg{103} + 1); },
        [] { (void)(IR::Attribute::Param31 + 1); },
    };
    // Called directly, the arithmetic error is caught as UntranslatableShader, while the refused
    // operand pairs above are caught as UndecodableShader with the same message.
    for (const auto& overflow : overflows) {
        try {
            overflow();
            ADD_FAILURE() << "no overflow";
        } catch (const Gcn::UntranslatableShader& error) {
            EXPECT_STREQ(error.what(), "Overflow on register arithmetic");
        }
    }
    // Negative offsets are accepted by the operator, and going below register 0 has its own
    // message, so the two directions can be told apart.
    try {
        (void)(IR::ScalarReg{0} + -1);
        ADD_FAILURE() << "no underflow";
    } catch (const Gcn::UntranslatableShader& error) {
        EXPECT_STREQ(error.what(), "Underflow on register arithmetic");
    }
}

} // namespace
