#pragma once

// The movies of the movie player's tests, made once per process with
// ffmpeg's lavfi sources, and ffmpeg's and ffprobe's own answers about them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace AvPlayerTest {

struct Movies {
    std::filesystem::path folder;    ///< the /app0 of the tests
    std::filesystem::path main;      ///< 320 x 240, 30 fps, 2 s, H.264 + AAC stereo 48 kHz
    std::filesystem::path odd;       ///< the same at 318 x 238
    std::filesystem::path video_only;
    std::filesystem::path faststart;  ///< main with its index ahead of the media data
    std::filesystem::path truncated; ///< the first half of main (its index is at the end)
    std::filesystem::path truncated_data; ///< index first, half of the media data
    std::filesystem::path no_playable; ///< mpeg4 (ASP) video and MP3 audio only
    std::filesystem::path not_container; ///< bytes of no known format
    /// An MPEG-TS video whose size changes twice: 30 frames of 320 x 240,
    /// 15 of 640 x 480, then 30 of 160 x 120 (each part also on its own).
    std::filesystem::path resized;
    std::filesystem::path resized_parts[3];
    /// Fixtures of mutated movies (tests/avplayer/fixtures): H.264 and
    /// 8-channel AAC whose last audio packets the decoder refuses, read whole
    /// by the demuxer before that; and H.264 alone whose decoder refuses a
    /// packet after the demuxer's end of file.
    std::filesystem::path audio_error;
    std::filesystem::path video_error;
};
const Movies& GetMovies();

/// ffprobe's decoded-frame count of the video stream.
int ProbeFrameCount(const std::filesystem::path& movie);
/// ffprobe's total of decoded audio samples per channel, and the frame count.
std::pair<std::int64_t, int> ProbeAudioSamples(const std::filesystem::path& movie);
/// ffmpeg's decode of the whole video to NV12, frame after frame.
std::string DecodeNv12(const std::filesystem::path& movie);

/// Bytes of one frame in ffmpeg's NV12 rawvideo output.
std::size_t Nv12FrameSize(int width, int height);

/// Compares a frame buffer (pitch bytes a row, rows rows of luma and half as
/// many of chroma) with frame index of ffmpeg's NV12 decode: every row of the
/// picture, and the rows below it, which repeat its last row.
::testing::AssertionResult FrameMatches(const std::string& buffer, std::size_t pitch,
                                        std::size_t rows, const std::string& nv12, int index,
                                        int width, int height);

} // namespace AvPlayerTest
