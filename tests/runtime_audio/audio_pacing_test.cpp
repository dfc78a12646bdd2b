// With QM_AUDIO=none the ports play nothing but still pace the game: every
// buffer takes its time at 48 kHz.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "runtime/audio/audio_out.h"

namespace {

TEST(AudioTimerSink, EveryBufferTakesOneBufferTime) {
    const std::int32_t init = sceAudioOutInit();
    ASSERT_TRUE(init == 0 || init == static_cast<std::int32_t>(0x8026000Eu));
    testing::internal::CaptureStdout();
    const std::int32_t h = sceAudioOutOpen(0, 0, 0, 256, 48000, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_GE(h, 0);
    EXPECT_NE(printed.find("Runtime: audio backend timer (silent)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Runtime: audio port 0 opened (type 0, 2 ch -> 2 ch, s16, 256 frames)\n"),
              std::string::npos)
        << printed;

    const std::vector<std::int16_t> buffer(512, 100);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(sceAudioOutOutput(h, buffer.data()), 512);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto buffer_time = std::chrono::nanoseconds(256ll * 1000000000 / 48000);
    EXPECT_GE(elapsed, 99 * buffer_time);
    EXPECT_EQ(sceAudioOutClose(h), 0);

    testing::internal::CaptureStdout();
    runtime_audio_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: audio ports opened=1, buffers output=100\n");
}

// Closing takes the port: an output call in progress on another thread (here
// waiting for its deadline) finishes before the port goes away. The first
// output of a fresh port sets the deadline one buffer time after it starts,
// and the second holds the port until then, so a close that waited returns
// no earlier. Should the close come first (the game thread late for its
// second call on a busy machine), that output finds the port closed and the
// round is run again.
TEST(AudioTimerSink, CloseWaitsForAnOutputInProgress) {
    const std::int32_t init = sceAudioOutInit();
    ASSERT_TRUE(init == 0 || init == static_cast<std::int32_t>(0x8026000Eu));
    constexpr std::int32_t kNotOpen = static_cast<std::int32_t>(0x80260001u);
    const auto buffer_time = std::chrono::nanoseconds(2048ll * 1000000000 / 48000);
    const std::vector<std::int16_t> buffer(4096, 500);
    bool waited = false;
    for (int round = 0; round < 20 && !waited; ++round) {
        const std::int32_t h = sceAudioOutOpen(0, 0, 0, 2048, 48000, 1);
        ASSERT_GE(h, 0);
        std::atomic<bool> first_done{false};
        std::int32_t second = 0;
        std::chrono::steady_clock::time_point first_start;
        std::thread game([&] {
            first_start = std::chrono::steady_clock::now();
            sceAudioOutOutput(h, buffer.data());
            first_done = true;
            // Waits about 43 ms for its deadline, holding the port.
            second = sceAudioOutOutput(h, buffer.data());
        });
        while (!first_done) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(sceAudioOutClose(h), 0);
        const auto closed = std::chrono::steady_clock::now();
        game.join();
        if (second == kNotOpen) {
            continue;
        }
        EXPECT_EQ(second, 4096);
        EXPECT_GE(closed, first_start + buffer_time);
        EXPECT_EQ(sceAudioOutOutput(h, buffer.data()), kNotOpen);
        waited = true;
    }
    EXPECT_TRUE(waited) << "every close came before the second output";
}

} // namespace
