// The overlay drawn by its own renderer into an image on the installed
// driver and read back: nothing while nothing is to show, the readouts at
// the top right, a trophy pop-up with its picture, the warning at the top
// centre; a child run repeats it under the validation layer.

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "overlay/overlay_device.h"
#include "support/temp_dir.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {
namespace overlay_render_test {

using Vulkan::DeviceTest::TestBuffer;
using Vulkan::DeviceTest::TestImage;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

struct Pixel {
    unsigned r, g, b, a;
};

struct Picture {
    std::vector<unsigned char> rgba;
    Pixel At(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    /// Pixels of the box (inclusive) that are not the cleared black.
    std::size_t Drawn(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                      std::uint32_t y1) const {
        return Count(x0, y0, x1, y1, [](Pixel p) { return p.r + p.g + p.b > 24; });
    }
    std::size_t Count(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                      const std::function<bool(Pixel)>& match) const {
        std::size_t count = 0;
        for (std::uint32_t y = y0; y <= y1; ++y) {
            for (std::uint32_t x = x0; x <= x1; ++x) {
                count += match(At(x, y)) ? 1 : 0;
            }
        }
        return count;
    }
};

class OverlayDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        instance = QmOverlayTest::StartedOverlay();
        if (instance == nullptr) {
            GTEST_SKIP() << "no Vulkan device";
        }
        device = instance->GetDevice();
        VkImageCreateInfo create{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        create.imageType = VK_IMAGE_TYPE_2D;
        create.format = static_cast<VkFormat>(QmOverlayTest::kTargetFormat);
        create.extent = {kWidth, kHeight, 1};
        create.mipLevels = 1;
        create.arrayLayers = 1;
        create.samples = VK_SAMPLE_COUNT_1_BIT;
        create.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                       VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        image.emplace(*instance->GetAllocator(), create, Vulkan::DeviceTest::DeviceLocal());
        readback.emplace(*instance->GetAllocator(), kWidth * kHeight * 4,
                         VK_BUFFER_USAGE_TRANSFER_DST_BIT, Vulkan::DeviceTest::HostMapped());
        auto [view_result, made_view] = device.createImageView(
            {{}, image->Handle(), vk::ImageViewType::e2D, QmOverlayTest::kTargetFormat, {},
             {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
        ASSERT_EQ(view_result, vk::Result::eSuccess);
        view = made_view;
        auto [pool_result, made_pool] = device.createCommandPool(
            {vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance->GetQueueFamilyIndex()});
        ASSERT_EQ(pool_result, vk::Result::eSuccess);
        pool = made_pool;
    }

    void TearDown() override {
        if (device) {
            (void)device.waitIdle();
            device.destroyCommandPool(pool);
            device.destroyImageView(view);
        }
        readback.reset();
        image.reset();
        QmSettings::Get().show_fps = false;
    }

    /// One presented frame: cleared to black, the overlay over it, read back.
    Picture Frame() {
        QmOverlay::NotePresent();
        auto [alloc_result, buffers] =
            device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1});
        EXPECT_EQ(alloc_result, vk::Result::eSuccess);
        const vk::CommandBuffer cmd = buffers[0];
        (void)cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {},
                            vk::ImageMemoryBarrier{{},
                                                   vk::AccessFlagBits::eTransferWrite,
                                                   vk::ImageLayout::eUndefined,
                                                   vk::ImageLayout::eTransferDstOptimal,
                                                   VK_QUEUE_FAMILY_IGNORED,
                                                   VK_QUEUE_FAMILY_IGNORED,
                                                   image->Handle(),
                                                   range});
        cmd.clearColorImage(image->Handle(), vk::ImageLayout::eTransferDstOptimal,
                            vk::ClearColorValue{std::array{0.0f, 0.0f, 0.0f, 1.0f}}, range);
        cmd.pipelineBarrier(
            vk::PipelineStageFlagBits::eTransfer, vk::PipelineStageFlagBits::eColorAttachmentOutput,
            {}, {}, {},
            vk::ImageMemoryBarrier{vk::AccessFlagBits::eTransferWrite,
                                   vk::AccessFlagBits::eColorAttachmentRead |
                                       vk::AccessFlagBits::eColorAttachmentWrite,
                                   vk::ImageLayout::eTransferDstOptimal,
                                   vk::ImageLayout::eColorAttachmentOptimal,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image->Handle(),
                                   range});
        QmOverlay::Render(cmd, view, vk::Extent2D{kWidth, kHeight});
        cmd.pipelineBarrier(
            vk::PipelineStageFlagBits::eColorAttachmentOutput, vk::PipelineStageFlagBits::eTransfer,
            {}, {}, {},
            vk::ImageMemoryBarrier{vk::AccessFlagBits::eColorAttachmentWrite,
                                   vk::AccessFlagBits::eTransferRead,
                                   vk::ImageLayout::eColorAttachmentOptimal,
                                   vk::ImageLayout::eTransferSrcOptimal,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image->Handle(),
                                   range});
        cmd.copyImageToBuffer(image->Handle(), vk::ImageLayout::eTransferSrcOptimal,
                              readback->Handle(),
                              vk::BufferImageCopy{0, 0, 0,
                                                  {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                  {0, 0, 0},
                                                  {kWidth, kHeight, 1}});
        (void)cmd.end();
        {
            std::scoped_lock lock{Vulkan::Scheduler::submit_mutex};
            const vk::SubmitInfo submit{{}, {}, cmd};
            EXPECT_EQ(instance->GetGraphicsQueue().submit(submit), vk::Result::eSuccess);
        }
        EXPECT_EQ(device.waitIdle(), vk::Result::eSuccess);
        device.freeCommandBuffers(pool, cmd);
        Picture picture;
        picture.rgba.assign(readback->Mapped(), readback->Mapped() + kWidth * kHeight * 4);
        if (const char* dump = std::getenv("QM_OVERLAY_TEST_DUMP")) {
            static int n = 0;
            QmTest::WriteFile(std::string{dump} + "/frame" + std::to_string(n++) + ".rgba",
                              std::string{picture.rgba.begin(), picture.rgba.end()});
        }
        return picture;
    }

    Vulkan::Instance* instance = nullptr;
    vk::Device device;
    std::optional<TestImage> image;
    std::optional<TestBuffer> readback;
    vk::ImageView view;
    vk::CommandPool pool;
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
}

TEST(OverlayDrawingValidation, DrawingIsCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("OverlayDrawing.*", 1);
}

} // namespace overlay_render_test
} // namespace
