#pragma once

// A basic block: its instructions in execution order, its control-flow edges
// and the per-block state of the SSA construction and dominance computation.
// Blocks live in a pool and are never copied.

#include <array>
#include <initializer_list>
#include <span>
#include <vector>

#include "common/object_pool.h"
#include "common/types.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Gcn {
struct Block;
}

namespace Shader::IR {

class Block {
public:
    using InstructionList = InstList;
    using iterator = InstructionList::iterator;
    using const_iterator = InstructionList::const_iterator;

    explicit Block(Common::ObjectPool<Inst>& inst_pool);
    ~Block();

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block(Block&&) = delete;
    Block& operator=(Block&&) = delete;

    /// A new instruction before pos (end() appends); returns its position.
    iterator PrependNewInst(iterator insertion_point, Opcode op,
                            std::initializer_list<Value> args = {}, u32 flags = 0);
    /// A copy of base before pos.
    iterator PrependNewInst(iterator insertion_point, const Inst& base);
    void AppendNewInst(Opcode op, std::initializer_list<Value> args);

    /// Records the edge to target once in each direction.
    void AddBranch(Block* target);

    InstructionList& Instructions() noexcept { return instructions; }
    const InstructionList& Instructions() const noexcept { return instructions; }

    iterator begin() { return instructions.begin(); }
    iterator end() { return instructions.end(); }
    const_iterator begin() const { return instructions.begin(); }
    const_iterator end() const { return instructions.end(); }
    bool empty() const { return instructions.empty(); }
    size_t size() const { return instructions.size(); }
    Inst& front() { return instructions.front(); }
    Inst& back() { return instructions.back(); }

    std::span<Block* const> ImmPredecessors() const noexcept { return imm_predecessors; }
    std::span<Block* const> ImmSuccessors() const noexcept { return imm_successors; }
    /// Empties both edge lists (done before the phis are lowered).
    void ClearEdges() noexcept {
        imm_predecessors.clear();
        imm_successors.clear();
    }

    std::array<Value, NumRegSlots> ssa_reg_values{};
    Gcn::Block* cfg_block = nullptr;
    U1 cond{};
    Block* imm_dominator = nullptr;
    std::vector<Block*> dom_frontiers;
    u32 post_order_index = 0;
    u32 definition = 0;

private:
    Common::ObjectPool<Inst>* inst_pool;
    InstructionList instructions;
    std::vector<Block*> imm_predecessors;
    std::vector<Block*> imm_successors;
};

using BlockList = std::vector<Block*>;

} // namespace Shader::IR
