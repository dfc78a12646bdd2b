#pragma once

// The working state of user-data flattening, shared by the pass and the
// walker generator.

#include <unordered_map>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/srt_gvn_table.h"
#include "shader_recompiler/ir/value.h"

namespace Shader {
struct Info;
}

namespace Shader::Optimization {

struct PassInfo {
    /// Strict order of offsets within one pointer: immediates by value first,
    /// then instructions by their place in the block, blocks by address.
    struct PointerListCompare {
        bool operator()(const IR::Value& lhs, const IR::Value& rhs) const;
    };

    /// (offset, read) pairs of one pointer, sorted by offset.
    using ReadList = boost::container::small_vector<std::pair<IR::Value, IR::Inst*>, 4>;

    SrtGvnTable numbering;
    std::unordered_map<IR::Inst*, ReadList> reads_by_pointer;
    /// User-data register of a root pointer's low half, ascending.
    boost::container::small_vector<std::pair<IR::ScalarReg, IR::Inst*>, 1> root_pointers;
    std::unordered_map<u32, IR::Inst*> representative;
    u16 next_flat_dword = 16;

    /// Enters the read under its pointer, replacing one with an equal offset.
    void AddRead(IR::Inst* base, const IR::Value& offset, IR::Inst* read);
    void AddRoot(IR::ScalarReg reg, IR::Inst* base);
    /// The representative of the value's number, entering inst when new.
    IR::Inst* Representative(IR::Inst* inst);
};

/// The flat-buffer dword of a ReadConst or ReadConstBuffer; 0 when not flattened.
u16 GetFlatbufOffset(const IR::Inst* inst);
void SetFlatbufOffset(IR::Inst* inst, u16 offset);

/// Generates the walker of the grouped reads into the code area and records
/// it in the Info's srt_info; gives every copied read its flat dword. Throws
/// UntranslatableShader when the code area is full.
void GenerateSrtProgram(Info& info, PassInfo& pass_info);

} // namespace Shader::Optimization
