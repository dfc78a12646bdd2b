// The FSR 4 front: method switching over fake back ends behind its host
// interface (one that succeeds, one that fails and heals, one that fails
// fatally, one that is unavailable), the support fields and messages it
// leaves for the settings page, and the INT8 path on the installed driver
// (lavapipe), which refuses it: no compute-shader derivatives.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/upscaling/fsr4/front/fsr4_backend.h"
#include "gpu/upscaling/fsr4/front/fsr4_upscaler.h"
#include "gpu/upscaling/fsr4/front/native_paths.h"
#include "gpu/upscaling/fsr4/int8/fsr4_v07_context.h"
#include "renderer_vulkan/device_test_support.h"
#include "upscaling/fsr4_fake_backends.h"
#include "upscaling/fsr4_test_gpu.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

#include "host_shaders/int8_model1.h"
#include "host_shaders/int8_model10.h"
#include "host_shaders/int8_model11.h"
#include "host_shaders/int8_model12.h"
#include "host_shaders/int8_model2.h"
#include "host_shaders/int8_model3.h"
#include "host_shaders/int8_model4.h"
#include "host_shaders/int8_model5.h"
#include "host_shaders/int8_model6.h"
#include "host_shaders/int8_model7.h"
#include "host_shaders/int8_model8.h"
#include "host_shaders/int8_model9.h"
#include "host_shaders/int8_post.h"
#include "host_shaders/int8_pre.h"
#include "host_shaders/int8_rcas.h"
#include "host_shaders/int8_spd.h"

namespace {
namespace fsr4_front_test {

using namespace Vulkan;
using namespace Fsr4Fakes;

// Drives the upscaler front one frame at a time: a test stores a method number in the process-wide
// settings, records a frame, then compares the settings note, the captured output, the front's
// problem text and the counts. The Front fixture puts fake methods and a journal behind the host
// interface, so switches and failures can be staged without a device. FrontOnDevice uses the
// renderer's own host and scheduler, in some tests wrapped by a host that changes what the device
// claims. Both fixtures destroy the front before they reset the settings.
Fsr4Frame TestFrame() {
    Fsr4Frame frame;
    // A made-up handle that the fakes merely store; FrontOnDevice replaces it with the scheduler's
    // real command buffer.
    frame.command_buffer = reinterpret_cast<VkCommandBuffer>(static_cast<std::uintptr_t>(0x77));
    frame.output.width = 64;
    frame.output.height = 32;
    frame.render_width = 32;
    frame.render_height = 16;
    frame.sharpen = true;
    frame.sharpness = 0.5f;
    return frame;
}

// The search resumes one character after each match, so overlapping matches count: aa occurs twice
// in aaa. An empty part would match at every position.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class Front : public ::testing::Test {
protected:
    // Method 3 with back end 0 leads to the Vulkan provider under SwitchingFacts, the starting
    // point from which the tests switch away.
    void SetUp() override {
        QmSettings::Reset(QmSettings::Get());
        QmSettings::Get().upscaler.store(3);
        QmSettings::Get().fsr411_backend.store(0);
    }
    // The front goes first: its destructor still writes to the switch message in the settings, so
    // resetting them last leaves nothing behind for the next test.
    void TearDown() override {
        front.reset();
        QmSettings::Reset(QmSettings::Get());
    }
    // The fake host keeps a reference to journal, not a copy. Assigning to front builds the new
    // front before the old one is destroyed, and that destructor clears the settings note, so
    // tests that call Make again reset front first.
    void Make(std::map<Fsr4Backend, Behaviour> behaviours, Fsr4Facts facts = SwitchingFacts()) {
        front = std::make_unique<Fsr4Upscaler>(
            std::make_unique<FakeHost>(std::move(facts), std::move(behaviours), journal));
    }
    /// One frame; its printed lines are added to `log`.
    bool Frame(Fsr4Frame& frame) {
        // Output is captured for this one Record call, but log keeps growing across frames, so a
        // Count of 1 means printed once since log was last cleared, not once per frame.
        testing::internal::CaptureStdout();
        const bool ok = front->Record(frame);
        log += testing::internal::GetCapturedStdout();
        return ok;
    }
    bool Frame() {
        Fsr4Frame frame = TestFrame();
        return Frame(frame);
    }
    const char* Note() const { return QmSettings::Get().fsr4_front_note.load(); }

    // Declared before front, so it outlives the fake methods, whose destructors still count down
    // alive in it.
    Journal journal;
    std::unique_ptr<Fsr4Upscaler> front;
    std::string log;
};

// Each method has a flag and a state code, and the code carries the reason from the facts: the 7
// set in fsr411_dx12_code comes back in slot 1, and the codes 3 of SwitchingFacts in slots 2 and
// 3.
TEST_F(Front, PublishesTheSupportOfEachMethodAtConstruction) {
    Fsr4Facts facts = SwitchingFacts();
    facts.provider_code = 0;
    facts.fsr411_dx12_code = 7;
    facts.native_available = false;
    facts.interop_code = 0;
    Make({}, facts);
    auto& v = QmSettings::Get();
    EXPECT_TRUE(v.fsr41_route_ok[0].load());
    EXPECT_FALSE(v.fsr41_route_ok[1].load());  // DX12 4.1.1 needs the native path too
    EXPECT_FALSE(v.fsr41_route_ok[2].load());
    EXPECT_FALSE(v.fsr41_route_ok[3].load());
    EXPECT_EQ(v.fsr41_route_state[0].load(), 0);
    EXPECT_EQ(v.fsr41_route_state[1].load(), 7);
    EXPECT_EQ(v.fsr41_route_state[2].load(), 3);
    EXPECT_EQ(v.fsr41_route_state[3].load(), 3);  // the probe's own code when it failed
    EXPECT_EQ(journal.created.size(), 0u);  // nothing is made before the first frame
    EXPECT_EQ(front->Problem(), nullptr);
}

// The facts rule Driver412 out before any back end is created, so the provider is not released, no
// Finish is issued, and it goes on recording: one frame before the request, three during it and
// one after make 5.
TEST_F(Front, FourPointOneTwoUnavailableKeepsThePreviousMethod) {
    Make({{Fsr4Backend::Provider, Behaviour::Succeeds}});
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Count(log, "FSR method active: fsr411 vk; live contexts=1"), 1);
    EXPECT_EQ(journal.created[Fsr4Backend::Provider], 1);

    // 3 to 6 while frames run: no 4.1.2 here, so the provider goes on.
    QmSettings::Get().upscaler.store(6);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Frame());
        ASSERT_STREQ(Note(), "Vulkan provider unavailable; previous method remains active.");
    }
    EXPECT_EQ(Count(log, "FSR method switch: Vulkan provider unavailable; previous method "
                         "remains active."),
              1);
    EXPECT_EQ(journal.created[Fsr4Backend::Driver412], 0);
    EXPECT_EQ(journal.recorded[Fsr4Backend::Provider], 4);
    EXPECT_FALSE(front->Fatal());

    // And back to 3: nothing is released, the message goes.
    QmSettings::Get().upscaler.store(3);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Note(), nullptr);
    EXPECT_EQ(journal.created[Fsr4Backend::Provider], 1);
    EXPECT_EQ(journal.finishes, 0);
    EXPECT_EQ(journal.recorded[Fsr4Backend::Provider], 5);
}

// A switch releases the old method, finishes the current command buffer and records with the new
// method into a fresh one, all in one Record call. The frame is passed by reference and comes back
// changed, so the caller must go on with the command buffer and output it finds there.
TEST_F(Front, SwitchingBackEndsRestartsHistory) {
    Make({{Fsr4Backend::Provider, Behaviour::Succeeds}, {Fsr4Backend::Native, Behaviour::Succeeds}});
    ASSERT_TRUE(Frame());
    QmSettings::Get().fsr411_backend.store(1);
    Fsr4Frame frame = TestFrame();
    ASSERT_TRUE(Frame(frame));
    EXPECT_TRUE(frame.reset);
    EXPECT_FALSE(frame.sharpen);
    EXPECT_EQ(frame.output.width, 1234u);  // the caller reads the substituted output
    EXPECT_NE(frame.command_buffer, TestFrame().command_buffer);  // finished, a fresh one
    EXPECT_EQ(journal.alive[Fsr4Backend::Provider], 0);
    EXPECT_EQ(QmSettings::Get().fsr411_backend_active.load(), 1);
    EXPECT_EQ(Count(log, "FSR method active: fsr411 dx12; live contexts=1"), 1);
    EXPECT_EQ(Count(log, "Upscaler: FSR 4.1.1 through AMD DX12 GPU fences, output 1234x32"), 1);
    front->ReleaseOutput(VK_NULL_HANDLE);
    EXPECT_EQ(journal.released_outputs, 1);

    // Later frames of the same method keep their history.
    Fsr4Frame next = TestFrame();
    ASSERT_TRUE(Frame(next));
    EXPECT_FALSE(next.reset);
}

TEST_F(Front, FailedSwitchRestoresThePreviousBackEndInTheSameFrame) {
    // Both kinds of failure must end the same way: the provider had already been released for the
    // switch, so it is made again and records this frame, and the front does not report even the
    // fatal error as its own.
    for (const Behaviour failing : {Behaviour::FailsAndHeals, Behaviour::FailsFatally}) {
        // No fake method is alive here, since front is empty at the start of each pass, so the
        // journal can be replaced without upsetting the alive counts.
        journal = {};
        log.clear();
        QmSettings::Get().fsr411_backend.store(0);
        Make({{Fsr4Backend::Provider, Behaviour::Succeeds}, {Fsr4Backend::Native, failing}});
        ASSERT_TRUE(Frame());
        QmSettings::Get().fsr411_backend.store(1);
        Fsr4Frame frame = TestFrame();
        frame.output.image = reinterpret_cast<VkImage>(static_cast<std::uintptr_t>(0x55));
        ASSERT_TRUE(Frame(frame));
        // The provider made again has no history from the released one, so the frame is marked as
        // a reset.
        EXPECT_TRUE(frame.reset);
        EXPECT_EQ(frame.output.image, reinterpret_cast<VkImage>(static_cast<std::uintptr_t>(0x55)));
        EXPECT_STREQ(Note(), "AMD DX12 failed; Vulkan remains active. See log.");
        EXPECT_EQ(QmSettings::Get().fsr411_backend_active.load(), 0);
        EXPECT_FALSE(front->Fatal());  // the restored method heals the frame
        EXPECT_EQ(front->Problem(), nullptr);
        const std::string error = failing == Behaviour::FailsFatally ? "fake broke for good"
                                                                     : "fake refused this frame";
        EXPECT_EQ(Count(log, "Upscaler: FSR 4 unavailable: FSR 4.1.1 AMD DX12: " + error), 1);
        EXPECT_EQ(Count(log, "FSR method switch: restored fsr411 vk after FSR 4.1.1 AMD DX12: " +
                                 error),
                  1);
        EXPECT_EQ(journal.created[Fsr4Backend::Provider], 2);  // released, then made again
        EXPECT_EQ(journal.alive[Fsr4Backend::Native], 0);

        // The request is not retried: the provider goes on.
        ASSERT_TRUE(Frame());
        EXPECT_EQ(journal.created[Fsr4Backend::Native], 1);
        front.reset();
    }
}

// Differs from a failed switch: the facts rule DX12 out, so nothing is released, no Finish is
// issued, and the provider made for the first frame is still the one in use after going back.
TEST_F(Front, RefusedSwitchBackToTheActiveOneReleasesNothing) {
    Fsr4Facts facts = SwitchingFacts();
    facts.native_available = false;  // DX12 unavailable
    Make({{Fsr4Backend::Provider, Behaviour::Succeeds}}, facts);
    ASSERT_TRUE(Frame());
    QmSettings::Get().fsr411_backend.store(1);
    ASSERT_TRUE(Frame());
    EXPECT_STREQ(Note(), "AMD DX12 unavailable; previous method remains active.");
    QmSettings::Get().fsr411_backend.store(0);
    ASSERT_TRUE(Frame());
    EXPECT_EQ(Note(), nullptr);
    EXPECT_EQ(journal.finishes, 0);
    EXPECT_EQ(journal.created[Fsr4Backend::Provider], 1);
    EXPECT_EQ(journal.created[Fsr4Backend::Native], 0);
}

// SwitchingFacts marks 4.1.2 as not ready, but with no previous method to keep, the front creates
// Driver412 anyway and reports that method's own error.
TEST_F(Front, FatalFailureWithNothingActiveAsksForTheFallback) {
    // Setting 6 from the start: the 4.1.2 driver path cannot run.
    QmSettings::Get().upscaler.store(6);
    Make({{Fsr4Backend::Driver412, Behaviour::FailsFatally}});
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(front->Fatal());
    EXPECT_STREQ(front->Problem(), "fake broke for good");
    EXPECT_EQ(Count(log, "Upscaler: FSR 4 unavailable: fake broke for good"), 1);
    // Retried while nothing is active, printed once.
    EXPECT_FALSE(Frame());
    EXPECT_EQ(Count(log, "Upscaler: FSR 4 unavailable"), 1);
}

// Fatal repeats what the failed method says of itself: false leaves room for a later frame to
// succeed, true asks for the fallback.
TEST_F(Front, ProviderFailuresCarryItsOwnFatalFlag) {
    Make({{Fsr4Backend::Provider, Behaviour::FailsAndHeals}});
    EXPECT_FALSE(Frame());
    EXPECT_FALSE(front->Fatal());
    EXPECT_STREQ(front->Problem(), "fake refused this frame");
    front.reset();
    Make({{Fsr4Backend::Provider, Behaviour::FailsFatally}});
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(front->Fatal());
}

// With both the provider and the native path absent, no method's error is used: each fake here
// would say it broke for good, but the problem text comes from the facts, or from a fixed sentence
// when the facts give none.
TEST_F(Front, WithoutProviderTheProvidersAnswerIsTheProblem) {
    Fsr4Facts facts = SwitchingFacts();
    facts.provider_ready = false;
    facts.native_available = false;
    facts.provider_problem = "Vulkan (fsr4vk): GPU/driver lacks VK_KHR_compute_shader_derivatives";
    Make({}, facts);
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(front->Fatal());
    EXPECT_STREQ(front->Problem(), facts.provider_problem.c_str());

    facts.provider_problem.clear();
    front.reset();
    Make({}, facts);
    EXPECT_FALSE(Frame());
    EXPECT_STREQ(front->Problem(),
                 "FSR 4.1.1 needs INT8 dot products and VK_VALVE_shader_mixed_float_dot_product");
}

// Replay411 is chosen when the provider is not ready but native_available still holds, which sets
// these facts apart from the test above. Ten frames share one method, and the text after the comma
// in the log line is its Describe().
TEST_F(Front, ReplayWhereTheNativePathWouldRun) {
    Fsr4Facts facts = SwitchingFacts();
    facts.provider_ready = false;
    Make({{Fsr4Backend::Replay411, Behaviour::Succeeds}}, facts);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(Frame());
    }
    EXPECT_EQ(Count(log, "Upscaler: FSR 4.1.1 replay, fake model"), 1);
    EXPECT_EQ(journal.created[Fsr4Backend::Replay411], 1);
}

// Each of the three numbers is held for two frames but refused in the log once, giving 3 lines,
// while the provider records 1 + 3 * 2 = 7 frames with a single creation.
TEST_F(Front, NoFsr4MethodNumberKeepsThePreviousMethod) {
    Make({{Fsr4Backend::Provider, Behaviour::Succeeds}});
    ASSERT_TRUE(Frame());
    for (const int bad : {7, -1, 42}) {
        QmSettings::Get().upscaler.store(bad);
        ASSERT_TRUE(Frame()) << bad;
        ASSERT_TRUE(Frame()) << bad;
    }
    EXPECT_EQ(Count(log, "refused; previous method remains active"), 3);
    EXPECT_EQ(journal.recorded[Fsr4Backend::Provider], 7);
    EXPECT_EQ(journal.created[Fsr4Backend::Provider], 1);
}

// The note lives in the process-wide settings and would outlast the front that set it, so the
// destructor has to clear it.
TEST_F(Front, DestructionClearsTheSwitchMessage) {
    Fsr4Facts facts = SwitchingFacts();
    facts.native_available = false;
    Make({{Fsr4Backend::Provider, Behaviour::Succeeds}}, facts);
    ASSERT_TRUE(Frame());
    QmSettings::Get().fsr411_backend.store(1);
    ASSERT_TRUE(Frame());
    ASSERT_NE(Note(), nullptr);
    front.reset();
    EXPECT_EQ(Note(), nullptr);
}

TEST(NativePaths, LinuxAnswers) {
    s32 code = -1;
    // The code depends on the vendor: 0x10DE gets 1, while 0x1002, the id SwitchingFacts uses,
    // gets 3.
    EXPECT_FALSE(Fsr4Native::Fsr412DriverAvailable(0x10DE, &code));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(Fsr4Native::Fsr412DriverAvailable(0x1002, &code));
    EXPECT_EQ(code, 3);
    unsetenv("QM_TEST_AMD_VK_RUNTIME");
    EXPECT_EQ(Fsr4Native::Fsr412DriverUnavailable(), "AMD driver runtime path missing");
    setenv("QM_TEST_AMD_VK_RUNTIME", "/opt/amdxcffx64.dll", 1);
    EXPECT_EQ(Fsr4Native::Fsr412DriverUnavailable(),
              "AMD driver runtime /opt/amdxcffx64.dll: a Windows library, not loaded on Linux");
    unsetenv("QM_TEST_AMD_VK_RUNTIME");
    EXPECT_EQ(Fsr4Native::DriverRuntimeUnavailable(true), "AMD driver runtime path missing");
    EXPECT_EQ(Fsr4Native::Fg401NativeUnavailable(), "ML-FG requires Windows 11.");
}

// ---- the INT8 path on the installed driver ----

std::array<std::vector<std::uint32_t>, 16> TestModel() {
    using Fsr4Test::Words;
    // WriteModel relies on this order: 0 is pre, 1 to 12 are the model passes, 13 is post, 14 is
    // rcas and 15 is spd, written as the auto-exposure file.
    return {Words(INT8_PRE),     Words(INT8_MODEL1),  Words(INT8_MODEL2),  Words(INT8_MODEL3),
            Words(INT8_MODEL4),  Words(INT8_MODEL5),  Words(INT8_MODEL6),  Words(INT8_MODEL7),
            Words(INT8_MODEL8),  Words(INT8_MODEL9),  Words(INT8_MODEL10), Words(INT8_MODEL11),
            Words(INT8_MODEL12), Words(INT8_POST),    Words(INT8_RCAS),    Words(INT8_SPD)};
}

/// The test model as the asset set of (preset, width, height).
void WriteModel(const std::string& folder, std::uint32_t preset, std::uint32_t width,
                std::uint32_t height) {
    using namespace Fsr4Test;
    Fsr4V07AssetSet set{};
    // A failed ASSERT leaves only this helper; the calling test goes on, without the model files.
    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(preset, width, height, &set));
    const auto passes = TestModel();
    WriteFile(folder + "/" + set.pre, Bytes(passes[0]));
    for (int k = 1; k <= 12; ++k) {
        // Model passes count from 1 but set.passes from 0. Each shader is given the entry point
        // name of its pass, such as fsr4_model_v07_i8_pass3 for k = 3.
        WriteFile(folder + "/" + set.passes[k - 1],
                  Bytes(RenameEntryPoint(passes[k], "fsr4_model_v07_i8_pass" + std::to_string(k))));
    }
    WriteFile(folder + "/" + set.post, Bytes(passes[13]));
    WriteFile(folder + "/" + set.rcas, Bytes(passes[14]));
    WriteFile(folder + "/" + set.auto_exposure, Bytes(passes[15]));
    // Zero weights are enough for the cases that expect a refusal; the test that runs whole frames
    // overwrites pre_weights afterwards.
    WriteFile(folder + "/" + set.initializer, std::vector<std::uint8_t>(89216, 0));
    WriteFile(folder + "/" + set.pre_weights, std::vector<std::uint8_t>(1024, 0));
}

/// The renderer's host with the INT8 feature answer of the test's choice.
class ClaimingHost final : public Fsr4Host {
public:
    // Claiming INT8 takes the front past its own feature check to the point where the back end is
    // created. DeviceQueries is not overridden here, so the driver's lack of derivatives still
    // makes that creation fail.
    ClaimingHost(std::unique_ptr<Fsr4Host> real_, bool claim_) : real{std::move(real_)}, claim{claim_} {}
    Fsr4Facts Facts() override {
        Fsr4Facts f = real->Facts();
        f.int8_features = f.int8_features || claim;
        return f;
    }
    std::unique_ptr<Fsr4Method> Create(Fsr4Backend b) override { return real->Create(b); }
    VkCommandBuffer CommandBuffer() override { return real->CommandBuffer(); }
    void Finish() override { real->Finish(); }
    void WaitSubmitted() override { real->WaitSubmitted(); }
    void Wait(u64 tick) override { real->Wait(tick); }
    u64 CurrentTick() override { return real->CurrentTick(); }
    u64 GpuTick(bool refresh) override { return real->GpuTick(refresh); }
    VkPhysicalDevice PhysicalDevice() override { return real->PhysicalDevice(); }
    VkDevice Device() override { return real->Device(); }

private:
    std::unique_ptr<Fsr4Host> real;
    bool claim;
};

class FrontOnDevice : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // A skip inside the base SetUp returns only from that function, so without this check the
        // scheduler would be built on a device that is not there.
        if (IsSkipped()) {
            return;
        }
        scheduler = std::make_unique<Scheduler>(*instance, false);
        QmSettings::Reset(QmSettings::Get());
        QmSettings::Get().upscaler.store(2);
    }
    void TearDown() override {
        // The front uses the scheduler, and both use the device of the base class, so they go in
        // that order. TearDown also runs after a skipped SetUp, when scheduler is still null.
        front.reset();
        if (scheduler) {
            scheduler->Finish();
        }
        scheduler.reset();
        unsetenv("QM_FSR4_DIR");
        QmSettings::Reset(QmSettings::Get());
        DeviceFixture::TearDown();
    }
    bool Frame(u32 width = 16, u32 height = 16, s32 preset = 1) {
        Fsr4Frame frame = TestFrame();
        frame.command_buffer = static_cast<VkCommandBuffer>(scheduler->CommandBuffer());
        frame.output.width = width;
        frame.output.height = height;
        frame.preset = preset;
        testing::internal::CaptureStdout();
        const bool ok = front->Record(frame);
        log += testing::internal::GetCapturedStdout();
        return ok;
    }

    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Fsr4Upscaler> front;
    std::string log;
};

TEST_F(FrontOnDevice, LavapipeLacksTheInt8Features) {
    EXPECT_FALSE(Fsr4Upscaler::Int8Supported(*instance));
    for (const int upscaler : {-1, 0, 1, 2, 3, 4, 5, 6, 7}) {
        EXPECT_FALSE(Fsr4Upscaler::MethodSupported(*instance, upscaler)) << upscaler;
    }
    front = std::make_unique<Fsr4Upscaler>(*instance, *scheduler);
    // Nothing of FSR 4.1 runs on lavapipe; not an AMD device.
    auto& v = QmSettings::Get();
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(v.fsr41_route_ok[i].load()) << i;
    }
    EXPECT_EQ(v.fsr41_route_state[2].load(), 1);
    EXPECT_EQ(v.fsr41_route_state[3].load(), 1);
    EXPECT_FALSE(Frame());
    EXPECT_TRUE(front->Fatal());
    EXPECT_STREQ(front->Problem(), "the GPU lacks INT8 dot product / compute derivative support");
    EXPECT_EQ(Count(log, "Upscaler: FSR 4 unavailable: the GPU lacks INT8"), 1);
}

TEST_F(FrontOnDevice, BackEndCreationRefusals) {
    Fsr4Test::TempFolder temp;
    setenv("QM_FSR4_DIR", temp.path.c_str(), 1);
    struct Case {
        const char* name;
        u32 width, height;
        s32 preset;
        bool write;
        std::string problem;
    };
    // Order matters: the cases share one folder, so the one that expects a missing file has to run
    // before any case writes the model. The too-wide output has no files either, yet its size is
    // what gets reported.
    const Case cases[] = {
        {"no assets", 16, 16, 1, false,
         "missing " + temp.path + "/fsr4_model_v07_i8_quality_1080_pre.spv (run "
                                  "tools/fetch_fsr4_assets.sh)"},
        {"output wider than the model's table", 7682, 16, 1, false,
         "output size is not supported by the v07 model"},
        // The model is there; lavapipe refuses the back end
        // (VK_ERROR_FEATURE_NOT_PRESENT: no compute-shader derivatives).
        {"lavapipe as it is", 16, 16, 1, true, "Vulkan backend creation failed (-8)"},
        {"preset above 4 is ultra performance", 16, 16, 9, true,
         "Vulkan backend creation failed (-8)"},
    };
    for (const Case& c : cases) {
        if (c.write) {
            // Preset 9 writes the files of preset 4; had the front looked for another set, the
            // problem would be a missing file instead of the creation error.
            WriteModel(temp.path, static_cast<std::uint32_t>(std::min(c.preset, 4)), c.width,
                       c.height);
        }
        // A new front for each case, because the fatal flag stays set and stops later frames.
        front = std::make_unique<Fsr4Upscaler>(
            std::make_unique<ClaimingHost>(MakeFsr4DeviceHost(*instance, *scheduler), true));
        EXPECT_FALSE(Frame(c.width, c.height, c.preset)) << c.name;
        EXPECT_TRUE(front->Fatal()) << c.name;
        // Checked first because the next line compares this pointer with a std::string, which must
        // not be done with null.
        ASSERT_NE(front->Problem(), nullptr) << c.name;
        EXPECT_EQ(front->Problem(), c.problem) << c.name;
        // While the flag is set the path does no work.
        log.clear();
        EXPECT_FALSE(Frame(c.width, c.height, c.preset)) << c.name;
        EXPECT_EQ(log, "") << c.name;
    }
}

// ---- a whole INT8 run through the front, with the derivative query answered ----

const Fsr4VkDeviceQueries kClaimedDerivatives{Fsr4Test::FeaturesWithDerivatives,
                                              Fsr4Test::ExtensionsWithDerivatives, nullptr,
                                              nullptr, nullptr};

// Goes one step beyond ClaimingHost: besides claiming INT8 it supplies the answers to the
// derivative queries through DeviceQueries, so the back end can be created on a driver that would
// otherwise be refused. It also counts waits and can hide GPU progress.
class DerivativeHost final : public Fsr4Host {
public:
    explicit DerivativeHost(std::unique_ptr<Fsr4Host> real_) : real{std::move(real_)} {}
    Fsr4Facts Facts() override {
        Fsr4Facts f = real->Facts();
        f.int8_features = true;
        return f;
    }
    std::unique_ptr<Fsr4Method> Create(Fsr4Backend b) override { return real->Create(b); }
    VkCommandBuffer CommandBuffer() override { return real->CommandBuffer(); }
    void Finish() override { real->Finish(); }
    void WaitSubmitted() override { real->WaitSubmitted(); }
    void Wait(u64 tick) override {
        ++waits;
        // Real progress becomes visible from here on; nothing sets stale again, so only the first
        // wait is forced.
        stale = false;
        real->Wait(tick);
    }
    u64 CurrentTick() override { return real->CurrentTick(); }
    /// While `stale`, no frame is seen finished until the front waits for one.
    u64 GpuTick(bool refresh) override { return stale ? 0 : real->GpuTick(refresh); }
    VkPhysicalDevice PhysicalDevice() override { return real->PhysicalDevice(); }
    VkDevice Device() override { return real->Device(); }
    const Fsr4VkDeviceQueries* DeviceQueries() override { return &kClaimedDerivatives; }

    bool stale = true;
    int waits = 0;

private:
    std::unique_ptr<Fsr4Host> real;
};

TEST_F(FrontOnDevice, Int8FramesRunAndAPresetChangeMakesANewContext) {
    using namespace Fsr4Test;
    TempFolder temp;
    setenv("QM_FSR4_DIR", temp.path.c_str(), 1);
    WriteModel(temp.path, 1, 16, 16);
    WriteModel(temp.path, 3, 16, 16);
    // Weights of the test model that pass colour through: pre weight 0 is 1/8.
    Fsr4V07AssetSet set{};
    // Must follow WriteModel, which writes this file as zeros. 256 floats of 4 bytes fill its 1024
    // bytes.
    for (const std::uint32_t preset : {1u, 3u}) {
        ASSERT_TRUE(ffxFsr4V07BuildAssetSet(preset, 16, 16, &set));
        std::vector<float> w(256, 0.0f);
        w[0] = 0.125f;
        std::vector<std::uint8_t> bytes(1024);
        std::memcpy(bytes.data(), w.data(), bytes.size());
        WriteFile(temp.path + "/" + set.pre_weights, bytes);
    }

    Gpu gpu{static_cast<VkPhysicalDevice>(instance->GetPhysicalDevice()),
            static_cast<VkDevice>(device), static_cast<VkQueue>(instance->GetGraphicsQueue()),
            instance->GetQueueFamilyIndex()};
    Image colour{gpu, VK_FORMAT_R16G16B16A16_SFLOAT, 8, 8, 8};
    Image depth{gpu, VK_FORMAT_R32_SFLOAT, 8, 8, 4};
    Image motion{gpu, VK_FORMAT_R16G16_SFLOAT, 8, 8, 4};
    Image output{gpu, VK_FORMAT_R16G16B16A16_SFLOAT, 16, 16, 8};
    std::vector<std::uint16_t> c(8 * 8 * 4, FloatToHalf(0.5f));
    std::vector<float> d(8 * 8, 0.25f);
    std::vector<std::uint16_t> m(8 * 8 * 2, 0);
    // The output starts at zero, so the non-zero texels looked for at the end have to come from
    // the recorded frames.
    std::vector<std::uint8_t> zero(output.Bytes(), 0);
    colour.Write(c.data());
    depth.Write(d.data());
    motion.Write(m.data());
    output.Write(zero.data());

    auto made = std::make_unique<DerivativeHost>(MakeFsr4DeviceHost(*instance, *scheduler));
    // Ownership moves into the front on the next line; the plain pointer stays valid as long as
    // front holds the host, and is used to read the wait count.
    DerivativeHost* const host = made.get();
    front = std::make_unique<Fsr4Upscaler>(std::move(made));
    const auto image = [](const Image& i) {
        Fsr4Image out;
        out.image = i.image;
        out.view = i.view;
        out.width = i.width;
        out.height = i.height;
        out.format = i.format;
        return out;
    };
    for (int k = 0; k < 7; ++k) {
        Fsr4Frame frame = TestFrame();
        frame.command_buffer = static_cast<VkCommandBuffer>(scheduler->CommandBuffer());
        frame.color = image(colour);
        frame.depth = image(depth);
        frame.depth.aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
        frame.motion = image(motion);
        frame.motion.format = VK_FORMAT_UNDEFINED;
        frame.output = image(output);
        frame.render_width = 8;
        frame.render_height = 8;
        // Frames 0 to 4 use preset 1, frames 5 and 6 preset 3. The change comes after the slot
        // check at k = 3, and each preset prints its model line once, not once per frame.
        frame.preset = k < 5 ? 1 : 3;
        frame.sharpen = false;
        testing::internal::CaptureStdout();
        const bool ok = front->Record(frame);
        log += testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << k << ": " << (front->Problem() ? front->Problem() : "");
        EXPECT_EQ(front->Problem(), nullptr);
        // The back end has three frame slots: the fourth frame finds them
        // full and waits for the oldest once. Later frames wait only while
        // the GPU is still behind.
        if (k <= 3) {
            // GpuTick reports 0 until the first Wait, which makes the count independent of GPU
            // speed up to k = 3.
            EXPECT_EQ(host->waits, k < 3 ? 0 : 1) << k;
        }
        // Frames are submitted as the renderer does, without waiting, so the
        // back end's three frame slots fill up.
        scheduler->Flush();
    }
    // The submitted frames must be complete before the output is read back below.
    scheduler->Finish();
    EXPECT_FALSE(front->Fatal());
    EXPECT_EQ(Count(log, "Upscaler: FSR 4 v07 INT8 quality model, 1080 tier, output 16x16"), 1);
    EXPECT_EQ(Count(log, "Upscaler: FSR 4 v07 INT8 performance model, 1080 tier, output 16x16"),
              1);
    const std::vector<float> texels = output.ReadHalf4();
    EXPECT_TRUE(std::any_of(texels.begin(), texels.end(), [](float t) { return t != 0.0f; }));
}

} // namespace fsr4_front_test
} // namespace
