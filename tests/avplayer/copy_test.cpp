// The plane copy into a game frame buffer: rows by FFmpeg's line sizes
// (which FFmpeg pads), the buffer's pitch of the width rounded up to 64, the
// rows below the picture repeating its last row, and no byte past the buffer.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/libraries/avplayer/avplayer_source.h"

namespace {

struct CopyCase {
    const char* name;
    int width;
    int height;
    int align;  ///< FFmpeg's line size alignment for the frame
};

std::uint8_t Luma(int x, int y) {
    return static_cast<std::uint8_t>(x * 3 + y * 7);
}
std::uint8_t Chroma(int x, int y) {
    return static_cast<std::uint8_t>(x * 5 + y * 11 + 1);
}

/// An NV12 frame with a pattern in the picture and 0xEE in the padding.
AVFrame* MakeFrame(const CopyCase& c) {
    AVFrame* frame = av_frame_alloc();
    frame->width = c.width;
    frame->height = c.height;
    frame->format = AV_PIX_FMT_NV12;
    EXPECT_EQ(av_frame_get_buffer(frame, c.align), 0);
    const int chroma_width = (c.width + 1) / 2 * 2;
    const int chroma_height = (c.height + 1) / 2;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < frame->linesize[0]; ++x) {
            frame->data[0][y * frame->linesize[0] + x] = x < c.width ? Luma(x, y) : 0xEE;
        }
    }
    for (int y = 0; y < chroma_height; ++y) {
        for (int x = 0; x < frame->linesize[1]; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = x < chroma_width ? Chroma(x, y) : 0xEE;
        }
    }
    return frame;
}

class CopyNv12 : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyNv12, LaysThePlanesOutByPitchAndRepeatsTheLastRows) {
    const CopyCase& c = GetParam();
    AVFrame* frame = MakeFrame(c);
    const int pitch = (c.width + 63) / 64 * 64;
    const int rows = (c.height + 15) / 16 * 16;
    const std::size_t size = static_cast<std::size_t>(pitch) * rows * 3 / 2;
    constexpr std::size_t kFence = 64;
    std::vector<std::uint8_t> memory(size + 2 * kFence, 0x11);
    std::uint8_t* buffer = memory.data() + kFence;

    ASSERT_TRUE(Libraries::Videodec::CopyNV12Data(buffer, size, *frame));
    const int chroma_width = (c.width + 1) / 2 * 2;
    const int chroma_height = (c.height + 1) / 2;
    for (int y = 0; y < rows; ++y) {
        const int from = std::min(y, c.height - 1);
        for (int x = 0; x < c.width; ++x) {
            ASSERT_EQ(buffer[y * pitch + x], Luma(x, from)) << "luma " << x << "," << y;
        }
    }
    const std::uint8_t* chroma = buffer + static_cast<std::size_t>(pitch) * rows;
    for (int y = 0; y < rows / 2; ++y) {
        const int from = std::min(y, chroma_height - 1);
        for (int x = 0; x < chroma_width; ++x) {
            ASSERT_EQ(chroma[y * pitch + x], Chroma(x, from)) << "chroma " << x << "," << y;
        }
    }
    for (std::size_t i = 0; i < kFence; ++i) {
        ASSERT_EQ(memory[i], 0x11);
        ASSERT_EQ(memory[kFence + size + i], 0x11);
    }
    // A buffer one byte short of the layout is left alone.
    std::vector<std::uint8_t> small(size - 1, 0x22);
    EXPECT_FALSE(Libraries::Videodec::CopyNV12Data(small.data(), small.size(), *frame));
    EXPECT_EQ(std::count(small.begin(), small.end(), 0x22), static_cast<long>(small.size()));
    av_frame_free(&frame);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CopyNv12,
    ::testing::Values(CopyCase{"PitchEqualsWidthTightLines", 320, 240, 1},
                      CopyCase{"PitchEqualsWidthPaddedLines", 320, 240, 256},
                      CopyCase{"NarrowerThanPitch", 318, 238, 64},
                      CopyCase{"RoundedUpPitchAndRows", 1000, 562, 32},
                      CopyCase{"OddSizes", 317, 237, 16}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
