/*
 * Decides whether an image of one format may be viewed in another by comparing bit masks. Each row
 * of the constant table gives a format its mask; the rows are loaded into a hash map on the first
 * lookup, and later lookups read that map. CheckFormatTable runs the renderer's own formats
 * through the same map, so a missing row shows up there and not at some later comparison.
 */
#include "video_core/texture_cache/host_compatibility.h"

#include <algorithm>
#include <unordered_map>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_format_support.h"

namespace VideoCore {

namespace {

using F = vk::Format;

// The mask is a set of classes, one bit each. Plain colour formats of one size share a single bit.
// A block-compressed format has two: its family's own bit and that of the plain formats as large
// as its block, so BC1 RGBA is 0x800 | 0x80 = 0x880, where 0x80 is the 64-bit class. Each depth or
// stencil format has a bit of its own and so matches no other format with a class.
struct FormatClass {
    vk::Format format;
    CompatibilityClass compatibility;
};

// Every format the renderer creates images in.
constexpr FormatClass FORMAT_CLASSES[] = {
    // none
    {F::eUndefined, 0x0},
    // 8-bit
    {F::eR4G4UnormPack8, 0x100},
    {F::eR8Unorm, 0x100},
    {F::eR8Snorm, 0x100},
    {F::eR8Uscaled, 0x100},
    {F::eR8Sscaled, 0x100},
    {F::eR8Uint, 0x100},
    {F::eR8Sint, 0x100},
    {F::eR8Srgb, 0x100},
    // 16-bit
    {F::eR4G4B4A4UnormPack16, 0x2},
    {F::eB4G4R4A4UnormPack16, 0x2},
    {F::eR5G6B5UnormPack16, 0x2},
    {F::eB5G6R5UnormPack16, 0x2},
    {F::eR5G5B5A1UnormPack16, 0x2},
    {F::eB5G5R5A1UnormPack16, 0x2},
    {F::eA1R5G5B5UnormPack16, 0x2},
    {F::eA4R4G4B4UnormPack16, 0x2},
    {F::eA4B4G4R4UnormPack16, 0x2},
    {F::eR10X6UnormPack16, 0x2},
    {F::eR12X4UnormPack16, 0x2},
    {F::eR8G8Unorm, 0x2},
    {F::eR8G8Snorm, 0x2},
    {F::eR8G8Uscaled, 0x2},
    {F::eR8G8Sscaled, 0x2},
    {F::eR8G8Uint, 0x2},
    {F::eR8G8Sint, 0x2},
    {F::eR8G8Srgb, 0x2},
    {F::eR16Unorm, 0x2},
    {F::eR16Snorm, 0x2},
    {F::eR16Uscaled, 0x2},
    {F::eR16Sscaled, 0x2},
    {F::eR16Uint, 0x2},
    {F::eR16Sint, 0x2},
    {F::eR16Sfloat, 0x2},
    // 24-bit
    {F::eR8G8B8Unorm, 0x8},
    {F::eR8G8B8Snorm, 0x8},
    {F::eR8G8B8Uscaled, 0x8},
    {F::eR8G8B8Sscaled, 0x8},
    {F::eR8G8B8Uint, 0x8},
    {F::eR8G8B8Sint, 0x8},
    {F::eR8G8B8Srgb, 0x8},
    {F::eB8G8R8Unorm, 0x8},
    {F::eB8G8R8Snorm, 0x8},
    {F::eB8G8R8Uscaled, 0x8},
    {F::eB8G8R8Sscaled, 0x8},
    {F::eB8G8R8Uint, 0x8},
    {F::eB8G8R8Sint, 0x8},
    {F::eB8G8R8Srgb, 0x8},
    // 32-bit
    {F::eR8G8B8A8Unorm, 0x20},
    {F::eR8G8B8A8Snorm, 0x20},
    {F::eR8G8B8A8Uscaled, 0x20},
    {F::eR8G8B8A8Sscaled, 0x20},
    {F::eR8G8B8A8Uint, 0x20},
    {F::eR8G8B8A8Sint, 0x20},
    {F::eR8G8B8A8Srgb, 0x20},
    {F::eB8G8R8A8Unorm, 0x20},
    {F::eB8G8R8A8Snorm, 0x20},
    {F::eB8G8R8A8Uscaled, 0x20},
    {F::eB8G8R8A8Sscaled, 0x20},
    {F::eB8G8R8A8Uint, 0x20},
    {F::eB8G8R8A8Sint, 0x20},
    {F::eB8G8R8A8Srgb, 0x20},
    {F::eA8B8G8R8UnormPack32, 0x20},
    {F::eA8B8G8R8SnormPack32, 0x20},
    {F::eA8B8G8R8UscaledPack32, 0x20},
    {F::eA8B8G8R8SscaledPack32, 0x20},
    {F::eA8B8G8R8UintPack32, 0x20},
    {F::eA8B8G8R8SintPack32, 0x20},
    {F::eA8B8G8R8SrgbPack32, 0x20},
    {F::eA2R10G10B10UnormPack32, 0x20},
    {F::eA2R10G10B10SnormPack32, 0x20},
    {F::eA2R10G10B10UscaledPack32, 0x20},
    {F::eA2R10G10B10SscaledPack32, 0x20},
    {F::eA2R10G10B10UintPack32, 0x20},
    {F::eA2R10G10B10SintPack32, 0x20},
    {F::eA2B10G10R10UnormPack32, 0x20},
    {F::eA2B10G10R10SnormPack32, 0x20},
    {F::eA2B10G10R10UscaledPack32, 0x20},
    {F::eA2B10G10R10SscaledPack32, 0x20},
    {F::eA2B10G10R10UintPack32, 0x20},
    {F::eA2B10G10R10SintPack32, 0x20},
    {F::eR16G16Unorm, 0x20},
    {F::eR16G16Snorm, 0x20},
    {F::eR16G16Uscaled, 0x20},
    {F::eR16G16Sscaled, 0x20},
    {F::eR16G16Uint, 0x20},
    {F::eR16G16Sint, 0x20},
    {F::eR16G16Sfloat, 0x20},
    {F::eR32Uint, 0x20},
    {F::eR32Sint, 0x20},
    {F::eR32Sfloat, 0x20},
    {F::eB10G11R11UfloatPack32, 0x20},
    {F::eE5B9G9R9UfloatPack32, 0x20},
    {F::eR10X6G10X6Unorm2Pack16, 0x20},
    {F::eR12X4G12X4Unorm2Pack16, 0x20},
    // 48-bit
    {F::eR16G16B16Unorm, 0x40},
    {F::eR16G16B16Snorm, 0x40},
    {F::eR16G16B16Uscaled, 0x40},
    {F::eR16G16B16Sscaled, 0x40},
    {F::eR16G16B16Uint, 0x40},
    {F::eR16G16B16Sint, 0x40},
    {F::eR16G16B16Sfloat, 0x40},
    // 64-bit
    {F::eR16G16B16A16Unorm, 0x80},
    {F::eR16G16B16A16Snorm, 0x80},
    {F::eR16G16B16A16Uscaled, 0x80},
    {F::eR16G16B16A16Sscaled, 0x80},
    {F::eR16G16B16A16Uint, 0x80},
    {F::eR16G16B16A16Sint, 0x80},
    {F::eR16G16B16A16Sfloat, 0x80},
    {F::eR32G32Uint, 0x80},
    {F::eR32G32Sint, 0x80},
    {F::eR32G32Sfloat, 0x80},
    {F::eR64Uint, 0x80},
    {F::eR64Sint, 0x80},
    {F::eR64Sfloat, 0x80},
    // 96-bit
    {F::eR32G32B32Uint, 0x200},
    {F::eR32G32B32Sint, 0x200},
    {F::eR32G32B32Sfloat, 0x200},
    // 128-bit
    {F::eR32G32B32A32Uint, 0x1},
    {F::eR32G32B32A32Sint, 0x1},
    {F::eR32G32B32A32Sfloat, 0x1},
    {F::eR64G64Uint, 0x1},
    {F::eR64G64Sint, 0x1},
    {F::eR64G64Sfloat, 0x1},
    // 192-bit
    {F::eR64G64B64Uint, 0x4},
    {F::eR64G64B64Sint, 0x4},
    {F::eR64G64B64Sfloat, 0x4},
    // 256-bit
    {F::eR64G64B64A64Uint, 0x10},
    {F::eR64G64B64A64Sint, 0x10},
    {F::eR64G64B64A64Sfloat, 0x10},
    // BC1 RGB: 64-bit blocks
    {F::eBc1RgbUnormBlock, 0x480},
    {F::eBc1RgbSrgbBlock, 0x480},
    // BC1 RGBA: 64-bit blocks
    {F::eBc1RgbaUnormBlock, 0x880},
    {F::eBc1RgbaSrgbBlock, 0x880},
    // BC2: 128-bit blocks
    {F::eBc2UnormBlock, 0x1001},
    {F::eBc2SrgbBlock, 0x1001},
    // BC3: 128-bit blocks
    {F::eBc3UnormBlock, 0x2001},
    {F::eBc3SrgbBlock, 0x2001},
    // BC4: 64-bit blocks
    {F::eBc4UnormBlock, 0x4080},
    {F::eBc4SnormBlock, 0x4080},
    // BC5: 128-bit blocks
    {F::eBc5UnormBlock, 0x8001},
    {F::eBc5SnormBlock, 0x8001},
    // BC6H: 128-bit blocks
    {F::eBc6HUfloatBlock, 0x10001},
    {F::eBc6HSfloatBlock, 0x10001},
    // BC7: 128-bit blocks
    {F::eBc7UnormBlock, 0x20001},
    {F::eBc7SrgbBlock, 0x20001},
    // depth and stencil
    {F::eD16Unorm, 0x40000},
    // depth and stencil
    {F::eD16UnormS8Uint, 0x80000},
    // depth and stencil
    {F::eX8D24UnormPack32, 0x100000},
    // depth and stencil
    {F::eD24UnormS8Uint, 0x200000},
    // depth and stencil
    {F::eD32Sfloat, 0x400000},
    // depth and stencil
    {F::eD32SfloatS8Uint, 0x800000},
    // depth and stencil
    {F::eS8Uint, 0x1000000},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(FORMAT_CLASSES) == 153);

using FormatTable = std::unordered_map<vk::Format, CompatibilityClass>;

// Built once, on first use, before any image is described (the start-up
// check asks first).
const FormatTable& Table() {
    // The language guarantees that a local static is initialised once even if several threads
    // arrive together, and the map is constant afterwards, so lookups need no lock.
    static const FormatTable table = [] {
        FormatTable built;
        built.max_load_factor(1.0f);
        // Reserving for all rows at the load factor set above avoids rehashing during the fill.
        built.reserve(std::size(FORMAT_CLASSES));
        for (const FormatClass& row : FORMAT_CLASSES) {
            // If a format were listed twice, emplace would keep the first row and silently ignore
            // the second.
            built.emplace(row.format, row.compatibility);
        }
        return built;
    }();
    return table;
}

} // namespace

// The format must have a row; the assert stands before the read because the end iterator must not
// be dereferenced. eUndefined has a row and yields 0.
CompatibilityClass GetCompatibilityClass(vk::Format format) {
    const FormatTable& table = Table();
    const auto it = table.find(format);
    ASSERT_MSG(it != table.end(), "Format {} has no compatibility class",
               vk::to_string(format));
    return it->second;
}

// Asks without asserting, which lets the table check collect gaps rather than stop at the first.
bool IsInFormatTable(vk::Format format) {
    return Table().contains(format);
}

// The order of the arguments matters: the first format must hold every class bit of the second.
// With BC1 RGBA (0x880) first and eR32G32Uint (0x80) second, 0x880 & 0x80 = 0x80 equals the second
// mask, so the result is true. Swapped, the result is still 0x80 but is compared with 0x880, so it
// is false. BC1 RGB (0x480) against BC1 RGBA also fails, as they share only 0x80.
bool IsVulkanFormatCompatible(vk::Format first, vk::Format second) {
    // Equal formats are accepted before any lookup, so this path needs no row in the table.
    if (first == second) {
        return true;
    }
    const CompatibilityClass first_class = GetCompatibilityClass(first);
    const CompatibilityClass second_class = GetCompatibilityClass(second);
    return (first_class & second_class) == second_class;
}

// Returns the formats without a row, each once, in the order they were first met. An empty result
// means that the table covers the lists.
std::vector<vk::Format> MissingFromFormatTable(const Vulkan::FormatLists& lists) {
    std::vector<vk::Format> missing;
    const auto check = [&missing](vk::Format format) {
        // The linear search keeps a format that several lists name, or that several colour formats
        // promote to, from being reported twice.
        if (!IsInFormatTable(format) &&
            std::find(missing.begin(), missing.end(), format) == missing.end()) {
            missing.push_back(format);
        }
    };
    for (const vk::Format format : lists.Formats()) {
        check(format);
        // A colour format can also have a depth counterpart, which needs a row as well even if the
        // lists do not name it. eUndefined stands for no counterpart.
        const vk::Format depth = Vulkan::LiverpoolToVK::TryPromoteFormatToDepth(format);
        if (depth != vk::Format::eUndefined) {
            check(depth);
        }
    }
    return missing;
}

// Reports only the first missing format, so with several gaps the next one appears once the first
// has its row.
void CheckFormatTable(const Vulkan::FormatLists& lists) {
    const std::vector<vk::Format> missing = MissingFromFormatTable(lists);
    // The conditional keeps front() from being called on an empty vector should the message
    // argument be evaluated while the check passes.
    ASSERT_MSG(missing.empty(), "Format {} of the renderer has no compatibility class",
               missing.empty() ? std::string{} : vk::to_string(missing.front()));
}

} // namespace VideoCore
