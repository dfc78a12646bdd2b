// User-data flattening on IR: which reads get a flat dword, the layout of the
// flat buffer, the folding of 64-bit pointer adds into the read offset, and
// the reads left alone.

#include <gtest/gtest.h>

#include "shader_ir/srt_walker_support.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/reg.h"

namespace {

using namespace Shader;
using IR::Inst;
using IR::IREmitter;
using IR::Opcode;
using IR::U32;
using IR::Value;
using QmTest::SrtProgram;
using QmTest::StorePointer;
using QmTest::Table;

// The tests emit small programs, mostly with constant reads through a pointer in user data, aim
// that user data at a host table, run the flattening pass, and then check the offset given to each
// read and the word the flat buffer holds there. Dword i of a table holds its base plus i, so
// 0x109 proves that dword 9 was fetched. The user data fills the first 16 dwords, so flattened
// reads start at 16, and a size of 16 means that nothing was added. User data must be set before
// the pass.
TEST(FlattenExtendedUserdata, OneRootReadsFromDword16InImmediateOrder) {
    auto table = Table<16>(0x100);
    SrtProgram p;
    const Value root = p.Root(2);
    // Emitted as 9, 0, 4 but laid out by immediate: 0 goes to dword 16, 4 to 17 and 9 to 18, which
    // makes the size 16 + 3 = 19.
    Inst* const r9 = p.Read(root, 9);
    Inst* const r0 = p.Read(root, 0);
    Inst* const r4 = p.Read(root, 4);
    p.SetPointer(2, table.data());
    p.Flatten();
    EXPECT_EQ(SrtProgram::Offset(r0), 16);
    EXPECT_EQ(SrtProgram::Offset(r4), 17);
    EXPECT_EQ(SrtProgram::Offset(r9), 18);
    EXPECT_EQ(p.info().srt_info.flat_size_dw, 19u);
    EXPECT_EQ(p.info().flattened_ud_buf.size(), 19u);
    EXPECT_EQ(p.Flat(r9), 0x109u);
}

// The root pair is built once in block 0 and reused in block 1, so both reads name the same
// address. They must get one slot, which keeps the size at 17 and not 18.
TEST(FlattenExtendedUserdata, EqualReadsInTwoBlocksShareADword) {
    auto table = Table<16>(0x100);
    QmTest::InstallRuntimeFaultHandler();
    QmTest::ProgramBuilder builder{2};
    auto ir0 = builder.At(0);
    const Value root = ir0.CompositeConstruct(ir0.GetUserData(IR::ScalarReg{0}),
                                              ir0.GetUserData(IR::ScalarReg{1}));
    Inst* const first = ir0.ReadConst(root, IREmitter::Imm32(3u)).InstValue();
    auto ir1 = builder.At(1);
    Inst* const second = ir1.ReadConst(root, IREmitter::Imm32(3u)).InstValue();
    builder.Edges({{0, 1}});
    std::array<u32, 16> ud{};
    StorePointer(&ud[0], table.data());
    builder.info.user_data = ud;
    Optimization::FlattenExtendedUserdataPass(builder.program);
    EXPECT_EQ(SrtProgram::Offset(first), 16);
    EXPECT_EQ(SrtProgram::Offset(second), 16);
    EXPECT_EQ(builder.info.srt_info.flat_size_dw, 17u);
    EXPECT_EQ(builder.info.flattened_ud_buf[16], 0x103u);
}

/// The 64-bit sum of the user-data pointer in s[0:1] and a byte offset, as the
/// translator makes it from s_add_u32 and s_addc_u32.
Value PointerPlus(IREmitter& ir, const U32& byte_offset) {
    const U32 low = ir.GetUserData(IR::ScalarReg{0});
    const U32 high = ir.GetUserData(IR::ScalarReg{1});
    const U32 sum{ir.IAdd(low, byte_offset)};
    // Nothing in the IR ties this flag to the low add; it merely stands where s_addc_u32 would
    // read the carry.
    const IR::U1 carry = ir.GetScc();
    const U32 carry_word{ir.Select(carry, IREmitter::Imm32(1u), IREmitter::Imm32(0u))};
    const U32 high_sum{ir.IAdd(high, carry_word)};
    return ir.CompositeConstruct(sum, high_sum);
}

// 0x20 bytes are 8 dwords, and with the read's own index 1 the folded index is 9. The add must
// vanish from the base, so both halves of the composite are plain user-data reads again.
TEST(FlattenExtendedUserdata, ImmediatePointerAddFoldsIntoTheOffset) {
    auto table = Table<32>(0x100);
    SrtProgram p;
    auto ir = p.Ir();
    const Value address = PointerPlus(ir, IREmitter::Imm32(0x20u));
    Inst* const read = p.Read(address, 1);
    p.SetPointer(0, table.data());
    p.Flatten();
    Inst* const composite = read->Arg(0).InstValue();
    EXPECT_EQ(composite->Arg(0).InstValue()->GetOpcode(), Opcode::GetUserData);
    EXPECT_EQ(composite->Arg(1).InstValue()->GetOpcode(), Opcode::GetUserData);
    ASSERT_TRUE(read->Arg(1).IsImmediate());
    EXPECT_EQ(read->Arg(1).U32(), 9u);
    EXPECT_EQ(p.Flat(read), 0x109u);
}

// A byte offset known only at run time cannot be folded to a number, so it is turned into dwords
// and added to the read's index: (12 >> 2) + 2 = 5, hence table word 0x105.
TEST(FlattenExtendedUserdata, RuntimePointerAddBecomesAShiftedAdd) {
    auto table = Table<32>(0x100);
    SrtProgram p;
    auto ir = p.Ir();
    const U32 bytes = ir.GetUserData(IR::ScalarReg{4});
    const Value address = PointerPlus(ir, bytes);
    Inst* const read = p.Read(address, 2);
    p.user_data[4] = 12;  // three dwords
    p.SetPointer(0, table.data());
    p.Flatten();
    const Value offset = read->Arg(1);
    ASSERT_FALSE(offset.IsImmediate());
    Inst* const add = offset.InstValue();
    EXPECT_EQ(add->GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(add->Arg(0).U32(), 2u);
    Inst* const shift = add->Arg(1).InstValue();
    EXPECT_EQ(shift->GetOpcode(), Opcode::ShiftRightLogical32);
    EXPECT_EQ(shift->Arg(0).InstValue(), bytes.InstValue());
    EXPECT_EQ(shift->Arg(1).U32(), 2u);
    // Inserted right before the read, the shift before the add.
    auto it = read->GetParent()->Instructions().iterator_to(*read);
    EXPECT_EQ(&*std::prev(it), add);
    EXPECT_EQ(&*std::prev(it, 2), shift);
    EXPECT_EQ(p.Flat(read), 0x105u);
}

// One flattened read supplies the index of another: constants[3] is 6, so the table read must
// fetch dword 6, which is 0x106. The constant has to be fetched before the table read can be
// resolved.
TEST(FlattenExtendedUserdata, ConstantBufferReadFeedingAnOffsetIsFlattened) {
    auto table = Table<32>(0x100);
    auto constants = Table<8>(0);
    constants[3] = 6;
    SrtProgram p;
    auto ir = p.Ir();
    // A V# in s[0:3] whose base is the constant buffer; its root is visited
    // before the table's in s[4:5].
    const Value sharp =
        ir.CompositeConstruct(ir.GetUserData(IR::ScalarReg{0}), ir.GetUserData(IR::ScalarReg{1}),
                              ir.GetUserData(IR::ScalarReg{2}), ir.GetUserData(IR::ScalarReg{3}));
    Inst* const cbuf = ir.ReadConstBuffer(sharp, IREmitter::Imm32(3u), {}).InstValue();
    Inst* const read = p.Read(p.Root(4), U32{Value{cbuf}});
    p.SetPointer(0, constants.data(), 0x00040000);
    p.SetPointer(4, table.data());
    p.Flatten();
    EXPECT_EQ(SrtProgram::Offset(cbuf), 16);
    EXPECT_EQ(p.Flat(cbuf), 6u);
    EXPECT_EQ(p.Flat(read), 0x106u);
}

// The address is made of immediates, so there is no user-data root to start from. The read keeps
// offset 0, which lies inside the user data and so cannot be mistaken for a flattened slot.
TEST(FlattenExtendedUserdata, NoUserDataBaseMeansNoWalker) {
    SrtProgram p;
    auto ir = p.Ir();
    const Value address = ir.CompositeConstruct(IREmitter::Imm32(0x1000u), IREmitter::Imm32(0u));
    Inst* const read = p.Read(address, 1);
    p.Flatten();
    EXPECT_EQ(p.info().srt_info.walker_entry, nullptr);
    EXPECT_EQ(p.info().srt_info.flat_size_dw, 16u);
    EXPECT_EQ(SrtProgram::Offset(read), 0);
}

// Only the low half passes through ReadFirstLane, yet that is enough to keep the whole read out of
// the flat buffer.
TEST(FlattenExtendedUserdata, ReadFirstLanePointerIsLeftAlone) {
    SrtProgram p;
    auto ir = p.Ir();
    const U32 low = ir.ReadFirstLane(ir.GetUserData(IR::ScalarReg{0}));
    const Value address = ir.CompositeConstruct(low, ir.GetUserData(IR::ScalarReg{1}));
    Inst* const read = p.Read(address, 1);
    p.Flatten();
    EXPECT_EQ(SrtProgram::Offset(read), 0);
    EXPECT_EQ(p.info().srt_info.walker_entry, nullptr);
    EXPECT_EQ(p.info().srt_info.flat_size_dw, 16u);
}

// The phi has a single incoming value, the same low word that the direct read uses, but the pass
// does not look through it. The failure stays local: the direct read of dword 4 still gets slot 16
// and the value 0x104.
TEST(FlattenExtendedUserdata, PointerThroughAPhiStaysUnflattened) {
    QmTest::InstallRuntimeFaultHandler();
    auto table = Table<16>(0x100);
    QmTest::ProgramBuilder b{3};
    auto ir0 = b.At(0);
    const U32 low = ir0.GetUserData(IR::ScalarReg{0});
    const U32 high = ir0.GetUserData(IR::ScalarReg{1});
    b.Edges({{0, 1}, {1, 2}});
    Inst* const phi = b.Phi(2, IR::Type::U32, {{1, low}});
    auto ir2 = b.At(2);
    const Value address = ir2.CompositeConstruct(U32{Value{phi}}, high);
    Inst* const read = ir2.ReadConst(address, IREmitter::Imm32(2u)).InstValue();
    Inst* const direct =
        ir2.ReadConst(ir2.CompositeConstruct(low, high), IREmitter::Imm32(4u)).InstValue();
    std::array<u32, 16> ud{};
    StorePointer(&ud[0], table.data());
    b.info.user_data = ud;
    testing::internal::CaptureStderr();
    Optimization::FlattenExtendedUserdataPass(b.program);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(SrtProgram::Offset(read), 0);
    EXPECT_EQ(SrtProgram::Offset(direct), 16);
    EXPECT_EQ(b.info.flattened_ud_buf[16], 0x104u);
    // One warning for the shader about what it cannot serve.
    EXPECT_NE(log.find("could not be flattened"), std::string::npos) << log;
}

} // namespace
