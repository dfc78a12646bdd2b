// The FSR 3.1.5 Vulkan bridge: resource slots, imports, layout and state
// tracking, constant blocks, the effects' GPU jobs recorded into the caller's
// command buffer, and the back-end interface members over them.
//
// Locking: the mutex guards the slot list, the constant-buffer and
// descriptor-set lists, the pending jobs, the registered imports and the
// frame tag. A resource is looked up under it and used after it; Vulkan
// objects are made, recorded and destroyed outside it.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "gpu/upscaling/fsr3/ffx_vk_fsr3_bridge.h"
#include "gpu/upscaling/fsr3/fsr3_sdk.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

using Fsr3Sdk::ErrorCode;
using Fsr3Sdk::ResourceState;

// One image or buffer that the effects address by handle. An image's `layout` follows the commands
// recorded so far and covers all its mips and layers together, while `state` is the SDK's view of
// the resource. The two may differ between jobs: RunCompute moves the layout and leaves `state`
// alone, and RunCopy uses `state` to decide which layout to return to.
struct BridgeResource {
    Fsr3Sdk::ResourceDescription description;
    VkImage image = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Size that Vulkan required for the memory, which can exceed the size asked for.
    // EffectMemoryUsage adds these up.
    std::uint64_t allocation_size = 0;
    // Covers the whole mip chain and is what sampled bindings use. It stays null for buffers, so
    // RunCompute refuses a buffer handle in a texture slot.
    VkImageView view = VK_NULL_HANDLE;
    std::vector<VkImageView> mip_views;  ///< storage images: one per mip
    // Flags of the memory type really chosen, which may hold more than was asked for. They decide
    // whether the CPU can fill the memory and whether a flush is needed.
    VkMemoryPropertyFlags memory_flags = 0;
    ResourceState state = ResourceState::Common;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Layout the caller had the image in at import. UnregisterResources brings the image back to
    // it, so that the caller's own layout tracking stays true after a dispatch.
    VkImageLayout restore_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    ResourceState restore_state = ResourceState::Common;
    // Set by CreateResource. DestroyResource frees the image, buffer and memory on this flag; for
    // an import, which leaves it false, just the views made here are destroyed.
    bool owned = false;
    bool imported = false;
};

namespace Fsr3Bridge {

// Uniform data of one StageConstantBuffer call. Its address is the handle given to the SDK, so the
// object must stay at that address until its frame is retired.
struct BridgeConstantBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint32_t size = 0;
    // Frame during which the block was staged. Zero means that no frame had been tagged yet; such
    // a block is passed over by retirement and lives until the bridge is destroyed.
    std::uint64_t frame_tag = 0;
};

} // namespace Fsr3Bridge

using Fsr3Bridge::BridgeConstantBuffer;

// State behind one installed interface, found again through the interface's `scratch` pointer.
// Device and allocator are borrowed, so both must outlive the bridge. Pipeline records are not
// listed here: whoever created one through the interface has to destroy it through the interface
// too.
struct FfxVkFsr3_3_1_5Bridge {
    // Needed to look up memory types. A bridge made without it can still import images and record
    // jobs, but CreateResource and StageConstantBuffer refuse to work.
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    const VkAllocationCallbacks* allocator = nullptr;
    std::mutex mutex;
    // A handle is the index here plus one, which leaves 0 for "none". Destroyed entries become
    // null and are not erased, because erasing would shift the later entries and change their
    // handles. The unique_ptr keeps each object's address fixed when the vector grows.
    std::vector<std::unique_ptr<BridgeResource>> resources;
    std::vector<std::unique_ptr<BridgeConstantBuffer>> constant_buffers;
    std::vector<std::unique_ptr<FfxVkFsr3_3_1_5DescriptorSet>> descriptor_sets;
    // Copies of the scheduled jobs, in order, until ExecuteGpuJobs takes them. The copy is
    // shallow: a pipeline or constant block that a job points to must still exist when the jobs
    // are recorded.
    std::vector<Fsr3Sdk::GpuJob> jobs;
    // Handles of imports whose layout has to be put back by the next UnregisterResources. Each
    // handle is in the list at most once.
    std::vector<std::uint32_t> registered;
    std::uint64_t frame_tag = 0;
};

namespace {

using Bridge = FfxVkFsr3_3_1_5Bridge;
// First word of a SPIR-V module in the host's byte order. A blob that does not start with it is
// not used as a shader.
constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;
constexpr std::uint32_t SDK_VERSION = 0x803000;

// Vulkan-Hpp's default dispatcher, whose function pointers must have been loaded for the device
// before a bridge makes its first Vulkan call.
const vk::DispatchLoaderDynamic& D() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Null for a null interface as well as for one installed without a bridge, so one test in each
// member covers both cases.
Bridge* Of(Fsr3Sdk::BackendInterface* self) {
    return self == nullptr ? nullptr : static_cast<Bridge*>(self->scratch);
}

// Several SDK formats share one Vulkan format: 9, 10 and 12, for example, all become
// R8G8B8A8_UNORM. A value without a case gives UNDEFINED, which CreateResource and MakeViews treat
// as an unsupported format.
VkFormat ToVk(Fsr3Sdk::SurfaceFormat format) {
    switch (static_cast<std::uint32_t>(format)) {
    case 1:
    case 3:
        return VK_FORMAT_R32G32B32A32_SFLOAT;
    case 2:
        return VK_FORMAT_R32G32B32A32_UINT;
    case 4:
    case 30:
        return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 6:
    case 31:
        return VK_FORMAT_R32G32_SFLOAT;
    case 7:
        return VK_FORMAT_R8_UINT;
    case 8:
        return VK_FORMAT_R32_UINT;
    case 9:
    case 10:
    case 12:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case 18:
    case 33:
        return VK_FORMAT_R16G16_SFLOAT;
    case 19:
        return VK_FORMAT_R16G16_UINT;
    case 20:
        return VK_FORMAT_R16G16_SINT;
    case 21:
    case 34:
        return VK_FORMAT_R16_SFLOAT;
    case 22:
        return VK_FORMAT_R16_UINT;
    case 23:
        return VK_FORMAT_R16_UNORM;
    case 24:
        return VK_FORMAT_R16_SNORM;
    case 25:
    case 35:
        return VK_FORMAT_R8_UNORM;
    case 26:
    case 36:
        return VK_FORMAT_R8G8_UNORM;
    case 27:
        return VK_FORMAT_R8G8_UINT;
    case 28:
    case 37:
        return VK_FORMAT_R32_SFLOAT;
    case 38:
        return VK_FORMAT_R32G32_UINT;
    case 39:
        return VK_FORMAT_R8_SNORM;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

// Used for imports, where Unknown makes the import fail. A format added here also needs its case
// in ToVk, since MakeViews converts the stored SDK format back to create the views.
Fsr3Sdk::SurfaceFormat ToSdk(VkFormat format) {
    using F = Fsr3Sdk::SurfaceFormat;
    switch (format) {
    case VK_FORMAT_R8_UNORM:
        return F::R8_UNORM;
    case VK_FORMAT_R8_SNORM:
        return F::R8_SNORM;
    case VK_FORMAT_R8_UINT:
        return F::R8_UINT;
    case VK_FORMAT_R8G8_UNORM:
        return F::R8G8_UNORM;
    case VK_FORMAT_R8G8_UINT:
        return F::R8G8_UINT;
    case VK_FORMAT_R8G8B8A8_UNORM:
        return F::R8G8B8A8_UNORM;
    case VK_FORMAT_R16_UNORM:
        return F::R16_UNORM;
    case VK_FORMAT_R16_SNORM:
        return F::R16_SNORM;
    case VK_FORMAT_R16_UINT:
        return F::R16_UINT;
    case VK_FORMAT_R16_SFLOAT:
        return F::R16_FLOAT;
    case VK_FORMAT_R16G16_UINT:
        return F::R16G16_UINT;
    case VK_FORMAT_R16G16_SINT:
        return F::R16G16_SINT;
    case VK_FORMAT_R16G16_SFLOAT:
        return F::R16G16_FLOAT;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
        return F::R16G16B16A16_FLOAT;
    case VK_FORMAT_R32_UINT:
        return F::R32_UINT;
    case VK_FORMAT_R32_SFLOAT:
        return F::R32_FLOAT;
    case VK_FORMAT_R32G32_UINT:
        return F::R32G32_UINT;
    case VK_FORMAT_R32G32_SFLOAT:
        return F::R32G32_FLOAT;
    case VK_FORMAT_R32G32B32A32_UINT:
        return F::R32G32B32A32_UINT;
    case VK_FORMAT_R32G32B32A32_SFLOAT:
        return F::R32G32B32A32_FLOAT;
    default:
        return F::Unknown;
    }
}

// The layout an image should rest in for an SDK state. States without a case, Common among them,
// count as shader reads, so the result is never UNDEFINED and may be used as the target of a
// barrier.
VkImageLayout LayoutOf(ResourceState state) {
    switch (state) {
    case ResourceState::UnorderedAccess:
        return VK_IMAGE_LAYOUT_GENERAL;
    case ResourceState::CopyDest:
        return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case ResourceState::CopySource:
        return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    default:
        return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    }
}

// Number of mips down to 1x1, set by the larger side. For 1920x1080, 1920 is halved ten times
// before it reaches 1, which gives 11 mips.
std::uint32_t FullChain(std::uint32_t width, std::uint32_t height) {
    std::uint32_t largest = std::max(width, height);
    std::uint32_t mips = 1;
    while (largest > 1) {
        largest >>= 1;
        ++mips;
    }
    return mips;
}

// All mips and layers, with `depth` serving as the layer count. Zero counts are raised to 1,
// because Vulkan does not accept an empty subresource range.
VkImageSubresourceRange AllOf(const BridgeResource& r) {
    return {VK_IMAGE_ASPECT_COLOR_BIT, 0, std::max(1u, r.description.mip_count), 0,
            std::max(1u, r.description.depth)};
}

/// Moves an image to `wanted` with one barrier, unless it is there already.
void EnsureImageLayout(VkCommandBuffer cmd, BridgeResource& r, VkImageLayout wanted) {
    // With the layout unchanged no barrier is recorded, so two dispatches that write the same
    // image in GENERAL get no ordering from here. That has to come from a barrier job; see
    // RunBarrier.
    if (r.layout == wanted) {
        return;
    }
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    VkPipelineStageFlags source_stage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    switch (r.layout) {
    // Nothing has been written yet, so there is nothing to wait for. Vulkan may discard the
    // contents when leaving UNDEFINED, which suits a newly created image and is why an import in
    // this layout is refused.
    case VK_IMAGE_LAYOUT_UNDEFINED:
        source_stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        barrier.srcAccessMask = 0;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        source_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        source_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        break;
    // GENERAL and SHADER_READ_ONLY both end up here. Earlier compute work may have written the
    // image, so its writes are made available before the layout changes.
    default:
        barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        break;
    }
    VkPipelineStageFlags destination_stage = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    switch (wanted) {
    case VK_IMAGE_LAYOUT_GENERAL:
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        destination_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        destination_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        break;
    default:
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        break;
    }
    barrier.oldLayout = r.layout;
    barrier.newLayout = wanted;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = r.image;
    barrier.subresourceRange = AllOf(r);
    D().vkCmdPipelineBarrier(cmd, source_stage, destination_stage, 0, 0, nullptr, 0, nullptr, 1,
                             &barrier);
    // Records the layout as of this point in the command buffer, not as of now on the GPU. Command
    // buffers must therefore be submitted in the order they were recorded, or the next `oldLayout`
    // will not match.
    r.layout = wanted;
}

void DestroyViews(VkDevice device, const VkAllocationCallbacks* allocator, BridgeResource& r) {
    for (VkImageView view : r.mip_views) {
        D().vkDestroyImageView(device, view, allocator);
    }
    r.mip_views.clear();
    if (r.view != VK_NULL_HANDLE) {
        D().vkDestroyImageView(device, r.view, allocator);
        r.view = VK_NULL_HANDLE;
    }
}

// Frees the Vulkan objects, not the BridgeResource itself. Views go before the image they were
// made from. Null handles are skipped, so a half-built resource can be passed in too, and
// CreateResource relies on that in its error paths. The GPU must have finished with the resource.
void DestroyResource(Bridge& b, BridgeResource& r) {
    DestroyViews(b.device, b.allocator, r);
    if (r.owned) {
        if (r.image != VK_NULL_HANDLE) {
            D().vkDestroyImage(b.device, r.image, b.allocator);
        }
        if (r.buffer != VK_NULL_HANDLE) {
            D().vkDestroyBuffer(b.device, r.buffer, b.allocator);
        }
        if (r.memory != VK_NULL_HANDLE) {
            D().vkFreeMemory(b.device, r.memory, b.allocator);
        }
    }
}

// Makes the view for sampling and, for UAV use, one view per mip. On failure the views made so far
// stay in `r`, and the caller has to destroy them.
bool MakeViews(Bridge& b, BridgeResource& r) {
    const VkFormat format = ToVk(r.description.format);
    if (format == VK_FORMAT_UNDEFINED) {
        return false;
    }
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = r.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = AllOf(r);
    // More than one layer needs an array view, since a plain 2D view may cover just one layer.
    if (view.subresourceRange.layerCount > 1) {
        view.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    }
    if (D().vkCreateImageView(b.device, &view, b.allocator, &r.view) != VK_SUCCESS) {
        r.view = VK_NULL_HANDLE;
        return false;
    }
    // A shader writes one mip level through a storage image, so each level gets its own view. The
    // position in `mip_views` is the mip number, which RunCompute uses to pick the level.
    if ((r.description.usage & Fsr3Sdk::USAGE_UAV) != 0) {
        for (std::uint32_t mip = 0; mip < view.subresourceRange.levelCount; ++mip) {
            VkImageViewCreateInfo one = view;
            one.subresourceRange.baseMipLevel = mip;
            one.subresourceRange.levelCount = 1;
            VkImageView handle = VK_NULL_HANDLE;
            if (D().vkCreateImageView(b.device, &one, b.allocator, &handle) != VK_SUCCESS) {
                return false;
            }
            r.mip_views.push_back(handle);
        }
    }
    return true;
}

/// Puts the resource in the first free slot (or a new one); its handle.
std::uint32_t TakeSlot(Bridge& b, std::unique_ptr<BridgeResource> r) {
    std::lock_guard lock{b.mutex};
    for (std::size_t i = 0; i < b.resources.size(); ++i) {
        if (b.resources[i] == nullptr) {
            b.resources[i] = std::move(r);
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    b.resources.push_back(std::move(r));
    return static_cast<std::uint32_t>(b.resources.size());
}

// Null for handle 0, for one past the end and for a slot that was emptied. It locks the mutex,
// which is not recursive, so it must not be called with the lock held. The pointer stays valid
// until the resource is destroyed.
BridgeResource* Lookup(Bridge& b, std::uint32_t handle) {
    std::lock_guard lock{b.mutex};
    if (handle == 0 || handle > b.resources.size()) {
        return nullptr;
    }
    return b.resources[handle - 1].get();
}

std::uint32_t HandleOf(Bridge& b, const BridgeResource* r) {
    std::lock_guard lock{b.mutex};
    for (std::size_t i = 0; i < b.resources.size(); ++i) {
        // The null test matters because an emptied slot holds null as well and would otherwise
        // match a null `r`.
        if (r != nullptr && b.resources[i].get() == r) {
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    return 0;
}

// Takes the first type that is allowed and has at least the wanted flags. Bit i of `allowed`
// stands for type i, so 0b1100 leaves just types 2 and 3 to choose from. Gives -1 when none fits,
// and then `flags` is left untouched.
std::int32_t FindMemoryType(Bridge& b, std::uint32_t allowed, VkMemoryPropertyFlags wanted,
                            VkMemoryPropertyFlags* flags) {
    VkPhysicalDeviceMemoryProperties properties{};
    D().vkGetPhysicalDeviceMemoryProperties(b.physical_device, &properties);
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) != 0 &&
            (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            *flags = properties.memoryTypes[i].propertyFlags;
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

/// Memory of the wanted kind for `requirements`; false when there is none or
/// the allocation fails.
bool Allocate(Bridge& b, const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
              VkDeviceMemory* memory, VkMemoryPropertyFlags* flags) {
    const std::int32_t type = FindMemoryType(b, requirements.memoryTypeBits, wanted, flags);
    if (type < 0) {
        return false;
    }
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = static_cast<std::uint32_t>(type);
    return D().vkAllocateMemory(b.device, &allocate, b.allocator, memory) == VK_SUCCESS;
}

// Writes `size` bytes from the start of the memory, which must be host visible and not mapped
// already. A non-null `value` repeats that byte and `data` is ignored; otherwise `data` must hold
// at least `size` bytes.
bool FillMapped(Bridge& b, VkDeviceMemory memory, VkMemoryPropertyFlags flags, std::size_t size,
                const void* data, const std::uint8_t* value) {
    void* mapped = nullptr;
    if (D().vkMapMemory(b.device, memory, 0, size, 0, &mapped) != VK_SUCCESS) {
        return false;
    }
    if (value != nullptr) {
        std::memset(mapped, *value, size);
    } else {
        std::memcpy(mapped, data, size);
    }
    // Without host coherence the GPU might not see the CPU's writes until they are flushed, and
    // the flush has to come before the unmap because it works on mapped memory.
    if ((flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0) {
        VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        range.memory = memory;
        range.size = VK_WHOLE_SIZE;
        D().vkFlushMappedMemoryRanges(b.device, 1, &range);
    }
    D().vkUnmapMemory(b.device, memory);
    return true;
}

// ---- Interface members ----

ErrorCode CreateBackendContext(Fsr3Sdk::BackendInterface* self, std::uint32_t* id) {
    if (Of(self) == nullptr || id == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    *id = 1;
    return Fsr3Sdk::OK;
}

ErrorCode DestroyBackendContext(Fsr3Sdk::BackendInterface* self, std::uint32_t) {
    return Of(self) == nullptr ? Fsr3Sdk::ERROR_INVALID_POINTER : Fsr3Sdk::OK;
}

// Reports fixed values without asking the device. Whether the device can really run the effects
// has to be settled before an interface is used.
ErrorCode DeviceCapabilities(Fsr3Sdk::BackendInterface* self, Fsr3Sdk::DeviceCapabilities* out) {
    if (Of(self) == nullptr || out == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    *out = {};
    out->minimum_shader_model = 3;
    out->wave_lane_count_min = 32;
    out->wave_lane_count_max = 32;
    return Fsr3Sdk::OK;
}

// Counts what CreateResource allocated, upload buffers included. Imports are left out because
// their memory belongs to the caller, and constant blocks because they are kept in another list.
ErrorCode EffectMemoryUsage(Fsr3Sdk::BackendInterface* self, std::uint32_t,
                            std::uint64_t* total, std::uint64_t* aliasable) {
    Bridge* b = Of(self);
    if (b == nullptr || total == nullptr || aliasable == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    std::lock_guard lock{b->mutex};
    std::uint64_t sum = 0;
    for (const auto& r : b->resources) {
        if (r != nullptr && r->owned) {
            sum += r->allocation_size;
        }
    }
    *total = sum;
    *aliasable = 0;
    return Fsr3Sdk::OK;
}

ErrorCode ScheduleGpuJob(Fsr3Sdk::BackendInterface* self, const Fsr3Sdk::GpuJob* job);
ErrorCode DestroyResourceMember(Fsr3Sdk::BackendInterface* self, std::uint32_t handle,
                                std::uint32_t);

// Checks the request, creates the object, binds memory, makes the views and only then hands out a
// handle. Buffers with start data are filled by the CPU at once; textures get theirs from a copy
// job that runs with the next ExecuteGpuJobs. Each failure undoes the steps before it.
ErrorCode CreateResource(Fsr3Sdk::BackendInterface* self,
                         const Fsr3Sdk::CreateResourceDescription* desc, std::uint32_t,
                         std::uint32_t* out) {
    Bridge* b = Of(self);
    if (b == nullptr || desc == nullptr || out == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    if (b->physical_device == VK_NULL_HANDLE || desc->init.type == Fsr3Sdk::InitDataType::Invalid) {
        return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    }
    auto r = std::unique_ptr<BridgeResource>(new (std::nothrow) BridgeResource);
    if (r == nullptr) {
        return Fsr3Sdk::ERROR_OUT_OF_MEMORY;
    }
    r->description = desc->description;
    r->state = desc->initial_state;
    r->owned = true;
    Fsr3Sdk::ResourceDescription& d = r->description;
    const bool buffer = d.type == Fsr3Sdk::ResourceType::Buffer;
    // For a buffer `width` is the size in bytes, and height and format are not checked. Among
    // textures just 2D ones with a format known to ToVk are accepted.
    if (d.width == 0 || (!buffer && d.height == 0) ||
        (!buffer && d.type != Fsr3Sdk::ResourceType::Texture2D) ||
        (!buffer && ToVk(d.format) == VK_FORMAT_UNDEFINED)) {
        return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    }
    const VkMemoryPropertyFlags wanted = desc->heap == Fsr3Sdk::HeapType::Default
                                             ? VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT
                                             : VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    VkMemoryRequirements requirements{};
    if (buffer) {
        VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        create.size = d.width;
        create.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                       VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        if (D().vkCreateBuffer(b->device, &create, b->allocator, &r->buffer) != VK_SUCCESS) {
            return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
        }
        D().vkGetBufferMemoryRequirements(b->device, r->buffer, &requirements);
    } else {
        // Zero asks for a full chain. The count is written back into the stored description,
        // because AllOf and MakeViews read it from there.
        if (d.mip_count == 0) {
            d.mip_count = FullChain(d.width, d.height);
        }
        VkImageCreateInfo create{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        create.imageType = VK_IMAGE_TYPE_2D;
        create.format = ToVk(d.format);
        create.extent = {d.width, d.height, 1};
        create.mipLevels = d.mip_count;
        create.arrayLayers = std::max(1u, d.depth);
        create.samples = VK_SAMPLE_COUNT_1_BIT;
        create.tiling = VK_IMAGE_TILING_OPTIMAL;
        create.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                       VK_IMAGE_USAGE_SAMPLED_BIT;
        if ((d.usage & Fsr3Sdk::USAGE_UAV) != 0) {
            create.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
        }
        create.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (D().vkCreateImage(b->device, &create, b->allocator, &r->image) != VK_SUCCESS) {
            return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
        }
        D().vkGetImageMemoryRequirements(b->device, r->image, &requirements);
    }
    if (!Allocate(*b, requirements, wanted, &r->memory, &r->memory_flags)) {
        // A failed allocation leaves no usable handle, so it is cleared before DestroyResource
        // looks at it and tries to free it.
        r->memory = VK_NULL_HANDLE;
        DestroyResource(*b, *r);
        return Fsr3Sdk::ERROR_OUT_OF_MEMORY;
    }
    r->allocation_size = requirements.size;
    // The order matters: Vulkan needs memory bound to an image before a view of it can be created.
    const VkResult bound = buffer ? D().vkBindBufferMemory(b->device, r->buffer, r->memory, 0)
                                  : D().vkBindImageMemory(b->device, r->image, r->memory, 0);
    if (bound != VK_SUCCESS || (!buffer && !MakeViews(*b, *r))) {
        DestroyResource(*b, *r);
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    const Fsr3Sdk::InitData& init = desc->init;
    const bool has_init = init.type == Fsr3Sdk::InitDataType::Buffer ||
                          init.type == Fsr3Sdk::InitDataType::Value;
    if (buffer && has_init && init.size != 0) {
        // The memory type found decides here, not the heap asked for: a Default buffer takes start
        // data just when its device-local type is host visible too. A Value init needs no source
        // pointer, since one byte is repeated.
        if ((r->memory_flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0 ||
            (init.type == Fsr3Sdk::InitDataType::Buffer && init.buffer == nullptr) ||
            init.size > r->allocation_size ||
            !FillMapped(*b, r->memory, r->memory_flags, init.size, init.buffer,
                        init.type == Fsr3Sdk::InitDataType::Value ? &init.value : nullptr)) {
            DestroyResource(*b, *r);
            return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
        }
    }
    // The slot is taken before the upload because the copy job names its destination by handle.
    // From here on `r` is empty, and undoing the creation means emptying the slot again.
    const std::uint32_t handle = TakeSlot(*b, std::move(r));
    *out = handle;
    if (!buffer && has_init && init.size != 0) {
        // The texture is filled through the interface: an upload buffer with
        // the data and one copy job into the texture.
        const auto release = [&] {
            std::unique_ptr<BridgeResource> gone;
            {
                std::lock_guard lock{b->mutex};
                gone = std::move(b->resources[handle - 1]);
            }
            DestroyResource(*b, *gone);
            *out = 0;
        };
        // The upload goes through the interface's own table, so members that were replaced there
        // take part. It must run without the mutex, which these calls lock themselves. The nested
        // call asks for a buffer and so does not come back to this branch.
        if (self->create_resource == nullptr || self->schedule_gpu_job == nullptr) {
            release();
            return Fsr3Sdk::ERROR_INCOMPLETE_INTERFACE;
        }
        Fsr3Sdk::CreateResourceDescription upload{};
        upload.heap = Fsr3Sdk::HeapType::Upload;
        upload.description.type = Fsr3Sdk::ResourceType::Buffer;
        upload.description.width = static_cast<std::uint32_t>(init.size);
        upload.description.height = 1;
        upload.description.format = Fsr3Sdk::SurfaceFormat::Unknown;
        upload.initial_state = ResourceState::CopySource;
        upload.init = init;
        std::uint32_t upload_handle = 0;
        const ErrorCode made = self->create_resource(self, &upload, 1, &upload_handle);
        if (made != Fsr3Sdk::OK) {
            release();
            return made;
        }
        Fsr3Sdk::GpuJob copy{};
        copy.type = Fsr3Sdk::GpuJobType::Copy;
        copy.copy.source = upload_handle;
        copy.copy.destination = handle;
        copy.copy.size = static_cast<std::uint32_t>(init.size);
        if (self->schedule_gpu_job(self, &copy) != Fsr3Sdk::OK) {
            // The job was not queued, so nothing will read the upload buffer and it can go at
            // once.
            DestroyResourceMember(self, upload_handle, 1);
            release();
            return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
        }
    }
    return Fsr3Sdk::OK;
}

// A snapshot for the SDK: later changes of state do not show in it. `backend_resource` carries the
// address by which RegisterResource finds the slot again.
Fsr3Sdk::Resource ResourceOf(const BridgeResource& r) {
    Fsr3Sdk::Resource out;
    out.image = r.image;
    out.description = r.description;
    out.state = r.state;
    out.backend_resource = const_cast<BridgeResource*>(&r);
    return out;
}

// Turns a resource the SDK was given into its handle. The resource must already have a slot,
// through CreateResource or an import; one that is not found is an invalid argument. No new slot
// is made, so registering twice gives the same handle.
ErrorCode RegisterResource(Fsr3Sdk::BackendInterface* self, const Fsr3Sdk::Resource* resource,
                           std::uint32_t, std::uint32_t* out) {
    Bridge* b = Of(self);
    if (b == nullptr || resource == nullptr || out == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    std::lock_guard lock{b->mutex};
    for (std::size_t i = 0; i < b->resources.size(); ++i) {
        BridgeResource* r = b->resources[i].get();
        // Empty slots are skipped first, otherwise a resource with a null `backend_resource` would
        // match one of them.
        if (r == nullptr || r != resource->backend_resource) {
            continue;
        }
        const auto handle = static_cast<std::uint32_t>(i + 1);
        // Just imports are put back after a dispatch. What the bridge created stays in the layout
        // its last job left, since no outside code tracks it.
        if (r->imported) {
            r->restore_state = resource->state;
            if (std::find(b->registered.begin(), b->registered.end(), handle) ==
                b->registered.end()) {
                b->registered.push_back(handle);
            }
        }
        *out = handle;
        return Fsr3Sdk::OK;
    }
    return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
}

/// The SDK's empty resource: every field zero.
Fsr3Sdk::Resource NoResource() {
    Fsr3Sdk::Resource none;
    none.description.depth = none.description.mip_count = 0;
    none.description.type = Fsr3Sdk::ResourceType::Buffer;
    return none;
}

Fsr3Sdk::Resource GetResource(Fsr3Sdk::BackendInterface* self, std::uint32_t handle) {
    Bridge* b = Of(self);
    BridgeResource* r = b == nullptr ? nullptr : Lookup(*b, handle);
    return r == nullptr ? NoResource() : ResourceOf(*r);
}

Fsr3Sdk::ResourceDescription GetResourceDescription(Fsr3Sdk::BackendInterface* self,
                                                    std::uint32_t handle) {
    Bridge* b = Of(self);
    BridgeResource* r = b == nullptr ? nullptr : Lookup(*b, handle);
    return r == nullptr ? NoResource().description : r->description;
}

// Ends a dispatch by recording the barriers that return each registered import to its import
// layout. It belongs after ExecuteGpuJobs in the same command buffer, so that the barriers follow
// the work that used the images.
ErrorCode UnregisterResources(Fsr3Sdk::BackendInterface* self, VkCommandBuffer cmd,
                              std::uint32_t) {
    Bridge* b = Of(self);
    if (b == nullptr || cmd == VK_NULL_HANDLE) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    std::vector<std::uint32_t> handles;
    {
        std::lock_guard lock{b->mutex};
        // Takes the list and leaves an empty one for the next dispatch. The lock has to end here
        // because Lookup takes it again below.
        handles.swap(b->registered);
    }
    for (const std::uint32_t handle : handles) {
        BridgeResource* r = Lookup(*b, handle);
        if (r == nullptr || r->image == VK_NULL_HANDLE) {
            return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
        }
        EnsureImageLayout(cmd, *r, r->restore_layout);
        r->state = r->restore_state;
    }
    return Fsr3Sdk::OK;
}

// An unknown, zero or already emptied handle counts as success, so destroying twice does no harm
// as long as the slot has not been given out again. The Vulkan objects go at once, without waiting
// for a frame, so the GPU must be done with them.
ErrorCode DestroyResourceMember(Fsr3Sdk::BackendInterface* self, std::uint32_t handle,
                                std::uint32_t) {
    Bridge* b = Of(self);
    if (b == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    std::unique_ptr<BridgeResource> gone;
    {
        std::lock_guard lock{b->mutex};
        if (handle == 0 || handle > b->resources.size()) {
            return Fsr3Sdk::OK;
        }
        gone = std::move(b->resources[handle - 1]);
    }
    if (gone != nullptr) {
        DestroyResource(*b, *gone);
    }
    return Fsr3Sdk::OK;
}

// Copies `data` into a new host-visible uniform buffer, so the caller may reuse its memory on
// return. The buffer joins the list under the current frame tag and is freed by BridgeRetireFrame
// once that frame has completed.
ErrorCode StageConstantBuffer(Fsr3Sdk::BackendInterface* self, const void* data,
                              std::uint32_t size, Fsr3Sdk::ConstantBuffer* out) {
    Bridge* b = Of(self);
    if (b == nullptr || data == nullptr || out == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    // The SDK counts constants in 32-bit entries, so the size must be a whole number of them: 96
    // bytes are reported as 24 entries.
    if (size == 0 || size % 4 != 0 || b->physical_device == VK_NULL_HANDLE) {
        return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    }
    auto cb = std::unique_ptr<BridgeConstantBuffer>(new (std::nothrow) BridgeConstantBuffer);
    if (cb == nullptr) {
        return Fsr3Sdk::ERROR_OUT_OF_MEMORY;
    }
    cb->size = size;
    VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    create.size = size;
    create.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (D().vkCreateBuffer(b->device, &create, b->allocator, &cb->buffer) != VK_SUCCESS) {
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    VkMemoryRequirements requirements{};
    D().vkGetBufferMemoryRequirements(b->device, cb->buffer, &requirements);
    VkMemoryPropertyFlags flags = 0;
    if (!Allocate(*b, requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, &cb->memory, &flags)) {
        D().vkDestroyBuffer(b->device, cb->buffer, b->allocator);
        return Fsr3Sdk::ERROR_OUT_OF_MEMORY;
    }
    if (D().vkBindBufferMemory(b->device, cb->buffer, cb->memory, 0) != VK_SUCCESS ||
        !FillMapped(*b, cb->memory, flags, size, data, nullptr)) {
        D().vkDestroyBuffer(b->device, cb->buffer, b->allocator);
        D().vkFreeMemory(b->device, cb->memory, b->allocator);
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    out->num_32bit_entries = size / 4;
    // The address is taken before the unique_ptr moves into the list. It stays the same
    // afterwards, and RunCompute looks it up in that list.
    out->handle = cb.get();
    std::lock_guard lock{b->mutex};
    cb->frame_tag = b->frame_tag;
    b->constant_buffers.push_back(std::move(cb));
    return Fsr3Sdk::OK;
}

/// Upscaler passes by pipeline name, for pipelines without a blob of their own.
constexpr const char* PASSES[] = {
    "FSR3-PREPARE-INPUTS",   "FSR3-LUMA-PYRAMID",     "FSR3-SHADING-CHANGE-PYRAMID",
    "FSR3-SHADING-CHANGE",   "FSR3-PREPARE-REACTIVITY", "FSR3-LUMA-INSTABILITY",
    "FSR3-ACCUMULATE",       "FSR3-ACCUM_SHARP",      "FSR3-RCAS",
    "FSR3-DEBUG-VIEW",       "FSR3-GEN_REACTIVE",
};

// Compares whole names, not prefixes: after the narrow name ends, the wide one must end too, so
// "FSR3-RCAS2" does not match "FSR3-RCAS". A shorter wide name fails at its terminator, before
// anything behind it is read.
bool SameName(const char16_t* wide, const char* narrow) {
    if (wide == nullptr) {
        return false;
    }
    std::size_t i = 0;
    for (; narrow[i] != '\0'; ++i) {
        if (wide[i] != static_cast<char16_t>(narrow[i])) {
            return false;
        }
    }
    return wide[i] == u'\0';
}

ErrorCode MapRecordError(std::int32_t code) {
    switch (code) {
    case FFX_VK_FSR3_BRIDGE_ERROR_STRUCT_SIZE:
    case FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED:
    case FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED:
        return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    case FFX_VK_FSR3_BRIDGE_ERROR_OUT_OF_MEMORY:
        return Fsr3Sdk::ERROR_OUT_OF_MEMORY;
    case FFX_VK_FSR3_BRIDGE_ERROR_NULL:
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    default:
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
}

// Frees the record that CreatePipelineMember allocated and resets the state, so no pointer to the
// deleted record stays behind. Jobs still queued with this state would then find no pipeline, so
// run them first, and let the GPU finish as well.
ErrorCode DestroyPipelineMember(Fsr3Sdk::BackendInterface* self, Fsr3Sdk::PipelineState* state,
                                std::uint32_t) {
    if (Of(self) == nullptr || state == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    auto* record = static_cast<FfxVkFsr3_3_1_5Pipeline*>(state->pipeline);
    if (record != nullptr) {
        ffxVkFsr3_3_1_5DestroyPipeline(record);
        delete record;
    }
    *state = Fsr3Sdk::PipelineState{};
    return Fsr3Sdk::OK;
}

// Builds a pipeline from the blob in the description or, failing that, from the embedded module of
// the same name. It then sorts the reflected bindings into the SDK's tables, which tell the effect
// what to supply for each dispatch.
ErrorCode CreatePipelineMember(Fsr3Sdk::BackendInterface* self, std::uint32_t, std::uint32_t,
                               std::uint32_t, const Fsr3Sdk::PipelineDescription* desc,
                               std::uint32_t effect_context_id, Fsr3Sdk::PipelineState* out) {
    Bridge* b = Of(self);
    if (b == nullptr || desc == nullptr || out == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    const std::uint32_t* words = nullptr;
    std::size_t word_count = 0;
    const Fsr3Sdk::ShaderBlob& blob = desc->blob;
    // The size is in bytes and must make whole words: 1024 bytes are 256 words. A blob that fails
    // one of these tests is no error by itself; the name is tried next.
    if (blob.data != nullptr && blob.size >= 4 && blob.size % 4 == 0 &&
        blob.data[0] == SPIRV_MAGIC) {
        words = blob.data;
        word_count = blob.size / 4;
    } else {
        std::uint32_t pass = 0;
        while (pass < std::size(PASSES) && !SameName(desc->name, PASSES[pass])) {
            ++pass;
        }
        if (pass == std::size(PASSES)) {
            return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
        }
        const std::int32_t found = ffxVkFsr3_3_1_5GetEmbeddedModule(
            pass, pass == 7 ? 39u : 7u, &words, &word_count);
        if (found != 0) {
            return MapRecordError(found);
        }
    }
    auto* record = new (std::nothrow) FfxVkFsr3_3_1_5Pipeline{};
    if (record == nullptr) {
        return Fsr3Sdk::ERROR_OUT_OF_MEMORY;
    }
    FfxVkFsr3_3_1_5PipelineCreateInfo info{};
    info.size = sizeof(info);
    info.device = b->device;
    info.allocator = b->allocator;
    info.words = words;
    info.word_count = word_count;
    const std::int32_t made = ffxVkFsr3_3_1_5CreatePipeline(&info, record);
    if (made != 0) {
        delete record;
        return MapRecordError(made);
    }
    *out = Fsr3Sdk::PipelineState{};
    out->pipeline = record;
    bool fits = true;
    // Bindings of each class enter their table in reflection order. RunCompute reads a job's
    // tables in that same order, so the two loops have to agree on classes and order.
    for (std::uint32_t i = 0; i < record->binding_count && fits; ++i) {
        const FfxVkFsr3_3_1_5ReflectedBinding& binding = record->bindings[i];
        Fsr3Sdk::BindingSignature* table = nullptr;
        std::uint32_t* count = nullptr;
        std::uint32_t capacity = Fsr3Sdk::MAX_TABLE_BINDINGS;
        switch (binding.descriptor_class) {
        case FFX_VK_FSR3_BINDING_SAMPLED_IMAGE:
            table = out->srv_textures;
            count = &out->srv_texture_count;
            break;
        case FFX_VK_FSR3_BINDING_STORAGE_IMAGE:
            table = out->uav_textures;
            count = &out->uav_texture_count;
            break;
        case FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ:
            table = out->srv_buffers;
            count = &out->srv_buffer_count;
            break;
        case FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ_WRITE:
            table = out->uav_buffers;
            count = &out->uav_buffer_count;
            break;
        case FFX_VK_FSR3_BINDING_UNIFORM_BUFFER:
            table = out->constant_buffers;
            count = &out->constant_buffer_count;
            capacity = Fsr3Sdk::MAX_CONSTANT_BUFFERS;
            break;
        // Classes without a table, such as samplers, are not reported to the SDK. This `continue`
        // goes on with the next binding of the loop.
        default:
            continue;
        }
        if (*count >= capacity) {
            fits = false;
            break;
        }
        Fsr3Sdk::BindingSignature& slot = table[(*count)++];
        slot.slot = binding.binding;
        slot.count = 1;
        for (std::size_t c = 0; binding.name[c] != '\0'; ++c) {
            const auto ch = static_cast<unsigned char>(binding.name[c]);
            // Names are widened character by character, which is correct for ASCII alone, so a
            // byte above 127 fails the whole pipeline.
            if (ch > 127) {
                fits = false;
                break;
            }
            slot.name[c] = ch;
        }
    }
    if (!fits) {
        // The record is already stored in `out`, so the normal destroy path frees it and clears
        // the tables filled so far.
        DestroyPipelineMember(self, out, effect_context_id);
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    const char* title = "FSR3.1.5 Vulkan";
    for (std::size_t c = 0; title[c] != '\0'; ++c) {
        out->name[c] = static_cast<char16_t>(title[c]);
    }
    return Fsr3Sdk::OK;
}

// Queues a copy of the job and records nothing. Handles and bindings inside it are checked when
// ExecuteGpuJobs runs, so an error in them shows up there and not here.
ErrorCode ScheduleGpuJob(Fsr3Sdk::BackendInterface* self, const Fsr3Sdk::GpuJob* job) {
    Bridge* b = Of(self);
    if (b == nullptr || job == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    if (static_cast<std::uint32_t>(job->type) > 4) {
        return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    }
    std::lock_guard lock{b->mutex};
    b->jobs.push_back(*job);
    return Fsr3Sdk::OK;
}

// Clears all mips and layers to one colour. The resource stays in the transfer layout, and its
// state becomes CopyDest to match what LayoutOf gives for that state.
ErrorCode RunClear(Bridge& b, VkCommandBuffer cmd, const Fsr3Sdk::ClearJob& job) {
    BridgeResource* r = Lookup(b, job.target);
    if (r == nullptr || r->image == VK_NULL_HANDLE) {
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    EnsureImageLayout(cmd, *r, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue colour{};
    std::memcpy(colour.float32, job.color, sizeof(colour.float32));
    const VkImageSubresourceRange range = AllOf(*r);
    D().vkCmdClearColorImage(cmd, r->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1,
                             &range);
    r->state = ResourceState::CopyDest;
    return Fsr3Sdk::OK;
}

// Copies a buffer or an image into an image, mip 0 alone but including the layers. Neither
// resource's `state` changes; afterwards both images go to the layout that belongs to their state.
// A buffer as destination is refused.
ErrorCode RunCopy(Bridge& b, VkCommandBuffer cmd, const Fsr3Sdk::CopyJob& job) {
    BridgeResource* src = Lookup(b, job.source);
    BridgeResource* dst = Lookup(b, job.destination);
    if (src == nullptr || dst == nullptr || dst->image == VK_NULL_HANDLE) {
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    if (src->buffer != VK_NULL_HANDLE) {
        if (job.size == 0) {
            return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
        }
        // Makes what the CPU wrote into the upload buffer visible to the copy that reads it.
        VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = src->buffer;
        barrier.offset = job.source_offset;
        barrier.size = job.size;
        D().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 0, 0, nullptr, 1, &barrier, 0, nullptr);
        EnsureImageLayout(cmd, *dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        // Row length and image height stay zero, which tells Vulkan that the texels are tightly
        // packed. The data must therefore hold every layer of mip 0 without row padding.
        VkBufferImageCopy region{};
        region.bufferOffset = job.source_offset;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0,
                                   std::max(1u, dst->description.depth)};
        region.imageExtent = {dst->description.width, dst->description.height, 1};
        D().vkCmdCopyBufferToImage(cmd, src->buffer, dst->image,
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        EnsureImageLayout(cmd, *dst, LayoutOf(dst->state));
        return Fsr3Sdk::OK;
    }
    if (src->image == VK_NULL_HANDLE) {
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    EnsureImageLayout(cmd, *src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EnsureImageLayout(cmd, *dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy region{};
    const std::uint32_t layers =
        std::min(std::max(1u, src->description.depth), std::max(1u, dst->description.depth));
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, layers};
    region.dstSubresource = region.srcSubresource;
    // Copies the part both images have, from the top left corner: 1920x1080 into 1280x720 moves
    // 1280x720 texels and scales nothing.
    region.extent = {std::min(src->description.width, dst->description.width),
                     std::min(src->description.height, dst->description.height), 1};
    D().vkCmdCopyImage(cmd, src->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    EnsureImageLayout(cmd, *src, LayoutOf(src->state));
    EnsureImageLayout(cmd, *dst, LayoutOf(dst->state));
    return Fsr3Sdk::OK;
}

ErrorCode RunBarrier(Bridge& b, VkCommandBuffer cmd, const Fsr3Sdk::BarrierJob& job) {
    // A barrier for all memory between compute passes. It names no resource, so no handle is
    // looked up and no tracked state changes.
    if (job.barrier_type != 0) {
        VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        D().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr,
                                 0, nullptr);
        return Fsr3Sdk::OK;
    }
    BridgeResource* r = Lookup(b, job.resource);
    if (r == nullptr) {
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    if (r->image != VK_NULL_HANDLE) {
        EnsureImageLayout(cmd, *r, LayoutOf(job.new_state));
        // Old and new layout are equal, so this is a plain memory dependency. It is needed because
        // EnsureImageLayout records nothing when the layout already fits, as between two passes
        // that write the same image in GENERAL.
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        barrier.oldLayout = r->layout;
        barrier.newLayout = r->layout;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = r->image;
        barrier.subresourceRange = AllOf(*r);
        D().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr,
                                 1, &barrier);
    }
    r->state = job.new_state;
    return Fsr3Sdk::OK;
}

// Matches the job's tables to the pipeline's bindings, moves the images to the layouts the shader
// needs, then writes a descriptor set and dispatches. Layout barriers are recorded while the
// bindings are still being checked, so a refused job may leave some in the command buffer; the
// tracked layouts include them.
ErrorCode RunCompute(Bridge& b, VkCommandBuffer cmd, const Fsr3Sdk::ComputeJob& job) {
    if (job.pipeline == nullptr || job.pipeline->pipeline == nullptr) {
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    const auto& p = *static_cast<const FfxVkFsr3_3_1_5Pipeline*>(job.pipeline->pipeline);
    // The counts are checked before any table is read, because the job holds fixed arrays and a
    // larger count would index past their end.
    const auto over = [](std::uint32_t count) { return count > Fsr3Sdk::MAX_TABLE_BINDINGS; };
    if (over(job.srv_texture_count) || over(job.uav_texture_count) ||
        over(job.srv_buffer_count) || over(job.uav_buffer_count) ||
        job.constant_buffer_count > Fsr3Sdk::MAX_CONSTANT_BUFFERS) {
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    FfxVkFsr3_3_1_5DescriptorWrite writes[FFX_VK_FSR3_MAX_BINDINGS]{};
    std::uint32_t write_count = 0;
    // Next unused entry of each job table. With bindings sampled, storage, sampled, the shader
    // gets srv_textures[0], uav_textures[0] and srv_textures[1].
    std::uint32_t srv_texture = 0, uav_texture = 0, srv_buffer = 0, uav_buffer = 0, constant = 0;
    for (std::uint32_t i = 0; i < p.binding_count; ++i) {
        const FfxVkFsr3_3_1_5ReflectedBinding& binding = p.bindings[i];
        FfxVkFsr3_3_1_5DescriptorWrite& w = writes[write_count];
        w.name = binding.name;
        switch (binding.descriptor_class) {
        case FFX_VK_FSR3_BINDING_SAMPLED_IMAGE: {
            if (srv_texture >= job.srv_texture_count) {
                return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
            }
            BridgeResource* r = Lookup(b, job.srv_textures[srv_texture++]);
            if (r == nullptr || r->view == VK_NULL_HANDLE) {
                return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
            }
            EnsureImageLayout(cmd, *r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            w.view = r->view;
            w.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            break;
        }
        case FFX_VK_FSR3_BINDING_STORAGE_IMAGE: {
            if (uav_texture >= job.uav_texture_count) {
                return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
            }
            const std::uint32_t mip = job.uav_texture_mips[uav_texture];
            BridgeResource* r = Lookup(b, job.uav_textures[uav_texture++]);
            // `mip_views` is empty for buffers and for images without UAV use, so neither can be
            // bound for storage.
            if (r == nullptr || r->mip_views.empty()) {
                return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
            }
            EnsureImageLayout(cmd, *r, VK_IMAGE_LAYOUT_GENERAL);
            // A mip beyond the chain falls back to the last one: with 5 mips, a request for mip 9
            // binds view 4.
            w.view = r->mip_views[std::min<std::size_t>(mip, r->mip_views.size() - 1)];
            w.layout = VK_IMAGE_LAYOUT_GENERAL;
            break;
        }
        case FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ:
        case FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ_WRITE: {
            const bool read_write =
                binding.descriptor_class == FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ_WRITE;
            std::uint32_t& next = read_write ? uav_buffer : srv_buffer;
            if (next >= (read_write ? job.uav_buffer_count : job.srv_buffer_count)) {
                return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
            }
            const std::uint32_t handle =
                read_write ? job.uav_buffers[next] : job.srv_buffers[next];
            const std::uint32_t offset =
                read_write ? job.uav_buffer_offsets[next] : job.srv_buffer_offsets[next];
            const std::uint32_t size =
                read_write ? job.uav_buffer_sizes[next] : job.srv_buffer_sizes[next];
            ++next;
            BridgeResource* r = Lookup(b, handle);
            // An offset at or past the end is refused. That also keeps the subtraction for the
            // default range below from wrapping around or giving an empty range.
            if (r == nullptr || r->buffer == VK_NULL_HANDLE || offset >= r->description.width) {
                return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
            }
            w.buffer = r->buffer;
            w.offset = offset;
            // Size 0 means the rest of the buffer: width 256 at offset 64 binds 192 bytes.
            w.range = size != 0 ? size : r->description.width - offset;
            break;
        }
        case FFX_VK_FSR3_BINDING_UNIFORM_BUFFER: {
            if (constant >= job.constant_buffer_count) {
                return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
            }
            auto* cb =
                static_cast<const BridgeConstantBuffer*>(job.constant_buffers[constant++].handle);
            // The handle is a bare pointer from the job, so it is compared with the kept blocks
            // before it is read. A block that was already retired is not in the list, and the job
            // fails.
            bool ours = false;
            {
                std::lock_guard lock{b.mutex};
                for (const auto& kept : b.constant_buffers) {
                    ours = ours || kept.get() == cb;
                }
            }
            if (!ours) {
                return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
            }
            w.buffer = cb->buffer;
            w.offset = 0;
            w.range = cb->size;
            break;
        }
        default:
            continue;  // immutable samplers need no write
        }
        ++write_count;
    }
    // Every entry the job supplied must have been used. Too few entries failed in the loop above;
    // this catches too many, which would mean that the job was built for other bindings.
    if (srv_texture != job.srv_texture_count || uav_texture != job.uav_texture_count ||
        srv_buffer != job.srv_buffer_count || uav_buffer != job.uav_buffer_count ||
        constant != job.constant_buffer_count) {
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    // Each dispatch gets a set of its own. A set already recorded may not be rewritten while the
    // GPU can still read it, so sharing one between dispatches would not do.
    auto set = std::unique_ptr<FfxVkFsr3_3_1_5DescriptorSet>(
        new (std::nothrow) FfxVkFsr3_3_1_5DescriptorSet{});
    if (set == nullptr) {
        return Fsr3Sdk::ERROR_OUT_OF_MEMORY;
    }
    if (ffxVkFsr3_3_1_5CreateDescriptorSet(&p, writes, write_count, set.get()) != 0) {
        return Fsr3Sdk::ERROR_BACKEND_API_ERROR;
    }
    D().vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
    D().vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set->set, 0,
                                nullptr);
    D().vkCmdDispatch(cmd, job.dimensions[0], job.dimensions[1], job.dimensions[2]);
    // The recorded commands refer to the set until the GPU has run them. The bridge keeps it under
    // the current frame tag until BridgeRetireFrame reports that frame as done.
    std::lock_guard lock{b.mutex};
    set->frame_tag = b.frame_tag;
    b.descriptor_sets.push_back(std::move(set));
    return Fsr3Sdk::OK;
}

// Records the queued jobs in the order they were scheduled. The queue is taken as a whole, so jobs
// scheduled meanwhile wait for the next call, and the lock is free again for the Run functions,
// which take it for their lookups.
ErrorCode ExecuteGpuJobs(Fsr3Sdk::BackendInterface* self, VkCommandBuffer cmd, std::uint32_t) {
    Bridge* b = Of(self);
    if (b == nullptr || cmd == VK_NULL_HANDLE) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    std::vector<Fsr3Sdk::GpuJob> jobs;
    {
        std::lock_guard lock{b->mutex};
        jobs.swap(b->jobs);
    }
    for (const Fsr3Sdk::GpuJob& job : jobs) {
        ErrorCode result = Fsr3Sdk::OK;
        switch (job.type) {
        case Fsr3Sdk::GpuJobType::Clear:
            result = RunClear(*b, cmd, job.clear);
            break;
        case Fsr3Sdk::GpuJobType::Copy:
            result = RunCopy(*b, cmd, job.copy);
            break;
        case Fsr3Sdk::GpuJobType::Compute:
            result = RunCompute(*b, cmd, job.compute);
            break;
        case Fsr3Sdk::GpuJobType::Barrier:
            result = RunBarrier(*b, cmd, job.barrier);
            break;
        // A type that passed the range check in ScheduleGpuJob but has no case here records
        // nothing and counts as success.
        default:
            break;
        }
        if (result != Fsr3Sdk::OK) {
            return result;  // the jobs after the failed one are dropped
        }
    }
    return Fsr3Sdk::OK;
}

Bridge* MakeBridge(VkPhysicalDevice physical_device, VkDevice device,
                   const VkAllocationCallbacks* allocator) {
    if (device == VK_NULL_HANDLE) {
        return nullptr;
    }
    auto* b = new (std::nothrow) Bridge;
    if (b == nullptr) {
        return nullptr;
    }
    b->physical_device = physical_device;
    b->device = device;
    b->allocator = allocator;
    return b;
}

} // namespace

extern "C" {

// Leaves out the physical device, which suits a bridge that just works on imported images.
// Resource and constant buffer creation need the other function, since they have to choose a
// memory type.
FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_5CreateBridge(VkDevice device,
                                                   const VkAllocationCallbacks* allocator) {
    return MakeBridge(VK_NULL_HANDLE, device, allocator);
}

FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(
    VkPhysicalDevice physical_device, VkDevice device, const VkAllocationCallbacks* allocator) {
    return MakeBridge(physical_device, device, allocator);
}

// Frees all the bridge still holds, whatever its frame tag, and drops jobs not yet recorded. The
// GPU must be idle on these objects, and no other thread may use the bridge, as no lock is taken.
// Imported images themselves stay with their owner. Installed interfaces keep a pointer to the
// bridge and must not be used afterwards.
void ffxVkFsr3_3_1_5DestroyBridge(FfxVkFsr3_3_1_5Bridge* bridge) {
    if (bridge == nullptr) {
        return;
    }
    for (auto& r : bridge->resources) {
        if (r != nullptr) {
            DestroyResource(*bridge, *r);
        }
    }
    for (auto& cb : bridge->constant_buffers) {
        D().vkDestroyBuffer(bridge->device, cb->buffer, bridge->allocator);
        D().vkFreeMemory(bridge->device, cb->memory, bridge->allocator);
    }
    for (auto& set : bridge->descriptor_sets) {
        ffxVkFsr3_3_1_5DestroyDescriptorSet(set.get());
    }
    delete bridge;
}

// Sets the tag that constant blocks and descriptor sets made from now on will carry. Call it
// before the frame's first dispatch, with tags that start at 1 and rise, because retirement treats
// a smaller tag as an earlier frame.
void ffxVkFsr3_3_1_5BridgeBeginFrame(FfxVkFsr3_3_1_5Bridge* bridge, std::uint64_t frame_tag) {
    if (bridge == nullptr) {
        return;
    }
    std::lock_guard lock{bridge->mutex};
    bridge->frame_tag = frame_tag;
}

// Frees the constant blocks and descriptor sets of completed frames. With tags 0, 3, 4 and 5 and
// `completed_tag` 4, those tagged 3 and 4 go, while 0 and 5 stay. The caller vouches that the GPU
// has finished every frame up to that tag.
void ffxVkFsr3_3_1_5BridgeRetireFrame(FfxVkFsr3_3_1_5Bridge* bridge,
                                      std::uint64_t completed_tag) {
    if (bridge == nullptr || completed_tag == 0) {
        return;
    }
    std::vector<std::unique_ptr<BridgeConstantBuffer>> buffers;
    std::vector<std::unique_ptr<FfxVkFsr3_3_1_5DescriptorSet>> sets;
    {
        std::lock_guard lock{bridge->mutex};
        const auto done = [completed_tag](std::uint64_t tag) {
            return tag >= 1 && tag <= completed_tag;
        };
        auto& kept_buffers = bridge->constant_buffers;
        // Moves the finished blocks behind the kept ones, whose order does not change. The
        // finished ones are then moved out of the list, so that their Vulkan objects can be
        // destroyed after the lock is released.
        auto buffer_end = std::stable_partition(kept_buffers.begin(), kept_buffers.end(),
                                                [&](const auto& cb) { return !done(cb->frame_tag); });
        std::move(buffer_end, kept_buffers.end(), std::back_inserter(buffers));
        kept_buffers.erase(buffer_end, kept_buffers.end());
        auto& kept_sets = bridge->descriptor_sets;
        auto set_end = std::stable_partition(kept_sets.begin(), kept_sets.end(),
                                             [&](const auto& s) { return !done(s->frame_tag); });
        std::move(set_end, kept_sets.end(), std::back_inserter(sets));
        kept_sets.erase(set_end, kept_sets.end());
    }
    for (auto& set : sets) {
        ffxVkFsr3_3_1_5DestroyDescriptorSet(set.get());
    }
    for (auto& cb : buffers) {
        D().vkDestroyBuffer(bridge->device, cb->buffer, bridge->allocator);
        D().vkFreeMemory(bridge->device, cb->memory, bridge->allocator);
    }
}

// Wraps a caller's image so that the effects can use it; null when the image does not qualify. The
// caller keeps the image and must keep it alive until the import is released. `layout` must be the
// layout the image will really have when the next jobs run, because the first barrier starts from
// it.
BridgeResource* ffxVkFsr3_3_1_5BridgeImportImage(FfxVkFsr3_3_1_5Bridge* bridge,
                                                 const BridgeImageImport* import) {
    // UNDEFINED is refused for two reasons: leaving it could discard the caller's picture, and
    // Vulkan does not allow a barrier to go back to it. Sampled use is required because the view
    // made here serves sampled bindings.
    if (bridge == nullptr || import == nullptr || import->image == VK_NULL_HANDLE ||
        import->width == 0 || import->height == 0 || import->mip_levels == 0 ||
        import->array_layers == 0 || import->layout == VK_IMAGE_LAYOUT_UNDEFINED ||
        (import->usage & VK_IMAGE_USAGE_SAMPLED_BIT) == 0 ||
        ToSdk(import->format) == Fsr3Sdk::SurfaceFormat::Unknown) {
        return nullptr;
    }
    auto r = std::unique_ptr<BridgeResource>(new (std::nothrow) BridgeResource);
    if (r == nullptr) {
        return nullptr;
    }
    r->description.type = Fsr3Sdk::ResourceType::Texture2D;
    r->description.format = ToSdk(import->format);
    r->description.width = import->width;
    r->description.height = import->height;
    r->description.depth = import->array_layers;
    r->description.mip_count = import->mip_levels;
    // Storage use is what leads MakeViews to create the views per mip. Without it the import can
    // be read but not bound as a storage image.
    r->description.usage = (import->usage & VK_IMAGE_USAGE_STORAGE_BIT) != 0
                               ? Fsr3Sdk::USAGE_UAV
                               : Fsr3Sdk::USAGE_READ_ONLY;
    r->image = import->image;
    r->layout = r->restore_layout = import->layout;
    r->state = r->restore_state = static_cast<ResourceState>(import->state);
    r->imported = true;
    if (!MakeViews(*bridge, *r)) {
        // Some views may exist already, and dropping the unique_ptr frees just the C++ object, so
        // they are destroyed by hand.
        DestroyViews(bridge->device, bridge->allocator, *r);
        return nullptr;
    }
    // The caller's token for the import. It remains the object's address after the move into the
    // slot list.
    BridgeResource* kept = r.get();
    TakeSlot(*bridge, std::move(r));
    return kept;
}

// Destroys the views, not the image, and needs the GPU to be done with them. A pointer the bridge
// does not hold matches no slot and is ignored.
void ffxVkFsr3_3_1_5BridgeReleaseImportedImage(FfxVkFsr3_3_1_5Bridge* bridge,
                                               BridgeResource* resource) {
    if (bridge == nullptr || resource == nullptr) {
        return;
    }
    std::unique_ptr<BridgeResource> gone;
    {
        std::lock_guard lock{bridge->mutex};
        for (std::size_t i = 0; i < bridge->resources.size(); ++i) {
            if (bridge->resources[i].get() == resource) {
                gone = std::move(bridge->resources[i]);
                // A released import is no longer restored after a dispatch.
                auto& registered = bridge->registered;
                // The handle must leave the list because its slot can be given to another
                // resource, which UnregisterResources would then move instead.
                registered.erase(std::remove(registered.begin(), registered.end(),
                                             static_cast<std::uint32_t>(i + 1)),
                                 registered.end());
                break;
            }
        }
    }
    if (gone != nullptr) {
        DestroyResource(*bridge, *gone);
    }
}

// Gives the form in which an import is passed to the SDK, or the empty resource when the bridge
// does not hold it. HandleOf compares addresses without reading through the pointer, so this test
// comes before `resource` is used.
Fsr3Sdk::Resource ffxVkFsr3_3_1_5BridgeResolveResource(FfxVkFsr3_3_1_5Bridge* bridge,
                                                       BridgeResource* resource) {
    if (bridge == nullptr || HandleOf(*bridge, resource) == 0) {
        return NoResource();
    }
    return ResourceOf(*resource);
}

VkImage ffxVkFsr3_3_1_5BridgeGetNativeImage(FfxVkFsr3_3_1_5Bridge* bridge,
                                            BridgeResource* resource) {
    if (bridge == nullptr || HandleOf(*bridge, resource) == 0) {
        return VK_NULL_HANDLE;
    }
    return resource->image;
}

// The layout after all commands recorded so far, which is what the caller's next barrier in the
// same command buffer has to start from. UNDEFINED also stands for a resource the bridge does not
// hold.
VkImageLayout ffxVkFsr3_3_1_5BridgeGetImageLayout(FfxVkFsr3_3_1_5Bridge* bridge,
                                                  BridgeResource* resource) {
    if (bridge == nullptr || HandleOf(*bridge, resource) == 0) {
        return VK_IMAGE_LAYOUT_UNDEFINED;
    }
    return resource->layout;
}

std::uint32_t ffxVkFsr3_3_1_5BridgeGetSDKVersion(Fsr3Sdk::BackendInterface*) {
    return SDK_VERSION;
}

// Fills the table through which the SDK reaches this bridge. The table borrows the bridge and must
// not be used after it is destroyed. With a null bridge the members are still installed, but Of
// then gives null and those that report an error code answer with an invalid pointer.
void ffxVkFsr3_3_1_5BridgeInstallInterface(FfxVkFsr3_3_1_5Bridge* bridge,
                                           Fsr3Sdk::BackendInterface* out) {
    if (out == nullptr) {
        return;
    }
    *out = Fsr3Sdk::BackendInterface{};
    out->scratch = bridge;
    out->scratch_size = bridge == nullptr ? 0 : sizeof(*bridge);
    if (bridge != nullptr) {
        out->device.device = bridge->device;
        out->device.physical_device = bridge->physical_device;
    }
    out->create_backend_context = CreateBackendContext;
    out->get_sdk_version = ffxVkFsr3_3_1_5BridgeGetSDKVersion;
    out->effect_memory_usage = EffectMemoryUsage;
    out->device_capabilities = DeviceCapabilities;
    out->destroy_backend_context = DestroyBackendContext;
    out->create_resource = CreateResource;
    out->register_resource = RegisterResource;
    out->get_resource = GetResource;
    out->unregister_resources = UnregisterResources;
    out->get_resource_description = GetResourceDescription;
    out->destroy_resource = DestroyResourceMember;
    out->stage_constant_buffer = StageConstantBuffer;
    out->create_pipeline = CreatePipelineMember;
    out->destroy_pipeline = DestroyPipelineMember;
    out->schedule_gpu_job = ScheduleGpuJob;
    out->execute_gpu_jobs = ExecuteGpuJobs;
}

} // extern "C"
