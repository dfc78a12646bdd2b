// ffxDispatch of the built library on a scripted device with the tests'
// own model: every refusal with its code and text and nothing recorded,
// then recorded dispatches with their model choice and history restarts.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "env_guard.h"
#include "dispatch.h"
#include "ffx_api.h"
#include "fixture_model.h"
#include "provider_host.h"
#include "scripted_vulkan.h"
#include "support/temp_dir.h"

namespace DispatchTests {
namespace {

using namespace fsr4vk;
using ProviderTest::ScriptedVulkan;

// The report callback is a plain function without user data, so the texts go into one static list
// shared by all the tests here. SetUp empties it, and tests empty it again before a dispatch whose
// messages they count.
std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
}
// Stores "type:text", so a test can match severity and wording in one comparison: refusals and
// failures arrive as "0:...", warnings as "1:...". Each wide character is cut down to a char,
// which keeps ASCII text intact but would garble anything else.
void Collect(uint32_t type, const wchar_t* text) {
    std::wstring wide{text};
    Messages().push_back(std::to_string(type) + ":" + std::string(wide.begin(), wide.end()));
}

// Builds a single-layer, single-mip 2D texture description. The handle is only a number turned
// into a pointer and reappears in the scripted device's call log, as in "image=0xd0". usage and
// flags stay 0, which for depth means a plain R32 float view.
FfxApiResource Resource(uint64_t handle, uint32_t format, uint32_t w, uint32_t h, uint32_t state) {
    FfxApiResource r{};
    r.resource = reinterpret_cast<void*>(handle);
    r.type = 2;
    r.format = format;
    r.width = w;
    r.height = h;
    r.depth = 1;
    r.mip_count = 1;
    r.state = state;
    return r;
}

// Holds one context on a scripted device, with its own directory and environment settings for each
// test. TearDown runs before the members are destroyed, so a context still open is destroyed while
// vk and dir exist.
class DispatchTest : public testing::Test {
protected:
    // Only the quality and performance models are written, so a test has to stay with sizes or
    // presets that choose one of these two. Tests that need other environment values change them
    // after this and before the context is created.
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        ASSERT_EQ(ProviderTest::WriteFixtureModel(dir.path(), "1080", "quality"), "");
        ASSERT_EQ(ProviderTest::WriteFixtureModel(dir.path(), "1080", "performance"), "");
        env.set("FSR4_VK_ASSET_ROOT", dir.path().string());
        env.set("FSR4_VK_LOG_PATH", (dir.path() / "provider.log").string());
        env.unset("FSR4_VK_MOTION_FORMAT");
        env.unset("FSR4_VK_PROFILE_PATH");
        Messages().clear();
        UniformDescriptorSizes(vk, 8, 32, 64);  // no set is 2048 bytes: only the constants are
    }
    // Tests that destroy the context themselves rely on lib.destroy setting it to null; otherwise
    // it would be destroyed a second time here.
    void TearDown() override {
        if (context != nullptr) {
            EXPECT_EQ(lib.destroy(&context, nullptr), kFfxOk);
        }
    }

    // Chains upscale, version and backend descriptions through their next pointers. They live on
    // this stack, so they are valid only during the create call. The 1920x1080 given here is the
    // context's capacity: a later 2560x1440 dispatch is refused although it is inside the general
    // 3840x2160 bound.
    void Create(uint32_t flags = 8, uint64_t versionId = kVersion402) {
        FfxCreateUpscale upscale{{kTypeCreateUpscale, nullptr}, flags, 1920, 1080, 1920, 1080, &Collect};
        FfxVersionOverride version{{kTypeVersionOverride, nullptr}, versionId};
        FfxBackendVk backend{{kTypeBackendVk, nullptr}, vk.device(), vk.physical(), &ScriptedVulkan::Lookup};
        upscale.header.next = &version.header;
        version.header.next = &backend.header;
        ASSERT_EQ(lib.create(&context, &upscale, nullptr), kFfxOk);
    }

    // A dispatch that passes validation and that tests then change in one or two fields. 1920 /
    // 1280 is 1.5, which selects the quality preset. upscale_size stays zero, and the output is
    // then reported as 1920x1080. The motion scale equals the render size, so the shader's scale
    // becomes 1.0 on both axes.
    FfxDispatchUpscale Valid() {
        FfxDispatchUpscale d{};
        d.header.type = kTypeDispatchUpscale;
        d.command_list = vk.commands();
        d.color = Resource(0xC0, 4, 1280, 720, 4);
        d.depth = Resource(0xD0, 28, 1280, 720, 4);
        d.motion_vectors = Resource(0xE0, 18, 1280, 720, 4);
        d.exposure = Resource(0xF0, 28, 1, 1, 4);
        d.output = Resource(0xA0, 4, 1920, 1080, 2);
        d.render_size[0] = 1280;
        d.render_size[1] = 720;
        d.motion_vector_scale[0] = 1280;
        d.motion_vector_scale[1] = 720;
        d.frame_time_delta = 16.6f;
        d.pre_exposure = 1.0f;
        return d;
    }

    uint32_t Dispatch(const FfxDispatchUpscale& d) { return lib.dispatch(&context, &d); }

    // Reads the file again on each call, so a log string taken earlier does not show later lines.
    // A file that cannot be opened gives an empty string.
    std::string Log() const {
        std::ifstream in{dir.path() / "provider.log"};
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Searches again one character after each hit, so overlapping matches count too: "aa" is found
    // twice in "aaa".
    size_t Count(const std::string& text, const std::string& part) const {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }
    /// resetHistory of the n-th constants buffer the device mapped.
    uint32_t ResetOf(size_t n) const {
        // Constants buffers are recognised by their size of 2048 bytes alone, which is why SetUp
        // picks descriptor sizes that give no set that size. The && skips seen++ for other
        // mappings, so n counts constants buffers only. The word at 0x48 is the same one
        // ConstantsAndResolvedViews reads as extents[2].
        size_t seen = 0;
        for (const auto& m : vk.mappings) {
            if (m.bytes.size() == 2048 && seen++ == n) {
                uint32_t v = 0;
                std::memcpy(&v, m.bytes.data() + 0x48, 4);
                return v;
            }
        }
        // 99 is neither 0 nor 1, so a buffer that was never mapped fails either expectation.
        return 99;
    }

    // One library object serves all the tests; what belongs to a single test is in the members
    // below.
    const ProviderTest::ProviderLibrary& lib = ProviderTest::ProviderLibrary::Get();
    ProviderTest::EnvGuard env;
    QmTest::TempDir dir;
    ScriptedVulkan vk;
    void* context = nullptr;
};

TEST_F(DispatchTest, RefusalsGiveTheirCodeAndText) {
    Create();
    // Every resource report ends with this text, once for each bad resource, so a dispatch with
    // two bad resources carries it twice.
    const std::string tail =
        "formats above are host-supplied FFX metadata, not a queried VkImage format; host must "
        "supply compatible resources (convert if necessary; do not just relabel the format)";
    // spoil gets a fresh Valid() each time, so a change made for one case does not reach the next.
    struct Case {
        const char* name;
        std::function<void(FfxDispatchUpscale&)> spoil;
        uint32_t code;
        std::string text;  // the report after "attempt=N "; empty: no report
    };
    // Static, so the lambdas can use these without capturing them, and the pointer put into
    // header.next still holds after spoil has returned.
    static FfxNativeMotionFormat nind37{{kTypeNativeMotionFormat, nullptr}, 37};
    static FfxNativeMotionFormat nind83{{kTypeNativeMotionFormat, nullptr}, 83};
    // Both words carry 78, a value that is accepted for format 11 when it comes alone. The refusal
    // is therefore for the repetition, not for the value.
    static FfxNativeMotionFormat nind78a{{kTypeNativeMotionFormat, nullptr}, 78};
    static FfxNativeMotionFormat nind78b{{kTypeNativeMotionFormat, nullptr}, 78};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Some cases break two rules to pin down what is reported. NaN jitter with an infinite scale
    // reports the jitter only, as the scalar checks stop at the first error. Bad resources are
    // collected instead: depth and output appear in one report, joined by " | ". Flags 0x8 | 0x2
    // show that an accepted bit does not excuse another. The 63-wide case also narrows the three
    // inputs, so they agree with the render size and only the bound is broken.
    const Case cases[] = {
        {"null command list", [](auto& d) { d.command_list = VK_NULL_HANDLE; }, 6, "null command list"},
        {"NaN jitter with bad scale", [&](auto& d) { d.jitter_offset[1] = nan; d.motion_vector_scale[0] = inf; }, 6,
         "jitterOffset must contain finite values"},
        {"infinite motion scale", [&](auto& d) { d.motion_vector_scale[1] = -inf; }, 6,
         "motionVectorScale must contain finite values"},
        {"negative frame time", [](auto& d) { d.frame_time_delta = -1.0f; }, 6,
         "frameTimeDelta must be finite and not negative"},
        {"NaN frame time", [&](auto& d) { d.frame_time_delta = nan; }, 6,
         "frameTimeDelta must be finite and not negative"},
        {"flag 1", [](auto& d) { d.flags = 1; }, 6,
         "dispatch flags other than sRGB/PQ color selection are unsupported"},
        {"flag 8", [](auto& d) { d.flags = 0x8 | 0x2; }, 6,
         "dispatch flags other than sRGB/PQ color selection are unsupported"},
        {"render 63 wide", [](auto& d) { d.render_size[0] = 63; d.color.width = d.depth.width = d.motion_vectors.width = 63; }, 6,
         "stage=dispatch validation; supported dimension bounds: 64..3840 x 64..2160, input <= output"},
        {"render above output", [](auto& d) { d.upscale_size[0] = 1200; }, 6,
         "stage=dispatch validation; supported dimension bounds: 64..3840 x 64..2160, input <= output"},
        {"output above the context", [](auto& d) { d.upscale_size[0] = 2560; d.upscale_size[1] = 1440; }, 6,
         "stage=dispatch validation; dispatch dimensions exceed context capacity"},
        {"null exposure", [](auto& d) { d.exposure.resource = nullptr; }, 6,
         "stage=resource validation; missing exposure resource: resource handle is null; "
         "current_format=FFX_API_SURFACE_FORMAT_R32_FLOAT(28); accepted_formats=[R16_FLOAT, R32_FLOAT]; " + tail},
        {"colour of wrong size and layers", [](auto& d) { d.color.width = 1279; d.color.depth = 2; d.color.mip_count = 5; }, 6,
         "stage=resource validation; invalid color resource: dimensions=1279x720 expected=1280x720; "
         "depth/layers=2 expected=single-layer base-level 2D resource; "
         "current_format=FFX_API_SURFACE_FORMAT_R16G16B16A16_FLOAT(4); accepted_formats=[R16G16B16A16_FLOAT, "
         "R11G11B10_FLOAT, R9G9B9E5_SHAREDEXP]; " + tail},
        {"stencil-only depth and output state", [](auto& d) { d.depth.usage = 0x20; d.output.state = 4; }, 6,
         "stage=resource validation; invalid depth resource: current_format=FFX_API_SURFACE_FORMAT_R32_FLOAT(28); "
         "accepted_formats=[R32_FLOAT (R32_SFLOAT with no depth flags; D32_SFLOAT with DEPTHTARGET; "
         "D32_SFLOAT_S8_UINT with both depth/stencil flags)]; depth/stencil usage bits=32 expected=0 "
         "(DEPTHTARGET=4, STENCILTARGET=32; depth accepts none, depth-only, or both; stencil-only is invalid); " +
             tail + " | invalid output resource: current_format=FFX_API_SURFACE_FORMAT_R16G16B16A16_FLOAT(4); "
             "accepted_formats=[R16G16B16A16_FLOAT, R11G11B10_FLOAT]; state=4 expected=UNORDERED_ACCESS(2); " + tail},
        {"SNORM motion without a word", [](auto& d) { d.motion_vectors.format = 11; d.motion_vectors.type = 1; }, 6,
         "stage=resource validation; invalid motionVectors resource: type=1 expected=TEXTURE2D(2); incompatible format; "
         "current_format=FFX_API_SURFACE_FORMAT_R8G8B8A8_SNORM(11); accepted_formats=[R16G16_FLOAT "
         "(VK_FORMAT_R16G16_SFLOAT); ambiguous SNORM host aliases require an explicit FSR4_VK_MOTION_FORMAT "
         "matching the original VkImage]; " + tail},
        {"native word 37", [](auto& d) { d.header.next = &nind37.header; }, 6,
         "stage=resource validation; motionVectors: native VkFormat=37 incompatible; accepted "
         "VK_FORMAT_R16G16_SNORM(78), VK_FORMAT_R16G16_SFLOAT(83)"},
        {"native word contradicts", [](auto& d) { d.motion_vectors.format = 11; d.header.next = &nind83.header; }, 6,
         "stage=resource validation; motionVectors: native VkFormat contradicts FFX format="
         "FFX_API_SURFACE_FORMAT_R8G8B8A8_SNORM(11)"},
        {"two native words", [](auto& d) { d.motion_vectors.format = 11; nind78a.header.next = &nind78b.header;
                                           d.header.next = &nind78a.header; }, 6,
         "stage=resource validation; duplicate native input format descriptor"},
    };
    // Mirrors the context's own attempt counter, which also rises for refused dispatches and
    // appears in each report.
    uint64_t attempt = 0;
    for (const Case& c : cases) {
        FfxDispatchUpscale d = Valid();
        c.spoil(d);
        Messages().clear();
        // Emptied here so that the check for recorded commands below concerns this dispatch alone.
        vk.calls.clear();
        EXPECT_EQ(Dispatch(d), c.code) << c.name;
        ++attempt;
        // Only adds a hint to the failure output; the comparison is the same for staged and
        // unstaged reports.
        const bool staged = c.text.rfind("stage=", 0) == 0;
        ASSERT_EQ(Messages().size(), 1u) << c.name;
        EXPECT_EQ(Messages()[0], "0:FSR4 Vulkan dispatch rejected: attempt=" + std::to_string(attempt) + " " + c.text)
            << c.name << (staged ? " (staged)" : "");
        EXPECT_TRUE(vk.commands_log().empty()) << c.name;
        // Creating the context leaves no device objects behind, and validation comes before any
        // are made, so a refused dispatch must still find none.
        EXPECT_TRUE(vk.live.empty()) << c.name;
    }
    // Not counted, no report: a foreign description type.
    FfxDispatchUpscale other = Valid();
    other.header.type = 0x00010002;
    Messages().clear();
    EXPECT_EQ(Dispatch(other), kFfxUnknownDescriptorType);
    EXPECT_TRUE(Messages().empty());
    // Null and foreign contexts.
    FfxDispatchUpscale d = Valid();
    void* none = nullptr;
    int host = 0;
    // Points to a live int that is no context, so the library has to tell the pointer apart from
    // the contexts it handed out.
    void* foreign = &host;
    EXPECT_EQ(lib.dispatch(&none, &d), kFfxInvalidArgument);
    EXPECT_EQ(lib.dispatch(&foreign, &d), kFfxInvalidArgument);
    EXPECT_EQ(lib.dispatch(nullptr, &d), kFfxInvalidArgument);
    EXPECT_EQ(lib.dispatch(&context, nullptr), kFfxInvalidArgument);
    EXPECT_TRUE(Messages().empty());
    EXPECT_TRUE(vk.commands_log().empty());
    EXPECT_EQ(lib.destroy(&context, nullptr), kFfxOk);
    // The 17 cases are all that was counted. The foreign type and the null or foreign arguments
    // above return before the counter, so attempts and rejections both read 17.
    EXPECT_NE(Log().find("dispatch_attempts=" + std::to_string(attempt) + " dispatches_recorded=0 rejected_or_failed=" +
                         std::to_string(attempt)),
              std::string::npos);
}

// All three dispatches are refused for the colour width, yet each reaches the point where the
// warnings are given. One copy of each shows that the context remembers having warned.
TEST_F(DispatchTest, WarningsAreGivenOnce) {
    Create();
    for (int i = 0; i < 3; ++i) {
        FfxDispatchUpscale d = Valid();
        d.enable_sharpening = true;
        d.reactive = Resource(0x77, 25, 1280, 720, 4);
        d.color.width = 1;  // refused, yet the warnings come first
        EXPECT_EQ(Dispatch(d), kFfxInvalidArgument);
    }
    // Counts equal strings instead of checking the list's size, because the three refusals put
    // their own "0:" messages into the same list.
    EXPECT_EQ(std::count(Messages().begin(), Messages().end(),
                         "1:FSR4 Vulkan internal sharpening is unavailable; use host RCAS if desired"), 1);
    EXPECT_EQ(std::count(Messages().begin(), Messages().end(),
                         "1:FSR4 Vulkan ignores optional reactive/transparency masks; the current model path "
                         "does not consume them"), 1);
}

// Follows one context through 11 attempts. The order matters: the buffer indexes, the attempt
// number and the totals at the end all depend on how many dispatches came before and on which
// model each one used.
TEST_F(DispatchTest, RecordedDispatchesChooseAndReuseModels) {
    Create();
    FfxDispatchUpscale d = Valid();
    ASSERT_EQ(Dispatch(d), kFfxOk) << (Messages().empty() ? "" : Messages().back());
    const auto first = vk.commands_log();
    ASSERT_FALSE(first.empty());
    // rfind with position 0 can match only at the start of the string, so this is a prefix test.
    // The same form is used throughout.
    EXPECT_EQ(first.front().rfind("vkGetDescriptorEXT", 0), 0u);
    char event[48];
    // The frame ends by setting the event of its slot, here the first one. That event later tells
    // whether the slot may be used again.
    std::snprintf(event, sizeof event, "vkCmdSetEvent2 0x%llx barriers=1", static_cast<unsigned long long>(vk.events[0]));
    EXPECT_EQ(first.back(), event);
    // The first frame has no earlier output to build on, so it has to start the history.
    EXPECT_EQ(ResetOf(0), 1u);
    std::string log = Log();
    // The searched texts start at "] ", leaving out whatever precedes it on the line.
    EXPECT_NE(log.find("] creating model=quality exposure=external\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] device=Scripted GPU vendorID=4660 deviceID=66 driverVersion_raw=7 physical_API=1.3.250"),
              std::string::npos);
    EXPECT_NE(log.find("] resolved input views: depth VkFormat=100 motion VkFormat=83 source=FFX\n"), std::string::npos);
    EXPECT_NE(log.find("] color_space=linear history_reset=1\n"), std::string::npos);
    EXPECT_NE(log.find("] preset=quality\n"), std::string::npos);
    EXPECT_NE(log.find("] shader_backend=portable-int8\n"), std::string::npos);
    EXPECT_NE(log.find("] first dispatch recorded: 1280x720 -> 1920x1080\n"), std::string::npos);
    // The shader's scale is the API's scale divided by the render size: 1280 / 1280 and 720 / 720.
    EXPECT_NE(log.find("] motion scale API=1280.000000,720.000000 shader=1.000000,1.000000\n"), std::string::npos);
    EXPECT_NE(log.find("] initializer_memory bytes=3000 type=2 flags=7 device_local=1 fallback=0\n"), std::string::npos);
    // The descriptor size report reaches the host as a warning.
    EXPECT_EQ(std::count_if(Messages().begin(), Messages().end(),
                            [](const std::string& m) { return m.rfind("1:descriptor_heaps robust=unknown", 0) == 0; }),
              1);

    // Same preset and sizes: no restart.
    ASSERT_EQ(Dispatch(d), kFfxOk);
    EXPECT_EQ(ResetOf(1), 0u);
    // The host's reset flag restarts.
    d.reset = true;
    ASSERT_EQ(Dispatch(d), kFfxOk);
    EXPECT_EQ(ResetOf(2), 1u);
    d.reset = false;
    // A colour-space change restarts the next frame and loads the variants.
    d.flags = 0x2;
    ASSERT_EQ(Dispatch(d), kFfxOk);
    EXPECT_EQ(ResetOf(3), 1u);
    EXPECT_NE(Log().find("] color_space=srgb history_reset=1\n"), std::string::npos);

    // Preset 3: a second model, whose first frame restarts the history.
    FfxWord preset{{kTypePresetSet, nullptr}, 3};
    ASSERT_EQ(lib.configure(&context, &preset), kFfxOk);
    ASSERT_EQ(Dispatch(d), kFfxOk);
    log = Log();
    EXPECT_EQ(Count(log, "creating model="), 2u);
    EXPECT_NE(log.find("] creating model=performance exposure=external\n"), std::string::npos);
    // Each model maps eight constants buffers, one per frame slot, when it is built. Quality owns
    // 0 to 7, of which four are used by now, so the second model's first frame is at 8 and not at
    // 4.
    EXPECT_EQ(ResetOf(8), 1u);  // the first constants buffer of the second model
    FfxWord result{{kTypePresetResult, nullptr}, 0};
    ASSERT_EQ(lib.query(&context, &result), kFfxOk);
    EXPECT_EQ(result.value, 3u);
    // Back to quality: the cached model, no build, history restarted.
    preset.value = 1;
    ASSERT_EQ(lib.configure(&context, &preset), kFfxOk);
    ASSERT_EQ(Dispatch(d), kFfxOk);
    EXPECT_EQ(Count(Log(), "creating model="), 2u);
    // Quality goes on with its own next slot: it wrote 0 to 3 before the switch, and the
    // performance frame in between used none of its slots.
    EXPECT_EQ(ResetOf(4), 1u);
    uint64_t memory[2] = {};
    FfxQueryGpuMemory gpu{{kTypeQueryGpuMemory, nullptr}, memory};
    ASSERT_EQ(lib.query(&context, &gpu), kFfxOk);
    // The bound is doubled because both models stay cached and both count, although only one is in
    // use.
    EXPECT_GT(memory[0], 2u * 20880256u);

    // Quality has recorded 5 frames: three more fill its slots, the ninth
    // finds the first slot's work unfinished and records nothing.
    ASSERT_EQ(Dispatch(d), kFfxOk);
    ASSERT_EQ(Dispatch(d), kFfxOk);
    ASSERT_EQ(Dispatch(d), kFfxOk);
    vk.calls.clear();
    Messages().clear();
    // The slots belong to the model and not to the context: performance's single frame took none
    // of quality's eight. As none of the events has been set so far, the oldest slot still counts
    // as in flight.
    EXPECT_EQ(Dispatch(d), kFfxRuntimeError);
    ASSERT_EQ(Messages().size(), 1u);
    // Attempt 10: four quality frames, one performance frame, the return to quality and three more
    // make nine before it.
    EXPECT_EQ(Messages()[0], "0:FSR4 Vulkan dispatch failed: attempt=10 stage=dispatch recording; "
                             "Quality context has eight frames still in flight");
    EXPECT_TRUE(vk.commands_log().empty());
    // Plays the part of the GPU finishing the first frame. Its slot is free again and the same
    // dispatch now succeeds.
    vk.event_states[vk.events[0]] = VK_EVENT_SET;
    EXPECT_EQ(Dispatch(d), kFfxOk);
    EXPECT_EQ(lib.destroy(&context, nullptr), kFfxOk);
    // 11 attempts are 10 recorded plus the one failure, so a dispatch that finds no free slot
    // counts as an attempt too.
    EXPECT_NE(Log().find("context destroyed cached_models=2 dispatch_attempts=11 dispatches_recorded=10 "
                         "rejected_or_failed=1"),
              std::string::npos);
    // Both cached models must be released with the context, including the one that was not in use
    // at the end.
    EXPECT_TRUE(vk.live.empty()) << vk.live.size() << " objects left";
}

TEST_F(DispatchTest, TheEmbeddedStandInIsNoModel) {
    env.unset("FSR4_VK_ASSET_ROOT");
    Create();
    // The arguments are valid, so this is a runtime error from building the model and not an
    // invalid-argument refusal.
    EXPECT_EQ(Dispatch(Valid()), kFfxRuntimeError);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages().back(), "0:FSR4 Vulkan dispatch failed: attempt=1 stage=model/pipeline creation; "
                                 "unsupported model-11 SPIR-V row-bounds contract");
    EXPECT_TRUE(vk.commands_log().empty());
    // A build that fails halfway has to release what it had created; no context destruction has
    // happened yet at this point.
    EXPECT_TRUE(vk.live.empty());
    // The failed build leaves an empty entry and is tried again.
    EXPECT_EQ(Dispatch(Valid()), kFfxRuntimeError);
    EXPECT_EQ(Count(Log(), "creating model=quality"), 2u);
    // The device line is written once although the model build ran twice: a device check that has
    // passed is not repeated. CapabilityCheckRefusesAndRunsAgain shows the opposite for a check
    // that failed.
    EXPECT_EQ(Count(Log(), "] device=Scripted GPU"), 1u);
}

TEST(DispatchHelpersTest, PresetKeysFormatsAndSnapshots) {
    struct Key {
        int32_t requested;
        uint32_t flags, output, render;
        const char* key;
    };
    // With -1 the preset follows from output / render: 1 is native, 1.5 quality, about 1.7
    // balanced, 2 performance and 3 ultraperf. 1366 / 912 is 1.498, just below 1.5, whereas 1368 /
    // 912 is exactly 1.5. Flag 0x40 turns the -1 choice into drs, but an explicit request wins
    // over both flag and ratio: 0 gives native even at ratio 3.
    const Key keys[] = {
        {-1, 0, 3840, 3840, "native"},      {-1, 0, 3840, 2560, "quality"},
        {-1, 0, 3840, 2259, "balanced"},    {-1, 0, 3840, 1920, "performance"},
        {-1, 0, 3840, 1280, "ultraperf"},   {-1, 0, 1366, 912, "quality"},  // 1368 / 912
        {-1, 0x40, 3840, 3840, "drs"},      {0, 0x40, 3840, 1280, "native"},
        {4, 0, 1920, 1920, "drs"},          {5, 0, 1920, 1920, "ultraperf"},
    };
    for (const Key& k : keys) {
        EXPECT_EQ(preset_key(k.requested, k.flags, k.output, k.render), k.key)
            << k.requested << " " << k.output << "/" << k.render;
    }
    // The results are VkFormat numbers: 100 is R32_SFLOAT, 126 D32_SFLOAT and 130
    // D32_SFLOAT_S8_UINT. Usage bit 4 means a depth target and 0x20 a stencil target.
    EXPECT_EQ(depth_view_format(0), 100u);
    EXPECT_EQ(depth_view_format(4), 126u);
    EXPECT_EQ(depth_view_format(0x24), 130u);
    EXPECT_EQ(depth_view_format(4 | 1 | 2), 126u);  // other bits are not looked at
    // Stencil without depth has no matching view, so the helper throws. Dispatch validation
    // reports the same usage as an invalid depth resource.
    EXPECT_THROW(depth_view_format(0x20), std::invalid_argument);
    EXPECT_EQ(surface_format(0), "FFX_API_SURFACE_FORMAT_UNKNOWN(0)");
    EXPECT_EQ(surface_format(37), "FFX_API_SURFACE_FORMAT_R32_TYPELESS(37)");
    // An unknown number is kept in the text, so a report still shows what the host passed.
    EXPECT_EQ(surface_format(38), "UNRECOGNIZED_FFX_API_SURFACE_FORMAT(38)");
    // Handle 0 becomes a null pointer, which is printed as present=no while the other fields are
    // still shown.
    FfxApiResource r = Resource(0, 29, 64, 32, 4);
    r.mip_count = 5;
    r.flags = 3;
    r.usage = 36;
    EXPECT_EQ(resource_snapshot("color", r),
              "color: present=no type=2 format=FFX_API_SURFACE_FORMAT_R9G9B9E5_SHAREDEXP(29) size=64x32 "
              "depth=1 mips=5 usage=36 flags=3 state=4");
}

TEST_F(DispatchTest, ConstantsAndResolvedViews) {
    Create();
    FfxNativeMotionFormat nind{{kTypeNativeMotionFormat, nullptr}, 78};
    FfxDispatchUpscale d = Valid();
    d.header.next = &nind.header;
    // Format 11 is refused when nothing says what the image really is; the native word 78
    // (R16G16_SNORM) in the chain settles it.
    d.motion_vectors.format = 11;
    d.depth.usage = 4;
    // An unusable pre-exposure does not refuse the dispatch: it is replaced by 1.0, and the host
    // is warned once per context.
    d.pre_exposure = std::numeric_limits<float>::quiet_NaN();
    d.jitter_offset[0] = 0.25f;
    d.motion_vector_scale[0] = 640;
    ASSERT_EQ(Dispatch(d), kFfxOk) << (Messages().empty() ? "" : Messages().back());
    d.pre_exposure = -1.0f;  // replaced again, silently now
    ASSERT_EQ(Dispatch(d), kFfxOk);
    EXPECT_EQ(std::count(Messages().begin(), Messages().end(),
                         "1:FSR4 Vulkan replaced invalid pre-exposure with 1.0"), 1);
    const std::string log = Log();
    EXPECT_NE(log.find("] resolved input views: depth VkFormat=126 motion VkFormat=78 "
                       "source=host-native-metadata (native SNORM sampling, not bit reinterpretation)\n"),
              std::string::npos) << log;
    EXPECT_EQ(Count(log, "resolved input views"), 1u);  // until the first recorded dispatch
    // The views take the resolved formats, not the FFX ones. Aspect 2 is depth and 1 is colour;
    // the depth view is a depth format here because usage is 4.
    EXPECT_NE(std::find(vk.calls.begin(), vk.calls.end(), "vkCreateImageView image=0xd0 format=126 aspect=2"),
              vk.calls.end());
    EXPECT_NE(std::find(vk.calls.begin(), vk.calls.end(), "vkCreateImageView image=0xe0 format=78 aspect=1"),
              vk.calls.end());
    // Finds the first slot's buffer, which holds the constants of the first dispatch, the one with
    // the NaN.
    const auto constants = std::find_if(vk.mappings.begin(), vk.mappings.end(),
                                        [](const auto& m) { return m.bytes.size() == 2048; });
    ASSERT_NE(constants, vk.mappings.end());
    // 22 floats cover bytes 0 to 0x57. Elements 16 to 20 are really the integers read again below,
    // so they are not compared as floats; element 21 at 0x54 is a float again.
    float f[22];
    std::memcpy(f, constants->bytes.data(), sizeof f);
    EXPECT_FLOAT_EQ(f[0], 1.0f / 1920);   // outputTexelSize
    EXPECT_FLOAT_EQ(f[1], 1.0f / 1080);
    EXPECT_FLOAT_EQ(f[2], 1.5f);          // upscaleRatio
    EXPECT_FLOAT_EQ(f[4], 1.0f / 1.5f);   // renderScale
    EXPECT_FLOAT_EQ(f[6], 0.25f);         // jitter
    EXPECT_FLOAT_EQ(f[8], 0.5f);          // motionScale 640 / 1280
    EXPECT_FLOAT_EQ(f[10], 1920.0f);      // maxOutputExtent
    EXPECT_FLOAT_EQ(f[21], 1.0f);         // preExposureValue
    // Five words from 0x40: output width and height, the history reset, render width and height.
    // The reset is 1 because this is the first frame.
    uint32_t extents[5];
    std::memcpy(extents, constants->bytes.data() + 0x40, sizeof extents);
    EXPECT_EQ(extents[0], 1920u);
    EXPECT_EQ(extents[1], 1080u);
    EXPECT_EQ(extents[2], 1u);
    EXPECT_EQ(extents[3], 1280u);
    EXPECT_EQ(extents[4], 720u);
}

TEST_F(DispatchTest, OutputSizeRestartsTheHistoryRenderSizeDoesNot) {
    Create();
    // The preset is fixed, since the ratio changes with the sizes below: 1920 / 1200 is 1.6 and
    // 1600 / 1200 is 1.33. An automatic choice could switch the model, and that would restart the
    // history by itself.
    FfxWord preset{{kTypePresetSet, nullptr}, 1};
    ASSERT_EQ(lib.configure(&context, &preset), kFfxOk);
    FfxDispatchUpscale d = Valid();
    ASSERT_EQ(Dispatch(d), kFfxOk);
    EXPECT_EQ(ResetOf(0), 1u);
    d.render_size[0] = 1200;
    d.render_size[1] = 700;
    // The inputs must have exactly the render size, or the dispatch is refused before it reaches
    // the history decision.
    for (FfxApiResource* r : {&d.color, &d.depth, &d.motion_vectors}) {
        r->width = 1200;
        r->height = 700;
    }
    ASSERT_EQ(Dispatch(d), kFfxOk);
    EXPECT_EQ(ResetOf(1), 0u);
    d.upscale_size[0] = 1600;
    d.upscale_size[1] = 900;
    d.output.width = 1600;
    d.output.height = 900;
    ASSERT_EQ(Dispatch(d), kFfxOk);
    // The restart comes with the new output size. The next frame keeps that size and continues the
    // history.
    EXPECT_EQ(ResetOf(2), 1u);
    ASSERT_EQ(Dispatch(d), kFfxOk);
    EXPECT_EQ(ResetOf(3), 0u);
    // 1600 x 900 output: the passes are sized from it (post: 100 x 57 groups).
    const auto log = vk.commands_log();
    // The post pass works in groups of 16 x 16 output pixels, rounded up: 1600 / 16 is 100, and
    // 900 / 16 is 56.25, so 57.
    EXPECT_NE(std::find(log.begin(), log.end(), "vkCmdDispatch 100 57 1"), log.end());
}

TEST_F(DispatchTest, OneDispatchRecordsInOrder) {
    Create();
    ASSERT_EQ(Dispatch(Valid()), kFfxOk);
    const auto log = vk.commands_log();
    // Index of the first command with this prefix; log.size() if there is none.
    const auto first = [&](const std::string& prefix) {
        return std::find_if(log.begin(), log.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }) -
               log.begin();
    };
    // Index of the last command with this prefix, found by searching from the back; -1 if there is
    // none.
    const auto last = [&](const std::string& prefix) {
        return log.rend() - std::find_if(log.rbegin(), log.rend(),
                                         [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }) - 1;
    };
    // Descriptors, then the history clears, the scratch, the exposure pass,
    // the model passes and the event.
    EXPECT_EQ(first("vkGetDescriptorEXT"), 0);
    EXPECT_LT(last("vkGetDescriptorEXT"), first("vkCmdClearColorImage"));
    EXPECT_LT(last("vkCmdClearColorImage"), first("vkCmdFillBuffer"));
    EXPECT_LT(first("vkCmdFillBuffer"), first("vkCmdDispatch 1 1 1"));
    // No dispatch may come before the exposure pass, which needs a single group for the host's 1x1
    // exposure.
    EXPECT_EQ(first("vkCmdDispatch"), first("vkCmdDispatch 1 1 1"));
    EXPECT_LT(first("vkCmdDispatch 1 1 1"), first("vkCmdBindDescriptorBufferEmbeddedSamplersEXT"));
    // The post pass is last: 1920 / 16 is 120, and 1080 / 16 is 67.5, rounded up to 68.
    EXPECT_EQ(last("vkCmdDispatch"), last("vkCmdDispatch 120 68 1"));
    EXPECT_EQ(last("vkCmdSetEvent2"), static_cast<long>(log.size()) - 1);
    // The image descriptors of set 1 at 64 + 32 * index (the sizes of SetUp).
    size_t checked = 0;
    for (const std::string& c : log) {
        // Descriptor type 2 is a sampled image. Only writes that carry a view are checked and
        // counted.
        if (c.rfind("vkGetDescriptorEXT type=2 ", 0) == 0 && c.find(" view=") != std::string::npos) {
            // Skips the eight characters of " offset="; stoull then stops at the first character
            // that is no digit. Index 12, for example, lies at 64 + 12 * 32 = 448.
            const auto at = c.find(" offset=") + 8;
            const uint64_t offset = std::stoull(c.substr(at));
            EXPECT_EQ((offset - 64) % 32, 0u) << c;
            EXPECT_LT(offset, 64u + 128 * 32) << c;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 10u);  // 12-16, 29, 66, 72, 80, 93
}

TEST_F(DispatchTest, The411ModelRecordsItsPasses) {
    // Written next to the models of SetUp in the same directory; the version given to Create makes
    // the context use this one.
    ASSERT_EQ(ProviderTest::WriteFixtureModel411(dir.path(), "1080", "quality"), "");
    Create(8, kVersion411);
    FfxDispatchUpscale d = Valid();
    d.flags = 0x4;  // pq: the colour variants of pass-01 (guarded) and pass-27
    ASSERT_EQ(Dispatch(d), kFfxOk) << (Messages().empty() ? "" : Messages().back());
    const auto log = vk.commands_log();
    std::vector<std::string> dispatches;
    for (const std::string& c : log) {
        if (c.rfind("vkCmdDispatch ", 0) == 0) {
            dispatches.push_back(c.substr(14));
        }
    }
    // One exposure dispatch and 27 model passes, so a pass's number is also its index here. This
    // is an ASSERT because index 27 is read below.
    ASSERT_EQ(dispatches.size(), 28u);
    EXPECT_EQ(dispatches[0], "1 1 1");
    EXPECT_EQ(dispatches[1], "120 68 1");   // pre
    EXPECT_EQ(dispatches[3], "15 540 1");   // model_1, shift 1
    EXPECT_EQ(dispatches[27], "60 34 1");   // post
    size_t bufferWrites = 0;
    // Descriptor type 7 is a storage buffer.
    for (const std::string& c : log) {
        bufferWrites += c.rfind("vkGetDescriptorEXT type=7 ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(bufferWrites, 3u);  // scratch at 11 and 62, initializers at 30
    // The tensor size table instead of weights: entry 1 is {1920, 1080}.
    const auto constants = std::find_if(vk.mappings.begin(), vk.mappings.end(),
                                        [](const auto& m) { return m.bytes.size() == 2048; });
    ASSERT_NE(constants, vk.mappings.end());
    // The table starts at byte 1024 and has four words per entry, the first two being width and
    // height. Entry 0 is therefore words 0 and 1, and entry 1 is words 4 and 5.
    uint32_t table[8];
    std::memcpy(table, constants->bytes.data() + 1024, sizeof table);
    EXPECT_EQ(table[0], 960u);
    EXPECT_EQ(table[1], 540u);
    EXPECT_EQ(table[4], 1920u);
    EXPECT_EQ(table[5], 1080u);
    const std::string text = Log();
    EXPECT_NE(text.find("] color_space=pq history_reset=1\n"), std::string::npos);
    EXPECT_NE(text.find("] pipeline_complete name=pass-27.spv cpu_ms="), std::string::npos);
    EXPECT_NE(text.find("] shader_backend=portable-int8\n"), std::string::npos);
}

TEST_F(DispatchTest, AutomaticExposureCoversTheRenderSize) {
    Create(8 | 0x20);
    FfxDispatchUpscale d = Valid();
    // An empty exposure has a null handle, which is refused when the host supplies the exposure.
    // With flag 0x20 at creation it has to pass.
    d.exposure = FfxApiResource{};  // not looked at
    ASSERT_EQ(Dispatch(d), kFfxOk) << (Messages().empty() ? "" : Messages().back());
    const auto log = vk.commands_log();
    const auto exposure = std::find_if(log.begin(), log.end(),
                                       [](const std::string& c) { return c.rfind("vkCmdDispatch ", 0) == 0; });
    ASSERT_NE(exposure, log.end());
    // 1280 / 64 is 20, and 720 / 64 is 11.25, rounded up to 12. The pass covers the render size,
    // not the 1920x1080 output.
    EXPECT_EQ(*exposure, "vkCmdDispatch 20 12 1");  // 64 x 64 tiles of 1280 x 720
    EXPECT_NE(Log().find("] creating model=quality exposure=auto\n"), std::string::npos);
    // No view of a host exposure image is made.
    EXPECT_EQ(std::find_if(vk.calls.begin(), vk.calls.end(),
                           [](const std::string& c) { return c.rfind("vkCreateImageView image=0xf0", 0) == 0; }),
              vk.calls.end());
}

TEST_F(DispatchTest, ProfileLinesThroughTheDispatch) {
    // QM_JQ must name a jq program; without it the test fails and is not skipped.
    const char* jq = std::getenv("QM_JQ");
    ASSERT_TRUE(jq != nullptr && jq[0] != '\0');
    env.set("FSR4_VK_PROFILE_PATH", (dir.path() / "frames").string());
    vk.timestamp_valid_bits = 48;
    // The host says which queue family it records on.
    FfxCreateUpscale upscale{{kTypeCreateUpscale, nullptr}, 8, 1920, 1080, 1920, 1080, &Collect};
    FfxBackendVk backend{{kTypeBackendVk, nullptr}, vk.device(), vk.physical(), &ScriptedVulkan::Lookup};
    FfxDeviceCreation devc{{kTypeDeviceCreation, nullptr}, 0, VK_MAKE_API_VERSION(0, 1, 3, 0), 0};
    upscale.header.next = &backend.header;
    backend.header.next = &devc.header;
    ASSERT_EQ(lib.create(&context, &upscale, nullptr), kFfxOk);
    FfxDispatchUpscale d = Valid();
    ASSERT_EQ(Dispatch(d), kFfxOk) << (Messages().empty() ? "" : Messages().back());
    ASSERT_EQ(Dispatch(d), kFfxOk);
    // Destroyed before the file is read, and the pointer is then null, so TearDown has nothing
    // left to do.
    ASSERT_EQ(lib.destroy(&context, nullptr), kFfxOk);
    std::filesystem::path file;
    // The variable gives only the start of the file name; the provider appends a dot and more, so
    // the file is found by its prefix.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename().string().rfind("frames.", 0) == 0) {
            file = entry.path();
        }
    }
    ASSERT_FALSE(file.empty());
    EXPECT_NE(Log().find("] profile samples=" + file.string() + "\n"), std::string::npos);
    // -s gathers the lines into one array, so length == 2 means one sample per dispatch. -e turns
    // the result into the exit status, which is 0 only if the last output is neither false nor
    // null.
    const std::string command = std::string{jq} + " -e -s 'length == 2 and all(.[]; .schema == 2 and .available "
                                "and .timestamp_valid_bits == 48 and .queue_family == 0 and (.passes | length) == 15)' " +
                                file.string();
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[64] = {};
    const size_t n = std::fread(out, 1, sizeof out - 1, p);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(std::string(out, n), "true\n");
}

TEST_F(DispatchTest, MotionFormatFromTheEnvironment) {
    // The environment answers the same question as the native word in the chain: format 11 alone
    // is refused, and with this value it resolves to 78. The logged source tells the two ways
    // apart.
    env.set("FSR4_VK_MOTION_FORMAT", "R16G16_SNORM");
    Create();
    FfxDispatchUpscale d = Valid();
    d.motion_vectors.format = 11;
    ASSERT_EQ(Dispatch(d), kFfxOk) << (Messages().empty() ? "" : Messages().back());
    EXPECT_NE(Log().find("] resolved input views: depth VkFormat=100 motion VkFormat=78 "
                         "source=legacy-environment-override (native SNORM sampling, not bit reinterpretation)\n"),
              std::string::npos);
}

TEST_F(DispatchTest, CapabilityCheckRefusesAndRunsAgain) {
    // erase needs an iterator to a real element, so the scripted list must contain this name.
    // Create still succeeds, because the check runs at dispatch.
    vk.extensions.erase(std::find(vk.extensions.begin(), vk.extensions.end(), "VK_EXT_descriptor_buffer"));
    Create();
    for (uint64_t attempt = 1; attempt <= 2; ++attempt) {
        Messages().clear();
        EXPECT_EQ(Dispatch(Valid()), kFfxRuntimeError);
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0].rfind("0:FSR4 Vulkan dispatch failed: attempt=" + std::to_string(attempt) +
                                          " stage=device capability check; FSR4VK_ERROR_DEVICE_CAPABILITY_CHECK: ",
                                      0),
                  0u)
            << Messages()[0];
        EXPECT_NE(Messages()[0].find("VK_EXT_descriptor_buffer"), std::string::npos) << Messages()[0];
        EXPECT_NE(Messages()[0].find("; check GPU/driver support; unsupported capabilities cannot be enabled "
                                     "by the provider"),
                  std::string::npos);
    }
    // A failed check is not remembered, so the second dispatch looks at the device again. No model
    // is started in either attempt.
    EXPECT_EQ(Count(Log(), "] device=Scripted GPU"), 2u);
    EXPECT_EQ(Count(Log(), "creating model="), 0u);
    EXPECT_TRUE(vk.live.empty());
}

TEST_F(DispatchTest, DeviceWithoutDescriptorBuffersIsRefusedAtCheck) {
    Create();
    // Removed after Create has succeeded, so the dispatch itself has to notice that the function
    // cannot be found.
    vk.missing.insert("vkGetDescriptorEXT");
    EXPECT_EQ(Dispatch(Valid()), kFfxRuntimeError);
    ASSERT_FALSE(Messages().empty());
    // The stage is left open; required are the failure prefix and, below, the name of the
    // function.
    EXPECT_EQ(Messages().back().rfind("0:FSR4 Vulkan dispatch failed: attempt=1 stage=", 0), 0u) << Messages().back();
    EXPECT_NE(Messages().back().find("vkGetDescriptorEXT"), std::string::npos);
    EXPECT_TRUE(vk.commands_log().empty());
}

} // namespace
} // namespace DispatchTests
