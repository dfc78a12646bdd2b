#pragma once

// ATRAC9 superframes that libavcodec's decoder accepts, written without an
// encoder: every frame codes all 30 quantisation units at the highest coarse
// precision, so the spectral values are stored raw (16 bits each) and no code
// table is needed. Files are RIFF .at9 (extensible "fmt " with the ATRAC9
// format GUID and the configuration at byte 44 of its data, "fact", "data").

#include <cstdint>
#include <string>
#include <vector>

namespace QmTest {

struct At9Stream {
    int blocks = 1;              ///< 1: mono, 2: two mono blocks (stereo)
    int superframes = 4;
    std::uint32_t seed = 1;      ///< picks the spectral values
    int amplitude = 6000;        ///< largest raw spectral value
};

inline constexpr int kAt9FrameSamples = 256;
inline constexpr int kAt9FramesPerSuperframe = 4;

/// Bytes of one frame and one superframe for the stream's layout.
int At9FrameBytes(const At9Stream& stream);
int At9SuperframeBytes(const At9Stream& stream);

/// The configuration word (48 kHz, the stream's layout, four frames per
/// superframe), its bytes in memory order.
std::uint32_t At9ConfigWord(const At9Stream& stream);

/// The superframes, back to back.
std::vector<std::uint8_t> At9Superframes(const At9Stream& stream);

/// A whole .at9 file around the superframes; "fact" holds the total samples
/// and the skip.
std::vector<std::uint8_t> At9File(const At9Stream& stream, std::uint32_t total_samples, std::uint32_t skip);

/// The offset of the "data" chunk's bytes in an At9File.
inline constexpr std::size_t kAt9DataOffset = 12 + 8 + 52 + 8 + 12 + 8;

/// The ffmpeg program that makes the reference files.
inline const std::string kFfmpeg = "/usr/bin/ffmpeg";

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path);

} // namespace QmTest
