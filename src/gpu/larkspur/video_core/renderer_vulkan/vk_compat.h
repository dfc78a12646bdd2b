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

enum LayerSettingType : std::uint32_t {
    LAYER_SETTING_TYPE_BOOL32 = 0,
    LAYER_SETTING_TYPE_STRING = 7,
};

struct LayerSetting {
    const char* pLayerName;
    const char* pSettingName;
    LayerSettingType type;
    std::uint32_t valueCount;
    const void* pValues;
};

struct LayerSettingsCreateInfo {
    VkStructureType sType = STRUCTURE_TYPE_LAYER_SETTINGS_CREATE_INFO;
    const void* pNext = nullptr;
    std::uint32_t settingCount = 0;
    const LayerSetting* pSettings = nullptr;
};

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

struct AttachmentFeedbackLoopDynamicStateFeatures {
    VkStructureType sType = STRUCTURE_TYPE_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_FEATURES;
    void* pNext = nullptr;
    VkBool32 attachmentFeedbackLoopDynamicState = VK_FALSE;
};

struct MixedFloatDotProductFeatures {
    VkStructureType sType = STRUCTURE_TYPE_MIXED_FLOAT_DOT_PRODUCT_FEATURES;
    void* pNext = nullptr;
    VkBool32 shaderMixedFloatDotProductFloat16AccFloat32 = VK_FALSE;
    VkBool32 shaderMixedFloatDotProductFloat16AccFloat16 = VK_FALSE;
    VkBool32 shaderMixedFloatDotProductBFloat16Acc = VK_FALSE;
    VkBool32 shaderMixedFloatDotProductFloat8AccFloat32 = VK_FALSE;
};

struct ComputeShaderDerivativesFeatures {
    VkStructureType sType = STRUCTURE_TYPE_COMPUTE_SHADER_DERIVATIVES_FEATURES;
    void* pNext = nullptr;
    VkBool32 computeDerivativeGroupQuads = VK_FALSE;
    VkBool32 computeDerivativeGroupLinear = VK_FALSE;
};

} // namespace Vulkan::Compat

namespace Vulkan::Compat {

/// vkCmdSetAttachmentFeedbackLoopEnableEXT of
/// VK_EXT_attachment_feedback_loop_dynamic_state; the installed dispatcher
/// does not carry it, so its users fetch it from the device.
using PFN_CmdSetAttachmentFeedbackLoopEnable = void(VKAPI_PTR*)(VkCommandBuffer command_buffer,
                                                                VkImageAspectFlags aspect_mask);
inline constexpr const char* CMD_SET_ATTACHMENT_FEEDBACK_LOOP_ENABLE =
    "vkCmdSetAttachmentFeedbackLoopEnableEXT";

} // namespace Vulkan::Compat
