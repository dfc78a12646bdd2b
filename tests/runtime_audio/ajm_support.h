#pragma once

// Helpers of the job manager's tests: a context with ATRAC9 registered, batch
// buffers, and a fake decoder whose samples tell which frame and sample they
// came from.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/audio/ajm.h"
#include "runtime/audio/atrac9_decoder.h"

namespace QmTest {

/// A fake ATRAC9 decoder: the codec information comes from the real
/// configuration word; sample i of channel c of a frame whose first input byte
/// is n decodes to n * 256 + i + c (n below 128). A frame whose first byte is
/// 0xEE fails with error -5.
class FakeAtrac9 final : public Runtime::Audio::Atrac9Decoder {
public:
    int Init(std::uint32_t word) override {
        return Runtime::Audio::ParseAtrac9Config(word, &info_) ? 0 : -22;
    }
    Runtime::Audio::Atrac9CodecInfo CodecInfo() const override { return info_; }
    int Decode(const std::uint8_t* input, std::int16_t* output, int* bytes_used) override {
        if (input[0] == 0xEE) {
            return -5;
        }
        for (int i = 0; i < info_.frame_samples; ++i) {
            for (int c = 0; c < info_.channels; ++c) {
                output[i * info_.channels + c] = static_cast<std::int16_t>((input[0] & 0x7F) * 256 + i + c);
            }
        }
        *bytes_used = info_.superframe_size / info_.frames_in_superframe;
        return 0;
    }

private:
    Runtime::Audio::Atrac9CodecInfo info_;
};

inline std::int16_t FakeSample(int frame, int sample, int channel = 0) {
    return static_cast<std::int16_t>(frame * 256 + sample + channel);
}

/// Input of whole superframes for the fake decoder: each frame's first byte
/// is its number, counting from first_frame.
inline std::vector<std::uint8_t> FakeFrames(int frame_bytes, int frames, int first_frame = 0) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frame_bytes) * frames, 0);
    for (int f = 0; f < frames; ++f) {
        out[static_cast<std::size_t>(f) * frame_bytes] = static_cast<std::uint8_t>(first_frame + f);
    }
    return out;
}

/// A batch buffer, 8-byte aligned.
struct BatchBuffer {
    std::vector<std::uint64_t> words = std::vector<std::uint64_t>(4096, 0);
    std::uint8_t* start() { return reinterpret_cast<std::uint8_t*>(words.data()); }
    std::uint8_t* end = nullptr;
    BatchBuffer() { end = start(); }
    std::size_t size() { return static_cast<std::size_t>(end - start()); }
    void Add(void* next) { end = static_cast<std::uint8_t*>(next); }
};

struct Sideband {
    std::uint32_t words[32] = {};
    std::uint32_t result() const { return words[0]; }
    std::int32_t internal() const { return static_cast<std::int32_t>(words[1]); }
};

inline constexpr std::uint64_t kFlagCodecInfo = 1ull << 11;
inline constexpr std::uint64_t kFlagSeveral = 1ull << 12;
inline constexpr std::uint64_t kFlagReset = 1ull << 13;
inline constexpr std::uint64_t kFlagConfig = 1ull << 14;
inline constexpr std::uint64_t kFlagGapless = 1ull << 45;
inline constexpr std::uint64_t kFlagFormat = 1ull << 46;
inline constexpr std::uint64_t kFlagStream = 1ull << 47;

/// Instance creation flags: bits 0 to 2 set, the output format in bits 7 to 9,
/// codec flags in the upper word.
inline std::uint64_t CreateFlags(int format, bool riff = false, bool planar = false, bool loop = false) {
    std::uint64_t codec = (riff ? 1u : 0u) | (planar ? 0x100u : 0u);
    return 7 | (static_cast<std::uint64_t>(format) << 7) | (loop ? 1u << 10 : 0u) | (codec << 32);
}

class AjmContext : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sceAjmInitialize(0, &context_), 0);
        ASSERT_EQ(sceAjmModuleRegister(context_, 1, 0), 0);
    }
    void TearDown() override {
        sceAjmFinalize(context_);
        Runtime::Audio::SetAtrac9Factory({});
    }

    void UseFakeDecoder() {
        Runtime::Audio::SetAtrac9Factory([] { return std::make_unique<FakeAtrac9>(); });
    }

    std::uint32_t Create(std::uint64_t flags) {
        std::uint32_t id = 0;
        EXPECT_EQ(sceAjmInstanceCreate(context_, 1, flags, &id), 0);
        return id;
    }

    /// Runs one batch holding the given jobs; the batch is waited for.
    std::int32_t Start(BatchBuffer& batch, AjmBatchError* error = nullptr) {
        std::uint32_t id = 0;
        const std::int32_t result = sceAjmBatchStartBuffer(context_, batch.start(), batch.size(), 0, error, &id);
        if (result == 0) {
            EXPECT_EQ(sceAjmBatchWait(context_, id, 0, nullptr), 0);
        }
        return result;
    }

    /// A control job setting the configuration word.
    void Configure(std::uint32_t instance, std::uint32_t word) {
        std::uint32_t control[2] = {word, 0};
        Sideband sb;
        BatchBuffer batch;
        batch.Add(sceAjmBatchJobControlBufferRa(batch.end, instance, kFlagConfig, control, sizeof(control),
                                                sb.words, 8, nullptr));
        ASSERT_EQ(Start(batch), 0);
        ASSERT_EQ(sb.result(), 0u);
    }

    /// One run job; returns its sideband.
    Sideband Run(std::uint32_t instance, std::uint64_t flags, const void* input, std::size_t input_size, void* output,
                 std::size_t output_size) {
        Sideband sb;
        BatchBuffer batch;
        batch.Add(sceAjmBatchJobRunBufferRa(batch.end, instance, flags, input, input_size, output, output_size,
                                            sb.words, sizeof(sb.words), nullptr));
        EXPECT_EQ(Start(batch), 0);
        return sb;
    }

    std::uint32_t context_ = 0;
};

} // namespace QmTest
