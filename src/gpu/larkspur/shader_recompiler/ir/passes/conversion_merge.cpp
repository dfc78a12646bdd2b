/*
 * Walks a block once past its leading phis and redirects uses as it goes, so chains fold in the
 * same pass: once two ballots merge, the unpacks of both take the same argument and merge too.
 * Find and Add keep the first instructions seen in a list; its sixteenth entry copies the whole
 * list into the map, which alone answers lookups after that. A merged instruction is not erased
 * from the block here.
 */
#include "shader_recompiler/ir/passes/conversion_merge.h"

namespace Shader::Optimization {
namespace {

using IR::Inst;
using IR::Opcode;
using IR::Value;

bool IsMergeable(Opcode op) {
    return op == Opcode::BitCastU32F32 || op == Opcode::BitCastF32U32 ||
           op == Opcode::UnpackUint2x32 || op == Opcode::Ballot;
}

} // namespace

size_t ConversionMerger::KeyHash::operator()(const Key& key) const {
    return std::hash<Value>{}(key.arg) * 31 + static_cast<size_t>(key.op);
}

void ConversionMerger::Merge(IR::Block& block) {
    // An empty list also puts Find and Add back to comparing one by one.
    few.clear();
    if (!many.empty()) {
        many.clear();  // clears every bucket, so not for each short block
    }
    auto it = block.begin();
    while (it != block.end() && it->GetOpcode() == Opcode::Phi) {
        ++it;
    }
    for (; it != block.end(); ++it) {
        Inst& inst = *it;
        if (!IsMergeable(inst.GetOpcode())) {
            continue;
        }
        const Key key{inst.GetOpcode(), inst.Arg(0)};
        if (Inst* const first = Find(key)) {
            inst.ReplaceUsesWith(Value{first});
        } else {
            Add(key, &inst);
        }
    }
}

Inst* ConversionMerger::Find(const Key& key) const {
    if (few.size() < kFew) {
        for (const auto& [seen, inst] : few) {
            if (seen == key) {
                return inst;
            }
        }
        return nullptr;
    }
    const auto found = many.find(key);
    return found != many.end() ? found->second : nullptr;
}

void ConversionMerger::Add(const Key& key, Inst* inst) {
    if (few.size() < kFew) {
        few.emplace_back(key, inst);
        if (few.size() == kFew) {
            many.insert(few.begin(), few.end());
        }
    } else {
        many.emplace(key, inst);
    }
}

} // namespace Shader::Optimization
