// The present thread on a manual clock: the flip queue's limit, flip rates,
// frame-limit pacing, labels, black frames while the port is closed, the
// swap thread, and the settings it reads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/driver.h"
#include "core/libraries/videoout/presenter.h"
#include "fakes.h"
#include "gpu/shim/settings/qm_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/presenter/vk_low_latency.h"
#include "support/test_time.h"

namespace {

using namespace Libraries::VideoOut;
using VideoOutTest::FakePresenter;
using VideoOutTest::Rig;

// Returns a copy made under the status lock, so a test can check several fields from the same
// moment without holding up the present thread.
FlipStatus Status(VideoOutPort* port) {
    std::scoped_lock lock(port->status_mutex);
    return port->flip_status;
}

// The limit of seventeen counts only flips that name a real buffer. A blank flip, index -1, is
// still accepted when the queue is full, for either value of the last argument.
TEST(PresentThread, SeventeenRealFlipsFitWhileBlankFlipsAlwaysDo) {
    Rig rig;
    ASSERT_EQ(rig.Register(0, 2), 0);
    // The clock stands still: nothing is shown meanwhile.
    for (int i = 0; i < 17; ++i) {
        EXPECT_TRUE(rig.driver->SubmitFlip(rig.port, i % 2, i, true)) << i;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rig.driver->SubmitFlip(rig.port, 0, 17, true));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Flip queue is full"), std::string::npos);
    EXPECT_FALSE(rig.driver->SubmitFlip(rig.port, 1, 17, false));
    EXPECT_TRUE(rig.driver->SubmitFlip(rig.port, -1, 18, true));
    EXPECT_TRUE(rig.driver->SubmitFlip(rig.port, -1, 19, false));
    const FlipStatus status = Status(rig.port);
    // 17 real flips and 2 blank ones make 19; the two refused ones leave no trace. gcQueueNum
    // counts only those submitted with true: 17 + 1 = 18.
    EXPECT_EQ(status.flipPendingNum, 19);
    EXPECT_EQ(status.gcQueueNum, 18);
    EXPECT_EQ(status.count, 0u);
    // The submit time is set on submission, before anything has been shown.
    EXPECT_NE(status.submitTsc, 0u);
}

// The divisor is the flip rate plus one, with negative rates taken as zero.
struct RateCase {
    s32 rate;
    u64 divisor;
};

// A flip goes out only on a vblank whose count is a multiple of the divisor. With rate 2 the
// divisor is 3, so queued flips come exactly three vblanks apart. Rates -1 and -7 behave like 0
// and flip on each vblank.
TEST(PresentThread, FlipsWaitForEveryFlipRatePlusOneVblanks) {
    for (const RateCase c : {RateCase{0, 1}, RateCase{1, 2}, RateCase{2, 3}, RateCase{-1, 1},
                             RateCase{-7, 1}}) {
        SCOPED_TRACE(c.rate);
        Rig rig;
        ASSERT_EQ(rig.Register(0, 2), 0);
        rig.port->flip_rate = c.rate;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, i % 2, i, true));
        }
        // The slowest case needs about twelve vblanks for its four flips, so twenty periods leave
        // room to spare.
        rig.clock.RunUntil(20 * rig.Period());
        const auto flips = rig.presenter.GameFlips();
        ASSERT_EQ(flips.size(), 4u);
        for (std::size_t i = 0; i < flips.size(); ++i) {
            EXPECT_EQ(flips[i].vblank_count % c.divisor, 0u) << i;
            if (i > 0) {
                EXPECT_EQ(flips[i].vblank_count - flips[i - 1].vblank_count, c.divisor);
            }
        }
        EXPECT_EQ(rig.port->flip_rate.load(), c.rate);  // stored as given
    }
}

// With a frame limit, flips follow their own timetable instead of the vblank grid, while the
// vblank count keeps running at 480 Hz. The whole-number divisions give 1,000,000,000 / 60 =
// 16,666,666 ns between flips and 1,000,000,000 / 480 = 2,083,333 ns between vblanks.
TEST(PresentThread, AFrameLimitSpacesFlipsWhileVblanksGoOn) {
    Rig rig({.vblank_hz = 480, .frame_limit = 60});
    constexpr s64 kInterval = 16'666'666;
    ASSERT_EQ(rig.Period(), 2'083'333);
    ASSERT_EQ(rig.Register(0, 2), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, i % 2, i, true));
    }
    // Four flips span three intervals, about 50 ms, so at 90 ms the queue is empty and the time
    // for a fifth has passed.
    rig.clock.RunUntil(90'000'000);  // all four shown, and the game is late for the fifth
    const s64 late = rig.clock.Now();
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 0, 4, true));
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 1, 5, true));
    rig.clock.RunUntil(150'000'000);

    const auto flips = rig.presenter.GameFlips();
    ASSERT_EQ(flips.size(), 6u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(flips[i].time - flips[i - 1].time, kInterval) << i;
        // About eight vblank ticks come between two flips.
        EXPECT_GE(flips[i].vblank_count - flips[i - 1].vblank_count, 7u) << i;
    }
    // The late flip goes out at the very time it was submitted, without waiting for another
    // interval or vblank.
    EXPECT_EQ(flips[4].time, late);
    // After a late flip the next one comes a sixteenth of an interval early: 16,666,666 -
    // 1,041,666 = 15,625,000 ns.
    EXPECT_EQ(flips[5].time - flips[4].time, kInterval - kInterval / 16);
    std::scoped_lock lock(rig.port->signal_mutex);
    // 150,000,000 / 2,083,333 is 72, so at least 70 vblanks must have been counted, also while
    // flips were being held back.
    EXPECT_GE(rig.port->vblank_status.count, 150'000'000 / rig.Period() - 2);
}

// The lower of the two limits wins: a cap of 30 under a frame limit of 60 gives 1,000,000,000 / 30
// = 33,333,333 ns between flips.
TEST(PresentThread, FrameGenerationCapsTheFrameLimit) {
    // This setting is shared by the whole process. It is set before the rig starts and put back to
    // 0 once the rig is gone; otherwise later tests would run under the cap.
    auto& cap = QmSettings::Get().fifo_game_cap;
    cap.store(30);
    {
        Rig rig({.vblank_hz = 480, .frame_limit = 60});
        ASSERT_EQ(rig.Register(0, 2), 0);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, i % 2, i, true));
        }
        rig.clock.RunUntil(100'000'000);
        const auto flips = rig.presenter.GameFlips();
        ASSERT_EQ(flips.size(), 3u);
        EXPECT_EQ(flips[2].time - flips[1].time, 33'333'333);
    }
    cap.store(0);
}

// A label of 1 means that the buffer is in use. Showing a buffer leaves its own label alone; it is
// the next flip, real or blank, that clears the label of the buffer shown before.
TEST(PresentThread, TheNextFlipClearsTheShownBuffersLabel) {
    Rig rig;
    ASSERT_EQ(rig.Register(0, 3), 0);
    // Done after Register, which would set the labels back to 0.
    for (auto& label : rig.port->labels) {
        label = 1;  // as the GPU writes them at the flip points
    }
    std::atomic<bool> woken{false};
    // Waits the way a game would, on the condition variable. The clear has to notify as well as
    // store: without the notification this thread could sleep on and the join below would not
    // return.
    std::thread waiter([&] {
        std::unique_lock lock(rig.port->signal_mutex);
        rig.port->label_cv.wait(lock, [&] { return rig.port->labels[0].load() == 0; });
        woken = true;
    });
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 0, 0, true));
    rig.clock.RunUntil(2 * rig.Period());
    EXPECT_EQ(rig.port->labels[0].load(), 1u);  // shown, still in use
    // Buffer 2 replaces buffer 0, so label 0 is cleared and label 2 stays set.
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 2, 1, true));
    rig.clock.RunUntil(4 * rig.Period());
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(rig.port->labels[0].load(), 0u);
    EXPECT_EQ(rig.port->labels[2].load(), 1u);

    // A blank flip frees buffer 2; the flip after it clears nothing.
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, -1, 2, true));
    rig.clock.RunUntil(6 * rig.Period());
    EXPECT_EQ(rig.port->labels[2].load(), 0u);
    // Set again while the screen is blank. With no shown buffer to release, the next flip must
    // leave this label at 1.
    rig.port->labels[2] = 1;
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 1, 3, true));
    rig.clock.RunUntil(8 * rig.Period());
    EXPECT_EQ(rig.port->labels[2].load(), 1u);
    EXPECT_EQ(rig.port->labels[1].load(), 1u);
    const FlipStatus status = Status(rig.port);
    // The blank flip counts like the real ones, which makes four, and both queue counters are back
    // at zero.
    EXPECT_EQ(status.count, 4u);
    EXPECT_EQ(status.currentBuffer, 1);
    EXPECT_EQ(status.flipArg, 3);
    EXPECT_EQ(status.flipPendingNum, 0);
    EXPECT_EQ(status.gcQueueNum, 0);
}

// The shown buffer's label is cleared before the flip's event goes out: a
// game that flips one buffer again and again writes its next frame, and that
// frame's label, as soon as the event comes, and a clear after the event
// could take the new label back. The port's signal lock, held here, stops
// the present thread inside the clear, just after the label's store.
TEST(PresentThread, TheShownBuffersLabelIsClearedBeforeTheFlipEventGoesOut) {
    Rig rig;
    ASSERT_EQ(rig.Register(0, 1), 0);
    rig.presenter.port = nullptr; // its presents take no port lock
    const Libraries::Kernel::EqueueHandle queue = Libraries::Kernel::CreateEqueue("flips");
    Libraries::Kernel::EqueueEvent added = Libraries::Kernel::NewEvent(
        kFlipEventIdent, Libraries::Kernel::OrbisKernelEvent::VideoOut,
        Libraries::Kernel::OrbisKernelEvent::Add, 0, nullptr);
    ASSERT_TRUE(queue->AddEvent(added));
    {
        std::scoped_lock lock(rig.port->status_mutex);
        rig.port->flip_queues.push_back(queue->Handle());
    }
    Libraries::Kernel::OrbisKernelEvent events[2];
    // A timeout of zero makes each wait a poll: it answers the number of events already there and
    // does not block.
    const u32 now = 0;
    rig.port->labels[0] = 1;
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 0, 0, true));
    rig.clock.RunUntil(2 * rig.Period());
    // Takes the first event off the queue, so that whatever is found later belongs to the second
    // flip. This flip also makes buffer 0 the shown one, whose label the second flip has to clear.
    ASSERT_EQ(queue->WaitForEvents(events, 2, &now), 1) << "the first flip's event";

    // The next frame in the same buffer, its label written, its present held.
    rig.port->labels[0] = 1;
    // Read before the second flip is submitted, so that a higher number proves that this flip's
    // present has begun.
    u32 begun = 0;
    {
        std::scoped_lock lock(rig.presenter.mutex);
        begun = rig.presenter.presents_begun;
    }
    rig.presenter.Hold(true);
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 0, 1, true));
    // The clock runs on a thread of its own, leaving this one free to take the signal lock and
    // release the present while time moves on.
    std::thread clock([&] { rig.clock.RunUntil(4 * rig.Period()); });
    EXPECT_TRUE(rig.presenter.WaitFor([&] { return rig.presenter.presents_begun > begun; }))
        << "the second flip's present began";
    u64 label = 1;
    int early_events = -1;
    {
        // Taken while the present is still held. If the present were released first, the flip
        // could finish before the lock is in place and the order could not be seen.
        std::unique_lock signal(rig.port->signal_mutex);
        // Released by a thread that holds no lock, so that no lock is taken
        // under this one but the queue's.
        std::thread([&] { rig.presenter.Hold(false); }).join();
        // Bounds the loop, so a label that is never cleared shows up as a failed check instead of
        // a hang.
        const auto deadline = QmTest::GiveUpTime();
        while (rig.port->labels[0].load() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        label = rig.port->labels[0].load();
        // Polled with the signal lock still held. The present thread has stored the label but
        // cannot get past the clear, so an event found here must have been sent before it.
        early_events = queue->WaitForEvents(events, 2, &now);
    }
    // Joined only after the signal lock is released, because the present thread needs that lock to
    // finish the flip.
    clock.join();
    EXPECT_EQ(label, 0u) << "the flip clears the shown buffer's label";
    EXPECT_EQ(early_events, 0)
        << "the flip's event went out before the shown buffer's label was cleared";
    // Once the lock is free the event does arrive, so it was held back and not lost.
    EXPECT_EQ(queue->WaitForEvents(events, 2, &now), 1) << "the second flip's event";
    EXPECT_EQ(Status(rig.port).count, 2u);
}

// Follows each flip to its prepared frame: index 1 must carry the address of the second buffer,
// kBase + kStride, and index -1 a blank frame.
TEST(PresentThread, FramesCarryTheirMarkersAndBuffers) {
    Rig rig;
    ASSERT_EQ(rig.Register(0, 2, nullptr), 0);
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 1, 0, true));
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, -1, 0, true));
    rig.clock.RunUntil(4 * rig.Period());
    const auto flips = rig.presenter.GameFlips();
    ASSERT_EQ(flips.size(), 2u);
    const FakePresenter::Frame first = rig.presenter.FrameOf(flips[0].frame);
    EXPECT_EQ(first.address, Rig::kBase + Rig::kStride);
    EXPECT_EQ(first.marker, 0u);  // no low-latency frame is queued
    EXPECT_FALSE(flips[0].reused);
    const FakePresenter::Frame blank = rig.presenter.FrameOf(flips[1].frame);
    // A blank flip asked for by the game is a game flip, prepared away from the present scheduler.
    // The black frames of a closed port, tested next, are prepared on it.
    EXPECT_TRUE(blank.blank);
    EXPECT_FALSE(blank.present_scheduler);  // prepared on the GPU side
}

// While the port is closed, the present thread makes black frames by itself, marked as no game
// flip. After Open it stops: ten more periods without a submitted flip add nothing.
TEST(PresentThread, AClosedPortShowsOneBlackFramePerVblank) {
    Rig rig({.oversleep_ns = 20'000});
    rig.clock.RunUntil(10 * rig.Period() + 1);
    std::size_t blanks = 0;
    {
        std::scoped_lock lock(rig.presenter.mutex);
        for (const auto& p : rig.presenter.presented) {
            EXPECT_FALSE(p.game_flip);
            ++blanks;
        }
        EXPECT_EQ(rig.presenter.blank_on_present_scheduler, blanks);
    }
    // Ten periods give about ten frames; the bounds leave room for the first and last vblank.
    EXPECT_GE(blanks, 8u);
    EXPECT_LE(blanks, 11u);
    ASSERT_EQ(rig.driver->Open(nullptr), 1);
    rig.clock.RunUntil(20 * rig.Period() + 1);
    std::scoped_lock lock(rig.presenter.mutex);
    EXPECT_EQ(rig.presenter.presented.size(), blanks);
}

// With the presenter held, the swap thread stays stuck in its first job. Black frames due in the
// next seventeen periods are skipped, not queued, so the count of prepared ones stays at 1.
TEST(PresentThread, BlackFramesAreDroppedWhileTheSwapThreadIsBusy) {
    Rig rig({.swap_thread = true, .oversleep_ns = 20'000});
    rig.presenter.Hold(true);
    rig.clock.RunUntil(3 * rig.Period() + 1);
    // The first black frame's job runs and then waits in Present.
    ASSERT_TRUE(rig.presenter.WaitFor([&] { return rig.presenter.blank_on_present_scheduler > 0; }));
    rig.clock.RunUntil(20 * rig.Period() + 1);
    {
        std::scoped_lock lock(rig.presenter.mutex);
        EXPECT_EQ(rig.presenter.blank_on_present_scheduler, 1u);
    }
    // Let go before the rig is destroyed, since the swap thread is still waiting in Present.
    rig.presenter.Hold(false);
}

// Game flips, unlike black frames, are kept while the swap thread is busy, and all three are shown
// after the hold ends.
TEST(PresentThread, FlipsWaitForTheSwapThreadNeverDropped) {
    Rig rig({.swap_thread = true});
    ASSERT_EQ(rig.Register(0, 2), 0);
    // An open port makes no black frames, so only the three game flips reach the swap thread.
    ASSERT_EQ(rig.driver->Open(nullptr), 1);
    rig.presenter.Hold(true);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, i % 2, i, true));
    }
    rig.clock.RunUntil(10 * rig.Period());
    // Counted when handed over, shown when the presenter is free.
    EXPECT_EQ(Status(rig.port).count, 3u);
    EXPECT_TRUE(rig.presenter.GameFlips().empty());
    rig.presenter.Hold(false);
    ASSERT_TRUE(rig.presenter.WaitForGameFlips(3));
    for (const auto& p : rig.presenter.GameFlips()) {
        EXPECT_EQ(p.thread, "qm:Present");
    }
}

// The request alone is not enough: the HDR state is set only at a flip where the presenter reports
// HDR as available. The recorded list shows one change, to true, after the second flip.
TEST(PresentThread, HdrFollowsTheRequestWhenTheSwapchainOffersIt) {
    Rig rig;
    ASSERT_EQ(rig.Register(0, 1), 0);
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 0, 0, true));
    rig.clock.RunUntil(3 * rig.Period());
    {
        std::scoped_lock lock(rig.presenter.mutex);
        EXPECT_TRUE(rig.presenter.hdr_states.empty());  // not offered: left alone
        rig.presenter.hdr_available = true;
    }
    rig.port->hdr_requested = true;
    ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, 0, 1, true));
    rig.clock.RunUntil(6 * rig.Period());
    std::scoped_lock lock(rig.presenter.mutex);
    EXPECT_EQ(rig.presenter.hdr_states, std::vector<bool>{true});
}

// Flips submitted with false are prepared on the command processor's thread when the driver has
// one. Open also publishes the port to it through display_port.
TEST(PresentThread, DirectFlipsArePreparedOnTheCommandProcessor) {
    AmdGpu::Liverpool gpu;
    Rig rig({.liverpool = &gpu});
    ASSERT_EQ(rig.Register(0, 2), 0);
    ASSERT_EQ(rig.driver->Open(nullptr), 1);
    EXPECT_EQ(gpu.display_port.load(), rig.port);
    std::string thread;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.driver->SubmitFlip(rig.port, i % 2, 10 + i, false));
    }
    // Runs on the same thread as the preparations and records its name. The name is read right
    // after the call, so the test relies on the call returning only when the command has run.
    gpu.SendCommand<true>([&] { thread = Common::GetCurrentThreadName(); });
    // Fifteen characters is the longest thread name that Linux keeps.
    EXPECT_EQ(thread, "Larkspur:GpuCom");
    rig.clock.RunUntil(10 * rig.Period());
    const auto flips = rig.presenter.GameFlips();
    ASSERT_EQ(flips.size(), 3u);
    EXPECT_EQ(rig.presenter.FrameOf(flips[1].frame).address, Rig::kBase + Rig::kStride);
    EXPECT_EQ(Status(rig.port).flipArg, 12);
    std::scoped_lock lock(rig.presenter.mutex);
    EXPECT_EQ(rig.presenter.prepare_threads, std::vector<std::string>(3, "Larkspur:GpuCom"));
}

// Nothing is registered in this rig, so slot 3 has no group. Submitting it ends the process with
// code 23, where a full queue only makes SubmitFlip answer false.
TEST(PresentThread, FlippingAFreeSlotStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Rig rig;
            rig.driver->SubmitFlip(rig.port, 3, 0, true);
        },
        testing::ExitedWithCode(23), "Trying to flip an unregistered buffer!");
}

TEST(PresentSettings, VblankFrequency) {
    // Zero and negative numbers give 480 Hz. The text must be a number from end to end: "144Hz"
    // and " 144" fall back to 60, as does 99999999999, which does not fit in 32 bits.
    const std::pair<const char*, u32> cases[] = {
        // A text that is no number is the default, not "do not wait".
        {nullptr, 60}, {"0", 480}, {"-5", 480}, {"abc", 60}, {"144", 144}, {"", 60},
        {"99999999999", 60}, {"144Hz", 60}, {" 144", 60},
    };
    for (const auto& [text, hz] : cases) {
        EXPECT_EQ(VblankFrequencyFrom(text), hz) << (text ? text : "unset");
    }
    // The whole-number periods that follow from these rates: 60 Hz gives 16,666,666 ns and 480 Hz
    // gives 2,083,333 ns.
    EXPECT_EQ(1'000'000'000u / VblankFrequencyFrom(nullptr), 16'666'666u);
    EXPECT_EQ(1'000'000'000u / VblankFrequencyFrom("0"), 2'083'333u);
}

// "0" and "0x" turn the swap thread off. Being unset or empty leaves it on, and so does a word
// such as "no".
TEST(PresentSettings, SwapThreadSwitch) {
    EXPECT_TRUE(UseSwapThreadFrom(nullptr));
    EXPECT_FALSE(UseSwapThreadFrom("0"));
    EXPECT_FALSE(UseSwapThreadFrom("0x"));
    for (const char* on : {"", "1", "no"}) {
        EXPECT_TRUE(UseSwapThreadFrom(on)) << '"' << on << '"';
    }
}

// A usable fps text sets the limit, and "0" means none. Without one, a limit is chosen only if the
// vblank text is zero or negative: the refresh rate, at most 120, so 144 gives 120 and 60 gives
// 60. With vrr the ceiling lies below the refresh rate: at 100 Hz it is 97, which also lowers a
// wish for 99 but leaves 90 alone.
TEST(PresentSettings, FrameLimit) {
    // One call of FrameLimitFor and its answer; a null text stands for an unset variable, and a
    // limit of 0 for no limit.
    struct Case {
        const char* fps;
        const char* vblank;
        bool vrr;
        u32 refresh;
        u32 limit;
    };
    const Case cases[] = {
        {nullptr, nullptr, false, 144, 0},  {"75", nullptr, false, 144, 75},
        {"0", "0", false, 144, 0},          {nullptr, "0", false, 144, 120},
        {nullptr, "0", false, 60, 60},      {nullptr, "60", false, 144, 0},
        {"-1", "-2", false, 100, 100},      {nullptr, "0", true, 144, 120},
        {nullptr, "0", true, 100, 97},      {"90", "0", true, 100, 90},
        {"99", "0", true, 100, 97},         {nullptr, "0", true, 240, 120},
        {"abc", nullptr, true, 144, 0},     {"99999999999", nullptr, false, 144, 0},
        {"99999999999", "0", false, 144, 120}, {"1000000000", nullptr, false, 60, 1000000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EmulatorSettingsImpl::FrameLimitFor(c.fps, c.vblank, c.vrr, c.refresh), c.limit)
            << (c.fps ? c.fps : "-") << ' ' << (c.vblank ? c.vblank : "-") << ' ' << c.vrr << ' '
            << c.refresh;
    }
}

// The program's form of the driver: settings from the environment, the
// presenter the library was given, the host clock.
TEST(PresentSettings, PresentThreadSwitchPicksWhereFramesArePresented) {
    // With "0" the present thread calls the presenter itself; with "1" the frame is handed to the
    // swap thread. The thread name recorded at the flip tells which one it was.
    for (const auto& [value, thread] :
         {std::pair{"0", "Larkspur:Presen"}, std::pair{"1", "qm:Present"}}) {
        FakePresenter presenter;
        // The presenter must be set before the driver is built, and it is declared outside the
        // driver's block so that it outlives the driver's threads.
        SetPresenter(&presenter);
        ::setenv("QM_PRESENT_THREAD", value, 1);
        {
            VideoOutDriver driver(1280, 720);
            VideoOutPort* port = driver.GetPort(1);
            presenter.port = port;
            void* address = reinterpret_cast<void*>(0x20000000);
            const BufferAttribute attribute = VideoOutTest::Attribute();
            ASSERT_EQ(driver.RegisterBuffers(port, 0, &address, 1, &attribute), 0);
            ASSERT_EQ(driver.Open(nullptr), 1);
            ASSERT_TRUE(driver.SubmitFlip(port, 0, 0, true));
            // This driver runs on the host clock, so the test waits for the flip to arrive instead
            // of moving time forward.
            ASSERT_TRUE(presenter.WaitForGameFlips(1));
            EXPECT_EQ(presenter.GameFlips()[0].thread, thread) << value;
        }
        // Cleared only after the driver's block has ended, and before the local presenter is
        // destroyed, so the library keeps no pointer to it.
        SetPresenter(nullptr);
    }
    ::unsetenv("QM_PRESENT_THREAD");
}

} // namespace
