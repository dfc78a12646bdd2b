#pragma once

// The static format tables: one per encoding, indexed by the encoding's raw
// opcode (for VOP3 the ten-bit raw opcode). All come from opcodes.inc.

#include <string_view>

#include "shader_recompiler/frontend/instruction.h"

namespace Shader::Gcn {

struct InstFormat {
    u32 inst_class{};
    InstCategory category{};
    u32 src_count{};
    u32 dst_count{};
    ScalarType src_type{};
    ScalarType dst_type{};
};

// The row of `index` in the table of `encoding`; an index past the table reads
// as an empty row. An encoding without a table is an internal error.
InstFormat InstructionFormat(InstEncoding encoding, u32 index);

// Rows in the table of `encoding` (0 for one without a table).
u32 InstructionFormatRows(InstEncoding encoding);

// The enumerator name of `opcode`, empty when the enumeration does not list it.
std::string_view OpcodeName(Opcode opcode);

std::string_view NameOf(InstCategory category);
std::string_view NameOf(InstEncoding encoding);

} // namespace Shader::Gcn
