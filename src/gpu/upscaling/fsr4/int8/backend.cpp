// The INT8 back end's creation and teardown, resources, constants and frames
// in flight. Every record lives in the caller's scratch block; the only heap
// memory is the copies of the pass modules and the two weight blobs.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gpu/upscaling/fsr4/int8/asset_files.h"
#include "gpu/upscaling/fsr4/int8/backend_internal.h"
#include "platform/environment.h"

namespace Fsr4Int8 {

bool Switch(const char* name) {
    return Platform::Environment::Bit(name, false);
}

// The index order is the one in which LoadInt8 fills its passes: 0 pre, 1 to 12 the model, 13
// post, 14 rcas, 15 auto exposure. The profile report prints these names.
const char* PassName(std::uint32_t pass) {
    static const char* const names[FSR4VK_PASS_COUNT] = {
        "pre",      "model 1",  "model 2",  "model 3", "model 4", "model 5",
        "model 6",  "model 7",  "model 8",  "model 9", "model 10", "model 11",
        "model 12", "post",     "rcas",     "spd auto exposure"};
    return pass < FSR4VK_PASS_COUNT ? names[pass] : "?";
}

// Maps the interface's surface format number to a Vulkan format. A number not listed gives
// VK_FORMAT_UNDEFINED, which CreateResource and RegisterResource both refuse, so a new format has
// to be added here before an image can use it.
VkFormat SurfaceFormat(std::uint32_t format) {
    switch (format) {
    case 3: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case 4: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case 7: return VK_FORMAT_R8_UINT;
    case 8: return VK_FORMAT_R32_UINT;
    case 10: return VK_FORMAT_R8G8B8A8_UNORM;
    case 16: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case 18: return VK_FORMAT_R16G16_SFLOAT;
    case 19: return VK_FORMAT_R16G16_UINT;
    case 21: return VK_FORMAT_R16_SFLOAT;
    case 25: return VK_FORMAT_R8_UNORM;
    case 28: return VK_FORMAT_R32_SFLOAT;
    default: return VK_FORMAT_UNDEFINED;
    }
}

namespace {

// Returns the first memory type that the resource allows and that has all the wanted properties,
// or -1. Bit i of `allowed` stands for type i: with allowed = 6 (binary 110) type 0 is passed over
// and types 1 and 2 are tested in that order.
std::int32_t FindMemoryType(const BackendContext& c, std::uint32_t allowed,
                            VkMemoryPropertyFlags properties) {
    for (std::uint32_t i = 0; i < c.memory_properties.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) != 0 &&
            (c.memory_properties.memoryTypes[i].propertyFlags & properties) == properties) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

} // namespace

// Creates a buffer with its own memory, bound at offset 0. It is all or nothing: after a failure
// the buffer handle is null and nothing stays allocated, so callers need no cleanup for this
// buffer.
VkResult MakeBuffer(BackendContext& c, VkDeviceSize size, VkBufferUsageFlags usage,
                    VkMemoryPropertyFlags properties, VkBuffer& buffer, VkDeviceMemory& memory,
                    std::uint64_t& allocation_size) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult result = c.vk.CreateBuffer(c.device, &info, c.allocator, &buffer);
    if (result != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return result;
    }
    VkMemoryRequirements requirements;
    c.vk.GetBufferMemoryRequirements(c.device, buffer, &requirements);
    const std::int32_t type = FindMemoryType(c, requirements.memoryTypeBits, properties);
    if (type < 0) {
        c.vk.DestroyBuffer(c.device, buffer, c.allocator);
        buffer = VK_NULL_HANDLE;
        // No fitting memory type is reported like exhausted memory; the callers treat every
        // failure alike.
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = static_cast<std::uint32_t>(type);
    result = c.vk.AllocateMemory(c.device, &allocate, c.allocator, &memory);
    if (result == VK_SUCCESS) {
        result = c.vk.BindBufferMemory(c.device, buffer, memory, 0);
        if (result != VK_SUCCESS) {
            c.vk.FreeMemory(c.device, memory, c.allocator);
        }
    }
    // Reached after a failed allocation or a failed bind. The bind case has already freed the
    // memory above, so just the buffer is left to destroy, and both handles are cleared lest a
    // later teardown destroy them again.
    if (result != VK_SUCCESS) {
        c.vk.DestroyBuffer(c.device, buffer, c.allocator);
        buffer = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
        return result;
    }
    // The driver's size, which may be larger than the one asked for, is what GetMemoryUsage adds
    // up.
    allocation_size = requirements.size;
    return VK_SUCCESS;
}

// Frees what the entry owns and clears it. A registered entry borrows the caller's handles, so it
// is merely forgotten. The null tests let CreateResource use this on a half-built entry, and the
// clearing sets kind to 0, by which the lookups know an entry as gone.
void DestroyResource(BackendContext& c, ResourceEntry& entry) {
    if (entry.registered == 0) {
        // The view goes before its image, and the image or buffer before the memory that it is
        // bound to.
        if (entry.view != VK_NULL_HANDLE) {
            c.vk.DestroyImageView(c.device, entry.view, c.allocator);
        }
        if (entry.image != VK_NULL_HANDLE) {
            c.vk.DestroyImage(c.device, entry.image, c.allocator);
        }
        if (entry.buffer != VK_NULL_HANDLE) {
            c.vk.DestroyBuffer(c.device, entry.buffer, c.allocator);
        }
        if (entry.memory != VK_NULL_HANDLE) {
            c.vk.FreeMemory(c.device, entry.memory, c.allocator);
        }
    }
    entry = ResourceEntry{};
}

// Works on an upload at any stage of construction, because each handle is tested on its own.
// Clearing the record makes a second call do nothing.
void DestroyUpload(BackendContext& c, PendingUpload& upload) {
    if (upload.buffer != VK_NULL_HANDLE) {
        c.vk.DestroyBuffer(c.device, upload.buffer, c.allocator);
    }
    if (upload.memory != VK_NULL_HANDLE) {
        c.vk.FreeMemory(c.device, upload.memory, c.allocator);
    }
    upload = PendingUpload{};
}

// Each entry is cleared after its handles are destroyed, so the table can be torn down again or
// refilled.
void DestroyPipelines(BackendContext& c) {
    for (PassPipeline& p : c.pipelines) {
        if (p.pipeline != VK_NULL_HANDLE) {
            c.vk.DestroyPipeline(c.device, p.pipeline, c.allocator);
        }
        if (p.layout != VK_NULL_HANDLE) {
            c.vk.DestroyPipelineLayout(c.device, p.layout, c.allocator);
        }
        if (p.set_layout != VK_NULL_HANDLE) {
            c.vk.DestroyDescriptorSetLayout(c.device, p.set_layout, c.allocator);
        }
        p = PassPipeline{};
    }
}

// Records a layout change and memory dependency for one colour image with a single mip level and a
// single layer, which is how CreateResource makes its images. Ownership stays with the same queue
// family.
void ImageBarrier(BackendContext& c, VkCommandBuffer cmd, VkImage image, VkImageLayout from,
                  VkImageLayout to, VkAccessFlags src_access, VkAccessFlags dst_access,
                  VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = src_access;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    c.vk.CmdPipelineBarrier(cmd, src_stages, dst_stages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

namespace {

// Fetches the device-level entry points for this device into c.vk. Every name in the list is
// looked up even after one is missing, so a failed load can still leave DestroyBuffer set, which
// ffxFsr4VkCreateContext tests when it cleans up.
bool LoadDeviceFunctions(BackendContext& c) {
    bool ok = true;
#define FSR4VK_LOAD(name)                                                                        \
    c.vk.name = reinterpret_cast<PFN_vk##name>(vkGetDeviceProcAddr(c.device, "vk" #name));      \
    ok = ok && c.vk.name != nullptr;
    FSR4VK_DEVICE_FUNCTIONS(FSR4VK_LOAD)
#undef FSR4VK_LOAD
    c.vk.GetPipelineExecutableStatisticsKHR =
        reinterpret_cast<PFN_vkGetPipelineExecutableStatisticsKHR>(
            vkGetDeviceProcAddr(c.device, "vkGetPipelineExecutableStatisticsKHR"));
    // The pipeline statistics function fetched just above is not part of the result: it may be
    // null, and whoever calls it must test it first.
    return ok;
}

// Releases the malloc copies that Create made. Both free and this loop accept null, so it also
// serves a creation that stopped halfway.
void FreeCopies(BackendContext& c) {
    for (ModuleCopy& m : c.modules) {
        std::free(m.code);
        m = ModuleCopy{};
    }
    std::free(c.initializer);
    std::free(c.pre_weights);
    c.initializer = nullptr;
    c.pre_weights = nullptr;
    c.initializer_size = 0;
    c.pre_weights_size = 0;
}

// The copy comes from malloc and so has to be released with free, as FreeCopies does. Returns null
// when memory runs out.
void* CopyBlob(const void* data, std::size_t size) {
    void* copy = std::malloc(size);
    if (copy != nullptr) {
        std::memcpy(copy, data, size);
    }
    return copy;
}

// Layout of VK_KHR_compute_shader_derivatives' feature record, which the
// installed headers know only under the earlier NV name.
using DerivativeFeatures = VkPhysicalDeviceComputeShaderDerivativesFeaturesNV;

// Fills the context's capability flags and fails unless the device has everything the INT8 shaders
// need. The extension list is read first, because it decides whether the derivative record may be
// part of the feature query.
VkResult CheckFeatures(BackendContext& c, const Fsr4VkDeviceQueries& q) {
    std::uint32_t count = 0;
    if (q.enumerate_extensions(c.physical_device, nullptr, &count, nullptr) != VK_SUCCESS) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    std::vector<VkExtensionProperties> extensions(count);
    // VK_INCOMPLETE is a positive code and passes this test: the entries that were written are
    // still usable if the list grew between the two calls.
    if (count != 0 && q.enumerate_extensions(c.physical_device, nullptr, &count,
                                             extensions.data()) < 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    // The second call may return fewer entries than the first one announced. Cutting the list to
    // the written count keeps blank records out of the search.
    extensions.resize(count);
    bool has_derivatives = false;
    for (const VkExtensionProperties& e : extensions) {
        has_derivatives = has_derivatives ||
                          std::strcmp(e.extensionName, "VK_KHR_compute_shader_derivatives") == 0;
    }
    DerivativeFeatures derivatives{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &v13;
    v13.pNext = &v12;
    // The derivative record is chained just when the extension is listed, since a driver without
    // it would not fill the record in. The field then keeps its zero and the test below fails.
    v12.pNext = has_derivatives ? &derivatives : nullptr;
    q.get_features2(c.physical_device, &features);
    c.half_float = v12.shaderFloat16;
    c.int8 = v12.shaderInt8;
    c.dot_product = v13.shaderIntegerDotProduct;
    c.derivatives = has_derivatives && derivatives.computeDerivativeGroupLinear;
    const VkPhysicalDeviceFeatures& core = features.features;
    // Each of these is required; there is no reduced mode for a device that lacks one.
    if (!c.dot_product || !c.half_float || !c.int8 || !c.derivatives || !core.shaderInt16 ||
        !core.shaderStorageImageExtendedFormats || !core.shaderStorageImageWriteWithoutFormat) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    return VK_SUCCESS;
}

std::uint32_t GetSdkVersion(FfxInterface*) { return 0x800000; }

// Reports device memory held by this context: the staging buffer, the resources that it created
// itself and the uploads not yet freed. Registered resources are left out because their memory
// belongs to the caller.
std::int32_t GetMemoryUsage(FfxInterface* table, std::uint32_t, Fsr4VkMemoryUsage* out) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || out == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    std::uint64_t total = c->staging_allocation;
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        if (c->resources[i].kind != 0 && c->resources[i].registered == 0) {
            total += c->resources[i].allocation_size;
        }
    }
    for (std::uint32_t i = 0; i < c->upload_count; ++i) {
        total += c->uploads[i].allocation_size;
    }
    *out = {total, 0};
    return FSR4VK_FFX_OK;
}

std::int32_t GetDeviceCaps(FfxInterface* table, Fsr4VkDeviceCaps* out) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || out == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    *out = Fsr4VkDeviceCaps{};
    out->minimum_model = 100;
    out->half_float = c->half_float != 0;
    // The shaders need 8-bit arithmetic and the integer dot product together, so one without the
    // other is reported as no support.
    out->int8_dot = c->int8 != 0 && c->dot_product != 0;
    return FSR4VK_FFX_OK;
}

// Makes an image (type 1 or 2) or a buffer (type 0) that the context owns and returns its table
// index. The index is set to invalid first and the entry is appended last, so a failure leaves the
// table as it was and the caller with an unusable index.
std::int32_t CreateResource(FfxInterface* table, const Fsr4VkResourceCreateDesc* desc,
                            std::uint32_t, std::uint32_t* index) {
    BackendContext* c = ContextOf(table);
    if (index != nullptr) {
        *index = FSR4VK_INVALID_INDEX;
    }
    if (c == nullptr || desc == nullptr || index == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    if (c->resource_count >= MAX_RESOURCES) {
        return FSR4VK_FFX_OUT_OF_RANGE;
    }
    ResourceEntry entry{};
    if (desc->type == 1 || desc->type == 2) {
        const VkFormat format = SurfaceFormat(desc->format);
        std::uint32_t height = desc->height;
        // Type 1 may come with height 0, which becomes a height of 1 below. Type 2 has to give
        // both sizes.
        if (format == VK_FORMAT_UNDEFINED || desc->width == 0 ||
            (desc->type == 2 && height == 0)) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        height = height == 0 ? 1 : height;
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {desc->width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (c->vk.CreateImage(c->device, &info, c->allocator, &entry.image) != VK_SUCCESS) {
            return FSR4VK_FFX_BACKEND_API_ERROR;
        }
        VkMemoryRequirements requirements;
        c->vk.GetImageMemoryRequirements(c->device, entry.image, &requirements);
        const std::int32_t type =
            FindMemoryType(*c, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex = static_cast<std::uint32_t>(type);
        VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        view.image = entry.image;
        // The order matters: a type of -1 has been cast to a huge index above, and testing it
        // first keeps AllocateMemory from being called with it. A later failure leaves a partly
        // built entry, which DestroyResource can undo.
        if (type < 0 ||
            c->vk.AllocateMemory(c->device, &allocate, c->allocator, &entry.memory) !=
                VK_SUCCESS ||
            c->vk.BindImageMemory(c->device, entry.image, entry.memory, 0) != VK_SUCCESS ||
            c->vk.CreateImageView(c->device, &view, c->allocator, &entry.view) != VK_SUCCESS) {
            DestroyResource(*c, entry);
            return FSR4VK_FFX_BACKEND_API_ERROR;
        }
        entry.kind = 2;
        entry.format = static_cast<std::uint32_t>(format);
        entry.width = desc->width;
        entry.height = height;
        entry.allocation_size = requirements.size;
        // The image was created in an undefined layout. This flag stays set until
        // ffxFsr4VkMarkImageInitialized clears it, so that the first use can be preceded by a
        // transition.
        entry.needs_first_transition = 1;
    } else if (desc->type == 0) {
        std::uint64_t size = desc->size;
        // Without a size the buffer gets 4 bytes per element of width, so width 10 gives 40 bytes,
        // and width 0 gives the least size, 4. Initial data is refused in this case, because its
        // length would be unknown.
        if (size == 0) {
            if (desc->initial_data != nullptr) {
                return FSR4VK_FFX_INVALID_SIZE;
            }
            size = desc->width == 0 ? 4 : std::uint64_t{desc->width} * 4;
        }
        // Tested before the buffer is made, so that a full upload table needs no undoing.
        if (desc->initial_data != nullptr && c->upload_count >= MAX_UPLOADS) {
            return FSR4VK_FFX_OUT_OF_RANGE;
        }
        if (MakeBuffer(*c, size,
                       VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                           VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                       VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, entry.buffer, entry.memory,
                       entry.allocation_size) != VK_SUCCESS) {
            return FSR4VK_FFX_BACKEND_API_ERROR;
        }
        entry.kind = 1;
        entry.buffer_size = size;
        entry.width = static_cast<std::uint32_t>(size);
        entry.height = 1;
        // The buffer asks for device-local memory, which need not be mappable, so the data goes
        // into a host-visible buffer first. The copy to the destination is not recorded here; the
        // upload waits in the table, and ffxFsr4VkRetireFrame frees it once it is recorded and its
        // frame has completed.
        if (desc->initial_data != nullptr) {
            PendingUpload upload{};
            void* mapped = nullptr;
            if (MakeBuffer(*c, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                               VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                           upload.buffer, upload.memory, upload.allocation_size) != VK_SUCCESS) {
                DestroyResource(*c, entry);
                return FSR4VK_FFX_BACKEND_API_ERROR;
            }
            if (c->vk.MapMemory(c->device, upload.memory, 0, VK_WHOLE_SIZE, 0, &mapped) !=
                VK_SUCCESS) {
                DestroyUpload(*c, upload);
                DestroyResource(*c, entry);
                return FSR4VK_FFX_BACKEND_API_ERROR;
            }
            std::memcpy(mapped, desc->initial_data, size);
            c->vk.UnmapMemory(c->device, upload.memory);
            // This is the index that the entry gets when it is appended at the end, so nothing
            // between here and there may add another resource.
            upload.destination = c->resource_count;
            upload.size = size;
            // The table takes over the upload's handles, and the local record must not be
            // destroyed after this.
            c->uploads[c->upload_count++] = upload;
        }
    } else {
        return FSR4VK_FFX_INVALID_ENUM;
    }
    *index = c->resource_count;
    c->resources[c->resource_count++] = entry;
    return FSR4VK_FFX_OK;
}

// Enters a resource that the caller owns, without creating or copying anything. An image has to be
// announced through ffxFsr4VkSetExternalImageState before this call, because the record carries
// just its view.
std::int32_t RegisterResource(FfxInterface* table, const Fsr4ApiResource* record, std::uint32_t,
                              std::uint32_t* index) {
    BackendContext* c = ContextOf(table);
    if (index != nullptr) {
        *index = FSR4VK_INVALID_INDEX;
    }
    if (c == nullptr || index == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    // An absent optional resource is no error: the call succeeds and the index stays invalid.
    if (record == nullptr || record->resource == nullptr) {
        return FSR4VK_FFX_OK;
    }
    if (c->resource_count >= MAX_RESOURCES) {
        return FSR4VK_FFX_OUT_OF_RANGE;
    }
    const Fsr4ApiResourceDescription& d = record->description;
    ResourceEntry entry{};
    if (d.type == 0) {
        // For a buffer the width is its size in bytes, so 0 would describe an empty one.
        if (d.width == 0) {
            return FSR4VK_FFX_INVALID_SIZE;
        }
        entry.kind = 1;
        entry.buffer = reinterpret_cast<VkBuffer>(record->resource);
        entry.buffer_size = d.width;
        entry.width = d.width;
        entry.height = 1;
    } else if (d.type == 1 || d.type == 2) {
        const VkFormat format = SurfaceFormat(d.format);
        if (format == VK_FORMAT_UNDEFINED || d.width == 0 || (d.type == 2 && d.height == 0)) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        // For images the record's pointer is a VkImageView, not a VkImage. The image itself and
        // its layouts come from the external state that was stored under the same view.
        const VkImageView view = reinterpret_cast<VkImageView>(record->resource);
        const Fsr4VkExternalImageState* state = nullptr;
        for (std::uint32_t i = 0; i < c->external_count; ++i) {
            if (c->external[i].view == view) {
                state = &c->external[i];
            }
        }
        if (state == nullptr) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        entry.kind = 2;
        entry.image = state->image;
        entry.view = view;
        entry.width = d.width;
        entry.height = d.height == 0 ? 1 : d.height;
        entry.format = static_cast<std::uint32_t>(format);
        // The state is copied at this moment. A later ffxFsr4VkSetExternalImageState for the same
        // view changes the stored state but not this entry.
        entry.layout = state->current_layout;
        entry.stages = state->current_stages;
        entry.access = state->current_access;
        // The home values describe the state that the caller announced as the image's own, kept
        // apart from the current one, which may differ from it.
        entry.home_layout = state->home_layout;
        entry.home_stages = state->home_stages;
        entry.home_access = state->home_access;
        entry.state_known = 1;
    } else {
        return FSR4VK_FFX_INVALID_ENUM;
    }
    // This mark keeps DestroyResource from destroying the caller's handles.
    entry.registered = 1;
    entry.state_bits = record->state;
    *index = c->resource_count;
    c->resources[c->resource_count++] = entry;
    return FSR4VK_FFX_OK;
}

// Gives the native handle behind an index: the buffer for a buffer, but the view, not the image,
// for an image. An index out of range or a destroyed entry gives an empty handle.
Fsr4VkResourceHandle GetResource(FfxInterface* table, std::uint32_t index) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || index >= c->resource_count || c->resources[index].kind == 0) {
        return {};
    }
    const ResourceEntry& e = c->resources[index];
    return {e.kind == 1 ? reinterpret_cast<void*>(e.buffer) : reinterpret_cast<void*>(e.view),
            index};
}

std::int32_t RegisterStatic(FfxInterface*, const void*, std::uint32_t) { return FSR4VK_FFX_OK; }

// Describes an entry in the interface's terms: type 0 with its byte size as the width for a
// buffer, type 2 for an image. An image created as type 1 is thus reported as type 2 with height 1
// or more.
Fsr4VkResourceInfo GetResourceInfo(FfxInterface* table, std::uint32_t index) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || index >= c->resource_count || c->resources[index].kind == 0) {
        return {};
    }
    const ResourceEntry& e = c->resources[index];
    return {e.kind == 1 ? 0u : 2u, 0, e.kind == 1 ? static_cast<std::uint32_t>(e.buffer_size)
                                                  : e.width,
            e.kind == 1 ? 1u : e.height, 1, 1};
}

// Destroys one entry at once, so the GPU must have finished with it. The table does not shrink,
// and the other indices stay valid; a second call for the same index finds a cleared entry and
// does nothing.
std::int32_t DestroyOne(FfxInterface* table, std::uint32_t index, std::uint32_t) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    if (index >= c->resource_count) {
        return FSR4VK_FFX_OUT_OF_RANGE;
    }
    DestroyResource(*c, c->resources[index]);
    return FSR4VK_FFX_OK;
}

// Maps the whole of a buffer that the context allocated. Registered buffers have no memory handle
// in their entry and are refused, as are images.
std::int32_t MapResource(FfxInterface* table, std::uint32_t index, void** data) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || data == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    if (index >= c->resource_count || c->resources[index].kind != 1 ||
        c->resources[index].memory == VK_NULL_HANDLE) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    return c->vk.MapMemory(c->device, c->resources[index].memory, 0, VK_WHOLE_SIZE, 0, data) ==
                   VK_SUCCESS
               ? FSR4VK_FFX_OK
               : FSR4VK_FFX_BACKEND_API_ERROR;
}

// Applies the same tests as MapResource, so an index that could not be mapped is refused here too.
std::int32_t UnmapResource(FfxInterface* table, std::uint32_t index) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    if (index >= c->resource_count || c->resources[index].kind != 1 ||
        c->resources[index].memory == VK_NULL_HANDLE) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    c->vk.UnmapMemory(c->device, c->resources[index].memory);
    return FSR4VK_FFX_OK;
}

// Copies one block of constants into the open frame's part of the staging buffer and returns where
// it lies. The blocks of a frame are laid one after another and are not freed singly; the space
// comes back when the slot is reused.
std::int32_t StageConstants(FfxInterface* table, const void* data, std::uint32_t size,
                            Fsr4VkConstantRef* out) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || data == nullptr || out == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    if (size == 0 || size > WINDOW) {
        return FSR4VK_FFX_INVALID_SIZE;
    }
    // Constants belong to a frame, so ffxFsr4VkBeginFrame must have opened a slot first.
    if (c->open_slot < 0) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    FrameSlot& slot = c->slots[c->open_slot];
    // Rounds up to a multiple of 256, the largest value that Vulkan lets a device demand for
    // uniform buffer offsets. With 300 bytes used the next block starts at 512; a block of 64
    // bytes then leaves `used` at 576.
    const std::uint64_t offset = (std::uint64_t{slot.used} + 255) & ~std::uint64_t{255};
    // The first test guards the subtraction in the second, which is unsigned and would wrap to a
    // huge number if the offset lay beyond the window.
    if (offset > WINDOW || WINDOW - offset < size) {
        return FSR4VK_FFX_OUT_OF_RANGE;
    }
    // Each slot has its own window in the one buffer. Offset 512 in slot 1 becomes WINDOW + 512,
    // so a frame still in flight in slot 0 is not overwritten.
    const std::uint64_t at = std::uint64_t{static_cast<std::uint32_t>(c->open_slot)} * WINDOW +
                             offset;
    // The staging memory is host-coherent and stays mapped, so no flush follows the copy.
    std::memcpy(c->staging_mapped + at, data, size);
    slot.used = static_cast<std::uint32_t>(offset + size);
    *out = {at, 0, size};
    return FSR4VK_FFX_OK;
}

std::int32_t SwapChain(FfxInterface*, const void*) { return FSR4VK_FFX_OK; }
void RegisterAllocator(FfxInterface*, const void*) {}

// Adds the GPU times of a finished frame to the running sums, and prints and clears them every 300
// profiled frames. It does nothing without a query pool, that is, unless QM_FSR4_PROFILE is on.
void CollectProfile(BackendContext& c, std::uint32_t slot) {
    const std::uint32_t n = c.slot_timestamps[slot];
    // Cleared before anything can return, so the stamps of one frame are not counted twice.
    c.slot_timestamps[slot] = 0;
    if (c.query_pool == VK_NULL_HANDLE || n == 0) {
        return;
    }
    std::uint64_t stamps[QUERIES_PER_SLOT];
    // Timing n passes takes n + 1 stamps: pass k lies between stamps k and k + 1. No wait flag is
    // given, so stamps that are not ready make the call fail and the frame is left out of the
    // profile.
    if (c.vk.GetQueryPoolResults(c.device, c.query_pool, slot * QUERIES_PER_SLOT, n + 1,
                                 sizeof(stamps), stamps, sizeof(std::uint64_t),
                                 VK_QUERY_RESULT_64_BIT) != VK_SUCCESS) {
        return;
    }
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t pass = c.slot_passes[slot][k];
        if (pass >= PROFILE_ENTRIES) {
            continue;
        }
        // The period is in nanoseconds per tick, and 1e-6 turns nanoseconds into milliseconds:
        // 100000 ticks at 10 ns are 1 ms.
        const double ms =
            static_cast<double>(stamps[k + 1] - stamps[k]) * c.timestamp_period * 1e-6;
        c.profile_ms[pass] += ms;
        c.profile_count[pass] += 1;
    }
    ++c.profiled_frames;
    if (c.profiled_frames % 300 == 0) {
        double sum = 0;
        for (double ms : c.profile_ms) {
            sum += ms;
        }
        std::printf("FSR 4 profile: %.3f ms/frame over %llu frames\n", sum / 300,
                    static_cast<unsigned long long>(300));
        for (std::uint32_t p = 0; p < PROFILE_ENTRIES; ++p) {
            if (c.profile_count[p] != 0) {
                // The divisor is the number of frames, not of runs. A pass that ran in 100 of the
                // 300 frames at 3 ms each is shown as 1 ms, and the lines add up to the total
                // above.
                std::printf("  %6.3f ms/frame  %s\n", c.profile_ms[p] / 300, PassName(p));
            }
            c.profile_ms[p] = 0;
            c.profile_count[p] = 0;
        }
        std::fflush(stdout);
    }
}

// Releases everything the context holds, including after a Create that stopped halfway, since
// handles that are still null are passed over. It does not wait for the device: no submitted work
// may still be using these objects. Everything released is cleared or its count set to 0, so a
// second call finds nothing to destroy.
void Teardown(BackendContext& c) {
    c.job_count = 0;
    DestroyPipelines(c);
    FreeCopies(c);
    for (std::uint32_t i = 0; i < c.resource_count; ++i) {
        DestroyResource(c, c.resources[i]);
    }
    c.resource_count = 0;
    for (std::uint32_t i = 0; i < c.upload_count; ++i) {
        DestroyUpload(c, c.uploads[i]);
    }
    c.upload_count = 0;
    // Unmapped while the memory still exists; a mapping that did not succeed left the pointer
    // null.
    if (c.staging_memory != VK_NULL_HANDLE && c.staging_mapped != nullptr) {
        c.vk.UnmapMemory(c.device, c.staging_memory);
    }
    if (c.staging != VK_NULL_HANDLE) {
        c.vk.DestroyBuffer(c.device, c.staging, c.allocator);
    }
    if (c.staging_memory != VK_NULL_HANDLE) {
        c.vk.FreeMemory(c.device, c.staging_memory, c.allocator);
    }
    c.staging = VK_NULL_HANDLE;
    c.staging_memory = VK_NULL_HANDLE;
    c.staging_mapped = nullptr;
    for (VkDescriptorPool& pool : c.pools) {
        if (pool != VK_NULL_HANDLE) {
            c.vk.DestroyDescriptorPool(c.device, pool, c.allocator);
        }
        pool = VK_NULL_HANDLE;
    }
    for (FrameSlot& slot : c.slots) {
        slot = FrameSlot{};
    }
    c.open_slot = -1;
    if (c.query_pool != VK_NULL_HANDLE) {
        c.vk.DestroyQueryPool(c.device, c.query_pool, c.allocator);
    }
    c.query_pool = VK_NULL_HANDLE;
    if (c.sampler != VK_NULL_HANDLE) {
        c.vk.DestroySampler(c.device, c.sampler, c.allocator);
    }
    c.sampler = VK_NULL_HANDLE;
}

// Builds the context in steps that rest on each other: device functions, feature and format tests,
// copies of the modules and weights, then the sampler, profile queries, staging buffer and
// descriptor pools. It returns at the first failure without undoing earlier steps;
// ffxFsr4VkCreateContext does that.
VkResult Create(BackendContext& c, const Fsr4VkCreateDesc& desc) {
    Fsr4VkDeviceQueries q{vkGetPhysicalDeviceFeatures2, vkEnumerateDeviceExtensionProperties,
                          vkGetPhysicalDeviceFormatProperties, vkGetPhysicalDeviceProperties,
                          vkGetPhysicalDeviceMemoryProperties};
    if (desc.queries != nullptr) {
        // Each query is replaced singly, so the caller may supply one function and leave the
        // others null to keep Vulkan's own.
        const Fsr4VkDeviceQueries& given = *desc.queries;
        q.get_features2 = given.get_features2 ? given.get_features2 : q.get_features2;
        q.enumerate_extensions =
            given.enumerate_extensions ? given.enumerate_extensions : q.enumerate_extensions;
        q.get_format_properties =
            given.get_format_properties ? given.get_format_properties : q.get_format_properties;
        q.get_properties = given.get_properties ? given.get_properties : q.get_properties;
        q.get_memory_properties =
            given.get_memory_properties ? given.get_memory_properties : q.get_memory_properties;
    }
    if (!LoadDeviceFunctions(c)) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    VkResult result = CheckFeatures(c, q);
    if (result != VK_SUCCESS) {
        return result;
    }
    // The one sampler made below filters linearly, so these three formats have to support sampling
    // with linear filtering in optimal tiling.
    for (VkFormat format : {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R8G8B8A8_UNORM,
                            VK_FORMAT_R32_SFLOAT}) {
        VkFormatProperties properties{};
        q.get_format_properties(c.physical_device, format, &properties);
        const VkFormatFeatureFlags need =
            VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
        if ((properties.optimalTilingFeatures & need) != need) {
            return VK_ERROR_FORMAT_NOT_SUPPORTED;
        }
    }
    q.get_memory_properties(c.physical_device, &c.memory_properties);
    for (std::uint32_t pass = 0; pass < FSR4VK_PASS_COUNT; ++pass) {
        const Fsr4VkPassModule& m = desc.passes[pass];
        // A pass with neither code nor size is left out without an error. One that has just one of
        // the two, or a length that is not whole words, is refused by the next test.
        if (m.code == nullptr && m.size == 0) {
            continue;
        }
        if (m.code == nullptr || m.size == 0 || m.size % 4 != 0) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        // The context keeps its own copy, so the caller may release the bytes of the module after
        // creation.
        c.modules[pass].code = static_cast<std::uint32_t*>(CopyBlob(m.code, m.size));
        if (c.modules[pass].code == nullptr) {
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        c.modules[pass].size = m.size;
        c.modules[pass].entry_point = m.entry_point;
        result = ReflectShaderLayout(c.modules[pass].code, m.size, pass, m.entry_point, nullptr);
        if (result != VK_SUCCESS) {
            return result;
        }
        if (!Fsr4Assets::ValidSpirv(c.modules[pass].code, m.size / 4)) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
    }
    // A pointer and its size must both be given or both be absent. A null pointer with size 1024,
    // for instance, fails here rather than in the copy below.
    if ((desc.initializer == nullptr) != (desc.initializer_size == 0) ||
        (desc.pre_weights == nullptr) != (desc.pre_weights_size == 0)) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (desc.initializer != nullptr) {
        c.initializer = CopyBlob(desc.initializer, desc.initializer_size);
        if (c.initializer == nullptr) {
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        c.initializer_size = desc.initializer_size;
    }
    if (desc.pre_weights != nullptr) {
        c.pre_weights = CopyBlob(desc.pre_weights, desc.pre_weights_size);
        if (c.pre_weights == nullptr) {
            return VK_ERROR_OUT_OF_HOST_MEMORY;
        }
        c.pre_weights_size = desc.pre_weights_size;
    }
    VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    sampler.magFilter = VK_FILTER_LINEAR;
    sampler.minFilter = VK_FILTER_LINEAR;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.maxLod = 1000.0f;
    result = c.vk.CreateSampler(c.device, &sampler, c.allocator, &c.sampler);
    if (result != VK_SUCCESS) {
        c.sampler = VK_NULL_HANDLE;
        return result;
    }
    // Profiling is optional: if the query pool cannot be made, creation goes on and CollectProfile
    // returns early on the null handle.
    if (Switch("QM_FSR4_PROFILE")) {
        VkPhysicalDeviceProperties properties{};
        q.get_properties(c.physical_device, &properties);
        c.timestamp_period = properties.limits.timestampPeriod;
        VkQueryPoolCreateInfo pool{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
        pool.queryType = VK_QUERY_TYPE_TIMESTAMP;
        // Every slot has its own range of queries, so slot s starts at s * QUERIES_PER_SLOT, the
        // offset at which CollectProfile reads.
        pool.queryCount = QUERIES_PER_SLOT * SLOTS;
        if (c.vk.CreateQueryPool(c.device, &pool, c.allocator, &c.query_pool) != VK_SUCCESS) {
            c.query_pool = VK_NULL_HANDLE;
        }
    }
    result = MakeBuffer(c, STAGING_SIZE,
                        VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        c.staging, c.staging_memory, c.staging_allocation);
    if (result != VK_SUCCESS) {
        return result;
    }
    void* mapped = nullptr;
    result = c.vk.MapMemory(c.device, c.staging_memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    if (result != VK_SUCCESS) {
        return result;
    }
    // Mapped once for the life of the context; StageConstants writes through this pointer and
    // Teardown unmaps it.
    c.staging_mapped = static_cast<std::uint8_t*>(mapped);
    // Sized for 64 sets in each pool. Per set that is on average 16 storage buffers (1024 / 64), 1
    // uniform buffer, 21 sampled images (1344 / 64), 1 sampler and 13 storage images (832 / 64). A
    // pass that needs more descriptors calls for larger numbers here.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1024},
                                          {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 64},
                                          {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1344},
                                          {VK_DESCRIPTOR_TYPE_SAMPLER, 64},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 832}};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = 64;
    pool.poolSizeCount = 5;
    pool.pPoolSizes = sizes;
    // There is one pool per frame slot, so that all the sets of a finished frame can be released
    // by resetting its pool while the other slots' sets stay in use.
    for (VkDescriptorPool& p : c.pools) {
        result = c.vk.CreateDescriptorPool(c.device, &pool, c.allocator, &p);
        if (result != VK_SUCCESS) {
            p = VK_NULL_HANDLE;
            return result;
        }
    }
    c.open_slot = -1;
    return VK_SUCCESS;
}

} // namespace
} // namespace Fsr4Int8

using namespace Fsr4Int8;

extern "C" {

std::size_t ffxFsr4VkGetScratchMemorySize() { return SCRATCH_SIZE; }

// Places the context in the caller's scratch block and fills the function table. The table is
// emptied first and filled on success alone, so after a failure its entries are null. The block
// must be aligned for the context, at least SCRATCH_SIZE long, and must stay where it is until the
// context is destroyed.
VkResult ffxFsr4VkCreateContext(const Fsr4VkCreateDesc* desc, FfxInterface* out) {
    if (out != nullptr) {
        *out = FfxInterface{};
    }
    if (desc == nullptr || out == nullptr || desc->scratch == nullptr ||
        desc->scratch_size < SCRATCH_SIZE || desc->device == VK_NULL_HANDLE ||
        desc->physical_device == VK_NULL_HANDLE ||
        reinterpret_cast<std::uintptr_t>(desc->scratch) % alignof(BackendContext) != 0) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    std::memset(desc->scratch, 0, SCRATCH_SIZE);
    BackendContext* c = new (desc->scratch) BackendContext{};
    c->device = desc->device;
    c->physical_device = desc->physical_device;
    c->allocator = desc->allocator;
    c->open_slot = -1;
    const VkResult result = Create(*c, *desc);
    if (result != VK_SUCCESS) {
        // If loading the functions failed, DestroyBuffer may be null, but then no Vulkan object
        // exists either and the heap copies are all there is to free. In the other case Teardown
        // calls a destroy function just for handles that were made.
        if (c->vk.DestroyBuffer != nullptr) {
            Teardown(*c);
        } else {
            FreeCopies(*c);
        }
        return result;
    }
    out->cbGetSDKVersion = GetSdkVersion;
    out->cbGetEffectGpuMemUsage = GetMemoryUsage;
    out->cbCreateBackendCtx = CreateBackendContext;
    out->cbGetDeviceCaps = GetDeviceCaps;
    out->cbDestroyBackendCtx = DestroyBackendContext;
    out->cbCreateRes = CreateResource;
    out->cbRegisterRes = RegisterResource;
    out->cbGetRes = GetResource;
    out->cbUnregisterRes = UnregisterResources;
    out->cbRegStaticRes = RegisterStatic;
    out->cbGetResDesc = GetResourceInfo;
    out->cbDestroyRes = DestroyOne;
    out->cbMapRes = MapResource;
    out->cbUnmapRes = UnmapResource;
    out->cbStageCbuf = StageConstants;
    out->cbCreatePipeline = CreatePipeline;
    out->cbDestroyPipeline = DestroyPipeline;
    out->cbScheduleJob = ScheduleJob;
    out->cbExecuteJobs = ExecuteJobs;
    out->cbSwapChain = SwapChain;
    out->cbRegCbAlloc = RegisterAllocator;
    out->scratch = desc->scratch;
    out->scratch_size = desc->scratch_size;
    out->device = reinterpret_cast<Fsr4VkBackendContext*>(c);
    return VK_SUCCESS;
}

// Releases the context's objects but not the scratch block, which the caller provided and has to
// free. The GPU must be done with all frames by then. Null is accepted.
void ffxFsr4VkDestroyContext(Fsr4VkBackendContext* context) {
    if (context == nullptr) {
        return;
    }
    BackendContext& c = *reinterpret_cast<BackendContext*>(context);
    Teardown(c);
}

// Opens a frame in the first free slot, which StageConstants then writes to. One frame can be open
// at a time. When every slot is still busy the answer is VK_NOT_READY, and a call to
// ffxFsr4VkRetireFrame with a newer completed number is needed before trying again.
VkResult ffxFsr4VkBeginFrame(FfxInterface* table, std::uint64_t frame) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (c->open_slot >= 0) {
        return VK_ERROR_VALIDATION_FAILED_EXT;
    }
    for (std::uint32_t s = 0; s < SLOTS; ++s) {
        if (c->slots[s].busy) {
            continue;
        }
        // Resetting the pool frees all sets of the slot's former frame at once. That is allowed
        // because a slot that is not busy has no work in flight.
        if (c->vk.ResetDescriptorPool(c->device, c->pools[s], 0) != VK_SUCCESS) {
            return VK_ERROR_DEVICE_LOST;
        }
        // Stores the frame's number, sets the used bytes back to 0, so that staging starts again
        // at the head of the window, and marks the slot busy.
        c->slots[s] = {frame, 0, 1};
        c->open_slot = static_cast<std::int32_t>(s);
        return VK_SUCCESS;
    }
    return VK_NOT_READY;
}

// Gives back what frames up to and including `completed` held: their slots, descriptor sets and
// upload buffers. The caller vouches that the GPU has finished those frames; nothing here asks the
// device. With frames 7 and 8 in flight, completed = 7 frees the slot of 7 and leaves that of 8
// busy.
VkResult ffxFsr4VkRetireFrame(FfxInterface* table, std::uint64_t completed) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (c->open_slot >= 0) {
        // A frame that is still open can be retired if its number is covered, which closes it.
        // Otherwise the call is refused before any slot has been touched.
        if (c->slots[c->open_slot].frame > completed) {
            return VK_ERROR_VALIDATION_FAILED_EXT;
        }
        c->open_slot = -1;
    }
    for (std::uint32_t s = 0; s < SLOTS; ++s) {
        if (!c->slots[s].busy || c->slots[s].frame > completed) {
            continue;
        }
        // The time stamps are read before the slot is released, since the next frame in it will
        // reuse the same queries.
        CollectProfile(*c, s);
        if (c->vk.ResetDescriptorPool(c->device, c->pools[s], 0) != VK_SUCCESS) {
            return VK_ERROR_DEVICE_LOST;
        }
        c->slots[s] = FrameSlot{};
    }
    // A freed upload is replaced by the last one in the table, and i stays where it is so that the
    // moved one is tested too. An upload that has not been recorded is kept whatever its number,
    // because its data has not been copied yet.
    for (std::uint32_t i = 0; i < c->upload_count;) {
        PendingUpload& u = c->uploads[i];
        if (u.recorded && u.free_after <= completed) {
            DestroyUpload(*c, u);
            c->uploads[i] = c->uploads[c->upload_count - 1];
            c->uploads[--c->upload_count] = PendingUpload{};
        } else {
            ++i;
        }
    }
    return VK_SUCCESS;
}

// Stores the layout, stages and access of an image that the caller owns, for RegisterResource to
// look up by its view. Calling it again for the same view replaces the stored state instead of
// taking another place in the table.
VkResult ffxFsr4VkSetExternalImageState(FfxInterface* table,
                                        const Fsr4VkExternalImageState* state) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The size field has to match this build's record. The home layout may be neither undefined
    // nor preinitialised, since Vulkan does not allow a transition into either of these.
    if (state == nullptr || state->size != sizeof(Fsr4VkExternalImageState) ||
        state->image == VK_NULL_HANDLE || state->view == VK_NULL_HANDLE ||
        state->current_stages == 0 || state->home_stages == 0 ||
        state->home_layout == VK_IMAGE_LAYOUT_UNDEFINED ||
        state->home_layout == VK_IMAGE_LAYOUT_PREINITIALIZED) {
        return VK_ERROR_VALIDATION_FAILED_EXT;
    }
    for (std::uint32_t i = 0; i < c->external_count; ++i) {
        if (c->external[i].view == state->view) {
            c->external[i] = *state;
            return VK_SUCCESS;
        }
    }
    // Tested after the search, so a known view can still be updated when the table is full.
    if (c->external_count >= MAX_EXTERNAL) {
        return VK_ERROR_OUT_OF_POOL_MEMORY;
    }
    c->external[c->external_count++] = *state;
    return VK_SUCCESS;
}

// The shared lookup of the image queries below. It gives null for a bad context, an index out of
// range, a buffer or a destroyed entry, which the queries turn into a null handle or 0.
static const ResourceEntry* ImageEntry(FfxInterface* table, std::uint32_t index) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || index >= c->resource_count || c->resources[index].kind != 2) {
        return nullptr;
    }
    return &c->resources[index];
}

VkImage ffxFsr4VkGetImage(FfxInterface* table, std::uint32_t index) {
    const ResourceEntry* e = ImageEntry(table, index);
    return e != nullptr ? e->image : VK_NULL_HANDLE;
}
std::uint32_t ffxFsr4VkGetWidth(FfxInterface* table, std::uint32_t index) {
    const ResourceEntry* e = ImageEntry(table, index);
    return e != nullptr ? e->width : 0;
}
std::uint32_t ffxFsr4VkGetHeight(FfxInterface* table, std::uint32_t index) {
    const ResourceEntry* e = ImageEntry(table, index);
    return e != nullptr ? e->height : 0;
}
// Set for an image that CreateResource made until it is marked as initialised. A registered image
// gives 0, since its layout came with its external state.
std::uint32_t ffxFsr4VkNeedsInitialTransition(FfxInterface* table, std::uint32_t index) {
    const ResourceEntry* e = ImageEntry(table, index);
    return e != nullptr ? e->needs_first_transition : 0;
}
// To be called once the first transition has been recorded; other indices are ignored. ContextOf
// needs no second null test, because ImageEntry has just found the entry through it.
void ffxFsr4VkMarkImageInitialized(FfxInterface* table, std::uint32_t index) {
    if (ImageEntry(table, index) != nullptr) {
        ContextOf(table)->resources[index].needs_first_transition = 0;
    }
}

// Lends the context's own copy of the weights, valid until the context is destroyed and not to be
// freed by the caller. Without a context, or when none were supplied, the result is null and the
// size 0. The size pointer may be null.
const void* ffxFsr4VkGetModelInitializer(FfxInterface* table, std::uint64_t* size) {
    BackendContext* c = ContextOf(table);
    if (size != nullptr) {
        *size = c != nullptr ? c->initializer_size : 0;
    }
    return c != nullptr ? c->initializer : nullptr;
}

// Follows the same rules as ffxFsr4VkGetModelInitializer: a borrowed pointer, with null and size 0
// when there are no weights.
const void* ffxFsr4VkGetPrePassWeights(FfxInterface* table, std::uint64_t* size) {
    BackendContext* c = ContextOf(table);
    if (size != nullptr) {
        *size = c != nullptr ? c->pre_weights_size : 0;
    }
    return c != nullptr ? c->pre_weights : nullptr;
}

} // extern "C"
