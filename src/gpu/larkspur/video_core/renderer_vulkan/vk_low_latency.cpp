/*
 * Paces game frames, times each one from its start to the end of its present, and works out the
 * frame limit that sets the pace. Init picks a mode and configures one process-wide pacer.
 * FrameSubmitted closes a frame and opens the next under a new id, whose time stamps live in a
 * ring. RenderSubmitEnd hands that id out; PresentStart, WatchGpu and PresentEnd take it back, and
 * the last folds the stamps into an average and a report. With the latency log on, a second thread
 * also waits for the GPU to finish watched frames.
 */
#include "video_core/renderer_vulkan/vk_low_latency.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/thread.h"
#include "video_core/renderer_vulkan/vk_device_plan.h"
#include "video_core/renderer_vulkan/vk_instance.h"

#include "platform/window/window_sdl.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_switches.h"

namespace Vulkan::LowLatency {

namespace {
constexpr u32 VENDOR_NVIDIA = 0x10DE;

bool KnownRequest(std::string_view text) {
    return text == "off" || text == "on" || text == "boost" || text == "auto";
}
} // namespace

// Only "auto" looks at the vendor: it is rewritten to "boost" or "off" and then goes through the
// same final test as a plain request. An unknown text such as "On" fails that test and counts as
// off.
bool WantedFor(const char* value, u32 vendor_id) {
    if (value == nullptr) {
        return false;
    }
    std::string_view text{value};
    if (text == "auto") {
        text = vendor_id == VENDOR_NVIDIA ? "boost" : "off";
    }
    return text == "on" || text == "boost";
}

bool Wanted(u32 vendor_id) {
    // The answer is worked out on the first call and kept, so the messages appear once, and later
    // calls get the same answer even with another vendor id or a changed environment.
    static const bool answer = [vendor_id] {
        const char* value = std::getenv("QM_LOW_LATENCY");
        if (value != nullptr && std::string_view{value} == "auto") {
            std::printf("Low latency: auto, %s\n",
                        vendor_id == VENDOR_NVIDIA ? "NVIDIA: Reflex + Boost" : "off on this GPU");
            std::fflush(stdout);
        }
        if (value != nullptr && !KnownRequest(value)) {
            LOG_WARNING("Render.Vulkan",
                        "QM_LOW_LATENCY={} is none of off, on, boost and auto; low latency is off",
                        value);
        }
        return WantedFor(value, vendor_id);
    }();
    return answer;
}

// A request always ends in plain pacing, and the two extension flags change only the printed line.
// Without a request, VRR with a known frame interval still turns pacing on, but silently: the line
// stays empty and Init prints nothing.
Choice ChooseMode(bool wanted, bool nv_low_latency2, bool amd_anti_lag, bool vrr,
                  u64 frame_interval_ns) {
    Choice choice;
    if (wanted) {
        choice.mode = Mode::PacingOnly;
        choice.indicator = 4;
        choice.set_indicator = true;
        if (nv_low_latency2 || amd_anti_lag) {
            choice.line = fmt::format("Low latency: frame pacing only ({} is not driven yet)\n",
                                      nv_low_latency2 ? "NVIDIA Reflex, VK_NV_low_latency2"
                                                      : "AMD Anti-Lag 2, VK_AMD_anti_lag");
        } else {
            choice.line = "Low latency: frame pacing only (this GPU or driver has neither NVIDIA "
                          "Reflex, VK_NV_low_latency2, nor AMD Anti-Lag 2, VK_AMD_anti_lag)\n";
        }
    } else if (vrr && frame_interval_ns != 0) {
        choice.mode = Mode::PacingOnly;
        choice.indicator = 4;
        choice.set_indicator = true;
    }
    return choice;
}

Clock& Clock::Host() {
    struct HostClock final : Clock {
        s64 NowNs() override {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        }
        void SleepUntilNs(s64 deadline) override {
            Common::PreciseSleepUntil(
                std::chrono::steady_clock::time_point{std::chrono::nanoseconds{deadline}});
        }
    };
    // The pacer of the process-wide service takes this clock while it is being constructed, so the
    // clock is finished first and destroyed after that service.
    static HostClock clock;
    return clock;
}

void Pacer::Configure(Mode mode_, u64 frame_interval_ns, bool latency_log_) {
    mode = mode_;
    interval_ns = frame_interval_ns;
    latency_log = latency_log_;
}

// Finds the stamps of a frame, or null for id 0 and for a frame whose place a newer id has taken
// (ids that differ by the ring size share a place). Callers hold ring_mutex and must keep it while
// they use the pointer.
Pacer::Slot* Pacer::SlotOf(u64 id) {
    Slot& slot = ring[id % ring.size()];
    return id != 0 && slot.id == id ? &slot : nullptr;
}

// Ends the current frame, sleeps until the next may start, and opens that one. The deadline is
// read and written without a lock, so calls must not overlap.
void Pacer::FrameSubmitted() {
    const u64 b = next_id;
    {
        std::scoped_lock lock{ring_mutex};
        if (Slot* slot = SlotOf(b)) {
            slot->submitted = clock.NowNs();
        }
    }
    {
        std::scoped_lock lock{submitted_mutex};
        // Trimming to seven before the push keeps at most eight ids waiting; the oldest are
        // dropped when RenderSubmitEnd does not keep up.
        while (submitted.size() > 7) {
            submitted.pop_front();
        }
        submitted.push_back(b);
    }
    const u64 e = b + 1;
    next_id = e;
    if (Paces()) {
        // No lock is held during the sleep, so the other stages can go on stamping earlier frames.
        const s64 now = clock.NowNs();
        if (now < next_deadline) {
            clock.SleepUntilNs(next_deadline);
        }
        const s64 interval = static_cast<s64>(interval_ns);
        const s64 after = clock.NowNs();
        // A frame on time keeps the fixed grid; a late one moves it, so that lost time is not made
        // up by a burst of short frames. At 60 FPS the interval is 16,666,666 ns and a sixteenth
        // of it 1,041,666 ns. Waking 5 ms after deadline D gives the larger of D + 16,666,666 and
        // D + 20,625,000, so the next frame waits for the latter.
        next_deadline = std::max(next_deadline + interval, after + interval - interval / 16);
    }
    std::scoped_lock lock{ring_mutex};
    const s64 now = clock.NowNs();
    // The new frame starts after the sleep, so pacing time is not counted as latency. All stamps
    // begin at the start time, which keeps a stage that is never reported from leaving an old
    // frame's time behind.
    ring[e % ring.size()] = Slot{e, now, now, now, now};
}

// Takes the oldest waiting id, so calls pair with FrameSubmitted in order. The result is the mark
// for the later present and GPU calls; 0 means no frame was waiting.
u64 Pacer::RenderSubmitEnd() {
    u64 id = 0;
    {
        std::scoped_lock lock{submitted_mutex};
        if (!submitted.empty()) {
            id = submitted.front();
            submitted.pop_front();
        }
    }
    if (id != 0) {
        std::scoped_lock lock{ring_mutex};
        if (Slot* slot = SlotOf(id)) {
            slot->submit_end = clock.NowNs();
        }
    }
    return id;
}

void Pacer::PresentStart(u64 id) {
    std::scoped_lock lock{ring_mutex};
    if (Slot* slot = SlotOf(id)) {
        slot->present_start = clock.NowNs();
    }
}

namespace {
// Negative spans become 0. They occur when a stage was skipped and its stamp still holds the
// frame's start, which lies before the stage that precedes it.
double Ms(s64 ns) {
    return static_cast<double>(std::max<s64>(ns, 0)) / 1'000'000.0;
}
const char* ModeName(Mode mode) {
    switch (mode) {
    case Mode::Reflex:
        return "NVIDIA Reflex";
    case Mode::AntiLag:
        return "AMD Anti-Lag 2";
    case Mode::PacingOnly:
        return "low latency pacing";
    case Mode::Off:
        break;
    }
    return "low latency off";
}
} // namespace

// Adds a frame to the running sums and returns the report line about every five seconds. An id
// without a slot adds nothing but still moves the window on.
std::optional<std::string> Pacer::PresentEnd(u64 id) {
    std::scoped_lock lock{ring_mutex};
    const s64 now = clock.NowNs();
    if (Slot* slot = SlotOf(id)) {
        game += Ms(slot->submitted - slot->start);
        gpu_thread += Ms(slot->submit_end - slot->submitted);
        waiting += Ms(slot->present_start - slot->submit_end);
        present += Ms(now - slot->present_start);
        const double latency = Ms(now - slot->start);
        total += latency;
        worst = std::max(worst, latency);
        ++frames;
        // One long stall would distort the shown average for many frames, so it counts there as at
        // most 250 ms; the total and the worst value keep the full time.
        const double shown = std::min(latency, 250.0);
        // The first sample sets the average and later ones move it by 2% of the difference: from
        // 20 ms, a 30 ms frame gives 20.2 ms. It is not reset with the report window.
        average_ms = average_ms == 0 ? shown : average_ms + 0.02 * (shown - average_ms);
    }
    if (!window_open) {
        window_open = true;
        window_start = now;
        return std::nullopt;
    }
    if (now - window_start < 5'000'000'000) {
        return std::nullopt;
    }
    std::optional<std::string> line;
    if (frames > 0 && latency_log) {
        const double n = frames;
        line = fmt::format("Latency: {:.1f} ms from the game starting a frame to its present "
                           "(worst {:.1f} ms, {} frames, {}): game {:.1f}, GPU thread {:.1f}, "
                           "waiting to present {:.1f}, present {:.1f} ms; GPU finished it at "
                           "{:.1f} ms\n",
                           total / n, worst, frames, ModeName(mode), game / n, gpu_thread / n,
                           waiting / n, present / n,
                           gpu_samples != 0 ? gpu_finished / gpu_samples : 0.0);
    }
    // The sums start afresh even when no line was made, so that a report covers its own window
    // only.
    window_start = now;
    total = worst = game = gpu_thread = waiting = present = gpu_finished = 0;
    gpu_samples = frames = 0;
    return line;
}

// Runs on the watch thread, possibly after the frame was presented. Samples have their own count
// because not every presented frame gets a GPU time.
void Pacer::GpuFinished(u64 id) {
    std::scoped_lock lock{ring_mutex};
    if (Slot* slot = SlotOf(id)) {
        gpu_finished += Ms(clock.NowNs() - slot->start);
        ++gpu_samples;
    }
}

double Pacer::AverageMs() const {
    std::scoped_lock lock{ring_mutex};
    return average_ms;
}

std::deque<u64> Pacer::Submitted() const {
    std::scoped_lock lock{submitted_mutex};
    return submitted;
}

namespace {

// The process-wide service: the pacer on the host clock and the GPU watch.
struct Service {
    Pacer pacer{Clock::Host()};
    std::atomic<s32> indicator{0};
    std::atomic<float> latency_ms{0.0f};
    vk::Device device{};

    struct GpuWatch {
        u64 id;
        vk::Semaphore semaphore;
        u64 value;
    };
    bool latency_log = false;
    std::mutex watch_mutex;
    std::condition_variable watch_cv;
    std::deque<GpuWatch> watches;
    bool stopping = false;
    std::thread watch_thread;

    void WatchLoop() {
        for (;;) {
            GpuWatch watch{};
            {
                std::unique_lock lock{watch_mutex};
                watch_cv.wait(lock, [this] { return stopping || !watches.empty(); });
                if (stopping) {
                    return;
                }
                // The entry is copied and removed under the lock, then waited for without it, so
                // WatchGpu is not blocked meanwhile.
                watch = watches.front();
                watches.pop_front();
            }
            const vk::SemaphoreWaitInfo info{{}, watch.semaphore, watch.value};
            // The wait ends after one second at the latest, and a frame that is not finished by
            // then gives no sample. This also bounds how long StopWatch can be held up in its
            // join.
            if (device.waitSemaphores(info, 1'000'000'000) == vk::Result::eSuccess) {
                pacer.GpuFinished(watch.id);
            }
        }
    }

    // Drops waiting entries and joins the thread; without a thread it does no harm and may be
    // repeated. The join happens outside the lock because the loop needs that lock to see the
    // flag. Clearing the flag afterwards lets Init start a new thread.
    void StopWatch() {
        {
            std::scoped_lock lock{watch_mutex};
            stopping = true;
            watches.clear();
        }
        watch_cv.notify_all();
        if (watch_thread.joinable()) {
            watch_thread.join();
        }
        std::scoped_lock lock{watch_mutex};
        stopping = false;
    }

    // The thread must be joined before the members go: destroying a joinable std::thread ends the
    // process, and the loop uses the pacer and the queue.
    ~Service() { StopWatch(); }
};

Service& TheService() {
    static Service service;
    return service;
}

// Only the first character counts, so "1" and "10" both switch the log on. Either variable is
// enough.
bool LatencyLogWanted() {
    const char* stats = std::getenv("QM_FRAME_STATS");
    if (stats != nullptr && stats[0] == '1') {
        return true;
    }
    const char* log = std::getenv("QM_LATENCY_LOG");
    return log != nullptr && log[0] == '1';
}

} // namespace

void Init(const Instance& instance) {
    Service& service = TheService();
    // The old watch thread must be gone before the device it waits on is replaced below.
    service.StopWatch();
    service.device = instance.GetDevice();
    service.latency_log = LatencyLogWanted();
    const u32 limit = EmulatorSettingsImpl::GetFrameLimit();
    // A limit of 60 gives 16,666,666 ns; no limit gives 0, which also avoids the division by zero.
    const u64 interval = limit != 0 ? 1'000'000'000ull / limit : 0;
    const DeviceFlags& flags = instance.Flags();
    const Choice choice = ChooseMode(Wanted(instance.GetProperties().vendorID), flags.nv_low_latency2,
                                     flags.amd_anti_lag, EmulatorSettingsImpl::IsVrr(), interval);
    service.pacer.Configure(choice.mode, interval, service.latency_log);
    if (choice.set_indicator) {
        service.indicator = choice.indicator;
    }
    if (!choice.line.empty()) {
        std::fputs(choice.line.c_str(), stdout);
        std::fflush(stdout);
    }
    if (service.latency_log) {
        service.watch_thread = std::thread{[&service] {
            Common::SetCurrentThreadName("GpuLatencyWatch");
            service.WatchLoop();
        }};
    }
}

// Call this before the device and the watched semaphores are destroyed, as the thread may still be
// waiting on them.
void Shutdown() {
    TheService().StopWatch();
}

const void* SwapchainCreateNext() {
    return nullptr;
}

void OnSwapchain(vk::SwapchainKHR) {}

void FrameSubmitted() {
    TheService().pacer.FrameSubmitted();
}

std::uint64_t RenderSubmitEnd() {
    return TheService().pacer.RenderSubmitEnd();
}

bool PacesFrames() {
    return TheService().pacer.Paces();
}

void WatchGpu(std::uint64_t mark, vk::Semaphore semaphore, std::uint64_t tick) {
    Service& service = TheService();
    if (mark == 0 || !semaphore || !service.latency_log) {
        return;
    }
    {
        std::scoped_lock lock{service.watch_mutex};
        // With 16 entries waiting, new ones are dropped rather than letting the queue grow behind
        // a slow GPU; only a sample is lost.
        if (service.watches.size() >= 16 || !service.watch_thread.joinable()) {
            return;
        }
        service.watches.push_back({mark, semaphore, tick});
    }
    service.watch_cv.notify_one();
}

void PresentStart(std::uint64_t mark) {
    if (mark != 0) {
        TheService().pacer.PresentStart(mark);
    }
}

void PresentEnd(std::uint64_t mark) {
    Service& service = TheService();
    const std::optional<std::string> line = service.pacer.PresentEnd(mark);
    // The average is copied to an atomic so that RenderLatencyMs can read it without taking the
    // pacer's lock.
    service.latency_ms = static_cast<float>(service.pacer.AverageMs());
    if (line) {
        std::fputs(line->c_str(), stdout);
        std::fflush(stdout);
    }
}

s32 Indicator() {
    return TheService().indicator.load();
}

float RenderLatencyMs() {
    return TheService().latency_ms.load();
}

} // namespace Vulkan::LowLatency

namespace EmulatorSettingsImpl {

namespace {
// The leading decimal number of a text; false when it has none.
bool LeadingNumber(const char* text, long long& value) {
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    // strtoll reports overflow through errno but leaves it alone on success, so it has to be
    // cleared first. Text after the number is ignored: "59.94" gives 59.
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return end != text && errno != ERANGE;
}
// Frame limits above this would make a frame interval of 0 ns.
constexpr long long kMaxFrameLimit = 1'000'000'000;

// QM_FPS_LIMIT: a frame rate from 0 (no limit) to kMaxFrameLimit.
bool FpsLimitUsable(const char* text) {
    long long value = 0;
    return LeadingNumber(text, value) && value >= 0 && value <= kMaxFrameLimit;
}
} // namespace

// A usable fps_limit comes first; otherwise a vblank_hz of 0 or less makes the limit follow the
// display, up to 120. With neither, the result is 0, no limit.
std::uint32_t FrameLimitFor(const char* fps_limit, const char* vblank_hz, bool vrr,
                            std::uint32_t refresh_hz) {
    long long value = 0;
    const bool vblank_free = LeadingNumber(vblank_hz, value) && value <= 0;
    std::uint32_t limit = 0;
    if (FpsLimitUsable(fps_limit)) {
        LeadingNumber(fps_limit, value);
        limit = static_cast<std::uint32_t>(value);
    } else if (vblank_free) {
        limit = std::min<std::uint32_t>(refresh_hz, 120);
    }
    if (vrr && vblank_free) {
        // VRR keeps the rate a little below the refresh rate, by a fortieth but at least 3. At 100
        // Hz the margin is 3 and the cap 97; at 165 Hz the margin is 4 and 161 is cut to 120. The
        // cap also replaces a limit of 0. A refresh rate of 3 or less gives a cap of 0 instead of
        // wrapping round.
        const std::uint32_t margin = refresh_hz / 40 >= 4 ? refresh_hz / 40 : 3;
        const std::uint32_t cap =
            std::min<std::uint32_t>(refresh_hz > margin ? refresh_hz - margin : 0, 120);
        if (limit == 0 || limit > cap) {
            limit = cap;
        }
    }
    return limit;
}

std::uint32_t GetFrameLimit() {
    static const std::uint32_t limit = [] {
        const char* vblank = std::getenv("QM_VBLANK_HZ");
        long long value = 0;
        // The display is asked only when the limit follows it.
        const bool needs_refresh = LeadingNumber(vblank, value) && value <= 0;
        const char* fps = std::getenv("QM_FPS_LIMIT");
        if (fps != nullptr && !FpsLimitUsable(fps)) {
            LOG_WARNING("Render.Vulkan",
                        "QM_FPS_LIMIT={} is not a frame rate from 0 to {}; it is not used", fps,
                        kMaxFrameLimit);
        }
        // The 60 is only a filler: FrameLimitFor uses the refresh rate under the same condition
        // that makes needs_refresh true.
        return FrameLimitFor(fps, vblank, IsVrr(),
                             needs_refresh ? QmDisplayRefreshHz() : 60);
    }();
    return limit;
}

} // namespace EmulatorSettingsImpl
