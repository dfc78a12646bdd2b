/*
 * Upscales an image in compute shaders: EASU enlarges it and RCAS, if enabled, sharpens the
 * result. Create only stores its arguments; Render makes the pipelines at the first real upscale
 * and rebuilds a slot's images when that slot is dirty. Slots are used in rotation, one for each
 * upscaling call. With RCAS the path is input, intermediary image, output image; without it EASU
 * writes the output image directly. The returned view belongs to the pass, unless no upscaling
 * took place and the input came back.
 */
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"

#include <bit>
#include <cmath>

#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"

#include "host_shaders/fsr_easu_comp.h"
#include "host_shaders/fsr_rcas_comp.h"

namespace Vulkan::HostPasses {

namespace {

// Shared by the images and their views, which must agree because the images are created without
// the mutable-format flag.
constexpr vk::Format kFormat = vk::Format::eR16G16B16A16Sfloat;

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

// The half-precision bits of a float, the mantissa cut (not rounded) and
// values below the smallest normal half flushed to zero.
u16 HalfBits(float value) {
    // Worked example: 0.5 has exponent field 126, which becomes 14, and an empty mantissa, so the
    // result is 0x3800.
    const u32 bits = std::bit_cast<u32>(value);
    const u32 sign = (bits >> 16) & 0x8000u;
    // Swaps the float bias of 127 for the half bias of 15.
    const int exponent = static_cast<int>((bits >> 23) & 0xFFu) - 127 + 15;
    // The sign survives the flush, so a small negative value becomes negative zero.
    if (exponent <= 0) {
        return static_cast<u16>(sign);
    }
    // Too large for a half: 65536 gives exponent 31 and becomes infinity. NaN also lands here and
    // loses its mantissa.
    if (exponent >= 31) {
        return static_cast<u16>(sign | 0x7C00u);
    }
    return static_cast<u16>(sign | static_cast<u32>(exponent) << 10 | ((bits >> 13) & 0x3FFu));
}

void Barrier(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
             vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
             vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    // Equal queue family indices mean no ownership transfer. The range is the single mip level and
    // layer these images have.
    const vk::ImageMemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access, from, to,
                                          0,         0,          image,
                                          {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

} // namespace

FsrPass::~FsrPass() {
    // No device means Create was not called, so there is nothing to release.
    if (!device) {
        return;
    }
    for (Img& img : images) {
        DestroyImages(img);
    }
    // MakePipelines fills the slots as its last step, so an empty list means that the pipelines,
    // layouts and sampler were not made. Submitted work that uses these objects must have finished
    // before they are destroyed.
    if (images.empty()) {
        return;
    }
    device.destroyPipeline(easu_pipeline);
    device.destroyPipeline(rcas_pipeline);
    device.destroyPipelineLayout(pipeline_layout);
    device.destroySampler(sampler);
    device.destroyDescriptorSetLayout(descriptor_set_layout);
}

void FsrPass::Create(vk::Device device_, MemoryAllocator* allocator_, u32 image_count_) {
    device = device_;
    allocator = allocator_;
    image_count = image_count_;
}

bool FsrPass::Upscales(const Settings& settings, vk::Extent2D in_size, vk::Extent2D out_size) {
    // One larger side is enough: 1920x1080 to 1920x1200 counts as upscaling, while an equal or
    // smaller size on both sides does not.
    return settings.enable && (out_size.width > in_size.width || out_size.height > in_size.height);
}

void FsrPass::MakePipelines() {
    // Clamping to the edge makes samples beyond the border repeat the outermost texels instead of
    // wrapping to the far side.
    const vk::SamplerCreateInfo sampler_info{{},
                                             vk::Filter::eLinear,
                                             vk::Filter::eLinear,
                                             vk::SamplerMipmapMode::eNearest,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             vk::SamplerAddressMode::eClampToEdge,
                                             0.0f,
                                             VK_FALSE,
                                             1.0f,
                                             VK_FALSE,
                                             vk::CompareOp::eNever,
                                             -1000.0f,
                                             1000.0f,
                                             vk::BorderColor::eFloatTransparentBlack,
                                             VK_FALSE};
    auto [sampler_result, made_sampler] = device.createSampler(sampler_info);
    Check<"create upscaling sampler">(sampler_result);
    sampler = made_sampler;

    const vk::ShaderStageFlags stage = vk::ShaderStageFlagBits::eCompute;
    // The sampler is built into the layout as an immutable sampler, so it has to be created before
    // this point and must outlive the use of the layout.
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1, stage},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageImage, 1, stage},
        vk::DescriptorSetLayoutBinding{2, vk::DescriptorType::eSampler, 1, stage, &sampler},
    };
    // With push descriptors the bindings are recorded straight into the command buffer, so no
    // descriptor pool or sets have to be kept per frame.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
    auto [set_result, set_layout] = device.createDescriptorSetLayout(set_info);
    Check<"create fsr descriptor set layout">(set_result);
    descriptor_set_layout = set_layout;

    const vk::ShaderModule easu = CompileSPV(FSR_EASU_COMP, device);
    SetObjectName(device, easu, std::string_view{"fsr.comp [EASU]"});
    const vk::ShaderModule rcas = CompileSPV(FSR_RCAS_COMP, device);
    SetObjectName(device, rcas, std::string_view{"fsr.comp [RCAS]"});

    // Both passes share one layout, as they use the same three bindings and the same Constants
    // block. Its size must match the range pushed in Render.
    const vk::PushConstantRange push_range{stage, 0, sizeof(Constants)};
    const vk::PipelineLayoutCreateInfo layout_info{{}, descriptor_set_layout, push_range};
    auto [layout_result, layout] = device.createPipelineLayout(layout_info);
    Check<"fsp pipeline layout">(layout_result);
    pipeline_layout = layout;
    SetObjectName(device, pipeline_layout, std::string_view{"fsr pipeline layout"});

    const vk::ComputePipelineCreateInfo easu_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, easu, "main"}, pipeline_layout};
    auto [easu_result, easu_made] = device.createComputePipeline({}, easu_info);
    Check<"fsp easu compute pipelines">(easu_result);
    easu_pipeline = easu_made;
    SetObjectName(device, easu_pipeline, std::string_view{"fsr easu pipeline"});
    const vk::ComputePipelineCreateInfo rcas_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, rcas, "main"}, pipeline_layout};
    auto [rcas_result, rcas_made] = device.createComputePipeline({}, rcas_info);
    Check<"fsp rcas compute pipelines">(rcas_result);
    rcas_pipeline = rcas_made;
    SetObjectName(device, rcas_pipeline, std::string_view{"fsr rcas pipeline"});
    // A pipeline no longer needs its shader modules once it has been created.
    device.destroyShaderModule(easu);
    device.destroyShaderModule(rcas);

    // Filled last because a non-empty list is the sign, for Render and the destructor, that the
    // pipelines exist.
    images.clear();
    images.reserve(image_count);
    for (u32 i = 0; i < image_count; ++i) {
        Img& img = images.emplace_back();
        img.id = static_cast<u8>(i);
        img.intermediary_image = VideoCore::UniqueImage{device, allocator};
        img.output_image = VideoCore::UniqueImage{device, allocator};
    }
}

// Only records the size and marks the slots. Each slot is rebuilt when its turn comes, so with
// three slots a resize is spread over the next three upscaling calls.
void FsrPass::ResizeAndInvalidate(u32 width, u32 height) {
    output_size = vk::Extent2D{width, height};
    for (Img& img : images) {
        img.dirty = true;
    }
}

void FsrPass::DestroyImages(Img& img) {
    // The views go before the images they refer to. Clearing the handles lets this run again on
    // the same slot, or on one that has no images yet, without destroying a view twice.
    if (img.intermediary_image_view) {
        device.destroyImageView(img.intermediary_image_view);
        img.intermediary_image_view = nullptr;
    }
    if (img.output_image_view) {
        device.destroyImageView(img.output_image_view);
        img.output_image_view = nullptr;
    }
    img.intermediary_image.Destroy();
    img.output_image.Destroy();
}

// Rebuilds both images of a slot at the current output size. The old pair is destroyed at once, so
// the GPU must no longer be using it.
void FsrPass::CreateImages(Img& img) {
    img.dirty = false;
    DestroyImages(img);
    // Counts rebuilt slots, not single images: one step stands for an intermediary and an output
    // image.
    ++images_made;
    vk::ImageCreateInfo info{{},
                             vk::ImageType::e2D,
                             kFormat,
                             vk::Extent3D{output_size.width, output_size.height, 1},
                             1,
                             1,
                             vk::SampleCountFlagBits::e1,
                             vk::ImageTiling::eOptimal,
                             vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage};
    img.intermediary_image.Create(info);
    SetObjectName(device, img.intermediary_image.Handle(), "FSR Intermediary Image #{}", img.id);
    // The same create info serves the second image with a wider usage: the output can also be a
    // copy source and a colour attachment, while the intermediary is only written and sampled.
    info.usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                 vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eColorAttachment;
    img.output_image.Create(info);
    SetObjectName(device, img.output_image.Handle(), "FSR Output Image #{}", img.id);

    vk::ImageViewCreateInfo view_info{{},
                                      img.intermediary_image.Handle(),
                                      vk::ImageViewType::e2D,
                                      kFormat,
                                      {},
                                      {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    auto [intermediary_result, intermediary_view] = device.createImageView(view_info);
    Check<"create fsr intermediary image view">(intermediary_result);
    img.intermediary_image_view = intermediary_view;
    SetObjectName(device, img.intermediary_image_view, "FSR Intermediary ImageView #{}", img.id);
    // Only the image changes; type, format and range stay as for the first view.
    view_info.image = img.output_image.Handle();
    auto [output_result, output_view] = device.createImageView(view_info);
    Check<"create fsr output image view">(output_result);
    img.output_image_view = output_view;
    SetObjectName(device, img.output_image_view, "FSR Output ImageView #{}", img.id);
}

FsrPass::Constants FsrPass::EasuConstants(vk::Extent2D in, vk::Extent2D out, bool hdr,
                                          bool use_rcas) {
    const float in_w = static_cast<float>(in.width);
    const float in_h = static_cast<float>(in.height);
    const float out_w = static_cast<float>(out.width);
    const float out_h = static_cast<float>(out.height);
    Constants c{};
    // The first two values scale output pixels to input pixels, the other two line up the pixel
    // centres. From 1920x1080 to 3840x2160 the scale is 0.5 and the offset 0.5 * 0.5 - 0.5 =
    // -0.25, so output pixel 0 lies at input position -0.25 and pixel 1 at 0.25. All are stored as
    // raw float bits, since the fields hold integers.
    c.const0[0] = Bits(in_w / out_w);
    c.const0[1] = Bits(in_h / out_h);
    c.const0[2] = Bits(0.5f * in_w / out_w - 0.5f);
    c.const0[3] = Bits(0.5f * in_h / out_h - 0.5f);
    // Starts with the size of one input texel in normalised coordinates, then gives offsets of (1,
    // -1), (-1, 2), (1, 2) and (0, 4) texels in the same units. They depend on the input size
    // only; at a width of 1920 one texel is about 0.00052.
    c.const1[0] = Bits(1.0f / in_w);
    c.const1[1] = Bits(1.0f / in_h);
    c.const1[2] = Bits(1.0f / in_w);
    c.const1[3] = Bits(-1.0f / in_h);
    c.const2[0] = Bits(-1.0f / in_w);
    c.const2[1] = Bits(2.0f / in_h);
    c.const2[2] = Bits(1.0f / in_w);
    c.const2[3] = Bits(2.0f / in_h);
    c.const3[0] = Bits(0.0f);
    c.const3[1] = Bits(4.0f / in_h);
    // Set only when EASU is the last pass. With RCAS on, RcasConstants carries the HDR flag
    // instead, so one pass has it and not both.
    c.sample[0] = hdr && !use_rcas ? 1 : 0;
    return c;
}

FsrPass::Constants FsrPass::RcasConstants(float attenuation, bool hdr) {
    // Attenuation works in powers of two, and a larger value sharpens less: 0 gives 1.0, 1 gives
    // 0.5 and 2 gives 0.25.
    const float sharpness = std::exp2(-attenuation);
    const u32 half = HalfBits(sharpness);
    Constants c{};
    c.const0[0] = Bits(sharpness);
    // The same sharpness as two packed halves: 0.5 is 0x3800, which makes 0x38003800.
    c.const0[1] = half | half << 16;
    c.sample[0] = hdr ? 1 : 0;
    return c;
}

vk::ImageView FsrPass::Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D in_size,
                              vk::Extent2D out_size, Settings settings, bool hdr) {
    // The input view goes back untouched and last_output keeps its earlier value. Refusing an
    // image count of 0 also keeps the slot rotation below from dividing by zero.
    if (!Upscales(settings, in_size, out_size) || !device || image_count == 0) {
        return input;
    }
    // Must come before the size check, because ResizeAndInvalidate can mark only slots that
    // already exist.
    if (images.empty()) {
        MakePipelines();
    }
    if (out_size != output_size) {
        ResizeAndInvalidate(out_size.width, out_size.height);
    }
    Img& img = images[next_image];
    // With three slots the fourth upscaling call writes to the first slot again, so a returned
    // view is good only until its slot comes round.
    next_image = (next_image + 1) % static_cast<u32>(images.size());
    if (img.dirty) {
        CreateImages(img);
    }
    // Kept in a local so that the label's begin and end use the same answer and stay paired.
    const bool markers = HostMarkersEnabled() && DebugUtilsEnabled();
    if (markers) {
        cmd.beginDebugUtilsLabelEXT(vk::DebugUtilsLabelEXT{"Host/FSR"});
    }

    // EASU writes straight to the output image when no sharpening follows.
    const vk::Image easu_image =
        settings.use_rcas ? img.intermediary_image.Handle() : img.output_image.Handle();
    const vk::ImageView easu_view =
        settings.use_rcas ? img.intermediary_image_view : img.output_image_view;
    // An undefined old layout lets the driver drop the previous contents, which are not needed
    // because the dispatch covers the whole image.
    Barrier(cmd, easu_image, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
            vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead,
            vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderWrite);

    // Rounds up to groups of 16 by 16 pixels, so a partial row or column still gets one: a height
    // of 1080 gives 1095 / 16 = 68 groups, reaching 1088. Plain division would give 67 and leave
    // the last 8 rows unwritten.
    const u32 groups_x = (out_size.width + 15) / 16;
    const u32 groups_y = (out_size.height + 15) / 16;

    // Records one pass. The source must be in the shader read-only layout and the target in the
    // general layout at that point. For EASU the source is the caller's input, which gets no
    // barrier here, so the caller has to bring it into that layout.
    const auto dispatch = [&](vk::Pipeline pipeline, vk::ImageView source, vk::ImageView target,
                              const Constants& constants) {
        const vk::DescriptorImageInfo source_info{{}, source,
                                                  vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::DescriptorImageInfo target_info{{}, target, vk::ImageLayout::eGeneral};
        const vk::DescriptorImageInfo sampler_info{sampler, {}, vk::ImageLayout::eUndefined};
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, vk::DescriptorType::eSampledImage, source_info},
            vk::WriteDescriptorSet{{}, 1, 0, vk::DescriptorType::eStorageImage, target_info},
            vk::WriteDescriptorSet{{}, 2, 0, vk::DescriptorType::eSampler, sampler_info},
        };
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, writes);
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        cmd.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eCompute, 0,
                          sizeof(Constants), &constants);
        cmd.dispatch(groups_x, groups_y, 1);
    };

    dispatch(easu_pipeline, input, easu_view,
             EasuConstants(in_size, out_size, hdr, settings.use_rcas));

    if (settings.use_rcas) {
        // The first barrier makes RCAS wait for EASU's writes and turns the intermediary image
        // into a readable one; without it RCAS could sample unfinished texels. The second prepares
        // the output image, which this call has not touched yet in the RCAS case, and discards its
        // old contents.
        const std::array barriers{
            vk::ImageMemoryBarrier2{vk::PipelineStageFlagBits2::eComputeShader,
                                    vk::AccessFlagBits2::eShaderStorageWrite,
                                    vk::PipelineStageFlagBits2::eComputeShader,
                                    vk::AccessFlagBits2::eShaderRead,
                                    vk::ImageLayout::eGeneral,
                                    vk::ImageLayout::eShaderReadOnlyOptimal,
                                    0,
                                    0,
                                    img.intermediary_image.Handle(),
                                    {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}},
            vk::ImageMemoryBarrier2{vk::PipelineStageFlagBits2::eTopOfPipe,
                                    vk::AccessFlagBits2::eNone,
                                    vk::PipelineStageFlagBits2::eComputeShader,
                                    vk::AccessFlagBits2::eShaderStorageWrite,
                                    vk::ImageLayout::eUndefined,
                                    vk::ImageLayout::eGeneral,
                                    0,
                                    0,
                                    img.output_image.Handle(),
                                    {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}},
        };
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
        dispatch(rcas_pipeline, img.intermediary_image_view, img.output_image_view,
                 RcasConstants(settings.rcas_attenuation, hdr));
    }

    // Either path ends with a compute write to the output image in the general layout, so one
    // barrier serves both. Later shader reads at any stage are covered; a copy from the image or
    // drawing into it needs a barrier of its own.
    Barrier(cmd, img.output_image.Handle(), vk::ImageLayout::eGeneral,
            vk::ImageLayout::eShaderReadOnlyOptimal, vk::PipelineStageFlagBits2::eComputeShader,
            vk::AccessFlagBits2::eShaderStorageWrite, vk::PipelineStageFlagBits2::eAllCommands,
            vk::AccessFlagBits2::eShaderRead);
    if (markers) {
        cmd.endDebugUtilsLabelEXT();
    }
    // Keeps the image behind the returned view, since a view handle does not lead back to its
    // image.
    last_output = img.output_image.Handle();
    return img.output_image_view;
}

} // namespace Vulkan::HostPasses
