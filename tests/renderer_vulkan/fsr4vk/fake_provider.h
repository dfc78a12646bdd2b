#pragma once

// A stand-in FSR 4 provider for the loader's tests: it answers the five
// FidelityFX exports with success and records what it was handed. Every load
// of the library appends one byte to the file named by QM_FAKE_PROVIDER_LOADS.
// Tests reach the record through FakeProviderState (dlopen of the same file
// gives the handle already loaded).

#include <cstdint>

#include <vulkan/vulkan_core.h>

struct FakeProviderState {
    // Set up by the test.
    uint32_t device_query_answer = 1;  ///< FSR4DEVQ: non-zero accepts FSR4DEVC
    uint32_t capability_mask = 0;      ///< FSR4PCAP
    uint32_t dispatch_answer = 0;
    /// Module words the dispatch makes through the vkGetDeviceProcAddr it was given.
    const uint32_t* dispatch_module = nullptr;
    uint32_t dispatch_module_words = 0;

    // Recorded.
    uint64_t chain_types[8]{};
    uint32_t chain_length = 0;
    uint32_t create_flags = 0;
    uint32_t max_render[2]{};
    uint32_t max_upscale[2]{};
    uint64_t version_id = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
    uint32_t vkap_api = 0;
    uint32_t devc_flags = 0;
    uint32_t devc_api = 0;
    uint32_t devc_queue_family = 0;
    uint32_t contexts_created = 0;
    uint32_t contexts_destroyed = 0;
    uint32_t configured_preset = 0xFFFFFFFFu;
    uint32_t dispatches = 0;
    unsigned char last_dispatch[432]{};
    VkResult module_result = VK_SUCCESS;
};

extern "C" FakeProviderState* FakeProviderGetState();
