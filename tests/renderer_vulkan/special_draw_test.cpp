// The console's special draws through the command processor, as the game's
// graphics library issues them, into off-screen targets of 128 x 32: the
// eliminate-fast-clear pass over a CMASK-cleared target, FMask
// decompression, a resolve of a 4-sample target into target 1 (alone, and
// with a 4-sample depth target bound beside it), the depth copy that
// DB_RENDER_OVERRIDE forces from the read to the write base, and a depth
// draw that carries only DB_RENDER_CONTROL's copy bits, which is an ordinary
// draw. Each target is then sampled by the draw of the 64 x 64 picture (with
// a depth target of its own) right after it, and every pixel of the picture
// is read back from the GPU. With the draw pipe, the recording of each draw
// waits until the command processor has queued the record after it: a
// special draw is recorded when the command processor's registers and size
// hints already belong to the picture.

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded/pixel_check_programs.h"
#include "renderer_vulkan/shaded_frame.h"
#include "support/pm4_builder.h"
#include "support/test_time.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

namespace {
namespace special_draw_test {

namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;
using Vulkan::DeviceTest::FloatBits;
using Vulkan::DeviceTest::FrameState;
using namespace Vulkan::DeviceTest::PixelChecks;

// The off-screen targets: 128 x 32, where the picture is 64 x 64.
constexpr u32 kWidth = 128;
constexpr u32 kHeight = 32;
constexpr u64 kColorA = 0x400000;     ///< colour target 0 (4 samples for a resolve)
constexpr u64 kColorB = 0x480000;     ///< colour target 1, a resolve's destination
constexpr u64 kDepthRead = 0x500000;  ///< the depth target (its read base)
constexpr u64 kDepthWrite = 0x540000; ///< the depth copy's write base
constexpr u64 kMsaaDepth = 0x580000;  ///< the 4-sample depth target beside a resolve
constexpr u64 kCmask = 0x600000;
constexpr u32 kCmaskBytes = 256;

constexpr u32 kLinearAligned = 8;  ///< colour tile mode index
constexpr u32 kDepthTiling = 5;    ///< depth tile mode index (1D thin)
constexpr u32 kZ32Float = 3;       ///< DB_Z_INFO.FORMAT

/// CB_COLOR_CONTROL: the mode, ROP copy.
constexpr u32 ColorControl(u32 mode) {
    return mode << 4 | 0xCCu << 16;
}
constexpr u32 kModeDisable = 0;
constexpr u32 kModeNormal = 1;
constexpr u32 kModeEliminateFastClear = 2;
constexpr u32 kModeResolve = 3;
constexpr u32 kModeFmaskDecompress = 5;

constexpr u32 kForceZDirty = 1u << 27;
constexpr u32 kForceZValid = 1u << 29;
constexpr u32 kDepthCopyBits = 0xC;  ///< DB_RENDER_CONTROL: DEPTH_COPY, STENCIL_COPY

/// Z test always, Z write.
constexpr u32 kDepthAlwaysWrite = 0x2 | 0x4 | 7u << 4;

/// The clear words of the fast-cleared target (R 0xC0, G 0x80, B 0x30).
constexpr u32 kClearWord = 0xFF3080C0u;
/// What the draws into the targets draw: (0.25, 0.5, 0.75, 1).
constexpr u32 kContent = 0xFFBF8040u;
/// A sampled depth target: (depth, 0, 0, 1).
constexpr u32 DepthColour(u32 depth_byte) {
    return 0xFF000000u | depth_byte;
}

enum class Kind {
    EliminateFastClear,
    FmaskDecompress,
    Resolve,
    ResolveBesideDepth,
    DepthCopy,
    DepthCopyBitsOnly,
};

struct Row {
    const char* name;
    Kind kind;
    u32 picture;  ///< every pixel of the picture
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

constexpr Row kRows[] = {
    {"EliminateFastClear", Kind::EliminateFastClear, kClearWord},
    {"FmaskDecompress", Kind::FmaskDecompress, kContent},
    {"Resolve", Kind::Resolve, kContent},
    {"ResolveBesideADepthTarget", Kind::ResolveBesideDepth, kContent},
    {"DepthCopyByTheOverrideBits", Kind::DepthCopy, DepthColour(64)},       // 0.25
    {"DepthDrawWithOnlyTheCopyBits", Kind::DepthCopyBitsOnly, DepthColour(191)}, // 0.75
};

std::vector<u32> Floats(std::initializer_list<float> values) {
    std::vector<u32> words;
    for (const float v : values) {
        words.push_back(FloatBits(v));
    }
    return words;
}

/// Destination selects of a T#: the four components, or (x, 0, 0, 1).
constexpr u32 kXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
constexpr u32 kX001 = 4 | 0 << 3 | 0 << 6 | 1 << 9;

/// The T# of a `width` x `height` image of one level at `address`.
std::array<u32, 8> ImageSharp(u64 address, u32 width, u32 height, u32 dfmt, u32 nfmt,
                              u32 tiling, u32 selects) {
    return {static_cast<u32>(address >> 8),
            static_cast<u32>(address >> 40) | dfmt << 20 | nfmt << 26,
            (width - 1) | (height - 1) << 14,
            selects | tiling << 20 | 9u << 28,  // 2D
            (width - 1) << 13,
            0,
            0,
            0};
}

class SpecialDraws : public Vulkan::DeviceTest::ShadedFrame,
                     public testing::WithParamInterface<Row> {
protected:
    SpecialDraws() : ShadedFrame("QM_PIXEL_CHECK_PROGRAMS") {}

    void SetUp() override {
        ShadedFrame::SetUp();
        if (IsSkipped() || HasFatalFailure() || !rasterizer->HasDrawPipe()) {
            return;
        }
        rasterizer->SetPipeHook(&SpecialDraws::Hold, this);
    }

    void TearDown() override {
        if (rasterizer && rasterizer->HasDrawPipe()) {
            OnGpuThread([&] {
                rasterizer->DrainDrawPipe(Vulkan::kDrainRasterizer, __LINE__, "test");
                rasterizer->SetPipeHook(nullptr, nullptr);
            });
        }
        ShadedFrame::TearDown();
    }

    /// On the draw-record thread: a draw or dispatch is recorded only once a
    /// record after it is queued (the end-of-pipe label at the latest).
    static void Hold(void* data, Vulkan::Rasterizer::PipeStep step, bool) {
        auto& self = *static_cast<SpecialDraws*>(data);
        if (step != Vulkan::Rasterizer::PipeStep::Replaying) {
            return;
        }
        const Vulkan::DrawPipe& pipe = *self.rasterizer->GetDrawPipe();
        const u64 end = pipe.ReplayEnd();
        const auto deadline = QmTest::GiveUpTime();
        while (pipe.PublishedPosition() <= end && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        if (pipe.PublishedPosition() <= end) {
            self.held_too_long = true;
        }
    }

    /// Colour target `slot` at `offset`, 128 x 32 8_8_8_8 unorm, linear, with
    /// `log2_samples`, `info` bits, CMASK and clear word; then its size hint.
    void OffscreenColour(Pm4::Stream& s, u32 slot, u64 offset, u32 log2_samples = 0,
                         u32 info = 0, u32 clear_word = 0) {
        const u64 address = At(offset);
        const u64 cmask = At(kCmask);
        s.SetContext(0xA318 + 15 * slot,
                     {static_cast<u32>(address >> 8), kWidth / 8 - 1, kWidth * kHeight / 64 - 1, 0,
                      10u << 2 | info, kLinearAligned | log2_samples << 12 | log2_samples << 15,
                      0, static_cast<u32>(cmask >> 8), 0, 0, 0, clear_word, clear_word})
            .Raw({0xC0001000u, kWidth | kHeight << 16});
    }

    /// The depth target: the registers in the order that puts the size hint
    /// 22 dwords after the first header, then the hint.
    static void DepthTarget(Pm4::Stream& s, u32 z_info, u64 read, u64 write, u32 width,
                            u32 height, u32 control) {
        s.SetContext(0xA010, {z_info, 0, static_cast<u32>(read >> 8), 0,
                              static_cast<u32>(write >> 8), 0,
                              (width / 8 - 1) | (height / 8 - 1) << 11, width * height / 64 - 1})
            .SetContext(0xA002, {0})        // DB_DEPTH_VIEW
            .SetContext(0xA200, {control})  // DB_DEPTH_CONTROL
            .SetContext(0xA1E1, {0, 0, 0, 0})
            .Raw({0xC0001000u, width | height << 16});
    }

    /// The viewport and the scissors of a `width` x `height` target.
    static void Area(Pm4::Stream& s, u32 width, u32 height) {
        const float w = static_cast<float>(width) / 2;
        const float h = static_cast<float>(height) / 2;
        const u32 extent = width | height << 16;
        s.SetContext(0xA10F, {FloatBits(w), FloatBits(w), FloatBits(-h), FloatBits(h), FloatBits(1.0f),
                              FloatBits(0.0f)})
            .SetContext(0xA00C, {0, extent})
            .SetContext(0xA080, {0, 1u << 31, extent})
            .SetContext(0xA090, {1u << 31, extent})
            .SetContext(0xA094, {1u << 31, extent});
    }

    /// The pixel program and its user data; with a depth export for kPsDepth.
    void PixelProgram(Pm4::Stream& s, u64 program, const std::vector<u32>& user_data) {
        const u64 ps = At(kPrograms + program);
        s.SetSh(0x2C08, {static_cast<u32>(ps >> 8), static_cast<u32>(ps >> 40), 0,
                         static_cast<u32>(user_data.size()) << 1});
        for (u32 i = 0; i < user_data.size(); ++i) {
            s.SetSh(0x2C0C + i, {user_data[i]});
        }
        const bool depth = program == kPsDepth;
        s.SetContext(0xA1C4, {depth ? 1u : 0u, 9})  // SPI_SHADER_Z_FORMAT, COL_FORMAT
            .SetContext(0xA203, {depth ? 1u : 0u});  // DB_SHADER_CONTROL: Z export
    }

    void DrawQuad(Pm4::Stream& s) {
        const u64 indices = At(kIndices);
        s.Packet(Op::IndexType, {0})
            .Packet(Op::IndexBase, {static_cast<u32>(indices), static_cast<u32>(indices >> 32)})
            .Packet(Op::DrawIndexOffset2, {6, 0, 6, 0});
    }

    /// The frame of the row: its targets written, the special draw, then the
    /// picture sampling the target the row reads.
    Pm4::Stream RowFrame(Kind kind) {
        FrameState state;
        state.vs = kVsQuad;
        state.fetch = kFetchQuad;
        state.ps = kPsConstant;
        state.ps_user_data = {0, 0, 0, 0};
        Pm4::Stream s = StateOf(state);
        s.Packet(Op::NumInstances, {1}).SetUconfig(0xC242, {4});
        Area(s, kWidth, kHeight);
        const std::vector<u32> content = Floats({0.25f, 0.5f, 0.75f, 1.0f});
        const std::vector<u32> other = Floats({1.0f, 0.0f, 0.0f, 1.0f});
        const u32 offscreen_depth = kZ32Float | kDepthTiling << 20;
        // What the picture samples: colour target 0 or 1, or a depth base.
        u64 sampled = kColorA;
        bool sampled_depth = false;
        switch (kind) {
        case Kind::EliminateFastClear:
            OffscreenColour(s, 0, kColorA, 0, 1u << 13, kClearWord);  // fast clear
            s.Packet(Op::DmaData, {Pm4::DmaDataSrcSel(2) | Pm4::DmaDataDstSel(0), 0xFFFFFFFFu, 0,
                                   static_cast<u32>(At(kCmask)),
                                   static_cast<u32>(At(kCmask) >> 32), kCmaskBytes});
            s.SetContext(0xA202, {ColorControl(kModeEliminateFastClear)});
            DrawQuad(s);
            break;
        case Kind::FmaskDecompress:
            OffscreenColour(s, 0, kColorA);
            PixelProgram(s, kPsConstant, content);
            DrawQuad(s);
            PixelProgram(s, kPsConstant, other);
            s.SetContext(0xA202, {ColorControl(kModeFmaskDecompress)});
            DrawQuad(s);
            break;
        case Kind::Resolve:
        case Kind::ResolveBesideDepth:
            OffscreenColour(s, 0, kColorA, 2);
            if (kind == Kind::ResolveBesideDepth) {
                DepthTarget(s, kZ32Float | 2u << 2 | kDepthTiling << 20, At(kMsaaDepth),
                            At(kMsaaDepth), kWidth, kHeight, kDepthAlwaysWrite);
            }
            PixelProgram(s, kPsConstant, content);
            DrawQuad(s);
            OffscreenColour(s, 1, kColorB);
            s.SetContext(0xA202, {ColorControl(kModeResolve)});
            DrawQuad(s);
            sampled = kColorB;
            break;
        case Kind::DepthCopy:
            DepthTarget(s, offscreen_depth, At(kDepthRead), At(kDepthRead), kWidth, kHeight,
                        kDepthAlwaysWrite);
            s.SetContext(0xA202, {ColorControl(kModeDisable)});
            PixelProgram(s, kPsDepth, Floats({0.0f, 0.0f, 0.0f, 1.0f, 0.25f}));
            DrawQuad(s);
            s.SetContext(0xA014, {static_cast<u32>(At(kDepthWrite) >> 8)})  // DB_Z_WRITE_BASE
                .SetContext(0xA003, {kForceZDirty | kForceZValid});         // DB_RENDER_OVERRIDE
            DrawQuad(s);
            sampled = kDepthWrite;
            sampled_depth = true;
            break;
        case Kind::DepthCopyBitsOnly:
            DepthTarget(s, offscreen_depth, At(kDepthRead), At(kDepthRead), kWidth, kHeight,
                        kDepthAlwaysWrite);
            s.SetContext(0xA202, {ColorControl(kModeDisable)})
                .SetContext(0xA000, {kDepthCopyBits});  // DB_RENDER_CONTROL
            PixelProgram(s, kPsDepth, Floats({0.0f, 0.0f, 0.0f, 1.0f, 0.75f}));
            DrawQuad(s);
            sampled = kDepthRead;
            sampled_depth = true;
            break;
        }
        // The picture: 64 x 64 with a depth target of its own, sampling the
        // row's target (a point sampler clamped to the edge).
        s.Event(Pm4::kEventPsPartialFlush)
            .SetContext(0xA202, {ColorControl(kModeNormal)})
            .SetContext(0xA000, {0})
            .SetContext(0xA003, {0});
        const u64 target = At(kTarget);
        s.SetContext(0xA318, {static_cast<u32>(target >> 8), kSize / 8 - 1,
                              kSize * kSize / 64 - 1, 0, 10u << 2, 0, 0, 0, 0, 0, 0, 0, 0})
            .Raw({0xC0001000u, kSize | kSize << 16});
        DepthTarget(s, kZ32Float, At(kDepth), At(kDepth), kSize, kSize, kDepthAlwaysWrite);
        Area(s, kSize, kSize);
        const auto image =
            sampled_depth
                ? ImageSharp(At(sampled), kWidth, kHeight, 4, 7, kDepthTiling, kX001)  // 32 float
                : ImageSharp(At(sampled), kWidth, kHeight, 10, 0, kLinearAligned, kXyzw);
        std::vector<u32> user_data(image.begin(), image.end());
        user_data.insert(user_data.end(), {2u | 2u << 3 | 2u << 6, 0, 0, 0, 0});
        PixelProgram(s, kPsTexture, user_data);
        DrawQuad(s);
        s.Eop(At(kLabel), 1, 0, 0x600D);
        return s;
    }

    /// The first pixel of the picture more than 1 away from `want` in a
    /// channel, as text, and how many are; empty when none is.
    std::string PictureDifference(u32 want) {
        const std::vector<u8> picture = Picture();
        u32 wrong = 0;
        std::string first;
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                const u32 got = Read(picture, x, y);
                bool near = true;
                for (u32 c = 0; c < 32; c += 8) {
                    const int d = static_cast<int>((got >> c) & 0xFF) -
                                  static_cast<int>((want >> c) & 0xFF);
                    near = near && d >= -1 && d <= 1;
                }
                if (!near && wrong++ == 0) {
                    first = fmt::format("({}, {}) {:#010x}", x, y, got);
                }
            }
        }
        return wrong == 0 ? std::string{}
                          : fmt::format("{} of {} pixels, first {}, not {:#010x}", wrong,
                                        kSize * kSize, first, want);
    }

    std::atomic<bool> held_too_long{false};
};

// Each row twice over the same memory, as a game's frames come: the second
// frame finds the images the first one made.
TEST_P(SpecialDraws, ThePictureSamplesWhatTheSpecialDrawLeft) {
    const Row& row = GetParam();
    for (u32 frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(fmt::format("frame {}", frame));
        // The CPU's bytes: black targets, depth 0.
        for (const u64 offset : {kColorA, kColorB, kDepthRead, kDepthWrite, kMsaaDepth}) {
            std::memset(Guest(offset), 0, 0x40000);
        }
        std::memset(Guest(kCmask), 0, kCmaskBytes);
        SubmitUntilLabel(RowFrame(row.kind).Dwords());
        ASSERT_EQ(Word(kLabel), 0x600Du) << "the end-of-pipe label";
        OnGpuThread([&] { rasterizer->Finish(); });
        EXPECT_EQ(PictureDifference(row.picture), "");
        EXPECT_FALSE(held_too_long.load()) << "a recording waited for a record that never came";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SpecialDraws, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// The rows again in children under the validation layer, with the draw pipe
// off and on: the same pictures, not one message.
TEST(SpecialDrawValidation, TheRowsAreCleanBothWays) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    const int rows = static_cast<int>(std::size(kRows));
    for (const char* pipe : {"0", "1"}) {
        SCOPED_TRACE(fmt::format("QM_DRAW_PIPE={}", pipe));
        Vulkan::DeviceTest::ExpectCleanValidationRun("Rows/SpecialDraws.*", rows,
                                                     {{"QM_DRAW_PIPE", pipe}});
    }
}

} // namespace special_draw_test
} // namespace
