#pragma once

// The structurizer: turns the control-flow graph, whose blocks are already
// translated, into the structured syntax list that the back end walks
// (blocks, if / end-if, loop / repeat, break, return, unreachable), and links
// the IR blocks with exactly the edges that structure implies. Every branch
// of the graph becomes a goto on a boolean goto variable per label; the gotos
// are then removed by moving them outward, inward and up (Erosa and Hendren)
// until each sits beside its label and becomes an if or a loop.

#include "shader_recompiler/ir/abstract_syntax_list.h"

namespace Shader {
struct Info;
struct Pools;
} // namespace Shader

namespace Shader::Gcn {

class CFG;

/// The syntax list of the graph. The blocks the structure adds (loop headers
/// and continue blocks, merge blocks, return blocks) come from the pools;
/// merge blocks that stand for no graph block get a placeholder graph block
/// from the graph's own pool, so they live as long as the graph. The IR
/// blocks' edges must be empty: the edges added here are the only ones.
IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, Info& info);

} // namespace Shader::Gcn
