// The overlay drawn by its own renderer into an image on the installed
// driver and read back: nothing while nothing is to show, the readouts at
// the top right, a trophy pop-up with its picture, the warning at the top
// centre; a child run repeats it under the validation layer.

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "overlay/drawn_text.h"
#include "overlay/offscreen_target.h"
#include "overlay/overlay_device.h"
#include "support/temp_dir.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {
namespace overlay_render_test {

using QmOverlayTest::kHeight;
using QmOverlayTest::kWidth;
using QmOverlayTest::Picture;
using QmOverlayTest::Pixel;

class OverlayDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        Vulkan::Instance* instance = QmOverlayTest::StartedOverlay();
        if (instance == nullptr) {
            GTEST_SKIP() << "no Vulkan device";
        }
        target.emplace(*instance);
    }
    void TearDown() override {
        target.reset();
        QmSettings::Get().show_fps = false;
    }
    Picture Frame() { return target->Frame(); }

    std::optional<QmOverlayTest::OffscreenTarget> target;
};

TEST_F(OverlayDrawing, DrawsOnlyWhatThereIsToShowWhereItBelongs) {
    QmTest::TempDir icons;
    QmTest::WriteFile(icons / "7.rgba", std::string(65536, '\0'));
    {
        // Opaque red: the picture shows as red.
        std::string red;
        for (int i = 0; i < 128 * 128; ++i) {
            red += std::string{"\xff\x00\x00\xff", 4};
        }
        QmTest::WriteFile(icons / "7.rgba", red);
    }
    QmTest::WriteFile(icons / "8.rgba", std::string(65535, '\x7f'));
    QmTest::WriteFile(icons / "9.rgba", std::string(65537, '\x7f'));
    setenv("QM_TROPHY_ICONS", icons.path().c_str(), 1);

    const Picture blank = Frame();
    EXPECT_EQ(blank.Drawn(0, 0, kWidth - 1, kHeight - 1), 0u) << "nothing to show, nothing drawn";

    // A window that sizes itself to its contents is measured in its first
    // frame and drawn from the next.
    QmSettings::Get().show_fps = true;
    Frame();
    const Picture readouts = Frame();
    EXPECT_GT(readouts.Drawn(kWidth - 200, 9, kWidth - 10, 40), 200u) << "the readout box";
    EXPECT_EQ(readouts.Drawn(0, 0, kWidth / 2, kHeight - 1), 0u);
    EXPECT_EQ(readouts.Drawn(0, 80, kWidth - 1, kHeight - 1), 0u);
    // Text in the box: pixels much brighter than its half-transparent background.
    EXPECT_GT(readouts.Count(kWidth - 200, 9, kWidth - 10, 40,
                             [](Pixel p) { return p.r + p.g + p.b > 300; }),
              20u);
    // With the menu open the readouts give way; the menu's window starts at
    // (40, 40) x s and is 620 x s wide.
    QmOverlay::SetMenuOpen(true);
    Frame();
    const Picture menu = Frame();
    const float s = QmOverlay::Detail::St().base_scale;
    const auto at = [&](float x) { return static_cast<std::uint32_t>(std::lround(x * s)); };
    EXPECT_EQ(menu.Drawn(kWidth - 200, 9, kWidth - 10, 40), 0u) << "no readouts under the menu";
    EXPECT_EQ(menu.Drawn(0, 0, at(40) - 2, kHeight - 1), 0u) << "nothing left of the menu's window";
    EXPECT_EQ(menu.Drawn(0, 0, kWidth - 1, at(40) - 2), 0u) << "nothing above the menu's window";
    EXPECT_GT(menu.Drawn(at(42), at(42), at(600), at(40) + 14), 3000u) << "the menu's title bar";
    EXPECT_EQ(menu.Drawn(at(660) + 2, 0, kWidth - 1, kHeight - 1), 0u)
        << "nothing right of the menu's window";
    QmOverlay::SetMenuOpen(false);
    QmSettings::Get().show_fps = false;

    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        EXPECT_EQ(QmOverlay::Detail::TrophyIcon(8), nullptr) << "65,535 bytes give no picture";
        EXPECT_EQ(QmOverlay::Detail::TrophyIcon(9), nullptr) << "65,537 bytes give no picture";
    }
    QmOverlay::TrophyUnlocked(7);
    testing::internal::CaptureStdout();
    Frame();
    {
        // A second into its five: slid in and fully opaque.
        std::scoped_lock lock{QmOverlay::Detail::St().trophy_mutex};
        ASSERT_FALSE(QmOverlay::Detail::St().trophy_queue.empty());
        ASSERT_TRUE(QmOverlay::Detail::St().trophy_queue.front().started);
        QmOverlay::Detail::St().trophy_queue.front().start -= std::chrono::seconds{1};
    }
    const Picture trophy = Frame();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Overlay: trophy 7 pop-up (Trophy 7), its picture\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("pop-up", printed.find("pop-up") + 1), std::string::npos)
        << "the line is printed on the first frame only";
    // The pop-up's panel is the trophy window colour; the picture is red.
    EXPECT_GT(trophy.Count(0, 0, kWidth / 2, 150,
                           [](Pixel p) { return p.r > 200 && p.g < 40 && p.b < 40; }),
              500u)
        << "the trophy picture";
    EXPECT_GT(trophy.Count(0, 0, kWidth / 2, 150,
                           [](Pixel p) { return p.r >= 20 && p.r <= 36 && p.g >= 20 && p.g <= 36; }),
              1000u)
        << "the pop-up panel";

    QmOverlay::Warn("Video memory is running low", "Save now.", 0.95f);
    Frame();
    const Picture warning = Frame();
    const std::uint32_t cx = kWidth / 2;
    EXPECT_GT(warning.Count(cx - 150, 10, cx + 150, 100,
                            [](Pixel p) {
                                return p.r >= 95 && p.r <= 120 && p.g >= 40 && p.g <= 62 &&
                                       p.b < 20;
                            }),
              1000u)
        << "the warning's background";
    EXPECT_GT(warning.Count(cx - 200, 10, cx + 200, 100,
                            [](Pixel p) { return p.r > 230 && p.g > 180 && p.b < 150; }),
              20u)
        << "the headline in the caution colour";
    EXPECT_GT(warning.Count(cx - 200, 10, cx + 200, 100,
                            [](Pixel p) { return p.r > 230 && p.g < 130 && p.b < 120; }),
              100u)
        << "a nearly full bar in the bad colour";
    EXPECT_EQ(warning.Drawn(0, kHeight / 2, kWidth - 1, kHeight - 1), 0u);

    // Five seconds after its first frame the pop-up goes; ten seconds after
    // the warning it goes too, and nothing is drawn again.
    EXPECT_TRUE(QmOverlay::Visible());
    {
        std::scoped_lock lock{QmOverlay::Detail::St().trophy_mutex};
        QmOverlay::Detail::St().trophy_queue.front().start -= std::chrono::seconds{4};
    }
    EXPECT_TRUE(QmOverlay::Visible()) << "the warning still shows";
    EXPECT_EQ(QmOverlay::QueuedTrophies(), 0u);
    {
        std::scoped_lock lock{QmOverlay::Detail::St().warn_mutex};
        QmOverlay::Detail::St().warn_until = std::chrono::steady_clock::now();
    }
    EXPECT_FALSE(QmOverlay::Visible());
    EXPECT_EQ(Frame().Drawn(0, 0, kWidth - 1, kHeight - 1), 0u);

    // Ended (as the presenter ends it before its device goes) and started
    // again: the picture is read again into the new renderer.
    QmOverlay::Shutdown();
    QmOverlay::TrophyUnlocked(7);
    EXPECT_FALSE(QmOverlay::Visible()) << "nothing shows while the overlay is off";
    QmOverlay::Init(*QmOverlayTest::StartedOverlay(), QmOverlayTest::kTargetFormat, 3);
    Frame();
    {
        std::scoped_lock lock{QmOverlay::Detail::St().trophy_mutex};
        ASSERT_FALSE(QmOverlay::Detail::St().trophy_queue.empty());
        QmOverlay::Detail::St().trophy_queue.front().start -= std::chrono::seconds{1};
    }
    EXPECT_GT(Frame().Count(0, 0, kWidth / 2, 150,
                            [](Pixel p) { return p.r > 200 && p.g < 40 && p.b < 40; }),
              500u)
        << "the trophy picture after the restart";
    {
        std::scoped_lock lock{QmOverlay::Detail::St().trophy_mutex};
        QmOverlay::Detail::St().trophy_queue.clear();
    }
}

// The video-memory readout, read back from the frame's draw lists: a device
// that reports no memory use (lavapipe) gets a word instead of an empty row.
class OverlayReadouts : public OverlayDrawing {
protected:
    void TearDown() override {
        QmSettings::Get().show_vram = false;
        QmOverlay::SetVramUsage(0, 0, 0, 0, 0);
        OverlayDrawing::TearDown();
    }
    std::string DrawnText() {
        Frame();  // measured in its first frame, drawn from the next
        Frame();
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        return QmOverlayTest::DrawnGlyphs(ImGui::GetDrawData());
    }
};

TEST_F(OverlayReadouts, TheVramRowSaysWhenTheDeviceGivesNoFigure) {
    const std::string none = QmOverlayTest::Squeezed("no VRAM figure on this device");
    QmSettings::Get().show_vram = true;
    QmOverlay::SetVramUsage(0, 0, 0, 0, 0);
    const std::string without = DrawnText();
    EXPECT_NE(without.find("VRAM:"), std::string::npos) << without;
    EXPECT_NE(without.find(none), std::string::npos) << without;

    constexpr std::uint64_t kGiB = 1ull << 30;
    QmOverlay::SetVramUsage(2 * kGiB, 8 * kGiB, 0, 0, 6 * kGiB);
    const std::string with = DrawnText();
    EXPECT_NE(with.find(QmOverlayTest::Squeezed("2.0 / 8.0 GB")), std::string::npos) << with;
    EXPECT_EQ(with.find(none), std::string::npos) << with;

    // Unticked, the box shows the other readouts without it.
    QmSettings::Get().show_vram = false;
    QmSettings::Get().show_fps = true;
    const std::string unticked = DrawnText();
    EXPECT_NE(unticked.find("FPS:"), std::string::npos) << unticked;
    EXPECT_EQ(unticked.find("VRAM:"), std::string::npos) << unticked;
}

TEST(OverlayDrawingValidation, DrawingIsCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("OverlayDrawing.*", 1);
}

} // namespace overlay_render_test
} // namespace
