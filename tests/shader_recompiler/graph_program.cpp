/*
 * Builds IR programs from raw GCN words, so that tests can run the structurizer and the late
 * passes on chosen control flow. The constructor decodes the words, cuts them into a control-flow
 * graph and mirrors that graph in IR blocks filled by the caller. Structure() and RunLateHalf()
 * then transform the program in place and report broken invariants as test failures; Text() prints
 * whatever state the program is in.
 */
#include "graph_program.h"

#include <gtest/gtest.h>

#include "gcn_program.h"
#include "shader_ir/ir_text.h"
#include "shader_ir/structure_check.h"
#include "shader_ir/syntax_list_check.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/recompiler.h"

namespace QmTest {

using namespace Shader;

GraphProgram::GraphProgram(const std::vector<u32>& words, const Fill& fill)
    : insts{DecodeProgram(words)} {
    info.stage = HwStage::Cs;
    info.l_stage = SwStage::Compute;
    cfg.emplace(cfg_pool, insts);
    for (Gcn::Block& cfg_block : cfg->blocks) {
        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        block->cfg_block = &cfg_block;
        cfg_block.ir_block = block;
        IR::IREmitter ir{*block};
        if (fill) {
            fill(graph_blocks.size(), ir);
        }
        // A block with a constant condition gets no ConditionRef, since there is nothing to
        // compute.
        if (cfg_block.cond != IR::Condition::True && cfg_block.cond != IR::Condition::False) {
            block->cond = ir.ConditionRef(ir.Condition(cfg_block.cond));
        }
        graph_blocks.push_back(block);
        program.blocks.push_back(block);
    }
    // Edges need a second pass: a branch may target a later block, whose ir_block is still unset
    // during the first.
    for (const Gcn::Block& cfg_block : cfg->blocks) {
        for (const Gcn::Block* target : {cfg_block.branch_true, cfg_block.branch_false}) {
            if (target != nullptr) {
                cfg_block.ir_block->AddBranch(target->ir_block);
            }
        }
    }
    program.post_order_blocks = IR::PostOrder(program.blocks.front());
}

void GraphProgram::Structure() {
    for (IR::Block* const block : program.blocks) {
        block->ClearEdges();
    }
    program.syntax_list = Gcn::BuildASL(pools, *cfg, info);
    // This replaces the block list with the one the syntax list yields; graph_blocks still points
    // at the blocks the constructor made.
    program.blocks = GenerateBlocks(program.syntax_list);
    EXPECT_TRUE(SyntaxListHolds(program));
    EXPECT_TRUE(StructureHolds(program.blocks, Ssa::Before));
}

void GraphProgram::RunLateHalf() {
    Optimization::SsaRewritePass(program);
    StructureProgram(program, pools, *cfg, runtime, profile);
    EXPECT_TRUE(SyntaxListHolds(program));
    EXPECT_TRUE(StructureHolds(program.blocks, Ssa::After));
}

std::string GraphProgram::Text() const {
    return AslText(program.blocks, program.syntax_list) + IrText(program.blocks);
}

} // namespace QmTest
