// A Vulkan layer of the tests, loaded by the real loader between a program
// and the installed driver. It offers the low-latency device extensions the
// driver lacks (VK_KHR_present_id with VK_NV_low_latency2, and
// VK_AMD_anti_lag) with their features, can report another GPU vendor, and
// writes every call of those extensions, the swapchain's latency record and
// each present's id to a log file, one line per call. The driver never sees
// any of it: the extensions' names and records are taken out of the calls
// passed down. Everything else goes straight through.
//
// Set by the environment at instance creation:
//   QM_RECORD_LAYER_LOG     the log file (appended to)
//   QM_RECORD_LAYER_OFFER   "reflex", "antilag" or "reflex,antilag"
//   QM_RECORD_LAYER_VENDOR  the vendor id every GPU reports (e.g. 0x10DE)
//   QM_RECORD_LAYER_SLEEP_MODE_RESULT  what vkSetLatencySleepModeNV answers (default 0)
//   QM_RECORD_LAYER_WITHHOLD  commands (",name,name,") the device hands out as null
//   QM_RECORD_LAYER_COUNT   "1": counts the recorded render passes, barriers,
//                           pipeline binds, push-constant and push-descriptor
//                           updates, vertex-input states and vertex-buffer
//                           binds and draws, and writes them at each present
//                           ("commands: ..."), the counts since the last one;
//                           and at the end of each render pass recorded, the
//                           draws, binds, pushes and vertex-input states and
//                           vertex-buffer binds recorded inside it
//                           ("pass: ...")
//
// The extensions' records are written here from the Vulkan registry (the
// installed headers predate them), so that the program's own declarations
// are checked against a second reading.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

// Gives a function C linkage and default visibility, so the loader can find it in the shared
// library by its plain, unmangled name.
#define QM_LAYER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// EnumerateDeviceExtensionProperties compares the requested layer name with this one to tell a
// question about this layer from one about the driver or another layer.
constexpr const char* kLayerName = "VK_LAYER_QM_record";

// VK_NV_low_latency2 (extension 506) and VK_AMD_anti_lag (extension 477).
constexpr VkStructureType kSwapchainLatencyCreateInfo = static_cast<VkStructureType>(1000505007);
constexpr VkStructureType kAntiLagFeatures = static_cast<VkStructureType>(1000476000);

// This and the structs below are read straight out of the program's memory, so the order and width
// of the fields are the binary contract. Reordering or resizing a field would make the log show
// garbage.
struct LatencySleepModeInfo {
    VkStructureType sType;
    const void* pNext;
    VkBool32 lowLatencyMode;
    VkBool32 lowLatencyBoost;
    uint32_t minimumIntervalUs;
};
// LatencySleepNV signals this semaphore to this value itself, so both fields are used and not just
// logged.
struct LatencySleepInfo {
    VkStructureType sType;
    const void* pNext;
    VkSemaphore signalSemaphore;
    uint64_t value;
};
struct SetLatencyMarkerInfo {
    VkStructureType sType;
    const void* pNext;
    uint64_t presentID;
    uint32_t marker;
};
// Chained to the swapchain's create info. CreateSwapchainKHR finds it by
// kSwapchainLatencyCreateInfo, logs its flag and unlinks it before the call goes down.
struct SwapchainLatencyCreateInfo {
    VkStructureType sType;
    const void* pNext;
    VkBool32 latencyModeEnable;
};
// Used in two directions: OfferFeatures writes antiLag when the program queries features, and
// CreateDevice reads it back when the program enables them.
struct AntiLagFeatures {
    VkStructureType sType;
    void* pNext;
    VkBool32 antiLag;
};
struct AntiLagPresentationInfo {
    VkStructureType sType;
    void* pNext;
    uint32_t stage;
    uint64_t frameIndex;
};
// pPresentationInfo may be null, which AntiLagUpdateAMD treats as an update of mode and frame
// limit without a frame stage.
struct AntiLagData {
    VkStructureType sType;
    const void* pNext;
    uint32_t mode;
    uint32_t maxFPS;
    const AntiLagPresentationInfo* pPresentationInfo;
};

constexpr const char* kPresentId = "VK_KHR_present_id";
constexpr const char* kLowLatency2 = "VK_NV_low_latency2";
constexpr const char* kAntiLag = "VK_AMD_anti_lag";

// Decides both what is hidden from the driver's extension list and what is stripped from device
// creation. An extension added to Offered() has to be added here too, or its name would be passed
// down to a driver that may not know it.
bool IsOwnExtension(const char* name) {
    return std::strcmp(name, kPresentId) == 0 || std::strcmp(name, kLowLatency2) == 0 ||
           std::strcmp(name, kAntiLag) == 0;
}

// What the environment asked for, read at instance creation.
struct Settings {
    bool reflex = false;
    bool anti_lag = false;
    // Kept apart from the number, so that "no override" doesn't need a reserved vendor id.
    bool vendor_set = false;
    uint32_t vendor = 0;
    VkResult sleep_mode_result = VK_SUCCESS;
    // Kept as the raw text with its commas, because GetDeviceProcAddr searches it for ",name,".
    std::string withhold;
    bool count = false;
    // Opened at most once and kept for the life of the process, so a second instance goes on
    // writing to the same file.
    std::FILE* log = nullptr;
};

// Guards g_settings, g_instances, g_devices and g_passes. It isn't recursive: Log, Counting,
// Offered, InPass, InstanceOf and DeviceOf take it themselves, so none of them may be called while
// it is held.
std::mutex g_mutex;
Settings g_settings;

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 1 and the values start at parameter 2.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    // Held over the text, the newline and the flush, so lines from several threads can't mix.
    // Without a log file the call does nothing.
    std::scoped_lock lock{g_mutex};
    if (g_settings.log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(g_settings.log, format, args);
    va_end(args);
    std::fputc('\n', g_settings.log);
    // Flushed line by line, so a reader sees the calls while the program still runs, and a crash
    // doesn't lose the lines before it.
    std::fflush(g_settings.log);
}

// Runs for each successfully created instance and overwrites the previous values, except the open
// log. Changing the environment between two instances therefore changes the offer for devices of
// both, since the settings are global.
void ReadSettings() {
    std::scoped_lock lock{g_mutex};
    const char* offer = std::getenv("QM_RECORD_LAYER_OFFER");
    const std::string offered = offer != nullptr ? offer : "";
    // A plain substring search, so order and separators don't matter: "reflex,antilag" sets both
    // flags, "antilag" only the second, and an unset variable neither.
    g_settings.reflex = offered.find("reflex") != std::string::npos;
    g_settings.anti_lag = offered.find("antilag") != std::string::npos;
    const char* vendor = std::getenv("QM_RECORD_LAYER_VENDOR");
    g_settings.vendor_set = vendor != nullptr && vendor[0] != '\0';
    // Base 0 lets the prefix choose the number system: "0x10DE" is read as hexadecimal and gives
    // 4318, and "4318" gives the same.
    g_settings.vendor = g_settings.vendor_set ? std::strtoul(vendor, nullptr, 0) : 0;
    const char* result = std::getenv("QM_RECORD_LAYER_SLEEP_MODE_RESULT");
    g_settings.sleep_mode_result =
        result != nullptr ? static_cast<VkResult>(std::atoi(result)) : VK_SUCCESS;
    const char* withhold = std::getenv("QM_RECORD_LAYER_WITHHOLD");
    g_settings.withhold = withhold != nullptr ? withhold : "";
    const char* count = std::getenv("QM_RECORD_LAYER_COUNT");
    g_settings.count = count != nullptr && std::strcmp(count, "1") == 0;
    const char* log = std::getenv("QM_RECORD_LAYER_LOG");
    // An already open file is kept, even if the variable names another one by now. Append mode
    // keeps the lines of earlier runs.
    if (g_settings.log == nullptr && log != nullptr && log[0] != '\0') {
        g_settings.log = std::fopen(log, "a");
    }
}

/// The extensions this layer offers now.
std::vector<VkExtensionProperties> Offered() {
    // The list is built afresh from the settings under the lock and returned by value, so callers
    // can go through it without holding the mutex.
    std::scoped_lock lock{g_mutex};
    std::vector<VkExtensionProperties> list;
    const auto add = [&list](const char* name, uint32_t version) {
        VkExtensionProperties e{};
        // One byte less than the array is copied. The struct was zeroed, so the last byte stays
        // the terminator even for a name that fills the array.
        std::strncpy(e.extensionName, name, VK_MAX_EXTENSION_NAME_SIZE - 1);
        e.specVersion = version;
        list.push_back(e);
    };
    // The two names are offered together because the low-latency calls identify frames by present
    // ids. A program gets both or neither.
    if (g_settings.reflex) {
        add(kPresentId, 1);
        add(kLowLatency2, 2);
    }
    if (g_settings.anti_lag) {
        add(kAntiLag, 1);
    }
    return list;
}

// A dispatchable Vulkan handle points to an object whose first word is the loader's dispatch
// pointer. Physical devices share that word with their instance, and queues and command buffers
// share it with their device, so one map entry serves them all. The handle must be non-null and
// still alive, because its memory is read.
void* Key(const void* handle) {
    return *static_cast<void* const*>(handle);
}

// What the layer needs to reach the next layer or driver for one instance. Pointers the next layer
// doesn't provide stay null.
struct InstanceData {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr next_gipa = nullptr;
    PFN_vkDestroyInstance destroy = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerate_device_extensions = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 features2 = nullptr;
    // The KHR alias has the same signature as the core function. It is the fallback for an
    // instance where the core name isn't available.
    PFN_vkGetPhysicalDeviceFeatures2 features2_khr = nullptr;
    PFN_vkGetPhysicalDeviceProperties properties = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 properties2 = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 properties2_khr = nullptr;
};

// The next layer's device functions, fetched once in CreateDevice. The layer's own functions call
// through these, so commands withheld from the program don't affect them.
struct DeviceData {
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetDeviceProcAddr next_gdpa = nullptr;
    PFN_vkDestroyDevice destroy = nullptr;
    PFN_vkCreateSwapchainKHR create_swapchain = nullptr;
    PFN_vkQueuePresentKHR queue_present = nullptr;
    PFN_vkSignalSemaphore signal_semaphore = nullptr;
    PFN_vkCmdBeginRendering begin_rendering = nullptr;
    PFN_vkCmdEndRendering end_rendering = nullptr;
    PFN_vkCmdPipelineBarrier barrier = nullptr;
    PFN_vkCmdPipelineBarrier2 barrier2 = nullptr;
    PFN_vkCmdBindPipeline bind_pipeline = nullptr;
    PFN_vkCmdPushConstants push_constants = nullptr;
    PFN_vkCmdPushDescriptorSetKHR push_descriptors = nullptr;
    PFN_vkCmdDraw draw = nullptr;
    PFN_vkCmdDrawIndexed draw_indexed = nullptr;
    PFN_vkCmdSetVertexInputEXT set_vertex_input = nullptr;
    PFN_vkCmdBindVertexBuffers bind_vertex_buffers = nullptr;
    PFN_vkCmdBindVertexBuffers2 bind_vertex_buffers2 = nullptr;
    // Set when the program enabled the low-latency extension itself; enabling only present ids
    // leaves it false. It decides whether DeviceCommand hands out the low-latency functions and
    // whether SignalSemaphore logs.
    bool reflex = false;
    bool anti_lag = false;
};

/// The counted commands recorded since the last present.
struct Counts {
    // Atomic because command buffers may be recorded on several threads at once. The numbers count
    // recording, not execution: a buffer recorded once and submitted twice adds its commands once.
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> barriers{0};
    std::atomic<uint64_t> binds{0};
    std::atomic<uint64_t> push_constants{0};
    std::atomic<uint64_t> push_descriptors{0};
    std::atomic<uint64_t> draws{0};
    std::atomic<uint64_t> vertex_inputs{0};
    std::atomic<uint64_t> vertex_buffers{0};
};
Counts g_counts;

/// What each command buffer recorded inside its open render pass.
struct PassCounts {
    // Plain integers are enough here, since they are touched only under g_mutex or in a local
    // copy.
    uint64_t draws = 0;
    uint64_t binds = 0;
    uint64_t push_constants = 0;
    uint64_t push_descriptors = 0;
    uint64_t vertex_inputs = 0;
    uint64_t vertex_buffers = 0;
};
// Keyed by the command buffer itself and not by Key(), because command buffers of one device share
// the same dispatch pointer and their passes would run together. An entry exists from
// CmdBeginRendering to CmdEndRendering.
std::unordered_map<VkCommandBuffer, PassCounts> g_passes;

/// Counts into the command buffer's open pass, if it has one.
void InPass(VkCommandBuffer cmd, uint64_t PassCounts::*counter) {
    // The member pointer picks the field to raise. A command recorded outside a pass finds no
    // entry and shows up only in g_counts.
    std::scoped_lock lock{g_mutex};
    const auto found = g_passes.find(cmd);
    if (found != g_passes.end()) {
        ++(found->second.*counter);
    }
}

// Takes the mutex for the read, so it has to be called before or after a locked section, not
// inside one.
bool Counting() {
    std::scoped_lock lock{g_mutex};
    return g_settings.count;
}

void LogCounts();

// Both maps use the dispatch pointer from Key(), so a lookup works with the handle itself or with
// a child of it, such as a physical device or a queue.
std::unordered_map<void*, InstanceData> g_instances;
std::unordered_map<void*, DeviceData> g_devices;

// Returns a copy, so the caller can call down to the driver without holding the mutex. An unknown
// handle gives a record of null pointers, which DestroyInstance and GetInstanceProcAddr test for.
InstanceData InstanceOf(const void* handle) {
    std::scoped_lock lock{g_mutex};
    const auto found = g_instances.find(Key(handle));
    return found != g_instances.end() ? found->second : InstanceData{};
}

// Accepts a device, queue or command buffer. Like InstanceOf it returns a copy, or an empty record
// for an unknown handle.
DeviceData DeviceOf(const void* handle) {
    std::scoped_lock lock{g_mutex};
    const auto found = g_devices.find(Key(handle));
    return found != g_devices.end() ? found->second : DeviceData{};
}

/// Takes the records of `types` out of a chain for the length of a call
/// into the layer below, and puts them back after it.
class Unlinked {
public:
    Unlinked(const void** head, std::initializer_list<VkStructureType> types) {
        // link is the address of the pointer that leads to the current node: first the head, later
        // the pNext of the last node kept. Removing the first node therefore needs no special
        // case.
        const void** link = head;
        while (*link != nullptr) {
            // The const is cast away because the program's own nodes are edited in place. The
            // chain isn't copied, since the size of an unknown record can't be known.
            auto* node = const_cast<VkBaseOutStructure*>(static_cast<const VkBaseOutStructure*>(*link));
            bool drop = false;
            for (const VkStructureType type : types) {
                drop = drop || node->sType == type;
            }
            if (drop) {
                // After a removal link stays where it is, so neighbouring matches are caught too.
                // For A, B, C with A and B unwanted, the head moves to B and then to C, with
                // (head, A) and (head, B) noted. The removed nodes keep their own pNext.
                removed.emplace_back(link, node);
                *link = node->pNext;
            } else {
                // Only a kept node moves link on, to that node's pNext.
                link = const_cast<const void**>(reinterpret_cast<void**>(&node->pNext));
            }
        }
    }
    ~Unlinked() {
        // Has to run backwards when neighbours were removed from the same place. In the example
        // above, the head is set to B and then to A, whose pNext still leads to B, which restores
        // A, B, C. Forwards, the head would end at B and A would be lost.
        for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
            *it->first = it->second;
        }
    }
    Unlinked(const Unlinked&) = delete;
    Unlinked& operator=(const Unlinked&) = delete;

private:
    // Pairs of the pointer that was changed and the node it led to, in order of removal. The head
    // and the kept nodes must outlive this object, because the destructor writes through these
    // addresses.
    std::vector<std::pair<const void**, const void*>> removed;
};

template <typename T>
const T* Find(const void* chain, VkStructureType type) {
    // Walks the chain through the common header of sType and pNext and returns the first match, or
    // null. The result points into the program's own memory, so it is valid only as long as the
    // program's chain is.
    for (auto* node = static_cast<const VkBaseInStructure*>(chain); node != nullptr;
         node = node->pNext) {
        if (node->sType == type) {
            return reinterpret_cast<const T*>(node);
        }
    }
    return nullptr;
}

// ---- Instance-level calls ----

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
    // The loader puts its link record in the pNext chain of the create info. Other records may
    // come first, or share the sType with another function, so both fields are checked.
    auto* link = const_cast<VkLayerInstanceCreateInfo*>(
        static_cast<const VkLayerInstanceCreateInfo*>(info->pNext));
    while (link != nullptr && !(link->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO &&
                                link->function == VK_LAYER_LINK_INFO)) {
        link = const_cast<VkLayerInstanceCreateInfo*>(
            static_cast<const VkLayerInstanceCreateInfo*>(link->pNext));
    }
    if (link == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // Moves the loader's list on by one, so the next layer finds its own entry there. Without this
    // step it would read this layer's entry again. It has to happen before the call down.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // No instance exists yet, so vkCreateInstance is asked for with a null handle.
    const auto create =
        reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    const VkResult result = create(info, allocator, instance);
    if (result != VK_SUCCESS) {
        return result;
    }
    // Takes the mutex itself, so it must come before the lock further down.
    ReadSettings();
    InstanceData data;
    data.instance = *instance;
    data.next_gipa = next;
    const auto get = [&](const char* name) { return next(*instance, name); };
    data.destroy = reinterpret_cast<PFN_vkDestroyInstance>(get("vkDestroyInstance"));
    data.enumerate_device_extensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        get("vkEnumerateDeviceExtensionProperties"));
    // Either name can come back null, depending on the instance's API version and extensions.
    // GetPhysicalDeviceFeatures2 picks the one that is there.
    data.features2 =
        reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(get("vkGetPhysicalDeviceFeatures2"));
    data.features2_khr =
        reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(get("vkGetPhysicalDeviceFeatures2KHR"));
    data.properties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(get("vkGetPhysicalDeviceProperties"));
    data.properties2 = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
        get("vkGetPhysicalDeviceProperties2"));
    data.properties2_khr = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(
        get("vkGetPhysicalDeviceProperties2KHR"));
    std::scoped_lock lock{g_mutex};
    // The instance is usable for lookups only from here on, so the entry goes in with its pointers
    // already filled.
    g_instances[Key(*instance)] = data;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance,
                                           const VkAllocationCallbacks* allocator) {
    // Copied first, because the entry is erased before its destroy function is needed.
    const InstanceData data = InstanceOf(instance);
    {
        std::scoped_lock lock{g_mutex};
        // Erased before the destroy call: Key() reads the instance's memory, which is gone
        // afterwards, and the same dispatch pointer could then come back with a new instance.
        g_instances.erase(Key(instance));
    }
    if (data.destroy != nullptr) {
        data.destroy(instance, allocator);
    }
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice gpu,
                                                                  const char* layer,
                                                                  uint32_t* count,
                                                                  VkExtensionProperties* out) {
    std::vector<VkExtensionProperties> list;
    // Asked about this layer by name, the answer is just its own offer and the driver isn't
    // called. Asked about another layer, the question is passed down unchanged.
    if (layer != nullptr && std::strcmp(layer, kLayerName) == 0) {
        list = Offered();
    } else {
        const InstanceData data = InstanceOf(gpu);
        if (layer != nullptr) {
            return data.enumerate_device_extensions(gpu, layer, count, out);
        }
        uint32_t below = 0;
        // The usual two calls: the first gets the count, the second fills the array. The driver's
        // whole list is needed even when the program only wants a count, because entries are
        // dropped from it.
        VkResult result = data.enumerate_device_extensions(gpu, nullptr, &below, nullptr);
        if (result != VK_SUCCESS) {
            return result;
        }
        std::vector<VkExtensionProperties> driver(below);
        result = data.enumerate_device_extensions(gpu, nullptr, &below, driver.data());
        // VK_INCOMPLETE means the list grew between the two calls. What was written is still
        // usable, so only real errors end the query.
        if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
            return result;
        }
        // The second call sets the count to the entries it wrote, so a list that shrank leaves no
        // blank entries at the end.
        driver.resize(below);
        // The loader lists the manifest's extensions too: only what is
        // offered now stays.
        for (const VkExtensionProperties& e : driver) {
            // A driver's own entry for one of these names is dropped as well. The settings alone
            // decide whether the name appears, and it can't appear twice.
            if (!IsOwnExtension(e.extensionName)) {
                list.push_back(e);
            }
        }
        for (const VkExtensionProperties& e : Offered()) {
            list.push_back(e);
        }
    }
    if (out == nullptr) {
        *count = static_cast<uint32_t>(list.size());
        return VK_SUCCESS;
    }
    // Follows Vulkan's rule for a short array: with 5 extensions and room for 3, three are copied,
    // the count is set to 3 and VK_INCOMPLETE is returned.
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(list.size()));
    std::memcpy(out, list.data(), n * sizeof(VkExtensionProperties));
    *count = n;
    return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Must run after the driver has filled the chain, so that its answers are overwritten and not the
// other way round. It writes only to records the program chained itself.
void OfferFeatures(VkPhysicalDeviceFeatures2* features) {
    bool reflex = false;
    bool anti_lag = false;
    {
        std::scoped_lock lock{g_mutex};
        // The two flags are copied out, so the mutex isn't held while the program's chain is
        // walked.
        reflex = g_settings.reflex;
        anti_lag = g_settings.anti_lag;
    }
    for (auto* node = static_cast<VkBaseOutStructure*>(features->pNext); node != nullptr;
         node = node->pNext) {
        // Written as false too when not offered, even if the driver supports present ids, so the
        // feature agrees with the filtered extension list.
        if (node->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR) {
            reinterpret_cast<VkPhysicalDevicePresentIdFeaturesKHR*>(node)->presentId =
                reflex ? VK_TRUE : VK_FALSE;
        } else if (node->sType == kAntiLagFeatures) {
            reinterpret_cast<AntiLagFeatures*>(node)->antiLag = anti_lag ? VK_TRUE : VK_FALSE;
        }
    }
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice gpu,
                                                      VkPhysicalDeviceFeatures2* features) {
    const InstanceData data = InstanceOf(gpu);
    (data.features2 != nullptr ? data.features2 : data.features2_khr)(gpu, features);
    OfferFeatures(features);
}

// Changes only the vendor id; the device id, name and limits stay the driver's. Called after the
// driver has filled the struct, or the driver would overwrite it.
void ReportVendor(VkPhysicalDeviceProperties& properties) {
    std::scoped_lock lock{g_mutex};
    if (g_settings.vendor_set) {
        properties.vendorID = g_settings.vendor;
    }
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties(VkPhysicalDevice gpu,
                                                       VkPhysicalDeviceProperties* properties) {
    InstanceOf(gpu).properties(gpu, properties);
    ReportVendor(*properties);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice gpu,
                                                        VkPhysicalDeviceProperties2* properties) {
    const InstanceData data = InstanceOf(gpu);
    (data.properties2 != nullptr ? data.properties2 : data.properties2_khr)(gpu, properties);
    ReportVendor(properties->properties);
}

// ---- Device-level calls ----

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice gpu, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator,
                                            VkDevice* device) {
    // The same search as in CreateInstance, with the loader's device record.
    auto* link = const_cast<VkLayerDeviceCreateInfo*>(
        static_cast<const VkLayerDeviceCreateInfo*>(info->pNext));
    while (link != nullptr && !(link->sType == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO &&
                                link->function == VK_LAYER_LINK_INFO)) {
        link = const_cast<VkLayerDeviceCreateInfo*>(
            static_cast<const VkLayerDeviceCreateInfo*>(link->pNext));
    }
    if (link == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const PFN_vkGetInstanceProcAddr next_gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr next_gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    // Moved on before the call down, so the next layer reads its own entry.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // A physical device has its instance's dispatch pointer, which is how the instance is found
    // from gpu.
    const InstanceData instance = InstanceOf(gpu);
    const auto create =
        reinterpret_cast<PFN_vkCreateDevice>(next_gipa(instance.instance, "vkCreateDevice"));

    // The own extensions and their features are the layer's alone.
    DeviceData data;
    // The names passed down. The strings still belong to the program; only the array of pointers
    // is new, and it has to live until the create call returns.
    std::vector<const char*> names;
    std::string own;
    for (uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        const char* name = info->ppEnabledExtensionNames[i];
        if (IsOwnExtension(name)) {
            // The separator is added only from the second name on, so the log reads "A B" without
            // a blank at either end.
            own += own.empty() ? "" : " ";
            own += name;
            // Present ids alone set neither flag, since that extension brings no functions of its
            // own.
            data.reflex = data.reflex || std::strcmp(name, kLowLatency2) == 0;
            data.anti_lag = data.anti_lag || std::strcmp(name, kAntiLag) == 0;
        } else {
            names.push_back(name);
        }
    }
    // Looked up before the records are unlinked, because Find wouldn't reach them during the call.
    const auto* present_id = Find<VkPhysicalDevicePresentIdFeaturesKHR>(
        info->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR);
    const auto* anti_lag = Find<AntiLagFeatures>(info->pNext, kAntiLagFeatures);
    // Written before the call down, so the request is in the log even if the creation fails. A
    // feature prints -1 when its record isn't in the chain, which sets it apart from 0, a record
    // that leaves the feature off.
    Log("device extensions: %s; features: presentId %d antiLag %d",
        own.empty() ? "none" : own.c_str(), present_id != nullptr ? present_id->presentId : -1,
        anti_lag != nullptr ? anti_lag->antiLag : -1);
    // A shallow copy: the count, the names and the head of the chain can be changed without
    // touching the program's struct.
    VkDeviceCreateInfo local = *info;
    local.enabledExtensionCount = static_cast<uint32_t>(names.size());
    local.ppEnabledExtensionNames = names.data();
    VkResult result;
    {
        // The block ends the unlinking right after the call, so the program gets its chain back
        // whether the creation succeeded or not.
        const Unlinked unlinked{&local.pNext, {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR,
                                               kAntiLagFeatures}};
        result = create(gpu, &local, allocator, device);
    }
    if (result != VK_SUCCESS) {
        return result;
    }
    data.device = *device;
    data.next_gdpa = next_gdpa;
    data.destroy = reinterpret_cast<PFN_vkDestroyDevice>(next_gdpa(*device, "vkDestroyDevice"));
    data.create_swapchain =
        reinterpret_cast<PFN_vkCreateSwapchainKHR>(next_gdpa(*device, "vkCreateSwapchainKHR"));
    data.queue_present =
        reinterpret_cast<PFN_vkQueuePresentKHR>(next_gdpa(*device, "vkQueuePresentKHR"));
    data.signal_semaphore =
        reinterpret_cast<PFN_vkSignalSemaphore>(next_gdpa(*device, "vkSignalSemaphore"));
    // Tries the core name first and the extension's name second. A device that has dynamic
    // rendering only as an extension may answer null for "vkCmdBeginRendering" but not for
    // "vkCmdBeginRenderingKHR". A null second name means there is no alias to try.
    const auto next = [&](const char* core, const char* khr) {
        PFN_vkVoidFunction found = next_gdpa(*device, core);
        return found != nullptr || khr == nullptr ? found : next_gdpa(*device, khr);
    };
    data.begin_rendering = reinterpret_cast<PFN_vkCmdBeginRendering>(
        next("vkCmdBeginRendering", "vkCmdBeginRenderingKHR"));
    data.end_rendering = reinterpret_cast<PFN_vkCmdEndRendering>(
        next("vkCmdEndRendering", "vkCmdEndRenderingKHR"));
    data.barrier = reinterpret_cast<PFN_vkCmdPipelineBarrier>(next("vkCmdPipelineBarrier", nullptr));
    data.barrier2 = reinterpret_cast<PFN_vkCmdPipelineBarrier2>(
        next("vkCmdPipelineBarrier2", "vkCmdPipelineBarrier2KHR"));
    data.bind_pipeline = reinterpret_cast<PFN_vkCmdBindPipeline>(next("vkCmdBindPipeline", nullptr));
    data.push_constants =
        reinterpret_cast<PFN_vkCmdPushConstants>(next("vkCmdPushConstants", nullptr));
    data.push_descriptors = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
        next("vkCmdPushDescriptorSetKHR", nullptr));
    data.draw = reinterpret_cast<PFN_vkCmdDraw>(next("vkCmdDraw", nullptr));
    data.draw_indexed = reinterpret_cast<PFN_vkCmdDrawIndexed>(next("vkCmdDrawIndexed", nullptr));
    // May stay null. DeviceCommand checks this pointer before handing out the wrapper, so a
    // program can still tell that the driver lacks the command.
    data.set_vertex_input =
        reinterpret_cast<PFN_vkCmdSetVertexInputEXT>(next("vkCmdSetVertexInputEXT", nullptr));
    data.bind_vertex_buffers =
        reinterpret_cast<PFN_vkCmdBindVertexBuffers>(next("vkCmdBindVertexBuffers", nullptr));
    data.bind_vertex_buffers2 = reinterpret_cast<PFN_vkCmdBindVertexBuffers2>(
        next("vkCmdBindVertexBuffers2", "vkCmdBindVertexBuffers2EXT"));
    std::scoped_lock lock{g_mutex};
    // Stored under the device's dispatch pointer, so queues and command buffers of this device
    // lead to the same record.
    g_devices[Key(*device)] = data;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    const DeviceData data = DeviceOf(device);
    {
        std::scoped_lock lock{g_mutex};
        // As with the instance, the entry goes while the handle can still be read, and the copy
        // above keeps the destroy pointer.
        g_devices.erase(Key(device));
    }
    if (data.destroy != nullptr) {
        data.destroy(device, allocator);
    }
}

VKAPI_ATTR VkResult VKAPI_CALL CreateSwapchainKHR(VkDevice device,
                                                  const VkSwapchainCreateInfoKHR* info,
                                                  const VkAllocationCallbacks* allocator,
                                                  VkSwapchainKHR* swapchain) {
    const DeviceData data = DeviceOf(device);
    // Taken from the program's chain before the unlinking. The record itself isn't changed or
    // freed, so it can still be read after the call.
    const auto* latency = Find<SwapchainLatencyCreateInfo>(info->pNext, kSwapchainLatencyCreateInfo);
    VkSwapchainCreateInfoKHR local = *info;
    VkResult result;
    {
        const Unlinked unlinked{&local.pNext, {kSwapchainLatencyCreateInfo}};
        result = data.create_swapchain(device, &local, allocator, swapchain);
    }
    // Logged whatever the result, so a failed creation leaves a line as well. "none" means the
    // record was absent, while "0" means it was there with the mode off.
    if (latency != nullptr) {
        Log("swapchain latency %u", latency->latencyModeEnable);
    } else {
        Log("swapchain latency none");
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info) {
    // A queue shares its device's dispatch pointer, so it can be used for the lookup.
    const DeviceData data = DeviceOf(queue);
    const auto* ids = Find<VkPresentIdKHR>(info->pNext, VK_STRUCTURE_TYPE_PRESENT_ID_KHR);
    // Only the first swapchain's id is written, so a present to several swapchains still gives one
    // line.
    if (ids != nullptr && ids->swapchainCount > 0 && ids->pPresentIds != nullptr) {
        Log("present %" PRIu64, ids->pPresentIds[0]);
    }
    // The present's line comes before its "commands:" line, and both are written before the driver
    // is called. A reader can rely on that order.
    if (Counting()) {
        LogCounts();
    }
    VkPresentInfoKHR local = *info;
    // Declared after local, so it is destroyed first, while local.pNext still exists. The chain is
    // put back once the driver has returned.
    const Unlinked unlinked{&local.pNext, {VK_STRUCTURE_TYPE_PRESENT_ID_KHR}};
    return data.queue_present(queue, &local);
}

VKAPI_ATTR VkResult VKAPI_CALL SetLatencySleepModeNV(VkDevice, VkSwapchainKHR swapchain,
                                                     const LatencySleepModeInfo* info) {
    // The swapchain is logged as 1 or 0 for present or null, because handle values differ from run
    // to run and couldn't be compared.
    Log("sleep mode swapchain %d low latency %u boost %u interval %u",
        swapchain != VK_NULL_HANDLE ? 1 : 0, info->lowLatencyMode, info->lowLatencyBoost,
        info->minimumIntervalUs);
    // Taken only after Log has released it. Locking earlier would block for good.
    std::scoped_lock lock{g_mutex};
    return g_settings.sleep_mode_result;
}

VKAPI_ATTR VkResult VKAPI_CALL LatencySleepNV(VkDevice device, VkSwapchainKHR,
                                              const LatencySleepInfo* info) {
    // Logged before the signal, so this line precedes whatever the program logs or calls once it
    // is woken.
    Log("sleep %" PRIu64, info->value);
    // The frame may start at once: the semaphore is signalled right away.
    const DeviceData data = DeviceOf(device);
    const VkSemaphoreSignalInfo signal{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr,
                                       info->signalSemaphore, info->value};
    // Goes straight to the next layer and not through SignalSemaphore, so a sleep leaves only its
    // "sleep" line and the "signal" lines are the program's own.
    return data.signal_semaphore(device, &signal);
}

VKAPI_ATTR void VKAPI_CALL SetLatencyMarkerNV(VkDevice, VkSwapchainKHR,
                                              const SetLatencyMarkerInfo* info) {
    // The marker is written as its raw number, so the log shows the value the program really
    // passed.
    Log("marker %" PRIu64 " %u", info->presentID, info->marker);
}

VKAPI_ATTR void VKAPI_CALL GetLatencyTimingsNV(VkDevice, VkSwapchainKHR, void* timings) {
    // VkGetLatencyMarkerInfoNV: no timings are kept.
    struct Info {
        VkStructureType sType;
        const void* pNext;
        uint32_t timingCount;
        void* pTimings;
    };
    // A count of zero tells the program that no timing entries were filled in, so pTimings is
    // neither read nor written.
    static_cast<Info*>(timings)->timingCount = 0;
}

// Has no effect and leaves no log line. It exists because a program that enabled the extension may
// fetch and call it.
VKAPI_ATTR void VKAPI_CALL QueueNotifyOutOfBandNV(VkQueue, const void*) {}

VKAPI_ATTR void VKAPI_CALL AntiLagUpdateAMD(VkDevice, const AntiLagData* data) {
    // Decides between two line formats: without a presentation record the line ends after the
    // frame limit, with one it also names the stage and the frame.
    const AntiLagPresentationInfo* presentation = data->pPresentationInfo;
    if (presentation == nullptr) {
        Log("anti-lag mode %u fps %u", data->mode, data->maxFPS);
        return;
    }
    Log("anti-lag mode %u fps %u %s %" PRIu64, data->mode, data->maxFPS,
        presentation->stage == 0 ? "input" : "present", presentation->frameIndex);
}

VKAPI_ATTR VkResult VKAPI_CALL SignalSemaphore(VkDevice device, const VkSemaphoreSignalInfo* info) {
    const DeviceData data = DeviceOf(device);
    // Limited to devices with the low-latency extension, where semaphore signals belong to the
    // sequence being recorded. Other devices' signals pass without a line.
    if (data.reflex) {
        Log("signal %" PRIu64, info->value);
    }
    return data.signal_semaphore(device, info);
}

// ---- Counted commands (QM_RECORD_LAYER_COUNT=1) ----

void Add(std::atomic<uint64_t>& counter) {
    // Relaxed order is enough, since each counter stands alone and no other data is published
    // through it.
    counter.fetch_add(1, std::memory_order_relaxed);
}

VKAPI_ATTR void VKAPI_CALL CmdBeginRendering(VkCommandBuffer cmd, const VkRenderingInfo* info) {
    Add(g_counts.passes);
    {
        std::scoped_lock lock{g_mutex};
        // Assigning a fresh record starts from zero even if an entry for this command buffer was
        // left behind.
        g_passes[cmd] = PassCounts{};
    }
    // The mutex is free again here: DeviceOf takes it, and the driver is called without it.
    DeviceOf(cmd).begin_rendering(cmd, info);
}

VKAPI_ATTR void VKAPI_CALL CmdEndRendering(VkCommandBuffer cmd) {
    // Stays all zero if no pass was open for this command buffer, and the line is then written
    // with zeros.
    PassCounts pass;
    {
        std::scoped_lock lock{g_mutex};
        const auto found = g_passes.find(cmd);
        if (found != g_passes.end()) {
            pass = found->second;
            // Removed at the end of the pass, so commands recorded after it no longer count as
            // inside one. For example, begin, one bind, two draws, end gives "draws 2 binds 1",
            // and a later bind raises only the total.
            g_passes.erase(found);
        }
    }
    // Written when the pass is recorded, not when it runs. Passes recorded on several threads can
    // appear in any order.
    Log("pass: draws %llu binds %llu push constants %llu push descriptors %llu vertex inputs %llu "
        "vertex buffers %llu",
        static_cast<unsigned long long>(pass.draws), static_cast<unsigned long long>(pass.binds),
        static_cast<unsigned long long>(pass.push_constants),
        static_cast<unsigned long long>(pass.push_descriptors),
        static_cast<unsigned long long>(pass.vertex_inputs),
        static_cast<unsigned long long>(pass.vertex_buffers));
    DeviceOf(cmd).end_rendering(cmd);
}

VKAPI_ATTR void VKAPI_CALL CmdPipelineBarrier(VkCommandBuffer cmd, VkPipelineStageFlags from,
                                              VkPipelineStageFlags to, VkDependencyFlags flags,
                                              uint32_t memory_count,
                                              const VkMemoryBarrier* memory,
                                              uint32_t buffer_count,
                                              const VkBufferMemoryBarrier* buffers,
                                              uint32_t image_count,
                                              const VkImageMemoryBarrier* images) {
    // Counts calls, not barriers: one call with three image barriers adds 1. Barriers have no
    // field in PassCounts, so they appear only in the "commands:" line.
    Add(g_counts.barriers);
    DeviceOf(cmd).barrier(cmd, from, to, flags, memory_count, memory, buffer_count, buffers,
                          image_count, images);
}

VKAPI_ATTR void VKAPI_CALL CmdPipelineBarrier2(VkCommandBuffer cmd, const VkDependencyInfo* info) {
    Add(g_counts.barriers);
    DeviceOf(cmd).barrier2(cmd, info);
}

VKAPI_ATTR void VKAPI_CALL CmdBindPipeline(VkCommandBuffer cmd, VkPipelineBindPoint point,
                                           VkPipeline pipeline) {
    // The total and the pass are counted separately: the total in any case, the pass only if one
    // is open. Compute binds count the same as graphics binds.
    Add(g_counts.binds);
    InPass(cmd, &PassCounts::binds);
    DeviceOf(cmd).bind_pipeline(cmd, point, pipeline);
}

VKAPI_ATTR void VKAPI_CALL CmdPushConstants(VkCommandBuffer cmd, VkPipelineLayout layout,
                                            VkShaderStageFlags stages, uint32_t offset,
                                            uint32_t size, const void* values) {
    Add(g_counts.push_constants);
    InPass(cmd, &PassCounts::push_constants);
    DeviceOf(cmd).push_constants(cmd, layout, stages, offset, size, values);
}

VKAPI_ATTR void VKAPI_CALL CmdPushDescriptorSetKHR(VkCommandBuffer cmd, VkPipelineBindPoint point,
                                                   VkPipelineLayout layout, uint32_t set,
                                                   uint32_t count,
                                                   const VkWriteDescriptorSet* writes) {
    Add(g_counts.push_descriptors);
    InPass(cmd, &PassCounts::push_descriptors);
    DeviceOf(cmd).push_descriptors(cmd, point, layout, set, count, writes);
}

VKAPI_ATTR void VKAPI_CALL CmdDraw(VkCommandBuffer cmd, uint32_t vertices, uint32_t instances,
                                   uint32_t first_vertex, uint32_t first_instance) {
    // One per call, whatever the number of vertices or instances. CmdDrawIndexed raises the same
    // counter, so the log doesn't tell the two kinds apart.
    Add(g_counts.draws);
    InPass(cmd, &PassCounts::draws);
    DeviceOf(cmd).draw(cmd, vertices, instances, first_vertex, first_instance);
}

VKAPI_ATTR void VKAPI_CALL CmdDrawIndexed(VkCommandBuffer cmd, uint32_t indices,
                                          uint32_t instances, uint32_t first_index,
                                          int32_t vertex_offset, uint32_t first_instance) {
    Add(g_counts.draws);
    InPass(cmd, &PassCounts::draws);
    DeviceOf(cmd).draw_indexed(cmd, indices, instances, first_index, vertex_offset,
                               first_instance);
}

VKAPI_ATTR void VKAPI_CALL CmdSetVertexInputEXT(
    VkCommandBuffer cmd, uint32_t binding_count, const VkVertexInputBindingDescription2EXT* bindings,
    uint32_t attribute_count, const VkVertexInputAttributeDescription2EXT* attributes) {
    Add(g_counts.vertex_inputs);
    InPass(cmd, &PassCounts::vertex_inputs);
    DeviceOf(cmd).set_vertex_input(cmd, binding_count, bindings, attribute_count, attributes);
}

VKAPI_ATTR void VKAPI_CALL CmdBindVertexBuffers(VkCommandBuffer cmd, uint32_t first,
                                                uint32_t count, const VkBuffer* buffers,
                                                const VkDeviceSize* offsets) {
    // One per call, not per buffer: binding four buffers at once adds 1. CmdBindVertexBuffers2
    // adds to the same counter.
    Add(g_counts.vertex_buffers);
    InPass(cmd, &PassCounts::vertex_buffers);
    DeviceOf(cmd).bind_vertex_buffers(cmd, first, count, buffers, offsets);
}

VKAPI_ATTR void VKAPI_CALL CmdBindVertexBuffers2(VkCommandBuffer cmd, uint32_t first,
                                                 uint32_t count, const VkBuffer* buffers,
                                                 const VkDeviceSize* offsets,
                                                 const VkDeviceSize* sizes,
                                                 const VkDeviceSize* strides) {
    Add(g_counts.vertex_buffers);
    InPass(cmd, &PassCounts::vertex_buffers);
    DeviceOf(cmd).bind_vertex_buffers2(cmd, first, count, buffers, offsets, sizes, strides);
}

/// "commands: ..." with the counts since the last present, which restart.
void LogCounts() {
    // Reads and clears in one step, so a command counted by another thread meanwhile lands either
    // in this line or in the next, and isn't lost. The counters are taken one after another, so
    // the line isn't a snapshot of a single moment.
    const auto take = [](std::atomic<uint64_t>& counter) {
        return static_cast<unsigned long long>(counter.exchange(0, std::memory_order_relaxed));
    };
    const unsigned long long draws = take(g_counts.draws);
    const unsigned long long passes = take(g_counts.passes);
    const unsigned long long barriers = take(g_counts.barriers);
    const unsigned long long binds = take(g_counts.binds);
    const unsigned long long constants = take(g_counts.push_constants);
    const unsigned long long descriptors = take(g_counts.push_descriptors);
    const unsigned long long inputs = take(g_counts.vertex_inputs);
    const unsigned long long buffers = take(g_counts.vertex_buffers);
    Log("commands: draws %llu passes %llu barriers %llu binds %llu push constants %llu "
        "push descriptors %llu vertex inputs %llu vertex buffers %llu",
        draws, passes, barriers, binds, constants, descriptors, inputs, buffers);
}

// Declared ahead because the two refer to each other: DeviceCommand hands out GetDeviceProcAddr,
// which calls DeviceCommand.
PFN_vkVoidFunction DeviceCommand(const char* name, const DeviceData* device);
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name);

/// The layer's own device-level commands; with a device, the extensions'
/// ones only when it enabled them.
PFN_vkVoidFunction DeviceCommand(const char* name, const DeviceData* device) {
    // A null result means "not one of the layer's own" and makes both callers ask the next layer.
    const auto is = [name](const char* want) { return std::strcmp(name, want) == 0; };
    // Vulkan passes functions around as one generic pointer type; the program casts the result
    // back to the real signature before calling it.
    const auto fn = [](auto f) { return reinterpret_cast<PFN_vkVoidFunction>(f); };
    if (is("vkGetDeviceProcAddr")) return fn(&GetDeviceProcAddr);
    if (is("vkDestroyDevice")) return fn(&DestroyDevice);
    if (is("vkCreateSwapchainKHR")) return fn(&CreateSwapchainKHR);
    if (is("vkQueuePresentKHR")) return fn(&QueuePresentKHR);
    if (is("vkSignalSemaphore") || is("vkSignalSemaphoreKHR")) return fn(&SignalSemaphore);
    // A null device means the question came through GetInstanceProcAddr, where it isn't known yet
    // which extensions a device will enable, so the functions are handed out.
    const bool reflex = device == nullptr || device->reflex;
    const bool anti_lag = device == nullptr || device->anti_lag;
    if (reflex && is("vkSetLatencySleepModeNV")) return fn(&SetLatencySleepModeNV);
    if (reflex && is("vkLatencySleepNV")) return fn(&LatencySleepNV);
    if (reflex && is("vkSetLatencyMarkerNV")) return fn(&SetLatencyMarkerNV);
    if (reflex && is("vkGetLatencyTimingsNV")) return fn(&GetLatencyTimingsNV);
    if (reflex && is("vkQueueNotifyOutOfBandNV")) return fn(&QueueNotifyOutOfBandNV);
    if (anti_lag && is("vkAntiLagUpdateAMD")) return fn(&AntiLagUpdateAMD);
    // Without counting, the recording commands aren't wrapped at all, so the program gets the
    // driver's functions and pays nothing for the layer per draw. The choice is made when the
    // pointer is fetched.
    if (!Counting()) {
        return nullptr;
    }
    // The core and KHR names share one wrapper. It calls whichever of the two CreateDevice found.
    if (is("vkCmdBeginRendering") || is("vkCmdBeginRenderingKHR")) return fn(&CmdBeginRendering);
    if (is("vkCmdEndRendering") || is("vkCmdEndRenderingKHR")) return fn(&CmdEndRendering);
    if (is("vkCmdPipelineBarrier")) return fn(&CmdPipelineBarrier);
    if (is("vkCmdPipelineBarrier2") || is("vkCmdPipelineBarrier2KHR")) {
        return fn(&CmdPipelineBarrier2);
    }
    if (is("vkCmdBindPipeline")) return fn(&CmdBindPipeline);
    if (is("vkCmdPushConstants")) return fn(&CmdPushConstants);
    if (is("vkCmdPushDescriptorSetKHR")) return fn(&CmdPushDescriptorSetKHR);
    if (is("vkCmdDraw")) return fn(&CmdDraw);
    if (is("vkCmdDrawIndexed")) return fn(&CmdDrawIndexed);
    // Handed out only where the driver has them.
    if (is("vkCmdSetVertexInputEXT") && (device == nullptr || device->set_vertex_input)) {
        return fn(&CmdSetVertexInputEXT);
    }
    if (is("vkCmdBindVertexBuffers")) return fn(&CmdBindVertexBuffers);
    // With a known device, a missing driver function gives null instead of a wrapper that would
    // call through a null pointer.
    if ((is("vkCmdBindVertexBuffers2") || is("vkCmdBindVertexBuffers2EXT")) &&
        (device == nullptr || device->bind_vertex_buffers2)) {
        return fn(&CmdBindVertexBuffers2);
    }
    return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    {
        std::scoped_lock lock{g_mutex};
        // The commas on both sides force whole names: ",vkCmdDraw," isn't found in
        // ",vkCmdDrawIndexed,". For the same reason the first and the last name in the variable
        // need their outer commas.
        if (g_settings.withhold.find(std::string{","} + name + ",") != std::string::npos) {
            return nullptr;
        }
    }
    // The block above has released the mutex by now, which DeviceOf and the Counting() inside
    // DeviceCommand both need.
    const DeviceData data = DeviceOf(device);
    if (PFN_vkVoidFunction own = DeviceCommand(name, &data)) {
        return own;
    }
    // Commands the layer doesn't wrap get the next layer's pointer, so calling them later doesn't
    // pass through this layer.
    return data.next_gdpa != nullptr ? data.next_gdpa(device, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance,
                                                             const char* name) {
    const auto is = [name](const char* want) { return std::strcmp(name, want) == 0; };
    const auto fn = [](auto f) { return reinterpret_cast<PFN_vkVoidFunction>(f); };
    if (is("vkGetInstanceProcAddr")) return fn(&GetInstanceProcAddr);
    if (is("vkCreateInstance")) return fn(&CreateInstance);
    if (is("vkDestroyInstance")) return fn(&DestroyInstance);
    if (is("vkCreateDevice")) return fn(&CreateDevice);
    if (is("vkEnumerateDeviceExtensionProperties")) return fn(&EnumerateDeviceExtensionProperties);
    // Both names lead to one wrapper, which chooses the driver's function by what the instance
    // offers.
    if (is("vkGetPhysicalDeviceFeatures2") || is("vkGetPhysicalDeviceFeatures2KHR")) {
        return fn(&GetPhysicalDeviceFeatures2);
    }
    if (is("vkGetPhysicalDeviceProperties")) return fn(&GetPhysicalDeviceProperties);
    if (is("vkGetPhysicalDeviceProperties2") || is("vkGetPhysicalDeviceProperties2KHR")) {
        return fn(&GetPhysicalDeviceProperties2);
    }
    // Device commands may also be fetched through the instance. The wrappers find their device
    // from the handle at each call, so a pointer fetched this way works for any device the layer
    // knows.
    if (PFN_vkVoidFunction own = DeviceCommand(name, nullptr)) {
        return own;
    }
    // Before an instance exists there is no next layer to ask, and the lookup below would read
    // through the null handle.
    if (instance == VK_NULL_HANDLE) {
        return nullptr;
    }
    const InstanceData data = InstanceOf(instance);
    return data.next_gipa != nullptr ? data.next_gipa(instance, name) : nullptr;
}

} // namespace

QM_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
    // The loader's interface has had this negotiation since version 2. An older or missing version
    // is refused, and nothing is written to the struct.
    if (version == nullptr || version->loaderLayerInterfaceVersion < 2) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Answers 2 even when the loader offers more, which holds the loader to the interface this
    // layer implements.
    version->loaderLayerInterfaceVersion = 2;
    version->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
    version->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
    // Null tells the loader that the layer adds no physical-device commands of its own.
    version->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
