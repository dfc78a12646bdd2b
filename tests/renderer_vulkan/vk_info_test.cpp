// The device on the installed driver (lavapipe here), through the program
// that start-up's device line comes from.

#include <gtest/gtest.h>

#include "support/process.h"

namespace {

QmTest::ProcessResult RunInfo(std::map<std::string, std::string> env) {
    QmTest::ProcessOptions options;
    options.set_env = std::move(env);
    options.set_env["QM_GPU_LOG"] = "info";
    options.set_env["QM_GPU_USER_DIR"] = std::string{getenv("QM_BUILD_DIR")} + "/test_user";
    options.unset_env = {"QM_GPU_ID", "QM_VK_VALIDATION", "QM_LOW_LATENCY", "QM_GPU_CHECKPOINTS",
                         "QM_FSR4VK_DIR"};
    options.timeout_seconds = 60;
    return QmTest::RunProcess({QmTest::BuiltProgram("qm-vk-info")}, options);
}

TEST(VkInfo, CreatesTheDeviceAndPrintsItsLine) {
    const auto result = RunInfo({});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.rfind("GPU: ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find(" MiB VRAM, driver "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("FSR411 GPU fence interop: unavailable\n"), std::string::npos);
    EXPECT_NE(result.err.find("Enabling extension: VK_EXT_robustness2"), std::string::npos);
    EXPECT_NE(result.err.find("Block Texel View support: "), std::string::npos);
    // Under a display (xvfb-run) the game window's X11 surface is made too.
    if (getenv("DISPLAY") != nullptr) {
        EXPECT_NE(result.err.find("Window surface: presentation supported"), std::string::npos)
            << result.err;
    }
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The program lies beside the provider package the build makes: start-up
// verifies it, and the provider prepares the device. Lavapipe has no
// descriptor buffers, so the provider refuses once with what the device
// lacks, and the device is made from the program's own plan.
TEST(VkInfo, VerifiesTheProviderPackageAndReportsItsRefusal) {
    const auto result = RunInfo({});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string package = std::string{getenv("QM_BUILD_DIR")} + "/bin/fsr4vk";
    EXPECT_NE(result.out.find("fsr4vk: package " + package + "/libneuralsr-provider.so verified\n"),
              std::string::npos)
        << result.out;
    const std::string refusal =
        "Upscaler: FSR 4.1.1 (fsr4vk) unavailable: FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: "
        "unsupported feature bits=[";
    EXPECT_EQ(Count(result.out, refusal), 1u) << result.out;
    const size_t at = result.out.find(refusal);
    ASSERT_NE(at, std::string::npos);
    const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
    EXPECT_NE(line.find("descriptorBuffer"), std::string::npos) << line;
    EXPECT_NE(line.find("unavailable device extensions=["), std::string::npos) << line;
    EXPECT_NE(line.find("VK_EXT_descriptor_buffer"), std::string::npos) << line;
    EXPECT_NE(line.find(" (device feature chain: 1000059000 49 51 53 "), std::string::npos) << line;
    EXPECT_NE(line.find("); previous method remains active"), std::string::npos) << line;
    EXPECT_EQ(result.err.find("fsr4vk: ") , std::string::npos) << "the device was made for fsr4vk";

    const auto off = RunInfo({{"QM_FSR4VK", "0"}});
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out.find("fsr4vk: "), std::string::npos) << off.out;
}

TEST(VkInfo, GpuIndexOutOfRangeStops) {
    const auto result = RunInfo({{"QM_GPU_ID", "7"}});
    EXPECT_EQ(result.exit_code, 23);
    EXPECT_NE(result.err.find("Invalid physical device index 7 provided when only"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("STOP: GPU library assertion failed"), std::string::npos);
}

} // namespace
