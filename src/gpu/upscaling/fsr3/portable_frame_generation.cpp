// The frame-generation context of the portable API: the SDK's optical flow
// and frame interpolation on the caller's device, with the five shared images
// they ask for owned here. Each successful prepare allows one dispatch of the
// same frame.

#include <array>
#include <mutex>
#include <new>

#include "gpu/upscaling/fsr3/portable_internal.h"

using namespace Fsr3Portable;

// Turns pairs of prepare and dispatch calls into recorded frame interpolation, with an
// optical-flow effect feeding an interpolation effect. Creation checks the request and the device,
// builds a back end for each effect, creates both effects, allocates the images they describe and
// registers the finished context last. Prepare records the optical flow and the interpolation's
// preparation, then saves the frame's id, render size, source image and reset flag. The dispatch
// is checked against those saved values before it is recorded. Destruction unregisters the
// context, then releases effects, images and scratch memory in that order.
struct FfxVkPortableFrameGenerationContext {
    static constexpr std::uint64_t MAGIC = 0x4653523346474354ull;  // "FSR3FGCT"

    // Second check after the registry: LiveContext compares it, and destruction sets it to zero
    // before the teardown.
    std::uint64_t magic = MAGIC;
    // A copy of the caller's structure, used again at teardown. Pointers in it, such as the
    // allocator, are copied as pointers and must stay valid until the context is destroyed.
    FfxVkPortableDeviceInfo device{};
    FfxVkPortableFrameGenerationCreateInfo create{};
    DeviceFunctions vk;
    BackendState optical_flow_backend;
    BackendState interpolation_backend;
    Fsr3Sdk::EffectContext optical_flow;
    // Set only after the SDK call succeeded, and tells TearDown whether there is an effect to
    // destroy. The interpolation flag below works the same way.
    bool optical_flow_created = false;
    Fsr3Sdk::EffectContext interpolation;
    bool interpolation_created = false;
    // Becomes true after the first prepare in which both SDK calls succeed. Until then the shared
    // images are handed over as having undefined contents.
    bool owned_written = false;
    // A dispatch needs prepared set and dispatched clear. A successful prepare sets that pair, and
    // a successful dispatch sets dispatched, which closes the frame.
    bool prepared = false;
    bool dispatched = false;
    std::uint64_t prepared_frame_id = 0;
    FfxVkPortableExtent2D prepared_render_size{};
    // Holds the handle for comparison only; the image still belongs to the caller.
    VkImage prepared_source = VK_NULL_HANDLE;
    // Remembered so that a reset given to prepare also reaches the dispatch, even if the dispatch
    // does not ask for one.
    bool prepared_reset = false;
    OwnedImage optical_flow_vector;
    OwnedImage optical_flow_scd;
    OwnedImage dilated_depth;
    OwnedImage dilated_motion_vectors;
    OwnedImage reconstructed_previous_depth;
    // Serialises prepare, dispatch and teardown, which read and write the state above.
    std::mutex mutex;

    // Points into this context for TearDown's loop. A new shared image has to be added here, and
    // the array size raised, or it is never released.
    std::array<OwnedImage*, 5> Images() {
        return {&optical_flow_vector, &optical_flow_scd, &dilated_depth, &dilated_motion_vectors,
                &reconstructed_previous_depth};
    }
};

namespace {

using Context = FfxVkPortableFrameGenerationContext;

// Translates bit by bit, since the portable and SDK flags are separate sets. A bit without a test
// here is dropped silently.
std::uint32_t InterpolationFlags(std::uint32_t flags) {
    std::uint32_t mapped = 0;
    if ((flags & FFX_VK_PORTABLE_FLAG_HDR) != 0) {
        mapped |= Fsr3Sdk::INTERPOLATION_HDR;
    }
    if ((flags & FFX_VK_PORTABLE_FLAG_DISPLAY_RES_MOTION_VECTORS) != 0) {
        mapped |= Fsr3Sdk::INTERPOLATION_DISPLAY_RES_MOTION_VECTORS;
    }
    if ((flags & FFX_VK_PORTABLE_FLAG_JITTERED_MOTION_VECTORS) != 0) {
        mapped |= Fsr3Sdk::INTERPOLATION_JITTERED_MOTION_VECTORS;
    }
    if ((flags & FFX_VK_PORTABLE_FLAG_DEPTH_INVERTED) != 0) {
        mapped |= Fsr3Sdk::INTERPOLATION_DEPTH_INVERTED;
    }
    if ((flags & FFX_VK_PORTABLE_FLAG_DEPTH_INFINITE) != 0) {
        mapped |= Fsr3Sdk::INTERPOLATION_DEPTH_INFINITE;
    }
    if ((flags & FFX_VK_PORTABLE_FLAG_DEBUG_CHECKING) != 0) {
        mapped |= Fsr3Sdk::INTERPOLATION_DEBUG_CHECKING;
    }
    return mapped;
}

/// Destroys the SDK contexts (interpolation first), the images and the
/// scratch blocks; returns the first failing destroy.
Fsr3Sdk::ErrorCode TearDown(Context& c) {
    const Fsr3Sdk::Api& sdk = Fsr3Sdk::Current();
    Fsr3Sdk::ErrorCode first = Fsr3Sdk::OK;
    // Clearing the flag after the destroy call means that a repeated teardown would not destroy
    // the same effect twice, even if the call reported an error.
    if (c.interpolation_created) {
        first = sdk.interpolation_destroy(&c.interpolation);
        c.interpolation_created = false;
    }
    if (c.optical_flow_created) {
        const Fsr3Sdk::ErrorCode result = sdk.optical_flow_destroy(&c.optical_flow);
        // Keeps the earlier error: if both calls fail, the interpolation's code is returned, and
        // the optical flow is still destroyed.
        if (first == Fsr3Sdk::OK) {
            first = result;
        }
        c.optical_flow_created = false;
    }
    for (OwnedImage* image : c.Images()) {
        DestroyOwnedImage(c.device, c.vk, *image);
    }
    // The scratch blocks go last because the effects destroyed above were built on interfaces that
    // live in them.
    FreeBackend(c.interpolation_backend);
    FreeBackend(c.optical_flow_backend);
    return first;
}

// For contexts that were never registered, so there is no registry entry to remove. The teardown
// result is dropped in favour of the error that stopped the creation.
std::int32_t Abandon(Context* c, std::int32_t code) {
    TearDown(*c);
    delete c;
    return code;
}

/// Creates one effect context with tracked back-end creation; a failed
/// creation whose back end was made is destroyed again.
template <typename Description>
std::int32_t CreateEffect(Fsr3Sdk::ErrorCode (*create)(Fsr3Sdk::EffectContext*, const Description&),
                          Fsr3Sdk::ErrorCode (*destroy)(Fsr3Sdk::EffectContext*),
                          Fsr3Sdk::EffectContext* context, Description& description,
                          bool& created) {
    TrackedCreation tracking;
    Fsr3Sdk::ErrorCode result;
    {
        // The scope covers just the create call. It hooks the interface copy inside description,
        // which is why description is not const here.
        const TrackingScope scope{description.backend, tracking};
        result = create(context, description);
    }
    if (result != Fsr3Sdk::OK) {
        // If the SDK failed before its back end existed, there is nothing to destroy and the call
        // is skipped. If it failed afterwards, the back end would otherwise be left behind.
        if (tracking.created) {
            destroy(context);
        }
        return MapSdkError(result);
    }
    // On failure the flag stays false, so TearDown does not destroy this effect a second time.
    created = true;
    return FFX_VK_PORTABLE_OK;
}

Context* LiveContext(FfxVkPortableFrameGenerationContext* context) {
    // The registry test must come first: only a registered pointer may be dereferenced to read its
    // magic.
    if (!IsLiveContext(context) || context->magic != Context::MAGIC) {
        return nullptr;
    }
    return context;
}

bool IsValidOutput(const FfxVkPortableImage& image, VkFormat format,
                   const FfxVkPortableExtent2D& display) {
    constexpr VkImageUsageFlags needed = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    // The size is checked before the fields that depend on it. The format must match exactly,
    // while a larger image is accepted: 2048x1152 passes for a 1920x1080 display.
    return image.size >= IMAGE_MIN && image.image != VK_NULL_HANDLE && image.format == format &&
           image.width >= display.width && image.height >= display.height &&
           (image.usage & needed) == needed;
}

// Values other than 1 and 2 fall back to 0, so 7 is passed on as 0 instead of causing an error.
std::uint32_t TransferFunction(std::uint32_t value) {
    return value == 1 || value == 2 ? value : 0;
}

// References to arrays of three keep the length in the type, so an array of another length does
// not compile.
void CopyTriple(float (&to)[3], const float (&from)[3]) {
    for (int i = 0; i < 3; ++i) {
        to[i] = from[i];
    }
}

} // namespace

extern "C" {

std::int32_t ffxVkPortableFrameGenerationContextCreate(
    const FfxVkPortableDeviceInfo* device, const FfxVkPortableFrameGenerationCreateInfo* create,
    FfxVkPortableFrameGenerationContext** out_context) {
    // Tested on its own so that the output can be set to null next; every later failure then
    // leaves the caller with a null context.
    if (out_context == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    *out_context = nullptr;
    if (device == nullptr || create == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    if (device->size < DEVICE_INFO_MIN || create->size < FRAME_GEN_CREATE_MIN) {
        return FFX_VK_PORTABLE_ERROR_STRUCT_SIZE;
    }
    if (device->physical_device == VK_NULL_HANDLE || device->device == VK_NULL_HANDLE ||
        device->get_device_proc_addr == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    const Fsr3Sdk::SurfaceFormat source_format = Fsr3Sdk::FromVkFormat(create->source_format);
    const Fsr3Sdk::SurfaceFormat present_format = Fsr3Sdk::FromVkFormat(create->present_format);
    // Flags may use the low eight bits: 255 passes this limit and 256 is refused. Both formats
    // must also have an SDK equivalent, because they are handed to the interpolation effect below.
    if (ffxVkPortableValidateFrameGenerationCreateInfo(create) != 0 || create->flags >= 256 ||
        source_format == Fsr3Sdk::SurfaceFormat::Unknown ||
        present_format == Fsr3Sdk::SurfaceFormat::Unknown) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    FfxVkPortableDeviceCapabilities caps{};
    // The query refuses a structure whose size is not filled in.
    caps.size = sizeof(caps);
    if (const std::int32_t code = ffxVkPortableQueryDeviceCapabilities(device->physical_device, &caps);
        code != FFX_VK_PORTABLE_OK) {
        return code;
    }
    if (caps.fsr3_usable == 0) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }
    const Fsr3Sdk::Api& sdk = Fsr3Sdk::Current();
    if (!sdk.present) {
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    }

    // The nothrow form returns null instead of throwing through the C interface. From here on,
    // each failure must go through Abandon, or the context leaks.
    Context* const c = new (std::nothrow) Context;
    if (c == nullptr) {
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    c->device = *device;
    c->create = *create;
    // The copies carry this build's sizes rather than the caller's; c->create is what the prepare
    // and dispatch validators receive.
    c->device.size = sizeof(c->device);
    c->create.size = sizeof(c->create);
    if (!c->vk.Load(c->device)) {
        return Abandon(c, FFX_VK_PORTABLE_ERROR_NULL);
    }
    // Each effect gets a back end and scratch block of its own. If the first fails, the second is
    // not tried and keeps its empty state, which Abandon accepts.
    std::int32_t code = MakeBackend(sdk, c->device, c->optical_flow_backend);
    if (code == FFX_VK_PORTABLE_OK) {
        code = MakeBackend(sdk, c->device, c->interpolation_backend);
    }
    if (code != FFX_VK_PORTABLE_OK) {
        return Abandon(c, code);
    }

    Fsr3Sdk::OpticalFlowDescription flow;
    flow.flags = 0;
    // Optical flow runs on the interpolation source, which prepare checks against the display
    // size, so it is sized for the display and not for rendering.
    flow.width = create->display_size.width;
    flow.height = create->display_size.height;
    flow.backend = c->optical_flow_backend.interface;
    code = CreateEffect(sdk.optical_flow_create, sdk.optical_flow_destroy, &c->optical_flow, flow,
                        c->optical_flow_created);
    if (code != FFX_VK_PORTABLE_OK) {
        return Abandon(c, code);
    }
    Fsr3Sdk::InterpolationDescription interpolation;
    interpolation.flags = InterpolationFlags(create->flags);
    interpolation.max_render_width = create->max_render_size.width;
    interpolation.max_render_height = create->max_render_size.height;
    interpolation.display_width = create->display_size.width;
    interpolation.display_height = create->display_size.height;
    // The two formats have separate roles: present_format is the one the output must have at
    // dispatch, source_format the one the interpolation source must have.
    interpolation.back_buffer_format = present_format;
    interpolation.previous_interpolation_source_format = source_format;
    interpolation.backend = c->interpolation_backend.interface;
    code = CreateEffect(sdk.interpolation_create, sdk.interpolation_destroy, &c->interpolation,
                        interpolation, c->interpolation_created);
    if (code != FFX_VK_PORTABLE_OK) {
        return Abandon(c, code);
    }

    Fsr3Sdk::OpticalFlowSharedResources flow_shared;
    // The effects must exist before they can be asked which shared images they need. A failure
    // here skips the second query and the image loop, and is handled once at the end.
    code = MapSdkError(sdk.optical_flow_shared_resources(&c->optical_flow, &flow_shared));
    Fsr3Sdk::InterpolationSharedResources interpolation_shared;
    if (code == FFX_VK_PORTABLE_OK) {
        code = MapSdkError(
            sdk.interpolation_shared_resources(&c->interpolation, &interpolation_shared));
    }
    // Pairs each SDK description with its member by position, so the order follows the SDK's
    // arrays. The entries hold references, and both shared structures must therefore outlive the
    // loop.
    const struct {
        const Fsr3Sdk::ResourceDescription& description;
        const char16_t* name;
        OwnedImage& image;
    } owned[] = {
        {flow_shared.descriptions[0], u"portable FSR3 optical-flow vector", c->optical_flow_vector},
        {flow_shared.descriptions[1], u"portable FSR3 optical-flow scene change",
         c->optical_flow_scd},
        {interpolation_shared.descriptions[0], u"portable FSR3 FI dilated depth",
         c->dilated_depth},
        {interpolation_shared.descriptions[1], u"portable FSR3 FI dilated motion vectors",
         c->dilated_motion_vectors},
        {interpolation_shared.descriptions[2], u"portable FSR3 FI reconstructed previous depth",
         c->reconstructed_previous_depth},
    };
    for (const auto& entry : owned) {
        // Stops at the first failure, including one from the queries above, so a description that
        // was never filled in is not used. Images already made are released by Abandon.
        if (code != FFX_VK_PORTABLE_OK) {
            break;
        }
        code = CreateOwnedImage(c->device, c->vk, entry.description, entry.name, entry.image);
    }
    // Registration is the last step that can fail, so no other call can accept a half-built
    // context, and Abandon never sees a registered one.
    if (code == FFX_VK_PORTABLE_OK && !RegisterContext(c)) {
        code = FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    }
    if (code != FFX_VK_PORTABLE_OK) {
        return Abandon(c, code);
    }
    *out_context = c;
    return FFX_VK_PORTABLE_OK;
}

std::int32_t ffxVkPortableFrameGenerationContextPrepare(
    FfxVkPortableFrameGenerationContext* context,
    const FfxVkPortableFrameGenerationPrepareInfo* prepare,
    const FfxVkPortableImage* interpolation_source) {
    if (context == nullptr || prepare == nullptr || interpolation_source == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    Context* const c = LiveContext(context);
    if (c == nullptr || !c->optical_flow_created || !c->interpolation_created ||
        ffxVkPortableValidateFrameGenerationPrepareInfo(&c->create, prepare) != 0 ||
        !IsValidSource(*interpolation_source, c->create.source_format, c->create.display_size)) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    // Taken after the checks, which read the create data; the per-frame state from here on is
    // touched only under the lock.
    const std::scoped_lock lock{c->mutex};
    const Fsr3Sdk::Api& sdk = Fsr3Sdk::Current();
    const FfxVkPortableFrameGenerationPrepareInfo& p = *prepare;
    // Evaluated once for all five images, so both SDK calls see the same answer within one
    // prepare.
    const bool undefined = !c->owned_written;

    Fsr3Sdk::OpticalFlowDispatch flow;
    flow.command_buffer = p.command_buffer;
    flow.color = ToSdkResource(*interpolation_source, u"portable FSR3 FI interpolation source");
    flow.optical_flow_vector = c->optical_flow_vector.Resource(undefined);
    flow.optical_flow_scd = c->optical_flow_scd.Resource(undefined);
    flow.reset = p.reset != 0;
    flow.backbuffer_transfer_function = TransferFunction(p.transfer_function);
    flow.min_max_luminance[0] = p.min_luminance;
    flow.min_max_luminance[1] = p.max_luminance;
    // Optical flow is recorded first, and the interpolation's preparation follows in the same
    // command buffer. If either call fails, the saved frame state is left as it was.
    std::int32_t code = MapSdkError(sdk.optical_flow_dispatch(&c->optical_flow, flow));
    if (code != FFX_VK_PORTABLE_OK) {
        return code;
    }

    Fsr3Sdk::InterpolationPrepare fi;
    fi.command_buffer = p.command_buffer;
    fi.render_width = p.render_size.width;
    fi.render_height = p.render_size.height;
    fi.jitter_offset[0] = p.jitter_offset[0];
    fi.jitter_offset[1] = p.jitter_offset[1];
    fi.motion_vector_scale[0] = p.motion_vector_scale[0];
    fi.motion_vector_scale[1] = p.motion_vector_scale[1];
    fi.frame_time_ms = p.frame_time_ms;
    fi.camera_near = p.camera_near;
    fi.camera_far = p.camera_far;
    fi.view_space_to_meters = p.view_space_to_meters;
    fi.vertical_fov = p.vertical_fov;
    fi.depth = ToSdkResource(p.depth, u"portable FSR3 FI depth");
    fi.motion_vectors = ToSdkResource(p.motion_vectors, u"portable FSR3 FI motion vectors");
    fi.frame_id = p.frame_id;
    fi.dilated_depth = c->dilated_depth.Resource(undefined);
    fi.dilated_motion_vectors = c->dilated_motion_vectors.Resource(undefined);
    fi.reconstructed_previous_depth = c->reconstructed_previous_depth.Resource(undefined);
    CopyTriple(fi.camera_position, p.camera_position);
    CopyTriple(fi.camera_up, p.camera_up);
    CopyTriple(fi.camera_right, p.camera_right);
    CopyTriple(fi.camera_forward, p.camera_forward);
    code = MapSdkError(sdk.interpolation_prepare(&c->interpolation, fi));
    if (code != FFX_VK_PORTABLE_OK) {
        return code;
    }
    // The state changes only now that both calls have succeeded. Preparing again before a dispatch
    // replaces the earlier frame, whose id is then no longer accepted unless it is the same.
    c->owned_written = true;
    c->prepared = true;
    c->dispatched = false;
    c->prepared_frame_id = p.frame_id;
    c->prepared_render_size = p.render_size;
    c->prepared_source = interpolation_source->image;
    c->prepared_reset = p.reset != 0;
    return FFX_VK_PORTABLE_OK;
}

std::int32_t ffxVkPortableFrameGenerationContextRecordDispatch(
    FfxVkPortableFrameGenerationContext* context,
    const FfxVkPortableFrameGenerationDispatchInfo* dispatch) {
    if (context == nullptr || dispatch == nullptr) {
        return FFX_VK_PORTABLE_ERROR_NULL;
    }
    Context* const c = LiveContext(context);
    if (c == nullptr || !c->interpolation_created ||
        ffxVkPortableValidateFrameGenerationDispatchInfo(&c->create, dispatch) != 0) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    const std::scoped_lock lock{c->mutex};
    const FfxVkPortableFrameGenerationDispatchInfo& d = *dispatch;
    // The interpolation source is the HUD-less image if there is one, else the presented image.
    // The caller must have given that same image to prepare.
    const FfxVkPortableImage& source =
        d.hudless_color.image != VK_NULL_HANDLE ? d.hudless_color : d.present_color;
    const FfxVkPortableExtent2D display = c->create.display_size;
    // Read under the lock, as another thread may be preparing. After a prepare for frame 10, a
    // dispatch for 11 is refused; one for 10 succeeds, and a second for 10 is refused because
    // dispatched is set. The present image is checked even if the HUD-less one is the source.
    if (!c->prepared || c->dispatched || d.frame_id != c->prepared_frame_id ||
        source.image != c->prepared_source ||
        !IsValidSource(source, c->create.source_format, display) ||
        !IsValidSource(d.present_color, c->create.source_format, display) ||
        !IsValidOutput(d.output, c->create.present_format, display)) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }

    Fsr3Sdk::InterpolationDispatch fi;
    fi.command_buffer = d.command_buffer;
    fi.display_width = d.display_size.width;
    fi.display_height = d.display_size.height;
    // The render size comes from the prepare call, so it matches the data that call recorded.
    fi.render_width = c->prepared_render_size.width;
    fi.render_height = c->prepared_render_size.height;
    fi.present_color = ToSdkResource(d.present_color, u"portable FSR3 FI present color");
    // Without a HUD-less image this becomes an empty resource that carries only its name.
    fi.hudless_color = ToSdkResource(d.hudless_color, u"portable FSR3 FI HUDless color");
    fi.output = ToSdkResource(d.output, u"portable FSR3 FI output");
    fi.rect_left = d.rect_left;
    fi.rect_top = d.rect_top;
    fi.rect_width = d.rect_width;
    fi.rect_height = d.rect_height;
    // Prepare has written the shared images by now, so their contents are declared as defined.
    fi.optical_flow_vector = c->optical_flow_vector.Resource(false);
    fi.optical_flow_scd = c->optical_flow_scd.Resource(false);
    fi.optical_flow_width = c->optical_flow_vector.description.width;
    fi.optical_flow_height = c->optical_flow_vector.description.height;
    // The reciprocal of the display size: for 1920x1080 the factors are about 0.00052 and 0.00093.
    // The flow image's own size is passed separately above.
    fi.optical_flow_scale[0] = 1.0f / static_cast<float>(display.width);
    fi.optical_flow_scale[1] = 1.0f / static_cast<float>(display.height);
    fi.optical_flow_block_size = 8;
    fi.frame_time_ms = d.frame_time_ms;
    // A reset from either call is enough.
    fi.reset = d.reset != 0 || c->prepared_reset;
    fi.camera_near = d.camera_near;
    fi.camera_far = d.camera_far;
    fi.vertical_fov = d.vertical_fov;
    fi.view_space_to_meters = d.view_space_to_meters;
    fi.backbuffer_transfer_function = d.transfer_function;
    fi.min_max_luminance[0] = d.min_luminance;
    fi.min_max_luminance[1] = d.max_luminance;
    fi.frame_id = d.frame_id;
    fi.dilated_depth = c->dilated_depth.Resource(false);
    fi.dilated_motion_vectors = c->dilated_motion_vectors.Resource(false);
    fi.reconstructed_previous_depth = c->reconstructed_previous_depth.Resource(false);
    fi.distortion_field = ToSdkResource(d.distortion_field, u"portable FSR3 FI distortion field");
    const std::int32_t code =
        MapSdkError(Fsr3Sdk::Current().interpolation_dispatch(&c->interpolation, fi));
    // A failed dispatch leaves the frame open, so the caller may try again without a new prepare.
    if (code == FFX_VK_PORTABLE_OK) {
        c->dispatched = true;
    }
    return code;
}

// Null is accepted and does nothing. The caller must make sure that the GPU has finished the
// recorded work, since the images are destroyed at once. A second call with the same handle gets
// INVALID, because the address is no longer registered.
std::int32_t ffxVkPortableFrameGenerationContextDestroy(
    FfxVkPortableFrameGenerationContext* context) {
    if (context == nullptr) {
        return FFX_VK_PORTABLE_OK;
    }
    Context* const c = LiveContext(context);
    if (c == nullptr) {
        return FFX_VK_PORTABLE_ERROR_INVALID;
    }
    // Done before the teardown, so that calls arriving from now on are refused at the registry.
    UnregisterContext(c);
    Fsr3Sdk::ErrorCode result;
    {
        // Waits for a prepare or dispatch that holds the lock. The block must end before the
        // delete, because the mutex is part of the context and has to be unlocked while it still
        // exists.
        const std::scoped_lock lock{c->mutex};
        c->magic = 0;
        result = TearDown(*c);
    }
    delete c;
    // The context is gone even if this reports an error, so the caller must not use or destroy the
    // handle again.
    return MapSdkError(result);
}

} // extern "C"
