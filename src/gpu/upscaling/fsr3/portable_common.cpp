// Pieces both portable contexts use: caller images as SDK resources, owned
// images in device memory, back-end scratch blocks, tracked back-end
// creation, the live-context registry and the SDK's messages.

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "common/string_util.h"
#include "gpu/upscaling/fsr3/portable_internal.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Fsr3Portable {
namespace {

// Supplies what a context needs between the SDK and Vulkan. A context loads the device functions,
// makes back ends in zeroed scratch blocks, creates its effects under a TrackingScope and
// allocates the images the SDK describes; release destroys the effects before the images and the
// scratch memory. Tracking goes through this per-thread slot, because the create callback has no
// parameter for it: the scope sets the slot and the replacement callback reads it. The registry is
// shared by the whole process under a mutex, so that entry points can test a handle before they
// dereference it.
thread_local TrackedCreation* tracking_slot = nullptr;

// Takes the place of the back end's own create callback during a scope. It forwards the call and
// notes success, which is how CreateEffect learns whether a failed effect left a back end behind.
// Outside a scope the slot is null and the call is refused.
Fsr3Sdk::ErrorCode TrackedCreateBackendContext(Fsr3Sdk::BackendInterface* interface,
                                               std::uint32_t* effect_context_id) {
    TrackedCreation* const tracking = tracking_slot;
    if (tracking == nullptr || tracking->replaced == nullptr) {
        return Fsr3Sdk::ERROR_INCOMPLETE_INTERFACE;
    }
    const Fsr3Sdk::ErrorCode result = tracking->replaced(interface, effect_context_id);
    if (result == Fsr3Sdk::OK) {
        tracking->created = true;
    }
    return result;
}

// Guards the set below: registering, unregistering and looking up lock it before they call
// Registry(). The set holds addresses and owns nothing.
std::mutex registry_mutex;
std::unordered_set<const void*>& Registry() {
    static std::unordered_set<const void*> live;
    return live;
}

// Covers the formats accepted for images the SDK asks for. Any other value becomes
// VK_FORMAT_UNDEFINED, and CreateOwnedImage then returns UNSUPPORTED before it creates anything. A
// format added here also belongs in REQUIRED_FORMATS, so that the capability query tests it.
VkFormat OwnedFormat(Fsr3Sdk::SurfaceFormat format) {
    switch (format) {
    case Fsr3Sdk::SurfaceFormat::R32_UINT:
        return VK_FORMAT_R32_UINT;
    case Fsr3Sdk::SurfaceFormat::R16G16_FLOAT:
        return VK_FORMAT_R16G16_SFLOAT;
    case Fsr3Sdk::SurfaceFormat::R16G16_SINT:
        return VK_FORMAT_R16G16_SINT;
    case Fsr3Sdk::SurfaceFormat::R32_FLOAT:
        return VK_FORMAT_R32_SFLOAT;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

/// The first device-local type among the allowed ones, else the first
/// allowed; protected types only when the caller's first switch allows them.
int ChooseMemoryType(VkPhysicalDevice gpu, std::uint32_t allowed, bool allow_protected) {
    VkPhysicalDeviceMemoryProperties memory{};
    VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceMemoryProperties(gpu, &memory);
    // With allowed = 0b110, type 1 host-visible and type 2 device-local, type 0 is skipped, type 1
    // is remembered and type 2 is returned. If type 2 were not device-local, the result would be
    // 1. With no match it stays -1, which the caller must test before it casts to unsigned.
    int first = -1;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
        const VkMemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
        if ((allowed & (1u << i)) == 0 ||
            (!allow_protected && (flags & VK_MEMORY_PROPERTY_PROTECTED_BIT) != 0)) {
            continue;
        }
        if ((flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
            return static_cast<int>(i);
        }
        if (first < 0) {
            first = static_cast<int>(i);
        }
    }
    return first;
}

// The cast keeps the number, so the portable states and the SDK's must be numbered alike up to
// PRESENT. A larger value becomes Common.
Fsr3Sdk::ResourceState SdkState(std::uint32_t state) {
    return state <= FFX_VK_PORTABLE_STATE_PRESENT ? static_cast<Fsr3Sdk::ResourceState>(state)
                                                   : Fsr3Sdk::ResourceState::Common;
}

} // namespace

Fsr3Sdk::Resource ToSdkResource(const FfxVkPortableImage& image, const char16_t* name) {
    Fsr3Sdk::Resource resource;
    resource.name = name;
    // An absent image yields a resource with just its name set, which is how an omitted HUD-less
    // colour image is passed on. The size is tested first because the later fields count only if
    // the caller's structure is long enough.
    if (image.size < IMAGE_MIN || image.image == VK_NULL_HANDLE) {
        return resource;
    }
    resource.image = image.image;
    resource.description.format = Fsr3Sdk::FromVkFormat(image.format);
    resource.description.width = image.width;
    resource.description.height = image.height;
    // The layer count travels in the SDK's depth field; CreateOwnedImage reads it the same way.
    resource.description.depth = image.array_layers;
    resource.description.mip_count = image.mip_levels;
    std::uint32_t usage = Fsr3Sdk::USAGE_READ_ONLY;
    if ((image.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) != 0) {
        usage |= Fsr3Sdk::USAGE_RENDER_TARGET;
    }
    if ((image.usage & VK_IMAGE_USAGE_STORAGE_BIT) != 0) {
        usage |= Fsr3Sdk::USAGE_UAV;
    }
    if ((image.usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0) {
        usage |= Fsr3Sdk::USAGE_DEPTH_TARGET;
    }
    resource.description.usage = usage;
    resource.state = SdkState(image.state);
    resource.undefined_contents = image.state == FFX_VK_PORTABLE_STATE_UNDEFINED;
    return resource;
}

bool DeviceFunctions::Load(const FfxVkPortableDeviceInfo& info) {
    const auto get = [&info](const char* name) {
        return info.get_device_proc_addr(info.device, name);
    };
    create_image = reinterpret_cast<PFN_vkCreateImage>(get("vkCreateImage"));
    destroy_image = reinterpret_cast<PFN_vkDestroyImage>(get("vkDestroyImage"));
    memory_requirements =
        reinterpret_cast<PFN_vkGetImageMemoryRequirements>(get("vkGetImageMemoryRequirements"));
    allocate_memory = reinterpret_cast<PFN_vkAllocateMemory>(get("vkAllocateMemory"));
    free_memory = reinterpret_cast<PFN_vkFreeMemory>(get("vkFreeMemory"));
    bind_image_memory = reinterpret_cast<PFN_vkBindImageMemory>(get("vkBindImageMemory"));
    // All six are fetched before this test, so some may be null after a false result. A context in
    // that condition owns no images yet, and its teardown therefore calls none of them.
    return create_image && destroy_image && memory_requirements && allocate_memory &&
           free_memory && bind_image_memory;
}

Fsr3Sdk::Resource OwnedImage::Resource(bool undefined_contents) const {
    Fsr3Sdk::Resource resource;
    resource.image = image;
    resource.description = description;
    // Every use of an owned image declares this state. The caller chooses undefined_contents; the
    // frame-generation context passes true until a prepare has succeeded.
    resource.state = Fsr3Sdk::ResourceState::UnorderedAccess;
    resource.undefined_contents = undefined_contents;
    resource.name = name;
    return resource;
}

std::int32_t CreateOwnedImage(const FfxVkPortableDeviceInfo& info, const DeviceFunctions& vk,
                              const Fsr3Sdk::ResourceDescription& description,
                              const char16_t* name, OwnedImage& out) {
    // Overwrites the handles without releasing them, so out must own nothing on entry. Starting
    // from null handles lets each failure path, and a later teardown, release what exists and skip
    // the rest.
    out = OwnedImage{};
    out.description = description;
    out.name = name;
    const VkFormat format = OwnedFormat(description.format);
    if (format == VK_FORMAT_UNDEFINED) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    VkImageCreateInfo create{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    create.imageType = VK_IMAGE_TYPE_2D;
    create.format = format;
    create.extent = {description.width, description.height, 1};
    create.mipLevels = description.mip_count;
    create.arrayLayers = description.depth;
    create.samples = VK_SAMPLE_COUNT_1_BIT;
    create.tiling = VK_IMAGE_TILING_OPTIMAL;
    // These three uses are given to every owned image; the attachment bit is added only if the
    // SDK's description asks for a render target.
    create.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                   VK_IMAGE_USAGE_STORAGE_BIT;
    if ((description.usage & Fsr3Sdk::USAGE_RENDER_TARGET) != 0) {
        create.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    }
    create.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    create.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult result = vk.create_image(info.device, &create, info.allocator, &out.image);
    if (result != VK_SUCCESS) {
        // A handle from a failed creation must not reach vkDestroyImage later, so it is reset.
        out.image = VK_NULL_HANDLE;
        return MapVkResult(result);
    }
    VkMemoryRequirements requirements{};
    vk.memory_requirements(info.device, out.image, &requirements);
    const int type = ChooseMemoryType(info.physical_device, requirements.memoryTypeBits,
                                      info.switches[0] == 1);
    if (type < 0) {
        // The image already exists at this point and has to be released, although no memory was
        // allocated.
        DestroyOwnedImage(info, vk, out);
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = static_cast<std::uint32_t>(type);
    result = vk.allocate_memory(info.device, &allocate, info.allocator, &out.memory);
    // A failed allocation clears the memory handle, while a failed bind keeps it, so that the
    // cleanup below frees the memory along with the image.
    if (result == VK_SUCCESS) {
        result = vk.bind_image_memory(info.device, out.image, out.memory, 0);
    } else {
        out.memory = VK_NULL_HANDLE;
    }
    if (result != VK_SUCCESS) {
        DestroyOwnedImage(info, vk, out);
        return MapVkResult(result);
    }
    return FFX_VK_PORTABLE_OK;
}

// Accepts a half-built or already released image: each handle is tested, and set to null after
// release, so a second call does nothing. The image goes before the memory bound to it. As Vulkan
// requires, the GPU must have finished with the image, and the allocator must match the one used
// for creation.
void DestroyOwnedImage(const FfxVkPortableDeviceInfo& info, const DeviceFunctions& vk,
                       OwnedImage& image) {
    if (image.image != VK_NULL_HANDLE) {
        vk.destroy_image(info.device, image.image, info.allocator);
        image.image = VK_NULL_HANDLE;
    }
    if (image.memory != VK_NULL_HANDLE) {
        vk.free_memory(info.device, image.memory, info.allocator);
        image.memory = VK_NULL_HANDLE;
    }
}

std::int32_t MakeBackend(const Fsr3Sdk::Api& sdk, const FfxVkPortableDeviceInfo& info,
                         BackendState& out) {
    out = BackendState{};
    // The same 1 is passed to get_interface below; the two must change together, or the block no
    // longer has the size that the call expects.
    const std::size_t size = sdk.scratch_size(1);
    if (size == 0) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    // The 31 spare bytes leave room to round the start up to a multiple of 32. A block at 0x1008
    // gives 0x1027 and, once masked, 0x1020: 24 bytes are skipped and the usable size still ends
    // inside the block.
    out.block = std::calloc(1, size + 31);
    if (out.block == nullptr) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    out.size = size;
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(out.block) + 31) &
                                   ~std::uintptr_t{31};
    Fsr3Sdk::DeviceDescription device;
    device.device = info.device;
    device.physical_device = info.physical_device;
    device.get_device_proc_addr = info.get_device_proc_addr;
    for (std::size_t i = 0; i < device.switches.size(); ++i) {
        device.switches[i] = info.switches[i];
    }
    const Fsr3Sdk::ErrorCode result = sdk.get_interface(
        &out.interface, device, reinterpret_cast<void*>(aligned), size, 1);
    if (result != Fsr3Sdk::OK) {
        // Frees through out.block, which keeps the address calloc returned; the aligned address
        // must not go to free.
        FreeBackend(out);
        return MapSdkError(result);
    }
    return FFX_VK_PORTABLE_OK;
}

// Call this after the effect on this back end is destroyed, since the interface was set up on the
// block. A default state is accepted too, as free ignores null.
void FreeBackend(BackendState& state) {
    std::free(state.block);
    state = BackendState{};
}

// The interface must not be hooked already. Otherwise replaced would point at the tracking
// callback itself, and the call would recurse without end.
TrackingScope::TrackingScope(Fsr3Sdk::BackendInterface& interface, TrackedCreation& tracking)
    : previous{tracking_slot} {
    tracking.replaced = interface.create_backend_context;
    tracking.created = false;
    interface.create_backend_context = &TrackedCreateBackendContext;
    tracking_slot = &tracking;
}

// Puts back the outer scope's slot, so nested scopes must end in reverse order. The hooked pointer
// stays in the interface; CreateEffect passes the copy in its description, so the context's own
// interface keeps the original callback.
TrackingScope::~TrackingScope() {
    tracking_slot = previous;
}

bool RegisterContext(const void* context) {
    const std::scoped_lock lock{registry_mutex};
    // Context creation is a C entry point that exceptions must not cross, so running out of memory
    // becomes false. Adding an address twice leaves one entry.
    try {
        Registry().insert(context);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void UnregisterContext(const void* context) {
    const std::scoped_lock lock{registry_mutex};
    Registry().erase(context);
}

// Compares the address without dereferencing it, so a pointer to a destroyed context can be asked
// about.
bool IsLiveContext(const void* context) {
    const std::scoped_lock lock{registry_mutex};
    return Registry().contains(context);
}

// Any type other than MESSAGE_WARNING is printed as an error.
void PrintSdkMessage(std::uint32_t type, const char16_t* message) {
    const std::string text =
        message != nullptr && message[0] != u'\0' ? Common::UTF16ToUTF8(message) : "(no message)";
    std::fprintf(stderr, "portable FSR3 %s: %s\n",
                 type == Fsr3Sdk::MESSAGE_WARNING ? "warning" : "error", text.c_str());
}

} // namespace Fsr3Portable
