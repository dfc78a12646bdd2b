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

#include "common/types.h"
#include "core/memory/rasterizer_hooks.h"

namespace AmdGpu {
class Liverpool;
struct Regs;
} // namespace AmdGpu

namespace Shader {
struct Info;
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

    // Dynamic state, pass tagging, draw filters and markers.
    void UpdateDynamicState(const GraphicsPipeline* pipeline, bool is_indexed) const;
    /// False when the draw was consumed (a special operation or skipped).
    bool FilterDraw();
    /// FilterDraw's answer without its side effects.
    bool FilterDrawPasses() const;
    /// True when the draw is dropped because nothing it writes is kept.
    bool SkipOutputlessDraw(const GraphicsPipeline* pipeline);
    void MarkPass(const GraphicsPipeline* pipeline, const RenderState& state);
    /// The same over a pipeline's stage infos (logical-stage order) and MRT mask.
    bool SkipOutputlessDraw(std::span<const Shader::Info* const> stages, u32 mrt_mask);
    void MarkPass(std::span<const Shader::Info* const> stages, const RenderState& state);
    bool HostMarkersEnabled() const;
    void ScopeMarkerBegin(std::string_view text, bool from_guest);
    void ScopeMarkerEnd(bool from_guest);
    void ScopedMarkerInsert(std::string_view text, bool from_guest);
    void ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest);
    /// The special draws that FilterDraw hands over, each one transfer
    /// inside a host debug scope: the fast-clear colour written into colour
    /// target 0 where its CMASK says cleared, colour target 0 resolved into
    /// target 1, and the depth/stencil surface at the read bases copied to
    /// the one at the write bases.
    void EliminateFastClear();
    void Resolve();
    void DepthStencilCopy();

    /// The register file a recording function reads on this thread (the
    /// draw pipe's staged copy); null: the command processor's live one.
    static inline thread_local const AmdGpu::Regs* stage_regs = nullptr;

private:
    // Dynamic state, pass tagging, draw filters and markers: the steps of
    // UpdateDynamicState, and what these read of the device, the transfer
    // layer, the command processor and the render-pass setup (its UI
    // transform, feedback-loop flag and render-target slots).
    void UpdateViewportScissorState() const;
    void UpdateDepthStencilState() const;
    void UpdatePrimitiveState(bool is_indexed) const;
    void UpdateRasterizationState() const;
    void UpdateColorBlendingState(const GraphicsPipeline* pipeline) const;
    /// The registers in effect for the draw (see stage_regs).
    const AmdGpu::Regs& DrawRegs() const;
    /// Waits until the draw pipe has recorded everything queued before (the
    /// pipe is off for now: all recording is inline).
    void DrainDrawPipe(u32 reason, u32 line, const char* function);
    bool GuestMarkersEnabled() const;
    void InsertLabel(std::string_view text, u32 color);

    const Instance& instance;
    Runtime& runtime;
    AmdGpu::Liverpool* liverpool;
    /// The render-pass setup's scale of UI draws onto a redirected target.
    std::array<float, 2> ui_transform{1.0f, 1.0f};
    /// A colour target of the draw is also sampled by it.
    bool feedback_loop = false;
    /// The image slot ids bound for the draw: colour targets 0 to 7, then
    /// depth; all ones when empty.
    static constexpr u32 kDepthSlot = 8;
    std::array<u32, 9> target_slots{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

    Scheduler& scheduler;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::BufferCache> buffer_cache;
    // Made after the buffer cache, which calls back into it, and gone before it.
    std::unique_ptr<VideoCore::TextureCache> texture_cache;
    std::unique_ptr<TemporalUpscaler> upscaler;
};

} // namespace Vulkan
