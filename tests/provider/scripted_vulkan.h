#pragma once

// A Vulkan device made of answers the test chooses: descriptor-buffer
// sizes, memory types, timestamp bits and event states. Every function the
// provider calls through vkGetDeviceProcAddr is answered here and recorded
// with its arguments, one text per call, in call order. The VkDevice,
// VkPhysicalDevice and VkCommandBuffer handles are the object itself.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

namespace ProviderTest {

struct ScriptedVulkan {
    ScriptedVulkan();
    ScriptedVulkan(const ScriptedVulkan&) = delete;
    ScriptedVulkan& operator=(const ScriptedVulkan&) = delete;

    VkDevice device() { return reinterpret_cast<VkDevice>(this); }
    VkPhysicalDevice physical() { return reinterpret_cast<VkPhysicalDevice>(this); }
    VkCommandBuffer commands() { return reinterpret_cast<VkCommandBuffer>(this); }
    static PFN_vkVoidFunction VKAPI_CALL Lookup(VkDevice device, const char* name);

    // What the device answers.
    VkPhysicalDeviceDescriptorBufferPropertiesEXT descriptor_properties{};
    uint64_t set_sizes[4] = {};
    uint64_t binding_offsets[4] = {};
    VkPhysicalDeviceMemoryProperties memory{};
    uint32_t buffer_memory_bits = ~0u;
    uint32_t timestamp_valid_bits = 0;
    float timestamp_period = 1.0f;
    VkResult event_status = VK_EVENT_RESET;    ///< of every event, unless set below
    std::map<uint64_t, VkResult> event_states;
    VkResult query_result = VK_SUCCESS;
    std::set<std::string> missing;             ///< names the lookup answers null for
    std::vector<std::string> extensions = {
        "VK_KHR_swapchain", "VK_EXT_mutable_descriptor_type", "VK_EXT_descriptor_buffer",
        "VK_KHR_compute_shader_derivatives", "VK_KHR_synchronization2",
        "VK_KHR_shader_integer_dot_product"};
    std::map<std::string, VkResult> failing;   ///< device calls that return an error

    // What the provider did.
    std::vector<std::string> calls;
    /// Only the vkCmd* calls and vkGetDescriptorEXT, in order.
    std::vector<std::string> commands_log() const;
    std::vector<uint64_t> events;              ///< in creation order
    std::vector<uint64_t> set_layouts;         ///< in creation order
    struct Mapping {
        uint64_t memory;
        std::vector<unsigned char> bytes;
    };
    std::vector<Mapping> mappings;             ///< in map order
    std::set<uint64_t> live;                   ///< objects made and not destroyed
    std::map<uint64_t, uint64_t> buffer_sizes; ///< of every buffer made

    uint64_t next_handle = 0x1000;
    uint64_t make(const char* kind);
    void destroy(uint64_t handle);
    const Mapping* mapping_of(const void* pointer, uint64_t& offset) const;
};

/// The sizes of a device whose resource descriptors are all `stride` bytes
/// and whose set arrays are exactly 128 entries after `base` bytes.
void UniformDescriptorSizes(ScriptedVulkan& vk, uint32_t sampler, uint32_t stride, uint64_t base);

} // namespace ProviderTest
