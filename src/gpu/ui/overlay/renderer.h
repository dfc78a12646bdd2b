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

#include "video_core/renderer_vulkan/device/vk_common.h"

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

    /// Takes a texture out of use: no later frame draws it. Its GPU copy goes
    /// once every recorded frame that sampled it is done (below).
    void Retire(void* texture);
    /// Whether a retired texture is destroyed. It is once the fence of every
    /// frame that sampled it has signalled (a frame recorded without a fence
    /// counts as done a full ring of frames later); the first true answer
    /// destroys it, and the handle is then dead.
    bool Destroyed(void* texture);
    /// Retire, with the destruction left to the renderer's own later frames.
    void Release(void* texture);
    /// The textures alive (registered and not yet destroyed).
    std::size_t TextureCount() const { return textures.size(); }

    /// Records the draw lists over `view`, whose image is in colour-attachment
    /// layout; the contents are kept and drawn over. `done` is the fence that
    /// the caller's submission of `cmd` signals, or null.
    void Record(vk::CommandBuffer cmd, vk::ImageView view, vk::Extent2D extent,
                const ImDrawData& data, vk::Fence done = {});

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
        bool retired = false;
        bool released = false;
        /// The serial of the last recorded frame that sampled it (0: none).
        std::uint64_t last_used = 0;
    };
    /// A recorded frame still possibly in flight.
    struct InFlight {
        std::uint64_t serial = 0;
        vk::Fence done;
    };
    struct FrameBuffers {
        Buffer vertices;
        Buffer indices;
    };

    bool Reserve(Buffer& buffer, std::uint64_t size, VkBufferUsageFlags usage);
    void Free(Buffer& buffer);
    void RecordUploads(vk::CommandBuffer cmd);
    /// Drops the frames known to be done from the front of `in_flight`.
    void Settle();
    void DestroyTexture(Texture* texture);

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
    std::uint64_t serial = 0;
    std::vector<InFlight> in_flight;
};

} // namespace QmOverlay::Detail
