// The device on the installed driver (lavapipe here), through the program
// that start-up's device line comes from.

#include <map>
#include <sstream>
#include <string>
#include <vector>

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
    for (const char* name : {"QM_F64_ROUNDING", "GALLIUM_OVERRIDE_CPU_CAPS"}) {
        if (options.set_env.count(name) == 0) {
            options.unset_env.push_back(name);
        }
    }
    // Mesa's shader cache does not key lavapipe's machine code by the vector
    // width or the CPU features it was compiled for: a run that changes either
    // compiles afresh, or it could take code another run made under other
    // settings (and its rounding).
    if (options.set_env.count("LP_NATIVE_VECTOR_WIDTH") != 0 ||
        options.set_env.count("GALLIUM_OVERRIDE_CPU_CAPS") != 0) {
        options.set_env["MESA_SHADER_CACHE_DISABLE"] = "true";
    }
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
// descriptor buffers, so the provider refuses once: the line names the first
// requirement the device lacks in the settings' words, the provider's whole
// answer is logged at Info, and the device is made from the program's own
// plan.
TEST(VkInfo, VerifiesTheProviderPackageAndReportsItsRefusal) {
    const auto result = RunInfo({});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string package = std::string{getenv("QM_BUILD_DIR")} + "/bin/fsr4vk";
    // A line for the log (QM_GPU_LOG=info), not for the user.
    EXPECT_NE(result.err.find("fsr4vk: package " + package + "/libneuralsr-provider.so verified\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("verified"), std::string::npos) << result.out;
    const std::string refusal =
        "Upscaler: FSR 4.1.1 unavailable: Vulkan (fsr4vk): GPU/driver lacks ";
    EXPECT_EQ(Count(result.out, refusal), 1u) << result.out;
    const size_t at = result.out.find(refusal);
    ASSERT_NE(at, std::string::npos);
    const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
    EXPECT_NE(line.find("; previous method remains active"), std::string::npos) << line;
    EXPECT_LT(line.size(), 160u) << line;
    EXPECT_EQ(result.out.find("ERROR"), std::string::npos) << result.out;
    const std::string logged = "fsr4vk: the provider refused the device: "
                               "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: unsupported feature "
                               "bits=[";
    EXPECT_EQ(Count(result.err, logged), 1u) << result.err;
    const size_t log_at = result.err.find(logged);
    ASSERT_NE(log_at, std::string::npos);
    const std::string full = result.err.substr(log_at, result.err.find('\n', log_at) - log_at);
    const size_t line_start = result.err.rfind('\n', log_at) + 1;  // npos + 1 is 0
    EXPECT_NE(result.err.substr(line_start, log_at - line_start).find("<Info>"),
              std::string::npos)
        << "logged at Info";
    EXPECT_NE(full.find("descriptorBuffer"), std::string::npos) << full;
    EXPECT_NE(full.find("unavailable device extensions=["), std::string::npos) << full;
    EXPECT_NE(full.find("VK_EXT_descriptor_buffer"), std::string::npos) << full;
    EXPECT_NE(full.find(" (device feature chain: 1000059000 49 51 53 "), std::string::npos) << full;
    // Beside the package's Info line, the refusal is the only fsr4vk line.
    const size_t verified = result.err.find("/libneuralsr-provider.so verified\n");
    ASSERT_NE(verified, std::string::npos);
    EXPECT_EQ(Count(result.err, "fsr4vk: package "), 1u) << result.err;
    EXPECT_EQ(result.err.find("fsr4vk: ", verified), log_at) << "the device was made for fsr4vk";
    EXPECT_EQ(result.err.find("fsr4vk: ", log_at + 1), std::string::npos)
        << "the device was made for fsr4vk";

    const auto off = RunInfo({{"QM_FSR4VK", "0"}});
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_EQ(off.out.find("fsr4vk: "), std::string::npos) << off.out;
}

/// The lines of `text` that hold `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in{text};
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Device creation probes the device's own 64-bit rounding once and says at
// Info what shaders do. Lavapipe's vector width follows the processor, and
// so does its double rounding: at 256 bits without AVX-512 (Mesa's
// GALLIUM_OVERRIDE_CPU_CAPS=avx hides it on a processor that has it) it
// takes a float-sized shortcut, which the probe finds on any x86-64.
TEST(VkInfo, TellsHowTheDeviceRounds64BitFloats) {
    const std::string mark = "<Info> vk_instance.cpp";
    const auto line_of = [&](const QmTest::ProcessResult& result) {
        EXPECT_EQ(result.exit_code, 0) << result.err;
        const std::vector<std::string> lines = LinesWith(result.err, "64-bit rounding: ");
        EXPECT_EQ(lines.size(), 1u) << result.err;
        return lines.empty() ? std::string{} : lines[0];
    };
    const std::string own = line_of(RunInfo({}));
    EXPECT_NE(own.find(mark), std::string::npos) << own;
    EXPECT_TRUE(own.ends_with("the device's own instructions are right") ||
                own.ends_with("; shaders round on the bits"))
        << own;

    const std::map<std::string, std::string> shortcut{{"GALLIUM_OVERRIDE_CPU_CAPS", "avx"},
                                                      {"LP_NATIVE_VECTOR_WIDTH", "256"}};
    const std::string wrong = line_of(RunInfo(shortcut));
    EXPECT_NE(wrong.find(mark), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("the device's own instructions are wrong (trunc of -0 gives 0, not -0); "
                         "shaders round on the bits"),
              std::string::npos)
        << wrong;

    auto forced = shortcut;
    forced["QM_F64_ROUNDING"] = "device";
    const std::string device = line_of(RunInfo(forced));
    EXPECT_TRUE(device.ends_with("are wrong (trunc of -0 gives 0, not -0); shaders round on the "
                                 "bits; QM_F64_ROUNDING=device: shaders use the device's own "
                                 "instructions"))
        << device;
    const std::string bits = line_of(RunInfo({{"QM_F64_ROUNDING", "bits"}}));
    EXPECT_TRUE(bits.ends_with("; QM_F64_ROUNDING=bits: shaders round on the bits")) << bits;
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
