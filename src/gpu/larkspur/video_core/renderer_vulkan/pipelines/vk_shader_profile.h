#pragma once

// The device profile of shader compilation, filled from what the device
// reports and what device creation enabled and probed. The pipeline cache builds it once
// when it is created.

#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/device/vk_device_plan.h"

namespace Vulkan {

class Instance;

/// What the profile is made from; the instance's records, or a test's.
struct ShaderProfileSource {
    const vk::PhysicalDeviceProperties& properties;
    const vk::PhysicalDeviceVulkan11Properties& vk11;
    const vk::PhysicalDeviceVulkan12Properties& vk12;
    const ReportedFeatures& reported;
    const DeviceFlags& flags;
    vk::DriverId driver_id;
    /// Device creation's decision on 64-bit rounding (Instance::F64Rounding).
    bool f64_rounding_on_bits = false;
};

/// The profile for a device. `page_bits` is log2 of the buffer cache's
/// device-address page size; `interp_int_fix` is the text of
/// QM_INTERP_INT_FIX, or null when it is not set.
Shader::Profile BuildShaderProfile(const ShaderProfileSource& source, u32 page_bits,
                                   const char* interp_int_fix);

/// The profile of the instance's device, with QM_INTERP_INT_FIX read now.
Shader::Profile BuildShaderProfile(const Instance& instance, u32 page_bits);

} // namespace Vulkan
