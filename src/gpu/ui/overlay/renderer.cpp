/*
 * Turns the GUI's draw data into Vulkan commands and manages the lifetime of the textures and
 * buffers those commands use. A texture starts as a filled staging buffer in AddTexture, is copied
 * to its image by the next Record, and can be drawn from that same frame on. Each Record takes a
 * new serial and one slot of the buffer ring; textures remember the serial that last sampled them,
 * and Settle drops finished frames, so comparing the two tells when a retired texture can go.
 * Create must succeed before anything is recorded, and nothing here locks, so callers have to
 * serialise their calls.
 */
#include "gpu/ui/overlay/renderer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <imgui.h>

#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

#include "host_shaders/overlay_frag.h"
#include "host_shaders/overlay_vert.h"

namespace QmOverlay::Detail {

namespace {

// The push constant block of the vertex stage, copied byte for byte: scale at offset 0, offset at
// 8, linear_target at 16, 20 bytes in all. The order and sizes have to agree with what the vertex
// shader declares, and the pipeline layout takes its range from sizeof, so a new field changes
// both.
struct PushData {
    float scale[2];
    float offset[2];
    std::uint32_t linear_target;
};

// Tells whether the target encodes to sRGB on write. The answer steers both the picture format in
// AddTexture and the flag pushed to the shader. A format not listed counts as non-sRGB:
// eB8G8R8A8Srgb gives true, eB8G8R8A8Unorm false.
bool IsSrgb(vk::Format format) {
    switch (format) {
    case vk::Format::eB8G8R8A8Srgb:
    case vk::Format::eR8G8B8A8Srgb:
    case vk::Format::eA8B8G8R8SrgbPack32:
        return true;
    default:
        return false;
    }
}

// One colour mip and one layer, which is all that AddTexture creates; the view and both upload
// barriers share it, so a texture with mips would need this widened.
constexpr vk::ImageSubresourceRange kColourRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

} // namespace

// Builds the objects in dependency order: set layout, pipeline layout, pipeline, sampler. Each
// handle is stored in its member only after success, so on a failure Destroy meets either a real
// handle or a null one, which Vulkan ignores.
bool Renderer::Create(vk::Device device_, Vulkan::MemoryAllocator* allocator_, vk::Format format,
                      std::uint32_t frame_count) {
    // Set before anything can fail, because Destroy returns at once while the device is null and
    // would then leave earlier objects behind.
    device = device_;
    allocator = allocator_;
    linear_target = IsSrgb(format);
    // The ring has at least two slots, so consecutive frames never write the same buffers even
    // when the caller passes 0 or 1. Its size is also the age at which a frame without a fence
    // counts as done.
    frames.resize(std::max<std::uint32_t>(2, frame_count));

    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    // The push-descriptor flag lets Record write the texture binding straight into the command
    // buffer; there is no descriptor pool, and no set to keep alive per texture.
    auto [set_result, made_set] = device.createDescriptorSetLayout(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding});
    if (set_result != vk::Result::eSuccess) {
        Destroy();
        return false;
    }
    set_layout = made_set;
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eVertex, 0, sizeof(PushData)};
    auto [layout_result, made_layout] = device.createPipelineLayout({{}, set_layout, push});
    if (layout_result != vk::Result::eSuccess) {
        Destroy();
        return false;
    }
    pipeline_layout = made_layout;

    const vk::ShaderModule vertex = Vulkan::CompileSPV(OVERLAY_VERT, device);
    const vk::ShaderModule fragment = Vulkan::CompileSPV(OVERLAY_FRAG, device);
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment,
                                          "main"},
    };
    const vk::VertexInputBindingDescription vertex_binding{0, sizeof(ImDrawVert),
                                                           vk::VertexInputRate::eVertex};
    // Locations 0, 1 and 2 are position, texture coordinate and colour, with offsets taken from
    // ImDrawVert so that a changed vertex layout follows by itself. The packed colour is read as
    // four normalised bytes: 255 arrives in the shader as 1.0.
    const std::array attributes{
        vk::VertexInputAttributeDescription{0, 0, vk::Format::eR32G32Sfloat,
                                            offsetof(ImDrawVert, pos)},
        vk::VertexInputAttributeDescription{1, 0, vk::Format::eR32G32Sfloat,
                                            offsetof(ImDrawVert, uv)},
        vk::VertexInputAttributeDescription{2, 0, vk::Format::eR8G8B8A8Unorm,
                                            offsetof(ImDrawVert, col)},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{{}, vertex_binding, attributes};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    // One viewport and one scissor, with null pointers because both are dynamic state; Record has
    // to set them before it draws.
    const vk::PipelineViewportStateCreateInfo viewport{{}, 1, nullptr, 1, nullptr};
    vk::PipelineRasterizationStateCreateInfo raster{};
    raster.polygonMode = vk::PolygonMode::eFill;
    // No culling, since the GUI's triangles do not keep to one winding and some would vanish.
    raster.cullMode = vk::CullModeFlagBits::eNone;
    raster.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    // Ordinary blending of non-premultiplied colour. With a source alpha of 0.25 the colour
    // becomes 0.25 of the source plus 0.75 of the target. Alpha uses a source factor of one
    // instead, so an opaque target stays opaque: 0.25 + 1.0 * 0.75 = 1.0.
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        VK_TRUE,
        vk::BlendFactor::eSrcAlpha,
        vk::BlendFactor::eOneMinusSrcAlpha,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eOne,
        vk::BlendFactor::eOneMinusSrcAlpha,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    const vk::PipelineColorBlendStateCreateInfo blend{
        {}, VK_FALSE, vk::LogicOp::eCopy, blend_attachment};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Takes the place of a render pass: the pipeline is tied to this one colour format, so the
    // view given to Record must have it too.
    vk::PipelineRenderingCreateInfo rendering{};
    rendering.setColorAttachmentFormats(format);
    const vk::GraphicsPipelineCreateInfo info{{},          stages,         &vertex_input,
                                              &assembly,   nullptr,        &viewport,
                                              &raster,     &multisample,   nullptr,
                                              &blend,      &dynamic,       pipeline_layout,
                                              {},          0,              {},
                                              0,           &rendering};
    auto [pipeline_result, made_pipeline] = device.createGraphicsPipeline({}, info);
    // The modules are needed only while the pipeline is created. Freeing them before the result is
    // checked covers the success and the failure path at once.
    device.destroyShaderModule(vertex);
    device.destroyShaderModule(fragment);
    if (pipeline_result != vk::Result::eSuccess) {
        Destroy();
        return false;
    }
    pipeline = made_pipeline;
    Vulkan::SetObjectName(device, pipeline, std::string_view{"overlay pipeline"});

    vk::SamplerCreateInfo sampler_info{};
    sampler_info.magFilter = vk::Filter::eLinear;
    sampler_info.minFilter = vk::Filter::eLinear;
    sampler_info.mipmapMode = vk::SamplerMipmapMode::eLinear;
    sampler_info.addressModeU = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeV = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeW = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.maxLod = 1.0f;
    auto [sampler_result, made_sampler] = device.createSampler(sampler_info);
    if (sampler_result != vk::Result::eSuccess) {
        Destroy();
        return false;
    }
    sampler = made_sampler;
    return true;
}

// Gives the buffer back at once, without asking whether the GPU still reads it; that is for the
// caller to know. The reset sets size to 0, which makes the next Reserve allocate again, and makes
// a second Free harmless.
void Renderer::Free(Buffer& buffer) {
    if (buffer.buffer != VK_NULL_HANDLE) {
        allocator->DestroyBuffer(buffer.buffer, buffer.allocation);
    }
    buffer = Buffer{};
}

// Frees every texture, retired or not, without looking at fences, so all handles from AddTexture
// are dead afterwards. The allocator must still be alive here, also when the call comes from the
// destructor.
void Renderer::Destroy() {
    if (!device) {
        return;
    }
    for (FrameBuffers& frame : frames) {
        Free(frame.vertices);
        Free(frame.indices);
    }
    frames.clear();
    for (Texture* texture : textures) {
        device.destroyImageView(texture->view);
        allocator->DestroyImage(texture->image, texture->allocation);
        Free(texture->staging);
        delete texture;
    }
    textures.clear();
    in_flight.clear();
    device.destroySampler(sampler);
    device.destroyPipeline(pipeline);
    device.destroyPipelineLayout(pipeline_layout);
    device.destroyDescriptorSetLayout(set_layout);
    sampler = vk::Sampler{};
    pipeline = vk::Pipeline{};
    pipeline_layout = vk::PipelineLayout{};
    set_layout = vk::DescriptorSetLayout{};
    // A null device marks the renderer as not created: a second Destroy, Record, AddTexture and
    // Destroyed all test it and return early.
    device = vk::Device{};
}

// Makes the buffer hold at least `size` bytes. A large enough buffer is kept as it is, with its
// old contents and its old usage, so one Buffer must always be reserved with the same usage.
// Growing discards the contents, hence callers reserve first and write afterwards.
bool Renderer::Reserve(Buffer& buffer, std::uint64_t size, VkBufferUsageFlags usage) {
    if (buffer.size >= size) {
        return true;
    }
    // The frame that last used this slot is a full ring of frames old.
    Free(buffer);
    // Doubling from 64 KiB keeps a slowly growing GUI from allocating each frame: 100,000 bytes
    // get 131,072, and later requests up to that size reuse the buffer.
    std::uint64_t rounded = 64 * 1024;
    while (rounded < size) {
        rounded *= 2;
    }
    VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    create.size = rounded;
    create.usage = usage;
    Vulkan::AllocationCreateInfo request{};
    request.flags = Vulkan::AllocationFlag::Mapped | Vulkan::AllocationFlag::HostSequentialWrite;
    request.usage = Vulkan::MemoryUsage::AutoPreferHost;
    // Coherent memory is required because the callers only memcpy into the mapping and never flush
    // it.
    request.required_flags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    Vulkan::AllocationInfo info{};
    if (allocator->CreateBuffer(create, request, &buffer.buffer, &buffer.allocation, &info) !=
            VK_SUCCESS ||
        info.mapped == nullptr) {
        Free(buffer);
        return false;
    }
    allocator->SetAllocationName(buffer.allocation, "overlay buffer");
    buffer.mapped = info.mapped;
    // Stored last, so that a failed allocation leaves size at 0 and is not taken for a usable
    // buffer by the next call.
    buffer.size = rounded;
    return true;
}

// Creates the image, its view and a filled staging buffer, but records no commands. The pixels are
// copied before the return, so the caller's array need not outlive the call. The returned pointer
// is the Texture itself, which Record casts back from the draw command's TextureId.
void* Renderer::AddTexture(const unsigned char* pixels, int width, int height,
                           bool coverage_only) {
    if (!device || width <= 0 || height <= 0) {
        return nullptr;
    }
    auto* texture = new Texture{};
    texture->width = static_cast<std::uint32_t>(width);
    texture->height = static_cast<std::uint32_t>(height);
    // Pictures hold sRGB colours: on an sRGB target they are sampled as such,
    // so that the target's encoding gives them back unchanged.
    const vk::Format format = coverage_only  ? vk::Format::eR8Unorm
                              : linear_target ? vk::Format::eR8G8B8A8Srgb
                                              : vk::Format::eR8G8B8A8Unorm;
    // Widened before multiplying, so large pictures do not overflow an int. A 512 x 512 atlas
    // takes 262,144 bytes as coverage and 1,048,576 as RGBA.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(width) * height * (coverage_only ? 1 : 4);

    VkImageCreateInfo image_info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    image_info.imageType = VK_IMAGE_TYPE_2D;
    image_info.format = static_cast<VkFormat>(format);
    image_info.extent = {texture->width, texture->height, 1};
    image_info.mipLevels = 1;
    image_info.arrayLayers = 1;
    image_info.samples = VK_SAMPLE_COUNT_1_BIT;
    image_info.tiling = VK_IMAGE_TILING_OPTIMAL;
    image_info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    image_info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    Vulkan::AllocationCreateInfo request{};
    request.usage = Vulkan::MemoryUsage::AutoPreferDevice;
    if (allocator->CreateImage(image_info, request, &texture->image, &texture->allocation,
                               nullptr) != VK_SUCCESS) {
        delete texture;
        return nullptr;
    }
    allocator->SetAllocationName(texture->allocation, "overlay texture");
    vk::ImageViewCreateInfo view_info{{}, vk::Image{texture->image}, vk::ImageViewType::e2D,
                                      format};
    if (coverage_only) {
        // Colour reads as one and alpha as the stored byte, so coverage and pictures go through
        // the same shader: a byte of 128 samples as (1, 1, 1, 0.5).
        view_info.components = vk::ComponentMapping{vk::ComponentSwizzle::eOne,
                                                    vk::ComponentSwizzle::eOne,
                                                    vk::ComponentSwizzle::eOne,
                                                    vk::ComponentSwizzle::eR};
    }
    view_info.subresourceRange = kColourRange;
    auto [view_result, view] = device.createImageView(view_info);
    if (view_result != vk::Result::eSuccess ||
        !Reserve(texture->staging, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) {
        // Reserve is not reached when the view failed, so only a successful view is destroyed
        // here. The texture is not yet in the list, and no other method can see the half-made one.
        if (view_result == vk::Result::eSuccess) {
            device.destroyImageView(view);
        }
        allocator->DestroyImage(texture->image, texture->allocation);
        Free(texture->staging);
        delete texture;
        return nullptr;
    }
    texture->view = view;
    std::memcpy(texture->staging.mapped, pixels, bytes);
    // From here the renderer owns the texture; it leaves the list only through DestroyTexture or
    // Destroy.
    textures.push_back(texture);
    return texture;
}

// Only sets a flag; the memory goes later, through Destroyed. The handle is looked up by address
// before it is touched, so null or an already destroyed one is ignored.
void Renderer::Retire(void* id) {
    auto* texture = static_cast<Texture*>(id);
    if (texture != nullptr && std::find(textures.begin(), textures.end(), texture) != textures.end()) {
        texture->retired = true;
    }
}

// For callers that will not poll Destroyed: the flag makes RecordUploads poll it on each later
// frame. Unlike in Retire, the flags are read through the handle itself, so it must be null or
// still alive.
void Renderer::Release(void* id) {
    Retire(id);
    auto* texture = static_cast<Texture*>(id);
    if (texture != nullptr && texture->retired) {
        texture->released = true;
    }
}

// Removes finished frames from the front and stops at the first unfinished one, so the list stays
// in serial order and its front is the oldest frame that may still run. A later frame that
// finished early just waits its turn.
void Renderer::Settle() {
    std::size_t done = 0;
    for (const InFlight& frame : in_flight) {
        // Without a fence the age decides: in a ring of 3, frame 5 counts as done once serial
        // reaches 8. With a fence, any result but success counts as unfinished. The fence must not
        // still be signalled from an earlier use when Settle looks at it, or its new frame would
        // be dropped too early.
        const bool finished = frame.done ? device.getFenceStatus(frame.done) == vk::Result::eSuccess
                                         : serial - frame.serial >= frames.size();
        if (!finished) {
            break;
        }
        ++done;
    }
    in_flight.erase(in_flight.begin(), in_flight.begin() + static_cast<std::ptrdiff_t>(done));
}

// Ends the texture at once and takes it off the list, so whoever loops over `textures` must not
// call this from inside the loop.
void Renderer::DestroyTexture(Texture* texture) {
    device.destroyImageView(texture->view);
    allocator->DestroyImage(texture->image, texture->allocation);
    Free(texture->staging);
    std::erase(textures, texture);
    delete texture;
}

// Polled, never waiting: false means not yet, but also unknown, null or not retired. After the one
// true answer the handle is no longer in the list, and asking again gives false.
bool Renderer::Destroyed(void* id) {
    auto* texture = static_cast<Texture*>(id);
    if (!device || texture == nullptr ||
        std::find(textures.begin(), textures.end(), texture) == textures.end() || !texture->retired) {
        return false;
    }
    Settle();
    // Frames done leave the front: whatever is left started after the first
    // still running, and the texture is free once none of them sampled it.
    const bool sampled = !in_flight.empty() && in_flight.front().serial <= texture->last_used;
    if (sampled) {
        return false;
    }
    DestroyTexture(texture);
    return true;
}

// Clears out released textures, then records the copy of each new one. It must run outside
// beginRendering, since copies are not allowed within it, and before the draws, which skip
// textures not yet uploaded.
void Renderer::RecordUploads(vk::CommandBuffer cmd) {
    // Collected first because Destroyed erases from `textures`, which would invalidate a loop
    // running over it.
    std::vector<Texture*> released;
    for (Texture* texture : textures) {
        if (texture->released) {
            released.push_back(texture);
        }
    }
    for (Texture* texture : released) {
        Destroyed(texture);
    }
    for (Texture* texture : textures) {
        // A texture retired before its first frame is never copied, as no draw will use it.
        if (texture->retired) {
            continue;
        }
        if (texture->uploaded) {
            // The copy may still be reading the staging buffer in the frames after the upload. In
            // a ring of 3 the count passes 3 on the fourth frame after it, and the buffer is freed
            // then. The null test comes first, so counting stops afterwards.
            if (texture->staging.buffer != VK_NULL_HANDLE &&
                ++texture->frames_since_upload > frames.size()) {
                Free(texture->staging);
            }
            continue;
        }
        const vk::Image image{texture->image};
        // The undefined old layout lets the driver discard the image's contents, which is fine as
        // the copy overwrites every pixel.
        const vk::ImageMemoryBarrier to_copy{{},
                                             vk::AccessFlagBits::eTransferWrite,
                                             vk::ImageLayout::eUndefined,
                                             vk::ImageLayout::eTransferDstOptimal,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             image,
                                             kColourRange};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                            vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_copy);
        // Zero row length and image height mean tightly packed rows, just as AddTexture copied
        // them.
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0},
            {texture->width, texture->height, 1}};
        cmd.copyBufferToImage(vk::Buffer{texture->staging.buffer}, image,
                              vk::ImageLayout::eTransferDstOptimal, region);
        // Makes the copied pixels visible to the fragment shader, so draws later in this same
        // command buffer can sample them.
        const vk::ImageMemoryBarrier to_read{vk::AccessFlagBits::eTransferWrite,
                                             vk::AccessFlagBits::eShaderRead,
                                             vk::ImageLayout::eTransferDstOptimal,
                                             vk::ImageLayout::eShaderReadOnlyOptimal,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             VK_QUEUE_FAMILY_IGNORED,
                                             image,
                                             kColourRange};
        cmd.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                            vk::PipelineStageFlagBits::eFragmentShader, {}, {}, {}, to_read);
        // Means recorded, not finished. The caller therefore has to submit `cmd`; the copy is not
        // recorded a second time.
        texture->uploaded = true;
        texture->frames_since_upload = 0;
    }
}

// Uploads, takes a serial and a ring slot, fills the slot's buffers, then draws. The caller must
// not let more frames overlap than the ring has slots, because the slot's buffers are overwritten
// or freed without a fence check.
void Renderer::Record(vk::CommandBuffer cmd, vk::ImageView view, vk::Extent2D extent,
                      const ImDrawData& data, vk::Fence done) {
    if (!device) {
        return;
    }
    RecordUploads(cmd);
    Settle();
    // Listed before any draw is recorded, so that each last_used set below has a matching entry in
    // flight. The first frame gets serial 1, which leaves 0 free to mean never sampled.
    ++serial;
    in_flight.push_back(InFlight{serial, done});
    FrameBuffers& frame = frames[frame_index];
    // Advances even when there is nothing to draw, so a slot's age always equals the ring size in
    // frames.
    frame_index = (frame_index + 1) % static_cast<std::uint32_t>(frames.size());

    const std::uint64_t vertex_bytes =
        static_cast<std::uint64_t>(data.TotalVtxCount) * sizeof(ImDrawVert);
    const std::uint64_t index_bytes =
        static_cast<std::uint64_t>(data.TotalIdxCount) * sizeof(ImDrawIdx);
    // False for an empty GUI and also when a buffer cannot be made; the frame then draws nothing
    // and the target keeps its contents.
    const bool has_geometry = vertex_bytes != 0 && index_bytes != 0 &&
                              Reserve(frame.vertices, vertex_bytes,
                                      VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) &&
                              Reserve(frame.indices, index_bytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    if (has_geometry) {
        auto* vertices = static_cast<ImDrawVert*>(frame.vertices.mapped);
        auto* indices = static_cast<ImDrawIdx*>(frame.indices.mapped);
        // All lists are packed one after another into a single vertex and a single index buffer.
        // Indices stay relative to their own list; the draw call adds the base.
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList* list = data.CmdLists[n];
            std::memcpy(vertices, list->VtxBuffer.Data, list->VtxBuffer.Size * sizeof(ImDrawVert));
            std::memcpy(indices, list->IdxBuffer.Data, list->IdxBuffer.Size * sizeof(ImDrawIdx));
            vertices += list->VtxBuffer.Size;
            indices += list->IdxBuffer.Size;
        }
    }

    vk::RenderingAttachmentInfo attachment{view, vk::ImageLayout::eColorAttachmentOptimal};
    attachment.loadOp = vk::AttachmentLoadOp::eLoad;
    attachment.storeOp = vk::AttachmentStoreOp::eStore;
    vk::RenderingInfo rendering{};
    rendering.renderArea = vk::Rect2D{{0, 0}, extent};
    rendering.layerCount = 1;
    rendering.setColorAttachments(attachment);
    cmd.beginRendering(rendering);
    if (has_geometry) {
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        cmd.bindVertexBuffers(0, vk::Buffer{frame.vertices.buffer}, vk::DeviceSize{0});
        // ImDrawIdx is 16 or 32 bits wide depending on how the GUI library is configured.
        cmd.bindIndexBuffer(vk::Buffer{frame.indices.buffer}, 0,
                            sizeof(ImDrawIdx) == 2 ? vk::IndexType::eUint16
                                                   : vk::IndexType::eUint32);
        cmd.setViewport(0, vk::Viewport{0.0f, 0.0f, static_cast<float>(extent.width),
                                        static_cast<float>(extent.height), 0.0f, 1.0f});
        PushData push{};
        // Maps GUI coordinates to clip space, -1 to 1. With DisplayPos.x 0 and DisplaySize.x 1920,
        // x = 960 gives 960 * 2 / 1920 - 1 = 0 and x = 1920 gives 1. A DisplayPos other than zero
        // is subtracted through the offset.
        push.scale[0] = 2.0f / data.DisplaySize.x;
        push.scale[1] = 2.0f / data.DisplaySize.y;
        push.offset[0] = -1.0f - data.DisplayPos.x * push.scale[0];
        push.offset[1] = -1.0f - data.DisplayPos.y * push.scale[1];
        push.linear_target = linear_target ? 1u : 0u;
        cmd.pushConstants(pipeline_layout, vk::ShaderStageFlagBits::eVertex, 0, sizeof(push),
                          &push);

        const ImVec2 clip_off = data.DisplayPos;
        const ImVec2 clip_scale = data.FramebufferScale;
        // Remembers the last pushed texture to skip repeated pushes. It starts at null for each
        // call, because pushed descriptors last only within their command buffer.
        const Texture* bound = nullptr;
        std::uint32_t vertex_base = 0;
        std::uint32_t index_base = 0;
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList* list = data.CmdLists[n];
            for (int c = 0; c < list->CmdBuffer.Size; ++c) {
                const ImDrawCmd& draw = list->CmdBuffer[c];
                // Callback commands are skipped, not run, so GUI code that relies on draw
                // callbacks has no effect here.
                if (draw.UserCallback != nullptr || draw.ElemCount == 0) {
                    continue;
                }
                // ClipRect holds left, top, right and bottom in GUI units. At a framebuffer scale
                // of 2 and no offset, 10 to 50 becomes pixels 20 to 100.
                float x0 = (draw.ClipRect.x - clip_off.x) * clip_scale.x;
                float y0 = (draw.ClipRect.y - clip_off.y) * clip_scale.y;
                float x1 = (draw.ClipRect.z - clip_off.x) * clip_scale.x;
                float y1 = (draw.ClipRect.w - clip_off.y) * clip_scale.y;
                // Vulkan forbids negative scissor offsets, and windows may hang over the edge, so
                // the rectangle is cut to the target. What ends up empty is skipped below, before
                // its size is cast to unsigned.
                x0 = std::max(x0, 0.0f);
                y0 = std::max(y0, 0.0f);
                x1 = std::min(x1, static_cast<float>(extent.width));
                y1 = std::min(y1, static_cast<float>(extent.height));
                if (x1 <= x0 || y1 <= y0) {
                    continue;
                }
                auto* texture = static_cast<Texture*>(draw.TextureId);
                // TextureId must come from AddTexture and still be alive, as it is read here.
                // Skipping retired textures keeps last_used from moving on after Retire, which
                // Destroyed relies on.
                if (texture == nullptr || !texture->uploaded || texture->retired) {
                    continue;
                }
                // Set only after every skip, so a texture whose draws were all clipped away does
                // not wait on this frame.
                texture->last_used = serial;
                if (texture != bound) {
                    const vk::DescriptorImageInfo image_info{
                        sampler, texture->view, vk::ImageLayout::eShaderReadOnlyOptimal};
                    const vk::WriteDescriptorSet write{
                        {}, 0, 0, vk::DescriptorType::eCombinedImageSampler, image_info};
                    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, pipeline_layout,
                                             0, write);
                    bound = texture;
                }
                cmd.setScissor(0, vk::Rect2D{{static_cast<std::int32_t>(x0),
                                              static_cast<std::int32_t>(y0)},
                                             {static_cast<std::uint32_t>(x1 - x0),
                                              static_cast<std::uint32_t>(y1 - y0)}});
                // Example: after a first list of 100 vertices and 150 indices, a command of the
                // second list with IdxOffset 6 and VtxOffset 0 starts at index 156 and adds 100 to
                // each index.
                cmd.drawIndexed(draw.ElemCount, 1, index_base + draw.IdxOffset,
                                static_cast<std::int32_t>(vertex_base + draw.VtxOffset), 0);
            }
            // Advanced by whole lists, matching the copy loop above, even when some of the list's
            // commands were skipped.
            vertex_base += static_cast<std::uint32_t>(list->VtxBuffer.Size);
            index_base += static_cast<std::uint32_t>(list->IdxBuffer.Size);
        }
    }
    cmd.endRendering();
}

} // namespace QmOverlay::Detail
