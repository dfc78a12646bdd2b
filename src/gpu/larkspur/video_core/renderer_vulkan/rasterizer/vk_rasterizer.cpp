/*
 * Takes draws, dispatches and submissions from the command processor and turns them into recorded
 * GPU work. Each call looks up its pipeline on the calling thread, then follows one of two routes:
 * PostDraw queues it for the draw-record thread, or DrainDrawPipe empties that queue and a record
 * function runs in place. Draining first keeps the guest's order whenever the routes alternate,
 * and the submission calls drain for the same reason before they flush. The constructor builds the
 * caches so that each exists before what refers to it, and the destructor first cuts off the
 * sources of work, then takes the parts down.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/qm_stats.h"
#include "common/settings.h"
#include "core/memory/memory_manager.h"
#include "platform/environment.h"
#include "platform/thread.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_filters.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_object_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_proxies.h"
#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

// log2 of the buffer cache's 4 KiB pages, the page size of the shaders'
// device-address table.
constexpr u32 kDevicePageBits = 12;

// Both limits must be met: at least 48 draw calls and at least 1 ms since the last flush.
constexpr u32 kEarlySubmitDraws = 48;
constexpr s64 kEarlySubmitNs = 1'000'000;

// The steady clock never steps back, so a difference of two readings is not negative when the
// system time is changed.
s64 SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A set bit disables the optimization of that number; bit 37 is set in a mask of 1 << 37. The mask
// is loaded on every call rather than kept.
bool OptimizationOff(u32 bit) {
    return (Common::DisabledOptimizations::Load() >> bit) & 1;
}

// QM_EARLY_SUBMIT on a device: enabled once per process, with its line.
bool EarlySubmitEnabled(const Instance& instance) {
    // Evaluated at the first call, so the first instance decides for the process. Only the first
    // character is compared for on and off: "1" enables, "0" or an empty value disables silently,
    // "force" enables regardless of vendor, and something like "yes" is reported and counts as
    // off.
    static const bool enabled = [&instance] {
        const char* value = std::getenv("QM_EARLY_SUBMIT");
        if (value == nullptr) {
            return false;
        }
        const bool forced = std::strcmp(value, "force") == 0;
        if (value[0] != '1' && !forced) {
            if (value[0] != '\0' && value[0] != '0') {
                Platform::Environment::SayUnusable("QM_EARLY_SUBMIT", value, "1, force or 0", "0");
            }
            return false;
        }
        if (instance.GetProperties().vendorID == 0x1002 && !forced) {
            std::printf("Early submit: off on AMD (slower there; QM_EARLY_SUBMIT=force turns it on)\n");
            return false;
        }
        std::printf("Early submit: on\n");
        return true;
    }();
    return enabled;
}

bool BufferStatsEnabled() {
    static const bool enabled = Platform::Environment::Bit("QM_BUFFER_STATS", false);
    return enabled;
}

// 0 means this thread has not asked for its id yet; CurrentThreadId fills it in.
thread_local u32 t_thread_id = 0;

} // namespace

bool Rasterizer::SceneDebugTriggered() {
    // QM_SCENE_DEBUG names a file; each frame that finds it removes it and
    // prints its scene-target traffic.
    static const std::string trigger = [] {
        const char* value = std::getenv("QM_SCENE_DEBUG");
        return std::string{value != nullptr ? value : ""};
    }();
    // The removal is also the test: it succeeds once for each time the file is created, so one
    // creation gives one true result.
    return !trigger.empty() && std::remove(trigger.c_str()) == 0;
}

Rasterizer::Rasterizer(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                       AmdGpu::Liverpool* liverpool_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      pages{std::make_unique<VideoCore::PageManager>(this)},
      buffer_cache{std::make_unique<VideoCore::BufferCache>(instance_, scheduler_, runtime_,
                                                            liverpool_, nullptr, *pages)},
      texture_cache{std::make_unique<VideoCore::TextureCache>(instance_, scheduler_, runtime_,
                                                              liverpool_, *buffer_cache, *pages)},
      liverpool{liverpool_}, memory{&Core::MemoryManager::Instance()} {
    // The caches need each other. The texture cache takes the buffer cache by reference when
    // built, so the buffer cache can learn of the texture cache only afterwards; the destructor
    // undoes this link first.
    buffer_cache->SetTextureCache(&texture_cache->BufferCacheCalls());
    // The on-disk cache lives in the folder of the game serial; the cache
    // reads its records back and rebuilds the cached pipelines here, before
    // the game's first frame.
    const Common::ElfInfo& game = Common::ElfInfo::Instance();
    pipeline_cache = std::make_unique<PipelineCache>(
        instance, scheduler, liverpool, kDevicePageBits,
        game.IsInitialized() ? std::string_view{game.GameSerial()} : std::string_view{});
    if (BindHelperWanted()) {
        bind_helper.Start();
    }
    preparation = std::make_unique<DrawPreparation>(*pipeline_cache);
    // Whatever the runtime records first waits for a texture task in flight.
    runtime.barrier_hook = &Rasterizer::JoinBindHelper;
    // The hook is a plain function, so this pointer is how it finds its rasterizer. The destructor
    // also uses it to tell whether the hook is still its own.
    runtime.barrier_hook_data = this;
    host_markers = EmulatorSettingsImpl::IsVkHostMarkersEnabled();
    guest_markers = EmulatorSettingsImpl::IsVkGuestMarkersEnabled();
    // The scene targets register with the runtime; the upscaler comes after them.
    scene_targets = std::make_unique<SceneProxies>(instance, scheduler, runtime, *texture_cache);
    object_motion = std::make_unique<ObjectMotion>(instance, scheduler);
    camera_motion = std::make_unique<CameraMotion>(instance, scheduler, *texture_cache, runtime);
    camera_motion->SetObjectMotion(object_motion.get());
    // Holds references to the camera motion and the scene targets, hence built after both and
    // destroyed before them.
    upscaler = std::make_unique<TemporalUpscaler>(instance, scheduler, *texture_cache, runtime,
                                                  *camera_motion, *scene_targets);
    set_writes.reserve(64);

    // The submit hook first, so that the replayed mappings and the first
    // draw already submit through it.
    scheduler.SetSubmitHook([this](SubmitInfo& info) {
        runtime.FlushBarriers();
        buffer_cache->SubmitPendingArenaBinds(info);
    });
    if (liverpool != nullptr && !EmulatorSettingsImpl::IsNullGPU()) {
        // Remembers whether this is the driver's global command processor. The destructor compares
        // against the global again, because that one may be gone by then.
        driver_liverpool = liverpool == ::liverpool.get();
        liverpool->SetRasterizer(this);
        attached = true;
    }
    // Existing guest mappings are replayed through this, so both caches and the submit hook have
    // to be in place.
    memory->SetRasterizer(this);
    GpuProfiler::Init(instance, scheduler);
    if (DrawPipeWanted()) {
        // The register copy and the constant ring exist before the pipe whose packets are run by
        // RunDrawPacket on this object.
        shadow_regs = std::make_unique<AmdGpu::Regs>();
        constant_ring = std::make_unique<ConstantRing>(instance, scheduler);
        draw_pipe = std::make_unique<DrawPipe>(&Rasterizer::RunDrawPacket, this);
    }
    LOG_INFO("Render", "GPU caches: page watching on, {} MiB stream buffer ({}); draws {}",
             VideoCore::BufferCache::kStreamBufferSize >> 20,
             buffer_cache->GetStreamBuffer().MappedData().empty() ? "device only" : "host-mapped",
             !attached   ? "not attached"
             : draw_pipe ? "recorded on the draw-record thread"
                         : "recorded on the command processor's thread");
}

// The order matters throughout: first nothing may call in any more, then queued work is finished,
// then users go before what they refer to.
Rasterizer::~Rasterizer() {
    // The command processor of the graphics driver may already be gone at
    // exit (its thread stopped with it); one the caller owns outlives us.
    if (attached && (!driver_liverpool || ::liverpool.get() == liverpool)) {
        // Skipped when the constructor never attached, or when the driver's command processor no
        // longer exists and the pointer would dangle.
        liverpool->SetRasterizer(nullptr);
    }
    memory->SetRasterizer(nullptr);
    // Nothing queues any more: the draw-record thread finishes what is
    // queued (while the pipe still exists for what it calls), then stops.
    if (draw_pipe) {
        draw_pipe->Drain(kDrainRasterizer, __LINE__, "~Rasterizer");
    }
    draw_pipe.reset();
    retire_queue.clear();
    constant_ring.reset();
    // The scheduler is only referenced and is not destroyed here; a submission during the rest of
    // the teardown would otherwise run the hook on caches already gone.
    scheduler.SetSubmitHook({});
    upscaler.reset();
    // Waits for the GPU itself.
    object_motion.reset();
    // Waits for the GPU, then unregisters from the runtime.
    scene_targets.reset();
    camera_motion.reset();
    // The multi-copy pipeline of the shader HLE was made on this device.
    ShaderHle::ReleaseDevice(instance.GetDevice());
    // Another rasterizer may have installed its own hook on this runtime since, and that one must
    // stay.
    if (runtime.barrier_hook_data == this) {
        runtime.barrier_hook = nullptr;
        runtime.barrier_hook_data = nullptr;
    }
    bind_helper.Stop();
    // Holds a reference to the pipeline cache, so it goes first.
    preparation.reset();
    pipeline_cache.reset();
    // Cuts the link back before the texture cache is destroyed. The texture cache refers to the
    // buffer cache and both refer to the page manager, which fixes the order of the resets below.
    buffer_cache->SetTextureCache(nullptr);
    texture_cache.reset();
    buffer_cache.reset();
    pages.reset();
}

const AmdGpu::Regs& Rasterizer::Regs() const {
    // stage_regs, when set, replaces the live registers for everything that asks through here.
    // Without a command processor the caller gets a default set, so the reference is valid in each
    // case.
    if (stage_regs != nullptr) {
        return *stage_regs;
    }
    static const AmdGpu::Regs kNoRegisters{};
    return liverpool != nullptr ? liverpool->registers : kNoRegisters;
}

// True for a draw that the filters do not let through as an ordinary draw.
bool Rasterizer::IsFilterPass(const AmdGpu::Regs& regs) {
    return !DrawFilters::PassesFilters(regs);
}

bool Rasterizer::UseDrawPipe() const {
    // Host markers or bit 37 send everything down the in-place route, even though the pipe exists.
    return HasDrawPipe() && !host_markers && !OptimizationOff(37);
}

// Draws and dispatches.

void Rasterizer::Draw(bool is_indexed, u32 index_offset, const PreparedDraw* prepared) {
    // Comes before the pipeline lookup and before anything of this draw is recorded, so an early
    // flush falls between two draws.
    MaybeSubmitEarly();
    QmStats::draws.fetch_add(1, std::memory_order_relaxed);
    const bool filter = IsFilterPass(Regs());
    bool pipelined = false;
    if (UseDrawPipe()) {
        if (filter && !OptimizationOff(42)) {
            // A filter pass is queued without a pipeline, which keeps it in order with the draws
            // around it without a drain. With bit 42 set it takes the block below instead.
            PostDraw(nullptr, nullptr, false, 0, nullptr, nullptr);
            return;
        }
        pipelined = true;
    }
    // An ordinary draw with the pipe on skips this block and is queued further down. With no pipe,
    // or for a filter pass that was not queued, the queue is emptied first because FilterDraw
    // works on this thread. False from FilterDraw means the draw needs nothing more.
    if (!pipelined || filter) {
        DrainDrawPipe(kDrainDraw, __LINE__, "Draw");
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
        if (!FilterDraw()) {
            return;
        }
    }
    const GraphicsPipeline* pipeline = pipeline_cache->GetGraphicsPipeline({}, prepared);
    // Belongs to the lookup just made, so it is read before another lookup can happen. The record
    // step gets this result, not the `prepared` that was passed in.
    const PreparedDraw* accepted = pipeline_cache->LastPrepared();
    if (prepared != nullptr) {
        // Counts as a success only if the registers still hash to the digest taken at preparation;
        // a draw prepared ahead of a register change does not.
        preparation->Count(pipeline != nullptr && prepared->State() == PreparedDraw::kPrepared &&
                           liverpool != nullptr && prepared->reg_digest == liverpool->reg_hash);
    }
    // Without a pipeline the draw is dropped; nothing has been queued or recorded for it.
    if (pipeline == nullptr) {
        return;
    }
    // A filter pass never comes here: FilterDraw consumed it above.
    if (pipelined) {
        PostDraw(pipeline, accepted, is_indexed, index_offset, nullptr, nullptr);
        return;
    }
    DrainDrawPipe(kDrainDraw, __LINE__, "Draw");
    DrawRecord(pipeline, accepted, is_indexed, index_offset);
}

void Rasterizer::DrawIndirect(bool is_indexed, VAddr address, u32 offset, u32 stride,
                              u32 max_count, VAddr count_address, u16 base_vertex_location,
                              u16 start_instance_location) {
    MaybeSubmitEarly();
    // Unlike in Draw, a filter pass is never queued from here; it always drains and runs
    // FilterDraw on this thread. Bit 46 does the same for all indirect work.
    const bool pipelined = UseDrawPipe() && !IsFilterPass(Regs()) && !OptimizationOff(46);
    if (!pipelined) {
        DrainDrawPipe(kDrainRasterizer, __LINE__, "DrawIndirect");
        scheduler.PopPendingOperations();
        if (!FilterDraw()) {
            return;
        }
    }
    const GraphicsPipeline* pipeline = pipeline_cache->GetGraphicsPipeline(
        DrawIndirectParams{base_vertex_location, start_instance_location}, nullptr);
    if (pipeline == nullptr) {
        return;
    }
    // The offset is added here, so the record side sees one final address.
    const IndirectDraw indirect{address + offset, count_address, stride, max_count};
    // Refused here rather than where it is recorded: the draw-record thread
    // runs behind the submission count, which would split one submission's
    // refusals over two counts.
    if (RefuseIndirectDraw(indirect, is_indexed)) {
        // Only on the in-place route. On the other one no drain was made, and the draw-record
        // thread may still be busy with earlier packets.
        if (!pipelined) {
            ResetBindings(false);
        }
        return;
    }
    if (pipelined) {
        PostDraw(pipeline, nullptr, is_indexed, 0, nullptr, &indirect);
        return;
    }
    DrawIndirectRecord(pipeline, is_indexed, indirect);
}

void Rasterizer::DispatchDirect() {
    QmStats::dispatches.fetch_add(1, std::memory_order_relaxed);
    // Bit 40 takes direct dispatches off the pipe, bit 46 the indirect ones, so each can be
    // switched alone.
    if (!UseDrawPipe() || OptimizationOff(40)) {
        DrainDrawPipe(kDrainRasterizer, __LINE__, "DispatchDirect");
        if (const ComputePipeline* pipeline = pipeline_cache->GetComputePipeline()) {
            DispatchRecord(pipeline);
        }
        return;
    }
    if (const ComputePipeline* pipeline = pipeline_cache->GetComputePipeline()) {
        // Looked up now, on the calling thread, since the active queue may be another one by the
        // time the packet is recorded.
        const AmdGpu::ComputeProgram& program = CurrentComputeProgram();
        PostDraw(pipeline, nullptr, false, 0, &program, nullptr);
    }
}

void Rasterizer::DispatchIndirect(VAddr address, u32 offset, u32 size) {
    if (!UseDrawPipe() || OptimizationOff(46)) {
        DrainDrawPipe(kDrainRasterizer, __LINE__, "DispatchIndirect");
        if (const ComputePipeline* pipeline = pipeline_cache->GetComputePipeline()) {
            DispatchIndirectRecord(pipeline, address + offset, size);
        }
        return;
    }
    if (const ComputePipeline* pipeline = pipeline_cache->GetComputePipeline()) {
        const AmdGpu::ComputeProgram& program = CurrentComputeProgram();
        // Reuses the draw structure: no count address, the argument size in the stride slot, and a
        // maximum count of 1.
        const IndirectDraw indirect{address + offset, 0, size, 1};
        PostDraw(pipeline, nullptr, false, 0, &program, &indirect);
    }
}

// stage_cs, when set, wins over the live registers. Otherwise a command processor is required
// here, unlike in Regs, which has a fallback.
const AmdGpu::ComputeProgram& Rasterizer::CurrentComputeProgram() const {
    if (stage_cs != nullptr) {
        return *stage_cs;
    }
    const s32 active = liverpool->active_queue.load();
    // A negative index means no queue is active, and queue 0 is used then.
    return liverpool->queues[active < 0 ? 0 : static_cast<u32>(active)].compute_regs;
}

// Submissions and frames.

void Rasterizer::MaybeSubmitEarly() {
    if (!EarlySubmitEnabled(instance)) {
        return;
    }
    // Counts draw calls, not submits. The clock is read only from the 48th call on, and the count
    // is not reset when the time test fails: if 48 draws take 0.4 ms, each later draw tests again
    // until 1 ms has passed and then flushes.
    if (++early_submits < kEarlySubmitDraws) {
        return;
    }
    const s64 now = SteadyNs();
    if (now - last_flush_ns < kEarlySubmitNs) {
        return;
    }
    early_submits = 0;
    last_flush_ns = now;
    // Packets still queued belong to this submission, and the scheduler must not be flushed while
    // the other thread records into it.
    DrainDrawPipe(261, __LINE__, "Flush");
    SubmitInfo info{};
    scheduler.Flush(info);
}

u64 Rasterizer::FlushTick() {
    // A regular flush restarts both early-submit limits, so an early one does not follow right
    // behind it.
    early_submits = 0;
    last_flush_ns = SteadyNs();
    DrainDrawPipe(261, __LINE__, "Flush");
    // Read after the drain, so queued work is included, and before the flush, so it names the
    // submission being sent rather than the next one.
    const u64 tick = scheduler.GetMasterSemaphore()->CurrentTick();
    SubmitInfo info{};
    scheduler.Flush(info);
    return tick;
}

void Rasterizer::Flush() {
    const u64 tick = FlushTick();
    // End-of-pipe values reach the guest from the host, ahead of the GPU: a
    // guest that waits for each of its frames still runs ahead of the GPU
    // without limit, and every submission in flight holds its staging and
    // command memory. A GPU that does not move ends the wait in the device
    // watch's stop.
    const u64 oldest = std::exchange(submission_ticks[submissions++ % kSubmissionsInFlight], tick);
    if (oldest != 0) {
        scheduler.Wait(oldest);
    }
}

void Rasterizer::ReportDeviceLost(const char* where) {
    instance.ReportDeviceLost(where);
}

bool Rasterizer::DeviceBusy() const {
    // Compares against the last known GPU tick without refreshing it, so the answer can be true
    // for a moment after the GPU has finished.
    const Semaphore* const master = scheduler.GetMasterSemaphore();
    return master->KnownGpuTick() < master->SubmittedTick();
}

void Rasterizer::Finish() {
    DrainDrawPipe(261, __LINE__, "Finish");
    scheduler.Finish();
}

void Rasterizer::OnSubmit() {
    // The upkeep below works on caches that queued draws also use, so the draw-record thread has
    // to be done with them.
    DrainDrawPipe(261, __LINE__, "OnSubmit");
    // Until the first flip marker is seen, each submission is taken as the end of a frame. From
    // then on only the markers end one.
    if (!flip_markers) {
        frame_started = false;
    }
    if (dma_sync) {
        // Cleared before the work: the fault buffer is processed once per request, not at every
        // submission.
        dma_sync = false;
        buffer_cache->ProcessFaultBuffer();
    }
    texture_cache->ProcessDownloadImages();
    texture_cache->RunGarbageCollector();
    buffer_cache->RunArenaCollector();
    runtime.TickFrame();
}

// Nothing here sets flip_markers back, so one marker switches OnSubmit over for good.
void Rasterizer::OnFlipMarker() {
    // Recorded in draw order: the next display pass is the next frame's.
    flip_markers = true;
    frame_started = false;
}

AmdGpu::DrawPreparationCalls* Rasterizer::Preparation() {
    return preparation.get();
}

void Rasterizer::NoteFrameStart() {
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr) {
        profiler->BeginFrame();
    }
    // fetch_add returns the old value, so the first frame gets n = 1.
    const u64 n = QmStats::gpu_frames.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!BufferStatsEnabled()) {
        return;
    }
    Semaphore* const master = scheduler.GetMasterSemaphore();
    u64 lag = 0;
    // Looks back over at most 15 frames, which with the current one fill the 16 slots of
    // frame_ticks. For n = 20 that is frames 19 down to 5. For n = 1 the loop starts at k = 0 and
    // does not run.
    const u64 oldest = n > 16 ? n - 15 : 1;
    for (u64 k = n - 1; k >= oldest && k >= 1; --k) {
        const u64 start = frame_ticks[k % 16];
        if (start == 0) {
            continue;
        }
        if (master->KnownGpuTick() < start) {
            // The tick is refreshed only when the known value says unfinished, so frames known to
            // be done need no query.
            master->Refresh();
            if (master->KnownGpuTick() < start) {
                // k runs backwards, so the last assignment is for the oldest unfinished frame: at
                // n = 20 with frames 18 and 19 unfinished, lag ends as 2.
                lag = n - k;
            }
        }
    }
    ++lag_histogram[std::min<u64>(lag, 16)];
    // The tick being recorded when the frame starts; the frame counts as finished here once the
    // GPU reaches it.
    frame_ticks[n % 16] = master->CurrentTick();
    if (n % 600 == 0) {
        std::printf("GPU lag at frame start (frames not finished: count):");
        for (u32 bucket = 0; bucket < lag_histogram.size(); ++bucket) {
            if (lag_histogram[bucket] != 0) {
                std::printf(" %u:%llu", bucket,
                            static_cast<unsigned long long>(lag_histogram[bucket]));
            }
        }
        std::printf("\n");
        // Each printed histogram covers its own 600 frames.
        lag_histogram.fill(0);
    }
}

// The scheduler's waits.

void Rasterizer::WaitHostCopies() {
    scheduler.WaitHostCopies();
}

void Rasterizer::WaitDeferredSignals() {
    scheduler.WaitDeferredSignals();
}

void Rasterizer::SignalAfterHostCopies(Common::UniqueFunction<void> callable) {
    // A UniqueFunction can be moved but not copied; capturing a shared pointer to it makes the
    // lambda copyable. The callable lives until the last copy of the lambda is gone.
    auto shared = std::make_shared<Common::UniqueFunction<void>>(std::move(callable));
    scheduler.SignalAfterHostCopies([shared] { (*shared)(); });
}

// Thread identity.

u32 Rasterizer::CurrentThreadId() {
    // The platform is asked once per thread, which keeps the checks below cheap enough for
    // frequent use.
    if (t_thread_id == 0) {
        t_thread_id = static_cast<u32>(Platform::CurrentThreadId());
    }
    return t_thread_id;
}

bool Rasterizer::OnStageA() const {
    // The id is loaded at each call, because the command processor's thread stores it itself and
    // may start or change later than this object.
    return liverpool != nullptr && CurrentThreadId() == liverpool->cp_native_thread_id.load();
}

bool Rasterizer::IsGpuSideThread() {
    return OnStageA() || OnDrawPipeThread();
}

bool Rasterizer::IsGpuSideThreadId(u32 tid) const {
    // An id of 0 matches no thread, even when the id it would be compared with is itself still 0.
    if (tid == 0) {
        return false;
    }
    if (draw_pipe) {
        // Narrower than IsGpuSideThread: with a pipe only the draw-record thread matches, and the
        // command processor's thread does not.
        return tid == draw_pipe->ConsumerThreadId();
    }
    // Without a draw pipe the command processor's thread records the draws.
    return liverpool != nullptr && tid == liverpool->cp_native_thread_id.load();
}

} // namespace Vulkan
