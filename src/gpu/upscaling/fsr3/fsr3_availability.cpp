/*
 * Tells whether FSR 3 can run here, answering with a readable reason when it cannot. The build is
 * asked before the device, and the first obstacle found is the one reported.
 */
#include "gpu/upscaling/fsr3/fsr3_availability.h"

#include <fmt/format.h>

#include "gpu/upscaling/fsr3/ffx_vk_portable.h"

// Null means no problem; otherwise the text is a string literal that nobody frees.
const char* Fsr3SdkProblem(bool frame_generation) {
    const std::uint32_t effects = frame_generation ? FFX_VK_PORTABLE_SDK_FRAME_GENERATION
                                                   : FFX_VK_PORTABLE_SDK_UPSCALER;
    if ((ffxVkPortableSdkEffects() & effects) == 0) {
        return "the AMD FidelityFX SDK is not part of this build";
    }
    return nullptr;
}

std::string Fsr3DeviceProblem(VkPhysicalDevice gpu, bool frame_generation) {
    FfxVkPortableDeviceCapabilities caps{};
    // Must be set before the query, which refuses a record shorter than its minimum.
    caps.size = sizeof(caps);
    if (const std::int32_t code = ffxVkPortableQueryDeviceCapabilities(gpu, &caps);
        code != FFX_VK_PORTABLE_OK) {
        return fmt::format("the GPU capability query failed ({})", code);
    }
    // Single causes are tested ahead of the verdict flags, so the more specific reason wins.
    if (caps.compute_queue == 0) {
        return "the GPU/driver lacks a compute queue";
    }
    if (caps.subgroup_operations == 0) {
        return "the GPU/driver lacks the compute subgroup operations";
    }
    if (caps.required_formats == 0) {
        return "the GPU/driver lacks an image format it needs";
    }
    if (caps.fsr3_usable == 0) {
        return "the GPU/driver lacks storage image writes without a format";
    }
    if (frame_generation && caps.frame_generation_usable == 0) {
        return "the GPU/driver lacks timeline semaphores";
    }
    return {};
}

// An empty string means available; `gpu` is not used when the SDK is missing.
std::string Fsr3Unavailable(VkPhysicalDevice gpu, bool frame_generation) {
    if (const char* sdk = Fsr3SdkProblem(frame_generation)) {
        return sdk;
    }
    return Fsr3DeviceProblem(gpu, frame_generation);
}
