// ATRAC9 through libavcodec. libavcodec takes the configuration as 12 bytes of
// extradata (a version word, the 4 configuration bytes, 4 zero bytes) and
// decodes a whole superframe per packet, so the first frame asked for decodes
// its superframe (the job manager only asks once the whole superframe is in
// the input) and the frames are then handed out one by one. Each frame
// reports an equal share of the superframe's bytes as used; the console's own
// decoder may count the bytes of the frames inside a superframe differently,
// but the superframe's total is the same.

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/ffmpeg/ffmpeg_library.h"
#include "runtime/audio/atrac9_decoder.h"

namespace Runtime::Audio {
namespace {

using Common::Ffmpeg::Av;

constexpr int kSampleRates[16] = {11025, 12000, 16000, 22050, 24000,  32000,  44100,  48000,
                                  44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};
constexpr int kFrameLog2[16] = {6, 6, 7, 7, 7, 8, 8, 8, 6, 6, 7, 7, 7, 8, 8, 8};
/// Channels of the six block layouts: mono, dual mono, stereo, 5.1, 7.1, quad.
constexpr int kLayoutChannels[6] = {1, 2, 2, 6, 8, 4};

/// The highest extradata version libavcodec accepts.
constexpr std::uint32_t kExtradataVersion = 2;

std::int16_t ToSample16(float value) {
    const long rounded = std::lrintf(value * 32768.0f);
    if (rounded > 32767) {
        return 32767;
    }
    if (rounded < -32768) {
        return -32768;
    }
    return static_cast<std::int16_t>(rounded);
}

class FfmpegAtrac9 final : public Atrac9Decoder {
public:
    ~FfmpegAtrac9() override { Close(); }

    int Init(std::uint32_t config_word) override {
        Close();
        if (!ParseAtrac9Config(config_word, &info_)) {
            info_ = {};
            return AVERROR_INVALIDDATA;
        }
        // libavcodec loads with the first decoder; without it there is no
        // decoder, as when libavcodec lacks this one.
        const AVCodec* codec = Common::Ffmpeg::Load() != nullptr
                                   ? Av().avcodec_find_decoder(AV_CODEC_ID_ATRAC9)
                                   : nullptr;
        if (codec == nullptr) {
            return AVERROR_DECODER_NOT_FOUND;
        }
        context_ = Av().avcodec_alloc_context3(codec);
        packet_ = Av().av_packet_alloc();
        frame_ = Av().av_frame_alloc();
        if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
            Close();
            return AVERROR(ENOMEM);
        }
        auto* extradata = static_cast<std::uint8_t*>(Av().av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (extradata == nullptr) {
            Close();
            return AVERROR(ENOMEM);
        }
        std::memcpy(extradata, &kExtradataVersion, 4);
        std::memcpy(extradata + 4, &config_word, 4);
        context_->extradata = extradata;
        context_->extradata_size = 12;
        context_->block_align = info_.superframe_size;
        if (const int result = Av().avcodec_open2(context_, codec, nullptr); result < 0) {
            Close();
            return result;
        }
        pcm_.assign(static_cast<std::size_t>(info_.frames_in_superframe) * info_.frame_samples * info_.channels, 0);
        padded_.assign(static_cast<std::size_t>(info_.superframe_size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        next_frame_ = 0;
        return 0;
    }

    Atrac9CodecInfo CodecInfo() const override { return info_; }

    int Decode(const std::uint8_t* input, std::int16_t* output, int* bytes_used) override {
        if (context_ == nullptr) {
            return AVERROR(EINVAL);
        }
        if (next_frame_ == 0) {
            if (const int result = DecodeSuperframe(input); result != 0) {
                return result;
            }
        }
        const std::size_t frame_values = static_cast<std::size_t>(info_.frame_samples) * info_.channels;
        std::memcpy(output, pcm_.data() + next_frame_ * frame_values, frame_values * sizeof(std::int16_t));
        if (bytes_used != nullptr) {
            *bytes_used = info_.superframe_size / info_.frames_in_superframe;
        }
        next_frame_ = (next_frame_ + 1) % info_.frames_in_superframe;
        return 0;
    }

private:
    int DecodeSuperframe(const std::uint8_t* input) {
        // libavcodec may read a little past a packet's end: the superframe is
        // decoded from a padded copy, never from beyond the game's buffer.
        std::memcpy(padded_.data(), input, static_cast<std::size_t>(info_.superframe_size));
        packet_->data = padded_.data();
        packet_->size = info_.superframe_size;
        int result = Av().avcodec_send_packet(context_, packet_);
        if (result < 0) {
            return result;
        }
        result = Av().avcodec_receive_frame(context_, frame_);
        if (result < 0) {
            return result;
        }
        const int samples = frame_->nb_samples;
        const int channels = frame_->ch_layout.nb_channels;
        const int wanted = info_.frames_in_superframe * info_.frame_samples;
        if (frame_->format != AV_SAMPLE_FMT_FLTP || channels != info_.channels || samples > wanted) {
            Av().av_frame_unref(frame_);
            return AVERROR_INVALIDDATA;
        }
        std::fill(pcm_.begin(), pcm_.end(), 0);
        for (int c = 0; c < channels; ++c) {
            const auto* plane = reinterpret_cast<const float*>(frame_->extended_data[c]);
            for (int i = 0; i < samples; ++i) {
                pcm_[static_cast<std::size_t>(i) * channels + c] = ToSample16(plane[i]);
            }
        }
        Av().av_frame_unref(frame_);
        return 0;
    }

    void Close() {
        if (!Common::Ffmpeg::Loaded()) {
            return;
        }
        Av().avcodec_free_context(&context_);
        Av().av_packet_free(&packet_);
        Av().av_frame_free(&frame_);
    }

    Atrac9CodecInfo info_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::vector<std::int16_t> pcm_;
    std::vector<std::uint8_t> padded_;
    int next_frame_ = 0;
};

std::mutex factory_lock;

Atrac9Factory& Factory() {
    static Atrac9Factory factory;
    return factory;
}

} // namespace

bool ParseAtrac9Config(std::uint32_t config_word, Atrac9CodecInfo* info) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &config_word, 4);
    if (bytes[0] != 0xFE) {
        return false;
    }
    const int rate_index = bytes[1] >> 4;
    const int layout = (bytes[1] >> 1) & 7;
    const bool check_bit = (bytes[1] & 1) != 0;
    const int frame_bytes = ((bytes[2] << 3) | (bytes[3] >> 5)) + 1;
    const int superframe_index = (bytes[3] >> 3) & 3;
    if (layout > 5 || check_bit || (superframe_index & 1) != 0) {
        return false;
    }
    Atrac9CodecInfo out;
    out.channels = kLayoutChannels[layout];
    out.channel_config_index = layout;
    out.sample_rate = kSampleRates[rate_index];
    out.frames_in_superframe = 1 << superframe_index;
    out.superframe_size = frame_bytes * out.frames_in_superframe;
    out.frame_samples = 1 << kFrameLog2[rate_index];
    out.word_length = 0;
    std::memcpy(out.config_data, bytes, 4);
    *info = out;
    return true;
}

std::unique_ptr<Atrac9Decoder> NewFfmpegAtrac9Decoder() {
    return std::make_unique<FfmpegAtrac9>();
}

std::unique_ptr<Atrac9Decoder> NewAtrac9Decoder() {
    const std::lock_guard lock(factory_lock);
    if (Factory()) {
        return Factory()();
    }
    return NewFfmpegAtrac9Decoder();
}

void SetAtrac9Factory(Atrac9Factory factory) {
    const std::lock_guard lock(factory_lock);
    Factory() = std::move(factory);
}

} // namespace Runtime::Audio
