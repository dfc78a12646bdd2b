/*
 * Declares Vulkan structures, type values and command signatures as plain C layouts that a driver
 * or layer reads directly. Each extensible structure fills in its own sType and a null pNext, so a
 * default-constructed one is ready to be linked into a chain, with its features or options off.
 * Commands come as a pair, a function pointer type and the name to look it up by, and the two have
 * to be kept in step. Member order and widths are part of the binary interface and must not
 * change.
 */
#pragma once

// Structures of extensions newer than the installed Vulkan headers. Each
// structure type is 1000000000 + (extension number - 1) * 1000 + offset, the
// numbering rule of the Vulkan registry; the extension numbers are those the
// registry assigns.

#include <cstdint>

#include <vulkan/vulkan_core.h>

namespace Vulkan::Compat {

// VK_KHR_maintenance5, extension 471.
inline constexpr VkStructureType STRUCTURE_TYPE_MAINTENANCE_5_FEATURES =
    static_cast<VkStructureType>(1000470000);
// VK_AMD_anti_lag, extension 477.
inline constexpr VkStructureType STRUCTURE_TYPE_ANTI_LAG_FEATURES =
    static_cast<VkStructureType>(1000476000);
// VK_EXT_layer_settings, extension 497.
inline constexpr VkStructureType STRUCTURE_TYPE_LAYER_SETTINGS_CREATE_INFO =
    static_cast<VkStructureType>(1000496000);
// VK_EXT_attachment_feedback_loop_dynamic_state, extension 525.
inline constexpr VkStructureType STRUCTURE_TYPE_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_FEATURES =
    static_cast<VkStructureType>(1000524000);
// VK_KHR_maintenance8, extension 575.
inline constexpr VkStructureType STRUCTURE_TYPE_MAINTENANCE_8_FEATURES =
    static_cast<VkStructureType>(1000574000);
// VK_VALVE_shader_mixed_float_dot_product, extension 674.
inline constexpr VkStructureType STRUCTURE_TYPE_MIXED_FLOAT_DOT_PRODUCT_FEATURES =
    static_cast<VkStructureType>(1000673000);
// VK_KHR_compute_shader_derivatives took over the structure of the NV
// extension (number 202) unchanged, type value included.
inline constexpr VkStructureType STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES =
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV;

// The layer receives the raw number, so the gap between 0 and 7 has to stay; renumbering would
// make the layer read pValues as another type.
enum LayerSettingType : std::uint32_t {
    LAYER_SETTING_TYPE_BOOL32 = 0,
    LAYER_SETTING_TYPE_STRING = 7,
};

// Has no sType or pNext, because it is an array element and not a chain link. type tells how
// pValues is read: an array of valueCount VkBool32 values, or of valueCount C string pointers.
struct LayerSetting {
    const char* pLayerName;
    const char* pSettingName;
    LayerSettingType type;
    std::uint32_t valueCount;
    const void* pValues;
};

// Points at settingCount settings without owning them; the array and what it points to must
// outlive the call that reads the chain.
struct LayerSettingsCreateInfo {
    VkStructureType sType = STRUCTURE_TYPE_LAYER_SETTINGS_CREATE_INFO;
    const void* pNext = nullptr;
    std::uint32_t settingCount = 0;
    const LayerSetting* pSettings = nullptr;
};

// pNext is writable in the feature structures, since Vulkan uses the same layout to report
// features and to enable them.
struct Maintenance5Features {
    VkStructureType sType = STRUCTURE_TYPE_MAINTENANCE_5_FEATURES;
    void* pNext = nullptr;
    VkBool32 maintenance5 = VK_FALSE;
};

struct Maintenance8Features {
    VkStructureType sType = STRUCTURE_TYPE_MAINTENANCE_8_FEATURES;
    void* pNext = nullptr;
    VkBool32 maintenance8 = VK_FALSE;
};

struct AntiLagFeatures {
    VkStructureType sType = STRUCTURE_TYPE_ANTI_LAG_FEATURES;
    void* pNext = nullptr;
    VkBool32 antiLag = VK_FALSE;
};

// Goes with the feedback loop layout extension: the device plan enables the two together or not at
// all.
struct AttachmentFeedbackLoopDynamicStateFeatures {
    VkStructureType sType = STRUCTURE_TYPE_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_FEATURES;
    void* pNext = nullptr;
    VkBool32 attachmentFeedbackLoopDynamicState = VK_FALSE;
};

// The device plan tests and enables just the first of the four switches; the other three keep
// VK_FALSE in the chain it builds.
struct MixedFloatDotProductFeatures {
    VkStructureType sType = STRUCTURE_TYPE_MIXED_FLOAT_DOT_PRODUCT_FEATURES;
    void* pNext = nullptr;
    VkBool32 shaderMixedFloatDotProductFloat16AccFloat32 = VK_FALSE;
    VkBool32 shaderMixedFloatDotProductFloat16AccFloat16 = VK_FALSE;
    VkBool32 shaderMixedFloatDotProductBFloat16Acc = VK_FALSE;
    VkBool32 shaderMixedFloatDotProductFloat8AccFloat32 = VK_FALSE;
};

// The two derivative group modes are independent, so the device plan copies each reported value
// instead of forcing both on.
struct ComputeShaderDerivativesFeatures {
    VkStructureType sType = STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES;
    void* pNext = nullptr;
    VkBool32 computeDerivativeGroupQuads = VK_FALSE;
    VkBool32 computeDerivativeGroupLinear = VK_FALSE;
};

} // namespace Vulkan::Compat

namespace Vulkan::Compat {

// VK_NV_low_latency2, extension 506: the structures and commands the
// low-latency service uses.
inline constexpr VkStructureType STRUCTURE_TYPE_LATENCY_SLEEP_MODE_INFO =
    static_cast<VkStructureType>(1000505000);
inline constexpr VkStructureType STRUCTURE_TYPE_LATENCY_SLEEP_INFO =
    static_cast<VkStructureType>(1000505001);
inline constexpr VkStructureType STRUCTURE_TYPE_SET_LATENCY_MARKER_INFO =
    static_cast<VkStructureType>(1000505002);
// Offset 7 within extension 506: 1000000000 + 505 * 1000 + 7. The offsets do not run on from the
// constants above, so a new one cannot be found by counting up.
inline constexpr VkStructureType STRUCTURE_TYPE_SWAPCHAIN_LATENCY_CREATE_INFO =
    static_cast<VkStructureType>(1000505007);

enum LatencyMarker : std::uint32_t {
    LATENCY_MARKER_SIMULATION_START = 0,
    LATENCY_MARKER_SIMULATION_END = 1,
    LATENCY_MARKER_RENDERSUBMIT_START = 2,
    LATENCY_MARKER_RENDERSUBMIT_END = 3,
    LATENCY_MARKER_PRESENT_START = 4,
    LATENCY_MARKER_PRESENT_END = 5,
    LATENCY_MARKER_INPUT_SAMPLE = 6,
};

// The interval is in microseconds: a cap of 100 frames a second would be 10000. The default 0 asks
// for no minimum.
struct LatencySleepModeInfo {
    VkStructureType sType = STRUCTURE_TYPE_LATENCY_SLEEP_MODE_INFO;
    const void* pNext = nullptr;
    VkBool32 lowLatencyMode = VK_FALSE;
    VkBool32 lowLatencyBoost = VK_FALSE;
    std::uint32_t minimumIntervalUs = 0;
};

// The semaphore must be a timeline semaphore, signalled to value when the wait is over. That is
// why the device plan requires timelineSemaphore before it asks for the low-latency extension.
struct LatencySleepInfo {
    VkStructureType sType = STRUCTURE_TYPE_LATENCY_SLEEP_INFO;
    const void* pNext = nullptr;
    VkSemaphore signalSemaphore = VK_NULL_HANDLE;
    std::uint64_t value = 0;
};

// presentID ties the markers of one frame together and to its present, which is why the device
// plan makes present ids a condition for this extension.
struct SetLatencyMarkerInfo {
    VkStructureType sType = STRUCTURE_TYPE_SET_LATENCY_MARKER_INFO;
    const void* pNext = nullptr;
    std::uint64_t presentID = 0;
    LatencyMarker marker = LATENCY_MARKER_SIMULATION_START;
};

struct SwapchainLatencyCreateInfo {
    VkStructureType sType = STRUCTURE_TYPE_SWAPCHAIN_LATENCY_CREATE_INFO;
    const void* pNext = nullptr;
    VkBool32 latencyModeEnable = VK_FALSE;
};

using PFN_SetLatencySleepMode = VkResult(VKAPI_PTR*)(VkDevice device, VkSwapchainKHR swapchain,
                                                     const LatencySleepModeInfo* info);
using PFN_LatencySleep = VkResult(VKAPI_PTR*)(VkDevice device, VkSwapchainKHR swapchain,
                                              const LatencySleepInfo* info);
using PFN_SetLatencyMarker = void(VKAPI_PTR*)(VkDevice device, VkSwapchainKHR swapchain,
                                              const SetLatencyMarkerInfo* info);
// A lookup by name does not check the signature, so each string must stay matched with its
// function pointer type above.
inline constexpr const char* SET_LATENCY_SLEEP_MODE = "vkSetLatencySleepModeNV";
inline constexpr const char* LATENCY_SLEEP = "vkLatencySleepNV";
inline constexpr const char* SET_LATENCY_MARKER = "vkSetLatencyMarkerNV";

// VK_AMD_anti_lag, extension 477: its update command.
inline constexpr VkStructureType STRUCTURE_TYPE_ANTI_LAG_DATA =
    static_cast<VkStructureType>(1000476001);
inline constexpr VkStructureType STRUCTURE_TYPE_ANTI_LAG_PRESENTATION_INFO =
    static_cast<VkStructureType>(1000476002);

// Zero is not "off" here: a zeroed or default value leaves the choice to the driver, and switching
// off takes an explicit 2.
enum AntiLagMode : std::uint32_t {
    ANTI_LAG_MODE_DRIVER_CONTROL = 0,
    ANTI_LAG_MODE_ON = 1,
    ANTI_LAG_MODE_OFF = 2,
};
enum AntiLagStage : std::uint32_t {
    ANTI_LAG_STAGE_INPUT = 0,
    ANTI_LAG_STAGE_PRESENT = 1,
};

// The input and present stages of one frame are matched by an equal frameIndex.
struct AntiLagPresentationInfo {
    VkStructureType sType = STRUCTURE_TYPE_ANTI_LAG_PRESENTATION_INFO;
    void* pNext = nullptr;
    AntiLagStage stage = ANTI_LAG_STAGE_INPUT;
    std::uint64_t frameIndex = 0;
};

// A null pPresentationInfo sends the mode and frame limit without tying the update to a frame;
// maxFPS 0 sets no limit.
struct AntiLagData {
    VkStructureType sType = STRUCTURE_TYPE_ANTI_LAG_DATA;
    const void* pNext = nullptr;
    AntiLagMode mode = ANTI_LAG_MODE_DRIVER_CONTROL;
    std::uint32_t maxFPS = 0;
    const AntiLagPresentationInfo* pPresentationInfo = nullptr;
};

using PFN_AntiLagUpdate = void(VKAPI_PTR*)(VkDevice device, const AntiLagData* data);
inline constexpr const char* ANTI_LAG_UPDATE = "vkAntiLagUpdateAMD";

/// vkCmdSetAttachmentFeedbackLoopEnableEXT of
/// VK_EXT_attachment_feedback_loop_dynamic_state; the installed dispatcher
/// does not carry it, so its users fetch it from the device.
using PFN_CmdSetAttachmentFeedbackLoopEnable = void(VKAPI_PTR*)(VkCommandBuffer command_buffer,
                                                                VkImageAspectFlags aspect_mask);
inline constexpr const char* CMD_SET_ATTACHMENT_FEEDBACK_LOOP_ENABLE =
    "vkCmdSetAttachmentFeedbackLoopEnableEXT";

} // namespace Vulkan::Compat
