// Bad input reaches the game as the console's answers: an error code, the
// Error state and the warning event, or the end of a stream that cannot be
// decoded, never a fault of the host or a movie that never ends; every frame
// stays inside its buffer and every buffer goes back to the game.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/ffmpeg/ffmpeg_library.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/libraries/avplayer/avplayer_state.h"
#include "fake_guest.h"
#include "playback.h"
#include "test_host.h"

namespace AvPlayerTest {
namespace {

enum class Outcome {
    /// AddSource answers "operation failed" and the player is in Error.
    OpenRefused,
    /// The source opens, stream finding sends the not-supported warning and
    /// the player is in Error with no stream.
    NoPlayableStream,
    /// Start answers "operation failed" and the player is in Error.
    StartRefused,
    /// Playback starts and ends before the whole movie, by an end or an error.
    EndsEarly,
    /// Playback starts and ends in Error, without StateStop.
    FailsWhilePlaying,
    /// Stream ids from the count on are refused; the movie still plays.
    StreamIdsRefused,
    /// A decoder refuses a packet after the demuxer read the whole file: that
    /// stream ends there, and the movie ends with one StateStop once the
    /// other stream has; a second start plays it again the same way.
    StreamEndsAtADecodingError,
};

struct BadInput {
    const char* name;
    std::filesystem::path Movies::*movie;
    bool callbacks;
    FakeFile::Mode mode;
    int fail_allocation_after;  ///< -1: the allocator never fails
    Outcome outcome;
};

class BadInputs : public ::testing::TestWithParam<BadInput> {
protected:
    static void SetUpTestSuite() {
        InstallHost(GetMovies().folder);
    }
};

AvState StateOf(AvPlayerHandle handle) {
    return handle->State()->GetState();
}

TEST_P(BadInputs, GiveTheConsolesAnswerAndTouchNothingOutsideTheBuffers) {
    const BadInput& c = GetParam();
    const std::filesystem::path movie = GetMovies().*(c.movie);
    FakeAllocator allocator;
    std::unique_ptr<FakeFile> file;
    if (c.callbacks) {
        file = std::make_unique<FakeFile>(movie, c.mode);
    }
    EventLog events;
    AvPlayerInitData init = MakeInit(allocator, file.get(), &events);
    AvPlayerHandle handle = sceAvPlayerInit(&init);
    ASSERT_NE(handle, nullptr);
    allocator.FailAfter(c.fail_allocation_after);
    const std::string path = "/app0/" + movie.filename().string();
    const s32 added = sceAvPlayerAddSource(handle, path.c_str());

    switch (c.outcome) {
    case Outcome::OpenRefused:
        EXPECT_EQ(added, ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
        EXPECT_EQ(StateOf(handle), AvState::Error);
        EXPECT_EQ(sceAvPlayerStreamCount(handle), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
        EXPECT_EQ(sceAvPlayerStart(handle), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
        EXPECT_FALSE(sceAvPlayerIsActive(handle));
        break;
    case Outcome::NoPlayableStream: {
        ASSERT_EQ(added, 0);
        ASSERT_TRUE(events.WaitFor(AvPlayerEvents::WarningId));
        EXPECT_EQ(events.Events().front().warning,
                  static_cast<u32>(ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED));
        EXPECT_EQ(StateOf(handle), AvState::Error);
        EXPECT_EQ(sceAvPlayerStreamCount(handle), 0);
        AvPlayerStreamInfo info{};
        EXPECT_EQ(sceAvPlayerGetStreamInfo(handle, 0, &info), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
        EXPECT_EQ(sceAvPlayerStart(handle), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
        EXPECT_EQ(events.Count(AvPlayerEvents::StateReady), 0);
        break;
    }
    case Outcome::StartRefused:
        ASSERT_EQ(added, 0);
        ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateReady));
        EXPECT_EQ(sceAvPlayerEnableStream(handle, 0), 0);
        EXPECT_EQ(sceAvPlayerEnableStream(handle, 1), 0);
        EXPECT_EQ(sceAvPlayerStart(handle), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
        EXPECT_EQ(StateOf(handle), AvState::Error);
        EXPECT_EQ(allocator.Live(), 0) << "a refused start kept game memory";
        EXPECT_FALSE(sceAvPlayerIsActive(handle));
        break;
    case Outcome::EndsEarly:
    case Outcome::FailsWhilePlaying: {
        ASSERT_EQ(added, 0);
        ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateReady));
        ASSERT_EQ(EnableAllAndStart(handle), 2);
        const PlayResult played = PlayToEnd(handle);
        EXPECT_TRUE(played.ended);
        EXPECT_LT(played.video_frames, ProbeFrameCount(GetMovies().main));
        allocator.CheckLive();
        if (c.outcome == Outcome::FailsWhilePlaying) {
            EXPECT_EQ(StateOf(handle), AvState::Error);
            EXPECT_EQ(events.Count(AvPlayerEvents::StateStop), 0);
        } else {
            EXPECT_TRUE(StateOf(handle) == AvState::EndOfFile || StateOf(handle) == AvState::Error)
                << StateName(StateOf(handle));
        }
        break;
    }
    case Outcome::StreamEndsAtADecodingError: {
        ASSERT_EQ(added, 0);
        ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateReady));
        std::vector<std::pair<int, int>> frames;
        for (int play = 1; play <= 2; ++play) {
            SCOPED_TRACE("play " + std::to_string(play));
            const int streams = EnableAllAndStart(handle);
            const PlayResult played = PlayToEnd(handle);
            EXPECT_TRUE(played.ended) << "the player stayed active";
            ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateStop, play));
            EXPECT_EQ(StateOf(handle), AvState::EndOfFile) << StateName(StateOf(handle));
            EXPECT_FALSE(sceAvPlayerIsActive(handle));
            EXPECT_EQ(sceAvPlayerCurrentTime(handle), 1000u) << "an ended movie is at its duration";
            // What was decoded before the error was handed out.
            EXPECT_GT(streams == 2 ? played.audio_frames : played.video_frames, 0);
            frames.emplace_back(played.video_frames, played.audio_frames);
            allocator.CheckLive();
        }
        EXPECT_EQ(frames[0], frames[1]);
        EXPECT_EQ(events.Count(AvPlayerEvents::StateStop), 2) << "one at each end";
        break;
    }
    case Outcome::StreamIdsRefused: {
        ASSERT_EQ(added, 0);
        ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateReady));
        const s32 count = sceAvPlayerStreamCount(handle);
        ASSERT_EQ(count, 2);
        AvPlayerStreamInfo info{};
        for (const u32 id : {static_cast<u32>(count), 7u, 0xFFFFFFFFu}) {
            EXPECT_EQ(sceAvPlayerGetStreamInfo(handle, id, &info),
                      ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
            EXPECT_EQ(sceAvPlayerEnableStream(handle, id), ORBIS_AVPLAYER_ERROR_OPERATION_FAILED);
        }
        EXPECT_EQ(EnableAllAndStart(handle), 2);
        EXPECT_TRUE(PlayToEnd(handle).ended);
        break;
    }
    }
    EXPECT_EQ(sceAvPlayerClose(handle), 0);
    EXPECT_EQ(allocator.Live(), 0);
    EXPECT_EQ(allocator.Faults(), 0);
    if (file != nullptr) {
        EXPECT_EQ(file->Opens(), file->Closes());
    }
    EXPECT_EQ(CallsOffGuestThreads(), 0);
}

using M = Movies;
using Mode = FakeFile::Mode;

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputs,
    ::testing::Values(
        BadInput{"TruncatedBeforeItsIndexByPath", &M::truncated, false, Mode::Normal, -1,
                 Outcome::OpenRefused},
        BadInput{"TruncatedBeforeItsIndexByCallbacks", &M::truncated, true, Mode::Normal, -1,
                 Outcome::OpenRefused},
        BadInput{"TruncatedMediaData", &M::truncated_data, true, Mode::Normal, -1,
                 Outcome::EndsEarly},
        BadInput{"NoPlayableStream", &M::no_playable, false, Mode::Normal, -1,
                 Outcome::NoPlayableStream},
        BadInput{"NotAContainer", &M::not_container, true, Mode::Normal, -1,
                 Outcome::OpenRefused},
        BadInput{"ReadAnswersMoreThanAsked", &M::main, true, Mode::AnswersMore, -1,
                 Outcome::OpenRefused},
        BadInput{"ReadAnswersNegativeWhilePlaying", &M::faststart, true, Mode::FailsLater, -1,
                 Outcome::FailsWhilePlaying},
        BadInput{"AllocatorAnswersNull", &M::main, false, Mode::Normal, 0,
                 Outcome::StartRefused},
        BadInput{"AllocatorAnswersNullHalfWay", &M::main, true, Mode::Normal, 3,
                 Outcome::StartRefused},
        BadInput{"StreamIdsPastTheCount", &M::main, false, Mode::Normal, -1,
                 Outcome::StreamIdsRefused},
        BadInput{"AudioRefusedAfterTheEndOfTheFileByPath", &M::audio_error, false, Mode::Normal,
                 -1, Outcome::StreamEndsAtADecodingError},
        BadInput{"AudioRefusedAfterTheEndOfTheFileByCallbacks", &M::audio_error, true,
                 Mode::Normal, -1, Outcome::StreamEndsAtADecodingError},
        BadInput{"VideoRefusedAfterTheEndOfTheFile", &M::video_error, true, Mode::Normal, -1,
                 Outcome::StreamEndsAtADecodingError}),
    [](const auto& info) { return std::string(info.param.name); });

class WithoutFfmpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InstallHost(GetMovies().folder);
    }
};

// FFmpeg's libraries load with the first source. When they cannot (here a
// library file that does not exist), the movie is refused as a file FFmpeg
// cannot open: "operation failed", the Error state, one line that says why,
// and the player closes. In a process of its own, since the libraries load
// once per process.
TEST_F(WithoutFfmpeg, AMovieIsRefusedAsAFileThatCannotBeOpened) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        Common::Ffmpeg::SetLibraryFiles({"libavformat-absent.so.0"});
        FakeAllocator allocator;
        EventLog events;
        AvPlayerInitData init = MakeInit(allocator, nullptr, &events);
        AvPlayerHandle handle = sceAvPlayerInit(&init);
        const std::string path = "/app0/" + GetMovies().main.filename().string();
        const bool refused =
            handle != nullptr &&
            sceAvPlayerAddSource(handle, path.c_str()) == ORBIS_AVPLAYER_ERROR_OPERATION_FAILED &&
            StateOf(handle) == AvState::Error && !sceAvPlayerIsActive(handle);
        const bool closed = handle != nullptr && sceAvPlayerClose(handle) == 0;
        std::exit(refused && closed && allocator.Live() == 0 && !Common::Ffmpeg::Loaded() ? 0
                                                                                          : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "FFmpeg is not available: libavformat-absent.so.0: cannot open shared object "
                "file.*; movies and ATRAC9 audio do not play");
}

} // namespace
} // namespace AvPlayerTest
