#include "playback.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace AvPlayerTest {

PlayResult PlayToEnd(AvPlayerHandle handle, const std::set<int>& keep, int stop_after,
                     std::chrono::seconds bound) {
    PlayResult result;
    const auto deadline = std::chrono::steady_clock::now() + bound;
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
                const std::size_t size = static_cast<std::size_t>(video.details.video.pitch) *
                                         video.details.video.height * 3 / 2;
                result.kept[result.video_frames] =
                    std::string(reinterpret_cast<const char*>(video.data), size);
            }
            ++result.video_frames;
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
        EXPECT_EQ(sceAvPlayerEnableStream(handle, static_cast<u32>(i)), 0);
    }
    EXPECT_EQ(sceAvPlayerStart(handle), 0);
    return count;
}

std::size_t Nv12FrameSize(int width, int height) {
    const std::size_t chroma_width = static_cast<std::size_t>(width + 1) / 2 * 2;
    const std::size_t chroma_height = static_cast<std::size_t>(height + 1) / 2;
    return static_cast<std::size_t>(width) * height + chroma_width * chroma_height;
}

::testing::AssertionResult FrameMatches(const std::string& buffer, const AvPlayerFrameInfoEx& info,
                                        const std::string& nv12, int index, int width,
                                        int height) {
    const std::size_t frame_size = Nv12FrameSize(width, height);
    if (nv12.size() < (static_cast<std::size_t>(index) + 1) * frame_size) {
        return ::testing::AssertionFailure() << "ffmpeg decoded no frame " << index;
    }
    const char* frame = nv12.data() + static_cast<std::size_t>(index) * frame_size;
    const std::size_t pitch = info.details.video.pitch;
    const std::size_t rows = info.details.video.height;
    const std::size_t chroma_width = static_cast<std::size_t>(width + 1) / 2 * 2;
    const std::size_t chroma_rows = static_cast<std::size_t>(height + 1) / 2;
    if (buffer.size() < pitch * rows * 3 / 2) {
        return ::testing::AssertionFailure() << "the buffer holds " << buffer.size() << " bytes";
    }
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t from = std::min<std::size_t>(row, height - 1);
        if (std::memcmp(buffer.data() + row * pitch, frame + from * width, width) != 0) {
            return ::testing::AssertionFailure()
                   << "frame " << index << ": luma row " << row << " differs";
        }
    }
    const char* chroma = frame + static_cast<std::size_t>(width) * height;
    const char* chroma_out = buffer.data() + pitch * rows;
    for (std::size_t row = 0; row < rows / 2; ++row) {
        const std::size_t from = std::min(row, chroma_rows - 1);
        if (std::memcmp(chroma_out + row * pitch, chroma + from * chroma_width, chroma_width) !=
            0) {
            return ::testing::AssertionFailure()
                   << "frame " << index << ": chroma row " << row << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace AvPlayerTest
