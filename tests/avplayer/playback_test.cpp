// Movies played through the library's exports as a game plays them, checked
// against ffmpeg's own decode and ffprobe's counts: every frame, byte for
// byte where it matters, the audio samples, the events, looping, pausing,
// stopping and the return of every buffer to the game.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/libraries/avplayer/avplayer_state.h"
#include "fake_guest.h"
#include "playback.h"
#include "test_host.h"

namespace AvPlayerTest {
namespace {

/// The state events in order, without the excursions to buffering (a
/// StateBuffering and the StatePlay that ends it), which come and go with
/// how fast the test takes frames.
std::vector<s32> StateSequence(const std::vector<s32>& ids) {
    std::vector<s32> out;
    bool buffering = false;
    for (const s32 id : ids) {
        if (id == static_cast<s32>(AvPlayerEvents::StateBuffering)) {
            buffering = true;
            continue;
        }
        if (buffering && id == static_cast<s32>(AvPlayerEvents::StatePlay)) {
            buffering = false;
            continue;
        }
        buffering = false;
        out.push_back(id);
    }
    return out;
}

class Player : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InstallHost(GetMovies().folder);
    }

    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(sceAvPlayerClose(handle), 0);
            handle = nullptr;
        }
        EXPECT_EQ(allocator.Live(), 0) << "frame buffers left with the game after close";
        EXPECT_EQ(allocator.Faults(), 0);
        EXPECT_EQ(CallsOffGuestThreads(), 0) << "game functions called off guest threads";
    }

    /// A player on the movie, by the game's file callbacks or by its /app0 path.
    void Open(const std::filesystem::path& movie, bool callbacks, bool auto_start = false) {
        if (callbacks) {
            file = std::make_unique<FakeFile>(movie);
        }
        AvPlayerInitData init = MakeInit(allocator, file.get(), &events, 4, auto_start);
        handle = sceAvPlayerInit(&init);
        ASSERT_NE(handle, nullptr);
        const std::string path = "/app0/" + movie.filename().string();
        ASSERT_EQ(sceAvPlayerAddSource(handle, path.c_str()), 0);
    }

    void OpenAndStart(const std::filesystem::path& movie, bool callbacks) {
        Open(movie, callbacks);
        ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateReady));
        ASSERT_GT(EnableAllAndStart(handle), 0);
    }

    FakeAllocator allocator;
    std::unique_ptr<FakeFile> file;
    EventLog events;
    AvPlayerHandle handle = nullptr;
};

struct DecodeCase {
    const char* name;
    bool odd;        ///< the 318 x 238 movie, else 320 x 240
    bool callbacks;  ///< through the game's file callbacks, else its /app0 path
};

class Decode : public Player, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decode, GivesFfmpegsFramesAndSamplesWithRisingTimestamps) {
    const DecodeCase& c = GetParam();
    const Movies& movies = GetMovies();
    const std::filesystem::path movie = c.odd ? movies.odd : movies.main;
    const int width = c.odd ? 318 : 320;
    const int height = c.odd ? 238 : 240;
    OpenAndStart(movie, c.callbacks);
    const PlayResult played = PlayToEnd(handle, {0, 15, 59});
    ASSERT_TRUE(played.ended);

    EXPECT_EQ(played.video_frames, ProbeFrameCount(movie));
    const std::string nv12 = DecodeNv12(movie);
    for (const int index : {0, 15, 59}) {
        ASSERT_EQ(played.kept.count(index), 1u) << "no frame " << index;
        EXPECT_TRUE(FrameMatches(played.kept.at(index), played.first_video.details.video.pitch,
                                 played.first_video.details.video.height, nv12, index, width,
                                 height));
    }
    const AvPlayerVideoFrameDetailsEx& video = played.first_video.details.video;
    EXPECT_EQ(video.width, 320u);
    EXPECT_EQ(video.height, 240u);
    EXPECT_EQ(video.pitch, 320u);
    EXPECT_EQ(video.crop_left_offset, 0u);
    EXPECT_EQ(video.crop_top_offset, 0u);
    EXPECT_EQ(video.crop_right_offset, static_cast<u32>(320 - width));
    EXPECT_EQ(video.crop_bottom_offset, static_cast<u32>(240 - height));
    EXPECT_EQ(video.luma_bit_depth, 8);
    EXPECT_EQ(video.chroma_bit_depth, 8);

    const auto [samples, audio_frames] = ProbeAudioSamples(movie);
    EXPECT_NEAR(static_cast<double>(played.audio_samples), static_cast<double>(samples), 1024.0);
    EXPECT_EQ(played.first_audio.details.audio.channel_count, 2);
    EXPECT_EQ(played.first_audio.details.audio.sample_rate, 48000u);
    EXPECT_TRUE(std::is_sorted(played.video_timestamps.begin(), played.video_timestamps.end(),
                               std::less_equal<>()))
        << "video timestamps do not rise";
    EXPECT_TRUE(std::is_sorted(played.audio_timestamps.begin(), played.audio_timestamps.end(),
                               std::less_equal<>()))
        << "audio timestamps do not rise";
    EXPECT_EQ(played.video_timestamps.front(), 0u);
    EXPECT_NEAR(static_cast<double>(played.video_timestamps.back()), 59 * 1000.0 / 30, 1.0);

    // Ready, play, and one stop at the end.
    ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateStop));
    EXPECT_EQ(StateSequence(events.Ids()), (std::vector<s32>{2, 3, 1}));
    if (c.callbacks) {
        EXPECT_EQ(file->Names(), std::vector<std::string>{"/app0/" + movie.filename().string()});
    }
    EXPECT_EQ(sceAvPlayerClose(handle), 0);
    handle = nullptr;
    if (c.callbacks) {
        EXPECT_EQ(file->Closes(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, Decode,
                         ::testing::Values(DecodeCase{"EvenSizeByFileCallbacks", false, true},
                                           DecodeCase{"OddSizeByFileCallbacks", true, true},
                                           DecodeCase{"OddSizeByHostPath", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Player, HandlersCallBackIntoThePlayerWithoutWaitingOnThemselves) {
    // The game enables and starts from its ready handler (on the player's
    // controller thread) and, from its play handler (on its own thread, in
    // Start), asks for the streams and stops.
    // The handler is in place before the source is added: the ready event
    // can come on the controller thread before Open returns.
    std::atomic<int> infos{0};
    std::atomic<s32> stop_answer{1};
    events.SetHandler([&](s32 id) {
        AvPlayerStreamInfo info{};
        if (id == static_cast<s32>(AvPlayerEvents::StateReady)) {
            EXPECT_EQ(sceAvPlayerGetStreamInfo(handle, 0, &info), 0);
            EnableAllAndStart(handle);
        } else if (id == static_cast<s32>(AvPlayerEvents::StatePlay)) {
            infos += sceAvPlayerGetStreamInfo(handle, 1, &info) == 0 ? 1 : 0;
            EXPECT_EQ(info.type, static_cast<u32>(AvPlayerStreamType::Audio));
            stop_answer = sceAvPlayerStop(handle);
        }
    });
    Open(GetMovies().main, false);
    ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateStop));
    EXPECT_EQ(infos.load(), 1);
    EXPECT_EQ(stop_answer.load(), 0);
    EXPECT_EQ(StateSequence(events.Ids()), (std::vector<s32>{2, 3, 1}));
    EXPECT_FALSE(sceAvPlayerIsActive(handle));
    EXPECT_EQ(allocator.Live(), 0);
}

TEST_F(Player, LoopingPlaysTheMovieAgainWithAWarningAndNoStop) {
    OpenAndStart(GetMovies().video_only, true);
    ASSERT_EQ(sceAvPlayerSetLooping(handle, true), 0);
    ASSERT_EQ(sceAvPlayerSetAvSyncMode(handle, AvPlayerAvSyncMode::None), 0);
    const int per_pass = ProbeFrameCount(GetMovies().video_only);
    const PlayResult played = PlayToEnd(handle, {}, 2 * per_pass + 5);
    ASSERT_GE(played.video_frames, 2 * per_pass + 5) << "the movie was not played again";
    // Each pass starts over at timestamp 0.
    const auto& ts = played.video_timestamps;
    int starts = 0;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        starts += (i == 0 || ts[i] < ts[i - 1]) ? 1 : 0;
    }
    EXPECT_EQ(starts, 3);
    std::size_t restart = 1;
    while (restart < ts.size() && ts[restart] >= ts[restart - 1]) {
        ++restart;
    }
    EXPECT_EQ(restart, static_cast<std::size_t>(per_pass)) << "the first pass lost frames";
    ASSERT_TRUE(events.WaitFor(AvPlayerEvents::WarningId, 2));
    for (const SeenEvent& e : events.Events()) {
        EXPECT_NE(e.id, static_cast<s32>(AvPlayerEvents::StateStop));
        if (e.id == static_cast<s32>(AvPlayerEvents::WarningId)) {
            EXPECT_EQ(e.warning, ORBIS_AVPLAYER_ERROR_WAR_LOOPING_BACK);
        }
    }
    EXPECT_EQ(sceAvPlayerStop(handle), 0);
}

TEST_F(Player, PauseHoldsTheClockAndTheFrames) {
    OpenAndStart(GetMovies().main, false);
    const PlayResult before = PlayToEnd(handle, {}, 10);
    ASSERT_EQ(before.video_frames, 10);
    ASSERT_EQ(sceAvPlayerPause(handle), 0);
    ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StatePause));
    const u64 held = sceAvPlayerCurrentTime(handle);
    // While paused nothing moves however long the game waits: the clock is
    // read again once the host's clock has passed 50 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    AvPlayerFrameInfoEx video{};
    AvPlayerFrameInfo audio{};
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_FALSE(sceAvPlayerGetVideoDataEx(handle, &video));
        ASSERT_FALSE(sceAvPlayerGetAudioData(handle, &audio));
    }
    EXPECT_EQ(sceAvPlayerCurrentTime(handle), held);
    // The clock moves on from the resume: by no more than the time this
    // thread took to read it (however long a busy machine makes that), where
    // the pause's 50 ms would count as well had they been counted.
    const auto resuming = std::chrono::steady_clock::now();
    ASSERT_EQ(sceAvPlayerResume(handle), 0);
    const u64 resumed = sceAvPlayerCurrentTime(handle);
    const auto took = std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - resuming);
    EXPECT_LT(resumed, held + static_cast<u64>(took.count()) + 40) << "the paused time counted";
    const PlayResult after = PlayToEnd(handle);
    EXPECT_TRUE(after.ended);
    EXPECT_EQ(before.video_frames + after.video_frames, ProbeFrameCount(GetMovies().main));
    EXPECT_GT(after.video_timestamps.front(), before.video_timestamps.back());
}

TEST_F(Player, StopReturnsEveryBufferAndStartPlaysFromTheBeginning) {
    OpenAndStart(GetMovies().main, true);
    const PlayResult first = PlayToEnd(handle, {}, 20);
    ASSERT_EQ(first.video_frames, 20);
    EXPECT_GT(allocator.Live(), 0);
    ASSERT_EQ(sceAvPlayerStop(handle), 0);
    EXPECT_EQ(allocator.Live(), 0) << "Stop kept frame buffers";
    EXPECT_EQ(sceAvPlayerStop(handle), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
    EXPECT_FALSE(sceAvPlayerIsActive(handle));
    EXPECT_EQ(sceAvPlayerCurrentTime(handle), 0u);

    ASSERT_EQ(sceAvPlayerStart(handle), 0);
    const PlayResult again = PlayToEnd(handle);
    EXPECT_TRUE(again.ended);
    EXPECT_EQ(again.video_timestamps.front(), 0u);
    EXPECT_EQ(again.video_frames, ProbeFrameCount(GetMovies().main));
    const std::vector<s32> states = StateSequence(events.Ids());
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(std::vector<s32>(states.begin(), states.begin() + 4), (std::vector<s32>{2, 3, 1, 3}));
}

TEST_F(Player, ClosingWhilePlayingStopsAndFreesEverything) {
    OpenAndStart(GetMovies().main, true);
    const PlayResult some = PlayToEnd(handle, {}, 5);
    ASSERT_EQ(some.video_frames, 5);
    EXPECT_EQ(sceAvPlayerClose(handle), 0);
    handle = nullptr;
    EXPECT_EQ(allocator.Live(), 0);
    EXPECT_EQ(file->Closes(), 1);
}

TEST_F(Player, FramesLargerThanTheBuffersAreSkippedAndSmallerOnesFit) {
    // The buffers are sized for the first 320 x 240 frames; the 640 x 480
    // ones cannot fit and the 160 x 120 ones are laid out at their own pitch.
    const Movies& movies = GetMovies();
    OpenAndStart(movies.resized, true);
    ASSERT_EQ(sceAvPlayerSetAvSyncMode(handle, AvPlayerAvSyncMode::None), 0);
    const int first = ProbeFrameCount(movies.resized_parts[0]);
    const int last = ProbeFrameCount(movies.resized_parts[2]);
    const PlayResult played = PlayToEnd(handle, {first});
    ASSERT_TRUE(played.ended);
    allocator.CheckLive();
    EXPECT_EQ(played.video_frames, first + last);
    ASSERT_EQ(played.kept.count(first), 1u);
    EXPECT_EQ(played.kept.at(first).size(), 192u * 128 * 3 / 2) << "not at its own pitch";
    EXPECT_TRUE(FrameMatches(played.kept.at(first), 192, 128, DecodeNv12(movies.resized_parts[2]),
                             0, 160, 120));
}

TEST_F(Player, StartsByItselfWithoutACallbackOrWithAutoStart) {
    // Without a callback nothing reaches the game, and it plays.
    FakeAllocator own;
    AvPlayerInitData init = MakeInit(own, nullptr, nullptr);
    AvPlayerHandle silent = sceAvPlayerInit(&init);
    ASSERT_NE(silent, nullptr);
    ASSERT_EQ(sceAvPlayerAddSource(silent, "/app0/movie.mp4"), 0);
    const PlayResult played = PlayToEnd(silent);
    EXPECT_TRUE(played.ended);
    EXPECT_EQ(played.video_frames, ProbeFrameCount(GetMovies().main));
    EXPECT_EQ(sceAvPlayerClose(silent), 0);
    EXPECT_EQ(own.Live(), 0);

    // With auto start the game's callback gets everything but StateReady.
    Open(GetMovies().main, false, true);
    const PlayResult auto_played = PlayToEnd(handle);
    EXPECT_TRUE(auto_played.ended);
    ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateStop));
    EXPECT_EQ(events.Count(AvPlayerEvents::StateReady), 0);
    EXPECT_EQ(StateSequence(events.Ids()), (std::vector<s32>{3, 1}));
}

} // namespace
} // namespace AvPlayerTest
