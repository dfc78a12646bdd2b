/*
 * Decides step by step whether frame generation can run and stops at the first check that fails,
 * turning it into a short reason code. Probe checks Windows, then ProbeVulkanSide creates an
 * instance, ranks the devices, chooses one, reads its facts and judges them. Only a device that
 * passes has its LUID handed to ProbeFg401 for the Direct3D 12 side. Reading from Vulkan is kept
 * apart from judging: ranking, choice and shortfall work on plain structs and need no driver.
 * ParseArguments, RefusalText and ResultLine handle the text going in and out.
 */
#include "framegen_checks.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/environment.h"
#include "video_core/renderer_vulkan/device/vk_device_plan.h"

namespace FramegenProbe {

namespace {

constexpr u32 kVendorAmd = 0x1002;

Fg401Support Failure(const char* reason) {
    return {false, reason, ""};
}

/// Destroys the instance on every way out.
class InstanceHandle {
public:
    explicit InstanceHandle(VkInstance instance) : instance_{instance} {}
    ~InstanceHandle() { vkDestroyInstance(instance_, nullptr); }
    // A copy would destroy the same instance a second time.
    InstanceHandle(const InstanceHandle&) = delete;
    InstanceHandle& operator=(const InstanceHandle&) = delete;
    VkInstance get() const { return instance_; }

private:
    VkInstance instance_;
};

/// Fills `out` by the count-then-list protocol of Vulkan's enumerations.
template <typename T, typename Call>
VkResult Enumerate(std::vector<T>& out, Call call) {
    VkResult result;
    // The list can grow between the two calls. If the count says 2 and a third item appears, the
    // second call returns VK_INCOMPLETE and the loop starts over with a new count.
    do {
        u32 count = 0;
        result = call(&count, static_cast<T*>(nullptr));
        if (result != VK_SUCCESS) {
            return result;
        }
        out.resize(count);
        result = call(&count, out.data());
        // The second call sets `count` to the number it wrote, so this drops unused entries when
        // the list has shrunk.
        out.resize(count);
    } while (result == VK_INCOMPLETE);
    return result;
}

DeviceRank ReadRank(VkPhysicalDevice device) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(device, &properties);
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(device, &memory);
    DeviceRank rank{properties.apiVersion, properties.deviceType, 0};
    for (u32 i = 0; i < memory.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
        if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) {
            // Takes the maximum, not the sum: local heaps of 256 MiB and 16 GiB rank as 16 GiB.
            rank.largest_local_heap = std::max(rank.largest_local_heap, memory.memoryHeaps[i].size);
        }
    }
    return rank;
}

bool HasExtension(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

constexpr const char* kMemoryInterop = "VK_KHR_external_memory_win32";
constexpr const char* kSemaphoreInterop = "VK_KHR_external_semaphore_win32";

DeviceFacts ReadFacts(VkPhysicalDevice device) {
    DeviceFacts facts;
    VkPhysicalDeviceIDProperties id{};
    id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    // Chaining the id structure lets one call fill both the general properties and the LUID.
    properties.pNext = &id;
    vkGetPhysicalDeviceProperties2(device, &properties);
    facts.vendor_id = properties.properties.vendorID;
    facts.name.assign(properties.properties.deviceName,
                      strnlen(properties.properties.deviceName, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE));
    facts.api_version = properties.properties.apiVersion;
    facts.luid_valid = id.deviceLUIDValid == VK_TRUE;
    // Copied even when the LUID is not valid. DeviceShortfall tests `luid_valid` before the bytes
    // are used.
    std::memcpy(facts.luid.data(), id.deviceLUID, facts.luid.size());

    u32 family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, nullptr);
    facts.queue_families.resize(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, facts.queue_families.data());
    facts.queue_families.resize(family_count);

    std::vector<VkExtensionProperties> extensions;
    // Kept apart from the list itself, so that a failed read can be told from a device that lacks
    // the extensions.
    facts.extensions_read =
        Enumerate(extensions, [device](u32* count, VkExtensionProperties* list) {
            return vkEnumerateDeviceExtensionProperties(device, nullptr, count, list);
        }) == VK_SUCCESS;
    for (const VkExtensionProperties& e : extensions) {
        facts.extensions.emplace_back(e.extensionName,
                                      strnlen(e.extensionName, VK_MAX_EXTENSION_NAME_SIZE));
    }

    if (facts.extensions_read && HasExtension(facts.extensions, kMemoryInterop) &&
        HasExtension(facts.extensions, kSemaphoreInterop)) {
        // A Direct3D 12 fence is a counter, like a timeline semaphore. Without this structure in
        // the chain the query would ask about a binary semaphore.
        VkSemaphoreTypeCreateInfo timeline{};
        timeline.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
        timeline.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        timeline.initialValue = 0;
        VkPhysicalDeviceExternalSemaphoreInfo info{};
        info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO;
        info.pNext = &timeline;
        info.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_D3D12_FENCE_BIT;
        VkExternalSemaphoreProperties answer{};
        answer.sType = VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES;
        vkGetPhysicalDeviceExternalSemaphoreProperties(device, &info, &answer);
        facts.d3d12_fence_importable =
            (answer.externalSemaphoreFeatures & VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT) != 0;
    }
    return facts;
}

} // namespace

std::optional<u32> ParseArguments(std::span<const std::string_view> args) {
    if (args.empty()) {
        return kFg401ProviderVersion;
    }
    if (args.size() != 2 || args[0] != "--provider") {
        return std::nullopt;
    }
    for (const u32 version : {kFg401ProviderVersion, kFg402ProviderVersion}) {
        // Compares with the same names that ResultLine prints, so the accepted and the reported
        // spellings agree.
        if (args[1] == Fg401ProviderName(version)) {
            return version;
        }
    }
    return std::nullopt;
}

// Expects arguments that ParseArguments has refused. With the earlier cases gone, the last return
// is left with exactly two words, the first being --provider: "--provider 5" is answered with "5"
// as the wrong version.
std::string RefusalText(std::span<const std::string_view> args) {
    const std::string versions = "4.0.1 or 4.0.2";
    if (args.empty() || args[0] != "--provider") {
        return "unknown argument \"" + std::string(args.empty() ? "" : args[0]) +
               "\"; the only option is --provider " + versions;
    }
    if (args.size() == 1) {
        return "--provider needs a version: " + versions;
    }
    if (args.size() > 2) {
        return "unexpected \"" + std::string(args[2]) + "\" after --provider " + std::string(args[1]);
    }
    return "\"" + std::string(args[1]) + "\" is not a provider version: " + versions;
}

std::string ResultLine(const Fg401Support& result, u32 provider_version) {
    // Can be null for a version without a name, which is then printed as an empty string.
    const char* provider = Fg401ProviderName(provider_version);
    std::string line = "{\"supported\":";
    line += result.supported ? "true" : "false";
    line += ",\"reason\":\"" + result.reason + "\",\"detail\":\"" + result.detail +
            "\",\"provider\":\"" + (provider != nullptr ? provider : "") + "\"}\n";
    return line;
}

// A strict order: for equal devices it is false both ways round, which BestDevice relies on. Each
// rule counts only when the ones before it tie, so a 1.3 integrated GPU with a 1 GiB heap beats a
// 1.2 discrete one with 16 GiB.
bool Better(const DeviceRank& a, const DeviceRank& b) {
    const bool a13 = a.api_version >= VK_API_VERSION_1_3;
    const bool b13 = b.api_version >= VK_API_VERSION_1_3;
    if (a13 != b13) {
        return a13;
    }
    const bool a_discrete = a.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    const bool b_discrete = b.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    if (a_discrete != b_discrete) {
        return a_discrete;
    }
    const bool a_cpu = a.type == VK_PHYSICAL_DEVICE_TYPE_CPU;
    const bool b_cpu = b.type == VK_PHYSICAL_DEVICE_TYPE_CPU;
    if (a_cpu != b_cpu) {
        // Exactly one of the two is a CPU here, so a wins when b is that one.
        return b_cpu;
    }
    return a.largest_local_heap > b.largest_local_heap;
}

std::size_t BestDevice(std::span<const DeviceRank> devices) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < devices.size(); ++i) {
        // Replaces the best only for a strictly better device: with heaps of 8, 16 and 16 GiB and
        // all else equal, index 1 is kept.
        if (Better(devices[i], devices[best])) {
            best = i;
        }
    }
    return best;
}

namespace {
// QM_GPU_ID's number: the whole text a decimal int.
std::optional<int> DeviceIndexOf(const char* gpu_id) {
    const std::string_view text{gpu_id};
    int index = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    // `from_chars` takes a minus sign but no plus sign or leading blank, so "-1" passes and "+1"
    // fails. The test of `end` refuses "1x", where parsing stops at the x.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return index;
}
} // namespace

std::optional<std::size_t> ChooseDevice(const char* gpu_id, std::span<const DeviceRank> devices) {
    if (gpu_id == nullptr) {
        return BestDevice(devices);
    }
    const std::optional<int> number = DeviceIndexOf(gpu_id);
    if (!number) {
        return std::nullopt;
    }
    const int index = *number;
    if (index < 0) {
        return BestDevice(devices);
    }
    // Negative numbers have to be handled before this cast, which would turn -1 into a huge index.
    // With 2 devices, "2" is refused here.
    if (static_cast<std::size_t>(index) >= devices.size()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(index);
}

bool IsRx9000(u32 vendor_id, std::string_view name) {
    return vendor_id == kVendorAmd && Vulkan::IsRx9000Name(name);
}

// Returns string literals, so the result stays valid after `device` is gone.
const char* DeviceShortfall(const DeviceFacts& device) {
    if (!IsRx9000(device.vendor_id, device.name)) {
        return "rx9000";
    }
    if (device.api_version < VK_API_VERSION_1_3) {
        return "vulkan";
    }
    if (!device.luid_valid) {
        return "adapter";
    }
    // The last family with graphics decides.
    bool graphics_pair = false;
    for (const VkQueueFamilyProperties& family : device.queue_families) {
        if ((family.queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) {
            // Assigns rather than accumulates: graphics families with 16 and then 1 queue fail,
            // while 1 and then 16 pass.
            graphics_pair = family.queueCount >= 2;
        }
    }
    if (!graphics_pair) {
        return "interop";
    }
    // Must come before the extension lookups, or an unreadable list would be reported as missing
    // interop.
    if (!device.extensions_read) {
        return "check";
    }
    if (!HasExtension(device.extensions, kMemoryInterop) ||
        !HasExtension(device.extensions, kSemaphoreInterop) || !device.d3d12_fence_importable) {
        return "interop";
    }
    return nullptr;
}

Fg401Support ProbeVulkanSide(u32 provider_version, const char* gpu_id) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "qmport FG support";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create.pApplicationInfo = &app;
    VkInstance raw = VK_NULL_HANDLE;
    const VkResult created = vkCreateInstance(&create, nullptr, &raw);
    // The loader's answer when it finds no usable driver, told apart from other failures, which
    // count as an unfinished check.
    if (created == VK_ERROR_INCOMPATIBLE_DRIVER) {
        return Failure("vulkan");
    }
    if (created != VK_SUCCESS) {
        return Failure("check");
    }
    // From here on every return destroys the instance. The device handles belong to it and must
    // not outlive it.
    const InstanceHandle instance{raw};

    std::vector<VkPhysicalDevice> devices;
    const VkResult listed = Enumerate(devices, [&instance](u32* count, VkPhysicalDevice* list) {
        return vkEnumeratePhysicalDevices(instance.get(), count, list);
    });
    // The empty case also protects BestDevice, which would return index 0 for an empty list.
    if (listed != VK_SUCCESS || devices.empty()) {
        return Failure("check");
    }
    std::vector<DeviceRank> ranks;
    ranks.reserve(devices.size());
    for (VkPhysicalDevice device : devices) {
        // Same order as `devices`, so the chosen index fits both lists.
        ranks.push_back(ReadRank(device));
    }
    const std::optional<std::size_t> chosen = ChooseDevice(gpu_id, ranks);
    // Only text that is no whole number gets this message. A number past the last device, such as
    // 7 with 2 devices, gives "adapter" without it.
    if (gpu_id != nullptr && !DeviceIndexOf(gpu_id)) {
        Platform::Environment::SayUnusable("QM_GPU_ID", gpu_id,
                                           "a device index (a whole number; below 0: the best "
                                           "device)",
                                           "no device (the answer is \"adapter\")");
    }
    if (!chosen) {
        return Failure("adapter");
    }
    const DeviceFacts facts = ReadFacts(devices[*chosen]);
    if (const char* reason = DeviceShortfall(facts)) {
        return Failure(reason);
    }
    // The LUID names the same adapter to Direct3D 12, so both sides judge one GPU.
    return ProbeFg401(facts.luid, provider_version);
}

Fg401Support Probe(u32 provider_version, const char* gpu_id) {
    // Tested first, so an unsupported system gets its answer without a Vulkan instance being
    // created.
    if (!Fg401WindowsSupported()) {
        return Failure("windows11");
    }
    return ProbeVulkanSide(provider_version, gpu_id);
}

} // namespace FramegenProbe
