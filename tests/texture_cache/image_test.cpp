// Images, their memory, views and barriers on the installed driver
// (lavapipe here), and the same work under the validation layer.

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/texture_cache/image.h"

namespace VideoCore {
namespace {

using Vulkan::DeviceTest::VulkanDeviceExists;
using U = vk::ImageUsageFlagBits;

/// Makes a backing with the requested count current, as the runtime does.
class FakeRuntime final : public ImageRuntime {
public:
    // Looks for a backing that already has the requested count and adds one when none matches, so
    // a count present in backing_images is reused rather than duplicated. The copy flag is just
    // recorded; this fake starts no copy of its own.
    void SetBackingSamples(Image& image, u32 samples, bool copy) override {
        ++calls;
        last_samples = samples;
        last_copy = copy;
        for (Image::BackingImage& backing : image.backing_images) {
            if (backing.num_samples == samples) {
                image.SetCurrentBacking(backing);
                return;
            }
        }
        // Reached when the loop found no match. AddBackingImage alone does not select the new
        // backing here, hence the explicit switch.
        image.SetCurrentBacking(image.AddBackingImage(samples));
    }
    // Number of switches requested. Tests compare it with 0 or 1 to prove whether FindView went
    // through the runtime at all.
    int calls = 0;
    u32 last_samples = 0;
    bool last_copy = false;
};

// Fills in a single-level image of 4 bytes per texel with the pitch equal to the width: 64x32
// gives a guest_size of 8192. Levels, layers, depth or samples that a test sets afterwards leave
// guest_size at this figure. The guest address is the same for each image made this way.
ImageInfo Described(vk::Format format, u32 width, u32 height, u32 props = 0) {
    ImageInfo info;
    info.pixel_format = format;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.num_bits = 32;
    info.props = props;
    info.guest_address = 0x10000000;
    info.guest_size = width * height * 4;
    return info;
}

// Owns the instance, the view pool and the images of one test. The raw instance pointer and the
// device handle are borrowed from test_instance and are valid only while it lives.
class LavapipeImages : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but gtest still calls TearDown, with
        // device null and both pointers empty.
        if (!VulkanDeviceExists()) {
            GTEST_SKIP() << "no Vulkan device";
        }
        test_instance = std::make_unique<Vulkan::DeviceTest::TestInstance>();
        instance = test_instance->instance.get();
        // A fatal failure here also stops the body from running, and leaves device null for
        // TearDown.
        ASSERT_TRUE(instance->HasDevice());
        device = instance->GetDevice();
        // The pool is shared by the images of the test: Make hands each of them a reference to it,
        // so it has to exist before the first Make.
        views = std::make_unique<Common::SlotVector<ImageView>>();
    }

    void TearDown() override {
        // Null after a skipped or failed SetUp. Otherwise the wait makes sure no submitted work
        // still uses the objects destroyed below.
        if (device) {
            (void)device.waitIdle();
        }
        // Views first, then images, then the device.
        views.reset();
        // Must come before test_instance.reset(), since the images and their memory belong to its
        // device. Left to the member destructors, the images would go before the views, as members
        // are destroyed in reverse order of declaration.
        images.clear();
        test_instance.reset();
    }

    // Each image sits in its own heap allocation, so a returned reference stays valid when the
    // vector grows. Tests rely on this when they hold several images at once, such as color and
    // depth.
    Image& Make(const ImageInfo& info) {
        images.push_back(std::make_unique<Image>(*instance, runtime, *views, info));
        return *images.back();
    }

    /// Records the barriers into a command buffer and runs it.
    void Record(const ImageBarriers& barriers) {
        // The pool lives for this one call. The function returns void because the ASSERT macros
        // below leave it with a plain return, which ends Record but not the calling test.
        const vk::CommandPool pool =
            device.createCommandPool({{}, instance->GetQueueFamilyIndex()}).value;
        const vk::CommandBuffer cmd =
            device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
        ASSERT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
        // Submitting the barriers brings the real layouts in line with the states GetBarriers has
        // already tracked. Without it, the old layouts of the next batch would not match what the
        // device has.
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
        ASSERT_EQ(cmd.end(), vk::Result::eSuccess);
        const vk::SubmitInfo submit{{}, {}, cmd};
        ASSERT_EQ(instance->GetGraphicsQueue().submit(submit), vk::Result::eSuccess);
        // No fence is passed to the submit, so this wait is what tells that the commands have
        // finished. A pool must not be destroyed while one of its command buffers is pending.
        ASSERT_EQ(device.waitIdle(), vk::Result::eSuccess);
        // Frees the command buffer along with the pool.
        device.destroyCommandPool(pool);
    }

    std::unique_ptr<Vulkan::DeviceTest::TestInstance> test_instance;
    Vulkan::Instance* instance = nullptr;
    // Doubles as the sign that SetUp got through: TearDown tests it before waiting.
    vk::Device device;
    FakeRuntime runtime;
    // Held by pointer so that TearDown can destroy the views at a chosen moment, ahead of the
    // images.
    std::unique_ptr<Common::SlotVector<ImageView>> views;
    std::vector<std::unique_ptr<Image>> images;
};

// Creates one image per kind (colour, depth-stencil, block-compressed, volume, multisampled,
// undefined) and checks the usage, aspect and create flags derived from its description.
TEST_F(LavapipeImages, EachUsageClass) {
    // The feedback-loop bit belongs to an optional extension, so the expected usage includes it
    // only where the instance reports the feature.
    const bool feedback_loop = instance->Flags().attachment_feedback_loop;
    Image& color = Make(Described(vk::Format::eR8G8B8A8Unorm, 64, 32));
    EXPECT_EQ(color.usage_flags, U::eTransferSrc | U::eTransferDst | U::eSampled | U::eStorage |
                                     U::eColorAttachment |
                                     (feedback_loop ? U::eAttachmentFeedbackLoopEXT
                                                    : vk::ImageUsageFlagBits{}));
    EXPECT_EQ(color.aspect_mask, vk::ImageAspectFlagBits::eColor);
    EXPECT_TRUE(color.GetImage());
    EXPECT_EQ(color.allocation_failed, 0);
    // Compared for equality: a new image is Dirty and carries no other flag.
    EXPECT_EQ(color.flags, ImageFlagBits::Dirty);
    EXPECT_EQ(color.backing_images.size(), 1u);
    EXPECT_EQ(color.backing_image->image.CreateInfo().extent, (vk::Extent3D{64, 32, 1}));
    // The end address is exclusive: 64 * 32 * 4 = 8192 bytes past the start.
    EXPECT_EQ(color.cpu_addr_end, color.cpu_addr + 64 * 32 * 4);
    EXPECT_EQ(color.mip_hashes.size(), 1u);
    EXPECT_GT(color.backing_image->image.AllocationSize(), 0u);

    ImageInfo depth_info = Described(vk::Format::eD32SfloatS8Uint, 64, 64,
                                     ImageInfo::Props::Depth | ImageInfo::Props::Stencil);
    Image& depth = Make(depth_info);
    // Depth images get the depth-stencil attachment bit in place of the colour attachment, and no
    // storage bit.
    EXPECT_EQ(depth.usage_flags,
              U::eTransferSrc | U::eTransferDst | U::eSampled | U::eDepthStencilAttachment);
    EXPECT_EQ(depth.aspect_mask, vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil);
    // Serials count up by one per image, so this holds only while no other image is made between
    // color and depth.
    EXPECT_EQ(depth.serial, color.serial + 1);

    // BC1 cannot be stored to; with block-texel views of 64-bit texels it
    // can, and lavapipe answers the extended-usage query so.
    ImageInfo bc_info = Described(vk::Format::eBc1RgbaUnormBlock, 64, 64, ImageInfo::Props::BlockCoded);
    // Three levels lead to three entries in mip_hashes, checked below.
    bc_info.levels = 3;
    Image& bc = Make(bc_info);
    const vk::ImageUsageFlags bc_usage = U::eTransferSrc | U::eTransferDst | U::eSampled;
    // Exact expectations for the one driver whose answers are known. On others the storage bit may
    // be present or absent.
    if (instance->GetDriverId() == vk::DriverId::eMesaLlvmpipe) {
        ASSERT_TRUE(instance->IsBlockTexelViewSupported());
        EXPECT_TRUE(bc.backing_image->image.CreateInfo().flags &
                    vk::ImageCreateFlagBits::eBlockTexelViewCompatible);
        EXPECT_EQ(bc.usage_flags, bc_usage | U::eStorage);
    }
    // Masks the storage bit out, so the rest of the usage is checked on whichever driver runs the
    // test.
    EXPECT_EQ(bc.usage_flags & ~vk::ImageUsageFlags{U::eStorage}, bc_usage);
    EXPECT_TRUE(bc.GetImage());
    EXPECT_EQ(bc.mip_hashes.size(), 3u);
    EXPECT_EQ(bc.aspect_mask, vk::ImageAspectFlagBits::eColor);

    ImageInfo volume_info = Described(vk::Format::eR8G8B8A8Unorm, 16, 16, ImageInfo::Props::Volume);
    volume_info.type = AmdGpu::ImageType::Color3D;
    volume_info.depth = 8;
    Image& volume = Make(volume_info);
    EXPECT_TRUE(volume.GetImage());
    // Vulkan needs this flag on a 3D image before 2D or 2D-array views can be made of its slices.
    EXPECT_TRUE(volume.backing_image->image.CreateInfo().flags &
                vk::ImageCreateFlagBits::e2DArrayCompatible);

    // Lavapipe offers 1 and 4 samples: 8 becomes 4.
    ImageInfo ms_info = Described(vk::Format::eR8G8B8A8Unorm, 32, 32);
    ms_info.num_samples = 8;
    Image& ms = Make(ms_info);
    if (instance->GetDriverId() == vk::DriverId::eMesaLlvmpipe) {
        EXPECT_EQ(ms.supported_samples, vk::SampleCountFlagBits::e1 | vk::SampleCountFlagBits::e4);
        EXPECT_EQ(ms.backing_image->image.CreateInfo().samples, vk::SampleCountFlagBits::e4);
    }

    // An undefined format makes nothing.
    Image& none = Make(Described(vk::Format::eUndefined, 8, 8));
    // Serial 0 and a null backing_image mark an image that was not created, so code that
    // dereferences backing_image has to allow for this case.
    EXPECT_EQ(none.serial, 0u);
    EXPECT_TRUE(none.backing_images.empty());
    EXPECT_EQ(none.backing_image, nullptr);

    // No device-local memory shortage here: textures stay on the device.
    EXPECT_FALSE(TexturesPreferHost(*instance->GetAllocator()));
}

// ChooseImageUsage puts its question to the driver through a callback, so the refusals can be
// staged here without a device, and the plain TEST needs no fixture.
TEST(ImageUsage, StorageIsDroppedWhenTheFormatRefusesIt) {
    using F = vk::FormatFeatureFlagBits2;
    const vk::ImageUsageFlags wanted = U::eTransferSrc | U::eTransferDst | U::eSampled | U::eStorage;
    // Storage is left out on purpose: once the storage usage is dropped, the resulting features
    // must equal this set exactly.
    const vk::FormatFeatureFlags2 features = F::eSampledImage | F::eTransferSrc | F::eTransferDst;
    std::vector<vk::ImageUsageFlags> asked;
    // A driver that stores to no BC format.
    const auto no_storage = [&](vk::ImageUsageFlags usage, vk::ImageFormatProperties& out) {
        // Logs each question, so the tests can tell how often the driver was asked.
        asked.push_back(usage);
        if (usage & U::eStorage) {
            return vk::Result::eErrorFormatNotSupported;
        }
        // Filled in only on success. These counts must come back as ImageUsageChoice::samples.
        out.sampleCounts = vk::SampleCountFlagBits::e1 | vk::SampleCountFlagBits::e4;
        return vk::Result::eSuccess;
    };
    // Two questions are asked: the first with storage, which is refused, the second without it,
    // which succeeds and supplies the sample counts 1 and 4.
    const ImageUsageChoice dropped = ChooseImageUsage(wanted, features, no_storage);
    EXPECT_EQ(dropped.usage, U::eTransferSrc | U::eTransferDst | U::eSampled);
    EXPECT_EQ(dropped.features, features);
    EXPECT_EQ(dropped.samples, vk::SampleCountFlagBits::e1 | vk::SampleCountFlagBits::e4);
    EXPECT_EQ(dropped.result, vk::Result::eSuccess);
    EXPECT_EQ(asked.size(), 2u);

    // Features follow the kept usage, colour and depth attachments included.
    const ImageUsageChoice attachment = ChooseImageUsage(
        U::eSampled | U::eStorage | U::eColorAttachment | U::eDepthStencilAttachment, {},
        no_storage);
    // The features passed in were empty, so these three bits were derived from the usage. Storage
    // was requested as well, but it was dropped on the second question and adds no feature bit.
    EXPECT_EQ(attachment.features,
              F::eSampledImage | F::eColorAttachment | F::eDepthStencilAttachment);

    // Refused with and without storage, or another error: one sample, the
    // wanted usage kept.
    const auto refuse = [](vk::ImageUsageFlags, vk::ImageFormatProperties&) {
        return vk::Result::eErrorFormatNotSupported;
    };
    const ImageUsageChoice refused = ChooseImageUsage(wanted, features, refuse);
    // The storage bit is still there: dropping it did not help, so the choice falls back to the
    // original request and carries the error in result.
    EXPECT_EQ(refused.usage, wanted);
    EXPECT_EQ(refused.samples, vk::SampleCountFlagBits::e1);
    EXPECT_EQ(refused.result, vk::Result::eErrorFormatNotSupported);
    // An error other than an unsupported format must lead to the one-sample fallback too.
    const auto fail = [](vk::ImageUsageFlags, vk::ImageFormatProperties&) {
        return vk::Result::eErrorOutOfHostMemory;
    };
    EXPECT_EQ(ChooseImageUsage(wanted, features, fail).samples, vk::SampleCountFlagBits::e1);
    // Without storage in the usage there is no second question.
    asked.clear();
    // The log was cleared because it still held the questions of the two earlier calls that used
    // no_storage.
    ChooseImageUsage(U::eSampled, features, no_storage);
    EXPECT_EQ(asked.size(), 1u);
}

// Follows one state through a series of transitions. GetBarriers appends to the list it is given
// and updates the tracked state, so each call starts from where the previous one ended.
TEST_F(LavapipeImages, BarriersForTheWholeImage) {
    Image& image = Make(Described(vk::Format::eR8G8B8A8Unorm, 16, 16));
    constexpr auto READ = vk::AccessFlagBits2::eShaderRead;
    constexpr auto FRAGMENT = vk::PipelineStageFlagBits2::eFragmentShader;
    ImageBarriers barriers;
    // The first use of a new image: it leaves the undefined layout, waits on all commands and has
    // no earlier access to make available.
    image.GetBarriers(barriers, vk::ImageLayout::eShaderReadOnlyOptimal, READ, FRAGMENT);
    ASSERT_EQ(barriers.size(), 1u);
    // Refers into the list, so it is read before the next GetBarriers call, which may append.
    const vk::ImageMemoryBarrier2& first = barriers[0];
    EXPECT_EQ(first.oldLayout, vk::ImageLayout::eUndefined);
    EXPECT_EQ(first.srcStageMask, vk::PipelineStageFlagBits2::eAllCommands);
    EXPECT_EQ(first.srcAccessMask, vk::AccessFlagBits2::eNone);
    EXPECT_EQ(first.dstAccessMask, READ);
    EXPECT_EQ(first.image, image.GetImage());
    EXPECT_EQ(first.subresourceRange, (vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0,
                                                                 VK_REMAINING_MIP_LEVELS, 0,
                                                                 VK_REMAINING_ARRAY_LAYERS}));
    // The same read-only layout and access again: nothing.
    image.GetBarriers(barriers, vk::ImageLayout::eShaderReadOnlyOptimal, READ, FRAGMENT);
    // Still the one barrier from before: read after read in the same layout has nothing to wait
    // for.
    EXPECT_EQ(barriers.size(), 1u);
    Record(barriers);

    // After a write access, even the same layout and access need a barrier.
    barriers.clear();
    constexpr auto WRITE = vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eShaderRead;
    constexpr auto COMPUTE = vk::PipelineStageFlagBits2::eComputeShader;
    // Leaves the read-only layout for a writable one. The identical call after it still yields a
    // barrier, since the second write must wait for the first.
    image.GetBarriers(barriers, vk::ImageLayout::eGeneral, WRITE, COMPUTE);
    image.GetBarriers(barriers, vk::ImageLayout::eGeneral, WRITE, COMPUTE);
    ASSERT_EQ(barriers.size(), 2u);
    EXPECT_EQ(barriers[1].oldLayout, vk::ImageLayout::eGeneral);
    // The source access of a barrier is the destination access of the one before it.
    EXPECT_EQ(barriers[1].srcAccessMask, WRITE);
    // A different access mask without writes needs one too.
    image.GetBarriers(barriers, vk::ImageLayout::eGeneral, READ, COMPUTE);
    // Goes from shader read to transfer read with the layout unchanged; the differing access mask
    // alone is enough.
    image.GetBarriers(barriers, vk::ImageLayout::eGeneral, vk::AccessFlagBits2::eTransferRead,
                      vk::PipelineStageFlagBits2::eTransfer);
    // Two from the writes, one for write to shader read, one for shader read to transfer read.
    EXPECT_EQ(barriers.size(), 4u);
    Record(barriers);
}

// Uses 3 levels of 2 layers, so splitting the state gives 3 * 2 = 6 entries, indexed by level * 2
// + layer. The test splits the state, then merges it again.
TEST_F(LavapipeImages, BarriersPerSubresource) {
    ImageInfo info = Described(vk::Format::eR8G8B8A8Unorm, 16, 16);
    info.levels = 3;
    info.layers = 2;
    Image& image = Make(info);
    constexpr auto READ = vk::AccessFlagBits2::eShaderRead;
    constexpr auto FRAGMENT = vk::PipelineStageFlagBits2::eFragmentShader;
    ImageBarriers barriers;
    // With no range given and one state for the whole image, a single barrier covers the six
    // subresources.
    image.GetBarriers(barriers, vk::ImageLayout::eTransferDstOptimal,
                      vk::AccessFlagBits2::eTransferWrite, vk::PipelineStageFlagBits2::eTransfer);
    ASSERT_EQ(barriers.size(), 1u);

    // Level 1 alone: six states, two barriers.
    image.GetBarriers(barriers, vk::ImageLayout::eShaderReadOnlyOptimal, READ, FRAGMENT,
                      SubresourceRange{1, 0, 1, 2});
    // Filled by the call above, which touched a part of the image; it is emptied again once the
    // states agree.
    const auto& states = image.backing_image->subresource_states;
    ASSERT_EQ(states.size(), 6u);
    ASSERT_EQ(barriers.size(), 3u);
    for (u32 layer = 0; layer < 2; ++layer) {
        // Entry 0 is the whole-image barrier from the first call, so the new ones start at 1.
        const vk::ImageMemoryBarrier2& b = barriers[1 + layer];
        EXPECT_EQ(b.subresourceRange,
                  (vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 1, 1, layer, 1}));
        EXPECT_EQ(b.oldLayout, vk::ImageLayout::eTransferDstOptimal);
        // Level 1 holds the entries 1 * 2 + 0 = 2 and 1 * 2 + 1 = 3.
        EXPECT_EQ(states[1 * 2 + layer].layout, vk::ImageLayout::eShaderReadOnlyOptimal);
    }
    // Entry 0 is level 0, layer 0 and entry 5 is level 2, layer 1. Both lie outside the range and
    // must keep their old layout.
    EXPECT_EQ(states[0].layout, vk::ImageLayout::eTransferDstOptimal);
    EXPECT_EQ(states[5].layout, vk::ImageLayout::eTransferDstOptimal);
    Record(barriers);

    // The whole image to the same read state: barriers for the four other
    // subresources only, then one state again.
    barriers.clear();
    image.GetBarriers(barriers, vk::ImageLayout::eShaderReadOnlyOptimal, READ, FRAGMENT,
                      SubresourceRange{0, 0, 3, 2});
    // Six subresources less the two of level 1, which are already in the requested read state.
    ASSERT_EQ(barriers.size(), 4u);
    for (const vk::ImageMemoryBarrier2& b : barriers) {
        EXPECT_NE(b.subresourceRange.baseMipLevel, 1u);
        EXPECT_EQ(b.subresourceRange.levelCount, 1u);
        EXPECT_EQ(b.oldLayout, vk::ImageLayout::eTransferDstOptimal);
    }
    // An empty list means the image is back to one common state, held in state.
    EXPECT_TRUE(image.backing_image->subresource_states.empty());
    EXPECT_EQ(image.backing_image->state.layout, vk::ImageLayout::eShaderReadOnlyOptimal);
    Record(barriers);
    barriers.clear();
    // Asks without a range to show that the merged state is the one consulted: nothing is left to
    // do.
    image.GetBarriers(barriers, vk::ImageLayout::eShaderReadOnlyOptimal, READ, FRAGMENT);
    EXPECT_TRUE(barriers.empty());

    // Starts at level 2, layer 1 and asks for 2 layers, so it would reach layer 2 of an image
    // whose last layer is 1. EXPECT_EXIT runs the call in a child process, and the process of the
    // test goes on.
    EXPECT_EXIT(image.GetBarriers(barriers, vk::ImageLayout::eGeneral, READ, FRAGMENT,
                                  SubresourceRange{2, 1, 1, 2}),
                ::testing::ExitedWithCode(23), "outside the image");
}

TEST_F(LavapipeImages, ViewsAreMadeOnceAndTheDepthAspectIsChosen) {
    Image& depth = Make(Described(vk::Format::eD32Sfloat, 32, 32, ImageInfo::Props::Depth));
    EXPECT_EQ(depth.aspect_mask, vk::ImageAspectFlagBits::eDepth);
    // Asks for a colour format on a depth image. The view must come back with the depth aspect and
    // the image's own depth format instead.
    ImageViewInfo as_color;
    as_color.format = vk::Format::eR32Sfloat;
    ImageView& view = depth.FindView(as_color);
    EXPECT_TRUE(view.Handle());
    EXPECT_EQ(view.Aspect(), vk::ImageAspectFlagBits::eDepth);
    EXPECT_EQ(view.Format(), vk::Format::eD32Sfloat);
    // Compares addresses: an equal request returns the existing view, not a second one like it.
    EXPECT_EQ(&depth.FindView(as_color), &view);

    Image& color = Make(Described(vk::Format::eR8G8B8A8Srgb, 32, 32));
    ImageViewInfo sampled;
    sampled.format = vk::Format::eR8G8B8A8Srgb;
    sampled.mapping = vk::ComponentMapping{vk::ComponentSwizzle::eB, vk::ComponentSwizzle::eG,
                                           vk::ComponentSwizzle::eR, vk::ComponentSwizzle::eA};
    ImageViewInfo storage = sampled;
    // Vulkan requires the identity mapping for storage images, so the swapped red and blue of the
    // sampled view are not carried over.
    storage.mapping = vk::ComponentMapping{};
    storage.is_storage = true;
    ImageView& a = color.FindView(sampled);
    ImageView& b = color.FindView(storage);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(b.Format(), vk::Format::eR8G8B8A8Unorm);  // storage views are not sRGB
    EXPECT_EQ(a.Format(), vk::Format::eR8G8B8A8Srgb);
    // The earlier view is found again, by search and then as the last hit.
    EXPECT_EQ(&color.FindView(sampled), &a);
    // The sampled view was made first and has index 0, the storage view index 1. Finding the first
    // again moves last_view back to 0, and the next lookup can hit it directly.
    EXPECT_EQ(color.backing_image->last_view, 0u);
    EXPECT_EQ(&color.FindView(sampled), &a);
    EXPECT_EQ(color.backing_image->image_view_ids.size(), 2u);
    // The pool is shared between images: one view of depth and two of color.
    EXPECT_EQ(views->size(), 3u);
    // The current backings already had the right sample count, so the runtime was not asked to
    // switch.
    EXPECT_EQ(runtime.calls, 0);

    // A minimum LOD: lavapipe has no VK_EXT_image_view_min_lod, so the view
    // is made without it.
    if (instance->GetDriverId() == vk::DriverId::eMesaLlvmpipe) {
        EXPECT_FALSE(instance->Flags().image_view_min_lod);
        EXPECT_FALSE(instance->Flags().attachment_feedback_loop);
    }
    ImageInfo chain_info = Described(vk::Format::eR8G8B8A8Unorm, 32, 32);
    chain_info.levels = 3;
    Image& chain = Make(chain_info);
    ImageViewInfo clamped;
    clamped.range.levels = 3;
    clamped.min_lod = 0x180;
    EXPECT_TRUE(chain.FindView(clamped).Handle());

    // A 2D view of a volume.
    ImageInfo volume_info = Described(vk::Format::eR8G8B8A8Unorm, 16, 16, ImageInfo::Props::Volume);
    volume_info.type = AmdGpu::ImageType::Color3D;
    volume_info.depth = 4;
    Image& volume = Make(volume_info);
    ImageViewInfo whole;
    whole.type = AmdGpu::ImageType::Color3D;
    EXPECT_TRUE(volume.FindView(whole).Handle());
}

// The views belong to a backing, not to the image as a whole, so FindView has to settle which
// backing is current before it looks one up or makes one.
TEST_F(LavapipeImages, FindViewMakesTheOwnSampleCountCurrent) {
    ImageInfo info = Described(vk::Format::eR8G8B8A8Unorm, 32, 32);
    info.num_samples = 4;
    Image& image = Make(info);
    Image::BackingImage& single = image.AddBackingImage(1);
    EXPECT_EQ(single.image.CreateInfo().samples, vk::SampleCountFlagBits::e1);
    // Puts the image on a backing whose count (1) differs from its own (4), which is what FindView
    // has to notice.
    image.SetCurrentBacking(single);
    ImageView& view = image.FindView(ImageViewInfo{});
    EXPECT_EQ(runtime.calls, 1);
    EXPECT_EQ(runtime.last_samples, 4u);
    // The switch is requested with a copy of the contents.
    EXPECT_TRUE(runtime.last_copy);
    EXPECT_EQ(image.backing_image->num_samples, 4u);
    // The new view was recorded on the 4-sample backing, the one that is current after the switch.
    EXPECT_EQ(image.backing_image->image_view_ids.size(), 1u);
    EXPECT_TRUE(view.Handle());
    // Without the check the current backing stays.
    image.SetCurrentBacking(single);
    // Passing false leaves out the sample check, so the view is made on the single-sample backing
    // and the call count stays at 1.
    image.FindView(ImageViewInfo{}, false);
    EXPECT_EQ(runtime.calls, 1);
    EXPECT_EQ(image.backing_image, &single);
}

// Uses an allocator of its own with a tiny budget, so the limit does not touch the one the
// instance uses. Two cases follow: an image past the budget that still gets memory, and one too
// large for the heap.
TEST_F(LavapipeImages, AllocationPastTheHeapLimit) {
    constexpr VkDeviceSize MiB = 1ull << 20;
    Vulkan::MemoryAllocatorCreateInfo create;
    create.instance = instance->GetInstance();
    create.physical_device = instance->GetPhysicalDevice();
    create.device = device;
    create.get_instance_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr;
    create.get_device_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr;
    // Sets the same budget of 1 MiB for each heap.
    create.heap_size_limit.fill(1 * MiB);
    // Declared before the images that allocate from it, so it is destroyed after them.
    std::unique_ptr<Vulkan::MemoryAllocator> limited;
    ASSERT_EQ(Vulkan::MemoryAllocator::Create(create, limited), VK_SUCCESS);

    // 1024 * 1024 texels of 4 bytes make 4 MiB, four times the budget.
    const vk::ImageCreateInfo info{{},
                                   vk::ImageType::e2D,
                                   vk::Format::eR8G8B8A8Unorm,
                                   {1024, 1024, 1},
                                   1,
                                   1,
                                   vk::SampleCountFlagBits::e1,
                                   vk::ImageTiling::eOptimal,
                                   U::eSampled | U::eTransferDst};
    {
        // The block ends this image's life, and with it its memory, before the oversized one is
        // tried.
        UniqueImage image{device, limited.get()};
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(image.TryCreate(info));
        // Called directly, although the allocation succeeded, to get the heap report into the
        // captured output. That is why the "could not be allocated" line is expected below for an
        // image that exists.
        LogHeaps(*limited, device, info);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(image);
        EXPECT_GE(image.AllocationSize(), 4 * MiB);
        // Past the budget, with the one-time notice; the report of the heaps
        // shows the usage past the budget.
        EXPECT_NE(out.find("GPU: video memory full: image memory allocated past the driver's "
                           "budget (the driver may keep it in system memory: slower, but the "
                           "game goes on). A lower output resolution or upscaler preset needs "
                           "less.\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("GPU: image 1024x1024 format R8G8B8A8Unorm usage { TransferDst | "
                           "Sampled } could not be allocated (memory types 0x"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("GPU: heap 0 (device-local): "), std::string::npos) << out;
        EXPECT_NE(out.find(" of budget 1 MiB\n"), std::string::npos) << out;
        // A second image of the owner is a programming error.
        EXPECT_EXIT(image.TryCreate(info), ::testing::ExitedWithCode(23), "already exists");
    }

    // More than any heap holds: every attempt runs out, the heaps are
    // reported, and the image stays without memory.
    const u64 heap_size = instance->GetMemoryProperties().memoryHeaps[0].size;
    vk::ImageCreateInfo huge = info;
    huge.extent = vk::Extent3D{8192, 8192, 1};
    // One layer takes 8192 * 8192 * 4 bytes = 256 MiB. The division rounds down and the added
    // layer takes the total past the heap: 16 GiB gives 64 + 1 = 65 layers, or 16.25 GiB.
    huge.arrayLayers = static_cast<u32>(heap_size / (8192ull * 8192 * 4)) + 1;
    const auto limits = instance->GetPhysicalDevice().getImageFormatProperties(
        huge.format, huge.imageType, huge.tiling, huge.usage, huge.flags);
    // The result is tested first, as the limits mean nothing after an error. The size is computed
    // in 64 bits because it would overflow 32.
    if (limits.result != vk::Result::eSuccess ||
        limits.value.maxArrayLayers < huge.arrayLayers ||
        limits.value.maxResourceSize < u64{huge.arrayLayers} * 8192 * 8192 * 4) {
        GTEST_SKIP() << "the device cannot describe an image larger than its heap";
    }
    UniqueImage image{device, limited.get()};
    ::testing::internal::CaptureStdout();
    // TryCreate reports failure through its return value, whereas Create, further down, ends the
    // process on the same error.
    EXPECT_FALSE(image.TryCreate(huge));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(image);
    // The create info outlives the failed attempt.
    EXPECT_EQ(image.CreateInfo().arrayLayers, huge.arrayLayers);
    EXPECT_NE(out.find("GPU: image 8192x8192 format R8G8B8A8Unorm"), std::string::npos) << out;
    EXPECT_NE(out.find("GPU: heap 0"), std::string::npos) << out;
    // Runs in a child process, where the exit does not end this test. The owner is still empty at
    // this point, so the call gets as far as the allocation.
    EXPECT_EXIT(image.Create(huge), ::testing::ExitedWithCode(23),
                "Failed allocating image with error ErrorOutOfDeviceMemory");
}

// Arrays and multisampling do not change the Vulkan image type; they are expressed by the layer
// and sample counts. Cube has no mapping and ends the process.
TEST_F(LavapipeImages, ImageTypes) {
    using T = AmdGpu::ImageType;
    EXPECT_EQ(ConvertImageType(T::Color1D), vk::ImageType::e1D);
    EXPECT_EQ(ConvertImageType(T::Color1DArray), vk::ImageType::e1D);
    EXPECT_EQ(ConvertImageType(T::Color2D), vk::ImageType::e2D);
    EXPECT_EQ(ConvertImageType(T::Color2DArray), vk::ImageType::e2D);
    EXPECT_EQ(ConvertImageType(T::Color2DMsaa), vk::ImageType::e2D);
    EXPECT_EQ(ConvertImageType(T::Color3D), vk::ImageType::e3D);
    EXPECT_EXIT(ConvertImageType(T::Cube), ::testing::ExitedWithCode(23), "Unreachable code!");
}

// Run by the child processes below, with their switches set.
TEST_F(LavapipeImages, EveryThirdImageWithoutMemoryUntilRetried) {
    // The failures are switched on through the environment, so in an ordinary run, where each
    // image gets its memory, the expectations below would not hold.
    if (std::getenv("QM_IMAGE_FAIL_EVERY") == nullptr) {
        GTEST_SKIP() << "for the child run with QM_IMAGE_FAIL_EVERY=3";
    }
    for (u32 i = 1; i <= 6; ++i) {
        // Widths run from 8 to 48, so each image can be told apart by its create info. Images 3
        // and 6, with widths 24 and 48, are the ones left without memory.
        Image& image = Make(Described(vk::Format::eR8G8B8A8Unorm, 8 * i, 8));
        const bool third = i % 3 == 0;
        EXPECT_EQ(image.allocation_failed, third ? 1 : 0) << i;
        EXPECT_EQ(static_cast<bool>(image.GetImage()), !third) << i;
        // The create info is kept for the retry.
        EXPECT_EQ(image.backing_image->image.CreateInfo().extent.width, 8 * i);
    }
    // The loop counted from 1 and the vector counts from 0, so these are entries 2 and 5.
    for (const u32 i : {3u, 6u}) {
        Image& image = *images[i - 1];
        EXPECT_TRUE(image.RetryAllocation());
        EXPECT_EQ(image.allocation_failed, 0);
        EXPECT_TRUE(image.GetImage());
        ImageBarriers barriers;
        // A transition on the device shows that the retried image is usable and starts from a
        // fresh state.
        image.GetBarriers(barriers, vk::ImageLayout::eGeneral, vk::AccessFlagBits2::eShaderRead,
                          vk::PipelineStageFlagBits2::eComputeShader);
        Record(barriers);
    }
}

TEST_F(LavapipeImages, TexturesPreferHostWhenAsked) {
    // The preference is read from the environment, which the child run sets.
    if (std::getenv("QM_IMAGES_PREFER_HOST") == nullptr) {
        GTEST_SKIP() << "for the child run with QM_IMAGES_PREFER_HOST=1";
    }
    EXPECT_TRUE(TexturesPreferHost(*instance->GetAllocator()));
    // Lavapipe has no other heap; the texture is made all the same.
    Image& texture = Make(Described(vk::Format::eBc1RgbaUnormBlock, 16, 16,
                                    ImageInfo::Props::BlockCoded));
    EXPECT_TRUE(texture.GetImage());
}

// Reruns the tests above in child processes. Its suite name does not match the "LavapipeImages."
// filters, so a child does not start this test again.
TEST(LavapipeImageValidation, ImageWorkShowsNoValidationMessage) {
    if (!VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The part after the minus sign excludes the two tests that need a switch, and seven tests
    // remain, the number passed here.
    Vulkan::DeviceTest::ExpectCleanValidationRun("LavapipeImages.*-*Every*:*Prefer*", 7);
    // The switch goes to this child alone, which runs the single test that counts failed images
    // from the first one it makes.
    Vulkan::DeviceTest::ExpectCleanValidationRun("LavapipeImages.EveryThird*", 1,
                                     {{"QM_IMAGE_FAIL_EVERY", "3"}});
    Vulkan::DeviceTest::ExpectCleanValidationRun("LavapipeImages.TexturesPreferHost*", 1,
                                     {{"QM_IMAGES_PREFER_HOST", "1"}});
}

} // namespace
} // namespace VideoCore
