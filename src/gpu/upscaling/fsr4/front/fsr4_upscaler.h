#pragma once

// Vulkan::Fsr4Upscaler: the one object through which the temporal upscaler
// runs FSR 4. Per frame it hands the frame record to the back end that the
// settings select: upscaler 2 ("fsr4") the INT8 model, run here; 3 ("fsr411")
// and 6 ("fsr412") one of the switchable back ends by `fsr411_backend` (0
// Vulkan, 1 DX12). A change of either setting while frames run is acted on
// once, at the next frame: a method that is unavailable or fails leaves the
// previous one active, with a message for the settings page. Failures become
// the problem text; those that cannot heal also set the fatal flag, on which
// the caller falls back to FSR 3.1 for the rest of the run.
//
// Used from the one thread that records the temporal upscaler's work.

#include <memory>

#include <vulkan/vulkan_core.h>

#include "video_core/renderer_vulkan/upscaler/vk_fsr4_frame.h"

namespace Vulkan {

class Instance;
class Scheduler;
class Fsr4Host;

class Fsr4Upscaler {
public:
    using Image = Fsr4Image;
    using Frame = Fsr4Frame;

    /// Whether the FSR 4 method of an upscaler setting can run on this
    /// device, the temporal upscaler's test before it creates the front: 2
    /// the INT8 model's device features (`Int8Supported`); 3 the Vulkan
    /// provider, or AMD's native DX12 path with GPU-fence interop; 6 4.1.2
    /// through the Vulkan driver or on DX12. False for any other value.
    static bool MethodSupported(const Instance& instance, int upscaler);
    /// shaderFloat16, shaderInt8, shaderInt16, shaderIntegerDotProduct,
    /// shaderStorageImageExtendedFormats, and VK_KHR_compute_shader_derivatives
    /// with computeDerivativeGroupLinear.
    static bool Int8Supported(const Instance& instance);

    /// Probes which FSR 4.1 back ends this machine supports and publishes
    /// the answers in the settings record; creates no back end yet.
    Fsr4Upscaler(const Instance& instance, Scheduler& scheduler);
    /// The same over another host (tests).
    explicit Fsr4Upscaler(std::unique_ptr<Fsr4Host> host);
    ~Fsr4Upscaler();
    Fsr4Upscaler(const Fsr4Upscaler&) = delete;
    Fsr4Upscaler& operator=(const Fsr4Upscaler&) = delete;

    /// Records this frame's upscale into the frame's command buffer (which it
    /// may replace, as it may the output). True when the output, read from
    /// the frame afterwards, holds this frame's upscaled image.
    bool Record(Frame& frame);
    /// Hands a substituted output back to its back end once consumed.
    void ReleaseOutput(VkCommandBuffer command_buffer);
    /// The problem text, or null when there is none.
    const char* Problem() const;
    /// When Record returned false with this set, use FSR 3.1 from now on.
    bool Fatal() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Vulkan
