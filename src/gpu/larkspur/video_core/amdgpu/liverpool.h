#pragma once

// The GPU command processor. One thread ("Larkspur:GpuCommandProcessor")
// executes the game's PM4 command buffers: every graphics submission and
// every compute-ring update becomes a task that parses its packets, applies
// register packets to the register file, writes fences and labels, raises
// interrupts and hands draws and dispatches to the rasterizer, and suspends
// whenever the stream must wait for memory, a semaphore or another engine.
// The thread resumes the tasks of all queues in rotation until nothing is
// left, then raises GpuIdle. Between packets it runs host calls that other
// threads send (SendCommand).
//
// Lock order: a queue's lock before the wake-up mutex, never the reverse.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/slot_vector.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/amdgpu/registers.h"

namespace Libraries::VideoOut {
struct VideoOutPort;
}

namespace QmStats {
/// Time the command processor's thread slept waiting for work.
extern std::atomic<u64> gpu_idle_ns;
/// Prepared graphics submissions finished (while frame statistics are on).
extern std::atomic<u64> submissions;
} // namespace QmStats

namespace AmdGpu {

struct PM4Header;
struct PM4CmdEventWriteEop;
struct PM4CmdEventWriteEos;
struct PM4CmdWaitRegMem;
class RasterizerCalls;

/// The GPU core clock of the base console, in Hz.
inline constexpr u64 kGpuCoreClockHz = 800'000'000;

/// floor(tsc * core_hz / tsc_hz), exact for any 64-bit counter value.
u64 GpuClockFromTsc(u64 tsc, u64 tsc_hz, u64 core_hz);

/// Copies of a submission's command buffers (QM_COPY_GPU_BUFFERS), shared by
/// the submitting side and the task.
struct QmCommandBufferCopy {
    std::vector<u32> dcb;
    std::vector<u32> ccb;
};

/// What the statistics scan counts in one draw command buffer.
struct DcbScan {
    u64 draws = 0;
    u64 dispatches = 0;
    u64 indirect_buffers = 0;
    bool clear_state_first = false;  ///< a ClearState before the first draw
    u64 context_writes = 0;          ///< SET_CONTEXT_REG values before the first draw
    u64 sh_writes = 0;               ///< SET_SH_REG values before the first draw
};
/// Scans a buffer without executing it.
DcbScan ScanCommandBuffer(std::span<const u32> dcb);

class Liverpool {
public:
    /// Virtual compute queues are 1 to 56; 0 is the graphics queue.
    static constexpr u32 kNumComputeQueues = 56;
    static constexpr u32 kNumQueues = kNumComputeQueues + 1;
    static constexpr u32 kGfxQueue = 0;
    /// Bytes of the constant engine's RAM.
    static constexpr u32 kConstantRamBytes = 48 * 1024;
    static constexpr u32 kCarryDwords = 1024;

    /// One compute ring the game mapped (the slot id + 1 is its virtual queue id).
    struct AscQueueInfo {
        VAddr ring_base_addr;
        u32* read_ptr_addr;    ///< the game's read pointer, in dwords from the ring start
        u32 ring_size_dw;      ///< a power of two
        u32 pipe_id;           ///< 0 to 6; its release interrupts are Compute<pipe>RelMem
        /// The start of a packet cut by the end of a submission.
        std::array<u32, kCarryDwords> split_packet;
        u32 split_dwords;
        /// Dwords of a dropped over-long packet still to skip in later submissions.
        u32 skip_dwords;
    };

    /// A fence value queued on the draw pipe and not yet written.
    struct PendingFence {
        VAddr address;
        u64 value;  ///< the bytes to be written, zero-extended
        u32 size;   ///< bytes, up to 8
        u64 pipe_position;
    };

    /// A resumable task: a coroutine that starts suspended, ends suspended at
    /// its final point and is destroyed with this handle.
    class Task {
    public:
        struct promise_type {
            Task get_return_object() {
                return Task{std::coroutine_handle<promise_type>::from_promise(*this)};
            }
            std::suspend_always initial_suspend() noexcept { return {}; }
            std::suspend_always final_suspend() noexcept { return {}; }
            void return_void() noexcept {}
            /// A standard exception stops the process (unreachable code);
            /// any other propagates to whoever resumed the task.
            void unhandled_exception();
        };
        using Handle = std::coroutine_handle<promise_type>;

        Task() = default;
        explicit Task(Handle h) : handle(h) {}
        Task(Task&& other) noexcept : handle(std::exchange(other.handle, {})) {}
        Task& operator=(Task&& other) noexcept {
            if (this != &other) {
                Reset();
                handle = std::exchange(other.handle, {});
            }
            return *this;
        }
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;
        ~Task() { Reset(); }

        explicit operator bool() const { return static_cast<bool>(handle); }
        bool Done() const { return handle.done(); }
        void Resume() { handle.resume(); }
        /// Destroys the frame (and with it the frames of its children).
        void Reset() {
            if (handle) {
                handle.destroy();
                handle = {};
            }
        }

    private:
        Handle handle;
    };

    /// One queue: its tasks, oldest first, and its compute program registers.
    /// The graphics queue's serve dispatches from draw command buffers.
    struct GpuQueue {
        std::mutex lock;
        std::deque<Task> tasks;
        ComputeProgram compute_regs;
    };

    /// One submission as the thread took it, recorded while KeepSubmissions is on.
    struct Submission {
        u32 vqid = kGfxQueue;
        std::span<const u32> dcb; ///< the compute span on a compute queue
        std::span<const u32> ccb;
    };

    Liverpool();
    ~Liverpool();
    Liverpool(const Liverpool&) = delete;
    Liverpool& operator=(const Liverpool&) = delete;

    /// Queues a host call on the command processor's thread; calls run in the
    /// order they were sent, between packets. With wait the caller blocks
    /// until the call has run, which must never be asked from the command
    /// processor's thread.
    template <bool wait = false, typename F>
    void SendCommand(F&& func) {
        Send(Common::UniqueFunction<void>(std::forward<F>(func)), wait);
    }

    /// Queues a graphics submission (the CCB may be empty); counts it as
    /// pending and clears the work-retired flag. Never waits for GPU work.
    void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb);
    /// Queues the dwords newly written into compute ring vqid (1 to 56; other
    /// ids are an assertion stop).
    void SubmitAsc(u32 vqid, std::span<const u32> acb);
    /// Ends the game's frame: the thread closes it on its next pass.
    void SubmitDone();

    /// No task pending and, unless QM_WORK_RETIRED begins with '0', a pass
    /// ended with no task left since the last submission.
    bool IsGpuIdle() const {
        return pending_tasks.load() == 0 && (!WorkRetiredTest() || work_retired.load());
    }
    /// QM_WORK_RETIRED, read once.
    static bool WorkRetiredTest();

    /// True on the command processor's thread.
    bool IsCommandProcessorThread() const;

    /// Attaches (or with null detaches) the rasterizer, on the command
    /// processor's thread.
    void SetRasterizer(RasterizerCalls* r);
    RasterizerCalls* GetRasterizer() const { return rasterizer.load(std::memory_order_acquire); }

    /// For tests of the submitting side: while on, submissions are recorded
    /// for TakeSubmissions and retired without being executed.
    void KeepSubmissions(bool keep);
    /// The recorded submissions, oldest first; the record starts empty again.
    std::vector<Submission> TakeSubmissions();
    /// Frames closed after SubmitDone.
    u64 FramesDone() const { return frames_done.load(); }
    /// How long a queue's running task may go without progress before the
    /// rest of it is dropped (QM_GPU_STALL_SECONDS, kDefaultStallSeconds
    /// unless set); tests set it directly.
    void SetStallLimit(std::chrono::nanoseconds limit) { stall_limit_ns = limit.count(); }
    static constexpr s64 kDefaultStallSeconds = EmulatorSettingsImpl::kDefaultGpuStallSeconds;
    /// Tasks dropped so far because they made no progress.
    u64 DroppedTasks() const { return dropped_tasks.load(); }
    /// A count that moves whenever the processor's thread does work: a
    /// packet started, a task or host call finished, a pass ended. Any
    /// thread may read it; one that waits for the processor watches it.
    u64 Progress() const;
    /// What the queues' running tasks wait for, for a waiter's line.
    std::string DescribeWaits() const;
    /// Passes a device loss that a waiter took to the rasterizer's report
    /// ("waiting for the GPU"), when there is a rasterizer.
    void ReportDeviceLost(const char* where) const;
    /// Whether the rasterizer's device has unfinished work (the device's
    /// own watch is in charge of it then).
    bool DeviceBusy() const;
    std::chrono::nanoseconds StallLimit() const {
        return std::chrono::nanoseconds{stall_limit_ns.load(std::memory_order_relaxed)};
    }
    /// The running task of the queue is being dropped, or the processor is
    /// going away: its waits give up and it ends at its next packet.
    bool Dropping(u32 queue) const {
        return ((dropping.load(std::memory_order_relaxed) >> queue) & 1) != 0 ||
               stopping.load(std::memory_order_relaxed);
    }
    /// Counts a packet started on the queue by a task at an indirect depth;
    /// first is the packet's first dword. A packet of the submitted buffer,
    /// or one of an indirect buffer it calls that is not itself a call, is
    /// progress; the console runs no deeper buffers, so a chain of buffers
    /// calling each other makes none. Every kStallCheckPackets packets the
    /// watch is looked at from inside the task, which may never suspend.
    void NotePacket(u32 queue, u32 depth, u32 first) {
        if (depth == 0 || (depth == 1 && !IsIndirectCall(first))) {
            // Only the thread running the queue's tasks counts: a plain
            // increment, no locked read-modify-write per packet.
            std::atomic<u64>& started = packets_started[queue];
            started.store(started.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        }
        if ((++packets_seen & (kStallCheckPackets - 1)) == 0) {
            WatchStall(queue);
        }
    }
    static constexpr u64 kStallCheckPackets = 1024;
    /// A type-3 INDIRECT_BUFFER or INDIRECT_BUFFER_CONST header.
    static bool IsIndirectCall(u32 header) {
        const u32 opcode = (header >> 8) & 0xFF;
        return (header >> 30) == 3 && (opcode == 0x3F || opcode == 0x33);
    }
    /// How many queues the thread walks (1 + the highest virtual queue used).
    u32 QueueCount() const;

    /// The task bodies: a draw command buffer with its constant command
    /// buffer, a constant command buffer, and a compute ring span (indirect =
    /// false) or an indirect buffer called from one. Created by the submit
    /// calls; the tasks run when resumed.
    Task ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb, u64 seq,
                         std::shared_ptr<const QmCommandBufferCopy> copy);
    Task ProcessCeUpdate(std::span<const u32> ccb);
    template <bool indirect>
    Task ProcessCompute(std::span<const u32> acb, u32 slot, AscQueueInfo* ring);

    /// Runs every queued host call (after draining the draw pipe).
    void ProcessCommands();

    /// Applies one type-3 packet (all of its Count() + 2 dwords readable) to
    /// a register file: register writes, the changed blocks (dirty may be
    /// null) and the running hash. Packets that change no register leave the
    /// hash alone. Touches only its arguments.
    static void ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* packet, u64& hash,
                                            RegDirty* dirty);
    /// The running hash after a packet of n dwords.
    static u64 HashRegisterPacket(u64 hash, const u32* dwords, u32 n);

    /// The end-of-pipe fence of a packet, written now; then its interrupt.
    void SignalEop(const PM4CmdEventWriteEop& packet);
    /// The pending-fence bookkeeping of a queued EOP or EOS packet.
    template <typename Packet>
    void NotePendingFences(const Packet& packet);
    /// A queued WRITE_DATA of at most 8 bytes.
    void NotePendingWrite(VAddr address, const u32* data, u32 bytes);
    /// The value a queued fence will write over [address, address + 4).
    bool PendingFenceValue(VAddr address, u32& value) const;

    /// The register file and what the rasterizer reads of it.
    Regs registers;
    std::array<CbDbExtent, 8> cb_extent_hints{};
    CbDbExtent db_extent_hint{};
    RegDirty dirty_blocks;
    std::deque<PendingFence> pending_fences;
    u64 reg_hash = 0;
    u64 gfx_submit_seq = 0;

    /// The game's compute rings (mapped and unmapped by the graphics
    /// library, which serialises those changes with its doorbells).
    Common::SlotVector<AscQueueInfo> asc_queues;
    /// Submissions of each compute ring (its first one is logged).
    std::array<u64, kNumComputeQueues> asc_submissions{};

    VAddr indirect_base = 0;
    u32 num_render_backends = 8;
    u64 zpass_counter = 0;
    u32 ce_counter = 0;
    u32 de_counter = 0;
    /// The constant engine's RAM.
    std::array<u8, kConstantRamBytes> constants_heap{};

    /// The video-out port, set when the game opens it.
    std::atomic<Libraries::VideoOut::VideoOutPort*> display_port{nullptr};
    bool guest_markers = false;

    /// The queue whose task runs; -1 between passes.
    std::atomic<s32> active_queue{-1};
    std::atomic<std::thread::id> cp_thread_id{};
    std::atomic<u32> cp_native_thread_id{0};

    /// Queue 0 is the graphics queue, 1 to 56 the virtual compute queues.
    std::array<GpuQueue, kNumQueues> queues;

    // Guest memory as the packets address it: mapped guest memory (written
    // through the runtime's backing writer, past page protections) and the
    // display port's labels. Other ranges are logged and dropped; the
    // results say whether the access happened. A read `in_order` with the
    // GPU's work takes, where the GPU's copy of the range is newer than guest
    // memory, that copy once the work recorded before has run.
    bool ReadMemory(VAddr address, void* out, u64 size, const char* what,
                    bool in_order = false) const;
    bool WriteMemory(VAddr address, const void* data, u64 size, const char* what,
                     s32 log_source);

private:
    void Send(Common::UniqueFunction<void> func, bool wait);
    /// The task of a submission that is only recorded.
    Task Retired();
    /// Records the submission while KeepSubmissions is on; true then.
    bool Record(const Submission& submission);
    void Process(std::stop_token stop);
    /// Queues the task that make() creates under the queue's lock.
    template <typename MakeTask>
    void Push(u32 queue, MakeTask&& make);
    /// Drains the rasterizer's draw pipe, naming the caller's line.
    void DrainDrawPipe(u32 reason, u32 line = __builtin_LINE(),
                       const char* function = __builtin_FUNCTION());
    bool StopRequested() const;

    // Pieces of the command streams.
    bool WriteShCompute(u32 queue, const u32* packet, u32 dwords);
    void ExtentHints(std::span<const u32> rest);
    /// Whether a SET_CONTEXT_REG at the offset is one ExtentHints reads: the
    /// depth target's or a colour target's setup.
    static bool MayHoldExtentHint(u32 offset) {
        return offset == 0x10 || (offset >= 0x318 && offset <= 0x31F + 15 * 7);
    }
    /// Takes the register packets (SET_*_REG) at the start of a graphics
    /// buffer as the packet loop does; returns the dwords taken.
    std::size_t ApplyRegisterRun(std::span<const u32> dcb, u32 depth);
    void DumpZpass(const u32* packet, u32 dwords);
    void WriteData(const u32* packet, u32 dwords);
    /// COPY_DATA: 32 or 64 bits from a register, memory, the GDS, the packet
    /// or the GPU clock to a register, memory or the GDS (any byte offset),
    /// each source read after the work before the packet (which waits for
    /// the draw pipe first). A compute queue's copies take no register.
    void CopyData(const u32* packet, u32 dwords, bool compute);
    bool CondExecSkips(const u32* packet, u32 dwords);
    /// 1: passed, 0: still waiting, -1: dropped (its address is not guest memory).
    int SemaphoreStep(const u32* packet, u32 dwords);
    int TestWait(const PM4CmdWaitRegMem& wait);
    bool IsDisplayLabel(VAddr address) const;
    bool WaitDisplayLabel(const PM4CmdWaitRegMem& wait);
    void ReleaseMem(const u32* packet, u32 dwords, const AscQueueInfo* ring);
    void DmaData(const u32* packet, u32 dwords);
    std::span<const u32> IndirectBufferSpan(u32 lo, u32 hi, u32 size, const char* what) const;
    /// The guest dwords an indirect-buffer packet (d1 to d3) calls from a
    /// task at depth; empty, with a line, when there are none or the call
    /// would nest too deep.
    std::span<const u32> NestedBuffer(const u32* packet, u32 dwords, u32 depth,
                                      const char* what) const;
    /// Resumes a child task with the depth slot at depth + 1; true once it
    /// finished.
    static bool StepChild(Task& child, u32& depth_slot, u32 depth);
    void DcbStats(std::span<const u32> dcb, u32 depth);

    std::atomic<RasterizerCalls*> rasterizer{nullptr};
    u32 queue_count = 1;
    /// The indirect-buffer depth of the running graphics, constant-engine and
    /// compute task (0 at top level).
    u32 dcb_depth = 0;
    u32 ce_depth = 0;
    u32 acb_depth = 0;

    std::atomic<u32> pending_tasks{0};
    std::atomic<bool> work_retired{true};
    std::atomic<u32> pending_calls{0};
    std::atomic<bool> frame_end_requested{false};
    std::atomic<u64> frames_done{0};
    mutable std::mutex wake_mutex;
    std::condition_variable_any wake_cv;
    std::deque<Common::UniqueFunction<void>> host_calls;

    std::mutex record_mutex;
    bool keep_submissions = false;
    std::vector<Submission> kept;

    /// What the thread knows of the front task of each queue that waits.
    struct Stall {
        bool watching = false;
        u64 packets = 0;
        std::chrono::steady_clock::time_point since{};
        bool noticed = false;  ///< the wait was said
    };
    /// The packet a queue's task last began to wait at (its first dwords),
    /// kept for the stall watch's lines.
    struct WaitNote {
        std::array<u32, 7> dwords{};
        u32 count = 0;  ///< 0: no wait noted
    };
    /// Notes the packet the queue's task is about to wait at.
    void NoteWait(u32 queue, const u32* packet, u32 dwords);
    /// The noted wait of a queue.
    WaitNote NotedWait(u32 queue) const;
    /// A noted wait in words.
    static std::string DescribeWait(const WaitNote& note);
    /// After a resume that left the queue's task unfinished: starts or
    /// continues its stall watch, and marks it to be dropped past the limit.
    void WatchStall(u32 queue);
    /// The queue's task finished: its watch and its drop mark end.
    void EndStall(u32 queue);

    std::array<std::atomic<u64>, kNumQueues> packets_started{};
    u64 packets_seen = 0;  ///< on the processor's thread
    std::atomic<bool> stopping{false};
    std::atomic<u64> dropping{0};
    std::atomic<u64> dropped_tasks{0};
    std::atomic<s64> stall_limit_ns;
    std::array<Stall, kNumQueues> stalls{};
    /// Tasks and host calls finished and passes ended (Progress).
    std::atomic<u64> steps{0};
    mutable std::mutex waits_mutex;
    std::array<WaitNote, kNumQueues> waits{};  ///< under waits_mutex

    std::jthread cp_thread;
};

} // namespace AmdGpu

/// The one command processor, made by the GnmDriver registration.
extern std::unique_ptr<AmdGpu::Liverpool> liverpool;
