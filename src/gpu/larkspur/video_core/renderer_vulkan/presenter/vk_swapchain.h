#pragma once

// The game window's swapchain: its surface, the swapchain with its images
// and views, and two binary semaphores per image (`image_acquired`, indexed
// by the rotating frame index and signalled by the acquire; `present_ready`,
// indexed by the image and waited on by the present). The presenter owns it
// and calls every member from the thread that presents; there is no lock.
//
// The choices it makes (surface format and colour space, present mode,
// image count, extent, transform and alpha) are pure functions below, so
// they can be checked over any surface's lists.

#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

class Instance;

/// HDR10 output: A2B10G10R10 with the ST 2084 colour space.
inline constexpr vk::SurfaceFormatKHR HDR_SURFACE_FORMAT{vk::Format::eA2B10G10R10UnormPack32,
                                                         vk::ColorSpaceKHR::eHdr10St2084EXT};

struct PresentFormatChoice {
    /// The SDR format and colour space; none when the surface offers no
    /// usable 8-bit format (nor an undefined entry).
    std::optional<vk::SurfaceFormatKHR> format;
    /// The surface offers HDR10 and the user allows HDR.
    bool supports_hdr = false;
};

/// The format from the surface's list, in its order: an undefined first
/// entry takes R8G8B8A8 Unorm; a display in HDR mode with `hdr_gamma` takes
/// the 10-bit SDR entry when listed; otherwise the first B8G8R8A8 or
/// R8G8B8A8 Unorm entry.
PresentFormatChoice ChoosePresentFormat(std::span<const vk::SurfaceFormatKHR> formats,
                                        bool hdr_allowed, bool display_hdr, bool hdr_gamma);

/// The present mode: Fifo under VRR (printing the VRR line), else the mode
/// `requested` names exactly ("Immediate", "Mailbox", "Fifo"; null: Mailbox,
/// another text: Mailbox with an error), Fifo when the surface lacks it.
vk::PresentModeKHR ChoosePresentMode(std::span<const vk::PresentModeKHR> supported, bool vrr,
                                     const char* requested);

struct SurfaceProperties {
    vk::Extent2D extent{};
    u32 image_count = 0;
    vk::SurfaceTransformFlagBitsKHR transform = vk::SurfaceTransformFlagBitsKHR::eIdentity;
    vk::CompositeAlphaFlagBitsKHR composite_alpha = vk::CompositeAlphaFlagBitsKHR::eOpaque;
};

/// The properties of a creation at the requested size: the surface's
/// extent (or the request clamped to its limits when the surface leaves it
/// to the swapchain), its minimum image count plus 1 without frame
/// generation or plus 2 with it (within its maximum), identity and opaque
/// when supported.
SurfaceProperties ChooseSurfaceProperties(const vk::SurfaceCapabilitiesKHR& capabilities,
                                          u32 width, u32 height, s32 frame_gen_mode);

/// The sRGB format of the same layout as the SDR `format` (B8G8R8A8 or
/// R8G8B8A8 Unorm) when the surface lists it and swapchain images may be
/// viewed in it (`mutable_format`); undefined otherwise.
vk::Format SrgbViewFormat(vk::Format format, std::span<const vk::SurfaceFormatKHR> formats,
                          bool mutable_format);

/// Whether a present of `id` chains a present-id record.
constexpr bool ChainsPresentId(u64 id, bool present_id_enabled) {
    return id != 0 && present_id_enabled;
}

class Swapchain {
public:
    /// Makes the surface on the window, chooses the format and the present
    /// mode, and creates the swapchain at the window's size in pixels.
    Swapchain(const Instance& instance, const Frontend::WindowSDL& window);
    ~Swapchain();
    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    /// Creates the swapchain and what hangs on it; failures are fatal.
    void Create(u32 width, u32 height);
    /// Create again (logged); the presenter calls it when acquire or present
    /// answers false, the window size changed or frame generation switched.
    void Recreate(u32 width, u32 height);
    /// Acquires the next image into `ImageIndex`, signalling the acquire
    /// semaphore at `FrameIndex`. False when the swapchain must be recreated.
    bool AcquireNextImage();
    /// Presents the acquired image on `queue` (null: the present queue) with
    /// the present id `id` (0 for none). False when the swapchain must be
    /// recreated.
    bool Present(vk::Queue queue, u64 id);
    /// Switches HDR10 output; the flip path calls it every flip while
    /// `SupportsHdr`. Recreates only on a change.
    void SetHDR(bool hdr);

    const std::vector<vk::Image>& Images() const { return images; }
    const std::vector<vk::ImageView>& ImageViews() const { return image_views; }
    /// Views of the images in `SrgbFormat`, one per image; empty when the
    /// swapchain has none (no such format, or HDR output).
    const std::vector<vk::ImageView>& SrgbViews() const { return srgb_views; }
    vk::Format SrgbFormat() const { return srgb_views.empty() ? vk::Format::eUndefined : srgb_format; }
    const std::vector<vk::Semaphore>& ImageAcquired() const { return image_acquired; }
    const std::vector<vk::Semaphore>& PresentReady() const { return present_ready; }
    u32 ImageIndex() const { return image_index; }
    u32 FrameIndex() const { return frame_index; }
    u32 ImageCount() const { return image_count; }
    vk::SurfaceFormatKHR SurfaceFormat() const { return surface_format; }
    /// The format of `ImageViews`: the HDR format in HDR output, else the
    /// surface format's.
    vk::Format ViewFormat() const;
    vk::PresentModeKHR PresentMode() const { return present_mode; }
    vk::Extent2D Extent() const { return extent; }
    u32 Width() const { return width; }
    u32 Height() const { return height; }
    bool IsHdr() const { return hdr; }
    bool SupportsHdr() const { return supports_hdr; }
    bool NeedsRecreation() const { return needs_recreation; }
    /// The window was destroyed from outside while its surface was in use:
    /// nothing is presented any more, and the run ends as a close does.
    bool WindowGone() const { return window_gone; }
    vk::SwapchainKHR Handle() const { return swapchain; }

private:
    void FindPresentFormat();
    void FindPresentMode();
    bool SetSurfaceProperties();
    bool GoneWithTheWindow(vk::Result result, const char* what);
    void Destroy();
    void SetupImages();
    void RefreshSemaphores();

    const Instance& instance;
    const Frontend::WindowSDL& window;
    vk::SwapchainKHR swapchain{};
    vk::SurfaceKHR surface{};
    vk::SurfaceFormatKHR surface_format{};
    vk::PresentModeKHR present_mode = vk::PresentModeKHR::eFifo;
    vk::Extent2D extent{};
    vk::SurfaceTransformFlagBitsKHR transform = vk::SurfaceTransformFlagBitsKHR::eIdentity;
    vk::CompositeAlphaFlagBitsKHR composite_alpha = vk::CompositeAlphaFlagBitsKHR::eOpaque;
    std::vector<vk::Image> images;
    std::vector<vk::ImageView> image_views;
    /// The sRGB twin of the SDR format, undefined when there is none.
    vk::Format srgb_format = vk::Format::eUndefined;
    std::vector<vk::ImageView> srgb_views;
    std::vector<vk::Semaphore> image_acquired;
    std::vector<vk::Semaphore> present_ready;
    u32 width = 0;
    u32 height = 0;
    u32 image_count = 0;
    u32 image_index = 0;
    u32 frame_index = 0;
    bool needs_recreation = true;
    bool window_gone = false;
    bool hdr = false;
    bool supports_hdr = false;
};

} // namespace Vulkan
