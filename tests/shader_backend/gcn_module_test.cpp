// GCN programs assembled by llvm-mc (their code is committed beside the
// sources) go through the whole front end and the SPIR-V back end; every
// module passes spirv-val.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include "program_builder.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/decode.h"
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
                                         "into_loop", "scalar_flow", "branch_tangle"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string{p.param}; });

/// Programs a guest can hand the recompiler that no module can express: each
/// fails its shader with "Shader translation has failed" (the draw or the
/// dispatch is skipped) instead of stopping the process or giving a module
/// that spirv-val refuses.
struct RefusedCase {
    const char* program;
    SwStage sw;
    HwStage hw;
    /// The T# in user data 0-7 (a float format) when the program reads one.
    bool float_image;
};

class GcnRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(GcnRefused, FailsItsShaderCleanly) {
    const RefusedCase& c = GetParam();
    const std::vector<u32> code = ProgramCode(c.program);
    ASSERT_FALSE(code.empty()) << c.program;
    const Profile profile = QmTest::LavapipeLikeProfile();
    RuntimeInfo runtime{c.sw, c.hw};
    std::array<u32, 16> user_data{};
    if (c.float_image) {
        runtime.num_user_data = 16;
        user_data[1] = 4u << 20 | 7u << 26;  // 32-bit float
        user_data[2] = 63 | 31 << 14;
        user_data[3] = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 9u << 28;  // 2D
    }
    if (c.sw == SwStage::Fragment) {
        runtime.hw_info.fs_info.input_enable = runtime.hw_info.fs_info.input_addr = 0b10;
    }
    Info info{c.hw, c.sw, 0x7777, user_data, 0};
    info.RefreshFlatBuf();
    Pools pools;
    std::string failure;
    std::vector<u32> words;
    try {
        IR::Program program = TranslateProgram(code, pools, info, runtime, profile);
        Backend::Bindings bindings;
        words = Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    } catch (const Gcn::UndecodableShader& e) {
        failure = e.what();
    }
    if (failure.empty()) {
        // Accepted: then the module must be valid.
        const auto valid = SpirvTest::Validate(words);
        EXPECT_EQ(valid.exit_code, 0) << c.program << "\n" << valid.output;
        ADD_FAILURE() << c.program << " was accepted";
        return;
    }
    EXPECT_NE(failure.find("Shader translation has failed"), std::string::npos) << failure;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, GcnRefused,
    testing::Values(RefusedCase{"export_param_compute", SwStage::Compute, HwStage::Cs, false},
                    RefusedCase{"image_atomic_float", SwStage::Compute, HwStage::Cs, true},
                    RefusedCase{"barrier_pixel", SwStage::Fragment, HwStage::Fs, false},
                    RefusedCase{"emit_vertex_compute", SwStage::Compute, HwStage::Cs, false}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return std::string{p.param.program}; });

/// Branch tangles found by random programs that stopped the process in the
/// IR passes: each now gives a module spirv-val accepts, or fails its shader
/// cleanly.
class GcnTangle : public testing::TestWithParam<const char*> {};

TEST_P(GcnTangle, GivesAValidModuleOrFailsCleanly) {
    const std::vector<u32> code = ProgramCode(GetParam());
    ASSERT_FALSE(code.empty()) << GetParam();
    const Profile profile = QmTest::LavapipeLikeProfile();
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    Info info{HwStage::Cs, SwStage::Compute, 0x5150, {}, 0};
    Pools pools;
    std::vector<u32> words;
    try {
        IR::Program program = TranslateProgram(code, pools, info, runtime, profile);
        Backend::Bindings bindings;
        words = Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    } catch (const Gcn::UndecodableShader& e) {
        EXPECT_NE(std::string{e.what()}.find("Shader translation has failed"), std::string::npos)
            << e.what();
        return;
    }
    const auto valid = SpirvTest::Validate(words);
    EXPECT_EQ(valid.exit_code, 0) << GetParam() << "\n" << valid.output;
}

INSTANTIATE_TEST_SUITE_P(Programs, GcnTangle,
                         testing::Values("phi_self_loop", "typed_value_tangle", "branch_to_start"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string{p.param}; });

/// One image program through the whole road under a T# of each type, with
/// and without level-of-detail access to storage images (the second a faked
/// profile: the device here has none).
struct ImageCase {
    const char* name;
    const char* program;
    u32 type;
    u32 dfmt;
    u32 nfmt;
    u32 depth;
    bool array;
    bool lod_access;
};

class GcnImageModule : public testing::TestWithParam<ImageCase> {};

TEST_P(GcnImageModule, PassesSpirvVal) {
    const ImageCase& c = GetParam();
    const std::vector<u32> code = ProgramCode(c.program);
    ASSERT_FALSE(code.empty());
    Profile profile = QmTest::LavapipeLikeProfile();
    profile.support_image_load_store_lod = c.lod_access;
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    runtime.num_user_data = 16;
    std::array<u32, 16> user_data{};
    user_data[1] = c.dfmt << 20 | c.nfmt << 26;
    user_data[2] = 63 | 31 << 14;
    user_data[3] = (4 | 5 << 3 | 6 << 6 | 7 << 9) | 2 << 16 | c.type << 28;
    user_data[4] = c.depth - 1;
    user_data[8] = 0;
    Info info{HwStage::Cs, SwStage::Compute, 0x4567, user_data, 0};
    // The descriptors are read from the flat buffer, as at draw time.
    info.RefreshFlatBuf();
    Pools pools;
    IR::Program program = TranslateProgram(code, pools, info, runtime, profile);
    ASSERT_FALSE(info.translation_failed);
    ASSERT_FALSE(info.images.empty());
    EXPECT_EQ(static_cast<u32>(info.images[0].GetSharp(info).GetType()), c.type);
    Backend::Bindings bindings;
    const std::vector<u32> words = Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    const auto valid = SpirvTest::Validate(words);
    EXPECT_EQ(valid.exit_code, 0) << c.name << "\n"
                                  << valid.output << "\n"
                                  << (valid.exit_code != 0 ? SpirvTest::Disassemble(words, false).output : "");
}

INSTANTIATE_TEST_SUITE_P(
    Types, GcnImageModule,
    testing::Values(ImageCase{"read_2d", "image_module", 9, 10, 0, 1, false, false},
                    ImageCase{"read_3d", "image_module", 10, 10, 0, 4, false, false},
                    ImageCase{"read_cube", "image_module", 11, 4, 7, 1, false, false},
                    ImageCase{"read_1d_array", "image_module", 12, 10, 0, 3, false, false},
                    ImageCase{"read_2d_array", "image_module", 13, 10, 0, 3, false, false},
                    ImageCase{"gather_2d", "image_module_gather", 9, 10, 0, 1, false, false},
                    ImageCase{"gather_cube", "image_module_gather", 11, 10, 0, 1, false, false},
                    ImageCase{"gather_2d_array", "image_module_gather", 13, 10, 0, 3, false, false},
                    ImageCase{"write_2d", "image_module_write", 9, 4, 4, 1, false, false},
                    ImageCase{"write_2d_lod", "image_module_write", 9, 4, 4, 1, false, true},
                    ImageCase{"write_3d", "image_module_write", 10, 4, 4, 4, false, false},
                    ImageCase{"write_2d_array", "image_module_write", 13, 4, 4, 3, false, false},
                    ImageCase{"write_2d_array_lod", "image_module_write", 13, 4, 4, 3, false, true}),
    [](const testing::TestParamInfo<ImageCase>& p) { return std::string{p.param.name}; });

} // namespace

namespace {

using namespace Shader;

/// The pixel shader of fs_interpolation: parameters 0-2 interpolated, 3
/// flat, 4 a default; centre and centroid perspective and centre linear
/// coordinates enabled. `params` are the parameters the inputs read (their
/// own index unless given).
std::vector<u32> FragmentModule(const Profile& profile, Info& info,
                                const char* program = "fs_interpolation",
                                std::array<u8, 5> params = {0, 1, 2, 3, 4}) {
    const std::vector<u32> code = ProgramCode(program);
    EXPECT_FALSE(code.empty());
    RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
    runtime.num_user_data = 4;
    HwFragmentRuntimeInfo& fs = runtime.hw_info.fs_info;
    fs.input_enable = fs.input_addr = 0b100110;
    fs.num_inputs = 5;
    for (u8 i = 0; i < 5; ++i) {
        fs.inputs[i] = PsInput{params[i], 0, 0, 0};
    }
    fs.inputs[3].flat = 1;
    fs.inputs[4].use_default = 1;
    fs.inputs[4].default_value = 3;
    Pools pools;
    IR::Program translated = TranslateProgram(code, pools, info, runtime, profile);
    Backend::Bindings bindings;
    return Backend::SPIRV::EmitSPIRV(profile, runtime, translated, bindings);
}

TEST(GcnFragmentModule, InterpolationPassesSpirvValOnEveryKindOfDevice) {
    struct Case {
        const char* name;
        u8 barycentric;
        u8 explicit_vertex;
        u8 manual;
        Qualifier param0;
        Qualifier param3;
    };
    // Without the extensions the device interpolates; with interpolation in
    // the shader (the barycentric extension's vertices) parameter 0 is per
    // vertex; a flat P0 move reads the vertex where an extension gives it.
    const Case cases[] = {
        {"plain", 0, 0, 0, Qualifier::Smooth, Qualifier::Flat},
        {"barycentric", 1, 0, 0, Qualifier::Smooth, Qualifier::PerVertex},
        {"explicit vertex", 0, 1, 0, Qualifier::Smooth, Qualifier::PerVertex},
        {"in the shader", 1, 0, 1, Qualifier::PerVertex, Qualifier::PerVertex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile = QmTest::LavapipeLikeProfile();
        profile.support_fragment_barycentric = c.barycentric;
        profile.support_explicit_vertex_parameter = c.explicit_vertex;
        profile.needs_manual_interpolation = c.manual;
        Info info{HwStage::Fs, SwStage::Fragment, 0x1235, {}, 0};
        const std::vector<u32> words = FragmentModule(profile, info);
        const auto valid = SpirvTest::Validate(words);
        EXPECT_EQ(valid.exit_code, 0) << valid.output;
        EXPECT_EQ(info.fs_interpolation[0].type, c.param0);
        EXPECT_EQ(info.fs_interpolation[1].sampling,
                  c.manual != 0 ? Qualifier::None : Qualifier::Centroid);
        EXPECT_EQ(info.fs_interpolation[2].type,
                  c.manual != 0 ? Qualifier::PerVertex : Qualifier::NoPerspective);
        EXPECT_EQ(info.fs_interpolation[3].type, c.param3);
        EXPECT_EQ(info.fs_interpolation[4].type, Qualifier::None);
    }
}

/// Input controls pointing several inputs at one parameter: inputs read
/// alike share the parameter's one variable, and a module is valid; read
/// in different ways (a location holds one variable) the shader fails
/// cleanly.
TEST(GcnFragmentModule, InputsThatShareAParameterShareItsVariableOrFailCleanly) {
    struct Case {
        const char* name;
        const char* program;
        std::array<u8, 5> params;
        bool valid;
    };
    const Case cases[] = {
        {"two smooth inputs", "fs_shared_param", {0, 0, 2, 3, 4}, true},
        {"a default input over another's parameter", "fs_interpolation", {0, 1, 2, 3, 0}, true},
        {"centre and centroid", "fs_interpolation", {0, 0, 2, 3, 4}, false},
        {"perspective and linear", "fs_interpolation", {0, 1, 0, 3, 4}, false},
        {"smooth and flat", "fs_interpolation", {0, 1, 2, 0, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Profile profile = QmTest::LavapipeLikeProfile();
        Info info{HwStage::Fs, SwStage::Fragment, 0x1236, {}, 0};
        std::vector<u32> words;
        std::string failure;
        try {
            words = FragmentModule(profile, info, c.program, c.params);
        } catch (const Gcn::UndecodableShader& e) {
            failure = e.what();
        }
        if (!c.valid) {
            EXPECT_NE(failure.find("Shader translation has failed"), std::string::npos)
                << failure;
            continue;
        }
        ASSERT_TRUE(failure.empty()) << failure;
        const auto valid = SpirvTest::Validate(words);
        EXPECT_EQ(valid.exit_code, 0) << valid.output;
    }
}



/// Generated branch graphs of real GCN code, irreducible ones among them,
/// through the whole road in a compute, a pixel and a vertex program: scalar
/// and vector compares, every conditional branch, EXEC scopes opened and
/// closed anywhere, LDS, barriers, interpolation and exports. Each program
/// gives a module the SPIR-V validator accepts or fails only its shader (the
/// failure its caller skips the draw for); a stop of the process, another
/// exception or a module the validator refuses is a fault.
class GraphRandom {
public:
    explicit GraphRandom(u64 seed) : state{seed} {}
    u32 Below(size_t bound) {
        state += 0x9E3779B97F4A7C15ull;
        u64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<u32>((z ^ (z >> 31)) % bound);
    }

private:
    u64 state;
};

enum class GraphStage { Compute, Pixel, Vertex };

std::vector<u32> GenerateGraphCode(GraphRandom& random, GraphStage stage) {
    using Words = std::vector<u32>;
    static const std::vector<Words> kAny = {
        {0xBF068300},             // s_cmp_eq_u32 s0, 3
        {0xBF070001},             // s_cmp_lg_u32 s1, s0
        {0xBF040504},             // s_cmp_lt_i32 s4, s5
        {0x80008100},             // s_add_u32 s0, s0, 1
        {0x80010001},             // s_add_u32 s1, s1, s0
        {0x85040100},             // s_cselect_b32 s4, s0, s1
        {0x7D880288},             // v_cmp_gt_u32 vcc, 8, v1
        {0x7D840500},             // v_cmp_eq_u32 vcc, v0, v2
        {0x7C020504},             // v_cmp_lt_f32 vcc, v4, v2
        {0x7DA80288},             // v_cmpx_gt_u32 vcc, 8, v1
        {0x4A020281},             // v_add_i32 v1, vcc, 1, v1
        {0x4A040501},             // v_add_i32 v2, vcc, v1, v2
        {0x00060501},             // v_cndmask_b32 v3, v1, v2, vcc
        {0x7E020200},             // v_mov_b32 v1, s0
        {0x7E0802F2},             // v_mov_b32 v4, 1.0
        {0x7E080D01},             // v_cvt_f32_u32 v4, v1
        {0x10080504},             // v_mul_f32 v4, v4, v2
        {0x7E0A0501},             // v_readfirstlane_b32 s5, v1
        {0xBE82246A},             // s_and_saveexec_b64 s[2:3], vcc
        {0xBE862502},             // s_or_saveexec_b64 s[6:7], s[2:3]
        {0xBEFE0402},             // s_mov_b64 exec, s[2:3]
        {0xBEFE046A},             // s_mov_b64 exec, vcc
        {0xBEEA047E},             // s_mov_b64 vcc, exec
        {0x88FE027E},             // s_or_b64 exec, exec, s[2:3]
        {0x89FE027E},             // s_xor_b64 exec, exec, s[2:3]
        {0x8AFE6A7E},             // s_andn2_b64 exec, exec, vcc
        {0x87EA7E6A},             // s_and_b64 vcc, vcc, exec
        {0xBF8C0000},             // s_waitcnt 0
    };
    static const std::vector<Words> kCompute = {
        {0xD8340000, 0x00000100},  // ds_write_b32 v0, v1
        {0xD8D80000, 0x03000000},  // ds_read_b32 v3, v0
        {0xBF8A0000},              // s_barrier
    };
    static const std::vector<Words> kPixel = {
        {0xC8080000},              // v_interp_p1_f32 v2, v0, attr0.x
        {0xC8090001},              // v_interp_p2_f32 v2, v1, attr0.x
        {0xF800180F, 0x00000000},  // exp mrt0 v0, v0, v0, v0 done vm
        {0xF800100F, 0x04040404},  // exp mrt0 v4, v4, v4, v4 vm
    };
    static const std::vector<Words> kVertex = {
        {0xF80008CF, 0x03020100},  // exp pos0 v0, v1, v2, v3 done
        {0xF800020F, 0x00000000},  // exp param0 v0, v0, v0, v0
        {0xF800021F, 0x03020104},  // exp param1 v4, v1, v2, v3
    };
    // s_branch, s_cbranch_scc0, scc1, vccz, vccnz, execz, execnz.
    static constexpr u32 kBranches[] = {0xBF820000, 0xBF840000, 0xBF850000, 0xBF860000,
                                        0xBF870000, 0xBF880000, 0xBF890000};
    constexpr u32 kEndPgm = 0xBF810000;
    const std::vector<Words>& own = stage == GraphStage::Compute ? kCompute
                                    : stage == GraphStage::Pixel ? kPixel
                                                                 : kVertex;
    // Units of code, each a branch to a unit's start or one instruction.
    struct Unit {
        Words words;
        s32 target = -1;
    };
    const u32 count = 3 + random.Below(40);
    std::vector<Unit> units(count);
    for (u32 i = 0; i + 1 < count; ++i) {
        const u32 roll = random.Below(100);
        Unit& unit = units[i];
        if (roll < 40) {
            unit.words = kAny[random.Below(kAny.size())];
        } else if (roll < 52) {
            unit.words = own[random.Below(own.size())];
        } else if (roll < 56) {
            unit.words = {kEndPgm};
        } else {
            unit.words = {kBranches[random.Below(std::size(kBranches))]};
            unit.target = static_cast<s32>(random.Below(count));
        }
    }
    units.back().words = {kEndPgm};
    std::vector<s32> start(count + 1, 0);
    for (u32 i = 0; i < count; ++i) {
        start[i + 1] = start[i] + static_cast<s32>(units[i].words.size());
    }
    std::vector<u32> words;
    for (u32 i = 0; i < count; ++i) {
        Unit& unit = units[i];
        if (unit.target >= 0) {
            // In words from the instruction after the branch.
            unit.words[0] |= static_cast<u16>(start[unit.target] - start[i] - 1);
        }
        words.insert(words.end(), unit.words.begin(), unit.words.end());
    }
    return words;
}

TEST(GcnGraphs, GeneratedBranchGraphsGiveValidModulesOrFailOnlyTheirShader) {
    const Profile profile = QmTest::LavapipeLikeProfile();
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string why;
    tools.SetMessageConsumer([&why](spv_message_level_t, const char*, const spv_position_t& at,
                                    const char* text) {
        why += "word " + std::to_string(at.index) + ": " + text + "\n";
    });
    constexpr u64 kPrograms = 900;
    size_t valid = 0;
    for (u64 seed = 1; seed <= kPrograms; ++seed) {
        GraphRandom random{seed};
        const GraphStage stage = static_cast<GraphStage>(seed % 3);
        const std::vector<u32> code = GenerateGraphCode(random, stage);
        const SwStage sw = stage == GraphStage::Compute ? SwStage::Compute
                           : stage == GraphStage::Pixel ? SwStage::Fragment
                                                        : SwStage::Vertex;
        const HwStage hw = stage == GraphStage::Compute ? HwStage::Cs
                           : stage == GraphStage::Pixel ? HwStage::Fs
                                                        : HwStage::Vs;
        RuntimeInfo runtime{sw, hw};
        if (stage == GraphStage::Pixel) {
            // Perspective centre and centroid and linear centre coordinates;
            // parameters 0 and 1 interpolated.
            HwFragmentRuntimeInfo& fs = runtime.hw_info.fs_info;
            fs.input_enable = fs.input_addr = 0b100110;
            fs.num_inputs = 2;
            fs.inputs[0] = PsInput{0, 0, 0, 0};
            fs.inputs[1] = PsInput{1, 0, 0, 0};
        }
        Info info{hw, sw, 0x6060 + seed, {}, 0};
        Pools pools;
        std::vector<u32> words;
        try {
            IR::Program program = TranslateProgram(code, pools, info, runtime, profile);
            Backend::Bindings bindings;
            words = Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
        } catch (const Gcn::UndecodableShader&) {
            continue;  // only this shader fails: its draw or dispatch is skipped
        }
        why.clear();
        ASSERT_TRUE(tools.Validate(words)) << "seed " << seed << "\n" << why;
        ++valid;
    }
    // Nearly every graph gets through: the road past the structurizer is
    // what this tries.
    EXPECT_GT(valid, kPrograms * 95 / 100);
}

} // namespace
