#pragma once

#include <string>

#include "common/types.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

/// Scalar register number; register access accepts 0 to 103.
enum class ScalarReg : u32 {};
/// Vector register number, 0 to 255.
enum class VectorReg : u32 {};

inline constexpr u32 NumScalarRegs = 104;
inline constexpr u32 NumVectorRegs = 256;

/// base + offset when it lies in [0, bound); otherwise the shader fails with
/// "Overflow on register arithmetic" or "Underflow on register arithmetic"
/// (operands that name register pairs and ranges come from guest code).
u32 OffsetRegister(u32 base, s64 offset, u32 bound);

inline ScalarReg operator+(ScalarReg reg, s64 offset) {
    return static_cast<ScalarReg>(OffsetRegister(static_cast<u32>(reg), offset, NumScalarRegs));
}
inline VectorReg operator+(VectorReg reg, s64 offset) {
    return static_cast<VectorReg>(OffsetRegister(static_cast<u32>(reg), offset, NumVectorRegs));
}

/// A register that exists only in the IR.
struct VirtualReg {
    u32 index;
    Type type;

    friend constexpr bool operator==(const VirtualReg&, const VirtualReg&) = default;
};
static_assert(sizeof(VirtualReg) == 8);

/// Variables of the SSA construction. A type's value is also the first slot of
/// its kind in a block's table of current definitions (slot = type + index).
enum class RegType : u32 {
    ScalarReg = 0,
    VectorReg = 104,
    Scc = 360,
    Exec = 361,
    VccLo = 362,
    VccHi = 363,
    M0 = 364,
    GotoVariable = 366,
    VirtualReg = 367,
    Invalid = 368,
};

/// Slots of a block's table of current definitions (0 to 364).
inline constexpr u32 NumRegSlots = 365;

struct RegTag {
    RegType type = RegType::Invalid;
    u32 index = 0;
    Type value_type = Type::Void;  ///< meaningful for virtual registers only

    friend constexpr bool operator==(const RegTag&, const RegTag&) = default;
};

/// The flags word of buffer loads, stores, atomics and constant-buffer reads.
/// The translator fills bits 0-23 from the instruction; resource discovery
/// sets sharp_source and the user-data flattening flatbuf_off_dw.
struct BufferInstInfo {
    u64 index_enabled : 1 = 0;    ///< IDXEN: the address has an index part
    u64 voffset_enabled : 1 = 0;  ///< OFFEN: the address has a vector offset part
    u64 imm_offset : 12 = 0;      ///< byte offset of the instruction
    u64 slc : 1 = 0;
    u64 glc : 1 = 0;
    u64 is_typed : 1 = 0;         ///< format loads and stores, typed buffer instructions
    u64 data_format : 4 = 0;      ///< typed buffer instructions only
    u64 number_format : 3 = 0;    ///< typed buffer instructions only
    u64 sharp_source : 1 = 0;     ///< a constant-buffer read that feeds a descriptor
    u64 reserved : 23 = 0;
    u64 flatbuf_off_dw : 16 = 0;  ///< dword offset in the flat user-data buffer, 0 = none

    friend constexpr bool operator==(const BufferInstInfo&, const BufferInstInfo&) = default;
};
static_assert(sizeof(BufferInstInfo) == sizeof(u64));

/// The flags word of image operations.
struct TextureInstInfo {
    u32 depth_compare : 1 = 0;
    u32 with_bias : 1 = 0;
    u32 with_lod_clamp : 1 = 0;
    u32 level_zero : 1 = 0;
    u32 with_lod : 1 = 0;
    u32 with_offsets : 1 = 0;
    u32 gather_component : 2 = 0;  ///< gathers: the one component selected
    u32 with_derivatives : 1 = 0;
    u32 arrayed : 1 = 0;
    u32 unnormalized : 1 = 0;
    u32 gather : 1 = 0;
    u32 short_descriptor : 1 = 0;  ///< a four-word descriptor
    u32 reserved : 3 = 0;
    u32 inst_pc : 16 = 0;          ///< samples and gathers: low 16 bits of the program counter

    friend constexpr bool operator==(const TextureInstInfo&, const TextureInstInfo&) = default;
};
static_assert(sizeof(TextureInstInfo) == sizeof(u32));

/// "SGPR3", "VCC_LO", "REG2_U32" and the like; empty for Invalid.
std::string NameOf(const RegTag& tag);

} // namespace Shader::IR
