#pragma once

// IR as text for test expectations, one instruction a line:
//   %3 = IAdd32 %1, #5
//   SetScalarRegister s0, %3
// Instructions that produce a value are numbered in print order; Void
// instructions (reads the SSA pass rewrote, replaced phis) are left out.
// Immediates carry their type: #5 (U32), #5u64, #1.5f, #1.5d, #true; integers
// from 1024 up print in hexadecimal (#0x3f800000).

#include <span>
#include <string>

#include "shader_recompiler/ir/abstract_syntax_list.h"

namespace Shader::IR {
class Block;
class Inst;
class Value;
} // namespace Shader::IR

namespace QmTest {

/// The blocks in order, each as "b<i> (preds ..., succs ...)[, cond %n]:"
/// followed by its instructions indented by two spaces.
std::string IrText(std::span<Shader::IR::Block* const> blocks);

/// The syntax list, one node a line, naming blocks and conditions as
/// IrText(blocks) does: "Block b0", "If %3 body b1 merge b2", "EndIf b2",
/// "Loop body b2 continue b3 merge b4", "Repeat %5 header b1 merge b4",
/// "Break %6 merge b4 skip b3", "Return", "Unreachable".
std::string AslText(std::span<Shader::IR::Block* const> blocks,
                    const Shader::IR::AbstractSyntaxList& list);

/// The instructions of one block without a header, one a line.
std::string IrText(const Shader::IR::Block& block);

/// The block's instructions, then "-> " and the value (an instruction of the
/// block or an immediate) on a line of its own.
std::string IrText(const Shader::IR::Block& block, const Shader::IR::Value& result);

} // namespace QmTest
