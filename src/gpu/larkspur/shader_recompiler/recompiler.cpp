/*
 * Turns the words of one shader into an IR program in two halves. First the words are decoded, a
 * control-flow graph is built, and each graph block gets an IR block that the early passes work
 * on. StructureProgram then discards the graph's edges, moves phi values into registers, derives a
 * syntax list and rebuilds the block list and post order from it before the late passes run. The
 * two Plan functions choose the passes and their order; the two Run functions only dispatch one
 * pass each. IR blocks and graph blocks point at each other throughout, so the graph has to
 * outlive both halves.
 */
#include "shader_recompiler/recompiler.h"

#include <algorithm>

#include "common/logging/log.h"
#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {
namespace {

// s_mov_b32 vcc_hi with a literal: the console's compiler starts every shader with it.
constexpr u32 kFirstWord = 0xBEEB03FF;
constexpr size_t kCfgBlockChunk = 64;

/// Takes the instructions that SSA construction and constant propagation
/// invalidated (Void, unused) out of their blocks, so that the passes after
/// them walk only what is left; the pool keeps their storage.
void DropInvalidatedInstructions(IR::Program& program) {
    for (IR::Block* const block : program.blocks) {
        auto& insts = block->Instructions();
        for (auto it = insts.begin(); it != insts.end();) {
            IR::PrefetchPoolSlot(*it, IR::kWalkPrefetchSlots);
            // Void alone is not enough: an instruction that still has users must stay, since their
            // operands refer to it.
            if (it->GetOpcode() == IR::Opcode::Void && !it->HasUses()) {
                // erase returns the following element, so only the other branch advances the
                // iterator.
                it = insts.erase(it);
            } else {
                ++it;
            }
        }
    }
}

/// What the early passes hand on to each other.
struct EarlyPassState {
    // Filled by ResourceDiscovery and read by ResourcePatching. TranslateProgram keeps one state
    // for the whole early loop, so the list survives the passes that run between those two.
    Optimization::ResourceDiscoveryList resources;
};

// The order of the cases means nothing; the plan alone sets the sequence. There is no default
// case, so an enumerator added without a case here would be planned but do nothing when its turn
// comes.
void RunEarlyPass(EarlyPass pass, IR::Program& program, Info& info,
                  RuntimeInfo& runtime_info, const Profile& profile,
                  EarlyPassState& state) {
    switch (pass) {
    case EarlyPass::InjectClipDistanceAttributes:
        InjectClipDistanceAttributes(program, runtime_info);
        break;
    case EarlyPass::LowerFp64ToFp32:
        Optimization::LowerFp64ToFp32(program);
        break;
    case EarlyPass::LowerUserClipPlanes:
        Optimization::LowerUserClipPlanes(program, runtime_info);
        break;
    case EarlyPass::TessellationPreprocess:
        Optimization::TessellationPreprocess(program, runtime_info);
        break;
    case EarlyPass::HullShaderTransform:
        Optimization::HullShaderTransform(program, runtime_info);
        break;
    case EarlyPass::DomainShaderTransform:
        Optimization::DomainShaderTransform(program, runtime_info);
        break;
    case EarlyPass::RingAccessElimination:
        Optimization::RingAccessElimination(program, runtime_info);
        break;
    case EarlyPass::SsaRewrite:
        Optimization::SsaRewritePass(program);
        break;
    case EarlyPass::ConstantPropagation:
        Optimization::ConstantPropagationPass(program.post_order_blocks);
        // SsaRewrite and this pass stand next to each other in the plan, so one sweep clears what
        // both left behind. The late ConstantPropagation has no such sweep.
        DropInvalidatedInstructions(program);
        break;
    case EarlyPass::LowerHardwareIntrinsics:
        Optimization::LowerHardwareIntrinsics(program);
        break;
    case EarlyPass::ReadLaneElimination:
        Optimization::ReadLaneEliminationPass(program);
        break;
    case EarlyPass::SharedMemorySimplify:
        Optimization::SharedMemorySimplifyPass(program, profile);
        break;
    case EarlyPass::SharedMemoryToStorage:
        Optimization::SharedMemoryToStoragePass(program, runtime_info, profile);
        break;
    case EarlyPass::PhiSimplification:
        Optimization::PhiSimplificationPass(program);
        break;
    case EarlyPass::InverseBallotElimination:
        Optimization::InverseBallotEliminationPass(program);
        break;
    case EarlyPass::DumpPreResourceDiscovery:
        IR::DumpProgram(program, info, "pre-res-discover.");
        break;
    case EarlyPass::ResourceDiscovery:
        state.resources = Optimization::ResourceDiscoverPass(program, profile);
        break;
    case EarlyPass::FlattenExtendedUserdata:
        Optimization::FlattenExtendedUserdataPass(program);
        break;
    case EarlyPass::ResourcePatching:
        // This pass is not handed the program: it starts from the list that ResourceDiscovery
        // stored. Planned without discovery ahead of it, it would get only a default-constructed
        // list.
        Optimization::ResourcePatchingPass(info, state.resources, profile);
        break;
    case EarlyPass::LowerBufferFormatToRaw:
        Optimization::LowerBufferFormatToRaw(program);
        break;
    case EarlyPass::DumpPreResourcePatching:
        IR::DumpProgram(program, info, "pre-res-patch.");
        break;
    case EarlyPass::DumpPreLowerPhis:
        IR::DumpProgram(program, info, "pre-lower-phi.");
        break;
    }
}

// Some passes of the early half run again here, because lowering the phis to registers undid the
// SSA form. ConstantPropagation walks post_order_blocks, which StructureProgram must therefore
// have rebuilt before the first late pass.
void RunLatePass(LatePass pass, IR::Program& program, const RuntimeInfo& runtime_info,
                 const Profile& profile) {
    switch (pass) {
    case LatePass::SharedMemoryBarrier:
        Optimization::SharedMemoryBarrierPass(program, runtime_info, profile);
        break;
    case LatePass::LowerWave64Ballot:
        Optimization::LowerWave64BallotPass(program, runtime_info, profile);
        break;
    case LatePass::SsaRepair:
        Optimization::SsaRepairPass(program);
        break;
    case LatePass::SsaRewrite:
        Optimization::SsaRewritePass(program);
        break;
    case LatePass::DeadCodeElimination:
        Optimization::DeadCodeEliminationPass(program);
        break;
    case LatePass::ConstantPropagation:
        Optimization::ConstantPropagationPass(program.post_order_blocks);
        break;
    case LatePass::InterpolatedInteger:
        Optimization::InterpolatedIntegerPass(program);
        break;
    case LatePass::CollectShaderInfo:
        Optimization::CollectShaderInfoPass(program, profile);
        break;
    }
}

} // namespace

// A plan has 18 passes for a fragment shader on a device with 64-bit floats: one, then two, then
// the fifteen of the common list. The float64 lowering adds one and a tessellation stage two, so
// the longest plan has 21 entries. The vector's capacity is fixed at kNumEarlyPasses, which has to
// grow if added passes push the longest plan past it.
EarlyPassPlan PlanEarlyPasses(const Info& info, const Profile& profile) {
    EarlyPassPlan plan;
    plan.push_back(EarlyPass::InjectClipDistanceAttributes);
    if (profile.support_float64 == 0) {
        plan.push_back(EarlyPass::LowerFp64ToFp32);
    }
    plan.push_back(EarlyPass::SsaRewrite);
    plan.push_back(EarlyPass::ConstantPropagation);
    // The two stages exclude each other, and both need the preprocess pass directly ahead of their
    // own transform. They come after ConstantPropagation and so see a program already in SSA form.
    if (info.l_stage == SwStage::TessellationControl) {
        plan.push_back(EarlyPass::TessellationPreprocess);
        plan.push_back(EarlyPass::HullShaderTransform);
    } else if (info.l_stage == SwStage::TessellationEval) {
        plan.push_back(EarlyPass::TessellationPreprocess);
        plan.push_back(EarlyPass::DomainShaderTransform);
    }
    // The order in this list carries a data dependency: ResourceDiscovery must stay ahead of
    // ResourcePatching, which consumes its result.
    for (const EarlyPass pass :
         {EarlyPass::RingAccessElimination, EarlyPass::ReadLaneElimination,
          EarlyPass::DumpPreResourceDiscovery, EarlyPass::ResourceDiscovery,
          EarlyPass::FlattenExtendedUserdata, EarlyPass::DumpPreResourcePatching,
          EarlyPass::ResourcePatching, EarlyPass::LowerBufferFormatToRaw,
          EarlyPass::SharedMemorySimplify, EarlyPass::SharedMemoryToStorage,
          EarlyPass::LowerUserClipPlanes, EarlyPass::PhiSimplification,
          EarlyPass::InverseBallotElimination, EarlyPass::LowerHardwareIntrinsics,
          EarlyPass::DumpPreLowerPhis}) {
        plan.push_back(pass);
    }
    return plan;
}

LatePassPlan PlanLatePasses(const Info& info, const Profile& profile) {
    using enum LatePass;
    // These seven passes, the interpolated-integer fix and the final collection make nine, which
    // fills the plan's capacity exactly. One more pass for such a fragment shader needs a larger
    // kNumLatePasses. The second dead code elimination removes what the ballot lowering and
    // constant propagation left without users.
    LatePassPlan plan{SsaRepair,         SsaRewrite,          SharedMemoryBarrier,
                      DeadCodeElimination, LowerWave64Ballot, ConstantPropagation,
                      DeadCodeElimination};
    if (info.l_stage == SwStage::Fragment && profile.needs_interpolated_integer_fix != 0) {
        plan.push_back(InterpolatedInteger);
    }
    // Collection goes last so that the shader info describes the instructions that remain, not
    // ones that an earlier pass has removed or replaced.
    plan.push_back(CollectShaderInfo);
    return plan;
}

// The cfg must be the graph the program was emitted from, with the links between its blocks and
// the IR blocks still in place. BuildASL works from that graph, and the prologue is recognised by
// its missing link.
void StructureProgram(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                      RuntimeInfo& runtime_info, const Profile& profile,
                      const StructuredStep& before_ssa_rewrite) {
    // The structure decides the edges; the second SSA construction starts clean.
    for (IR::Block* const block : program.blocks) {
        block->ClearEdges();
        block->ssa_reg_values.Clear();
    }
    // A block of no graph block in front: the prologue of code whose first
    // block is a branch target (EmitControlFlowGraph). It runs once, then the
    // structured program.
    IR::Block* const prologue =
        program.blocks.empty() || program.blocks.front()->cfg_block != nullptr
            ? nullptr
            : program.blocks.front();
    // A phi names the predecessor each value comes from, and structuring may change the
    // predecessors. The values therefore travel through registers across BuildASL, and the late
    // SsaRewrite forms phis again for the new edges.
    Optimization::LowerPhisToRegsPass(program);
    program.syntax_list = Gcn::BuildASL(pools, cfg, program.info);
    if (prologue != nullptr) {
        // The syntax list comes from the graph, which has no block for the prologue, so its edge
        // and its node are added by hand. The branch must be made before the insertion: at this
        // point the front node is still the first structured block, while afterwards it would be
        // the prologue itself.
        prologue->AddBranch(program.syntax_list.front().data.block);
        IR::AbstractSyntaxNode node{};
        node.type = IR::AbstractSyntaxNode::Type::Block;
        node.data.block = prologue;
        program.syntax_list.insert(program.syntax_list.begin(), node);
    }
    // From here on the program consists of just the blocks the syntax list names, in its order. A
    // separate prologue is now the front node, so it also becomes the root of the post order.
    program.blocks = GenerateBlocks(program.syntax_list);
    program.post_order_blocks = IR::PostOrder(program.syntax_list.front().data.block);
    for (const LatePass pass : PlanLatePasses(program.info, profile)) {
        // SsaRewrite occurs once in the late plan, so the step runs once, after SsaRepair. An
        // empty std::function tests false and is skipped.
        if (pass == LatePass::SsaRewrite && before_ssa_rewrite) {
            before_ssa_rewrite(program);
        }
        RunLatePass(pass, program, runtime_info, profile);
    }
}

// Works in a fixed order: translate all blocks, place the prologue, give up if an opcode had no
// handler, and only then connect the blocks.
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          RuntimeInfo& runtime_info, const Profile& profile) {
    Gcn::Translator translator{program.info, runtime_info, profile};
    const std::span<const Gcn::GcnInst> insts{program.ins_list};
    for (Gcn::Block& cfg_block : cfg.blocks) {
        IR::Block* const block = pools.NewBlock();
        block->cfg_block = &cfg_block;
        // The link back to the IR block is what the edge loop below follows from a branch target
        // to its translated block.
        cfg_block.ir_block = block;
        // end_index is inclusive, hence the + 1: a block with begin_index 4 and end_index 6 takes
        // the three instructions 4, 5 and 6.
        translator.Translate(
            block, cfg_block.begin, cfg_block.cond,
            insts.subspan(cfg_block.begin_index, cfg_block.end_index - cfg_block.begin_index + 1));
        program.blocks.push_back(block);
    }
    if (program.blocks.empty()) {
        throw Gcn::UntranslatableShader(
            "The code forms no block: nothing ends it (no s_endpgm and no branch)");
    }
    // Code that branches back to its first instruction must not run the
    // prologue again (EXEC, the user data and the lanes' registers would be
    // reset on every pass), and the values its first block reads must come
    // from the start as well as from the back edge: the prologue then goes
    // into a block of its own that only starts the program.
    Gcn::Block& first = *cfg.blocks.begin();
    // Either successor counts, and so does the first block branching to itself. Taking the first
    // graph block is valid because the empty case has thrown above.
    const bool first_is_target = std::ranges::any_of(cfg.blocks, [&first](const Gcn::Block& b) {
        return b.branch_true == &first || b.branch_false == &first;
    });
    if (first_is_target) {
        // This block is given no cfg_block, and that null is the mark by which StructureProgram
        // finds it again.
        IR::Block* const entry = pools.NewBlock();
        program.blocks.insert(program.blocks.begin(), entry);
    }
    translator.EmitPrologue(program.blocks.front());
    // Tested only after every block has been translated, so the message can give the full number
    // of missing opcodes besides the first one.
    if (program.info.translation_failed) {
        const auto [opcode, address] = *translator.FirstMissingOpcode();
        throw Gcn::UntranslatableShader(
            "Shader translation has failed: {} instructions have no handler, the first {} at {:#x}",
            translator.NumMissingOpcodes(), Gcn::OpcodeName(opcode), address);
    }
    if (first_is_target) {
        program.blocks.front()->AddBranch(first.ir_block);
    }
    // Edges need a second loop because a branch may lead forward to a block whose ir_block was not
    // yet set while the first loop ran. A null successor means there is no such edge, as in a
    // block that ends the program.
    for (const Gcn::Block& cfg_block : cfg.blocks) {
        if (cfg_block.branch_true != nullptr) {
            cfg_block.ir_block->AddBranch(cfg_block.branch_true->ir_block);
        }
        if (cfg_block.branch_false != nullptr) {
            cfg_block.ir_block->AddBranch(cfg_block.branch_false->ir_block);
        }
    }
    program.post_order_blocks = IR::PostOrder(program.blocks.front());
}

// data.block is read only from nodes of type Block. The count made beforehand sizes the list
// exactly, so filling it does not reallocate.
IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list) {
    const auto is_block = [](const IR::AbstractSyntaxNode& node) {
        return node.type == IR::AbstractSyntaxNode::Type::Block;
    };
    IR::BlockList blocks;
    blocks.reserve(static_cast<size_t>(std::ranges::count_if(syntax_list, is_block)));
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        if (is_block(node)) {
            blocks.push_back(node.data.block);
        }
    }
    return blocks;
}

IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile) {
    return TranslateProgram(code, pools, info, runtime_info, profile, StructuredStep{});
}

IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile,
                             const StructuredStep& before_ssa_rewrite) {
    // Has to come before code.front(), which is undefined on an empty span.
    if (code.empty()) {
        throw Gcn::UntranslatableShader("The shader has no code");
    }
    // An unusual first word is only logged; decoding goes on with it like any other.
    if (code.front() != kFirstWord) {
        LOG_WARNING("Render.Recompiler", "First instruction is not s_mov_b32 vcc_hi, #imm");
    }
    IR::Program program{info};
    // An instruction takes at least one 32-bit word, so the word count is an upper bound and the
    // list does not reallocate while decoding. Ten words with three two-word instructions among
    // them give seven entries.
    program.ins_list.reserve(code.size());
    Gcn::GcnDecodeContext decoder;
    Gcn::GcnCodeSlice slice{code};
    // Decoding runs to the end of the span and comes before the pools are released, so code that
    // fails to decode leaves the previous program's storage untouched.
    while (!slice.atEnd()) {
        decoder.decodeInstruction(slice, program.ins_list.emplace_back());
    }

    // The previous program's blocks and instructions end here.
    pools.ReleaseContents();
    // Declared before cfg, so it is destroyed after the graph that uses it. The graph blocks hold
    // indices into ins_list, which must keep its order until EmitControlFlowGraph has cut it into
    // blocks.
    Common::ObjectPool<Gcn::Block> cfg_block_pool{kCfgBlockChunk};
    Gcn::CFG cfg{cfg_block_pool, program.ins_list};
    EmitControlFlowGraph(program, pools, cfg, runtime_info, profile);

    EarlyPassState state;
    for (const EarlyPass pass : PlanEarlyPasses(info, profile)) {
        RunEarlyPass(pass, program, info, runtime_info, profile, state);
    }
    StructureProgram(program, pools, cfg, runtime_info, profile, before_ssa_rewrite);

    IR::DumpProgram(program, info, "");
    // The graph dies with this call: no block keeps a pointer into it.
    for (IR::Block* const block : program.blocks) {
        block->cfg_block = nullptr;
    }
    return program;
}

} // namespace Shader
