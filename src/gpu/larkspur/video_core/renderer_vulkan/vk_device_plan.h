#pragma once

// The decisions of logical-device creation as a pure function of what the
// device reports and of the switches: which extensions are enabled, which
// capability flags the renderer reads, the queue family, the upscaler support
// codes and the chain of enabled features. Fake device descriptions test it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_upscaler_support.h"

namespace Vulkan {

/// Feature records as the device filled them. A record of an extension the
/// device does not list stays zero.
struct ReportedFeatures {
    vk::PhysicalDeviceFeatures features{};
    vk::PhysicalDeviceVulkan11Features vk11{};
    vk::PhysicalDeviceVulkan12Features vk12{};
    vk::PhysicalDeviceVulkan13Features vk13{};
    vk::PhysicalDeviceRobustness2FeaturesEXT robustness2{};
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state3{};
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart{};
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT atomic_float2{};
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_layout{};
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d{};
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock{};
    Compat::ComputeShaderDerivativesFeatures compute_derivatives{};
    Compat::MixedFloatDotProductFeatures mixed_float_dot_product{};
    vk::PhysicalDeviceMutableDescriptorTypeFeaturesEXT mutable_descriptor{};
    vk::PhysicalDeviceDescriptorBufferFeaturesEXT descriptor_buffer{};
    vk::PhysicalDeviceFaultFeaturesEXT device_fault{};
    vk::PhysicalDevicePresentIdFeaturesKHR present_id{};
    Compat::AntiLagFeatures anti_lag{};
    // The features that device creation switches on with their extension;
    // each is confirmed before its extension is asked for.
    vk::PhysicalDeviceCustomBorderColorFeaturesEXT custom_border_color{};
    vk::PhysicalDeviceDepthClipControlFeaturesEXT depth_clip_control{};
    vk::PhysicalDeviceDepthClipEnableFeaturesEXT depth_clip_enable{};
    vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT vertex_input_dynamic_state{};
    vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR fragment_shader_barycentric{};
    vk::PhysicalDeviceProvokingVertexFeaturesEXT provoking_vertex{};
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT vertex_attribute_divisor{};
    Compat::Maintenance5Features maintenance5{};
    Compat::Maintenance8Features maintenance8{};
    vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT feedback_loop_layout{};
    Compat::AttachmentFeedbackLoopDynamicStateFeatures feedback_loop_dynamic_state{};
    vk::PhysicalDeviceImageViewMinLodFeaturesEXT image_view_min_lod{};
};

/// Everything device creation decides from.
struct DeviceDescription {
    std::vector<std::string> extensions;
    u32 api_version = 0;
    u32 vendor_id = 0;
    std::string device_name;
    std::vector<vk::QueueFamilyProperties> queue_families;
    ReportedFeatures reported;
};

struct DeviceSwitches {
    bool low_latency_wanted = false;  ///< QM_LOW_LATENCY for this vendor
    bool checkpoints_wanted = false;  ///< QM_GPU_CHECKPOINTS
    bool fsr411_asked = false;        ///< QM_FSR411_NATIVE=1 or QM_FSR411_BACKEND=dx12
    bool fsr4vk_disabled = false;     ///< QM_FSR4VK=0
};

/// The back ends' probes. The instance fills them with the real ones; tests with fakes.
struct UpscalerProbes {
    std::function<Fsr411Support()> interop;
    std::function<Fsr411Support()> native;  ///< the Direct3D 12 upscaler on the adapter
    std::function<std::optional<std::string>()> fsr4vk_requirement;
    bool fsr4vk_files = false;
    bool fg_windows = false;
    bool fg_library = false;
};

/// Capability flags the renderer reads: each true only when its extension
/// (and the features switched on with it) was enabled.
struct DeviceFlags {
    bool maintenance5 = false;
    bool device_fault = false;
    bool maintenance8 = false;
    bool attachment_feedback_loop = false;
    bool depth_range_unrestricted = false;
    bool extended_dynamic_state3 = false;
    bool custom_border_color = false;
    bool depth_clip_control = false;
    bool depth_clip_enable = false;
    bool vertex_input_dynamic_state = false;
    bool list_restart = false;
    bool amd_explicit_vertex_parameter = false;
    bool fragment_shader_barycentric = false;
    bool provoking_vertex = false;
    bool shader_stencil_export = false;
    bool image_load_store_lod = false;
    bool amd_gcn_shader = false;
    bool amd_trinary_minmax = false;
    bool nv_framebuffer_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;
    bool shader_atomic_float = false;
    bool shader_atomic_float2 = false;
    bool workgroup_memory_explicit_layout = false;
    bool image_2d_view_of_3d = false;
    bool image_view_min_lod = false;
    bool memory_budget = false;
    bool compute_shader_derivatives = false;
    bool mixed_float_dot_product = false;
    bool dx12_interop = false;
    bool shader_clock = false;
    bool present_id = false;
    bool nv_low_latency2 = false;
    bool amd_anti_lag = false;
    bool nv_diagnostic_checkpoints = false;
    bool amd_buffer_marker = false;
    bool fsr4vk_usable = false;
    bool fsr411_native = false;
    bool mlfg_queue_pair = false;
};

struct UpscalerStatus {
    u32 fsr411_status = FSR_CHECK_FAILED;
    u32 interop_status = FSR_CHECK_FAILED;
    u32 fsr4vk_status = FSR_CHECK_FAILED;
    std::string dx12_problem;
    std::string fsr4vk_problem;
};

struct DevicePlan {
    /// Set when the device lacks a required extension or feature: a fatal stop.
    std::optional<std::string> missing_extension;
    std::optional<std::string> missing_feature;
    /// Set when no device can be made (the Critical line to log).
    std::optional<std::string> failure;
    std::vector<std::string> extensions;  ///< in the order they were added
    DeviceFlags flags;
    UpscalerStatus upscaler;
    u32 queue_family_index = 0;
    u32 queue_count = 1;
    /// Lines for standard output, in order.
    std::vector<std::string> status_lines;
};

DevicePlan PlanDevice(const DeviceDescription& device, const DeviceSwitches& switches,
                      const UpscalerProbes& probes);

/// Takes the fatal stop of a plan that lacks a required extension or feature.
void CheckRequired(const DevicePlan& plan);

/// Adds names not yet in the list, in their order, while the list holds fewer than 64.
void MergeExtensions(std::vector<std::string>& list, const std::vector<std::string>& extra);

/// True when the name holds "RX 9" followed by three more digits and then the
/// end or a space (only the first "RX 9" counts).
bool IsRx9000Name(std::string_view name);

/// The chain of enabled features handed to device creation. Structures of
/// extensions that were not enabled are out of the chain.
struct EnabledFeatures {
    vk::PhysicalDeviceFeatures2 features2{};
    vk::PhysicalDeviceVulkan11Features vk11{};
    vk::PhysicalDeviceVulkan12Features vk12{};
    vk::PhysicalDeviceVulkan13Features vk13{};
    vk::PhysicalDeviceMutableDescriptorTypeFeaturesEXT mutable_descriptor{};
    vk::PhysicalDeviceDescriptorBufferFeaturesEXT descriptor_buffer{};
    vk::PhysicalDeviceCustomBorderColorFeaturesEXT custom_border_color{};
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state3{};
    vk::PhysicalDeviceDepthClipControlFeaturesEXT depth_clip_control{};
    vk::PhysicalDeviceDepthClipEnableFeaturesEXT depth_clip_enable{};
    vk::PhysicalDeviceRobustness2FeaturesEXT robustness2{};
    vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT vertex_input_dynamic_state{};
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart{};
    vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR fragment_shader_barycentric{};
    vk::PhysicalDeviceProvokingVertexFeaturesEXT provoking_vertex{};
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT vertex_attribute_divisor{};
    Compat::Maintenance5Features maintenance5{};
    vk::PhysicalDeviceFaultFeaturesEXT device_fault{};
    Compat::Maintenance8Features maintenance8{};
    vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT feedback_loop_layout{};
    Compat::AttachmentFeedbackLoopDynamicStateFeatures feedback_loop_dynamic_state{};
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT atomic_float2{};
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_layout{};
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d{};
    vk::PhysicalDeviceImageViewMinLodFeaturesEXT image_view_min_lod{};
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock{};
    Compat::ComputeShaderDerivativesFeatures compute_derivatives{};
    Compat::MixedFloatDotProductFeatures mixed_float_dot_product{};
    vk::PhysicalDevicePresentIdFeaturesKHR present_id{};
    Compat::AntiLagFeatures anti_lag{};

    EnabledFeatures() = default;
    // The chain points into the object itself.
    EnabledFeatures(const EnabledFeatures&) = delete;
    EnabledFeatures& operator=(const EnabledFeatures&) = delete;

    /// The head of the chain (the features 2 record).
    const void* Head() const { return &features2; }
};

/// Fills the chain's values and links it for the flags of the plan.
void BuildEnabledFeatures(EnabledFeatures& out, const ReportedFeatures& reported,
                          const DeviceFlags& flags);

} // namespace Vulkan
