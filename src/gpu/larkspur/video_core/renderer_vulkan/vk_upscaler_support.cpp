/*
 * Decides which upscaler and frame generation paths can be used and, where one cannot, why. The
 * probes return records with a stage and a detail, which FsrSupportCode turns into a status code
 * by comparing text, so the wording on both sides must stay in step. The Vulkan check works
 * differently: it queries the device through the function pointers it is given and names the first
 * requirement that is not met. Several of the Windows-only paths answer with a fixed refusal.
 */
#include "video_core/renderer_vulkan/vk_upscaler_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/dynamic_library.h"
#include "video_core/renderer_vulkan/vk_compat.h"

namespace {

constexpr u32 VENDOR_AMD = 0x1002;

} // namespace

// Success is tested first, so stage and detail matter only for a failed record. A stage that
// matches none of the names below ends as FSR_CHECK_FAILED.
u32 FsrSupportCode(const Fsr411Support& record) {
    if (record.ok) {
        return FSR_SUPPORTED;
    }
    // Building a string_view from a null pointer is undefined, so a missing stage is replaced
    // before the comparisons.
    const std::string_view stage{record.stage != nullptr ? record.stage : ""};
    if (stage == "files" || stage == "download") {
        return FSR_FILES_MISSING;
    }
    if (stage == "driver") {
        return FSR_DRIVER_MISSING;
    }
    if (stage == "interop" || stage == "adapter") {
        return FSR_SHARED_RESOURCES_UNAVAILABLE;
    }
    if (stage == "hardware") {
        // The hardware stage covers two cases that only the detail text tells apart. "AMD GPU
        // required", as ProbeFsrDx12Interop writes it, gives FSR_GPU_NOT_SUPPORTED; a detail with
        // neither phrase gives FSR_FEATURE_MISSING.
        const bool gpu = record.detail.find("AMD GPU required") != std::string::npos ||
                         record.detail.find("unsupported by selected GPU") != std::string::npos;
        return gpu ? FSR_GPU_NOT_SUPPORTED : FSR_FEATURE_MISSING;
    }
    if (stage == "provider") {
        return FSR_FEATURE_MISSING;
    }
    if (stage == "disabled") {
        return FSR_DISABLED;
    }
    if (stage == "checking") {
        return FSR_CHECKING;
    }
    return FSR_CHECK_FAILED;
}

// Returns nullopt when the device meets every requirement, otherwise a short name for the first
// one missing. The order is version, extensions, features, because the feature query chains
// structures that the earlier steps must have shown the device to know.
std::optional<std::string> Fsr411VulkanRequirement(
    VkPhysicalDevice physical_device, PFN_vkGetPhysicalDeviceProperties get_properties,
    PFN_vkEnumerateDeviceExtensionProperties enumerate_extensions,
    PFN_vkGetPhysicalDeviceFeatures2 get_features2) {
    VkPhysicalDeviceProperties properties{};
    get_properties(physical_device, &properties);
    if (properties.apiVersion < VK_API_VERSION_1_3) {
        return "Vulkan 1.3";
    }
    u32 count = 0;
    if (enumerate_extensions(physical_device, nullptr, &count, nullptr) != VK_SUCCESS) {
        return "Vulkan extension query";
    }
    std::vector<VkExtensionProperties> extensions(count);
    // The list can change between the two calls. If it grew, Vulkan returns VK_INCOMPLETE, which
    // counts as a failed query here; if it shrank, count drops and the resize below cuts off the
    // unused entries.
    if (enumerate_extensions(physical_device, nullptr, &count, extensions.data()) != VK_SUCCESS) {
        return "Vulkan extension query";
    }
    extensions.resize(std::min<size_t>(count, extensions.size()));
    for (const char* wanted : {"VK_KHR_compute_shader_derivatives", "VK_EXT_mutable_descriptor_type",
                               "VK_EXT_descriptor_buffer"}) {
        bool found = false;
        for (const auto& extension : extensions) {
            found = found || std::strncmp(extension.extensionName, wanted,
                                          VK_MAX_EXTENSION_NAME_SIZE) == 0;
        }
        if (!found) {
            return wanted;
        }
    }

    // The structures are declared from the tail of the pNext chain to its head, so each can point
    // to the one before it. The query walks f, v12, v13, derivatives, mutable_type, descriptors;
    // one left out of the chain would keep its zeroed members and be reported as missing.
    VkPhysicalDeviceDescriptorBufferFeaturesEXT descriptors{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT};
    VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT mutable_type{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT, &descriptors};
    Vulkan::Compat::ComputeShaderDerivativesFeatures derivatives{};
    derivatives.pNext = &mutable_type;
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                         &derivatives};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                         &v13};
    VkPhysicalDeviceFeatures2 f{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &v12};
    get_features2(physical_device, &f);

    // Built after the query because the values are copied into the pairs. The order decides which
    // name is returned when several features are absent: without shaderInt16 and descriptorBuffer,
    // the caller sees only "f.features.shaderInt16".
    const std::pair<VkBool32, const char*> members[] = {
        {f.features.shaderInt16, "f.features.shaderInt16"},
        {f.features.shaderStorageImageReadWithoutFormat,
         "f.features.shaderStorageImageReadWithoutFormat"},
        {f.features.shaderStorageImageWriteWithoutFormat,
         "f.features.shaderStorageImageWriteWithoutFormat"},
        {v12.shaderFloat16, "v12.shaderFloat16"},
        {v12.shaderInt8, "v12.shaderInt8"},
        {v12.storageBuffer8BitAccess, "v12.storageBuffer8BitAccess"},
        {v12.runtimeDescriptorArray, "v12.runtimeDescriptorArray"},
        {v12.descriptorBindingVariableDescriptorCount,
         "v12.descriptorBindingVariableDescriptorCount"},
        {v12.bufferDeviceAddress, "v12.bufferDeviceAddress"},
        {v13.synchronization2, "v13.synchronization2"},
        {v13.shaderIntegerDotProduct, "v13.shaderIntegerDotProduct"},
        {derivatives.computeDerivativeGroupLinear, "derivatives.computeDerivativeGroupLinear"},
        {mutable_type.mutableDescriptorType, "mutable_type.mutableDescriptorType"},
        {descriptors.descriptorBuffer, "descriptors.descriptorBuffer"},
    };
    for (const auto& [value, name] : members) {
        if (value != VK_TRUE) {
            return name;
        }
    }
    return std::nullopt;
}

Fsr411Support ProbeFsrDx12Interop(u32 vendor_id) {
    // The vendor is tested first so that other GPUs are reported as unsupported hardware, while
    // AMD ones get the interop stage, which maps to FSR_SHARED_RESOURCES_UNAVAILABLE.
    if (vendor_id != VENDOR_AMD) {
        return {false, "hardware", "AMD GPU required"};
    }
    return {false, "interop", "Direct3D 12 shared resources do not exist on Linux"};
}

Fsr411Support ProbeFsr411Dx12(const std::array<u8, 8>&) {
    return {false, "files", "amd_fidelityfx_upscaler_dx12.dll cannot be loaded on Linux"};
}

bool Fg401WindowsSupported() {
    return false;
}

namespace NativeFg401 {
// Checks only that the library file lies in the program folder; it does not try to load it.
bool Available() {
    return Platform::IsRegularFile(Platform::ProgramFolder() /
                                   "amd_fidelityfx_framegeneration_dx12.dll");
}
} // namespace NativeFg401

namespace Vulkan::Fsr4Vk {

std::string LibraryPathUtf8() {
    const char* dir = std::getenv("QM_FSR4VK_DIR");
    // A variable that is set but empty counts as unset and falls back to the fsr4vk folder beside
    // the program. The result is only a path; nothing here checks that the file exists.
    const std::filesystem::path folder =
        dir != nullptr && dir[0] != '\0' ? std::filesystem::path{dir}
                                          : Platform::ProgramFolder() / "fsr4vk";
    return (folder / "neuralsr-provider.dll").string();
}

bool DisabledByUser() {
    const char* value = std::getenv("QM_FSR4VK");
    // Only the first character counts: "0" and "0x" disable it, while "off" or an unset variable
    // does not.
    return value != nullptr && value[0] == '0';
}

bool FilesPresent() {
    return false;
}

} // namespace Vulkan::Fsr4Vk
