/*
 * Looks up what a pixel format's numeric value stands for: its name, component count and bit
 * sizes, from tables indexed directly by that value, and reorders component selectors for some
 * data formats. TryNameOf answers an empty name for an unnamed value, and NameOf builds on it but
 * treats the empty name as unreachable. The size and component queries share FormatRow, which
 * stops on a value past its table. The fmt formatters go through TryNameOf, so printing an unknown
 * value gives its number instead of a stop.
 */
#include "video_core/amdgpu/pixel_format.h"

#include <utility>

#include "common/assert.h"

namespace AmdGpu {

namespace {

// Row number equals the enum's value, so the empty strings at 15 and 23-31 must stay to keep later
// rows in place.
constexpr std::string_view DATA_FORMAT_NAMES[] = {
    "FormatInvalid",     "Format8",           "Format16",       "Format8_8",
    "Format32",          "Format16_16",       "Format10_11_11", "Format11_11_10",
    "Format10_10_10_2",  "Format2_10_10_10",  "Format8_8_8_8",  "Format32_32",
    "Format16_16_16_16", "Format32_32_32",    "Format32_32_32_32",
    "",                  "Format5_6_5",       "Format1_5_5_5",  "Format5_5_5_1",
    "Format4_4_4_4",     "Format8_24",        "Format24_8",     "FormatX24_8_32",
    "",                  "",                  "",               "",
    "",                  "",                  "",               "",
    "",                  "FormatGB_GR",       "FormatBG_RG",    "Format5_9_9_9",
    "FormatBc1",         "FormatBc2",         "FormatBc3",      "FormatBc4",
    "FormatBc5",         "FormatBc6",         "FormatBc7",
};
// The array takes its length from its initialisers; a lost or extra row fails here instead of
// shifting the rows after it.
static_assert(std::size(DATA_FORMAT_NAMES) == 42);

constexpr std::string_view NUMBER_FORMAT_NAMES[] = {
    "Unorm", "Snorm", "Uscaled", "Sscaled", "Uint",     "Sint",  "SnormNz",
    "Float", "",      "Srgb",    "Ubnorm",  "UbnormNz", "Ubint", "Unscaled",
};
static_assert(std::size(NUMBER_FORMAT_NAMES) == 14);

constexpr u32 NUM_COMPONENTS[] = {
    0, 1, 1, 2, 1, 2, 3, 3, 4, 4, 4, 2, 4, 3, 4, //  0-14
    0, 3, 4, 4, 4, 2, 2, 2,                      // 15-22
    0, 0, 0, 0, 0, 0, 0, 0, 0,                   // 23-31
    3, 3, 4, 4, 4, 4, 1, 2, 3, 4,                // 32-41
};
static_assert(std::size(NUM_COMPONENTS) == 42);

// Marks values with no format. FormatRow does not test for it, so the bit queries return it as is
// for 15 and 23-31, where NumComponents gives 0.
constexpr u32 GAP = 0xFFFFFFFF;

constexpr u32 BITS_PER_BLOCK[] = {
    0,   8,   16,  16,  32,  32,  32,  32, 32, 32, 32, 64, 64, 96, 128, //  0-14
    GAP, 16,  16,  16,  16,  32,  32,  64,                             // 15-22
    GAP, GAP, GAP, GAP, GAP, GAP, GAP, GAP, GAP,                       // 23-31
    16,  16,  32,  64,  128, 128, 64,  128, 128, 128,                  // 32-41
};
static_assert(std::size(BITS_PER_BLOCK) == 42);

// Differs from the block table only in rows 35-41, whose blocks hold 4x4 texels: FormatBc1 has 64
// bits per block, 64 / 16 = 4 per element.
constexpr u32 BITS_PER_ELEMENT[] = {
    0,   8,   16,  16,  32,  32,  32,  32, 32, 32, 32, 64, 64, 96, 128, //  0-14
    GAP, 16,  16,  16,  16,  32,  32,  64,                             // 15-22
    GAP, GAP, GAP, GAP, GAP, GAP, GAP, GAP, GAP,                       // 23-31
    16,  16,  32,  4,   8,   8,   4,   8,   8,   8,                    // 32-41
};
static_assert(std::size(BITS_PER_ELEMENT) == 42);

/// The row of a per-format table; a value past the table is a fatal stop.
u32 FormatRow(const u32 (&table)[42], DataFormat format) {
    const auto index = static_cast<u32>(format);
    ASSERT_MSG(index < std::size(table), "Invalid data format = {}", index);
    return table[index];
}

} // namespace

namespace {

template <size_t N>
std::string_view NameIn(const std::string_view (&names)[N], u32 index) {
    // N comes from the array's type, so each table brings its own bound: 42 for data formats, 14
    // for number formats.
    return index < N ? names[index] : std::string_view{};
}

std::string_view NamedOrStop(std::string_view name) {
    if (name.empty()) {
        UNREACHABLE();
    }
    return name;
}

} // namespace

std::string_view TryNameOf(DataFormat format) {
    return NameIn(DATA_FORMAT_NAMES, static_cast<u32>(format));
}

std::string_view TryNameOf(NumberFormat format) {
    return NameIn(NUMBER_FORMAT_NAMES, static_cast<u32>(format));
}

std::string_view NameOf(DataFormat format) {
    return NamedOrStop(TryNameOf(format));
}

std::string_view NameOf(NumberFormat format) {
    return NamedOrStop(TryNameOf(format));
}

u32 NumComponents(DataFormat format) {
    return FormatRow(NUM_COMPONENTS, format);
}

u32 NumBitsPerBlock(DataFormat format) {
    return FormatRow(BITS_PER_BLOCK, format);
}

u32 NumBitsPerElement(DataFormat format) {
    return FormatRow(BITS_PER_ELEMENT, format);
}

// Works on its own copy of the mapping; formats not listed, Format5_5_5_1 among them, keep theirs
// unchanged.
CompMapping RemapForDataFormat(DataFormat format, CompMapping m) {
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32:
        for (CompSwizzle* s : {&m.r, &m.g, &m.b, &m.a}) {
            // These formats have one component, so a selector of alpha reads red instead; all
            // other selectors stay.
            if (*s == CompSwizzle::Alpha) {
                *s = CompSwizzle::Red;
            }
        }
        return m;
    case DataFormat::Format11_11_10:
    case DataFormat::Format5_6_5:
    case DataFormat::Format1_5_5_5:
        // Selectors r, g, b, a become b, g, r, a.
        std::swap(m.r, m.b);
        return m;
    case DataFormat::Format10_10_10_2:
        // Built as a new value, so no selector is overwritten before it is read.
        return {m.a, m.b, m.g, m.r};
    case DataFormat::Format4_4_4_4:
        return {m.g, m.b, m.a, m.r};
    default:
        return m;
    }
}

} // namespace AmdGpu

namespace {

// Name and number both pass through the string formatter, so a width or alignment in the format
// string applies to either. NumberFormat 8 has an empty name and prints as "8".
template <typename Enum>
auto FormatNamed(Enum value, fmt::format_context& ctx,
                 const fmt::formatter<std::string_view>& base) -> decltype(ctx.out()) {
    const std::string_view name = AmdGpu::TryNameOf(value);
    if (!name.empty()) {
        return base.format(name, ctx);
    }
    const std::string number = fmt::format("{}", static_cast<u32>(value));
    return base.format(number, ctx);
}

} // namespace

auto fmt::formatter<AmdGpu::DataFormat>::format(AmdGpu::DataFormat value,
                                                format_context& ctx) const
    -> decltype(ctx.out()) {
    // The formatter passes itself as the base, which carries the parsed format options.
    return FormatNamed(value, ctx, *this);
}

auto fmt::formatter<AmdGpu::NumberFormat>::format(AmdGpu::NumberFormat value,
                                                  format_context& ctx) const
    -> decltype(ctx.out()) {
    return FormatNamed(value, ctx, *this);
}
