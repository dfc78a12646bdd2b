#pragma once

// One ATRAC9 decoder behind the five operations that the audio job manager
// uses: get a handle, initialise it with a configuration word, read the codec
// information, decode one frame, release the handle. The default decoder is
// libavcodec's; tests install their own through SetAtrac9Factory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Runtime::Audio {

/// Most 16-bit samples one decoded frame may hold (all channels together).
inline constexpr int kMaxFrameSamples = 2048;

struct Atrac9CodecInfo {
    int channels = 0;
    int channel_config_index = 0;
    int sample_rate = 0;
    int superframe_size = 0;     ///< bytes
    int frames_in_superframe = 0;
    int frame_samples = 0;       ///< samples per channel of one frame
    int word_length = 0;
    std::uint8_t config_data[4] = {};
};

/// The codec information that a configuration word describes (its four bytes
/// in memory order: 0xFE, then sample-rate index, block layout, frame size and
/// superframe index). False for a word the format does not allow.
bool ParseAtrac9Config(std::uint32_t config_word, Atrac9CodecInfo* info);

class Atrac9Decoder {
public:
    virtual ~Atrac9Decoder() = default;
    /// 0, or a decoder error.
    virtual int Init(std::uint32_t config_word) = 0;
    virtual Atrac9CodecInfo CodecInfo() const = 0;
    /// Decodes the frame at input into frame_samples × channels interleaved
    /// 16-bit samples; bytes_used receives the input bytes it stands for.
    /// 0, or a decoder error (never 0 on failure).
    virtual int Decode(const std::uint8_t* input, std::int16_t* output, int* bytes_used) = 0;
};

using Atrac9Factory = std::function<std::unique_ptr<Atrac9Decoder>()>;

/// A new decoder handle (Atrac9GetHandle); releasing is destroying it.
std::unique_ptr<Atrac9Decoder> NewAtrac9Decoder();

/// Replaces the decoder that NewAtrac9Decoder makes; an empty factory brings
/// back libavcodec's. For tests.
void SetAtrac9Factory(Atrac9Factory factory);

/// libavcodec's decoder, whatever factory is installed.
std::unique_ptr<Atrac9Decoder> NewFfmpegAtrac9Decoder();

} // namespace Runtime::Audio
