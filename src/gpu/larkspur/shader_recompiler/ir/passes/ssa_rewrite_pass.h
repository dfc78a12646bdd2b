#pragma once

namespace Shader::IR {
struct Program;
}

namespace Shader::Optimization {

/// Turns the reads and writes of registers, flags, goto variables and virtual
/// registers into SSA values, with phis where control flow joins; trivial
/// phis are removed. Reads become Void where they stand; writes stay for dead
/// code elimination. Works on the program's post order.
void SsaRewritePass(IR::Program& program);

/// Routes every value used in a block that its definition does not dominate
/// through a fresh virtual register; SsaRewritePass must follow.
void SsaRepairPass(IR::Program& program);

} // namespace Shader::Optimization
