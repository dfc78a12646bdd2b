/*
 * Runs compute shaders and one-off command buffers for tests, and moves buffer and image data
 * between host and device. Work flows through Begin, a recording step and SubmitAndWait, which
 * blocks on a fence, so nothing recorded here is still executing when a call returns and local
 * staging buffers or pipelines can be destroyed straight away. DeviceImage records its layout
 * changes, copies and clears through the runner it was given, and each operation starts and ends
 * with the whole image in the General layout that the image bindings name. Vulkan errors are
 * reported as non-fatal test failures, so execution continues after them.
 */
#include "compute_runner.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan::ComputeTest {

namespace {

// Unwraps a Vulkan result. EXPECT_EQ records a failure without leaving the function, so after an
// error the caller still receives whatever value the result holds.
template <typename T>
T Checked(vk::ResultValue<T> result, const char* what) {
    EXPECT_EQ(result.result, vk::Result::eSuccess) << what;
    return result.value;
}

} // namespace

// The constructor creates, maps and zeroes the buffer in one go, and the mapping stays valid for
// the buffer's whole life.
HostBuffer::HostBuffer(Instance& instance, vk::DeviceSize size_, bool device_address,
                       vk::BufferUsageFlags extra_usage)
    : allocator{*instance.GetAllocator()}, size{size_} {
    VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    create.size = size;
    create.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                   VK_BUFFER_USAGE_TRANSFER_DST_BIT | static_cast<VkBufferUsageFlags>(extra_usage) |
                   (device_address ? VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT : 0);
    // Nothing in this class flushes or invalidates the mapping, so direct host reads and writes
    // rely on the coherent memory asked for here. Random access is requested because tests read
    // the buffer back as well as fill it.
    const AllocationCreateInfo request{AllocationFlag::HostRandomAccess | AllocationFlag::Mapped,
                                       MemoryUsage::AutoPreferHost, 0,
                                       VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
    AllocationInfo info;
    EXPECT_EQ(allocator.CreateBuffer(create, request, &buffer, &allocation, &info), VK_SUCCESS);
    mapped = static_cast<u8*>(info.mapped);
    EXPECT_NE(mapped, nullptr);
    // Zeroing gives bytes a shader never wrote a known value, so tests can compare whole buffers.
    if (mapped != nullptr) {
        std::memset(mapped, 0, size);
    }
    // The query is valid only on a buffer created with the device-address usage added above, so
    // both depend on the same flag.
    if (device_address) {
        address = instance.GetDevice().getBufferAddress(vk::BufferDeviceAddressInfo{Handle()});
    }
}

HostBuffer::~HostBuffer() {
    allocator.DestroyBuffer(buffer, allocation);
}

// With the default range of VK_WHOLE_SIZE the descriptor reaches from the offset to the end of the
// buffer. The offset must respect the device's storage-buffer alignment.
Binding StorageBuffer(u32 binding, const HostBuffer& buffer, vk::DeviceSize offset,
                      vk::DeviceSize range) {
    Binding b;
    b.binding = binding;
    b.type = vk::DescriptorType::eStorageBuffer;
    b.buffer = vk::DescriptorBufferInfo{buffer.Handle(), offset, range};
    return b;
}

namespace {

Binding ImageBinding(u32 binding, vk::DescriptorType type, std::vector<vk::ImageView> views) {
    Binding b;
    b.binding = binding;
    b.type = type;
    for (const vk::ImageView view : views) {
        b.images.emplace_back(vk::Sampler{}, view, vk::ImageLayout::eGeneral);
    }
    return b;
}

} // namespace

// Builds the layout and the writes in one pass so that binding numbers, types and counts agree.
// The writes keep raw pointers into the caller's bindings, which must stay alive and unmodified
// until the push is recorded.
PushedSet DescribeSet(std::span<const Binding> bindings, vk::ShaderStageFlags stages) {
    PushedSet set;
    // Iterating by reference matters: the pointers stored below would dangle if b were a copy.
    for (const Binding& b : bindings) {
        // Buffers and texel views leave the image list empty and count as one descriptor. Three
        // image views give a count of 3, which becomes an array of three at a single binding.
        const u32 count = b.images.empty() ? 1 : static_cast<u32>(b.images.size());
        set.layout_bindings.emplace_back(b.binding, b.type, count, stages);
        // The destination set stays null because a push descriptor write ignores it.
        vk::WriteDescriptorSet write{{}, b.binding, 0, count, b.type};
        if (b.type == vk::DescriptorType::eUniformTexelBuffer ||
            b.type == vk::DescriptorType::eStorageTexelBuffer) {
            write.pTexelBufferView = &b.texel_view;
        } else if (b.images.empty()) {
            write.pBufferInfo = &b.buffer;
        } else {
            write.pImageInfo = b.images.data();
        }
        set.writes.push_back(write);
    }
    return set;
}

Binding SampledImages(u32 binding, std::vector<vk::ImageView> views) {
    return ImageBinding(binding, vk::DescriptorType::eSampledImage, std::move(views));
}

Binding StorageImages(u32 binding, std::vector<vk::ImageView> views) {
    return ImageBinding(binding, vk::DescriptorType::eStorageImage, std::move(views));
}

// The sampler travels in the image list so that DescribeSet picks pImageInfo. For a pure sampler
// descriptor Vulkan ignores the view and the layout, hence the empty values.
Binding SamplerBinding(u32 binding, vk::Sampler sampler) {
    Binding b;
    b.binding = binding;
    b.type = vk::DescriptorType::eSampler;
    b.images.emplace_back(sampler, vk::ImageView{}, vk::ImageLayout::eUndefined);
    return b;
}

ComputeRunner::ComputeRunner(Instance& instance_)
    : instance{instance_}, device{instance_.GetDevice()} {
    // The pool must belong to the family of the queue that SubmitAndWait uses. Its command buffers
    // are short-lived, each freed on its own after its wait.
    pool = Checked(device.createCommandPool(vk::CommandPoolCreateInfo{
                       vk::CommandPoolCreateFlagBits::eTransient,
                       instance.GetQueueFamilyIndex()}),
                   "command pool");
}

ComputeRunner::~ComputeRunner() {
    device.destroyCommandPool(pool);
}

// Builds every pipeline object afresh for each call and destroys it at the end, so dispatches
// share no state except through the bound resources. The groups are workgroup counts, not
// invocations: with a local size of 8, two groups in x run 16 invocations.
void ComputeRunner::Dispatch(std::span<const u32> code, std::span<const Binding> bindings,
                             const Shader::PushData& push, std::array<u32, 3> groups) {
    const vk::ShaderModule module = CompileSPV(code, device);

    const PushedSet set = DescribeSet(bindings, vk::ShaderStageFlagBits::eCompute);
    const auto& layout_bindings = set.layout_bindings;
    const auto& writes = set.writes;
    // The push-descriptor flag lets the set be written straight into the command buffer, so no
    // descriptor pool or allocated set is needed.
    const vk::DescriptorSetLayout set_layout = Checked(
        device.createDescriptorSetLayout(vk::DescriptorSetLayoutCreateInfo{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, layout_bindings}),
        "descriptor set layout");
    const vk::PushConstantRange range{vk::ShaderStageFlagBits::eCompute, 0,
                                      sizeof(Shader::PushData)};
    const vk::PipelineLayout layout = Checked(
        device.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, set_layout, range}),
        "pipeline layout");
    const vk::ComputePipelineCreateInfo pipeline_info{
        {},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        layout};
    const vk::Pipeline pipeline =
        Checked(device.createComputePipeline({}, pipeline_info), "compute pipeline");

    const vk::CommandBuffer cmdbuf = Begin();
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    // Vulkan does not allow a push of zero descriptors, so a shader without bindings skips it.
    if (!writes.empty()) {
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
    }
    cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    cmdbuf.dispatch(groups[0], groups[1], groups[2]);
    // Waiting on a fence does not by itself make shader writes visible to host reads; this barrier
    // does, and it must be recorded after the dispatch.
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eHostRead};
    cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                           vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    EXPECT_EQ(cmdbuf.end(), vk::Result::eSuccess);
    SubmitAndWait(cmdbuf);

    // Destruction is legal here because SubmitAndWait has returned and the device no longer uses
    // these objects.
    device.destroyPipeline(pipeline);
    device.destroyPipelineLayout(layout);
    device.destroyDescriptorSetLayout(set_layout);
    device.destroyShaderModule(module);
}

vk::CommandBuffer ComputeRunner::Begin() {
    const vk::CommandBuffer cmdbuf = Checked(device.allocateCommandBuffers(
                                                 vk::CommandBufferAllocateInfo{
                                                     pool, vk::CommandBufferLevel::ePrimary, 1}),
                                             "command buffer")[0];
    EXPECT_EQ(cmdbuf.begin(vk::CommandBufferBeginInfo{
                  vk::CommandBufferUsageFlagBits::eOneTimeSubmit}),
              vk::Result::eSuccess);
    return cmdbuf;
}

// Takes a command buffer whose recording has ended and consumes it: the handle is freed here and
// must not be used afterwards.
void ComputeRunner::SubmitAndWait(vk::CommandBuffer cmdbuf) {
    const vk::Fence fence = Checked(device.createFence({}), "fence");
    EXPECT_EQ(instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmdbuf}, fence),
              vk::Result::eSuccess);
    // The wait has in effect no timeout. It has to come before the fence and the command buffer
    // are released, since neither may go away while the submission is pending.
    EXPECT_EQ(device.waitForFences(fence, VK_TRUE, UINT64_MAX), vk::Result::eSuccess);
    device.destroyFence(fence);
    device.freeCommandBuffers(pool, cmdbuf);
}

// The callback runs before this returns, so it may capture locals by reference. It should only
// record; beginning, ending and submitting are handled here.
void ComputeRunner::Submit(const std::function<void(vk::CommandBuffer)>& commands) {
    const vk::CommandBuffer cmdbuf = Begin();
    commands(cmdbuf);
    EXPECT_EQ(cmdbuf.end(), vk::Result::eSuccess);
    SubmitAndWait(cmdbuf);
}

namespace {

// Barriers, copies and views must name an aspect the format has. Formats other than the two depth
// ones listed count as colour.
vk::ImageAspectFlags AspectOf(vk::Format format) {
    switch (format) {
    case vk::Format::eD16Unorm:
    case vk::Format::eD32Sfloat:
        return vk::ImageAspectFlagBits::eDepth;
    default:
        return vk::ImageAspectFlagBits::eColor;
    }
}

/// Every access before against every access after, in all stages, with the
/// image moved from one layout to another.
void Transition(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageAspectFlags aspect,
                vk::ImageLayout from, vk::ImageLayout to) {
    // Only writes are named on the source side, since earlier reads have nothing to make available
    // and the stage masks already order them. All levels and layers move together, even for a copy
    // of one level, so the image never holds mixed layouts.
    const vk::ImageMemoryBarrier barrier{
        vk::AccessFlagBits::eMemoryWrite,
        vk::AccessFlagBits::eMemoryRead | vk::AccessFlagBits::eMemoryWrite,
        from,
        to,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        image,
        {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS}};
    cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eAllCommands,
                           vk::PipelineStageFlagBits::eAllCommands, {}, {}, {}, barrier);
}

} // namespace

DeviceImage::DeviceImage(Instance& instance_, ComputeRunner& runner_, const ImageShape& shape_)
    : instance{instance_}, runner{runner_}, shape{shape_} {
    VkImageCreateInfo create{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    create.imageType = static_cast<VkImageType>(shape.type);
    create.format = static_cast<VkFormat>(shape.format);
    create.extent = shape.extent;
    create.mipLevels = shape.levels;
    create.arrayLayers = shape.layers;
    create.samples = static_cast<VkSampleCountFlagBits>(shape.samples);
    create.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Transfer usages are added to whatever the shape asks for because Upload, Download and Clear
    // need them.
    create.usage = static_cast<VkImageUsageFlags>(shape.usage |
                                                  vk::ImageUsageFlagBits::eTransferSrc |
                                                  vk::ImageUsageFlagBits::eTransferDst);
    create.flags = static_cast<VkImageCreateFlags>(shape.flags);
    create.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    const AllocationCreateInfo request{0, MemoryUsage::AutoPreferDevice};
    AllocationInfo info;
    EXPECT_EQ(instance.GetAllocator()->CreateImage(create, request, &image, &allocation, &info),
              VK_SUCCESS);
    runner.Submit([&](vk::CommandBuffer cmdbuf) {
        // Coming from the undefined layout there are no contents to keep and no earlier access to
        // wait for. Texels stay undefined until something writes them.
        const vk::ImageMemoryBarrier to_general{
            {},
            vk::AccessFlagBits::eMemoryRead | vk::AccessFlagBits::eMemoryWrite,
            vk::ImageLayout::eUndefined,
            vk::ImageLayout::eGeneral,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            Handle(),
            {AspectOf(shape.format), 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS}};
        cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                               vk::PipelineStageFlagBits::eAllCommands, {}, {}, {}, to_general);
    });
}

DeviceImage::~DeviceImage() {
    const vk::Device device = instance.GetDevice();
    // Views go first, as they refer to the image.
    for (const vk::ImageView view : views) {
        device.destroyImageView(view);
    }
    instance.GetAllocator()->DestroyImage(image, allocation);
}

// Each level halves the size, rounding down and never below 1. A 10x4x1 image has 2x1x1 at level
// 2, where the depth of 0 is raised to 1.
vk::Extent3D DeviceImage::LevelExtent(u32 level) const {
    return {std::max(shape.extent.width >> level, 1u), std::max(shape.extent.height >> level, 1u),
            std::max(shape.extent.depth >> level, 1u)};
}

vk::DeviceSize DeviceImage::LevelBytes(u32 level) const {
    const vk::Extent3D e = LevelExtent(level);
    // Widening the first factor keeps the product in 64 bits. A 64x32 image with 4-byte texels
    // takes 32 * 16 * 1 * 4 = 2048 bytes at level 1, for a single layer.
    return vk::DeviceSize{e.width} * e.height * e.depth * shape.texel_bytes;
}

void DeviceImage::Upload(u32 level, u32 layer, const void* texels, size_t size) {
    // A mismatch fails the test and returns from this function at once, leaving the image
    // untouched.
    ASSERT_EQ(size, LevelBytes(level));
    HostBuffer staging{instance, size};
    std::memcpy(staging.Data(), texels, size);
    const vk::ImageAspectFlags aspect = AspectOf(shape.format);
    runner.Submit([&](vk::CommandBuffer cmdbuf) {
        using L = vk::ImageLayout;
        Transition(cmdbuf, Handle(), aspect, L::eGeneral, L::eTransferDstOptimal);
        // The zero row length and image height tell Vulkan that the buffer is tightly packed,
        // which matches the size LevelBytes computes.
        const vk::BufferImageCopy region{0, 0, 0, {aspect, level, layer, 1}, {0, 0, 0},
                                         LevelExtent(level)};
        cmdbuf.copyBufferToImage(staging.Handle(), Handle(), L::eTransferDstOptimal, region);
        Transition(cmdbuf, Handle(), aspect, L::eTransferDstOptimal, L::eGeneral);
    });
}

std::vector<u8> DeviceImage::Download(u32 level, u32 layer) {
    HostBuffer staging{instance, LevelBytes(level)};
    const vk::ImageAspectFlags aspect = AspectOf(shape.format);
    runner.Submit([&](vk::CommandBuffer cmdbuf) {
        using L = vk::ImageLayout;
        Transition(cmdbuf, Handle(), aspect, L::eGeneral, L::eTransferSrcOptimal);
        const vk::BufferImageCopy region{0, 0, 0, {aspect, level, layer, 1}, {0, 0, 0},
                                         LevelExtent(level)};
        cmdbuf.copyImageToBuffer(Handle(), L::eTransferSrcOptimal, staging.Handle(), region);
        Transition(cmdbuf, Handle(), aspect, L::eTransferSrcOptimal, L::eGeneral);
    });
    // Copies the mapped bytes into the vector before the staging buffer is destroyed on return.
    return {staging.Data(), staging.Data() + staging.Size()};
}

// Meant for colour formats, as the aspect is fixed and clearColorImage does not accept depth
// images. It needs no staging buffer.
void DeviceImage::Clear(const vk::ClearColorValue& color) {
    runner.Submit([&](vk::CommandBuffer cmdbuf) {
        using L = vk::ImageLayout;
        const vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor;
        Transition(cmdbuf, Handle(), aspect, L::eGeneral, L::eTransferDstOptimal);
        cmdbuf.clearColorImage(Handle(), L::eTransferDstOptimal, color,
                               vk::ImageSubresourceRange{aspect, 0, VK_REMAINING_MIP_LEVELS, 0,
                                                         VK_REMAINING_ARRAY_LAYERS});
        Transition(cmdbuf, Handle(), aspect, L::eTransferDstOptimal, L::eGeneral);
    });
}

vk::ImageView DeviceImage::View(vk::ImageViewType type, u32 base_level, u32 level_count,
                                u32 base_layer, u32 layer_count) {
    const vk::ImageViewCreateInfo info{
        {},
        Handle(),
        type,
        shape.format,
        {},
        {AspectOf(shape.format), base_level, level_count, base_layer, layer_count}};
    const vk::ImageView view = Checked(instance.GetDevice().createImageView(info), "image view");
    // Recording the view hands its ownership to the image, so callers must not destroy it.
    // Repeated calls with equal arguments create separate views.
    views.push_back(view);
    return view;
}

TestSampler::TestSampler(Instance& instance, const vk::SamplerCreateInfo& info)
    : device{instance.GetDevice()} {
    sampler = Checked(device.createSampler(info), "sampler");
}

TestSampler::~TestSampler() {
    device.destroySampler(sampler);
}

vk::SamplerCreateInfo NearestSampler() {
    vk::SamplerCreateInfo info{};
    info.magFilter = vk::Filter::eNearest;
    info.minFilter = vk::Filter::eNearest;
    info.mipmapMode = vk::SamplerMipmapMode::eNearest;
    info.addressModeU = info.addressModeV = info.addressModeW =
        vk::SamplerAddressMode::eClampToEdge;
    // The default maximum of 0 would pin sampling to the base level; lifting the clamp lets
    // shaders reach every mip.
    info.maxLod = VK_LOD_CLAMP_NONE;
    return info;
}

} // namespace Vulkan::ComputeTest
