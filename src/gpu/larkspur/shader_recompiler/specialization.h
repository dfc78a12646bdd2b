#pragma once

// The identity of one compiled permutation of a guest program: everything
// outside the program's code that changed the module it compiled to. Two uses
// of a program share a module exactly when their specializations are equal.
// The element records are stored raw with every permutation, so their layouts
// are fixed.

#include <array>
#include <bitset>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

struct VsAttribSpecialization {
    s32 step_rate = 0;
    u8 num_class = 0;
    std::array<u8, 4> dst_select{};
    u8 padding[3]{};
};
static_assert(sizeof(VsAttribSpecialization) == 12);

struct BufferSpecialization {
    /// Stride 0-13, formatted 14, swizzle 15, data format 16-21, number
    /// format 22-25, index stride 26-27, element size 28-29.
    u32 word0 = 0;
    std::array<u8, 4> dst_select{};
    u32 num_conversion = 0;

    u32 Stride() const { return word0 & 0x3FFF; }
    bool Formatted() const { return (word0 >> 14) & 1; }
    bool Swizzled() const { return (word0 >> 15) & 1; }
};
static_assert(sizeof(BufferSpecialization) == 12);

struct ImageSpecialization {
    u64 type = 9;
    u8 is_integer = 0;
    u8 is_storage = 0;
    u8 is_cube = 0;
    u8 is_srgb = 0;
    std::array<u8, 4> dst_select{};
    u32 num_conversion = 0;
    u32 num_mips = 0;

    friend bool operator==(const ImageSpecialization&, const ImageSpecialization&) = default;
};
static_assert(sizeof(ImageSpecialization) == 24);

struct FMaskSpecialization {
    u32 width = 0;
    u32 height = 0;

    friend bool operator==(const FMaskSpecialization&, const FMaskSpecialization&) = default;
};
static_assert(sizeof(FMaskSpecialization) == 8);

struct SamplerSpecialization {
    u8 flags = 0;  ///< bit 0 force unnormalized, bit 1 force degamma

    friend bool operator==(const SamplerSpecialization&, const SamplerSpecialization&) = default;
};
static_assert(sizeof(SamplerSpecialization) == 1);

/// The number format a colour target, buffer or vertex attribute is read in:
/// unorm of the 32-bit formats and uscaled read as uint, sscaled and snorm
/// without zero as sint, float of the 8-bit format as uint.
u32 RemapNumberFormat(u32 number_format, u32 data_format);
/// The data format as the pipelines key it: 11_11_10 as 10_11_11, 10_10_10_2
/// as 2_10_10_10.
u32 RemapDataFormat(u32 data_format);

/// What a specialisation reads of the flat table it is built from, beside
/// the element builders that read it: for each word of the table the bits
/// that its buffer, image, FMask and sampler elements (and the binding
/// numbers of an image's mip levels) depend on, and the words of which only
/// whether they are 0 counts (a V#'s record count, the low word of a T#'s or
/// FMask's address: with the address bits of the word after it, compared as
/// they are, they make the descriptor valid, its bit in the bitset). A table
/// whose words agree with the one these were bound to in the first, and in
/// whether the second are 0, builds a specialisation of the same Info equal
/// in every element.
struct SpecializationReads {
    /// What an Info's specialisations read of its table of `words` words,
    /// in the pieces of four words that hold a bit they read (the last piece
    /// of a table not a multiple of four long ends with the table, over the
    /// piece before it): each piece's first word, and per piece its four
    /// masks of the bits compared as they are, then its four masks of the
    /// words compared by whether they are 0 (all bits or none). A table of
    /// fewer than four words has no pieces and is never the same.
    struct Layout {
        size_t words = 0;
        std::vector<u32> pieces;
        std::vector<u32> bits;

        static Layout Of(const Info& info, size_t table_words);
    };

    /// The layout's pieces as `table` holds them: per piece the masks of
    /// the bits compared as they are (with the words of validity that are
    /// 0), what they hold, and the words of validity that are not 0 and must
    /// stay so, four words each.
    void Bind(const Layout& layout, std::span<const u32> table);
    /// Whether `now` builds what the table bound builds; the piece it
    /// last differed in is compared first.
    bool Same(std::span<const u32> now) const;

    const Layout* layout = nullptr;
    std::vector<u32> piece_words;
    /// The piece the last table found not the same differed in; Same
    /// compares it first.
    mutable u32 differed = 0;
};

/// Whether two V#s of a fetched vertex attribute give the same vertex input
/// (its element of the specialisation and its format in a pipeline key):
/// they may differ in their address and record count, not in whether they
/// hold records.
bool SameVsAttribReads(const std::array<u32, 4>& a, const std::array<u32, 4>& b);

struct StageSpecialization {
    static constexpr size_t kMaxBitSet = 128;

    const Info* info = nullptr;
    RuntimeInfo runtime_info;
    std::bitset<kMaxBitSet> bitset{};
    std::optional<Gcn::FetchShaderData> fetch_shader_data;
    boost::container::small_vector<VsAttribSpecialization, 32> vs_attribs;
    boost::container::small_vector<BufferSpecialization, 16> buffers;
    boost::container::small_vector<ImageSpecialization, 16> images;
    boost::container::small_vector<FMaskSpecialization, 8> fmasks;
    boost::container::small_vector<SamplerSpecialization, 16> samplers;
    Backend::Bindings start{};

    StageSpecialization(const Info& info, RuntimeInfo runtime_info, const Profile& profile,
                        Backend::Bindings start);
    /// An empty specialization of `info`, to be filled from a cache record.
    struct FromRecord {};
    StageSpecialization(const Info& info_, FromRecord) : info{&info_} {}
    StageSpecialization(StageSpecialization&&) noexcept = default;
    StageSpecialization& operator=(StageSpecialization&&) noexcept = default;

    bool operator==(const StageSpecialization& other) const;
};

} // namespace Shader
