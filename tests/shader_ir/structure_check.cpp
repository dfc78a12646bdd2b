/*
 * Verifies a list of IR blocks independently of the passes that produced it. A Checker first
 * indexes each block and instruction by position, then checks that edges, parents, phis and use
 * records agree from both sides, and for SSA form also that definitions dominate their uses.
 * Dominance is computed here by a simple fixed point, not read from what the blocks store, so a
 * mistake there cannot hide itself. Failures are collected in one list and turned into a test
 * result at the end. The first block in the list is taken as the entry.
 */
#include "shader_ir/structure_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "shader_ir/failure_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace QmTest {
namespace {

using namespace Shader::IR;

class Checker {
public:
    // Builds both lookup tables before any check runs, as the checks rely on them to tell listed
    // blocks and instructions from foreign ones. Positions count from 0 within each block and
    // include Void instructions. The blocks are not owned and must not change while the Checker is
    // in use.
    explicit Checker(std::span<Block* const> blocks_) : blocks{blocks_} {
        for (size_t b = 0; b < blocks.size(); ++b) {
            block_index.emplace(blocks[b], b);
            size_t position = 0;
            for (const Inst& inst : *blocks[b]) {
                where.emplace(&inst, std::make_pair(b, position++));
            }
        }
    }

    void CheckLinks() {
        for (size_t b = 0; b < blocks.size(); ++b) {
            const Block& block = *blocks[b];
            // Each edge is looked at from both ends. The count must be exactly 1, so an edge
            // missing from the other side fails, and so does one recorded twice.
            for (const Block* succ : block.ImmSuccessors()) {
                if (!block_index.contains(succ)) {
                    Fail("b{}: a successor is not a listed block", b);
                } else if (std::ranges::count(succ->ImmPredecessors(), &block) != 1) {
                    Fail("b{}: successor b{} does not list it once as predecessor", b,
                         block_index.at(succ));
                }
            }
            for (const Block* pred : block.ImmPredecessors()) {
                if (!block_index.contains(pred)) {
                    Fail("b{}: a predecessor is not a listed block", b);
                } else if (std::ranges::count(pred->ImmSuccessors(), &block) != 1) {
                    Fail("b{}: predecessor b{} does not list it once as successor", b,
                         block_index.at(pred));
                }
            }
            bool phis_done = false;
            for (const Inst& inst : block) {
                if (inst.GetParent() != &block) {
                    Fail("{}: its parent is another block", Name(inst));
                }
                if (inst.GetOpcode() == Opcode::Phi) {
                    if (phis_done) {
                        Fail("{}: a phi after other instructions", Name(inst));
                    }
                    CheckPhi(inst);
                } else if (inst.GetOpcode() != Opcode::Void) {
                    // Void instructions do not end the run of phis, so one may stand between two
                    // phis; after any other instruction a phi is an error.
                    phis_done = true;
                }
                CheckUses(inst);
            }
        }
    }

    void CheckSsa() {
        // Must come first, since the loop below reads the reachable and dominators tables it
        // fills.
        ComputeDominance();
        for (size_t b = 0; b < blocks.size(); ++b) {
            // Dominance says nothing useful about a block the entry cannot reach, so its
            // instructions, register reads included, are not checked here.
            if (!reachable[b]) {
                continue;
            }
            for (const Inst& inst : *blocks[b]) {
                if (IsRegisterRead(inst.GetOpcode())) {
                    Fail("{}: a register read remains", Name(inst));
                }
                for (size_t i = 0; i < inst.NumArgs(); ++i) {
                    const Value arg = inst.Arg(i);
                    // Arguments that are not instructions have no definition to dominate them. An
                    // instruction outside the listed blocks has already been reported by CheckUses
                    // and has no entry for the lookup below.
                    if (arg.Kind() != Type::Opaque || !where.contains(arg.InstValue())) {
                        continue;
                    }
                    const auto [def_block, def_position] = where.at(arg.InstValue());
                    // A phi uses its operand at the end of the matching predecessor, not in its
                    // own block. In a loop header b1 with [b2: %1], %1 has to dominate b2,
                    // although it comes later than the phi. Operands from unreachable predecessors
                    // are exempt.
                    if (inst.GetOpcode() == Opcode::Phi) {
                        const auto pred = block_index.find(inst.PhiBlock(i));
                        if (pred != block_index.end() && reachable[pred->second] &&
                            !Dominates(def_block, pred->second)) {
                            Fail("{}: operand {} does not dominate predecessor b{}", Name(inst),
                                 i, pred->second);
                        }
                        continue;
                    }
                    const size_t position = where.at(&inst).second;
                    // Within one block the definition must stand strictly earlier; equal positions
                    // would mean an instruction that uses itself.
                    if (!Dominates(def_block, b) || (def_block == b && def_position >= position)) {
                        Fail("{}: argument {} is not dominated by its definition in b{}",
                             Name(inst), i, def_block);
                    }
                }
            }
        }
    }

    ::testing::AssertionResult Result() const {
        return failures.Result();
    }

private:
    // Records a failure and returns, so one run can report several problems.
    template <typename... Args>
    void Fail(fmt::format_string<Args...> format, Args&&... args) {
        failures.Fail(format, std::forward<Args>(args)...);
    }

    // Gives, for example, b3[0] followed by the opcode name. The lookup uses find because messages
    // may concern instructions that are not in the table.
    std::string Name(const Inst& inst) const {
        const auto it = where.find(&inst);
        if (it == where.end()) {
            return fmt::format("unlisted {}", NameOf(inst.GetOpcode()));
        }
        return fmt::format("b{}[{}] {}", it->second.first, it->second.second,
                           NameOf(inst.GetOpcode()));
    }

    void CheckPhi(const Inst& phi) {
        const Block& block = *phi.GetParent();
        const auto preds = block.ImmPredecessors();
        // Operands and predecessors are matched by index, so with different counts the loop below
        // would compare unrelated entries or read past the operands.
        if (phi.NumArgs() != preds.size()) {
            Fail("{}: {} operands for {} predecessors", Name(phi), phi.NumArgs(), preds.size());
            return;
        }
        for (size_t i = 0; i < preds.size(); ++i) {
            if (phi.PhiBlock(i) != preds[i]) {
                Fail("{}: operand {} does not come from predecessor {}", Name(phi), i, i);
            }
        }
    }

    // Goes both ways: each instruction argument must have one use record in its definition, and
    // each use record must point back at an argument that refers to this instruction. Checking
    // only one way would miss either a lost record or a stale one.
    void CheckUses(const Inst& inst) {
        for (size_t i = 0; i < inst.NumArgs(); ++i) {
            const Value arg = inst.Arg(i);
            if (arg.Kind() != Type::Opaque) {
                continue;
            }
            const Inst* used = arg.InstValue();
            if (!where.contains(used)) {
                Fail("{}: argument {} is not an instruction of the listed blocks", Name(inst), i);
                continue;
            }
            if (used->GetOpcode() == Opcode::Void) {
                Fail("{}: argument {} is a Void instruction", Name(inst), i);
            }
            // The operand index is part of the record, so an instruction that uses a value twice,
            // as operands 0 and 1, has two separate records. The const_cast only serves the type
            // of Use; nothing is written through it.
            const Use record{const_cast<Inst*>(&inst), static_cast<u32>(i)};
            const auto uses = used->Uses();
            if (std::count(uses.begin(), uses.end(), record) != 1) {
                Fail("{}: argument {} has no single use record in {}", Name(inst), i, Name(*used));
            }
        }
        for (const Use& use : inst.Uses()) {
            if (!where.contains(use.user)) {
                Fail("{}: a user that is not in the listed blocks", Name(inst));
                continue;
            }
            // The order of the tests matters: the index is checked before the argument is fetched,
            // and its kind before it is taken as an instruction.
            if (use.operand >= use.user->NumArgs() || use.user->Arg(use.operand).Kind() != Type::Opaque ||
                use.user->Arg(use.operand).InstValue() != &inst) {
                Fail("{}: a use record whose argument {} of {} refers elsewhere", Name(inst),
                     use.operand, Name(*use.user));
            }
        }
    }

    void ComputeDominance() {
        const size_t n = blocks.size();
        reachable.assign(n, false);
        std::vector<size_t> stack{0};
        reachable[0] = n > 0;
        while (!stack.empty() && n > 0) {
            const size_t b = stack.back();
            stack.pop_back();
            for (const Block* succ : blocks[b]->ImmSuccessors()) {
                const auto it = block_index.find(succ);
                if (it != block_index.end() && !reachable[it->second]) {
                    reachable[it->second] = true;
                    stack.push_back(it->second);
                }
            }
        }
        // dominators[b][d]: d dominates b; the plain data-flow fixed point.
        dominators.assign(n, std::vector<bool>(n, true));
        if (n > 0) {
            // The entry is dominated by itself alone. This row stays fixed, as the loop starts at
            // block 1.
            dominators[0].assign(n, false);
            dominators[0][0] = true;
        }
        bool changed = true;
        while (changed) {
            changed = false;
            for (size_t b = 1; b < n; ++b) {
                if (!reachable[b]) {
                    continue;
                }
                // Keeps what dominates every reachable predecessor and then adds the block itself.
                // In a diamond b1 has {0, 1} and b2 has {0, 2}, so b3 gets {0} and then {0, 3}.
                std::vector<bool> meet(n, true);
                for (const Block* pred : blocks[b]->ImmPredecessors()) {
                    const size_t p = block_index.at(pred);
                    // An unreachable predecessor still has its full row and lies on no path from
                    // the entry, so it has no say.
                    if (!reachable[p]) {
                        continue;
                    }
                    for (size_t d = 0; d < n; ++d) {
                        meet[d] = meet[d] && dominators[p][d];
                    }
                }
                meet[b] = true;
                if (meet != dominators[b]) {
                    dominators[b] = std::move(meet);
                    changed = true;
                }
            }
        }
    }

    bool Dominates(size_t dominator, size_t block) const {
        // Rows of unreachable blocks stay full, so a block is accepted as a dominator only if it
        // is reachable itself.
        return reachable[dominator] && dominators[block][dominator];
    }

    std::span<Block* const> blocks;
    std::map<const Block*, size_t> block_index;
    // Block index and position within the block for each listed instruction.
    std::map<const Inst*, std::pair<size_t, size_t>> where;
    std::vector<bool> reachable;
    std::vector<std::vector<bool>> dominators;
    FailureList failures;
};

} // namespace

::testing::AssertionResult StructureHolds(std::span<Block* const> blocks, Ssa ssa) {
    Checker checker{blocks};
    checker.CheckLinks();
    // Before the rewrite, register reads are still expected and values may be used where they do
    // not dominate, so this part is left for the finished form.
    if (ssa == Ssa::After) {
        checker.CheckSsa();
    }
    return checker.Result();
}

} // namespace QmTest
