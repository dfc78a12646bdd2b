#include "compute_runner.h"

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan::ComputeTest {

namespace {

template <typename T>
T Checked(vk::ResultValue<T> result, const char* what) {
    EXPECT_EQ(result.result, vk::Result::eSuccess) << what;
    return result.value;
}

} // namespace

HostBuffer::HostBuffer(Instance& instance, vk::DeviceSize size_, bool device_address)
    : allocator{*instance.GetAllocator()}, size{size_} {
    VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    create.size = size;
    create.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                   VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                   (device_address ? VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT : 0);
    const AllocationCreateInfo request{AllocationFlag::HostRandomAccess | AllocationFlag::Mapped,
                                       MemoryUsage::AutoPreferHost, 0,
                                       VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
    AllocationInfo info;
    EXPECT_EQ(allocator.CreateBuffer(create, request, &buffer, &allocation, &info), VK_SUCCESS);
    mapped = static_cast<u8*>(info.mapped);
    EXPECT_NE(mapped, nullptr);
    if (mapped != nullptr) {
        std::memset(mapped, 0, size);
    }
    if (device_address) {
        address = instance.GetDevice().getBufferAddress(vk::BufferDeviceAddressInfo{Handle()});
    }
}

HostBuffer::~HostBuffer() {
    allocator.DestroyBuffer(buffer, allocation);
}

Binding StorageBuffer(u32 binding, const HostBuffer& buffer, vk::DeviceSize offset,
                      vk::DeviceSize range) {
    Binding b;
    b.binding = binding;
    b.type = vk::DescriptorType::eStorageBuffer;
    b.buffer = vk::DescriptorBufferInfo{buffer.Handle(), offset, range};
    return b;
}

ComputeRunner::ComputeRunner(Instance& instance_)
    : instance{instance_}, device{instance_.GetDevice()} {
    pool = Checked(device.createCommandPool(vk::CommandPoolCreateInfo{
                       vk::CommandPoolCreateFlagBits::eTransient,
                       instance.GetQueueFamilyIndex()}),
                   "command pool");
}

ComputeRunner::~ComputeRunner() {
    device.destroyCommandPool(pool);
}

void ComputeRunner::Dispatch(std::span<const u32> code, std::span<const Binding> bindings,
                             const Shader::PushData& push, std::array<u32, 3> groups) {
    const vk::ShaderModule module = CompileSPV(code, device);

    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    std::vector<vk::WriteDescriptorSet> writes;
    for (const Binding& b : bindings) {
        const u32 count = b.images.empty() ? 1 : static_cast<u32>(b.images.size());
        layout_bindings.emplace_back(b.binding, b.type, count, vk::ShaderStageFlagBits::eCompute);
        vk::WriteDescriptorSet write{{}, b.binding, 0, count, b.type};
        if (b.images.empty()) {
            write.pBufferInfo = &b.buffer;
        } else {
            write.pImageInfo = b.images.data();
        }
        writes.push_back(write);
    }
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

    const vk::CommandBuffer cmdbuf = Checked(device.allocateCommandBuffers(
                                                 vk::CommandBufferAllocateInfo{
                                                     pool, vk::CommandBufferLevel::ePrimary, 1}),
                                             "command buffer")[0];
    EXPECT_EQ(cmdbuf.begin(vk::CommandBufferBeginInfo{
                  vk::CommandBufferUsageFlagBits::eOneTimeSubmit}),
              vk::Result::eSuccess);
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    if (!writes.empty()) {
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
    }
    cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push), &push);
    cmdbuf.dispatch(groups[0], groups[1], groups[2]);
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eHostRead};
    cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                           vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    EXPECT_EQ(cmdbuf.end(), vk::Result::eSuccess);

    const vk::Fence fence = Checked(device.createFence({}), "fence");
    EXPECT_EQ(instance.GetGraphicsQueue().submit(vk::SubmitInfo{{}, {}, cmdbuf}, fence),
              vk::Result::eSuccess);
    EXPECT_EQ(device.waitForFences(fence, VK_TRUE, UINT64_MAX), vk::Result::eSuccess);

    device.destroyFence(fence);
    device.freeCommandBuffers(pool, cmdbuf);
    device.destroyPipeline(pipeline);
    device.destroyPipelineLayout(layout);
    device.destroyDescriptorSetLayout(set_layout);
    device.destroyShaderModule(module);
}

} // namespace Vulkan::ComputeTest
