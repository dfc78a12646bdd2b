// Generated branchy GCN programs, irreducible ones included, through the late
// half of a translation: the SSA rewrite, phi lowering, the structurizer, SSA
// repair and rewrite, dead code elimination and constant propagation. Each
// graph block carries register arithmetic and stores, and sets the flag its
// branch reads from a register, so the program's path depends on its data.
// The structured IR is then run, one lane, by following its edges, and must
// visit the same graph blocks and store the same values as the program's
// graph run directly.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gcn_program.h"
#include "graph_program.h"

namespace {

using namespace Shader;
using namespace Shader::IR;

// One Random per seed supplies the instruction words, when they are generated, and then a
// BlockModel for each graph block. The same models drive two sides: Emit turns them into IR inside
// the translated program, and RunGraph interprets them on the control flow graph. Both runs yield
// a list of Event records, which Check compares as text. Emit, RunGraph and Evaluator therefore
// share one meaning of Op, StartValue and the branch bit, and a change to one of them has to be
// made in the others. Programs may loop forever, so both runs are cut at the same number of graph
// block visits.
constexpr u32 kNop = 0xBF800000;
constexpr u32 kEndPgm = 0xBF810000;
constexpr u32 kBranch = 0xBF820000;
// s_cbranch_scc0, scc1, vccz, vccnz.
constexpr u32 kCondBranches[] = {0xBF840000, 0xBF850000, 0xBF860000, 0xBF870000};
// Register numbers drawn for the models lie in 0 to 3, which also sizes the register array in
// RunGraph.
constexpr u32 kNumRegs = 4;
// Caps the graph blocks RunGraph visits, since a generated loop may never end. The evaluator
// derives its own step limit from this number.
constexpr size_t kMaxVisits = 200;

// A small generator with fixed arithmetic rather than a standard library distribution, so a seed
// named in a failure message gives the same number sequence again.
class Random {
public:
    explicit Random(u64 seed) : state{seed} {}
    u64 Next() {
        state += 0x9E3779B97F4A7C15ull;
        u64 z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The bound must not be zero. The result lies in 0 to bound - 1; the slight bias of the
    // remainder does not matter for bounds this small.
    u32 Below(u32 bound) { return static_cast<u32>(Next() % bound); }

private:
    u64 state;
};

/// What a graph block does, in order, before it branches.
struct Op {
    // AddImm sets dst to a plus the constant b, and AddReg sets dst to a plus register b. Store
    // writes register a to the address that equals the block's index, and leaves dst and b unread.
    enum class Kind { AddImm, AddReg, Store } kind;
    u32 dst;
    u32 a;
    u32 b;  ///< register or immediate
};

/// A branch tests bit `bit` of register `reg`: SCC holds it, VCC's low word
/// holds it as bit 0.
struct BlockModel {
    std::vector<Op> ops;
    u32 reg = 0;
    u32 bit = 0;
};

std::vector<u32> GenerateCode(Random& random) {
    // Gives 3 to 28 words. The loop below fills all but the last, which is always the program end,
    // so control cannot fall off the end of the code.
    const u32 count = 3 + random.Below(26);
    std::vector<u32> words;
    for (u32 i = 0; i + 1 < count; ++i) {
        const u32 roll = random.Below(100);
        const auto offset = [&] {
            const s32 target = static_cast<s32>(random.Below(count));
            // Branch offsets count words from the instruction after the branch. A branch at word 5
            // to word 2 gets 2 - 5 - 1 = -4. The cast to 16 bits makes that 0xFFFC, so the sign
            // bits do not run into the opcode in the upper half.
            return static_cast<u32>(static_cast<u16>(target - static_cast<s32>(i) - 1));
        };
        // The shares are 35% no-ops, 7% early ends, 15% plain branches and 43% conditional ones.
        // The loop and irreducibility minimums in the corpus test depend on them.
        if (roll < 35) {
            words.push_back(kNop);
        } else if (roll < 42) {
            words.push_back(kEndPgm);
        } else if (roll < 57) {
            words.push_back(kBranch | offset());
        } else {
            words.push_back(kCondBranches[random.Below(4)] | offset());
        }
    }
    words.push_back(kEndPgm);
    return words;
}

std::vector<BlockModel> GenerateModels(Random& random, size_t num_blocks) {
    std::vector<BlockModel> models(num_blocks);
    for (BlockModel& model : models) {
        // Zero to three operations, so some blocks do nothing but choose a branch.
        const u32 num_ops = random.Below(4);
        for (u32 i = 0; i < num_ops; ++i) {
            const u32 roll = random.Below(3);
            Op op{};
            op.kind = roll == 0 ? Op::Kind::AddImm : roll == 1 ? Op::Kind::AddReg : Op::Kind::Store;
            op.dst = random.Below(kNumRegs);
            op.a = random.Below(kNumRegs);
            // An immediate is 1 to 7, never 0, so each AddImm yields a value different from its
            // source.
            op.b = op.kind == Op::Kind::AddImm ? 1 + random.Below(7) : random.Below(kNumRegs);
            model.ops.push_back(op);
        }
        model.reg = random.Below(kNumRegs);
        // Only bits 0 to 2 are tested. Small additions change them often, so a loop's branch can
        // go a different way on a later pass.
        model.bit = random.Below(3);
    }
    return models;
}

/// The register values the entry starts with.
u32 StartValue(u32 reg) {
    // Gives 3, 8, 13 and 18 for registers 0 to 3.
    return 3 + 5 * reg;
}

void Emit(IREmitter& ir, size_t index, const BlockModel& model) {
    const auto reg = [](u32 r) { return VectorReg{r}; };
    // Runs for the entry block alone, before its operations, just as RunGraph resets its registers
    // on every visit to block 0.
    if (index == 0) {
        for (u32 r = 0; r < kNumRegs; ++r) {
            ir.SetVectorReg(reg(r), ir.GetAttributeU32(Attribute::LocalInvocationId, r % 3));
            // The start value is built from an input attribute so that constant propagation cannot
            // fold the whole program away. The evaluator reads component c of the attribute as 7 *
            // c, which the immediate takes off again. For register 2 the attribute is 14 and the
            // immediate 13 - 14, which wraps to 0xFFFFFFFF; their 32-bit sum is 13, the value of
            // StartValue(2).
            ir.SetVectorReg(reg(r), U32{ir.IAdd(ir.GetVectorReg(reg(r)),
                                                IREmitter::Imm32(StartValue(r) - 7 * (r % 3)))});
        }
    }
    for (const Op& op : model.ops) {
        switch (op.kind) {
        case Op::Kind::AddImm:
            ir.SetVectorReg(reg(op.dst),
                            U32{ir.IAdd(ir.GetVectorReg(reg(op.a)), IREmitter::Imm32(op.b))});
            break;
        case Op::Kind::AddReg: {
            // Both operands are read before the write, so dst may be the same register as a or b.
            const U32 a = ir.GetVectorReg(reg(op.a));
            const U32 b = ir.GetVectorReg(reg(op.b));
            ir.SetVectorReg(reg(op.dst), U32{ir.IAdd(a, b)});
            break;
        }
        case Op::Kind::Store:
            // The address is the block's own index, so a store that ends up running for the wrong
            // block shows in the event list.
            ir.WriteShared(32, ir.GetVectorReg(reg(op.a)),
                           IREmitter::Imm32(static_cast<u32>(index)), false);
            break;
        }
    }
    // Read after the operations, so the branch depends on what they left in the register. RunGraph
    // tests the bit at the same point.
    const U32 value = ir.GetVectorReg(reg(model.reg));
    const U32 bit{ir.BitwiseAnd(U32{ir.ShiftRightLogical(value, IREmitter::Imm32(model.bit))},
                                IREmitter::Imm32(1u))};
    // SCC and VCC are both set from the one bit, because the model does not know which of the four
    // conditional branches ends its block. The high word of VCC is zero, so the mask as a whole is
    // nonzero exactly when the bit is set.
    ir.SetScc(ir.INotEqual(bit, IREmitter::Imm32(0u)));
    ir.SetVccLo(bit);
    ir.SetVccHi(IREmitter::Imm32(0u));
}

// One step of a run that can be observed. For a visit, value stays 0 and is not printed.
struct Event {
    bool is_store;
    u32 a;  ///< the graph block visited, or the store's address
    u32 value;
};

// Gives text such as "b0 store[0]=8 b2 ". Comparing this form instead of the records makes a
// failed assertion print both paths in full.
std::string Text(const std::vector<Event>& events) {
    std::string text;
    for (const Event& e : events) {
        text += e.is_store ? fmt::format("store[{}]={} ", e.a, e.value) : fmt::format("b{} ", e.a);
    }
    return text;
}

/// The graph run directly: the reference.
std::vector<Event> RunGraph(const Gcn::CFG& cfg, const std::vector<BlockModel>& models,
                            bool& ended) {
    std::map<const Gcn::Block*, size_t> index;
    for (const Gcn::Block& block : cfg.blocks) {
        // The size is read before the element goes in, so the blocks are numbered 0, 1, 2 in list
        // order. These numbers have to agree with the indices passed to Emit and with the order of
        // graph_blocks.
        index.emplace(&block, index.size());
    }
    u32 regs[kNumRegs] = {};
    std::vector<Event> events;
    const Gcn::Block* block = &*cfg.blocks.begin();
    size_t visits = 0;
    ended = false;
    // The last block allowed still runs its operations, so a capped list ends with that block's
    // stores. In that case ended stays false.
    while (visits++ < kMaxVisits) {
        const size_t i = index.at(block);
        events.push_back({false, static_cast<u32>(i), 0});
        if (i == 0) {
            // The entry sets the registers up, each time it runs.
            for (u32 r = 0; r < kNumRegs; ++r) {
                regs[r] = StartValue(r);
            }
        }
        for (const Op& op : models[i].ops) {
            switch (op.kind) {
            case Op::Kind::AddImm:
                regs[op.dst] = regs[op.a] + op.b;
                break;
            case Op::Kind::AddReg:
                regs[op.dst] = regs[op.a] + regs[op.b];
                break;
            case Op::Kind::Store:
                events.push_back({true, static_cast<u32>(i), regs[op.a]});
                break;
            }
        }
        // Tested after the operations, so the stores of an exit block are part of the expected
        // events.
        if (block->end_class == Gcn::EndClass::Exit) {
            ended = true;
            break;
        }
        // The same bit that Emit puts into SCC and VCC, so the Scc and Vcc conditions can share
        // their cases below.
        const bool bit = ((regs[models[i].reg] >> models[i].bit) & 1) != 0;
        bool taken = true;
        switch (block->cond) {
        case Condition::True:
            break;
        case Condition::Scc0:
        case Condition::Vccz:
            taken = !bit;
            break;
        case Condition::Scc1:
        case Condition::Vccnz:
            taken = bit;
            break;
        default:
            // A condition other than these five has no meaning in the model. The failure is
            // recorded here, and the HasFailure assertion in Check then stops the comparison.
            ADD_FAILURE() << "unexpected condition " << NameOf(block->cond);
            return events;
        }
        // A block may carry a condition and still have a single successor. It then goes on to
        // branch_true whatever the bit says.
        block = taken || block->branch_false == nullptr ? block->branch_true : block->branch_false;
    }
    return events;
}

/// One lane of the structured IR, following its edges: a block with two
/// successors branches on the condition of the syntax node that names it.
class Evaluator {
public:
    Evaluator(const IR::Program& program, const std::vector<IR::Block*>& graph_blocks) {
        for (size_t i = 0; i < graph_blocks.size(); ++i) {
            graph_index.emplace(graph_blocks[i], i);
        }
        // Only If, Repeat and Break nodes choose between two edges. The remaining node types add
        // nothing here, because their blocks are followed through their successor lists.
        for (const AbstractSyntaxNode& node : program.syntax_list) {
            const auto& data = node.data;
            switch (node.type) {
            case AbstractSyntaxNode::Type::If:
                AddBranch(data.if_node.cond, data.if_node.body, data.if_node.merge);
                break;
            case AbstractSyntaxNode::Type::Repeat:
                // A true condition goes back to the header for another pass, and a false one
                // leaves the loop.
                AddBranch(data.repeat.cond, data.repeat.loop_header, data.repeat.merge);
                break;
            case AbstractSyntaxNode::Type::Break:
                // Here true leaves the loop, the reverse of Repeat.
                AddBranch(data.break_node.cond, data.break_node.merge, data.break_node.skip);
                break;
            default:
                break;
            }
        }
        entry = program.blocks.front();
    }

    /// Runs until the program ends or has visited `visits` graph blocks.
    std::vector<Event> Run(size_t visits, bool& ended) {
        ended = false;
        const Block* block = entry;
        const Block* previous = nullptr;
        // Blocks the structurizer adds do not count as visits, so a loop made only of those would
        // never reach the visit limit. The step limit, 100 * 200 + 100 = 20100, turns that into an
        // error.
        for (size_t steps = 0; steps < 100 * kMaxVisits + 100; ++steps) {
            if (const auto it = graph_index.find(block); it != graph_index.end()) {
                // Stops on arrival at one graph block too many, not right after the last expected
                // one, so the stores of that last block are still recorded. If the graph had ended
                // there, returning with ended false makes the mismatch visible.
                if (CountVisits() == visits) {
                    return events;
                }
                events.push_back({false, static_cast<u32>(it->second), 0});
            }
            if (!Execute(*block, previous)) {
                return events;
            }
            const auto successors = block->ImmSuccessors();
            const Block* next = nullptr;
            // A block without successors is the way out of the structured program, and the only
            // place where ended becomes true.
            if (successors.empty()) {
                ended = true;
                return events;
            }
            if (successors.size() == 1) {
                next = successors.front();
            } else {
                const auto branch = branches.find(block);
                if (branch == branches.end() || successors.size() != 2) {
                    Error("a block with {} successors and no condition", successors.size());
                    return events;
                }
                // Read after the block has executed, since the condition is computed in this same
                // block.
                const Val cond = Get(branch->second.cond);
                // Either edge would be allowed for an undefined condition, so the path would no
                // longer follow from the program. It counts as an error, not as false.
                if (cond.poison) {
                    Error("an undefined branch condition");
                    return events;
                }
                next = cond.bits != 0 ? branch->second.on_true : branch->second.on_false;
            }
            // The phis of the next block choose their operand by the block control came from.
            previous = block;
            block = next;
        }
        Error("the structured program runs away");
        return events;
    }

    // Holds the first problem met, and is empty after a good run. It has to be looked at before
    // the events, which stop short when an error occurs.
    std::string error;

private:
    // Poison marks a value that is undefined or was computed from one; its bits then carry no
    // meaning. It may travel freely until it reaches a branch condition or a store.
    struct Val {
        u64 bits = 0;
        bool poison = false;
    };
    struct Branch {
        Value cond;
        const Block* on_true;
        const Block* on_false;
    };

    template <typename... Args>
    void Error(fmt::format_string<Args...> format, Args&&... args) {
        // Later errors mostly follow from the first, so only that one is kept.
        if (error.empty()) {
            error = fmt::format(format, std::forward<Args>(args)...);
        }
    }

    void AddBranch(const U1& cond, const Block* on_true, const Block* on_false) {
        // A syntax node names its condition and its targets but not the block that branches. That
        // block is found as the parent of the condition's instruction, so the condition has to be
        // an instruction and has to sit in the branching block.
        branches[cond.InstValue()->GetParent()] = {cond, on_true, on_false};
    }

    size_t CountVisits() const {
        size_t count = 0;
        for (const Event& e : events) {
            count += e.is_store ? 0 : 1;
        }
        return count;
    }

    // Turns an operand into a value, whether it is an immediate or the result of an instruction.
    Val Get(const Value& value) {
        switch (value.Kind()) {
        case Type::Opaque: {
            const auto it = values.find(value.InstValue());
            // No entry means the defining instruction has not run on this path, as when a pass
            // leaves a use that its definition does not dominate.
            if (it == values.end()) {
                Error("{} is read before it is computed", NameOf(value.InstValue()->GetOpcode()));
                return {0, true};
            }
            return it->second;
        }
        case Type::U1:
            return {value.U1() ? 1u : 0u, false};
        case Type::U32:
            return {value.U32(), false};
        case Type::U64:
            return {value.U64(), false};
        default:
            Error("an operand of type {}", NameOf(value.Kind()));
            return {0, true};
        }
    }

    // Runs one block in two passes: first all phis are read and then written together, then the
    // other instructions run in order. Returns false once an error has been recorded.
    bool Execute(const Block& block, const Block* previous) {
        // Phis read the values from before the block, all at once.
        std::vector<std::pair<const Inst*, Val>> phis;
        for (const Inst& inst : block) {
            if (inst.GetOpcode() != Opcode::Phi) {
                continue;
            }
            bool found = false;
            for (size_t i = 0; i < inst.NumArgs(); ++i) {
                if (inst.PhiBlock(i) == previous) {
                    // Collected and not stored at once, because one phi may read another of the
                    // same block. With x = phi(y) and y = phi(x) on a back edge, writing x first
                    // would give y the new x instead of the old one.
                    phis.emplace_back(&inst, Get(inst.Arg(i)));
                    found = true;
                    break;
                }
            }
            // The entry block is run with no previous block, so a phi there ends up here as well.
            if (!found) {
                Error("a phi has no operand for the block control came from");
                return false;
            }
        }
        for (const auto& [phi, val] : phis) {
            values[phi] = val;
        }
        for (const Inst& inst : block) {
            if (!ExecuteInst(inst)) {
                return false;
            }
        }
        // Get reports an error but still returns a poisoned value, and most instructions carry on
        // with it. This check is what stops the run in that case.
        return error.empty();
    }

    bool ExecuteInst(const Inst& inst) {
        const auto arg = [&](size_t i) { return Get(inst.Arg(i)); };
        const auto set = [&](u64 bits, bool poison) { values[&inst] = {bits, poison}; };
        // The result is poisoned if either operand is, even where the operation could hide it,
        // such as an AND with zero. Only LogicalOr and LogicalAnd below are finer.
        const auto binary = [&](auto op) {
            const Val a = arg(0);
            const Val b = arg(1);
            set(op(a.bits, b.bits), a.poison || b.poison);
        };
        switch (inst.GetOpcode()) {
        // The values of phis were already set by Execute, so the second pass skips them.
        case Opcode::Phi:
        case Opcode::Void:
        case Opcode::Prologue:
        case Opcode::Epilogue:
        // Writes that the last dead code elimination left are not read.
        case Opcode::SetScc:
        case Opcode::SetVccLo:
        case Opcode::SetVccHi:
        case Opcode::SetVectorRegister:
        case Opcode::SetGotoVariable:
        case Opcode::SetVirtualRegister:
            return true;
        case Opcode::UndefU1:
        case Opcode::UndefU32:
            set(0, true);
            return true;
        case Opcode::ConditionRef:
            values[&inst] = arg(0);
            return true;
        case Opcode::GetAttributeU32:
            set(inst.Arg(1).U32() * 7, false);
            return true;
        case Opcode::IAdd32:
            // The cast keeps the sum to 32 bits, as in RunGraph, where the registers are 32-bit
            // values.
            binary([](u64 a, u64 b) { return static_cast<u32>(a + b); });
            return true;
        case Opcode::BitwiseAnd32:
            binary([](u64 a, u64 b) { return a & b; });
            return true;
        case Opcode::ShiftRightLogical32:
            binary([](u64 a, u64 b) { return static_cast<u32>(a) >> (b & 31); });
            return true;
        case Opcode::INotEqual32:
            binary([](u64 a, u64 b) { return a != b ? 1 : 0; });
            return true;
        case Opcode::IEqual32:
            binary([](u64 a, u64 b) { return a == b ? 1 : 0; });
            return true;
        // An undefined operand is some value: one that decides alone decides.
        case Opcode::LogicalOr:
        case Opcode::LogicalAnd: {
            const bool is_or = inst.GetOpcode() == Opcode::LogicalOr;
            // Undefined OR true gives true and undefined AND false gives false, both without
            // poison. Undefined OR false stays undefined.
            const Val a = arg(0);
            const Val b = arg(1);
            const auto decides = [is_or](const Val& v) {
                return !v.poison && v.bits == (is_or ? 1u : 0u);
            };
            if (decides(a) || decides(b)) {
                set(is_or ? 1 : 0, false);
            } else {
                set(is_or ? (a.bits | b.bits) & 1 : a.bits & b.bits & 1, a.poison || b.poison);
            }
            return true;
        }
        case Opcode::LogicalNot: {
            const Val a = arg(0);
            set(a.bits ^ 1, a.poison);
            return true;
        }
        case Opcode::CompositeConstructU32x2:
            // The low word goes into bits 0 to 31 and the high word into bits 32 to 63. That is
            // already the packed 64-bit form, so PackUint2x32 only passes it on.
            binary([](u64 lo, u64 hi) { return (lo & 0xFFFFFFFF) | (hi << 32); });
            return true;
        case Opcode::PackUint2x32:
            values[&inst] = arg(0);
            return true;
        case Opcode::InverseBallot: {
            // Lane 0 of the mask.
            const Val a = arg(0);
            set(a.bits & 1, a.poison);
            return true;
        }
        case Opcode::WriteSharedU32: {
            const Val address = arg(0);
            const Val value = arg(1);
            // An undefined value could not be compared with the reference, so storing one is an
            // error even if its bits happened to match.
            if (address.poison || value.poison) {
                Error("an undefined value is stored");
                return false;
            }
            events.push_back({true, static_cast<u32>(address.bits), static_cast<u32>(value.bits)});
            return true;
        }
        default:
            // An opcode without a case stops the run instead of being ignored. If Emit or one of
            // the passes starts to produce a new one, it needs a case above.
            Error("cannot run {}", NameOf(inst.GetOpcode()));
            return false;
        }
    }

    // Holds only the blocks that come from the program's graph. Blocks added for the structure are
    // missing from it and so leave no visit event.
    std::map<const Block*, size_t> graph_index;
    std::map<const Block*, Branch> branches;
    // The latest result of each instruction. Entries stay across loop passes and are overwritten
    // when the instruction runs again.
    std::map<const Inst*, Val> values;
    std::vector<Event> events;
    const Block* entry = nullptr;
};

/// Whether the graph has a cycle with two entries: a retreating edge of a
/// depth-first walk whose target does not dominate its source.
bool IsIrreducible(const Gcn::CFG& cfg) {
    std::map<const Gcn::Block*, size_t> index;
    std::vector<const Gcn::Block*> blocks;
    for (const Gcn::Block& block : cfg.blocks) {
        index.emplace(&block, blocks.size());
        blocks.push_back(&block);
    }
    const size_t n = blocks.size();
    const auto successors = [&](size_t b) {
        std::vector<size_t> result;
        for (const Gcn::Block* target : {blocks[b]->branch_true, blocks[b]->branch_false}) {
            if (target != nullptr) {
                result.push_back(index.at(target));
            }
        }
        return result;
    };
    // Dominator sets as bit masks (at most 64 blocks), the plain fixed point.
    std::vector<u64> dom(n, ~u64{0});
    // The entry is dominated by itself alone. The loop below starts at block 1, so this mask never
    // changes.
    dom[0] = 1;
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t b = 1; b < n; ++b) {
            // Intersects the masks of all predecessors, then adds the block itself. Masks start
            // full and only lose bits, so the iteration comes to an end.
            u64 meet = ~u64{0};
            bool any = false;
            for (size_t p = 0; p < n; ++p) {
                const auto succ = successors(p);
                if (std::find(succ.begin(), succ.end(), b) != succ.end()) {
                    meet &= dom[p];
                    any = true;
                }
            }
            const u64 next = (any ? meet : 0) | (u64{1} << b);
            if (next != dom[b]) {
                dom[b] = next;
                changed = true;
            }
        }
    }
    std::vector<int> state(n, 0);  // 0 new, 1 on the walk, 2 done
    bool irreducible = false;
    const std::function<void(size_t)> walk = [&](size_t b) {
        state[b] = 1;
        for (const size_t s : successors(b)) {
            if (state[s] == 0) {
                walk(s);
            } else if (state[s] == 1 && (dom[b] & (u64{1} << s)) == 0) {
                irreducible = true;
            }
        }
        state[b] = 2;
    };
    walk(0);
    return irreducible;
}

struct Counts {
    size_t loops = 0;
    size_t irreducible = 0;
};

/// Runs the code with generated block contents through the late half and
/// compares the structured run with the graph's.
void Check(const std::vector<u32>& code, Random& random, const std::string& what,
           Counts& counts) {
    // The models must exist before the graph is built, because the callback reads them. The number
    // of blocks is not known yet, so one more than the number of code words is drawn and the
    // surplus is cut off afterwards.
    std::vector<BlockModel> models = GenerateModels(random, code.size() + 1);
    QmTest::GraphProgram graph{code, [&](size_t index, IREmitter& ir) {
                                   Emit(ir, index, models[index]);
                               }};
    models.resize(graph.graph_blocks.size());
    counts.irreducible += IsIrreducible(*graph.cfg) ? 1 : 0;
    bool graph_ended = false;
    const std::vector<Event> expected = RunGraph(*graph.cfg, models, graph_ended);
    graph.RunLateHalf();
    // Also catches a failure recorded by RunGraph, which does not stop this function by itself.
    ASSERT_FALSE(::testing::Test::HasFailure()) << what << "\n" << graph.Text();
    for (const AbstractSyntaxNode& node : graph.program.syntax_list) {
        counts.loops += node.type == AbstractSyntaxNode::Type::Loop ? 1 : 0;
    }
    // The structured run gets exactly as many visits as the reference made, so both lists stop at
    // the same point even when the reference hit its cap.
    size_t visits = 0;
    for (const Event& e : expected) {
        visits += e.is_store ? 0 : 1;
    }
    Evaluator evaluator{graph.program, graph.graph_blocks};
    bool ended = false;
    const std::vector<Event> events = evaluator.Run(visits, ended);
    // Checked before the events, since an error also cuts the list short and the error text says
    // more than the difference would.
    ASSERT_EQ(evaluator.error, "") << what << "\n" << graph.Text();
    ASSERT_EQ(Text(events), Text(expected)) << what << "\n" << graph.Text();
    ASSERT_EQ(ended, graph_ended) << what;
}

TEST(StructurizerCorpus, GeneratedProgramsKeepTheirPathsAndValues) {
    Counts counts;
    for (u64 seed = 1; seed <= 1500; ++seed) {
        Random random{seed};
        const std::vector<u32> code = GenerateCode(random);
        Check(code, random, fmt::format("seed {}", seed), counts);
        // An ASSERT inside Check returns only from Check, so the loop has to look for the failure
        // itself. It stops at the first failing seed.
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    // The corpus is as branchy as it means to be.
    EXPECT_GT(counts.loops, 3000u);
    // Over 1500 programs the two minimums ask for more than two loops per program on average and
    // for over a quarter of the programs to be irreducible. They fail if a change to the generator
    // makes the corpus too simple.
    EXPECT_GT(counts.irreducible, 400u);
}

TEST(StructurizerCorpus, TheTestProgramsKeepTheirPathsAndValues) {
    Counts counts;
    for (const char* name : {"one_block", "if_then", "loop", "into_loop", "two_into_loop",
                             "branch_to_next", "after_end", "two_exits", "branches", "unreachable",
                             "unreachable_cycle", "many_blocks"}) {
        const std::vector<u32> code = QmTest::ProgramWords(name);
        // The code stays fixed for each program while the seed varies the block contents, so the
        // 20 runs can take different paths through the same graph.
        for (u64 seed = 1; seed <= 20; ++seed) {
            Random random{seed};
            Check(code, random, fmt::format("{}, seed {}", name, seed), counts);
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

} // namespace
