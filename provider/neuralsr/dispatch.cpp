/*
 * Turns one upscale dispatch descriptor into a recorded model pass on the host's command list.
 * Under the context's mutex, dispatch_impl checks the plain values, then the images the model
 * reads and writes, picks or builds the model for the frame's preset, decides whether history
 * restarts, fills the shader constants and calls record. Image mismatches are gathered into one
 * string, so the host reads them together in a single report. ProviderContext carries state
 * between frames: cached models by preset key, the last recorded key and output size, a pending
 * history reset and the flags that limit logs and warnings. That state moves forward only after
 * record returns, so a failed frame does not count as history.
 */
#include "dispatch.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <unordered_set>

#include "device_features.h"
#include "gpu_memory.h"
#include "provider_api.h"
#include "quality_context.h"

namespace fsr4vk {

namespace {

constexpr uint32_t kCreateAutoExposure = 0x20;
constexpr uint32_t kCreateDynamicResolution = 0x40;
constexpr uint32_t kCreateNonLinear = 0x100;
constexpr uint32_t kStateComputeRead = 4;
constexpr uint32_t kStateUnorderedAccess = 2;
// The two usage bits that matter for depth, 4 (DEPTHTARGET) and 32 (STENCILTARGET). Other usage
// bits are masked off before a comparison, so they never cause a rejection.
constexpr uint32_t kDepthStencilBits = 0x24;

// Indexed by the FFX format number, so the order is part of the meaning: the literals 4, 11, 16,
// 18, 21, 28 and 29 used in dispatch_impl are positions in this table. The assertion below catches
// a lost or extra entry, but not two that are swapped.
const char* const kSurfaceNames[] = {
    "UNKNOWN",          "R32G32B32A32_TYPELESS", "R32G32B32A32_UINT",   "R32G32B32A32_FLOAT",
    "R16G16B16A16_FLOAT", "R32G32B32_FLOAT",     "R32G32_FLOAT",        "R8_UINT",
    "R32_UINT",         "R8G8B8A8_TYPELESS",     "R8G8B8A8_UNORM",      "R8G8B8A8_SNORM",
    "R8G8B8A8_SRGB",    "B8G8R8A8_TYPELESS",     "B8G8R8A8_UNORM",      "B8G8R8A8_SRGB",
    "R11G11B10_FLOAT",  "R10G10B10A2_UNORM",     "R16G16_FLOAT",        "R16G16_UINT",
    "R16G16_SINT",      "R16_FLOAT",             "R16_UINT",            "R16_UNORM",
    "R16_SNORM",        "R8_UNORM",              "R8G8_UNORM",          "R8G8_UINT",
    "R32_FLOAT",        "R9G9B9E5_SHAREDEXP",    "R16G16B16A16_TYPELESS", "R32G32_TYPELESS",
    "R10G10B10A2_TYPELESS", "R16G16_TYPELESS",   "R16_TYPELESS",        "R8_TYPELESS",
    "R8G8_TYPELESS",    "R32_TYPELESS"};
static_assert(std::size(kSurfaceNames) == 38);

// Indexed by the host's requested preset, 0 to 5. The strings also serve as cache keys and as
// asset directory names, so renaming one means renaming its directory.
const char* const kPresetKeys[] = {"native", "quality", "balanced", "performance", "drs",
                                   "ultraperf"};

// Fixed notation keeps logged values easy to compare: 0.5 gives "0.500000". A finite float needs
// at most 47 characters here (sign, 39 digits, point, six decimals), so the buffer does not cut
// it.
std::string fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Width and height come from the caller's expected size, not from the resource. The two agree once
// resource_problem has passed; before that the record must not be used.
fsr4core::Image input_record(const FfxApiResource& r, uint32_t viewFormat, uint32_t w, uint32_t h) {
    fsr4core::Image image;
    image.image = reinterpret_cast<VkImage>(r.resource);
    image.format = static_cast<VkFormat>(viewFormat);
    image.width = w;
    image.height = h;
    return image;
}

void append_problem(std::string& problems, const std::string& problem) {
    if (problem.empty()) {
        return;
    }
    // The separator goes in only between entries, so an empty string keeps meaning "no problem
    // found", which is what dispatch_impl tests before it goes on.
    if (!problems.empty()) {
        problems += " | ";
    }
    problems += problem;
}

// Returns an image record even when the check fails; the failure is visible only in the problems
// string, which the caller has to test before recording.
fsr4core::Image validate_image(std::string& problems, const char* name, const FfxApiResource& r,
                               uint32_t w, uint32_t h, uint32_t format, uint32_t viewFormat,
                               uint32_t state, const char* accepted, uint32_t depthUsage) {
    append_problem(problems, resource_problem(name, r, w, h, format, state, depthUsage, accepted));
    return input_record(r, viewFormat, w, h);
}

uint32_t reject_dispatch(ProviderContext& c, const std::string& reason) {
    c.report(0, "FSR4 Vulkan dispatch rejected: attempt=" + std::to_string(c.dispatch_attempts) +
                    " " + reason);
    return kFfxInvalidArgument;
}

bool finite2(const float v[2]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]);
}

// Called by dispatch_impl before it builds a model, until one call succeeds. Constructing
// DeviceFeatures is itself the test: it throws when a needed capability is absent, and the object
// is dropped afterwards. Only physical support is proved here, not what the host enabled on its
// VkDevice.
void capability_check(ProviderContext& c) {
    CoreDispatch vk;
    vk.load(c.device, c.get_device_proc_addr);
    VkPhysicalDeviceProperties properties{};
    vk.getPhysicalDeviceProperties(c.physical_device, &properties);
    // The log line below unpacks this as Vulkan packs it: major from bit 22, minor from bit 12,
    // patch in the low 12 bits. For 4206592 the shifts give 1, then 1027 & 1023 = 3, then 0, so it
    // prints 1.3.0.
    const uint32_t api = properties.apiVersion;
    c.log(std::string{"device="} + properties.deviceName +
          " vendorID=" + std::to_string(properties.vendorID) +
          " deviceID=" + std::to_string(properties.deviceID) +
          " driverVersion_raw=" + std::to_string(properties.driverVersion) +
          " physical_API=" + std::to_string(api >> 22 & 0x7F) + "." +
          std::to_string(api >> 12 & 0x3FF) + "." + std::to_string(api & 0xFFF) +
          " (properties reported by loader; host may spoof identity)");
    // With no host extensions or features in the request, the negotiated result holds just what
    // the provider itself adds.
    VkDeviceCreateInfo empty{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    try {
        DeviceFeatures features(c.physical_device, empty, api, vk.getPhysicalDeviceFeatures2,
                                vk.enumerateDeviceExtensionProperties);
    } catch (const std::exception& e) {
        // Rethrown as a runtime_error so that dispatch_impl returns the runtime error code: the
        // device is at fault here, not the dispatch arguments.
        throw std::runtime_error(std::string{"FSR4VK_ERROR_DEVICE_CAPABILITY_CHECK: "} + e.what() +
                                 "; check GPU/driver support; unsupported capabilities cannot be "
                                 "enabled by the provider");
    }
    // A second negotiation, this time with the API version the application gave instead of the
    // device's own. It serves the log alone, so a failure is written down and the dispatch carries
    // on.
    if (!c.log_path.empty()) {
        try {
            DeviceFeatures contract(c.physical_device, empty, c.api_version,
                                    vk.getPhysicalDeviceFeatures2,
                                    vk.enumerateDeviceExtensionProperties);
            c.log(device_contract_diagnostic(contract.output()));
        } catch (const std::exception& e) {
            c.log(std::string{"application API contract check: "} + e.what());
        }
    }
    // The optional has a value only when a snapshot of the created device was supplied. A missing
    // value therefore means "unknown" and is logged as such, not as "off".
    if (c.robust_buffer_access.has_value()) {
        c.log(std::string{"host device snapshot: robustBufferAccess="} +
              (*c.robust_buffer_access ? "1" : "0") + " nativeMixedDotEnabled=" +
              (c.native_mixed_dot_enabled.value_or(false) ? "1" : "0") +
              " (snapshot from successful device creation; other required bits still rely on "
              "negotiation contract)");
    } else {
        c.log("physical capability check passed; enabled feature status=UNKNOWN (Vulkan cannot "
              "query enabled bits after vkCreateDevice). See context=0 device negotiation or "
              "supply the optional successful device-create snapshot. Physical support is not "
              "proof of enablement.");
    }
    // Set last, so a check that threw runs again the next time a model has to be built.
    c.capability_checked = true;
}

} // namespace

// An explicit preset from 0 to 5 wins, then the dynamic resolution flag, and only then the width
// ratio. Any other preset number, negative ones included, means "choose by ratio". Height plays no
// part. The caller must pass a nonzero renderWidth for the ratio to mean anything.
std::string preset_key(int32_t requestedPreset, uint32_t createFlags, uint32_t outputWidth,
                       uint32_t renderWidth) {
    if (requestedPreset >= 0 && requestedPreset <= 5) {
        return kPresetKeys[requestedPreset];
    }
    if ((createFlags & kCreateDynamicResolution) != 0) {
        return "drs";
    }
    // The output width is first rounded up to a multiple of 8, so 1366 counts as 1368. The limits
    // below sit slightly under the nominal ratios because render widths are whole pixels: 2560 /
    // 1707 is about 1.4997 and still has to select "quality", while 3840 / 1920 = 2.0 selects
    // "performance". They must be tested from the largest down.
    const float r = static_cast<float>((outputWidth + 7u) & ~7u) / static_cast<float>(renderWidth);
    if (r >= 2.99f) {
        return "ultraperf";
    }
    if (r >= 1.99f) {
        return "performance";
    }
    if (r >= 1.69f) {
        return "balanced";
    }
    if (r >= 1.49f) {
        return "quality";
    }
    return "native";
}

std::string surface_format(uint32_t format) {
    // The bound check comes before the lookup because the number is host input. 28 gives
    // "FFX_API_SURFACE_FORMAT_R32_FLOAT(28)"; 38 and above give the unrecognized name, with the
    // number still shown.
    const std::string name = format < std::size(kSurfaceNames)
                                 ? std::string{"FFX_API_SURFACE_FORMAT_"} + kSurfaceNames[format]
                                 : "UNRECOGNIZED_FFX_API_SURFACE_FORMAT";
    return name + "(" + std::to_string(format) + ")";
}

// Compares the host's metadata with the expected width W, height H, format F, state S and
// depth/stencil bits D. An empty result means it all matches; otherwise each mismatch is added to
// one text, so the host need not find them one dispatch at a time. The accepted list is only
// printed: the decision rests on F.
std::string resource_problem(const char* name, const FfxApiResource& r, uint32_t W, uint32_t H,
                             uint32_t F, uint32_t S, uint32_t D, const char* accepted) {
    const bool null = r.resource == nullptr;
    const uint32_t bits = r.usage & kDepthStencilBits;
    // This must stay the exact opposite of the checks below; a condition added in one place only
    // would either accept a bad resource or produce a report with no cause. A depth of 0 passes as
    // well as 1, and the state has to be equal, not merely contain the bit.
    if (!null && r.type == 2 && bits == D && r.width == W && r.height == H && r.depth <= 1 &&
        r.format == F && r.state == S) {
        return {};
    }
    std::string t = std::string{null ? "missing " : "invalid "} + name + " resource: ";
    if (null) {
        t += "resource handle is null; ";
    }
    if (r.type != 2) {
        t += "type=" + std::to_string(r.type) + " expected=TEXTURE2D(2); ";
    }
    if (r.width != W || r.height != H) {
        t += "dimensions=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
             " expected=" + std::to_string(W) + "x" + std::to_string(H) + "; ";
    }
    if (r.depth > 1) {
        t += "depth/layers=" + std::to_string(r.depth) +
             " expected=single-layer base-level 2D resource; ";
    }
    if (r.format != F) {
        t += "incompatible format; ";
    }
    t += "current_format=" + surface_format(r.format) + "; accepted_formats=[" + accepted + "]; ";
    if (bits != D) {
        t += "depth/stencil usage bits=" + std::to_string(bits) + " expected=" + std::to_string(D) +
             " (DEPTHTARGET=4, STENCILTARGET=32; depth accepts none, depth-only, or both; "
             "stencil-only is invalid); ";
    }
    // Only two state names are known here, so any S other than COMPUTE_READ is printed as
    // UNORDERED_ACCESS. A caller that expects a third state needs a new name in this text.
    if (r.state != S) {
        t += "state=" + std::to_string(r.state) + " expected=" +
             (S == kStateComputeRead ? "COMPUTE_READ" : "UNORDERED_ACCESS") + "(" +
             std::to_string(S) + "); ";
    }
    t += "formats above are host-supplied FFX metadata, not a queried VkImage format; host must "
         "supply compatible resources (convert if necessary; do not just relabel the format)";
    return t;
}

// Prints the descriptor's fields as given, without judging them, so it also works for a null or
// mismatched resource.
std::string resource_snapshot(const char* name, const FfxApiResource& r) {
    return std::string{name} + ": present=" + (r.resource != nullptr ? "yes" : "no") +
           " type=" + std::to_string(r.type) + " format=" + surface_format(r.format) +
           " size=" + std::to_string(r.width) + "x" + std::to_string(r.height) +
           " depth=" + std::to_string(r.depth) + " mips=" + std::to_string(r.mip_count) +
           " usage=" + std::to_string(r.usage) + " flags=" + std::to_string(r.flags) +
           " state=" + std::to_string(r.state);
}

// The view format has to follow how the host made its image, which the usage bits reveal: usage 5
// masks to 4 and gives D32_SFLOAT. Stencil alone (0x20) carries no depth and throws.
uint32_t depth_view_format(uint32_t usageBits) {
    switch (usageBits & kDepthStencilBits) {
    case 0:
        return VK_FORMAT_R32_SFLOAT;
    case 4:
        return VK_FORMAT_D32_SFLOAT;
    case 0x24:
        return VK_FORMAT_D32_SFLOAT_S8_UINT;
    default:
        throw std::invalid_argument(
            "invalid depth resource: stencil-only usage cannot provide depth; expected no "
            "depth/stencil usage, DEPTHTARGET, or DEPTHTARGET|STENCILTARGET");
    }
}

uint32_t dispatch_impl(ProviderContext& c, const FfxHeader* description) {
    // Held until return, since the counters, the model cache and the history state below are all
    // read and changed without further locking. Two dispatches on one context therefore run one
    // after the other, even while a model is being built.
    std::lock_guard lock{c.mutex};
    check_descriptor_chain(description);
    if (description->type != kTypeDispatchUpscale) {
        return kFfxUnknownDescriptorType;
    }
    const auto& d = *reinterpret_cast<const FfxDispatchUpscale*>(description);
    // Counts rejected dispatches too, unlike dispatches_recorded, so the attempt number in a
    // report identifies the failing call.
    ++c.dispatch_attempts;
    // Zero means "use the context's maximum", decided for each axis on its own: with a 3840x2160
    // maximum, a request of 0x1440 becomes 3840x1440.
    const uint32_t output[2] = {d.upscale_size[0] != 0 ? d.upscale_size[0] : c.max_upscale_size[0],
                                d.upscale_size[1] != 0 ? d.upscale_size[1] : c.max_upscale_size[1]};
    const uint32_t render[2] = {d.render_size[0], d.render_size[1]};
    if (d.command_list == VK_NULL_HANDLE) {
        return reject_dispatch(c, "null command list");
    }
    if (!finite2(d.jitter_offset)) {
        return reject_dispatch(c, "jitterOffset must contain finite values");
    }
    if (!finite2(d.motion_vector_scale)) {
        return reject_dispatch(c, "motionVectorScale must contain finite values");
    }
    // The models take no frame time, but a host that hands a negative or
    // NaN one is out of step with its own clock: it hears so at once.
    if (!(d.frame_time_delta >= 0.0f) || !std::isfinite(d.frame_time_delta)) {
        return reject_dispatch(c, "frameTimeDelta must be finite and not negative");
    }
    // Only a warning: the frame is still upscaled, without sharpening. The flag keeps it to one
    // report per context instead of one per frame.
    if (d.enable_sharpening && !c.sharpening_warned) {
        c.report(1, "FSR4 Vulkan internal sharpening is unavailable; use host RCAS if desired");
        c.sharpening_warned = true;
    }
    if ((d.flags & ~0x6u) != 0) {
        return reject_dispatch(c, "dispatch flags other than sRGB/PQ color selection are unsupported");
    }
    // PQ wins when both dispatch bits are set. The context's non-linear creation flag counts only
    // when the dispatch names neither, so the choice can change from frame to frame.
    fsr4core::ColorSpace colorSpace = fsr4core::ColorSpace::Linear;
    if ((d.flags & 0x4) != 0) {
        colorSpace = fsr4core::ColorSpace::Pq;
    } else if ((d.flags & 0x2) != 0) {
        colorSpace = fsr4core::ColorSpace::Srgb;
    } else if ((c.create_flags & kCreateNonLinear) != 0) {
        colorSpace = fsr4core::ColorSpace::Nonlinear;
    }
    if ((d.reactive.resource != nullptr || d.transparency_and_composition.resource != nullptr) &&
        !c.masks_warned) {
        c.report(1, "FSR4 Vulkan ignores optional reactive/transparency masks; the current model "
                    "path does not consume them");
        c.masks_warned = true;
    }

    // Names the step in progress for the catch blocks at the end. It has to be updated before each
    // new step, or a failure is reported under the previous one.
    const char* stage = "dispatch validation";
    try {
        // Written before validation, so a first dispatch that is then rejected still leaves its
        // inputs in the log.
        if (!c.inputs_logged && !c.log_path.empty()) {
            c.log("first-dispatch inputs: render=" + std::to_string(render[0]) + "x" +
                  std::to_string(render[1]) + " output=" + std::to_string(output[0]) + "x" +
                  std::to_string(output[1]) + " preExposure=" + fixed6(d.pre_exposure) +
                  " reset=" + (d.reset ? "1" : "0") + " dispatch_flags=" + std::to_string(d.flags));
            c.log(resource_snapshot("color", d.color));
            c.log(resource_snapshot("depth", d.depth));
            c.log(resource_snapshot("motionVectors", d.motion_vectors));
            c.log(resource_snapshot("exposure", d.exposure));
            c.log(resource_snapshot("output", d.output));
            c.inputs_logged = true;
        }
        validate_dimensions(render[0], render[1], output[0], output[1]);
        // Models are built for the context's maximum sizes, so a larger frame cannot be served. A
        // frame exactly at the maximum is accepted.
        if (render[0] > c.max_render_size[0] || render[1] > c.max_render_size[1] ||
            output[0] > c.max_upscale_size[0] || output[1] > c.max_upscale_size[1]) {
            throw std::invalid_argument("dispatch dimensions exceed context capacity");
        }

        stage = "resource validation";
        std::string problems;
        // Colour.
        const uint32_t colorOwn = d.color.format;
        // A format outside the accepted three is compared with 4, which makes resource_problem
        // report it. With format 10, for example, the expected value is 4 and the text says
        // "incompatible format".
        const uint32_t colorF = colorOwn == 4 || colorOwn == 16 || colorOwn == 29 ? colorOwn : 4;
        const uint32_t colorView = colorF == 16 ? 122 : colorF == 29 ? 123 : 97;
        append_problem(problems,
                       resource_problem("color", d.color, render[0], render[1], colorF,
                                        kStateComputeRead, 0,
                                        "R16G16B16A16_FLOAT, R11G11B10_FLOAT, R9G9B9E5_SHAREDEXP"));
        const fsr4core::Image color = input_record(d.color, colorView, render[0], render[1]);
        // Depth.
        const uint32_t depthBits = d.depth.usage & kDepthStencilBits;
        // Stencil-only usage is given an expected value of 0, so that 0x20 fails the comparison
        // and joins the other problems. Calling depth_view_format for it would throw at once and
        // lose the rest of the list. The other three combinations expect themselves and so pass.
        const uint32_t depthD = depthBits == 0x20 ? 0 : depthBits;
        const uint32_t depthView = depthBits == 0x20 ? 0 : depth_view_format(depthBits);
        append_problem(problems,
                       resource_problem("depth", d.depth, render[0], render[1], 28,
                                        kStateComputeRead, depthD,
                                        "R32_FLOAT (R32_SFLOAT with no depth flags; D32_SFLOAT with "
                                        "DEPTHTARGET; D32_SFLOAT_S8_UINT with both depth/stencil "
                                        "flags)"));
        const fsr4core::Image depth = input_record(d.depth, depthView, render[0], render[1]);
        // Motion vectors and the host's word on their image format.
        const FfxNativeMotionFormat* native = nullptr;
        // The node count and the visited set both guarantee that this walk ends, even if the
        // host's chain loops back on itself. Extension types other than the motion format are
        // skipped.
        std::size_t nodes = 0;
        std::unordered_set<const FfxHeader*> seen;
        for (const FfxHeader* h = d.header.next; h != nullptr; h = h->next) {
            if (++nodes > kMaxChainLength || !seen.insert(h).second) {
                throw std::invalid_argument("dispatch extension chain is cyclic or too long");
            }
            if (h->type != kTypeNativeMotionFormat) {
                continue;
            }
            if (native != nullptr) {
                throw std::invalid_argument("duplicate native input format descriptor");
            }
            native = reinterpret_cast<const FfxNativeMotionFormat*>(h);
            const auto format = static_cast<int32_t>(native->vk_format);
            if (format != 78 && format != 83) {
                throw std::invalid_argument(
                    "motionVectors: native VkFormat=" + std::to_string(format) +
                    " incompatible; accepted VK_FORMAT_R16G16_SNORM(78), "
                    "VK_FORMAT_R16G16_SFLOAT(83)");
            }
            // The native format must agree with the FFX metadata: 78 goes with 11 (R8G8B8A8_SNORM)
            // and 83 with 18 (R16G16_FLOAT). A contradiction is refused because there is no
            // telling which of the two is true.
            const uint32_t implied = format == 78 ? 11 : 18;
            if (implied != d.motion_vectors.format) {
                throw std::invalid_argument(
                    "motionVectors: native VkFormat contradicts FFX format=" +
                    surface_format(d.motion_vectors.format));
            }
        }
        // The host's descriptor takes precedence over the context's override.
        const uint32_t imageFormat =
            native != nullptr ? native->vk_format : c.motion_format_override;
        // Metadata 11 is ambiguous, so it is accepted only when the descriptor or the override
        // names the real image format. With neither, 18 is expected and the resource is reported.
        // When the metadata is 18, the override has no effect and the view is 83.
        const bool snorm = d.motion_vectors.format == 11 && imageFormat != 0;
        const uint32_t motionF = snorm ? 11 : 18;
        const uint32_t motionView = snorm ? imageFormat : 83;
        append_problem(
            problems,
            resource_problem("motionVectors", d.motion_vectors, render[0], render[1], motionF,
                             kStateComputeRead, 0,
                             snorm ? "R16G16_FLOAT; R8G8B8A8_SNORM metadata with explicit "
                                     "original-VkImage format override"
                                   : "R16G16_FLOAT (VK_FORMAT_R16G16_SFLOAT); ambiguous SNORM host "
                                     "aliases require an explicit FSR4_VK_MOTION_FORMAT matching "
                                     "the original VkImage"));
        const fsr4core::Image motion =
            input_record(d.motion_vectors, motionView, render[0], render[1]);
        // Exposure.
        fsr4core::Image exposure;
        // With automatic exposure the record stays default and the host's exposure resource is not
        // checked. Otherwise it must be a 1x1 image in one of the two accepted formats.
        if ((c.create_flags & kCreateAutoExposure) == 0) {
            const uint32_t exposureF = d.exposure.format == 21 ? 21 : 28;
            exposure = validate_image(problems, "exposure", d.exposure, 1, 1, exposureF,
                                      exposureF == 21 ? 76 : 100, kStateComputeRead,
                                      "R16_FLOAT, R32_FLOAT", 0);
        }
        // Output.
        const uint32_t outputF = d.output.format == 16 ? 16 : 4;
        append_problem(problems, resource_problem("output", d.output, output[0], output[1], outputF,
                                                  kStateUnorderedAccess, 0,
                                                  "R16G16B16A16_FLOAT, R11G11B10_FLOAT"));
        const fsr4core::Image out =
            input_record(d.output, outputF == 16 ? 122 : 97, output[0], output[1]);
        // The records built above may describe null or mismatched resources, so nothing past this
        // point may run unless the list is empty.
        if (!problems.empty()) {
            throw std::invalid_argument(problems);
        }
        if (c.first_dispatch && !c.log_path.empty()) {
            const std::string source = native != nullptr ? " source=host-native-metadata"
                                       : snorm           ? " source=legacy-environment-override"
                                                         : " source=FFX";
            c.log("resolved input views: depth VkFormat=" + std::to_string(depthView) +
                  " motion VkFormat=" + std::to_string(motionView) + source +
                  (snorm ? " (native SNORM sampling, not bit reinterpretation)" : ""));
        }

        // The model of the frame's preset.
        const std::string key = preset_key(c.requested_preset, c.create_flags, output[0], render[0]);
        ContextModel* model = nullptr;
        if (key == c.current_model_key && c.current_model != nullptr) {
            model = c.current_model;
        } else {
            // A reference into the map, so the assignment further down fills the cache itself. If
            // building throws, the entry stays null and the next dispatch with this key tries
            // again.
            std::unique_ptr<ContextModel>& entry = c.models[key];
            if (entry) {
                model = entry.get();
            } else {
                stage = "device capability check";
                if (!c.capability_checked) {
                    capability_check(c);
                }
                c.log("creating model=" + key + " exposure=" +
                      ((c.create_flags & kCreateAutoExposure) != 0 ? "auto" : "external"));
                stage = "model/pipeline creation";
                const auto start = std::chrono::steady_clock::now();
                // Chosen from the context's capacity, not this frame's output, because the model
                // stays cached while output sizes vary. 1920x1080 uses "1080"; 1920x1200 already
                // uses "2160", as one axis over the limit is enough.
                const char* sizeClass =
                    c.max_upscale_size[0] > 1920 || c.max_upscale_size[1] > 1080 ? "2160" : "1080";
                const std::filesystem::path modelDir = c.asset_root / "general" / sizeClass / key;
                ProviderContext* owner = &c;
                // Captures the context by pointer, so the context has to outlive the models that
                // hold this logger. Lines with the descriptor_heaps prefix are raised to a level 1
                // report; the others go to the log.
                auto logger = [owner](const std::string& line) {
                    if (line.rfind("descriptor_heaps ", 0) == 0) {
                        owner->report(1, line);
                    } else {
                        owner->log(line);
                    }
                };
                entry = std::make_unique<fsr4core::QualityContext>(
                    c.physical_device, c.device, modelDir, modelDir / "initializers.bin",
                    modelDir / "weights.bin", true, c.get_device_proc_addr, c.max_render_size[0],
                    c.max_render_size[1], c.max_upscale_size[0], c.max_upscale_size[1],
                    c.api_version, (c.create_flags & kCreateAutoExposure) == 0,
                    c.provider_version == kVersion411, c.robust_buffer_access,
                    c.native_mixed_dot_enabled, logger, c.queue_family_index);
                model = entry.get();
                if (!c.log_path.empty()) {
                    const auto& q = static_cast<fsr4core::QualityContext&>(*model);
                    const fsr4core::Buffer& init = q.buffers.at(4);
                    c.log("initializer_memory bytes=" + std::to_string(init.size) +
                          " type=" + std::to_string(init.memory_type) +
                          " flags=" + std::to_string(init.memory_flags) +
                          " device_local=" + std::to_string(init.memory_flags & 1u) +
                          " fallback=" + (init.fell_back ? "1" : "0"));
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
                    c.log("model ready=" + key + " cpu_build_ms=" + std::to_string(ms) +
                          " owned_device_memory_bytes=" +
                          std::to_string(model->owned_allocation_bytes()));
                }
            }
        }
        // The downcast holds because the creation branch above stores nothing but QualityContext
        // objects in the map. Adding another ContextModel type there would break it.
        auto& quality = static_cast<fsr4core::QualityContext&>(*model);

        stage = "color-space pipeline selection";
        const bool changed = quality.set_color_space(colorSpace);
        if (changed) {
            // Kept in the context rather than in a local: the model has already switched, so if
            // recording fails, the next frame sees no change and would otherwise miss the reset.
            c.history_reset_pending = true;
        }
        if (changed || c.first_dispatch) {
            c.log(std::string{"color_space="} + fsr4core::color_space_name(colorSpace) +
                  " history_reset=1");
        }

        stage = "dispatch recording";
        // History is dropped when the model, the output size or the color space differs from the
        // last recorded frame. A change of render size alone does not drop it, which lets dynamic
        // resolution keep its history.
        bool reset = c.history_reset_pending || key != c.current_model_key ||
                     output[0] != c.last_output_size[0] || output[1] != c.last_output_size[1];
        reset = reset || d.reset;
        uint32_t O[2] = {output[0], output[1]};
        uint32_t M[2] = {c.max_upscale_size[0], c.max_upscale_size[1]};
        // Versions other than kVersion411 work on extents rounded up to multiples of 8: 1366
        // becomes 1368, while 1080 stays. Only the constants use the rounded sizes; the output
        // image record and the size comparison keep the host's own.
        if (c.provider_version != kVersion411) {
            for (uint32_t* v : {&O[0], &O[1], &M[0], &M[1]}) {
                *v = (*v + 7u) & ~7u;
            }
        }
        float preExposure = d.pre_exposure;
        // Written as a negated test so that NaN, infinity, zero and negative values all end up as
        // 1.0. The frame goes on, and the report is limited to the time before the first recorded
        // dispatch.
        if (!(std::isfinite(preExposure) && preExposure > 0.0f)) {
            preExposure = 1.0f;
            if (c.first_dispatch) {
                c.report(1, "FSR4 Vulkan replaced invalid pre-exposure with 1.0");
            }
        }
        fsr4core::OptimizedConstants k{};
        const float ow = static_cast<float>(O[0]);
        const float oh = static_cast<float>(O[1]);
        const float rw = static_cast<float>(render[0]);
        const float rh = static_cast<float>(render[1]);
        k.outputTexelSize[0] = 1.0f / ow;
        k.outputTexelSize[1] = 1.0f / oh;
        k.upscaleRatio[0] = ow / rw;
        k.upscaleRatio[1] = oh / rh;
        k.renderScale[0] = 1.0f / k.upscaleRatio[0];
        k.renderScale[1] = 1.0f / k.upscaleRatio[1];
        k.jitter[0] = d.jitter_offset[0];
        k.jitter[1] = d.jitter_offset[1];
        // Divided by the render size, so a scale given in pixels becomes a fraction of the frame:
        // -1280 at a render width of 1280 gives -1.0.
        k.motionScale[0] = d.motion_vector_scale[0] / rw;
        k.motionScale[1] = d.motion_vector_scale[1] / rh;
        k.maxOutputExtent[0] = static_cast<float>(M[0]);
        k.maxOutputExtent[1] = static_cast<float>(M[1]);
        k.maxRenderExtent[0] = static_cast<float>(c.max_render_size[0]);
        k.maxRenderExtent[1] = static_cast<float>(c.max_render_size[1]);
        k.outputExtent[0] = O[0];
        k.outputExtent[1] = O[1];
        k.resetHistory = reset ? 1u : 0u;
        k.renderExtent[0] = render[0];
        k.renderExtent[1] = render[1];
        k.preExposureValue = preExposure;
        quality.record(d.command_list, color, depth, motion, exposure, out, k);

        // From here on the frame counts as history. These updates follow record because an
        // exception there must leave the old key, size and pending reset in place, so that the
        // next frame still restarts history.
        c.history_reset_pending = false;
        c.current_model_key = key;
        c.current_model = model;
        c.last_output_size[0] = output[0];
        c.last_output_size[1] = output[1];
        if (c.first_dispatch) {
            c.log("preset=" + key);
            c.log(std::string{"shader_backend="} +
                  (quality.native_mixed_dot ? "native-mixed-dot" : "portable-int8"));
            c.log("first dispatch recorded: " + std::to_string(render[0]) + "x" +
                  std::to_string(render[1]) + " -> " + std::to_string(output[0]) + "x" +
                  std::to_string(output[1]));
            c.log("motion scale API=" + fixed6(d.motion_vector_scale[0]) + "," +
                  fixed6(d.motion_vector_scale[1]) + " shader=" + fixed6(k.motionScale[0]) + "," +
                  fixed6(k.motionScale[1]));
            c.first_dispatch = false;
        }
        ++c.dispatches_recorded;
        // Success means the work was recorded into the host's command list; nothing here submits
        // it.
        return kFfxOk;
    } catch (const std::invalid_argument& e) {
        // Must come before the std::exception handler, which would also catch this type. It
        // separates bad host input, returned as an invalid argument, from device or model
        // failures, returned as a runtime error.
        c.report(0, "FSR4 Vulkan dispatch rejected: attempt=" + std::to_string(c.dispatch_attempts) +
                        " stage=" + stage + "; " + e.what());
        return kFfxInvalidArgument;
    } catch (const std::exception& e) {
        c.report(0, "FSR4 Vulkan dispatch failed: attempt=" + std::to_string(c.dispatch_attempts) +
                        " stage=" + stage + "; " + e.what());
        return kFfxRuntimeError;
    } catch (...) {
        // Last resort for types not derived from std::exception, so that they too become a return
        // code instead of leaving the function.
        c.report(0, "FSR4 Vulkan dispatch failed: unknown exception");
        return kFfxRuntimeError;
    }
}

} // namespace fsr4vk
