#pragma once

// Driving a player as a game does: waiting for it to be ready, enabling its
// streams, polling frames until it ends, and comparing frames with ffmpeg's.

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/avplayer/avplayer.h"
#include "fake_guest.h"

namespace AvPlayerTest {

struct PlayResult {
    int video_frames = 0;
    int audio_frames = 0;
    std::int64_t audio_samples = 0;  ///< per channel
    std::vector<u64> video_timestamps;
    std::vector<u64> audio_timestamps;
    /// Whole frame buffers (pitch x rounded height x 3 / 2 bytes) by index.
    std::map<int, std::string> kept;
    AvPlayerFrameInfoEx first_video{};
    AvPlayerFrameInfo first_audio{};
    bool ended = false;  ///< the player became inactive before the test gave up
};

/// Polls video and audio until the player is no longer active (or until
/// stop_after video frames, or the test gives up), keeping the listed frames.
PlayResult PlayToEnd(AvPlayerHandle handle, const std::set<int>& keep = {},
                     int stop_after = -1);

/// After StateReady: enables every stream the player lists and starts it.
/// Returns the stream count.
int EnableAllAndStart(AvPlayerHandle handle);

} // namespace AvPlayerTest
