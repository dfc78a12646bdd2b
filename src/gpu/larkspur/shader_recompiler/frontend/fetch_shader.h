#pragma once

// What a vertex shader's fetch shader loads: one record per attribute, and
// the user registers it adds to the vertex and instance indices.

#include <vector>

#include "common/types.h"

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
};
static_assert(sizeof(VertexAttribute) == 9);

inline constexpr u8 kNoOffsetSgpr = 0xFF;

struct FetchShaderData {
    u32 size = 0; ///< bytes up to and including the final s_setpc_b64
    std::vector<VertexAttribute> attributes;
    u8 vertex_offset_sgpr = kNoOffsetSgpr;
    u8 instance_offset_sgpr = kNoOffsetSgpr;
};

} // namespace Shader::Gcn
