// The portable FSR 3.1 API on the installed driver (lavapipe here): the
// capability query against vulkaninfo's answers, and the contexts over the
// absent SDK of the build and over the test tree's scripted SDK, with their
// owned images in the device's memory.

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/upscaling/fsr3/ffx_vk_portable.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/fake_entry.h"
#include "upscaling/fake_fsr3_sdk.h"
#include "upscaling/fsr3_records.h"

namespace Vulkan {
namespace {

using namespace Fsr3Test;

// ---- vulkaninfo ----

struct VulkanInfo {
    std::map<std::string, std::string> values;  ///< first "name = value" of each name
    std::set<std::string> subgroup_operations;
    std::set<std::string> subgroup_stages;
};

// Text of only spaces and tabs has no first character to keep and gives an empty string. A
// carriage return is trimmed only at the end, where Windows line endings would leave it.
std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    const auto end = text.find_last_not_of(" \t\r");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Reads the output line by line and keeps two kinds of facts: "name = value" pairs, and the two
// subgroup lists, which have one bare name per line below a heading. A nonzero exit code gives no
// value, and the capability test then skips itself.
std::optional<VulkanInfo> ReadVulkanInfo() {
    QmTest::ProcessOptions options;
    const auto result = QmTest::RunProcess({"/usr/bin/vulkaninfo"}, options);
    if (result.exit_code != 0) {
        return std::nullopt;
    }
    VulkanInfo info;
    std::istringstream lines{result.out};
    std::string line;
    // The set being filled while the reader is inside one of the lists, null everywhere else.
    std::set<std::string>* list = nullptr;
    while (std::getline(lines, line)) {
        const std::string trimmed = Trim(line);
        // The first line without a list prefix ends the list and then falls through to the checks
        // below. It may itself be the next heading or a pair, so it must not be dropped here.
        if (list != nullptr && trimmed.rfind("SUBGROUP_FEATURE_", 0) != 0 &&
            trimmed.rfind("SHADER_STAGE_", 0) != 0) {
            list = nullptr;
        }
        if (list != nullptr) {
            list->insert(trimmed);
            continue;
        }
        // Only the first list that has entries is kept. The entries under a later heading of the
        // same name hold no " = " and drop out further down.
        if (trimmed.rfind("supportedOperations:", 0) == 0 && info.subgroup_operations.empty()) {
            list = &info.subgroup_operations;
            continue;
        }
        if (trimmed.rfind("supportedStages:", 0) == 0 && info.subgroup_stages.empty()) {
            list = &info.subgroup_stages;
            continue;
        }
        const auto eq = trimmed.find(" = ");
        if (eq == std::string::npos) {
            continue;
        }
        // The names can be padded before the equals sign, so both halves are trimmed: "apiVersion
        // = 1.3.230 (4206822)" is stored as "apiVersion" with "1.3.230 (4206822)". emplace leaves
        // an existing entry alone, which is what keeps the first value when a name comes again.
        info.values.emplace(Trim(trimmed.substr(0, eq)), Trim(trimmed.substr(eq + 3)));
    }
    return info;
}

/// "1.3.230 (4206822)" gives 4206822; "0x10005" and "8" as numbers.
u32 Number(const std::string& value) {
    // The number in parentheses wins over the dotted text before it, and std::stoul stops by
    // itself at the closing parenthesis.
    const auto open = value.find('(');
    if (open != std::string::npos) {
        return static_cast<u32>(std::stoul(value.substr(open + 1)));
    }
    // Base 0 takes the base from the prefix, so "0x10005" is read as hexadecimal and gives 65541,
    // while "8" is decimal.
    return static_cast<u32>(std::stoul(value, nullptr, 0));
}

// Gives 1 or 0 so that the result compares directly with the capability words. A name that
// vulkaninfo did not print fails the test with that name, but the test goes on with 0.
u32 Bool(const VulkanInfo& info, const std::string& name) {
    const auto found = info.values.find(name);
    EXPECT_NE(found, info.values.end()) << name;
    return found != info.values.end() && found->second == "true" ? 1 : 0;
}

// ---- counted device entry points ----

struct DeviceCalls {
    // Counts each name asked for through CountingProcAddr. A count of 0 after a refused creation
    // shows that the library stopped before it looked up a device function this way.
    int lookups = 0;
    // Successful creations minus destructions of non-null handles, so 0 after a teardown means
    // that no image is left. live_memory works the same way for allocations.
    int live_images = 0;
    int live_memory = 0;
    // The type indices as the library chose them, in order of allocation, logged before Allocate
    // may replace the index for the driver.
    std::vector<u32> memory_types;
    u32 extra_type_bits = 0;  ///< added to every image's allowed memory types
    // The driver's own entry points, filled by SetUp. The wrappers below forward to them, so the
    // images and memory are real.
    PFN_vkGetDeviceProcAddr real = nullptr;
    PFN_vkCreateImage create_image = nullptr;
    PFN_vkDestroyImage destroy_image = nullptr;
    PFN_vkAllocateMemory allocate = nullptr;
    PFN_vkFreeMemory free = nullptr;
    PFN_vkGetImageMemoryRequirements requirements = nullptr;
};
// Global because Vulkan entry points are plain functions with no user pointer to carry state. The
// wrappers and the tests share it, and SetUp resets it for each test.
DeviceCalls calls;

VKAPI_ATTR VkResult VKAPI_CALL CreateImage(VkDevice device, const VkImageCreateInfo* info,
                                           const VkAllocationCallbacks* allocator, VkImage* out) {
    const VkResult result = calls.create_image(device, info, allocator, out);
    // The comparison adds 1 on success and 0 on failure, so a failed creation is not expected to
    // be destroyed later.
    calls.live_images += result == VK_SUCCESS;
    return result;
}
VKAPI_ATTR void VKAPI_CALL DestroyImage(VkDevice device, VkImage image,
                                        const VkAllocationCallbacks* allocator) {
    // Vulkan allows destroying a null handle, which does nothing, so that call must not lower the
    // count.
    calls.live_images -= image != VK_NULL_HANDLE;
    calls.destroy_image(device, image, allocator);
}
VKAPI_ATTR void VKAPI_CALL Requirements(VkDevice device, VkImage image,
                                        VkMemoryRequirements* out) {
    calls.requirements(device, image, out);
    // Widens the driver's answer so that types of a faked memory table count as allowed. With 0b11
    // an image accepts types 0 and 1, whatever the driver said about them.
    out->memoryTypeBits |= calls.extra_type_bits;
}
VKAPI_ATTR VkResult VKAPI_CALL Allocate(VkDevice device, const VkMemoryAllocateInfo* info,
                                        const VkAllocationCallbacks* allocator,
                                        VkDeviceMemory* out) {
    calls.memory_types.push_back(info->memoryTypeIndex);
    VkMemoryAllocateInfo real = *info;
    // The faked memory table's types all stand for the driver's first type.
    if (calls.extra_type_bits != 0) {
        // A request for faked type 1, for example, is logged as 1 above but reaches the driver as
        // 0.
        real.memoryTypeIndex = 0;
    }
    const VkResult result = calls.allocate(device, &real, allocator, out);
    calls.live_memory += result == VK_SUCCESS;
    return result;
}
VKAPI_ATTR void VKAPI_CALL Free(VkDevice device, VkDeviceMemory memory,
                                const VkAllocationCallbacks* allocator) {
    calls.live_memory -= memory != VK_NULL_HANDLE;
    calls.free(device, memory, allocator);
}

// Handed to the library as its device lookup. Five names are answered with the wrappers above and
// the others go on to the driver. Counting comes before the comparison, so wrapped names count as
// lookups too.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL CountingProcAddr(VkDevice device, const char* name) {
    ++calls.lookups;
    const std::string_view n{name};
    if (n == "vkCreateImage") {
        return reinterpret_cast<PFN_vkVoidFunction>(&CreateImage);
    }
    if (n == "vkDestroyImage") {
        return reinterpret_cast<PFN_vkVoidFunction>(&DestroyImage);
    }
    if (n == "vkGetImageMemoryRequirements") {
        return reinterpret_cast<PFN_vkVoidFunction>(&Requirements);
    }
    if (n == "vkAllocateMemory") {
        return reinterpret_cast<PFN_vkVoidFunction>(&Allocate);
    }
    if (n == "vkFreeMemory") {
        return reinterpret_cast<PFN_vkVoidFunction>(&Free);
    }
    return calls.real(device, name);
}

class Fsr3DeviceTest : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before the instance and device are used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Clears the counts, the logged types and the extra type bits that an earlier test may
        // have left.
        calls = DeviceCalls{};
        const auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        calls.real = d.vkGetDeviceProcAddr;
        // Asks the driver directly instead of going through CountingProcAddr. Otherwise the
        // wrappers would be handed their own addresses and call themselves, and the lookup count
        // would not start at 0.
        const auto get = [&](const char* name) { return d.vkGetDeviceProcAddr(device, name); };
        calls.create_image = reinterpret_cast<PFN_vkCreateImage>(get("vkCreateImage"));
        calls.destroy_image = reinterpret_cast<PFN_vkDestroyImage>(get("vkDestroyImage"));
        calls.allocate = reinterpret_cast<PFN_vkAllocateMemory>(get("vkAllocateMemory"));
        calls.free = reinterpret_cast<PFN_vkFreeMemory>(get("vkFreeMemory"));
        calls.requirements = reinterpret_cast<PFN_vkGetImageMemoryRequirements>(
            get("vkGetImageMemoryRequirements"));

        info.size = sizeof(info);
        info.instance = instance->GetInstance();
        info.physical_device = instance->GetPhysicalDevice();
        info.device = device;
        info.get_device_proc_addr = &CountingProcAddr;
        info.queue = instance->GetGraphicsQueue();
        info.queue_family_index = instance->GetQueueFamilyIndex();
        // The upscale test reads this switch back from the device record of the SDK, next to
        // switch 1, which it sets itself.
        info.switches[4] = 1;
        info.upscale = 1;
    }

    // The index refers to the memory table reported by the instance, so the answer fits only tests
    // that leave the memory table unfaked.
    bool DeviceLocal(u32 type) const {
        return (instance->GetMemoryProperties().memoryTypes[type].propertyFlags &
                vk::MemoryPropertyFlagBits::eDeviceLocal) != vk::MemoryPropertyFlags{};
    }

    FfxVkPortableDeviceInfo info{};
};

// ---- capabilities ----

TEST_F(Fsr3DeviceTest, CapabilitiesEqualVulkanInfo) {
    const auto vulkaninfo = ReadVulkanInfo();
    if (!vulkaninfo) {
        GTEST_SKIP() << "vulkaninfo did not run";
    }
    const VulkanInfo& v = *vulkaninfo;
    FfxVkPortableDeviceCapabilities caps{};
    // A size above the structure's 96 bytes must be accepted and written back as 96. The 77 below
    // is a leftover value that the query has to overwrite.
    caps.size = 200;
    caps.fsr3_usable = 77;
    ASSERT_EQ(ffxVkPortableQueryDeviceCapabilities(info.physical_device, &caps), 0);
    EXPECT_EQ(caps.size, 96u);
    EXPECT_EQ(caps.api_version, Number(v.values.at("apiVersion")));
    EXPECT_EQ(caps.driver_version, Number(v.values.at("driverVersion")));
    EXPECT_EQ(caps.vendor_id, Number(v.values.at("vendorID")));
    // Ties the test to the driver expected here. Another vendor's device could agree with
    // vulkaninfo on the line above and would still fail this one.
    EXPECT_EQ(caps.vendor_id, 0x10005u);
    EXPECT_EQ(caps.device_id, Number(v.values.at("deviceID")));
    EXPECT_EQ(caps.subgroup_size, Number(v.values.at("subgroupSize")));
    EXPECT_EQ(caps.min_subgroup_size, Number(v.values.at("minSubgroupSize")));
    EXPECT_EQ(caps.max_subgroup_size, Number(v.values.at("maxSubgroupSize")));
    const char* const needed[] = {"BASIC", "VOTE", "ARITHMETIC", "BALLOT", "SHUFFLE", "QUAD"};
    // One capability word stands for six operations and the compute stage together. If only
    // SHUFFLE were missing, the expected word would already be 0.
    const bool operations =
        v.subgroup_stages.contains("SHADER_STAGE_COMPUTE_BIT") &&
        std::all_of(std::begin(needed), std::end(needed), [&](const char* name) {
            // Builds the name as vulkaninfo prints it: "VOTE" becomes "SUBGROUP_FEATURE_VOTE_BIT".
            return v.subgroup_operations.contains(std::string{"SUBGROUP_FEATURE_"} + name + "_BIT");
        });
    EXPECT_EQ(caps.subgroup_operations, operations ? 1u : 0u);
    EXPECT_EQ(caps.compute_queue, 1u);
    EXPECT_EQ(caps.subgroup_size_control, Bool(v, "subgroupSizeControl"));
    EXPECT_EQ(caps.compute_full_subgroups, Bool(v, "computeFullSubgroups"));
    EXPECT_EQ(caps.shader_float16, Bool(v, "shaderFloat16"));
    EXPECT_EQ(caps.shader_int8, Bool(v, "shaderInt8"));
    EXPECT_EQ(caps.storage_buffer_8bit, Bool(v, "storageBuffer8BitAccess"));
    EXPECT_EQ(caps.uniform_storage_buffer_8bit, Bool(v, "uniformAndStorageBuffer8BitAccess"));
    EXPECT_EQ(caps.integer_dot_product, Bool(v, "shaderIntegerDotProduct"));
    EXPECT_EQ(caps.dot_product_8bit_signed_accelerated,
              Bool(v, "integerDotProduct8BitSignedAccelerated"));
    EXPECT_EQ(caps.timeline_semaphores, Bool(v, "timelineSemaphore"));
    EXPECT_EQ(caps.synchronization2, Bool(v, "synchronization2"));

    // The usable words follow from the others.
    const bool base = caps.compute_queue && caps.subgroup_operations;
    // Computed from the reported words plus one feature that is read from vulkaninfo, the writing
    // of storage images without a declared format.
    const u32 fsr3 = base && caps.required_formats &&
                     Bool(v, "shaderStorageImageWriteWithoutFormat");
    EXPECT_EQ(caps.fsr3_usable, fsr3);
    // Frame generation needs all that upscaling needs and timeline semaphores as well, so it can
    // never be usable where fsr3_usable is 0.
    EXPECT_EQ(caps.frame_generation_usable, fsr3 && caps.timeline_semaphores ? 1u : 0u);
    // The integer path does not look at the image formats. It needs each of the 8-bit features,
    // and a dot product that is only supported but not accelerated is not enough.
    const bool integer = base && caps.shader_int8 && caps.storage_buffer_8bit &&
                         caps.uniform_storage_buffer_8bit && caps.integer_dot_product &&
                         caps.dot_product_8bit_signed_accelerated;
    EXPECT_EQ(caps.integer_path_usable, integer ? 1u : 0u);
    // lavapipe has every required format and no accelerated 8-bit dot product.
    EXPECT_EQ(caps.required_formats, 1u);
    EXPECT_EQ(caps.fsr3_usable, 1u);
    EXPECT_EQ(caps.integer_path_usable, 0u);
}

// Holds the driver's function while the fake stands in its place. It is a global because a plain
// function pointer cannot capture it.
PFN_vkGetPhysicalDeviceProperties real_properties = nullptr;
VKAPI_ATTR void VKAPI_CALL Vulkan11Properties(VkPhysicalDevice gpu,
                                              VkPhysicalDeviceProperties* out) {
    real_properties(gpu, out);
    // Only the version is changed. The other properties stay the driver's, which lets the test
    // compare them with a query made without the fake.
    out->apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 250);
}

TEST_F(Fsr3DeviceTest, Vulkan11DeviceGetsOnlyPropertyQueueAndFormatWords) {
    // The reference answers must be taken before the fake is installed, while the device still
    // reports its real version.
    FfxVkPortableDeviceCapabilities full{};
    full.size = sizeof(full);
    ASSERT_EQ(ffxVkPortableQueryDeviceCapabilities(info.physical_device, &full), 0);

    // Must be read before the fake takes over the dispatcher entry. Read afterwards, it would hold
    // Vulkan11Properties itself, which would then call itself without end.
    real_properties = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceProperties;
    const FakeEntry<&vk::DispatchLoaderDynamic::vkGetPhysicalDeviceProperties,
                    PFN_vkGetPhysicalDeviceProperties>
        fake{&Vulkan11Properties};
    FfxVkPortableDeviceCapabilities caps{};
    caps.size = sizeof(caps);
    ASSERT_EQ(ffxVkPortableQueryDeviceCapabilities(info.physical_device, &caps), 0);
    EXPECT_EQ(caps.api_version, VK_MAKE_API_VERSION(0, 1, 1, 250));
    EXPECT_EQ(caps.vendor_id, full.vendor_id);
    EXPECT_EQ(caps.subgroup_size, full.subgroup_size);
    EXPECT_EQ(caps.compute_queue, 1u);
    EXPECT_EQ(caps.subgroup_operations, full.subgroup_operations);
    EXPECT_EQ(caps.required_formats, 1u);
    const u32* words = reinterpret_cast<const u32*>(&caps);
    // The 96 bytes are 24 words. The loop checks words 10 to 23 and leaves out word 20, at offset
    // 80. The others must be 0 even if the driver has the feature, because the device now reports
    // Vulkan 1.1.
    for (size_t offset = 40; offset < 96; offset += 4) {
        if (offset != 80) {
            EXPECT_EQ(words[offset / 4], 0u) << "word " << offset;
        }
    }
    // A device with FSR 3.1 out of reach gets no context.
    const auto create = UpscaleCreate();
    // With a scripted SDK in place, the -6 below cannot come from an absent SDK, only from what
    // the device reports.
    const FakeFsr3::Installed sdk{FakeFsr3::DefaultScript()};
    FfxVkPortableUpscaleContext* context = nullptr;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&info, &create, &context), -6);
    EXPECT_EQ(context, nullptr);
}

TEST_F(Fsr3DeviceTest, CapabilityArguments) {
    FfxVkPortableDeviceCapabilities caps{};
    caps.size = 96;
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(VK_NULL_HANDLE, &caps), -1);
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(info.physical_device, nullptr), -1);
    // One byte less than the 96 accepted above. Too small a size has its own code, -2, apart from
    // the -1 for null arguments.
    caps.size = 95;
    EXPECT_EQ(ffxVkPortableQueryDeviceCapabilities(info.physical_device, &caps), -2);
}

// ---- contexts over the absent SDK ----

TEST_F(Fsr3DeviceTest, AbsentSdkIsUnsupportedAfterTheChecks) {
    const auto create = UpscaleCreate();
    // Starts as a non-null dummy, so the null check after the call proves that a failed creation
    // writes the output pointer. The frame-generation pointer below is set up the same way.
    FfxVkPortableUpscaleContext* context = reinterpret_cast<FfxVkPortableUpscaleContext*>(1);
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&info, &create, &context), -6);
    EXPECT_EQ(context, nullptr);
    const auto fg_create = FrameGenCreate();
    FfxVkPortableFrameGenerationContext* fg = reinterpret_cast<FfxVkPortableFrameGenerationContext*>(1);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&info, &fg_create, &fg), -6);
    EXPECT_EQ(fg, nullptr);
    // Nothing was made on the device.
    EXPECT_EQ(calls.lookups, 0);

    // The argument, validation and capability checks come first.
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&info, &create, nullptr), -1);
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(nullptr, &create, &context), -1);
    // Each case changes one field in a copy of a good structure, so the returned code can be
    // traced to that field: a short size gives -2 and a null device gives -1.
    FfxVkPortableDeviceInfo short_info = info;
    short_info.size = 103;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&short_info, &create, &context), -2);
    FfxVkPortableDeviceInfo no_device = info;
    no_device.device = VK_NULL_HANDLE;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&no_device, &create, &context), -1);
    // The answer is -4 and not the -6 of the absent SDK, which shows that the create info is
    // validated before the SDK is asked for.
    auto bad = UpscaleCreate(256);
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&info, &bad, &context), -4);
    bad = UpscaleCreate();
    bad.upscale_size.width = 100;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&info, &bad, &context), -4);
    FfxVkPortableDeviceInfo not_upscale = info;
    not_upscale.upscale = 0;
    EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&not_upscale, &create, &context), -6);
    auto unknown_format = FrameGenCreate();
    unknown_format.source_format = VK_FORMAT_R4G4_UNORM_PACK8;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&info, &unknown_format, &fg), -4);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(calls.lookups, 0);
}

// ---- the upscale context over the scripted SDK ----

TEST_F(Fsr3DeviceTest, FakeSdkUpscaleOwnsImagesInDeviceLocalMemory) {
    const FakeFsr3::Installed sdk{FakeFsr3::DefaultScript()};
    // Has to be set before the context is created, because the SDK's device record checked below
    // is filled during creation.
    info.switches[1] = 1;
    const auto create = UpscaleCreate(33 | FFX_VK_PORTABLE_FLAG_DEBUG_CHECKING);
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&info, &create, &context), 0);
    ASSERT_NE(context, nullptr);
    auto& record = sdk.record();
    EXPECT_EQ(record.calls, (std::vector<std::string>{"get_interface", "upscaler_create", "backend"}));
    // The scratch memory handed to the SDK must start on a 32-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(record.scratch) % 32, 0u);
    EXPECT_EQ(record.scratch_size, 8192u);
    EXPECT_EQ(record.device.device, info.device);
    EXPECT_EQ(record.device.switches[1], 1u);
    EXPECT_EQ(record.device.switches[4], 1u);
    ASSERT_TRUE(record.upscaler);
    // The 33 passes through unchanged. The request for debug checking arrives as 256 and also
    // brings a message callback.
    EXPECT_EQ(record.upscaler->flags, 33u | 256u);
    EXPECT_NE(record.upscaler->message, nullptr);
    EXPECT_EQ(record.upscaler->upscale_width, 1920u);
    EXPECT_EQ(record.upscaler->max_render_height, 540u);

    // The context owns three images and makes one allocation for each, all of them in device-local
    // types.
    EXPECT_EQ(calls.live_images, 3);
    ASSERT_EQ(calls.memory_types.size(), 3u);
    for (const u32 type : calls.memory_types) {
        EXPECT_TRUE(DeviceLocal(type)) << type;
    }

    FfxVkPortableMemoryUsage usage{};
    usage.size = 23;
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage), -2);
    usage.size = sizeof(usage);
    ASSERT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage), 0);
    EXPECT_EQ(usage.total_bytes, 48'000'000u);
    EXPECT_EQ(usage.aliasable_bytes, 1'500'000u);

    auto dispatch = UpscaleDispatch();
    dispatch.size = 431;
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &dispatch), -2);
    // Starts again from a fresh structure, since the size of the last one was spoiled on purpose.
    dispatch = UpscaleDispatch();
    dispatch.command_buffer = VK_NULL_HANDLE;
    // The validator on its own reports the missing command buffer as 2. The context turns such a
    // finding into -4, and the SDK is not called.
    EXPECT_EQ(ffxVkPortableValidateUpscaleDispatchInfo(&create, &dispatch), 2u);
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &dispatch), -4);
    EXPECT_FALSE(record.upscaler_dispatch);

    dispatch = UpscaleDispatch();
    ASSERT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &dispatch), 0);
    ASSERT_TRUE(record.upscaler_dispatch);
    // This refers to the live record, not to a copy, so these checks must come before the second
    // dispatch, which replaces its contents.
    const auto& first = *record.upscaler_dispatch;
    EXPECT_EQ(first.command_buffer, Cmd());
    EXPECT_EQ(first.color.image, dispatch.color.image);
    EXPECT_EQ(std::u16string{first.color.name}, u"portable FSR3 color");
    EXPECT_EQ(first.color.description.format, Fsr3Sdk::SurfaceFormat::R16G16B16A16_FLOAT);
    EXPECT_EQ(first.color.state, Fsr3Sdk::ResourceState::GenericRead);
    EXPECT_EQ(first.exposure.image, VK_NULL_HANDLE);
    EXPECT_EQ(first.output.description.usage & Fsr3Sdk::USAGE_UAV, Fsr3Sdk::USAGE_UAV);
    EXPECT_NE(first.dilated_depth.image, VK_NULL_HANDLE);
    EXPECT_EQ(first.dilated_depth.state, Fsr3Sdk::ResourceState::UnorderedAccess);
    // On first use the owned images hold nothing yet, so their old contents may be discarded. From
    // the second dispatch on the flag must be false, or the data kept from the frame before could
    // be lost.
    EXPECT_TRUE(first.dilated_depth.undefined_contents);
    EXPECT_EQ(std::u16string{first.reconstructed_previous_depth.name},
              u"portable FSR3 reconstructed previous depth");
    EXPECT_TRUE(first.enable_sharpening);
    EXPECT_FLOAT_EQ(first.sharpness, 0.5f);
    ASSERT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &dispatch), 0);
    EXPECT_FALSE(record.upscaler_dispatch->dilated_depth.undefined_contents);

    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), 0);
    // All three counts must return to 0: images, memory and SDK effects.
    EXPECT_EQ(calls.live_images, 0);
    EXPECT_EQ(calls.live_memory, 0);
    EXPECT_EQ(record.live_effects, 0);
    // The stale pointer is refused.
    EXPECT_EQ(ffxVkPortableUpscaleContextRecordDispatch(context, &dispatch), -4);
    EXPECT_EQ(ffxVkPortableUpscaleContextGetMemoryUsage(context, &usage), -4);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), -4);
    // Destroying null succeeds and does nothing, unlike destroying a stale pointer.
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(nullptr), 0);
}

// The counterpart to the test above: without the debug flag, neither the 256 nor a message
// callback may reach the SDK.
TEST_F(Fsr3DeviceTest, FakeSdkMessagesAreOnlyAskedForWithDebugChecking) {
    const FakeFsr3::Installed sdk{FakeFsr3::DefaultScript()};
    const auto create = UpscaleCreate(33);
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&info, &create, &context), 0);
    EXPECT_EQ(sdk.record().upscaler->flags, 33u);
    EXPECT_EQ(sdk.record().upscaler->message, nullptr);
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), 0);
}

TEST_F(Fsr3DeviceTest, ProtectedMemoryTypesAreSkipped) {
    VkPhysicalDeviceMemoryProperties real{};
    VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceMemoryProperties(info.physical_device, &real);
    // Static because the lambda below becomes a plain function pointer. It cannot capture a local
    // variable but can reach a static one.
    static VkPhysicalDeviceMemoryProperties faked;
    faked = real;
    faked.memoryTypeCount = 2;
    // Both faked types are copies of the driver's first type and differ only in the protected bit.
    // If that bit were ignored, the first match would be type 0, so choosing type 1 shows that it
    // was respected.
    faked.memoryTypes[0] = real.memoryTypes[0];
    faked.memoryTypes[0].propertyFlags |= VK_MEMORY_PROPERTY_PROTECTED_BIT;
    faked.memoryTypes[1] = real.memoryTypes[0];
    const FakeEntry<&vk::DispatchLoaderDynamic::vkGetPhysicalDeviceMemoryProperties,
                    PFN_vkGetPhysicalDeviceMemoryProperties>
        table{[](VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* out) { *out = faked; }};
    // Must be set before creation. It makes the images accept both faked types and also makes
    // Allocate send the driver its own type 0.
    calls.extra_type_bits = 0b11;

    const FakeFsr3::Installed sdk{FakeFsr3::DefaultScript()};
    const auto create = UpscaleCreate();
    FfxVkPortableUpscaleContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&info, &create, &context), 0);
    EXPECT_EQ(calls.memory_types, (std::vector<u32>{1, 1, 1}));
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), 0);

    // The first switch lets owned images take protected memory.
    calls.memory_types.clear();
    info.switches[0] = 1;
    ASSERT_EQ(ffxVkPortableUpscaleContextCreate(&info, &create, &context), 0);
    // With protected memory allowed, both types fit and the first one, type 0, is taken for all
    // three images.
    EXPECT_EQ(calls.memory_types, (std::vector<u32>{0, 0, 0}));
    EXPECT_EQ(ffxVkPortableUpscaleContextDestroy(context), 0);
}

TEST_F(Fsr3DeviceTest, FailedUpscaleCreationLeavesNothing) {
    const struct {
        const char* what;
        // Changes a single answer in an otherwise working script, so each case fails at one known
        // point.
        void (*script)(FakeFsr3::Script&);
        std::int32_t code;
        // True where the SDK effect has got as far as its back end and must be released again. If
        // creation stops earlier there is nothing to destroy, and a call to upscaler_destroy would
        // fail the case.
        bool sdk_destroyed;
    } cases[] = {
        {"no scratch", [](auto& s) { s.scratch_size = 0; }, -5, false},
        {"no interface", [](auto& s) { s.get_interface = Fsr3Sdk::ERROR_NULL_DEVICE; }, -1, false},
        {"back end failed", [](auto& s) { s.backend = Fsr3Sdk::ERROR_BACKEND_API_ERROR; }, -7,
         false},
        {"failed after the back end",
         [](auto& s) { s.upscaler_create = Fsr3Sdk::ERROR_OUT_OF_MEMORY; }, -5, true},
        {"failed before the back end",
         [](auto& s) {
             s.create_backend = false;
             s.upscaler_create = Fsr3Sdk::ERROR_INVALID_ARGUMENT;
         },
         -4, false},
        {"shared resources failed",
         [](auto& s) { s.upscaler_shared = Fsr3Sdk::ERROR_INSUFFICIENT_MEMORY; }, -5, true},
        {"unknown shared format",
         [](auto& s) {
             // The unknown format is in the third description, so anything made for the first two
             // has to be gone as well. The SDK effect exists by then and must be destroyed.
             s.upscaler_resources.descriptions[2].format = Fsr3Sdk::SurfaceFormat::R8_UNORM;
         },
         -6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto script = FakeFsr3::DefaultScript();
        c.script(script);
        const FakeFsr3::Installed sdk{script};
        const auto create = UpscaleCreate();
        FfxVkPortableUpscaleContext* context = reinterpret_cast<FfxVkPortableUpscaleContext*>(1);
        EXPECT_EQ(ffxVkPortableUpscaleContextCreate(&info, &create, &context), c.code);
        EXPECT_EQ(context, nullptr);
        const auto& made = sdk.record().calls;
        EXPECT_EQ(std::count(made.begin(), made.end(), "upscaler_destroy"), c.sdk_destroyed ? 1 : 0);
        // The counters are not reset between cases. Each case has to bring them back to 0, which
        // is also the starting point of the next one.
        EXPECT_EQ(calls.live_images, 0);
        EXPECT_EQ(calls.live_memory, 0);
    }
}

// ---- the frame-generation context over the scripted SDK ----

TEST_F(Fsr3DeviceTest, FakeSdkFrameGenerationPreparesThenDispatchesOnce) {
    const FakeFsr3::Installed sdk{FakeFsr3::DefaultScript()};
    const auto create = FrameGenCreate(1 | 2 | 4 | 8 | 16 | 32 | 64);
    FfxVkPortableFrameGenerationContext* context = nullptr;
    ASSERT_EQ(ffxVkPortableFrameGenerationContextCreate(&info, &create, &context), 0);
    auto& record = sdk.record();
    // Both interfaces are fetched before either effect is created, and optical flow comes before
    // interpolation.
    EXPECT_EQ(record.calls,
              (std::vector<std::string>{"get_interface", "get_interface", "optical_flow_create",
                                        "backend", "interpolation_create", "backend"}));
    ASSERT_TRUE(record.optical_flow && record.interpolation);
    EXPECT_EQ(record.optical_flow->flags, 0u);
    EXPECT_EQ(record.optical_flow->width, 1920u);
    // The flags are translated and not copied: the seven bits asked for add up to 127, while the
    // interpolation effect gets 59 and the optical flow effect gets 0.
    EXPECT_EQ(record.interpolation->flags, 8u | 16u | 32u | 1u | 2u);
    EXPECT_EQ(record.interpolation->back_buffer_format, Fsr3Sdk::SurfaceFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(calls.live_images, 5);
    for (const u32 type : calls.memory_types) {
        EXPECT_TRUE(DeviceLocal(type));
    }

    auto dispatch = FrameGenDispatch(7);
    // Nothing prepared yet.
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &dispatch), -4);

    auto prepare = FrameGenPrepare(7);
    // Given with the prepare but checked on the later dispatch, so the context has to remember it
    // between the two calls. The next frame then shows that it does not carry over.
    prepare.reset = 1;
    prepare.transfer_function = 2;
    const auto source = Source();
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, nullptr), -1);
    // The source must fit what the context was created for. A wrong width and a wrong format are
    // each tried alone, and both give -4.
    auto small = Source();
    small.width = 1280;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, &small), -4);
    auto other_format = Source();
    other_format.format = VK_FORMAT_B8G8R8A8_UNORM;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, &other_format), -4);
    ASSERT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, &source), 0);
    // One prepare drives two SDK calls, the optical flow dispatch and the preparation of the
    // interpolation.
    ASSERT_TRUE(record.optical_flow_dispatch && record.interpolation_prepare);
    EXPECT_EQ(record.optical_flow_dispatch->color.image, source.image);
    EXPECT_EQ(std::u16string{record.optical_flow_dispatch->color.name},
              u"portable FSR3 FI interpolation source");
    EXPECT_TRUE(record.optical_flow_dispatch->optical_flow_vector.undefined_contents);
    EXPECT_EQ(record.optical_flow_dispatch->backbuffer_transfer_function, 2u);
    EXPECT_EQ(record.interpolation_prepare->frame_id, 7u);
    EXPECT_TRUE(record.interpolation_prepare->dilated_depth.undefined_contents);

    // Another frame's dispatch is refused; the prepared one runs once.
    auto wrong_frame = FrameGenDispatch(8);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &wrong_frame), -4);
    // The frame number is right here, but the image is not the source that was prepared. Neither
    // refusal reaches the SDK or uses up the prepared frame, as the successful dispatch below
    // shows.
    auto wrong_source = FrameGenDispatch(7);
    wrong_source.hudless_color = Image(0x99, VK_FORMAT_R8G8B8A8_UNORM, 1920, 1080, SOURCE);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &wrong_source), -4);
    EXPECT_FALSE(record.interpolation_dispatch);
    ASSERT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &dispatch), 0);
    ASSERT_TRUE(record.interpolation_dispatch);
    const auto& fi = *record.interpolation_dispatch;
    EXPECT_EQ(fi.render_width, 960u);
    // The optical flow works on blocks of 8 pixels: 1920 / 8 = 240 and 1080 / 8 = 135.
    EXPECT_EQ(fi.optical_flow_width, 240u);
    EXPECT_EQ(fi.optical_flow_height, 135u);
    EXPECT_FLOAT_EQ(fi.optical_flow_scale[0], 1.0f / 1920.0f);
    EXPECT_EQ(fi.optical_flow_block_size, 8u);
    EXPECT_TRUE(fi.reset);  // asked for by the prepare
    EXPECT_EQ(fi.hudless_color.image, VK_NULL_HANDLE);
    EXPECT_EQ(std::u16string{fi.output.name}, u"portable FSR3 FI output");
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &dispatch), -4);

    // The next frame: the owned images hold data now.
    prepare = FrameGenPrepare(8);
    ASSERT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, &source), 0);
    EXPECT_FALSE(record.interpolation_prepare->dilated_depth.undefined_contents);
    dispatch = FrameGenDispatch(8);
    ASSERT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &dispatch), 0);
    EXPECT_FALSE(record.interpolation_dispatch->reset);

    // A failed prepare changes nothing: frame 8 stays dispatched.
    sdk.script().interpolation_prepare = Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    prepare = FrameGenPrepare(9);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, &source), -4);
    // Frame 9 was never prepared successfully, so its dispatch is refused like the very first one.
    dispatch = FrameGenDispatch(9);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &dispatch), -4);

    // Clears the log so that it holds only the teardown, which must run in the reverse order of
    // creation.
    record.calls.clear();
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), 0);
    EXPECT_EQ(record.calls,
              (std::vector<std::string>{"interpolation_destroy", "optical_flow_destroy"}));
    EXPECT_EQ(calls.live_images, 0);
    EXPECT_EQ(calls.live_memory, 0);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextPrepare(context, &prepare, &source), -4);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextRecordDispatch(context, &dispatch), -4);
    EXPECT_EQ(ffxVkPortableFrameGenerationContextDestroy(context), -4);
}

TEST_F(Fsr3DeviceTest, FailedFrameGenerationCreationTearsDownInOrder) {
    auto script = FakeFsr3::DefaultScript();
    // Interpolation is the second effect, so optical flow already exists when this error comes and
    // has to be torn down too.
    script.interpolation_create = Fsr3Sdk::ERROR_OUT_OF_MEMORY;
    const FakeFsr3::Installed sdk{script};
    const auto create = FrameGenCreate();
    FfxVkPortableFrameGenerationContext* context = nullptr;
    EXPECT_EQ(ffxVkPortableFrameGenerationContextCreate(&info, &create, &context), -5);
    EXPECT_EQ(context, nullptr);
    const auto& made = sdk.record().calls;
    EXPECT_EQ(std::vector<std::string>(made.end() - 2, made.end()),
              (std::vector<std::string>{"interpolation_destroy", "optical_flow_destroy"}));
    // Optical flow adds 1 when it is created, then the two destroy calls take away 2, which leaves
    // -1.
    EXPECT_EQ(sdk.record().live_effects, -1);  // the failed interpolation was never counted
    EXPECT_EQ(calls.live_images, 0);
}

TEST_F(Fsr3DeviceTest, FakeSdkContextsAreCleanUnderTheValidationLayer) {
    // With this variable set the process is itself the validated run, so starting a child from it
    // would nest the runs.
    if (std::getenv("QM_VK_VALIDATION") != nullptr) {
        GTEST_SKIP() << "already the child run";
    }
    // The colon separates test names in a gtest filter, and the 2 matches the number of names.
    // Renaming either test means changing its name here as well.
    DeviceTest::ExpectCleanValidationRun(
        "Fsr3DeviceTest.FakeSdkUpscaleOwnsImagesInDeviceLocalMemory:"
        "Fsr3DeviceTest.FakeSdkFrameGenerationPreparesThenDispatchesOnce",
        2);
}

} // namespace
} // namespace Vulkan
