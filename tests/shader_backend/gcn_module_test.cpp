// GCN programs assembled by llvm-mc (their code is committed beside the
// sources) go through the whole front end and the SPIR-V back end; every
// module passes spirv-val.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_builder.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/recompiler.h"
#include "support/spirv_tools.h"

namespace {

using namespace Shader;

std::vector<u32> ProgramCode(const std::string& name) {
    const char* dir = std::getenv("QM_GCN_PROGRAM_DIR");
    std::ifstream in(std::string{dir ? dir : "."} + "/" + name + ".bin", std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

class GcnModule : public testing::TestWithParam<const char*> {};

TEST_P(GcnModule, PassesSpirvVal) {
    const std::vector<u32> code = ProgramCode(GetParam());
    ASSERT_FALSE(code.empty()) << GetParam();
    const Profile profile = QmTest::LavapipeLikeProfile();
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    Info info{HwStage::Cs, SwStage::Compute, 0x1234, {}, 0};
    Pools pools;
    IR::Program program = TranslateProgram(code, pools, info, runtime, profile);
    Backend::Bindings bindings;
    const std::vector<u32> words = Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    const auto valid = SpirvTest::Validate(words);
    EXPECT_EQ(valid.exit_code, 0) << GetParam() << "\n" << valid.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, GcnModule,
                         testing::Values("straight", "branches", "many_blocks", "if_then", "loop",
                                         "into_loop", "scalar_flow"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string{p.param}; });

} // namespace
