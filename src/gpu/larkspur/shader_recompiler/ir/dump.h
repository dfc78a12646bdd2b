#pragma once

// Text dumps of IR blocks and syntax-list nodes, as the shader dumps write
// them. Blocks print as "$n" and instructions as "%n": one program dump
// numbers its blocks first, then every instruction in the order the dump
// first meets it (as a result or as an argument), so numbers stay stable
// across all blocks of one dump.

#include <map>
#include <string>

#include "common/types.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"

namespace Shader::IR {

class Block;
class Inst;

using BlockNumbers = std::map<const Block*, u64>;
using InstNumbers = std::map<const Inst*, u64>;

/// One block: its header with its predecessors, then one line per
/// instruction. Instructions met for the first time take the counter's value.
/// Every predecessor must have a number.
std::string DumpBlock(const Block& block, const BlockNumbers& block_numbers,
                      InstNumbers& inst_numbers, u64& counter);
/// The same with empty numbering (a block without predecessors only).
std::string DumpBlock(const Block& block);

/// One line for a syntax-list node, without a line break. Reads the
/// numbering only: every block and condition the node names must be numbered.
std::string DumpASLNode(const AbstractSyntaxNode& node, const BlockNumbers& block_numbers,
                        const InstNumbers& inst_numbers);

} // namespace Shader::IR
