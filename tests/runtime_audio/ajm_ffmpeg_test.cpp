// Generated .at9 files decoded through the job manager's batches equal what
// the ffmpeg program decodes from the same files, trimmed by the "fact"
// skip and total as the job manager trims.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ajm_support.h"
#include "common/ffmpeg/ffmpeg_library.h"
#include "at9_writer.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace QmTest;

constexpr int kSuperframes = 6;
constexpr std::uint32_t kSkip = 300;
constexpr std::uint32_t kTotal = kSuperframes * 1024 - kSkip - 500;

/// ffmpeg's decoding of the file, interleaved 16-bit samples.
std::vector<std::int16_t> FfmpegDecode(const TempDir& dir, const std::vector<std::uint8_t>& file, int blocks) {
    const std::string in = (dir / ("stream" + std::to_string(blocks) + ".at9")).string();
    const std::string out = (dir / ("stream" + std::to_string(blocks) + ".raw")).string();
    WriteBytes(in, file);
    const ProcessResult r =
        RunProcess({kFfmpeg, "-nostdin", "-v", "error", "-y", "-i", in, "-f", "s16le", "-acodec", "pcm_s16le", out});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::uint8_t> bytes = ReadBytes(out);
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

struct Case {
    int blocks;
    bool riff;
    int format;
    bool planar;
};

std::string Name(const ::testing::TestParamInfo<Case>& info) {
    const Case& c = info.param;
    static const char* const kFormats[] = {"s16", "s32", "float"};
    return std::string(c.blocks == 1 ? "Mono" : "Stereo") + (c.riff ? "Riff" : "ConfigWord") + kFormats[c.format] +
           (c.planar ? "Planar" : "Interleaved");
}

class AjmAgainstFfmpeg : public AjmContext, public ::testing::WithParamInterface<Case> {};

double AsSample16(const std::uint8_t* p, int format) {
    switch (format) {
    case 0: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 1: {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return v / 65536.0;
    }
    default: {
        float v;
        std::memcpy(&v, p, 4);
        return v * 32768.0;
    }
    }
}

TEST_P(AjmAgainstFfmpeg, DecodesTheSameSamples) {
    const Case c = GetParam();
    const At9Stream stream{.blocks = c.blocks, .superframes = kSuperframes, .seed = 7u + c.blocks};
    const std::vector<std::uint8_t> file = At9File(stream, kTotal, kSkip);
    TempDir dir;
    std::vector<std::int16_t> reference = FfmpegDecode(dir, file, c.blocks);
    const int channels = c.blocks;
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(kSuperframes) * 1024 * channels);
    if (c.riff) {
        reference.erase(reference.begin(), reference.begin() + kSkip * channels);
        reference.resize(static_cast<std::size_t>(kTotal) * channels);
    }

    const std::uint32_t id = Create(CreateFlags(c.format, c.riff, c.planar));
    std::vector<std::uint8_t> input;
    if (c.riff) {
        input = file;
    } else {
        Configure(id, At9ConfigWord(stream));
        input.assign(file.begin() + kAt9DataOffset, file.end());
    }

    // The game hands the stream over in pieces that cut superframes: a job
    // whose input ends inside one uses nothing of it, and the next job begins
    // there with more. Planar output is read one frame per job.
    const int sample_bytes = c.format == 0 ? 2 : 4;
    std::vector<double> decoded;
    std::vector<std::uint8_t> out(1024 * 2 * 4 * 4);
    const std::uint64_t flags = kFlagStream | (c.planar ? 0 : kFlagSeveral);
    std::size_t at = 0;
    std::size_t window = 3000;
    int jobs = 0;
    while (at < input.size() && jobs++ < 400) {
        const std::size_t piece = std::min(window, input.size() - at);
        const Sideband sb = Run(id, flags, input.data() + at, piece, out.data(), out.size());
        ASSERT_EQ(sb.result() & ~0x18u, 0u) << "job " << jobs;
        const std::uint32_t used = sb.words[2];
        const std::uint32_t written = sb.words[3];
        const std::uint32_t values = written / sample_bytes;
        const std::uint32_t frames = values / channels;
        for (std::uint32_t i = 0; i < frames; ++i) {
            for (int ch = 0; ch < channels; ++ch) {
                const std::uint32_t index = c.planar ? ch * frames + i : i * channels + ch;
                decoded.push_back(AsSample16(out.data() + static_cast<std::size_t>(index) * sample_bytes, c.format));
            }
        }
        at += used;
        window = used == 0 ? window + 3000 : 3000;
    }
    ASSERT_EQ(decoded.size(), reference.size());
    int differences = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (std::fabs(decoded[i] - reference[i]) > 1.0 && differences++ < 5) {
            ADD_FAILURE() << "sample " << i << ": " << decoded[i] << " against " << reference[i];
        }
    }
    EXPECT_EQ(differences, 0);
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (int blocks : {1, 2}) {
        for (bool riff : {true, false}) {
            for (int format : {0, 1, 2}) {
                for (bool planar : {false, true}) {
                    cases.push_back({blocks, riff, format, planar});
                }
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, AjmAgainstFfmpeg, ::testing::ValuesIn(AllCases()), Name);

TEST_F(AjmContext, FfmpegDecoderTakesTheConfigurationAndReportsItsCodecInformation) {
    const At9Stream stereo{.blocks = 2};
    auto decoder = Runtime::Audio::NewFfmpegAtrac9Decoder();
    ASSERT_EQ(decoder->Init(At9ConfigWord(stereo)), 0);
    const Runtime::Audio::Atrac9CodecInfo info = decoder->CodecInfo();
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.channel_config_index, 1);
    EXPECT_EQ(info.sample_rate, 48000);
    EXPECT_EQ(info.frame_samples, 256);
    EXPECT_EQ(info.frames_in_superframe, 4);
    EXPECT_EQ(info.superframe_size, At9SuperframeBytes(stereo));
    // A word without the format's first byte is refused.
    EXPECT_NE(decoder->Init(0x12345678), 0);
    // Undecodable bytes give a decoder error, not samples.
    ASSERT_EQ(decoder->Init(At9ConfigWord(stereo)), 0);
    std::vector<std::uint8_t> garbage(At9SuperframeBytes(stereo), 0xFF);
    std::int16_t pcm[2048];
    int used = 0;
    EXPECT_NE(decoder->Decode(garbage.data(), pcm, &used), 0);
}

// libavcodec loads with the first ATRAC9 decoder. When it cannot (here a
// library file that does not exist), the decoder is missing as when
// libavcodec lacks ATRAC9: the game's jobs answer "not set up" and write
// nothing, one line says why, and the program goes on. In a process of its
// own, since the libraries load once per process.
TEST_F(AjmContext, WithoutFfmpegsLibrariesTheStreamHasNoDecoderAndTheProgramGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const At9Stream stream{.blocks = 2, .superframes = kSuperframes, .seed = 9};
    const std::vector<std::uint8_t> file = At9File(stream, kTotal, kSkip);
    const auto run = [&] {
        Common::Ffmpeg::SetLibraryFiles({"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
                                         "libavcodec-absent.so.0"});
        const std::uint32_t id = Create(CreateFlags(0, true));
        std::vector<std::uint8_t> out(1024 * 2 * 4);
        const Sideband sb = Run(id, kFlagStream, file.data(), file.size(), out.data(), out.size());
        const bool not_set_up = (sb.result() & 1u) != 0 && sb.words[3] == 0;
        const bool missing = Runtime::Audio::NewFfmpegAtrac9Decoder()->Init(At9ConfigWord(stream)) ==
                             AVERROR_DECODER_NOT_FOUND;
        std::exit(not_set_up && missing && !Common::Ffmpeg::Loaded() ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
                "FFmpeg is not available: libavcodec-absent.so.0: cannot open shared object file.*; "
                "movies and ATRAC9 audio do not play");
}

} // namespace
