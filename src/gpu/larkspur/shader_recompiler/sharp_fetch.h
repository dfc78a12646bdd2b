#pragma once

// Where each word of a resource descriptor comes from: a constant the
// recompiler resolved, or a word of the stage's flat resource table (its user
// data followed by the words the table walker gathered). The draw-time code
// evaluates this recipe against the table in force to rebuild the descriptor.

#include <array>
#include <span>

#include "common/types.h"

namespace AmdGpu {
struct Buffer;
struct Image;
struct Sampler;
} // namespace AmdGpu

namespace Shader {

/// The flat-table index of a word that has no known location.
inline constexpr u16 kNoFlatbufLocation = 0xFFFF;

/// A change the recompiler recognised in the shader's own descriptor
/// arithmetic, which the draw-time code applies again to the descriptor.
enum class SharpPatch : u8 {
    None = 0,
    /// V#: patch_value is ORed into word 1.
    StridePatch = 1,
    /// V#: the base address is relative to the shader's code address.
    InlineCbuf = 2,
    /// T#: a cube read as a 2D array of six layers per cube.
    CubeTo2DArray = 3,
    /// S#: no anisotropy when the associated image has a single mip level.
    DisableAnisoLod0 = 4,
    /// S#: every address mode wraps.
    ForceClampToWrap = 5,
    /// S#: X and Y clamp to the last texel, Z wraps.
    ForceClampToLastTexel = 6,
    /// S#: no anisotropy ratio and threshold.
    ClearAnisoRatioAndThreshold = 7,
};

template <typename Sharp>
inline constexpr size_t kSharpWords = 0;
template <>
inline constexpr size_t kSharpWords<AmdGpu::Buffer> = 4;
template <>
inline constexpr size_t kSharpWords<AmdGpu::Image> = 8;
template <>
inline constexpr size_t kSharpWords<AmdGpu::Sampler> = 4;

/// The recipe of one descriptor of NumWords 32-bit words.
template <typename Sharp>
struct SharpFetch {
    static constexpr size_t NumWords = kSharpWords<Sharp>;
    static_assert(NumWords != 0, "not a descriptor type");

    /// Word i when it is a constant.
    std::array<u32, NumWords> inline_cbuf{};
    /// Word i's index in the flat table; kNoFlatbufLocation when unknown.
    std::array<u16, NumWords> flatbuf_off_dw = [] {
        std::array<u16, NumWords> none{};
        none.fill(kNoFlatbufLocation);
        return none;
    }();
    /// Bit i set: word i is read from the flat table, else inline_cbuf[i].
    u8 flatbuf_word_mask = 0;

    /// Whether the first N words can be evaluated against table: none has an
    /// unknown location, and every word read from the table lies inside it.
    template <size_t N>
    bool Located(std::span<const u32> table) const noexcept {
        static_assert(N <= NumWords);
        for (size_t i = 0; i < N; ++i) {
            const u16 index = flatbuf_off_dw[i];
            if (index == kNoFlatbufLocation) {
                return false;
            }
            if (ReadsTable(i) && index >= table.size()) {
                return false;
            }
        }
        return true;
    }

    /// Word i; only for a word that Located covers.
    u32 Word(std::span<const u32> table, size_t i) const noexcept {
        return ReadsTable(i) ? table[flatbuf_off_dw[i]] : inline_cbuf[i];
    }

    /// Writes the first N words to out and answers true, or answers false
    /// and leaves out unchanged when one of them cannot be located.
    template <size_t N>
    bool Fetch(std::span<const u32> table, Sharp* out) const noexcept {
        if (!Located<N>(table)) {
            return false;
        }
        for (size_t i = 0; i < N; ++i) {
            out->words[i] = Word(table, i);
        }
        return true;
    }

    friend bool operator==(const SharpFetch&, const SharpFetch&) = default;

private:
    bool ReadsTable(size_t i) const noexcept { return (flatbuf_word_mask >> i) & 1; }
};

} // namespace Shader
