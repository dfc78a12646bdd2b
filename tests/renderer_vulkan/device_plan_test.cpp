// The decisions of device creation over fake device descriptions.

#include <algorithm>

#include <gtest/gtest.h>

#include "renderer_vulkan/fake_device.h"
#include "video_core/renderer_vulkan/device/vk_device_plan.h"

namespace Vulkan {
namespace {

// Checks the choices made before and around device creation by feeding hand-built inputs to the
// planning functions, with no Vulkan device made. Most decision tests take the base description,
// change the few entries under test, pass it through Plan and read the resulting extension list,
// flags, failure text or upscaler status. The feature tests carry on from there: flags go into
// BuildEnabledFeatures, and ChainTypes walks the resulting pNext chain so that its content and
// order can be compared. Smaller helpers such as the extension merge, the DLSS retry and the
// refusal parser are called directly. Tests share no mutable state, so they can run in any order.
constexpr u32 VENDOR_AMD = 0x1002;
constexpr u32 VENDOR_NVIDIA = 0x10DE;

/// A device with the required extensions and features and one graphics family.
DeviceDescription BaseDevice() {
    // The vendor here is NVIDIA, so a test of the AMD upscaler paths overwrites vendor_id after
    // taking the description.
    return BaseDeviceDescription(VENDOR_NVIDIA);
}

// Looks for an exact name in the list to be requested from the driver. The plan records a decision
// twice, in this list and in its flags, so tests often check both to keep the two from drifting
// apart.
bool Enabled(const DevicePlan& plan, const std::string& name) {
    return std::find(plan.extensions.begin(), plan.extensions.end(), name) != plan.extensions.end();
}

// The default arguments let a test spell out just the input it varies; switches and probes it
// leaves out keep their default member values.
DevicePlan Plan(const DeviceDescription& d, DeviceSwitches switches = {},
                UpscalerProbes probes = {}) {
    return PlanDevice(d, switches, probes);
}

TEST(DevicePlan, RequiredExtensionsComeFirstInOrder) {
    const DevicePlan plan = Plan(BaseDevice());
    ASSERT_FALSE(plan.missing_extension);
    ASSERT_FALSE(plan.failure);
    // Asserted rather than expected, because the lines below index up to element 3 and would read
    // past the end of a shorter list.
    ASSERT_GE(plan.extensions.size(), 4u);
    EXPECT_EQ(plan.extensions[0], "VK_KHR_swapchain");
    EXPECT_EQ(plan.extensions[3], "VK_EXT_robustness2");
    EXPECT_EQ(plan.queue_count, 1u);
}

// One broken requirement: `change` removes it from a base device and `stop_text` is what the
// program must print. EXPECT_EXIT treats that text as a regular expression searched for in
// standard error, so a new text with special characters needs escaping.
struct RequiredCase {
    const char* name;
    std::function<void(DeviceDescription&)> change;
    const char* stop_text;
};

class RequiredMissing : public ::testing::TestWithParam<RequiredCase> {};

// Planning itself does not stop the process; it records what is lacking, and CheckRequired then
// ends the process with code 23. EXPECT_EXIT runs that call in a child process, so the exit does
// not take the test program down.
TEST_P(RequiredMissing, StopsWithTheName) {
    DeviceDescription d = BaseDevice();
    GetParam().change(d);
    const DevicePlan plan = Plan(d);
    EXPECT_EXIT(CheckRequired(plan), ::testing::ExitedWithCode(23), GetParam().stop_text);
}

// The first two cases remove extensions by position: they rely on the base list having
// VK_EXT_robustness2 last and VK_KHR_push_descriptor second. Reordering or extending that list
// makes them remove something else, and the expected name no longer matches. The other two keep
// the extensions and clear one feature bit, which must give the "feature" wording instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequiredMissing,
    ::testing::Values(
        RequiredCase{"robustness2",
                     [](DeviceDescription& d) { d.extensions.pop_back(); },
                     "Required Vulkan extension unavailable: VK_EXT_robustness2"},
        RequiredCase{"push_descriptor",
                     [](DeviceDescription& d) { d.extensions.erase(d.extensions.begin() + 1); },
                     "Required Vulkan extension unavailable: VK_KHR_push_descriptor"},
        RequiredCase{"null_descriptor",
                     [](DeviceDescription& d) { d.reported.robustness2.nullDescriptor = VK_FALSE; },
                     "Required Vulkan feature unavailable: nullDescriptor"},
        RequiredCase{"divisor",
                     [](DeviceDescription& d) {
                         d.reported.vertex_attribute_divisor.vertexAttributeInstanceRateDivisor =
                             VK_FALSE;
                     },
                     "Required Vulkan feature unavailable: vertexAttributeInstanceRateDivisor"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(DevicePlan, NoExtensionsIsAFailure) {
    DeviceDescription d = BaseDevice();
    d.extensions.clear();
    // An empty extension list is reported as a failure of its own, with a general text rather than
    // the name of the first required extension.
    EXPECT_EQ(Plan(d).failure, "No extensions supported by device.");
}

TEST(DevicePlan, QueueFamilies) {
    DeviceDescription d = BaseDevice();
    vk::QueueFamilyProperties compute{};
    compute.queueFlags = vk::QueueFlagBits::eCompute;
    vk::QueueFamilyProperties graphics{};
    graphics.queueFlags = vk::QueueFlagBits::eGraphics;
    graphics.queueCount = 4;
    // With graphics at 0 and 2 and compute at 1 and 3, the expected index is 2: a later graphics
    // family replaces an earlier one, and the compute family after it does not displace the
    // choice.
    d.queue_families = {graphics, compute, graphics, compute};
    EXPECT_EQ(Plan(d).queue_family_index, 2u);
    d.queue_families = {compute};
    EXPECT_EQ(Plan(d).failure, "Unable to find graphics and/or present queues.");
    // No families at all and no suitable family are told apart by their texts, so the empty list
    // has to be recognised before the search reports its own failure.
    d.queue_families.clear();
    EXPECT_EQ(Plan(d).failure, "Physical device reported no queues.");
}

/// An optional extension listed by the device, with or without the feature
/// that device creation switches on with it.
struct OptionalCase {
    const char* name;
    const char* extension;
    std::function<void(ReportedFeatures&)> report;
    // A pointer to member, so the one test body can read a different flag for each case through
    // `flags.*flag`.
    bool DeviceFlags::*flag;
};

class OptionalFeature : public ::testing::TestWithParam<OptionalCase> {};

// Plans the same device twice. The first plan lists the extension but does not report its feature,
// which must leave both the name and the flag off; this relies on the base description not
// reporting the feature already.
TEST_P(OptionalFeature, EnabledOnlyWithItsFeature) {
    DeviceDescription d = BaseDevice();
    d.extensions.push_back(GetParam().extension);
    const DevicePlan without = Plan(d);
    EXPECT_FALSE(Enabled(without, GetParam().extension));
    EXPECT_FALSE(without.flags.*GetParam().flag);

    // The extension list stays as it was, so a change between the two plans can come only from the
    // feature bits set here.
    GetParam().report(d.reported);
    const DevicePlan with = Plan(d);
    EXPECT_TRUE(Enabled(with, GetParam().extension));
    EXPECT_TRUE(with.flags.*GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionalFeature,
    ::testing::Values(
        OptionalCase{"custom_border_color", "VK_EXT_custom_border_color",
                     [](ReportedFeatures& r) {
                         // This extension takes two feature bits, so both are set; the test
                         // further down sets just one of them and expects a refusal.
                         r.custom_border_color.customBorderColors = VK_TRUE;
                         r.custom_border_color.customBorderColorWithoutFormat = VK_TRUE;
                     },
                     &DeviceFlags::custom_border_color},
        OptionalCase{"device_fault", "VK_EXT_device_fault",
                     [](ReportedFeatures& r) { r.device_fault.deviceFault = VK_TRUE; },
                     &DeviceFlags::device_fault},
        OptionalCase{"mixed_float", "VK_VALVE_shader_mixed_float_dot_product",
                     [](ReportedFeatures& r) {
                         r.mixed_float_dot_product.shaderMixedFloatDotProductFloat16AccFloat32 =
                             VK_TRUE;
                     },
                     &DeviceFlags::mixed_float_dot_product},
        OptionalCase{"maintenance5", "VK_KHR_maintenance5",
                     [](ReportedFeatures& r) { r.maintenance5.maintenance5 = VK_TRUE; },
                     &DeviceFlags::maintenance5},
        OptionalCase{"depth_clip_control", "VK_EXT_depth_clip_control",
                     [](ReportedFeatures& r) { r.depth_clip_control.depthClipControl = VK_TRUE; },
                     &DeviceFlags::depth_clip_control},
        OptionalCase{"provoking_vertex", "VK_EXT_provoking_vertex",
                     [](ReportedFeatures& r) { r.provoking_vertex.provokingVertexLast = VK_TRUE; },
                     &DeviceFlags::provoking_vertex}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(DevicePlan, CustomBorderColorWithoutFormatAloneIsNotEnough) {
    DeviceDescription d = BaseDevice();
    d.extensions.push_back("VK_EXT_custom_border_color");
    // The extension is listed and this bit is reported, while customBorderColorWithoutFormat stays
    // as the base description has it. One bit of the pair must not be enough to enable the
    // extension.
    d.reported.custom_border_color.customBorderColors = VK_TRUE;
    const DevicePlan plan = Plan(d);
    EXPECT_FALSE(Enabled(plan, "VK_EXT_custom_border_color"));
    EXPECT_FALSE(plan.flags.custom_border_color);
}

TEST(DevicePlan, FeedbackLoopNeedsBothExtensions) {
    DeviceDescription d = BaseDevice();
    d.extensions.push_back("VK_EXT_attachment_feedback_loop_layout");
    // Both features are reported from the start, so the first refusal can only be due to the
    // second extension not being listed. Adding that name is the single change before the second
    // plan.
    d.reported.feedback_loop_layout.attachmentFeedbackLoopLayout = VK_TRUE;
    d.reported.feedback_loop_dynamic_state.attachmentFeedbackLoopDynamicState = VK_TRUE;
    DevicePlan plan = Plan(d);
    EXPECT_FALSE(Enabled(plan, "VK_EXT_attachment_feedback_loop_layout"));
    EXPECT_FALSE(plan.flags.attachment_feedback_loop);
    d.extensions.push_back("VK_EXT_attachment_feedback_loop_dynamic_state");
    plan = Plan(d);
    EXPECT_TRUE(Enabled(plan, "VK_EXT_attachment_feedback_loop_layout"));
    EXPECT_TRUE(plan.flags.attachment_feedback_loop);
}

TEST(DevicePlan, AmdExplicitVertexParameterExcludesBarycentric) {
    DeviceDescription d = BaseDevice();
    d.extensions.push_back("VK_KHR_fragment_shader_barycentric");
    d.reported.fragment_shader_barycentric.fragmentShaderBarycentric = VK_TRUE;
    // Shows first that the barycentric extension is accepted on this device, so its absence after
    // the next change is caused by the AMD extension. The vendor ID is still NVIDIA, which means
    // the exclusion follows the extension list and not the vendor.
    EXPECT_TRUE(Plan(d).flags.fragment_shader_barycentric);
    d.extensions.push_back("VK_AMD_shader_explicit_vertex_parameter");
    const DevicePlan plan = Plan(d);
    EXPECT_FALSE(Enabled(plan, "VK_KHR_fragment_shader_barycentric"));
    EXPECT_FALSE(plan.flags.fragment_shader_barycentric);
    EXPECT_TRUE(plan.flags.amd_explicit_vertex_parameter);
}

TEST(DevicePlan, LowLatency) {
    DeviceDescription d = BaseDevice();
    // Lists the extensions of both vendors on one device, which makes the plan choose between them
    // instead of taking the one that happens to exist.
    d.extensions.insert(d.extensions.end(),
                        {"VK_KHR_present_id", "VK_NV_low_latency2", "VK_AMD_anti_lag"});
    d.reported.anti_lag.antiLag = VK_TRUE;
    d.reported.vk12.timelineSemaphore = VK_TRUE;

    DevicePlan plan = Plan(d);  // not wanted: none asked for
    EXPECT_FALSE(Enabled(plan, "VK_KHR_present_id") || Enabled(plan, "VK_AMD_anti_lag"));

    DeviceSwitches wanted;
    wanted.low_latency_wanted = true;
    // The NVIDIA path depends on present IDs. While presentId is not reported, nv_low_latency2
    // stays off although its extension is listed, and the plan falls back to anti-lag.
    plan = Plan(d, wanted);  // no present-id feature
    EXPECT_FALSE(plan.flags.present_id);
    EXPECT_FALSE(plan.flags.nv_low_latency2);
    EXPECT_TRUE(plan.flags.amd_anti_lag);

    // With present IDs available the NVIDIA path wins, and anti-lag has to leave both the flags
    // and the extension list: the two are not enabled together.
    d.reported.present_id.presentId = VK_TRUE;
    plan = Plan(d, wanted);
    EXPECT_TRUE(plan.flags.present_id);
    EXPECT_TRUE(plan.flags.nv_low_latency2);
    EXPECT_FALSE(plan.flags.amd_anti_lag);
    EXPECT_FALSE(Enabled(plan, "VK_AMD_anti_lag"));
}

TEST(DevicePlan, Checkpoints) {
    DeviceDescription d = BaseDevice();
    d.extensions.push_back("VK_AMD_buffer_marker");
    DeviceSwitches wanted;
    wanted.checkpoints_wanted = true;
    // The buffer marker is accepted while it is the sole checkpoint extension listed. Once the
    // NVIDIA one is added below, that one is preferred and the marker is turned off, so one
    // mechanism is active at a time.
    EXPECT_TRUE(Plan(d, wanted).flags.amd_buffer_marker);
    d.extensions.push_back("VK_NV_device_diagnostic_checkpoints");
    const DevicePlan plan = Plan(d, wanted);
    EXPECT_TRUE(plan.flags.nv_diagnostic_checkpoints);
    EXPECT_FALSE(plan.flags.amd_buffer_marker);
}

TEST(DevicePlan, MergeExtensionsSkipsDuplicatesAndStopsAt64) {
    std::vector<std::string> list{"A", "B"};
    // "B" is already in the list and is skipped, while "C" is appended at the end; the existing
    // order is kept.
    MergeExtensions(list, {"B", "C"});
    EXPECT_EQ(list, (std::vector<std::string>{"A", "B", "C"}));
    // Fills the list with 63 equal names directly, leaving room for one more. "Y" becomes the 64th
    // entry and "Z" is dropped without an error. The repeated "X" entries survive, so merging
    // compares the new names with the list but does not tidy what is already there.
    list.assign(63, "X");
    MergeExtensions(list, {"Y", "Z"});
    EXPECT_EQ(list.size(), 64u);
    EXPECT_EQ(list.back(), "Y");
}

// A scripted run of device creation. `attempt_sizes` holds the length of the name list given to
// each attempt, and `dropped` says whether the callback for giving up the DLSS names must have
// been called.
struct CreationCase {
    const char* name;
    std::vector<vk::Result> answers;  ///< of the attempts, in order
    // How many names at the front of the list are the program's own; those after them are the DLSS
    // names that a retry removes. With the four names of the test, 2 leaves two to remove and 4
    // leaves none.
    size_t own_count;
    vk::Result result;
    std::vector<size_t> attempt_sizes;
    bool dropped;
};

class DlssFallback : public ::testing::TestWithParam<CreationCase> {};

TEST_P(DlssFallback, RetriesOnceWithoutTheDlssNames) {
    const CreationCase& c = GetParam();
    std::vector<std::string> names{"VK_KHR_swapchain", "VK_KHR_push_descriptor", "VK_NVX_binary_import",
                                   "VK_NVX_image_view_handle"};
    std::vector<size_t> sizes;
    std::optional<vk::Result> dropped_with;
    const vk::Result result = CreateDeviceWithDlssFallback(
        names, c.own_count,
        [&](const std::vector<std::string>& list) {
            // `sizes` also counts the attempts. After the first push it has one element, so
            // answers[0] is returned; after the second, answers[1]. A case therefore needs one
            // answer for each attempt it expects.
            sizes.push_back(list.size());
            return c.answers[sizes.size() - 1];
        },
        [&](vk::Result failure) { dropped_with = failure; });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sizes, c.attempt_sizes);
    EXPECT_EQ(dropped_with.has_value(), c.dropped);
    if (c.dropped) {
        // The callback receives the error of the first attempt, while the function returns the
        // result of the last. In "fails_both_times" these differ: eErrorExtensionNotPresent goes
        // to the callback and eErrorInitializationFailed is returned.
        EXPECT_EQ(*dropped_with, c.answers[0]);
        // The caller's list is shortened in place from 4 to 2 names, so afterwards it matches what
        // the second attempt asked for.
        EXPECT_EQ(names.size(), c.own_count);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DlssFallback,
    ::testing::Values(
        CreationCase{"made_with_dlss", {vk::Result::eSuccess}, 2, vk::Result::eSuccess, {4}, false},
        CreationCase{"made_without_dlss",
                     {vk::Result::eErrorExtensionNotPresent, vk::Result::eSuccess},
                     2,
                     vk::Result::eSuccess,
                     {4, 2},
                     true},
        CreationCase{"fails_both_times",
                     {vk::Result::eErrorExtensionNotPresent, vk::Result::eErrorInitializationFailed},
                     2,
                     vk::Result::eErrorInitializationFailed,
                     {4, 2},
                     true},
        // Without DLSS names there is no second attempt.
        CreationCase{"fails_without_dlss_names",
                     {vk::Result::eErrorInitializationFailed},
                     4,
                     vk::Result::eErrorInitializationFailed,
                     {4},
                     false}),
    [](const auto& info) { return info.param.name; });

TEST(DevicePlan, RxNameTest) {
    // The model number must have exactly four digits: 907 is too short and 90700 too long, while a
    // suffix such as " XT" after the number is accepted. In the last name the malformed 9X70 comes
    // first, and the valid 9070 after it does not rescue the match.
    const std::pair<const char*, bool> cases[] = {
        {"AMD Radeon RX 9070 XT", true}, {"AMD Radeon RX 9070", true},
        {"AMD Radeon RX 907", false},    {"AMD Radeon RX 90700", false},
        {"AMD Radeon RX 7900 XTX", false}, {"RX 9X70 RX 9070", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(IsRx9000Name(name), expected) << name;
    }
}

/// The structure types of the chain, in order.
std::vector<VkStructureType> ChainTypes(const EnabledFeatures& enabled) {
    // Mirrors the two members that Vulkan's extensible structures start with, sType and then
    // pNext, so a link can be read without knowing its full type. The order of these members must
    // stay as it is.
    struct Head {
        VkStructureType type;
        const Head* next;
    };
    std::vector<VkStructureType> types;
    // Follows the chain until a null pNext. The walk depends on the last structure ending in null;
    // a link pointing back into the chain would keep it running forever.
    for (auto* head = static_cast<const Head*>(enabled.Head()); head != nullptr; head = head->next) {
        types.push_back(head->type);
    }
    return types;
}

TEST(DevicePlan, SwitchesLeaveTheDynamicStateExtensionsOff) {
    DeviceDescription d = BaseDevice();
    d.extensions.insert(d.extensions.end(), {"VK_EXT_extended_dynamic_state3",
                                             "VK_EXT_vertex_input_dynamic_state"});
    // A single feature bit of the dynamic-state-3 record is reported, and that is enough for the
    // plan to accept the extension when its switch is not set.
    d.reported.dynamic_state3.extendedDynamicState3ColorWriteMask = VK_TRUE;
    d.reported.vertex_input_dynamic_state.vertexInputDynamicState = VK_TRUE;
    // Covers the four combinations of the two switches, which shows that each one turns off its
    // own extension and leaves the other alone.
    const struct {
        const char* name;
        bool eds3_off;
        bool vertex_input_off;
    } cases[] = {
        {"neither", false, false},
        {"extended dynamic state 3", true, false},
        {"vertex-input dynamic state", false, true},
        {"both", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceSwitches switches;
        switches.extended_dynamic_state3_off = c.eds3_off;
        switches.vertex_input_dynamic_state_off = c.vertex_input_off;
        const DevicePlan plan = Plan(d, switches);
        EXPECT_EQ(Enabled(plan, "VK_EXT_extended_dynamic_state3"), !c.eds3_off);
        EXPECT_EQ(plan.flags.extended_dynamic_state3, !c.eds3_off);
        EXPECT_EQ(Enabled(plan, "VK_EXT_vertex_input_dynamic_state"), !c.vertex_input_off);
        EXPECT_EQ(plan.flags.vertex_input_dynamic_state, !c.vertex_input_off);
        // The feature records of an extension left off stay out of the chain.
        EnabledFeatures enabled;
        // The reported features still say yes in each round, so a record can stay out of the chain
        // only because the plan's flags say so. Passing flags other than those of this plan would
        // separate the chain from the extension list.
        BuildEnabledFeatures(enabled, d.reported, plan.flags);
        const auto types = ChainTypes(enabled);
        const auto has = [&types](VkStructureType type) {
            return std::find(types.begin(), types.end(), type) != types.end();
        };
        EXPECT_EQ(has(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT),
                  !c.eds3_off);
        EXPECT_EQ(has(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_INPUT_DYNAMIC_STATE_FEATURES_EXT),
                  !c.vertex_input_off);
    }
}

// The stencil-export switch hides the extension from a device that offers it.
TEST(DevicePlan, SwitchLeavesStencilExportOff) {
    DeviceDescription d = BaseDevice();
    // No feature bit is set here along with the name: for this extension, being listed is enough
    // unless the switch is on.
    d.extensions.push_back("VK_EXT_shader_stencil_export");
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "off" : "on");
        DeviceSwitches switches;
        switches.shader_stencil_export_off = off;
        const DevicePlan plan = Plan(d, switches);
        EXPECT_EQ(Enabled(plan, "VK_EXT_shader_stencil_export"), !off);
        EXPECT_EQ(plan.flags.shader_stencil_export, !off);
    }
}

TEST(EnabledFeatures, ChainHoldsOnlyEnabledStructures) {
    ReportedFeatures reported;
    reported.features.shaderResourceMinLod = VK_TRUE;
    reported.features.drawIndirectFirstInstance = VK_TRUE;
    reported.features.shaderInt16 = VK_TRUE;
    reported.features.shaderStorageImageReadWithoutFormat = VK_TRUE;
    reported.vk12.descriptorIndexing = VK_TRUE;
    reported.vk12.timelineSemaphore = VK_TRUE;
    DeviceFlags flags;
    EnabledFeatures enabled;
    BuildEnabledFeatures(enabled, reported, flags);
    // No optional flag is set, so these six structures are the ones the chain carries in any case:
    // the core features, the records of Vulkan 1.1 to 1.3, and the two extension records whose
    // features device creation requires.
    EXPECT_EQ(ChainTypes(enabled),
              (std::vector<VkStructureType>{
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT,
                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT}));
    // Support reported by the device does not mean a feature is switched on. shaderInt16 and
    // timelineSemaphore are carried over, while shaderResourceMinLod, drawIndirectFirstInstance,
    // shaderStorageImageReadWithoutFormat and descriptorIndexing were reported too and must still
    // be off.
    EXPECT_TRUE(enabled.features2.features.shaderInt16);
    EXPECT_FALSE(enabled.features2.features.shaderResourceMinLod);
    EXPECT_FALSE(enabled.features2.features.drawIndirectFirstInstance);
    EXPECT_FALSE(enabled.features2.features.shaderStorageImageReadWithoutFormat);
    EXPECT_FALSE(enabled.vk12.descriptorIndexing);
    EXPECT_TRUE(enabled.vk12.timelineSemaphore);
    // Enabled although the test did not report it: this feature is required, and CheckRequired
    // stops the program on a device without it, so the builder need not look again. The
    // zero-divisor bit beside it is not required and stays off.
    EXPECT_TRUE(enabled.vertex_attribute_divisor.vertexAttributeInstanceRateDivisor);
    EXPECT_FALSE(enabled.vertex_attribute_divisor.vertexAttributeInstanceRateZeroDivisor);
}

TEST(EnabledFeatures, FlagsBringTheirStructuresInTableOrder) {
    ReportedFeatures reported;
    DeviceFlags flags;
    // The flags are set in a different order from the chain expected below, where maintenance 8
    // comes before the feedback loop. The order therefore comes from the builder and not from the
    // caller. The fsr4vk and feedback-loop flags bring two structures each.
    flags.fsr4vk_usable = true;
    flags.attachment_feedback_loop = true;
    flags.amd_anti_lag = true;
    flags.maintenance8 = true;
    EnabledFeatures enabled;
    BuildEnabledFeatures(enabled, reported, flags);
    const auto types = ChainTypes(enabled);
    // Skips the four core records at the front, which the previous test compares, and keeps the
    // extension records. The chain must have at least four links for this range to be valid.
    const std::vector<VkStructureType> tail(types.begin() + 4, types.end());
    EXPECT_EQ(tail, (std::vector<VkStructureType>{
                        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT,
                        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT,
                        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT,
                        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT,
                        Compat::STRUCTURE_TYPE_MAINTENANCE_8_FEATURES,
                        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT,
                        Compat::STRUCTURE_TYPE_ATTACHMENT_FEEDBACK_LOOP_DYNAMIC_STATE_FEATURES,
                        Compat::STRUCTURE_TYPE_ANTI_LAG_FEATURES}));
    // Neither bit is set in the reported features, so the flags alone turn them on. The builder
    // takes a set flag as proof that support was checked during planning; setting one without that
    // check would request features the device may not have.
    EXPECT_TRUE(enabled.features2.features.shaderStorageImageReadWithoutFormat);
    EXPECT_TRUE(enabled.vk12.runtimeDescriptorArray);
}

// Upscaler decisions of device creation.

UpscalerProbes FailingProbes() {
    UpscalerProbes probes;
    // Only this probe refuses; the native probe answers that it is ready, and the empty optional
    // of the last one means that no requirement is unmet. The third string is the reason that ends
    // up in the message shown to the user.
    probes.interop = [] { return Fsr411Support{false, "hardware", "AMD GPU required"}; };
    probes.native = [] { return Fsr411Support{true, "ready", ""}; };
    probes.fsr4vk_requirement = [] { return std::optional<std::string>{}; };
    return probes;
}

TEST(UpscalerPlan, NvidiaWithoutSwitches) {
    const DevicePlan plan = Plan(BaseDevice(), {}, FailingProbes());
    EXPECT_EQ(plan.upscaler.fsr411_status, FSR_GPU_NOT_SUPPORTED);
    EXPECT_EQ(plan.upscaler.interop_status, FSR_GPU_NOT_SUPPORTED);
    // The GPU is refused, but no problem text is written because nobody asked for the DX12 path.
    // The next test sets fsr411_asked on the same device and does get a text.
    EXPECT_TRUE(plan.upscaler.dx12_problem.empty());
    EXPECT_FALSE(plan.flags.mlfg_queue_pair);
    EXPECT_EQ(plan.status_lines.front(), "FSR411 GPU fence interop: unavailable\n");
}

TEST(UpscalerPlan, NvidiaAskingForDx12) {
    DeviceSwitches switches;
    switches.fsr411_asked = true;
    const DevicePlan plan = Plan(BaseDevice(), switches, FailingProbes());
    EXPECT_EQ(plan.upscaler.fsr411_status, FSR_GPU_NOT_SUPPORTED);
    // The probe's reason, "AMD GPU required", is appended to a fixed prefix. The Vulkan path then
    // reports the same text as its own problem, as the line after checks.
    EXPECT_EQ(plan.upscaler.dx12_problem,
              "AMD DX12: GPU/driver/provider requirement - AMD GPU required");
    EXPECT_EQ(plan.upscaler.fsr4vk_problem, plan.upscaler.dx12_problem);
}

TEST(UpscalerPlan, AmdWithMemoryButNoSemaphoreExtension) {
    DeviceDescription d = BaseDevice();
    d.vendor_id = VENDOR_AMD;
    d.extensions.push_back("VK_KHR_external_memory_win32");
    UpscalerProbes probes = FailingProbes();
    // The probe answers ready, so the refusal must come from the extension list: shared memory is
    // listed and the shared semaphore is not. The memory extension is still requested, but
    // dx12_interop needs both.
    probes.interop = [] { return Fsr411Support{true, "ready", ""}; };
    const DevicePlan plan = Plan(d, {}, probes);
    EXPECT_TRUE(Enabled(plan, "VK_KHR_external_memory_win32"));
    EXPECT_FALSE(plan.flags.dx12_interop);
    EXPECT_EQ(plan.upscaler.interop_status, FSR_SHARED_RESOURCES_UNAVAILABLE);
    EXPECT_EQ(plan.upscaler.fsr411_status, FSR_SHARED_RESOURCES_UNAVAILABLE);
    EXPECT_EQ(plan.upscaler.dx12_problem,
              "AMD DX12: GPU/driver lacks Vulkan/DX12 shared-memory support");
}

TEST(UpscalerPlan, AmdOnLinuxProbes) {
    DeviceDescription d = BaseDevice();
    d.vendor_id = VENDOR_AMD;
    UpscalerProbes probes;
    // What the interop probe answers for an AMD device on Linux: its driver
    // reports no valid LUID (upscaler_support_test runs the probe's steps).
    probes.interop = [] { return Fsr411Support{false, "adapter", "Vulkan/DX12 adapter LUID"}; };
    const DevicePlan plan = Plan(d, {}, probes);
    EXPECT_EQ(plan.upscaler.interop_status, FSR_SHARED_RESOURCES_UNAVAILABLE);
    EXPECT_EQ(plan.upscaler.fsr411_status, FSR_SHARED_RESOURCES_UNAVAILABLE);
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason
    // after the prefix is left open.
    EXPECT_EQ(plan.upscaler.dx12_problem.rfind("AMD DX12: GPU/driver/provider requirement - ", 0), 0u);
}

struct Fsr4VkCase {
    const char* name;
    bool disabled;
    bool files;
    // Holds the first unmet requirement of the device, or nothing when it meets them.
    std::optional<std::string> requirement;
    // The provider's own refusal text; an empty string means it did not refuse.
    const char* answer;
    u32 status;
    const char* problem;
};

class Fsr4VkPlan : public ::testing::TestWithParam<Fsr4VkCase> {};

TEST_P(Fsr4VkPlan, StatusAndText) {
    const Fsr4VkCase& c = GetParam();
    DeviceSwitches switches;
    switches.fsr4vk_disabled = c.disabled;
    UpscalerProbes probes = FailingProbes();
    probes.fsr4vk_files = c.files;
    // Captures the case by reference, which holds because the parameter outlives the test body and
    // the probe runs within it.
    probes.fsr4vk_requirement = [&c] { return c.requirement; };
    probes.fsr4vk_answer = c.answer;
    DeviceDescription d = BaseDevice();
    // Both descriptor extensions are listed in each case, even where the probe claims one is
    // lacking. The outcome thus depends on the case's inputs, and the extension must be left out
    // of the request whenever the status is not FSR_SUPPORTED.
    d.extensions.insert(d.extensions.end(),
                        {"VK_EXT_mutable_descriptor_type", "VK_EXT_descriptor_buffer"});
    const DevicePlan plan = Plan(d, switches, probes);
    EXPECT_EQ(plan.upscaler.fsr4vk_status, c.status);
    EXPECT_EQ(plan.upscaler.fsr4vk_problem, c.problem);
    EXPECT_EQ(plan.flags.fsr4vk_usable, c.status == FSR_SUPPORTED);
    EXPECT_EQ(Enabled(plan, "VK_EXT_descriptor_buffer"), c.status == FSR_SUPPORTED);
    const std::string line = std::string{"Upscaler: FSR 4.1.1 (fsr4vk) unavailable: "} + c.answer +
                             "; previous method remains active\n";
    // The refusal is logged once when there is one and fsr4vk is not disabled: 1 line for
    // "provider_refused", 0 for "refusal_of_disabled" and 0 for the cases with an empty answer.
    EXPECT_EQ(std::count(plan.status_lines.begin(), plan.status_lines.end(), line),
              c.answer[0] != '\0' && !c.disabled ? 1 : 0);
}

// Together the cases fix the precedence: being disabled beats a refusal by the provider, and a
// refusal beats an unmet requirement. The requirement "Vulkan extension query" is not a capability
// name but marks a failed query, which gives FSR_CHECK_FAILED instead of FSR_FEATURE_MISSING.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fsr4VkPlan,
    ::testing::Values(
        Fsr4VkCase{"usable", false, true, std::nullopt, "", FSR_SUPPORTED, ""},
        Fsr4VkCase{"disabled", true, true, std::nullopt, "", FSR_DISABLED,
                   "Vulkan (fsr4vk): disabled by QM_FSR4VK=0"},
        Fsr4VkCase{"files_missing", false, false, std::nullopt, "", FSR_FILES_MISSING,
                   "Vulkan (fsr4vk): missing or unverified libneuralsr-provider.so; download "
                   "fsr4vk in Graphics"},
        Fsr4VkCase{"no_descriptor_buffer", false, true, "VK_EXT_descriptor_buffer", "",
                   FSR_FEATURE_MISSING, "Vulkan (fsr4vk): GPU/driver lacks VK_EXT_descriptor_buffer"},
        Fsr4VkCase{"query_failed", false, true, "Vulkan extension query", "", FSR_CHECK_FAILED,
                   "Vulkan (fsr4vk): device capability query failed"},
        // The provider's own refusal wins over the device's missing features.
        Fsr4VkCase{"provider_refused", false, true, "VK_EXT_descriptor_buffer",
                   "the provider answered no provider (4)", FSR_FEATURE_MISSING,
                   "Vulkan (fsr4vk): the provider answered no provider (4)"},
        Fsr4VkCase{"refusal_of_disabled", true, true, std::nullopt,
                   "the provider answered no provider (4)", FSR_DISABLED,
                   "Vulkan (fsr4vk): disabled by QM_FSR4VK=0"}),
    [](const auto& info) { return std::string{info.param.name}; });

// The provider's refusal of a device, cut to the first unmet requirement:
// the program's own test when it names one, else the first name of the
// provider's lists; nothing for a refusal that is not about the device.
TEST(Fsr4VkRefusal, FirstUnmetRequirement) {
    const std::string lists = "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: unsupported feature "
                              "bits=[shaderStorageImageReadWithoutFormat, descriptorBuffer]; "
                              "unavailable device extensions=[VK_EXT_descriptor_buffer]; these "
                              "are physical GPU/driver capabilities";
    // The feature list reads "none", which must be taken as an empty list and not returned as a
    // name, so the search moves on to the extensions.
    const std::string no_bits = "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: unsupported "
                                "feature bits=[none]; unavailable device extensions=["
                                "VK_EXT_mutable_descriptor_type, VK_EXT_descriptor_buffer]; ...";
    // This form has no bracketed lists; the name is the word before "is unsupported".
    const std::string scope = "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: "
                              "vulkanMemoryModelDeviceScope is unsupported but required";
    const struct {
        const char* what;
        std::optional<std::string> requirement;
        std::string refusal;
        std::string first;
    } cases[] = {
        {"the program's own first", "VK_KHR_compute_shader_derivatives", lists,
         "VK_KHR_compute_shader_derivatives"},
        {"the provider's first feature", std::nullopt, lists,
         "shaderStorageImageReadWithoutFormat"},
        {"a failed query names nothing", "Vulkan extension query", lists,
         "shaderStorageImageReadWithoutFormat"},
        {"no features: the first extension", std::nullopt, no_bits,
         "VK_EXT_mutable_descriptor_type"},
        {"one capability", std::nullopt, scope, "vulkanMemoryModelDeviceScope"},
        {"not about the device", "VK_EXT_descriptor_buffer", "duplicate or cyclic device pNext",
         ""},
    };
    // The last case has a named requirement but a refusal about something else, and the result is
    // empty: the refusal is examined before the program's own finding is used.
    for (const auto& c : cases) {
        EXPECT_EQ(Fsr4VkFirstUnmet(c.requirement, c.refusal), c.first) << c.what;
    }
}

} // namespace
} // namespace Vulkan
