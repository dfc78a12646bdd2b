#pragma once

// Low-latency pacing and the frame limit. At device creation one mechanism
// is chosen from what the device offers; every frame the game's
// submit-and-flip call is paced to the frame limit, each frame's latency is
// measured in stages (start, submitted, render submission ended, present
// start, present end) for the overlay and the optional "Latency:" line, and
// with the latency log on a thread of its own watches the GPU finish each
// frame. With NVIDIA Reflex (VK_NV_low_latency2) the swapchain is made with
// its latency mode, the game's thread sleeps where the driver says and each
// frame's stages are marked under the frame's present id; with AMD Anti-Lag 2
// (VK_AMD_anti_lag) the driver is told each frame's input and present.

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"

namespace vk {
class SwapchainKHR;
class Semaphore;
} // namespace vk

namespace Vulkan {
class Instance;
}

namespace Vulkan::LowLatency {

/// 0 off, 1 NVIDIA Reflex, 2 AMD Anti-Lag 2, 3 frame pacing only.
enum class Mode : u32 { Off = 0, Reflex = 1, AntiLag = 2, PacingOnly = 3 };

/// Whether QM_LOW_LATENCY asks for low latency on this vendor ("auto" resolves
/// to boost on NVIDIA and off elsewhere, printed once).
bool Wanted(u32 vendor_id);
/// The answer for a given QM_LOW_LATENCY text (null when unset), without printing.
bool WantedFor(const char* value, u32 vendor_id);
/// The request a QM_LOW_LATENCY text (null when unset) stands for on this
/// vendor, "auto" resolved: empty when unset.
std::string_view Resolve(const char* value, u32 vendor_id);
/// The mode for a request (with Reflex boost or not), what the device
/// offers and the frame interval, and the line to print for it (empty for
/// none).
struct Choice {
    Mode mode = Mode::Off;
    /// The overlay's indicator: 0 off, 1 Reflex, 2 Reflex with boost, 3 Anti-Lag 2, 4 pacing only.
    s32 indicator = 0;
    bool set_indicator = false;
    std::string line;
};
Choice ChooseMode(bool wanted, bool boost, bool nv_low_latency2, bool amd_anti_lag, bool vrr,
                  u64 frame_interval_ns);
/// Called once the device and its dispatcher exist: picks the mode and, with
/// the latency log on, starts the GPU watch.
void Init(const Instance& instance);
/// Stops and joins the GPU watch and lets go of the vendor mechanism's
/// objects; the device's owner calls it before the device goes.
void Shutdown();
/// The record to chain into the swapchain's create info in the NVIDIA mode
/// (latency mode on); null in every other mode.
const void* SwapchainCreateNext();
/// The swapchain that now exists, or null just before it is destroyed. In
/// the NVIDIA mode a new swapchain gets the sleep mode and a going one
/// releases a thread waiting in the sleep.
void OnSwapchain(vk::SwapchainKHR swapchain);

/// The game's submit-and-flip: the end of one frame and the start of the
/// next; waits for the frame limit while pacing.
void FrameSubmitted();
/// The oldest submitted frame whose rendering submission ended; 0 for none.
std::uint64_t RenderSubmitEnd();
/// True while this service paces frames (a limit and a mode other than off).
bool PacesFrames();
/// Queues a watch on the frame's GPU completion (latency log only).
void WatchGpu(std::uint64_t mark, vk::Semaphore semaphore, std::uint64_t tick);
void PresentStart(std::uint64_t mark);
void PresentEnd(std::uint64_t mark);
/// The overlay's outputs: the indicator and the smoothed latency in ms.
s32 Indicator();
float RenderLatencyMs();

/// The clock of the pacing: steady-clock nanoseconds and a precise wait.
class Clock {
public:
    virtual ~Clock() = default;
    virtual s64 NowNs() = 0;
    virtual void SleepUntilNs(s64 deadline) = 0;
    /// The host's monotonic clock and `Common::PreciseSleepUntil`.
    static Clock& Host();
};

/// What a vendor mechanism is told of each frame (its markers), called by
/// the pacer at fixed points of the frame's stages.
class Markers {
public:
    virtual ~Markers() = default;
    /// The game submitted frame `id` (before it joins the submitted queue).
    virtual void FrameEnd(u64 id) = 0;
    /// Frame `id` starts (before the pacing wait).
    virtual void FrameStart(u64 id) = 0;
    /// The rendering submission of frame `id` ended.
    virtual void SubmitEnd(u64 id) = 0;
    virtual void PresentStart(u64 id) = 0;
    virtual void PresentEnd(u64 id) = 0;
};

/// The per-frame accounting and pacing over one clock; the service keeps one.
class Pacer {
public:
    explicit Pacer(Clock& clock) : clock{clock} {}

    /// Before frames flow. `markers` (may be null) is told of every frame;
    /// `boost` names the Reflex mode in the latency line.
    void Configure(Mode mode, u64 frame_interval_ns, bool latency_log,
                   Markers* markers = nullptr, bool boost = false);
    /// The vendor mechanism goes (with its device): no more markers.
    void DropMarkers() { markers = nullptr; }
    bool Paces() const { return mode != Mode::Off && interval_ns != 0; }
    Mode GetMode() const { return mode; }

    void FrameSubmitted();
    u64 RenderSubmitEnd();
    void PresentStart(u64 id);
    /// The "Latency:" line when a report window closed with the log on.
    std::optional<std::string> PresentEnd(u64 id);
    /// The GPU finished frame id (from the watch).
    void GpuFinished(u64 id);
    /// The smoothed latency shown by the overlay, ms.
    double AverageMs() const;
    /// Ids waiting for their render submission to end, oldest first.
    std::deque<u64> Submitted() const;
    s64 NextDeadlineNs() const { return next_deadline; }

private:
    struct Slot {
        u64 id = 0;
        s64 start = 0, submitted = 0, submit_end = 0, present_start = 0;
    };
    Slot* SlotOf(u64 id);

    Clock& clock;
    Mode mode = Mode::Off;
    u64 interval_ns = 0;
    bool latency_log = false;
    Markers* markers = nullptr;
    bool boost = false;
    s64 next_deadline = 0;
    u64 next_id = 1;

    mutable std::mutex ring_mutex;
    std::array<Slot, 64> ring{};
    double average_ms = 0;
    bool window_open = false;
    s64 window_start = 0;
    double total = 0, worst = 0, game = 0, gpu_thread = 0, waiting = 0, present = 0,
           gpu_finished = 0;
    u32 gpu_samples = 0, frames = 0;

    mutable std::mutex submitted_mutex;
    std::deque<u64> submitted;
};

} // namespace Vulkan::LowLatency

namespace EmulatorSettingsImpl {

/// The frame limit in FPS, 0 for none, computed once from QM_FPS_LIMIT,
/// QM_VBLANK_HZ, QM_VRR and the display refresh rate.
std::uint32_t GetFrameLimit();
/// The limit for the two texts (null: unset), the VRR switch and the display
/// refresh rate.
std::uint32_t FrameLimitFor(const char* fps_limit, const char* vblank_hz, bool vrr,
                            std::uint32_t refresh_hz);

} // namespace EmulatorSettingsImpl
