// The two pass guards on modules assembled by spirv-as, with every patched
// module checked by spirv-val.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spirv_guards.h"
#include "support/spirv_tools.h"

namespace {

// A model_11 pass of the contract's shape: %4 "main" over %17 (global id)
// and %25 (the output buffer), %95 the row count, entry block %5 branching
// straight to the body.
struct Model11 {
    std::string rows = "480";
    std::string local_size = "64 1 1";
    std::string extra_entry;     // a further OpEntryPoint line
    std::string body_head;       // the first instructions of block %40
    std::string entry_block = "OpBranch %40";
    std::string bound_id = "%99 = OpConstant %6 7";

    std::string text() const {
        return R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %4 "main" %17 %25
               )" + extra_entry + R"(
               OpExecutionMode %4 LocalSize )" + local_size + R"(
               OpDecorate %17 BuiltIn GlobalInvocationId
               OpDecorate %23 Block
               OpMemberDecorate %23 0 Offset 0
               OpDecorate %22 ArrayStride 4
               OpDecorate %25 DescriptorSet 0
               OpDecorate %25 Binding 0
          %2 = OpTypeVoid
          %3 = OpTypeFunction %2
          %6 = OpTypeInt 32 0
         %15 = OpTypeVector %6 3
         %16 = OpTypePointer Input %15
         %17 = OpVariable %16 Input
         %93 = OpTypeBool
         %95 = OpConstant %6 )" + rows + R"(
         %30 = OpConstant %6 0
         %31 = OpConstant %6 2
         %32 = OpConstant %6 264
               )" + bound_id + R"(
         %22 = OpTypeRuntimeArray %6
         %23 = OpTypeStruct %22
         %24 = OpTypePointer StorageBuffer %23
         %25 = OpVariable %24 StorageBuffer
         %26 = OpTypePointer StorageBuffer %6
          %4 = OpFunction %2 None %3
          %5 = OpLabel
               )" + entry_block + R"(
         %40 = OpLabel
               )" + body_head + R"(
         %41 = OpLoad %15 %17
         %42 = OpCompositeExtract %6 %41 0
         %43 = OpAccessChain %26 %25 %30 %42
               OpStore %43 %42
               OpReturn
               OpFunctionEnd
)";
    }
};

// The 4.1.1 pre pass: %71/%72 the global x and y, %80 the bounds from push
// constants, %83/%85 the bound checks, and a quad swap.
struct Prepass {
    std::string local_size = "256 1 1";
    std::string swap = "%87 = OpGroupNonUniformQuadSwap %6 %21 %71 %20";
    std::string extract_y = "%84 = OpCompositeExtract %6 %80 1";

    std::string text() const {
        return R"(
               OpCapability Shader
               OpCapability GroupNonUniform
               OpCapability GroupNonUniformQuad
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %4 "main" %60 %65 %66
               OpExecutionMode %4 LocalSize )" + local_size + R"(
               OpDecorate %60 BuiltIn GlobalInvocationId
               OpDecorate %63 Block
               OpMemberDecorate %63 0 Offset 0
               OpDecorate %64 ArrayStride 4
               OpDecorate %67 Block
               OpMemberDecorate %67 0 Offset 0
               OpDecorate %66 DescriptorSet 0
               OpDecorate %66 Binding 0
          %2 = OpTypeVoid
          %3 = OpTypeFunction %2
          %6 = OpTypeInt 32 0
          %7 = OpTypeVector %6 2
          %8 = OpTypeVector %6 3
          %9 = OpTypeBool
         %10 = OpTypePointer Input %8
         %60 = OpVariable %10 Input
         %63 = OpTypeStruct %7
         %11 = OpTypePointer PushConstant %63
         %65 = OpVariable %11 PushConstant
         %12 = OpTypePointer PushConstant %7
         %64 = OpTypeRuntimeArray %6
         %67 = OpTypeStruct %64
         %13 = OpTypePointer StorageBuffer %67
         %66 = OpVariable %13 StorageBuffer
         %14 = OpTypePointer StorageBuffer %6
         %20 = OpConstant %6 0
         %21 = OpConstant %6 3
          %4 = OpFunction %2 None %3
          %5 = OpLabel
         %70 = OpLoad %8 %60
         %71 = OpCompositeExtract %6 %70 0
         %72 = OpCompositeExtract %6 %70 1
         %73 = OpAccessChain %12 %65 %20
         %80 = OpLoad %7 %73
         %81 = OpCompositeExtract %6 %80 0
               )" + extract_y + R"(
         %83 = OpULessThan %9 %71 %81
         %85 = OpULessThan %9 %72 %84
         %86 = OpLogicalAnd %9 %83 %85
               )" + swap + R"(
               OpSelectionMerge %91 None
               OpBranchConditional %86 %90 %91
         %90 = OpLabel
         %92 = OpAccessChain %14 %66 %20 %71
               OpStore %92 %87
               OpBranch %91
         %91 = OpLabel
               OpReturn
               OpFunctionEnd
)";
    }
};

std::vector<uint32_t> assemble(const std::string& text) {
    const auto result = SpirvTest::Assemble(text);
    EXPECT_FALSE(result.words.empty()) << result.output;
    return result.words;
}

void expect_valid(const std::vector<uint32_t>& words) {
    const auto result = SpirvTest::Validate(words);
    EXPECT_EQ(result.exit_code, 0) << result.output;
}

std::string disassemble(const std::vector<uint32_t>& words) {
    return SpirvTest::Disassemble(words).output;
}

template <typename Guard>
void expect_refused(std::vector<uint32_t> words, Guard&& guard, const std::string& text,
                    const std::string& label) {
    const auto before = words;
    try {
        guard(words);
        ADD_FAILURE() << label << ": accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), text) << label;
    }
    EXPECT_EQ(words, before) << label << ": changed although refused";
}

const std::string kModel11Text = "unsupported model-11 SPIR-V row-bounds contract";
const std::string kPrepassText = "unsupported 4.1.1 prepass quad-bounds contract";

TEST(Model11GuardTest, RowsOfWholeGroupsNeedNoPatch) {
    Model11 fixture;
    fixture.rows = "960";
    auto words = assemble(fixture.text());
    expect_valid(words);
    const auto before = words;
    EXPECT_FALSE(fsr4::guard_model11_rows(words));
    EXPECT_EQ(words, before);
}

TEST(Model11GuardTest, PartialGroupGainsAnEarlyReturn) {
    auto words = assemble(Model11{}.text());
    expect_valid(words);
    const auto before = words;
    ASSERT_EQ(before[3], 100u);
    ASSERT_TRUE(fsr4::guard_model11_rows(words));
    EXPECT_EQ(words.size(), before.size() + 26);
    EXPECT_EQ(words[3], 105u);
    expect_valid(words);
    const std::string dis = disassemble(words);
    for (const char* line :
         {"%100 = OpLoad %15 %17", "%101 = OpCompositeExtract %6 %100 0",
          "%102 = OpULessThan %93 %101 %95", "OpSelectionMerge %103 None",
          "OpBranchConditional %102 %103 %104", "%104 = OpLabel\n               OpReturn",
          "%103 = OpLabel\n               OpBranch %40"}) {
        EXPECT_NE(dis.find(line), std::string::npos) << line << "\n" << dis;
    }
}

TEST(Model11GuardTest, ModulesOfAnyOtherShapeAreRefused) {
    struct Case {
        const char* label;
        Model11 fixture;
    };
    std::vector<Case> cases;
    const auto add = [&](const char* label, auto change) {
        Model11 f;
        change(f);
        cases.push_back({label, f});
    };
    add("control barrier", [](Model11& f) { f.body_head = "OpControlBarrier %31 %31 %32"; });
    add("second entry point",
        [](Model11& f) { f.extra_entry = R"(OpEntryPoint GLCompute %4 "other" %17 %25)"; });
    add("local size 32", [](Model11& f) { f.local_size = "32 1 1"; });
    add("local size 64 2 1", [](Model11& f) { f.local_size = "64 2 1"; });
    add("row count 481", [](Model11& f) { f.rows = "481"; });
    add("row count 1024", [](Model11& f) { f.rows = "1024"; });
    add("id bound below 100", [](Model11& f) { f.bound_id = ""; });
    add("entry block does more than branch",
        [](Model11& f) { f.entry_block = "%44 = OpIAdd %6 %30 %31\nOpBranch %40"; });
    add("entry block returns", [](Model11& f) {
        f.entry_block = "OpReturn\n%98 = OpLabel\nOpBranch %40";
    });
    // The split would leave %40's OpPhi naming %5, which no longer branches
    // to %40: an invalid module.
    add("OpPhi naming the entry block",
        [](Model11& f) { f.body_head = "%44 = OpPhi %6 %30 %5"; });
    for (const auto& c : cases) {
        expect_refused(assemble(c.fixture.text()), fsr4::guard_model11_rows, kModel11Text, c.label);
    }
}

TEST(Model11GuardTest, PhiIsHarmlessWhenNothingIsPatched) {
    Model11 fixture;
    fixture.rows = "960";
    fixture.body_head = "%44 = OpPhi %6 %30 %5";
    auto words = assemble(fixture.text());
    expect_valid(words);
    EXPECT_FALSE(fsr4::guard_model11_rows(words));
}

TEST(Model11GuardTest, BrokenWordStreamsAreRefused) {
    const auto good = assemble(Model11{}.text());
    const std::vector<uint32_t> header(good.begin(), good.begin() + 5);
    expect_refused(header, fsr4::guard_model11_rows, kModel11Text, "header only");
    auto magic = good;
    magic[0] = 0x03022307;
    expect_refused(magic, fsr4::guard_model11_rows, kModel11Text, "byte-swapped magic");
    auto overlong = good;
    overlong[5] = 0xFFFF0000u | (overlong[5] & 0xFFFFu);
    expect_refused(overlong, fsr4::guard_model11_rows, kModel11Text, "overlong instruction");
    auto zero = good;
    zero[5] &= 0xFFFFu;
    expect_refused(zero, fsr4::guard_model11_rows, kModel11Text, "zero word count");
    auto huge_bound = good;
    huge_bound[3] = 4294967291u;
    expect_refused(huge_bound, fsr4::guard_model11_rows, kModel11Text, "bound too large");
}

TEST(PrepassGuardTest, BoundsAreRoundedDownToEven) {
    auto words = assemble(Prepass{}.text());
    expect_valid(words);
    const auto before = words;
    ASSERT_EQ(before[3], 93u);
    fsr4::guard_fsr411_prepass_quads(words);
    EXPECT_EQ(words.size(), before.size() + 14);
    EXPECT_EQ(words[3], 96u);
    expect_valid(words);
    const std::string dis = disassemble(words);
    for (const char* line :
         {"%93 = OpConstant %6 4294967294\n          %4 = OpFunction",
          "%94 = OpBitwiseAnd %6 %81 %93\n         %83 = OpULessThan %9 %71 %94",
          "%95 = OpBitwiseAnd %6 %84 %93\n         %85 = OpULessThan %9 %72 %95"}) {
        EXPECT_NE(dis.find(line), std::string::npos) << line << "\n" << dis;
    }
    // %83 no longer compares against %81, so a second pass is refused.
    expect_refused(words, fsr4::guard_fsr411_prepass_quads, kPrepassText, "already patched");
}

TEST(PrepassGuardTest, ModulesOfAnyOtherShapeAreRefused) {
    Prepass no_swap;
    no_swap.swap = "%87 = OpIAdd %6 %71 %20";
    Prepass narrow;
    narrow.local_size = "64 1 1";
    Prepass no_y;
    no_y.extract_y = "%84 = OpCompositeExtract %6 %70 1";
    const std::pair<const char*, Prepass> cases[] = {
        {"no quad swap", no_swap}, {"local size 64", narrow}, {"y bound from elsewhere", no_y}};
    for (const auto& [label, fixture] : cases) {
        expect_refused(assemble(fixture.text()), fsr4::guard_fsr411_prepass_quads, kPrepassText,
                       label);
    }
    const auto good = assemble(Prepass{}.text());
    expect_refused(std::vector<uint32_t>(good.begin(), good.begin() + 5),
                   fsr4::guard_fsr411_prepass_quads, kPrepassText, "header only");
    auto huge_bound = good;
    huge_bound[3] = 4294967041u;
    expect_refused(huge_bound, fsr4::guard_fsr411_prepass_quads, kPrepassText, "bound too large");
    auto overlong = good;
    overlong.back() = 0x00020000u | (overlong.back() & 0xFFFFu);
    expect_refused(overlong, fsr4::guard_fsr411_prepass_quads, kPrepassText, "overlong last");
}

} // namespace
