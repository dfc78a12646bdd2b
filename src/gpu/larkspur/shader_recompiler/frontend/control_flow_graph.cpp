/*
 * Builds the control flow graph of a decoded shader from its flat instruction list. Branch targets
 * and the addresses behind branches become sorted labels, each pair of neighbouring labels becomes
 * a block, and the blocks are then linked to their successors. A later pass cuts out the
 * instructions that depend on EXEC into blocks of their own, entered only if a lane is active, and
 * blocks without predecessors are dropped at the end. The constructor's order matters: each step
 * uses the tables, links or predecessor counts left by the ones before it. Code that cannot be
 * mapped to blocks throws UntranslatableShader.
 */
#include "shader_recompiler/frontend/control_flow_graph.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/format.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {
namespace {

IR::Condition BranchCondition(const GcnInst& inst) {
    // A V_CMPX is not a branch, but it leaves its result in EXEC, so a block ending in one gets
    // Execnz as its condition.
    if (inst.IsCmpx()) {
        return IR::Condition::Execnz;
    }
    switch (inst.opcode) {
    case Opcode::S_CBRANCH_SCC0:
        return IR::Condition::Scc0;
    case Opcode::S_CBRANCH_SCC1:
        return IR::Condition::Scc1;
    case Opcode::S_CBRANCH_VCCZ:
        return IR::Condition::Vccz;
    case Opcode::S_CBRANCH_VCCNZ:
        return IR::Condition::Vccnz;
    case Opcode::S_CBRANCH_EXECZ:
        return IR::Condition::Execz;
    case Opcode::S_CBRANCH_EXECNZ:
        return IR::Condition::Execnz;
    // Covers unconditional branches as well as blocks that end in an ordinary instruction or in
    // the end of the program.
    default:
        return IR::Condition::True;
    }
}

// Scalar and flow-control instructions and the lane accesses run whatever EXEC holds.
bool IgnoresExecMask(const GcnInst& inst) {
    switch (inst.category) {
    case InstCategory::ScalarALU:
    case InstCategory::ScalarMemory:
    case InstCategory::FlowControl:
        return true;
    default:
        break;
    }
    return inst.opcode == Opcode::V_READLANE_B32 || inst.opcode == Opcode::V_WRITELANE_B32 ||
           inst.opcode == Opcode::V_READFIRSTLANE_B32;
}

// A 64-bit write to EXEC names the low half as its destination, so testing ExecLo is enough for
// the B64 forms used here.
bool WritesExec(const GcnInst& inst) {
    return inst.dst[0].field == OperandField::ExecLo;
}

// S_ANDN2_B64 into EXEC counts both here and in ClosesScope: it can end the lanes of one side of
// an if and start those of the other.
bool OpensScope(const GcnInst& inst) {
    // Every save-exec form sets EXEC from its source and the old mask.
    const bool saves_exec =
        inst.opcode >= Opcode::S_AND_SAVEEXEC_B64 && inst.opcode <= Opcode::S_XNOR_SAVEEXEC_B64;
    return saves_exec || (inst.opcode == Opcode::S_ANDN2_B64 && WritesExec(inst)) ||
           inst.IsCmpx();
}

bool ClosesScope(const GcnInst& inst) {
    // The join puts the saved mask back: moved in, or ORed into what is left
    // of EXEC (s_or_b64 exec, exec, saved).
    return ((inst.opcode == Opcode::S_MOV_B64 || inst.opcode == Opcode::S_ANDN2_B64 ||
             inst.opcode == Opcode::S_OR_B64) &&
            WritesExec(inst)) ||
           inst.opcode == Opcode::S_CBRANCH_EXECZ || inst.EndsProgram();
}

// Orders blocks and start addresses for lookups by address.
struct BeginLess {
    // Both argument orders are needed, since a lookup by address compares the key with a block
    // from either side.
    bool operator()(u32 lhs, const Block& rhs) const {
        return lhs < rhs.begin;
    }
    bool operator()(const Block& lhs, u32 rhs) const {
        return lhs.begin < rhs;
    }
};

// The quotes belong to the name: Graphviz does not accept a bare identifier such as 0x40, which
// starts with a digit without being a number.
std::string BlockName(const Block& block) {
    return fmt::format("\"{:#x}\"", block.begin);
}

} // namespace

// Recognizes a jump relative to the program counter by position: S_GETPC_B64 three instructions
// before the S_SETPC_B64 and the add or subtract two before it. The instruction directly before
// the jump is not examined. Returns nullopt when the pattern does not match, and leaves it to the
// caller to fail.
std::optional<u32> ResolveSetPcTarget(std::span<const GcnInst> inst_list, u32 setpc_index,
                                      std::span<const u32> index_to_pc) {
    // The lower bound keeps setpc_index - 3 from wrapping around.
    if (setpc_index < 3 || setpc_index >= inst_list.size() || setpc_index >= index_to_pc.size()) {
        return std::nullopt;
    }
    const GcnInst& getpc = inst_list[setpc_index - 3];
    const GcnInst& add = inst_list[setpc_index - 2];
    const GcnInst& setpc = inst_list[setpc_index];
    if (getpc.opcode != Opcode::S_GETPC_B64 || setpc.opcode != Opcode::S_SETPC_B64 ||
        (add.opcode != Opcode::S_ADD_U32 && add.opcode != Opcode::S_SUB_U32)) {
        return std::nullopt;
    }
    // The three instructions must work on the same register, named by the low half of the pair.
    const u32 reg = getpc.dst[0].code;
    if (add.dst[0].code != reg || setpc.src[0].code != reg) {
        return std::nullopt;
    }
    if (add.src_count < 2 || add.src[1].field != OperandField::LiteralConst) {
        return std::nullopt;
    }
    // S_GETPC_B64 yields the address of the instruction after it, hence the added length. This
    // needs index_to_pc filled in only up to the S_GETPC_B64.
    const u32 base = index_to_pc[setpc_index - 3] + getpc.length;
    const u32 literal = add.src[1].code;
    // Unsigned wrap-around handles backward jumps. With S_GETPC_B64 at 0x100 and 4 bytes long, the
    // base is 0x104; adding 0xFFFFFF00 gives 0x4, and subtracting 0x20 gives 0xE4.
    const u32 offset = add.opcode == Opcode::S_SUB_U32 ? 0u - literal : literal;
    const u32 target = base + offset;
    LOG_DEBUG("Render.Recompiler", "SetPC target: {} + {} = {}", base, offset, target);
    // Clears the low two bits, so the target is a multiple of four like the instruction addresses.
    return target & ~3u;
}

CFG::CFG(Common::ObjectPool<Block>& block_pool_, std::span<const GcnInst> inst_list_)
    : block_pool{block_pool_}, inst_list{inst_list_} {
    labels.reserve(32);
    EmitLabels();
    EmitBlocks();
    LinkBlocks();
    SplitDivergenceScopes();
    RemoveUnreachableBlocks();
}

void CFG::AddLabel(u32 address) {
    labels.push_back(address);
}

u32 CFG::SetPcTarget(u32 index) const {
    const std::optional<u32> target = ResolveSetPcTarget(inst_list, index, index_to_pc);
    if (!target) {
        throw UntranslatableShader(
            "S_SETPC_B64 without a resolvable offset at PC {:#x} (Index {}): Involved "
            "instructions not recognized or invalid pattern",
            index_to_pc[index], index);
    }
    return *target;
}

void CFG::EmitLabels() {
    const u32 count = static_cast<u32>(inst_list.size());
    // The extra entry holds the address behind the last instruction, so index_to_pc[i + 1] is
    // valid as the end address of any instruction i. The table is sized before the loop because
    // SetPcTarget reads it while it is still being filled.
    index_to_pc.resize(count + 1);
    // The entry block begins at address 0 whether or not a branch leads there.
    AddLabel(0);
    scope_marks.resize(count);
    u32 pc = 0;
    for (u32 i = 0; i < count; ++i) {
        index_to_pc[i] = pc;
        const GcnInst& inst = inst_list[i];
        scope_marks[i] = static_cast<u8>((OpensScope(inst) ? kOpensScope : 0) |
                                         (ClosesScope(inst) ? kClosesScope : 0) |
                                         (IgnoresExecMask(inst) ? kIgnoresExec : 0));
        const u32 next = pc + inst.length;
        if (inst.IsUnconditionalBranch()) {
            const u32 target =
                inst.opcode == Opcode::S_SETPC_B64 ? SetPcTarget(i) : inst.BranchTarget(pc);
            AddLabel(target);
            // The code behind an unconditional branch must not run on from it, so a block boundary
            // is needed there even if nothing jumps to it.
            AddLabel(next);
        } else if (inst.IsConditionalBranch()) {
            const u32 target = inst.BranchTarget(pc);
            // A branch to the next instruction has one possible successor, so it does not split
            // the block and may end up in the middle of one.
            if (target != next) {
                AddLabel(target);
                AddLabel(next);
            }
        } else if (inst.EndsProgram()) {
            AddLabel(next);
        }
        pc = next;
    }
    index_to_pc[count] = pc;
    // Sorted and unique labels guarantee that neighbouring ones enclose at least one instruction.
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

    // Every label must start an instruction or be the end of the code, so that
    // the blocks built on them index only inside the instruction list. The
    // labels ascend: one walk along the addresses finds each one's index.
    label_indices.resize(labels.size());
    u32 index = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
        const u32 label = labels[i];
        if (label > pc) {
            throw UntranslatableShader("Branch target {:#x} lies outside the code ({:#x} bytes)",
                                       label, pc);
        }
        // Ends at index count at the latest, because that entry equals pc and no label lies beyond
        // it. With instructions at 0x0, 0x4 and 0xc, label 0xc maps to index 2, while label 0x8
        // also stops at index 2, differs from 0xc and is rejected.
        while (index_to_pc[index] < label) {
            ++index;
        }
        if (index_to_pc[index] != label) {
            throw UntranslatableShader("Branch target {:#x} lies inside an instruction", label);
        }
        label_indices[i] = index;
    }
}

void CFG::EmitBlocks() {
    // In address order: each block goes in behind the last.
    for (size_t i = 0; i + 1 < labels.size(); ++i) {
        Block* const block = block_pool.Create();
        block->begin = labels[i];
        block->end = labels[i + 1];
        block->begin_index = label_indices[i];
        // Inclusive, unlike the end address: the last instruction is the one before the next
        // label.
        block->end_index = label_indices[i + 1] - 1;
        block->end_inst = inst_list[block->end_index];
        block->cond = BranchCondition(block->end_inst);
        blocks.insert(blocks.end(), *block);
    }
}

// Needs an exact match with a block's begin; an address within a block throws.
Block* CFG::BlockAt(u32 address) {
    const auto it = blocks.find(address, BeginLess{});
    if (it == blocks.end()) {
        throw UntranslatableShader("No block begins at {:#x}", address);
    }
    return &*it;
}

// The successor in address order is normally the neighbour in the set, which saves a lookup. The
// fallback throws if no block begins where this one ends, as when control would run off the code.
Block* CFG::BlockAfter(Block& block) {
    const auto next = std::next(blocks.iterator_to(block));
    if (next != blocks.end() && next->begin == block.end) {
        return &*next;
    }
    return BlockAt(block.end);
}

void CFG::LinkBlocks() {
    for (Block& block : blocks) {
        const GcnInst& last = block.end_inst;
        block.end_class = EndClass::Branch;
        // No branch at the end: control falls through. The condition stays as set by EmitBlocks,
        // so a block ending in V_CMPX keeps Execnz with a single successor.
        if (!last.IsTerminateInstruction()) {
            block.branch_true = BlockAfter(block);
            ++block.branch_true->num_predecessors;
            continue;
        }
        if (last.EndsProgram()) {
            block.end_class = EndClass::Exit;
            continue;
        }
        if (last.IsFork()) {
            throw UntranslatableShader("{} at {:#x} is not supported", OpcodeName(last.opcode),
                                       block.end - last.length);
        }
        // Branch offsets are relative to the branch itself, so its address is recovered from the
        // end of the block.
        const u32 branch_pc = block.end - last.length;
        const u32 target = last.opcode == Opcode::S_SETPC_B64 ? SetPcTarget(block.end_index)
                                                               : last.BranchTarget(branch_pc);
        if (last.IsUnconditionalBranch()) {
            block.branch_true = BlockAt(target);
            ++block.branch_true->num_predecessors;
        } else if (target == block.end) {
            // A conditional branch to the next instruction changes nothing.
            block.cond = IR::Condition::True;
            block.branch_true = BlockAfter(block);
            ++block.branch_true->num_predecessors;
        } else {
            block.branch_true = BlockAt(target);
            block.branch_false = BlockAfter(block);
            // Each edge is counted once; SplitDivergenceScopes and RemoveUnreachableBlocks depend
            // on these counts being exact at this point.
            ++block.branch_true->num_predecessors;
            ++block.branch_false->num_predecessors;
        }
    }
}

void CFG::SplitDivergenceScopes() {
    // Blocks inserted here come after their parent and are walked in turn.
    // The instructions' marks of EmitLabels, not the instructions: a byte
    // each instead of a cache line each.
    const auto ignores_exec = [this](u32 index) {
        return (scope_marks[index] & kIgnoresExec) != 0;
    };
    for (Block& parent : blocks) {
        // Index of the latest scope opener in this block, or -1. A further opener replaces it, and
        // the search starts afresh in each block, so a scope does not extend across a block
        // boundary.
        s64 open = -1;
        for (u32 i = parent.begin_index; i <= parent.end_index; ++i) {
            const u8 marks = scope_marks[i];
            const bool closes = (marks & kClosesScope) != 0;
            // A scope still open at the last instruction ends there, since its close can only lie
            // in another block.
            if ((closes || i == parent.end_index) && open != -1) {
                if (closes && i - open == 1) {
                    open = -1; // an empty scope
                    continue;
                }
                const u32 body_begin = static_cast<u32>(open + 1);
                // A closing instruction is not part of the body, but the last instruction of a
                // block without a close is.
                const u32 body_end = closes ? i - 1 : i;
                bool all_ignore_exec = true;
                for (u32 index = body_begin; index <= body_end; ++index) {
                    all_ignore_exec = all_ignore_exec && ignores_exec(index);
                }
                // Instructions that run whatever EXEC holds gain nothing from a branch around
                // them, so a body made only of these is not split.
                if (!all_ignore_exec) {
                    // Trims the body to the span from its first to its last EXEC-dependent
                    // instruction. Take 0 s_and_saveexec_b64, 1 a scalar move, 2 and 3 vector
                    // operations, 4 s_mov_b64 to exec and 5 s_endpgm: the close at 4 gives first =
                    // 2 and last = 3, so the parent keeps 0 to 1, the scope gets 2 to 3 and the
                    // tail 4 to 5. Both loops stop inside the body because at least one
                    // instruction there depends on EXEC.
                    u32 first = body_begin;
                    while (ignores_exec(first)) {
                        ++first;
                    }
                    u32 last = i;
                    while (ignores_exec(last)) {
                        --last;
                    }

                    Block* const scope = block_pool.Create();
                    scope->begin = index_to_pc[first];
                    scope->end = index_to_pc[last + 1];
                    scope->begin_index = first;
                    scope->end_index = last;
                    scope->end_inst = inst_list[last];
                    scope->num_predecessors = 1;
                    scope->cond = IR::Condition::True;
                    scope->end_class = EndClass::Branch;
                    blocks.insert(*scope);

                    if (last == parent.end_index) {
                        // The scope runs to the parent's end: both go on to its successor.
                        if (parent.cond != IR::Condition::True || parent.branch_true == nullptr) {
                            throw UntranslatableShader(
                                "Divergence scope at {:#x} reaches the end of a block that "
                                "branches on {}",
                                scope->begin, IR::NameOf(parent.cond));
                        }
                        // The scope takes over the parent's old edge, which is already counted;
                        // only the parent's new edge around the scope adds a predecessor.
                        scope->branch_true = parent.branch_true;
                        parent.branch_false = parent.branch_true;
                        ++parent.branch_false->num_predecessors;
                    } else {
                        // The tail inherits the parent's ending and successors, whose counts
                        // therefore stay the same. These copies must be made before the parent is
                        // changed below.
                        Block* const tail = block_pool.Create();
                        tail->begin = index_to_pc[last + 1];
                        tail->end = parent.end;
                        tail->begin_index = last + 1;
                        tail->end_index = parent.end_index;
                        tail->end_inst = parent.end_inst;
                        tail->cond = parent.cond;
                        tail->end_class = parent.end_class;
                        tail->branch_true = parent.branch_true;
                        tail->branch_false = parent.branch_false;
                        // One edge from the parent when EXEC is zero and one from the scope.
                        tail->num_predecessors = 2;
                        blocks.insert(*tail);
                        scope->branch_true = tail;
                        parent.branch_false = tail;
                    }

                    // Shrinking end_index also ends the inner loop. The remaining instructions,
                    // including a close that opens the next scope, are examined again when the
                    // walk reaches the tail. The begin address, by which blocks are ordered, does
                    // not change.
                    parent.end = index_to_pc[first];
                    parent.end_index = first - 1;
                    parent.end_inst = inst_list[first - 1];
                    parent.cond = IR::Condition::Execnz;
                    parent.end_class = EndClass::Branch;
                    parent.branch_true = scope;
                    open = -1;
                }
            }
            if ((marks & kOpensScope) != 0) {
                open = i;
            }
        }
    }
}

void CFG::RemoveUnreachableBlocks() {
    if (blocks.empty()) {
        return;
    }
    // Starts behind the entry block, which is kept even though it may have no predecessor.
    for (auto it = std::next(blocks.begin()); it != blocks.end();) {
        if (it->num_predecessors == 0) {
            LOG_WARNING("Render.Recompiler", "Removing unreachable block begin={:#x}", it->begin);
            // Erasing only unlinks the block from the graph; the object itself came from
            // block_pool.
            it = blocks.erase(it);
        } else {
            ++it;
        }
    }
}

// Renders the graph as Graphviz text for inspection. Every exit block gets a numbered square node
// of its own, and only the taken edge of a conditional block carries the condition's name.
std::string CFG::Dot() const {
    std::string dot = "digraph shader {\n";
    dot += fmt::format("\tsubgraph cluster_{} {{\n", 0);
    dot += "\t\tnode [style=filled];\n";
    const auto edge = [&dot](const Block& from, const Block* to, bool labelled) {
        if (to == nullptr) {
            return; // a block that ends in a V_CMPX has a condition and one successor
        }
        dot += fmt::format("\t\t{}->{}", BlockName(from), BlockName(*to));
        if (labelled) {
            dot += fmt::format(" [label=\"{}\"]", IR::NameOf(from.cond));
        }
        dot += '\n';
    };
    u32 num_exits = 0;
    for (const Block& block : blocks) {
        const std::string name = BlockName(block);
        dot += fmt::format("\t\t{};\n", name);
        if (block.end_class == EndClass::Exit) {
            dot += fmt::format("\t\t{}->N{};\n", name, num_exits);
            dot += fmt::format("\t\tN{} [label=\"Exit\"][shape=square][style=stripped];\n",
                               num_exits);
            ++num_exits;
            continue;
        }
        if (block.cond == IR::Condition::False) {
            edge(block, block.branch_false, false);
            continue;
        }
        // Relies on the order of the Condition enumerators: those after True are the real
        // conditions and get a label.
        edge(block, block.branch_true, block.cond > IR::Condition::True);
        if (block.cond != IR::Condition::True) {
            edge(block, block.branch_false, false);
        }
    }
    dot += "\t\tlabel = \"main\";\n\t}\n";
    if (blocks.empty()) {
        dot += "Start;\n";
    } else {
        dot += fmt::format("\tStart -> {};\n", BlockName(*blocks.begin()));
    }
    dot += "\tStart [shape=diamond];\n}\n";
    return dot;
}

} // namespace Shader::Gcn
