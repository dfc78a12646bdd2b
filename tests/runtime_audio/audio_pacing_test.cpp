// With QM_AUDIO=none the ports play nothing but still pace the game: every
// buffer takes its time at 48 kHz.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/audio/audio_out.h"

namespace {

TEST(AudioTimerSink, EveryBufferTakesOneBufferTime) {
    ASSERT_EQ(sceAudioOutInit(), 0);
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

} // namespace
