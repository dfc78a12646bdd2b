// The blit helper on the installed driver (lavapipe here, which offers 1 and
// 4 samples): colour read as the samples of a depth image, copies into and
// between multisampled images read back sample by sample, its pipeline keys,
// names and the dynamic state it leaves; and the same work under the
// validation layer.

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/transfer_test_support.h"
#include "video_core/texture_cache/blit_helper.h"
#include "support/colour_pipeline.h"

namespace VideoCore {
namespace {

namespace Shaders {
#include "host_shaders/fs_tri_vert.h"
#include "host_shaders/read_sample_frag.h"
} // namespace Shaders

using Vulkan::TransferTest::Described;
using Vulkan::TransferTest::TransferFixture;
using L = vk::ImageLayout;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;

// Width and height of the images made here. An 8 x 8 image has 64 texels, which is why Channels()
// can step by 1/64 per texel and still be exact in a 32-bit float.
constexpr u32 SIZE = 8;

/// A pass of the test's own: sample `index` of a multisampled image under
/// each pixel into a single-sampled RGBA32F image.
class SampleReader {
public:
    // The set layout has one sampled image at binding 0 and no sampler, and it is made for push
    // descriptors, so the reader needs no descriptor pool. Record() pushes its image straight into
    // the command buffer, which Vulkan allows only for a layout with this flag.
    explicit SampleReader(vk::Device device_) : device{device_} {
        const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                     vk::ShaderStageFlagBits::eFragment};
        set_layout = device
                         .createDescriptorSetLayout(
                             {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding})
                         .value;
        layout = device.createPipelineLayout({{}, set_layout}).value;
        // sizeof gives the size of the whole array in bytes, which is the unit createShaderModule
        // expects, so the included shader has to stay an array and not become a pointer.
        vertex = device.createShaderModule({{}, sizeof(Shaders::FS_TRI_VERT), Shaders::FS_TRI_VERT})
                     .value;
        fragment = device
                       .createShaderModule(
                           {{}, sizeof(Shaders::READ_SAMPLE_FRAG), Shaders::READ_SAMPLE_FRAG})
                       .value;
    }
    // Destroys the pipelines of all earlier Record() calls. The device must be done with them by
    // then; the fixture's TearDown() calls Finish() before it lets the reader go.
    ~SampleReader() {
        for (const vk::Pipeline pipeline : pipelines) {
            device.destroyPipeline(pipeline);
        }
        device.destroyShaderModule(vertex);
        device.destroyShaderModule(fragment);
        device.destroyPipelineLayout(layout);
        device.destroyDescriptorSetLayout(set_layout);
    }

    // Draws one sample of `source` into `target`. The caller has to have put the source in the
    // shader-read layout and the target in the colour-attachment layout, since the pass has no
    // barrier of its own. Both views must live until the commands have run.
    void Record(Vulkan::Scheduler& scheduler, vk::ImageView source, vk::ImageView target,
                u32 index) {
        // Made before the lambda is handed over, so the recorded work holds a finished handle and
        // does not touch the pipelines vector.
        const vk::Pipeline pipeline = Pipeline(index);
        // Locals are captured by value, so the lambda does not lean on this call's stack. It also
        // reads `layout` through `this`, so the reader must outlive the recording.
        scheduler.Record([=, this](vk::CommandBuffer cmdbuf) {
            // The old content is not loaded because the draw is meant to write all 64 pixels. The
            // eUndefined here is the layout of the resolve image, which is not used, and not that
            // of the target.
            const vk::RenderingAttachmentInfo color{target,
                                                    L::eColorAttachmentOptimal,
                                                    vk::ResolveModeFlagBits::eNone,
                                                    {},
                                                    L::eUndefined,
                                                    vk::AttachmentLoadOp::eDontCare,
                                                    vk::AttachmentStoreOp::eStore};
            cmdbuf.beginRendering(vk::RenderingInfo{{}, {{0, 0}, {SIZE, SIZE}}, 1, 0, color});
            const vk::DescriptorImageInfo image{{}, source, L::eShaderReadOnlyOptimal};
            const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage,
                                               &image};
            cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, layout, 0, write);
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
            cmdbuf.setViewportWithCount(vk::Viewport{0.0f, 0.0f, SIZE, SIZE, 0.0f, 1.0f});
            cmdbuf.setScissorWithCount(vk::Rect2D{{0, 0}, {SIZE, SIZE}});
            // No vertex buffer is bound: the vertex shader has to make its three corners from the
            // vertex index alone.
            cmdbuf.draw(3, 1, 0, 0);
            cmdbuf.endRendering();
        });
    }

private:
    // Makes a new pipeline at each call, with `index` as specialization constant 0, and keeps it
    // for the destructor. Nothing is looked up again: reading a 4-sample image adds four
    // pipelines. The specialization data lives on this stack frame, which is enough because Vulkan
    // reads it only during creation.
    vk::Pipeline Pipeline(u32 index) {
        const vk::SpecializationMapEntry entry{0, 0, sizeof(u32)};
        const vk::SpecializationInfo specialization{1, &entry, sizeof(u32), &index};
        pipelines.push_back(QmTest::ColourPipeline(device, layout, vertex, fragment,
                                                   vk::Format::eR32G32B32A32Sfloat, &specialization));
        return pipelines.back();
    }

    vk::Device device;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout layout;
    vk::ShaderModule vertex;
    vk::ShaderModule fragment;
    std::vector<vk::Pipeline> pipelines;
};

// Adds the helper under test and a SampleReader to the transfer fixture. The cases share one
// pattern: transit the images, flush the barriers, call the helper, then read the result back
// sample by sample or look at the helper's pipelines.
class BlitHelperTest : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        // A skip or fatal failure in the base SetUp() only returns from that function, so it has
        // to be asked for here; otherwise the next lines would use an instance and scheduler that
        // may not exist.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        blit = std::make_unique<BlitHelper>(*instance, *scheduler);
        reader = std::make_unique<SampleReader>(device);
    }

    void TearDown() override {
        // GoogleTest runs TearDown() after a skipped SetUp() too, so the scheduler can be null
        // here. When there is one, it finishes first: the views, the reader's pipelines and the
        // helper may still be in use by submitted work.
        if (scheduler) {
            scheduler->Finish();
            scheduler->PopPendingOperations();
        }
        for (const vk::ImageView view : views_made) {
            device.destroyImageView(view);
        }
        reader.reset();
        blit.reset();
        // The base goes last, since the views, the reader and the helper above need a living
        // device to be destroyed.
        TransferFixture::TearDown();
    }

    /// Whether the device renders into `samples` samples of both kinds.
    bool Offers(u32 samples) const {
        const vk::PhysicalDeviceLimits& limits = instance->GetProperties().limits;
        // Vulkan gives each sample count the flag bit of the same value, so 4 samples is bit 0x4
        // and the number can be cast directly. This holds for powers of two only.
        const auto flag = static_cast<vk::SampleCountFlagBits>(samples);
        return (limits.framebufferColorSampleCounts & flag) &&
               (limits.framebufferDepthSampleCounts & flag);
    }

    ImageInfo DepthTarget(u32 samples) {
        ImageInfo info = Described(vk::Format::eD32Sfloat, SIZE, SIZE, 1, 1, samples);
        info.props |= ImageInfo::Props::Depth;
        return info;
    }

    // Makes a 2D view of the first mip and layer. The fixture owns it until TearDown(), so callers
    // can use it in recorded commands and must not destroy it.
    vk::ImageView ViewOf(const Image& image, vk::Format format, vk::ImageAspectFlags aspect) {
        views_made.push_back(device
                                 .createImageView({{}, image.GetImage(), vk::ImageViewType::e2D,
                                                   format, {}, {aspect, 0, 1, 0, 1}})
                                 .value);
        return views_made.back();
    }

    /// Every sample of the image as SIZE x SIZE RGBA32F texels, one block
    /// per sample.
    std::vector<std::vector<float>> ReadSamples(Image& image, u32 samples, vk::Format format,
                                                vk::ImageAspectFlags aspect) {
        // Leaves the image in the shader-read layout. A case that wants to render into it again
        // has to transit it back first.
        runtime->Transit(image, L::eShaderReadOnlyOptimal, S::eFragmentShader, A::eShaderRead);
        const vk::ImageView source = ViewOf(image, format, aspect);
        std::vector<std::vector<float>> result;
        // The reader's pass writes one sample per draw, so each sample gets a target image of its
        // own and is downloaded before the next one is drawn.
        for (u32 index = 0; index < samples; ++index) {
            Image& target =
                MakeImage(Described(vk::Format::eR32G32B32A32Sfloat, SIZE, SIZE));
            runtime->Transit(target, L::eColorAttachmentOptimal, S::eColorAttachmentOutput,
                             A::eColorAttachmentWrite);
            // Has to come before Record(): the pass relies on the layouts that the Transit() calls
            // ask for, and barriers of this kind do not belong inside a render pass.
            runtime->FlushBarriers();
            reader->Record(*scheduler, source,
                           ViewOf(target, vk::Format::eR32G32B32A32Sfloat,
                                  vk::ImageAspectFlagBits::eColor),
                           index);
            // 16 is the byte size of an RGBA32F texel. The 64 texels give 1024 bytes, which become
            // 256 floats.
            const std::vector<u8> bytes = Download(target, 16);
            std::vector<float> values(bytes.size() / 4);
            std::memcpy(values.data(), bytes.data(), bytes.size());
            result.push_back(std::move(values));
        }
        return result;
    }

    /// RGBA32F texels: channel c of texel i is i / 64 + c / 4.
    static std::vector<float> Channels() {
        // Texel 5, channel 2 is 5/64 + 2/4 = 0.578125. The channels of one texel differ by 1/4 and
        // the texels of one channel by 1/64, so a wrong channel or a shifted texel shows. All
        // values are multiples of 1/64, so the cases can compare with equality.
        std::vector<float> values(SIZE * SIZE * 4);
        for (u32 i = 0; i < SIZE * SIZE; ++i) {
            for (u32 c = 0; c < 4; ++c) {
                values[i * 4 + c] = static_cast<float>(i) / 64.0f + static_cast<float>(c) / 4.0f;
            }
        }
        return values;
    }

    Image& ColourSource(const std::vector<float>& values) {
        Image& color = MakeImage(Described(vk::Format::eR32G32B32A32Sfloat, SIZE, SIZE));
        std::vector<u8> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        Upload(color, bytes);
        // The barrier is only asked for here; each caller flushes it together with the one for its
        // destination image.
        runtime->Transit(color, L::eShaderReadOnlyOptimal, S::eFragmentShader, A::eShaderRead);
        return color;
    }

    std::unique_ptr<BlitHelper> blit;
    std::unique_ptr<SampleReader> reader;
    std::vector<vk::ImageView> views_made;
};

// The parameter is the sample count of the depth image.
class ColourToDepth : public BlitHelperTest, public ::testing::WithParamInterface<u32> {};

TEST_P(ColourToDepth, SampleIGetsChannelIUpToTheFourth) {
    const u32 samples = GetParam();
    if (!Offers(samples)) {
        GTEST_SKIP() << "the device renders no " << samples << "-sample colour and depth targets";
    }
    const std::vector<float> values = Channels();
    Image& color = ColourSource(values);
    Image& depth = MakeImage(DepthTarget(samples));
    runtime->Transit(depth, L::eDepthStencilAttachmentOptimal, S::eEarlyFragmentTests,
                     A::eDepthStencilAttachmentWrite);
    runtime->FlushBarriers();
    blit->ReinterpretColorAsMsDepth(SIZE, SIZE, samples, vk::Format::eR32G32B32A32Sfloat,
                                    vk::Format::eD32Sfloat, color.GetImage(), depth.GetImage());
    const auto read = ReadSamples(depth, samples, vk::Format::eD32Sfloat,
                                  vk::ImageAspectFlagBits::eDepth);
    for (u32 index = 0; index < samples; ++index) {
        // A colour texel has four channels, so samples from the fourth on all expect the last one:
        // with 8 samples, sample 2 expects channel 2 and sample 6 expects channel 3.
        const u32 channel = std::min(index, 3u);
        for (u32 i = 0; i < SIZE * SIZE; ++i) {
            // A sampled depth value arrives in the red component, so only the first of each
            // texel's four floats is compared.
            ASSERT_EQ(read[index][i * 4], values[i * 4 + channel])
                << "sample " << index << " texel " << i;
        }
    }
    // One call must leave one pipeline, stored under the key that ColorToDepthKey() gives for the
    // same count and format.
    ASSERT_EQ(blit->ColorToDepthPipelines().size(), 1u);
    EXPECT_EQ(blit->ColorToDepthPipelines()[0].first,
              BlitHelper::ColorToDepthKey(samples, vk::Format::eD32Sfloat));
}

// BlitHelperValidation counts the passing cases from the same four sample counts, so a change to
// this list has to be made there as well.
INSTANTIATE_TEST_SUITE_P(SampleCounts, ColourToDepth, ::testing::Values(2u, 4u, 8u, 16u));

TEST_F(BlitHelperTest, CopiesFillEverySampleAndCopySampleBySample) {
    if (!Offers(4)) {
        GTEST_SKIP() << "the device renders no 4-sample colour targets";
    }
    const vk::Format format = vk::Format::eR32G32B32A32Sfloat;
    const std::vector<float> values = Channels();
    Image& single = ColourSource(values);
    Image& many = MakeImage(Described(format, SIZE, SIZE, 1, 1, 4));
    runtime->Transit(many, L::eColorAttachmentOptimal, S::eColorAttachmentOutput,
                     A::eColorAttachmentWrite);
    runtime->FlushBarriers();
    // A single-sampled source: every sample takes the texel.
    blit->CopyBetweenMsImages(SIZE, SIZE, 4, format, false, single.GetImage(), many.GetImage());
    for (const std::vector<float>& sample :
         ReadSamples(many, 4, format, vk::ImageAspectFlagBits::eColor)) {
        EXPECT_EQ(sample, values);
    }

    // A multisampled source of the same count: sample by sample.
    Image& copy = MakeImage(Described(format, SIZE, SIZE, 1, 1, 4));
    // ReadSamples() has already moved this image to the shader-read layout; the case states the
    // layout again so that the copy does not depend on that.
    runtime->Transit(many, L::eShaderReadOnlyOptimal, S::eFragmentShader, A::eShaderRead);
    runtime->Transit(copy, L::eColorAttachmentOptimal, S::eColorAttachmentOutput,
                     A::eColorAttachmentWrite);
    runtime->FlushBarriers();
    blit->CopyBetweenMsImages(SIZE, SIZE, 4, format, true, many.GetImage(), copy.GetImage());
    const auto copied = ReadSamples(copy, 4, format, vk::ImageAspectFlagBits::eColor);
    for (u32 index = 0; index < 4; ++index) {
        // After the first copy all four samples of the source hold the same texels, so each sample
        // of the copy is compared with the same values.
        EXPECT_EQ(copied[index], values) << "sample " << index;
    }
    // The flag for a multisampled source is part of the key, so the two copies need two pipelines,
    // listed in the order in which they were first used.
    ASSERT_EQ(blit->CopyPipelines().size(), 2u);
    EXPECT_EQ(blit->CopyPipelines()[0].first, BlitHelper::CopyKey(4, format, false));
    EXPECT_EQ(blit->CopyPipelines()[1].first, BlitHelper::CopyKey(4, format, true));
}

TEST_F(BlitHelperTest, EqualKeysShareAPipelineAndTheDynamicStateIsSetAgain) {
    const vk::Format format = vk::Format::eR8G8B8A8Unorm;
    // Nothing is uploaded: the case looks only at pipelines and dirty flags, so the texels do not
    // matter.
    Image& single = MakeImage(Described(format, SIZE, SIZE));
    runtime->Transit(single, L::eShaderReadOnlyOptimal, S::eFragmentShader, A::eShaderRead);
    Vulkan::DynamicState& state = scheduler->GetDynamicState();
    for (int i = 0; i < 2; ++i) {
        Image& many = MakeImage(Described(format, SIZE, SIZE, 1, 1, 4));
        runtime->Transit(many, L::eColorAttachmentOptimal, S::eColorAttachmentOutput,
                         A::eColorAttachmentWrite);
        runtime->FlushBarriers();
        // What the rasterizer sent before is taken as sent (states that
        // wait for their test stay dirty).
        state.Commit(*instance, vk::CommandBuffer{});
        // These must be clean before the copy, or the check for ALL_DIRTY after it would pass
        // without the helper having done anything.
        ASSERT_FALSE(state.IsDirty(Vulkan::DynamicState::Viewports));
        ASSERT_FALSE(state.IsDirty(Vulkan::DynamicState::Scissors));
        ASSERT_FALSE(state.IsDirty(Vulkan::DynamicState::CullMode));
        blit->CopyBetweenMsImages(SIZE, SIZE, 4, format, false, single.GetImage(),
                                  many.GetImage());
        EXPECT_EQ(state.DirtyFlags(), Vulkan::DynamicState::ALL_DIRTY);
    }
    // The second round uses a new destination image but the same count, format and source kind, so
    // it must find the pipeline of the first.
    EXPECT_EQ(blit->PipelineCount(), 1u);
}

// Needs no device: the case calls static functions and compares plain values.
TEST(BlitHelperKeys, KeysAndNamesOfEverySampleCount) {
    // Lavapipe renders 1 and 4 samples only: the other counts are checked
    // here for what selects and names their pipelines.
    for (const u32 samples : {1u, 2u, 4u, 8u, 16u}) {
        const auto depth = BlitHelper::ColorToDepthKey(samples, vk::Format::eD32Sfloat);
        EXPECT_EQ(depth.samples, samples);
        EXPECT_EQ(depth.attachment_format, vk::Format::eD32Sfloat);
        EXPECT_FALSE(depth.source_multisampled);
        EXPECT_EQ(BlitHelper::PipelineName(depth, true),
                  "Color to MS Depth " + std::to_string(samples));
        const auto copy = BlitHelper::CopyKey(samples, vk::Format::eR8G8B8A8Unorm, true);
        EXPECT_TRUE(copy.source_multisampled);
        // Keys that differ only in the source kind must be unequal, or both kinds of copy would
        // share one pipeline.
        EXPECT_NE(copy, BlitHelper::CopyKey(samples, vk::Format::eR8G8B8A8Unorm, false));
        EXPECT_EQ(BlitHelper::PipelineName(copy, false),
                  "Non MS Image to MS Image " + std::to_string(samples));
        EXPECT_EQ(ToSampleCount(samples), static_cast<vk::SampleCountFlagBits>(samples));
    }
}

TEST(BlitHelperValidation, BlitWorkShowsNoValidationMessage) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The sample counts the device renders pass; the others skip.
    int passing = 2;
    {
        // Lives in a block of its own so that the probing instance is gone before the validation
        // run starts.
        const Vulkan::DeviceTest::TestInstance probe;
        const vk::PhysicalDeviceLimits& limits = probe.instance->GetProperties().limits;
        for (const u32 samples : {2u, 4u, 8u, 16u}) {
            const auto flag = static_cast<vk::SampleCountFlagBits>(samples);
            // The same condition as Offers(), which belongs to the fixture and cannot be called
            // from here. The 2 that `passing` starts from stands for the two plain BlitHelperTest
            // cases; a device with only 1 and 4 samples gives 3.
            if ((limits.framebufferColorSampleCounts & flag) &&
                (limits.framebufferDepthSampleCounts & flag)) {
                ++passing;
            }
        }
    }
    // The leading star takes in the suite's SampleCounts/ prefix. Neither pattern matches
    // BlitHelperValidation, so the run does not start itself again.
    Vulkan::DeviceTest::ExpectCleanValidationRun("*ColourToDepth*:BlitHelperTest.*", passing);
}

} // namespace
} // namespace VideoCore
