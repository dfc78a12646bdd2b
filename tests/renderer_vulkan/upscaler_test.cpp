// The temporal upscaler the rasterizer makes, on the installed driver with
// the real texture cache, scene targets, runtime and scheduler: the parsing
// of its configuration, the jitter sequence, the scaled configuration (the
// scene into reduced proxies, the UI composed at its native place in the UI
// target through the pass setup's redirect, the display pass into a host
// buffer that the presenter is handed), with the own TAA refusing a reduced
// size, FSR 3.1 without its effects and FSR 3.1 over a scripted SDK; the own
// TAA and its sharpening at native size, the reactive mask, the HUD-less
// capture and the dump files.

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <chrono>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "../upscaling/fake_dlss_bridge.h"
#include "../upscaling/fake_fsr3_sdk.h"
#include "../upscaling/fsr4_fake_backends.h"
#include "gpu/shim/settings/qm_settings.h"
#include "gpu/upscaling/dlss/dlss_bridge.h"
#include "gpu/upscaling/fsr4/front/fsr4_upscaler.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "gpu/ui/overlay/settings_menu.h"
#include "platform/dynamic_library.h"
#include "renderer_vulkan/rasterizer_fixture.h"
#include "support/own_gui_context.h"
#include "support/process.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/presenter/vk_frame_generator.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/rasterizer/vk_render_targets.h"
#include "video_core/renderer_vulkan/upscaler/vk_camera_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_proxies.h"
#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"
#include "support/test_time.h"

namespace UpscalerCases {
namespace {

using Common::SlotId;
using Vulkan::TemporalUpscaler;

constexpr u32 kCbTargetMask = 0xA08E;
constexpr u64 kLdrOffset = 0x3800000;      // after the five G-buffer targets and the depth
constexpr u64 kDisplayOffset = 0x4000000;
constexpr u64 kHdrOffset = 0x4800000;

TEST(UpscalerConfiguration, SizesArePlainNonZeroAndWithinTheDeviceLimit) {
    struct Case {
        const char* text;
        bool ok;
        u32 w, h;
    };
    const Case cases[] = {{"1280x720", true, 1280, 720},   {"16384x16384", true, 16384, 16384},
                          {"16385x720", false, 0, 0},      {"0x720", false, 0, 0},
                          {"1280x0", false, 0, 0},         {"1280X720", false, 0, 0},
                          {"1280x720x", false, 0, 0},      {" 1280x720", false, 0, 0},
                          {"abc", false, 0, 0},            {"", false, 0, 0},
                          {"99999999999x720", false, 0, 0}};
    for (const Case& c : cases) {
        u32 w = 0;
        u32 h = 0;
        EXPECT_EQ(TemporalUpscaler::ParseSize(c.text, 16384, w, h), c.ok) << c.text;
        EXPECT_EQ(w, c.w) << c.text;
        EXPECT_EQ(h, c.h) << c.text;
    }
}

TEST(UpscalerConfiguration, ThePresetFileHoldsThreeNumbersInRange) {
    struct Case {
        const char* text;
        bool ok;
        std::array<int, 3> values;
        const char* reason;
    };
    const Case cases[] = {{"2 3 1", true, {2, 3, 1}, ""},
                          {" 4\n9\t6\n", true, {4, 9, 6}, ""},
                          {"2 3", false, {}, "fewer than three numbers"},
                          {"", false, {}, "fewer than three numbers"},
                          {"9 0 0", false, {}, "value out of range"},
                          {"0 10 0", false, {}, "value out of range"},
                          {"0 0 7", false, {}, "value out of range"},
                          {"-1 0 0", false, {}, "value out of range"},
                          {"1 2 x", false, {}, "not a number"},
                          {"1 2 3abc", false, {}, "not a number"},
                          {"1 2 3 4", false, {}, "more than three numbers"}};
    for (const Case& c : cases) {
        std::array<int, 3> values{-1, -1, -1};
        std::string reason;
        EXPECT_EQ(TemporalUpscaler::ParsePresetFile(c.text, values, reason), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(values, c.values) << c.text;
        } else {
            EXPECT_EQ(reason, c.reason) << c.text;
            EXPECT_EQ(values, (std::array<int, 3>{-1, -1, -1})) << c.text;
        }
    }
}

class UpscalerTest : public Vulkan::DeviceTest::RasterizerFixture {
protected:
    UpscalerTest() : RasterizerFixture(96ull << 20, false) {}

    void SetUp() override {
        QmSettings::Reset(QmSettings::Get());
        RasterizerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        Regs().SetDefaults();
        Regs()[AmdGpu::Reg::CbColorControl] = 1u << 4;
        Regs()[kCbTargetMask] = 0xFFFFFFFF;
    }

    void TearDown() override {
        RasterizerFixture::TearDown();
        for (const char* name : {"QM_RENDER_RES", "QM_OUTPUT_RES"}) {
            unsetenv(name);
        }
        QmSettings::Reset(QmSettings::Get());
    }

    TemporalUpscaler& Upscaler() { return rasterizer->GetUpscaler(); }
    std::array<float, 216> camera_block{};

    /// Destroys the rasterizer (and so the FSR 3.1 context) while a scripted
    /// SDK is still installed.
    struct EarlyTearDown {
        UpscalerTest* test = nullptr;
        ~EarlyTearDown() {
            if (test != nullptr && test->rasterizer) {
                test->scheduler->Finish();
                test->rasterizer.reset();
            }
        }
    };
    VideoCore::TextureCache& Textures() { return rasterizer->GetTextureCache(); }

    void SetColor(u32 i, u64 offset, u32 width, u32 height, bool hdr = false) {
        const u32 at = AmdGpu::Reg::CbColor0Base + AmdGpu::Reg::CbColorStride * i;
        for (u32 r = 0; r < AmdGpu::Reg::CbColorStride; ++r) {
            Regs()[at + r] = 0;
        }
        Regs()[at + 0] = static_cast<u32>((base + offset) >> 8);
        Regs()[at + 1] = width / 8 - 1;
        Regs()[at + 2] = width * height / 64 - 1;
        // 8_8_8_8 unorm, or 16_16_16_16 float.
        Regs()[at + 4] = hdr ? (12u << 2) | (7u << 8) : 10u << 2;
        Regs()[at + 5] = static_cast<u32>(AmdGpu::TileMode::DisplayLinearAligned);
    }

    void SetDepth(u64 offset, u32 width, u32 height) {
        const u32 at = AmdGpu::Reg::DbDepthInfo;
        const u32 z_base = static_cast<u32>((base + offset) >> 8);
        Regs()[at + 1] = 3;
        Regs()[at + 2] = 0;
        Regs()[at + 3] = z_base;
        Regs()[at + 4] = 0;
        Regs()[at + 5] = z_base;
        Regs()[at + 6] = 0;
        Regs()[at + 7] = (width / 8 - 1) | (height / 8 - 1) << 11;
        Regs()[at + 8] = width * height / 64 - 1;
        Regs()[AmdGpu::Reg::DbDepthView] = 0;
        Regs()[AmdGpu::Reg::DbDepthControl] = 0x6;
    }

    void NoDepth() { Regs()[AmdGpu::Reg::DbDepthInfo + 1] = 0; }

    struct Rect {
        vk::Rect2D rect;
        std::array<float, 4> color;
    };

    /// One draw's target steps with the pass opened; the pass is cleared to
    /// `base` (when given) and the rectangles to their colours, then closed.
    Vulkan::RenderState Draw(u32 mask, const std::array<float, 4>* base,
                             const std::vector<Rect>& rects = {}) {
        Vulkan::PassPipeline pipeline;
        pipeline.mrt_mask = mask;
        pipeline.num_samples = 1;
        for (u32 i = 0; i < 8; ++i) {
            if ((mask >> i) & 1) {
                pipeline.color_samples[i] = 1;
            }
        }
        rasterizer->PrepareRenderState(pipeline);
        Vulkan::RenderState state = rasterizer->BeginRendering(pipeline);
        if (rasterizer->PendingBarriers()) {
            runtime->FlushBarriers();
            rasterizer->ClearPendingBarriers();
        }
        scheduler->BeginRendering(state);
        const u32 count = state.num_color_attachments;
        const vk::Rect2D area{{0, 0}, {state.width, state.height}};
        const std::array<float, 4> fill = base != nullptr ? *base : std::array<float, 4>{};
        const bool clear = base != nullptr;
        const Vulkan::UiComposition::Transform ui = rasterizer->GetUiTransform();
        scheduler->Record([count, fill, clear, area, rects, ui](vk::CommandBuffer cmdbuf) {
            for (u32 i = 0; i < count && clear; ++i) {
                const vk::ClearAttachment attachment{vk::ImageAspectFlagBits::eColor, i,
                                                     vk::ClearValue{vk::ClearColorValue{fill}}};
                cmdbuf.clearAttachments(attachment, vk::ClearRect{area, 0, 1});
            }
            for (const Rect& r : rects) {
                // Authored for the game's image: the UI transform maps it.
                const vk::Rect2D mapped{
                    {static_cast<s32>(std::lround(r.rect.offset.x * ui.x)),
                     static_cast<s32>(std::lround(r.rect.offset.y * ui.y))},
                    {static_cast<u32>(std::lround(r.rect.extent.width * ui.x)),
                     static_cast<u32>(std::lround(r.rect.extent.height * ui.y))}};
                const vk::ClearAttachment attachment{vk::ImageAspectFlagBits::eColor, 0,
                                                     vk::ClearValue{vk::ClearColorValue{r.color}}};
                cmdbuf.clearAttachments(attachment, vk::ClearRect{mapped, 0, 1});
            }
        });
        scheduler->EndRendering();
        rasterizer->ReleaseBoundImages();
        return state;
    }

    SlotId ColorId(u32 i) const { return rasterizer->GetRenderTarget(i).image_id; }
    SlotId DepthId() const { return rasterizer->GetRenderTarget(Vulkan::kDepthTarget).image_id; }

    /// Level 0 of a Vulkan image in GENERAL layout.
    std::vector<u8> ReadGeneral(vk::Image image, u32 width, u32 height, u32 texel) {
        const u32 bytes = width * height * texel;
        VideoCore::Buffer out{*instance, 0, bytes, VideoCore::MemoryType::HostCached, "read"};
        runtime->FlushBarriers();
        scheduler->EndRendering();
        const vk::BufferImageCopy copy{0, width, height, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                       {}, {width, height, 1}};
        scheduler->Record([handle = out.Handle(), image, copy](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands,
                                            vk::AccessFlagBits2::eMemoryWrite,
                                            vk::PipelineStageFlagBits2::eCopy,
                                            vk::AccessFlagBits2::eTransferRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
            cmdbuf.copyImageToBuffer(image, vk::ImageLayout::eGeneral, handle, copy);
            const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eCopy,
                                             vk::AccessFlagBits2::eTransferWrite,
                                             vk::PipelineStageFlagBits2::eHost,
                                             vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
        });
        Complete();
        out.Invalidate(0, bytes);
        const u8* data = out.MappedData().data();
        return {data, data + bytes};
    }

    static u32 Pixel(const std::vector<u8>& pixels, u32 width, u32 x, u32 y) {
        u32 value;
        std::memcpy(&value, &pixels[(size_t{y} * width + x) * 4], 4);
        return value;
    }

    /// Gives the camera motion this frame's camera block (and, the first
    /// time, a previous frame's), as the G-buffer pass binds it.
    void FeedCamera() {
        std::array<float, 216>& c = camera_block;
        c = {};
        c[0] = 3000.0f;
        c[1] = 1.0f / 3000.0f;
        c[4] = 1920.0f;
        c[5] = 1080.0f;
        for (u32 i = 0; i < 3; ++i) {
            c[8 + i * 5] = 1.0f;    // view: identity
            c[180 + i * 5] = 1.0f;  // camera to world: identity
        }
        c[52] = 1.5f;
        c[57] = 2.0f;
        c[62] = 1.0f / 0.99f;
        c[63] = -1.0f / 0.99f;
        c[66] = 1.0f;
        Vulkan::CameraMotion& camera = rasterizer->GetCameraMotion();
        if (!camera.Previous().valid) {
            camera.OnConstants(c.data());
            camera.OnDisplayPass({});
        }
        camera.OnConstants(c.data());
    }

    /// The scene of one frame: a G-buffer pass (reduced while the upscaler
    /// scales) and the tonemapped frame drawn into the LDR target.
    void DrawScene(std::array<float, 4> ldr) {
        for (u32 i = 0; i < 5; ++i) {
            SetColor(i, u64{i} * 0x800000, 1920, 1080);
        }
        SetDepth(5 * 0x800000ull, 1920, 1080);
        const std::array<float, 4> black{0.0f, 0.0f, 0.0f, 1.0f};
        Draw(0x1F, &black);
        FeedCamera();
        rasterizer->GetCameraMotion().OnGBufferPass(DepthId());
        SetColor(0, kLdrOffset, 1920, 1080);
        Draw(0x1, &ldr);
        Upscaler().OnColorTarget(ColorId(0));
    }
};

// The Halton (2, 3) sequence from index 1 after a reset, eight phases at native size.
TEST_F(UpscalerTest, JitterFollowsTheHaltonSequence) {
    QmSettings::Get().upscaler.store(4);
    QmSettings::Get().jitter.store(true);
    const std::array<std::array<float, 2>, 9> expected = {{{0.0f, -1.0f / 6.0f},
                                                           {-0.25f, 1.0f / 6.0f},
                                                           {0.25f, -7.0f / 18.0f},
                                                           {-0.375f, -1.0f / 18.0f},
                                                           {0.125f, 5.0f / 18.0f},
                                                           {-0.125f, -5.0f / 18.0f},
                                                           {0.375f, 1.0f / 18.0f},
                                                           {-0.4375f, 7.0f / 18.0f},
                                                           {0.0f, -1.0f / 6.0f}}};
    OnCommandProcessor([&] {
        EXPECT_TRUE(Upscaler().OnFrameStart()) << "the first frame start is a change";
        for (size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) {
                EXPECT_FALSE(Upscaler().OnFrameStart());
            }
            const std::array<float, 2> jitter = Upscaler().CurrentJitter();
            EXPECT_NEAR(jitter[0], expected[i][0], 1e-6) << i;
            EXPECT_NEAR(jitter[1], expected[i][1], 1e-6) << i;
        }
        Upscaler().scene_consumed = true;
        EXPECT_EQ(Upscaler().CurrentJitter(), (std::array<float, 2>{}));
        EXPECT_EQ(Upscaler().SceneMipBias(), 0.0f) << "no bias for the own TAA";
        QmSettings::Get().jitter.store(false);
        EXPECT_TRUE(Upscaler().OnFrameStart());
        EXPECT_EQ(Upscaler().CurrentJitter(), (std::array<float, 2>{}));
    });
}

// In place, the draw after the UI trigger hash takes the HUD-less frame
// from its colour target before the draw renders; the scene is consumed.
TEST_F(UpscalerTest, InPlaceTheTriggerTakesTheHudlessFrame) {
    QmSettings::Get().upscaler.store(4);
    Upscaler().RequestHudless(true);
    OnCommandProcessor([&] {
        Upscaler().OnFrameStart();
        ASSERT_FALSE(Upscaler().Scaled());
        DrawScene({0.0f, 0.0f, 1.0f, 1.0f});
        NoDepth();
        Upscaler().OnDraw(0x34E8A281, ColorId(0), {}, true);
        EXPECT_TRUE(Upscaler().scene_consumed);
        EXPECT_FALSE(Upscaler().ui_active) << "in place the UI is not redirected";
        const Rect hud{{{0, 0}, {64, 64}}, {1.0f, 1.0f, 1.0f, 1.0f}};
        Draw(0x1, nullptr, {hud});
    });
    const TemporalUpscaler::HudlessFrame hudless = Upscaler().Hudless();
    ASSERT_TRUE(hudless.image);
    EXPECT_EQ(hudless.format, vk::Format::eR8G8B8A8Unorm);
    const std::vector<u8> clean = ReadGeneral(hudless.image, 1920, 1080, 4);
    EXPECT_EQ(Pixel(clean, 1920, 10, 10), 0xFFFF0000u);
    EXPECT_EQ(Pixel(clean, 1920, 960, 540), 0xFFFF0000u);
}

// No FSR 4 method can run on this device (the INT8 model lacks compute
// derivatives, the provider VK_EXT_descriptor_buffer): the fallback to
// FSR 3.1 is said and written to the settings; DLSS is unavailable and
// selecting it runs FSR 3.1.
TEST_F(UpscalerTest, Fsr4FallsBackAndDlssIsUnavailable) {
    OnCommandProcessor([&] {
        EXPECT_FALSE(QmSettings::Get().dlss_available.load());
        QmSettings::Get().upscaler.store(3);
        testing::internal::CaptureStdout();
        Upscaler().OnFrameStart();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Upscaler: falling back to FSR 3.1\n"), std::string::npos) << out;
        EXPECT_EQ(QmSettings::Get().upscaler.load(), 1);
        QmSettings::Get().upscaler.store(5);
        EXPECT_FALSE(Upscaler().UseDlss());
        EXPECT_FALSE(Upscaler().UseFsr4());
        EXPECT_TRUE(Upscaler().Active());
    });
}

/// The settings menu drawn in a GUI context of its own, over the settings
/// record as the start-up left it; the mouse clicks the items it drew.
class MenuFrames : public QmTest::SettingsMenuFrames {
public:
    MenuFrames() {
        QmOverlay::Detail::State& s = QmOverlay::Detail::St();
        std::scoped_lock lock{s.imgui_mutex};
        s.base_scale = 1.0f;
        s.menu_open.store(true);
    }
    ~MenuFrames() {
        QmOverlay::Detail::State& s = QmOverlay::Detail::St();
        s.menu_open.store(false);
        s.dirty = false;  // nothing is saved
    }
};

// What the start found reaches the settings menu: FSR 3.1, whose SDK is not
// part of the build, is listed as FSR 4.1 is when no route can run
// (disabled, "- unavailable", the reason as its hint), with a line under the
// combo that says what runs for it; FSR 3.1 frame generation, which the
// generator switched off at its start, likewise; choosing either changes
// nothing.
TEST_F(UpscalerTest, TheStartsAnswersReachTheMenu) {
    QmSettings::SelectFrameGen(1);
    testing::internal::CaptureStdout();
    Vulkan::FrameGenerator generator{*instance, *scheduler};
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string said = "Frame generation: FSR 3.1 frame generation unavailable: the AMD "
                             "FidelityFX SDK is not part of this build; active=off, selected=fsr3\n";
    ASSERT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(out.find(said), out.rfind(said)) << out;
    const std::string reason = "the AMD FidelityFX SDK is not part of this build";
    EXPECT_EQ(Upscaler().Fsr3Problem(), reason);
    QmSettings::Values& v = QmSettings::Get();
    MenuFrames menu;
    menu.Frame();
    menu.Frame();
    const QmOverlay::Detail::MenuItem* line =
        menu.FindPrefix("FSR 3.1 unavailable: " + reason + ". The own TAA takes its frames");
    EXPECT_NE(line, nullptr) << "the line under the upscaler combo";
    ASSERT_TRUE(menu.Click("preview:Upscaler=FSR 3.1"));
    const QmOverlay::Detail::MenuItem* fsr3 = menu.Find("FSR 3.1");
    ASSERT_NE(fsr3, nullptr);
    EXPECT_TRUE(fsr3->disabled);
    EXPECT_NE(menu.Find("- unavailable"), nullptr);
    EXPECT_NE(menu.Find("(?) " + reason), nullptr);
    const QmOverlay::Detail::MenuItem* taa = menu.Find("TAA (native anti-aliasing)");
    ASSERT_NE(taa, nullptr);
    EXPECT_FALSE(taa->disabled);
    v.upscaler.store(4);
    menu.Frame();
    ASSERT_TRUE(menu.Click("preview:Upscaler=TAA (native anti-aliasing)"));
    menu.Click("FSR 3.1");
    EXPECT_EQ(v.upscaler.load(), 4) << "a disabled entry is not taken";
    // A click beside the menu closes the combo the disabled entry left open.
    menu.Frame({1900.0f, 2900.0f}, true);
    menu.Frame({1900.0f, 2900.0f}, false);
    menu.Frame();

    EXPECT_NE(menu.Find("FSR 3.1 frame generation unavailable: " + reason), nullptr)
        << "the generator's note";
    ASSERT_TRUE(menu.Click("preview:Frame generation=Off"));
    const QmOverlay::Detail::MenuItem* fg = menu.Find("FSR 3.1 (any GPU)");
    ASSERT_NE(fg, nullptr);
    EXPECT_TRUE(fg->disabled);
    menu.Click("FSR 3.1 (any GPU)");
    EXPECT_EQ(v.frame_gen.load(), 0);
}

struct ScaledCase {
    const char* name;
    int upscaler;
    bool fake_sdk;
    const char* line;  ///< printed by the scaled run
    bool scaled_run;   ///< the scaled run composes (else the UI-only run)
};

class UpscalerScaledTest : public UpscalerTest,
                           public testing::WithParamInterface<ScaledCase> {
protected:
    UpscalerScaledTest() { setenv("QM_RENDER_RES", "1280x720", 1); }
};

class UpscalerScaledFrameGen : public UpscalerTest {
protected:
    UpscalerScaledFrameGen() { setenv("QM_RENDER_RES", "1280x720", 1); }
};

// QM_RENDER_RES=1280x720 with the 1920 x 1080 output: the scene renders into
// 1280 x 720 proxies; at the UI trigger the frame is composed into the UI
// target (by the scaled run, or by the UI-only run when no upscale can be
// made); the HUD drawn for the game's image lands at its native place there;
// the HUD-less capture holds the frame without it; the next display pass
// renders into a host buffer that the presenter is handed.
TEST_P(UpscalerScaledTest, TheUiIsComposedAtNativeSize) {
    const ScaledCase& c = GetParam();
    std::optional<FakeFsr3::Installed> fake;
    if (c.fake_sdk) {
        fake.emplace(FakeFsr3::DefaultScript());
    }
    const EarlyTearDown early{c.fake_sdk ? this : nullptr};
    QmSettings::Get().upscaler.store(c.upscaler);
    Upscaler().assume_camera_ready = true;
    const VAddr display = base + kDisplayOffset;
    Vulkan::FrameCapture::AddDisplayBuffer(display);
    OnCommandProcessor([&] {
        ASSERT_TRUE(Upscaler().enabled);
        ASSERT_TRUE(Upscaler().Scaled());
        Upscaler().OnFrameStart();
        EXPECT_EQ(Upscaler().RenderWidth(), 1280u);
        EXPECT_TRUE(Upscaler().RasterScaling());
        const std::array<float, 4> blue{0.0f, 0.0f, 1.0f, 1.0f};
        DrawScene(blue);
        const SlotId ldr = ColorId(0);
        VideoCore::Image& ldr_image = Textures().GetImage(ldr);
        ASSERT_NE(static_cast<Vulkan::SceneProxies&>(rasterizer->GetSceneTargets())
                      .Find(ldr_image, 0),
                  nullptr)
            << "the tonemapped frame is rendered into its proxy";

        Upscaler().RequestHudless(true);
        testing::internal::CaptureStdout();
        NoDepth();
        Upscaler().OnDraw(0x1234, ldr, {}, true);  // a native viewport with the fixed size
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_TRUE(Upscaler().ui_active);
        EXPECT_EQ(Upscaler().ui_color, ldr);
        EXPECT_EQ(Upscaler().RanLastFrame(), c.scaled_run);
        EXPECT_EQ(Upscaler().Failed(), !c.scaled_run);

        // The HUD quad, authored for the 1920 x 1080 image.
        const Rect hud{{{200, 900}, {400, 120}}, {1.0f, 1.0f, 1.0f, 1.0f}};
        const Vulkan::RenderState state = Draw(0x1, nullptr, {hud});
        EXPECT_EQ(state.width, 1920);
        EXPECT_EQ(state.height, 1080);
        EXPECT_EQ(rasterizer->GetUiTransform(), (Vulkan::UiComposition::Transform{1.0f, 1.0f}));
    });
    const std::vector<u8> ui = ReadGeneral(Upscaler().UiColorImage(), 1920, 1080, 4);
    // The HUD's edges are exact; the scene is the resampled 1280 x 720 frame.
    for (const auto& [x, y, inside] : std::vector<std::tuple<u32, u32, bool>>{
             {200, 900, true}, {599, 1019, true}, {199, 900, false}, {600, 950, false},
             {300, 899, false}, {300, 1020, false}, {10, 10, false}, {1900, 1070, false}}) {
        const u32 value = Pixel(ui, 1920, x, y);
        if (inside) {
            EXPECT_EQ(value, 0xFFFFFFFFu) << x << "," << y;
        } else if (!c.scaled_run) {
            EXPECT_EQ(value, 0xFFFF0000u) << x << "," << y;
        } else if (!c.fake_sdk) {
            // FSR 3.1's stand-in: the blue scene through the TAA and FSR 1.
            EXPECT_LE(value & 0xFFFFu, 0x0202u) << x << "," << y;
            EXPECT_GE((value >> 16) & 0xFFu, 0xFDu) << x << "," << y;
        }
    }
    EXPECT_EQ(Upscaler().Fsr3StandsIn(), c.upscaler == 1 && !c.fake_sdk);
    if (Upscaler().Fsr3StandsIn()) {
        EXPECT_TRUE(Upscaler().TaaImage()) << "the TAA ran at the render size";
        EXPECT_FALSE(Upscaler().HasFsr3Context());
    }
    const TemporalUpscaler::HudlessFrame hudless = Upscaler().Hudless();
    ASSERT_TRUE(hudless.image);
    EXPECT_EQ(hudless.width, 1920u);
    if (!c.scaled_run) {
        const std::vector<u8> clean = ReadGeneral(hudless.image, 1920, 1080, 4);
        EXPECT_EQ(Pixel(clean, 1920, 300, 950), 0xFFFF0000u) << "no HUD in the HUD-less frame";
    }

    if (c.fake_sdk) {
        const FakeFsr3::Record& record = fake->record();
        ASSERT_TRUE(record.upscaler_dispatch.has_value());
        const Fsr3Sdk::UpscalerDispatch& d = *record.upscaler_dispatch;
        EXPECT_EQ(d.render_width, 1280u);
        EXPECT_EQ(d.render_height, 720u);
        EXPECT_EQ(d.upscale_width, 1920u);
        EXPECT_EQ(d.upscale_height, 1080u);
        EXPECT_NE(d.motion_vectors.image, VK_NULL_HANDLE);
        EXPECT_EQ(d.motion_vectors.description.width, 1280u);
        EXPECT_NE(d.depth.image, VK_NULL_HANDLE);
        EXPECT_EQ(d.output.image, static_cast<VkImage>(Upscaler().UiColorImage()));
    }

    // The display pass of the next frame start renders into the host buffer.
    OnCommandProcessor([&] {
        Upscaler().OnFrameStart();
        EXPECT_TRUE(Upscaler().display_redirect);
        rasterizer->ClearScenePass();
        SetColor(0, kDisplayOffset, 1920, 1080);
        const std::array<float, 4> green{0.0f, 1.0f, 0.0f, 1.0f};
        Draw(0x1, &green);
    });
    TemporalUpscaler::Display shown{};
    ASSERT_TRUE(Upscaler().DisplayOverride(display, shown));
    EXPECT_EQ(shown.width, 1920u);
    EXPECT_EQ(shown.height, 1080u);
    EXPECT_FALSE(Upscaler().DisplayOverride(display + 0x100000, shown));
    const std::vector<u8> host = ReadGeneral(shown.image, 1920, 1080, 4);
    EXPECT_EQ(Pixel(host, 1920, 960, 540), 0xFF00FF00u);
    EXPECT_EQ(Pixel(host, 1920, 0, 0), 0xFF00FF00u);
}

// With frame generation on, the scaled run hands the frame generator the
// frame's depth, motion and camera, and the HUD-less capture its picture
// before the UI: the generator then has this frame's picture for the
// presenter, at the output size.
TEST_F(UpscalerScaledFrameGen, TheScaledRunFeedsTheFrameGenerator) {
    std::optional<FakeFsr3::Installed> fake;
    fake.emplace(FakeFsr3::DefaultScript());
    const EarlyTearDown early{this};
    QmSettings::SelectFrameGen(1);
    Vulkan::FrameGenerator generator{*instance, *scheduler};
    Upscaler().SetFrameGenerator(&generator);
    QmSettings::Get().upscaler.store(1);
    Upscaler().assume_camera_ready = true;
    Vulkan::FrameCapture::AddDisplayBuffer(base + kDisplayOffset);
    OnCommandProcessor([&] {
        Upscaler().OnFrameStart();
        DrawScene({0.0f, 0.0f, 1.0f, 1.0f});
        Upscaler().RequestHudless(true);
        testing::internal::CaptureStdout();
        NoDepth();
        Upscaler().OnDraw(0x1234, ColorId(0), {}, true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(Upscaler().RanLastFrame()) << out;
        EXPECT_NE(out.find("Frame generation: the picture before the UI, 1920x1080 "),
                  std::string::npos)
            << out;
    });
    scheduler->Finish();
    vk::Extent2D size{};
    EXPECT_TRUE(generator.Hudless(vk::Format::eR8G8B8A8Unorm, size));
    EXPECT_EQ(size, (vk::Extent2D{1920, 1080}));
    generator.Skip();
    Upscaler().SetFrameGenerator(nullptr);
    QmSettings::SelectFrameGen(0);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, UpscalerScaledTest,
    testing::Values(
        ScaledCase{"Taa", 4, false, "TAA: remove QM_RENDER_RES to use native-resolution TAA\n",
                   false},
        ScaledCase{"Fsr3StandsInWithoutItsSdk", 1, false,
                   "TAA: context 1280x720 -> 1280x720 (tonemapped frame), no FSR model, for FSR "
                   "3.1; FSR 1 pass to 1920x1080\n",
                   true},
        ScaledCase{"Fsr3OverTheScriptedSdk", 1, true,
                   "Upscaler: FSR 3 context 1280x720 -> 1920x1080 (tonemapped frame)", true}),
    [](const testing::TestParamInfo<ScaledCase>& info) { return info.param.name; });

} // namespace
} // namespace UpscalerCases

namespace UpscalerCases {
namespace {

float Half(const std::vector<u8>& pixels, size_t index) {
    u16 h;
    std::memcpy(&h, &pixels[index * 2], 2);
    const u32 sign = (h >> 15) & 1;
    const u32 exponent = (h >> 10) & 0x1F;
    const u32 mantissa = h & 0x3FF;
    float value = exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                                : std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    return sign ? -value : value;
}

class UpscalerNativeTest : public UpscalerTest {
protected:
    static constexpr u64 kDepthOffset = 5 * 0x800000ull;

    /// A frame of a static scene at native size: white left of column 960,
    /// black right of it, and column 960 covered as the jittered pixel sees
    /// the edge at x = 960.5; then the upscale dispatch.
    void Frame() {
        Upscaler().OnFrameStart();
        const float j = Upscaler().CurrentJitter()[0];
        SetColor(0, kHdrOffset, 1920, 1080, true);
        SetDepth(kDepthOffset, 1920, 1080);
        const std::array<float, 4> light{0.75f, 0.75f, 0.75f, 1.0f};
        const float g = 0.25f + 0.5f * std::clamp(0.5f - j, 0.0f, 1.0f);
        inputs.push_back(g);
        Draw(0x1, &light,
             {{{{961, 0}, {959, 1080}}, {0.25f, 0.25f, 0.25f, 1.0f}},
              {{{960, 0}, {1, 1080}}, {g, g, g, 1.0f}}});
        rasterizer->GetCameraMotion().OnGBufferPass(DepthId());
        Upscaler().OnSceneColor(ColorId(0));
        Upscaler().OnDispatch(0x9A9CF8A9);
    }

    void SetUp() override {
        UpscalerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The far plane everywhere: every history tap is the same surface.
        float* depth = reinterpret_cast<float*>(base + kDepthOffset);
        std::fill(depth, depth + 1920 * 1080, 1.0f);
        QmSettings::Get().upscaler.store(4);
        QmSettings::Get().jitter.store(true);
        QmSettings::Get().sharpen.store(true);
        Upscaler().assume_camera_ready = true;
    }

    std::vector<float> inputs;
};

// The own TAA at native size over a static scene: the first frame after the
// reset is the current frame alone; flat regions stay exact; the edge pixel
// stays within its inputs; RCAS at sharpness 2 sharpens the edge of the
// unsharpened history, at sharpness 0 the output is the history.
TEST_F(UpscalerNativeTest, OwnTaaOfAStaticScene) {
    for (const float sharpness : {0.0f, 2.0f}) {
        QmSettings::Get().sharpness.store(sharpness);
        inputs.clear();
        const u32 frames = sharpness == 0.0f ? 2 : 16;
        testing::internal::CaptureStdout();
        OnCommandProcessor([&] {
            for (u32 i = 0; i < frames; ++i) {
                Frame();
            }
        });
        const std::string out = testing::internal::GetCapturedStdout();
        if (sharpness == 0.0f) {
            EXPECT_NE(
                out.find("TAA: context 1920x1080 -> 1920x1080 (HDR scene color), no FSR model\n"),
                std::string::npos)
                << out;
        }
        ASSERT_TRUE(Upscaler().RanLastFrame());
        const std::vector<u8> output = ReadGeneral(Upscaler().OutputImage(), 1920, 1080, 8);
        const std::vector<u8> history = ReadGeneral(Upscaler().LastHistory(), 1920, 1080, 16);
        const auto at = [&](u32 x, u32 y) { return Half(output, (size_t{y} * 1920 + x) * 4); };
        const auto hist = [&](u32 x, u32 y) {
            float v;
            std::memcpy(&v, &history[(size_t{y} * 1920 + x) * 16], 4);
            return v;
        };
        for (const u32 x : {10u, 500u, 950u}) {
            EXPECT_NEAR(at(x, 540), 0.75f, 1e-3f) << x;
        }
        for (const u32 x : {970u, 1500u, 1910u}) {
            EXPECT_NEAR(at(x, 540), 0.25f, 1e-3f) << x;
        }
        const float lo = *std::min_element(inputs.begin(), inputs.end());
        const float hi = *std::max_element(inputs.begin(), inputs.end());
        EXPECT_GE(hist(960, 540), std::min(lo, 0.25f) - 1e-3f);
        EXPECT_LE(hist(960, 540), std::max(hi, 0.75f) + 1e-3f);
        float difference = 0.0f;
        for (u32 x = 956; x <= 964; ++x) {
            difference = std::max(difference, std::abs(at(x, 540) - hist(x, 540)));
        }
        if (sharpness == 0.0f) {
            EXPECT_LT(difference, 1e-3f) << "no sharpening at sharpness 0";
        } else {
            EXPECT_GT(difference, 0.01f) << "RCAS sharpens the edge at sharpness 2";
        }
        EXPECT_NEAR(at(500, 540), hist(500, 540), 1e-3f);
    }
}

// FSR 3.1 chosen (the default) without its SDK, with the preset that
// renders at half the output size: the own TAA takes the reduced scene at
// 960 x 540 and the FSR 1 pass brings it to the 1920 x 1080 output, which
// the merge writes back into the game's scene colour, the edge between the
// light and the dark half where the scene has it.
TEST_F(UpscalerNativeTest, Fsr3StandInUpscalesAReducedSceneWithFsr1) {
    QmSettings::Get().upscaler.store(1);
    QmSettings::Get().preset.store(3);
    QmSettings::Get().jitter.store(false);
    testing::internal::CaptureStdout();
    OnCommandProcessor([&] {
        for (u32 i = 0; i < 2; ++i) {
            Upscaler().OnFrameStart();
            ASSERT_TRUE(Upscaler().RasterScaling());
            // The G-buffer pass, then the lighting into the HDR scene colour.
            for (u32 t = 0; t < 5; ++t) {
                SetColor(t, u64{t} * 0x800000, 1920, 1080);
            }
            SetDepth(kDepthOffset, 1920, 1080);
            const std::array<float, 4> black{0.0f, 0.0f, 0.0f, 1.0f};
            Draw(0x1F, &black);
            SetColor(0, kHdrOffset, 1920, 1080, true);
            const std::array<float, 4> light{0.75f, 0.75f, 0.75f, 1.0f};
            const Vulkan::RenderState state = Draw(0x1, &light);
            ASSERT_EQ(state.width, 960u);
            // The right half of the pass, in the game's coordinates.
            const Vulkan::UiComposition::Transform ui = rasterizer->GetUiTransform();
            const s32 x = static_cast<s32>(std::lround(480.0f / ui.x));
            const u32 w = static_cast<u32>(std::lround(480.0f / ui.x));
            const u32 h = static_cast<u32>(std::lround(state.height / ui.y));
            Draw(0x1, nullptr, {{{{x, 0}, {w, h}}, {0.25f, 0.25f, 0.25f, 1.0f}}});
            rasterizer->GetCameraMotion().OnGBufferPass(DepthId());
            Upscaler().OnSceneColor(ColorId(0));
            Upscaler().OnDispatch(0x9A9CF8A9);
        }
    });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(Upscaler().RanLastFrame()) << out;
    EXPECT_TRUE(Upscaler().Fsr3StandsIn());
    EXPECT_FALSE(Upscaler().HasFsr3Context());
    EXPECT_NE(out.find("TAA: context 960x540 -> 960x540 (HDR scene color), no FSR model, for FSR "
                       "3.1; FSR 1 pass to 1920x1080\n"),
              std::string::npos)
        << out;
    const std::vector<u8> taa = ReadGeneral(Upscaler().TaaImage(), 960, 540, 8);
    EXPECT_NEAR(Half(taa, (size_t{270} * 960 + 100) * 4), 0.75f, 1e-2f);
    EXPECT_NEAR(Half(taa, (size_t{270} * 960 + 860) * 4), 0.25f, 1e-2f);
    const std::vector<u8> output = ReadGeneral(Upscaler().OutputImage(), 1920, 1080, 8);
    const SlotId scene = ColorId(0);
    OnCommandProcessor([&] {
        runtime->Transit(Textures().GetImage(scene), vk::ImageLayout::eGeneral,
                         vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
        runtime->FlushBarriers();
    });
    const std::vector<u8> merged =
        ReadGeneral(Textures().GetImage(scene).GetImage(), 1920, 1080, 8);
    for (const auto& [x, want] : std::vector<std::pair<u32, float>>{
             {10, 0.75f}, {500, 0.75f}, {940, 0.75f}, {980, 0.25f}, {1500, 0.25f}, {1910, 0.25f}}) {
        for (const u32 y : {5u, 540u, 1075u}) {
            const size_t at = (size_t{y} * 1920 + x) * 4;
            EXPECT_NEAR(Half(output, at), want, 1e-2f) << x << "," << y;
            EXPECT_NEAR(Half(merged, at), want, 1e-2f) << x << "," << y;
        }
    }
}

// A blended quad over the opaque scene marks exactly its pixels in the
// reactive mask (FSR 3.1 over the scripted SDK, in place).
TEST_F(UpscalerTest, TheReactiveMaskMarksTheBlendedQuad) {
    const FakeFsr3::Installed fake{FakeFsr3::DefaultScript()};
    const EarlyTearDown early{this};
    QmSettings::Get().upscaler.store(1);
    QmSettings::Get().reactive.store(true);
    QmSettings::Get().reactive_scale.store(1.0f);
    QmSettings::Get().reactive_threshold.store(0.2f);
    QmSettings::Get().reactive_max.store(0.9f);
    SlotId hdr_id{};
    OnCommandProcessor([&] {
        Upscaler().OnFrameStart();
        SetColor(0, kHdrOffset, 1920, 1080, true);
        SetDepth(5 * 0x800000ull, 1920, 1080);
        const std::array<float, 4> grey{0.2f, 0.2f, 0.2f, 1.0f};
        Regs()[AmdGpu::Reg::VgtNumIndices] = 3000;
        Draw(0x1, &grey);  // the opaque scene
        rasterizer->GetCameraMotion().OnGBufferPass(DepthId());
        hdr_id = ColorId(0);
        // A blended draw of many indices without depth writes: the opaque
        // scene is copied before it.
        Regs()[AmdGpu::Reg::CbBlend0Control] = 1u << 30;
        Regs()[AmdGpu::Reg::DbDepthControl] = 0x2;
        Draw(0x1, nullptr, {{{{100, 100}, {50, 40}}, {0.4f, 0.4f, 0.4f, 1.0f}}});
        EXPECT_FALSE(Upscaler().ReactiveRecorded());
        // The composite (a few indices): the mask is made before it.
        Regs()[AmdGpu::Reg::CbBlend0Control] = 0;
        Regs()[AmdGpu::Reg::VgtNumIndices] = 3;
        Draw(0x1, nullptr);
        EXPECT_EQ(ColorId(0), hdr_id) << "one scene colour image";
        EXPECT_TRUE(Upscaler().ReactiveRecorded());
    });
    OnCommandProcessor([&] {
        runtime->Transit(Textures().GetImage(hdr_id), vk::ImageLayout::eGeneral,
                         vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
        runtime->FlushBarriers();
    });
    const std::vector<u8> scene =
        ReadGeneral(Textures().GetImage(hdr_id).GetImage(), 1920, 1080, 8);
    EXPECT_NEAR(Half(scene, (120 * 1920 + 120) * 4), 0.4f, 1e-3f) << "the blended quad";
    const std::vector<u8> opaque = ReadGeneral(Upscaler().OpaqueImage(), 1920, 1080, 8);
    EXPECT_NEAR(Half(opaque, (120 * 1920 + 120) * 4), 0.2f, 1e-3f) << "the opaque scene";
    const std::vector<u8> mask = ReadGeneral(Upscaler().ReactiveImage(), 1920, 1080, 1);
    u32 marked = 0;
    u32 wrong = 0;
    for (u32 y = 0; y < 1080; ++y) {
        for (u32 x = 0; x < 1920; ++x) {
            const u8 v = mask[size_t{y} * 1920 + x];
            const bool inside = x >= 100 && x < 150 && y >= 100 && y < 140;
            if (inside) {
                marked += v >= 126 && v <= 129 ? 1 : 0;  // 0.5
            } else {
                wrong += v != 0 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(marked, 50u * 40u) << int(mask[120 * 1920 + 120]) << " " << int(mask[0]);
    EXPECT_EQ(wrong, 0u);
}

} // namespace
} // namespace UpscalerCases

namespace UpscalerCases {
namespace {

class UpscalerInputTest : public UpscalerTest {
protected:
    UpscalerInputTest() {
        setenv("QM_RENDER_RES", "0x720", 1);
        setenv("QM_OUTPUT_RES", "1280x720junk", 1);
        path = testing::TempDir() + "qm_upscaler_preset.txt";
        setenv("QM_PRESET_FILE", path.c_str(), 1);
    }
    ~UpscalerInputTest() override { unsetenv("QM_PRESET_FILE"); }

    void Write(const std::string& text) {
        std::ofstream{path, std::ios::binary | std::ios::trunc} << text;
    }

    /// 64 frame starts: one poll of the preset file.
    std::string Poll() {
        testing::internal::CaptureStdout();
        OnCommandProcessor([&] {
            for (u32 i = 0; i < 64; ++i) {
                Upscaler().OnFrameStart();
            }
        });
        return testing::internal::GetCapturedStdout();
    }

    std::string path;
};

// Malformed sizes keep the defaults; the preset file applies three numbers
// in range and otherwise keeps the configuration with one warning.
TEST_F(UpscalerInputTest, BadInputKeepsTheConfiguration) {
    EXPECT_FALSE(Upscaler().FixedRender());
    EXPECT_EQ(Upscaler().OutputWidth(), 1920u);
    EXPECT_EQ(Upscaler().OutputHeight(), 1080u);
    QmSettings::Values& settings = QmSettings::Get();
    const std::string warning = "Upscaler: preset file " + path + " ignored (";

    Write("2 0 4\n");
    EXPECT_EQ(Poll().find(warning), std::string::npos);
    EXPECT_EQ(settings.preset.load(), 2);
    EXPECT_EQ(settings.output_res.load(), 0);
    EXPECT_EQ(settings.upscaler.load(), 4);

    for (const char* bad : {"3 1", "9 1 1", "1 1 seven"}) {
        Write(bad);
        const std::string out = Poll();
        if (std::string{bad} == "3 1") {
            EXPECT_NE(out.find(warning + "fewer than three numbers)"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find(warning), std::string::npos) << "one warning: " << out;
        }
        EXPECT_EQ(settings.preset.load(), 2) << bad;
        EXPECT_EQ(settings.output_res.load(), 0) << bad;
        EXPECT_EQ(settings.upscaler.load(), 4) << bad;
    }
    Write("1 1 1");
    Poll();
    EXPECT_EQ(settings.preset.load(), 1);
    EXPECT_EQ(settings.upscaler.load(), 1);
    Write(std::string(5000, ' ') + "0 1 1");
    const std::string big = Poll();
    EXPECT_NE(big.find(warning + "larger than 4 KiB)"), std::string::npos) << big;
    EXPECT_EQ(settings.preset.load(), 1);
    std::filesystem::remove(path);
    EXPECT_EQ(Poll().find(warning), std::string::npos) << "a missing file is no change";
    EXPECT_EQ(settings.preset.load(), 1);
}

class UpscalerDumpTest : public UpscalerTest {
protected:
    UpscalerDumpTest() {
        dir = testing::TempDir() + "qm_upscaler_dump";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        trigger = dir + "/trigger";
        setenv("QM_RENDER_RES", "1920x1080", 1);
        setenv("QM_DUMP_TRIGGER", trigger.c_str(), 1);
        setenv("QM_DUMP_DIR", dir.c_str(), 1);
        setenv("QM_DUMP_FRAMES", "2", 1);
    }
    std::string dir;
    std::string trigger;
};

// The scaled TAA run at 1920 x 1080 with the trigger file: the dump of two
// frames writes the input, motion, output and depth files of each.
TEST_F(UpscalerDumpTest, TheTriggerWritesTheFrameFiles) {
    QmSettings::Get().upscaler.store(4);
    Upscaler().assume_camera_ready = true;
    std::ofstream{trigger} << "";
    testing::internal::CaptureStdout();
    OnCommandProcessor([&] {
        for (u32 frame = 0; frame < 31; ++frame) {
            Upscaler().OnFrameStart();
            DrawScene({0.5f, 0.25f, 0.0f, 1.0f});
            NoDepth();
            Upscaler().OnDraw(0x34E8A281, ColorId(0), {}, true);
            ASSERT_TRUE(Upscaler().ui_active) << frame;
            ASSERT_TRUE(Upscaler().RanLastFrame()) << frame;
        }
    });
    Complete();
    // The files are written on the scheduler's priority thread once the GPU
    // has passed the copies: wait for the last one.
    const auto written = [&] {
        u32 count = 0;
        for (const auto& entry : std::filesystem::directory_iterator{dir}) {
            count += entry.path().extension() == ".raw" ? 1 : 0;
        }
        return count;
    };
    for (const auto give_up = QmTest::GiveUpTime(); written() < 8 && !HasFailure() && QmTest::TestClock::now() < give_up;) {
        scheduler->Flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    scheduler->Finish();
    rasterizer.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Dump: cannot write"), std::string::npos) << out;
    EXPECT_NE(out.find("Dump: frame 0 -> " + dir + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Dump: frame 1 -> " + dir + "\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(trigger));
    struct File {
        const char* name;
        u64 bytes;
    };
    for (const File& f : {File{"f000_output_1920x1080_rgba16f.raw", 1920ull * 1080 * 8},
                          File{"f000_input_1920x1080_rgba.raw", 1920ull * 1080 * 4},
                          File{"f000_motion_1920x1080_rg16f.raw", 1920ull * 1080 * 4},
                          File{"f000_depth_1920x1080_f32.raw", 1920ull * 1080 * 4},
                          File{"f001_output_1920x1080_rgba16f.raw", 1920ull * 1080 * 8}}) {
        const std::string file = dir + "/" + f.name;
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_EQ(std::filesystem::file_size(file), f.bytes) << file;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/f002_output_1920x1080_rgba16f.raw"));
    // The output holds the tonemapped frame: (0.5, 0.25, 0) as half floats.
    std::ifstream in{dir + "/f000_output_1920x1080_rgba16f.raw", std::ios::binary};
    std::vector<u8> pixel(8);
    in.seekg((540 * 1920 + 960) * 8);
    in.read(reinterpret_cast<char*>(pixel.data()), 8);
    EXPECT_NEAR(Half(pixel, 0), 0.5f, 0.01f);
    EXPECT_NEAR(Half(pixel, 1), 0.25f, 0.01f);
    unsetenv("QM_DUMP_TRIGGER");
}

class UpscalerDumpChild : public UpscalerTest {
protected:
    UpscalerDumpChild() { setenv("QM_RENDER_RES", "1920x1080", 1); }
};

// Run by the child of AnUnwritableFolderDumpsNothing, with its dump folder.
TEST_F(UpscalerDumpChild, FramesWithTheTrigger) {
    const char* trigger = std::getenv("QM_DUMP_TRIGGER");
    if (trigger == nullptr) {
        GTEST_SKIP() << "runs in the child of AnUnwritableFolderDumpsNothing";
    }
    QmSettings::Get().upscaler.store(4);
    Upscaler().assume_camera_ready = true;
    OnCommandProcessor([&] {
        for (u32 frame = 0; frame < 61; ++frame) {
            if (frame == 30) {
                std::ofstream{trigger} << "";
            }
            Upscaler().OnFrameStart();
            DrawScene({0.5f, 0.25f, 0.0f, 1.0f});
            NoDepth();
            Upscaler().OnDraw(0x34E8A281, ColorId(0), {}, true);
        }
    });
    Complete();
}

// A dump folder that cannot be written is said once; nothing is dumped.
TEST(UpscalerDumps, AnUnwritableFolderDumpsNothing) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    const std::string trigger = testing::TempDir() + "qm_upscaler_child_trigger";
    std::ofstream{trigger} << "";
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_DUMP_TRIGGER", trigger}, {"QM_DUMP_DIR", "/nonexistent/qm-dump"},
                       {"QM_DUMP_FRAMES", "1"}};
    const auto result = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=UpscalerDumpChild.FramesWithTheTrigger"},
        options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    const std::string line = "Dump: cannot write to /nonexistent/qm-dump (";
    EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(line), result.out.rfind(line)) << "said once";
    EXPECT_EQ(result.out.find("Dump: frame"), std::string::npos) << result.out;
    EXPECT_FALSE(std::filesystem::exists(trigger)) << "the trigger was consumed";
}

} // namespace
} // namespace UpscalerCases

namespace UpscalerCases {
namespace {

using Fsr4Fakes::Behaviour;
using Vulkan::Fsr4Backend;
using Vulkan::Fsr4Frame;

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

/// Fills a GENERAL colour image in `cmd`, ordered after and before any work.
void Fill(VkCommandBuffer cmd, VkImage image, std::array<float, 4> color,
          vk::ImageLayout from = vk::ImageLayout::eGeneral) {
    const vk::CommandBuffer c{cmd};
    const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::ImageMemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands,
                                         vk::AccessFlagBits2::eMemoryRead |
                                             vk::AccessFlagBits2::eMemoryWrite,
                                         vk::PipelineStageFlagBits2::eClear,
                                         vk::AccessFlagBits2::eTransferWrite,
                                         from,
                                         vk::ImageLayout::eGeneral,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         VK_QUEUE_FAMILY_IGNORED,
                                         vk::Image{image},
                                         range};
    c.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, before});
    c.clearColorImage(vk::Image{image}, vk::ImageLayout::eGeneral, vk::ClearColorValue{color},
                      range);
    const vk::MemoryBarrier2 after{vk::PipelineStageFlagBits2::eClear,
                                   vk::AccessFlagBits2::eTransferWrite,
                                   vk::PipelineStageFlagBits2::eAllCommands,
                                   vk::AccessFlagBits2::eMemoryRead |
                                       vk::AccessFlagBits2::eMemoryWrite};
    c.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
}

/// Frames of the scaled configuration (1280 x 720 for the 1920 x 1080
/// output) up to the UI trigger.
class UpscalerScaledFrames : public UpscalerTest {
protected:
    UpscalerScaledFrames() { setenv("QM_RENDER_RES", "1280x720", 1); }

    /// One scaled frame up to the UI trigger; its printed lines go to `log`.
    void Frame(std::array<float, 2>* jitter = nullptr) {
        testing::internal::CaptureStdout();
        Upscaler().OnFrameStart();
        if (jitter != nullptr) {
            *jitter = Upscaler().CurrentJitter();
        }
        DrawScene({0.0f, 0.0f, 1.0f, 1.0f});
        NoDepth();
        Upscaler().OnDraw(0x1234, ColorId(0), {}, true);
        log += testing::internal::GetCapturedStdout();
    }

    std::string log;
};

/// The scaled configuration with fsr411 chosen and the FSR 4 front over fake
/// back ends.
class UpscalerFsr4Test : public UpscalerScaledFrames {
protected:
    void UseFakeFront(std::map<Fsr4Backend, Behaviour> behaviours) {
        std::array<bool, 7> supported{};
        supported[3] = true;
        Upscaler().SetFsr4Hosts(
            [this, behaviours] {
                return std::make_unique<Fsr4Fakes::FakeHost>(Fsr4Fakes::SwitchingFacts(),
                                                             behaviours, journal);
            },
            supported);
        QmSettings::Get().upscaler.store(3);
        Upscaler().assume_camera_ready = true;
    }

    Fsr4Fakes::Journal journal;
};

struct Fsr4Case {
    const char* name;
    int backend;      ///< fsr411_backend: 0 the Vulkan provider, 1 the DX12 path
    bool substitute;  ///< the back end hands back an output of its own
};

class UpscalerFsr4Recorded : public UpscalerFsr4Test,
                             public testing::WithParamInterface<Fsr4Case> {};

// The front records two frames: the back end gets the render and output
// sizes, the motion vectors and depth at render size, the preset and the
// jitter (its sign flipped by fsr4_invert_jitter in the second frame), the
// history reset in the first frame only; the UI target then holds the
// output the back end left (the upscaler's own, or the one it substituted,
// handed back once consumed).
TEST_P(UpscalerFsr4Recorded, TheFrontsOutputIsComposed) {
    const Fsr4Case& c = GetParam();
    QmSettings::Values& settings = QmSettings::Get();
    settings.fsr411_backend.store(c.backend);
    settings.jitter.store(true);
    settings.sharpen.store(true);
    settings.sharpness.store(1.5f);
    settings.startup_preset.store(2);  // the preset of a fixed render size
    UseFakeFront({{Fsr4Backend::Provider, Behaviour::Succeeds},
                  {Fsr4Backend::Native, Behaviour::Succeeds}});
    VideoCore::UniqueImage own{instance->GetDevice(), instance->GetAllocator()};
    vk::ImageView own_view{};
    if (c.substitute) {
        own.Create(vk::ImageCreateInfo{
            {}, vk::ImageType::e2D, vk::Format::eR16G16B16A16Sfloat, vk::Extent3D{1920, 1080, 1},
            1, 1, vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage});
        auto [result, view] = instance->GetDevice().createImageView(
            {{}, *own, vk::ImageViewType::e2D, vk::Format::eR16G16B16A16Sfloat, {},
             {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
        ASSERT_EQ(result, vk::Result::eSuccess);
        own_view = view;
    }
    const std::array<float, 4> magenta{1.0f, 0.0f, 1.0f, 1.0f};
    const std::array<float, 4> green{0.0f, 1.0f, 0.0f, 1.0f};
    journal.on_record = [&](Fsr4Frame& frame) {
        if (c.substitute) {
            Fill(frame.command_buffer, *own, green, vk::ImageLayout::eUndefined);
            frame.output.image = *own;
            frame.output.view = own_view;
        } else {
            Fill(frame.command_buffer, frame.output.image, magenta);
        }
    };
    std::array<std::array<float, 2>, 2> jitter{};
    OnCommandProcessor([&] {
        for (u32 i = 0; i < 2; ++i) {
            settings.fsr4_invert_jitter.store(i == 1);
            Frame(&jitter[i]);
            ASSERT_TRUE(Upscaler().UseFsr4()) << log;
            EXPECT_TRUE(Upscaler().ui_active) << log;
            EXPECT_TRUE(Upscaler().RanLastFrame()) << log;
            EXPECT_FALSE(Upscaler().Failed()) << log;
        }
    });
    EXPECT_EQ(Count(log, "Upscaler: FSR 4 inputs 1280x720 -> 1920x1080\n"), 1) << log;
    EXPECT_EQ(Count(log, "falling back"), 0) << log;
    EXPECT_FALSE(Upscaler().HasFsr3Context());
    ASSERT_EQ(journal.frames.size(), 2u);
    const Fsr4Backend used = c.backend == 1 ? Fsr4Backend::Native : Fsr4Backend::Provider;
    EXPECT_EQ(journal.recorded[used], 2);
    for (u32 i = 0; i < 2; ++i) {
        const Fsr4Frame& f = journal.frames[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(f.render_width, 1280u);
        EXPECT_EQ(f.render_height, 720u);
        EXPECT_EQ(f.output.image, static_cast<VkImage>(Upscaler().OutputImage()));
        EXPECT_NE(f.output.view, VK_NULL_HANDLE);
        EXPECT_EQ(f.output.width, 1920u);
        EXPECT_EQ(f.output.height, 1080u);
        EXPECT_EQ(f.output.format, VK_FORMAT_R16G16B16A16_SFLOAT);
        EXPECT_NE(f.motion.image, VK_NULL_HANDLE);
        EXPECT_NE(f.motion.view, VK_NULL_HANDLE);
        EXPECT_EQ(f.motion.width, 1280u);
        EXPECT_EQ(f.motion.height, 720u);
        EXPECT_EQ(f.motion.format, VK_FORMAT_UNDEFINED);
        EXPECT_EQ(f.motion.aspect, VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
        EXPECT_NE(f.depth.image, VK_NULL_HANDLE);
        EXPECT_NE(f.depth.view, VK_NULL_HANDLE);
        EXPECT_EQ(f.depth.width, 1280u);
        EXPECT_EQ(f.depth.height, 720u);
        EXPECT_EQ(f.depth.aspect, VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
        EXPECT_NE(f.color.view, VK_NULL_HANDLE);
        EXPECT_EQ(f.color.width, 1280u);
        EXPECT_EQ(f.color.format, VK_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ(f.preset, 2);
        const float sign = i == 1 ? -1.0f : 1.0f;
        EXPECT_FLOAT_EQ(f.jitter[0], sign * jitter[i][0]);
        EXPECT_FLOAT_EQ(f.jitter[1], sign * jitter[i][1]);
        EXPECT_NE(jitter[i][1], 0.0f);
        EXPECT_EQ(f.reset, i == 0);
        EXPECT_FALSE(f.hdr);
        EXPECT_EQ(f.sharpness, 1.0f);
        EXPECT_EQ(f.camera_far, 3000.0f);
        EXPECT_GT(f.frame_time, 0.0f);
        EXPECT_TRUE(f.auto_exposure);
    }
    EXPECT_EQ(journal.released_outputs, c.backend == 1 ? 2 : 0);
    const std::vector<u8> ui = ReadGeneral(Upscaler().UiColorImage(), 1920, 1080, 4);
    const u32 expected = c.substitute ? 0xFF00FF00u : 0xFFFF00FFu;
    for (const auto& [x, y] : std::vector<std::pair<u32, u32>>{{0, 0}, {960, 540}, {1919, 1079}}) {
        EXPECT_EQ(Pixel(ui, 1920, x, y), expected) << x << "," << y;
    }
    if (own_view) {
        scheduler->Finish();
        instance->GetDevice().destroyImageView(own_view);
    }
}

// In place, the front's output at 1920 x 1080 (HDR) is what the merge writes
// back into the game's scene colour.
TEST_F(UpscalerNativeTest, TheFrontsOutputIsMergedIntoTheSceneColour) {
    // The fixture's upscaler keeps the fake back end, which notes its end in
    // the journal, until after the test body.
    static Fsr4Fakes::Journal journal;
    std::array<bool, 7> supported{};
    supported[3] = true;
    Upscaler().SetFsr4Hosts(
        [] {
            return std::make_unique<Fsr4Fakes::FakeHost>(
                Fsr4Fakes::SwitchingFacts(),
                std::map<Fsr4Backend, Behaviour>{{Fsr4Backend::Provider, Behaviour::Succeeds}},
                journal);
        },
        supported);
    journal.on_record = [](Fsr4Frame& frame) {
        Fill(frame.command_buffer, frame.output.image, {2.0f, 0.5f, 0.25f, 1.0f});
    };
    QmSettings::Get().upscaler.store(3);
    testing::internal::CaptureStdout();
    OnCommandProcessor([&] { Frame(); });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(Upscaler().RanLastFrame()) << out;
    EXPECT_NE(out.find("Upscaler: FSR 4 inputs 1920x1080 -> 1920x1080\n"), std::string::npos)
        << out;
    ASSERT_EQ(journal.frames.size(), 1u);
    const Fsr4Frame& f = journal.frames[0];
    EXPECT_TRUE(f.hdr);
    EXPECT_TRUE(f.reset);
    EXPECT_EQ(f.color.format, VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(f.render_width, 1920u);
    EXPECT_EQ(f.output.image, static_cast<VkImage>(Upscaler().OutputImage()));
    const SlotId scene = ColorId(0);
    OnCommandProcessor([&] {
        runtime->Transit(Textures().GetImage(scene), vk::ImageLayout::eGeneral,
                         vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
        runtime->FlushBarriers();
    });
    const std::vector<u8> pixels =
        ReadGeneral(Textures().GetImage(scene).GetImage(), 1920, 1080, 8);
    for (const size_t at : {size_t{0}, size_t{540} * 1920 + 960, size_t{1920} * 1080 - 1}) {
        EXPECT_NEAR(Half(pixels, at * 4 + 0), 2.0f, 1e-2f) << at;
        EXPECT_NEAR(Half(pixels, at * 4 + 1), 0.5f, 1e-2f) << at;
        EXPECT_NEAR(Half(pixels, at * 4 + 2), 0.25f, 1e-2f) << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Fronts, UpscalerFsr4Recorded,
                         testing::Values(Fsr4Case{"OwnOutput", 0, false},
                                         Fsr4Case{"SubstitutedOutput", 1, true}),
                         [](const testing::TestParamInfo<Fsr4Case>& info) {
                             return info.param.name;
                         });

// A back end that fails for good: the front says so, the upscaler falls back
// to FSR 3.1 once (the setting, the disabled flag and the problem text for
// the settings page), the frame is composed without an upscale, and the
// next frame runs FSR 3.1 without asking the front again.
TEST_F(UpscalerFsr4Test, AFatalFailureFallsBackToFsr3) {
    const FakeFsr3::Installed fake{FakeFsr3::DefaultScript()};
    const EarlyTearDown early{this};
    UseFakeFront({{Fsr4Backend::Provider, Behaviour::FailsFatally}});
    OnCommandProcessor([&] {
        Frame();
        ASSERT_NE(Upscaler().Fsr4Front(), nullptr);
        EXPECT_TRUE(Upscaler().Fsr4Front()->Fatal());
        EXPECT_TRUE(Upscaler().Fsr4Disabled());
        EXPECT_FALSE(Upscaler().UseFsr4());
        EXPECT_EQ(QmSettings::Get().upscaler.load(), 1);
        EXPECT_STREQ(QmSettings::Get().fsr411_problem.load(), "fake broke for good");
        EXPECT_FALSE(Upscaler().RanLastFrame());
        EXPECT_FALSE(Upscaler().Failed());
        EXPECT_TRUE(Upscaler().ui_active) << "the UI-only run composes the frame";
        Frame();
        EXPECT_TRUE(Upscaler().RanLastFrame()) << log;
        EXPECT_TRUE(Upscaler().HasFsr3Context());
    });
    EXPECT_EQ(Count(log, "Upscaler: falling back to FSR 3.1\n"), 1) << log;
    EXPECT_EQ(Count(log, "Upscaler: FSR 4 unavailable: fake broke for good\n"), 1) << log;
    EXPECT_NE(log.find("Upscaler: FSR 3 context 1280x720 -> 1920x1080 (tonemapped frame)"),
              std::string::npos)
        << log;
    EXPECT_EQ(journal.recorded[Fsr4Backend::Provider], 1);
    const FakeFsr3::Record& record = fake.record();
    ASSERT_TRUE(record.upscaler_dispatch.has_value());
    EXPECT_EQ(record.upscaler_dispatch->output.image,
              static_cast<VkImage>(Upscaler().UiColorImage()));
}

using Rgb3 = std::array<float, 3>;

/// The RCAS filter of the upscaler's sharpening passes (FSR 1's RCAS with
/// its noise attenuation, over taps scaled into 0..1 by the cross's
/// brightest channel, an amount above 1 extrapolating), at pixel (x, y) of a
/// picture whose texels `at` gives (positions clamped to 1920 x 1080).
Rgb3 RcasReference(const std::function<Rgb3(int, int)>& at, int x, int y, float strength) {
    const auto load = [&](int qx, int qy) {
        Rgb3 c = at(std::clamp(qx, 0, 1919), std::clamp(qy, 0, 1079));
        for (float& v : c) {
            v = std::max(v, 0.0f);
        }
        return c;
    };
    const float amount = std::clamp(strength, 0.0f, 2.0f);
    const Rgb3 e = load(x, y);
    if (amount == 0.0f) {
        return e;
    }
    const Rgb3 b = load(x, y - 1), d = load(x - 1, y), f = load(x + 1, y), h = load(x, y + 1);
    float scale = 1.0f;
    float spread = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float hi = std::max({b[i], d[i], e[i], f[i], h[i]});
        const float lo = std::min({b[i], d[i], e[i], f[i], h[i]});
        scale = std::max(scale, hi);
        spread = std::max(spread, hi - lo);
    }
    if (spread <= 1e-6f * scale) {
        return e;
    }
    const auto luma = [&](const Rgb3& c) { return (c[2] * 0.5f + (c[0] * 0.5f + c[1])) / scale; };
    const float bl = luma(b), dl = luma(d), el = luma(e), fl = luma(f), hl = luma(h);
    const float range = std::max({bl, dl, el, fl, hl}) - std::min({bl, dl, el, fl, hl});
    const float noise =
        -0.5f * std::clamp(std::abs(0.25f * (bl + dl + fl + hl) - el) / std::max(range, 1.0f / 65536.0f),
                           0.0f, 1.0f) +
        1.0f;
    float peak_lobe = -1e30f;
    for (int i = 0; i < 3; ++i) {
        const float mn = std::min({b[i], d[i], f[i], h[i]}) / scale;
        const float mx = std::max({b[i], d[i], f[i], h[i]}) / scale;
        const float centre = e[i] / scale;
        const float hit_min = std::min(mn, centre) / std::max(4.0f * mx, 1.0f / 65536.0f);
        const float hit_max = (1.0f - std::max(mx, centre)) / std::min(4.0f * mn - 4.0f, -1.0f / 65536.0f);
        peak_lobe = std::max(peak_lobe, std::max(-hit_min, hit_max));
    }
    const float sharpness = std::exp2(-2.0f * (1.0f - std::min(amount, 1.0f)));
    const float lobe =
        std::max(-(0.25f - 1.0f / 16.0f), std::min(peak_lobe, 0.0f)) * sharpness * noise;
    Rgb3 out{};
    for (int i = 0; i < 3; ++i) {
        const float sharpened =
            (lobe * (b[i] + d[i] + f[i] + h[i]) / scale + e[i] / scale) / (4.0f * lobe + 1.0f);
        out[i] = std::clamp(e[i] + (sharpened * scale - e[i]) * amount, 0.0f, scale);
    }
    return out;
}

u8 Unorm8(float v) {
    return static_cast<u8>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// FSR 4.1.1's output, which its back end leaves unsharpened, goes through the
// direct RCAS pass at the whole `sharpness` (1.5) into a target of its own,
// which the UI composition then takes, and no extra pass runs over it; at
// sharpness 0 the output is composed as the back end left it. The back end
// leaves a dark frame with a bright block: the composed pixels around the
// block's edges are the filter's, computed here, and overshoot the input on
// both sides of the edge.
TEST_F(UpscalerFsr4Test, TheFsr41OutputIsSharpenedDirectly) {
    QmSettings::Values& settings = QmSettings::Get();
    settings.sharpen.store(true);
    UseFakeFront({{Fsr4Backend::Provider, Behaviour::Succeeds}});
    constexpr u32 kX = 960, kY = 540, kSide = 64;
    const Rgb3 dark{0.25f, 0.25f, 0.25f};
    const Rgb3 bright{0.75f, 0.5f, 0.5f};
    // The block's texels in half floats: 0.75, 0.5, 0.5, 1.
    VideoCore::Buffer block{*instance, 0, kSide * kSide * 8, VideoCore::MemoryType::HostUncached,
                            "bright block"};
    const std::array<u16, 4> texel{0x3A00, 0x3800, 0x3800, 0x3C00};
    for (u32 i = 0; i < kSide * kSide; ++i) {
        std::memcpy(block.MappedData().data() + i * 8, texel.data(), 8);
    }
    block.Flush(0, kSide * kSide * 8);
    journal.on_record = [&](Fsr4Frame& frame) {
        Fill(frame.command_buffer, frame.output.image, {dark[0], dark[1], dark[2], 1.0f});
        const vk::CommandBuffer c{frame.command_buffer};
        c.copyBufferToImage(block.Handle(), vk::Image{frame.output.image},
                            vk::ImageLayout::eGeneral,
                            vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                {kX, kY, 0}, {kSide, kSide, 1}});
        const vk::MemoryBarrier2 after{vk::PipelineStageFlagBits2::eCopy,
                                       vk::AccessFlagBits2::eTransferWrite,
                                       vk::PipelineStageFlagBits2::eAllCommands,
                                       vk::AccessFlagBits2::eMemoryRead |
                                           vk::AccessFlagBits2::eMemoryWrite};
        c.pipelineBarrier2(vk::DependencyInfo{{}, after, {}, {}});
    };
    const auto input = [&](int x, int y) {
        const bool inside = x >= static_cast<int>(kX) && x < static_cast<int>(kX + kSide) &&
                            y >= static_cast<int>(kY) && y < static_cast<int>(kY + kSide);
        return inside ? bright : dark;
    };
    const std::pair<int, int> probes[] = {{957, 570}, {958, 570},  {959, 570}, {960, 570},
                                          {961, 570}, {962, 570},  {990, 539}, {990, 540},
                                          {1023, 603}, {1024, 603}, {960, 540}, {959, 539},
                                          {990, 570}, {100, 100}};
    for (const float sharpness : {1.5f, 0.0f}) {
        SCOPED_TRACE(sharpness);
        settings.sharpness.store(sharpness);
        OnCommandProcessor([&] {
            Frame();
            ASSERT_TRUE(Upscaler().RanLastFrame()) << log;
        });
        const std::vector<u8> ui = ReadGeneral(Upscaler().UiColorImage(), 1920, 1080, 4);
        for (const auto& [x, y] : probes) {
            const Rgb3 want = RcasReference(input, x, y, sharpness);
            for (int i = 0; i < 3; ++i) {
                const int got = ui[(static_cast<size_t>(y) * 1920 + x) * 4 + i];
                EXPECT_NEAR(got, Unorm8(want[i]), 1) << x << "," << y << " channel " << i;
            }
        }
        const auto red = [&](int x, int y) { return ui[(static_cast<size_t>(y) * 1920 + x) * 4]; };
        if (sharpness > 0.0f) {
            EXPECT_TRUE(Upscaler().DirectSharpenImage());
            EXPECT_GT(red(960, 570), Unorm8(bright[0]) + 10) << "the bright side of the edge";
            EXPECT_LT(red(959, 570), Unorm8(dark[0]) - 10) << "the dark side of the edge";
        } else {
            EXPECT_EQ(red(960, 570), Unorm8(bright[0]));
            EXPECT_EQ(red(959, 570), Unorm8(dark[0]));
        }
        EXPECT_EQ(red(100, 100), Unorm8(dark[0]));
    }
    EXPECT_EQ(Count(log, "falling back"), 0) << log;
}

// ---- DLSS over the fake bridge ----------------------------------------

/// The fake bridge's control record in the child below: the library that
/// the renderer loaded from beside the program.
FakeDlss::Control* ChildBridge() {
    static Platform::DynamicLibrary library =
        Platform::DynamicLibrary::Open(Platform::ProgramFolder() / QM_DLSS_BRIDGE_FILE);
    const auto control = library.Get<FakeDlss::ControlFn>(FakeDlss::CONTROL_EXPORT);
    return control != nullptr ? control() : nullptr;
}

/// The scaled configuration with dlss chosen, in the child of
/// UpscalerDlss.TheBridgeUpscalesTheScaledFrame.
class UpscalerDlssChild : public UpscalerScaledFrames {
protected:
    void SetUp() override {
        if (std::getenv("QM_DLSS_CHILD") == nullptr) {
            GTEST_SKIP() << "runs in the child of UpscalerDlss.TheBridgeUpscalesTheScaledFrame";
        }
        UpscalerScaledFrames::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        bridge = ChildBridge();
        ASSERT_NE(bridge, nullptr);
        QmSettings::Get().upscaler.store(5);
        Upscaler().assume_camera_ready = true;
    }

    template <typename T>
    T At(const std::uint8_t* record, size_t offset) const {
        T value;
        std::memcpy(&value, record + offset, sizeof(T));
        return value;
    }

    FakeDlss::Control* bridge = nullptr;
};

// The device was brought up with DLSS (the settings page may offer it); two
// scaled frames are upscaled by the bridge: one feature for the render and
// output sizes, made in the first frame (its history reset) and kept; each
// evaluation gets the scene colour and depth at render size, the motion
// vectors, the upscaler's output image, the jitter and the sharpness of at
// most 1; the UI target holds what the bridge drew, and the renderer's
// dynamic state is all sent again. A failed evaluation falls back to FSR 3.1
// for the rest of the run, and the bridge is not asked again.
TEST_F(UpscalerDlssChild, TheBridgeUpscales) {
    QmSettings::Values& settings = QmSettings::Get();
    EXPECT_TRUE(settings.dlss_available.load());
    settings.jitter.store(true);
    settings.sharpen.store(true);
    settings.sharpness.store(1.5f);
    bridge->fill_output = true;
    const float fill[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    std::memcpy(bridge->fill_color, fill, sizeof(fill));
    std::array<std::array<float, 2>, 2> jitter{};
    for (u32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        OnCommandProcessor([&] {
            Frame(&jitter[i]);
            ASSERT_TRUE(Upscaler().UseDlss()) << log;
            EXPECT_TRUE(Upscaler().RanLastFrame()) << log;
            EXPECT_TRUE(Upscaler().ui_active) << log;
            EXPECT_EQ(scheduler->GetDynamicState().DirtyFlags(), Vulkan::DynamicState::ALL_DIRTY);
        });
        EXPECT_EQ(bridge->calls[FakeDlss::CreateFeature], 1u);
        EXPECT_EQ(bridge->calls[FakeDlss::Evaluate], i + 1);
        const std::uint8_t* f = bridge->frame;
        // colour, depth, motion vectors and output: image, view, aspect,
        // format, width, height (QmDlssResource).
        const auto resource = [&](size_t at, VkFormat format, VkImageAspectFlags aspect, u32 w,
                                  u32 h) {
            EXPECT_NE(At<u64>(f, at), 0u) << at;
            EXPECT_NE(At<u64>(f, at + 8), 0u) << at;
            EXPECT_EQ(At<u32>(f, at + 16), aspect) << at;
            EXPECT_EQ(At<u32>(f, at + 36), static_cast<u32>(format)) << at;
            EXPECT_EQ(At<u32>(f, at + 40), w) << at;
            EXPECT_EQ(At<u32>(f, at + 44), h) << at;
        };
        resource(0, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 1280, 720);
        resource(48, VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT, 1280, 720);
        resource(96, VK_FORMAT_R16G16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, 1280, 720);
        resource(144, VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, 1920, 1080);
        EXPECT_EQ(At<u64>(f, 144), reinterpret_cast<u64>(static_cast<VkImage>(Upscaler().OutputImage())));
        EXPECT_FLOAT_EQ(At<float>(f, 192), jitter[i][0]);
        EXPECT_FLOAT_EQ(At<float>(f, 196), jitter[i][1]);
        EXPECT_NE(jitter[i][1], 0.0f);
        EXPECT_EQ(At<u32>(f, 200), i == 0 ? 1u : 0u) << "the history is reset in the first frame";
        EXPECT_GT(At<float>(f, 204), 0.0f);
        EXPECT_FLOAT_EQ(At<float>(f, 208), 1.0f);
    }
    const std::uint8_t* desc = bridge->feature_desc;
    EXPECT_EQ(At<u32>(desc, 0), 1280u);
    EXPECT_EQ(At<u32>(desc, 4), 720u);
    EXPECT_EQ(At<u32>(desc, 8), 1920u);
    EXPECT_EQ(At<u32>(desc, 12), 1080u);
    EXPECT_EQ(At<u32>(desc, 16), Vulkan::Dlss::QualityForScale(1.5f));
    EXPECT_EQ(At<u32>(desc, 28), 0u) << "the tonemapped frame is no HDR input";
    const std::vector<u8> ui = ReadGeneral(Upscaler().UiColorImage(), 1920, 1080, 4);
    for (const auto& [x, y] : std::vector<std::pair<u32, u32>>{{0, 0}, {960, 540}, {1919, 1079}}) {
        EXPECT_EQ(Pixel(ui, 1920, x, y), 0xFFFFFF00u) << x << "," << y;
    }

    bridge->results[FakeDlss::Evaluate] = 0;
    OnCommandProcessor([&] {
        Frame();
        EXPECT_FALSE(Upscaler().UseDlss());
        EXPECT_EQ(settings.upscaler.load(), 1);
        settings.upscaler.store(5);
        EXPECT_FALSE(Upscaler().UseDlss()) << "DLSS stays off for the rest of the run";
        Frame();
    });
    EXPECT_EQ(Count(log, "Upscaler: DLSS failed; falling back to FSR 3.1\n"), 1) << log;
    EXPECT_EQ(bridge->calls[FakeDlss::Evaluate], 3u);
    EXPECT_EQ(bridge->calls[FakeDlss::CreateFeature], 1u);
}

// The child above, run from a folder of its own that holds this program, the
// fake DLSS bridge and an empty runtime file, with the recording layer
// reporting an NVIDIA GPU: the renderer finds the bridge beside the program
// and brings it up on the device as it would on NVIDIA's driver.
TEST(UpscalerDlss, TheBridgeUpscalesTheScaledFrame) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    const std::filesystem::path folder =
        std::filesystem::path{std::getenv("QM_BUILD_DIR")} / "tests" / "upscaler_dlss_child";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path program = folder / self.filename();
    std::error_code ec;
    std::filesystem::create_hard_link(self, program, ec);
    if (ec) {
        std::filesystem::copy_file(self, program);
    }
    std::filesystem::copy_file(std::getenv("QM_FAKE_DLSS_BRIDGE"), folder / QM_DLSS_BRIDGE_FILE);
    std::ofstream{folder / QM_DLSS_RUNTIME_FILE}.close();
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_DLSS_CHILD", "1"},
                       {"QM_GPU_USER_DIR", (folder / "user").string()},
                       {"VK_ADD_LAYER_PATH", std::getenv("QM_RECORD_LAYER_DIR")},
                       {"VK_INSTANCE_LAYERS", "VK_LAYER_QM_record"},
                       {"QM_RECORD_LAYER_VENDOR", "0x10DE"}};
    options.unset_env = {"QM_DLSS"};
    const QmTest::ProcessResult result =
        QmTest::RunProcess({program.string(), "--gtest_filter=UpscalerDlssChild.*"}, options);
    std::filesystem::remove_all(folder, ec);
    ASSERT_EQ(result.exit_code, 0) << Vulkan::DeviceTest::ChildOutput(result.out)
                                   << Vulkan::DeviceTest::ChildOutput(result.err);
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos)
        << Vulkan::DeviceTest::ChildOutput(result.out);
    EXPECT_NE(result.out.find("DLSS: ready\n"), std::string::npos)
        << Vulkan::DeviceTest::ChildOutput(result.out);
}

} // namespace
} // namespace UpscalerCases
