// Fast clears of colour targets through the command processor, as the
// game's graphics library issues them: a target with the fast-clear bit, its
// CMASK and the two clear words, the CMASK filled by DMA_DATA, then either a
// draw (whose primitives miss the target: the pass opens with the clear) or
// an eliminate-fast-clear pass. The clear words hold the colour as the target
// stores it, so the texels read back from the GPU hold the words' bytes, for
// sRGB targets too: their bytes are already encoded, and the clear must not
// encode them again.

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded_frame.h"
#include "support/pm4_builder.h"

namespace {
namespace fast_clear_draw_test {

using Vulkan::DeviceTest::FrameState;

// Offsets of the programs in shaded/pixel_checks.s.
constexpr u64 kFetchQuad = 0x000;
constexpr u64 kVsQuad = 0x100;
constexpr u64 kPsConstant = 0x400;

constexpr u64 kCmask = 0x300000;
constexpr u32 kCmaskBytes = 256;

constexpr u32 kUnorm = 0;
constexpr u32 kSrgb = 6;

enum class Path {
    Draw,       ///< the draw's pass loads the target with the clear colour
    Eliminate,  ///< the eliminate-fast-clear pass writes the clear colour
};

struct Target {
    const char* name;
    u32 format;  ///< CB_COLOR0_INFO.FORMAT
    u32 number_type;
    u32 bytes;  ///< bytes a texel: the clear word's low bytes
};

// Every 8-bit sRGB colour format of the surface list, and their Unorm forms,
// which kept the clear word's bytes before and must keep them.
constexpr Target kTargets[] = {
    {"8 sRGB", 1, kSrgb, 1},      {"8_8 sRGB", 3, kSrgb, 2},   {"8_8_8_8 sRGB", 10, kSrgb, 4},
    {"8 unorm", 1, kUnorm, 1},    {"8_8 unorm", 3, kUnorm, 2}, {"8_8_8_8 unorm", 10, kUnorm, 4},
};

constexpr Path kPaths[] = {Path::Draw, Path::Eliminate};

const char* NameOf(Path path) {
    return path == Path::Draw ? "draw" : "eliminate";
}

class FastClearDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    FastClearDraw() : ShadedFrame("QM_PIXEL_CHECK_PROGRAMS") {}

    void SetUp() override {
        ShadedFrame::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Both triangles lie right of the clip volume: the draw writes no
        // texel, and what the target holds after it is the pass's clear.
        PutVertices({{2.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                     {3.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f},
                     {2.0f, -1.0f, 0.0f, 1.0f, 0.0f, 1.0f},
                     {3.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f}},
                    {0, 1, 2, 2, 1, 3});
    }

    /// Clears the target with the fast-clear words along `path` and returns
    /// its texels as the GPU holds them.
    std::vector<u8> FastClear(const Target& target, Path path, u32 word0, u32 word1 = 0) {
        namespace Op = QmTest::Pm4::Op;
        FrameState s;
        s.vs = kVsQuad;
        s.fetch = kFetchQuad;
        s.ps = kPsConstant;
        s.ps_user_data = {0, 0, 0, 0};
        s.cb_info = target.format << 2 | target.number_type << 8 | 1u << 13;  // fast clear
        s.registers = {{0xA318 + 7, static_cast<u32>(At(kCmask) >> 8)},  // CB_COLOR0_CMASK
                       {0xA318 + 11, word0},                             // CB_COLOR0_CLEAR_WORD0
                       {0xA318 + 12, word1}};
        if (path == Path::Eliminate) {
            s.registers.emplace_back(0xA202, 2u << 4 | 0xCCu << 16);  // CB_COLOR_CONTROL
        }
        // The metadata fill that marks every block of the target cleared.
        const u64 cmask = At(kCmask);
        QmTest::Pm4::Stream fill;
        fill.Packet(Op::DmaData, {QmTest::Pm4::DmaDataSrcSel(2) | QmTest::Pm4::DmaDataDstSel(0),
                                  0xFFFFFFFFu, 0, static_cast<u32>(cmask),
                                  static_cast<u32>(cmask >> 32), kCmaskBytes});
        s.before_draw = fill.Dwords();
        Run(s);
        VideoCore::Image& image = ColorImage(0, liverpool->cb_extent_hints[0]);
        return ReadTexels(image, vk::ImageAspectFlagBits::eColor, target.bytes);
    }

    /// The first texel whose bytes differ from the low `bytes` bytes of
    /// `word`, as text; empty when none does.
    static std::string FirstDifference(const std::vector<u8>& texels, u32 bytes, u32 word) {
        if (texels.size() != size_t{kSize} * kSize * bytes) {
            return fmt::format("{} bytes read", texels.size());
        }
        for (u32 i = 0; i < kSize * kSize; ++i) {
            u32 got = 0;
            std::memcpy(&got, texels.data() + size_t{i} * bytes, bytes);
            const u32 want = bytes == 4 ? word : word & ((1u << (8 * bytes)) - 1);
            if (got != want) {
                return fmt::format("({}, {}): {:#x}, not {:#x}", i % kSize, i / kSize, got, want);
            }
        }
        return {};
    }
};

// Words whose bytes are 0, 1, 32, 128, 200 and 255 in every channel, and
// one with a different byte in each, so that a channel taken from another
// shows.
constexpr u32 kWords[] = {0x00000000u, 0x01010101u, 0x20202020u, 0x80808080u,
                          0xC8C8C8C8u, 0xFFFFFFFFu, 0x20C88001u, 0xC8012080u};

TEST_F(FastClearDraw, TargetsHoldTheClearWordsBytes) {
    for (const Target& target : kTargets) {
        for (const Path path : kPaths) {
            for (const u32 word : kWords) {
                SCOPED_TRACE(fmt::format("{}, {}, word {:#010x}", target.name, NameOf(path), word));
                const std::vector<u8> texels = FastClear(target, path, word);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_EQ(FirstDifference(texels, target.bytes, word), "");
            }
        }
    }
}

// Every byte from 0 to 255 in each colour channel (and in alpha) of an
// 8_8_8_8 sRGB target comes back as it was cleared: the device's sRGB
// encoding of the decoded clear colour gives back the byte, along both
// paths.
TEST_F(FastClearDraw, EverySrgbByteComesBack) {
    const Target& target = kTargets[2];
    ASSERT_EQ(target.number_type, kSrgb);
    ASSERT_EQ(target.bytes, 4u);
    for (const Path path : kPaths) {
        for (u32 k = 0; k < 256; ++k) {
            const u32 word = k | ((k + 85) & 0xFF) << 8 | ((k + 170) & 0xFF) << 16 | k << 24;
            SCOPED_TRACE(fmt::format("{}, word {:#010x}", NameOf(path), word));
            const std::vector<u8> texels = FastClear(target, path, word);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(FirstDifference(texels, target.bytes, word), "");
        }
    }
}

// The clears again in a child under the validation layer, with the draw
// pipe recording the draws on its own thread: the same bytes, not one
// message.
TEST(FastClearDrawValidation, ClearsAreCleanWithTheDrawPipe) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("FastClearDraw.*", 2, {{"QM_DRAW_PIPE", "1"}});
}

} // namespace fast_clear_draw_test
} // namespace
