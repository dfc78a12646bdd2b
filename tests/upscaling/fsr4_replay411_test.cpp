// FSR 4.1.1 replayed on the installed driver (lavapipe) from synthetic asset
// folders of the four variants, made of the tests' own passes
// (fsr4_passes/r411_*): variant choice by output size and model switch,
// binding by name through push descriptors, the passes' dispatch sizes, the
// output against a C++ reference, and the refusals of bad folders and files.

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "gpu/upscaling/fsr4/replay411/fsr411_upscaler.h"
#include "renderer_vulkan/device_test_support.h"
#include "upscaling/fsr4_test_gpu.h"

#include <cstdint>
#include "host_shaders/r411_model10.h"
#include "host_shaders/r411_model11.h"
#include "host_shaders/r411_model12.h"
#include "host_shaders/r411_model13.h"
#include "host_shaders/r411_model14.h"
#include "host_shaders/r411_model15.h"
#include "host_shaders/r411_model16.h"
#include "host_shaders/r411_model17.h"
#include "host_shaders/r411_model18.h"
#include "host_shaders/r411_model19.h"
#include "host_shaders/r411_model2.h"
#include "host_shaders/r411_model20.h"
#include "host_shaders/r411_model21.h"
#include "host_shaders/r411_model22.h"
#include "host_shaders/r411_model23.h"
#include "host_shaders/r411_model24.h"
#include "host_shaders/r411_model25.h"
#include "host_shaders/r411_model26.h"
#include "host_shaders/r411_model3.h"
#include "host_shaders/r411_model4.h"
#include "host_shaders/r411_model5.h"
#include "host_shaders/r411_model6.h"
#include "host_shaders/r411_model7.h"
#include "host_shaders/r411_model8.h"
#include "host_shaders/r411_model9.h"
#include "host_shaders/r411_postpass.h"
#include "host_shaders/r411_prepass.h"
#include "host_shaders/r411_rcas.h"
#include "host_shaders/r411_spd.h"

namespace {
namespace fsr4_replay411_test {

using namespace Fsr4Test;

// The order matters: WriteFolder pairs element i with Fsr411::kPasses[i], and BadFilesAreNamed
// picks modules to damage by index. Element 1 is the prepass, 3 and 4 are pass1 and pass1_post, 5
// and 6 are pass2 and pass2_post. Moving an entry would put a module under another pass's file
// name.
std::vector<std::vector<std::uint32_t>> Passes() {
    return {Words(R411_SPD),     Words(R411_PREPASS),  Words(R411_MODEL2),  Words(R411_MODEL3),
            Words(R411_MODEL4),  Words(R411_MODEL5),   Words(R411_MODEL6),  Words(R411_MODEL7),
            Words(R411_MODEL8),  Words(R411_MODEL9),   Words(R411_MODEL10), Words(R411_MODEL11),
            Words(R411_MODEL12), Words(R411_MODEL13),  Words(R411_MODEL14), Words(R411_MODEL15),
            Words(R411_MODEL16), Words(R411_MODEL17),  Words(R411_MODEL18), Words(R411_MODEL19),
            Words(R411_MODEL20), Words(R411_MODEL21),  Words(R411_MODEL22), Words(R411_MODEL23),
            Words(R411_MODEL24), Words(R411_MODEL25),  Words(R411_MODEL26), Words(R411_POSTPASS),
            Words(R411_RCAS)};
}

// The index is the variant number used by InitializerWords and Reference: twice the tier plus the
// model switch. t2160_m0 is therefore 2, the number the second half of the tier test passes.
const char* const kVariants[4] = {"t1080_m0", "t1080_m1", "t2160_m0", "t2160_m1"};

// Packs four signed bytes, the first in the lowest bits. The mask keeps a negative value from
// spilling into its neighbours: Pack(2, -1, 1, -1) is 0xFF01FF02.
std::uint32_t Pack(int a, int b, int c, int d) {
    return (static_cast<std::uint32_t>(a) & 0xFF) | (static_cast<std::uint32_t>(b) & 0xFF) << 8 |
           (static_cast<std::uint32_t>(c) & 0xFF) << 16 | (static_cast<std::uint32_t>(d) & 0xFF) << 24;
}

// Builds weights that tell the variants apart. Word 0 holds variant + 1, and words 2 to 26 are
// multiplied bytewise with words 34 to 58 in Reference. The products sum to 3 + 25 * (variant -
// 1), so variants 0 to 3 give -22, 3, 28 and 53, and a frame made with the wrong folder's weights
// misses the expected red value.
std::vector<std::uint32_t> InitializerWords(int variant) {
    std::vector<std::uint32_t> w(131072 / 4, 0);
    w[0] = static_cast<std::uint32_t>(variant + 1);
    for (int i = 2; i <= 26; ++i) {
        w[i] = Pack(i % 3 - 1, 1, variant - 1, i % 2);
        w[i + 32] = Pack(2, i % 4 - 1, 1, -1);
    }
    return w;
}

// All four folders get the same passes and differ in initializer.bin alone. Existing files are
// overwritten, so calling this again also repairs a file that a test has damaged.
void WriteFolder(const std::string& folder) {
    const auto passes = Passes();
    for (int v = 0; v < 4; ++v) {
        const std::string dir = folder + "/" + kVariants[v] + "/";
        for (int i = 0; i < 29; ++i) {
            WriteFile(dir + Fsr411::kPasses[i] + ".spv", Bytes(passes[i]));
        }
        WriteFile(dir + "initializer.bin", Bytes(InitializerWords(v)));
    }
}

std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

/// The reference of one frame of the test passes.
std::vector<float> Reference(int variant, std::uint32_t rw, std::uint32_t rh, std::uint32_t ow,
                             std::uint32_t oh, const std::vector<float>& colour,
                             const std::vector<float>& depth, const std::vector<float>& motion,
                             bool auto_exposure, bool sharpen, float sharpness) {
    // Repeats in C++ the dot products of the initializer's byte pairs. The cast to int8_t restores
    // the sign of each byte; without it a stored -1 would count as 255.
    const auto init = InitializerWords(variant);
    int acc = 0;
    for (int i = 2; i <= 26; ++i) {
        for (int b = 0; b < 4; ++b) {
            acc += static_cast<std::int8_t>(init[i] >> (8 * b)) *
                   static_cast<std::int8_t>(init[i + 32] >> (8 * b));
        }
    }
    // The output size is padded to a multiple of 8 before the dispatch sizes are derived from it:
    // 1921 becomes 1928, while 1920 and 1080 stay as they are.
    const std::uint32_t pw = (ow + 7) / 8 * 8, ph = (oh + 7) / 8 * 8;
    // Invocations of pass3 (level 2, local size 1) and of pass0_post (level
    // 1, local size 64), as the dispatch rules give them.
    const bool large = ow > 1920 || oh > 1080;
    // The limits of the chosen tier enter the formulas below. The padded width must not exceed tw,
    // or the unsigned subtraction for pc would wrap.
    const std::uint32_t tw = large ? 3840 : 1920, th = large ? 2160 : 1080;
    const std::uint32_t pa = pw >> 1, pb = ph >> 1, pc = std::min((tw >> 1) - pa + 1, 5u);
    const std::uint32_t pe = pb == (th >> 1) + 1 ? 0 : pa + pc + 1;
    // For a 16x16 output, pa and pb are 8, pc is capped at 5 and pe is 14. The sum 8 + 14 + 40 +
    // 14 = 76 needs two groups of 64, so post0 is 128. Adding 1 * 4 for pass3 gives an expected
    // alpha of 132.
    const std::uint32_t post0 = CeilDiv(pb + (pa + pc + 1) + pc * pb + pe, 64) * 64;
    const float pass3 = static_cast<float>(CeilDiv(pw >> 2, 64) * (ph >> 2) + post0);
    const float e = auto_exposure ? 2.0f : 1.0f;
    // Sharpness 0, 0.5 and 1 give 0.25, 0.5 and 1. Values above 1 count as 1, and a negative value
    // gives the same 0.25 as zero.
    const float s = sharpness < 0 ? 0.25f : std::exp2(-(2.0f - 2.0f * std::min(sharpness, 1.0f)));
    std::vector<float> out(std::size_t{ow} * oh * 4);
    for (std::uint32_t y = 0; y < oh; ++y) {
        for (std::uint32_t x = 0; x < ow; ++x) {
            // Nearest source texel, with the integer divisions rounding down. When 8x8 becomes
            // 16x16, output texel (5, 3) reads column 2 of row 1, which is element 10.
            const std::size_t src = std::size_t{y * rh / oh} * rw + x * rw / ow;
            float c[4];
            for (int i = 0; i < 4; ++i) {
                c[i] = colour[src * 4 + i] * e;
            }
            c[0] += static_cast<float>(init[0]) / 16.0f;
            c[1] += depth[src];
            c[2] += motion[src * 2 + 1];
            // Rounding after this step and again after the next one follows values that are held
            // as half floats in between. A single rounding at the end could differ in the last
            // bit.
            for (float& v : c) {
                v = RoundHalf(v);
            }
            c[0] = RoundHalf(c[0] + static_cast<float>(acc) / 64.0f);
            c[1] = RoundHalf(c[1] + static_cast<float>(x + y) / 64.0f);
            // Alpha carries the invocation count instead of a colour, so a wrong dispatch size
            // shows up in the output image. The alpha of the input has no influence on the result.
            c[3] = pass3;
            for (int i = 0; i < 4; ++i) {
                out[(std::size_t{y} * ow + x) * 4 + i] = sharpen ? RoundHalf(c[i] + s) : c[i];
            }
        }
    }
    return out;
}

class Replay411 : public Vulkan::DeviceTest::DeviceFixture {
protected:
    // The base fixture may skip the test, and then there is no device to build on. TearDown still
    // runs in that case and finds the pointers empty.
    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        physical = static_cast<VkPhysicalDevice>(instance->GetPhysicalDevice());
        vk_device = static_cast<VkDevice>(device);
        gpu = std::make_unique<Gpu>(physical, vk_device,
                                    static_cast<VkQueue>(instance->GetGraphicsQueue()),
                                    instance->GetQueueFamilyIndex());
        WriteFolder(temp.path);
    }
    // The order is needed: the images destroy their handles through the Gpu they refer to, the Gpu
    // destroys its pool on the device, and the base fixture is torn down last. The upscaler was
    // built on the same device, so it also goes before the base TearDown.
    void TearDown() override {
        upscaler.reset();
        images.clear();
        gpu.reset();
        DeviceFixture::TearDown();
    }

    // Creates the images in the order colour, depth, motion, output, which MakeFrame relies on,
    // and keeps the inputs as floats for Reference. Earlier images can be freed at the start
    // because Gpu::Submit has already waited for the work that used them.
    void MakeImages(std::uint32_t rw, std::uint32_t rh, std::uint32_t ow, std::uint32_t oh) {
        images.clear();
        images.push_back(std::make_unique<Image>(*gpu, VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh, 8));
        images.push_back(std::make_unique<Image>(*gpu, VK_FORMAT_R32_SFLOAT, rw, rh, 4));
        images.push_back(std::make_unique<Image>(*gpu, VK_FORMAT_R16G16_SFLOAT, rw, rh, 4));
        images.push_back(std::make_unique<Image>(*gpu, VK_FORMAT_R16G16B16A16_SFLOAT, ow, oh, 8));
        colour.clear();
        depth.clear();
        motion.clear();
        std::vector<std::uint16_t> c, m;
        for (std::uint32_t y = 0; y < rh; ++y) {
            for (std::uint32_t x = 0; x < rw; ++x) {
                // The pattern uses multiples of 1/8, which a half float holds exactly, so the
                // upload itself adds no rounding error to the comparison.
                for (float v : {static_cast<float>((x + 3 * y) % 8) / 8, 0.125f,
                                static_cast<float>(y % 4) / 4, 0.5f}) {
                    colour.push_back(RoundHalf(v));
                    c.push_back(FloatToHalf(v));
                }
                depth.push_back(static_cast<float>((x * y) % 7) / 8);
                for (float v : {0.0f, static_cast<float>(x % 3) / 4}) {
                    motion.push_back(v);
                    m.push_back(FloatToHalf(v));
                }
            }
        }
        images[0]->Write(c.data());
        images[1]->Write(depth.data());
        images[2]->Write(m.data());
        // Uploading zeros also brings the output image into the general layout that Read expects
        // as its starting point.
        std::vector<std::uint8_t> zero(images[3]->Bytes(), 0);
        images[3]->Write(zero.data());
    }

    // The render size is set apart from the sizes of the images, so a test can ask for one that
    // does not fit them. Fields not set here keep the defaults of Frame; the tier test depends on
    // exposure and sharpening being off by default.
    Fsr411::Frame MakeFrame(std::uint32_t rw, std::uint32_t rh) const {
        Fsr411::Frame f;
        Fsr411::Image* out[4] = {&f.colour, &f.depth, &f.motion, &f.output};
        for (int i = 0; i < 4; ++i) {
            *out[i] = {images[i]->image, images[i]->view, images[i]->width, images[i]->height};
        }
        f.render_width = rw;
        f.render_height = rh;
        return f;
    }

    /// Records one frame into a fresh command buffer and runs it.
    bool Record(Fsr411::Frame f) {
        // Built on first use, so a test can change the asset files beforehand, reset the upscaler
        // to start afresh, or install one of its own as the profile test does.
        if (!upscaler) {
            upscaler = std::make_unique<Fsr411::Upscaler>(physical, vk_device, temp.path);
        }
        f.command_buffer = gpu->Begin();
        const bool ok = upscaler->Record(f);
        // Submitted even when recording was refused, because Submit is also what ends and frees
        // the command buffer. A refusal must therefore leave the buffer in a state that can still
        // be ended and run.
        gpu->Submit(f.command_buffer);
        return ok;
    }

    TempFolder temp;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice vk_device = VK_NULL_HANDLE;
    std::unique_ptr<Gpu> gpu;
    std::vector<std::unique_ptr<Image>> images;
    // Inputs of the current images as Reference reads them, row by row: four floats per texel for
    // colour, one for depth and two for motion.
    std::vector<float> colour, depth, motion;
    std::unique_ptr<Fsr411::Upscaler> upscaler;
};

// Reports at most eight wrong values, so that a broken frame of two million texels does not flood
// the log. A size mismatch ends the comparison before anything is indexed.
void ExpectImage(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    int wrong = 0;
    for (std::size_t i = 0; i < got.size() && wrong < 8; ++i) {
        // The device may round toward zero where it stores a half float.
        if (std::fabs(got[i] - want[i]) > 1e-3f + std::fabs(want[i]) / 512.0f) {
            ADD_FAILURE() << "texel " << i / 4 << " channel " << i % 4 << ": " << got[i]
                          << " != " << want[i];
            ++wrong;
        }
    }
}

TEST_F(Replay411, FramesMatchTheReference) {
    MakeImages(8, 8, 16, 16);
    struct Step {
        bool switch_model, auto_exposure, sharpen;
        float sharpness;
        const char* describe;
    };
    // One upscaler serves all rows, so the fourth row also checks a change of model between
    // frames. The output image is not cleared in between, but neighbouring rows expect different
    // results, so leftovers of the previous frame would not pass.
    const Step steps[] = {
        {false, false, false, 0.0f, "t1080_m0 output 16x16"},
        {false, true, false, 0.0f, "t1080_m0 output 16x16"},
        {false, false, true, 1.0f, "t1080_m0 output 16x16"},
        {true, true, true, -1.0f, "t1080_m1 output 16x16"},
        {true, false, true, 0.5f, "t1080_m1 output 16x16"},
    };
    for (const Step& s : steps) {
        Fsr411::Frame f = MakeFrame(8, 8);
        f.model_switch = s.switch_model;
        f.auto_exposure = s.auto_exposure;
        f.sharpen = s.sharpen;
        f.sharpness = s.sharpness;
        ASSERT_TRUE(Record(f)) << upscaler->Error();
        EXPECT_EQ(upscaler->Error(), "");
        EXPECT_EQ(upscaler->Describe(), s.describe);
        ExpectImage(images[3]->ReadHalf4(),
                    Reference(s.switch_model ? 1 : 0, 8, 8, 16, 16, colour, depth, motion,
                              s.auto_exposure, s.sharpen, s.sharpness));
    }
}

TEST_F(Replay411, TiersFollowTheOutputSize) {
    // 1920 x 1080 is the large end of t1080; pass3 runs 8 x 270 there and
    // pass0_post 47 groups of 64.
    MakeImages(960, 540, 1920, 1080);
    ASSERT_TRUE(Record(MakeFrame(960, 540))) << upscaler->Error();
    EXPECT_EQ(upscaler->Describe(), "t1080_m0 output 1920x1080");
    const auto out = images[3]->ReadHalf4();
    // Checked against literal numbers, so a mistake in Reference's own formula cannot hide here.
    // The sum 2160 + 3008 = 5168 is a multiple of 4, the half-float step between 4096 and 8192, so
    // an exact comparison holds.
    EXPECT_EQ(out[3], 8.0f * 270.0f + 47.0f * 64.0f);
    ExpectImage(out, Reference(0, 960, 540, 1920, 1080, colour, depth, motion, false, false, 0));
    // One more column moves the same upscaler to the larger tier. The width pads to 1928, and the
    // expected alpha becomes 8 * 270 + 81 * 64 = 7344.
    MakeImages(960, 540, 1921, 1080);
    ASSERT_TRUE(Record(MakeFrame(960, 540))) << upscaler->Error();
    EXPECT_EQ(upscaler->Describe(), "t2160_m0 output 1921x1080");
    ExpectImage(images[3]->ReadHalf4(),
                Reference(2, 960, 540, 1921, 1080, colour, depth, motion, false, false, 0));
}

TEST_F(Replay411, SizesOutsideTheModelAreRefused) {
    MakeImages(8, 8, 16, 16);
    // A render width of 17 exceeds the output width of 16. The height of 8 would be accepted, so
    // the refusal comes from the width alone.
    Fsr411::Frame f = MakeFrame(17, 8);
    EXPECT_FALSE(Record(f));
    EXPECT_EQ(upscaler->Error(), "unsupported size 17x8 -> 16x16");
    f = MakeFrame(8, 8);
    // Changes the size stated in the frame and not the image, which is still 16 wide. 3841 is one
    // past the width of the larger tier.
    f.output.width = 3841;
    EXPECT_FALSE(Record(f));
    EXPECT_EQ(upscaler->Error(), "unsupported size 8x8 -> 3841x16");
    // The same upscaler must accept a good frame after two refusals.
    ASSERT_TRUE(Record(MakeFrame(8, 8))) << upscaler->Error();
}

TEST_F(Replay411, BadFilesAreNamed) {
    MakeImages(8, 8, 16, 16);
    const std::string dir = temp.path + "/t1080_m0/";
    const auto good = Passes();
    std::vector<std::uint32_t> no_entry = good[5];
    std::vector<std::uint32_t> zero_local = good[6];
    // A SPIR-V module starts with five header words. After that, the first word of each
    // instruction holds its length in words in the upper half and its opcode in the lower half, so
    // adding the length leads to the next instruction.
    for (std::size_t at = 5; at < no_entry.size(); at += no_entry[at] >> 16) {
        if ((no_entry[at] & 0xFFFF) == 15) {
            no_entry[at] &= 0xFFFF0000u;  // becomes OpNop of the same length
        }
    }
    // The compiler writes LocalSizeId; it becomes a LocalSize of 0 x 1 x 1.
    bool patched = false;
    for (std::size_t at = 5; at < zero_local.size(); at += zero_local[at] >> 16) {
        if ((zero_local[at] & 0xFFFF) == 331 && zero_local[at + 2] == 38) {
            // Both forms of the instruction take six words, so it can be replaced in place and the
            // instructions behind it do not move.
            zero_local[at] = (zero_local[at] & 0xFFFF0000u) | 16;
            zero_local[at + 2] = 17;
            zero_local[at + 3] = 0;
            zero_local[at + 4] = zero_local[at + 5] = 1;
            patched = true;
        }
    }
    // Without a match the module would still be intact, and the dispatch size case below would not
    // test what it claims.
    ASSERT_TRUE(patched);
    std::vector<std::uint32_t> past_end = good[4];
    past_end[5] = (0xFFFFu << 16) | (past_end[5] & 0xFFFF);  // runs past the end
    // Whole instructions, but a function without its end: refused by the
    // validator before the driver sees it.
    std::vector<std::uint32_t> unfinished = good[4];
    unfinished.pop_back();
    std::vector<std::uint8_t> renamed = Bytes(good[1]);
    const std::string depth_name{"r_depth", 8};
    // The eighth character is the terminating zero, so a longer name that merely starts with
    // r_depth does not match. Changing the fourth character keeps the length and gives the r_dapth
    // of the expected error.
    const auto at = std::search(renamed.begin(), renamed.end(), depth_name.begin(), depth_name.end());
    ASSERT_NE(at, renamed.end());
    at[3] = 'a';
    const std::vector<std::uint8_t> whole = Bytes(good[3]);
    // Sixteen bytes are whole words but fewer than the five of a header, and are reported as not
    // SPIR-V. Eighteen bytes are not a multiple of four and are reported like a missing file.
    const std::vector<std::uint8_t> sixteen(whole.begin(), whole.begin() + 16);
    const std::vector<std::uint8_t> eighteen(whole.begin(), whole.begin() + 18);
    struct Case {
        const char* file;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"pass1.spv", sixteen, "not SPIR-V"},
        {"pass1.spv", eighteen,
         "missing " + dir + "pass1.spv (tools/ploverkit: capture and extract the FSR 4.1.1 assets)"},
        {"pass1_post.spv", Bytes(past_end), "malformed SPIR-V"},
        {"pass1_post.spv", Bytes(unfinished), dir + "pass1_post.spv: invalid SPIR-V"},
        {"pass2.spv", Bytes(no_entry), dir + "pass2.spv: no compute entry point"},
        {"pass2_post.spv", Bytes(zero_local), dir + "pass2_post.spv: dispatch size 0"},
        {"prepass.spv", renamed, dir + "prepass.spv: unknown resource r_dapth"},
        {"initializer.bin", std::vector<std::uint8_t>(131071, 0),
         "missing or wrong " + temp.path + "/t1080_m0/initializer.bin"},
        {"initializer.bin", std::vector<std::uint8_t>(131073, 0),
         "missing or wrong " + temp.path + "/t1080_m0/initializer.bin"},
    };
    for (const Case& c : cases) {
        // Rewriting the folder undoes the damage of the previous case, so a single file is bad at
        // a time. The new upscaler carries over nothing that an earlier case loaded or reported.
        WriteFolder(temp.path);
        WriteFile(dir + c.file, c.bytes);
        upscaler.reset();
        EXPECT_FALSE(Record(MakeFrame(8, 8))) << c.file;
        EXPECT_EQ(upscaler->Error(), c.error) << c.file;
    }
    // A pass that is not there, and a variant folder that is a symbolic link.
    WriteFolder(temp.path);
    std::filesystem::remove(temp.path + "/t1080_m1/pass5_post.spv");
    Fsr411::Frame f = MakeFrame(8, 8);
    f.model_switch = 1;
    EXPECT_FALSE(Record(f));
    EXPECT_EQ(upscaler->Error(), "missing " + temp.path +
                                     "/t1080_m1/pass5_post.spv (tools/ploverkit: capture and "
                                     "extract the FSR 4.1.1 assets)");
    std::filesystem::remove_all(temp.path + "/t1080_m1");
    // The link leads to a complete folder, yet the first pass must be reported as missing: a
    // linked variant folder is not accepted.
    std::filesystem::create_directory_symlink(temp.path + "/t1080_m0", temp.path + "/t1080_m1");
    EXPECT_FALSE(Record(f));
    EXPECT_EQ(upscaler->Error().rfind("missing " + temp.path + "/t1080_m1/spd.spv", 0), 0u)
        << upscaler->Error();
    // After failures the model loads again once the files are right.
    ASSERT_TRUE(Record(MakeFrame(8, 8))) << upscaler->Error();
}

TEST_F(Replay411, ProfileLinesEveryThreeHundredFrames) {
    MakeImages(8, 8, 16, 16);
    // The variable is set just while the upscaler is constructed, which is why this test builds it
    // itself instead of leaving that to Record.
    setenv("QM_FSR4_PROFILE", "1", 1);
    upscaler = std::make_unique<Fsr411::Upscaler>(physical, vk_device, temp.path);
    unsetenv("QM_FSR4_PROFILE");
    testing::internal::CaptureStdout();
    for (int f = 0; f < 308; ++f) {
        Fsr411::Frame frame = MakeFrame(8, 8);
        // Sharpening alternates and exposure changes every third frame, so the profiled frames do
        // not all use the same settings.
        frame.sharpen = f % 2;
        frame.auto_exposure = f % 3 == 0;
        ASSERT_TRUE(Record(frame)) << upscaler->Error();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FSR 4.1.1 profile: "), std::string::npos) << out;
    // The two spaces and the line end enclose the name, so a pass whose name merely contains it
    // does not count as a match.
    for (const char* name : {"  spd\n", "  prepass\n", "  pass12_post\n", "  postpass\n",
                             "  rcas\n"}) {
        EXPECT_NE(out.find(std::string{" ms/frame"} + name), std::string::npos) << name << out;
    }
}

// A plain TEST without the fixture, hence its own check for a device. The filter spells out the
// full names of the two tests to run, so this test does not select itself.
TEST(Replay411Validation, RecordingIsCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The upload clears the model's images in the general layout, which the
    // layer notes as a performance hint.
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "Replay411.FramesMatchTheReference:Replay411.TiersFollowTheOutputSize", 2, {},
        {"vkCmdClearColorImage: For optimal performance"});
}

} // namespace fsr4_replay411_test
} // namespace
