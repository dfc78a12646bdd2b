// FSR 3.1.6 frame generation over the FSR 3.1.5 Vulkan bridge: the SDK's
// optical-flow and frame-interpolation contexts created on the bridge's
// interface, the five images they share, and per frame the caller's images
// imported for prepare and dispatch and kept until the frame is retired.

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "gpu/upscaling/fsr3/ffx_vk_fsr3_bridge.h"
#include "gpu/upscaling/fsr3/ffx_vk_fsr3_frame_generation.h"
#include "gpu/upscaling/fsr3/fsr3_sdk.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Fsr3FrameGeneration {

// A Vulkan image, its memory and its registration with the bridge, owned together by the context.
// FreeShared undoes all three, and any of them may still be empty when creation stopped half way.
struct OwnedSharedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Set only once the memory allocation succeeds; the memory usage query adds it to the SDK's
    // own total.
    std::uint64_t allocation_size = 0;
    // Bridge registration of the image, which has to be released while the bridge still exists.
    BridgeResource* resource = nullptr;
    // The form of the image the effects take, resolved once at creation and then handed to them
    // each frame.
    Fsr3Sdk::Resource sdk;
};

// The imports of one successfully dispatched frame. They wait here because the GPU may still be
// reading or writing those images after recording has ended.
struct RetainedFrame {
    std::uint64_t frame_id = 0;
    std::vector<FfxVkFsr3_3_1_5Resource> imports;
};

} // namespace Fsr3FrameGeneration

using Fsr3FrameGeneration::OwnedSharedImage;
using Fsr3FrameGeneration::RetainedFrame;

// State of one frame generation instance. A frame goes from prepare to dispatch to retire, and
// only one frame can be prepared at a time, though several dispatched ones may wait in the
// retained list.
struct FfxVkFsr3_3_1_6FrameGenerationContext {
    VkPhysicalDevice physical_device = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    // Upper bound for the render size of each prepare; the size may change from frame to frame
    // below it, while the display size is fixed at creation.
    std::uint32_t max_render_width = 0, max_render_height = 0;
    std::uint32_t display_width = 0, display_height = 0;
    // Owned by the context and destroyed last, because imports, shared images and both effects
    // were made through it.
    FfxVkFsr3_3_1_5Bridge* bridge = nullptr;
    Fsr3Sdk::BackendInterface interface;
    Fsr3Sdk::EffectContext optical_flow;
    Fsr3Sdk::EffectContext interpolation;
    // Tells Release whether the effect context was really created, so that a creation which failed
    // half way destroys only what exists.
    bool optical_flow_created = false;
    bool interpolation_created = false;
    // False until the first successful prepare setup has moved the shared images to the general
    // layout and run the effects' pending jobs.
    bool shared_initialised = false;
    // True between a prepare that got its imports and the dispatch or retire that ends it. While
    // it is false, current_imports is empty.
    bool prepared = false;
    std::uint64_t prepared_frame_id = 0;
    std::uint32_t prepared_render_width = 0, prepared_render_height = 0;
    // Format shared by the colour input, the presented colour and the output; creation admits only
    // two values.
    VkFormat format = VK_FORMAT_UNDEFINED;
    // The three prepared handles are kept only for comparison: dispatch demands the same colour
    // image and refuses an output that is one of the inputs.
    VkImage prepared_color = VK_NULL_HANDLE;
    VkImage prepared_depth = VK_NULL_HANDLE;
    VkImage prepared_motion = VK_NULL_HANDLE;
    // Resolved colour from prepare, reused by dispatch so that the same image is not imported
    // twice in a frame.
    Fsr3Sdk::Resource prepared_color_resource;
    /// Optical-flow vectors, scene-change detection, dilated depth, dilated
    /// motion vectors, reconstructed previous depth.
    OwnedSharedImage shared[5];
    // Imports of the frame being recorded: colour, depth and motion from prepare, then the output
    // and an optional distortion field from dispatch.
    std::vector<FfxVkFsr3_3_1_5Resource> current_imports;
    std::vector<RetainedFrame> retained;
};

namespace {

using Context = FfxVkFsr3_3_1_6FrameGenerationContext;

constexpr const char* STAGE_ABSENT = "optical-flow and frame-interpolation effects (not in this build)";
constexpr const char* STAGE_SHARED = "allocate dilated motion vectors";

// Vulkan entry points come from Vulkan-Hpp's global dispatcher, which must have been initialised
// for the device before any call here.
const vk::DispatchLoaderDynamic& D() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

// Folds SDK codes into the values of the C interface: 0 for success, -1 for bad arguments, -2 for
// lack of memory and -3 for every other code.
std::int32_t MapSdk(Fsr3Sdk::ErrorCode code) {
    if (code == Fsr3Sdk::OK) {
        return 0;
    }
    if (code == Fsr3Sdk::ERROR_INVALID_POINTER || code == Fsr3Sdk::ERROR_INVALID_ARGUMENT) {
        return -1;
    }
    if (code == Fsr3Sdk::ERROR_OUT_OF_MEMORY) {
        return -2;
    }
    return -3;
}

bool Finite(float v) {
    return std::isfinite(v);
}
// Rejects zero, negative values, NaN and infinity, so an infinite far plane does not pass
// CameraOk.
bool Positive(float v) {
    return std::isfinite(v) && v > 0.0f;
}
bool FiniteVector(const float (&v)[3]) {
    return Finite(v[0]) && Finite(v[1]) && Finite(v[2]);
}
// Equal bounds pass, so 0 and 0 is accepted, while a negative minimum or a maximum below the
// minimum is refused.
bool LuminanceOk(float min, float max) {
    return std::isfinite(min) && min >= 0.0f && std::isfinite(max) && max >= min;
}
// Expects near strictly below far. A caller using reversed depth must still give the planes in
// this order: 0.1 and 1000 pass, 1000 and 0.1 do not.
bool CameraOk(float near, float far, float metres, float fov) {
    return Positive(near) && Positive(far) && Positive(metres) && Positive(fov) && near < far;
}

// The format must match exactly, but the image may be larger than asked and may carry extra usage
// flags. With a required 1280x720, an image of 1920x1080 passes and one of 1280x719 fails.
bool ImageOk(const FfxVkFsr3_3_1_6FrameGenerationImage& image, VkFormat format,
             std::uint32_t width, std::uint32_t height, VkImageUsageFlags usage) {
    return image.image != VK_NULL_HANDLE && image.format == format && image.width >= width &&
           image.height >= height && (image.usage & usage) == usage;
}

// Covers the formats accepted for shared images. VK_FORMAT_UNDEFINED is the signal for an
// unsupported one, which MakeSharedImage turns into a failure.
VkFormat SharedFormat(Fsr3Sdk::SurfaceFormat format) {
    switch (format) {
    case Fsr3Sdk::SurfaceFormat::R8_UINT:
        return VK_FORMAT_R8_UINT;
    case Fsr3Sdk::SurfaceFormat::R32_UINT:
        return VK_FORMAT_R32_UINT;
    case Fsr3Sdk::SurfaceFormat::R8G8B8A8_UNORM:
        return VK_FORMAT_R8G8B8A8_UNORM;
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

// Works on a partly built image because each handle is tested by itself. The bridge lets go first,
// then the image is destroyed, then the memory it was bound to is freed.
void FreeShared(Context& c, OwnedSharedImage& s) {
    if (s.resource != nullptr) {
        ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c.bridge, s.resource);
    }
    if (s.image != VK_NULL_HANDLE) {
        D().vkDestroyImage(c.device, s.image, nullptr);
    }
    if (s.memory != VK_NULL_HANDLE) {
        D().vkFreeMemory(c.device, s.memory, nullptr);
    }
    // Back to empty handles, so a second call on the same entry does nothing.
    s = OwnedSharedImage{};
}

/// One shared image from an effect's description; false after its line.
bool MakeSharedImage(Context& c, const Fsr3Sdk::ResourceDescription& desc, OwnedSharedImage& out) {
    // Kept as a raw number for the messages, since a format that SharedFormat doesn't know can't
    // be logged as a Vulkan one.
    const auto format_number = static_cast<std::uint32_t>(desc.format);
    if (desc.type != Fsr3Sdk::ResourceType::Texture2D) {
        std::fprintf(stderr,
                     "FSR3.1.6 shared resource is not a 2D image: type=%u format=%u extent=%ux%u\n",
                     static_cast<unsigned>(desc.type), format_number, desc.width, desc.height);
        return false;
    }
    const VkFormat format = SharedFormat(desc.format);
    if (format == VK_FORMAT_UNDEFINED || desc.width == 0 || desc.height == 0) {
        std::fprintf(stderr, "FSR3.1.6 shared image unsupported: format=%u extent=%ux%u mip=%u\n",
                     format_number, desc.width, desc.height, desc.mip_count);
        return false;
    }
    VkImageCreateInfo create{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    create.imageType = VK_IMAGE_TYPE_2D;
    create.format = format;
    create.extent = {desc.width, desc.height, 1};
    // A description with a mip count of 0 still gets one level, as Vulkan requires at least one.
    create.mipLevels = std::max(1u, desc.mip_count);
    create.arrayLayers = 1;
    create.samples = VK_SAMPLE_COUNT_1_BIT;
    create.tiling = VK_IMAGE_TILING_OPTIMAL;
    // Sampled and storage usage let compute passes read and write the image; the transfer bits
    // also permit copies and clears.
    create.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    create.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (D().vkCreateImage(c.device, &create, nullptr, &out.image) != VK_SUCCESS) {
        out.image = VK_NULL_HANDLE;
        std::fprintf(stderr, "FSR3.1.6 shared image vkCreateImage failed: format=%d\n",
                     static_cast<int>(format));
        return false;
    }
    VkMemoryRequirements requirements{};
    D().vkGetImageMemoryRequirements(c.device, out.image, &requirements);
    VkPhysicalDeviceMemoryProperties properties{};
    D().vkGetPhysicalDeviceMemoryProperties(c.physical_device, &properties);
    // Picks the first memory type that the image allows and that is device local. With
    // memoryTypeBits 0b0110, where type 1 is host memory and type 2 is device local, the result is
    // 2. It stays -1 if none fits, and there is no fallback to other memory.
    std::int32_t type = -1;
    for (std::uint32_t i = 0; i < properties.memoryTypeCount && type < 0; ++i) {
        if ((requirements.memoryTypeBits & (1u << i)) != 0 &&
            (properties.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
            type = static_cast<std::int32_t>(i);
        }
    }
    // One flag covers three failures: no fitting memory type, a failed allocation and a failed
    // bind.
    bool bound = false;
    if (type >= 0) {
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex = static_cast<std::uint32_t>(type);
        if (D().vkAllocateMemory(c.device, &allocate, nullptr, &out.memory) == VK_SUCCESS) {
            out.allocation_size = requirements.size;
            bound = D().vkBindImageMemory(c.device, out.image, out.memory, 0) == VK_SUCCESS;
        } else {
            out.memory = VK_NULL_HANDLE;
        }
    }
    // The image, and perhaps its memory, stay in `out` here. The caller must run FreeShared on it,
    // which creation does through Release.
    if (!bound) {
        std::fprintf(stderr, "FSR3.1.6 shared image allocation/bind failed: format=%d bits=%x\n",
                     static_cast<int>(format), requirements.memoryTypeBits);
        return false;
    }
    // The import declares the general layout although the image is still undefined. The barrier in
    // the first prepare makes this true before the effects' jobs are executed.
    BridgeImageImport import{};
    import.image = out.image;
    import.format = format;
    import.width = desc.width;
    import.height = desc.height;
    import.mip_levels = create.mipLevels;
    import.array_layers = 1;
    import.layout = VK_IMAGE_LAYOUT_GENERAL;
    import.state = static_cast<std::uint32_t>(Fsr3Sdk::ResourceState::UnorderedAccess);
    import.usage = create.usage;
    out.resource = ffxVkFsr3_3_1_5BridgeImportImage(c.bridge, &import);
    if (out.resource != nullptr) {
        out.sdk = ffxVkFsr3_3_1_5BridgeResolveResource(c.bridge, out.resource);
    }
    // A registration alone is not enough: the effects need a resolved backend resource, so an
    // empty one counts as a failed import too.
    if (out.resource == nullptr || out.sdk.backend_resource == nullptr) {
        std::fprintf(stderr, "FSR3.1.6 shared image bridge import failed: format=%d extent=%ux%u\n",
                     static_cast<int>(format), desc.width, desc.height);
        return false;
    }
    return true;
}

// Clearing the list after the releases prevents a second release of the same import and leaves the
// vector ready for the next frame.
void ReleaseImports(Context& c, std::vector<FfxVkFsr3_3_1_5Resource>& imports) {
    for (FfxVkFsr3_3_1_5Resource r : imports) {
        ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c.bridge, r);
    }
    imports.clear();
}

// Tears down a complete or a partly created context, then deletes it. The GPU must have finished
// all work that uses its images, as Vulkan forbids destroying them while in use.
void Release(Context* c) {
    ReleaseImports(*c, c->current_imports);
    for (RetainedFrame& frame : c->retained) {
        ReleaseImports(*c, frame.imports);
    }
    c->retained.clear();
    const Fsr3Sdk::Api& sdk = Fsr3Sdk::Current();
    // The effects go before the shared images and the bridge, since they were created on the
    // bridge's interface and record work on those images.
    if (c->interpolation_created && sdk.interpolation_destroy != nullptr) {
        sdk.interpolation_destroy(&c->interpolation);
    }
    if (c->optical_flow_created && sdk.optical_flow_destroy != nullptr) {
        sdk.optical_flow_destroy(&c->optical_flow);
    }
    for (OwnedSharedImage& s : c->shared) {
        FreeShared(*c, s);
    }
    // Nothing may be released through the bridge after this point, so every import and shared
    // image has to be gone by now.
    ffxVkFsr3_3_1_5DestroyBridge(c->bridge);
    delete c;
}

/// Imports one caller image for this frame, in `state`.
FfxVkFsr3_3_1_5Resource Import(Context& c, const FfxVkFsr3_3_1_6FrameGenerationImage& image,
                               Fsr3Sdk::ResourceState state) {
    // Only the first mip level and layer are described. The layout is the one the caller states,
    // so the image must really be in it when the recorded work runs.
    BridgeImageImport import{};
    import.image = image.image;
    import.format = image.format;
    import.width = image.width;
    import.height = image.height;
    import.mip_levels = 1;
    import.array_layers = 1;
    import.layout = image.layout;
    import.state = static_cast<std::uint32_t>(state);
    import.usage = image.usage;
    return ffxVkFsr3_3_1_5BridgeImportImage(c.bridge, &import);
}

// Two-way choice that relies on creation having refused all formats but these two; any other value
// would come out as R16G16B16A16_FLOAT.
Fsr3Sdk::SurfaceFormat SdkFrameFormat(VkFormat format) {
    return format == VK_FORMAT_R8G8B8A8_UNORM ? Fsr3Sdk::SurfaceFormat::R8G8B8A8_UNORM
                                              : Fsr3Sdk::SurfaceFormat::R16G16B16A16_FLOAT;
}

} // namespace

extern "C" {

// Builds the context in dependency order: bridge, interface, optical flow, interpolation, then the
// shared images whose descriptions the two effects supply. `*out` is set to the context only when
// all of it succeeded; after valid arguments, a failure leaves it null.
std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextCreate(
    const FfxVkFsr3_3_1_6FrameGenerationCreateInfo* info,
    FfxVkFsr3_3_1_6FrameGenerationContext** out) {
    if (info == nullptr || out == nullptr || info->physical_device == VK_NULL_HANDLE ||
        info->device == VK_NULL_HANDLE || info->max_render_width == 0 ||
        info->max_render_height == 0 || info->display_width == 0 || info->display_height == 0 ||
        (info->format != VK_FORMAT_R8G8B8A8_UNORM &&
         info->format != VK_FORMAT_R16G16B16A16_SFLOAT)) {
        return -1;
    }
    *out = nullptr;
    const Fsr3Sdk::Api& sdk = Fsr3Sdk::Current();
    // Tested before anything is allocated, so this exit has nothing to undo.
    if (!sdk.present || sdk.optical_flow_create == nullptr || sdk.interpolation_create == nullptr) {
        // The SDK's effects are not part of this build: nothing is made.
        std::fprintf(stderr, "FSR3.1.6 FI/OF public context failed at %s (FFX %u)\n", STAGE_ABSENT,
                     static_cast<unsigned>(Fsr3Sdk::ERROR_INCOMPLETE_INTERFACE));
        return MapSdk(Fsr3Sdk::ERROR_INCOMPLETE_INTERFACE);
    }
    auto* c = new (std::nothrow) Context;
    if (c == nullptr) {
        return -2;
    }
    c->physical_device = info->physical_device;
    c->device = info->device;
    c->max_render_width = info->max_render_width;
    c->max_render_height = info->max_render_height;
    c->display_width = info->display_width;
    c->display_height = info->display_height;
    c->format = info->format;
    c->bridge = ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(info->physical_device, info->device,
                                                              nullptr);
    // Release is not usable yet because it expects a bridge, so the bare context is deleted
    // directly.
    if (c->bridge == nullptr) {
        delete c;
        return -2;
    }
    // Both effect descriptions below receive this interface, so it must be filled in before either
    // is created.
    ffxVkFsr3_3_1_5BridgeInstallInterface(c->bridge, &c->interface);

    // Common exit for failures once the bridge exists. It deletes the context, so the caller of
    // the lambda must return at once and not touch `c` again.
    const auto fail = [&](Fsr3Sdk::ErrorCode code) {
        std::fprintf(stderr, "FSR3.1.6 FI/OF public context failed at %s (FFX %u)\n", STAGE_SHARED,
                     static_cast<unsigned>(code));
        Release(c);
        return MapSdk(code);
    };
    // Optical flow works at display size, because its colour input is the full display image and
    // not the render-sized depth or motion.
    Fsr3Sdk::OpticalFlowDescription flow{};
    flow.width = c->display_width;
    flow.height = c->display_height;
    flow.backend = c->interface;
    Fsr3Sdk::ErrorCode code = sdk.optical_flow_create(&c->optical_flow, flow);
    // Interpolation is attempted only if optical flow succeeded. `code` then holds the result of
    // whichever call came last, so the one check below serves both.
    if (code == Fsr3Sdk::OK) {
        c->optical_flow_created = true;
        Fsr3Sdk::InterpolationDescription fi{};
        fi.max_render_width = c->max_render_width;
        fi.max_render_height = c->max_render_height;
        fi.display_width = c->display_width;
        fi.display_height = c->display_height;
        fi.back_buffer_format = SdkFrameFormat(c->format);
        // Taken from the back buffer format, so both sources of the interpolation have the same
        // format.
        fi.previous_interpolation_source_format = fi.back_buffer_format;
        fi.backend = c->interface;
        code = sdk.interpolation_create(&c->interpolation, fi);
        c->interpolation_created = code == Fsr3Sdk::OK;
    }
    if (code != Fsr3Sdk::OK) {
        std::fprintf(stderr, "FSR3.1.6 public FI/OF scheduler context create failed (FFX %u)\n",
                     static_cast<unsigned>(code));
        return fail(code);
    }
    Fsr3Sdk::OpticalFlowSharedResources flow_shared{};
    Fsr3Sdk::InterpolationSharedResources fi_shared{};
    // A missing query function is treated as an incomplete interface instead of being called.
    code = sdk.optical_flow_shared_resources == nullptr
               ? Fsr3Sdk::ERROR_INCOMPLETE_INTERFACE
               : sdk.optical_flow_shared_resources(&c->optical_flow, &flow_shared);
    if (code == Fsr3Sdk::OK) {
        code = sdk.interpolation_shared_resources == nullptr
                   ? Fsr3Sdk::ERROR_INCOMPLETE_INTERFACE
                   : sdk.interpolation_shared_resources(&c->interpolation, &fi_shared);
    }
    if (code != Fsr3Sdk::OK) {
        return fail(code);
    }
    // This order fixes the meaning of the indexes in `shared`: 0 and 1 belong to optical flow, 2
    // to 4 to interpolation. Prepare and dispatch use the same numbers, so changing it here means
    // changing them there.
    const Fsr3Sdk::ResourceDescription* descriptions[5] = {
        &flow_shared.descriptions[0], &flow_shared.descriptions[1], &fi_shared.descriptions[0],
        &fi_shared.descriptions[1], &fi_shared.descriptions[2]};
    for (int i = 0; i < 5; ++i) {
        // Any cause of failure is reported as out of memory, so the caller gets -2 even for an
        // unsupported format; the line printed earlier tells the real one.
        if (!MakeSharedImage(*c, *descriptions[i], c->shared[i])) {
            return fail(Fsr3Sdk::ERROR_OUT_OF_MEMORY);
        }
    }
    *out = c;
    return 0;
}

// Adds the context's own shared images to what the backend reports. The outputs are written only
// on success.
std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextGetMemoryUsage(
    FfxVkFsr3_3_1_6FrameGenerationContext* c, FfxVkFsr3_3_1_6FrameGenerationMemoryUsage* out) {
    if (c == nullptr || out == nullptr || !c->optical_flow_created || !c->interpolation_created) {
        return -1;
    }
    std::uint64_t total = 0, aliasable = 0;
    const Fsr3Sdk::ErrorCode code =
        c->interface.effect_memory_usage(&c->interface, 1, &total, &aliasable);
    if (code != Fsr3Sdk::OK) {
        return MapSdk(code);
    }
    // The backend did not allocate these five images, so their sizes are added by hand. They go
    // into the total only, not into the aliasable figure.
    for (const OwnedSharedImage& s : c->shared) {
        total += s.allocation_size;
    }
    out->total_bytes = total;
    out->aliasable_bytes = aliasable;
    return 0;
}

// Validates the whole request, imports the inputs, then records optical flow and the
// interpolation's prepare pass into the caller's command buffer. A second prepare is refused with
// -1 until the first is dispatched or retired.
std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextRecordPrepare(
    FfxVkFsr3_3_1_6FrameGenerationContext* c, const FfxVkFsr3_3_1_6FrameGenerationPrepareInfo* p) {
    if (c == nullptr || p == nullptr || c->prepared || p->command_buffer == VK_NULL_HANDLE ||
        p->render_width == 0 || p->render_height == 0 || p->render_width > c->max_render_width ||
        p->render_height > c->max_render_height || !Finite(p->jitter_x) ||
        !Finite(p->jitter_y) || !Finite(p->motion_vector_scale_x) ||
        !Finite(p->motion_vector_scale_y) || !Positive(p->frame_time_ms) ||
        !CameraOk(p->camera_near, p->camera_far, p->view_space_to_meters, p->vertical_fov) ||
        !LuminanceOk(p->min_luminance, p->max_luminance) || !FiniteVector(p->camera_position) ||
        !FiniteVector(p->camera_up) || !FiniteVector(p->camera_right) ||
        !FiniteVector(p->camera_forward) || p->transfer_function > 2 ||
        !ImageOk(p->color, c->format, c->display_width, c->display_height,
                 VK_IMAGE_USAGE_SAMPLED_BIT) ||
        !ImageOk(p->depth, VK_FORMAT_R32_SFLOAT, p->render_width, p->render_height,
                 VK_IMAGE_USAGE_SAMPLED_BIT) ||
        (!ImageOk(p->motion_vectors, VK_FORMAT_R16G16_SFLOAT, p->render_width, p->render_height,
                  VK_IMAGE_USAGE_SAMPLED_BIT) &&
         !ImageOk(p->motion_vectors, VK_FORMAT_R16G16B16A16_SFLOAT, p->render_width,
                  p->render_height, VK_IMAGE_USAGE_SAMPLED_BIT))) {
        return -1;
    }
    const Fsr3Sdk::Api& sdk = Fsr3Sdk::Current();
    // Opens the frame on the bridge before any job or import; RetireFrame later passes a frame id
    // to the same bridge to close it.
    ffxVkFsr3_3_1_5BridgeBeginFrame(c->bridge, p->frame_id);
    const VkCommandBuffer cmd = p->command_buffer;
    // Needs a command buffer, which creation doesn't have, so the work waits for the first
    // prepare.
    if (!c->shared_initialised) {
        // The shared images start undefined: one barrier takes all five to
        // general before the jobs the effects scheduled at creation run.
        VkImageMemoryBarrier barriers[5]{};
        for (int i = 0; i < 5; ++i) {
            VkImageMemoryBarrier& b = barriers[i];
            b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            b.srcAccessMask = 0;
            b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
            // An undefined old layout discards the contents, which is fine because nothing has
            // been written yet. It also makes a repeat legal if the jobs below fail and the next
            // prepare comes through here again.
            b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
            b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.image = c->shared[i].image;
            // All mip levels are included, since an effect may have asked for more than one; the
            // images have a single layer.
            b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1};
        }
        D().vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 5,
                                 barriers);
        // Runs after the barrier in the same command buffer, so the jobs find the images in the
        // general layout.
        const Fsr3Sdk::ErrorCode code = c->interface.execute_gpu_jobs(&c->interface, cmd, 1);
        if (code != Fsr3Sdk::OK) {
            return MapSdk(code);
        }
        // Set only after the jobs were recorded without error; otherwise the next prepare repeats
        // both steps.
        c->shared_initialised = true;
    }
    FfxVkFsr3_3_1_5Resource color = Import(*c, p->color, Fsr3Sdk::ResourceState::ComputeRead);
    FfxVkFsr3_3_1_5Resource depth = Import(*c, p->depth, Fsr3Sdk::ResourceState::ComputeRead);
    FfxVkFsr3_3_1_5Resource motion =
        Import(*c, p->motion_vectors, Fsr3Sdk::ResourceState::ComputeRead);
    // These start with no backend resource, so a failed import, which skips the resolving below,
    // is caught by the same test as a failed resolve.
    Fsr3Sdk::Resource color_sdk, depth_sdk, motion_sdk;
    if (color != nullptr && depth != nullptr && motion != nullptr) {
        color_sdk = ffxVkFsr3_3_1_5BridgeResolveResource(c->bridge, color);
        depth_sdk = ffxVkFsr3_3_1_5BridgeResolveResource(c->bridge, depth);
        motion_sdk = ffxVkFsr3_3_1_5BridgeResolveResource(c->bridge, motion);
    }
    if (color_sdk.backend_resource == nullptr || depth_sdk.backend_resource == nullptr ||
        motion_sdk.backend_resource == nullptr) {
        // The imports are not in current_imports yet, so they must be released here. The context
        // stays unprepared and the caller may try again.
        for (FfxVkFsr3_3_1_5Resource r : {color, depth, motion}) {
            ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c->bridge, r);
        }
        return -2;
    }
    // From here the context owns the three imports. They are recorded as such before the effects
    // run, because a failing effect may already have put commands using them into the buffer.
    c->current_imports.insert(c->current_imports.end(), {color, depth, motion});
    c->prepared = true;
    c->prepared_frame_id = p->frame_id;
    c->prepared_render_width = p->render_width;
    c->prepared_render_height = p->render_height;
    c->prepared_color = p->color.image;
    c->prepared_depth = p->depth.image;
    c->prepared_motion = p->motion_vectors.image;
    c->prepared_color_resource = color_sdk;

    // Optical flow is recorded first and writes shared images 0 and 1, which dispatch later gives
    // to the interpolation.
    Fsr3Sdk::OpticalFlowDispatch flow{};
    flow.command_buffer = cmd;
    flow.color = color_sdk;
    flow.optical_flow_vector = c->shared[0].sdk;
    flow.optical_flow_scd = c->shared[1].sdk;
    // Only the exact value 1 requests a reset; 2 or any other number counts as no reset.
    flow.reset = p->reset == 1;
    flow.backbuffer_transfer_function = p->transfer_function;
    flow.min_max_luminance[0] = p->min_luminance;
    flow.min_max_luminance[1] = p->max_luminance;
    Fsr3Sdk::ErrorCode code = sdk.optical_flow_dispatch(&c->optical_flow, flow);
    // The frame remains prepared after this error, as after one from the interpolation's prepare.
    // Retiring its id releases the imports and allows a new prepare.
    if (code != Fsr3Sdk::OK) {
        return MapSdk(code);
    }
    // Uses the render size and the depth and motion inputs; its three shared images, 2 to 4, are
    // passed again at dispatch.
    Fsr3Sdk::InterpolationPrepare fi{};
    fi.command_buffer = cmd;
    fi.render_width = p->render_width;
    fi.render_height = p->render_height;
    fi.jitter_offset[0] = p->jitter_x;
    fi.jitter_offset[1] = p->jitter_y;
    fi.motion_vector_scale[0] = p->motion_vector_scale_x;
    fi.motion_vector_scale[1] = p->motion_vector_scale_y;
    fi.frame_time_ms = p->frame_time_ms;
    fi.camera_near = p->camera_near;
    fi.camera_far = p->camera_far;
    fi.view_space_to_meters = p->view_space_to_meters;
    fi.vertical_fov = p->vertical_fov;
    fi.depth = depth_sdk;
    fi.motion_vectors = motion_sdk;
    fi.frame_id = p->frame_id;
    fi.dilated_depth = c->shared[2].sdk;
    fi.dilated_motion_vectors = c->shared[3].sdk;
    fi.reconstructed_previous_depth = c->shared[4].sdk;
    for (int k = 0; k < 3; ++k) {
        fi.camera_position[k] = p->camera_position[k];
        fi.camera_up[k] = p->camera_up[k];
        fi.camera_right[k] = p->camera_right[k];
        fi.camera_forward[k] = p->camera_forward[k];
    }
    code = sdk.interpolation_prepare(&c->interpolation, fi);
    return MapSdk(code);
}

// Second half of a frame. It must carry the id and colour image of the pending prepare, and the
// output must differ from every input, since an image can't be read as a source while it is
// overwritten as the result.
std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextRecordDispatch(
    FfxVkFsr3_3_1_6FrameGenerationContext* c, const FfxVkFsr3_3_1_6FrameGenerationDispatchInfo* d) {
    if (c == nullptr || d == nullptr || !c->prepared || d->command_buffer == VK_NULL_HANDLE ||
        d->frame_id != c->prepared_frame_id || d->display_width != c->display_width ||
        d->display_height != c->display_height || !Positive(d->frame_time_ms) ||
        !CameraOk(d->camera_near, d->camera_far, d->view_space_to_meters, d->vertical_fov) ||
        !LuminanceOk(d->min_luminance, d->max_luminance) || d->transfer_function > 2 ||
        !ImageOk(d->present_color, c->format, c->display_width, c->display_height,
                 VK_IMAGE_USAGE_SAMPLED_BIT) ||
        d->present_color.image != c->prepared_color ||
        !ImageOk(d->output, c->format, c->display_width, c->display_height,
                 VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT) ||
        d->output.image == c->prepared_color || d->output.image == c->prepared_depth ||
        d->output.image == c->prepared_motion ||
        (d->distortion_field.image != VK_NULL_HANDLE &&
         d->output.image == d->distortion_field.image)) {
        return -1;
    }
    // The distortion field is optional, and a null image means none. When present it may have any
    // extent from 1x1 up, unlike the display-sized images.
    const bool distortion = d->distortion_field.image != VK_NULL_HANDLE;
    if (distortion && !ImageOk(d->distortion_field, VK_FORMAT_R16G16_SFLOAT, 1, 1,
                               VK_IMAGE_USAGE_SAMPLED_BIT)) {
        return -1;
    }
    // Four zeros stand for the whole display. Zero width with a height of 100 is not that case and
    // is refused below.
    const bool whole = d->rect_left == 0 && d->rect_top == 0 && d->rect_width == 0 &&
                       d->rect_height == 0;
    // The limits are subtracted, not added, so that large values can't wrap around in 32 bits. On
    // a display 1920 wide, left 1900 leaves 20 columns: width 20 passes and 30 is refused. The
    // offset test before it keeps the subtraction from going below zero.
    if (!whole && (d->rect_width == 0 || d->rect_height == 0 ||
                   d->rect_left >= c->display_width || d->rect_top >= c->display_height ||
                   d->rect_width > c->display_width - d->rect_left ||
                   d->rect_height > c->display_height - d->rect_top)) {
        return -1;
    }
    FfxVkFsr3_3_1_5Resource output =
        Import(*c, d->output, Fsr3Sdk::ResourceState::UnorderedAccess);
    FfxVkFsr3_3_1_5Resource field =
        distortion ? Import(*c, d->distortion_field, Fsr3Sdk::ResourceState::ComputeRead)
                   : nullptr;
    // The new imports are dropped, but those from prepare stay and the frame is still prepared, so
    // dispatch can be tried again.
    if (output == nullptr || (distortion && field == nullptr)) {
        ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c->bridge, output);
        ffxVkFsr3_3_1_5BridgeReleaseImportedImage(c->bridge, field);
        return -2;
    }
    // Joined to the inputs before the effect is called, so that a failed dispatch still leaves
    // them owned by the frame and retire can release them.
    c->current_imports.push_back(output);
    if (field != nullptr) {
        c->current_imports.push_back(field);
    }
    Fsr3Sdk::InterpolationDispatch fi{};
    fi.command_buffer = d->command_buffer;
    fi.display_width = c->display_width;
    fi.display_height = c->display_height;
    // The render size comes from prepare, so that both passes of a frame agree on it; the dispatch
    // request has no say in it.
    fi.render_width = c->prepared_render_width;
    fi.render_height = c->prepared_render_height;
    fi.present_color = c->prepared_color_resource;
    fi.output = ffxVkFsr3_3_1_5BridgeResolveResource(c->bridge, output);
    fi.rect_left = whole ? 0 : static_cast<std::int32_t>(d->rect_left);
    fi.rect_top = whole ? 0 : static_cast<std::int32_t>(d->rect_top);
    fi.rect_width = whole ? c->display_width : d->rect_width;
    fi.rect_height = whole ? c->display_height : d->rect_height;
    fi.optical_flow_vector = c->shared[0].sdk;
    fi.optical_flow_scd = c->shared[1].sdk;
    // Taken from the optical flow image itself, whose extent the SDK chose, and not from the
    // display size.
    fi.optical_flow_width = c->shared[0].sdk.description.width;
    fi.optical_flow_height = c->shared[0].sdk.description.height;
    // Reciprocal of the display size: 1920x1080 gives about 0.00052 and 0.00093. Creation refused
    // zero sizes, so there is no division by zero.
    fi.optical_flow_scale[0] = 1.0f / static_cast<float>(c->display_width);
    fi.optical_flow_scale[1] = 1.0f / static_cast<float>(c->display_height);
    fi.optical_flow_block_size = 8;
    fi.frame_time_ms = d->frame_time_ms;
    fi.reset = d->reset == 1;
    fi.camera_near = d->camera_near;
    fi.camera_far = d->camera_far;
    fi.vertical_fov = d->vertical_fov;
    fi.view_space_to_meters = d->view_space_to_meters;
    fi.backbuffer_transfer_function = d->transfer_function;
    fi.min_max_luminance[0] = d->min_luminance;
    fi.min_max_luminance[1] = d->max_luminance;
    fi.frame_id = d->frame_id;
    fi.dilated_depth = c->shared[2].sdk;
    fi.dilated_motion_vectors = c->shared[3].sdk;
    fi.reconstructed_previous_depth = c->shared[4].sdk;
    if (field != nullptr) {
        fi.distortion_field = ffxVkFsr3_3_1_5BridgeResolveResource(c->bridge, field);
    }
    const Fsr3Sdk::ErrorCode code = Fsr3Sdk::Current().interpolation_dispatch(&c->interpolation, fi);
    // Still prepared after a failure, with all imports in current_imports, until a retire or a
    // later successful dispatch ends the frame.
    if (code != Fsr3Sdk::OK) {
        return MapSdk(code);
    }
    RetainedFrame frame;
    frame.frame_id = d->frame_id;
    // Swapping with the new frame's empty list hands over the imports and empties current_imports
    // in one step, ready for the next prepare.
    frame.imports.swap(c->current_imports);
    c->retained.push_back(std::move(frame));
    c->prepared = false;
    return 0;
}

// Releases the imports of all frames up to and including the given id. Call it only once the GPU
// has finished them, and use ids that grow over time, since an older frame with a higher id would
// be kept.
std::int32_t ffxVkFsr3_3_1_6FrameGenerationContextRetireFrame(
    FfxVkFsr3_3_1_6FrameGenerationContext* c, std::uint64_t completed_frame_id) {
    if (c == nullptr) {
        return -1;
    }
    // A prepared frame that was never dispatched is dropped as well. A later dispatch with its id
    // then gets -1, and a new prepare is possible.
    if (c->prepared && completed_frame_id >= c->prepared_frame_id) {
        ReleaseImports(*c, c->current_imports);
        c->prepared = false;
    }
    // Survivors are gathered in a second list, in their old order. With frames 5, 6 and 7 retained
    // and 6 completed, only 7 is kept.
    std::vector<RetainedFrame> kept;
    for (RetainedFrame& frame : c->retained) {
        if (frame.frame_id <= completed_frame_id) {
            ReleaseImports(*c, frame.imports);
        } else {
            kept.push_back(std::move(frame));
        }
    }
    c->retained.swap(kept);
    // The bridge is told last, after the imports of the completed frames have been released.
    ffxVkFsr3_3_1_5BridgeRetireFrame(c->bridge, completed_frame_id);
    return 0;
}

// Accepts null. For a real context, the rule of Release applies: the GPU must be done with all
// recorded frames.
void ffxVkFsr3_3_1_6FrameGenerationContextDestroy(FfxVkFsr3_3_1_6FrameGenerationContext* c) {
    if (c != nullptr) {
        Release(c);
    }
}

} // extern "C"

// Lends out the bridge without giving up ownership. The pointer ends with the context, so the
// caller must not destroy it or use it after the context is destroyed.
FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_6FrameGenerationContextBridge(
    FfxVkFsr3_3_1_6FrameGenerationContext* context) {
    return context == nullptr ? nullptr : context->bridge;
}
