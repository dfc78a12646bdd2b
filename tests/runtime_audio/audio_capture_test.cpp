// A tone made by ffmpeg, played through an output port on SDL's disk driver,
// appears in the captured file at the master gain.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "at9_writer.h"
#include "runtime/audio/audio_out.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace {

using namespace QmTest;

TEST(AudioCapture, ToneReachesTheDeviceAtTheMasterGain) {
    TempDir dir;
    const std::string capture = (dir / "device.raw").string();
    const std::string tone_path = (dir / "tone.raw").string();
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    const ProcessResult r = RunProcess({kFfmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        "sine=frequency=1000:sample_rate=48000:duration=0.5", "-ac", "2", "-f",
                                        "s16le", tone_path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::uint8_t> tone_bytes = ReadBytes(tone_path);
    std::vector<std::int16_t> tone(tone_bytes.size() / 2);
    std::memcpy(tone.data(), tone_bytes.data(), tone.size() * 2);

    ASSERT_EQ(sceAudioOutInit(), 0);
    testing::internal::CaptureStdout();
    const std::int32_t h = sceAudioOutOpen(0, 0, 0, 1024, 48000, 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_GE(h, 0);
    EXPECT_NE(printed.find("Runtime: audio backend disk\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("gain 0.50\n"), std::string::npos) << printed;

    const std::size_t buffer_values = 1024 * 2;
    const std::size_t buffers = tone.size() / buffer_values;
    for (std::size_t b = 0; b < buffers; ++b) {
        ASSERT_EQ(sceAudioOutOutput(h, tone.data() + b * buffer_values), 2048);
    }
    // The queue is primed with silence; the tone (whose first sample is 0)
    // follows it. The device plays what is queued before it closes: the
    // compared part of the tone is waited for in the file.
    const std::size_t compared = 4800 * 2;
    std::vector<std::int16_t> captured;
    std::size_t first = 0;
    const auto played = [&] {
        const std::vector<std::uint8_t> bytes = ReadBytes(capture);
        captured.assign(bytes.size() / 2, 0);
        std::memcpy(captured.data(), bytes.data(), captured.size() * 2);
        first = 0;
        while (first < captured.size() && captured[first] == 0) {
            ++first;
        }
        return first < captured.size() && captured.size() >= first + compared;
    };
    EXPECT_TRUE(QmTest::PollUntil(played));
    ASSERT_EQ(sceAudioOutClose(h), 0);
    played();
    ASSERT_GE(first, 2u);
    first -= 2;
    ASSERT_GE(captured.size(), first + compared);
    int worst = 0;
    for (std::size_t i = 0; i < compared; ++i) {
        const int expected = static_cast<std::int16_t>(tone[i] * 0.5f);
        worst = std::max(worst, std::abs(captured[first + i] - expected));
    }
    EXPECT_LE(worst, 1);
}

} // namespace
