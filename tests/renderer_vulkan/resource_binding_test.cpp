// The rasterizer's resource binding one stage at a time, over guest memory
// mapped through the runtime and a real buffer and texture cache on the test
// device: buffer descriptors by type, null and rejected descriptors, push
// offsets, clip planes, mip fall-back arrays, an image bound twice, the
// capacities, merged vertex ranges, the index buffer's start and the camera
// block's offer.

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/rasterizer_fixture.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_targets.h"
#include "video_core/texture_cache/texture_cache.h"

namespace {
namespace resource_binding_test {

using Shader::Backend::Bindings;

constexpr u64 kGuestSize = 8ull << 20;

/// A V# of `records` records of `stride` bytes (32-bit float data).
std::array<u32, 4> BufferSharp(u64 address, u32 stride, u32 records) {
    return {static_cast<u32>(address), static_cast<u32>(address >> 32) | stride << 16, records,
            4 | 5 << 3 | 6 << 6 | 7 << 9 | 7u << 12 | 4u << 15};
}

/// A T# of a linear 2D image of `levels` levels, base level `base`, last
/// level `last`, with the given formats and rows `pitch` texels apart.
std::array<u32, 8> ImageSharp(u64 address, u32 width, u32 height, u32 dfmt, u32 nfmt,
                              u32 base = 0, u32 last = 0, u32 pitch = 64) {
    return {static_cast<u32>(address >> 8),
            static_cast<u32>(address >> 40) | dfmt << 20 | nfmt << 26,
            (width - 1) | (height - 1) << 14,
            4 | 5 << 3 | 6 << 6 | 7 << 9 | base << 12 | last << 16 | 8u << 20 | 9u << 28,
            (pitch - 1) << 13,
            0,
            0,
            0};
}

/// A stage whose descriptors are read from its flat table.
struct Stage {
    Stage() : info{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0xB1D0, {}, 0} {}

    template <typename Resource, size_t N>
    Resource& Locate(Resource& resource, const std::array<u32, N>& words) {
        for (size_t i = 0; i < N; ++i) {
            resource.flatbuf_off_dw[i] = static_cast<u16>(info.flattened_ud_buf.size());
            info.flattened_ud_buf.push_back(words[i]);
        }
        resource.flatbuf_word_mask = static_cast<u8>((1u << N) - 1);
        return resource;
    }
    Shader::BufferResource& AddBuffer(const std::array<u32, 4>& sharp, bool written = false) {
        Shader::BufferResource resource;
        resource.is_written = written;
        return Locate(info.buffers.emplace_back(resource), sharp);
    }
    Shader::BufferResource& AddTyped(Shader::BufferType type) {
        Shader::BufferResource& resource = info.buffers.emplace_back();
        resource.buffer_type = type;
        return resource;
    }
    Shader::ImageResource& AddImage(const std::array<u32, 8>& sharp, bool written = false,
                                    u16 mip_fallback = 0) {
        Shader::ImageResource resource;
        resource.is_written = written;
        resource.mip_fallback = mip_fallback;
        return Locate(info.images.emplace_back(resource), sharp);
    }
    Shader::SamplerResource& AddSampler() {
        return Locate(info.samplers.emplace_back(), std::array<u32, 4>{2 | 2 << 3 | 2 << 6, 0, 0, 0});
    }

    Shader::Info info;
};

class ResourceBinding : public Vulkan::DeviceTest::RasterizerFixture {
protected:
    ResourceBinding() : RasterizerFixture(kGuestSize, true) {}

    /// Binds the stage's buffers, then its images and samplers, as one draw.
    void Bind(const Stage& stage) {
        rasterizer->BeginBinding();
        bindings = {};
        push = {};
        write_index = 0;
        rasterizer->BindBuffers(stage.info, nullptr, bindings, push, write_index);
        bool barriers = false;
        rasterizer->BindTextures(stage.info, nullptr, bindings, write_index, barriers, false);
    }

    /// The stage bound with standard error captured: what it logged.
    std::string BindLogged(const Stage& stage) {
        ::testing::internal::CaptureStderr();
        Bind(stage);
        return ::testing::internal::GetCapturedStderr();
    }

    /// The offset the buffer cache gives a written guest range (its arena's).
    u64 CacheOffset(u64 address, u32 size) {
        return rasterizer->GetBufferCache().ObtainBuffer(address, size, true, false).offset;
    }

    u64 Alignment() const {
        return instance->GetProperties().limits.minStorageBufferOffsetAlignment;
    }

    void TearDown() override {
        if (rasterizer) {
            rasterizer->ReleaseBoundImages();
        }
        RasterizerFixture::TearDown();
    }

    Bindings bindings{};
    Shader::PushData push{};
    u32 write_index = 0;
};

// Every buffer type takes one storage-buffer write at the next binding; a
// V# with no address or no records binds a null buffer over the whole range
// and writes no push offset.
TEST_F(ResourceBinding, BufferDescriptorsByType) {
    Stage stage;
    stage.AddBuffer(BufferSharp(0, 16, 4));                  // 0: no address
    stage.AddBuffer(BufferSharp(base + 0x1000, 16, 0));      // 1: no records
    stage.AddBuffer(BufferSharp(base + 0x2000, 0, 64));      // 2: stride 0, 64 bytes
    stage.AddTyped(Shader::BufferType::GdsBuffer);           // 3
    stage.AddTyped(Shader::BufferType::Flatbuf);             // 4
    stage.AddTyped(Shader::BufferType::BdaPagetable);        // 5
    stage.AddTyped(Shader::BufferType::FaultBuffer);         // 6
    Bind(stage);
    const auto writes = rasterizer->DescriptorWrites();
    const auto infos = rasterizer->BufferInfos();
    ASSERT_EQ(writes.size(), 7u);
    ASSERT_EQ(infos.size(), 7u);
    for (u32 i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(writes[i].dstBinding, i);
        EXPECT_EQ(writes[i].descriptorCount, 1u);
        EXPECT_EQ(writes[i].descriptorType, vk::DescriptorType::eStorageBuffer);
        EXPECT_EQ(writes[i].pBufferInfo, &infos[i]);
    }
    EXPECT_EQ(bindings.next_binding, 7u);
    EXPECT_EQ(bindings.next_buffer, 7u);
    for (u32 i : {0u, 1u}) {
        EXPECT_FALSE(infos[i].buffer) << i;
        EXPECT_EQ(infos[i].offset, 0u) << i;
        EXPECT_EQ(infos[i].range, VK_WHOLE_SIZE) << i;
    }
    EXPECT_TRUE(infos[2].buffer);
    EXPECT_EQ(infos[2].range - push.buf_offsets[2], 64u) << "64 bytes and the adjustment";
    VideoCore::BufferCache& cache = rasterizer->GetBufferCache();
    EXPECT_EQ(infos[3].buffer, cache.GetGdsBuffer().Handle());
    EXPECT_EQ(infos[3].range, cache.GetGdsBuffer().SizeBytes());
    EXPECT_EQ(infos[4].buffer, cache.GetStreamBuffer().Handle());
    EXPECT_EQ(infos[4].range, stage.info.flattened_ud_buf.size() * 4);
    const u8* stream = cache.GetStreamBuffer().MappedData().data();
    EXPECT_EQ(std::memcmp(stream + infos[4].offset, stage.info.flattened_ud_buf.data(),
                          infos[4].range),
              0)
        << "the flat table's words";
    EXPECT_EQ(infos[5].buffer, cache.GetPageTable().Handle());
    EXPECT_EQ(infos[6].buffer, cache.GetFaultManager().GetFaultBuffer().Handle());
    EXPECT_EQ(push.buf_offsets[0], 0u);
    EXPECT_EQ(push.buf_offsets[1], 0u);
}

// A constant buffer of the camera block's size (864 bytes, stride 0 counting
// as 1) bound during a G-buffer pass is offered to the camera-motion tracker
// at its address; other sizes, and any buffer outside a G-buffer pass, are
// not.
TEST_F(ResourceBinding, CameraBlockIsOfferedDuringTheGBufferPass) {
    const u64 address = base + 0x3000;
    const struct {
        const char* name;
        u32 stride, records;
        bool gbuffer_pass;
        bool offered;
    } cases[] = {
        {"48 x 18 in the G-buffer pass", 48, 18, true, true},
        {"stride 0 x 864", 0, 864, true, true},
        {"16 bytes more", 16, 55, true, false},
        {"16 bytes less", 16, 53, true, false},
        {"outside the G-buffer pass", 48, 18, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        stage.AddBuffer(BufferSharp(address, c.stride, c.records));
        rasterizer->GetCameraMotion().TakeOffered();
        rasterizer->SetGBufferPass(c.gbuffer_pass);
        Bind(stage);
        rasterizer->SetGBufferPass(false);
        ASSERT_EQ(rasterizer->BufferInfos().size(), 1u);
        EXPECT_TRUE(rasterizer->BufferInfos()[0].buffer) << "bound either way";
        EXPECT_EQ(rasterizer->GetCameraMotion().TakeOffered(),
                  c.offered ? reinterpret_cast<const float*>(address) : nullptr);
    }
}

// The offset the buffer cache gives a written range, modulo the device's
// storage alignment, goes to the push data, and the bound range starts that much
// earlier; an adjustment that is not a whole dword is said.
TEST_F(ResourceBinding, PushOffsetsOfUnalignedBuffers) {
    const u64 alignment = Alignment();
    if (alignment < 16) {
        GTEST_SKIP() << "the device aligns storage buffers to " << alignment << " bytes";
    }
    const struct {
        u64 past;
        bool message;
    } cases[] = {{6, true}, {8, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.past);
        // An address whose cache offset lies c.past bytes past the alignment.
        u64 address = base + 0x4000;
        address += (c.past + alignment - CacheOffset(address, 64) % alignment) % alignment;
        ASSERT_EQ(CacheOffset(address, 64) % alignment, c.past);
        Stage stage;
        stage.AddBuffer(BufferSharp(address, 4, 16), true);
        const std::string log = BindLogged(stage);
        const auto info = rasterizer->BufferInfos()[0];
        EXPECT_EQ(push.buf_offsets[0], c.past);
        EXPECT_EQ(info.range, 64 + c.past);
        EXPECT_EQ(info.offset, CacheOffset(address, 64) - c.past);
        EXPECT_EQ(log.find("isn't dword aligned") != std::string::npos, c.message) << log;
    }
}

// A V# that runs past the end of the guest mapping is bound with its mapped
// part and the clamp is said.
TEST_F(ResourceBinding, BufferPastTheMappingIsClamped) {
    Stage stage;
    stage.AddBuffer(BufferSharp(base + kGuestSize - 64, 4, 32));
    const std::string log = BindLogged(stage);
    const auto info = rasterizer->BufferInfos()[0];
    EXPECT_EQ(info.range - push.buf_offsets[0], 64u);
    EXPECT_NE(log.find("Clamped size from 128 to 64 for stage 0xb1d0"), std::string::npos) << log;
}

// User clip planes: no UCP enable bit binds a null buffer; any bit binds the
// 24 plane words from the stream buffer.
TEST_F(ResourceBinding, ClipPlanesFollowTheEnableBits) {
    for (u32 i = 0; i < 24; ++i) {
        Regs()[0xA16F + i] = std::bit_cast<u32>(static_cast<float>(i) + 0.5f);
    }
    const struct {
        u32 clip_cntl;
        bool bound;
    } cases[] = {{0, false}, {1u << 16, false}, {1, true}, {1u << 5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip_cntl);
        Regs()[0xA204] = c.clip_cntl;
        Stage stage;
        stage.AddTyped(Shader::BufferType::ClipPlanes);
        Bind(stage);
        const auto info = rasterizer->BufferInfos()[0];
        EXPECT_EQ(static_cast<bool>(info.buffer), c.bound);
        if (!c.bound) {
            EXPECT_EQ(info.range, VK_WHOLE_SIZE);
            continue;
        }
        ASSERT_EQ(info.range, 96u);
        std::array<float, 24> planes;
        std::memcpy(planes.data(),
                    rasterizer->GetBufferCache().GetStreamBuffer().MappedData().data() + info.offset,
                    96);
        for (u32 i = 0; i < 24; ++i) {
            EXPECT_EQ(planes[i], static_cast<float>(i) + 0.5f) << i;
        }
    }
}

// Null and rejected T#s bind a null image (no view, GENERAL) in their own
// sampled-image write; only the rejected ones are said.
TEST_F(ResourceBinding, NullAndRejectedImages) {
    const u64 texture = base + 0x10000;
    const struct {
        const char* name;
        std::array<u32, 8> sharp;
        bool logged;
    } cases[] = {
        {"address 0", ImageSharp(0, 4, 4, 10, 0), false},
        {"data format 0", ImageSharp(texture, 4, 4, 0, 0), false},
        {"address at 2^40", ImageSharp(u64{1} << 40, 4, 4, 10, 0), true},
        {"data format 15", ImageSharp(texture, 4, 4, 15, 0), true},
        {"number format 8", ImageSharp(texture, 4, 4, 10, 8), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        stage.AddImage(c.sharp);
        stage.AddSampler();
        const std::string log = BindLogged(stage);
        const auto writes = rasterizer->DescriptorWrites();
        const auto infos = rasterizer->ImageInfos();
        ASSERT_EQ(writes.size(), 2u);
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(writes[0].descriptorType, vk::DescriptorType::eSampledImage);
        EXPECT_EQ(writes[0].dstBinding, 0u);
        EXPECT_FALSE(infos[0].imageView);
        EXPECT_EQ(infos[0].imageLayout, vk::ImageLayout::eGeneral);
        EXPECT_EQ(writes[1].descriptorType, vk::DescriptorType::eSampler);
        EXPECT_EQ(writes[1].dstBinding, 1u);
        EXPECT_TRUE(infos[1].sampler);
        EXPECT_EQ(log.find("Rejecting invalid T#") != std::string::npos, c.logged) << log;
        EXPECT_TRUE(rasterizer->BoundImages().empty());
    }
}

// The number formats an image is bound with.
TEST_F(ResourceBinding, NumberFormatsAreRemapped) {
    const struct {
        const char* name;
        u32 dfmt, nfmt;
        vk::Format format;
    } cases[] = {
        {"unorm on 32", 4, 0, vk::Format::eR32Uint},
        {"float on 8", 1, 7, vk::Format::eR8Uint},
        {"srgb on 8_8_8_8 stays srgb", 10, 9, vk::Format::eR8G8B8A8Srgb},
        {"unorm on 8_8_8_8", 10, 0, vk::Format::eR8G8B8A8Unorm},
    };
    u64 at = base + 0x20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        stage.AddImage(ImageSharp(at, 4, 4, c.dfmt, c.nfmt));
        at += 0x10000;
        Bind(stage);
        ASSERT_EQ(rasterizer->BoundImages().size(), 1u);
        VideoCore::Image& image = rasterizer->GetTextureCache().GetImage(rasterizer->BoundImages()[0]);
        EXPECT_EQ(image.info.pixel_format, c.format);
        EXPECT_TRUE(rasterizer->ImageInfos()[0].imageView);
        rasterizer->ReleaseBoundImages();
    }
}

// Mip fall-back mode 1 on levels 2 to 5 binds one view per level in one
// write of four descriptors; the next resource's binding follows them.
TEST_F(ResourceBinding, MipFallbackTakesOneDescriptorPerLevel) {
    Stage stage;
    stage.AddImage(ImageSharp(base + 0x40000, 64, 64, 10, 0, 2, 5), false, 1);
    stage.AddSampler();
    Bind(stage);
    const auto writes = rasterizer->DescriptorWrites();
    const auto infos = rasterizer->ImageInfos();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].dstBinding, 0u);
    EXPECT_EQ(writes[0].descriptorCount, 4u);
    EXPECT_EQ(writes[0].pImageInfo, &infos[0]);
    EXPECT_EQ(writes[1].dstBinding, 4u);
    EXPECT_EQ(writes[1].descriptorType, vk::DescriptorType::eSampler);
    ASSERT_EQ(infos.size(), 5u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_TRUE(infos[i].imageView) << i;
        for (u32 j = 0; j < i; ++j) {
            EXPECT_NE(infos[i].imageView, infos[j].imageView) << "level views " << i << ", " << j;
        }
    }
    EXPECT_EQ(bindings.next_binding, 5u);
}

// One image read and then written by the same stage: the second binding
// marks it, and both views are bound in GENERAL.
TEST_F(ResourceBinding, ImageBoundTwiceUsesGeneral) {
    const auto sharp = ImageSharp(base + 0x80000, 16, 16, 10, 0);
    Stage once;
    once.AddImage(sharp);
    Bind(once);
    EXPECT_EQ(rasterizer->ImageInfos()[0].imageLayout, vk::ImageLayout::eShaderReadOnlyOptimal);
    rasterizer->ReleaseBoundImages();

    Stage twice;
    twice.AddImage(sharp);
    twice.AddImage(sharp, true);
    Bind(twice);
    const auto writes = rasterizer->DescriptorWrites();
    const auto infos = rasterizer->ImageInfos();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(writes[0].descriptorType, vk::DescriptorType::eSampledImage);
    EXPECT_EQ(writes[1].descriptorType, vk::DescriptorType::eStorageImage);
    EXPECT_EQ(infos[0].imageLayout, vk::ImageLayout::eGeneral);
    EXPECT_EQ(infos[1].imageLayout, vk::ImageLayout::eGeneral);
    ASSERT_FALSE(rasterizer->BoundImages().empty());
    const VideoCore::Image& image =
        rasterizer->GetTextureCache().GetImage(rasterizer->BoundImages()[0]);
    EXPECT_NE(image.binding & Vulkan::TargetBinding::Storage, 0u);
}


// A stage bound with its prepared stage records its texture set; bound
// again with nothing changed it replays the set (a hit, with the recorded
// view); after another image is registered the set misses by generation, is
// recorded again and then replayed.
TEST_F(ResourceBinding, TextureSetHitsAndGenerationMisses) {
    const auto words = ImageSharp(base + 0x10000, 4, 4, 10, 0);
    Stage stage;
    stage.AddImage(words);
    stage.AddSampler();
    AmdGpu::Image sharp{};
    std::copy(words.begin(), words.end(), sharp.words.begin());
    const u64 key_hash = Vulkan::ImageKeyHash(sharp, 0);
    const AmdGpu::Sampler sampler = stage.info.samplers[0].GetSharp(stage.info);
    Vulkan::PreparedStage prepared;
    prepared.info = &stage.info;
    prepared.images = &sharp;
    prepared.image_key_hashes = &key_hash;
    prepared.samplers = &sampler;
    prepared.image_count = 1;
    prepared.sampler_count = 1;

    const struct {
        const char* name;
        bool register_other;
        u64 hits, miss_key, miss_generation;
    } steps[] = {
        {"the first bind records the set", false, 0, 1, 0},
        {"unchanged: replayed", false, 1, 1, 0},
        {"another image registered", true, 1, 1, 1},
        {"recorded again: replayed", false, 2, 1, 1},
    };
    const auto start = rasterizer->GetTextureSetCounts();
    vk::ImageView first_view{};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.register_other) {
            const auto other = ImageSharp(base + 0x40000, 8, 8, 10, 0);
            AmdGpu::Image other_sharp{};
            std::copy(other.begin(), other.end(), other_sharp.words.begin());
            VideoCore::TextureCache::ImageDesc desc;
            Shader::ImageResource resource;
            desc.info = VideoCore::ImageInfo(other_sharp, resource);
            desc.view_info = VideoCore::ImageViewInfo(other_sharp, resource);
            ASSERT_TRUE(rasterizer->GetTextureCache().FindImage(desc, false));
        }
        rasterizer->BeginBinding();
        bindings = {};
        write_index = 0;
        bool barriers = false;
        rasterizer->BindTextures(stage.info, &prepared, bindings, write_index, barriers, false);
        const auto writes = rasterizer->DescriptorWrites();
        const auto infos = rasterizer->ImageInfos();
        ASSERT_EQ(writes.size(), 2u);
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(writes[0].descriptorType, vk::DescriptorType::eSampledImage);
        EXPECT_EQ(writes[0].pImageInfo, &infos[0]);
        EXPECT_EQ(writes[1].descriptorType, vk::DescriptorType::eSampler);
        EXPECT_EQ(infos[0].imageLayout, vk::ImageLayout::eShaderReadOnlyOptimal);
        ASSERT_TRUE(infos[0].imageView);
        if (!first_view) {
            first_view = infos[0].imageView;
        }
        EXPECT_EQ(infos[0].imageView, first_view);
        EXPECT_EQ(rasterizer->BoundImages().size(), 1u);
        const auto counts = rasterizer->GetTextureSetCounts();
        EXPECT_EQ(counts.hits - start.hits, step.hits);
        EXPECT_EQ(counts.miss_key - start.miss_key, step.miss_key);
        EXPECT_EQ(counts.miss_generation - start.miss_generation, step.miss_generation);
        rasterizer->ReleaseBoundImages();
    }
}

// A cube T# and a two-cube array bound through texture binding: the image
// holds six layers a cube, and the descriptor's view spans whole cubes even
// when LAST_ARRAY names less than a cube or asks past the image.
TEST_F(ResourceBinding, CubeTexturesBindEveryFace) {
    const struct {
        const char* name;
        u32 depth, last_array;
        u32 layers;
    } cases[] = {
        {"a cube, LAST_ARRAY 0", 0, 0, 6},
        {"two cubes, LAST_ARRAY 1: a whole cube", 1, 1, 6},
        {"two cubes, LAST_ARRAY 11 (faces)", 1, 11, 12},
        {"two cubes, LAST_ARRAY past the image", 1, 40, 12},
    };
    u64 offset = 0x100000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto words = ImageSharp(base + offset, 8, 8, 10, 0);
        offset += 0x10000;
        words[3] = (words[3] & 0x0FFFFFFF) | 11u << 28;  // TYPE Cube
        words[4] |= c.depth;                             // DEPTH
        words[5] = c.last_array << 13;                   // LAST_ARRAY
        Stage stage;
        stage.AddImage(words);
        Bind(stage);
        ASSERT_EQ(rasterizer->BoundImages().size(), 1u);
        auto& cache = rasterizer->GetTextureCache();
        const VideoCore::Image& image = cache.GetImage(rasterizer->BoundImages()[0]);
        EXPECT_EQ(image.info.layers, 6 * (c.depth + 1));
        const vk::ImageView handle = rasterizer->ImageInfos()[0].imageView;
        ASSERT_TRUE(handle);
        bool found = false;
        for (const Common::SlotId view_id : image.backing_image->image_view_ids) {
            const VideoCore::ImageView& view = cache.GetImageView(view_id);
            if (view.Handle() == handle) {
                found = true;
                EXPECT_EQ(view.info.type, AmdGpu::ImageType::Color2DArray);
                EXPECT_EQ(view.info.range.base_layer, 0u);
                EXPECT_EQ(view.info.range.layers, c.layers);
            }
        }
        EXPECT_TRUE(found);
        rasterizer->ReleaseBoundImages();
    }
}

/// Scene targets at a reduced raster size whose one proxy stands for every
/// image carrying the proxy mark.
class FakeSceneTargets final : public Vulkan::SceneTargets {
public:
    FakeSceneTargets(Vulkan::Runtime& runtime, vk::ImageView proxy)
        : SceneTargets(runtime), proxy{proxy} {}
    void NativeAccess(VideoCore::Image&, vk::AccessFlags2) override {}
    Size RasterSize() const override { return {1280, 720}; }
    ProxyView SampleProxy(VideoCore::Image& image, const VideoCore::ImageViewInfo&) override {
        ++asked;
        return image.scene_proxy ? ProxyView{proxy, vk::ImageLayout::eGeneral} : ProxyView{};
    }
    vk::ImageView proxy;
    u32 asked = 0;
};

// With scene targets at a reduced size, a plain read of a proxied image binds
// the proxy; a read that needs the native image binds the image itself.
TEST_F(ResourceBinding, ScenePlainReadsTakeTheProxyAndNativeReadsAreNamed) {
    const auto other = ImageSharp(base + 0x60000, 8, 8, 10, 0);
    Stage proxy_source;
    proxy_source.AddImage(other);
    Bind(proxy_source);
    const vk::ImageView proxy_view = rasterizer->ImageInfos()[0].imageView;
    rasterizer->ReleaseBoundImages();

    const auto words = ImageSharp(base + 0x70000, 8, 8, 10, 0);
    Stage plain;
    plain.AddImage(words);
    Bind(plain);  // no scene targets yet: the image itself
    const Common::SlotId id = rasterizer->BoundImages()[0];
    const vk::ImageView native_view = rasterizer->ImageInfos()[0].imageView;
    rasterizer->ReleaseBoundImages();
    rasterizer->GetTextureCache().GetImage(id).scene_proxy = true;

    FakeSceneTargets scene{*runtime, proxy_view};
    Bind(plain);
    EXPECT_EQ(scene.asked, 1u);
    EXPECT_EQ(rasterizer->ImageInfos()[0].imageView, proxy_view);
    EXPECT_EQ(rasterizer->ImageInfos()[0].imageLayout, vk::ImageLayout::eGeneral);
    rasterizer->ReleaseBoundImages();

    Stage native;
    native.AddImage(words).needs_native = true;
    Bind(native);
    EXPECT_EQ(scene.asked, 1u);
    EXPECT_EQ(rasterizer->ImageInfos()[0].imageView, native_view);
    rasterizer->ReleaseBoundImages();
    rasterizer->GetTextureCache().GetImage(id).scene_proxy = false;
}

// An image with an alias binds the alias while it is the same live image;
// once the alias image is freed and another image takes its address (a new
// serial), the alias is cleared and the image binds itself. Binding-cache
// hits and texture-set hits store the scheduler's tick as the last-bound tick.
TEST_F(ResourceBinding, AliasesAndLastBoundTicks) {
    auto& cache = rasterizer->GetTextureCache();
    const auto words = ImageSharp(base + 0x10000, 4, 4, 10, 0);
    const auto other_words = ImageSharp(base + 0x40000, 8, 8, 10, 0);
    const auto find = [&](const std::array<u32, 8>& w) {
        AmdGpu::Image sharp{};
        std::copy(w.begin(), w.end(), sharp.words.begin());
        VideoCore::TextureCache::ImageDesc desc;
        Shader::ImageResource resource;
        desc.info = VideoCore::ImageInfo(sharp, resource);
        desc.view_info = VideoCore::ImageViewInfo(sharp, resource);
        return cache.FindImage(desc, false);
    };
    Stage stage;
    stage.AddImage(words);
    Bind(stage);
    ASSERT_EQ(rasterizer->BoundImages().size(), 1u);
    const Common::SlotId own = rasterizer->BoundImages()[0];
    rasterizer->ReleaseBoundImages();
    const auto tick = [&] { return scheduler->GetMasterSemaphore()->CurrentTick(); };

    // A cache hit stores the tick.
    cache.GetImage(own).tick_accessed_last = 0;
    Bind(stage);
    EXPECT_EQ(cache.GetImage(own).tick_accessed_last, tick());
    rasterizer->ReleaseBoundImages();

    // A live alias is followed.
    const Common::SlotId alias = find(other_words);
    ASSERT_TRUE(alias);
    cache.SetAlias(own, alias);
    Bind(stage);
    ASSERT_EQ(rasterizer->BoundImages().size(), 1u);
    EXPECT_EQ(rasterizer->BoundImages()[0], alias);
    EXPECT_EQ(cache.GetImage(own).alias_id, alias);
    rasterizer->ReleaseBoundImages();

    // The alias image freed and its address taken by a new image.
    const u64 old_serial = cache.GetImage(alias).serial;
    OnCommandProcessor([&] { cache.UnmapMemory(base + 0x40000, 0x1000); });
    Complete();
    const Common::SlotId successor = find(other_words);
    ASSERT_TRUE(successor);
    EXPECT_NE(cache.GetImage(successor).serial, old_serial);
    const std::string log = BindLogged(stage);
    ASSERT_EQ(rasterizer->BoundImages().size(), 1u);
    EXPECT_EQ(rasterizer->BoundImages()[0], own);
    EXPECT_FALSE(cache.GetImage(own).alias_id);
    EXPECT_EQ(cache.GetImage(own).alias_serial, 0u);
    EXPECT_NE(log.find("its alias"), std::string::npos) << log;
    rasterizer->ReleaseBoundImages();

    // A texture-set hit stores the tick too.
    AmdGpu::Image sharp{};
    std::copy(words.begin(), words.end(), sharp.words.begin());
    const u64 key_hash = Vulkan::ImageKeyHash(sharp, 0);
    Vulkan::PreparedStage prepared;
    prepared.info = &stage.info;
    prepared.images = &sharp;
    prepared.image_key_hashes = &key_hash;
    prepared.image_count = 1;
    const auto hits = rasterizer->GetTextureSetCounts().hits;
    for (int pass = 0; pass < 2; ++pass) {
        cache.GetImage(own).tick_accessed_last = 0;
        rasterizer->BeginBinding();
        bindings = {};
        write_index = 0;
        bool barriers = false;
        rasterizer->BindTextures(stage.info, &prepared, bindings, write_index, barriers, false);
        EXPECT_EQ(cache.GetImage(own).tick_accessed_last, tick());
        rasterizer->ReleaseBoundImages();
    }
    EXPECT_EQ(rasterizer->GetTextureSetCounts().hits, hits + 1);
}

// Past a fixed capacity binding stops and names it.
TEST_F(ResourceBinding, CapacitiesAreNamed) {
    const struct {
        const char* name;
        u32 buffers;
        u32 mip_images;  ///< images of four levels each in mode 1
        const char* overflow;
    } cases[] = {
        {"40 buffers fit", 40, 0, nullptr},
        {"a 41st buffer", 41, 0, "40 buffer descriptors"},
        {"64 image descriptors fit", 0, 16, nullptr},
        {"a 65th image descriptor", 0, 17, "64 image descriptors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stage stage;
        // The resource lists hold 40 buffers; a second stage holds the rest.
        Stage more;
        for (u32 i = 0; i < c.buffers; ++i) {
            (i < 40 ? stage : more).AddTyped(Shader::BufferType::GdsBuffer);
        }
        for (u32 i = 0; i < c.mip_images; ++i) {
            stage.AddImage(ImageSharp(base + 0x100000 + 0x10000 * i, 64, 64, 10, 0, 0, 3), false,
                           1);
        }
        Bind(stage);
        bool barriers = false;
        rasterizer->BindBuffers(more.info, nullptr, bindings, push, write_index);
        rasterizer->BindTextures(more.info, nullptr, bindings, write_index, barriers, false);
        if (c.overflow == nullptr) {
            EXPECT_EQ(rasterizer->BindOverflow(), nullptr);
        } else {
            ASSERT_NE(rasterizer->BindOverflow(), nullptr);
            EXPECT_STREQ(rasterizer->BindOverflow(), c.overflow);
        }
        EXPECT_LE(rasterizer->BufferInfos().size(), Vulkan::Rasterizer::kMaxBufferInfos);
        EXPECT_LE(rasterizer->ImageInfos().size(), Vulkan::Rasterizer::kMaxImageInfos);
        rasterizer->ReleaseBoundImages();
    }
}

// The index buffer starts first × index size past VGT_DMA_BASE (bit 0 of
// which is ignored) and is bound with the index size's type.
TEST_F(ResourceBinding, IndexBufferStart) {
    const u64 indices = base + 0x200000;
    const struct {
        u32 index_type;
        u32 first;
        u32 low_bit;
        u64 skip;
        u32 type;
    } cases[] = {{1, 10, 0, 40, 1}, {0, 10, 0, 20, 0}, {0, 0, 1, 0, 0}, {1, 3, 1, 12, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.index_type << " first " << c.first);
        Regs()[AmdGpu::Reg::VgtDmaIndexType] = c.index_type;
        Regs()[AmdGpu::Reg::VgtDmaBase] = static_cast<u32>(indices) | c.low_bit;
        Regs()[AmdGpu::Reg::VgtDmaBaseHi] = static_cast<u32>(indices >> 32);
        Regs()[AmdGpu::Reg::VgtNumIndices] = 6;
        rasterizer->ResolveIndexBuffer(c.first);
        const auto& state = rasterizer->GetIndexState();
        EXPECT_TRUE(state.handle);
        EXPECT_EQ(state.type, c.type);
        EXPECT_EQ(state.address, indices + c.skip);
    }
}

} // namespace resource_binding_test
} // namespace
