// Every instruction table, case by case: the code llvm-mc made of the case's
// lines is translated as a fragment shader (whose prologue touches no vector
// register), checked for sound IR through the whole entry, and run by the
// one-lane evaluator at each of the case's lanes, once for a device without
// native halves and the GCN shader extension and once for one with both.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "alu_table.h"
#include "common/object_pool.h"
#include "gcn_program.h"
#include "lane_evaluator.h"
#include "shader_ir/signature_check.h"
#include "shader_ir/structure_check.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"

namespace {
namespace alu_table_test {

using namespace Shader;
using QmTest::AluCase;
using QmTest::AluTable;
using QmTest::LaneState;
using QmTest::Loc;
using QmTest::Word;

// Reads the committed code of one table from QM_GCN_TABLE_DIR, or from the working directory when
// that is unset. A missing file reads as zero bytes and is reported like a truncated one; the
// empty result then makes CaseCode report an error, which ends the test.
std::vector<u32> TableWords(std::string_view table) {
    const char* dir = std::getenv("QM_GCN_TABLE_DIR");
    const std::string path = fmt::format("{}/{}.bin", dir ? dir : ".", table);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty() || bytes.size() % 4 != 0) {
        ADD_FAILURE() << path << " holds " << bytes.size() << " bytes, not whole words";
        return {};
    }
    std::vector<u32> words(bytes.size() / 4);
    // The bytes are copied as they stand, so the little-endian code gives the right words on a
    // little-endian host.
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
}

/// The device choices the translation depends on: native 16-bit floats and
/// the GCN shader extension (its cube-face instruction), both off or both on.
enum class Device { Plain, Extended };

// One case on one device: the settings, the pools and the results of its translations. CheckEntry
// runs the full translation and Translate then builds the blocks to evaluate, both from the same
// runtime and profile.
struct Harness {
    Harness(const AluCase& c, Device device) {
        profile.support_float16 = device == Device::Extended ? 1 : 0;
        profile.support_gcn_shader = device == Device::Extended ? 1 : 0;
        for (const Word& input : c.inputs) {
            if (input.loc.kind == Loc::Kind::UserData) {
                // The count must reach past the highest index used: an input in user data 3 gives
                // 4, even if words 0 to 2 are not set by the case.
                runtime.num_user_data = std::max<u32>(runtime.num_user_data, input.loc.index + 1u);
            }
        }
        runtime.num_allocated_vgprs = 16;
        profile.support_float64 = 1;
    }

    // Each translation gets a fresh Info, so nothing recorded by CheckEntry carries over into
    // Translate.
    Info NewInfo() const {
        return Info{HwStage::Fs, SwStage::Fragment, 0x1234, {}, 0};
    }

    /// The whole entry: the translation with its passes.
    void CheckEntry(std::span<const u32> code, std::string_view expected_failure) {
        Info info = NewInfo();
        std::optional<IR::Program> program;
        std::string failure;
        QmTest::CapturedLog([&] {
            try {
                program.emplace(TranslateProgram(code, pools, info, runtime, profile));
            } catch (const Gcn::UndecodableShader& error) {
                failure = error.what();
            }
        });
        // A case that should fail but translates leaves failure empty; the search then finds
        // nothing and the expectation fails, as it does for a different message.
        if (!expected_failure.empty()) {
            EXPECT_NE(failure.find(expected_failure), std::string::npos) << "failure: " << failure;
            return;
        }
        // Must be fatal, because the checks below dereference program.
        ASSERT_TRUE(program) << failure;
        EXPECT_TRUE(QmTest::StructureHolds(program->blocks, QmTest::Ssa::After));
        EXPECT_TRUE(QmTest::SignaturesMatch(program->blocks));
    }

    /// The translated blocks before SSA construction, which the evaluator runs.
    IR::BlockList Translate(std::span<const u32> code) {
        // The program is built from info, so info has to be renewed first.
        info = NewInfo();
        program.emplace(info);
        Gcn::GcnDecodeContext decoder;
        Gcn::GcnCodeSlice slice{code};
        while (!slice.atEnd()) {
            program->ins_list.push_back(decoder.decodeInstruction(slice));
        }
        // CheckEntry has used the same pools. Its program was a local and is gone by now, so the
        // contents can be dropped before new blocks are made.
        pools.ReleaseContents();
        cfg_block_pool.emplace(64);
        cfg.emplace(*cfg_block_pool, program->ins_list);
        QmTest::CapturedLog([&] { EmitControlFlowGraph(*program, pools, *cfg, runtime, profile); });
        EXPECT_TRUE(QmTest::StructureHolds(program->blocks, QmTest::Ssa::Before));
        return program->blocks;
    }

    // Members are destroyed in reverse order, and this order matters: cfg goes before the block
    // pool and the program it was built from, and program goes before info and pools.
    RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
    Profile profile;
    Pools pools;
    Info info;
    std::optional<IR::Program> program;
    std::optional<Common::ObjectPool<Gcn::Block>> cfg_block_pool;
    std::optional<Gcn::CFG> cfg;
};

std::string NameOf(const Loc& loc) {
    switch (loc.kind) {
    case Loc::Kind::Sgpr:
        return fmt::format("s{}", loc.index);
    case Loc::Kind::SgprPair:
        return fmt::format("s[{}:{}]", loc.index, loc.index + 1);
    case Loc::Kind::Vgpr:
        return fmt::format("v{}", loc.index);
    case Loc::Kind::VgprPair:
        return fmt::format("v[{}:{}]", loc.index, loc.index + 1);
    case Loc::Kind::Vcc:
        return "vcc";
    case Loc::Kind::M0:
        return "m0";
    case Loc::Kind::Scc:
        return "scc";
    case Loc::Kind::Exec:
        return "exec";
    case Loc::Kind::UserData:
        return fmt::format("user data {}", loc.index);
    case Loc::Kind::Barriers:
        return "barriers";
    case Loc::Kind::Vertices:
        return "vertices";
    case Loc::Kind::Primitives:
        return "primitives";
    }
    return "?";
}

// Only the value of an input is used. Its match, mask and other are ignored, so an input is the
// same in each lane that runs.
void SetInput(LaneState& state, const Word& input) {
    const u16 n = input.loc.index;
    const u64 v = input.value;
    switch (input.loc.kind) {
    case Loc::Kind::Sgpr:
        state.sgpr.at(n) = static_cast<u32>(v);
        return;
    case Loc::Kind::SgprPair:
        // The low word goes to the lower register: 0x1122334455667788 in s[2:3] gives s2 =
        // 0x55667788 and s3 = 0x11223344. Actual joins the words in the same order.
        state.sgpr.at(n) = static_cast<u32>(v);
        state.sgpr.at(n + 1u) = static_cast<u32>(v >> 32);
        return;
    case Loc::Kind::Vgpr:
        state.vgpr.at(n) = static_cast<u32>(v);
        return;
    case Loc::Kind::VgprPair:
        state.vgpr.at(n) = static_cast<u32>(v);
        state.vgpr.at(n + 1u) = static_cast<u32>(v >> 32);
        return;
    case Loc::Kind::Vcc:
        state.vcc_lo = static_cast<u32>(v);
        state.vcc_hi = static_cast<u32>(v >> 32);
        return;
    case Loc::Kind::M0:
        state.m0 = static_cast<u32>(v);
        return;
    case Loc::Kind::Scc:
        state.scc = v != 0;
        return;
    case Loc::Kind::UserData:
        state.user_data.at(n) = static_cast<u32>(v);
        return;
    default:
        // EXEC starts with every lane active; a case narrows it with an instruction.
        ADD_FAILURE() << NameOf(input.loc) << " is not an input";
    }
}

// Reads a place back as 64 bits, with single registers zero-extended, so an expected value for one
// register must have its upper 32 bits clear. The switch names every kind and has no default,
// which lets a compiler warn about a kind added later.
u64 Actual(const LaneState& state, const Loc& loc) {
    const u16 n = loc.index;
    switch (loc.kind) {
    case Loc::Kind::Sgpr:
        return state.sgpr.at(n);
    case Loc::Kind::SgprPair:
        // The high word is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined.
        return state.sgpr.at(n) | u64{state.sgpr.at(n + 1u)} << 32;
    case Loc::Kind::Vgpr:
        return state.vgpr.at(n);
    case Loc::Kind::VgprPair:
        return state.vgpr.at(n) | u64{state.vgpr.at(n + 1u)} << 32;
    case Loc::Kind::Vcc:
        return state.vcc_lo | u64{state.vcc_hi} << 32;
    case Loc::Kind::M0:
        return state.m0;
    case Loc::Kind::Scc:
        return state.scc ? 1 : 0;
    case Loc::Kind::Exec:
        return state.exec ? 1 : 0;
    case Loc::Kind::Barriers:
        return state.barriers;
    case Loc::Kind::Vertices:
        return state.vertices;
    case Loc::Kind::Primitives:
        return state.primitives;
    case Loc::Kind::UserData:
        break;
    }
    ADD_FAILURE() << NameOf(loc) << " is not an output";
    return 0;
}

void CheckExpected(const LaneState& state, const Word& expected) {
    const u64 actual = Actual(state, expected.loc);
    const u32 lane = state.lane;
    // SCC and EXEC are already this lane's boolean. Shifting them by the lane number would give 0
    // in every lane but lane 0.
    const bool is_flag =
        expected.loc.kind == Loc::Kind::Scc || expected.loc.kind == Loc::Kind::Exec;
    switch (expected.match) {
    case Word::Match::Exact:
        EXPECT_EQ(actual, expected.value) << fmt::format("{}: {:#x}, expected {:#x}",
                                                         NameOf(expected.loc), actual,
                                                         expected.value);
        break;
    case Word::Match::LaneBit: {
        // With the mask 0x80, lane 7 expects 1 and lane 0 expects 0. The bits of other lanes are
        // not compared, since one lane's run does not stand for them.
        const u64 bit = (expected.value >> lane) & 1;
        const u64 seen = is_flag ? actual : (actual >> lane) & 1;
        EXPECT_EQ(seen, bit) << fmt::format("{}: lane {}'s bit of {:#x} is {}",
                                            NameOf(expected.loc), lane, actual, seen);
        break;
    }
    case Word::Match::ByLane: {
        // With the mask 0xF0, lane 7 expects value and lane 40 expects other. The lane must be
        // below 64 for the shift.
        const u64 want = ((expected.mask >> lane) & 1) != 0 ? expected.value : expected.other;
        EXPECT_EQ(actual, want) << fmt::format("{}: {:#x}, expected {:#x}", NameOf(expected.loc),
                                               actual, want);
        break;
    }
    }
}

class InstructionTable : public ::testing::TestWithParam<AluTable> {};

TEST_P(InstructionTable, EveryCaseGivesTheInstructionSetsResult) {
    const AluTable& table = GetParam();
    std::string error;
    const std::vector<std::vector<u32>> code =
        QmTest::CaseCode(table, TableWords(table.name), error);
    ASSERT_EQ(error, "");
    // The loop indexes both lists with i, so their sizes have to match.
    ASSERT_EQ(code.size(), table.cases.size());
    for (size_t i = 0; i < code.size(); ++i) {
        const AluCase& c = table.cases[i];
        for (const Device device : {Device::Plain, Device::Extended}) {
            SCOPED_TRACE(fmt::format("{}: {}{}", table.name, c.name,
                                     device == Device::Extended ? " (native halves, GCN shader)"
                                                                : ""));
            Harness harness{c, device};
            // This has to come before Translate, which releases the pools. A case that is meant to
            // fail ends here, as it has no blocks to run.
            harness.CheckEntry(code[i], c.failure);
            if (!c.failure.empty()) {
                continue;
            }
            const IR::BlockList blocks = harness.Translate(code[i]);
            const std::vector<u32> lanes = c.lanes.empty() ? std::vector<u32>{0} : c.lanes;
            for (const u32 lane : lanes) {
                SCOPED_TRACE(fmt::format("lane {}", lane));
                // Each lane starts from a new state, so registers and event counts left by the
                // previous lane cannot reach it.
                LaneState state;
                state.lane = lane;
                for (const Word& input : c.inputs) {
                    SetInput(state, input);
                }
                const std::string error = QmTest::RunLane(blocks, state);
                // Not fatal, so the values are still compared and a failure shows both the
                // evaluator's message and the wrong registers.
                EXPECT_EQ(error, "");
                for (const Word& expected : c.expected) {
                    CheckExpected(state, expected);
                }
            }
        }
    }
}

// Both calls return a span over the same static array, so begin and end belong together. The suite
// copies each AluTable, but the cases it points to stay shared.
INSTANTIATE_TEST_SUITE_P(Tables, InstructionTable, ::testing::ValuesIn(QmTest::AluTables().begin(),
                                                                      QmTest::AluTables().end()),
                         [](const ::testing::TestParamInfo<AluTable>& info) {
                             return std::string{info.param.name};
                         });

} // namespace alu_table_test
} // namespace
