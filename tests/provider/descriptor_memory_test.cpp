// Descriptor places and memory choice: the strides DescriptorLayout takes
// from the device's sizes, the refusals of sizes whose arrays do not fit,
// the size report, and the memory types of buffers, with the fallback.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "descriptor_layout.h"
#include "gpu_memory.h"

namespace DescriptorMemoryTests {
namespace {

using fsr4vk::DescriptorLayout;

// Builds the device properties the cases start from. Uniform and storage buffers share one plain
// and one robust size, and both image kinds share one size, so a case that needs them to differ
// edits the returned struct. Fields not assigned here are zero from the aggregate initialization.
VkPhysicalDeviceDescriptorBufferPropertiesEXT Sizes(uint32_t sampler, uint32_t image,
                                                    uint32_t plainBuffer, uint32_t robustBuffer) {
    VkPhysicalDeviceDescriptorBufferPropertiesEXT p{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_PROPERTIES_EXT};
    p.samplerDescriptorSize = sampler;
    p.sampledImageDescriptorSize = image;
    p.storageImageDescriptorSize = image;
    p.uniformBufferDescriptorSize = plainBuffer;
    p.robustUniformBufferDescriptorSize = robustBuffer;
    p.storageBufferDescriptorSize = plainBuffer;
    p.robustStorageBufferDescriptorSize = robustBuffer;
    // Texel buffers stay at 16 while the cases pass image sizes of 32 or 64, so they never decide
    // the resource stride.
    p.uniformTexelBufferDescriptorSize = p.robustUniformTexelBufferDescriptorSize = 16;
    p.storageTexelBufferDescriptorSize = p.robustStorageTexelBufferDescriptorSize = 16;
    return p;
}

// Turns the constructor's outcome into text: an empty string when the sizes are accepted,
// otherwise the exception's message. A case can then state acceptance and refusal in the same
// column.
std::string Refusal(const VkPhysicalDeviceDescriptorBufferPropertiesEXT& p,
                    std::array<uint64_t, 3> sizes, std::array<uint64_t, 3> offsets,
                    std::optional<bool> robust) {
    try {
        DescriptorLayout layout(p, sizes, offsets, robust);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Sets 0, 1 and 2 are arrays of 128 entries. Set 0 steps by the sampler size, sets 1 and 2 by the
// resource stride, which is the largest resource descriptor size in effect. With 64-byte images
// and an offset of 32, set 1 needs 32 + 128 * 64 = 8224 bytes, and the first case gives it exactly
// that.
TEST(DescriptorLayoutTest, StridesAndRefusals) {
    struct Case {
        const char* name;
        VkPhysicalDeviceDescriptorBufferPropertiesEXT p;
        std::array<uint64_t, 3> sizes;
        std::array<uint64_t, 3> offsets;
        std::optional<bool> robust;
        uint64_t stride;        // resource stride when accepted
        uint64_t buffer;        // storage-buffer size when accepted
        const char* refusal;    // empty when accepted
    };
    const auto p64 = Sizes(16, 64, 32, 32);
    const auto robustBigger = Sizes(16, 32, 16, 64);   // robust storage buffers are 64
    const auto uniformOnly = [] {
        auto p = Sizes(16, 64, 16, 16);
        p.robustUniformBufferDescriptorSize = 48;  // larger, but below the 64 of images
        return p;
    }();
    const auto noImages = [] {
        auto p = Sizes(16, 64, 32, 32);
        p.sampledImageDescriptorSize = 0;
        return p;
    }();
    // An unset robust flag is refused only when it would change the result. With robustBigger the
    // stride is 32 or 64 depending on the flag, so it must be known. With uniformOnly the robust
    // uniform size of 48 stays under the 64 of images and the storage size is 16 either way, so
    // the same unset flag is accepted.
    const char* kUnknown =
        "FSR4VK_ERROR_UNKNOWN_DEVICE_FEATURES: robustBufferAccess changes descriptor sizes; host "
        "must supply the successful VkDeviceCreateInfo feature snapshot (do not infer array "
        "strides from layout padding)";
    // The two size messages depend on where entry 127 starts. In set 2 it starts at 127 * 64 =
    // 8128, past the 6400 bytes given, which is the "binding" text. In set 0 it starts at 2032,
    // inside the 2040 bytes, but ends at 2048, which is the "write" text. A start exactly at the
    // end, as in set 1 with 8160, also counts as "write".
    const Case cases[] = {
        {"exact arrays", p64, {2048, 32 + 128 * 64, 128 * 64}, {0, 32, 0}, std::nullopt, 64, 32, ""},
        {"robust unknown, sizes differ", robustBigger, {2048, 8192, 8192}, {0, 0, 0}, std::nullopt,
         0, 0, kUnknown},
        {"robust on", robustBigger, {2048, 8192, 8192}, {0, 0, 0}, true, 64, 64, ""},
        {"robust off", robustBigger, {2048, 8192, 8192}, {0, 0, 0}, false, 32, 16, ""},
        {"robust uniform below the largest", uniformOnly, {2048, 8192, 8192}, {0, 0, 0},
         std::nullopt, 64, 16, ""},
        {"zero image size", noImages, {2048, 8192, 8192}, {0, 0, 0}, false, 0, 0,
         "descriptor properties contain zero-sized required descriptors"},
        // 127 strides after the offset: entry 127 would end past the set.
        {"set 1 one entry short", p64, {2048, 32 + 127 * 64, 8192}, {0, 32, 0}, false, 0, 0,
         "descriptor write exceeds queried layout size"},
        {"set 2 far short", p64, {2048, 8192, 100 * 64}, {0, 0, 0}, false, 0, 0,
         "descriptor binding exceeds queried layout size"},
        {"set 0 samplers short", p64, {127 * 16 + 8, 8192, 8192}, {0, 0, 0}, false, 0, 0,
         "descriptor write exceeds queried layout size"},
        {"offset beyond the set", p64, {2048, 16, 8192}, {0, 32, 0}, false, 0, 0,
         "descriptor binding exceeds queried layout size"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Refusal(c.p, c.sizes, c.offsets, c.robust), c.refusal) << c.name;
        if (std::string{c.refusal}.empty()) {
            // Refusal discards the layout it builds, so an accepted case constructs it again to
            // read the strides.
            DescriptorLayout layout(c.p, c.sizes, c.offsets, c.robust);
            EXPECT_EQ(layout.resource_stride, c.stride) << c.name;
            EXPECT_EQ(layout.storage_buffer_size, c.buffer) << c.name;
            // With the first case this is 32 + 5 * 64 = 352: the set's offset is added once, and
            // the index is scaled by the stride.
            EXPECT_EQ(layout.offset(1, 5, c.stride), c.offsets[1] + 5 * c.stride) << c.name;
            EXPECT_EQ(layout.offset(0, 127, 16), c.offsets[0] + 127 * 16) << c.name;
        }
    }
}

// offset() repeats the checks per call, because the index and the descriptor size come from the
// caller and were not known at construction.
TEST(DescriptorLayoutTest, OffsetsAreCheckedBeforeAnyWrite) {
    const DescriptorLayout layout(Sizes(16, 64, 32, 32), {2048, 32 + 128 * 64, 128 * 64},
                                  {0, 32, 0}, false);
    EXPECT_EQ(layout.offset(1, 0, 64), 32u);
    // A 32-byte descriptor still moves by the 64-byte stride, so entry 62 lies at 3968 and not at
    // 1984.
    EXPECT_EQ(layout.offset(2, 62, 32), 62u * 64);
    // The "range: " prefix shows which exception type was thrown. The out_of_range handler has to
    // come first, since the std::exception handler would also catch it and the prefix would be
    // lost.
    const auto text = [&](uint64_t set, uint32_t index, uint64_t size) -> std::string {
        try {
            (void)layout.offset(set, index, size);
            return {};
        } catch (const std::out_of_range& e) {
            return std::string{"range: "} + e.what();
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    // Index 128 is one past the last entry, and set 3 is one past the last set.
    EXPECT_EQ(text(1, 128, 16), "range: descriptor set/index out of range");
    EXPECT_EQ(text(3, 0, 16), "range: descriptor set/index out of range");
    // The array has room for these bytes, but a descriptor larger than its stride would run into
    // the next entry: 65 against 64 here, 17 against 16 for samplers.
    EXPECT_EQ(text(1, 3, 65), "descriptor binding exceeds queried layout size");
    EXPECT_EQ(text(0, 1, 17), "descriptor binding exceeds queried layout size");
}

// The implied stride is what the set's size allows for 128 entries, (size - offset) / 128, and the
// report compares it with the computed one. Set 1 gives (8224 - 32) / 128 = 64 and matches, while
// set 2 gives 4096 / 128 = 32 against 64.
TEST(DescriptorLayoutTest, SizeReportNamesImpliedStridesAndMismatches) {
    const auto p = Sizes(16, 64, 32, 48);
    const std::string report =
        fsr4vk::descriptor_size_report(p, {2048, 32 + 128 * 64, 128 * 32}, {0, 32, 0}, true);
    EXPECT_EQ(report,
              "descriptor_heaps robust=1 sampler=16 uniformBuffer(plain/robust)=32/48 "
              "storageBuffer=32/48 uniformTexelBuffer=16/16 storageTexelBuffer=16/16 "
              "sampledImage=64 storageImage=64"
              " | set0 size=2048 offset=0 stride=16 implied=16"
              " | set1 size=8224 offset=32 stride=64 implied=64"
              " | set2 size=4096 offset=0 stride=64 implied=32 !!! STRIDE_MISMATCH "
              "(implied<computed: layout check will fail)");
    // The report describes sizes the constructor would refuse instead of throwing. Set 0 now
    // implies 4096 / 128 = 32, more than the sampler stride of 16, which is marked as the opposite
    // kind of mismatch.
    const std::string wide =
        fsr4vk::descriptor_size_report(p, {4096, 10, 128 * 128}, {0, 32, 0}, std::nullopt);
    EXPECT_NE(wide.find("robust=unknown"), std::string::npos);
    EXPECT_NE(wide.find("set0 size=4096 offset=0 stride=16 implied=32 !!! STRIDE_MISMATCH "
                        "(implied>computed)"),
              std::string::npos)
        << wide;
    // A size of 10 below the offset of 32 has to give 0, since an unsigned subtraction would wrap
    // to a huge stride.
    EXPECT_NE(wide.find("set1 size=10 offset=32 stride=64 implied=0 !!! STRIDE_MISMATCH"),
              std::string::npos)
        << wide;
}

// Memory type i gets flags[i], so an index in a case's list is the index expected back. The Vulkan
// array holds 32 types, which limits the length of the list.
VkPhysicalDeviceMemoryProperties Types(std::vector<uint32_t> flags) {
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryTypeCount = static_cast<uint32_t>(flags.size());
    for (size_t i = 0; i < flags.size(); ++i) {
        p.memoryTypes[i].propertyFlags = flags[i];
    }
    return p;
}

// Two indices come back: the fallback is the first allowed type with the required flags, and the
// preferred one also has the preferred flags. When no type has both, the preferred index equals
// the fallback.
TEST(BufferMemoryTest, RequiredAndPreferredTypes) {
    constexpr uint32_t L = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr uint32_t V = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr uint32_t C = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    struct Case {
        const char* name;
        std::vector<uint32_t> types;
        uint32_t bits, required, preferred;
        VkResult result;
        uint32_t fallback, chosen;
    };
    // In the third case the mask 0b011 allows types 0 and 1 only, so type 2 is passed over
    // although it has every wanted flag, and both indices are 1.
    const Case cases[] = {
        {"host memory only", {L, V | C}, ~0u, V | C, L, VK_SUCCESS, 1, 1},
        {"device-local host memory preferred", {L, V | C, L | V | C}, ~0u, V | C, L, VK_SUCCESS, 1, 2},
        {"allowed bits exclude the preferred", {L, V | C, L | V | C}, 0b011, V | C, L, VK_SUCCESS, 1, 1},
        {"no preference", {L, L | V | C}, ~0u, L, 0, VK_SUCCESS, 0, 0},
        // No type holds the required flags: out of device memory, no index.
        {"nothing host visible", {L, L}, ~0u, V | C, L, VK_ERROR_OUT_OF_DEVICE_MEMORY, 0, 0},
        {"no allowed type", {L, V | C}, 0, V, 0, VK_ERROR_OUT_OF_DEVICE_MEMORY, 0, 0},
        {"no types at all", {}, ~0u, 0, 0, VK_ERROR_OUT_OF_DEVICE_MEMORY, 0, 0},
    };
    for (const Case& c : cases) {
        const auto choice = fsr4core::choose_buffer_memory(Types(c.types), c.bits, c.required, c.preferred);
        EXPECT_EQ(choice.result, c.result) << c.name;
        // The indices mean nothing without a compatible type, so a failing case checks only the
        // result.
        if (c.result == VK_SUCCESS) {
            EXPECT_EQ(choice.fallback, c.fallback) << c.name;
            EXPECT_EQ(choice.preferred, c.chosen) << c.name;
        }
    }
    // A count of 33 would lead past the 32 entries of memoryTypes, so it is refused by exception
    // and not by a result code.
    VkPhysicalDeviceMemoryProperties tooMany{};
    tooMany.memoryTypeCount = 33;
    EXPECT_THROW(fsr4core::choose_buffer_memory(tooMany, ~0u, 0, 0), std::runtime_error);
}

// The choice given below is preferred type 2 with fallback type 1. Running out of device memory or
// failing to map on type 2 leads to a second attempt on type 1, and the outcome then reports the
// second attempt's result and type. A lost device ends the call at type 2.
TEST(BufferMemoryTest, OutOfMemoryPreferredTypeFallsBack) {
    struct Case {
        const char* name;
        std::vector<VkResult> allocate;  // per attempt, in order
        VkResult map;
        VkResult result;
        uint32_t type;
        bool fell_back;
        // Only memory that was really allocated is freed. When mapping fails on both types there
        // are two allocations to give back, while a failed allocation leaves nothing to free.
        int frees;
    };
    const Case cases[] = {
        {"preferred works", {VK_SUCCESS}, VK_SUCCESS, VK_SUCCESS, 2, false, 0},
        {"preferred out of memory", {VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_SUCCESS}, VK_SUCCESS,
         VK_SUCCESS, 1, true, 0},
        {"fallback fails too",
         {VK_ERROR_OUT_OF_DEVICE_MEMORY, VK_ERROR_OUT_OF_HOST_MEMORY}, VK_SUCCESS,
         VK_ERROR_OUT_OF_HOST_MEMORY, 1, true, 0},
        {"preferred cannot map", {VK_SUCCESS, VK_SUCCESS}, VK_ERROR_MEMORY_MAP_FAILED,
         VK_ERROR_MEMORY_MAP_FAILED, 1, true, 2},
        {"other error does not fall back", {VK_ERROR_DEVICE_LOST}, VK_SUCCESS,
         VK_ERROR_DEVICE_LOST, 2, false, 0},
    };
    for (const Case& c : cases) {
        size_t attempt = 0;
        int frees = 0;
        std::vector<uint32_t> tried;
        // Both outputs start with non-null markers, so a failing case proves that they are cleared
        // and not merely left alone.
        VkDeviceMemory memory = reinterpret_cast<VkDeviceMemory>(0x99);
        void* mapped = reinterpret_cast<void*>(0x98);
        static int target = 0;
        const VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 4096, 0};
        const auto outcome = fsr4core::allocate_buffer_memory(
            info, fsr4core::BufferMemoryChoice{1, 2, VK_SUCCESS}, true, 4096, memory, mapped,
            [&](const VkMemoryAllocateInfo& typed, VkDeviceMemory& out) {
                tried.push_back(typed.memoryTypeIndex);
                // at() throws when more attempts are made than the case lists, so an unexpected
                // retry fails the test.
                const VkResult r = c.allocate.at(attempt++);
                if (r == VK_SUCCESS) {
                    out = reinterpret_cast<VkDeviceMemory>(0x100 + attempt);
                }
                return r;
            },
            [&](VkDeviceMemory, uint64_t, void*& out) {
                // The pointer is written even when the mapping is scripted to fail, so the null
                // check below also covers a stale pointer left by the callback.
                out = &target;
                return c.map;
            },
            [&](VkDeviceMemory) { ++frees; });
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.memory_type, c.type) << c.name;
        EXPECT_EQ(outcome.fell_back, c.fell_back) << c.name;
        EXPECT_EQ(frees, c.frees) << c.name;
        EXPECT_EQ(tried.front(), 2u) << c.name;
        if (c.result == VK_SUCCESS) {
            EXPECT_NE(memory, VK_NULL_HANDLE) << c.name;
            EXPECT_EQ(mapped, &target) << c.name;
        } else {
            EXPECT_EQ(memory, VK_NULL_HANDLE) << c.name;
            EXPECT_EQ(mapped, nullptr) << c.name;
        }
    }
    // A choice without a compatible type allocates nothing.
    int calls = 0;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    const auto none = fsr4core::allocate_buffer_memory(
        VkMemoryAllocateInfo{}, fsr4core::BufferMemoryChoice{0, 0, VK_ERROR_OUT_OF_DEVICE_MEMORY},
        false, 0, memory, mapped,
        [&](const VkMemoryAllocateInfo&, VkDeviceMemory&) { ++calls; return VK_SUCCESS; },
        [&](VkDeviceMemory, uint64_t, void*&) { ++calls; return VK_SUCCESS; },
        [&](VkDeviceMemory) { ++calls; });
    EXPECT_EQ(none.result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace DescriptorMemoryTests
