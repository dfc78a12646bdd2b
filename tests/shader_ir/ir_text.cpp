/*
 * Turns IR blocks and syntax lists into text that tests compare as strings. A Printer first walks
 * its whole block span to number the instructions that yield a value, then prints from that table,
 * so an operand and its definition show the same number. The functions at the bottom each build a
 * fresh Printer, so numbering restarts at %0 on each call. AslText agrees with IrText on names
 * when both get the same span, because block names are positions in it.
 */
#include "shader_ir/ir_text.h"

#include <map>

#include <fmt/format.h>

#include "shader_recompiler/ir/basic_block.h"

namespace QmTest {
namespace {

using namespace Shader::IR;

// Instructions and blocks are recognised by address, and the span is a view. The caller's array
// and the IR must therefore outlive the Printer and stay unchanged between construction and the
// last print.
class Printer {
public:
    explicit Printer(std::span<Block* const> blocks_) : blocks{blocks_} {
        u32 next = 0;
        // Numbering finishes before anything is printed, so a loop phi can name an operand that is
        // defined in a later block.
        for (const Shader::IR::Block* block : blocks) {
            for (const Shader::IR::Inst& inst : *block) {
                // Two different exclusions: an instruction with the Void opcode is not printed at
                // all, while one whose result type is Void, such as SetScalarRegister, is printed
                // but takes no number.
                if (inst.GetOpcode() != Opcode::Void && inst.Type() != Type::Void) {
                    numbers.emplace(&inst, next++);
                }
            }
        }
    }

    std::string BlockText(const Shader::IR::Block& block) const {
        std::string text;
        for (const Shader::IR::Inst& inst : block) {
            if (inst.GetOpcode() == Opcode::Void) {
                continue;
            }
            text += InstText(inst);
            text += '\n';
        }
        return text;
    }

    std::string Result(const Value& value) const {
        return "-> " + Arg(value) + "\n";
    }

    std::string Header(size_t index, const Shader::IR::Block& block) const {
        std::string text = fmt::format("b{} (preds {}, succs {})", index,
                                       List(block.ImmPredecessors()), List(block.ImmSuccessors()));
        if (!block.cond.IsEmpty()) {
            text += fmt::format(", cond {}", Arg(block.cond));
        }
        return text + ":\n";
    }

    std::string InstText(const Shader::IR::Inst& inst) const {
        std::string text;
        // No entry means the instruction yields no value, so its line starts at the opcode.
        if (const auto it = numbers.find(&inst); it != numbers.end()) {
            text = fmt::format("%{} = ", it->second);
        }
        text += NameOf(inst.GetOpcode());
        // Phis pair each argument with its predecessor and carry their type, as in "%1 = Phi.U32
        // [b0: %0], [b2: %3]". The register tag goes in parentheses and is dropped when its name
        // is empty. This branch returns early, so a phi's flags are not printed.
        if (inst.GetOpcode() == Opcode::Phi) {
            text += fmt::format(".{}", NameOf(inst.Type()));
            const std::string tag = NameOf(inst.GetRegTag());
            if (!tag.empty()) {
                text += fmt::format("({})", tag);
            }
            for (size_t i = 0; i < inst.NumArgs(); ++i) {
                text += fmt::format("{} [{}: {}]", i == 0 ? "" : ",", BlockName(inst.PhiBlock(i)),
                                    Arg(inst.Arg(i)));
            }
            return text;
        }
        for (size_t i = 0; i < inst.NumArgs(); ++i) {
            text += fmt::format("{} {}", i == 0 ? "" : ",", Arg(inst.Arg(i)));
        }
        // Flags are read as raw 64 bits whatever their layout, and zero is left out to keep
        // ordinary lines short.
        const u64 flags = inst.Flags<u64>();
        if (flags != 0) {
            text += fmt::format(" (flags {:#x})", flags);
        }
        return text;
    }

    // Each case reads only the data member that belongs to its node type; a type outside the cases
    // falls through to "<?>".
    std::string NodeText(const AbstractSyntaxNode& node) const {
        using NodeType = AbstractSyntaxNode::Type;
        const auto& data = node.data;
        switch (node.type) {
        case NodeType::Block:
            return "Block " + BlockName(data.block);
        case NodeType::If:
            return fmt::format("If {} body {} merge {}", Arg(data.if_node.cond),
                               BlockName(data.if_node.body), BlockName(data.if_node.merge));
        case NodeType::EndIf:
            return "EndIf " + BlockName(data.end_if.merge);
        case NodeType::Loop:
            return fmt::format("Loop body {} continue {} merge {}", BlockName(data.loop.body),
                               BlockName(data.loop.continue_block), BlockName(data.loop.merge));
        case NodeType::Repeat:
            return fmt::format("Repeat {} header {} merge {}", Arg(data.repeat.cond),
                               BlockName(data.repeat.loop_header), BlockName(data.repeat.merge));
        case NodeType::Break:
            return fmt::format("Break {} merge {} skip {}", Arg(data.break_node.cond),
                               BlockName(data.break_node.merge), BlockName(data.break_node.skip));
        case NodeType::Return:
            return "Return";
        case NodeType::Unreachable:
            return "Unreachable";
        }
        return "<?>";
    }

private:
    // The name is the block's index in the span, found by linear search. A block outside the span
    // becomes "b?" instead of failing.
    std::string BlockName(const Shader::IR::Block* block) const {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i] == block) {
                return fmt::format("b{}", i);
            }
        }
        return "b?";
    }

    std::string List(std::span<Shader::IR::Block* const> list) const {
        if (list.empty()) {
            return "-";
        }
        std::string text;
        for (const Shader::IR::Block* block : list) {
            text += (text.empty() ? "" : " ") + BlockName(block);
        }
        return text;
    }

    template <typename T>
    static std::string Integer(T value, std::string_view suffix) {
        // 1023 prints as "#1023" and 1024 as "#0x400"; the suffix follows either form, as in
        // "#0x400u64".
        return value < 1024 ? fmt::format("#{}{}", value, suffix)
                            : fmt::format("#{:#x}{}", value, suffix);
    }

    std::string Arg(const Value& value) const {
        switch (value.Kind()) {
        case Type::Void:
            return "<empty>";
        case Type::Opaque: {
            // An operand defined outside the numbered blocks has no entry and prints as "%?".
            const auto it = numbers.find(value.InstValue());
            return it == numbers.end() ? "%?" : fmt::format("%{}", it->second);
        }
        case Type::ScalarReg:
            return fmt::format("s{}", static_cast<u32>(value.ScalarReg()));
        case Type::VectorReg:
            return fmt::format("v{}", static_cast<u32>(value.VectorReg()));
        case Type::VirtualReg:
            return fmt::format("r{}.{}", value.VirtualReg().index, NameOf(value.VirtualReg().type));
        case Type::Attribute:
            return NameOf(value.Attribute());
        case Type::Patch:
            return NameOf(value.Patch());
        case Type::U1:
            return value.U1() ? "#true" : "#false";
        case Type::U8:
            return Integer(value.U8(), "u8");
        case Type::U16:
            return Integer(value.U16(), "u16");
        case Type::U32:
            return Integer(value.U32(), "");
        case Type::U64:
            return Integer(value.U64(), "u64");
        case Type::F16:
            // Half floats print as their bit pattern in hexadecimal, unlike F32 and F64, which
            // print as decimal values.
            return fmt::format("#{:#x}h", value.F16());
        case Type::F32:
            return fmt::format("#{}f", value.F32());
        case Type::F64:
            return fmt::format("#{}d", value.F64());
        case Type::StringLiteral:
            return fmt::format("\"{}\"", value.StringLiteral());
        default:
            return "<?>";
        }
    }

    std::span<Shader::IR::Block* const> blocks;
    std::map<const Shader::IR::Inst*, u32> numbers;
};

} // namespace

std::string IrText(std::span<Shader::IR::Block* const> blocks) {
    const Printer printer{blocks};
    std::string text;
    for (size_t i = 0; i < blocks.size(); ++i) {
        text += printer.Header(i, *blocks[i]);
        std::string body = printer.BlockText(*blocks[i]);
        size_t start = 0;
        // The loop relies on BlockText ending each line with a newline. For "a\nb\n" it copies
        // characters 0 to 1, then 2 to 3, and stops at 4. A last line without its newline would
        // make find return npos, end + 1 wrap to 0, and the loop start over forever.
        while (start < body.size()) {
            const size_t end = body.find('\n', start);
            text += "  " + body.substr(start, end - start + 1);
            start = end + 1;
        }
    }
    return text;
}

std::string AslText(std::span<Shader::IR::Block* const> blocks, const AbstractSyntaxList& list) {
    const Printer printer{blocks};
    std::string text;
    for (const AbstractSyntaxNode& node : list) {
        text += printer.NodeText(node) + "\n";
    }
    return text;
}

std::string IrText(const Shader::IR::Block& block) {
    // The cast only matches the span's element type; the Printer reads the block and does not
    // modify it.
    Shader::IR::Block* const list[] = {const_cast<Shader::IR::Block*>(&block)};
    return Printer{list}.BlockText(block);
}

} // namespace QmTest

namespace QmTest {

std::string IrText(const Shader::IR::Block& block, const Shader::IR::Value& result) {
    Shader::IR::Block* const list[] = {const_cast<Shader::IR::Block*>(&block)};
    // One Printer serves both parts, so the "-> %n" line uses the numbers of the instructions
    // above it.
    const Printer printer{list};
    return printer.BlockText(block) + printer.Result(result);
}

} // namespace QmTest
