// The auxiliary shaders (rectangle- and quad-list tessellation stages, the
// discard-only fragment stage) pass spirv-val, pass exactly the inputs the
// fragment stage does not fill with defaults, and test exactly the recorded
// clip distances.

#include <string>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv_aux_shaders.h"
#include "support/spirv_tools.h"

namespace {

using namespace Shader;
using namespace Shader::Backend::SPIRV;

HwFragmentRuntimeInfo ThreeInputs() {
    HwFragmentRuntimeInfo info{};
    info.num_inputs = 3;
    info.inputs[0] = {0, 1, 0, 0};  // default, not flat: filled by the fragment stage
    info.inputs[1] = {1, 0, 1, 0};  // flat
    info.inputs[2] = {2, 1, 1, 0};  // default and flat: passed
    return info;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(AuxShaders, TessellationStagesValidate) {
    for (const HwFragmentRuntimeInfo& info : {HwFragmentRuntimeInfo{}, ThreeInputs()}) {
        for (const AuxShaderType type : {AuxShaderType::RectListTCS, AuxShaderType::QuadListTCS,
                                         AuxShaderType::PassthroughTES}) {
            const std::vector<u32> words = EmitAuxilaryTessShader(type, info);
            const auto valid = SpirvTest::Validate(words);
            EXPECT_EQ(valid.exit_code, 0) << static_cast<u32>(type) << "\n" << valid.output;
        }
    }
}

TEST(AuxShaders, OnlyInputsWithoutDefaultsArePassed) {
    const std::string text =
        SpirvTest::Disassemble(EmitAuxilaryTessShader(AuxShaderType::RectListTCS, ThreeInputs())).output;
    EXPECT_EQ(Count(text, "Location 0"), 0u) << text;
    // One input and one output variable per passed parameter.
    EXPECT_EQ(Count(text, "Location 1"), 2u) << text;
    EXPECT_EQ(Count(text, "Location 2"), 2u) << text;
}

TEST(AuxShaders, DiscardShaderTestsTheClipDistances) {
    std::array<OutputMap, 3> outputs{};
    outputs[1][0] = Output::ClipDist0;
    outputs[1][1] = static_cast<Output>(static_cast<u32>(Output::ClipDist0) + 1);
    const std::vector<u32> words = EmitDiscardFragmentShader(outputs);
    const auto valid = SpirvTest::Validate(words);
    ASSERT_EQ(valid.exit_code, 0) << valid.output;
    const std::string text = SpirvTest::Disassemble(words, false).output;
    EXPECT_NE(text.find("OpName %ccdist0_in \"ccdist0_in\""), std::string::npos) << text;
    EXPECT_EQ(Count(text, "Location 1"), 1u) << text;
    EXPECT_EQ(Count(text, "Location 0"), 0u) << text;
    EXPECT_NE(text.find("\"plane4\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"plane5\""), std::string::npos) << text;
    EXPECT_EQ(Count(text, "OpDemoteToHelperInvocation"), 2u) << text;

    const std::vector<u32> none = EmitDiscardFragmentShader({});
    EXPECT_EQ(SpirvTest::Validate(none).exit_code, 0);
    const std::string plain = SpirvTest::Disassemble(none).output;
    EXPECT_EQ(Count(plain, "OpDemoteToHelperInvocation"), 0u) << plain;
    EXPECT_EQ(Count(plain, "OpVariable"), 0u) << plain;
}

} // namespace
