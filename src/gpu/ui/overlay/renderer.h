#pragma once

// The overlay's Vulkan renderer of the GUI's draw lists: one pipeline for
// dynamic rendering into one colour attachment of the swapchain's format,
// vertex and index buffers per frame in flight (host-visible, grown as
// needed), and textures that the GUI names by ImTextureID (the font atlas
// and pictures registered later), each bound by a pushed descriptor. Uploads
// of new textures are recorded into the next frame's command buffer ahead of
// the drawing, so no queue of its own is used.

#include <cstdint>
#include <vector>

#include "video_core/renderer_vulkan/vk_common.h"

struct ImDrawData;

namespace Vulkan {
class MemoryAllocator;
class Allocation;
} // namespace Vulkan

namespace QmOverlay::Detail {

class Renderer {
public:
    Renderer() = default;
    ~Renderer() { Destroy(); }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    /// False, with nothing left behind, when an object cannot be made.
    bool Create(vk::Device device, Vulkan::MemoryAllocator* allocator, vk::Format format,
                std::uint32_t frames);
    /// The GPU must be done with every frame recorded.
    void Destroy();

    /// A texture of `width` x `height` pixels: RGBA bytes, or one coverage
    /// byte per pixel drawn as white of that alpha. Null when it cannot be
    /// made. Its upload goes into the next recorded frame.
    void* AddTexture(const unsigned char* pixels, int width, int height, bool coverage_only);

    /// Records the draw lists over `view`, whose image is in colour-attachment
    /// layout; the contents are kept and drawn over.
    void Record(vk::CommandBuffer cmd, vk::ImageView view, vk::Extent2D extent,
                const ImDrawData& data);

private:
    struct Buffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        Vulkan::Allocation* allocation = nullptr;
        void* mapped = nullptr;
        std::uint64_t size = 0;
    };
    struct Texture {
        VkImage image = VK_NULL_HANDLE;
        Vulkan::Allocation* allocation = nullptr;
        vk::ImageView view;
        Buffer staging;
        std::uint32_t width = 0, height = 0;
        bool uploaded = false;
        /// Frames recorded since the upload; the staging buffer goes after a full ring.
        std::uint32_t frames_since_upload = 0;
    };
    struct FrameBuffers {
        Buffer vertices;
        Buffer indices;
    };

    bool Reserve(Buffer& buffer, std::uint64_t size, VkBufferUsageFlags usage);
    void Free(Buffer& buffer);
    void RecordUploads(vk::CommandBuffer cmd);

    vk::Device device;
    Vulkan::MemoryAllocator* allocator = nullptr;
    bool linear_target = false;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline pipeline;
    vk::Sampler sampler;
    std::vector<FrameBuffers> frames;
    std::uint32_t frame_index = 0;
    std::vector<Texture*> textures;
};

} // namespace QmOverlay::Detail
