/*
 * Decides which Vulkan extensions, features and queues a device is created with, working from a
 * description of the device instead of querying it. PlanDevice walks the extensions in a fixed
 * order, asks the upscaler probes, picks a queue family and returns a plan of names, flags and
 * status texts. CheckRequired then stops on an unmet requirement, and BuildEnabledFeatures turns
 * the plan's flags into the linked feature records. The flags tie the steps together: a record may
 * be linked only if its extension went into the plan. The remaining functions merge extension
 * lists, retry device creation without DLSS, and read names and refusal texts.
 */
#include "video_core/renderer_vulkan/device/vk_device_plan.h"

#include <algorithm>
#include <cctype>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace Vulkan {

namespace {

// The PCI vendor id, compared with the device's own; here it matters just for the upscaler
// decisions.
constexpr u32 VENDOR_AMD = 0x1002;
// Limits MergeExtensions alone; the names that ExtensionAdder appends are not counted against it.
constexpr size_t MAX_EXTENSIONS = 64;

/// A feature that must be reported before its extension is asked for.
struct Needs {
    vk::Bool32 reported;
    const char* name;
};

// Tests one extension at a time and records the outcome in the plan's two lists. It holds
// references to the device's and the plan's vectors, so it must not outlive either. A call to Add
// has side effects, so its place in a && chain decides whether a name is enabled, listed as left
// out, or not mentioned at all.
class ExtensionAdder {
public:
    ExtensionAdder(const std::vector<std::string>& available, std::vector<std::string>& enabled,
                   std::vector<std::string>& left_out)
        : available{available}, enabled{enabled}, left_out{left_out} {}

    // An optional extension the device lacks is a fact of the device that
    // nobody can change: an Info line, and a count in the start-up summary.
    bool Add(const char* name, std::initializer_list<Needs> needs = {}) {
        if (std::find(available.begin(), available.end(), name) == available.end()) {
            LOG_INFO("Render.Vulkan", "Extension {} unavailable.", name);
            left_out.emplace_back(name);
            return false;
        }
        // Switching on a feature the driver does not report fails device
        // creation, so an extension listed without its features stays off.
        for (const Needs& need : needs) {
            // The first unreported feature ends the check, so an extension gets one left_out entry
            // even if it lacks several features.
            if (!need.reported) {
                LOG_INFO("Render.Vulkan", "Extension {} lacks the feature {}; not enabled.",
                         name, need.name);
                left_out.emplace_back(name);
                return false;
            }
        }
        LOG_INFO("Render.Vulkan", "Enabling extension: {}", name);
        enabled.emplace_back(name);
        return true;
    }

private:
    const std::vector<std::string>& available;
    std::vector<std::string>& enabled;
    std::vector<std::string>& left_out;
};

// Settles the DX12-based FSR 4.1.1 path. It first checks the interop probe and the two sharing
// extensions, then the native provider, and writes a status code and a problem text for each
// outcome. It also reports through mlfg_possible whether a second queue is worth asking for;
// PlanDevice uses that once it knows the queue family.
void DecideUpscalers(const DeviceDescription& device, const DeviceSwitches& switches,
                     const UpscalerProbes& probes, ExtensionAdder& add, DevicePlan& plan,
                     bool& mlfg_possible) {
    auto& flags = plan.flags;
    auto& status = plan.upscaler;
    const bool amd = device.vendor_id == VENDOR_AMD;

    // A probe function may be empty, and calling an empty std::function throws, so a
    // default-constructed answer stands in for it.
    const Fsr411Support interop = probes.interop ? probes.interop() : Fsr411Support{};
    bool memory_added = false;
    if (interop.ok) {
        memory_added = add.Add("VK_KHR_external_memory_win32");
        // The semaphore extension is tried after the memory extension has gone in, and the flag
        // needs both.
        flags.dx12_interop = memory_added && add.Add("VK_KHR_external_semaphore_win32");
    }
    // Three outcomes: both extensions enabled, the probe passed but an extension was missing, or
    // the probe itself failed and supplies the code.
    status.interop_status = flags.dx12_interop ? FSR_SUPPORTED
                            : interop.ok       ? FSR_SHARED_RESOURCES_UNAVAILABLE
                                               : FsrSupportCode(interop);
    // For AMD this is just a starting value, since the block below runs for each AMD device and
    // replaces it. For other vendors it stays when the user did not ask for FSR 4.1.1.
    status.fsr411_status = amd ? FSR_CHECK_FAILED : FSR_GPU_NOT_SUPPORTED;

    if (amd || switches.fsr411_asked) {
        Fsr411Support native;
        if (!amd) {
            native = {false, "hardware", "AMD GPU required"};
        } else if (!interop.ok) {
            // A failed interop probe is passed on as the native answer, so the native probe does
            // not run without its basis and the text names the first cause.
            native = interop;
        } else {
            native = probes.native ? probes.native() : Fsr411Support{};
        }
        flags.fsr411_native = native.ok && flags.dx12_interop;
        // A passing native probe on its own is not enough. native.ok implies that interop.ok held,
        // so the status taken over here is either supported or shared resources unavailable, in
        // agreement with the flag above.
        status.fsr411_status = native.ok ? status.interop_status : FsrSupportCode(native);
        if (native.ok && !flags.fsr411_native) {
            status.dx12_problem = "AMD DX12: GPU/driver lacks Vulkan/DX12 shared-memory support";
        } else if (!native.ok) {
            // The stage may be null, and building a string_view from a null pointer is undefined,
            // so an empty text replaces it and falls to the general label.
            const std::string_view stage{native.stage != nullptr ? native.stage : ""};
            const char* label = stage == "runtime" ? "runtime load failure"
                                : stage == "files" ? "missing provider file"
                                                   : "GPU/driver/provider requirement";
            status.dx12_problem = fmt::format("AMD DX12: {} - {}", label, native.detail);
        }
    }

    // Needs the interop flag settled above as well as the hardware name and both frame generation
    // probes.
    mlfg_possible = amd && IsRx9000Name(device.device_name) && probes.fg_windows &&
                    probes.fg_library && flags.dx12_interop;
    // When FSR 4.1.1 was asked for, the DX12 reason is the one shown. DecideFsr4Vk returns early
    // in that case and leaves this text in place.
    if (switches.fsr411_asked) {
        status.fsr4vk_problem = status.dx12_problem;
    }
    plan.status_lines.push_back(fmt::format("FSR411 GPU fence interop: {}\n",
                                            flags.dx12_interop ? "available" : "unavailable"));
    if (flags.fsr411_native) {
        plan.status_lines.emplace_back("FSR 4.1.1: native Windows DX12 backend available\n");
    }
}

// Settles the Vulkan provider path from the probe results: first the usable flag, then a status
// code, then a text for the user. It runs after DecideUpscalers, whose problem text it must not
// overwrite when FSR 4.1.1 was asked for.
void DecideFsr4Vk(const DeviceSwitches& switches, const UpscalerProbes& probes,
                  DevicePlan& plan) {
    // No value means that no requirement is unmet, and an empty probe function counts the same
    // way.
    const std::optional<std::string> requirement =
        probes.fsr4vk_requirement ? probes.fsr4vk_requirement() : std::nullopt;
    const bool files = probes.fsr4vk_files && !switches.fsr4vk_disabled;
    // A verified provider that refuses to serve makes the device's features
    // moot: its answer is the reason.
    const bool refused = files && !probes.fsr4vk_answer.empty();
    plan.flags.fsr4vk_usable = !requirement && files && !refused;
    // This exact text is a marker for a query that could not be made, not the name of a missing
    // feature. Fsr4VkFirstUnmet compares with the same text, so the two must change together.
    const bool query_failed = requirement && *requirement == "Vulkan extension query";
    auto& status = plan.upscaler;
    // The order sets the priority: the user's switch comes before a refusal, and a refusal before
    // a missing feature. By the time files is tested, the one case left with files present is the
    // failed query, which gives FSR_CHECK_FAILED.
    status.fsr4vk_status = plan.flags.fsr4vk_usable   ? FSR_SUPPORTED
                           : switches.fsr4vk_disabled ? FSR_DISABLED
                           : refused                  ? FSR_FEATURE_MISSING
                           : requirement && !query_failed ? FSR_FEATURE_MISSING
                           : files                        ? FSR_CHECK_FAILED
                                                          : FSR_FILES_MISSING;
    if (refused) {
        plan.status_lines.push_back(fmt::format(
            "Upscaler: FSR 4.1.1 (fsr4vk) unavailable: {}; previous method remains active\n",
            probes.fsr4vk_answer));
    }
    if (switches.fsr411_asked || plan.flags.fsr4vk_usable) {
        return;
    }
    if (switches.fsr4vk_disabled) {
        status.fsr4vk_problem = "Vulkan (fsr4vk): disabled by QM_FSR4VK=0";
    } else if (refused) {
        status.fsr4vk_problem = "Vulkan (fsr4vk): " + probes.fsr4vk_answer;
    } else if (!files) {
        status.fsr4vk_problem =
            "Vulkan (fsr4vk): missing or unverified libneuralsr-provider.so; download fsr4vk in Graphics";
    } else if (query_failed) {
        status.fsr4vk_problem = "Vulkan (fsr4vk): device capability query failed";
    } else {
        // Reached with the files present, no refusal and the path still not usable, which leaves
        // an unmet requirement as the cause, so its name is there to print.
        status.fsr4vk_problem = "Vulkan (fsr4vk): GPU/driver lacks " + requirement.value_or("");
    }
}

} // namespace

// Reduces a provider's capability refusal to the one name worth showing. A refusal of any other
// kind gives an empty string. A named requirement from our own test wins over the provider's text,
// unless it is empty or the failed-query marker.
std::string Fsr4VkFirstUnmet(const std::optional<std::string>& requirement,
                             std::string_view refusal) {
    static constexpr std::string_view kCapabilities =
        "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: ";
    // substr shortens the count to what is there, so a refusal shorter than the prefix just
    // compares unequal.
    if (refusal.substr(0, kCapabilities.size()) != kCapabilities) {
        return {};
    }
    if (requirement && !requirement->empty() && *requirement != "Vulkan extension query") {
        return *requirement;
    }
    // "... bits=[a, b]; unavailable device extensions=[c]; ...", "none" for
    // an empty list; else the capability named first ("x is unsupported ...").
    for (const std::string_view list : {"bits=[", "extensions=["}) {
        const size_t at = refusal.find(list);
        if (at == std::string_view::npos) {
            continue;
        }
        const size_t begin = at + list.size();
        // Takes the first list entry: "bits=[a, b]" gives "a". For "bits=[none]; unavailable
        // device extensions=[c]" the first round finds "none" and moves on, and the second gives
        // "c". With no closing bracket the entry runs to the end of the text.
        const size_t end = refusal.find_first_of(",]", begin);
        const std::string_view first = refusal.substr(begin, end - begin);
        if (!first.empty() && first != "none") {
            return std::string{first};
        }
    }
    // Neither list named anything, so the first word after the prefix is used: "x is unsupported"
    // gives "x". Without a space the whole remainder is returned.
    const std::string_view rest = refusal.substr(kCapabilities.size());
    return std::string{rest.substr(0, rest.find(' '))};
}

// Accepts "RX 9" followed by exactly three digits and then a space or the end of the name. "Radeon
// RX 9070 XT" and "RX 9070" pass; "RX 907" is too short and "RX 90700" has a digit where the space
// belongs. Just the first "RX 9" in the name is looked at.
bool IsRx9000Name(std::string_view name) {
    const size_t at = name.find("RX 9");
    if (at == std::string_view::npos) {
        return false;
    }
    const size_t digits = at + 4;
    // Guarantees that the three reads in the loop stay inside the name; a match of "RX 9" by
    // itself says nothing about what follows.
    if (name.size() < digits + 3) {
        return false;
    }
    for (size_t i = digits; i < digits + 3; ++i) {
        // isdigit is undefined for negative values, which a plain char above 127 can be, hence the
        // cast.
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return name.size() == digits + 3 || name[digits + 3] == ' ';
}

// Appends the names that are not in the list yet and keeps the existing order. At 64 entries it
// stops without an error and drops the remaining names, so the more important ones have to be
// merged first.
void MergeExtensions(std::vector<std::string>& list, const std::vector<std::string>& extra) {
    for (const std::string& name : extra) {
        if (list.size() >= MAX_EXTENSIONS) {
            return;
        }
        if (std::find(list.begin(), list.end(), name) == list.end()) {
            list.push_back(name);
        }
    }
}

// Expects the renderer's own extensions in the first own_count names and the DLSS ones after them.
// With 30 own names and 3 for DLSS, a failed first attempt is repeated with 30. The list stays
// shortened, so the caller can see which names the last attempt used.
vk::Result CreateDeviceWithDlssFallback(
    std::vector<std::string>& names, size_t own_count,
    const std::function<vk::Result(const std::vector<std::string>&)>& create,
    const std::function<void(vk::Result)>& drop_dlss) {
    vk::Result result = create(names);
    // Without extra names a retry would be the same call again. The check also keeps resize below
    // from growing the list with empty names.
    if (result == vk::Result::eSuccess || names.size() <= own_count) {
        return result;
    }
    LOG_WARNING("Render.Vulkan", "Device creation with the DLSS extensions failed: {}; retrying "
                "without DLSS", ResultName(result));
    // Called before the second attempt, so whatever depends on DLSS can be switched off before the
    // device exists.
    drop_dlss(result);
    names.resize(own_count);
    return create(names);
}

// Builds the plan in one pass. An early return leaves a partial plan whose failure,
// missing_extension or missing_feature says why, so a caller must look at those before using the
// rest. Apart from logging and the probes it calls, it works on its arguments alone.
DevicePlan PlanDevice(const DeviceDescription& device, const DeviceSwitches& switches,
                      const UpscalerProbes& probes) {
    DevicePlan plan;
    const ReportedFeatures& r = device.reported;
    if (device.extensions.empty()) {
        plan.failure = "No extensions supported by device.";
        return plan;
    }
    ExtensionAdder add{device.extensions, plan.extensions, plan.left_out};
    auto& flags = plan.flags;

    // The extensions the renderer cannot do without. The first one missing ends the planning and
    // is the name that CheckRequired reports.
    for (const char* name : {"VK_KHR_swapchain", "VK_KHR_push_descriptor",
                             "VK_EXT_vertex_attribute_divisor", "VK_EXT_robustness2"}) {
        if (!add.Add(name)) {
            plan.missing_extension = name;
            return plan;
        }
    }
    // The features behind the required extensions. They are checked here rather than passed to
    // Add, because a missing one has to stop the plan and not just leave an extension out.
    const Needs required_features[] = {
        {r.robustness2.robustBufferAccess2, "robustBufferAccess2"},
        {r.robustness2.robustImageAccess2, "robustImageAccess2"},
        {r.robustness2.nullDescriptor, "nullDescriptor"},
        {r.vertex_attribute_divisor.vertexAttributeInstanceRateDivisor,
         "vertexAttributeInstanceRateDivisor"},
    };
    for (const Needs& need : required_features) {
        if (!need.reported) {
            plan.missing_feature = need.name;
            return plan;
        }
    }

    flags.maintenance5 = add.Add("VK_KHR_maintenance5", {{r.maintenance5.maintenance5, "maintenance5"}});
    // The feature is tested ahead of Add, so a device without it gets neither a log line nor a
    // left_out entry, unlike the extensions that pass their features as needs.
    flags.device_fault = r.device_fault.deviceFault && add.Add("VK_EXT_device_fault");
    flags.maintenance8 = add.Add("VK_KHR_maintenance8", {{r.maintenance8.maintenance8, "maintenance8"}});
    if (add.Add("VK_EXT_attachment_feedback_loop_layout",
                {{r.feedback_loop_layout.attachmentFeedbackLoopLayout,
                  "attachmentFeedbackLoopLayout"}})) {
        flags.attachment_feedback_loop =
            add.Add("VK_EXT_attachment_feedback_loop_dynamic_state",
                    {{r.feedback_loop_dynamic_state.attachmentFeedbackLoopDynamicState,
                      "attachmentFeedbackLoopDynamicState"}});
        if (!flags.attachment_feedback_loop) {
            // The layout extension is used only together with the dynamic state. A failed Add
            // appends nothing to the enabled names, so the last one is still the layout extension
            // added just above; another Add between the two would break this.
            plan.extensions.pop_back();
        }
    }
    flags.depth_range_unrestricted = add.Add("VK_EXT_depth_range_unrestricted");
    // An extension turned off by a switch is not looked up at all, so it does not show up in
    // left_out as something the device lacks.
    if (switches.extended_dynamic_state3_off) {
        LOG_INFO("Render.Vulkan", "VK_EXT_extended_dynamic_state3 left off (QM_VK_NO_EDS3)");
    } else {
        flags.extended_dynamic_state3 = add.Add("VK_EXT_extended_dynamic_state3");
    }
    // Added without needs, so the extension may be on while this feature is not reported.
    // BuildEnabledFeatures therefore copies the reported value instead of assuming true.
    if (flags.extended_dynamic_state3) {
        LOG_INFO("Render.Vulkan", "- extendedDynamicState3ColorWriteMask: {}",
                 r.dynamic_state3.extendedDynamicState3ColorWriteMask);
    }
    flags.custom_border_color = add.Add(
        "VK_EXT_custom_border_color",
        {{r.custom_border_color.customBorderColors, "customBorderColors"},
         {r.custom_border_color.customBorderColorWithoutFormat, "customBorderColorWithoutFormat"}});
    flags.depth_clip_control = add.Add(
        "VK_EXT_depth_clip_control", {{r.depth_clip_control.depthClipControl, "depthClipControl"}});
    flags.depth_clip_enable = add.Add(
        "VK_EXT_depth_clip_enable", {{r.depth_clip_enable.depthClipEnable, "depthClipEnable"}});
    if (switches.vertex_input_dynamic_state_off) {
        LOG_INFO("Render.Vulkan",
                 "VK_EXT_vertex_input_dynamic_state left off (QM_VK_NO_VERTEX_INPUT_DYNAMIC)");
    } else {
        flags.vertex_input_dynamic_state = add.Add(
            "VK_EXT_vertex_input_dynamic_state",
            {{r.vertex_input_dynamic_state.vertexInputDynamicState, "vertexInputDynamicState"}});
    }
    flags.list_restart = add.Add("VK_EXT_primitive_topology_list_restart");
    if (flags.list_restart) {
        LOG_INFO("Render.Vulkan", "- primitiveTopologyListRestart: {}",
                 r.list_restart.primitiveTopologyListRestart);
        LOG_INFO("Render.Vulkan", "- primitiveTopologyPatchListRestart: {}",
                 r.list_restart.primitiveTopologyPatchListRestart);
    }
    flags.amd_explicit_vertex_parameter = add.Add("VK_AMD_shader_explicit_vertex_parameter");
    // The KHR extension is a fallback: it is asked for when the AMD one is not available, so at
    // most one of the two flags is set.
    if (!flags.amd_explicit_vertex_parameter) {
        flags.fragment_shader_barycentric =
            add.Add("VK_KHR_fragment_shader_barycentric",
                    {{r.fragment_shader_barycentric.fragmentShaderBarycentric,
                      "fragmentShaderBarycentric"}});
    }
    flags.provoking_vertex = add.Add(
        "VK_EXT_provoking_vertex", {{r.provoking_vertex.provokingVertexLast, "provokingVertexLast"}});
    if (switches.shader_stencil_export_off) {
        LOG_INFO("Render.Vulkan", "VK_EXT_shader_stencil_export left off (QM_VK_NO_STENCIL_EXPORT)");
    } else {
        flags.shader_stencil_export = add.Add("VK_EXT_shader_stencil_export");
    }
    flags.image_load_store_lod = add.Add("VK_AMD_shader_image_load_store_lod");
    flags.amd_gcn_shader = add.Add("VK_AMD_gcn_shader");
    flags.amd_trinary_minmax = add.Add("VK_AMD_shader_trinary_minmax");
    flags.nv_framebuffer_mixed_samples = add.Add("VK_NV_framebuffer_mixed_samples");
    flags.amd_mixed_attachment_samples = add.Add("VK_AMD_mixed_attachment_samples");
    flags.shader_atomic_float = add.Add("VK_EXT_shader_atomic_float");
    flags.shader_atomic_float2 = add.Add("VK_EXT_shader_atomic_float2");
    if (flags.shader_atomic_float2) {
        LOG_INFO("Render.Vulkan", "- shaderBufferFloat32AtomicMinMax: {}",
                 r.atomic_float2.shaderBufferFloat32AtomicMinMax);
        LOG_INFO("Render.Vulkan", "- shaderImageFloat32AtomicMinMax: {}",
                 r.atomic_float2.shaderImageFloat32AtomicMinMax);
    }
    flags.workgroup_memory_explicit_layout = add.Add("VK_KHR_workgroup_memory_explicit_layout");
    if (flags.workgroup_memory_explicit_layout) {
        LOG_INFO("Render.Vulkan", "- workgroupMemoryExplicitLayout: {}",
                 r.workgroup_layout.workgroupMemoryExplicitLayout);
        LOG_INFO("Render.Vulkan", "- workgroupMemoryExplicitLayoutScalarBlockLayout: {}",
                 r.workgroup_layout.workgroupMemoryExplicitLayoutScalarBlockLayout);
        LOG_INFO("Render.Vulkan", "- workgroupMemoryExplicitLayout16BitAccess: {}",
                 r.workgroup_layout.workgroupMemoryExplicitLayout16BitAccess);
    }
    flags.image_2d_view_of_3d = add.Add("VK_EXT_image_2d_view_of_3d");
    if (flags.image_2d_view_of_3d) {
        LOG_INFO("Render.Vulkan", "- image2DViewOf3D: {}", r.image_2d_view_of_3d.image2DViewOf3D);
        LOG_INFO("Render.Vulkan", "- sampler2DViewOf3D: {}", r.image_2d_view_of_3d.sampler2DViewOf3D);
    }
    flags.image_view_min_lod =
        add.Add("VK_EXT_image_view_min_lod", {{r.image_view_min_lod.minLod, "minLod"}});
    flags.memory_budget = add.Add("VK_EXT_memory_budget");
    flags.external_memory_host = add.Add("VK_EXT_external_memory_host");
    flags.swapchain_mutable_format = add.Add("VK_KHR_swapchain_mutable_format");
    flags.compute_shader_derivatives = add.Add("VK_KHR_compute_shader_derivatives");
    // The reported value comes first, so a device without this feature does not list the extension
    // as left out.
    flags.mixed_float_dot_product =
        r.mixed_float_dot_product.shaderMixedFloatDotProductFloat16AccFloat32 &&
        add.Add("VK_VALVE_shader_mixed_float_dot_product");

    bool mlfg_possible = false;
    // Has to run before the queue choice, which needs mlfg_possible.
    DecideUpscalers(device, switches, probes, add, plan, mlfg_possible);

    flags.shader_clock = add.Add("VK_KHR_shader_clock");
    if (flags.shader_clock) {
        LOG_INFO("Render.Vulkan", "- shaderSubgroupClock: {}", r.shader_clock.shaderSubgroupClock);
    }
    // Each step depends on the one before. Present ids come first, the NVIDIA path also needs
    // timeline semaphores, and the AMD path is tried when the NVIDIA one did not come on. Present
    // ids stay enabled even if neither path follows.
    if (switches.low_latency_wanted) {
        flags.present_id = r.present_id.presentId && add.Add("VK_KHR_present_id");
        flags.nv_low_latency2 =
            flags.present_id && r.vk12.timelineSemaphore && add.Add("VK_NV_low_latency2");
        flags.amd_anti_lag =
            r.anti_lag.antiLag && !flags.nv_low_latency2 && add.Add("VK_AMD_anti_lag");
    }
    if (switches.checkpoints_wanted) {
        flags.nv_diagnostic_checkpoints = add.Add("VK_NV_device_diagnostic_checkpoints");
        // Asked for just when the NVIDIA extension is absent, which matches the order of
        // preference in Checkpoints::InitWith.
        flags.amd_buffer_marker =
            !flags.nv_diagnostic_checkpoints && add.Add("VK_AMD_buffer_marker");
    }

    if (device.queue_families.empty()) {
        plan.failure = "Physical device reported no queues.";
        return plan;
    }
    std::optional<u32> family;
    // The loop does not stop at a match, so the last graphics family wins: with graphics in
    // families 0 and 2, the result is 2.
    for (u32 i = 0; i < device.queue_families.size(); ++i) {
        if (device.queue_families[i].queueFlags & vk::QueueFlagBits::eGraphics) {
            family = i;
        }
    }
    if (!family) {
        plan.failure = "Unable to find graphics and/or present queues.";
        return plan;
    }
    plan.queue_family_index = *family;
    // The second queue must come from the same family, so a family with a single queue rules the
    // pair out even where frame generation is otherwise possible.
    flags.mlfg_queue_pair = mlfg_possible && device.queue_families[*family].queueCount >= 2;
    plan.queue_count = flags.mlfg_queue_pair ? 2 : 1;

    DecideFsr4Vk(switches, probes, plan);
    // The same flag links the two matching feature records in BuildEnabledFeatures, so these names
    // and those records go in together.
    if (flags.fsr4vk_usable) {
        add.Add("VK_EXT_mutable_descriptor_type");
        add.Add("VK_EXT_descriptor_buffer");
    }
    return plan;
}

// Turns an unmet requirement into an assertion that names it. PlanDevice returns at the first one,
// so at most one of the two is set. plan.failure is not looked at here and is left to the caller.
void CheckRequired(const DevicePlan& plan) {
    ASSERT_MSG(!plan.missing_extension, "Required Vulkan extension unavailable: {}",
               plan.missing_extension.value_or(""));
    ASSERT_MSG(!plan.missing_feature, "Required Vulkan feature unavailable: {}",
               plan.missing_feature.value_or(""));
}

// Fills each record and then links the wanted ones into a pNext chain that starts at features2.
// The links point into out itself, so out must stay where it is while the chain is in use; a copy
// would still point at the old records. flags must come from a plan made with the same reported
// features.
void BuildEnabledFeatures(EnabledFeatures& out, const ReportedFeatures& r,
                          const DeviceFlags& flags) {
    const vk::PhysicalDeviceFeatures& d = r.features;
    vk::PhysicalDeviceFeatures& f = out.features2.features;
    // Starting from all false makes the list below complete: a feature that is not named stays off
    // even if the device reports it, and nothing is left over from an earlier call.
    f = vk::PhysicalDeviceFeatures{};
    f.robustBufferAccess = d.robustBufferAccess;
    f.imageCubeArray = d.imageCubeArray;
    f.independentBlend = d.independentBlend;
    f.geometryShader = d.geometryShader;
    f.tessellationShader = d.tessellationShader;
    f.sampleRateShading = d.sampleRateShading;
    f.dualSrcBlend = d.dualSrcBlend;
    f.logicOp = d.logicOp;
    f.multiDrawIndirect = d.multiDrawIndirect;
    f.depthClamp = d.depthClamp;
    f.depthBiasClamp = d.depthBiasClamp;
    f.fillModeNonSolid = d.fillModeNonSolid;
    f.depthBounds = d.depthBounds;
    f.wideLines = d.wideLines;
    f.multiViewport = d.multiViewport;
    f.samplerAnisotropy = d.samplerAnisotropy;
    f.vertexPipelineStoresAndAtomics = d.vertexPipelineStoresAndAtomics;
    f.fragmentStoresAndAtomics = d.fragmentStoresAndAtomics;
    f.shaderImageGatherExtended = d.shaderImageGatherExtended;
    f.shaderStorageImageExtendedFormats = d.shaderStorageImageExtendedFormats;
    f.shaderStorageImageMultisample = d.shaderStorageImageMultisample;
    f.shaderStorageImageWriteWithoutFormat = d.shaderStorageImageWriteWithoutFormat;
    f.shaderClipDistance = d.shaderClipDistance;
    f.shaderCullDistance = d.shaderCullDistance;
    f.shaderTessellationAndGeometryPointSize = d.shaderTessellationAndGeometryPointSize;
    f.shaderFloat64 = d.shaderFloat64;
    f.shaderInt64 = d.shaderInt64;
    f.shaderInt16 = d.shaderInt16;
    f.sparseBinding = d.sparseBinding;
    f.sparseResidencyBuffer = d.sparseResidencyBuffer;
    // The provider's requirement test has confirmed these before the flag is set.
    f.shaderStorageImageReadWithoutFormat = flags.fsr4vk_usable;

    out.vk11 = vk::PhysicalDeviceVulkan11Features{};
    out.vk11.storageBuffer16BitAccess = r.vk11.storageBuffer16BitAccess;
    out.vk11.shaderDrawParameters = r.vk11.shaderDrawParameters;

    const auto& d12 = r.vk12;
    auto& v12 = out.vk12;
    v12 = vk::PhysicalDeviceVulkan12Features{};
    v12.samplerMirrorClampToEdge = d12.samplerMirrorClampToEdge;
    v12.drawIndirectCount = d12.drawIndirectCount;
    v12.storageBuffer8BitAccess = d12.storageBuffer8BitAccess;
    v12.shaderBufferInt64Atomics = d12.shaderBufferInt64Atomics;
    v12.shaderSharedInt64Atomics = d12.shaderSharedInt64Atomics;
    v12.shaderFloat16 = d12.shaderFloat16;
    v12.shaderInt8 = d12.shaderInt8;
    v12.scalarBlockLayout = d12.scalarBlockLayout;
    v12.uniformBufferStandardLayout = d12.uniformBufferStandardLayout;
    v12.separateDepthStencilLayouts = d12.separateDepthStencilLayouts;
    v12.hostQueryReset = d12.hostQueryReset;
    v12.timelineSemaphore = d12.timelineSemaphore;
    v12.bufferDeviceAddress = d12.bufferDeviceAddress;
    v12.shaderOutputLayer = d12.shaderOutputLayer;
    v12.shaderOutputViewportIndex = d12.shaderOutputViewportIndex;
    // These follow the provider's flag instead of the reported value, so they stay off while
    // nothing uses them.
    v12.descriptorBindingVariableDescriptorCount = flags.fsr4vk_usable;
    v12.runtimeDescriptorArray = flags.fsr4vk_usable;

    const auto& d13 = r.vk13;
    auto& v13 = out.vk13;
    v13 = vk::PhysicalDeviceVulkan13Features{};
    v13.robustImageAccess = d13.robustImageAccess;
    v13.shaderDemoteToHelperInvocation = d13.shaderDemoteToHelperInvocation;
    v13.subgroupSizeControl = d13.subgroupSizeControl;
    v13.synchronization2 = d13.synchronization2;
    v13.dynamicRendering = d13.dynamicRendering;
    v13.shaderIntegerDotProduct = d13.shaderIntegerDotProduct;
    v13.maintenance4 = d13.maintenance4;

    // Assigning a fresh value restores the structure type and clears the next pointer as well as
    // the features. decltype avoids repeating a type name that has to match the member.
    out.mutable_descriptor = decltype(out.mutable_descriptor){};
    out.mutable_descriptor.mutableDescriptorType = flags.fsr4vk_usable;
    out.descriptor_buffer = decltype(out.descriptor_buffer){};
    out.descriptor_buffer.descriptorBuffer = flags.fsr4vk_usable;
    out.custom_border_color = decltype(out.custom_border_color){};
    // Constant true values are allowed here and further down because PlanDevice sets the matching
    // flag only after the feature was reported. Without the flag the record is not linked, and the
    // driver does not see the value.
    out.custom_border_color.customBorderColors = VK_TRUE;
    out.custom_border_color.customBorderColorWithoutFormat = VK_TRUE;
    out.dynamic_state3 = decltype(out.dynamic_state3){};
    out.dynamic_state3.extendedDynamicState3ColorWriteMask =
        r.dynamic_state3.extendedDynamicState3ColorWriteMask;
    out.depth_clip_control = decltype(out.depth_clip_control){};
    out.depth_clip_control.depthClipControl = VK_TRUE;
    out.depth_clip_enable = decltype(out.depth_clip_enable){};
    out.depth_clip_enable.depthClipEnable = VK_TRUE;
    out.robustness2 = decltype(out.robustness2){};
    // These three belong to a required extension, and PlanDevice has returned early if one was not
    // reported. Vulkan also wants robustBufferAccess on with robustBufferAccess2, which the copy
    // near the top takes care of.
    out.robustness2.robustBufferAccess2 = VK_TRUE;
    out.robustness2.robustImageAccess2 = VK_TRUE;
    out.robustness2.nullDescriptor = VK_TRUE;
    out.vertex_input_dynamic_state = decltype(out.vertex_input_dynamic_state){};
    out.vertex_input_dynamic_state.vertexInputDynamicState = VK_TRUE;
    out.list_restart = decltype(out.list_restart){};
    out.list_restart.primitiveTopologyListRestart = r.list_restart.primitiveTopologyListRestart;
    out.list_restart.primitiveTopologyPatchListRestart =
        r.list_restart.primitiveTopologyPatchListRestart;
    out.fragment_shader_barycentric = decltype(out.fragment_shader_barycentric){};
    out.fragment_shader_barycentric.fragmentShaderBarycentric = VK_TRUE;
    out.provoking_vertex = decltype(out.provoking_vertex){};
    out.provoking_vertex.provokingVertexLast = VK_TRUE;
    out.vertex_attribute_divisor = decltype(out.vertex_attribute_divisor){};
    out.vertex_attribute_divisor.vertexAttributeInstanceRateDivisor = VK_TRUE;
    out.maintenance5 = decltype(out.maintenance5){};
    out.maintenance5.maintenance5 = VK_TRUE;
    out.device_fault = decltype(out.device_fault){};
    out.device_fault.deviceFault = VK_TRUE;
    out.maintenance8 = decltype(out.maintenance8){};
    out.maintenance8.maintenance8 = VK_TRUE;
    out.feedback_loop_layout = decltype(out.feedback_loop_layout){};
    out.feedback_loop_layout.attachmentFeedbackLoopLayout = VK_TRUE;
    out.feedback_loop_dynamic_state = decltype(out.feedback_loop_dynamic_state){};
    out.feedback_loop_dynamic_state.attachmentFeedbackLoopDynamicState = VK_TRUE;
    out.atomic_float2 = decltype(out.atomic_float2){};
    // PlanDevice adds this extension without checking its features, so both values are copied; a
    // constant true could ask for something the driver does not offer.
    out.atomic_float2.shaderBufferFloat32AtomicMinMax = r.atomic_float2.shaderBufferFloat32AtomicMinMax;
    out.atomic_float2.shaderImageFloat32AtomicMinMax = r.atomic_float2.shaderImageFloat32AtomicMinMax;
    out.workgroup_layout = decltype(out.workgroup_layout){};
    // The three layout features are separate capabilities, so a device may end up with the
    // extension on and some of them off.
    out.workgroup_layout.workgroupMemoryExplicitLayout =
        r.workgroup_layout.workgroupMemoryExplicitLayout;
    out.workgroup_layout.workgroupMemoryExplicitLayoutScalarBlockLayout =
        r.workgroup_layout.workgroupMemoryExplicitLayoutScalarBlockLayout;
    out.workgroup_layout.workgroupMemoryExplicitLayout16BitAccess =
        r.workgroup_layout.workgroupMemoryExplicitLayout16BitAccess;
    out.image_2d_view_of_3d = decltype(out.image_2d_view_of_3d){};
    out.image_2d_view_of_3d.image2DViewOf3D = r.image_2d_view_of_3d.image2DViewOf3D;
    out.image_2d_view_of_3d.sampler2DViewOf3D = r.image_2d_view_of_3d.sampler2DViewOf3D;
    out.image_view_min_lod = decltype(out.image_view_min_lod){};
    out.image_view_min_lod.minLod = VK_TRUE;
    out.shader_clock = decltype(out.shader_clock){};
    out.shader_clock.shaderSubgroupClock = r.shader_clock.shaderSubgroupClock;
    out.compute_derivatives = decltype(out.compute_derivatives){};
    out.compute_derivatives.computeDerivativeGroupQuads =
        r.compute_derivatives.computeDerivativeGroupQuads;
    out.compute_derivatives.computeDerivativeGroupLinear =
        r.compute_derivatives.computeDerivativeGroupLinear;
    out.mixed_float_dot_product = decltype(out.mixed_float_dot_product){};
    // The one member that PlanDevice has checked; the others stay false from the reset.
    out.mixed_float_dot_product.shaderMixedFloatDotProductFloat16AccFloat32 = VK_TRUE;
    out.present_id = decltype(out.present_id){};
    out.present_id.presentId = VK_TRUE;
    out.anti_lag = decltype(out.anti_lag){};
    out.anti_lag.antiLag = VK_TRUE;

    // Every record starts with its type and its next pointer, so the chain is
    // linked through that common head, in the fixed order of the device layer.
    struct Head {
        // Must mirror the first two members of a Vulkan structure in order and type, because the
        // loop below writes the next pointer through this view.
        VkStructureType type;
        void* next;
    };
    struct Link {
        void* record;
        // False leaves the record filled in but out of the chain. Naming a feature record of an
        // extension that is not enabled can make device creation fail.
        bool keep;
    };
    // features2 comes first and is always kept, so it is the head of the chain. A new record needs
    // an entry here with the flag of its extension; without one its values never reach the driver.
    const Link order[] = {
        {&out.features2, true},
        {&out.vk11, true},
        {&out.vk12, true},
        {&out.vk13, true},
        {&out.mutable_descriptor, flags.fsr4vk_usable},
        {&out.descriptor_buffer, flags.fsr4vk_usable},
        {&out.custom_border_color, flags.custom_border_color},
        {&out.dynamic_state3, flags.extended_dynamic_state3},
        {&out.depth_clip_control, flags.depth_clip_control},
        {&out.depth_clip_enable, flags.depth_clip_enable},
        {&out.robustness2, true},
        {&out.vertex_input_dynamic_state, flags.vertex_input_dynamic_state},
        {&out.list_restart, flags.list_restart},
        {&out.fragment_shader_barycentric, flags.fragment_shader_barycentric},
        {&out.provoking_vertex, flags.provoking_vertex},
        {&out.vertex_attribute_divisor, true},
        {&out.maintenance5, flags.maintenance5},
        {&out.device_fault, flags.device_fault},
        {&out.maintenance8, flags.maintenance8},
        {&out.feedback_loop_layout, flags.attachment_feedback_loop},
        {&out.feedback_loop_dynamic_state, flags.attachment_feedback_loop},
        {&out.atomic_float2, flags.shader_atomic_float2},
        {&out.workgroup_layout, flags.workgroup_memory_explicit_layout},
        {&out.image_2d_view_of_3d, flags.image_2d_view_of_3d},
        {&out.image_view_min_lod, flags.image_view_min_lod},
        {&out.shader_clock, flags.shader_clock},
        {&out.compute_derivatives, flags.compute_shader_derivatives},
        {&out.mixed_float_dot_product, flags.mixed_float_dot_product},
        {&out.present_id, flags.present_id},
        {&out.anti_lag, flags.amd_anti_lag},
    };
    // Links each kept record behind the previous kept one. If custom_border_color is off and
    // extended_dynamic_state3 is on, with no provider in use, vk13 points straight at
    // dynamic_state3.
    Head* last = nullptr;
    for (const auto& [record, keep] : order) {
        if (!keep) {
            continue;
        }
        Head* head = static_cast<Head*>(record);
        // Cleared first, so that whichever record turns out to be the last ends the chain; the
        // next kept record then overwrites it.
        head->next = nullptr;
        if (last != nullptr) {
            last->next = head;
        }
        last = head;
    }
}

} // namespace Vulkan
