/*
 * Turns a guest sampler descriptor into a Vulkan sampler and owns the handle until destruction.
 * One constructor gathers the device's limits and delegates to the other, which translates the
 * descriptor's fields, settles the border colour, clamps the numeric ranges and creates the
 * sampler. A field without a translation ends construction early with a null handle, so callers
 * check IsSupported() before using Handle().
 */
#include "video_core/texture_cache/sampler.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "runtime/memory/memory_services.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace VideoCore {

namespace LiverpoolToVK = Vulkan::LiverpoolToVK;

SamplerCaps SamplerCaps::Of(const Vulkan::Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetProperties().limits;
    // The values are positional and must follow the field order of SamplerCaps: the two adjacent
    // floats would swap without a compile error.
    return {static_cast<bool>(instance.Reported().features.samplerAnisotropy),
            limits.maxSamplerAnisotropy, limits.maxSamplerLodBias,
            instance.Flags().custom_border_color};
}

Sampler::Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
                 AmdGpu::BorderColorBuffer border_color_base, bool compare_enable,
                 float lod_bias)
    : Sampler(instance.GetDevice(), SamplerCaps::Of(instance), sampler, border_color_base,
              compare_enable, lod_bias) {}

Sampler::Sampler(vk::Device device_, const SamplerCaps& caps, const AmdGpu::Sampler& sampler,
                 AmdGpu::BorderColorBuffer border_color_base, bool compare_enable,
                 float lod_bias)
    : device{device_} {
    // Vulkan reads the maximum only while anisotropy is enabled, and it must then lie between 1
    // and the device limit: a request of 16 on a limit of 8 gives 8.
    const bool anisotropy = caps.anisotropy && sampler.IsAnisotropic();
    const float max_anisotropy =
        anisotropy ? std::clamp(sampler.MaxAniso(), 1.0f, caps.max_anisotropy) : 1.0f;

    // Every field below is at most as wide as its map's table, except the mip
    // filter's value 3.
    const auto mag = LiverpoolToVK::Filter(sampler.XyMagFilter());
    const auto min = LiverpoolToVK::Filter(sampler.XyMinFilter());
    const auto mip = LiverpoolToVK::MipFilter(sampler.GetMipFilter());
    const auto u = LiverpoolToVK::ClampMode(sampler.ClampX());
    const auto v = LiverpoolToVK::ClampMode(sampler.ClampY());
    const auto w = LiverpoolToVK::ClampMode(sampler.ClampZ());
    const auto compare = LiverpoolToVK::DepthCompare(sampler.DepthCompareFunc());
    auto border = LiverpoolToVK::BorderColor(sampler.BorderColorType());
    // Every dereference below relies on this test.
    if (!mag || !min || !mip || !u || !v || !w || !compare || !border) {
        return;
    }

    // Declared outside the branch because the create info points to it until createSampler
    // returns.
    vk::SamplerCustomBorderColorCreateInfoEXT custom_info{};
    const void* next = nullptr;
    if (*border == vk::BorderColor::eFloatCustomEXT) {
        if (caps.custom_border_color) {
            const u64 address = border_color_base.Address() +
                                u64{sampler.BorderColorPtr()} * AmdGpu::BorderColorBuffer::EntryBytes;
            // The backing read: an unmapped table reads as zeros.
            runtime_memory_read_backing(address, custom_border.data(), sizeof(custom_border));
            std::memcpy(custom_info.customBorderColor.float32.data(), custom_border.data(),
                        sizeof(custom_border));
            custom_info.format = vk::Format::eR32G32B32A32Sfloat;
            next = &custom_info;
        } else {
            LOG_WARNING("Render.Vulkan",
                        "Custom border color is not supported, falling back to black");
            // custom_border stays all zeros here, so CustomBorderColor() does not describe the
            // opaque black in use.
            border = vk::BorderColor::eFloatOpaqueBlack;
        }
    }

    const float max_bias = caps.max_lod_bias;
    // The LODs carry 8 fractional bits: 384 becomes 1.5.
    const float min_lod = static_cast<float>(sampler.MinLod()) / 256.0f;
    // A range whose maximum lies below its minimum is invalid: it collapses
    // to the minimum.
    const float max_lod = std::max(min_lod, static_cast<float>(sampler.MaxLod()) / 256.0f);
    create_info = vk::SamplerCreateInfo{
        {},
        *mag,
        *min,
        *mip,
        *u,
        *v,
        *w,
        std::clamp(sampler.LodBias() + lod_bias, -max_bias, max_bias),
        anisotropy,
        max_anisotropy,
        compare_enable,
        *compare,
        min_lod,
        max_lod,
        *border,
        VK_FALSE,
        next};
    auto [result, made] = device.createSampler(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create sampler: {}",
               Vulkan::ResultName(result));
    handle = made;
    // The chain pointed to a local that dies on return. A custom colour remains available through
    // CustomBorderColor().
    create_info.pNext = nullptr;
}

// Nothing here waits for the GPU: submitted work that uses the sampler must have finished first.
Sampler::~Sampler() {
    if (handle) {
        device.destroySampler(handle);
    }
}

} // namespace VideoCore
