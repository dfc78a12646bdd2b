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

namespace Shader::IR {
class Block;
class Inst;
class Value;
} // namespace Shader::IR

namespace QmTest {

/// The blocks in order, each as "b<i> (preds ..., succs ...)[, cond %n]:"
/// followed by its instructions indented by two spaces.
std::string IrText(std::span<Shader::IR::Block* const> blocks);

/// The instructions of one block without a header, one a line.
std::string IrText(const Shader::IR::Block& block);

/// The block's instructions, then "-> " and the value (an instruction of the
/// block or an immediate) on a line of its own.
std::string IrText(const Shader::IR::Block& block, const Shader::IR::Value& result);

} // namespace QmTest
