// The format compatibility table: the classes, the one-way rule and the
// start-up check over the renderer's format lists.

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_format_support.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace VideoCore {
namespace {

using F = vk::Format;

TEST(FormatCompatibility, EdgeCases) {
    struct Case {
        F first;
        F second;
        bool compatible;
    };
    const Case cases[] = {
        {F::eR8G8B8A8Unorm, F::eB8G8R8A8Srgb, true},
        {F::eB8G8R8A8Srgb, F::eR8G8B8A8Unorm, true},
        {F::eR32Sfloat, F::eD32Sfloat, false},
        {F::eD32Sfloat, F::eR32Sfloat, false},
        {F::eBc3UnormBlock, F::eR32G32B32A32Uint, true},
        {F::eR32G32B32A32Uint, F::eBc3UnormBlock, false},
        {F::eBc1RgbUnormBlock, F::eBc1RgbaUnormBlock, false},
        {F::eBc1RgbaUnormBlock, F::eBc1RgbUnormBlock, false},
        {F::eBc1RgbaSrgbBlock, F::eR16G16B16A16Unorm, true},
        {F::eR16G16B16A16Unorm, F::eBc1RgbaSrgbBlock, false},
        {F::eBc1RgbaUnormBlock, F::eBc1RgbaSrgbBlock, true},
        {F::eR8Unorm, F::eUndefined, true},
        {F::eUndefined, F::eR8Unorm, false},
        {F::eD16Unorm, F::eD16UnormS8Uint, false},
        {F::eA2B10G10R10UnormPack32, F::eR32Uint, true},
        {F::eR16G16B16A16Sfloat, F::eR32G32Uint, true},
        {F::eR5G6B5UnormPack16, F::eR8G8Unorm, true},
        {F::eR8Unorm, F::eR16Unorm, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsVulkanFormatCompatible(c.first, c.second), c.compatible)
            << vk::to_string(c.first) << " / " << vk::to_string(c.second);
    }
    EXPECT_EQ(GetCompatibilityClass(F::eBc7SrgbBlock), 0x20001u);
    EXPECT_EQ(GetCompatibilityClass(F::eS8Uint), 0x1000000u);
}

TEST(FormatCompatibility, EqualFormatsNeedNoTable) {
    // A format outside the table is compatible with itself before any lookup...
    EXPECT_FALSE(IsInFormatTable(F::eG8B8R83Plane420Unorm));
    EXPECT_TRUE(IsVulkanFormatCompatible(F::eG8B8R83Plane420Unorm, F::eG8B8R83Plane420Unorm));
    // ... and with anything else a programming error.
    EXPECT_EXIT(IsVulkanFormatCompatible(F::eG8B8R83Plane420Unorm, F::eR8Unorm),
                ::testing::ExitedWithCode(23), "has no compatibility class");
}

TEST(FormatCompatibility, TheRendererListsAreCovered) {
    const Vulkan::FormatLists lists = Vulkan::FormatLists::Renderer();
    ASSERT_EQ(lists.surface.size(), 80u);
    ASSERT_EQ(lists.depth.size(), 6u);
    EXPECT_TRUE(MissingFromFormatTable(lists).empty());
    // The promoted depth formats too.
    for (const F format : {F::eD16Unorm, F::eD32Sfloat}) {
        EXPECT_TRUE(IsInFormatTable(format));
    }
    CheckFormatTable(lists);

    // A list with a format the table lacks is found, once, with the depth
    // form of a promotable format checked as well.
    const Vulkan::LiverpoolToVK::SurfaceFormatInfo extra[] = {
        {AmdGpu::DataFormat::Format8, AmdGpu::NumberFormat::Unorm, F::eR8Unorm, {}},
        {AmdGpu::DataFormat::Format8, AmdGpu::NumberFormat::Snorm, F::eG8B8R83Plane420Unorm, {}},
        {AmdGpu::DataFormat::Format8, AmdGpu::NumberFormat::Uint, F::eG8B8R83Plane420Unorm, {}},
        {AmdGpu::DataFormat::Format16, AmdGpu::NumberFormat::Unorm, F::eR16Unorm, {}},
    };
    const Vulkan::FormatLists odd{extra, {}};
    EXPECT_EQ(MissingFromFormatTable(odd), std::vector<F>{F::eG8B8R83Plane420Unorm});
    EXPECT_EXIT(CheckFormatTable(odd), ::testing::ExitedWithCode(23),
                "Format G8B8R83Plane420Unorm of the renderer has no compatibility class");
}

} // namespace
} // namespace VideoCore
