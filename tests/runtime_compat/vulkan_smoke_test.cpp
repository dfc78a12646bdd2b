/*
 * Runs the built qm-runner as a child process with --vulkan-only and judges it by exit code and
 * printed text. One test needs a working Vulkan device, the other takes the drivers away.
 */
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

TEST(VulkanSmoke, PassesOnTheDevice) {
    const auto result = QmTest::RunProcess({QmTest::BuiltProgram("qm-runner"), "--vulkan-only"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("; command submission + 4096-byte readback PASS\n"),
              std::string::npos)
        << result.out << result.err;
    // rfind with position 0 can match only at the start, so the output must begin with this text.
    EXPECT_EQ(result.out.rfind("Vulkan: ", 0), 0u) << result.out;
}

TEST(VulkanSmoke, NoDriverEndsWithTheFailingCall) {
    QmTest::ProcessOptions options;
    // An empty driver list leaves the loader with no device at all.
    options.set_env["VK_DRIVER_FILES"] = "/nonexistent/icd.json";
    // Vulkan loaders know the driver list under a newer and an older variable name, so both are
    // set.
    options.set_env["VK_ICD_FILENAMES"] = "/nonexistent/icd.json";
    const auto result =
        QmTest::RunProcess({QmTest::BuiltProgram("qm-runner"), "--vulkan-only"}, options);
    EXPECT_EQ(result.exit_code, 1);
    // Which call notices the lack of drivers depends on the loader, so any of three messages will
    // do.
    const bool named_call =
        result.err.find("Vulkan: vkCreateInstance(&ici, NULL, &instance) returned ") !=
            std::string::npos ||
        result.err.find("Vulkan: no physical devices\n") != std::string::npos ||
        result.err.find("Vulkan: vkEnumeratePhysicalDevices(instance, &count, NULL) returned ") !=
            std::string::npos;
    EXPECT_TRUE(named_call) << result.err;
    EXPECT_EQ(result.out.find("PASS"), std::string::npos);
}

} // namespace
