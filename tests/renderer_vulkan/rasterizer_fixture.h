#pragma once

// A rasterizer on the test device over a command processor of its own and
// direct memory mapped read-write in the game window through the runtime's
// memory services, with the fault handler installed and the GPU side of it on.

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "../runtime_memory/test_support.h"
#include "renderer_vulkan/device_test_support.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan::DeviceTest {

class RasterizerFixture : public DeviceFixture {
protected:
    static constexpr u64 kGuestAlign = 4ull << 20;

    /// guest_size bytes of guest memory; a scheduler that records through
    /// its record chunks when use_recorder is set.
    RasterizerFixture(u64 guest_size_, bool use_recorder_)
        : guest_size{guest_size_}, use_recorder{use_recorder_} {}

    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        base = MapGuest(block, guest_size);
        ASSERT_NE(base, 0u);
        scheduler = std::make_unique<Scheduler>(*instance, use_recorder);
        runtime = std::make_unique<Runtime>(*instance, *scheduler);
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        rasterizer = std::make_unique<Rasterizer>(*instance, *scheduler, *runtime, liverpool.get());
        runtime_fault_set_gpu_enabled(1);
    }

    void TearDown() override {
        if (scheduler) {
            scheduler->Finish();
        }
        rasterizer.reset();
        runtime_fault_set_gpu_enabled(0);
        liverpool.reset();
        runtime.reset();
        scheduler.reset();
        if (base != 0) {
            runtime_memory_gpu_protect(base, guest_size, true, true);
            ::Runtime::Memory::direct_unmap(reinterpret_cast<void*>(base), guest_size);
        }
        block.reset();
        DeviceFixture::TearDown();
    }

    /// Maps size bytes of direct memory read-write in the game window; 0 when
    /// that fails.
    static VAddr MapGuest(std::unique_ptr<MemoryTest::DirectBlock>& out, u64 size) {
        out = std::make_unique<MemoryTest::DirectBlock>(size, kGuestAlign);
        void* at = nullptr;
        if (::Runtime::Memory::direct_map(&at, size, MemoryTest::kReadWrite, 0, out->offset(),
                                          kGuestAlign) != 0) {
            return 0;
        }
        return reinterpret_cast<VAddr>(at);
    }

    AmdGpu::Regs& Regs() { return liverpool->registers; }

    /// Waits for the GPU and runs what waited for it.
    void Complete() {
        scheduler->Finish();
        scheduler->PopPendingOperations();
    }

    /// Runs f on the command processor's thread and waits for it (at once
    /// when already there). The scheduler and the caches are the command
    /// processor's: a test that submitted work reads the results there, not
    /// beside the thread's own end-of-pass work.
    template <typename F>
    void OnCommandProcessor(F&& f) {
        if (liverpool->IsCommandProcessorThread()) {
            f();
            return;
        }
        liverpool->SendCommand<true>(std::forward<F>(f));
    }

    /// Level 0, layer `layer` of the image as the GPU holds it.
    std::vector<u8> ReadImage(VideoCore::Image& image, vk::ImageAspectFlagBits aspect,
                              u32 layer = 0) {
        std::vector<u8> pixels;
        OnCommandProcessor([&] { pixels = ReadImageHere(image, aspect, layer); });
        return pixels;
    }

    std::vector<u8> ReadImageHere(VideoCore::Image& image, vk::ImageAspectFlagBits aspect,
                                  u32 layer) {
        const VideoCore::ImageInfo& info = image.info;
        const u32 bytes = info.width * info.height * 4;
        VideoCore::Buffer out{*instance, 0, bytes, VideoCore::MemoryType::HostCached, "read"};
        const vk::BufferImageCopy copy{0, info.width, info.height,
                                       vk::ImageSubresourceLayers{aspect, 0, layer, 1},
                                       vk::Offset3D{}, vk::Extent3D{info.width, info.height, 1}};
        runtime->DownloadImage(image, out, std::span{&copy, 1});
        const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eTransfer,
                                         vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eHost,
                                         vk::AccessFlagBits2::eHostRead};
        runtime->FlushBarriers();
        scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
        Complete();
        out.Invalidate(0, bytes);
        const u8* data = out.MappedData().data();
        return {data, data + bytes};
    }

    /// The image the texture cache holds for colour target i (with the size
    /// hint the command processor read for it).
    VideoCore::Image& ColorImage(u32 i, AmdGpu::CbDbExtent hint = {}) {
        VideoCore::Image* image = nullptr;
        OnCommandProcessor([&] {
            const AmdGpu::ColorBuffer buffer = Regs().ColorTarget(i);
            VideoCore::TextureCache::ImageDesc desc;
            desc.info = VideoCore::ImageInfo(buffer, hint);
            desc.view_info = VideoCore::ImageViewInfo(buffer);
            desc.type = VideoCore::TextureCache::BindingType::RenderTarget;
            VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
            image = &cache.GetImage(cache.FindImage(desc, true));
        });
        return *image;
    }

    /// Whether every 32-bit pixel equals the value.
    static bool AllPixels(const std::vector<u8>& pixels, u32 rgba) {
        for (size_t i = 0; i + 4 <= pixels.size(); i += 4) {
            u32 value;
            std::memcpy(&value, pixels.data() + i, 4);
            if (value != rgba) {
                return false;
            }
        }
        return true;
    }

    const u64 guest_size;
    const bool use_recorder;
    std::unique_ptr<MemoryTest::DirectBlock> block;
    VAddr base = 0;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Runtime> runtime;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Rasterizer> rasterizer;
};

} // namespace Vulkan::DeviceTest
