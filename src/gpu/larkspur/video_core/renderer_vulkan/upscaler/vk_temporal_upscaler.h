#pragma once

// The temporal upscaler. The game renders a fixed 1920 x 1080 frame; the
// upscaler lets its 3D scene be rendered with fewer pixels (into the scene
// targets' proxies) and rebuilds the full picture from jittered frames,
// motion vectors and depth, with FSR 3.1 (the portable library), FSR 4 (its
// front), DLSS (its bridge) or its own TAA pass. Where FSR 3.1 is chosen but
// cannot run (its SDK is not part of the build), the own TAA takes its
// frames at the render size, followed by the FSR 1 pass to the output size
// when the preset renders smaller. Two configurations, chosen at every frame
// start:
// - in place (1920 x 1080 output, no fixed render size): at the game's
//   dispatch with the upscale hash the HDR scene colour is upscaled and
//   written back into the game's scene colour (Run);
// - scaled (another output size, or QM_RENDER_RES): at the first UI draw
//   the tonemapped frame is upscaled (RunScaled) or, when no temporal
//   upscale can be made, resampled (RunUiOnly) into a UI target of the
//   output size; the game's UI draws are then redirected into that target
//   and the game's display pass into a host buffer of the output size that
//   the presenter shows instead of the display buffer.
//
// Every hook runs on the thread that records draws and dispatches, one at a
// time; only DisplayOverride comes from the flip thread, and it and
// RedirectColor share the host-buffer map under the upscaler's mutex.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "gpu/upscaling/dlss/vk_dlss.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/upscaler/vk_fsr4_frame.h"
#include "video_core/texture_cache/image.h"

struct FfxVkPortableUpscaleContext;

namespace VideoCore {
struct ImageViewInfo;
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

class Fsr4Host;
class Fsr4Upscaler;

class CameraMotion;
class FrameGenerator;
class Instance;
class Runtime;
class SceneTargets;
class Scheduler;

class TemporalUpscaler {
public:
    /// The upscaler's finished picture of a display buffer.
    struct Display {
        vk::Image image{};
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
    };

    /// Where a redirected pass renders instead.
    struct Target {
        vk::ImageView view{};
        vk::ImageLayout layout = vk::ImageLayout::eUndefined;
        u32 width = 0;
        u32 height = 0;
        bool upscaler_target = false;  ///< the upscaler's own UI target, not a host buffer
    };

    /// The frame without its user interface, as the last capture left it:
    /// the upscaled (or resampled) scene at output size before any UI draw
    /// in the scaled configuration, the tonemapped frame before the UI
    /// trigger draw in place. A null image before the first capture. The
    /// image is in GENERAL layout once the frame's recorded work has run.
    struct HudlessFrame {
        vk::Image image{};
        vk::ImageView view{};
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
        u64 frame = 0;  ///< the frame-start count of the capture
    };

    TemporalUpscaler(const Instance& instance, Scheduler& scheduler,
                     VideoCore::TextureCache& texture_cache, Runtime& runtime,
                     CameraMotion& camera_motion, SceneTargets& scene_targets);
    ~TemporalUpscaler();
    TemporalUpscaler(const TemporalUpscaler&) = delete;
    TemporalUpscaler& operator=(const TemporalUpscaler&) = delete;

    // Queries.

    /// Enabled, not failed, an upscaler chosen and not switched off for diagnosis.
    bool Active() const;
    bool IsActive() const { return Active(); }
    /// FSR 4 is used: an FSR 4 method is chosen, this device supports it and
    /// no fatal FSR 4 failure switched it off.
    bool UseFsr4() const;
    /// DLSS is used: only with an available DLSS back end.
    bool UseDlss() const;
    /// FSR 3.1 would take the frames (the setting, or the fallback of an
    /// FSR 4 or DLSS setting) but cannot run here: the own TAA stands in,
    /// at the render size, with the FSR 1 pass to the output size.
    bool Fsr3StandsIn() const;
    /// Why FSR 3.1 cannot run here, as the start said; empty when it can.
    const std::string& Fsr3Problem() const { return fsr3_problem; }
    /// The reactive mask is made (FSR 3.1 only).
    bool ReactiveOn() const;
    /// The scaled configuration.
    bool Scaled() const;
    /// Scene passes render into the reduced proxies now.
    bool RasterScaling() const;
    /// The LOD bias of the G-buffer pass's samplers.
    float SceneMipBias() const;
    /// The jitter the rasterizer puts into scene draws, in pixels.
    std::array<float, 2> CurrentJitter() const;

    u32 OutputWidth() const { return output_width; }
    u32 OutputHeight() const { return output_height; }
    u32 RenderWidth() const { return render_width; }
    u32 RenderHeight() const { return render_height; }
    bool FixedRender() const { return fixed_render; }
    bool Failed() const { return failed; }
    u32 JitterIndex() const { return jitter_index; }
    u64 FrameStarts() const { return frame_starts; }

    // Hooks of the draw flow.

    /// At a display pass (the end of a frame). True when the render
    /// configuration changed: no motion may be taken across it.
    bool OnFrameStart();
    /// A draw writing exactly one colour output.
    void OnDraw(u64 vs_hash, Common::SlotId color, Common::SlotId depth, bool native_viewport);
    /// A dispatch.
    void OnDispatch(u64 cs_hash);
    /// The pass classification of the render-target lookup.
    void OnColorTarget(Common::SlotId color);
    void OnSceneColor(Common::SlotId color);
    void OnBlendedSceneDraw();
    void OnSceneComposite();

    // Redirection (render-pass setup, texture binding, the presenter).

    bool RedirectColor(Common::SlotId slot, const VideoCore::ImageViewInfo& view, Target& target);
    bool RedirectDepth(Common::SlotId slot, Target& target);
    bool RedirectSampled(Common::SlotId slot, const VideoCore::ImageViewInfo& view,
                         vk::ImageView& out_view, vk::ImageLayout& out_layout);
    /// Whether the upscaler took over the display buffer at `address`,
    /// filling `display` when it did.
    bool DisplayOverride(u64 address, Display& display);

    void SetFrameGenerator(FrameGenerator* generator) { frame_generator = generator; }
    FrameGenerator* GetFrameGenerator() const { return frame_generator; }

    /// The frame generator asks for HUD-less captures (also made while an
    /// attached generator wants frames); QM_FRAME_GEN_HUDLESS=0 refuses both.
    void RequestHudless(bool on) { hudless_requested = on; }
    /// The last HUD-less capture.
    HudlessFrame Hudless() const { return hudless_frame; }

    // What tests read.

    vk::Image OutputImage() const { return output_image.Handle(); }
    vk::Image UiColorImage() const { return ui_color_image.Handle(); }
    vk::Format UiColorFormat() const { return ui_color_format; }
    vk::Image ReactiveImage() const { return reactive_image.Handle(); }
    vk::Image OpaqueImage() const { return opaque_image.Handle(); }
    /// The direct-sharpen target (null before the first direct sharpening).
    vk::Image DirectSharpenImage() const { return direct_target.Handle(); }
    /// The stand-in's TAA result at the render size, before the FSR 1 pass
    /// (null while the TAA runs at the output size).
    vk::Image TaaImage() const { return taa_image.Handle(); }
    /// The TAA history the last pass wrote (its unsharpened result).
    vk::Image LastHistory() const { return history[1 - history_index].Handle(); }
    bool ReactiveRecorded() const { return reactive_recorded; }
    bool RanLastFrame() const { return ran_last_frame; }
    /// The upscaler's own pipelines were made (at the first resource build).
    bool HasPipelines() const { return static_cast<bool>(merge_pipeline); }
    /// Whether an FSR 3.1 context exists.
    bool HasFsr3Context() const { return fsr3_context != nullptr; }
    /// The FSR 4 front of the current upscaler setting.
    const Fsr4Upscaler* Fsr4Front() const { return fsr4.get(); }
    /// A fatal FSR 4 failure switched FSR 4 off until the setting changes.
    bool Fsr4Disabled() const { return fsr4_disabled; }

    /// Tests: the FSR 4 front is made over the hosts `make` returns, at once
    /// and at every later change of the upscaler setting, and the methods
    /// of `supported` (indexed by the upscaler setting) count as supported.
    void SetFsr4Hosts(std::function<std::unique_ptr<Fsr4Host>()> make,
                      const std::array<bool, 7>& supported);

    // Flags the draw steps read.
    bool enabled = false;
    /// Tests force reduced rendering without a configuration.
    bool raster_scaling = false;
    /// Tests run the upscales without a recognised camera.
    bool assume_camera_ready = false;
    bool scene_consumed = false;
    bool ui_active = false;
    bool display_redirect = false;
    Common::SlotId ui_color{};
    Common::SlotId ui_depth{};

    /// The built-in UI trigger hashes (vertex shaders of the game's first UI draws).
    static constexpr std::array<u64, 10> kUiTriggers = {
        0x09957251, 0x24042A9B, 0x34E8A281, 0x44072322, 0x81D336CE,
        0x9951D199, 0xA334A845, 0xA400228B, 0xBB4D5F8C, 0xE94B5B06};

    /// "WxH" with both numbers non-zero and within `limit`, nothing else.
    static bool ParseSize(const char* text, u32 limit, u32& width, u32& height);
    /// The preset file's text: exactly three integers (preset 0..4, output
    /// index 0..9, upscaler 0..6); false with the reason otherwise.
    static bool ParsePresetFile(const std::string& text, std::array<int, 3>& values,
                                std::string& reason);
    /// The radical inverse of `index` in `base`.
    static float Halton(u32 index, u32 base);

private:
    struct MirrorView {
        vk::Format format;
        vk::ComponentMapping mapping;
        vk::ImageView view;
    };
    struct DisplayImage {
        VideoCore::UniqueImage image;
        std::vector<MirrorView> mirrors;
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
        bool active = false;
    };
    struct CachedEntry {
        vk::Image image{};
        u64 serial = 0;
        vk::Format format = vk::Format::eUndefined;
        vk::ImageAspectFlags aspect{};
        vk::ImageView view{};
        u64 stamp = 0;
    };
    struct DumpImage {
        vk::Image image;
        u32 width;
        u32 height;
        u32 bytes_per_pixel;
        const char* name;
        const char* format;
        vk::ImageAspectFlags aspect;
    };

    void ReadConfiguration();
    void PollPresetFile();
    bool CameraReady() const;
    /// The own TAA takes the frames: the TAA setting, or FSR 3.1's stand-in.
    bool OwnTaa() const;
    /// The FSR 3.1 upscaler can be made now.
    bool Fsr3Runs() const;
    /// The stand-in's FSR 1 pass from the TAA result to the output image.
    void RecordFsr1(vk::CommandBuffer cmd);
    bool EnsureResources(u32 rw, u32 rh, u32 ow, u32 oh, bool hdr);
    void EnsureUiResources(u32 width, u32 height, vk::Format color, vk::Format depth);
    void PrepareUiDepth(Common::SlotId depth);
    void CreatePipelines();
    void Run();
    void RunScaled();
    void RunUiOnly(Common::SlotId color, Common::SlotId depth);
    /// The FSR 4 front's upscale of one frame; `cmd` is the command buffer
    /// to go on recording into afterwards (the front may replace it), and
    /// `output`, when given, receives the output the front leaves.
    bool RecordFsr4(vk::CommandBuffer& cmd, const Fsr4Image& color, const Fsr4Image& depth, u32 rw,
                    u32 rh, u32 ow, u32 oh, float frame_ms, bool hdr, Fsr4Image* output);
    std::unique_ptr<Fsr4Upscaler> MakeFsr4() const;
    /// DLSS's upscale of one frame into the output image; false (switching
    /// to FSR 3.1 for the rest of the run) when the feature cannot be made
    /// or the evaluation fails.
    bool RecordDlss(vk::CommandBuffer cmd, const Dlss::Resource& color, const Dlss::Resource& depth,
                    u32 rw, u32 rh, u32 ow, u32 oh, float frame_ms, bool hdr);
    bool RecordFsr3(vk::CommandBuffer cmd, vk::Image color, vk::Format color_format,
                    vk::ImageUsageFlags color_usage, vk::Image depth, vk::Format depth_format,
                    vk::ImageUsageFlags depth_usage, u32 rw, u32 rh, bool hdr, float frame_ms);
    void RecordTaa(vk::CommandBuffer cmd, vk::ImageView color, vk::ImageView depth);
    void ExtraSharpen(vk::CommandBuffer cmd, vk::Image target, bool ldr, u32 width, u32 height,
                      vk::ImageView view);
    /// RCAS of an FSR 4.1 output (which is not sharpened by its back end)
    /// into the direct-sharpen target; on success `image` becomes that
    /// target. False, recording nothing, when the output is not for it.
    bool DirectSharpen(vk::CommandBuffer cmd, Fsr4Image& image);
    /// One RCAS dispatch of `width` x `height` from `source` into
    /// `destination` (both storage views in GENERAL).
    void DispatchRcas(vk::CommandBuffer cmd, vk::Pipeline pipeline, vk::ImageView source,
                      vk::ImageView destination, float strength, u32 width, u32 height);
    bool RecordReactive(vk::ImageView scene);
    void CaptureHudless(Common::SlotId slot);
    void CaptureHudlessUi();
    /// Hands the frame generator this frame's depth, its motion and camera.
    void CaptureFrameGenInputs(vk::CommandBuffer cmd, vk::ImageView depth_view, u32 width,
                               u32 height);
    bool HudlessWanted() const;
    void CopyHudless(vk::CommandBuffer cmd, vk::Image source, vk::Format format, u32 width,
                     u32 height);
    int DumpFrame();
    void DumpImages(vk::CommandBuffer cmd, int frame, std::initializer_list<DumpImage> images);
    float FrameMs();
    vk::ImageView CachedView(const VideoCore::Image& image, vk::Format format,
                             vk::ImageAspectFlags aspect);
    vk::ImageView Mirror(vk::Image image, std::vector<MirrorView>& list, vk::Format format,
                         vk::ComponentMapping mapping);
    vk::ImageView MakeView(vk::Image image, vk::Format format, vk::ImageAspectFlags aspect);
    void MakeImage(VideoCore::UniqueImage& image, vk::Format format, u32 width, u32 height,
                   vk::ImageUsageFlags usage, vk::ImageCreateFlags flags = {});
    void DestroyView(vk::ImageView& view);
    void DestroyFsr3Context();
    void RecordOrRun(vk::CommandBuffer cmd);
    VideoCore::Image& Img(Common::SlotId id) const;

    const Instance& instance;
    Scheduler& scheduler;
    VideoCore::TextureCache& texture_cache;
    Runtime& runtime;
    CameraMotion& camera_motion;
    SceneTargets& scene_targets;
    vk::Device device;
    FrameGenerator* frame_generator = nullptr;

    // Configuration.
    u64 upscale_hash = 0x9A9CF8A9;
    u64 ui_trigger_hash = 0x34E8A281;
    u32 output_width = 1920;
    u32 output_height = 1080;
    bool fixed_render = false;
    u32 render_width = 1920;
    u32 render_height = 1080;
    bool depth_blit = false;
    std::string preset_file;
    bool preset_warned = false;

    // Failure state.
    bool failed = false;
    bool fsr4_disabled = false;
    /// Whether each upscaler setting's FSR 4 method can run on this device.
    std::array<bool, 7> fsr4_supported{};
    /// The FSR 4 front, made with the upscaler and again at every change of
    /// the upscaler setting.
    std::unique_ptr<Fsr4Upscaler> fsr4;
    /// Where tests make the front's host; empty for the renderer's own.
    std::function<std::unique_ptr<Fsr4Host>()> fsr4_hosts;
    bool dlss_disabled = false;
    /// What the device lacks for FSR 3.1 (empty: nothing), and why FSR 3.1
    /// could not run at construction (empty: it could).
    std::string fsr3_device_problem;
    std::string fsr3_problem;

    // Per frame.
    Common::SlotId scene_color{};
    Common::SlotId ldr_target{};
    bool hudless_pending = false;
    bool framegen_captured = false;
    bool ui_sampled_barrier = false;
    bool opaque_taken = false;
    bool opaque_valid = false;
    bool reactive_recorded = false;
    bool hudless_requested = false;

    // Temporal state.
    std::array<float, 2> jitter_offset{};
    u32 jitter_index = 0;
    bool reset = true;
    u64 frame_index = 0;
    u64 frame_starts = 0;
    std::chrono::steady_clock::time_point last_upscale{};
    bool ran_last_frame = false;

    // Change detection.
    int last_preset = -1;
    int last_upscaler = -1;
    int last_fsr411_backend = -1;
    bool last_on = false;
    bool last_jitter = false;
    int last_output_res = -1;
    u32 preset_polls = 0;

    // Resources of the runs.
    struct Kept {
        u32 rw = 0, rh = 0, ow = 0, oh = 0;
        bool hdr = false, s = false, taa = false, valid = false;
    } kept;
    FfxVkPortableUpscaleContext* fsr3_context = nullptr;
    VideoCore::UniqueImage motion_image;
    vk::ImageView motion_view{};
    VideoCore::UniqueImage output_image;
    vk::ImageView output_view{};
    VideoCore::UniqueImage opaque_image;
    vk::ImageView opaque_view{};
    VideoCore::UniqueImage reactive_image;
    vk::ImageView reactive_view{};
    /// The TAA result at the render size when it differs from the output
    /// size (FSR 3.1's stand-in only), and the size the TAA runs at.
    VideoCore::UniqueImage taa_image;
    vk::ImageView taa_view{};
    u32 taa_width = 0, taa_height = 0;
    HostPasses::FsrPass fsr1;
    std::array<VideoCore::UniqueImage, 2> history;
    std::array<vk::ImageView, 2> history_view{};
    u32 history_index = 0;
    VideoCore::UniqueImage extra_copy;
    vk::ImageView extra_copy_view{};
    u32 extra_width = 0, extra_height = 0;
    VideoCore::UniqueImage direct_target;
    vk::ImageView direct_view{};
    u32 direct_width = 0, direct_height = 0;
    vk::ImageView ldr_storage_view{};
    VideoCore::UniqueImage hudless_image;
    vk::ImageView hudless_view{};
    HudlessFrame hudless_frame;

    // Pipelines.
    vk::DescriptorSetLayout merge_set{}, reactive_set{}, rcas_set{}, taa_set{};
    vk::PipelineLayout merge_layout{}, reactive_layout{}, rcas_layout{}, taa_layout{};
    vk::Pipeline merge_pipeline{}, reactive_pipeline{}, rcas_hdr{}, rcas_ldr{}, rcas_direct{},
        taa_pipeline{};
    vk::Sampler taa_sampler{};

    // UI composition targets.
    VideoCore::UniqueImage ui_color_image;
    std::vector<MirrorView> ui_color_mirrors;
    vk::Format ui_color_format = vk::Format::eUndefined;
    VideoCore::UniqueImage ui_depth_image;
    vk::ImageView ui_depth_view{};
    vk::Format ui_depth_format = vk::Format::eUndefined;
    u32 ui_width = 0, ui_height = 0;

    std::array<CachedEntry, 6> view_cache{};
    u64 view_uses = 0;

    std::mutex display_mutex;
    std::unordered_map<u64, std::unique_ptr<DisplayImage>> displays;
    /// Present dumps asked for by the trigger and not yet written (under the mutex).
    int present_dumps_pending = 0;
};

} // namespace Vulkan
