/*
 * Turns type mismatches between IR instructions and their opcode rows into text, and that text
 * into a GoogleTest result. The text for one instruction comes first; a block walk then prefixes
 * it with block index and position. An empty report is the only sign of success, so each step adds
 * text only for a mismatch.
 */
#include "shader_ir/signature_check.h"

#include <fmt/format.h>

#include "shader_recompiler/ir/basic_block.h"

namespace QmTest {

using namespace Shader::IR;

namespace {

// Compares enumerator values, so the image opcodes must stay contiguous in Opcode; one placed
// between these two bounds gains the exemption.
bool AcceptsEmptyOperands(Opcode op) {
    const auto n = static_cast<u32>(op);
    return n >= static_cast<u32>(Opcode::ImageHandle) &&
           n <= static_cast<u32>(Opcode::ImageAtomicCmpSwap32);
}

std::string Describe(const Value& value) {
    // Only a value that refers to an instruction has an opcode to name; immediates stop at their
    // type.
    if (value.Kind() == Type::Opaque) {
        return fmt::format("{} ({} result)", NameOf(value.Type()),
                           NameOf(value.InstValue()->GetOpcode()));
    }
    return NameOf(value.Type());
}

} // namespace

std::string SignatureMismatch(const Inst& inst) {
    const Opcode op = inst.GetOpcode();
    std::string problems;
    // A phi's operand count and wanted type come from the instruction itself, not from the table.
    if (op == Opcode::Phi) {
        for (size_t i = 0; i < inst.NumArgs(); ++i) {
            const Value arg = inst.Arg(i);
            if (!AreTypesCompatible(inst.Type(), arg.Type())) {
                problems += fmt::format("Phi of {}: operand {} is {}\n", NameOf(inst.Type()), i,
                                        Describe(arg));
            }
        }
        return problems;
    }
    for (size_t i = 0; i < NumArgsOf(op); ++i) {
        const Value arg = inst.Arg(i);
        const Type wanted = ArgTypeOf(op, i);
        // Must precede the type test, where an empty value counts as Void.
        if (arg.IsEmpty() && AcceptsEmptyOperands(op)) {
            continue;
        }
        if (!AreTypesCompatible(wanted, arg.Type())) {
            problems += fmt::format("{}: argument {} is {}, the row wants {}\n", NameOf(op), i,
                                    Describe(arg), NameOf(wanted));
        }
    }
    return problems;
}

namespace {

void CheckBlock(const Block& block, size_t index, std::string& report) {
    size_t position = 0;
    for (const Inst& inst : block) {
        const std::string problem = SignatureMismatch(inst);
        if (!problem.empty()) {
            report += fmt::format("block {} instruction {}: {}", index, position, problem);
        }
        // Fitting instructions count too, so the position is the index within the block.
        ++position;
    }
}

::testing::AssertionResult Verdict(const std::string& report) {
    if (report.empty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << report;
}

} // namespace

::testing::AssertionResult SignaturesMatch(const Block& block) {
    std::string report;
    CheckBlock(block, 0, report);
    return Verdict(report);
}

::testing::AssertionResult SignaturesMatch(std::span<Block* const> blocks) {
    std::string report;
    for (size_t b = 0; b < blocks.size(); ++b) {
        CheckBlock(*blocks[b], b, report);
    }
    return Verdict(report);
}

} // namespace QmTest
