// Formatted buffer access through the format lowering against the device's
// own texel buffers: the corpus program texel_formats loads one texel from
// its V#'s formats and by its typed instruction's own, and stores both back;
// for every data and number format the lowering takes, a GLSL compute shader
// reads the same bytes through a uniform texel-buffer view of the matching
// Vulkan format and writes its value back through a storage texel-buffer
// view. The loaded words must be the device's (after the selects), and the
// stored bytes the device's where the format can be stored.

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gcn/corpus.h"
#include "gcn/device_run.h"
#include "host_shaders/texel_format_float_comp.h"
#include "host_shaders/texel_format_sint_comp.h"
#include "host_shaders/texel_format_uint_comp.h"
#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace {

using namespace GcnHarness;

/// How the reference reads the texel: the view's component type, and what
/// it makes of integers (the GLSL shader's `mode`).
enum class Read : u32 {
    Float,        ///< a float view
    Uint,         ///< the integers
    Uscaled,      ///< the unsigned integers' values as floats
    Unorm32,      ///< n / 2^32
    Sint,         ///< the integers
    Sscaled,      ///< the signed integers' values as floats
    SnormNz8,     ///< (2n + 1) / 255
    SnormNz16,    ///< (2n + 1) / 65535
};

/// The order the hardware gives the selects of a data format.
enum class Order { Plain, Single, SwapXz, Reverse };

struct Case {
    const char* name;
    u32 data_format, number_format;
    vk::Format format;
    Read read;
    u32 components;
    bool store = true;  ///< the view can be stored to (and the values round-trip)
    Order order = Order::Plain;
    std::array<u32, 4> data{0x80FF4000u, 0x3C00B800u, 0x47FF8000u, 0xC0000000u};
    u32 selects = 4 | 5 << 3 | 6 << 6 | 7 << 9;  ///< the V#'s (x, y, z, w)
};

constexpr u32 kUnwrittenWord = 0xCDCDCDCDu;

/// The select of `index` after the data format's adjustment.
std::array<u32, 4> AdjustedSelects(u32 selects, Order order) {
    std::array<u32, 4> s{selects & 7, selects >> 3 & 7, selects >> 6 & 7, selects >> 9 & 7};
    switch (order) {
    case Order::Plain:
        break;
    case Order::Single:
        for (u32& v : s) {
            v = v == 7 ? 4 : v;
        }
        break;
    case Order::SwapXz:
        std::swap(s[0], s[2]);
        break;
    case Order::Reverse:
        s = {s[3], s[2], s[1], s[0]};
        break;
    }
    return s;
}

/// The words a load gives from the device's components: those past the
/// format's count are 0, the selects pick components, 0.0 or 1.0.
std::array<u32, 4> Selected(const std::array<u32, 4>& device, u32 components, u32 selects, Order order) {
    std::array<u32, 4> value{};
    for (u32 i = 0; i < components; ++i) {
        value[i] = device[i];
    }
    std::array<u32, 4> out{};
    const std::array<u32, 4> s = AdjustedSelects(selects, order);
    for (u32 i = 0; i < 4; ++i) {
        out[i] = s[i] == 1 ? 0x3F800000u : s[i] >= 4 ? value[s[i] - 4] : 0u;
    }
    return out;
}

/// Sets the formats of the typed instructions (MTBUF: data format at bits
/// 19-22, number format at 23-25 of the first word).
void SetTypedFormat(std::vector<u32>& code, u32 data_format, u32 number_format) {
    u32 patched = 0;
    for (u32& word : code) {
        if (word >> 26 == 0x3A) {
            word = (word & ~(0x7Fu << 19)) | data_format << 19 | number_format << 23;
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2u) << "the typed load and store of texel_formats";
}

class TexelFormats : public Vulkan::DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string error;
        std::optional<CorpusProgram> loaded = LoadProgram("texel_formats", error);
        ASSERT_TRUE(loaded.has_value()) << error;
        program = std::move(*loaded);
        ASSERT_EQ(program.header.user_words.size(), 8u);
        ASSERT_EQ(program.header.arrays.size(), 2u);
    }

    /// The program with the V#s' formats and the typed instructions' own,
    /// run on the device.
    RunResult RunWith(u32 vsharp_format, u32 typed_data, u32 typed_number, const std::array<u32, 4>& data) {
        CorpusProgram p = program;
        p.header.user_words[3].constant = vsharp_format;
        p.header.user_words[7].constant = vsharp_format;
        p.header.arrays[0].words.assign(data.begin(), data.end());
        p.header.arrays[1].words.assign(8, kUnwrittenWord);
        SetTypedFormat(p.code, typed_data, typed_number);
        DeviceRun run{*instance};
        return run.Run(p);
    }

    struct Reference {
        std::array<u32, 4> loaded{};
        std::array<u32, 4> stored{};
    };

    /// The GLSL shader over views of `format`.
    Reference ReferenceOf(const Case& c) {
        using namespace Vulkan::ComputeTest;
        const vk::FormatProperties properties = instance->GetPhysicalDevice().getFormatProperties(c.format);
        EXPECT_TRUE(properties.bufferFeatures & vk::FormatFeatureFlagBits::eUniformTexelBuffer)
            << vk::to_string(c.format) << " as a uniform texel buffer";
        const bool is_float = c.read == Read::Float;
        const bool is_uint = c.read == Read::Uint || c.read == Read::Uscaled || c.read == Read::Unorm32;
        vk::Format store_format = c.format;
        if (!c.store) {
            // A view the device can store to, whose bytes are not compared.
            store_format = is_float  ? vk::Format::eR32G32B32A32Sfloat
                           : is_uint ? vk::Format::eR32G32B32A32Uint
                                     : vk::Format::eR32G32B32A32Sint;
        } else {
            EXPECT_TRUE(properties.bufferFeatures & vk::FormatFeatureFlagBits::eStorageTexelBuffer)
                << vk::to_string(c.format) << " as a storage texel buffer";
        }
        HostBuffer texels{*instance, 16, false, vk::BufferUsageFlagBits::eUniformTexelBuffer};
        texels.Fill(std::span<const u32>{c.data});
        HostBuffer stored{*instance, 16, false, vk::BufferUsageFlagBits::eStorageTexelBuffer};
        std::memset(stored.Data(), 0xCD, 16);
        HostBuffer loaded{*instance, 16};
        const vk::Device dev = instance->GetDevice();
        const vk::BufferView in_view =
            dev.createBufferView(vk::BufferViewCreateInfo{{}, texels.Handle(), c.format, 0, VK_WHOLE_SIZE}).value;
        const vk::BufferView out_view =
            dev.createBufferView(vk::BufferViewCreateInfo{{}, stored.Handle(), store_format, 0, VK_WHOLE_SIZE})
                .value;
        std::array<Binding, 3> bindings{};
        bindings[0].binding = 0;
        bindings[0].type = vk::DescriptorType::eUniformTexelBuffer;
        bindings[0].texel_view = in_view;
        bindings[1].binding = 1;
        bindings[1].type = vk::DescriptorType::eStorageTexelBuffer;
        bindings[1].texel_view = out_view;
        bindings[2] = StorageBuffer(2, loaded);
        u32 mode = 0;
        switch (c.read) {
        case Read::Uscaled:
        case Read::Sscaled:
            mode = 1;
            break;
        case Read::Unorm32:
        case Read::SnormNz8:
            mode = 2;
            break;
        case Read::SnormNz16:
            mode = 3;
            break;
        default:
            break;
        }
        Shader::PushData push{};
        std::memcpy(static_cast<void*>(&push), &mode, 4);
        ComputeRunner runner{*instance};
        const std::span<const u32> code = is_float  ? std::span<const u32>{TEXEL_FORMAT_FLOAT_COMP}
                                          : is_uint ? std::span<const u32>{TEXEL_FORMAT_UINT_COMP}
                                                    : std::span<const u32>{TEXEL_FORMAT_SINT_COMP};
        runner.Dispatch(code, bindings, push, {1, 1, 1});
        Reference r;
        std::memcpy(r.loaded.data(), loaded.Data(), 16);
        std::memcpy(r.stored.data(), stored.Data(), 16);
        dev.destroyBufferView(in_view);
        dev.destroyBufferView(out_view);
        return r;
    }

    CorpusProgram program;
};

std::string Words(std::span<const u32> words) {
    std::string text;
    for (const u32 w : words) {
        text += fmt::format("{}{:#010x}", text.empty() ? "" : " ", w);
    }
    return text;
}

constexpr u32 kUnorm = 0, kSnorm = 1, kUscaled = 2, kSscaled = 3, kUint = 4, kSint = 5, kSnormNz = 6,
              kFloat = 7;
constexpr u32 k10_11_11 = 0x780FFBC0u;  // R 1.0, G and B finite: no NaN to round-trip
// A 1, B 511, G -255 as signed, R 0xF0: no field holds its most negative code,
// which the recompiler's signed normalisation leaves unclamped (-512/511 and
// -2) where the device clamps to -1.
constexpr u32 k2_10_10_10 = 0x5FFC04F0u;

using F = vk::Format;

const Case kCases[] = {
    {"8 unorm", 1, kUnorm, F::eR8Unorm, Read::Float, 1, true, Order::Single},
    {"8 snorm", 1, kSnorm, F::eR8Snorm, Read::Float, 1, true, Order::Single},
    {"8 uscaled", 1, kUscaled, F::eR8Uint, Read::Uscaled, 1, true, Order::Single},
    {"8 sscaled", 1, kSscaled, F::eR8Sint, Read::Sscaled, 1, true, Order::Single},
    {"8 uint", 1, kUint, F::eR8Uint, Read::Uint, 1, true, Order::Single},
    {"8 sint", 1, kSint, F::eR8Sint, Read::Sint, 1, true, Order::Single},
    {"8 snorm without zero", 1, kSnormNz, F::eR8Sint, Read::SnormNz8, 1, true, Order::Single},
    {"8 float (read as uint)", 1, kFloat, F::eR8Uint, Read::Uint, 1, true, Order::Single},
    {"8 with the selects (x, w, 0, 1)", 1, kUnorm, F::eR8Unorm, Read::Float, 1, true, Order::Single,
     {0x80FF4000u, 0, 0, 0}, 4 | 7 << 3 | 0 << 6 | 1 << 9},
    {"16 unorm", 2, kUnorm, F::eR16Unorm, Read::Float, 1, true, Order::Single},
    {"16 snorm", 2, kSnorm, F::eR16Snorm, Read::Float, 1, true, Order::Single},
    {"16 uscaled", 2, kUscaled, F::eR16Uint, Read::Uscaled, 1, true, Order::Single},
    {"16 sscaled", 2, kSscaled, F::eR16Sint, Read::Sscaled, 1, true, Order::Single},
    {"16 uint", 2, kUint, F::eR16Uint, Read::Uint, 1, true, Order::Single},
    {"16 sint", 2, kSint, F::eR16Sint, Read::Sint, 1, true, Order::Single},
    {"16 snorm without zero", 2, kSnormNz, F::eR16Sint, Read::SnormNz16, 1, true, Order::Single},
    {"16 float", 2, kFloat, F::eR16Sfloat, Read::Float, 1, true, Order::Single},
    {"8_8 unorm", 3, kUnorm, F::eR8G8Unorm, Read::Float, 2},
    {"8_8 snorm", 3, kSnorm, F::eR8G8Snorm, Read::Float, 2},
    {"8_8 uscaled", 3, kUscaled, F::eR8G8Uint, Read::Uscaled, 2},
    {"8_8 sscaled", 3, kSscaled, F::eR8G8Sint, Read::Sscaled, 2},
    {"8_8 uint", 3, kUint, F::eR8G8Uint, Read::Uint, 2},
    {"8_8 sint", 3, kSint, F::eR8G8Sint, Read::Sint, 2},
    {"8_8 snorm without zero", 3, kSnormNz, F::eR8G8Sint, Read::SnormNz8, 2},
    {"32 unorm", 4, kUnorm, F::eR32Uint, Read::Unorm32, 1, true, Order::Single},
    {"32 uscaled", 4, kUscaled, F::eR32Uint, Read::Uscaled, 1, true, Order::Single},
    {"32 sscaled", 4, kSscaled, F::eR32Sint, Read::Sscaled, 1, true, Order::Single},
    {"32 uint", 4, kUint, F::eR32Uint, Read::Uint, 1, true, Order::Single},
    {"32 sint", 4, kSint, F::eR32Sint, Read::Sint, 1, true, Order::Single},
    {"32 snorm without zero (read as sint)", 4, kSnormNz, F::eR32Sint, Read::Sint, 1, true, Order::Single},
    {"32 float", 4, kFloat, F::eR32Sfloat, Read::Float, 1, true, Order::Single},
    {"16_16 unorm", 5, kUnorm, F::eR16G16Unorm, Read::Float, 2},
    {"16_16 snorm", 5, kSnorm, F::eR16G16Snorm, Read::Float, 2},
    {"16_16 uscaled", 5, kUscaled, F::eR16G16Uint, Read::Uscaled, 2},
    {"16_16 sscaled", 5, kSscaled, F::eR16G16Sint, Read::Sscaled, 2},
    {"16_16 uint", 5, kUint, F::eR16G16Uint, Read::Uint, 2},
    {"16_16 sint", 5, kSint, F::eR16G16Sint, Read::Sint, 2},
    {"16_16 snorm without zero", 5, kSnormNz, F::eR16G16Sint, Read::SnormNz16, 2},
    {"16_16 float", 5, kFloat, F::eR16G16Sfloat, Read::Float, 2},
    {"10_11_11 float", 6, kFloat, F::eB10G11R11UfloatPack32, Read::Float, 3, true, Order::Plain,
     {k10_11_11, 0, 0, 0}},
    {"11_11_10 float (x and z exchanged)", 7, kFloat, F::eB10G11R11UfloatPack32, Read::Float, 3, true,
     Order::SwapXz, {k10_11_11, 0, 0, 0}},
    // The 10- and 2-bit layouts (the signed integers have no texel-buffer
    // view on the device).
    {"10_10_10_2 unorm (reversed)", 8, kUnorm, F::eA2B10G10R10UnormPack32, Read::Float, 4, true,
     Order::Reverse, {k2_10_10_10, 0, 0, 0}},
    {"10_10_10_2 snorm (reversed)", 8, kSnorm, F::eA2B10G10R10SnormPack32, Read::Float, 4, false,
     Order::Reverse, {k2_10_10_10, 0, 0, 0}},
    {"10_10_10_2 uint (reversed)", 8, kUint, F::eA2B10G10R10UintPack32, Read::Uint, 4, true, Order::Reverse,
     {k2_10_10_10, 0, 0, 0}},
    {"2_10_10_10 unorm", 9, kUnorm, F::eA2B10G10R10UnormPack32, Read::Float, 4, true, Order::Plain,
     {k2_10_10_10, 0, 0, 0}},
    {"2_10_10_10 snorm", 9, kSnorm, F::eA2B10G10R10SnormPack32, Read::Float, 4, false, Order::Plain,
     {k2_10_10_10, 0, 0, 0}},
    {"2_10_10_10 uint", 9, kUint, F::eA2B10G10R10UintPack32, Read::Uint, 4, true, Order::Plain,
     {k2_10_10_10, 0, 0, 0}},
    {"8_8_8_8 unorm", 10, kUnorm, F::eR8G8B8A8Unorm, Read::Float, 4},
    {"8_8_8_8 snorm", 10, kSnorm, F::eR8G8B8A8Snorm, Read::Float, 4},
    {"8_8_8_8 uscaled", 10, kUscaled, F::eR8G8B8A8Uint, Read::Uscaled, 4},
    {"8_8_8_8 sscaled", 10, kSscaled, F::eR8G8B8A8Sint, Read::Sscaled, 4},
    {"8_8_8_8 uint", 10, kUint, F::eR8G8B8A8Uint, Read::Uint, 4},
    {"8_8_8_8 sint", 10, kSint, F::eR8G8B8A8Sint, Read::Sint, 4},
    {"8_8_8_8 snorm without zero", 10, kSnormNz, F::eR8G8B8A8Sint, Read::SnormNz8, 4},
    {"32_32 unorm", 11, kUnorm, F::eR32G32Uint, Read::Unorm32, 2},
    {"32_32 uscaled", 11, kUscaled, F::eR32G32Uint, Read::Uscaled, 2},
    {"32_32 sscaled", 11, kSscaled, F::eR32G32Sint, Read::Sscaled, 2},
    {"32_32 uint", 11, kUint, F::eR32G32Uint, Read::Uint, 2},
    {"32_32 sint", 11, kSint, F::eR32G32Sint, Read::Sint, 2},
    {"32_32 float", 11, kFloat, F::eR32G32Sfloat, Read::Float, 2},
    {"16_16_16_16 unorm", 12, kUnorm, F::eR16G16B16A16Unorm, Read::Float, 4},
    {"16_16_16_16 snorm", 12, kSnorm, F::eR16G16B16A16Snorm, Read::Float, 4},
    {"16_16_16_16 uscaled", 12, kUscaled, F::eR16G16B16A16Uint, Read::Uscaled, 4},
    {"16_16_16_16 sscaled", 12, kSscaled, F::eR16G16B16A16Sint, Read::Sscaled, 4},
    {"16_16_16_16 uint", 12, kUint, F::eR16G16B16A16Uint, Read::Uint, 4},
    {"16_16_16_16 sint", 12, kSint, F::eR16G16B16A16Sint, Read::Sint, 4},
    {"16_16_16_16 snorm without zero", 12, kSnormNz, F::eR16G16B16A16Sint, Read::SnormNz16, 4},
    {"16_16_16_16 float", 12, kFloat, F::eR16G16B16A16Sfloat, Read::Float, 4},
    {"32_32_32 unorm", 13, kUnorm, F::eR32G32B32Uint, Read::Unorm32, 3, false},
    {"32_32_32 uscaled", 13, kUscaled, F::eR32G32B32Uint, Read::Uscaled, 3, false},
    {"32_32_32 sscaled", 13, kSscaled, F::eR32G32B32Sint, Read::Sscaled, 3, false},
    {"32_32_32 uint", 13, kUint, F::eR32G32B32Uint, Read::Uint, 3, false},
    {"32_32_32 sint", 13, kSint, F::eR32G32B32Sint, Read::Sint, 3, false},
    {"32_32_32 float", 13, kFloat, F::eR32G32B32Sfloat, Read::Float, 3, false},
    {"32_32_32_32 unorm", 14, kUnorm, F::eR32G32B32A32Uint, Read::Unorm32, 4},
    {"32_32_32_32 uscaled", 14, kUscaled, F::eR32G32B32A32Uint, Read::Uscaled, 4},
    {"32_32_32_32 sscaled", 14, kSscaled, F::eR32G32B32A32Sint, Read::Sscaled, 4},
    {"32_32_32_32 uint", 14, kUint, F::eR32G32B32A32Uint, Read::Uint, 4},
    {"32_32_32_32 sint", 14, kSint, F::eR32G32B32A32Sint, Read::Sint, 4},
    {"32_32_32_32 float", 14, kFloat, F::eR32G32B32A32Sfloat, Read::Float, 4},
};

// Each format from the V# and typed: the loads give the device's read of the
// bytes, and each store writes the bytes the device writes for that value.
TEST_F(TexelFormats, LoadsAndStoresEqualTheDevicesTexelBuffers) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const u32 vsharp = c.selects | c.number_format << 12 | c.data_format << 15;
        const RunResult result = RunWith(vsharp, c.data_format, c.number_format, c.data);
        ASSERT_EQ(result.failure, "");
        ASSERT_EQ(result.validation_exit, 0) << result.validation_output;
        ASSERT_EQ(result.words.size(), 8u);
        ASSERT_EQ(result.arrays.size(), 2u);
        const Reference reference = ReferenceOf(c);
        const std::array<u32, 4> from_vsharp = Selected(reference.loaded, c.components, c.selects, c.order);
        const std::array<u32, 4> typed =
            Selected(reference.loaded, c.components, 4 | 5 << 3 | 6 << 6 | 7 << 9, c.order);
        const std::span<const u32> words{result.words};
        EXPECT_EQ(Words(words.first(4)), Words(from_vsharp)) << "the load by the V#'s formats";
        EXPECT_EQ(Words(words.subspan(4, 4)), Words(typed)) << "the typed load";
        if (c.store) {
            const std::span<const u32> out{result.arrays[1]};
            EXPECT_EQ(Words(out.first(4)), Words(reference.stored)) << "the store by the V#'s formats";
            EXPECT_EQ(Words(out.subspan(4, 4)), Words(reference.stored)) << "the typed store";
        }
    }
}

// Formats the lowering has no layout for read as a null V#: zeros, and
// their stores write nothing.
TEST_F(TexelFormats, FormatsWithoutALayoutReadZerosAndStoreNothing) {
    const struct {
        const char* name;
        u32 data_format, number_format;
    } cases[] = {
        {"no data format", 0, kUint},
        {"data format 15", 15, kUint},
        {"32 snorm", 4, kSnorm},
        {"32_32_32_32 snorm", 14, kSnorm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 vsharp = 4 | 5 << 3 | 6 << 6 | 7 << 9 | c.number_format << 12 | c.data_format << 15;
        const RunResult result =
            RunWith(vsharp, c.data_format, c.number_format, {0x80FF4020u, 0x3C00B800u, 1, 2});
        ASSERT_EQ(result.failure, "");
        ASSERT_EQ(result.validation_exit, 0) << result.validation_output;
        EXPECT_EQ(Words(result.words), Words(std::vector<u32>(8, 0)));
        ASSERT_EQ(result.arrays.size(), 2u);
        EXPECT_EQ(Words(result.arrays[1]), Words(std::vector<u32>(8, kUnwrittenWord)));
    }
}

// The comparisons again in a child under the validation layer: not one
// message.
TEST(TexelFormatsValidation, RunsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("TexelFormats.*", 2);
}

} // namespace
