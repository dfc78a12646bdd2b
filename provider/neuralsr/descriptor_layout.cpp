#include "descriptor_layout.h"

#include <algorithm>
#include <stdexcept>

namespace fsr4vk {

namespace {

struct Sizes {
    uint64_t uniform_texel, storage_texel, uniform_buffer, storage_buffer;
};

Sizes plain_sizes(const VkPhysicalDeviceDescriptorBufferPropertiesEXT& p) {
    return {p.uniformTexelBufferDescriptorSize, p.storageTexelBufferDescriptorSize,
            p.uniformBufferDescriptorSize, p.storageBufferDescriptorSize};
}

Sizes robust_sizes(const VkPhysicalDeviceDescriptorBufferPropertiesEXT& p) {
    return {p.robustUniformTexelBufferDescriptorSize, p.robustStorageTexelBufferDescriptorSize,
            p.robustUniformBufferDescriptorSize, p.robustStorageBufferDescriptorSize};
}

uint64_t largest(const VkPhysicalDeviceDescriptorBufferPropertiesEXT& p, const Sizes& s) {
    return std::max({s.storage_buffer, s.uniform_buffer, uint64_t{p.sampledImageDescriptorSize},
                     uint64_t{p.storageImageDescriptorSize}, s.uniform_texel, s.storage_texel});
}

} // namespace

DescriptorLayout::DescriptorLayout(const VkPhysicalDeviceDescriptorBufferPropertiesEXT& p,
                                   std::array<uint64_t, 3> setSizes,
                                   std::array<uint64_t, 3> bindingOffsets,
                                   std::optional<bool> robustBufferAccess)
    : properties(p), set_sizes(setSizes), binding_offsets(bindingOffsets) {
    properties.pNext = nullptr;
    Sizes chosen{};
    if (robustBufferAccess.has_value()) {
        chosen = *robustBufferAccess ? robust_sizes(p) : plain_sizes(p);
    } else {
        const Sizes plain = plain_sizes(p);
        const Sizes robust = robust_sizes(p);
        if (largest(p, plain) != largest(p, robust) ||
            plain.storage_buffer != robust.storage_buffer) {
            throw std::runtime_error(
                "FSR4VK_ERROR_UNKNOWN_DEVICE_FEATURES: robustBufferAccess changes descriptor "
                "sizes; host must supply the successful VkDeviceCreateInfo feature snapshot (do "
                "not infer array strides from layout padding)");
        }
        chosen = plain;
    }
    resource_stride = largest(p, chosen);
    storage_buffer_size = chosen.storage_buffer;
    if (resource_stride == 0 || storage_buffer_size == 0 || p.samplerDescriptorSize == 0 ||
        p.sampledImageDescriptorSize == 0 || p.storageImageDescriptorSize == 0) {
        throw std::runtime_error("descriptor properties contain zero-sized required descriptors");
    }
    (void)offset(0, 127, p.samplerDescriptorSize);
    (void)offset(1, 127, resource_stride);
    (void)offset(2, 127, resource_stride);
}

uint64_t DescriptorLayout::offset(uint64_t set, uint32_t index, uint64_t descriptorSize) const {
    if (set > 2 || index > 127) {
        throw std::out_of_range("descriptor set/index out of range");
    }
    const uint64_t stride = set == 0 ? properties.samplerDescriptorSize : resource_stride;
    const uint64_t size = set_sizes[set];
    const uint64_t base = binding_offsets[set];
    if (stride == 0 || descriptorSize > stride || size < base || (size - base) / stride < index) {
        throw std::runtime_error("descriptor binding exceeds queried layout size");
    }
    const uint64_t position = base + uint64_t{index} * stride;
    if (descriptorSize > size - position) {
        throw std::runtime_error("descriptor write exceeds queried layout size");
    }
    return position;
}

std::string descriptor_size_report(const VkPhysicalDeviceDescriptorBufferPropertiesEXT& p,
                                   std::array<uint64_t, 3> setSizes,
                                   std::array<uint64_t, 3> bindingOffsets,
                                   std::optional<bool> robustBufferAccess) {
    const auto pair = [](uint64_t plain, uint64_t robust) {
        return std::to_string(plain) + "/" + std::to_string(robust);
    };
    std::string line = "descriptor_heaps robust=";
    line += robustBufferAccess.has_value() ? (*robustBufferAccess ? "1" : "0") : "unknown";
    line += " sampler=" + std::to_string(p.samplerDescriptorSize);
    line += " uniformBuffer(plain/robust)=" +
            pair(p.uniformBufferDescriptorSize, p.robustUniformBufferDescriptorSize);
    line += " storageBuffer=" +
            pair(p.storageBufferDescriptorSize, p.robustStorageBufferDescriptorSize);
    line += " uniformTexelBuffer=" +
            pair(p.uniformTexelBufferDescriptorSize, p.robustUniformTexelBufferDescriptorSize);
    line += " storageTexelBuffer=" +
            pair(p.storageTexelBufferDescriptorSize, p.robustStorageTexelBufferDescriptorSize);
    line += " sampledImage=" + std::to_string(p.sampledImageDescriptorSize);
    line += " storageImage=" + std::to_string(p.storageImageDescriptorSize);
    const uint64_t resource =
        largest(p, robustBufferAccess.value_or(false) ? robust_sizes(p) : plain_sizes(p));
    for (int k = 0; k < 3; ++k) {
        const uint64_t computed = k == 0 ? uint64_t{p.samplerDescriptorSize} : resource;
        const uint64_t implied =
            setSizes[k] < bindingOffsets[k] ? 0 : (setSizes[k] - bindingOffsets[k]) / 128;
        line += " | set" + std::to_string(k) + " size=" + std::to_string(setSizes[k]) +
                " offset=" + std::to_string(bindingOffsets[k]) +
                " stride=" + std::to_string(computed) + " implied=" + std::to_string(implied);
        if (implied != computed) {
            line += " !!! STRIDE_MISMATCH";
            line += implied < computed ? " (implied<computed: layout check will fail)"
                                       : " (implied>computed)";
        }
    }
    return line;
}

} // namespace fsr4vk
