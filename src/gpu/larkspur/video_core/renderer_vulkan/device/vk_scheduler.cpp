/*
 * Turns recorded Vulkan commands into numbered submissions (ticks) on one queue, and runs host
 * work once the GPU has passed the tick it belongs to. In deferred mode commands are stored in
 * chunks that a recorder thread replays into the open command buffer; asking for the raw buffer
 * drains that thread and switches to direct recording until the next kick. A submission takes its
 * tick, ends the pass, drains the recorder, waits for host copies, submits, and then opens a fresh
 * buffer. Deferred operations carry the tick that was open when they were queued; they run from
 * polls or, for priority ones, on a second thread. The chunk queue and its flags are shared under
 * `chunk_mutex`, and the command buffer is replaced only after the recorder has been drained.
 */
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "common/qm_stats.h"
#include "common/settings.h"
#include "common/thread.h"
#include "core/copy/copy_pool.h"
#include "platform/environment.h"
#include "runtime/fault/fault.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/rasterizer/vk_dynamic_state.h"

namespace Vulkan {

namespace {

using Common::DisabledOptimizations::IsSet;
namespace Bits = Common::DisabledOptimizations;

/// Adds the nanoseconds of its scope to a frame-statistics counter.
class ScopedTime {
public:
    explicit ScopedTime(std::atomic<u64>& counter_)
        : counter{counter_}, start{std::chrono::steady_clock::now()} {}
    ~ScopedTime() {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        counter.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
            std::memory_order_relaxed);
    }
    // A copy would add the same scope to the counter a second time from its own destructor.
    ScopedTime(const ScopedTime&) = delete;
    ScopedTime& operator=(const ScopedTime&) = delete;

private:
    std::atomic<u64>& counter;
    std::chrono::steady_clock::time_point start;
};

/// The tally of the callers that switch to direct recording (QM_RECORDER_TRACE).
struct DirectRecordingTrace {
    static constexpr u64 REPORT_EVERY = 2000;
    static constexpr size_t REPORT_LINES = 8;

    bool enabled = false;
    std::mutex mutex;
    // Keyed by return address; cleared after each report, unlike `calls`, which keeps running.
    std::unordered_map<uptr, u64> callers;
    u64 calls = 0;
};

// The environment is read once, on the first call; changing the variable later has no effect.
DirectRecordingTrace& Trace() {
    static DirectRecordingTrace trace{Platform::Environment::Bit("QM_RECORDER_TRACE", false)};
    return trace;
}

/// The device's vkCmdSetAttachmentFeedbackLoopEnableEXT, fetched once per device.
Compat::PFN_CmdSetAttachmentFeedbackLoopEnable FeedbackLoopEntry(vk::Device device) {
    static std::mutex mutex;
    static VkDevice cached_device = VK_NULL_HANDLE;
    static Compat::PFN_CmdSetAttachmentFeedbackLoopEnable cached = nullptr;
    std::scoped_lock lock{mutex};
    // The cache holds one device. A call with another handle looks the entry up again and replaces
    // it, and a null result is kept as well, so an absent entry is not looked up on every call.
    if (cached_device != static_cast<VkDevice>(device)) {
        cached = reinterpret_cast<Compat::PFN_CmdSetAttachmentFeedbackLoopEnable>(
            VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr(
                device, Compat::CMD_SET_ATTACHMENT_FEEDBACK_LOOP_ENABLE));
        cached_device = device;
    }
    return cached;
}

/// A pass begin with its whole description held by value.
struct RenderingBegin {
    vk::RenderingInfo info{};
    std::array<vk::RenderingAttachmentInfo, 8> color{};
    vk::RenderingAttachmentInfo depth{};
    vk::RenderingAttachmentInfo stencil{};
    bool has_depth = false;
    bool has_stencil = false;

    explicit RenderingBegin(const RenderState& state) : has_depth{state.has_depth},
                                                         has_stencil{state.has_stencil} {
        // Anything not cleared is loaded, so a pass that is ended and begun again continues with
        // the contents the earlier one stored.
        const auto load = [](bool clear) {
            return clear ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad;
        };
        info.renderArea = vk::Rect2D{{0, 0}, {state.width, state.height}};
        info.layerCount = state.num_layers;
        info.viewMask = 0;
        info.colorAttachmentCount = state.num_color_attachments;
        for (u32 i = 0; i < state.num_color_attachments; ++i) {
            const RenderState::ColorAttachment& attachment = state.color_attachments[i];
            color[i] = vk::RenderingAttachmentInfo{attachment.image_view,
                                                   attachment.image_layout,
                                                   vk::ResolveModeFlagBits::eNone,
                                                   {},
                                                   vk::ImageLayout::eUndefined,
                                                   load(attachment.clear != 0),
                                                   vk::AttachmentStoreOp::eStore,
                                                   attachment.clear_value};
        }
        if (state.has_depth) {
            depth = vk::RenderingAttachmentInfo{state.depth_image_view,
                                                state.depth_image_layout,
                                                vk::ResolveModeFlagBits::eNone,
                                                {},
                                                vk::ImageLayout::eUndefined,
                                                load(state.depth_clear),
                                                vk::AttachmentStoreOp::eStore,
                                                vk::ClearDepthStencilValue{state.depth_clear_value, 0}};
        }
        // Stencil uses the depth image's view and layout, with its own load operation: depth can
        // be loaded while stencil is cleared, and the other way round.
        if (state.has_stencil) {
            stencil = vk::RenderingAttachmentInfo{
                state.depth_image_view,
                state.depth_image_layout,
                vk::ResolveModeFlagBits::eNone,
                {},
                vk::ImageLayout::eUndefined,
                load(state.stencil_clear),
                vk::AttachmentStoreOp::eStore,
                vk::ClearDepthStencilValue{0.0f, state.stencil_clear_value}};
        }
    }

    void Begin(vk::CommandBuffer cmdbuf) {
        // The pointers are set here and not in the constructor because the object is moved into
        // the recorded command: addresses taken earlier would point into the copy it was moved
        // from.
        info.pColorAttachments = color.data();
        info.pDepthAttachment = has_depth ? &depth : nullptr;
        info.pStencilAttachment = has_stencil ? &stencil : nullptr;
        cmdbuf.beginRendering(info);
    }
};

/// The clears of a state recorded inside the open pass of the same
/// attachments, over its whole render area and layers: what a pass begun
/// with the state would clear.
struct RenderingClear {
    // Eight colour attachments and one entry that serves depth and stencil together.
    std::array<vk::ClearAttachment, 9> attachments{};
    u32 count = 0;
    vk::ClearRect rect{};

    explicit RenderingClear(const RenderState& state) {
        rect = vk::ClearRect{vk::Rect2D{{0, 0}, {state.width, state.height}}, 0, state.num_layers};
        for (u32 i = 0; i < state.num_color_attachments && i < state.color_attachments.size();
             ++i) {
            const RenderState::ColorAttachment& attachment = state.color_attachments[i];
            // Attachments without a view are skipped and the entries stay packed, while `i` keeps
            // the attachment's own number. If only attachments 0 and 2 clear and 0 has no view,
            // the result is one entry that names attachment 2.
            if (attachment.clear != 0 && attachment.image_view) {
                attachments[count++] = vk::ClearAttachment{vk::ImageAspectFlagBits::eColor, i,
                                                           attachment.clear_value};
            }
        }
        vk::ImageAspectFlags aspects{};
        if (state.has_depth && state.depth_clear) {
            aspects |= vk::ImageAspectFlagBits::eDepth;
        }
        if (state.has_stencil && state.stencil_clear) {
            aspects |= vk::ImageAspectFlagBits::eStencil;
        }
        // Depth and stencil share an entry, with `aspects` choosing which of the two values takes
        // effect. With neither to clear no entry is added, so `count` may end at 0.
        if (aspects) {
            attachments[count++] = vk::ClearAttachment{
                aspects, 0,
                vk::ClearDepthStencilValue{state.depth_clear_value, state.stencil_clear_value}};
        }
    }

    void Record(vk::CommandBuffer cmdbuf) const {
        cmdbuf.clearAttachments(count, attachments.data(), 1, &rect);
    }
};

} // namespace

// Compares every colour slot, also those past `num_color_attachments`, so leftovers in unused
// slots make two states differ. Clear values are compared by their bytes: a NaN equals the same
// NaN, and 0.0 differs from -0.0.
bool RenderState::operator==(const RenderState& other) const {
    for (size_t i = 0; i < color_attachments.size(); ++i) {
        const ColorAttachment& a = color_attachments[i];
        const ColorAttachment& b = other.color_attachments[i];
        if (a.image_view != b.image_view || a.image_layout != b.image_layout ||
            a.clear != b.clear ||
            std::memcmp(&a.clear_value, &b.clear_value, sizeof(vk::ClearValue)) != 0) {
            return false;
        }
    }
    return depth_image_view == other.depth_image_view &&
           depth_image_layout == other.depth_image_layout &&
           std::memcmp(&depth_clear_value, &other.depth_clear_value, sizeof(float)) == 0 &&
           stencil_clear_value == other.stencil_clear_value && has_depth == other.has_depth &&
           depth_clear == other.depth_clear && has_stencil == other.has_stencil &&
           stencil_clear == other.stencil_clear && width == other.width &&
           height == other.height && num_layers == other.num_layers &&
           num_color_attachments == other.num_color_attachments;
}

// Looks at the used colour slots only, and does not ask whether they have a view. It can therefore
// be true for a state whose RenderingClear comes out with no entries.
bool RenderState::Clears() const {
    for (u32 i = 0; i < num_color_attachments && i < color_attachments.size(); ++i) {
        if (color_attachments[i].clear != 0) {
            return true;
        }
    }
    return (has_depth && depth_clear) || (has_stencil && stencil_clear);
}

// Equality without the clear flags and clear values: true when a pass opened with `open` has the
// same attachments, layouts, size and layers. Clears this state asks for must then be recorded
// inside the pass, as BeginRendering does.
bool RenderState::ContinuesIn(const RenderState& open) const {
    for (size_t i = 0; i < color_attachments.size(); ++i) {
        const ColorAttachment& a = color_attachments[i];
        const ColorAttachment& b = open.color_attachments[i];
        if (a.image_view != b.image_view || a.image_layout != b.image_layout) {
            return false;
        }
    }
    return depth_image_view == open.depth_image_view &&
           depth_image_layout == open.depth_image_layout && has_depth == open.has_depth &&
           has_stencil == open.has_stencil && width == open.width && height == open.height &&
           num_layers == open.num_layers && num_color_attachments == open.num_color_attachments;
}

DynamicStateSupport DynamicStateSupport::Of(const Instance& instance) {
    DynamicStateSupport support;
    support.depth_bounds = instance.Reported().features.depthBounds == VK_TRUE;
    support.color_write_mask =
        instance.Flags().extended_dynamic_state3 &&
        instance.Reported().dynamic_state3.extendedDynamicState3ColorWriteMask == VK_TRUE;
    // Without the extension the entry is not looked up and `set_feedback_loop` keeps its initial
    // value.
    if (instance.Flags().attachment_feedback_loop) {
        support.set_feedback_loop = FeedbackLoopEntry(instance.GetDevice());
    }
    return support;
}

void DynamicState::Commit(const Instance& instance, vk::CommandBuffer cmdbuf) {
    Commit(DynamicStateSupport::Of(instance), cmdbuf);
}

void DynamicState::Commit(const DynamicStateSupport& support, vk::CommandBuffer cmdbuf) {
    // Nothing goes to a null command buffer; the flags are consumed all the same.
    CommitTo(support.depth_bounds, support.color_write_mask, support.set_feedback_loop,
             [cmdbuf](const auto& command) {
                 if (cmdbuf) {
                     command(cmdbuf);
                 }
             });
}

void RecordChunk::ExecuteAll(vk::CommandBuffer cmdbuf) {
    for (CommandBase* command = first; command != nullptr;) {
        // `next` is read before the command runs and is destroyed, since the link is part of the
        // command itself. Commands live in the chunk's storage, so they are destroyed by hand and
        // no memory is freed.
        CommandBase* const next = command->next;
        command->Execute(cmdbuf);
        command->~CommandBase();
        command = next;
    }
    // From here the storage may be handed out again: data that commands of this chunk pointed to
    // is no longer valid.
    command_offset = 0;
    first = nullptr;
    last = nullptr;
}

Scheduler::Scheduler(const Instance& instance_, bool want_recorder, vk::Queue queue_)
    : instance{instance_}, queue{queue_ ? queue_ : instance_.GetGraphicsQueue()},
      master_semaphore{instance_},
      submission_watch{instance_, master_semaphore,
                       std::chrono::seconds{EmulatorSettingsImpl::GpuDeviceSeconds()}},
      command_pool{instance_, &master_semaphore},
      deferred_signals_done{std::make_shared<std::atomic<u64>>(0)} {
    if (want_recorder && Platform::Environment::Bit("QM_VK_RECORD_THREAD", true)) {
        // The chunk exists before `use_recorder` is set, because the recording methods use
        // `current_chunk` without a check once that flag is on.
        current_chunk = AcquireChunk();
        // The thread starts before there is a command buffer. It reads `current_cmdbuf` only after
        // it has taken a chunk, and no chunk is queued until construction is over.
        recorder_thread = std::jthread([this](std::stop_token stop) { RecorderThread(stop); });
        use_recorder = true;
    }
    AllocateWorkerCommandBuffers();
    priority_pending_ops_runner =
        std::jthread([this](std::stop_token stop) { PriorityPendingOpsThread(stop); });
}

Scheduler::~Scheduler() {
    if (use_recorder) {
        // Replays what is still queued while the command buffer is valid; after this the recorder
        // has nothing left and can be stopped and joined.
        SyncRecording();
        recorder_thread.request_stop();
        recorder_thread.join();
    }
    priority_pending_ops_runner.request_stop();
    priority_pending_ops_runner.join();
    // The pool's buffers and the semaphore may still be in use by the last batch.
    master_semaphore.Wait(master_semaphore.CurrentTick() - 1);
    // What the runner had not reached yet and the GPU has passed still runs:
    // such operations release what their work used (a dump's buffer, say).
    master_semaphore.Refresh();
    std::scoped_lock lock{priority_pending_ops_mutex};
    // Stops at the first operation whose tick has not been reached; those queued for the open tick
    // are dropped without being called.
    while (!priority_pending_ops.empty() &&
           master_semaphore.IsFree(priority_pending_ops.front().gpu_tick)) {
        PendingOp op = std::move(priority_pending_ops.front());
        priority_pending_ops.pop_front();
        op.callback();
    }
}

// Gives the raw command buffer and switches to direct recording. It is kept out of line so that
// the return address taken below is the caller's. The handle may be recorded to until the next
// KickRecording, after which the recorder thread may be writing to the same buffer.
[[gnu::noinline]] vk::CommandBuffer Scheduler::CommandBuffer() {
    recorded = true;
    // A caller with the raw buffer may bind anything, so what was known of the bindings no longer
    // holds; the new epoch says so. Callers that set `tracked_bindings` leave it as it is.
    if (!tracked_bindings) {
        ++binding_epoch;
    }
    if (use_recorder && !direct_recording) {
        // Commands still in chunks must reach the buffer before the caller's, both to keep their
        // order and because two threads may not record to one command buffer at once.
        SyncRecording();
        // Set after the sync, which goes through KickRecording and would clear the flag again.
        direct_recording = true;
        direct_recordings.fetch_add(1, std::memory_order_relaxed);
        TraceDirectRecording(PLATFORM_RETURN_ADDRESS());
    }
    return current_cmdbuf;
}

// Finds room for a command, moving on to a fresh chunk when the current one is full. A command
// larger than a whole chunk gets null without retiring anything, as a fresh chunk would not hold
// it either.
void* Scheduler::PlaceCommand(u64 size, u64 align) {
    if (void* const at = current_chunk->Reserve(size, align)) {
        return at;
    }
    if (size > RecordChunk::STORAGE_SIZE) {
        return nullptr;
    }
    RetireChunk();
    return current_chunk->Reserve(size, align);
}

// Makes sure the current chunk can take `size` bytes with RESERVE_SLACK to spare, retiring it
// otherwise. Called before AllocateRecordData, which in deferred mode does not change chunks by
// itself but returns null when the data does not fit.
void Scheduler::ReserveRecordData(u64 size) {
    if (!use_recorder || direct_recording || DeferredRecordingOff()) {
        return;
    }
    ASSERT(size <= RecordChunk::STORAGE_SIZE - RESERVE_SLACK);
    if (RecordChunk::STORAGE_SIZE - current_chunk->Used() < size + RESERVE_SLACK) {
        RetireChunk();
    }
}

// Hands out 8-byte aligned room in the current chunk for data that commands read. The data lasts
// until that chunk has been replayed and reset. Null means no chunk exists or the data did not
// fit.
void* Scheduler::AllocateRecordData(u64 size) {
    if (!current_chunk) {
        return nullptr;
    }
    void* at = current_chunk->Reserve(size, 8);
    if (at == nullptr && size <= RecordChunk::STORAGE_SIZE &&
        (direct_recording || DeferredRecordingOff())) {
        // Recording directly nothing reserves room, and the chunk holds only
        // data that direct commands read at once: a fresh chunk takes over.
        if (!direct_recording) {
            SwitchToDirect();
        }
        if (current_chunk->Empty()) {
            // The retired chunk goes to the recorder with the next kick and comes back to the
            // reserve from there, its offset reset by ExecuteAll.
            RetireChunk();
            at = current_chunk->Reserve(size, 8);
        }
    }
    if (at != nullptr) {
        PrefetchAhead();
    }
    return at;
}

// Puts the full chunk aside in recording order; the recorder does not see it until KickRecording
// queues it. `retired_chunks` belongs to the recording side and needs no lock.
void Scheduler::RetireChunk() {
    retired_chunks.push_back(std::move(current_chunk));
    current_chunk = AcquireChunk();
}

std::unique_ptr<RecordChunk> Scheduler::AcquireChunk() {
    std::scoped_lock lock{chunk_mutex};
    // Chunks come back here after their replay, so new ones are made only while all existing ones
    // are in use.
    if (chunk_reserve.empty()) {
        return std::make_unique<RecordChunk>();
    }
    std::unique_ptr<RecordChunk> chunk = std::move(chunk_reserve.back());
    chunk_reserve.pop_back();
    return chunk;
}

// Hands the recorded chunks to the recorder thread. Unless forced, a single chunk filled to less
// than KICK_THRESHOLD is held back so that small batches gather. Even a call that queues nothing
// ends direct recording.
void Scheduler::KickRecording(bool force) {
    if (!use_recorder) {
        return;
    }
    direct_recording = false;
    if (!force && retired_chunks.empty() && current_chunk->Used() < KICK_THRESHOLD) {
        return;
    }
    if (retired_chunks.empty() && current_chunk->Empty()) {
        return;
    }
    std::unique_ptr<RecordChunk> replacement;
    if (!current_chunk->Empty()) {
        // Fetched before the lock below is taken, because AcquireChunk locks `chunk_mutex` itself.
        replacement = AcquireChunk();
    }
    bool waiting = false;
    {
        std::scoped_lock lock{chunk_mutex};
        // Retired chunks are older than the current one and must go first, or commands would be
        // replayed out of order.
        for (auto& chunk : retired_chunks) {
            chunk_queue.push_back(std::move(chunk));
        }
        if (replacement) {
            chunk_queue.push_back(std::move(current_chunk));
            current_chunk = std::move(replacement);
        }
        // A copy of the queue's length that the recorder can spin on without taking the lock.
        queued_chunks.store(chunk_queue.size(), std::memory_order_release);
        // The recorder sets this flag under the same lock before it checks the queue. So either it
        // sees the new chunks or the flag is seen here; a recorder that is spinning or busy needs
        // no notification.
        waiting = recorder_waiting;
    }
    // The entries were moved from and are null by now.
    retired_chunks.clear();
    if (waiting) {
        chunk_cv.notify_one();
    }
}

void Scheduler::SyncRecording() {
    if (!use_recorder) {
        return;
    }
    const ScopedTime time{QmStats::sync_recording_ns};
    KickRecording(true);
    std::unique_lock lock{chunk_mutex};
    // An empty queue is not enough: the last chunk may have been taken and still be replaying,
    // which `recorder_busy` covers.
    idle_cv.wait(lock, [this] { return chunk_queue.empty() && !recorder_busy; });
}

void Scheduler::RecorderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("qm:VkRecorder");
    runtime_fault_attach_thread();  // host copies touch watched guest pages
    // With 12 or more threads available the recorder spins for up to 200 microseconds before it
    // sleeps, with fewer for 20, so that it does not hold a core others need.
    static const auto spin_time =
        std::chrono::microseconds{QmThreads::Available() >= 12 ? 200 : 20};
    for (;;) {
        // A steady stream of chunks is taken without a wake-up.
        const auto spin_start = std::chrono::steady_clock::now();
        for (u32 pauses = 1; queued_chunks.load(std::memory_order_acquire) == 0; ++pauses) {
            Platform::CpuPause();
            // The clock and the stop token are looked at on every 256th pause only, which keeps
            // the loop itself cheap.
            if (pauses % 256 == 0 &&
                (stop.stop_requested() ||
                 std::chrono::steady_clock::now() - spin_start >= spin_time)) {
                break;
            }
        }
        std::unique_ptr<RecordChunk> chunk;
        {
            std::unique_lock lock{chunk_mutex};
            recorder_waiting = true;
            chunk_cv.wait(lock, stop, [this] { return !chunk_queue.empty(); });
            recorder_waiting = false;
            // An empty queue after the wait means a stop was requested. Chunks still queued at
            // that point are replayed first.
            if (chunk_queue.empty()) {
                return;
            }
            chunk = std::move(chunk_queue.front());
            chunk_queue.pop_front();
            queued_chunks.store(chunk_queue.size(), std::memory_order_release);
            // Set in the same locked section that takes the chunk, so SyncRecording cannot find
            // the queue empty and the recorder idle while a chunk is in hand.
            recorder_busy = true;
        }
        // Runs without the lock so that recording and kicking go on meanwhile. `current_cmdbuf`
        // must not change during this: SubmitExecution syncs before it replaces the buffer.
        chunk->ExecuteAll(current_cmdbuf);
        std::scoped_lock lock{chunk_mutex};
        chunk_reserve.push_back(std::move(chunk));
        recorder_busy = false;
        if (chunk_queue.empty()) {
            idle_cv.notify_all();
        }
    }
}

void Scheduler::TraceDirectRecording(const void* caller) {
    DirectRecordingTrace& trace = Trace();
    if (!trace.enabled) {
        return;
    }
    std::scoped_lock lock{trace.mutex};
    ++trace.callers[reinterpret_cast<uptr>(caller)];
    // Every 2000th call prints the callers with the highest counts, at most 8 lines. As the tally
    // is cleared afterwards, the report at call 4000 covers calls 2001 to 4000.
    if (++trace.calls % DirectRecordingTrace::REPORT_EVERY != 0) {
        return;
    }
    std::vector<std::pair<uptr, u64>> sorted(trace.callers.begin(), trace.callers.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    const size_t lines = std::min(sorted.size(), DirectRecordingTrace::REPORT_LINES);
    for (size_t i = 0; i < lines; ++i) {
        std::printf("Recorder sync caller: %llu x %s+0x%lx\n",
                    static_cast<unsigned long long>(sorted[i].second), "?",
                    static_cast<unsigned long>(sorted[i].first & 0xffffffffu));
    }
    std::fflush(stdout);
    trace.callers.clear();
}

// Opens the next command buffer. The recorder must be idle, since it reads `current_cmdbuf`. A new
// command buffer inherits no state, so all dynamic state is marked for setting again and the epoch
// moves on to void earlier bindings.
void Scheduler::AllocateWorkerCommandBuffers() {
    current_cmdbuf = command_pool.Commit();
    Check(current_cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}));
    recorded = false;
    dynamic_state.MarkAllDirty();
    ++binding_epoch;
}

void Scheduler::BeginRendering(const RenderState& state) {
    if (KeepsPass(state)) {
        // What the state clears, the draws before it in the pass must not
        // keep: cleared here, in the pass.
        if (state.Clears()) {
            if (const RenderingClear clear{state}; clear.count != 0) {
                // The clear is captured by value: the recorder may run this long after `state` is
                // gone.
                Record(BindsNothing{},
                       [clear](vk::CommandBuffer cmdbuf) { clear.Record(cmdbuf); });
            }
        }
        render_state = state;
        return;
    }
    EndRendering();
    is_rendering = true;
    render_state = state;
    // Bound pipelines, descriptors and push constants outlive a pass.
    Record(BindsNothing{}, [begin = RenderingBegin{state}](vk::CommandBuffer cmdbuf) mutable {
        begin.Begin(cmdbuf);
    });
}

// Does nothing outside a pass, so callers need not check first.
void Scheduler::EndRendering() {
    if (!is_rendering) {
        return;
    }
    is_rendering = false;
    Record(BindsNothing{}, [](vk::CommandBuffer cmdbuf) { cmdbuf.endRendering(); });
}

void Scheduler::Flush() {
    SubmitInfo info{};
    SubmitExecution(info);
}

void Scheduler::Flush(SubmitInfo& info) {
    SubmitExecution(info);
}

void Scheduler::WaitBeforeHostCompletion() {
    // SubmitExecution can complete an empty tick on the host only when the one before it has been
    // reached. Without this wait it would often find that tick pending and send an empty batch to
    // the device. With work recorded a real submission follows, and no wait is needed.
    if (NothingRecorded()) {
        // The open tick completes on the host once the one before has
        // (waited for here, outside the submission lock).
        const ScopedTime time{QmStats::tick_wait_ns};
        master_semaphore.Wait(master_semaphore.CurrentTick() - 1);
    }
}

void Scheduler::Finish() {
    // Read before the submission, which moves the counter on: with tick 7 open, the batch signals
    // 7 and CurrentTick() is 8 afterwards.
    const u64 tick = master_semaphore.CurrentTick();
    WaitBeforeHostCompletion();
    SubmitInfo info{};
    SubmitExecution(info);
    const ScopedTime time{QmStats::tick_wait_ns};
    master_semaphore.Wait(tick);
}

void Scheduler::Wait(u64 tick) {
    if (tick >= master_semaphore.CurrentTick()) {
        // The tick is still open: submit it first, or the wait never ends.
        WaitBeforeHostCompletion();
        SubmitInfo info{};
        SubmitExecution(info);
    }
    const ScopedTime time{QmStats::tick_wait_ns};
    master_semaphore.Wait(tick);
}

void Scheduler::WaitSubmitted() {
    const u64 current = master_semaphore.CurrentTick();
    // While the first tick is still open nothing has been submitted that could be waited for.
    if (current < 2) {
        return;
    }
    const ScopedTime time{QmStats::tick_wait_ns};
    // Waits for the last submitted tick and leaves the open one alone: with tick 5 open, it waits
    // for 4.
    master_semaphore.Wait(current - 1);
}

void Scheduler::WaitExternal(vk::Semaphore semaphore, u64 value) {
    // There is room for one semaphore, which the next submission takes and clears. A second call
    // before that submission trips the assertion.
    ASSERT(!external_wait_semaphore);
    external_wait_semaphore = semaphore;
    external_wait_value = value;
}

// The lock belongs to Instance and not to this scheduler, so schedulers share it. It is recursive:
// callbacks that run inside SubmitExecution, which holds it, may submit again.
std::recursive_mutex& Scheduler::SubmitMutex() {
    return Instance::QueueLock();
}

void Scheduler::SetExecutionQueue(vk::Queue new_queue) {
    if (new_queue == queue) {
        return;
    }
    // Work on different queues has no order between them by itself, so everything on the old queue
    // is finished before the first batch goes to the new one.
    Finish();
    queue = new_queue;
}

void Scheduler::SubmitExecution(SubmitInfo& info) {
    std::scoped_lock lock{SubmitMutex()};
    // Closes the open tick: operations deferred from here on, by `on_submit` too, belong to the
    // next one.
    const u64 signal_value = master_semaphore.NextTick();
    if (on_submit) {
        on_submit(info);
    }
    // A command buffer may not be ended inside a pass. The end of the pass is itself recorded, so
    // it has to come before the sync that drains the recorder.
    EndRendering();
    GpuProfiler::MarkSubmission(*this);
    SyncRecording();
    WaitHostCopies();

    // A semaphore to wait for or signal, or a fence, needs a real submission, since the host
    // completes nothing but the scheduler's own tick.
    if (NothingRecorded() && info.num_wait_semas == 0 && info.num_signal_semas == 0 &&
        !info.fence && !external_wait_semaphore) {
        // Nothing to run: with every earlier tick reached (no signal of the
        // device pending), the host completes this one, and the command
        // buffer, still empty and open, goes on into the next tick.
        if (!master_semaphore.IsFree(signal_value - 1)) {
            master_semaphore.Refresh();
        }
        if (master_semaphore.IsFree(signal_value - 1)) {
            master_semaphore.NoteSubmitted(signal_value);
            master_semaphore.SignalFromHost(signal_value);
            command_pool.KeepOpen();
            PopPendingOperations();
            return;
        }
    }
    Check(current_cmdbuf.end());

    // The signal count must stay strictly below the limit because the scheduler's own signal is
    // added next.
    ASSERT(info.num_wait_semas <= SubmitInfo::MAX_SEMAPHORES &&
           info.num_signal_semas < SubmitInfo::MAX_SEMAPHORES);
    info.AddSignal(master_semaphore.Handle(), signal_value);
    const vk::PipelineStageFlags all = vk::PipelineStageFlagBits::eAllCommands;
    // Indexed like the wait semaphores: the second one holds back colour output only, the others
    // hold back all commands.
    std::array<vk::PipelineStageFlags, SubmitInfo::MAX_SEMAPHORES> stages{
        all, vk::PipelineStageFlagBits::eColorAttachmentOutput, all, all};
    if (external_wait_semaphore) {
        ASSERT(info.num_wait_semas < SubmitInfo::MAX_SEMAPHORES);
        // The external wait takes the next free slot, which may be the second. With one wait
        // already present it lands on index 1, where the default would let the earlier stages
        // start before the semaphore is reached.
        stages[info.num_wait_semas] = all;
        info.AddWait(external_wait_semaphore, external_wait_value);
        external_wait_semaphore = nullptr;
    }

    // The counts are copied here, so every AddWait and AddSignal has to come before this.
    const vk::TimelineSemaphoreSubmitInfo timeline{info.num_wait_semas, info.wait_ticks.data(),
                                                   info.num_signal_semas,
                                                   info.signal_ticks.data()};
    const vk::SubmitInfo submit{info.num_wait_semas,   info.wait_semas.data(),
                                stages.data(),         1,
                                &current_cmdbuf,       info.num_signal_semas,
                                info.signal_semas.data(), &timeline};
    // Watched from here on: a submission call stuck in the driver counts too.
    master_semaphore.NoteSubmitted(signal_value);
    const vk::Result result = queue.submit(1, &submit, info.fence);
    if (result == vk::Result::eErrorDeviceLost) {
        instance.ReportDeviceLost("submit");
        ASSERT_MSG(false, "Device lost during submit");
    }
    // The tick is spent: a batch that did not go out would leave its waiters
    // hanging and its work lost.
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to submit to the queue: {}",
               ResultName(result));

    master_semaphore.Refresh();
    // Comes before the pending operations run, so that a callback which records finds an open
    // command buffer.
    AllocateWorkerCommandBuffers();
    PopPendingOperations();
}

// Queues `fn` until the GPU has passed the tick open now, which covers the work recorded so far.
// Nothing runs it by itself: it waits for a later PopPendingOperations, from a submission or a
// poll.
void Scheduler::DeferOperation(Common::UniqueFunction<void>&& fn) {
    std::scoped_lock lock{pending_ops_mutex};
    pending_ops.push_back(PendingOp{std::move(fn), master_semaphore.CurrentTick()});
    pending_ops_count.fetch_add(1, std::memory_order_release);
}

void Scheduler::PopPendingOperations() {
    // The counter lets frequent polls with nothing pending return without the lock.
    if (pending_ops_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::scoped_lock lock{pending_ops_mutex};
    if (pending_ops.empty()) {
        return;
    }
    if (!master_semaphore.IsFree(pending_ops.front().gpu_tick)) {
        ++pending_ops_polls;
        // Reading the semaphore anew is kept for every 32nd poll that finds the front operation
        // unfinished: polls 1 to 31 return at once and the 32nd refreshes. Operations may thus run
        // some polls after the GPU is done.
        if (pending_ops_polls % 32 != 0 && !IsSet(Bits::RefreshTickEveryPoll)) {
            return;
        }
        master_semaphore.Refresh();
    }
    while (!pending_ops.empty() && master_semaphore.IsFree(pending_ops.front().gpu_tick)) {
        // Taken out first, so that an operation may defer or poll again.
        PendingOp op = std::move(pending_ops.front());
        pending_ops.pop_front();
        pending_ops_count.fetch_sub(1, std::memory_order_release);
        op.callback();
    }
}

// Unlike DeferOperation, this needs no poll: a thread of its own waits for the tick and calls
// `fn`. The callback therefore runs on that thread, at the same time as recording.
void Scheduler::DeferPriorityOperation(Common::UniqueFunction<void>&& fn) {
    {
        std::scoped_lock lock{priority_pending_ops_mutex};
        priority_pending_ops.push_back(PendingOp{std::move(fn), master_semaphore.CurrentTick()});
    }
    priority_pending_ops_cv.notify_one();
}

void Scheduler::PriorityPendingOpsThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Larkspur:GpuSchedPriorityPendingOpsRunner");
    runtime_fault_attach_thread();
    for (;;) {
        PendingOp op;
        {
            std::unique_lock lock{priority_pending_ops_mutex};
            priority_pending_ops_cv.wait(lock, stop,
                                         [this] { return !priority_pending_ops.empty(); });
            if (stop.stop_requested()) {
                return;
            }
            // Operations are taken one at a time in queue order, so a callback that takes long
            // holds up those behind it.
            op = std::move(priority_pending_ops.front());
            priority_pending_ops.pop_front();
        }
        // The tick may never be submitted: the wait looks at the stop token.
        if (!master_semaphore.Wait(op.gpu_tick, stop) || stop.stop_requested()) {
            // Back at the front: the destructor runs it once the GPU passed it.
            std::scoped_lock lock{priority_pending_ops_mutex};
            priority_pending_ops.push_front(std::move(op));
            return;
        }
        op.callback();
    }
}

// Calls `fn` once the host copies recorded before it are done. When recording directly it waits
// and calls at once; otherwise the call travels through the recorder as a command, which keeps its
// place behind earlier copies, and then runs as a callback of the copy pool.
void Scheduler::SignalAfterHostCopies(std::function<void()> fn) {
    if (!use_recorder || direct_recording || DeferredRecordingOff()) {
        WaitHostCopies();
        fn();
        return;
    }
    QmCopy::FlushBatch();
    deferred_signals_queued.fetch_add(1, std::memory_order_acq_rel);
    struct alignas(16) Signal {
        std::function<void()> fn;
        // Shared ownership keeps the counter alive for a callback that runs after the scheduler is
        // gone.
        std::shared_ptr<std::atomic<u64>> done;
    };
    Record([signal = Signal{std::move(fn), deferred_signals_done}](vk::CommandBuffer) mutable {
        QmCopy::AfterCopies([fn = std::move(signal.fn), done = std::move(signal.done)] {
            fn();
            done->fetch_add(1, std::memory_order_acq_rel);
        });
    });
    // Forced, so that the signal does not sit in a chunk below the kick threshold while someone
    // waits for it.
    KickRecording(true);
}

// Waits in two steps: first until the recorder has replayed every recorded host copy, then until
// the copy pool has finished. Waiting for the pool alone would miss copies still in chunks. With 5
// recorded and 3 replayed, it kicks the recorder and yields until the count is 5.
void Scheduler::WaitHostCopies() {
    // A signal behind the host copies runs after those recorded before it;
    // those recorded after it may wait for the pool it runs on, or be the
    // recorder's to replay on the thread that runs it.
    if (!QmCopy::InCallback() &&
        host_copies_replayed.load(std::memory_order_acquire) <
            host_copies_recorded.load(std::memory_order_acquire)) {
        QmStats::host_copy_waits.fetch_add(1, std::memory_order_relaxed);
        const ScopedTime time{QmStats::host_copies_wait_ns};
        KickRecording(true);
        while (host_copies_replayed.load(std::memory_order_acquire) <
               host_copies_recorded.load(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    const ScopedTime time{QmStats::copy_threads_wait_ns};
    QmCopy::WaitAsync();
}

void Scheduler::WaitDeferredSignals() {
    // Signals run in the order they were queued: inside one (or any other
    // callback of the copy pool) those before it have run, and the rest,
    // itself included, run only after it returns.
    if (QmCopy::InCallback()) {
        return;
    }
    // The target is fixed on entry, so signals queued meanwhile do not prolong the wait. With 7
    // queued and 5 done, it returns once 7 are done.
    const u64 target = deferred_signals_queued.load(std::memory_order_acquire);
    if (deferred_signals_done->load(std::memory_order_acquire) >= target) {
        return;
    }
    if (IsSet(Bits::HostSignalWaits)) {
        return;
    }
    const ScopedTime time{QmStats::host_copies_wait_ns};
    KickRecording(true);
    // One wait for the pool may not do: a signal still in a chunk has not reached the pool yet, so
    // the count is checked again after each wait.
    while (deferred_signals_done->load(std::memory_order_acquire) < target) {
        QmCopy::WaitAsync();
        std::this_thread::yield();
    }
}

} // namespace Vulkan
