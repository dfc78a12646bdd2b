// The re-show of the last frame against frame preparation on another thread,
// on the real presenter and a game window of its own X server. No guest
// memory: the frames are blank ones, so the same cases also run in a build
// with the thread sanitizer, whose shadow memory lies over most of the
// console address range (the console range is never reserved here).

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/libraries/videoout/driver.h"
#include "device_test_support.h"
#include "platform/window/window_sdl.h"
#include "presenter_forwarder.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter_frame.h"

namespace Vulkan {
namespace {

class PresenterReshow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        if (!DeviceTest::VulkanDeviceExists()) {
            GTEST_SKIP() << "no Vulkan device";
        }
        ::unsetenv("QM_WINDOW_MODE");
        ::unsetenv("QM_FULLSCREEN");
        window = std::make_unique<Frontend::WindowSDL>(640, 360, "Quillmoor");
        ASSERT_EQ(window->GetFailure(), Frontend::WindowSDL::Failure::Ok) << window->Error();
        for (int i = 0; i < 3; ++i) {
            window->PollEvents();
            SDL_Delay(1);
        }
        presenter = std::make_unique<Presenter>(*window, nullptr);
    }

    void TearDown() override {
        presenter.reset();
        window.reset();
    }

    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Presenter> presenter;
};

TEST_F(PresenterReshow, ReshownFrameLeavesTheFreeQueueWhileItIsShown) {
    const size_t pool = presenter->PoolSize();
    ASSERT_GE(pool, 2u);
    Frame* frame = presenter->PrepareBlankFrame(false);
    presenter->Present(frame, false, true);
    ASSERT_EQ(presenter->LastPresented(), frame);
    EXPECT_EQ(presenter->FreeFrameCount(), pool);

    Frame* again = presenter->PrepareLastFrame();
    ASSERT_EQ(again, frame);
    // Out of the queue: no preparation can take and rewrite it meanwhile.
    EXPECT_EQ(presenter->FreeFrameCount(), pool - 1);
    std::vector<Frame*> taken;
    for (size_t i = 0; i + 1 < pool; ++i) {
        taken.push_back(presenter->PrepareBlankFrame(false));
        EXPECT_NE(taken.back(), frame);
    }
    EXPECT_EQ(presenter->FreeFrameCount(), 0u);
    presenter->Present(again, true, true);
    EXPECT_EQ(presenter->FreeFrameCount(), 1u);
    Frame* next = presenter->PrepareBlankFrame(false);
    EXPECT_EQ(next, frame);
    taken.push_back(next);
    for (Frame* f : taken) {
        presenter->Present(f, false, false);
    }
}

TEST_F(PresenterReshow, ReshowRacesPreparationCleanly) {
    // The flip side prepares frames while the present side shows them and,
    // between them, re-shows the last one, as the video-out driver's two
    // threads do; a build with the thread sanitizer checks the hand-over.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Frame*> ready;
    bool done = false;
    constexpr int kFrames = 24;
    std::thread present_side([&] {
        int shown = 0;
        while (true) {
            Frame* frame = nullptr;
            {
                std::unique_lock lock{mutex};
                cv.wait(lock, [&] { return done || !ready.empty(); });
                if (ready.empty()) {
                    break;
                }
                frame = ready.front();
                ready.pop_front();
            }
            presenter->Present(frame, false, true);
            ++shown;
            if (Frame* last = presenter->PrepareLastFrame()) {
                EXPECT_EQ(last, frame);
                presenter->Present(last, true, true);
            }
        }
        EXPECT_EQ(shown, kFrames);
    });
    for (int i = 0; i < kFrames; ++i) {
        Frame* frame = presenter->PrepareBlankFrame(false);
        {
            std::scoped_lock lock{mutex};
            ready.push_back(frame);
        }
        cv.notify_one();
    }
    {
        std::scoped_lock lock{mutex};
        done = true;
    }
    cv.notify_one();
    present_side.join();
    EXPECT_EQ(presenter->FreeFrameCount(), presenter->PoolSize());
}

/// Passes every call on to the presenter and notes the re-show attempts and
/// the presents: flips shown, re-shows, and re-shows of another frame than
/// the last presented one.
class PresentLog final : public PresenterForwarder {
public:
    using PresenterForwarder::PresenterForwarder;

    Frame* PrepareLastFrame() override {
        {
            std::scoped_lock lock{mutex};
            ++reshow_attempts;
        }
        cv.notify_all();
        // Presents run on this thread only, so the last presented frame
        // cannot change in between.
        const Frame* last = presenter.LastPresented();
        Frame* frame = presenter.PrepareLastFrame();
        if (frame != nullptr && frame != last) {
            std::scoped_lock lock{mutex};
            ++wrong_reshows;
        }
        return frame;
    }
    void Present(Frame* frame, bool reshown, bool from_flip) override {
        presenter.Present(frame, reshown, from_flip);
        {
            std::scoped_lock lock{mutex};
            reshows += reshown ? 1 : 0;
            flips_shown += !reshown && from_flip ? 1 : 0;
        }
        cv.notify_all();
    }

    std::mutex mutex;
    std::condition_variable cv;
    u64 reshow_attempts = 0;
    u64 reshows = 0;
    u64 flips_shown = 0;
    u64 wrong_reshows = 0;
};

TEST_F(PresenterReshow, DriverReshowsWhileTheFlipSidePrepares) {
    // The driver's swap thread shows the flips and re-shows the last frame on
    // request. Each round, once every flip so far is shown, the re-show is
    // asked for, and as soon as it has begun this thread prepares a pool's
    // worth of blank flips: the flip side takes frames from the free queue,
    // the last of them the last presented one, while the re-show has it.
    PresentLog log{*presenter};
    Libraries::VideoOut::VideoOutDriver::Config config;
    config.presenter = &log;
    config.use_swap_thread = true;
    auto driver = std::make_unique<Libraries::VideoOut::VideoOutDriver>(1920, 1080, config);
    ASSERT_EQ(driver->Open(nullptr), 1);
    Libraries::VideoOut::VideoOutPort* port = driver->GetPort(1);
    ASSERT_NE(port, nullptr);

    constexpr u64 kReshows = 8;
    constexpr int kMostRounds = 200;
    const u64 pool = presenter->PoolSize();
    u64 submitted = 0;
    for (int round = 0; round < kMostRounds; ++round) {
        u64 attempts = 0;
        {
            std::unique_lock lock{log.mutex};
            if (log.reshows >= kReshows) {
                break;
            }
            log.cv.wait(lock, [&] { return log.flips_shown == submitted; });
            attempts = log.reshow_attempts;
        }
        // The request is dropped while the swap thread still finishes the
        // last present: it is made again until the re-show has begun.
        for (;;) {
            driver->DrawLastFrame();
            std::unique_lock lock{log.mutex};
            if (log.reshow_attempts > attempts) {
                break;
            }
            lock.unlock();
            std::this_thread::yield();
        }
        for (u64 i = 0; i < pool; ++i) {
            ASSERT_TRUE(driver->SubmitFlip(port, -1, static_cast<s64>(submitted), true));
            ++submitted;
        }
    }
    {
        // Flips still queued when the driver goes are never shown.
        std::unique_lock lock{log.mutex};
        log.cv.wait(lock, [&] { return log.flips_shown == submitted; });
    }
    driver.reset();

    EXPECT_GE(log.reshows, kReshows) << "the re-shows never found the last frame free";
    EXPECT_EQ(log.wrong_reshows, 0u);
    EXPECT_EQ(presenter->FreeFrameCount(), presenter->PoolSize());
}

} // namespace
} // namespace Vulkan
