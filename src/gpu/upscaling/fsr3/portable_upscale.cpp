// The upscale context of the portable API: the SDK's FSR 3 upscaler on the
// caller's device, with the three shared images it asks for owned here.

#include <mutex>
#include <new>

#include "gpu/upscaling/fsr3/portable_internal.h"

using namespace Fsr3Portable;

// Runs one upscaler instance per heap-allocated context, reached from C through an opaque pointer.
// Creation checks the caller's records, builds the back end, the SDK context and the three images
// the SDK describes, and registers the pointer last, so the other entry points accept only a
// complete context. Those look the pointer up in the registry before they read its memory, then
// take its mutex. A dispatch hands the SDK the caller's images together with the owned ones.
// Teardown goes from user to used: SDK context, images, scratch block, then the struct itself.
struct FfxVkPortableUpscaleContext {
    static constexpr std::uint64_t MAGIC = 0x46535233564B4354ull;  // "FSR3VKCT"

    // Set to 0 on destruction; LiveContext reads it only after the registry has accepted the
    // pointer.
    std::uint64_t magic = MAGIC;
    FfxVkPortableDeviceInfo device{};
    FfxVkPortableUpscaleCreateInfo create{};
    DeviceFunctions vk;
    // Has to outlive `sdk_context`, which works over the scratch block held here.
    BackendState backend;
    // SDK calls receive this member's address, so the struct stays where it was allocated until it
    // is destroyed.
    Fsr3Sdk::EffectContext sdk_context;
    bool created = false;
    OwnedImage dilated_depth;
    OwnedImage dilated_motion_vectors;
    OwnedImage reconstructed_previous_depth;
    // Set by the first dispatch that succeeds; a failed one leaves it unchanged.
    bool dispatched_once = false;
    // Held during memory queries, dispatches and teardown. Creation does without it, because the
    // pointer has not been handed out yet.
    std::mutex mutex;
};

namespace {

using Context = FfxVkPortableUpscaleContext;

// Creation refuses flags outside these eight low bits: 0x100 is answered with the invalid-argument
// code, while 0x81 gets past this test.
constexpr std::uint32_t DEVICE_FLAGS_MASK = 0xFF;

// The low seven bits go through unchanged, and debug checking is translated to the SDK's own bit.
// Flags of 0x05 without debug checking stay 0x05.
std::uint32_t UpscalerFlags(std::uint32_t flags) {
    std::uint32_t mapped = flags & 0x7F;
    if ((flags & FFX_VK_PORTABLE_FLAG_DEBUG_CHECKING) != 0) {
        mapped |= Fsr3Sdk::UPSCALER_DEBUG_CHECKING;
    }
    return mapped;
}

// The SDK context has to be gone first, or never have existed, because its dispatches work on
// these images.
void DestroyImages(Context& c) {
    DestroyOwnedImage(c.device, c.vk, c.dilated_depth);
    DestroyOwnedImage(c.device, c.vk, c.dilated_motion_vectors);
    DestroyOwnedImage(c.device, c.vk, c.reconstructed_previous_depth);
}

/// Frees a context that never became live.
std::int32_t Abandon(Context* c, std::int32_t code) {
    // Reached from several stages of creation, so images and scratch block may still have their
    // null defaults. An SDK context that was made must be destroyed by the caller beforehand,
    // since this function does not do it and the scratch block goes away here.
    DestroyImages(*c);
    FreeBackend(c->backend);
    delete c;
    return code;
}

// The order of the two tests matters: the registry compares the pointer alone, and only a
// registered one has its magic read. A stale pointer is therefore turned away without its freed
// memory being touched.
Context* LiveContext(FfxVkPortableUpscaleContext* context) {
    if (!IsLiveContext(context) || context->magic != Context::MAGIC) {
        return nullptr;
    }
    return context;
}

} // namespace

extern "C" {

std::int32_t ffxVkPortableUpscaleContextCreate(const FfxVkPortableDeviceInfo* device,
                                               const FfxVkPortableUpscaleCreateInfo* create,
                                               FfxVkPortableUpscaleContext** out_context) {
    if (out_context == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    *out_context = nullptr;
    // From here on each failure leaves the caller's pointer null, because it was cleared before
    // the other arguments were looked at.
    if (device == nullptr || create == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    // Sizes are compared before any other field is read, since a shorter record may not contain
    // those fields.
    if (device->size < DEVICE_INFO_MIN || create->size < UPSCALE_CREATE_MIN) {
        return FFX_VK_PORTABLE_ERROR_STRUCT_SIZE;
    }
    if (device->physical_device == VK_NULL_HANDLE || device->device == VK_NULL_HANDLE ||
        device->get_device_proc_addr == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    if (ffxVkPortableValidateUpscaleCreateInfo(create) != 0 ||
        (create->flags & ~DEVICE_FLAGS_MASK) != 0) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    FfxVkPortableDeviceCapabilities caps{};
    caps.size = sizeof(caps);
    if (const std::int32_t code = ffxVkPortableQueryDeviceCapabilities(device->physical_device, &caps);
        code != FFX_VK_PORTABLE_OK) {
        return code;
    }
    // Both are needed: the physical device has to be capable, and the caller has to state in the
    // record that the device was set up for upscaling.
    if (caps.fsr3_usable == 0 || device->upscale != 1) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    const Fsr3Sdk::Api& sdk = Fsr3Sdk::Current();
    if (!sdk.present) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }

    // The nothrow form turns a failed allocation into a result code; an exception must not leave a
    // C entry point.
    Context* const c = new (std::nothrow) Context;
    if (c == nullptr) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    c->device = *device;
    c->create = *create;
    // The stored copies carry this build's record size, so later validation against `c->create`
    // does not depend on the size the caller wrote.
    c->device.size = sizeof(c->device);
    c->create.size = sizeof(c->create);
    if (!c->vk.Load(c->device)) {
        return Abandon(c, FFX_VK_PORTABLE_ERROR_NULL);
    }
    if (const std::int32_t code = MakeBackend(sdk, c->device, c->backend);
        code != FFX_VK_PORTABLE_OK) {
        return Abandon(c, code);
    }

    Fsr3Sdk::UpscalerDescription description;
    description.flags = UpscalerFlags(create->flags);
    description.max_render_width = create->max_render_size.width;
    description.max_render_height = create->max_render_size.height;
    description.upscale_width = create->upscale_size.width;
    description.upscale_height = create->upscale_size.height;
    if ((create->flags & FFX_VK_PORTABLE_FLAG_DEBUG_CHECKING) != 0) {
        description.message = &PrintSdkMessage;
    }
    // The interface is copied, so the wrapper installed below replaces the entry in `description`
    // only.
    description.backend = c->backend.interface;
    TrackedCreation tracking;
    Fsr3Sdk::ErrorCode result;
    {
        // The inner block limits the tracking to the one SDK call that creates the back-end
        // context.
        const TrackingScope scope{description.backend, tracking};
        result = sdk.upscaler_create(&c->sdk_context, description);
    }
    if (result != Fsr3Sdk::OK) {
        // A failed creation may still have got as far as making its back-end context. Only then is
        // there something for the SDK to destroy, and it must happen before Abandon frees the
        // scratch block underneath.
        if (tracking.created) {
            sdk.upscaler_destroy(&c->sdk_context);
        }
        return Abandon(c, MapSdkError(result));
    }
    c->created = true;

    Fsr3Sdk::UpscalerSharedResources shared;
    std::int32_t code = MapSdkError(sdk.upscaler_shared_resources(&c->sdk_context, &shared));
    // The first error is kept in `code` and skips the remaining steps. Descriptions 0, 1 and 2
    // must stay paired with these three images, which are later passed to the dispatch under the
    // same names.
    if (code == FFX_VK_PORTABLE_OK) {
        code = CreateOwnedImage(c->device, c->vk, shared.descriptions[0],
                                u"portable FSR3 dilated depth", c->dilated_depth);
    }
    if (code == FFX_VK_PORTABLE_OK) {
        code = CreateOwnedImage(c->device, c->vk, shared.descriptions[1],
                                u"portable FSR3 dilated motion vectors", c->dilated_motion_vectors);
    }
    if (code == FFX_VK_PORTABLE_OK) {
        code = CreateOwnedImage(c->device, c->vk, shared.descriptions[2],
                                u"portable FSR3 reconstructed previous depth",
                                c->reconstructed_previous_depth);
    }
    // Registering comes last, so a context that failed half-way never counts as live.
    if (code == FFX_VK_PORTABLE_OK && !RegisterContext(c)) {
        code = FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    if (code != FFX_VK_PORTABLE_OK) {
        sdk.upscaler_destroy(&c->sdk_context);
        return Abandon(c, code);
    }
    *out_context = c;
    return FFX_VK_PORTABLE_OK;
}

std::int32_t ffxVkPortableUpscaleContextGetMemoryUsage(FfxVkPortableUpscaleContext* context,
                                                       FfxVkPortableMemoryUsage* usage) {
    if (context == nullptr || usage == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    if (usage->size < MEMORY_USAGE_MIN) {
        return FFX_VK_PORTABLE_ERROR_STRUCT_SIZE;
    }
    Context* const c = LiveContext(context);
    if (c == nullptr || !c->created) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const std::scoped_lock lock{c->mutex};
    std::uint64_t total = 0;
    std::uint64_t aliasable = 0;
    const std::int32_t code =
        MapSdkError(Fsr3Sdk::Current().upscaler_memory_usage(&c->sdk_context, &total, &aliasable));
    // The caller's record is written only on success and keeps its old figures otherwise.
    if (code == FFX_VK_PORTABLE_OK) {
        usage->total_bytes = total;
        usage->aliasable_bytes = aliasable;
    }
    return code;
}

std::int32_t ffxVkPortableUpscaleContextRecordDispatch(
    FfxVkPortableUpscaleContext* context, const FfxVkPortableUpscaleDispatchInfo* dispatch) {
    if (context == nullptr || dispatch == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    if (dispatch->size < UPSCALE_DISPATCH_MIN) {
        return FFX_VK_PORTABLE_ERROR_STRUCT_SIZE;
    }
    Context* const c = LiveContext(context);
    // Validation runs against the stored creation record, which does not change after creation and
    // so is read ahead of the lock.
    if (c == nullptr || !c->created ||
        ffxVkPortableValidateUpscaleDispatchInfo(&c->create, dispatch) != 0) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const std::scoped_lock lock{c->mutex};
    const FfxVkPortableUpscaleDispatchInfo& d = *dispatch;
    Fsr3Sdk::UpscalerDispatch sdk_dispatch;
    sdk_dispatch.command_buffer = d.command_buffer;
    sdk_dispatch.color = ToSdkResource(d.color, u"portable FSR3 color");
    sdk_dispatch.depth = ToSdkResource(d.depth, u"portable FSR3 depth");
    sdk_dispatch.motion_vectors = ToSdkResource(d.motion_vectors, u"portable FSR3 motion vectors");
    sdk_dispatch.exposure = ToSdkResource(d.exposure, u"portable FSR3 exposure");
    sdk_dispatch.reactive = ToSdkResource(d.reactive, u"portable FSR3 reactive mask");
    sdk_dispatch.transparency_and_composition = ToSdkResource(
        d.transparency_and_composition, u"portable FSR3 transparency and composition mask");
    sdk_dispatch.output = ToSdkResource(d.output, u"portable FSR3 output");
    // New images hold no meaningful data, so they are declared undefined until a dispatch has
    // succeeded. If the first one fails, the next declares them undefined again.
    const bool undefined = !c->dispatched_once;
    sdk_dispatch.dilated_depth = c->dilated_depth.Resource(undefined);
    sdk_dispatch.dilated_motion_vectors = c->dilated_motion_vectors.Resource(undefined);
    sdk_dispatch.reconstructed_previous_depth = c->reconstructed_previous_depth.Resource(undefined);
    sdk_dispatch.jitter_offset[0] = d.jitter_offset[0];
    sdk_dispatch.jitter_offset[1] = d.jitter_offset[1];
    sdk_dispatch.motion_vector_scale[0] = d.motion_vector_scale[0];
    sdk_dispatch.motion_vector_scale[1] = d.motion_vector_scale[1];
    sdk_dispatch.render_width = d.render_size.width;
    sdk_dispatch.render_height = d.render_size.height;
    sdk_dispatch.upscale_width = d.upscale_size.width;
    sdk_dispatch.upscale_height = d.upscale_size.height;
    sdk_dispatch.enable_sharpening = d.enable_sharpening != 0;
    sdk_dispatch.sharpness = d.sharpness;
    sdk_dispatch.frame_time_ms = d.frame_time_ms;
    sdk_dispatch.pre_exposure = d.pre_exposure;
    sdk_dispatch.reset = d.reset != 0;
    sdk_dispatch.camera_near = d.camera_near;
    sdk_dispatch.camera_far = d.camera_far;
    sdk_dispatch.vertical_fov = d.vertical_fov;
    sdk_dispatch.view_space_to_meters = d.view_space_to_meters;
    const std::int32_t code =
        MapSdkError(Fsr3Sdk::Current().upscaler_dispatch(&c->sdk_context, sdk_dispatch));
    if (code == FFX_VK_PORTABLE_OK) {
        c->dispatched_once = true;
    }
    return code;
}

std::int32_t ffxVkPortableUpscaleContextDestroy(FfxVkPortableUpscaleContext* context) {
    if (context == nullptr) {
        // Destroying null is a successful no-op, as with `free`.
        return FFX_VK_PORTABLE_OK;
    }
    Context* const c = LiveContext(context);
    if (c == nullptr) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    // Removed from the registry before anything is torn down, so later calls with this pointer,
    // including a second destroy, get the invalid-argument code.
    UnregisterContext(c);
    Fsr3Sdk::ErrorCode result = Fsr3Sdk::OK;
    {
        // The block ends before `delete` because the lock must release the mutex while the context
        // that contains it still exists. Vulkan also requires that submitted work using the images
        // has finished by now, which the caller has to ensure.
        const std::scoped_lock lock{c->mutex};
        c->magic = 0;
        if (c->created) {
            result = Fsr3Sdk::Current().upscaler_destroy(&c->sdk_context);
            c->created = false;
        }
        DestroyImages(*c);
        FreeBackend(c->backend);
    }
    delete c;
    // An SDK error is reported although everything has been freed by then; the call must not be
    // repeated with the same pointer.
    return MapSdkError(result);
}

} // extern "C"
