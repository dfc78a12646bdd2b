/*
 * Queues graphics and compute submissions as suspended coroutines and runs them on one thread,
 * together with host calls from other threads. A submit call builds the task under its queue's
 * lock, then raises the pending count and wakes the thread, which resumes the front task of each
 * queue in turn and removes it once it has finished. When no task or call is left, the pass closes
 * a requested frame, drains the draw pipe, updates the work-retired flag and signals GpuIdle. A
 * stall watch marks a task that starts no new packets for too long, so that it gives up its waits.
 * The pending counts, the call list and the retired flag change under the wake-up mutex.
 */
#include "video_core/amdgpu/liverpool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/stall_clock.h"
#include "common/thread.h"
#include "core/libraries/kernel/kernel_time.h"
#include "core/platform/irq_controller.h"
#include "platform/environment.h"
#include "platform/thread.h"
#include "runtime/fault/fault.h"
#include "video_core/amdgpu/liverpool_internal.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"

std::unique_ptr<AmdGpu::Liverpool> liverpool;

namespace QmStats {
std::atomic<u64> gpu_idle_ns{0};
std::atomic<u64> submissions{0};
} // namespace QmStats

namespace AmdGpu {

namespace {

// QM_COPY_GPU_BUFFERS, read once.
bool CopyGpuBuffers() {
    static const bool value = EmulatorSettingsImpl::Flag("QM_COPY_GPU_BUFFERS", false);
    return value;
}

// QM_VK_MARKERS, read once.
bool GuestMarkersEnabled() {
    static const bool value = EmulatorSettingsImpl::Flag("QM_VK_MARKERS", false);
    return value;
}

/// QM_GPU_STALL_SECONDS, in ns.
s64 StallLimitNs() {
    return EmulatorSettingsImpl::GpuStallSeconds() * 1'000'000'000;
}

} // namespace

// Since tasks start suspended, this one still passes through its queue and finishes at its first
// resume, so a recorded submission is counted and retired like an executed one.
Liverpool::Task Liverpool::Retired() {
    co_return;
}

void Liverpool::Task::promise_type::unhandled_exception() {
    try {
        // Rethrows the exception that is current in the coroutine, which is the only way to learn
        // its type here.
        throw;
    } catch (const std::exception& e) {
        UNREACHABLE_MSG("Unhandled exception: {}", e.what());
    }
}

Liverpool::Liverpool() : stall_limit_ns{StallLimitNs()} {
    asc_queues.AddChunk();
    num_render_backends = Libraries::Kernel::sceKernelIsNeoMode() != 0 ? 16 : 8;
    guest_markers = GuestMarkersEnabled();
    // Started last, because the thread may enter Process at once and read the members set above.
    cp_thread = std::jthread([this](std::stop_token stop) { Process(stop); });
}

Liverpool::~Liverpool() {
    // A task that waits or runs a chain of buffers ends at its next step, so
    // the join below never waits for the guest's work.
    stopping = true;
    // Both signals are needed: the flag makes tasks give up their waits, while the stop request
    // ends the thread's sleep on wake_cv, which watches the stop token.
    cp_thread.request_stop();
    if (cp_thread.joinable()) {
        cp_thread.join();
    }
}

// Measures the time since the queue's packet count last moved. With a limit of 2 s, the first look
// only starts the clock, a look after 1 s returns, and one at 2 s marks the task. A packet counted
// in between restarts the clock and allows a new notice.
void Liverpool::WatchStall(u32 queue) {
    Stall& stall = stalls[queue];
    const u64 packets = packets_started[queue].load(std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (!stall.watching || stall.packets != packets) {
        stall = {true, packets, now};
        return;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(now - stall.since);
    const s64 limit = stall_limit_ns.load(std::memory_order_relaxed);
    // The notice appears once per wait, and only while the limit is still ahead; with a limit at
    // or below the notice time, only the drop message appears.
    if (!stall.noticed && waited >= Common::kWaitNotice && limit > waited.count()) {
        stall.noticed = true;
        LOG_WARNING("Render", "GPU queue {}: its command buffer has waited {} s for {}", queue,
                    Common::kWaitNotice.count(), DescribeWait(NotedWait(queue)));
    }
    // A queue already marked stays marked until EndStall, so this test keeps one stalled task from
    // being logged and counted again at each look.
    if (Dropping(queue) || waited.count() < limit) {
        return;
    }
    // A wait the guest's own work never satisfies: the guest's time-outs
    // run instead of this queue and the submitter waiting for it forever.
    LOG_ERROR("Render", "GPU queue {}: its command buffer made no progress for {} ms; the rest "
              "of it is dropped",
              queue, waited.count() / 1'000'000);
    // One bit per queue, so queue 3 sets 0x8; the 57 queues fit in the 64-bit mask. The task is
    // not destroyed here: it sees the mark through Dropping and ends by itself.
    dropping.fetch_or(u64{1} << queue);
    dropped_tasks.fetch_add(1);
}

// Has to run before the queue's next task is resumed, or that task would inherit the drop mark and
// the old clock. Emptying the note also takes the queue out of DescribeWaits.
void Liverpool::EndStall(u32 queue) {
    stalls[queue] = {};
    dropping.fetch_and(~(u64{1} << queue));
    std::scoped_lock lock(waits_mutex);
    waits[queue] = {};
}

Liverpool::WaitNote Liverpool::NotedWait(u32 queue) const {
    std::scoped_lock lock(waits_mutex);
    return waits[queue];
}

// Keeps a copy of at most seven dwords, so a later description does not read the command buffer
// again. The note is built before the lock is taken, which keeps the lock short.
void Liverpool::NoteWait(u32 queue, const u32* packet, u32 dwords) {
    WaitNote note;
    note.count = std::min<u32>(dwords, static_cast<u32>(note.dwords.size()));
    std::copy_n(packet, note.count, note.dwords.begin());
    std::scoped_lock lock(waits_mutex);
    waits[queue] = note;
}

std::string Liverpool::DescribeWait(const WaitNote& note) {
    const u32* const p = note.dwords.data();
    const auto d = [&](u32 i) { return Detail::D(p, note.count, i); };
    if (note.count == 0) {
        return "the work of its command buffer";
    }
    switch (static_cast<PM4ItOpcode>(PM4Header{d(0)}.Opcode())) {
    case PM4ItOpcode::WaitRegMem: {
        const auto wait = LoadPacket<PM4CmdWaitRegMem>(p, note.count);
        const std::string where =
            wait.Memory() ? fmt::format("memory at {:#x}", wait.Address())
                          : fmt::format("register {:#x}", wait.Register());
        // Indexed by the packet's compare function, so the order of the entries matters: 3 prints
        // "==".
        static constexpr const char* kTests[] = {"always", "<", "<=", "==", "!=", ">=", ">",
                                                 "(reserved)"};
        return fmt::format("WAIT_REG_MEM: {} & {:#x} {} {:#x}", where, wait.mask,
                           kTests[static_cast<u32>(wait.Func())], wait.reference);
    }
    case PM4ItOpcode::MemSemaphore:
        // The low three bits are not part of the address, and the third dword gives bits 32 to 39:
        // 0x1234567D with a low byte of 0x02 there prints as 0x212345678.
        return fmt::format("MEM_SEMAPHORE at {:#x}",
                           (d(1) & ~7u) | (u64{d(2) & 0xFF} << 32));
    case PM4ItOpcode::Rewind:
        return "REWIND: its valid bit";
    case PM4ItOpcode::WaitOnCeCounter:
        return "WAIT_ON_CE_COUNTER: the constant engine";
    case PM4ItOpcode::WaitOnDeCounterDiff:
        return "WAIT_ON_DE_COUNTER_DIFF: the draw engine";
    default:
        return fmt::format("packet {:#010x}", d(0));
    }
}

std::string Liverpool::DescribeWaits() const {
    std::array<WaitNote, kNumQueues> noted;
    {
        // Copies all notes under the lock and formats them after releasing it, so the command
        // processor is not held up in NoteWait by string work.
        std::scoped_lock lock(waits_mutex);
        noted = waits;
    }
    std::string text;
    for (u32 queue = 0; queue < kNumQueues; ++queue) {
        if (noted[queue].count != 0) {
            text += fmt::format("{}queue {}: {}", text.empty() ? "" : "; ", queue,
                                DescribeWait(noted[queue]));
        }
    }
    return text.empty() ? "no queue waits" : text;
}

// The counters are read one after another, not as one snapshot, so the sum is useful only for
// comparison with an earlier one. Dropped tasks are included so that marking a stalled task also
// shows as movement.
u64 Liverpool::Progress() const {
    u64 sum = steps.load(std::memory_order_relaxed) + dropped_tasks.load();
    for (const std::atomic<u64>& packets : packets_started) {
        sum += packets.load(std::memory_order_relaxed);
    }
    return sum;
}

void Liverpool::ReportDeviceLost(const char* where) const {
    if (RasterizerCalls* const r = GetRasterizer()) {
        r->ReportDeviceLost(where);
    }
}

bool Liverpool::DeviceBusy() const {
    const RasterizerCalls* const r = GetRasterizer();
    return r != nullptr && r->DeviceBusy();
}

bool Liverpool::WorkRetiredTest() {
    static const bool test = Platform::Environment::Bit("QM_WORK_RETIRED", true);
    return test;
}

bool Liverpool::IsCommandProcessorThread() const {
    // Before Process stores its id, the default value matches no running thread, so the answer is
    // false.
    return cp_thread_id.load() == std::this_thread::get_id();
}

bool Liverpool::StopRequested() const {
    return cp_thread.get_stop_token().stop_requested();
}

u32 Liverpool::QueueCount() const {
    std::scoped_lock lock(wake_mutex);
    return queue_count;
}

void Liverpool::SetRasterizer(RasterizerCalls* r) {
    // On the command processor's thread a waiting send would hit the assertion in Send, so the
    // pointer is stored directly. Other threads return only after the store has run, which follows
    // a drain of the draw pipe through the previous rasterizer.
    if (IsCommandProcessorThread()) {
        rasterizer.store(r, std::memory_order_release);
        return;
    }
    SendCommand<true>([this, r] { rasterizer.store(r, std::memory_order_release); });
}

void Liverpool::KeepSubmissions(bool keep) {
    std::scoped_lock lock(record_mutex);
    keep_submissions = keep;
    if (!keep) {
        kept.clear();
    }
}

std::vector<Liverpool::Submission> Liverpool::TakeSubmissions() {
    std::scoped_lock lock(record_mutex);
    return std::exchange(kept, {});
}

// The queue's lock is released before the wake-up mutex is taken. Because make() only creates a
// suspended coroutine, no packet is executed on the submitting thread.
template <typename MakeTask>
void Liverpool::Push(u32 queue_index, MakeTask&& make) {
    GpuQueue& queue = queues[queue_index];
    {
        std::scoped_lock lock(queue.lock);
        queue.tasks.push_back(make());
    }
    std::scoped_lock lock(wake_mutex);
    // Widens the rotation before the wake-up; a first submission on queue 5 raises the count to 6,
    // so that the thread reaches index 5.
    queue_count = std::max(queue_count, queue_index + 1);
    ++pending_tasks;
    // Cleared under the same mutex as the count, so the end of a pass cannot set the flag over a
    // submission that has just been counted.
    work_retired = false;
    wake_cv.notify_one();
}

// The record holds spans, not copies of the dwords, so the buffers must stay valid for as long as
// the taken record is read.
bool Liverpool::Record(const Submission& submission) {
    std::scoped_lock lock(record_mutex);
    if (keep_submissions) {
        kept.push_back(submission);
    }
    return keep_submissions;
}

void Liverpool::SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) {
    if (Record({kGfxQueue, dcb, ccb})) {
        Push(kGfxQueue, [this] { return Retired(); });
        return;
    }
    std::shared_ptr<QmCommandBufferCopy> copy;
    // Without the copy the spans keep pointing at the caller's buffers, which are then read when
    // the task runs, not at submission.
    if (CopyGpuBuffers()) {
        copy = std::make_shared<QmCommandBufferCopy>();
        copy->dcb.assign(dcb.begin(), dcb.end());
        copy->ccb.assign(ccb.begin(), ccb.end());
        dcb = copy->dcb;
        ccb = copy->ccb;
    }
    RasterizerCalls* const r = GetRasterizer();
    DrawPreparationCalls* const preparation = r != nullptr ? r->Preparation() : nullptr;
    std::shared_ptr<Vulkan::PreparedSubmission> prepared;
    if (preparation != nullptr) {
        prepared = preparation->Build(dcb);
    }
    // Under the queue's lock, so that sequence numbers reach it in order.
    Push(kGfxQueue, [&] {
        // Only prepared submissions use up a number: prepared, unprepared, prepared gives 0,
        // kNoSeq, 1 from a fresh counter.
        u64 seq = Detail::kNoSeq;
        if (prepared) {
            seq = gfx_submit_seq++;
            preparation->Enqueue(seq, std::move(prepared));
        }
        // The coroutine's frame takes its own spans and the shared pointer, so the copied buffers
        // live until the task is destroyed, long after this function's locals are gone.
        return ProcessGraphics(dcb, ccb, seq, std::move(copy));
    });
}

void Liverpool::SubmitAsc(u32 vqid, std::span<const u32> acb) {
    // Must precede the subtraction: an id of 0 would wrap to a huge slot and index far outside
    // asc_submissions.
    ASSERT_MSG(vqid >= 1 && vqid <= kNumComputeQueues, "Invalid virtual ASC queue index");
    const u32 slot = vqid - 1;
    if (asc_submissions[slot]++ == 0) {
        LOG_INFO("Render", "Compute ring of vqueue {}: first submission, {} dwords", vqid,
                 acb.size());
    }
    if (Record({vqid, acb, {}})) {
        Push(vqid, [this] { return Retired(); });
        return;
    }
    // The graphics library calls this under its compute-ring lock, so the
    // ring cannot change while it is looked up; its storage never moves.
    AscQueueInfo* const ring =
        asc_queues.Contains(Common::SlotId{slot}) ? &asc_queues[Common::SlotId{slot}] : nullptr;
    Push(vqid, [&] { return ProcessCompute<false>(acb, slot, ring); });
}

void Liverpool::SubmitDone() {
    std::scoped_lock lock(wake_mutex);
    // A flag and not a count: two calls before the thread takes it close one frame. The thread
    // looks at it only after the pending tasks and calls have run out.
    frame_end_requested = true;
    wake_cv.notify_one();
}

void Liverpool::Send(Common::UniqueFunction<void> func, bool wait) {
    if (!wait) {
        std::scoped_lock lock(wake_mutex);
        host_calls.push_back(std::move(func));
        // Changed under the mutex that the sleeping thread tests its condition with, so the
        // wake-up cannot fall between its test and its sleep.
        ++pending_calls;
        wake_cv.notify_one();
        return;
    }
    // Only that thread runs host calls, so waiting there would block the one thread able to finish
    // the call.
    ASSERT_MSG(!IsCommandProcessorThread(),
               "A waiting host call cannot be sent from the command processor's thread");
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    // The wrapper refers to the mutex, condition and flag on this stack, which is valid because
    // this function does not return before done is set.
    Send(
        [&, func = std::move(func)] {
            func();
            // Notified under the lock: the waiter's stack goes as soon as it sees done.
            std::scoped_lock lock(done_mutex);
            done = true;
            done_cv.notify_one();
        },
        false);
    std::unique_lock lock(done_mutex);
    // The predicate covers a call that finished before the wait began, as well as spurious
    // wake-ups.
    done_cv.wait(lock, [&] { return done; });
}

void Liverpool::ProcessCommands() {
    // An atomic test without the mutex keeps the usual case, no queued call, cheap enough to
    // repeat between packets.
    if (pending_calls.load() == 0) {
        return;
    }
    // Draws queued earlier go through before the calls, so a call does not overtake the work that
    // came before it.
    DrainDrawPipe(Detail::kDrainCommands);
    while (pending_calls.load() != 0) {
        Common::UniqueFunction<void> func;
        {
            std::scoped_lock lock(wake_mutex);
            func = std::move(host_calls.front());
            host_calls.pop_front();
            // The count falls before the call runs, so zero means that none is queued, not that
            // the last one has finished. The call runs outside the mutex and may send further
            // calls, which this loop then also takes.
            --pending_calls;
        }
        func();
    }
}

void Liverpool::DrainDrawPipe(u32 reason, u32 line, const char* function) {
    if (RasterizerCalls* const r = GetRasterizer()) {
        r->DrainDrawPipe(reason, line, function);
    }
}

void Liverpool::Process(std::stop_token stop) {
    cp_thread_id = std::this_thread::get_id();
    cp_native_thread_id = static_cast<u32>(Platform::CurrentThreadId());
    Common::SetCurrentThreadName("Larkspur:GpuCommandProcessor");
    // Faults of this thread on watched guest pages are serviced on it.
    runtime_fault_attach_thread();
    while (!stop.stop_requested()) {
        const auto idle_start = std::chrono::steady_clock::now();
        {
            std::unique_lock lock(wake_mutex);
            // Also returns when a stop is requested, with the condition possibly still false;
            // hence the stop test after the wait.
            wake_cv.wait(lock, stop, [this] {
                return pending_tasks.load() != 0 || pending_calls.load() != 0 ||
                       frame_end_requested.load();
            });
        }
        QmStats::gpu_idle_ns += static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     std::chrono::steady_clock::now() - idle_start)
                                                     .count());
        if (stop.stop_requested()) {
            return;
        }
        active_queue = -1;
        // A turn through every queue that finished nothing yields the
        // processor once: a stream that waits for the game costs one test
        // per turn, not a spinning core.
        bool progress = false;
        while (pending_tasks.load() != 0 || pending_calls.load() != 0) {
            if (stop.stop_requested()) {
                return;
            }
            if (pending_calls.load() != 0) {
                ProcessCommands();
                progress = true;
                steps.fetch_add(1, std::memory_order_relaxed);
            }
            u32 count = 1;
            {
                std::scoped_lock lock(wake_mutex);
                count = queue_count;
            }
            // Starting from -1, three queues are visited as 0, 1, 2, 0, so each pass begins with
            // graphics. The count starts at 1 and only grows in Push, so the modulus is not zero.
            const s32 next = (active_queue.load() + 1) % static_cast<s32>(count);
            if (next == 0) {
                if (!progress) {
                    std::this_thread::yield();
                }
                progress = false;
            }
            active_queue = next;
            GpuQueue& queue = queues[next];
            Task* task = nullptr;
            {
                std::scoped_lock lock(queue.lock);
                if (queue.tasks.empty()) {
                    continue;
                }
                // Elements of a deque stay in place when others are pushed.
                task = &queue.tasks.front();
            }
            // Resumed without the queue's lock, so submitters can append to this queue while its
            // front task runs. Only this thread removes tasks, which keeps the pointer valid.
            task->Resume();
            if (stopping.load()) {
                // Going away: no idle report wakes a submitter any more.
                return;
            }
            if (!task->Done()) {
                // An unfinished task stays at the front, so later submissions of its queue wait
                // behind it while the other queues go on.
                WatchStall(static_cast<u32>(next));
                continue;
            }
            // The frame is destroyed before the pending count falls, so a finished task still
            // counts as pending until its frame is gone.
            task->Reset();
            EndStall(static_cast<u32>(next));
            progress = true;
            steps.fetch_add(1, std::memory_order_relaxed);
            std::scoped_lock lock(queue.lock);
            queue.tasks.pop_front();
            // Taken inside the queue's lock, following the lock order.
            std::scoped_lock wake(wake_mutex);
            --pending_tasks;
            wake_cv.notify_all();
        }
        // Loaded again for each pass, because a host call may have attached or detached the
        // rasterizer.
        RasterizerCalls* const r = GetRasterizer();
        if (frame_end_requested.exchange(false)) {
            if (r != nullptr) {
                r->OnSubmit();
                r->Flush();
            }
            ++frames_done;
        }
        if (r != nullptr) {
            DrainDrawPipe(Detail::kDrainSubmissionEnd);
            r->WaitDeferredSignals();
        }
        {
            std::scoped_lock lock(wake_mutex);
            // Tested again because a submission may have arrived during the flush and drain above;
            // the flag then stays false and the next pass takes that work.
            if (pending_tasks.load() == 0) {
                work_retired = true;
            }
        }
        active_queue = -1;
        steps.fetch_add(1, std::memory_order_relaxed);
        // Raised after each completed pass, including one that ran only host calls, and after the
        // retired flag is updated, so a thread woken by it can see the new state.
        Platform::IrqController::Instance().Signal(Platform::InterruptId::GpuIdle);
    }
}

} // namespace AmdGpu
