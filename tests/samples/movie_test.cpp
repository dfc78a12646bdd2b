// The movie sample end to end: qm-runner runs the boot file, the guest plays
// two movies through the movie player's imports, each through its own file
// callbacks and by /app0 path, and what it wrote to its data folder is checked
// against ffmpeg's decode and ffprobe's counts.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "movies.h"
#include "samples/sample_logs.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Frame {
    std::uint32_t width = 0, height = 0, pitch = 0, crop_right = 0, crop_bottom = 0;
    std::uint32_t timestamp = 0;
    std::string bytes;
};

struct Play {
    std::uint32_t frames = 0, audio_frames = 0, samples = 0, rising = 0, pause_held = 0;
    std::uint32_t live_after_close = 0;
    std::vector<std::uint32_t> events;
    std::map<std::uint32_t, Frame> kept;
};

/// The records of the result file, by play.
std::map<std::uint32_t, Play> ReadResult(const std::string& bytes) {
    std::map<std::uint32_t, Play> plays;
    std::size_t at = 0;
    const auto word = [&](std::uint32_t& out) {
        if (at + 4 > bytes.size()) {
            return false;
        }
        std::memcpy(&out, bytes.data() + at, 4);
        at += 4;
        return true;
    };
    std::uint32_t tag = 0;
    while (word(tag)) {
        std::uint32_t play = 0;
        if (!word(play)) {
            break;
        }
        if (tag == 0x4D415246u) {
            std::uint32_t index = 0, size = 0;
            Frame f;
            if (!word(index) || !word(f.width) || !word(f.height) || !word(f.pitch) ||
                !word(f.crop_right) || !word(f.crop_bottom) || !word(f.timestamp) ||
                !word(size) || at + size > bytes.size()) {
                ADD_FAILURE() << "a frame record is cut short";
                break;
            }
            f.bytes = bytes.substr(at, size);
            at += size;
            plays[play].kept[index] = std::move(f);
        } else if (tag == 0x59414C50u) {
            Play& p = plays[play];
            std::uint32_t count = 0;
            if (!word(p.frames) || !word(p.audio_frames) || !word(p.samples) || !word(p.rising) ||
                !word(p.pause_held) || !word(p.live_after_close) || !word(count)) {
                ADD_FAILURE() << "a play record is cut short";
                break;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t id = 0;
                word(id);
                p.events.push_back(id);
            }
        } else {
            ADD_FAILURE() << "unknown record " << tag;
            break;
        }
    }
    return plays;
}

/// The events up to the end: ready, play, and the stop at the end as the
/// last and only stop; between them only the state events of buffering (and
/// of the one pause).
::testing::AssertionResult EventsInOrder(const std::vector<std::uint32_t>& ids, bool paused) {
    if (ids.size() < 3 || ids[0] != 2 || ids[1] != 3 || ids.back() != 1) {
        return ::testing::AssertionFailure() << "not ready, play, ..., stop";
    }
    int pauses = 0;
    for (std::size_t i = 2; i + 1 < ids.size(); ++i) {
        if (ids[i] == 4) {
            ++pauses;
        } else if (ids[i] != 3 && ids[i] != 5) {
            return ::testing::AssertionFailure() << "event " << ids[i] << " at " << i;
        }
    }
    if (pauses != (paused ? 1 : 0)) {
        return ::testing::AssertionFailure() << pauses << " pauses";
    }
    return ::testing::AssertionSuccess();
}

/// qm-runner on the sample with these two movies as its movie.mp4 and
/// movie_odd.mp4; the output and the result file's plays.
struct SampleRun {
    QmTest::ProcessResult run;
    std::map<std::uint32_t, Play> plays;
};
SampleRun RunSample(const fs::path& movie, const fs::path& odd) {
    QmTest::TempDir dir;
    const fs::path app0 = dir / "app0";
    fs::create_directories(app0);
    fs::copy_file(movie, app0 / "movie.mp4");
    fs::copy_file(odd, app0 / "movie_odd.mp4");
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}, {"QM_GPU_LOG", "warning"}};
    SampleRun sample;
    sample.run = QmTest::RunProcess({QmTest::BuiltProgram("qm-runner"), QM_MOVIE_BOOT, "--app0",
                                     app0.string(), "--user", (dir / "user").string()},
                                    options);
    sample.plays = ReadResult(QmTest::ReadFile(dir / "user" / "data" / "movie_result.bin"));
    return sample;
}

TEST(MovieSample, PlaysBothMoviesBothWaysAsFfmpegDecodesThem) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const AvPlayerTest::Movies& movies = AvPlayerTest::GetMovies();
    const SampleRun sample = RunSample(movies.main, movies.odd);
    const QmTest::ProcessResult& run = sample.run;
    const std::string all = run.out + run.err;
    ASSERT_EQ(run.exit_code, 0) << QmSampleTest::Tail(all);
    EXPECT_NE(run.out.find("Movie: 4 plays written"), std::string::npos);
    EXPECT_EQ(all.find("STOP:"), std::string::npos);

    const std::map<std::uint32_t, Play>& plays = sample.plays;
    ASSERT_EQ(plays.size(), 4u);
    for (const auto& [number, play] : plays) {
        SCOPED_TRACE("play " + std::to_string(number));
        const bool odd = number >= 2;
        const fs::path movie = odd ? movies.odd : movies.main;
        const int width = odd ? 318 : 320;
        const int height = odd ? 238 : 240;
        EXPECT_EQ(static_cast<int>(play.frames), AvPlayerTest::ProbeFrameCount(movie));
        const auto [samples, audio_frames] = AvPlayerTest::ProbeAudioSamples(movie);
        EXPECT_NEAR(static_cast<double>(play.samples), static_cast<double>(samples), 1024.0);
        EXPECT_EQ(play.rising, 1u) << "timestamps did not rise";
        EXPECT_EQ(play.live_after_close, 0u) << "game memory left after close";
        if (number == 0) {
            EXPECT_EQ(play.pause_held, 1u) << "the clock moved while paused";
        }
        EXPECT_TRUE(EventsInOrder(play.events, number == 0));
        const std::string nv12 = AvPlayerTest::DecodeNv12(movie);
        for (const std::uint32_t index : {0u, 15u, 59u}) {
            ASSERT_EQ(play.kept.count(index), 1u) << "frame " << index;
            const Frame& f = play.kept.at(index);
            EXPECT_EQ(f.width, 320u);
            EXPECT_EQ(f.height, 240u);
            EXPECT_EQ(f.pitch, 320u);
            EXPECT_EQ(f.crop_right, static_cast<std::uint32_t>(320 - width));
            EXPECT_EQ(f.crop_bottom, static_cast<std::uint32_t>(240 - height));
            EXPECT_TRUE(AvPlayerTest::FrameMatches(f.bytes, f.pitch, f.height, nv12,
                                                   static_cast<int>(index), width, height));
        }
    }
}

// As the README runs it: the folder of movies the build made plays through,
// and the sample's own folder, which holds none, names the missing movie and
// where the build puts them.
TEST(MovieSample, PlaysTheMoviesTheBuildMadeAndNamesAMissingOne) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    struct Case {
        const char* app0;
        int exit_code;
        const char* line;
    };
    const Case cases[] = {
        {QM_MOVIE_BUILT_APP0, 0, "Movie: 4 plays written\n"},
        {QM_MOVIE_SOURCE_APP0, 2,
         "Movie: /app0/movie.mp4 is missing: give --app0 the folder the build makes with ffmpeg, "
         "build/samples/movie/app0 (target sample_movie)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app0);
        QmTest::TempDir dir;
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_SKIP_CPU_CHECK", "1"}};
        const QmTest::ProcessResult run = QmTest::RunProcess(
            {QmTest::BuiltProgram("qm-runner"), QM_MOVIE_BOOT, "--app0", c.app0, "--user", (dir / "user").string()},
            options);
        EXPECT_EQ(run.exit_code, c.exit_code) << QmSampleTest::Tail(run.out + run.err);
        EXPECT_NE(run.out.find(c.line), std::string::npos) << QmSampleTest::Tail(run.out);
    }
}

// A movie whose last audio packets the decoder refuses, read whole by the
// demuxer before that, as both of the sample's movies: every play ends by
// itself with its stop event, and the guest's four plays are written.
TEST(MovieSample, EndsEveryPlayOfAMovieWhoseAudioFailsAfterTheEndOfTheFile) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    const AvPlayerTest::Movies& movies = AvPlayerTest::GetMovies();
    const SampleRun sample = RunSample(movies.audio_error, movies.audio_error);
    const QmTest::ProcessResult& run = sample.run;
    const std::string all = run.out + run.err;
    ASSERT_EQ(run.exit_code, 0) << QmSampleTest::Tail(all);
    EXPECT_NE(run.out.find("Movie: 4 plays written"), std::string::npos);
    EXPECT_NE(all.find("Could not send packet to the audio codec."), std::string::npos);
    const std::map<std::uint32_t, Play>& plays = sample.plays;
    ASSERT_EQ(plays.size(), 4u);
    for (const auto& [number, play] : plays) {
        SCOPED_TRACE("play " + std::to_string(number));
        EXPECT_GT(play.audio_frames, 0u);
        EXPECT_EQ(play.live_after_close, 0u) << "game memory left after close";
        ASSERT_FALSE(play.events.empty());
        EXPECT_EQ(play.events.back(), 1u) << "the stop at the end";
    }
}

} // namespace
