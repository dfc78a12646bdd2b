// What the vector handlers emit where the instruction tables cannot see it:
// the IR of the paths a device profile chooses, class masks that no GCN
// encoding can carry as a constant, and the shortcuts for constant operands.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_translation.h"
#include "gcn_program.h"

namespace {
namespace vector_handlers_test {

using namespace Shader;

// Translates single instructions of one assembled program and searches the resulting IR text for
// opcodes that must or must not appear. The program is decoded once and shared, and the tests pick
// instructions by position, so its order in the assembled source must not change. Each Harness
// holds one device profile, and comparing two of them shows which path the profile chose.
const std::vector<Gcn::GcnInst>& VectorInsts() {
    static const std::vector<Gcn::GcnInst> insts =
        QmTest::DecodeProgram(QmTest::ProgramWords("vector_alu"));
    return insts;
}

// Switches both capabilities together, so an extended and a plain harness differ in half floats
// and in the GCN shader extension.
Profile DeviceProfile(bool extended) {
    Profile profile;
    profile.support_float16 = extended ? 1 : 0;
    profile.support_gcn_shader = extended ? 1 : 0;
    return profile;
}

struct Harness : QmTest::BlockTranslation {
    explicit Harness(bool extended = false) : BlockTranslation{DeviceProfile(extended)} {}

    std::string Translate(const Gcn::GcnInst& inst) {
        // The overloads here hide the one of the base class, so the call has to name the base to
        // reach the version that takes a span.
        return BlockTranslation::Translate(std::span{&inst, 1});
    }
    std::string Translate(size_t position) {
        return Translate(VectorInsts().at(position));
    }
};

bool Has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

TEST(VectorHandlers, NopEmitsNothing) {
    Harness h;
    EXPECT_EQ(h.Translate(0), "");
    EXPECT_FALSE(h.info.translation_failed);
}

// A class mask as a literal, which only a hand-made operand can carry.
Gcn::GcnInst ClassWithMask(u32 mask) {
    // Works on a copy, because the decoded list is shared by all tests.
    Gcn::GcnInst inst = VectorInsts().at(1);
    inst.src[1].field = Gcn::OperandField::LiteralConst;
    inst.src[1].code = mask;
    return inst;
}

TEST(VectorHandlers, ClassMasksChooseTheirTestInOrder) {
    struct Case {
        u32 mask;
        const char* test;
    };
    // 0x3 covers bits 0 and 1, the NaNs, and 0x204 covers bits 2 and 9, the infinities. 0x3C
    // covers bits 2 to 5, for which a single comparison with negative zero is expected. 0x3FF
    // would match more than one of these tests, so it pins down their order.
    for (const Case& c : {Case{0x3, "FPIsNan32"}, Case{0x204, "FPIsInf32"},
                          Case{0x3C, "FPOrdLessThanEqual32 %1, #-0f"},
                          // Every class: the NaN bits are looked at first.
                          Case{0x3FF, "FPIsNan32"}}) {
        Harness h;
        const std::string text = h.Translate(ClassWithMask(c.mask));
        EXPECT_TRUE(Has(text, c.test)) << std::hex << c.mask << "\n" << text;
        // A plain class compare must leave the execution mask alone.
        EXPECT_FALSE(Has(text, "SetExec")) << text;
    }
}

TEST(VectorHandlers, AClassMaskInARegisterIsTheClassTest) {
    Harness h;
    EXPECT_TRUE(Has(h.Translate(2), "FPCmpClass32"));
}

TEST(VectorHandlers, HalfConversionFollowsTheDevice) {
    Harness native{true};
    const std::string with = native.Translate(3);
    EXPECT_TRUE(Has(with, "ConvertF16F32")) << with;
    // The absence is checked too, so emitting both conversions would fail.
    EXPECT_FALSE(Has(with, "PackHalf2x16")) << with;
    Harness packed;
    const std::string without = packed.Translate(3);
    EXPECT_TRUE(Has(without, "PackHalf2x16")) << without;
    EXPECT_FALSE(Has(without, "ConvertF16F32")) << without;
}

TEST(VectorHandlers, CubeFaceFollowsTheDevice) {
    Harness extension{true};
    EXPECT_TRUE(Has(extension.Translate(4), "CubeFaceIndex"));
    Harness plain;
    const std::string text = plain.Translate(4);
    EXPECT_FALSE(Has(text, "CubeFaceIndex")) << text;
    EXPECT_TRUE(Has(text, "SelectF32")) << text;
}

TEST(VectorHandlers, SadOfAConstantZeroTakesNoComparison) {
    Harness h;
    const std::string text = h.Translate(5);
    // A sum of absolute differences needs a maximum and a minimum in general, but |a - 0| is just
    // a, so only the addition remains.
    EXPECT_FALSE(Has(text, "UMax32")) << text;
    EXPECT_FALSE(Has(text, "UMin32")) << text;
    EXPECT_TRUE(Has(text, "IAdd32")) << text;
}

TEST(VectorHandlers, BitFieldConstantsAreMaskedWithoutCode) {
    Harness h;
    const std::string text = h.Translate(6);
    // Offset 8 and width 8 select bits 8 to 15. Both are constants, so they are reduced to their
    // valid range during translation and no AND instruction is left in the IR.
    EXPECT_TRUE(Has(text, "BitFieldUExtract %0, #8, #8")) << text;
    EXPECT_FALSE(Has(text, "BitwiseAnd32")) << text;
}

} // namespace vector_handlers_test
} // namespace
