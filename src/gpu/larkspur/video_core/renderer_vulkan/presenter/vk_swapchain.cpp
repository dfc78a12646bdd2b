/*
 * Creates and replaces the game window's swapchain with its views and semaphores, and acquires and
 * presents its images. The format and present mode are chosen once in the constructor, while
 * extent, image count, transform and alpha are queried afresh at each Create. Create tears down
 * the old swapchain first and then builds the images, the views and the semaphores in that order,
 * because the later steps size themselves by the image count the driver returned. In use,
 * AcquireNextImage picks an image and Present hands it back. Either may set `needs_recreation`,
 * which stays set until Create clears it, and once `window_gone` is set nothing is created or
 * acquired again.
 */
#include "video_core/renderer_vulkan/presenter/vk_swapchain.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <thread>

#include "common/assert.h"
#include "common/logging/log.h"
#include "platform/environment.h"
#include "platform/window/window_sdl.h"
#include "platform/window/x11_errors.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"
#include "video_core/renderer_vulkan/presenter/frame_gen_settings.h"
#include "video_core/renderer_vulkan/presenter/vk_low_latency.h"

namespace Vulkan {

namespace {

// The sRGB formats of the same layouts do not count here; the swapchain is created in the Unorm
// format and sRGB comes in only through a second set of views.
bool IsEightBitUnorm(vk::Format format) {
    return format == vk::Format::eB8G8R8A8Unorm || format == vk::Format::eR8G8B8A8Unorm;
}

} // namespace

// The rules run from the most specific to the most general and the first match returns.
// `supports_hdr` is worked out before them, so it is filled in whichever rule decides the format.
// When none matches, `format` stays empty and the caller has to deal with that.
PresentFormatChoice ChoosePresentFormat(std::span<const vk::SurfaceFormatKHR> formats,
                                        bool hdr_allowed, bool display_hdr, bool hdr_gamma) {
    PresentFormatChoice choice;
    choice.supports_hdr =
        hdr_allowed && std::ranges::find(formats, HDR_SURFACE_FORMAT) != formats.end();
    // An undefined first entry is the surface's way of saying it has no preferred format, so a
    // concrete one is named here instead of being searched for in the list.
    if (!formats.empty() && formats.front().format == vk::Format::eUndefined) {
        choice.format = vk::SurfaceFormatKHR{vk::Format::eR8G8B8A8Unorm,
                                             vk::ColorSpaceKHR::eSrgbNonlinear};
        return choice;
    }
    // Both conditions are needed. The entry must also match in colour space: A2B10G10R10 listed
    // only with ST 2084 is not taken here, and the choice falls through to the 8-bit search.
    if (display_hdr && hdr_gamma) {
        const vk::SurfaceFormatKHR ten_bit{vk::Format::eA2B10G10R10UnormPack32,
                                           vk::ColorSpaceKHR::eSrgbNonlinear};
        if (std::ranges::find(formats, ten_bit) != formats.end()) {
            choice.format = ten_bit;
            return choice;
        }
    }
    // The surface's own order decides between the two layouts. A list of B8G8R8A8 Srgb, R8G8B8A8
    // Unorm, B8G8R8A8 Unorm gives R8G8B8A8 Unorm. The entry is taken whole, so its colour space
    // comes along unchecked against sRGB nonlinear.
    const auto found = std::ranges::find_if(
        formats, [](const vk::SurfaceFormatKHR& entry) { return IsEightBitUnorm(entry.format); });
    if (found != formats.end()) {
        choice.format = *found;
    }
    return choice;
}

vk::PresentModeKHR ChoosePresentMode(std::span<const vk::PresentModeKHR> supported, bool vrr,
                                     const char* requested) {
    // VRR overrides the request, and an empty string counts as no request, so neither reaches the
    // unusable-value branch below.
    const std::string_view name =
        vrr ? "Fifo" : requested != nullptr && *requested != '\0' ? requested : "Mailbox";
    if (vrr) {
        std::printf("VRR: V-Sync (FIFO), frame cap %u FPS (display %u Hz)\n",
                    EmulatorSettingsImpl::GetFrameLimit(), QmDisplayRefreshHz());
        std::fflush(stdout);
    }
    vk::PresentModeKHR mode = vk::PresentModeKHR::eMailbox;
    if (name == "Immediate") {
        mode = vk::PresentModeKHR::eImmediate;
    } else if (name == "Mailbox") {
        mode = vk::PresentModeKHR::eMailbox;
    } else if (name == "Fifo") {
        mode = vk::PresentModeKHR::eFifo;
    } else {
        // The match is case-sensitive: "fifo" lands here, is reported, and leaves `mode` at the
        // Mailbox it started with, which must still pass the support check below.
        Platform::Environment::SayUnusable("QM_PRESENT_MODE", name,
                                           "one of Immediate, Mailbox or Fifo (as written here)",
                                           "Mailbox");
    }
    // Fifo is the one mode Vulkan requires a surface to support, so it needs no lookup of its own.
    // With only Fifo and Mailbox listed, a request for Immediate ends as Fifo, not as Mailbox.
    if (std::ranges::find(supported, mode) == supported.end()) {
        LOG_WARNING("Render", "Requested present mode {} is not supported, falling back to {}.",
                    vk::to_string(mode), vk::to_string(vk::PresentModeKHR::eFifo));
        mode = vk::PresentModeKHR::eFifo;
    }
    return mode;
}

vk::Format SrgbViewFormat(vk::Format format, std::span<const vk::SurfaceFormatKHR> formats,
                          bool mutable_format) {
    vk::Format twin = vk::Format::eUndefined;
    if (format == vk::Format::eB8G8R8A8Unorm) {
        twin = vk::Format::eB8G8R8A8Srgb;
    } else if (format == vk::Format::eR8G8B8A8Unorm) {
        twin = vk::Format::eR8G8B8A8Srgb;
    }
    // `twin` is still undefined for any other format, such as the 10-bit one. An undefined entry
    // in the list would then match it, which is why the return tests `twin` as well as `listed`.
    const bool listed = std::ranges::any_of(
        formats, [twin](const vk::SurfaceFormatKHR& entry) { return entry.format == twin; });
    return mutable_format && twin != vk::Format::eUndefined && listed ? twin
                                                                      : vk::Format::eUndefined;
}

SurfaceProperties ChooseSurfaceProperties(const vk::SurfaceCapabilitiesKHR& capabilities,
                                          u32 width, u32 height, s32 frame_gen_mode) {
    SurfaceProperties properties;
    properties.extent = capabilities.currentExtent;
    // A current extent of the largest u32 means that the surface takes its size from the
    // swapchain. In any other case the surface's extent wins and the requested size is ignored, so
    // `extent` can differ from `width` and `height`.
    if (capabilities.currentExtent.width == std::numeric_limits<u32>::max()) {
        const vk::Extent2D& low = capabilities.minImageExtent;
        const vk::Extent2D& high = capabilities.maxImageExtent;
        // The minimum is applied last. With limits of 1 to 4096, a request of 5000 gives 4096 and
        // a request of 0 gives 1.
        properties.extent.width = std::max(std::min(width, high.width), low.width);
        properties.extent.height = std::max(std::min(height, high.height), low.height);
    }
    // With a minimum of 2 this asks for 3 images, or 4 with frame generation. A surface maximum of
    // 3 cuts the 4 back to 3, while a maximum of 0 means that there is no upper limit and must not
    // be used in the min.
    const u32 wanted = capabilities.minImageCount + (frame_gen_mode == QmFrameGen::Off ? 1 : 2);
    properties.image_count = capabilities.maxImageCount != 0
                                 ? std::min(wanted, capabilities.maxImageCount)
                                 : wanted;
    properties.transform =
        capabilities.supportedTransforms & vk::SurfaceTransformFlagBitsKHR::eIdentity
            ? vk::SurfaceTransformFlagBitsKHR::eIdentity
            : capabilities.currentTransform;
    properties.composite_alpha =
        capabilities.supportedCompositeAlpha & vk::CompositeAlphaFlagBitsKHR::eOpaque
            ? vk::CompositeAlphaFlagBitsKHR::eOpaque
            : vk::CompositeAlphaFlagBitsKHR::eInherit;
    return properties;
}

// The order matters: the format and mode queries need the surface, and Create needs what they
// chose. `instance` and `window` are kept as references, and the destructor still uses the
// instance, so it must outlive this object.
Swapchain::Swapchain(const Instance& instance_, const Frontend::WindowSDL& window_)
    : instance{instance_}, window{window_} {
    surface = CreateSurface(instance.GetInstance(), window);
    FindPresentFormat();
    FindPresentMode();
    Create(static_cast<u32>(window.GetWidth()), static_cast<u32>(window.GetHeight()));
}

// The swapchain has to go before the surface it was made on, so Destroy runs first.
Swapchain::~Swapchain() {
    Destroy();
    instance.GetInstance().destroySurfaceKHR(surface);
}

void Swapchain::FindPresentFormat() {
    const auto [result, formats] =
        instance.GetPhysicalDevice().getSurfaceFormatsKHR(surface);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface formats: {}",
               ResultName(result));
    const PresentFormatChoice choice =
        ChoosePresentFormat(formats, EmulatorSettingsImpl::IsHdrAllowed(), window.IsHdrEnabled(),
                            EmulatorSettingsImpl::IsHdrGammaEnabled());
    supports_hdr = choice.supports_hdr;
    if (!choice.format) {
        UNREACHABLE_MSG("Unable to find required swapchain format!");
    }
    surface_format = *choice.format;
    // Worked out from the SDR format alone, once. HDR output leaves the value in place and Create
    // and SetupImages skip it while `hdr` is set, so a switch back to SDR finds it again.
    srgb_format = SrgbViewFormat(surface_format.format, formats,
                                 instance.Flags().swapchain_mutable_format);
}

void Swapchain::FindPresentMode() {
    const auto [result, modes] = instance.GetPhysicalDevice().getSurfacePresentModesKHR(surface);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR("Render", "Failed to query available present modes, falling back to Fifo as "
                            "guaranteed supported option.");
        present_mode = vk::PresentModeKHR::eFifo;
        return;
    }
    present_mode =
        ChoosePresentMode(modes, EmulatorSettingsImpl::IsVrr(), std::getenv("QM_PRESENT_MODE"));
}

/// A surface lost because its window was destroyed from outside: the window
/// system answers the window thread's next request that the window is gone,
/// which can come a moment after the driver found the surface lost. A surface
/// lost while the window stays is still the stop it was.
bool Swapchain::GoneWithTheWindow(vk::Result result, const char* what) {
    // Any other result, success included, returns at once without waiting, so callers can pass
    // every result through here before they assert on it.
    if (result != vk::Result::eErrorSurfaceLostKHR) {
        return false;
    }
    // Blocks the calling thread for up to two seconds, looking every 5 ms. Without the wait, a
    // surface loss seen before the window system's answer would be taken for a real failure and
    // stop the run in the caller's assert.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!Frontend::X11Errors::WindowGone() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!Frontend::X11Errors::WindowGone()) {
        return false;
    }
    // Keeps the message to one line even if several calls find the surface lost.
    if (!window_gone) {
        LOG_INFO("Render.Vulkan", "{}: the surface went with the window; nothing more is presented",
                 what);
    }
    window_gone = true;
    return true;
}

// Answers false only when the window is gone; any other failure stops in the assert. `image_count`
// is just the number to ask for at this point, and SetupImages replaces it with the number the
// driver made.
bool Swapchain::SetSurfaceProperties() {
    const auto [result, capabilities] =
        instance.GetPhysicalDevice().getSurfaceCapabilitiesKHR(surface);
    if (GoneWithTheWindow(result, "Surface capabilities")) {
        return false;
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query surface capabilities: {}",
               ResultName(result));
    const SurfaceProperties properties = ChooseSurfaceProperties(
        capabilities, width, height, QmFrameGen::EffectiveMode(QmFrameGen::Get()));
    extent = properties.extent;
    image_count = properties.image_count;
    transform = properties.transform;
    composite_alpha = properties.composite_alpha;
    return true;
}

vk::Format Swapchain::ViewFormat() const {
    return hdr ? HDR_SURFACE_FORMAT.format : surface_format.format;
}

// The requested size is stored even if nothing gets created, because SetHDR recreates with it. The
// old swapchain is fully destroyed before the surface is queried again, so no old swapchain is
// handed to the creation. When the window is gone this returns with a null swapchain and empty
// view and semaphore lists.
void Swapchain::Create(u32 width_, u32 height_) {
    width = width_;
    height = height_;
    needs_recreation = false;
    Destroy();
    // `window_gone` is tested first, so that a surface already known to be lost is not queried
    // again.
    if (window_gone || !SetSurfaceProperties()) {
        return;
    }

    const vk::SurfaceFormatKHR format = hdr ? HDR_SURFACE_FORMAT : surface_format;
    const u32 queue_family = instance.GetQueueFamilyIndex();
    vk::SwapchainCreateInfoKHR create_info{};
    create_info.pNext = LowLatency::SwapchainCreateNext();
    create_info.surface = surface;
    create_info.minImageCount = image_count;
    create_info.imageFormat = format.format;
    create_info.imageColorSpace = format.colorSpace;
    create_info.imageExtent = extent;
    create_info.imageArrayLayers = 1;
    // The images can be drawn into, cleared or blitted onto, and copied from.
    create_info.imageUsage = vk::ImageUsageFlagBits::eColorAttachment |
                             vk::ImageUsageFlagBits::eTransferSrc |
                             vk::ImageUsageFlagBits::eTransferDst;
    create_info.imageSharingMode = vk::SharingMode::eExclusive;
    create_info.queueFamilyIndexCount = 1;
    create_info.pQueueFamilyIndices = &queue_family;
    create_info.preTransform = transform;
    create_info.compositeAlpha = composite_alpha;
    create_info.presentMode = present_mode;
    create_info.clipped = VK_TRUE;
    // SDR images are also viewed in their sRGB twin, which the present draws
    // through.
    const std::array view_formats{format.format, srgb_format};
    vk::ImageFormatListCreateInfo format_list{view_formats};
    // A swapchain with the mutable-format flag must carry a list of its view formats, and that
    // list must contain the image format itself. The low-latency chain set above is hung behind
    // the list, since overwriting `pNext` alone would drop it. `format_list` and `view_formats`
    // must stay alive until the create call below.
    if (!hdr && srgb_format != vk::Format::eUndefined) {
        format_list.pNext = create_info.pNext;
        create_info.pNext = &format_list;
        create_info.flags |= vk::SwapchainCreateFlagBitsKHR::eMutableFormat;
    }
    const vk::Device device = instance.GetDevice();
    const auto [result, created] = device.createSwapchainKHR(create_info);
    if (GoneWithTheWindow(result, "Swapchain creation")) {
        return;
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain: {}",
               ResultName(result));
    swapchain = created;
    LowLatency::OnSwapchain(swapchain);

    SetupImages();
    // Must follow SetupImages, which sets `image_count` to the real number of images.
    RefreshSemaphores();
    // The frame index carries over from the previous swapchain and may lie past the new semaphore
    // list: after going from 4 images to 3, an index of 3 becomes 0.
    frame_index %= image_count;
}

void Swapchain::Recreate(u32 width_, u32 height_) {
    LOG_DEBUG("Render.Vulkan", "Recreate the swapchain: width={} height={} HDR={}", width_,
              height_, hdr);
    Create(width_, height_);
}

// Also runs before the first creation, when the lists are empty and the handle is null, so every
// step has to cope with having nothing to free. The device must be idle because submitted work may
// still use the views and semaphores; a failed wait is only logged and the teardown goes on. The
// lists are cleared so that a second call does not destroy the same handles twice.
void Swapchain::Destroy() {
    const vk::Device device = instance.GetDevice();
    if (const vk::Result result = Instance::WaitIdle(device); result != vk::Result::eSuccess) {
        LOG_WARNING("Render.Vulkan", "Failed to wait for device to become idle: {}",
                    ResultName(result));
    }
    for (const vk::ImageView view : image_views) {
        device.destroyImageView(view);
    }
    image_views.clear();
    for (const vk::ImageView view : srgb_views) {
        device.destroyImageView(view);
    }
    srgb_views.clear();
    if (swapchain) {
        // The low-latency code is told to let go of the handle while the swapchain still exists.
        LowLatency::OnSwapchain(vk::SwapchainKHR{});
        device.destroySwapchainKHR(swapchain);
        swapchain = vk::SwapchainKHR{};
    }
    for (const vk::Semaphore semaphore : image_acquired) {
        device.destroySemaphore(semaphore);
    }
    for (const vk::Semaphore semaphore : present_ready) {
        device.destroySemaphore(semaphore);
    }
    image_acquired.clear();
    present_ready.clear();
}

void Swapchain::SetupImages() {
    const vk::Device device = instance.GetDevice();
    auto [result, list] = device.getSwapchainImagesKHR(swapchain);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create swapchain images: {}",
               ResultName(result));
    images = std::move(list);
    // The driver may make more images than the minimum asked for. Everything made per image from
    // here on, and the wrap of the frame index, relies on this count.
    image_count = static_cast<u32>(images.size());
    image_views.resize(image_count);
    for (u32 i = 0; i < image_count; ++i) {
        if (image_views[i]) {
            device.destroyImageView(image_views[i]);
        }
        const vk::ImageViewCreateInfo view_info{
            {},
            images[i],
            vk::ImageViewType::e2D,
            ViewFormat(),
            {},
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        const auto [view_result, view] = device.createImageView(view_info);
        ASSERT_MSG(view_result == vk::Result::eSuccess, "Failed to create image view: {}",
                   ResultName(view_result));
        image_views[i] = view;
    }
    for (u32 i = 0; i < image_count; ++i) {
        SetObjectName(device, images[i], "Swapchain Image {}", i);
        SetObjectName(device, image_views[i], "Swapchain ImageView {}", i);
    }
    // Leaves `srgb_views` empty, which is how SrgbFormat knows to answer undefined. These views
    // would be invalid here, as Create sets the mutable-format flag only under the opposite
    // condition.
    if (hdr || srgb_format == vk::Format::eUndefined) {
        return;
    }
    srgb_views.resize(image_count);
    for (u32 i = 0; i < image_count; ++i) {
        const vk::ImageViewCreateInfo view_info{
            {}, images[i], vk::ImageViewType::e2D, srgb_format, {},
            {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        const auto [view_result, view] = device.createImageView(view_info);
        ASSERT_MSG(view_result == vk::Result::eSuccess, "Failed to create image view: {}",
                   ResultName(view_result));
        srgb_views[i] = view;
        SetObjectName(device, view, "Swapchain sRGB ImageView {}", i);
    }
}

// Relies on Destroy having emptied both lists, since the loops overwrite each handle without
// destroying it.
void Swapchain::RefreshSemaphores() {
    const vk::Device device = instance.GetDevice();
    image_acquired.resize(image_count);
    present_ready.resize(image_count);
    for (vk::Semaphore& semaphore : image_acquired) {
        const auto [result, made] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Failed to create image acquired semaphore: {}", ResultName(result));
        semaphore = made;
    }
    for (vk::Semaphore& semaphore : present_ready) {
        const auto [result, made] = device.createSemaphore({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create present ready semaphore: {}",
                   ResultName(result));
        semaphore = made;
    }
    for (u32 i = 0; i < image_count; ++i) {
        SetObjectName(device, image_acquired[i], "Swapchain Semaphore: image_acquired {}", i);
        SetObjectName(device, present_ready[i], "Swapchain Semaphore: present_ready {}", i);
    }
}

// The semaphore is picked by `frame_index` because the image index is known only after the call.
// `frame_index` moves on in Present, not here, so the submission that waits for the image must
// take the semaphore at the same index before the present.
bool Swapchain::AcquireNextImage() {
    if (window_gone) {
        return false;
    }
    const vk::Result result = instance.GetDevice().acquireNextImageKHR(
        swapchain, std::numeric_limits<u64>::max(), image_acquired[frame_index], vk::Fence{},
        &image_index);
    switch (result) {
    case vk::Result::eSuccess:
        // The image was acquired, but an earlier call may have asked for a new swapchain, so the
        // request is repeated until Create clears it.
        return !needs_recreation;
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
    case vk::Result::eErrorSurfaceLostKHR:
    case vk::Result::eErrorUnknown:
        needs_recreation = true;
        return false;
    default:
        LOG_CRITICAL("Render.Vulkan", "Swapchain acquire returned unknown result {}",
                     ResultName(result));
        UNREACHABLE();
    }
}

// Uses the `image_index` of the last acquire, so it must follow one that succeeded, and the
// rendering submission must signal that image's `present_ready` semaphore. `present_id` points at
// the parameter `id`, which lives long enough because the present call reads it before returning.
bool Swapchain::Present(vk::Queue queue, u64 id) {
    vk::PresentIdKHR present_id{1, &id};
    vk::PresentInfoKHR present_info{present_ready[image_index], swapchain, image_index};
    if (ChainsPresentId(id, instance.Flags().present_id)) {
        present_info.pNext = &present_id;
    }
    const vk::Queue target = queue ? queue : instance.GetPresentQueue();
    const vk::Result result = target.presentKHR(&present_info);
    switch (result) {
    case vk::Result::eSuccess:
        frame_index = (frame_index + 1) % image_count;
        return !needs_recreation;
    case vk::Result::eSuboptimalKHR:
    case vk::Result::eErrorOutOfDateKHR:
        needs_recreation = true;
        // The index advances here as on success. With 3 images it runs 0, 1, 2, 0.
        frame_index = (frame_index + 1) % image_count;
        return false;
    default:
        ASSERT_MSG(false, "Swapchain presentation failed: {}", ResultName(result));
        return false;
    }
}

// Does not look at `supports_hdr`, so the caller must do that before passing true.
// `surface_format` is left alone, which lets a later switch to false return to the same SDR
// format.
void Swapchain::SetHDR(bool hdr_) {
    if (hdr_ == hdr) {
        return;
    }
    if (const vk::Result result = Instance::WaitIdle(instance.GetDevice());
        result != vk::Result::eSuccess) {
        LOG_WARNING("ImGui", "Failed to wait for Vulkan device idle on mode change: {}",
                    ResultName(result));
    }
    // Must be set before Recreate, since Create and SetupImages read it to choose the image format
    // and the views.
    hdr = hdr_;
    Recreate(width, height);
}

} // namespace Vulkan
