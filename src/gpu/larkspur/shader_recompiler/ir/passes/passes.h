#pragma once

// Every IR pass of the recompiler. Passes rewrite a program in place: a
// replaced instruction hands its uses to the new value and becomes Void
// where it stands, new instructions go directly before the one they replace.

#include <vector>

#include "shader_recompiler/ir/passes/ssa_rewrite_pass.h"

namespace Shader {
struct Info;
struct Profile;
} // namespace Shader

namespace Shader::IR {
class Block;
class Inst;
struct Program;
} // namespace Shader::IR

namespace Shader::Optimization {

/// Folds constant operands, cancels inverse conversion and packing pairs and
/// looks through composites; one walk over the blocks from the last to the
/// first (reverse post order when given the post order).
void ConstantPropagationPass(std::vector<IR::Block*>& blocks);
/// Folds one instruction.
void ConstantPropagation(IR::Block& block, IR::Inst& inst);

/// Replaces the masked bit count, extracts from the packed fragment
/// ancillary input and float class tests with plain IR. Guest code that asks
/// for what cannot be lowered fails the shader (Gcn::UntranslatableShader).
void LowerHardwareIntrinsics(IR::Program& program);

/// Takes the program out of SSA form before structuring: every phi becomes a
/// read of its register, or of a fresh virtual register its predecessors write.
void LowerPhisToRegsPass(IR::Program& program);

/// Removes every instruction that no side effect depends on, cycles of phis
/// included; removed instructions are unlinked from their blocks.
void DeadCodeEliminationPass(IR::Program& program);

/// Scales interpolated parameters by 1 + 2^-16 before they are truncated to
/// integers; prints a line for the first 32 shaders of the process it changes.
void InterpolatedIntegerPass(IR::Program& program);

/// Replaces formatted buffer loads and stores by raw accesses of the
/// element's width, with unpacking or packing, number conversion and swizzle;
/// runs after resource patching has made the handles binding indices.
void LowerBufferFormatToRaw(IR::Program& program);

/// Records in the program's Info what the final IR uses.
void CollectShaderInfoPass(IR::Program& program, const Profile& profile);
/// Records one instruction.
void Visit(Info& info, const IR::Inst& inst);

} // namespace Shader::Optimization
