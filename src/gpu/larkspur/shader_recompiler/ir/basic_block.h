#pragma once

// A basic block: its instructions in execution order, its control-flow edges
// and the per-block state of the SSA construction and dominance computation.
// Blocks live in a pool and are never copied.

#include <array>
#include <bitset>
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

/// The reads of a register or a variable: SSA construction replaces every one.
bool IsRegisterRead(Opcode op) noexcept;

/// The opcodes that a translation's instructions were created with or
/// changed to. A pass that looks only for opcodes none of which is recorded
/// would walk the whole program to find nothing.
class OpcodeRecord {
public:
    void Add(Opcode op) noexcept { opcodes.set(static_cast<size_t>(op)); }
    bool Contains(Opcode op) const noexcept { return opcodes.test(static_cast<size_t>(op)); }
    bool ContainsAny(std::initializer_list<Opcode> ops) const noexcept {
        for (const Opcode op : ops) {
            if (Contains(op)) {
                return true;
            }
        }
        return false;
    }
    template <typename Predicate>
    bool ContainsAnyWhere(Predicate predicate) const {
        for (size_t index = 0; index < NumOpcodes; ++index) {
            if (opcodes.test(index) && predicate(static_cast<Opcode>(index))) {
                return true;
            }
        }
        return false;
    }
    void Clear() noexcept { opcodes.reset(); }

private:
    std::bitset<NumOpcodes> opcodes;
};

/// A block's current value of each register slot during SSA construction
/// (empty where the block has none yet): an index by slot into the values
/// of the slots that have one, so that a block stays small.
class SsaRegTable {
public:
    Value operator[](size_t slot) const noexcept {
        const u16 at = index[slot];
        return at == 0 ? Value{} : values[at - 1];
    }
    void Set(size_t slot, const Value& value) {
        u16& at = index[slot];
        if (at == 0) {
            if (values.empty()) {
                values.reserve(16);
            }
            values.push_back(value);
            at = static_cast<u16>(values.size());
        } else {
            values[at - 1] = value;
        }
    }
    void Clear() noexcept {
        index.fill(0);
        values.clear();
    }

private:
    std::array<u16, NumRegSlots> index{};
    std::vector<Value> values;
};

class Block {
public:
    using InstructionList = InstList;
    using iterator = InstructionList::iterator;
    using const_iterator = InstructionList::const_iterator;

    /// The block's instructions come from inst_pool; register reads, which
    /// SSA construction replaces, from read_pool when there is one, so that
    /// the instructions that stay lie next to each other in inst_pool.
    /// A record, when given, learns the opcode of every instruction made here;
    /// an arena, when given, holds the use records of the values here that
    /// have more than one user; a phi pool, when given, the operands of the
    /// phis made here.
    explicit Block(Common::ObjectPool<Inst>& inst_pool,
                   Common::ObjectPool<Inst>* read_pool = nullptr,
                   OpcodeRecord* record = nullptr, UseArena* use_arena = nullptr,
                   Common::ObjectPool<Inst::PhiData>* phi_pool = nullptr);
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

    /// Notes an opcode that an instruction of this block now has.
    void RecordOpcode(Opcode op) noexcept {
        if (record != nullptr) {
            record->Add(op);
        }
    }
    const OpcodeRecord* Record() const noexcept { return record; }
    UseArena* GetUseArena() const noexcept { return use_arena; }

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

    SsaRegTable ssa_reg_values;
    Gcn::Block* cfg_block = nullptr;
    U1 cond{};
    Block* imm_dominator = nullptr;
    std::vector<Block*> dom_frontiers;
    u32 post_order_index = 0;
    u32 definition = 0;

private:
    Common::ObjectPool<Inst>* PoolFor(Opcode op) const noexcept;

    Common::ObjectPool<Inst>* inst_pool;
    Common::ObjectPool<Inst>* read_pool;
    OpcodeRecord* record;
    UseArena* use_arena;
    Common::ObjectPool<Inst::PhiData>* phi_pool;
    InstructionList instructions;
    std::vector<Block*> imm_predecessors;
    std::vector<Block*> imm_successors;
};

using BlockList = std::vector<Block*>;

} // namespace Shader::IR
