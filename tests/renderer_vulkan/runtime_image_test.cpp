// The runtime's image side on the installed driver: the bytes a copy region
// spans, uploads and downloads that give back their bytes, the flushes they
// need, the copy table (mip and layer counts, 2D and 3D, aspects, colour to
// depth, resolves, clears), the switch between backings of different sample
// counts, and the profiler marks of transfers.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/recorded_calls.h"
#include "renderer_vulkan/transfer_test_support.h"
#include "support/colour_pipeline.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Vulkan {
namespace {

using namespace TransferTest;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::Not;
using A = vk::AccessFlagBits2;
using S = vk::PipelineStageFlagBits2;
using L = vk::ImageLayout;
using D = vk::DispatchLoaderDynamic;
using VideoCore::ImageFlagBits;
using VideoCore::SubresourceRange;

// The region starts at buffer offset 0x100, yet a tight 4 by 4 RGBA8 copy is expected to give 64,
// so the result is the length from the region's own offset and not an end position in the buffer.
// A caller that needs the end has to add the offset.
TEST(BufferImageCopySize, WholeBlocksFromTheOffsetToTheLastBlock) {
    const auto region = [](u32 width, u32 height, u32 depth, u32 layers, u32 row_length = 0,
                           u32 image_height = 0) {
        return vk::BufferImageCopy{0x100, row_length, image_height,
                                   {vk::ImageAspectFlagBits::eColor, 0, 0, layers}, {0, 0, 0},
                                   {width, height, depth}};
    };
    using F = vk::Format;
    struct Case {
        vk::BufferImageCopy region;
        F format;
        u32 bytes;
    };
    // The length stops at the last block that is touched, so padding after the final row does not
    // count. With a row length of 8, a 4 by 4 RGBA8 copy takes three full rows of 8 texels and
    // then 4 texels: 28 texels, 112 bytes. With an image height of 6 and two layers, the last row
    // begins after 6 + 3 rows of 4 texels: 40 texels, 160 bytes. Depth slices and array layers
    // both repeat the slice pitch. An undefined format yields 0.
    const Case cases[] = {
        {region(10, 10, 1, 1), F::eBc1RgbaUnormBlock, 72},  // 3 rows of 3 blocks of 8 bytes
        {region(4, 4, 1, 1), F::eR8G8B8A8Unorm, 64},
        {region(4, 4, 1, 1, 8), F::eR8G8B8A8Unorm, 4 * (4 + 8 * 3)},
        {region(4, 4, 1, 3), F::eR8G8B8A8Unorm, 192},
        {region(4, 4, 1, 2, 0, 6), F::eR8G8B8A8Unorm, 4 * (4 + 4 * (3 + 6))},
        {region(8, 8, 2, 1), F::eBc1RgbaUnormBlock, 8 * (2 + 2 * (1 + 2))},
        {region(2, 2, 1, 1), F::eD32SfloatS8Uint, 5 * (2 + 2)},
        {region(3, 1, 1, 1), F::eR16G16B16A16Sfloat, 24},
        {region(4, 4, 1, 1), F::eUndefined, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BufferImageCopySize(c.region, c.format), c.bytes) << vk::to_string(c.format);
    }
}

// Holds the regions of the latest hooked copy command: each call replaces the content, so a test
// has to read it before the next copy is recorded.
std::vector<vk::ImageCopy> copy_regions;
// Stands in for vkCmdCopyImage while it is set as the hook's replacement. The regions are copied
// out because the caller's array need not outlive the call, and the command is passed on so that
// the copy still takes place and its result can be downloaded.
void VKAPI_PTR KeepCopyRegions(VkCommandBuffer cmdbuf, VkImage src, VkImageLayout src_layout,
                               VkImage dst, VkImageLayout dst_layout, uint32_t count,
                               const VkImageCopy* regions) {
    // The casts rely on vk::ImageCopy having the same layout as the C structure VkImageCopy, which
    // Vulkan-Hpp guarantees for its structure wrappers.
    copy_regions.assign(reinterpret_cast<const vk::ImageCopy*>(regions),
                        reinterpret_cast<const vk::ImageCopy*>(regions) + count);
    RecordedCalls::Hook<&D::vkCmdCopyImage>::original(cmdbuf, src, src_layout, dst, dst_layout,
                                                      count, regions);
}

class RuntimeImages : public TransferFixture {
protected:
    /// A 3D image of `depth` slices.
    ImageInfo Volume(vk::Format format, u32 width, u32 height, u32 depth) {
        // The type, the Volume property and the depth are set together so that the description is
        // 3D in each of these fields. The layer count stays as Described left it; slices are
        // counted by depth alone.
        ImageInfo info = Described(format, width, height);
        info.type = AmdGpu::ImageType::Color3D;
        info.props |= ImageInfo::Props::Volume;
        info.depth = depth;
        return info;
    }
    ImageInfo Depth(vk::Format format, u32 width, u32 height, u32 samples = 1) {
        ImageInfo info = Described(format, width, height, 1, 1, samples);
        info.props |= ImageInfo::Props::Depth;
        // The stencil property is added for this one combined format. A test that uses another
        // depth-stencil format would get a description with depth alone.
        if (format == vk::Format::eD32SfloatS8Uint) {
            info.props |= ImageInfo::Props::Stencil;
        }
        return info;
    }
    /// Fills every slice of a 3D image.
    void UploadVolume(Image& image, const std::vector<u8>& texels) {
        Buffer& source = Filled(texels);
        // A 3D image has a single array layer, so all slices travel in one region through the
        // extent's depth. Zero row length and image height mean tightly packed data: texels has to
        // hold width * height * depth texels without gaps.
        const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                         {0, 0, 0},
                                         {image.info.width, image.info.height, image.info.depth}};
        runtime->UploadImage(image, source, {&region, 1});
    }
    // Size is the byte size of one slice, and the result is the half-open range from index * size
    // to (index + 1) * size. Slice 5 of 64-byte slices is bytes 320 to 383. There is no bounds
    // check, so bytes must reach the end of the slice asked for.
    static std::vector<u8> Slice(const std::vector<u8>& bytes, size_t index, size_t size) {
        return {bytes.begin() + index * size, bytes.begin() + (index + 1) * size};
    }
};

TEST_F(RuntimeImages, UploadsAndDownloadsGiveBackTheirBytes) {
    Image& color = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 32, 16, 2));
    const std::vector<u8> level0 = Pattern(32 * 16 * 4, 1);
    const std::vector<u8> level1 = Pattern(16 * 8 * 4, 2);
    // Both levels are uploaded with different patterns before either is read back, so data written
    // to the wrong level shows up as a mismatch in one of the downloads.
    Upload(color, level0, 0);
    Upload(color, level1, 1);
    EXPECT_EQ(color.flags & ImageFlagBits::Dirty, 0u);
    EXPECT_EQ(Download(color, 4, 0), level0);
    EXPECT_EQ(Download(color, 4, 1), level1);

    ImageInfo bc_info = Described(vk::Format::eBc1RgbaUnormBlock, 10, 10);
    bc_info.props |= ImageInfo::Props::BlockCoded;
    Image& bc = MakeImage(bc_info);
    const std::vector<u8> blocks = Pattern(72, 3);
    Buffer& source = Filled(blocks);
    // The extent is given in texels even for a block format. Ten is no multiple of the block width
    // of 4, which Vulkan accepts here because the region reaches the image's edge; it covers 3 by
    // 3 blocks of 8 bytes, the 72 bytes of the pattern.
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                     {0, 0, 0}, {10, 10, 1}};
    ASSERT_EQ(BufferImageCopySize(region, bc.GetFormat()), 72u);
    runtime->UploadImage(bc, source, {&region, 1});
    Buffer& back = MakeBuffer(72);
    runtime->DownloadImage(bc, back, {&region, 1});
    // The download is GPU work, so it has to be finished and made visible to the host before Bytes
    // reads the buffer.
    FinishForHost();
    EXPECT_EQ(Bytes(back, 0, 72), blocks);
}

TEST_F(RuntimeImages, TransfersFlushWhatTheyConflictWith) {
    Image& image = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8));
    Upload(image, Pattern(256, 4));
    // The upload is completed before the recording scope opens, which keeps its barriers out of
    // the counts below. It has still left the image in a layout for writing, and that is why the
    // first download needs a transition.
    scheduler->Finish();
    Buffer& target = MakeBuffer(0x4000);
    // Each call writes 256 bytes from the offset, 8 * 8 texels of 4 bytes. The offsets 0, 0x1000
    // and 0x2000 therefore give ranges that do not meet, and a barrier can be traced to one
    // particular earlier access.
    const auto download_at = [&](u64 offset) {
        const vk::BufferImageCopy region{offset, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                         {0, 0, 0}, {8, 8, 1}};
        runtime->DownloadImage(image, target, {&region, 1});
    };
    RecordedCalls::Scope calls;
    download_at(0);  // the image goes to TRANSFER_SRC_OPTIMAL: a flush
    EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), 1u);
    download_at(0x1000);  // nothing to wait for
    EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), 1u);
    // A draw read the range since: writing it needs a barrier.
    runtime->AccessBuffer(target, 0x2100, 16, S::eVertexShader, A::eShaderRead);
    download_at(0x2000);
    EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), 2u);
    // A second write of what the last download wrote.
    download_at(0x2000);
    EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), 3u);

    // An upload from a range that a copy wrote, and the image from a read
    // layout back to a write one: one flush orders both.
    Buffer& source = MakeBuffer(0x1000, MemoryType::DeviceLocal);
    const vk::BufferCopy fill{0, 0, 256};
    runtime->CopyBuffer(target, source, {&fill, 1});
    // The buffer copy reads what the first download wrote and may need a barrier of its own.
    // Clearing the record here leaves just the barriers of the upload to be counted.
    calls.Clear();
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                     {0, 0, 0}, {8, 8, 1}};
    runtime->UploadImage(image, source, {&region, 1});
    const auto barriers = calls.Calls("vkCmdPipelineBarrier2");
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].args[1], 1);  // the copy's write, made available
    EXPECT_EQ(barriers[0].args[3], 1);  // the image's layout
    // The recorder keeps arguments as doubles, hence the cast. A flag with one bit set converts to
    // double exactly, so comparing for equality is sound.
    EXPECT_EQ(barriers[0].args[5], static_cast<double>(VK_ACCESS_2_TRANSFER_WRITE_BIT));
}

TEST_F(RuntimeImages, AnUploadReturnsToTheOwnSampleCountWithoutCopying) {
    Image& image = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8));
    // The third argument asks for the switch without carrying the contents over. The image now
    // stands on a four-sample backing, which a buffer copy cannot write, so the upload has to
    // change back first. It replaces the whole level, so drawing the old samples into the
    // single-sampled backing would be wasted work; the draw count of 0 checks that.
    runtime->SetBackingSamples(image, 4, false);
    ASSERT_EQ(image.backing_image->num_samples, 4u);
    RecordedCalls::Scope calls;
    Upload(image, Pattern(256, 5));
    EXPECT_EQ(image.backing_image, &image.backing_images.front());
    EXPECT_EQ(calls.Count("vkCmdDraw"), 0u);
    EXPECT_EQ(Download(image, 4), Pattern(256, 5));
}

TEST_F(RuntimeImages, CopyImageTakesTheCommonMips) {
    // The source has levels of side 16, 8, 4, 2 and 1 and the destination the first three of
    // these, so three regions are expected, the last of 16 >> 2 = 4 texels a side. Each level gets
    // a pattern seed of its own, so levels that are swapped or repeated are noticed.
    Image& src = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 16, 16, 5));
    Image& dst = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 16, 16, 3));
    for (u32 mip = 0; mip < 5; ++mip) {
        const u32 side = 16 >> mip;
        Upload(src, Pattern(side * side * 4, 10 + mip), mip);
    }
    // CopyImage hands this mark on from source to destination. It is set by hand here because
    // uploads come from the host; the second pair of images leaves it unset and checks that the
    // copy does not invent it.
    src.flags |= ImageFlagBits::GpuModified;
    RecordedCalls::Scope calls;
    RecordedCalls::Hook<&D::vkCmdCopyImage>::replacement = &KeepCopyRegions;
    runtime->CopyImage(src, dst);
    scheduler->Finish();
    ASSERT_EQ(calls.Count("vkCmdCopyImage"), 1u);
    ASSERT_EQ(copy_regions.size(), 3u);
    EXPECT_EQ(copy_regions[2].extent, (vk::Extent3D{4, 4, 1}));
    // The comparison takes in the whole flags word, so the copy also has to clear whatever else
    // was set on the destination, not just add its mark.
    EXPECT_EQ(dst.flags, u32{ImageFlagBits::GpuModified});
    RecordedCalls::Hook<&D::vkCmdCopyImage>::replacement = nullptr;
    for (u32 mip = 0; mip < 3; ++mip) {
        const u32 side = 16 >> mip;
        EXPECT_EQ(Download(dst, 4, mip), Pattern(side * side * 4, 10 + mip)) << mip;
    }

    // Ten levels still make one command with every region.
    Image& big = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 512, 512, 10));
    Image& big_copy = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 512, 512, 10));
    calls.Clear();
    RecordedCalls::Hook<&D::vkCmdCopyImage>::replacement = &KeepCopyRegions;
    runtime->CopyImage(big, big_copy);
    scheduler->Finish();
    EXPECT_EQ(calls.Count("vkCmdCopyImage"), 1u);
    EXPECT_EQ(copy_regions.size(), 10u);
    // The tenth level of a 512 image has side 512 >> 9 = 1. Nothing was uploaded to these images:
    // just the shape of the command matters here, not the texels.
    EXPECT_EQ(copy_regions[9].extent, (vk::Extent3D{1, 1, 1}));
    EXPECT_EQ(big_copy.flags & ImageFlagBits::GpuModified, 0u);
}

TEST_F(RuntimeImages, LayerCountsAreCoerced) {
    // Six layers into four: the four common ones, after the warning.
    Image& six = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8, 1, 6));
    Image& four = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8, 1, 4));
    for (u32 layer = 0; layer < 6; ++layer) {
        Upload(six, Pattern(256, 20 + layer), 0, layer);
    }
    ::testing::internal::CaptureStderr();
    runtime->CopyImage(six, four);
    const std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(warned, HasSubstr("Coercing copy source layers 6 and destination layers 4 to "
                                  "minimum."));
    // Layer 3 is the last one that both images have. It was filled with seed 20 + 3, so the
    // download proves that layers keep their index when the count is cut to four.
    EXPECT_EQ(Download(four, 4, 0, 3), Pattern(256, 23));

    // A volume of depth 8 into 8 layers: slice by slice, without a warning.
    Image& volume = MakeImage(Volume(vk::Format::eR8G8B8A8Unorm, 4, 4, 8));
    const std::vector<u8> slices = Pattern(8 * 64, 30);
    UploadVolume(volume, slices);
    Image& eight = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 4, 4, 1, 8));
    ::testing::internal::CaptureStderr();
    runtime->CopyImage(volume, eight);
    // The output is collected straight after the call, without finishing the scheduler. A warning
    // therefore has to come from CopyImage itself and not from work that runs later.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("Coercing")));
    EXPECT_EQ(Download(eight, 4, 0, 5), Slice(slices, 5, 64));

    // Into 4 layers: the warning names the depth; only the layers that
    // exist are written.
    Image& fewer = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 4, 4, 1, 4));
    ::testing::internal::CaptureStderr();
    runtime->CopyImage(volume, fewer);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Coercing copy 2D destination layers 4 to 3D source depth 8"));
    EXPECT_EQ(Download(fewer, 4, 0, 3), Slice(slices, 3, 64));

    // And back: 4 layers into a volume of depth 8 fill its first 4 slices.
    Image& refilled = MakeImage(Volume(vk::Format::eR8G8B8A8Unorm, 4, 4, 8));
    ::testing::internal::CaptureStderr();
    // The source is the result of the copy before, so its four layers hold slices 0 to 3 of the
    // first volume. That is why the final comparison can use the same bytes; the parts of this
    // test depend on their order.
    runtime->CopyImage(fewer, refilled);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Coercing copy 2D source layers 4 to 3D destination depth 8"));
    Buffer& back = MakeBuffer(8 * 64);
    const vk::BufferImageCopy whole{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                    {0, 0, 0}, {4, 4, 8}};
    runtime->DownloadImage(refilled, back, {&whole, 1});
    FinishForHost();
    // The download brings back all eight slices, but slices 4 to 7 of the new volume were not
    // written and their content is undefined, so the comparison ends after 4 * 64 bytes.
    EXPECT_EQ(Bytes(back, 0, 4 * 64), std::vector<u8>(slices.begin(), slices.begin() + 4 * 64));
}

TEST_F(RuntimeImages, SanitizedLayerCounts) {
    const ImageInfo layers6 = Described(vk::Format::eR8G8B8A8Unorm, 8, 8, 1, 6);
    const ImageInfo layers4 = Described(vk::Format::eR8G8B8A8Unorm, 8, 8, 1, 4);
    ImageInfo volume = Volume(vk::Format::eR8G8B8A8Unorm, 8, 8, 8);
    ImageInfo line = Described(vk::Format::eR8G8B8A8Unorm, 8, 1, 1, 3);
    line.type = AmdGpu::ImageType::Color1DArray;
    // The result is the pair of source and destination layer counts for one copy region, and the
    // third argument is the depth of the copy. Between two layered 2D images both counts drop to
    // the smaller one.
    EXPECT_EQ(SanitizeCopyLayers(layers6, layers4, 1), (std::pair<u32, u32>{4, 4}));
    EXPECT_EQ(SanitizeCopyLayers(volume, layers4, 8), (std::pair<u32, u32>{1, 8}));
    // A volume counts as one layer and the 2D side gets the copy's depth, here 8, though that
    // image has just 4 layers. The pair can thus name more layers than exist, and whoever builds
    // the regions has to limit them, as the copies into and out of four layers in
    // LayerCountsAreCoerced require.
    EXPECT_EQ(SanitizeCopyLayers(layers4, volume, 8), (std::pair<u32, u32>{8, 1}));
    EXPECT_EQ(SanitizeCopyLayers(volume, volume, 8), (std::pair<u32, u32>{1, 1}));
    // A 1D array against a 2D image is left as it is: 3 and 6 are returned unequal, with no cut to
    // the minimum.
    EXPECT_EQ(SanitizeCopyLayers(line, layers6, 1), (std::pair<u32, u32>{3, 6}));
    volume.layers = 2;
    // The layer field of a volume is ignored, so 2 still becomes 1. The 2D side follows the depth
    // passed in, 4, and not the volume's own depth of 8.
    EXPECT_EQ(SanitizeCopyLayers(volume, layers4, 4), (std::pair<u32, u32>{1, 4}));
    ImageInfo cube = layers6;
    cube.type = AmdGpu::ImageType::Cube;
    // An image type with no rule ends the process with code 23. EXPECT_EXIT runs the call in a
    // child process, so the test goes on afterwards.
    EXPECT_EXIT(SanitizeCopyLayers(cube, layers6, 1), ExitedWithCode(23), "Unreachable code!");
}

TEST_F(RuntimeImages, DepthCopiesAndColourToDepth) {
    // Depth-stencil to depth-stencil: the depth aspect alone.
    Image& a = MakeImage(Depth(vk::Format::eD32SfloatS8Uint, 8, 8));
    // Neither image is given contents. The checks look at the recorded regions and the flags, so
    // undefined depth values do no harm.
    Image& b = MakeImage(Depth(vk::Format::eD32SfloatS8Uint, 8, 8));
    RecordedCalls::Scope calls;
    RecordedCalls::Hook<&D::vkCmdCopyImage>::replacement = &KeepCopyRegions;
    runtime->CopyImage(a, b);
    scheduler->Finish();
    ASSERT_EQ(copy_regions.size(), 1u);
    EXPECT_EQ(copy_regions[0].srcSubresource.aspectMask, vk::ImageAspectFlagBits::eDepth);
    EXPECT_EQ(copy_regions[0].dstSubresource.aspectMask, vk::ImageAspectFlagBits::eDepth);
    // A depth-stencil copy takes what both images have.
    runtime->CopyDepthStencil(a, b, SubresourceRange{0, 0, 1, 1});
    scheduler->Finish();
    EXPECT_EQ(copy_regions[0].srcSubresource.aspectMask,
              vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil);
    // The source was not marked as modified by the GPU, so the mark comes from CopyDepthStencil
    // itself. CopyImage differs: it passes on what the source has.
    EXPECT_EQ(b.flags, u32{ImageFlagBits::GpuModified});
    RecordedCalls::Hook<&D::vkCmdCopyImage>::replacement = nullptr;

    // R32Uint into D32Sfloat: without VK_KHR_maintenance8 through a buffer.
    Image& color = MakeImage(Described(vk::Format::eR32Uint, 8, 8));
    Image& depth = MakeImage(Depth(vk::Format::eD32Sfloat, 8, 8));
    std::vector<u8> depths(8 * 8 * 4);
    for (u32 i = 0; i < 64; ++i) {
        // The values run from 0 to 63/64, inside the depth range, and as multiples of 1/64 they
        // are exact in a float. The same 32 bits must come back from the depth image, so the bytes
        // can be compared without tolerance.
        const float value = static_cast<float>(i) / 64.0f;
        std::memcpy(depths.data() + i * 4, &value, 4);
    }
    Upload(color, depths);
    calls.Clear();
    runtime->CopyColorAndDepth(color, depth);
    scheduler->Finish();
    // With maintenance8 the image can be copied to the other aspect directly, so the two buffer
    // commands and the staging block are checked for the detour alone. The download after it has
    // to match on both paths.
    if (!instance->Flags().maintenance8) {
        EXPECT_EQ(calls.Count("vkCmdCopyImageToBuffer"), 1u);
        EXPECT_EQ(calls.Count("vkCmdCopyBufferToImage"), 1u);
        EXPECT_EQ(runtime->Staging().RingBlocks(MemoryType::DeviceLocal), 1u);
    }
    EXPECT_EQ(Download(depth, 4, 0, 0, vk::ImageAspectFlagBits::eDepth), depths);

    // A multisampled source is not copied.
    Image& many = MakeImage(Described(vk::Format::eR32Sfloat, 8, 8, 1, 1, 4));
    calls.Clear();
    ::testing::internal::CaptureStderr();
    runtime->CopyColorAndDepth(many, depth);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("Unimplemented depth overlap copy"));
    // No command at all may appear, not even a barrier: the refusal has to come before any
    // transition is recorded for either image.
    EXPECT_TRUE(calls.CommandNames().empty());
}

namespace Shaders {
#include "host_shaders/fs_tri_vert.h"
#include "host_shaders/read_depth_samples_frag.h"
} // namespace Shaders

/// A pass of the test's own: the four samples of a multisampled depth image
/// under each pixel into the channels of a single-sampled RGBA32F image.
class DepthSampleReader {
public:
    explicit DepthSampleReader(vk::Device device_) : device{device_} {
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                     vk::ShaderStageFlagBits::eFragment};
        // Push descriptors let Record write the image view straight into the command buffer, so
        // the class needs no descriptor pool and no set that would have to outlive the draw.
        set_layout = device
                         .createDescriptorSetLayout(
                             {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding})
                         .value;
        layout = device.createPipelineLayout({{}, set_layout}).value;
        vertex = device.createShaderModule({{}, sizeof(Shaders::FS_TRI_VERT), Shaders::FS_TRI_VERT})
                     .value;
        fragment = device
                       .createShaderModule({{},
                                            sizeof(Shaders::READ_DEPTH_SAMPLES_FRAG),
                                            Shaders::READ_DEPTH_SAMPLES_FRAG})
                       .value;
        // The colour format is fixed when the pipeline is built, so the target view given to
        // Record must be RGBA32F.
        pipeline = QmTest::ColourPipeline(device, layout, vertex, fragment,
                                          vk::Format::eR32G32B32A32Sfloat);
    }
    // The handles are destroyed at once, without waiting for the GPU. The work recorded with them
    // has to be complete first; the test below sees to it by downloading the result before the
    // reader leaves scope.
    ~DepthSampleReader() {
        device.destroyPipeline(pipeline);
        device.destroyShaderModule(vertex);
        device.destroyShaderModule(fragment);
        device.destroyPipelineLayout(layout);
        device.destroyDescriptorSetLayout(set_layout);
    }

    void Record(Scheduler& scheduler, vk::ImageView samples, vk::ImageView target, u32 width,
                u32 height) {
        // Views and sizes are captured by value, but the pipeline and its layout are reached
        // through this, so the reader must stay alive until the scheduler has run the function.
        scheduler.Record([=, this](vk::CommandBuffer cmdbuf) {
            // The old content need not be loaded because the draw covers the whole target. The
            // layouts named here and in the descriptor are requirements on the caller: Record
            // issues no barrier, so both images must have been moved into them, and the barriers
            // flushed, beforehand.
            const vk::RenderingAttachmentInfo color{target,
                                                    L::eColorAttachmentOptimal,
                                                    vk::ResolveModeFlagBits::eNone,
                                                    {},
                                                    L::eUndefined,
                                                    vk::AttachmentLoadOp::eDontCare,
                                                    vk::AttachmentStoreOp::eStore};
            cmdbuf.beginRendering(vk::RenderingInfo{{}, {{0, 0}, {width, height}}, 1, 0, color});
            const vk::DescriptorImageInfo image{{}, samples, L::eShaderReadOnlyOptimal};
            const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage,
                                               &image};
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, layout, 0, write);
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
            const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(width),
                                        static_cast<float>(height), 0.0f, 1.0f};
            cmdbuf.setViewportWithCount(viewport);
            cmdbuf.setScissorWithCount(vk::Rect2D{{0, 0}, {width, height}});
            // No vertex buffer is bound: the vertex shader makes the three corners of one triangle
            // by itself.
            cmdbuf.draw(3, 1, 0, 0);
            cmdbuf.endRendering();
        });
    }

private:
    // The device is borrowed. The destructor destroys the other five handles and leaves this one
    // alone.
    vk::Device device;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout layout;
    vk::ShaderModule vertex;
    vk::ShaderModule fragment;
    vk::Pipeline pipeline;
};

TEST_F(RuntimeImages, ColourBecomesTheSamplesOfAMultisampledDepthImage) {
    // Each texel holds four depths; the blit gives sample i channel i.
    Image& color = MakeImage(Described(vk::Format::eR32G32B32A32Sfloat, 8, 8));
    Image& depth = MakeImage(Depth(vk::Format::eD32Sfloat, 8, 8, 4));
    // A backing may be created with fewer samples than were asked for when the device lacks the
    // count. With fewer than four, the four channels could not be told apart below, so the test
    // stops here in that case.
    ASSERT_EQ(depth.backing_image->image.CreateInfo().samples, vk::SampleCountFlagBits::e4);
    std::vector<u8> texels(8 * 8 * 16);
    for (u32 i = 0; i < 64; ++i) {
        // The first channel varies by texel and catches texels that land in the wrong place; the
        // other three are constants out of numeric order and catch samples that are swapped or
        // averaged. All values are exact in a float, so the round trip can be compared byte for
        // byte.
        const float channels[4] = {static_cast<float>(i) / 64.0f, 0.25f, 1.0f, 0.75f};
        std::memcpy(texels.data() + i * 16, channels, 16);
    }
    Upload(color, texels);
    RecordedCalls::Scope calls;
    runtime->CopyColorAndDepth(color, depth);
    EXPECT_EQ(calls.Count("vkCmdDraw"), 1u);
    EXPECT_EQ(color.backing_image->state.layout, L::eShaderReadOnlyOptimal);
    EXPECT_EQ(depth.backing_image->state.layout, L::eDepthStencilAttachmentOptimal);

    // Read the samples back into the channels of a colour image.
    Image& samples = MakeImage(Described(vk::Format::eR32G32B32A32Sfloat, 8, 8));
    DepthSampleReader reader{device};
    // Transit leaves its barrier pending, and FlushBarriers records both transitions together. The
    // flush has to come before Record, because these layout changes cannot be made once rendering
    // has begun.
    runtime->Transit(depth, L::eShaderReadOnlyOptimal, S::eFragmentShader, A::eShaderRead);
    runtime->Transit(samples, L::eColorAttachmentOptimal, S::eColorAttachmentOutput,
                     A::eColorAttachmentWrite);
    runtime->FlushBarriers();
    // The views cover the first level and layer. Each belongs to the caller, who has to destroy
    // it.
    const auto view_of = [&](const Image& image, vk::Format format, vk::ImageAspectFlags aspect) {
        return device
            .createImageView({{}, image.GetImage(), vk::ImageViewType::e2D, format, {},
                              {aspect, 0, 1, 0, 1}})
            .value;
    };
    const vk::ImageView depth_view =
        view_of(depth, vk::Format::eD32Sfloat, vk::ImageAspectFlagBits::eDepth);
    const vk::ImageView samples_view =
        view_of(samples, vk::Format::eR32G32B32A32Sfloat, vk::ImageAspectFlagBits::eColor);
    reader.Record(*scheduler, depth_view, samples_view, 8, 8);
    // The download returns host bytes, so the draw has completed by then. The two views can be
    // destroyed only after it.
    EXPECT_EQ(Download(samples, 16), texels);
    device.destroyImageView(depth_view);
    device.destroyImageView(samples_view);
}

TEST_F(RuntimeImages, ResolvesAndClears) {
    const vk::ClearValue red{vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f}};
    // A channel of 1.0 becomes 255 in an 8-bit normalised format, so red and alpha, bytes 0 and 3
    // of each texel, are set and the others stay 0.
    const std::vector<u8> red_texels = [] {
        std::vector<u8> bytes(8 * 8 * 4);
        for (size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = 255;
            bytes[i + 3] = 255;
        }
        return bytes;
    }();
    // A four-sample target, cleared, then resolved.
    Image& many = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8, 1, 1, 4));
    Image& single = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8));
    RecordedCalls::Scope calls;
    runtime->ClearImage(many, SubresourceRange{0, 0, 1, 1}, red);
    EXPECT_EQ(many.flags, u32{ImageFlagBits::GpuModified});
    runtime->ResolveImage(many, single, SubresourceRange{}, SubresourceRange{});
    EXPECT_EQ(calls.Count("vkCmdResolveImage"), 1u);
    EXPECT_EQ(calls.Count("vkCmdClearColorImage"), 1u);
    // All four samples of a pixel were cleared to the same colour, so their average is that colour
    // exactly and the resolve can be compared with the plain red texels.
    EXPECT_EQ(Download(single, 4), red_texels);
    EXPECT_EQ(single.flags, u32{ImageFlagBits::GpuModified});

    // A single-sampled source "resolves" as a copy.
    Image& other = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8));
    calls.Clear();
    // Vulkan's resolve command demands a multisampled source, so for one sample the runtime has to
    // record an image copy in its place.
    runtime->ResolveImage(single, other, SubresourceRange{}, SubresourceRange{});
    scheduler->Finish();
    EXPECT_EQ(calls.Count("vkCmdResolveImage"), 0u);
    EXPECT_EQ(calls.Count("vkCmdCopyImage"), 1u);
    EXPECT_EQ(Download(other, 4), red_texels);

    // A clear of one level leaves the other.
    Image& chain = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8, 2));
    Upload(chain, Pattern(256, 40), 0);
    // The first number of the range is the level. Level 1 is 4 by 4, 64 bytes of red, while the
    // pattern of level 0 has to survive, which would fail if the clear took in the whole chain.
    runtime->ClearImage(chain, SubresourceRange{1, 0, 1, 1}, red);
    EXPECT_EQ(Download(chain, 4, 1), std::vector<u8>(red_texels.begin(), red_texels.begin() + 64));
    EXPECT_EQ(Download(chain, 4, 0), Pattern(256, 40));
}

TEST_F(RuntimeImages, CopyMipIntoALevel) {
    Image& small = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8));
    Image& chain = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 16, 16, 2, 2));
    Upload(small, Pattern(256, 50));
    // The destination's level 1 is 16 >> 1 = 8 texels a side, the size of the source. The later 4
    // by 4 source matches neither level of the chain, and the call must end the process instead of
    // copying a part.
    runtime->CopyMip(small, chain, 1, 1);
    EXPECT_EQ(Download(chain, 4, 1, 1), Pattern(256, 50));
    Image& wrong = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 4, 4));
    EXPECT_EXIT(runtime->CopyMip(wrong, chain, 1, 0), ExitedWithCode(23), "Assertion Failed!");
}

TEST_F(RuntimeImages, BackingsOfAnotherSampleCount) {
    Image& image = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8));
    const std::vector<u8> texels = Pattern(256, 60);
    Upload(image, texels);
    // The pointer is kept while a second backing is added and is compared and read afterwards, so
    // backing_images must not move its elements when it grows.
    Image::BackingImage* const own = image.backing_image;
    RecordedCalls::Scope calls;
    // The count in use: nothing, with or without contents.
    runtime->SetBackingSamples(image, 1, true);
    runtime->SetBackingSamples(image, 1, false);
    EXPECT_TRUE(calls.CommandNames().empty());
    // A transition can be queued without any command being recorded, so the empty command list
    // alone would not prove that nothing happened.
    EXPECT_EQ(runtime->PendingImageBarriers(), 0u);

    runtime->SetBackingSamples(image, 4, true);
    scheduler->Finish();
    ASSERT_EQ(image.backing_images.size(), 2u);
    Image::BackingImage* const many = image.backing_image;
    EXPECT_EQ(many->num_samples, 4u);
    EXPECT_EQ(calls.Count("vkCmdDraw"), 1u);
    // Two images change layout, the old backing to be read by the shader and the new one to be
    // drawn into, and both transitions have to share one barrier command.
    EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), 1u);
    EXPECT_EQ(own->state.layout, L::eShaderReadOnlyOptimal);
    EXPECT_EQ(many->state.layout, L::eColorAttachmentOptimal);

    // The samples hold the contents: resolved they give them back.
    Image& resolved = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8));
    runtime->ResolveImage(image, resolved, SubresourceRange{}, SubresourceRange{});
    EXPECT_EQ(Download(resolved, 4), texels);

    // Back to one sample: the first backing is found again and drawn into.
    calls.Clear();
    runtime->SetBackingSamples(image, 1, true);
    // The backing is looked up by sample count, so going back reuses the first one and the list
    // stays at two entries instead of growing with each switch.
    EXPECT_EQ(image.backing_image, own);
    EXPECT_EQ(image.backing_images.size(), 2u);
    EXPECT_EQ(calls.Count("vkCmdDraw"), 1u);
    EXPECT_EQ(Download(image, 4), texels);

    // Without contents no command is recorded.
    calls.Clear();
    runtime->SetBackingSamples(image, 4, false);
    EXPECT_EQ(image.backing_image, many);
    EXPECT_TRUE(calls.CommandNames().empty());

    // A count the device lacks is listed under the count asked for.
    Image& other = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8));
    runtime->SetBackingSamples(other, 8, false);
    EXPECT_EQ(other.backing_image->num_samples, 8u);
    // The request for 8 is kept in num_samples, while the created image tells what the device
    // really gave. The real count is checked on llvmpipe alone, which stops at four samples;
    // another driver may well support eight.
    if (instance->GetDriverId() == vk::DriverId::eMesaLlvmpipe) {
        EXPECT_EQ(other.backing_image->image.CreateInfo().samples, vk::SampleCountFlagBits::e4);
    }

    Image& depth = MakeImage(Depth(vk::Format::eD32Sfloat, 8, 8));
    // The refusal of depth images does not depend on contents being carried over. The two-level
    // image after it fails because a multisampled image can have just one level in Vulkan.
    EXPECT_EXIT(runtime->SetBackingSamples(depth, 4, false), ExitedWithCode(23),
                "Swapping samples is only valid for color images");
    Image& chain = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 8, 8, 2));
    EXPECT_EXIT(runtime->SetBackingSamples(chain, 4, true), ExitedWithCode(23),
                "Assertion Failed!");
}

TEST_F(RuntimeImages, BlitPipelinesAreMadeOncePerKey) {
    const vk::Format format = vk::Format::eR8G8B8A8Unorm;
    Image& single = MakeImage(Described(format, 8, 8));
    Image& many = MakeImage(Described(format, 8, 8, 1, 1, 4));
    Image& other = MakeImage(Described(format, 8, 8, 1, 1, 4));
    const auto to_read = [&](Image& image) {
        runtime->Transit(image, L::eShaderReadOnlyOptimal, S::eFragmentShader, A::eShaderRead);
    };
    const auto to_draw = [&](Image& image) {
        runtime->Transit(image, L::eColorAttachmentOptimal, S::eColorAttachmentOutput,
                         A::eColorAttachmentWrite);
    };
    {
        VideoCore::BlitHelper blit{*instance, *scheduler};
        to_read(single);
        // The second round repeats the same sample count, format and kind of source, so it must
        // find the first round's pipeline. The target is transitioned again each time to order one
        // round's writes after the other's.
        for (int i = 0; i < 2; ++i) {
            to_draw(many);
            runtime->FlushBarriers();
            blit.CopyBetweenMsImages(8, 8, 4, format, false, single.GetImage(), many.GetImage());
        }
        EXPECT_EQ(blit.PipelineCount(), 1u);
        // The same but for a multisampled source: a pipeline of its own.
        to_read(many);
        to_draw(other);
        runtime->FlushBarriers();
        blit.CopyBetweenMsImages(8, 8, 4, format, true, many.GetImage(), other.GetImage());
        EXPECT_EQ(blit.PipelineCount(), 2u);
        // The helper is destroyed at the end of this block, so the GPU has to be done with its
        // pipelines first.
        scheduler->Finish();
    }
    EXPECT_EQ(VideoCore::ToSampleCount(16), vk::SampleCountFlagBits::e16);
    EXPECT_EXIT(VideoCore::ToSampleCount(3), ExitedWithCode(23), "Unknown samples count = 3");
}

TEST_F(RuntimeImages, TransferMarksNameTheirTransfers) {
    Image& a = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 16, 16));
    Image& b = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 16, 16));
    Image& c = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 32, 16));
    const std::vector<u8> texels = Pattern(16 * 16 * 4, 70);
    RecordedCalls::Scope calls;
    // Off: no timestamps.
    Upload(a, texels);
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), 0u);

    ::testing::internal::CaptureStdout();
    // The standard output of building the two profilers is captured and thrown away; it is not
    // part of what is tested.
    GpuProfiler profiler{*instance, *scheduler};
    Scheduler elsewhere{*instance};
    GpuProfiler other{*instance, elsewhere};
    ::testing::internal::GetCapturedStdout();
    // On another scheduler: none either.
    GpuProfiler::instance_ptr = &other;
    Upload(a, texels);
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), 0u);

    // Marks go through this global pointer, and they are written just when the profiler it names
    // belongs to the scheduler that records the transfer. The timestamp counts from here on add
    // up, as the record is not cleared in between.
    GpuProfiler::instance_ptr = &profiler;
    // The first mark has nothing to resume; the second resumes the first's
    // label, which the two share.
    Upload(a, texels);
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), 1u);
    const u64 first_label = profiler.last_label;
    Upload(b, texels);
    // The second upload writes two timestamps, one for its own label and one to resume the label
    // before it, so the count goes from 1 to 3. Format and size are equal, so both uploads share
    // one label and one name.
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), 3u);
    EXPECT_EQ(profiler.last_label, first_label);
    EXPECT_EQ(profiler.names.size(), 1u);
    EXPECT_EQ(profiler.names.at(first_label), "image upload R8G8B8A8Unorm 16x16");
    // The label current before a transfer resumes after it.
    profiler.names.emplace(42, "draws");
    profiler.WriteTimestamp(42);
    Upload(c, Pattern(32 * 16 * 4, 71));
    // One timestamp for the explicit label 42 and two for the upload bring the count from 3 to 6.
    // The upload ends by resuming 42, so that is the last label.
    EXPECT_EQ(calls.Count("vkCmdWriteTimestamp2"), 6u);
    EXPECT_EQ(profiler.last_label, 42u);
    std::vector<std::string> texts;
    for (const auto& [label, text] : profiler.names) {
        texts.push_back(text);
    }
    EXPECT_THAT(texts, ::testing::Contains("image upload R8G8B8A8Unorm 32x16"));
    // The download's label, and the submission's of the download's read-back.
    Download(c, 4);
    // The five are the shared 16x16 upload, 42, the 32x16 upload, its download and the submission
    // label.
    EXPECT_EQ(profiler.names.size(), 5u);
    EXPECT_EQ(profiler.names.at(GpuProfiler::SUBMISSION_LABEL), "(between submissions: GPU idle)");
    EXPECT_NE(Runtime::TransferMark::LabelOf("image upload", a.info),
              Runtime::TransferMark::LabelOf("image upload", c.info));
    // The pointer names a local object, so it is cleared before the profilers go out of scope.
    // Both schedulers are then finished while everything recorded on them still exists.
    GpuProfiler::instance_ptr = nullptr;
    scheduler->Finish();
    elsewhere.Finish();
}

TEST(TransferImageValidation, ImageWorkShowsNoValidationMessage) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The filter selects the fixture's tests above, of which there are also 13; whoever adds or
    // removes one should look at this argument too.
    DeviceTest::ExpectCleanValidationRun("RuntimeImages.*", 13);
}

} // namespace
} // namespace Vulkan
