#pragma once

// The rasterizer: it turns the command processor's draws and dispatches
// into Vulkan work. It owns the page manager (which asks it whether guest
// ranges are mapped), the buffer cache with its page states, stream buffer
// and fault manager, the texture cache with its tile manager, the pipeline
// cache and the temporal upscaler's seam, and attaches itself to the command
// processor (unless QM_NULL_GPU) and to the memory manager, which replays
// every guest mapping into it at once.
//
// Draws and dispatches are recorded (filters first, then the pipeline,
// render targets, push data, render pass, dynamic state and the command
// itself, through the scheduler's record chunks) on the command processor's
// thread, or, with the draw pipe, packed there into packets that the
// draw-record thread replays in order (vk_rasterizer_pipe.cpp); every
// operation of the command processor's thread that records inline or reads
// what queued draws use drains the pipe first. Flushes, early submits and the per-submission
// housekeeping run here too, and so do the PM4 fills, copies and GDS reads.
//
// The memory hooks run on whichever thread maps, unmaps, protects or
// faults: the mapped set has its own reader-first lock; the caches their own.
// A fault counts as the caches' only on a page they watch; any other goes on
// to the fault report. The pre-submit hook flushes the barriers and sends
// the buffer cache's game-memory binds ahead of every submission.

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "core/memory/rasterizer_hooks.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_bind_helper.h"
#include "video_core/renderer_vulkan/rasterizer/vk_render_targets.h"
#include "video_core/renderer_vulkan/upscaler/vk_camera_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_ui_composition.h"
#include <boost/icl/interval_set.hpp>

#include "common/recursive_lock.h"
#include "common/slot_vector.h"
#include "common/types.h"
#include "core/memory/rasterizer_hooks.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/rasterizer_calls.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace AmdGpu {
class Liverpool;
struct ComputeProgram;
struct Regs;
} // namespace AmdGpu

namespace Core {
class MemoryManager;
}

namespace Shader {
struct Info;
}

namespace VideoCore {
class Buffer;
class BufferCache;
class PageManager;
class TextureCache;
} // namespace VideoCore

namespace Vulkan {

class ComputePipeline;
class ConstantRing;
class DrawPipe;
class DrawPreparation;
class GraphicsPipeline;
class Instance;
class Pipeline;
class PipelineCache;
class Runtime;
class SceneTargets;
class Scheduler;
class TemporalUpscaler;
class ObjectMotion;
struct RenderState;
struct PreparedStage;
struct PreparedVertexInputs;

class Rasterizer final : public RasterizerHooks, public AmdGpu::RasterizerCalls {
public:
    /// An indirect draw or dispatch: the argument address (base plus offset),
    /// the count address (0: none), the stride (draws) or argument size
    /// (dispatches) and the maximum draw count (1 for dispatches).
    struct IndirectDraw {
        u64 address = 0;
        u64 count_address = 0;
        u32 stride = 0;
        u32 max_count = 0;
    };
    static_assert(sizeof(IndirectDraw) == 24);

    /// A guest range that a queued, not yet recorded draw will write: [start,
    /// end) and the draw pipe's position after the record that writes it.
    struct PendingWrite {
        u64 start = 0;
        u64 end = 0;
        u64 position = 0;
    };

    /// The pending writes with their running bounds. Positions are the draw
    /// pipe's: a write is done once the consumer position reaches its own.
    class PendingWriteList {
    public:
        /// The position of a write whose packet is being packed: pending
        /// until Post gives it the packet's end.
        static constexpr u64 kUnposted = ~u64{0};
        /// Widens the first entry that touches or overlaps the range, else
        /// appends one; either takes the position.
        void Note(u64 address, u64 size, u64 position);
        /// Whether a write not yet consumed overlaps the range; every 64th
        /// call first drops the consumed entries. While `landing` (writes the
        /// consumer ran may still be on their way to memory: end-of-pipe
        /// values after host copies), consumed entries count and stay too.
        bool Overlaps(u64 address, u64 size, u64 consumed, bool landing = false);
        /// Whether a write queued after `position` and not yet consumed
        /// overlaps the range.
        bool OverlapsAfter(u64 address, u64 size, u64 position, u64 consumed) const;
        /// Gives the writes noted kUnposted the position (their packet's end).
        void Post(u64 position);
        const std::vector<PendingWrite>& Entries() const { return entries; }

    private:
        std::vector<PendingWrite> entries;
        u64 min_start = ~u64{0};
        u64 max_end = 0;
        u32 calls = 0;
    };

    /// The most images one draw binds.
    static constexpr size_t kMaxBoundImages = 64;

    // Resource binding (vk_rasterizer_bind.cpp).

    /// The per-draw capacities: buffer descriptors and accesses, image
    /// descriptors, copied image descriptions, vertex entries.
    static constexpr size_t kMaxBufferInfos = 40;
    static constexpr size_t kMaxImageInfos = 64;
    static constexpr size_t kMaxImageDescs = 128;
    static constexpr size_t kMaxVertexEntries = 32;

    /// The compute shortcuts tried before binding, in this order: each
    /// recognises its dispatch (a copy between two images, a metadata clear,
    /// an image clear), performs it and answers true; the dispatch is then
    /// not recorded. A graphics pipeline is none of them.
    bool IsComputeImageCopy(const Pipeline* pipeline);
    bool IsComputeMetaClear(const Pipeline* pipeline);
    bool IsComputeImageClear(const Pipeline* pipeline);
    /// Empties the descriptor writes and the buffer and image infos of the
    /// draw about to be bound.
    void BeginBinding();
    /// One stage's buffers from descriptor write `write_index` on.
    void BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                     Shader::Backend::Bindings& bindings, Shader::PushData& push,
                     u32& write_index);
    /// A bound constant buffer of the camera block's size during a G-buffer
    /// pass goes to the camera-motion tracker.
    void OfferCameraBlock(u64 address, u64 size);
    /// One stage's images and then its samplers; transitions OR into `barriers`.
    void BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                      Shader::Backend::Bindings& bindings, u32& write_index, bool& barriers,
                      bool on_helper);
    void BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                      Shader::Backend::Bindings& bindings, u32& write_index);
    /// The draw's vertex state from the fetch shader's V#s; the binding count.
    /// A prepared draw's vertex inputs stand in for the pipeline's when they
    /// are usable (see below).
    u32 ResolveVertexBuffers(const GraphicsPipeline* pipeline, const PreparedDraw* prepared);
    /// The prepared vertex inputs when the recorder may use them: complete,
    /// the device sets vertex input dynamically, one entry per fetch-shader
    /// attribute, no frame capture, mask bit 12 clear, and every V# and
    /// instance divisor equal to what the fetch reads now; else null.
    const PreparedVertexInputs* UsablePreparedVertexInputs(const GraphicsPipeline* pipeline,
                                                           const PreparedDraw* prepared) const;
    /// The index buffer from the index registers, from index `first` on,
    /// VGT_NUM_INDICES or `count` indices.
    void ResolveIndexBuffer(u32 first);
    void ResolveIndexBuffer(u32 first, u32 count);
    void EmitVertexBuffers();
    void EmitIndexBuffer();
    u32 BindVertexBuffers(const GraphicsPipeline* pipeline, const PreparedDraw* prepared);
    void BindIndexBuffer(u32 first);

    /// A guest range the vertex buffers share one buffer-cache lookup for.
    struct VertexRange {
        u64 start = 0;
        u64 end = 0;
        const VideoCore::Buffer* buffer = nullptr;
        u64 offset = 0;
    };
    /// The vertex state of the draw being recorded.
    struct VertexState {
        boost::container::static_vector<vk::VertexInputAttributeDescription2EXT, 32> attributes;
        boost::container::static_vector<vk::VertexInputBindingDescription2EXT, 32> bindings;
        boost::container::static_vector<vk::Buffer, 32> handles;
        boost::container::static_vector<u64, 32> offsets;
        boost::container::static_vector<u64, 32> sizes;
        boost::container::static_vector<u64, 32> strides;
        boost::container::static_vector<VertexRange, 32> ranges;
        u32 binding_count = 0;
        bool from_prepared = false;  ///< built from the prepared draw's record
    };
    struct IndexState {
        u64 address = 0;  ///< the guest address of the first index
        vk::Buffer handle{};
        u64 offset = 0;
        u32 type = 0;  ///< 0: 16-bit, 1: 32-bit
        const VideoCore::Buffer* owner = nullptr;  ///< the buffer of `handle`
        u64 size = 0;  ///< the bytes of the draw's indices
    };
    const VertexState& GetVertexState() const { return vertex; }
    const IndexState& GetIndexState() const { return index_buffer; }
    std::span<const vk::WriteDescriptorSet> DescriptorWrites() const { return set_writes; }
    std::span<const vk::DescriptorBufferInfo> BufferInfos() const {
        return {buffer_infos.data(), buffer_infos.size()};
    }
    std::span<const vk::DescriptorImageInfo> ImageInfos() const {
        return {image_infos.data(), image_infos.size()};
    }
    /// The capacity the last binding passed (null when none).
    const char* BindOverflow() const { return bind_overflow; }

    // Prepared draws and the texture fork.

    /// The prepared stage of the current prepared draw for the shader: its
    /// Info and its buffer, image and sampler counts match; null when there
    /// is no current prepared draw, mask bit 12 is set or none matches.
    const PreparedStage* FindPreparedStage(const Shader::Info& info) const;
    /// Whether BindResources may fork texture binding for the pipeline.
    bool HelperEligible(const Pipeline* pipeline) const;
    /// Whether one stage's images all bind on the helper from cache hits.
    bool TexturesBindableOnHelper(const Shader::Info& info, const PreparedStage* prepared);
    /// The helper's task: binds the texture tasks in order until one is not
    /// bindable on the helper.
    static void RunTextureTask(void* rasterizer);
    /// The runtime's before-recording callback: joins the bind helper,
    /// except on the helper itself.
    static void JoinBindHelper(void* user_data);
    BindHelper& GetBindHelper() { return bind_helper; }
    /// One stage's share of a texture fork.
    struct TextureTask {
        const Shader::Info* info = nullptr;
        const PreparedStage* prepared = nullptr;
        Shader::Backend::Bindings bindings{};
        u32 write_index = 0;
    };
    /// The texture fork's counts: binds in parallel, partly and serial.
    struct ForkCounts {
        u64 parallel = 0;
        u64 partly = 0;
        u64 serial = 0;
    };
    ForkCounts GetForkCounts() const { return fork_counts; }
    /// The texture tasks of the last fork, and how many the helper bound.
    u32 TextureTaskCount() const { return texture_task_count; }
    u32 TextureTasksDone() const { return texture_tasks_done.load(std::memory_order_acquire); }

    /// One entry of the image-descriptor cache: a T# with its key flags, the
    /// description built from them, and the image found for it at a
    /// texture-cache generation.
    struct ImageDescEntry {
        AmdGpu::Image sharp{};
        u32 key_flags = ~0u;
        VideoCore::TextureCache::ImageDesc desc{};
        u64 resolved_generation = ~u64{0};
        Common::SlotId image_id{};
        u64 bind_generation = 0;
        u64 stamp = 0;
        VideoCore::TextureCache::ViewMemo memo{};
    };
    /// A stage's texture bindings as last recorded, replayed while the
    /// stage's images, the texture-cache generation and every image are
    /// unchanged.
    struct TextureSet {
        struct Record {
            u32 image_id = ~0u;  ///< ~0: a null image
            vk::ImageView view{};
            const VideoCore::Image::BackingImage* backing = nullptr;
            VideoCore::SubresourceRange range{};
            bool proxy = false;
        };
        u64 key = 0;  ///< 0: empty
        const Shader::Info* info = nullptr;
        u64 generation = ~u64{0};
        u64 scene_generation = 0;
        u32 image_count = 0;
        std::array<u64, 16> key_hashes{};
        std::array<Record, 16> records{};
    };
    /// The transition of a sampled image's range (depth or shader read).
    bool SampledTransit(VideoCore::Image& image, const VideoCore::SubresourceRange& range);
    /// Replays the stage's texture set; true when it bound every image. On
    /// a miss `set` is the set to record into, or null.
    bool BindTexturesFromSet(const Shader::Info& info, const PreparedStage* prepared, u32 unused,
                             bool& barriers, TextureSet*& set);
    struct TextureSetCounts {
        u64 hits = 0;
        u64 misses = 0;
        u64 miss_key = 0;
        u64 miss_generation = 0;
        u64 miss_image = 0;
        u64 miss_other = 0;
    };
    TextureSetCounts GetTextureSetCounts() const {
        return {texture_set_hits,          texture_set_misses,     texture_set_miss_key,
                texture_set_miss_generation, texture_set_miss_image, texture_set_miss_other};
    }

    /// The cache entry for a T#, its resource and its key hash (low 11 bits
    /// pick the set).
    ImageDescEntry* CachedImageDescEntry(const AmdGpu::Image& sharp,
                                         const Shader::ImageResource& resource, u64 hash);


    Rasterizer(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
               AmdGpu::Liverpool* liverpool);
    ~Rasterizer() override;
    Rasterizer(const Rasterizer&) = delete;
    Rasterizer& operator=(const Rasterizer&) = delete;

    // Guest memory hooks (any thread).

    bool InvalidateMemory(VAddr address, u64 length, bool gpu_side) override;
    void MapMemory(VAddr address, u64 length) override;
    void RegisterMemory(VAddr address, u64 length) override;
    void UnmapMemory(VAddr address, u64 length) override;
    bool IsMapped(VAddr address, u64 length) override;
    bool IsGpuSideThread() override;
    bool OnWriteFault(VAddr address, bool on_gpu_thread) override;
    bool ReadMemory(VAddr address, u64 length, bool on_gpu_thread) override;
    void ProcessDownloadImages() override;
    void NotePendingGpuWrite(VAddr address, u64 size) override;
    /// Whether a queued, not yet recorded draw will write into the range.
    bool PendingWriteOverlaps(VAddr address, u64 size);

    // Draws and dispatches (the command processor's thread).

    void Draw(bool is_indexed, u32 index_offset, const PreparedDraw* prepared) override;
    void DrawIndirect(bool is_indexed, VAddr address, u32 offset, u32 stride, u32 max_count,
                      VAddr count_address, u16 base_vertex_location,
                      u16 start_instance_location) override;
    void DispatchDirect() override;
    void DispatchIndirect(VAddr address, u32 offset, u32 size) override;

    // The draw pipe (vk_rasterizer_pipe.cpp): with it, draws and dispatches
    // are packed on the command processor's thread and recorded on the
    // draw-record thread, and in-order work is queued behind them.

    bool RunInOrder(InOrderCallback callback, const void* data, u32 size, u64 mask) override;
    void DrainDrawPipe(u32 reason, u32 line, const char* function) override;
    bool HasDrawPipe() const override { return draw_pipe != nullptr; }
    u64 DrawPipeEnqueued() const override;
    u64 DrawPipeExecuted() const override;
    bool OnDrawPipeThread() const override;
    bool PendingWriteAfter(VAddr address, u64 size, u64 position) override;
    /// True when the pipe exists, host markers are off and mask bit 37 is clear.
    bool UseDrawPipe() const;
    /// The start-up decisions: whether the draw pipe and the bind helper run.
    bool DrawPipeWanted() const;
    /// QM_TEXTURE_HELPER set and beginning with '1'.
    static bool BindHelperWanted();
    /// QM_DRAW_PIPE's decision: '1' first turns the pipe on, any other
    /// non-empty value off; unset or empty, on from 8 logical processors.
    static bool DrawPipeDecision(const char* value, unsigned processors);

    /// A constant copy in the constant ring: the buffer's index in the
    /// stage's list, its size, its ring offset and the guest address it was
    /// copied from (0 for the flat resource table).
    struct RingBinding {
        u32 index = 0;
        u32 size = 0;
        u64 offset = 0;
        u64 address = 0;
    };
    static_assert(sizeof(RingBinding) == 24);
    static constexpr size_t kMaxRingBindings = 40;
    using RingList = boost::container::static_vector<RingBinding, kMaxRingBindings>;
    /// The stage's ring bindings of the packet being recorded.
    struct StageRingSlot {
        const Shader::Info* info = nullptr;
        const RingBinding* bindings = nullptr;
        u32 count = 0;
    };

    /// Packs one draw or dispatch (a filter pass without a pipeline) into a
    /// packet and commits it.
    void PostDraw(const Pipeline* pipeline, const PreparedDraw* prepared, bool is_indexed,
                  u32 index_offset, const AmdGpu::ComputeProgram* program,
                  const IndirectDraw* indirect);
    /// Replays one packet on the draw-record thread.
    static void RunDrawPacket(void* user_data, const u8* payload, u32 length);
    /// Copies the stage's small read-only buffers and its flat table into the
    /// constant ring; false when the stage would pass the list's capacity.
    bool CollectRingBindings(const Shader::Info& info, const PreparedDraw* prepared,
                             RingList& out);
    /// The ring copy of buffer `index` of the stage in the packet being
    /// recorded, or null.
    const RingBinding* FindRingBinding(const Shader::Info& info, u32 index) const;
    /// Sets the stage ring slots as a packet's replay does (at most six; an
    /// empty span clears them).
    void SetStageRings(std::span<const StageRingSlot> slots);
    void PrintPipeStats();
    /// The compute program of the dispatch: the packet's on the draw-record
    /// thread, else the current queue's.
    const AmdGpu::ComputeProgram& CurrentComputeProgram() const;
    DrawPipe* GetDrawPipe() { return draw_pipe.get(); }
    ConstantRing* GetConstantRing() { return constant_ring.get(); }
    /// Keeps the object alive until the draw-record thread passed every
    /// packet queued so far (nothing is kept when none is queued).
    void KeepUntilPassed(std::shared_ptr<const void> keep);
    /// The compute program of the dispatch being recorded from a packet.
    static inline thread_local const AmdGpu::ComputeProgram* stage_cs = nullptr;
    /// Where a draw or dispatch packet is: about to be packed on the command
    /// processor's thread, or about to be replayed on the draw-record thread.
    enum class PipeStep { Posting, Replaying };
    /// Called at both steps of every draw and dispatch packet with whether
    /// it is a dispatch: tests hold a thread there to order the two threads
    /// against each other. Set while the pipe is empty; null calls nothing.
    using PipeHook = void (*)(void* data, PipeStep step, bool dispatch);
    void SetPipeHook(PipeHook hook, void* data) {
        pipe_hook = hook;
        pipe_hook_data = data;
    }

    // Submissions and frames.

    void RetireSubmission() override;
    void OnSubmit() override;
    void OnFlipMarker() override;
    /// Submits a guest submission's work, then waits until the GPU has
    /// finished the guest submission kSubmissionsInFlight before it.
    void Flush() override;
    /// Submits the current command buffer; the scheduler's tick before it.
    u64 FlushTick();
    void Finish() override;
    void ReportDeviceLost(const char* where) override;
    bool DeviceBusy() const override;
    /// Submits early inside long command buffers (QM_EARLY_SUBMIT).
    void MaybeSubmitEarly();
    /// Frame statistics of a display pass.
    void NoteFrameStart();
    /// Whether this frame prints its scene-target traffic: the file that
    /// QM_SCENE_DEBUG names (read once) existed and was removed.
    static bool SceneDebugTriggered();

    // PM4 memory work.

    bool WriteGuestMemory(VAddr address, const void* data, u64 size) override;
    bool WritesOnGpuSide(VAddr address, u64 size) override;
    bool ReadGpuMemory(VAddr address, void* out, u32 size) override;
    void FillBuffer(VAddr address, u32 size, u32 value, bool is_gds) override;
    void CopyBuffer(VAddr dst, VAddr src, u32 size, bool dst_gds, bool src_gds) override;
    void WriteGds(VAddr offset, const void* data, u32 size) override;
    u32 ReadDataFromGds(u32 offset) override;
    /// Copies `size` bytes of the buffer from the offset to `out` once every
    /// piece of work recorded so far has run (the GPU is waited for).
    void ReadBack(const VideoCore::Buffer& buffer, u64 offset, void* out, u32 size);

    // The scheduler's waits.

    void WaitHostCopies() override;
    void WaitDeferredSignals() override;
    void SignalAfterHostCopies(Common::UniqueFunction<void> callable) override;
    AmdGpu::DrawPreparationCalls* Preparation() override;
    /// The draw preparation (never null while the rasterizer lives).
    DrawPreparation& GetPreparation() { return *preparation; }

    // Thread identity.

    /// True when tid (a kernel thread id) is the thread that records draws.
    bool IsGpuSideThreadId(u32 tid) const;
    /// True on the command processor's thread.
    bool OnStageA() const;
    /// The calling thread's kernel id, cached per thread.
    static u32 CurrentThreadId();

    const Instance& GetInstance() const { return instance; }
    Runtime& GetRuntime() { return runtime; }
    VideoCore::PageManager& GetPageManager() { return *pages; }
    VideoCore::BufferCache& GetBufferCache() { return *buffer_cache; }
    VideoCore::TextureCache& GetTextureCache() { return *texture_cache; }
    PipelineCache& GetPipelineCache() { return *pipeline_cache; }
    TemporalUpscaler& GetUpscaler() { return *upscaler; }
    /// The scene targets made with the rasterizer (also the runtime's).
    SceneTargets& GetSceneTargets() { return *scene_targets; }
    AmdGpu::Liverpool* GetLiverpool() const { return liverpool; }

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
        /// The texture cache's count of fast-clear metadata changes: a clear
        /// of a target under the memoized pass misses.
        u64 meta_clears = 0;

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
    /// Sets the scale that a redirected or reduced pass setup leaves (the
    /// pass setup sets it itself; the dynamic-state tests set it directly).
    void SetUiTransform(UiComposition::Transform transform) { ui_transform = transform; }
    bool FeedbackLoop() const { return feedback_loop; }
    bool GBufferPass() const { return gbuffer_pass; }
    /// Sets the G-buffer-pass flag that the render-state preparation sets
    /// per draw (tests bind under it without a G-buffer pass).
    void SetGBufferPass(bool value) { gbuffer_pass = value; }
    CameraMotion& GetCameraMotion() { return *camera_motion; }
    ObjectMotion& GetObjectMotion() { return *object_motion; }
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

    AmdGpu::CbDbExtent ColorExtent(u32 index) const;
    AmdGpu::CbDbExtent DepthExtent() const;
    /// The slot and cache lookup of one target; the image id (null when none
    /// could be made).
    Common::SlotId LookupTarget(u32 index, const RenderTargetKey& key, const AmdGpu::Regs& regs);
    void NoteTarget(u32 index, Common::SlotId id);
    bool IsMemoHit(const BeginSignature& signature);
    UiComposition::Transform RedirectTransform(const AmdGpu::Regs& regs) const;
    void PrintMemoStats();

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
    /// The same over a pipeline's stage infos (logical-stage order) and MRT mask.
    bool SkipOutputlessDraw(std::span<const Shader::Info* const> stages, u32 mrt_mask);
    void MarkPass(std::span<const Shader::Info* const> stages, const RenderState& state);
    bool HostMarkersEnabled() const override;
    void ScopeMarkerBegin(std::string_view text, bool from_guest) override;
    void ScopeMarkerEnd(bool from_guest) override;
    void ScopedMarkerInsert(std::string_view text, bool from_guest);
    void ScopedMarkerInsertColor(std::string_view text, u32 color, bool from_guest) override;
    /// The special draws that FilterDraw hands over, each one transfer
    /// inside a host debug scope: the fast-clear colour written into colour
    /// target 0 where its CMASK says cleared, colour target 0 resolved into
    /// target 1, and the depth/stencil surface at the read bases copied to
    /// the one at the write bases.
    void EliminateFastClear();
    void Resolve();
    void DepthStencilCopy();

private:
    // Dynamic state, pass tagging, draw filters and markers: the steps of
    // UpdateDynamicState, and the render-pass setup's targets they read.
    void UpdateViewportScissorState() const;
    void UpdateDepthStencilState() const;
    void UpdatePrimitiveState(bool is_indexed) const;
    void UpdateRasterizationState() const;
    void UpdateColorBlendingState(const GraphicsPipeline* pipeline) const;
    bool GuestMarkersEnabled() const;
    void InsertLabel(std::string_view text, u32 color);
    /// The image slot ids of the draw's targets: colour 0 to 7, then depth
    /// (kDepthTarget); all ones when empty.
    std::array<u32, 9> TargetSlots() const;

    // Draw and dispatch flow, memory hooks and submission.
    using MappedSet =
        boost::icl::interval_set<u64, std::less, boost::icl::right_open_interval<u64, std::less>>;
    struct BufferAccess {
        const VideoCore::Buffer* buffer = nullptr;
        u64 offset = 0;
        u64 size = 0;
        bool written = false;
    };

    /// The registers in effect for the draw (see stage_regs).
    const AmdGpu::Regs& Regs() const;
    /// A register state that FilterDraw handles itself rather than as a draw:
    /// true exactly when FilterDraw would answer false (the one test both use,
    /// DrawFilters::SpecialDrawOf).
    static bool IsFilterPass(const AmdGpu::Regs& regs);
    void DrawRecord(const GraphicsPipeline* pipeline, const PreparedDraw* prepared,
                    bool is_indexed, u32 index_offset);
    void DrawIndirectRecord(const GraphicsPipeline* pipeline, bool is_indexed,
                            const IndirectDraw& indirect);
    /// True when the host command cannot take the indirect draw's arguments
    /// (the draw is skipped); the first refusal of a submission logs the
    /// reason. Runs on the command processor's thread, which counts the
    /// submissions.
    bool RefuseIndirectDraw(const IndirectDraw& indirect, bool is_indexed);
    void DispatchRecord(const ComputePipeline* pipeline);
    void DispatchIndirectRecord(const ComputePipeline* pipeline, VAddr address, u32 size);
    /// Fills the push data and the descriptor writes of the pipeline's
    /// stages (buffers, then images, then samplers, stage by stage); false
    /// when the draw or dispatch cannot be bound (a fixed capacity would be
    /// passed, said in one line naming it).
    bool BindResources(const Pipeline* pipeline);
    /// The vertex buffers and, for an indexed draw, `index_count` indices of
    /// the index buffer from `first` on; false (said in one line) when the
    /// draw passes a capacity.
    bool ResolveDrawInputs(const GraphicsPipeline* pipeline, const PreparedDraw* prepared,
                           bool is_indexed, u32 first, u32 index_count);
    /// The indices an indexed indirect draw may read: the count of the
    /// index buffer's size register (INDEX_BUFFER_SIZE), or VGT_NUM_INDICES
    /// while that is 0.
    u32 IndirectIndexCount() const;
    /// On a driver that reads an indexed indirect draw's indices from the start
    /// of the bound buffer, whatever the binding's offset, copies the indices
    /// to the start of a buffer of their own and binds that.
    void PlaceIndicesAtBufferStart();
    /// Records what ResolveDrawInputs found.
    void EmitDrawInputs(bool is_indexed);
    /// Touches the bound images, reports the buffer accesses at the stage
    /// and empties the per-draw lists.
    void ResetBindings(bool compute);
    /// Records the draw's push data and descriptor writes where they differ
    /// from what the command buffer holds of the draws before; whether the
    /// pipeline must be bound. Runs in the draw's TrackedBindings scope.
    bool BindDrawResources(const GraphicsPipeline& pipeline);
    /// What every draw records before its draw command, in its
    /// TrackedBindings scope: its resources, dynamic state and inputs, the
    /// pass's marks and the render pass; whether the pipeline must be bound.
    bool RecordDrawSetup(const GraphicsPipeline* pipeline, const RenderState& state,
                         bool is_indexed);
    /// The draw's bindings stay what the command buffer holds, when nothing
    /// but the draw was recorded since the epoch read at its scope's start.
    void KeepDrawBindings(u64 epoch);
    /// The display-pass hooks of a draw into a display buffer: once a frame.
    void DisplayPass();
    /// Whether the camera motion captures (the display-pass hooks run then).
    bool CameraCaptures() const;
    /// The object-motion record of the draw being recorded (0: none).
    u32 ObjectMotionParam(const GraphicsPipeline& pipeline, bool is_indexed);
    /// Whether colour target 0 is a display buffer.
    static bool IsDisplayTarget(const AmdGpu::Regs& regs);
    /// Vertex offset and first instance from VGT_INDX_OFFSET and the fetch shader.
    std::pair<u32, u32> DrawOffsets(const GraphicsPipeline& pipeline) const;
    /// Whether [address, address + size) lies in the mapped set (lock held).
    bool IsMappedLocked(u64 address, u64 size) const;
    /// Bytes of the mapped interval from the address on, 0 when unmapped.
    u64 MappedBytesFrom(u64 address);
    void AddMapped(u64 address, u64 size, bool add);

    const Instance& instance;
    Scheduler& scheduler;
    Runtime& runtime;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::BufferCache> buffer_cache;
    // Made after the buffer cache, which calls back into it, and gone before it.
    std::unique_ptr<VideoCore::TextureCache> texture_cache;
    AmdGpu::Liverpool* liverpool = nullptr;
    Core::MemoryManager* memory = nullptr;
    MappedSet mapped_ranges;
    mutable Common::SharedFirstMutex mapped_mutex;
    std::unique_ptr<PipelineCache> pipeline_cache;
    std::unique_ptr<DrawPreparation> preparation;
    std::unique_ptr<SceneTargets> scene_targets;
    std::unique_ptr<ObjectMotion> object_motion;
    std::unique_ptr<CameraMotion> camera_motion;
    std::unique_ptr<TemporalUpscaler> upscaler;
    bool host_markers = false;
    bool guest_markers = false;
    bool attached = false;
    bool driver_liverpool = false;  ///< the graphics driver's command processor
    const PreparedDraw* current_prepared = nullptr;
    PendingWriteList pending_writes;
    PipeHook pipe_hook = nullptr;
    void* pipe_hook_data = nullptr;
    u32 early_submits = 0;
    s64 last_flush_ns = 0;
    /// Guest submissions the GPU may be behind the command processor.
    static constexpr u32 kSubmissionsInFlight = 3;
    /// The ticks of the last guest submissions, in a ring.
    std::array<u64, kSubmissionsInFlight> submission_ticks{};
    u64 submissions = 0;
    std::array<u64, 16> frame_ticks{};
    std::array<u64, 17> lag_histogram{};
    bool scene_debug = false;
    // The display pass ran its frame-start steps since the frame's end: the
    // game's flip marker, or, for a game that sends none, its frame end.
    bool frame_started = false;
    bool flip_markers = false;
    Shader::PushData push_data{};
    std::vector<vk::WriteDescriptorSet> set_writes;
    /// What the draws bound last in the command buffer, held while the
    /// scheduler's binding epoch is `epoch`: the pipeline, its layout, the
    /// push data, the descriptor writes (flattened, as `writes` holds the
    /// current draw's) and the vertex input state with the vertex buffers
    /// (`inputs`, when `inputs_held`). `kept` says, from the draw's binds
    /// to its draw, whether what was held before it is still bound.
    struct DrawBindings {
        u64 epoch = ~u64{0};
        bool kept = false;
        vk::Pipeline pipeline{};
        vk::PipelineLayout layout{};
        Shader::PushData push{};
        std::vector<u8> writes;
        bool inputs_held = false;
        VertexState inputs;
    };
    DrawBindings draw_bindings;
    std::vector<u8> draw_writes;
    boost::container::static_vector<BufferAccess, kMaxBufferInfos> buffer_accesses;
    boost::container::static_vector<vk::DescriptorBufferInfo, kMaxBufferInfos> buffer_infos;
    boost::container::static_vector<vk::DescriptorImageInfo, kMaxImageInfos> image_infos;
    VertexState vertex;
    IndexState index_buffer;
    const char* bind_overflow = nullptr;
    // The draw pipe's state: the register file the draw-record thread sees,
    // the ring slots of the packet being recorded, what outlives the packets
    // queued into it.
    std::unique_ptr<AmdGpu::Regs> shadow_regs;
    bool shadow_primed = false;
    std::array<StageRingSlot, 6> stage_rings{};
    u32 stage_count = 0;
    std::deque<std::pair<u64, std::shared_ptr<const void>>> retire_queue;
    std::unique_ptr<ConstantRing> constant_ring;
    std::unique_ptr<DrawPipe> draw_pipe;
    /// The verification of a packet that carries the register file: the
    /// stages' resource tables walked again and the shadow registers
    /// compared with the command processor's (each difference one line).
    void VerifyPacket(const AmdGpu::Regs& shadow, const AmdGpu::Regs& full);
    struct BindScratch;
    struct BindScratchDelete {
        void operator()(BindScratch* scratch) const;
    };
    std::unique_ptr<BindScratch, BindScratchDelete> bind_scratch;
    // The texture fork: the hand-off of the draw being bound, the tasks the
    // helper owns between fork and join, and the counts.
    BindHelper bind_helper;
    const GraphicsPipeline* bind_pipeline = nullptr;
    u32 bind_index_offset = 0;
    bool bind_is_indexed = false;
    bool draw_being_bound = false;
    bool vertex_inputs_resolved = false;
    // Object motion of the draw being recorded: whether its pipeline writes
    // motion outputs, and the hash of its vertex descriptors (0: none).
    bool motion_draw = false;
    u64 motion_token = 0;
    std::array<TextureTask, 6> texture_tasks{};
    u32 texture_task_count = 0;
    std::atomic<u32> texture_tasks_done{0};
    // Submissions retired, and the count when a refused indirect draw was
    // last reported: one error line per submission.
    std::atomic<u64> submissions_retired{0};
    std::atomic<u64> indirect_refusal_reported{~u64{0}};
    bool helper_barriers = false;
    ForkCounts fork_counts;
    // The image-descriptor cache: 2048 sets of two ways and a per-call pool.
    std::unique_ptr<std::array<std::array<ImageDescEntry, 2>, 2048>> image_desc_cache;
    std::unique_ptr<std::array<ImageDescEntry, 64>> image_desc_overflow;
    std::unique_ptr<std::array<TextureSet, 32768>> texture_sets;
    u32 image_desc_overflow_used = 0;
    u64 image_desc_stamp = 0;
    u64 bind_generation = 1;  ///< entries start at 0: never the current call
    /// Counts one bind and prints the fork statistics when due.
    void CountBind(u32 done, u32 tasks, bool eligible);
    float scene_lod_bias = 0.0f;
    bool dma_sync = false;

    /// The compute stage of a compute pipeline, else null.
    const Shader::Info* ShortcutStage(const Pipeline* pipeline) const;
    /// The descriptor write at the index (the list grown to hold it), cleared;
    /// the index advances.
    vk::WriteDescriptorSet& NextWrite(u32& write_index);
    /// Whether `size` more entries fit the list; else notes the capacity.
    template <typename List>
    bool Room(const List& list, size_t size, const char* what) {
        if (list.size() + size <= list.capacity()) {
            return true;
        }
        // The helper notes its own, merged after the join.
        const char*& note = BindHelper::on_helper ? helper_overflow : bind_overflow;
        if (note == nullptr) {
            note = what;
        }
        return false;
    }
    const char* helper_overflow = nullptr;
    /// What the helper's task reads as the forking thread does: its staged
    /// registers and user-data snapshots.
    const AmdGpu::Regs* fork_regs = nullptr;
    std::array<Shader::Info::UserDataSnapshot, Shader::Info::kMaxSnapshots> fork_snapshots{};
    size_t fork_num_snapshots = 0;

public:
    Shader::PushData& GetPushData() { return push_data; }
    /// The ranges queued draws will write, for tests.
    const std::vector<PendingWrite>& PendingWrites() const { return pending_writes.Entries(); }
};

} // namespace Vulkan
