/*
 * Owns the blocks of a test program and keeps its post order in step with its edges. Blocks come
 * from the pools, and instructions are then added at a block's end through At or at its head
 * through Phi.
 */
#include "shader_ir/program_builder.h"

#include "shader_ir/ir_text.h"
#include "shader_recompiler/ir/post_order.h"

namespace QmTest {

using namespace Shader::IR;

ProgramBuilder::ProgramBuilder(size_t num_blocks) {
    for (size_t i = 0; i < num_blocks; ++i) {
        program.blocks.push_back(pools.block_pool.Create(pools.inst_pool));
    }
    // Needs at least one block, since front() of an empty list is undefined.
    program.post_order_blocks = PostOrder(program.blocks.front());
}

IREmitter ProgramBuilder::At(size_t block) {
    return IREmitter{*program.blocks.at(block)};
}

void ProgramBuilder::Edges(std::initializer_list<std::pair<size_t, size_t>> edges) {
    for (const auto& [from, to] : edges) {
        program.blocks.at(from)->AddBranch(program.blocks.at(to));
    }
    program.post_order_blocks = PostOrder(program.blocks.front());
}

Inst* ProgramBuilder::Phi(size_t block, Type type,
                          std::initializer_list<std::pair<size_t, Value>> operands, RegTag tag) {
    Block& target = *program.blocks.at(block);
    // Inserting at begin() puts a phi made later ahead of the earlier ones, so the printed order
    // is the reverse of the order of calls.
    Inst* const phi = &*target.PrependNewInst(target.begin(), Opcode::Phi);
    phi->SetFlags(type);
    phi->SetRegTag(tag);
    for (const auto& [predecessor, value] : operands) {
        phi->AddPhiOperand(program.blocks.at(predecessor), value);
    }
    return phi;
}

std::string ProgramBuilder::Text() const {
    return IrText(program.blocks);
}

} // namespace QmTest
