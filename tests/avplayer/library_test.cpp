// The exports' own answers (bad handles and records, the source kinds they
// refuse), the kind of a source from its path, and the state rules a game
// meets before and around playback.

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/libraries/avplayer/avplayer_state.h"
#include "fake_guest.h"
#include "playback.h"
#include "test_host.h"

namespace AvPlayerTest {
namespace {

constexpr s32 kInvalid = ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
constexpr s32 kFailed = ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
constexpr s32 kNotSupported = ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED;

// One export called with a null handle or record. The call returns s64 so that exports answering a
// code, a flag, a time or a pointer fit in one table. The name becomes the test's suffix, so it
// has to be unique and made of letters, digits or underscores.
struct NullHandleCase {
    const char* name;
    std::function<s64()> call;
    s64 answer;
};

class NullHandle : public ::testing::TestWithParam<NullHandleCase> {};

TEST_P(NullHandle, IsAnsweredWithoutTouchingAnything) {
    EXPECT_EQ(GetParam().call(), GetParam().answer);
}

// Real records for the calls in the table, so that the null handle is the one bad argument. They
// stand at namespace scope because the lambdas capture nothing. RefusesSourcesItCannotPlay also
// passes post_init to a live player.
AvPlayerFrameInfo frame_info;
AvPlayerFrameInfoEx frame_info_ex;
AvPlayerStreamInfo stream_info;
AvPlayerPostInitData post_init;
AvPlayerSourceDetails details;

// Zero means different things down the table: the frame getters and IsActive report no data or no
// activity, Init gives a null pointer, while ChangeStream, which takes no handle, and
// SetLogCallback simply answer 0. The remaining entries expect the invalid parameter code.
INSTANTIATE_TEST_SUITE_P(
    Exports, NullHandle,
    ::testing::Values(
        NullHandleCase{"PostInit", [] { return sceAvPlayerPostInit(nullptr, &post_init); }, kInvalid},
        NullHandleCase{"AddSource", [] { return sceAvPlayerAddSource(nullptr, "a.mp4"); }, kInvalid},
        NullHandleCase{"AddSourceEx",
                       [] { return sceAvPlayerAddSourceEx(nullptr, 0, &details); }, kInvalid},
        NullHandleCase{"ChangeStream", [] { return sceAvPlayerChangeStream(); }, 0},
        NullHandleCase{"Close", [] { return sceAvPlayerClose(nullptr); }, kInvalid},
        NullHandleCase{"CurrentTime",
                       [] { return static_cast<s64>(sceAvPlayerCurrentTime(nullptr)); },
                       static_cast<s64>(kInvalid)},
        NullHandleCase{"DisableStream", [] { return sceAvPlayerDisableStream(nullptr, 0); },
                       kInvalid},
        NullHandleCase{"EnableStream", [] { return sceAvPlayerEnableStream(nullptr, 0); },
                       kInvalid},
        NullHandleCase{"GetAudioData",
                       [] { return s64{sceAvPlayerGetAudioData(nullptr, &frame_info)}; }, 0},
        NullHandleCase{"GetStreamInfo",
                       [] { return sceAvPlayerGetStreamInfo(nullptr, 0, &stream_info); },
                       kInvalid},
        NullHandleCase{"GetVideoData",
                       [] { return s64{sceAvPlayerGetVideoData(nullptr, &frame_info)}; }, 0},
        NullHandleCase{"GetVideoDataEx",
                       [] { return s64{sceAvPlayerGetVideoDataEx(nullptr, &frame_info_ex)}; }, 0},
        NullHandleCase{"IsActive", [] { return s64{sceAvPlayerIsActive(nullptr)}; }, 0},
        NullHandleCase{"JumpToTime", [] { return sceAvPlayerJumpToTime(nullptr, 5); }, kInvalid},
        NullHandleCase{"Pause", [] { return sceAvPlayerPause(nullptr); }, kInvalid},
        NullHandleCase{"Resume", [] { return sceAvPlayerResume(nullptr); }, kInvalid},
        NullHandleCase{"SetAvSyncMode",
                       [] { return sceAvPlayerSetAvSyncMode(nullptr, AvPlayerAvSyncMode::None); },
                       kInvalid},
        NullHandleCase{"SetLogCallback", [] { return sceAvPlayerSetLogCallback(nullptr, nullptr); },
                       0},
        NullHandleCase{"SetLooping", [] { return sceAvPlayerSetLooping(nullptr, true); }, kInvalid},
        NullHandleCase{"SetTrickSpeed", [] { return sceAvPlayerSetTrickSpeed(nullptr, 2); },
                       kInvalid},
        NullHandleCase{"Start", [] { return sceAvPlayerStart(nullptr); }, kInvalid},
        NullHandleCase{"Stop", [] { return sceAvPlayerStop(nullptr); }, kInvalid},
        NullHandleCase{"StreamCount", [] { return sceAvPlayerStreamCount(nullptr); }, kInvalid},
        NullHandleCase{"Init", [] { return reinterpret_cast<s64>(sceAvPlayerInit(nullptr)); }, 0},
        NullHandleCase{"InitExWithoutRecord",
                       [] {
                           AvPlayerHandle out = nullptr;
                           return sceAvPlayerInitEx(nullptr, &out);
                       },
                       kInvalid}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourceType, FollowsTheExtensionOfTheNameOrUrl) {
    struct Case {
        const char* path;
        AvPlayerSourceType type;
    };
    // A query or fragment is dropped before the extension is read: index.m3u8?token=a.mp4 counts
    // as Hls although the text ends in .mp4, and a.mp4#t=10 stays FileMp4. Letter case and a
    // closing slash make no difference, and a dot in a folder name such as movies.d gives no
    // extension. A URL with nothing left before its query is Unknown.
    const Case cases[] = {
        {"", AvPlayerSourceType::Unknown},
        {"/app0/movie.mp4", AvPlayerSourceType::FileMp4},
        {"/app0/INTRO.MOV", AvPlayerSourceType::FileMp4},
        {"trailer.m4v", AvPlayerSourceType::FileMp4},
        {"/app0/movie.webm", AvPlayerSourceType::Unknown},
        {"/app0/movies.d/intro", AvPlayerSourceType::Unknown},
        {"noextension", AvPlayerSourceType::Unknown},
        {"http://host/live/index.m3u8?token=a.mp4", AvPlayerSourceType::Hls},
        {"https://host/a.mp4#t=10", AvPlayerSourceType::FileMp4},
        {"/app0/stream.M3U8/", AvPlayerSourceType::Hls},
        {"http://?x", AvPlayerSourceType::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetSourceType(c.path), c.type) << c.path;
    }
}

// Gives each test its own fenced allocator and event log. A test has to close its player before it
// ends, since TearDown runs while both members still exist and takes any block still out as a
// failure.
class Library : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The movies are made on the first GetMovies
    // call, and InstallHost then makes their folder /app0, which the paths in these tests rely on.
    static void SetUpTestSuite() {
        InstallHost(GetMovies().folder);
    }
    void TearDown() override {
        EXPECT_EQ(allocator.Live(), 0);
        EXPECT_EQ(allocator.Faults(), 0);
    }
    FakeAllocator allocator;
    EventLog events;
};

TEST_F(Library, InitNeedsAllFourAllocators) {
    for (int missing = 0; missing < 4; ++missing) {
        AvPlayerInitData init = MakeInit(allocator, nullptr, &events);
        // The four callbacks have different types, so their addresses are taken as void** to let
        // one index choose the one to clear: missing = 2 clears allocate_texture.
        void** slots[] = {reinterpret_cast<void**>(&init.memory_replacement.allocate),
                          reinterpret_cast<void**>(&init.memory_replacement.deallocate),
                          reinterpret_cast<void**>(&init.memory_replacement.allocate_texture),
                          reinterpret_cast<void**>(&init.memory_replacement.deallocate_texture)};
        *slots[missing] = nullptr;
        // Init can report the refusal only as a null handle; InitEx answers a code as well and
        // must leave no handle in out.
        EXPECT_EQ(sceAvPlayerInit(&init), nullptr) << missing;
        AvPlayerInitDataEx ex{};
        ex.memory_replacement = init.memory_replacement;
        AvPlayerHandle out = nullptr;
        EXPECT_EQ(sceAvPlayerInitEx(&ex, &out), kInvalid);
        EXPECT_EQ(out, nullptr);
    }
    AvPlayerInitDataEx ex{};
    ex.memory_replacement = allocator.Record();
    EXPECT_EQ(sceAvPlayerInitEx(&ex, nullptr), kInvalid);
}

TEST_F(Library, InitExPlaysThroughItsOwnLayout) {
    AvPlayerInitDataEx ex{};
    ex.memory_replacement = allocator.Record();
    ex.event_replacement = events.Record();
    ex.num_output_video_framebuffers = 2;
    // No step of this test calls Start, so the StatePlay event waited for below depends on this
    // flag.
    ex.auto_start = 1;
    AvPlayerHandle handle = nullptr;
    ASSERT_EQ(sceAvPlayerInitEx(&ex, &handle), 0);
    ASSERT_NE(handle, nullptr);
    // A relative name also lands in the movie folder, and with no file callbacks set in the record
    // the player reads the host file itself.
    ASSERT_EQ(sceAvPlayerAddSource(handle, "movie.mp4"), 0);
    ASSERT_EQ(sceAvPlayerSetAvSyncMode(handle, AvPlayerAvSyncMode::None), 0);
    ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StatePlay));
    // Two video buffers, four audio buffers.
    EXPECT_EQ(allocator.Allocations(), 6);
    EXPECT_TRUE(PlayToEnd(handle).ended);
    EXPECT_EQ(sceAvPlayerClose(handle), 0);
}

TEST_F(Library, RefusesSourcesItCannotPlay) {
    // The player's threads wait at their first read of the movie, so that
    // the source is still being added when its state is asked.
    FakeFile file(GetMovies().main);
    file.HoldReadsOffThisThread();
    AvPlayerInitData init = MakeInit(allocator, &file, &events);
    AvPlayerHandle handle = sceAvPlayerInit(&init);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(sceAvPlayerStop(handle), kFailed) << "stop before any source";
    EXPECT_EQ(sceAvPlayerPause(handle), kFailed);
    EXPECT_EQ(sceAvPlayerSetLooping(handle, true), kFailed);
    EXPECT_EQ(sceAvPlayerAddSource(handle, nullptr), kInvalid);
    EXPECT_EQ(sceAvPlayerAddSource(handle, ""), kFailed);
    // The extension decides here, in upper case too. None of the refused sources takes the
    // player's single place for one, as the last AddSourceEx call further down still succeeds.
    EXPECT_EQ(sceAvPlayerAddSource(handle, "/app0/live.M3U8"), kNotSupported);

    AvPlayerSourceDetails source{};
    source.uri = "/app0/movie.mp4";
    source.uri_length = static_cast<u32>(std::strlen(source.uri));
    EXPECT_EQ(sceAvPlayerAddSourceEx(handle, 1, &source), kInvalid);
    EXPECT_EQ(sceAvPlayerAddSourceEx(handle, 0, nullptr), kInvalid);
    // The type in the record outweighs the name: the uri still ends in .mp4, yet the source is
    // refused as Hls.
    source.source_type = AvPlayerSourceType::Hls;
    EXPECT_EQ(sceAvPlayerAddSourceEx(handle, 0, &source), kNotSupported);
    // The length, not a terminating zero, ends the name.
    const char name[] = "/app0/movie.mp4trailing bytes";
    // uri_length keeps the 15 counted from the earlier uri, which is exactly the length of
    // /app0/movie.mp4 within this longer text. The names checked further down would show any of
    // the trailing bytes.
    source.uri = name;
    source.source_type = AvPlayerSourceType::FileMp4;
    EXPECT_EQ(sceAvPlayerAddSourceEx(handle, 0, &source), 0);
    EXPECT_EQ(handle->State()->GetState(), AvState::AddingSource);
    // Calls that touch the source wait for its streams to be found, which
    // needs the reads: neither a pause nor a second source is taken.
    file.ReleaseReads();
    EXPECT_EQ(sceAvPlayerPause(handle), kFailed) << "pause before playback";
    EXPECT_EQ(sceAvPlayerAddSource(handle, "/app0/movie.mp4"), kFailed) << "a second source";
    ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateReady));
    // One open in all, under the guest's own name: the file callbacks get the path untranslated,
    // and none of the refused calls reached them.
    EXPECT_EQ(file.Names(), std::vector<std::string>{"/app0/movie.mp4"});
    EXPECT_EQ(sceAvPlayerResume(handle), kFailed);
    EXPECT_EQ(sceAvPlayerPostInit(handle, &post_init), 0);
    EXPECT_EQ(sceAvPlayerClose(handle), 0);
}

TEST_F(Library, StreamInfoDescribesTheMoviesStreams) {
    AvPlayerInitData init = MakeInit(allocator, nullptr, &events);
    AvPlayerHandle handle = sceAvPlayerInit(&init);
    ASSERT_EQ(sceAvPlayerAddSource(handle, "/app0/movie_odd.mp4"), 0);
    ASSERT_TRUE(events.WaitFor(AvPlayerEvents::StateReady));
    ASSERT_EQ(sceAvPlayerStreamCount(handle), 2);
    AvPlayerStreamInfo video{};
    AvPlayerStreamInfo audio{};
    ASSERT_EQ(sceAvPlayerGetStreamInfo(handle, 0, &video), 0);
    ASSERT_EQ(sceAvPlayerGetStreamInfo(handle, 1, &audio), 0);
    EXPECT_EQ(video.type, static_cast<u32>(AvPlayerStreamType::Video));
    // The picture is 318 x 238, but the size reported is that of the padded frame. The aspect
    // ratio still comes from the picture: 318 / 238 = 1.336, where 320 / 240 would give 1.333.
    EXPECT_EQ(video.details.video.width, 320u);
    EXPECT_EQ(video.details.video.height, 240u);
    EXPECT_FLOAT_EQ(video.details.video.aspect_ratio, 318.0f / 238.0f);
    // Milliseconds for a 2 s movie. The margin of 50 is wider than one video frame (33 ms) or one
    // AAC frame (1024 samples, 21 ms).
    EXPECT_NEAR(static_cast<double>(video.duration), 2000.0, 50.0);
    EXPECT_EQ(audio.type, static_cast<u32>(AvPlayerStreamType::Audio));
    EXPECT_EQ(audio.details.audio.channel_count, 2);
    EXPECT_EQ(audio.details.audio.sample_rate, 48000u);
    EXPECT_EQ(audio.start_time, 0u);
    EXPECT_EQ(sceAvPlayerClose(handle), 0);
}

} // namespace
} // namespace AvPlayerTest
