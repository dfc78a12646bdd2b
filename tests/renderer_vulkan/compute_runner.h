#pragma once

// Runs one compute module on the test device the way the renderer binds a
// pipeline: descriptor set 0 pushed (VK_KHR_push_descriptor), one 128-byte
// push-constant range at offset 0 holding the push data. Buffers are host
// visible and coherent, so tests fill and read them directly; a buffer can
// ask for a device address.

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "shader_recompiler/backend/bindings.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class MemoryAllocator;
class Allocation;
} // namespace Vulkan

namespace Vulkan::ComputeTest {

/// A host-visible storage buffer of a test dispatch.
class HostBuffer {
public:
    HostBuffer(Instance& instance, vk::DeviceSize size, bool device_address = false);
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

/// One descriptor of set 0: a storage buffer range, or images and samplers
/// (an array when `images` holds more than one).
struct Binding {
    u32 binding = 0;
    vk::DescriptorType type = vk::DescriptorType::eStorageBuffer;
    vk::DescriptorBufferInfo buffer{};
    std::vector<vk::DescriptorImageInfo> images;
};

/// The storage-buffer range [offset, offset + range) of `buffer`.
Binding StorageBuffer(u32 binding, const HostBuffer& buffer, vk::DeviceSize offset = 0,
                      vk::DeviceSize range = VK_WHOLE_SIZE);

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

private:
    Instance& instance;
    vk::Device device;
    vk::CommandPool pool;
};

} // namespace Vulkan::ComputeTest
