#pragma once

// What the recompiler learns about one shader: stage, user data, resources and
// features. The caller sets the stage, hash, user data and code address; the
// translator and passes fill the rest; the pipeline and draw-time code read it.

#include <array>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/type.h"
#include "shader_recompiler/stage.h"

namespace Shader {

enum class BufferType : u8 {
    Guest = 0,
    Flatbuf = 1,
    BdaPagetable = 2,
    FaultBuffer = 3,
    GdsBuffer = 4,
    SharedMemory = 5,
    ClipPlanes = 6,
};

/// How a fragment input is interpolated.
enum class Qualifier : u8 {
    None = 0,
    Smooth = 1,
    NoPerspective = 2,
    PerVertex = 3,
    Flat = 4,
    Centroid = 5,
    Sample = 6,
};

inline constexpr u16 kNoFlatbufLocation = 0xFFFF;

struct BufferResource {
    std::array<u32, 4> inline_cbuf{};
    std::array<u16, 4> flatbuf_off_dw{kNoFlatbufLocation, kNoFlatbufLocation, kNoFlatbufLocation,
                                      kNoFlatbufLocation};
    u8 flatbuf_word_mask = 0;
    IR::Type used_types = IR::Type::Void;
    BufferType buffer_type = BufferType::Guest;
    bool is_written = false;
    bool is_formatted = false;
    u8 base_kind = 0;
    u32 patch_value = 0;

    friend bool operator==(const BufferResource&, const BufferResource&) = default;
};

struct ImageResource {
    std::array<u32, 8> inline_cbuf{};
    std::array<u16, 8> flatbuf_off_dw{};
    u8 flatbuf_word_mask = 0;
    bool is_depth = false;
    bool is_atomic = false;
    bool is_array = false;
    bool is_written = false;
    bool is_r128 = false;
    bool needs_native = false;
    u8 mip_fallback_level = 0;
    u16 mip_fallback = 0;
    u8 sharp_patch = 0;

    friend bool operator==(const ImageResource&, const ImageResource&) = default;
};

struct SamplerResource {
    std::array<u32, 4> inline_cbuf{};
    std::array<u16, 4> flatbuf_off_dw{};
    u8 flatbuf_word_mask = 0;
    u8 sharp_patch = 0;
    u16 patch_source_off_dw = kNoFlatbufLocation;
    bool is_depth = false;

    friend bool operator==(const SamplerResource&, const SamplerResource&) = default;
};

struct FMaskResource {
    u16 flatbuf_off_dw = kNoFlatbufLocation;

    friend bool operator==(const FMaskResource&, const FMaskResource&) = default;
};

inline constexpr size_t kMaxBuffers = 40;
inline constexpr size_t kMaxImages = 64;
inline constexpr size_t kMaxSamplers = 16;
inline constexpr size_t kMaxFMasks = 8;

using BufferResourceList = boost::container::static_vector<BufferResource, kMaxBuffers>;
using ImageResourceList = boost::container::static_vector<ImageResource, kMaxImages>;
using SamplerResourceList = boost::container::static_vector<SamplerResource, kMaxSamplers>;
using FMaskResourceList = boost::container::static_vector<FMaskResource, kMaxFMasks>;

/// The generated walker that fills the flat buffer; stored whole (24 bytes).
struct PersistentSrtInfo {
    const u8* walker_entry = nullptr;
    u64 walker_size = 0;
    u32 flat_size_dw = 16;
};
static_assert(sizeof(PersistentSrtInfo) == 24);

/// The ring layout of a geometry stage's copy shader.
struct CopyShaderData {
    std::map<u32, std::pair<IR::Attribute, u32>> attr_map;
    u32 num_attrs = 0;
    u32 output_vertices = 0;
    u32 num_comps = 0;
};

struct Interpolation {
    Qualifier type = Qualifier::None;
    Qualifier sampling = Qualifier::None;
};
static_assert(sizeof(Interpolation) == 2);

struct Info {
    /// Another thread's copy of the registers that stands in for the live ones
    /// while a shader is compiled ahead of its draw.
    struct UserDataSnapshot {
        const Info* key = nullptr;
        std::span<const u32> user_data;
        const u32* flat_buffer = nullptr;
        u64 code_base = 0;
    };
    static constexpr size_t kMaxSnapshots = 6;

    // Plain data, stored byte for byte by the pipeline cache.
    BufferResourceList buffers;
    ImageResourceList images;
    SamplerResourceList samplers;
    FMaskResourceList fmasks;
    u32 ud_mask = 0;
    u32 fetch_shader_sgpr_base = 0;
    u32 extra_shared_memory_size = 0;
    u64 pgm_hash = 0;
    s32 tess_consts_dword_offset = -1;
    u32 tess_consts_ptr_base = 104;
    HwStage stage = HwStage::Vs;
    SwStage l_stage = SwStage::Vertex;
    u8 mrt_mask = 0;
    bool has_fetch_shader = false;
    bool has_bitwise_xor = false;
    bool uses_dma = false;

    std::span<const u32> user_data;
    std::vector<u32> flattened_ud_buf;
    PersistentSrtInfo srt_info;
    std::array<u8, IR::NumAttributes> loads{};
    std::array<u8, IR::NumAttributes> stores{};
    u32 readconst_types = 0;
    CopyShaderData gs_copy_data;
    u32 uses_patches = 0;
    u64 pgm_base = 0;

    bool has_storage_images = false;
    bool has_discard = false;
    bool has_image_gather = false;
    bool has_image_query = false;
    bool has_readconst = false;
    bool uses_buffer_atomic_float_min_max = false;
    bool uses_image_atomic_float_min_max = false;
    bool uses_lane_id = false;
    bool uses_shader_clock = false;
    bool uses_group_quad = false;
    bool uses_group_shuffle = false;
    bool uses_group_ballot = false;
    u8 shared_types = 0;
    bool uses_fp16 = false;
    bool uses_fp64 = false;
    bool uses_pack_10_11_11 = false;
    bool uses_unpack_10_11_11 = false;
    bool uses_buffer_int64_atomics = false;
    bool uses_shared_int64_atomics = false;
    bool stores_tess_level_outer = false;
    bool stores_tess_level_inner = false;
    bool translation_failed = false;

    std::array<Interpolation, 32> fs_interpolation{};

    Info() = default;
    Info(HwStage hw_stage, SwStage sw_stage, u64 hash, std::span<const u32> user_data_,
         u64 code_base)
        : pgm_hash{hash}, stage{hw_stage}, l_stage{sw_stage}, user_data{user_data_},
          pgm_base{code_base} {}

    /// The user data in force on this thread: a snapshot made for this Info,
    /// else its own.
    std::span<const u32> UserData() const;
    const u32* FlatBuffer() const;
    u64 CodeBase() const;

    /// Records a snapshot for this Info on the calling thread (the oldest of
    /// six goes when full) and removes it again.
    void PushSnapshot(std::span<const u32> data, const u32* flat, u64 base) const;
    void PopSnapshot() const;

    static thread_local std::array<UserDataSnapshot, kMaxSnapshots> ud_snapshots;
    static thread_local size_t num_ud_snapshots;

private:
    const UserDataSnapshot* FindSnapshot() const;
};

} // namespace Shader
