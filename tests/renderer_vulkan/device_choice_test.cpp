// The automatic choice of the GPU and the driver version texts.

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace Vulkan {
namespace {

// The 64-bit literal matters: 8 * GiB is 2^33 and would overflow 32 bits.
constexpr u64 GiB = 1ull << 30;

// Makes a device with a device-local heap of the given size at index 1, behind a half-sized heap
// without that flag. A heap of 0 sets up no heaps.
DeviceCandidate Candidate(size_t position, u32 api, vk::PhysicalDeviceType type, u64 heap) {
    DeviceCandidate c;
    c.position = position;
    c.properties.apiVersion = api;
    c.properties.deviceType = type;
    if (heap != 0) {
        c.memory.memoryHeapCount = 2;
        c.memory.memoryHeaps[0] = vk::MemoryHeap{heap / 2, {}};
        c.memory.memoryHeaps[1] = vk::MemoryHeap{heap, vk::MemoryHeapFlagBits::eDeviceLocal};
    }
    return c;
}

// The name becomes the test's suffix, so it must be unique and use only letters, digits and
// underscores.
struct ChoiceCase {
    const char* name;
    std::vector<DeviceCandidate> candidates;
    size_t chosen;
};

class DeviceChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DeviceChoice, Ranking) {
    EXPECT_EQ(ChooseDevice(GetParam().candidates), GetParam().chosen);
}

using Type = vk::PhysicalDeviceType;
constexpr u32 V12 = VK_API_VERSION_1_2;
constexpr u32 V13 = VK_API_VERSION_1_3;

// Cases pit one criterion against a weaker one: API version beats device type, which beats heap
// size. The expected winner is never the first candidate, so simply taking the first would fail,
// and in the last case it is not the final one either.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceChoice,
    ::testing::Values(
        ChoiceCase{"discrete_before_larger_integrated",
                   {Candidate(0, V13, Type::eIntegratedGpu, 16 * GiB),
                    Candidate(1, V13, Type::eDiscreteGpu, 8 * GiB)},
                   1},
        ChoiceCase{"version_before_discrete",
                   {Candidate(0, V12, Type::eDiscreteGpu, 8 * GiB),
                    Candidate(1, V13, Type::eIntegratedGpu, 2 * GiB)},
                   1},
        ChoiceCase{"virtual_before_cpu",
                   {Candidate(0, V13, Type::eCpu, 4 * GiB), Candidate(1, V13, Type::eVirtualGpu, 0)},
                   1},
        ChoiceCase{"larger_heap",
                   {Candidate(0, V13, Type::eDiscreteGpu, 4 * GiB),
                    Candidate(1, V13, Type::eDiscreteGpu, 12 * GiB),
                    Candidate(2, V13, Type::eDiscreteGpu, 8 * GiB)},
                   1}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST(DriverVersion, TextsByDriver) {
    // NVIDIA 535.104.5.0: major<<22 | minor<<14 | patch<<6 | build.
    const u32 nvidia = (535u << 22) | (104u << 14) | (5u << 6) | 3u;
    EXPECT_EQ(DriverVersionName(vk::DriverId::eNvidiaProprietary, nvidia), "535.104.5.3");
    // This layout has two fields, with the low 14 bits holding the second: 4146 is below 16384, so
    // it leaves the 101 above it intact.
    EXPECT_EQ(DriverVersionName(vk::DriverId::eIntelProprietaryWindows, (101u << 14) | 4146u),
              "101.4146");
    // Here and in the next check the standard Vulkan packing applies, and the variant field of 0
    // is not printed.
    EXPECT_EQ(DriverVersionName(vk::DriverId::eMesaLlvmpipe, VK_MAKE_API_VERSION(0, 23, 1, 7)),
              "23.1.7");
    EXPECT_EQ(DriverVersionName(vk::DriverId::eAmdProprietary, VK_MAKE_API_VERSION(0, 2, 0, 279)),
              "2.0.279");
}

// The list order gives the heap indices that valid_heaps is compared with. The count starts at 0
// through value initialisation.
vk::PhysicalDeviceMemoryProperties Heaps(std::initializer_list<std::pair<u64, bool>> heaps) {
    vk::PhysicalDeviceMemoryProperties memory{};
    for (const auto& [size, local] : heaps) {
        memory.memoryHeaps[memory.memoryHeapCount++] =
            vk::MemoryHeap{size, local ? vk::MemoryHeapFlagBits::eDeviceLocal : vk::MemoryHeapFlags{}};
    }
    return memory;
}

TEST(MemoryBudget, DiscreteKeepsAnEighthUpToOneGiB) {
    MemoryBudget b = ComputeMemoryBudget(Heaps({{16 * GiB, false}, {8 * GiB, true}}), false, nullptr);
    // An eighth of 8 GiB is 1 GiB, leaving 7. The 16 GiB heap is not device local, so it adds
    // nothing and only index 1 is listed.
    EXPECT_EQ(b.total_memory_budget, 7 * GiB);
    EXPECT_EQ(b.valid_heaps, (std::vector<u32>{1}));
    b = ComputeMemoryBudget(Heaps({{4 * GiB, true}}), false, nullptr);
    // An eighth of 4 GiB is 512 MiB, leaving 3.5 GiB.
    EXPECT_EQ(b.total_memory_budget, 4 * GiB - 512 * (1ull << 20));
}

TEST(MemoryBudget, IntegratedCountsSharedHeapsLessUsageAndEightGiB) {
    const auto memory = Heaps({{2 * GiB, true}, {24 * GiB, false}});
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.heapBudget[0] = 2 * GiB;
    budget.heapBudget[1] = 20 * GiB;
    budget.heapUsage[1] = 1 * GiB;
    MemoryBudget b = ComputeMemoryBudget(memory, true, &budget);
    // The reported budgets replace the heap sizes: 2 + (20 - 1) = 21 GiB, less 8 GiB, gives 13.
    // Using the 24 GiB size would give 17.
    EXPECT_EQ(b.total_memory_budget, 13 * GiB);
    EXPECT_EQ(b.valid_heaps, (std::vector<u32>{0, 1}));
    // Small shared memory: the device-local sum is the floor.
    b = ComputeMemoryBudget(Heaps({{2 * GiB, true}, {4 * GiB, false}}), true, nullptr);
    // The heaps add up to 6 GiB, less than the 8 GiB to hold back, so the 2 GiB local heap
    // decides.
    EXPECT_EQ(b.total_memory_budget, 2 * GiB);
}

TEST(MemoryBudget, CpuDevicesCountAsIntegrated) {
    using T = vk::PhysicalDeviceType;
    const std::pair<T, bool> cases[] = {
        {T::eIntegratedGpu, true}, {T::eCpu, true},    {T::eDiscreteGpu, false},
        {T::eVirtualGpu, false},   {T::eOther, false},
    };
    for (const auto& [type, integrated] : cases) {
        // The type's name is added to the message because all cases share this one check.
        EXPECT_EQ(CountsAsIntegrated(type), integrated) << vk::to_string(type);
    }
}

} // namespace
} // namespace Vulkan
