#pragma once

// Value numbering of resource-table pointers, offsets and reads: two
// expressions of the argument-hashed opcodes with equal opcodes, flags and
// argument numbers get one number, so repeated reads of one table entry share
// a flat-buffer dword.

#include <unordered_map>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Optimization {

class SrtGvnTable {
public:
    using InstVector = boost::container::small_vector<u32, 8>;

    u32 GetValueNumber(const IR::Value& value);
    u32 ComputeInstValueNumber(IR::Inst* inst);
    static bool IsArgHashInst(const IR::Inst* inst);
    /// The integer operations that combine offsets into a resource table.
    static bool IsOffsetOperation(IR::Opcode op);
    InstVector MakeInstVector(IR::Inst* inst);

private:
    struct VectorHash {
        size_t operator()(const InstVector& words) const noexcept;
    };

    std::unordered_map<IR::Value, u32> value_to_number;
    u32 next_number = 0;
    std::unordered_map<InstVector, u32, VectorHash> expression_to_number;
};

} // namespace Shader::Optimization
