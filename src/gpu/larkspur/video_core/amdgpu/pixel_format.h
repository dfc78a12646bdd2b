#pragma once

// The GPU's surface and buffer element formats: the data format (bit layout of
// one element) and the number format (how its bits are read), with their
// names, and the component selectors that route an element's components.

#include <array>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"

namespace AmdGpu {

/// 6-bit data format. 15 and 23 to 31 are gaps with no name.
enum class DataFormat : u32 {
    FormatInvalid = 0,
    Format8 = 1,
    Format16 = 2,
    Format8_8 = 3,
    Format32 = 4,
    Format16_16 = 5,
    Format10_11_11 = 6,
    Format11_11_10 = 7,
    Format10_10_10_2 = 8,
    Format2_10_10_10 = 9,
    Format8_8_8_8 = 10,
    Format32_32 = 11,
    Format16_16_16_16 = 12,
    Format32_32_32 = 13,
    Format32_32_32_32 = 14,
    Format5_6_5 = 16,
    Format1_5_5_5 = 17,
    Format5_5_5_1 = 18,
    Format4_4_4_4 = 19,
    Format8_24 = 20,
    Format24_8 = 21,
    FormatX24_8_32 = 22,
    FormatGB_GR = 32,
    FormatBG_RG = 33,
    Format5_9_9_9 = 34,
    FormatBc1 = 35,
    FormatBc2 = 36,
    FormatBc3 = 37,
    FormatBc4 = 38,
    FormatBc5 = 39,
    FormatBc6 = 40,
    FormatBc7 = 41,
};

/// 4-bit number format. 8 is a gap with no name.
enum class NumberFormat : u32 {
    Unorm = 0,
    Snorm = 1,
    Uscaled = 2,
    Sscaled = 3,
    Uint = 4,
    Sint = 5,
    SnormNz = 6,
    Float = 7,
    Srgb = 9,
    Ubnorm = 10,
    UbnormNz = 11,
    Ubint = 12,
    Unscaled = 13,
};

/// How a shader turns the value the host reads from a lowered format into the
/// value the guest expects, and back on writes.
enum class NumberConversion : u32 {
    None = 0,
    UintToUscaled = 1,
    SintToSscaled = 2,
    UnormToUbnorm = 3,
    Sint8ToSnormNz = 4,
    Sint16ToSnormNz = 5,
    Uint32ToUnorm = 6,
    GammaToLinear = 7,
};

/// What a pixel shader exports to a colour or depth target (4-bit): which
/// components travel, and for the 16-bit forms how two are packed per dword.
enum class ShaderExportFormat : u32 {
    Zero = 0,
    R32 = 1,
    GR32 = 2,
    AR32 = 3,
    ABGR_FP16 = 4,
    ABGR_UNORM16 = 5,
    ABGR_SNORM16 = 6,
    ABGR_UINT16 = 7,
    ABGR_SINT16 = 8,
    ABGR32 = 9,
};

/// The enumerator's name, or an empty text for a value without one.
std::string_view TryNameOf(DataFormat format);
std::string_view TryNameOf(NumberFormat format);

/// The enumerator's name ("Format8_8_8_8", "Srgb"); a value without a name is a
/// fatal stop. Messages print these types through their formatter instead,
/// which never stops.
std::string_view NameOf(DataFormat format);
std::string_view NameOf(NumberFormat format);

/// Components of one element (0 for the gaps); a value of 42 or more is a
/// fatal stop.
u32 NumComponents(DataFormat format);

/// Bits of one block: one element, or one 4 x 4 texel block of the
/// block-compressed formats (BC1 64). The gaps answer 0xFFFFFFFF; a value of
/// 42 or more is a fatal stop.
u32 NumBitsPerBlock(DataFormat format);

/// Bits of one element; for the block-compressed formats the bits of one
/// texel (BC1 4). Gaps and limits as for NumBitsPerBlock.
u32 NumBitsPerElement(DataFormat format);

/// A component selector of the GPU (8-bit).
enum class CompSwizzle : u8 {
    Zero = 0,
    One = 1,
    Red = 4,
    Green = 5,
    Blue = 6,
    Alpha = 7,
};

/// Four component selectors r, g, b, a; as a 32-bit word r is the lowest byte.
struct CompMapping {
    CompSwizzle r = CompSwizzle::Red;
    CompSwizzle g = CompSwizzle::Green;
    CompSwizzle b = CompSwizzle::Blue;
    CompSwizzle a = CompSwizzle::Alpha;

    static constexpr CompMapping FromRaw(u32 raw) {
        return {static_cast<CompSwizzle>(raw & 0xFF), static_cast<CompSwizzle>((raw >> 8) & 0xFF),
                static_cast<CompSwizzle>((raw >> 16) & 0xFF),
                static_cast<CompSwizzle>((raw >> 24) & 0xFF)};
    }
    constexpr u32 Raw() const {
        return static_cast<u32>(r) | (static_cast<u32>(g) << 8) | (static_cast<u32>(b) << 16) |
               (static_cast<u32>(a) << 24);
    }
    friend constexpr bool operator==(const CompMapping&, const CompMapping&) = default;

    /// The component that one selector picks out of (x, y, z, w): Zero and One
    /// give 0 and 1 of T. A selector with no component (2, 3, above 7) has no
    /// answer.
    template <typename T>
    static std::optional<T> ApplySingle(const std::array<T, 4>& components, CompSwizzle selector) {
        switch (selector) {
        case CompSwizzle::Zero:
            return T(0);
        case CompSwizzle::One:
            return T(1);
        case CompSwizzle::Red:
            return components[0];
        case CompSwizzle::Green:
            return components[1];
        case CompSwizzle::Blue:
            return components[2];
        case CompSwizzle::Alpha:
            return components[3];
        }
        return std::nullopt;
    }
};
static_assert(sizeof(CompMapping) == 4);

/// The selectors as a surface of this data format routes them: the GPU stores
/// some formats with their components in another order. Formats 1, 2 and 4
/// turn an Alpha select into Red; 7, 16 and 17 swap the Red and Blue selects;
/// 8 reverses the four; 19 rotates them (r takes g's, g b's, b a's, a r's).
/// The colour targets and the image descriptors share this rule.
CompMapping RemapForDataFormat(DataFormat format, CompMapping mapping);

} // namespace AmdGpu

/// Prints the name, or the decimal value when the value has none.
template <>
struct fmt::formatter<AmdGpu::DataFormat> : fmt::formatter<std::string_view> {
    auto format(AmdGpu::DataFormat value, format_context& ctx) const -> decltype(ctx.out());
};
template <>
struct fmt::formatter<AmdGpu::NumberFormat> : fmt::formatter<std::string_view> {
    auto format(AmdGpu::NumberFormat value, format_context& ctx) const -> decltype(ctx.out());
};
