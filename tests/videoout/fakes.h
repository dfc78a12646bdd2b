#pragma once

// Test stand-ins for the video-out driver's presenter and clock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/presenter.h"
#include "support/test_time.h"

namespace VideoOutTest {

using Libraries::VideoOut::BufferAttributeGroup;
using Libraries::VideoOut::PresentClock;

/// A clock that the test moves: the present thread runs freely up to the
/// horizon and waits there until the test moves it on. Events scheduled with
/// At run on the present thread at their time, with no driver lock held.
/// Timer waits can oversleep by a fixed amount, as host timers do.
class ManualClock final : public PresentClock {
public:
    explicit ManualClock(s64 oversleep_ns = 0) : oversleep(oversleep_ns) {}

    s64 NowNs() override {
        std::scoped_lock lock(mutex);
        return now;
    }
    void SleepNs(s64 nanoseconds) override {
        if (nanoseconds > 0) {
            AdvanceTo(NowNs() + nanoseconds + oversleep);
        }
    }
    void SleepUntil(TimePoint time) override { AdvanceTo(Ns(time)); }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable&,
                   TimePoint deadline, const std::function<bool()>& ready) override {
        for (;;) {
            if (ready()) {
                return true;
            }
            lock.unlock();
            const bool progressed = Step(Ns(deadline));
            lock.lock();
            if (!progressed) {
                return ready();
            }
        }
    }

    /// Runs fn on the clock's thread at time t.
    void At(s64 t, std::function<void()> fn) {
        std::scoped_lock lock(mutex);
        events.emplace(t, std::move(fn));
    }
    /// Lets the clock run to t and returns once the present thread waits there.
    void RunUntil(s64 t) {
        std::unique_lock lock(mutex);
        const u64 seen = parks;
        horizon = t;
        cv.notify_all();
        cv.wait(lock, [&] { return parked && parks > seen && now == horizon; });
    }
    /// Returns once the present thread waits at the horizon.
    void WaitParked() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return parked && now == horizon; });
    }
    /// Lets the clock run freely (before the driver is destroyed).
    void Release() { RunFree(); }
    s64 Now() const {
        std::scoped_lock lock(mutex);
        return now;
    }

private:
    static s64 Ns(TimePoint time) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch())
            .count();
    }
    void RunFree() {
        std::scoped_lock lock(mutex);
        horizon = std::numeric_limits<s64>::max();
        cv.notify_all();
    }
    void AdvanceTo(s64 target) {
        while (Step(target)) {
        }
    }
    // One step towards target: runs the next due event, or parks at the
    // horizon (true: call again), or reaches the target (false).
    bool Step(s64 target) {
        std::unique_lock lock(mutex);
        const s64 limit = std::min(target, horizon);
        if (!events.empty() && events.begin()->first <= limit) {
            auto node = events.extract(events.begin());
            now = std::max(now, node.key());
            lock.unlock();
            node.mapped()();
            return true;
        }
        if (target <= horizon) {
            now = std::max(now, target);
            return false;
        }
        now = std::max(now, horizon);
        const s64 at = horizon;
        parked = true;
        ++parks;
        cv.notify_all();
        cv.wait(lock, [&] { return horizon != at; });
        parked = false;
        return true;
    }

    mutable std::mutex mutex;
    std::condition_variable cv;
    std::multimap<s64, std::function<void()>> events;
    const s64 oversleep;
    s64 now = 0;
    s64 horizon = 0;
    bool parked = false;
    u64 parks = 0;
};

/// Records what the driver asks of the presenter.
class FakePresenter final : public Libraries::VideoOut::VideoOutPresenter {
public:
    struct Frame {
        u32 id = 0;
        VAddr address = 0; ///< 0 for a black frame
        bool blank = false;
        bool present_scheduler = false;
        u64 marker = ~u64{0};
    };
    struct Presented {
        u32 frame = 0;
        bool reused = false;
        bool game_flip = false;
        s64 time = 0;        ///< the clock's time, when there is one
        u64 vblank_count = 0; ///< the port's vblank count, when there is one
        std::string thread;
    };

    void RegisterVideoOutSurface(const BufferAttributeGroup& group, VAddr address) override {
        std::scoped_lock lock(mutex);
        surfaces.push_back(address);
    }
    Vulkan::Frame* PrepareFrame(const BufferAttributeGroup& group, VAddr address) override {
        std::scoped_lock lock(mutex);
        prepare_threads.push_back(Common::GetCurrentThreadName());
        return Make(Frame{0, address, false, false, ~u64{0}});
    }
    Vulkan::Frame* PrepareBlankFrame(bool present_scheduler) override {
        std::scoped_lock lock(mutex);
        if (present_scheduler) {
            ++blank_on_present_scheduler;
            presented_cv.notify_all();
        }
        return Make(Frame{0, 0, true, present_scheduler});
    }
    Vulkan::Frame* PrepareLastFrame() override { return nullptr; }
    void SetLatencyMarker(Vulkan::Frame* frame, u64 marker) override {
        std::scoped_lock lock(mutex);
        reinterpret_cast<Frame*>(frame)->marker = marker;
    }
    void Present(Vulkan::Frame* frame, bool reused, bool game_flip) override {
        std::unique_lock lock(mutex);
        ++presents_begun;
        presented_cv.notify_all();
        gate_cv.wait(lock, [&] { return !hold_presents; });
        Presented p{reinterpret_cast<Frame*>(frame)->id, reused, game_flip, 0, 0,
                    Common::GetCurrentThreadName()};
        if (clock != nullptr) {
            p.time = clock->NowNs();
        }
        if (Libraries::VideoOut::VideoOutPort* shown = port.load()) {
            std::scoped_lock port_lock(shown->signal_mutex);
            p.vblank_count = shown->vblank_status.count;
        }
        presented.push_back(p);
        presented_cv.notify_all();
    }
    bool IsHdrAvailable() const override { return hdr_available; }
    void SetHdr(bool hdr) override {
        std::scoped_lock lock(mutex);
        hdr_states.push_back(hdr);
    }
    void SetGamma(float value) override {
        std::scoped_lock lock(mutex);
        gamma = value;
    }

    /// Blocks presents until released.
    void Hold(bool hold) {
        {
            std::scoped_lock lock(mutex);
            hold_presents = hold;
        }
        gate_cv.notify_all();
    }
    /// Waits (real time, until the test gives up) until n game flips were
    /// presented.
    bool WaitForGameFlips(std::size_t n) {
        std::unique_lock lock(mutex);
        return presented_cv.wait_until(lock, QmTest::GiveUpTime(),
                                       [&] { return GameFlipsLocked().size() >= n; });
    }
    /// Waits (real time, until the test gives up) until pred() holds under
    /// the mutex.
    template <typename Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock lock(mutex);
        return presented_cv.wait_until(lock, QmTest::GiveUpTime(), pred);
    }
    std::vector<Presented> GameFlips() {
        std::scoped_lock lock(mutex);
        return GameFlipsLocked();
    }
    Frame FrameOf(u32 id) {
        std::scoped_lock lock(mutex);
        return frames[id];
    }

    mutable std::mutex mutex;
    std::vector<VAddr> surfaces;
    std::vector<Presented> presented;
    std::vector<bool> hdr_states;
    std::vector<std::string> prepare_threads;
    u32 blank_on_present_scheduler = 0;
    u32 presents_begun = 0; ///< held ones too
    float gamma = 0.0f;
    bool hdr_available = false;
    PresentClock* clock = nullptr;
    std::atomic<Libraries::VideoOut::VideoOutPort*> port{nullptr};

private:
    Vulkan::Frame* Make(Frame frame) {
        frame.id = static_cast<u32>(frames.size());
        frames.push_back(frame);
        return reinterpret_cast<Vulkan::Frame*>(&frames.back());
    }
    std::vector<Presented> GameFlipsLocked() const {
        std::vector<Presented> flips;
        for (const Presented& p : presented) {
            if (p.game_flip) {
                flips.push_back(p);
            }
        }
        return flips;
    }

    std::deque<Frame> frames;
    std::condition_variable gate_cv;
    std::condition_variable presented_cv;
    bool hold_presents = false;
};

/// A driver on a manual clock with a recording presenter. With global set the
/// driver is the library's.
struct Rig {
    struct Options {
        u32 vblank_hz = 60;
        u32 frame_limit = 0;
        bool swap_thread = false;
        s64 oversleep_ns = 0;
        AmdGpu::Liverpool* liverpool = nullptr;
        bool global = false;
    };

    Rig() : Rig(Options{}) {}
    explicit Rig(const Options& options);
    ~Rig();

    /// Registers count buffers from slot start (addresses kBase + slot * kStride).
    s32 Register(s32 start, s32 count,
                 const Libraries::VideoOut::BufferAttribute* attribute = nullptr);
    /// The clock's vblank period in nanoseconds.
    s64 Period() const { return 1'000'000'000 / vblank_hz; }

    static constexpr VAddr kBase = 0x10000000;
    static constexpr VAddr kStride = 0x01000000;

    ManualClock clock;
    FakePresenter presenter;
    std::unique_ptr<Libraries::VideoOut::VideoOutDriver> own;
    std::unique_ptr<Libraries::VideoOut::VideoOutDriver>& driver;
    Libraries::VideoOut::VideoOutPort* port = nullptr;
    const u32 vblank_hz;
};

/// A 1280x720 linear attribute.
inline Libraries::VideoOut::BufferAttribute Attribute(
    Libraries::VideoOut::PixelFormat format = Libraries::VideoOut::PixelFormat::A8R8G8B8Srgb) {
    return {format, 0, 0, 1280, 720, 1280, 0, 0, 0};
}

} // namespace VideoOutTest
