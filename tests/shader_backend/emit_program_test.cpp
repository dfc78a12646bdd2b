// Whole modules from hand-built IR: structured control flow, phis, entry
// points and execution modes, capabilities, checked by spirv-val and spirv-dis.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_builder.h"
#include "support/spirv_tools.h"

namespace {

using namespace Shader;
using QmTest::ProgramBuilder;

/// The module passes spirv-val; returns its disassembly with debug names.
std::string ValidText(const std::vector<u32>& words) {
    const auto valid = SpirvTest::Validate(words);
    EXPECT_EQ(valid.exit_code, 0) << valid.output;
    const auto text = SpirvTest::Disassemble(words, false);
    EXPECT_EQ(text.exit_code, 0) << text.output;
    return text.output;
}

/// The control-flow instructions of the last function (main), with the label
/// ids of IR blocks written as the block's name.
std::vector<std::string> ControlFlow(const std::vector<u32>& words,
                                     const std::vector<std::pair<IR::Block*, std::string>>& names) {
    const auto valid = SpirvTest::Validate(words);
    EXPECT_EQ(valid.exit_code, 0) << valid.output;
    const std::string text = SpirvTest::Disassemble(words, true).output;
    const size_t start = text.rfind("OpFunction ");
    std::istringstream lines{text.substr(start)};
    std::vector<std::string> flow;
    std::string line;
    static const std::regex kFlow{
        "(OpLabel|OpSelectionMerge|OpLoopMerge|OpBranch|OpBranchConditional|OpReturn|OpPhi)\\b"};
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, kFlow)) {
            continue;
        }
        line = std::regex_replace(line, std::regex{"^\\s+"}, "");
        for (const auto& [block, name] : names) {
            line = std::regex_replace(line, std::regex{fmt::format("%{}\\b", block->definition)},
                                      name);
        }
        flow.push_back(line);
    }
    return flow;
}

TEST(EmitProgram, EmptyComputeProgram) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    QmTest::BuildCompute(b, [](IR::IREmitter&) {}, {8, 4, 2});
    const std::string text = ValidText(b.Emit());
    EXPECT_NE(text.find("OpEntryPoint GLCompute %main \"main\" %push_data"), std::string::npos)
        << text;
    EXPECT_NE(text.find("OpExecutionMode %main LocalSize 8 4 2"), std::string::npos);
    EXPECT_NE(text.find("OpMemoryModel Logical GLSL450"), std::string::npos);
    EXPECT_NE(text.find("OpString \"0x1234abcd\""), std::string::npos);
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

TEST(EmitProgram, IfEndIfBranchesAroundTheBody) {
    ProgramBuilder b{HwStage::Fs, SwStage::Fragment};
    IR::Block* const a = b.NewBlock();
    IR::Block* const body = b.NewBlock();
    IR::Block* const merge = b.NewBlock();
    const IR::U1 cond = ProgramBuilder::At(a).GetAttributeU1(IR::Attribute::IsFrontFace);
    b.Block(a);
    b.If(cond, body, merge);
    b.Block(body);
    b.EndIf(merge);
    b.Block(merge);
    b.Return();
    const auto words = b.Emit();
    const std::string c = fmt::format("%{}", cond.InstValue()->Definition());
    EXPECT_EQ(ControlFlow(words, {{a, "A"}, {body, "B"}, {merge, "C"}}),
              (std::vector<std::string>{"A = OpLabel", "OpSelectionMerge C None",
                                        "OpBranchConditional " + c + " B C", "B = OpLabel",
                                        "OpBranch C", "C = OpLabel", "OpReturn"}));
}

TEST(EmitProgram, ConsecutiveBlocksFallThrough) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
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
    b.Loop(body, cont, merge);
    b.Block(body);
    b.Break(IR::IREmitter::Imm1(false), merge, skip);
    b.Block(skip);
    b.Block(cont);
    b.Repeat(IR::IREmitter::Imm1(false), header, merge);
    b.Block(merge);
    b.Return();
    const auto words = b.Emit();
    const auto flow = ControlFlow(words, {{entry, "E"}, {header, "H"}, {body, "B"},
                                          {skip, "S"}, {cont, "N"}, {merge, "M"}});
    EXPECT_EQ(flow, (std::vector<std::string>{
                        "E = OpLabel", "OpBranch H", "H = OpLabel", "OpLoopMerge M N None",
                        "OpBranch B", "B = OpLabel",
                        flow.size() > 6 ? flow[6] : std::string{}, "S = OpLabel", "OpBranch N",
                        "N = OpLabel", flow.size() > 10 ? flow[10] : std::string{},
                        "M = OpLabel", "OpReturn"}));
    ASSERT_EQ(flow.size(), 13u);
    EXPECT_TRUE(flow[6].starts_with("OpBranchConditional") && flow[6].ends_with(" M S")) << flow[6];
    EXPECT_TRUE(flow[10].starts_with("OpBranchConditional") && flow[10].ends_with(" H M"))
        << flow[10];
}

TEST(EmitProgram, PhiAfterConditionalNamesItsPredecessors) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    b.runtime_info.hw_info.cs_info.workgroup_size = {4, 1, 1};
    IR::Block* const a = b.NewBlock();
    IR::Block* const body = b.NewBlock();
    IR::Block* const merge = b.NewBlock();
    const IR::U32 in_a = ProgramBuilder::At(a).GetAttributeU32(IR::Attribute::LocalInvocationIndex);
    const IR::U32 in_b = ProgramBuilder::At(body).GetAttributeU32(IR::Attribute::WorkgroupId, 0);
    b.Block(a);
    b.If(IR::IREmitter::Imm1(true), body, merge);
    b.Block(body);
    b.EndIf(merge);
    IR::Inst* const phi = b.Phi(merge, IR::Type::U32, {{a, in_a}, {body, in_b}});
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    ProgramBuilder::At(merge).StoreBufferU32(1, IR::IREmitter::Imm32(out),
                                             IR::IREmitter::Imm32(0u), IR::Value{phi}, {});
    b.Block(merge);
    b.Return();
    const auto words = b.Emit();
    const auto flow = ControlFlow(words, {{a, "A"}, {body, "B"}, {merge, "C"}});
    ASSERT_EQ(flow.size(), 8u);
    const std::regex phi_line{fmt::format("%{} = OpPhi %\\d+ %{} A %{} B", phi->Definition(),
                                          in_a.InstValue()->Definition(),
                                          in_b.InstValue()->Definition())};
    EXPECT_TRUE(std::regex_match(flow[6], phi_line)) << flow[6];
}

} // namespace
