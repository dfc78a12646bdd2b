#pragma once

// The one Vulkan instance of the renderer: instance, chosen GPU, logical
// device, queues, device records, capability flags and the format table.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "video_core/renderer_vulkan/vk_device_plan.h"
#include "video_core/renderer_vulkan/vk_format_support.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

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

struct MemoryBudget {
    u64 total_memory_budget = 0;  ///< bytes of video memory the caches may use
    std::vector<u32> valid_heaps;  ///< heaps that count as video memory, in heap order
};

/// The video-memory budget from the heaps and, when the device has the
/// memory-budget extension, its per-heap budget and usage.
MemoryBudget ComputeMemoryBudget(const vk::PhysicalDeviceMemoryProperties& memory, bool integrated,
                                 const vk::PhysicalDeviceMemoryBudgetPropertiesEXT* budget);

class Instance {
public:
    /// A negative index asks for the automatic choice. The format table holds
    /// every format of `formats` (the renderer's are `FormatLists::Renderer()`)
    /// and warns about those that lack features their entries want.
    Instance(const Frontend::WindowSystemInfo& window_info, int physical_device_index,
             bool enable_validation, bool enable_crash_diagnostic, const FormatLists& formats);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vk::Instance GetInstance() const { return *instance; }
    vk::PhysicalDevice GetPhysicalDevice() const { return physical_device; }
    vk::Device GetDevice() const { return device ? *device : vk::Device{}; }
    bool HasDevice() const { return static_cast<bool>(device); }
    vk::Queue GetGraphicsQueue() const { return graphics_queue; }
    vk::Queue GetPresentQueue() const { return present_queue; }
    u32 GetQueueFamilyIndex() const { return queue_family_index; }
    const vk::PhysicalDeviceProperties& GetProperties() const { return properties; }
    const DeviceFlags& Flags() const { return flags; }
    const UpscalerStatus& Upscaler() const { return upscaler; }
    const ReportedFeatures& Reported() const { return reported; }
    const std::vector<std::string>& GetAvailableExtensions() const { return available_extensions; }
    vk::DriverId GetDriverId() const { return driver_id; }
    const std::string& GetVendorName() const { return vendor_name; }
    /// The summary line printed for the chosen device.
    const std::string& SummaryLine() const { return summary_line; }
    bool IsBlockTexelViewSupported() const { return block_texel_view; }
    u64 GetTotalMemoryBudget() const { return memory_budget.total_memory_budget; }
    const std::vector<u32>& GetValidHeaps() const { return memory_budget.valid_heaps; }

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
    void CollectPhysicalMemoryInfo();
    void CollectImageFormatInfo(const FormatLists& formats);
    void CollectToolingInfo();

    UniqueInstance instance;
    UniqueDebugMessenger debug_callback;
    std::vector<vk::PhysicalDevice> physical_devices;
    vk::PhysicalDevice physical_device;
    vk::UniqueHandle<vk::Device, vk::DispatchLoaderDynamic> device;
    vk::Queue graphics_queue;
    vk::Queue present_queue;
    u32 queue_family_index = 0;
    vk::PhysicalDeviceProperties properties{};
    vk::PhysicalDeviceMemoryProperties memory_properties{};
    std::vector<std::string> available_extensions;
    vk::DriverId driver_id{};
    std::string vendor_name;
    std::string summary_line;
    ReportedFeatures reported;
    DeviceFlags flags;
    UpscalerStatus upscaler;
    FormatTable format_table;
    bool block_texel_view = false;
    MemoryBudget memory_budget;
};

/// Opens a window, creates the instance and the device with the switches of
/// the environment, and returns the summary line (printed on the way).
/// For start-up: shows the device line. Fatal stops as the instance takes them.
std::string ShowDevice();

} // namespace Vulkan
