#pragma once

// The control-flow graph of one shader: its decoded instructions cut into
// basic blocks at branch targets and after branches, computed jumps
// (s_getpc_b64, an add of a literal, s_setpc_b64) resolved to fixed targets,
// and every stretch of vector code under a narrowed EXEC mask split into a
// block of its own that is entered only while some lane is active. Guest code
// the graph cannot follow throws UntranslatableShader.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/set.hpp>

#include "common/object_pool.h"
#include "common/types.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/condition.h"

namespace Shader::IR {
class Block;
}

namespace Shader::Gcn {

enum class EndClass : u32 {
    Branch = 0, ///< goes on to branch_true, and to branch_false when cond is not True
    Exit = 1,   ///< the program ends
};

struct Block : boost::intrusive::set_base_hook<
                   boost::intrusive::link_mode<boost::intrusive::normal_link>> {
    u32 begin = 0;       ///< byte address of the first instruction
    u32 end = 0;         ///< byte address just behind the last instruction
    u32 begin_index = 0; ///< first instruction in the graph's list
    u32 end_index = 0;   ///< last instruction (inclusive)
    u32 num_predecessors = 0;
    IR::Condition cond = IR::Condition::False; ///< when branch_true is taken
    GcnInst end_inst{};
    EndClass end_class = EndClass::Branch;
    Block* branch_true = nullptr;
    Block* branch_false = nullptr;
    IR::Block* ir_block = nullptr;

    friend bool operator<(const Block& lhs, const Block& rhs) {
        return lhs.begin < rhs.begin;
    }
};

/// The target of the s_setpc_b64 at setpc_index when the three instructions
/// before it are s_getpc_b64, s_add_u32 or s_sub_u32 of a literal, and any
/// instruction, all on one register; otherwise nothing.
std::optional<u32> ResolveSetPcTarget(std::span<const GcnInst> inst_list, u32 setpc_index,
                                      std::span<const u32> index_to_pc);

class CFG {
    using BlockSet = boost::intrusive::set<Block, boost::intrusive::constant_time_size<false>>;

public:
    /// Builds the whole graph. Throws UntranslatableShader for code it cannot
    /// follow: an unresolvable s_setpc_b64, a branch target outside the code
    /// or inside an instruction, a branch where no block starts, a fork or
    /// join, a divergence scope that reaches the end of a conditional block.
    CFG(Common::ObjectPool<Block>& block_pool, std::span<const GcnInst> inst_list);

    CFG(const CFG&) = delete;
    CFG& operator=(const CFG&) = delete;

    /// The graph in Graphviz form.
    std::string Dot() const;

    /// Block start addresses, ascending.
    std::span<const u32> Labels() const {
        return {labels.data(), labels.size()};
    }

    Common::ObjectPool<Block>& block_pool;
    std::span<const GcnInst> inst_list;
    /// Byte address of each instruction, then the end of the code.
    std::vector<u32> index_to_pc;
    boost::container::small_vector<u32, 16> labels;
    /// The graph in address order; the first block is the entry.
    BlockSet blocks;

private:
    void EmitLabels();
    void EmitBlocks();
    void LinkBlocks();
    void SplitDivergenceScopes();
    void RemoveUnreachableBlocks();

    void AddLabel(u32 address);
    u32 SetPcTarget(u32 index) const;
    Block* BlockAt(u32 address);
    /// The block that begins where block ends (BlockAt(block.end)).
    Block* BlockAfter(Block& block);

    /// The instruction index of each label.
    std::vector<u32> label_indices;
    /// Per instruction, whether it opens or closes a divergence scope and
    /// whether it runs whatever EXEC holds.
    static constexpr u8 kOpensScope = 1;
    static constexpr u8 kClosesScope = 2;
    static constexpr u8 kIgnoresExec = 4;
    std::vector<u8> scope_marks;
};

} // namespace Shader::Gcn
