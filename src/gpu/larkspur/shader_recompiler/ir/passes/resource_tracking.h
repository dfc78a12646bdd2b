#pragma once

// Resource discovery and resource patching: every instruction that uses a
// buffer, image, sampler or the global data share is traced to the IR values
// that make the words of its descriptor, with the descriptor changes the
// shader makes itself recognised (ResourceDiscoverPass); later the uses become
// records in the shader's Info and their operands record indices and element
// addresses (ResourcePatchingPass). Guest code these cannot handle fails only
// its shader (Gcn::UntranslatableShader).

#include <array>
#include <initializer_list>
#include <optional>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"
#include "shader_recompiler/sharp_fetch.h"

namespace AmdGpu {
struct Buffer;
struct Image;
enum class ImageType : u32;
enum class NumberConversion : u32;
} // namespace AmdGpu

namespace Shader {
struct BufferResource;
struct ImageResource;
struct Info;
struct Profile;
} // namespace Shader

namespace Shader::IR {
class Block;
class Inst;
class IREmitter;
struct Program;
} // namespace Shader::IR

namespace Shader::Optimization {

/// The IR values that supply the words of one descriptor.
struct SharpReference {
    /// An immediate word is a known value, an instruction the word's source.
    std::array<IR::Value, 8> words{};
    u32 num_words = 0;
    SharpPatch patch = SharpPatch::None;
    /// The OR operand of a StridePatch.
    u32 patch_value = 0;
    /// The tested word of a DisableAnisoLod0.
    IR::Value patch_source{};
};

/// One resource-using instruction, in program order.
struct ResourceDiscovery {
    IR::Inst* inst = nullptr;
    /// The buffer or image descriptor; empty for global data share accesses.
    SharpReference sharp{};
    /// ImageSampleRaw only.
    SharpReference sampler_sharp{};
};

using ResourceDiscoveryList = boost::container::small_vector<ResourceDiscovery, 32>;

// The descriptor changes recognised in a shader's own code; each answers the
// values the change was made from.
/// BitwiseOr32(a, imm): a and imm.
std::optional<std::pair<IR::Value, u32>> CheckStridePatchPattern(const IR::Value& v);
/// IAdd32 of GetPcLo(pc) and an immediate c: pc + c.
std::optional<u32> CheckInlineCbufPattern(const IR::Value& v);
/// w3 = (a & 0x0FFFFFFF) | 0xD0000000, w4 = x | (b & 0xFFFFE000): a and b.
std::optional<std::pair<IR::Value, IR::Value>> CheckCubeTo2DArrayPattern(const IR::Value& w3,
                                                                        const IR::Value& w4);
/// Select(BitFieldUExtract(x, 12, 8) == 0, y & 0xFFFFF1FF, z): z and x.
std::optional<std::pair<IR::Value, IR::Value>> CheckDisableAnisoLod0Pattern(const IR::Value& v);
/// BitwiseAnd32(0xFFFFFE00, a): a.
std::optional<IR::Value> CheckForceClampToWrapPattern(const IR::Value& v);
/// BitwiseOr32(0x12, BitwiseAnd32(0xFFFFFE00, a)): a.
std::optional<IR::Value> CheckForceClampToLastTexelPattern(const IR::Value& v);
/// BitwiseAnd32(a, 0xFFF8F1FF): a.
std::optional<IR::Value> CheckClearAnisoRatioAndThresholdPattern(const IR::Value& v);

/// Sets sharp_source on the constant-buffer reads among the words; a word
/// made by anything but GetUserData, ReadConst or ReadConstBuffer fails the shader.
void MarkReadConstBufferSharpSources(const SharpReference& sharp);
/// inst when it reads user data or memory; anything else fails the shader.
IR::Inst* FindSharpSource(IR::Inst* inst);

namespace Descriptors {
/// The index of the equal buffer record (its uses merged in), else of the
/// appended one; a full list fails the shader.
u32 Add(Info& info, const BufferResource& desc);
} // namespace Descriptors

bool IsBufferInstruction(const IR::Inst& inst);
bool IsImageInstruction(const IR::Inst& inst);
/// A global data share load, write or atomic, or an append or consume counter.
bool IsDataRingInstruction(const IR::Inst& inst);

/// Finds every resource use and the sources of its descriptor words; marks
/// the constant-buffer reads that supply descriptor words (sharp_source).
ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile& profile);

/// The flat-table location of a descriptor word's source instruction;
/// kNoFlatbufLocation (with a warning) for a read the table does not hold.
u16 SharpLocationFromSource(const IR::Inst* inst);

/// Turns the discovered uses into the Info's records, then rewrites buffer
/// addresses into element (or byte) indices.
void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& resources,
                          const Profile& profile);

// Image argument patching (the second walk of ResourcePatchingPass).
/// Fits the raw address operands of one image instruction (whose handle is
/// already its record index) to the image's type; replaces ImageSampleRaw.
void PatchImageArgs(IR::Inst& inst, Info& info);
/// Splits the address registers of an ImageSampleRaw and replaces it with
/// the specific sample, gather, gradient or read.
void PatchImageSampleArgs(IR::Inst& inst, Info& info, const ImageResource& image,
                          const AmdGpu::Image& tsharp);
/// The coordinates of a cube map read as a 2D array: for a Cube T#,
/// (s - 1, t - 1, layer) from face coordinates in 1..2 and z = 8 * slice +
/// face; any other T# (s, t, z).
IR::Value FixCubeCoords(IR::IREmitter& ir, const AmdGpu::Image& tsharp, const IR::Value& s,
                        const IR::Value& t, const IR::Value& z);
/// The type an instruction addresses an image by: cubes as 2D arrays, arrays
/// without DA as their single-layer type.
AmdGpu::ImageType ImageViewType(AmdGpu::ImageType type, bool is_array);
/// The number conversion the shader applies to texels of this T#.
AmdGpu::NumberConversion ImageNumberConversion(const AmdGpu::Image& tsharp);

// Global data share patching (the second walk of ResourcePatchingPass).
/// Replaces one data-ring instruction with operations on the shader's one
/// GdsBuffer record.
void PatchGlobalDataShareAccess(IR::Inst& inst, Info& info);
/// Takes the lane rank out of the users of an append or consume counter.
void RemoveAppendBufferLaneOffset(IR::Inst& counter);
/// The one user of inst whose opcode is among opcodes; none or several fail
/// the shader.
IR::Inst* FindUniqueUser(IR::Inst* inst, std::initializer_list<IR::Opcode> opcodes);

/// The element index (a byte index for byte accesses) a buffer access
/// reaches under V# sharp with the given stride.
IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& sharp, u32 stride);

} // namespace Shader::Optimization

namespace Shader::IR {

/// Part index of a buffer instruction's address (0 index, 1 vector offset,
/// 2 scalar offset).
U32 GetBufferAddressComponent(const Inst* inst, u32 index);

} // namespace Shader::IR
