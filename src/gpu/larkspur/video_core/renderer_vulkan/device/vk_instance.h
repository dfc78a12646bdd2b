#pragma once

// The one Vulkan instance of the renderer: instance, chosen GPU, logical
// device, queues, memory allocator, device records, capability flags, the
// probed 64-bit rounding and the format table; the live memory figures, the over-budget notice, the
// out-of-memory stop and the device-loss report.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_device_plan.h"
#include "video_core/renderer_vulkan/device/vk_format_support.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"
#include "video_core/renderer_vulkan/device/vk_rounding_probe.h"

namespace Vulkan {

class MemoryAllocator;

/// A physical device as the automatic choice ranks it.
struct DeviceCandidate {
    size_t position = 0;
    vk::PhysicalDeviceProperties properties{};
    vk::PhysicalDeviceMemoryProperties memory{};
};

/// The position of the best candidate: Vulkan 1.3, then discrete, then not a
/// CPU, then the largest device-local heap. Candidates must not be empty.
size_t ChooseDevice(std::vector<DeviceCandidate> candidates);

/// The driver version as its vendor writes it.
std::string DriverVersionName(vk::DriverId driver_id, u32 version);

/// Whether the device shares the host's memory: integrated GPUs and CPU
/// devices (lavapipe) alike. The budget, its reserve and the caches' memory
/// marks take the integrated branch for both.
bool CountsAsIntegrated(vk::PhysicalDeviceType type);

struct MemoryBudget {
    u64 total_memory_budget = 0;  ///< bytes of video memory the caches may use
    std::vector<u32> valid_heaps;  ///< heaps that count as video memory, in heap order
};

/// The video-memory budget from the heaps and, when the device has the
/// memory-budget extension, its per-heap budget and usage.
MemoryBudget ComputeMemoryBudget(const vk::PhysicalDeviceMemoryProperties& memory, bool integrated,
                                 const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget);

/// Tells once per process that video memory of a kind went past the driver's
/// budget. `kind` names what did not fit ("image", "buffer", "presentation
/// frame"); images have a notice of their own, every other kind shares one.
void NoteOverBudget(const char* kind);

/// The stop when video memory of a kind ("image", "buffer") cannot be had
/// even past the driver's budget: "GPU: video memory full: no memory for "
/// and `what` on standard output, then the assertion stop "Failed
/// allocating {kind} with error ErrorOutOfDeviceMemory" (exit code 23).
[[noreturn]] void StopOutOfVideoMemory(const char* kind, std::string_view what);

/// The device-loss report, printed once per process by the first caller
/// whatever the thread: the operation that saw the loss (`where`), the
/// driver's fault details when `device_fault` (VK_EXT_device_fault) is
/// enabled on `device`, then the GPU checkpoints of `queue`. The fault query
/// goes through the process-wide dispatcher.
void PrintDeviceLossReport(const char* where, vk::Device device, bool device_fault,
                           vk::Queue queue);

class Instance {
public:
    /// The device's queues need external synchronisation: every use of one
    /// (a submission, a presentation, a sparse binding) and every device-wide
    /// wait holds this lock. Recursive, so a present that recreates the
    /// swapchain may wait for the device under it.
    static std::recursive_mutex& QueueLock();
    /// vkDeviceWaitIdle under the queue lock.
    static vk::Result WaitIdle(vk::Device device);

    /// A negative index asks for the automatic choice. The format table holds
    /// every format of `formats` (the renderer's are `FormatLists::Renderer()`)
    /// and warns about those that lack features their entries want.
    Instance(const Frontend::WindowSystemInfo& window_info, int physical_device_index,
             bool enable_validation, bool enable_crash_diagnostic, const FormatLists& formats);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vk::Instance GetInstance() const { return *instance; }
    /// The window system whose surfaces the instance can make.
    Frontend::WindowSystemType WindowSystem() const { return window_system; }
    vk::PhysicalDevice GetPhysicalDevice() const { return physical_device; }
    vk::Device GetDevice() const { return device ? *device : vk::Device{}; }
    bool HasDevice() const { return static_cast<bool>(device); }
    vk::Queue GetGraphicsQueue() const { return graphics_queue; }
    vk::Queue GetPresentQueue() const { return present_queue; }
    u32 GetQueueFamilyIndex() const { return queue_family_index; }
    const vk::PhysicalDeviceProperties& GetProperties() const { return properties; }
    const vk::PhysicalDeviceVulkan11Properties& GetVk11Properties() const { return vk11_properties; }
    const vk::PhysicalDeviceVulkan12Properties& GetVk12Properties() const { return vk12_properties; }
    const vk::PhysicalDeviceVulkan13Properties& GetVk13Properties() const { return vk13_properties; }
    /// maxPushDescriptors decides between push descriptors and the descriptor heap.
    const vk::PhysicalDevicePushDescriptorPropertiesKHR& GetPushDescriptorProperties() const {
        return push_descriptor_properties;
    }
    const vk::PhysicalDeviceMemoryProperties& GetMemoryProperties() const {
        return memory_properties;
    }
    /// The capability flags; see `DeviceFlags` for the features that some of
    /// them stand for besides their extension.
    const DeviceFlags& Flags() const { return flags; }
    const UpscalerStatus& Upscaler() const { return upscaler; }
    const ReportedFeatures& Reported() const { return reported; }
    const std::vector<std::string>& GetAvailableExtensions() const { return available_extensions; }
    vk::DriverId GetDriverId() const { return driver_id; }
    /// Whether indexed indirect draws read their indices from the start of the
    /// bound index buffer, leaving out the binding's offset (lavapipe).
    bool IndirectDrawsIgnoreIndexOffset() const {
        return driver_id == vk::DriverId::eMesaLlvmpipe;
    }
    /// How shaders round 64-bit floats here: the probe's answer and
    /// QM_F64_ROUNDING (the shader profile reads it). The probe starts on a
    /// thread of its own with the device; the first call waits for it.
    const F64RoundingFact& F64Rounding() const;
    const std::string& GetVendorName() const { return vendor_name; }
    /// The summary line printed for the chosen device.
    const std::string& SummaryLine() const { return summary_line; }
    bool IsBlockTexelViewSupported() const { return block_texel_view; }
    u64 GetTotalMemoryBudget() const { return memory_budget.total_memory_budget; }
    /// CountsAsIntegrated for the chosen device.
    bool IsIntegrated() const { return CountsAsIntegrated(properties.deviceType); }
    const std::vector<u32>& GetValidHeaps() const { return memory_budget.valid_heaps; }

    /// The memory allocator of the device; null when no device was made.
    MemoryAllocator* GetAllocator() const { return allocator.get(); }
    /// Usage and budget now, summed over the valid heaps: the driver's figures
    /// with VK_EXT_memory_budget, else the allocator's bytes and the heap
    /// sizes. 0 and 0 without a device.
    void GetDeviceMemoryStats(u64& usage, u64& budget) const;
    u64 GetDeviceMemoryUsage() const;
    u64 GetDeviceMemoryBudgetNow() const;
    /// The device-loss report for this device's graphics queue.
    void ReportDeviceLost(const char* where) const;

    FormatFeatures GetFormatFeatureFlags(vk::Format format) const {
        return format_table.GetFormatFeatureFlags(format);
    }
    bool IsFormatSupported(vk::Format format, FormatFeatures wanted) const {
        return format_table.IsFormatSupported(format, wanted);
    }
    vk::Format GetSupportedFormat(vk::Format format, FormatFeatures wanted) const {
        return format_table.GetSupportedFormat(format, wanted);
    }

private:
    void CollectDeviceParameters();
    void QueryReportedFeatures();
    bool CreateDevice();
    void CreateAllocator();
    void CollectPhysicalMemoryInfo();
    void CollectImageFormatInfo(const FormatLists& formats);
    void CollectToolingInfo();
    /// Starts the 64-bit rounding probe on its thread, which runs
    /// ProbeF64Rounding: the probe, the answer with the switch's text
    /// (`forced`, null when unset) and its line.
    void StartRoundingProbe();
    void ProbeF64Rounding(const char* forced);

    Frontend::WindowSystemType window_system;
    UniqueInstance instance;
    UniqueDebugMessenger debug_callback;
    std::vector<vk::PhysicalDevice> physical_devices;
    vk::PhysicalDevice physical_device;
    vk::UniqueHandle<vk::Device, vk::DispatchLoaderDynamic> device;
    vk::Queue graphics_queue;
    vk::Queue present_queue;
    u32 queue_family_index = 0;
    vk::PhysicalDeviceProperties properties{};
    vk::PhysicalDeviceVulkan11Properties vk11_properties{};
    vk::PhysicalDeviceVulkan12Properties vk12_properties{};
    vk::PhysicalDeviceVulkan13Properties vk13_properties{};
    vk::PhysicalDevicePushDescriptorPropertiesKHR push_descriptor_properties{};
    vk::PhysicalDeviceMemoryProperties memory_properties{};
    std::vector<std::string> available_extensions;
    vk::DriverId driver_id{};
    std::string vendor_name;
    std::string summary_line;
    /// Optional extensions the device plan asked for and did without.
    size_t extensions_left_out = 0;
    ReportedFeatures reported;
    DeviceFlags flags;
    UpscalerStatus upscaler;
    /// Written by the probe's thread, read once it is joined.
    F64RoundingFact f64_rounding;
    mutable std::thread f64_probe;
    mutable std::once_flag f64_joined;
    FormatTable format_table;
    bool block_texel_view = false;
    MemoryBudget memory_budget;
    /// Destroyed first, before the device it allocates from.
    std::unique_ptr<MemoryAllocator> allocator;
};

/// Opens a window, creates the instance and the device with the switches of
/// the environment, and returns the summary line (printed on the way).
/// For start-up: shows the device line. Fatal stops as the instance takes them.
std::string ShowDevice();

} // namespace Vulkan
