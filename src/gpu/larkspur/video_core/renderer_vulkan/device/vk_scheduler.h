#pragma once

// The command recorder and submitter of one Vulkan queue.
//
// Every GPU subsystem records its Vulkan commands through a scheduler. With
// the recorder thread ("qm:VkRecorder") the commands are captured as small
// objects in 128 KiB record chunks and replayed into the Vulkan command
// buffer on that thread; without it (or in direct recording) they run at once
// on the calling thread. Each submission signals the next tick of the
// scheduler's master timeline semaphore; whatever a batch used is stamped with
// the tick open while it was recorded and may be reused once the GPU tick has
// reached it. A tick in which nothing was recorded is not submitted: the host
// signals it once the tick before is reached, and the open command buffer,
// still empty, goes on into the next tick under that tick's stamp.
//
// Threads: one recording thread at a time (the owner's) calls the recording
// operations, without locks. Submissions of every scheduler are serialised by
// the instance's queue lock. Waits may come from any thread. Deferred operations run on
// the thread that submits or polls; priority operations on the scheduler's
// own thread "Larkspur:GpuSchedPriorityPendingOpsRunner".

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "platform/cpu.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_resource_pool.h"
#include "video_core/renderer_vulkan/device/vk_semaphore.h"

namespace Vulkan {

class Instance;
class Scheduler;

/// Semaphores and fence of one submission, filled by the caller. The
/// scheduler appends its own signal and at most one external wait, so a
/// caller passes at most 3 signals, and at most 3 waits while an external
/// wait is pending. Wait entry 1 waits at the colour-attachment-output stage,
/// every other entry at all commands.
struct SubmitInfo {
    static constexpr u32 MAX_SEMAPHORES = 4;

    std::array<vk::Semaphore, MAX_SEMAPHORES> wait_semas{};
    std::array<u64, MAX_SEMAPHORES> wait_ticks{};  ///< ignored for binary semaphores
    std::array<vk::Semaphore, MAX_SEMAPHORES> signal_semas{};
    std::array<u64, MAX_SEMAPHORES> signal_ticks{};
    vk::Fence fence{};
    u32 num_wait_semas = 0;
    u32 num_signal_semas = 0;

    void AddWait(vk::Semaphore semaphore, u64 tick = 0) {
        ASSERT(num_wait_semas < MAX_SEMAPHORES);
        wait_semas[num_wait_semas] = semaphore;
        wait_ticks[num_wait_semas++] = tick;
    }
    void AddSignal(vk::Semaphore semaphore, u64 tick = 0) {
        ASSERT(num_signal_semas < MAX_SEMAPHORES);
        signal_semas[num_signal_semas] = semaphore;
        signal_ticks[num_signal_semas++] = tick;
    }
};

/// The attachments of one dynamic-rendering pass.
struct RenderState {
    struct ColorAttachment {
        vk::ImageView image_view{};
        vk::ImageLayout image_layout = vk::ImageLayout::eUndefined;
        vk::ClearValue clear_value{};
        u32 clear = 0;  ///< nonzero: clear at the start of the pass; 0: load
    };

    std::array<ColorAttachment, 8> color_attachments{};
    vk::ImageView depth_image_view{};
    vk::ImageLayout depth_image_layout = vk::ImageLayout::eUndefined;
    float depth_clear_value = 0.0f;
    u32 stencil_clear_value = 0;
    bool has_depth = false;
    bool depth_clear = false;
    bool has_stencil = false;  ///< same view and layout as depth
    bool stencil_clear = false;
    u16 width = 0;
    u16 height = 0;
    u16 num_layers = 1;
    u16 num_color_attachments = 0;

    /// Equal in every field, the unused colour entries and clear values included.
    bool operator==(const RenderState& other) const;
    /// Whether a pass of this state clears an attachment it uses.
    bool Clears() const;
    /// Whether draws of this state go on in the open pass of `open`: the two
    /// are equal but for the clear flags and values. What `open` cleared, it
    /// cleared when it began; what this one clears is cleared inside the pass.
    bool ContinuesIn(const RenderState& open) const;
};

/// What the device offers of the dynamic state that is not core.
struct DynamicStateSupport {
    bool depth_bounds = false;      ///< the depthBounds feature
    bool color_write_mask = false;  ///< extendedDynamicState3ColorWriteMask with its extension
    /// Set only with dynamic attachment feedback loops.
    Compat::PFN_CmdSetAttachmentFeedbackLoopEnable set_feedback_loop = nullptr;

    static DynamicStateSupport Of(const Instance& instance);
};

/// Every piece of dynamic pipeline state with a dirty flag. Setters store a
/// value and raise its flag only when it differs; a new command buffer marks
/// everything dirty; Commit sends what is dirty.
class DynamicState {
public:
    /// The dirty flags, in their bit order.
    enum Flag : u32 {
        Viewports,
        Scissors,
        DepthTestEnabled,
        DepthWriteEnabled,
        DepthCompareOp,
        DepthBoundsTestEnabled,
        DepthBounds,
        DepthBiasEnabled,
        DepthBias,
        StencilTestEnabled,
        StencilFrontOps,
        StencilFrontReference,
        StencilFrontWriteMask,
        StencilFrontCompareMask,
        StencilBackOps,
        StencilBackReference,
        StencilBackWriteMask,
        StencilBackCompareMask,
        PrimitiveRestartEnable,
        RasterizerDiscardEnable,
        CullMode,
        FrontFace,
        BlendConstants,
        ColorWriteMasks,
        LineWidth,
        FeedbackLoopEnabled,
        FLAG_COUNT,
    };
    static constexpr u32 ALL_DIRTY = (1u << FLAG_COUNT) - 1;
    static constexpr size_t MAX_VIEWPORTS = 16;

    struct StencilOps {
        vk::StencilOp fail_op = vk::StencilOp::eKeep;
        vk::StencilOp pass_op = vk::StencilOp::eKeep;
        vk::StencilOp depth_fail_op = vk::StencilOp::eKeep;
        vk::CompareOp compare_op = vk::CompareOp::eNever;
        bool operator==(const StencilOps&) const = default;
    };
    struct StencilFace {
        StencilOps ops{};
        u32 reference = 0;
        u32 write_mask = 0;
        u32 compare_mask = 0;
    };

    bool IsDirty(Flag flag) const { return (dirty >> flag) & 1; }
    u32 DirtyFlags() const { return dirty; }
    void MarkDirty(Flag flag) { dirty |= 1u << flag; }
    void MarkAllDirty() { dirty = ALL_DIRTY; }

    void SetViewports(std::span<const vk::Viewport> list) {
        UpdateList(viewports, num_viewports, list, Viewports);
    }
    void SetScissors(std::span<const vk::Rect2D> list) {
        UpdateList(scissors, num_scissors, list, Scissors);
    }
    void SetDepthTestEnabled(bool enabled) { Update(depth_test_enabled, enabled, DepthTestEnabled); }
    void SetDepthWriteEnabled(bool enabled) { Update(depth_write_enabled, enabled, DepthWriteEnabled); }
    void SetDepthCompareOp(vk::CompareOp op) { Update(depth_compare_op, op, DepthCompareOp); }
    void SetDepthBoundsTestEnabled(bool enabled) {
        Update(depth_bounds_test_enabled, enabled, DepthBoundsTestEnabled);
    }
    void SetDepthBounds(float min, float max) {
        Update(depth_bounds, std::array<float, 2>{min, max}, DepthBounds);
    }
    void SetDepthBiasEnabled(bool enabled) { Update(depth_bias_enabled, enabled, DepthBiasEnabled); }
    void SetDepthBias(float constant, float clamp, float slope) {
        Update(depth_bias, std::array<float, 3>{constant, clamp, slope}, DepthBias);
    }
    void SetStencilTestEnabled(bool enabled) {
        Update(stencil_test_enabled, enabled, StencilTestEnabled);
    }
    void SetStencilOps(const StencilOps& front_ops, const StencilOps& back_ops) {
        Update(front.ops, front_ops, StencilFrontOps);
        Update(back.ops, back_ops, StencilBackOps);
    }
    void SetStencilReferences(u32 front_reference, u32 back_reference) {
        Update(front.reference, front_reference, StencilFrontReference);
        Update(back.reference, back_reference, StencilBackReference);
    }
    void SetStencilWriteMasks(u32 front_mask, u32 back_mask) {
        Update(front.write_mask, front_mask, StencilFrontWriteMask);
        Update(back.write_mask, back_mask, StencilBackWriteMask);
    }
    void SetStencilCompareMasks(u32 front_mask, u32 back_mask) {
        Update(front.compare_mask, front_mask, StencilFrontCompareMask);
        Update(back.compare_mask, back_mask, StencilBackCompareMask);
    }
    void SetPrimitiveRestartEnabled(bool enabled) {
        Update(primitive_restart_enable, enabled, PrimitiveRestartEnable);
    }
    void SetRasterizerDiscardEnabled(bool enabled) {
        Update(rasterizer_discard_enable, enabled, RasterizerDiscardEnable);
    }
    void SetCullMode(vk::CullModeFlags mode) { Update(cull_mode, mode, CullMode); }
    void SetFrontFace(vk::FrontFace face) { Update(front_face, face, FrontFace); }
    void SetBlendConstants(const std::array<float, 4>& constants) {
        Update(blend_constants, constants, BlendConstants);
    }
    void SetColorWriteMasks(const std::array<vk::ColorComponentFlags, 8>& masks) {
        Update(color_write_masks, masks, ColorWriteMasks);
    }
    void SetLineWidth(float width) { Update(line_width, width, LineWidth); }
    void SetAttachmentFeedbackLoopEnabled(vk::ImageAspectFlags aspects) {
        Update(feedback_loop_enabled, aspects, FeedbackLoopEnabled);
    }

    /// Sends every dirty state to the command buffer in a fixed order (nothing
    /// to a null one; the flags are consumed all the same). State the device
    /// cannot take is consumed and not sent, except the feedback loop, which
    /// stays dirty. The depth compare op, the depth bounds and the depth bias
    /// wait (dirty) while their test is off, and so do the stencil values
    /// while the stencil test is off.
    void Commit(const Instance& instance, vk::CommandBuffer cmdbuf);
    void Commit(const DynamicStateSupport& support, vk::CommandBuffer cmdbuf);
    /// The same rules, each dirty item recorded through the scheduler's
    /// recording rule (at once in direct recording, else as a chunk command
    /// holding a copy of the values). The flags say what the device takes:
    /// the depthBounds feature, the dynamic colour write mask and the dynamic
    /// attachment feedback loop.
    void CommitWith(bool depth_bounds, bool color_write_mask, bool feedback_loop,
                    const std::function<Scheduler&()>& get_scheduler);
    /// Hands each dirty item to `sink` as a command object of
    /// vk_dynamic_state.h (which defines this), consuming the flags by the
    /// rules above; a null entry means no dynamic feedback loop.
    template <typename Sink>
    void CommitTo(bool depth_bounds, bool color_write_mask,
                  Compat::PFN_CmdSetAttachmentFeedbackLoopEnable feedback_loop_entry, Sink&& sink);

private:
    template <typename T>
    void Update(T& stored, const T& value, Flag flag) {
        if (!(stored == value)) {
            stored = value;
            MarkDirty(flag);
        }
    }
    template <typename T>
    void UpdateList(std::array<T, MAX_VIEWPORTS>& stored, u32& count, std::span<const T> list,
                    Flag flag) {
        ASSERT(list.size() <= MAX_VIEWPORTS);
        if (list.size() == count && std::equal(list.begin(), list.end(), stored.begin())) {
            return;
        }
        std::copy(list.begin(), list.end(), stored.begin());
        count = static_cast<u32>(list.size());
        MarkDirty(flag);
    }
    /// Lowers the flag; true when it was raised.
    bool Take(Flag flag) {
        const bool was = IsDirty(flag);
        dirty &= ~(1u << flag);
        return was;
    }

    u32 dirty = 0;
    std::array<vk::Viewport, MAX_VIEWPORTS> viewports{};
    u32 num_viewports = 0;
    std::array<vk::Rect2D, MAX_VIEWPORTS> scissors{};
    u32 num_scissors = 0;
    bool depth_test_enabled = false;
    bool depth_write_enabled = false;
    vk::CompareOp depth_compare_op = vk::CompareOp::eNever;
    bool depth_bounds_test_enabled = false;
    std::array<float, 2> depth_bounds{};
    bool depth_bias_enabled = false;
    std::array<float, 3> depth_bias{};
    bool stencil_test_enabled = false;
    StencilFace front{};
    StencilFace back{};
    bool primitive_restart_enable = false;
    bool rasterizer_discard_enable = false;
    vk::CullModeFlags cull_mode{};
    vk::FrontFace front_face = vk::FrontFace::eCounterClockwise;
    std::array<float, 4> blend_constants{};
    std::array<vk::ColorComponentFlags, 8> color_write_masks{};
    float line_width = 1.0f;
    vk::ImageAspectFlags feedback_loop_enabled{};
};

/// One block of recorded commands and the data they read, packed from the
/// start. Commands are never freed one by one: after replay each command's
/// destructor runs and the header is reset.
class alignas(64) RecordChunk {
public:
    static constexpr u64 STORAGE_SIZE = 0x20000;

    class CommandBase {
    public:
        virtual ~CommandBase() = default;
        virtual void Execute(vk::CommandBuffer cmdbuf) = 0;
        CommandBase* next = nullptr;
    };

    template <typename F>
    class TypedCommand final : public CommandBase {
    public:
        template <typename G>
        explicit TypedCommand(G&& command) : fn(std::forward<G>(command)) {}
        void Execute(vk::CommandBuffer cmdbuf) override { fn(cmdbuf); }

    private:
        F fn;
    };

    /// Room for `size` bytes aligned to `align` at the end of what is used,
    /// or null when it does not fit.
    void* Reserve(u64 size, u64 align) {
        const u64 start = (command_offset + align - 1) & ~(align - 1);
        if (start > STORAGE_SIZE || size > STORAGE_SIZE - start) {
            return nullptr;
        }
        command_offset = start + size;
        return storage.data() + start;
    }
    void Link(CommandBase* command) {
        (last != nullptr ? last->next : first) = command;
        last = command;
    }
    /// Runs and destroys every command in order, then empties the chunk.
    void ExecuteAll(vk::CommandBuffer cmdbuf);

    bool Empty() const { return first == nullptr; }
    u64 Used() const { return command_offset; }
    const u8* End() const { return storage.data() + command_offset; }

    std::array<u8, STORAGE_SIZE> storage{};
    u64 command_offset = 0;
    CommandBase* first = nullptr;
    CommandBase* last = nullptr;
};

class Scheduler {
public:
    /// A chunk holding this much is handed over by a kick without force.
    static constexpr u64 KICK_THRESHOLD = 0x8000;
    /// Slack that ReserveRecordData adds for the commands reading the data.
    static constexpr u64 RESERVE_SLACK = 1024;

    /// Builds the scheduler on `queue` (null: the instance's graphics queue).
    /// The recorder thread runs when `use_recorder` is asked for and
    /// QM_VK_RECORD_THREAD does not begin with '0'. Takes the first command
    /// buffer and starts the priority thread and the watch of the master
    /// timeline (QM_GPU_DEVICE_SECONDS: a submission the device does not
    /// finish for that long ends the process as device loss).
    explicit Scheduler(const Instance& instance, bool use_recorder = false,
                       vk::Queue queue = {});
    /// Replays what was recorded and stops the recorder, stops the priority
    /// thread (its queued operations are dropped unrun), and lets the GPU
    /// finish the submitted batches before the pool and the semaphore go.
    /// Deferred operations still queued are dropped unrun.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Recording (the recording thread only).

    /// The command buffer for direct use. With the recorder running and
    /// deferred recording on, first drains the recorder and switches to
    /// direct recording until the next kick.
    vk::CommandBuffer CommandBuffer();

    /// Records a command taking the command buffer: at once without the
    /// recorder or in direct recording, else into the current chunk (a fresh
    /// one when it does not fit). A command larger than a chunk is fatal.
    /// Recording hands nothing over by itself: the owner kicks. Outside a
    /// TrackedBindings scope the command counts as one that may change the
    /// bound pipelines, descriptors and push constants (BindingEpoch).
    template <typename F>
    void Record(F&& command) {
        if (!tracked_bindings) {
            ++binding_epoch;
        }
        Record(BindsNothing{}, std::forward<F>(command));
    }

    /// Counts up whenever the command buffer's bound pipelines, descriptor
    /// sets or push constants may have changed behind the back of the one
    /// who tracks them: a new command buffer, a direct use of it, or a
    /// command recorded outside a TrackedBindings scope. While it stays the
    /// same, what the tracker bound last is still bound.
    u64 BindingEpoch() const { return binding_epoch; }

    /// A scope whose recorded commands change no binding but those that its
    /// owner tracks (the rasterizer's draws): they leave BindingEpoch as it
    /// is. A new command buffer counts all the same.
    class TrackedBindings {
    public:
        explicit TrackedBindings(Scheduler& scheduler_)
            : scheduler{scheduler_}, outer{scheduler_.tracked_bindings} {
            scheduler.tracked_bindings = true;
        }
        ~TrackedBindings() { scheduler.tracked_bindings = outer; }
        TrackedBindings(const TrackedBindings&) = delete;
        TrackedBindings& operator=(const TrackedBindings&) = delete;

    private:
        Scheduler& scheduler;
        bool outer;
    };

    /// Records a host-side copy (no arguments) in stream order: it runs on the
    /// recorder thread between the commands around it, or at once when
    /// recording is direct. WaitHostCopies waits for it. Answers its number:
    /// it has run once HostCopiesReplayed reaches it.
    template <typename F>
    u64 RecordHostCopy(F&& copy) {
        const u64 sequence = host_copies_recorded.fetch_add(1, std::memory_order_acq_rel) + 1;
        recorded = true;
        if (use_recorder && !direct_recording && !DeferredRecordingOff()) {
            Record(BindsNothing{},
                   [this, sequence, copy = std::forward<F>(copy)](vk::CommandBuffer) mutable {
                       copy();
                       host_copies_replayed.store(sequence, std::memory_order_release);
                   });
            return sequence;
        }
        if (use_recorder && !direct_recording) {
            SwitchToDirect();
        }
        copy();
        host_copies_replayed.store(sequence, std::memory_order_release);
        return sequence;
    }
    /// The number of the last host copy that ran (they run in order).
    u64 HostCopiesReplayed() const { return host_copies_replayed.load(std::memory_order_acquire); }

    /// Makes sure `size` bytes of data plus the commands reading them fit in
    /// the current chunk, so that they land in one chunk. Only in deferred
    /// recording; more than a chunk less the slack is fatal.
    void ReserveRecordData(u64 size);

    /// 8-aligned room in the current chunk for data that recorded commands
    /// read at replay; null when it does not fit or there is no chunk (a
    /// scheduler without the recorder). Reserve first. In direct recording
    /// (where reserving does nothing) a full chunk is replaced.
    void* AllocateRecordData(u64 size);

    /// Hands recorded chunks to the recorder and ends direct recording.
    /// Without force, only once a chunk filled up or the current one holds
    /// 32 KiB. Nothing without the recorder.
    void KickRecording(bool force);

    /// Kicks and blocks until the recorder has replayed everything. Nothing
    /// without the recorder.
    void SyncRecording();

    // Rendering scope and dynamic state (the recording thread only).

    /// Opens a dynamic-rendering pass for the state, or keeps the open one
    /// (KeepsPass) and records there the clears the state asks for.
    void BeginRendering(const RenderState& state);
    /// Whether BeginRendering(state) keeps the open pass: one is open and the
    /// state goes on in it (RenderState::ContinuesIn).
    bool KeepsPass(const RenderState& state) const {
        return is_rendering && (render_state == state || state.ContinuesIn(render_state));
    }
    /// Closes the open pass, if any.
    void EndRendering();
    bool IsRendering() const { return is_rendering; }
    /// The state of the open pass (the last one begun while none is open).
    const RenderState& GetRenderState() const { return render_state; }
    DynamicState& GetDynamicState() { return dynamic_state; }
    const Instance& GetInstance() const { return instance; }

    // Submission and waits.

    /// Submits what was recorded: ends the pass, drains the recorder and the
    /// host copies, signals the next tick, takes a fresh command buffer and
    /// runs the deferred operations that are due. Any failure is fatal.
    void Flush();
    /// The same with the caller's semaphores and fence; the scheduler appends
    /// its own signal (and a pending external wait) to `info`.
    void Flush(SubmitInfo& info);
    /// Submits and waits until the GPU has finished that batch.
    void Finish();
    /// Waits until the GPU has reached the tick, submitting first when the
    /// tick is still open. A tick above the open one blocks forever.
    ///
    /// A submission of a tick in which nothing was recorded (no command, no
    /// host copy, no direct use of the command buffer, and no semaphore,
    /// fence or external wait to pass on) is completed on the host instead,
    /// once the GPU has reached the tick before it: the timeline is
    /// signalled from the host and the open command buffer is kept for the
    /// next tick. Finish and Wait wait for the tick before first; Flush does
    /// so only where the GPU is known to have reached it, else it submits.
    void Wait(u64 tick);
    /// Waits for the last submitted batch (nothing before the first submission).
    void WaitSubmitted();
    /// The next submission also waits for the semaphore at the value; one per
    /// submission (a second is fatal).
    void WaitExternal(vk::Semaphore semaphore, u64 value);
    /// Finishes on the current queue and moves to `queue` when it differs.
    void SetExecutionQueue(vk::Queue queue);
    /// Called at the start of every submission with its info.
    void SetSubmitHook(Common::UniqueFunction<void, SubmitInfo&>&& hook) {
        on_submit = std::move(hook);
    }

    // Deferred work.

    /// Runs `fn` from a later submission or poll once the GPU has passed the
    /// tick open now; operations run in the order they were deferred. From a
    /// submission they run under the submission lock and must not submit.
    void DeferOperation(Common::UniqueFunction<void>&& fn);
    /// Runs `fn` on the priority thread once the GPU has passed the tick open
    /// now (after a submission that some thread makes).
    void DeferPriorityOperation(Common::UniqueFunction<void>&& fn);
    /// Runs every deferred operation whose tick the GPU has passed.
    void PopPendingOperations();

    /// Runs `fn` on the copy pool once the commands recorded so far have been
    /// replayed and the host copies queued by then have finished, without
    /// blocking. Without deferred recording: waits for the host copies and
    /// runs it before returning.
    void SignalAfterHostCopies(std::function<void()> fn);
    /// Waits until every recorded host copy has run and the copy pool is idle.
    /// Inside a SignalAfterHostCopies callback (or another of the copy pool)
    /// it waits for the pool's tasks only.
    void WaitHostCopies();
    /// Waits until every SignalAfterHostCopies callback has run (at once while
    /// bit 49 of the optimisation mask is set, and inside such a callback).
    void WaitDeferredSignals();
    /// Whether a SignalAfterHostCopies callback has not run yet.
    bool DeferredSignalsPending() const {
        return deferred_signals_done->load(std::memory_order_acquire) <
               deferred_signals_queued.load(std::memory_order_acquire);
    }

    /// The timeline of this scheduler, to read and refresh the GPU tick.
    Semaphore* GetMasterSemaphore() { return &master_semaphore; }
    vk::Queue GetQueue() const { return queue; }
    bool UsesRecorder() const { return use_recorder; }

    /// Serialises the queue submissions of every scheduler (and every other
    /// use of the device's queues): the instance's queue lock.
    static std::recursive_mutex& SubmitMutex();
    /// Switches to direct recording through CommandBuffer ("recorder syncs").
    static inline std::atomic<u64> direct_recordings{0};

private:
    struct PendingOp {
        Common::UniqueFunction<void> callback;
        u64 gpu_tick = 0;
    };

    static bool DeferredRecordingOff() {
        return Common::DisabledOptimizations::IsSet(Common::DisabledOptimizations::DeferredRecording);
    }
    void SwitchToDirect() {
        SyncRecording();
        direct_recording = true;
    }
    /// A command that binds nothing: Record without the binding count.
    struct BindsNothing {};
    template <typename F>
    void Record(BindsNothing, F&& command) {
        recorded = true;
        if (!use_recorder || direct_recording) {
            command(current_cmdbuf);
            return;
        }
        if (DeferredRecordingOff()) {
            SwitchToDirect();
            command(current_cmdbuf);
            return;
        }
        using Command = RecordChunk::TypedCommand<std::decay_t<F>>;
        static_assert(alignof(Command) <= alignof(RecordChunk));
        void* const at = PlaceCommand(sizeof(Command), alignof(Command));
        ASSERT(at != nullptr);
        current_chunk->Link(new (at) Command(std::forward<F>(command)));
        PrefetchAhead();
    }
    /// Room for a command in the current chunk, retiring it when full; null
    /// when the command is larger than a chunk.
    void* PlaceCommand(u64 size, u64 align);
    void PrefetchAhead() const {
        if (!Common::DisabledOptimizations::IsSet(Common::DisabledOptimizations::RecordPrefetch)) {
            // Two cache lines ahead of the next command.
            const uptr next = reinterpret_cast<uptr>(current_chunk->End());
            Platform::PrefetchForWrite(reinterpret_cast<const void*>(next + 0x180));
            Platform::PrefetchForWrite(reinterpret_cast<const void*>(next + 0x1C0));
        }
    }
    void RetireChunk();
    std::unique_ptr<RecordChunk> AcquireChunk();
    void AllocateWorkerCommandBuffers();
    void SubmitExecution(SubmitInfo& info);
    /// Whether nothing was recorded into the open tick's command buffer.
    bool NothingRecorded() const { return !recorded; }
    /// With nothing recorded in the open tick, waits for the tick before it,
    /// so that the submission that follows completes the tick on the host.
    void WaitBeforeHostCompletion();
    void RecorderThread(std::stop_token stop);
    void PriorityPendingOpsThread(std::stop_token stop);
    static void TraceDirectRecording(const void* caller);

    const Instance& instance;
    vk::Queue queue;
    Semaphore master_semaphore;
    /// Destroyed before the semaphore, after the destructor's last wait.
    SubmissionWatch submission_watch;
    CommandPool command_pool;
    DynamicState dynamic_state;
    Common::UniqueFunction<void, SubmitInfo&> on_submit;
    vk::CommandBuffer current_cmdbuf;
    vk::Semaphore external_wait_semaphore;
    u64 external_wait_value = 0;
    std::deque<PendingOp> pending_ops;
    std::recursive_mutex pending_ops_mutex;
    u32 pending_ops_polls = 0;
    std::atomic<u32> pending_ops_count{0};
    std::deque<PendingOp> priority_pending_ops;
    std::mutex priority_pending_ops_mutex;
    std::condition_variable_any priority_pending_ops_cv;
    std::jthread priority_pending_ops_runner;
    RenderState render_state;
    bool is_rendering = false;
    /// Something was recorded (or may have been) since the command buffer began.
    bool recorded = false;
    u64 binding_epoch = 0;
    bool tracked_bindings = false;
    std::unique_ptr<RecordChunk> current_chunk;
    std::vector<std::unique_ptr<RecordChunk>> retired_chunks;
    std::mutex chunk_mutex;
    std::condition_variable_any chunk_cv;
    std::condition_variable idle_cv;
    std::deque<std::unique_ptr<RecordChunk>> chunk_queue;
    std::vector<std::unique_ptr<RecordChunk>> chunk_reserve;
    bool recorder_busy = false;
    std::atomic<u64> queued_chunks{0};
    bool recorder_waiting = false;
    bool direct_recording = false;
    std::atomic<u64> host_copies_recorded{0};
    std::atomic<u64> host_copies_replayed{0};
    std::atomic<u64> deferred_signals_queued{0};
    std::shared_ptr<std::atomic<u64>> deferred_signals_done;
    bool use_recorder = false;
    std::jthread recorder_thread;
};

} // namespace Vulkan
