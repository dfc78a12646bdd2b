// The device profile: each field from the device records and the switches,
// over fake records, and on the installed driver against vulkaninfo; the
// decision on 64-bit rounding over fake probe answers and on the installed
// driver through device creation.

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "device_test_support.h"
#include "support/process.h"
#include "support/scoped_env.h"
#include "video_core/renderer_vulkan/pipelines/vk_shader_profile.h"

namespace Vulkan {
namespace {

// Stands in for the records that BuildShaderProfile reads from a real device. Every field starts
// zeroed or false, so a test sets just the fields it is about and the rest reads as absent. The
// zeroed driver id matches no driver of the Vulkan registry, which keeps driver workarounds out of
// tests that don't choose one.
struct FakeDevice {
    vk::PhysicalDeviceProperties properties{};
    vk::PhysicalDeviceVulkan11Properties vk11{};
    vk::PhysicalDeviceVulkan12Properties vk12{};
    ReportedFeatures reported{};
    DeviceFlags flags{};
    vk::DriverId driver{};

    bool f64_rounding_on_bits = false;

    // Hands the fields over as they stand at the time of the call, so a later change shows up only
    // in a profile from another Build. The page size is fixed at 12 bits. A null interp_int_fix
    // means the switch is not set.
    Shader::Profile Build(const char* interp_int_fix = nullptr) const {
        return BuildShaderProfile(
            {properties, vk11, vk12, reported, flags, driver, f64_rounding_on_bits}, 12,
            interp_int_fix);
    }
};

TEST(ShaderProfile, FieldsComeFromTheDeviceRecords) {
    FakeDevice d;
    d.properties.limits.maxViewportDimensions[0] = 8192;
    d.properties.limits.maxViewportDimensions[1] = 4096;
    d.properties.limits.maxComputeSharedMemorySize = 65536;
    d.properties.limits.minStorageBufferOffsetAlignment = 4;
    d.vk11.subgroupSize = 64;
    // The two independence values are set to opposite ends, eNone and eAll, so the denorm field
    // must come out 0 and the rounding field 1. Swapping the two in the builder would fail both
    // expectations.
    d.vk12.denormBehaviorIndependence = vk::ShaderFloatControlsIndependence::eNone;
    d.vk12.roundingModeIndependence = vk::ShaderFloatControlsIndependence::eAll;
    d.vk12.shaderDenormFlushToZeroFloat32 = VK_TRUE;
    d.vk12.shaderRoundingModeRTZFloat16 = VK_TRUE;
    d.vk12.shaderSignedZeroInfNanPreserveFloat64 = VK_TRUE;
    d.reported.vk12.shaderInt8 = VK_TRUE;
    d.reported.features.shaderFloat64 = VK_TRUE;
    d.reported.vk12.shaderSharedInt64Atomics = VK_TRUE;
    d.reported.atomic_float2.shaderBufferFloat32AtomicMinMax = VK_TRUE;
    d.reported.shader_clock.shaderSubgroupClock = VK_TRUE;
    d.reported.workgroup_layout.workgroupMemoryExplicitLayout16BitAccess = VK_TRUE;
    d.flags.amd_gcn_shader = true;
    d.flags.shader_stencil_export = true;
    const Shader::Profile p = d.Build();
    EXPECT_EQ(p.max_viewport_width, 8192u);
    EXPECT_EQ(p.max_viewport_height, 4096u);
    EXPECT_EQ(p.max_shared_memory_size, 65536u);
    // SPIR-V packs its version with the major number in bits 16 to 23 and the minor in bits 8 to
    // 15, so this is 1.6. The fake sets no version of its own, so the value does not come from its
    // records.
    EXPECT_EQ(p.supported_spirv, 0x00010600u);
    EXPECT_EQ(p.subgroup_size, 64u);
    EXPECT_EQ(p.page_bits, 12u);
    EXPECT_EQ(p.support_int8, 1);
    // The record left shaderInt16 at zero while shaderInt8 was set, so this catches a builder that
    // derives one from the other.
    EXPECT_EQ(p.support_int16, 0);
    EXPECT_EQ(p.support_float64, 1);
    EXPECT_EQ(p.support_separate_denorm_behavior, 0);
    EXPECT_EQ(p.support_separate_rounding_mode, 1);
    EXPECT_EQ(p.support_fp32_denorm_flush, 1);
    EXPECT_EQ(p.support_fp16_round_to_zero, 1);
    EXPECT_EQ(p.support_fp64_signed_zero_inf_nan_preserve, 1);
    EXPECT_EQ(p.support_shared_int64_atomics, 1);
    EXPECT_EQ(p.support_gcn_shader, 1);
    EXPECT_EQ(p.support_stencil_export, 1);
    // Features of extensions count only with their extension enabled.
    EXPECT_EQ(p.support_buffer_fp32_atomic_min_max, 0);
    EXPECT_EQ(p.support_subgroup_clock, 0);
    EXPECT_EQ(p.support_explicit_workgroup_layout, 0);
    // The feature records stay as they were and only the extension flags change, so the
    // differences between p and q come from the flags alone.
    d.flags.shader_atomic_float2 = d.flags.shader_clock = d.flags.workgroup_memory_explicit_layout =
        true;
    const Shader::Profile q = d.Build();
    EXPECT_EQ(q.support_buffer_fp32_atomic_min_max, 1);
    // Enabling the extension is not enough either: the image variant was never reported, so it
    // stays 0 although its extension flag is now on.
    EXPECT_EQ(q.support_image_fp32_atomic_min_max, 0);
    EXPECT_EQ(q.support_subgroup_clock, 1);
    EXPECT_EQ(q.support_explicit_workgroup_layout, 1);
    // An alignment of 4 needs no offsets in the push data; 16 does.
    EXPECT_EQ(p.needs_buffer_offsets, 0);
    d.properties.limits.minStorageBufferOffsetAlignment = 16;
    EXPECT_EQ(d.Build().needs_buffer_offsets, 1);
    // The last byte is device creation's decision on 64-bit rounding.
    EXPECT_EQ(p.needs_exact_f64_rounding, 0);
    d.f64_rounding_on_bits = true;
    EXPECT_EQ(d.Build().needs_exact_f64_rounding, 1);
}

// Runs the driver-dependent fields through a table of driver ids, barycentric support and switch
// texts. Manual interpolation needs both driver 4 and barycentrics; driver 13 with barycentrics
// gets 0. The integer fix is on for driver 4 without barycentrics, "0" turns it off there, "1"
// turns it on for driver 13, and "yes" does not turn it on.
TEST(ShaderProfile, DriverWorkarounds) {
    struct Case {
        u32 driver;
        bool barycentric;
        const char* interp_int_fix;
        u8 manual_interpolation;
        u8 interpolated_integer_fix;
        u8 lds_barriers;
        u8 unorm8_fixup;
        u8 clip_emulation;
    };
    const Case cases[] = {
        {4, true, nullptr, 1, 0, 1, 0, 1},
        {4, false, nullptr, 0, 1, 1, 0, 1},
        {4, false, "0", 0, 0, 1, 0, 1},
        {13, true, "1", 0, 1, 0, 0, 0},
        {13, false, "yes", 0, 0, 0, 0, 0},
        {28, false, nullptr, 0, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        FakeDevice d;
        d.driver = static_cast<vk::DriverId>(c.driver);
        d.flags.fragment_shader_barycentric = c.barycentric;
        const Shader::Profile p = d.Build(c.interp_int_fix);
        SCOPED_TRACE(testing::Message() << c.driver << " " << c.barycentric);
        EXPECT_EQ(p.support_fragment_barycentric, c.barycentric ? 1 : 0);
        EXPECT_EQ(p.needs_manual_interpolation, c.manual_interpolation);
        EXPECT_EQ(p.needs_interpolated_integer_fix, c.interpolated_integer_fix);
        EXPECT_EQ(p.needs_lds_barriers, c.lds_barriers);
        EXPECT_EQ(p.needs_unorm8_export_fixup, c.unorm8_fixup);
        EXPECT_EQ(p.needs_clip_distance_emulation, c.clip_emulation);
        EXPECT_EQ(p.clamp_as_min_max, 0);
        EXPECT_EQ(p.lower_left_origin, 0);
    }
}

/// The first "key = value" of each key in vulkaninfo's report.
std::map<std::string, std::string> VulkanInfoValues() {
    // Drops the session's display variables from the child's environment, so the report does not
    // vary with the desktop the test is started from.
    QmTest::ProcessOptions no_display;
    no_display.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    const auto info = QmTest::RunProcess({"/usr/bin/vulkaninfo"}, no_display);
    EXPECT_EQ(info.exit_code, 0) << info.err;
    std::map<std::string, std::string> values;
    std::istringstream lines{info.out};
    std::string line;
    // Name of the array whose element lines are being read, empty outside an array. A count line
    // sets it and the next "key = value" line clears it.
    std::string previous_key;
    while (std::getline(lines, line)) {
        const size_t eq = line.find(" = ");
        const size_t colon = line.find(": count = ");
        // Must come before the check for " = ", because ": count = 2" contains that text too and
        // would otherwise be stored as a plain value.
        if (colon != std::string::npos) {
            previous_key = line.substr(line.find_first_not_of('\t'), colon - 1);
            continue;
        }
        if (eq == std::string::npos) {
            // The elements of an array follow its line, one to a line.
            const size_t start = line.find_first_not_of('\t');
            if (!previous_key.empty() && start != std::string::npos) {
                // Takes the first free index for the element: two lines after
                // maxViewportDimensions become [0] and [1]. If the array is reported again, its
                // elements land on later indices and leave the first ones alone. After index 9 the
                // search gives up, so at most ten elements are kept per name.
                for (int n = 0;; ++n) {
                    const std::string key = previous_key + "[" + std::to_string(n) + "]";
                    if (values.emplace(key, line.substr(start)).second) {
                        break;
                    }
                    if (n > 8) {
                        break;
                    }
                }
            }
            continue;
        }
        previous_key.clear();
        const size_t start = line.find_first_not_of('\t');
        std::string key = line.substr(start, eq - start);
        // The report pads names with spaces to line up the equals signs. The search stops at the
        // last space before the sign, so the others are still on the key and would make lookups by
        // plain name miss.
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        values.emplace(key, line.substr(eq + 3));
    }
    return values;
}

// Base 0 accepts decimal and 0x-prefixed text, and parsing stops at the first character that is no
// digit. An empty text, which is what looking up an absent key yields, makes std::stoul throw and
// so fails the test.
u32 Number(const std::string& text) {
    return static_cast<u32>(std::stoul(text, nullptr, 0));
}

// Anything but the exact word "true" gives 0, including the empty text of an absent key.
u8 Bool(const std::string& text) {
    return text == "true" ? 1 : 0;
}

// TEST_F takes its suite name from the fixture class, and GoogleTest does not allow TEST and
// TEST_F in one suite, so the device test needs a name apart from ShaderProfile.
class ShaderProfileOnDevice : public DeviceTest::DeviceFixture {};

// Compares the profile of the live instance with a separate program's report on the same machine.
// The page size passed is 16, unlike the fake's 12, so the check on page_bits shows that the
// argument gets through.
TEST_F(ShaderProfileOnDevice, AgreesWithVulkanInfo) {
    const Shader::Profile p = BuildShaderProfile(*instance, 16);
    auto values = VulkanInfoValues();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(p.subgroup_size, Number(values["subgroupSize"]));
    EXPECT_EQ(p.max_shared_memory_size, Number(values["maxComputeSharedMemorySize"]));
    EXPECT_EQ(p.max_viewport_width, Number(values["maxViewportDimensions[0]"]));
    EXPECT_EQ(p.max_viewport_height, Number(values["maxViewportDimensions[1]"]));
    EXPECT_EQ(p.needs_buffer_offsets,
              Number(values["minStorageBufferOffsetAlignment"]) > 4 ? 1 : 0);
    EXPECT_EQ(p.support_fp32_denorm_flush, Bool(values["shaderDenormFlushToZeroFloat32"]));
    EXPECT_EQ(p.support_fp32_round_to_zero, Bool(values["shaderRoundingModeRTZFloat32"]));
    EXPECT_EQ(p.support_fp32_signed_zero_inf_nan_preserve,
              Bool(values["shaderSignedZeroInfNanPreserveFloat32"]));
    EXPECT_EQ(p.support_int8, Bool(values["shaderInt8"]));
    EXPECT_EQ(p.support_float64, Bool(values["shaderFloat64"]));
    EXPECT_EQ(p.page_bits, 16u);
    // What lavapipe is known to report. Its subgroups are as wide as its
    // vectors, which follow the processor (LP_NATIVE_VECTOR_WIDTH forces a
    // width), and its device name tells the width: "llvmpipe (LLVM 15.0.6,
    // 256 bits)".
    if (instance->GetDriverId() == vk::DriverId::eMesaLlvmpipe) {
        const std::string name = instance->GetProperties().deviceName.data();
        const size_t bits = name.rfind(" bits)");
        ASSERT_NE(bits, std::string::npos) << name;
        // Searching from bits - 1 skips the space that begins " bits)" and finds the one before
        // the number. For the name quoted above this cuts out "256", and 256 / 32 gives 8 lanes of
        // 32 bits, the expected subgroup size.
        const size_t start = name.rfind(' ', bits - 1) + 1;
        EXPECT_EQ(p.subgroup_size, Number(name.substr(start, bits - start)) / 32) << name;
        EXPECT_EQ(p.max_shared_memory_size, 32768u);
        EXPECT_EQ(p.needs_buffer_offsets, 1);
        EXPECT_EQ(p.support_fp32_denorm_flush, 0);
        EXPECT_EQ(p.support_fp32_round_to_zero, 0);
    }
}

// Code emitted with the device's own 64-bit rounding is not reused under the
// rounding on the bits, nor the other way round.
TEST(ShaderProfile, EveryByteIsCompared) {
    Shader::Profile a{};
    Shader::Profile b{};
    EXPECT_EQ(a, b);
    b.needs_exact_f64_rounding = 1;
    EXPECT_NE(a, b);
    // Makes the two equal again, so the next inequality can only come from the stencil field.
    b = a;
    b.support_stencil_export = 1;
    EXPECT_NE(a, b);
}

/// The probe's results as the host computes them, operation after operation.
std::vector<u64> HostRoundingResults() {
    std::vector<u64> results;
    const std::span<const f64> inputs = RoundingProbeInputs();
    // The unary plus turns each lambda into a plain function pointer; without it the five would
    // have different types and could not share a braced list. std::nearbyint follows the current
    // rounding mode, which by default takes ties to even: 1.5 gives 2 and -2.5 gives -2.
    for (const auto round : {+[](f64 x) { return std::trunc(x); }, +[](f64 x) { return std::nearbyint(x); },
                             +[](f64 x) { return std::floor(x); }, +[](f64 x) { return std::ceil(x); },
                             +[](f64 x) { return x - std::floor(x); }}) {
        for (const f64 x : inputs) {
            results.push_back(std::bit_cast<u64>(round(x)));
        }
    }
    return results;
}

size_t InputAt(f64 value) {
    const std::span<const f64> inputs = RoundingProbeInputs();
    for (size_t i = 0; i < inputs.size(); ++i) {
        // Compares bits because == would take 0.0 for -0.0 and would never find a NaN.
        if (std::bit_cast<u64>(inputs[i]) == std::bit_cast<u64>(value)) {
            return i;
        }
    }
    ADD_FAILURE() << value << " is no probe input";
    return 0;
}

TEST(ShaderProfile, TheRoundingProbeJudgesEveryResult) {
    const std::span<const f64> inputs = RoundingProbeInputs();
    const size_t n = inputs.size();
    // The hard inputs are there.
    for (const f64 hard : {0.0, -0.0, 1.0e-300, -1.0e-300, 0.5, 1.5, -2.5, 2147483647.75,
                           0x1p52 - 0.5, std::numeric_limits<f64>::infinity(),
                           -std::numeric_limits<f64>::infinity()}) {
        InputAt(hard);
    }
    EXPECT_TRUE(std::isnan(inputs.back()));
    std::vector<u64> right = HostRoundingResults();
    EXPECT_EQ(FirstWrongRounding(right), std::nullopt);
    // Any NaN answers a NaN; fract of an infinity is not judged.
    right[n - 1] = 0x7FF0000000000001ull;
    // Block 4 is fract, where the host computes infinity minus infinity and gets a NaN. A plain 0
    // in its place must still pass. The value put in for trunc of the last input, a NaN, has other
    // bits than the host's own NaN and must pass as well.
    right[4 * n + InputAt(std::numeric_limits<f64>::infinity())] = 0;
    EXPECT_EQ(FirstWrongRounding(right), std::nullopt);

    // One wrong answer and the message it must produce; op is the block number in the results. The
    // input 0x1p52 - 0.5 is the largest f64 that still has a fraction, so its ceil must step up to
    // exactly 2^52.
    struct Case {
        u32 op;
        f64 input;
        f64 answer;
        const char* text;
    };
    // What a float-sized shortcut gives (the lavapipe fault) and others.
    const Case cases[] = {
        {0, -0.0, 0.0, "trunc of -0 gives 0, not -0"},
        {0, 2147483647.75, 2147483647.75, "trunc of 2147483647.75 gives 2147483647.75, not 2147483647"},
        {1, 1.5, 1.0, "round-even of 1.5 gives 1, not 2"},
        {1, -1.0e-300, 0.0, "round-even of -1e-300 gives 0, not -0"},
        {2, -0.5, 0.0, "floor of -0.5 gives 0, not -1"},
        {3, 0x1p52 - 0.5, 0x1p52 - 0.5, "ceil of 4503599627370495.5 gives 4503599627370495.5, not 4503599627370496"},
        {4, -2.5, 0.0, "fract of -2.5 gives 0, not 0.5"},
        {0, std::numeric_limits<f64>::quiet_NaN(), 0.0, "trunc of nan gives 0, not nan"},
    };
    for (const Case& c : cases) {
        // Starts from correct results each time, so the single replaced entry is the only thing to
        // report.
        std::vector<u64> wrong = HostRoundingResults();
        wrong[c.op * n + InputAt(c.input)] = std::bit_cast<u64>(c.answer);
        EXPECT_EQ(FirstWrongRounding(wrong), std::optional<std::string>{c.text});
    }
    // A result list of the wrong length is reported as such, before any entry is judged. The
    // message names the number of inputs, not the five times as many results a full run holds.
    EXPECT_EQ(FirstWrongRounding(std::vector<u64>(3)),
              std::optional<std::string>{fmt::format("3 results for {} inputs", n)});
}

// Feeds DecideF64Rounding with three fake probes: one right, one wrong in a single entry, and one
// that fails. A probe reports failure by returning no results and leaving the reason in its string
// argument, which ends up in the fact's line.
TEST(ShaderProfile, TheRoundingDecisionFollowsTheProbeAndTheSwitch) {
    const RoundingProbeRun right = [](std::string&) {
        return std::optional<std::vector<u64>>{HostRoundingResults()};
    };
    const RoundingProbeRun wrong = [](std::string&) {
        std::vector<u64> results = HostRoundingResults();
        // The index lies in the first block, trunc, and zero bits are +0.0, so exactly the sign of
        // the result is lost. That is the fault own_wrong spells out.
        results[InputAt(-0.0)] = 0;
        return std::optional<std::vector<u64>>{results};
    };
    const RoundingProbeRun failing = [](std::string& error) {
        error = "compute pipeline: ErrorOutOfDeviceMemory";
        return std::optional<std::vector<u64>>{};
    };
    const std::string own_right = "64-bit rounding: the device's own instructions are right";
    const std::string own_wrong = "64-bit rounding: the device's own instructions are wrong (trunc "
                                  "of -0 gives 0, not -0); shaders round on the bits";
    // device_right is the probe's verdict and on_bits is the decision; a forced switch changes
    // only the second. A failed probe counts as not right and falls back to the bits. In the
    // "Bits\n" case the match is exact, so the text is ignored, and its newline is printed as a
    // question mark.
    struct Case {
        const char* forced;
        bool has_float64;
        const RoundingProbeRun* probe;
        bool device_right;
        bool on_bits;
        bool probe_failed;
        std::string line;
    };
    const Case cases[] = {
        {nullptr, true, &right, true, false, false, own_right},
        {nullptr, true, &wrong, false, true, false, own_wrong},
        {"bits", true, &right, true, true, false,
         own_right + "; QM_F64_ROUNDING=bits: shaders round on the bits"},
        {"device", true, &wrong, false, false, false,
         own_wrong + "; QM_F64_ROUNDING=device: shaders use the device's own instructions"},
        {"Bits\n", true, &wrong, false, true, false,
         own_wrong + "; QM_F64_ROUNDING=Bits? is neither bits nor device, ignored"},
        {nullptr, true, &failing, false, true, true,
         "64-bit rounding: the probe did not run: compute pipeline: ErrorOutOfDeviceMemory; "
         "shaders round on the bits"},
        {"bits", false, &wrong, false, false, false,
         "64-bit rounding: the device has no 64-bit floats (shaders narrow them)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        bool ran = false;
        const F64RoundingFact fact =
            DecideF64Rounding(c.forced, c.has_float64, [&](std::string& error) {
                ran = true;
                return (*c.probe)(error);
            });
        // The probe runs whenever the device has 64-bit floats, even if the switch already settles
        // the outcome, and not at all without them.
        EXPECT_EQ(ran, c.has_float64);
        EXPECT_EQ(fact.device_right, c.device_right);
        EXPECT_EQ(fact.on_bits, c.on_bits);
        EXPECT_EQ(fact.probe_failed, c.probe_failed);
        EXPECT_EQ(fact.line, c.line);
    }
}

// Through device creation on the installed driver: the probe's answer is
// kept, the switch forces either way without changing it, and the profile
// of the pipeline cache carries the decision.
TEST(ShaderProfileDevice, F64RoundingComesFromTheProbeAndTheSwitch) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // Empty until the first pass stores the verdict made with the switch unset; the later passes
    // must then reach the same one.
    std::optional<bool> device_right;
    // The cast gives all three entries the type const char*; a bare nullptr would leave the list
    // without a common type to deduce.
    for (const char* forced : {static_cast<const char*>(nullptr), "bits", "device"}) {
        SCOPED_TRACE(forced != nullptr ? forced : "not set");
        // Has to be in place before the next line creates the device, because the decision is made
        // during creation. Being declared first, it also outlives the instance.
        const QmTest::ScopedEnv env{"QM_F64_ROUNDING", forced};
        const DeviceTest::TestInstance made;
        const F64RoundingFact& fact = made.instance->F64Rounding();
        // Without 64-bit floats the probe would not run and the checks below would have nothing to
        // judge, so the test stops here in that case.
        ASSERT_TRUE(made.instance->Reported().features.shaderFloat64);
        EXPECT_FALSE(fact.probe_failed) << fact.line;
        EXPECT_EQ(fact.device_right, fact.problem.empty()) << fact.line;
        if (!device_right) {
            device_right = fact.device_right;
        }
        EXPECT_EQ(fact.device_right, *device_right) << fact.line;
        // Unset follows the verdict. Of the two forced texts only "bits" starts with b, so the
        // first letter is enough to tell them apart.
        const bool on_bits = forced == nullptr ? !fact.device_right : forced[0] == 'b';
        EXPECT_EQ(fact.on_bits, on_bits) << fact.line;
        EXPECT_EQ(BuildShaderProfile(*made.instance, 12).needs_exact_f64_rounding, on_bits ? 1 : 0);
    }
}

} // namespace
} // namespace Vulkan
