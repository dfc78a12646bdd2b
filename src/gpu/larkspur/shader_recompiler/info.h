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
#include "shader_recompiler/sharp_fetch.h"
#include "shader_recompiler/stage.h"

namespace Shader {

namespace Backend {
struct Bindings;
}
struct PushData;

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

/// Bits of Info::readconst_types: the kinds of constant reads the shader makes.
namespace ReadConstType {
inline constexpr u32 Immediate = 1u << 0;  ///< served from the flat buffer
inline constexpr u32 Dynamic = 1u << 1;    ///< offset known only at run time
} // namespace ReadConstType

struct Info;

/// A buffer the shader accesses: its V# recipe, then what the shader does
/// with it.
struct BufferResource : SharpFetch<AmdGpu::Buffer> {
    IR::Type used_types = IR::Type::Void;
    BufferType buffer_type = BufferType::Guest;
    bool is_written = false;
    bool is_formatted = false;
    /// None, StridePatch or InlineCbuf.
    SharpPatch base_kind = SharpPatch::None;
    u32 patch_value = 0;

    /// The V# under the user data in force on this thread; the null buffer
    /// when a word cannot be located or the descriptor is not a buffer.
    template <typename InfoType = Info>
    AmdGpu::Buffer GetSharp(const InfoType& info) const noexcept;

    friend bool operator==(const BufferResource&, const BufferResource&) = default;
};

/// An image the shader accesses: its T# recipe, then how the shader uses it.
struct ImageResource : SharpFetch<AmdGpu::Image> {
    bool is_depth = false;
    bool is_atomic = false;
    bool is_array = false;
    bool is_written = false;
    bool is_r128 = false;
    bool needs_native = false;
    u8 mip_fallback_level = 0;
    u16 mip_fallback = 0;
    /// None or CubeTo2DArray.
    SharpPatch sharp_patch = SharpPatch::None;

    /// The T# under the user data in force on this thread; the null image
    /// (in 32 float for a depth resource) when a word cannot be located or
    /// the descriptor is not an image.
    template <typename InfoType = Info>
    AmdGpu::Image GetSharp(const InfoType& info) const noexcept;

    friend bool operator==(const ImageResource&, const ImageResource&) = default;
};

/// A sampler the shader uses: its S# recipe and the fix-up applied to it.
struct SamplerResource : SharpFetch<AmdGpu::Sampler> {
    /// None, or the fix-up of word 0 (DisableAnisoLod0 to
    /// ClearAnisoRatioAndThreshold).
    SharpPatch sharp_patch = SharpPatch::None;
    /// The flat-table index of word 3 of the T# the sampler is used with.
    u16 patch_source_off_dw = kNoFlatbufLocation;
    bool is_depth = false;

    /// The S# under the user data in force on this thread, with its fix-up;
    /// all zero when a word cannot be located.
    template <typename InfoType = Info>
    AmdGpu::Sampler GetSharp(const InfoType& info) const noexcept;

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

/// The tessellation constants as the game stores them. The transforms read
/// word 0 (input control-point stride in bytes), 1 (output control-point
/// stride), 2 and 3 (bases of the output control points; 3 is also their
/// base as a whole) and 5 (base of the patch constants).
struct TessellationDataConstantBuffer {
    std::array<u32, 9> words;
};
static_assert(sizeof(TessellationDataConstantBuffer) == 36);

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
        u32 flat_size_dw = 0;
        u64 code_base = 0;

        std::span<const u32> FlatTable() const { return {flat_buffer, flat_size_dw}; }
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
    bool uses_group_vote = false;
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
    std::span<const u32> FlatTable() const;
    u64 CodeBase() const;

    /// This Info's snapshot on the calling thread (the first among the valid
    /// entries), or null.
    const UserDataSnapshot* FindSnapshot() const;

    /// Records a snapshot for this Info on the calling thread (the oldest of
    /// six goes when full) and removes it again.
    void PushSnapshot(std::span<const u32> data, std::span<const u32> flat, u64 base) const;
    void PopSnapshot() const;

    /// Writes the user-data registers the shader reads (ud_mask, lowest first)
    /// to push.ud_regs from slot bindings.next_user_data on, advancing it. A
    /// register or slot above 15 is a failed assertion.
    void PushUd(Backend::Bindings& bindings, PushData& push) const;

    /// Sizes the flat table to the walker's table size and copies the user
    /// data (at most 16 words, else a failed assertion) to its start. The
    /// words behind come from the resource-table walker once one is generated
    /// for the shader; until then the table holds the user data only.
    void RefreshFlatBuf();

    /// Copies the nine words of the tessellation constant buffer whose V#
    /// the tessellation passes located (tess_consts_ptr_base and
    /// tess_consts_dword_offset) under the user data in force. No location
    /// is a failed assertion; guest memory that cannot be read fails the
    /// shader.
    void ReadTessConstantBuffer(TessellationDataConstantBuffer& out) const;

    static thread_local std::array<UserDataSnapshot, kMaxSnapshots> ud_snapshots;
    static thread_local size_t num_ud_snapshots;
};
static_assert(sizeof(Info::UserDataSnapshot) == 48);

} // namespace Shader
