/*
 * Turns a control flow graph into nested ifs and loops in two passes over one statement tree.
 * GotoPass lays the reachable blocks out as a flat list with gotos for their edges, then moves
 * each goto into its label's list and replaces it with an If or a Loop; a condition that has to
 * survive such a move travels in a goto variable numbered after the label. TranslatePass walks the
 * finished tree, links the IR blocks and writes the abstract syntax list. It still adds statements
 * to the tree, so both passes share the pool that BuildASL owns.
 */
#include "shader_recompiler/frontend/structured_control_flow.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/intrusive/list.hpp>

#include "common/assert.h"
#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"

namespace Shader::Gcn {
namespace {

// Goto lives only within GotoPass: Visit skips a Label, but a Goto left in the tree would end in
// its default case as an internal error.
enum class StatementType : u32 {
    Code,
    Goto,
    Label,
    If,
    Loop,
    Break,
    Return,
    Unreachable,
    Function,
    Identity,
    Not,
    Or,
    SetVariable,
    Variable,
};

struct Statement;

using StatementHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;
using Tree = boost::intrusive::list<Statement, boost::intrusive::base_hook<StatementHook>,
                                    boost::intrusive::constant_time_size<false>>;
using Node = Tree::iterator;

// One statement of the tree. Compound statements (If, Loop, Function) own
// their children; expressions (Identity, Not, Or, Variable) hang off the
// statements that use them.
struct Statement : StatementHook {
    Statement(StatementType type_, Statement* up_) : up{up_}, type{type_} {}

    Tree children;                ///< If, Loop, Function
    IR::U1 value;                 ///< Identity
    Statement* cond = nullptr;    ///< Goto, If, Loop (repeat while true), Break
    Statement* label = nullptr;   ///< Goto
    Statement* op_a = nullptr;    ///< Not, Or, SetVariable (the value stored)
    Statement* op_b = nullptr;    ///< Or
    Block* block = nullptr;       ///< Code
    u32 id = 0;                   ///< Label, SetVariable, Variable
    // Parent statement, null for the root. The intrusive lists do not maintain it, so code that
    // moves a statement to another parent must set it. Expressions have the root here although
    // they are in no list.
    Statement* up;
    StatementType type;
};

constexpr size_t kStatementChunk = 64;

// Depth below the root: 0 for the root, 1 for its children. It is counted anew on each call, so a
// level taken before a move can be stale after it.
size_t Level(const Statement* statement) {
    size_t level = 0;
    while (statement->up != nullptr) {
        ++level;
        statement = statement->up;
    }
    return level;
}

/// Branches a guest program can tangle beyond what the structurizer resolves:
/// the shader fails, the process goes on.
[[noreturn]] void Tangled(const char* what) {
    throw UntranslatableShader("Shader translation has failed: its branches cannot be "
                               "structured ({})",
                               what);
}

Node IteratorOf(Statement* statement) {
    // Needs a statement that is linked into its parent's children, which the root and expressions
    // are not.
    return statement->up->children.iterator_to(*statement);
}

/// The ancestor of nephew (or nephew itself) that is a sibling of uncle.
Statement* SiblingFromNephew(const Statement* uncle, Statement* nephew) {
    // Works only when uncle's parent is an ancestor of nephew; otherwise the climb runs past the
    // root and trips the assertion. RemoveGoto settles this first with IsIndirectlyRelated.
    while (nephew->up != uncle->up) {
        nephew = nephew->up;
        ASSERT(nephew != nullptr);
    }
    return nephew;
}

/// Whether the sibling comes somewhere after statement in their list. Looks
/// both ways at once, so the cost is the distance between the two, not the
/// length of the list.
bool ComesAfter(Statement* statement, const Statement* sibling) {
    Tree& list = statement->up->children;
    const Node at = IteratorOf(statement);
    // forward starts behind the statement and backward at it, and a round tests one neighbour on
    // either side: a sibling three places ahead is found in round three. Asking about the
    // statement itself finds nothing and trips the assertion.
    Node forward = std::next(at);
    Node backward = at;
    while (true) {
        if (forward != list.end()) {
            if (&*forward == sibling) {
                return true;
            }
            ++forward;
        }
        if (backward != list.begin()) {
            --backward;
            if (&*backward == sibling) {
                return false;
            }
        }
        ASSERT_MSG(forward != list.end() || backward != list.begin(),
                   "A statement is not in its sibling's list");
    }
}

/// Neither siblings nor, after climbing the deeper one to the level of the
/// other, children of one statement.
bool IsIndirectlyRelated(const Statement* goto_stmt, const Statement* label) {
    if (goto_stmt->up == label->up) {
        return false;
    }
    // Example: a goto at level 3, inside an If in a Loop, and a label at level 1 beside that Loop.
    // The goto climbs two levels to the Loop, whose parent is the label's, so the answer is false
    // and moving outward is enough.
    size_t goto_level = Level(goto_stmt);
    size_t label_level = Level(label);
    for (; goto_level > label_level; --goto_level) {
        goto_stmt = goto_stmt->up;
    }
    for (; label_level > goto_level; --label_level) {
        label = label->up;
    }
    return goto_stmt->up != label->up;
}

/// Where a goto stands: its list and position, and its label's variable.
struct GotoSite {
    explicit GotoSite(Statement* goto_stmt_)
        : goto_stmt{goto_stmt_}, parent{goto_stmt_->up}, label{goto_stmt_->label},
          id{label->id}, list{parent->children}, at{IteratorOf(goto_stmt_)} {}

    // The order of these members matters: id reads label and list reads parent, and members are
    // initialized in declaration order.
    Statement* goto_stmt;
    Statement* parent;
    Statement* label;
    u32 id;
    Tree& list;
    Node at;
};

// The constructor does all the work: when it returns, the tree under Root has no gotos, unless it
// threw UntranslatableShader. It also changes the graph's IR by emptying unreachable blocks and
// consuming conditions, so a graph can go through it once.
class GotoPass {
public:
    GotoPass(CFG& cfg, Common::ObjectPool<Statement>& pool_) : pool{pool_} {
        root = pool.Create(StatementType::Function, nullptr);
        BuildTree(cfg);
        // Removing one goto can wrap others, and labels, in new Ifs and Loops. MoveInto keeps
        // their parents right, so the pointers in gotos stay usable, but RemoveGoto has to measure
        // levels afresh for each.
        for (auto it = gotos.rbegin(); it != gotos.rend(); ++it) {
            RemoveGoto(*it);
        }
    }

    Statement& Root() {
        return *root;
    }

private:
    Statement* Make(StatementType type, Statement* up) {
        return pool.Create(type, up);
    }
    Statement* Identity(IR::U1 value) {
        // Reached through the pointer of the statement that uses it, never through the root's
        // children. One such node can serve several users, as false_stmt does in BuildTree.
        Statement* const statement = Make(StatementType::Identity, root);
        statement->value = value;
        return statement;
    }
    Statement* Variable(u32 id) {
        // Names a variable rather than a value: the read is emitted where the using statement is
        // translated, so it yields what the variable holds at that point.
        Statement* const statement = Make(StatementType::Variable, root);
        statement->id = id;
        return statement;
    }
    Statement* Not(Statement* op) {
        Statement* const statement = Make(StatementType::Not, root);
        statement->op_a = op;
        return statement;
    }
    Statement* Or(Statement* a, Statement* b) {
        Statement* const statement = Make(StatementType::Or, root);
        statement->op_a = a;
        statement->op_b = b;
        return statement;
    }
    Statement* SetVariable(u32 id, Statement* op, Statement* up) {
        Statement* const statement = Make(StatementType::SetVariable, up);
        statement->id = id;
        statement->op_a = op;
        return statement;
    }
    Statement* Goto(Statement* label, Statement* cond, Statement* up) {
        Statement* const statement = Make(StatementType::Goto, up);
        statement->label = label;
        statement->cond = cond;
        return statement;
    }
    Statement* Compound(StatementType type, Statement* cond, Statement* up) {
        Statement* const statement = Make(type, up);
        statement->cond = cond;
        return statement;
    }

    /// Moves [first, last) of list to the end of parent's children.
    static void MoveInto(Statement* parent, Tree& list, Node first, Node last) {
        // Parents are rewritten before the splice because afterwards the walk from first would no
        // longer arrive at last. An empty range changes nothing.
        for (Node it = first; it != last; ++it) {
            it->up = parent;
        }
        parent->children.splice(parent->children.end(), list, first, last);
    }

    /// The graph blocks the entry reaches. The graph keeps blocks reached
    /// only from blocks it dropped; their code never runs, and in the
    /// structure their values would reach blocks they do not dominate.
    static std::unordered_set<const Block*> ReachableBlocks(CFG& cfg) {
        std::unordered_set<const Block*> reached;
        // Walks with an explicit stack, so a deep graph does not deepen the call stack. A block
        // enters the set when it is pushed, which ends cycles and keeps it from being pushed
        // twice. The first block is the entry, so the graph must not be empty.
        std::vector<const Block*> stack{&*cfg.blocks.begin()};
        reached.insert(stack.back());
        while (!stack.empty()) {
            const Block* const block = stack.back();
            stack.pop_back();
            for (const Block* const target : {block->branch_true, block->branch_false}) {
                if (target != nullptr && reached.insert(target).second) {
                    stack.push_back(target);
                }
            }
        }
        return reached;
    }

    // Undefined values have no operands, so DropBlock can recreate one elsewhere from its opcode
    // alone. An undefined-value opcode missing from this list makes the shader fail when reachable
    // code reads it from a dropped block.
    static bool IsUndef(IR::Opcode op) {
        switch (op) {
        case IR::Opcode::UndefU1:
        case IR::Opcode::UndefU8:
        case IR::Opcode::UndefU16:
        case IR::Opcode::UndefU32:
        case IR::Opcode::UndefU32x2:
        case IR::Opcode::UndefU32x3:
        case IR::Opcode::UndefU32x4:
        case IR::Opcode::UndefF32:
        case IR::Opcode::UndefU64:
            return true;
        default:
            return false;
        }
    }

    /// A block left out of the structure: its code is dropped with every use
    /// it makes of other instructions. The first SSA construction may have
    /// placed an undefined value that reachable code reads in it (a register
    /// no path defines, read first in a block no path reaches): that value
    /// moves to the entry. Any other value reachable code takes from it
    /// fails the shader.
    static void DropBlock(Block& block, IR::Block& entry,
                          const std::unordered_set<const IR::Block*>& kept) {
        for (IR::Inst& inst : *block.ir_block) {
            bool used_outside = false;
            for (const IR::Use& use : inst.Uses()) {
                // A user in another dropped block does not count, as kept holds the reachable IR
                // blocks alone.
                used_outside = used_outside || kept.contains(use.user->GetParent());
            }
            if (!used_outside) {
                continue;
            }
            if (!IsUndef(inst.GetOpcode())) {
                Tangled("code no path reaches defines a value reachable code reads");
            }
            // Each kept block is reached through the entry, so a value at the entry's start is
            // defined before any use.
            const auto moved = entry.PrependNewInst(entry.begin(), inst.GetOpcode());
            inst.ReplaceUsesWith(IR::Value{&*moved});
        }
        // A second sweep, so that uses from outside are redirected before any instruction of the
        // block is invalidated.
        for (IR::Inst& inst : *block.ir_block) {
            inst.Invalidate();
        }
        block.ir_block->cond = IR::U1{};
    }

    // Example: A branches to itself on c, else to B, and B exits. The root's list becomes: clear
    // B, clear A, label A, clear A, code A, goto A if c, goto B, label B, clear B, code B, return.
    void BuildTree(CFG& cfg) {
        Statement* const false_stmt = Identity(IR::IREmitter::Imm1(false));
        const std::unordered_set<const Block*> reachable = ReachableBlocks(cfg);
        // A vector in graph order, since the set of reachable blocks has no stable order and label
        // numbers and layout follow from this one.
        std::vector<Block*> blocks;
        blocks.reserve(reachable.size());
        std::unordered_set<const IR::Block*> kept;
        for (Block& block : cfg.blocks) {
            if (reachable.contains(&block)) {
                blocks.push_back(&block);
                kept.insert(block.ir_block);
            }
        }
        IR::Block& entry = *cfg.blocks.begin()->ir_block;
        // A separate walk, because DropBlock tests users against kept and needs it complete.
        for (Block& block : cfg.blocks) {
            if (!reachable.contains(&block)) {
                DropBlock(block, entry, kept);
            }
        }
        std::unordered_map<const Block*, Statement*> labels;
        labels.reserve(blocks.size());
        u32 next_id = 0;
        // Labels exist for all blocks before the first goto is made, since a branch may target a
        // block further on.
        for (const Block* const block : blocks) {
            Statement* const label = Make(StatementType::Label, root);
            label->id = next_id++;
            root->children.push_back(*label);
            labels.emplace(block, label);
        }
        const auto label_of = [&labels](const Block* target) {
            const auto it = labels.find(target);
            ASSERT_MSG(it != labels.end(), "A branch targets a block outside the graph");
            return it->second;
        };
        Tree& list = root->children;
        for (Block* const block_ptr : blocks) {
            Block& block = *block_ptr;
            Statement* const label = labels.at(&block);
            // ip is the next block's label or the end of the list. Inserting before it appends to
            // this block's stretch, so the calls below appear in the order they are made.
            const Node ip = std::next(list.iterator_to(*label));
            // The function starts by clearing every goto variable.
            list.push_front(*SetVariable(label->id, false_stmt, root));
            // Clears the variable whenever control passes the label. Without it, a goto placed at
            // the front of a loop by MoveInward or Lift could fire again in the next round on a
            // jump already completed.
            list.insert(ip, *SetVariable(label->id, false_stmt, root));
            Statement* const code = Make(StatementType::Code, root);
            code->block = &block;
            list.insert(ip, *code);

            const auto add_goto = [&](const Block* target, Statement* cond) {
                Statement* const goto_stmt = Goto(label_of(target), cond, root);
                list.insert(ip, *goto_stmt);
                gotos.push_back(goto_stmt);
            };
            if (block.end_class == EndClass::Exit) {
                list.insert(ip, *Make(StatementType::Return, root));
                continue;
            }
            Statement* const always = Identity(IR::IREmitter::Imm1(true));
            if (block.cond == IR::Condition::True) {
                add_goto(block.branch_true, always);
                continue;
            }
            if (block.cond == IR::Condition::False) {
                add_goto(block.branch_false, always);
                continue;
            }
            IR::Block* const ir_block = block.ir_block;
            ASSERT_MSG(!ir_block->cond.IsEmpty(), "A conditional block without its condition");
            IR::Inst* const cond_inst = ir_block->cond.InstValue();
            // The block's condition refers to an instruction whose argument is the actual boolean.
            // The argument is read before that instruction is invalidated; TranslatePass makes a
            // new reference where the condition ends up being tested.
            const IR::U1 cond_value{cond_inst->Arg(0)};
            cond_inst->Invalidate();
            ir_block->cond = IR::U1{};
            if (block.branch_false == nullptr) {
                // A condition with one successor (a block cut after a v_cmpx):
                // both outcomes go on to it.
                add_goto(block.branch_true, always);
                continue;
            }
            add_goto(block.branch_true, Identity(cond_value));
            // Needs no negated condition: control gets here only when the goto before it was not
            // taken.
            add_goto(block.branch_false, always);
        }
    }

    // First moves the goto outward until one of its ancestors, or the goto itself, shares a list
    // with the label or one of the label's ancestors. Then it goes further out or in until both
    // stand in the same list, where it can become structure. Each move replaces the goto with a
    // new one, so the returned pointer must be used from then on.
    void RemoveGoto(Statement* goto_stmt) {
        Statement* const label = goto_stmt->label;
        while (IsIndirectlyRelated(goto_stmt, label)) {
            goto_stmt = MoveOutward(goto_stmt);
        }
        const size_t goto_level = Level(goto_stmt);
        const size_t label_level = Level(label);
        if (goto_level > label_level) {
            for (size_t i = goto_level; i > label_level; --i) {
                goto_stmt = MoveOutward(goto_stmt);
            }
        } else if (label_level > goto_level) {
            // MoveInward can only enter a statement that comes after the goto. When the label's
            // ancestor comes before it, Lift first puts the goto ahead of it.
            if (!ComesAfter(goto_stmt, SiblingFromNephew(goto_stmt, label))) {
                goto_stmt = Lift(goto_stmt);
            }
            // Levels are taken again here because Lift wraps both goto and label in a loop, one
            // level deeper than label_level says.
            while (Level(label) > Level(goto_stmt)) {
                goto_stmt = MoveInward(goto_stmt);
            }
        }
        if (goto_stmt->up != label->up) {
            Tangled("a goto does not reach its label");
        }
        Tree& list = goto_stmt->up->children;
        const Node goto_it = IteratorOf(goto_stmt);
        const Node label_it = IteratorOf(label);
        // Control reaches the label next whether or not the goto is taken, so its condition no
        // longer matters.
        if (std::next(goto_it) == label_it) {
            list.erase(goto_it);
        } else if (ComesAfter(goto_stmt, label)) {
            // Forward: skip what lies between.
            Statement* const if_stmt =
                Compound(StatementType::If, Not(goto_stmt->cond), goto_stmt->up);
            // Example: goto L if c, X, Y, L becomes If not c {X, Y}, L. The label stays outside,
            // so both outcomes meet at it.
            MoveInto(if_stmt, list, std::next(goto_it), label_it);
            list.insert(goto_it, *if_stmt);
            list.erase(goto_it);
        } else {
            // Backward: repeat from the label on.
            Statement* const loop = Compound(StatementType::Loop, goto_stmt->cond, goto_stmt->up);
            MoveInto(loop, list, label_it, goto_it);
            list.insert(goto_it, *loop);
            list.erase(goto_it);
        }
    }

    Statement* MoveOutward(Statement* goto_stmt) {
        const GotoSite g{goto_stmt};
        switch (g.parent->type) {
        case StatementType::Loop: {
            // The condition is stored before leaving, since the goto behind the loop reads it from
            // the variable. What followed the goto stays behind the break and runs only when the
            // jump is not taken.
            g.list.insert(g.at, *SetVariable(g.id, goto_stmt->cond, g.parent));
            Statement* const break_stmt = Make(StatementType::Break, g.parent);
            break_stmt->cond = Variable(g.id);
            g.list.insert(g.at, *break_stmt);
            break;
        }
        case StatementType::If: {
            g.list.insert(g.at, *SetVariable(g.id, goto_stmt->cond, g.parent));
            // What is left of the If runs only when the jump is not taken. When nothing follows
            // the goto this If is empty, and Visit then gives it an empty block as its body.
            Statement* const rest = Compound(StatementType::If, Not(Variable(g.id)), g.parent);
            MoveInto(rest, g.list, std::next(g.at), g.list.end());
            g.list.insert(g.at, *rest);
            break;
        }
        default:
            // Reached at the function level, which has no list further out.
            Tangled("a goto cannot move out of its statement");
        }
        g.list.erase(g.at);
        Statement* const new_goto = Goto(g.label, Variable(g.id), g.parent->up);
        Tree& outer = g.parent->up->children;
        // Directly behind the old parent, so nothing runs between leaving that statement and the
        // jump.
        outer.insert(std::next(outer.iterator_to(*g.parent)), *new_goto);
        return new_goto;
    }

    // Example: goto L if c, X, If d {Y, L} becomes v = c, If not v {X}, If v or d {goto L if v, Y,
    // L}. The caller must have made sure that the label's ancestor comes after the goto.
    Statement* MoveInward(Statement* goto_stmt) {
        const GotoSite g{goto_stmt};
        Statement* const nephew = SiblingFromNephew(goto_stmt, g.label);
        const Node nephew_it = IteratorOf(nephew);
        g.list.insert(g.at, *SetVariable(g.id, goto_stmt->cond, g.parent));
        // Without statements in between there is nothing to skip, and no If is made.
        if (std::next(g.at) != nephew_it) {
            Statement* const skip = Compound(StatementType::If, Not(Variable(g.id)), g.parent);
            MoveInto(skip, g.list, std::next(g.at), nephew_it);
            g.list.insert(g.at, *skip);
        }
        g.list.erase(g.at);
        switch (nephew->type) {
        case StatementType::If:
            // A taken jump has to enter the If even when its own condition is false; the goto at
            // its front then carries on to the label.
            nephew->cond = Or(Variable(g.id), nephew->cond);
            break;
        // A loop tests its condition after the body, so the body is entered without any change to
        // it.
        case StatementType::Loop:
            break;
        default:
            Tangled("a goto cannot move into its statement");
        }
        Statement* const new_goto = Goto(g.label, Variable(g.id), nephew);
        nephew->children.push_front(*new_goto);
        return new_goto;
    }

    // Example: If d {L}, X, goto L if c becomes Loop {goto L if v, If d {L}, X, v = c} repeated
    // while v. The jump back turns into another round, and the goto at the front now comes before
    // its label's ancestor.
    Statement* Lift(Statement* goto_stmt) {
        const GotoSite g{goto_stmt};
        const Node nephew_it = IteratorOf(SiblingFromNephew(goto_stmt, g.label));
        for (Node it = nephew_it; it != g.at; ++it) {
            // A break in this range leaves the loop around the goto; inside the new loop it would
            // leave the new one instead.
            if (it->type == StatementType::Break) {
                Tangled("a loop would capture a break");
            }
        }
        Statement* const loop = Compound(StatementType::Loop, Variable(g.id), g.parent);
        MoveInto(loop, g.list, nephew_it, g.at);
        g.list.insert(g.at, *loop);
        Statement* const new_goto = Goto(g.label, Variable(g.id), loop);
        loop->children.push_front(*new_goto);
        // Stored last, so that the loop's condition and the front goto of the next round see this
        // round's result. In the first round v is false through the clears at the start of the
        // function, and the front goto does nothing.
        loop->children.push_back(*SetVariable(g.id, goto_stmt->cond, loop));
        g.list.erase(g.at);
        return new_goto;
    }

    Common::ObjectPool<Statement>& pool;
    Statement* root = nullptr;
    std::vector<Statement*> gotos;
};

/// Statements that need a block of their own when they come before the next
/// code block: structures, and the branches out (a break or return there
/// leaves before the code, so the code cannot be where control goes on).
bool EndsStraightCode(StatementType type) {
    switch (type) {
    case StatementType::If:
    case StatementType::Loop:
    case StatementType::Break:
    case StatementType::Return:
    case StatementType::Unreachable:
        return true;
    default:
        return false;
    }
}

// Writes the tree as a list in which structures are bracketed by their nodes. current is the block
// control has reached, and null means that control does not get to this point, so no edge is added
// from it.
class TranslatePass {
public:
    TranslatePass(Pools& pools_, CFG& cfg_, IR::AbstractSyntaxList& list_)
        : pools{pools_}, cfg{cfg_}, list{list_} {}

    // Writes the children of parent as one region. break_block is the merge block of the innermost
    // loop and passes unchanged through Ifs; fallthrough_block is where control goes when it runs
    // off the end of the region.
    void Visit(Statement& parent, IR::Block* break_block, IR::Block* fallthrough_block) {
        Tree& tree = parent.children;
        current = nullptr;
        for (Statement& statement : tree) {
            if (statement.type == StatementType::Code) {
                // Variable stores ahead of the first code block go in front of that block's own
                // instructions and need no block of their own. The block is not listed yet; the
                // Code case below does that.
                Enter(statement.block->ir_block, false);
                break;
            }
            if (EndsStraightCode(statement.type)) {
                break;
            }
        }
        if (current == nullptr) {
            // The region opens with a structure or a branch, or has no code at all, so it gets a
            // new block to start in.
            Enter(NewBlock(), true);
            AppendBlock(current);
        }

        for (auto it = tree.begin(); it != tree.end(); ++it) {
            Statement& statement = *it;
            switch (statement.type) {
            case StatementType::Label:
                break;
            case StatementType::Code: {
                IR::Block* const block = statement.block->ir_block;
                if (current != nullptr && current != block) {
                    // Straight into the next block: nothing else leads there.
                    current->AddBranch(block);
                }
                // From here on, stores and conditions come after the block's own code.
                Enter(block, true);
                AppendBlock(block);
                break;
            }
            case StatementType::SetVariable: {
                if (current == nullptr) {
                    break; // after a return: nothing gets here
                }
                IR::IREmitter ir = Emitter();
                ir.SetGotoVariable(statement.id, VisitExpr(*statement.op_a));
                break;
            }
            case StatementType::If: {
                // Taken before the body is visited, which needs it as its fallthrough. It may
                // insert a statement behind this one, which the loop over the tree then meets in
                // its turn.
                IR::Block* const merge = MergeBlock(parent, statement);
                EnsureBlock();
                // Kept because visiting the body changes current, while the edges have to leave
                // from here.
                IR::Block* const head = current;
                const IR::U1 cond = Emitter().ConditionRef(VisitExpr(*statement.cond));
                // The If node must precede its body in the list but names the body's first block,
                // which is known only after Visit. Its place is held by index because the list
                // grows in the meantime.
                const size_t placeholder = list.size();
                list.emplace_back();
                Visit(statement, break_block, merge);
                IR::Block* const body = BodyAfter(placeholder);
                head->AddBranch(body);
                head->AddBranch(merge);
                IR::AbstractSyntaxNode& node = list[placeholder];
                node.type = IR::AbstractSyntaxNode::Type::If;
                node.data.if_node = {cond, body, merge};
                IR::AbstractSyntaxNode& end_if = list.emplace_back();
                end_if.type = IR::AbstractSyntaxNode::Type::EndIf;
                end_if.data.end_if.merge = merge;
                // Not listed yet: the merge block's Code statement comes later in this same list
                // and adds it.
                Enter(merge, false);
                break;
            }
            case StatementType::Loop: {
                // The header receives no instructions. It gives the loop one entry, for control
                // from before and for the next round from the continue block.
                IR::Block* const header = NewBlock();
                if (current != nullptr) {
                    current->AddBranch(header);
                }
                AppendBlock(header);
                IR::Block* const continue_block = NewBlock();
                IR::Block* const merge = MergeBlock(parent, statement);
                const size_t placeholder = list.size();
                list.emplace_back();
                // Inside the body a break goes to this loop's merge block, and running off the end
                // goes to the continue block.
                Visit(statement, merge, continue_block);
                Enter(continue_block, true);
                // Evaluated in the continue block, after the body, so it reads the variables as
                // this round left them.
                const IR::U1 cond = Emitter().ConditionRef(VisitExpr(*statement.cond));
                IR::Block* const body = BodyAfter(placeholder);
                header->AddBranch(body);
                continue_block->AddBranch(header);
                continue_block->AddBranch(merge);
                IR::AbstractSyntaxNode& node = list[placeholder];
                node.type = IR::AbstractSyntaxNode::Type::Loop;
                node.data.loop = {body, continue_block, merge};
                // Listed after the body and right before Repeat, so that the condition's
                // instructions come ahead of the node that tests it.
                AppendBlock(continue_block);
                IR::AbstractSyntaxNode& repeat = list.emplace_back();
                repeat.type = IR::AbstractSyntaxNode::Type::Repeat;
                repeat.data.repeat = {cond, header, merge};
                Enter(merge, false);
                break;
            }
            case StatementType::Break: {
                ASSERT_MSG(break_block != nullptr, "A break outside a loop");
                IR::Block* const skip = MergeBlock(parent, statement);
                EnsureBlock();
                const IR::U1 cond = Emitter().ConditionRef(VisitExpr(*statement.cond));
                current->AddBranch(break_block);
                current->AddBranch(skip);
                IR::AbstractSyntaxNode& node = list.emplace_back();
                node.type = IR::AbstractSyntaxNode::Type::Break;
                node.data.break_node = {cond, break_block, skip};
                Enter(skip, true);
                break;
            }
            case StatementType::Return: {
                EnsureBlock();
                IR::Block* const return_block = NewBlock();
                // The epilogue gets a block of its own, entered from the block that control was
                // in.
                IR::IREmitter{*return_block}.Epilogue();
                current->AddBranch(return_block);
                AppendBlock(return_block);
                list.emplace_back().type = IR::AbstractSyntaxNode::Type::Return;
                current = nullptr;
                break;
            }
            case StatementType::Unreachable:
                list.emplace_back().type = IR::AbstractSyntaxNode::Type::Unreachable;
                current = nullptr;
                break;
            default:
                UNREACHABLE_MSG("Statement type {}", static_cast<u32>(statement.type));
            }
        }
        // Null after a return, so a region that ends in one adds no edge to the fallthrough.
        if (current == nullptr) {
            return;
        }
        if (fallthrough_block != nullptr) {
            current->AddBranch(fallthrough_block);
        } else {
            // Without a fallthrough, which is how BuildASL visits the root, running off the end is
            // marked as unreachable.
            list.emplace_back().type = IR::AbstractSyntaxNode::Type::Unreachable;
        }
    }

private:
    void Enter(IR::Block* block, bool at_end) {
        current = block;
        // The beginning puts new instructions ahead of the block's own code, the end puts them
        // behind it.
        insertion_point = at_end ? block->end() : block->begin();
    }

    /// Code that only follows a return still needs a block to live in; no
    /// edge leads there.
    void EnsureBlock() {
        if (current == nullptr) {
            Enter(NewBlock(), true);
            AppendBlock(current);
        }
    }

    IR::IREmitter Emitter() {
        return IR::IREmitter{*current, insertion_point};
    }

    IR::Block* NewBlock() {
        return pools.NewBlock();
    }

    void AppendBlock(IR::Block* block) {
        ASSERT_MSG(listed.insert(block).second, "A block is listed twice");
        IR::AbstractSyntaxNode& node = list.emplace_back();
        node.type = IR::AbstractSyntaxNode::Type::Block;
        node.data.block = block;
    }

    IR::Block* BodyAfter(size_t placeholder) const {
        // Holds because Visit lists a block before anything else: either the new one it opens with
        // or the first code block, which only labels and variable stores can precede.
        ASSERT(placeholder + 1 < list.size() &&
               list[placeholder + 1].type == IR::AbstractSyntaxNode::Type::Block);
        return list[placeholder + 1].data.block;
    }

    IR::U1 VisitExpr(const Statement& expr) {
        switch (expr.type) {
        case StatementType::Identity:
            return expr.value;
        case StatementType::Not:
            return Emitter().LogicalNot(VisitExpr(*expr.op_a));
        case StatementType::Or: {
            // Both operands are named first so that a's instructions are emitted before b's; as
            // call arguments their order would be unspecified.
            const IR::U1 a = VisitExpr(*expr.op_a);
            const IR::U1 b = VisitExpr(*expr.op_b);
            return Emitter().LogicalOr(a, b);
        }
        case StatementType::Variable:
            return Emitter().GetGotoVariable(expr.id);
        default:
            UNREACHABLE_MSG("Statement type {}", static_cast<u32>(expr.type));
        }
    }

    /// The block where control goes on after stmt: the next block of its
    /// list, or a new one inserted after it.
    IR::Block* MergeBlock(Statement& parent, Statement& stmt) {
        Tree& tree = parent.children;
        // The search passes over labels and variable stores, which need no block. For a Loop, a
        // store and then code, the result is that code's block; for a Loop, a store and then an
        // If, a new block is made.
        for (auto it = std::next(tree.iterator_to(stmt)); it != tree.end(); ++it) {
            const StatementType type = it->type;
            if (type == StatementType::Code) {
                return it->block->ir_block;
            }
            if (EndsStraightCode(type) || type == StatementType::Function) {
                break;
            }
        }
        Block* const placeholder = cfg.block_pool.Create();
        IR::Block* const block = NewBlock();
        placeholder->ir_block = block;
        block->cfg_block = placeholder;
        Statement* const code = statements->Create(StatementType::Code, &parent);
        code->block = placeholder;
        // Placed directly behind stmt, so Visit meets it next and lists the block, and stores that
        // follow are emitted into it.
        tree.insert(std::next(tree.iterator_to(stmt)), *code);
        return block;
    }

public:
    // Must be set before Visit runs, since MergeBlock allocates from it; BuildASL passes the pool
    // that holds the tree.
    Common::ObjectPool<Statement>* statements = nullptr;

private:
    Pools& pools;
    CFG& cfg;
    IR::AbstractSyntaxList& list;
    std::unordered_set<const IR::Block*> listed;
    IR::Block* current = nullptr;
    IR::Block::iterator insertion_point{};
};

} // namespace

IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, Info&) {
    // Declared first and so destroyed last, as both passes hold pointers into it.
    Common::ObjectPool<Statement> statements{kStatementChunk};
    GotoPass goto_pass{cfg, statements};
    IR::AbstractSyntaxList list;
    TranslatePass translate{pools, cfg, list};
    translate.statements = &statements;
    // No loop surrounds the function level, hence no break target.
    translate.Visit(goto_pass.Root(), nullptr, nullptr);
    return list;
}

} // namespace Shader::Gcn
