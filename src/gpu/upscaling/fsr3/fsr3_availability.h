#pragma once

// Whether FSR 3.1 can run here, said in words for the start-up lines and the
// settings menu: the SDK's effects must be part of the build (the FidelityFX
// SDK is not packaged for Linux), and the device must offer what the
// portable API's capability words ask for.

#include <string>

#include <vulkan/vulkan_core.h>

/// Null when the SDK effects of FSR 3.1 upscaling (with `frame_generation`,
/// of FSR 3.1 frame generation) are there now; otherwise why not. Cheap:
/// asks the SDK seam only.
const char* Fsr3SdkProblem(bool frame_generation);
/// Empty when `gpu` offers what FSR 3.1 upscaling (or frame generation)
/// needs; otherwise the first thing it lacks. Queries the device.
std::string Fsr3DeviceProblem(VkPhysicalDevice gpu, bool frame_generation);
/// The SDK's answer, else the device's: empty when FSR 3.1 can run.
std::string Fsr3Unavailable(VkPhysicalDevice gpu, bool frame_generation);
