// Whole modules from hand-built IR: structured control flow, phis, entry
// points and execution modes, capabilities, checked by spirv-val and spirv-dis.

#include <cstdlib>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_builder.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "support/process.h"
#include "support/spirv_tools.h"

namespace {

using namespace Shader;
using QmTest::ProgramBuilder;

using QmTest::ExpectText;
using QmTest::ValidText;

/// The control-flow instructions of the last function (main), with the label
/// ids of IR blocks written as the block's name.
std::vector<std::string> ControlFlow(const std::vector<u32>& words,
                                     const std::vector<std::pair<IR::Block*, std::string>>& names) {
    // A gtest fatal assertion cannot be used in a function that returns a value, so an invalid
    // module is recorded as a failure and the flow list is still built for the caller to compare.
    const auto valid = SpirvTest::Validate(words);
    EXPECT_EQ(valid.exit_code, 0) << valid.output;
    // The replacement below looks blocks up by number, so this text has to carry raw numeric ids.
    // The tests that go through ValidText match friendly names such as %main instead.
    const std::string text = SpirvTest::Disassemble(words, true).output;
    // The trailing space keeps OpFunctionEnd, OpFunctionCall and OpFunctionParameter from
    // matching. With no function in the text, rfind returns npos and substr throws
    // std::out_of_range.
    const size_t start = text.rfind("OpFunction ");
    std::istringstream lines{text.substr(start)};
    std::vector<std::string> flow;
    std::string line;
    // The closing word boundary makes the alternatives exact: on OpBranchConditional the OpBranch
    // alternative fails at the boundary and the longer one is tried, and OpReturnValue does not
    // count as OpReturn.
    static const std::regex kFlow{
        "(OpLabel|OpSelectionMerge|OpLoopMerge|OpBranch|OpBranchConditional|OpReturn|OpPhi)\\b"};
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, kFlow)) {
            continue;
        }
        // The disassembly is indented, and callers compare whole lines for equality, so the
        // padding has to go.
        line = std::regex_replace(line, std::regex{"^\\s+"}, "");
        // Block ids are read here, through the pointers, so the program must have been emitted
        // before this loop runs. Passing b.Emit() as an argument of the same call is fine, because
        // the name list holds only pointers.
        for (const auto& [block, name] : names) {
            // The percent sign is replaced along with the number, so with id 12 named A, "%12 =
            // OpLabel" becomes "A = OpLabel". The word boundary stops id 12 from also matching the
            // start of %123.
            line = std::regex_replace(line, std::regex{fmt::format("%{}\\b", block->definition)},
                                      name);
        }
        flow.push_back(line);
    }
    return flow;
}

TEST(EmitProgram, EmptyComputeProgram) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    // Three different sizes are used so that swapped axes would show up in the LocalSize line.
    QmTest::BuildCompute(b, [](IR::IREmitter&) {}, {8, 4, 2});
    const std::string text = ValidText(b.Emit());
    EXPECT_NE(text.find("OpEntryPoint GLCompute %main \"main\" %push_data"), std::string::npos)
        << text;
    EXPECT_NE(text.find("OpExecutionMode %main LocalSize 8 4 2"), std::string::npos);
    EXPECT_NE(text.find("OpMemoryModel Logical GLSL450"), std::string::npos);
    EXPECT_NE(text.find("OpString \"0x1234abcd\""), std::string::npos);
    // These are expected of a program whose body adds no instructions. The newline in the search
    // ends each name, so "Shader" cannot be satisfied by a longer capability that merely starts
    // with it.
    for (const char* capability : {"Shader", "Image1D", "Sampled1D", "ImageQuery", "Int8",
                                   "Int16", "Int64", "StorageBuffer8BitAccess",
                                   "StorageBuffer16BitAccess", "SignedZeroInfNanPreserve"}) {
        EXPECT_NE(text.find(fmt::format("OpCapability {}\n", capability)), std::string::npos)
            << capability;
    }
    EXPECT_NE(text.find("OpExtension \"SPV_KHR_float_controls\""), std::string::npos);
    EXPECT_NE(text.find("OpExecutionMode %main SignedZeroInfNanPreserve 32"), std::string::npos);
    // The arithmetic types and the push-data block carry their names.
    for (const char* name : {"%void_id = OpTypeVoid", "%bool_id = OpTypeBool",
                             "%u8_id = OpTypeInt 8 0", "%i16_id = OpTypeInt 16 1",
                             "%u64_id = OpTypeInt 64 0", "%f32vec3_id = OpTypeVector %f32_id 3",
                             "%bvec4_id = OpTypeVector %bool_id 4",
                             "OpMemberName %AuxData 5 \"ud_regs1\"",
                             "OpMemberDecorate %AuxData 10 Offset 112",
                             "OpMemberName %AuxData 12 \"scene_size\""}) {
        EXPECT_NE(text.find(name), std::string::npos) << name;
    }
}

// A conditional has to become a selection merge, a conditional branch and a closing branch to the
// merge block. The attribute read in the first block does not appear in the expected list, as
// ControlFlow keeps only control-flow instructions.
TEST(EmitProgram, IfEndIfBranchesAroundTheBody) {
    ProgramBuilder b{HwStage::Fs, SwStage::Fragment};
    IR::Block* const a = b.NewBlock();
    IR::Block* const body = b.NewBlock();
    IR::Block* const merge = b.NewBlock();
    // Instructions can be put into a block before the block is placed in the program. The order of
    // the b.Block, b.If and b.EndIf calls below is what fixes the structure.
    const IR::U1 cond = ProgramBuilder::At(a).GetAttributeU1(IR::Attribute::IsFrontFace);
    b.Block(a);
    b.If(cond, body, merge);
    b.Block(body);
    b.EndIf(merge);
    b.Block(merge);
    b.Return();
    const auto words = b.Emit();
    // The condition's result id is looked up only after Emit, since emission is what assigns it.
    const std::string c = fmt::format("%{}", cond.InstValue()->Definition());
    EXPECT_EQ(ControlFlow(words, {{a, "A"}, {body, "B"}, {merge, "C"}}),
              (std::vector<std::string>{"A = OpLabel", "OpSelectionMerge C None",
                                        "OpBranchConditional " + c + " B C", "B = OpLabel",
                                        "OpBranch C", "C = OpLabel", "OpReturn"}));
}

// Nothing in the IR here links the two blocks. SPIR-V requires every block to end in a terminator,
// so the emitter has to supply the branch from the first to the second itself.
TEST(EmitProgram, ConsecutiveBlocksFallThrough) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    // BuildCompute takes the workgroup size as an argument; programs assembled block by block have
    // to set it themselves.
    b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
    IR::Block* const first = b.NewBlock();
    IR::Block* const second = b.NewBlock();
    b.Block(first);
    b.Block(second);
    b.Return();
    EXPECT_EQ(ControlFlow(b.Emit(), {{first, "A"}, {second, "B"}}),
              (std::vector<std::string>{"A = OpLabel", "OpBranch B", "B = OpLabel", "OpReturn"}));
}

TEST(EmitProgram, LoopWithBreakAndBackEdge) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
    IR::Block* const entry = b.NewBlock();
    IR::Block* const header = b.NewBlock();
    IR::Block* const body = b.NewBlock();
    IR::Block* const skip = b.NewBlock();
    IR::Block* const cont = b.NewBlock();
    IR::Block* const merge = b.NewBlock();
    b.Block(entry);
    b.Block(header);
    // The builder takes body, continue, merge, while OpLoopMerge names the merge block first and
    // the continue block second, hence "OpLoopMerge M N" below.
    b.Loop(body, cont, merge);
    b.Block(body);
    // A true condition leaves for the merge block and a false one goes on to skip, so the branch
    // must end in " M S". No OpSelectionMerge is expected, because one target is the merge block
    // of the enclosing loop.
    b.Break(IR::IREmitter::Imm1(false), merge, skip);
    b.Block(skip);
    b.Block(cont);
    // Here true means another round: the back edge to the header is the first target and the exit
    // the second, which gives " H M".
    b.Repeat(IR::IREmitter::Imm1(false), header, merge);
    b.Block(merge);
    b.Return();
    const auto words = b.Emit();
    const auto flow = ControlFlow(words, {{entry, "E"}, {header, "H"}, {body, "B"},
                                          {skip, "S"}, {cont, "N"}, {merge, "M"}});
    // Entries 6 and 10 are the conditional branches, whose condition ids are not known in advance.
    // They are compared with themselves here and checked by their targets below. The size tests
    // keep a list that is too short from being read out of bounds, and comparing first prints the
    // whole flow on a mismatch.
    EXPECT_EQ(flow, (std::vector<std::string>{
                        "E = OpLabel", "OpBranch H", "H = OpLabel", "OpLoopMerge M N None",
                        "OpBranch B", "B = OpLabel",
                        flow.size() > 6 ? flow[6] : std::string{}, "S = OpLabel", "OpBranch N",
                        "N = OpLabel", flow.size() > 10 ? flow[10] : std::string{},
                        "M = OpLabel", "OpReturn"}));
    // This has to be fatal, as the next checks index up to entry 10.
    ASSERT_EQ(flow.size(), 13u);
    EXPECT_TRUE(flow[6].starts_with("OpBranchConditional") && flow[6].ends_with(" M S")) << flow[6];
    EXPECT_TRUE(flow[10].starts_with("OpBranchConditional") && flow[10].ends_with(" H M"))
        << flow[10];
}

// Each incoming value of a phi must be paired with the block it arrives from: the value read
// before the condition with A, and the one read in the body with B.
TEST(EmitProgram, PhiAfterConditionalNamesItsPredecessors) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    b.runtime_info.hw_info.cs_info.workgroup_size = {4, 1, 1};
    IR::Block* const a = b.NewBlock();
    IR::Block* const body = b.NewBlock();
    IR::Block* const merge = b.NewBlock();
    // The two reads use different attributes and sit in different blocks, so a swapped pair of
    // values or parents changes the phi line.
    const IR::U32 in_a = ProgramBuilder::At(a).GetAttributeU32(IR::Attribute::LocalInvocationIndex);
    const IR::U32 in_b = ProgramBuilder::At(body).GetAttributeU32(IR::Attribute::WorkgroupId, 0);
    b.Block(a);
    b.If(IR::IREmitter::Imm1(true), body, merge);
    b.Block(body);
    b.EndIf(merge);
    IR::Inst* const phi = b.Phi(merge, IR::Type::U32, {{a, in_a}, {body, in_b}});
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    // The store gives the phi a user in the merge block. It is added after the phi, because SPIR-V
    // wants phis ahead of the other instructions of a block.
    ProgramBuilder::At(merge).StoreBufferU32(1, IR::IREmitter::Imm32(out),
                                             IR::IREmitter::Imm32(0u), IR::Value{phi}, {});
    b.Block(merge);
    b.Return();
    const auto words = b.Emit();
    const auto flow = ControlFlow(words, {{a, "A"}, {body, "B"}, {merge, "C"}});
    // The eight entries are label, selection merge and conditional branch for A, label and branch
    // for B, then label, phi and return for C, which puts the phi at index 6.
    ASSERT_EQ(flow.size(), 8u);
    // Only the type id is left open. The result id, both values and both parent blocks must match,
    // in the order in which the phi was built.
    const std::regex phi_line{fmt::format("%{} = OpPhi %\\d+ %{} A %{} B", phi->Definition(),
                                          in_a.InstValue()->Definition(),
                                          in_b.InstValue()->Definition())};
    EXPECT_TRUE(std::regex_match(flow[6], phi_line)) << flow[6];
}

} // namespace

namespace {

// One row of the table behind CapabilityTest. The setup edits a fresh builder and a fresh device
// profile before emission; afterwards each string in lines must occur in the module's text and
// none in absent may.
struct CapabilityCase {
    const char* name;
    HwStage stage;
    SwStage l_stage;
    // Runs before any block exists and before Emit, so whatever it writes to the program info or
    // the profile is seen by the whole emission.
    std::function<void(ProgramBuilder&, Profile&)> setup;
    std::vector<const char*> lines;
    std::vector<const char*> absent;
};

// The setups describe the program through its info record and resource lists and add no
// instructions that use the features. The expected lines therefore depend on what the info and the
// profile declare, not on a body that happens to need them.
std::vector<CapabilityCase> CapabilityCases() {
    // The rows capture this helper by value, since their functions are called long after this one
    // has returned and a reference would dangle.
    const auto compute = [](ProgramBuilder& b) {
        b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
    };
    return {
        {"HalfAndDoubleFloats", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile&) {
             compute(b);
             // Both widths are switched on together, so the row covers the extra scalar and vector
             // types, the frexp result struct and the float control modes for 16 and 64 bits at
             // once.
             b.info.uses_fp16 = b.info.uses_fp64 = true;
         },
         {"OpCapability Float16", "OpCapability Float64", "%f16_id = OpTypeFloat 16",
          "%f64vec4_id = OpTypeVector %f64_id 4", "%frexp_result_f64 = OpTypeStruct",
          "OpExecutionMode %main SignedZeroInfNanPreserve 16",
          "OpExecutionMode %main SignedZeroInfNanPreserve 64"},
         {}},
        {"StorageImagesWithLod", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile& p) {
             compute(b);
             ImageResource image = QmTest::InlineImage(
                 AmdGpu::ImageType::Color2D, AmdGpu::DataFormat::Format8_8_8_8,
                 AmdGpu::NumberFormat::Unorm);
             // Marking the image as written makes it a storage image, which is where the read and
             // write without format capabilities in the expected list come from.
             image.is_written = true;
             b.info.images.push_back(image);
             b.info.has_image_gather = true;
             p.support_image_load_store_lod = 1;
         },
         {"OpCapability StorageImageExtendedFormats", "OpCapability StorageImageReadWithoutFormat",
          "OpCapability StorageImageWriteWithoutFormat", "OpCapability ImageReadWriteLodAMD",
          "OpExtension \"SPV_AMD_shader_image_load_store_lod\"",
          "OpCapability ImageGatherExtended"},
         {}},
        // An image only of atomics is a storage image too, of its own format.
        {"StorageImageOfAtomicsOnly", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile&) {
             compute(b);
             ImageResource image = QmTest::InlineImage(
                 AmdGpu::ImageType::Color2D, AmdGpu::DataFormat::Format16_16,
                 AmdGpu::NumberFormat::Float);
             // In the expected type line the 2 after the three zeros is the SPIR-V "sampled"
             // operand and means a storage image. The format is spelled out as Rg16f, which
             // corresponds to the two 16-bit float channels chosen here.
             image.is_written = image.is_atomic = true;
             b.info.images.push_back(image);
         },
         {"OpCapability StorageImageExtendedFormats", "OpTypeImage %f32_id 2D 0 0 0 2 Rg16f"},
         {}},
        {"FloatAtomicsOnlyWhereOffered", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile& p) {
             compute(b);
             b.info.uses_buffer_atomic_float_min_max = true;
             // The program asks for the operation and the device does not offer it. The capability
             // must then be left out, as a module may declare only what the device supports.
             p.support_buffer_fp32_atomic_min_max = 0;
         },
         {},
         {"AtomicFloat32MinMaxEXT"}},
        {"FloatAtomics", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile&) {
             compute(b);
             b.info.uses_image_atomic_float_min_max = true;
         },
         {"OpCapability AtomicFloat32MinMaxEXT",
          "OpExtension \"SPV_EXT_shader_atomic_float_min_max\""},
         {}},
        {"Subgroups", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile&) {
             compute(b);
             // Each flag has its own capability. The plain GroupNonUniform is searched with a
             // newline after it, otherwise GroupNonUniformQuad or GroupNonUniformShuffle would
             // satisfy the search.
             b.info.uses_lane_id = b.info.uses_group_quad = b.info.uses_group_shuffle = true;
             // The loads entry of an attribute is a mask of the components read: bit 0 is the
             // first component, so 1 means only that one.
             b.info.loads[static_cast<size_t>(IR::Attribute::SubgroupLtMask)] = 1;
         },
         {"OpCapability GroupNonUniform\n", "OpCapability GroupNonUniformQuad",
          "OpCapability GroupNonUniformShuffle\n", "OpCapability GroupNonUniformBallot",
          "OpDecorate %gl_SubgroupInvocationID BuiltIn SubgroupLocalInvocationId",
          "OpDecorate %gl_SubgroupLtMask BuiltIn SubgroupLtMask"},
         {}},
        // The built-ins read in one component only: a module that names a
        // built-in declares its capabilities, whatever component is read.
        {"LanesBelowInTheHighHalfOnly", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile&) {
             compute(b);
             // Only bit 1 is set, meaning the second 32-bit word of the mask, which covers lanes
             // 32 to 63. A check that looked at the first component alone would leave the
             // capability and the built-in undeclared.
             b.info.loads[static_cast<size_t>(IR::Attribute::SubgroupLtMask)] = 0b10;
         },
         {"OpCapability GroupNonUniformBallot",
          "OpDecorate %gl_SubgroupLtMask BuiltIn SubgroupLtMask"},
         {}},
        {"SampleBarycentricOfItsSecondWeightOnly", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, Profile& p) {
             p.support_fragment_barycentric = 1;
             // Again only the second component is read. Per-sample barycentrics bring in the
             // sample index here, so gl_SampleID and sample rate shading must be declared even
             // though the first component is unused.
             b.info.loads[static_cast<size_t>(IR::Attribute::BaryCoordSmoothSample)] = 0b10;
         },
         {"OpCapability SampleRateShading", "OpDecorate %gl_SampleID BuiltIn SampleId"},
         {}},
        {"ShaderClock", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile&) {
             compute(b);
             b.info.uses_shader_clock = true;
         },
         {"OpCapability ShaderClockKHR", "OpExtension \"SPV_KHR_shader_clock\""},
         {}},
        {"ShaderClockWithoutTheDevice", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile& p) {
             compute(b);
             b.info.uses_shader_clock = true;
             // The same program as in the row before, with the device bit cleared: neither the
             // capability nor the extension may be named, and the absent string covers both
             // spellings of the capability line.
             p.support_subgroup_clock = 0;
         },
         {},
         {"ShaderClockKHR"}},
        {"DeviceAddresses", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile&) {
             compute(b);
             b.info.uses_dma = true;
             // Both kinds of constant read are requested, and the expected list includes the
             // function for the dynamic kind, %read_const_dynamic.
             b.info.readconst_types = ReadConstType::Immediate | ReadConstType::Dynamic;
             // The three special buffers appear in the expected text under fixed names:
             // %srt_flatbuf, %bda_pagetable and %fault_buffer.
             b.AddBuffer(IR::Type::U32, false, BufferType::Flatbuf);
             b.AddBuffer(IR::Type::U64, true, BufferType::BdaPagetable);
             b.AddBuffer(IR::Type::U32, true, BufferType::FaultBuffer);
         },
         {"OpMemoryModel PhysicalStorageBuffer64 GLSL450",
          "OpCapability PhysicalStorageBufferAddresses",
          "OpExtension \"SPV_KHR_physical_storage_buffer\"", "OpName %get_bda_pointer",
          "OpName %read_const_dynamic", "OpAtomicOr %u32_id", "%srt_flatbuf = OpVariable",
          "%bda_pagetable = OpVariable", "%fault_buffer = OpVariable"},
         {}},
        {"Int64Atomics", HwStage::Cs, SwStage::Compute,
         [=](ProgramBuilder& b, Profile&) {
             compute(b);
             b.info.uses_shared_int64_atomics = true;
         },
         {"OpCapability Int64Atomics"},
         {}},
        {"VertexDrawParameters", HwStage::Vs, SwStage::Vertex,
         [](ProgramBuilder& b, Profile&) {
             // The two built-ins belong to the same SPIR-V capability, DrawParameters, but each
             // needs a variable and decoration of its own.
             b.info.loads[static_cast<size_t>(IR::Attribute::BaseVertex)] = 1;
             b.info.loads[static_cast<size_t>(IR::Attribute::BaseInstance)] = 1;
         },
         {"OpCapability DrawParameters", "OpExtension \"SPV_KHR_shader_draw_parameters\"",
          "OpDecorate %gl_BaseVertex BuiltIn BaseVertex",
          "OpDecorate %gl_BaseInstance BuiltIn BaseInstance"},
         {}},
        {"FragmentBarycentricsOfTheKhrExtension", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, Profile& p) {
             p.support_fragment_barycentric = 1;
             // Four attributes are read, but the KHR extension has just two built-ins, with and
             // without perspective. The per-sample variants have to be derived from those with the
             // sample index, which is why gl_SampleID is expected as well.
             for (const auto attribute :
                  {IR::Attribute::BaryCoordSmooth, IR::Attribute::BaryCoordSmoothSample,
                   IR::Attribute::BaryCoordNoPersp, IR::Attribute::BaryCoordNoPerspSample}) {
                 b.info.loads[static_cast<size_t>(attribute)] = 1;
             }
         },
         {"OpCapability FragmentBarycentricKHR", "OpCapability InterpolationFunction",
          "OpCapability SampleRateShading", "OpDecorate %gl_BaryCoordEXT BuiltIn BaryCoordKHR",
          "OpDecorate %gl_BaryCoordNoPerspEXT BuiltIn BaryCoordNoPerspKHR",
          "OpDecorate %gl_SampleID BuiltIn SampleId"},
         {"AMD"}},
        {"FragmentBarycentricsOfTheAmdExtension", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, Profile& p) {
             // With both extensions offered, the explicit vertex parameter one must win: its
             // built-ins are expected and the KHR capability is listed as absent.
             p.support_explicit_vertex_parameter = 1;
             p.support_fragment_barycentric = 1;
             b.info.loads[static_cast<size_t>(IR::Attribute::BaryCoordSmooth)] = 1;
             b.info.loads[static_cast<size_t>(IR::Attribute::BaryCoordPullModel)] = 1;
         },
         {"OpExtension \"SPV_AMD_shader_explicit_vertex_parameter\"",
          "BuiltIn BaryCoordSmoothAMD", "BuiltIn BaryCoordPullModelAMD"},
         {"FragmentBarycentricKHR", "FragCoord"}},
        {"FragmentLayerStencilAndDiscard", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, Profile&) {
             // Reading the layer in a fragment shader needs the Geometry capability. The layer is
             // an integer input, and SPIR-V for Vulkan requires such fragment inputs to be
             // decorated Flat.
             b.info.loads[static_cast<size_t>(IR::Attribute::RenderTargetIndex)] = 1;
             b.info.stores[static_cast<size_t>(IR::Attribute::StencilRef)] = 1;
             b.info.has_discard = true;
         },
         {"OpCapability Geometry", "OpCapability StencilExportEXT",
          "OpExtension \"SPV_EXT_shader_stencil_export\"",
          "OpDecorate %gl_FragStencilRefARB BuiltIn FragStencilRefEXT",
          "OpCapability DemoteToHelperInvocation", "OpDecorate %gl_Layer Flat"},
         {}},
        {"FragmentStencilWithoutExport", HwStage::Fs, SwStage::Fragment,
         [](ProgramBuilder& b, Profile& p) {
             // The program still records a stencil store, but the device cannot export the value.
             // "FragStencilRef" is a common part of the variable's name and the built-in's, so one
             // string rules out both.
             p.support_stencil_export = 0;
             b.info.stores[static_cast<size_t>(IR::Attribute::StencilRef)] = 1;
         },
         {},
         {"StencilExportEXT", "FragStencilRef"}},
    };
}

// The fixture holds no state; it exists so that the test body can fetch its row with GetParam.
class CapabilityTest : public ::testing::TestWithParam<CapabilityCase> {};

TEST_P(CapabilityTest, DeclaresWhatTheProgramAndDeviceNeed) {
    const CapabilityCase& c = GetParam();
    ProgramBuilder b{c.stage, c.l_stage};
    // Each row gets its own copy of the profile, so support bits changed by one setup do not carry
    // over to the next.
    Profile profile = QmTest::LavapipeLikeProfile();
    c.setup(b, profile);
    IR::Block* const block = b.NewBlock();
    // The only content of the program is its prologue; the rest comes from the setup.
    ProgramBuilder::At(block).Prologue();
    b.Block(block);
    b.Return();
    ExpectText(ValidText(b.Emit(profile)), c.lines, c.absent);
}

// The row's name becomes part of the test name, so names have to be unique and made of letters,
// digits and underscores, as gtest demands.
INSTANTIATE_TEST_SUITE_P(Programs, CapabilityTest, ::testing::ValuesIn(CapabilityCases()),
                         [](const auto& info) { return std::string(info.param.name); });

/// A compute program with the given float modes, its text and what it logged.
std::pair<std::string, std::string> FloatModeProgram(const Profile& profile, u32 denorm32,
                                                     u32 denorm64, u32 round32, u32 round64,
                                                     bool fp16) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    b.info.uses_fp16 = fp16;
    b.runtime_info.fp_denorm_mode32 = denorm32;
    b.runtime_info.fp_denorm_mode64 = denorm64;
    b.runtime_info.fp_round_mode32 = round32;
    b.runtime_info.fp_round_mode64 = round64;
    QmTest::BuildCompute(b, [](IR::IREmitter&) {}, {1, 1, 1});
    ::testing::internal::CaptureStderr();
    // Only the emission runs while stderr is captured. The validation in the return statement
    // comes after the capture has ended, so its output cannot mix with the log.
    const auto words = b.Emit(profile);
    const std::string log = ::testing::internal::GetCapturedStderr();
    return {ValidText(words), log};
}

TEST(FloatControls, ModesFollowTheGuestAndTheDevice) {
    Profile profile = QmTest::LavapipeLikeProfile();
    profile.support_fp32_denorm_flush = 1;
    profile.support_fp16_denorm_flush = 1;
    profile.support_fp32_round_to_zero = 1;
    // Denorm mode 0 asks for flushing in both settings, and rounding mode 3 for 32-bit floats
    // stands for round to zero. Half floats are enabled so that the 16-bit mode is declared too.
    auto [text, log] = FloatModeProgram(profile, 0, 0, 3, 0, true);
    EXPECT_NE(text.find("OpExecutionMode %main DenormFlushToZero 32"), std::string::npos);
    EXPECT_NE(text.find("OpExecutionMode %main DenormFlushToZero 16"), std::string::npos);
    EXPECT_EQ(text.find("DenormFlushToZero 64"), std::string::npos) << "no fp64 flush: W4";
    EXPECT_NE(text.find("OpCapability DenormFlushToZero"), std::string::npos);
    EXPECT_NE(text.find("OpExecutionMode %main RoundingModeRTZ 32"), std::string::npos);
    EXPECT_NE(text.find("OpCapability RoundingModeRTZ"), std::string::npos);

    // Denorm mode 3 for fp32 and the directed rounding modes are reported
    // with every shader.
    for (int i = 0; i < 2; ++i) {
        // The profile is unchanged and still offers flushing and round to zero, so their absence
        // from the text comes from the requested modes alone. A second identical pass fails if the
        // messages are printed only once.
        std::tie(text, log) = FloatModeProgram(profile, 3, 3, 1, 1, false);
        EXPECT_NE(log.find("Unknown FP denorm mode 3"), std::string::npos) << log;
        EXPECT_NE(log.find("Unimplemented FP rounding mode PlusInf"), std::string::npos) << log;
        EXPECT_EQ(text.find("DenormFlushToZero"), std::string::npos);
        EXPECT_EQ(text.find("RoundingModeRTZ"), std::string::npos);
    }
    std::tie(text, log) = FloatModeProgram(profile, 0, 0, 2, 0, false);
    EXPECT_NE(log.find("Unimplemented FP rounding mode MinInf"), std::string::npos) << log;
}

// The once-only Info lines of a device without flushing, round-to-zero and
// preserve modes, over many compilations; run in a child of its own so that
// no earlier test has printed them.
TEST(FloatControls, DeviceShortfallsAreReportedOncePerProcess) {
    // The test plays two parts. Without the variable it starts its own executable again, filtered
    // to this one test; with the variable set it is that child and does the compiling.
    if (std::getenv("QM_FLOAT_WARNINGS_CHILD") != nullptr) {
        Profile profile = QmTest::LavapipeLikeProfile();
        profile.support_fp16_signed_zero_inf_nan_preserve = 0;
        profile.support_fp32_signed_zero_inf_nan_preserve = 0;
        profile.support_fp64_signed_zero_inf_nan_preserve = 0;
        for (int i = 0; i < 12; ++i) {
            // Each of the twelve programs asks for flushing, round to zero and value preservation,
            // so every compilation has a reason to report all the shortfalls.
            const auto [text, log] = FloatModeProgram(profile, 0, 0, 3, 0, false);
            // FloatModeProgram has swallowed the log, so it is written to the real stderr again
            // for the parent to count.
            std::cerr << log;
            EXPECT_EQ(text.find("SignedZeroInfNanPreserve"), std::string::npos);
        }
        // Without this return the child would go on to start a child of its own, which would do
        // the same without end.
        return;
    }
    QmTest::ProcessOptions options;
    // The lines looked for are at Info level, so the child's log level is set to let them through.
    options.set_env = {{"QM_FLOAT_WARNINGS_CHILD", "1"}, {"QM_GPU_LOG", "info"}};
    // On Linux /proc/self/exe is the running binary, which avoids depending on the path or working
    // directory the tests were started with.
    const auto result = QmTest::RunProcess(
        {"/proc/self/exe", "--gtest_filter=FloatControls.DeviceShortfallsAreReportedOncePerProcess"},
        options);
    // A failed expectation in the child makes its exit code nonzero, so this also carries the
    // child's own checks over to the parent.
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    // Counting matters more than finding here: zero would mean that the report is missing, and up
    // to twelve that it repeats with each compilation.
    const auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = result.err.find(text); at != std::string::npos;
             at = result.err.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("Float32 denorm flushing is not supported by the GPU"), 1u) << result.err;
    EXPECT_EQ(count("Float32 rounding to zero is not supported by the GPU"), 1u);
    EXPECT_EQ(count("Float32 signed zero/inf/nan preserve mode is not supported by the GPU"), 1u);
}

// An instruction's definition is its result id, and 0 means that it has none. Values must end up
// with an id, while stores and void instructions must keep 0.
TEST(Dispatch, DefinitionsFollowTheEmittersResult) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    IR::Inst* void_inst = nullptr;
    IR::Inst* read = nullptr;
    IR::Inst* ref = nullptr;
    IR::Inst* store = nullptr;
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    QmTest::BuildCompute(b, [&](IR::IREmitter& ir) {
        read = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex).InstValue();
        const IR::U1 cond{ir.ConditionRef(IR::IREmitter::Imm1(true))};
        ref = cond.InstValue();
        ir.StoreBufferU32(1, IR::IREmitter::Imm32(out), IR::IREmitter::Imm32(0u), IR::Value{read},
                          {});
        // The store has no result to hold on to, so it is picked up as the last instruction of the
        // block right after being added.
        store = &ir.block->back();
        // Inserting before end() appends, so this instruction comes after the store.
        void_inst = &*ir.block->PrependNewInst(ir.block->end(), IR::Opcode::Void);
    });
    const auto words = b.Emit();
    const std::string text = SpirvTest::Disassemble(words, true).output;
    EXPECT_EQ(SpirvTest::Validate(words).exit_code, 0);
    EXPECT_NE(read->Definition(), 0u);
    EXPECT_EQ(store->Definition(), 0u);
    EXPECT_EQ(void_inst->Definition(), 0u);
    // A reference to an immediate takes the immediate's constant as its own.
    EXPECT_NE(text.find(fmt::format("%{} = OpConstantTrue", ref->Definition())), std::string::npos)
        << text;
}

// EXPECT_EXIT runs each program in a child process, since the emitter ends the process on these
// errors. Both the exit code and the message on stderr have to match.
TEST(Dispatch, OpcodesThatMustNotReachTheBackEndStop) {
    const auto emit_with = [](auto&& add) {
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        QmTest::BuildCompute(b, add, {1, 1, 1});
        b.Emit();
    };
    EXPECT_EXIT(emit_with([](IR::IREmitter& ir) { (void)ir.GetScc(); }),
                ::testing::ExitedWithCode(23), "Unreachable code!\nUnreachable instruction");
    EXPECT_EXIT(emit_with([](IR::IREmitter& ir) {
                    (void)ir.GetScalarReg(static_cast<IR::ScalarReg>(3));
                }),
                ::testing::ExitedWithCode(23), "Unreachable code!\nUnreachable instruction");
    EXPECT_EXIT(emit_with([](IR::IREmitter& ir) {
                    IR::Block* const later = ir.block;
                    // The target must exist before anything can refer to it, so it is appended
                    // first and the referring instruction is then inserted ahead of it. Emission
                    // reaches the reference while the target still has no id.
                    IR::Inst* const target = &*later->PrependNewInst(
                        later->end(), IR::Opcode::GetAttributeU32,
                        {IR::Value{IR::Attribute::LocalInvocationIndex}, IR::Value{0u}});
                    // A reference to an instruction emitted after it.
                    later->PrependNewInst(later->begin(), IR::Opcode::GetPcLo, {IR::Value{target}});
                }),
                ::testing::ExitedWithCode(23), "Assertion Failed!\nForward identity declaration");
    const auto double_phi = [] {
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
        IR::Block* const a = b.NewBlock();
        IR::Block* const c = b.NewBlock();
        b.Block(a);
        // The phi has a single, well-formed incoming value of matching type, so its F64 type is
        // the only thing left to stop on.
        b.Phi(c, IR::Type::F64, {{a, IR::Value{1.0}}});
        b.Block(c);
        b.Return();
        b.Emit();
    };
    EXPECT_EXIT(double_phi(),
        ::testing::ExitedWithCode(23), "Unreachable code!\nPhi node type F64");
}

TEST(EntryPoint, TessellationPow2SpacingWarnsWithEveryShader) {
    // Two rounds show that the warning is repeated for every shader; a once-per-process message
    // would be missing from the second log.
    for (int i = 0; i < 2; ++i) {
        ProgramBuilder b{HwStage::Vs, SwStage::TessellationEval};
        b.runtime_info.sw_info.tes_info.tess_type = 1;
        // Value 1 is the Pow2 partitioning. It must produce the warning and still give a valid
        // module, with SpacingEqual in its place.
        b.runtime_info.sw_info.tes_info.tess_partitioning = 1;
        IR::Block* const block = b.NewBlock();
        b.Block(block);
        b.Return();
        ::testing::internal::CaptureStderr();
        const auto words = b.Emit();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Tessellation partitioning Pow2 has no Vulkan equivalent, falling back "
                           "to SpacingEqual"),
                  std::string::npos)
            << log;
        const std::string text = ValidText(words);
        EXPECT_NE(text.find("OpExecutionMode %main SpacingEqual"), std::string::npos);
        EXPECT_NE(text.find("OpExecutionMode %main Triangles"), std::string::npos);
        EXPECT_NE(text.find("OpExecutionMode %main VertexOrderCw"), std::string::npos);
    }
}

TEST(EntryPoint, GeometryPrimitives) {
    // Each pair holds the guest's primitive number and the execution mode it must become. SPIR-V
    // names the triangle input mode plain Triangles, without the Input prefix of the others.
    const std::pair<u32, const char*> inputs[] = {
        {1, "InputPoints"}, {3, "InputLines"}, {17, "Triangles"},
        {10, "InputLinesAdjacency"}, {12, "InputTrianglesAdjacency"}};
    for (const auto& [primitive, mode] : inputs) {
        ProgramBuilder b{HwStage::Gs, SwStage::Geometry};
        auto& gs = b.runtime_info.hw_info.gs_info;
        gs.in_primitive = primitive;
        gs.out_primitive[0] = 1;
        gs.output_vertices = 4;
        gs.num_invocations = 1;
        IR::Block* const block = b.NewBlock();
        b.Block(block);
        b.Return();
        const std::string text = ValidText(b.Emit());
        // The newline matters here: without it, "InputLines" would also be found in a module that
        // declares InputLinesAdjacency.
        EXPECT_NE(text.find(fmt::format("OpExecutionMode %main {}\n", mode)), std::string::npos)
            << mode;
        EXPECT_NE(text.find("OpExecutionMode %main OutputLineStrip"), std::string::npos);
    }
    // Input primitive 4 is not among the numbers accepted above. It is reported by an exception
    // that the caller can catch, not by ending the process as in the Dispatch tests.
    ProgramBuilder b{HwStage::Gs, SwStage::Geometry};
    b.runtime_info.hw_info.gs_info.in_primitive = 4;
    b.runtime_info.hw_info.gs_info.out_primitive[0] = 3;
    EXPECT_THROW(b.Emit(), Gcn::UntranslatableShader);
}

} // namespace

namespace {

/// A compute program with a buffer copy behind a condition and a phi.
std::vector<u32> CopyProgram() {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    b.runtime_info.hw_info.cs_info.workgroup_size = {64, 1, 1};
    const u32 in = b.AddBuffer(IR::Type::U32, false);
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    IR::Block* const a = b.NewBlock();
    IR::Block* const body = b.NewBlock();
    IR::Block* const merge = b.NewBlock();
    // The index is read in the first block, which dominates the other two, so it can serve as the
    // load index, as one phi input and as the store index.
    const IR::U32 index = ProgramBuilder::At(a).GetAttributeU32(IR::Attribute::LocalInvocationIndex);
    const IR::Value loaded =
        ProgramBuilder::At(body).LoadBufferU32(1, IR::IREmitter::Imm32(in), index, {});
    b.Block(a);
    b.If(IR::IREmitter::Imm1(true), body, merge);
    b.Block(body);
    b.EndIf(merge);
    // The phi yields the loaded value when the body ran and the plain index when it was skipped.
    IR::Inst* const phi = b.Phi(merge, IR::Type::U32, {{a, index}, {body, loaded}});
    ProgramBuilder::At(merge).StoreBufferU32(1, IR::IREmitter::Imm32(out), index, IR::Value{phi},
                                             {});
    b.Block(merge);
    b.Return();
    return b.Emit();
}

TEST(EmitProgram, ProgramsCompileInParallel) {
    const std::vector<u32> reference = CopyProgram();
    // Validating the reference once is enough, because every other module is required to be
    // identical to it.
    ASSERT_EQ(SpirvTest::Validate(reference).exit_code, 0);
    // One slot per thread, all created before the first thread starts. The outer vector is never
    // resized afterwards, so the references stay valid and each thread appends to its own list
    // without a lock.
    std::vector<std::vector<std::vector<u32>>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        threads.emplace_back([&result] {
            for (int i = 0; i < 8; ++i) {
                result.push_back(CopyProgram());
            }
        });
    }
    // The results may be read only after every thread has finished.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        for (const auto& words : result) {
            // The 32 modules, eight from each of four threads, are compared word for word. Ids and
            // the order of declarations must therefore not depend on state shared between
            // compilations or on earlier ones.
            EXPECT_EQ(words, reference);
        }
    }
}

} // namespace
