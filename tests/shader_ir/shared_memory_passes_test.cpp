/*
 * Runs the three passes that rework a compute shader's shared memory and compares the resulting
 * program with expected text, opcodes or buffer entries. SharedMemorySimplifyPass turns 16- and
 * 64-bit accesses into 32-bit ones, SharedMemoryToStoragePass moves the memory into a storage
 * buffer when the device cannot hold it, and SharedMemoryBarrierPass puts barriers between
 * conflicting accesses. Each test emits instructions through a builder, sets the stage and picks a
 * RuntimeInfo and Profile that switch the pass on or off. Since whole listings are compared, a
 * change in the order or number of emitted instructions breaks a test even when the meaning is the
 * same.
 */
#include <string>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace {
namespace shared_memory_passes_test {

using namespace Shader::IR;
using QmTest::Ssa;
using Shader::HwStage;
using Shader::Profile;
using Shader::RuntimeInfo;
using Imm = IREmitter;

// With y and z left at 1, x alone is the number of invocations: Compute(256, 64) means 256 bytes
// shared by 64 invocations, while Compute(256, 8, 4) has only 32.
RuntimeInfo Compute(u32 shared_memory_size, u32 x, u32 y = 1, u32 z = 1) {
    RuntimeInfo runtime{Shader::SwStage::Compute, HwStage::Cs};
    runtime.hw_info.cs_info.shared_memory_size = shared_memory_size;
    runtime.hw_info.cs_info.workgroup_size = {x, y, z};
    return runtime;
}

/// The failure of the shader, empty when the pass goes through.
template <typename Pass>
std::string Failure(QmTest::ProgramBuilder& b, Pass&& pass) {
    // Only this exception type, or one derived from it, becomes text. Any other leaves the helper
    // and fails the test. The message is copied into the returned string, so it outlives the
    // exception.
    try {
        pass(b.program);
    } catch (const Shader::Gcn::UndecodableShader& error) {
        return error.what();
    }
    return {};
}

// The 16- and 64-bit splits.

TEST(SharedMemorySimplifyPass, HalfStoreClearsAndSetsItsHalfAtomically) {
    // Two invocations storing the two halves of one word at the same time
    // must both keep theirs: no plain read, merge and write of the word.
    QmTest::ProgramBuilder b{1};
    // The stage has to be set by hand, because the pass leaves programs of other stages as they
    // are.
    b.info.stage = HwStage::Cs;
    IREmitter ir = b.At(0);
    const U32 address = ir.GetVectorReg(VectorReg{0});
    // The emitter takes the value before the address, while the listings print the address first.
    ir.WriteShared(16, ir.UConvert(16, ir.GetVectorReg(VectorReg{1})), address, false);
    b.Run([](Program& p) { Shader::Optimization::SharedMemorySimplifyPass(p, Profile{}); },
          Ssa::Before);
    // Take address 6. The word is at 6 & 0xfffffffc = 4 and the shift is (6 & 2) * 8 = 16, so the
    // AND mask is the inverse of 0xffff0000 and clears the upper half only; the OR then puts the
    // value there. The AND must come first, or it would wipe the bits just stored. Narrowing the
    // value to 16 bits and widening it again keeps stray upper bits out of the neighbouring half.
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs -):
  %0 = GetVectorRegister v0
  %1 = GetVectorRegister v1
  %2 = ConvertU16U32 %1
  %3 = ConvertU32U16 %2
  %4 = BitwiseAnd32 %0, #2
  %5 = IMul32 %4, #8
  %6 = BitwiseAnd32 %0, #0xfffffffc
  %7 = ShiftLeftLogical32 #0xffff, %5
  %8 = BitwiseNot32 %7
  %9 = SharedAtomicAnd32 %6, %8
  %10 = ShiftLeftLogical32 %3, %5
  %11 = SharedAtomicOr32 %6, %10
)");
}

TEST(SharedMemorySimplifyPass, HalfLoadExtractsItsHalfOfTheWord) {
    QmTest::ProgramBuilder b{1};
    b.info.stage = HwStage::Cs;
    IREmitter ir = b.At(0);
    const U32 address = ir.GetVectorReg(VectorReg{0});
    const Value half = ir.LoadShared(16, false, address, false);
    // A vector register takes 32 bits, so the loaded half is widened first. This also gives the
    // load a user in the listing.
    ir.SetVectorReg(VectorReg{1}, U32{ir.UConvert(32, U16{half})});
    b.Run([](Program& p) { Shader::Optimization::SharedMemorySimplifyPass(p, Profile{}); },
          Ssa::Before);
    // For address 0x12 the word is read at 0x10 and the bit offset is (0x12 & 2) * 8 = 16, so 16
    // bits are taken from bit 16 upwards. Address 0x10 gives offset 0 and the lower half. A load
    // changes nothing, so a plain read of the word is enough here, unlike in the store.
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs -):
  %0 = GetVectorRegister v0
  %1 = BitwiseAnd32 %0, #0xfffffffc
  %2 = LoadSharedU32 %1
  %3 = BitwiseAnd32 %0, #2
  %4 = IMul32 %3, #8
  %5 = BitFieldUExtract %2, %4, #16
  %6 = ConvertU16U32 %5
  %7 = ConvertU32U16 %6
  SetVectorRegister v1, %7
)");
}

// The low word lies at the address itself and the high word 4 bytes above it, for loads and stores
// alike. The loaded words are packed into one 64-bit value so that its users stay unchanged, and
// the store unpacks that value again. The pass does not fold the pack and unpack that meet here.
constexpr const char* kSplit = R"(b0 (preds -, succs -):
  %0 = GetVectorRegister v0
  %1 = LoadSharedU32 %0
  %2 = IAdd32 %0, #4
  %3 = LoadSharedU32 %2
  %4 = CompositeConstructU32x2 %1, %3
  %5 = PackUint2x32 %4
  %6 = GetVectorRegister v1
  %7 = UnpackUint2x32 %5
  %8 = CompositeExtractU32x2 %7, #0
  WriteSharedU32 %6, %8
  %9 = IAdd32 %6, #4
  %10 = CompositeExtractU32x2 %7, #1
  WriteSharedU32 %9, %10
  %11 = BitwiseAnd32 %0, #0xfffffffc
  %12 = LoadSharedU32 %11
  %13 = BitwiseAnd32 %0, #2
  %14 = IMul32 %13, #8
  %15 = BitFieldUExtract %12, %14, #16
  %16 = ConvertU16U32 %15
  %17 = ConvertU32U16 %16
  SetVectorRegister v2, %17
)";

// A 64-bit atomic keeps the wide accesses beside it; the half is split.
constexpr const char* kKept = R"(b0 (preds -, succs -):
  %0 = GetVectorRegister v0
  %1 = LoadSharedU64 %0
  %2 = GetVectorRegister v1
  WriteSharedU64 %2, %1
  %3 = SharedAtomicIAdd64 %0, #1u64
  %4 = BitwiseAnd32 %0, #0xfffffffc
  %5 = LoadSharedU32 %4
  %6 = BitwiseAnd32 %0, #2
  %7 = IMul32 %6, #8
  %8 = BitFieldUExtract %5, %7, #16
  %9 = ConvertU16U32 %8
  %10 = ConvertU32U16 %9
  SetVectorRegister v2, %10
)";

TEST(SharedMemorySimplifyPass, WideAccessesSplitUnlessAWideAtomicNeedsThem) {
    for (const bool with_atomic : {false, true}) {
        SCOPED_TRACE(with_atomic);
        QmTest::ProgramBuilder b{1};
        b.info.stage = HwStage::Cs;
        IREmitter ir = b.At(0);
        const U32 address = ir.GetVectorReg(VectorReg{0});
        const Value wide = ir.LoadShared(64, false, address, false);
        ir.WriteShared(64, wide, ir.GetVectorReg(VectorReg{1}), false);
        // The atomic comes after the wide load and store, yet both must stay wide. The pass
        // therefore has to know about it before it rewrites the first access; a decision made
        // instruction by instruction would already have split them.
        if (with_atomic) {
            ir.SharedAtomicIAdd(address, Imm::Imm64(u64{1}), false);
        }
        // The 16-bit load is present in both rounds to show that the atomic holds back only the
        // 64-bit split.
        const Value half = ir.LoadShared(16, false, address, false);
        ir.SetVectorReg(VectorReg{2}, U32{ir.UConvert(32, U16{half})});
        b.Run([](Program& p) { Shader::Optimization::SharedMemorySimplifyPass(p, Profile{}); },
              Ssa::Before);
        EXPECT_EQ(b.Text(), with_atomic ? kKept : kSplit);
    }
}

TEST(SharedMemorySimplifyPass, OnlyComputeShadersWithoutExplicitLayoutsChange) {
    struct Case {
        HwStage stage;
        u8 explicit_layout;
    };
    // The first two rows differ from a working setup only in the stage, the last only in the
    // layout support, so each condition is shown to be enough by itself.
    for (const Case c : {Case{HwStage::Fs, 0}, Case{HwStage::Vs, 0}, Case{HwStage::Cs, 1}}) {
        QmTest::ProgramBuilder b{1};
        b.info.stage = c.stage;
        IREmitter ir = b.At(0);
        ir.WriteShared(16, Imm::Imm16(7), ir.GetVectorReg(VectorReg{0}), false);
        // Taken right before the pass, so equal text afterwards means that it touched nothing.
        const std::string before = b.Text();
        Profile profile{};
        profile.support_explicit_workgroup_layout = c.explicit_layout;
        Shader::Optimization::SharedMemorySimplifyPass(b.program, profile);
        EXPECT_EQ(b.Text(), before);
    }
}

// The storage-buffer form.

Profile SmallDevice(u8 explicit_layout = 0) {
    Profile profile{};
    // The limit lies between the two sizes used below: 4096 bytes fit and 49152 do not.
    profile.max_shared_memory_size = 32768;
    profile.support_explicit_workgroup_layout = explicit_layout;
    return profile;
}

TEST(SharedMemoryToStoragePass, WorkgroupMemoryStaysWhenTheDeviceCanHoldIt) {
    struct Case {
        u32 size;
        bool mixed;
        u8 explicit_layout;
        bool moves;
    };
    // Memory that fits stays when it is accessed in one width, or in several widths if explicit
    // layouts are supported. Mixed widths without that support move to a buffer. So does memory
    // over the limit, where explicit layouts do not help.
    for (const Case c : {Case{4096, false, 0, false}, Case{4096, true, 1, false},
                         Case{4096, true, 0, true}, Case{49152, false, 1, true}}) {
        SCOPED_TRACE(c.size);
        QmTest::ProgramBuilder b{1};
        b.info.stage = HwStage::Cs;
        IREmitter ir = b.At(0);
        ir.WriteShared(32, Imm::Imm32(1u), ir.GetVectorReg(VectorReg{0}), false);
        // A second store to the same address in another width is what makes the accesses mixed.
        if (c.mixed) {
            ir.WriteShared(16, Imm::Imm16(1), ir.GetVectorReg(VectorReg{0}), false);
        }
        Shader::Optimization::SharedMemoryToStoragePass(b.program, Compute(c.size, 64),
                                                        SmallDevice(c.explicit_layout));
        // The count is asserted before entry 0 is read. Rows that must not move expect no buffer
        // at all.
        ASSERT_EQ(b.info.buffers.size(), c.moves ? 1u : 0u);
        if (c.moves) {
            EXPECT_EQ(b.info.buffers[0].buffer_type, Shader::BufferType::SharedMemory);
            EXPECT_TRUE(b.info.buffers[0].is_written);
            // The entry collects the width of each access that was moved, so the mixed row has
            // both bits.
            EXPECT_EQ(b.info.buffers[0].used_types, c.mixed ? (Type::U16 | Type::U32) : Type::U32);
        }
    }
}

// Each access adds workgroup index * 0xc000, the shared memory size of 49152, to its byte address
// and then shifts by the width. In workgroup 2, address 8 becomes 8 + 98304 = 98312, which is
// element 24578 for 32-bit accesses (shift by 2) and element 12289 for 64-bit ones (shift by 3).
// Without the added slice, workgroups would overwrite each other's data in the one buffer.
TEST(SharedMemoryToStoragePass, EachWorkgroupAddressesItsOwnSlice) {
    QmTest::ProgramBuilder b{1};
    b.info.stage = HwStage::Cs;
    // An entry already in the list pushes the new buffer to index 1, which the accesses in the
    // listing must name as their first operand.
    b.info.buffers.emplace_back();
    IREmitter ir = b.At(0);
    const U32 address = ir.GetVectorReg(VectorReg{0});
    ir.SetVectorReg(VectorReg{1}, U32{ir.LoadShared(32, false, address, false)});
    ir.SetVectorReg(VectorReg{2}, U32{ir.SharedAtomicISub(address, Imm::Imm32(3u), false)});
    ir.SetVectorReg(VectorReg{3}, U32{ir.SharedAtomicCmpSwap(address, Imm::Imm32(5u),
                                                             Imm::Imm32(6u), false)});
    ir.WriteShared(64, Imm::Imm64(u64{9}), address, false);
    // The 32-bit subtraction above has a buffer opcode of its own, but this one is expected as a
    // negation followed by a 64-bit add.
    ir.SharedAtomicISub(address, Imm::Imm64(u64{2}), false);
    b.Run(
        [](Program& p) {
            Shader::Optimization::SharedMemoryToStoragePass(p, Compute(49152, 64),
                                                            SmallDevice());
        },
        Ssa::Before);
    ASSERT_EQ(b.info.buffers.size(), 2u);
    EXPECT_EQ(b.info.buffers[1].used_types, Type::U32 | Type::U64);
    // Byte address plus the workgroup's slice, as an element index of the
    // access's width.
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs -):
  %0 = GetVectorRegister v0
  %1 = GetAttributeU32 WorkgroupIndex, #0
  %2 = IMul32 %1, #0xc000
  %3 = IAdd32 %0, %2
  %4 = ShiftRightLogical32 %3, #2
  %5 = LoadBufferU32 #1, %4
  SetVectorRegister v1, %5
  %6 = GetAttributeU32 WorkgroupIndex, #0
  %7 = IMul32 %6, #0xc000
  %8 = IAdd32 %0, %7
  %9 = ShiftRightLogical32 %8, #2
  %10 = BufferAtomicISub32 #1, %9, #3
  SetVectorRegister v2, %10
  %11 = GetAttributeU32 WorkgroupIndex, #0
  %12 = IMul32 %11, #0xc000
  %13 = IAdd32 %0, %12
  %14 = ShiftRightLogical32 %13, #2
  %15 = BufferAtomicCmpSwap32 #1, %14, #5, #6
  SetVectorRegister v3, %15
  %16 = GetAttributeU32 WorkgroupIndex, #0
  %17 = IMul32 %16, #0xc000
  %18 = IAdd32 %0, %17
  %19 = ShiftRightLogical32 %18, #3
  StoreBufferU64 #1, %19, #9u64
  %20 = GetAttributeU32 WorkgroupIndex, #0
  %21 = IMul32 %20, #0xc000
  %22 = IAdd32 %0, %21
  %23 = ShiftRightLogical32 %22, #3
  %24 = INeg64 #2u64
  %25 = BufferAtomicIAdd64 #1, %23, %24
)");
}

TEST(SharedMemoryToStoragePass, WideAtomicsTakeTheirBufferForms) {
    using Emit = void (*)(IREmitter&, const U32&);
    struct Case {
        // A plain function pointer is enough, as none of the lambdas in the table captures
        // anything.
        Emit emit;
        Opcode buffer_op;
    };
    // The 64-bit subtraction is not a row because it turns into two instructions; the listing in
    // the slice test covers it.
    const Case cases[] = {
        {[](IREmitter& ir, const U32& a) {
             ir.SharedAtomicCmpSwap(a, Imm::Imm64(u64{1}), Imm::Imm64(u64{2}), false);
         },
         Opcode::BufferAtomicCmpSwap64},
        {[](IREmitter& ir, const U32& a) { ir.SharedAtomicAnd(a, Imm::Imm64(u64{1}), false); },
         Opcode::BufferAtomicAnd64},
        {[](IREmitter& ir, const U32& a) { ir.SharedAtomicOr(a, Imm::Imm64(u64{1}), false); },
         Opcode::BufferAtomicOr64},
        {[](IREmitter& ir, const U32& a) { ir.SharedAtomicXor(a, Imm::Imm64(u64{1}), false); },
         Opcode::BufferAtomicXor64},
        {[](IREmitter& ir, const U32& a) { ir.SharedAtomicSwap(a, Imm::Imm64(u64{1}), false); },
         Opcode::BufferAtomicSwap64},
        {[](IREmitter& ir, const U32& a) { ir.SharedAtomicRSub(a, Imm::Imm64(u64{1}), false); },
         Opcode::BufferAtomicRSub64},
        {[](IREmitter& ir, const U32& a) {
             ir.SharedAtomicMskOr(a, Imm::Imm64(u64{1}), Imm::Imm64(u64{2}), false);
         },
         Opcode::BufferAtomicMskOr64},
        // The steps keep their limit.
        {[](IREmitter& ir, const U32& a) { ir.SharedAtomicInc(a, Imm::Imm64(u64{9}), false); },
         Opcode::BufferAtomicInc64},
        {[](IREmitter& ir, const U32& a) { ir.SharedAtomicDec(a, Imm::Imm64(u64{9}), false); },
         Opcode::BufferAtomicDec64},
    };
    for (const Case& c : cases) {
        QmTest::ProgramBuilder b{1};
        b.info.stage = HwStage::Cs;
        IREmitter ir = b.At(0);
        c.emit(ir, ir.GetVectorReg(VectorReg{0}));
        Shader::Optimization::SharedMemoryToStoragePass(b.program, Compute(49152, 64),
                                                        SmallDevice());
        // Attaches the rewritten program to any failure below, since the checks themselves only
        // search for pieces of it.
        SCOPED_TRACE(b.Text());
        ASSERT_EQ(b.info.buffers.size(), 1u);
        EXPECT_EQ(b.info.buffers[0].used_types, Type::U64);
        const std::string text = b.Text();
        // The buffer index follows the opcode directly, so the match also rules out a longer
        // opcode name that merely starts the same. Index 0 is right because the list was empty
        // before the pass.
        EXPECT_NE(text.find(std::string(NameOf(c.buffer_op)) + " #0, "), std::string::npos);
        // The shared form has to be replaced, not left standing beside the buffer form.
        EXPECT_EQ(text.find("SharedAtomic"), std::string::npos);
    }
}

TEST(SharedMemoryToStoragePass, AFullBufferListFailsTheShader) {
    QmTest::ProgramBuilder b{1};
    b.info.stage = HwStage::Cs;
    // Leaves no free place for the buffer that the pass has to add.
    b.info.buffers.resize(b.info.buffers.capacity());
    IREmitter ir = b.At(0);
    ir.WriteShared(32, Imm::Imm32(1u), ir.GetVectorReg(VectorReg{0}), false);
    const std::string failure = Failure(b, [](Program& p) {
        // A size above the device limit forces the move; memory that fits would not need a buffer
        // and the pass would not fail.
        Shader::Optimization::SharedMemoryToStoragePass(p, Compute(49152, 64), SmallDevice());
    });
    // If the pass goes through, the text is empty and the search finds nothing, so a missing
    // failure is reported too.
    EXPECT_NE(failure.find("40 buffers"), std::string::npos) << failure;
}

// Barriers.

Profile NeedsBarriers() {
    Profile profile{};
    // Without this flag the pass inserts nothing, as the row with 64 invocations and no need for
    // barriers shows below.
    profile.needs_lds_barriers = 1;
    return profile;
}

AbstractSyntaxNode BlockNode(Block& block) {
    AbstractSyntaxNode node;
    // The type tells which member of data is meaningful, so both are set together. The node only
    // points at the block, which must outlive the syntax list.
    node.type = AbstractSyntaxNode::Type::Block;
    node.data.block = &block;
    return node;
}

TEST(SharedMemoryBarrierPass, UniformBlockSeparatesReadsFromWrites) {
    QmTest::ProgramBuilder b{1};
    b.info.stage = HwStage::Cs;
    IREmitter ir = b.At(0);
    const U32 address = ir.GetVectorReg(VectorReg{0});
    // Two reads in a row cannot conflict, so no barrier is expected between them.
    ir.LoadShared(32, false, address, false);
    ir.LoadShared(32, false, address, false);
    ir.WriteShared(32, Imm::Imm32(1u), address, false);
    ir.SharedAtomicIAdd(address, Imm::Imm32(1u), true); // the GDS: no LDS access
    ir.LoadShared(32, false, address, false);
    ir.Epilogue();
    // Only the barrier tests fill the syntax list, which describes the control flow as blocks,
    // conditions and merges.
    b.program.syntax_list = {BlockNode(b[0])};
    b.Run(
        [](Program& p) {
            Shader::Optimization::SharedMemoryBarrierPass(p, Compute(256, 64), NeedsBarriers());
        },
        Ssa::Before);
    // A barrier appears where the kind of access changes: before the write that follows the two
    // reads, and before the read that follows the write. The atomic marked with flag 1 neither
    // gets a barrier nor counts as a write. The last read is still open at the end of the program,
    // so one more barrier stands before the epilogue.
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs -):
  %0 = GetVectorRegister v0
  %1 = LoadSharedU32 %0
  %2 = LoadSharedU32 %0
  Barrier
  WriteSharedU32 %0, #1
  %3 = SharedAtomicIAdd32 %0, #1 (flags 0x1)
  Barrier
  %4 = LoadSharedU32 %0
  Barrier
  Epilogue
)");
}

TEST(SharedMemoryBarrierPass, OnlySixtyFourInvocationsWithSharedMemoryGetBarriers) {
    struct Case {
        u32 size;
        u32 x;
        u32 y;
        u8 needs;
    };
    // Each row breaks one condition: 32 invocations, 128 invocations, no shared memory, no need
    // for barriers, and 8 * 4 = 32 invocations spread over two dimensions. The last shows that the
    // product counts and not x alone.
    for (const Case c : {Case{256, 32, 1, 1}, Case{256, 128, 1, 1}, Case{0, 64, 1, 1},
                         Case{256, 64, 1, 0}, Case{256, 8, 4, 1}}) {
        QmTest::ProgramBuilder b{1};
        b.info.stage = HwStage::Cs;
        IREmitter ir = b.At(0);
        const U32 address = ir.GetVectorReg(VectorReg{0});
        // A write followed by a read would get a barrier if the conditions held, so unchanged text
        // proves that the pass stayed out.
        ir.WriteShared(32, Imm::Imm32(1u), address, false);
        ir.LoadShared(32, false, address, false);
        ir.Epilogue();
        b.program.syntax_list = {BlockNode(b[0])};
        const std::string before = b.Text();
        Profile profile{};
        profile.needs_lds_barriers = c.needs;
        Shader::Optimization::SharedMemoryBarrierPass(b.program, Compute(c.size, c.x, c.y),
                                                      profile);
        EXPECT_EQ(b.Text(), before) << c.x << "x" << c.y;
    }
}

TEST(SharedMemoryBarrierPass, DivergenceComesFromTheLocalInvocationIdOnly) {
    struct Case {
        Attribute source;
        bool divergent;
    };
    for (const Case c : {Case{Attribute::LocalInvocationId, true},
                         Case{Attribute::WorkgroupId, false}}) {
        QmTest::ProgramBuilder b{1};
        IREmitter ir = b.At(0);
        const U32 id = ir.GetAttributeU32(c.source, 0);
        // The attribute sits below an addition inside the comparison, so the check has to follow
        // operands and not just look at the condition itself. The workgroup id is the same for all
        // invocations of a group and cannot make them part ways.
        const U1 cond = ir.IEqual(ir.IAdd(id, Imm::Imm32(1u)), Imm::Imm32(4u));
        EXPECT_EQ(Shader::Optimization::IsDivergent(cond), c.divergent);
    }
    // An immediate has no operands to follow and is the same everywhere.
    EXPECT_FALSE(Shader::Optimization::IsDivergent(Imm::Imm1(true)));
}

TEST(SharedMemoryBarrierPass, ADivergentIfGetsOneBarrierAtItsMerge) {
    // b0: if (local id == 0) { b1: shared write } b2: shared read.
    QmTest::ProgramBuilder b{3};
    b.info.stage = HwStage::Cs;
    IREmitter ir0 = b.At(0);
    // Only invocations whose x id is 0 enter b1; the others go straight to b2.
    const U1 cond = ir0.IEqual(ir0.GetAttributeU32(Attribute::LocalInvocationId, 0),
                               Imm::Imm32(0u));
    const U32 address = ir0.GetVectorReg(VectorReg{0});
    b.At(1).WriteShared(32, Imm::Imm32(1u), address, false);
    b.At(1).WriteShared(32, Imm::Imm32(2u), address, false);
    b.At(2).LoadShared(32, false, address, false);
    b.At(2).Epilogue();
    // The edges and the syntax list describe the same branch and have to agree: b0 leads to the
    // body and to the merge, and the body leads to the merge.
    b.Edges({{0, 1}, {0, 2}, {1, 2}});
    AbstractSyntaxNode if_node;
    if_node.type = AbstractSyntaxNode::Type::If;
    if_node.data.if_node.cond = cond;
    if_node.data.if_node.body = &b[1];
    if_node.data.if_node.merge = &b[2];
    AbstractSyntaxNode end_if;
    end_if.type = AbstractSyntaxNode::Type::EndIf;
    end_if.data.end_if.merge = &b[2];
    // The nodes stand in program order, with the body between the If and its EndIf, and both of
    // these name b2 as the merge.
    b.program.syntax_list = {BlockNode(b[0]), if_node, BlockNode(b[1]), end_if, BlockNode(b[2])};
    b.Run(
        [](Program& p) {
            Shader::Optimization::SharedMemoryBarrierPass(p, Compute(256, 64), NeedsBarriers());
        },
        Ssa::Before);
    // A barrier inside b1 would be met only by the invocations that took the branch, so the writes
    // there are left bare. The barrier stands at the top of b2, where both paths have joined, and
    // separates both writes from the read. The second barrier in b2 belongs to that read, which is
    // still open at the epilogue.
    EXPECT_EQ(b.Text(), R"(b0 (preds -, succs b1 b2):
  %0 = GetAttributeU32 LocalInvocationId, #0
  %1 = IEqual32 %0, #0
  %2 = GetVectorRegister v0
b1 (preds b0, succs b2):
  WriteSharedU32 %2, #1
  WriteSharedU32 %2, #2
b2 (preds b0 b1, succs -):
  Barrier
  %3 = LoadSharedU32 %2
  Barrier
  Epilogue
)");
}

} // namespace shared_memory_passes_test
} // namespace
