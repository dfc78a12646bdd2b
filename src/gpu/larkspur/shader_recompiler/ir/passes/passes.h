#pragma once

// Every IR pass of the recompiler. Passes rewrite a program in place: a
// replaced instruction hands its uses to the new value and becomes Void
// where it stands, new instructions go directly before the one they replace.

#include <unordered_map>
#include <vector>

#include "shader_recompiler/ir/passes/ssa_rewrite_pass.h"
#include "shader_recompiler/ir/type.h"
#include "shader_recompiler/ir/value.h"

namespace Shader {
struct Info;
struct Profile;
struct RuntimeInfo;
} // namespace Shader

namespace Shader::IR {
class Block;
class Inst;
class IREmitter;
struct Program;
} // namespace Shader::IR

namespace Shader {

/// Fragment stages that emulate clip distances: discards the fragment when
/// any of the four distances in the input after the program's own is
/// negative, and counts that input in the runtime info. A program whose
/// inputs leave no slot fails the shader.
void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info);

} // namespace Shader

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

/// Turns resource-table reads through user-data pointers into flat-buffer
/// reads and generates the walker that fills the flat buffer.
void FlattenExtendedUserdataPass(IR::Program& program);
/// Replaces formatted buffer loads and stores by raw accesses of the
/// element's width, with unpacking or packing, number conversion and swizzle;
/// runs after resource patching has made the handles binding indices.
void LowerBufferFormatToRaw(IR::Program& program);

/// Records in the program's Info what the final IR uses.
void CollectShaderInfoPass(IR::Program& program, const Profile& profile);
/// Records one instruction.
void Visit(Info& info, const IR::Inst& inst);

/// Replaces reads of a constant lane by the value a lane write put there,
/// through chains of lane writes and the phis that join them.
void ReadLaneEliminationPass(IR::Program& program);
/// The value the lane holds in the vector inst produces; map holds the phis
/// made so far for this read (existing phi to new phi).
IR::Value GetRealValue(std::unordered_map<IR::Inst*, IR::Value>& map, IR::Inst* inst, u32 lane);

/// The union of the access widths of the program's shared-memory operations.
IR::Type CalculateSharedMemoryTypes(const IR::Program& program);
/// U64 when the program has a 64-bit shared atomic, else Void.
IR::Type CalculateSpecialSharedAtomicTypes(const IR::Program& program);
/// Compute shaders on devices with one workgroup memory element type: 16-
/// and 64-bit shared accesses become 32-bit ones.
void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile);
/// Compute shaders whose workgroup memory the device cannot hold: it moves to
/// a storage buffer appended to the buffer list, one slice per workgroup.
/// What a storage buffer cannot do (a 64-bit atomic without a buffer
/// counterpart, a full buffer list) fails the shader.
void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile);
/// 64-invocation compute workgroups on devices that need it: barriers
/// between shared-memory reads and writes in uniform control flow.
void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info,
                             const Profile& profile);
/// Whether the condition may differ between the invocations of a workgroup
/// (it depends on the local invocation id).
bool IsDivergent(const IR::U1& condition);

/// Moves conversions that every value entering a phi component shares behind
/// the phis, and merges components that compute the same thing.
void PhiSimplificationPass(IR::Program& program);

/// Turns InverseBallot of masks built from per-lane booleans through 64-bit
/// selects, phis and bitwise operations back into per-lane booleans.
void InverseBallotEliminationPass(IR::Program& program);

/// The blocks that every invocation of the workgroup reaches together.
std::vector<IR::Block*> FindUniformBlocks(const IR::Program& program);
/// Compute shaders on devices with subgroups under 64 lanes: 64-lane
/// ballots, constant-lane reads and the lower-lanes mask exchange their
/// subgroups' parts through workgroup memory.
void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile);

/// Hull and domain stages: locates the tessellation constant buffer from
/// the LDS addresses, reads it at compile time (the strides and base go to
/// the runtime info), replaces the reads of its words by immediates and tags
/// every LDS access with the region its address derives from.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info);
/// Hull stages: LDS control-point and patch-constant accesses and the
/// tessellation-factor stores become tessellation attribute accesses.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info);
/// Domain stages: LDS reads of control points and patch constants become
/// tessellation attribute reads.
void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info);

/// Export, local and geometry stages: ring stores, LDS writes and ring reads
/// become attribute writes and reads; geometry ring writes take their
/// attribute from the copy shader's ring layout, kept in Info::gs_copy_data.
/// A shape the rewrite cannot follow fails the shader.
void RingAccessElimination(IR::Program& program, const RuntimeInfo& runtime_info);

/// Vertex stages: adds the clip-plane buffer record and, for each enabled
/// user clip plane, a clip distance from the final position. A full buffer
/// list fails the shader.
void LowerUserClipPlanes(IR::Program& program, const RuntimeInfo& runtime_info);

/// Devices without 64-bit floats: doubles are carried as floats, narrowed
/// where their bit pattern is built and widened where it is taken apart.
void LowerFp64ToFp32(IR::Program& program);
/// Emits the two words of the double that the float converts to exactly.
IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::Value& f32);
/// The narrowing the lowering emits, on the host: the float bits of a
/// double (mantissa truncated, too small a zero, too large an infinity).
u32 NarrowDoubleBits(u64 double_bits);
/// The widening F32ToPackedF64 emits, on the host.
u64 WidenFloatBits(u32 float_bits);

} // namespace Shader::Optimization
