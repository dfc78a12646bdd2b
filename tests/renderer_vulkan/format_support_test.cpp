// Answers of the format table over fake format properties.

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_format_support.h"

namespace Vulkan {
namespace {

using F = vk::FormatFeatureFlagBits2;

// Builds a table from a fake device. Formats in known answer with their properties, and all others
// answer with empty ones, so a case lists just the formats that matter to it. R8G8B8A8Unorm is
// handed in twice on purpose: the count below then shows that a duplicate is asked about once. A
// case can ask the returned table about the eleven formats queried here; UnqueriedFormatStops
// shows what happens with another one.
FormatTable Table(std::map<vk::Format, vk::FormatProperties3> known) {
    FormatTable table;
    const vk::Format asked[] = {vk::Format::eR8G8B8A8Unorm, vk::Format::eR8G8B8A8Unorm};
    int queries = 0;
    table.Fill(asked, [&](vk::Format format) {
        ++queries;
        const auto it = known.find(format);
        return it != known.end() ? it->second : vk::FormatProperties3{};
    });
    EXPECT_EQ(queries, 11);  // one per distinct format, with the device layer's own
    return table;
}

// The arguments run optimal, buffer, linear, which is not the order of the members in Vulkan's
// struct. Value initialisation also sets the structure type, so the result is a valid answer as it
// stands.
vk::FormatProperties3 Props(FormatFeatures optimal, FormatFeatures buffer = {},
                            FormatFeatures linear = {}) {
    vk::FormatProperties3 p{};
    p.optimalTilingFeatures = optimal;
    p.bufferFeatures = buffer;
    p.linearTilingFeatures = linear;
    return p;
}

TEST(FormatTable, UndefinedIsAlwaysSupported) {
    const FormatTable table = Table({});
    // The fake device offers no feature at all, so the answer comes from eUndefined itself and not
    // from any queried property.
    EXPECT_TRUE(table.IsFormatSupported(vk::Format::eUndefined, F::eStorageImage));
    EXPECT_EQ(table.GetSupportedFormat(vk::Format::eUndefined, F::eStorageImage),
              vk::Format::eUndefined);
}

TEST(FormatTable, BufferFeaturesCountLinearDoNot) {
    // Each feature sits in a different set: sampling in optimal tiling, vertex buffer in buffer
    // features, storage in linear tiling. A positive answer therefore shows which set was
    // consulted.
    const FormatTable table = Table(
        {{vk::Format::eR8G8B8A8Unorm, Props(F::eSampledImage, F::eVertexBuffer, F::eStorageImage)}});
    // Both bits are asked for at once. Neither set holds the two together, so this passes only
    // when optimal and buffer features are merged before the comparison.
    EXPECT_TRUE(table.IsFormatSupported(vk::Format::eR8G8B8A8Unorm,
                                        F::eSampledImage | F::eVertexBuffer));
    EXPECT_FALSE(table.IsFormatSupported(vk::Format::eR8G8B8A8Unorm, F::eStorageImage));
}

// One row of the fallback table. The name becomes part of the test's name, so it must be unique
// and made of letters, digits and underscores. Formats left out of known count as having no
// features.
struct FallbackCase {
    const char* name;
    vk::Format asked;
    FormatFeatures wanted;
    std::map<vk::Format, vk::FormatProperties3> known;
    vk::Format answer;
};

class Fallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(Fallback, Answer) {
    const FallbackCase& c = GetParam();
    // The table is built anew for each row, so the query count in Table is checked for each of
    // them too.
    EXPECT_EQ(Table(c.known).GetSupportedFormat(c.asked, c.wanted), c.answer);
}

// The two D16S8 rows together fix the order of the candidates: D24S8 is taken when it fits, and
// D32S8 when D24S8 lacks the feature. In the R8Srgb row the candidate R8Unorm can be sampled but
// not used as storage, so the asked format comes back unchanged. A returned format is therefore no
// proof of support; a caller that needs certainty has to ask IsFormatSupported.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fallback,
    ::testing::Values(
        FallbackCase{"d16s8_to_d32s8",
                     vk::Format::eD16UnormS8Uint,
                     F::eDepthStencilAttachment,
                     {{vk::Format::eD32SfloatS8Uint, Props(F::eDepthStencilAttachment)}},
                     vk::Format::eD32SfloatS8Uint},
        FallbackCase{"d16s8_prefers_d24s8",
                     vk::Format::eD16UnormS8Uint,
                     F::eDepthStencilAttachment,
                     {{vk::Format::eD24UnormS8Uint, Props(F::eDepthStencilAttachment)},
                      {vk::Format::eD32SfloatS8Uint, Props(F::eDepthStencilAttachment)}},
                     vk::Format::eD24UnormS8Uint},
        FallbackCase{"r8_srgb_kept_when_nothing_fits",
                     vk::Format::eR8Srgb,
                     F::eStorageImage,
                     {{vk::Format::eR8Unorm, Props(F::eSampledImage)}},
                     vk::Format::eR8Srgb},
        FallbackCase{"r8g8_srgb_to_unorm",
                     vk::Format::eR8G8Srgb,
                     F::eStorageImage,
                     {{vk::Format::eR8G8Unorm, Props(F::eStorageImage)}},
                     vk::Format::eR8G8Unorm},
        FallbackCase{"other_formats_have_no_fallback",
                     vk::Format::eR8G8B8A8Unorm,
                     F::eStorageImage,
                     {},
                     vk::Format::eR8G8B8A8Unorm}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(FormatTable, UnqueriedFormatStops) {
    const FormatTable table = Table({});
    // The call ends the process, so the death test runs it in a child and checks exit code 23 and
    // the text on stderr. The table's own queries do not include Bc7UnormBlock, which is what
    // makes the lookup fail.
    EXPECT_EXIT(table.GetFormatFeatureFlags(vk::Format::eBc7UnormBlock),
                ::testing::ExitedWithCode(23),
                "Properties of format Bc7UnormBlock have not been queried.");
}

TEST(FormatTable, HoldsEveryFormatOfTheRenderersListsQueriedOnce) {
    const FormatLists lists = FormatLists::Renderer();
    std::set<vk::Format> queried;
    FormatTable table;
    table.Fill(lists.Formats(), [&](vk::Format format) {
        // The insertion reports false for a format already in the set, so a second query fails
        // here with the format's name.
        EXPECT_TRUE(queried.insert(format).second) << vk::to_string(format);
        // With all bits set, no entry can fall short of its wanted features. What remains under
        // test is whether the table was filled for each listed format.
        return Props(FormatFeatures{~0ull});
    });
    for (const auto& entry : lists.surface) {
        if (entry.vk_format != vk::Format::eUndefined) {
            EXPECT_TRUE(table.Contains(entry.vk_format)) << vk::to_string(entry.vk_format);
            EXPECT_TRUE(table.IsFormatSupported(entry.vk_format, entry.flags));
        }
    }
    // Depth entries are checked for presence here; their wanted features are covered by the empty
    // shortfall list at the end.
    for (const auto& entry : lists.depth) {
        if (entry.vk_format != vk::Format::eUndefined) {
            EXPECT_TRUE(table.Contains(entry.vk_format)) << vk::to_string(entry.vk_format);
        }
    }
    // The lists may carry eUndefined as a placeholder, as the skips above allow for, but it must
    // not reach the driver query.
    EXPECT_FALSE(queried.contains(vk::Format::eUndefined));
    EXPECT_TRUE(ShortfallLines(table, lists).empty());
}

TEST(FormatTable, ShortfallLinesNameEntriesThatLackWantedFeatures) {
    using AmdGpu::DataFormat;
    using AmdGpu::NumberFormat;
    using Z = AmdGpu::DepthBuffer::ZFormat;
    using S = AmdGpu::DepthBuffer::StencilFormat;
    // Three outcomes in three rows: the undefined format yields no line although its wanted
    // feature is nowhere offered, BC1 lacks two of its three features, and R8G8B8A8 has both of
    // its own.
    const LiverpoolToVK::SurfaceFormatInfo surface[] = {
        {DataFormat::FormatInvalid, NumberFormat::Unorm, vk::Format::eUndefined, F::eStorageImage},
        {DataFormat::FormatBc1, NumberFormat::Unorm, vk::Format::eBc1RgbaUnormBlock,
         F::eSampledImage | F::eTransferSrc | F::eTransferDst},
        {DataFormat::Format8_8_8_8, NumberFormat::Unorm, vk::Format::eR8G8B8A8Unorm,
         F::eSampledImage | F::eVertexBuffer},
    };
    const LiverpoolToVK::DepthFormatInfo depth[] = {
        {Z::Invalid, S::Invalid, vk::Format::eUndefined, F::eDepthStencilAttachment},
        {Z::Z16, S::Stencil8, vk::Format::eD16UnormS8Uint, F::eDepthStencilAttachment},
    };
    const FormatLists lists{surface, depth};
    // D16UnormS8Uint is left out, so its query answers with empty properties and its whole wanted
    // set is missing.
    const std::map<vk::Format, vk::FormatProperties3> known = {
        {vk::Format::eBc1RgbaUnormBlock, Props(F::eSampledImage)},
        // The vertex-buffer bit counts from the buffer features.
        {vk::Format::eR8G8B8A8Unorm, Props(F::eSampledImage, F::eVertexBuffer)},
    };
    FormatTable table;
    table.Fill(lists.Formats(), [&](vk::Format format) {
        const auto it = known.find(format);
        return it != known.end() ? it->second : vk::FormatProperties3{};
    });
    // Surface lines come before depth lines, and the vector comparison fixes order and number as
    // well as text. The formats and numbers print as raw enum values. Just the missing features
    // are named: BC1 has SampledImage, so that one does not appear.
    const std::vector<std::string> expected = {
        "Surface format data_format=35, number_format=0 is not fully supported "
        "(vk_format=Bc1RgbaUnormBlock, missing features={ TransferSrc | TransferDst })",
        "Depth format z_format=1, stencil_format=1 is not fully supported "
        "(vk_format=D16UnormS8Uint, missing features={ DepthStencilAttachment })",
    };
    EXPECT_EQ(ShortfallLines(table, lists), expected);
}

// The start-up's one line about what the device does without: the counts,
// singular or plural, and nothing when it does without nothing.
TEST(FormatSupport, TheShortfallSummaryCountsWhatTheDeviceDoesWithout) {
    // A count of zero drops its half of the sentence, two zeros give an empty string without even
    // a newline, and one switches the noun to the singular while "them" stays.
    const struct {
        size_t extensions, formats;
        const char* line;
    } cases[] = {
        {0, 0, ""},
        {14, 48,
         "GPU: 14 optional extensions unavailable, 48 formats not fully supported; the renderer does without "
         "them (QM_GPU_LOG=info lists them)\n"},
        {1, 0, "GPU: 1 optional extension unavailable; the renderer does without them (QM_GPU_LOG=info lists them)\n"},
        {0, 1, "GPU: 1 format not fully supported; the renderer does without them (QM_GPU_LOG=info lists them)\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceShortfallSummary(c.extensions, c.formats), c.line) << c.extensions << " " << c.formats;
    }
}

} // namespace
} // namespace Vulkan
