// The probe's Vulkan checks one by one: the GPU ranking and QM_GPU_ID over fake
// device lists, the GPU class by name, the order of the device checks over
// fake devices, and the whole Vulkan side on lavapipe.

#include <filesystem>
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "platform/dynamic_library.h"
#include "video_core/renderer_vulkan/upscaler/vk_upscaler_support.h"

#include "framegen_checks.h"

namespace {

using FramegenProbe::DeviceRank;

constexpr u32 kV12 = VK_API_VERSION_1_2;
constexpr u32 kV13 = VK_API_VERSION_1_3;
constexpr VkDeviceSize GiB = 1ull << 30;

DeviceRank Discrete(VkDeviceSize heap, u32 api = kV13) {
    return {api, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, heap};
}
DeviceRank Integrated(VkDeviceSize heap, u32 api = kV13) {
    return {api, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, heap};
}
DeviceRank Cpu(VkDeviceSize heap, u32 api = kV13) {
    return {api, VK_PHYSICAL_DEVICE_TYPE_CPU, heap};
}

struct RankCase {
    const char* what;
    std::vector<DeviceRank> devices;
    std::size_t best;
};

TEST(DeviceRanking, BestDevice) {
    const std::vector<RankCase> cases{
        {"discrete listed second", {Integrated(8 * GiB), Discrete(4 * GiB)}, 1},
        {"discrete listed first", {Discrete(4 * GiB), Integrated(8 * GiB)}, 0},
        {"larger heap of two discrete", {Discrete(8 * GiB), Discrete(16 * GiB)}, 1},
        {"tie keeps the first", {Discrete(8 * GiB), Discrete(8 * GiB), Discrete(8 * GiB)}, 0},
        {"tie after a better one", {Integrated(GiB), Discrete(8 * GiB), Discrete(8 * GiB)}, 1},
        {"Vulkan 1.3 before discrete", {Discrete(16 * GiB, kV12), Integrated(GiB)}, 1},
        {"a GPU before a CPU", {Cpu(64 * GiB), Integrated(GiB)}, 1},
        {"CPU against CPU by heap", {Cpu(GiB), Cpu(2 * GiB)}, 1},
        {"no device-local heap", {Integrated(0), Integrated(0)}, 0},
        {"one device", {Cpu(0, kV12)}, 0},
    };
    for (const RankCase& c : cases) {
        EXPECT_EQ(FramegenProbe::BestDevice(c.devices), c.best) << c.what;
    }
    // Equal devices are not better than each other.
    EXPECT_FALSE(FramegenProbe::Better(Discrete(GiB), Discrete(GiB)));
}

TEST(DeviceRanking, GpuIdChoosesOrRefuses) {
    const std::vector<DeviceRank> two{Integrated(GiB), Discrete(GiB)};
    const std::vector<DeviceRank> one{Cpu(GiB)};
    struct Case {
        const char* id;
        const std::vector<DeviceRank>* devices;
        std::optional<std::size_t> chosen;
    };
    const std::vector<Case> cases{
        {nullptr, &two, 1},       {"-1", &two, 1},          {"-7", &two, 1},
        {"0", &two, 0},           {"1", &two, 1},           {"2", &two, std::nullopt},
        {"1", &one, std::nullopt}, {"0", &one, 0},           {"1x", &one, std::nullopt},
        {"", &one, std::nullopt}, {" 0", &one, std::nullopt}, {"x", &one, std::nullopt},
        {"99999999999", &two, std::nullopt}, {"-99999999999", &two, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramegenProbe::ChooseDevice(c.id, *c.devices), c.chosen)
            << (c.id != nullptr ? c.id : "unset");
    }
}

TEST(GpuClass, Rx9000Names) {
    struct Case {
        u32 vendor;
        const char* name;
        bool rx9000;
    };
    const std::vector<Case> cases{
        {0x1002, "AMD Radeon RX 9070 XT", true},
        {0x1002, "AMD Radeon RX 9070", true},
        {0x1002, "RX 9060", true},
        {0x1002, "AMD Radeon RX 9", false},
        {0x1002, "AMD Radeon RX 907", false},
        {0x1002, "AMD Radeon RX 9070XT", false},
        {0x1002, "AMD Radeon RX 90701", false},
        {0x1002, "AMD Radeon RX 9x RX 9070", false},  // only the first "RX 9" counts
        {0x1002, "AMD Radeon RX 7900 XTX", false},
        {0x1002, "RX", false},
        {0x1002, "", false},
        {0x10DE, "AMD Radeon RX 9070 XT", false},
        {0x10005, "llvmpipe (LLVM 15.0.6, 256 bits)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramegenProbe::IsRx9000(c.vendor, c.name), c.rx9000) << c.name;
    }
}

FramegenProbe::DeviceFacts ReadyDevice() {
    FramegenProbe::DeviceFacts d;
    d.vendor_id = 0x1002;
    d.name = "AMD Radeon RX 9070 XT";
    d.api_version = kV13;
    d.luid_valid = true;
    d.luid = {1, 2, 3, 4, 5, 6, 7, 8};
    d.queue_families = {{VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT, 2, 64, {1, 1, 1}},
                        {VK_QUEUE_COMPUTE_BIT, 4, 64, {1, 1, 1}}};
    d.extensions_read = true;
    d.extensions = {"VK_KHR_swapchain", "VK_KHR_external_memory_win32",
                    "VK_KHR_external_semaphore_win32"};
    d.d3d12_fence_importable = true;
    return d;
}

TEST(DeviceChecks, FirstFailureInOrder) {
    using Facts = FramegenProbe::DeviceFacts;
    struct Case {
        const char* what;
        void (*change)(Facts&);
        const char* reason;  // nullptr: every check passes
    };
    const std::vector<Case> cases{
        {"ready", [](Facts&) {}, nullptr},
        {"not AMD, old Vulkan, no LUID",
         [](Facts& d) {
             d.vendor_id = 0x10DE;
             d.api_version = kV12;
             d.luid_valid = false;
         },
         "rx9000"},
        {"RX 7000", [](Facts& d) { d.name = "AMD Radeon RX 7900 XTX"; }, "rx9000"},
        {"Vulkan 1.2 without LUID",
         [](Facts& d) {
             d.api_version = kV12;
             d.luid_valid = false;
         },
         "vulkan"},
        {"no LUID, one queue",
         [](Facts& d) {
             d.luid_valid = false;
             d.queue_families[0].queueCount = 1;
         },
         "adapter"},
        {"one graphics queue", [](Facts& d) { d.queue_families[0].queueCount = 1; }, "interop"},
        {"no graphics family",
         [](Facts& d) { d.queue_families = {{VK_QUEUE_COMPUTE_BIT, 8, 64, {1, 1, 1}}}; },
         "interop"},
        {"the last graphics family decides",
         [](Facts& d) { d.queue_families.push_back({VK_QUEUE_GRAPHICS_BIT, 1, 64, {1, 1, 1}}); },
         "interop"},
        {"a later pair makes up for an earlier single",
         [](Facts& d) {
             d.queue_families[0].queueCount = 1;
             d.queue_families.push_back({VK_QUEUE_GRAPHICS_BIT, 2, 64, {1, 1, 1}});
         },
         nullptr},
        {"extensions unreadable",
         [](Facts& d) {
             d.extensions_read = false;
             d.extensions.clear();
         },
         "check"},
        {"no memory interop", [](Facts& d) { d.extensions.erase(d.extensions.begin() + 1); },
         "interop"},
        {"no semaphore interop", [](Facts& d) { d.extensions.pop_back(); }, "interop"},
        {"fence not importable", [](Facts& d) { d.d3d12_fence_importable = false; }, "interop"},
    };
    for (const Case& c : cases) {
        Facts d = ReadyDevice();
        c.change(d);
        const char* got = FramegenProbe::DeviceShortfall(d);
        EXPECT_STREQ(got != nullptr ? got : "(none)", c.reason != nullptr ? c.reason : "(none)")
            << c.what;
    }
}

TEST(VulkanSide, OnLavapipe) {
    struct Case {
        const char* gpu_id;
        const char* reason;
    };
    // lavapipe is not AMD: every valid choice ends at the GPU class, before its
    // Vulkan version or anything after it is looked at.
    const std::vector<Case> cases{
        {nullptr, "rx9000"}, {"-1", "rx9000"}, {"0", "rx9000"},
        {"1", "adapter"},    {"1x", "adapter"}, {"", "adapter"},
    };
    for (const Case& c : cases) {
        const Fg401Support got = FramegenProbe::ProbeVulkanSide(kFg401ProviderVersion, c.gpu_id);
        EXPECT_FALSE(got.supported);
        EXPECT_EQ(got.reason, c.reason) << (c.gpu_id != nullptr ? c.gpu_id : "unset");
        EXPECT_EQ(got.detail, "");
    }
}

TEST(WholeProbe, LinuxIsNotWindows11) {
    for (const u32 version : {kFg401ProviderVersion, kFg402ProviderVersion}) {
        const Fg401Support got = FramegenProbe::Probe(version, "0");
        EXPECT_FALSE(got.supported);
        EXPECT_EQ(got.reason, "windows11");
        EXPECT_EQ(got.detail, "");
        const Fg401Support direct = ProbeFg401({1, 0, 0, 0, 0, 0, 0, 0}, version);
        EXPECT_EQ(direct.reason, "windows11");
    }
}

// The settings page's line for each reason of the probe.
TEST(SupportMessage, OneLinePerReason) {
    const std::pair<Fg401Support, const char*> cases[] = {
        {{false, "windows11", ""}, "ML-FG requires Windows 11."},
        {{false, "rx9000", ""}, "ML-FG requires a Radeon RX 9000."},
        {{false, "vulkan", ""}, "ML-FG requires Vulkan 1.3."},
        {{false, "adapter", ""}, "ML-FG GPU matching failed."},
        {{false, "interop", ""}, "ML-FG sharing/queue support missing."},
        {{false, "files", "D3D12Core.dll"}, "ML-FG file missing: D3D12Core.dll"},
        {{false, "runtime", "Windows error 126"}, "ML-FG runtime load failed: Windows error 126"},
        {{false, "dx12", "Shader Model 6.6"}, "ML-FG driver support missing: Shader Model 6.6"},
        {{false, "provider", "4.0.2"}, "ML-FG 4.0.2 provider unavailable."},
        {{false, "provider", ""}, "ML-FG 4.0.1 provider unavailable."},
        {{false, "check", "DXGI"}, "ML-FG support check failed."},
        {{true, "ready", ""}, "ML-FG support check failed."},
    };
    for (const auto& [support, text] : cases) {
        EXPECT_EQ(Fg401SupportMessage(support), text) << support.reason;
    }
}

// On Linux the probe stops at Windows 11, with or without the ML library
// beside the program.
TEST(SupportMessage, LinuxAsksForWindows11EvenWithTheLibraryBesideTheProgram) {
    const std::filesystem::path dll =
        Platform::ProgramFolder() / "amd_fidelityfx_framegeneration_dx12.dll";
    const bool existed = std::filesystem::exists(dll);
    for (int with_file = 0; with_file < 2; ++with_file) {
        if (with_file == 1 && !existed) {
            std::ofstream{dll} << "MZ";
        }
        for (const u32 version : {kFg401ProviderVersion, kFg402ProviderVersion}) {
            const Fg401Support got = ProbeFg401({1, 0, 0, 0, 0, 0, 0, 0}, version);
            EXPECT_FALSE(got.supported);
            EXPECT_EQ(Fg401SupportMessage(got), "ML-FG requires Windows 11.");
        }
        EXPECT_FALSE(NativeFg401::Available());
    }
    if (!existed) {
        std::filesystem::remove(dll);
    }
}

} // namespace
