#pragma once

// What the transfer-layer tests on the installed driver share: a scheduler
// (with or without its recorder thread) and the runtime on it, buffers of
// the caches' kinds, a read-back of what the GPU wrote, and images made as
// the texture cache makes them.

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/slot_vector.h"
#include "renderer_vulkan/device_test_support.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan::TransferTest {

using VideoCore::Buffer;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;

/// A guest image description of the kind the cache makes.
inline ImageInfo Described(vk::Format format, u32 width, u32 height, u32 levels = 1,
                           u32 layers = 1, u32 samples = 1) {
    ImageInfo info;
    info.pixel_format = format;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.levels = levels;
    info.layers = layers;
    info.num_samples = samples;
    info.num_bits = 32;
    info.type = layers > 1 ? AmdGpu::ImageType::Color2DArray : AmdGpu::ImageType::Color2D;
    info.guest_address = 0x20000000;
    info.guest_size = width * height * 4 * layers;
    for (u32 mip = 0; mip < levels; ++mip) {
        info.mips_layout[mip].pitch = std::max(width >> mip, 1u);
    }
    return info;
}

class TransferFixture : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        scheduler = std::make_unique<Scheduler>(*instance, UseRecorder());
        runtime = std::make_unique<Runtime>(*instance, *scheduler);
        views = std::make_unique<Common::SlotVector<VideoCore::ImageView>>();
    }

    void TearDown() override {
        if (scheduler) {
            scheduler->Finish();
            // The blit helper's views go once their batch is done.
            scheduler->PopPendingOperations();
        }
        views.reset();
        images.clear();
        buffers.clear();
        runtime.reset();
        scheduler.reset();
        DeviceFixture::TearDown();
    }

    virtual bool UseRecorder() const { return false; }

    Buffer& MakeBuffer(u64 size, MemoryType type = MemoryType::HostCached) {
        buffers.push_back(std::make_unique<Buffer>(*instance, 0, size, type, "test buffer"));
        return *buffers.back();
    }

    /// A host-visible buffer holding the bytes.
    Buffer& Filled(const std::vector<u8>& bytes) {
        Buffer& buffer = MakeBuffer(bytes.size(), MemoryType::HostUncached);
        std::memcpy(buffer.MappedData().data(), bytes.data(), bytes.size());
        return buffer;
    }

    Image& MakeImage(const ImageInfo& info) {
        images.push_back(std::make_unique<Image>(*instance, *runtime, *views, info));
        return *images.back();
    }

    /// Submits with the GPU's writes made visible to the host, and waits.
    void FinishForHost() {
        runtime->FlushBarriers();
        scheduler->Record([](vk::CommandBuffer cmdbuf) {
            const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                             vk::AccessFlagBits2::eMemoryWrite,
                                             vk::PipelineStageFlagBits2::eHost,
                                             vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, barrier, {}, {}});
        });
        scheduler->Finish();
    }

    static std::vector<u8> Bytes(const Buffer& buffer, u64 offset, u64 size) {
        const u8* data = buffer.MappedData().data() + offset;
        return {data, data + size};
    }

    /// Downloads level `mip`, layer `layer` of the image (tightly packed).
    std::vector<u8> Download(Image& image, u32 bytes_per_texel, u32 mip = 0, u32 layer = 0,
                             vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor) {
        const u32 width = std::max(image.info.width >> mip, 1u);
        const u32 height = std::max(image.info.height >> mip, 1u);
        const u64 size = u64{width} * height * bytes_per_texel;
        Buffer& target = MakeBuffer(size);
        const vk::BufferImageCopy region{0, 0, 0, {aspect, mip, layer, 1}, {0, 0, 0},
                                         {width, height, 1}};
        runtime->DownloadImage(image, target, {&region, 1});
        FinishForHost();
        return Bytes(target, 0, size);
    }

    /// Uploads tightly packed texels into level `mip`, layer `layer`.
    void Upload(Image& image, const std::vector<u8>& texels, u32 mip = 0, u32 layer = 0) {
        Buffer& source = Filled(texels);
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, mip, layer, 1}, {0, 0, 0},
            {std::max(image.info.width >> mip, 1u), std::max(image.info.height >> mip, 1u), 1}};
        runtime->UploadImage(image, source, {&region, 1});
    }

    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<Common::SlotVector<VideoCore::ImageView>> views;
    std::vector<std::unique_ptr<Image>> images;
    std::vector<std::unique_ptr<Buffer>> buffers;
};

/// A byte pattern that differs from position to position and seed to seed.
inline std::vector<u8> Pattern(size_t size, u32 seed) {
    std::vector<u8> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<u8>((i * 131 + seed * 29 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

} // namespace Vulkan::TransferTest
