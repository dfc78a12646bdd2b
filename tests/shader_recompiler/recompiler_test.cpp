/*
 * Runs whole shader programs through translation and checks the resulting blocks, syntax list,
 * logs, failure messages and the state written back to the caller. A shared harness owns the stage
 * state and the pools; it resets the info before a translation and checks the structure, the
 * operand types and the syntax list afterwards. Other tests stop earlier, at the control flow
 * graph, or look only at the planned order of the passes. The last ones follow geometry, export
 * and hull stages, whose memory accesses must turn into attributes. Text or values needed from one
 * program must be taken before the same pools are used for another translation.
 */
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_program.h"
#include "shader_ir/ir_text.h"
#include "shader_ir/signature_check.h"
#include "shader_ir/structure_check.h"
#include "shader_ir/syntax_list_check.h"
#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"

namespace {

using namespace Shader;
using QmTest::CapturedLog;
using QmTest::Ssa;

// Searched for as a substring, so whatever the logger puts around the message does not matter.
constexpr char kFirstWordWarning[] = "First instruction is not s_mov_b32 vcc_hi, #imm";

// Holds what a translation needs, and can be used several times. The info starts anew with each
// Translate call, while the runtime state, the profile and the pools carry over, so a test may
// change the runtime between two calls.
struct Recompile {
    explicit Recompile(SwStage sw = SwStage::Compute, HwStage hw = HwStage::Cs)
        : runtime{sw, hw} {
        info.l_stage = sw;
        info.stage = hw;
        // With this bit clear, the pass plan gains a step that lowers 64-bit floats to 32-bit
        // ones, as the pass plan tests show. The translations here run without it.
        profile.support_float64 = 1;
    }

    IR::Program Translate(const std::vector<u32>& code) {
        // Drops the resources and counters of an earlier translation and keeps only the two
        // stages. The hardware stage comes first in this constructor, the reverse of the runtime
        // state's order. The user data is empty, so a test whose shader has to read real user data
        // builds its own info and calls TranslateProgram directly.
        info = Info{info.stage, info.l_stage, 0x1234, {}, 0};
        IR::Program program = TranslateProgram(code, pools, info, runtime, profile);
        EXPECT_TRUE(QmTest::StructureHolds(program.blocks, Ssa::After));
        EXPECT_TRUE(QmTest::SignaturesMatch(program.blocks));
        EXPECT_TRUE(QmTest::SyntaxListHolds(program));
        return program;
    }

    /// The message of the translation's failure, empty when it succeeds.
    std::string Failure(const std::vector<u32>& code) {
        // The failures expected below, from missing handlers to bad ring offsets, all arrive as
        // this exception type or one derived from it. Any other exception escapes and fails the
        // test. The message is copied into the returned string before the exception object goes
        // away.
        try {
            Translate(code);
        } catch (const Gcn::UndecodableShader& error) {
            return error.what();
        }
        return {};
    }

    Info info;
    RuntimeInfo runtime;
    Profile profile;
    // The blocks of a returned program live here, so the program can be used only as long as this
    // object exists and no later translation has reused the storage.
    Pools pools;
};

TEST(TranslateProgram, FirstRecompilation) {
    Recompile r;
    r.runtime.num_user_data = 1;
    // Carries the program out of the lambda whose log is captured. The assertion further down has
    // to come before the dereference, because an optional that was never filled holds no program.
    std::optional<IR::Program> translated;
    const std::string log =
        CapturedLog([&] { translated.emplace(r.Translate(QmTest::ProgramWords("branches"))); });
    ASSERT_TRUE(translated);
    const IR::Program& program = *translated;
    // The program does not start with s_mov_b32 vcc_hi: one warning, then
    // translation goes on.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(kFirstWordWarning), std::string::npos) << log;
    // Structured: the entry skips the fall-through block 0x4 when VCC is
    // zero (the negated branch condition, folded), and ends through its
    // return block. Nothing reads the registers the prologue sets up.
    EXPECT_EQ(QmTest::AslText(program.blocks, program.syntax_list) + QmTest::IrText(program.blocks),
              R"(Block b0
If %5 body b1 merge b2
Block b1
EndIf b2
Block b2
Block b3
Return
b0 (preds -, succs b1 b2):
  %0 = UndefU32
  %1 = UndefU32
  Prologue
  %2 = CompositeConstructU32x2 %1, %0
  %3 = PackUint2x32 %2
  %4 = InverseBallot %3
  %5 = ConditionRef %4
b1 (preds b0, succs b2):
b2 (preds b1 b0, succs b3):
b3 (preds b2, succs -):
  Epilogue
)");
    // Post order lists a block after the blocks it leads to. With no loop in this graph, that is
    // the exact reverse of the program's order: b3 first and the entry last.
    EXPECT_EQ(program.post_order_blocks, (IR::BlockList{program.blocks[3], program.blocks[2],
                                                        program.blocks[1], program.blocks[0]}));
}

TEST(TranslateProgram, StepBeforeTheLateSsaRewrite) {
    Recompile r;
    r.runtime.num_user_data = 1;
    const std::vector<u32> code = QmTest::ProgramWords("branches");
    const IR::Program reference = r.Translate(code);
    // Kept as a string because the next translation uses the same pools, and the blocks of this
    // program cannot be relied on after that.
    const std::string plain = QmTest::IrText(reference.blocks);
    const auto local_id = static_cast<size_t>(IR::Attribute::LocalInvocationId);
    // The prologue writes the invocation id to the vector registers, but this program never uses
    // them. The read is removed as dead code before the info is collected, so its count is zero;
    // the step below changes exactly that.
    EXPECT_EQ(r.info.loads[local_id], 0);

    // An empty step is the plain translation.
    r.info = Info{r.info.stage, r.info.l_stage, 0x1234, {}, 0};
    const IR::Program same = TranslateProgram(code, r.pools, r.info, r.runtime, r.profile, {});
    EXPECT_EQ(QmTest::IrText(same.blocks), plain);

    // A step runs once, on the structured program: a read of v0 by name put
    // before the Epilogue is rewritten to the prologue's value, and the info
    // collection sees the invocation id that the store keeps alive.
    r.info = Info{r.info.stage, r.info.l_stage, 0x1234, {}, 0};
    int calls = 0;
    size_t epilogues = 0;
    const auto step = [&](IR::Program& program) {
        ++calls;
        // Resource discovery belongs to the early passes, which are over when the step runs, so
        // the step has to record the buffer for its store itself. The info was reset just before,
        // so this is the first entry, index 0.
        BufferResource& buffer = program.info.buffers.emplace_back();
        buffer.used_types = IR::Type::U32;
        buffer.is_written = true;
        for (IR::Block* const block : program.blocks) {
            for (auto it = block->begin(); it != block->end(); ++it) {
                if (it->GetOpcode() == IR::Opcode::Epilogue) {
                    ++epilogues;
                    // The emitter inserts in front of the iterator, which goes on pointing at the
                    // Epilogue. The loop then moves past it and does not visit the new store, so
                    // one Epilogue gives one store.
                    IR::IREmitter ir{*block, it};
                    ir.StoreBufferU32(1, IR::IREmitter::Imm32(0u), IR::IREmitter::Imm32(0u),
                                      ir.GetVectorReg(static_cast<IR::VectorReg>(0)), {});
                }
            }
        }
    };
    const IR::Program stored = TranslateProgram(code, r.pools, r.info, r.runtime, r.profile, step);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(epilogues, 1u);
    EXPECT_TRUE(QmTest::StructureHolds(stored.blocks, Ssa::After));
    const std::string text = QmTest::IrText(stored.blocks);
    // A register read by name must not survive the late SSA rewrite. The store has a side effect
    // and cannot be removed, so the invocation id feeding it stays as well and is counted once at
    // the end.
    EXPECT_EQ(text.find("GetVectorReg"), std::string::npos) << text;
    EXPECT_NE(text.find("GetAttributeU32 LocalInvocationId"), std::string::npos) << text;
    EXPECT_NE(text.find("StoreBufferU32"), std::string::npos) << text;
    EXPECT_EQ(r.info.buffers.size(), 1u);
    EXPECT_EQ(r.info.loads[local_id], 1);
}

// Looks at the graph straight after it is built, before structuring and the passes. The order of a
// block's successors matters to code that reads the first one as the target of a true condition.
TEST(EmitControlFlowGraph, TakenTargetBeforeFallThrough) {
    Recompile r;
    IR::Program program{r.info};
    program.ins_list = QmTest::DecodeProgram(QmTest::ProgramWords("branches"));
    // Owns the graph's own blocks and is declared before the graph, so that it is destroyed after
    // it. The graph in turn is built over the instruction list kept in the program.
    Common::ObjectPool<Gcn::Block> cfg_pool{64};
    Gcn::CFG cfg{cfg_pool, program.ins_list};
    EmitControlFlowGraph(program, r.pools, cfg, r.runtime, r.profile);
    ASSERT_EQ(program.blocks.size(), 3u);
    const auto successors = [&](size_t b) {
        const auto list = program.blocks[b]->ImmSuccessors();
        return IR::BlockList(list.begin(), list.end());
    };
    // The conditional branch of block 0 jumps over block 1, so its taken target, block 2, comes
    // first and the fall-through, block 1, second. In the structured program of the first test the
    // order is b1, b2, because there the condition is negated.
    EXPECT_EQ(successors(0), (IR::BlockList{program.blocks[2], program.blocks[1]}));
    EXPECT_EQ(successors(1), (IR::BlockList{program.blocks[2]}));
    EXPECT_TRUE(successors(2).empty());
    EXPECT_EQ(program.post_order_blocks,
              (IR::BlockList{program.blocks[2], program.blocks[1], program.blocks[0]}));
}

TEST(TranslateProgram, ALoopBackToTheFirstInstructionRunsThePrologueOnce) {
    // The first block is a branch target: the prologue gets a block of its
    // own in front, which nothing branches to, before and after structuring.
    Recompile r;
    r.runtime.num_user_data = 1;
    IR::Program graph{r.info};
    graph.ins_list = QmTest::DecodeProgram(QmTest::ProgramWords("branch_to_start"));
    Common::ObjectPool<Gcn::Block> cfg_pool{64};
    Gcn::CFG cfg{cfg_pool, graph.ins_list};
    EmitControlFlowGraph(graph, r.pools, cfg, r.runtime, r.profile);
    const size_t num_graph_blocks = static_cast<size_t>(std::distance(cfg.blocks.begin(), cfg.blocks.end()));
    // The extra block is the one made for the prologue. It leads only to the block of the first
    // instruction, so the loop's jump lands behind the prologue and does not set the registers up
    // again on each round.
    ASSERT_EQ(graph.blocks.size(), num_graph_blocks + 1);
    const auto successors = graph.blocks[0]->ImmSuccessors();
    EXPECT_EQ(IR::BlockList(successors.begin(), successors.end()),
              (IR::BlockList{cfg.blocks.begin()->ir_block}));
    EXPECT_TRUE(graph.blocks[0]->ImmPredecessors().empty());

    // Translates the same program completely, on the same pools, so the checks on the bare graph
    // have to be finished by now.
    const IR::Program program = r.Translate(QmTest::ProgramWords("branch_to_start"));
    size_t prologues = 0;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == IR::Opcode::Prologue) {
                ++prologues;
                EXPECT_EQ(block, program.blocks.front());
                EXPECT_TRUE(block->ImmPredecessors().empty()) << QmTest::IrText(program.blocks);
            }
        }
    }
    EXPECT_EQ(prologues, 1u);
    // The list must have an entry before the front is read. Its first node has to be the
    // prologue's block and not a loop header, otherwise structured code would repeat the prologue.
    ASSERT_FALSE(program.syntax_list.empty());
    EXPECT_EQ(program.syntax_list.front().type, IR::AbstractSyntaxNode::Type::Block);
    EXPECT_EQ(program.syntax_list.front().data.block, program.blocks.front());
}

TEST(TranslateProgram, FirstWordOfTheConsolesCompilerLogsNothing) {
    Recompile r;
    // The result is ignored on purpose: the test is about the log alone, and it holds whether or
    // not this program translates.
    const std::string log = CapturedLog([&] { r.Failure(QmTest::ProgramWords("straight")); });
    EXPECT_EQ(log.find(kFirstWordWarning), std::string::npos) << log;
}

TEST(TranslateProgram, MissingHandlersAreAllLoggedThenTheShaderFails) {
    Recompile r;
    std::string failure;
    // Translation goes on past the first instruction without a handler, so one run names both
    // opcodes in the log. Only then does it throw, with the number of such instructions and the
    // position of the first. The bracket in the searched text keeps a longer opcode name from
    // matching.
    const std::string log =
        CapturedLog([&] { failure = r.Failure(QmTest::ProgramWords("missing_handlers")); });
    EXPECT_NE(log.find("Unknown opcode S_SETHALT ("), std::string::npos) << log;
    EXPECT_NE(log.find("Unknown opcode S_RFE_B64 ("), std::string::npos) << log;
    EXPECT_EQ(failure, "Shader translation has failed: 2 instructions have no handler, the "
                       "first S_SETHALT at 0x8");
    // The flag is written to the caller's info even though the call ended with an exception, so a
    // caller can still see that the translation failed.
    EXPECT_TRUE(r.info.translation_failed);
}

TEST(TranslateProgram, CodeItCannotTranslateFailsOnlyThisShader) {
    struct Case {
        std::vector<u32> code;
        SwStage sw;
        HwStage hw;
        const char* failure;
    };
    // The two rows with the same code words differ only in the stage. A compute shader is refused
    // because of its stage; a vertex shader gets past that check and fails one step later, since
    // the harness supplies no user data from which an address could be read.
    const Case cases[] = {
        {{}, SwStage::Compute, HwStage::Cs, "The shader has no code"},
        {QmTest::ProgramWords("no_end"), SwStage::Compute, HwStage::Cs,
         "The code forms no block: nothing ends it (no s_endpgm and no branch)"},
        {QmTest::ProgramWords("debug_branch"), SwStage::Compute, HwStage::Cs,
         "Shader translation has failed: 1 instructions have no handler, the first "
         "S_CBRANCH_CDBGSYS at 0x0"},
        {QmTest::ProgramWords("setpc_register_offset"), SwStage::Compute, HwStage::Cs,
         "S_SETPC_B64 without a resolvable offset at PC 0xc (Index 3): Involved instructions "
         "not recognized or invalid pattern"},
        // s_swappc_b64 s[0:1], s[2:3]: a fetch-shader call outside a vertex stage.
        {{0xBE802102, 0xBF810000}, SwStage::Compute, HwStage::Cs,
         "S_SWAPPC_B64 at 0x0 outside a vertex-type stage"},
        // In a vertex shader whose user data holds no fetch-shader address.
        {{0xBE802102, 0xBF810000}, SwStage::Vertex, HwStage::Vs,
         "Fetch shader at 0x0 cannot be read"},
        // Undecodable code passes unchanged.
        {{0xFFFFFFFF}, SwStage::Compute, HwStage::Cs, "illegal encoding: 0xffffffff"},
    };
    for (const Case& c : cases) {
        // A new harness for each row, so a failed translation leaves no flag, resource or pool
        // content for the next one.
        Recompile r{c.sw, c.hw};
        EXPECT_EQ(r.Failure(c.code), c.failure);
    }
}

// The first thing tested is that the translation returns at all: a search for the value's
// definition that followed the cycle's predecessors without end would hang here and never reach
// the comparison.
TEST(TranslateProgram, AnUnreachableCycleFeedingAPhiEnds) {
    Recompile r;
    const IR::Program program = r.Translate(QmTest::ProgramWords("unreachable_cycle"));
    // 0x10 joins the entry, 0x4 and the cycle 0x8 <-> 0xc, which the entry
    // does not reach: the SSA walk into the cycle ends, and the structure
    // leaves the cycle out. 0x10 (b2) branches on the undefined SCC.
    EXPECT_EQ(QmTest::IrText(program.blocks), R"(b0 (preds -, succs b1 b2):
  %0 = UndefU1
  %1 = UndefU1
  Prologue
  %2 = ConditionRef %1
b1 (preds b0, succs b2):
b2 (preds b1 b0, succs b3 b4):
  %3 = LogicalNot %0
  %4 = ConditionRef %3
b3 (preds b2, succs b4):
b4 (preds b3 b2, succs b5):
b5 (preds b4, succs -):
  Epilogue
)");
}

// The real checks are inside Translate, which tests structure, operand types and syntax list for
// each program. The expectation here only adds that the result is not empty, and names the program
// if it is.
TEST(TranslateProgram, EveryGraphTranslatesToSoundIr) {
    for (const char* name : {"branches", "unreachable", "unreachable_cycle", "many_blocks"}) {
        Recompile r;
        const IR::Program program = r.Translate(QmTest::ProgramWords(name));
        EXPECT_FALSE(program.blocks.empty()) << name;
    }
}

TEST(TranslateProgram, TranslationsOnOnePoolsSettleOnOneChunk) {
    Recompile r;
    const std::vector<u32> code = QmTest::ProgramWords("many_blocks");
    const size_t blocks = r.Translate(code).blocks.size();
    // 81 graph blocks and the return block.
    EXPECT_EQ(blocks, 82u);
    // 82 blocks do not fit in two thirds of these 96 slots, so the first run grows the pool to
    // three chunks. The second run starts by merging them into one chunk of the same total size,
    // after which the same shader fits without growing again.
    EXPECT_EQ(r.pools.block_pool.NumChunks(), 3u);
    EXPECT_EQ(r.pools.block_pool.Capacity(), 96u);
    r.Translate(code);
    EXPECT_EQ(r.pools.block_pool.NumChunks(), 1u);
    EXPECT_EQ(r.pools.block_pool.Capacity(), 96u);
    EXPECT_EQ(r.pools.inst_pool.NumChunks(), 1u);
}

TEST(PassPlan, ByLogicalStageAndDevice) {
    using enum EarlyPass;
    Profile profile;
    profile.support_float64 = 1;
    Info info;
    // Refers to the info and the profile outside the lambda, so the change to support_float64 near
    // the end of the test affects the last plan. The plan is copied into a vector to be compared
    // as a whole, order included.
    const auto plan = [&](SwStage stage) {
        info.l_stage = stage;
        const EarlyPassPlan passes = PlanEarlyPasses(info, profile);
        return std::vector<EarlyPass>(passes.begin(), passes.end());
    };
    // The part that stays the same for all the stages tested. Only the passes before it depend on
    // the stage and the device, so a new pass at the end belongs in this list and a stage-specific
    // one in the heads below.
    const std::vector<EarlyPass> common_tail = {
        RingAccessElimination,   ReadLaneElimination,     DumpPreResourceDiscovery,
        ResourceDiscovery,       FlattenExtendedUserdata, DumpPreResourcePatching,
        ResourcePatching,        LowerBufferFormatToRaw,  SharedMemorySimplify,
        SharedMemoryToStorage,   LowerUserClipPlanes,     PhiSimplification,
        InverseBallotElimination, LowerHardwareIntrinsics, DumpPreLowerPhis};
    const auto with = [&](std::vector<EarlyPass> head) {
        head.insert(head.end(), common_tail.begin(), common_tail.end());
        return head;
    };
    const std::vector<EarlyPass> head = {InjectClipDistanceAttributes, SsaRewrite,
                                         ConstantPropagation};
    for (const SwStage stage : {SwStage::Vertex, SwStage::Geometry, SwStage::Compute,
                                SwStage::Fragment}) {
        EXPECT_EQ(plan(stage), with(head)) << static_cast<u32>(stage);
    }
    EXPECT_EQ(plan(SwStage::TessellationControl),
              with({InjectClipDistanceAttributes, SsaRewrite, ConstantPropagation,
                    TessellationPreprocess, HullShaderTransform}));
    EXPECT_EQ(plan(SwStage::TessellationEval),
              with({InjectClipDistanceAttributes, SsaRewrite, ConstantPropagation,
                    TessellationPreprocess, DomainShaderTransform}));
    // Without 64-bit float support, the lowering comes in before the SSA rewrite, so the
    // instructions it produces still go through that rewrite and constant propagation.
    profile.support_float64 = 0;
    EXPECT_EQ(plan(SwStage::Compute),
              with({InjectClipDistanceAttributes, LowerFp64ToFp32, SsaRewrite,
                    ConstantPropagation}));
}

TEST(PassPlan, LatePassesTheFixOnlyForFragmentShadersThatAskForIt) {
    using enum LatePass;
    const std::vector<LatePass> without = {SsaRepair,           SsaRewrite,
                                           SharedMemoryBarrier, DeadCodeElimination,
                                           LowerWave64Ballot,   ConstantPropagation,
                                           DeadCodeElimination, CollectShaderInfo};
    std::vector<LatePass> with = without;
    // The fix goes directly before CollectShaderInfo, the last pass, so that the collected info
    // describes the shader with the fix already applied.
    with.insert(with.end() - 1, InterpolatedInteger);
    // Builds a fresh info and profile for each call, so the fix flag of one stage cannot leak into
    // the next. The flag alone is not enough: the other stages are asked with it set and still get
    // the plan without the fix.
    const auto plan = [](SwStage stage, bool fix) {
        Info info;
        info.l_stage = stage;
        Profile profile;
        profile.needs_interpolated_integer_fix = fix ? 1 : 0;
        const LatePassPlan passes = PlanLatePasses(info, profile);
        return std::vector<LatePass>(passes.begin(), passes.end());
    };
    EXPECT_EQ(plan(SwStage::Fragment, true), with);
    EXPECT_EQ(plan(SwStage::Fragment, false), without);
    for (const SwStage stage : {SwStage::Vertex, SwStage::Geometry, SwStage::Compute,
                                SwStage::TessellationControl, SwStage::TessellationEval}) {
        EXPECT_EQ(plan(stage, true), without) << static_cast<u32>(stage);
    }
}

} // namespace

namespace {

/// (attribute, component) of every attribute write of the program, in order.
std::vector<std::pair<IR::Attribute, u32>> AttributeWrites(const IR::Program& program) {
    std::vector<std::pair<IR::Attribute, u32>> writes;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() == IR::Opcode::SetAttribute) {
                // Operand 0 is the attribute and operand 2 the component; operand 1 is left out,
                // so the tests compare where a write goes and not what it writes. The component is
                // read as a constant, so it must be an immediate here.
                writes.emplace_back(inst.Arg(0).Attribute(), inst.Arg(2).U32());
            }
        }
    }
    return writes;
}

bool HasOpcode(const IR::Program& program, IR::Opcode op) {
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() == op) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

TEST(TranslateProgram, ExportStageRingStoresBecomeOutputs) {
    Recompile r{SwStage::Vertex, HwStage::Es};
    r.runtime.num_user_data = 16;  // the plain store's V# in s[12:15]
    // The ring item's size in dwords. Position0 covers dwords 0 to 3 and Param0 starts at dword 4,
    // so the write to component 1 of Param0 is dword 5, which fits in an item of 8.
    r.runtime.hw_info.es_info.vertex_data_size = 8;
    const IR::Program program = r.Translate(QmTest::ProgramWords("es_ring"));
    using A = IR::Attribute;
    const std::vector<std::pair<IR::Attribute, u32>> expected{
        {A::Position0, 0}, {A::Position0, 1}, {A::Position0, 2}, {A::Position0, 3}, {A::Param0, 1}};
    EXPECT_EQ(AttributeWrites(program), expected);
    EXPECT_TRUE(HasOpcode(program, IR::Opcode::StoreBufferU32)) << "the store without slc";

    // With an item of only 4 dwords, dword 5 lies outside it. The same program must now fail
    // instead of writing to an output that the next stage does not have.
    r.runtime.hw_info.es_info.vertex_data_size = 4;
    EXPECT_NE(r.Failure(QmTest::ProgramWords("es_ring")).find("past the ring item of 4 dwords"),
              std::string::npos);
}

TEST(TranslateProgram, GeometryStageRingsFollowTheCopyShader) {
    Recompile r{SwStage::Geometry, HwStage::Gs};
    const std::vector<u32> copy = QmTest::ProgramWords("copy_shader_two");
    HwGeometryRuntimeInfo& gs = r.runtime.hw_info.gs_info;
    // Passed as a plain address and a length in dwords, so the vector has to stay alive and
    // unchanged until the translation is done. The reference into the runtime state stays valid
    // over several translations, because only the info is replaced.
    gs.copy_shader = {reinterpret_cast<u64>(copy.data()), copy.size()};
    // The output ring stores a component for all the vertices before the next component. With 4
    // vertices of 4 bytes each, a component spans 16 bytes, so byte 24 is 16 + 8: component 1,
    // vertex 2. A different vertex count would assign the same byte to another output.
    gs.output_vertices = 4;
    gs.out_vertex_data_size = 2;
    gs.in_primitive = 0;
    const IR::Program program = r.Translate(QmTest::ProgramWords("gs_ring"));
    EXPECT_EQ(r.info.gs_copy_data.attr_map.size(), 2u);
    const std::vector<std::pair<IR::Attribute, u32>> expected{{IR::Attribute::Param0, 0},
                                                              {IR::Attribute::Position0, 0}};
    EXPECT_EQ(AttributeWrites(program), expected);
    EXPECT_FALSE(HasOpcode(program, IR::Opcode::StoreBufferU32));
    EXPECT_FALSE(HasOpcode(program, IR::Opcode::LoadBufferU32));
    bool reads_vertex = false;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() == IR::Opcode::GetAttribute) {
                EXPECT_EQ(inst.Arg(0).Attribute(), IR::Attribute::Param0);
                EXPECT_EQ(inst.Arg(1).U32(), 1u);
                EXPECT_EQ(inst.Arg(2).U32(), 2u);
                reads_vertex = true;
            }
        }
    }
    // The expectations inside the loop pass without a word if there is no attribute read at all.
    // The flag makes sure that the ring load really became one.
    EXPECT_TRUE(reads_vertex);

    // A copy shader that reads only the position has no export for the
    // write at byte 24 (component 1 of output vertex 2): the shader fails.
    const std::vector<u32> single = QmTest::ProgramWords("copy_shader_position");
    gs.copy_shader = {reinterpret_cast<u64>(single.data()), single.size()};
    EXPECT_NE(r.Failure(QmTest::ProgramWords("gs_ring")).find("has no copy-shader export"),
              std::string::npos);
}

TEST(TranslateProgram, HullStageLdsAndFactorsBecomeTessellationAttributes) {
    Recompile r{SwStage::TessellationControl, HwStage::Hs};
    r.runtime.num_user_data = 4;
    auto& tcs = r.runtime.sw_info.tcs_info;
    tcs.num_output_cp = 3;
    tcs.tess_type = 1;  // triangles
    // The constants below 2^40, where a V# reaches them.
    void* memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                        -1, 0);
    // mmap reports failure with MAP_FAILED and not with a null pointer, so a null check would miss
    // it.
    ASSERT_NE(memory, MAP_FAILED);
    // The constants that translation reads from memory: dword 0 is the input stride of 64, dword 1
    // the output stride of 48 and dword 3 the output base of 0x200, each checked below. Distinct
    // values make a mixed-up index visible.
    const std::array<u32, 9> constants{64, 48, 0x100, 0x200, 0, 0x400, 0, 0, 0};
    std::memcpy(memory, constants.data(), sizeof(constants));
    const u64 address = reinterpret_cast<u64>(memory);
    // A buffer descriptor in user data: the low and high halves of the address, then a count of 9,
    // matching the nine constants.
    const std::array<u32, 4> user_data{static_cast<u32>(address), static_cast<u32>(address >> 32),
                                       9, 0x00027FAC};
    // Built by hand because the harness's Translate passes no user data, and without the
    // descriptor the constants could not be found. The checks that Translate would make on
    // structure and operand types are therefore repeated after the call.
    r.info = Info{HwStage::Hs, SwStage::TessellationControl, 0x1234, user_data, 0};
    const IR::Program program =
        TranslateProgram(QmTest::ProgramWords("hs_lds"), r.pools, r.info, r.runtime, r.profile);
    // May happen only after the translation, which reads the constants through their address. The
    // values tested below have been copied into the runtime state and the info by then.
    munmap(memory, 4096);
    EXPECT_TRUE(QmTest::StructureHolds(program.blocks, Ssa::After));
    EXPECT_TRUE(QmTest::SignaturesMatch(program.blocks));

    // The reference leads into the runtime state. The test set neither stride nor base there, so
    // these values were written back by the translation.
    EXPECT_EQ(tcs.output_cp_stride, 48u);
    EXPECT_EQ(tcs.ls_stride, 64u);
    EXPECT_EQ(tcs.hs_output_base, 0x200u);
    EXPECT_EQ(r.info.tess_consts_ptr_base, 104u);
    EXPECT_EQ(r.info.tess_consts_dword_offset, 0);
    std::vector<const IR::Inst*> outputs;
    std::vector<const IR::Inst*> patches;
    for (const IR::Block* block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() == IR::Opcode::SetTcsGenericAttribute) {
                outputs.push_back(&inst);
            } else if (inst.GetOpcode() == IR::Opcode::SetPatch) {
                patches.push_back(&inst);
            }
        }
    }
    ASSERT_EQ(outputs.size(), 1u);
    // Both operands must be constants before they are read as numbers, so this check ends the test
    // if one is not. The instruction pointers are still good here, since the pools have not been
    // used again.
    ASSERT_TRUE(outputs[0]->Arg(1).IsImmediate() && outputs[0]->Arg(2).IsImmediate());
    EXPECT_EQ(outputs[0]->Arg(1).U32(), 1u);  // byte 20: attribute 1, component 1
    EXPECT_EQ(outputs[0]->Arg(2).U32(), 1u);
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(patches[0]->Arg(0).Patch(), IR::Patch::TessellationLodLeft);
    // The writes to shared memory and to the factor buffer have to be gone altogether; one left
    // beside the new attribute writes would mean that an access was only partly converted.
    EXPECT_FALSE(HasOpcode(program, IR::Opcode::WriteSharedU32));
    EXPECT_FALSE(HasOpcode(program, IR::Opcode::StoreBufferU32));
}
