/*
 * Pins down how IR values compare and hash, how typed values check the kind they are given, and
 * how types, attributes, patches, conditions and register tags are named. The tests share no
 * state. Broken preconditions end the process, so they are tested as exits with code 23.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/value.h"

namespace {

using namespace Shader::IR;

TEST(Value, EqualityFollowsKindAndBits) {
    // Floats compare by bits: the two zeros differ, and a NaN equals itself, unlike with the == of
    // C++.
    EXPECT_NE(Value(0.0f), Value(-0.0f));
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    EXPECT_EQ(Value(nan), Value(nan));
    EXPECT_NE(Value(u32{5}), Value(u64{5}));
    EXPECT_NE(Value(u32{5}).Hash(), Value(u64{5}).Hash());
    EXPECT_EQ(Value(true), Value(true));
    EXPECT_EQ(Value(), Value());
    EXPECT_EQ(Value().Hash(), Value().Hash());
    // Two arrays have two addresses, so equality here shows that strings compare by their text.
    char a[] = "fmt %u";
    char b[] = "fmt %u";
    EXPECT_EQ(Value(static_cast<const char*>(a)), Value(static_cast<const char*>(b)));
    EXPECT_EQ(Value(static_cast<Attribute>(35)), Value(static_cast<Attribute>(35)));
    EXPECT_TRUE(Value(ScalarReg{3}).IsImmediate());
    EXPECT_FALSE(Value().IsImmediate());
}

TEST(Value, HashRule) {
    // t = kind; h = t ^ ((t << 12) + (t >> 4) + k); hash = p ^ ((p << 12) + (p >> 4) + h + k).
    const u64 k = 0x9E3779B9;
    const u64 t = static_cast<u64>(Type::U32);
    const u64 h = t ^ ((t << 12) + (t >> 4) + k);
    const u64 p = 1234;
    EXPECT_EQ(Value(u32{1234}).Hash(), p ^ ((p << 12) + (p >> 4) + h + k));
    // An empty value goes through one round without the kind's part h, so its hash comes down to
    // k.
    EXPECT_EQ(Value().Hash(), 0 ^ ((0ull << 12) + (0ull >> 4) + k));
}

TEST(Value, TypedValuesCheckTheirSet) {
    const U32F32 from_u32{Value(u32{7})};
    EXPECT_EQ(from_u32.Type(), Type::U32);
    const U32 narrow{Value(u32{1})};
    const U32U64 wide = narrow;  // a narrower set passes unchecked
    EXPECT_EQ(wide.U32(), 1u);
    // The expected text is a regular expression, so the bar between the type names is escaped.
    EXPECT_EXIT(U32F32{Value(u64{1})}, ::testing::ExitedWithCode(23),
                "Assertion Failed!\nIncompatible types U32\\|F32 and U64");
}

TEST(Names, Types) {
    EXPECT_EQ(NameOf(Type::Void), "Void");
    // 4608 is 4096 + 512, two type bits, and their names are joined with a bar.
    EXPECT_EQ(NameOf(static_cast<Type>(4608)), "U32|F32");
    EXPECT_EQ(NameOf(static_cast<Type>(1u << 27)), "");
    EXPECT_EQ(NameOf(Type::StringLiteral), "StringLiteral");
}

TEST(Names, AttributesPatchesConditions) {
    EXPECT_EQ(NameOf(Attribute::RenderTarget7), "RenderTarget7");
    EXPECT_EQ(NameOf(Attribute::Position2), "Position2");
    // Param0 is 32, so 45 is 32 + 13.
    EXPECT_EQ(NameOf(static_cast<Attribute>(45)), "Param13");
    EXPECT_EQ(NameOf(Attribute::IsHelperInvocation), "IsHelperInvocation");
    EXPECT_EQ(NameOf(Attribute::FragCoord), "FragCoord");
    EXPECT_EQ(NameOf(static_cast<Attribute>(10)), "<reserved attribute 10>");
    EXPECT_EQ(NameOf(static_cast<Attribute>(101)), "<reserved attribute 101>");
    EXPECT_EQ(NameOf(Patch::TessellationLodInteriorV), "TessellationLodInteriorV");
    EXPECT_EQ(NameOf(static_cast<Patch>(9)), "Component3");
    EXPECT_EQ(NameOf(Condition::Execnz), "Execnz");
    // Unlike a reserved attribute, which gets a placeholder name, a condition out of range ends
    // the process.
    EXPECT_EXIT(NameOf(static_cast<Condition>(8)), ::testing::ExitedWithCode(23),
                "Unreachable code!");
    // The register number appears for virtual and scalar registers but not for VccLo, and the type
    // is added unless it is Void.
    EXPECT_EQ(NameOf(RegTag{RegType::VirtualReg, 2, Type::U32}), "REG2_U32");
    EXPECT_EQ(NameOf(RegTag{RegType::VccLo, 0, Type::Void}), "VCC_LO");
    EXPECT_EQ(NameOf(RegTag{RegType::ScalarReg, 103, Type::Void}), "SGPR103");
}

} // namespace
