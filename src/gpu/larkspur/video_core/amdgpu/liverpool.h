#pragma once

// The GPU command processor. Its thread ("Larkspur:GpuCommandProcessor") runs
// host calls in the order they are sent and takes the game's graphics and
// compute submissions in the order they were queued; after every pass it
// raises GpuIdle. It owns the records of the game's compute rings and knows the
// video-out port whose display-buffer labels the command stream waits on.
// Executing the packets comes with the command stream parser.

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"

namespace Libraries::VideoOut {
struct VideoOutPort;
}

namespace AmdGpu {

class Liverpool {
public:
    /// Virtual compute queues are 1 to 56; 0 is the graphics queue.
    static constexpr u32 kNumComputeQueues = 56;
    static constexpr u32 kGfxQueue = 0;

    /// One compute ring the game mapped (the slot id + 1 is its virtual queue id).
    struct AscQueueInfo {
        VAddr ring_base_addr;
        u32* read_ptr_addr;    ///< the game's read pointer, in dwords from the ring start
        u32 ring_size_dw;      ///< a power of two
        u32 pipe_id;           ///< 0 to 6; its release interrupts are Compute<pipe>RelMem
        std::array<u32, 1024> split_packet; ///< the first part of a packet cut by the ring's end
        u32 split_dwords;
    };

    /// One submission as the thread took it.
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
    /// order they were sent. With wait the caller blocks until the call has
    /// run, which must never be asked from the command processor's thread.
    template <bool wait = false>
    void SendCommand(std::function<void()> func) {
        Send(std::move(func), wait);
    }

    /// Queues a graphics submission (the CCB may be empty); counts it as
    /// pending and clears the work-retired flag.
    void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb);
    /// Queues a span of a compute ring on virtual queue vqid (1 to 56; other
    /// ids are an assertion stop).
    void SubmitAsc(u32 vqid, std::span<const u32> acb);
    /// Ends the game's frame: the thread closes it on its next pass.
    void SubmitDone();

    /// No submission pending and, unless QM_WORK_RETIRED begins with '0', the
    /// queues ran empty since the last submission.
    bool IsGpuIdle() const {
        return num_submits.load() == 0 && (!WorkRetiredTest() || work_retired.load());
    }
    /// QM_WORK_RETIRED, read once.
    static bool WorkRetiredTest();

    /// True on the command processor's thread.
    bool IsCommandProcessorThread() const;

    /// Keeps every submission the thread takes, for TakeSubmissions.
    void KeepSubmissions(bool keep);
    /// The kept submissions, oldest first; the record starts empty again.
    std::vector<Submission> TakeSubmissions();
    /// Frames closed after SubmitDone.
    u64 FramesDone() const { return frames_done.load(); }

    /// The game's compute rings.
    Common::SlotVector<AscQueueInfo> asc_queues;

    /// The video-out port, set when the game opens it.
    std::atomic<Libraries::VideoOut::VideoOutPort*> display_port{nullptr};

private:
    void Send(std::function<void()> func, bool wait);
    void Queue(Submission submission);
    void Process(std::stop_token stop);
    void ProcessCommands();
    void ProcessSubmissions();

    std::atomic<u32> pending_calls{0};
    std::atomic<u32> num_submits{0};
    std::atomic<bool> work_retired{true};
    std::atomic<bool> submit_done{false};
    std::atomic<u64> frames_done{0};
    std::mutex submit_mutex;
    std::condition_variable_any submit_cv;
    std::deque<std::function<void()>> host_calls;
    std::deque<Submission> submissions;
    std::mutex record_mutex;
    bool keep_submissions = false;
    std::vector<Submission> kept;
    std::atomic<std::thread::id> cp_thread_id{};
    std::jthread cp_thread;
};

} // namespace AmdGpu

/// The one command processor, made by the GnmDriver registration.
extern std::unique_ptr<AmdGpu::Liverpool> liverpool;
