/*
 * Turns a display picture the game has finished into an image in the window. The flip side calls
 * PrepareFrame, which takes a Frame from a fixed pool, scales and post-processes the picture into
 * it (or just notes the picture for a direct draw), and submits that work under a semaphore tick.
 * Present then waits on that tick, shows the generated images spaced over the frame interval and
 * after them the real one, and gives the frame back through HandBack. The two sides meet in the
 * free queue, the last presented frame, the game size and the aspect, all under frame_mutex, and
 * in the display tickets, which tell the flip side when a directly drawn picture has been read. A
 * frame's present_done fence ties the cycle together: it must have signalled before the frame's
 * images are rewritten or destroyed.
 */
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "core/libraries/videoout/buffer.h"
#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_vulkan.h"
#include "platform/environment.h"
#include "platform/window/window_sdl.h"
#include "video_core/renderer_vulkan/device/vk_checkpoints.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_generator.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_stats.h"
#include "video_core/renderer_vulkan/presenter/vk_low_latency.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

// The stored bytes are already display-encoded, so this plain view passes them through unchanged.
// The sRGB view below is of the same image, for which RecreateFrame asks for a mutable format.
constexpr vk::Format kFrameFormat = vk::Format::eR8G8B8A8Unorm;
/// The frame images' second view, which encodes what is drawn through it.
constexpr vk::Format kFrameSrgbFormat = vk::Format::eR8G8B8A8Srgb;
// A sleep may end later than asked, so WaitUntil gives up this much of it and yields through the
// rest.
constexpr s64 kSleepMarginNs = 1'500'000;

// The steady clock does not jump when the wall clock is set, so differences and deadlines built
// from these values hold. The origin is arbitrary: compare them with each other, not with a date.
s64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Sleeps until 1.5 ms before the target, then yields until it is reached.
void WaitUntil(s64 target) {
    // A target already passed gives a negative remainder: both the sleep and the loop are skipped
    // and the call returns at once. With a target 5 ms ahead it sleeps 3.5 ms and yields for the
    // last 1.5 ms.
    const s64 remaining = target - NowNs();
    if (remaining >= kSleepMarginNs + 1) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(remaining - kSleepMarginNs));
    }
    while (NowNs() < target) {
        std::this_thread::yield();
    }
}

// One mip and one layer, as the views and the clears need. Barriers on swapchain images use
// kAllLayers instead, so that layers beyond the first change layout too.
constexpr vk::ImageSubresourceRange kColorRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
constexpr vk::ImageSubresourceRange kAllLayers{vk::ImageAspectFlagBits::eColor, 0, 1, 0,
                                               VK_REMAINING_ARRAY_LAYERS};

// Records one image layout change with its stage and access scopes on both sides. Passing
// eUndefined as the old layout lets the driver drop the image's contents, so callers do that just
// before they redraw the whole image.
void ImageBarrier2(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from,
                   vk::ImageLayout to, vk::PipelineStageFlags2 src_stage,
                   vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                   vk::AccessFlags2 dst_access,
                   const vk::ImageSubresourceRange& range = kColorRange) {
    const vk::ImageMemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access, from, to,
                                          0,         0,          image,     range};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// Process-wide statics of the frame preparation, read once.
struct PrepareStatics {
    // The dump index and the trigger path are used by PrepareFrame alone. The index goes up once
    // per dumped frame, so the files of one frame share a number.
    std::string frame_dump_trigger;
    bool has_trigger = false;
    s32 frame_dump_index = 0;
    u32 frames_ahead = 1;
};

// The lambda runs on the first call, and C++ makes that first run exclusive between threads. Later
// changes to the environment variables have no effect.
PrepareStatics& Statics() {
    static PrepareStatics statics = [] {
        PrepareStatics s;
        if (const char* trigger = std::getenv("QM_FRAME_DUMP_TRIGGER")) {
            s.frame_dump_trigger = trigger;
            s.has_trigger = true;
        }
        const char* ahead = std::getenv("QM_FRAMES_AHEAD");
        s.frames_ahead = ParseFramesAhead(ahead);
        // Reports a text that is not a whole number together with the value used in its place,
        // which is why the parsing comes first.
        Platform::Environment::SayUnlessWhole("QM_FRAMES_AHEAD", ahead, INT64_MIN, 1 << 20,
                                              "a whole number of frames (0 or less: none)",
                                              std::to_string(s.frames_ahead));
        return s;
    }();
    return statics;
}

/// Whether drawing the picture through `view_format` into an sRGB target
/// gives what the post-processing pass gives: an 8-bit sRGB picture (the
/// view decodes it), gamma 1 (the sRGB curve encodes it again) and no HDR
/// handling.
bool LeavesPictureAsItIs(vk::Format view_format,
                         const HostPasses::PostProcessingPass::Settings& settings) {
    // An sRGB view decodes on sampling and an sRGB target encodes on writing, so the two cancel
    // out. Any other gamma, or any of the three HDR and 10-bit switches, needs the shader's own
    // arithmetic, and a 10-bit or float view is not decoded by the sampler at all.
    const bool srgb8 =
        view_format == vk::Format::eB8G8R8A8Srgb || view_format == vk::Format::eR8G8B8A8Srgb;
    return srgb8 && settings.gamma == 1.0f && settings.hdr == 0 && settings.srgb_input == 0 &&
           settings.sdr_on_hdr == 0;
}

/// Where MakeImageBlitFit puts a picture of `size` in `target`.
vk::Rect2D FitRect(vk::Extent2D size, vk::Extent2D target) {
    // Goes through the blit helper so that a drawn picture and a blitted one land on the same
    // pixels, with the same rounding and the same borders.
    const vk::ImageBlit blit = MakeImageBlitFit(
        static_cast<s32>(size.width), static_cast<s32>(size.height),
        static_cast<s32>(target.width), static_cast<s32>(target.height));
    // A blit names two opposite corners while a render area wants an origin and a size, so the
    // size is the difference of the corners.
    return vk::Rect2D{{blit.dstOffsets[0].x, blit.dstOffsets[0].y},
                      {static_cast<u32>(blit.dstOffsets[1].x - blit.dstOffsets[0].x),
                       static_cast<u32>(blit.dstOffsets[1].y - blit.dstOffsets[0].y)}};
}

// Read once; Present asks on each call, so the answer is kept rather than looked up again.
bool FpsLogEnabled() {
    static const bool value = Platform::Environment::Bit("QM_FPS_LOG", false);
    return value;
}

} // namespace

// Mip 0 and layer 0 of the color aspect, which is what the copies and blits here work on.
vk::ImageSubresourceLayers MakeImageSubresourceLayers() {
    return vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
}

namespace {
// Takes the whole source and places it between two corners of the target. The corners are absolute
// positions, not a size, and the z range must run from 0 to 1 because a 2D image has a depth of
// one.
vk::ImageBlit BlitWithDestination(s32 src_w, s32 src_h, vk::Offset3D from, vk::Offset3D to) {
    vk::ImageBlit blit{};
    blit.srcSubresource = MakeImageSubresourceLayers();
    blit.srcOffsets[0] = vk::Offset3D{0, 0, 0};
    blit.srcOffsets[1] = vk::Offset3D{src_w, src_h, 1};
    blit.dstSubresource = MakeImageSubresourceLayers();
    blit.dstOffsets[0] = from;
    blit.dstOffsets[1] = to;
    return blit;
}
} // namespace

// Keeps the source's shape and centres it, leaving borders on one pair of sides. A 1600x800
// picture in a 1000x1000 target has shapes 2.0 against 1.0, so the width is filled, the height
// becomes 1000 / 2 = 500, and y is (1000 - 500) / 2 = 250. Heights must not be zero, as both are
// divisors.
vk::ImageBlit MakeImageBlitFit(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h) {
    const float a = static_cast<float>(src_w) / static_cast<float>(src_h);
    const float b = static_cast<float>(dst_w) / static_cast<float>(dst_h);
    s32 w = 0;
    s32 h = 0;
    if (a > b) {
        w = dst_w;
        h = static_cast<s32>(static_cast<float>(dst_w) / a);
    } else {
        // Also the branch for equal shapes. The fraction is cut off, so the picture may end a
        // pixel short of the target's width.
        w = static_cast<s32>(static_cast<float>(dst_h) * a);
        h = dst_h;
    }
    const s32 x = static_cast<s32>(static_cast<u32>(dst_w - w) / 2);
    const s32 y = static_cast<s32>(static_cast<u32>(dst_h - h) / 2);
    return BlitWithDestination(src_w, src_h, {x, y, 0}, {x + w, y + h, 1});
}

// Fills the target whatever the shapes are, so the picture is distorted when they differ.
vk::ImageBlit MakeImageBlitStretch(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h) {
    return BlitWithDestination(src_w, src_h, {0, 0, 0}, {dst_w, dst_h, 1});
}

// Here dst_w and dst_h are the size of the placed picture, not of the target. Nothing is clamped,
// so the caller must keep x + dst_w and y + dst_h within the target image.
vk::ImageBlit MakeImageBlit(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h, s32 x, s32 y) {
    return BlitWithDestination(src_w, src_h, {x, y, 0}, {x + dst_w, y + dst_h, 1});
}

// Asks about optimal tiling, the tiling this matters for with swapchain images; support for linear
// tiling is not considered.
bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format) {
    const vk::FormatProperties properties = physical_device.getFormatProperties(format);
    return static_cast<bool>(properties.optimalTilingFeatures &
                             vk::FormatFeatureFlagBits::eBlitDst);
}

// The 8-bit names list channels from the high bits down while Vulkan's list them by rising byte
// address, hence A8R8G8B8 becoming B8G8R8A8. A format outside the list ends in UNREACHABLE_MSG, so
// a new display format needs a case here first.
vk::Format GetFrameViewFormat(Libraries::VideoOut::PixelFormat format) {
    using Libraries::VideoOut::PixelFormat;
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb:
        return vk::Format::eB8G8R8A8Srgb;
    case PixelFormat::A8B8G8R8Srgb:
        return vk::Format::eR8G8B8A8Srgb;
    // The three 10-bit kinds share one plain view, so the sampler decodes none of them.
    // PrepareFrame sets srgb_input for the sRGB kind so that post-processing treats it
    // differently.
    case PixelFormat::A2R10G10B10Srgb:
    case PixelFormat::A2R10G10B10:
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return vk::Format::eA2R10G10B10UnormPack32;
    case PixelFormat::A16R16G16B16Float:
        // The display image is RGBA16F: a view of the same format.
        return vk::Format::eR16G16B16A16Sfloat;
    }
    UNREACHABLE_MSG("Unknown format={}", static_cast<u32>(format));
}

// Unset means 1, while a text without a number, zero, a negative or an out-of-range value means 0,
// which turns the limit off. Trailing text is ignored, so "5x" gives 5, and 2000000 is cut to 1 <<
// 20 = 1048576.
u32 ParseFramesAhead(const char* value) {
    if (value == nullptr) {
        return 1;
    }
    char* end = nullptr;
    // strtol reports overflow through errno alone and does not clear it on success, so a value
    // left by an earlier call would look like a failure.
    errno = 0;
    const long parsed = std::strtol(value, &end, 10);
    if (end == value || errno != 0 || parsed <= 0) {
        return 0;
    }
    return static_cast<u32>(std::min<long>(parsed, 1 << 20));
}

// A variable that is set but empty counts as unset; otherwise the file names would start at the
// root folder.
std::string DumpFolder() {
    const char* folder = std::getenv("QM_DUMP_DIR");
    return folder != nullptr && folder[0] != '\0' ? std::string{folder} : std::string{"out/dump"};
}

// Builds names such as "out/dump/output_007_1920x1080.raw". The size is in the name because a raw
// file has no header to read it from. An empty result means the name did not fit and the caller
// must skip the dump.
std::string DumpFileName(const char* folder, const char* name, s32 index, u32 width, u32 height) {
    char path[512];
    const int length =
        std::snprintf(path, sizeof(path), "%s/%s_%03d_%ux%u.raw", folder, name, index, width, height);
    // snprintf returns the length it wanted to write, without the terminator, so a length equal to
    // the buffer size has already been cut.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(path)) {
        std::printf("Dump: the file name of %s %03d is longer than 511 characters; skipped\n", name,
                    index);
        std::fflush(stdout);
        return {};
    }
    return path;
}

// Writes under a temporary name in the same folder and renames at the end, so a reader that
// watches for the final name sees either no new file or a complete one. An existing file of that
// name is replaced.
bool WriteDumpFile(const std::string& path, const void* data, u64 size) {
    static std::atomic<u64> serial{0};
    // The process id and the serial keep two processes, or two writes in one process, from sharing
    // a temporary file. Should the name exist anyway, O_EXCL makes the open fail rather than write
    // into it.
    const std::string temporary = fmt::format("{}.{}.{}.tmp", path, ::getpid(),
                                              serial.fetch_add(1, std::memory_order_relaxed));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd < 0) {
        return false;
    }
    const u8* bytes = static_cast<const u8*>(data);
    u64 written = 0;
    while (written < size) {
        // write may take fewer bytes than asked, so the loop continues from where it stopped. An
        // interrupted call is repeated; any other error, or a result of zero, ends the loop with
        // written below size.
        const ssize_t n = ::write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<u64>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    const bool closed = ::close(fd) == 0;
    // The tests run left to right, so the rename happens just for a file that is complete and
    // closed. On any failure the temporary file is removed.
    if (written != size || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// True for the one call that removes the trigger file, so creating the file once gives one dump.
// lstat looks at the path itself, so a link, a folder or a missing file does not trigger anything.
bool ConsumeTrigger(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // unlink never follows a link: should the file have been swapped for
    // one since, the link itself goes.
    return ::unlink(path.c_str()) == 0;
}

// Records a copy of the image into a host-readable buffer and leaves the file writing to a
// deferred operation, since at this point the GPU has not run the copy. The image must be in
// `layout` when the commands run and is in that layout again afterwards. Failing to get a name or
// a buffer drops the dump without disturbing the frame.
void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd,
             vk::Image image, vk::ImageLayout layout, u32 width, u32 height, const char* name,
             s32 index) {
    const std::string path = DumpFileName(DumpFolder().c_str(), name, index, width, height);
    if (path.empty()) {
        return;
    }
    MemoryAllocator* allocator = instance.GetAllocator();
    // Widening the first factor makes the whole product 64-bit.
    const u64 size = u64{width} * height * 4;
    VkBufferCreateInfo buffer_info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    buffer_info.size = size;
    buffer_info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    buffer_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    AllocationCreateInfo request{};
    request.usage = MemoryUsage::AutoPreferHost;
    request.flags = AllocationFlag::HostRandomAccess | AllocationFlag::Mapped;
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    AllocationInfo info{};
    if (allocator->CreateBuffer(buffer_info, request, &buffer, &allocation, &info) != VK_SUCCESS ||
        info.mapped == nullptr) {
        // Creation can succeed without the memory being mapped; then there is a buffer to free
        // even though the dump is given up.
        if (buffer != VK_NULL_HANDLE) {
            allocator->DestroyBuffer(buffer, allocation);
        }
        return;
    }
    const vk::BufferImageCopy copy{0, 0, 0, MakeImageSubresourceLayers(), {0, 0, 0},
                                   {width, height, 1}};
    // An image that lives in GENERAL is read from the transfer layout and put
    // back, as copies from GENERAL are the slow path on some devices.
    const bool general = layout == vk::ImageLayout::eGeneral;
    if (general) {
        ImageBarrier2(cmd, image, vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal,
                      vk::PipelineStageFlagBits2::eAllCommands,
                      vk::AccessFlagBits2::eMemoryWrite, vk::PipelineStageFlagBits2::eTransfer,
                      vk::AccessFlagBits2::eTransferRead);
    }
    cmd.copyImageToBuffer(image, general ? vk::ImageLayout::eTransferSrcOptimal : layout,
                          vk::Buffer{buffer}, copy);
    if (general) {
        ImageBarrier2(cmd, image, vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eGeneral,
                      vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead,
                      vk::PipelineStageFlagBits2::eAllCommands,
                      vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite);
    }
    // The lambda takes over the buffer and frees it after writing. The path and the mapped pointer
    // are captured by value because this call's locals are gone by the time it runs. Invalidate
    // comes before the read, as host caches may otherwise hold old bytes on memory that is not
    // coherent.
    scheduler.DeferPriorityOperation([allocator, buffer, allocation, mapped = info.mapped, size,
                                      path] {
        (void)allocator->Invalidate(allocation, 0, VK_WHOLE_SIZE);
        (void)WriteDumpFile(path, mapped, size);
        allocator->DestroyBuffer(buffer, allocation);
    });
}

std::unique_ptr<Instance> MakeInstance(const Frontend::WindowSystemInfo& window_info) {
    return std::make_unique<Instance>(window_info, EmulatorSettingsImpl::GetGpuId(),
                                      EmulatorSettingsImpl::IsVkValidationEnabled(), false,
                                      FormatLists::Renderer());
}

namespace {

// Reuses an instance made earlier if it was made for the window system this window uses; a surface
// of another type needs different instance extensions. The caller owns the result in both cases.
std::unique_ptr<Instance> TakeOrMakeInstance(std::unique_ptr<Instance> made,
                                             const Frontend::WindowSystemInfo& window_info) {
    if (made != nullptr && made->WindowSystem() == window_info.type) {
        return made;
    }
    // Gone first: its device-wide state (low latency, checkpoints) is taken
    // down before the new device sets up its own.
    made.reset();
    return MakeInstance(window_info);
}

} // namespace

// Builds everything from the instance down: schedulers and swapchain, then the runtime, the
// rasterizer that draws through it, and the passes. The pool gets one frame per swapchain image.
Presenter::Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool_,
                     std::unique_ptr<Instance> made)
    : game_window{window},
      own_instance{TakeOrMakeInstance(std::move(made), window.GetWindowInfo())},
      instance{*own_instance},
      liverpool{liverpool_}, render_scheduler{instance, true}, present_scheduler{instance},
      last_frame_scheduler{instance}, swapchain{instance, window} {
    ASSERT_MSG(instance.HasDevice(), "The Vulkan device could not be created");
    GpuProfiler::Init(instance, render_scheduler);
    runtime = std::make_unique<Runtime>(instance, render_scheduler);
    rasterizer = std::make_unique<Rasterizer>(instance, render_scheduler, *runtime, liverpool);
    texture_cache = &rasterizer->GetTextureCache();

    const vk::Device device = instance.GetDevice();
    const u32 n = swapchain.ImageCount();
    // free_frames and last_presented hold addresses of pool entries, so the pool must keep this
    // size from here on.
    frame_pool.resize(n);
    ui_frames.resize(n);
    for (u32 i = 0; i < n; ++i) {
        Frame& frame = frame_pool[i];
        frame.index = static_cast<u8>(i);
        auto [result, fence] =
            device.createFence(vk::FenceCreateInfo{vk::FenceCreateFlagBits::eSignaled});
        Check<"create present done fence">(result);
        frame.present_done = fence;
        free_frames.push_back(&frame);
    }

    fsr_settings.enable = EmulatorSettingsImpl::Flag("QM_FSR1", false);
    fsr_settings.use_rcas = EmulatorSettingsImpl::Flag("QM_RCAS", true);
    // The setting is in thousandths: the default 250 becomes 0.25.
    fsr_settings.rcas_attenuation =
        static_cast<float>(EmulatorSettingsImpl::Number("QM_RCAS_ATTENUATION", 250) / 1000.0);

    fsr_pass.Create(device, instance.GetAllocator(), n);
    pp_pass.Create(device, kFrameFormat, kFrameSrgbFormat);
    QmOverlay::Init(instance, swapchain.SurfaceFormat().format, 4 * n);

    frame_generator = std::make_unique<FrameGenerator>(instance, render_scheduler);
    fg_wanted = frame_generator->Wanted();
    rasterizer->GetUpscaler().SetFrameGenerator(frame_generator.get());
}

// First nothing may produce new work, then the GPU is waited for, and then objects go in the
// reverse of their dependencies. Moving a destruction above the waits would free images that
// submitted commands still use.
Presenter::~Presenter() {
    // The upscaler was handed a plain pointer to the generator, so it is cleared before the
    // generator is destroyed below.
    rasterizer->GetUpscaler().SetFrameGenerator(nullptr);
    render_scheduler.Finish();
    frame_generator->DrainOverlap();
    present_scheduler.Finish();
    last_frame_scheduler.Finish();
    (void)Instance::WaitIdle(instance.GetDevice());
    QmOverlay::Shutdown();
    const vk::Device device = instance.GetDevice();
    for (Frame& frame : frame_pool) {
        DestroyFrameImage(frame);
        device.destroyFence(frame.present_done);
    }
    // These entries were never given a present_done fence, unlike the pool's, so there are just
    // images to free.
    for (Frame& frame : ui_frames) {
        DestroyFrameImage(frame);
    }
    DestroyFrameImage(ui_frame);
    frame_generator.reset();
    // The rasterizer was built on the runtime and goes before it.
    rasterizer.reset();
    runtime.reset();
    GpuProfiler::Shutdown();
}

// Destroys at once, with no deferral, so the GPU must be done with the image. Clearing the slot
// makes a second call do nothing and tells EnsureGenerated to build it anew.
void Presenter::DestroySlot(Frame::GeneratedSlot& slot) {
    if (slot.image_view) {
        instance.GetDevice().destroyImageView(slot.image_view);
    }
    if (slot.image) {
        instance.GetAllocator()->DestroyImage(slot.image, slot.allocation);
    }
    slot = {};
}

// Frees the images and views but keeps the fence and the index, which belong to the pool entry for
// its whole life. Each handle is cleared after its destruction, so a frame without images passes
// through untouched. The same rule as for DestroySlot holds: the GPU must have finished.
void Presenter::DestroyFrameImage(Frame& frame) {
    for (Frame::GeneratedSlot& slot : frame.generated) {
        DestroySlot(slot);
    }
    frame.generated_count = 0;
    if (frame.image_view) {
        instance.GetDevice().destroyImageView(frame.image_view);
        frame.image_view = vk::ImageView{};
    }
    if (frame.srgb_view) {
        instance.GetDevice().destroyImageView(frame.srgb_view);
        frame.srgb_view = vk::ImageView{};
    }
    if (frame.image) {
        instance.GetAllocator()->DestroyImage(frame.image, frame.allocation);
        frame.image = vk::Image{};
        frame.allocation = nullptr;
    }
}

// A snapshot: the count may change as soon as the lock is released. Present uses it as a hint that
// preparation is waiting for a frame, not as a promise that one can be taken.
size_t Presenter::FreeFrameCount() {
    std::scoped_lock lock{frame_mutex};
    return free_frames.size();
}

// The largest size of the given shape that fits the window, rounded down. With an aspect of 2 a
// 1000x1000 window is narrower than the picture, so the width stays and the height becomes 500; a
// 1000x400 window is wider, so the width becomes 800.
std::pair<u32, u32> FitGameSize(float aspect, s32 width, s32 height) {
    u32 w = static_cast<u32>(width);
    u32 h = static_cast<u32>(height);
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    if (fw / fh > aspect) {
        w = static_cast<u32>(aspect * fh);
    } else {
        h = static_cast<u32>(fw / aspect);
    }
    return {w, h};
}

// The pointer stays valid for the presenter's life, but the frame may be taken and refilled right
// after the call; PrepareLastFrame is the way to hold on to it.
const Frame* Presenter::LastPresented() {
    std::scoped_lock lock{frame_mutex};
    return last_presented;
}

// Called for each image presented, with the swapchain's extent. An empty size, as from a minimised
// window, is ignored and the last good size stays.
void Presenter::SetExpectedGameSize(s32 width, s32 height) {
    if (width <= 0 || height <= 0) {
        return;
    }
    // The present side sets the size from the aspect the flip side last
    // saw, while the flip side reads the size for the frame it takes: all
    // under the frame lock, so no frame is made from half an update.
    std::scoped_lock lock{frame_mutex};
    std::tie(game_width, game_height) = FitGameSize(game_aspect, width, height);
}

u32 Presenter::GameWidth() const {
    std::scoped_lock lock{frame_mutex};
    return game_width;
}

u32 Presenter::GameHeight() const {
    std::scoped_lock lock{frame_mutex};
    return game_height;
}

float Presenter::GameAspect() const {
    std::scoped_lock lock{frame_mutex};
    return game_aspect;
}

// Returns once the last submission that used the frame has finished on the GPU. Waiting does not
// reset the fence, so a frame that was never submitted again can be waited for any number of
// times.
void Presenter::WaitPresentDone(Frame* frame) {
    const vk::Device device = instance.GetDevice();
    const vk::Result result = device.waitForFences(frame->present_done, VK_TRUE, UINT64_MAX);
    if (result == vk::Result::eSuccess) {
        return;
    }
    if (result == vk::Result::eErrorDeviceLost) {
        instance.ReportDeviceLost("waiting for a frame");
        ASSERT_MSG(false, "Device lost during waiting for a frame");
    }
    // Without a time limit only out-of-memory errors are left: waiting again
    // would spin on the same answer.
    ASSERT_MSG(false, "Waiting for a frame failed: {}", ResultName(result));
}

// Takes the frame that has been free longest and blocks while there is none, so a slow present
// side holds preparation back here. The result is the caller's alone until HandBack returns it.
// With with_image false the image may be missing or of an old size, and must not be used.
Frame* Presenter::GetRenderFrame(bool with_image) {
    Frame* frame = nullptr;
    u32 width = 0;
    u32 height = 0;
    {
        std::unique_lock lock{frame_mutex};
        frame_cv.wait(lock, [this] { return !free_frames.empty(); });
        LOG_DEBUG("Render.Vulkan", "Got render frame, remaining {}", free_frames.size() - 1);
        frame = free_frames.front();
        free_frames.pop_front();
        // Both numbers are copied in one hold of the lock, so the image is not made from the width
        // of one update and the height of another.
        width = game_width;
        height = game_height;
    }
    // Waited for outside the lock: HandBack needs the same mutex, and holding it here would stall
    // the present side for as long as the GPU is busy.
    WaitPresentDone(frame);
    // Drops the view and the ticket of the frame's previous use. A leftover view would send
    // Present down the direct path for a frame that has its own picture.
    frame->direct = {};
    frame->blank = false;
    if (with_image &&
        (!frame->image || frame->width != width || frame->height != height ||
         frame->is_hdr != swapchain.IsHdr())) {
        RecreateFrame(frame, width, height);
    }
    return frame;
}

// Replaces the image and both views, and with them the generated slots, so those are rebuilt at
// the new size by EnsureGenerated. Since the old objects are destroyed at once, the caller must
// first know the GPU is done with them.
void Presenter::RecreateFrame(Frame* frame, u32 width, u32 height) {
    DestroyFrameImage(*frame);
    MemoryAllocator* allocator = instance.GetAllocator();
    VkImageCreateInfo image_info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    // Without this flag the sRGB view below would be invalid, as its format differs from the
    // image's.
    image_info.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    image_info.imageType = VK_IMAGE_TYPE_2D;
    image_info.format = static_cast<VkFormat>(kFrameFormat);
    image_info.extent = {width, height, 1};
    image_info.mipLevels = 1;
    image_info.arrayLayers = 1;
    image_info.samples = VK_SAMPLE_COUNT_1_BIT;
    image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
    image_info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    image_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    AllocationCreateInfo request{};
    request.usage = MemoryUsage::AutoPreferDevice;
    // The first try stays within the memory budget; if that fails for lack of device memory it is
    // noted and tried again without the restriction. Any error left after that is fatal, since
    // there would be no picture to present.
    request.flags = AllocationFlag::WithinBudget;
    VkImage image = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    VkResult result = allocator->CreateImage(image_info, request, &image, &allocation, nullptr);
    if (result == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
        NoteOverBudget("presentation frame");
        request.flags = 0;
        result = allocator->CreateImage(image_info, request, &image, &allocation, nullptr);
    }
    if (result != VK_SUCCESS) {
        LOG_CRITICAL("Render.Vulkan", "Failed allocating texture with error {}",
                     ResultName(static_cast<vk::Result>(result)));
        UNREACHABLE();
    }
    frame->image = vk::Image{image};
    frame->allocation = allocation;
    const vk::Device device = instance.GetDevice();
    SetObjectName(device, frame->image, "Frame image #{}", frame->index);
    const vk::ImageViewCreateInfo view_info{{},
                                            frame->image,
                                            vk::ImageViewType::e2D,
                                            kFrameFormat,
                                            {},
                                            kColorRange};
    auto [view_result, view] = device.createImageView(view_info);
    Check<"create frame image view">(view_result);
    frame->image_view = view;
    const vk::ImageViewCreateInfo srgb_info{
        {}, frame->image, vk::ImageViewType::e2D, kFrameSrgbFormat, {}, kColorRange};
    auto [srgb_result, srgb_view] = device.createImageView(srgb_info);
    Check<"create frame image sRGB view">(srgb_result);
    frame->srgb_view = srgb_view;
    frame->width = width;
    frame->height = height;
    frame->is_hdr = swapchain.IsHdr();
}

void Presenter::RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group,
                                        VAddr address) {
    (void)RegisterSurface(group, address);
}

// Lists the address, then finds or makes its image in the texture cache and pins it. The address
// is added each time, even when already present: two buffer slots sharing an address leave two
// entries, and UnregisterVideoOutSurface takes away one per call.
VideoCore::Image& Presenter::RegisterSurface(
    const Libraries::VideoOut::BufferAttributeGroup& group, VAddr address) {
    {
        std::scoped_lock lock{display_mutex};
        display_addresses.push_back(address);
    }
    VideoCore::TextureCache::ImageDesc desc{};
    desc.info = VideoCore::ImageInfo(group, address);
    desc.view_info.type = AmdGpu::ImageType::Color2D;
    desc.view_info.format = kFrameFormat;
    desc.type = VideoCore::TextureCache::BindingType::VideoOut;
    const Common::SlotId id = texture_cache->FindImage(desc, false);
    ASSERT_MSG(static_cast<bool>(id), "The display buffer at {:#x} has no image", address);
    VideoCore::Image& image = texture_cache->GetImage(id);
    texture_cache->TouchImage(image);
    image.pinned = 1;
    // A display surface: the collector keeps it while its buffer is registered.
    image.usage |= 0x10;
    return image;
}

// The surface is released when the last entry for the address goes. An address that was never
// registered is ignored. The release itself runs after the lock is dropped, so display_mutex is
// not held during work in the texture cache.
void Presenter::UnregisterVideoOutSurface(VAddr address) {
    {
        std::scoped_lock lock{display_mutex};
        const auto found = std::find(display_addresses.begin(), display_addresses.end(), address);
        if (found == display_addresses.end()) {
            return;
        }
        display_addresses.erase(found);
        if (std::find(display_addresses.begin(), display_addresses.end(), address) !=
            display_addresses.end()) {
            return;  // still registered through another slot
        }
    }
    texture_cache->ReleaseDisplaySurface(address);
}

// Rebuilds the full address from register fields: the base is stored in units of 256 bytes, and a
// linear surface keeps the low 8 bits in its first slice. A base field of 0x12345 with slice 0x40
// gives 0x1234540 when linear and 0x1234500 otherwise.
bool Presenter::IsVideoOutSurface(u64 base_address_field, bool linear_general,
                                  u32 first_slice) const {
    const u64 address = (base_address_field << 8) | (linear_general ? (first_slice & 0xFF) : 0);
    std::scoped_lock lock{display_mutex};
    return std::find(display_addresses.begin(), display_addresses.end(), address) !=
           display_addresses.end();
}

// Finds the picture to show, either the upscaler's replacement or the game's display buffer, and
// records its way to the frame. Then come generated frames, dumps and the submission, whose tick
// is stored for Present to wait on. It may block twice: for a free frame, and at the end for the
// GPU to catch up.
Frame* Presenter::PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                               VAddr address) {
    PrepareStatics& statics = Statics();
    // Decided before the present path is chosen, because a dump needs the frame's own picture and
    // so rules out the direct path. The trigger is used up even if a later step drops the files.
    const bool dump_now = statics.has_trigger && ConsumeTrigger(statics.frame_dump_trigger);

    TemporalUpscaler::Display display{};
    const bool overridden = rasterizer->GetUpscaler().DisplayOverride(address, display);
    VideoCore::TextureCache::ImageDesc desc{};
    Common::SlotId image_id{};
    if (!overridden) {
        desc.info = VideoCore::ImageInfo(group, address);
        desc.view_info.type = AmdGpu::ImageType::Color2D;
        desc.view_info.format = kFrameFormat;
        desc.type = VideoCore::TextureCache::BindingType::VideoOut;
        image_id = texture_cache->FindImage(desc, false);
        ASSERT_MSG(static_cast<bool>(image_id), "The display buffer at {:#x} has no image",
                   address);
        texture_cache->UpdateImage(image_id);
    }
    // Without anything that needs a picture of the frame's own, the present
    // draws the display picture straight into the swapchain image.
    const bool direct = CanPresentDirect(overridden, dump_now);

    // The direct path needs the pool entry for its fence and ticket but no image, so a size change
    // costs no new allocation there.
    Frame* frame = GetRenderFrame(!direct);
    // Layout changes like the ones below may not be recorded while a rendering scope is open.
    render_scheduler.EndRendering();
    vk::CommandBuffer cmd = render_scheduler.CommandBuffer();
    if (!direct) {
        // The whole image is drawn again, so its old contents are dropped, whatever layout the
        // last present left it in.
        ImageBarrier2(cmd, frame->image, vk::ImageLayout::eUndefined,
                      vk::ImageLayout::eColorAttachmentOptimal,
                      vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                      vk::AccessFlagBits2::eColorAttachmentRead,
                      vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                      vk::AccessFlagBits2::eColorAttachmentWrite, kAllLayers);
    }

    const vk::Format view_format = GetFrameViewFormat(group.attribute.pixelFormat);
    // Games may leave anything in a display buffer's alpha; reading it as one keeps that from
    // reaching the output.
    const vk::ComponentMapping alpha_one{vk::ComponentSwizzle::eIdentity,
                                         vk::ComponentSwizzle::eIdentity,
                                         vk::ComponentSwizzle::eIdentity,
                                         vk::ComponentSwizzle::eOne};
    vk::ImageView source_view{};
    vk::Extent2D source_size{};
    if (overridden) {
        const vk::ImageViewCreateInfo view_info{
            {}, display.image, vk::ImageViewType::e2D, view_format, alpha_one, kColorRange};
        auto [result, view] = instance.GetDevice().createImageView(view_info);
        Check(result);
        source_view = view;
        // The view is used by commands that are still being recorded, so it must outlive this
        // call; the scheduler destroys it later.
        render_scheduler.DeferOperation(
            [device = instance.GetDevice(), view = view] { device.destroyImageView(view); });
        if (dump_now) {
            // The frame dump takes the host buffer the display pass drew.
            DumpRaw(instance, render_scheduler, cmd, display.image, vk::ImageLayout::eGeneral,
                    display.width, display.height, "display", statics.frame_dump_index);
        }
        ImageBarrier2(cmd, display.image, vk::ImageLayout::eGeneral,
                      vk::ImageLayout::eShaderReadOnlyOptimal,
                      vk::PipelineStageFlagBits2::eColorAttachmentOutput |
                          vk::PipelineStageFlagBits2::eAllCommands,
                      vk::AccessFlagBits2::eColorAttachmentWrite | vk::AccessFlagBits2::eMemoryWrite,
                      vk::PipelineStageFlagBits2::eAllCommands,
                      vk::AccessFlagBits2::eShaderRead);
        source_size = vk::Extent2D{display.width, display.height};
    } else {
        VideoCore::Image& image = texture_cache->GetImage(image_id);
        texture_cache->TouchImage(image);
        if (dump_now) {
            runtime->Transit(image, vk::ImageLayout::eTransferSrcOptimal,
                             vk::PipelineStageFlagBits2::eTransfer,
                             vk::AccessFlagBits2::eTransferRead);
            runtime->FlushBarriers();
            DumpRaw(instance, render_scheduler, render_scheduler.CommandBuffer(), image.GetImage(),
                    vk::ImageLayout::eTransferSrcOptimal, image.info.width, image.info.height,
                    "display", statics.frame_dump_index);
        }
        VideoCore::ImageViewInfo view_info = desc.view_info;
        // The picture is looked up in the cache under one format but sampled through the format
        // the game declared, so that sRGB contents are decoded.
        view_info.format = view_format;
        view_info.mapping = alpha_one;
        source_view = image.FindView(view_info, true).Handle();
        runtime->Transit(image, vk::ImageLayout::eShaderReadOnlyOptimal,
                         vk::PipelineStageFlagBits2::eFragmentShader,
                         vk::AccessFlagBits2::eShaderRead);
        runtime->FlushBarriers();
        source_size = vk::Extent2D{image.info.width, image.info.height};
    }
    // Fetched again because the branches above also record through the runtime; what follows must
    // go into the scheduler's current command buffer.
    cmd = render_scheduler.CommandBuffer();

    {
        // SetExpectedGameSize reads this on the present side, so a changed shape reaches the frame
        // size with the next image presented, not with this frame.
        std::scoped_lock lock{frame_mutex};
        game_aspect =
            static_cast<float>(source_size.width) / static_cast<float>(source_size.height);
    }
    pp_settings.srgb_input =
        group.attribute.pixelFormat == Libraries::VideoOut::PixelFormat::A2R10G10B10Srgb ? 1 : 0;
    // SDL2 reports no HDR state of the window, so this stays 0 on Linux.
    pp_settings.sdr_on_hdr =
        game_window.IsHdrEnabled() ? (EmulatorSettingsImpl::IsHdrGammaEnabled() ? 1 : 0) : 0;
    const bool identity = LeavesPictureAsItIs(view_format, pp_settings);
    if (direct) {
        // The present reads the display picture (or FSR's upscale of it)
        // when it runs: the driver hands the buffer back to the game once
        // that read is submitted (WaitDisplayRead).
        const vk::Extent2D game_size{GameWidth(), GameHeight()};
        // CanPresentDirect has ruled out HDR. Without this line a reused frame could carry an old
        // value into hdr_output and the frame generation test below.
        frame->is_hdr = false;
        frame->direct.view =
            fsr_pass.Render(cmd, source_view, source_size, game_size, fsr_settings, false);
        // The pass hands back the view it was given when it does not scale; then the picture keeps
        // its source size. Present fits it into the window by this size.
        frame->direct.size = frame->direct.view != source_view ? game_size : source_size;
        frame->direct.settings = pp_settings;
        frame->direct.identity = identity;
        // fetch_add returns the old count, so adding one gives this frame's own number. Tickets
        // rise with each direct frame, and 0 stands for a frame without one.
        frame->direct.ticket = display_tickets.fetch_add(1) + 1;
    } else {
        const vk::Extent2D frame_size{frame->width, frame->height};
        const vk::ImageView upscaled = fsr_pass.Render(cmd, source_view, source_size, frame_size,
                                                       fsr_settings, frame->is_hdr);
        pp_pass.Render(cmd, upscaled, source_size, *frame, pp_settings, identity);
        // The passes bound their own pipelines and state in this command buffer, so the cached
        // state no longer matches it and must be sent again before the next draw.
        render_scheduler.GetDynamicState().MarkAllDirty();
    }

    // The frame is reused, and a count from its last use would make Present show old generated
    // images.
    frame->generated_count = 0;
    frame->waits_on_generator = false;
    QmSettings::Get().hdr_output.exchange(frame->is_hdr);

    // Generated frames are not made for HDR output. The generator is told of the skip so that it
    // knows this frame is missing from its sequence.
    if (!frame_generator->Wanted() || frame->is_hdr) {
        ReleaseFrameGen(frame);
        frame_generator->Skip();
    } else {
        PrepareGenerated(frame, cmd, view_format, source_size);
    }

    // A dump excludes the direct path, so frame->image exists here. The index is raised after the
    // last file, which keeps the names of the display, generated and output pictures matched.
    if (dump_now) {
        const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                         vk::AccessFlagBits2::eMemoryWrite,
                                         vk::PipelineStageFlagBits2::eTransfer,
                                         vk::AccessFlagBits2::eTransferRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, barrier});
        for (u32 i = 0; i < frame->generated_count; ++i) {
            const std::string name = fmt::format("generated{}", i);
            DumpRaw(instance, render_scheduler, cmd, frame->generated[i].image,
                    vk::ImageLayout::eGeneral, frame->width, frame->height, name.c_str(),
                    statics.frame_dump_index);
        }
        DumpRaw(instance, render_scheduler, cmd, frame->image, vk::ImageLayout::eGeneral,
                frame->width, frame->height, "output", statics.frame_dump_index);
        ++statics.frame_dump_index;
    }

    // Read before Flush, so it names the submission that carries this frame's commands rather than
    // a later one.
    const u64 tick = render_scheduler.GetMasterSemaphore()->CurrentTick();
    frame->ready_semaphore = render_scheduler.GetMasterSemaphore()->Handle();
    frame->ready_tick = tick;
    frame->waits_on_generator = false;
    SubmitInfo info{};
    render_scheduler.Flush(info);

    // Limits how far the CPU runs ahead of the GPU. With a limit of 1, flushing the second frame
    // leaves two ticks in the queue; the first is popped and waited for, so one frame stays in
    // flight. With 0 nothing is queued and nothing waits here.
    if (statics.frames_ahead > 0) {
        submit_ticks.push_back(tick);
        u64 oldest = 0;
        bool taken = false;
        while (submit_ticks.size() > statics.frames_ahead) {
            oldest = submit_ticks.front();
            submit_ticks.pop_front();
            taken = true;
        }
        if (taken) {
            // Ticks rise, so waiting for the newest one popped covers those popped before it.
            render_scheduler.Wait(oldest);
        }
    }
    return frame;
}

// Read once; the path cannot be switched while the program runs.
bool Presenter::DirectPresentEnabled() {
    static const bool value = Platform::Environment::Bit("QM_DIRECT_PRESENT", true);
    return value;
}

// Each condition names something that needs the frame's own image: an overridden picture is
// sampled through a temporary view, a dump copies the output, frame generation takes the image as
// its input, and HDR goes through the frame's pass.
bool Presenter::CanPresentDirect(bool overridden, bool dump_now) {
    return DirectPresentEnabled() && !overridden && !dump_now && !frame_generator->Wanted() &&
           !swapchain.IsHdr();
}

// The number to hand to WaitDisplayRead; 0 for no frame or one that has its own picture, for which
// there is nothing to wait.
u64 Presenter::DisplayReadMark(const Frame* frame) const {
    return frame != nullptr ? frame->direct.ticket : 0;
}

// Blocks until the present side has submitted its read of the display picture, or has given the
// frame up. Submitted does not mean finished on the GPU. A mark whose frame is not passed to
// Present would block for good unless a later ticket is marked.
void Presenter::WaitDisplayRead(u64 mark) {
    if (mark == 0) {
        return;
    }
    std::unique_lock lock{display_read_mutex};
    display_read_cv.wait(lock, [&] { return display_read >= mark; });
}

// Keeps the highest ticket, so marking the same frame twice changes nothing: PresentImage does it
// right after the submission, and HandBack again for frames that were not shown.
void Presenter::MarkDisplayRead(const Frame* frame) {
    if (frame->direct.ticket == 0) {
        return;
    }
    {
        std::scoped_lock lock{display_read_mutex};
        display_read = std::max(display_read, frame->direct.ticket);
    }
    display_read_cv.notify_all();
}

// Makes a black frame with an image of its own. The scheduler is chosen by the calling thread,
// because the present thread records into present_scheduler while preparation records into
// render_scheduler.
Frame* Presenter::PrepareBlankFrame(bool on_present_thread) {
    Frame* frame = GetRenderFrame();
    frame->generated_count = 0;
    frame->waits_on_generator = false;
    // PresentImage then clears the swapchain image instead of blitting this one. The picture is
    // still filled, for uses of the frame that do read it.
    frame->blank = true;
    Scheduler& scheduler = on_present_thread ? present_scheduler : render_scheduler;
    scheduler.EndRendering();
    const vk::CommandBuffer cmd = scheduler.CommandBuffer();
    ImageBarrier2(cmd, frame->image, vk::ImageLayout::eUndefined,
                  vk::ImageLayout::eColorAttachmentOptimal,
                  vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                  vk::AccessFlagBits2::eColorAttachmentRead,
                  vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                  vk::AccessFlagBits2::eColorAttachmentWrite);
    vk::RenderingAttachmentInfo attachment{frame->image_view,
                                           vk::ImageLayout::eColorAttachmentOptimal};
    // The clear is the load operation of a scope without draws, so opening and closing the scope
    // is all it takes.
    attachment.loadOp = vk::AttachmentLoadOp::eClear;
    attachment.storeOp = vk::AttachmentStoreOp::eStore;
    attachment.clearValue = vk::ClearValue{vk::ClearColorValue{std::array{0.0f, 0.0f, 0.0f, 0.0f}}};
    vk::RenderingInfo rendering{};
    rendering.renderArea = vk::Rect2D{{0, 0}, {frame->width, frame->height}};
    rendering.layerCount = 1;
    rendering.setColorAttachments(attachment);
    cmd.beginRendering(rendering);
    cmd.endRendering();
    // BlitToTarget and PrepareLastFrame both expect a frame's image in GENERAL.
    ImageBarrier2(cmd, frame->image, vk::ImageLayout::eColorAttachmentOptimal,
                  vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                  vk::AccessFlagBits2::eColorAttachmentWrite,
                  vk::PipelineStageFlagBits2::eFragmentShader, vk::AccessFlagBits2::eShaderRead);
    frame->ready_semaphore = scheduler.GetMasterSemaphore()->Handle();
    frame->ready_tick = scheduler.GetMasterSemaphore()->CurrentTick();
    SubmitInfo info{};
    scheduler.Flush(info);
    return frame;
}

// Prepares the last shown frame to be shown again, without touching its picture. Null means there
// is nothing that can be re-shown, and the caller must do without a frame.
Frame* Presenter::PrepareLastFrame() {
    Frame* frame = nullptr;
    {
        std::scoped_lock lock{frame_mutex};
        if (last_presented == nullptr) {
            return nullptr;
        }
        // The frame is taken out of the free queue for the re-show, so that
        // no preparation can take it and rewrite or recreate its image while
        // it is being presented; Present hands it back. A frame that is being
        // filled again has no picture to show, nor one that was drawn straight
        // from a display picture (the game may be drawing into it by now).
        const auto it = std::find(free_frames.begin(), free_frames.end(), last_presented);
        if (it == free_frames.end() || last_presented->direct.view) {
            return nullptr;
        }
        frame = *it;
        free_frames.erase(it);
    }
    // The earlier present may still be reading the image on the GPU, and PresentImage will reset
    // this fence.
    WaitPresentDone(frame);
    last_frame_scheduler.EndRendering();
    const vk::CommandBuffer cmd = last_frame_scheduler.CommandBuffer();
    // The layout stays the same; the barrier orders this use after earlier color writes. The
    // submission gives the frame a new semaphore and tick, replacing those of its first
    // preparation.
    ImageBarrier2(cmd, frame->image, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                  vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                  vk::AccessFlagBits2::eColorAttachmentRead,
                  vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                  vk::AccessFlagBits2::eColorAttachmentWrite, kAllLayers);
    frame->ready_semaphore = last_frame_scheduler.GetMasterSemaphore()->Handle();
    frame->ready_tick = last_frame_scheduler.GetMasterSemaphore()->CurrentTick();
    SubmitInfo info{};
    last_frame_scheduler.Flush(info);
    return frame;
}

// Ties the frame to its latency measurement: Present passes the marker on for frames that come
// from a flip. A null frame is accepted, so the caller need not check.
void Presenter::SetLatencyMarker(Frame* frame, u64 marker) {
    if (frame != nullptr) {
        frame->submit_end_mark = marker;
    }
}

bool Presenter::IsHdrAvailable() const {
    return swapchain.SupportsHdr();
}

// The swapchain and the post-processing switch change together. While the switch is on,
// LeavesPictureAsItIs is false and the pass handles the output itself.
void Presenter::SetHdr(bool hdr) {
    swapchain.SetHDR(hdr);
    pp_settings.hdr = hdr ? 1 : 0;
}

// Any value other than exactly 1 also turns off the sRGB shortcut in LeavesPictureAsItIs.
void Presenter::SetGamma(float gamma) {
    pp_settings.gamma = gamma;
}

// Ends a frame's turn, shown or not. The ticket is marked first, because once the frame is in the
// free queue GetRenderFrame may clear it, and a WaitDisplayRead on it would then not be released.
// The frame becomes the one PrepareLastFrame looks for.
void Presenter::HandBack(Frame* frame) {
    MarkDisplayRead(frame);
    {
        std::scoped_lock lock{frame_mutex};
        last_presented = frame;
        free_frames.push_back(frame);
    }
    frame_cv.notify_one();
}

// Expects a frame that is out of the free queue; each way out of here returns it through HandBack,
// or the pool would shrink until GetRenderFrame blocked for good. A re-shown frame shows just its
// real image and is left out of the timing, as are frames that do not come from a flip.
void Presenter::Present(Frame* frame, bool reshown, bool from_flip) {
    present_scheduler.SetExecutionQueue(frame->waits_on_generator ? instance.GetPresentQueue()
                                                                  : instance.GetGraphicsQueue());
    const s32 window_width = game_window.GetWidth();
    const s32 window_height = game_window.GetHeight();
    if (window_width == 0 || window_height == 0) {
        // Minimised: nothing is shown. A re-shown frame was taken out of the
        // free queue too, so it goes back as well.
        HandBack(frame);
        return;
    }
    // The swapchain is also remade when frame generation is switched on or off, not just on a new
    // window size.
    const bool wanted = frame_generator->Wanted();
    if (static_cast<u32>(window_width) != swapchain.Width() ||
        static_cast<u32>(window_height) != swapchain.Height() || fg_wanted != wanted) {
        fg_wanted = wanted;
        swapchain.Recreate(static_cast<u32>(window_width), static_cast<u32>(window_height));
    }

    const s64 t0 = NowNs();
    bool measured = false;
    u32 count = 0;
    if (!reshown) {
        count = frame->generated_count;
        if (from_flip) {
            const double d = static_cast<double>(t0 - last_present_time) / 1e6;
            // Gaps of 1 ms or less and of 100 ms or more are bursts or stalls and would spoil the
            // average, so they are left out. Others move it by a tenth: an interval of 16 ms
            // followed by a gap of 20 ms gives 16.4 ms. The time of the last present is updated
            // either way.
            if (d > 1.0 && d < 100.0) {
                const double interval = frame_interval_ms.load();
                frame_interval_ms.exchange(interval + (d - interval) * 0.1);
            }
            last_present_time = t0;
            measured = true;
        }
    }

    u32 shown = 0;
    bool generated_ran = false;
    // No free frame means preparation is being held up by presenting, so the generated images are
    // dropped and the real one goes out at once.
    if (count > 0 && FreeFrameCount() != 0) {
        generated_ran = true;
        // Spreads the images over one game frame. With an interval of 30 ms and two generated
        // images the step is 10 ms: they are shown at t0 and t0 + 10 ms, the real one at t0 + 20
        // ms.
        const s64 step =
            static_cast<s64>(frame_interval_ms.load() / (count + 1) * 1'000'000.0);
        for (u32 i = 0; i < count; ++i) {
            if (i > 0) {
                // Asked again before each wait, because preparation may have used up the pool in
                // the meantime.
                if (FreeFrameCount() == 0) {
                    break;
                }
                WaitUntil(t0 + i * step);
            }
            if (PresentImage(frame, frame->generated[i].image, false)) {
                ++shown;
            }
        }
        if (FreeFrameCount() != 0) {
            // Counts the images that were really shown, so a failed one leaves no empty step
            // before the real image.
            WaitUntil(t0 + shown * step);
        }
    }

    const s64 t1 = NowNs();
    // PresentImage reads this mark for the real image. It is cleared right after, so a later
    // present cannot report under this frame's mark; 0 stands for no measured frame.
    latency_mark = measured ? frame->submit_end_mark : 0;
    LowLatency::WatchGpu(latency_mark, frame->ready_semaphore, frame->ready_tick);
    const bool ok = PresentImage(frame, frame->image, true);
    latency_mark = 0;

    if (!ok) {
        // The real image's submission is the one that signals present_done, and it did not happen.
        // The generated images may still be in use on the GPU with no fence to tell, so everything
        // is waited for before the frame returns to the pool.
        if (generated_ran) {
            present_scheduler.Finish();
        }
        HandBack(frame);
        return;
    }
    const s64 now = NowNs();
    if (measured) {
        // The time handed on runs from t0 and so includes the waits between images, which is what
        // the pacing compares with the game's interval.
        NoteFlipPresented();
        (void)UpdateFrameGenLimit(wanted, static_cast<double>(now - t0) / 1e6);
    }
    if (FpsLogEnabled() && !reshown && from_flip) {
        // One window for the process: at most one line per 5 s.
        static s64 window = 0;
        static u32 frames = 0;
        static u32 made = 0;
        static u32 shown_total = 0;
        static double busy_ms = 0.0;
        static double present_ms = 0.0;
        if (window == 0) {
            window = t0;
        }
        ++frames;
        // Counts what the generator made, while shown_total counts what reached the window; the
        // difference is images dropped for lack of time.
        made += frame->generated_count;
        shown_total += shown;
        busy_ms += static_cast<double>(now - t0) / 1e6;
        present_ms += static_cast<double>(now - t1) / 1e6;
        const double elapsed = static_cast<double>(now - window) / 1e9;
        if (elapsed >= 5.0) {
            std::printf("Frame generation pacing: %.1f game frames/s, %u generated, %u shown, "
                        "Present %.2f ms/frame (last image %.2f ms), interval %.2f ms\n",
                        frames / elapsed, made, shown_total, busy_ms / frames,
                        present_ms / frames, frame_interval_ms.load());
            std::fflush(stdout);
            frames = 0;
            made = 0;
            shown_total = 0;
            busy_ms = 0.0;
            present_ms = 0.0;
            window = now;
        }
    }
    HandBack(frame);
    if (measured) {
        Checkpoints::NextFrame();
    }
}

// Clears the swapchain image to black and blits the picture centred over it, so the borders are
// black. The source returns to GENERAL and can be shown again. `visible` tells whether the overlay
// draws next, and so which layout the target is left in.
void Presenter::BlitToTarget(vk::CommandBuffer cmd, const Frame* frame, vk::Image source,
                             vk::Image target, vk::Extent2D extent, bool visible) {
    const std::array to_transfer{
        vk::ImageMemoryBarrier{vk::AccessFlagBits::eNone, vk::AccessFlagBits::eTransferWrite,
                               vk::ImageLayout::eUndefined,
                               vk::ImageLayout::eTransferDstOptimal, VK_QUEUE_FAMILY_IGNORED,
                               VK_QUEUE_FAMILY_IGNORED, target, kAllLayers},
        vk::ImageMemoryBarrier{vk::AccessFlagBits::eColorAttachmentWrite |
                                   vk::AccessFlagBits::eShaderWrite,
                               vk::AccessFlagBits::eTransferRead, vk::ImageLayout::eGeneral,
                               vk::ImageLayout::eTransferSrcOptimal, VK_QUEUE_FAMILY_IGNORED,
                               VK_QUEUE_FAMILY_IGNORED, source, kAllLayers},
    };
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                        vk::PipelineStageFlagBits::eTransfer, vk::DependencyFlagBits::eByRegion,
                        {}, {}, to_transfer);
    const vk::ClearColorValue black{std::array{0.0f, 0.0f, 0.0f, 1.0f}};
    cmd.clearColorImage(target, vk::ImageLayout::eTransferDstOptimal, black, kColorRange);
    // The clear and the blit both write the target; without this barrier their order is open and
    // the clear could cover the picture.
    const vk::MemoryBarrier clear_done{vk::AccessFlagBits::eTransferWrite,
                                       vk::AccessFlagBits::eTransferWrite};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                        vk::PipelineStageFlagBits::eTransfer, vk::DependencyFlagBits::eByRegion,
                        clear_done, {}, {});
    // Generated images are made at the frame's size, so the frame's width and height hold for
    // either kind of source.
    const vk::ImageBlit blit =
        MakeImageBlitFit(static_cast<s32>(frame->width), static_cast<s32>(frame->height),
                         static_cast<s32>(extent.width), static_cast<s32>(extent.height));
    cmd.blitImage(source, vk::ImageLayout::eTransferSrcOptimal, target,
                  vk::ImageLayout::eTransferDstOptimal, blit, vk::Filter::eLinear);

    const std::array after_blit{
        vk::ImageMemoryBarrier{vk::AccessFlagBits::eTransferWrite,
                               visible ? vk::AccessFlagBits::eColorAttachmentRead |
                                             vk::AccessFlagBits::eColorAttachmentWrite
                                       : vk::AccessFlagBits::eNone,
                               vk::ImageLayout::eTransferDstOptimal,
                               visible ? vk::ImageLayout::eColorAttachmentOptimal
                                       : vk::ImageLayout::ePresentSrcKHR,
                               VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, target,
                               kAllLayers},
        vk::ImageMemoryBarrier{vk::AccessFlagBits::eTransferRead,
                               vk::AccessFlagBits::eColorAttachmentWrite,
                               vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eGeneral,
                               VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, source,
                               kAllLayers},
    };
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                        vk::PipelineStageFlagBits::eAllCommands,
                        vk::DependencyFlagBits::eByRegion, {}, {}, after_blit);
}

// Does for a blank frame what BlitToTarget does for a picture, leaving the target in the same
// layouts, so PresentImage can continue the same way after both.
void Presenter::ClearTarget(vk::CommandBuffer cmd, vk::Image target, bool visible) {
    // The window shows what the blit of a black picture shows, and lavapipe
    // compiles no blit shader for it (its first blit costs as much as the
    // game's first pipelines).
    const vk::ImageMemoryBarrier to_transfer{
        vk::AccessFlagBits::eNone, vk::AccessFlagBits::eTransferWrite, vk::ImageLayout::eUndefined,
        vk::ImageLayout::eTransferDstOptimal, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
        target, kAllLayers};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                        vk::PipelineStageFlagBits::eTransfer, vk::DependencyFlagBits::eByRegion,
                        {}, {}, to_transfer);
    const vk::ClearColorValue black{std::array{0.0f, 0.0f, 0.0f, 1.0f}};
    cmd.clearColorImage(target, vk::ImageLayout::eTransferDstOptimal, black, kColorRange);
    const vk::ImageMemoryBarrier after_clear{
        vk::AccessFlagBits::eTransferWrite,
        visible ? vk::AccessFlagBits::eColorAttachmentRead | vk::AccessFlagBits::eColorAttachmentWrite
                : vk::AccessFlagBits::eNone,
        vk::ImageLayout::eTransferDstOptimal,
        visible ? vk::ImageLayout::eColorAttachmentOptimal : vk::ImageLayout::ePresentSrcKHR,
        VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, target, kAllLayers};
    cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                        vk::PipelineStageFlagBits::eAllCommands, vk::DependencyFlagBits::eByRegion,
                        {}, {}, after_clear);
}

// Acquires a swapchain image, draws into it, submits and presents. `real` marks the frame's own
// picture as against a generated one: it alone uses the fence, the latency mark and the direct
// path. False means nothing was submitted and the fence is as it was before the call.
bool Presenter::PresentImage(Frame* frame, vk::Image source, bool real) {
    if (swapchain.WindowGone()) {
        return false;
    }
    if (!swapchain.AcquireNextImage()) {
        // An acquire fails mostly because the swapchain no longer fits its surface, so it is
        // rebuilt once and tried again; a second failure drops the image.
        swapchain.Recreate(static_cast<u32>(game_window.GetWidth()),
                           static_cast<u32>(game_window.GetHeight()));
        if (!swapchain.AcquireNextImage()) {
            LOG_WARNING("Render.Vulkan", "Skipping frame!");
            return false;
        }
    }
    const vk::Device device = instance.GetDevice();
    if (real) {
        // Reset after the acquire has succeeded, as from here on a submission will signal it.
        // Reset any earlier, a skipped frame would keep an unsignalled fence and the next
        // WaitPresentDone on it would not return.
        const vk::Result result = device.resetFences(frame->present_done);
        ASSERT_MSG(result == vk::Result::eSuccess,
                   "Unexpected error resetting present done fence: {}", ResultName(result));
    }
    const vk::Image target = swapchain.Images()[swapchain.ImageIndex()];
    const vk::CommandBuffer cmd = present_scheduler.CommandBuffer();
    const bool markers = HostPasses::HostMarkersEnabled() && DebugUtilsEnabled();
    if (markers) {
        cmd.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{"Present"});
    }
    const vk::Extent2D extent = swapchain.Extent();
    // Passes the window's size to preparation, which applies it to the next frame it takes.
    SetExpectedGameSize(static_cast<s32>(extent.width), static_cast<s32>(extent.height));

    const bool direct = real && frame->direct.view;
    QmOverlay::NotePresent();
    const bool visible = QmOverlay::Visible();
    if (direct) {
        DrawDirect(cmd, frame->direct, target, extent);
        if (visible) {
            // The overlay draws over the picture in the same layout, so its reads and writes need
            // ordering but no layout change. Without the overlay the target goes straight to the
            // present layout.
            const vk::MemoryBarrier2 drawn{vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                           vk::AccessFlagBits2::eColorAttachmentWrite,
                                           vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                           vk::AccessFlagBits2::eColorAttachmentRead |
                                               vk::AccessFlagBits2::eColorAttachmentWrite};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, drawn});
        } else {
            ImageBarrier2(cmd, target, vk::ImageLayout::eColorAttachmentOptimal,
                          vk::ImageLayout::ePresentSrcKHR,
                          vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                          vk::AccessFlagBits2::eColorAttachmentWrite,
                          vk::PipelineStageFlagBits2::eBottomOfPipe, vk::AccessFlagBits2::eNone,
                          kAllLayers);
        }
    } else if (frame->blank) {
        ClearTarget(cmd, target, visible);
    } else {
        BlitToTarget(cmd, frame, source, target, extent, visible);
    }
    if (visible) {
        // A generated image has no fence of its own, so the overlay gets an empty one for it.
        QmOverlay::Render(cmd, swapchain.ImageViews()[swapchain.ImageIndex()], extent,
                          real ? frame->present_done : vk::Fence{});
        const vk::ImageMemoryBarrier to_present{
            vk::AccessFlagBits::eColorAttachmentWrite, vk::AccessFlagBits::eNone,
            vk::ImageLayout::eColorAttachmentOptimal,  vk::ImageLayout::ePresentSrcKHR,
            VK_QUEUE_FAMILY_IGNORED,                   VK_QUEUE_FAMILY_IGNORED,
            target,                                    kAllLayers};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eColorAttachmentOutput,
                            vk::PipelineStageFlagBits::eBottomOfPipe,
                            vk::DependencyFlagBits::eByRegion, {}, {}, to_present);
    }
    if (markers) {
        cmd.endDebugUtilsLabelEXT();
    }

    SubmitInfo info{};
    // The acquire semaphore goes by the swapchain's frame index, because it is needed before the
    // image index is known; the present semaphore goes by image.
    info.AddWait(swapchain.ImageAcquired()[swapchain.FrameIndex()], 1);
    if (frame->ready_semaphore) {
        // Keeps the GPU from reading the picture before its preparation has finished. Generated
        // and real images may wait for the same tick in turn, as waiting does not use it up.
        info.AddWait(frame->ready_semaphore, frame->ready_tick);
    }
    info.AddSignal(swapchain.PresentReady()[swapchain.ImageIndex()], 1);
    if (real) {
        // The fence covers earlier submissions on the same queue too, so the generated images
        // shown before this one are done when it signals.
        info.fence = frame->present_done;
    }
    present_scheduler.Flush(info);
    // Marked after the flush, when the read of the display picture is in the queue, and before
    // presenting, so the flip side waits no longer than needed.
    if (direct) {
        MarkDisplayRead(frame);
    }

    {
        // Vulkan requires that a queue is used by one thread at a time, and other schedulers may
        // submit to this one.
        std::scoped_lock lock{Instance::QueueLock()};
        const u64 mark = real ? latency_mark : 0;
        LowLatency::PresentStart(mark);
        // A failed present rebuilds the swapchain for the next image, but not for a window without
        // an area. The result is still true, since the commands were submitted and the fence will
        // signal.
        if (!swapchain.Present(present_scheduler.GetQueue(), mark) &&
            game_window.GetWidth() != 0 && game_window.GetHeight() != 0) {
            swapchain.Recreate(static_cast<u32>(game_window.GetWidth()),
                               static_cast<u32>(game_window.GetHeight()));
        }
        LowLatency::PresentEnd(mark);
    }
    QmSettings::Values& shown = QmSettings::Get();
    shown.latency_ms = LowLatency::RenderLatencyMs();
    shown.latency_mode = LowLatency::Indicator();
    return true;
}

// Draws the display picture into the swapchain image without a frame image between them. The
// target is left as a color attachment, and PresentImage takes it on from there.
void Presenter::DrawDirect(vk::CommandBuffer cmd, const Frame::Direct& direct, vk::Image target,
                           vk::Extent2D extent) {
    ImageBarrier2(cmd, target, vk::ImageLayout::eUndefined,
                  vk::ImageLayout::eColorAttachmentOptimal,
                  vk::PipelineStageFlagBits2::eColorAttachmentOutput, vk::AccessFlagBits2::eNone,
                  vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                  vk::AccessFlagBits2::eColorAttachmentWrite, kAllLayers);
    // A picture that post-processing leaves as it is goes through the
    // swapchain's sRGB view, which encodes it; otherwise the pass encodes it
    // into the plain view.
    const bool srgb = direct.identity && swapchain.SrgbFormat() != vk::Format::eUndefined;
    const u32 index = swapchain.ImageIndex();
    const HostPasses::PostProcessingPass::Target to{
        srgb ? swapchain.SrgbViews()[index] : swapchain.ImageViews()[index],
        srgb ? swapchain.SrgbFormat() : swapchain.ViewFormat(), extent,
        FitRect(direct.size, extent)};
    pp_pass.Draw(cmd, direct.view, to, direct.settings, srgb);
}

// Keeps the first `keep` slots and frees the rest. The count can go down here but not up, because
// a slot that exists need not hold a picture.
u32 Presenter::DestroyGenerated(Frame* frame, u32 keep) {
    for (u32 i = keep; i < 3; ++i) {
        DestroySlot(frame->generated[i]);
    }
    frame->generated_count = std::min(keep, frame->generated_count);
    return frame->generated_count;
}

// Brings the frame to the wanted number of slots, three at most, and returns how many can be used,
// which is fewer when memory runs out. Slots already there are kept: they have the right size, as
// RecreateFrame destroys them along with the frame's image. Pictures are counted later, by
// PrepareGenerated.
u32 Presenter::EnsureGenerated(Frame* frame, u32 wanted) {
    const u32 count = std::min(wanted, 3u);
    if (wanted < 3) {
        for (u32 i = count; i < 3; ++i) {
            DestroySlot(frame->generated[i]);
        }
    }
    frame->generated_count = std::min(count, frame->generated_count);
    if (wanted == 0) {
        return 0;
    }
    MemoryAllocator* allocator = instance.GetAllocator();
    const vk::Device device = instance.GetDevice();
    for (u32 i = 0; i < count; ++i) {
        Frame::GeneratedSlot& slot = frame->generated[i];
        if (slot.image) {
            continue;
        }
        VkImageCreateInfo image_info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        image_info.imageType = VK_IMAGE_TYPE_2D;
        image_info.format = static_cast<VkFormat>(kFrameFormat);
        image_info.extent = {frame->width, frame->height, 1};
        image_info.mipLevels = 1;
        image_info.arrayLayers = 1;
        image_info.samples = VK_SAMPLE_COUNT_1_BIT;
        image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Storage use is added here, unlike for the frame's own image, and color attachment use is
        // left out.
        image_info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
        image_info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        AllocationCreateInfo request{};
        request.usage = MemoryUsage::AutoPreferDevice;
        VkImage image = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
        if (allocator->CreateImage(image_info, request, &image, &allocation, nullptr) !=
            VK_SUCCESS) {
            LOG_ERROR("Render.Vulkan", "Frame generation: no memory for the generated frames");
            // Running out of memory costs generated frames, not the frame itself. If the third
            // slot fails, the first two stay and the result is 2.
            for (u32 j = i; j < 3; ++j) {
                DestroySlot(frame->generated[j]);
            }
            frame->generated_count = std::min(i, frame->generated_count);
            return i;
        }
        slot.image = vk::Image{image};
        slot.allocation = allocation;
        SetObjectName(device, slot.image, "Generated frame #{}.{}", frame->index, i);
        const vk::ImageViewCreateInfo view_info{
            {}, slot.image, vk::ImageViewType::e2D, kFrameFormat, {}, kColorRange};
        auto [result, view] = device.createImageView(view_info);
        Check<"create generated frame view">(result);
        slot.image_view = view;
    }
    return count;
}

// Frees the frame's generated slots, and the shared objects too when generation is no longer
// wanted. While it is still wanted, as for an HDR frame, those stay for the next frame that can
// use them.
void Presenter::ReleaseFrameGen(Frame* frame) {
    for (Frame::GeneratedSlot& slot : frame->generated) {
        DestroySlot(slot);
    }
    frame->generated_count = 0;
    if (frame_generator->Wanted()) {
        return;
    }
    if (ui_frame.image) {
        // Commands from earlier frames may still use this image, so it is destroyed by the
        // scheduler later. The frame's own slots could go at once because GetRenderFrame had
        // waited for the frame's fence.
        render_scheduler.DeferOperation([device = instance.GetDevice(),
                                         allocator = instance.GetAllocator(),
                                         image = ui_frame.image, view = ui_frame.image_view,
                                         srgb_view = ui_frame.srgb_view,
                                         allocation = ui_frame.allocation] {
            device.destroyImageView(view);
            device.destroyImageView(srgb_view);
            allocator->DestroyImage(image, allocation);
        });
        // The handles now belong to the deferred operation. Clearing them keeps a second call from
        // freeing them again and makes PrepareGenerated build a new image when it needs one.
        ui_frame.width = 0;
        ui_frame.height = 0;
        ui_frame.image = vk::Image{};
        ui_frame.image_view = vk::ImageView{};
        ui_frame.srgb_view = vk::ImageView{};
        ui_frame.allocation = nullptr;
    }
    frame_generator->Release();
}

// Produces the pictures Present will show ahead of the real one. If the generator has a picture
// from before the UI was drawn, it goes through the same scaling and post-processing as the frame,
// so that the two differ in the UI alone.
void Presenter::PrepareGenerated(Frame* frame, vk::CommandBuffer& cmd, vk::Format view_format,
                                 vk::Extent2D source_size) {
    const s32 wanted = std::max(frame_generator->WantedCount(), 0);
    // The slots that exist, cut to what the present side last found the display can take. A limit
    // of 0 gives no outputs, yet Generate is still called with the frame.
    const u32 count = std::min(EnsureGenerated(frame, static_cast<u32>(wanted)), fg_limit.load());
    Frame* target = &ui_frame;
    // With overlapping generation one frame's work may still be running when the next is prepared,
    // so each pool entry has its own UI picture instead of the shared one.
    if (FrameGenerator::OverlapWanted() && frame->index < ui_frames.size()) {
        target = &ui_frames[frame->index];
    }
    vk::Extent2D hud_size{};
    const vk::ImageView hud_view = frame_generator->Hudless(view_format, hud_size);
    vk::Image ui_image{};
    vk::ImageView ui_view{};
    if (count > 0 && hud_view) {
        if (hud_size != source_size) {
            // The picture before the UI belongs to another display picture:
            // generating from it would mix two frames.
            static vk::Extent2D reported{};
            // One line per new size; otherwise a lasting mismatch would print for each frame.
            if (reported != hud_size) {
                reported = hud_size;
                std::printf("Frame generation: skipped, the picture before the UI is %ux%u, the "
                            "frame's %ux%u\n",
                            hud_size.width, hud_size.height, source_size.width,
                            source_size.height);
                std::fflush(stdout);
            }
            frame_generator->Skip();
            frame->generated_count = 0;
            return;
        }
        if (target->width != frame->width || target->height != frame->height ||
            !target->image) {
            // RecreateFrame destroys the old image at once, and this image has no fence of its own
            // to wait on.
            render_scheduler.WaitSubmitted();
            RecreateFrame(target, frame->width, frame->height);
        }
        ImageBarrier2(cmd, target->image, vk::ImageLayout::eUndefined,
                      vk::ImageLayout::eColorAttachmentOptimal,
                      vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eShaderRead,
                      vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                      vk::AccessFlagBits2::eColorAttachmentWrite);
        const vk::Extent2D frame_size{frame->width, frame->height};
        const vk::ImageView upscaled =
            fsr_pass.Render(cmd, hud_view, hud_size, frame_size, fsr_settings, frame->is_hdr);
        pp_pass.Render(cmd, upscaled, hud_size, *target, pp_settings,
                       LeavesPictureAsItIs(view_format, pp_settings));
        ui_image = target->image;
        ui_view = target->image_view;
    }
    std::array<FrameGenerator::Output, 3> outputs{};
    for (u32 i = 0; i < count; ++i) {
        outputs[i] = {frame->generated[i].image, frame->generated[i].image_view};
    }
    constexpr vk::ImageUsageFlags kRealUsage =
        vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment;
    // The generator's answer is the count Present goes by, so fewer pictures than asked for are
    // handled without further checks.
    frame->generated_count = frame_generator->Generate(
        cmd, frame->image, frame->image_view, kRealUsage, ui_image, ui_view, frame->width,
        frame->height, std::span<const FrameGenerator::Output>{outputs.data(), count});
    render_scheduler.GetDynamicState().MarkAllDirty();
}

// Called once per measured frame; decides how many frames to generate and, under V-Sync, the rate
// to hold the game to. A one-second count of game frames proposes the number, a smoothed load can
// pause it, and the result becomes the starting point of the next call.
FrameGenPacing::Result FrameGenPacing::Update(const Sample& s) {
    const u32 e = limit;
    ++window_frames;
    const double elapsed = static_cast<double>(s.now_ns - window_start) / 1e9;
    u32 n = e;
    if (elapsed >= 1.0) {
        const u32 frames = window_frames;
        window_start = s.now_ns;
        window_frames = 0;
        // A window of 2 s or longer holds a stall, so its rate is not judged; the counting has
        // already begun again.
        if (elapsed < 2.0) {
            // Display refreshes per game frame in this window.
            const double r = elapsed * s.hz / frames;
            // Lowering acts on one window, to the highest count that fits with a tenth to spare.
            // With 2 generated at 120 Hz a game at 60 FPS gives r = 2.0, below 3 * 0.9 = 2.7; m =
            // 2 fails, m = 1 needs 1.8 and fits, so n becomes 1.
            if (e > 0 && r < (e + 1) * 0.9) {
                n = 0;
                for (u32 m = e; m > 0; --m) {
                    if ((m + 1) * 0.9 <= r) {
                        n = m;
                        break;
                    }
                }
                raise_votes = 0;
            } else if (e > 2) {
                n = e;
                raise_votes = 0;
            } else if (r >= (e + 2) * 0.95) {
                ++raise_votes;
                if (raise_votes >= 2) {
                    n = e + 1;
                    raise_votes = 0;
                }
            } else {
                raise_votes = 0;
            }
        }
    }
    // Without fitting to the display, or under V-Sync, the measured count is not used and the full
    // three are allowed; the number the user wants still limits them in PrepareGenerated.
    u32 candidate = s.fit_display && !s.fifo ? n : 3;
    // The share of the game's interval spent presenting, moved by a tenth per frame and cut at 1.2
    // so that one long stall cannot push it far. Starting from 0, a steady ratio of 1.2 passes the
    // limit of 0.97 on the 16th frame.
    present_load += (std::min(1.2, s.present_ms / s.interval_ms) - present_load) * 0.1;
    if (e > 0 && present_load > 0.97) {
        // Pauses grow while trouble returns within a minute of the last one's end: 5, 10, 20, 40,
        // 80, then 120 s. After a quieter spell they start at 5 again.
        pause_seconds = s.now_ns - pause_until <= 60'000'000'000LL
                            ? std::min(2 * pause_seconds, 120)
                            : 5;
        pause_until = s.now_ns + s64{pause_seconds} * 1'000'000'000LL;
        std::printf("Frame generation: paused for %d s, presenting does not keep up (%.1f of "
                    "%.1f ms per game frame; FIFO present mode or a slower display?)\n",
                    pause_seconds, s.present_ms, s.interval_ms);
        std::fflush(stdout);
        // Starts the measurement afresh, so the load from before the pause cannot set off another
        // one.
        present_load = 0.0;
    }
    if (s.now_ns < pause_until) {
        candidate = 0;
    }
    if (candidate != e && s.fit_display) {
        std::printf("Frame generation: %u generated per game frame (display %u Hz, game %.0f "
                    "FPS)\n",
                    candidate, s.hz, 1000.0 / s.interval_ms);
        std::fflush(stdout);
    }
    s32 cap = 0;
    // V-Sync shows each image for at least one refresh, so the game must leave room for the
    // generated ones. At 120 Hz with 2 wanted, k is 3 and the cap is 40 FPS. A cap of 0 means
    // none.
    if (s.fifo && candidate != 0 && s.wanted_count != 0) {
        const u32 k = std::min(candidate, static_cast<u32>(std::max(s.wanted_count, 0))) + 1;
        cap = static_cast<s32>(s.hz / k);
        // Printed on a change, and not when k exceeds the refresh rate, where the division gives 0
        // and there is no cap to report.
        if (cap != frame_cap && k <= s.hz) {
            std::printf("Frame generation: V-Sync (FIFO) at %u Hz: the game is capped at %d FPS "
                        "so its frames and the generated ones fit\n",
                        s.hz, cap);
            std::fflush(stdout);
        }
    }
    frame_cap = cap;
    limit = candidate;
    return {candidate, cap};
}

// Feeds the pacing with this frame's numbers and publishes the outcome: fg_limit for
// PrepareGenerated, the rest in the settings. Returns the limit that held before the call.
u32 Presenter::UpdateFrameGenLimit(bool wanted, double present_ms) {
    QmSettings::Values& settings = QmSettings::Get();
    settings.game_fps.store(static_cast<float>(1000.0 / frame_interval_ms.load()));
    // Switching generation off clears the outputs and the pacing's load, limit and cap, so
    // switching it on again starts from a limit of 0. A pause that is running keeps its end time.
    if (!wanted) {
        const u32 previous = fg_limit.exchange(0);
        settings.fg_extra_frames.exchange(0);
        settings.fifo_game_cap.exchange(0);
        fg_pacing.present_load = 0.0;
        fg_pacing.limit = 0;
        fg_pacing.frame_cap = 0;
        return previous;
    }
    FrameGenPacing::Sample sample{};
    sample.now_ns = NowNs();
    sample.hz = QmDisplayRefreshHz();
    const vk::PresentModeKHR mode = swapchain.PresentMode();
    // Both FIFO kinds queue images for the refresh, so presenting can block there and the game's
    // rate has to be held down.
    sample.fifo = mode == vk::PresentModeKHR::eFifo || mode == vk::PresentModeKHR::eFifoRelaxed;
    sample.fit_display = settings.frame_gen_fit_display.load();
    sample.wanted_count = frame_generator->WantedCount();
    sample.present_ms = present_ms;
    sample.interval_ms = frame_interval_ms.load();
    const FrameGenPacing::Result result = fg_pacing.Update(sample);
    settings.fifo_game_cap.exchange(result.frame_cap);
    const u32 previous = fg_limit.exchange(result.limit);
    settings.fg_extra_frames.exchange(static_cast<s32>(result.limit));
    settings.display_hz.exchange(static_cast<s32>(sample.hz));
    return previous;
}

} // namespace Vulkan
