// Fragment interpolation through the whole road: a quad whose right edge is
// three times as far as its left one (w 1 and 3), its parameter 0 (u, v, u,
// v) read by V_INTERP_P1/P2 and V_INTERP_MOV_F32 at the barycentric pair
// the pixel input enables name, with the flat and default-value controls,
// exported as four floats. The expected values are worked out from the
// quad's two triangles: the screen-space barycentric weights of the pixel
// centre, divided by the vertices' w for perspective-correct interpolation.

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded_frame.h"

namespace {
namespace interpolation_draw_test {

using Vulkan::DeviceTest::FrameState;

// Offsets of the programs in shaded/pixel_checks.s.
constexpr u64 kFetchQuad = 0x000;
constexpr u64 kVsQuad = 0x100;
constexpr u64 kPsInterpolate = 0x900;
constexpr u64 kPsInterpMov = 0xA00;

// SPI_PS_INPUT_ENA bits of the barycentric pairs.
constexpr u32 kPerspCenter = 1u << 1;
constexpr u32 kPerspCentroid = 1u << 2;
constexpr u32 kLinearCenter = 1u << 5;

// SPI_PS_INPUT_CNTL_0 fields.
constexpr u32 kFlat = 1u << 10;
constexpr u32 DefaultValue(u32 which) {
    return 0x20u | which << 8;  // an offset past the parameters, and the value
}

constexpr u32 kTexel = 16;  // 32_32_32_32 float

using Texel = std::array<float, 4>;

class InterpolationDraw : public Vulkan::DeviceTest::ShadedFrame {
protected:
    InterpolationDraw() : ShadedFrame("QM_PIXEL_CHECK_PROGRAMS") {}

    void SetUp() override {
        ShadedFrame::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        PutQuad(1.0f, 3.0f);
    }

    /// Draws the quad with the pixel program and the input controls and
    /// returns the picture.
    std::vector<u8> Draw(u64 ps, u32 input_ena, u32 input_cntl0) {
        FrameState s;
        s.vs = kVsQuad;
        s.fetch = kFetchQuad;
        s.ps = ps;
        s.ps_user_data = {0};  // m0
        s.col_format = 9;            // 32_ABGR
        s.cb_info = 14u << 2 | 7u << 8;  // 32_32_32_32 float
        s.input_ena = input_ena;
        s.input_cntl0 = input_cntl0;
        Run(s);
        return Picture(kTexel);
    }

    static Texel TexelAt(const std::vector<u8>& pixels, u32 x, u32 y) {
        Texel t;
        for (u32 c = 0; c < 4; ++c) {
            t[c] = Read<float>(pixels, x, y, kTexel, c);
        }
        return t;
    }

    /// The first pixel whose texel is farther than `bound` from `expected`
    /// (x, y), as text; empty when none.
    template <typename F>
    static std::string FirstDifference(const std::vector<u8>& pixels, F expected, float bound) {
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                const Texel want = expected(x, y);
                const Texel got = TexelAt(pixels, x, y);
                for (u32 c = 0; c < 4; ++c) {
                    if (!(std::fabs(got[c] - want[c]) <= bound)) {
                        return fmt::format("({}, {}) component {}: {}, not {}", x, y, c, got[c], want[c]);
                    }
                }
            }
        }
        return {};
    }
};

/// Parameter 0 (u, v, u, v) at the centre of pixel (x, y), interpolated in
/// the triangle that holds it from the screen-space barycentric weights,
/// divided by each vertex's w and normalised when `perspective` is set.
Texel Reference(u32 x, u32 y, bool perspective) {
    struct Corner {
        float x, y, w, u, v;  // the screen position in pixels
    };
    constexpr Corner corners[] = {
        {0, 0, 1, 0, 0}, {64, 0, 3, 1, 0}, {0, 64, 1, 0, 1}, {64, 64, 3, 1, 1}};
    const float px = static_cast<float>(x) + 0.5f;
    const float py = static_cast<float>(y) + 0.5f;
    // The triangles (0, 1, 2) and (2, 1, 3), split by the line x + y = 64.
    const std::array<u32, 3> tri = px + py < 64.0f ? std::array<u32, 3>{0, 1, 2}
                                                   : std::array<u32, 3>{2, 1, 3};
    const Corner& a = corners[tri[0]];
    const Corner& b = corners[tri[1]];
    const Corner& c = corners[tri[2]];
    const auto area = [](float x0, float y0, float x1, float y1, float x2, float y2) {
        return (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    };
    const float whole = area(a.x, a.y, b.x, b.y, c.x, c.y);
    std::array<float, 3> l{area(px, py, b.x, b.y, c.x, c.y) / whole,
                           area(a.x, a.y, px, py, c.x, c.y) / whole,
                           area(a.x, a.y, b.x, b.y, px, py) / whole};
    if (perspective) {
        l = {l[0] / a.w, l[1] / b.w, l[2] / c.w};
        const float sum = l[0] + l[1] + l[2];
        l = {l[0] / sum, l[1] / sum, l[2] / sum};
    }
    const float u = l[0] * a.u + l[1] * b.u + l[2] * c.u;
    const float v = l[0] * a.v + l[1] * b.v + l[2] * c.v;
    return {u, v, u, v};
}

Texel Smooth(u32 x, u32 y) {
    return Reference(x, y, true);
}

Texel NoPerspective(u32 x, u32 y) {
    return Reference(x, y, false);
}

// The interpolation qualifier follows the barycentric pair the program's
// coordinates come from; one sample, so the centroid is the centre.
TEST_F(InterpolationDraw, QualifiersFollowTheBarycentricPair) {
    const struct {
        const char* name;
        u32 input_ena;
        Texel (*expected)(u32, u32);
    } cases[] = {
        {"perspective centre", kPerspCenter, Smooth},
        {"linear centre", kLinearCenter, NoPerspective},
        {"perspective centroid", kPerspCentroid, Smooth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstDifference(Draw(kPsInterpolate, c.input_ena, 0), c.expected, 2e-3f), "");
    }
}

// A flat parameter is the provoking (first) vertex's value in each
// triangle: vertex 0 (0, 0) above the diagonal, vertex 2 (0, 1) below it.
// V_INTERP_MOV_F32 of vertex 0 gives the same, flat or not.
TEST_F(InterpolationDraw, FlatParametersTakeTheProvokingVertex) {
    const struct {
        const char* name;
        u64 ps;
        u32 input_cntl0;
        Texel above, below;
    } cases[] = {
        {"flat, interpolated", kPsInterpolate, kFlat, {0, 0, 0, 0}, {0, 1, 0, 1}},
        {"flat, moved from vertex 0", kPsInterpMov, kFlat, {0, 0, 0, 1}, {1, 1, 1, 1}},
        {"moved from vertex 0", kPsInterpMov, 0, {0, 0, 0, 1}, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> picture = Draw(c.ps, kPerspCenter, c.input_cntl0);
        // Away from the diagonal from the top right to the bottom left.
        const auto expected = [&](u32 x, u32 y) {
            return x + y < kSize - 1 ? c.above : c.below;
        };
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                if (x + y + 4 >= kSize && x + y <= kSize + 2) {
                    continue;
                }
                ASSERT_EQ(TexelAt(picture, x, y), expected(x, y)) << x << ", " << y;
            }
        }
    }
}

// An input past the parameters reads the default value its control names.
TEST_F(InterpolationDraw, DefaultValuesFillEveryPixel) {
    const Texel values[] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}, {1, 1, 1, 1}};
    for (u32 d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        const Texel want = values[d];
        EXPECT_EQ(FirstDifference(Draw(kPsInterpolate, kPerspCenter, DefaultValue(d)),
                                  [&](u32, u32) { return want; }, 0.0f),
                  "");
    }
}

// The draws again in a child under the validation layer: not one message.
TEST(InterpolationDrawValidation, DrawsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("InterpolationDraw.*", 3);
}

} // namespace interpolation_draw_test
} // namespace
