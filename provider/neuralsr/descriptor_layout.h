#pragma once

// Byte places in the descriptor buffers of a model instance. Sets 0, 1 and 2
// each hold one 128-entry array (samplers; images; buffers) whose place the
// device reports; every descriptor write is checked here against the
// queried set size before it is made, so no write lands past a buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <vulkan/vulkan.h>

namespace fsr4vk {

class DescriptorLayout {
public:
    DescriptorLayout() = default;
    /// Throws std::runtime_error when the sizes cannot hold the three arrays
    /// (the check of entry 127 of each), when descriptor sizes are zero, or
    /// when robust buffer access would change the strides and the host did
    /// not say whether it is on.
    DescriptorLayout(const VkPhysicalDeviceDescriptorBufferPropertiesEXT& properties,
                     std::array<uint64_t, 3> setSizes, std::array<uint64_t, 3> bindingOffsets,
                     std::optional<bool> robustBufferAccess);

    /// The byte offset of entry index of set's array within that set's
    /// buffer, for a descriptor of descriptorSize bytes.
    uint64_t offset(uint64_t set, uint32_t index, uint64_t descriptorSize) const;

    VkPhysicalDeviceDescriptorBufferPropertiesEXT properties{};
    std::array<uint64_t, 3> set_sizes{};
    std::array<uint64_t, 3> binding_offsets{};
    uint64_t resource_stride = 0;
    uint64_t storage_buffer_size = 0;
};

/// The "descriptor_heaps ..." line: the device's sizes and, per set, the
/// computed and the implied stride with a mismatch mark.
std::string descriptor_size_report(const VkPhysicalDeviceDescriptorBufferPropertiesEXT& properties,
                                   std::array<uint64_t, 3> setSizes,
                                   std::array<uint64_t, 3> bindingOffsets,
                                   std::optional<bool> robustBufferAccess);

} // namespace fsr4vk
