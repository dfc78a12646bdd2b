#pragma once

// Merging the repeated conversions of a block: a bit cast, an unpack or a
// ballot of the same argument as one before it in its block gives its uses
// to that one.

#include <unordered_map>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {

/// Gives each mergeable instruction of a block the uses of the first one
/// before it with the same opcode and argument (all of them take one
/// argument). The first few of a block are compared one by one; from then
/// on they are looked up by hash, so a long block costs no more per
/// instruction than a short one. One merger serves any number of blocks.
class ConversionMerger {
public:
    void Merge(IR::Block& block);

private:
    /// A one-argument instruction of a block by its opcode and argument.
    struct Key {
        IR::Opcode op;
        IR::Value arg;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    static constexpr size_t kFew = 16;

    IR::Inst* Find(const Key& key) const;
    void Add(const Key& key, IR::Inst* inst);

    boost::container::small_vector<std::pair<Key, IR::Inst*>, kFew> few;
    std::unordered_map<Key, IR::Inst*, KeyHash> many;
};

} // namespace Shader::Optimization
