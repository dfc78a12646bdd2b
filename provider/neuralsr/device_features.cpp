/*
 * Turns a host's VkDeviceCreateInfo into one that also enables the features and extensions the
 * provider needs, or throws with the reason it cannot. The DeviceFeatures constructor works in a
 * fixed order: query the device, check features and extensions, copy the host's pNext chain
 * through the kKnown table, then raise bits in the copies or in added structures. The host's own
 * structures are only read. create_info can point at extension_names and legacy_features, so the
 * object has to outlive every use of create_info. The free functions at the end read a create info
 * back as named bits and describe the result as text.
 */
#include "device_features.h"

#include <cstring>
#include <stdexcept>
#include <unordered_set>

namespace fsr4vk {

namespace {

// Structures newer than the installed Vulkan headers, declared from the
// registry: each type value is 1000000000 + (extension number - 1) * 1000 +
// offset, and each holds only VkBool32 members after its head.
template <uint32_t Type, int Bits>
struct NewerFeatures {
    // Set by default, so a plain NewerFeatures object is ready to chain. By the formula above,
    // 1000528000 is extension number 529 with offset 0.
    VkStructureType sType = static_cast<VkStructureType>(Type);
    // Must stay the second member: sType followed by pNext is the head that VkBaseInStructure and
    // VkBaseOutStructure share, and the casts in this code rely on it.
    void* pNext = nullptr;
    // The index is the member's position in the real structure, and Bits must equal its member
    // count. Too small a count would let the driver write past the end when the structure is
    // queried.
    VkBool32 bits[Bits]{};
};

using Vulkan14Features = NewerFeatures<55, 21>;  // shaderFloatControls2 is bits[3]
// Position of the bit inside the 1.4 structure, used both when the constructor raises it and when
// the diagnostic reads it, so that the two cannot drift apart.
constexpr int kVulkan14FloatControls2 = 3;
using DynamicRenderingLocalReadFeatures = NewerFeatures<1000232000, 1>;
using Maintenance5Features = NewerFeatures<1000470000, 1>;
using Maintenance6Features = NewerFeatures<1000545000, 1>;
using ShaderFloatControls2Features = NewerFeatures<1000528000, 1>;
using VertexAttributeDivisorFeatures = NewerFeatures<1000525000, 2>;
using CooperativeMatrixFeatures = NewerFeatures<1000506000, 2>;
using UnifiedImageLayoutsFeatures = NewerFeatures<1000527000, 2>;
using ShaderUntypedPointersFeatures = NewerFeatures<1000387000, 1>;
using Maintenance8Features = NewerFeatures<1000574000, 1>;
using Maintenance9Features = NewerFeatures<1000584000, 1>;
using DynamicRenderingUnusedAttachmentsFeatures = NewerFeatures<1000499000, 1>;
using DepthBiasControlFeatures = NewerFeatures<1000283000, 4>;
using MixedFloatDotProductFeatures = NewerFeatures<1000673000, 4>;  // Float16AccFloat32 is bits[0]
using AntiLagFeatures = NewerFeatures<1000476000, 1>;
using AttachmentFeedbackLoopDynamicStateFeatures = NewerFeatures<1000524000, 1>;

// These constants serve as table entries, as arguments to find and ensure, and as case labels,
// which is why they have to be constexpr.
constexpr auto kTypeFeatures2 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
constexpr auto kTypeV12 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
constexpr auto kTypeV13 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
// A core structure with a small number of its own, outside the extension formula above.
constexpr auto kTypeV14 = static_cast<VkStructureType>(55);
constexpr auto kTypeFloat16Int8 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES;
constexpr auto kType8Bit = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES;
constexpr auto kTypeIndexing = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
constexpr auto kTypeAddress = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
constexpr auto kTypeMemoryModel = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES;
constexpr auto kTypeSync2 = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES;
constexpr auto kTypeDot = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_INTEGER_DOT_PRODUCT_FEATURES;
constexpr auto kTypeSubgroupSize = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_FEATURES;
constexpr auto kTypeMutable = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT;
constexpr auto kTypeDescriptorBuffer = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_FEATURES_EXT;
// VK_KHR_compute_shader_derivatives kept the NV extension's structure and type value.
constexpr auto kTypeDerivatives = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV;
// For the numbers without an enumerator in the installed headers, the cast makes a constant of the
// enum type, so they compare with an sType like the named ones.
constexpr auto kTypeCooperativeMatrix = static_cast<VkStructureType>(1000506000);
constexpr auto kTypeFloatControls2 = static_cast<VkStructureType>(1000528000);
constexpr auto kTypeMixedDot = static_cast<VkStructureType>(1000673000);

using ComputeDerivativesFeatures = VkPhysicalDeviceComputeShaderDerivativesFeaturesNV;

// Limits both chain walks, with different results: the constructor throws when a chain is longer,
// while diagnostic_feature_bits just stops reading.
constexpr std::size_t kMaxDeviceChain = 64;

// One table row. An sType is all a chain node tells about itself, so the row ties it to a function
// that knows the full structure and therefore its size.
struct Known {
    VkStructureType type;
    VkBaseOutStructure* (*copy)(DeviceFeatures& owner, const VkBaseInStructure* structure);
};

// Gives each T a function with the same signature, so that rows for structures of different sizes
// fit in one table. The caller must have matched sType to T first, because the cast reads a whole
// T from the pointer.
template <typename T>
VkBaseOutStructure* copy_as(DeviceFeatures& owner, const VkBaseInStructure* structure) {
    // The typed copy is made by the owner and handed back as a bare head, which is enough for
    // linking; find's callers cast it back to the full type.
    return reinterpret_cast<VkBaseOutStructure*>(
        owner.copy(*reinterpret_cast<const T*>(structure)));
}

// The cast accepts both enumerators and bare registry numbers. T and TYPE must describe the same
// structure, as nothing checks the pair: a larger T would read beyond the host's structure and a
// smaller one would drop its last members.
#define FSR4VK_KNOWN(T, TYPE) Known{static_cast<VkStructureType>(TYPE), &copy_as<T>}

// The structures a host chain may hold: copied whole, then read or changed
// only as negotiation says. Any other type is refused.
const Known kKnown[] = {
    // core
    FSR4VK_KNOWN(VkPhysicalDeviceFeatures2, kTypeFeatures2),
    FSR4VK_KNOWN(VkPhysicalDeviceVulkan11Features, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES),
    FSR4VK_KNOWN(VkPhysicalDeviceVulkan12Features, kTypeV12),
    FSR4VK_KNOWN(VkPhysicalDeviceVulkan13Features, kTypeV13),
    FSR4VK_KNOWN(Vulkan14Features, kTypeV14),
    FSR4VK_KNOWN(VkPhysicalDevice8BitStorageFeatures, kType8Bit),
    FSR4VK_KNOWN(VkPhysicalDevice16BitStorageFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES),
    FSR4VK_KNOWN(VkPhysicalDeviceShaderFloat16Int8Features, kTypeFloat16Int8),
    FSR4VK_KNOWN(VkPhysicalDeviceDescriptorIndexingFeatures, kTypeIndexing),
    FSR4VK_KNOWN(VkPhysicalDeviceBufferDeviceAddressFeatures, kTypeAddress),
    FSR4VK_KNOWN(VkPhysicalDeviceVulkanMemoryModelFeatures, kTypeMemoryModel),
    FSR4VK_KNOWN(VkPhysicalDeviceScalarBlockLayoutFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES),
    FSR4VK_KNOWN(VkPhysicalDeviceUniformBufferStandardLayoutFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_UNIFORM_BUFFER_STANDARD_LAYOUT_FEATURES),
    FSR4VK_KNOWN(VkPhysicalDeviceTimelineSemaphoreFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES),
    FSR4VK_KNOWN(VkPhysicalDeviceSubgroupSizeControlFeatures, kTypeSubgroupSize),
    FSR4VK_KNOWN(VkPhysicalDeviceShaderDemoteToHelperInvocationFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES),
    FSR4VK_KNOWN(VkPhysicalDeviceShaderIntegerDotProductFeatures, kTypeDot),
    FSR4VK_KNOWN(VkPhysicalDeviceSynchronization2Features, kTypeSync2),
    FSR4VK_KNOWN(VkPhysicalDeviceDynamicRenderingFeatures, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES),
    FSR4VK_KNOWN(DynamicRenderingLocalReadFeatures, 1000232000),
    FSR4VK_KNOWN(Maintenance5Features, 1000470000),
    FSR4VK_KNOWN(Maintenance6Features, 1000545000),
    FSR4VK_KNOWN(ShaderFloatControls2Features, kTypeFloatControls2),
    FSR4VK_KNOWN(VertexAttributeDivisorFeatures, 1000525000),
    FSR4VK_KNOWN(VkPhysicalDeviceLineRasterizationFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT),
    // KHR
    FSR4VK_KNOWN(CooperativeMatrixFeatures, kTypeCooperativeMatrix),
    FSR4VK_KNOWN(UnifiedImageLayoutsFeatures, 1000527000),
    FSR4VK_KNOWN(VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT),
    FSR4VK_KNOWN(ShaderUntypedPointersFeatures, 1000387000),
    FSR4VK_KNOWN(VkPhysicalDeviceShaderSubgroupUniformControlFlowFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_UNIFORM_CONTROL_FLOW_FEATURES_KHR),
    FSR4VK_KNOWN(VkPhysicalDevicePresentWaitFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR),
    FSR4VK_KNOWN(VkPhysicalDevicePresentIdFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR),
    FSR4VK_KNOWN(Maintenance8Features, 1000574000),
    FSR4VK_KNOWN(Maintenance9Features, 1000584000),
    FSR4VK_KNOWN(VkPhysicalDeviceRobustness2FeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT),
    FSR4VK_KNOWN(ComputeDerivativesFeatures, kTypeDerivatives),
    FSR4VK_KNOWN(VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR),
    FSR4VK_KNOWN(VkPhysicalDeviceRayTracingPipelineFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR),
    FSR4VK_KNOWN(VkPhysicalDeviceAccelerationStructureFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR),
    FSR4VK_KNOWN(VkPhysicalDeviceRayQueryFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR),
    FSR4VK_KNOWN(VkPhysicalDeviceFragmentShadingRateFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR),
    // EXT
    FSR4VK_KNOWN(VkPhysicalDeviceTransformFeedbackFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceShaderModuleIdentifierFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_MODULE_IDENTIFIER_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceNonSeamlessCubeMapFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_NON_SEAMLESS_CUBE_MAP_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceMultiDrawFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTI_DRAW_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceFragmentShaderInterlockFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_INTERLOCK_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceExtendedDynamicState3FeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT),
    FSR4VK_KNOWN(DynamicRenderingUnusedAttachmentsFeatures, 1000499000),
    FSR4VK_KNOWN(DepthBiasControlFeatures, 1000283000),
    FSR4VK_KNOWN(VkPhysicalDeviceCustomBorderColorFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceBorderColorSwizzleFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BORDER_COLOR_SWIZZLE_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ATTACHMENT_FEEDBACK_LOOP_LAYOUT_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceBufferDeviceAddressFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceMemoryPriorityFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PRIORITY_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceDepthClipEnableFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT, kTypeMutable),
    FSR4VK_KNOWN(VkPhysicalDeviceDescriptorBufferFeaturesEXT, kTypeDescriptorBuffer),
    // vendor
    FSR4VK_KNOWN(VkPhysicalDeviceCoherentMemoryFeaturesAMD, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COHERENT_MEMORY_FEATURES_AMD),
    FSR4VK_KNOWN(VkDeviceMemoryOverallocationCreateInfoAMD, VK_STRUCTURE_TYPE_DEVICE_MEMORY_OVERALLOCATION_CREATE_INFO_AMD),
    FSR4VK_KNOWN(MixedFloatDotProductFeatures, kTypeMixedDot),
    // The rest of what qm-runner's own device plan chains, so that the
    // program's plan can be prepared on a device that can serve it.
    FSR4VK_KNOWN(VkPhysicalDevicePrimitiveTopologyListRestartFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVE_TOPOLOGY_LIST_RESTART_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceShaderAtomicFloat2FeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_2_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_WORKGROUP_MEMORY_EXPLICIT_LAYOUT_FEATURES_KHR),
    FSR4VK_KNOWN(VkPhysicalDeviceImage2DViewOf3DFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_2D_VIEW_OF_3D_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceShaderClockFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_CLOCK_FEATURES_KHR),
    FSR4VK_KNOWN(VkPhysicalDeviceFaultFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FAULT_FEATURES_EXT),
    FSR4VK_KNOWN(AntiLagFeatures, 1000476000),
    FSR4VK_KNOWN(VkPhysicalDeviceDepthClipControlFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_CONTROL_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceVertexInputDynamicStateFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_INPUT_DYNAMIC_STATE_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceFragmentShaderBarycentricFeaturesKHR, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADER_BARYCENTRIC_FEATURES_KHR),
    FSR4VK_KNOWN(VkPhysicalDeviceProvokingVertexFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT),
    FSR4VK_KNOWN(VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT),
    FSR4VK_KNOWN(AttachmentFeedbackLoopDynamicStateFeatures, 1000524000),
    FSR4VK_KNOWN(VkPhysicalDeviceImageViewMinLodFeaturesEXT, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_VIEW_MIN_LOD_FEATURES_EXT),
};

#undef FSR4VK_KNOWN

// The two version parts that decide which structures exist. The patch number plays no part in the
// negotiation.
struct ApiVersion {
    uint32_t major;
    uint32_t minor;
    // Compares the major number first, and the minor only when the majors are equal: 1.3 satisfies
    // (1, 2) because 3 >= 2, and 2.0 satisfies (1, 3) through its major alone.
    bool at_least(uint32_t wantMajor, uint32_t wantMinor) const {
        return major > wantMajor || (major == wantMajor && minor >= wantMinor);
    }
};

// Unpacks Vulkan's packed version: major in bits 22 to 28, minor in bits 12 to 21. For 1.3.250 the
// value is 0x4030FA; shifting by 22 gives 1, and shifting by 12 gives 0x403, which the mask cuts
// to 3. The first mask also drops the variant bits above the major.
ApiVersion split(uint32_t version) {
    return {(version >> 22) & 0x7Fu, (version >> 12) & 0x3FFu};
}

// Builds the bracketed lists in the messages: two items a and b give "a, b". The caller picks the
// text for an empty list, "none" in the errors and in the enablement report, nothing in the
// contract report.
std::string join(const std::vector<std::string>& items, const char* empty) {
    if (items.empty()) {
        return empty;
    }
    std::string text;
    for (const std::string& item : items) {
        if (!text.empty()) {
            text += ", ";
        }
        text += item;
    }
    return text;
}

/// Links structures in the given order through their heads.
void link(std::initializer_list<void*> structures) {
    VkBaseOutStructure* last = nullptr;
    for (void* s : structures) {
        // The structures have no common base class, so they arrive as void*. The cast works
        // because each one begins with sType and pNext.
        auto* base = static_cast<VkBaseOutStructure*>(s);
        // Clearing the link first means that the last structure ends the chain, whatever its pNext
        // held before.
        base->pNext = nullptr;
        if (last != nullptr) {
            last->pNext = base;
        }
        last = base;
    }
}

// The name is a fixed-size array in VkExtensionProperties, so the comparison is bounded by that
// size. It is an exact match, not a prefix match, because the terminator is compared too.
bool listed(const std::vector<VkExtensionProperties>& extensions, const char* name) {
    for (const VkExtensionProperties& e : extensions) {
        if (std::strncmp(e.extensionName, name, VK_MAX_EXTENSION_NAME_SIZE) == 0) {
            return true;
        }
    }
    return false;
}

// The usual two-call Vulkan query: first the count, then the array. The caller supplies both error
// texts, so the constructor and supportsNativeMixedDot each report a failure in their own words.
std::vector<VkExtensionProperties> enumerate(VkPhysicalDevice physicalDevice,
                                             PFN_vkEnumerateDeviceExtensionProperties enumerateExtensions,
                                             const char* countFailure, const char* arrayFailure) {
    uint32_t count = 0;
    if (enumerateExtensions(physicalDevice, nullptr, &count, nullptr) != VK_SUCCESS) {
        throw std::runtime_error(countFailure);
    }
    std::vector<VkExtensionProperties> extensions(count);
    // Only VK_SUCCESS is accepted. If the list grew between the calls, the driver answers
    // VK_INCOMPLETE, and that ends in the exception too, not in a shortened list.
    if (enumerateExtensions(physicalDevice, nullptr, &count, extensions.data()) != VK_SUCCESS) {
        throw std::runtime_error(arrayFailure);
    }
    // The second call may write fewer entries than the first announced, so the unused tail is cut
    // off. The minimum keeps the vector from growing: with no extensions, data() may be null,
    // which makes the second call another count query that could return a higher number.
    extensions.resize(std::min<std::size_t>(count, extensions.size()));
    return extensions;
}

// Used for pEnabledFeatures as well as for the features inside VkPhysicalDeviceFeatures2, so both
// ways of enabling these three bits end up under the same keys.
void record_legacy(std::map<std::string, bool>& bits, const VkPhysicalDeviceFeatures& f) {
    bits["shaderInt16"] = f.shaderInt16 != 0;
    bits["shaderStorageImageReadWithoutFormat"] = f.shaderStorageImageReadWithoutFormat != 0;
    bits["shaderStorageImageWriteWithoutFormat"] = f.shaderStorageImageWriteWithoutFormat != 0;
}

} // namespace

// The length comes from the table itself, so a new row in kKnown is counted without a change here.
std::size_t known_structure_count() {
    return std::size(kKnown);
}

// Copies one host structure of a type listed in kKnown. An unlisted type cannot be copied because
// its size is unknown, so it throws with the number in decimal; the constructor catches that and
// adds the types of the whole chain.
VkBaseOutStructure* DeviceFeatures::clone(const VkBaseInStructure* structure) {
    for (const Known& known : kKnown) {
        if (known.type == structure->sType) {
            return known.copy(*this, structure);
        }
    }
    throw std::runtime_error("unhandled device pNext sType=" +
                             std::to_string(static_cast<uint32_t>(structure->sType)));
}

// Searches the chain that create_info holds now, and returns null when the type is absent. The
// constructor calls it only after replacing the host's chain with copies, so writing through the
// result, which the const_cast permits, does not reach the host's memory.
VkBaseOutStructure* DeviceFeatures::find(VkStructureType type) const {
    for (auto* s = static_cast<VkBaseOutStructure*>(const_cast<void*>(create_info.pNext));
         s != nullptr; s = s->pNext) {
        if (s->sType == type) {
            return s;
        }
    }
    return nullptr;
}

// Returns the structure of this type from the chain, or adds a zeroed one. Because it looks first,
// a structure the host supplied keeps its other bits and no type is chained twice. T has to be the
// structure that belongs to the type, as the result is only cast.
template <typename T>
T* DeviceFeatures::ensure(VkStructureType type) {
    if (VkBaseOutStructure* found = find(type)) {
        return reinterpret_cast<T*>(found);
    }
    T zero{};  // value-initialised: every member zero
    // Writes the type through the first bytes because T is generic; it holds for any T whose first
    // member is sType.
    std::memcpy(static_cast<void*>(&zero), &type, sizeof(type));
    // The local object ends with this call, so the chain must link the owner's copy and not the
    // local.
    T* added = copy(zero);
    auto* head = reinterpret_cast<VkBaseOutStructure*>(added);
    // The new structure goes in front of the chain, so no existing link changes and pointers
    // obtained earlier, such as hostV12, stay valid.
    head->pNext = static_cast<VkBaseOutStructure*>(const_cast<void*>(create_info.pNext));
    create_info.pNext = added;
    return added;
}

// Throws on any failure, so an object that exists holds a complete request. The capability checks
// come before the chain is copied: an unsuitable device is reported as such even when the host's
// chain would be refused as well.
DeviceFeatures::DeviceFeatures(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo& host,
                               uint32_t apiVersion, PFN_vkGetPhysicalDeviceFeatures2 getFeatures2,
                               PFN_vkEnumerateDeviceExtensionProperties enumerateExtensions) {
    // A shallow copy that keeps fields not negotiated here, such as the queue create infos. Their
    // pointers still lead to the host's arrays, which must therefore remain valid until the device
    // is created.
    create_info = host;
    if (getFeatures2 == nullptr || enumerateExtensions == nullptr) {
        throw std::runtime_error("missing Vulkan feature-query functions");
    }
    // 1.1 is the floor because vkGetPhysicalDeviceFeatures2 became core there, and all the checks
    // below depend on that query.
    const ApiVersion api = split(apiVersion);
    if (!api.at_least(1, 1)) {
        throw std::runtime_error("FSR4 requires Vulkan 1.1 or newer");
    }
    const bool api12 = api.at_least(1, 2);
    const bool api13 = api.at_least(1, 3);

    // What the physical device offers, in one query whose chain follows the API.
    VkPhysicalDeviceFeatures2 f2{kTypeFeatures2};
    // Each initialiser sets sType and leaves the rest zero. A structure that is not linked, or
    // that the driver does not know, therefore reads as VK_FALSE, which counts as unsupported.
    VkPhysicalDeviceVulkan12Features v12{kTypeV12};
    VkPhysicalDeviceVulkan13Features v13{kTypeV13};
    VkPhysicalDeviceShaderFloat16Int8Features f16{kTypeFloat16Int8};
    VkPhysicalDevice8BitStorageFeatures s8{kType8Bit};
    VkPhysicalDeviceDescriptorIndexingFeatures indexing{kTypeIndexing};
    VkPhysicalDeviceBufferDeviceAddressFeatures address{kTypeAddress};
    VkPhysicalDeviceSynchronization2Features sync2{kTypeSync2};
    VkPhysicalDeviceShaderIntegerDotProductFeatures dot{kTypeDot};
    VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT mutableType{kTypeMutable};
    VkPhysicalDeviceDescriptorBufferFeaturesEXT descriptorBuffer{kTypeDescriptorBuffer};
    ComputeDerivativesFeatures derivatives{kTypeDerivatives};
    MixedFloatDotProductFeatures mixedDot{};
    ShaderFloatControls2Features floatControls2{};
    // The 1.2 and 1.3 structures stand in for several single ones. With 1.3, v13 answers for sync2
    // and dot; with 1.2, v12 answers for f16, s8, indexing and address; with 1.1 all six single
    // structures are linked. The reads below must choose by the same flags.
    if (api12) {
        if (api13) {
            link({&f2, &v12, &v13, &mutableType, &descriptorBuffer, &derivatives, &mixedDot,
                  &floatControls2});
        } else {
            link({&f2, &v12, &sync2, &dot, &mutableType, &descriptorBuffer, &derivatives,
                  &mixedDot, &floatControls2});
        }
    } else {
        link({&f2, &f16, &s8, &indexing, &address, &sync2, &dot, &mutableType, &descriptorBuffer,
              &derivatives, &mixedDot, &floatControls2});
    }
    getFeatures2(physicalDevice, &f2);

    std::vector<std::string> missing;
    // Collects names and does not throw at once, so one error can list everything the device
    // lacks.
    const auto need = [&missing](VkBool32 bit, const char* name) {
        if (bit == VK_FALSE) {
            missing.emplace_back(name);
        }
    };
    need(f2.features.shaderInt16, "shaderInt16");
    need(f2.features.shaderStorageImageReadWithoutFormat, "shaderStorageImageReadWithoutFormat");
    need(f2.features.shaderStorageImageWriteWithoutFormat, "shaderStorageImageWriteWithoutFormat");
    // Each choice must name the structure that was linked. On API 1.2, f16 was left out of the
    // chain and is all zero, so reading it would report shaderFloat16 as missing on a device that
    // has it.
    need(api12 ? v12.shaderFloat16 : f16.shaderFloat16, "shaderFloat16");
    need(api12 ? v12.shaderInt8 : f16.shaderInt8, "shaderInt8");
    need(api12 ? v12.storageBuffer8BitAccess : s8.storageBuffer8BitAccess, "storageBuffer8BitAccess");
    need(api12 ? v12.runtimeDescriptorArray : indexing.runtimeDescriptorArray, "runtimeDescriptorArray");
    need(api12 ? v12.descriptorBindingVariableDescriptorCount
               : indexing.descriptorBindingVariableDescriptorCount,
         "descriptorBindingVariableDescriptorCount");
    need(api12 ? v12.bufferDeviceAddress : address.bufferDeviceAddress, "bufferDeviceAddress");
    // These two bits moved into core one version later, so the switch is api13: an API 1.2 device
    // is still read through sync2 and dot.
    need(api13 ? v13.synchronization2 : sync2.synchronization2, "synchronization2");
    need(api13 ? v13.shaderIntegerDotProduct : dot.shaderIntegerDotProduct, "shaderIntegerDotProduct");
    need(mutableType.mutableDescriptorType, "mutableDescriptorType");
    need(descriptorBuffer.descriptorBuffer, "descriptorBuffer");
    need(derivatives.computeDerivativeGroupLinear, "computeDerivativeGroupLinear");
    // Mixed dot products are optional. When this is false, neither their bits nor their extensions
    // are required, and the device can still pass.
    const bool mixed = supportsNativeMixedDot(physicalDevice, getFeatures2, enumerateExtensions);
    if (mixed) {
        need(floatControls2.bits[0], "shaderFloatControls2");
    }

    const std::vector<VkExtensionProperties> available = enumerate(
        physicalDevice, enumerateExtensions, "extension count failed", "extension enumeration failed");
    // Looks in the list being built, not in the host's, so it prevents duplicates among host names
    // and among the required ones added later.
    const auto holds = [this](const char* name) {
        for (const char* have : extension_names) {
            if (std::strcmp(have, name) == 0) {
                return true;
            }
        }
        return false;
    };
    // Host names come first and keep their order, with repeats dropped. Only the pointers are
    // stored, so the host's strings must live as long as create_info is in use.
    for (uint32_t i = 0; i < host.enabledExtensionCount; ++i) {
        const char* name = host.ppEnabledExtensionNames[i];
        if (!holds(name)) {
            extension_names.push_back(name);
        }
    }
    // The names are string literals, so their pointers stay valid for the whole run. The list
    // grows as the API gets older: three names on 1.3, five on 1.2 and ten on 1.1, plus two in
    // each case when mixed is true.
    std::vector<const char*> required = {"VK_EXT_mutable_descriptor_type", "VK_EXT_descriptor_buffer",
                                         "VK_KHR_compute_shader_derivatives"};
    if (mixed) {
        required.push_back("VK_VALVE_shader_mixed_float_dot_product");
        required.push_back("VK_KHR_shader_float_controls2");
    }
    // Below 1.2 these capabilities are not core, so they have to be enabled as extensions by name.
    if (!api12) {
        for (const char* name : {"VK_KHR_shader_float16_int8", "VK_KHR_8bit_storage",
                                 "VK_EXT_descriptor_indexing", "VK_KHR_buffer_device_address",
                                 "VK_KHR_shader_float_controls"}) {
            required.push_back(name);
        }
    }
    if (!api13) {
        required.push_back("VK_KHR_synchronization2");
        required.push_back("VK_KHR_shader_integer_dot_product");
    }
    std::vector<std::string> unavailable;
    for (const char* name : required) {
        if (!listed(available, name)) {
            unavailable.emplace_back(name);
        }
        // A name is added even when it was just found unavailable. That has no effect, because the
        // check after the loop then throws.
        if (!holds(name)) {
            extension_names.push_back(name);
        }
    }
    // Both lists go into one message. A device that lacks only shaderInt8 gives "unsupported
    // feature bits=[shaderInt8]; unavailable device extensions=[none]".
    if (!missing.empty() || !unavailable.empty()) {
        throw std::runtime_error(
            "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: unsupported feature bits=[" +
            join(missing, "none") + "]; unavailable device extensions=[" +
            join(unavailable, "none") +
            "]; these are physical GPU/driver capabilities, not disabled device bits. Enabling "
            "unsupported features cannot fix this");
    }
    // Taken after the last push_back, since a growing vector may move its array and leave an
    // earlier data() pointer dangling.
    create_info.enabledExtensionCount = static_cast<uint32_t>(extension_names.size());
    create_info.ppEnabledExtensionNames = extension_names.data();
    // Emptied before the copying starts, so that find and ensure work on copies only. The host's
    // chain is still reachable through host.pNext.
    create_info.pNext = nullptr;

    // The host's chain: each type once, at most 64, so a cycle ends at its
    // first repeated type.
    std::vector<const VkBaseInStructure*> recorded;
    for (auto* s = static_cast<const VkBaseInStructure*>(host.pNext); s != nullptr; s = s->pNext) {
        // Tested before the node is stored, so 64 structures pass and a 65th throws.
        if (recorded.size() >= kMaxDeviceChain) {
            throw std::runtime_error("duplicate or cyclic device pNext");
        }
        // Types are compared, not addresses, which covers two rules at once. Vulkan forbids the
        // same type twice in this chain, and a loop A, B, A is caught at the third step, when A's
        // type is seen again.
        for (const VkBaseInStructure* earlier : recorded) {
            if (earlier->sType == s->sType) {
                throw std::runtime_error("duplicate or cyclic device pNext");
            }
        }
        recorded.push_back(s);
    }
    VkBaseOutStructure* tail = nullptr;
    for (const VkBaseInStructure* s : recorded) {
        VkBaseOutStructure* copied = nullptr;
        // clone names only the type it refused. The handler appends all the recorded types in
        // chain order, separated by commas, so the message shows the host's full request.
        // Exceptions other than runtime_error pass through unchanged.
        try {
            copied = clone(s);
        } catch (const std::runtime_error& e) {
            std::string types;
            for (const VkBaseInStructure* r : recorded) {
                types += (types.empty() ? "" : ",") + std::to_string(static_cast<uint32_t>(r->sType));
            }
            throw std::runtime_error(std::string{e.what()} + "; device pNext sTypes=[" + types + "]");
        }
        // The copy still carries the host's link. Without this reset, the chain would run on from
        // our copy into the host's memory.
        copied->pNext = nullptr;
        if (tail == nullptr) {
            create_info.pNext = copied;
        } else {
            tail->pNext = copied;
        }
        tail = copied;
    }

    // Vulkan takes the base features from pEnabledFeatures or from VkPhysicalDeviceFeatures2, not
    // from both. When the chain holds the latter, the bits are raised there and pEnabledFeatures
    // stays null, as the host left it.
    if (auto* features2 = reinterpret_cast<VkPhysicalDeviceFeatures2*>(find(kTypeFeatures2))) {
        if (host.pEnabledFeatures != nullptr) {
            throw std::runtime_error("both legacy and features2 enabled");
        }
        features2->features.shaderInt16 = VK_TRUE;
        features2->features.shaderStorageImageReadWithoutFormat = VK_TRUE;
        features2->features.shaderStorageImageWriteWithoutFormat = VK_TRUE;
    } else {
        // The host's set is copied into a member because three bits are about to be raised and the
        // host's own struct must not change.
        if (host.pEnabledFeatures != nullptr) {
            legacy_features = *host.pEnabledFeatures;
        }
        legacy_features.shaderInt16 = VK_TRUE;
        legacy_features.shaderStorageImageReadWithoutFormat = VK_TRUE;
        legacy_features.shaderStorageImageWriteWithoutFormat = VK_TRUE;
        // Points into this object, so create_info must not be used after the object is gone, even
        // if it was copied elsewhere.
        create_info.pEnabledFeatures = &legacy_features;
    }

    // Null means the host did not chain the structure or the API is too old for it. In both cases
    // the single structures carry the bits further down.
    auto* hostV12 = api12 ? reinterpret_cast<VkPhysicalDeviceVulkan12Features*>(find(kTypeV12)) : nullptr;
    auto* hostV13 = api13 ? reinterpret_cast<VkPhysicalDeviceVulkan13Features*>(find(kTypeV13)) : nullptr;
    auto* hostMemoryModel =
        reinterpret_cast<VkPhysicalDeviceVulkanMemoryModelFeatures*>(find(kTypeMemoryModel));

    // The host can enable the memory model through either the 1.2 structure or the single one, so
    // each is remembered separately and only the one in use is changed below.
    const bool v12Model = hostV12 != nullptr && hostV12->vulkanMemoryModel;
    const bool vmmModel = hostMemoryModel != nullptr && hostMemoryModel->vulkanMemoryModel;
    // Device scope becomes a requirement only once the host has enabled the memory model. That is
    // why it is not among the need checks above: a device without it still passes for a host that
    // leaves the model off.
    if (v12Model || vmmModel) {
        VkBool32 deviceScope = VK_FALSE;
        if (api12) {
            deviceScope = v12.vulkanMemoryModelDeviceScope;
        } else {
            // On 1.1 the first query did not include this structure, so the answer takes a second,
            // small query with the model chained directly to it.
            VkPhysicalDeviceVulkanMemoryModelFeatures model{kTypeMemoryModel};
            VkPhysicalDeviceFeatures2 query{kTypeFeatures2, &model};
            getFeatures2(physicalDevice, &query);
            deviceScope = model.vulkanMemoryModelDeviceScope;
        }
        if (deviceScope != VK_TRUE) {
            throw std::runtime_error(
                "FSR4VK_ERROR_UNSUPPORTED_DEVICE_CAPABILITIES: vulkanMemoryModelDeviceScope is "
                "unsupported but required because the host enabled vulkanMemoryModel; "
                "device-scope atomics require both bits");
        }
        if (v12Model) {
            hostV12->vulkanMemoryModelDeviceScope = VK_TRUE;
        }
        if (vmmModel) {
            hostMemoryModel->vulkanMemoryModelDeviceScope = VK_TRUE;
        }
    }

    // The three non-uniform indexing bits are optional: they were not passed to need, so they are
    // enabled only as far as the device offers them.
    const VkBool32 sampledNonUniform =
        api12 ? v12.shaderSampledImageArrayNonUniformIndexing
              : indexing.shaderSampledImageArrayNonUniformIndexing;
    const VkBool32 bufferNonUniform =
        api12 ? v12.shaderStorageBufferArrayNonUniformIndexing
              : indexing.shaderStorageBufferArrayNonUniformIndexing;
    const VkBool32 imageNonUniform =
        api12 ? v12.shaderStorageImageArrayNonUniformIndexing
              : indexing.shaderStorageImageArrayNonUniformIndexing;
    // Vulkan does not allow the 1.2 structure together with the single structures it replaces in
    // one chain. If the host brought the 1.2 one, all these bits must therefore go into it.
    if (hostV12 != nullptr) {
        hostV12->storageBuffer8BitAccess = VK_TRUE;
        hostV12->shaderFloat16 = VK_TRUE;
        hostV12->shaderInt8 = VK_TRUE;
        hostV12->descriptorBindingVariableDescriptorCount = VK_TRUE;
        hostV12->runtimeDescriptorArray = VK_TRUE;
        hostV12->bufferDeviceAddress = VK_TRUE;
        // The OR keeps a bit the host already set: host 0 and device 1 give 1, and host 1 stays 1
        // whatever the device reports.
        hostV12->shaderSampledImageArrayNonUniformIndexing |= v12.shaderSampledImageArrayNonUniformIndexing;
        hostV12->shaderStorageBufferArrayNonUniformIndexing |= v12.shaderStorageBufferArrayNonUniformIndexing;
        hostV12->shaderStorageImageArrayNonUniformIndexing |= v12.shaderStorageImageArrayNonUniformIndexing;
    } else {
        // This branch also serves API 1.2 and newer when the host chained no 1.2 structure. The
        // single structures remain valid there, and the host may already have some of them, which
        // ensure then reuses.
        auto* halfInt8 = ensure<VkPhysicalDeviceShaderFloat16Int8Features>(kTypeFloat16Int8);
        halfInt8->shaderFloat16 = VK_TRUE;
        halfInt8->shaderInt8 = VK_TRUE;
        ensure<VkPhysicalDevice8BitStorageFeatures>(kType8Bit)->storageBuffer8BitAccess = VK_TRUE;
        auto* di = ensure<VkPhysicalDeviceDescriptorIndexingFeatures>(kTypeIndexing);
        di->descriptorBindingVariableDescriptorCount = VK_TRUE;
        di->runtimeDescriptorArray = VK_TRUE;
        di->shaderSampledImageArrayNonUniformIndexing |= sampledNonUniform;
        di->shaderStorageBufferArrayNonUniformIndexing |= bufferNonUniform;
        di->shaderStorageImageArrayNonUniformIndexing |= imageNonUniform;
        ensure<VkPhysicalDeviceBufferDeviceAddressFeatures>(kTypeAddress)->bufferDeviceAddress = VK_TRUE;
    }
    // The same rule as for 1.2: synchronization2 and the integer dot product go into the host's
    // 1.3 structure if there is one, otherwise into their own structures.
    if (hostV13 != nullptr) {
        hostV13->synchronization2 = VK_TRUE;
        hostV13->shaderIntegerDotProduct = VK_TRUE;
    } else {
        ensure<VkPhysicalDeviceSynchronization2Features>(kTypeSync2)->synchronization2 = VK_TRUE;
        ensure<VkPhysicalDeviceShaderIntegerDotProductFeatures>(kTypeDot)->shaderIntegerDotProduct = VK_TRUE;
    }
    // These features have no place in the 1.2 or 1.3 structures, so they go through ensure in
    // every case. For a host with an empty chain and mixed false, the finished chain has nine
    // structures, and the one added last, for the derivatives, stands at its head.
    ensure<VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT>(kTypeMutable)->mutableDescriptorType = VK_TRUE;
    ensure<VkPhysicalDeviceDescriptorBufferFeaturesEXT>(kTypeDescriptorBuffer)->descriptorBuffer = VK_TRUE;
    ensure<ComputeDerivativesFeatures>(kTypeDerivatives)->computeDerivativeGroupLinear = VK_TRUE;
    if (mixed) {
        ensure<MixedFloatDotProductFeatures>(kTypeMixedDot)->bits[0] = VK_TRUE;
        // shaderFloatControls2 is part of the 1.4 structure. When the host chained that one, the
        // bit is raised inside it, since its single structure may not stand beside it.
        if (auto* v14 = reinterpret_cast<Vulkan14Features*>(find(kTypeV14))) {
            v14->bits[kVulkan14FloatControls2] = VK_TRUE;
        } else {
            ensure<ShaderFloatControls2Features>(kTypeFloatControls2)->bits[0] = VK_TRUE;
        }
    }
}

// Ends the life of extension_names and legacy_features, and with them the pointers create_info
// holds to them.
DeviceFeatures::~DeviceFeatures() = default;

// Tells apart "not supported" and "cannot tell": a device without the capability gives false,
// while missing function pointers or a failed enumeration throw. The constructor uses it to decide
// whether mixed dot products join the request.
bool supportsNativeMixedDot(VkPhysicalDevice physicalDevice,
                            PFN_vkGetPhysicalDeviceFeatures2 getFeatures2,
                            PFN_vkEnumerateDeviceExtensionProperties enumerateExtensions) {
    if (getFeatures2 == nullptr || enumerateExtensions == nullptr) {
        throw std::runtime_error("cannot query mixed-dot backend support");
    }
    const std::vector<VkExtensionProperties> available =
        enumerate(physicalDevice, enumerateExtensions, "cannot query mixed-dot backend support",
                  "cannot enumerate mixed-dot backend support");
    // Enabling the feature later takes both extensions by name as well as the bits, so a missing
    // name settles the answer before the feature query.
    if (!listed(available, "VK_VALVE_shader_mixed_float_dot_product") ||
        !listed(available, "VK_KHR_shader_float_controls2")) {
        return false;
    }
    VkPhysicalDeviceFeatures2 f2{kTypeFeatures2};
    MixedFloatDotProductFeatures mixed{};
    ShaderFloatControls2Features controls{};
    link({&f2, &mixed, &controls});
    getFeatures2(physicalDevice, &f2);
    // Both bits are needed, because the constructor enables the two features together.
    return mixed.bits[0] == VK_TRUE && controls.bits[0] == VK_TRUE;
}

// Lists the known bits of any create info, the host's or the negotiated one. A name appears only
// if a structure carrying it is present, so an absent name means "not mentioned" and false means
// "mentioned but off". It does not throw on unknown types, as it only serves messages.
std::map<std::string, bool> diagnostic_feature_bits(const VkDeviceCreateInfo& info) {
    std::map<std::string, bool> bits;
    if (info.pEnabledFeatures != nullptr) {
        record_legacy(bits, *info.pEnabledFeatures);
    }
    // Single and combined structures write to the same names, so a request reads the same in
    // either form. If a name occurs twice, the later structure in the chain wins.
    const auto set = [&bits](const char* name, VkBool32 value) { bits[name] = value != 0; };
    // Counts nodes so that a cyclic chain ends after 64 steps. The host's chain may be passed here
    // without having gone through the constructor's checks.
    std::size_t visited = 0;
    for (auto* s = static_cast<const VkBaseInStructure*>(info.pNext);
         s != nullptr && visited < kMaxDeviceChain; s = s->pNext, ++visited) {
        // Switching on the plain number lets the types without an enumerator in the headers be
        // matched in the same way as the named ones.
        switch (static_cast<uint32_t>(s->sType)) {
        case kTypeFeatures2:
            record_legacy(bits, reinterpret_cast<const VkPhysicalDeviceFeatures2*>(s)->features);
            break;
        // Most of these names recur in the cases for the single structures below. A host that sets
        // shaderInt8 here thus compares as equal to an output that sets it through the
        // float16/int8 structure.
        case kTypeV12: {
            const auto& f = *reinterpret_cast<const VkPhysicalDeviceVulkan12Features*>(s);
            set("shaderFloat16", f.shaderFloat16);
            set("shaderInt8", f.shaderInt8);
            set("storageBuffer8BitAccess", f.storageBuffer8BitAccess);
            set("runtimeDescriptorArray", f.runtimeDescriptorArray);
            set("descriptorBindingVariableDescriptorCount", f.descriptorBindingVariableDescriptorCount);
            set("bufferDeviceAddress", f.bufferDeviceAddress);
            set("vulkanMemoryModel", f.vulkanMemoryModel);
            set("vulkanMemoryModelDeviceScope", f.vulkanMemoryModelDeviceScope);
            set("shaderStorageBufferArrayNonUniformIndexing", f.shaderStorageBufferArrayNonUniformIndexing);
            set("shaderSampledImageArrayNonUniformIndexing", f.shaderSampledImageArrayNonUniformIndexing);
            set("shaderStorageImageArrayNonUniformIndexing", f.shaderStorageImageArrayNonUniformIndexing);
            break;
        }
        // The two subgroup bits are reported only; the constructor neither requires nor raises
        // them.
        case kTypeV13: {
            const auto& f = *reinterpret_cast<const VkPhysicalDeviceVulkan13Features*>(s);
            set("synchronization2", f.synchronization2);
            set("shaderIntegerDotProduct", f.shaderIntegerDotProduct);
            set("subgroupSizeControl", f.subgroupSizeControl);
            set("computeFullSubgroups", f.computeFullSubgroups);
            break;
        }
        // Shares its name with the single float controls structure, matching the two places where
        // the constructor may raise the bit.
        case kTypeV14:
            set("shaderFloatControls2",
                reinterpret_cast<const Vulkan14Features*>(s)->bits[kVulkan14FloatControls2]);
            break;
        case kTypeFloat16Int8: {
            const auto& f = *reinterpret_cast<const VkPhysicalDeviceShaderFloat16Int8Features*>(s);
            set("shaderFloat16", f.shaderFloat16);
            set("shaderInt8", f.shaderInt8);
            break;
        }
        // The same five names as in the 1.2 case; a name added to one belongs in the other too, or
        // reports would differ by the form of the request.
        case kTypeIndexing: {
            const auto& f = *reinterpret_cast<const VkPhysicalDeviceDescriptorIndexingFeatures*>(s);
            set("runtimeDescriptorArray", f.runtimeDescriptorArray);
            set("descriptorBindingVariableDescriptorCount", f.descriptorBindingVariableDescriptorCount);
            set("shaderStorageBufferArrayNonUniformIndexing", f.shaderStorageBufferArrayNonUniformIndexing);
            set("shaderSampledImageArrayNonUniformIndexing", f.shaderSampledImageArrayNonUniformIndexing);
            set("shaderStorageImageArrayNonUniformIndexing", f.shaderStorageImageArrayNonUniformIndexing);
            break;
        }
        case kType8Bit:
            set("storageBuffer8BitAccess",
                reinterpret_cast<const VkPhysicalDevice8BitStorageFeatures*>(s)->storageBuffer8BitAccess);
            break;
        case kTypeDerivatives:
            set("computeDerivativeGroupLinear",
                reinterpret_cast<const ComputeDerivativesFeatures*>(s)->computeDerivativeGroupLinear);
            break;
        case kTypeMemoryModel: {
            const auto& f = *reinterpret_cast<const VkPhysicalDeviceVulkanMemoryModelFeatures*>(s);
            set("vulkanMemoryModel", f.vulkanMemoryModel);
            set("vulkanMemoryModelDeviceScope", f.vulkanMemoryModelDeviceScope);
            break;
        }
        case kTypeSubgroupSize: {
            const auto& f = *reinterpret_cast<const VkPhysicalDeviceSubgroupSizeControlFeatures*>(s);
            set("subgroupSizeControl", f.subgroupSizeControl);
            set("computeFullSubgroups", f.computeFullSubgroups);
            break;
        }
        case kTypeAddress:
            set("bufferDeviceAddress",
                reinterpret_cast<const VkPhysicalDeviceBufferDeviceAddressFeatures*>(s)->bufferDeviceAddress);
            break;
        case kTypeDot:
            set("shaderIntegerDotProduct",
                reinterpret_cast<const VkPhysicalDeviceShaderIntegerDotProductFeatures*>(s)->shaderIntegerDotProduct);
            break;
        case kTypeSync2:
            set("synchronization2",
                reinterpret_cast<const VkPhysicalDeviceSynchronization2Features*>(s)->synchronization2);
            break;
        case kTypeDescriptorBuffer:
            set("descriptorBuffer",
                reinterpret_cast<const VkPhysicalDeviceDescriptorBufferFeaturesEXT*>(s)->descriptorBuffer);
            break;
        case kTypeMutable:
            set("mutableDescriptorType",
                reinterpret_cast<const VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT*>(s)->mutableDescriptorType);
            break;
        // Reported only when a chain already holds this structure, since the negotiation does not
        // add it.
        case kTypeCooperativeMatrix:
            set("cooperativeMatrix", reinterpret_cast<const CooperativeMatrixFeatures*>(s)->bits[0]);
            break;
        case kTypeFloatControls2:
            set("shaderFloatControls2", reinterpret_cast<const ShaderFloatControls2Features*>(s)->bits[0]);
            break;
        // Reads only the first of the four bits, the one the constructor raises.
        case kTypeMixedDot:
            set("shaderMixedFloatDotProductFloat16AccFloat32",
                reinterpret_cast<const MixedFloatDotProductFeatures*>(s)->bits[0]);
            break;
        // Other types are passed over in silence, whereas clone refuses a type it does not know.
        default:
            break;
        }
    }
    return bits;
}

// Reports what the output enables beyond the host's request. It compares names and values, not
// structures, so a bit that merely moved to another structure is not listed.
std::string device_enablement_diagnostic(const VkDeviceCreateInfo& host,
                                         const VkDeviceCreateInfo& output) {
    const std::map<std::string, bool> hostBits = diagnostic_feature_bits(host);
    std::vector<std::string> features;
    // The map is ordered by name, so the features come out alphabetically and the text is the same
    // for equal requests.
    for (const auto& [name, value] : diagnostic_feature_bits(output)) {
        const auto found = hostBits.find(name);
        // A bit the host left out and a bit it set to false count alike: both are listed if the
        // output turns them on. With an empty host chain, shaderInt8 appears as
        // "shaderInt8=VK_TRUE".
        if (value && (found == hostBits.end() || !found->second)) {
            features.push_back(name + "=VK_TRUE");
        }
    }
    std::vector<std::string> extensions;
    for (uint32_t i = 0; i < output.enabledExtensionCount; ++i) {
        bool asked = false;
        // Compares by content, because the same extension may be named by two different pointers.
        // The search stops at the first match, and what has none is listed in output order.
        for (uint32_t j = 0; j < host.enabledExtensionCount && !asked; ++j) {
            asked = std::strcmp(output.ppEnabledExtensionNames[i], host.ppEnabledExtensionNames[j]) == 0;
        }
        if (!asked) {
            extensions.emplace_back(output.ppEnabledExtensionNames[i]);
        }
    }
    return "device negotiation: features not enabled in host request=[" + join(features, "none") +
           "]; extensions absent from host request=[" + join(extensions, "none") +
           "]; added to provider-owned VkDeviceCreateInfo; host must use outputCreateInfo in "
           "vkCreateDevice. This is preparation, not proof of successful device creation";
}

// Lists everything that is on in one create info, with no host request to compare against. Bits
// that are present but false are left out, and an empty list shows as empty brackets.
std::string device_contract_diagnostic(const VkDeviceCreateInfo& info) {
    std::vector<std::string> features;
    for (const auto& [name, value] : diagnostic_feature_bits(info)) {
        if (value) {
            features.push_back(name + "=VK_TRUE");
        }
    }
    std::vector<std::string> extensions;
    for (uint32_t i = 0; i < info.enabledExtensionCount; ++i) {
        extensions.emplace_back(info.ppEnabledExtensionNames[i]);
    }
    return "provider device-create contract: features=[" + join(features, "") + "]; extensions=[" +
           join(extensions, "") +
           "]; if vulkanMemoryModel is enabled, also enable vulkanMemoryModelDeviceScope; this is a "
           "contract, NOT a list of observed disabled bits";
}

} // namespace fsr4vk
