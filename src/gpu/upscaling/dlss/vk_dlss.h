#pragma once

// DLSS upscaling and frame generation through the DLSS bridge library
// (libqmport_dlss.so beside the program, next to NVIDIA's runtime). The
// renderer never talks to NVIDIA's libraries itself: this object loads the
// bridge, adds the Vulkan extensions it asks for, starts it on the created
// device and drives one upscaling and one frame-generation feature on the
// callers' command buffers. It keeps one problem text saying why DLSS is
// unavailable.
//
// Calling order: the Vulkan instance calls `Get` and
// `AppendInstanceExtensions` before it makes the instance,
// `AppendDeviceExtensions` with the chosen GPU before it makes the device,
// `Disable` when the device cannot be made with those extensions (it then
// retries without them), and `Initialize` once the device exists. Feature
// users compare with `HasFeature` / `HasFrameGen`, wait for the GPU, release
// the old feature and create the new one before evaluating.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Dlss {
public:
    struct Resource {
        vk::Image image;
        vk::ImageView view;
        vk::Format format = vk::Format::eUndefined;
        vk::ImageAspectFlags aspect;  ///< colour or depth
        u32 width = 0;
        u32 height = 0;
    };

    struct FeatureDesc {
        u32 render_width = 0;
        u32 render_height = 0;
        u32 output_width = 0;
        u32 output_height = 0;
        u32 quality = 0;  ///< from `QualityForScale`
        bool hdr_input = false;

        bool operator==(const FeatureDesc&) const = default;
    };

    struct Frame {
        Resource color;
        Resource depth;
        Resource motion_vectors;
        Resource output;
        float jitter_x = 0.0f;
        float jitter_y = 0.0f;
        bool reset = false;
        float frame_time_ms = 0.0f;
        float sharpness = 0.0f;
    };

    struct FrameGenDesc {
        u32 output_width = 0;
        u32 output_height = 0;
        vk::Format format = vk::Format::eUndefined;  ///< of the presented frames
        u32 render_width = 0;
        u32 render_height = 0;

        bool operator==(const FrameGenDesc&) const = default;
    };

    struct FrameGenFrame {
        Resource real_frame;
        Resource depth;
        Resource motion_vectors;
        Resource output;
        Resource hudless;  ///< a null image when there is none
        float jitter_x = 0.0f;
        float jitter_y = 0.0f;
        float camera_near = 0.0f;
        float camera_far = 0.0f;
        float vertical_fov = 0.0f;
        bool depth_inverted = false;
        bool camera_valid = false;
        std::array<float, 16> projection{};
        std::array<float, 16> clip_to_prev_clip{};
        std::array<float, 16> prev_clip_to_clip{};
        bool reset = false;
        u32 generated_count = 0;
        u32 generated_index = 0;  ///< counting from 1
    };

    /// The process-wide object, made on the first call from the program's
    /// folder (see `Load`); its shut-down runs at exit. Null when DLSS is
    /// switched off or its files are missing; every call returns the same.
    static Dlss* Get();

    /// What `Get` does over `folder`: null when `QM_DLSS` starts with '0' or
    /// when the bridge or the runtime there is not a regular file (no line
    /// printed); otherwise the bridge is loaded and configured, with any
    /// failure reported in the problem text. The library stays loaded.
    static std::unique_ptr<Dlss> Load(const std::filesystem::path& folder);

    /// The quality number (0 to 4) for output width / render width.
    static u32 QualityForScale(float scale);

    ~Dlss();
    Dlss(const Dlss&) = delete;
    Dlss& operator=(const Dlss&) = delete;

    /// Appends the instance extensions DLSS needs that are not yet listed.
    /// The names stay valid as long as the object.
    void AppendInstanceExtensions(std::vector<const char*>& extensions);
    /// Appends the device extensions DLSS needs on this GPU, likewise.
    void AppendDeviceExtensions(vk::Instance instance, vk::PhysicalDevice physical_device,
                                std::vector<const char*>& extensions);
    /// Turns DLSS off for the rest of the run with the reason.
    void Disable(std::string_view reason);
    /// Starts the bridge on the created device; once only.
    void Initialize(vk::Instance instance, vk::PhysicalDevice physical_device, vk::Device device);

    bool Available() const;
    std::string Problem() const;

    bool HasFeature(const FeatureDesc& desc) const;
    bool CreateFeature(vk::CommandBuffer cmd, const FeatureDesc& desc);
    bool Evaluate(vk::CommandBuffer cmd, const Frame& frame);
    void ReleaseFeature();

    /// The most generated frames per real frame; 0 unless available.
    u32 FrameGenMaxCount() const;
    bool HasFrameGen(const FrameGenDesc& desc) const;
    bool CreateFrameGen(vk::CommandBuffer cmd, const FrameGenDesc& desc);
    bool EvaluateFrameGen(vk::CommandBuffer cmd, const FrameGenFrame& frame);
    void ReleaseFrameGen();

    /// Forgets both features without releasing them and shuts the bridge
    /// down when it was initialised.
    void Shutdown();

private:
    struct Impl;
    explicit Dlss(const std::filesystem::path& folder);

    void Fail(std::string_view reason);
    bool CollectExtensions(const std::vector<VkExtensionProperties>& required,
                           const std::vector<vk::ExtensionProperties>& offered,
                           std::vector<std::string>& stored,
                           std::vector<const char*>& extensions);

    std::unique_ptr<Impl> impl;
};

} // namespace Vulkan
