/*
 * Gives equal numbers to values that are known to be equal. GetValueNumber answers from its cache
 * or hands an instruction to ComputeInstValueNumber, which for hashed opcodes builds a key with
 * MakeInstVector; that in turn numbers the arguments through GetValueNumber. All numbers come from
 * one counter.
 */
#include "shader_recompiler/ir/srt_gvn_table.h"

#include "common/assert.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace Shader::Optimization {

using IR::Opcode;

size_t SrtGvnTable::VectorHash::operator()(const InstVector& words) const noexcept {
    // FNV-1a over the words.
    u64 hash = 0xcbf29ce484222325ull;
    // The map also compares whole vectors, so a hash collision costs time but never merges two
    // expressions.
    for (const u32 word : words) {
        hash = (hash ^ word) * 0x100000001b3ull;
    }
    return static_cast<size_t>(hash);
}

u32 SrtGvnTable::GetValueNumber(const IR::Value& value) {
    if (const auto it = value_to_number.find(value); it != value_to_number.end()) {
        return it->second;
    }
    // Immediates and empty values pass this by and are numbered by equality: two U32 immediates of
    // 16 share one number.
    if (!value.IsImmediate() && value.InstValue() != nullptr) {
        return ComputeInstValueNumber(value.InstValue());
    }
    const u32 number = next_number++;
    value_to_number.emplace(value, number);
    return number;
}

u32 SrtGvnTable::ComputeInstValueNumber(IR::Inst* inst) {
    const IR::Value key{inst};
    ASSERT_MSG(!value_to_number.contains(key), "An instruction is numbered twice");
    if (IsArgHashInst(inst)) {
        InstVector words = MakeInstVector(inst);
        if (const auto it = expression_to_number.find(words); it != expression_to_number.end()) {
            value_to_number.emplace(key, it->second);
            return it->second;
        }
        const u32 number = next_number++;
        value_to_number.emplace(key, number);
        expression_to_number.emplace(words, number);
        return number;
    }
    // Any other opcode, phis included, gets a number of its own without a look at its arguments,
    // which also ends the recursion at a phi in a loop.
    const u32 number = next_number++;
    value_to_number.emplace(key, number);
    return number;
}

bool SrtGvnTable::IsOffsetOperation(Opcode op) {
    switch (op) {
    case Opcode::IAdd32:
    case Opcode::ISub32:
    case Opcode::IMul32:
    case Opcode::ShiftLeftLogical32:
    case Opcode::ShiftRightLogical32:
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseXor32:
    case Opcode::BitFieldUExtract:
    case Opcode::BitwiseNot32:
    case Opcode::UMin32:
    case Opcode::UMax32:
        return true;
    default:
        return false;
    }
}

bool SrtGvnTable::IsArgHashInst(const IR::Inst* inst) {
    const Opcode op = inst->GetOpcode();
    const bool hashed = IsOffsetOperation(op) || op == Opcode::ReadConst ||
                        op == Opcode::ReadConstBuffer || op == Opcode::GetUserData ||
                        op == Opcode::CompositeConstructU32x2;
    if (hashed) {
        // Instructions with one number are treated as the same value, which holds only when
        // running them has no other effect.
        ASSERT_MSG(!inst->MayHaveSideEffects(), "An argument-hashed instruction has side effects");
    }
    return hashed;
}

SrtGvnTable::InstVector SrtGvnTable::MakeInstVector(IR::Inst* inst) {
    InstVector words;
    words.push_back(static_cast<u32>(inst->GetOpcode()));
    // Only the low 32 flag bits enter the key, so buffer reads that differ just in flatbuf_off_dw
    // still match. Arguments keep their order: a + b and b + a get different numbers.
    words.push_back(static_cast<u32>(inst->Flags<u64>()));
    for (size_t i = 0; i < inst->NumArgs(); ++i) {
        words.push_back(GetValueNumber(inst->Arg(i)));
    }
    return words;
}

} // namespace Shader::Optimization
