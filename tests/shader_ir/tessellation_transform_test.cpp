// The tessellation transforms on built hull and domain programs, as the
// translator leaves them after SSA construction: the tessellation constants
// in a host buffer below 2^40 whose V# sits in user data s0 to s3, reads of
// its words, LDS accesses at addresses built from them and factor stores.
// Results are checked after constant propagation, as the recompiler runs it.

#include <sys/mman.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/runtime_info.h"

namespace {

using namespace Shader::IR;
using Imm = IREmitter;
using Shader::HwStage;
using Shader::RuntimeInfo;
using Shader::SwStage;

using Words = std::array<u32, 9>;

/// Input stride 64, output stride 48, output bases 0x100 and 0x200, patch
/// constants at 0x400.
constexpr Words kConstants{64, 48, 0x100, 0x200, 0x11, 0x400, 0x22, 0x33, 0x44};

// Holds a program under construction, its runtime info and a mapped page with the tessellation
// constants. The page must be real memory: the tests expect strides and bases that appear nowhere
// but in these words, reached through the address in user data.
struct Tess {
    Tess(SwStage stage, const Words& words, size_t num_blocks = 1)
        : b{num_blocks}, runtime{stage, stage == SwStage::TessellationControl ? HwStage::Hs
                                                                                 : HwStage::Vs} {
        // The buffer's 40-bit base must hold the address.
        memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                      -1, 0);
        EXPECT_NE(memory, MAP_FAILED);
        std::memcpy(memory, words.data(), sizeof(words));
        const u64 address = reinterpret_cast<u64>(memory);
        // The first two words carry the low and high half of the page's address. MAP_32BIT keeps
        // the page in the low 2 GiB, so the high half is 0 and sets no bits in the second word.
        user_data = {static_cast<u32>(address), static_cast<u32>(address >> 32), 0, 0x00027FAC};
        b.info.user_data = user_data;
        b.info.l_stage = stage;
        b.info.stage = runtime.hw_stage;
        auto& tcs = runtime.sw_info.tcs_info;
        // Three output points keep the ordinary tests off the single-point path; the pass-through
        // test sets this to 1 before it runs the transforms.
        tcs.num_output_cp = 3;
        tcs.tess_type = 1;  // triangles
    }
    ~Tess() {
        // The page is unmapped only if mmap succeeded, as MAP_FAILED is no mapping.
        if (memory != MAP_FAILED) {
            munmap(memory, 4096);
        }
    }
    // A copy would hold the same page and unmap it a second time.
    Tess(const Tess&) = delete;
    Tess& operator=(const Tess&) = delete;

    IREmitter At(size_t block) { return b.At(block); }
    // The index counts dwords, so Word(ir, 5) reads the patch constant base 0x400. Another
    // first_user_reg builds a handle from other registers, which gives a second V# for the
    // ambiguity case.
    U32 Word(IREmitter& ir, u32 index, u32 first_user_reg = 0) {
        const Value handle = ir.CompositeConstruct(
            ir.GetUserData(ScalarReg{first_user_reg}), ir.GetUserData(ScalarReg{first_user_reg + 1}),
            ir.GetUserData(ScalarReg{first_user_reg + 2}),
            ir.GetUserData(ScalarReg{first_user_reg + 3}));
        return ir.ReadConstBuffer(handle, Imm::Imm32(index), {});
    }
    /// A value the passes cannot see through.
    U32 Opaque(IREmitter& ir, u32 reg) { return ir.GetAttributeU32(Attribute::Param0 + reg, 0); }

    void RunHull() {
        // The epilogue goes into block 0, so RunHull and RunDomain suit programs of one block that
        // the test has not ended itself.
        At(0).Epilogue();
        b.Run([this](Program& p) { Shader::Optimization::TessellationPreprocess(p, runtime); },
              QmTest::Ssa::After);
        b.Run([this](Program& p) { Shader::Optimization::HullShaderTransform(p, runtime); },
              QmTest::Ssa::After);
        // Propagation folds the index arithmetic that the transforms leave behind; the tests
        // compare operands as immediates and would find instructions without it.
        Shader::Optimization::ConstantPropagationPass(b.program.post_order_blocks);
    }
    void RunDomain() {
        At(0).Epilogue();
        b.Run([this](Program& p) { Shader::Optimization::TessellationPreprocess(p, runtime); },
              QmTest::Ssa::After);
        b.Run([this](Program& p) { Shader::Optimization::DomainShaderTransform(p, runtime); },
              QmTest::Ssa::After);
        Shader::Optimization::ConstantPropagationPass(b.program.post_order_blocks);
    }
    std::string Failure(bool domain = false) {
        // The epilogue goes into the last block here, because the failing programs may have
        // several blocks.
        At(b.program.blocks.size() - 1).Epilogue();
        try {
            // The passes are called directly and not through b.Run, since a pass that throws
            // leaves the program half changed. Exceptions of other types are not caught and fail
            // the test.
            Shader::Optimization::TessellationPreprocess(b.program, runtime);
            if (domain) {
                Shader::Optimization::DomainShaderTransform(b.program, runtime);
            } else {
                Shader::Optimization::HullShaderTransform(b.program, runtime);
            }
        } catch (const Shader::Gcn::UntranslatableShader& e) {
            return e.what();
        }
        // This text matches none of the expected messages, so a shader that goes through
        // unexpectedly fails the caller's search and is printed.
        return "no failure";
    }
    std::vector<const Inst*> Find(Opcode op) {
        std::vector<const Inst*> found;
        // Results come in block list order and, within a block, in instruction order. The tests
        // index into them and rely on that.
        for (Block* const block : b.program.blocks) {
            for (const Inst& inst : *block) {
                if (inst.GetOpcode() == op) {
                    found.push_back(&inst);
                }
            }
        }
        return found;
    }

    QmTest::ProgramBuilder b;
    RuntimeInfo runtime;
    void* memory = MAP_FAILED;
    std::array<u32, 4> user_data{};
};

/// The immediates of the instruction's first operands.
std::vector<u32> Immediates(const Inst* inst, size_t from, size_t count) {
    std::vector<u32> values;
    for (size_t i = from; i < from + count; ++i) {
        const Value arg = inst->Arg(i);
        // An operand that is still an instruction becomes 0xDEAD, so the comparison fails with a
        // visible value and U32 is not asked of a non-immediate.
        values.push_back(arg.IsImmediate() ? arg.U32() : 0xDEADu);
    }
    return values;
}

using U = std::vector<u32>;

TEST(HullShaderTransform, ControlPointsAndPatchConstantsBecomeAttributes) {
    Tess t{SwStage::TessellationControl, kConstants};
    IREmitter ir = t.At(0);
    ir.Prologue();
    const U32 invocation = t.Opaque(ir, 0);
    // The output control point: invocation * word 1 + word 3 + 20.
    const U32 output{ir.IAdd(U32{ir.IAdd(U32{ir.IMul(invocation, t.Word(ir, 1))}, t.Word(ir, 3))},
                             Imm::Imm32(20u))};
    const U32 value = t.Opaque(ir, 1);
    ir.WriteShared(32, value, output, false);
    // A 64-bit read of the inputs at byte 32.
    const Value input = ir.LoadShared(64, false, Imm::Imm32(32u), false);
    // The 64-bit value is split and one half written to a register, which gives the load a use in
    // the program.
    ir.SetVectorReg(VectorReg{0}, U32{ir.CompositeExtract(ir.UnpackUint2x32(U64{input}), 0)});
    // Patch constants at word 5 + 24, 32 and 64 bits.
    const U32 patch{ir.IAdd(t.Word(ir, 5), Imm::Imm32(24u))};
    ir.WriteShared(32, t.Opaque(ir, 2), patch, false);
    // The first component is the low dword, so it belongs to byte 24 and the second to byte 28.
    ir.WriteShared(64, U64{ir.PackUint2x32(ir.CompositeConstruct(t.Opaque(ir, 3), t.Opaque(ir, 4)))},
                   patch, false);
    // Words the transforms do not interpret stay reads.
    for (const u32 word : {4u, 6u, 7u, 8u}) {
        ir.SetVectorReg(VectorReg{word}, t.Word(ir, word));
    }
    t.RunHull();

    const auto& tcs = t.runtime.sw_info.tcs_info;
    // These come from the mapped words: word 1 is the output stride 48, word 0 the input stride 64
    // and word 3 the base 0x200.
    EXPECT_EQ(tcs.output_cp_stride, 48u);
    EXPECT_EQ(tcs.ls_stride, 64u);
    EXPECT_EQ(tcs.hs_output_base, 0x200u);
    EXPECT_EQ(t.b.info.tess_consts_ptr_base, 104u);
    EXPECT_EQ(t.b.info.tess_consts_dword_offset, 0);

    const auto outputs = t.Find(Opcode::SetTcsGenericAttribute);
    ASSERT_EQ(outputs.size(), 1u);
    // An attribute has four dwords, 16 bytes: 20 / 16 gives attribute 1, and the 4 bytes left over
    // give component 1.
    EXPECT_EQ(Immediates(outputs[0], 1, 2), (U{1, 1}));  // 20 bytes into the point
    const Inst* cast = outputs[0]->Arg(0).InstValue();
    ASSERT_EQ(cast->GetOpcode(), Opcode::BitCastF32U32);
    EXPECT_EQ(cast->Arg(0), Value{value});

    const auto inputs = t.Find(Opcode::GetTessGenericAttribute);
    ASSERT_EQ(inputs.size(), 2u);
    // Byte 32 with stride 64 lies in point 0, at attribute 32 / 16 = 2. The 64-bit load turns into
    // two reads, of components 0 and 1.
    EXPECT_EQ(Immediates(inputs[0], 0, 3), (U{0, 2, 0}));
    EXPECT_EQ(Immediates(inputs[1], 0, 3), (U{0, 2, 1}));
    EXPECT_TRUE(t.Find(Opcode::LoadSharedU64).empty());
    EXPECT_TRUE(t.Find(Opcode::WriteSharedU32).empty());

    const auto patches = t.Find(Opcode::SetPatch);
    ASSERT_EQ(patches.size(), 3u);
    // Patch values below 6 are tessellation levels, and the dword components start at 6. Byte 24
    // is dword 6, so 6 + 6 = 12; the 64-bit store covers 12 and 13.
    EXPECT_EQ(patches[0]->Arg(0).Patch(), static_cast<Patch>(12));
    EXPECT_EQ(patches[1]->Arg(0).Patch(), static_cast<Patch>(12));
    EXPECT_EQ(patches[2]->Arg(0).Patch(), static_cast<Patch>(13));

    // The reads of words 1, 3 and 5 went into the addresses and must be gone; the four
    // uninterpreted ones remain in program order.
    std::vector<u32> left;
    for (const Inst* read : t.Find(Opcode::ReadConstBuffer)) {
        left.push_back(read->Arg(1).U32());
    }
    EXPECT_EQ(left, (U{4, 6, 7, 8}));
}

TEST(HullShaderTransform, FactorStoresBecomeTessellationLevels) {
    Tess t{SwStage::TessellationControl, kConstants};
    IREmitter ir = t.At(0);
    ir.Prologue();
    // The factor test needs one LDS address built from the constants, because a hull program
    // without one is refused, as the failure cases below show.
    ir.WriteShared(32, t.Opaque(ir, 0), U32{ir.IAdd(t.Word(ir, 3), Imm::Imm32(0u))}, false);
    // Registers 8 to 11 keep this buffer apart from the constants' V# in 0 to 3.
    const Value handle = ir.CompositeConstruct(ir.GetUserData(ScalarReg{8}),
                                               ir.GetUserData(ScalarReg{9}),
                                               ir.GetUserData(ScalarReg{10}),
                                               ir.GetUserData(ScalarReg{11}));
    // This attribute in the address marks a factor store. The second store below has an opaque
    // value in its place and must be left alone.
    const U32 base = ir.GetAttributeU32(Attribute::TessFactorsBufferBase, 0);
    const F32 x = ir.GetAttribute(Attribute::Param0 + 5, 0, 0);
    // The first level is the bits of a float, so the transform can take x itself; the others are
    // plain integers and need a cast.
    const U32 levels[] = {ir.BitCast<U32, F32>(x), t.Opaque(ir, 1), t.Opaque(ir, 2),
                          t.Opaque(ir, 3)};
    ir.StoreBufferU32(4, handle, ir.CompositeConstruct(Imm::Imm32(0u), Imm::Imm32(0u), base),
                      ir.CompositeConstruct(levels[0], levels[1], levels[2], levels[3]), {});
    // A store elsewhere stays.
    ir.StoreBufferU32(1, handle,
                      ir.CompositeConstruct(Imm::Imm32(0u), Imm::Imm32(4u), t.Opaque(ir, 6)),
                      t.Opaque(ir, 7), {});
    t.RunHull();

    const auto patches = t.Find(Opcode::SetPatch);
    ASSERT_EQ(patches.size(), 4u);
    // A triangle has three edges and one inner level, so the fourth dword goes to
    // TessellationLodInteriorU and the bottom edge is skipped.
    const Patch expected[] = {Patch::TessellationLodLeft, Patch::TessellationLodTop,
                              Patch::TessellationLodRight, Patch::TessellationLodInteriorU};
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(patches[k]->Arg(0).Patch(), expected[k]);
    }
    EXPECT_EQ(patches[0]->Arg(1), Value{x}) << "a bit-cast float is written as itself";
    const Inst* cast = patches[1]->Arg(1).InstValue();
    ASSERT_EQ(cast->GetOpcode(), Opcode::BitCastF32U32);
    EXPECT_EQ(cast->Arg(0), Value{levels[1]});
    EXPECT_TRUE(t.Find(Opcode::StoreBufferU32x4).empty());
    EXPECT_EQ(t.Find(Opcode::StoreBufferU32).size(), 1u);
}

TEST(HullShaderTransform, PassThroughCopiesTheInputPointToTheOutput) {
    // Input and output strides 40, output base 0, one output point.
    Words words = kConstants;
    // Equal strides, an output base of 0 and a single output point together describe a hull shader
    // that leaves its control points as they came in. The expected copies appear without any
    // output point write in the program.
    words[0] = 40;
    words[1] = 40;
    words[3] = 0;
    Tess t{SwStage::TessellationControl, words};
    t.runtime.sw_info.tcs_info.num_output_cp = 1;
    IREmitter ir = t.At(0);
    ir.Prologue();
    const U32 info = ir.GetAttributeU32(Attribute::PackedHullInvocationInfo, 0);
    // Offset 8 and width 5 select bits 8 to 12, the output point number. With one output point it
    // can only be 0.
    ir.SetVectorReg(VectorReg{0}, ir.BitFieldExtract(info, Imm::Imm32(8u), Imm::Imm32(5u)));
    ir.SetVectorReg(VectorReg{1}, ir.BitFieldExtract(info, Imm::Imm32(0u), Imm::Imm32(8u)));
    // Word 3 is 0 here, so the address is plain byte 8.
    ir.WriteShared(32, t.Opaque(ir, 0), U32{ir.IAdd(t.Word(ir, 3), Imm::Imm32(8u))}, false);
    t.RunHull();

    const auto copies = t.Find(Opcode::SetTcsGenericAttribute);
    // 40 bytes need three attributes, since two cover only 32, and 3 * 4 = 12 components are
    // copied. They come attribute by attribute: copy 5 is attribute 1, component 1.
    ASSERT_EQ(copies.size(), 12u);  // ceil(40 / 16) attributes of four components
    for (u32 i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Immediates(copies[i], 1, 2), (U{i / 4, i % 4}));
        const Inst* read = copies[i]->Arg(0).InstValue();
        ASSERT_EQ(read->GetOpcode(), Opcode::GetTessGenericAttribute);
        // The point index is an attribute read and no immediate, so the next line compares from
        // operand 1 on.
        EXPECT_EQ(read->Arg(0).InstValue()->GetOpcode(), Opcode::GetAttributeU32);
        EXPECT_EQ(Immediates(read, 1, 2), (U{i / 4, i % 4}));
    }
    // Both invocation-info fields fold to 0; the LDS write is a patch constant.
    for (const Inst* write : t.Find(Opcode::SetVectorRegister)) {
        EXPECT_TRUE(write->Arg(1).IsImmediate());
        EXPECT_EQ(write->Arg(1).U32(), 0u);
    }
    const auto patches = t.Find(Opcode::SetPatch);
    ASSERT_EQ(patches.size(), 1u);
    // Byte 8 is dword 2, and components start at 6: 6 + 2 = 8.
    EXPECT_EQ(patches[0]->Arg(0).Patch(), static_cast<Patch>(8));
}

TEST(HullShaderTransform, OutputControlPointNumberIsTheInvocation) {
    Tess t{SwStage::TessellationControl, kConstants};
    IREmitter ir = t.At(0);
    ir.Prologue();
    const U32 info = ir.GetAttributeU32(Attribute::PackedHullInvocationInfo, 0);
    const U32 point = ir.BitFieldExtract(info, Imm::Imm32(8u), Imm::Imm32(5u));
    // The address is point * 48 + 0x200 with nothing added, so it names the first dword of the
    // point, attribute 0 and component 0.
    ir.WriteShared(32, t.Opaque(ir, 0),
                   U32{ir.IAdd(U32{ir.IMul(point, t.Word(ir, 1))}, t.Word(ir, 3))}, false);
    t.RunHull();
    const auto outputs = t.Find(Opcode::SetTcsGenericAttribute);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(Immediates(outputs[0], 1, 2), (U{0, 0}));
    // The opaque value is read through GetAttributeU32 as well, so the loop accepts any one read
    // of InvocationId among the results.
    bool reads_invocation = false;
    for (const Inst* read : t.Find(Opcode::GetAttributeU32)) {
        reads_invocation |= read->Arg(0).Attribute() == Attribute::InvocationId;
    }
    EXPECT_TRUE(reads_invocation);
}

TEST(DomainShaderTransform, ControlPointsAndPatchConstantsAreRead) {
    Tess t{SwStage::TessellationEval, kConstants};
    IREmitter ir = t.At(0);
    ir.Prologue();
    // Point 2's dword at 20: 2 * word 1 + word 3 + 20.
    const U32 point{ir.IAdd(U32{ir.IAdd(U32{ir.IMul(Imm::Imm32(2u), t.Word(ir, 1))}, t.Word(ir, 3))},
                            Imm::Imm32(20u))};
    ir.SetVectorReg(VectorReg{0}, U32{ir.LoadShared(32, false, point, false)});
    const Value constant = ir.LoadShared(64, false, U32{ir.IAdd(t.Word(ir, 5), Imm::Imm32(8u))}, false);
    // The high half alone is used, yet the 64-bit load must still become two patch reads.
    ir.SetVectorReg(VectorReg{1}, U32{ir.CompositeExtract(ir.UnpackUint2x32(U64{constant}), 1)});
    t.RunDomain();
    // The domain transform records the stride in tes_info, where the hull transform uses tcs_info.
    EXPECT_EQ(t.runtime.sw_info.tes_info.output_cp_stride, 48u);
    const auto points = t.Find(Opcode::GetTessGenericAttribute);
    ASSERT_EQ(points.size(), 1u);
    // The address is 2 * 48 + 0x200 + 20. Less the base that is 116 bytes: 116 / 48 gives point 2
    // with 20 left, which is attribute 1, component 1.
    EXPECT_EQ(Immediates(points[0], 0, 3), (U{2, 1, 1}));
    const auto patches = t.Find(Opcode::GetPatch);
    ASSERT_EQ(patches.size(), 2u);
    // Bytes 8 and 12 are dwords 2 and 3, hence 6 + 2 = 8 and 6 + 3 = 9.
    EXPECT_EQ(patches[0]->Arg(0).Patch(), static_cast<Patch>(8));
    EXPECT_EQ(patches[1]->Arg(0).Patch(), static_cast<Patch>(9));
}

TEST(TessellationTransforms, AnAddressThroughAPhiOfTwoRegionsFails) {
    Tess t{SwStage::TessellationControl, kConstants, 4};
    // The edges form a diamond, so block 3 has two predecessors and its phi can join an address
    // from each side.
    t.b.Edges({{0, 1}, {0, 2}, {1, 3}, {2, 3}});
    IREmitter entry = t.At(0);
    entry.Prologue();
    IREmitter left = t.At(1);
    // Word 2 and word 5 are bases of different regions. Each address would be fine alone, but the
    // load behind the phi cannot be given one attribute type.
    const U32 outputs{left.IAdd(t.Word(left, 2), Imm::Imm32(4u))};
    IREmitter right = t.At(2);
    const U32 patches{right.IAdd(t.Word(right, 5), Imm::Imm32(8u))};
    // The operands are listed as 1, 2, the order of the edges into block 3, as the structure rules
    // ask of a phi.
    Inst* const phi = t.b.Phi(3, Type::U32, {{1, outputs}, {2, patches}});
    IREmitter join = t.At(3);
    join.SetVectorReg(VectorReg{0}, U32{join.LoadShared(32, false, U32{Value{phi}}, false)});
    join.Epilogue();
    const std::string failure = t.Failure();
    EXPECT_NE(failure.find("Assertion Failed!\nLDS instruction LoadSharedU32 accesses ambiguous "
                           "attribute type"),
              std::string::npos)
        << failure;
}

TEST(TessellationTransforms, GuestShapesTheyCannotFollowFailTheShader) {
    // One program that must be refused, with a part of the message it must give. build is a plain
    // function pointer, so its lambdas cannot capture and get the fixture and block 0's emitter as
    // arguments.
    struct Case {
        const char* what;
        bool domain;
        void (*build)(Tess&, IREmitter&);
        const char* message;
    };
    const Case cases[] = {
        {"no LDS address from the constants", false,
         [](Tess& t, IREmitter& ir) { ir.WriteShared(32, t.Opaque(ir, 0), Imm::Imm32(0u), false); },
         "derives from the tessellation constants"},
        {"a constant read at a dynamic index", false,
         [](Tess& t, IREmitter& ir) {
             // The handle is the same V# that Word builds by default; only the index is opaque, so
             // the failure is about the index.
             const Value handle = ir.CompositeConstruct(
                 ir.GetUserData(ScalarReg{0}), ir.GetUserData(ScalarReg{1}),
                 ir.GetUserData(ScalarReg{2}), ir.GetUserData(ScalarReg{3}));
             ir.WriteShared(32, t.Opaque(ir, 0), ir.ReadConstBuffer(handle, t.Opaque(ir, 1), {}),
                            false);
         },
         "Tessellation constant read with dynamic index"},
        {"two V#s, in blocks of their own", false,
         [](Tess& t, IREmitter& ir) {
             ir.WriteShared(32, t.Opaque(ir, 0), t.Word(ir, 3), false);
             IREmitter next = t.At(1);
             // This read takes its V# from registers 4 to 7, the one in block 0 from 0 to 3. Both
             // feed LDS addresses, so neither can be chosen as the constants.
             next.WriteShared(32, t.Opaque(next, 0), t.Word(next, 3, 4), false);
         },
         "TessConstants V# is ambiguous"},
        {"a hull read of patch constants", false,
         [](Tess& t, IREmitter& ir) {
             ir.SetVectorReg(VectorReg{0}, U32{ir.LoadShared(32, false, t.Word(ir, 5), false)});
         },
         "Unhandled read of patchconst attribute in hull shader"},
        {"a hull patch constant at a computed address", false,
         [](Tess& t, IREmitter& ir) {
             ir.WriteShared(32, t.Opaque(ir, 0), U32{ir.IAdd(t.Word(ir, 5), t.Opaque(ir, 1))},
                            false);
         },
         "patch addr non imm"},
        {"a factor store with an index", false,
         [](Tess& t, IREmitter& ir) {
             // Without this write the program would be refused for having no LDS address from the
             // constants, and the factor store would not be reached.
             ir.WriteShared(32, t.Opaque(ir, 0), t.Word(ir, 3), false);
             ir.StoreBufferU32(
                 1, ir.CompositeConstruct(t.Opaque(ir, 1), t.Opaque(ir, 1), t.Opaque(ir, 1), t.Opaque(ir, 1)),
                 ir.CompositeConstruct(t.Opaque(ir, 2), Imm::Imm32(0u),
                                       ir.GetAttributeU32(Attribute::TessFactorsBufferBase, 0)),
                 t.Opaque(ir, 3), {});
         },
         "unhandled pattern in tess factor store"},
        {"a triangle factor past the inner level", false,
         [](Tess& t, IREmitter& ir) {
             ir.WriteShared(32, t.Opaque(ir, 0), t.Word(ir, 3), false);
             // Byte 16 is dword 16 / 4 = 4, while a triangle's factors are numbers 0 to 3.
             ir.StoreBufferU32(
                 1, ir.CompositeConstruct(t.Opaque(ir, 1), t.Opaque(ir, 1), t.Opaque(ir, 1), t.Opaque(ir, 1)),
                 ir.CompositeConstruct(Imm::Imm32(0u), Imm::Imm32(16u),
                                       ir.GetAttributeU32(Attribute::TessFactorsBufferBase, 0)),
                 t.Opaque(ir, 3), {});
         },
         "Tessellation factor 4 of type 1"},
        {"a domain patch constant at a computed address", true,
         [](Tess& t, IREmitter& ir) {
             ir.SetVectorReg(VectorReg{0},
                             U32{ir.LoadShared(32, false, U32{ir.IAdd(t.Word(ir, 5), t.Opaque(ir, 1))},
                                               false)});
         },
         "patch constant read at a computed address"},
        {"a domain read of word 0", true,
         [](Tess& t, IREmitter& ir) {
             ir.SetVectorReg(VectorReg{0},
                             U32{ir.LoadShared(32, false, U32{ir.IAdd(t.Word(ir, 1), t.Word(ir, 0))},
                                               false)});
         },
         "reads tessellation constant 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture per case keeps a program left half changed by a throw out of the next
        // one. Two blocks are made for all cases, though only the V# case writes into the second.
        Tess t{c.domain ? SwStage::TessellationEval : SwStage::TessellationControl, kConstants, 2};
        t.b.Edges({{0, 1}});
        IREmitter ir = t.At(0);
        ir.Prologue();
        c.build(t, ir);
        const std::string failure = t.Failure(c.domain);
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
    }
}

} // namespace
