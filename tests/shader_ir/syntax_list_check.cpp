/*
 * Checks a program's syntax list against its block list and collects each broken rule as a
 * message, so one run can report several. CheckBlocks runs first and numbers the listed blocks in
 * index; Name and CondBlock look blocks up there, so the later steps depend on it. CheckNesting
 * then walks the list with a stack of open If and Loop nodes, and CheckNode takes the nodes one at
 * a time and compares the edges they imply with the blocks' successors. The messages gather in
 * failures, from which the result is made.
 */
#include "shader_ir/syntax_list_check.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "shader_ir/failure_list.h"
#include "shader_recompiler/ir/program.h"

namespace QmTest {
namespace {

using namespace Shader::IR;
using NodeType = AbstractSyntaxNode::Type;

class Checker {
public:
    explicit Checker(const Program& program_) : program{program_}, list{program_.syntax_list} {}

    ::testing::AssertionResult Run() {
        CheckBlocks();
        CheckNesting();
        for (size_t i = 0; i < list.size(); ++i) {
            CheckNode(i);
        }
        return failures.Result();
    }

private:
    template <typename... Args>
    void Fail(fmt::format_string<Args...> format, Args&&... args) {
        failures.Fail(format, std::forward<Args>(args)...);
    }

    std::string Name(const Block* block) const {
        const auto it = index.find(block);
        return it == index.end() ? "an unlisted block" : fmt::format("b{}", it->second);
    }

    void CheckBlocks() {
        if (list.empty() || list.front().type != NodeType::Block) {
            Fail("the list does not start with a block node");
        }
        std::vector<const Block*> nodes;
        for (const AbstractSyntaxNode& node : list) {
            if (node.type == NodeType::Block) {
                nodes.push_back(node.data.block);
            }
        }
        // Blocks are compared by address, in order and in number, so a missing, extra or swapped
        // block ends in this one message.
        if (!std::ranges::equal(nodes, program.blocks)) {
            Fail("the block list is not the list's block nodes in order");
        }
        for (size_t b = 0; b < program.blocks.size(); ++b) {
            // emplace keeps the first entry when a block comes twice. With blocks A, B, A the
            // failure names b2, while Name goes on calling that block b0.
            if (!index.emplace(program.blocks[b], b).second) {
                Fail("b{} has more than one block node", b);
            }
        }
    }

    // A closing node that does not match leaves the stack as it is, so one fault can cause more
    // messages. For Loop, If, Repeat the Repeat meets the If on top and fails, and the end then
    // reports 2 open nodes.
    void CheckNesting() {
        struct Open {
            NodeType type;
            const Block* merge;
        };
        std::vector<Open> open;
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& data = list[i].data;
            switch (list[i].type) {
            case NodeType::If:
                open.push_back({NodeType::If, data.if_node.merge});
                break;
            case NodeType::Loop:
                open.push_back({NodeType::Loop, data.loop.merge});
                break;
            case NodeType::EndIf:
                if (open.empty() || open.back().type != NodeType::If ||
                    open.back().merge != data.end_if.merge) {
                    Fail("node {}: EndIf does not close its If", i);
                } else {
                    open.pop_back();
                }
                break;
            case NodeType::Repeat:
                if (open.empty() || open.back().type != NodeType::Loop ||
                    open.back().merge != data.repeat.merge) {
                    Fail("node {}: Repeat does not close its Loop", i);
                } else {
                    open.pop_back();
                }
                break;
            case NodeType::Break: {
                // The search goes from the innermost node outwards and passes over Ifs, because a
                // Break may sit in an If inside its loop. It stops at the nearest Loop, so a Break
                // to an outer loop's merge fails.
                const auto loop = std::find_if(open.rbegin(), open.rend(), [](const Open& o) {
                    return o.type == NodeType::Loop;
                });
                if (loop == open.rend()) {
                    Fail("node {}: Break outside a loop", i);
                } else if (loop->merge != data.break_node.merge) {
                    Fail("node {}: Break does not leave to its loop's merge", i);
                }
                break;
            }
            default:
                break;
            }
        }
        if (!open.empty()) {
            Fail("{} If or Loop nodes are not closed", open.size());
        }
    }

    bool HasEdge(const Block* from, const Block* to) const {
        // Exactly one edge is asked for: a successor recorded twice fails like a missing one.
        return std::ranges::count(from->ImmSuccessors(), to) == 1;
    }

    void Edge(size_t i, const Block* from, const Block* to) {
        // Null is tested first, so callers can hand over what BlockAt or CondBlock returned
        // without a check of their own; a null end is reported as a missing edge.
        if (from == nullptr || to == nullptr || !HasEdge(from, to)) {
            Fail("node {}: no edge {} -> {}", i, from ? Name(from) : "null",
                 to ? Name(to) : "null");
        }
    }

    const Block* BlockAt(size_t i) const {
        return i < list.size() && list[i].type == NodeType::Block ? list[i].data.block : nullptr;
    }

    /// The block of a condition, which must be a ConditionRef of a listed block.
    const Block* CondBlock(size_t i, const U1& cond) {
        // The kind is tested before the instruction is asked for, since an immediate condition has
        // none.
        if (cond.Kind() != Type::Opaque || cond.InstValue()->GetOpcode() != Opcode::ConditionRef) {
            Fail("node {}: the condition is no ConditionRef", i);
            return nullptr;
        }
        const Block* block = cond.InstValue()->GetParent();
        if (!index.contains(block)) {
            Fail("node {}: the condition lies in an unlisted block", i);
        }
        const auto& insts = block->Instructions();
        // An instruction can name a parent without being in that block's list, so it is searched
        // for by address. The block is returned even after a failure here, and the caller's edge
        // checks still run.
        if (std::none_of(insts.begin(), insts.end(),
                         [&](const Inst& inst) { return &inst == cond.InstValue(); })) {
            Fail("node {}: the condition is not linked in its block", i);
        }
        return block;
    }

    void CheckNode(size_t i) {
        const AbstractSyntaxNode& node = list[i];
        const auto& data = node.data;
        switch (node.type) {
        case NodeType::Block:
            // A block without successors passes as the last node of the list too, as no node
            // follows it.
            if (data.block->ImmSuccessors().empty() && i + 1 < list.size() &&
                list[i + 1].type != NodeType::Return && list[i + 1].type != NodeType::Unreachable) {
                Fail("node {}: {} has no successor but the program goes on", i, Name(data.block));
            }
            break;
        case NodeType::If: {
            // A null body compares equal when no block node follows; the Edge calls below still
            // report it.
            if (BlockAt(i + 1) != data.if_node.body) {
                Fail("node {}: the If's body is not the next node's block", i);
            }
            const Block* head = CondBlock(i, data.if_node.cond);
            Edge(i, head, data.if_node.body);
            Edge(i, head, data.if_node.merge);
            break;
        }
        case NodeType::Loop:
            if (BlockAt(i + 1) != data.loop.body) {
                Fail("node {}: the Loop's body is not the next node's block", i);
            }
            // The header is the block node just before the Loop. A Loop at index 0 has none, and
            // the null shows up as a missing edge.
            Edge(i, i > 0 ? BlockAt(i - 1) : nullptr, data.loop.body);
            Edge(i, data.loop.continue_block, data.loop.merge);
            break;
        case NodeType::Repeat: {
            const Block* continue_block = i > 0 ? BlockAt(i - 1) : nullptr;
            // If both sides are null this comparison passes, but CondBlock has then already
            // recorded its own failure.
            if (CondBlock(i, data.repeat.cond) != continue_block) {
                Fail("node {}: the Repeat's condition is not in the continue block", i);
            }
            Edge(i, continue_block, data.repeat.loop_header);
            Edge(i, continue_block, data.repeat.merge);
            break;
        }
        case NodeType::Break: {
            const Block* block = CondBlock(i, data.break_node.cond);
            Edge(i, block, data.break_node.merge);
            Edge(i, block, data.break_node.skip);
            break;
        }
        default:
            break;
        }
    }

    // Both references point into the caller's program, which must outlive the checker;
    // SyntaxListHolds uses a temporary one within a single call.
    const Program& program;
    const AbstractSyntaxList& list;
    std::map<const Block*, size_t> index;
    FailureList failures;
};

} // namespace

::testing::AssertionResult SyntaxListHolds(const Program& program) {
    return Checker{program}.Run();
}

} // namespace QmTest
