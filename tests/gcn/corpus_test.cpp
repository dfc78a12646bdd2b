// Every program of the GCN corpus through the decoder, the translator, the
// passes and the SPIR-V back end to lavapipe: its module passes spirv-val,
// and the registers each invocation ends with match the words the instruction
// set gives (integers and exact IEEE results bit for bit, transcendental
// results within their ULP bounds). A program whose translation must fail
// fails with the recompiler's per-shader failure. The whole corpus runs once
// more in a child under the validation layer; QM_TEST_SPV_DUMP writes the
// modules out.

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gcn/corpus.h"
#include "gcn/device_run.h"
#include "renderer_vulkan/device_test_support.h"
#include "support/process.h"
#include "support/spirv_tools.h"
#include "support/temp_dir.h"

namespace {

using namespace GcnHarness;

/// The distance of two f32 words in representable values; NaNs of any
/// payload are equal, a NaN and a number are infinitely apart.
u64 UlpDistance(u32 a, u32 b) {
    const f32 fa = std::bit_cast<f32>(a);
    const f32 fb = std::bit_cast<f32>(b);
    if (std::isnan(fa) || std::isnan(fb)) {
        return std::isnan(fa) && std::isnan(fb) ? 0 : ~u64{0};
    }
    const auto ordered = [](u32 w) -> s64 {
        return (w & 0x80000000u) ? -static_cast<s64>(w & 0x7FFFFFFFu) : static_cast<s64>(w);
    };
    const s64 d = ordered(a) - ordered(b);
    return static_cast<u64>(d < 0 ? -d : d);
}

/// Invocation k of the dispatch, as the sink numbers it.
Invocation InvocationOf(const Header& header, u32 k, std::span<const u32> user_data) {
    Invocation inv;
    inv.index = k;
    const u32 size = header.GroupSize();
    const u32 group = k / size;
    inv.local_index = k % size;
    inv.local = {inv.local_index % header.workgroup[0],
                 inv.local_index / header.workgroup[0] % header.workgroup[1],
                 inv.local_index / (header.workgroup[0] * header.workgroup[1])};
    inv.group = {group % header.groups[0], group / header.groups[0] % header.groups[1],
                 group / (header.groups[0] * header.groups[1])};
    inv.user_data = user_data;
    return inv;
}

/// Compares every invocation's words with the reference; each mismatch names
/// the program, the lane, the register and both values (at most 20 are listed).
void ExpectWords(const CorpusProgram& program, const std::vector<u32>& words) {
    const Header& header = program.header;
    const size_t n = header.outputs.size();
    ASSERT_EQ(words.size(), size_t{header.Invocations()} * n) << program.name;
    const Reference reference = header.reference.empty() ? nullptr : FindReference(header.reference);
    ASSERT_TRUE(header.reference.empty() || reference != nullptr)
        << program.name << ": no reference named " << header.reference;
    int reported = 0;
    for (u32 k = 0; k < header.Invocations(); ++k) {
        const Invocation inv = InvocationOf(header, k, header.user_data);
        const std::vector<u32> expected = reference ? reference(inv) : header.expect;
        ASSERT_EQ(expected.size(), n) << program.name << ": the reference gives " << expected.size()
                                      << " words for " << n << " outputs";
        for (size_t i = 0; i < n; ++i) {
            if (std::ranges::find(header.permutation, i) != header.permutation.end()) {
                continue;
            }
            const u32 got = words[k * n + i];
            const auto bound = header.ulp.find(i);
            const bool match = bound == header.ulp.end() ? got == expected[i]
                                                         : UlpDistance(got, expected[i]) <= bound->second;
            if (!match && reported++ < 20) {
                ADD_FAILURE() << fmt::format(
                    "{}: lane {} (invocation {}, workgroup {} {} {}, local {} {} {}), {}: expected "
                    "{:#010x}, got {:#010x}{}",
                    program.name, inv.local_index % 64, k, inv.group[0], inv.group[1], inv.group[2],
                    inv.local[0], inv.local[1], inv.local[2], header.outputs[i].Name(), expected[i], got,
                    got == kUnwritten ? " (never written)" : "");
            }
        }
    }
    EXPECT_EQ(reported, 0) << program.name << ": " << reported << " words differ";
    for (const size_t i : header.permutation) {
        std::vector<u32> values;
        for (u32 k = 0; k < header.Invocations(); ++k) {
            values.push_back(words[k * n + i]);
        }
        std::ranges::sort(values);
        std::vector<u32> expected(values.size());
        std::iota(expected.begin(), expected.end(), 0u);
        EXPECT_EQ(values, expected) << program.name << ": " << header.outputs[i].Name()
                                    << " over the invocations is no permutation of 0.."
                                    << values.size() - 1;
    }
}

/// Every array with expected words holds them after the dispatch.
void ExpectArrays(const CorpusProgram& program, const std::vector<std::vector<u32>>& arrays) {
    const Header& header = program.header;
    ASSERT_EQ(arrays.size(), header.arrays.size()) << program.name;
    for (size_t a = 0; a < arrays.size(); ++a) {
        const HostArray& array = header.arrays[a];
        std::vector<u32> expect = array.expect;
        if (!array.reference.empty()) {
            const Reference reference = FindReference(array.reference);
            ASSERT_NE(reference, nullptr) << program.name << ": no reference named " << array.reference;
            expect = reference(Invocation{});
            ASSERT_EQ(expect.size(), array.words.size())
                << program.name << ": " << array.reference << " gives " << expect.size()
                << " words for the " << array.words.size() << " of " << array.name;
        }
        if (expect.empty()) {
            continue;
        }
        int reported = 0;
        for (size_t i = 0; i < expect.size(); ++i) {
            if (arrays[a][i] != expect[i] && reported++ < 20) {
                ADD_FAILURE() << fmt::format("{}: array {} word {}: expected {:#010x}, got {:#010x}",
                                             program.name, array.name, i, expect[i], arrays[a][i]);
            }
        }
        EXPECT_EQ(reported, 0) << program.name << ": " << reported << " words of " << array.name
                               << " differ";
    }
}

class Corpus : public Vulkan::DeviceTest::DeviceFixture,
               public testing::WithParamInterface<std::string> {};

TEST_P(Corpus, RunsOnTheDeviceAsTheInstructionSetSays) {
    if (IsSkipped()) {
        return;
    }
    std::string error;
    const std::optional<CorpusProgram> program = LoadProgram(GetParam(), error);
    ASSERT_TRUE(program.has_value()) << error;
    DeviceRun run{*instance};
    const RunResult result = run.Run(*program);
    if (!program->header.failure.empty()) {
        EXPECT_NE(result.failure.find(program->header.failure), std::string::npos)
            << program->name << " was to fail with \"" << program->header.failure << "\", got \""
            << result.failure << "\"";
        return;
    }
    ASSERT_EQ(result.failure, "") << program->name;
    ASSERT_EQ(result.validation_exit, 0) << program->name << "\n" << result.validation_output;
    ExpectWords(*program, result.words);
    ExpectArrays(*program, result.arrays);
}

INSTANTIATE_TEST_SUITE_P(Gcn, Corpus, testing::ValuesIn(CorpusNames()),
                         [](const testing::TestParamInfo<std::string>& p) { return p.param; });

class CorpusDump : public Vulkan::DeviceTest::DeviceFixture {};

TEST_F(CorpusDump, WritesEveryModuleToTheNamedFolder) {
    if (IsSkipped()) {
        return;
    }
    const QmTest::TempDir temp;
    const std::filesystem::path dir = temp / "corpus_dump";
    setenv("QM_TEST_SPV_DUMP", dir.c_str(), 1);
    std::string error;
    DeviceRun run{*instance};
    std::vector<std::vector<u32>> modules;
    for (const char* name : {"scalar_loop", "if_else"}) {
        const std::optional<CorpusProgram> program = LoadProgram(name, error);
        ASSERT_TRUE(program.has_value()) << error;
        modules.push_back(run.Run(*program).spirv);
    }
    unsetenv("QM_TEST_SPV_DUMP");
    // What a shell loop over the folder validates again: the modules the harness ran.
    size_t index = 0;
    for (const char* name : {"scalar_loop", "if_else"}) {
        std::ifstream in{dir / (std::string{name} + ".spv"), std::ios::binary};
        const std::vector<char> bytes{std::istreambuf_iterator<char>{in}, {}};
        std::vector<u32> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        EXPECT_EQ(words, modules[index++]) << name;
        const SpirvTest::ToolResult valid = SpirvTest::Validate(words);
        EXPECT_EQ(valid.exit_code, 0) << name << "\n" << valid.output;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir}, {}), 2);
}

TEST(CorpusHeader, ReadsEveryKeyAndRefusesWhatCannotRun) {
    std::string error;
    const auto header = ParseHeader("// A program.\n// stage: compute\n// user_data: 0x10 7\n"
                                    "// workgroup: 8 2 1\n// groups: 3 1 1\n// tgid_enable: 1 0 0\n"
                                    "// outputs: v1 s4 scc vcc_hi exec\n// expect: 1 2 3 4 5\n"
                                    "// ulp: v1=2\n  s_mov_b32 vcc_hi, 1\n// outputs: v9\n",
                                    error);
    ASSERT_TRUE(header.has_value()) << error;
    EXPECT_EQ(header->user_data, (std::vector<u32>{0x10, 7}));
    EXPECT_EQ(header->GroupSize(), 16u);
    EXPECT_EQ(header->Invocations(), 48u);
    EXPECT_EQ(header->tgid_enable[0], 1);
    // The header ends at the first instruction: the later comment is not read.
    ASSERT_EQ(header->outputs.size(), 5u);
    EXPECT_EQ(header->outputs[3].Name(), "vcc_hi");
    EXPECT_EQ(header->ulp.at(0), 2u);

    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"// stage: pixel\n", "only compute"},
        {"// stage: compute\n// outputs: v1\n", "either expected words or a reference"},
        {"// stage: compute\n// outputs: v1 v2\n// expect: 1\n", "1 expected words for 2 outputs"},
        {"// stage: compute\n// outputs: v256\n// expect: 1\n", "not a register"},
        {"// stage: compute\n// outputs: v1\n// expect: 1\n// ulp: v2=1\n", "no output"},
        {"// stage: compute\n// workgroup: 0 1 1\n", "workgroup"},
        {"// stage: compute\n// user_data: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n", "16 words"},
        {"// stage: compute\n// array_reference: a Words\n", "an array named before"},
        {"// stage: compute\n// array: a 0\n// array_expect: a 1\n// array_reference: a Words\n",
         "an array named before"},
    };
    for (const auto& [text, expected] : refused) {
        error.clear();
        EXPECT_FALSE(ParseHeader(text, error).has_value()) << text;
        EXPECT_NE(error.find(expected), std::string::npos) << text << " -> " << error;
    }
}

// The programs whose words depend on how a wave's lanes are spread over the
// device's subgroups (the SCC and whole-pair reads of lane masks, ballots,
// lane reads and exec saves, the compare-exchange loops of the atomics) and
// those of the instruction set's edges, once more in children on subgroups
// of 4 and of 16 lanes: lavapipe's subgroups are as wide as its vectors,
// 128 and 512 bits there, whatever the processor gives the run above.
TEST(CorpusWidths, WaveProgramsGiveTheSameWordsOnSubgroupsOf4And16Lanes) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    const std::vector<std::string> programs{
        "wave_scc",      "wave64_ballot",     "lane_access", "scalar_saveexec",
        "atomic_limits", "bit_field_extract", "float_fract", "scalar_wide_bits",
        "scalar_logic",  "lds_atomics",       "lanes_below_high"};
    std::string filter;
    for (const std::string& name : programs) {
        filter += (filter.empty() ? "" : ":") + std::string{"Gcn/Corpus.*/"} + name;
    }
    for (const char* width : {"128", "512"}) {
        SCOPED_TRACE(std::string{"LP_NATIVE_VECTOR_WIDTH="} + width);
        QmTest::ProcessOptions options;
        // Compiled afresh: Mesa's shader cache does not key lavapipe's
        // machine code by the vector width it was compiled for.
        options.set_env = {{"LP_NATIVE_VECTOR_WIDTH", width}, {"MESA_SHADER_CACHE_DISABLE", "true"}};
        options.unset_env = {"QM_VK_VALIDATION"};
        const auto child = QmTest::RunProcess(
            {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter},
            options);
        const std::string out = Vulkan::DeviceTest::ChildOutput(child.out);
        EXPECT_EQ(child.exit_code, 0) << out << child.err;
        EXPECT_NE(out.find("[  PASSED  ] " + std::to_string(programs.size()) + " tests"),
                  std::string::npos)
            << out;
    }
}

TEST(CorpusValidation, RunsCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    if (std::getenv("QM_VK_VALIDATION") != nullptr) {
        GTEST_SKIP() << "already the child run";
    }
    // The programs meant to fail log why; those lines are theirs.
    Vulkan::DeviceTest::ExpectCleanValidationRun("Gcn/Corpus.*", static_cast<int>(CorpusNames().size()),
                                                 {}, {"Unknown opcode S_SETHALT"});
}

} // namespace
