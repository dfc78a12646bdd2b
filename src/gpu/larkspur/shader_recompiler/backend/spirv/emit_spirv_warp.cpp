// Lane-level operations of the guest's waves on the host's subgroups. A guest
// lane is a host subgroup invocation; a ballot travels as a u64, bit n for
// lane n. Every instruction runs at Subgroup scope.

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_report.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

Id SubgroupScope(EmitContext& ctx) {
    return ctx.ConstU32(static_cast<u32>(spv::Scope::Subgroup));
}

/// The four-word ballot of a u64 mask: its two halves, then two zero words.
Id BallotVector(EmitContext& ctx, Id mask) {
    const Id pair = ctx.OpBitcast(ctx.U32[2], mask);
    return ctx.OpCompositeConstruct(ctx.U32[4], {pair, ctx.u32_zero_value, ctx.u32_zero_value});
}

} // namespace

Id EmitLaneId(EmitContext& ctx) {
    return ctx.OpLoad(ctx.U32[1], ctx.subgroup_local_invocation_id);
}

Id EmitWarpId(EmitContext&) {
    FAIL_SHADER("Unreachable code!");
}

Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformQuadBroadcast(ctx.U32[1], SubgroupScope(ctx), value, index);
}

Id EmitReadFirstLane(EmitContext& ctx, Id value) {
    return ctx.OpGroupNonUniformBroadcastFirst(ctx.U32[1], SubgroupScope(ctx), value);
}

Id EmitReadLane(EmitContext& ctx, Id value, Id lane) {
    return ctx.OpGroupNonUniformBroadcast(ctx.U32[1], SubgroupScope(ctx), value, lane);
}

Id EmitShuffle(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformShuffle(ctx.U32[1], SubgroupScope(ctx), value, index);
}

Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask) {
    return ctx.OpGroupNonUniformShuffleXor(ctx.U32[1], SubgroupScope(ctx), value, mask);
}

Id EmitWriteLane(EmitContext& ctx, Id value, Id write_value, Id lane) {
    // v_writelane_b32: only the named lane takes the new value; every other
    // lane keeps its own.
    const Id lane_index = ctx.OpLoad(ctx.U32[1], ctx.subgroup_local_invocation_id);
    const Id is_lane = ctx.OpIEqual(ctx.U1[1], lane_index, lane);
    return ctx.OpSelect(ctx.U32[1], is_lane, write_value, value);
}

Id EmitBallot(EmitContext& ctx, Id bit) {
    const Id ballot = ctx.OpGroupNonUniformBallot(ctx.U32[4], SubgroupScope(ctx), bit);
    return ctx.OpBitcast(ctx.U64, ctx.OpVectorShuffle(ctx.U32[2], ballot, ballot, {0, 1}));
}

Id EmitBallotFindLsb(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformBallotFindLSB(ctx.U32[1], SubgroupScope(ctx),
                                              BallotVector(ctx, mask));
}

Id EmitInverseBallot(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformInverseBallot(ctx.U1[1], SubgroupScope(ctx),
                                              BallotVector(ctx, mask));
}

Id EmitGroupAny(EmitContext& ctx, Id bit) {
    return ctx.OpGroupNonUniformAny(ctx.U1[1], SubgroupScope(ctx), bit);
}

} // namespace Shader::Backend::SPIRV
