#pragma once

// Runs one compute module on the test device the way the renderer binds a
// pipeline: descriptor set 0 pushed (VK_KHR_push_descriptor), one 128-byte
// push-constant range at offset 0 holding the push data. Buffers are host
// visible and coherent, so tests fill and read them directly; a buffer can
// ask for a device address. Images are device local and stay in the General
// layout; their texels go in and out through staging copies.

#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "shader_recompiler/backend/bindings.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
class MemoryAllocator;
class Allocation;
} // namespace Vulkan

namespace Vulkan::ComputeTest {

/// A host-visible storage buffer of a test dispatch or draw; `extra_usage`
/// adds usages (vertex or texel-buffer data).
class HostBuffer {
public:
    HostBuffer(Instance& instance, vk::DeviceSize size, bool device_address = false,
               vk::BufferUsageFlags extra_usage = {});
    ~HostBuffer();
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    vk::Buffer Handle() const { return vk::Buffer{buffer}; }
    vk::DeviceSize Size() const { return size; }
    /// The buffer's device address; 0 unless one was asked for.
    vk::DeviceAddress Address() const { return address; }
    u8* Data() const { return mapped; }

    template <typename T>
    std::span<T> As() const {
        return {reinterpret_cast<T*>(mapped), static_cast<size_t>(size / sizeof(T))};
    }
    template <typename T>
    void Fill(std::span<const T> values, vk::DeviceSize offset = 0) const {
        std::memcpy(mapped + offset, values.data(), values.size_bytes());
    }

private:
    MemoryAllocator& allocator;
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    u8* mapped = nullptr;
    vk::DeviceSize size;
    vk::DeviceAddress address = 0;
};

/// One descriptor of set 0: a storage buffer range, a uniform or storage
/// texel-buffer view, or images and samplers (an array when `images` holds
/// more than one).
struct Binding {
    u32 binding = 0;
    vk::DescriptorType type = vk::DescriptorType::eStorageBuffer;
    vk::DescriptorBufferInfo buffer{};
    std::vector<vk::DescriptorImageInfo> images;
    vk::BufferView texel_view;
};

/// The layout bindings of set 0 and the writes that push its descriptors,
/// for the given shader stages. The writes point into `bindings`.
struct PushedSet {
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    std::vector<vk::WriteDescriptorSet> writes;
};
PushedSet DescribeSet(std::span<const Binding> bindings, vk::ShaderStageFlags stages);

/// The storage-buffer range [offset, offset + range) of `buffer`.
Binding StorageBuffer(u32 binding, const HostBuffer& buffer, vk::DeviceSize offset = 0,
                      vk::DeviceSize range = VK_WHOLE_SIZE);
/// Views in the General layout as sampled or storage images (an array of
/// descriptors when more than one), and a sampler.
Binding SampledImages(u32 binding, std::vector<vk::ImageView> views);
Binding StorageImages(u32 binding, std::vector<vk::ImageView> views);
Binding SamplerBinding(u32 binding, vk::Sampler sampler);

class ComputeRunner {
public:
    explicit ComputeRunner(Instance& instance);
    ~ComputeRunner();
    ComputeRunner(const ComputeRunner&) = delete;
    ComputeRunner& operator=(const ComputeRunner&) = delete;

    /// Compiles `code` with Vulkan::CompileSPV, pushes the descriptors and the
    /// push data, dispatches `groups` workgroups and waits for the device;
    /// shader writes are visible to the host afterwards.
    void Dispatch(std::span<const u32> code, std::span<const Binding> bindings,
                  const Shader::PushData& push, std::array<u32, 3> groups);

    /// Records `commands` into a one-time command buffer, submits it and
    /// waits for the device.
    void Submit(const std::function<void(vk::CommandBuffer)>& commands);

private:
    vk::CommandBuffer Begin();
    void SubmitAndWait(vk::CommandBuffer cmdbuf);

    Instance& instance;
    vk::Device device;
    vk::CommandPool pool;
};

/// What a test image is made of. `texel_bytes` is the size of one texel of
/// `format` (of one sample of a multisampled image).
struct ImageShape {
    vk::ImageType type = vk::ImageType::e2D;
    vk::Format format = vk::Format::eR8G8B8A8Unorm;
    u32 texel_bytes = 4;
    vk::Extent3D extent{1, 1, 1};
    u32 levels = 1;
    u32 layers = 1;
    vk::SampleCountFlagBits samples = vk::SampleCountFlagBits::e1;
    vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eSampled;
    vk::ImageCreateFlags flags = {};
};

/// A device-local image, moved to the General layout on creation, with the
/// views asked of it; everything is destroyed with the object.
class DeviceImage {
public:
    DeviceImage(Instance& instance, ComputeRunner& runner, const ImageShape& shape);
    ~DeviceImage();
    DeviceImage(const DeviceImage&) = delete;
    DeviceImage& operator=(const DeviceImage&) = delete;

    vk::Image Handle() const { return vk::Image{image}; }
    const ImageShape& Shape() const { return shape; }
    vk::Extent3D LevelExtent(u32 level) const;
    vk::DeviceSize LevelBytes(u32 level) const;

    /// Copies tightly packed texels (LevelBytes(level) of them) into one
    /// level and layer.
    void Upload(u32 level, u32 layer, const void* texels, size_t size);
    template <typename T>
    void Upload(u32 level, u32 layer, const std::vector<T>& texels) {
        Upload(level, layer, texels.data(), texels.size() * sizeof(T));
    }
    /// The texels of one level and layer, tightly packed.
    std::vector<u8> Download(u32 level, u32 layer);
    /// Every texel of every level and layer set to one colour.
    void Clear(const vk::ClearColorValue& color);

    /// A view of the given levels and layers; it lives as long as the image.
    vk::ImageView View(vk::ImageViewType type, u32 base_level = 0, u32 level_count = 1,
                       u32 base_layer = 0, u32 layer_count = 1);

private:
    Instance& instance;
    ComputeRunner& runner;
    ImageShape shape;
    VkImage image = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    std::vector<vk::ImageView> views;
};

/// A sampler made for a test, destroyed with the object.
class TestSampler {
public:
    TestSampler(Instance& instance, const vk::SamplerCreateInfo& info);
    ~TestSampler();
    TestSampler(const TestSampler&) = delete;
    TestSampler& operator=(const TestSampler&) = delete;

    vk::Sampler Handle() const { return sampler; }

private:
    vk::Device device;
    vk::Sampler sampler;
};

/// Nearest filtering of texels and levels, clamped to the edge.
vk::SamplerCreateInfo NearestSampler();

} // namespace Vulkan::ComputeTest
