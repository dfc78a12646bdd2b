/*
 * Each table row builds a few instructions in one block, runs the constant propagation pass over
 * it and compares the printed block with an expected text. Results are stored in virtual register
 * 0, so the text shows whether a value became an immediate, an earlier value or stayed an
 * instruction. The comparison is exact, so value numbering and order count too. Instructions that
 * lose their last reader, such as the inner half of a cancelled pair, remain in the expected
 * texts. A separate test with two blocks checks the order in which blocks are visited.
 */
#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "shader_ir/ir_text.h"
#include "shader_ir/program_builder.h"
#include "shader_ir/signature_check.h"
#include "shader_ir/structure_check.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace Shader::IR;
using QmTest::Ssa;
using Imm = IREmitter;

/// The opcode itself, whatever the emitter would pick.
Value Op(IREmitter& ir, Opcode op, std::initializer_list<Value> args) {
    // The new instruction goes in at the emitter's insertion point, so calls to this and to the
    // emitter's own methods can be mixed and keep their written order.
    return Value{&*ir.block->PrependNewInst(ir.insertion_point, op, args)};
}

/// Keeps a result in use so the text shows what it became.
void Sink(IREmitter& ir, const Value& value) {
    // The register takes the type of the value, so the text also shows the result's type, as in
    // r0.U1 or r0.U32.
    ir.SetVirtualReg(VirtualReg{0, value.Type()}, value);
}

// An operand the pass cannot know. Each call emits another GetUserData, so a case that needs the
// same value twice has to keep it in a local.
Value X(IREmitter& ir) {
    return ir.GetUserData(ScalarReg{0});
}
// The boolean counterpart of X: a condition with no constant value, and again a new instruction
// for each call.
U1 C(IREmitter& ir) {
    return ir.GetAttributeU1(Attribute::IsFrontFace);
}

// Adapts the pass, which takes a list of blocks in post order, to the callable on a whole program
// that the builder's Run is given.
void Propagate(Program& program) {
    Shader::Optimization::ConstantPropagationPass(program.post_order_blocks);
}

// The text in folded must match the whole printed block, including instructions that are left
// without a reader.
struct Case {
    const char* name;
    std::function<void(IREmitter&)> build;
    const char* folded;
};

/// Builds the case in one block, folds it and prints what is left.
std::string Fold(const Case& c) {
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    c.build(ir);
    // The trace names the case for failures raised while Run executes. It ends with this function,
    // which is why the caller's comparison adds the name again.
    SCOPED_TRACE(c.name);
    b.Run(Propagate, Ssa::After);
    return QmTest::IrText(b[0]);
}

TEST(ConstantPropagationPass, FoldTable) {
    const Case cases[] = {
        {"add zero on either side",
         [](IREmitter& ir) {
             const Value x = X(ir);
             Sink(ir, ir.IAdd(U32{x}, Imm::Imm32(0u)));
             // The zero on the left must fold just as the one on the right does; both stores end
             // up reading %0.
             Sink(ir, ir.IAdd(Imm::Imm32(0u), U32{x}));
         },
         R"(%0 = GetUserData s0
SetVirtualRegister r0.U32, %0
SetVirtualRegister r0.U32, %0
)"},
        {"nested adds of immediates merge",
         [](IREmitter& ir) {
             // (x + 3) + 4 becomes x + 7, computed from x directly. The inner add is still printed
             // as %1 although nothing reads it.
             Sink(ir, ir.IAdd(ir.IAdd(U32{X(ir)}, Imm::Imm32(3u)), Imm::Imm32(4u)));
         },
         R"(%0 = GetUserData s0
%1 = IAdd32 %0, #3
%2 = IAdd32 %0, #7
SetVirtualRegister r0.U32, %2
)"},
        {"multiplications: the immediate goes right, times 0 and 1",
         [](IREmitter& ir) {
             const U32 x{X(ir)};
             // 5 * x cannot be folded, but its operands are swapped to x * 5.
             Sink(ir, ir.IMul(Imm::Imm32(5u), x));
             Sink(ir, ir.IMul(x, Imm::Imm32(0u)));
             Sink(ir, ir.IMul(x, Imm::Imm32(1u)));
             // With two immediates no multiplication is left, only the product 42.
             Sink(ir, ir.IMul(Imm::Imm32(6u), Imm::Imm32(7u)));
         },
         R"(%0 = GetUserData s0
%1 = IMul32 %0, #5
SetVirtualRegister r0.U32, %1
SetVirtualRegister r0.U32, #0
SetVirtualRegister r0.U32, %0
SetVirtualRegister r0.U32, #42
)"},
        {"logic with constants",
         [](IREmitter& ir) {
             const U1 c = C(ir);
             Sink(ir, ir.LogicalAnd(Imm::Imm1(true), c));
             Sink(ir, ir.LogicalAnd(c, Imm::Imm1(false)));
             Sink(ir, ir.LogicalOr(c, Imm::Imm1(true)));
             // This needs two folds in a row: the inner or with false becomes c, and only then
             // does the outer one see c as its operand.
             Sink(ir, ir.LogicalOr(ir.LogicalOr(c, Imm::Imm1(false)), Imm::Imm1(false)));
             // The outer negation resolves to c itself, while the inner one stays behind as %1
             // without a reader.
             Sink(ir, ir.LogicalNot(ir.LogicalNot(c)));
             Sink(ir, ir.LogicalNot(Imm::Imm1(true)));
         },
         R"(%0 = GetAttributeU1 IsFrontFace, #0
SetVirtualRegister r0.U1, %0
SetVirtualRegister r0.U1, #false
SetVirtualRegister r0.U1, #true
SetVirtualRegister r0.U1, %0
%1 = LogicalNot %0
SetVirtualRegister r0.U1, %0
SetVirtualRegister r0.U1, #false
)"},
        {"selects",
         [](IREmitter& ir) {
             const U1 c = C(ir);
             const Value x = X(ir);
             // Choosing between true and false by c gives c, so the select disappears even though
             // the condition is unknown.
             Sink(ir, ir.Select(c, Imm::Imm1(true), Imm::Imm1(false)));
             // A constant condition picks one arm: true gives x, and false in the next line gives
             // 9.
             Sink(ir, ir.Select(Imm::Imm1(true), x, Imm::Imm32(9u)));
             Sink(ir, ir.Select(Imm::Imm1(false), x, Imm::Imm32(9u)));
         },
         R"(%0 = GetAttributeU1 IsFrontFace, #0
%1 = GetUserData s0
SetVirtualRegister r0.U1, %0
SetVirtualRegister r0.U32, %1
SetVirtualRegister r0.U32, #9
)"},
        {"extracts look through inserts and constructs",
         [](IREmitter& ir) {
             const Value x = X(ir);
             const Value v = ir.CompositeConstruct(x, Imm::Imm32(1u), Imm::Imm32(2u),
                                                   Imm::Imm32(3u));
             const Value inserted = ir.CompositeInsert(v, Imm::Imm32(7u), 2);
             // Index 2 is the one the insert wrote, so the result is 7. Index 1 below was not
             // touched, so the search goes on through the insert to the construct and finds 1.
             Sink(ir, ir.CompositeExtract(inserted, 2));
             Sink(ir, ir.CompositeExtract(inserted, 1));
             // An insert at an index that is not an immediate hides the vector.
             const Value dynamic = Op(ir, Opcode::CompositeInsertU32x4, {v, Imm::Imm32(7u), x});
             // The index x might be 1, in which case the element would be 7 instead of 1. The
             // extract therefore has to stay.
             Sink(ir, ir.CompositeExtract(dynamic, 1));
         },
         R"(%0 = GetUserData s0
%1 = CompositeConstructU32x4 %0, #1, #2, #3
%2 = CompositeInsertU32x4 %1, #7, #2
SetVirtualRegister r0.U32, #7
SetVirtualRegister r0.U32, #1
%3 = CompositeInsertU32x4 %1, #7, %0
%4 = CompositeExtractU32x4 %3, #1
SetVirtualRegister r0.U32, %4
)"},
        {"a construct of a vector's own elements in order is the vector",
         [](IREmitter& ir) {
             // An undefined vector serves as a source that is not a construct, so the extracts
             // have nothing to fold to.
             const Value v = Op(ir, Opcode::UndefU32x3, {});
             const Value e0 = ir.CompositeExtract(v, 0);
             const Value e1 = ir.CompositeExtract(v, 1);
             const Value e2 = ir.CompositeExtract(v, 2);
             Sink(ir, ir.CompositeConstruct(e0, e1, e2));
             // The same three elements with the first two swapped are a different vector, so this
             // construct must survive.
             Sink(ir, ir.CompositeConstruct(e1, e0, e2));
         },
         R"(%0 = UndefU32x3
%1 = CompositeExtractU32x3 %0, #0
%2 = CompositeExtractU32x3 %0, #1
%3 = CompositeExtractU32x3 %0, #2
SetVirtualRegister r0.U32x3, %0
%4 = CompositeConstructU32x3 %2, %1, %3
SetVirtualRegister r0.U32x3, %4
)"},
        {"unpacking a 64-bit immediate builds its two words",
         [](IREmitter& ir) {
             // The low word comes first: 0x2'0000'0001 splits into 1 and then 2.
             Sink(ir, ir.UnpackUint2x32(Imm::Imm64(u64{0x2'0000'0001})));
         },
         R"(%0 = CompositeConstructU32x2 #1, #2
SetVirtualRegister r0.U32x2, %0
)"},
        {"pack and unpack cancel",
         [](IREmitter& ir) {
             const Value x = X(ir);
             const Value pair = ir.CompositeConstruct(x, x);
             // The unpack gives back the original pair, and the pack it read stays as %2 without a
             // reader.
             Sink(ir, ir.UnpackUint2x32(ir.PackUint2x32(pair)));
             Sink(ir, Op(ir, Opcode::PackHalf2x16, {Op(ir, Opcode::UnpackHalf2x16, {x})}));
         },
         R"(%0 = GetUserData s0
%1 = CompositeConstructU32x2 %0, %0
%2 = PackUint2x32 %1
SetVirtualRegister r0.U32x2, %1
%3 = UnpackHalf2x16 %0
SetVirtualRegister r0.U32, %0
)"},
        {"inverse ballots",
         [](IREmitter& ir) {
             const U1 c = C(ir);
             // A mask of all ones is true for every invocation and zero is false for every one.
             // The mask 5 sets only bits 0 and 2, so its answer depends on the invocation and the
             // instruction stays.
             Sink(ir, ir.InverseBallot(Imm::Imm64(~u64{0})));
             Sink(ir, ir.InverseBallot(Imm::Imm64(u64{0})));
             Sink(ir, ir.InverseBallot(Imm::Imm64(u64{5})));
             // Testing an invocation's own bit in the ballot of c gives c back.
             Sink(ir, ir.InverseBallot(ir.Ballot(c)));
         },
         R"(%0 = GetAttributeU1 IsFrontFace, #0
SetVirtualRegister r0.U1, #true
SetVirtualRegister r0.U1, #false
%1 = InverseBallot #5u64
SetVirtualRegister r0.U1, %1
%2 = Ballot %0
SetVirtualRegister r0.U1, %0
)"},
        {"conditional discards",
         [](IREmitter& ir) {
             // A discard that never happens is dropped, one that always happens loses its
             // condition, and one with an unknown condition is kept as DiscardCond.
             ir.Discard(Imm::Imm1(false));
             ir.Discard(Imm::Imm1(true));
             ir.Discard(C(ir));
         },
         R"(Discard
%0 = GetAttributeU1 IsFrontFace, #0
DiscardCond %0
)"},
        {"integer immediates",
         [](IREmitter& ir) {
             // The shift amount counts modulo 32: 33 acts as 1, so 1 becomes 2.
             Sink(ir, Op(ir, Opcode::ShiftLeftLogical32, {Imm::Imm32(1u), Imm::Imm32(33u)}));
             // The sign bit is copied down through all 31 positions, which gives all ones; a
             // logical shift would give 1.
             Sink(ir, Op(ir, Opcode::ShiftRightArithmetic32,
                         {Imm::Imm32(0x80000000u), Imm::Imm32(31u)}));
             // 1 - 2 wraps around to 0xffffffff.
             Sink(ir, Op(ir, Opcode::ISub32, {Imm::Imm32(1u), Imm::Imm32(2u)}));
             Sink(ir, Op(ir, Opcode::UDiv32, {Imm::Imm32(7u), Imm::Imm32(2u)}));
             Sink(ir, Op(ir, Opcode::UMod32, {Imm::Imm32(7u), Imm::Imm32(2u)}));
             Sink(ir, Op(ir, Opcode::BitwiseXor32, {Imm::Imm32(6u), Imm::Imm32(3u)}));
             Sink(ir, Op(ir, Opcode::BitwiseNot32, {Imm::Imm32(0u)}));
             // Bit 40 survives only if the operation is carried out in 64 bits.
             Sink(ir, Op(ir, Opcode::BitwiseOr64, {Imm::Imm64(u64{1} << 40), Imm::Imm64(u64{1})}));
             Sink(ir, Op(ir, Opcode::BitReverse32, {Imm::Imm32(1u)}));
             // The operand is 64 bits wide but the count is a U32, as the register type in the
             // text shows.
             Sink(ir, Op(ir, Opcode::BitCount64, {Imm::Imm64(~u64{0})}));
             Sink(ir, Op(ir, Opcode::UMin32, {Imm::Imm32(3u), Imm::Imm32(9u)}));
         },
         R"(SetVirtualRegister r0.U32, #2
SetVirtualRegister r0.U32, #0xffffffff
SetVirtualRegister r0.U32, #0xffffffff
SetVirtualRegister r0.U32, #3
SetVirtualRegister r0.U32, #1
SetVirtualRegister r0.U32, #5
SetVirtualRegister r0.U32, #0xffffffff
SetVirtualRegister r0.U64, #0x10000000001u64
SetVirtualRegister r0.U32, #0x80000000
SetVirtualRegister r0.U32, #64
SetVirtualRegister r0.U32, #3
)"},
        {"bit fields",
         [](IREmitter& ir) {
             // A field of all 32 bits is valid and returns the whole word. A mask computed as (1u
             // << 32) - 1 would not do here, since C++ does not define that shift.
             Sink(ir, Op(ir, Opcode::BitFieldUExtract,
                         {Imm::Imm32(0xDEADBEEFu), Imm::Imm32(0u), Imm::Imm32(32u)}));
             Sink(ir, Op(ir, Opcode::BitFieldUExtract,
                         {Imm::Imm32(0xF0u), Imm::Imm32(4u), Imm::Imm32(4u)}));
             // Bits 4 to 7 of 0x80 are 0b1000. The top bit of the field is set, so it extends to
             // 0xfffffff8, which is -8.
             Sink(ir, Op(ir, Opcode::BitFieldSExtract,
                         {Imm::Imm32(0x80u), Imm::Imm32(4u), Imm::Imm32(4u)}));
             // Only the low four bits of 0xFF fit the field, so the result is 0xF0, or 240.
             Sink(ir, Op(ir, Opcode::BitFieldInsert32,
                         {Imm::Imm32(0u), Imm::Imm32(0xFFu), Imm::Imm32(4u), Imm::Imm32(4u)}));
             Sink(ir, Op(ir, Opcode::BitFieldInsert64,
                         {Imm::Imm64(u64{0}), Imm::Imm64(u64{1}), Imm::Imm32(40u),
                          Imm::Imm32(1u)}));
         },
         R"(SetVirtualRegister r0.U32, #0xdeadbeef
SetVirtualRegister r0.U32, #15
SetVirtualRegister r0.U32, #0xfffffff8
SetVirtualRegister r0.U32, #240
SetVirtualRegister r0.U64, #0x10000000000u64
)"},
        {"comparisons are signed or unsigned as named",
         [](IREmitter& ir) {
             // The same bits are -1 when signed and 4294967295 when unsigned, so the two less-than
             // comparisons with 1 must give opposite answers.
             const Value minus_one = Imm::Imm32(0xFFFFFFFFu);
             Sink(ir, Op(ir, Opcode::SLessThan32, {minus_one, Imm::Imm32(1u)}));
             Sink(ir, Op(ir, Opcode::ULessThan32, {minus_one, Imm::Imm32(1u)}));
             Sink(ir, Op(ir, Opcode::SGreaterThanEqual64,
                         {Imm::Imm64(~u64{0}), Imm::Imm64(u64{0})}));
             Sink(ir, Op(ir, Opcode::INotEqual32, {Imm::Imm32(4u), Imm::Imm32(4u)}));
         },
         R"(SetVirtualRegister r0.U1, #true
SetVirtualRegister r0.U1, #false
SetVirtualRegister r0.U1, #false
SetVirtualRegister r0.U1, #false
)"},
        {"floats: negation, bit casts, conversion to the nearest float",
         [](IREmitter& ir) {
             const Value x = X(ir);
             Sink(ir, Op(ir, Opcode::FPNeg32, {Imm::Imm32(1.5f)}));
             // 0x3F800000 is the bit pattern of 1.0f; the cast keeps the bits and does not convert
             // the number.
             Sink(ir, Op(ir, Opcode::BitCastF32U32, {Imm::Imm32(0x3F800000u)}));
             Sink(ir, Op(ir, Opcode::BitCastU32F32, {Op(ir, Opcode::BitCastF32U32, {x})}));
             // A float has 24 significant bits, so 4294967295 rounds to 4294967296. The text shows
             // the shortest decimal that reads back as that float, 4294967300.
             Sink(ir, Op(ir, Opcode::ConvertF32U32, {Imm::Imm32(4294967295u)}));
         },
         R"(%0 = GetUserData s0
SetVirtualRegister r0.F32, #-1.5f
SetVirtualRegister r0.F32, #1f
%1 = BitCastF32U32 %0
SetVirtualRegister r0.U32, %0
SetVirtualRegister r0.F32, #4294967300f
)"},
        // Operands with no defined result stay as they are.
        {"division by zero and fields past the width stay",
         [](IREmitter& ir) {
             // Folding this would make the pass itself divide by zero.
             Sink(ir, Op(ir, Opcode::UDiv32, {Imm::Imm32(7u), Imm::Imm32(0u)}));
             Sink(ir, Op(ir, Opcode::UMod32, {Imm::Imm32(7u), Imm::Imm32(0u)}));
             // Offset 30 plus 4 bits ends at 34, past the 32-bit word.
             Sink(ir, Op(ir, Opcode::BitFieldUExtract,
                         {Imm::Imm32(1u), Imm::Imm32(30u), Imm::Imm32(4u)}));
             Sink(ir, Op(ir, Opcode::BitFieldSExtract,
                         {Imm::Imm32(1u), Imm::Imm32(0u), Imm::Imm32(0u)}));
             Sink(ir, Op(ir, Opcode::BitFieldInsert32,
                         {Imm::Imm32(0u), Imm::Imm32(1u), Imm::Imm32(30u), Imm::Imm32(4u)}));
             // Offset 64 is already one past the last bit, so even a single-bit field does not
             // fit.
             Sink(ir, Op(ir, Opcode::BitFieldInsert64,
                         {Imm::Imm64(u64{0}), Imm::Imm64(u64{1}), Imm::Imm32(64u),
                          Imm::Imm32(1u)}));
         },
         R"(%0 = UDiv32 #7, #0
SetVirtualRegister r0.U32, %0
%1 = UMod32 #7, #0
SetVirtualRegister r0.U32, %1
%2 = BitFieldUExtract #1, #30, #4
SetVirtualRegister r0.U32, %2
%3 = BitFieldSExtract #1, #0, #0
SetVirtualRegister r0.U32, %3
%4 = BitFieldInsert32 #0, #1, #30, #4
SetVirtualRegister r0.U32, %4
%5 = BitFieldInsert64 #0u64, #1u64, #64, #1
SetVirtualRegister r0.U64, %5
)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fold(c), c.folded) << c.name;
    }
}

TEST(ConstantPropagationPass, WalksFromTheLastBlockOfTheListOnce) {
    // The post order lists b1 first and the entry last: the entry's add folds
    // before b1 sees it, so b1's add of the folded value folds too.
    QmTest::ProgramBuilder b{2};
    // 1 + 2 folds to 3 and leaves b0 empty; b1 then folds 3 + 3 and stores 6.
    const U32 sum{b.At(0).IAdd(IREmitter::Imm32(1u), IREmitter::Imm32(2u))};
    IREmitter ir = b.At(1);
    Sink(ir, ir.IAdd(sum, IREmitter::Imm32(3u)));
    b.Edges({{0, 1}});
    b.Run(Propagate, Ssa::After);
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs b1):
b1 (preds b0, succs -):
  SetVirtualRegister r0.U32, #6
)");
}

} // namespace
