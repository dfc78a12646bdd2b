// The emitters' modules checked with spirv-val and read back with spirv-dis:
// the paths of devices unlike the test device (faked profiles with the AMD
// extensions, float atomics, image level-of-detail access, explicit shared
// layouts and the shader clock), the instruction shapes the device cannot
// show, and the reports that fail a shader.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "program_builder.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace {
namespace emitter_module_test {

using namespace Shader;
using IR::Attribute;
using IR::IREmitter;
using QmTest::ExpectText;
using QmTest::ProgramBuilder;
using QmTest::ValidText;

// Imm32 is called with floats in this file too; the u32 parameter picks its integer form, so
// Imm(3) is the integer 3 and never 3.0f.
IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}

// The braced lists become spans over arrays that live only until the calling statement ends.
// Entries are fragments of the disassembly, not whole lines; with no second list nothing has to be
// absent.
void ExpectLines(const std::string& text, std::initializer_list<const char*> present,
                 std::initializer_list<const char*> absent = {}) {
    ExpectText(text, std::span<const char* const>(present.begin(), present.size()),
               std::span<const char* const>(absent.begin(), absent.size()));
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". Text without the fragment gives 0.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

/// A compute program storing the u32 that `body` makes to buffer 0.
template <typename Body>
std::string ComputeText(const Profile& profile, Body&& body) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    QmTest::BuildCompute(b, [&](IREmitter& ir) {
        // Every invocation writes element 0. That is harmless, since the module is validated and
        // read as text and never run; the store is there to give the result of `body` a use.
        ir.StoreBufferU32(1, Imm(out), Imm(0), body(ir), {});
    });
    return ValidText(b.Emit(profile));
}

// Differs from the plain profile in these two flags alone, so a difference between the two
// modules' texts comes from them. Level access to storage images is a separate flag that this
// profile leaves as it was.
Profile AmdProfile() {
    Profile p = QmTest::LavapipeLikeProfile();
    p.support_trinary_minmax = 1;
    p.support_gcn_shader = 1;
    return p;
}

TEST(EmitterModules, TrinaryInstructionsWithTheAmdExtension) {
    // One body serves both profiles: the same IR has to come out as three-operand instructions
    // with the extension and as chains of two-operand ones without it.
    const auto body = [](IREmitter& ir) {
        const IR::U32 a{ir.GetAttributeU32(Attribute::LocalInvocationIndex)};
        const IR::U32 b{ir.IAdd(a, Imm(3))};
        const IR::F32 f{ir.ConvertUToF(32, 32, a)};
        // The median takes the minimum and the maximum as operands, so this one value needs all
        // three float instructions. The sum below joins it with the three integer ones.
        const IR::F32 g{ir.FPMedTri(f, ir.FPMinTri(f, f, f), ir.FPMaxTri(f, f, f))};
        return ir.IAdd(ir.IAdd(ir.SMinTri(a, b, a), ir.UMaxTri(a, b, a)),
                       ir.IAdd(ir.SMedTri(a, b, b), ir.ConvertFToU(32, g)));
    };
    const std::string amd = ComputeText(AmdProfile(), body);
    ExpectLines(amd, {"OpExtInstImport \"SPV_AMD_shader_trinary_minmax\"", "SMin3AMD", "UMax3AMD",
                      "SMid3AMD", "FMid3AMD", "FMin3AMD", "FMax3AMD"});
    const std::string plain = ComputeText(QmTest::LavapipeLikeProfile(), body);
    // "SMin" alone would also match SMin3AMD; it is the absent suffix "3AMD" that rules out all
    // six extension instructions at once.
    ExpectLines(plain, {"SMin", "UMax", "FMax"}, {"SPV_AMD_shader_trinary_minmax", "3AMD"});
}

// The 64-bit rounding family: with the device's own instructions where its
// probe found them right, else on the bits without any of them.
TEST(EmitterModules, RoundingOf64BitFloatsWithTheDevicesInstructionsOrOnTheBits) {
    const auto body = [](IREmitter& ir) {
        const IR::U32 i{ir.GetAttributeU32(Attribute::LocalInvocationIndex)};
        const IR::F64 x{ir.ConvertUToF(64, 32, i)};
        IR::F64 sum{ir.FPTrunc(x)};
        for (const IR::F64 rounded : {IR::F64{ir.FPRoundEven(x)}, IR::F64{ir.FPFloor(x)},
                                      IR::F64{ir.FPCeil(x)}, IR::F64{ir.FPFract(x)}}) {
            // Adding each result to the sum gives all five roundings a use in the one value that
            // is stored.
            sum = IR::F64{ir.FPAdd(sum, rounded)};
        }
        // ComputeText stores a u32, so only the low word of the double's two words is kept.
        return IR::U32{ir.CompositeExtract(ir.UnpackDouble2x32(sum), 0)};
    };
    const Profile own = QmTest::LavapipeLikeProfile();
    const std::string plain = ComputeText(own, body);
    // The space before the name and the " %" after it match an extended instruction followed by
    // its first operand, not the same word inside a longer name.
    ExpectLines(plain, {" Trunc %", " RoundEven %", " Floor %", " Ceil %", " Fract %"});
    Profile on_bits = own;
    on_bits.needs_exact_f64_rounding = 1;
    const std::string bits = ComputeText(on_bits, body);
    ExpectLines(bits, {"OpBitcast %u64_id", "OpShiftLeftLogical %u64_id"},
                {" Trunc %", " RoundEven %", " Floor %", " Ceil %", " Fract %"});
    // At least four casts back to f64 are required, so a module that rebuilt only one or two of
    // the five roundings from their bits would not pass.
    EXPECT_GT(Count(bits, "OpBitcast %f64_id"), 3u) << bits;
}

/// A storage image of three levels, optionally in mip fall-back mode.
ImageResource StorageImage(bool fallback) {
    // The last argument is the highest level counted from 0: 2 here gives levels 0, 1 and 2.
    ImageResource image = QmTest::InlineImage(AmdGpu::ImageType::Color2D, AmdGpu::DataFormat::Format32,
                                              AmdGpu::NumberFormat::Uint, 2);
    image.is_written = true;
    image.mip_fallback = fallback ? 1 : 0;
    return image;
}

/// A storage read at level 2 and writes at level 1 (one with a sample
/// index); returns the module's text.
std::string StorageLodText(const Profile& profile, bool fallback) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    // The first entry in the image list, which is what the Imm(0) handles of the read and the
    // write below refer to.
    b.info.images.push_back(StorageImage(fallback));
    QmTest::BuildCompute(b, [&](IREmitter& ir) {
        const IR::Value at = ir.CompositeConstruct(Imm(1), Imm(0));
        // The read and the write use different levels so that the text can tell them apart: "Lod
        // %u32_id_2" belongs to the read and "Lod %u32_id_1" to the write.
        const IR::Value texel = ir.ImageRead(Imm(0), at, Imm(2), {}, {});
        ir.ImageWrite(Imm(0), at, Imm(1), {}, texel, {});
        // The component is taken as an F32 although the image format is Uint. The cast keeps its
        // bits and converts no number.
        ir.StoreBufferU32(1, Imm(out), Imm(0), ir.BitCast<IR::U32, IR::F32>(IR::F32{ir.CompositeExtract(texel, 0)}), {});
    });
    return ValidText(b.Emit(profile));
}

TEST(EmitterModules, StorageImageLevelsWithTheAmdExtensionAndThroughTheFallBackArrays) {
    Profile amd = QmTest::LavapipeLikeProfile();
    amd.support_image_load_store_lod = 1;
    const std::string with_lod = StorageLodText(amd, false);
    ExpectLines(with_lod, {"OpExtension \"SPV_AMD_shader_image_load_store_lod\"",
                           "OpCapability ImageReadWriteLodAMD", "Lod %u32_id_2", "Lod %u32_id_1"});
    // Without the extension each level is an element of the image array.
    const std::string fallback = StorageLodText(QmTest::LavapipeLikeProfile(), true);
    ExpectLines(fallback, {"OpTypeArray", "OpAccessChain"}, {"ImageReadWriteLodAMD", " Lod "});
    // A level known when the module is built needs one access chain and one write, not a copy for
    // each level.
    EXPECT_EQ(Count(fallback, "OpImageWrite"), 1u);
}

/// A write and a read at the level (lane & 3) of a four-level image in
/// mip fall-back mode, and its size there; returns the module's text.
std::string PerLaneLevelText(const Profile& profile) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    ImageResource image = QmTest::InlineImage(AmdGpu::ImageType::Color2D, AmdGpu::DataFormat::Format32,
                                              AmdGpu::NumberFormat::Uint, 3);
    image.is_written = true;
    image.mip_fallback = 1;
    b.info.images.push_back(image);
    QmTest::BuildCompute(b, [&](IREmitter& ir) {
        const IR::U32 lane{ir.GetAttributeU32(Attribute::LocalInvocationIndex)};
        // The mask keeps the level within the four that exist: lane 5, for example, uses level 1.
        const IR::U32 level{ir.BitwiseAnd(lane, Imm(3))};
        const IR::Value at = ir.CompositeConstruct(Imm(0), Imm(0));
        const IR::Value texel = ir.ImageRead(Imm(0), at, level, {}, {});
        ir.ImageWrite(Imm(0), at, level, {}, texel, {});
        const IR::Value size = ir.ImageQueryDimension(Imm(0), level, IREmitter::Imm1(true), {});
        ir.StoreBufferU32(1, Imm(out), Imm(0), IR::U32{ir.CompositeExtract(size, 0)}, {});
    });
    return ValidText(b.Emit(profile));
}

// A level computed per lane reaches each level's image by a constant index
// (one case a level), so every index is the same in all lanes.
TEST(EmitterModules, PerLaneLevelsAreSwitchedOverTheLevels) {
    const std::string switched = PerLaneLevelText(QmTest::LavapipeLikeProfile());
    // OpPhi joins the results of the cases, since the texel and the size are used after their
    // switches.
    ExpectLines(switched, {"OpSwitch", "OpPhi"}, {"NonUniform"});
    // One write for each of the levels 0 to 3. A default case with a write of its own would make
    // it five.
    EXPECT_EQ(Count(switched, "OpImageWrite"), 4u);
    EXPECT_EQ(Count(switched, "OpImageRead"), 4u);
    // The read, the write and the size query each get their own switch.
    EXPECT_EQ(Count(switched, "OpSwitch"), 3u);
    // A constant level takes its element directly.
    const std::string constant = StorageLodText(QmTest::LavapipeLikeProfile(), true);
    ExpectLines(constant, {"OpAccessChain"}, {"OpSwitch"});
}

TEST(EmitterModules, StorageReadsAtALevelWithoutEitherPathFailTheShader) {
    ::testing::internal::CaptureStderr();
    // With neither the extension nor the fall-back array a level cannot be expressed. The read
    // comes before the write in the program, so the message looked for below is the one about
    // ImageRead.
    EXPECT_THROW(StorageLodText(QmTest::LavapipeLikeProfile(), false), Gcn::UntranslatableShader);
    // Ends the capture that has to begin before the throwing call; EXPECT_THROW swallows the
    // exception, so this line is still reached.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unsupported ImageRead with Lod"), std::string::npos) << log;
}

TEST(EmitterModules, CubeFaceIndexWithTheGcnExtension) {
    const std::string text = ComputeText(AmdProfile(), [](IREmitter& ir) {
        const IR::F32 f{ir.ConvertUToF(32, 32, ir.GetAttributeU32(Attribute::LocalInvocationIndex))};
        return ir.ConvertFToU(32, ir.CubeFaceIndex(ir.CompositeConstruct(f, f, f)));
    });
    ExpectLines(text, {"OpExtInstImport \"SPV_AMD_gcn_shader\"", "CubeFaceIndexAMD"});
}

TEST(EmitterModules, SharedViewsOfEveryWidthInOneProgramWithTheExplicitLayout) {
    Profile profile = QmTest::LavapipeLikeProfile();
    profile.support_explicit_workgroup_layout = 1;
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    b.runtime_info.hw_info.cs_info.shared_memory_size = 1024;
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    QmTest::BuildCompute(b, [&](IREmitter& ir) {
        const IR::U32 i{ir.GetAttributeU32(Attribute::LocalInvocationIndex)};
        // Each invocation gets eight bytes of its own. For i = 1 the slot is bytes 8 to 15: the
        // 64-bit write fills it, the 16-bit write replaces bytes 10 and 11, the 32-bit load reads
        // bytes 8 to 11 and the atomic works on bytes 12 to 15. The load then gives 0x00010001 and
        // the atomic returns 0.
        const IR::U32 address{ir.IMul(i, Imm(8))};
        ir.WriteShared(64, ir.UConvert(64, i), address, false);
        ir.WriteShared(16, ir.UConvert(16, i), IR::U32{ir.IAdd(address, Imm(2))}, false);
        ir.Barrier();
        const IR::U32 word{ir.LoadShared(32, false, address, false)};
        const IR::U32 old{ir.SharedAtomicIAdd(IR::U32{ir.IAdd(address, Imm(4))}, i, false)};
        ir.StoreBufferU32(1, Imm(out), i, IR::U32{ir.IAdd(word, old)}, {});
    });
    const std::string text = ValidText(b.Emit(profile));
    // The three variables are views of the same bytes. Aliased tells the compiler so; without it,
    // accesses through one view could be reordered as if the others did not overlap it.
    ExpectLines(text, {"OpCapability WorkgroupMemoryExplicitLayoutKHR",
                       "OpCapability WorkgroupMemoryExplicitLayout16BitAccessKHR",
                       "OpDecorate %shared_mem_u16 Aliased", "OpDecorate %shared_mem_u32 Aliased",
                       "OpDecorate %shared_mem_u64 Aliased", "OpAtomicIAdd"});
}

TEST(EmitterModules, MemoryTimeWithAndWithoutTheShaderClock) {
    const auto body = [](IREmitter& ir) {
        return IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(ir.Memtime()), 0)};
    };
    const std::string clock = ComputeText(QmTest::LavapipeLikeProfile(), body);
    // The operand %u32_id_3 is the scope, and 3 is Subgroup in SPIR-V, which matches the flag
    // turned off below.
    ExpectLines(clock, {"OpCapability ShaderClockKHR", "OpReadClockKHR %u64_id %u32_id_3"});
    Profile without = QmTest::LavapipeLikeProfile();
    without.support_subgroup_clock = 0;
    const std::string constant = ComputeText(without, body);
    // Without the clock the time is the 64-bit constant 1. It is still unpacked into two words, so
    // the code that uses the time does not change.
    ExpectLines(constant, {"OpBitcast %u32vec2_id %u64_id_1"}, {"ReadClock", "ShaderClockKHR"});
}

TEST(EmitterModules, ReportsThatGuestCodeCanReachFailTheShader) {
    // A class test left over by the front end.
    ProgramBuilder cmp{HwStage::Cs, SwStage::Compute};
    const u32 out = cmp.AddBuffer(IR::Type::U32, true);
    QmTest::BuildCompute(cmp, [&](IREmitter& ir) {
        const IR::U1 is_class = ir.FPCmpClass32(IREmitter::Imm32(1.0f), Imm(3));
        ir.StoreBufferU32(1, Imm(out), Imm(0), IR::U32{ir.Select(is_class, Imm(1), Imm(0))}, {});
    });
    EXPECT_THROW(cmp.Emit(), Gcn::UntranslatableShader);
    // The clip-space conversion serves one viewport.
    ProgramBuilder vs{HwStage::Vs, SwStage::Vertex};
    // Together with the ViewportIndex written below, this makes the combination that is refused;
    // the position is written so that there is something to convert.
    vs.runtime_info.hw_info.vs_info.clip_disable = 1;
    IR::Block* const block = vs.NewBlock();
    IR::IREmitter ir = ProgramBuilder::At(block);
    ir.Prologue();
    for (u32 c = 0; c < 4; ++c) {
        ir.SetAttribute(Attribute::Position0, IREmitter::Imm32(0.5f), c);
    }
    ir.SetAttribute(Attribute::ViewportIndex, IREmitter::Imm32(1.0f));
    ir.Epilogue();
    vs.Block(block);
    vs.Return();
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(vs.Emit(), Gcn::UntranslatableShader);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Multi-viewport with shader clip space conversion not yet implemented."),
              std::string::npos)
        << log;
}

/// A value of `op`, an instruction appended to the block without operands.
IR::Value Raw(IR::Block* block, IR::Opcode op) {
    // Inserting before end() places the instruction after all those already in the block, so call
    // this before building the instructions that use the value. No operands are set, hence only
    // opcodes that take none fit.
    return IR::Value{&*block->PrependNewInst(block->end(), op)};
}

TEST(EmitterModules, UndefinedValuesOfEveryWidthTheDeviceHas) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    // The block is put together by hand here and not by BuildCompute, so the test sets the
    // workgroup size itself.
    b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    IR::Block* const block = b.NewBlock();
    IREmitter ir = ProgramBuilder::At(block);
    ir.Prologue();
    const IR::U1 flag{Raw(block, IR::Opcode::UndefU1)};
    const IR::U32 word{Raw(block, IR::Opcode::UndefU32)};
    const IR::F32 real{Raw(block, IR::Opcode::UndefF32)};
    // The select uses the undefined flag and word together; the undefined float joins the sum by
    // its bits.
    IR::U32 sum{ir.IAdd(IR::U32{ir.Select(flag, word, Imm(1))}, ir.BitCast<IR::U32, IR::F32>(real))};
    for (const auto& [op, size] : {std::pair{IR::Opcode::UndefU32x2, 2u}, std::pair{IR::Opcode::UndefU32x3, 3u},
                                  std::pair{IR::Opcode::UndefU32x4, 4u}}) {
        const IR::Value vector = Raw(block, op);
        // Takes the last component, index 2 of the three-wide vector for example, so each vector
        // has a use in the stored sum.
        sum = IR::U32{ir.IAdd(sum, IR::U32{ir.CompositeExtract(vector, size - 1)})};
    }
    ir.StoreBufferU32(1, Imm(out), Imm(0), sum, {});
    ir.Epilogue();
    b.Block(block);
    b.Return();
    const std::string text = ValidText(b.Emit());
    ExpectLines(text, {"OpUndef %bool_id", "OpUndef %u32_id", "OpUndef %f32_id", "OpUndef %u32vec2_id",
                       "OpUndef %u32vec3_id", "OpUndef %u32vec4_id"});
}

// An opcode the front end removes before the back end keeps its stop: the
// process ends with the assertion's exit code and line.
TEST(EmitterModulesDeathTest, ConditionRegistersThatReachTheBackEndStop) {
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which is unreliable once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto emit = [] {
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        const u32 out = b.AddBuffer(IR::Type::U32, true);
        QmTest::BuildCompute(b, [&](IREmitter& ir) {
            ir.StoreBufferU32(1, Imm(out), Imm(0), IR::U32{ir.Select(ir.GetScc(), Imm(1), Imm(0))}, {});
        });
        (void)b.Emit();
    };
    // The stop ends the process and throws nothing, so EXPECT_THROW could not see it. The program
    // is built inside the lambda, hence in the child, and the parent checks the exit code and
    // matches stderr against the pattern, where the brackets are escaped.
    EXPECT_EXIT(emit(), ::testing::ExitedWithCode(23),
                "STOP: GPU library assertion failed \\(see GPU log above\\)");
}

} // namespace emitter_module_test
} // namespace
