#pragma once

// What a vertex shader's fetch shader loads: one record per attribute, and
// the user registers it adds to the vertex and instance indices. The fetch
// shader is never translated; ParseFetchShader reads its code to learn which
// attribute lands in which VGPRs from which buffer descriptor, and the
// translator, the back end and the pipeline's vertex-input state all take
// that one answer.

#include <array>
#include <optional>
#include <vector>

#include "common/types.h"

namespace Shader {
struct Info;
}

namespace Shader::Gcn {

struct VertexAttribute {
    u8 semantic;      ///< load order; the attribute read is Param0 + semantic
    u8 dest_vgpr;     ///< first of the four VGPRs the load writes
    u8 num_elements;
    u8 sgpr_base;     ///< SGPR of the descriptor table's address, 104 for user data
    u8 dword_offset;  ///< descriptor's dword in that table
    u8 instance_data; ///< index VGPR: 0 vertex, 1-2 instance / step rate, 3 instance
    u8 inst_offset;
    u8 data_format;   ///< a typed load's own formats, else 0
    u8 num_format;

    friend bool operator==(const VertexAttribute&, const VertexAttribute&) = default;
};
static_assert(sizeof(VertexAttribute) == 9);

inline constexpr u8 kNoOffsetSgpr = 0xFF;

struct FetchShaderData {
    u32 size = 0; ///< bytes up to and including the final s_setpc_b64
    std::vector<VertexAttribute> attributes;
    u8 vertex_offset_sgpr = kNoOffsetSgpr;
    u8 instance_offset_sgpr = kNoOffsetSgpr;

    friend bool operator==(const FetchShaderData&, const FetchShaderData&) = default;
};

/// The most bytes of guest code a parse reads; a fetch shader whose
/// s_setpc_b64 lies beyond fails its vertex shader.
inline constexpr u64 kFetchShaderReadBound = 4096;
/// Parses a thread keeps before it starts its cache afresh.
inline constexpr size_t kFetchCacheCapacity = 4096;
/// The bit of the disabled-optimizations mask that bypasses the cache.
inline constexpr u32 kFetchCacheBypassBit = 1;

/// The address in user-data registers sgpr and sgpr + 1 (this thread's
/// snapshot of the user data when it has one); 0 past the user data.
u64 GetFetchShaderCode(const Info& info, u32 sgpr);

/// Nothing when the shader calls no fetch shader. Guest code that cannot be
/// read, runs past the read bound without s_setpc_b64, names a register past
/// s103 or offsets an index other than v0 or v3 fails the shader
/// (UntranslatableShader). Hits of the calling thread's cache are checked
/// against the code now at the address.
std::optional<FetchShaderData> ParseFetchShader(const Info& info);

/// The four words of the attribute's V# with a typed load's own formats put
/// in, from the user data in force (the snapshot of this thread when there is
/// one) or the table its registers point at. All zero when the table address
/// is 0xFFFF or less; all zero with a warning when the table cannot be read.
std::array<u32, 4> ReadAttributeSharp(const Info& info, const VertexAttribute& attribute);

/// Entries in the calling thread's cache, and the parses it did not answer.
size_t FetchShaderCacheSize();
u64 FetchShaderCacheMisses();

} // namespace Shader::Gcn
