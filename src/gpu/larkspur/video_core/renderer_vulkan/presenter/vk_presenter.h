#pragma once

// The presenter: every picture reaches the window through it. It owns the
// device, the three schedulers of the graphics side, the swapchain, the
// runtime, the rasterizer (and through it the texture cache), the host
// passes, the frame generator and a pool of presentation frames, one per
// swapchain image. The flip-processing thread fills frames (PrepareFrame,
// PrepareBlankFrame); the video-out present side shows them (Present,
// PrepareLastFrame). Frames travel between the two through `free_frames`.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <atomic>
#include <vector>

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"
#include "core/libraries/videoout/presenter.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter_frame.h"
#include "video_core/renderer_vulkan/presenter/vk_swapchain.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"

namespace AmdGpu {
class Liverpool;
} // namespace AmdGpu

namespace Frontend {
class WindowSDL;
}

namespace VideoCore {
class TextureCache;
struct Image;
} // namespace VideoCore

namespace Vulkan {

class FrameGenerator;
class Rasterizer;

/// The region that blits src_w x src_h into the dst_w x dst_h target with
/// the aspect kept, centred (black bars on the rest).
vk::ImageBlit MakeImageBlitFit(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h);
vk::ImageBlit MakeImageBlitStretch(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h);
vk::ImageBlit MakeImageBlit(s32 src_w, s32 src_h, s32 dst_w, s32 dst_h, s32 x, s32 y);
vk::ImageSubresourceLayers MakeImageSubresourceLayers();
bool CanBlitToSwapchain(vk::PhysicalDevice physical_device, vk::Format format);

/// The view format a display buffer of the pixel format is sampled through;
/// an unknown format is fatal.
vk::Format GetFrameViewFormat(Libraries::VideoOut::PixelFormat format);

/// "%s/%s_%03d_%ux%u.raw" under the dump folder; empty when the name would
/// be longer than 511 characters (a line says so).
std::string DumpFileName(const char* folder, const char* name, s32 index, u32 width, u32 height);

/// The dump folder: QM_DUMP_DIR when set and not empty, else "out/dump".
std::string DumpFolder();

/// Writes the bytes to `path` through a temporary file in the same folder,
/// opened without following links, then renamed over `path`. False when
/// nothing was written.
bool WriteDumpFile(const std::string& path, const void* data, u64 size);

/// Removes the trigger file when it is a regular file (never through a
/// link); true when it was removed.
bool ConsumeTrigger(const std::string& path);

/// Records a copy of the image into a host buffer and writes it, once the GPU
/// has passed the current tick, to <dump folder>/<name>_<index>_<w>x<h>.raw.
void DumpRaw(const Instance& instance, Scheduler& scheduler, vk::CommandBuffer cmd,
             vk::Image image, vk::ImageLayout layout, u32 width, u32 height, const char* name,
             s32 index);

/// The largest box of `aspect` inside width x height (in single precision,
/// truncated); a size of exactly that aspect stays as it is.
std::pair<u32, u32> FitGameSize(float aspect, s32 width, s32 height);

/// QM_FRAMES_AHEAD as a number: unset gives 1, anything not positive 0.
u32 ParseFramesAhead(const char* value);

/// The adaptive frame-generation limit of the present side: how many
/// generated frames per game frame the display can show, measured in
/// windows of at least a second, with a pause when presenting falls behind.
struct FrameGenPacing {
    /// What one measured present brings.
    struct Sample {
        s64 now_ns = 0;
        u32 hz = 0;                ///< display refresh rate
        bool fifo = false;         ///< the present mode is FIFO or FIFO-relaxed
        bool fit_display = false;  ///< the `frame_gen_fit_display` setting
        s32 wanted_count = 0;      ///< the frame generator's WantedCount
        double present_ms = 0.0;   ///< start of Present to the real frame's present
        double interval_ms = 16.7; ///< moving average of the game frame interval
    };
    /// The new limit and the game's frame cap (0 none) after one sample.
    struct Result {
        u32 limit = 0;
        s32 frame_cap = 0;
    };

    /// Applies one sample, printing the pause, limit and V-Sync cap lines.
    Result Update(const Sample& sample);

    u32 limit = 0;
    double present_load = 0.0;
    s32 pause_seconds = 5;
    s64 pause_until = 0;
    s64 window_start = 0;
    u32 window_frames = 0;
    u32 raise_votes = 0;
    s32 frame_cap = 0;
};

/// The renderer's instance and device for a window of `window_info`'s system.
std::unique_ptr<Instance> MakeInstance(const Frontend::WindowSystemInfo& window_info);

class Presenter final : public Libraries::VideoOut::VideoOutPresenter {
public:
    /// On the window, with `made` as its instance when it was made for the
    /// window's system (while the window opened), else with one of its own.
    Presenter(Frontend::WindowSDL& window, AmdGpu::Liverpool* liverpool,
              std::unique_ptr<Instance> made = nullptr);
    ~Presenter() override;
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // The video-out seam.
    void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group,
                                 VAddr address) override;
    void UnregisterVideoOutSurface(VAddr address) override;
    Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                        VAddr address) override;
    Frame* PrepareBlankFrame(bool on_present_thread) override;
    Frame* PrepareLastFrame() override;
    u64 DisplayReadMark(const Frame* frame) const override;
    void WaitDisplayRead(u64 mark) override;
    void SetLatencyMarker(Frame* frame, u64 marker) override;
    void Present(Frame* frame, bool reshown, bool from_flip) override;
    bool IsHdrAvailable() const override;
    void SetHdr(bool hdr) override;
    void SetGamma(float gamma) override;

    /// The cached image of a registered display buffer.
    VideoCore::Image& RegisterSurface(const Libraries::VideoOut::BufferAttributeGroup& group,
                                      VAddr address);
    /// Whether the colour target is a registered display buffer.
    bool IsVideoOutSurface(u64 base_address_field, bool linear_general, u32 first_slice) const;
    void SetExpectedGameSize(s32 width, s32 height);
    /// A free frame; with `with_image` its image is (re)made at the game
    /// size when it has none of that size.
    Frame* GetRenderFrame(bool with_image = true);
    void RecreateFrame(Frame* frame, u32 width, u32 height);
    bool PresentImage(Frame* frame, vk::Image source, bool real);

    u32 EnsureGenerated(Frame* frame, u32 wanted);
    u32 DestroyGenerated(Frame* frame, u32 keep);
    void ReleaseFrameGen(Frame* frame);
    u32 UpdateFrameGenLimit(bool wanted, double present_ms);
    FrameGenerator& GetFrameGenerator() { return *frame_generator; }

    const Instance& GetInstance() const { return instance; }
    Swapchain& GetSwapchain() { return swapchain; }
    Scheduler& GetRenderScheduler() { return render_scheduler; }
    Rasterizer& GetRasterizer() { return *rasterizer; }
    VideoCore::TextureCache& GetTextureCache() { return *texture_cache; }
    const HostPasses::PostProcessingPass::Settings& GetPostProcessingSettings() const {
        return pp_settings;
    }
    u32 GameWidth() const;
    u32 GameHeight() const;
    float GameAspect() const;
    /// Frames in the free queue now.
    size_t FreeFrameCount();
    size_t PoolSize() const { return frame_pool.size(); }
    /// The last frame handed back after presenting, null before any.
    const Frame* LastPresented();

    /// Whether flips are presented straight from the display picture when
    /// nothing else needs a picture of the frame's own (QM_DIRECT_PRESENT,
    /// on unless "0"; read once).
    static bool DirectPresentEnabled();

private:
    /// Whether the flip's frame is drawn by the present straight from the
    /// display picture (or FSR's upscale of it): no frame dump, no display
    /// override, no frame generation and no HDR output.
    bool CanPresentDirect(bool overridden, bool dump_now);
    /// Records the draw of a direct frame's picture into the acquired
    /// swapchain image (from the undefined layout; left
    /// colour-attachment-optimal), black around it.
    void DrawDirect(vk::CommandBuffer cmd, const Frame::Direct& direct, vk::Image target,
                    vk::Extent2D extent);
    /// Records the clear of the acquired swapchain image and the blit of
    /// `source` (a picture of the frame's size, in the general layout) into
    /// it; the target is left colour-attachment-optimal when the overlay is
    /// `visible`, else present-source.
    void BlitToTarget(vk::CommandBuffer cmd, const Frame* frame, vk::Image source,
                      vk::Image target, vk::Extent2D extent, bool visible);
    /// Records the clear of the acquired swapchain image to black, for a
    /// blank frame; left as BlitToTarget leaves it.
    void ClearTarget(vk::CommandBuffer cmd, vk::Image target, bool visible);
    /// The presents up to the frame's ticket are done reading display
    /// pictures.
    void MarkDisplayRead(const Frame* frame);
    void HandBack(Frame* frame);
    void WaitPresentDone(Frame* frame);
    void DestroySlot(Frame::GeneratedSlot& slot);
    void DestroyFrameImage(Frame& frame);
    void PrepareGenerated(Frame* frame, vk::CommandBuffer& cmd, vk::Format view_format,
                          vk::Extent2D source_size);

    u64 latency_mark = 0;
    float game_aspect = 16.0f / 9.0f;
    u32 game_width = 1920;
    u32 game_height = 1080;
    Frontend::WindowSDL& game_window;
    std::unique_ptr<Instance> own_instance;
    Instance& instance;
    HostPasses::FsrPass fsr_pass;
    HostPasses::FsrPass::Settings fsr_settings;
    HostPasses::PostProcessingPass::Settings pp_settings;
    HostPasses::PostProcessingPass pp_pass;
    AmdGpu::Liverpool* liverpool = nullptr;
    Scheduler render_scheduler;
    std::deque<u64> submit_ticks;
    Scheduler present_scheduler;
    Scheduler last_frame_scheduler;
    Swapchain swapchain;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Rasterizer> rasterizer;
    VideoCore::TextureCache* texture_cache = nullptr;
    std::vector<Frame> frame_pool;
    std::deque<Frame*> free_frames;
    Frame* last_presented = nullptr;
    /// Guards `free_frames`, `last_presented` and the game size and aspect,
    /// which the two sides set for each other.
    mutable std::mutex frame_mutex;
    std::condition_variable frame_cv;
    mutable std::mutex display_mutex;  ///< guards display_addresses
    std::vector<u64> display_addresses;
    /// Display-read tickets: the last one given to a direct frame (flip
    /// side) and the last whose present has submitted its draw or given it
    /// up (present side).
    std::atomic<u64> display_tickets{0};
    u64 display_read = 0;
    std::mutex display_read_mutex;  ///< guards display_read
    std::condition_variable display_read_cv;
    std::unique_ptr<FrameGenerator> frame_generator;
    Frame ui_frame;
    std::vector<Frame> ui_frames;
    s64 last_present_time = 0;
    std::atomic<double> frame_interval_ms{16.7};
    std::atomic<u32> fg_limit{0};
    FrameGenPacing fg_pacing;  ///< the present side's alone
    bool fg_wanted = false;
};

} // namespace Vulkan
