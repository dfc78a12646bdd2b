#pragma once

// What the texture-cache tests share: the buffer cache's fixture (device,
// scheduler, transfer layer, guest memory mapped through the runtime, page
// manager, buffer cache, a clock the test moves) with the real texture cache
// connected to the buffer cache, over memory figures the test sets.

#include <algorithm>
#include <memory>
#include <string>

#include "../buffer_cache/buffer_cache_fixture.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/texture_cache/texture_cache.h"

namespace TextureCacheTest {

using Common::SlotId;
using VideoCore::Image;
using VideoCore::ImageFlagBits;
using VideoCore::ImageInfo;
using VideoCore::TextureCache;
using BindingType = TextureCache::BindingType;

constexpr u64 kMiB = 1ull << 20;
constexpr u64 kGiB = 1ull << 30;

/// Device figures the test sets.
class FakeFigures final : public VideoCore::MemoryFigures {
public:
    bool HasBudget() const override { return has_budget; }
    u64 Usable() const override { return usable; }
    void Stats(u64& used_, u64& budget_now_) const override {
        used_ = used;
        budget_now_ = budget_now;
    }
    u64 BudgetNow() const override { return budget_now; }
    bool IsIntegrated() const override { return integrated; }
    u64 ReserveSize() const override { return reserve_size; }
    u64 ReserveUsed() const override { return reserve_used; }
    u64 BoundBytes() const override { return 0; }
    std::string AllocatorStats() const override { return "allocator statistics"; }

    bool has_budget = false;
    u64 usable = 0;
    u64 used = 0;
    u64 budget_now = 0;
    bool integrated = false;
    u64 reserve_size = 0;
    u64 reserve_used = 0;
};

/// A guest image description laid out by the image's own rules.
inline ImageInfo Describe(vk::Format format, u32 width, u32 height, u64 address, u32 levels = 1,
                          AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned,
                          u32 bits = 32) {
    ImageInfo info;
    info.pixel_format = format;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.levels = levels;
    info.num_bits = bits;
    info.tile_mode = tile_mode;
    info.array_mode = AmdGpu::GetArrayMode(tile_mode);
    if (tile_mode != AmdGpu::TileMode::DisplayLinearAligned) {
        info.props |= ImageInfo::Props::Tiled;
    }
    info.guest_address = address;
    info.UpdateSize();
    return info;
}

inline TextureCache::ImageDesc Request(const ImageInfo& info,
                                       BindingType type = BindingType::Texture) {
    TextureCache::ImageDesc desc;
    desc.info = info;
    desc.view_info.format = info.pixel_format;
    desc.view_info.range.levels = info.levels;
    desc.view_info.range.layers = info.layers;
    desc.type = type;
    return desc;
}

class TextureCacheFixture : public BufferCacheTest::CacheFixture {
protected:
    void SetUp() override {
        CacheFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        MakeTextures(std::make_unique<FakeFigures>());
    }

    void MakeTextures(std::unique_ptr<FakeFigures> made,
                      const VideoCore::GcSettings& settings = VideoCore::GcSettings{}) {
        DropTextures();
        figures = made.get();
        textures = std::make_unique<TextureCache>(*instance, *scheduler, *runtime, nullptr, *cache,
                                                  *pages, std::move(made),
                                                  &BufferCacheTest::TestClock);
        textures->gc_settings = settings;
        cache->SetTextureCache(&textures->BufferCacheCalls());
        rasterizer.also_invalidate = [this](VAddr address, u64 size) {
            textures->InvalidateMemory(address, size);
        };
    }

    void DropTextures() {
        if (textures == nullptr) {
            return;
        }
        scheduler->Finish();
        scheduler->PopPendingOperations();
        rasterizer.also_invalidate = nullptr;
        cache->SetTextureCache(nullptr);
        textures.reset();
        figures = nullptr;
    }

    void TearDown() override {
        if (textures != nullptr) {
            DropTextures();
        }
        CacheFixture::TearDown();
    }

    VAddr At(u64 offset) const { return base + offset; }

    SlotId Find(const ImageInfo& info, BindingType type = BindingType::Texture,
                bool exact = false) {
        TextureCache::ImageDesc desc = Request(info, type);
        return textures->FindImage(desc, exact);
    }

    Image& ImageOf(SlotId id) { return textures->GetImage(id); }

    /// Whether the image is in the page table at the address (a deleted
    /// image's slot may already be erased and must not be looked into).
    bool Listed(SlotId id, u64 address) {
        const std::vector<SlotId> entry = textures->PageEntry(address >> 20);
        return std::find(entry.begin(), entry.end(), id) != entry.end();
    }

    /// Level 0 of the image as the GPU holds it, rows of `pitch` texels.
    /// Level `level` of the image as the GPU holds it, rows of the level's pitch.
    std::vector<u8> ReadImage(Image& image, u32 level = 0) {
        const ImageInfo& info = image.info;
        const ImageInfo::MipInfo& mip = info.mips_layout[level];
        const u32 width = std::max(info.width >> level, 1u);
        const u32 height = std::max(info.height >> level, 1u);
        const u32 pitch = mip.pitch != 0 ? mip.pitch : info.pitch;
        const u32 bytes = pitch * height * (info.num_bits / 8);
        VideoCore::Buffer out{*instance, 0, bytes, VideoCore::MemoryType::HostCached, "image copy"};
        const vk::BufferImageCopy copy{0, pitch, height,
                                       vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor,
                                                                  level, 0, 1},
                                       vk::Offset3D{}, vk::Extent3D{width, height, 1}};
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

    /// Figures of a 16 GiB card with 1 GiB in use: the collector never passes.
    static std::unique_ptr<FakeFigures> QuietCard() {
        auto made = std::make_unique<FakeFigures>();
        made->has_budget = true;
        made->usable = 16 * kGiB;
        made->budget_now = 16 * kGiB;
        made->used = kGiB;
        return made;
    }

    FakeFigures* figures = nullptr;
    std::unique_ptr<TextureCache> textures;
};

} // namespace TextureCacheTest
