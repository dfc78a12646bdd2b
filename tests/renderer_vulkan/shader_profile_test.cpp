// The device profile: each field from the device records and the switches,
// over fake records, and on the installed driver against vulkaninfo.

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "support/process.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"

namespace Vulkan {
namespace {

struct FakeDevice {
    vk::PhysicalDeviceProperties properties{};
    vk::PhysicalDeviceVulkan11Properties vk11{};
    vk::PhysicalDeviceVulkan12Properties vk12{};
    ReportedFeatures reported{};
    DeviceFlags flags{};
    vk::DriverId driver{};

    Shader::Profile Build(const char* interp_int_fix = nullptr) const {
        return BuildShaderProfile({properties, vk11, vk12, reported, flags, driver}, 12,
                                  interp_int_fix);
    }
};

TEST(ShaderProfile, FieldsComeFromTheDeviceRecords) {
    FakeDevice d;
    d.properties.limits.maxViewportDimensions[0] = 8192;
    d.properties.limits.maxViewportDimensions[1] = 4096;
    d.properties.limits.maxComputeSharedMemorySize = 65536;
    d.properties.limits.minStorageBufferOffsetAlignment = 4;
    d.vk11.subgroupSize = 64;
    d.vk12.denormBehaviorIndependence = vk::ShaderFloatControlsIndependence::eNone;
    d.vk12.roundingModeIndependence = vk::ShaderFloatControlsIndependence::eAll;
    d.vk12.shaderDenormFlushToZeroFloat32 = VK_TRUE;
    d.vk12.shaderRoundingModeRTZFloat16 = VK_TRUE;
    d.vk12.shaderSignedZeroInfNanPreserveFloat64 = VK_TRUE;
    d.reported.vk12.shaderInt8 = VK_TRUE;
    d.reported.features.shaderFloat64 = VK_TRUE;
    d.reported.vk12.shaderSharedInt64Atomics = VK_TRUE;
    d.reported.atomic_float2.shaderBufferFloat32AtomicMinMax = VK_TRUE;
    d.reported.shader_clock.shaderSubgroupClock = VK_TRUE;
    d.reported.workgroup_layout.workgroupMemoryExplicitLayout16BitAccess = VK_TRUE;
    d.flags.amd_gcn_shader = true;
    d.flags.shader_stencil_export = true;
    const Shader::Profile p = d.Build();
    EXPECT_EQ(p.max_viewport_width, 8192u);
    EXPECT_EQ(p.max_viewport_height, 4096u);
    EXPECT_EQ(p.max_shared_memory_size, 65536u);
    EXPECT_EQ(p.supported_spirv, 0x00010600u);
    EXPECT_EQ(p.subgroup_size, 64u);
    EXPECT_EQ(p.page_bits, 12u);
    EXPECT_EQ(p.support_int8, 1);
    EXPECT_EQ(p.support_int16, 0);
    EXPECT_EQ(p.support_float64, 1);
    EXPECT_EQ(p.support_separate_denorm_behavior, 0);
    EXPECT_EQ(p.support_separate_rounding_mode, 1);
    EXPECT_EQ(p.support_fp32_denorm_flush, 1);
    EXPECT_EQ(p.support_fp16_round_to_zero, 1);
    EXPECT_EQ(p.support_fp64_signed_zero_inf_nan_preserve, 1);
    EXPECT_EQ(p.support_shared_int64_atomics, 1);
    EXPECT_EQ(p.support_gcn_shader, 1);
    EXPECT_EQ(p.support_stencil_export, 1);
    // Features of extensions count only with their extension enabled.
    EXPECT_EQ(p.support_buffer_fp32_atomic_min_max, 0);
    EXPECT_EQ(p.support_subgroup_clock, 0);
    EXPECT_EQ(p.support_explicit_workgroup_layout, 0);
    d.flags.shader_atomic_float2 = d.flags.shader_clock = d.flags.workgroup_memory_explicit_layout =
        true;
    const Shader::Profile q = d.Build();
    EXPECT_EQ(q.support_buffer_fp32_atomic_min_max, 1);
    EXPECT_EQ(q.support_image_fp32_atomic_min_max, 0);
    EXPECT_EQ(q.support_subgroup_clock, 1);
    EXPECT_EQ(q.support_explicit_workgroup_layout, 1);
    // An alignment of 4 needs no offsets in the push data; 16 does.
    EXPECT_EQ(p.needs_buffer_offsets, 0);
    d.properties.limits.minStorageBufferOffsetAlignment = 16;
    EXPECT_EQ(d.Build().needs_buffer_offsets, 1);
    EXPECT_EQ(p.padding, 0);
}

TEST(ShaderProfile, DriverWorkarounds) {
    struct Case {
        u32 driver;
        bool barycentric;
        const char* interp_int_fix;
        u8 manual_interpolation;
        u8 interpolated_integer_fix;
        u8 lds_barriers;
        u8 unorm8_fixup;
        u8 clip_emulation;
    };
    const Case cases[] = {
        {4, true, nullptr, 1, 0, 1, 0, 1},
        {4, false, nullptr, 0, 1, 1, 0, 1},
        {4, false, "0", 0, 0, 1, 0, 1},
        {13, true, "1", 0, 1, 0, 0, 0},
        {13, false, "yes", 0, 0, 0, 0, 0},
        {28, false, nullptr, 0, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        FakeDevice d;
        d.driver = static_cast<vk::DriverId>(c.driver);
        d.flags.fragment_shader_barycentric = c.barycentric;
        const Shader::Profile p = d.Build(c.interp_int_fix);
        SCOPED_TRACE(testing::Message() << c.driver << " " << c.barycentric);
        EXPECT_EQ(p.support_fragment_barycentric, c.barycentric ? 1 : 0);
        EXPECT_EQ(p.needs_manual_interpolation, c.manual_interpolation);
        EXPECT_EQ(p.needs_interpolated_integer_fix, c.interpolated_integer_fix);
        EXPECT_EQ(p.needs_lds_barriers, c.lds_barriers);
        EXPECT_EQ(p.needs_unorm8_export_fixup, c.unorm8_fixup);
        EXPECT_EQ(p.needs_clip_distance_emulation, c.clip_emulation);
        EXPECT_EQ(p.clamp_as_min_max, 0);
        EXPECT_EQ(p.lower_left_origin, 0);
    }
}

/// The first "key = value" of each key in vulkaninfo's report.
std::map<std::string, std::string> VulkanInfoValues() {
    QmTest::ProcessOptions no_display;
    no_display.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    const auto info = QmTest::RunProcess({"/usr/bin/vulkaninfo"}, no_display);
    EXPECT_EQ(info.exit_code, 0) << info.err;
    std::map<std::string, std::string> values;
    std::istringstream lines{info.out};
    std::string line;
    std::string previous_key;
    while (std::getline(lines, line)) {
        const size_t eq = line.find(" = ");
        const size_t colon = line.find(": count = ");
        if (colon != std::string::npos) {
            previous_key = line.substr(line.find_first_not_of('\t'), colon - 1);
            continue;
        }
        if (eq == std::string::npos) {
            // The elements of an array follow its line, one to a line.
            const size_t start = line.find_first_not_of('\t');
            if (!previous_key.empty() && start != std::string::npos) {
                for (int n = 0;; ++n) {
                    const std::string key = previous_key + "[" + std::to_string(n) + "]";
                    if (values.emplace(key, line.substr(start)).second) {
                        break;
                    }
                    if (n > 8) {
                        break;
                    }
                }
            }
            continue;
        }
        previous_key.clear();
        const size_t start = line.find_first_not_of('\t');
        std::string key = line.substr(start, eq - start);
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        values.emplace(key, line.substr(eq + 3));
    }
    return values;
}

u32 Number(const std::string& text) {
    return static_cast<u32>(std::stoul(text, nullptr, 0));
}

u8 Bool(const std::string& text) {
    return text == "true" ? 1 : 0;
}

class ShaderProfileOnDevice : public DeviceTest::DeviceFixture {};

TEST_F(ShaderProfileOnDevice, AgreesWithVulkanInfo) {
    const Shader::Profile p = BuildShaderProfile(*instance, 16);
    auto values = VulkanInfoValues();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(p.subgroup_size, Number(values["subgroupSize"]));
    EXPECT_EQ(p.max_shared_memory_size, Number(values["maxComputeSharedMemorySize"]));
    EXPECT_EQ(p.max_viewport_width, Number(values["maxViewportDimensions[0]"]));
    EXPECT_EQ(p.max_viewport_height, Number(values["maxViewportDimensions[1]"]));
    EXPECT_EQ(p.needs_buffer_offsets,
              Number(values["minStorageBufferOffsetAlignment"]) > 4 ? 1 : 0);
    EXPECT_EQ(p.support_fp32_denorm_flush, Bool(values["shaderDenormFlushToZeroFloat32"]));
    EXPECT_EQ(p.support_fp32_round_to_zero, Bool(values["shaderRoundingModeRTZFloat32"]));
    EXPECT_EQ(p.support_fp32_signed_zero_inf_nan_preserve,
              Bool(values["shaderSignedZeroInfNanPreserveFloat32"]));
    EXPECT_EQ(p.support_int8, Bool(values["shaderInt8"]));
    EXPECT_EQ(p.support_float64, Bool(values["shaderFloat64"]));
    EXPECT_EQ(p.page_bits, 16u);
    // What lavapipe is known to report.
    if (instance->GetDriverId() == vk::DriverId::eMesaLlvmpipe) {
        EXPECT_EQ(p.subgroup_size, 8u);
        EXPECT_EQ(p.max_shared_memory_size, 32768u);
        EXPECT_EQ(p.needs_buffer_offsets, 1);
        EXPECT_EQ(p.support_fp32_denorm_flush, 0);
        EXPECT_EQ(p.support_fp32_round_to_zero, 0);
    }
}

TEST(ShaderProfile, TheLastByteIsNotCompared) {
    Shader::Profile a{};
    Shader::Profile b{};
    b.padding = 1;
    EXPECT_EQ(a, b);
    b.support_stencil_export = 1;
    EXPECT_NE(a, b);
}

} // namespace
} // namespace Vulkan
