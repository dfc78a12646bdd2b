// A long generated program (about 3,000 instructions, a uniform branch every
// 16) through the whole recompiler with the register sink: the module does
// not depend on the state the pools were left in by earlier translations (a
// fresh set, one reused after a different program, one reused after the same
// program), and spirv-val accepts it.

#include <vector>

#include <gtest/gtest.h>

#include "gcn/register_sink.h"
#include "shader_backend/program_builder.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "support/spirv_tools.h"

namespace {

using namespace Shader;

constexpr u32 kVgpr = 256;

/// v1..v15 combined by float and integer VOP2 operations (v0 is the local
/// id), with s_cmp_eq_u32 s0, 0 and s_cbranch_scc1 over the next
/// instruction every 16 of them.
std::vector<u32> GeneratedCode(u32 size) {
    static constexpr u32 kOps[] = {3, 8, 4, 27, 37, 29};  // add, mul, sub f32; and, add i32; xor
    std::vector<u32> code{0xBEEB03FF, 0x8E1C0001};        // s_mov_b32 vcc_hi, <hash>
    for (u32 v = 1; v < 16; ++v) {
        code.push_back(0x7E000280 | v << 17);  // v_mov_b32 v<v>, 0
    }
    for (u32 i = 0; i < size; ++i) {
        if (i % 16 == 15 && i + 1 < size) {
            code.push_back(0xBF068000);
            code.push_back(0xBF850001);
            continue;
        }
        const u32 dst = 1 + i % 15, a = i % 13, b = 1 + (i * 7) % 15;
        code.push_back(kOps[i % 6] << 25 | dst << 17 | b << 9 | (kVgpr + a));
    }
    code.push_back(0xBF810000);  // s_endpgm
    return code;
}

std::vector<u32> Compile(Pools& pools, const std::vector<u32>& code) {
    const Profile profile = QmTest::LavapipeLikeProfile();
    Info info{HwStage::Cs, SwStage::Compute, code[1], {}, 0};
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    runtime.num_user_data = 1;
    runtime.hw_info.cs_info.workgroup_size = {64, 1, 1};
    std::vector<GcnHarness::SinkRegister> outputs;
    for (u32 v = 1; v < 16; ++v) {
        outputs.push_back({GcnHarness::SinkRegister::Kind::Vgpr, v});
    }
    u32 sink = 0;
    const IR::Program program = TranslateProgram(code, pools, info, runtime, profile,
                                                 GcnHarness::RegisterSink(outputs, 64, &sink));
    Backend::Bindings bindings;
    return Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
}

TEST(GeneratedProgram, TheModuleDoesNotDependOnWhatThePoolsHeldBefore) {
    const std::vector<u32> code = GeneratedCode(3000);
    Pools fresh;
    const std::vector<u32> first = Compile(fresh, code);
    ASSERT_GT(first.size(), 10000u);
    const SpirvTest::ToolResult valid = SpirvTest::Validate(first);
    EXPECT_EQ(valid.exit_code, 0) << valid.output;

    Pools reused;
    const std::vector<u32> other = Compile(reused, GeneratedCode(700));
    EXPECT_NE(other, first);
    EXPECT_EQ(Compile(reused, code), first) << "after a different program";
    EXPECT_EQ(Compile(reused, code), first) << "after the same program";
    EXPECT_EQ(Compile(reused, GeneratedCode(700)), other);
}

} // namespace
