/*
 * Formats blocks, instructions and syntax-list nodes as text lines. DumpBlock walks a block once
 * and hands out instruction numbers as it goes, sharing the map and the counter with the caller,
 * so several blocks can be dumped in turn with one numbering. DumpASLNode only looks numbers up,
 * so it has to run after the blocks that define its conditions were dumped. Gaps in a block's
 * contents are printed as text, while missing predecessor, node block or condition numbers trip an
 * assertion.
 */
#include "shader_recompiler/ir/dump.h"

#include <cstdint>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/names.h"

namespace Shader::IR {
namespace {

// try_emplace stores the counter's value only for an instruction not yet in the map, and only then
// does the counter advance. With the counter at 4, a new instruction becomes 4 and the next new
// one 5; asking again for the first still gives 4.
u64 InstNumber(const Inst* inst, InstNumbers& inst_numbers, u64& counter) {
    const auto [it, inserted] = inst_numbers.try_emplace(inst, counter);
    if (inserted) {
        ++counter;
    }
    return it->second;
}

// The switch is on Kind, which is Opaque for an instruction result, so results print as numbers
// and the rest as constants. An argument may be met before its own line, as with a phi fed from a
// later block: it takes its number here and its result line prints the same one.
std::string ArgText(const Value& arg, InstNumbers& inst_numbers, u64& counter) {
    switch (arg.Kind()) {
    case Type::Opaque:
        return fmt::format("%{}", InstNumber(arg.InstValue(), inst_numbers, counter));
    case Type::Void:
        return "<null>";
    case Type::ScalarReg:
        return fmt::format("{}", arg.ScalarReg());
    case Type::VectorReg:
        return fmt::format("{}", arg.VectorReg());
    case Type::VirtualReg:
        return fmt::format("{}", arg.VirtualReg());
    case Type::Attribute:
        return fmt::format("{}", arg.Attribute());
    case Type::Patch:
        return fmt::format("{}", arg.Patch());
    case Type::U1:
        return fmt::format("#{}", arg.U1() ? "true" : "false");
    case Type::U8:
        return fmt::format("#{}", arg.U8());
    case Type::U16:
        return fmt::format("#{}", arg.U16());
    case Type::U32:
        return fmt::format("#{}", arg.U32());
    case Type::U64:
        return fmt::format("#{}", arg.U64());
    case Type::F32:
        // The shortest text that reads back to the same float.
        return fmt::format("#{}", arg.F32());
    // Kinds without a case above, such as F64, end here, so the dump goes on instead of stopping.
    default:
        return "<unknown immediate type>";
    }
}

// Used for the incoming blocks of phis. Unlike a predecessor in the header line, a block without a
// number is tolerated and shown by its address. Block 1 prints as {Block $1}; the doubled braces
// in the format string are literal ones.
std::string BlockText(const Block* block, const BlockNumbers& block_numbers) {
    const auto it = block_numbers.find(block);
    if (it == block_numbers.end()) {
        return fmt::format("$<unknown block {:016x}>", reinterpret_cast<uintptr_t>(block));
    }
    return fmt::format("{{Block ${}}}", it->second);
}

} // namespace

std::string DumpBlock(const Block& block, const BlockNumbers& block_numbers,
                      InstNumbers& inst_numbers, u64& counter) {
    std::string text = "Block";
    if (const auto it = block_numbers.find(&block); it != block_numbers.end()) {
        text += fmt::format(" ${}", it->second);
    }
    text += " predecessors [";
    bool first_predecessor = true;
    for (const Block* predecessor : block.ImmPredecessors()) {
        const auto it = block_numbers.find(predecessor);
        ASSERT_MSG(it != block_numbers.end(), "A predecessor of a dumped block has no number");
        text += fmt::format("{}${}", first_predecessor ? "" : ", ", it->second);
        first_predecessor = false;
    }
    text += "]\n";

    for (const Inst& inst : block) {
        const Opcode op = inst.GetOpcode();
        text += fmt::format("[{:016x}] ", reinterpret_cast<uintptr_t>(&inst));
        const bool has_result = TypeOf(op) != Type::Void;
        if (has_result) {
            // The result is numbered before the arguments below, so a line's own number is lower
            // than those of arguments first met on it.
            text += fmt::format("%{:<5} = {}", InstNumber(&inst, inst_numbers, counter), op);
        } else {
            // Nine spaces match the width of a percent sign, a number padded to five places and "
            // = ", so opcodes line up up to number 99999.
            text += fmt::format("         {}", op);
        }
        if (op == Opcode::ReadConst || op == Opcode::ImageSampleRaw) {
            text += fmt::format(" (flags={:#x}) ", inst.Flags<u32>());
        } else if (op == Opcode::ReadConstBuffer) {
            // Bit 24 is the sharp_source flag and bits 48 to 63 hold the offset. Flags of
            // 0x0005000001000000 print as sharp_source=true, flatbuf_off_dw=0x5.
            const u64 flags = inst.Flags<u64>();
            text += fmt::format(" (sharp_source={}, flatbuf_off_dw={:#x}) ",
                                ((flags >> 24) & 1) != 0 ? "true" : "false", flags >> 48);
        }
        const size_t num_args = inst.NumArgs();
        for (size_t i = 0; i < num_args; ++i) {
            text += i == 0 ? " " : ", ";
            const Value arg = inst.Arg(i);
            const std::string arg_text = ArgText(arg, inst_numbers, counter);
            // A phi prints pairs of value and incoming block, such as [ %3, {Block $1} ], and
            // skips the type comparison below.
            if (op == Opcode::Phi) {
                text += fmt::format("[ {}, {} ]", arg_text,
                                    BlockText(inst.PhiBlock(i), block_numbers));
                continue;
            }
            text += arg_text;
            const Type arg_type = arg.Type();
            const Type expected = ArgTypeOf(op, i);
            // A mismatch is written into the line rather than asserted, so a badly typed program
            // can still be dumped whole.
            if (!AreTypesCompatible(arg_type, expected)) {
                text += fmt::format("<type error: {} != {}>", arg_type, expected);
            }
        }
        if (has_result) {
            text += fmt::format(" (uses: {})", inst.UseCount());
            if (inst.GetRegTag().type != RegType::Invalid) {
                text += fmt::format(" (tag: {})", inst.GetRegTag());
            }
            if (op == Opcode::Phi) {
                text += fmt::format(" (scc{})", inst.SccIndex());
            }
        }
        text += '\n';
    }
    return text;
}

std::string DumpBlock(const Block& block) {
    // With no block numbers, a predecessor would trip the assertion above, while the blocks of a
    // phi print by address.
    const BlockNumbers block_numbers;
    InstNumbers inst_numbers;
    u64 counter = 0;
    return DumpBlock(block, block_numbers, inst_numbers, counter);
}

std::string DumpASLNode(const AbstractSyntaxNode& node, const BlockNumbers& block_numbers,
                        const InstNumbers& inst_numbers) {
    const auto block = [&](const Block* b) {
        const auto it = block_numbers.find(b);
        ASSERT_MSG(it != block_numbers.end(), "A syntax node names a block without a number");
        return it->second;
    };
    // The condition must be an instruction result: an immediate has no number to print.
    // IREmitter::ConditionRef yields such a result even for an immediate.
    const auto cond = [&](const U1& value) {
        ASSERT_MSG(value.Kind() == Type::Opaque, "A syntax node's condition is no instruction");
        const auto it = inst_numbers.find(value.InstValue());
        ASSERT_MSG(it != inst_numbers.end(),
                   "A syntax node names a condition without a number");
        return it->second;
    };
    using NodeType = AbstractSyntaxNode::Type;
    const auto& data = node.data;
    switch (node.type) {
    case NodeType::Block:
        return fmt::format("Block: ${}", block(data.block));
    case NodeType::If:
        return fmt::format("If: cond = %{}, body = ${}, merge = ${}", cond(data.if_node.cond),
                           block(data.if_node.body), block(data.if_node.merge));
    case NodeType::EndIf:
        return fmt::format("EndIf: merge = ${}", block(data.end_if.merge));
    case NodeType::Loop:
        return fmt::format("Loop: body = ${}, continue = ${}, merge = ${}", block(data.loop.body),
                           block(data.loop.continue_block), block(data.loop.merge));
    case NodeType::Repeat:
        return fmt::format("Repeat: cond = %{}, header = ${}, merge = ${}",
                           cond(data.repeat.cond), block(data.repeat.loop_header),
                           block(data.repeat.merge));
    case NodeType::Break:
        return fmt::format("Break: cond = %{}, merge = ${}, skip = ${}",
                           cond(data.break_node.cond), block(data.break_node.merge),
                           block(data.break_node.skip));
    case NodeType::Return:
        return "Return";
    case NodeType::Unreachable:
        return "Unreachable";
    }
    // Reached only when the type holds none of the enumerators handled above.
    UNREACHABLE_MSG("Syntax node type {}", static_cast<u32>(node.type));
}

} // namespace Shader::IR
