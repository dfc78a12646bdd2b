// The presenter's FSR 1 pass on the test device: its EASU and RCAS output
// against a CPU reference of the same filters over the same texels, the
// input handed back when nothing is to be upscaled, and the ring's images
// remade one entry at a time after a resize.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "host_shaders/fsr_readback_comp.h"
#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "support/host_half.h"

namespace {

using namespace Vulkan::ComputeTest;
using Vulkan::HostPasses::FsrPass;

// Two paths start from the same 24 x 16 texels: the device path uploads them, runs the pass and
// reads the result back as floats, while the CPU path runs them through Upscale, which calls
// EasuPixel for every output pixel and then, if asked, RcasPixel over that result. MaxDifference
// reduces two pictures to the largest channel error, which the tests hold to a bound.
// FsrPassDevice owns the input image, the sampler and the pass; a test calls MakePass first, then
// Render, then Read on a view that is not the input's. The last tests need no fixture: one checks
// the packed shader constants, the other starts a validation run of the device tests.
struct Rgb {
    float r = 0, g = 0, b = 0;
};

Rgb operator+(Rgb a, Rgb b) {
    return {a.r + b.r, a.g + b.g, a.b + b.b};
}
Rgb operator*(Rgb a, float s) {
    return {a.r * s, a.g * s, a.b * s};
}
Rgb Min(Rgb a, Rgb b) {
    return {std::min(a.r, b.r), std::min(a.g, b.g), std::min(a.b, b.b)};
}
Rgb Max(Rgb a, Rgb b) {
    return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)};
}

// Texels are stored row by row, and width * height of them must be present before At is called. At
// clamps coordinates to the border, so the filters may ask for taps outside the picture: At(-1, 5)
// gives texel (0, 5).
struct Picture {
    u32 width = 0, height = 0;
    std::vector<Rgb> texels;
    Rgb At(int x, int y) const {
        x = std::clamp(x, 0, static_cast<int>(width) - 1);
        y = std::clamp(y, 0, static_cast<int>(height) - 1);
        return texels[static_cast<size_t>(y) * width + static_cast<size_t>(x)];
    }
};

// Twice an approximate luma, which saves a division: white gives 0.5 + 0.5 + 1 = 2. The doubled
// scale matters where the direction is compared with a fixed threshold in EasuPixel.
float Luma2(Rgb c) {
    return c.b * 0.5f + (c.r * 0.5f + c.g);
}
// Subtracting the bits negates the exponent, which gives a rough reciprocal: RcpLo(1) is about
// 0.939. Zero gives a huge but finite number, so a zero difference times it stays 0 instead of
// becoming NaN. An exact division here would change the reference's output.
float RcpLo(float a) {
    return std::bit_cast<float>(0x7ef07ebbu - std::bit_cast<u32>(a));
}
// Halving the bits halves the exponent and the subtraction negates it, a rough inverse square
// root: RsqLo(1) is about 0.955. The argument must be positive.
float RsqLo(float a) {
    return std::bit_cast<float>(0x5f347d74u - (std::bit_cast<u32>(a) >> 1));
}
// The same bit estimate followed by one Newton step, b * (2 - b * a), which squares the relative
// error: for a = 1 the estimate 0.944 becomes 0.997.
float RcpMed(float a) {
    const float b = std::bit_cast<float>(0x7ef19fffu - std::bit_cast<u32>(a));
    return b * (-b * a + 2.0f);
}
float Half(float v) {
    return QmTest::HostHalfRound(v);
}

// One quadrant's share of the edge direction and length.
void EasuSet(float& dir_x, float& dir_y, float& len, float w, float a, float b, float c, float d,
             float e) {
    // The taps form a cross with c at the centre, b and d left and right, a and e above and below.
    // The ratio is near 1 where brightness keeps rising or falling across c and 0 where c is a
    // lone peak: (0, 0.5, 1) clamps to 1, while (0, 1, 0) gives 0.
    const float len_x = std::clamp(std::abs(d - b) * RcpLo(std::max(std::abs(d - c), std::abs(c - b))),
                                   0.0f, 1.0f);
    dir_x += (d - b) * w;
    len += len_x * len_x * w;
    const float len_y = std::clamp(std::abs(e - a) * RcpLo(std::max(std::abs(e - c), std::abs(c - a))),
                                   0.0f, 1.0f);
    dir_y += (e - a) * w;
    len += len_y * len_y * w;
}

// Finds the local edge from the luma of twelve taps, then sums those taps with a kernel that is
// rotated and stretched along that edge.
Rgb EasuPixel(const Picture& in, u32 out_w, u32 out_h, u32 x, u32 y) {
    const float sx = static_cast<float>(in.width) / static_cast<float>(out_w);
    const float sy = static_cast<float>(in.height) / static_cast<float>(out_h);
    // Maps pixel centres to pixel centres, (x + 0.5) * sx - 0.5. With 24 texels to 56 pixels, x =
    // 0 lands at -0.286.
    float px = static_cast<float>(x) * sx + (0.5f * sx - 0.5f);
    float py = static_cast<float>(y) * sy + (0.5f * sy - 0.5f);
    // Floor, not truncation, since the position can be negative: -0.286 must give texel -1 and
    // fraction 0.714, and At then clamps the texel read.
    const int fx = static_cast<int>(std::floor(px));
    const int fy = static_cast<int>(std::floor(py));
    px -= static_cast<float>(fx);
    py -= static_cast<float>(fy);
    // The twelve taps: their offsets from f and their texels.
    constexpr std::array<std::array<int, 2>, 12> offsets{{{0, -1}, {1, -1}, {-1, 0}, {0, 0},
                                                           {1, 0}, {2, 0}, {-1, 1}, {0, 1},
                                                           {1, 1}, {2, 1}, {0, 2}, {1, 2}}};
    // The names index t and lu in the order of the offsets table, so the two must change together.
    // F is the texel at the floored position, and F, G, J and K are the four around the sample
    // point.
    enum { B, C, E, F, G, H, I, J, K, L, N, O };
    std::array<Rgb, 12> t;
    std::array<float, 12> lu;
    for (size_t i = 0; i < 12; ++i) {
        t[i] = in.At(fx + offsets[i][0], fy + offsets[i][1]);
        lu[i] = Luma2(t[i]);
    }
    float dx = 0, dy = 0, len = 0;
    // One call for each of F, G, J and K as the centre, weighted bilinearly. The weights add up to
    // 1 and each call adds at most 2 * w, so len ends between 0 and 2; the halving below brings it
    // to 0 to 1 before it is squared.
    EasuSet(dx, dy, len, (1 - px) * (1 - py), lu[B], lu[E], lu[F], lu[G], lu[J]);
    EasuSet(dx, dy, len, px * (1 - py), lu[C], lu[F], lu[G], lu[H], lu[K]);
    EasuSet(dx, dy, len, (1 - px) * py, lu[F], lu[I], lu[J], lu[K], lu[N]);
    EasuSet(dx, dy, len, px * py, lu[G], lu[J], lu[K], lu[L], lu[O]);
    float dir_r = dx * dx + dy * dy;
    // In a flat area the direction is close to zero and its inverse length would explode, so the x
    // axis is taken instead.
    const bool zero = dir_r < 1.0f / 32768.0f;
    dir_r = zero ? 1.0f : RsqLo(dir_r);
    dx = zero ? 1.0f : dx;
    dx *= dir_r;
    dy *= dir_r;
    len = len * 0.5f;
    len *= len;
    // About 1 for an edge along an axis and about 1.41 for a diagonal one, as the direction has
    // roughly unit length by now.
    const float stretch = (dx * dx + dy * dy) * RcpLo(std::max(std::abs(dx), std::abs(dy)));
    // On a strong edge distances across it grow by the stretch and distances along it shrink to
    // half, so the kernel becomes narrow across the edge and long beside it.
    const float len2_x = 1.0f + (stretch - 1.0f) * len;
    const float len2_y = 1.0f - 0.5f * len;
    // Goes from 0.5 with no edge to 0.21 on a full one; a smaller value widens the window, whose
    // end lies near a squared distance of 1 / lob.
    const float lob = 0.5f + ((1.0f / 4.0f - 0.04f) - 0.5f) * len;
    const float clp = RcpLo(lob);
    Rgb sum;
    float weight = 0;
    for (size_t i = 0; i < 12; ++i) {
        const float ox = static_cast<float>(offsets[i][0]) - px;
        const float oy = static_cast<float>(offsets[i][1]) - py;
        const float vx = (ox * dx + oy * dy) * len2_x;
        const float vy = (ox * -dy + oy * dx) * len2_y;
        // The window term is squared below and would rise again past its zero, so farther taps are
        // held at the cut-off, where their weight is almost nothing.
        const float d2 = std::min(vx * vx + vy * vy, clp);
        float wb = 2.0f / 5.0f * d2 - 1.0f;
        float wa = lob * d2 - 1.0f;
        wb *= wb;
        wa *= wa;
        // The weight is 1 at distance 0. At distance 1 the squared term is 0.36 and 25/16 * 0.36 -
        // 9/16 = 0; beyond that the weight turns negative, which sharpens.
        const float w = (25.0f / 16.0f * wb - (25.0f / 16.0f - 1.0f)) * wa;
        sum = sum + t[i] * w;
        weight += w;
    }
    // The negative weights can overshoot beside an edge, so the result is held within the range of
    // the four nearest texels, channel by channel.
    const Rgb lo = Min(Min(t[F], t[G]), Min(t[J], t[K]));
    const Rgb hi = Max(Max(t[F], t[G]), Max(t[J], t[K]));
    return Min(hi, Max(lo, sum * (1.0f / weight)));
}

// Sharpens by giving the four direct neighbours one shared weight of zero or less, then divides by
// the weight total, 4 * lobe + 1. A flat 0.5 with lobe -0.1875 gives 0.125 / 0.25, so it stays
// about 0.5.
Rgb RcasPixel(const Picture& in, float attenuation, int x, int y) {
    const Rgb b = in.At(x, y - 1), d = in.At(x - 1, y), e = in.At(x, y), f = in.At(x + 1, y),
              h = in.At(x, y + 1);
    const Rgb mn = Min(Min(b, d), Min(f, h));
    const Rgb mx = Max(Max(b, d), Max(f, h));
    // Estimates how negative the weight may get before the result leaves 0 to 1: hit_min guards
    // the lower end, hit_max the upper. The small floors keep the divisors from being zero around
    // all-black or all-white neighbours.
    const auto lobe_of = [](float lo, float hi, float centre) {
        const float hit_min = std::min(lo, centre) / std::max(4.0f * hi, 1.0f / 65536.0f);
        const float hit_max = (1.0f - std::max(hi, centre)) / std::min(4.0f * lo - 4.0f, -1.0f / 65536.0f);
        return std::max(-hit_min, hit_max);
    };
    // The channel that allows the least sharpening decides for all three, so they share one
    // weight.
    const float peak = std::max({lobe_of(mn.r, mx.r, e.r), lobe_of(mn.g, mx.g, e.g),
                                 lobe_of(mn.b, mx.b, e.b)});
    // The limit of -0.1875 keeps 4 * lobe + 1 at 0.25 or more. Attenuation counts in stops: 0
    // leaves full strength, 2 leaves a quarter of it.
    const float lobe = std::max(-(0.25f - 1.0f / 16.0f), std::min(peak, 0.0f)) *
                       std::exp2(-attenuation);
    return ((b + d + f + h) * lobe + e) * RcpMed(4.0f * lobe + 1.0f);
}

Picture Upscale(const Picture& in, u32 out_w, u32 out_h, const FsrPass::Settings& s, bool hdr) {
    Picture easu{out_w, out_h, std::vector<Rgb>(static_cast<size_t>(out_w) * out_h)};
    for (u32 y = 0; y < out_h; ++y) {
        for (u32 x = 0; x < out_w; ++x) {
            Rgb c = EasuPixel(in, out_w, out_h, x, y);
            // HDR values are squared once, in whichever filter runs last; squaring here as well as
            // after RCAS would apply it twice.
            if (hdr && !s.use_rcas) {
                c = {c.r * c.r, c.g * c.g, c.b * c.b};
            }
            easu.texels[y * out_w + x] = {Half(c.r), Half(c.g), Half(c.b)};
        }
    }
    if (!s.use_rcas) {
        return easu;
    }
    // RCAS reads neighbours from easu and writes to a separate picture. In place, the pixels above
    // and to the left would already be sharpened when read.
    Picture out = easu;
    for (u32 y = 0; y < out_h; ++y) {
        for (u32 x = 0; x < out_w; ++x) {
            Rgb c = RcasPixel(easu, s.rcas_attenuation, static_cast<int>(x), static_cast<int>(y));
            if (hdr) {
                c = {c.r * c.r, c.g * c.g, c.b * c.b};
            }
            out.texels[y * out_w + x] = c;
        }
    }
    return out;
}

// Four quarters in four colours with a slanted border between the top two,
// the picture of the sample triangle's corners at a small size.
constexpr u32 kInW = 24, kInH = 16, kOutW = 56, kOutH = 37;

std::vector<u8> InputTexels() {
    std::vector<u8> texels(kInW * kInH * 4);
    for (u32 y = 0; y < kInH; ++y) {
        for (u32 x = 0; x < kInW; ++x) {
            // The border moves right by one texel every two rows: the right-hand colour starts at
            // x = 9 in row 0 and at x = 16 in row 15.
            const bool right = static_cast<int>(x) * 2 > static_cast<int>(kInW) + static_cast<int>(y) - 8;
            const bool bottom = y >= kInH / 2;
            const std::array<u8, 4> colour = !bottom ? (right ? std::array<u8, 4>{40, 220, 30, 255}
                                                              : std::array<u8, 4>{230, 20, 25, 255})
                                                     : (right ? std::array<u8, 4>{250, 250, 250, 255}
                                                              : std::array<u8, 4>{10, 30, 200, 255});
            std::copy(colour.begin(), colour.end(), texels.begin() + (y * kInW + x) * 4);
        }
    }
    return texels;
}

// Scales bytes to 0 to 1 as a normalized format does and drops alpha. The bytes must be those of a
// kInW x kInH image.
Picture AsPicture(const std::vector<u8>& texels) {
    Picture p{kInW, kInH, {}};
    for (size_t i = 0; i < texels.size(); i += 4) {
        p.texels.push_back({texels[i] / 255.0f, texels[i + 1] / 255.0f, texels[i + 2] / 255.0f});
    }
    return p;
}

class FsrPassDevice : public Vulkan::DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // A skip raised in the base SetUp returns only from that function, so it has to be checked
        // before the device is used.
        if (IsSkipped()) {
            return;
        }
        runner = std::make_unique<ComputeRunner>(*instance);
        ImageShape shape;
        shape.extent = vk::Extent3D{kInW, kInH, 1};
        shape.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst |
                      vk::ImageUsageFlagBits::eTransferSrc;
        input = std::make_unique<DeviceImage>(*instance, *runner, shape);
        input->Upload(0, 0, InputTexels());
        input_view = input->View(vk::ImageViewType::e2D);
        sampler = std::make_unique<TestSampler>(*instance, NearestSampler());
    }
    // Objects go before what they were built with, and all of them before the base fixture's
    // teardown. After a skipped SetUp the pointers are null and the resets do nothing.
    void TearDown() override {
        pass.reset();
        sampler.reset();
        input.reset();
        runner.reset();
        DeviceFixture::TearDown();
    }

    // Kept out of SetUp because the tests want different ring sizes. Render dereferences pass, so
    // this must run first.
    void MakePass(u32 ring) {
        pass = std::make_unique<FsrPass>();
        pass->Create(device, allocator, ring);
    }

    // Runs the pass from the input (moved to the shader-read layout and back)
    // and returns the view it handed back.
    vk::ImageView Render(vk::Extent2D out, FsrPass::Settings settings, bool hdr) {
        vk::ImageView result;
        runner->Submit([&](vk::CommandBuffer cmd) {
            Transit(cmd, vk::ImageLayout::eGeneral, vk::ImageLayout::eShaderReadOnlyOptimal);
            result = pass->Render(cmd, input_view, {kInW, kInH}, out, settings, hdr);
            // Going back to the general layout lets the next Render start from the same state; the
            // first barrier names that layout as the old one.
            Transit(cmd, vk::ImageLayout::eShaderReadOnlyOptimal, vk::ImageLayout::eGeneral);
        });
        return result;
    }

    // The texels of a view the pass handed back (shader-read-only-optimal).
    Picture Read(vk::ImageView view, u32 w, u32 h) {
        // Four floats a pixel, 16 bytes: 56 x 37 needs 33152 bytes.
        HostBuffer buffer{*instance, static_cast<vk::DeviceSize>(w) * h * 16};
        Binding picture;
        picture.binding = 0;
        picture.type = vk::DescriptorType::eCombinedImageSampler;
        picture.images = {vk::DescriptorImageInfo{sampler->Handle(), view,
                                                  vk::ImageLayout::eShaderReadOnlyOptimal}};
        const std::array bindings{picture, StorageBuffer(1, buffer)};
        // The group counts round up so that a partial group at the border is still covered: 56 x
        // 37 gives 7 x 5 groups.
        runner->Dispatch(FSR_READBACK_COMP, bindings, Shader::PushData{},
                         {(w + 7) / 8, (h + 7) / 8, 1});
        Picture out{w, h, {}};
        const auto floats = buffer.As<float>();
        for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
            out.texels.push_back({floats[i * 4], floats[i * 4 + 1], floats[i * 4 + 2]});
            // Alpha is checked here because Picture has no place for it, so comparisons made later
            // cannot see it.
            EXPECT_EQ(floats[i * 4 + 3], 1.0f) << "alpha of pixel " << i;
        }
        return out;
    }

    // A barrier over all commands for the input's single level and layer. The equal queue family
    // indices mean that no ownership is transferred.
    void Transit(vk::CommandBuffer cmd, vk::ImageLayout from, vk::ImageLayout to) {
        const vk::ImageMemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite, from, to, 0, 0,
            input->Handle(), {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    }

    std::unique_ptr<ComputeRunner> runner;
    std::unique_ptr<DeviceImage> input;
    vk::ImageView input_view;
    std::unique_ptr<TestSampler> sampler;
    std::unique_ptr<FsrPass> pass;
};

// Walks a's texels and indexes b alike, so b must hold at least as many.
float MaxDifference(const Picture& a, const Picture& b) {
    float worst = 0;
    for (size_t i = 0; i < a.texels.size(); ++i) {
        worst = std::max({worst, std::abs(a.texels[i].r - b.texels[i].r),
                          std::abs(a.texels[i].g - b.texels[i].g),
                          std::abs(a.texels[i].b - b.texels[i].b)});
    }
    return worst;
}

struct UpscaleCase {
    const char* name;
    bool use_rcas;
    float attenuation;
    bool hdr;
};

TEST_F(FsrPassDevice, OutputMatchesTheCpuFilters) {
    const Picture in = AsPicture(InputTexels());
    constexpr std::array cases{
        UpscaleCase{"EASU alone", false, 0.0f, false},
        UpscaleCase{"EASU alone, HDR squared", false, 0.0f, true},
        UpscaleCase{"RCAS at sharpness 0", true, 0.0f, false},
        UpscaleCase{"RCAS at the default 0.25", true, 0.25f, false},
        UpscaleCase{"RCAS at 2, HDR squared", true, 2.0f, true},
    };
    // A single pass with two ring entries serves all five cases, so entries are reused while the
    // settings change.
    MakePass(2);
    for (const UpscaleCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FsrPass::Settings settings{true, c.use_rcas, c.attenuation};
        const vk::ImageView view = Render({kOutW, kOutH}, settings, c.hdr);
        // Stops before Read if the input came back: that view is in the general layout again and
        // has the smaller size.
        ASSERT_NE(view, input_view);
        const Picture gpu = Read(view, kOutW, kOutH);
        const Picture cpu = Upscale(in, kOutW, kOutH, settings, c.hdr);
        // About one step of an 8-bit channel, 1/255 = 0.0039.
        EXPECT_LT(MaxDifference(gpu, cpu), 4e-3f);
    }
}

TEST_F(FsrPassDevice, EdgesAreUpscaledNotNearestAndSharpnessShows) {
    MakePass(3);
    const Picture in = AsPicture(InputTexels());
    const Picture easu = Read(Render({kOutW, kOutH}, {true, false, 0.0f}, false), kOutW, kOutH);
    Picture nearest{kOutW, kOutH, {}};
    for (u32 y = 0; y < kOutH; ++y) {
        for (u32 x = 0; x < kOutW; ++x) {
            // Integer division picks the source texel: x = 55 gives 55 * 24 / 56 = 23, the last
            // column.
            nearest.texels.push_back(in.At(static_cast<int>(x * kInW / kOutW),
                                           static_cast<int>(y * kInH / kOutH)));
        }
    }
    // Inside a quarter the colours stay; along the borders they blend.
    EXPECT_LT(std::abs(easu.At(2, 2).r - nearest.At(2, 2).r), 2e-3f);
    EXPECT_LT(std::abs(easu.At(kOutW - 3, kOutH - 3).g - nearest.At(kOutW - 3, kOutH - 3).g), 2e-3f);
    EXPECT_GT(MaxDifference(easu, nearest), 0.1f);

    const Picture sharp = Read(Render({kOutW, kOutH}, {true, true, 0.0f}, false), kOutW, kOutH);
    const Picture soft = Read(Render({kOutW, kOutH}, {true, true, 2.0f}, false), kOutW, kOutH);
    // Attenuation 2 leaves a quarter of the lobe that 0 gives, so equal pictures would mean that
    // the setting has no effect.
    EXPECT_GT(MaxDifference(sharp, soft), 0.01f);
}

TEST_F(FsrPassDevice, NothingToUpscaleHandsBackTheInput) {
    MakePass(2);
    struct Case {
        vk::Extent2D out;
        FsrPass::Settings settings;
        bool upscales;
    };
    // Equal size, smaller size, upscaling switched off, and growth in height alone. The upscaling
    // case has to stay last, since the check at the top of the loop expects no pipelines yet.
    const std::array cases{
        Case{{kInW, kInH}, {}, false},
        Case{{kInW / 2, kInH / 2}, {}, false},
        Case{{kOutW, kOutH}, {false, true, 0.25f}, false},
        Case{{kInW, kInH + 2}, {}, true},
    };
    for (const Case& c : cases) {
        // Nothing is made before the first upscale (the last case): off or
        // without upscaling to do, the pass has no pipelines either.
        EXPECT_FALSE(pass->PipelinesMade()) << "before " << c.out.width << "x" << c.out.height;
        const vk::ImageView view = Render(c.out, c.settings, false);
        EXPECT_EQ(view == input_view, !c.upscales) << c.out.width << "x" << c.out.height;
        EXPECT_EQ(pass->PipelinesMade(), c.upscales);
    }
    // One image although the ring has two entries: an entry gets its image when a render first
    // uses it.
    EXPECT_EQ(pass->ImagesMade(), 1u);
}

TEST_F(FsrPassDevice, AResizeRemakesEachEntryOnItsTurn) {
    MakePass(2);
    const FsrPass::Settings settings{};
    Render({kOutW, kOutH}, settings, false);
    Render({kOutW, kOutH}, settings, false);
    Render({kOutW, kOutH}, settings, false);
    // Entries are used in the order 0, 1, 0, so the third render finds an image of the right size.
    EXPECT_EQ(pass->ImagesMade(), 2u);
    const vk::ImageView resized = Render({kOutW + 16, kOutH + 8}, settings, false);
    // This render takes entry 1 and remakes it alone; entry 0 keeps the old size until its turn.
    EXPECT_EQ(pass->ImagesMade(), 3u);
    const Picture picture = Read(resized, kOutW + 16, kOutH + 8);
    EXPECT_EQ(picture.texels.size(), static_cast<size_t>(kOutW + 16) * (kOutH + 8));
    Render({kOutW + 16, kOutH + 8}, settings, false);
    Render({kOutW + 16, kOutH + 8}, settings, false);
    // The next render remakes entry 0 and the one after it finds entry 1 already at the new size,
    // so two renders add one image.
    EXPECT_EQ(pass->ImagesMade(), 4u);
}

TEST(FsrPassConstants, FollowTheSizesAndSharpness) {
    const FsrPass::Constants easu = FsrPass::EasuConstants({1280, 720}, {1920, 1080}, true, true);
    // The constants carry float bits in integer words. 1280 / 1920 = 0.6667 is the scale, and 0.5
    // * 0.6667 - 0.5 = -0.1667 is the centre offset that EasuPixel computes too.
    EXPECT_NEAR(std::bit_cast<float>(easu.const0[0]), 0.6667f, 1e-4f);
    EXPECT_NEAR(std::bit_cast<float>(easu.const0[2]), -0.1667f, 1e-4f);
    EXPECT_EQ(std::bit_cast<float>(easu.const1[3]), -1.0f / 720.0f);
    EXPECT_EQ(std::bit_cast<float>(easu.const3[1]), 4.0f / 720.0f);
    EXPECT_EQ(easu.sample[0], 0u);
    EXPECT_EQ(FsrPass::EasuConstants({1280, 720}, {1920, 1080}, true, false).sample[0], 1u);
    const FsrPass::Constants rcas = FsrPass::RcasConstants(0.25f, true);
    // 2 to the power of -0.25 is 0.8409, the factor RcasPixel applies to its lobe.
    EXPECT_NEAR(std::bit_cast<float>(rcas.const0[0]), 0.8409f, 1e-4f);
    // Both halves of the word hold the same 16-bit float, so decoding the low half covers the high
    // one as well.
    EXPECT_EQ(rcas.const0[1] & 0xFFFFu, rcas.const0[1] >> 16);
    EXPECT_NEAR(QmTest::HostHalfValue(static_cast<u16>(rcas.const0[1])),
                0.8409f, 1e-3f);
    EXPECT_EQ(rcas.sample[0], 1u);
}

// The passes again in a child under the validation layer: not one message.
TEST(FsrPassValidation, PassesAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The child process must not start a child of its own.
    if (std::getenv("QM_VK_VALIDATION") != nullptr) {
        GTEST_SKIP() << "already the child run";
    }
    // The 4 equals the number of FsrPassDevice tests above, so keep the two in step when adding or
    // removing one.
    Vulkan::DeviceTest::ExpectCleanValidationRun("FsrPassDevice.*", 4);
}

} // namespace
