#pragma once

// The rasterizer up to its construction: it owns the page manager (which
// answers its questions from the runtime's memory map), the buffer cache
// with its page states, stream buffer and fault manager, the texture cache
// with its tile manager, and the temporal upscaler's seam. CPU writes and
// unmaps reach both caches; attached to the memory manager, it sees every
// guest mapping. A fault counts as the caches' only on a page they watch;
// any other goes on to the fault report. Its pre-submit hook sends the
// buffer cache's game-memory binds ahead of every submission of its
// scheduler. The draw and dispatch flow comes later.

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "core/memory/rasterizer_hooks.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_render_targets.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_ui_composition.h"

namespace AmdGpu {
class Liverpool;
}

namespace VideoCore {
class BufferCache;
class PageManager;
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

class GraphicsPipeline;
class Instance;
class Runtime;
class Scheduler;
class TemporalUpscaler;
struct RenderState;

class Rasterizer final : public RasterizerHooks {
public:
    Rasterizer(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
               AmdGpu::Liverpool* liverpool);
    ~Rasterizer() override;
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    bool InvalidateMemory(VAddr address, u64 length, bool from_guest) override;
    void MapMemory(VAddr address, u64 length) override;
    void RegisterMemory(VAddr address, u64 length) override;
    void UnmapMemory(VAddr address, u64 length) override;
    bool IsMapped(VAddr address, u64 length) override;
    bool IsGpuSideThread() override;
    bool OnWriteFault(VAddr address, bool on_gpu_thread) override;
    bool ReadMemory(VAddr address, u64 length, bool on_gpu_thread) override;

    VideoCore::PageManager& GetPageManager() { return *pages; }
    VideoCore::BufferCache& GetBufferCache() { return *buffer_cache; }
    VideoCore::TextureCache& GetTextureCache() { return *texture_cache; }
    TemporalUpscaler& GetUpscaler() { return *upscaler; }

    // Render-target lookup and render-pass setup (called once per draw:
    // PrepareRenderState, then BeginRendering, whose state the scheduler opens).
    void PrepareRenderState(const GraphicsPipeline* pipeline);
    RenderState BeginRendering(const GraphicsPipeline* pipeline);
    void UpdateUiTransform();

    /// Everything a full pass setup depends on; equal signatures (with the
    /// same pass still open) give the same render state.
    struct BeginSignature {
        std::array<u32, 9> image_ids;
        std::array<VideoCore::ImageViewInfo, 9> views{};
        u32 mrt_mask = 0;
        u32 num_samples = 0;
        std::array<u8, 8> color_samples{};
        bool writes_motion = false;
        bool scene_pass = false;
        bool raster_scaling = false;
        u64 redirect_key = 0;
        u64 generation = 0;
        u32 depth_control = 0;
        bool depth_present = false;
        bool stencil_present = false;

        BeginSignature() { image_ids.fill(~0u); }
        bool operator==(const BeginSignature& other) const;
    };

    /// The same steps over what they read of the pipeline.
    void PrepareRenderState(const PassPipeline& pipeline);
    RenderState BeginRendering(const PassPipeline& pipeline);
    /// The pass setup without the memo.
    RenderState BeginRenderingFull(const GraphicsPipeline* pipeline);
    RenderState BeginRenderingFull(const PassPipeline& pipeline);
    BeginSignature MakeBeginSignature(const GraphicsPipeline* pipeline) const;
    BeginSignature MakeBeginSignature(const PassPipeline& pipeline) const;

    /// Target i (colour 0 to 7, `kDepthTarget` for depth) of the current draw.
    const RenderTargetRecord& GetRenderTarget(u32 index) const { return render_targets[index]; }
    /// False when the draw's targets could not all be found or bound (the
    /// list of bound images is full, or an image cannot exist): skip the draw.
    bool TargetsUsable() const { return targets_usable; }
    /// The images the current draw binds, each with its binding flags set.
    std::span<const Common::SlotId> BoundImages() const {
        return {bound_images.data(), bound_images.size()};
    }
    /// Appends to the bound-image list; false (and the draw unusable, said
    /// once per draw) when the list is full.
    bool AppendBoundImage(Common::SlotId id);
    /// Empties the bound-image list and clears the binding flags of its images.
    void ReleaseBoundImages();
    UiComposition::Transform GetUiTransform() const { return ui_transform; }
    bool FeedbackLoop() const { return feedback_loop; }
    bool GBufferPass() const { return gbuffer_pass; }
    /// Layout transitions were queued for the draw: flush them before recording.
    bool PendingBarriers() const { return pending_barriers; }
    void ClearPendingBarriers() { pending_barriers = false; }
    /// The frame's G-buffer pass was seen; the draw flow clears it at a frame start.
    bool ScenePass() const { return scene_pass; }
    void ClearScenePass() { scene_pass = false; }
    u64 MemoHits() const { return memo_hits; }
    u64 MemoMisses() const { return memo_misses; }

    /// The register file a recording function reads: the staged copy the
    /// draw pipe hands over, or null for the command processor's live one.
    static inline thread_local const AmdGpu::Regs* stage_regs = nullptr;
    /// The target size hints staged with `stage_regs`.
    std::array<AmdGpu::CbDbExtent, 8> stage_cb_extents{};
    AmdGpu::CbDbExtent stage_db_extent{};

private:
    // Render-target lookup and render-pass setup.
    struct BeginMemo {
        bool valid = false;
        BeginSignature signature;
        RenderState state;
        UiComposition::Transform ui_transform;
    };

    const AmdGpu::Regs& ActiveRegs() const;
    AmdGpu::CbDbExtent ColorExtent(u32 index) const;
    AmdGpu::CbDbExtent DepthExtent() const;
    /// The slot and cache lookup of one target; the image id (null when none
    /// could be made).
    Common::SlotId LookupTarget(u32 index, const RenderTargetKey& key, const AmdGpu::Regs& regs);
    void NoteTarget(u32 index, Common::SlotId id);
    bool IsMemoHit(const BeginSignature& signature);
    UiComposition::Transform RedirectTransform(const AmdGpu::Regs& regs) const;
    void PrintMemoStats();

    const Instance& instance;
    Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    CameraMotion camera_motion;
    std::array<RenderTargetRecord, 9> render_targets{};
    std::array<RenderTargetSlot, 9> target_slots{};
    std::array<RenderTargetCacheEntry, 64> target_cache{};
    boost::container::static_vector<Common::SlotId, kMaxBoundImages> bound_images;
    bool targets_usable = true;
    bool gbuffer_pass = false;
    bool scene_pass = false;
    bool feedback_loop = false;
    bool pending_barriers = false;
    UiComposition::Transform ui_transform;
    RedirectRecord redirect;
    BeginMemo memo;
    u64 memo_hits = 0;
    u64 memo_misses = 0;
    // Texture binding's counters, printed with the memo's.
    u64 texture_set_hits = 0;
    u64 texture_set_misses = 0;
    u64 texture_set_miss_key = 0;
    u64 texture_set_miss_generation = 0;
    u64 texture_set_miss_image = 0;
    u64 texture_set_miss_other = 0;
    u64 scene_proxy_bindings = 0;

public:

    // Dynamic state, pass tagging, draw filters and markers.
    void UpdateDynamicState(const GraphicsPipeline* pipeline, bool is_indexed) const;
    /// False when the draw was consumed (a special operation or skipped).
    bool FilterDraw();
    /// FilterDraw's answer without its side effects.
    bool FilterDrawPasses() const;
    /// True when the draw is dropped because nothing it writes is kept.
    bool SkipOutputlessDraw(const GraphicsPipeline* pipeline);
    void MarkPass(const GraphicsPipeline* pipeline, const RenderState& state);
    bool HostMarkersEnabled() const;
    void ScopeMarkerBegin(std::string_view text, bool from_guest);
    void ScopeMarkerEnd(bool from_guest);
    void ScopedMarkerInsert(std::string_view text, bool from_guest);
    void ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest);

private:
    Scheduler& scheduler;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::BufferCache> buffer_cache;
    // Made after the buffer cache, which calls back into it, and gone before it.
    std::unique_ptr<VideoCore::TextureCache> texture_cache;
    std::unique_ptr<TemporalUpscaler> upscaler;
};

} // namespace Vulkan
