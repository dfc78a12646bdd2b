/*
 * Answers Vulkan entry points without a driver. A caller gets function pointers from Lookup; each
 * function turns its dispatchable handle back into the ScriptedVulkan behind it, appends a text to
 * calls and replies from that object's fields as they stand at that moment, so a test must set an
 * answer before the call that reads it. Object creation runs through Create, which can be told to
 * fail and otherwise hands out numbers from one shared counter, while Destroy takes them out of
 * the live set. Descriptor writes are tied to mapped memory by searching the blocks that MapMemory
 * handed out. The shared lists have no lock, so calls on one object must not overlap between
 * threads.
 */
#include "scripted_vulkan.h"

#include <cstring>
#include <string_view>

namespace ProviderTest {

namespace {

// Undoes the casts made by device(), physical() and commands(). Only those three handle kinds may
// be passed: a buffer or event handle is just a number here, and dereferencing it would read a
// wild address.
ScriptedVulkan& Of(const void* handle) {
    return *static_cast<ScriptedVulkan*>(const_cast<void*>(handle));
}

// Turns a handle into the number used for map keys and log texts. It relies on a handle being
// representable as a 64-bit integer, which holds for the pointer handles of a 64-bit build.
template <typename H>
uint64_t Raw(H handle) {
    return reinterpret_cast<uint64_t>(handle);
}

template <typename H>
H Handle(uint64_t raw) {
    return reinterpret_cast<H>(raw);
}

std::string Hex(uint64_t v) {
    // The longest result is "0x" plus 16 digits and the terminator, 19 characters, so 32 cannot
    // truncate.
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Looks up the result a test chose for a call, keyed by the exact command name without arguments.
// A name that is absent from failing succeeds. Only functions that ask here, or search failing
// themselves, can be made to fail.
VkResult Outcome(ScriptedVulkan& vk, const char* name) {
    auto it = vk.failing.find(name);
    return it == vk.failing.end() ? VK_SUCCESS : it->second;
}

// Gives the full byte size of a feature structure so that GetFeatures2 knows how many flags follow
// the header. A type has to be listed here before its flags are reported as supported.
size_t FeatureSize(VkStructureType type) {
    // Switching on the integer lets plain numbers stand as cases beside the enumerators.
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
    case 1000673000: return 32;
    case 1000528000: return 24;
    // 16 is the size of the header alone, so an unlisted structure gets zero flags written and
    // keeps what the caller put in it.
    default: return 16;
    }
}

// ---- physical device ----

void VKAPI_CALL GetProperties(VkPhysicalDevice pd, VkPhysicalDeviceProperties* p) {
    ScriptedVulkan& vk = Of(pd);
    // Clearing the structure first means that every limit other than timestampPeriod reads as
    // zero.
    vk.calls.push_back("vkGetPhysicalDeviceProperties");
    *p = {};
    p->apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 250);
    p->vendorID = 0x1234;
    p->deviceID = 0x42;
    p->driverVersion = 7;
    std::strcpy(p->deviceName, "Scripted GPU");
    p->limits.timestampPeriod = vk.timestamp_period;
}

void VKAPI_CALL GetProperties2(VkPhysicalDevice pd, VkPhysicalDeviceProperties2* p) {
    ScriptedVulkan& vk = Of(pd);
    // This call logs too, so one properties2 query leaves two entries: first the plain name, then
    // the one ending in 2.
    GetProperties(pd, &p->properties);
    vk.calls.push_back("vkGetPhysicalDeviceProperties2");
    // Walks the caller's extension chain and fills only the descriptor-buffer structure; others
    // are passed over untouched.
    for (auto* s = static_cast<VkBaseOutStructure*>(p->pNext); s != nullptr; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_PROPERTIES_EXT) {
            auto* d = reinterpret_cast<VkPhysicalDeviceDescriptorBufferPropertiesEXT*>(s);
            // The whole-structure copy below overwrites pNext with the stored one. The caller's
            // link is kept and put back, because the loop reads it next and would otherwise lose
            // the rest of the chain.
            void* next = d->pNext;
            *d = vk.descriptor_properties;
            d->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_PROPERTIES_EXT;
            d->pNext = next;
        }
    }
}

void VKAPI_CALL GetMemoryProperties(VkPhysicalDevice pd, VkPhysicalDeviceMemoryProperties* p) {
    Of(pd).calls.push_back("vkGetPhysicalDeviceMemoryProperties");
    *p = Of(pd).memory;
}

// Follows the usual two-call pattern: a null array asks for the count, the second call fills it.
// The log text ends in "count" or "fill" so the two can be told apart.
void VKAPI_CALL GetQueueFamilies(VkPhysicalDevice pd, uint32_t* count, VkQueueFamilyProperties* p) {
    Of(pd).calls.push_back(std::string{"vkGetPhysicalDeviceQueueFamilyProperties"} + (p == nullptr ? " count" : " fill"));
    if (p == nullptr) {
        *count = 1;
        return;
    }
    // With a capacity of zero nothing is written. Otherwise a single family is reported, able to
    // do both compute and graphics, and its timestamp bits come from the test.
    if (*count >= 1) {
        p[0] = {};
        p[0].queueFlags = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_GRAPHICS_BIT;
        p[0].queueCount = 1;
        p[0].timestampValidBits = Of(pd).timestamp_valid_bits;
        *count = 1;
    }
}

// Reports every flag of every known structure in the chain as supported. The walk starts at f2
// itself, so the core features are set in the same way as the chained ones.
void VKAPI_CALL GetFeatures2(VkPhysicalDevice pd, VkPhysicalDeviceFeatures2* f2) {
    Of(pd).calls.push_back("vkGetPhysicalDeviceFeatures2");
    for (auto* s = reinterpret_cast<VkBaseOutStructure*>(f2); s != nullptr; s = s->pNext) {
        const size_t size = FeatureSize(s->sType);
        // On a 64-bit build the header is a 4-byte sType, 4 bytes of padding and an 8-byte pNext,
        // so the flags begin at byte 16.
        auto* bits = reinterpret_cast<VkBool32*>(reinterpret_cast<char*>(s) + 16);
        // The size includes tail padding. A structure with one flag is 24 bytes, giving (24 - 16)
        // / 4 = 2 words: the flag and its padding, both inside the structure. For the default size
        // of 16 the loop does not run.
        for (size_t i = 0; i < (size - 16) / 4; ++i) {
            bits[i] = VK_TRUE;
        }
    }
}

VkResult VKAPI_CALL EnumerateExtensions(VkPhysicalDevice pd, const char*, uint32_t* count,
                                        VkExtensionProperties* out) {
    const std::vector<std::string>& names = Of(pd).extensions;
    Of(pd).calls.push_back(std::string{"vkEnumerateDeviceExtensionProperties"} + (out == nullptr ? " count" : " fill"));
    if (out == nullptr) {
        *count = static_cast<uint32_t>(names.size());
        return VK_SUCCESS;
    }
    for (uint32_t i = 0; i < *count && i < names.size(); ++i) {
        // Clearing the entry first supplies the terminator, since the copy below stops one
        // character short of the array's end.
        out[i] = {};
        std::strncpy(out[i].extensionName, names[i].c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
    }
    return VK_SUCCESS;
}

// ---- objects ----

template <typename Handle>
VkResult Create(VkDevice d, const char* name, const std::string& args, Handle* out) {
    // Shared path of the create functions. The call is logged before the outcome is known, so a
    // failed creation still shows in calls. On failure the out handle is left alone and no number
    // is used up. Handle in this function is the template parameter, so the assignment below is a
    // cast to the handle type and not a call of the helper with that name.
    ScriptedVulkan& vk = Of(d);
    vk.calls.push_back(std::string{name} + args);
    const VkResult result = Outcome(vk, name);
    if (result == VK_SUCCESS) {
        *out = Handle(vk.make(name));
    }
    return result;
}

void Destroy(VkDevice d, const char* name, uint64_t handle) {
    ScriptedVulkan& vk = Of(d);
    // Destroying a null handle is legal in Vulkan and does nothing; here it leaves no log entry
    // either.
    if (handle != 0) {
        vk.calls.push_back(std::string{name} + " " + Hex(handle));
        vk.destroy(handle);
    }
}

VkResult VKAPI_CALL CreateBuffer(VkDevice d, const VkBufferCreateInfo* i, const VkAllocationCallbacks*, VkBuffer* b) {
    const VkResult r = Create(d, "vkCreateBuffer", " size=" + std::to_string(i->size) + " usage=" + Hex(i->usage), b);
    if (r == VK_SUCCESS) {
        // The size is remembered because BufferRequirements receives only the handle. The entry
        // outlives DestroyBuffer, so a test can still look it up afterwards.
        Of(d).buffer_sizes[Raw(*b)] = i->size;
    }
    return r;
}
void VKAPI_CALL DestroyBuffer(VkDevice d, VkBuffer b, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyBuffer", Raw(b)); }
void VKAPI_CALL BufferRequirements(VkDevice d, VkBuffer b, VkMemoryRequirements* r) {
    ScriptedVulkan& vk = Of(d);
    vk.calls.push_back("vkGetBufferMemoryRequirements " + Hex(Raw(b)));
    *r = {};
    // Rounds up to a multiple of 256: a size of 1000 gives 1255 / 256 = 4, so 1024, while 256
    // gives 511 / 256 = 1 and stays 256. A handle with no recorded size counts as 0.
    r->size = (vk.buffer_sizes[Raw(b)] + 255) / 256 * 256;
    r->alignment = 256;
    r->memoryTypeBits = vk.buffer_memory_bits;
}
// Can fail in two ways. A failing entry "vkAllocateMemory type=1" refuses only memory type 1,
// which lets a test drive a fallback to another type; the bare name "vkAllocateMemory" refuses all
// types through Create.
VkResult VKAPI_CALL AllocateMemory(VkDevice d, const VkMemoryAllocateInfo* i, const VkAllocationCallbacks*, VkDeviceMemory* m) {
    bool address = false;
    for (auto* s = static_cast<const VkBaseInStructure*>(i->pNext); s != nullptr; s = s->pNext) {
        // The mere presence of the flags structure sets the mark; the flags inside it are not
        // examined.
        address = address || s->sType == VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    }
    ScriptedVulkan& vk = Of(d);
    const std::string key = "vkAllocateMemory type=" + std::to_string(i->memoryTypeIndex);
    auto it = vk.failing.find(key);
    if (it != vk.failing.end()) {
        // This path returns before Create, so it writes its own log entry, and only here does the
        // text end in " failed".
        vk.calls.push_back(key + " size=" + std::to_string(i->allocationSize) + " failed");
        return it->second;
    }
    return Create(d, "vkAllocateMemory", " type=" + std::to_string(i->memoryTypeIndex) +
                                         " size=" + std::to_string(i->allocationSize) +
                                         (address ? " address" : ""), m);
}
void VKAPI_CALL FreeMemory(VkDevice d, VkDeviceMemory m, const VkAllocationCallbacks*) { Destroy(d, "vkFreeMemory", Raw(m)); }
// Backs each mapping with a fresh heap block and returns its start; the offset has no influence.
// The size becomes the block's length, so it must be a real byte count and not VK_WHOLE_SIZE.
// Mapping the same memory again yields a new block and not the earlier contents.
VkResult VKAPI_CALL MapMemory(VkDevice d, VkDeviceMemory m, VkDeviceSize offset, VkDeviceSize size, VkMemoryMapFlags, void** out) {
    ScriptedVulkan& vk = Of(d);
    vk.calls.push_back("vkMapMemory " + Hex(Raw(m)) + " size=" + std::to_string(size));
    // The 0xCD fill makes bytes nobody wrote recognisable, and differs from the 0xAB that
    // GetDescriptor writes.
    vk.mappings.push_back({Raw(m), std::vector<unsigned char>(size, 0xCD)});
    *out = vk.mappings.back().bytes.data();
    return VK_SUCCESS;
}
// Only logs. The block stays in mappings, so a test can inspect the bytes after unmapping, and
// mapping_of still finds pointers into it.
void VKAPI_CALL UnmapMemory(VkDevice d, VkDeviceMemory m) { Of(d).calls.push_back("vkUnmapMemory " + Hex(Raw(m))); }
VkResult VKAPI_CALL BindBufferMemory(VkDevice d, VkBuffer b, VkDeviceMemory m, VkDeviceSize o) {
    Of(d).calls.push_back("vkBindBufferMemory " + Hex(Raw(b)) + " " + Hex(Raw(m)));
    return VK_SUCCESS;
}
VkResult VKAPI_CALL CreateImage(VkDevice d, const VkImageCreateInfo* i, const VkAllocationCallbacks*, VkImage* out) {
    return Create(d, "vkCreateImage", " " + std::to_string(i->extent.width) + "x" + std::to_string(i->extent.height) +
                                          " format=" + std::to_string(i->format), out);
}
void VKAPI_CALL DestroyImage(VkDevice d, VkImage i, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyImage", Raw(i)); }
void VKAPI_CALL ImageRequirements(VkDevice d, VkImage i, VkMemoryRequirements* r) {
    Of(d).calls.push_back("vkGetImageMemoryRequirements " + Hex(Raw(i)));
    *r = {};
    // Every image needs the same 64 KiB whatever its extent or format, and accepts the same memory
    // types as buffers do.
    r->size = 65536;
    r->alignment = 256;
    r->memoryTypeBits = Of(d).buffer_memory_bits;
}
VkResult VKAPI_CALL BindImageMemory(VkDevice d, VkImage i, VkDeviceMemory m, VkDeviceSize) {
    Of(d).calls.push_back("vkBindImageMemory " + Hex(Raw(i)) + " " + Hex(Raw(m)));
    return VK_SUCCESS;
}
VkResult VKAPI_CALL CreateView(VkDevice d, const VkImageViewCreateInfo* i, const VkAllocationCallbacks*, VkImageView* v) {
    return Create(d, "vkCreateImageView", " image=" + Hex(Raw(i->image)) + " format=" + std::to_string(i->format) +
                                              " aspect=" + std::to_string(i->subresourceRange.aspectMask), v);
}
void VKAPI_CALL DestroyView(VkDevice d, VkImageView v, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyImageView", Raw(v)); }
VkResult VKAPI_CALL CreateSampler(VkDevice d, const VkSamplerCreateInfo*, const VkAllocationCallbacks*, VkSampler* s) { return Create(d, "vkCreateSampler", "", s); }
void VKAPI_CALL DestroySampler(VkDevice d, VkSampler s, const VkAllocationCallbacks*) { Destroy(d, "vkDestroySampler", Raw(s)); }
VkResult VKAPI_CALL CreateSetLayout(VkDevice d, const VkDescriptorSetLayoutCreateInfo* i, const VkAllocationCallbacks*, VkDescriptorSetLayout* l) {
    const VkResult r = Create(d, "vkCreateDescriptorSetLayout", " bindings=" + std::to_string(i->bindingCount) + " flags=" + Hex(i->flags), l);
    if (r == VK_SUCCESS) {
        // The position in this list decides which size and offset the layout gets later, so
        // creation order matters. A failed creation takes no position.
        Of(d).set_layouts.push_back(Raw(*l));
    }
    return r;
}
void VKAPI_CALL DestroySetLayout(VkDevice d, VkDescriptorSetLayout l, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyDescriptorSetLayout", Raw(l)); }
// Reads the first push constant range without consulting the count, so callers must supply at
// least one.
VkResult VKAPI_CALL CreatePipelineLayout(VkDevice d, const VkPipelineLayoutCreateInfo* i, const VkAllocationCallbacks*, VkPipelineLayout* l) {
    return Create(d, "vkCreatePipelineLayout", " sets=" + std::to_string(i->setLayoutCount) + " push=" +
                                                   std::to_string(i->pPushConstantRanges[0].size), l);
}
void VKAPI_CALL DestroyPipelineLayout(VkDevice d, VkPipelineLayout l, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyPipelineLayout", Raw(l)); }
VkResult VKAPI_CALL CreateModule(VkDevice d, const VkShaderModuleCreateInfo* i, const VkAllocationCallbacks*, VkShaderModule* m) {
    return Create(d, "vkCreateShaderModule", " bytes=" + std::to_string(i->codeSize), m);
}
void VKAPI_CALL DestroyModule(VkDevice d, VkShaderModule m, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyShaderModule", Raw(m)); }
// Describes and creates a single pipeline from the first create info, so a call is expected to ask
// for one at a time.
VkResult VKAPI_CALL CreateCompute(VkDevice d, VkPipelineCache, uint32_t n, const VkComputePipelineCreateInfo* i, const VkAllocationCallbacks*, VkPipeline* p) {
    return Create(d, "vkCreateComputePipelines", " flags=" + Hex(i->flags) + " entry=" + i->stage.pName, p);
}
void VKAPI_CALL DestroyPipeline(VkDevice d, VkPipeline p, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyPipeline", Raw(p)); }
VkResult VKAPI_CALL CreateCache(VkDevice d, const VkPipelineCacheCreateInfo*, const VkAllocationCallbacks*, VkPipelineCache* c) { return Create(d, "vkCreatePipelineCache", "", c); }
void VKAPI_CALL DestroyCache(VkDevice d, VkPipelineCache c, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyPipelineCache", Raw(c)); }
VkResult VKAPI_CALL CreateEvent(VkDevice d, const VkEventCreateInfo*, const VkAllocationCallbacks*, VkEvent* e) {
    const VkResult r = Create(d, "vkCreateEvent", "", e);
    if (r == VK_SUCCESS) {
        // Keeps the handle so that a test can pick an event by creation order and give it a state
        // of its own in event_states. Destroyed events stay in the list.
        Of(d).events.push_back(Raw(*e));
    }
    return r;
}
void VKAPI_CALL DestroyEvent(VkDevice d, VkEvent e, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyEvent", Raw(e)); }
VkResult VKAPI_CALL EventStatus(VkDevice d, VkEvent e) {
    ScriptedVulkan& vk = Of(d);
    vk.calls.push_back("vkGetEventStatus " + Hex(Raw(e)));
    // A state set for this one event wins over event_status, the answer for all the others.
    auto it = vk.event_states.find(Raw(e));
    return it != vk.event_states.end() ? it->second : vk.event_status;
}
// Does not touch event_states: an event the test marked as set still reads as set after a reset,
// until the test changes it.
VkResult VKAPI_CALL ResetEvent(VkDevice d, VkEvent e) {
    Of(d).calls.push_back("vkResetEvent " + Hex(Raw(e)));
    return Outcome(Of(d), "vkResetEvent");
}
VkResult VKAPI_CALL CreateQueryPool(VkDevice d, const VkQueryPoolCreateInfo* i, const VkAllocationCallbacks*, VkQueryPool* q) {
    return Create(d, "vkCreateQueryPool", " type=" + std::to_string(i->queryType) + " count=" + std::to_string(i->queryCount), q);
}
void VKAPI_CALL DestroyQueryPool(VkDevice d, VkQueryPool q, const VkAllocationCallbacks*) { Destroy(d, "vkDestroyQueryPool", Raw(q)); }
// Writes made-up timestamps as tightly packed 64-bit values, stopping when either the count or the
// byte size is used up. The numbers start from pair 0 whatever first is. The data is written even
// when query_result is an error or VK_NOT_READY.
VkResult VKAPI_CALL QueryResults(VkDevice d, VkQueryPool, uint32_t first, uint32_t count, size_t size, void* data, VkDeviceSize stride, VkQueryResultFlags flags) {
    ScriptedVulkan& vk = Of(d);
    vk.calls.push_back("vkGetQueryPoolResults first=" + std::to_string(first) + " count=" + std::to_string(count) +
                       " flags=" + std::to_string(flags));
    auto* out = static_cast<uint64_t*>(data);
    for (uint32_t i = 0; i < count && (i + 1) * sizeof(uint64_t) <= size; ++i) {
        // Pass k takes k + 1 microseconds at a period of 1 ns.
        const uint64_t pair = i / 2;
        // Even queries are starts, odd ones are ends, and the pairs begin 1000000 ticks apart.
        // Queries 0 to 3 read 0, 1000, 1000000 and 1002000, so pass 0 lasts 1000 ticks and pass 1
        // lasts 2000.
        out[i] = 1000000 * pair + (i % 2 == 1 ? 1000 * (pair + 1) : 0);
    }
    return vk.query_result;
}

// ---- descriptors ----

void VKAPI_CALL LayoutSize(VkDevice d, VkDescriptorSetLayout l, VkDeviceSize* size) {
    ScriptedVulkan& vk = Of(d);
    vk.calls.push_back("vkGetDescriptorSetLayoutSizeEXT " + Hex(Raw(l)));
    // Finds the layout's creation index and maps it onto the four sizes in turn: the first layout
    // uses slot 0, the fifth uses slot 0 again. For a handle not in the list the caller's value is
    // left unchanged.
    for (size_t i = 0; i < vk.set_layouts.size(); ++i) {
        if (vk.set_layouts[i] == Raw(l)) {
            *size = vk.set_sizes[i % 4];
        }
    }
}
// Chooses its slot as LayoutSize does. The binding number is logged but does not affect the
// answer, so all bindings of one layout share an offset.
void VKAPI_CALL BindingOffset(VkDevice d, VkDescriptorSetLayout l, uint32_t binding, VkDeviceSize* offset) {
    ScriptedVulkan& vk = Of(d);
    vk.calls.push_back("vkGetDescriptorSetLayoutBindingOffsetEXT " + Hex(Raw(l)) + " binding=" + std::to_string(binding));
    for (size_t i = 0; i < vk.set_layouts.size(); ++i) {
        if (vk.set_layouts[i] == Raw(l)) {
            *offset = vk.binding_offsets[i % 4];
        }
    }
}
// Logs where a descriptor lands, as memory handle plus byte offset, instead of the raw pointer,
// which would differ from run to run.
void VKAPI_CALL GetDescriptor(VkDevice d, const VkDescriptorGetInfoEXT* info, size_t size, void* out) {
    ScriptedVulkan& vk = Of(d);
    uint64_t offset = 0;
    const ScriptedVulkan::Mapping* m = vk.mapping_of(out, offset);
    std::string what;
    // Data is a union, so the type decides which member may be read. Everything except a storage
    // buffer is read as image info, which suits sampled and storage images.
    if (info->type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER) {
        what = " address=" + Hex(info->data.pStorageBuffer->address) +
               " range=" + std::to_string(info->data.pStorageBuffer->range);
    } else {
        what = " view=" + Hex(Raw(info->data.pSampledImage->imageView)) +
               " layout=" + std::to_string(info->data.pSampledImage->imageLayout);
    }
    vk.calls.push_back("vkGetDescriptorEXT type=" + std::to_string(info->type) + " size=" + std::to_string(size) +
                       " memory=" + (m != nullptr ? Hex(m->memory) : std::string{"outside"}) +
                       " offset=" + std::to_string(offset) + what);
    // A descriptor that would run past the end of its block, or lies outside all blocks, is logged
    // but not written. The 0xAB fill lets a test tell written slots from untouched ones.
    if (m != nullptr && offset + size <= m->bytes.size()) {
        std::memset(out, 0xAB, size);
    }
}
// Derives the address from the handle: buffer 0x1000 sits at 0x10000000 and 0x1001 at 0x10010000.
// Bases are thus 64 KiB apart, and for offsets below that, shifting an address right by 16 gives
// the buffer back.
uint64_t VKAPI_CALL BufferAddress(VkDevice d, const VkBufferDeviceAddressInfo* i) {
    Of(d).calls.push_back("vkGetBufferDeviceAddress " + Hex(Raw(i->buffer)));
    return Raw(i->buffer) << 16;
}

// ---- commands ----

void Record(VkCommandBuffer cb, const std::string& text) {
    Of(cb).calls.push_back(text);
}
// Writes the global memory barriers first, then the image barriers, as one text. Stage and access
// masks are in hex, layouts in decimal; image entries carry no masks.
void VKAPI_CALL CmdBarrier(VkCommandBuffer cb, const VkDependencyInfo* d) {
    std::string t = "vkCmdPipelineBarrier2";
    for (uint32_t i = 0; i < d->memoryBarrierCount; ++i) {
        t += " memory " + Hex(d->pMemoryBarriers[i].srcStageMask) + "/" + Hex(d->pMemoryBarriers[i].srcAccessMask) +
             "->" + Hex(d->pMemoryBarriers[i].dstStageMask) + "/" + Hex(d->pMemoryBarriers[i].dstAccessMask);
    }
    for (uint32_t i = 0; i < d->imageMemoryBarrierCount; ++i) {
        const VkImageMemoryBarrier2& b = d->pImageMemoryBarriers[i];
        t += " image " + Hex(Raw(b.image)) + " " + std::to_string(b.oldLayout) + "->" + std::to_string(b.newLayout);
    }
    Record(cb, t);
}
void VKAPI_CALL CmdSetEvent(VkCommandBuffer cb, VkEvent e, const VkDependencyInfo* d) {
    Record(cb, "vkCmdSetEvent2 " + Hex(Raw(e)) + " barriers=" + std::to_string(d->memoryBarrierCount));
}
void VKAPI_CALL CmdTimestamp(VkCommandBuffer cb, VkPipelineStageFlags2 stage, VkQueryPool, uint32_t q) {
    Record(cb, "vkCmdWriteTimestamp2 " + std::to_string(q));
}
void VKAPI_CALL CmdBindPipeline(VkCommandBuffer cb, VkPipelineBindPoint, VkPipeline p) { Record(cb, "vkCmdBindPipeline " + Hex(Raw(p))); }
void VKAPI_CALL CmdPush(VkCommandBuffer cb, VkPipelineLayout, VkShaderStageFlags, uint32_t offset, uint32_t size, const void* data) {
    std::string t = "vkCmdPushConstants offset=" + std::to_string(offset) + " size=" + std::to_string(size);
    const auto* words = static_cast<const uint32_t*>(data);
    // Appends the pushed data as decimal 32-bit words. Pushing 3 and 7 at offset 0 gives
    // "vkCmdPushConstants offset=0 size=8 3 7". The data pointer already refers to the first
    // pushed word, so offset is not added to it.
    for (uint32_t i = 0; i < size / 4; ++i) {
        t += " " + std::to_string(words[i]);
    }
    Record(cb, t);
}
void VKAPI_CALL CmdDispatch(VkCommandBuffer cb, uint32_t x, uint32_t y, uint32_t z) {
    Record(cb, "vkCmdDispatch " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z));
}
void VKAPI_CALL CmdClear(VkCommandBuffer cb, VkImage i, VkImageLayout, const VkClearColorValue*, uint32_t, const VkImageSubresourceRange*) {
    Record(cb, "vkCmdClearColorImage " + Hex(Raw(i)));
}
void VKAPI_CALL CmdFill(VkCommandBuffer cb, VkBuffer b, VkDeviceSize, VkDeviceSize, uint32_t) { Record(cb, "vkCmdFillBuffer " + Hex(Raw(b))); }
void VKAPI_CALL CmdResetQueries(VkCommandBuffer cb, VkQueryPool, uint32_t first, uint32_t count) {
    Record(cb, "vkCmdResetQueryPool " + std::to_string(first) + " " + std::to_string(count));
}
void VKAPI_CALL CmdBindBuffers(VkCommandBuffer cb, uint32_t n, const VkDescriptorBufferBindingInfoEXT* infos) {
    std::string t = "vkCmdBindDescriptorBuffersEXT";
    for (uint32_t i = 0; i < n; ++i) {
        t += " " + Hex(infos[i].address);
    }
    Record(cb, t);
}
void VKAPI_CALL CmdSetOffsets(VkCommandBuffer cb, VkPipelineBindPoint, VkPipelineLayout, uint32_t first, uint32_t n, const uint32_t*, const VkDeviceSize*) {
    Record(cb, "vkCmdSetDescriptorBufferOffsetsEXT first=" + std::to_string(first) + " count=" + std::to_string(n));
}
void VKAPI_CALL CmdEmbedded(VkCommandBuffer cb, VkPipelineBindPoint, VkPipelineLayout, uint32_t set) {
    Record(cb, "vkCmdBindDescriptorBufferEmbeddedSamplersEXT set=" + std::to_string(set));
}

// Pairs a Vulkan name with its function, cast to the generic pointer type. The caller must cast it
// back to the type belonging to that name before calling.
struct Entry {
    const char* name;
    PFN_vkVoidFunction function;
};

#define QM_ENTRY(name, fn) {name, reinterpret_cast<PFN_vkVoidFunction>(&fn)}
// The KHR names share a function with the core ones, so the log shows the core name whichever was
// looked up. A new function has to be entered here to be reachable through Lookup.
const Entry kEntries[] = {
    QM_ENTRY("vkGetPhysicalDeviceProperties", GetProperties),
    QM_ENTRY("vkGetPhysicalDeviceProperties2", GetProperties2),
    QM_ENTRY("vkGetPhysicalDeviceMemoryProperties", GetMemoryProperties),
    QM_ENTRY("vkGetPhysicalDeviceQueueFamilyProperties", GetQueueFamilies),
    QM_ENTRY("vkGetPhysicalDeviceFeatures2", GetFeatures2),
    QM_ENTRY("vkEnumerateDeviceExtensionProperties", EnumerateExtensions),
    QM_ENTRY("vkCreateBuffer", CreateBuffer),
    QM_ENTRY("vkDestroyBuffer", DestroyBuffer),
    QM_ENTRY("vkGetBufferMemoryRequirements", BufferRequirements),
    QM_ENTRY("vkAllocateMemory", AllocateMemory),
    QM_ENTRY("vkFreeMemory", FreeMemory),
    QM_ENTRY("vkMapMemory", MapMemory),
    QM_ENTRY("vkUnmapMemory", UnmapMemory),
    QM_ENTRY("vkBindBufferMemory", BindBufferMemory),
    QM_ENTRY("vkCreateImage", CreateImage),
    QM_ENTRY("vkDestroyImage", DestroyImage),
    QM_ENTRY("vkGetImageMemoryRequirements", ImageRequirements),
    QM_ENTRY("vkBindImageMemory", BindImageMemory),
    QM_ENTRY("vkCreateImageView", CreateView),
    QM_ENTRY("vkDestroyImageView", DestroyView),
    QM_ENTRY("vkCreateSampler", CreateSampler),
    QM_ENTRY("vkDestroySampler", DestroySampler),
    QM_ENTRY("vkCreateDescriptorSetLayout", CreateSetLayout),
    QM_ENTRY("vkDestroyDescriptorSetLayout", DestroySetLayout),
    QM_ENTRY("vkCreatePipelineLayout", CreatePipelineLayout),
    QM_ENTRY("vkDestroyPipelineLayout", DestroyPipelineLayout),
    QM_ENTRY("vkCreateShaderModule", CreateModule),
    QM_ENTRY("vkDestroyShaderModule", DestroyModule),
    QM_ENTRY("vkCreateComputePipelines", CreateCompute),
    QM_ENTRY("vkDestroyPipeline", DestroyPipeline),
    QM_ENTRY("vkCreatePipelineCache", CreateCache),
    QM_ENTRY("vkDestroyPipelineCache", DestroyCache),
    QM_ENTRY("vkCreateEvent", CreateEvent),
    QM_ENTRY("vkDestroyEvent", DestroyEvent),
    QM_ENTRY("vkGetEventStatus", EventStatus),
    QM_ENTRY("vkResetEvent", ResetEvent),
    QM_ENTRY("vkCreateQueryPool", CreateQueryPool),
    QM_ENTRY("vkDestroyQueryPool", DestroyQueryPool),
    QM_ENTRY("vkGetQueryPoolResults", QueryResults),
    QM_ENTRY("vkGetDescriptorSetLayoutSizeEXT", LayoutSize),
    QM_ENTRY("vkGetDescriptorSetLayoutBindingOffsetEXT", BindingOffset),
    QM_ENTRY("vkGetDescriptorEXT", GetDescriptor),
    QM_ENTRY("vkGetBufferDeviceAddress", BufferAddress),
    QM_ENTRY("vkGetBufferDeviceAddressKHR", BufferAddress),
    QM_ENTRY("vkCmdPipelineBarrier2", CmdBarrier),
    QM_ENTRY("vkCmdPipelineBarrier2KHR", CmdBarrier),
    QM_ENTRY("vkCmdSetEvent2", CmdSetEvent),
    QM_ENTRY("vkCmdSetEvent2KHR", CmdSetEvent),
    QM_ENTRY("vkCmdWriteTimestamp2", CmdTimestamp),
    QM_ENTRY("vkCmdWriteTimestamp2KHR", CmdTimestamp),
    QM_ENTRY("vkCmdBindPipeline", CmdBindPipeline),
    QM_ENTRY("vkCmdPushConstants", CmdPush),
    QM_ENTRY("vkCmdDispatch", CmdDispatch),
    QM_ENTRY("vkCmdClearColorImage", CmdClear),
    QM_ENTRY("vkCmdFillBuffer", CmdFill),
    QM_ENTRY("vkCmdResetQueryPool", CmdResetQueries),
    QM_ENTRY("vkCmdBindDescriptorBuffersEXT", CmdBindBuffers),
    QM_ENTRY("vkCmdSetDescriptorBufferOffsetsEXT", CmdSetOffsets),
    QM_ENTRY("vkCmdBindDescriptorBufferEmbeddedSamplersEXT", CmdEmbedded),
};
#undef QM_ENTRY

} // namespace

ScriptedVulkan::ScriptedVulkan() {
    // With 16, 32 and 64 the four set sizes come to 128 * 16 = 2048, 64 + 128 * 32 = 4160, 128 *
    // 32 = 4096, and 16.
    UniformDescriptorSizes(*this, 16, 32, 64);
    // Type 0 device-local, 1 host-visible coherent, 2 all three.
    memory.memoryTypeCount = 3;
    memory.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    memory.memoryTypes[1].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    memory.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT |
                                          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                          VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // The heap index of each type is still zero from the member's initialiser, so all three types
    // refer to this one heap.
    memory.memoryHeapCount = 1;
    mappings.reserve(4096);  // mapped pointers stay valid
}

PFN_vkVoidFunction VKAPI_CALL ScriptedVulkan::Lookup(VkDevice device, const char* name) {
    ScriptedVulkan& vk = Of(device);
    // Checked before the table, so a test can hide a function that exists. Core and KHR names are
    // separate entries: hiding only "vkCmdSetEvent2" leaves "vkCmdSetEvent2KHR" available.
    if (vk.missing.count(name) != 0) {
        return nullptr;
    }
    for (const Entry& e : kEntries) {
        if (std::strcmp(e.name, name) == 0) {
            return e.function;
        }
    }
    return nullptr;
}

std::vector<std::string> ScriptedVulkan::commands_log() const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The layout queries do not slip in, as their names go on with "Set" after
        // "vkGetDescriptor".
        if (c.rfind("vkCmd", 0) == 0 || c.rfind("vkGetDescriptorEXT", 0) == 0) {
            out.push_back(c);
        }
    }
    return out;
}

// One counter serves all kinds of object, so no number is given out twice and the same sequence of
// calls yields the same log. The first object is 0x1000, the next 0x1001.
uint64_t ScriptedVulkan::make(const char*) {
    const uint64_t h = next_handle++;
    live.insert(h);
    return h;
}

void ScriptedVulkan::destroy(uint64_t handle) {
    // Erasing a number that is not present does nothing. Whatever remains in live at the end of a
    // test was never released.
    live.erase(handle);
}

// Finds the mapped block containing a pointer. On a miss it returns null and leaves offset as it
// was, so callers should initialise it. The result points into mappings and stays good only while
// that vector does not reallocate, which the reserve in the constructor covers for 4096 mappings.
const ScriptedVulkan::Mapping* ScriptedVulkan::mapping_of(const void* pointer, uint64_t& offset) const {
    const auto* p = static_cast<const unsigned char*>(pointer);
    for (const Mapping& m : mappings) {
        // The end is exclusive: in a 4096-byte block, offset 4095 matches and 4096 does not. Empty
        // blocks contain no address and are skipped.
        if (!m.bytes.empty() && p >= m.bytes.data() && p < m.bytes.data() + m.bytes.size()) {
            offset = static_cast<uint64_t>(p - m.bytes.data());
            return &m;
        }
    }
    return nullptr;
}

void UniformDescriptorSizes(ScriptedVulkan& vk, uint32_t sampler, uint32_t stride, uint64_t base) {
    auto& p = vk.descriptor_properties;
    // Wipes all earlier properties, so a test that wants to adjust single fields must do so after
    // this call. Fields not assigned below, such as the limits and alignments, read as zero.
    p = {};
    p.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_PROPERTIES_EXT;
    p.samplerDescriptorSize = sampler;
    p.sampledImageDescriptorSize = stride;
    p.storageImageDescriptorSize = stride;
    p.uniformBufferDescriptorSize = p.robustUniformBufferDescriptorSize = stride;
    p.storageBufferDescriptorSize = p.robustStorageBufferDescriptorSize = stride;
    p.uniformTexelBufferDescriptorSize = p.robustUniformTexelBufferDescriptorSize = stride;
    p.storageTexelBufferDescriptorSize = p.robustStorageTexelBufferDescriptorSize = stride;
    // The slots follow layout creation order: samplers first, then an array that starts after base
    // bytes, then an array from byte 0, and last a fixed 16-byte set.
    vk.set_sizes[0] = 128ull * sampler;
    vk.binding_offsets[0] = 0;
    // The size and the offset must use the same base, so that the 128 entries end exactly at the
    // end of the set: with base 64 and stride 32 the last entry covers bytes 4128 to 4159 of 4160.
    vk.set_sizes[1] = base + 128ull * stride;
    vk.binding_offsets[1] = base;
    vk.set_sizes[2] = 128ull * stride;
    vk.binding_offsets[2] = 0;
    vk.set_sizes[3] = 16;
}

} // namespace ProviderTest
