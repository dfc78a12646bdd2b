// The device capability query: what the FSR 3.1 upscaler, the frame
// generation and the integer path need of a physical device, through the
// process-wide Vulkan dispatcher.

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "gpu/upscaling/fsr3/fsr3_sdk.h"
#include "gpu/upscaling/fsr3/portable_internal.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace {

using namespace Fsr3Portable;

// Answers whether a physical device can run the upscaler, frame generation and the integer path,
// and which effects the current SDK offers. The device query checks its arguments, zeroes the
// result and fills it in stages: basic properties, subgroup and dot-product properties, queue
// families, image formats and, from Vulkan 1.2 on, features. A fact the device cannot report stays
// zero, so an OK result means that the query ran, not that the device is usable. The verdicts come
// last and are derived from the facts gathered before them.
struct RequiredFormat {
    VkFormat format;
    VkFormatFeatureFlags features;
};

constexpr VkFormatFeatureFlags SAMPLED = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
constexpr VkFormatFeatureFlags STORAGE = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT;
constexpr VkFormatFeatureFlags ATTACHMENT = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
constexpr VkFormatFeatureFlags SRC = VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
constexpr VkFormatFeatureFlags DST = VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
constexpr VkFormatFeatureFlags ATOMIC = VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;

// Tested in this order; the first failure ends the test.
constexpr RequiredFormat REQUIRED_FORMATS[] = {
    {VK_FORMAT_R8_UNORM, SAMPLED | STORAGE | ATTACHMENT | SRC | DST},
    {VK_FORMAT_R8G8_UNORM, SAMPLED | STORAGE | SRC | DST},
    {VK_FORMAT_R8G8B8A8_UNORM, SAMPLED | STORAGE | SRC | DST},
    {VK_FORMAT_R16_SNORM, SAMPLED | DST},
    {VK_FORMAT_R16_SFLOAT, SAMPLED | STORAGE | ATTACHMENT | SRC | DST},
    {VK_FORMAT_R16G16_SFLOAT, SAMPLED | STORAGE | ATTACHMENT | SRC | DST},
    {VK_FORMAT_R16G16B16A16_SFLOAT, SAMPLED | STORAGE | ATTACHMENT | SRC | DST},
    {VK_FORMAT_R32_SFLOAT, SAMPLED | STORAGE | ATTACHMENT | SRC | DST},
    {VK_FORMAT_R16G16_SINT, SAMPLED | STORAGE | SRC | DST},
    {VK_FORMAT_R32G32B32A32_SFLOAT, SAMPLED | STORAGE | SRC | DST},
    {VK_FORMAT_R32G32_SFLOAT, SAMPLED | DST},
    {VK_FORMAT_R32_UINT, SAMPLED | STORAGE | ATOMIC | SRC | DST},
};

// The query compares the masked value with this whole mask, so a device that lacks just the quad
// operations fails.
constexpr VkSubgroupFeatureFlags SUBGROUP_OPERATIONS =
    VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
    VK_SUBGROUP_FEATURE_ARITHMETIC_BIT | VK_SUBGROUP_FEATURE_BALLOT_BIT |
    VK_SUBGROUP_FEATURE_SHUFFLE_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT;

// Also takes a VkBool32 through conversion to bool, so the C structure holds exactly 0 or 1.
std::uint32_t Flag(bool value) {
    return value ? 1 : 0;
}

// Asks twice, first for the count and then for a list of that length. A failure counts as "not
// supported", which keeps the dependent structure out of the query chains.
bool HasExtension(const vk::DispatchLoaderDynamic& d, VkPhysicalDevice gpu,
                  std::string_view name) {
    std::uint32_t count = 0;
    if (d.vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, nullptr) != VK_SUCCESS) {
        return false;
    }
    std::vector<VkExtensionProperties> list(count);
    // VK_INCOMPLETE is positive and so passes: if the list grew between the two calls, the entries
    // that were written are still searched.
    if (d.vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, list.data()) < 0) {
        return false;
    }
    // The second call may write fewer entries than the first announced. With 120 announced and 118
    // written, the two blank ones at the end are dropped.
    list.resize(std::min<std::size_t>(count, list.size()));
    return std::any_of(list.begin(), list.end(), [name](const VkExtensionProperties& e) {
        return std::string_view{e.extensionName} == name;
    });
}

} // namespace

// The caller must set caps->size before the call; the other fields are output. On a null or size
// error the structure is left untouched, so nothing in it may be read as a result.
extern "C" std::int32_t ffxVkPortableQueryDeviceCapabilities(
    VkPhysicalDevice gpu, FfxVkPortableDeviceCapabilities* caps) {
    if (gpu == VK_NULL_HANDLE || caps == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    if (caps->size < CAPABILITIES_MIN) {
        return FFX_VK_PORTABLE_ERROR_STRUCT_SIZE;
    }
    std::memset(caps, 0, sizeof(*caps));
    // The memset has cleared the caller's size as well, so it is written again.
    caps->size = CAPABILITIES_MIN;
    // The dispatcher must already hold the instance-level functions. The two entry points ending
    // in 2 are tested for null before use, the others are called directly.
    const vk::DispatchLoaderDynamic& d = VULKAN_HPP_DEFAULT_DISPATCHER;

    VkPhysicalDeviceProperties properties{};
    d.vkGetPhysicalDeviceProperties(gpu, &properties);
    caps->api_version = properties.apiVersion;
    caps->driver_version = properties.driverVersion;
    caps->vendor_id = properties.vendorID;
    caps->device_id = properties.deviceID;
    // Keeps major and minor only: 1.3.275 becomes 1.3.0 and meets the 1.3 test, 1.2.198 becomes
    // 1.2.0 and does not. The variant has to go because it sits in the top bits and would make a
    // version compare as larger.
    const std::uint32_t version = VK_MAKE_API_VERSION(0, VK_API_VERSION_MAJOR(properties.apiVersion),
                                                      VK_API_VERSION_MINOR(properties.apiVersion), 0);
    const bool vk11 = version >= VK_API_VERSION_1_1;
    const bool vk12 = version >= VK_API_VERSION_1_2;
    const bool vk13 = version >= VK_API_VERSION_1_3;

    // Subgroup properties (core since 1.1) and their size range (1.3 or the
    // size-control extension).
    const bool size_control_ext =
        vk12 && !vk13 && HasExtension(d, gpu, VK_EXT_SUBGROUP_SIZE_CONTROL_EXTENSION_NAME);
    // Version 1.3 has both features in core, so the extension list is searched on 1.2 devices
    // only. Older ones are left out because the feature stage returns early for them.
    const bool dot_product_ext =
        vk12 && !vk13 && HasExtension(d, gpu, VK_KHR_SHADER_INTEGER_DOT_PRODUCT_EXTENSION_NAME);
    VkPhysicalDeviceSubgroupSizeControlProperties size_range{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES};
    VkPhysicalDeviceShaderIntegerDotProductProperties dot_properties{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_PROPERTIES};
    // These structures start as zero apart from their type. If the query below is skipped, or a
    // structure is not linked, its values read as no stages, no operations and no acceleration.
    VkPhysicalDeviceSubgroupProperties subgroup{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
    if (vk11 && d.vkGetPhysicalDeviceProperties2 != nullptr) {
        VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        properties2.pNext = &subgroup;
        // Each optional structure is inserted directly after subgroup. On a 1.3 device the chain
        // becomes properties2, subgroup, dot_properties, size_range.
        if (vk13 || size_control_ext) {
            size_range.pNext = subgroup.pNext;
            subgroup.pNext = &size_range;
        }
        if (vk13 || dot_product_ext) {
            dot_properties.pNext = subgroup.pNext;
            subgroup.pNext = &dot_properties;
        }
        d.vkGetPhysicalDeviceProperties2(gpu, &properties2);
        caps->subgroup_size = subgroup.subgroupSize;
        caps->min_subgroup_size = size_range.minSubgroupSize;
        caps->max_subgroup_size = size_range.maxSubgroupSize;
    }

    std::uint32_t family_count = 0;
    d.vkGetPhysicalDeviceQueueFamilyProperties(gpu, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    d.vkGetPhysicalDeviceQueueFamilyProperties(gpu, &family_count, families.data());
    families.resize(std::min<std::size_t>(family_count, families.size()));
    // One compute family with at least one queue is enough; it need not support graphics.
    caps->compute_queue = Flag(std::any_of(families.begin(), families.end(), [](const auto& f) {
        return f.queueCount > 0 && (f.queueFlags & VK_QUEUE_COMPUTE_BIT) != 0;
    }));
    caps->subgroup_operations =
        Flag(vk11 && (subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) != 0 &&
             (subgroup.supportedOperations & SUBGROUP_OPERATIONS) == SUBGROUP_OPERATIONS);

    bool formats = true;
    for (const RequiredFormat& required : REQUIRED_FORMATS) {
        VkFormatProperties format_properties{};
        d.vkGetPhysicalDeviceFormatProperties(gpu, required.format, &format_properties);
        // Optimal tiling is what CreateOwnedImage uses, so linear support does not count. If
        // R32_UINT offers everything but the atomic bit, the masked value differs from the mask
        // and the whole table fails.
        if ((format_properties.optimalTilingFeatures & required.features) != required.features) {
            formats = false;
            break;
        }
    }
    caps->required_formats = Flag(formats);
    // VkPhysicalDeviceVulkan12Features needs 1.2. Older devices therefore keep the facts found so
    // far, with the three verdicts at zero, and the caller must read those verdicts rather than
    // rely on the return code.
    if (!vk12 || d.vkGetPhysicalDeviceFeatures2 == nullptr) {
        return FFX_VK_PORTABLE_OK;
    }

    const bool sync2_ext =
        !vk13 && HasExtension(d, gpu, VK_KHR_SYNCHRONIZATION_2_EXTENSION_NAME);
    VkPhysicalDeviceVulkan12Features vk12_features{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceSubgroupSizeControlFeatures size_control{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES};
    VkPhysicalDeviceShaderIntegerDotProductFeatures dot_product{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES};
    VkPhysicalDeviceSynchronization2Features sync2{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &vk12_features;
    // Points at the pNext field to be filled next. Each call of chain stores an address there and
    // moves on, so the structures are linked in call order: on 1.3 that is vk12_features,
    // size_control, dot_product, sync2. Only addresses are linked, so the structures must stay in
    // scope until the query has run.
    void** tail = &vk12_features.pNext;
    const auto chain = [&tail](auto& next) {
        *tail = &next;
        tail = &next.pNext;
    };
    if (vk13 || size_control_ext) {
        chain(size_control);
    }
    if (vk13 || dot_product_ext) {
        chain(dot_product);
    }
    if (vk13 || sync2_ext) {
        chain(sync2);
    }
    d.vkGetPhysicalDeviceFeatures2(gpu, &features);

    caps->subgroup_size_control = Flag(size_control.subgroupSizeControl);
    caps->compute_full_subgroups = Flag(size_control.computeFullSubgroups);
    caps->shader_float16 = Flag(vk12_features.shaderFloat16);
    caps->shader_int8 = Flag(vk12_features.shaderInt8);
    caps->storage_buffer_8bit = Flag(vk12_features.storageBuffer8BitAccess);
    caps->uniform_storage_buffer_8bit = Flag(vk12_features.uniformAndStorageBuffer8BitAccess);
    caps->integer_dot_product = Flag(dot_product.shaderIntegerDotProduct);
    caps->dot_product_8bit_signed_accelerated =
        Flag(dot_properties.integerDotProduct8BitSignedAccelerated);
    caps->timeline_semaphores = Flag(vk12_features.timelineSemaphore);
    caps->synchronization2 = Flag(sync2.synchronization2);

    // Shared by the upscaler and the integer path. The integer path does not depend on the format
    // table or on fsr3_usable.
    const bool base = caps->compute_queue != 0 && caps->subgroup_operations != 0;
    caps->fsr3_usable = Flag(base && formats &&
                             features.features.shaderStorageImageWriteWithoutFormat == VK_TRUE);
    // Builds on fsr3_usable, so one missing format rules out frame generation too.
    caps->frame_generation_usable = Flag(caps->fsr3_usable != 0 && caps->timeline_semaphores != 0);
    // The dot product needs both the feature and the accelerated property: a device that has the
    // feature but reports no signed 8-bit acceleration gets 0 here.
    caps->integer_path_usable =
        Flag(base && caps->shader_int8 != 0 && caps->storage_buffer_8bit != 0 &&
             caps->uniform_storage_buffer_8bit != 0 && caps->integer_dot_product != 0 &&
             caps->dot_product_8bit_signed_accelerated != 0);
    return FFX_VK_PORTABLE_OK;
}

extern "C" std::uint32_t ffxVkPortableSdkEffects(void) {
    const Fsr3Sdk::Api& sdk = Fsr3Sdk::Current();
    if (!sdk.present) {
        return 0;
    }
    std::uint32_t effects = 0;
    if (sdk.upscaler_create != nullptr) {
        effects |= FFX_VK_PORTABLE_SDK_UPSCALER;
    }
    // A frame-generation context creates both effects, so one entry point without the other sets
    // no bit.
    if (sdk.optical_flow_create != nullptr && sdk.interpolation_create != nullptr) {
        effects |= FFX_VK_PORTABLE_SDK_FRAME_GENERATION;
    }
    return effects;
}
