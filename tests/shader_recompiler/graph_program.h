#pragma once

// GCN code cut into its control-flow graph, with one IR block per graph block
// that holds what a test puts there and, last, the block's branch condition
// as the translator leaves it (a ConditionRef). The structurizer and the late
// passes then run on it as they do inside a translation.

#include <functional>
#include <optional>
#include <vector>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace QmTest {

class GraphProgram {
public:
    /// fill(i, ir) puts block i's contents (graph blocks in address order).
    using Fill = std::function<void(size_t, Shader::IR::IREmitter&)>;

    explicit GraphProgram(const std::vector<u32>& words, const Fill& fill = {});

    /// The structurizer alone: edges cleared, the syntax list, the block list
    /// from it. Checks the syntax list and the structure.
    void Structure();
    /// What a translation does after its translator: the SSA rewrite, then
    /// phi lowering, structuring and the late passes.
    void RunLateHalf();

    /// The syntax list and the blocks as text.
    std::string Text() const;

    std::vector<Shader::Gcn::GcnInst> insts;
    Common::ObjectPool<Shader::Gcn::Block> cfg_pool{64};
    std::optional<Shader::Gcn::CFG> cfg;
    Shader::Info info;
    Shader::Pools pools;
    Shader::RuntimeInfo runtime{Shader::SwStage::Compute, Shader::HwStage::Cs};
    Shader::Profile profile;
    Shader::IR::Program program{info};
    /// The IR block of each graph block, in address order.
    std::vector<Shader::IR::Block*> graph_blocks;
};

} // namespace QmTest
