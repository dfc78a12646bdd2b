#pragma once

// The one entry of the shader recompiler: GCN machine code in, an IR program
// out, with the shader's Info filled on the way. The pipeline cache calls it
// once for every shader stage it compiles.

#include <functional>
#include <span>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/program.h"

namespace Shader {

struct Info;
struct Pools;
struct Profile;
struct RuntimeInfo;

namespace Gcn {
class CFG;
}

/// Decodes code, builds its control-flow graph, translates every block and
/// runs the pass sequence. The Info must arrive with its stage, logical stage,
/// hash and user data set and everything else empty; the program's blocks and
/// instructions live in pools until the next translation on them. Throws
/// Gcn::UndecodableShader for code that does not decode and its subclass
/// Gcn::UntranslatableShader for code that cannot be translated; both fail
/// this shader only.
IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile);

/// A step that a caller runs on the structured program just before the
/// second SSA rewrite, while registers are still read and written by name
/// (GetVectorReg, SetScalarReg, ...) and every return block ends in its
/// Epilogue. What it adds goes through the remaining late passes and the
/// shader info collection like translated code.
using StructuredStep = std::function<void(IR::Program&)>;

/// TranslateProgram with a step before the second SSA rewrite; an empty step
/// is the plain translation.
IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile,
                             const StructuredStep& before_ssa_rewrite);

/// One IR block per graph block, in address order, each translated, the
/// prologue at the head of the first (or, when the first is a branch target,
/// in a block of no graph block in front of it), the edges (taken target
/// first) and the post order.
void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          RuntimeInfo& runtime_info, const Profile& profile);

/// The blocks of the structured syntax list's block nodes, in list order.
IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list);

/// The passes between translation and phi lowering, in their fixed order.
enum class EarlyPass : u8 {
    InjectClipDistanceAttributes,
    LowerFp64ToFp32,
    SsaRewrite,
    ConstantPropagation,
    TessellationPreprocess,
    HullShaderTransform,
    DomainShaderTransform,
    RingAccessElimination,
    ReadLaneElimination,
    DumpPreResourceDiscovery,
    ResourceDiscovery,
    FlattenExtendedUserdata,
    DumpPreResourcePatching,
    ResourcePatching,
    LowerBufferFormatToRaw,
    SharedMemorySimplify,
    SharedMemoryToStorage,
    LowerUserClipPlanes,
    PhiSimplification,
    InverseBallotElimination,
    LowerHardwareIntrinsics,
    DumpPreLowerPhis,
};
inline constexpr size_t kNumEarlyPasses = 22;

using EarlyPassPlan = boost::container::static_vector<EarlyPass, kNumEarlyPasses>;

/// The early passes a shader runs: the float64 lowering only on devices
/// without 64-bit floats, the tessellation transforms only in their stages.
EarlyPassPlan PlanEarlyPasses(const Info& info, const Profile& profile);

/// The passes after structuring, in their fixed order.
enum class LatePass : u8 {
    SsaRepair,
    SsaRewrite,
    SharedMemoryBarrier,
    DeadCodeElimination,
    LowerWave64Ballot,
    ConstantPropagation,
    InterpolatedInteger,
    CollectShaderInfo,
};
inline constexpr size_t kNumLatePasses = 9;

using LatePassPlan = boost::container::static_vector<LatePass, kNumLatePasses>;

/// The late passes a shader runs (dead code elimination twice): the
/// interpolated-integer fix only for fragment shaders whose profile asks for it.
LatePassPlan PlanLatePasses(const Info& info, const Profile& profile);

/// The second half of a translation, on a program whose early passes have
/// run: resets the blocks' edges and SSA state, lowers the phis, structures
/// the graph into the syntax list, rebuilds the block list and post order
/// from it and runs the late passes, the step (when not empty) just before
/// the second SSA rewrite.
void StructureProgram(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                      RuntimeInfo& runtime_info, const Profile& profile,
                      const StructuredStep& before_ssa_rewrite = {});

} // namespace Shader
