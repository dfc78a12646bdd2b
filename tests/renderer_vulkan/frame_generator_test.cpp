// The frame generator on the installed driver (lavapipe here): real frames
// with a UI quad and their pictures before the UI captured as the temporal
// upscaler hands them over, FSR 3.1 frame generation run by the tests' own
// optical-flow and interpolation effects (the interpolation averages the
// previous and the current picture), the UI put back over the generated
// frame, the failure without the SDK's effects, bad input, the input dumps,
// and a child run of the cases under the validation layer. Then the
// presenter's adaptive frame-generation limit over scripted presents.

#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "device_test_support.h"
#include "gpu/shim/settings/qm_settings.h"
#include "upscaling/fake_fsr3_effects.h"
#include "upscaling/fsr3_gpu.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/presenter/frame_gen_settings.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_generator.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"
#include "support/test_time.h"

namespace Vulkan {
namespace {

namespace fs = std::filesystem;
using Fsr3Gpu::GpuBuffer;
using Fsr3Gpu::GpuImage;
using ::testing::HasSubstr;
using ::testing::Not;

// Drives a FrameGenerator through whole frames on a Vulkan device and checks the pixels, the
// printed lines and the settings it leaves behind. A frame takes two steps that share the
// fixture's scheduler, images and generator: Capture uploads plain-coloured pictures and hands
// over depth, motion and the picture before the UI, then Generate records the in-between picture
// and copies it into a buffer that Out reads. Two image slots let a new frame be uploaded without
// touching the other slot's pictures. The FrameGenLimit cases need no device: they feed made-up
// timings to FrameGenPacing and watch its limit, frame cap and pauses.
constexpr u32 W = 32, H = 24;          // the frame
// Half the frame in each direction. The sizes are also spelled out in expected log lines and dump
// file names, such as 16x12, so a change here has to be carried into those strings.
constexpr u32 RW = 16, RH = 12;        // the scene's depth (render size)
// Half-open ranges: the quad covers columns 8 to 15 and rows 4 to 11, 64 of the 768 pixels, and
// leaves scene pixels on all four sides.
constexpr u32 UI_X0 = 8, UI_X1 = 16;   // the UI quad
constexpr u32 UI_Y0 = 4, UI_Y1 = 12;

struct Rgba {
    u8 r, g, b, a;
};

// The upper bounds are exclusive: (15, 11) is inside, (16, 11) is not. Picture paints with this
// test and the averaging case picks its expected colour with it, so the two agree about edge
// pixels.
bool InUi(u32 x, u32 y) {
    return x >= UI_X0 && x < UI_X1 && y >= UI_Y0 && y < UI_Y1;
}

// A null ui gives the picture before the UI, the same scene without the quad. Rows are packed
// without padding, so pixel (x, y) starts at byte (y * 32 + x) * 4, for example (8, 4) at 544; Out
// relies on the same layout.
std::vector<u8> Picture(Rgba scene, const Rgba* ui) {
    std::vector<u8> pixels(size_t{W} * H * 4);
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            const Rgba c = ui != nullptr && InUi(x, y) ? *ui : scene;
            u8* p = &pixels[(size_t{y} * W + x) * 4];
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    }
    return pixels;
}

/// A depth of its own value at every pixel, as R32F bytes.
std::vector<u8> Depth(u32 width, u32 height) {
    std::vector<u8> bytes(size_t{width} * height * 4);
    for (u32 i = 0; i < width * height; ++i) {
        // At 16x12 the values run from 0 to 0.191. As no two pixels share one, comparing a dump
        // with this data notices swapped rows or a wrong stride.
        const float d = 0.001f * static_cast<float>(i);
        std::memcpy(&bytes[size_t{i} * 4], &d, 4);
    }
    return bytes;
}

// The directory is made on the first call and the same path comes back afterwards, so the
// environment variables and the dump case refer to one place. mkdtemp fills in the X characters in
// place, which is why pattern is a writable array.
fs::path DumpDir() {
    static const fs::path dir = [] {
        char pattern[] = "/tmp/qm-framegen-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern), nullptr);
        return fs::path{pattern};
    }();
    return dir;
}

// Holds the device objects of one case. The generator is left to the case, because its constructor
// already probes the methods and prints its findings: the effects and the selected method have to
// be settled before it runs.
class FrameGenGpu : public DeviceTest::DeviceFixture {
protected:
    // The frame images are created with these flags, and Generate passes the same flags on for the
    // real frame, so what the generator is told matches the image.
    static constexpr VkImageUsageFlags kFrameUsage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

    static void SetUpTestSuite() {
        // Read once by the generator, on its first capture in the process:
        // the trigger file itself exists only in the dump case.
        const fs::path dir = DumpDir();
        ::setenv("QM_FRAME_DUMP_TRIGGER", (dir / "dump-now").c_str(), 1);
        ::setenv("QM_DUMP_DIR", dir.c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        // This overload reports a failed removal in ec, which is ignored, instead of throwing out
        // of the suite's teardown.
        fs::remove_all(DumpDir(), ec);
    }

    void SetUp() override {
        DeviceFixture::SetUp();
        // Googletest still calls TearDown after a skipped or failed SetUp, so TearDown has to cope
        // with the members left null here.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // A multiplier of 2 means one generated frame for each game frame. Both settings outlive
        // the fixture, so TearDown puts them back.
        QmSettings::SelectFrameGen(QmFrameGen::Fsr3);
        QmSettings::Get().frame_gen_multiplier.store(2);
        scheduler = std::make_unique<Scheduler>(*instance);
        gpu = static_cast<VkPhysicalDevice>(instance->GetPhysicalDevice());
        dev = static_cast<VkDevice>(device);
        // 32 * 24 * 4 * 2 = 6144 bytes. A picture takes half of that, but the 64x24 depth of the
        // bad-input case takes all of it, so the buffer cannot shrink to one picture.
        staging = std::make_unique<GpuBuffer>(gpu, dev, VkDeviceSize{W} * H * 4 * 2);
        readback = std::make_unique<GpuBuffer>(gpu, dev, VkDeviceSize{W} * H * 4);
        depth = Image(VK_FORMAT_R32_SFLOAT, RW, RH,
                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
        output = Image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                       VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
        for (int i = 0; i < 2; ++i) {
            real[i] = Image(VK_FORMAT_R8G8B8A8_UNORM, W, H, kFrameUsage);
            hudless[i] = Image(VK_FORMAT_R8G8B8A8_UNORM, W, H, kFrameUsage);
        }
    }

    void TearDown() override {
        // Finish waits for the submitted work, so that nothing below is destroyed while the GPU
        // may still use it.
        if (scheduler) {
            scheduler->Finish();
        }
        generator.reset();  // its context goes while the effects are installed
        effects.reset();
        // The views go before the images they were made on.
        for (const vk::ImageView view : views) {
            device.destroyImageView(view);
        }
        views.clear();
        images.clear();
        staging.reset();
        readback.reset();
        // Released after the generator, which was constructed on this scheduler, and before the
        // base class tears down its part.
        scheduler.reset();
        QmSettings::SelectFrameGen(QmFrameGen::Off);
        QmSettings::Get().frame_gen_multiplier.store(2);
        DeviceFixture::TearDown();
    }

    // Owns nothing: the image belongs to images and the view to views. Copies can be passed around
    // freely but must not be used after TearDown.
    struct Target {
        GpuImage* image;
        vk::ImageView view;
    };

    // Each image sits behind a unique_ptr, so the pointer in a Target handed out earlier stays
    // valid when images grows. The view covers the single colour mip and layer, for the R32F depth
    // too.
    Target Image(VkFormat format, u32 width, u32 height, VkImageUsageFlags usage) {
        images.push_back(std::make_unique<GpuImage>(gpu, dev, format, width, height, usage));
        const vk::ImageViewCreateInfo info{{},
                                           vk::Image{images.back()->image},
                                           vk::ImageViewType::e2D,
                                           static_cast<vk::Format>(format),
                                           {},
                                           {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
        auto [result, view] = device.createImageView(info);
        EXPECT_EQ(result, vk::Result::eSuccess);
        views.push_back(view);
        return {images.back().get(), view};
    }

    // Asks the scheduler anew on each call, because Finish submits the current command buffer and
    // a handle taken before it must not be recorded into afterwards.
    VkCommandBuffer Cmd() { return static_cast<VkCommandBuffer>(scheduler->CommandBuffer()); }

    /// Uploads the frame's pictures and depth, then captures as the
    /// temporal upscaler does: depth and motion, then the picture before
    /// the UI. Returns the motion view BeginCapture gave.
    vk::ImageView Capture(int which, Rgba scene, Rgba ui, u32 depth_w = RW, u32 depth_h = RH,
                          Target* depth_target = nullptr) {
        Target& d = depth_target != nullptr ? *depth_target : depth;
        const std::vector<u8> real_px = Picture(scene, &ui);
        const std::vector<u8> hud_px = Picture(scene, nullptr);
        VkCommandBuffer cmd = Cmd();
        // Two staging halves: both uploads are recorded before one submit.
        Fsr3Gpu::Upload(cmd, *real[which].image, *staging, real_px, VK_IMAGE_LAYOUT_GENERAL);
        // The three uploads go through one staging buffer and pass no offset, so each is submitted
        // and waited for before the next one reuses the bytes.
        scheduler->Finish();
        cmd = Cmd();
        // CaptureHudless is handed the picture in the transfer-source layout. The transition after
        // it moves the image to GENERAL, the layout it is in when Generate passes it on.
        Fsr3Gpu::Upload(cmd, *hudless[which].image, *staging, hud_px,
                        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        scheduler->Finish();
        cmd = Cmd();
        Fsr3Gpu::Upload(cmd, *d.image, *staging, Depth(depth_w, depth_h), VK_IMAGE_LAYOUT_GENERAL);
        scheduler->Finish();
        vk::CommandBuffer vcmd = scheduler->CommandBuffer();
        const vk::ImageView motion = generator->BeginCapture(vcmd, d.view, depth_w, depth_h);
        // A null view means the generator opened no capture, as when frame generation is off, so
        // there is nothing for EndCapture to close. CaptureHudless is called all the same and has
        // to cope with such a frame.
        if (motion) {
            generator->EndCapture(vcmd, {0.25f, -0.25f}, true, FrameGenCamera{});
        }
        generator->CaptureHudless(vcmd, vk::Image{hudless[which].image->image},
                                  vk::Format::eR8G8B8A8Unorm, W, H);
        Fsr3Gpu::Transition(static_cast<VkCommandBuffer>(vcmd), *hudless[which].image,
                            VK_IMAGE_LAYOUT_GENERAL);
        return motion;
    }

    /// The presenter's side: the HUD-less view, then Generate into `output`.
    u32 Generate(int which, bool with_hudless = true) {
        vk::Extent2D size{};
        const vk::ImageView view = generator->Hudless(vk::Format::eR8G8B8A8Unorm, size);
        if (with_hudless) {
            EXPECT_TRUE(view);
            EXPECT_EQ(size, (vk::Extent2D{W, H}));
        }
        const FrameGenerator::Output out{vk::Image{output.image->image}, output.view};
        vk::CommandBuffer cmd = scheduler->CommandBuffer();
        const u32 made = generator->Generate(
            cmd, vk::Image{real[which].image->image}, real[which].view,
            vk::ImageUsageFlags{kFrameUsage},
            with_hudless ? vk::Image{hudless[which].image->image} : vk::Image{},
            with_hudless ? hudless[which].view : vk::ImageView{}, W, H, {&out, 1});
        // On zero nothing is copied, so Out would go on returning the last generated frame; the
        // count has to be checked before the pixels.
        if (made != 0) {
            // The generator works on the raw image handle, so the layout that GpuImage tracks is
            // set by hand here for Readback to start from.
            output.image->layout = VK_IMAGE_LAYOUT_GENERAL;
            Fsr3Gpu::Readback(static_cast<VkCommandBuffer>(cmd), *output.image, *readback);
        }
        // Submits and waits even when nothing was made, so the frame's commands are done and the
        // copy in readback is complete on return.
        scheduler->Finish();
        return made;
    }

    // Reads what the last successful Generate copied. Keeping x below W and y below H is up to the
    // caller.
    Rgba Out(u32 x, u32 y) const {
        const u8* p = static_cast<const u8*>(readback->mapped) + (size_t{y} * W + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    std::unique_ptr<Scheduler> scheduler;
    // Set by the cases that want the tests' effects. While it is null, FSR 3.1 frame generation is
    // unavailable to the generator.
    std::unique_ptr<FakeFsr3Effects::Installed> effects;
    std::unique_ptr<FrameGenerator> generator;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    VkDevice dev = VK_NULL_HANDLE;
    std::vector<std::unique_ptr<GpuImage>> images;
    std::vector<vk::ImageView> views;
    std::unique_ptr<GpuBuffer> staging, readback;
    Target depth{}, output{};
    // Indexed by the which argument of Capture and Generate: real holds the scene with the quad,
    // hudless the same scene without it.
    std::array<Target, 2> real{}, hudless{};
};

// The average of the two scenes is (100, 50, 140), at least 50 away from either scene in each
// colour channel, so a generated frame that merely repeats one of them fails the comparison.
constexpr Rgba kSceneA{200, 0, 40, 255};
constexpr Rgba kSceneB{0, 100, 240, 255};
// The UI changes colour between the frames too. If the quad were interpolated, its red and green
// would come out near (0 + 255) / 2 = 127 instead of the real frame's 255.
constexpr Rgba kUiA{0, 0, 255, 255};
constexpr Rgba kUiB{255, 255, 255, 255};

TEST_F(FrameGenGpu, InBetweenFrameIsTheAverageOutsideTheUiAndTheRealFrameInside) {
    effects = std::make_unique<FakeFsr3Effects::Installed>();
    testing::internal::CaptureStdout();
    generator = std::make_unique<FrameGenerator>(*instance, *scheduler);
    EXPECT_TRUE(generator->Wanted());
    EXPECT_EQ(generator->WantedCount(), 1);

    ASSERT_TRUE(Capture(0, kSceneA, kUiA));
    ASSERT_EQ(Generate(0), 1u);
    ASSERT_TRUE(Capture(1, kSceneB, kUiB));
    ASSERT_EQ(Generate(1), 1u);
    const std::string out = testing::internal::GetCapturedStdout();

    // The readback now holds the second generated frame, the one with both scenes behind it. The
    // first had no earlier picture to average with, so its pixels are not compared.
    int worst = 0;
    for (u32 y = 0; y < H; ++y) {
        for (u32 x = 0; x < W; ++x) {
            const Rgba got = Out(x, y);
            const Rgba want = InUi(x, y) ? kUiB
                                         : Rgba{static_cast<u8>((kSceneA.r + kSceneB.r) / 2),
                                                static_cast<u8>((kSceneA.g + kSceneB.g) / 2),
                                                static_cast<u8>((kSceneA.b + kSceneB.b) / 2), 255};
            worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g),
                              std::abs(got.b - want.b), std::abs(got.a - want.a)});
        }
    }
    // One 8-bit step of tolerance allows for rounding on the GPU. The expected values are exact,
    // since the channel sums 200, 100 and 280 are even.
    EXPECT_LE(worst, 1);
    // Both Generate calls ran the interpolation, the very first frame included.
    EXPECT_EQ(FakeFsr3Effects::Controls().interpolation_dispatches.load(), 2);
    EXPECT_THAT(out, HasSubstr("ML-FG 4.0.1 support: unavailable (windows11)\n"));
    EXPECT_THAT(out, HasSubstr("ML-FG 4.0.2 support: unavailable (windows11)\n"));
    EXPECT_THAT(out, HasSubstr("Frame generation: FSR 3.1, 2x\n"));
    EXPECT_THAT(out, HasSubstr("Frame generation: the picture before the UI, 32x24 "
                               "R8G8B8A8Unorm\n"));
    EXPECT_THAT(out, HasSubstr("Frame generation: FSR 3.1 32x24 (depth and motion 16x12), "));
    EXPECT_THAT(out, HasSubstr("Frame generation: UI kept out of the generated frames\n"));
    EXPECT_FALSE(generator->ResetPending());

    // Switching off frees the memory once, with its line.
    QmSettings::SelectFrameGen(QmFrameGen::Off);
    testing::internal::CaptureStdout();
    generator->Release();
    generator->Release();
    const std::string released = testing::internal::GetCapturedStdout();
    // Compared whole and not by substring, so a second line from the repeated Release would fail
    // here.
    EXPECT_EQ(released, "Frame generation: off, its memory freed\n");
}

// Without the SDK's effects FSR 3.1 frame generation cannot run: the
// generator says so once when it is made, as a failure of the method that
// switches frame generation off (the settings keep the reason for the
// menu), tries no context, and the frames go on without generated ones.
TEST_F(FrameGenGpu, WithoutTheSdkEffectsFsr3IsUnavailableFromTheStartAndTurnsOff) {
    testing::internal::CaptureStdout();
    generator = std::make_unique<FrameGenerator>(*instance, *scheduler);
    EXPECT_FALSE(Capture(0, kSceneA, kUiA)) << "frame generation is off: nothing is captured";
    // Nothing was captured, so no view is expected and null handles are passed for the picture
    // before the UI.
    EXPECT_EQ(Generate(0, false), 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string problem = "the AMD FidelityFX SDK is not part of this build";
    const std::string line = "Frame generation: FSR 3.1 frame generation unavailable: " + problem +
                             "; active=off, selected=fsr3\n";
    ASSERT_THAT(out, HasSubstr(line));
    // Equal first and last positions mean the line occurs once, although a capture and a Generate
    // followed the constructor.
    EXPECT_EQ(out.find(line), out.rfind(line)) << out;
    EXPECT_THAT(out, Not(HasSubstr("Frame generation: FSR 3.1, 2x"))) << out;
    EXPECT_THAT(out, Not(HasSubstr("context creation failed"))) << out;
    EXPECT_FALSE(generator->Wanted());
    EXPECT_EQ(QmSettings::Get().frame_gen.load(), 0);
    EXPECT_STREQ(QmSettings::Get().fg_failure_text.load(),
                 ("FSR 3.1 frame generation unavailable: " + problem).c_str());
    EXPECT_FALSE(QmSettings::Get().fsr3_fg_available.load());
    EXPECT_STREQ(QmSettings::Get().fsr3_fg_problem.load(), problem.c_str());
}

TEST_F(FrameGenGpu, MlMethodsAreRefusedByTheProbesAndFallBackToFsr3) {
    effects = std::make_unique<FakeFsr3Effects::Installed>();
    // Replaces the choice made in SetUp before the constructor probes the methods. The selection
    // stays fsr401 in the printed line while fsr3 does the work.
    QmSettings::SelectFrameGen(QmFrameGen::Fsr401);
    testing::internal::CaptureStdout();
    generator = std::make_unique<FrameGenerator>(*instance, *scheduler);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Frame generation: ML-FG requires Windows 11; active=fsr3, "
                               "selected=fsr401\n"));
    EXPECT_FALSE(FrameGenerator::OverlapWanted());
    EXPECT_STREQ(QmSettings::Get().mlfg401_problem.load(), "ML-FG requires Windows 11.");
    // FSR 3.1 takes the frames.
    ASSERT_TRUE(Capture(0, kSceneA, kUiA));
    EXPECT_EQ(Generate(0), 1u);
}

// Every bad value is held for two frames. Both must give no picture and leave a reset pending, and
// together they print a single line. A good frame then has to generate at once, so a skipped frame
// does not switch the method off.
TEST_F(FrameGenGpu, BadInputSkipsTheFrameWithOneLine) {
    effects = std::make_unique<FakeFsr3Effects::Installed>();
    generator = std::make_unique<FrameGenerator>(*instance, *scheduler);
    ASSERT_TRUE(Capture(0, kSceneA, kUiA));
    ASSERT_EQ(Generate(0), 1u);

    struct Case {
        const char* what;
        s32 multiplier;
        bool large_depth;
        const char* line;
    };
    // Only the width is too large, 64 against 32, while the height equals the frame's: one side is
    // enough to skip.
    Target large = Image(VK_FORMAT_R32_SFLOAT, 2 * W, H,
                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    const Case cases[] = {
        {"multiplier above", 7, false, "Frame generation: skipped, the multiplier 7 is outside 1 "
                                       "to 4\n"},
        {"multiplier below", 0, false, "Frame generation: skipped, the multiplier 0 is outside 1 "
                                       "to 4\n"},
        {"depth", 2, true, "Frame generation: skipped, the depth is 64x24, larger than the frame "
                           "32x24\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QmSettings::Get().frame_gen_multiplier.store(c.multiplier);
        testing::internal::CaptureStdout();
        for (int frame = 0; frame < 2; ++frame) {
            // BeginCapture still returns a view for these inputs; it is Generate that turns the
            // frame down.
            ASSERT_TRUE(Capture(1, kSceneB, kUiB, c.large_depth ? 2 * W : RW,
                                c.large_depth ? H : RH, c.large_depth ? &large : nullptr));
            EXPECT_EQ(Generate(1), 0u);
            EXPECT_TRUE(generator->ResetPending());
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.line) << "one line for the two frames";
        // Good input again generates.
        QmSettings::Get().frame_gen_multiplier.store(2);
        ASSERT_TRUE(Capture(0, kSceneA, kUiA));
        EXPECT_EQ(Generate(0), 1u);
    }
}

// Calls the generator out of order on purpose. Hudless gives a view once BeginCapture, EndCapture
// and CaptureHudless have run for a frame, and stops giving one after Skip.
TEST_F(FrameGenGpu, CaptureFollowsTheFrame) {
    effects = std::make_unique<FakeFsr3Effects::Installed>();
    QmSettings::SelectFrameGen(QmFrameGen::Off);
    generator = std::make_unique<FrameGenerator>(*instance, *scheduler);
    vk::CommandBuffer cmd = scheduler->CommandBuffer();
    EXPECT_FALSE(generator->BeginCapture(cmd, depth.view, RW, RH)) << "off: nothing captured";
    // The generator made while the setting was off has to follow the change without being rebuilt.
    QmSettings::SelectFrameGen(QmFrameGen::Fsr3);
    EXPECT_FALSE(generator->BeginCapture(cmd, vk::ImageView{}, RW, RH));
    EXPECT_FALSE(generator->BeginCapture(cmd, depth.view, 0, RH));

    // A picture before EndCapture of the frame is not taken.
    Fsr3Gpu::Upload(static_cast<VkCommandBuffer>(cmd), *hudless[0].image, *staging,
                    Picture(kSceneA, nullptr), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    generator->CaptureHudless(cmd, vk::Image{hudless[0].image->image},
                              vk::Format::eR8G8B8A8Unorm, W, H);
    // A size that no picture here has, to show that Hudless leaves the argument untouched when it
    // returns no view.
    vk::Extent2D size{7, 7};
    EXPECT_FALSE(generator->Hudless(vk::Format::eR8G8B8A8Unorm, size));
    EXPECT_EQ(size, (vk::Extent2D{7, 7}));
    // Waits for the upload above, as Capture is about to reuse the staging buffer.
    scheduler->Finish();

    ASSERT_TRUE(Capture(0, kSceneA, kUiA));
    const vk::ImageView unorm = generator->Hudless(vk::Format::eR8G8B8A8Unorm, size);
    // The channel order asked for does not matter, only whether the format is sRGB: eB8G8R8A8Srgb
    // here and eR8G8B8A8Srgb below must give the same view.
    const vk::ImageView srgb = generator->Hudless(vk::Format::eB8G8R8A8Srgb, size);
    EXPECT_TRUE(unorm);
    EXPECT_TRUE(srgb);
    EXPECT_NE(unorm, srgb);
    EXPECT_EQ(generator->Hudless(vk::Format::eR8G8B8A8Srgb, size), srgb) << "cached per format";
    generator->Skip();
    EXPECT_FALSE(generator->Hudless(vk::Format::eR8G8B8A8Unorm, size)) << "Skip ends the frame";
    scheduler->Finish();
}

TEST_F(FrameGenGpu, InputDumpsHoldTheCapturedDepth) {
    effects = std::make_unique<FakeFsr3Effects::Installed>();
    generator = std::make_unique<FrameGenerator>(*instance, *scheduler);
    const fs::path trigger = DumpDir() / "dump-now";
    const fs::path depth_file = DumpDir() / "fg_depth_16x12.raw";
    const fs::path motion_file = DumpDir() / "fg_motion_16x12.raw";
    // The file's existence is the signal, so it may be empty. The temporary stream closes at the
    // end of the statement, before the capture starts.
    std::ofstream{trigger} << "";
    ASSERT_TRUE(Capture(0, kSceneA, kUiA));
    scheduler->Finish();
    // The trigger has done its work once Capture has run, so it can go while the files are still
    // being written.
    fs::remove(trigger);
    // The files are written on the scheduler's pending-operation thread once
    // the GPU passed the capture.
    const size_t size = size_t{RW} * RH * 4;
    const auto deadline = QmTest::GiveUpTime();
    std::error_code ec;
    // For a missing file file_size returns its error value, which also differs from 768, so one
    // test covers absent and half-written files.
    while (fs::file_size(depth_file, ec) != size || fs::file_size(motion_file, ec) != size) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no dumps";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in{depth_file, std::ios::binary};
    const std::vector<u8> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, Depth(RW, RH));
    // Both files go, so that the check at the end can only find a newly written depth dump.
    fs::remove(depth_file);
    fs::remove(motion_file);
    // Without the trigger nothing more is written.
    ASSERT_TRUE(Capture(0, kSceneA, kUiA));
    scheduler->Finish();
    EXPECT_EQ(Generate(0), 1u);
    EXPECT_FALSE(fs::exists(depth_file));
}

TEST(FrameGenValidation, GeneratorCasesAreCleanUnderTheLayer) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The count equals the number of FrameGenGpu cases above; keep the two in step when a case is
    // added or removed.
    DeviceTest::ExpectCleanValidationRun("FrameGenGpu.*", 6);
}

// ---------------------------------------------------------------------------
// The adaptive limit over scripted presents

constexpr s64 kSecond = 1'000'000'000;

// Time advances only through Run, so the results do not depend on the real clock. The sample
// persists between runs: a case changes a field and runs on, and limits keeps the answer to each
// present.
struct Script {
    FrameGenPacing pacing;
    FrameGenPacing::Sample sample;
    std::vector<u32> limits;

    /// Presents `frames` game frames `interval_ms` apart.
    void Run(int frames, double interval_ms) {
        for (int i = 0; i < frames; ++i) {
            sample.now_ns += static_cast<s64>(interval_ms * 1e6);
            sample.interval_ms = interval_ms;
            limits.push_back(pacing.Update(sample).limit);
        }
    }
};

// Presenting takes 1.0 ms, little against the frame intervals used here, so it counts as keeping
// up until a case raises present_ms.
Script FitDisplay(u32 hz) {
    Script s;
    s.sample.now_ns = 100 * kSecond;
    s.sample.hz = hz;
    s.sample.fit_display = true;
    s.sample.wanted_count = 1;
    s.sample.present_ms = 1.0;
    return s;
}

TEST(FrameGenLimit, RaisingNeedsTwoWindowsAndTwoFramesNeedMoreRefreshes) {
    Script s = FitDisplay(60);
    testing::internal::CaptureStdout();
    s.Run(1, 33.3);  // the first sample only opens a window
    // 31 frames of 33.3 ms last about 1032 ms, which the case counts as one window. The display
    // refreshes 60 * 0.0333 = 1.998 times per game frame.
    s.Run(31, 33.3);  // a first window with r of about 2
    EXPECT_EQ(s.pacing.limit, 0u) << "one window is not enough";
    s.Run(31, 33.3);
    EXPECT_EQ(s.pacing.limit, 1u);
    s.Run(31 * 6, 33.3);  // 2 would need r >= 2.85
    EXPECT_EQ(s.pacing.limit, 1u);
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared: one line for the step from 0 to 1 and none for the windows
    // that change nothing.
    EXPECT_EQ(out, "Frame generation: 1 generated per game frame (display 60 Hz, game 30 FPS)\n");
}

TEST(FrameGenLimit, LoweringIsImmediate) {
    Script s = FitDisplay(60);
    // Starts as if earlier windows had settled on 1 and a new one had just opened, so no frames
    // are spent on raising the limit first.
    s.pacing.limit = 1;
    s.pacing.window_start = s.sample.now_ns;
    testing::internal::CaptureStdout();
    // 60 Hz over 35.3 FPS: r = 1.7, below 2 x 0.9.
    s.Run(36, 1000.0 / 35.3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.pacing.limit, 0u);
    EXPECT_THAT(out, HasSubstr("Frame generation: 0 generated per game frame (display 60 Hz, "
                               "game 35 FPS)\n"));
}

TEST(FrameGenLimit, FifoKeepsThreeAndCapsTheGame) {
    Script s = FitDisplay(60);
    s.sample.fifo = true;
    testing::internal::CaptureStdout();
    s.Run(10, 16.7);
    const std::string out = testing::internal::GetCapturedStdout();
    // The limit is 3 from the first Update on; ten presents span just 167 ms.
    for (const u32 limit : s.limits) {
        EXPECT_EQ(limit, 3u);
    }
    // One generated frame beside each game frame takes two refreshes, which leaves 60 / 2 = 30 for
    // the game.
    EXPECT_EQ(s.pacing.frame_cap, 30);
    const std::string cap = "Frame generation: V-Sync (FIFO) at 60 Hz: the game is capped at 30 "
                            "FPS so its frames and the generated ones fit\n";
    EXPECT_EQ(out.find(cap), out.rfind(cap)) << "printed when it changes";
    EXPECT_THAT(out, HasSubstr(cap));
}

TEST(FrameGenLimit, SlowPresentsPauseForLongerEachTimeUpToTwoMinutes) {
    Script s = FitDisplay(60);
    s.sample.fifo = true;
    s.sample.fit_display = false;
    s.sample.present_ms = 16.7;  // as long as a whole game frame
    testing::internal::CaptureStdout();
    std::vector<s32> pauses;
    // The bound ends the loop if pauses stop coming. 200000 presents are 3340 s of scripted time,
    // while the seven pauses before the eighth add up to 395 s.
    for (int i = 0; i < 200000 && pauses.size() < 8; ++i) {
        const s32 before = s.pacing.pause_seconds;
        const s64 until = s.pacing.pause_until;
        s.Run(1, 16.7);
        // A new end time marks a new pause. The length would not do, as it stays at 120 for the
        // last three.
        if (s.pacing.pause_until != until) {
            pauses.push_back(s.pacing.pause_seconds);
            EXPECT_EQ(s.pacing.limit, 0u) << "paused at once";
        }
        (void)before;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    // The length doubles from 5 to 80, and the next step, 160, is held at 120.
    EXPECT_EQ(pauses, (std::vector<s32>{5, 10, 20, 40, 80, 120, 120, 120}));
    EXPECT_THAT(out, HasSubstr("Frame generation: paused for 5 s, presenting does not keep up "
                               "(16.7 of 16.7 ms per game frame; FIFO present mode or a slower "
                               "display?)\n"));
    // Load gone for more than a minute after a pause: back to 5 s.
    s.sample.present_ms = 1.0;
    s.Run(60 * 190, 16.7);  // the last pause's 120 s, then 70 s
    s.sample.present_ms = 16.7;
    // 200 presents last 3.34 s: long enough for the slow presents to be noticed, and shorter than
    // the 5 s pause, so a second pause cannot begin and double it.
    s.Run(200, 16.7);
    EXPECT_EQ(s.pacing.pause_seconds, 5);
}

} // namespace
} // namespace Vulkan
