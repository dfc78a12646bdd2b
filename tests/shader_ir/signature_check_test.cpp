// The signature check itself: what it accepts and what it reports.

#include <gtest/gtest.h>

#include "shader_ir/emitter_harness.h"
#include "shader_ir/signature_check.h"

namespace {

using namespace Shader::IR;
using QmTest::SignatureMismatch;
using QmTest::SignaturesMatch;

class SignatureCheck : public ::testing::Test {
protected:
    // Inserting before end() places the instruction last, so calls land in program order.
    Inst* Append(Opcode op, std::initializer_list<Value> args) {
        return &*h.block->PrependNewInst(h.block->end(), op, args);
    }

    // These tests build mismatches on purpose, so the harness's flag is cleared before each body
    // runs.
    void SetUp() override { h.check_signatures = false; }

    QmTest::EmitterHarness h;
};

TEST_F(SignatureCheck, ReportsAnOperandThatContradictsItsOpcode) {
    // What a 64-bit subtraction would be if it kept the 32-bit opcode.
    Inst* sub =
        Append(Opcode::BufferAtomicISub32, {h.Src(Type::Opaque), h.Src(Type::U32x3), h.u64()});
    // Arguments 0 and 1 fit the row, so one line is expected. The harness's U64 source is itself a
    // Phi result, hence the text in parentheses.
    EXPECT_EQ(SignatureMismatch(*sub),
              "BufferAtomicISub32: argument 2 is U64 (Phi result), the row wants U32\n");
    const ::testing::AssertionResult result = SignaturesMatch(*h.block);
    EXPECT_FALSE(result);
    // Position 0 also shows that the phis behind the sources do not precede the subtraction in
    // this block.
    EXPECT_STREQ(result.message(),
                 "block 0 instruction 0: BufferAtomicISub32: argument 2 is U64 (Phi result), the "
                 "row wants U32\n");
}

TEST_F(SignatureCheck, ChecksImmediatesAndEmptyOperands) {
    // Immediates have no producing instruction, so the expected text names just the type.
    Inst* set = Append(Opcode::SetScalarRegister, {Value{ScalarReg{1}}, Value{1.0f}});
    EXPECT_EQ(SignatureMismatch(*set), "SetScalarRegister: argument 1 is F32, the row wants U32\n");
    // IAdd32 lies outside the image opcode range, so its empty operand is reported as Void.
    Inst* add = Append(Opcode::IAdd32, {Value{u32{1}}, Value{}});
    EXPECT_EQ(SignatureMismatch(*add), "IAdd32: argument 1 is Void, the row wants U32\n");
    // Image operations take an empty value for each operand they do not use.
    Inst* read =
        Append(Opcode::ImageRead, {h.Src(Type::Opaque), h.Src(Type::U32x4), Value{}, Value{}});
    EXPECT_EQ(SignatureMismatch(*read), "");
    // Opaque rows take any value; an Opaque result fits any row.
    Inst* handle = Append(Opcode::ImageHandle, {h.Src(Type::U32x4), Value{}});
    Inst* load = Append(Opcode::LoadBufferU32, {Value{handle}, Value{u32{0}}});
    Inst* virt = Append(Opcode::SetVirtualRegister, {Value{VirtualReg{0, Type::U1}}, Value{true}});
    EXPECT_EQ(SignatureMismatch(*load), "");
    EXPECT_EQ(SignatureMismatch(*virt), "");
}

TEST_F(SignatureCheck, PhiOperandsFollowThePhiType) {
    Inst* phi = Append(Opcode::Phi, {});
    // The flags hold the phi's type, which the check reads back through Type().
    phi->SetFlags(Type::U32);
    phi->AddPhiOperand(h.block, h.u32());
    // Operand 0 is U32 and fits; only this one, index 1, is reported. Both name the same block,
    // which the check does not look at.
    phi->AddPhiOperand(h.block, h.f32());
    EXPECT_EQ(SignatureMismatch(*phi), "Phi of U32: operand 1 is F32 (Phi result)\n");
}

TEST_F(SignatureCheck, NamesTheBlockOfEachMismatch) {
    Block* second = h.pools.block_pool.Create(h.pools.inst_pool);
    second->AppendNewInst(Opcode::GetScc, {});
    // GetScc holds position 0 and fits, so this mismatch is reported at position 1.
    second->AppendNewInst(Opcode::SetExec, {Value{u32{1}}});
    Block* const blocks[] = {h.block, second};
    // Fits its row, so block 0 adds nothing and the message starts with block 1.
    Append(Opcode::SetScc, {Value{true}});
    const ::testing::AssertionResult result = SignaturesMatch(blocks);
    EXPECT_FALSE(result);
    EXPECT_STREQ(result.message(),
                 "block 1 instruction 1: SetExec: argument 0 is U32, the row wants U1\n");
}

} // namespace
