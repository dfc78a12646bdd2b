/*
 * Polls the player from the calling thread. EnableAllAndStart readies the streams; PlayToEnd then
 * makes one video and one audio request per pass, gathering counts, timestamps and chosen frames
 * in a PlayResult.
 */
#include "playback.h"
#include "support/test_time.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace AvPlayerTest {

PlayResult PlayToEnd(AvPlayerHandle handle, const std::set<int>& keep, int stop_after) {
    PlayResult result;
    // A player that stays active ends the loop here with ended still false.
    const auto deadline = QmTest::GiveUpTime();
    while (std::chrono::steady_clock::now() < deadline) {
        if (!sceAvPlayerIsActive(handle)) {
            result.ended = true;
            break;
        }
        bool got = false;
        AvPlayerFrameInfoEx video{};
        if (sceAvPlayerGetVideoDataEx(handle, &video)) {
            got = true;
            if (result.video_frames == 0) {
                result.first_video = video;
            }
            result.video_timestamps.push_back(video.timestamp);
            if (keep.count(result.video_frames) != 0) {
                // Luma takes pitch x height bytes and chroma half as much: 320 x 240 gives 115200.
                const std::size_t size = static_cast<std::size_t>(video.details.video.pitch) *
                                         video.details.video.height * 3 / 2;
                result.kept[result.video_frames] =
                    std::string(reinterpret_cast<const char*>(video.data), size);
            }
            ++result.video_frames;
            // Tested only after a frame arrives, so 0 stops after one frame, as 1 does.
            if (stop_after >= 0 && result.video_frames >= stop_after) {
                break;
            }
        }
        AvPlayerFrameInfo audio{};
        if (sceAvPlayerGetAudioData(handle, &audio)) {
            got = true;
            if (result.audio_frames == 0) {
                result.first_audio = audio;
            }
            result.audio_timestamps.push_back(audio.timestamp);
            const u32 channels = audio.details.audio.channel_count;
            if (channels != 0) {
                // Two bytes per sample: 4096 bytes of stereo count as 1024.
                result.audio_samples += audio.details.audio.size / (channels * 2);
            }
            ++result.audio_frames;
        }
        if (!got) {
            std::this_thread::yield();
        }
    }
    return result;
}

int EnableAllAndStart(AvPlayerHandle handle) {
    const s32 count = sceAvPlayerStreamCount(handle);
    for (s32 i = 0; i < count; ++i) {
        // EXPECT, because gtest's ASSERT macros need a function returning void.
        EXPECT_EQ(sceAvPlayerEnableStream(handle, static_cast<u32>(i)), 0);
    }
    EXPECT_EQ(sceAvPlayerStart(handle), 0);
    return count;
}

} // namespace AvPlayerTest
