/*
 * Builds the movies once per process by running ffmpeg, then cuts the damaged ones from the bytes
 * of the sound ones, so main and faststart have to be written before their halves. ffmpeg and
 * ffprobe serve again as the yardstick: the probe functions count frames and samples, and
 * DecodeNv12 gives the pixels that FrameMatches compares with a frame buffer. Make and Probe run
 * the two tools; Make checks the exit code itself, while Probe leaves that to its callers.
 */
#include "movies.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace AvPlayerTest {

namespace {

// Has to return void, as ASSERT_EQ leaves the function by a bare return. That ends Make alone: the
// caller goes on to its next step with the failure already recorded.
void Make(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    QmTest::ProcessOptions options;
    const QmTest::ProcessResult result = QmTest::RunProcess(argv, options);
    ASSERT_EQ(result.exit_code, 0) << result.err;
}

// Asks for 60 frames and 96000 samples per channel. The output path has to stay last, since
// MakeMovies inserts options just ahead of it.
std::vector<std::string> AudioVideo(int width, int height, const std::string& out) {
    return {"-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                ":rate=30:duration=2",
            "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=2", "-map",
            "0:v", "-map", "1:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-threads", "1",
            "-c:a", "aac", "-ac", "2", "-ar", "48000", out};
}

Movies MakeMovies() {
    static QmTest::TempDir dir;
    Movies m;
    m.folder = dir.path();
    m.main = dir / "movie.mp4";
    m.odd = dir / "movie_odd.mp4";
    m.video_only = dir / "video_only.mp4";
    m.truncated = dir / "truncated.mp4";
    m.truncated_data = dir / "truncated_data.mp4";
    m.no_playable = dir / "no_playable.mp4";
    m.not_container = dir / "not_container.mp4";
    Make(AudioVideo(320, 240, m.main.string()));
    Make(AudioVideo(318, 238, m.odd.string()));
    Make({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "libx264",
          "-pix_fmt", "yuv420p", "-threads", "1", m.video_only.string()});
    m.faststart = dir / "faststart.mp4";
    std::vector<std::string> faststart = AudioVideo(320, 240, m.faststart.string());
    // ffmpeg applies options to the file named after them, so these go in before the last element,
    // the output path.
    faststart.insert(faststart.end() - 1, {"-movflags", "+faststart"});
    Make(faststart);
    Make({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=1000:sample_rate=48000:duration=1", "-c:v", "mpeg4", "-c:a",
          "libmp3lame", m.no_playable.string()});
    const std::string whole = QmTest::ReadFile(m.main);
    QmTest::WriteFile(m.truncated, whole.substr(0, whole.size() / 2));
    const std::string fast = QmTest::ReadFile(m.faststart);
    QmTest::WriteFile(m.truncated_data, fast.substr(0, fast.size() / 2));
    m.resized = dir / "resized.ts";
    const char* const sizes[] = {"320x240:rate=30:duration=1", "640x480:rate=30:duration=0.5",
                                 "160x120:rate=30:duration=1"};
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        m.resized_parts[i] = dir / ("part" + std::to_string(i) + ".ts");
        Make({"-f", "lavfi", "-i", std::string("testsrc2=size=") + sizes[i], "-c:v", "libx264",
              "-pix_fmt", "yuv420p", "-threads", "1", m.resized_parts[i].string()});
        // Transport stream packets can be joined byte for byte, so the parts make one file of 30 +
        // 15 + 30 = 75 frames, with the size changing at frames 30 and 45, counted from 0. Each
        // part was encoded on its own, so its timestamps start over.
        joined += QmTest::ReadFile(m.resized_parts[i]);
    }
    QmTest::WriteFile(m.resized, joined);
    std::string noise(64 * 1024, '\0');
    // The fixed seed gives the same bytes on every run. The multiplication wraps at 32 bits, and
    // the top byte is taken because the low bits of such a generator repeat after short periods.
    std::uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    QmTest::WriteFile(m.not_container, noise);
    m.audio_error = dir / "audio_error_two_streams.mp4";
    m.video_error = dir / "eof_after_decode_error.mp4";
    for (const std::filesystem::path* fixture : {&m.audio_error, &m.video_error}) {
        std::filesystem::copy_file(std::filesystem::path(QM_AVPLAYER_FIXTURES) / fixture->filename(),
                                   *fixture);
    }
    return m;
}

QmTest::ProcessResult Probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    QmTest::ProcessOptions options;
    return QmTest::RunProcess(argv, options);
}

} // namespace

const Movies& GetMovies() {
    static const Movies movies = MakeMovies();
    return movies;
}

int ProbeFrameCount(const std::filesystem::path& movie) {
    const QmTest::ProcessResult r =
        Probe({"-count_frames", "-select_streams", "v:0", "-show_entries",
               "stream=nb_read_frames", "-of", "csv=p=0", movie.string()});
    // A failed probe is recorded but the function still returns, and atoi makes 0 of output
    // without a number.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return std::atoi(r.out.c_str());
}

std::pair<std::int64_t, int> ProbeAudioSamples(const std::filesystem::path& movie) {
    const QmTest::ProcessResult r = Probe({"-select_streams", "a:0", "-show_entries",
                                           "frame=nb_samples", "-of", "csv=p=0", movie.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::int64_t total = 0;
    int frames = 0;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            // One line per decoded frame: lines of 1024 and 1024 give {2048, 2}. Blank lines are
            // not counted as frames.
            total += std::atoll(line.c_str());
            ++frames;
        }
    }
    return {total, frames};
}

std::string DecodeNv12(const std::filesystem::path& movie) {
    QmTest::TempDir dir;
    const std::filesystem::path out = dir / "frames.nv12";
    Make({"-threads", "1", "-i", movie.string(), "-map", "0:v", "-f", "rawvideo", "-pix_fmt",
          "nv12", out.string()});
    return QmTest::ReadFile(out);
}

std::size_t Nv12FrameSize(int width, int height) {
    // An odd side rounds up to a whole chroma sample, two bytes wide: 5 x 3 has 15 luma bytes and
    // 6 x 2 of chroma, 27 in all.
    const std::size_t chroma_width = static_cast<std::size_t>(width + 1) / 2 * 2;
    const std::size_t chroma_height = static_cast<std::size_t>(height + 1) / 2;
    return static_cast<std::size_t>(width) * height + chroma_width * chroma_height;
}

::testing::AssertionResult FrameMatches(const std::string& buffer, std::size_t pitch,
                                        std::size_t rows, const std::string& nv12, int index,
                                        int width, int height) {
    const std::size_t frame_size = Nv12FrameSize(width, height);
    if (nv12.size() < (static_cast<std::size_t>(index) + 1) * frame_size) {
        return ::testing::AssertionFailure() << "ffmpeg decoded no frame " << index;
    }
    const char* frame = nv12.data() + static_cast<std::size_t>(index) * frame_size;
    const std::size_t chroma_width = static_cast<std::size_t>(width + 1) / 2 * 2;
    const std::size_t chroma_rows = static_cast<std::size_t>(height + 1) / 2;
    if (buffer.size() < pitch * rows * 3 / 2) {
        return ::testing::AssertionFailure() << "the buffer holds " << buffer.size() << " bytes";
    }
    for (std::size_t row = 0; row < rows; ++row) {
        // Rows beyond the picture compare with its last row: with 238 lines in 240 rows, rows 238
        // and 239 must repeat row 237. Only width bytes are compared, so the rest of the pitch may
        // hold anything.
        const std::size_t from = std::min<std::size_t>(row, height - 1);
        if (std::memcmp(buffer.data() + row * pitch, frame + from * width, width) != 0) {
            return ::testing::AssertionFailure()
                   << "frame " << index << ": luma row " << row << " differs";
        }
    }
    const char* chroma = frame + static_cast<std::size_t>(width) * height;
    // The buffer's chroma follows all its luma rows, padding included, while ffmpeg's follows the
    // picture directly.
    const char* chroma_out = buffer.data() + pitch * rows;
    for (std::size_t row = 0; row < rows / 2; ++row) {
        // For the same 238 lines there are 119 chroma rows, so row 119 of the buffer must repeat
        // row 118.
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
