// Pixel and vertex exports through the whole road: guest programs recompiled
// by the pipeline cache, drawn off-screen by the command processor, the
// targets read back from the GPU. The expected texels are worked out from
// the hardware's export and target formats (and the sRGB curve), not from
// the recompiler.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded_frame.h"

namespace {

using Vulkan::DeviceTest::FloatBits;
using Vulkan::DeviceTest::FrameState;

// Offsets of the programs in shaded/pixel_checks.s.
constexpr u64 kFetchQuad = 0x000;
constexpr u64 kVsQuad = 0x100;
constexpr u64 kVsClip = 0x200;
constexpr u64 kVsPoint = 0x300;
constexpr u64 kPsConstant = 0x400;
constexpr u64 kPsCompressed = 0x500;
constexpr u64 kPsDual = 0x600;
constexpr u64 kPsDepth = 0x700;
constexpr u64 kPsValidMask = 0x800;
constexpr u64 kVsQuadVm = 0x1500;

// CB_COLOR0_INFO of a target: FORMAT, NUMBER_TYPE and COMP_SWAP.
constexpr u32 CbInfo(u32 format, u32 number_type, u32 swap = 0) {
    return format << 2 | number_type << 8 | swap << 11;
}
constexpr u32 kUnorm = 0;
constexpr u32 kSrgb = 6;
constexpr u32 kFloat = 7;

// SPI_SHADER_COL_FORMAT values of target 0.
constexpr u32 kExportZero = 0;
constexpr u32 kExportR32 = 1;
constexpr u32 kExportGR32 = 2;
constexpr u32 kExportAR32 = 3;
constexpr u32 kExportFP16 = 4;
constexpr u32 kExportABGR32 = 9;

std::vector<u32> Floats(std::initializer_list<float> values) {
    std::vector<u32> words;
    for (const float v : values) {
        words.push_back(FloatBits(v));
    }
    return words;
}

/// The 8-bit sRGB encoding of a linear value, rounded to nearest.
u32 SrgbByte(float linear) {
    const double s = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return static_cast<u32>(std::lround(s * 255.0));
}

class ExportDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    ExportDraw() : ShadedFrame("QM_PIXEL_CHECK_PROGRAMS") {}

    /// A frame of the quad program and the pixel program with its user data.
    static FrameState Quad(u64 ps, std::vector<u32> user_data) {
        FrameState s;
        s.vs = kVsQuad;
        s.fetch = kFetchQuad;
        s.ps = ps;
        s.ps_user_data = std::move(user_data);
        return s;
    }

    /// The first texel (x, y) that differs from the 32-bit words `expected`
    /// (each byte by more than `byte_tolerance`), as text; empty when none.
    static std::string FirstDifference(const std::vector<u8>& pixels, const std::vector<u32>& expected,
                                       u32 byte_tolerance = 0) {
        const auto texel = static_cast<u32>(expected.size() * 4);
        const auto near = [byte_tolerance](u32 a, u32 b) {
            for (u32 shift = 0; shift < 32; shift += 8) {
                const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
                if (static_cast<u32>(std::abs(d)) > byte_tolerance) {
                    return false;
                }
            }
            return true;
        };
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                for (u32 c = 0; c < expected.size(); ++c) {
                    const u32 got = Read(pixels, x, y, texel, c);
                    if (!near(got, expected[c])) {
                        return fmt::format("({}, {}) word {}: {:#x}, not {:#x}", x, y, c, got, expected[c]);
                    }
                }
            }
        }
        return {};
    }

    /// Whether every texel left of column `split` is `left` and every other
    /// one `right` (32-bit texels).
    static std::string SplitDifference(const std::vector<u8>& pixels, u32 split, u32 left, u32 right) {
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                const u32 want = x < split ? left : right;
                if (Read(pixels, x, y) != want) {
                    return fmt::format("({}, {}): {:#x}, not {:#x}", x, y, Read(pixels, x, y), want);
                }
            }
        }
        return {};
    }
};

constexpr u32 kColourA = 0xFF0000FFu;  // (1, 0, 0, 1)
constexpr u32 kColourB = 0xFF00FF00u;  // (0, 1, 0, 1)
const std::vector<u32> kUserDataA = Floats({1.0f, 0.0f, 0.0f, 1.0f});
const std::vector<u32> kUserDataB = Floats({0.0f, 1.0f, 0.0f, 1.0f});

// Each colour export format into a target of the matching layout: the
// texels hold the exported values in the target's format, the components
// the export format keeps in the places the component swap gives them.
TEST_F(ExportDraw, ColourExportsFillTheTarget) {
    const std::vector<u32> quarter = Floats({0.25f, 0.5f, 0.75f, 1.0f});
    const struct {
        const char* name;
        u64 ps;
        std::vector<u32> user_data;
        u32 col_format, cb_info;
        std::vector<u32> expected;  ///< the words of every texel
        u32 byte_tolerance = 0;
    } cases[] = {
        {"8_8_8_8 unorm", kPsConstant, quarter, kExportABGR32, CbInfo(10, kUnorm), {0xFFBF8040u}},
        {"8_8_8_8 sRGB, alpha linear", kPsConstant, Floats({0.5f, 0.25f, 0.0f, 0.5f}), kExportABGR32,
         CbInfo(10, kSrgb), {SrgbByte(0.5f) | SrgbByte(0.25f) << 8 | 0x80u << 24},
         1 /* the device's encoding may round either way */},
        {"the swap (6, 5, 4, 7)", kPsConstant, quarter, kExportABGR32, CbInfo(10, kUnorm, 1),
         {0xFF4080BFu}},
        {"16_16_16_16 float through compressed halves", kPsCompressed,
         Floats({0.5f, -2.0f, 1.5f, 1.0f}), kExportFP16, CbInfo(12, kFloat),
         {0xC0003800u, 0x3C003E00u}},
        {"R32 into a 32 float target", kPsConstant, quarter, kExportR32, CbInfo(4, kFloat),
         Floats({0.25f})},
        {"GR32 into a 32_32 float target", kPsConstant, quarter, kExportGR32, CbInfo(11, kFloat),
         Floats({0.25f, 0.5f})},
        // A later permutation of ps_constant that keeps s0 and s3 alive,
        // not the first compile's s0 to s3.
        {"AR32 into a 32_32 float target of the alternative swap", kPsConstant, quarter,
         kExportAR32, CbInfo(11, kFloat, 1), Floats({0.25f, 1.0f})},
        {"ABGR32 into a 32_32_32_32 float target", kPsConstant, quarter, kExportABGR32,
         CbInfo(14, kFloat), quarter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameState s = Quad(c.ps, c.user_data);
        s.col_format = c.col_format;
        s.cb_info = c.cb_info;
        Run(s);
        EXPECT_EQ(FirstDifference(Picture(static_cast<u32>(c.expected.size() * 4)), c.expected,
                                  c.byte_tolerance),
                  "");
    }
}

// Export format Zero for a target the program exports to: the texels keep
// what the draw before wrote.
TEST_F(ExportDraw, FormatZeroWritesNothing) {
    Run(Quad(kPsConstant, kUserDataA));
    ASSERT_EQ(FirstDifference(Picture(), {kColourA}), "");
    FrameState s = Quad(kPsConstant, kUserDataB);
    s.col_format = kExportZero;
    Run(s);
    EXPECT_EQ(FirstDifference(Picture(), {kColourA}), "");
}

// Dual-source blending: target 1's export is the second source of target
// 0's blend (source times second source), in target 0's formats.
TEST_F(ExportDraw, DualSourceBlendTakesTargetOneAsSecondSource) {
    FrameState s = Quad(kPsDual, Floats({1.0f, 1.0f, 0.5f, 1.0f, 0.5f, 0.25f, 1.0f, 1.0f}));
    s.blend0 = 1u << 30 | 15u /* second source colour */ | 0u << 5 /* add */ | 0u << 8 /* zero */;
    Run(s);
    EXPECT_EQ(FirstDifference(Picture(), {0xFF804080u}), "");
}

// Blending with the constant colour: the hardware applies CB_BLEND_RED to
// the exported red, wherever the target's component swap stores it. White
// times (0.2, 0.6, 0.8, 0.4) gives bytes 0x33, 0x99, 0xCC and 0x66, in the
// target's order: R, G, B, A for the standard swap, B, G, R, A for the
// alternative one (the usual display set-up).
TEST_F(ExportDraw, BlendConstantsFollowTheComponentSwap) {
    const struct {
        const char* name;
        u32 swap;
        u32 expected;
    } cases[] = {
        {"standard swap", 0, 0x66CC9933u},
        {"alternative swap", 1, 0x663399CCu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameState s = Quad(kPsConstant, Floats({1.0f, 1.0f, 1.0f, 1.0f}));
        s.cb_info = CbInfo(10, kUnorm, c.swap);
        s.blend0 = 1u << 30 | 13u /* constant colour */ | 0u << 5 /* add */ | 0u << 8 /* zero */;
        s.registers = {{0xA105, FloatBits(0.2f)},
                       {0xA106, FloatBits(0.6f)},
                       {0xA107, FloatBits(0.8f)},
                       {0xA108, FloatBits(0.4f)}};
        Run(s);
        EXPECT_EQ(FirstDifference(Picture(), {c.expected}, 1), "");
    }
}

// A draw that enables the depth bounds test on a device without the
// depthBounds feature (lavapipe) runs without the test, and the run says so
// once, naming the feature, however many such draws come.
TEST_F(ExportDraw, DepthBoundsWithoutTheDeviceFeatureAreSaidOnce) {
    const bool feature = instance->Reported().features.depthBounds == VK_TRUE;
    FrameState s = Quad(kPsConstant, kUserDataA);
    s.depth = true;
    s.registers = {{0xA200, 0x2 | 0x4 | 7u << 4 | 1u << 3},  // Z always, write, bounds on
                   {0xA008, FloatBits(0.0f)},                 // DB_DEPTH_BOUNDS_MIN
                   {0xA009, FloatBits(1.0f)}};                // DB_DEPTH_BOUNDS_MAX
    ::testing::internal::CaptureStderr();
    Run(s);
    Run(s);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string line = "the device lacks the depthBounds feature";
    size_t lines = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, feature ? 0u : 1u) << log;
    EXPECT_EQ(FirstDifference(Picture(), {kColourA}), "") << "the bounds take in every depth";
}

// The depth export reaches the depth target only when the depth control
// enables it; otherwise the fragment's own depth (the quad's 0.5) stays.
TEST_F(ExportDraw, DepthExportFollowsTheDepthControl) {
    PutQuad(1.0f, 1.0f, 0.5f);
    const struct {
        const char* name;
        u32 db_shader_control;
        float expected;
    } cases[] = {
        {"Z export enabled", 1, 0.25f},
        {"Z export disabled", 0, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameState s = Quad(kPsDepth, Floats({1.0f, 0.0f, 0.0f, 1.0f, 0.25f}));
        s.depth = true;
        s.z_format = 1;  // 32_R
        s.db_shader_control = c.db_shader_control;
        Run(s);
        EXPECT_EQ(FirstDifference(DepthPicture(), {FloatBits(c.expected)}), "");
        EXPECT_EQ(FirstDifference(Picture(), {kColourA}), "");
    }
}

// The valid-mask bit of a pixel export discards the lanes outside EXEC: the
// program keeps the lanes left of the middle, the others keep the colour of
// the draw before. On a vertex program's export the bit does nothing.
TEST_F(ExportDraw, ValidMaskDiscardsLanesOutsideExec) {
    Run(Quad(kPsConstant, kUserDataA));
    std::vector<u32> user_data = kUserDataB;
    user_data.push_back(0);  // m0
    Run(Quad(kPsValidMask, user_data));
    EXPECT_EQ(SplitDifference(Picture(), kSize / 2, kColourB, kColourA), "");
    // The bit on a vertex program's position export discards nothing.
    FrameState s = Quad(kPsConstant, kUserDataA);
    s.vs = kVsQuadVm;
    Run(s);
    EXPECT_EQ(FirstDifference(Picture(), {kColourA}), "");
}

// The position slots past the position: the fourth clip distance (u - 0.5)
// clips the left half; a point size of 8 draws an 8 x 8 square about the
// point at the centre.
TEST_F(ExportDraw, PositionSlotsReachTheirOutputs) {
    {
        SCOPED_TRACE("ClipDist3");
        Run(Quad(kPsConstant, kUserDataA));
        FrameState s = Quad(kPsConstant, kUserDataB);
        s.vs = kVsClip;
        s.vs_out_cntl = 1u << 3 | 1u << 22;  // clip distance 3, the first distance vector
        Run(s);
        EXPECT_EQ(SplitDifference(Picture(), kSize / 2, kColourA, kColourB), "");
    }
    {
        SCOPED_TRACE("point size");
        Run(Quad(kPsConstant, kUserDataA));
        PutVertices({{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}}, {0});
        FrameState s = Quad(kPsConstant, kUserDataB);
        s.vs = kVsPoint;
        s.vs_out_cntl = 1u << 16 | 1u << 21;  // point size, the misc vector
        s.prim = 1;                           // point list
        s.index_count = 1;
        Run(s);
        const std::vector<u8> picture = Picture();
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                const bool inside = x >= 28 && x < 36 && y >= 28 && y < 36;
                ASSERT_EQ(Read(picture, x, y), inside ? kColourB : kColourA) << x << ", " << y;
            }
        }
    }
}

// The draws again in a child under the validation layer: not one message.
TEST(ExportDrawValidation, DrawsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("ExportDraw.*", 8);
}

} // namespace
