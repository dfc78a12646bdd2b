// The presenter: its pure rules (the centred blit, the game size, the frame
// view formats, QM_FRAMES_AHEAD, dump names and files), the post-processing
// pass's arithmetic read back from one pixel per case on lavapipe, and the
// whole road on a game window of its own X server: display buffers filled
// by the CPU in guest memory, registered and flipped through the video-out
// driver, shown in the window (checked on xwd screenshots converted by
// ImageMagick) and dumped on a trigger.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../runtime_memory/test_support.h"
#include "core/libraries/videoout/driver.h"
#include "device_test_support.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "gpu/ui/overlay/overlay_vulkan.h"
#include "platform/window/window_sdl.h"
#include "presenter_forwarder.h"
#include "recorded_calls.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_map.h"
#include "support/process.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "upscaling/fake_fsr3_effects.h"
#include "upscaling/fsr3_gpu.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/presenter/frame_gen_settings.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_generator.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter.h"
#include "video_core/renderer_vulkan/presenter/vk_presenter_frame.h"
#include "support/test_time.h"

#include <X11/Xlib.h>

#undef None
#undef Bool
#undef Status
#undef Success
#undef Always

namespace Vulkan {
namespace {

namespace fs = std::filesystem;
using Libraries::VideoOut::BufferAttribute;
using Libraries::VideoOut::PixelFormat;
using ::testing::HasSubstr;

// ---------------------------------------------------------------------------
// Pure rules

struct BlitCase {
    s32 src_w, src_h, dst_w, dst_h;
    s32 x0, y0, x1, y1;
};

TEST(PresenterRules, BlitFitCentresWithBars) {
    const BlitCase cases[] = {
        {1920, 1080, 2560, 1080, 320, 0, 2240, 1080},  // 320 black columns each side
        {1920, 1080, 1920, 1200, 0, 60, 1920, 1140},   // 60 black rows above and below
        {1920, 1080, 1280, 720, 0, 0, 1280, 720},      // a larger frame fills the window
        {2560, 1440, 3440, 1440, 440, 0, 3000, 1440},  // 440 columns each side
        {1365, 768, 1366, 768, 0, 0, 1365, 768},       // the odd column goes right
        {1440, 1080, 1920, 1080, 240, 0, 1680, 1080},  // 4:3 pillarboxed
    };
    for (const BlitCase& c : cases) {
        const vk::ImageBlit blit = MakeImageBlitFit(c.src_w, c.src_h, c.dst_w, c.dst_h);
        SCOPED_TRACE(testing::Message() << c.src_w << "x" << c.src_h << " in " << c.dst_w << "x"
                                        << c.dst_h);
        EXPECT_EQ(blit.srcOffsets[0], (vk::Offset3D{0, 0, 0}));
        EXPECT_EQ(blit.srcOffsets[1], (vk::Offset3D{c.src_w, c.src_h, 1}));
        EXPECT_EQ(blit.dstOffsets[0], (vk::Offset3D{c.x0, c.y0, 0}));
        EXPECT_EQ(blit.dstOffsets[1], (vk::Offset3D{c.x1, c.y1, 1}));
        EXPECT_EQ(blit.srcSubresource, MakeImageSubresourceLayers());
    }
    const vk::ImageBlit stretch = MakeImageBlitStretch(640, 480, 1280, 720);
    EXPECT_EQ(stretch.dstOffsets[1], (vk::Offset3D{1280, 720, 1}));
    const vk::ImageBlit placed = MakeImageBlit(640, 480, 320, 240, 10, 20);
    EXPECT_EQ(placed.dstOffsets[0], (vk::Offset3D{10, 20, 0}));
    EXPECT_EQ(placed.dstOffsets[1], (vk::Offset3D{330, 260, 1}));
}

TEST(PresenterRules, GameSizeIsTheLargestBoxOfTheAspect) {
    struct Case {
        float aspect;
        s32 w, h;
        u32 game_w, game_h;
    };
    const float wide = 16.0f / 9.0f;
    const Case cases[] = {
        {wide, 2560, 1440, 2560, 1440}, {wide, 3440, 1440, 2560, 1440},
        {wide, 1920, 1200, 1920, 1080}, {wide, 1366, 768, 1365, 768},
        {wide, 1280, 720, 1280, 720},   {wide, 2560, 1080, 1920, 1080},
        {4.0f / 3.0f, 1920, 1080, 1440, 1080},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitGameSize(c.aspect, c.w, c.h), std::make_pair(c.game_w, c.game_h))
            << c.w << "x" << c.h;
    }
}

TEST(PresenterRules, FrameViewFormats) {
    EXPECT_EQ(GetFrameViewFormat(PixelFormat::A8R8G8B8Srgb), vk::Format::eB8G8R8A8Srgb);
    EXPECT_EQ(GetFrameViewFormat(PixelFormat::A8B8G8R8Srgb), vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(GetFrameViewFormat(PixelFormat::A2R10G10B10Srgb),
              vk::Format::eA2R10G10B10UnormPack32);
    EXPECT_EQ(GetFrameViewFormat(PixelFormat::A2R10G10B10), vk::Format::eA2R10G10B10UnormPack32);
    EXPECT_EQ(GetFrameViewFormat(PixelFormat::A2R10G10B10Bt2020Pq),
              vk::Format::eA2R10G10B10UnormPack32);
    EXPECT_EQ(GetFrameViewFormat(PixelFormat::A16R16G16B16Float), vk::Format::eR16G16B16A16Sfloat);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(GetFrameViewFormat(static_cast<PixelFormat>(0x12345678u)),
                ::testing::ExitedWithCode(23), HasSubstr("Unknown format=305419896"));
}

TEST(PresenterRules, FramesAheadFromTheEnvironmentText) {
    struct Case {
        const char* text;
        u32 frames;
    };
    const Case cases[] = {{nullptr, 1}, {"0", 0}, {"1", 1}, {"3", 3},
                          {"-1", 0},    {"x", 0}, {"", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParseFramesAhead(c.text), c.frames) << (c.text != nullptr ? c.text : "unset");
    }
}

class DumpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qm-presenter-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string Read(const fs::path& path) {
        std::ifstream in{path, std::ios::binary};
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Write(const fs::path& path, const std::string& text) {
        std::ofstream{path, std::ios::binary} << text;
    }

    fs::path dir;
};

TEST_F(DumpFiles, NamesAndTheirLimit) {
    EXPECT_EQ(DumpFileName("out/dump", "output", 0, 1920, 1080), "out/dump/output_000_1920x1080.raw");
    EXPECT_EQ(DumpFileName("d", "generated1", 12, 7, 5), "d/generated1_012_7x5.raw");
    // 511 characters fit; one more is cut, and that dump is skipped with a line.
    const std::string folder(511 - std::strlen("/output_000_1x1.raw"), 'a');
    EXPECT_EQ(DumpFileName(folder.c_str(), "output", 0, 1, 1).size(), 511u);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DumpFileName((folder + "a").c_str(), "output", 0, 1, 1), "");
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr("Dump: the file name of output 000 is longer than 511 characters"));
}

TEST_F(DumpFiles, FolderFromTheEnvironment) {
    ::unsetenv("QM_DUMP_DIR");
    EXPECT_EQ(DumpFolder(), "out/dump");
    ::setenv("QM_DUMP_DIR", "", 1);
    EXPECT_EQ(DumpFolder(), "out/dump");
    ::setenv("QM_DUMP_DIR", dir.c_str(), 1);
    EXPECT_EQ(DumpFolder(), dir.string());
    ::unsetenv("QM_DUMP_DIR");
}

TEST_F(DumpFiles, TriggerIsConsumedOnlyAsARegularFile) {
    const fs::path trigger = dir / "trigger";
    EXPECT_FALSE(ConsumeTrigger(trigger.string()));  // none there
    Write(trigger, "");
    EXPECT_TRUE(ConsumeTrigger(trigger.string()));
    EXPECT_FALSE(fs::exists(trigger));
    EXPECT_FALSE(ConsumeTrigger(trigger.string()));  // consumed by one frame

    // A link is left alone, and so is what it points at.
    const fs::path victim = dir / "victim";
    Write(victim, "keep");
    fs::create_symlink(victim, trigger);
    EXPECT_FALSE(ConsumeTrigger(trigger.string()));
    EXPECT_TRUE(fs::is_symlink(trigger));
    EXPECT_EQ(Read(victim), "keep");

    fs::remove(trigger);
    fs::create_directory(trigger);
    EXPECT_FALSE(ConsumeTrigger(trigger.string()));
    EXPECT_TRUE(fs::is_directory(trigger));
}

TEST_F(DumpFiles, WritesThroughATemporaryFileAndNeverThroughALink) {
    const fs::path path = dir / "output_000_2x1.raw";
    const std::string bytes = "12345678";
    ASSERT_TRUE(WriteDumpFile(path.string(), bytes.data(), bytes.size()));
    EXPECT_EQ(Read(path), bytes);

    // A link planted at the dump's name is replaced, not written through.
    const fs::path victim = dir / "victim";
    Write(victim, "keep");
    fs::remove(path);
    fs::create_symlink(victim, path);
    ASSERT_TRUE(WriteDumpFile(path.string(), bytes.data(), bytes.size()));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(Read(path), bytes);
    EXPECT_EQ(Read(victim), "keep");
    // No temporary file is left behind.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2u);

    // A folder that does not exist: nothing is written.
    EXPECT_FALSE(WriteDumpFile((dir / "missing" / "x.raw").string(), bytes.data(), bytes.size()));
}

// ---------------------------------------------------------------------------
// The post-processing pass on lavapipe: one input texel per case, drawn into
// a one-texel float target and read back.

class PostProcessing : public DeviceTest::DeviceFixture {
protected:
    static constexpr vk::Format kFormat = vk::Format::eR32G32B32A32Sfloat;

    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        scheduler = std::make_unique<Scheduler>(*instance);
        pass = std::make_unique<HostPasses::PostProcessingPass>();
        pass->Create(device, kFormat);
    }
    void TearDown() override {
        scheduler.reset();
        pass.reset();
        DeviceFixture::TearDown();
    }

    VkImageCreateInfo ImageInfo(VkImageUsageFlags usage) const {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = static_cast<VkFormat>(kFormat);
        info.extent = {1, 1, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = usage;
        return info;
    }

    std::array<float, 4> Run(std::array<float, 4> input,
                             HostPasses::PostProcessingPass::Settings settings) {
        DeviceTest::TestImage source{*allocator,
                                     ImageInfo(VK_IMAGE_USAGE_SAMPLED_BIT |
                                               VK_IMAGE_USAGE_TRANSFER_DST_BIT),
                                     DeviceTest::DeviceLocal()};
        DeviceTest::TestImage target{*allocator,
                                     ImageInfo(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT),
                                     DeviceTest::DeviceLocal()};
        DeviceTest::TestBuffer upload{*allocator, 16, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                                      DeviceTest::HostMapped()};
        DeviceTest::TestBuffer readback{*allocator, 16, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                        DeviceTest::HostMapped()};
        std::memcpy(upload.Mapped(), input.data(), 16);
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        auto [r1, source_view] = device.createImageView(
            {{}, source.Handle(), vk::ImageViewType::e2D, kFormat, {}, range});
        auto [r2, target_view] = device.createImageView(
            {{}, target.Handle(), vk::ImageViewType::e2D, kFormat, {}, range});
        EXPECT_EQ(r1, vk::Result::eSuccess);
        EXPECT_EQ(r2, vk::Result::eSuccess);

        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        const auto barrier = [&](vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
            const vk::ImageMemoryBarrier2 b{vk::PipelineStageFlagBits2::eAllCommands,
                                            vk::AccessFlagBits2::eMemoryWrite,
                                            vk::PipelineStageFlagBits2::eAllCommands,
                                            vk::AccessFlagBits2::eMemoryRead |
                                                vk::AccessFlagBits2::eMemoryWrite,
                                            from, to, 0, 0, image, range};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, b});
        };
        barrier(source.Handle(), vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                       {0, 0, 0}, {1, 1, 1}};
        cmd.copyBufferToImage(upload.Handle(), source.Handle(),
                              vk::ImageLayout::eTransferDstOptimal, copy);
        barrier(source.Handle(), vk::ImageLayout::eTransferDstOptimal,
                vk::ImageLayout::eShaderReadOnlyOptimal);
        barrier(target.Handle(), vk::ImageLayout::eUndefined,
                vk::ImageLayout::eColorAttachmentOptimal);
        Frame frame{};
        frame.width = 1;
        frame.height = 1;
        frame.image = target.Handle();
        frame.image_view = target_view;
        pass->Render(cmd, source_view, {1, 1}, frame, settings);
        barrier(target.Handle(), vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal);
        cmd.copyImageToBuffer(target.Handle(), vk::ImageLayout::eTransferSrcOptimal,
                              readback.Handle(), copy);
        scheduler->Finish();
        std::array<float, 4> out{};
        std::memcpy(out.data(), readback.Mapped(), 16);
        device.destroyImageView(source_view);
        device.destroyImageView(target_view);
        return out;
    }

    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<HostPasses::PostProcessingPass> pass;
};

TEST_F(PostProcessing, EncodesOnePixelPerCase) {
    using Settings = HostPasses::PostProcessingPass::Settings;
    struct Case {
        const char* what;
        float in;
        Settings settings;
        float out;
        float tolerance;
    };
    const Case cases[] = {
        {"linear 0.5 on the sRGB curve", 0.5f, {1.0f, 0, 0, 0}, 0.7354f, 5e-4f},
        {"linear 0.001 on the straight part", 0.001f, {1.0f, 0, 0, 0}, 0.01292f, 1e-5f},
        {"sRGB input 0.5 decodes to 0.2140 and back", 0.5f, {1.0f, 0, 1, 0}, 0.5f, 5e-4f},
        {"0.2140 encodes to 0.5, then 0.5039 for an HDR display", 0.21404f, {1.0f, 0, 0, 1},
         0.5039f, 5e-4f},
        {"game gamma 2.2: exponent 1/1.2", 0.5f, {2.2f, 0, 0, 0},
         1.055f * std::pow(0.5f, 1.0f / 1.2f) - 0.055f, 5e-4f},
    };
    for (const Case& c : cases) {
        const std::array<float, 4> out = Run({c.in, c.in, c.in, 0.25f}, c.settings);
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(out[i], c.out, c.tolerance) << "channel " << i;
        }
        EXPECT_FLOAT_EQ(out[3], 0.25f) << "alpha passes unchanged";
    }
    // HDR frames pass the sampled texel through, alpha included.
    const std::array<float, 4> hdr = Run({0.3f, 0.6f, 0.9f, 0.125f}, {1.0f, 1, 1, 1});
    EXPECT_FLOAT_EQ(hdr[0], 0.3f);
    EXPECT_FLOAT_EQ(hdr[1], 0.6f);
    EXPECT_FLOAT_EQ(hdr[2], 0.9f);
    EXPECT_FLOAT_EQ(hdr[3], 0.125f);
}

// ---------------------------------------------------------------------------
// The presenter on a game window.

using QmTest::Rgb;
using QmTest::Screenshot;

/// Where the window's client area starts on the root window.
std::pair<int, int> WindowOrigin(const Frontend::WindowSystemInfo& info) {
    auto* display = static_cast<Display*>(info.display_connection);
    const auto window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(info.render_surface));
    XSync(display, False);
    int x = 0;
    int y = 0;
    ::Window child{};
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y};
}

// Four quadrants: red, green, blue and a grey of 0x80, each as the display
// buffer's bytes for its pixel format.
constexpr Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};

class PresenterWindow : public ::testing::Test {
protected:
    static constexpr u64 kGuestSize = 64ull << 20;

    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        if (!DeviceTest::VulkanDeviceExists()) {
            GTEST_SKIP() << "no Vulkan device";
        }
        // A death test's child runs this again: it takes the parent's folder,
        // which the parent removes.
        if (const char* inherited = std::getenv("QM_PRESENTER_TEST_DIR"); inherited != nullptr) {
            dir = inherited;
        } else {
            char pattern[] = "/tmp/qm-presenter-XXXXXX";
            ASSERT_NE(::mkdtemp(pattern), nullptr);
            dir = pattern;
            owns_dir = true;
            ::setenv("QM_PRESENTER_TEST_DIR", pattern, 1);
        }
        block = std::make_unique<MemoryTest::DirectBlock>(kGuestSize, 4ull << 20);
        void* at = nullptr;
        ASSERT_EQ(::Runtime::Memory::direct_map(&at, kGuestSize, MemoryTest::kReadWrite, 0,
                                              block->offset(), 4ull << 20),
                  0);
        base = reinterpret_cast<VAddr>(at);
        runtime_fault_set_gpu_enabled(1);
    }

    void TearDown() override {
        driver.reset();
        presenter.reset();
        window.reset();
        runtime_fault_set_gpu_enabled(0);
        if (base != 0) {
            runtime_memory_gpu_protect(base, kGuestSize, true, true);
            ::Runtime::Memory::direct_unmap(reinterpret_cast<void*>(base), kGuestSize);
        }
        block.reset();
        if (owns_dir) {
            ::unsetenv("QM_PRESENTER_TEST_DIR");
            fs::remove_all(dir);
        }
    }

    void Open(s32 width, s32 height) {
        ::unsetenv("QM_WINDOW_MODE");
        ::unsetenv("QM_FULLSCREEN");
        window = std::make_unique<Frontend::WindowSDL>(width, height, "Quillmoor");
        ASSERT_EQ(window->GetFailure(), Frontend::WindowSDL::Failure::Ok) << window->Error();
        Pump();
        presenter = std::make_unique<Presenter>(*window, nullptr);
    }

    void StartDriver() {
        Libraries::VideoOut::VideoOutDriver::Config config;
        config.presenter = presenter.get();
        config.use_swap_thread = false;
        driver = std::make_unique<Libraries::VideoOut::VideoOutDriver>(1920, 1080, config);
    }

    void Pump(int times = 3) {
        for (int i = 0; i < times; ++i) {
            window->PollEvents();
            SDL_Delay(1);
        }
    }

    /// Fills a linear display buffer at the guest offset with the four
    /// quadrants, in the byte order of the pixel format.
    VAddr Fill(u64 offset, u32 width, u32 height, PixelFormat format) {
        u8* bytes = reinterpret_cast<u8*>(base + offset);
        for (u32 y = 0; y < height; ++y) {
            for (u32 x = 0; x < width; ++x) {
                const Rgb c = kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
                u8* p = bytes + (static_cast<size_t>(y) * width + x) * 4;
                if (format == PixelFormat::A8B8G8R8Srgb) {
                    p[0] = c.r, p[1] = c.g, p[2] = c.b;
                } else {
                    p[0] = c.b, p[1] = c.g, p[2] = c.r;
                }
                p[3] = 0x10;  // never shown: the view forces alpha to one
            }
        }
        return base + offset;
    }

    /// Opens the port, registers one linear buffer and flips it; returns once
    /// the flip was presented.
    void FlipOne(VAddr address, u32 width, u32 height, PixelFormat format) {
        if (port == nullptr) {
            ASSERT_EQ(driver->Open(nullptr), 1);
            port = driver->GetPort(1);
            ASSERT_NE(port, nullptr);
        }
        const BufferAttribute attribute{format, 1, 0, width, height, width, 0, 0, 0};
        void* addresses[] = {reinterpret_cast<void*>(address)};
        const s32 group = driver->RegisterBuffers(port, registered, addresses, 1, &attribute);
        ASSERT_GE(group, 0);
        const u64 before = Flips();
        ASSERT_TRUE(driver->SubmitFlip(port, registered, 1, true));
        ++registered;
        WaitFor([&] { return Flips() > before; });
        // The flip count moves once Present returned; its GPU work may still run.
        WaitShown();
    }

    /// Waits until the GPU finished presenting the last presented frame (the
    /// queues belong to the present thread: no device-wide wait here).
    void WaitShown() {
        const Frame* last = presenter->LastPresented();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(presenter->GetInstance().GetDevice().waitForFences(last->present_done, VK_TRUE,
                                                                      UINT64_MAX),
                  vk::Result::eSuccess);
    }

    u64 Flips() {
        std::scoped_lock lock{port->status_mutex};
        return port->flip_status.count;
    }

    template <typename F>
    void WaitFor(F&& ready) {
        const auto deadline = QmTest::GiveUpTime();
        while (!ready()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
            Pump(1);
        }
    }

    void ExpectQuadrants(const Screenshot& shot, int x0, int y0, int w, int h) {
        const int xs[2] = {x0 + w / 4, x0 + 3 * w / 4};
        const int ys[2] = {y0 + h / 4, y0 + 3 * h / 4};
        for (int q = 0; q < 4; ++q) {
            const Rgb got = shot.At(xs[q & 1], ys[q >> 1]);
            const Rgb want = kQuadrants[q];
            EXPECT_NEAR(got.r, want.r, 1) << "quadrant " << q << " " << got;
            EXPECT_NEAR(got.g, want.g, 1) << "quadrant " << q << " " << got;
            EXPECT_NEAR(got.b, want.b, 1) << "quadrant " << q << " " << got;
        }
    }

    fs::path dir;
    bool owns_dir = false;
    std::unique_ptr<MemoryTest::DirectBlock> block;
    VAddr base = 0;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<Presenter> presenter;
    std::unique_ptr<Libraries::VideoOut::VideoOutDriver> driver;
    Libraries::VideoOut::VideoOutPort* port = nullptr;
    s32 registered = 0;
};

TEST_F(PresenterWindow, LargerFrameFillsTheWindow) {
    // A window smaller than the frame, as 1280 x 720 is to 1920 x 1080 (the
    // window of the screen's full size would be fitted into its usable part).
    Open(960, 540);
    ASSERT_EQ(presenter->GetSwapchain().Width(), 960u);
    StartDriver();
    FlipOne(Fill(0, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
            PixelFormat::A8R8G8B8Srgb);
    EXPECT_EQ(presenter->GameWidth(), 960u);
    EXPECT_EQ(presenter->GameHeight(), 540u);
    const auto [x, y] = WindowOrigin(window->GetWindowInfo());
    const Screenshot shot = Screenshot::Take(dir);
    ASSERT_GE(shot.width, x + 960);
    ExpectQuadrants(shot, x, y, 960, 540);
    // The corners are the picture's: no bars.
    EXPECT_EQ(shot.At(x, y), kQuadrants[0]);
    EXPECT_EQ(shot.At(x + 959, y + 539), kQuadrants[3]);
}

// With FSR 1 on, a display buffer smaller than the frame is upscaled on its
// way to the window: the quadrants keep their places, and the border between
// two of them is blended by the edge-adaptive filter where a nearest-sampled
// picture would step from one colour straight to the other, and differently
// from the post-processing pass's bilinear sampling of the small picture.
TEST_F(PresenterWindow, FsrUpscalesASmallerDisplayBuffer) {
    ::setenv("QM_FSR1", "1", 1);
    Open(960, 540);
    ::unsetenv("QM_FSR1");
    StartDriver();
    FlipOne(Fill(0, 480, 270, PixelFormat::A8R8G8B8Srgb), 480, 270, PixelFormat::A8R8G8B8Srgb);
    FlipOne(Fill(16ull << 20, 480, 270, PixelFormat::A8R8G8B8Srgb), 480, 270,
            PixelFormat::A8R8G8B8Srgb);
    EXPECT_EQ(presenter->GameWidth(), 960u);
    const auto [x, y] = WindowOrigin(window->GetWindowInfo());
    const Screenshot shot = Screenshot::Take(dir);
    ASSERT_GE(shot.width, x + 960);
    ExpectQuadrants(shot, x, y, 960, 540);
    int blended = 0;
    for (int column = 476; column < 484; ++column) {
        const Rgb c = shot.At(x + column, y + 135);
        blended += c != kQuadrants[0] && c != kQuadrants[1] ? 1 : 0;
    }
    EXPECT_GT(blended, 0) << "the red-green border is not upscaled";
    // Not the bilinear blend the post-processing pass alone would give there
    // (a quarter green in linear light: 225, 137, 0).
    const Rgb border = shot.At(x + 479, y + 135);
    EXPECT_GT(std::abs(static_cast<int>(border.r) - 225) + std::abs(static_cast<int>(border.g) - 137), 6)
        << border;
    EXPECT_EQ(shot.At(x + 470, y + 135), kQuadrants[0]);
    EXPECT_EQ(shot.At(x + 490, y + 135), kQuadrants[1]);
}

// A warning (as the texture cache's collection gives it) shows over the
// presented frames at the top centre until its ten seconds are up; the
// picture around it is the frame's.
TEST_F(PresenterWindow, WarningShowsOverTheFrameUntilItsTimeIsUp) {
    Open(960, 540);
    StartDriver();
    QmOverlay::Warn("Video memory is running low", "Save now.", -1.0f);
    // The warning's window is measured in its first frame and drawn from the next.
    FlipOne(Fill(0, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
            PixelFormat::A8R8G8B8Srgb);
    FlipOne(Fill(16ull << 20, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
            PixelFormat::A8R8G8B8Srgb);
    const auto [x, y] = WindowOrigin(window->GetWindowInfo());
    const auto warning_pixels = [&, x = x, y = y](const Screenshot& shot) {
        int count = 0;
        for (int py = y + 10; py < y + 90; ++py) {
            for (int px = x + 280; px < x + 680; ++px) {
                const Rgb c = shot.At(px, py);
                count += c.r >= 85 && c.r <= 140 && c.g >= 30 && c.g <= 85 && c.b < 40 ? 1 : 0;
            }
        }
        return count;
    };
    const Screenshot shown = Screenshot::Take(dir);
    EXPECT_GT(warning_pixels(shown), 2000) << "the warning's background at the top centre";
    ExpectQuadrants(shown, x, y, 960, 540);
    {
        std::scoped_lock lock{QmOverlay::Detail::St().warn_mutex};
        QmOverlay::Detail::St().warn_until = std::chrono::steady_clock::now();
    }
    FlipOne(Fill(32ull << 20, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
            PixelFormat::A8R8G8B8Srgb);
    const Screenshot gone = Screenshot::Take(dir);
    EXPECT_EQ(warning_pixels(gone), 0) << "the warning is gone after its time";
    EXPECT_EQ(gone.At(x + 480 - 20, y + 40), kQuadrants[0]);
    EXPECT_EQ(gone.At(x + 480 + 20, y + 40), kQuadrants[1]);
}

// The co-op party panel over the presented frames: three rows (one down,
// one elsewhere, one at 50 of 200 HP) with their names where they belong
// and a quarter of the last row's bar filled; then the joining cover over
// the whole window, in its plain form (no game folder here).
TEST_F(PresenterWindow, CoopPartyPanelAndJoiningCoverShowOverTheFrame) {
    Open(960, 540);
    StartDriver();
    auto member = [](std::string name, u8 state, bool here, s32 hp) {
        Core::Quillmoor::PanelViewMember m;
        m.shown_name = std::move(name);
        m.state = state;
        m.on_this_map = here ? 1 : 0;
        m.hp = hp;
        m.max_hp = 200;
        m.revive_hits = 3;
        m.revive_needed = 4;
        return m;
    };
    Core::Quillmoor::PartyPanelView panel;
    panel.members = {member("Alice", 2, true, 0), member("Bob", 1, false, 180), member("Carol", 1, true, 50)};
    Core::Quillmoor::SetPartyPanel(panel);
    FlipOne(Fill(0, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080, PixelFormat::A8R8G8B8Srgb);
    FlipOne(Fill(16ull << 20, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080, PixelFormat::A8R8G8B8Srgb);
    const auto [x, y] = WindowOrigin(window->GetWindowInfo());
    const Screenshot shot = Screenshot::Take(dir);
    // At 960 x 540 the scale is 0.75: rows from line 122, 48 apart, names
    // from x 84, the bar 180 wide from x 84 at 33 to 40 (x 0.75) below the row.
    const auto count = [&, &x = x, &y = y](const Screenshot& picture, int x0, int y0, int x1, int y1, auto match) {
        int n = 0;
        for (int py = y + y0; py <= y + y1; ++py) {
            for (int px = x + x0; px <= x + x1; ++px) {
                n += match(picture.At(px, py)) ? 1 : 0;
            }
        }
        return n;
    };
    const auto text = [](Rgb c) { return c.g > 100; };  // light text over the red quadrant
    for (int row = 0; row < 3; ++row) {
        EXPECT_GT(count(shot, 84, 122 + 48 * row + 3, 114, 122 + 48 * row + 18, text), 15) << "row " << row;
    }
    EXPECT_EQ(count(shot, 84, 122 + 48 * 3 + 3, 114, 122 + 48 * 3 + 18, text), 0) << "no fourth row";
    const int bar_y = 122 + 96 + 27;
    const auto red = [](Rgb c) { return c.r > 80 && c.r > 2 * c.g; };
    EXPECT_EQ(count(shot, 86, bar_y, 126, bar_y, red), 41) << "the filled quarter";
    EXPECT_EQ(count(shot, 134, bar_y, 260, bar_y, red), 0) << "the empty rest";
    EXPECT_EQ(shot.At(x + 480 + 20, y + 40), kQuadrants[1]) << "the frame around the panel";

    Core::Quillmoor::SetPartyPanel(std::nullopt);
    Core::Quillmoor::Coop::SetTeamLoadView({{.name = "Alice", .done = 1, .total = 2, .stage = 1}});
    FlipOne(Fill(32ull << 20, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080, PixelFormat::A8R8G8B8Srgb);
    const Screenshot cover = Screenshot::Take(dir);
    Core::Quillmoor::Coop::SetTeamLoadView({});
    for (const auto& [px, py] : {std::pair{5, 5}, std::pair{954, 534}, std::pair{480, 40}}) {
        const Rgb c = cover.At(x + px, y + py);
        EXPECT_LE(c.r, 8u) << px << "," << py << " " << c;
        EXPECT_LE(c.g, 8u) << c;
        EXPECT_LE(c.b, 8u) << c;
    }
    FlipOne(Fill(48ull << 20, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080, PixelFormat::A8R8G8B8Srgb);
}

TEST_F(PresenterWindow, WiderWindowGetsBlackColumns) {
    // 64:27 like 2560 x 1080, at the size the screen holds: 160 columns each side.
    Open(1280, 540);
    ASSERT_EQ(presenter->GetSwapchain().Width(), 1280u);
    ASSERT_EQ(presenter->GetSwapchain().Height(), 540u);
    StartDriver();
    FlipOne(Fill(0, 1920, 1080, PixelFormat::A8B8G8R8Srgb), 1920, 1080,
            PixelFormat::A8B8G8R8Srgb);
    // The second flip uses a frame made at the game size of the first present.
    FlipOne(Fill(16ull << 20, 1920, 1080, PixelFormat::A8B8G8R8Srgb), 1920, 1080,
            PixelFormat::A8B8G8R8Srgb);
    EXPECT_EQ(presenter->GameWidth(), 960u);
    EXPECT_EQ(presenter->GameHeight(), 540u);
    const auto [x, y] = WindowOrigin(window->GetWindowInfo());
    const Screenshot shot = Screenshot::Take(dir);
    for (const int column : {0, 80, 159, 1120, 1200, 1279}) {
        EXPECT_EQ(shot.At(x + column, y + 270), (Rgb{0, 0, 0})) << "column " << column;
    }
    ExpectQuadrants(shot, x + 160, y, 960, 540);
}

TEST_F(PresenterWindow, TallerWindowGetsBlackRows) {
    // 16:10 like 1920 x 1200: 32 rows above and below at 1024 x 640.
    Open(1024, 640);
    StartDriver();
    FlipOne(Fill(0, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
            PixelFormat::A8R8G8B8Srgb);
    FlipOne(Fill(16ull << 20, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
            PixelFormat::A8R8G8B8Srgb);
    EXPECT_EQ(presenter->GameWidth(), 1024u);
    EXPECT_EQ(presenter->GameHeight(), 576u);
    const auto [x, y] = WindowOrigin(window->GetWindowInfo());
    const Screenshot shot = Screenshot::Take(dir);
    for (const int row : {0, 20, 31, 608, 620, 639}) {
        EXPECT_EQ(shot.At(x + 512, y + row), (Rgb{0, 0, 0})) << "row " << row;
    }
    ExpectQuadrants(shot, x, y + 32, 1024, 576);
}

TEST_F(PresenterWindow, BlankFramesBeforeThePortOpens) {
    Open(640, 360);
    StartDriver();
    // The present thread draws black frames while no port is open.
    WaitFor([&] { return presenter->LastPresented() != nullptr; });
    WaitShown();
    const auto [x, y] = WindowOrigin(window->GetWindowInfo());
    const Screenshot shot = Screenshot::Take(dir);
    for (const auto& [px, py] : {std::pair{10, 10}, std::pair{320, 180}, std::pair{630, 350}}) {
        EXPECT_EQ(shot.At(x + px, y + py), (Rgb{0, 0, 0}));
    }
}

// The game's blank flip (index -1) after a picture: the whole window turns
// black again, where the picture was and in the columns beside it.
TEST_F(PresenterWindow, BlankFlipAfterAPictureShowsBlackEverywhere) {
    Open(1280, 540);
    StartDriver();
    FlipOne(Fill(0, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
            PixelFormat::A8R8G8B8Srgb);
    FlipOne(Fill(16ull << 20, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
            PixelFormat::A8R8G8B8Srgb);
    const auto [x, y] = WindowOrigin(window->GetWindowInfo());
    ExpectQuadrants(Screenshot::Take(dir), x + 160, y, 960, 540);

    const u64 before = Flips();
    ASSERT_TRUE(driver->SubmitFlip(port, -1, 2, true));
    WaitFor([&] { return Flips() > before; });
    WaitShown();
    const Screenshot shot = Screenshot::Take(dir);
    for (const auto& [px, py] : {std::pair{10, 270}, std::pair{1270, 270}, std::pair{400, 135},
                                 std::pair{880, 135}, std::pair{400, 405}, std::pair{880, 405},
                                 std::pair{640, 0}, std::pair{640, 539}}) {
        EXPECT_EQ(shot.At(x + px, y + py), (Rgb{0, 0, 0})) << px << "," << py;
    }
}

// An instance made before the window opened (as start-up makes it, for the
// window system the environment names) is the presenter's when the window is
// on that system; one made for another system is left for one of its own.
// Either way frames reach the window.
TEST_F(PresenterWindow, InstanceMadeBeforeTheWindowIsTakenWhenItsSystemMatches) {
    struct Case {
        Frontend::WindowSystemType made_for;
        bool taken;
    };
    for (const Case c : {Case{Frontend::WindowSystemType::X11, true},
                         Case{Frontend::WindowSystemType::Headless, false}}) {
        SCOPED_TRACE(static_cast<int>(c.made_for));
        presenter.reset();
        window = std::make_unique<Frontend::WindowSDL>(640, 360, "Quillmoor");
        ASSERT_EQ(window->GetFailure(), Frontend::WindowSDL::Failure::Ok) << window->Error();
        ASSERT_EQ(window->GetWindowInfo().type, Frontend::WindowSystemType::X11);
        Pump();
        Frontend::WindowSystemInfo info;
        info.type = c.made_for;
        std::unique_ptr<Instance> made = MakeInstance(info);
        const Instance* early = made.get();
        presenter = std::make_unique<Presenter>(*window, nullptr, std::move(made));
        // The one left is gone by now (its address may be the new one's).
        if (c.taken) {
            EXPECT_EQ(&presenter->GetInstance(), early);
        }
        EXPECT_EQ(presenter->GetInstance().WindowSystem(), Frontend::WindowSystemType::X11);
        const u64 noted = QmOverlay::PresentsNoted();
        presenter->Present(presenter->PrepareBlankFrame(false), false, true);
        EXPECT_EQ(QmOverlay::PresentsNoted(), noted + 1);
    }
}

TEST_F(PresenterWindow, LastFrameBeforeAnyPresentIsNull) {
    Open(640, 360);
    EXPECT_EQ(presenter->PrepareLastFrame(), nullptr);
}

// How many prepared frames may be in flight on the GPU: the GPU is held by
// a semaphore the test signals, so every frame prepared meanwhile stays in
// flight unless the preparation waited. Runs in the children of
// FramesAheadLimits with QM_FRAMES_AHEAD set (it is read once).
TEST_F(PresenterWindow, FramesAheadBoundsTheFramesInFlight) {
    const char* text = std::getenv("QM_FRAMES_AHEAD");
    if (text == nullptr) {
        GTEST_SKIP() << "runs in the children of FramesAheadLimits";
    }
    const u32 limit = ParseFramesAhead(text);
    Open(640, 360);
    const vk::Device device = presenter->GetInstance().GetDevice();
    Scheduler& scheduler = presenter->GetRenderScheduler();
    const VAddr address = Fill(0, 64, 64, PixelFormat::A8R8G8B8Srgb);
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.occupied = true;
    group.attribute = BufferAttribute{PixelFormat::A8R8G8B8Srgb, 1, 0, 64, 64, 64, 0, 0, 0};
    presenter->RegisterVideoOutSurface(group, address);

    vk::SemaphoreTypeCreateInfo timeline{vk::SemaphoreType::eTimeline, 0};
    auto [created, hold] = device.createSemaphore(vk::SemaphoreCreateInfo{{}, &timeline});
    ASSERT_EQ(created, vk::Result::eSuccess);
    const auto in_flight = [&](const std::vector<Frame*>& frames) {
        auto [result, done] = device.getSemaphoreCounterValue(
            scheduler.GetMasterSemaphore()->Handle());
        EXPECT_EQ(result, vk::Result::eSuccess);
        u32 count = 0;
        for (const Frame* frame : frames) {
            count += frame->ready_tick > done ? 1 : 0;
        }
        return count;
    };
    const auto release = [&, &hold = hold] {
        EXPECT_EQ(device.signalSemaphore(vk::SemaphoreSignalInfo{hold, 1}), vk::Result::eSuccess);
    };

    // The first preparation's submission waits for the semaphore.
    scheduler.WaitExternal(hold, 1);
    const size_t pool = presenter->PoolSize();
    const u32 held = limit == 0 ? static_cast<u32>(pool) : std::min<u32>(limit, pool);
    std::vector<Frame*> frames;
    for (u32 i = 0; i < held; ++i) {
        frames.push_back(presenter->PrepareFrame(group, address));
        // Had it waited for an earlier frame it would never have returned.
        EXPECT_EQ(in_flight(frames), frames.size()) << "frame " << i;
    }
    release();
    if (limit != 0 && limit < pool) {
        // One more: it returns only once the oldest frame beyond the limit finished.
        frames.push_back(presenter->PrepareFrame(group, address));
        EXPECT_LE(in_flight(frames), limit);
        auto [result, done] =
            device.getSemaphoreCounterValue(scheduler.GetMasterSemaphore()->Handle());
        EXPECT_GE(done, frames.front()->ready_tick) << "the oldest frame was not waited for";
    } else if (limit != 0) {
        std::printf("The pool of %zu frames bounds the frames in flight itself\n", pool);
    }
    scheduler.Finish();
    for (Frame* frame : frames) {
        presenter->Present(frame, false, false);
    }
    device.destroySemaphore(hold);
}

TEST(PresenterChildren, FramesAheadLimits) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    for (const char* value : {"0", "3", "-1"}) {
        SCOPED_TRACE(value);
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_FRAMES_AHEAD", value}};
        const auto result = QmTest::RunProcess(
            {fs::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=PresenterWindow.FramesAheadBoundsTheFramesInFlight"},
            options);
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("VUID-"), std::string::npos) << result.err;
    }
}

TEST_F(PresenterWindow, MinimisedWindowHandsTheFrameBackAtOnce) {
    Open(640, 360);
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_MINIMIZED;
    event.window.windowID = SDL_GetWindowID(window->GetSdlWindow());
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    WaitFor([&] { return window->GetWidth() == 0; });
    EXPECT_EQ(window->GetHeight(), 0);
    const u64 noted = QmOverlay::PresentsNoted();
    Frame* frame = presenter->PrepareBlankFrame(false);
    EXPECT_EQ(presenter->FreeFrameCount(), presenter->PoolSize() - 1);
    presenter->Present(frame, false, true);
    EXPECT_EQ(presenter->FreeFrameCount(), presenter->PoolSize());
    EXPECT_EQ(presenter->LastPresented(), frame);
    EXPECT_EQ(QmOverlay::PresentsNoted(), noted) << "nothing was presented";

    event.window.event = SDL_WINDOWEVENT_RESTORED;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    WaitFor([&] { return window->GetWidth() != 0; });
    frame = presenter->PrepareBlankFrame(false);
    presenter->Present(frame, false, true);
    EXPECT_EQ(QmOverlay::PresentsNoted(), noted + 1);
}

// A fake acquire: the first `acquire_failures` calls answer out of date
// without asking the driver, the others go through.
using D = vk::DispatchLoaderDynamic;
std::atomic<int> acquire_failures{0};
VKAPI_ATTR VkResult VKAPI_CALL AcquireFailing(VkDevice device, VkSwapchainKHR swapchain,
                                              uint64_t timeout, VkSemaphore semaphore,
                                              VkFence fence, uint32_t* index) {
    if (acquire_failures.fetch_sub(1) > 0) {
        return VK_ERROR_OUT_OF_DATE_KHR;
    }
    return RecordedCalls::Hook<&D::vkAcquireNextImageKHR>::original(device, swapchain, timeout,
                                                                    semaphore, fence, index);
}

TEST_F(PresenterWindow, TwoFailedAcquiresSkipTheFrame) {
    // In a child whose log shows warnings.
    EXPECT_EXIT(
        {
            ::setenv("QM_GPU_LOG", "warning", 1);
            Open(640, 360);
            RecordedCalls::Scope calls;
            RecordedCalls::Hook<&D::vkAcquireNextImageKHR>::replacement = &AcquireFailing;
            Frame* frame = presenter->PrepareBlankFrame(false);
            acquire_failures = 2;
            const u64 noted = QmOverlay::PresentsNoted();
            presenter->Present(frame, false, true);
            std::fprintf(stderr, "presented\n");
            if (QmOverlay::PresentsNoted() != noted ||
                presenter->FreeFrameCount() != presenter->PoolSize()) {
                std::_Exit(3);
            }
            // The frame is taken again by the next preparation and shown
            // then; one failure alone recreates the swapchain and acquires again.
            acquire_failures = 1;
            Frame* again = presenter->PrepareBlankFrame(false);
            presenter->Present(again, false, true);
            if (QmOverlay::PresentsNoted() != noted + 1) {
                std::_Exit(4);
            }
            std::fprintf(stderr, "shown\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::ContainsRegex("Skipping frame!(.|\n)*presented\n(.|\n)*shown"));
}

// A fence wait that answers a failure without waiting.
VkResult fence_answer = VK_SUCCESS;
VKAPI_ATTR VkResult VKAPI_CALL WaitAnswering(VkDevice, uint32_t, const VkFence*, VkBool32,
                                             uint64_t) {
    return fence_answer;
}

TEST_F(PresenterWindow, FailedFenceWaitStopsInsteadOfSpinning) {
    struct Case {
        VkResult answer;
        const char* line;
    };
    const Case cases[] = {
        {VK_ERROR_OUT_OF_HOST_MEMORY, "Waiting for a frame failed: ErrorOutOfHostMemory"},
        {VK_ERROR_DEVICE_LOST, "Device lost during waiting for a frame"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                Open(640, 360);
                RecordedCalls::Scope calls;
                fence_answer = c.answer;
                RecordedCalls::Hook<&D::vkWaitForFences>::replacement = &WaitAnswering;
                (void)presenter->GetRenderFrame();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(23), HasSubstr(c.line));
    }
}

TEST_F(PresenterWindow, FpsLogPrintsOnePacingLinePerFiveSeconds) {
    Open(640, 360);
    EXPECT_EXIT(
        {
            ::setenv("QM_FPS_LOG", "1", 1);
            DeviceTest::StdoutToStderr();
            const auto start = std::chrono::steady_clock::now();
            // Flips at about 60 a second for a little over one window.
            while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(6500)) {
                Frame* frame = presenter->PrepareBlankFrame(false);
                presenter->Present(frame, false, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
            std::fprintf(stderr, "done\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        // The overlay's frame-rate line of the same window may come before or
        // after the pacing line; no second pacing line follows.
        ::testing::AllOf(
            ::testing::ContainsRegex(
                "Frame generation pacing: [0-9.]+ game frames/s, 0 generated, 0 "
                "shown, Present [0-9.]+ ms/frame \\(last image [0-9.]+ ms\\), "
                "interval [0-9.]+ ms\n(Frame rate: [0-9.]+ FPS, slowest frame [0-9.]+ ms\n)?done"),
            ::testing::ContainsRegex("Frame rate: [0-9.]+ FPS, slowest frame [0-9.]+ ms\n")));
    EXPECT_EXIT(
        {
            ::setenv("QM_FPS_LOG", "0", 1);
            DeviceTest::StdoutToStderr();
            for (int i = 0; i < 5; ++i) {
                Frame* frame = presenter->PrepareBlankFrame(false);
                presenter->Present(frame, false, true);
            }
            std::fprintf(stderr, "quiet\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::Not(HasSubstr("pacing")),
                         ::testing::Not(HasSubstr("Frame rate"))));
}

// The flip of a 1920 x 1080 buffer into a 1920 x 1080 frame with the dump
// trigger: run on a screen of that size (see CMakeLists.txt).
TEST_F(PresenterWindow, DumpOnTrigger) {
    if (std::getenv("QM_PRESENTER_LARGE_SCREEN") == nullptr) {
        GTEST_SKIP() << "runs on a screen of 1920 x 1200 (presenter_dump_tests)";
    }
    // The child runs the test again from its start in a process of its own,
    // in the parent's folder.
    ::setenv("QM_DUMP_DIR", (dir / "dumps").c_str(), 0);
    const fs::path dumps = std::getenv("QM_DUMP_DIR");
    fs::create_directories(dumps);
    ::setenv("QM_FRAME_DUMP_TRIGGER", (dumps / "dump-now").c_str(), 0);
    EXPECT_EXIT(
        {
            DeviceTest::StdoutToStderr();
            const fs::path trigger = std::getenv("QM_FRAME_DUMP_TRIGGER");
            ::setenv("QM_FRAMES_AHEAD", "0", 1);
            Open(1920, 1080);
            if (presenter->GetSwapchain().Width() != 1920) {
                std::fprintf(stderr, "swapchain %u\n", presenter->GetSwapchain().Width());
                std::_Exit(3);
            }
            StartDriver();
            // A first flip sets the game size from the swapchain.
            FlipOne(Fill(0, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
                    PixelFormat::A8R8G8B8Srgb);
            std::ofstream{trigger} << "";
            FlipOne(Fill(16ull << 20, 1920, 1080, PixelFormat::A8R8G8B8Srgb), 1920, 1080,
                    PixelFormat::A8R8G8B8Srgb);
            if (fs::exists(trigger)) {
                std::_Exit(4);
            }
            if (presenter->GetPostProcessingSettings().srgb_input != 0) {
                std::_Exit(5);
            }
            // Red first: its bytes are in the order R, G, B, A.
            std::ofstream{trigger} << "";
            FlipOne(Fill(32ull << 20, 1920, 1080, PixelFormat::A8B8G8R8Srgb), 1920, 1080,
                    PixelFormat::A8B8G8R8Srgb);
            FlipOne(Fill(48ull << 20, 64, 64, PixelFormat::A2R10G10B10Srgb), 64, 64,
                    PixelFormat::A2R10G10B10Srgb);
            if (presenter->GetPostProcessingSettings().srgb_input != 1) {
                std::_Exit(6);
            }
            presenter.reset();  // the priority operations have written the files
            std::fprintf(stderr, "dumped\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), HasSubstr("dumped"));
    ::unsetenv("QM_DUMP_DIR");
    ::unsetenv("QM_FRAME_DUMP_TRIGGER");

    for (const int index : {0, 1}) {
        const fs::path output = dumps / fmt::format("output_{:03d}_1920x1080.raw", index);
        const fs::path display = dumps / fmt::format("display_{:03d}_1920x1080.raw", index);
        ASSERT_TRUE(fs::exists(output)) << output;
        ASSERT_TRUE(fs::exists(display)) << display;
        ASSERT_EQ(fs::file_size(output), 1920u * 1080u * 4u);
        std::ifstream in{output, std::ios::binary};
        const std::vector<u8> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
        // Post-processed: the sRGB round trip gives the bytes back within 1,
        // alpha 255, in R, G, B, A order.
        for (int q = 0; q < 4; ++q) {
            const u32 x = (q & 1) != 0 ? 1440 : 480;
            const u32 y = (q & 2) != 0 ? 810 : 270;
            const u8* p = bytes.data() + (static_cast<size_t>(y) * 1920 + x) * 4;
            EXPECT_NEAR(p[0], kQuadrants[q].r, 1) << "index " << index << " quadrant " << q;
            EXPECT_NEAR(p[1], kQuadrants[q].g, 1) << "index " << index << " quadrant " << q;
            EXPECT_NEAR(p[2], kQuadrants[q].b, 1) << "index " << index << " quadrant " << q;
            EXPECT_EQ(p[3], 255);
        }
        // The display dump is the cached image's own bytes.
        std::ifstream din{display, std::ios::binary};
        const std::vector<u8> dbytes{std::istreambuf_iterator<char>(din),
                                     std::istreambuf_iterator<char>()};
        ASSERT_EQ(dbytes.size(), 1920u * 1080u * 4u);
    }
    EXPECT_FALSE(fs::exists(dumps / "output_002_1920x1080.raw")) << "one frame per trigger";
    EXPECT_FALSE(fs::exists(dumps / "dump-now")) << "the trigger is consumed";
}

// The sRGB encoding of a linear value with the game's gamma, as the
// post-processing pass has it (the sRGB curve at gamma 1), in 0..255.
double EncodeWithGamma(double linear, double gamma) {
    const double e = linear < 0.0031308 ? linear * 12.92 / gamma
                                        : 1.055 * std::pow(linear, 1.0 / (3.4 - gamma)) - 0.055;
    return std::clamp(e, 0.0, 1.0) * 255.0;
}

double DecodeSrgb(u8 value) {
    const double x = value / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// A picture that shows how it is filtered, as A8R8G8B8 sRGB bytes (B, G, R,
// A): red rising across it, green down it, and blue in a checkerboard of
// single texels, so that each 2 x 2 block averages to half of full blue in
// linear light (188 encoded), where averaging the bytes would give 128.
std::vector<u8> FilterPattern(u32 width, u32 height) {
    std::vector<u8> bytes(static_cast<size_t>(width) * height * 4);
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            u8* p = bytes.data() + (static_cast<size_t>(y) * width + x) * 4;
            p[0] = ((x ^ y) & 1) != 0 ? 255 : 0;
            p[1] = static_cast<u8>(y * 255 / (height - 1));
            p[2] = static_cast<u8>(x * 255 / (width - 1));
            p[3] = 0x10;
        }
    }
    return bytes;
}

// The presenter with the present drawing the display picture itself, beside
// the frame path (taken for a flip that is dumped: the picture is drawn into
// a frame image of the game size, then blitted): at gamma 1 (nothing to
// post-process) and at gamma 2.2 (the pass folded into the present), the
// window shows the same bytes either way, the frame dump holds them too,
// and each window pixel is within 1 of the pattern's 2 x 2 texels averaged
// in linear light and encoded with the gamma, computed here in double
// precision.
TEST_F(PresenterWindow, PresentDrawsWhatTheFramePathDraws) {
    ::setenv("QM_DUMP_DIR", (dir / "dumps").c_str(), 0);
    const fs::path dumps = std::getenv("QM_DUMP_DIR");
    fs::create_directories(dumps);
    ::setenv("QM_FRAME_DUMP_TRIGGER", (dumps / "dump-now").c_str(), 0);
    constexpr u32 kWidth = 1920;
    constexpr u32 kHeight = 1080;
    constexpr float kGammas[] = {1.0f, 2.2f};
    const std::vector<u8> pattern = FilterPattern(kWidth, kHeight);
    // The child runs the test again from its start in a process of its own,
    // in the parent's folder; it keeps the screenshots of the window there.
    EXPECT_EXIT(
        {
            DeviceTest::StdoutToStderr();
            const fs::path trigger = std::getenv("QM_FRAME_DUMP_TRIGGER");
            Open(960, 540);
            StartDriver();
            const auto flip = [&](u64 offset) {
                std::memcpy(reinterpret_cast<void*>(base + offset), pattern.data(),
                            pattern.size());
                FlipOne(base + offset, kWidth, kHeight, PixelFormat::A8R8G8B8Srgb);
            };
            // A first flip sets the game size from the swapchain.
            flip(0);
            const auto origin = WindowOrigin(window->GetWindowInfo());
            const int x = origin.first;
            const int y = origin.second;
            u64 offset = 0;
            for (const float gamma : kGammas) {
                presenter->SetGamma(gamma);
                for (const char* path : {"frame", "direct"}) {
                    if (std::string_view{path} == "frame") {
                        std::ofstream{trigger} << "";
                    }
                    offset += 12ull << 20;  // five buffers of 8 MiB in the 64 MiB
                    flip(offset);
                    const Screenshot shot = Screenshot::Take(dir);
                    if (shot.width < x + 960 || shot.height < y + 540) {
                        std::_Exit(3);
                    }
                    std::ofstream out(dir / fmt::format("{}_{}.rgb", path, gamma),
                                      std::ios::binary);
                    for (int row = 0; row < 540; ++row) {
                        out.write(reinterpret_cast<const char*>(shot.rgb.data()) +
                                      (static_cast<size_t>(y + row) * shot.width + x) * 3,
                                  960 * 3);
                    }
                }
            }
            presenter.reset();  // the priority operations have written the dumps
            std::fprintf(stderr, "shown\n");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), HasSubstr("shown"));
    ::unsetenv("QM_DUMP_DIR");
    ::unsetenv("QM_FRAME_DUMP_TRIGGER");

    int index = 0;
    for (const float gamma : kGammas) {
        SCOPED_TRACE(fmt::format("gamma {}", gamma));
        const std::string frame_path = QmTest::ReadFile(dir / fmt::format("frame_{}.rgb", gamma));
        const std::string direct = QmTest::ReadFile(dir / fmt::format("direct_{}.rgb", gamma));
        const std::string dump =
            QmTest::ReadFile(dumps / fmt::format("output_{:03d}_960x540.raw", index++));
        ASSERT_EQ(frame_path.size(), 960u * 540u * 3u);
        ASSERT_EQ(direct.size(), frame_path.size());
        ASSERT_EQ(dump.size(), 960u * 540u * 4u);
        size_t unequal = 0;
        size_t undumped = 0;
        size_t off = 0;
        for (size_t i = 0; i < 960u * 540u; ++i) {
            for (size_t c = 0; c < 3; ++c) {
                unequal += direct[i * 3 + c] != frame_path[i * 3 + c] ? 1 : 0;
                undumped += dump[i * 4 + c] != frame_path[i * 3 + c] ? 1 : 0;
            }
            const size_t px = i % 960;
            const size_t py = i / 960;
            for (size_t c = 0; c < 3; ++c) {
                // RGB on the screen is B, G, R in the display buffer.
                double linear = 0.0;
                for (size_t t = 0; t < 4; ++t) {
                    const size_t texel = (2 * py + t / 2) * kWidth + 2 * px + t % 2;
                    linear += DecodeSrgb(pattern[texel * 4 + 2 - c]) / 4.0;
                }
                const double want = EncodeWithGamma(linear, gamma);
                const double got = static_cast<u8>(direct[i * 3 + c]);
                off += std::abs(got - want) > 1.0 ? 1 : 0;
            }
        }
        EXPECT_EQ(unequal, 0u) << "channel values the two paths show differently";
        EXPECT_EQ(undumped, 0u) << "channel values the window and the frame dump hold differently";
        EXPECT_EQ(off, 0u) << "channel values more than 1 from linear-light filtering";
        // The checkerboard's blue: half of full blue in linear light.
        EXPECT_NEAR(static_cast<u8>(direct[(270 * 960 + 480) * 3 + 2]),
                    EncodeWithGamma(0.5, gamma), 1.0);
    }
}


/// The presenter, with each present held back a while on the swap thread
/// before it runs; notes when a present has begun.
class HeldPresent final : public PresenterForwarder {
public:
    using PresenterForwarder::PresenterForwarder;

    void Present(Frame* frame, bool reshown, bool from_flip) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        begun = true;
        PresenterForwarder::Present(frame, reshown, from_flip);
    }

    std::atomic<bool> begun{false};
};

// A flip presented straight from its display buffer reads the buffer when
// its present runs on the swap thread: until that read is submitted the flip
// is not counted (nor the game told, nor the buffer shown before given
// back), so the game cannot draw into the buffer under the present. Each
// present is held back here: the flip count moves only after it has begun.
TEST_F(PresenterWindow, FlipIsCountedOnceThePresentHasReadTheBuffer) {
    Open(960, 540);
    HeldPresent held{*presenter};
    Libraries::VideoOut::VideoOutDriver::Config config;
    config.presenter = &held;
    config.use_swap_thread = true;
    driver = std::make_unique<Libraries::VideoOut::VideoOutDriver>(1920, 1080, config);
    ASSERT_EQ(driver->Open(nullptr), 1);
    port = driver->GetPort(1);
    ASSERT_NE(port, nullptr);
    const BufferAttribute attribute{PixelFormat::A8R8G8B8Srgb, 1, 0, 1920, 1080, 1920, 0, 0, 0};
    void* addresses[] = {reinterpret_cast<void*>(Fill(0, 1920, 1080, PixelFormat::A8R8G8B8Srgb))};
    ASSERT_GE(driver->RegisterBuffers(port, 0, addresses, 1, &attribute), 0);
    for (int flip = 0; flip < 2; ++flip) {
        held.begun = false;
        const u64 before = Flips();
        ASSERT_TRUE(driver->SubmitFlip(port, 0, flip, true));
        WaitFor([&] { return Flips() > before; });
        EXPECT_TRUE(held.begun) << "flip " << flip << " was counted before its present began";
    }
    driver.reset();
}

// The generated-frame slots of a frame: at most three, dropped when fewer
// are wanted, all released when frame generation is off.
TEST_F(PresenterWindow, GeneratedSlotsFollowTheWantedCount) {
    Open(960, 540);
    Frame* frame = presenter->GetRenderFrame();
    EXPECT_EQ(presenter->EnsureGenerated(frame, 5), 3u);
    for (const Frame::GeneratedSlot& slot : frame->generated) {
        EXPECT_TRUE(slot.image);
        EXPECT_TRUE(slot.image_view);
    }
    frame->generated_count = 3;
    const vk::Image first = frame->generated[0].image;
    EXPECT_EQ(presenter->EnsureGenerated(frame, 1), 1u);
    EXPECT_EQ(frame->generated[0].image, first) << "kept from frame to frame";
    EXPECT_FALSE(frame->generated[1].image);
    EXPECT_FALSE(frame->generated[2].image);
    EXPECT_EQ(frame->generated_count, 1u);
    EXPECT_EQ(presenter->EnsureGenerated(frame, 0), 0u);
    EXPECT_FALSE(frame->generated[0].image);
    EXPECT_EQ(presenter->EnsureGenerated(frame, 2), 2u);
    EXPECT_EQ(presenter->DestroyGenerated(frame, 1), 0u);
    EXPECT_FALSE(frame->generated[1].image);
    // Frame generation off: every slot goes.
    presenter->ReleaseFrameGen(frame);
    for (const Frame::GeneratedSlot& slot : frame->generated) {
        EXPECT_FALSE(slot.image);
    }
    EXPECT_EQ(frame->generated_count, 0u);
}

// FSR 3.1 frame generation through the whole road, with the tests' own
// effects (the interpolation averages the previous and the current picture
// before the UI): the test hands the generator each frame's depth and
// picture before the UI as the temporal upscaler does, between flips on the
// flip thread. The in-between frame shown before B is the average of A and
// B outside the UI quad and B's UI inside it (the present dumps); the window
// then shows B itself (the screenshot).
TEST_F(PresenterWindow, GeneratedFrameBetweenTwoRealFramesKeepsTheUi) {
    ::setenv("QM_DUMP_DIR", (dir / "dumps").c_str(), 0);
    const fs::path dumps = std::getenv("QM_DUMP_DIR");
    fs::create_directories(dumps);
    ::setenv("QM_FRAME_DUMP_TRIGGER", (dumps / "dump-now").c_str(), 0);
    constexpr u32 kW = 480, kH = 270;  // display buffers, shown at 960 x 540
    struct Colour {
        u8 r, g, b;
    };
    const Colour scenes[3] = {{40, 40, 40}, {200, 20, 60}, {20, 120, 220}};
    const Colour uis[3] = {{0, 0, 0}, {0, 0, 255}, {255, 255, 255}};
    const auto in_ui = [](u32 x, u32 y) { return x >= 120 && x < 240 && y >= 60 && y < 135; };
    const auto child = [&] {
            DeviceTest::StdoutToStderr();
            const fs::path trigger = std::getenv("QM_FRAME_DUMP_TRIGGER");
            ::setenv("QM_FRAMES_AHEAD", "0", 1);
            const FakeFsr3Effects::Installed effects;
            QmSettings::SelectFrameGen(QmFrameGen::Fsr3);
            Open(960, 540);
            StartDriver();
            FrameGenerator& generator = presenter->GetFrameGenerator();
            const Instance& inst = presenter->GetInstance();
            const VkPhysicalDevice gpu = static_cast<VkPhysicalDevice>(inst.GetPhysicalDevice());
            const VkDevice dev = static_cast<VkDevice>(inst.GetDevice());
            Scheduler& scheduler = presenter->GetRenderScheduler();
            auto staging_owner =
                std::make_unique<Fsr3Gpu::GpuBuffer>(gpu, dev, VkDeviceSize{kW} * kH * 4);
            auto depth_owner = std::make_unique<Fsr3Gpu::GpuImage>(
                gpu, dev, VK_FORMAT_R32_SFLOAT, kW / 2, kH / 2,
                VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
            auto hudless_owner = std::make_unique<Fsr3Gpu::GpuImage>(
                gpu, dev, VK_FORMAT_R8G8B8A8_UNORM, kW, kH,
                VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
            Fsr3Gpu::GpuBuffer& staging = *staging_owner;
            Fsr3Gpu::GpuImage& depth = *depth_owner;
            Fsr3Gpu::GpuImage& hudless = *hudless_owner;
            const vk::ImageViewCreateInfo view_info{{},
                                                    vk::Image{depth.image},
                                                    vk::ImageViewType::e2D,
                                                    vk::Format::eR32Sfloat,
                                                    {},
                                                    {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
            const vk::ImageView depth_view = inst.GetDevice().createImageView(view_info).value;
            for (int i = 0; i < 3; ++i) {
                // The display buffer with its UI quad (bytes R, G, B, A), and
                // the same picture before the UI.
                std::vector<u8> before(size_t{kW} * kH * 4);
                u8* shown = reinterpret_cast<u8*>(base + (u64(i) << 22));
                for (u32 y = 0; y < kH; ++y) {
                    for (u32 x = 0; x < kW; ++x) {
                        const Colour c = in_ui(x, y) && i > 0 ? uis[i] : scenes[i];
                        u8* p = shown + (size_t{y} * kW + x) * 4;
                        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
                        u8* q = &before[(size_t{y} * kW + x) * 4];
                        q[0] = scenes[i].r, q[1] = scenes[i].g, q[2] = scenes[i].b, q[3] = 255;
                    }
                }
                const vk::CommandBuffer cmd = scheduler.CommandBuffer();
                const auto raw = static_cast<VkCommandBuffer>(cmd);
                Fsr3Gpu::Upload(raw, hudless, staging, before,
                                VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
                scheduler.Finish();
                const vk::CommandBuffer capture = scheduler.CommandBuffer();
                Fsr3Gpu::Transition(static_cast<VkCommandBuffer>(capture), depth,
                                    VK_IMAGE_LAYOUT_GENERAL);
                if (!generator.BeginCapture(capture, depth_view, kW / 2, kH / 2)) {
                    std::_Exit(3);
                }
                generator.EndCapture(capture, {0.0f, 0.0f}, true, FrameGenCamera{});
                generator.CaptureHudless(capture, vk::Image{hudless.image},
                                         vk::Format::eR8G8B8A8Unorm, kW, kH);
                if (i == 2) {
                    std::ofstream{trigger} << "";
                }
                FlipOne(base + (u64(i) << 22), kW, kH, PixelFormat::A8B8G8R8Srgb);
            }
            if (presenter->LastPresented()->generated_count != 1) {
                std::_Exit(4);
            }
            const auto [x, y] = WindowOrigin(window->GetWindowInfo());
            const Screenshot shot = Screenshot::Take(dir);
            // The window shows B: its UI inside the quad, its scene outside.
            const Rgb inside = shot.At(x + 360, y + 190);
            const Rgb outside = shot.At(x + 700, y + 400);
            std::fprintf(stderr, "shown %d %d %d / %d %d %d\n", inside.r, inside.g, inside.b,
                         outside.r, outside.g, outside.b);
            scheduler.Finish();
            inst.GetDevice().destroyImageView(depth_view);
            staging_owner.reset();
            depth_owner.reset();
            hudless_owner.reset();
            presenter.reset();  // the priority operations have written the files
            std::fprintf(stderr, "generated\n");
            std::_Exit(0);
    };
    const auto lines = ::testing::AllOf(HasSubstr("generated"), HasSubstr("Frame generation: FSR 3.1, 2x"),
                         HasSubstr("Frame generation: FSR 3.1 960x540 (depth and motion "
                                   "240x135), "),
                         HasSubstr("Frame generation: the picture before the UI, 480x270 "
                                   "R8G8B8A8Unorm"),
                         HasSubstr("Frame generation: UI kept out of the generated frames"),
                         HasSubstr("shown 255 255 255 / 20 120 220"),
                         // Under the validation layer (QM_VK_VALIDATION in CTest).
                         ::testing::Not(HasSubstr("VUID-")),
                         ::testing::Not(HasSubstr("UNASSIGNED-")));
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), lines);
    ::unsetenv("QM_DUMP_DIR");
    ::unsetenv("QM_FRAME_DUMP_TRIGGER");

    const auto read = [&](const char* name) {
        std::ifstream in{dumps / fmt::format("{}_000_960x540.raw", name), std::ios::binary};
        return std::vector<u8>{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    };
    const std::vector<u8> generated = read("generated0");
    const std::vector<u8> output = read("output");
    ASSERT_EQ(generated.size(), 960u * 540u * 4u);
    ASSERT_EQ(output.size(), generated.size());
    const auto at = [](const std::vector<u8>& bytes, u32 x, u32 y) {
        return bytes.data() + (size_t{y} * 960 + x) * 4;
    };
    // Away from the quad's edges, which the scaling to 960 x 540 blends.
    for (const auto& [px, py, ui] : {std::tuple{360u, 190u, true}, std::tuple{700u, 400u, false},
                                     std::tuple{40u, 40u, false}}) {
        const u8* g = at(generated, px, py);
        const u8* b = at(output, px, py);
        for (int c = 0; c < 3; ++c) {
            const u8 scene_a = c == 0 ? scenes[1].r : c == 1 ? scenes[1].g : scenes[1].b;
            const u8 scene_b = c == 0 ? scenes[2].r : c == 1 ? scenes[2].g : scenes[2].b;
            const int want = ui ? b[c] : (scene_a + scene_b) / 2;
            EXPECT_NEAR(g[c], want, 2) << px << "," << py << " channel " << c;
        }
        EXPECT_EQ(g[3], 255);
    }
}

} // namespace
} // namespace Vulkan
