#pragma once

// The back end's tests on the test device (lavapipe here): the device
// profile filled from the device, and programs emitted, checked with
// spirv-val and dispatched through the compute runner.

#include <array>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "program_builder.h"
#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "support/spirv_tools.h"
#include "video_core/renderer_vulkan/pipelines/vk_shader_profile.h"

namespace QmTest {

class BackendDevice : public Vulkan::DeviceTest::DeviceFixture {
protected:
    static constexpr u32 kPageBits = 12;

    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        profile = Vulkan::BuildShaderProfile(*instance, kPageBits);
        runner = std::make_unique<Vulkan::ComputeTest::ComputeRunner>(*instance);
    }
    void TearDown() override {
        runner.reset();
        DeviceFixture::TearDown();
    }

    /// Emits the program, checks it with spirv-val and runs it.
    void Run(ProgramBuilder& b, std::span<const Vulkan::ComputeTest::Binding> bindings,
             const Shader::PushData& push, std::array<u32, 3> groups = {1, 1, 1}) {
        const std::vector<u32> code = b.Emit(profile);
        const auto valid = SpirvTest::Validate(code);
        ASSERT_EQ(valid.exit_code, 0) << valid.output;
        runner->Dispatch(code, bindings, push, groups);
    }

    Shader::Profile profile;
    std::unique_ptr<Vulkan::ComputeTest::ComputeRunner> runner;
};

} // namespace QmTest
