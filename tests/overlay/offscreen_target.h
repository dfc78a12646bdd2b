/*
 * Records the overlay into a colour image of fixed size and hands the pixels back for a test to
 * count. Frame finishes its round trip before it returns: clear, render, copy to a buffer, submit,
 * wait, read. FrameInFlight submits without waiting, so a test can hold the GPU back with a
 * semaphore; FinishInFlight later frees its command buffers. Both start through Begin, share one
 * image, view and pool, and take the scheduler's submit mutex to use the queue. The instance is
 * borrowed and must outlive the target.
 */
#pragma once

// An image on the overlay's device that a test presents frames into: each
// frame is cleared to black, the overlay is rendered over it as the presenter
// renders it, and the pixels are read back.

#include <array>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "overlay/overlay_device.h"
#include "support/temp_dir.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace QmOverlayTest {

using Vulkan::DeviceTest::TestBuffer;
using Vulkan::DeviceTest::TestImage;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

struct Pixel {
    unsigned r, g, b, a;
};

struct Picture {
    std::vector<unsigned char> rgba;
    // Rows follow one another without padding, four bytes a pixel: (2, 1) is at (1 * 1280 + 2) * 4
    // = 5128, so r, g, b, a are bytes 5128 to 5131. x must stay below kWidth and y below kHeight.
    Pixel At(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    /// Pixels of the box (inclusive) that are not the cleared black.
    std::size_t Drawn(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                      std::uint32_t y1) const {
        // The colours must add up to more than 24, so (8, 8, 8) still counts as black and (9, 8,
        // 8) as drawn. Alpha plays no part.
        return Count(x0, y0, x1, y1, [](Pixel p) { return p.r + p.g + p.b > 24; });
    }
    // Both corners belong to the box, so the whole picture is (0, 0) to (kWidth - 1, kHeight - 1),
    // 921,600 pixels. A box whose second corner comes before its first counts 0.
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

class OffscreenTarget {
public:
    explicit OffscreenTarget(Vulkan::Instance& instance_) : instance{&instance_} {
        device = instance->GetDevice();
        VkImageCreateInfo create{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        create.imageType = VK_IMAGE_TYPE_2D;
        create.format = static_cast<VkFormat>(QmOverlayTest::kTargetFormat);
        create.extent = {kWidth, kHeight, 1};
        create.mipLevels = 1;
        create.arrayLayers = 1;
        create.samples = VK_SAMPLE_COUNT_1_BIT;
        // One usage for each thing a frame does to the image: the overlay draws to it, the copy
        // reads it, the clear writes it.
        create.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                       VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        image.emplace(*instance->GetAllocator(), create, Vulkan::DeviceTest::DeviceLocal());
        readback.emplace(*instance->GetAllocator(), kWidth * kHeight * 4,
                         VK_BUFFER_USAGE_TRANSFER_DST_BIT, Vulkan::DeviceTest::HostMapped());
        auto [view_result, made_view] = device.createImageView(
            {{}, image->Handle(), vk::ImageViewType::e2D, QmOverlayTest::kTargetFormat, {},
             {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}});
        EXPECT_EQ(view_result, vk::Result::eSuccess);
        view = made_view;
        auto [pool_result, made_pool] = device.createCommandPool(
            {vk::CommandPoolCreateFlagBits::eResetCommandBuffer, instance->GetQueueFamilyIndex()});
        EXPECT_EQ(pool_result, vk::Result::eSuccess);
        pool = made_pool;
    }

    ~OffscreenTarget() {
        (void)device.waitIdle();
        // Destroying the pool frees the command buffers still in it, which must not be pending;
        // the wait above sees to that. A gate given to FrameInFlight has to be signalled before,
        // or that wait does not end.
        device.destroyCommandPool(pool);
        device.destroyImageView(view);
        readback.reset();
        image.reset();
    }
    OffscreenTarget(const OffscreenTarget&) = delete;
    OffscreenTarget& operator=(const OffscreenTarget&) = delete;

    /// One presented frame: cleared to black, the overlay over it, read back.
    Picture Frame() {
        const vk::CommandBuffer cmd = Begin();
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        // The old layout is given as undefined, which lets the driver drop the last frame's
        // pixels; the clear writes them all anew.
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
        // The overlay blends over the cleared colour, so the clear must be finished and visible to
        // attachment reads as well as writes.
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
        // The frame's fence, as the presenter passes its own: one for the
        // process, as the renderer may ask for it after this target is gone.
        static const vk::Fence done = device.createFence({vk::FenceCreateFlagBits::eSignaled}).value;
        // The fence is handed over before the submission that will signal it; the same fence must
        // go to submit below.
        QmOverlay::Render(cmd, view, vk::Extent2D{kWidth, kHeight}, done);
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
        // A buffer row length and height of 0 mean tightly packed rows, which Picture::At counts
        // on.
        cmd.copyImageToBuffer(image->Handle(), vk::ImageLayout::eTransferSrcOptimal,
                              readback->Handle(),
                              vk::BufferImageCopy{0, 0, 0,
                                                  {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                  {0, 0, 0},
                                                  {kWidth, kHeight, 1}});
        (void)cmd.end();
        {
            std::scoped_lock lock{Vulkan::Scheduler::SubmitMutex()};
            const vk::SubmitInfo submit{{}, {}, cmd};
            // The fence is made signalled and left signalled by each frame, while submit needs it
            // unsignalled. Being static, it belongs to the first target's device, so targets in
            // one process must share that device, as StartedOverlay lets them.
            EXPECT_EQ(device.resetFences(done), vk::Result::eSuccess);
            EXPECT_EQ(instance->GetGraphicsQueue().submit(submit, done), vk::Result::eSuccess);
        }
        // The buffer is read and the command buffer freed only once the GPU is done with both. The
        // wait covers the whole device, frames left in flight too, so their gate must be signalled
        // by then.
        EXPECT_EQ(device.waitIdle(), vk::Result::eSuccess);
        device.freeCommandBuffers(pool, cmd);
        Picture picture;
        picture.rgba.assign(readback->Mapped(), readback->Mapped() + kWidth * kHeight * 4);
        if (const char* dump = std::getenv("QM_OVERLAY_TEST_DUMP")) {
            // The count runs across all targets of the process, so one run's dumps do not
            // overwrite each other.
            static int n = 0;
            QmTest::WriteFile(std::string{dump} + "/frame" + std::to_string(n++) + ".rgba",
                              std::string{picture.rgba.begin(), picture.rgba.end()});
        }
        return picture;
    }

    /// One frame recorded as Frame records it, submitted to wait for `gate`
    /// to reach `value` and to signal `done`, and left in flight.
    void FrameInFlight(vk::Fence done, vk::Semaphore gate, std::uint64_t value) {
        const vk::CommandBuffer cmd = Begin();
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        // Earlier frames in flight may still be drawing to the same image, so this barrier waits
        // for all earlier commands. There is no clear: where the overlay draws nothing the pixels
        // are undefined, and they are not read back.
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                            vk::PipelineStageFlagBits::eColorAttachmentOutput, {}, {}, {},
                            vk::ImageMemoryBarrier{vk::AccessFlagBits::eMemoryWrite,
                                                   vk::AccessFlagBits::eColorAttachmentRead |
                                                       vk::AccessFlagBits::eColorAttachmentWrite,
                                                   vk::ImageLayout::eUndefined,
                                                   vk::ImageLayout::eColorAttachmentOptimal,
                                                   VK_QUEUE_FAMILY_IGNORED,
                                                   VK_QUEUE_FAMILY_IGNORED,
                                                   image->Handle(),
                                                   range});
        QmOverlay::Render(cmd, view, vk::Extent2D{kWidth, kHeight}, done);
        (void)cmd.end();
        const vk::PipelineStageFlags stage = vk::PipelineStageFlagBits::eAllCommands;
        vk::TimelineSemaphoreSubmitInfo timeline{1, &value, 0, nullptr};
        vk::SubmitInfo submit{gate, stage, cmd};
        // The wait value travels in the pNext chain; timeline and value need to live only until
        // submit returns.
        submit.pNext = &timeline;
        std::scoped_lock lock{Vulkan::Scheduler::SubmitMutex()};
        EXPECT_EQ(instance->GetGraphicsQueue().submit(submit, done), vk::Result::eSuccess);
        // A command buffer cannot be freed while the GPU may still run it.
        in_flight.push_back(cmd);
    }
    /// Frees the command buffers of the frames left in flight (all done).
    void FinishInFlight() {
        EXPECT_EQ(device.waitIdle(), vk::Result::eSuccess);
        for (const vk::CommandBuffer cmd : in_flight) {
            device.freeCommandBuffers(pool, cmd);
        }
        in_flight.clear();
    }

private:
    /// A started command buffer of a frame the presenter is about to present.
    vk::CommandBuffer Begin() {
        QmOverlay::NotePresent();
        auto [alloc_result, buffers] =
            device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1});
        EXPECT_EQ(alloc_result, vk::Result::eSuccess);
        const vk::CommandBuffer cmd = buffers[0];
        (void)cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        return cmd;
    }

    std::vector<vk::CommandBuffer> in_flight;
    Vulkan::Instance* instance = nullptr;
    vk::Device device;
    std::optional<TestImage> image;
    std::optional<TestBuffer> readback;
    vk::ImageView view;
    vk::CommandPool pool;
};

} // namespace QmOverlayTest
