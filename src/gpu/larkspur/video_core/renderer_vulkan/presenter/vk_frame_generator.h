#pragma once

// The frame generator: in-between frames for the presenter, made from two
// consecutive real frames by the method the settings choose (FSR 3.1 frame
// generation through the FSR 3.1.6 context, DLSS frame generation through its
// bridge, AMD ML frame generation on Direct3D 12). The temporal upscaler
// hands it each real frame's depth, motion, camera and the picture before the
// UI (BeginCapture, EndCapture, CaptureHudless, on the recording thread); the
// presenter asks it for the in-between frames of that real frame (Wanted,
// WantedCount, Hudless, Generate, or Skip and Release, on the flip thread).
// A failing method is reported to the settings, which name the fallback the
// next decision uses; nothing is retried on its own.

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>

#include "common/types.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;

/// The camera of one real frame, as the temporal upscaler fills it.
struct FrameGenCamera {
    float near_plane = 0.1f;
    float far_plane = 10000.0f;
    float vertical_fov = 1.0f;  ///< radians
    bool clip_transforms_valid = false;
    bool world_camera_valid = false;
    std::array<float, 12> world_camera{};  ///< three rows of four
    std::array<float, 16> projection{};
    std::array<float, 16> clip_to_prev_clip{};
    std::array<float, 16> prev_clip_to_clip{};
};

class FrameGenerator {
public:
    /// One generated-frame slot of the presenter: R8G8B8A8_UNORM at the
    /// output size, in the general layout once Generate recorded into it.
    struct Output {
        vk::Image image{};
        vk::ImageView view{};
    };

    FrameGenerator(const Instance& instance, Scheduler& scheduler);
    ~FrameGenerator();
    FrameGenerator(const FrameGenerator&) = delete;
    FrameGenerator& operator=(const FrameGenerator&) = delete;

    /// The effective method is not off (from the settings alone, so callers
    /// without the generator at hand may ask too).
    static bool Wanted();
    /// Frames to generate per real frame: 1 for FSR 3.1 and ML, 1 to 3 for
    /// DLSS by its maximum and the multiplier, 0 when off.
    static s32 WantedCount();
    /// ML frame generation is in effect and its version is supported.
    static bool OverlapWanted();

    // ---- Inputs, on the upscaler's recording thread ----------------------

    /// Copies the depth's first channel into the generator's depth copy and
    /// returns the motion image's view for the caller's motion pass; null
    /// (nothing recorded) when frame generation is off or the depth is none.
    vk::ImageView BeginCapture(vk::CommandBuffer cmd, vk::ImageView depth, u32 width, u32 height);
    /// Completes this frame's capture after the caller's motion pass; only
    /// after a BeginCapture of the same frame that returned a view.
    void EndCapture(vk::CommandBuffer cmd, std::array<float, 2> jitter, bool motion_valid,
                    const FrameGenCamera& camera);
    /// Copies the picture before the UI (in the transfer-source layout); the
    /// first call after EndCapture of a frame counts, later ones are ignored.
    void CaptureHudless(vk::CommandBuffer cmd, vk::Image source, vk::Format format, u32 width,
                        u32 height);

    // ---- Generation, on the presenter's flip thread ----------------------

    /// This frame's picture before the UI, viewed in the sRGB-ness of
    /// `view_format`, with its size; null (size untouched) when none.
    vk::ImageView Hudless(vk::Format view_format, vk::Extent2D& size);
    /// Records this frame's in-between frames into the outputs and returns
    /// how many were made (0 to 3). The real frame is the finished frame in
    /// the general layout at width x height; the HUD-less image and view are
    /// the post-processed picture before the UI at that size, or null. The
    /// command buffer may be replaced (the ML path submits).
    u32 Generate(vk::CommandBuffer& cmd, vk::Image real_frame, vk::ImageView real_view,
                 vk::ImageUsageFlags real_usage, vk::Image hudless, vk::ImageView hudless_view,
                 u32 width, u32 height, std::span<const Output> outputs);
    /// No generated frames for this real frame.
    void Skip();
    /// Waits for work on the overlap queue (none without ML).
    void DrainOverlap();
    /// Frees all frame-generation memory when frame generation is off.
    void Release();

    /// The semaphore and value the presenter's submission of a generated
    /// frame waits on; both zero when none.
    vk::Semaphore OverlapSemaphore() const { return overlap_semaphore; }
    u64 OverlapValue() const { return overlap_value; }

    /// Whether the next generation starts a new history.
    bool ResetPending() const { return reset; }

    struct Inputs;

private:
    void Fail(s32 method, const char* text);
    void DestroyFsr3();
    u32 GenerateFsr3(vk::CommandBuffer cmd, vk::Image source, vk::ImageUsageFlags usage,
                     u32 width, u32 height, const Output& output, float frame_time);
    u32 GenerateDlss(vk::CommandBuffer cmd, vk::Image real_frame, vk::ImageView real_view,
                     vk::Image hudless, vk::ImageView hudless_view, u32 width, u32 height,
                     std::span<const Output> outputs, u32 n);
    u32 GenerateFsr401Overlap(s32 method);
    void ComposeUi(vk::CommandBuffer cmd, vk::ImageView real_view, vk::ImageView hudless_view,
                   const Output& output, u32 width, u32 height);
    void CreatePipeline();
    void EnsureInputs(u32 width, u32 height);
    void DumpIfRequested(vk::CommandBuffer cmd, vk::Image image, u32 width, u32 height,
                         const char* name);

    vk::Semaphore overlap_semaphore{};
    u64 overlap_value = 0;
    const Instance& instance;
    Scheduler& scheduler;
    std::unique_ptr<Inputs> inputs;
    bool reset = true;
    s32 last_method = 0;
    bool ui_kept_out = false;
    u32 ui_messages = 0;
    bool depth_inverted = false;
    s64 last_generation_ns = 0;
    struct Fsr3State;
    std::unique_ptr<Fsr3State> fsr3;
    u64 frame_id = 0;
    /// Empty when FSR 3.1 frame generation can run here; otherwise the
    /// failure it is reported with, without trying its context.
    std::string fsr3_unavailable;
    /// While the constructor runs, the failures of the chosen method and of
    /// those it falls back to, said together in one line at its end.
    bool starting = false;
    std::string start_failures;
};

/// The effective frame-generation method now, from the settings.
s32 EffectiveFrameGenMethod();
/// "FSR 3.1", "DLSS", "AMD ML-FG 4.0.1", "AMD ML-FG 4.0.2", or "" for off.
const char* FrameGenLogName(s32 method);

} // namespace Vulkan
