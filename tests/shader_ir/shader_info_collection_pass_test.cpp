/*
 * Checks what CollectShaderInfoPass leaves in a shader's Info by building tiny programs, running
 * the pass and reading the fields back. The bulk is a table whose rows pair a function that emits
 * instructions with a predicate on the resulting Info; a loop gives each row a program of its own.
 * Collect returns a reference into the builder, so the builder must outlive any use of the result.
 * Direct memory access hangs on an environment variable, so its checks sit in a disabled test that
 * a second test starts in a child process of the same binary.
 */
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/profile.h"
#include "support/process.h"

namespace {

using namespace Shader;
using namespace Shader::IR;
using Imm = IREmitter;

/// A vector of two words for constant reads.
Value Base(IREmitter& ir) {
    // No test executes the read, so one register can fill both components of the address.
    const U32 word = ir.GetUserData(ScalarReg{0});
    return ir.CompositeConstruct(word, word);
}

/// A constant read; a flattened one carries its flat-buffer offset in the flags.
void ReadConst(IREmitter& ir, u32 flatbuf_offset) {
    // The offset goes onto the instruction itself, and the tests use 0 for a read that was not
    // flattened.
    const Value read = ir.ReadConst(Base(ir), Imm::Imm32(0u));
    read.InstValue()->SetFlags(flatbuf_offset);
}

Info& Collect(QmTest::ProgramBuilder& b) {
    Optimization::CollectShaderInfoPass(b.program, Profile{});
    return b.info;
}

TEST(CollectShaderInfoPass, InfoTable) {
    struct Case {
        const char* name;
        // A std::function rather than a plain function pointer, because the rows that need the
        // float immediate capture it.
        std::function<void(IREmitter&)> build;
        std::function<bool(const Info&)> holds;
    };
    const F32 one = Imm::Imm32(1.0f);
    const Case cases[] = {
        {"discards", [](IREmitter& ir) { ir.Discard(); },
         [](const Info& i) { return i.has_discard; }},
        {"16-bit shared memory",
         [](IREmitter& ir) { ir.LoadShared(16, false, Imm::Imm32(0u), false); },
         [](const Info& i) { return i.shared_types == 1; }},
        {"32-bit shared atomics",
         [](IREmitter& ir) { ir.SharedAtomicIAdd(Imm::Imm32(0u), Imm::Imm32(1u), false); },
         [](const Info& i) { return i.shared_types == 2 && !i.uses_shared_int64_atomics; }},
        {"64-bit shared atomics",
         [](IREmitter& ir) { ir.SharedAtomicXor(Imm::Imm32(0u), Imm::Imm64(u64{1}), false); },
         [](const Info& i) { return i.shared_types == 4 && i.uses_shared_int64_atomics; }},
        {"user data registers modulo 32",
         [](IREmitter& ir) {
             // Register 3 sets bit 3 and register 33 wraps to bit 1, which together give 0b1010.
             ir.GetUserData(ScalarReg{3});
             ir.GetUserData(ScalarReg{33});
         },
         [](const Info& i) { return i.ud_mask == 0b1010; }},
        {"loads and stores by component",
         [one](IREmitter& ir) {
             // Each attribute keeps a mask with one bit per component: component 1 gives 0b10,
             // component 0 gives 1 and component 3 gives 0b1000. Loads and stores are kept in
             // separate arrays.
             ir.GetAttribute((Attribute::Param0 + 2), 1);
             ir.GetAttributeU32(Attribute::SampleIndex, 0);
             ir.SetAttribute(Attribute::Position0, one, 3);
         },
         [](const Info& i) {
             return i.loads[static_cast<size_t>(Attribute::Param0 + 2)] == 0b10 &&
                    i.loads[static_cast<size_t>(Attribute::SampleIndex)] == 1 &&
                    i.stores[static_cast<size_t>(Attribute::Position0)] == 0b1000;
         }},
        {"patch 5 is an inner level", [one](IREmitter& ir) { ir.SetPatch(Patch{5}, one); },
         [](const Info& i) {
             // Tessellation levels have flags of their own and must stay out of the generic mask.
             // The later rows for patches 9 and 14 fit groups of four counted from patch 6: (9 -
             // 6) / 4 is group 0 and (14 - 6) / 4 is group 2, hence the masks 1 and 0b100.
             return i.stores_tess_level_inner && !i.stores_tess_level_outer && i.uses_patches == 0;
         }},
        {"patch 2 is an outer level", [one](IREmitter& ir) { ir.SetPatch(Patch{2}, one); },
         [](const Info& i) { return i.stores_tess_level_outer && !i.stores_tess_level_inner; }},
        {"patch 9 is generic group 0", [one](IREmitter& ir) { ir.SetPatch(Patch{9}, one); },
         [](const Info& i) { return i.uses_patches == 1 && !i.stores_tess_level_inner; }},
        {"reading a level marks no generic group", [](IREmitter& ir) { ir.GetPatch(Patch{1}); },
         [](const Info& i) { return i.uses_patches == 0; }},
        {"reading patch 14 marks group 2", [](IREmitter& ir) { ir.GetPatch(Patch{14}); },
         [](const Info& i) { return i.uses_patches == 0b100; }},
        {"exclusive or", [](IREmitter& ir) { ir.BitwiseXor(Imm::Imm32(1u), Imm::Imm32(2u)); },
         [](const Info& i) { return i.has_bitwise_xor; }},
        {"ballots use lane ids",
         [](IREmitter& ir) { ir.Ballot(Imm::Imm1(true)); },
         [](const Info& i) { return i.uses_group_ballot && i.uses_lane_id; }},
        {"lane reads are ballots without lane ids",
         [](IREmitter& ir) { ir.ReadFirstLane(Imm::Imm32(1u)); },
         [](const Info& i) { return i.uses_group_ballot && !i.uses_lane_id; }},
        {"a lane write reads the lane index",
         [](IREmitter& ir) { ir.WriteLane(Imm::Imm32(1u), Imm::Imm32(2u), Imm::Imm32(3u)); },
         [](const Info& i) { return i.uses_lane_id; }},
        {"quads, shuffles and the clock",
         [](IREmitter& ir) {
             ir.QuadBroadcast(Imm::Imm32(1u), Imm::Imm32(0u));
             ir.ShuffleXor(Imm::Imm32(1u), Imm::Imm32(1u));
             ir.Memtime();
         },
         [](const Info& i) {
             return i.uses_group_quad && i.uses_group_shuffle && i.uses_shader_clock &&
                    !i.uses_group_ballot;
         }},
        {"half floats and doubles",
         [](IREmitter& ir) {
             ir.FPConvert(16, Imm::Imm32(1.0f));
             ir.PackDouble2x32(ir.CompositeConstruct(Imm::Imm32(1u), Imm::Imm32(2u)));
         },
         [](const Info& i) { return i.uses_fp16 && i.uses_fp64; }},
        {"a double compared without a pack or an unpack",
         [](IREmitter& ir) {
             // The operands of the comparison are the only sign of a double here, apart from the
             // conversion that makes them. The result of the comparison does not matter.
             const IR::F64 wide{ir.FPConvert(64, Imm::Imm32(1.0f))};
             ir.FPLessThan(wide, wide);
         },
         [](const Info& i) { return i.uses_fp64 && !i.uses_fp16; }},
        {"two flattened constant reads: one flat buffer, no memory access",
         [](IREmitter& ir) {
             // Two different nonzero offsets show that the second read finds the buffer entry made
             // by the first instead of adding another.
             ReadConst(ir, 16);
             ReadConst(ir, 17);
         },
         [](const Info& i) {
             return i.buffers.size() == 1 && i.buffers[0].buffer_type == BufferType::Flatbuf &&
                    i.buffers[0].used_types == Type::U32 && !i.buffers[0].is_written &&
                    i.has_readconst && !i.uses_dma && i.readconst_types == 0;
         }},
        {"an unflattened read without direct memory access",
         [](IREmitter& ir) { ReadConst(ir, 0); },
         [](const Info& i) {
             // The flat buffer is listed even though the offset is 0. Only the two buffers for
             // direct memory access, which the child process test expects, stay away.
             return i.buffers.size() == 1 && !i.uses_dma && i.readconst_types == 0;
         }},
        {"nothing else marks anything", [](IREmitter& ir) { ir.LaneId(); },
         [](const Info& i) { return i.uses_lane_id && !i.uses_group_ballot && !i.has_discard; }},
    };
    for (const Case& c : cases) {
        // A new program for each row keeps the marks of one row from satisfying the predicate of
        // the next.
        QmTest::ProgramBuilder b{1};
        IREmitter ir = b.At(0);
        c.build(ir);
        EXPECT_TRUE(c.holds(Collect(b))) << c.name;
    }
}

TEST(CollectShaderInfoPass, AFullBufferListFailsTheShader) {
    QmTest::ProgramBuilder b{1};
    // Fills the list to its limit beforehand, so the flat buffer that the read needs is the one
    // too many.
    b.info.buffers.resize(kMaxBuffers);
    IREmitter ir = b.At(0);
    ReadConst(ir, 16);
    try {
        Collect(b);
        // Reached only when nothing was thrown. An exception of an unrelated type is not caught
        // below and fails the test through the framework.
        ADD_FAILURE() << "the shader did not fail";
    } catch (const Gcn::UntranslatableShader& error) {
        EXPECT_STREQ(error.what(), "The shader uses more than 40 buffers");
    }
}

// Runs in a child process with QM_DIRECT_MEMORY_ACCESS set: the switch is
// read once per process.
TEST(CollectShaderInfoPass, DISABLED_DirectMemoryAccessChild) {
    // The first round runs with the variable set and the second after it was removed, and both
    // must give the same result.
    for (int round = 0; round < 2; ++round) {
        QmTest::ProgramBuilder b{1};
        // The parent looks for this hash, in lower-case hexadecimal, in the log of the child.
        b.info.pgm_hash = 0xABCD;
        IREmitter ir = b.At(0);
        ReadConst(ir, 0);
        const Info& info = Collect(b);
        // An assertion that ends the test, since the lines below index three entries. Their order
        // is checked as well.
        ASSERT_EQ(info.buffers.size(), 3u);
        EXPECT_EQ(info.buffers[0].buffer_type, BufferType::Flatbuf);
        EXPECT_EQ(info.buffers[1].buffer_type, BufferType::BdaPagetable);
        EXPECT_EQ(info.buffers[1].used_types, Type::U64);
        EXPECT_TRUE(info.buffers[1].is_written);
        EXPECT_EQ(info.buffers[2].buffer_type, BufferType::FaultBuffer);
        EXPECT_EQ(info.buffers[2].used_types, Type::U32);
        EXPECT_TRUE(info.buffers[2].is_written);
        EXPECT_TRUE(info.uses_dma);
        EXPECT_EQ(info.readconst_types, 0b11u);
        // Switched off now: the value read first still holds.
        unsetenv("QM_DIRECT_MEMORY_ACCESS");
    }
}

TEST(CollectShaderInfoPass, DirectMemoryAccessAddsThePageTableAndFaultBuffer) {
    QmTest::ProcessOptions options;
    options.set_env["QM_DIRECT_MEMORY_ACCESS"] = "1";
    options.set_env["QM_GPU_LOG"] = "info";
    // The link names the running test binary, so the child is the same program. Without the first
    // flag the filter would select the disabled test but not run it.
    const QmTest::ProcessResult result = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_also_run_disabled_tests",
         "--gtest_filter=CollectShaderInfoPass.DISABLED_DirectMemoryAccessChild"},
        options);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // The exit code alone is not enough: a filter that matches no test can also end with 0. The
    // summary line proves that the one test ran.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    const std::string line = "Enabling DMA for shader 0xabcd";
    const size_t first = result.err.find(line);
    EXPECT_NE(first, std::string::npos) << result.err;
    // The search starts again one character after the first hit, because the child runs two rounds
    // and each has to log its line.
    EXPECT_NE(result.err.find(line, first + 1), std::string::npos) << result.err;
}

} // namespace
