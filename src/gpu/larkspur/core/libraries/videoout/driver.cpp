/*
 * Runs the single video output port: buffer registration, flip submission and a present thread
 * that paces flips and vblanks. SubmitFlip counts a flip, SubmitFlipInternal prepares its frame
 * and queues a request, and the present thread takes the request, presents it and signals the
 * game's event queues. Presenter jobs run on a swap thread when that is enabled, otherwise inline.
 * request_mutex guards the request queue, status_mutex the slots, groups and flip counters,
 * signal_mutex the vblank status and label wake-ups, and swap_mutex the presenter jobs.
 */
#include "core/libraries/videoout/driver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>
#include <string>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_time.h"
#include "core/libraries/videoout/presenter.h"
#include "gpu/shim/settings/qm_settings.h"
#include "platform/environment.h"
#include "platform/sleep.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/presenter/vk_low_latency.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"

namespace Libraries::VideoOut {

namespace {

constexpr const char* kLog = "Lib.VideoOut";
constexpr s32 kErrorInvalidValue = static_cast<s32>(0x80290001);
constexpr s32 kErrorWidthAbovePitch = static_cast<s32>(0x80290004);
constexpr s32 kErrorInvalidTilingMode = static_cast<s32>(0x80290007);
constexpr s32 kErrorInvalidAspectRatio = static_cast<s32>(0x80290008);
constexpr s32 kErrorResourceBusy = static_cast<s32>(0x80290009);
constexpr s32 kErrorNoFreeGroup = static_cast<s32>(0x8029000F);
constexpr s32 kErrorSlotOccupied = static_cast<s32>(0x80290010);
constexpr s16 kVideoOutFilter = Kernel::OrbisKernelEvent::VideoOut;
constexpr s32 kMaxPendingFlips = 16;

// Real time for the pacing code. A Config that carries its own clock replaces it, so the present
// loop must take time and sleep through this interface.
class HostPresentClock final : public PresentClock {
public:
    s64 NowNs() override { return Platform::SteadyNowNs(); }
    // Rounds down to a multiple of 100 ns: 1,234,567 becomes 1,234,500.
    void SleepNs(s64 nanoseconds) override { Platform::SleepNs(nanoseconds / 100 * 100); }
    void SleepUntil(TimePoint time) override { Common::PreciseSleepUntil(time); }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   TimePoint deadline, const std::function<bool()>& ready) override {
        // Returns the predicate's last result, so false means the deadline passed with the
        // condition still unmet.
        return cv.wait_until(lock, deadline, ready);
    }
};

// Checks 4 to 7 of a registration, shared with attribute changes.
s32 CheckAttribute(const BufferAttribute& attribute) {
    if (attribute.reserved0 != 0 || attribute.reserved1 != 0) {
        LOG_ERROR(kLog, "Invalid reserved members");
        return kErrorInvalidValue;
    }
    if (attribute.aspectRatio != 0) {
        LOG_ERROR(kLog, "Invalid aspect ratio = {}", attribute.aspectRatio);
        return kErrorInvalidAspectRatio;
    }
    if (attribute.width > attribute.pitchInPixel) {
        LOG_ERROR(kLog, "Buffer width {} is larger than pitch {}", attribute.width,
                  attribute.pitchInPixel);
        return kErrorWidthAbovePitch;
    }
    if (attribute.tilingMode >= 2) {
        LOG_ERROR(kLog, "Invalid tilingMode = {}", attribute.tilingMode);
        return kErrorInvalidTilingMode;
    }
    return 0;
}

// The attribute as the registration lines show it (the format by name).
std::string AttributeText(const BufferAttribute& a) {
    return fmt::format("pixelFormat = {}, aspectRatio = {}, tilingMode = {}, width = {}, "
                       "height = {}, pitchInPixel = {}, option = {:#x}",
                       GetPixelFormatString(a.pixelFormat), a.aspectRatio, a.tilingMode, a.width,
                       a.height, a.pitchInPixel, a.option);
}

// Nanoseconds per frame, rounded down: 60 gives 16,666,666. Zero stands for no limit and yields a
// zero interval instead of a division by zero.
u32 IntervalFor(u32 fps) {
    return fps != 0 ? 1'000'000'000u / fps : 0;
}

// The frame-generation game cap, written by the presenter while it runs.
s32 FrameGenGameCap() {
    // Relaxed is enough because the number is used by itself and no other data is published with
    // it.
    return QmSettings::Get().fifo_game_cap.load(std::memory_order_relaxed);
}

// Handles are looked up again at each trigger, so one that no longer resolves to a queue is
// skipped.
void TriggerQueues(const std::vector<s64>& queues, u64 ident, u64 data) {
    for (const s64 handle : queues) {
        if (Kernel::EqueueHandle queue = Kernel::GetEqueue(handle)) {
            queue->TriggerEvent(ident, kVideoOutFilter, data);
        }
    }
}

// Takes the event out of each queue that still resolves, then forgets all the handles, so later
// triggers reach none of them.
void RemoveQueueEvents(std::vector<s64>& queues, u64 ident) {
    for (const s64 handle : queues) {
        if (Kernel::EqueueHandle queue = Kernel::GetEqueue(handle)) {
            queue->RemoveEvent(ident, kVideoOutFilter);
        }
    }
    queues.clear();
}

} // namespace

PresentClock& PresentClock::Host() {
    static HostPresentClock clock;
    return clock;
}

// Text that yields no number gives 60. Zero or a negative number gives 480, so the result is never
// zero and can serve as a divisor; "120" gives 120. The upper bound passed to the parser keeps the
// cast to u32 in range.
u32 VblankFrequencyFrom(const char* text) {
    const std::optional<s64> hz = Platform::Environment::Whole(
        "QM_VBLANK_HZ", text, std::numeric_limits<s64>::min(), std::numeric_limits<s32>::max(),
        "a whole number of Hz up to 2147483647 (0 or below: vblanks are not waited for)", "60");
    if (!hz) {
        return 60;
    }
    return *hz <= 0 ? 480 : static_cast<u32>(*hz);
}

bool UseSwapThreadFrom(const char* text) {
    // Looks at the first character alone: "0" and "01" both turn the swap thread off, while an
    // unset variable leaves it on.
    return text == nullptr || text[0] != '0';
}

namespace Settings {
u32 GetVblankFrequency() {
    // Evaluated on the first call and kept, so a later change to the environment variable has no
    // effect.
    static const u32 frequency = [] {
        return VblankFrequencyFrom(std::getenv("QM_VBLANK_HZ"));
    }();
    return frequency;
}
} // namespace Settings

VideoOutPort::VideoOutPort(u32 width, u32 height) {
    resolution.outputWidth = width;
    resolution.outputHeight = height;
    resolution.visibleWidth = width;
    resolution.visibleHeight = height;
}

void VideoOutPort::ClearLabel(s32 index) {
    // The label is zeroed before the lock is taken. A waiter that tests it under signal_mutex
    // either sees the zero or is already blocked when the notification comes, so the wake-up
    // cannot be lost. One waiter is woken per call.
    labels[index].store(0);
    std::scoped_lock lock(signal_mutex);
    label_cv.notify_one();
}

// Collects the presenter, the command processor and the settings, then delegates. The null clock
// selects the host clock.
VideoOutDriver::VideoOutDriver(u32 width, u32 height)
    : VideoOutDriver(width, height,
                     Config{
                         .presenter = GetPresenter(),
                         .liverpool = ::liverpool.get(),
                         .use_swap_thread = UseSwapThreadFrom(std::getenv("QM_PRESENT_THREAD")),
                         .vblank_hz = Settings::GetVblankFrequency(),
                         .frame_limit = EmulatorSettingsImpl::GetFrameLimit(),
                         .clock = nullptr,
                     }) {}

// A vblank rate of 0 is raised to 1 because PresentThread divides by it.
VideoOutDriver::VideoOutDriver(u32 width, u32 height, const Config& config)
    : presenter(config.presenter), liverpool(config.liverpool),
      clock(config.clock != nullptr ? *config.clock : PresentClock::Host()),
      vblank_hz(std::max<u32>(config.vblank_hz, 1)), frame_limit(config.frame_limit),
      use_swap_thread(config.use_swap_thread), main_port(width, height) {
    // Both threads use this object as soon as they run, so they start in the body, after the
    // members have been initialised. The swap thread comes first because the present thread hands
    // it jobs.
    if (use_swap_thread) {
        swap_thread = std::jthread([this](std::stop_token stop) { SwapThread(stop); });
    }
    present_thread = std::jthread([this](std::stop_token stop) { PresentThread(stop); });
}

VideoOutDriver::~VideoOutDriver() {
    // The present thread must end before the swap thread: it queues jobs there and, in Flip, waits
    // for their display reads. Stopping the consumer first could leave it waiting for a job nobody
    // runs.
    present_thread.request_stop();
    {
        std::scoped_lock lock(request_mutex);
        request_cv.notify_all();
    }
    if (present_thread.joinable()) {
        present_thread.join();
    }
    swap_thread.request_stop();
    if (swap_thread.joinable()) {
        swap_thread.join();
    }
}

s32 VideoOutDriver::Open(const ServiceThreadParams*) {
    bool expected = false;
    // The atomic exchange lets one caller win even if several race. Later calls get
    // kErrorResourceBusy until Close resets the flag.
    if (!main_port.is_open.compare_exchange_strong(expected, true)) {
        return kErrorResourceBusy;
    }
    if (liverpool != nullptr) {
        liverpool->display_port = &main_port;
    }
    // The one handle there is; GetPort accepts no other value.
    return 1;
}

void VideoOutDriver::Close(s32) {
    // Keeps new requests from being queued and queued ones from being taken while the port is
    // reset. The status and signal locks are taken one after the other inside it, never nested in
    // each other.
    std::scoped_lock request_lock(request_mutex);
    VideoOutPort& port = main_port;
    port.is_open = false;
    port.flip_rate = 0;
    // Without this the first flip after reopening would clear the label of a buffer shown before
    // the close.
    port.shown_index = -1;
    {
        std::scoped_lock lock(port.signal_mutex);
        port.vblank_status = {};
        RemoveQueueEvents(port.vblank_queues, kVblankEventIdent);
    }
    {
        std::scoped_lock lock(port.status_mutex);
        for (auto& label : port.labels) {
            label.store(0);
        }
        port.groups = {};
        port.flip_status = {};
        port.slots = {};
        RemoveQueueEvents(port.flip_queues, kFlipEventIdent);
    }
    // The labels were zeroed under the status lock, so waiters still need a wake-up. Taking
    // signal_mutex here follows the same rule as ClearLabel, but all waiters are woken because
    // every label changed.
    std::scoped_lock lock(port.signal_mutex);
    port.label_cv.notify_all();
}

VideoOutPort* VideoOutDriver::GetPort(s32 handle) {
    return handle == 1 ? &main_port : nullptr;
}

// Claims the first free attribute group, points the slots at it and returns the group's index. All
// checks come before the first write, so a failed call leaves slots and groups as they were.
s32 VideoOutDriver::RegisterBuffers(VideoOutPort* port, s32 startIndex, void* const* addresses,
                                    s32 bufferNum, const BufferAttribute* attribute) {
    s32 group = -1;
    {
        // Slots and groups are read by the present thread and the command
        // processor: every check and write happens under the status lock.
        std::scoped_lock lock(port->status_mutex);
        for (s32 g = 0; g < kMaxAttributeGroups; ++g) {
            if (!port->groups[g].occupied) {
                group = g;
                break;
            }
        }
        if (group < 0) {
            return kErrorNoFreeGroup;
        }
        // As unsigned, a negative argument becomes huge and fails the range test: -1 turns into
        // 4294967295. Each value is bounded before the two are added, so the sum cannot wrap.
        const u32 start = static_cast<u32>(startIndex);
        const u32 count = static_cast<u32>(bufferNum);
        if (start > kMaxDisplayBuffers || count > kMaxDisplayBuffers ||
            start + count > kMaxDisplayBuffers) {
            LOG_ERROR(kLog, "Attempted to register too many buffers startIndex = {}, bufferNum = {}",
                      startIndex, bufferNum);
            return kErrorInvalidValue;
        }
        for (u32 s = start; s < start + count; ++s) {
            if (port->slots[s].group != -1) {
                return kErrorSlotOccupied;
            }
        }
        if (const s32 error = CheckAttribute(*attribute); error != 0) {
            return error;
        }
        if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
            LOG_INFO(kLog, "startIndex = {}, bufferNum = {}, {}", startIndex, bufferNum,
                     AttributeText(*attribute));
        }
        port->groups[group].attribute = *attribute;
        port->groups[group].occupied = true;
        for (s32 i = 0; i < bufferNum; ++i) {
            port->slots[startIndex + i] = {group, reinterpret_cast<VAddr>(addresses[i]), 0};
        }
    }
    // Built from the caller's attribute because the status lock is no longer held and the stored
    // group may already have been changed by another call.
    const BufferAttributeGroup group_copy{true, *attribute};
    for (s32 i = 0; i < bufferNum; ++i) {
        const s32 s = startIndex + i;
        const VAddr address = reinterpret_cast<VAddr>(addresses[i]);
        Vulkan::FrameCapture::AddDisplayBuffer(address);
        // Starts the slot as free, so a label value left from an earlier buffer does not hold up a
        // wait on the new one.
        port->ClearLabel(s);
        if (presenter != nullptr) {
            presenter->RegisterVideoOutSurface(group_copy, address);
        }
        LOG_INFO(kLog, "buffers[{}] = {:#x}", s, address);
    }
    return group;
}

s32 VideoOutDriver::UnregisterBuffers(VideoOutPort* port, s32 attributeIndex) {
    std::vector<VAddr> released;
    {
        std::scoped_lock lock(port->status_mutex);
        // The cast sends negative indices past the limit too, and the short circuit keeps the
        // array from being read with a bad index.
        if (static_cast<u32>(attributeIndex) >= kMaxAttributeGroups ||
            !port->groups[attributeIndex].occupied) {
            LOG_ERROR(kLog, "Invalid attribute index {}", attributeIndex);
            return kErrorInvalidValue;
        }
        port->groups[attributeIndex].occupied = false;
        for (DisplayBuffer& slot : port->slots) {
            if (slot.group == attributeIndex) {
                // The address stays in the slot. Flip reads it without looking at the group, so a
                // flip already queued for this buffer still reports the right address.
                slot.group = -1;
                released.push_back(slot.address);
            }
        }
    }
    // Done from the collected list after the status lock is released, so the presenter is not
    // called with that lock held.
    if (presenter != nullptr) {
        for (const VAddr address : released) {
            presenter->UnregisterVideoOutSurface(address);
        }
    }
    return 0;
}

s32 VideoOutDriver::ChangeBufferAttribute(VideoOutPort* port, s32 attributeIndex,
                                          const BufferAttribute* attribute) {
    std::scoped_lock lock(port->status_mutex);
    if (static_cast<u32>(attributeIndex) >= kMaxAttributeGroups ||
        !port->groups[attributeIndex].occupied) {
        LOG_ERROR(kLog, "Invalid attribute index {}", attributeIndex);
        return kErrorInvalidValue;
    }
    if (const s32 error = CheckAttribute(*attribute); error != 0) {
        return error;
    }
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        LOG_INFO(kLog, "attributeIndex = {}, {}", attributeIndex, AttributeText(*attribute));
    }
    // Slots refer to the group by index, so this changes every buffer in it at once. Frames
    // already prepared used a copy of the old attribute; the next SubmitFlipInternal picks up the
    // new one.
    port->groups[attributeIndex].attribute = *attribute;
    return 0;
}

// True means the flip was accepted, not that it has been shown. The counters go up here, before
// any request exists, and come down in Flip.
bool VideoOutDriver::SubmitFlip(VideoOutPort* port, s32 index, s64 flip_arg, bool is_eop) {
    {
        std::scoped_lock lock(port->status_mutex);
        FlipStatus& status = port->flip_status;
        // Blank flips, index -1, are exempt from the queue limit.
        if (index != -1 && status.flipPendingNum > kMaxPendingFlips) {
            LOG_ERROR(kLog, "Flip queue is full");
            return false;
        }
        // Flip lowers gcQueueNum according to the request's eop flag, so the same is_eop value
        // must travel with the request or the count drifts.
        if (is_eop) {
            ++status.gcQueueNum;
        }
        ++status.flipPendingNum;
        status.submitTsc = Kernel::sceKernelReadTsc();
    }
    if (is_eop || liverpool == nullptr) {
        SubmitFlipInternal(port, index, flip_arg, is_eop);
    } else {
        // In order with the GPU work submitted before it.
        liverpool->SendCommand(
            [this, port, index, flip_arg] { SubmitFlipInternal(port, index, flip_arg, false); });
    }
    return true;
}

void VideoOutDriver::SubmitFlipInternal(VideoOutPort* port, s32 index, s64 flip_arg,
                                        bool is_eop) {
    ASSERT_MSG(index >= -1 && index < kMaxDisplayBuffers, "Invalid flip index {}", index);
    Vulkan::Frame* frame = nullptr;
    if (index == -1) {
        frame = presenter != nullptr ? presenter->PrepareBlankFrame(false) : nullptr;
    } else {
        // Group and address are copied together under the lock, so they belong to the same
        // registration and the frame can be prepared without holding it.
        BufferAttributeGroup group{};
        VAddr address = 0;
        {
            std::scoped_lock lock(port->status_mutex);
            const DisplayBuffer& slot = port->slots[index];
            ASSERT_MSG(slot.group >= 0, "Trying to flip an unregistered buffer!");
            group = port->groups[slot.group];
            address = slot.address;
        }
        frame = presenter != nullptr ? presenter->PrepareFrame(group, address) : nullptr;
    }
    if (frame != nullptr) {
        // The condition covers the whole test: just an is_eop flip of a real buffer takes a
        // latency marker, while blank and other flips store 0.
        const u64 marker = index != -1 && is_eop ? Vulkan::LowLatency::RenderSubmitEnd() : 0;
        presenter->SetLatencyMarker(frame, marker);
    }
    // Notified under the lock: once the request is taken and shown, the
    // driver may go, so nothing here may touch it afterwards.
    std::scoped_lock lock(request_mutex);
    requests.push_back({frame, port, flip_arg, index, is_eop});
    request_cv.notify_one();
}

// Hands out the oldest request, or nothing when the queue is empty, without ever blocking.
std::optional<VideoOutDriver::Request> VideoOutDriver::TakeRequest() {
    std::scoped_lock lock(request_mutex);
    if (requests.empty()) {
        return std::nullopt;
    }
    Request request = requests.front();
    requests.pop_front();
    return request;
}

// Runs the job before returning when there is no swap thread; otherwise it may run after the
// caller has moved on, so jobs must capture values, not references to locals.
void VideoOutDriver::RunPresenter(std::function<void()> job, bool skip_if_busy) {
    if (!use_swap_thread) {
        job();
        return;
    }
    {
        std::scoped_lock lock(swap_mutex);
        // A running job has already left the queue, so swap_busy is needed to notice it. Skippable
        // jobs are dropped here; real flips pass false and are always queued.
        if (skip_if_busy && (swap_busy || !swap_jobs.empty())) {
            return;
        }
        swap_jobs.push_back(std::move(job));
    }
    swap_cv.notify_one();
}

void VideoOutDriver::SwapThread(std::stop_token stop) {
    Common::SetCurrentThreadName("qm:Present");
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(swap_mutex);
            swap_busy = false;
            // After a stop request the wait still returns true while jobs remain, so the queue is
            // drained before the thread exits.
            swap_cv.wait(lock, stop, [this] { return !swap_jobs.empty(); });
            if (swap_jobs.empty()) {
                return;
            }
            job = std::move(swap_jobs.front());
            swap_jobs.pop_front();
            swap_busy = true;
        }
        // Run without the lock so that RunPresenter can queue more work meanwhile. swap_busy stays
        // set until the loop takes the lock again.
        job();
    }
}

void VideoOutDriver::DrawBlankFrame() {
    if (presenter == nullptr) {
        return;
    }
    RunPresenter(
        [this] {
            // The frame is prepared inside the job, so a job dropped because the presenter is busy
            // leaves no prepared frame behind.
            if (Vulkan::Frame* frame = presenter->PrepareBlankFrame(true)) {
                presenter->Present(frame, false, false);
            }
        },
        true);
}

void VideoOutDriver::DrawLastFrame() {
    if (presenter == nullptr) {
        return;
    }
    RunPresenter(
        [this] {
            // Prepared inside the job for the same reason as in DrawBlankFrame. With no last frame
            // to show, nothing is presented.
            if (Vulkan::Frame* frame = presenter->PrepareLastFrame()) {
                presenter->Present(frame, true, true);
            }
        },
        true);
}

void VideoOutDriver::Flip(const Request& request) {
    VideoOutPort* port = request.port;
    if (presenter != nullptr) {
        // Sampled now and captured by value, so a request that changes HDR while the job is queued
        // does not affect this frame.
        const bool hdr = port->hdr_requested.load();
        const u64 read_mark = presenter->DisplayReadMark(request.frame);
        RunPresenter(
            [this, frame = request.frame, hdr] {
                if (presenter->IsHdrAvailable()) {
                    presenter->SetHdr(hdr);
                }
                presenter->Present(frame, false, true);
            },
            false);
        // A frame presented straight from its display buffer reads the buffer
        // when its present runs: the game hears of the flip (and may draw
        // into the buffer again) only once that read is submitted.
        presenter->WaitDisplayRead(read_mark);
    }
    VAddr address = 0;
    std::vector<s64> queues;
    {
        std::scoped_lock lock(port->status_mutex);
        if (request.index != -1) {
            address = port->slots[request.index].address;
        }
        // Copied so that the events can be triggered later without holding the status lock.
        queues = port->flip_queues;
    }
    Vulkan::FrameCapture::OnFlip(address);
    OnFrameStatsFlip();
    {
        std::scoped_lock lock(port->status_mutex);
        FlipStatus& status = port->flip_status;
        // Updated before the event is sent, so a game woken by it reads a status that already
        // includes this flip.
        ++status.count;
        status.processTime = Kernel::sceKernelGetProcessTime();
        status.tsc = Kernel::sceKernelReadTsc();
        status.flipArg = request.flip_arg;
        status.currentBuffer = request.index;
        if (request.eop) {
            --status.gcQueueNum;
        }
        --status.flipPendingNum;
    }
    // The buffer shown before is free before the game hears of the flip: a
    // game that then writes its next frame into it (one buffer flipped again
    // and again) sets the label at once, and a clear after the event could
    // take that write back, leaving the frame's flip waiting for a label
    // that had come.
    if (const s32 shown = port->shown_index.load(); shown != -1) {
        port->ClearLabel(shown);
    }
    port->shown_index = request.index;
    // The flip argument sits above the low 16 bits and the event ident is merged in below: an
    // argument of 5 contributes 0x50000.
    TriggerQueues(queues, kFlipEventIdent,
                  (static_cast<u64>(request.flip_arg) << 16) | kFlipEventIdent);
}

void VideoOutDriver::VblankTick() {
    VideoOutPort& port = main_port;
    std::scoped_lock lock(port.signal_mutex);
    SceVideoOutVblankStatus& status = port.vblank_status;
    // The event carries the count from before the increment: at 7 it sends 7 << 16 with the ident,
    // and the status then reads 8. The lock is held because Close empties this queue list under
    // it.
    TriggerQueues(port.vblank_queues, kVblankEventIdent, (status.count << 16) | kVblankEventIdent);
    ++status.count;
    status.processTime = Kernel::sceKernelGetProcessTime();
    status.tsc = Kernel::sceKernelReadTsc();
    port.vblank_cv.notify_all();
}

void VideoOutDriver::AdvanceNextFlip(PresentClock::TimePoint& next_flip) const {
    const s32 cap = FrameGenGameCap();
    u32 interval = 0;
    // A positive game cap can tighten the limit but not loosen it: cap 30 with limit 60 gives
    // 33,333,333 ns. Without a cap, the interval stays zero if low-latency pacing already spaces
    // the frames.
    if (cap > 0) {
        interval = frame_limit != 0 ? IntervalFor(std::min(static_cast<u32>(cap), frame_limit)) : 0;
    } else if (!Vulkan::LowLatency::PacesFrames()) {
        interval = IntervalFor(frame_limit);
    }
    const std::chrono::nanoseconds step(interval);
    const std::chrono::nanoseconds early(interval - interval / 16);
    // At 60 FPS the step is 16,666,666 ns and the early bound 15,625,000 ns. Flips on time follow
    // the even step; after a long pause the second term wins, so missed slots are not made up in a
    // burst.
    next_flip = std::max(next_flip + step, clock.Now() + early);
}

void VideoOutDriver::PresentThread(std::stop_token stop) {
    const std::chrono::nanoseconds period(1'000'000'000u / vblank_hz);
    Common::SetCurrentThreadName("Larkspur:PresentThread");
    Common::SetCurrentThreadRealtime(period.count());
    Common::AccurateTimer timer(period, &clock);
    PresentClock::TimePoint next_flip = clock.Now();
    std::printf("VideoOut: vblank %u Hz, frame limit %u FPS\n", vblank_hz, frame_limit);
    std::fflush(stdout);

    VideoOutPort& port = main_port;
    while (!stop.stop_requested()) {
        timer.Start();
        const PresentClock::TimePoint deadline = clock.Now() + period;
        // A negative flip rate counts as 0, which also keeps the divisor below at 1 or more.
        const s32 rate = std::max(port.flip_rate.load(), 0);
        u64 vblank_count = 0;
        {
            std::scoped_lock lock(port.signal_mutex);
            vblank_count = port.vblank_status.count;
        }
        // Rate 0 allows a flip at each vblank; rate 1 divides by 2 and allows one when the count
        // is even. A gated request stays in the queue for a later pass.
        const bool gated = (frame_limit != 0 && clock.Now() < next_flip) ||
                           vblank_count % (static_cast<u64>(rate) + 1) != 0;
        if (!gated) {
            const std::optional<Request> request = TakeRequest();
            if (request && request->frame != nullptr) {
                if (frame_limit != 0) {
                    AdvanceNextFlip(next_flip);
                }
                Flip(*request);
            } else if (timer.Carry().count() < 0 && !port.is_open.load()) {
                // While the game has not opened the port the screen stays black.
                DrawBlankFrame();
            }
        }
        VblankTick();
        // With a frame limit and rate 0, the remainder of the period is spent serving flips as
        // they arrive instead of sleeping through it in the timer.
        if (frame_limit != 0 && rate == 0) {
            FlipDrivenLoop(stop, deadline, next_flip);
        } else {
            timer.End();
        }
    }
}

// Shows requests as they come in until the deadline, so a flip that just missed the start of the
// period need not wait for the next one. next_flip is shared with PresentThread, which keeps the
// spacing across periods.
void VideoOutDriver::FlipDrivenLoop(std::stop_token stop, PresentClock::TimePoint deadline,
                                    PresentClock::TimePoint& next_flip) {
    for (;;) {
        if (stop.stop_requested()) {
            clock.SleepUntil(deadline);
            return;
        }
        {
            std::unique_lock lock(request_mutex);
            if (!clock.WaitUntil(lock, request_cv, deadline,
                                 [this] { return !requests.empty(); })) {
                return;
            }
        }
        if (clock.Now() < next_flip) {
            // The flip is not due within this period, so its request is left queued and the rest
            // of the period is slept out. Otherwise the loop sleeps until it is due: with the
            // deadline 16 ms away and next_flip 10 ms away, it is shown after 10 ms.
            if (next_flip >= deadline) {
                clock.SleepUntil(deadline);
                return;
            }
            clock.SleepUntil(next_flip);
        }
        const std::optional<Request> request = TakeRequest();
        if (!request || request->frame == nullptr) {
            continue;
        }
        AdvanceNextFlip(next_flip);
        Flip(*request);
    }
}

} // namespace Libraries::VideoOut
