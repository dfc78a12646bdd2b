// Misuse of the emitter stops the process with exit code 23 and a log line
// that says what was wrong.

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/emitter_harness.h"
#include "video_core/amdgpu/pixel_format.h"

namespace {

using namespace Shader::IR;
using AmdGpu::NumberFormat;
using QmTest::DeathCase;
using H = QmTest::EmitterHarness;

// The invalid-type line: the type, then the emitting method's signature
// (its exact text is the compiler's), then a line number.
std::string InvalidType(const char* type, const char* method) {
    // Builds a regular expression that is searched for in the child's error output, so the opening
    // parenthesis is escaped and the free parts use [^\n]*, which cannot run on into another log
    // line. The fixed text around both arguments makes them match whole: the comma after the type
    // keeps "U32" from matching a report about U32x4, and "IREmitter::" plus the parenthesis do
    // the same for the method name. The method is the one that reports, which can differ from the
    // one called: ConvertFToI(32, false, F64) is expected to report ConvertFToU.
    return std::string("Unreachable code!\nInvalid type = ") + type +
           ", functionName = [^\n]*IREmitter::" + method + "\\([^\n]*\\), line = [0-9]+";
}

// Lives at namespace scope so that the capture-free lambdas below can name it; they run long after
// MisuseCases has returned. Its contents play no part in the expected messages, because each case
// that passes it is refused for another argument.
const BufferInstInfo kInfo{};

// Each entry is a case name, a call that must not return, and a pattern for the log. The lambdas
// only store the misuse, so building the list runs no emitter code. A new case should be wrong in
// one respect only, otherwise a different check may fire first and the pattern will not match.
std::vector<DeathCase> MisuseCases() {
    // Mismatch patterns list the types in argument order: FPAdd(F32, F64) gives "F32 and F64",
    // while FPOrdered(F64, F32) gives "F64 and F32". Select leaves its U1 condition out and
    // reports just the two values being chosen between.
    return {
        // Operands that must share a type.
        {"MismatchTwo", [](H& h) { h.ir.FPAdd(h.f32(), h.f64()); },
         "Unreachable code!\nMismatching types F32 and F64"},
        {"MismatchThree", [](H& h) { h.ir.FPFma(h.f32(0), h.f32(1), h.f64()); },
         "Unreachable code!\nMismatching types F32, F32, and F64"},
        {"MismatchFour",
         [](H& h) { h.ir.CompositeConstruct(h.u32(0), h.u32(1), h.u32(2), h.f32()); },
         "Unreachable code!\nMismatching types U32, U32, U32, and F32"},
        {"MismatchIntegers", [](H& h) { h.ir.IAdd(h.u32(), h.u64()); },
         "Unreachable code!\nMismatching types U32 and U64"},
        {"MismatchBeforeDispatch", [](H& h) { h.ir.FPOrdered(h.f64(), h.f32()); },
         "Unreachable code!\nMismatching types F64 and F32"},
        {"MismatchSelect", [](H& h) { h.ir.Select(h.u1(), h.u32(), h.f32()); },
         "Unreachable code!\nMismatching types U32 and F32"},
        {"MismatchShuffle",
         [](H& h) { h.ir.CompositeShuffle(h.Src(Type::U32x2), h.Src(Type::F32x2), 0, 1); },
         "Unreachable code!\nMismatching types U32x2 and F32x2"},

        // Operand types the method has no opcode for.
        {"InvalidTypeBufferAtomic",
         [](H& h) {
             // Only the F32 value is at fault here; the opcode is picked by the type of that
             // operand, and the report names it.
             h.ir.BufferAtomicIAdd(h.Src(Type::Opaque), h.Src(Type::U32x3), h.f32(), kInfo);
         },
         InvalidType("F32", "BufferAtomicIAdd")},
        // A typed parameter refuses the value before the method runs.
        {"SharedAtomicF32", [](H& h) { h.ir.SharedAtomicIAdd(h.u32(), U32U64{h.f32()}, false); },
         "Assertion Failed!\nIncompatible types U32\\|U64 and F32"},
        {"InvalidTypeSubtractF64", [](H& h) { h.ir.FPSub(h.f64(0), h.f64(1)); },
         InvalidType("F64", "FPSub")},
        {"InvalidTypeMinTriF64", [](H& h) { h.ir.FPMinTri(h.f64(0), h.f64(1), h.f64(2)); },
         InvalidType("F64", "FPMinTri")},
        {"InvalidTypeMedTriF64", [](H& h) { h.ir.FPMedTri(h.f64(0), h.f64(1), h.f64(2)); },
         InvalidType("F64", "FPMedTri")},
        {"InvalidTypeBufferISub",
         [](H& h) {
             // Same arguments as the BufferAtomicIAdd case, but the pattern demands this method's
             // own name, so a report made under the sibling's name would fail the test.
             h.ir.BufferAtomicISub(h.Src(Type::Opaque), h.Src(Type::U32x3), h.f32(), kInfo);
         },
         InvalidType("F32", "BufferAtomicISub")},
        {"InvalidTypeConstruct", [](H& h) { h.ir.CompositeConstruct(h.u16(0), h.u16(1)); },
         InvalidType("U16", "CompositeConstruct")},
        {"InvalidTypeExtractScalar", [](H& h) { h.ir.CompositeExtract(h.u32(), 9); },
         InvalidType("U32", "CompositeExtract")},
        {"InvalidTypeShuffleWidth",
         [](H& h) { h.ir.CompositeShuffle(h.Src(Type::U32x4), h.Src(Type::U32x4), 0, 1, 2); },
         InvalidType("U32x4", "CompositeShuffle")},
        {"InvalidTypeConvertFToU", [](H& h) { h.ir.ConvertFToI(32, false, h.f64()); },
         InvalidType("F64", "ConvertFToU")},
        {"SelectInvalidType", [](H& h) { h.ir.Select(h.u1(), h.u16(0), h.u16(1)); },
         "Unreachable code!\nInvalid type U16"},

        // Register numbers.
        {"ScalarRegister104", [](H& h) { h.ir.GetScalarReg(ScalarReg{104}); }, "Assertion Failed!"},
        {"UserData104", [](H& h) { h.ir.GetUserData(ScalarReg{104}); }, "Assertion Failed!"},
        {"SetScalarRegister104", [](H& h) { h.ir.SetScalarReg(ScalarReg{104}, h.u32()); },
         "Assertion Failed!"},
        {"VectorRegister256", [](H& h) { h.ir.GetVectorReg<F32>(VectorReg{256}); },
         "Assertion Failed!"},
        {"SetVectorRegister256", [](H& h) { h.ir.SetVectorReg(VectorReg{256}, h.f32()); },
         "Assertion Failed!"},

        // Sizes and counts.
        {"FiveDwords",
         [](H& h) { h.ir.LoadBufferU32(5, h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo); },
         "Unreachable code!\nInvalid number of dwords 5"},
        {"ZeroDwords",
         [](H& h) {
             // The count is the first argument and is what gets refused, although the value itself
             // is a plain F32. Zero is reported in the same words as a count that is too large,
             // such as the 5 above.
             h.ir.StoreBufferF32(0, h.Src(Type::Opaque), h.Src(Type::U32x3), h.f32(), kInfo);
         },
         "Unreachable code!\nInvalid number of dwords 0"},
        {"SharedBitSize", [](H& h) { h.ir.LoadShared(8, false, h.u32(), false); },
         "Unreachable code!\nInvalid bit size 8"},
        {"SharedWriteBitSize", [](H& h) { h.ir.WriteShared(128, h.u32(), h.u32(), false); },
         "Unreachable code!\nInvalid bit size 128"},
        {"ConstructOne",
         [](H& h) {
             // An array carries its length as data, so a count outside 2-4 still compiles and has
             // to be caught during the call.
             const std::array<Value, 1> one = {h.u32()};
             h.ir.CompositeConstruct(one);
         },
         "Unreachable code!\nComposite construct with 1 elements, only 2-4 are supported"},
        {"ConstructFive",
         [](H& h) {
             // All five elements are U32, so no type mismatch can be reported and the count is the
             // only thing left to refuse.
             const std::array<Value, 5> five = {h.u32(0), h.u32(1), h.u32(2), h.u32(3), h.u32(4)};
             h.ir.CompositeConstruct(five);
         },
         "Unreachable code!\nComposite construct with 5 elements, only 2-4 are supported"},
        {"ExtractOutOfBounds", [](H& h) { h.ir.CompositeExtract(h.Src(Type::U32x3), 3); },
         "Unreachable code!\nOut of bounds element 3"},
        {"InsertOutOfBounds", [](H& h) { h.ir.CompositeInsert(h.Src(Type::F32x2), h.f32(), 2); },
         "Unreachable code!\nOut of bounds element 2"},
        {"ShuffleTwoOutOfBounds",
         [](H& h) { h.ir.CompositeShuffle(h.Src(Type::U32x2, 0), h.Src(Type::U32x2, 1), 4, 0); },
         "Unreachable code!\nOne or more out of bounds elements 4, 0"},
        {"ShuffleFourOutOfBounds",
         [](H& h) {
             // Indices run across both vectors laid end to end: two F32x4 give 0 to 7, so 8 is the
             // first one out of range. In the two-wide case above the limit is 2 + 2 = 4. The
             // message repeats all the indices, including the good ones.
             h.ir.CompositeShuffle(h.Src(Type::F32x4, 0), h.Src(Type::F32x4, 1), 0, 1, 2, 8);
         },
         "Unreachable code!\nOne or more out of bounds elements 0, 1, 2, 8"},
        {"DebugPrintFive",
         [](H& h) {
             // One argument more than the limit of 4 that the message states.
             h.ir.DebugPrint("x", {h.u32(0), h.u32(1), h.u32(2), h.u32(3), h.u32(4)});
         },
         "Assertion Failed!\nDebugPrint only supports up to 4 format args"},
        {"ConditionOutOfRange", [](H& h) { h.ir.Condition(static_cast<Shader::IR::Condition>(8)); },
         "Unreachable code!"},

        // Conversions outside their tables.
        {"ConvertFToS64", [](H& h) { h.ir.ConvertFToS(64, h.f32()); },
         "Unreachable code!\nInvalid destination bitsize 64"},
        {"ConvertUToF64From16", [](H& h) { h.ir.ConvertUToF(64, 16, h.u16()); },
         "Unreachable code!\nInvalid bit size combination dst=64 src=16"},
        {"ConvertSToF32From16", [](H& h) { h.ir.ConvertSToF(32, 16, h.u16()); },
         "Unreachable code!\nInvalid bit size combination dst=32 src=16"},
        {"UConvertSameSize", [](H& h) { h.ir.UConvert(32, h.u32()); },
         "Unreachable code!\nConversion from U32 to 32 bits"},
        {"UConvert16From16", [](H& h) { h.ir.UConvert(16, h.u16()); },
         "Unreachable code!\nConversion from U16 to 16 bits"},
        {"SConvertFromU32", [](H& h) { h.ir.SConvert(32, h.u32()); },
         "Unreachable code!\nSigned Conversion from U32 to 32 bits"},
        {"FPConvertSameSize", [](H& h) { h.ir.FPConvert(32, h.f32()); },
         "Unreachable code!\nConversion from F32 to 32 bits"},

        // Packing formats outside their rows, pack and unpack alike.
        {"Pack4x8Float", [](H& h) { h.ir.Pack4x8(NumberFormat::Float, h.Src(Type::F32x4)); },
         "Unreachable code!\nUnsupported 4x8 number format: Float"},
        {"Pack10_11_11Unorm",
         [](H& h) { h.ir.Pack10_11_11(NumberFormat::Unorm, h.Src(Type::F32x3)); },
         "Unreachable code!\nUnsupported 10_11_11 number format: Unorm"},
        {"Unpack2x16Srgb", [](H& h) { h.ir.Unpack2x16(NumberFormat::Srgb, h.u32()); },
         "Unreachable code!\nUnsupported 2x16 number format: Srgb"},
        {"Unpack2_10_10_10Uscaled",
         [](H& h) { h.ir.Unpack2_10_10_10(NumberFormat::Uscaled, h.u32()); },
         "Unreachable code!\nUnsupported 2_10_10_10 number format: Uscaled"},

        {"PackFormatWithoutName",
         [](H& h) { h.ir.Pack2x16(static_cast<NumberFormat>(8), h.Src(Type::F32x2)); },
         "Unreachable code!"},

        // Typed values of the wrong type.
        {"IncompatibleF64",
         [](H& h) {
             // Adding two F32 values is legal and must succeed; F32F64 accepts either width, so
             // the actual type is known only at run time.
             const F32F64 sum = h.ir.FPAdd(h.f32(0), h.f32(1));
             // The constructor is the step under test: it compares the wanted type with the one
             // held and stops. The message gives the wanted type first, then the actual one, hence
             // "F64 and F32". The variable is never read, so the attribute silences the warning.
             [[maybe_unused]] const F64 wide{sum};
         },
         "Assertion Failed!\nIncompatible types F64 and F32"},
        {"IncompatibleU8", [](H& h) { [[maybe_unused]] const U8 narrow{Value{h.u32()}}; },
         "Assertion Failed!\nIncompatible types U8 and U32"},
        {"IncompatibleF16",
         [](H& h) { [[maybe_unused]] const F16 half{Value{h.ir.FPConvert(32, h.f64())}}; },
         "Assertion Failed!\nIncompatible types F16 and F32"},
    };
}

// Holds no set-up of its own, since the harness has to be created inside the statement that dies.
class EmitterMisuse : public ::testing::TestWithParam<DeathCase> {};

TEST_P(EmitterMisuse, StopsWithExitCode23) {
    const DeathCase& c = GetParam();
    // The statement runs in a child process, so the exit does not end the test run. Three things
    // must hold: the call does not return, the exit code is exactly 23, and the child's stderr
    // contains a match for the pattern. A crash by signal or another exit code fails the case even
    // if the text matches.
    EXPECT_EXIT(
        {
            H h;
            c.call(h);
        },
        ::testing::ExitedWithCode(23), c.pattern);
}

// The last argument generates the test name for each entry. GoogleTest requires these names to be
// unique and made of letters, digits and underscores, and refuses to run otherwise.
INSTANTIATE_TEST_SUITE_P(Emitter, EmitterMisuse, ::testing::ValuesIn(MisuseCases()),
                         QmTest::CaseName{});

// Checks the prefix that the table's mismatch patterns leave out: level, source file, line and
// function, here ISub given U64 and U32. The parameterised tests are registered as
// Emitter/EmitterMisuse, so this plain test forms a separate suite despite the shared name.
TEST(EmitterMisuse, TheLogLineNamesTheEmittingMethod) {
    // The mismatch report carries the method's own name as its function.
    EXPECT_EXIT(
        {
            H h;
            h.ir.ISub(h.u64(), h.u32());
        },
        ::testing::ExitedWithCode(23), "<Critical> ir_emitter.cpp:[0-9]+ ISub: Unreachable code!");
}

} // namespace
