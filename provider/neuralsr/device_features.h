#pragma once

// Device negotiation: the extensions and feature bits the provider's INT8
// passes need on the host's VkDevice, added to a provider-owned copy of the
// host's planned VkDeviceCreateInfo. Nothing the host asked for is removed;
// the host passes the copy to vkCreateDevice unchanged.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace fsr4vk {

/// One negotiation result. The output points into it, so it is never copied
/// or moved; it lives from a successful preparation until its release.
class DeviceFeatures {
public:
    /// Runs the whole negotiation; throws std::runtime_error with the reason
    /// when the device lacks a capability or the host's chain is refused.
    DeviceFeatures(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo& host,
                   uint32_t apiVersion, PFN_vkGetPhysicalDeviceFeatures2 getFeatures2,
                   PFN_vkEnumerateDeviceExtensionProperties enumerateExtensions);
    ~DeviceFeatures();
    DeviceFeatures(const DeviceFeatures&) = delete;
    DeviceFeatures& operator=(const DeviceFeatures&) = delete;

    /// The create-info for vkCreateDevice: host's queues, layers and flags,
    /// the owned feature chain, and the merged extension list.
    const VkDeviceCreateInfo& output() const { return create_info; }

    /// A heap copy of a known structure, owned by this object; throws
    /// std::runtime_error "unhandled device pNext sType=<n>" for any other.
    VkBaseOutStructure* clone(const VkBaseInStructure* structure);

    template <typename T>
    T* copy(const T& structure) {
        auto owner = std::make_shared<T>(structure);
        T* raw = owner.get();
        owned_structures.push_back(std::move(owner));
        return raw;
    }

private:
    VkBaseOutStructure* find(VkStructureType type) const;
    /// The first structure of T's type in the output chain, else a zeroed one
    /// inserted at the head.
    template <typename T>
    T* ensure(VkStructureType type);

    std::vector<std::shared_ptr<void>> owned_structures;
    std::vector<const char*> extension_names;
    VkPhysicalDeviceFeatures legacy_features{};
    VkDeviceCreateInfo create_info{};
};

/// Whether the device offers the native mixed-precision dot product path:
/// both VK_VALVE_shader_mixed_float_dot_product and
/// VK_KHR_shader_float_controls2 listed, and both feature bits reported.
bool supportsNativeMixedDot(VkPhysicalDevice physicalDevice,
                            PFN_vkGetPhysicalDeviceFeatures2 getFeatures2,
                            PFN_vkEnumerateDeviceExtensionProperties enumerateExtensions);

/// The feature bits of a create-info that the diagnostics name, by name in
/// byte-wise order; a later structure's value wins.
std::map<std::string, bool> diagnostic_feature_bits(const VkDeviceCreateInfo& info);

/// What negotiation added to the host's request.
std::string device_enablement_diagnostic(const VkDeviceCreateInfo& host,
                                         const VkDeviceCreateInfo& output);

/// Every enabled bit and extension of a create-info, as the provider's contract.
std::string device_contract_diagnostic(const VkDeviceCreateInfo& info);

/// The number of structure types the clone table knows.
std::size_t known_structure_count();

} // namespace fsr4vk
