#pragma once

// The decisions of logical-device creation as a pure function of what the
// device reports and of the switches: which extensions are enabled, which
// capability flags the renderer reads, the queue family, the upscaler support
// codes and the chain of enabled features. Fake device descriptions test it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/upscaler/vk_upscaler_support.h"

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
    /// QM_VK_NO_EDS3=1 and QM_VK_NO_VERTEX_INPUT_DYNAMIC=1: the device is made
    /// without VK_EXT_extended_dynamic_state3, or without
    /// VK_EXT_vertex_input_dynamic_state, even when it offers them, so that
    /// the pipelines carry those states as static state (for drivers whose
    /// extension misbehaves, and to run the static paths on any device).
    bool extended_dynamic_state3_off = false;
    bool vertex_input_dynamic_state_off = false;
    /// QM_VK_NO_STENCIL_EXPORT=1: VK_EXT_shader_stencil_export is left off,
    /// so that the paths without it (the scene targets' stencil passes, the
    /// recompiler's stencil reference) run on any device.
    bool shader_stencil_export_off = false;
};

/// The back ends' probes. The instance fills them with the real ones; tests with fakes.
struct UpscalerProbes {
    std::function<Fsr411Support()> interop;
    std::function<Fsr411Support()> native;  ///< the Direct3D 12 upscaler on the adapter
    std::function<std::optional<std::string>()> fsr4vk_requirement;
    bool fsr4vk_files = false;
    /// The verified provider's own refusal at start-up ("the provider answered
    /// ..."), empty when it answered or was not asked.
    std::string fsr4vk_answer;
    bool fg_windows = false;
    bool fg_library = false;
};

/// Capability flags the renderer reads (through `Instance::Flags()`). Each is
/// true only when its extension was enabled. An optional extension is enabled
/// only together with the features that device creation switches on with it,
/// so where a flag names features below it means "the extension and those
/// features": a device that lists the extension but does not report one of
/// them leaves the extension off and the flag false, and the renderer takes
/// its fallback as if the extension were missing.
struct DeviceFlags {
    bool maintenance5 = false;             ///< with maintenance5
    bool device_fault = false;             ///< with deviceFault
    bool maintenance8 = false;             ///< with maintenance8
    /// Both feedback-loop extensions, with attachmentFeedbackLoopLayout and
    /// attachmentFeedbackLoopDynamicState.
    bool attachment_feedback_loop = false;
    bool depth_range_unrestricted = false;
    /// The extension only; extendedDynamicState3ColorWriteMask is enabled as
    /// reported, so a reader that needs it asks the kept record.
    bool extended_dynamic_state3 = false;
    /// With customBorderColors and customBorderColorWithoutFormat: custom
    /// border colours can be used without naming the sampler's format.
    bool custom_border_color = false;
    bool depth_clip_control = false;          ///< with depthClipControl
    bool depth_clip_enable = false;           ///< with depthClipEnable
    bool vertex_input_dynamic_state = false;  ///< with vertexInputDynamicState
    /// The extension only; its two features are enabled as reported.
    bool list_restart = false;
    bool amd_explicit_vertex_parameter = false;
    /// With fragmentShaderBarycentric; asked only when
    /// `amd_explicit_vertex_parameter` is false.
    bool fragment_shader_barycentric = false;
    bool provoking_vertex = false;  ///< with provokingVertexLast
    bool shader_stencil_export = false;
    bool image_load_store_lod = false;
    bool amd_gcn_shader = false;
    bool amd_trinary_minmax = false;
    bool nv_framebuffer_mixed_samples = false;
    bool amd_mixed_attachment_samples = false;
    bool shader_atomic_float = false;
    /// The extension only; its min/max features are enabled as reported.
    bool shader_atomic_float2 = false;
    /// The extension only; its three features are enabled as reported.
    bool workgroup_memory_explicit_layout = false;
    /// The extension only; image2DViewOf3D and sampler2DViewOf3D as reported.
    bool image_2d_view_of_3d = false;
    bool image_view_min_lod = false;  ///< with minLod
    bool memory_budget = false;
    /// Host pages can be imported as device memory (zero buffers without a fill).
    bool external_memory_host = false;
    /// Swapchain images can be viewed in another format of their class (the
    /// present draws through an sRGB view of a UNORM swapchain).
    bool swapchain_mutable_format = false;
    /// The extension only; its two derivative-group features as reported.
    bool compute_shader_derivatives = false;
    /// With shaderMixedFloatDotProductFloat16AccFloat32 (the only one enabled).
    bool mixed_float_dot_product = false;
    bool dx12_interop = false;  ///< both Win32 external memory and semaphore extensions
    /// The extension only; shaderSubgroupClock as reported.
    bool shader_clock = false;
    bool present_id = false;       ///< with presentId; only when low latency is wanted
    bool nv_low_latency2 = false;  ///< with `present_id` and timelineSemaphore
    bool amd_anti_lag = false;     ///< with antiLag, only without `nv_low_latency2`
    bool nv_diagnostic_checkpoints = false;  ///< only when checkpoints are wanted
    bool amd_buffer_marker = false;  ///< only when wanted and the NVIDIA one is missing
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
    /// Optional extensions asked for that the device lacks (or lacks the
    /// features of), in the order they were asked for.
    std::vector<std::string> left_out;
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

/// Creates the device with `names`, of which those after the first
/// `own_count` came from DLSS. When creation fails with DLSS names in the
/// list: the Warning line, `drop_dlss` with the failing result, and one more
/// attempt with the first `own_count` names only (the list is cut back).
/// Returns the result of the last attempt.
vk::Result CreateDeviceWithDlssFallback(
    std::vector<std::string>& names, size_t own_count,
    const std::function<vk::Result(const std::vector<std::string>&)>& create,
    const std::function<void(vk::Result)>& drop_dlss);

/// True when the name holds "RX 9" followed by three more digits and then the
/// end or a space (only the first "RX 9" counts).
bool IsRx9000Name(std::string_view name);

/// The first unmet device requirement behind the FSR 4 provider's refusal
/// of the device: `requirement` (the program's own test, in its order) when
/// it names one, else the first name in the refusal's lists of unsupported
/// features and unavailable extensions. Empty when the refusal is not about
/// the device's capabilities.
std::string Fsr4VkFirstUnmet(const std::optional<std::string>& requirement,
                             std::string_view refusal);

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
