#pragma once

// The records of the on-disk pipeline cache: a key record for every pipeline
// (enough to build it again), a meta record (what the recompiler learned and
// the specialization compiled for) and a binary record (the SPIR-V) for every
// program permutation, and the profile and build records that decide whether
// a cache may be used at all.
//
// Records are raw images of this build's structures and outside input: the
// readers check exact versions and sizes, every list size against its
// capacity, every enum and bool byte, and the names against the contents,
// before a byte becomes an object; pointer fields are stored as 0 and never
// read back. A refused record throws `RecordError` with the reason.

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/serdes.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/specialization.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/pipelines/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"

namespace Vulkan {

inline constexpr u32 kKeyRecordVersion = 7;
inline constexpr u32 kShaderMetaFormat = 9;
inline constexpr u32 kShaderVersion = 13;
inline constexpr u32 kPipelineTypeGraphics = 0;
inline constexpr u32 kPipelineTypeCompute = 1;
/// The largest walker program and flat buffer a record may name.
inline constexpr u64 kMaxWalkerCodeBytes = u64{1} << 20;
inline constexpr u32 kMaxFlatSizeDw = 0xFFFF;

/// The stage key of permutation n of program hash h.
constexpr u64 StageKeyOf(u64 hash, u64 permutation) {
    return hash ^ (permutation + 0x9E3779B9ull + (hash << 12) + (hash >> 4));
}

/// A record that is not used: damaged, of another version, or not matching
/// its name.
class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string ComputeKeyName(ComputePipelineKey key);  ///< "c_0x…"
std::string GraphicsKeyName(u64 key_hash);            ///< "g_0x…"
std::string ShaderMetaName(u64 stage_key);            ///< "0x…"
std::string ShaderBinaryName(u64 program_hash, u64 permutation_index);  ///< "0x…_n_v13"

/// The bytes of `Shader::Info` stored raw: everything before its user data.
size_t InfoPlainSize();

// --- Writers: build the record and hand it to the store (nothing when closed).

std::vector<u8> MakeComputeKeyRecord(ComputePipelineKey key);
std::vector<u8> MakeGraphicsKeyRecord(const GraphicsPipelineKey& key,
                                      const GraphicsPipeline::SerializationSupport& sdata);
std::vector<u8> MakeShaderMetaRecord(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                     u64 stage_key, u64 permutation_index);

void RegisterPipelineData(const ComputePipelineKey& key, ComputePipeline::SerializationSupport& sdata,
                          Storage::DataBase& store = Storage::DataBase::Instance());
void RegisterPipelineData(const GraphicsPipelineKey& key, u64 key_hash,
                          GraphicsPipeline::SerializationSupport& sdata,
                          Storage::DataBase& store = Storage::DataBase::Instance());
/// The fetch data stored is the specialization's own.
void RegisterShaderMeta(const Shader::Info& info,
                        const std::optional<Shader::Gcn::FetchShaderData>& fetch_shader,
                        const Shader::StageSpecialization& spec, u64 stage_key,
                        u64 permutation_index,
                        Storage::DataBase& store = Storage::DataBase::Instance());
void RegisterShaderBinary(std::vector<u32>&& spirv, u64 program_hash, u64 permutation_index,
                          Storage::DataBase& store = Storage::DataBase::Instance());

// --- Readers: throw RecordError or Serialization::CorruptedRecord.

/// A key record's version (which must be this build's) and its pipeline
/// type (graphics or compute).
u32 ReadKeyRecordHeader(Serialization::Archive& ar);
/// The rest of a compute key record after its version and type.
ComputePipelineKey ReadComputeKeyRecord(Serialization::Archive& ar);
/// The rest of a graphics key record after its version and type.
void ReadGraphicsKeyRecord(Serialization::Archive& ar, GraphicsPipelineKey& key,
                           GraphicsPipeline::SerializationSupport& sdata);

/// A meta record read and checked, its walker code not yet registered.
struct ShaderMetaContents {
    u64 stage_key = 0;
    u64 permutation_index = 0;
    std::span<const u8> walker_code;  ///< into the archive's data
};
/// Reads a meta record into a default Info and a specialization bound to
/// it. Refuses another format or shader version, a stage key that is not
/// the program's, and a vertex permutation with motion output.
ShaderMetaContents ReadShaderMeta(Serialization::Archive& ar, Shader::Info& info,
                                  Shader::StageSpecialization& spec);

/// ReadShaderMeta, then the walker through the checked registration. False
/// with the reason in `why` for a record that is not used.
bool LoadShaderMeta(Serialization::Archive& ar, Shader::Info& info,
                    std::optional<Shader::Gcn::FetchShaderData>& fetch_shader,
                    Shader::StageSpecialization& spec, u64& permutation_index, std::string& why);

/// Whether the words are a valid module for the device's Vulkan version
/// (SPIRV-Tools in process); the validator's message in `why` when not.
bool ValidateSpirv(std::span<const u32> words, std::string& why);

} // namespace Vulkan
