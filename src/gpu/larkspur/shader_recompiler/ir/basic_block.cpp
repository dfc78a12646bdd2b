/*
 * Creates instructions from object pools, links them into a block in execution order and keeps the
 * control-flow edges mirrored at both ends. The PrependNewInst overloads pick a pool by opcode,
 * set the parent and note the opcode in the record; AppendNewInst goes through the first of them.
 * The pools own the instructions, and a block only links them.
 */
#include "shader_recompiler/ir/basic_block.h"

#include <algorithm>

namespace Shader::IR {

bool IsRegisterRead(Opcode op) noexcept {
    switch (op) {
    case Opcode::GetScalarRegister:
    case Opcode::GetVectorRegister:
    case Opcode::GetScc:
    case Opcode::GetExec:
    case Opcode::GetVccLo:
    case Opcode::GetVccHi:
    case Opcode::GetM0:
    case Opcode::GetGotoVariable:
    case Opcode::GetVirtualRegister:
        return true;
    default:
        return false;
    }
}

// Without a separate read pool, read_pool points at the main pool, so PoolFor needs no null test.
Block::Block(Common::ObjectPool<Inst>& pool, Common::ObjectPool<Inst>* reads,
             OpcodeRecord* opcode_record, UseArena* arena,
             Common::ObjectPool<Inst::PhiData>* phis)
    : inst_pool{&pool}, read_pool{reads != nullptr ? reads : &pool}, record{opcode_record},
      use_arena{arena}, phi_pool{phis} {}

Common::ObjectPool<Inst>* Block::PoolFor(Opcode op) const noexcept {
    return IsRegisterRead(op) ? read_pool : inst_pool;
}

Block::~Block() {
    // Unlinks without destroying: the instructions belong to the pool.
    instructions.clear();
}

Block::iterator Block::PrependNewInst(iterator insertion_point, Opcode op,
                                      std::initializer_list<Value> args, u32 flags) {
    // A phi takes its operand storage from phi_pool when there is one; otherwise it is made like
    // other opcodes.
    Inst* const inst = op == Opcode::Phi && phi_pool != nullptr
                           ? PoolFor(op)->Create(op, flags, phi_pool->Create())
                           : PoolFor(op)->Create(op, flags);
    inst->SetParent(this);
    RecordOpcode(op);
    const auto result = instructions.insert(insertion_point, *inst);
    // A phi must be created without arguments. Other opcodes need exactly NumArgsOf(op), so one
    // value given to a two-argument opcode stops here.
    const size_t expected = op == Opcode::Phi ? 0 : NumArgsOf(op);
    if (args.size() != expected) {
        UNREACHABLE_MSG("Invalid number of arguments {} in {}", args.size(), NameOf(op));
    }
    size_t index = 0;
    for (const Value& arg : args) {
        inst->SetArg(index++, arg);
    }
    return result;
}

Block::iterator Block::PrependNewInst(iterator insertion_point, const Inst& base) {
    Inst* const inst = PoolFor(base.GetOpcode())->Create(base);
    inst->SetParent(this);
    RecordOpcode(base.GetOpcode());
    return instructions.insert(insertion_point, *inst);
}

void Block::AppendNewInst(Opcode op, std::initializer_list<Value> args) {
    PrependNewInst(end(), op, args);
}

void Block::AddBranch(Block* target) {
    // Both duplicate tests come before either push, so a rejected edge changes neither list.
    if (std::ranges::find(imm_successors, target) != imm_successors.end()) {
        UNREACHABLE_MSG("Successor already inserted");
    }
    if (std::ranges::find(target->imm_predecessors, this) != target->imm_predecessors.end()) {
        UNREACHABLE_MSG("Predecessor already inserted");
    }
    imm_successors.push_back(target);
    target->imm_predecessors.push_back(this);
}

} // namespace Shader::IR
