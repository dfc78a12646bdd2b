#pragma once

// A Vulkan sampler made from one sampler descriptor (S#).

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

/// What the device allows samplers.
struct SamplerCaps {
    bool anisotropy = false;           ///< samplerAnisotropy is enabled
    float max_anisotropy = 1.0f;       ///< maxSamplerAnisotropy
    float max_lod_bias = 0.0f;         ///< maxSamplerLodBias
    bool custom_border_color = false;  ///< VK_EXT_custom_border_color with its features

    static SamplerCaps Of(const Vulkan::Instance& instance);
};

class Sampler {
public:
    /// `compare_enable` is the shader's depth-compare mark; `lod_bias` is
    /// added to the descriptor's bias. A custom border colour is read from the
    /// guest's border-colour table now; later changes of the table reach only
    /// new samplers. A descriptor whose mip filter names no Vulkan mode makes
    /// no sampler (logged): the draw that wanted it is skipped. Creation
    /// failures are a fatal assertion.
    Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
            AmdGpu::BorderColorBuffer border_color_base, bool compare_enable, float lod_bias);
    /// The same on a device with these capabilities (at most the device's own).
    Sampler(vk::Device device, const SamplerCaps& caps, const AmdGpu::Sampler& sampler,
            AmdGpu::BorderColorBuffer border_color_base, bool compare_enable, float lod_bias);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    vk::Sampler Handle() const { return handle; }
    bool IsSupported() const { return static_cast<bool>(handle); }
    /// The create info the sampler was made with (its chain is gone).
    const vk::SamplerCreateInfo& CreateInfo() const { return create_info; }
    /// The custom border colour it was made with, red first.
    const std::array<float, 4>& CustomBorderColor() const { return custom_border; }

    /// The texture cache's position of the sampler in its least-recently-used list.
    u64 lru_id = 0;

private:
    vk::Device device;
    vk::Sampler handle;
    vk::SamplerCreateInfo create_info{};
    std::array<float, 4> custom_border{};
};

} // namespace VideoCore
