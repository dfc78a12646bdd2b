/*
 * Records a compute dispatch that rewrites a frame's colour and depth into two images kept between
 * frames, and builds the barriers that bracket the dispatch of whoever consumes them. Prepare
 * builds the pipeline on first use, remakes both copies when the render size differs and returns
 * the frame pointing at them. The copies rest in the general layout between frames; Transition
 * moves them, together with the motion image, to shader-read-only and back. The calls therefore go
 * Prepare, Transition with true, the consumer's dispatch, Transition with false, all on a command
 * buffer that is being recorded.
 */
#include "video_core/renderer_vulkan/upscaler/vk_fsr4_input.h"

#include "common/assert.h"
#include "host_shaders/fsr4_input_comp.h"
#include "video_core/renderer_vulkan/device/vk_common.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {
namespace {

// Prepare fills this for each dispatch, and the pipeline layout reserves a push constant range of
// exactly this size, so the shader's block has to change with it. A 1920x1080 frame in an sRGB
// format without HDR gives 1920, 1080, 1, 0.
struct Fsr4InputPush {
    u32 size[2];
    u32 encode_srgb;
    u32 pad;
};
static_assert(sizeof(Fsr4InputPush) == 16);

// The copies have one mip level and one layer, so a single range serves their views and their
// barriers. Transition uses it for the motion image too, which therefore has to have a colour
// aspect.
constexpr vk::ImageSubresourceRange kFsr4CopyRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

/// One copy: an image of its own memory and its view.
struct InputCopy {
    VkImage image = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    vk::ImageView view;
};

// No queue family ownership moves here. With equal old and new layouts the barrier is a plain
// memory dependency and the pixels survive; with an undefined old layout the driver may drop them.
vk::ImageMemoryBarrier2 CopyBarrier(VkImage image, vk::PipelineStageFlags2 src_stage,
                                     vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                                     vk::AccessFlags2 dst_access, vk::ImageLayout old_layout,
                                     vk::ImageLayout new_layout) {
    return vk::ImageMemoryBarrier2{src_stage,  src_access,          dst_stage,
                                   dst_access, old_layout,          new_layout,
                                   VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                   vk::Image{image}, kFsr4CopyRange};
}

} // namespace

// Holds all Vulkan objects of the pass, so that the header needs neither the C++ bindings nor the
// allocator. The instance is kept by reference and used again in the destructor, so it has to
// outlive the pass.
struct Fsr4InputPass::State {
    const Instance& instance;
    Scheduler& scheduler;
    vk::Device device;
    InputCopy color;
    InputCopy depth;
    u32 width = 0;
    u32 height = 0;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline pipeline;
    vk::Sampler sampler;

    State(const Instance& instance_, Scheduler& scheduler_)
        : instance{instance_}, scheduler{scheduler_}, device{instance_.GetDevice()} {}

    void CreatePipeline() {
        const vk::DescriptorSetLayoutBinding bindings[] = {
            {0, vk::DescriptorType::eCombinedImageSampler, 1, vk::ShaderStageFlagBits::eCompute},
            {1, vk::DescriptorType::eCombinedImageSampler, 1, vk::ShaderStageFlagBits::eCompute},
            {2, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
            {3, vk::DescriptorType::eStorageImage, 1, vk::ShaderStageFlagBits::eCompute},
        };
        // The push descriptor flag is what permits pushDescriptorSetKHR in Prepare. The bindings
        // are written straight into the command buffer, so there is no pool or set to keep alive
        // while earlier frames are still running.
        auto [set_result, set] = device.createDescriptorSetLayout(
            {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings});
        ASSERT_MSG(set_result == vk::Result::eSuccess, "Fsr4InputPass: set layout: {}",
                   vk::to_string(set_result));
        set_layout = set;
        const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0,
                                          sizeof(Fsr4InputPush)};
        auto [layout_result, layout] = device.createPipelineLayout({{}, set_layout, range});
        ASSERT_MSG(layout_result == vk::Result::eSuccess, "Fsr4InputPass: pipeline layout: {}",
                   vk::to_string(layout_result));
        pipeline_layout = layout;
        const vk::ShaderModule module = CompileSPV(FSR4_INPUT_COMP, device);
        const vk::ComputePipelineCreateInfo info{
            {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, pipeline_layout};
        auto [pipeline_result, made] = device.createComputePipeline({}, info);
        // A pipeline does not need its shader module once creation has returned, so the module
        // goes before the result is checked.
        device.destroyShaderModule(module);
        ASSERT_MSG(pipeline_result == vk::Result::eSuccess, "Fsr4InputPass: pipeline: {}",
                   vk::to_string(pipeline_result));
        pipeline = made;
        vk::SamplerCreateInfo sampler_info{};
        // Nearest filtering hands the shader stored texels unblended. Averaging depth across an
        // object's edge would give a distance that neither surface has.
        sampler_info.magFilter = sampler_info.minFilter = vk::Filter::eNearest;
        sampler_info.mipmapMode = vk::SamplerMipmapMode::eNearest;
        sampler_info.addressModeU = sampler_info.addressModeV = sampler_info.addressModeW =
            vk::SamplerAddressMode::eClampToEdge;
        sampler_info.minLod = sampler_info.maxLod = 0.0f;
        auto [sampler_result, made_sampler] = device.createSampler(sampler_info);
        ASSERT_MSG(sampler_result == vk::Result::eSuccess, "Fsr4InputPass: sampler: {}",
                   vk::to_string(sampler_result));
        sampler = made_sampler;
    }

    // Accepts a copy that was never made or is already destroyed, because each handle is tested
    // and then reset. MakeCopy relies on this for its first call.
    void DestroyCopy(InputCopy& copy) {
        if (copy.view) {
            device.destroyImageView(copy.view);
        }
        if (copy.image != VK_NULL_HANDLE) {
            instance.GetAllocator()->DestroyImage(copy.image, copy.allocation);
        }
        copy = {};
    }

    // Replaces the copy at once, without deferring the release of the old image, so the GPU must
    // be done with it before the call. The new image starts in the undefined layout.
    void MakeCopy(InputCopy& copy, vk::Format format, u32 w, u32 h) {
        DestroyCopy(copy);
        const vk::ImageCreateInfo info{{},
                                       vk::ImageType::e2D,
                                       format,
                                       {w, h, 1},
                                       1,
                                       1,
                                       vk::SampleCountFlagBits::e1,
                                       vk::ImageTiling::eOptimal,
                                       // Transfer source too, so that a frame capture
                                       // or a check can read the copies back.
                                       vk::ImageUsageFlagBits::eSampled |
                                           vk::ImageUsageFlagBits::eStorage |
                                           vk::ImageUsageFlagBits::eTransferSrc,
                                       vk::SharingMode::eExclusive,
                                       {},
                                       vk::ImageLayout::eUndefined};
        AllocationCreateInfo request{};
        request.usage = MemoryUsage::AutoPreferDevice;
        // The C++ structure converts to a reference to the C one, so this names the same object
        // and copies nothing.
        const VkImageCreateInfo& raw = info;
        const VkResult result = instance.GetAllocator()->CreateImage(
            raw, request, &copy.image, &copy.allocation, nullptr);
        ASSERT_MSG(result == VK_SUCCESS, "Fsr4InputPass: image allocation: {}",
                   vk::to_string(vk::Result{result}));
        auto [view_result, view] = device.createImageView(
            {{}, vk::Image{copy.image}, vk::ImageViewType::e2D, format, {}, kFsr4CopyRange});
        ASSERT_MSG(view_result == vk::Result::eSuccess, "Fsr4InputPass: view: {}",
                   vk::to_string(view_result));
        copy.view = view;
    }

    // The handles are tested because the pipeline objects and the copies come into being in
    // Prepare; a pass that never prepared a frame has none of them.
    ~State() {
        DestroyCopy(color);
        DestroyCopy(depth);
        if (sampler) {
            device.destroySampler(sampler);
        }
        if (pipeline) {
            device.destroyPipeline(pipeline);
        }
        if (pipeline_layout) {
            device.destroyPipelineLayout(pipeline_layout);
        }
        if (set_layout) {
            device.destroyDescriptorSetLayout(set_layout);
        }
    }
};

Fsr4InputPass::Fsr4InputPass(const Instance& instance, Scheduler& scheduler)
    : state{std::make_unique<State>(instance, scheduler)} {}

// Defaulted here, where State is complete, since the unique_ptr cannot delete an incomplete type.
Fsr4InputPass::~Fsr4InputPass() = default;

u32 Fsr4InputPass::Width() const {
    return state->width;
}

u32 Fsr4InputPass::Height() const {
    return state->height;
}

Fsr4Frame Fsr4InputPass::Prepare(const Fsr4Frame& frame) {
    State& s = *state;
    // The last object CreatePipeline stores, apart from the sampler, is the pipeline, so its
    // handle stands for the whole set and the shader is compiled once.
    if (!s.pipeline) {
        s.CreatePipeline();
    }
    const u32 w = frame.render_width;
    const u32 h = frame.render_height;
    bool fresh = false;
    if (w != s.width || h != s.height) {
        // Earlier frames may still be reading the old copies, and MakeCopy destroys them
        // immediately. The wait comes first for that reason; it costs a stall, but only on a size
        // change.
        s.scheduler.WaitSubmitted();
        s.MakeCopy(s.color, vk::Format::eR16G16B16A16Sfloat, w, h);
        s.MakeCopy(s.depth, vk::Format::eR32Sfloat, w, h);
        s.width = w;
        s.height = h;
        fresh = true;
    }
    const vk::CommandBuffer cmd{frame.command_buffer};
    // New images have no contents and must leave the undefined layout. Later frames find the
    // copies in the general layout, which holds only if each Transition with true was followed by
    // one with false.
    const vk::ImageLayout old_layout =
        fresh ? vk::ImageLayout::eUndefined : vk::ImageLayout::eGeneral;
    // The source side names all stages and accesses because the previous frame's consumer may have
    // touched the copies anywhere; the new writes must not overtake those reads.
    const vk::ImageMemoryBarrier2 first[] = {
        CopyBarrier(s.color.image, vk::PipelineStageFlagBits2::eAllCommands,
                     vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                     vk::PipelineStageFlagBits2::eComputeShader,
                     vk::AccessFlagBits2::eShaderStorageWrite, old_layout,
                     vk::ImageLayout::eGeneral),
        CopyBarrier(s.depth.image, vk::PipelineStageFlagBits2::eAllCommands,
                     vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                     vk::PipelineStageFlagBits2::eComputeShader,
                     vk::AccessFlagBits2::eShaderStorageWrite, old_layout,
                     vk::ImageLayout::eGeneral),
    };
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, first});

    const vk::DescriptorImageInfo color_in{s.sampler, vk::ImageView{frame.color.view},
                                           vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo depth_in{s.sampler, vk::ImageView{frame.depth.view},
                                           vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo color_out{{}, s.color.view, vk::ImageLayout::eGeneral};
    const vk::DescriptorImageInfo depth_out{{}, s.depth.view, vk::ImageLayout::eGeneral};
    const vk::WriteDescriptorSet writes[] = {
        {{}, 0, 0, 1, vk::DescriptorType::eCombinedImageSampler, &color_in},
        {{}, 1, 0, 1, vk::DescriptorType::eCombinedImageSampler, &depth_in},
        {{}, 2, 0, 1, vk::DescriptorType::eStorageImage, &color_out},
        {{}, 3, 0, 1, vk::DescriptorType::eStorageImage, &depth_out},
    };
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, s.pipeline_layout, 0, writes);
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, s.pipeline);
    // Sampling an sRGB format decodes it to linear values, so the flag tells the shader when
    // display-encoded colour has been decoded on the way in. It stays 0 for HDR frames and for
    // other formats, for example R8G8B8A8_UNORM.
    const bool srgb = frame.color.format == VK_FORMAT_R8G8B8A8_SRGB ||
                      frame.color.format == VK_FORMAT_B8G8R8A8_SRGB;
    const Fsr4InputPush push{{w, h}, srgb && !frame.hdr ? 1u : 0u, 0};
    cmd.pushConstants(s.pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push),
                      &push);
    // The group counts are the size divided by 8 and rounded up, so a partial block at the right
    // or bottom edge still gets a group: 1920x1080 gives 240 by 135, and a width of 1281 gives
    // 161.
    cmd.dispatch((w + 7) / 8, (h + 7) / 8, 1);

    // Motion, output, jitter and the other settings pass through unchanged. No barrier follows the
    // dispatch here; Transition with true makes the writes visible to the consumer.
    Fsr4Frame prepared = frame;
    prepared.color = {s.color.image, static_cast<VkImageView>(s.color.view), w, h,
                      VK_FORMAT_UNDEFINED, VK_IMAGE_ASPECT_COLOR_BIT};
    // The depth copy is an R32F colour image, so its aspect is colour, unlike that of the depth
    // image it came from.
    prepared.depth = {s.depth.image, static_cast<VkImageView>(s.depth.view), w, h,
                      VK_FORMAT_UNDEFINED, VK_IMAGE_ASPECT_COLOR_BIT};
    return prepared;
}

void Fsr4InputPass::Transition(VkCommandBuffer command_buffer, const Fsr4Frame& prepared,
                               bool before) {
    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    // The two directions mirror each other: before the dispatch, earlier writes are made visible
    // to compute reads; after it, later work of any kind waits until those reads are over.
    const vk::PipelineStageFlags2 src_stage = before ? Stage::eAllCommands : Stage::eComputeShader;
    const vk::PipelineStageFlags2 dst_stage = before ? Stage::eComputeShader : Stage::eAllCommands;
    const vk::AccessFlags2 src_access = before ? Access::eMemoryWrite : Access::eShaderRead;
    const vk::AccessFlags2 dst_access =
        before ? Access::eShaderRead : Access::eMemoryRead | Access::eMemoryWrite;
    const vk::ImageLayout old_layout =
        before ? vk::ImageLayout::eGeneral : vk::ImageLayout::eShaderReadOnlyOptimal;
    const vk::ImageLayout new_layout =
        before ? vk::ImageLayout::eShaderReadOnlyOptimal : vk::ImageLayout::eGeneral;
    const vk::ImageMemoryBarrier2 images[] = {
        CopyBarrier(prepared.color.image, src_stage, src_access, dst_stage, dst_access, old_layout,
                     new_layout),
        CopyBarrier(prepared.depth.image, src_stage, src_access, dst_stage, dst_access, old_layout,
                     new_layout),
        CopyBarrier(prepared.motion.image, src_stage, src_access, dst_stage, dst_access,
                     old_layout, new_layout),
    };
    // The image barriers cover just the three inputs. This global barrier orders storage accesses
    // to everything else, such as the output image, on both sides of the dispatch.
    const vk::MemoryBarrier2 memory =
        before
            ? vk::MemoryBarrier2{Stage::eAllCommands, Access::eMemoryRead | Access::eMemoryWrite,
                                 Stage::eComputeShader,
                                 Access::eShaderStorageRead | Access::eShaderStorageWrite}
            : vk::MemoryBarrier2{Stage::eComputeShader, Access::eShaderStorageWrite,
                                 Stage::eAllCommands, Access::eMemoryRead | Access::eMemoryWrite};
    vk::CommandBuffer{command_buffer}.pipelineBarrier2(vk::DependencyInfo{{}, memory, {}, images});
}

} // namespace Vulkan
