/*
 * Chooses a latency mode for the device, paces the starts of frames and measures how long each
 * takes to reach its present. One frame id ties this together: FrameSubmitted closes a frame and
 * opens the next, RenderSubmitEnd hands out the oldest closed id as a mark, and PresentStart and
 * PresentEnd take that mark back. The Pacer stamps these points in a ring and passes them to the
 * vendor's Markers, if any. One process-wide Service holds the state, and Shutdown must run while
 * the device still exists. The settings functions at the end work out the frame limit behind the
 * pacing interval.
 */
#include "video_core/renderer_vulkan/presenter/vk_low_latency.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "common/qm_stats.h"
#include "common/thread.h"
#include "video_core/renderer_vulkan/device/vk_device_plan.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

#include "platform/environment.h"
#include "platform/window/window_sdl.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_compat.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"

namespace Vulkan::LowLatency {

namespace {
constexpr u32 VENDOR_NVIDIA = 0x10DE;

bool KnownRequest(std::string_view text) {
    return text == "off" || text == "on" || text == "boost" || text == "auto";
}
} // namespace

// The view returned points into `value` or at a literal, so it must not outlive `value`. Unknown
// texts pass through unchanged, and WantedFor then reads them as not wanted.
std::string_view Resolve(const char* value, u32 vendor_id) {
    if (value == nullptr) {
        return {};
    }
    const std::string_view text{value};
    if (text == "auto") {
        return vendor_id == VENDOR_NVIDIA ? "boost" : "off";
    }
    return text;
}

bool WantedFor(const char* value, u32 vendor_id) {
    const std::string_view text = Resolve(value, vendor_id);
    return text == "on" || text == "boost";
}

namespace {
// QM_LOW_LATENCY resolved once per run (by the first vendor asked about),
// with the auto line and the warning for an unknown text.
const std::string& Request(u32 vendor_id) {
    // A static initialiser runs once even when threads race to it, so the messages appear once and
    // later calls get the first vendor's answer. The result is copied into a string because
    // Resolve may return a view of the environment's own storage.
    static const std::string resolved = [vendor_id] {
        const char* value = std::getenv("QM_LOW_LATENCY");
        if (value != nullptr && std::string_view{value} == "auto") {
            std::printf("Low latency: auto, %s\n",
                        vendor_id == VENDOR_NVIDIA ? "NVIDIA: Reflex + Boost" : "off on this GPU");
            std::fflush(stdout);
        }
        // An empty value counts as unset here and draws no warning.
        if (value != nullptr && *value != '\0' && !KnownRequest(value)) {
            Platform::Environment::SayUnusable("QM_LOW_LATENCY", value,
                                               "one of off, on, boost or auto", "off");
        }
        return std::string{Resolve(value, vendor_id)};
    }();
    return resolved;
}
} // namespace

bool Wanted(u32 vendor_id) {
    const std::string& request = Request(vendor_id);
    return request == "on" || request == "boost";
}

// Reflex wins when a device reports both vendor mechanisms, and `boost` matters only there.
// Without a request, a variable refresh display with a frame limit still gets pacing, but with no
// line to print. In the remaining case set_indicator is left as Choice sets it, and Init keeps the
// old indicator when it is false.
Choice ChooseMode(bool wanted, bool boost, bool nv_low_latency2, bool amd_anti_lag, bool vrr,
                  u64 frame_interval_ns) {
    Choice choice;
    if (wanted) {
        choice.set_indicator = true;
        if (nv_low_latency2) {
            choice.mode = Mode::Reflex;
            choice.indicator = boost ? 2 : 1;
            choice.line = fmt::format("Low latency: NVIDIA Reflex{}\n", boost ? " + Boost" : "");
        } else if (amd_anti_lag) {
            choice.mode = Mode::AntiLag;
            choice.indicator = 3;
            choice.line = "Low latency: AMD Anti-Lag 2\n";
        } else {
            choice.mode = Mode::PacingOnly;
            choice.indicator = 4;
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
    // Reading and sleeping use the same steady clock, so a deadline worked out from NowNs means
    // the same instant to SleepUntilNs, and changes to the wall clock do not disturb pacing.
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
    static HostClock clock;
    return clock;
}

void Pacer::Configure(Mode mode_, u64 frame_interval_ns, bool latency_log_, Markers* markers_,
                      bool boost_) {
    mode = mode_;
    interval_ns = frame_interval_ns;
    latency_log = latency_log_;
    markers = markers_;
    boost = boost_;
}

// Finds a frame's slot by id modulo the ring size. A newer frame reuses the slot, so the stored id
// is compared and a late caller gets null instead of another frame's times. Id 0 stands for no
// frame. The caller must hold ring_mutex for as long as it uses the pointer.
Pacer::Slot* Pacer::SlotOf(u64 id) {
    Slot& slot = ring[id % ring.size()];
    return id != 0 && slot.id == id ? &slot : nullptr;
}

// Ends frame b and begins frame b + 1 in one call, and may block the caller twice: in the vendor's
// FrameStart and in the pacing sleep. Neither wait holds a mutex of the pacer, so the present side
// can go on stamping its frames meanwhile.
void Pacer::FrameSubmitted() {
    const u64 b = next_id;
    {
        std::scoped_lock lock{ring_mutex};
        if (Slot* slot = SlotOf(b)) {
            slot->submitted = clock.NowNs();
        }
    }
    if (markers != nullptr) {
        markers->FrameEnd(b);
    }
    {
        std::scoped_lock lock{submitted_mutex};
        // Trimming to 7 before the push keeps at most 8 ids. If nobody collects them the oldest
        // are dropped, so the queue cannot grow without end.
        while (submitted.size() > 7) {
            submitted.pop_front();
        }
        submitted.push_back(b);
    }
    const u64 e = b + 1;
    next_id = e;
    if (markers != nullptr) {
        markers->FrameStart(e);
    }
    if (Paces()) {
        const s64 now = clock.NowNs();
        if (now < next_deadline) {
            clock.SleepUntilNs(next_deadline);
        }
        const s64 interval = static_cast<s64>(interval_ns);
        const s64 after = clock.NowNs();
        // The first term keeps a steady beat; the second stops a late frame from being followed by
        // a burst. With an interval of 16 ms and a deadline D, waking at D gives D + 16 ms. Waking
        // 5 ms late gives max(D + 16, D + 5 + 15) = D + 20 ms, so at most a sixteenth of an
        // interval is caught up per frame.
        next_deadline = std::max(next_deadline + interval, after + interval - interval / 16);
    }
    std::scoped_lock lock{ring_mutex};
    // The start is stamped after both waits, so time slept on purpose does not count as latency.
    // All the stamps begin at this time, so a stage that is never reported is not measured from 0.
    const s64 now = clock.NowNs();
    ring[e % ring.size()] = Slot{e, now, now, now, now};
}

// Takes ids in the order FrameSubmitted queued them, so it has to be called once for each
// submitted frame, in the same order, for marks to match their frames. An empty queue gives 0,
// which the later calls treat as no frame. The queue's lock is released before the marker call and
// the ring's lock, so the two mutexes are never held together.
u64 Pacer::RenderSubmitEnd() {
    u64 id = 0;
    {
        std::scoped_lock lock{submitted_mutex};
        if (!submitted.empty()) {
            id = submitted.front();
            submitted.pop_front();
        }
    }
    if (id != 0 && markers != nullptr) {
        markers->SubmitEnd(id);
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
    {
        std::scoped_lock lock{ring_mutex};
        if (Slot* slot = SlotOf(id)) {
            slot->present_start = clock.NowNs();
        }
    }
    if (id != 0 && markers != nullptr) {
        markers->PresentStart(id);
    }
}

namespace {
// Negative spans become 0, since a stamp that was never updated can lie before the one it is
// compared with.
double Ms(s64 ns) {
    return static_cast<double>(std::max<s64>(ns, 0)) / 1'000'000.0;
}
const char* ModeName(Mode mode, bool boost) {
    switch (mode) {
    case Mode::Reflex:
        return boost ? "NVIDIA Reflex + Boost" : "NVIDIA Reflex";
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

// Splits a frame's latency at its stamps. Start 0, submitted 4, submit end 7, present start 9 and
// now 10 ms give game 4, GPU thread 3, waiting 2 and present 1, total 10. The marker is sent
// before the lock is taken, so the driver call does not hold up the ring. A report comes back
// about every five seconds, and only with the log on.
std::optional<std::string> Pacer::PresentEnd(u64 id) {
    if (id != 0 && markers != nullptr) {
        markers->PresentEnd(id);
    }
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
        // The cap limits what one long stall can do to the average. A sample has a weight of 2%:
        // an average of 20 ms and a frame of 30 ms give 20.2 ms. An average of 0 means no sample
        // yet, so the first one is taken whole.
        const double shown = std::min(latency, 250.0);
        average_ms = average_ms == 0 ? shown : average_ms + 0.02 * (shown - average_ms);
    }
    // The first present only opens the window, but its frame has already been added to the sums.
    // Presents with id 0 move the window on too.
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
                           total / n, worst, frames, ModeName(mode, boost), game / n, gpu_thread / n,
                           waiting / n, present / n,
                           gpu_samples != 0 ? gpu_finished / gpu_samples : 0.0);
    }
    // The sums are cleared even when no line was made, so a window without frames or without the
    // log does not leak into the next. The running average is kept.
    window_start = now;
    total = worst = game = gpu_thread = waiting = present = gpu_finished = 0;
    gpu_samples = frames = 0;
    return line;
}

// Called from the watch thread, possibly after the frame's present. A frame whose slot has been
// reused by then is simply not counted.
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

// NVIDIA Reflex over VK_NV_low_latency2: the latency markers of every frame
// under its present id, the driver's sleep at each frame start, and the
// sleep mode of each swapchain. The swapchain mutex guards the swapchain and
// every call that uses it; it is let go before the wait for the sleep.
class Reflex final : public Markers {
public:
    /// Null, with the reason in `why`, when the device does not hand out
    /// the extension's commands or the sleep's timeline semaphore cannot be
    /// made.
    static std::unique_ptr<Reflex> Make(vk::Device device, bool boost, std::string& why) {
        // All three commands are checked before the semaphore is made, so neither failure path
        // leaves anything to destroy.
        const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        const VkDevice handle = device;
        const auto set_sleep_mode = reinterpret_cast<Compat::PFN_SetLatencySleepMode>(
            d.vkGetDeviceProcAddr(handle, Compat::SET_LATENCY_SLEEP_MODE));
        const auto sleep = reinterpret_cast<Compat::PFN_LatencySleep>(
            d.vkGetDeviceProcAddr(handle, Compat::LATENCY_SLEEP));
        const auto marker = reinterpret_cast<Compat::PFN_SetLatencyMarker>(
            d.vkGetDeviceProcAddr(handle, Compat::SET_LATENCY_MARKER));
        if (set_sleep_mode == nullptr || sleep == nullptr || marker == nullptr) {
            why = fmt::format("the driver hands out no {}",
                              set_sleep_mode == nullptr ? Compat::SET_LATENCY_SLEEP_MODE
                              : sleep == nullptr        ? Compat::LATENCY_SLEEP
                                                        : Compat::SET_LATENCY_MARKER);
            return nullptr;
        }
        // The timeline begins at 0, as sleep_counter does, so the first sleep waits for 1 and
        // cannot find its value already reached.
        const vk::SemaphoreTypeCreateInfo timeline{vk::SemaphoreType::eTimeline, 0};
        const vk::SemaphoreCreateInfo create{{}, &timeline};
        const auto [result, semaphore] = device.createSemaphore(create);
        if (result != vk::Result::eSuccess) {
            why = fmt::format("its timeline semaphore could not be made: {}",
                              vk::to_string(result));
            return nullptr;
        }
        return std::unique_ptr<Reflex>{
            new Reflex{device, boost, semaphore, set_sleep_mode, sleep, marker}};
    }

    // No thread may still be waiting on the semaphore here, and the device must still exist.
    ~Reflex() override { device.destroySemaphore(semaphore); }

    // Call it with the new swapchain after creation and with a null handle before the old one
    // goes. The null case signals the next counter value: a thread waiting for 41 is released by
    // 42, because a timeline wait ends at its value or any higher one.
    void OnSwapchain(VkSwapchainKHR made) {
        std::scoped_lock lock{swapchain_mutex};
        swapchain = made;
        if (made != VK_NULL_HANDLE) {
            Compat::LatencySleepModeInfo info;
            info.lowLatencyMode = VK_TRUE;
            info.lowLatencyBoost = boost ? VK_TRUE : VK_FALSE;
            // An interval of 0 asks the driver for no frame cap of its own in this sleep mode.
            info.minimumIntervalUs = 0;
            const VkResult result = set_sleep_mode(device, made, &info);
            if (result != VK_SUCCESS) {
                LOG_WARNING("Render.Vulkan", "Reflex: the driver did not take the sleep mode ({})",
                            static_cast<int>(result));
            }
        } else {
            // A thread still waiting in the sleep of the old swapchain goes on.
            (void)device.signalSemaphore(vk::SemaphoreSignalInfo{semaphore, ++sleep_counter});
        }
    }

    // The game's work on a frame ends where the submission of its rendering begins, so both
    // markers are set at the same point.
    void FrameEnd(u64 id) override {
        Mark(id, Compat::LATENCY_MARKER_SIMULATION_END);
        Mark(id, Compat::LATENCY_MARKER_RENDERSUBMIT_START);
    }

    // The sleep is requested under the lock but waited for without it, or present markers would
    // stall and OnSwapchain could not get in to release the waiter. The wait ends after 100 ms at
    // the latest, so a driver that never signals slows frames but does not hang them. The start
    // markers come after the wait, which keeps the sleep out of the measured latency.
    void FrameStart(u64 id) override {
        u64 value = 0;
        bool slept = false;
        {
            std::scoped_lock lock{swapchain_mutex};
            if (swapchain != VK_NULL_HANDLE) {
                value = ++sleep_counter;
                Compat::LatencySleepInfo info;
                info.signalSemaphore = semaphore;
                info.value = value;
                slept = sleep(device, swapchain, &info) == VK_SUCCESS;
            }
        }
        if (slept) {
            const vk::SemaphoreWaitInfo wait{{}, semaphore, value};
            (void)device.waitSemaphores(wait, 100'000'000);
        }
        // The swapchain may have changed or gone during the wait, so the lock is taken afresh and
        // MarkLocked checks the handle again.
        std::scoped_lock lock{swapchain_mutex};
        MarkLocked(id, Compat::LATENCY_MARKER_SIMULATION_START);
        MarkLocked(id, Compat::LATENCY_MARKER_INPUT_SAMPLE);
    }

    void SubmitEnd(u64 id) override { Mark(id, Compat::LATENCY_MARKER_RENDERSUBMIT_END); }
    void PresentStart(u64 id) override { Mark(id, Compat::LATENCY_MARKER_PRESENT_START); }
    void PresentEnd(u64 id) override { Mark(id, Compat::LATENCY_MARKER_PRESENT_END); }

private:
    Reflex(vk::Device device_, bool boost_, vk::Semaphore semaphore_,
           Compat::PFN_SetLatencySleepMode set_sleep_mode_, Compat::PFN_LatencySleep sleep_,
           Compat::PFN_SetLatencyMarker marker_)
        : device{device_}, boost{boost_}, semaphore{semaphore_}, set_sleep_mode{set_sleep_mode_},
          sleep{sleep_}, marker{marker_} {}

    // Must not be called with swapchain_mutex held, since the mutex is not recursive; MarkLocked
    // is for that case.
    void Mark(u64 id, Compat::LatencyMarker which) {
        std::scoped_lock lock{swapchain_mutex};
        MarkLocked(id, which);
    }
    void MarkLocked(u64 id, Compat::LatencyMarker which) {
        // Markers need a swapchain, so those that fall between two swapchains are dropped.
        if (swapchain == VK_NULL_HANDLE) {
            return;
        }
        Compat::SetLatencyMarkerInfo info;
        info.presentID = id;
        info.marker = which;
        marker(device, swapchain, &info);
    }

    const vk::Device device;
    const bool boost;
    const vk::Semaphore semaphore;
    const Compat::PFN_SetLatencySleepMode set_sleep_mode;
    const Compat::PFN_LatencySleep sleep;
    const Compat::PFN_SetLatencyMarker marker;
    std::mutex swapchain_mutex;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    // Guarded by swapchain_mutex. It must only ever rise, because a timeline semaphore cannot be
    // signalled with a value it has already passed.
    u64 sleep_counter = 0;
};

// AMD Anti-Lag 2 over VK_AMD_anti_lag: the driver hears of each frame's
// start (its input) and of its present.
class AntiLag final : public Markers {
public:
    /// Null, with the reason in `why`, when the device does not hand out
    /// the update command.
    static std::unique_ptr<AntiLag> Make(vk::Device device, std::string& why) {
        const auto update = reinterpret_cast<Compat::PFN_AntiLagUpdate>(
            VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr(device, Compat::ANTI_LAG_UPDATE));
        if (update == nullptr) {
            why = fmt::format("the driver hands out no {}", Compat::ANTI_LAG_UPDATE);
            return nullptr;
        }
        return std::unique_ptr<AntiLag>{new AntiLag{device, update}};
    }

    // The driver has just two stages to hear of, input and present, so the other events are empty.
    // Both stages carry the same frame id, which is how the driver pairs them.
    void FrameEnd(u64) override {}
    void FrameStart(u64 id) override { Update(Compat::ANTI_LAG_STAGE_INPUT, id); }
    void SubmitEnd(u64) override {}
    void PresentStart(u64 id) override { Update(Compat::ANTI_LAG_STAGE_PRESENT, id); }
    void PresentEnd(u64) override {}

private:
    AntiLag(vk::Device device_, Compat::PFN_AntiLagUpdate update_)
        : device{device_}, update{update_} {}

    void Update(Compat::AntiLagStage stage, u64 frame) {
        // Both structures live on the stack and are linked by pointer, so they need to last only
        // until the update call returns. A maxFPS of 0 sets no frame limit in the driver.
        Compat::AntiLagPresentationInfo presentation;
        presentation.stage = stage;
        presentation.frameIndex = frame;
        Compat::AntiLagData data;
        data.mode = Compat::ANTI_LAG_MODE_ON;
        data.maxFPS = 0;
        data.pPresentationInfo = &presentation;
        update(device, &data);
    }

    const vk::Device device;
    const Compat::PFN_AntiLagUpdate update;
};

// The process-wide service: the pacer on the host clock, the vendor
// mechanism of the mode and the GPU watch.
struct Service {
    Pacer pacer{Clock::Host()};
    // The two atomics let Indicator and RenderLatencyMs answer from any thread without the pacer's
    // locks.
    std::atomic<s32> indicator{0};
    std::atomic<float> latency_ms{0.0f};
    vk::Device device{};
    std::unique_ptr<Markers> markers;
    // Does not own the object. It has to be cleared whenever `markers` is reset, as Init and
    // Shutdown do, or SwapchainCreateNext and OnSwapchain would act on a destroyed one.
    Reflex* reflex = nullptr;  ///< `markers` in the NVIDIA mode
    /// Chained into the swapchain's create info in the NVIDIA mode.
    Compat::SwapchainLatencyCreateInfo swapchain_latency = [] {
        Compat::SwapchainLatencyCreateInfo info;
        info.latencyModeEnable = VK_TRUE;
        return info;
    }();

    // One frame to time on the GPU: it is finished when the timeline semaphore reaches the value.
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

    // Handles one watch at a time and waits for the GPU without the lock, so WatchGpu is not held
    // up. A wait that fails or takes over a second gives no sample. The finish time is read when
    // the wait returns, so a watch queued behind a slow one can be stamped late.
    void WatchLoop() {
        for (;;) {
            GpuWatch watch{};
            {
                std::unique_lock lock{watch_mutex};
                watch_cv.wait(lock, [this] { return stopping || !watches.empty(); });
                if (stopping) {
                    return;
                }
                watch = watches.front();
                watches.pop_front();
            }
            const vk::SemaphoreWaitInfo info{{}, watch.semaphore, watch.value};
            if (device.waitSemaphores(info, 1'000'000'000) == vk::Result::eSuccess) {
                pacer.GpuFinished(watch.id);
            }
        }
    }

    // Setting the flag under the mutex keeps the loop from missing the wake-up between its check
    // and its wait. The join can take up to a second, as a GPU wait already begun is not cut
    // short. Afterwards the flag is cleared so that Init can start a new thread. Calling it with
    // no thread running does no harm.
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

    // Destroying a std::thread that is still joinable ends the program, so it is joined before the
    // members go.
    ~Service() { StopWatch(); }
};

Service& TheService() {
    static Service service;
    return service;
}

bool LatencyLogWanted() {
    if (QmStats::Enabled()) {
        return true;
    }
    return Platform::Environment::Bit("QM_LATENCY_LOG", false);
}

} // namespace

void Init(const Instance& instance) {
    Service& service = TheService();
    // The old watch thread uses the device and the pacer, so it has to end before either is
    // changed. Assigning a new thread over a joinable one would also end the program.
    service.StopWatch();
    service.device = instance.GetDevice();
    service.latency_log = LatencyLogWanted();
    const u32 limit = EmulatorSettingsImpl::GetFrameLimit();
    // A limit of 60 gives 16,666,666 ns; no limit gives 0, which also rules out the pacing that
    // ChooseMode picks for variable refresh alone.
    const u64 interval = limit != 0 ? 1'000'000'000ull / limit : 0;
    const DeviceFlags& flags = instance.Flags();
    const u32 vendor = instance.GetProperties().vendorID;
    const bool boost = Request(vendor) == "boost";
    Choice choice = ChooseMode(Wanted(vendor), boost, flags.nv_low_latency2, flags.amd_anti_lag,
                               EmulatorSettingsImpl::IsVrr(), interval);
    service.reflex = nullptr;
    service.markers.reset();
    std::string why;
    if (choice.mode == Mode::Reflex) {
        std::unique_ptr<Reflex> reflex = Reflex::Make(service.device, boost, why);
        // The raw pointer is taken before the move. If Make failed it is null, and so is
        // `markers`, which leads to the fallback below.
        service.reflex = reflex.get();
        service.markers = std::move(reflex);
    } else if (choice.mode == Mode::AntiLag) {
        service.markers = AntiLag::Make(service.device, why);
    }
    if ((choice.mode == Mode::Reflex || choice.mode == Mode::AntiLag) && !service.markers) {
        // Without the sleep's semaphore (or the extension's commands) the
        // vendor mode cannot start: said with the reason, and frames are
        // paced as on a device that offers neither.
        const char* name = choice.mode == Mode::AntiLag ? "AMD Anti-Lag 2"
                           : boost                      ? "NVIDIA Reflex + Boost"
                                                        : "NVIDIA Reflex";
        choice = Choice{Mode::PacingOnly, 4, true,
                        fmt::format("Low latency: {} could not start ({}); frame pacing only\n",
                                    name, why)};
    }
    // The pacer gets a plain pointer while the service keeps ownership, so this follows the last
    // change to `markers`.
    service.pacer.Configure(choice.mode, interval, service.latency_log, service.markers.get(),
                            boost);
    if (choice.set_indicator) {
        service.indicator = choice.indicator;
    }
    if (!choice.line.empty()) {
        std::fputs(choice.line.c_str(), stdout);
        std::fflush(stdout);
    }
    // The thread starts once the device and the pacer are set, since it uses both. Without the log
    // there is no thread, and WatchGpu turns every request away.
    if (service.latency_log) {
        service.watch_thread = std::thread{[&service] {
            Common::SetCurrentThreadName("GpuLatencyWatch");
            service.WatchLoop();
        }};
    }
}

void Shutdown() {
    Service& service = TheService();
    service.StopWatch();
    // The pacer lets go of its pointer before the markers are destroyed, so a later call on the
    // pacer does not reach freed memory.
    service.pacer.DropMarkers();
    service.reflex = nullptr;
    service.markers.reset();
}

const void* SwapchainCreateNext() {
    Service& service = TheService();
    // The structure belongs to the static service, so the pointer stays valid after the call. Null
    // means that there is nothing to chain.
    return service.reflex != nullptr ? &service.swapchain_latency : nullptr;
}

void OnSwapchain(vk::SwapchainKHR swapchain) {
    if (Reflex* const reflex = TheService().reflex) {
        reflex->OnSwapchain(swapchain);
    }
}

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
        // At most 16 watches wait at once. Further ones are dropped, which costs only samples,
        // whereas blocking here would add to the latency being measured. The caller must keep the
        // semaphore alive until its watch has been waited for.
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
    // Mark 0 is passed on, unlike in PresentStart, because presents without a frame still have to
    // advance the report window.
    const std::optional<std::string> line = service.pacer.PresentEnd(mark);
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
    // strtoll reports overflow only through errno and never clears it, so it is zeroed first. An
    // `end` that has not moved means no digits were found. Text after the number is accepted:
    // "120fps" reads as 120.
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return end != text && errno != ERANGE;
}
// Frame limits above this would make a frame interval of 0 ns.
constexpr long long kMaxFrameLimit = 1'000'000'000;

// QM_FPS_LIMIT: a frame rate from 0 (no limit) to kMaxFrameLimit.
bool FpsLimitUsable(const char* text) {
    long long value = 0;
    // The upper bound gives an interval of 1 ns, and one more would round down to 0. It also means
    // that the value fits the 32-bit limit it is cast to.
    return LeadingNumber(text, value) && value >= 0 && value <= kMaxFrameLimit;
}


// QM_VBLANK_HZ set to a whole number of 0 or below: vblanks are not waited
// for (the same reading as the video out's).
bool VblankFree(const char* vblank_hz) {
    // "0" and "-1" count as free; an unset variable or text that is no whole number does not.
    const std::optional<std::int64_t> hz =
        vblank_hz != nullptr ? Platform::Environment::WholeNumber(vblank_hz) : std::nullopt;
    return hz && *hz <= 0;
}
} // namespace

// A usable QM_FPS_LIMIT comes first, and its 0 means no limit. Otherwise free-running vblanks
// follow the display up to 120. With variable refresh and free vblanks the cap below applies to
// both, so even an explicit 0 becomes the cap, while a limit of 30 on a 60 Hz display stays 30.
std::uint32_t FrameLimitFor(const char* fps_limit, const char* vblank_hz, bool vrr,
                            std::uint32_t refresh_hz) {
    long long value = 0;
    const bool vblank_free = VblankFree(vblank_hz);
    std::uint32_t limit = 0;
    if (FpsLimitUsable(fps_limit)) {
        LeadingNumber(fps_limit, value);
        limit = static_cast<std::uint32_t>(value);
    } else if (vblank_free) {
        limit = std::min<std::uint32_t>(refresh_hz, 120);
    }
    if (vrr && vblank_free) {
        // Staying a little under the refresh rate keeps frames inside the variable refresh range.
        // The margin is a fortieth of the rate but at least 3: 60 Hz gives 57, 120 Hz gives 117,
        // and 240 Hz gives 240 - 6 = 234, which is then cut to 120. A rate of 3 or less gives 0
        // instead of wrapping below zero.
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
    // Worked out on the first call and kept for the run, so later changes to the environment or
    // the display have no effect. The 60 is only a filler, as FrameLimitFor does not use the
    // refresh rate unless vblanks are free.
    static const std::uint32_t limit = [] {
        const char* vblank = std::getenv("QM_VBLANK_HZ");
        // The display is asked only when the limit follows it. A value of
        // QM_FPS_LIMIT that is no frame rate is said once, by the settings
        // (it is also their frame_cap's starting value), and left unused.
        return FrameLimitFor(std::getenv("QM_FPS_LIMIT"), vblank, IsVrr(),
                             VblankFree(vblank) ? QmDisplayRefreshHz() : 60);
    }();
    return limit;
}

} // namespace EmulatorSettingsImpl
