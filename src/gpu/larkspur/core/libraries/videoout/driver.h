#pragma once

// The host side of the console's video output: the one display port with its
// display buffers, labels, status records and event lists, the flip queue,
// the present thread ("Larkspur:PresentThread") that ticks at the vblank rate
// and takes flips at the vblank or frame-limit pace, and the swap thread
// ("qm:Present") that runs the presenter's work one job at a time.
//
// Lock order: the driver's request mutex and the port's mutexes come before
// a kernel queue's lock, never after it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/thread.h"
#include "common/types.h"
#include "core/libraries/videoout/buffer.h"

namespace AmdGpu {
class Liverpool;
}
namespace Vulkan {
struct Frame;
}

namespace Libraries::VideoOut {

class VideoOutPresenter;

constexpr s32 kMaxDisplayBuffers = 16;
constexpr s32 kMaxAttributeGroups = 4;

constexpr u64 kFlipEventIdent = 6;
constexpr u64 kVblankEventIdent = 7;

/// Guest record, 64 bytes.
struct FlipStatus {
    u64 count = 0;
    u64 processTime = 0;
    u64 tsc = 0;
    s64 flipArg = -1;
    u64 submitTsc = 0;
    u64 reserved0 = 0;
    s32 gcQueueNum = 0;
    s32 flipPendingNum = 0;
    s32 currentBuffer = -1;
    u32 reserved1 = 0;
};
static_assert(sizeof(FlipStatus) == 64);

/// Guest record, 40 bytes.
struct SceVideoOutVblankStatus {
    u64 count = 0;
    u64 processTime = 0;
    u64 tsc = 0;
    u64 reserved = 0;
    u8 flags = 0;
    u8 pad[7]{};
};
static_assert(sizeof(SceVideoOutVblankStatus) == 40);

/// Guest record; the game receives its first 44 bytes.
struct SceVideoOutResolutionStatus {
    u32 outputWidth = 0;
    u32 outputHeight = 0;
    u32 visibleWidth = 0;
    u32 visibleHeight = 0;
    u64 refreshRateCode = 3;
    float screenInches = 50.0f;
    u16 flags = 0;
    u16 reserved = 0;
    u32 reserved1[3]{};
};
static_assert(sizeof(SceVideoOutResolutionStatus) == 48);
constexpr std::size_t kResolutionStatusGuestSize = 44;

/// The game's optional open parameter; passed through, never read.
struct ServiceThreadParams;

struct DisplayBuffer {
    s32 group = -1; ///< attribute group 0..3, -1 while the slot is free
    VAddr address = 0;
    VAddr second_address = 0;
};

struct VideoOutPort {
    explicit VideoOutPort(u32 width, u32 height);

    SceVideoOutResolutionStatus resolution{};
    /// Slots and groups: status_mutex.
    std::array<DisplayBuffer, kMaxDisplayBuffers> slots{};
    /// One label per slot, contiguous; the game and the GPU write them too.
    std::array<std::atomic<u64>, kMaxDisplayBuffers> labels{};
    std::array<BufferAttributeGroup, kMaxAttributeGroups> groups{};
    /// status_mutex.
    FlipStatus flip_status{};
    /// signal_mutex.
    SceVideoOutVblankStatus vblank_status{};
    /// Handles of the game's queues that receive flip events: status_mutex.
    std::vector<s64> flip_queues;
    /// Those that receive vblank events: signal_mutex.
    std::vector<s64> vblank_queues;
    std::mutex signal_mutex;
    std::mutex status_mutex;
    std::condition_variable label_cv;  ///< one waiter per cleared label
    std::condition_variable vblank_cv; ///< every waiter on each tick
    /// Flips are taken on every (flip_rate + 1)-th vblank; a negative rate
    /// counts as 0.
    std::atomic<s32> flip_rate{0};
    std::atomic<s32> shown_index{-1};
    std::atomic<bool> is_open{false};
    std::atomic<bool> hdr_requested{false};

    /// Clears a label and wakes one label waiter.
    void ClearLabel(s32 index);
};
static_assert(sizeof(std::atomic<u64>) == sizeof(u64));

/// Where the present thread takes its time and waits from: the steady clock,
/// timer waits and precise waits on the host, a test's clock in tests.
class PresentClock : public Common::TimeSource {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TimePoint Now() { return TimePoint(std::chrono::nanoseconds(NowNs())); }
    /// A precise wait until the time (returns at once for a time past).
    virtual void SleepUntil(TimePoint time) = 0;
    /// Waits on cv, whose mutex lock holds, until ready() or the deadline;
    /// the result is ready().
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           TimePoint deadline, const std::function<bool()>& ready) = 0;

    /// The host's clock.
    static PresentClock& Host();
};

/// QM_VBLANK_HZ: a whole decimal number above 0 as given; 0 or below 480
/// (vblanks come as fast as they are taken); unset, empty or any other text
/// 60, said.
u32 VblankFrequencyFrom(const char* text);
/// QM_PRESENT_THREAD: the swap thread is off only for a value beginning with '0'.
bool UseSwapThreadFrom(const char* text);

namespace Settings {
/// QM_VBLANK_HZ, read once.
u32 GetVblankFrequency();
} // namespace Settings

/// The frame statistics report's flip hook (QM_FRAME_STATS), on the present thread.
void OnFrameStatsFlip();

class VideoOutDriver {
public:
    struct Config {
        VideoOutPresenter* presenter = nullptr;
        /// Direct flips are prepared on its thread; null: on the caller's.
        AmdGpu::Liverpool* liverpool = nullptr;
        bool use_swap_thread = true;
        u32 vblank_hz = 60;
        u32 frame_limit = 0;
        PresentClock* clock = nullptr; ///< null: the host's
    };

    struct Request {
        Vulkan::Frame* frame = nullptr;
        VideoOutPort* port = nullptr;
        s64 flip_arg = 0;
        s32 index = -1;
        bool eop = false;
    };

    /// Settings from the environment and the program's presenter and
    /// command processor.
    VideoOutDriver(u32 width, u32 height);
    VideoOutDriver(u32 width, u32 height, const Config& config);
    ~VideoOutDriver();
    VideoOutDriver(const VideoOutDriver&) = delete;
    VideoOutDriver& operator=(const VideoOutDriver&) = delete;

    /// The handle 1, or 0x80290009 when the port is open already.
    s32 Open(const ServiceThreadParams* params);
    void Close(s32 handle);
    /// The port of handle 1, else null.
    VideoOutPort* GetPort(s32 handle);

    /// The attribute group used, or an error code.
    s32 RegisterBuffers(VideoOutPort* port, s32 startIndex, void* const* addresses, s32 bufferNum,
                        const BufferAttribute* attribute);
    s32 UnregisterBuffers(VideoOutPort* port, s32 attributeIndex);
    s32 ChangeBufferAttribute(VideoOutPort* port, s32 attributeIndex,
                              const BufferAttribute* attribute);

    /// Queues a flip of a slot (-1: a blank flip); false when the queue is
    /// full. End-of-pipe flips are prepared on the calling thread, direct
    /// flips on the command processor's.
    bool SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool is_eop);

    VideoOutPresenter* Presenter() const { return presenter; }
    /// A black frame and the last frame again, on the presenter's thread,
    /// dropped while it is busy.
    void DrawBlankFrame();
    void DrawLastFrame();

private:
    void SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg, bool is_eop);
    std::optional<Request> TakeRequest();
    void Flip(const Request& request);
    void VblankTick();
    void PresentThread(std::stop_token stop);
    void FlipDrivenLoop(std::stop_token stop, PresentClock::TimePoint deadline,
                        PresentClock::TimePoint& next_flip);
    void AdvanceNextFlip(PresentClock::TimePoint& next_flip) const;
    void SwapThread(std::stop_token stop);
    void RunPresenter(std::function<void()> job, bool skip_if_busy);

    VideoOutPresenter* const presenter;
    AmdGpu::Liverpool* const liverpool;
    PresentClock& clock;
    const u32 vblank_hz;
    const u32 frame_limit;

    std::mutex swap_mutex;
    std::condition_variable_any swap_cv;
    std::deque<std::function<void()>> swap_jobs;
    bool swap_busy = false;
    const bool use_swap_thread;
    std::jthread swap_thread;

    std::mutex request_mutex;
    std::condition_variable request_cv;
    VideoOutPort main_port;
    std::jthread present_thread;
    std::deque<Request> requests;
};

} // namespace Libraries::VideoOut
