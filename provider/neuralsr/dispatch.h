#pragma once

// One upscale dispatch: validation of the host's description and resources,
// then the model choice and recording into the host's command buffer.

#include <cstdint>
#include <string>

#include "ffx_api.h"

namespace fsr4vk {

/// The surface format's name and number, "FFX_API_SURFACE_FORMAT_...(n)".
std::string surface_format(uint32_t format);

/// Empty when the resource matches; else the problem text naming each
/// mismatch, the accepted formats and that the formats are host metadata.
std::string resource_problem(const char* name, const FfxApiResource& resource, uint32_t width,
                             uint32_t height, uint32_t format, uint32_t state, uint32_t depthUsage,
                             const char* acceptedFormats);

/// One diagnostic line of the resource's metadata.
std::string resource_snapshot(const char* name, const FfxApiResource& resource);

/// The depth view's VkFormat for the usage's depth/stencil bits; stencil
/// alone throws std::invalid_argument.
uint32_t depth_view_format(uint32_t usageBits);

/// The model key of a dispatch: the requested preset 0..5, else "drs" for a
/// dynamic-resolution context, else by the ratio of the output width (up to
/// a multiple of 8) to the render width.
std::string preset_key(int32_t requestedPreset, uint32_t createFlags, uint32_t outputWidth,
                       uint32_t renderWidth);

struct ProviderContext;

/// The dispatch under the context's lock; the code for the host. Exceptions
/// raised before the staged steps (the chain walk) pass to the caller.
uint32_t dispatch_impl(ProviderContext& context, const FfxHeader* description);

} // namespace fsr4vk
