/*
 * Emits the instructions that set up a shader's registers before its own code runs, and compares
 * them as text with the expected listing. A case picks a stage pair, adjusts the pipeline state,
 * and may adjust the translator too; the state must be complete before the translator is built
 * from it, and the translator's own changes must come before the prologue is emitted. Separate
 * tests cover the barycentrics that construction alone records, the state that makes emission
 * throw, and the handing out of scratch vector registers. Each case builds its own state and
 * pools, so no case depends on another having run.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "shader_ir/ir_text.h"
#include "shader_ir/signature_check.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader;
using Gcn::Translator;

struct Stage {
    Info info;
    RuntimeInfo runtime;
    Profile profile;

    // The logical stage comes first in the runtime state, and the same pair is copied into the
    // info so that the two agree. A vertex shader, for instance, may run as Vs or as Ls, and the
    // cases below expect different registers for the two.
    Stage(SwStage sw, HwStage hw) : runtime{sw, hw} {
        info.l_stage = sw;
        info.stage = hw;
    }
};

struct PrologueCase {
    // Becomes part of the test's name, so it must be unique within the table and made of letters
    // and digits; a space would make the test framework reject it.
    std::string name;
    SwStage sw;
    HwStage hw;
    // Runs before the translator exists, so it can change what the translator's constructor reads.
    // It is called without a check, so each case has to supply one, even if its body is empty;
    // calling an empty std::function throws.
    std::function<void(Stage&)> setup;
    // Compared as a whole string: the order of the instructions, the register numbers and the
    // value numbers all count. Adding one instruction that yields a value renumbers the ones after
    // it.
    std::string expected;
    /// Runs on the translator before the prologue is emitted.
    std::function<void(Translator&)> before = nullptr;
};

// Found by the test framework through the argument's namespace, so it has to stay in the same
// namespace as the case type. A failing test then prints the case's name instead of the raw bytes
// of the struct.
void PrintTo(const PrologueCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds state, pools, block and translator in that order and returns the block's text. The block
// lives in the local pools, so it is turned into a string here, and no pointer to it may leave
// this function.
std::string EmitPrologue(const PrologueCase& c) {
    Stage stage{c.sw, c.hw};
    c.setup(stage);
    Pools pools;
    IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
    Translator translator{stage.info, stage.runtime, stage.profile};
    if (c.before) {
        c.before(translator);
    }
    translator.EmitPrologue(block);
    // A mismatch between an instruction and its operand types is reported without ending the test,
    // so the text comparison in the caller still runs and shows the listing at fault.
    EXPECT_TRUE(QmTest::SignaturesMatch(*block));
    return QmTest::IrText(*block);
}

// The instantiation prefix gives these tests the suite name Stages/Prologue, which keeps them
// apart from the plain tests further down that use the bare name Prologue.
class Prologue : public ::testing::TestWithParam<PrologueCase> {};

TEST_P(Prologue, SetsUpWhatTheHardwarePreloads) {
    EXPECT_EQ(EmitPrologue(GetParam()), GetParam().expected);
}

// Bits for the fragment stage's input_addr and input_enable masks. An address bit reserves the
// input's vector registers, one for the last three constants and two for kLinearCentre. For those
// last three the enable bit decides whether the register gets the real value or zero.
constexpr u32 kLinearCentre = 1u << 5;
constexpr u32 kFragCoordX = 1u << 8;
constexpr u32 kFrontFace = 1u << 12;
constexpr u32 kSampleCoverage = 1u << 14;

// Lets the prologue read barycentric attributes. A case that leaves this out still has their
// registers counted, but nothing is written to them.
void Barycentrics(Stage& s) {
    s.profile.support_fragment_barycentric = 1;
}

// In the listings, only instructions that yield a value take a % number. User data fills the
// scalar registers from s0, and system values follow in the next free ones. The geometry cases
// skip v2 when they number the vertices, because it holds PrimitiveId: in_primitive 4 puts 0, 1
// and 2 into v0, v1 and v3, and in_primitive 12 goes on with 3, 4 and 5 in v4 to v6.
INSTANTIATE_TEST_SUITE_P(
    Stages, Prologue,
    ::testing::Values(
        PrologueCase{"UserDataFirst", SwStage::Compute, HwStage::Cs,
                     [](Stage& s) { s.runtime.num_user_data = 2; },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetUserData s0\n"
                     "SetScalarRegister s0, %0\n"
                     "%1 = GetUserData s1\n"
                     "SetScalarRegister s1, %1\n"
                     "%2 = GetAttributeU32 LocalInvocationId, #0\n"
                     "SetVectorRegister v0, %2\n"
                     "%3 = GetAttributeU32 LocalInvocationId, #1\n"
                     "SetVectorRegister v1, %3\n"
                     "%4 = GetAttributeU32 LocalInvocationId, #2\n"
                     "SetVectorRegister v2, %4\n"},
        PrologueCase{"ComputeThirdWorkgroupIdOnly", SwStage::Compute, HwStage::Cs,
                     [](Stage& s) {
                         s.runtime.num_user_data = 1;
                         // Only the third component is enabled, and it lands in s1, right after
                         // the one user data word in s0. Disabled components leave no gap; if they
                         // did, the value would be in s3.
                         s.runtime.hw_info.cs_info.tgid_enable = {0, 0, 1};
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetUserData s0\n"
                     "SetScalarRegister s0, %0\n"
                     "%1 = GetAttributeU32 LocalInvocationId, #0\n"
                     "SetVectorRegister v0, %1\n"
                     "%2 = GetAttributeU32 LocalInvocationId, #1\n"
                     "SetVectorRegister v1, %2\n"
                     "%3 = GetAttributeU32 LocalInvocationId, #2\n"
                     "SetVectorRegister v2, %3\n"
                     "%4 = GetAttributeU32 WorkgroupId, #2\n"
                     "SetScalarRegister s1, %4\n"},
        PrologueCase{"FragmentLinearCentre", SwStage::Fragment, HwStage::Fs,
                     [](Stage& s) {
                         Barycentrics(s);
                         // One mask bit accounts for two registers here: components 0 and 1 of the
                         // same attribute go to v0 and v1, each cast from float to its bits
                         // because the registers hold integers.
                         s.runtime.hw_info.fs_info.input_addr = kLinearCentre;
                         s.runtime.hw_info.fs_info.input_enable = kLinearCentre;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttribute BaryCoordNoPersp, #0, #0\n"
                     "%1 = BitCastU32F32 %0\n"
                     "SetVectorRegister v0, %1\n"
                     "%2 = GetAttribute BaryCoordNoPersp, #1, #0\n"
                     "%3 = BitCastU32F32 %2\n"
                     "SetVectorRegister v1, %3\n"},
        PrologueCase{"FragmentSmoothSampleThenPullModel", SwStage::Fragment, HwStage::Fs,
                     [](Stage& s) {
                         Barycentrics(s);
                         // Bit 0 takes two registers, v0 and v1, and bit 3 takes three, v2 to v4.
                         // The enable mask is not set in this case, yet the values are read: for
                         // barycentrics the address bit is enough, unlike for the fragment
                         // coordinate and front face below.
                         s.runtime.hw_info.fs_info.input_addr = (1u << 0) | (1u << 3);
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttribute BaryCoordSmoothSample, #0, #0\n"
                     "%1 = BitCastU32F32 %0\n"
                     "SetVectorRegister v0, %1\n"
                     "%2 = GetAttribute BaryCoordSmoothSample, #1, #0\n"
                     "%3 = BitCastU32F32 %2\n"
                     "SetVectorRegister v1, %3\n"
                     "%4 = GetAttribute BaryCoordPullModel, #0, #0\n"
                     "%5 = BitCastU32F32 %4\n"
                     "SetVectorRegister v2, %5\n"
                     "%6 = GetAttribute BaryCoordPullModel, #1, #0\n"
                     "%7 = BitCastU32F32 %6\n"
                     "SetVectorRegister v3, %7\n"
                     "%8 = GetAttribute BaryCoordPullModel, #2, #0\n"
                     "%9 = BitCastU32F32 %8\n"
                     "SetVectorRegister v4, %9\n"},
        PrologueCase{"FragmentWithoutBarycentricsCountsTheirRegisters", SwStage::Fragment,
                     HwStage::Fs,
                     [](Stage& s) {
                         // Without barycentric support nothing is written to v0 and v1, but the
                         // shader was compiled with the coordinate behind them. The coordinate
                         // must therefore still go to v2; numbering only the written inputs would
                         // put it in v0.
                         s.runtime.hw_info.fs_info.input_addr = kLinearCentre | kFragCoordX;
                         s.runtime.hw_info.fs_info.input_enable = kLinearCentre | kFragCoordX;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttribute FragCoord, #0, #0\n"
                     "%1 = BitCastU32F32 %0\n"
                     "SetVectorRegister v2, %1\n"},
        PrologueCase{"FragmentInputAddressedButNotEnabledReadsZero", SwStage::Fragment,
                     HwStage::Fs,
                     [](Stage& s) {
                         // Both inputs own a register but neither is enabled, so v0 gets the bits
                         // of float zero and v1 gets integer zero. Skipping the write instead
                         // would leave the registers undefined for the shader.
                         s.runtime.hw_info.fs_info.input_addr = kFragCoordX | kFrontFace;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = BitCastU32F32 #0f\n"
                     "SetVectorRegister v0, %0\n"
                     "SetVectorRegister v1, #0\n"},
        PrologueCase{"FragmentFrontFaceAsFloatAndAsInteger", SwStage::Fragment, HwStage::Fs,
                     [](Stage& s) {
                         // With front_face_all_bits left alone, the register holds the bits of a
                         // float: 1 for a front face and -1 for a back face.
                         s.runtime.hw_info.fs_info.input_addr = kFrontFace;
                         s.runtime.hw_info.fs_info.input_enable = kFrontFace;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttributeU1 IsFrontFace, #0\n"
                     "%1 = SelectF32 %0, #1f, #-1f\n"
                     "%2 = BitCastU32F32 %1\n"
                     "SetVectorRegister v0, %2\n"},
        PrologueCase{"FragmentIntegerFrontFace", SwStage::Fragment, HwStage::Fs,
                     [](Stage& s) {
                         s.runtime.hw_info.fs_info.input_addr = kFrontFace;
                         s.runtime.hw_info.fs_info.input_enable = kFrontFace;
                         // Switches the same input to integers: 1 for a front face and 0 for a
                         // back face, with no cast since the value is already an integer.
                         s.runtime.hw_info.fs_info.front_face_all_bits = 1;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttributeU1 IsFrontFace, #0\n"
                     "%1 = SelectU32 %0, #1, #0\n"
                     "SetVectorRegister v0, %1\n"},
        PrologueCase{"FragmentCoverageOfNoSamplesIsOne", SwStage::Fragment, HwStage::Fs,
                     [](Stage& s) {
                         // The sample count is not set, so no mask is read at all: the coverage is
                         // 1 for a real pixel and 0 for a helper invocation.
                         s.runtime.hw_info.fs_info.input_addr = kSampleCoverage;
                         s.runtime.hw_info.fs_info.input_enable = kSampleCoverage;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttributeU1 IsHelperInvocation, #0\n"
                     "%1 = SelectU32 %0, #0, #1\n"
                     "SetVectorRegister v0, %1\n"},
        PrologueCase{"FragmentCoverageOfFourSamples", SwStage::Fragment, HwStage::Fs,
                     [](Stage& s) {
                         s.runtime.hw_info.fs_info.input_addr = kSampleCoverage;
                         s.runtime.hw_info.fs_info.input_enable = kSampleCoverage;
                         // Four samples limit the mask to its low four bits, (1 << 4) - 1 = 15.
                         // Helper invocations still get 0, whatever the mask holds.
                         s.runtime.hw_info.fs_info.num_samples = 4;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttributeU32 SampleMask, #0\n"
                     "%1 = BitwiseAnd32 %0, #15\n"
                     "%2 = GetAttributeU1 IsHelperInvocation, #0\n"
                     "%3 = SelectU32 %2, #0, %1\n"
                     "SetVectorRegister v0, %3\n"},
        PrologueCase{"VertexStepRatesZero", SwStage::Vertex, HwStage::Vs,
                     [](Stage& s) { s.runtime.num_input_vgprs = 3; },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttributeU32 VertexId, #0\n"
                     "SetVectorRegister v0, %0\n"
                     "SetVectorRegister v1, #0\n"
                     "SetVectorRegister v2, #0\n"
                     "%1 = GetAttributeU32 InstanceId, #0\n"
                     "SetVectorRegister v3, %1\n"},
        PrologueCase{"VertexStepRateDividesTheInstance", SwStage::Vertex, HwStage::Vs,
                     [](Stage& s) {
                         // The register count decides where the instance goes. One extra register
                         // puts the divided instance in v1; the case before asks for three, so v1
                         // and v2 are zero for step rates of zero, and the undivided instance
                         // comes in v3.
                         s.runtime.num_input_vgprs = 1;
                         // The division rounds down, so instances 0 to 2 read element 0, and
                         // instance 7 reads element 7 / 3 = 2.
                         s.runtime.sw_info.vs_info.step_rate_0 = 3;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttributeU32 VertexId, #0\n"
                     "SetVectorRegister v0, %0\n"
                     "%1 = GetAttributeU32 InstanceId, #0\n"
                     "%2 = UDiv32 %1, #3\n"
                     "SetVectorRegister v1, %2\n"},
        PrologueCase{"VertexIndirectDrawBaseVertex", SwStage::Vertex, HwStage::Vs,
                     [](Stage& s) {
                         s.runtime.num_user_data = 3;
                         // The location counts from 0x4C, so 0x4C + 2 names s2. User data is
                         // copied first and BaseVertex then overwrites s2; the other order would
                         // lose it. The shader adds s2 to v0 itself, so v0 is given the vertex id
                         // minus the base: id 12 with base 10 becomes 2, and the shader's addition
                         // restores 12.
                         s.runtime.sw_info.vs_info.base_vertex_location = 0x4C + 2;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetUserData s0\n"
                     "SetScalarRegister s0, %0\n"
                     "%1 = GetUserData s1\n"
                     "SetScalarRegister s1, %1\n"
                     "%2 = GetUserData s2\n"
                     "SetScalarRegister s2, %2\n"
                     "%3 = GetAttributeU32 BaseVertex, #0\n"
                     "SetScalarRegister s2, %3\n"
                     "%4 = GetAttributeU32 VertexId, #0\n"
                     "%5 = GetAttributeU32 BaseVertex, #0\n"
                     "%6 = ISub32 %4, %5\n"
                     "SetVectorRegister v0, %6\n"},
        PrologueCase{"VertexFetchShaderAddsTheBaseVertexItself", SwStage::Vertex, HwStage::Vs,
                     [](Stage& s) { s.runtime.sw_info.vs_info.base_vertex_location = 0x4C + 2; },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttributeU32 BaseVertex, #0\n"
                     "SetScalarRegister s2, %0\n"
                     "%1 = GetAttributeU32 VertexId, #0\n"
                     "SetVectorRegister v0, %1\n",
                     [](Translator& t) {
                         // The fetch data has to exist before its member is set. It names s2, the
                         // same register as the base vertex location, so v0 keeps the full vertex
                         // id and the subtraction of the previous case is left out.
                         t.fetch_data.emplace();
                         t.fetch_data->vertex_offset_sgpr = 2;
                     }},
        PrologueCase{"LocalStageInstanceRegisters", SwStage::Vertex, HwStage::Ls,
                     [](Stage& s) {
                         // As Ls, two input registers and a step rate of 2 give a zero in v1 and
                         // no read of the instance. The same settings must not be treated as for
                         // Vs, where the first extra register takes the instance divided by the
                         // rate.
                         s.runtime.num_input_vgprs = 2;
                         s.runtime.sw_info.vs_info.step_rate_0 = 2;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttributeU32 VertexId, #0\n"
                     "SetVectorRegister v0, %0\n"
                     "SetVectorRegister v1, #0\n"},
        PrologueCase{"TessellationControlWithOffChipLds", SwStage::TessellationControl,
                     HwStage::Hs,
                     [](Stage& s) {
                         s.runtime.num_user_data = 1;
                         // Brings OffChipLdsBase into s1, the first scalar after the user data, so
                         // TessFactorsBufferBase follows in s2. The order of these two is fixed by
                         // the expected listing.
                         s.runtime.sw_info.tcs_info.offchip_lds = 1;
                     },
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetUserData s0\n"
                     "SetScalarRegister s0, %0\n"
                     "%1 = GetAttributeU32 PrimitiveId, #0\n"
                     "SetVectorRegister v0, %1\n"
                     "%2 = GetAttributeU32 PackedHullInvocationInfo, #0\n"
                     "SetVectorRegister v1, %2\n"
                     "%3 = GetAttributeU32 OffChipLdsBase, #0\n"
                     "SetScalarRegister s1, %3\n"
                     "%4 = GetAttributeU32 TessFactorsBufferBase, #0\n"
                     "SetScalarRegister s2, %4\n"},
        PrologueCase{"TessellationEval", SwStage::TessellationEval, HwStage::Vs,
                     [](Stage&) {},
                     "Prologue\n"
                     "SetExec #true\n"
                     "%0 = GetAttribute TessellationEvaluationPointU, #0, #0\n"
                     "%1 = BitCastU32F32 %0\n"
                     "SetVectorRegister v0, %1\n"
                     "%2 = GetAttribute TessellationEvaluationPointV, #0, #0\n"
                     "%3 = BitCastU32F32 %2\n"
                     "SetVectorRegister v1, %3\n"
                     "SetVectorRegister v2, #0\n"
                     "%4 = GetAttributeU32 PrimitiveId, #0\n"
                     "SetVectorRegister v3, %4\n"},
        PrologueCase{"GeometryTriangles", SwStage::Geometry, HwStage::Gs,
                     [](Stage& s) { s.runtime.hw_info.gs_info.in_primitive = 4; },
                     "Prologue\n"
                     "SetExec #true\n"
                     "SetVectorRegister v0, #0\n"
                     "%0 = GetAttributeU32 PrimitiveId, #0\n"
                     "SetVectorRegister v2, %0\n"
                     "SetVectorRegister v1, #1\n"
                     "SetVectorRegister v3, #2\n"},
        PrologueCase{"GeometryTrianglesWithAdjacency", SwStage::Geometry, HwStage::Gs,
                     [](Stage& s) { s.runtime.hw_info.gs_info.in_primitive = 12; },
                     "Prologue\n"
                     "SetExec #true\n"
                     "SetVectorRegister v0, #0\n"
                     "%0 = GetAttributeU32 PrimitiveId, #0\n"
                     "SetVectorRegister v2, %0\n"
                     "SetVectorRegister v1, #1\n"
                     "SetVectorRegister v3, #2\n"
                     "SetVectorRegister v4, #3\n"
                     "SetVectorRegister v5, #4\n"
                     "SetVectorRegister v6, #5\n"}),
    [](const ::testing::TestParamInfo<PrologueCase>& info) { return info.param.name; });

// Only the constructor runs here; no prologue is emitted. The table is filled from input_addr
// alone, since neither the enable mask nor barycentric support is set. The one address bit marks
// v0 and v1, and v2 keeps the default attribute.
TEST(Prologue, FragmentRegistersRecordTheirBarycentrics) {
    Stage stage{SwStage::Fragment, HwStage::Fs};
    stage.runtime.hw_info.fs_info.input_addr = kLinearCentre;
    const Translator translator{stage.info, stage.runtime, stage.profile};
    EXPECT_EQ(translator.vgpr_to_interp[0], IR::Attribute::BaryCoordNoPersp);
    EXPECT_EQ(translator.vgpr_to_interp[1], IR::Attribute::BaryCoordNoPersp);
    EXPECT_EQ(translator.vgpr_to_interp[2], IR::Attribute{});
}

// Unlike the table above, the name only appears in failure messages, so it may contain spaces.
// Both functions are called without a check, which is why rows with nothing to change on the
// translator pass an empty lambda.
struct StageFailure {
    std::string name;
    std::function<void(Stage&)> setup;
    std::function<void(Translator&)> before;
    std::string message;
};

TEST(Prologue, PipelineStateTheStageCannotUseFailsTheShader) {
    // Register numbers are the location minus 0x4C. The first row gives 16, beyond the last one
    // accepted; the second lies below 0x4C and so has no register at all. The other two are in
    // range but disagree with the register that the fetch shader adds.
    const StageFailure cases[] = {
        {"base vertex beyond the user data",
         [](Stage& s) { s.runtime.sw_info.vs_info.base_vertex_location = 0x4C + 16; },
         [](Translator&) {}, "Out of bounds indirect SGPR copy"},
        {"base instance below the stage's user data",
         [](Stage& s) { s.runtime.sw_info.vs_info.start_instance_location = 0x10; },
         [](Translator&) {}, "Out of bounds indirect SGPR copy"},
        {"fetch shader adds another register",
         [](Stage& s) { s.runtime.sw_info.vs_info.base_vertex_location = 0x4C + 2; },
         [](Translator& t) {
             t.fetch_data.emplace();
             t.fetch_data->vertex_offset_sgpr = 3;
         },
         "Fetch shader in indirect draw uses wrong base vertex"},
        {"fetch shader adds another instance register",
         [](Stage& s) {
             // Three input registers bring the instance id into the prologue, as
             // VertexStepRatesZero shows. The location then names s5 while the fetch shader adds
             // s4, so the base instance would come from the wrong register.
             s.runtime.num_input_vgprs = 3;
             s.runtime.sw_info.vs_info.start_instance_location = 0x4C + 5;
         },
         [](Translator& t) {
             t.fetch_data.emplace();
             t.fetch_data->instance_offset_sgpr = 4;
         },
         "Fetch shader in indirect draw uses wrong base instance"},
    };
    for (const StageFailure& c : cases) {
        Stage stage{SwStage::Vertex, HwStage::Vs};
        c.setup(stage);
        Pools pools;
        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        Translator translator{stage.info, stage.runtime, stage.profile};
        c.before(translator);
        try {
            translator.EmitPrologue(block);
            // Reached only if emission returned normally. It does not end the test, so the
            // remaining rows still run. The catch takes just this one exception type; a different
            // one leaves the loop.
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const Gcn::UntranslatableShader& error) {
            EXPECT_EQ(std::string{error.what()}, c.message) << c.name;
        }
    }
}

// Scratch registers are numbered from the program's own count upward, in the order in which they
// are first asked for and not by the argument. With 24 allocated, key 7 gets 24 and keeps it when
// asked again, and key 2 gets 25.
TEST(Translator, ScratchRegistersLieAboveTheProgramsOwn) {
    Stage stage{SwStage::Compute, HwStage::Cs};
    stage.runtime.num_allocated_vgprs = 24;
    Translator translator{stage.info, stage.runtime, stage.profile};
    EXPECT_EQ(translator.GetScratchVgpr(7), 24u);
    EXPECT_EQ(translator.GetScratchVgpr(7), 24u);
    EXPECT_EQ(translator.GetScratchVgpr(2), 25u);

    // 255 is the last register number, so one scratch register still fits and the next would be
    // 256. The second key throws, and the failed request must not disturb the first key's
    // register.
    stage.runtime.num_allocated_vgprs = 255;
    Translator full{stage.info, stage.runtime, stage.profile};
    EXPECT_EQ(full.GetScratchVgpr(0), 255u);
    EXPECT_THROW(full.GetScratchVgpr(1), Gcn::UntranslatableShader);
    EXPECT_EQ(full.GetScratchVgpr(0), 255u);
}

} // namespace
