#pragma once

// The opcode table's signature check for IR built by tests: every argument of
// an instruction must be compatible with its opcode row (Opaque on either side
// fits anything), and a phi's operands must fit the phi's type. Any test that
// builds IR (emitter, translator, passes) can assert it over what it made.

#include <span>
#include <string>

#include <gtest/gtest.h>

namespace Shader::IR {
class Block;
class Inst;
} // namespace Shader::IR

namespace QmTest {

/// Empty when inst fits its row, else one line per argument that does not.
/// An empty operand is accepted only by the image operations, which take
/// one for every operand they do not use.
std::string SignatureMismatch(const Shader::IR::Inst& inst);

/// Success when every instruction of the blocks fits; the failure names each
/// one that does not, by block and position.
::testing::AssertionResult SignaturesMatch(const Shader::IR::Block& block);
::testing::AssertionResult SignaturesMatch(std::span<Shader::IR::Block* const> blocks);

} // namespace QmTest
