// The scene targets the rasterizer makes, on the installed driver with the
// real texture cache, runtime and scheduler: which targets get reduced-size
// proxies and how large, the copies that keep proxy and game image coherent
// (checked texel by texel against nearest-neighbour references), the depth
// and stencil resample pass in both stencil ways, a pass rendered into
// proxies through the render-pass setup, and a proxy that cannot be
// allocated. A child run repeats the device cases under the validation layer.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../runtime_memory/test_support.h"
#include "common/disabled_optimizations.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/rasterizer_fixture.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_proxies.h"
#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"

// Named, so that the program's other files (one unity source) keep their own helpers.
namespace SceneTargetsCases {
namespace {

using Common::SlotId;
using Vulkan::SceneProxies;
using Vulkan::SceneTargets;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::TextureCache;
using Props = VideoCore::ImageInfo::Props;
using Size = SceneTargets::Size;

// An index into Regs(). SetUp writes all ones there, so no colour target of the test passes is
// masked out.
constexpr u32 kCbTargetMask = 0xA08E;
constexpr u32 kDepthControlZ = 0x2 | 0x4;  // Z enable, Z write enable

// The pitch equals the width, so rows have no padding. num_bits defaults to the 32 of the colour
// and float depth formats; a format with another texel or block size has to overwrite it, as the
// BC1 row below does.
ImageInfo Info(vk::Format format, u32 width, u32 height, u32 levels = 1, u32 props = 0) {
    ImageInfo info;
    info.pixel_format = format;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.levels = levels;
    info.props = props;
    info.num_bits = 32;
    return info;
}

// Four bytes per texel, which the tests rely on when they pass 4 as `texel` to the read helpers.
ImageInfo Color(u32 width, u32 height, u32 levels = 1) {
    return Info(vk::Format::eR8G8B8A8Unorm, width, height, levels);
}

// The size is fixed because DepthAt and ExpectReducedDepth have 1920 x 1080 built in; a depth
// image of another size would not match their pattern.
ImageInfo Depth(bool stencil) {
    return stencil ? Info(vk::Format::eD32SfloatS8Uint, 1920, 1080, 1, Props::Depth | Props::Stencil)
                   : Info(vk::Format::eD32Sfloat, 1920, 1080, 1, Props::Depth);
}

/// The source texel of a nearest-neighbour copy from `from` texels to `to`
/// texels for destination texel `i`; a second candidate when the texel
/// centre lands on a texel edge, where rounding may go either way.
std::pair<u32, u32> Nearest(u32 i, u32 to, u32 from) {
    // Reducing 1920 to 1280, texels 0, 1 and 2 give 0.75, 2.25 and 3.75, so the sources are 0, 2
    // and 3. The fraction at this ratio is .75 or .25, never an edge, so reductions can use
    // `.first` alone. Enlarging 1280 to 1920, texel 1 gives exactly 1.0, an edge, and the result
    // is the pair 0 and 1.
    const double v = (i + 0.5) * from / to;
    const u32 f = static_cast<u32>(std::floor(v));
    // The tolerance absorbs the rounding of the double division. An edge at 0 is excluded because
    // the `- 1` below would wrap around in unsigned arithmetic.
    const bool edge = std::abs(v - std::round(v)) < 1e-4 && std::round(v) > 0;
    const u32 low = edge ? static_cast<u32>(std::round(v)) - 1 : f;
    const u32 high = edge ? static_cast<u32>(std::round(v)) : f;
    // Both candidates are clamped to the last source texel, so callers can index with them
    // unchecked.
    return {std::min(low, from - 1), std::min(high, from - 1)};
}

/// Restores the environment variable when the test ends.
struct EnvScope {
    // A null `value` removes the variable for the scope instead of leaving what the shell had set.
    // The old value is copied into a string, since the pointer from getenv may go stale once
    // setenv or unsetenv runs.
    EnvScope(const char* name_, const char* value) : name{name_} {
        if (const char* old = std::getenv(name); old != nullptr) {
            saved = old;
            had = true;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvScope() {
        // `had` tells a variable that was set to an empty string from one that was not set at all;
        // `saved` is empty in both cases.
        if (had) {
            setenv(name, saved.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Only the pointer is kept, and the destructor uses it again, so the name must outlive the
    // scope. A string literal does.
    const char* name;
    std::string saved;
    bool had = false;
};

// Device fixture with three kinds of helper: readers that wait for the GPU and return packed
// texels, uploads of patterns whose value at a texel can be computed, and passes opened either on
// a bare view (DrawRects) or through the rasterizer's own target steps (DrawClear). Comparing what
// the native and the proxy readers return is how the tests see whether the two copies agree.
class SceneTargetsTest : public Vulkan::DeviceTest::RasterizerFixture {
protected:
    SceneTargetsTest() : RasterizerFixture(64ull << 20, false) {}

    void SetUp() override {
        RasterizerFixture::SetUp();
        // A skip or fatal failure in the base SetUp does not stop this override by itself, so it
        // has to return before it touches the registers.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The defaults come first, so that they cannot overwrite the two registers set next.
        Regs().SetDefaults();
        Regs()[AmdGpu::Reg::CbColorControl] = 1u << 4;  // normal mode
        Regs()[kCbTargetMask] = 0xFFFFFFFF;
    }

    void TearDown() override {
        // The switch is global to the process. A failed ASSERT in the middle of the eligibility
        // table leaves the test before the row resets it, and without this line the next test
        // would inherit it.
        Common::DisabledOptimizations::Set(Common::DisabledOptimizations::HalfSizeProxies, false);
        RasterizerFixture::TearDown();
    }

    TextureCache& Textures() { return rasterizer->GetTextureCache(); }
    // The cast is unchecked: it holds as long as the scene targets that the rasterizer makes are a
    // SceneProxies.
    SceneProxies& Scene() { return static_cast<SceneProxies&>(rasterizer->GetSceneTargets()); }

    // Tests often need both handles: Reserve, Get, Read and Attachment take the id, while
    // Eligible, Find, ProxySize and SampleProxy take the image.
    Image& Insert(const ImageInfo& info, SlotId* id_out = nullptr) {
        const SlotId id = Textures().InsertImage(info);
        if (id_out != nullptr) {
            *id_out = id;
        }
        return Textures().GetImage(id);
    }

    /// Raw texels of level 0 of a Vulkan image in `layout`, `texel` bytes each.
    std::vector<u8> ReadRaw(vk::Image image, vk::ImageLayout layout, vk::ImageAspectFlagBits aspect,
                            u32 width, u32 height, u32 texel) {
        const u32 bytes = width * height * texel;
        VideoCore::Buffer out{*instance, 0, bytes, VideoCore::MemoryType::HostCached, "read"};
        // Barriers still queued in the runtime must be recorded ahead of the copy, and an open
        // pass must end, because Vulkan does not allow an image-to-buffer copy inside one.
        runtime->FlushBarriers();
        scheduler->EndRendering();
        // The row length equals the width, so the result is tightly packed: texel (x, y) starts at
        // byte (y * width + x) * texel.
        const vk::BufferImageCopy copy{0, width, height, {aspect, 0, 0, 1}, {}, {width, height, 1}};
        scheduler->Record([handle = out.Handle(), image, layout, copy](vk::CommandBuffer cmdbuf) {
            // The last writer may have been a colour pass, a depth pass or a transfer, so the
            // barrier waits for all commands. It changes no layout; the caller must already have
            // the image in `layout`.
            const vk::MemoryBarrier2 before{vk::PipelineStageFlagBits2::eAllCommands,
                                            vk::AccessFlagBits2::eMemoryWrite,
                                            vk::PipelineStageFlagBits2::eCopy,
                                            vk::AccessFlagBits2::eTransferRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
            cmdbuf.copyImageToBuffer(image, layout, handle, copy);
            // Waiting for the GPU to finish does not by itself make its writes visible to the
            // host; this barrier does.
            const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eCopy,
                                             vk::AccessFlagBits2::eTransferWrite,
                                             vk::PipelineStageFlagBits2::eHost,
                                             vk::AccessFlagBits2::eHostRead};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
        });
        // The order matters: the copy must have finished before the mapped range is invalidated,
        // and the range must be invalidated before the CPU reads it, or cached memory could still
        // show old bytes.
        Complete();
        out.Invalidate(0, bytes);
        const u8* data = out.MappedData().data();
        // The bytes are copied out here because the buffer is destroyed on return.
        return {data, data + bytes};
    }

    /// Level 0 of a game image, read through the runtime (a native read).
    std::vector<u8> ReadNative(Image& image, vk::ImageAspectFlagBits aspect, u32 texel) {
        const ImageInfo& info = image.info;
        const u32 bytes = info.width * info.height * texel;
        VideoCore::Buffer out{*instance, 0, bytes, VideoCore::MemoryType::HostCached, "read"};
        const vk::BufferImageCopy copy{0, info.width, info.height, {aspect, 0, 0, 1}, {},
                                       {info.width, info.height, 1}};
        // Going through the runtime is the point of this helper. The scene targets are registered
        // with it, so a proxy newer than the game image is copied back before the download, which
        // ReadRaw on the bare handle would not trigger.
        runtime->DownloadImage(image, out, std::span{&copy, 1});
        // Whatever barriers the download left queued are recorded before the host barrier below.
        runtime->FlushBarriers();
        const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eTransfer,
                                         vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eHost,
                                         vk::AccessFlagBits2::eHostRead};
        scheduler->Record([to_host](vk::CommandBuffer cmdbuf) {
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
        });
        Complete();
        out.Invalidate(0, bytes);
        const u8* data = out.MappedData().data();
        return {data, data + bytes};
    }

    /// Level 0's proxy of the game image, read through `Read`.
    std::vector<u8> ReadProxy(SlotId id, vk::ImageAspectFlagBits aspect, u32 texel) {
        // The size, format and aspects come from the game image, while the handle and the view
        // come from the proxy.
        const Image& image = Textures().GetImage(id);
        VideoCore::ImageViewInfo view;
        view.format = image.info.pixel_format;
        const SceneTargets::ProxyView proxy =
            Scene().Read(id, view, vk::PipelineStageFlagBits2::eCopy,
                         vk::AccessFlagBits2::eTransferRead);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(proxy.view);
        const Size size = Scene().ProxySize(image, 0);
        // Copied in the transfer layout, then back in GENERAL, where the scene targets left it.
        const auto move = [&](vk::ImageLayout from, vk::ImageLayout to) {
            // The barrier covers all aspects of the image, since the layout of a combined depth
            // and stencil image changes for both together. `aspect` selects only the one that is
            // copied.
            const vk::ImageMemoryBarrier2 barrier{
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                vk::PipelineStageFlagBits2::eAllCommands,
                vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite, from, to,
                VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, proxy.image,
                {image.aspect_mask, 0, 1, 0, 1}};
            scheduler->Record([barrier](vk::CommandBuffer cmdbuf) {
                cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
            });
        };
        move(vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal);
        std::vector<u8> texels = ReadRaw(proxy.image, vk::ImageLayout::eTransferSrcOptimal, aspect,
                                         size.width, size.height, texel);
        move(vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eGeneral);
        return texels;
    }

    /// Writes level 0 of a game image through the runtime (a native write).
    void Upload(Image& image, const std::vector<u8>& bytes,
                const std::vector<vk::BufferImageCopy>& regions) {
        VideoCore::Buffer in{*instance, 0, bytes.size(), VideoCore::MemoryType::HostCached, "upload"};
        std::memcpy(in.MappedData().data(), bytes.data(), bytes.size());
        // Makes the CPU's writes visible to the device when the memory is not coherent; it has to
        // come before the copy is submitted.
        in.Flush(0, bytes.size());
        runtime->UploadImage(image, in, regions);
        // The staging buffer is local, so the GPU must be done with it before this function
        // returns.
        Complete();
    }

    /// A unique 32-bit value per texel: x in the low half, y in the high half.
    void UploadCoordinates(Image& image) {
        const u32 w = image.info.width;
        const u32 h = image.info.height;
        std::vector<u8> bytes(size_t{w} * h * 4);
        for (u32 y = 0; y < h; ++y) {
            for (u32 x = 0; x < w; ++x) {
                // Texel (100, 50) holds 0x00320064. Both coordinates stay below 65536 and cannot
                // run into each other, so a copy that picks the neighbouring texel shows up as a
                // different value.
                const u32 value = x | y << 16;
                std::memcpy(&bytes[(size_t{y} * w + x) * 4], &value, 4);
            }
        }
        Upload(image, bytes, {vk::BufferImageCopy{0, w, h, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                  {}, {w, h, 1}}});
    }

    /// Depth (x + y * w) / (w * h) and stencil (x + 3y) mod 256 per texel.
    static float DepthAt(u32 x, u32 y) { return static_cast<float>(x + y * 1920) / (1920.0f * 1080.0f); }
    // Texel (100, 60) gives 280 & 0xFF = 24. Steps in x change the value by one and steps in y by
    // three, so a shift along either axis changes the stencil.
    static u8 StencilAt(u32 x, u32 y) { return static_cast<u8>((x + 3 * y) & 0xFF); }

    void UploadDepth(Image& image, bool stencil) {
        const u32 w = image.info.width;
        const u32 h = image.info.height;
        // The buffer holds the whole depth plane and then the stencil plane. At 1920 x 1080 the
        // stencil starts at byte 8294400, a multiple of four, as Vulkan asks of buffer offsets in
        // depth and stencil copies.
        const size_t depth_bytes = size_t{w} * h * 4;
        std::vector<u8> bytes(depth_bytes + (stencil ? size_t{w} * h : 0));
        for (u32 y = 0; y < h; ++y) {
            for (u32 x = 0; x < w; ++x) {
                // The index stays below 2^24, so it is exact as a float, and neighbouring
                // quotients are further apart than float rounding at any depth in [0, 1). Each
                // texel thus has a depth of its own and can be compared with ==.
                const float d = DepthAt(x, y);
                std::memcpy(&bytes[(size_t{y} * w + x) * 4], &d, 4);
                if (stencil) {
                    bytes[depth_bytes + size_t{y} * w + x] = StencilAt(x, y);
                }
            }
        }
        std::vector<vk::BufferImageCopy> regions{
            {0, w, h, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {}, {w, h, 1}}};
        // A Vulkan copy region of a depth and stencil image names one aspect, so the stencil needs
        // a region of its own.
        if (stencil) {
            regions.push_back(
                {depth_bytes, w, h, {vk::ImageAspectFlagBits::eStencil, 0, 0, 1}, {}, {w, h, 1}});
        }
        Upload(image, bytes, regions);
    }

    /// Checks a proxy's depth (and stencil) against the nearest-neighbour
    /// reduction of the uploaded pattern; every stencil value must appear.
    void ExpectReducedDepth(const std::vector<u8>& depth, const std::vector<u8>* stencil, u32 pw,
                            u32 ph) {
        std::set<u32> values;
        u32 wrong_depth = 0;
        u32 wrong_stencil = 0;
        for (u32 y = 0; y < ph; ++y) {
            for (u32 x = 0; x < pw; ++x) {
                // `.first` is enough only because 1920 to 1280 and 1080 to 720 never hit a texel
                // edge. A proxy size that does would need both candidates, as in the native
                // comparisons below.
                const u32 sx = Nearest(x, pw, 1920).first;
                const u32 sy = Nearest(y, ph, 1080).first;
                float d;
                std::memcpy(&d, &depth[(size_t{y} * pw + x) * 4], 4);
                // Only the first four mismatches are printed, while all of them are counted, so a
                // wholly wrong image does not flood the log with 921600 failures. The comparison
                // is exact because a nearest-neighbour copy must not blend depths.
                if (d != DepthAt(sx, sy) && wrong_depth < 4) {
                    ADD_FAILURE() << "depth at " << x << "," << y << ": " << d << " for "
                                  << DepthAt(sx, sy);
                }
                wrong_depth += d != DepthAt(sx, sy) ? 1 : 0;
                if (stencil != nullptr) {
                    const u8 s = (*stencil)[size_t{y} * pw + x];
                    wrong_stencil += s != StencilAt(sx, sy) ? 1 : 0;
                    values.insert(s);
                }
            }
        }
        EXPECT_EQ(wrong_depth, 0u);
        if (stencil != nullptr) {
            EXPECT_EQ(wrong_stencil, 0u);
            // 256 distinct values mean that each of the eight stencil bits arrived both set and
            // clear, in every combination.
            EXPECT_EQ(values.size(), 256u);
        }
    }

    /// Opens a pass on one colour view, clears it to `base` and the
    /// rectangles to their colours, and closes it.
    struct Rect {
        vk::Rect2D rect;
        std::array<float, 4> color;
    };
    // This records on the scheduler without telling the scene targets, so the tests take the view
    // from Attachment first; that call is what makes the proxy count as newer than the game image.
    // The view must already be in `layout`.
    void DrawRects(vk::ImageView view, vk::ImageLayout layout, u32 width, u32 height,
                   std::array<float, 4> base, const std::vector<Rect>& rects) {
        Vulkan::RenderState state{};
        state.num_color_attachments = 1;
        state.color_attachments[0].image_view = view;
        state.color_attachments[0].image_layout = layout;
        // The pass starts with a clear to `base`, so nothing of the former content survives
        // outside the rectangles.
        state.color_attachments[0].clear = 1;
        state.color_attachments[0].clear_value = vk::ClearValue{vk::ClearColorValue{base}};
        state.width = static_cast<u16>(width);
        state.height = static_cast<u16>(height);
        scheduler->BeginRendering(state);
        for (const Rect& r : rects) {
            // The rectangle is captured by value, so the recorded command does not depend on the
            // caller's vector still existing when it runs. vkCmdClearAttachments needs an open
            // pass but no pipeline, which spares the test its shaders.
            scheduler->Record([r](vk::CommandBuffer cmdbuf) {
                const vk::ClearAttachment clear{vk::ImageAspectFlagBits::eColor, 0,
                                                vk::ClearValue{vk::ClearColorValue{r.color}}};
                const vk::ClearRect rect{r.rect, 0, 1};
                cmdbuf.clearAttachments(clear, rect);
            });
        }
        scheduler->EndRendering();
    }

    /// Colour target i: a linear 8_8_8_8 unorm surface at the offset.
    void SetColor(u32 i, u64 offset, u32 width, u32 height) {
        const u32 at = AmdGpu::Reg::CbColor0Base + AmdGpu::Reg::CbColorStride * i;
        // All registers of the target are cleared first, so that nothing from an earlier setup
        // stays in the ones not written below.
        for (u32 r = 0; r < AmdGpu::Reg::CbColorStride; ++r) {
            Regs()[at + r] = 0;
        }
        // The register holds the address in units of 256 bytes, so base + offset must be a
        // multiple of 256; lower bits would be lost.
        Regs()[at + 0] = static_cast<u32>((base + offset) >> 8);
        // Sizes are stored in tiles minus one. A width of 1920 gives 1920 / 8 - 1 = 239, and the
        // slice below gives 2073600 / 64 - 1 = 32399. The width must divide by 8, or the division
        // drops texels.
        Regs()[at + 1] = width / 8 - 1;
        Regs()[at + 2] = width * height / 64 - 1;
        Regs()[at + 4] = 10u << 2;  // Format8_8_8_8, unorm
        Regs()[at + 5] = static_cast<u32>(AmdGpu::TileMode::DisplayLinearAligned);
    }

    /// A 32-bit float depth target (no stencil) at the offset.
    void SetDepth(u64 offset, u32 width, u32 height) {
        const u32 at = AmdGpu::Reg::DbDepthInfo;
        const u32 z_base = static_cast<u32>((base + offset) >> 8);
        Regs()[at + 1] = 3;  // Z32Float, tile mode index 0
        Regs()[at + 2] = 0;
        // The same base goes into the read and the write register, so the pass loads and stores
        // one surface.
        Regs()[at + 3] = z_base;
        Regs()[at + 4] = 0;
        Regs()[at + 5] = z_base;
        Regs()[at + 6] = 0;
        // Width and height in 8-texel tiles, each minus one, share the register: 1920 x 1080 gives
        // 239 | 134 << 11.
        Regs()[at + 7] = (width / 8 - 1) | (height / 8 - 1) << 11;
        Regs()[at + 8] = width * height / 64 - 1;
        Regs()[AmdGpu::Reg::DbDepthView] = 0;
        Regs()[AmdGpu::Reg::DbDepthControl] = kDepthControlZ;
    }

    /// A G-buffer pass: five 1920 x 1080 colour targets and a depth target.
    void SetSceneTargets() {
        // One target takes 1920 * 1080 * 4 = 8294400 bytes and the step is 8388608, so the
        // surfaces do not overlap. The depth target takes the sixth slot.
        for (u32 i = 0; i < 5; ++i) {
            SetColor(i, u64{i} * 0x800000, 1920, 1080);
        }
        SetDepth(5 * 0x800000ull, 1920, 1080);
    }

    /// One draw's target steps with the pass opened; the pass is cleared to
    /// the colour through vkCmdClearAttachments, then closed.
    Vulkan::RenderState DrawClear(u32 mask, std::array<float, 4> color) {
        // No real pipeline is built. The target steps get a description that says which targets
        // are written and with how many samples, and the shader stages are left out.
        Vulkan::PassPipeline pipeline;
        pipeline.mrt_mask = mask;
        pipeline.num_samples = 1;
        for (u32 i = 0; i < 8; ++i) {
            if ((mask >> i) & 1) {
                pipeline.color_samples[i] = 1;
            }
        }
        // The order is that of a draw: prepare the targets, resolve them into a render state,
        // record the barriers this queued, and only then open the pass, because those barriers
        // cannot be recorded inside it.
        rasterizer->PrepareRenderState(pipeline);
        Vulkan::RenderState state = rasterizer->BeginRendering(pipeline);
        if (rasterizer->PendingBarriers()) {
            runtime->FlushBarriers();
            rasterizer->ClearPendingBarriers();
        }
        scheduler->BeginRendering(state);
        const u32 count = state.num_color_attachments;
        // The area comes from the returned state, so the clear covers the whole target whether the
        // pass got native images or proxies.
        const vk::Rect2D area{{0, 0}, {state.width, state.height}};
        scheduler->Record([count, color, area](vk::CommandBuffer cmdbuf) {
            // The loop uses 0 to count - 1 as attachment indices, which fits masks without gaps
            // such as 0x1F, five targets. The depth target is bound but not cleared.
            for (u32 i = 0; i < count; ++i) {
                const vk::ClearAttachment clear{vk::ImageAspectFlagBits::eColor, i,
                                                vk::ClearValue{vk::ClearColorValue{color}}};
                cmdbuf.clearAttachments(clear, vk::ClearRect{area, 0, 1});
            }
        });
        scheduler->EndRendering();
        // The images bound by the target steps are let go once the pass is closed, so the next
        // DrawClear starts afresh.
        rasterizer->ReleaseBoundImages();
        return state;
    }

    // The ids are those found by the latest target steps, so the tests call this and DepthId only
    // after a DrawClear.
    SlotId ColorId(u32 i) const { return rasterizer->GetRenderTarget(i).image_id; }
    SlotId DepthId() const { return rasterizer->GetRenderTarget(Vulkan::kDepthTarget).image_id; }
};

// The eligibility rules and proxy sizes, one row per kind of target.
TEST_F(SceneTargetsTest, EligibilityAndProxySizes) {
    // Info gives 32 bits, but a BC1 block is 8 bytes.
    ImageInfo bc1 = Info(vk::Format::eBc1RgbaUnormBlock, 1920, 1080, 1, Props::BlockCoded);
    bc1.num_bits = 64;
    ImageInfo multisampled = Color(1920, 1080);
    multisampled.num_samples = 4;
    ImageInfo layered = Color(1920, 1080);
    layered.layers = 2;
    ImageInfo volume = Color(1920, 1080);
    volume.type = AmdGpu::ImageType::Color3D;
    volume.depth = 4;
    volume.props |= Props::Volume;
    // The defaults describe a refused target, so a row that ends after the raster size expects no
    // proxy. `proxy` is read only when `eligible` is set.
    struct Case {
        const char* name;
        ImageInfo info;
        Size raster;
        bool bit50 = false;
        bool backing_multisampled = false;
        u32 level = 0;
        bool eligible = false;
        bool scene = false;
        Size proxy{};
    };
    // A full-size target takes the raster size, odd or not. A 960 x 540 target takes half of it,
    // so 1280 x 720 gives 640 x 360, and level 4 gives 640 >> 4 = 40 by 360 >> 4 = 22, rounded
    // down. A raster width of 1279 has no exact half, so the half-size target is refused while the
    // full-size one still gets 1279 x 719.
    const Case cases[] = {
        {"1920x1080 colour", Color(1920, 1080), {1280, 720}, false, false, 0, true, true, {1280, 720}},
        {"960x540 colour", Color(960, 540), {1280, 720}, false, false, 0, true, false, {640, 360}},
        {"960x540 five levels, level 4", Color(960, 540, 5), {1280, 720}, false, false, 4, true,
         false, {40, 22}},
        {"1920x1080 five levels", Color(1920, 1080, 5), {1280, 720}},
        {"960x540 with an odd raster width", Color(960, 540), {1279, 720}},
        {"960x540 with bit 50", Color(960, 540), {1280, 720}, true},
        {"1920x1080 with an odd raster", Color(1920, 1080), {1279, 719}, false, false, 0, true, true,
         {1279, 719}},
        {"1280x720 colour", Color(1280, 720), {1280, 720}},
        {"block-compressed", bc1, {1280, 720}},
        {"multisampled", multisampled, {1280, 720}},
        {"layered", layered, {1280, 720}},
        {"3D", volume, {1280, 720}},
        {"multisampled backing", Color(1920, 1080), {1280, 720}, false, true},
        {"zero raster", Color(1920, 1080), {0, 0}},
        {"1920x1080 D32", Depth(false), {1280, 720}, false, false, 0, true, true, {1280, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlotId id;
        Image& image = Insert(c.info, &id);
        // The image info still says one sample here; only the backing differs. The row passes only
        // if eligibility looks at the backing image too.
        if (c.backing_multisampled) {
            runtime->SetBackingSamples(image, 4, false);
        }
        // Both the switch and the raster size must be set before Eligible is asked, because the
        // answer depends on them.
        Common::DisabledOptimizations::Set(Common::DisabledOptimizations::HalfSizeProxies, c.bit50);
        Scene().SetSize(c.raster);
        EXPECT_EQ(Scene().Eligible(image), c.eligible);
        EXPECT_EQ(Scene().EligibleScene(image), c.scene);
        if (c.eligible) {
            const Size size = Scene().ProxySize(image, c.level);
            EXPECT_EQ(size.width, c.proxy.width);
            EXPECT_EQ(size.height, c.proxy.height);
            // ASSERT, because the checks below need the entry that this call creates.
            ASSERT_TRUE(Scene().Reserve(id, c.level));
            EXPECT_TRUE(image.scene_proxy);
            EXPECT_TRUE(Scene().HasSerial(image.serial));
            const SceneProxies::Entry* entry = Scene().Find(image, c.level);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->image.CreateInfo().extent.width, c.proxy.width);
            EXPECT_EQ(entry->image.CreateInfo().extent.height, c.proxy.height);
            // Format and usage must equal those of the game image's backing, so that the proxy can
            // stand in for it in the same views and copies.
            EXPECT_EQ(entry->image.CreateInfo().format,
                      image.backing_image->image.CreateInfo().format);
            EXPECT_EQ(entry->image.CreateInfo().usage, image.backing_image->image.CreateInfo().usage);
            // Reserve only makes the image. Its content does not count until a fill or a draw.
            EXPECT_FALSE(entry->valid);
        }
        // Levels the image does not have give no proxy and no fault.
        EXPECT_FALSE(Scene().Reserve(id, c.info.levels));
        // The call above asks for the first level past the end. 40 is also more than a 32-bit
        // value can be shifted by, so a range check that came after a shift would not do.
        EXPECT_FALSE(Scene().Reserve(id, 40));
        Common::DisabledOptimizations::Set(Common::DisabledOptimizations::HalfSizeProxies, false);
    }
}

// At the native raster size nothing samples or renders through a proxy.
TEST_F(SceneTargetsTest, TheRasterizerRegistersThemAtNativeSize) {
    EXPECT_EQ(runtime->scene_targets, &rasterizer->GetSceneTargets());
    EXPECT_EQ(Scene().RasterSize().width, 1920u);
    EXPECT_EQ(Scene().RasterSize().height, 1080u);
    EXPECT_FALSE(rasterizer->GetUpscaler().RasterScaling());
    SetSceneTargets();
    // 0x1F selects the five colour targets. With raster scaling off the pass opens at 1920 x 1080
    // and no entry may appear, yet the pass is still recognised as one of the 3D scene.
    const Vulkan::RenderState state = DrawClear(0x1F, {0.25f, 0.5f, 0.75f, 1.0f});
    EXPECT_EQ(state.width, 1920);
    EXPECT_EQ(state.height, 1080);
    EXPECT_EQ(Scene().EntryCount(), 0u);
    EXPECT_TRUE(rasterizer->ScenePass());
}

// SetSize with the current size keeps the proxies; a new size copies dirty
// proxies back, drops every proxy and bumps the generation.
TEST_F(SceneTargetsTest, SetSizeKeepsOrResolvesTheProxies) {
    SlotId id;
    Image& image = Insert(Color(1920, 1080), &id);
    ASSERT_TRUE(Scene().SetSize({1280, 720}));
    // Read after the first size is set, so that the later comparison counts only the change to
    // 1600 x 900.
    const u64 generation = Scene().Generation();
    // The game image starts red and the proxy is drawn green, so green in the game image at the
    // end can only have come through the copy back.
    runtime->ClearImage(image, {}, vk::ClearValue{vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f}});
    VideoCore::ImageViewInfo view;
    const SceneTargets::ProxyView proxy = Scene().Attachment(id, view);
    ASSERT_TRUE(proxy.view);
    EXPECT_EQ(proxy.layout, vk::ImageLayout::eColorAttachmentOptimal);
    // False means nothing changed: the same entry and the same generation must still be there.
    EXPECT_FALSE(Scene().SetSize({1280, 720}));
    EXPECT_EQ(Scene().EntryCount(), 1u);
    EXPECT_EQ(Scene().Generation(), generation);
    DrawRects(proxy.view, proxy.layout, 1280, 720, {0.0f, 1.0f, 0.0f, 1.0f}, {});

    testing::internal::CaptureStdout();
    // The proxy is dirty at this point, so the copy back has to happen before the entry is
    // dropped, or the green would be lost with it.
    EXPECT_TRUE(Scene().SetSize({1600, 900}));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Scene resolution: raster 1600x900, half-resolution targets 800x450, UI "
                       "1920x1080 (live)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(Scene().EntryCount(), 0u);
    EXPECT_FALSE(Scene().HasSerial(image.serial));
    EXPECT_EQ(Scene().Generation(), generation + 1);
    // Red sits in the lowest byte when the four bytes are read as a little-endian value, so opaque
    // green is 0xFF00FF00, red 0xFF0000FF and blue 0xFFFF0000.
    EXPECT_TRUE(AllPixels(ReadNative(image, vk::ImageAspectFlagBits::eColor, 4), 0xFF00FF00u));
}

// A fill reduces the game image nearest-neighbour; a draw into the proxy is
// copied back once at the next native read; a native write makes the proxy
// stale and the next use fills it again.
TEST_F(SceneTargetsTest, ProxiesAndGameImagesStayCoherent) {
    SlotId id;
    Image& image = Insert(Color(1920, 1080), &id);
    UploadCoordinates(image);
    ASSERT_TRUE(Scene().SetSize({1280, 720}));
    // The debug switch prints a line for each fill and each resolve; the capture started next lets
    // the test count them.
    Scene().scene_debug = true;
    testing::internal::CaptureStdout();

    // The first use creates the proxy and fills it from the game image. ReadProxy below reads the
    // proxy itself and must cause neither a second fill nor a resolve.
    ASSERT_NE(Scene().Get(id, 0), nullptr);
    const std::vector<u8> filled = ReadProxy(id, vk::ImageAspectFlagBits::eColor, 4);
    u32 wrong = 0;
    for (u32 y = 0; y < 720; ++y) {
        for (u32 x = 0; x < 1280; ++x) {
            u32 value;
            std::memcpy(&value, &filled[(size_t{y} * 1280 + x) * 4], 4);
            // Proxy texel (1, 1) should hold native texel (2, 2), which is 0x00020002.
            const u32 expected = Nearest(x, 1280, 1920).first | Nearest(y, 720, 1080).first << 16;
            wrong += value != expected ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0u);

    VideoCore::ImageViewInfo view;
    const SceneTargets::ProxyView proxy = Scene().Attachment(id, view);
    ASSERT_TRUE(proxy.view);
    // Rectangles on even proxy texels: each native texel's source is one colour.
    const std::vector<Rect> rects{
        {vk::Rect2D{{100, 50}, {200, 100}}, {1.0f, 0.0f, 0.0f, 1.0f}},
        {vk::Rect2D{{1000, 600}, {280, 120}}, {0.0f, 0.0f, 1.0f, 1.0f}},
    };
    DrawRects(proxy.view, proxy.layout, 1280, 720, {0.0f, 1.0f, 0.0f, 1.0f}, rects);
    // The reference colour of a proxy texel: red or blue inside a rectangle and green elsewhere.
    // The rectangles do not overlap, so the first hit decides.
    const auto proxy_color = [&](u32 x, u32 y) -> u32 {
        for (const Rect& r : rects) {
            const vk::Rect2D& a = r.rect;
            if (x >= static_cast<u32>(a.offset.x) && x < a.offset.x + a.extent.width &&
                y >= static_cast<u32>(a.offset.y) && y < a.offset.y + a.extent.height) {
                return r.color[0] == 1.0f ? 0xFF0000FFu : 0xFFFF0000u;
            }
        }
        return 0xFF00FF00u;
    };
    const std::vector<u8> native = ReadNative(image, vk::ImageAspectFlagBits::eColor, 4);
    wrong = 0;
    for (u32 y = 0; y < 1080; ++y) {
        for (u32 x = 0; x < 1920; ++x) {
            u32 value;
            std::memcpy(&value, &native[(size_t{y} * 1920 + x) * 4], 4);
            const auto [x0, x1] = Nearest(x, 1920, 1280);
            const auto [y0, y1] = Nearest(y, 1080, 720);
            // Native texel (1, 1) lies on an edge in both axes, so proxy texels 0 and 1 are both
            // valid in x and in y, and each of the four pairs is accepted. Away from the edges the
            // two candidates are equal and only one colour passes.
            const bool ok = value == proxy_color(x0, y0) || value == proxy_color(x1, y1) ||
                            value == proxy_color(x0, y1) || value == proxy_color(x1, y0);
            wrong += ok ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0u);
    ReadNative(image, vk::ImageAspectFlagBits::eColor, 4);  // nothing newer to copy back
    // The pointer is used again after the clear below, to see that a native write marks this same
    // entry stale instead of removing it.
    const SceneProxies::Entry* entry = Scene().Find(image, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->valid);
    EXPECT_FALSE(entry->dirty);

    // A native write makes the game image the newer copy, so the entry turns invalid at once,
    // without waiting for its next use.
    runtime->ClearImage(image, {}, vk::ClearValue{vk::ClearColorValue{1.0f, 1.0f, 1.0f, 1.0f}});
    EXPECT_FALSE(entry->valid);
    // Sampling does not refill a stale proxy. It returns no view, and the caller falls back to the
    // game image.
    EXPECT_TRUE(Scene().SampleProxy(image, view).view == vk::ImageView{});
    ASSERT_NE(Scene().Get(id, 0), nullptr);
    EXPECT_TRUE(AllPixels(ReadProxy(id, vk::ImageAspectFlagBits::eColor, 4), 0xFFFFFFFFu));
    Complete();
    const std::string out = testing::internal::GetCapturedStdout();
    Scene().scene_debug = false;

    size_t resolves = 0;
    size_t fills = 0;
    // Each search starts one character past the last hit; starting at the hit itself would find it
    // for ever.
    for (size_t at = out.find("Scene resolve: "); at != std::string::npos;
         at = out.find("Scene resolve: ", at + 1)) {
        ++resolves;
    }
    for (size_t at = out.find("Scene fill: "); at != std::string::npos;
         at = out.find("Scene fill: ", at + 1)) {
        ++fills;
    }
    // One resolve for two native reads, since the second found nothing newer. Two fills: the first
    // Get and the Get after the clear. Attachment on a proxy that is already valid must not add a
    // third.
    EXPECT_EQ(resolves, 1u) << out;
    EXPECT_EQ(fills, 2u) << out;
    EXPECT_NE(out.find("Scene fill: R8G8B8A8Unorm 1920x1080 level 0\n"), std::string::npos) << out;

    // A current colour proxy is sampled in its read-only layout; a view of
    // two levels or a depth target is not.
    const SceneTargets::ProxyView sampled = Scene().SampleProxy(image, view);
    EXPECT_TRUE(sampled.view);
    EXPECT_EQ(sampled.layout, vk::ImageLayout::eShaderReadOnlyOptimal);
    // The arguments are the first level and the number of levels. Only level 0 has a proxy, so a
    // range of two levels is not current.
    EXPECT_TRUE(Scene().ProxyCurrent(image, 0, 1));
    EXPECT_FALSE(Scene().ProxyCurrent(image, 0, 2));
    VideoCore::ImageViewInfo two_levels;
    two_levels.range.levels = 2;
    EXPECT_FALSE(Scene().SampleProxy(image, two_levels).view);
}

// A pass of the 3D scene renders into the proxies at the reduced size; a
// native read of a target sees what it drew.
TEST_F(SceneTargetsTest, AReducedScenePassIsReadBackAtNativeSize) {
    SetSceneTargets();
    // This pass runs at native size, because the scene must have been recognised before a later
    // pass is moved into proxies.
    DrawClear(0x1F, {0.0f, 0.0f, 0.0f, 1.0f});  // the G-buffer pass is seen
    ASSERT_TRUE(rasterizer->ScenePass());
    ASSERT_TRUE(Scene().SetSize({1280, 720}));
    // The switch is set by hand around one draw, so that this pass alone takes the proxies and the
    // reads below run without scaling.
    rasterizer->GetUpscaler().raster_scaling = true;
    const Vulkan::RenderState state = DrawClear(0x1F, {1.0f, 0.0f, 0.0f, 1.0f});
    rasterizer->GetUpscaler().raster_scaling = false;
    EXPECT_EQ(state.width, 1280);
    EXPECT_EQ(state.height, 720);
    // Five colour targets and the depth target each get their own proxy.
    EXPECT_EQ(Scene().EntryCount(), 6u);
    Image& color = Textures().GetImage(ColorId(0));
    const SceneProxies::Entry* entry = Scene().Find(color, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->dirty);
    EXPECT_TRUE(AllPixels(ReadNative(color, vk::ImageAspectFlagBits::eColor, 4), 0xFF0000FFu));
    // The native read above copied the proxy back, so the two agree again and the mark is gone.
    EXPECT_FALSE(entry->dirty);
}

// Image creation that fails through the whole reclaim ladder leaves the
// target at native size with one line and one warning; the pass's pixels
// are right all the same. Creation that succeeds after reclaiming says so
// once, without ", not enough".
TEST_F(SceneTargetsTest, AProxyThatCannotBeAllocatedRendersAtNativeSize) {
    SetSceneTargets();
    DrawClear(0x1F, {0.0f, 0.0f, 0.0f, 1.0f});
    ASSERT_TRUE(Scene().SetSize({1280, 720}));
    u32 attempts = 0;
    // The hook takes the place of image creation. Returning false each time plays a device whose
    // memory stays full however much is reclaimed.
    Scene().make_image = [&attempts](VideoCore::UniqueImage&, const vk::ImageCreateInfo&) {
        ++attempts;
        return false;
    };
    rasterizer->GetUpscaler().raster_scaling = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Vulkan::RenderState state = DrawClear(0x1F, {0.0f, 1.0f, 0.0f, 1.0f});
    // The second identical pass shows that the refusal is remembered: it must add no attempt, no
    // line and no warning.
    const Vulkan::RenderState again = DrawClear(0x1F, {0.0f, 1.0f, 0.0f, 1.0f});
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    rasterizer->GetUpscaler().raster_scaling = false;
    EXPECT_EQ(state.width, 1920);
    EXPECT_EQ(state.height, 1080);
    EXPECT_EQ(again.width, 1920);
    // Four attempts in all, although the pass has six targets and was drawn twice. After the first
    // refusal the others are not tried, which keeps all attachments of the pass at one size.
    EXPECT_EQ(attempts, 4u) << "one try and three after reclaiming, for the first target only";
    const std::string line =
        "GPU: video memory full: 0 MiB of unused textures freed for a 1280x720 scene target, not "
        "enough\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The first and the last match are at the same place, so the text occurs exactly once.
    EXPECT_EQ(out.find(line), out.rfind(line)) << out;
    const std::string warning = "SceneTargets: no memory for the 1280x720 proxy";
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    EXPECT_EQ(err.find(warning), err.rfind(warning)) << err;
    Image& color = Textures().GetImage(ColorId(0));
    EXPECT_TRUE(Scene().Refused(color));
    EXPECT_FALSE(Scene().Eligible(color));
    EXPECT_FALSE(Scene().Attachment(ColorId(0), {}).view);
    // The colour was drawn straight into the game image, so it is right without any copy back.
    EXPECT_TRUE(AllPixels(ReadNative(color, vk::ImageAspectFlagBits::eColor, 4), 0xFF00FF00u));

    // A new size forgets the refusal; creation now succeeds on the second try.
    ASSERT_TRUE(Scene().SetSize({1600, 900}));
    attempts = 0;
    Scene().make_image = [&attempts](VideoCore::UniqueImage& image, const vk::ImageCreateInfo& info) {
        // The first call fails before TryCreate is reached; the second creates a real image. This
        // takes the path where reclaiming helps, and the pass then runs in proxies.
        return ++attempts > 1 && image.TryCreate(info);
    };
    rasterizer->GetUpscaler().raster_scaling = true;
    testing::internal::CaptureStdout();
    const Vulkan::RenderState reduced = DrawClear(0x1F, {0.0f, 0.0f, 1.0f, 1.0f});
    const std::string freed = testing::internal::GetCapturedStdout();
    rasterizer->GetUpscaler().raster_scaling = false;
    EXPECT_EQ(reduced.width, 1600);
    // Only the start of the line is matched, since the amount freed is not what this test checks.
    const std::string success = "GPU: video memory full: ";
    EXPECT_NE(freed.find(success), std::string::npos) << freed;
    EXPECT_EQ(freed.find(success), freed.rfind(success)) << freed;
    EXPECT_EQ(freed.find(", not enough"), std::string::npos) << freed;
    EXPECT_NE(freed.find("for a 1600x900 scene target\n"), std::string::npos) << freed;
    EXPECT_TRUE(AllPixels(ReadNative(color, vk::ImageAspectFlagBits::eColor, 4), 0xFFFF0000u));
}

// The depth resample pass, per stencil way: with the export extension, with
// the extension hidden from the device (the eight bit passes), and with
// QM_SCENE_STENCIL_BITS=1 (every depth target through the shader, bit passes).
enum class StencilWay { Export, Hidden, Bits };

class SceneResampleTest : public SceneTargetsTest,
                          public testing::WithParamInterface<StencilWay> {
protected:
    // Both variables are set in the constructor, after the base constructors and before gtest
    // calls SetUp. A way that does not use a variable unsets it, so a value from the shell cannot
    // change which path is tested.
    SceneResampleTest()
        : hidden{"QM_VK_NO_STENCIL_EXPORT", GetParam() == StencilWay::Hidden ? "1" : nullptr},
          bits{"QM_SCENE_STENCIL_BITS", GetParam() == StencilWay::Bits ? "1" : nullptr} {}

    /// Resamples the game image into an image of the proxy's kind through
    /// `Resample` itself, and reads it back.
    void ResampleDirect(Image& image, bool stencil, std::vector<u8>& depth,
                        std::vector<u8>& stencil_out) {
        // Format, usage and aspects are taken over from the game image and only the size changes.
        // The extension chain is cut because it belongs to the original creation.
        vk::ImageCreateInfo info = image.backing_image->image.CreateInfo();
        info.pNext = nullptr;
        info.extent = vk::Extent3D{1280, 720, 1};
        VideoCore::UniqueImage target{device, allocator};
        target.Create(info);
        // Resample reads the source as a texture, so the game image has to be in the read-only
        // layout first, with the barrier flushed before the pass is recorded.
        runtime->Transit(image, vk::ImageLayout::eShaderReadOnlyOptimal,
                         vk::PipelineStageFlagBits2::eFragmentShader,
                         vk::AccessFlagBits2::eShaderSampledRead);
        runtime->FlushBarriers();
        // The old layout is undefined, which throws the content away; that does no harm because
        // the pass writes every texel of the target.
        const vk::ImageMemoryBarrier2 barrier{
            vk::PipelineStageFlagBits2::eNone, vk::AccessFlagBits2::eNone,
            vk::PipelineStageFlagBits2::eEarlyFragmentTests | vk::PipelineStageFlagBits2::eLateFragmentTests,
            vk::AccessFlagBits2::eDepthStencilAttachmentWrite, vk::ImageLayout::eUndefined,
            vk::ImageLayout::eDepthStencilAttachmentOptimal, VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED, target.Handle(), {image.aspect_mask, 0, 1, 0, 1}};
        scheduler->Record([barrier](vk::CommandBuffer cmdbuf) {
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
        });
        // The pass sets its own viewport, scissor and stencil state: the next
        // draw sends all of its dynamic state again.
        Vulkan::DynamicState& dynamic = scheduler->GetDynamicState();
        // This commit clears at least some of the dirty flags, as the next line checks. If they
        // were all set beforehand, finding them all set after Resample would prove nothing.
        dynamic.Commit(*instance, vk::CommandBuffer{});
        EXPECT_NE(dynamic.DirtyFlags(), Vulkan::DynamicState::ALL_DIRTY);
        Scene().Resample(image.GetImage(), target.Handle(), image, {1280, 720});
        EXPECT_EQ(dynamic.DirtyFlags(), Vulkan::DynamicState::ALL_DIRTY);
        const vk::ImageMemoryBarrier2 to_copy{
            vk::PipelineStageFlagBits2::eLateFragmentTests,
            vk::AccessFlagBits2::eDepthStencilAttachmentWrite, vk::PipelineStageFlagBits2::eCopy,
            vk::AccessFlagBits2::eTransferRead, vk::ImageLayout::eDepthStencilAttachmentOptimal,
            vk::ImageLayout::eTransferSrcOptimal, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
            target.Handle(), {image.aspect_mask, 0, 1, 0, 1}};
        scheduler->Record([to_copy](vk::CommandBuffer cmdbuf) {
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_copy});
        });
        // ReadRaw waits for the GPU, so `target` is no longer in use when it is destroyed at the
        // end of this function.
        depth = ReadRaw(target.Handle(), vk::ImageLayout::eTransferSrcOptimal,
                        vk::ImageAspectFlagBits::eDepth, 1280, 720, 4);
        if (stencil) {
            stencil_out = ReadRaw(target.Handle(), vk::ImageLayout::eTransferSrcOptimal,
                                  vk::ImageAspectFlagBits::eStencil, 1280, 720, 1);
        }
    }

    // Members are destroyed after gtest has run TearDown, so the variables keep their test values
    // for the whole life of the device.
    EnvScope hidden;
    EnvScope bits;
};

TEST_P(SceneResampleTest, DepthAndEveryStencilValueSurviveBothDirections) {
    // The Export case asks for the extension but cannot force it. On a device without it, this
    // case expects the bit passes too.
    const bool export_way = GetParam() == StencilWay::Export && instance->Flags().shader_stencil_export;
    if (GetParam() == StencilWay::Hidden) {
        EXPECT_FALSE(instance->Flags().shader_stencil_export);
    }
    EXPECT_EQ(Scene().StencilExport(), export_way);
    EXPECT_EQ(Scene().StencilBits(), GetParam() == StencilWay::Bits);
    ASSERT_TRUE(Scene().SetSize({1280, 720}));
    // Two rounds, depth alone and depth with stencil, give the two pipelines counted at the end.
    for (const bool stencil : {false, true}) {
        SCOPED_TRACE(stencil ? "D32_SFLOAT_S8_UINT" : "D32_SFLOAT");
        SlotId id;
        Image& image = Insert(Depth(stencil), &id);
        const vk::Format format = image.backing_image->image.CreateInfo().format;
        UploadDepth(image, stencil);

        // The resample pass itself, towards a reduced image.
        std::vector<u8> depth;
        std::vector<u8> stencil_texels;
        ResampleDirect(image, stencil, depth, stencil_texels);
        ExpectReducedDepth(depth, stencil ? &stencil_texels : nullptr, 1280, 720);
        const vk::Pipeline pipeline = Scene().ResamplePipeline(format, stencil);
        // Asking again returns the same handle, so the pipeline is kept and not built for each
        // resample.
        EXPECT_EQ(Scene().ResamplePipeline(format, stencil), pipeline);

        // Through the proxy's copies when the format takes the shader path
        // (always with the stencil-bits switch).
        const bool shader = Scene().ShaderResampled(image);
        if (GetParam() == StencilWay::Bits) {
            EXPECT_TRUE(shader);
        }
        // A depth target can have a proxy when the device can blit its format or when the shader
        // pass takes over. With neither, the rest of the round is left out, though the pass itself
        // has already been tested above.
        EXPECT_EQ(Scene().Eligible(image), Scene().Blittable(format) || shader);
        if (!Scene().Eligible(image)) {
            continue;
        }
        ASSERT_NE(Scene().Get(id, 0), nullptr);
        depth = ReadProxy(id, vk::ImageAspectFlagBits::eDepth, 4);
        if (stencil) {
            stencil_texels = ReadProxy(id, vk::ImageAspectFlagBits::eStencil, 1);
        }
        ExpectReducedDepth(depth, stencil ? &stencil_texels : nullptr, 1280, 720);

        // Rendering into the proxy, then a native read: the game image gets
        // the proxy back, enlarged nearest-neighbour.
        VideoCore::ImageViewInfo view;
        view.format = format;
        // Nothing is drawn. Taking the view as an attachment is enough to make the proxy count as
        // written, so the native read must copy it back, and its content is still what `depth` and
        // `stencil_texels` hold.
        ASSERT_TRUE(Scene().Attachment(id, view).view);
        const std::vector<u8> native_depth = ReadNative(image, vk::ImageAspectFlagBits::eDepth, 4);
        const std::vector<u8> native_stencil =
            stencil ? ReadNative(image, vk::ImageAspectFlagBits::eStencil, 1) : std::vector<u8>{};
        // The game image held the full-resolution pattern before, with a distinct depth in each
        // texel. Finding proxy values everywhere therefore shows that the copy back took place.
        u32 wrong = 0;
        for (u32 y = 0; y < 1080; ++y) {
            for (u32 x = 0; x < 1920; ++x) {
                const auto [x0, x1] = Nearest(x, 1920, 1280);
                const auto [y0, y1] = Nearest(y, 1080, 720);
                float d;
                std::memcpy(&d, &native_depth[(size_t{y} * 1920 + x) * 4], 4);
                bool ok = false;
                for (const u32 px : {x0, x1}) {
                    for (const u32 py : {y0, y1}) {
                        float p;
                        std::memcpy(&p, &depth[(size_t{py} * 1280 + px) * 4], 4);
                        const bool stencil_ok =
                            !stencil || native_stencil[size_t{y} * 1920 + x] ==
                                            stencil_texels[size_t{py} * 1280 + px];
                        // Depth and stencil have to match at the same candidate texel; a depth
                        // from one neighbour with the stencil of another counts as wrong.
                        ok = ok || (d == p && stencil_ok);
                    }
                }
                wrong += ok ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(Scene().PipelineCount(), 2u) << "one per format and stencil flag";
}

// The prefix StencilWays is part of the test names that the validation run's filter selects, so
// the two must change together.
INSTANTIATE_TEST_SUITE_P(StencilWays, SceneResampleTest,
                         testing::Values(StencilWay::Export, StencilWay::Hidden, StencilWay::Bits),
                         [](const testing::TestParamInfo<StencilWay>& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and each must be unique in the suite.
                             switch (info.param) {
                             case StencilWay::Export:
                                 return std::string{"Export"};
                             case StencilWay::Hidden:
                                 return std::string{"ExportHidden"};
                             case StencilWay::Bits:
                                 return std::string{"StencilBits"};
                             }
                             return std::string{};
                         });

TEST(SceneTargetsValidation, TheDeviceCasesPassUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The child process has this variable set. The skip keeps it from starting a child of its own.
    if (std::getenv("QM_SCENE_TARGETS_CHILD") != nullptr) {
        GTEST_SKIP() << "the child run itself";
    }
    // The filter picks the six SceneTargetsTest cases and the resample case in its three stencil
    // ways, 9 in all. The number has to follow when a case or a way is added.
    Vulkan::DeviceTest::ExpectCleanValidationRun("SceneTargetsTest.*:StencilWays/SceneResampleTest.*",
                                                 9, {{"QM_SCENE_TARGETS_CHILD", "1"}});
}

} // namespace
} // namespace SceneTargetsCases
