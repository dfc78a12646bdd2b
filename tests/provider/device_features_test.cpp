// Device negotiation on scripted physical devices (feature and extension
// answers chosen by each test), directly and through the preparation query of
// the built library loaded by dlopen.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_features.h"
#include "env_guard.h"
#include "ffx_api.h"
#include "provider_host.h"
#include "support/temp_dir.h"

namespace {

using namespace fsr4vk;

// Kept as a plain number cast to the enum. The same value appears again as a raw case label in
// SizeOf, and kNamed and the mixed-dot test use this constant, so a change has to reach all of
// them.
constexpr auto kMixedDotType = static_cast<VkStructureType>(1000673000);
constexpr auto kFloatControls2Type = static_cast<VkStructureType>(1000528000);

/// A physical device whose answers the test chooses: every feature bit of
/// every queried structure is VK_TRUE except the names in `lacking`; the
/// extension list is `extensions`.
struct ScriptedGpu {
    // Names are matched against kNamed. A name that has no row there changes nothing, and its bit
    // is still answered as VK_TRUE.
    std::set<std::string> lacking;
    // By default the device offers what negotiation needs at API 1.2 and 1.3. Tests append to or
    // erase from this list to script a device with more or less.
    std::vector<std::string> extensions = {
        "VK_KHR_swapchain", "VK_EXT_mutable_descriptor_type", "VK_EXT_descriptor_buffer",
        "VK_KHR_compute_shader_derivatives", "VK_KHR_synchronization2",
        "VK_KHR_shader_integer_dot_product"};
    // Returned by the counting call of Extensions, while array_result is returned by the call that
    // fills the array. Two fields let a test fail either half of the enumeration alone.
    VkResult count_result = VK_SUCCESS;
    VkResult array_result = VK_SUCCESS;
    // Counts calls to Features, not the structures in a chain, so a chain of nine structures
    // queried at once adds one.
    int feature_queries = 0;

    // The handle is simply the address of this object, which is how the static callbacks find
    // their script again. The object must stay alive and in place while the handle is in use, and
    // the handle means nothing to a real Vulkan loader.
    VkPhysicalDevice handle() { return reinterpret_cast<VkPhysicalDevice>(this); }
    static ScriptedGpu& of(VkPhysicalDevice device) { return *reinterpret_cast<ScriptedGpu*>(device); }

    // Static and VKAPI_CALL so that its address fits PFN_vkGetPhysicalDeviceFeatures2. It walks
    // the caller's chain, sets every bit of each structure, then clears the ones the test listed
    // as lacking.
    static void VKAPI_CALL Features(VkPhysicalDevice device, VkPhysicalDeviceFeatures2* f2) {
        ScriptedGpu& gpu = of(device);
        ++gpu.feature_queries;
        for (auto* s = reinterpret_cast<VkBaseOutStructure*>(f2); s != nullptr; s = s->pNext) {
            const size_t size = SizeOf(s->sType);
            // On a 64-bit build the header takes 16 bytes: 4 for sType, 4 of padding and 8 for
            // pNext. The VkBool32 members start right after it.
            auto* bits = reinterpret_cast<VkBool32*>(reinterpret_cast<char*>(s) + 16);
            // Works on the size alone, so tail padding is filled too: a 24-byte structure with one
            // bit gives (24 - 16) / 4 = 2 words, the second being padding. An unexpected type has
            // size 16 and gets no writes past its header.
            for (size_t i = 0; i < (size - 16) / 4; ++i) {
                bits[i] = VK_TRUE;
            }
            // Has to run after the fill above, which would otherwise turn the cleared bits back
            // on.
            for (const auto& [type, offset, name] : kNamed) {
                if (type == s->sType && gpu.lacking.count(name) != 0) {
                    *reinterpret_cast<VkBool32*>(reinterpret_cast<char*>(s) + offset) = VK_FALSE;
                }
            }
        }
    }

    // Follows Vulkan's two-call pattern: a null array asks for the count, a second call fills the
    // array. The layer name is ignored.
    static VkResult VKAPI_CALL Extensions(VkPhysicalDevice device, const char*, uint32_t* count,
                                          VkExtensionProperties* out) {
        ScriptedGpu& gpu = of(device);
        if (out == nullptr) {
            *count = static_cast<uint32_t>(gpu.extensions.size());
            // The count is written even when the scripted result is an error, so the caller has to
            // look at the result and not at the number.
            return gpu.count_result;
        }
        // Bounded by both the caller's capacity and the list, so a short array gets the first
        // entries and a long one is not read past the list's end.
        for (uint32_t i = 0; i < *count && i < gpu.extensions.size(); ++i) {
            // Clearing the entry first supplies the terminator, because strncpy copies at most
            // VK_MAX_EXTENSION_NAME_SIZE - 1 characters and adds none when a name is cut.
            out[i] = {};
            std::strncpy(out[i].extensionName, gpu.extensions[i].c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
        }
        return gpu.array_result;
    }

    // Lists the structures that negotiation may query. Any other type fails the running test, so a
    // new query in the negotiation code needs a case here before Features can answer it. The
    // switch is on uint32_t because two of the labels are bare numbers.
    static size_t SizeOf(VkStructureType type) {
        switch (static_cast<uint32_t>(type)) {
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2: return sizeof(VkPhysicalDeviceFeatures2);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES: return sizeof(VkPhysicalDeviceVulkan12Features);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES: return sizeof(VkPhysicalDeviceVulkan13Features);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES: return sizeof(VkPhysicalDeviceShaderFloat16Int8Features);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES: return sizeof(VkPhysicalDevice8BitStorageFeatures);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES: return sizeof(VkPhysicalDeviceDescriptorIndexingFeatures);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES: return sizeof(VkPhysicalDeviceBufferDeviceAddressFeatures);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES: return sizeof(VkPhysicalDeviceSynchronization2Features);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES: return sizeof(VkPhysicalDeviceShaderIntegerDotProductFeatures);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT: return sizeof(VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT: return sizeof(VkPhysicalDeviceDescriptorBufferFeaturesEXT);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV: return sizeof(VkPhysicalDeviceComputeShaderDerivativesFeaturesNV);
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES: return sizeof(VkPhysicalDeviceVulkanMemoryModelFeatures);
        // 16 bytes of header plus 4 * 4 bytes of bits.
        case 1000673000: return 32;  // four bits
        // 16 bytes of header plus 4 for the bit is 20, rounded up to 24 by the 8-byte alignment of
        // pNext.
        case 1000528000: return 24;  // one bit
        default: ADD_FAILURE() << "unexpected queried sType " << type; return 16;
        }
    }

    struct Named {
        VkStructureType type;
        // Measured from the start of the structure, header included, so the first bit after the
        // header is at 16.
        size_t offset;
        const char* name;
    };
    // The bits a test can switch off. vulkanMemoryModelDeviceScope has two rows, one in the Vulkan
    // 1.2 structure and one in the standalone memory model structure, so one name in `lacking`
    // clears it whichever way it is queried.
    static constexpr Named kNamed[] = {
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT,
         offsetof(VkPhysicalDeviceDescriptorBufferFeaturesEXT, descriptorBuffer), "descriptorBuffer"},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
         offsetof(VkPhysicalDeviceVulkan12Features, vulkanMemoryModelDeviceScope), "vulkanMemoryModelDeviceScope"},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
         offsetof(VkPhysicalDeviceVulkan12Features, shaderSampledImageArrayNonUniformIndexing),
         "shaderSampledImageArrayNonUniformIndexing"},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
         offsetof(VkPhysicalDeviceVulkan12Features, shaderStorageBufferArrayNonUniformIndexing),
         "shaderStorageBufferArrayNonUniformIndexing"},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
         offsetof(VkPhysicalDeviceVulkan12Features, shaderStorageImageArrayNonUniformIndexing),
         "shaderStorageImageArrayNonUniformIndexing"},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
         offsetof(VkPhysicalDeviceVulkan12Features, shaderInt8), "shaderInt8"},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES,
         offsetof(VkPhysicalDeviceVulkanMemoryModelFeatures, vulkanMemoryModelDeviceScope),
         "vulkanMemoryModelDeviceScope"},
        {kMixedDotType, 16, "shaderMixedFloatDotProductFloat16AccFloat32"},
        {kFloatControls2Type, 16, "shaderFloatControls2"},
    };
};

constexpr uint32_t kApi13 = VK_MAKE_API_VERSION(0, 1, 3, 0);
constexpr uint32_t kApi12 = VK_MAKE_API_VERSION(0, 1, 2, 0);
constexpr uint32_t kApi11 = VK_MAKE_API_VERSION(0, 1, 1, 0);

// Copies the names into strings in request order, so that they compare by text and not by pointer.
// A count of zero gives an empty vector.
std::vector<std::string> ExtensionsOf(const VkDeviceCreateInfo& info) {
    return {info.ppEnabledExtensionNames, info.ppEnabledExtensionNames + info.enabledExtensionCount};
}

// Lists the sType values from front to back. The walk ends only at a null pNext, so it is meant
// for negotiated output and not for the cyclic host chains built below.
std::vector<uint32_t> ChainOf(const VkDeviceCreateInfo& info) {
    std::vector<uint32_t> types;
    for (auto* s = static_cast<const VkBaseInStructure*>(info.pNext); s != nullptr; s = s->pNext) {
        types.push_back(static_cast<uint32_t>(s->sType));
    }
    return types;
}

// Returns the first structure of that type in place, not a copy, or null if the chain has none. T
// is not checked against the type, so the caller must pass a matching pair; unsigned char gives
// access to the raw bytes.
template <typename T>
const T* Find(const VkDeviceCreateInfo& info, VkStructureType type) {
    for (auto* s = static_cast<const VkBaseInStructure*>(info.pNext); s != nullptr; s = s->pNext) {
        if (s->sType == type) {
            return reinterpret_cast<const T*>(s);
        }
    }
    return nullptr;
}

// Runs the constructor just for its error text. An empty string means that negotiation succeeded,
// and an exception not derived from std::runtime_error passes through and fails the test.
std::string FailureOf(ScriptedGpu& gpu, const VkDeviceCreateInfo& host, uint32_t api,
                      PFN_vkGetPhysicalDeviceFeatures2 features = &ScriptedGpu::Features,
                      PFN_vkEnumerateDeviceExtensionProperties extensions = &ScriptedGpu::Extensions) {
    try {
        DeviceFeatures negotiated{gpu.handle(), host, api, features, extensions};
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

/// A host plan at API 1.3 that lacks two of the provider's extensions and
/// five of its feature bits, with bits and extensions of its own.
struct HostPlan {
    VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan13Features v13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT mutableType{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT};
    // The two names the output must keep at the front; VK_EXT_descriptor_buffer and
    // VK_KHR_compute_shader_derivatives are left out for negotiation to add.
    std::vector<const char*> extensions = {"VK_KHR_swapchain", "VK_EXT_mutable_descriptor_type"};
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};

    // Links f2, v12, v13 and mutableType in that order, which the expected chains below repeat.
    // The pointers lead into this very object, so a copied HostPlan would still refer to the
    // original's members; the tests therefore build each plan in place.
    HostPlan() {
        f2.pNext = &v12;
        v12.pNext = &v13;
        v13.pNext = &mutableType;
        // samplerAnisotropy, timelineSemaphore and dynamicRendering are the host's own bits,
        // absent from the provider's contract. The five left out are shaderInt16,
        // descriptorBindingVariableDescriptorCount, shaderIntegerDotProduct, descriptorBuffer and
        // computeDerivativeGroupLinear. The first three fit structures already in the chain, the
        // last two need structures of their own.
        f2.features.samplerAnisotropy = VK_TRUE;
        f2.features.shaderStorageImageReadWithoutFormat = VK_TRUE;
        f2.features.shaderStorageImageWriteWithoutFormat = VK_TRUE;
        v12.timelineSemaphore = VK_TRUE;
        v12.shaderFloat16 = VK_TRUE;
        v12.shaderInt8 = VK_TRUE;
        v12.storageBuffer8BitAccess = VK_TRUE;
        v12.runtimeDescriptorArray = VK_TRUE;
        v12.bufferDeviceAddress = VK_TRUE;
        v13.dynamicRendering = VK_TRUE;
        v13.synchronization2 = VK_TRUE;
        mutableType.mutableDescriptorType = VK_TRUE;
        info.pNext = &f2;
        info.queueCreateInfoCount = 1;
        info.pQueueCreateInfos = &queue;
        // Count and pointer are taken once here. A test that grew the vector afterwards would have
        // to set both again.
        info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
    }
};

// A device without the three non-uniform indexing bits. Negotiation succeeds on it, so these bits
// are optional, and the exact texts and chains expected below hold for a device that lacks them.
ScriptedGpu PlainGpu() {
    ScriptedGpu gpu;
    gpu.lacking = {"shaderSampledImageArrayNonUniformIndexing",
                   "shaderStorageBufferArrayNonUniformIndexing",
                   "shaderStorageImageArrayNonUniformIndexing"};
    return gpu;
}

TEST(DeviceNegotiationTest, MissingExtensionsAndBitsAreAddedAndTheHostsAreKept) {
    ScriptedGpu gpu = PlainGpu();
    // On the heap so that the host's structures can be destroyed further down while the negotiated
    // result lives on.
    auto host = std::make_unique<HostPlan>();
    auto negotiated = std::make_unique<DeviceFeatures>(gpu.handle(), host->info, kApi13,
                                                       &ScriptedGpu::Features, &ScriptedGpu::Extensions);
    const VkDeviceCreateInfo& out = negotiated->output();
    // The host's names come first in their own order, then the missing ones. Names the host
    // already had are not repeated.
    EXPECT_EQ(ExtensionsOf(out),
              (std::vector<std::string>{"VK_KHR_swapchain", "VK_EXT_mutable_descriptor_type",
                                        "VK_EXT_descriptor_buffer", "VK_KHR_compute_shader_derivatives"}));
    // The queue array is passed through by pointer, unlike the pNext chain, which is copied. It
    // must therefore stay alive until the device has been created.
    EXPECT_EQ(out.pQueueCreateInfos, &host->queue);
    EXPECT_EQ(out.queueCreateInfoCount, 1u);
    // The host's core bits are in a VkPhysicalDeviceFeatures2, and Vulkan does not allow that
    // together with pEnabledFeatures, so shaderInt16 has to be added inside the chain.
    EXPECT_EQ(out.pEnabledFeatures, nullptr);
    // Added structures stand in front, the last added first; the host's keep their order.
    EXPECT_EQ(ChainOf(out),
              (std::vector<uint32_t>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT}));
    // Compares request and result. Features are listed in alphabetical order, extensions in the
    // order they were added.
    EXPECT_EQ(device_enablement_diagnostic(host->info, out),
              "device negotiation: features not enabled in host request=[computeDerivativeGroupLinear="
              "VK_TRUE, descriptorBindingVariableDescriptorCount=VK_TRUE, descriptorBuffer=VK_TRUE, "
              "shaderInt16=VK_TRUE, shaderIntegerDotProduct=VK_TRUE]; extensions absent from host "
              "request=[VK_EXT_descriptor_buffer, VK_KHR_compute_shader_derivatives]; added to "
              "provider-owned VkDeviceCreateInfo; host must use outputCreateInfo in vkCreateDevice. "
              "This is preparation, not proof of successful device creation");

    // The copy lives as long as the result, not as long as the host's structures.
    const std::string contract = device_contract_diagnostic(out);
    const std::vector<const char*> names = host->extensions;
    // Clears sType and pNext as well as the bits. Had the output pointed into these structures,
    // the lookups that follow would find nothing.
    host->f2 = {};
    host->v12 = {};
    host->v13 = {};
    const auto* v12 = Find<VkPhysicalDeviceVulkan12Features>(out, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    ASSERT_NE(v12, nullptr);
    EXPECT_NE(v12, &host->v12);
    // One bit from the host and one added by negotiation, both in the same copied structure. A
    // second Vulkan 1.2 structure would be a duplicate in the chain.
    EXPECT_TRUE(v12->timelineSemaphore && v12->descriptorBindingVariableDescriptorCount);
    const auto* v13 = Find<VkPhysicalDeviceVulkan13Features>(out, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    ASSERT_NE(v13, nullptr);
    EXPECT_TRUE(v13->dynamicRendering && v13->synchronization2 && v13->shaderIntegerDotProduct);
    EXPECT_EQ(contract, device_contract_diagnostic(out));
    EXPECT_EQ(contract,
              "provider device-create contract: features=[bufferDeviceAddress=VK_TRUE, "
              "computeDerivativeGroupLinear=VK_TRUE, descriptorBindingVariableDescriptorCount=VK_TRUE, "
              "descriptorBuffer=VK_TRUE, mutableDescriptorType=VK_TRUE, runtimeDescriptorArray=VK_TRUE, "
              "shaderFloat16=VK_TRUE, shaderInt16=VK_TRUE, shaderInt8=VK_TRUE, "
              "shaderIntegerDotProduct=VK_TRUE, shaderStorageImageReadWithoutFormat=VK_TRUE, "
              "shaderStorageImageWriteWithoutFormat=VK_TRUE, storageBuffer8BitAccess=VK_TRUE, "
              "synchronization2=VK_TRUE]; extensions=[VK_KHR_swapchain, VK_EXT_mutable_descriptor_type, "
              "VK_EXT_descriptor_buffer, VK_KHR_compute_shader_derivatives]; if vulkanMemoryModel is "
              "enabled, also enable vulkanMemoryModelDeviceScope; this is a contract, NOT a list of "
              "observed disabled bits");
    // With the host gone, walking the chain touches just the result's own memory: the host's four
    // structures and the two added ones.
    host.reset();
    EXPECT_EQ(ChainOf(negotiated->output()).size(), 6u);
}

// With no host structure to extend, each chained feature gets a standalone structure, and the core
// bits go into pEnabledFeatures because there is no VkPhysicalDeviceFeatures2 to hold them.
TEST(DeviceNegotiationTest, EmptyRequestGetsOnlyTheProvidersStructures) {
    ScriptedGpu gpu = PlainGpu();
    const VkDeviceCreateInfo empty{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    DeviceFeatures at13{gpu.handle(), empty, kApi13, &ScriptedGpu::Features, &ScriptedGpu::Extensions};
    // Each structure is put in front of the last, so this list reads backwards: 16-bit float and
    // 8-bit integer support was added first, compute derivatives last.
    EXPECT_EQ(ChainOf(at13.output()),
              (std::vector<uint32_t>{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES,
                                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES}));
    const VkPhysicalDeviceFeatures* legacy = at13.output().pEnabledFeatures;
    ASSERT_NE(legacy, nullptr);
    // VkPhysicalDeviceFeatures consists of VkBool32 members throughout, so it can be counted as an
    // array. A total of three plus the three names checked next shows that no other core bit was
    // enabled.
    const auto* bits = reinterpret_cast<const VkBool32*>(legacy);
    int set = 0;
    for (size_t i = 0; i < sizeof(VkPhysicalDeviceFeatures) / 4; ++i) {
        set += bits[i] == VK_TRUE;
    }
    EXPECT_EQ(set, 3);
    EXPECT_TRUE(legacy->shaderInt16 && legacy->shaderStorageImageReadWithoutFormat &&
                legacy->shaderStorageImageWriteWithoutFormat);
    // Synchronization2 and integer dot product are core in 1.3, so their structures are chained
    // without an extension name.
    EXPECT_EQ(ExtensionsOf(at13.output()),
              (std::vector<std::string>{"VK_EXT_mutable_descriptor_type", "VK_EXT_descriptor_buffer",
                                        "VK_KHR_compute_shader_derivatives"}));
    // At 1.2 the 1.3 extensions come too, and the standalone 1.2 structures
    // carry no extension names of their own.
    DeviceFeatures at12{gpu.handle(), empty, kApi12, &ScriptedGpu::Features, &ScriptedGpu::Extensions};
    EXPECT_EQ(ExtensionsOf(at12.output()),
              (std::vector<std::string>{"VK_EXT_mutable_descriptor_type", "VK_EXT_descriptor_buffer",
                                        "VK_KHR_compute_shader_derivatives", "VK_KHR_synchronization2",
                                        "VK_KHR_shader_integer_dot_product"}));
}

// A missing bit and a missing extension are collected into one message and not reported one at a
// time.
TEST(DeviceNegotiationTest, DeviceWithoutDescriptorBuffersIsRefused) {
    ScriptedGpu gpu = PlainGpu();
    gpu.lacking.insert("descriptorBuffer");
    std::erase(gpu.extensions, "VK_EXT_descriptor_buffer");
    const HostPlan host;
    EXPECT_EQ(FailureOf(gpu, host.info, kApi13),
              "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: unsupported feature bits=[descriptorBuffer]; "
              "unavailable device extensions=[VK_EXT_descriptor_buffer]; these are physical GPU/driver "
              "capabilities, not disabled device bits. Enabling unsupported features cannot fix this");
    // The bit is now supported but the extension is still gone. The two lists are independent: the
    // empty one reads "none", and the extension alone is enough for refusal.
    gpu.lacking.erase("descriptorBuffer");
    EXPECT_NE(FailureOf(gpu, host.info, kApi13).find("unsupported feature bits=[none]; unavailable "
                                                     "device extensions=[VK_EXT_descriptor_buffer]"),
              std::string::npos);
}

TEST(DeviceNegotiationTest, FailureTextsInTheOrderTheChecksRun) {
    ScriptedGpu gpu = PlainGpu();
    const VkDeviceCreateInfo empty{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    // The version is too old here as well, so this text shows that the function pointers are
    // checked before the version.
    EXPECT_EQ(FailureOf(gpu, empty, VK_MAKE_API_VERSION(0, 1, 0, 0), &ScriptedGpu::Features, nullptr),
              "missing Vulkan feature-query functions");
    EXPECT_EQ(FailureOf(gpu, empty, VK_MAKE_API_VERSION(0, 1, 0, 0)), "FSR4 requires Vulkan 1.1 or newer");
    // A version of zero is treated as too old, not as unspecified.
    EXPECT_EQ(FailureOf(gpu, empty, 0), "FSR4 requires Vulkan 1.1 or newer");
    // Major version 2 with minor 0 is accepted, so the comparison covers the whole version and not
    // the minor number alone.
    EXPECT_EQ(FailureOf(gpu, empty, VK_MAKE_API_VERSION(0, 2, 0, 0)), "");
    // Fails the counting call; the next case lets that succeed and fails the filling call, which
    // has a text of its own.
    gpu.count_result = VK_ERROR_INITIALIZATION_FAILED;
    EXPECT_EQ(FailureOf(gpu, empty, kApi13), "cannot query mixed-dot backend support");
    gpu.count_result = VK_SUCCESS;
    // VK_INCOMPLETE is not an error code in Vulkan, yet a partial list is refused, since a name
    // missing from it would look like an unsupported extension.
    gpu.array_result = VK_INCOMPLETE;
    EXPECT_EQ(FailureOf(gpu, empty, kApi13), "cannot enumerate mixed-dot backend support");

    HostPlan legacy;
    VkPhysicalDeviceFeatures features{};
    // The plan's chain already holds a VkPhysicalDeviceFeatures2, so this pointer makes two
    // sources for the core bits, even though all of its bits are off.
    legacy.info.pEnabledFeatures = &features;
    gpu.array_result = VK_SUCCESS;
    EXPECT_EQ(FailureOf(gpu, legacy.info, kApi13), "both legacy and features2 enabled");

    // The host enabled the memory model on a device without device scope.
    HostPlan model;
    // The provider does not ask for the memory model itself. Once the host enables it, device
    // scope becomes a requirement, and its absence is an error.
    model.v12.vulkanMemoryModel = VK_TRUE;
    gpu.lacking.insert("vulkanMemoryModelDeviceScope");
    EXPECT_NE(FailureOf(gpu, model.info, kApi13).find("vulkanMemoryModelDeviceScope is unsupported but "
                                                      "required because the host enabled vulkanMemoryModel"),
              std::string::npos);
    gpu.lacking.erase("vulkanMemoryModelDeviceScope");
    DeviceFeatures scoped{gpu.handle(), model.info, kApi13, &ScriptedGpu::Features, &ScriptedGpu::Extensions};
    // The host left this bit off; negotiation turned it on because the memory model is enabled and
    // the device now supports the scope.
    EXPECT_TRUE(Find<VkPhysicalDeviceVulkan12Features>(scoped.output(), VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES)
                    ->vulkanMemoryModelDeviceScope);
    // At 1.1 device scope comes from a query of its own.
    VkPhysicalDeviceVulkanMemoryModelFeatures vmm{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES};
    vmm.vulkanMemoryModel = VK_TRUE;
    // The memory model structure is the whole host chain here, so device scope must be set in its
    // copy and not in a Vulkan 1.2 structure.
    VkDeviceCreateInfo at11{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &vmm};
    // These became core in Vulkan 1.2, so a 1.1 device has to offer them as extensions.
    gpu.extensions.insert(gpu.extensions.end(),
                          {"VK_KHR_shader_float16_int8", "VK_KHR_8bit_storage", "VK_EXT_descriptor_indexing",
                           "VK_KHR_buffer_device_address", "VK_KHR_shader_float_controls"});
    // The negotiations above also counted, so the counter is cleared to measure just the next one.
    gpu.feature_queries = 0;
    DeviceFeatures old{gpu.handle(), at11, kApi11, &ScriptedGpu::Features, &ScriptedGpu::Extensions};
    EXPECT_EQ(gpu.feature_queries, 2);
    EXPECT_TRUE(Find<VkPhysicalDeviceVulkanMemoryModelFeatures>(old.output(), VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES)
                    ->vulkanMemoryModelDeviceScope);
}

TEST(DeviceNegotiationTest, HostChainsThatRepeatCycleOrRunLongAreRefused) {
    ScriptedGpu gpu = PlainGpu();
    HostPlan twice;
    // A different object with the sType of twice.v12. It is refused for its type, as its address
    // has not been seen before.
    VkPhysicalDeviceVulkan12Features again{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    twice.mutableType.pNext = &again;
    EXPECT_EQ(FailureOf(gpu, twice.info, kApi13), "duplicate or cyclic device pNext");

    HostPlan cyclic;
    cyclic.mutableType.pNext = &cyclic.f2;
    EXPECT_EQ(FailureOf(gpu, cyclic.info, kApi13), "duplicate or cyclic device pNext");

    // 65 structures of distinct (made-up) types: refused by the walk; 64
    // pass the walk and fail at the first type the clone table lacks.
    std::vector<VkBaseOutStructure> many(65);
    // The vector has its final size before linking, so the pointers between its elements stay
    // valid. The types run from 1999000000 to 1999000064.
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].sType = static_cast<VkStructureType>(1999000000 + i);
        many[i].pNext = i + 1 < many.size() ? &many[i + 1] : nullptr;
    }
    VkDeviceCreateInfo longChain{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, many.data()};
    EXPECT_EQ(FailureOf(gpu, longChain, kApi13), "duplicate or cyclic device pNext");
    // Index 63 becomes the last element, which leaves exactly 64 structures.
    many[63].pNext = nullptr;
    // rfind with position 0 looks at the start of the text alone, so a result of 0 means the
    // message begins this way. The rest of the long type list is not compared.
    EXPECT_EQ(FailureOf(gpu, longChain, kApi13).rfind("unhandled device pNext sType=1999000000; "
                                                      "device pNext sTypes=[1999000000,1999000001,", 0),
              0u);

    HostPlan unknown;
    VkPhysicalDeviceShaderAtomicInt64Features atomics{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_INT64_FEATURES};
    // Relinking v12 drops v13 and mutableType from the chain, which is why the message lists three
    // types.
    unknown.v12.pNext = &atomics;
    EXPECT_EQ(FailureOf(gpu, unknown.info, kApi13),
              "unhandled device pNext sType=1000180000; device pNext sTypes=[1000059000,51,1000180000]");
    // Pins the size of the clone table. Adding or removing an entry there means changing this
    // number too.
    EXPECT_EQ(known_structure_count(), 75u);
}

// Structures of the program's own device plan beyond the provider's: each is
// copied whole, in the host's order, and left as the host set it.
TEST(DeviceNegotiationTest, TheProgramsOwnStructuresAreCopiedUntouched) {
    struct Raw {
        VkStructureType type;
        size_t size;
    };
    // Each size must be that of the whole structure, because it sets both the buffer made below
    // and the number of bytes compared. The two types given as numbers have 24 bytes: the header,
    // one bit and padding.
    const Raw extra[] = {
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVE_TOPOLOGY_LIST_RESTART_FEATURES_EXT,
         sizeof(VkPhysicalDevicePrimitiveTopologyListRestartFeaturesEXT)},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_2_FEATURES_EXT,
         sizeof(VkPhysicalDeviceShaderAtomicFloat2FeaturesEXT)},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_WORKGROUP_MEMORY_EXPLICIT_LAYOUT_FEATURES_KHR,
         sizeof(VkPhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR)},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_2D_VIEW_OF_3D_FEATURES_EXT,
         sizeof(VkPhysicalDeviceImage2DViewOf3DFeaturesEXT)},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_CLOCK_FEATURES_KHR,
         sizeof(VkPhysicalDeviceShaderClockFeaturesKHR)},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT, sizeof(VkPhysicalDeviceFaultFeaturesEXT)},
        {static_cast<VkStructureType>(1000476000), 24},  // AMD anti-lag
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT,
         sizeof(VkPhysicalDeviceDepthClipControlFeaturesEXT)},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_INPUT_DYNAMIC_STATE_FEATURES_EXT,
         sizeof(VkPhysicalDeviceVertexInputDynamicStateFeaturesEXT)},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_BARYCENTRIC_FEATURES_KHR,
         sizeof(VkPhysicalDeviceFragmentShaderBarycentricFeaturesKHR)},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT,
         sizeof(VkPhysicalDeviceProvokingVertexFeaturesEXT)},
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT,
         sizeof(VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT)},
        {static_cast<VkStructureType>(1000524000), 24},  // feedback loop dynamic state
        {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_VIEW_MIN_LOD_FEATURES_EXT,
         sizeof(VkPhysicalDeviceImageViewMinLodFeaturesEXT)},
    };
    HostPlan host;
    std::vector<std::vector<unsigned char>> bytes;
    // Starts at the tail of the plan's own chain, so the extra structures follow the host's four.
    VkBaseOutStructure* last = reinterpret_cast<VkBaseOutStructure*>(&host.mutableType);
    for (const Raw& r : extra) {
        std::vector<unsigned char> b(r.size, 0);
        // Setting the lowest byte of every second word gives VK_TRUE on a little-endian machine.
        // In a 32-byte structure the words at 16 and 24 are 1 and those at 20 and 28 stay 0, so a
        // copy that set or dropped bits would show.
        for (size_t i = 16; i < r.size; i += 8) {
            b[i] = 1;  // every other bit VK_TRUE
        }
        bytes.push_back(std::move(b));
    }
    for (size_t i = 0; i < std::size(extra); ++i) {
        auto* s = reinterpret_cast<VkBaseOutStructure*>(bytes[i].data());
        s->sType = extra[i].type;
        last->pNext = s;
        last = s;
    }
    ScriptedGpu gpu = PlainGpu();
    DeviceFeatures negotiated{gpu.handle(), host.info, kApi13, &ScriptedGpu::Features, &ScriptedGpu::Extensions};
    const std::vector<uint32_t> chain = ChainOf(negotiated.output());
    // Two structures added by negotiation, four from the plan, then the extras: 2 + 4 + 14 = 20.
    ASSERT_EQ(chain.size(), 2 + 4 + std::size(extra));
    for (size_t i = 0; i < std::size(extra); ++i) {
        // Indexes 0 to 5 hold the added structures and the plan's own, so the extras start at 6.
        EXPECT_EQ(chain[6 + i], static_cast<uint32_t>(extra[i].type));
        const auto* copy = Find<unsigned char>(negotiated.output(), extra[i].type);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(static_cast<const void*>(copy), bytes[i].data());
        // Skips the header because pNext must differ in the copy. Everything after it is compared,
        // padding included, so the structure has to be copied byte for byte.
        EXPECT_EQ(std::memcmp(copy + 16, bytes[i].data() + 16, extra[i].size - 16), 0) << extra[i].type;
    }
}

// The native path needs both extensions and both feature bits. The table has the full set, each of
// the four missing alone, and none at all.
TEST(DeviceNegotiationTest, NativeMixedDotFollowsTheFeatureTable) {
    struct Case {
        bool valve_extension;
        bool controls_extension;
        bool mixed_bit;
        bool controls_bit;
        bool supported;
    };
    const Case cases[] = {
        {true, true, true, true, true},    {true, false, true, true, false},
        {false, true, true, true, false},  {true, true, false, true, false},
        {true, true, true, false, false},  {false, false, false, false, false},
    };
    // Every case starts from a fresh device, so nothing inserted for one case carries over to the
    // next.
    for (const Case& c : cases) {
        ScriptedGpu gpu = PlainGpu();
        if (c.valve_extension) {
            gpu.extensions.push_back("VK_VALVE_shader_mixed_float_dot_product");
        }
        if (c.controls_extension) {
            gpu.extensions.push_back("VK_KHR_shader_float_controls2");
        }
        if (!c.mixed_bit) {
            gpu.lacking.insert("shaderMixedFloatDotProductFloat16AccFloat32");
        }
        if (!c.controls_bit) {
            gpu.lacking.insert("shaderFloatControls2");
        }
        EXPECT_EQ(supportsNativeMixedDot(gpu.handle(), &ScriptedGpu::Features, &ScriptedGpu::Extensions),
                  c.supported);
        // The path's extensions and structures come only with the test's yes.
        const VkDeviceCreateInfo empty{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        // Construction must not throw in the unsupported cases either: the path is optional, and a
        // device without it is still accepted.
        DeviceFeatures negotiated{gpu.handle(), empty, kApi13, &ScriptedGpu::Features, &ScriptedGpu::Extensions};
        const std::vector<std::string> extensions = ExtensionsOf(negotiated.output());
        const bool valve = std::find(extensions.begin(), extensions.end(),
                                     "VK_VALVE_shader_mixed_float_dot_product") != extensions.end();
        EXPECT_EQ(valve, c.supported);
        EXPECT_EQ(Find<VkBaseInStructure>(negotiated.output(), kMixedDotType) != nullptr, c.supported);
        // Both structures are checked, since one without the other would enable half of the path.
        EXPECT_EQ(Find<VkBaseInStructure>(negotiated.output(), kFloatControls2Type) != nullptr, c.supported);
    }
    ScriptedGpu gpu;
    // A missing query function raises an error and is not answered with "unsupported".
    EXPECT_THROW(supportsNativeMixedDot(gpu.handle(), nullptr, &ScriptedGpu::Extensions), std::runtime_error);
}

// The preparation and release queries of the built library, as a host sends them.
class DevicePreparationTest : public testing::Test {
protected:
    // The log path points into this test's own directory, so Log sees what this test caused and no
    // other output.
    void SetUp() override {
        ASSERT_TRUE(lib.Loaded());
        env.unset("FSR4_VK_LOG");
        env.set("FSR4_VK_LOG_PATH", (dir.path() / "provider.log").string());
    }
    // Reads the whole file anew on each call. A file that does not exist gives an empty string,
    // which then fails the searches for a log line.
    std::string Log() const {
        std::ifstream in{dir.path() / "provider.log"};
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Fills a complete, valid request. It stores pointers to the device and the host's create
    // info, so both must outlive the query.
    FfxDevicePrepare Prepare(ScriptedGpu& gpu, const VkDeviceCreateInfo& host) {
        FfxDevicePrepare q{};
        q.header.type = kTypeDevicePrepare;
        q.physical_device = gpu.handle();
        q.host_create_info = &host;
        q.api_version = kApi13;
        q.get_features2 = &ScriptedGpu::Features;
        q.enumerate_extensions = &ScriptedGpu::Extensions;
        // A non-null marker that no query hands out. It shows whether a query wrote the field: a
        // runtime error sets it to null, while an invalid argument leaves it at 1.
        q.handle = reinterpret_cast<void*>(1);
        return q;
    }

    const ProviderTest::ProviderLibrary& lib = ProviderTest::ProviderLibrary::Get();
    ProviderTest::EnvGuard env;
    QmTest::TempDir dir;
};

TEST_F(DevicePreparationTest, OutputLivesUntilReleased) {
    ScriptedGpu gpu = PlainGpu();
    HostPlan host;
    FfxDevicePrepare q = Prepare(gpu, host.info);
    ASSERT_EQ(lib.query(nullptr, &q), kFfxOk);
    ASSERT_NE(q.output_create_info, nullptr);
    EXPECT_NE(q.handle, nullptr);
    EXPECT_EQ(q.message, nullptr);
    // Two names from the host and two added by negotiation.
    EXPECT_EQ(ExtensionsOf(*q.output_create_info).size(), 4u);
    // The query is sent without a context, and its log line carries context 0.
    EXPECT_NE(Log().find("context=0] device negotiation: features not enabled in host request=["
                         "computeDerivativeGroupLinear=VK_TRUE"),
              std::string::npos);

    FfxDeviceRelease release{{kTypeDeviceRelease, nullptr}, q.handle};
    EXPECT_EQ(lib.query(nullptr, &release), kFfxOk);
    // Release clears the handle in its own descriptor. q.handle still holds the old value, which
    // the next step uses to try a second release.
    EXPECT_EQ(release.handle, nullptr);
    // A released or foreign handle is refused, not freed again.
    release.handle = q.handle;
    EXPECT_EQ(lib.query(nullptr, &release), kFfxInvalidArgument);
    // A valid address that the library never handed out, so being non-null is not enough for a
    // handle to be accepted.
    int foreign = 0;
    release.handle = &foreign;
    EXPECT_EQ(lib.query(nullptr, &release), kFfxInvalidArgument);
    release.handle = nullptr;
    EXPECT_EQ(lib.query(nullptr, &release), kFfxInvalidArgument);
}

TEST_F(DevicePreparationTest, RefusalCarriesTheHostChainAndIsLogged) {
    ScriptedGpu gpu = PlainGpu();
    gpu.lacking.insert("descriptorBuffer");
    std::erase(gpu.extensions, "VK_EXT_descriptor_buffer");
    HostPlan host;
    FfxDevicePrepare q = Prepare(gpu, host.info);
    // The device's shortcomings are a runtime error with a message, unlike the null arguments
    // below, which are refused as invalid.
    ASSERT_EQ(lib.query(nullptr, &q), kFfxRuntimeError);
    EXPECT_EQ(q.output_create_info, nullptr);
    // Null in place of the marker from Prepare, so a failed preparation leaves nothing to release.
    EXPECT_EQ(q.handle, nullptr);
    ASSERT_NE(q.message, nullptr);
    // The text thrown by negotiation, followed by the host's chain as decimal sType values in
    // order: f2, v12, v13 and mutableType. The query adds that suffix; the text from
    // DeviceFeatures itself ends before it.
    const std::string expected =
        "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: unsupported feature bits=[descriptorBuffer]; "
        "unavailable device extensions=[VK_EXT_descriptor_buffer]; these are physical GPU/driver "
        "capabilities, not disabled device bits. Enabling unsupported features cannot fix this "
        "(device feature chain: 1000059000 51 53 1000351000)";
    EXPECT_EQ(std::string{q.message}, expected);
    EXPECT_NE(Log().find("context=0] device negotiation failed: " + expected + "\n"), std::string::npos);

    // Null physical device or plan: the descriptor is left as it was.
    FfxDevicePrepare bad = Prepare(gpu, host.info);
    bad.physical_device = VK_NULL_HANDLE;
    EXPECT_EQ(lib.query(nullptr, &bad), kFfxInvalidArgument);
    // The marker is untouched, which separates this early refusal from a failed negotiation.
    EXPECT_EQ(bad.handle, reinterpret_cast<void*>(1));
    bad = Prepare(gpu, host.info);
    bad.host_create_info = nullptr;
    EXPECT_EQ(lib.query(nullptr, &bad), kFfxInvalidArgument);

    // A cyclic host chain ends with its text, through the query as well.
    host.mutableType.pNext = &host.f2;
    // The device is made capable again, so the host chain is the one thing left to refuse.
    gpu.lacking.erase("descriptorBuffer");
    gpu.extensions.push_back("VK_EXT_descriptor_buffer");
    FfxDevicePrepare cyclic = Prepare(gpu, host.info);
    ASSERT_EQ(lib.query(nullptr, &cyclic), kFfxRuntimeError);
    // The closing bracket after the fourth type shows that the listing stops at the first repeated
    // structure and does not follow the loop.
    EXPECT_EQ(std::string{cyclic.message}.rfind("duplicate or cyclic device pNext (device feature chain: "
                                                "1000059000 51 53 1000351000)", 0),
              0u);
}

} // namespace
