// Game threads, the command processor, the interrupt path and the present and
// swap threads on one port at once, on the host clock. Built a second time
// with the thread sanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/video_out.h"
#include "core/platform/irq_controller.h"
#include "fakes.h"
#include "video_core/amdgpu/liverpool.h"
#include "support/test_time.h"

namespace {

using namespace Libraries::VideoOut;
using namespace std::chrono_literals;
using Platform::InterruptId;
using Platform::IrqController;

// Runs flips, status reads, event waits, buffer registration and interrupts against port 1 of a
// single driver, each kind of work on its own thread. Two threads together submit 60 flips, which
// a fake presenter receives, and the main thread waits for that number. It then sets `done`, which
// ends the two polling loops, while the other threads end after a fixed amount of work. The final
// checks run after the joins, so they see a port at rest.
constexpr int kDirectFlips = 40;
constexpr int kEopFlips = 20;

TEST(VideoOutThreads, GameThreadsTheCommandProcessorAndThePresentThreadShareThePort) {
    VideoOutTest::FakePresenter presenter;
    AmdGpu::Liverpool gpu;
    VideoOutDriver::Config config;
    config.presenter = &presenter;
    config.liverpool = &gpu;
    config.use_swap_thread = true;
    config.vblank_hz = 240;
    driver = std::make_unique<VideoOutDriver>(1280, 720, config);
    // The port exists only once the driver is built, so the presenter gets it afterwards.
    presenter.port = driver->GetPort(1);

    // The handle has to be 1, because the calls below pass 1 as a literal.
    ASSERT_EQ(sceVideoOutOpen(255, 0, 0, nullptr), 1);
    VideoOutPort* port = driver->GetPort(1);
    BufferAttribute attribute = VideoOutTest::Attribute();
    void* buffers[4];
    for (int i = 0; i < 4; ++i) {
        buffers[i] = reinterpret_cast<void*>(0x40000000ull + i * 0x1000000ull);
    }
    ASSERT_EQ(sceVideoOutRegisterBuffers(1, 0, buffers, 4, &attribute), 0);
    auto queue = Libraries::Kernel::CreateEqueue("flips");
    auto other = Libraries::Kernel::CreateEqueue("others");
    ASSERT_EQ(sceVideoOutAddFlipEvent(queue->Handle(), 1, nullptr), 0);
    ASSERT_EQ(sceVideoOutAddVblankEvent(queue->Handle(), 1, nullptr), 0);
    ASSERT_EQ(sceVideoOutSetFlipRate(1, 0), 0);

    std::atomic<bool> done{false};
    std::atomic<int> flip_events{0};
    std::vector<std::thread> threads;
    // Buffer 0 is busy before any flip runs, so one of the flips below frees it
    // whichever thread gets going first.
    port->labels[0] = 1;
    std::atomic<bool> label_cleared{false};
    threads.emplace_back([&] {  // the command processor waiting for a free buffer
        // The predicate reads the label under `signal_mutex`. If the time runs out with the label
        // still set, `wait_until` returns false and the last checks fail.
        std::unique_lock lock(port->signal_mutex);
        label_cleared =
            port->label_cv.wait_until(lock, QmTest::GiveUpTime(), [&] { return port->labels[0].load() == 0; });
    });
    threads.emplace_back([&] {  // a game thread flipping directly
        for (int i = 0; i < kDirectFlips;) {
            // Leaves room in the queue for the end-of-pipe flips, which must fit.
            if (sceVideoOutIsFlipPending(1) > 7) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const s32 result = sceVideoOutSubmitFlip(1, i % 4, 1, i);
            if (result == ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            ASSERT_EQ(result, 0);
            // Advances only after an accepted flip, so retries do not change the total of 40.
            ++i;
        }
    });
    threads.emplace_back([&] {  // the command processor reaching flip points
        for (int i = 0; i < kEopFlips; ++i) {
            while (sceVideoOutIsFlipPending(1) > 7) {
                std::this_thread::sleep_for(1ms);
            }
            // Set before the submission: set afterwards, it could overwrite the release made by a
            // flip that had already finished, and the buffer would stay busy.
            port->labels[i % 4] = 1;  // busy until its flip is done
            ASSERT_EQ(sceVideoOutSubmitEopFlip(1, i % 4, 1, 1000 + i, nullptr), 0);
            IrqController::Instance().Signal(InterruptId::GfxFlip);
        }
    });
    threads.emplace_back([&] {  // status readers
        while (!done) {
            FlipStatus flip{};
            SceVideoOutVblankStatus vblank{};
            SceVideoOutResolutionStatus resolution{};
            EXPECT_EQ(sceVideoOutGetFlipStatus(1, &flip), 0);
            EXPECT_EQ(sceVideoOutGetVblankStatus(1, &vblank), 0);
            EXPECT_EQ(sceVideoOutGetResolutionStatus(1, &resolution), 0);
            EXPECT_GE(sceVideoOutIsFlipPending(1), 0);
            std::this_thread::sleep_for(200us);
        }
    });
    threads.emplace_back([&] {  // a thread pacing itself on vblanks
        // Ten vblanks at the configured 240 Hz take about 42 ms.
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(sceVideoOutWaitVblank(1), 0);
        }
    });
    threads.emplace_back([&] {  // the game's event loop
        while (!done) {
            Libraries::Kernel::OrbisKernelEvent events[4]{};
            int count = 0;
            // In microseconds, so 10 ms: the loop gets back to `done` even when no event arrives.
            const u32 timeout = 10000;
            Libraries::Kernel::sceKernelWaitEqueue(queue->Handle(), events, 4, &count, &timeout);
            for (int i = 0; i < count; ++i) {
                // The queue also carries vblank events, so only id 0 is counted.
                if (sceVideoOutGetEventId(&events[i]) == 0) {
                    ++flip_events;
                }
            }
        }
    });
    threads.emplace_back([&] {  // more buffers and events coming and going
        void* more[4];
        for (int i = 0; i < 4; ++i) {
            more[i] = reinterpret_cast<void*>(0x50000000ull + i * 0x1000000ull);
        }
        for (int round = 0; round < 20; ++round) {
            const s32 group = sceVideoOutRegisterBuffers(1, 8, more, 4, &attribute);
            // Group 0 belongs to the first four buffers. Each round gets 1 again only because the
            // round before unregistered it.
            ASSERT_EQ(group, 1);
            EXPECT_EQ(sceVideoOutSubmitChangeBufferAttribute(1, group, &attribute), 0);
            EXPECT_EQ(sceVideoOutUnregisterBuffers(1, group), 0);
            // Uses the second queue, so the deletion leaves the event loop's own registrations
            // alone.
            EXPECT_EQ(sceVideoOutAddVblankEvent(other->Handle(), 1, nullptr), 0);
            EXPECT_EQ(sceVideoOutDeleteVblankEvent(other->Handle(), 1), 0);
            std::this_thread::sleep_for(1ms);
        }
    });
    threads.emplace_back([&] {  // the game's end-of-pipe events
        for (int round = 0; round < 20; ++round) {
            EXPECT_EQ(Libraries::GnmDriver::sceGnmAddEqEvent(other->Handle(), 64, nullptr), 0);
            IrqController::Instance().Signal(InterruptId::GfxEop);
            EXPECT_EQ(Libraries::GnmDriver::sceGnmDeleteEqEvent(other->Handle(), 64), 0);
        }
    });

    ASSERT_TRUE(presenter.WaitForGameFlips(kDirectFlips + kEopFlips));
    done = true;
    for (std::thread& t : threads) {
        t.join();
    }
    FlipStatus status{};
    ASSERT_EQ(sceVideoOutGetFlipStatus(1, &status), 0);
    EXPECT_EQ(status.count, static_cast<u64>(kDirectFlips + kEopFlips));
    EXPECT_EQ(status.flipPendingNum, 0);
    EXPECT_EQ(status.gcQueueNum, 0);
    EXPECT_GT(flip_events.load(), 0);
    EXPECT_TRUE(label_cleared);
    EXPECT_EQ(sceVideoOutClose(1), 0);
    // The driver holds pointers to the local presenter and gpu, so it must go before they leave
    // scope. It also goes before the event queues registered with it.
    driver.reset();
    Libraries::Kernel::DeleteEqueue(queue->Handle());
    Libraries::Kernel::DeleteEqueue(other->Handle());
}

} // namespace
