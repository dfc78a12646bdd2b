#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

/// One recompiled shader: the structured syntax list, its blocks in program
/// order and in post order, the decoded instructions, and the Info it fills. Blocks and instructions
/// belong to the translation's pools.
struct Program {
    explicit Program(Info& info_) : info{info_} {}

    AbstractSyntaxList syntax_list;
    BlockList blocks;
    BlockList post_order_blocks;
    /// The decoded shader instructions.
    std::vector<Gcn::GcnInst> ins_list;
    /// Index of the next fresh virtual register.
    u32 next_virtual_reg = 0;
    Info& info;

    /// A fresh virtual register index.
    u32 NewVirtualReg() { return next_virtual_reg++; }
};

/// The opcodes that the program's instructions have had, when its blocks
/// record them (the blocks of Pools::NewBlock do), else null.
inline const OpcodeRecord* OpcodesOf(const Program& program) {
    return program.blocks.empty() ? nullptr : program.blocks.front()->Record();
}

/// False only when the program's opcodes are recorded and none of its
/// instructions ever had one of `ops` (or one that `wanted` accepts): a
/// pass that looks for those alone would walk the whole program to find
/// nothing.
inline bool MayHaveOpcode(const Program& program, std::initializer_list<Opcode> ops) {
    const OpcodeRecord* const record = OpcodesOf(program);
    return record == nullptr || record->ContainsAny(ops);
}
template <typename Predicate>
bool MayHaveOpcodeWhere(const Program& program, Predicate wanted) {
    const OpcodeRecord* const record = OpcodesOf(program);
    return record == nullptr || record->ContainsAnyWhere(wanted);
}

/// Writes the program's text dumps when shader dumps are switched on; the
/// suffix names the point in the pass sequence ("pre-res-discover." and the
/// like, empty for the final program).
void DumpProgram(const Program& program, const Info& info, std::string_view suffix);

} // namespace Shader::IR
