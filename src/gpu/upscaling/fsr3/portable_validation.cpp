// Validation of the portable API's records: every problem of a record is one
// bit of the issue mask, and the mask is the whole answer (validation never
// fails). Also the issue names and the mapping of SDK results.

#include <cmath>

#include "gpu/upscaling/fsr3/portable_internal.h"

namespace {

using namespace Fsr3Portable;

// Just above float pi: a field of view must stay below half a turn.
constexpr float FOV_LIMIT = 3.1415927f;

// The null test comes first so that `size` can be read. A record longer than the minimum passes,
// which lets callers use a larger structure.
template <typename T>
bool TooShort(const T* record, std::uint32_t minimum) {
    return record == nullptr || record->size < minimum;
}

// True only if no value is NaN or infinite; an empty list counts as finite.
bool Finite(std::initializer_list<float> values) {
    for (const float value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

// One zero side is enough: 1920 x 0 counts as zero.
bool IsZero(const FfxVkPortableExtent2D& extent) {
    return extent.width == 0 || extent.height == 0;
}

// Compares each side on its own, not the area: 1280 x 1100 exceeds 1920 x 1080 because of its
// height. Equal sizes do not exceed.
bool Exceeds(const FfxVkPortableExtent2D& size, const FfxVkPortableExtent2D& limit) {
    return size.width > limit.width || size.height > limit.height;
}

/// The checks of one image record. An optional image with a null handle is
/// fine; `cover` is the size it must at least have (0 x 0 for none).
std::uint64_t CheckImage(const FfxVkPortableImage& image, bool required,
                         const FfxVkPortableExtent2D& cover, VkImageUsageFlags needed) {
    // Returns at once, because the fields behind a too small size cannot be relied on. This
    // applies to optional images too: even an absent one needs its size filled in.
    if (image.size < IMAGE_MIN) {
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    if (image.image == VK_NULL_HANDLE && !required) {
        return 0;
    }
    std::uint64_t mask = 0;
    // A missing required image does not end the checks. A record with a valid size and zeros
    // elsewhere collects the handle, format, size and usage bits together.
    if (image.image == VK_NULL_HANDLE) {
        mask |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    if (image.format == VK_FORMAT_UNDEFINED) {
        mask |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
    }
    // A zero side is an error even when no cover is asked for. With a cover of 1920 x 1080, an
    // image of 1920 x 1072 fails and a larger one passes.
    if (image.width == 0 || image.height == 0 || image.width < cover.width ||
        image.height < cover.height) {
        mask |= FFX_VK_PORTABLE_ISSUE_RESOURCE_SIZE;
    }
    // Five conditions share the usage bit, so that bit may also mean a missing mip count or
    // aspect, more than one layer, or a state beyond the last known one. Each bit in `needed` must
    // be present, not just one of them.
    const bool usable = image.mip_levels != 0 && image.array_layers == 1 && image.aspect != 0 &&
                        image.state <= FFX_VK_PORTABLE_STATE_PRESENT &&
                        (image.usage & needed) == needed;
    if (!usable) {
        mask |= FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE;
    }
    return mask;
}

// Comparisons are written in negated form because a comparison with NaN is false: a NaN field of
// view sets the camera bit as well as the non-finite bit.
std::uint64_t CheckCamera(float near_plane, float far_plane, float fov, float meters,
                          std::uint32_t create_flags) {
    std::uint64_t mask = 0;
    if (!Finite({near_plane, far_plane, fov, meters})) {
        mask |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    // Infinite depth lifts only the rule that near lies before far. The near plane must still be
    // positive, and the far value must still be a finite number.
    const bool infinite = (create_flags & FFX_VK_PORTABLE_FLAG_DEPTH_INFINITE) != 0;
    if (!(meters > 0.0f) || !(fov < FOV_LIMIT) || !(fov > 0.0f) || !(near_plane > 0.0f) ||
        (!infinite && !(near_plane < far_plane))) {
        mask |= FFX_VK_PORTABLE_ISSUE_CAMERA;
    }
    return mask;
}

// Equal limits are refused, since the range must have some width: 0 to 1000 passes, 1000 to 1000
// does not. The transfer function must be 0, 1 or 2, and a wrong one is reported through the same
// luminance bit.
std::uint64_t CheckLuminance(float min_luminance, float max_luminance,
                             std::uint32_t transfer_function) {
    std::uint64_t mask = 0;
    if (!Finite({min_luminance, max_luminance})) {
        mask |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    if (!(min_luminance >= 0.0f) || !(min_luminance < max_luminance) || transfer_function > 2) {
        mask |= FFX_VK_PORTABLE_ISSUE_LUMINANCE;
    }
    return mask;
}

// Zero, negative and NaN times fail here. Positive infinity passes this comparison, so callers
// also include the time in their Finite check.
std::uint64_t CheckFrameTime(float frame_time_ms) {
    return frame_time_ms > 0.0f ? std::uint64_t{0} : std::uint64_t{FFX_VK_PORTABLE_ISSUE_FRAME_TIME};
}

// Lets CheckImage accept any non-zero size.
constexpr FfxVkPortableExtent2D NO_COVER{0, 0};
constexpr VkImageUsageFlags SAMPLED = VK_IMAGE_USAGE_SAMPLED_BIT;

} // namespace

extern "C" {

// A short or null record yields the size bit alone, as no other field may be read. Flags are not
// examined here; context creation tests those itself.
std::uint64_t ffxVkPortableValidateUpscaleCreateInfo(const FfxVkPortableUpscaleCreateInfo* create) {
    if (TooShort(create, UPSCALE_CREATE_MIN)) {
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    std::uint64_t mask = 0;
    if (IsZero(create->max_render_size) || IsZero(create->upscale_size)) {
        mask |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    // Here the output bit means that the upscaled size is smaller than the largest render size on
    // at least one axis. Equal sizes pass, so running at native resolution is allowed.
    if (create->upscale_size.width < create->max_render_size.width ||
        create->upscale_size.height < create->max_render_size.height) {
        mask |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    return mask;
}

// Follows the same pattern as the upscale record, with the display size in place of the upscale
// size, and also requires both formats to be defined.
std::uint64_t ffxVkPortableValidateFrameGenerationCreateInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create) {
    if (TooShort(create, FRAME_GEN_CREATE_MIN)) {
        return FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    std::uint64_t mask = 0;
    if (IsZero(create->max_render_size) || IsZero(create->display_size)) {
        mask |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    if (create->display_size.width < create->max_render_size.width ||
        create->display_size.height < create->max_render_size.height) {
        mask |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    if (create->source_format == VK_FORMAT_UNDEFINED ||
        create->present_format == VK_FORMAT_UNDEFINED) {
        mask |= FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT;
    }
    return mask;
}

// The result combines the problems of both records, so a faulty creation record makes each
// dispatch checked against it fail too.
std::uint64_t ffxVkPortableValidateUpscaleDispatchInfo(
    const FfxVkPortableUpscaleCreateInfo* create, const FfxVkPortableUpscaleDispatchInfo* d) {
    std::uint64_t mask = ffxVkPortableValidateUpscaleCreateInfo(create);
    if (TooShort(d, UPSCALE_DISPATCH_MIN)) {
        return mask | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    // The limits below come from `create`, so nothing more can be compared without it. The mask
    // already holds the size bit from the first call.
    if (TooShort(create, UPSCALE_CREATE_MIN)) {
        return mask;
    }
    if (d->command_buffer == VK_NULL_HANDLE) {
        mask |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    if (IsZero(d->render_size) || IsZero(d->upscale_size)) {
        mask |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    if (Exceeds(d->render_size, create->max_render_size)) {
        mask |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE;
    }
    if (Exceeds(d->upscale_size, create->upscale_size)) {
        mask |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    // Inputs are measured against this dispatch's render size, not the maximum. With a maximum of
    // 1920 x 1080 and a render size of 1280 x 720, a 1280 x 720 depth image is large enough.
    mask |= CheckImage(d->color, true, d->render_size, SAMPLED);
    mask |= CheckImage(d->depth, true, d->render_size, SAMPLED);
    mask |= CheckImage(d->motion_vectors, true, d->render_size, SAMPLED);
    mask |= CheckImage(d->output, true, d->upscale_size, VK_IMAGE_USAGE_STORAGE_BIT);
    // These three may be left out with a null handle. Exposure has no minimum size because it is
    // not tied to the render resolution; the two masks must cover it when present.
    mask |= CheckImage(d->exposure, false, NO_COVER, SAMPLED);
    mask |= CheckImage(d->reactive, false, d->render_size, SAMPLED);
    mask |= CheckImage(d->transparency_and_composition, false, d->render_size, SAMPLED);
    if (!Finite({d->jitter_offset[0], d->jitter_offset[1], d->motion_vector_scale[0],
                 d->motion_vector_scale[1], d->frame_time_ms, d->pre_exposure, d->sharpness})) {
        mask |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    mask |= CheckFrameTime(d->frame_time_ms);
    if (!(d->pre_exposure > 0.0f)) {
        mask |= FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE;
    }
    // Both ends, 0 and 1, are allowed, and NaN fails. The range is checked even if sharpening is
    // turned off, so the field always needs a valid value.
    if (!(d->sharpness >= 0.0f) || !(d->sharpness <= 1.0f)) {
        mask |= FFX_VK_PORTABLE_ISSUE_SHARPNESS;
    }
    mask |= CheckCamera(d->camera_near, d->camera_far, d->vertical_fov, d->view_space_to_meters,
                        create->flags);
    return mask;
}

// Luminance and camera values are missing from the Finite list here because their own helpers test
// them.
std::uint64_t ffxVkPortableValidateFrameGenerationPrepareInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create,
    const FfxVkPortableFrameGenerationPrepareInfo* p) {
    std::uint64_t mask = ffxVkPortableValidateFrameGenerationCreateInfo(create);
    if (TooShort(p, FRAME_GEN_PREPARE_MIN)) {
        return mask | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    if (TooShort(create, FRAME_GEN_CREATE_MIN)) {
        return mask;
    }
    if (p->command_buffer == VK_NULL_HANDLE) {
        mask |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    if (IsZero(p->render_size)) {
        mask |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    if (Exceeds(p->render_size, create->max_render_size)) {
        mask |= FFX_VK_PORTABLE_ISSUE_RENDER_SIZE;
    }
    mask |= CheckImage(p->depth, true, p->render_size, SAMPLED);
    mask |= CheckImage(p->motion_vectors, true, p->render_size, SAMPLED);
    if (!Finite({p->jitter_offset[0], p->jitter_offset[1], p->motion_vector_scale[0],
                 p->motion_vector_scale[1], p->frame_time_ms})) {
        mask |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    mask |= CheckFrameTime(p->frame_time_ms);
    mask |= CheckLuminance(p->min_luminance, p->max_luminance, p->transfer_function);
    mask |= CheckCamera(p->camera_near, p->camera_far, p->vertical_fov, p->view_space_to_meters,
                        create->flags);
    return mask;
}

// Unlike the prepare record, this one has no render size; images and rectangle are measured
// against the display size of the dispatch, which may be smaller than the one given at creation.
std::uint64_t ffxVkPortableValidateFrameGenerationDispatchInfo(
    const FfxVkPortableFrameGenerationCreateInfo* create,
    const FfxVkPortableFrameGenerationDispatchInfo* d) {
    std::uint64_t mask = ffxVkPortableValidateFrameGenerationCreateInfo(create);
    if (TooShort(d, FRAME_GEN_DISPATCH_MIN)) {
        return mask | FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE;
    }
    if (TooShort(create, FRAME_GEN_CREATE_MIN)) {
        return mask;
    }
    if (d->command_buffer == VK_NULL_HANDLE) {
        mask |= FFX_VK_PORTABLE_ISSUE_NULL_HANDLE;
    }
    if (IsZero(d->display_size)) {
        mask |= FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    }
    if (Exceeds(d->display_size, create->display_size)) {
        mask |= FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE;
    }
    // The image without the interface is preferred when its record is long enough and has a
    // handle; otherwise the presented image takes its place. Only the chosen one is checked, so
    // problems in the other do not show up in the mask.
    const FfxVkPortableImage& source =
        d->hudless_color.size >= IMAGE_MIN && d->hudless_color.image != VK_NULL_HANDLE
            ? d->hudless_color
            : d->present_color;
    mask |= CheckImage(source, true, d->display_size, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | SAMPLED);
    mask |= CheckImage(d->output, true, d->display_size, SAMPLED | VK_IMAGE_USAGE_STORAGE_BIT);
    mask |= CheckImage(d->distortion_field, false, d->display_size, SAMPLED);
    // The sums are made in 64 bits so that a large offset plus a large width cannot wrap round and
    // appear to fit. On a 1920 wide display, left 100 with width 1820 ends at 1920 and passes;
    // width 1821 fails.
    const std::int64_t right = std::int64_t{d->rect_left} + d->rect_width;
    const std::int64_t bottom = std::int64_t{d->rect_top} + d->rect_height;
    // Negative offsets need their own test: left -10 with width 100 ends at 90, which the
    // right-edge comparison alone would accept.
    if (d->rect_left < 0 || d->rect_top < 0 || d->rect_width == 0 || d->rect_height == 0 ||
        right > d->display_size.width || bottom > d->display_size.height) {
        mask |= FFX_VK_PORTABLE_ISSUE_RECTANGLE;
    }
    if (!Finite({d->frame_time_ms})) {
        mask |= FFX_VK_PORTABLE_ISSUE_NON_FINITE;
    }
    mask |= CheckFrameTime(d->frame_time_ms);
    mask |= CheckLuminance(d->min_luminance, d->max_luminance, d->transfer_function);
    mask |= CheckCamera(d->camera_near, d->camera_far, d->vertical_fov, d->view_space_to_meters,
                        create->flags);
    return mask;
}

// Expects a single bit, not a whole mask: two bits combined match no case and give "unknown". The
// strings are literals, so the caller must not free them.
const char* ffxVkPortableValidationIssueName(std::uint64_t issue) {
    switch (issue) {
    case 0:
        return "none";
    case FFX_VK_PORTABLE_ISSUE_STRUCT_SIZE:
        return "struct size";
    case FFX_VK_PORTABLE_ISSUE_NULL_HANDLE:
        return "null handle";
    case FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT:
        return "zero extent";
    case FFX_VK_PORTABLE_ISSUE_RENDER_SIZE:
        return "render size exceeds maximum";
    case FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE:
        return "output size exceeds maximum";
    case FFX_VK_PORTABLE_ISSUE_RESOURCE_SIZE:
        return "resource too small";
    case FFX_VK_PORTABLE_ISSUE_RESOURCE_FORMAT:
        return "resource format undefined";
    case FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE:
        return "resource usage";
    case FFX_VK_PORTABLE_ISSUE_NON_FINITE:
        return "non-finite value";
    case FFX_VK_PORTABLE_ISSUE_FRAME_TIME:
        return "frame time";
    case FFX_VK_PORTABLE_ISSUE_PRE_EXPOSURE:
        return "pre-exposure";
    case FFX_VK_PORTABLE_ISSUE_SHARPNESS:
        return "sharpness";
    case FFX_VK_PORTABLE_ISSUE_CAMERA:
        return "camera";
    case FFX_VK_PORTABLE_ISSUE_RECTANGLE:
        return "interpolation rectangle";
    case FFX_VK_PORTABLE_ISSUE_LUMINANCE:
        return "luminance range";
    default:
        return "unknown";
    }
}

} // extern "C"

namespace Fsr3Portable {

std::int32_t MapSdkError(Fsr3Sdk::ErrorCode code) {
    if (code == Fsr3Sdk::OK) {
        return FFX_VK_PORTABLE_OK;
    }
    // The unsigned form allows a plain range test; codes outside 0x80000000 to 0x8000000E become
    // the general SDK error.
    const std::uint32_t value = static_cast<std::uint32_t>(code);
    if (value < 0x80000000u || value > 0x8000000Eu) {
        return FFX_VK_PORTABLE_ERROR_SDK;
    }
    // Switches on the offset from the base: 0x8000000C gives 12 and so the null error, while
    // 0x80000001 gives 1 and falls to the default.
    switch (value - 0x80000000u) {
    case 0:
    case 12:
        return FFX_VK_PORTABLE_ERROR_NULL;
    case 2:
    case 9:
    case 10:
    case 11:
        return FFX_VK_PORTABLE_ERROR_INVALID;
    case 7:
    case 14:
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    default:
        return FFX_VK_PORTABLE_ERROR_SDK;
    }
}

// Anything but VK_SUCCESS is an error here, including Vulkan's positive status codes such as
// VK_INCOMPLETE, which end in the default.
std::int32_t MapVkResult(VkResult result) {
    switch (result) {
    case VK_SUCCESS:
        return FFX_VK_PORTABLE_OK;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return FFX_VK_PORTABLE_ERROR_OUT_OF_MEMORY;
    case VK_ERROR_FEATURE_NOT_PRESENT:
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
        return FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    default:
        return FFX_VK_PORTABLE_ERROR_VULKAN;
    }
}

// Gives a plain yes or no instead of issue bits. It is stricter than CheckImage on format, which
// must equal the given one, but it does not look at aspect or state.
bool IsValidSource(const FfxVkPortableImage& image, VkFormat format,
                   const FfxVkPortableExtent2D& display) {
    constexpr VkImageUsageFlags needed = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | SAMPLED;
    return image.size >= IMAGE_MIN && image.image != VK_NULL_HANDLE && image.format == format &&
           image.width >= display.width && image.height >= display.height &&
           image.mip_levels != 0 && image.array_layers == 1 && (image.usage & needed) == needed;
}

} // namespace Fsr3Portable
